// The audproc command line: what every part of it shares.
//
// Every subcommand is a thin host of the public header: it reads an audio file
// through libsndfile, hands it to a processor or mixer instance frame by frame
// and writes what comes back.  Failures are thrown as CliError with a message
// that names the file or option concerned; main() prints it in one line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cli {

// A failure the user can act on.  usage is true for a bad command line
// (exit status 2); everything else exits with 1.
struct CliError : std::runtime_error {
    CliError(const std::string &message, bool usageError = false) : std::runtime_error(message), usage(usageError) {}
    bool usage;
};

// Lines on standard error, "audproc COMMAND: note: text".  --quiet leaves
// out the notes; warnings and errors stay.
void Note(const std::string &text);
void Warn(const std::string &text);
extern const char *gCommand;
extern bool gQuiet;

// "0.480"
std::string Seconds(double s);
// "-23.0", "-inf"
std::string Db(double db);
// "1 sample", "2 samples"
std::string Count(long long n, const std::string &one, const std::string &many);

// Mean power as dBFS, relative to a full-scale square wave (power 2^30).
double PowerDb(double power);

// A file's name without its folder and its last extension ("alice" of
// data/alice.wav, ".hidden" stays); "stdin" for "-".
std::string Stem(const std::string &path);

// The folder dir, made if it does not exist; refused when it is something
// else.
void MakeDirectory(const std::string &dir);

// One line on standard error showing how far a long input has got; only when
// standard error is a terminal, the input lasts 30 s or more and --quiet is
// not given.  finish() clears it before a closing summary.
class Progress {
public:
    Progress(const std::string &label, int64_t totalFrames, int rate);
    ~Progress();
    void update(int64_t doneFrames);
    void finish();

private:
    std::string label_;
    int64_t total_;
    int shown_ = -1;
    bool enabled_;
};

} // namespace cli
