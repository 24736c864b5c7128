// Audio files through libsndfile: inputs whose length is checked against
// what their header gives, and outputs written under a temporary name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cli.h"
#include "sound_format.h"

struct sf_private_tag;

namespace cli {

// The rates a file may have: up to 100 MHz, so that a frame of up to 1000 ms
// and its arithmetic stay far inside 32 and 64 bits.
constexpr int kMaxFileRate = 100000000;

// ---- where an input's bytes come from ------------------------------------------

// libsndfile's virtual I/O over a regular file, a stream or memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool seekable() const = 0;
    virtual int64_t length() = 0;
    virtual int64_t seek(int64_t offset, int whence) = 0;
    virtual int64_t read(void *dst, int64_t count) = 0;
    virtual int64_t tell() = 0;
    // Up to n bytes from offset, for a look at the header before libsndfile
    // opens it (a stream waits only for those); the read position stays.
    virtual size_t peek(int64_t offset, unsigned char *dst, size_t n) = 0;
};

std::unique_ptr<ByteSource> FileBytes(int fd);   // a regular file, by position (closes fd at the end)
std::unique_ptr<ByteSource> StreamBytes(int fd); // a pipe or terminal, read once in order (closes fd, not 0)
// Bytes in memory, as a file or as a stream read in pieces of up to chunk bytes.
std::unique_ptr<ByteSource> MemoryBytes(const uint8_t *data, size_t size, bool asStream, size_t chunk = 65536);

// The number of sampling instants a WAV, AIFF or FLAC header gives, or -1
// when it gives none (another kind of file, a length left open as a stream's
// writer leaves it, or a compressed WAV, whose blocks are not instants).
int64_t DeclaredFrames(ByteSource &bytes);
int64_t DeclaredFrames(const unsigned char *header, size_t size);

// ---- inputs ----------------------------------------------------------------------

// A headerless input: what its bytes are (--in-type raw ...).
struct RawSpec {
    bool raw = false;
    int rate = 0, channels = 0, subtype = 0;
};

struct FileInfo {
    int64_t frames = -1; // sampling instants, -1 when not known before the end
    int rate = 0;
    int channels = 0;
    int major = 0, subtype = 0; // libsndfile's format
    int bits = 16;              // bits of a sample in the file (8, 16, 24, 32, 64), as far as it says
    bool isFloat = false;       // floating-point samples
    std::string format;         // "16-bit", "24-bit", "32-bit float", "u-law", ...
    // Whether the samples hold more than the library's 16 bits.
    bool wider() const { return bits > 16 || isFloat; }
};

// Device and inode of a file, to tell whether two names are one file.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
    bool operator==(const FileId &o) const { return valid && o.valid && dev == o.dev && ino == o.ino; }
};
FileId FileIdOf(const std::string &path); // "-": standard input; invalid when it does not exist

// How samples come out of the file before any narrowing: 16-bit files as
// int16_t, other integer encodings as left-justified int32_t, floating-point
// ones as double (full scale 1.0), which holds 64-bit float samples exactly.
enum class Native { Int16, Int32, Float };

class InputFile {
public:
    explicit InputFile(const std::string &path, const RawSpec &raw = {}); // "-": standard input
    InputFile(std::unique_ptr<ByteSource> bytes, const std::string &name, const RawSpec &raw = {});
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const FileInfo &info() const { return info_; }
    const std::string &path() const { return path_; }
    const FileId &id() const { return id_; }
    // The length is known before reading (a header that gives it, or a file).
    bool trusted() const { return info_.frames >= 0; }
    bool seekable() const;
    // Back to the first sampling instant (a file, not a stream).
    void rewind();
    int64_t position() const { return position_; }

    // Up to frames sampling instants; returns how many were read, 0 at the
    // end.  The rest of the buffer (frames * channels values) is zero-filled.
    // An input that ends before the length its header gives (a truncated
    // file) is an error: its output would otherwise look complete.
    // Samples wider than 16 bits are rounded to the nearest 16-bit value (and
    // saturated); 32-bit slots carry the 16-bit value in their upper half.
    int64_t read(int16_t *samples, int64_t frames);
    int64_t read(int32_t *slots, int64_t frames);
    // The file's own samples, as native() says.
    Native native() const;
    int64_t readNative(int16_t *samples, int64_t frames);
    int64_t readNative(int32_t *samples, int64_t frames);
    int64_t readNative(double *samples, int64_t frames);

private:
    void open(const RawSpec &raw);
    template <typename T> int64_t take(T *samples, int64_t frames);
    [[noreturn]] void truncated(int64_t got) const;
    std::string path_;
    std::unique_ptr<ByteSource> bytes_;
    sf_private_tag *file_ = nullptr;
    FileInfo info_;
    FileId id_;
    int64_t position_ = 0; // sampling instants read so far
    std::vector<int32_t> ints_;
    std::vector<double> doubles_;
};

// Narrowing to the library's 16 bits: to the nearest value, halves up, saturated.
int16_t RoundTo16(int32_t v);
int16_t RoundTo16(double v); // full scale 1.0; NaN is silence

// ---- outputs ---------------------------------------------------------------------

// What an output is written as: its type and encoding, resolved from --type,
// --encoding and its name.
struct OutputFormat {
    const FileType *type = nullptr;
    int subtype = 0;
    std::string text() const; // "WAV 16-bit"
    bool wider() const;       // holds more than 16 bits a sample
};

// The options that decide it.  bits is the width of what the library hands
// over (16-bit samples or 32-bit slots).
struct OutputSpec {
    std::string type, encoding; // empty: by the name, and the type's usual encoding
    bool noClobber = false;
};
OutputFormat ResolveOutputFormat(const std::string &path, const OutputSpec &spec, int bits, int channels);

// Refuses, before any work, an output that is one of the inputs (by device
// and inode, so another name of the same file is found), and with
// --no-clobber an output that exists.  "-" is standard output.
void CheckOutputs(const std::vector<std::string> &outputs, const std::vector<std::string> &inputs, bool noClobber);

struct OutputSink;

// A file written under a short temporary name in its folder and renamed only
// by commit(); dropped without commit (an error, an interrupt) it is removed,
// so a half-written file is never left behind as if it were complete.  An
// existing file it replaces keeps its mode (and, where permitted, its owner).
// "-" writes to standard output, and a device or a pipe is written as it is
// named: as a stream (WAV, raw, FLAC or OGG), whose length the header gives
// when frames says it, or leaves open.
class OutputFile {
public:
    OutputFile(const std::string &path, const OutputFormat &format, int rate, int channels, int64_t frames = -1,
               bool noClobber = false);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const int16_t *samples, int64_t frames);
    void write(const int32_t *samples, int64_t frames); // full-scale 32-bit values
    void write(const double *samples, int64_t frames);  // full scale 1.0
    void commit();
    const std::string &path() const { return path_; }
    // "standard output" for "-".
    std::string name() const;

private:
    template <typename T> void put(const T *samples, int64_t frames);
    [[noreturn]] void fail(const std::string &what) const;
    void discard();
    std::string path_, temp_;
    std::unique_ptr<OutputSink> sink_;
    sf_private_tag *file_ = nullptr;
    int slot_ = -1;
    bool noClobber_;
    bool committed_ = false;
    bool pad_ = false;      // a WAV stream of odd size ends with a pad byte
    int64_t expected_ = -1; // the frames a stream's header gives
    int64_t written_ = 0;
};

// Removes the temporary files of OutputFile when the process is interrupted.
void InstallInterruptCleanup();

} // namespace cli
