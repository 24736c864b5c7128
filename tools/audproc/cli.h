// The audproc command line: shared pieces of its subcommands.
//
// Every subcommand is a thin host of the public header: it reads an audio file
// through libsndfile, hands it to a processor or mixer instance frame by frame
// and writes what comes back.  Failures are thrown as CliError with a message
// that names the file or option concerned; main() prints it in one line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audproc.h"

struct sf_private_tag;

namespace cli {

// A failure the user can act on.  usage is true for a bad command line
// (exit status 2); everything else exits with 1.
struct CliError : std::runtime_error {
    CliError(const std::string &message, bool usageError = false) : std::runtime_error(message), usage(usageError) {}
    bool usage;
};

// ---- command line ----------------------------------------------------------

struct OptionSpec {
    const char *name; // without the leading "--"
    bool takesValue;
};

// Parsed arguments of one subcommand: options by name (repeatable options keep
// every value, in order) and the positional arguments.
struct Args {
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> positional;
    bool help = false;

    bool has(const std::string &name) const { return options.count(name) != 0; }
    // The last value given for name, or fallback.
    std::string get(const std::string &name, const std::string &fallback = "") const;
};

Args ParseArgs(int argc, char **argv, const std::vector<OptionSpec> &specs);

// Numbers from options, checked against a range; the message names the option.
long ParseInt(const std::string &option, const std::string &text, long lo, long hi);
double ParseNumber(const std::string &option, const std::string &text, double lo, double hi);

// ---- the library's status codes ---------------------------------------------

// "0x60000026 (frame size not a whole number of sampling instants, or too large)"
std::string StatusText(int32_t code);
// "8000->16000, 8000->32000, ..." : the rate pairs the converter supports.
std::string SupportedRatePairs();
bool RatePairSupported(int inRate, int outRate);

// ---- audio files -------------------------------------------------------------

struct FileInfo {
    int64_t frames = 0; // sampling instants
    int rate = 0;
    int channels = 0;
    int bits = 16;        // bits of a sample in the file (8, 16, 24, 32, 64), as far as it says
    bool isFloat = false; // floating-point samples
    std::string format;   // "16-bit", "24-bit", "32-bit float", "u-law", ...
    // Whether the samples hold more than the library's 16 bits.
    bool wider() const { return bits > 16 || isFloat; }
};

struct PipeInput;

class InputFile {
public:
    explicit InputFile(const std::string &path); // "-": standard input
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const FileInfo &info() const { return info_; }
    const std::string &path() const { return path_; }
    // The length the header gives holds (a file, not a stream).
    bool trusted() const { return seekable_; }
    // Read up to frames sampling instants; returns how many were read.  The
    // rest of the buffer (frames * channels values) is zero-filled.  A file
    // that ends before the length its header gives (a truncated file) is an
    // error: its output would otherwise look complete with silence at the end.
    int64_t read(int16_t *samples, int64_t frames);
    int64_t read(int32_t *samples, int64_t frames);

private:
    template <typename T> int64_t readAny(T *samples, int64_t frames, double scale);
    std::string path_;
    sf_private_tag *file_ = nullptr;
    FileInfo info_;
    bool seekable_ = false; // the header's length can be trusted (not a stream)
    int64_t position_ = 0;  // sampling instants read so far
    std::vector<float> floats_;
    std::unique_ptr<PipeInput> pipe_;
};

// A file written under a temporary name next to its final one and renamed
// only by commit(); dropped without commit (an error, an interrupt) it is
// removed, so a half-written file is never left behind as if it were complete.
// "-" writes a WAV stream to standard output (its length left open unless
// standard output can seek, or frames gives it).
class OutputFile {
public:
    OutputFile(const std::string &path, int rate, int channels, int bits, int64_t frames = -1);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const int16_t *samples, int64_t frames);
    void write(const int32_t *samples, int64_t frames);
    void commit();
    const std::string &path() const { return path_; }

private:
    void discard();
    void writeStdout(const void *samples, size_t bytes);
    std::string path_, temp_;
    sf_private_tag *file_ = nullptr;
    int channels_, bits_;
    int slot_ = -1;
    bool stdout_ = false;
    int64_t stdoutBytes_ = 0;
};

// Removes the temporary files of OutputFile when the process is interrupted.
void InstallInterruptCleanup();

// One line on standard error showing how far a long input has got; only when
// standard error is a terminal and the input lasts 30 s or more.  A command
// that prints lines on standard output while it runs passes linesOnStdout:
// the line then stays away when standard output is a terminal too, where it
// would run into those lines.  finish() clears it before a closing summary.
class Progress {
public:
    Progress(const std::string &label, int64_t totalFrames, int rate, bool linesOnStdout = false);
    ~Progress();
    void update(int64_t doneFrames);
    void finish();

private:
    std::string label_;
    int64_t total_;
    int shown_ = -1;
    bool enabled_;
};

// ---- the library -----------------------------------------------------------

// A processor instance, closed when it goes out of scope.
class Processor {
public:
    // what names the input in error messages; a mode-0 frame too long for
    // the conversion is reported as frameMs against the longest it takes.
    Processor(const AudProcParams &params, const std::string &what, int frameMs = 0);
    ~Processor();
    Processor(const Processor &) = delete;
    // AudProcSetParams: the same instance, configured anew.
    void reconfigure(const AudProcParams &params);
    Processor &operator=(const Processor &) = delete;

    // Mode 0: returns the bytes written to out.
    int32_t convert(void *in, void *out, int inGain, int outGain);
    // Mode 1: the frame's mean power.
    uint32_t level(void *in);
    // Mode 2: the decision, and the power through *power.
    bool speech(void *in, uint32_t *power);
    // Mode 3: four planes into out; returns the bytes of one plane.
    int32_t split(void *in, int32_t inBytes, void *out, int32_t outBytes);

private:
    int32_t run(AudProcInput &input, AudProcOutput &output);
    void measure(void *in, void *result);
    AudProcInstance *instance_ = nullptr;
    std::string what_;
};

class Mixer {
public:
    Mixer();
    ~Mixer();
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;
    void process(const AudMixFrame &frame);

private:
    AudMixInstance *instance_ = nullptr;
};

AudProcParams ConversionParams(int frameBytes, int inRate, int inBits, int inChannels, int outRate, int outBits,
                               int outChannels);

// Modes 1 to 3: the frame size, and the channel count its test is made with.
AudProcParams FrameParams(int mode, int frameBytes, int inChannels);

// The longest frame, in whole milliseconds up to 1000, that a mode-0
// processor of these parameters (frameBytes aside) takes.
int MaxFrameMs(const AudProcParams &params);

// Sampling instants in one frame of frameMs milliseconds at rate; the message
// names --frame-ms when it is not a whole number.
int FrameInstants(int rate, int frameMs);

// A frame of about frameMs at any rate: the whole number of sampling instants
// nearest to it; note says so when it is not frameMs exactly.
struct FrameChoice {
    int instants = 0;
    std::string note; // empty when the frame is frameMs
    std::string text; // "20 ms" or "220-sample (19.955 ms)"
};
FrameChoice ChooseFrame(int rate, int frameMs);

// Number of sampling instants at outRate that cover inFrames at inRate.
int64_t ConvertedLength(int64_t inFrames, int inRate, int outRate);

// The library's rates and how the tool gets from one rate to another.
bool LibraryInRate(int rate);
bool LibraryOutRate(int rate);
// The library's rate an odd rate is first brought to by libsoxr: the nearest
// at or above it (48000 Hz above that), so that no band is lost on the way.
int LibraryRateFor(int rate);
// The library's conversions from inRate to outRate, as the rates passed
// ({in} alone for one rate, {44100, 48000, out} for the chain from 44100 Hz),
// or nothing when the library has no way.
std::vector<int> LibraryRoute(int inRate, int outRate);
// Seconds by which one library conversion delays its output.
double LibraryDelay(int inRate, int outRate);
std::string RouteText(const std::vector<int> &route); // "44100 -> 48000 -> 16000"

// Output samples at full scale, with the times of the first and the last.
struct ClipCount {
    int64_t clipped = 0;
    double first = 0, last = 0;
    void count(const void *samples, int64_t values, int bits, int64_t firstInstant, int channels, int rate);
    std::string warning(const std::string &path) const;
};

struct ConvertSpec {
    int outRate = 0, outChannels = 1, outBits = 16;
    int inGain = 16, outGain = 16;
    int frameMs = 20;
    bool frameGiven = true; // false: shorter frames where a conversion needs them
    bool raw = false;       // the frame-by-frame output as it comes, its delay kept
};

// A whole input file converted as it streams: pull() hands out the output
// (interleaved, 16-bit samples or 32-bit slots) until it has the input's
// length at the new rate.  Unless raw, the filters' delay is taken out and
// their tail flushed: output sample n is input time n to within one sample.
class Converter {
public:
    Converter(InputFile &in, const ConvertSpec &spec);
    ~Converter();
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    // Up to maxInstants output instants into out; 0 at the end.
    int64_t pull(void *out, int64_t maxInstants);
    int64_t written() const { return written_; }
    int inBits() const { return inBits_; } // the width the library is given
    const std::vector<int> &route() const { return route_; }
    const std::vector<std::string> &notes() const { return notes_; }
    const ClipCount &clips() const { return clips_; }

private:
    int64_t length() const;
    struct Chain;
    ConvertSpec spec_;
    std::unique_ptr<Chain> chain_;
    int inRate_ = 0, inBits_ = 16;
    int64_t skip_ = 0, written_ = 0;
    size_t instantBytes_ = 0;
    std::vector<int> route_;
    std::vector<std::string> notes_;
    ClipCount clips_;
};

// The rate a conference of inputs at these rates runs at: the highest of the
// library's rates they are brought to, 44100 Hz being taken up to 48000 Hz.
int CommonRate(const std::vector<int> &rates);

// Prints a note or a warning on standard error: "audproc COMMAND: text".
void Say(const std::string &text);
extern const char *gCommand;

// Mean power as dBFS, relative to a full-scale square wave (power 2^30).
double PowerDb(double power);

} // namespace cli
