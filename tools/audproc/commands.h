// The subcommands of audproc: each a thin host of one part of the library,
// with its option table.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace cli {

struct Command {
    const char *name;
    const char *arguments; // "IN OUT", "[OUTDIR]"
    const char *help;      // what it does, for --help and the man page
    std::vector<const OptionInfo *> (*options)();
    int (*run)(const std::vector<std::string> &args);
    std::string (*moreHelp)(); // figures after the options (nullptr: none)
};

extern const Command kConvert, kLevel, kVad, kSplit, kMix, kDemo, kVersion;

// The input's description: "16000 Hz stereo, 24-bit".
struct FileInfo;
std::string Describe(const FileInfo &info);
// A note when the input holds more than the library's 16 bits.
void NoteNarrowed(const std::string &path, const FileInfo &info);
// Exactly lo to hi positional arguments, or a usage error saying what.
void NeedPositional(const std::vector<std::string> &args, size_t lo, size_t hi, const char *what);

} // namespace cli
