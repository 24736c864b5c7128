// One fixed pseudo-random sequence of calls of both families, through the
// public header only, reduced to a digest that every build must reproduce:
// x86-64, i386, the sanitizer builds, the generic-only build, the Windows DLL
// under Wine, and whichever kernel tier the dispatch installs on the machine.
//
// The sequence opens, reconfigures (valid and refused records, every mode,
// every rate pair and layout), processes frames (random gains, sizes, buffer
// alignments, signals, result records, refused calls), asks for status and
// version and closes processors and mixers.  Every status code and every byte
// the library may write (outputs, the input scaled in place, the records it
// fills, and a guard zone after each output) goes into an FNV-1a 64 digest of
// that call.  The expected file holds one digest per call and the digest of
// them all, so a difference names the first call that differs.  The calls
// come from the program's own generator with a constant seed; only whether an
// open succeeded steers it, so a build that agrees call for call runs the very
// same sequence.
// The build date and time in the version texts are masked after their shape
// has been checked.
//
//   api_digest EXPECTED                compare every call with EXPECTED
//   api_digest --calls N EXPECTED      compare the first N calls only (also
//                                      AUDPROC_DIGEST_CALLS=N; for slow runs)
//   api_digest --log EXPECTED          print every call with its digest too
//   api_digest --write EXPECTED        write EXPECTED anew from this build
//
// To regenerate the committed file after an intended change of the output
// (never to make a tier or a refactor "pass"):
//   build/x86_64/tests/digest/api_digest --write tests/digest/expected.txt
// and check that every stage reproduces it.  To find what differs between two
// builds, run both with --log and compare the logs.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "audproc.h"
#include "digest_hash.h"
#include "resample_rates.h"

namespace {

constexpr int kCalls = 12000;   // length of the sequence
constexpr int kProcSlots = 3;   // processors alive at once
constexpr int kMixSlots = 2;    // mixers alive at once
constexpr int32_t kCap = 65536; // largest frame the sequence configures, bytes
constexpr size_t kGuard = 64;   // bytes after each output that must stay untouched
constexpr size_t kStore = kCap + 1024;
constexpr uint8_t kOutFill = 0xA5;
constexpr uint8_t kInFill = 0x5A;

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// ---------------------------------------------------------------------------
// Signals
// ---------------------------------------------------------------------------

int16_t Clip16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// Fills `count` 16-bit samples with one of several kinds of signal: silence,
// noise of a random level, the extreme values, a square wave, a sawtooth,
// bursts that switch between loud and quiet.  The speech detector and the
// saturating paths of every kernel need all of them.
void FillSamples16(Rng &rng, int16_t *out, size_t count) {
    const uint32_t kind = rng.Below(7);
    const int32_t level = 1 << rng.Below(16);
    const uint32_t period = 2 + rng.Below(200);
    for (size_t i = 0; i < count; ++i) {
        int32_t v = 0;
        switch (kind) {
        case 0: v = 0; break;
        case 1: v = rng.Range(-level, level); break;
        case 2: {
            const int16_t extremes[] = {-32768, 32767, -32767, -1, 0, 1};
            v = rng.Pick(extremes);
            break;
        }
        case 3: v = (i / period) % 2 ? level : -level; break;
        case 4: v = static_cast<int32_t>(i % period) * 2 * level / static_cast<int32_t>(period) - level; break;
        case 5: v = rng.Range(-level, level) * ((i / (period * 8)) % 2 ? 1 : 0) + rng.Range(-3, 3); break;
        default: v = static_cast<int16_t>(rng.U32()); break;
        }
        out[i] = Clip16(v);
    }
}

// 32-bit slots: the sample in the upper half, random bits in the lower half
// (which the library ignores).
void FillSlots(Rng &rng, uint8_t *out, size_t slots) {
    std::vector<int16_t> s(slots);
    FillSamples16(rng, s.data(), slots);
    for (size_t i = 0; i < slots; ++i) {
        const uint32_t slot = static_cast<uint32_t>(static_cast<uint16_t>(s[i])) << 16 | (rng.U32() & 0xFFFFu);
        std::memcpy(out + 4 * i, &slot, 4);
    }
}

void FillBytes16(Rng &rng, uint8_t *out, size_t bytes) {
    std::vector<int16_t> s(bytes / 2);
    FillSamples16(rng, s.data(), s.size());
    if (!s.empty()) std::memcpy(out, s.data(), s.size() * 2);
    if (bytes % 2) out[bytes - 1] = static_cast<uint8_t>(rng.U32());
}

// Noise shaped like speech for the detector: a background level, and bursts
// above it (from twice to a hundred times its power, one to 25 frames long)
// separated by quiet gaps (short ones, ones around ten frames and long ones);
// now and then the background moves.  Levels count quarter octaves of the
// amplitude.
struct Envelope {
    int32_t background = 24, height = 0, burst = 0, gap = 0;
};

void FillEnvelope(Rng &rng, Envelope *env, uint8_t *out, size_t bytes) {
    if (rng.Chance(1, 40)) env->background = rng.Range(8, 44);
    int32_t e = env->background + rng.Range(-1, 1);
    if (env->burst > 0) {
        --env->burst;
        e += env->height;
    } else if (env->gap > 0) {
        --env->gap;
    } else {
        env->height = rng.Range(2, 16);
        env->burst = rng.Range(1, 25);
        const uint32_t kind = rng.Below(3);
        env->gap = kind == 0 ? rng.Range(0, 4) : kind == 1 ? rng.Range(8, 12) : rng.Range(13, 40);
    }
    e = e < 0 ? 0 : e > 58 ? 58 : e;
    const int32_t fraction[] = {16, 19, 23, 27}; // 2^(k/4) in sixteenths
    const int32_t amplitude = (1 << (e / 4)) * fraction[e % 4] / 16;
    std::vector<int16_t> s(bytes / 2);
    for (int16_t &v : s)
        v = Clip16(rng.Range(-amplitude, amplitude));
    if (!s.empty()) std::memcpy(out, s.data(), s.size() * 2);
    if (bytes % 2) out[bytes - 1] = static_cast<uint8_t>(rng.U32());
}

// The version text: its fixed parts as they are, the build date and time
// ("Mmm dd yyyy hh:mm:ss") replaced by a mark once their shape is checked.
void MaskBuildTime(char *text, size_t size) {
    const char *key = "Compile time: ";
    char *at = static_cast<char *>(std::memchr(text, 'C', size));
    while (at != nullptr && std::strncmp(at, key, std::strlen(key)) != 0) {
        at = static_cast<char *>(std::memchr(at + 1, 'C', size - static_cast<size_t>(at + 1 - text)));
    }
    if (at == nullptr) return;
    char *t = at + std::strlen(key);
    if (static_cast<size_t>(t + 20 - text) > size) return;
    static const char *const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    bool monthOk = false;
    for (int m = 0; m < 12; ++m)
        monthOk = monthOk || std::strncmp(t, months + 3 * m, 3) == 0;
    const char *shape = "Mmm Dd YYYY hh:mm:ss"; // D: digit or blank, other letters: digits
    bool ok = monthOk;
    for (int i = 3; i < 20 && ok; ++i) {
        const char c = t[i], s = shape[i];
        if (s == ' ' || s == ':')
            ok = c == s;
        else if (s == 'D')
            ok = c == ' ' || (c >= '1' && c <= '3');
        else
            ok = c >= '0' && c <= '9';
    }
    if (ok) std::memset(t, '#', 20);
}

// ---------------------------------------------------------------------------
// The sequence
// ---------------------------------------------------------------------------

struct ProcSlot {
    AudProcInstance *handle = nullptr;
    AudProcParams params{}; // the record last given for this slot, accepted or not
    Envelope envelope;      // the slot's speech-like signal
};

struct MixSlot {
    AudMixInstance *handle = nullptr;
};

// The converter's rates and conversions (resample_rates.h).
const auto &kInRates = kResampleInRates;
const auto &kOutRates = kResampleOutRates;
// The pairs of different rates that convert, in the list's order, then each
// input rate to itself (a copy), in the order the list first names it.
constexpr int kRatePairCount = kResampleRatePairCount + static_cast<int>(std::size(kResampleInRates));
struct RatePairs {
    int32_t pair[kRatePairCount][2];
};
constexpr RatePairs MakeRatePairs() {
    RatePairs p{};
    int n = 0;
    for (const ResampleRatePair &r : kResampleRatePairs) {
        p.pair[n][0] = r.inRate;
        p.pair[n][1] = r.outRate;
        ++n;
    }
    for (const ResampleRatePair &r : kResampleRatePairs) {
        bool seen = false;
        for (int k = kResampleRatePairCount; k < n; ++k)
            seen = seen || p.pair[k][0] == r.inRate;
        if (!seen) {
            p.pair[n][0] = p.pair[n][1] = r.inRate;
            ++n;
        }
    }
    return p;
}
constexpr RatePairs kRatePairs = MakeRatePairs();
// inBits, inChannels, outBits, outChannels: the eight layouts that are accepted.
const int32_t kLayouts[][4] = {{16, 1, 16, 1}, {16, 2, 16, 2}, {16, 1, 16, 2}, {16, 1, 32, 2},
                               {16, 2, 32, 2}, {16, 2, 16, 1}, {32, 2, 16, 2}, {32, 2, 16, 1}};
// ... and some that are refused.
const int32_t kBadLayouts[][4] = {{32, 1, 16, 1}, {16, 1, 32, 1}, {32, 2, 32, 2}, {24, 1, 16, 1},
                                  {16, 3, 16, 1}, {16, 1, 8, 2},  {16, 0, 16, 1}, {16, 2, 16, -1}};

int32_t InstantBytes(int32_t bits, int32_t channels) {
    const int32_t b = channels * (bits >> 3);
    return b > 0 && b <= 8 ? b : 2;
}

class Sequence {
public:
    explicit Sequence(uint64_t seed) : rng_(seed), in_(kStore / 4), out_(kStore / 4) {
        std::memset(out_.data(), kOutFill, kStore);
    }

    // Makes the next call of the sequence and returns its digest and a
    // description.  Calls are planned in runs (a run of frames, a close and
    // an open); Next() makes one at a time.
    void Next(uint64_t *digest, std::string *what) {
        while (pending_ == 0)
            Plan();
        --pending_;
        Fnv h;
        h.U32(static_cast<uint32_t>(pendingOp_));
        switch (pendingOp_) {
        case kProcProcess: ProcProcess(h, what); break;
        case kProcSetParams: ProcSetParams(h, what); break;
        case kProcOpen: ProcOpen(h, what); break;
        case kProcClose: ProcClose(h, what); break;
        case kProcStatus: ProcStatus(h, what); break;
        case kProcVersion: Version(h, what, false); break;
        case kMixProcess: MixProcess(h, what); break;
        case kMixOpen: MixOpen(h, what); break;
        case kMixClose: MixClose(h, what); break;
        case kMixStatus: MixStatus(h, what); break;
        case kMixVersion: Version(h, what, true); break;
        }
        // A reopen is a close followed by an open; a new configuration is
        // mostly followed by a run of frames on it.
        if (pending_ == 0 && pendingOp_ == kProcClose && reopenAfterClose_) {
            pendingOp_ = kProcOpen, pending_ = 1;
            reopenAfterClose_ = false;
        } else if (pending_ == 0 && pendingOp_ == kMixClose && reopenAfterClose_) {
            pendingOp_ = kMixOpen, pending_ = 1;
            reopenAfterClose_ = false;
        } else if (pending_ == 0 && (pendingOp_ == kProcOpen || pendingOp_ == kProcSetParams) &&
                   (rng_.Chance(3, 4) || sweeping_)) {
            // The detector settles over its first 50 frames and then follows
            // the level from frame to frame, and the 44100 Hz converter's
            // carried phase takes many frames to meet all its values: give
            // them long runs.
            const AudProcParams &p = proc_[slot_].params;
            const bool longRun = (p.mode == 2 || (p.mode == 0 && p.inRate == 44100 && p.outRate == 48000)) &&
                                 rng_.Chance(1, 2);
            pendingOp_ = kProcProcess;
            pending_ = longRun     ? 40 + static_cast<int>(rng_.Below(120))
                       : sweeping_ ? 3 + static_cast<int>(rng_.Below(10))
                                   : 1 + static_cast<int>(rng_.Below(12));
        }
        *digest = h.value();
    }

    // Closes whatever the sequence left open (not part of the digest).
    void CloseAll() {
        for (ProcSlot &s : proc_)
            AudProcClose(s.handle), s.handle = nullptr;
        for (MixSlot &s : mix_)
            AudMixClose(s.handle), s.handle = nullptr;
    }

private:
    enum Op {
        kProcProcess,
        kProcSetParams,
        kProcOpen,
        kProcClose,
        kProcStatus,
        kProcVersion,
        kMixProcess,
        kMixOpen,
        kMixClose,
        kMixStatus,
        kMixVersion
    };

    void Plan() {
        reopenAfterClose_ = false;
        pending_ = 1;
        // The sequence starts by opening every slot.
        if (opened_ < kProcSlots) {
            pendingOp_ = kProcOpen, slot_ = opened_++;
            return;
        }
        if (opened_ < kProcSlots + kMixSlots) {
            pendingOp_ = kMixOpen, mixSlot_ = opened_++ - kProcSlots;
            return;
        }
        // Then every accepted layout at every rate pair in mode 0, in a
        // shuffled order, each followed by a few frames; the random part
        // follows.
        if (swept_ < kCombinations) {
            if (swept_++ == 0) deckLeft_ = 0; // one whole deck
            slot_ = static_cast<int>(rng_.Below(kProcSlots));
            pendingOp_ = proc_[slot_].handle != nullptr ? kProcSetParams : kProcOpen;
            sweeping_ = true;
            return;
        }
        sweeping_ = false;
        uint32_t r = rng_.Below(100);
        // Calls on a closed slot (or one whose open was refused) are part of
        // the sequence, but most often such a slot is opened again first.
        const bool revive = rng_.Chance(3, 4);
        const int procSlot = static_cast<int>(rng_.Below(kProcSlots));
        const int mixSlot = static_cast<int>(rng_.Below(kMixSlots));
        if (revive && r < 69 && proc_[procSlot].handle == nullptr) {
            pendingOp_ = kProcOpen, slot_ = procSlot;
            return;
        }
        if (revive && r >= 69 && r < 98 && mix_[mixSlot].handle == nullptr) {
            pendingOp_ = kMixOpen, mixSlot_ = mixSlot;
            return;
        }
        if (r < 40) {
            // Mostly the slot configured last, so that each configuration
            // gets frames before it is replaced.
            pendingOp_ = kProcProcess, slot_ = rng_.Chance(1, 2) ? slot_ : procSlot;
            pending_ = 1 + static_cast<int>(rng_.Chance(1, 3) ? rng_.Below(30) : 0); // runs of frames
        } else if (r < 61) {
            pendingOp_ = kProcSetParams, slot_ = static_cast<int>(rng_.Below(kProcSlots)), pending_ = 1;
        } else if (r < 64) {
            // Reopen: close (a call of its own), then open.
            slot_ = static_cast<int>(rng_.Below(kProcSlots)), pending_ = 1;
            pendingOp_ = kProcClose, reopenAfterClose_ = true;
        } else if (r < 65) {
            pendingOp_ = kProcClose, slot_ = static_cast<int>(rng_.Below(kProcSlots)), pending_ = 1;
        } else if (r < 68) {
            pendingOp_ = kProcStatus, slot_ = static_cast<int>(rng_.Below(kProcSlots)), pending_ = 1;
        } else if (r < 69) {
            pendingOp_ = kProcVersion, pending_ = 1;
        } else if (r < 90) {
            pendingOp_ = kMixProcess, mixSlot_ = static_cast<int>(rng_.Below(kMixSlots));
            pending_ = 1 + static_cast<int>(rng_.Chance(1, 4) ? rng_.Below(10) : 0);
        } else if (r < 93) {
            mixSlot_ = static_cast<int>(rng_.Below(kMixSlots)), pending_ = 1;
            pendingOp_ = kMixClose, reopenAfterClose_ = true;
        } else if (r < 94) {
            pendingOp_ = kMixClose, mixSlot_ = static_cast<int>(rng_.Below(kMixSlots)), pending_ = 1;
        } else if (r < 97) {
            pendingOp_ = kMixStatus, mixSlot_ = static_cast<int>(rng_.Below(kMixSlots)), pending_ = 1;
        } else {
            pendingOp_ = kMixVersion, pending_ = 1;
        }
    }

    // A configuration record: mostly one the processor accepts, in every mode,
    // rate pair and layout; now and then one it refuses.
    AudProcParams RandomParams() {
        AudProcParams p{};
        p.reserved = rng_.U32();
        const int32_t modes[] = {0, 0, 0, 0, 1, 2, 2, 3};
        p.mode = rng_.Chance(19, 20) ? rng_.Pick(modes) : rng_.Pick({-1, 4, 5, INT32_MAX, INT32_MIN});
        // Accepted layouts and rate pairs come from a shuffled deck of all
        // their combinations, so that every one of them is met.
        bool goodLayout = rng_.Chance(9, 10), goodRates = rng_.Chance(9, 10);
        uint32_t kind = rng_.Below(10);
        if (sweeping_) p.mode = 0, goodLayout = goodRates = true, kind = rng_.Below(5);
        const int combination = p.mode == 0 && goodLayout && goodRates && kind < 8
                                    ? NextCombination()
                                    : static_cast<int>(rng_.Below(kCombinations));
        const int32_t *layout = goodLayout ? kLayouts[combination % 8] : kBadLayouts[rng_.Below(8)];
        p.inBits = layout[0], p.inChannels = layout[1], p.outBits = layout[2], p.outChannels = layout[3];
        if (goodRates) {
            const int32_t *rates = kRatePairs.pair[combination / 8];
            p.inRate = rates[0], p.outRate = rates[1];
        } else {
            const int32_t odd[] = {0, -1, 22050, 11025, 96000};
            p.inRate = rng_.Chance(1, 2) ? rng_.Pick(kInRates) : rng_.Pick(odd);
            p.outRate = rng_.Chance(1, 2) ? rng_.Pick(kOutRates) : rng_.Pick({44100, 0, 24000, 8000});
        }
        if (p.mode == 1 || p.mode == 2 || p.mode == 3) {
            // Modes 1 to 3 read 16-bit values; their layout fields only gate
            // the frame size.
            if (rng_.Chance(1, 2)) p.inBits = 16, p.inChannels = 1;
        }
        const int32_t unit = p.mode == 3 ? 8 : InstantBytes(p.inBits, p.inChannels);
        int32_t instants = 0;
        if (kind < 5) {
            // 5, 10 or 20 ms at the input rate.
            const int32_t rate = p.inRate > 0 && p.inRate <= 48000 ? p.inRate : 8000;
            instants = rate / rng_.Pick({200, 100, 100, 50});
            if (p.mode == 3) instants = instants * InstantBytes(p.inBits, p.inChannels) / 8;
        } else if (kind < 7) {
            instants = rng_.Range(0, 1200);
        } else if (kind < 8) {
            instants = rng_.Range(0, 9);
        } else if (kind < 9) {
            // Around the largest frames the work buffers hold.
            instants = (6144 * 2 / unit) + rng_.Range(-16, 8);
        } else {
            instants = rng_.Range(0, kCap / unit);
        }
        if (p.mode != 0 && rng_.Chance(1, 6)) instants = rng_.Range(0, 4); // frames of a few samples
        // 44100 Hz frames of any length move the converter's carried phase
        // through all its values (whole 10 ms frames keep it at 0).
        if (p.mode == 0 && p.inRate == 44100 && rng_.Chance(1, 2)) instants = rng_.Range(1, 1500);
        p.frameBytes = instants * unit;
        const bool fromDeck = p.mode == 0 && goodLayout && goodRates && kind < 8;
        if (!fromDeck && rng_.Chance(1, 10)) p.frameBytes += rng_.Range(1, 7);           // not a whole instant
        if (!fromDeck && rng_.Chance(1, 20)) p.frameBytes = -rng_.Range(1, 1 << 20) * 8; // negative
        if (p.frameBytes > kCap) p.frameBytes = kCap;
        return p;
    }

    int NextCombination() {
        if (deckLeft_ == 0) {
            for (int i = 0; i < kCombinations; ++i)
                deck_[i] = i;
            for (int i = kCombinations - 1; i > 0; --i) {
                const int j = static_cast<int>(rng_.Below(static_cast<uint32_t>(i) + 1));
                const int t = deck_[i];
                deck_[i] = deck_[j], deck_[j] = t;
            }
            deckLeft_ = kCombinations;
        }
        return deck_[--deckLeft_];
    }

    static std::string Describe(const AudProcParams &p) {
        return Format("mode %d fb %d %d/%d@%d -> %d/%d@%d", p.mode, p.frameBytes, p.inBits, p.inChannels, p.inRate,
                      p.outBits, p.outChannels, p.outRate);
    }

    void ProcOpen(Fnv &h, std::string *what) {
        ProcSlot &s = proc_[slot_];
        s.params = RandomParams();
        int sentinel = 0;
        AudProcInstance *const mark = reinterpret_cast<AudProcInstance *>(&sentinel);
        AudProcInstance *out = mark;
        const uint32_t nulls = rng_.Chance(1, 30) && !sweeping_ ? 1 + rng_.Below(2) : 0;
        const int32_t code = AudProcOpen(nulls == 1 ? nullptr : &out, nulls == 2 ? nullptr : &s.params);
        h.I32(code);
        h.U32(out != mark);
        s.handle = code == 0 && out != mark ? out : nullptr;
        *what = Format("AudProcOpen slot %d [%s]%s -> 0x%x", slot_, Describe(s.params).c_str(),
                       nulls == 1   ? " null out"
                       : nulls == 2 ? " null params"
                                    : "",
                       static_cast<unsigned>(code));
    }

    void ProcClose(Fnv &h, std::string *what) {
        ProcSlot &s = proc_[slot_];
        const int32_t code = AudProcClose(s.handle);
        h.I32(code);
        *what = Format("AudProcClose slot %d%s -> 0x%x", slot_, s.handle ? "" : " (null)", static_cast<unsigned>(code));
        s.handle = nullptr;
    }

    void ProcSetParams(Fnv &h, std::string *what) {
        ProcSlot &s = proc_[slot_];
        const bool nullParams = rng_.Chance(1, 40) && !sweeping_;
        const AudProcParams p = RandomParams();
        if (!nullParams) s.params = p;
        const int32_t code = AudProcSetParams(s.handle, nullParams ? nullptr : &p);
        h.I32(code);
        *what = Format("AudProcSetParams slot %d%s [%s] -> 0x%x", slot_, s.handle ? "" : " (null)",
                       nullParams ? "null params" : Describe(p).c_str(), static_cast<unsigned>(code));
    }

    void ProcStatus(Fnv &h, std::string *what) {
        ProcSlot &s = proc_[slot_];
        AudProcStatus st;
        st.reserved = rng_.U32();
        st.mode = st.frameBytes = st.inRate = st.inBits = st.inChannels = st.outRate = st.outBits = st.outChannels =
            rng_.I32();
        const bool nullStatus = rng_.Chance(1, 20);
        const int32_t code = AudProcGetStatus(s.handle, nullStatus ? nullptr : &st);
        h.I32(code);
        for (int32_t v : {static_cast<int32_t>(st.reserved), st.mode, st.frameBytes, st.inRate, st.inBits,
                          st.inChannels, st.outRate, st.outBits, st.outChannels}) {
            h.I32(v);
        }
        *what = Format("AudProcGetStatus slot %d%s%s -> 0x%x", slot_, s.handle ? "" : " (null)",
                       nullStatus ? " null status" : "", static_cast<unsigned>(code));
    }

    void Version(Fnv &h, std::string *what, bool mixer) {
        char text[256];
        std::memset(text, kOutFill, sizeof text);
        int32_t length = -7;
        const int32_t sizes[] = {128, 256, 200, 129, 127, 80, 0, -1, INT32_MIN};
        const int32_t size = rng_.Chance(3, 4) ? rng_.Pick({128, 256}) : rng_.Pick(sizes);
        const uint32_t nulls = rng_.Chance(1, 10) ? 1 + rng_.Below(2) : 0;
        char *buffer = nulls == 1 ? nullptr : text;
        int32_t *len = nulls == 2 ? nullptr : &length;
        const int32_t code = mixer ? AudMixGetVersion(buffer, size, len) : AudProcGetVersion(buffer, size, len);
        MaskBuildTime(text, sizeof text);
        h.I32(code);
        h.I32(length);
        h.Bytes(text, sizeof text);
        *what = Format("%s size %d%s -> 0x%x", mixer ? "AudMixGetVersion" : "AudProcGetVersion", size,
                       nulls == 1   ? " null buffer"
                       : nulls == 2 ? " null length"
                                    : "",
                       static_cast<unsigned>(code));
    }

    void ProcProcess(Fnv &h, std::string *what) {
        ProcSlot &s = proc_[slot_];
        const AudProcParams &p = s.params;
        const int32_t frame = p.frameBytes < 0 ? 0 : p.frameBytes > kCap ? kCap : p.frameBytes;
        // Buffers at varied alignments, always aligned to their sample width.
        const bool in16 = p.mode != 0 || p.inBits != 32;
        const bool out16 = p.mode == 3 || (p.mode == 0 && p.outBits == 16);
        const size_t inOff = 4 * rng_.Below(16) + (in16 && rng_.Chance(1, 4) ? 2 : 0);
        const size_t outOff = 4 * rng_.Below(16) + (out16 && rng_.Chance(1, 4) ? 2 : 0);
        uint8_t *in = reinterpret_cast<uint8_t *>(in_.data()) + inOff;
        uint8_t *out = reinterpret_cast<uint8_t *>(out_.data()) + outOff;
        const size_t inSize = static_cast<size_t>(frame) + kGuard;
        if ((p.mode == 1 || p.mode == 2) && rng_.Chance(3, 4))
            FillEnvelope(rng_, &s.envelope, in, static_cast<size_t>(frame));
        else if (in16)
            FillBytes16(rng_, in, static_cast<size_t>(frame));
        else
            FillSlots(rng_, in, static_cast<size_t>(frame) / 4);
        std::memset(in + (in16 ? frame : frame / 4 * 4), kInFill, kGuard + (in16 ? 0 : static_cast<size_t>(frame % 4)));

        AudProcInput input;
        input.reserved = rng_.U32();
        input.inBuffer = in;
        input.outBuffer = out;
        input.inBufferBytes = kCap;
        input.outBufferBytes = kCap;
        if (rng_.Chance(1, 8)) input.inBufferBytes = frame + rng_.Range(-9, 9);
        if (rng_.Chance(1, 8)) input.outBufferBytes = frame + rng_.Range(-9, 9);
        if (rng_.Chance(1, 60)) input.inBufferBytes = rng_.Pick({-1, 0, INT32_MIN});
        if (input.inBufferBytes > kCap) input.inBufferBytes = kCap;
        if (input.outBufferBytes > kCap) input.outBufferBytes = kCap;
        const int32_t badGains[] = {-1, 32, 99, INT32_MIN, INT32_MAX};
        input.inGain = rng_.Chance(19, 20) ? rng_.Range(0, 31) : rng_.Pick(badGains);
        input.outGain = rng_.Chance(19, 20) ? rng_.Range(0, 31) : rng_.Pick(badGains);
        if (rng_.Chance(1, 4)) input.inGain = 16;
        if (rng_.Chance(1, 4)) input.outGain = 16;

        // Each result record is followed by a guard, as the other record
        // type (a speech record is longer than a level record) may be given.
        struct {
            AudProcLevelResult r;
            uint32_t guard[4];
        } levelRecord;
        struct {
            AudProcSpeechResult r;
            uint32_t guard[4];
        } speechRecord;
        AudProcLevelResult &level = levelRecord.r;
        AudProcSpeechResult &speech = speechRecord.r;
        level.reserved = rng_.U32();
        level.type = rng_.Chance(15, 16) ? 1 : rng_.Pick({0, 2, -1});
        level.power = rng_.U32();
        speech.reserved = rng_.U32();
        speech.type = rng_.Chance(15, 16) ? 2 : rng_.Pick({0, 1, 3});
        speech.speech = rng_.I32();
        speech.power = rng_.U32();
        for (int i = 0; i < 4; ++i)
            levelRecord.guard[i] = speechRecord.guard[i] = 0xA5A5A5A5u;
        AudProcOutput output;
        output.reserved = rng_.U32();
        output.producedBytes = -7;
        output.reserved2 = rng_.U32();
        const uint32_t pick = rng_.Below(32);
        output.result = pick == 0     ? nullptr
                        : pick == 1   ? static_cast<void *>(&speech)
                        : pick == 2   ? &level
                        : p.mode == 2 ? static_cast<void *>(&speech)
                                      : static_cast<void *>(&level);

        const uint32_t nulls = rng_.Chance(1, 50) ? 1 + rng_.Below(4) : 0;
        if (nulls == 3) input.inBuffer = nullptr;
        if (nulls == 4) input.outBuffer = nullptr;
        const int32_t code = AudProcess(s.handle, nulls == 1 ? nullptr : &input, nulls == 2 ? nullptr : &output);

        h.I32(code);
        h.U32(output.reserved);
        h.I32(output.producedBytes);
        h.U32(output.reserved2);
        h.U32(level.reserved), h.I32(level.type), h.U32(level.power);
        h.U32(speech.reserved), h.I32(speech.type), h.I32(speech.speech), h.U32(speech.power);
        for (int i = 0; i < 4; ++i)
            h.U32(levelRecord.guard[i]), h.U32(speechRecord.guard[i]);
        // What the output received: producedBytes (four planes of it in
        // mode 3), then a guard zone that must keep its fill.
        size_t written = 0;
        if (code == 0 && output.producedBytes > 0) {
            written = static_cast<size_t>(output.producedBytes) * (p.mode == 3 ? 4u : 1u);
        }
        const size_t outRoom = kStore - outOff;
        const size_t outSeen = written + kGuard < outRoom ? written + kGuard : outRoom;
        h.Bytes(out, outSeen);
        std::memset(out, kOutFill, outSeen);
        // The input (scaled in place by the input gain) and its guard zone.
        h.Bytes(in, inSize);

        *what = Format("AudProcess slot %d%s [%s] gains %d/%d offsets %u/%u buffers %d/%d%s -> 0x%x produced %d "
                       "power %u/%u speech %d",
                       slot_, s.handle ? "" : " (null)", Describe(p).c_str(), input.inGain, input.outGain,
                       static_cast<unsigned>(inOff), static_cast<unsigned>(outOff), input.inBufferBytes,
                       input.outBufferBytes,
                       nulls == 1   ? " null input"
                       : nulls == 2 ? " null output"
                       : nulls == 3 ? " null inBuffer"
                       : nulls == 4 ? " null outBuffer"
                       : pick == 0  ? " null result"
                                    : "",
                       static_cast<unsigned>(code), output.producedBytes, level.power, speech.power, speech.speech);
    }

    void MixOpen(Fnv &h, std::string *what) {
        MixSlot &s = mix_[mixSlot_];
        int sentinel = 0, params = 0;
        AudMixInstance *const mark = reinterpret_cast<AudMixInstance *>(&sentinel);
        AudMixInstance *out = mark;
        const uint32_t nulls = rng_.Chance(1, 30) ? 1 + rng_.Below(2) : 0;
        const int32_t code = AudMixOpen(nulls == 1 ? nullptr : &out, nulls == 2 ? nullptr : &params);
        h.I32(code);
        h.U32(out != mark);
        s.handle = code == 0 && out != mark ? out : nullptr;
        *what = Format("AudMixOpen slot %d%s -> 0x%x", mixSlot_,
                       nulls == 1   ? " null out"
                       : nulls == 2 ? " null params"
                                    : "",
                       static_cast<unsigned>(code));
    }

    void MixClose(Fnv &h, std::string *what) {
        MixSlot &s = mix_[mixSlot_];
        const int32_t code = AudMixClose(s.handle);
        h.I32(code);
        *what = Format("AudMixClose slot %d%s -> 0x%x", mixSlot_, s.handle ? "" : " (null)",
                       static_cast<unsigned>(code));
        s.handle = nullptr;
    }

    void MixStatus(Fnv &h, std::string *what) {
        MixSlot &s = mix_[mixSlot_];
        uint8_t status[64];
        std::memset(status, kOutFill, sizeof status);
        const bool nullStatus = rng_.Chance(1, 10);
        const int32_t code = AudMixGetStatus(s.handle, nullStatus ? nullptr : status);
        h.I32(code);
        h.Bytes(status, sizeof status);
        *what = Format("AudMixGetStatus slot %d%s%s -> 0x%x", mixSlot_, s.handle ? "" : " (null)",
                       nullStatus ? " null status" : "", static_cast<unsigned>(code));
    }

    void MixProcess(Fnv &h, std::string *what) {
        MixSlot &s = mix_[mixSlot_];
        uint32_t mode = rng_.Chance(4, 5) ? 0u : 1u;
        if (rng_.Chance(1, 30)) mode = rng_.Pick({2u, 3u, 0x80000000u, 0xFFFFFFFFu});
        uint32_t mask = 0;
        switch (rng_.Below(6)) {
        case 0: mask = 0xFFFFFFFFu; break;
        case 1: mask = 1u << rng_.Below(32); break;
        case 2: mask = rng_.U32(); break;
        case 3: mask = rng_.U32() & rng_.U32() & rng_.U32(); break;
        case 4: mask = rng_.Chance(1, 2) ? 0u : 0x80000001u; break;
        default: mask = (1u << rng_.Below(32)) | (1u << rng_.Below(32)); break;
        }
        const uint32_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 80, 160, 240, 320, 480, 960};
        uint32_t count = rng_.Pick(counts);
        const uint32_t k = rng_.Below(20);
        if (k < 2)
            count = rng_.Below(2305);
        else if (k < 3)
            count = 2304;
        else if (k < 4)
            count = rng_.Pick({2305u, 3000u});
        const size_t w = mode == 1 ? 4 : 2;
        // One block: 32 inputs, 32 outputs, the total, each at its own
        // alignment (a multiple of the sample width) with a gap after it.
        const size_t slot = count * w + kGuard + 64;
        std::vector<uint32_t> storage((65 * slot + 64) / 4 + 1);
        uint8_t *block = reinterpret_cast<uint8_t *>(storage.data());
        const size_t blockBytes = storage.size() * 4;
        std::memset(block, kOutFill, blockBytes);
        auto place = [&](size_t index) { return block + index * slot + w * rng_.Below(static_cast<uint32_t>(64 / w)); };
        uint8_t *inBuf[32], *outBuf[32];
        for (int c = 0; c < 32; ++c)
            inBuf[c] = place(static_cast<size_t>(c));
        for (int c = 0; c < 32; ++c)
            outBuf[c] = place(32u + static_cast<size_t>(c));
        uint8_t *totalBuf = place(64);
        for (int c = 0; c < 32; ++c) {
            if (mode == 1) {
                const uint32_t kind = rng_.Below(4);
                for (uint32_t i = 0; i < count; ++i) {
                    int32_t v = kind == 0   ? rng_.I32()
                                : kind == 1 ? rng_.Range(-(1 << 20), 1 << 20)
                                : kind == 2 ? rng_.Pick({INT32_MAX, INT32_MIN, INT32_MAX - 1, -1, 1})
                                            : rng_.Range(INT32_MAX / 8, INT32_MAX / 2);
                    std::memcpy(inBuf[c] + 4 * i, &v, 4);
                }
            } else {
                FillBytes16(rng_, inBuf[c], count * 2);
            }
        }
        // Allowed sharing: an input read by several channels (then no channel
        // writes over it), and a channel whose output is its own input.
        int source[32];
        int readers[32] = {};
        for (int c = 0; c < 32; ++c) {
            source[c] = c > 0 && rng_.Chance(1, 8) ? static_cast<int>(rng_.Below(static_cast<uint32_t>(c))) : c;
            ++readers[source[c]];
        }
        AudMixInput inputs[32];
        AudMixOutput outputs[32];
        AudMixInput *inputPtrs[32];
        AudMixOutput *outputPtrs[32];
        int inPlace = 0;
        for (int c = 0; c < 32; ++c) {
            inputs[c].samples = inBuf[source[c]];
            const uint32_t wk = rng_.Below(8);
            const uint32_t low = wk < 3   ? 256u
                                 : wk < 4 ? rng_.Pick({0u, 0x8000u, 0x7FFFu, 0xFFFFu, 0x0100u, 0xFF00u})
                                          : rng_.Below(wk < 6 ? 1024u : 65536u);
            inputs[c].weight = low | (rng_.Chance(1, 3) ? rng_.U32() << 16 : 0u);
            const bool own = readers[c] == 1 && source[c] == c && rng_.Chance(1, 6);
            outputs[c].samples = own ? inBuf[c] : outBuf[c];
            inPlace += own && (mask >> c & 1u);
            const bool active = mask >> c & 1u;
            inputPtrs[c] = active || rng_.Chance(1, 2) ? &inputs[c] : nullptr;
            outputPtrs[c] = active || rng_.Chance(1, 2) ? &outputs[c] : nullptr;
        }
        AudMixOutput total{totalBuf};
        const AudMixFrame frame = {mode, inputPtrs, mask, outputPtrs, &total, count};
        const bool nullFrame = rng_.Chance(1, 50);
        const int32_t code = AudMixProcess(s.handle, nullFrame ? nullptr : &frame, nullptr);
        h.I32(code);
        h.Bytes(block, blockBytes);
        *what = Format("AudMixProcess slot %d%s mode 0x%x mask 0x%08x count %u in-place %d%s -> 0x%x", mixSlot_,
                       s.handle ? "" : " (null)", mode, mask, count, inPlace, nullFrame ? " null frame" : "",
                       static_cast<unsigned>(code));
    }

    Rng rng_;
    std::vector<uint32_t> in_, out_;
    ProcSlot proc_[kProcSlots];
    MixSlot mix_[kMixSlots];
    Op pendingOp_ = kProcProcess;
    int pending_ = 0;
    bool reopenAfterClose_ = false;
    int slot_ = 0, mixSlot_ = 0;
    int opened_ = 0;
    int swept_ = 0;
    bool sweeping_ = false;
    static constexpr int kCombinations = 8 * kRatePairCount; // layouts x rate pairs
    int deck_[kCombinations] = {};
    int deckLeft_ = 0;
};

// ---------------------------------------------------------------------------
// The expected file: comment lines, "total <hex>", then one hex digest per call.
// ---------------------------------------------------------------------------

bool ReadExpected(const char *path, std::vector<uint64_t> *calls, uint64_t *total) {
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) {
        std::fprintf(stderr, "api_digest: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    char line[128];
    bool haveTotal = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
        char *end = nullptr;
        if (std::strncmp(line, "total ", 6) == 0) {
            *total = std::strtoull(line + 6, &end, 16);
            haveTotal = true;
        } else {
            calls->push_back(std::strtoull(line, &end, 16));
        }
    }
    std::fclose(f);
    if (!haveTotal || calls->empty()) {
        std::fprintf(stderr, "api_digest: %s holds no digests\n", path);
        return false;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: api_digest [--log] [--calls N] [--write] EXPECTED\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    bool write = false, log = false;
    long limit = kCalls;
    if (const char *env = std::getenv("AUDPROC_DIGEST_CALLS")) limit = std::strtol(env, nullptr, 10);
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--write") == 0)
            write = true;
        else if (std::strcmp(argv[i], "--log") == 0)
            log = true;
        else if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc)
            limit = std::strtol(argv[++i], nullptr, 10);
        else if (path == nullptr && argv[i][0] != '-')
            path = argv[i];
        else
            return Usage();
    }
    if (path == nullptr) return Usage();
    if (limit <= 0 || limit > kCalls || write) limit = kCalls;

    std::vector<uint64_t> expected;
    uint64_t expectedTotal = 0;
    if (!write && !ReadExpected(path, &expected, &expectedTotal)) return 1;
    if (!write && expected.size() != static_cast<size_t>(kCalls)) {
        std::fprintf(stderr, "api_digest: %s holds %u calls, the sequence has %d: regenerate it\n", path,
                     static_cast<unsigned>(expected.size()), kCalls);
        return 1;
    }

    Sequence sequence(0x6175647072636F64ull);
    std::vector<uint64_t> got;
    got.reserve(kCalls);
    Fnv total;
    int differing = 0;
    long first = -1;
    std::string what;
    for (long i = 0; i < limit; ++i) {
        uint64_t d = 0;
        sequence.Next(&d, &what);
        got.push_back(d);
        total.U64(d);
        if (log) std::printf("%ld %016llx %s\n", i, static_cast<unsigned long long>(d), what.c_str());
        if (!write && d != expected[static_cast<size_t>(i)]) {
            if (first < 0) {
                first = i;
                std::printf("api_digest: first differing call #%ld: %s\n  digest %016llx, expected %016llx\n", i,
                            what.c_str(), static_cast<unsigned long long>(d),
                            static_cast<unsigned long long>(expected[static_cast<size_t>(i)]));
            }
            ++differing;
        }
    }
    sequence.CloseAll();

    if (write) {
        FILE *f = std::fopen(path, "w");
        if (f == nullptr) {
            std::fprintf(stderr, "api_digest: cannot write %s: %s\n", path, std::strerror(errno));
            return 1;
        }
        std::fprintf(f, "# Digest of each call of tests/digest/digest.cpp's sequence, then of all calls.\n");
        std::fprintf(f, "# Written by api_digest --write; every build must reproduce it.\n");
        std::fprintf(f, "total %016llx\n", static_cast<unsigned long long>(total.value()));
        for (uint64_t d : got)
            std::fprintf(f, "%016llx\n", static_cast<unsigned long long>(d));
        if (std::fclose(f) != 0) return 1;
        std::printf("api_digest: wrote %d calls to %s\n", kCalls, path);
        return 0;
    }
    if (differing > 0) {
        std::printf(
            "api_digest: %d of %ld calls differ, the first is #%ld (run with --log on both builds to compare)\n",
            differing, limit, first);
        return 1;
    }
    if (limit == kCalls && total.value() != expectedTotal) {
        std::printf("api_digest: the digest of all calls differs although every call matches: %016llx, expected "
                    "%016llx\n",
                    static_cast<unsigned long long>(total.value()), static_cast<unsigned long long>(expectedTotal));
        return 1;
    }
    std::printf("api_digest: %ld calls match%s, digest %016llx\n", limit, limit == kCalls ? "" : " (a prefix)",
                static_cast<unsigned long long>(total.value()));
    return 0;
}
