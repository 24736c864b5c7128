// Audio files through libsndfile's virtual I/O: inputs from files, streams or
// memory, checked against the length their header gives; outputs under a
// temporary name, or as a stream.
#include "sound_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Temporary names of the files being written, for the interrupt handler.
// Plain pointers in a fixed table: the handler may only read them.
constexpr int kMaxTemps = 64;
char *volatile gTemps[kMaxTemps];

int RegisterTemp(const std::string &path) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (!gTemps[i]) {
            gTemps[i] = strdup(path.c_str());
            return i;
        }
    return -1;
}

void UnregisterTemp(int slot) {
    if (slot < 0) return;
    char *p = gTemps[slot];
    gTemps[slot] = nullptr;
    std::free(p);
}

extern "C" void OnInterrupt(int sig) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (gTemps[i]) unlink(gTemps[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string Errno(int err) { return std::strerror(err); }

} // namespace

void InstallInterruptCleanup() {
    // A signal ignored from the start (nohup's HUP, INT and QUIT of a
    // background job) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) signal(sig, OnInterrupt);
    }
}

// ---- byte sources -----------------------------------------------------------------

namespace {

// A regular file, read by position.
class FileSource : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override { close(fd_); }
    bool seekable() const override { return true; }
    int64_t length() override {
        struct stat st;
        return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    int64_t seek(int64_t offset, int whence) override {
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : length();
        if (base < 0 || offset < -base) return -1;
        position_ = base + offset;
        return position_;
    }
    int64_t read(void *dst, int64_t count) override {
        int64_t done = 0;
        while (done < count) {
            const ssize_t n = pread(fd_, static_cast<char *>(dst) + done, static_cast<size_t>(count - done),
                                    static_cast<off_t>(position_ + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        position_ += done;
        return done;
    }
    int64_t tell() override { return position_; }
    size_t peek(int64_t offset, unsigned char *dst, size_t n) override {
        const ssize_t got = pread(fd_, dst, n, static_cast<off_t>(offset));
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

private:
    int fd_;
    int64_t position_ = 0;
};

// A stream that cannot seek (a pipe): the FLAC decoder reads the start of the
// stream twice, so the first bytes stay at hand; past them only what has not
// been taken yet is kept.
class StreamSource : public ByteSource {
public:
    static constexpr size_t kHead = 1 << 20;
    bool seekable() const override { return false; }
    // A stream says how long it is, or not; once its end has been seen (a
    // short stream, during the look at its header) its length is known.
    int64_t length() override { return eof_ ? base_ + static_cast<int64_t>(bytes_.size()) : INT64_MAX; }
    int64_t seek(int64_t offset, int whence) override {
        const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position_ + offset : -1;
        if (to < base_) return -1; // gone, or from the end, which a stream does not know
        // Far ahead (a look for chunks after a long data chunk) would mean
        // holding all of the stream in between: refused, as a pipe would.
        if (to > base_ + static_cast<int64_t>(bytes_.size() + kHead)) return -1;
        position_ = to;
        return to;
    }
    int64_t read(void *dst, int64_t count) override {
        fill(position_ + count);
        const int64_t end = base_ + static_cast<int64_t>(bytes_.size());
        const int64_t n = std::max<int64_t>(0, std::min(count, end - position_));
        if (n > 0) std::memcpy(dst, bytes_.data() + (position_ - base_), static_cast<size_t>(n));
        position_ += n;
        // Drop what has been read, once past the head; a look past the end
        // (for chunks after the data) reads nothing and drops nothing.
        if (n > 0 && position_ > static_cast<int64_t>(kHead)) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + (position_ - base_));
            base_ = position_;
        }
        return n;
    }
    int64_t tell() override { return position_; }
    size_t peek(int64_t offset, unsigned char *dst, size_t n) override {
        fill(offset + static_cast<int64_t>(n));
        const int64_t from = offset - base_, end = static_cast<int64_t>(bytes_.size());
        if (from < 0 || from >= end) return 0;
        const size_t have = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end - from));
        std::memcpy(dst, bytes_.data() + from, have);
        return have;
    }

protected:
    // Up to n more bytes of the stream; 0 at its end.
    virtual size_t more(char *dst, size_t n) = 0;

private:
    void fill(int64_t upto) {
        char chunk[65536];
        while (!eof_ && base_ + static_cast<int64_t>(bytes_.size()) < upto) {
            const size_t n = more(chunk, sizeof chunk);
            if (n == 0) {
                eof_ = true;
                break;
            }
            bytes_.insert(bytes_.end(), chunk, chunk + n);
        }
    }
    std::vector<char> bytes_; // the stream from offset base_ on
    int64_t base_ = 0, position_ = 0;
    bool eof_ = false;
};

class PipeSource : public StreamSource {
public:
    PipeSource(int fd, bool own) : fd_(fd), own_(own) {}
    ~PipeSource() override {
        if (own_) close(fd_);
    }

private:
    size_t more(char *dst, size_t n) override {
        for (;;) {
            const ssize_t got = ::read(fd_, dst, n);
            if (got < 0 && errno == EINTR) continue;
            return got > 0 ? static_cast<size_t>(got) : 0;
        }
    }
    int fd_;
    bool own_;
};

class MemoryStream : public StreamSource {
public:
    MemoryStream(const uint8_t *data, size_t size, size_t chunk) : data_(data), size_(size), chunk_(chunk) {}

private:
    size_t more(char *dst, size_t n) override {
        const size_t take = std::min({n, chunk_, size_ - at_});
        std::memcpy(dst, data_ + at_, take);
        at_ += take;
        return take;
    }
    const uint8_t *data_;
    size_t size_, chunk_, at_ = 0;
};

class MemoryFile : public ByteSource {
public:
    MemoryFile(const uint8_t *data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
    bool seekable() const override { return true; }
    int64_t length() override { return size_; }
    int64_t seek(int64_t offset, int whence) override {
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : size_;
        if (offset < -base) return -1;
        position_ = base + offset;
        return position_;
    }
    int64_t read(void *dst, int64_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min(count, size_ - position_));
        if (n > 0) std::memcpy(dst, data_ + position_, static_cast<size_t>(n));
        position_ += n;
        return n;
    }
    int64_t tell() override { return position_; }
    size_t peek(int64_t offset, unsigned char *dst, size_t n) override {
        if (offset < 0 || offset >= size_) return 0;
        const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - offset));
        std::memcpy(dst, data_ + offset, take);
        return take;
    }

private:
    const uint8_t *data_;
    int64_t size_, position_ = 0;
};

sf_count_t SourceLength(void *user) { return static_cast<ByteSource *>(user)->length(); }
sf_count_t SourceSeek(sf_count_t offset, int whence, void *user) {
    return static_cast<ByteSource *>(user)->seek(offset, whence);
}
sf_count_t SourceRead(void *dst, sf_count_t count, void *user) {
    return static_cast<ByteSource *>(user)->read(dst, count);
}
sf_count_t SourceWrite(const void *, sf_count_t, void *) { return 0; }
sf_count_t SourceTell(void *user) { return static_cast<ByteSource *>(user)->tell(); }

} // namespace

std::unique_ptr<ByteSource> FileBytes(int fd) { return std::make_unique<FileSource>(fd); }
std::unique_ptr<ByteSource> StreamBytes(int fd) { return std::make_unique<PipeSource>(fd, fd != 0); }
std::unique_ptr<ByteSource> MemoryBytes(const uint8_t *data, size_t size, bool asStream, size_t chunk) {
    if (asStream) return std::make_unique<MemoryStream>(data, size, std::max<size_t>(1, chunk));
    return std::make_unique<MemoryFile>(data, size);
}

// ---- the length a header gives --------------------------------------------------

namespace {

uint32_t Le16(const unsigned char *p) { return p[0] | p[1] << 8; }
uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Be32(const unsigned char *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// WAV format tags whose data is a whole number of blockAlign-byte instants.
bool PlainWavTag(uint32_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

// How far the looks at a header go: as far as a stream keeps its first bytes
// at hand (it gives up what it holds past them later).
constexpr int64_t kHeaderScan = StreamSource::kHead;

// The chunked containers, from the first 12 bytes: a WAV (little-endian chunk
// sizes) or an AIFF / AIFC (big-endian).
enum class Chunked { kNone, kRiff, kAiff };
Chunked ChunkedOf(const unsigned char *h) {
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) return Chunked::kRiff;
    if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0))
        return Chunked::kAiff;
    return Chunked::kNone;
}

} // namespace

int64_t DeclaredFrames(ByteSource &bytes) {
    unsigned char h[40];
    auto at = [&](int64_t offset, size_t n) {
        return offset + static_cast<int64_t>(n) <= kHeaderScan && bytes.peek(offset, h, n) == n;
    };
    if (!at(0, 12)) return -1;
    if (std::memcmp(h, "fLaC", 4) == 0) {
        // STREAMINFO first: 36 bits of total samples after rate, channels, bits.
        if ((h[4] & 0x7F) != 0 || !at(18, 8)) return -1;
        const uint64_t total = static_cast<uint64_t>(h[3] & 0x0F) << 32 | Be32(h + 4);
        return total == 0 ? -1 : static_cast<int64_t>(total);
    }
    const Chunked kind = ChunkedOf(h);
    if (kind == Chunked::kNone) return -1;
    const bool riff = kind == Chunked::kRiff, aiff = kind == Chunked::kAiff;
    uint32_t blockAlign = 0;
    bool plain = false;
    for (int64_t offset = 12; at(offset, 8);) {
        const uint32_t size = riff ? Le32(h + 4) : Be32(h + 4);
        char id[4];
        std::memcpy(id, h, 4);
        if (riff && std::memcmp(id, "fmt ", 4) == 0 && at(offset + 8, 16)) {
            uint32_t tag = Le16(h);
            blockAlign = Le16(h + 12);
            if (tag == 0xFFFE && size >= 40 && at(offset + 32, 2)) tag = Le16(h); // the sub-format's tag
            plain = PlainWavTag(tag);
        }
        if (riff && std::memcmp(id, "data", 4) == 0) {
            if (size == 0xFFFFFFFFu || size == 0 || blockAlign == 0 || !plain) return -1;
            return size / blockAlign;
        }
        if (aiff && std::memcmp(id, "COMM", 4) == 0) return at(offset + 10, 4) ? Be32(h) : -1;
        offset += 8 + static_cast<int64_t>(size) + (size & 1); // chunks of odd size are padded
    }
    return -1;
}

namespace {

std::string StreamHeaderProblem(ByteSource &bytes) {
    // libsndfile steps over the chunks before a stream's sound data in its
    // header buffer; one whose size reaches past the stream's end or far
    // ahead sends it round a loop that grows its memory without bound (a
    // 188-byte WAV took 24 GB through a pipe).  By name, the file's length
    // bounds the same walk.
    unsigned char h[12];
    if (bytes.peek(0, h, 12) != 12) return "";
    const Chunked kind = ChunkedOf(h);
    if (kind == Chunked::kNone) return "";
    const bool riff = kind == Chunked::kRiff;
    for (int64_t offset = 12; offset + 8 <= kHeaderScan && bytes.peek(offset, h, 8) == 8;) {
        if (std::memcmp(h, riff ? "data" : "SSND", 4) == 0) return "";
        const uint32_t size = riff ? Le32(h + 4) : Be32(h + 4);
        const int64_t end = offset + 8 + static_cast<int64_t>(size) + (size & 1);
        if (end > kHeaderScan)
            return "a chunk of " + std::to_string(size) + " bytes before the sound data goes past the first " +
                   std::to_string(kHeaderScan) + " bytes, which a stream cannot step over";
        if (bytes.peek(end - 1, h, 1) != 1)
            return "a chunk of " + std::to_string(size) + " bytes before the sound data goes past the stream's end";
        offset = end;
    }
    return "";
}

} // namespace

int64_t DeclaredFrames(const unsigned char *header, size_t size) {
    MemoryFile bytes(header, size);
    return DeclaredFrames(bytes);
}

// ---- inputs ------------------------------------------------------------------------

FileId FileIdOf(const std::string &path) {
    struct stat st;
    FileId id;
    if ((path == "-" ? fstat(0, &st) : stat(path.c_str(), &st)) == 0 && S_ISREG(st.st_mode)) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.valid = true;
    }
    return id;
}

InputFile::InputFile(const std::string &path, const RawSpec &raw) : path_(path) {
    struct stat st;
    int fd = 0;
    if (path != "-") {
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw CliError(path + ": cannot read: is a directory");
        fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) throw CliError(path + ": cannot read: " + Errno(errno));
    }
    id_ = FileIdOf(path);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        bytes_ = FileBytes(path == "-" ? dup(0) : fd);
    else
        bytes_ = StreamBytes(fd); // standard input stays open
    open(raw);
}

InputFile::InputFile(std::unique_ptr<ByteSource> bytes, const std::string &name, const RawSpec &raw)
    : path_(name), bytes_(std::move(bytes)) {
    open(raw);
}

void InputFile::open(const RawSpec &raw) {
    SF_INFO sf;
    std::memset(&sf, 0, sizeof sf);
    if (raw.raw) {
        sf.format = SF_FORMAT_RAW | raw.subtype;
        sf.samplerate = raw.rate;
        sf.channels = raw.channels;
    }
    const int64_t declared = raw.raw ? -1 : DeclaredFrames(*bytes_);
    if (!raw.raw && !bytes_->seekable()) {
        const std::string problem = StreamHeaderProblem(*bytes_);
        if (!problem.empty()) throw CliError(path_ + ": cannot read: " + problem);
    }
    static SF_VIRTUAL_IO io = {SourceLength, SourceSeek, SourceRead, SourceWrite, SourceTell};
    file_ = sf_open_virtual(&io, SFM_READ, &sf, bytes_.get());
    if (!file_) throw CliError(path_ + ": cannot read: " + sf_strerror(nullptr));
    // No destructor runs for a constructor that throws: close before a refusal.
    auto refuse = [this](const std::string &why) {
        sf_close(file_);
        file_ = nullptr;
        throw CliError(path_ + ": cannot read: " + why);
    };
    if (sf.samplerate < 1 || sf.samplerate > kMaxFileRate)
        refuse("its rate of " + std::to_string(sf.samplerate) + " Hz is out of range (1 to " +
               std::to_string(kMaxFileRate) + " Hz)");
    if (sf.channels < 1) refuse("it has no channels");
    info_.rate = sf.samplerate;
    info_.channels = sf.channels;
    info_.major = sf.format & SF_FORMAT_TYPEMASK;
    info_.subtype = sf.format & SF_FORMAT_SUBMASK;
    if (const Encoding *e = EncodingOf(info_.subtype)) {
        info_.format = e->text;
        info_.bits = e->bits;
        info_.isFloat = e->isFloat;
    } else {
        info_.format = "compressed";
    }
    if (bytes_->seekable()) {
        // A file: libsndfile takes a WAV or AIFF file that ends early for as
        // long as what it holds; the header says how long it should be.  An
        // OGG file whose last page is missing has no length at all.
        if (sf.frames == SF_COUNT_MAX && info_.major == SF_FORMAT_OGG)
            refuse("its length is unknown: the end of the stream is missing (truncated?)");
        info_.frames = sf.frames == SF_COUNT_MAX ? -1 : sf.frames;
        if (declared > info_.frames && info_.frames >= 0)
            refuse("the file ends after " + std::to_string(info_.frames) + " of the " + std::to_string(declared) +
                   " frames its header gives (truncated?)");
    } else {
        // A stream: the header's length, where it gives one, is checked at its end.
        info_.frames = declared;
    }
}

InputFile::~InputFile() {
    if (file_) sf_close(file_);
}

bool InputFile::seekable() const { return bytes_->seekable(); }

void InputFile::rewind() {
    if (!bytes_->seekable() || sf_seek(file_, 0, SEEK_SET) != 0)
        throw CliError(path_ + ": cannot read it twice (a stream); name a file");
    position_ = 0;
}

Native InputFile::native() const {
    if (info_.isFloat) return Native::Float;
    return info_.bits > 16 ? Native::Int32 : Native::Int16;
}

void InputFile::truncated(int64_t got) const {
    const int err = sf_error(file_);
    throw CliError(path_ + ": cannot read: the file ends after " + std::to_string(got) + " of the " +
                   std::to_string(info_.frames) + " frames its header gives (truncated?)" +
                   (err ? std::string("; ") + sf_strerror(file_) : std::string()));
}

namespace {
sf_count_t ReadFrames(SNDFILE *f, int16_t *p, sf_count_t n) { return sf_readf_short(f, p, n); }
sf_count_t ReadFrames(SNDFILE *f, int32_t *p, sf_count_t n) { return sf_readf_int(f, reinterpret_cast<int *>(p), n); }
sf_count_t ReadFrames(SNDFILE *f, double *p, sf_count_t n) { return sf_readf_double(f, p, n); }
} // namespace

template <typename T> int64_t InputFile::take(T *samples, int64_t frames) {
    int64_t want = frames;
    if (info_.frames >= 0) want = std::min(want, info_.frames - position_);
    int64_t got = want > 0 ? ReadFrames(file_, samples, want) : 0;
    if (got < 0) got = 0;
    if (got < want) {
        if (info_.frames >= 0) truncated(position_ + got);
        // A stream of unknown length ends here, unless the decoder failed.
        if (sf_error(file_))
            throw CliError(path_ + ": cannot read after " + std::to_string(position_ + got) +
                           " frames: " + sf_strerror(file_));
    }
    position_ += got;
    const size_t channels = static_cast<size_t>(info_.channels);
    std::fill(samples + static_cast<size_t>(got) * channels, samples + static_cast<size_t>(frames) * channels, T(0));
    return got;
}

int64_t InputFile::readNative(int16_t *samples, int64_t frames) { return take(samples, frames); }
int64_t InputFile::readNative(int32_t *samples, int64_t frames) { return take(samples, frames); }
int64_t InputFile::readNative(double *samples, int64_t frames) { return take(samples, frames); }

int16_t RoundTo16(int32_t v) {
    return v >= 0x7FFF8000 ? int16_t{32767} : static_cast<int16_t>((static_cast<int64_t>(v) + 0x8000) >> 16);
}

int16_t RoundTo16(double v) {
    if (std::isnan(v)) return 0;
    const double x = std::floor(v * 32768.0 + 0.5);
    return static_cast<int16_t>(x < -32768.0 ? -32768.0 : x > 32767.0 ? 32767.0 : x);
}

int64_t InputFile::read(int16_t *samples, int64_t frames) {
    const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(info_.channels);
    switch (native()) {
    case Native::Int16: return take(samples, frames);
    case Native::Int32: {
        ints_.resize(values);
        const int64_t got = take(ints_.data(), frames);
        for (size_t k = 0; k < values; ++k)
            samples[k] = RoundTo16(ints_[k]);
        return got;
    }
    case Native::Float:
    default: {
        doubles_.resize(values);
        const int64_t got = take(doubles_.data(), frames);
        for (size_t k = 0; k < values; ++k)
            samples[k] = RoundTo16(doubles_[k]);
        return got;
    }
    }
}

int64_t InputFile::read(int32_t *slots, int64_t frames) {
    const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(info_.channels);
    auto slot = [](int16_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16); };
    if (native() == Native::Int32) {
        const int64_t got = take(slots, frames);
        for (size_t k = 0; k < values; ++k)
            slots[k] = slot(RoundTo16(slots[k]));
        return got;
    }
    std::vector<int16_t> narrow(values);
    const int64_t got = read(narrow.data(), frames);
    for (size_t k = 0; k < values; ++k)
        slots[k] = slot(narrow[k]);
    return got;
}

// ---- outputs ---------------------------------------------------------------------------

namespace {

// A device, a pipe or a terminal, or standard output on one: written in order.
bool IsStream(const std::string &path) {
    struct stat st;
    if (path == "-") {
        if (fstat(1, &st) != 0 || !S_ISREG(st.st_mode)) return true;
        const int flags = fcntl(1, F_GETFL);
        return flags < 0 || (flags & O_APPEND) || lseek(1, 0, SEEK_CUR) < 0;
    }
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The encodings a stream is written in: a WAV header of its own, or none.
bool StreamEncoding(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return true;
    default: return false;
    }
}

mode_t Umask() {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

} // namespace

std::string OutputFormat::text() const {
    const Encoding *e = EncodingOf(subtype);
    std::string t = type ? type->name : "?";
    for (char &c : t)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return t + " " + (e ? e->text : "?");
}

bool OutputFormat::wider() const {
    const Encoding *e = EncodingOf(subtype);
    return e && (e->bits > 16 || e->isFloat);
}

OutputFormat ResolveOutputFormat(const std::string &path, const OutputSpec &spec, int bits, int channels) {
    OutputFormat f;
    struct stat st;
    if (path != "-" && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw CliError(path + ": is a directory; name the file to write", true);
    const bool stream = IsStream(path);
    if (!spec.type.empty()) {
        f.type = FindFileType(spec.type);
        if (!f.type) throw CliError("--type: '" + spec.type + "' is none of " + FileTypeNames(), true);
    } else if (!(f.type = FileTypeOfPath(path))) {
        if (path != "-" && !stream) {
            const size_t slash = path.rfind('/'), dot = path.rfind('.');
            const bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
            throw CliError(
                path + ": " +
                    (ext ? "unknown file type '" + path.substr(dot) + "'" : std::string("no file type in its name")) +
                    "; add --type (" + FileTypeNames() + ")",
                true);
        }
        f.type = FindFileType("wav");
    }
    if (!spec.encoding.empty()) {
        const Encoding *e = FindEncoding(spec.encoding);
        if (!e) throw CliError("--encoding: '" + spec.encoding + "' is none of libsndfile's encodings", true);
        if (!TypeTakes(f.type->major, e->subtype, channels))
            throw CliError("--encoding: " + f.type->name + " with " + std::to_string(channels) + " channel(s) takes " +
                               EncodingNamesFor(f.type->major) + ", not " + e->name,
                           true);
        f.subtype = e->subtype;
    } else if (!(f.subtype = DefaultSubtype(*f.type, bits, channels))) {
        throw CliError(path + ": " + f.type->name + " holds no " + std::to_string(channels) + "-channel sound", true);
    }
    if (stream) {
        const bool ok = f.type->major == SF_FORMAT_FLAC || f.type->major == SF_FORMAT_OGG ||
                        ((f.type->major == SF_FORMAT_WAV || f.type->major == SF_FORMAT_RAW) &&
                         StreamEncoding(f.subtype));
        if (!ok)
            throw CliError((path == "-" ? std::string("standard output") : path) + ": " + f.text() +
                               " cannot be written to a stream (a pipe or a device); write WAV or raw PCM, FLAC or OGG",
                           true);
    }
    return f;
}

void CheckOutputs(const std::vector<std::string> &outputs, const std::vector<std::string> &inputs, bool noClobber) {
    std::vector<FileId> ids;
    for (const std::string &in : inputs)
        ids.push_back(FileIdOf(in));
    for (const std::string &out : outputs) {
        FileId id;
        struct stat st;
        if ((out == "-" ? fstat(1, &st) : stat(out.c_str(), &st)) == 0 && S_ISREG(st.st_mode)) {
            id.dev = st.st_dev;
            id.ino = st.st_ino;
            id.valid = true;
        }
        const std::string name = out == "-" ? "standard output" : out;
        for (size_t k = 0; k < inputs.size(); ++k)
            if (id == ids[k])
                throw CliError(name + " is the input " + (inputs[k] == "-" ? "standard input" : inputs[k]) +
                                   " (the same file): nothing is written; write the output elsewhere",
                               true);
        if (noClobber && out != "-" && id.valid) throw CliError(out + ": exists (--no-clobber): left as it was");
    }
}

// libsndfile's virtual I/O for writing: a temporary file or standard output
// by position, or a stream in order.  Every write is checked; the first
// failure is kept and reported.
struct OutputSink {
    int fd = -1;
    bool own = false;      // the fd is closed at the end
    bool seekable = false; // written by position, from base on
    // A stream whose writer goes back to fill in its header (FLAC): once it
    // cannot, what it writes for that would land at the end, as garbage.
    bool dropAfterSeek = false, dropping = false;
    int64_t base = 0, position = 0, end = 0;
    int error = 0;

    // What was written last and is not yet on its way, from heldAt on:
    // libsndfile writes a frame at a time, the file gets it in 64 KiB writes.
    static constexpr size_t kHold = 1 << 16;
    std::vector<char> held;
    int64_t heldAt = 0;

    // Sends what is held; the first failure is kept, and nothing after it is sent.
    void flush() {
        const char *p = held.data();
        size_t left = held.size();
        int64_t at = heldAt;
        while (left > 0 && !error) {
            const ssize_t w = seekable ? pwrite(fd, p, left, static_cast<off_t>(base + at)) : ::write(fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = w < 0 ? errno : EIO;
            } else {
                p += w;
                left -= static_cast<size_t>(w);
                at += w;
            }
        }
        held.clear();
    }
    int64_t put(const void *data, int64_t count) {
        if (dropping) return count;
        if (error) return 0;
        // What does not follow what is held (a header filled in) waits until that is sent.
        if (!held.empty() && position != heldAt + static_cast<int64_t>(held.size())) flush();
        if (held.empty()) heldAt = position;
        const char *p = static_cast<const char *>(data);
        held.insert(held.end(), p, p + count);
        position += count;
        end = std::max(end, position);
        if (held.size() >= kHold) flush();
        return error ? 0 : count;
    }
    static sf_count_t Length(void *user) { return static_cast<OutputSink *>(user)->end; }
    static sf_count_t Seek(sf_count_t offset, int whence, void *user) {
        OutputSink *s = static_cast<OutputSink *>(user);
        if (!s->seekable) {
            // Where it is already it may go; anywhere else a stream cannot.
            if ((whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == s->position))
                return s->position;
            s->dropping = s->dropAfterSeek;
            return -1;
        }
        const int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->end;
        if (offset < -from) return -1;
        s->position = from + offset;
        return s->position;
    }
    static sf_count_t Read(void *dst, sf_count_t count, void *user) {
        OutputSink *s = static_cast<OutputSink *>(user);
        if (!s->seekable) return 0;
        s->flush();
        const ssize_t n = pread(s->fd, dst, static_cast<size_t>(count), static_cast<off_t>(s->base + s->position));
        if (n <= 0) return 0;
        s->position += n;
        return n;
    }
    static sf_count_t Write(const void *data, sf_count_t count, void *user) {
        return static_cast<OutputSink *>(user)->put(data, count);
    }
    static sf_count_t Tell(void *user) { return static_cast<OutputSink *>(user)->position; }
};

namespace {

// The header of a WAV stream: PCM, float, A-law or u-law.  The sizes are
// those of frames instants, or the largest a RIFF file holds when the length
// is not known (as programs writing a pipe leave them).
std::vector<unsigned char> WavStreamHeader(int subtype, int rate, int channels, int64_t frames) {
    const Encoding *e = EncodingOf(subtype);
    const uint32_t bits = static_cast<uint32_t>(e ? e->bits : 16);
    const uint32_t tag = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE ? 3
                         : subtype == SF_FORMAT_ALAW                               ? 6
                         : subtype == SF_FORMAT_ULAW                               ? 7
                                                                                   : 1;
    const uint32_t fmtSize = tag == 1 ? 16 : 18;
    const uint32_t blockAlign = static_cast<uint32_t>(channels) * bits / 8;
    const uint64_t data = frames >= 0 ? static_cast<uint64_t>(frames) * blockAlign : 0xFFFFFFFFu;
    const uint64_t riff = 20 + fmtSize + data + (data & 1);
    const bool open = riff > 0xFFFFFFFFu;
    std::vector<unsigned char> h;
    auto put = [&h](uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            h.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    auto tag4 = [&h](const char *s) { h.insert(h.end(), s, s + 4); };
    tag4("RIFF");
    put(open ? 0xFFFFFFFFu : static_cast<uint32_t>(riff), 4);
    tag4("WAVE");
    tag4("fmt ");
    put(fmtSize, 4);
    put(tag, 2);
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate) * blockAlign, 4);
    put(blockAlign, 2);
    put(bits, 2);
    if (fmtSize == 18) put(0, 2);
    tag4("data");
    put(open ? 0xFFFFFFFFu : static_cast<uint32_t>(data), 4);
    return h;
}

} // namespace

OutputFile::OutputFile(const std::string &path, const OutputFormat &format, int rate, int channels, int64_t frames,
                       bool noClobber)
    : path_(path), sink_(std::make_unique<OutputSink>()), noClobber_(noClobber) {
    OutputSink &sink = *sink_;
    const bool stream = IsStream(path);
    if (path == "-") {
        sink.fd = 1;
        if (!stream) {
            sink.seekable = true;
            sink.base = lseek(1, 0, SEEK_CUR);
        }
    } else if (stream) {
        sink.fd = ::open(path.c_str(), O_WRONLY);
        if (sink.fd < 0) throw CliError(path + ": cannot write: " + Errno(errno));
        sink.own = true;
    } else {
        struct stat st;
        const bool exists = stat(path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) throw CliError(path + ": is a directory; name the file to write", true);
        // A short name in the output's folder, whatever the length of its own.
        const size_t slash = path.rfind('/');
        temp_ = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".audproc-XXXXXX";
        std::vector<char> name(temp_.begin(), temp_.end());
        name.push_back('\0');
        sink.fd = mkstemp(name.data());
        if (sink.fd < 0) throw CliError(path + ": cannot write: " + Errno(errno));
        temp_ = name.data();
        slot_ = RegisterTemp(temp_);
        sink.own = true;
        sink.seekable = true;
        // The file it replaces keeps its mode, and its owner where that is
        // permitted (the group alone, else nothing); a new file gets the umask's.
        if (exists) {
            fchmod(sink.fd, st.st_mode & 07777);
            if (fchown(sink.fd, st.st_uid, st.st_gid) != 0 && fchown(sink.fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            }
        } else {
            fchmod(sink.fd, 0666 & ~Umask());
        }
    }
    SF_INFO sf;
    std::memset(&sf, 0, sizeof sf);
    sf.samplerate = rate;
    sf.channels = channels;
    sf.format = format.type->major | format.subtype;
    if (stream && format.type->major == SF_FORMAT_WAV) {
        // libsndfile would write a WAV header meant to be filled in later: the
        // stream gets one of its own, and the samples as raw data after it.
        const std::vector<unsigned char> h = WavStreamHeader(format.subtype, rate, channels, frames);
        sink.put(h.data(), static_cast<int64_t>(h.size()));
        if (sink.error) fail(Errno(sink.error));
        sf.format = SF_FORMAT_RAW | format.subtype | SF_ENDIAN_LITTLE;
        expected_ = frames;
        pad_ = frames >= 0 && (frames * channels * (EncodingOf(format.subtype)->bits / 8)) % 2 != 0;
    } else if (format.type->major == SF_FORMAT_RAW) {
        sf.format |= SF_ENDIAN_LITTLE;
    }
    sink.dropAfterSeek = stream && format.type->major == SF_FORMAT_FLAC;
    static SF_VIRTUAL_IO io = {OutputSink::Length, OutputSink::Seek, OutputSink::Read, OutputSink::Write,
                               OutputSink::Tell};
    file_ = sf_open_virtual(&io, SFM_WRITE, &sf, sink_.get());
    if (!file_) {
        const std::string why = sf_strerror(nullptr);
        discard();
        throw CliError(name() + ": cannot write: " + why);
    }
    // Integer samples into a floating-point file: full scale is 1.0 (libsndfile
    // would otherwise store the integers' values as they are).
    sf_command(file_, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::name() const { return path_ == "-" ? "standard output" : path_; }

void OutputFile::fail(const std::string &what) const { throw CliError(name() + ": cannot write: " + what); }

void OutputFile::discard() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (sink_->own && sink_->fd >= 0) close(sink_->fd);
    sink_->fd = -1;
    if (!temp_.empty() && !committed_) unlink(temp_.c_str());
    UnregisterTemp(slot_);
    slot_ = -1;
}

namespace {
sf_count_t WriteFrames(SNDFILE *f, const int16_t *p, sf_count_t n) { return sf_writef_short(f, p, n); }
sf_count_t WriteFrames(SNDFILE *f, const int32_t *p, sf_count_t n) {
    return sf_writef_int(f, reinterpret_cast<const int *>(p), n);
}
sf_count_t WriteFrames(SNDFILE *f, const double *p, sf_count_t n) { return sf_writef_double(f, p, n); }
} // namespace

template <typename T> void OutputFile::put(const T *samples, int64_t frames) {
    if (frames <= 0) return;
    if (WriteFrames(file_, samples, frames) != frames || sink_->error)
        fail(sink_->error ? Errno(sink_->error) : std::string(sf_strerror(file_)));
    written_ += frames;
}

void OutputFile::write(const int16_t *samples, int64_t frames) { put(samples, frames); }
void OutputFile::write(const int32_t *samples, int64_t frames) { put(samples, frames); }
void OutputFile::write(const double *samples, int64_t frames) { put(samples, frames); }

void OutputFile::commit() {
    if (!file_) return;
    const int rc = sf_close(file_);
    file_ = nullptr;
    OutputSink &sink = *sink_;
    if (rc != 0 && !sink.error) fail(sf_error_number(rc));
    if (expected_ >= 0 && written_ != expected_)
        fail("wrote " + std::to_string(written_) + " of the " + std::to_string(expected_) + " frames its header gives");
    if (pad_) {
        const unsigned char zero = 0;
        sink.put(&zero, 1); // a RIFF chunk of odd size is padded
    }
    sink.flush();
    if (sink.error) fail(Errno(sink.error));
    // Standard output that is a file: what follows goes after the sound.
    if (path_ == "-" && sink.seekable) lseek(1, static_cast<off_t>(sink.base + sink.end), SEEK_SET);
    if (sink.own) {
        const int fd = sink.fd;
        sink.fd = -1;
        if (close(fd) != 0) fail(Errno(errno));
    }
    if (temp_.empty()) return;
    if (noClobber_) {
        // link() refuses an existing name, so a file made meanwhile is kept.
        if (link(temp_.c_str(), path_.c_str()) != 0) {
            const int err = errno;
            fail(err == EEXIST ? "it exists (--no-clobber): left as it was" : Errno(err));
        }
        unlink(temp_.c_str());
    } else if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        fail(Errno(errno));
    }
    committed_ = true;
    UnregisterTemp(slot_);
    slot_ = -1;
}

} // namespace cli
