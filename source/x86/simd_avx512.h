// What every AVX-512 file of the library includes instead of <immintrin.h>:
// the intrinsics, and the helpers the tier's kernels share.  Only files of
// the avx512 tier (<module>_avx512.cpp) may include it.
#pragma once

// gcc 12's AVX-512 intrinsics start their results from a self-initialised
// "undefined" vector, which -Wall reports as uninitialised wherever such an
// intrinsic is inlined (fixed in gcc 13); the locations are the header's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstdint>

// The first n of 32 16-bit lanes (all of them for n >= 32, none for n <= 0).
inline __mmask32 AudMask32(int32_t n) {
    return n >= 32 ? 0xFFFFFFFFu : n <= 0 ? 0u : static_cast<__mmask32>((1u << n) - 1u);
}

// The first n of 16 32-bit lanes.
inline __mmask16 AudMask16(int32_t n) {
    return n >= 16  ? static_cast<__mmask16>(0xFFFF)
           : n <= 0 ? static_cast<__mmask16>(0)
                    : static_cast<__mmask16>((1u << n) - 1u);
}
