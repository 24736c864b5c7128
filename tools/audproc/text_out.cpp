// Standard output, held back until the command has finished.
#include "text_out.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "cli.h"

namespace cli {

namespace {
// Gathers a command's output in memory, moves it to a temporary file whenever it reaches this many
// bytes (1,048,576), and copies it all to standard output on commit. The file holds the older text
// and the buffer the newer, so commit must write them in that order. Text never committed is
// dropped with the object.
constexpr size_t kHeld = 1 << 20;
}

TextOut::~TextOut() {
    if (spill_) std::fclose(spill_);
}

void TextOut::put(const std::string &text) {
    buffer_ += text;
    // Tested after appending, so a long text is never split and the buffer is below kHeld whenever
    // put returns normally.
    if (buffer_.size() < kHeld) return;
    if (!spill_ && !(spill_ = std::tmpfile()))
        throw CliError(std::string("cannot hold the output for standard output: ") + std::strerror(errno));
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), spill_) != buffer_.size())
        throw CliError(std::string("cannot hold the output for standard output: ") + std::strerror(errno));
    buffer_.clear();
}

namespace {

std::string VFormat(const char *format, va_list args) {
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    char line[512];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
        text.assign(line, static_cast<size_t>(n));
    } else if (n >= 0) {
        // For a 600-character result the first pass kept only 511; the string grows to 601 to make
        // room for the terminating NUL, then shrinks to 600.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

} // namespace

std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

void TextOut::print(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = VFormat(format, args);
    va_end(args);
    put(text);
}

void TextOut::commit() {
    auto failed = [] { throw CliError(std::string("standard output: cannot write: ") + std::strerror(errno)); };
    if (spill_) {
        // The stream was being written: it must be flushed and repositioned before it may be read.
        if (std::fflush(spill_) != 0 || std::fseek(spill_, 0, SEEK_SET) != 0) failed();
        char chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, spill_)) > 0;)
            if (std::fwrite(chunk, 1, n, stdout) != n) failed();
        // fread returns 0 both at the end and on an error; only ferror tells them apart.
        if (std::ferror(spill_)) failed();
        std::fclose(spill_);
        // Keeps the destructor from closing the file a second time.
        spill_ = nullptr;
    }
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) failed();
    buffer_.clear();
    // stdout has a buffer of its own, so a full disk may show only at this flush.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed();
}

TextOut &Out() {
    static TextOut out;
    return out;
}

std::string JsonString(const std::string &s) {
    std::string out = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up pass through unchanged; as negative chars they would
    // count as control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonNumber(double v, int decimals) {
    if (!std::isfinite(v)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    // A tiny negative value prints as "-0.00": zero has no sign.
    const std::string t = text;
    // -0.004 at two decimals prints "-0.00" and becomes "0.00"; "-0.01" contains a 1 and keeps its
    // sign.
    return t[0] == '-' && t.find_first_not_of("-0.") == std::string::npos ? t.substr(1) : t;
}

} // namespace cli
