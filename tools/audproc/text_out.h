// What a command prints on standard output, held back until it has finished:
// a run that fails (a truncated input found at its end) prints nothing there,
// rather than part of a table that looks complete.  Memory stays small: past
// a megabyte the text waits in an unnamed temporary file.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

class TextOut {
public:
    ~TextOut();
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void put(const std::string &text);
    // Everything to standard output, flushed; a failed write is an error
    // naming standard output.
    void commit();

private:
    std::string buffer_;
    FILE *spill_ = nullptr;
};

TextOut &Out();

// printf's text as a string, however long.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A JSON string literal, and a number (null for what JSON has no number for).
std::string JsonString(const std::string &s);
std::string JsonNumber(double v, int decimals);

} // namespace cli
