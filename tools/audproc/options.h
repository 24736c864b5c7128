// The options of a command, as one typed table: each row names the option,
// says what value it takes, its default, its help text and the check of its
// value, and points at the field of the command's option record it fills.
// The table drives the parser, the command's --help and the man page's list,
// so an option's name is written once, and the command reads a field of its
// record: a mistyped name does not compile, rather than fall back to a default.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli.h"

namespace cli {

// A field an option fills: its value (the default until the option is
// given) and whether it was given.
template <typename T> struct Value {
    T value{};
    bool given = false;
    operator const T &() const { return value; }
    const T &operator*() const { return value; }
};

// An option given as N=VALUE, for the N-th input (repeatable).
struct Indexed {
    long index;
    double value;
};

enum class OptionKind { Flag, Int, Number, Choice, Text, Indexed };

// What the help, the man page and the parser know of an option.
struct OptionInfo {
    const char *name; // "frame-ms" for --frame-ms
    std::string meta; // "MS"; empty for a flag
    OptionKind kind;
    const char *defaultText;          // parsed like a given value; nullptr: no default value
    const char *defaultNote;          // the default in words, for the help ("IN's rate"), or nullptr
    double lo, hi;                    // the range of Int, Number and the value of Indexed
    std::vector<std::string> choices; // Choice
    const char *help;                 // one paragraph, without the default
};

template <typename O> struct Option {
    OptionInfo info;
    std::variant<Value<bool> O::*, Value<long> O::*, Value<double> O::*, Value<std::string> O::*,
                 std::vector<Indexed> O::*>
        field;
};

template <typename O> using OptionTable = std::vector<Option<O>>;

// ---- rows ------------------------------------------------------------------------

template <typename O> Option<O> Flag(const char *name, Value<bool> O::*field, const char *help) {
    return {{name, "", OptionKind::Flag, nullptr, nullptr, 0, 0, {}, help}, field};
}

template <typename O>
Option<O> Int(const char *name, const char *meta, Value<long> O::*field, const char *defaultText, long lo, long hi,
              const char *help, const char *defaultNote = nullptr) {
    return {{name,
             meta,
             OptionKind::Int,
             defaultText,
             defaultNote,
             static_cast<double>(lo),
             static_cast<double>(hi),
             {},
             help},
            field};
}

template <typename O>
Option<O> Number(const char *name, const char *meta, Value<double> O::*field, const char *defaultText, double lo,
                 double hi, const char *help) {
    return {{name, meta, OptionKind::Number, defaultText, nullptr, lo, hi, {}, help}, field};
}

template <typename O>
Option<O> Choice(const char *name, Value<std::string> O::*field, const char *defaultText,
                 std::vector<std::string> choices, const char *help) {
    std::string meta;
    for (const std::string &c : choices)
        meta += (meta.empty() ? "" : "|") + c;
    return {{name, meta, OptionKind::Choice, defaultText, nullptr, 0, 0, std::move(choices), help}, field};
}

template <typename O>
Option<O> Text(const char *name, const char *meta, Value<std::string> O::*field, const char *help,
               const char *defaultNote = nullptr) {
    return {{name, meta, OptionKind::Text, nullptr, defaultNote, 0, 0, {}, help}, field};
}

template <typename O>
Option<O> IndexedOption(const char *name, const char *meta, std::vector<Indexed> O::*field, double lo, double hi,
                        const char *help) {
    return {{name, meta, OptionKind::Indexed, nullptr, nullptr, lo, hi, {}, help}, field};
}

template <typename O> OptionTable<O> operator+(OptionTable<O> a, const OptionTable<O> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- parsing ---------------------------------------------------------------------

// One value of an option, checked as its row says; the message names the option.
struct Parsed {
    bool flag = false;
    long integer = 0;
    double number = 0;
    std::string text;
    Indexed indexed{0, 0};
};
Parsed ParseValue(const OptionInfo &info, const std::string &text);

// The arguments of a command, split into options (by row, in order) and
// positional arguments; "--" ends the options, "-" alone is standard input.
struct Split {
    std::vector<std::pair<size_t, std::string>> options; // row, value text
    std::vector<std::string> positional;
};
Split SplitArgs(const std::vector<std::string> &args, const std::vector<const OptionInfo *> &rows);

// Whether --help or -h comes before any "--".
bool AsksForHelp(const std::vector<std::string> &args);

template <typename O> std::vector<const OptionInfo *> Infos(const OptionTable<O> &table) {
    std::vector<const OptionInfo *> rows;
    for (const Option<O> &o : table)
        rows.push_back(&o.info);
    return rows;
}

template <typename O> void Assign(O &record, const Option<O> &row, const Parsed &p, bool given) {
    if (auto f = std::get_if<Value<bool> O::*>(&row.field))
        record.**f = {p.flag, given};
    else if (auto i = std::get_if<Value<long> O::*>(&row.field))
        record.**i = {p.integer, given};
    else if (auto d = std::get_if<Value<double> O::*>(&row.field))
        record.**d = {p.number, given};
    else if (auto t = std::get_if<Value<std::string> O::*>(&row.field))
        record.**t = {p.text, given};
    else if (auto v = std::get_if<std::vector<Indexed> O::*>(&row.field))
        (record.**v).push_back(p.indexed);
}

// The record the arguments give: every field at its default, then the
// options as given (the last of a repeated one, or all of an indexed one).
template <typename O>
O ParseOptions(const OptionTable<O> &table, const std::vector<std::string> &args,
               std::vector<std::string> *positional) {
    O record{};
    for (const Option<O> &row : table)
        if (row.info.defaultText) Assign(record, row, ParseValue(row.info, row.info.defaultText), false);
    Split split = SplitArgs(args, Infos(table));
    for (const auto &[index, text] : split.options)
        Assign(record, table[index], ParseValue(table[index].info, text), true);
    *positional = std::move(split.positional);
    return record;
}

// ---- help and the man page -------------------------------------------------------

// The option lines of a command's --help: name and value at the left, the
// help wrapped beside them, the default at its end.
std::string OptionHelp(const std::vector<const OptionInfo *> &rows);
// The same as a man page's list (.TP paragraphs).
std::string OptionManPage(const std::vector<const OptionInfo *> &rows);
// Text wrapped to width columns, every line after the first indented.
std::string Wrap(const std::string &text, size_t width, size_t indent);

} // namespace cli
