// libFuzzer target for the command line's file readers: the header checks and
// the reads of tools/audproc/sound_file.cpp, through libsndfile's virtual I/O.
// The input is taken as a file, as a stream read in pieces of a size the
// input chooses, and as raw PCM; the file is then read to its end in chunks
// of 16-bit samples and 32-bit slots.  A refusal (CliError) is fine; what
// must hold is that nothing crashes or reads out of bounds, the rate and the
// channels are in range, a read never gives more than asked and zero-fills
// the rest, and an input read to its end without a refusal held exactly the
// length its header gave (a truncated file is never taken for a whole one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <sndfile.h>

#include "sound_file.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Reads the whole input; returns the sampling instants read, or -1 where the
// reader refused it.
int64_t ReadAll(cli::InputFile &in, size_t chunk) {
    const cli::FileInfo &info = in.info();
    Check(info.rate >= 1 && info.rate <= cli::kMaxFileRate && info.channels >= 1);
    const size_t values = chunk * static_cast<size_t>(info.channels);
    std::vector<int16_t> samples(values, 0x5A5A);
    std::vector<int32_t> slots(values, 0x5A5A5A5A);
    int64_t total = 0;
    for (int k = 0; total < (1 << 20); ++k) {
        const bool wide = k % 2 == 1;
        const int64_t got = wide ? in.read(slots.data(), static_cast<int64_t>(chunk))
                                 : in.read(samples.data(), static_cast<int64_t>(chunk));
        Check(got >= 0 && got <= static_cast<int64_t>(chunk));
        for (size_t i = static_cast<size_t>(got) * info.channels; i < values; ++i)
            Check(wide ? slots[i] == 0 : samples[i] == 0);
        for (size_t i = 0; wide && i < static_cast<size_t>(got) * info.channels; ++i)
            Check((slots[i] & 0xFFFF) == 0); // a slot's lower half is zero
        if (got == 0) break;
        total += got;
    }
    if (in.trusted() && total < (1 << 20)) Check(total == info.frames);
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1 << 20)) return 0;
    // The first byte chooses the chunks: of the stream's pieces and of the reads.
    const size_t piece = 1 + data[0] * 37u, chunk = 1 + data[1] % 512u;
    data += 2;
    size -= 2;
    const int64_t declared = cli::DeclaredFrames(data, size);
    for (int as = 0; as < 3; ++as) {
        try {
            cli::RawSpec raw;
            if (as == 2) {
                raw.raw = true;
                raw.rate = 8000;
                raw.channels = 1 + piece % 2;
                raw.subtype = SF_FORMAT_PCM_16;
            }
            cli::InputFile in(cli::MemoryBytes(data, size, as == 1, piece), "fuzz", raw);
            // A stream's length is the one its header gives, looked at piece by piece.
            if (as == 1) Check(in.info().frames == declared);
            ReadAll(in, chunk);
        } catch (const cli::CliError &) {
        }
    }
    return 0;
}
