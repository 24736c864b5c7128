// audproc: the library's features on audio files, from the shell.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "sound_file.h"
#include "text_out.h"

namespace {

using cli::Command;

// The order here is the order of the overview and of the man page. Find looks commands up in the
// same table, so an entry here is all it takes for a command to be run, listed and documented.
const Command *const kCommands[] = {&cli::kConvert, &cli::kLevel, &cli::kVad,    &cli::kSplit,
                                    &cli::kMix,     &cli::kDemo,  &cli::kVersion};

// c.arguments must not be null: a command without arguments has an empty string there, and then no
// space is added after its name.
std::string Usage(const Command &c) {
    std::string u = std::string(c.name) + (*c.arguments ? std::string(" ") + c.arguments : "");
    return c.options().empty() ? u : u + " [options]";
}

// The caller picks the stream: standard error when no command was given, standard output when help
// was asked for.
void PrintOverview(FILE *to) {
    std::fprintf(to, "audproc: real-time voice processing on audio files\n\n"
                     "usage: audproc COMMAND [arguments]   (audproc COMMAND --help for details)\n\n");
    for (const Command *c : kCommands)
        std::fprintf(to, "  audproc %s\n", Usage(*c).c_str());
    std::fprintf(to, "\nExit status: 0 done, 1 a file or the library refused, 2 a bad command line.\n");
}

std::string Help(const Command &c) {
    std::string text = "usage: audproc " + Usage(c) + "\n\n" + cli::Wrap(c.help, 80, 0) + "\n\n";
    const std::vector<const cli::OptionInfo *> options = c.options();
    // --help is in no option table, so its line is written by hand, spaced to start its text at
    // OptionHelp's column 20.
    text += "Options:\n" + cli::OptionHelp(options) + "  --help            this text\n";
    if (c.moreHelp) text += "\n" + c.moreHelp();
    return text;
}

// Roff would take a bare hyphen or backslash as its own: a-b becomes a\-b, and a backslash becomes
// \e.
std::string Roff(const std::string &s) {
    std::string out;
    for (char c : s)
        out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// The man page's synopsis and its list of commands and options, from the
// same tables as --help (the build puts them into audproc.1).
void PrintManPage(const std::string &part) {
    for (const Command *c : kCommands) {
        // Any part other than "synopsis" gives the full list of commands.
        if (part == "synopsis") {
            std::printf(".B audproc %s\n", c->name);
            if (*c->arguments) std::printf(".I %s\n", Roff(c->arguments).c_str());
            if (!c->options().empty()) std::printf(".RI [ options ]\n");
            std::printf(".br\n");
        } else {
            std::printf(".SS audproc %s %s\n%s\n", c->name, Roff(c->arguments).c_str(), Roff(c->help).c_str());
            std::printf("%s", cli::OptionManPage(c->options()).c_str());
        }
    }
}

const Command *Find(const std::string &name) {
    for (const Command *c : kCommands)
        if (name == c->name) return c;
    return nullptr;
}

// Whatever went to standard output must have reached it.
int Finish(int status, const char *command) {
    try {
        // This comes before the fclose below, while standard output is still open. A failure here
        // turns even a successful status into 1.
        cli::Out().commit();
    } catch (const cli::CliError &e) {
        std::fprintf(stderr, "audproc %s: %s\n", command, e.what());
        return 1;
    }
    // stdio may hold text until the close, so a full disk can show only here. Nothing may print to
    // standard output after Finish.
    if (std::fclose(stdout) != 0) {
        std::fprintf(stderr, "audproc %s: standard output: cannot write: %s\n", command, std::strerror(errno));
        return 1;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        PrintOverview(stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        // An unknown name after help is no error: Find gives nullptr and the overview is printed.
        const Command *c = argc > 2 ? Find(argv[2]) : nullptr;
        if (c)
            std::fputs(Help(*c).c_str(), stdout);
        else
            PrintOverview(stdout);
        return Finish(0, "help");
    }
    if (first == "--man-synopsis" || first == "--man-commands") {
        // Cuts off the six characters of "--man-", leaving "synopsis" or "commands".
        PrintManPage(first.substr(6));
        return Finish(0, "man");
    }
    if (first == "--version") return Finish(cli::kVersion.run({}), "version");
    const Command *command = Find(argv[1]);
    if (!command) {
        std::fprintf(stderr, "audproc: unknown command '%s' (see audproc --help)\n", argv[1]);
        return 2;
    }
    cli::gCommand = command->name;
    // Installed before the command runs, so that an interrupt while it writes removes its
    // registered temporary files.
    cli::InstallInterruptCleanup();
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        // Asked before the options are parsed, so a mistake elsewhere on the line does not keep
        // the help from being shown.
        if (cli::AsksForHelp(args)) {
            std::fputs(Help(*command).c_str(), stdout);
            return Finish(0, command->name);
        }
        return Finish(command->run(args), command->name);
    } catch (const cli::CliError &e) {
        // Pushes out what was already printed, so that it comes before the error message where
        // both go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "audproc %s: %s%s\n", command->name, e.what(),
                     e.usage ? (std::string(" (see audproc ") + command->name + " --help)").c_str() : "");
        // Keeps the promise of the overview: 2 for a bad command line, 1 for a file or the
        // library.
        return e.usage ? 2 : 1;
    } catch (const std::bad_alloc &) {
        // bad_alloc is itself a std::exception, so its handler has to stand before the general
        // one.
        std::fprintf(stderr, "audproc %s: out of memory\n", command->name);
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "audproc %s: %s\n", command->name, e.what());
        return 1;
    }
}
