// audproc: the library's features on audio files, from the shell.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"

namespace {

using cli::Args;
using cli::OptionSpec;

struct Command {
    const char *name;
    int (*run)(const Args &);
    std::vector<OptionSpec> options;
    const char *usage;
    const char *help;
};

const char kFrameHelp[] = "  --frame-ms MS   frame length in milliseconds (default 20)\n";

const Command kCommands[] = {
    {"convert", cli::Convert,
     {{"rate", true}, {"channels", true}, {"bits", true}, {"in-gain", true}, {"out-gain", true}, {"frame-ms", true}},
     "convert IN OUT [options]",
     "Converts IN to OUT (.wav or .flac) through a mode-0 processor: sample rate,\n"
     "mono/stereo, 16-bit samples or 32-bit slots, with an input and output gain.\n"
     "OUT keeps the duration of IN.\n\n"
     "  --rate R        output rate in Hz (default: IN's rate); between different\n"
     "                  rates 8000->16000/32000/48000, 16000->8000/32000/48000,\n"
     "                  32000->8000/16000/48000, 48000->8000/16000/32000, 44100->48000\n"
     "  --channels 1|2  output channels (default: IN's)\n"
     "  --bits 16|32    output sample width; 32 writes 32-bit PCM WAV, stereo only\n"
     "  --in-gain G     input gain step 0..31: 16 is 0 dB, 31 is +12 dB, 0 mutes\n"
     "                  (default 16; applied to 16-bit input only)\n"
     "  --out-gain G    output gain step 0..31 (default 16)\n"},
    {"level", cli::Level, {{"csv", false}, {"frame-ms", true}}, "level IN [--csv]",
     "Prints the mean power of every frame of IN (mode 1), with its level in dBFS\n"
     "(0 dBFS is a full-scale square wave); all channels count alike.\n\n"
     "  --csv           frame,start_s,power,dbfs lines instead of a table\n"},
    {"vad", cli::Vad, {{"csv", false}, {"frame-ms", true}}, "vad IN [--csv]",
     "Runs the speech detector over IN (mode 2) and prints the speech segments with\n"
     "their start and end times.\n\n"
     "  --csv           the decision of every frame: frame,start_s,power,speech\n"},
    {"split", cli::Split, {{"frame-ms", true}}, "split IN OUTPREFIX",
     "Splits a four-channel file into four mono files OUTPREFIX-1.wav .. OUTPREFIX-4.wav\n"
     "(mode 3).\n\n"},
    {"mix", cli::MixCommand, {{"weight", true}, {"bits", true}, {"rate", true}, {"frame-ms", true}},
     "mix OUTDIR IN... [options]",
     "Mixes up to 32 inputs as a conference: OUTDIR/total.wav holds everyone, and\n"
     "OUTDIR/minus-NAME.wav what participant NAME hears (everyone else).  Inputs are\n"
     "first turned into mono at a common rate through the processor (the highest\n"
     "input rate, 44100 Hz taken up to 48000 Hz); shorter inputs fall silent at their end.\n\n"
     "  --weight N=W    gain of the N-th input (1 = first), W from -128 to 127.99\n"
     "                  in steps of 1/256 (default 1); repeatable; 16-bit mix only\n"
     "  --bits 32       the 32-bit unweighted mix: 32-bit WAV files holding the exact\n"
     "                  sum, scaled down by the headroom the number of inputs needs\n"
     "                  (1/2 for two, 1/4 for up to four, ...), so that it never clips\n"
     "  --rate R        the common rate instead of the highest input rate\n"},
    {"demo", cli::Demo, {{"frame-ms", true}}, "demo [OUTDIR]",
     "Runs a small conference on the recordings shipped with audproc (AUDPROC_DATA\n"
     "names another directory): converts each to a common rate, detects speech, mixes\n"
     "the total and every participant's mix-minus into OUTDIR (default audproc-demo)\n"
     "and prints a summary.\n\n"},
    {"version", cli::Version, {}, "version", "Prints the version texts of the processor and of the mixer.\n\n"},
};

void PrintOverview(FILE *to) {
    std::fprintf(to,
                 "audproc: real-time voice processing on audio files\n\n"
                 "usage: audproc COMMAND [arguments]   (audproc COMMAND --help for details)\n\n");
    for (const Command &c : kCommands) std::fprintf(to, "  audproc %s\n", c.usage);
    std::fprintf(to, "\nExit status: 0 done, 1 a file or the library refused, 2 a bad command line.\n");
}

void PrintHelp(const Command &c) {
    std::printf("usage: audproc %s\n\n%s", c.usage, c.help);
    for (const OptionSpec &o : c.options)
        if (std::strcmp(o.name, "frame-ms") == 0) std::fputs(kFrameHelp, stdout);
    std::fputs("  --help          this text\n", stdout);
}

const Command *Find(const char *name) {
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        PrintOverview(stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        const Command *c = argc > 2 ? Find(argv[2]) : nullptr;
        if (c)
            PrintHelp(*c);
        else
            PrintOverview(stdout);
        return 0;
    }
    if (first == "--version") return cli::Version(Args{});
    const Command *command = Find(argv[1]);
    if (!command) {
        std::fprintf(stderr, "audproc: unknown command '%s' (see audproc --help)\n", argv[1]);
        return 2;
    }
    cli::InstallInterruptCleanup();
    try {
        Args args = cli::ParseArgs(argc - 2, argv + 2, command->options);
        if (args.help) {
            PrintHelp(*command);
            return 0;
        }
        return command->run(args);
    } catch (const cli::CliError &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "audproc %s: %s%s\n", command->name, e.what(),
                     e.usage ? (std::string(" (see audproc ") + command->name + " --help)").c_str() : "");
        return e.usage ? 2 : 1;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "audproc %s: %s\n", command->name, e.what());
        return 1;
    }
}
