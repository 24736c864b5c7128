// Audio files through libsndfile, written under a temporary name.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sndfile.h>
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
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

}  // namespace

void InstallInterruptCleanup() {
    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
    signal(SIGHUP, OnInterrupt);
}

InputFile::InputFile(const std::string &path) : path_(path) {
    SF_INFO sf;
    std::memset(&sf, 0, sizeof sf);
    file_ = sf_open(path.c_str(), SFM_READ, &sf);
    if (!file_) throw CliError(path + ": cannot read: " + sf_strerror(nullptr));
    info_.frames = sf.frames;
    info_.rate = sf.samplerate;
    info_.channels = sf.channels;
    info_.pcm32 = (sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_32;
    const int sub = sf.format & SF_FORMAT_SUBMASK;
    float_ = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    seekable_ = sf.seekable != 0;
}

InputFile::~InputFile() {
    if (file_) sf_close(file_);
}

namespace {

// Floating-point samples (-1 to 1) in integer full scale, rounded and saturated;
// a NaN, which has no integer value, is taken as silence.
template <typename T>
void FromFloat(const std::vector<float> &in, T *out, size_t count, double scale) {
    const double lo = -scale, hi = scale - 1;
    for (size_t k = 0; k < count; ++k) {
        double v = std::isnan(in[k]) ? 0.0 : std::nearbyint(in[k] * scale);
        out[k] = static_cast<T>(v < lo ? lo : v > hi ? hi : v);
    }
}

}  // namespace

// Floating-point files are read as floats and converted here: libsndfile's
// own conversion to integers either truncates them or scales to the peak.
template <typename T>
int64_t InputFile::readAny(T *samples, int64_t frames, double scale) {
    sf_count_t got;
    if (float_) {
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

OutputFile::OutputFile(const std::string &path, int rate, int channels, int bits)
    : path_(path), channels_(channels) {
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : Lower(path.substr(dot));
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
        throw CliError(path + ": unknown file type '" + ext + "' (write .wav or .flac)", true);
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

void OutputFile::write(const int16_t *samples, int64_t frames) {
    if (sf_writef_short(file_, samples, frames) != frames)
        throw CliError(path_ + ": cannot write: " + sf_strerror(file_));
}

void OutputFile::write(const int32_t *samples, int64_t frames) {
    if (sf_writef_int(file_, samples, frames) != frames)
        throw CliError(path_ + ": cannot write: " + sf_strerror(file_));
}

void OutputFile::commit() {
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

}  // namespace cli
