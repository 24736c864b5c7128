// audproc level: the library's frame power (mode 1), with the peaks and the
// loudness (EBU R 128 through libebur128) of the same frames and of the file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ebur128.h>

#include "commands.h"
#include "common_options.h"
#include "library.h"
#include "text_out.h"
#include "true_peak.h"

namespace cli {

namespace {

// The bases bring the options shared with other commands; InputRows and CommonRows in Table() hold
// the rows for them. ParseOptions fills the object through the member pointers given in the rows.
struct LevelOptions : CommonOptions, InputOptions {
    Value<std::string> format;
    Value<bool> csv, noLoudness;
};

// The table is a function-local static, built once at the first call and handed out by reference
// after that. Options() and Run() read the same rows, so what is listed and what is parsed stay in
// step.
const OptionTable<LevelOptions> &Table() {
    using O = LevelOptions;
    static const OptionTable<O> table =
        OptionTable<O>{
            Choice<O>("format", &O::format, "table", {"table", "csv", "json"},
                      "a table to read, csv (one line a frame) or json (the frames, "
                      "the short-term loudness and the file's figures)"),
            Flag<O>("csv", &O::csv, "the same as --format csv"),
            Flag<O>("no-loudness", &O::noLoudness,
                    "power and sample peak only, without libebur128: no true peak "
                    "and no loudness, in a tenth of the time"),
        } +
        InputRows<O>() + CommonRows<O>();
    return table;
}

// The command record takes this function, not the rows, so the table is built when it is first
// asked for and not during static initialisation.
std::vector<const OptionInfo *> Options() { return Infos(Table()); }

// dB of an amplitude, full scale 1.
double AmplitudeDb(double a) { return std::isnan(a) ? NAN : a > 0 ? 20.0 * std::log10(a) : -INFINITY; }

// The columns of a frame, or of the file.
struct Figures {
    // Comes from proc.level() and is printed as it is; the dBFS columns are worked out from
    // meanSquare instead.
    uint32_t power = 0;     // the library's mean power of the 16-bit samples (floored)
    // In squared 16-bit steps, so a frame of -32768 throughout gives 1073741824. In Run's file
    // object this field holds the plain sum of squares until it is divided after the loop.
    double meanSquare = 0;  // the same, exact
    double peak = 0;        // largest sample, full scale 1
    // Stays NAN under --no-loudness, which Cell() turns into an empty column.
    double truePeak = NAN;  // largest magnitude between the samples too
    // Stays NAN in a frame that does not reach a 3 s mark.
    double shortTerm = NAN; // LUFS of the 3 s up to here, every 3 s
};

// libebur128 on the file's own samples, every channel weighted 1.
class Loudness {
public:
    // With on false, state_ stays null and no libebur128 state is made. A refused ebur128_init
    // leaves it null too, so on() answers for both cases.
    Loudness(int channels, int rate, bool on) {
        if (!on) return;
        state_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                              EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S);
        // Left and right both weigh 1. Without these calls libebur128 would assign its default
        // layout, where surround channels weigh 1.41 and some channels can be left out of the sum.
        // The loop does nothing when the init failed.
        for (int c = 0; state_ && c < channels; ++c)
            ebur128_set_channel(state_, static_cast<unsigned>(c), c == 1 ? EBUR128_RIGHT : EBUR128_LEFT);
        channels_ = channels;
    }
    // The object owns the library state. ebur128_destroy reads through the pointer it is given,
    // hence the test for a state that was never made.
    ~Loudness() {
        if (state_) ebur128_destroy(&state_);
    }
    // Ask this before add() or a figure: those pass state_ straight to the library without looking
    // at it.
    bool on() const { return state_ != nullptr; }
    // In the three overloads n counts sampling instants, not single values: 480 stereo instants
    // are n = 480 with 960 values behind x.
    void add(const int16_t *x, size_t n) { ok(ebur128_add_frames_short(state_, x, n)); }
    void add(const int32_t *x, size_t n) { ok(ebur128_add_frames_int(state_, x, n)); }
    void add(const double *x, size_t n) { ok(ebur128_add_frames_double(state_, x, n)); }
    double shortTerm() const { return figure(ebur128_loudness_shortterm); }
    double integrated() const { return figure(ebur128_loudness_global); }
    double range() const { return figure(ebur128_loudness_range); }

private:
    // Running out of memory is the failure libebur128 documents for adding frames, so another
    // exception type would say less.
    void ok(int rc) {
        if (rc != EBUR128_SUCCESS) throw std::bad_alloc();
    }
    // Takes one of the library's query functions, which share this signature, and folds an error
    // code into NAN, the mark for "no figure" used throughout. Silence is not an error: it comes
    // back as minus infinity.
    double figure(int (*f)(ebur128_state *, double *)) const {
        double v = NAN;
        return f(state_, &v) == EBUR128_SUCCESS ? v : NAN;
    }
    ebur128_state *state_ = nullptr;
    int channels_ = 0;
};

std::string TrimRight(std::string s) {
    // For a string of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string goes.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The largest magnitude, and the exact sum of the squares, in integers (so
// that the loops vectorise).
template <typename T> int64_t Peak(const T *x, size_t n) {
    // 64 bits are needed for the negation: the lowest 32-bit sample, -2147483648, has no positive
    // counterpart in 32 bits. An empty range gives 0.
    int64_t top = 0;
    for (size_t k = 0; k < n; ++k) {
        const int64_t v = x[k];
        top = std::max(top, v < 0 ? -v : v);
    }
    return top;
}

// The product is an int and at most 32768 * 32768 = 2^30, so it fits. The 64-bit sum has room for
// 2^34 such squares, far more than a frame holds.
uint64_t SumSquares(const int16_t *x, size_t n) {
    uint64_t sum = 0;
    for (size_t k = 0; k < n; ++k)
        sum += static_cast<uint32_t>(x[k] * x[k]);
    return sum;
}

// A figure in a table or csv ("-inf" for silence, "" where there is none).
std::string Cell(double db) { return std::isnan(db) ? "" : Db(db); }

// Sets up the input and the three meters (library, libebur128, true peak), feeds them frame by
// frame in one pass, printing a row for each frame, and ends with the file's figures. Errors leave
// by exception; the return value is 0.
int Run(const std::vector<std::string> &args) {
    std::vector<std::string> positional;
    const LevelOptions o = ParseOptions(Table(), args, &positional);
    ApplyCommon(o);
    NeedPositional(positional, 1, 1, "level needs IN");
    // --csv beside --format csv is accepted, as the two agree; only a different format is refused.
    if (o.csv && o.format.given && *o.format != "csv") throw CliError("--csv is --format csv; give one of them", true);
    const std::string format = o.csv ? "csv" : *o.format;
    const std::string &inPath = positional[0];
    const int frameMs = static_cast<int>(*o.frameMs);
    InputFile in(inPath, RawInput(o));
    const FileInfo info = in.info();
    const int channels = info.channels;
    // A frame is counted in sampling instants, whatever the number of channels. The note is filled
    // when the rate does not divide evenly, as with 10 ms at 11025 Hz, which is 110.25 samples.
    const FrameChoice fc = ChooseFrame(info.rate, frameMs);
    if (!fc.note.empty()) Note(fc.note);
    const int instants = fc.instants;
    // Mode 1 reads the frame as plain 16-bit samples, every channel counted.
    AudProcParams p = FrameParams(AUDPROC_MODE_LEVEL, FrameBytes(fc, channels, info.rate, frameMs), 1);
    // p stays modifiable after this, because the last frame may need a smaller frameBytes.
    Processor proc(p, inPath);
    Loudness loudness(channels, info.rate, !o.noLoudness);
    TruePeak truePeaks(info.rate, channels);
    // Not the same as loudness.on(): this follows the option alone. At a rate libebur128 refuses,
    // the true peak is still measured while the loudness is left out.
    const bool measure = !o.noLoudness;
    if (!loudness.on() && !o.noLoudness)
        Note("libebur128 does not measure " + std::to_string(info.rate) + " Hz: no loudness");
    // Samples of a frame over the channels together: 480 instants in stereo are 960 values.
    const size_t values = static_cast<size_t>(instants) * channels;
    std::vector<int16_t> frame(values);
    // Only the buffer matching the file's native type gets a size; the other stays empty. The
    // 16-bit frame is needed in each case, since the library reads nothing else.
    std::vector<int32_t> ints(in.native() == Native::Int32 ? values : 0);
    std::vector<double> doubles(in.native() == Native::Float ? values : 0);

    TextOut &out = Out();
    if (format == "csv") {
        out.print("frame,start_s,power,dbfs,peak_dbfs,true_peak_dbtp,short_term_lufs\n");
    } else if (format == "json") {
        // Opens the frames array, which the summary after the loop closes; the frame objects in
        // between bring their own commas.
        out.print("{\"file\": %s, \"rate\": %d, \"channels\": %d, \"frame_samples\": %d, \"frames\": [",
                  JsonString(inPath).c_str(), info.rate, channels, instants);
    } else {
        out.print("%s (%s), %d-sample frames\n%8s %10s %12s %8s %10s %10s %10s\n", inPath.c_str(),
                  Describe(info).c_str(), instants, "frame", "start s", "power", "dBFS", "peak dBFS", "true dBTP",
                  "LUFS (3 s)");
    }
    // Gathers the sum of squares and the highest sample peak; its other fields are not used.
    Figures file;
    double loudest = 0;
    std::string shortTerms; // json: the short-term loudness every 3 s
    // Three seconds in instants, 144000 at 48000 Hz; 3LL makes the product 64-bit.
    const int64_t every = 3LL * info.rate;
    // index counts frames and done counts instants. The loop is left by break before ++index, so
    // afterwards index is the number of frames printed.
    int64_t index = 0, done = 0;
    Progress progress("level " + inPath, info.frames, info.rate);
    for (;; ++index) {
        int64_t got;
        // Made anew on each pass, so the short-term figure falls back to NAN.
        Figures f;
        // Each case reads in the file's own type, feeds the peaks and the loudness from those
        // samples and leaves a 16-bit copy in frame. Peak() runs over the whole buffer and so
        // counts on zeros past got, while the other meters are given got itself.
        switch (in.native()) {
        case Native::Int16:
            got = in.readNative(frame.data(), instants);
            // Divided by 32768, a sample of -32768 is exactly 1.0 or 0 dBFS, and the positive end,
            // 32767, falls just short of it.
            f.peak = Peak(frame.data(), values) / 32768.0;
            if (measure) f.truePeak = truePeaks.add(frame.data(), static_cast<size_t>(got));
            if (loudness.on() && got > 0) loudness.add(frame.data(), static_cast<size_t>(got));
            break;
        case Native::Int32:
            got = in.readNative(ints.data(), instants);
            for (size_t k = 0; k < values; ++k)
                frame[k] = RoundTo16(ints[k]);
            f.peak = static_cast<double>(Peak(ints.data(), values)) / 2147483648.0;
            if (measure) f.truePeak = truePeaks.add(ints.data(), static_cast<size_t>(got));
            if (loudness.on() && got > 0) loudness.add(ints.data(), static_cast<size_t>(got));
            break;
        case Native::Float:
        default:
            got = in.readNative(doubles.data(), instants);
            for (size_t k = 0; k < values; ++k) {
                frame[k] = RoundTo16(doubles[k]);
                // Float samples may lie beyond full scale: 1.25 gives a peak of +1.94 dBFS. A NaN
                // sample is left out of the peak.
                if (!std::isnan(doubles[k])) f.peak = std::max(f.peak, std::fabs(doubles[k]));
            }
            if (measure) f.truePeak = truePeaks.add(doubles.data(), static_cast<size_t>(got));
            if (loudness.on() && got > 0) loudness.add(doubles.data(), static_cast<size_t>(got));
            break;
        }
        if (got == 0) break;
        if (got < instants) { // the last, shorter frame: measure only what is there
            // Two bytes a sample: 240 instants in stereo are 960 bytes. With the old size the
            // library would average over the zeros behind them, and a half-filled frame would show
            // half its power.
            p.frameBytes = static_cast<int32_t>(got * channels * 2);
            proc.reconfigure(p);
        }
        f.power = proc.level(frame.data());
        const double squares = static_cast<double>(SumSquares(frame.data(), values)); // the zeros past got add none
        // Divides by the samples really read, without rounding down. A single 1 among 960 samples
        // gives power 0 but a mean square of about 0.00104, so the dBFS column still has a number.
        f.meanSquare = squares / static_cast<double>(got * channels);
        const double start = static_cast<double>(done) / info.rate;
        const int64_t before = done;
        done += got;
        // True when this frame reaches or passes a multiple of 3 s. At 48000 Hz with 480-sample
        // frames, before = 143520 and done = 144000 give 1 > 0; the next frame gives 1 > 1 and
        // stays without a figure.
        if (loudness.on() && done / every > before / every) {
            f.shortTerm = loudness.shortTerm();
            if (format == "json")
                shortTerms += std::string(shortTerms.empty() ? "" : ", ") +
                              "{\"end_s\": " + JsonNumber(static_cast<double>(done) / info.rate, 3) +
                              ", \"lufs\": " + JsonNumber(f.shortTerm, 2) + "}";
        }
        // Sums are added, not frame means, so that a short last frame weighs only as much as its
        // length.
        file.meanSquare += squares;
        file.peak = std::max(file.peak, f.peak);
        loudest = std::max(loudest, f.meanSquare);
        progress.update(done);
        // A NAN true peak passes through AmplitudeDb as NAN, and a peak of 0 becomes -INFINITY.
        // That is why the columns that can lack a figure go through Cell().
        const double dbfs = PowerDb(f.meanSquare), peak = AmplitudeDb(f.peak), tp = AmplitudeDb(f.truePeak);
        if (format == "csv")
            out.print("%lld,%s,%u,%s,%s,%s,%s\n", static_cast<long long>(index), Seconds(start).c_str(), f.power,
                      Db(dbfs).c_str(), Db(peak).c_str(), Cell(tp).c_str(), Cell(f.shortTerm).c_str());
        else if (format == "json")
            out.print("%s{\"frame\": %lld, \"start_s\": %s, \"power\": %u, \"dbfs\": %s, \"peak_dbfs\": %s, "
                      "\"true_peak_dbtp\": %s}",
                      index ? ", " : "", static_cast<long long>(index), Seconds(start).c_str(), f.power,
                      JsonNumber(dbfs, 2).c_str(), JsonNumber(peak, 2).c_str(), JsonNumber(tp, 2).c_str());
        else
            out.put(TrimRight(Format("%8lld %10s %12u %8s %10s %10s %10s", static_cast<long long>(index),
                                     Seconds(start).c_str(), f.power, Db(dbfs).c_str(), Db(peak).c_str(),
                                     Cell(tp).c_str(), Cell(f.shortTerm).c_str())) +
                    "\n");
    }
    progress.finish();
    // An input without samples takes the 0 branch instead of dividing by zero.
    const double mean = done > 0 ? file.meanSquare / static_cast<double>(done * channels) : 0;
    // Taken from the meter that saw the whole file, not from the frames' figures.
    const double truePeak = measure ? AmplitudeDb(truePeaks.peak()) : NAN;
    // Asked for only now, since the integrated loudness and the range are gated over everything
    // added so far.
    const double integrated = loudness.on() ? loudness.integrated() : NAN;
    const double range = loudness.on() ? loudness.range() : NAN;
    // csv has no branch here: its output stays a header and one row a frame.
    if (format == "json") {
        out.print("], \"short_term\": [%s], \"summary\": {\"frames\": %lld, \"samples\": %lld, \"mean_dbfs\": %s, "
                  "\"loudest_frame_dbfs\": %s, \"peak_dbfs\": %s, \"true_peak_dbtp\": %s, \"integrated_lufs\": %s, "
                  "\"loudness_range_lu\": %s}}\n",
                  shortTerms.c_str(), static_cast<long long>(index), static_cast<long long>(done),
                  JsonNumber(PowerDb(mean), 2).c_str(), JsonNumber(PowerDb(loudest), 2).c_str(),
                  JsonNumber(AmplitudeDb(file.peak), 2).c_str(), JsonNumber(truePeak, 2).c_str(),
                  JsonNumber(integrated, 2).c_str(), JsonNumber(range, 2).c_str());
    } else if (format == "table") {
        out.print("mean %s dBFS, loudest frame %s dBFS, over %s\n", Db(PowerDb(mean)).c_str(),
                  Db(PowerDb(loudest)).c_str(), Count(index, "frame", "frames").c_str());
        if (measure)
            out.print("peak %s dBFS, true peak %s dBTP\n", Db(AmplitudeDb(file.peak)).c_str(), Db(truePeak).c_str());
        else
            out.print("peak %s dBFS\n", Db(AmplitudeDb(file.peak)).c_str());
        if (loudness.on())
            out.print("integrated loudness %s LUFS, loudness range %s LU\n", Db(integrated).c_str(),
                      std::isnan(range) ? "-" : Db(range).c_str());
    }
    return 0;
}

} // namespace

// The fields are the name, the arguments, the help text, the two functions and the extra help,
// null here because there is none.
const Command kLevel = {
    "level",
    "IN",
    "Prints every frame of IN: its mean power as the library measures it (mode 1, the 16-bit samples of every "
    "channel, rounded down) and as dBFS (0 dBFS is a full-scale square wave; from the samples themselves, so a "
    "frame that is not silent never reads -inf), its sample peak and its true peak (4 times oversampled below "
    "96 kHz) in dB of full scale, and every 3 s the short-term loudness of the last 3 s; then the file's mean, "
    "peak and true peak, its integrated loudness (LUFS) and its loudness range (LU), as EBU R 128 has them "
    "(libebur128; every channel weighted alike; the true peak with libebur128's own filter).  Peaks and loudness "
    "are measured on the file's own samples, "
    "the power on the library's 16 bits.  At a rate where --frame-ms is no whole number of samples (11025 Hz), "
    "the frames have the nearest whole number, and a note says so.  Nothing is printed before the whole input "
    "has been read: a file found truncated at its end leaves no table behind.",
    Options,
    Run,
    nullptr};

} // namespace cli
