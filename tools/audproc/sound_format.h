// The file types and sample encodings audproc reads and writes: libsndfile's
// own table of major formats and subtypes, with the short names the command
// line takes (--type wav, --encoding s24) and the texts it describes files by.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct FileType {
    int major = 0;           // SF_FORMAT_WAV, ...
    std::string name;        // what --type takes and the extension it writes: "wav", "flac", "oga"
    std::string description; // libsndfile's: "WAV (Microsoft)"
    int subtype = 0;         // the encoding a name implies ("opus": SF_FORMAT_OPUS), 0: none
};

// A type by --type name or file extension (case aside): libsndfile's
// extensions, and the usual names of a few ("ogg", "opus", "aif", "mp3").
const FileType *FindFileType(const std::string &name);
// The type a path's extension names, or nullptr (no extension, or none known).
const FileType *FileTypeOfPath(const std::string &path);
// "wav, aiff, au, ..., flac, ogg, raw": every name --type takes.
std::string FileTypeNames();

struct Encoding {
    int subtype = 0;  // SF_FORMAT_PCM_16, ...
    std::string name; // what --encoding takes: "s16", "ulaw", "ima-adpcm"
    std::string text; // how a file is described: "16-bit", "u-law", "IMA ADPCM"
    int bits = 16;    // bits of a decoded sample, as far as the encoding says
    bool isFloat = false;
};

// Every subtype libsndfile has: the usual ones by short name (s8 u8 s16 s24
// s32 f32 f64 ulaw alaw vorbis opus), the others by their libsndfile name in
// lower case with dashes ("gsm-6.10").
const std::vector<Encoding> &Encodings();
const Encoding *FindEncoding(const std::string &name);
const Encoding *EncodingOf(int subtype);
// The encodings a type takes (libsndfile's sf_format_check), by name.
std::string EncodingNamesFor(int major);
bool TypeTakes(int major, int subtype, int channels);

// The encoding a file of this type gets when none is asked for: the one its
// name implies, else PCM of the width given (16 or 32), else the widest PCM
// it takes, else the first encoding it takes.  0 when it takes none.
int DefaultSubtype(const FileType &type, int bits, int channels);

} // namespace cli
