// Parsing, help and man page of the option tables.
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// The bounds are doubles even for an Int. %.0f writes them in full, where %g would turn 1000000
// into 1e+06.
std::string Range(const OptionInfo &info) {
    char text[96];
    if (info.kind == OptionKind::Int)
        std::snprintf(text, sizeof text, "%.0f to %.0f", info.lo, info.hi);
    else
        std::snprintf(text, sizeof text, "%g to %g", info.lo, info.hi);
    return text;
}

// True also for a number too large for a long: errno then stays ERANGE, and ParseValue can call it
// out of range rather than not a number.
bool WholeNumber(const std::string &text, long *v) {
    errno = 0;
    char *end = nullptr;
    *v = std::strtol(text.c_str(), &end, 10);
    // The end must be the end of the text, so "12ms" fails. Empty text would pass that test, as
    // strtol stops where it starts, and is refused by itself.
    return !text.empty() && *end == '\0' && (errno == 0 || errno == ERANGE);
}

bool RealNumber(const std::string &text, double *v) {
    errno = 0;
    char *end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". A NaN would slip through the callers' range checks, since
    // every comparison with it is false, so it is stopped here.
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(*v);
}

// Levenshtein distance, for "did you mean".
size_t Distance(const std::string &a, const std::string &b) {
    // One row of the table is enough: after round i, row[j] is the distance from the first i
    // characters of a to the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1,
    // and the distance is 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's row[j - 1], which the loop has overwritten by the time row[j]
        // needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

} // namespace

// Defaults from the table and values from the command line both pass through here. Only the member
// of Parsed that belongs to the row's kind is filled; a bad value throws a usage error, which main
// turns into exit status 2.
Parsed ParseValue(const OptionInfo &info, const std::string &text) {
    const std::string option = std::string("--") + info.name;
    Parsed p;
    switch (info.kind) {
    case OptionKind::Flag: p.flag = true; break;
    case OptionKind::Int:
        if (!WholeNumber(text, &p.integer)) throw CliError(option + ": '" + text + "' is not a whole number", true);
        // errno is still the one WholeNumber left, so no other call may come between. It is needed
        // because strtol clamps an overflow to the limit of long, which a wide range could
        // contain.
        if (errno == ERANGE || p.integer < info.lo || p.integer > info.hi)
            throw CliError(option + ": " + text + " is out of range (" + Range(info) + ")", true);
        break;
    case OptionKind::Number:
        if (!RealNumber(text, &p.number)) throw CliError(option + ": '" + text + "' is not a number", true);
        if (p.number < info.lo || p.number > info.hi)
            throw CliError(option + ": " + text + " is out of range (" + Range(info) + ")", true);
        break;
    case OptionKind::Choice: {
        // Collects the choices passed on the way, so that the message can name them all when none
        // matches.
        std::string list;
        for (const std::string &c : info.choices) {
            if (c == text) {
                p.text = text;
                return p;
            }
            list += (list.empty() ? "" : ", ") + c;
        }
        throw CliError(option + ": '" + text + "' is none of " + list, true);
    }
    case OptionKind::Text: p.text = text; break;
    case OptionKind::Indexed: {
        const size_t eq = text.find('=');
        // "2=-3.5" gives index 2 and value -3.5. Only the lower bound of the index is checked
        // here, as the number of inputs is not known at this point.
        if (eq == std::string::npos || !WholeNumber(text.substr(0, eq), &p.indexed.index) || p.indexed.index < 1)
            throw CliError(option + ": '" + text + "' is not " + info.meta + " (N counts the inputs from 1)", true);
        const std::string value = text.substr(eq + 1);
        if (!RealNumber(value, &p.indexed.value)) throw CliError(option + ": '" + value + "' is not a number", true);
        if (p.indexed.value < info.lo || p.indexed.value > info.hi)
            throw CliError(option + ": " + value + " is out of range (" + Range(info) + ")", true);
        break;
    }
    }
    return p;
}

bool AsksForHelp(const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// Names are checked here, values are not: each option is returned as its row number and raw text.
// The order is kept because ParseOptions lets a later value replace an earlier one.
Split SplitArgs(const std::vector<std::string> &args, const std::vector<const OptionInfo *> &rows) {
    Split split;
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') { // "-" alone is standard input
            split.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        // main answers these before a command runs; they are skipped so that they are not looked
        // up among the rows.
        if (arg == "--help" || arg == "-h") continue;
        // A short option is none of ours: taken for a file name it would only
        // end in a puzzling complaint about the number of arguments.
        if (arg[1] != '-') throw CliError("unknown option " + arg + " (a file of that name goes after --)", true);
        std::string name = arg.substr(2), value;
        // The first '=' ends the name, so --NAME=2=-3 leaves "2=-3" whole for an indexed option.
        const size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // rows.size() stands for "not found".
        size_t row = rows.size();
        for (size_t k = 0; k < rows.size(); ++k)
            if (name == rows[k]->name) row = k;
        if (row == rows.size()) {
            std::string guess;
            // Only names at most two edits away are suggested, and the first of equally near ones
            // is kept.
            size_t best = 3;
            for (const OptionInfo *r : rows)
                if (Distance(name, r->name) < best) {
                    best = Distance(name, r->name);
                    guess = r->name;
                }
            throw CliError("unknown option --" + name + (guess.empty() ? "" : " (did you mean --" + guess + "?)"),
                           true);
        }
        const bool flag = rows[row]->kind == OptionKind::Flag;
        if (flag && inlineValue) throw CliError("--" + name + " takes no value", true);
        if (!flag && !inlineValue) {
            if (i + 1 >= args.size()) throw CliError("--" + name + " needs a value", true);
            // The next argument is taken whatever it looks like, so a negative number can follow
            // its option.
            value = args[++i];
        }
        split.options.emplace_back(row, value);
    }
    return split;
}

// The first line gets no indent in the output but is measured as if it had one, since the caller
// has already filled those columns. With width 80 and indent 20 each line holds up to 60
// characters.
std::string Wrap(const std::string &text, size_t width, size_t indent) {
    std::string out, line;
    size_t at = 0;
    auto flush = [&] {
        if (!out.empty()) out += "\n" + std::string(indent, ' ');
        out += line;
        line.clear();
    };
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // Runs of spaces shrink to one.
        if (word.empty()) continue;
        // A word longer than the line is not broken: it gets a line of its own and sticks out.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) flush();
        line += (line.empty() ? "" : " ") + word;
    }
    flush();
    return out;
}

namespace {

// The note in words wins over the default the parser uses. A flag shows a default only through
// such a note.
std::string DefaultText(const OptionInfo &o) {
    if (o.defaultNote) return o.defaultNote;
    if (o.defaultText && o.kind != OptionKind::Flag) return o.defaultText;
    return "";
}

std::string HelpText(const OptionInfo &o) {
    const std::string d = DefaultText(o);
    return std::string(o.help) + (d.empty() ? "" : " (default " + d + ")");
}

std::string Roff(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line starting with a period or an apostrophe would be read as a roff request and vanish
    // from the page; the zero-width \& prevents that. It is added after the loop, so its own
    // backslash is not escaped.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

} // namespace

std::string OptionHelp(const std::vector<const OptionInfo *> &rows) {
    constexpr size_t kColumn = 20;
    std::string out;
    for (const OptionInfo *o : rows) {
        std::string left = "  --" + std::string(o->name) + (o->meta.empty() ? "" : " " + o->meta);
        // At least two spaces must separate the name from the help. "  --frame-ms MS" is 15
        // characters and gets 5 spaces; from 19 characters on, the help starts on the next line.
        if (left.size() + 2 > kColumn)
            left += "\n" + std::string(kColumn, ' ');
        else
            left += std::string(kColumn - left.size(), ' ');
        out += left + Wrap(HelpText(*o), 80, kColumn) + "\n";
    }
    return out;
}

std::string OptionManPage(const std::vector<const OptionInfo *> &rows) {
    std::string out;
    for (const OptionInfo *o : rows) {
        // .TP takes the line after it as the tag and the text below as its indented body, so the
        // name and value must stay on one line.
        out += ".TP\n\\fB\\-\\-" + Roff(o->name) + "\\fR";
        if (!o->meta.empty()) out += " \\fI" + Roff(o->meta) + "\\fR";
        out += "\n" + Roff(HelpText(*o)) + "\n";
    }
    return out;
}

} // namespace cli
