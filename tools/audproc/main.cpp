// audproc: the library's features on audio files, from the shell.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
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

const char kFrameHelp[] = "  --frame-ms MS   frame length in milliseconds, 1 to 1000 (default 20)\n";

const Command kCommands[] = {
    {"convert",
     cli::Convert,
     {{"rate", true},
      {"channels", true},
      {"bits", true},
      {"in-gain", true},
      {"out-gain", true},
      {"raw", false},
      {"frame-ms", true}},
     "convert IN OUT [options]",
     "Converts IN to OUT (.wav or .flac; - writes a WAV stream to standard output)\n"
     "through mode-0 processors: sample rate, mono/stereo, 16-bit samples or 32-bit\n"
     "slots, with an input and output gain.  OUT has the duration of IN, and output\n"
     "sample n is input time n to within one output sample: the filters' delay is\n"
     "taken out and their tail flushed.  The library works on 16-bit samples: wider\n"
     "input (24-bit, 32-bit, float) is narrowed to 16 bits, and said so.  Output\n"
     "samples at full scale (clipping) are counted and reported on standard error.\n\n"
     "  --rate R        output rate in Hz: IN's (the default), or 8000, 16000, 32000\n"
     "                  or 48000.  The library converts 8000, 16000, 32000 and 48000 Hz\n"
     "                  into each other and 44100 Hz to 48000 Hz (to the others through\n"
     "                  48000 Hz); any other input rate is first brought by libsoxr\n"
     "                  (very high quality) to the nearest of those at or above it\n"
     "                  (48000 Hz above that), and said so\n"
     "  --channels 1|2  output channels (default: IN's)\n"
     "  --bits 16|32    output sample width; 32 writes 32-bit PCM WAV, stereo only\n"
     "  --in-gain G     input gain step 0..31: 16 is 0 dB, 31 is +12 dB, 0 mutes\n"
     "                  (default 16; applied to 16-bit input only)\n"
     "  --out-gain G    output gain step 0..31 (default 16)\n"
     "  --raw           the output frame by frame as a host of the library sees it:\n"
     "                  the filters' delay kept, cut at IN's duration\n\n"
     "What each conversion does, measured with tones 25 Hz apart (delay: of the raw\n"
     "output; flat to: every tone up to there within 0.5 dB; rejects: the worst ratio\n"
     "of a tone to all else it turns into, aliases and images, leaving out the tones\n"
     "within 10 % of the lower Nyquist frequency, whose worst is the edge figure):\n"
     "  8000->16000   delay  3.531 ms (56.50 samples)  flat to 3.88 kHz  rejects 46 dB, 4 dB at the edge\n"
     "  8000->32000   delay  1.766 ms (56.50 samples)  flat to 3.75 kHz  rejects 39 dB, 2 dB at the edge\n"
     "  8000->48000   delay  1.177 ms (56.50 samples)  flat to 3.45 kHz  rejects 40 dB, 2 dB at the edge\n"
     "  16000->8000   delay  3.531 ms (28.25 samples)  flat to 3.88 kHz  rejects 46 dB, 6 dB at the edge\n"
     "  16000->32000  delay  1.766 ms (56.50 samples)  flat to 7.75 kHz  rejects 46 dB, 2 dB at the edge\n"
     "  16000->48000  delay  1.177 ms (56.50 samples)  flat to 7.17 kHz  rejects 45 dB, 15 dB at the edge\n"
     "  32000->8000   delay  1.766 ms (14.12 samples)  flat to 3.75 kHz  rejects 39 dB, 7 dB at the edge\n"
     "  32000->16000  delay  1.766 ms (28.25 samples)  flat to 7.75 kHz  rejects 46 dB, 6 dB at the edge\n"
     "  32000->48000  delay  0.312 ms (15.00 samples)  flat to 14.25 kHz  rejects 20 dB, 0 dB at the edge\n"
     "  48000->8000   delay  1.177 ms (9.42 samples)  flat to 3.45 kHz  rejects 41 dB, 9 dB at the edge\n"
     "  48000->16000  delay  1.177 ms (18.83 samples)  flat to 7.17 kHz  rejects 45 dB, 38 dB at the edge\n"
     "  48000->32000  delay  0.312 ms (10.00 samples)  flat to 14.25 kHz  rejects 23 dB, 6 dB at the edge\n"
     "  44100->48000  delay  0.227 ms (10.88 samples)  flat to 19.65 kHz  rejects 20 dB, 0 dB at the edge\n"
     "  44100->8000   delay  1.404 ms (11.23 samples)  flat to 3.45 kHz  rejects 41 dB, 12 dB at the edge\n"
     "  44100->16000  delay  1.404 ms (22.46 samples)  flat to 7.17 kHz  rejects 45 dB, 38 dB at the edge\n"
     "  44100->32000  delay  0.539 ms (17.25 samples)  flat to 14.25 kHz  rejects 23 dB, 6 dB at the edge\n"
     "\n"},
    {"level",
     cli::Level,
     {{"csv", false}, {"frame-ms", true}},
     "level IN [--csv]",
     "Prints the mean power of every frame of IN (mode 1), with its level in dBFS\n"
     "(0 dBFS is a full-scale square wave); all channels count alike.  At a rate\n"
     "where --frame-ms is no whole number of samples (11025 Hz), the frames have the\n"
     "nearest whole number, and a note says so.\n\n"
     "  --csv           frame,start_s,power,dbfs lines instead of a table\n"},
    {"vad",
     cli::Vad,
     {{"csv", false}, {"format", true}, {"min-speech", true}, {"min-silence", true}, {"frame-ms", true}},
     "vad IN [--csv | --format table|csv|json] [--min-speech MS] [--min-silence MS]",
     "Runs the speech detector over IN (mode 2) and prints the speech segments with\n"
     "their start and end times: runs of speech frames, a segment ending with its\n"
     "last frame (or with IN).  At a rate where --frame-ms is no whole number of\n"
     "samples, the frames have the nearest whole number, and a note says so.\n\n"
     "What to expect of the detector (four utterances with gaps, 16 kHz): it finds\n"
     "96 % of the speech when clean and at 29 dB SNR, 57-77 % at 10-15 dB SNR with\n"
     "false alarms only in the first second; it takes steady white noise at -26 dBFS\n"
     "for speech throughout, finds nothing in speech quieter than about -40 dBFS, and\n"
     "cuts the 4 utterances into 41 segments (--min-silence merges them).\n\n"
     "  --csv             the decision of every frame: frame,start_s,power,speech\n"
     "  --format F        the segments as a table (default), csv (start_s,end_s,\n"
     "                    length_s) or json\n"
     "  --min-silence MS  close gaps shorter than MS between segments (first)\n"
     "  --min-speech MS   then drop segments shorter than MS\n"},
    {"split",
     cli::Split,
     {{"frame-ms", true}},
     "split IN OUTPREFIX",
     "Splits a four-channel file into four mono files OUTPREFIX-1.wav .. OUTPREFIX-4.wav\n"
     "(mode 3).\n\n"},
    {"mix",
     cli::MixCommand,
     {{"weight", true}, {"bits", true}, {"rate", true}, {"frame-ms", true}},
     "mix OUTDIR IN... [options]",
     "Mixes up to 32 inputs as a conference: OUTDIR/total.wav holds everyone, and\n"
     "OUTDIR/minus-NAME.wav what participant NAME hears (everyone else).  Inputs are\n"
     "first turned into mono at a common rate as convert does (delay taken out; the\n"
     "highest of the library's rates they reach, 44100 Hz taken up to 48000 Hz);\n"
     "shorter inputs fall silent at their end.  The inputs stream: the memory taken\n"
     "does not grow with their length.  Output samples at full scale (clipping) are\n"
     "reported on standard error, per file.\n\n"
     "  --weight N=W    gain of the N-th input (1 = first), W from -128 to 127.99\n"
     "                  in steps of 1/256 (default 1); repeatable; 16-bit mix only\n"
     "  --bits 32       the 32-bit unweighted mix: 32-bit WAV files holding the exact\n"
     "                  sum, scaled down by the headroom the number of inputs needs\n"
     "                  (1/2 for two, 1/4 for up to four, ...), so that it never clips\n"
     "  --rate R        the common rate (8000, 16000, 32000 or 48000) instead\n"},
    {"demo",
     cli::Demo,
     {{"frame-ms", true}},
     "demo [OUTDIR]",
     "Runs a small conference on the recordings shipped with audproc (AUDPROC_DATA\n"
     "names another directory): converts each to a common rate, detects speech, mixes\n"
     "the total and every participant's mix-minus into OUTDIR (default audproc-demo)\n"
     "and prints a summary.\n\n"},
    {"version", cli::Version, {}, "version", "Prints the version texts of the processor and of the mixer.\n\n"},
};

void PrintOverview(FILE *to) {
    std::fprintf(to, "audproc: real-time voice processing on audio files\n\n"
                     "usage: audproc COMMAND [arguments]   (audproc COMMAND --help for details)\n\n");
    for (const Command &c : kCommands)
        std::fprintf(to, "  audproc %s\n", c.usage);
    std::fprintf(to, "\nExit status: 0 done, 1 a file or the library refused, 2 a bad command line.\n");
}

// The longest frames the conversions take, from the library itself.
std::string FrameLimits() {
    std::string text = "                  between different rates at most (mono/stereo):";
    size_t column = text.size();
    const int pairs[][2] = {{8000, 16000},  {8000, 32000},  {8000, 48000},  {16000, 8000},  {16000, 32000},
                            {16000, 48000}, {32000, 8000},  {32000, 16000}, {32000, 48000}, {48000, 8000},
                            {48000, 16000}, {48000, 32000}, {44100, 48000}};
    for (const auto &p : pairs) {
        const int mono = cli::MaxFrameMs(cli::ConversionParams(0, p[0], 16, 1, p[1], 16, 1));
        const int stereo = cli::MaxFrameMs(cli::ConversionParams(0, p[0], 16, 2, p[1], 16, 2));
        std::string item = " " + std::to_string(p[0]) + "->" + std::to_string(p[1]) + " " + std::to_string(mono) + "/" +
                           std::to_string(stereo) + " ms";
        const bool first = &p == &pairs[0];
        if (!first) {
            text += ",";
            ++column;
        }
        if (column + item.size() > 80) {
            text += "\n                 ";
            column = 17;
        }
        text += item;
        column += item.size();
    }
    return text + "\n";
}

void PrintHelp(const Command &c) {
    std::printf("usage: audproc %s\n\n%s", c.usage, c.help);
    for (const OptionSpec &o : c.options)
        if (std::strcmp(o.name, "frame-ms") == 0) {
            std::fputs(kFrameHelp, stdout);
            if (std::strcmp(c.name, "convert") == 0 || std::strcmp(c.name, "mix") == 0)
                std::fputs(FrameLimits().c_str(), stdout);
        }
    std::fputs("  --help          this text\n", stdout);
}

const Command *Find(const char *name) {
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

} // namespace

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
    cli::gCommand = command->name;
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
    } catch (const std::bad_alloc &) {
        std::fflush(stdout);
        std::fprintf(stderr, "audproc %s: out of memory\n", command->name);
        return 1;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "audproc %s: %s\n", command->name, e.what());
        return 1;
    }
}
