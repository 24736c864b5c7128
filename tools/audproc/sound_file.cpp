// Audio files through libsndfile, written under a temporary name.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Temporary names of the files being written, for the interrupt handler.
// Plain pointers in a fixed table: the handler may only read them.
constexpr int kMaxTemps = 64;
char *volatile gTemps[kMaxTemps];

int RegisterTemp(const std::string &path) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (!gTemps[i]) {
            gTemps[i] = strdup(path.c_str());
            return i;
        }
    return -1;
}

void UnregisterTemp(int slot) {
    if (slot < 0) return;
    char *p = gTemps[slot];
    gTemps[slot] = nullptr;
    std::free(p);
}

extern "C" void OnInterrupt(int sig) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (gTemps[i]) unlink(gTemps[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

} // namespace

void InstallInterruptCleanup() {
    // A signal ignored from the start (nohup's HUP, INT and QUIT of a
    // background job) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) signal(sig, OnInterrupt);
    }
}

// Standard input that cannot seek (a pipe), for libsndfile's virtual I/O:
// the FLAC decoder reads the start of the stream twice, so the first bytes
// stay at hand; past them only what has not been taken yet is kept.
struct PipeInput {
    static constexpr size_t kHead = 1 << 20;
    std::vector<char> bytes; // the stream from offset base on
    sf_count_t base = 0, position = 0;
    bool eof = false;

    void fill(sf_count_t upto) {
        char chunk[65536];
        while (!eof && base + static_cast<sf_count_t>(bytes.size()) < upto) {
            ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof = true;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    static sf_count_t Length(void *) { return SF_COUNT_MAX; } // open: a stream says how long it is, or not
    static sf_count_t Seek(sf_count_t offset, int whence, void *user) {
        PipeInput *p = static_cast<PipeInput *>(user);
        const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? p->position + offset : -1;
        if (to < p->base) return -1; // gone, or from the end, which a stream does not know
        // Far ahead (a look for chunks after a long data chunk) would mean
        // holding all of the stream in between: refused, as a pipe would.
        if (to > p->base + static_cast<sf_count_t>(p->bytes.size() + kHead)) return -1;
        p->position = to;
        return to;
    }
    static sf_count_t Read(void *dst, sf_count_t count, void *user) {
        PipeInput *p = static_cast<PipeInput *>(user);
        p->fill(p->position + count);
        const sf_count_t end = p->base + static_cast<sf_count_t>(p->bytes.size());
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, end - p->position));
        if (n > 0) std::memcpy(dst, p->bytes.data() + (p->position - p->base), static_cast<size_t>(n));
        p->position += n;
        // Drop what has been read, once past the head; a look past the end
        // (for chunks after the data) reads nothing and drops nothing.
        if (n > 0 && p->position > static_cast<sf_count_t>(kHead)) {
            p->bytes.erase(p->bytes.begin(), p->bytes.begin() + (p->position - p->base));
            p->base = p->position;
        }
        return n;
    }
    static sf_count_t Write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t Tell(void *user) { return static_cast<PipeInput *>(user)->position; }
};

namespace {

uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Be32(const unsigned char *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The number of frames a WAV or AIFF header gives, or -1 when it gives none
// (another kind of file, or a length left open as a stream's writer leaves it).
int64_t DeclaredFrames(int fd) {
    unsigned char h[1 << 16];
    const ssize_t n = pread(fd, h, sizeof h, 0);
    if (n < 12) return -1;
    const bool riff = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(h, "FORM", 4) == 0 &&
                      (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
    if (!riff && !aiff) return -1;
    uint32_t blockAlign = 0;
    for (ssize_t at = 12; at + 8 <= n;) {
        const unsigned char *chunk = h + at;
        const uint32_t size = riff ? Le32(chunk + 4) : Be32(chunk + 4);
        if (riff && std::memcmp(chunk, "fmt ", 4) == 0 && at + 22 <= n) blockAlign = chunk[20] | chunk[21] << 8;
        if (riff && std::memcmp(chunk, "data", 4) == 0) {
            if (size == 0xFFFFFFFFu || size == 0 || blockAlign == 0) return -1;
            return size / blockAlign;
        }
        if (aiff && std::memcmp(chunk, "COMM", 4) == 0 && at + 14 <= n) return Be32(chunk + 10);
        at += 8 + static_cast<ssize_t>(size) + (size & 1);
    }
    return -1;
}

std::string FormatText(int sub, int *bits, bool *isFloat) {
    *isFloat = false;
    switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: *bits = 8; return "8-bit";
    case SF_FORMAT_PCM_16: *bits = 16; return "16-bit";
    case SF_FORMAT_PCM_24: *bits = 24; return "24-bit";
    case SF_FORMAT_PCM_32: *bits = 32; return "32-bit";
    case SF_FORMAT_FLOAT:
        *bits = 32;
        *isFloat = true;
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        *bits = 64;
        *isFloat = true;
        return "64-bit float";
    case SF_FORMAT_ULAW: *bits = 8; return "u-law";
    case SF_FORMAT_ALAW: *bits = 8; return "A-law";
    case SF_FORMAT_VORBIS: *bits = 16; return "Vorbis";
    case SF_FORMAT_OPUS: *bits = 16; return "Opus";
    default: *bits = 16; return "compressed";
    }
}

} // namespace

InputFile::InputFile(const std::string &path) : path_(path) {
    SF_INFO sf;
    std::memset(&sf, 0, sizeof sf);
    struct stat st;
    int fd = -1;
    if (path == "-") {
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
            fd = 0;
            file_ = sf_open_fd(0, SFM_READ, &sf, SF_FALSE);
        } else {
            pipe_ = std::make_unique<PipeInput>();
            static SF_VIRTUAL_IO io = {PipeInput::Length, PipeInput::Seek, PipeInput::Read, PipeInput::Write,
                                       PipeInput::Tell};
            file_ = sf_open_virtual(&io, SFM_READ, &sf, pipe_.get());
        }
    } else {
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw CliError(path + ": cannot read: is a directory");
        fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) file_ = sf_open_fd(fd, SFM_READ, &sf, SF_TRUE);
        if (!file_ && fd >= 0) close(fd);
    }
    if (!file_) {
        const std::string why = fd < 0 && !pipe_ && path != "-" ? std::strerror(errno) : sf_strerror(nullptr);
        throw CliError(path + ": cannot read: " + why);
    }
    info_.frames = sf.frames;
    info_.rate = sf.samplerate;
    info_.channels = sf.channels;
    info_.format = FormatText(sf.format & SF_FORMAT_SUBMASK, &info_.bits, &info_.isFloat);
    seekable_ = sf.seekable != 0 && !pipe_;
    // libsndfile takes a WAV or AIFF file that ends early for as long as what
    // it holds; the header says how long it should be.
    if (seekable_ && fd >= 0) {
        const int64_t declared = DeclaredFrames(fd);
        if (declared > info_.frames) {
            sf_close(file_); // no destructor runs for a constructor that throws
            file_ = nullptr;
            throw CliError(path + ": cannot read: the file ends after " + std::to_string(info_.frames) + " of the " +
                           std::to_string(declared) + " frames its header gives (truncated?)");
        }
    }
}

InputFile::~InputFile() {
    if (file_) sf_close(file_);
}

namespace {

// Floating-point samples (-1 to 1) in integer full scale, rounded and saturated;
// a NaN, which has no integer value, is taken as silence.
template <typename T> void FromFloat(const std::vector<float> &in, T *out, size_t count, double scale) {
    const double lo = -scale, hi = scale - 1;
    for (size_t k = 0; k < count; ++k) {
        double v = std::isnan(in[k]) ? 0.0 : std::nearbyint(in[k] * scale);
        out[k] = static_cast<T>(v < lo ? lo : v > hi ? hi : v);
    }
}

} // namespace

// Floating-point files are read as floats and converted here: libsndfile's
// own conversion to integers either truncates them or scales to the peak.
template <typename T> int64_t InputFile::readAny(T *samples, int64_t frames, double scale) {
    sf_count_t got;
    if (info_.isFloat) {
        floats_.resize(static_cast<size_t>(frames) * info_.channels);
        got = sf_readf_float(file_, floats_.data(), frames);
        if (got > 0) FromFloat(floats_, samples, static_cast<size_t>(got) * info_.channels, scale);
    } else if (sizeof(T) == 2) {
        got = sf_readf_short(file_, reinterpret_cast<int16_t *>(samples), frames);
    } else {
        got = sf_readf_int(file_, reinterpret_cast<int *>(samples), frames);
    }
    if (got < 0) got = 0;
    const int64_t left = info_.frames - position_;
    if (seekable_ && got < std::min<int64_t>(frames, left)) {
        const int err = sf_error(file_);
        throw CliError(path_ + ": cannot read: the file ends after " + std::to_string(position_ + got) + " of the " +
                       std::to_string(info_.frames) + " frames its header gives (truncated?)" +
                       (err ? std::string("; ") + sf_strerror(file_) : std::string()));
    }
    position_ += got;
    std::memset(samples + got * info_.channels, 0, (frames - got) * info_.channels * sizeof *samples);
    return got;
}

int64_t InputFile::read(int16_t *samples, int64_t frames) { return readAny(samples, frames, 32768.0); }
int64_t InputFile::read(int32_t *samples, int64_t frames) { return readAny(samples, frames, 2147483648.0); }

OutputFile::OutputFile(const std::string &path, int rate, int channels, int bits, int64_t frames)
    : path_(path), channels_(channels), bits_(bits) {
    if (path == "-") {
        // A plain PCM WAV header; the sizes are the largest a RIFF file holds
        // when the length is not known (as programs writing a pipe leave them).
        stdout_ = true;
        const uint32_t blockAlign = static_cast<uint32_t>(channels * bits / 8);
        const uint64_t data = frames >= 0 ? static_cast<uint64_t>(frames) * blockAlign : 0xFFFFFFFFu;
        const uint32_t dataSize = data > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : static_cast<uint32_t>(data);
        const uint32_t riffSize = dataSize == 0xFFFFFFFFu ? 0xFFFFFFFFu : dataSize + 36;
        unsigned char h[44];
        auto le = [&h](int at, uint32_t v, int n) {
            for (int k = 0; k < n; ++k)
                h[at + k] = static_cast<unsigned char>(v >> (8 * k));
        };
        std::memcpy(h, "RIFF", 4);
        le(4, riffSize, 4);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        le(16, 16, 4);
        le(20, 1, 2); // PCM
        le(22, static_cast<uint32_t>(channels), 2);
        le(24, static_cast<uint32_t>(rate), 4);
        le(28, static_cast<uint32_t>(rate) * blockAlign, 4);
        le(32, blockAlign, 2);
        le(34, static_cast<uint32_t>(bits), 2);
        std::memcpy(h + 36, "data", 4);
        le(40, dataSize, 4);
        writeStdout(h, sizeof h);
        return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw CliError(path + ": is a directory; name the file to write", true);
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? ""
                                                                                           : Lower(path.substr(dot));
    SF_INFO sf;
    std::memset(&sf, 0, sizeof sf);
    sf.samplerate = rate;
    sf.channels = channels;
    if (ext == ".wav") {
        sf.format = SF_FORMAT_WAV | (bits == 32 ? SF_FORMAT_PCM_32 : SF_FORMAT_PCM_16);
    } else if (ext == ".flac") {
        if (bits == 32) throw CliError(path + ": FLAC holds no 32-bit samples; write a .wav file", true);
        sf.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    } else {
        throw CliError(path + ": unknown file type '" + ext +
                           "' (write .wav, .flac, or - for a WAV stream on standard output)",
                       true);
    }
    temp_ = path + "." + std::to_string(getpid()) + ".part";
    slot_ = RegisterTemp(temp_);
    file_ = sf_open(temp_.c_str(), SFM_WRITE, &sf);
    if (!file_) {
        std::string why = sf_strerror(nullptr);
        UnregisterTemp(slot_);
        throw CliError(path + ": cannot write: " + why);
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
        unlink(temp_.c_str());
    }
    UnregisterTemp(slot_);
    slot_ = -1;
}

void OutputFile::writeStdout(const void *samples, size_t bytes) {
    const char *p = static_cast<const char *>(samples);
    while (bytes > 0) {
        ssize_t n = ::write(1, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw CliError("standard output: cannot write: " + std::string(std::strerror(errno)));
        p += n;
        bytes -= static_cast<size_t>(n);
        stdoutBytes_ += n;
    }
}

void OutputFile::write(const int16_t *samples, int64_t frames) {
    if (stdout_) return writeStdout(samples, static_cast<size_t>(frames) * channels_ * 2); // x86: little-endian
    if (sf_writef_short(file_, samples, frames) != frames)
        throw CliError(path_ + ": cannot write: " + sf_strerror(file_));
}

void OutputFile::write(const int32_t *samples, int64_t frames) {
    if (stdout_) return writeStdout(samples, static_cast<size_t>(frames) * channels_ * 4);
    if (sf_writef_int(file_, samples, frames) != frames)
        throw CliError(path_ + ": cannot write: " + sf_strerror(file_));
}

void OutputFile::commit() {
    if (stdout_) {
        // Standard output redirected to a file: the header gets the real sizes.
        struct stat st;
        const int64_t data = stdoutBytes_ - 44;
        if (fstat(1, &st) == 0 && S_ISREG(st.st_mode) && data >= 0 && data <= 0xFFFFFFFFll - 36) {
            const off_t start = lseek(1, 0, SEEK_CUR) - static_cast<off_t>(stdoutBytes_);
            unsigned char size[4];
            for (uint32_t v : {static_cast<uint32_t>(data + 36), static_cast<uint32_t>(data)}) {
                for (int k = 0; k < 4; ++k)
                    size[k] = static_cast<unsigned char>(v >> (8 * k));
                const off_t at = start + (v == static_cast<uint32_t>(data) ? 40 : 4);
                if (pwrite(1, size, 4, at) != 4) break;
            }
        }
        return;
    }
    int rc = sf_close(file_);
    file_ = nullptr;
    if (rc != 0 || std::rename(temp_.c_str(), path_.c_str()) != 0) {
        unlink(temp_.c_str());
        UnregisterTemp(slot_);
        slot_ = -1;
        throw CliError(path_ + ": cannot finish writing: " + std::strerror(errno));
    }
    UnregisterTemp(slot_);
    slot_ = -1;
}

} // namespace cli
