// Test helper of the command-line tests: makes audio files and checks what the
// audproc command line wrote, independently of the library.
//
//   wavtool gen OUT RATE CHANNELS FRAMES SEED [AMPLITUDE [FORMAT]]
//                                                           tones plus noise, deterministic; 16-bit
//                                                           PCM, or the same values as FORMAT float,
//                                                           pcm24 or pcm8 (the top 8 bits); WAV, or
//                                                           AIFF or FLAC by OUT's extension
//   wavtool tone OUT RATE CHANNELS FRAMES HZ AMPLITUDE [FROM_S]
//                                                           a sine (silence before FROM_S), 16-bit
//   wavtool bursts OUT RATE MS...                           mono: bursts of tones and noise, MS
//                                                           long, after gaps of silence MS long
//                                                           (the list goes gap, burst, gap, ...)
//   wavtool lag A B HZ                                      how many of B's samples the tone at HZ
//                                                           in B lags behind the one in A
//   wavtool level FILE FROM_S TO_S                          RMS level in dB (full scale 0) of a stretch
//   wavtool fullscale FILE                                  "N FIRST_S LAST_S": samples at full scale
//   wavtool info FILE                                       prints "FRAMES RATE CHANNELS"
//   wavtool same A B TOLERANCE                              same shape, samples within TOLERANCE
//   wavtool rms A B DB MAXDB                                RMS of B is DB against A's, within MAXDB
//   wavtool power FILE N                                    mean power of the first N values
//   wavtool mix16 OUTDIR W1 IN1 [W2 IN2 ...]                total and mix-minus of a 16-bit mix
//   wavtool mix32 OUTDIR IN1 [IN2 ...]                      the same for the 32-bit mix
//   wavtool splitcheck IN PREFIX                            PREFIX-k.wav is channel k of IN
//   wavtool nudge IN OUT FORMAT OFFSET                      IN's 16-bit samples plus OFFSET (in 16-bit
//                                                           steps, a fraction of one too) as FORMAT:
//                                                           pcm16, pcm32, float or double
//   wavtool peek FILE INDEX                                 the 16-bit value of interleaved sample INDEX
//   wavtool gainclip FILE FACTOR                            "N FIRST_S LAST_S": samples x with
//                                                           floor(x FACTOR / 64) beyond 16 bits
//   wavtool oddchunk IN OUT                                 IN (a 44-byte PCM WAV) with a chunk of odd
//                                                           size, padded, before its data
//   wavtool resize IN OUT FRAMES [START]                    FRAMES instants: START of silence (0 unless
//                                                           given; below 0, that many of IN's first
//                                                           instants left out), then IN, then silence
//   wavtool flacframes IN OUT DELTA                         a FLAC file whose header gives DELTA more
//                                                           frames than IN's
// Exit status 0 when the check holds; otherwise a line on stderr and 1.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Audio {
    int rate = 0, channels = 0;
    std::vector<int32_t> samples; // interleaved, 32-bit full scale (16-bit values << 16)
    int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

[[noreturn]] void Fail(const std::string &message) {
    std::fprintf(stderr, "wavtool: %s\n", message.c_str());
    std::exit(1);
}

Audio Read(const std::string &path) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) Fail(path + ": " + sf_strerror(nullptr));
    Audio a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    if (sf_readf_int(f, a.samples.data(), info.frames) != info.frames) Fail(path + ": short read");
    sf_close(f);
    return a;
}

// 16-bit PCM, or 32-bit float holding exactly the same values (sample / 32768),
// or 24-bit PCM holding them exactly, or 8-bit PCM holding their top 8 bits.
void Write16(const std::string &path, int rate, int channels, const std::vector<int16_t> &samples,
             const std::string &format = "") {
    const bool asFloat = format == "float";
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = channels;
    const std::string ext = path.substr(path.rfind('.') + 1);
    const int container = ext == "aiff" ? SF_FORMAT_AIFF : ext == "flac" ? SF_FORMAT_FLAC : SF_FORMAT_WAV;
    info.format = container | (asFloat             ? SF_FORMAT_FLOAT
                               : format == "pcm24" ? SF_FORMAT_PCM_24
                               : format == "pcm8"  ? (container == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8)
                                                   : SF_FORMAT_PCM_16);
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) Fail(path + ": " + sf_strerror(nullptr));
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    if (asFloat) {
        std::vector<float> v(samples.begin(), samples.end());
        for (float &x : v)
            x /= 32768.0f;
        sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_writef_float(f, v.data(), frames);
    } else {
        sf_writef_short(f, samples.data(), frames);
    }
    sf_close(f);
}

int16_t Sample16(int32_t v) { return static_cast<int16_t>(v / 65536); }

int32_t Sat(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v); }

// Floor division by 256 of a value held in 32 bits (wrapping), as the 16-bit mix does.
int32_t Shift8(uint32_t wrapped) {
    int64_t v = static_cast<int32_t>(wrapped); // two's complement, as the mixer's accumulator
    return static_cast<int32_t>((v - ((v % 256 + 256) % 256)) / 256);
}

// w x as the 16-bit mix's accumulator holds it: modulo 2^32 (exact for 16-bit values).
uint32_t Term(int w, int32_t x) { return static_cast<uint32_t>(w) * static_cast<uint32_t>(x); }

void Expect(const std::string &path, const std::vector<int32_t> &want, bool wide) {
    Audio got = Read(path);
    if (got.channels != 1 || got.frames() != static_cast<int64_t>(want.size()))
        Fail(path + ": " + std::to_string(got.frames()) + " frames of " + std::to_string(got.channels) +
             " channels, expected " + std::to_string(want.size()) + " mono");
    for (size_t k = 0; k < want.size(); ++k) {
        int32_t v = wide ? got.samples[k] : Sample16(got.samples[k]);
        if (v != want[k])
            Fail(path + ": sample " + std::to_string(k) + " is " + std::to_string(v) + ", expected " +
                 std::to_string(want[k]));
    }
}

int Gen(char **argv) {
    const int rate = std::atoi(argv[1]), channels = std::atoi(argv[2]);
    const long frames = std::atol(argv[3]);
    const uint32_t base = static_cast<uint32_t>(std::atol(argv[4]));
    uint32_t seed = base;
    const double amplitude = argv[5] ? std::atof(argv[5]) : 8000.0;
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.1;
            const double f = 300.0 + 170.0 * c + 37.0 * (base % 5);
            const double v = amplitude * (0.7 * std::sin(2 * kPi * f * i / rate) + noise);
            s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lrint(v));
        }
    Write16(argv[0], rate, channels, s, argv[5] && argv[6] ? argv[6] : "");
    return 0;
}

int Tone(char **argv) {
    const int rate = std::atoi(argv[1]), channels = std::atoi(argv[2]);
    const long frames = std::atol(argv[3]);
    const double hz = std::atof(argv[4]), amplitude = std::atof(argv[5]);
    const long from = argv[6] ? std::lround(std::atof(argv[6]) * rate) : 0;
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    for (long i = from; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(
                std::lrint(amplitude * std::sin(2 * kPi * hz * i / rate)));
    Write16(argv[0], rate, channels, s);
    return 0;
}

int Bursts(int argc, char **argv) {
    const int rate = std::atoi(argv[1]);
    std::vector<int16_t> s;
    uint32_t seed = 1;
    for (int k = 2; k < argc; ++k) {
        const long n = std::atol(argv[k]) * rate / 1000;
        for (long i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.3;
            const double v = k % 2 ? 6000.0 * (0.7 * std::sin(2 * kPi * 440.0 * i / rate) + noise) : 0.0;
            s.push_back(static_cast<int16_t>(std::lrint(v)));
        }
    }
    Write16(argv[0], rate, 1, s);
    return 0;
}

// Phase in radians of the tone at hz in the first channel of a, from a
// least-squares fit over its middle half (time 0 at the first sample).
double Phase(const Audio &a, double hz) {
    const int64_t n = a.frames();
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int64_t i = n / 4; i < n * 3 / 4; ++i) {
        const double w = 2 * kPi * hz * i / a.rate, s = std::sin(w), c = std::cos(w);
        const double v = Sample16(a.samples[static_cast<size_t>(i * a.channels)]);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += v * s;
        yc += v * c;
    }
    const double det = ss * cc - sc * sc;
    return std::atan2((yc * ss - ys * sc) / det, (ys * cc - yc * sc) / det);
}

int Lag(char **argv) {
    Audio a = Read(argv[0]), b = Read(argv[1]);
    const double hz = std::atof(argv[2]);
    double lag = (Phase(a, hz) - Phase(b, hz)) / (2 * kPi * hz); // seconds
    const double period = 1 / hz;
    while (lag > period / 2)
        lag -= period;
    while (lag <= -period / 2)
        lag += period;
    std::printf("%.3f\n", lag * b.rate);
    return 0;
}

int Level(char **argv) {
    Audio a = Read(argv[0]);
    const int64_t from = std::llround(std::atof(argv[1]) * a.rate) * a.channels;
    const int64_t to = std::min<int64_t>(std::llround(std::atof(argv[2]) * a.rate) * a.channels,
                                         static_cast<int64_t>(a.samples.size()));
    double sum = 0;
    for (int64_t k = from; k < to; ++k)
        sum += static_cast<double>(Sample16(a.samples[k])) * Sample16(a.samples[k]);
    std::printf("%.2f\n", to > from && sum > 0
                              ? 10 * std::log10(sum / static_cast<double>(to - from) / (32768.0 * 32768.0))
                              : -999.0);
    return 0;
}

// The upper 16 bits of a sample (a 32-bit one rounded down, as its slot's upper half).
int32_t Upper16(int32_t v) { return static_cast<int32_t>(std::floor(v / 65536.0)); }

int FullScale(char **argv) {
    Audio a = Read(argv[0]);
    long long count = 0;
    double first = 0, last = 0;
    for (size_t k = 0; k < a.samples.size(); ++k) {
        const int32_t v = Upper16(a.samples[k]);
        if (v != 32767 && v != -32768) continue;
        const double at = static_cast<double>(k / a.channels) / a.rate;
        if (count++ == 0) first = at;
        last = at;
    }
    std::printf("%lld %.3f %.3f\n", count, first, last);
    return 0;
}

int Same(char **argv) {
    Audio a = Read(argv[0]), b = Read(argv[1]);
    const long tolerance = std::atol(argv[2]);
    if (a.rate != b.rate || a.channels != b.channels || a.frames() != b.frames())
        Fail(std::string(argv[1]) + ": differs in shape from " + argv[0]);
    for (size_t k = 0; k < a.samples.size(); ++k)
        if (std::labs(static_cast<long>(Sample16(a.samples[k])) - Sample16(b.samples[k])) > tolerance)
            Fail(std::string(argv[1]) + ": sample " + std::to_string(k) + " differs by more than " + argv[2]);
    return 0;
}

double Rms(const Audio &a) {
    double sum = 0;
    for (int32_t v : a.samples)
        sum += static_cast<double>(Sample16(v)) * Sample16(v);
    return std::sqrt(sum / (a.samples.empty() ? 1 : a.samples.size()));
}

int RmsCheck(char **argv) {
    const double db = 20 * std::log10(Rms(Read(argv[1])) / Rms(Read(argv[0])));
    std::printf("RMS of %s is %+.2f dB against %s\n", argv[1], db, argv[0]);
    if (std::fabs(db - std::atof(argv[2])) > std::atof(argv[3]))
        Fail("RMS is not within " + std::string(argv[3]) + " dB of " + argv[2] + " dB");
    return 0;
}

// Mean power of the first n 16-bit values (all channels), rounded down.
int Power(char **argv) {
    Audio a = Read(argv[0]);
    const size_t n = std::min(a.samples.size(), static_cast<size_t>(std::atol(argv[1])));
    uint64_t sum = 0;
    for (size_t k = 0; k < n; ++k)
        sum += static_cast<uint64_t>(int64_t{Sample16(a.samples[k])} * Sample16(a.samples[k]));
    std::printf("%llu\n", static_cast<unsigned long long>(n ? sum / n : 0));
    return 0;
}

std::string Stem(const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.rfind('.'));
}

// Mode 0: acc = sum of w_i x_i in 32 bits, total = sat16(acc >> 8),
// minus_i = sat16((acc - w_i x_i) >> 8).  Mode 1: x_i raised by 16 bits less
// the headroom for n inputs, sums exact, saturated to 32 bits.
int MixCheck(const std::string &dir, const std::vector<std::string> &paths, const std::vector<int> &weights,
             bool wide) {
    std::vector<int> w = weights;
    w.resize(paths.size(), 256);
    std::vector<std::vector<int32_t>> x;
    size_t length = 0;
    int headroom = 0;
    while ((size_t{1} << headroom) < paths.size())
        ++headroom;
    for (const std::string &p : paths) {
        Audio a = Read(p);
        if (a.channels != 1) Fail(p + ": mono inputs only");
        x.emplace_back();
        for (int32_t v : a.samples)
            x.back().push_back(wide ? Sample16(v) * (1 << (16 - headroom)) : Sample16(v));
        length = std::max(length, x.back().size());
    }
    for (auto &v : x)
        v.resize(length, 0);
    std::vector<int32_t> total(length);
    std::vector<std::vector<int32_t>> minus(x.size(), std::vector<int32_t>(length));
    for (size_t k = 0; k < length; ++k) {
        uint32_t acc = 0;
        int64_t wideAcc = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            acc += Term(w[i], x[i][k]);
            wideAcc += x[i][k];
        }
        total[k] = wide ? Sat(wideAcc, INT32_MIN, INT32_MAX) : Sat(Shift8(acc), -32768, 32767);
        for (size_t i = 0; i < x.size(); ++i)
            minus[i][k] = wide ? Sat(wideAcc - x[i][k], INT32_MIN, INT32_MAX)
                               : Sat(Shift8(acc - Term(w[i], x[i][k])), -32768, 32767);
    }
    Expect(dir + "/total.wav", total, wide);
    for (size_t i = 0; i < x.size(); ++i)
        Expect(dir + "/minus-" + Stem(paths[i]) + ".wav", minus[i], wide);
    return 0;
}

int SplitCheck(char **argv) {
    Audio in = Read(argv[0]);
    if (in.channels != 4) Fail(std::string(argv[0]) + ": not four channels");
    for (int c = 0; c < 4; ++c) {
        std::vector<int32_t> want;
        for (int64_t i = 0; i < in.frames(); ++i)
            want.push_back(Sample16(in.samples[i * 4 + c]));
        Expect(std::string(argv[1]) + "-" + std::to_string(c + 1) + ".wav", want, false);
    }
    return 0;
}

int Nudge(char **argv) {
    Audio a = Read(argv[0]);
    const std::string format = argv[2];
    const double offset = std::atof(argv[3]);
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = SF_FORMAT_WAV | (format == "pcm32"    ? SF_FORMAT_PCM_32
                                   : format == "float"  ? SF_FORMAT_FLOAT
                                   : format == "double" ? SF_FORMAT_DOUBLE
                                                        : SF_FORMAT_PCM_16);
    SNDFILE *f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) Fail(std::string(argv[1]) + ": " + sf_strerror(nullptr));
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<int> ints;
    std::vector<short> shorts;
    for (int32_t v : a.samples) {
        const double x = Sample16(v) + offset;
        floats.push_back(static_cast<float>(x / 32768.0));
        doubles.push_back(x / 32768.0);
        ints.push_back(static_cast<int>(std::llround(x * 65536.0)));
        shorts.push_back(static_cast<short>(std::lround(x)));
    }
    const sf_count_t frames = a.frames();
    if (format == "float") {
        sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_writef_float(f, floats.data(), frames);
    } else if (format == "double") {
        sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
        sf_writef_double(f, doubles.data(), frames);
    } else if (format == "pcm32") {
        sf_writef_int(f, ints.data(), frames);
    } else {
        sf_writef_short(f, shorts.data(), frames);
    }
    sf_close(f);
    return 0;
}

int GainClip(char **argv) {
    Audio a = Read(argv[0]);
    const long factor = std::atol(argv[1]);
    long long count = 0;
    double first = 0, last = 0;
    for (size_t k = 0; k < a.samples.size(); ++k) {
        const double v = std::floor(Sample16(a.samples[k]) * factor / 64.0);
        if (v <= 32767 && v >= -32768) continue;
        const double at = static_cast<double>(k / a.channels) / a.rate;
        if (count++ == 0) first = at;
        last = at;
    }
    std::printf("%lld %.3f %.3f\n", count, first, last);
    return 0;
}

std::vector<unsigned char> Bytes(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) Fail(path + ": cannot open");
    std::vector<unsigned char> b;
    for (int c; (c = std::fgetc(f)) != EOF;)
        b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return b;
}

void Save(const std::string &path, const std::vector<unsigned char> &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) Fail(path + ": cannot write");
}

int OddChunk(char **argv) {
    std::vector<unsigned char> b = Bytes(argv[0]);
    if (b.size() < 44 || std::memcmp(b.data() + 36, "data", 4) != 0) Fail(std::string(argv[0]) + ": not a plain WAV");
    const unsigned char chunk[] = {'n', 'o', 't', 'e', 3, 0, 0, 0, 'a', 'b', 'c', 0}; // 3 bytes and the pad
    b.insert(b.begin() + 36, chunk, chunk + sizeof chunk);
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int k = 0; k < 4; ++k)
        b[4 + k] = static_cast<unsigned char>(riff >> (8 * k));
    Save(argv[1], b);
    return 0;
}

int Resize(char **argv) {
    Audio a = Read(argv[0]);
    const long start = argv[3] ? std::atol(argv[3]) * a.channels : 0;
    if (start >= 0)
        a.samples.insert(a.samples.begin(), static_cast<size_t>(start), 0);
    else
        a.samples.erase(a.samples.begin(),
                        a.samples.begin() + std::min<long>(-start, static_cast<long>(a.samples.size())));
    a.samples.resize(static_cast<size_t>(std::atol(argv[2])) * a.channels, 0);
    std::vector<int16_t> s;
    for (int32_t v : a.samples)
        s.push_back(Sample16(v));
    Write16(argv[1], a.rate, a.channels, s);
    return 0;
}

int FlacFrames(char **argv) {
    std::vector<unsigned char> b = Bytes(argv[0]);
    if (b.size() < 26 || std::memcmp(b.data(), "fLaC", 4) != 0) Fail(std::string(argv[0]) + ": not FLAC");
    uint64_t total = static_cast<uint64_t>(b[21] & 0x0F) << 32 | static_cast<uint64_t>(b[22]) << 24 |
                     static_cast<uint64_t>(b[23]) << 16 | static_cast<uint64_t>(b[24]) << 8 | b[25];
    total += static_cast<uint64_t>(std::atoll(argv[2]));
    b[21] = static_cast<unsigned char>((b[21] & 0xF0) | ((total >> 32) & 0x0F));
    for (int k = 0; k < 4; ++k)
        b[22 + k] = static_cast<unsigned char>(total >> (8 * (3 - k)));
    Save(argv[1], b);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "gen" && argc >= 7) return Gen(argv + 2);
    if (cmd == "info" && argc == 3) {
        Audio a = Read(argv[2]);
        std::printf("%lld %d %d\n", static_cast<long long>(a.frames()), a.rate, a.channels);
        return 0;
    }
    if (cmd == "same" && argc == 5) return Same(argv + 2);
    if (cmd == "tone" && argc >= 8) return Tone(argv + 2);
    if (cmd == "lag" && argc == 5) return Lag(argv + 2);
    if (cmd == "bursts" && argc >= 5) return Bursts(argc - 2, argv + 2);
    if (cmd == "level" && argc == 5) return Level(argv + 2);
    if (cmd == "fullscale" && argc == 3) return FullScale(argv + 2);
    if (cmd == "rms" && argc == 6) return RmsCheck(argv + 2);
    if (cmd == "power" && argc == 4) return Power(argv + 2);
    if (cmd == "splitcheck" && argc == 4) return SplitCheck(argv + 2);
    if (cmd == "nudge" && argc == 6) return Nudge(argv + 2);
    if (cmd == "gainclip" && argc == 4) return GainClip(argv + 2);
    if (cmd == "oddchunk" && argc == 4) return OddChunk(argv + 2);
    if (cmd == "flacframes" && argc == 5) return FlacFrames(argv + 2);
    if (cmd == "resize" && (argc == 5 || argc == 6)) return Resize(argv + 2);
    if (cmd == "peek" && argc == 4) {
        Audio a = Read(argv[2]);
        const size_t k = static_cast<size_t>(std::atol(argv[3]));
        if (k >= a.samples.size()) Fail("no such sample");
        std::printf("%d\n", Upper16(a.samples[k]));
        return 0;
    }
    if (cmd == "mix16" && argc >= 5 && argc % 2 == 1) {
        std::vector<std::string> paths;
        std::vector<int> weights;
        for (int i = 3; i + 1 < argc; i += 2) {
            weights.push_back(std::atoi(argv[i]));
            paths.push_back(argv[i + 1]);
        }
        return MixCheck(argv[2], paths, weights, false);
    }
    if (cmd == "mix32" && argc >= 4)
        return MixCheck(argv[2], std::vector<std::string>(argv + 3, argv + argc), {}, true);
    Fail("bad arguments; see the head of tests/cli/wavtool.cpp");
}
