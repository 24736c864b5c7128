// libsndfile's table of major formats and subtypes, read once.
#include "sound_format.h"

#include <algorithm>
#include <cstring>
#include <sndfile.h>

namespace cli {

namespace {

// Asks libsndfile for its major formats and subtypes and turns the answers into two lists, of file
// types and of encodings, which the lookups then search in order. Each list is built on first use
// and kept in a function-local static, so the pointers handed out point into it and are not the
// caller's to free. Stored names are lower case and a wanted name is lowered too, so matching
// ignores the case of ASCII letters. Which encodings a type can hold is not tabulated here:
// sf_format_check is asked each time.
std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// The short names and texts of the usual encodings; every other subtype is
// named after libsndfile's own text.
struct Usual {
    int subtype;
    const char *name, *text;
    int bits;
    bool isFloat;
};
const Usual kUsual[] = {
    {SF_FORMAT_PCM_S8, "s8", "8-bit", 8, false},         {SF_FORMAT_PCM_U8, "u8", "8-bit", 8, false},
    {SF_FORMAT_PCM_16, "s16", "16-bit", 16, false},      {SF_FORMAT_PCM_24, "s24", "24-bit", 24, false},
    {SF_FORMAT_PCM_32, "s32", "32-bit", 32, false},      {SF_FORMAT_FLOAT, "f32", "32-bit float", 32, true},
    {SF_FORMAT_DOUBLE, "f64", "64-bit float", 64, true}, {SF_FORMAT_ULAW, "ulaw", "u-law", 8, false},
    {SF_FORMAT_ALAW, "alaw", "A-law", 8, false},         {SF_FORMAT_VORBIS, "vorbis", "Vorbis", 16, false},
    {SF_FORMAT_OPUS, "opus", "Opus", 16, false},
};

// A few types go by more than libsndfile's one extension.
struct Alias {
    const char *name;
    int major, subtype;
};
const Alias kAliases[] = {
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"aif", SF_FORMAT_AIFF, 0},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
};

std::vector<FileType> ReadTypes() {
    std::vector<FileType> types;
    int count = 0;
    // A null SNDFILE asks about the library, not an open file. If the query leaves count alone, it
    // stays 0 and the list comes out empty.
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO f;
        std::memset(&f, 0, sizeof f);
        // Going in, format is an index; the call overwrites it with the major format's code, which
        // is the value stored below.
        f.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof f) != 0 || !f.extension) continue;
        const std::string name = Lower(f.extension);
        // One name, one type: the first of libsndfile's (WAV before NIST and WAVEX).
        if (std::any_of(types.begin(), types.end(), [&](const FileType &t) { return t.name == name; })) continue;
        types.push_back({f.format, name, f.name ? f.name : name, 0});
    }
    // An alias takes the description of the first entry with its major format and adds its own
    // subtype: "opus" copies the Ogg entry and implies SF_FORMAT_OPUS. If the library lists no
    // such major format, the alias is left out.
    for (const Alias &a : kAliases)
        for (const FileType &t : std::vector<FileType>(types))
            if (t.major == a.major) {
                types.push_back({t.major, a.name, t.description, a.subtype});
                break;
            }
    return types;
}

std::vector<Encoding> ReadEncodings() {
    std::vector<Encoding> list;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO f;
        std::memset(&f, 0, sizeof f);
        f.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &f, sizeof f) != 0 || !f.name) continue;
        Encoding e;
        e.subtype = f.format;
        e.text = f.name;
        e.name = Lower(f.name);
        std::replace(e.name.begin(), e.name.end(), ' ', '-');
        // A subtype not in kUsual keeps the name made above and Encoding's defaults, 16 bits and
        // not float.
        for (const Usual &u : kUsual)
            if (u.subtype == f.format) {
                e.name = u.name;
                e.text = u.text;
                e.bits = u.bits;
                e.isFloat = u.isFloat;
            }
        list.push_back(e);
    }
    return list;
}

const std::vector<FileType> &Types() {
    static const std::vector<FileType> types = ReadTypes();
    return types;
}

} // namespace

const FileType *FindFileType(const std::string &name) {
    const std::string want = Lower(name);
    for (const FileType &t : Types())
        if (t.name == want) return &t;
    return nullptr;
}

const FileType *FileTypeOfPath(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // Only the last path component is searched, so "a.wav/take" has no extension. A dot in front,
    // as in ".wav", starts a hidden file's name and names no type either.
    if (dot == std::string::npos || dot == 0) return nullptr;
    return FindFileType(base.substr(dot + 1));
}

std::string FileTypeNames() {
    std::string list;
    for (const FileType &t : Types())
        list += (list.empty() ? "" : ", ") + t.name;
    return list;
}

const std::vector<Encoding> &Encodings() {
    static const std::vector<Encoding> list = ReadEncodings();
    return list;
}

const Encoding *FindEncoding(const std::string &name) {
    const std::string want = Lower(name);
    for (const Encoding &e : Encodings())
        if (e.name == want) return &e;
    return nullptr;
}

// Expects the subtype bits alone: a whole format such as SF_FORMAT_WAV | SF_FORMAT_PCM_16 equals
// no entry and gives nullptr.
const Encoding *EncodingOf(int subtype) {
    for (const Encoding &e : Encodings())
        if (e.subtype == subtype) return &e;
    return nullptr;
}

bool TypeTakes(int major, int subtype, int channels) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.format = major | subtype;
    info.channels = channels;
    // The check wants a complete SF_INFO, so a fixed rate fills the field; the answer says nothing
    // about the rate a caller will really use.
    info.samplerate = 8000;
    return sf_format_check(&info) != 0;
}

std::string EncodingNamesFor(int major) {
    std::string list;
    // Asked for one channel, so a listed encoding may still be refused for more.
    for (const Encoding &e : Encodings())
        if (TypeTakes(major, e.subtype, 1)) list += (list.empty() ? "" : ", ") + e.name;
    return list;
}

int DefaultSubtype(const FileType &type, int bits, int channels) {
    if (type.subtype && TypeTakes(type.major, type.subtype, channels)) return type.subtype;
    // Any width but 32 starts at PCM_16. With 32, FLAC refuses PCM_32 and gets PCM_24; the final
    // PCM_16 matters only when the list began with 32.
    for (int pcm : {bits == 32 ? SF_FORMAT_PCM_32 : SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16})
        if (TypeTakes(type.major, pcm, channels)) return pcm;
    for (const Encoding &e : Encodings())
        if (TypeTakes(type.major, e.subtype, channels)) return e.subtype;
    return 0;
}

} // namespace cli
