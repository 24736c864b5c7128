// The converter's kernels of the AVX2 tier: one output per 32-bit lane.
//
// Every conversion, Fir and Poly alike, runs off its record's lane layout
// (resample_coefs.h): eight consecutive outputs form a group whose windows
// lie over one span of the history, and in step m each lane holds its own
// output's two coefficients for the samples at base + 2m and base + 2m + 1.
// One broadcast of that sample pair times one vector of coefficients is then
// a product pair for eight outputs (vpmaddwd), summed in their own lanes: no
// sums across lanes, no padding to a window's own vector length, and the
// eight sums come out in output order.  The same group one cycle later
// shares each coefficient load (four cycles per pass, six for Poly, whose
// groups are short); a stereo pass shares it between the channels too.
//
// Wrapping 32-bit adds make the grouping irrelevant, so the result is the
// plain sequential sum's; saturating the shifted sum is the same as clamping
// the sum to +-(2^30 - 1) first.  The outputs before the first whole group
// (Poly, which starts mid-cycle) and after the last are the frame shell's
// (resample.cpp), which makes them with the SSE2 single-output kernels.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "resample_kernels.h"

namespace {

// acc + the pairwise products of a and b (vpmaddwd, vpaddd), in that order.
// gcc 12 regroups a chain of intrinsic adds of wrapping products into a tree
// of products that it then spills; the asm keeps every step an accumulate.
__attribute__((always_inline)) inline __m256i Mad(__m256i acc, __m256i a, __m256i b) {
    __m256i t;
    __asm__("vpmaddwd %3, %2, %1\n\tvpaddd %1, %0, %0" : "+x"(acc), "=&x"(t) : "x"(a), "xm"(b));
    return acc;
}

// Windows per pass: mono four cycles, six for Poly on x86-64; stereo half
// as many cycles of both channels.  On i386 four accumulators and two
// coefficient vectors fit the eight vector registers.
#if defined(__x86_64__)
constexpr int kPolyCycles = 6;
#else
constexpr int kPolyCycles = 4;
#endif
template <int C> constexpr int FirCycles() { return C == 1 ? 4 : 2; }
template <int C> constexpr int PolyCycles() { return C == 1 ? kPolyCycles : kPolyCycles / 2; }

inline __m256i LoadLanes(const int16_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }

// The sample pair at p over all eight lanes.
inline __m256i SamplePair(const int16_t *p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm256_set1_epi32(v);
}

// The lane sums of K windows that share one group's coefficients.  With one
// window the steps alternate between two accumulators, so that the adds do
// not wait for each other.
template <int K>
__attribute__((always_inline)) inline void LaneDots(const int16_t *coefs, int32_t pairs, const int16_t *const *w,
                                                    __m256i *sums) {
    constexpr int A = K == 1 ? 2 : 1;
    __m256i acc[A][K];
    for (int a = 0; a < A; ++a)
        for (int k = 0; k < K; ++k)
            acc[a][k] = _mm256_setzero_si256();
    int32_t m = 0;
#pragma GCC unroll 4
    for (; m + 2 <= pairs; m += 2) {
        const __m256i c0 = LoadLanes(coefs + 16 * m), c1 = LoadLanes(coefs + 16 * m + 16);
        for (int k = 0; k < K; ++k) {
            acc[0][k] = Mad(acc[0][k], c0, SamplePair(w[k] + 2 * m));
            acc[A - 1][k] = Mad(acc[A - 1][k], c1, SamplePair(w[k] + 2 * m + 2));
        }
    }
    if (m < pairs) {
        const __m256i c0 = LoadLanes(coefs + 16 * m);
        for (int k = 0; k < K; ++k)
            acc[0][k] = Mad(acc[0][k], c0, SamplePair(w[k] + 2 * m));
    }
    for (int k = 0; k < K; ++k)
        sums[k] = A == 2 ? _mm256_add_epi32(acc[0][k], acc[A - 1][k]) : acc[0][k];
}

// Eight sums to eight outputs: floor(sum / 32768), saturated.
inline __m128i Narrow8(__m256i sums) {
    const __m256i q = _mm256_srai_epi32(sums, 15);
    return _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
}

// Stores the eight outputs of a group, C channels, interleaved for stereo.
template <int C> inline void StoreGroup(int16_t *dst, const __m256i *sums) {
    if constexpr (C == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), Narrow8(sums[0]));
    } else {
        const __m128i l = Narrow8(sums[0]), r = Narrow8(sums[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8), _mm_unpackhi_epi16(l, r));
    }
}

// N cycles' group g of C channels, the first cycle starting at history index
// `at`; outputs to dst + C * step * n for cycle n.
template <int C, int N>
__attribute__((always_inline)) inline void Groups(const ResampleLanes &lanes, int32_t g, const int16_t *const *x,
                                                  int32_t at, int16_t *dst, int32_t step) {
    const ResampleLaneGroup &group = lanes.group[g];
    const int16_t *w[N * C];
    for (int n = 0; n < N; ++n)
        for (int ch = 0; ch < C; ++ch)
            w[n * C + ch] = x[ch] + at + n * lanes.advance + group.base;
    __m256i sums[N * C];
    LaneDots<N * C>(lanes.coefs + 16 * group.first, group.pairs, w, sums);
    for (int n = 0; n < N; ++n)
        StoreGroup<C>(dst + C * step * n, sums + n * C);
}

// The outputs of whole groups from group g of the cycle starting at history
// index `at`, at most `count`: N cycles per pass while they last, then group
// by group.  Returns the number of outputs made; g and at move on with them.
template <int C, int N>
int32_t LaneWalk(const ResampleLanes &lanes, const int16_t *const *x, int32_t *g, int32_t *at, int16_t *dst,
                 int32_t count) {
    const int32_t G = lanes.groups, U = 8 * G;
    int32_t i = 0;
    if constexpr (N > 1) {
        for (; i + N * U <= count; i += N * U, *at += N * lanes.advance)
            for (int32_t t = 0, gt = *g; t < G; ++t) {
                Groups<C, N>(lanes, gt, x, *at + (gt < *g ? lanes.advance : 0), dst + C * (i + 8 * t), U);
                gt = gt + 1 == G ? 0 : gt + 1;
            }
    }
    for (; i + 8 <= count; i += 8) {
        Groups<C, 1>(lanes, *g, x, *at, dst + C * i, 0);
        if (++*g == G) {
            *g = 0;
            *at += lanes.advance;
        }
    }
    return i;
}

// Splits n interleaved pairs into two planes.
void Deinterleave(const int16_t *src, int16_t *left, int16_t *right, int32_t n) {
    const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12,
                                           13, 2, 3, 6, 7, 10, 11, 14, 15);
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * j));
        v = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(left + j), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(right + j), _mm256_extracti128_si256(v, 1));
    }
    for (; j < n; ++j) {
        left[j] = src[2 * j];
        right[j] = src[2 * j + 1];
    }
}

// The kernel of a Fir kind: what `Groups` makes of the frame's outputs in
// whole vector groups, from the first on.
template <int C, typename Groups> ResampleRun FirGroups(const ResampleWork &work, int16_t *dst) {
    const int16_t *const x[2] = {work.history, ResampleRight(work)};
    return {0, Groups::template Run<C>(work.plan, x, dst, work.count)};
}

// Every Fir kind but 2/3 and 3/2: the generated lane layout, from the
// frame's first output.
struct LaneGroups {
    template <int C>
    static int32_t Run(const ResampleConversion *plan, const int16_t *const *x, int16_t *dst, int32_t count) {
        int32_t g = 0, at = 0;
        return LaneWalk<C, FirCycles<C>()>(plan->lanes, x, &g, &at, dst, count);
    }
};

// Byte shuffles of a split by three: phase r's words from the first, second
// and third vector of eight samples (-1: none).
struct Picks {
    alignas(16) int8_t b[3][3][16];
};
constexpr Picks MakePicks() {
    Picks p{};
    for (int r = 0; r < 3; ++r)
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 8; ++k) {
                const int at = 3 * k + r - 8 * v; // word of vector v holding y_r[k]
                const bool here = at >= 0 && at < 8;
                p.b[r][v][2 * k] = static_cast<int8_t>(here ? 2 * at : -1);
                p.b[r][v][2 * k + 1] = static_cast<int8_t>(here ? 2 * at + 1 : -1);
            }
    return p;
}
constexpr Picks kPicks = MakePicks();

// The L = 1 kinds over the history split by phases (record.phases, D = M):
// output q is the sum over the phases r of a plain filter of stride 1 over
// y_r[j] = x[M j + r] (taps u: c[M u + r]).  A block of 16 outputs from q0
// keeps the even outputs q0 + 2k in one vector of sums and the odd ones in
// another; each load of y_r feeds both (the pair at row + 1 + 2j for the
// even ones, at row + 2j for the odd ones), and each pair of broadcast
// coefficients serves B blocks of C channels.  Up to 256 outputs' values are
// split into the stack at a time; near the history's end the split reads a
// zero-padded copy of what is left, so nothing past the array is read.
template <int M> struct DownSplit {
#if defined(__x86_64__)
    template <int C> static constexpr int Blocks() { return C == 1 ? 5 : 3; }
#else
    template <int C> static constexpr int Blocks() { return C == 1 ? 2 : 1; }
#endif
    static constexpr int kMaxSteps = 32; // per phase (the 112-tap tables have at most 29)
    template <int C> static constexpr int Chunk() {
        return 16 * Blocks<C>() * ((256 + 16 * Blocks<C>() - 1) / (16 * Blocks<C>()));
    }
    template <int C> static constexpr int Span() { return Chunk<C>() + 2 * kMaxSteps + 32; }

    static inline __m256i Load(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static inline void Store128(int16_t *p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }

    // By 2: 16 samples to 8 of each phase, n times.
    static void Split2(const int16_t *x, int32_t n, int16_t *y0, int16_t *y1) {
        const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9,
                                               12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        for (int32_t v = 0; v < n; ++v) {
            const __m256i t = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(Load(x + 16 * v), order),
                                                       _MM_SHUFFLE(3, 1, 2, 0));
            Store128(y0 + 8 * v, _mm256_castsi256_si128(t));
            Store128(y1 + 8 * v, _mm256_extracti128_si256(t, 1));
        }
    }

    // By 4: 32 samples to 8 of each phase, n times.
    static void Split4(const int16_t *x, int32_t n, int16_t *const *y) {
        const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                               10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        const __m256i lanes = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (int32_t v = 0; v < n; ++v) {
            const __m256i a = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(x + 32 * v), order), lanes);
            const __m256i b = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(x + 32 * v + 16), order), lanes);
            const __m256i lo = _mm256_unpacklo_epi64(a, b), hi = _mm256_unpackhi_epi64(a, b);
            Store128(y[0] + 8 * v, _mm256_castsi256_si128(lo));
            Store128(y[2] + 8 * v, _mm256_extracti128_si256(lo, 1));
            Store128(y[1] + 8 * v, _mm256_castsi256_si128(hi));
            Store128(y[3] + 8 * v, _mm256_extracti128_si256(hi, 1));
        }
    }

    // By 3: 48 samples to 16 of each phase (two groups of 24 in the two
    // 128-bit halves), n times.
    static void Split3(const int16_t *x, int32_t n, int16_t *const *y) {
        for (int32_t v = 0; v < n; ++v) {
            const int16_t *p = x + 48 * v;
            auto two = [](const int16_t *lo, const int16_t *hi) {
                return _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
            };
            const __m256i a = two(p, p + 24), b = two(p + 8, p + 32), c = two(p + 16, p + 40);
            for (int r = 0; r < 3; ++r) {
                auto pick = [r](__m256i w, int k) {
                    const __m128i sel = _mm_load_si128(reinterpret_cast<const __m128i *>(kPicks.b[r][k]));
                    return _mm256_shuffle_epi8(w, _mm256_broadcastsi128_si256(sel));
                };
                const __m256i t = _mm256_or_si256(_mm256_or_si256(pick(a, 0), pick(b, 1)), pick(c, 2));
                _mm256_store_si256(reinterpret_cast<__m256i *>(y[r] + 16 * v), t);
            }
        }
    }

    // y_r[0, need) of the samples from xs (need a multiple of 16).
    template <int C> static void SplitAll(const int16_t *xs, int32_t need, int16_t (*y)[Span<C>()]) {
        int16_t *yr[6] = {y[0], y[1 % M], y[2 % M], y[3 % M], y[4 % M], y[5 % M]};
        if constexpr (M == 2) {
            Split2(xs, need / 8, y[0], y[1]);
        } else if constexpr (M == 3) {
            Split3(xs, need / 16, yr);
        } else if constexpr (M == 4) {
            Split4(xs, need / 8, yr);
        } else {
            static_assert(M == 6, "the L = 1 conversions split by 2, 3, 4 or 6");
            // By 2, then each half by 3: phase 2r' of the even samples, 2r' + 1 of the odd ones.
            alignas(32) int16_t half[2][3 * Span<C>() + 48];
            Split2(xs, 6 * (need / 16), half[0], half[1]);
            int16_t *even[3] = {y[0], y[2], y[4]}, *odd[3] = {y[1], y[3], y[5]};
            Split3(half[0], need / 16, even);
            Split3(half[1], need / 16, odd);
        }
    }

    template <int C, int B>
    __attribute__((always_inline)) static inline void Sums(const ResamplePhases &ph, int16_t (*const *y)[Span<C>()],
                                                           int32_t q, int16_t *dst, int32_t q0, int32_t count) {
        __m256i e[C][B], o[C][B];
        for (int ch = 0; ch < C; ++ch)
            for (int b = 0; b < B; ++b)
                e[ch][b] = o[ch][b] = _mm256_setzero_si256();
        for (int r = 0; r < M; ++r) {
            const int16_t *row = ph.rows + ph.stride * r;
            const int32_t steps = ph.end[0][r];
            for (int32_t j = 0; j < steps; ++j) {
                const __m256i ce = SamplePair(row + 1 + 2 * j), co = SamplePair(row + 2 * j);
                for (int ch = 0; ch < C; ++ch)
                    for (int b = 0; b < B; ++b) {
                        const __m256i w = Load(y[ch][r] + q + 16 * b + 2 * j);
                        e[ch][b] = Mad(e[ch][b], w, ce);
                        o[ch][b] = Mad(o[ch][b], w, co);
                    }
            }
        }
        // Per 128-bit half: the even outputs 0-3 then the odd ones after the
        // pack; this byte order interleaves them.
        const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                               10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        auto narrow = [&](__m256i a, __m256i b) {
            return _mm256_shuffle_epi8(_mm256_packs_epi32(_mm256_srai_epi32(a, 15), _mm256_srai_epi32(b, 15)), order);
        };
        for (int b = 0; b < B; ++b) {
            const int32_t at = q0 + 16 * b, left = count - at;
            alignas(32) int16_t tmp[32];
            __m256i v[2];
            if constexpr (C == 1) {
                v[0] = narrow(e[0][b], o[0][b]);
            } else {
                // (left, right) of the even outputs and of the odd ones, interleaved by 32 bits.
                const __m256i pe = narrow(e[0][b], e[1][b]), po = narrow(o[0][b], o[1][b]);
                const __m256i lo = _mm256_unpacklo_epi32(pe, po), hi = _mm256_unpackhi_epi32(pe, po);
                v[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
                v[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
            }
            if (left >= 16) {
                for (int h = 0; h < C; ++h)
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + C * at + 16 * h), v[h]);
            } else {
                for (int h = 0; h < C; ++h)
                    _mm256_store_si256(reinterpret_cast<__m256i *>(tmp + 16 * h), v[h]);
                std::memcpy(dst + C * at, tmp, static_cast<size_t>(C * left) * sizeof(int16_t));
            }
        }
    }

    template <int C, int B>
    static void SumsUpTo(int32_t blocks, const ResamplePhases &ph, int16_t (*const *y)[Span<C>()], int32_t q,
                         int16_t *dst, int32_t q0, int32_t count) {
        if constexpr (B > 1) {
            if (blocks < B) return SumsUpTo<C, B - 1>(blocks, ph, y, q, dst, q0, count);
        }
        Sums<C, B>(ph, y, q, dst, q0, count);
    }

    template <int C>
    static int32_t Run(const ResampleConversion *plan, const int16_t *const *x, int16_t *dst, int32_t count) {
        constexpr int B = Blocks<C>(), kChunk = Chunk<C>(), kSpan = Span<C>();
        const ResamplePhases &ph = plan->phases;
        int32_t steps = 0;
        for (int r = 0; r < M; ++r)
            steps = ph.end[0][r] > steps ? ph.end[0][r] : steps;
        alignas(32) int16_t y[C][M][kSpan];
        int16_t(*yc[C])[kSpan];
        for (int ch = 0; ch < C; ++ch)
            yc[ch] = y[ch];
        for (int32_t c0 = 0; c0 < count; c0 += kChunk) {
            const int32_t chunk = count - c0 < kChunk ? count - c0 : kChunk;
            const int32_t need = (chunk + 15) / 16 * 16 + (2 * steps + 15) / 16 * 16; // values per phase
            for (int ch = 0; ch < C; ++ch) {
                const int16_t *xs = x[ch] + M * c0;
                const int32_t have = kResampleHistory - M * c0;
                alignas(32) int16_t padded[M * kSpan + 96];
                if (M * need + 96 > have) { // the split may read up to 96 samples past M need
                    std::memcpy(padded, xs, static_cast<size_t>(have) * sizeof(int16_t));
                    std::memset(padded + have, 0, sizeof padded - static_cast<size_t>(have) * sizeof(int16_t));
                    xs = padded;
                }
                SplitAll<C>(xs, need, y[ch]);
            }
            for (int32_t q = 0; q < chunk; q += 16 * B) {
                const int32_t blocks = (chunk - q + 15) / 16 < B ? (chunk - q + 15) / 16 : B;
                SumsUpTo<C, B>(blocks, ph, yc, q, dst, c0 + q, count);
            }
        }
        return count;
    }
};

// 32000 -> 48000 (L = 3, M = 2) one slot at a time: the outputs q, q + 1,
// ... of one slot are a plain FIR with stride 2 over the compact history, so
// the sixteen samples loaded from x + start + 2 q + 2 m hold tap pair m of
// eight consecutive outputs, one per lane, and one broadcast of that slot's
// pair m serves them all.  Each lane evaluates only its own output's taps:
// slot 0 (the centre tap alone) one step, the other two slots 10 steps.  A
// pass makes eight outputs of each slot, 24 in all, and two passes share
// every coefficient broadcast; the three slots' sums are interleaved into
// output order before they are stored.
struct Up3Down2Lanes {
    static constexpr int kSlots = 3, kPerPass = 8 * kSlots, kAdvance = 16;
    static constexpr int Pairs(int s) { return s == 0 ? 1 : 10; }

    // f(0), ..., f(I...) unrolled.
    template <typename F, int... I>
    __attribute__((always_inline)) static inline void ForPairs(std::integer_sequence<int, I...>, F f) {
        (f(I), ...);
    }

    // The lane sums of slot S over P passes of C channels: sums[p * C + ch].
    template <int S, int C, int P>
    __attribute__((always_inline)) static inline void Slot(const ResampleConversion *plan, const int16_t *const *x,
                                                           int32_t at, __m256i *sums) {
        const int16_t *coefs = plan->slotCoefs[S];
        const int32_t start = at + plan->slotStart[S];
        __m256i acc[P * C];
        for (int k = 0; k < P * C; ++k)
            acc[k] = _mm256_setzero_si256();
        ForPairs(std::make_integer_sequence<int, Pairs(S)>(), [&](int m) {
            const __m256i pair = SamplePair(coefs + 2 * m);
            for (int p = 0; p < P; ++p)
                for (int ch = 0; ch < C; ++ch) {
                    const __m256i v = _mm256_loadu_si256(
                        reinterpret_cast<const __m256i *>(x[ch] + start + kAdvance * p + 2 * m));
                    acc[p * C + ch] = Mad(acc[p * C + ch], pair, v);
                }
        });
        for (int k = 0; k < P * C; ++k)
            sums[k] = _mm256_srai_epi32(acc[k], 15);
    }

    // Three vectors of eight 32-bit values a, b, c to a0 b0 c0 a1 b1 c1 ... c7.
    static inline void Interleave3(__m256i a, __m256i b, __m256i c, __m256i *out) {
        const __m256i ia = _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 2, 0), ib = _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 2),
                      ic = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 0, 0);
        const __m256i ja = _mm256_setr_epi32(0, 3, 0, 0, 4, 0, 0, 5), jb = _mm256_setr_epi32(0, 0, 3, 0, 0, 4, 0, 0),
                      jc = _mm256_setr_epi32(2, 0, 0, 3, 0, 0, 4, 0);
        const __m256i ka = _mm256_setr_epi32(0, 0, 6, 0, 0, 7, 0, 0), kb = _mm256_setr_epi32(5, 0, 0, 6, 0, 0, 7, 0),
                      kc = _mm256_setr_epi32(0, 5, 0, 0, 6, 0, 0, 7);
        // Blend masks: bit i set takes dword i from the second operand.
        out[0] = _mm256_blend_epi32(
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, ia), _mm256_permutevar8x32_epi32(b, ib), 0x92),
            _mm256_permutevar8x32_epi32(c, ic), 0x24);
        out[1] = _mm256_blend_epi32(
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, ja), _mm256_permutevar8x32_epi32(b, jb), 0x24),
            _mm256_permutevar8x32_epi32(c, jc), 0x49);
        out[2] = _mm256_blend_epi32(
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, ka), _mm256_permutevar8x32_epi32(b, kb), 0x49),
            _mm256_permutevar8x32_epi32(c, kc), 0x92);
    }

    // The 24 outputs of one pass from the three slots' shifted sums.
    template <int C> static inline void Store(int16_t *dst, const __m256i *s0, const __m256i *s1, const __m256i *s2) {
        __m256i v[3];
        if constexpr (C == 1) {
            Interleave3(s0[0], s1[0], s2[0], v);
            const __m256i lo = _mm256_permute4x64_epi64(_mm256_packs_epi32(v[0], v[1]), _MM_SHUFFLE(3, 1, 2, 0));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16),
                             _mm_packs_epi32(_mm256_castsi256_si128(v[2]), _mm256_extracti128_si256(v[2], 1)));
        } else {
            // Each slot's left/right outputs as one 32-bit pair per lane, in lane order.
            __m256i lr[3];
            const __m256i *s[3] = {s0, s1, s2};
            for (int k = 0; k < 3; ++k) {
                const __m256i p = _mm256_packs_epi32(s[k][0], s[k][1]); // l0-3 r0-3 | l4-7 r4-7
                lr[k] = _mm256_shuffle_epi8(p, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                                                1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
            }
            Interleave3(lr[0], lr[1], lr[2], v);
            for (int k = 0; k < 3; ++k)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 16 * k), v[k]);
        }
    }

    // P passes from history index `at` on, outputs to dst.
    template <int C, int P>
    __attribute__((always_inline)) static inline void Passes(const ResampleConversion *plan, const int16_t *const *x,
                                                             int32_t at, int16_t *dst) {
        __m256i s0[P * C], s1[P * C], s2[P * C];
        Slot<0, C, P>(plan, x, at, s0);
        Slot<1, C, P>(plan, x, at, s1);
        Slot<2, C, P>(plan, x, at, s2);
        for (int p = 0; p < P; ++p)
            Store<C>(dst + C * kPerPass * p, s0 + p * C, s1 + p * C, s2 + p * C);
    }

    // Whole passes of the first `count` outputs; returns the number made.
    template <int C>
    static int32_t Run(const ResampleConversion *plan, const int16_t *const *x, int16_t *dst, int32_t count) {
        int32_t i = 0, at = 0;
        for (; i + 2 * kPerPass <= count; i += 2 * kPerPass, at += 2 * kAdvance)
            Passes<C, 2>(plan, x, at, dst + C * i);
        for (; i + kPerPass <= count; i += kPerPass, at += kAdvance)
            Passes<C, 1>(plan, x, at, dst + C * i);
        return i;
    }
};

// 48000 -> 32000 (L = 2, M = 3) over the history split by threes: y_r[j] =
// x[3 j + r].  Output q of a slot has stride 3 over x, so stride 1 over each
// y_r, and every third tap of both slots is zero (bar slot 0's centre tap):
// slot 0, from x + 1 + 3 q, takes taps 3u from y_1 and 3u + 1 from y_2, and
// its centre tap 14 from y_0; slot 1, from x + 2 + 3 q, takes taps 3u from
// y_2 and 3u + 2 from y_1 one on.  With stride 1, the sixteen values loaded
// from y + q0 + 2v hold tap pair v (taps 3(2v) and 3(2v + 1) of one phase) of
// the even outputs q0, q0 + 2, ..., and the load one value on those of the
// odd ones: 21 and 20 steps for eight outputs of each slot, each lane doing
// its own output's non-zero taps only.  A block makes the outputs of 16 q,
// 32 in all, from the y values q0 to q0 + 25.  The split is made for eight
// blocks at a time into the stack (kSpan values of each phase per channel),
// ahead of the loads that read it back across its stores; it reads the
// history up to 96 samples past 3 q for the q after the last block (inside
// the history array), and those values meet no tap.
struct Up2Down3Split {
    static constexpr int kBlock = 32, kQ = 16, kPairs = 5, kChunk = 8, kSpan = kQ * kChunk + 32;
    // Windows sharing every broadcast: x86-64 two (two blocks of a mono
    // stream, or both channels of a block); i386 one.
#if defined(__x86_64__)
    static constexpr int kWindows = 2;
#else
    static constexpr int kWindows = 1;
#endif
    enum : int {
        kA0 = 0,
        kB0 = kPairs,
        kCentre = 2 * kPairs,
        kA1 = 2 * kPairs + 1,
        kB1 = 3 * kPairs + 1,
        kCount = 4 * kPairs + 1
    };

    static inline int32_t Pack(int16_t lo, int16_t hi) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                    static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
    }

    // The steps' coefficient pairs, from the two slots' tables.
    static void Pairs(const ResampleConversion *plan, int32_t *pairs) {
        const int16_t *c0 = plan->slotCoefs[0], *c1 = plan->slotCoefs[1];
        for (int v = 0; v < kPairs; ++v) {
            pairs[kA0 + v] = Pack(c0[6 * v], c0[6 * v + 3]);
            pairs[kB0 + v] = Pack(c0[6 * v + 1], c0[6 * v + 4]);
            pairs[kA1 + v] = Pack(c1[6 * v], c1[6 * v + 3]);
            pairs[kB1 + v] = Pack(c1[6 * v + 2], c1[6 * v + 5]);
        }
        pairs[kCentre] = Pack(c0[14], 0);
    }

    static inline __m128i Pick(const __m128i v, int r, int k) {
        return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(kPicks.b[r][k])));
    }

    // y_0, y_1, y_2 of the 24 samples from x: eight of each.
    static inline void Split24(const int16_t *x, int16_t *y0, int16_t *y1, int16_t *y2) {
        const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(x)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 8)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + 16))};
        int16_t *y[3] = {y0, y1, y2};
        for (int r = 0; r < 3; ++r)
            _mm_store_si128(reinterpret_cast<__m128i *>(y[r]),
                            _mm_or_si128(_mm_or_si128(Pick(v[0], r, 0), Pick(v[1], r, 1)), Pick(v[2], r, 2)));
    }

    static inline __m256i Load(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static inline __m256i Step(__m256i acc, __m256i pair, const int16_t *p) { return Mad(acc, pair, Load(p)); }

    // Sums to the 32 outputs of one block, in order, as two vectors.
    static inline void Order(__m256i e0, __m256i o0, __m256i e1, __m256i o1, __m256i *out) {
        e0 = _mm256_srai_epi32(e0, 15);
        o0 = _mm256_srai_epi32(o0, 15);
        e1 = _mm256_srai_epi32(e1, 15);
        o1 = _mm256_srai_epi32(o1, 15);
        // Output 2 q + s, q = q0 + 2k (+ 1 for the odd ones): e0 e1 o0 o1 per k.
        const __m256i a = _mm256_unpacklo_epi32(e0, e1), b = _mm256_unpackhi_epi32(e0, e1);
        const __m256i c = _mm256_unpacklo_epi32(o0, o1), d = _mm256_unpackhi_epi32(o0, o1);
        const __m256i k04 = _mm256_unpacklo_epi64(a, c), k15 = _mm256_unpackhi_epi64(a, c);
        const __m256i k26 = _mm256_unpacklo_epi64(b, d), k37 = _mm256_unpackhi_epi64(b, d);
        const __m256i p01 = _mm256_packs_epi32(k04, k15), p23 = _mm256_packs_epi32(k26, k37);
        out[0] = _mm256_permute2x128_si256(p01, p23, 0x20);
        out[1] = _mm256_permute2x128_si256(p01, p23, 0x31);
    }

    // The outputs of K windows (blocks or channels: y[k] are its three
    // phases) that share every coefficient broadcast, 32 per window in
    // order.  With one window (i386: eight registers) the slots are summed
    // one after the other, so that only two broadcasts are live at a time.
    template <int K> static inline void Blocks(const int32_t *pairs, const int16_t *const (*y)[3], __m256i (*out)[2]) {
        __m256i e0[K], o0[K], e1[K], o1[K];
        for (int k = 0; k < K; ++k)
            e0[k] = o0[k] = e1[k] = o1[k] = _mm256_setzero_si256();
        if constexpr (K == 1) {
            for (int v = 0; v < kPairs; ++v) {
                const __m256i a0 = _mm256_set1_epi32(pairs[kA0 + v]), b0 = _mm256_set1_epi32(pairs[kB0 + v]);
                e0[0] = Step(e0[0], a0, y[0][1] + 2 * v);
                o0[0] = Step(o0[0], a0, y[0][1] + 2 * v + 1);
                e0[0] = Step(e0[0], b0, y[0][2] + 2 * v);
                o0[0] = Step(o0[0], b0, y[0][2] + 2 * v + 1);
            }
            for (int v = 0; v < kPairs; ++v) {
                const __m256i a1 = _mm256_set1_epi32(pairs[kA1 + v]), b1 = _mm256_set1_epi32(pairs[kB1 + v]);
                e1[0] = Step(e1[0], a1, y[0][2] + 2 * v);
                o1[0] = Step(o1[0], a1, y[0][2] + 2 * v + 1);
                e1[0] = Step(e1[0], b1, y[0][1] + 2 * v + 1);
                o1[0] = Step(o1[0], b1, y[0][1] + 2 * v + 2);
            }
        } else {
#pragma GCC unroll 5
            for (int v = 0; v < kPairs; ++v) {
                const __m256i a0 = _mm256_set1_epi32(pairs[kA0 + v]), b0 = _mm256_set1_epi32(pairs[kB0 + v]);
                const __m256i a1 = _mm256_set1_epi32(pairs[kA1 + v]), b1 = _mm256_set1_epi32(pairs[kB1 + v]);
                for (int k = 0; k < K; ++k) {
                    e0[k] = Step(e0[k], a0, y[k][1] + 2 * v);
                    o0[k] = Step(o0[k], a0, y[k][1] + 2 * v + 1);
                    e0[k] = Step(e0[k], b0, y[k][2] + 2 * v);
                    o0[k] = Step(o0[k], b0, y[k][2] + 2 * v + 1);
                    e1[k] = Step(e1[k], a1, y[k][2] + 2 * v);
                    o1[k] = Step(o1[k], a1, y[k][2] + 2 * v + 1);
                    e1[k] = Step(e1[k], b1, y[k][1] + 2 * v + 1);
                    o1[k] = Step(o1[k], b1, y[k][1] + 2 * v + 2);
                }
            }
        }
        const __m256i centre = _mm256_set1_epi32(pairs[kCentre]);
        for (int k = 0; k < K; ++k)
            Order(Step(e0[k], centre, y[k][0] + 5), Step(o0[k], centre, y[k][0] + 6), e1[k], o1[k], out[k]);
    }

    template <int C>
    static int32_t Run(const ResampleConversion *plan, const int16_t *const *x, int16_t *dst, int32_t count) {
        const int32_t blocks = count / kBlock;
        if (blocks == 0) return 0;
        int32_t pairs[kCount];
        Pairs(plan, pairs);
        alignas(32) int16_t y[C][3][kSpan];
        for (int32_t b0 = 0; b0 < blocks; b0 += kChunk) {
            const int32_t nb = blocks - b0 < kChunk ? blocks - b0 : kChunk;
            // y values kQ b0 on, kQ nb + 26 of them (rounded up to eights).
            for (int ch = 0; ch < C; ++ch)
                for (int32_t t = 0; t < 2 * nb + 4; ++t)
                    Split24(x[ch] + 3 * kQ * b0 + 24 * t, y[ch][0] + 8 * t, y[ch][1] + 8 * t, y[ch][2] + 8 * t);
            for (int32_t b = 0; b < nb; ++b) {
                __m256i out[C][2];
                if constexpr (C == 1 && kWindows == 2) {
                    if (b + 1 < nb) { // two blocks of the one channel
                        const int16_t *const at[2][3] = {
                            {y[0][0] + kQ * b, y[0][1] + kQ * b, y[0][2] + kQ * b},
                            {y[0][0] + kQ * (b + 1), y[0][1] + kQ * (b + 1), y[0][2] + kQ * (b + 1)}};
                        __m256i two[2][2];
                        Blocks<2>(pairs, at, two);
                        int16_t *to = dst + kBlock * (b0 + b);
                        for (int j = 0; j < 2; ++j)
                            for (int h = 0; h < 2; ++h)
                                _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + kBlock * j + 16 * h), two[j][h]);
                        ++b;
                        continue;
                    }
                }
                if constexpr (C == 2 && kWindows == 2) {
                    const int16_t *const at[2][3] = {{y[0][0] + kQ * b, y[0][1] + kQ * b, y[0][2] + kQ * b},
                                                     {y[1][0] + kQ * b, y[1][1] + kQ * b, y[1][2] + kQ * b}};
                    Blocks<2>(pairs, at, out);
                } else {
                    for (int ch = 0; ch < C; ++ch) {
                        const int16_t *const at[1][3] = {{y[ch][0] + kQ * b, y[ch][1] + kQ * b, y[ch][2] + kQ * b}};
                        Blocks<1>(pairs, at, &out[ch]);
                    }
                }
                int16_t *to = dst + C * kBlock * (b0 + b);
                if constexpr (C == 1) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), out[0][0]);
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 16), out[0][1]);
                } else {
                    for (int h = 0; h < 2; ++h) {
                        const __m256i lo = _mm256_unpacklo_epi16(out[0][h], out[1][h]);
                        const __m256i hi = _mm256_unpackhi_epi16(out[0][h], out[1][h]);
                        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32 * h),
                                            _mm256_permute2x128_si256(lo, hi, 0x20));
                        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32 * h + 16),
                                            _mm256_permute2x128_si256(lo, hi, 0x31));
                    }
                }
            }
        }
        return kBlock * blocks;
    }
};

// The L = 1 kind of any M: the split for the M of the list, the lane layout
// for any other.
template <int C> ResampleRun DownKernel(const ResampleWork &work, int16_t *dst) {
    switch (work.plan->down) {
    case 2: return FirGroups<C, DownSplit<2>>(work, dst);
    case 3: return FirGroups<C, DownSplit<3>>(work, dst);
    case 4: return FirGroups<C, DownSplit<4>>(work, dst);
    case 6: return FirGroups<C, DownSplit<6>>(work, dst);
    default: return FirGroups<C, LaneGroups>(work, dst);
    }
}

// The Poly kernel: the whole groups of the lane layout.  The call's first
// output is cycle entry e0 = phase * 123 mod 160 (its row is the phase: 123
// is 147's inverse modulo 160), whose window starts at history index 0; the
// groups begin at the first output whose entry is a multiple of eight.
template <int C> ResampleRun PolyGroups(const ResampleWork &work, int16_t *dst) {
    const int32_t e0 = work.phase * 123 % kResamplePolyUp;
    const int32_t begin = (8 - e0 % 8) % 8 < work.count ? (8 - e0 % 8) % 8 : work.count;
    const int32_t e = e0 + begin;
    int32_t g = e % kResamplePolyUp / 8;
    int32_t at = kResamplePolyDown * (e / kResamplePolyUp) - kResamplePolyDown * e0 / kResamplePolyUp;
    const int16_t *const x[2] = {work.history, ResampleRight(work)};
    const int32_t made = LaneWalk<C, PolyCycles<C>()>(work.plan->lanes, x, &g, &at, dst + C * begin,
                                                      work.count - begin);
    return {begin, begin + made};
}

static_assert(kResamplePolyDown * 123 % kResamplePolyUp == 1, "123 is 147's inverse modulo 160");

// The kernel of each kind; the switch names every kind.
template <int C> constexpr ResampleKernelFn KernelOf(ResampleKernelKind kind) {
    switch (kind) {
    case kResampleFirHalve:
    case kResampleFirDown: return DownKernel<C>;
    case kResampleFirSlots:
    case kResampleFirUp2:
    case kResampleFirUp3:
    case kResampleFirUp4:
    case kResampleFirUp6: return FirGroups<C, LaneGroups>;
    case kResampleFirUp2Down3: return FirGroups<C, Up2Down3Split>;
    case kResampleFirUp3Down2: return FirGroups<C, Up3Down2Lanes>;
    case kResamplePoly: return PolyGroups<C>;
    case kResampleKindCount: break;
    }
    return nullptr;
}

constexpr ResampleKernelSet MakeSet() {
    ResampleKernelSet set{};
    for (int32_t k = 0; k < kResampleKindCount; ++k) {
        set.mono[k] = KernelOf<1>(static_cast<ResampleKernelKind>(k));
        set.stereo[k] = KernelOf<2>(static_cast<ResampleKernelKind>(k));
    }
    set.single[0] = ResampleSingleMonoSse2; // a group's worth at most: no gain from AVX2
    set.single[1] = ResampleSingleStSse2;
    set.deinterleave = Deinterleave;
    return set;
}

} // namespace

const ResampleKernelSet kResampleKernelsAvx2 = MakeSet();
