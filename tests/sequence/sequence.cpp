// A sequence fuzzer through the public header only: a random interleaving of
// opens, set-params, frames of all four modes, mixer frames, status calls and
// closes over four processors and two mixers, with every buffer the library
// reads or writes placed flush against an inaccessible guard page, after its
// last byte or before its first (inputs, outputs, result records, and the
// mixer's arrays of channel records, which end right after the highest
// active channel).  A read or write one byte outside crashes the program.
//
// Every call is folded into a digest: its status, every byte it may have
// written (outputs with the bytes around them, the input that mode 0 scales
// in place, the result records) and what it reports.  Only the statuses
// steer the sequence, so builds that agree call for call run the very same
// sequence, and the digests after every 250 calls must be the same in every
// build: x86-64, i386, the builds capped to a lower tier, the sanitizer
// builds, the Windows DLL.
//
//   api_sequence EXPECTED             run the seed and length EXPECTED names
//                                     and compare its digests with the file's
//   api_sequence --seed S --calls N   print the digests of that sequence
//   api_sequence ... --log            print every call with its digest too
//   api_sequence --write EXPECTED     write EXPECTED anew (seed and length
//                                     from the file, else --seed/--calls)
//
// AUDPROC_SEQUENCE_CALLS=N compares only the first N calls of EXPECTED (for
// slow runs).  How to run it long and compare builds: README.md.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "audproc.h"
#include "digest_hash.h"
#include "resample_rates.h"

namespace {

constexpr long kCheckpoint = 250;    // calls per digest line
constexpr int kProcSlots = 4;        // processors alive at once
constexpr int kMixSlots = 2;         // mixers alive at once
constexpr size_t kProcBytes = 65536; // room of each processor buffer
constexpr int32_t kMaxFrame = 24576; // the largest frame the sequence configures, bytes
constexpr uint8_t kFill = 0xA5;

// Memory between two inaccessible pages.  Place() puts a buffer of n bytes
// flush against the page after it or the page before it.
class Guarded {
public:
    explicit Guarded(size_t bytes) {
        page_ = PageSize();
        room_ = (bytes + page_ - 1) / page_ * page_;
        const size_t total = room_ + 2 * page_;
#if defined(_WIN32)
        base_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ == nullptr || !VirtualProtect(base_, page_, PAGE_NOACCESS, &old) ||
            !VirtualProtect(base_ + page_ + room_, page_, PAGE_NOACCESS, &old)) {
            std::fprintf(stderr, "api_sequence: no guarded memory\n");
            std::exit(2);
        }
#else
        void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED || mprotect(map, page_, PROT_NONE) != 0 ||
            mprotect(static_cast<uint8_t *>(map) + page_ + room_, page_, PROT_NONE) != 0) {
            std::fprintf(stderr, "api_sequence: no guarded memory: %s\n", std::strerror(errno));
            std::exit(2);
        }
        base_ = static_cast<uint8_t *>(map);
#endif
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    // At the end: the buffer's last byte is the last accessible one (n is
    // rounded up to align first, so the buffer stays aligned to it).
    uint8_t *Place(size_t n, size_t align, bool atEnd) const {
        const size_t rounded = (n + align - 1) / align * align;
        return atEnd ? begin() + room_ - (rounded < room_ ? rounded : room_) : begin();
    }
    uint8_t *begin() const { return base_ + page_; }
    uint8_t *end() const { return base_ + page_ + room_; }
    size_t room() const { return room_; }

private:
    static size_t PageSize() {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }
    uint8_t *base_ = nullptr;
    size_t page_ = 4096;
    size_t room_ = 0;
};

// 16-bit samples of one of several kinds: silence, noise of a random level,
// extremes, a square wave, bursts.
void FillSamples(Rng &rng, uint8_t *out, size_t bytes) {
    const uint32_t kind = rng.Below(6);
    const int32_t level = 1 << rng.Below(16);
    const uint32_t period = 2 + rng.Below(100);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int32_t v = 0;
        switch (kind) {
        case 0: v = 0; break;
        case 1: v = rng.Range(-level, level - 1); break;
        case 2: v = rng.Pick({-32768, 32767, -1, 0, 1}); break;
        case 3: v = (i / 2 / period) % 2 ? level - 1 : -level; break;
        case 4: v = (i / 2 / (period * 16)) % 2 ? rng.Range(-level, level - 1) : rng.Range(-3, 3); break;
        default: v = static_cast<int16_t>(rng.U32()); break;
        }
        const uint16_t u = static_cast<uint16_t>(v);
        out[i] = static_cast<uint8_t>(u);
        out[i + 1] = static_cast<uint8_t>(u >> 8);
    }
    if (bytes % 2) out[bytes - 1] = static_cast<uint8_t>(rng.U32());
}

// The converter's rates (resample_rates.h).
const auto &kInRates = kResampleInRates;
const auto &kOutRates = kResampleOutRates;
// inBits, inChannels, outBits, outChannels: accepted layouts, then refused ones.
const int32_t kLayouts[][4] = {{16, 1, 16, 1}, {16, 2, 16, 2}, {16, 1, 16, 2}, {16, 1, 32, 2},
                               {16, 2, 32, 2}, {16, 2, 16, 1}, {32, 2, 16, 2}, {32, 2, 16, 1}};
const int32_t kBadLayouts[][4] = {{32, 1, 16, 1}, {16, 1, 32, 1}, {32, 2, 32, 2}, {24, 1, 16, 1}, {16, 3, 16, 1}};

int32_t InstantBytes(int32_t bits, int32_t channels) {
    const int32_t b = channels * (bits >> 3);
    return b > 0 && b <= 8 ? b : 2;
}

struct ProcSlot {
    AudProcInstance *handle = nullptr;
    AudProcParams params{}; // the record last given, accepted or not
};

class Sequence {
public:
    explicit Sequence(uint64_t seed)
        : rng_(seed), in_(kProcBytes), out_(kProcBytes), record_(64), inputs_(32 * sizeof(void *)),
          outputs_(32 * sizeof(void *)), mixTotal_(AUDMIX_MAX_COUNT * 4) {
        for (int c = 0; c < 32; ++c) {
            mixIn_.push_back(new Guarded(AUDMIX_MAX_COUNT * 4));
            mixOut_.push_back(new Guarded(AUDMIX_MAX_COUNT * 4));
        }
    }
    ~Sequence() {
        for (ProcSlot &s : proc_)
            AudProcClose(s.handle);
        for (AudMixInstance *m : mix_)
            AudMixClose(m);
        for (Guarded *g : mixIn_)
            delete g;
        for (Guarded *g : mixOut_)
            delete g;
    }
    Sequence(const Sequence &) = delete;
    Sequence &operator=(const Sequence &) = delete;

    // Makes the next call; returns its digest and a description.
    uint64_t Next(std::string *what) {
        Fnv h;
        const uint32_t r = rng_.Below(100);
        const int p = static_cast<int>(rng_.Below(kProcSlots));
        const int m = static_cast<int>(rng_.Below(kMixSlots));
        // A closed slot is mostly opened again first.
        if (r < 70 && proc_[p].handle == nullptr && rng_.Chance(7, 8)) {
            ProcOpen(h, p, what);
        } else if (r >= 70 && mix_[m] == nullptr && rng_.Chance(7, 8)) {
            MixOpen(h, m, what);
        } else if (r < 48) {
            // Mostly the slot touched last, so that a configuration gets runs of frames.
            ProcProcess(h, rng_.Chance(3, 4) ? lastProc_ : p, what);
        } else if (r < 60) {
            ProcSetParams(h, p, what);
        } else if (r < 64) {
            ProcClose(h, p, what);
        } else if (r < 67) {
            ProcOpen(h, p, what); // over an open slot: the old one is closed first
        } else if (r < 70) {
            ProcStatus(h, p, what);
        } else if (r < 96) {
            MixProcess(h, m, what);
        } else {
            MixClose(h, m, what);
        }
        return h.value();
    }

private:
    AudProcParams RandomParams() {
        AudProcParams p{};
        p.reserved = rng_.U32();
        const int32_t modes[] = {0, 0, 0, 1, 2, 3};
        p.mode = rng_.Chance(29, 30) ? rng_.Pick(modes) : rng_.Pick({-1, 4, INT32_MIN});
        const int32_t *layout = rng_.Chance(9, 10) ? kLayouts[rng_.Below(8)] : kBadLayouts[rng_.Below(5)];
        p.inBits = layout[0], p.inChannels = layout[1], p.outBits = layout[2], p.outChannels = layout[3];
        p.inRate = rng_.Chance(19, 20) ? rng_.Pick(kInRates) : rng_.Pick({0, 22050, 96000});
        p.outRate = rng_.Chance(19, 20) ? rng_.Pick(kOutRates) : rng_.Pick({44100, 24000, -1});
        if (p.mode != 0 && rng_.Chance(1, 2)) p.inBits = 16, p.inChannels = 1;
        const int32_t unit = p.mode == 3 ? 8 : InstantBytes(p.inBits, p.inChannels);
        const int32_t rate = p.inRate > 0 && p.inRate <= 48000 ? p.inRate : 8000;
        int32_t instants = 0;
        switch (rng_.Below(8)) {
        case 0:
        case 1:
        case 2:
        case 3: instants = rate / rng_.Pick({200, 100, 50}); break; // 5, 10, 20 ms
        case 4: instants = rng_.Range(0, 16); break;
        case 5: instants = rng_.Range(0, 1200); break;
        case 6: instants = rng_.Range(0, kMaxFrame / unit); break;
        default: instants = rng_.Range(1, 1500); break; // 44100 Hz: the carried phase moves
        }
        if (p.mode == 3) instants = instants * InstantBytes(p.inBits, p.inChannels) / 8;
        p.frameBytes = instants * unit;
        if (rng_.Chance(1, 16)) p.frameBytes += rng_.Range(1, 7); // not whole instants
        if (rng_.Chance(1, 40)) p.frameBytes = -rng_.Range(1, 4096);
        if (p.frameBytes > kMaxFrame) p.frameBytes = kMaxFrame;
        return p;
    }

    // The most output bytes one mode-0 frame of p may produce (at most the
    // buffer's room, for records that are refused anyway).
    static size_t MostOutput(const AudProcParams &p) {
        if (p.frameBytes <= 0 || p.inRate <= 0 || p.outRate <= 0) return 0;
        uint64_t a = static_cast<uint64_t>(p.outRate), b = static_cast<uint64_t>(p.inRate);
        while (b != 0) {
            const uint64_t t = a % b;
            a = b, b = t;
        }
        const uint64_t l = static_cast<uint64_t>(p.outRate) / a, m = static_cast<uint64_t>(p.inRate) / a;
        const uint64_t n = static_cast<uint64_t>(p.frameBytes / InstantBytes(p.inBits, p.inChannels));
        const uint64_t most = (n * l + m - 1) / m * static_cast<uint64_t>(InstantBytes(p.outBits, p.outChannels));
        return most < kProcBytes ? static_cast<size_t>(most) : kProcBytes;
    }

    static std::string Describe(const AudProcParams &p) {
        char text[128];
        std::snprintf(text, sizeof text, "mode %d frame %d %d/%d@%d -> %d/%d@%d", p.mode, p.frameBytes, p.inBits,
                      p.inChannels, p.inRate, p.outBits, p.outChannels, p.outRate);
        return text;
    }

    static std::string Code(int32_t code) {
        char text[32];
        std::snprintf(text, sizeof text, " -> 0x%x", static_cast<unsigned>(code));
        return text;
    }

    void ProcOpen(Fnv &h, int slot, std::string *what) {
        ProcSlot &s = proc_[slot];
        h.U32(1);
        if (s.handle != nullptr) h.I32(AudProcClose(s.handle));
        s.handle = nullptr;
        s.params = RandomParams();
        AudProcInstance *out = nullptr;
        const int32_t code = AudProcOpen(&out, &s.params);
        h.I32(code);
        if (code == 0) s.handle = out;
        lastProc_ = slot;
        *what = "AudProcOpen " + std::to_string(slot) + " [" + Describe(s.params) + "]" + Code(code);
    }

    void ProcSetParams(Fnv &h, int slot, std::string *what) {
        ProcSlot &s = proc_[slot];
        h.U32(2);
        s.params = RandomParams();
        const int32_t code = AudProcSetParams(s.handle, &s.params);
        h.I32(code);
        lastProc_ = slot;
        *what = "AudProcSetParams " + std::to_string(slot) + " [" + Describe(s.params) + "]" + Code(code);
    }

    void ProcClose(Fnv &h, int slot, std::string *what) {
        ProcSlot &s = proc_[slot];
        h.U32(3);
        const int32_t code = AudProcClose(s.handle);
        h.I32(code);
        s.handle = nullptr;
        *what = "AudProcClose " + std::to_string(slot) + Code(code);
    }

    void ProcStatus(Fnv &h, int slot, std::string *what) {
        h.U32(4);
        uint8_t *at = record_.Place(sizeof(AudProcStatus), 4, rng_.Chance(1, 2));
        std::memset(at, kFill, sizeof(AudProcStatus));
        const int32_t code = AudProcGetStatus(proc_[slot].handle, reinterpret_cast<AudProcStatus *>(at));
        h.I32(code);
        h.Bytes(at, sizeof(AudProcStatus));
        *what = "AudProcGetStatus " + std::to_string(slot) + Code(code);
    }

    void ProcProcess(Fnv &h, int slot, std::string *what) {
        ProcSlot &s = proc_[slot];
        const AudProcParams &p = s.params;
        h.U32(5);
        lastProc_ = slot;
        const size_t frame = static_cast<size_t>(p.frameBytes < 0 ? 0 : p.frameBytes);
        // The input, flush against a guard page, aligned to its sample width;
        // the buffer size claimed is mostly the frame itself.
        const size_t inAlign = p.mode == 0 && p.inBits == 32 ? 4 : 2;
        uint8_t *in = in_.Place(frame, inAlign, rng_.Chance(1, 2));
        FillSamples(rng_, in, frame);
        int32_t inClaim = static_cast<int32_t>(frame);
        if (rng_.Chance(1, 12)) inClaim += rng_.Range(-3, 3);
        if (inClaim < 0 || static_cast<size_t>(inClaim) > static_cast<size_t>(in_.end() - in))
            inClaim = static_cast<int32_t>(frame);
        // The output: in mode 0 the most a frame may produce, ceil(n L / M)
        // instants of the output layout (the host guide's rule), in mode 3 the
        // frame, flush against a page; modes 1 and 2 write no output, so their
        // buffer is the guard page itself.
        size_t outBytes = 0;
        bool outAtEnd = rng_.Chance(1, 2);
        if (p.mode == 0) outBytes = MostOutput(p);
        if (p.mode == 3) outBytes = frame;
        if (p.mode == 1 || p.mode == 2) outAtEnd = true;
        const size_t outAlign = p.mode == 0 && p.outBits == 32 ? 4 : 2;
        uint8_t *out = out_.Place(outBytes, outAlign, outAtEnd);
        const size_t outSeen = static_cast<size_t>(out_.end() - out) < outBytes + 64
                                   ? static_cast<size_t>(out_.end() - out)
                                   : outBytes + 64; // the buffer and what follows it
        std::memset(out, kFill, outSeen);
        // Read in mode 3 only.
        int32_t outClaim = static_cast<int32_t>(outBytes);
        if (rng_.Chance(1, 16) && outClaim > 0) outClaim -= rng_.Range(1, outClaim < 4 ? outClaim : 4);

        // The result record, flush against a page: mostly of the type the
        // mode reads, now and then of another type (a speech record, type 2,
        // is longer than a level record, type 1), or none.
        int32_t type = p.mode == 2 ? 2 : 1;
        if (rng_.Chance(1, 8)) type = rng_.Pick({0, 1, 2, 3, -1});
        const size_t recordBytes = type == 2 ? sizeof(AudProcSpeechResult) : sizeof(AudProcLevelResult);
        uint8_t *record = record_.Place(recordBytes, 4, rng_.Chance(1, 2));
        for (size_t i = 0; i < recordBytes; ++i)
            record[i] = static_cast<uint8_t>(rng_.U32());
        std::memcpy(record + 4, &type, 4);

        AudProcInput input;
        input.reserved = rng_.U32();
        input.inBuffer = in;
        input.outBuffer = out;
        input.inBufferBytes = inClaim;
        input.outBufferBytes = outClaim;
        const int32_t badGains[] = {-1, 32, INT32_MIN};
        input.inGain = rng_.Chance(31, 32) ? rng_.Range(0, 31) : rng_.Pick(badGains);
        input.outGain = rng_.Chance(31, 32) ? rng_.Range(0, 31) : rng_.Pick(badGains);
        AudProcOutput output;
        output.reserved = rng_.U32();
        output.producedBytes = -7;
        output.reserved2 = rng_.U32();
        output.result = rng_.Chance(1, 32) ? nullptr : record;
        const int32_t code = AudProcess(s.handle, &input, &output);
        h.I32(code);
        h.U32(output.reserved);
        h.I32(output.producedBytes);
        h.U32(output.reserved2);
        h.Bytes(record, recordBytes);
        h.Bytes(out, outSeen);
        h.Bytes(in, frame); // mode 0 scales a 16-bit input in place
        *what = "AudProcess " + std::to_string(slot) + " [" + Describe(p) + "] claims " + std::to_string(inClaim) +
                "/" + std::to_string(outClaim) + " gains " + std::to_string(input.inGain) + "/" +
                std::to_string(input.outGain) + Code(code) + " produced " + std::to_string(output.producedBytes);
    }

    void MixOpen(Fnv &h, int slot, std::string *what) {
        h.U32(6);
        static const int params = 0;
        AudMixInstance *out = nullptr;
        const int32_t code = AudMixOpen(&out, &params);
        h.I32(code);
        if (code == 0) mix_[slot] = out;
        *what = "AudMixOpen " + std::to_string(slot) + Code(code);
    }

    void MixClose(Fnv &h, int slot, std::string *what) {
        h.U32(7);
        const int32_t code = AudMixClose(mix_[slot]);
        h.I32(code);
        mix_[slot] = nullptr;
        *what = "AudMixClose " + std::to_string(slot) + Code(code);
    }

    void MixProcess(Fnv &h, int slot, std::string *what) {
        h.U32(8);
        uint32_t mode = rng_.Chance(2, 3) ? 0u : 1u;
        if (rng_.Chance(1, 40)) mode = rng_.Pick({2u, 0xFFFFFFFFu});
        uint32_t mask = 0;
        switch (rng_.Below(5)) {
        case 0: mask = 0xFFFFFFFFu; break;
        case 1: mask = 1u << rng_.Below(32); break;
        case 2: mask = rng_.U32(); break;
        case 3: mask = rng_.U32() & rng_.U32() & rng_.U32(); break;
        default: mask = rng_.Chance(1, 4) ? 0u : (1u << rng_.Below(32)) | (1u << rng_.Below(32)); break;
        }
        uint32_t count = rng_.Pick({0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 80u, 160u, 320u, 480u, 960u});
        if (rng_.Chance(1, 8)) count = rng_.Below(AUDMIX_MAX_COUNT + 1);
        if (rng_.Chance(1, 50)) count = rng_.Pick({2304u, 2305u, 0xFFFFFFFFu});
        const size_t w = mode == 1 ? 4 : 2;
        const size_t bytes = count <= AUDMIX_MAX_COUNT ? count * w : 16;
        int highest = -1;
        for (int c = 0; c < 32; ++c) {
            if (mask >> c & 1u) highest = c;
        }
        // Every buffer flush against a page; an input may serve several
        // channels (then none writes over it), an output may be its own input.
        AudMixInput records[32];
        AudMixOutput outRecords[32];
        uint8_t *inBuf[32], *outBuf[32];
        int source[32];
        int readers[32] = {};
        for (int c = 0; c < 32; ++c) {
            inBuf[c] = mixIn_[static_cast<size_t>(c)]->Place(bytes, w, rng_.Chance(1, 2));
            outBuf[c] = mixOut_[static_cast<size_t>(c)]->Place(bytes, w, rng_.Chance(1, 2));
            source[c] = c > 0 && rng_.Chance(1, 8) ? static_cast<int>(rng_.Below(static_cast<uint32_t>(c))) : c;
            ++readers[source[c]];
        }
        for (int c = 0; c <= highest; ++c) {
            if (mode == 1) {
                for (size_t i = 0; i < bytes; i += 4) {
                    const int32_t v = rng_.Chance(1, 4) ? rng_.Pick({INT32_MAX, INT32_MIN, -1, 1}) : rng_.I32() >> 3;
                    std::memcpy(inBuf[c] + i, &v, 4);
                }
            } else {
                FillSamples(rng_, inBuf[c], bytes);
            }
            std::memset(outBuf[c], kFill, bytes);
        }
        for (int c = 0; c < 32; ++c) {
            records[c].samples = inBuf[source[c]];
            records[c].weight = rng_.Chance(1, 2) ? 256u : rng_.U32();
            const bool own = readers[c] == 1 && source[c] == c && rng_.Chance(1, 6);
            outRecords[c].samples = own ? inBuf[c] : outBuf[c];
        }
        uint8_t *totalBuf = mixTotal_.Place(bytes, w, rng_.Chance(1, 2));
        std::memset(totalBuf, kFill, bytes);
        // The arrays hold the entries up to the highest active channel and end
        // at a page; entries of inactive channels below it may be null.
        const size_t entries = static_cast<size_t>(highest + 1);
        AudMixInput **inputs = reinterpret_cast<AudMixInput **>(
            inputs_.Place(entries * sizeof(void *), sizeof(void *), true));
        AudMixOutput **outputs = reinterpret_cast<AudMixOutput **>(
            outputs_.Place(entries * sizeof(void *), sizeof(void *), true));
        for (size_t c = 0; c < entries; ++c) {
            const bool active = mask >> c & 1u;
            inputs[c] = active || rng_.Chance(1, 2) ? &records[c] : nullptr;
            outputs[c] = active || rng_.Chance(1, 2) ? &outRecords[c] : nullptr;
        }
        AudMixOutput total = {totalBuf};
        const AudMixFrame frame = {mode, inputs, mask, outputs, &total, count};
        const int32_t code = AudMixProcess(mix_[slot], &frame, nullptr);
        h.I32(code);
        h.Bytes(totalBuf, bytes);
        for (int c = 0; c <= highest; ++c) {
            h.Bytes(inBuf[c], bytes);
            h.Bytes(outBuf[c], bytes);
        }
        char text[160];
        std::snprintf(text, sizeof text, "AudMixProcess %d mode 0x%x mask 0x%08x count %u -> 0x%x", slot, mode, mask,
                      count, static_cast<unsigned>(code));
        *what = text;
    }

    Rng rng_;
    Guarded in_, out_, record_, inputs_, outputs_, mixTotal_;
    std::vector<Guarded *> mixIn_, mixOut_;
    ProcSlot proc_[kProcSlots];
    AudMixInstance *mix_[kMixSlots] = {};
    int lastProc_ = 0;
};

// The expected file: comment lines, "seed <hex> calls <n>", then the digest
// of the sequence after every kCheckpoint calls.
struct Expected {
    uint64_t seed = 0;
    long calls = 0;
    std::vector<uint64_t> checkpoints;
};

bool Read(const char *path, Expected *e) {
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char line[128];
    bool head = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
        unsigned long long seed = 0;
        long calls = 0;
        if (!head && std::sscanf(line, "seed %llx calls %ld", &seed, &calls) == 2) {
            e->seed = seed, e->calls = calls, head = true;
        } else {
            e->checkpoints.push_back(std::strtoull(line, nullptr, 16));
        }
    }
    std::fclose(f);
    return head && e->checkpoints.size() == static_cast<size_t>(e->calls / kCheckpoint);
}

int Usage() {
    std::fprintf(stderr, "usage: api_sequence [--seed S] [--calls N] [--log] [--write] [EXPECTED]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    bool write = false, log = false, haveSeed = false, haveCalls = false;
    uint64_t seed = 0;
    long calls = 0;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--write") == 0) {
            write = true;
        } else if (std::strcmp(argv[i], "--log") == 0) {
            log = true;
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 0), haveSeed = true;
        } else if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            calls = std::strtol(argv[++i], nullptr, 10), haveCalls = true;
        } else if (path == nullptr && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    Expected expected;
    const bool compare = path != nullptr && !write;
    if (compare && !Read(path, &expected)) {
        std::fprintf(stderr, "api_sequence: %s is not a digest file of this program\n", path);
        return 1;
    }
    if (compare || (write && !haveSeed && Read(path, &expected))) seed = expected.seed, calls = expected.calls;
    if (write && (haveSeed || haveCalls) && (!haveSeed || !haveCalls)) return Usage();
    if (calls <= 0) return Usage();
    long limit = calls;
    if (const char *env = std::getenv("AUDPROC_SEQUENCE_CALLS")) {
        const long cut = std::strtol(env, nullptr, 10);
        if (compare && cut > 0 && cut < calls) limit = cut;
    }

    Sequence sequence(seed);
    Fnv running;
    std::vector<uint64_t> got;
    std::string what;
    for (long i = 0; i < limit; ++i) {
        const uint64_t d = sequence.Next(&what);
        running.Bytes(&d, sizeof d);
        if (log) std::printf("%ld %016" PRIx64 " %s\n", i, d, what.c_str());
        if ((i + 1) % kCheckpoint != 0) continue;
        got.push_back(running.value());
        const size_t k = got.size() - 1;
        if (!write && !compare) std::printf("%ld %016" PRIx64 "\n", i + 1, running.value());
        if (compare && got[k] != expected.checkpoints[k]) {
            std::printf("api_sequence: the digest after call %ld differs: %016" PRIx64 ", expected %016" PRIx64
                        "; the last call was %s\n(run --seed 0x%" PRIx64 " --calls %ld --log on two builds and "
                        "compare)\n",
                        i + 1, got[k], expected.checkpoints[k], what.c_str(), seed, i + 1);
            return 1;
        }
    }
    if (write) {
        FILE *f = std::fopen(path, "w");
        if (f == nullptr) return 1;
        std::fprintf(f, "# The digests of tests/sequence/sequence.cpp's sequence after every %ld calls.\n",
                     kCheckpoint);
        std::fprintf(f, "# Written by api_sequence --write; every build must reproduce them.\n");
        std::fprintf(f, "seed %016" PRIx64 " calls %ld\n", seed, calls);
        for (uint64_t d : got)
            std::fprintf(f, "%016" PRIx64 "\n", d);
        if (std::fclose(f) != 0) return 1;
        std::printf("api_sequence: wrote %zu digests to %s\n", got.size(), path);
        return 0;
    }
    if (compare) {
        std::printf("api_sequence: %ld calls of seed 0x%" PRIx64 " match%s\n", limit, seed,
                    limit < calls ? " (a prefix)" : "");
    }
    return 0;
}
