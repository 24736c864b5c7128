// Messages, number texts, file names and folders, and the progress line.
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace cli {

// Builds the short texts the commands print and keeps the two settings their messages depend on.
// gCommand fills the prefix of notes and warnings. gQuiet silences notes and is read once by the
// Progress constructor, so both must be set before the first message and before a Progress is
// built. The progress line redraws itself in place with carriage returns and is wiped by finish(),
// which the destructor also calls, so an exception leaves no half line behind.
const char *gCommand = "";
bool gQuiet = false;

void Note(const std::string &text) {
    if (gQuiet) return;
    std::fprintf(stderr, "audproc %s: note: %s\n", gCommand, text.c_str());
}

void Warn(const std::string &text) { std::fprintf(stderr, "audproc %s: warning: %s\n", gCommand, text.c_str()); }

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

std::string Db(double db) {
    if (std::isinf(db)) return db < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    // A level a hair under full scale rounds to "-0.0"; it reads as 0.0.
    return std::string(text) == "-0.0" ? "0.0" : text;
}

std::string Count(long long n, const std::string &one, const std::string &many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A mean power of 2^28 gives 10 * log10(1/4) = -6.0 dBFS; zero gives minus infinity, which Db()
// prints as "-inf".
double PowerDb(double power) { return power <= 0 ? -INFINITY : 10.0 * std::log10(power / 1073741824.0); }

std::string Stem(const std::string &path) {
    if (path == "-") return "stdin";
    // The folder goes first, so a dot in its name does not count: "v1.2/take" gives "take".
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void MakeDirectory(const std::string &dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw CliError(dir + ": exists and is not a directory");
        return;
    }
    // mkdir makes only the last folder of the path; a missing parent is an error.
    if (mkdir(dir.c_str(), 0777) != 0) throw CliError(dir + ": cannot create the directory: " + std::strerror(errno));
}

Progress::Progress(const std::string &label, int64_t totalFrames, int rate)
    : label_(label), total_(totalFrames), enabled_(!gQuiet && isatty(2) && rate > 0 && totalFrames >= 30LL * rate) {}

Progress::~Progress() { finish(); }

void Progress::finish() {
    if (enabled_ && shown_ >= 0) {
        // The line is the label plus 7 columns (": ", three digits, " %"), so label + 8 blanks
        // cover it.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + 8, "");
        std::fflush(stderr);
    }
    // Makes a second finish(), such as the destructor's, print nothing.
    shown_ = -1;
}

void Progress::update(int64_t doneFrames) {
    if (!enabled_ || total_ <= 0) return;
    const int percent = static_cast<int>(std::min<int64_t>(100, doneFrames * 100 / total_));
    if (percent == shown_) return;
    shown_ = percent;
    std::fprintf(stderr, "\r%s: %3d %%", label_.c_str(), percent);
    std::fflush(stderr);
}

} // namespace cli
