// The converter's kernels of the AVX-512 tier: vpdpwssd (VNNI) sums with the
// 32 vector registers used to share every load among several outputs, and
// masked stores for the last outputs of a call.
//
// Three kernel shapes:
//   - the lane layout of sixteen outputs per group (record.lanes16, as the
//     AVX2 tier's eight): one aligned coefficient load per step, shared by
//     several windows (cycles and channels), each window's sample pair an
//     embedded broadcast of the vpdpwssd; the upsampling kinds and Poly;
//   - the history split by phases (record.phases, D = M): the L = 1 kinds
//     and 48000 -> 32000; one load of a phase's values feeds the even and
//     the odd outputs of a block, and every broadcast coefficient pair is
//     shared by several blocks;
//   - slot-vertical, 32000 -> 48000 (D = 1): the history from 2 q0 on holds
//     tap pair j of the 16 outputs q0, q0 + 1, ... of every slot, so one load
//     serves the three slots; the odd-start slots pair their taps the other
//     way (the phase rows), so every load is 4-byte aligned against 2 q0.
//
// Wrapping 32-bit adds make the grouping irrelevant, so the result is the
// plain sequential sum's; saturating the shifted sum is the same as clamping
// the sum to +-(2^30 - 1) first.  The kernels never read outside a channel's
// history array: the split loads are masked at its end, and a lane or
// vertical group whose windows would pass it is left to the frame shell's
// single-output kernel (only frames near the largest one reach that).  The
// Poly outputs before the first whole group are the shell's too.
#include <cstring>

#include "resample_kernels.h"
#include "simd_avx512.h"

namespace {

// A coefficient or sample pair read as one 32-bit value.
typedef int32_t PairBits __attribute__((may_alias, aligned(2)));

// acc + the pairwise products of a and b, wrapping.  On x86-64 one
// vpdpwssd: gcc 12 copies the sum around the intrinsic in unrolled loops and
// spills it, so the asm ties it to one register.  A vpdpwssd waits about
// four cycles for its sum, so a kernel needs eight or more sums in flight;
// the eight vector registers of i386 hold too few, so there each step is a
// vpmaddwd into a scratch register and a vpaddd into the sum, which waits
// one cycle.
#if defined(__x86_64__)
__attribute__((always_inline)) inline __m512i Dp(__m512i acc, __m512i a, __m512i b) {
    __asm__("vpdpwssd %2, %1, %0" : "+v"(acc) : "v"(a), "v"(b));
    return acc;
}

// acc + the pairwise products of c and the pair at p in every lane (an
// embedded broadcast: no register for the pair).
__attribute__((always_inline)) inline __m512i DpPair(__m512i acc, __m512i c, const int16_t *p) {
    __asm__("vpdpwssd %2%{1to16%}, %1, %0" : "+v"(acc) : "v"(c), "m"(*reinterpret_cast<const PairBits *>(p)));
    return acc;
}
#else
__attribute__((always_inline)) inline __m512i Dp(__m512i acc, __m512i a, __m512i b) {
    __m512i t;
    __asm__("vpmaddwd %3, %2, %1\n\tvpaddd %1, %0, %0" : "+v"(acc), "=&v"(t) : "v"(a), "v"(b));
    return acc;
}

__attribute__((always_inline)) inline __m512i DpPair(__m512i acc, __m512i c, const int16_t *p) {
    __m512i t;
    __asm__("vpbroadcastd %3, %1\n\tvpmaddwd %2, %1, %1\n\tvpaddd %1, %0, %0"
            : "+v"(acc), "=&v"(t)
            : "v"(c), "m"(*reinterpret_cast<const PairBits *>(p)));
    return acc;
}
#endif

// The pair at p in every lane.
inline __m512i Pair(const int16_t *p) { return _mm512_set1_epi32(*reinterpret_cast<const PairBits *>(p)); }

// Sixteen sums to sixteen outputs: floor(sum / 32768), saturated.
inline __m256i Narrow16(__m512i sums) { return _mm512_cvtsepi32_epi16(_mm512_srai_epi32(sums, 15)); }

// Sixteen outputs of C channels (n of them valid, 1 to 16) to dst,
// interleaved for stereo.
template <int C> inline void Store16(int16_t *dst, const __m512i *sums, int32_t n) {
    if constexpr (C == 1) {
        _mm256_mask_storeu_epi16(dst, AudMask16(n), Narrow16(sums[0]));
    } else {
        const __m512i order = _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8, 39, 7, 38,
                                               6, 37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
        const __m512i v = _mm512_permutex2var_epi16(_mm512_castsi256_si512(Narrow16(sums[0])), order,
                                                    _mm512_castsi256_si512(Narrow16(sums[1])));
        _mm512_mask_storeu_epi16(dst, AudMask32(2 * n), v);
    }
}

// --- the lane layout of sixteen -----------------------------------------------

// The lane sums of K windows that share one group's coefficients.  The
// steps alternate between two sets of sums where the registers allow it
// (x86-64, or fewer than four windows), so that eight sums are in flight.
#if defined(__x86_64__)
constexpr int kLaneSets = 2;
#else
constexpr int kLaneSets = 1;
#endif
template <int K>
__attribute__((always_inline)) inline void LaneDots(const int16_t *coefs, int32_t pairs, const int16_t *const *w,
                                                    __m512i *sums) {
    constexpr int A = K >= 4 ? kLaneSets : 2;
    __m512i acc[A][K];
    for (int a = 0; a < A; ++a)
        for (int k = 0; k < K; ++k)
            acc[a][k] = _mm512_setzero_si512();
    int32_t m = 0;
    for (; m + 2 <= pairs; m += 2) {
        const __m512i c0 = _mm512_load_si512(coefs + 32 * m), c1 = _mm512_load_si512(coefs + 32 * m + 32);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k) {
            acc[0][k] = DpPair(acc[0][k], c0, w[k] + 2 * m);
            acc[A - 1][k] = DpPair(acc[A - 1][k], c1, w[k] + 2 * m + 2);
        }
    }
    if (m < pairs) {
        const __m512i c0 = _mm512_load_si512(coefs + 32 * m);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            acc[0][k] = DpPair(acc[0][k], c0, w[k] + 2 * m);
    }
    for (int k = 0; k < K; ++k)
        sums[k] = A == 2 ? _mm512_add_epi32(acc[0][k], acc[A - 1][k]) : acc[0][k];
}

// N cycles' group g of C channels, the first cycle starting at history index
// `at`; outputs to dst + C * step * n for cycle n.  One group (N = 1) may be
// the last of the call, with `left` valid outputs; several are whole.
template <int C, int N>
__attribute__((always_inline)) inline void Groups(const ResampleLanes &lanes, int32_t g, const int16_t *const *x,
                                                  int32_t at, int16_t *dst, int32_t step, int32_t left) {
    const ResampleLaneGroup &group = lanes.group[g];
    const int16_t *w[N * C];
    for (int n = 0; n < N; ++n)
        for (int ch = 0; ch < C; ++ch)
            w[n * C + ch] = x[ch] + at + n * lanes.advance + group.base;
    __m512i sums[N * C];
    LaneDots<N * C>(lanes.coefs + 32 * group.first, group.pairs, w, sums);
    for (int n = 0; n < N; ++n)
        Store16<C>(dst + C * step * n, sums + n * C, N == 1 ? left : 16);
}

// The outputs from group g of the cycle starting at history index `at`, at
// most `count`: N cycles per pass while whole passes last, then group by
// group, the last one masked.  A group of outputs that all exist reads inside
// the history; the last, partial one only when its span ends inside it, else
// the walk stops before it.  Returns the number of outputs made.
template <int C, int N>
int32_t LaneWalk(const ResampleLanes &lanes, const int16_t *const *x, int32_t g, int32_t at, int16_t *dst,
                 int32_t count) {
    const int32_t G = lanes.groups, U = 16 * G;
    int32_t i = 0;
    if constexpr (N > 1) {
        for (; i + N * U <= count; i += N * U, at += N * lanes.advance)
            for (int32_t t = 0, gt = g; t < G; ++t) {
                Groups<C, N>(lanes, gt, x, at + (gt < g ? lanes.advance : 0), dst + C * (i + 16 * t), U, 16);
                gt = gt + 1 == G ? 0 : gt + 1;
            }
    }
    for (; i < count; i += 16) {
        const ResampleLaneGroup &group = lanes.group[g];
        if (count - i < 16 && at + group.base + 2 * group.pairs > kResampleHistory) return i;
        Groups<C, 1>(lanes, g, x, at, dst + C * i, 0, count - i);
        if (++g == G) {
            g = 0;
            at += lanes.advance;
        }
    }
    return count;
}

// Windows per pass: mono four cycles (six for Poly, whose groups are short),
// stereo half as many cycles of both channels.  On i386 four windows and
// two coefficient vectors fit the eight vector registers.
#if defined(__x86_64__)
constexpr int kPolyCycles = 6;
#else
constexpr int kPolyCycles = 4;
#endif
template <int C> constexpr int FirCycles() { return C == 1 ? 4 : 2; }
template <int C> constexpr int PolyCycles() { return C == 1 ? kPolyCycles : kPolyCycles / 2; }

template <int C> ResampleRun LaneKernel(const ResampleWork &work, int16_t *dst) {
    const int16_t *const x[2] = {work.history, ResampleRight(work)};
    return {0, LaneWalk<C, FirCycles<C>()>(work.plan->lanes16, x, 0, 0, dst, work.count)};
}

// The Poly kernel: the call's first output is cycle entry e0 = phase * 123
// mod 160 (its row is the phase: 123 is 147's inverse modulo 160), whose
// window starts at history index 0; the groups begin at the first output
// whose entry is a multiple of sixteen.
template <int C> ResampleRun PolyKernel(const ResampleWork &work, int16_t *dst) {
    const int32_t e0 = work.phase * 123 % kResamplePolyUp;
    const int32_t begin = (16 - e0 % 16) % 16 < work.count ? (16 - e0 % 16) % 16 : work.count;
    const int32_t e = e0 + begin;
    const int32_t g = e % kResamplePolyUp / 16;
    const int32_t at = kResamplePolyDown * (e / kResamplePolyUp) - kResamplePolyDown * e0 / kResamplePolyUp;
    const int16_t *const x[2] = {work.history, ResampleRight(work)};
    const int32_t made = LaneWalk<C, PolyCycles<C>()>(work.plan->lanes16, x, g, at, dst + C * begin,
                                                      work.count - begin);
    return {begin, begin + made};
}

static_assert(kResamplePolyDown * 123 % kResamplePolyUp == 1, "123 is 147's inverse modulo 160");

// --- the split history --------------------------------------------------------

// The split of 32 M samples into M phases of 32: phase r's word j is sample
// M j + r, taken from the vector pair (2p, 2p + 1) that holds it.
struct SplitTable {
    alignas(64) int16_t index[kResampleMaxSplit][32];
    uint32_t from[kResampleMaxSplit][3]; // the words of phase r each vector pair gives
};
constexpr SplitTable MakeSplit(int M) {
    SplitTable t{};
    for (int r = 0; r < M; ++r)
        for (int j = 0; j < 32; ++j) {
            const int at = M * j + r;
            t.index[r][j] = static_cast<int16_t>(at % 64);
            t.from[r][at / 64] |= 1u << j;
        }
    return t;
}
constexpr SplitTable kSplit[kResampleMaxSplit + 1] = {MakeSplit(1), MakeSplit(1), MakeSplit(2), MakeSplit(3),
                                                      MakeSplit(4), MakeSplit(5), MakeSplit(6)};

// y_r[0, 32 nv) of the span from history index `index` on, for r < M, into
// y + kSpan * r; the loads are masked at the history's end (its samples past
// the end read as zeros, and they meet no tap of an output that exists).
template <int M, int kSpan> inline void Split(const int16_t *x, int32_t index, int32_t nv, int16_t *y) {
    const SplitTable &t = kSplit[M];
    for (int32_t v = 0; v < nv; ++v) {
        __m512i X[M];
        for (int k = 0; k < M; ++k) {
            const int32_t at = index + 32 * (M * v + k);
            X[k] = _mm512_maskz_loadu_epi16(AudMask32(kResampleHistory - at), x + at);
        }
        for (int r = 0; r < M; ++r) {
            const __m512i idx = _mm512_load_si512(t.index[r]);
            __m512i out = _mm512_setzero_si512();
            for (int p = 0; 2 * p < M; ++p) {
                const __m512i hi = 2 * p + 1 < M ? X[2 * p + 1] : X[2 * p];
                out = _mm512_mask_mov_epi16(out, t.from[r][p], _mm512_permutex2var_epi16(X[2 * p], idx, hi));
            }
            _mm512_store_si512(y + kSpan * r + 32 * v, out);
        }
    }
}

// 32 outputs of one block in order from its even and odd sums: the pack
// gives per 128-bit lane the even outputs 0-3 then the odd ones, which this
// byte order interleaves.
inline __m512i EvenOddOrder() { return _mm512_set4_epi32(0x0F0E0706, 0x0D0C0504, 0x0B0A0302, 0x09080100); }

// The L = 1 kinds: output q is the sum over the phases r of a plain filter
// of stride 1 over y_r (taps u: c[M u + r]).  A block of 32 outputs from
// q0 keeps the even outputs q0 + 2k in one vector of sums and the odd ones in
// another; each load of y_r feeds both, and each pair of broadcast
// coefficients (even, odd) serves B blocks of C channels.  Per chunk of B
// blocks the history is split into the stack first.
template <int M> struct DownSplit {
    static constexpr int kSpan = 512; // y values per phase and chunk
    // Blocks per chunk: x86-64 eight (mono) or four (stereo); i386 two or one.
#if defined(__x86_64__)
    template <int C> static constexpr int Blocks() { return C == 1 ? 8 : 4; }
#else
    template <int C> static constexpr int Blocks() { return C == 1 ? 2 : 1; }
#endif

    template <int C, int B>
    __attribute__((always_inline)) static inline void Sums(const ResamplePhases &ph, const int16_t *const *y,
                                                           int16_t *dst, int32_t q0, int32_t count) {
        __m512i e[C][B], o[C][B];
        for (int ch = 0; ch < C; ++ch)
            for (int b = 0; b < B; ++b)
                e[ch][b] = o[ch][b] = _mm512_setzero_si512();
        for (int r = 0; r < M; ++r) {
            const int16_t *row = ph.rows + ph.stride * r;
            const int32_t steps = ph.end[0][r];
            for (int32_t j = 0; j < steps; ++j) {
                const __m512i ce = Pair(row + 1 + 2 * j), co = Pair(row + 2 * j);
#pragma GCC unroll 16
                for (int ch = 0; ch < C; ++ch)
#pragma GCC unroll 16
                    for (int b = 0; b < B; ++b) {
                        const __m512i w = _mm512_loadu_si512(y[ch] + kSpan * r + 32 * b + 2 * j);
                        e[ch][b] = Dp(e[ch][b], w, ce);
                        o[ch][b] = Dp(o[ch][b], w, co);
                    }
            }
        }
        for (int b = 0; b < B; ++b) {
            const int32_t q = q0 + 32 * b;
            auto narrow = [](__m512i even, __m512i odd) {
                return _mm512_shuffle_epi8(_mm512_packs_epi32(_mm512_srai_epi32(even, 15), _mm512_srai_epi32(odd, 15)),
                                           EvenOddOrder());
            };
            if constexpr (C == 1) {
                _mm512_mask_storeu_epi16(dst + q, AudMask32(count - q), narrow(e[0][b], o[0][b]));
            } else {
                // (left, right) pairs of the even outputs and of the odd ones,
                // per 128-bit lane; interleaved by 32 bits and put in order.
                const __m512i pe = narrow(e[0][b], e[1][b]), po = narrow(o[0][b], o[1][b]);
                const __m512i lo = _mm512_unpacklo_epi32(pe, po), hi = _mm512_unpackhi_epi32(pe, po);
                const __m512i i0 = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
                const __m512i i1 = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
                const int32_t left = 2 * (count - q);
                _mm512_mask_storeu_epi16(dst + 2 * q, AudMask32(left), _mm512_permutex2var_epi64(lo, i0, hi));
                _mm512_mask_storeu_epi16(dst + 2 * q + 32, AudMask32(left - 32), _mm512_permutex2var_epi64(lo, i1, hi));
            }
        }
    }

    template <int C, int B>
    static void SumsUpTo(int32_t blocks, const ResamplePhases &ph, const int16_t *const *y, int16_t *dst, int32_t q0,
                         int32_t count) {
        if constexpr (B > 1) {
            if (blocks < B) return SumsUpTo<C, B - 1>(blocks, ph, y, dst, q0, count);
        }
        Sums<C, B>(ph, y, dst, q0, count);
    }

    template <int C> static ResampleRun Kernel(const ResampleWork &work, int16_t *dst) {
        constexpr int B = Blocks<C>();
        const ResamplePhases &ph = work.plan->phases;
        const int16_t *const x[2] = {work.history, ResampleRight(work)};
        int32_t steps = 0;
        for (int r = 0; r < M; ++r)
            steps = ph.end[0][r] > steps ? ph.end[0][r] : steps;
        alignas(64) int16_t y[C][M * kSpan];
        const int16_t *yc[C];
        for (int ch = 0; ch < C; ++ch)
            yc[ch] = y[ch];
        const int32_t count = work.count;
        for (int32_t q0 = 0; q0 < count; q0 += 32 * B) {
            const int32_t blocks = (count - q0 + 31) / 32 < B ? (count - q0 + 31) / 32 : B;
            const int32_t nv = blocks + (2 * steps + 31) / 32;
            for (int ch = 0; ch < C; ++ch)
                Split<M, kSpan>(x[ch], M * q0, nv, y[ch]);
            SumsUpTo<C, B>(blocks, ph, yc, dst, q0, count);
        }
        return {0, count};
    }
};

// A chunk's values of one phase: B blocks of 32 and twice the steps (the
// 112-tap tables have at most 29 per phase) with the last load's 32.
static_assert(32 * 8 + 2 * 32 + 32 <= DownSplit<2>::kSpan, "a chunk's values of one phase fit the span");

// The L = 1 kind of any M: the split for the M of the list, the lane layout
// for any other.
template <int C> ResampleRun DownKernel(const ResampleWork &work, int16_t *dst) {
    switch (work.plan->down) {
    case 2: return DownSplit<2>::Kernel<C>(work, dst);
    case 3: return DownSplit<3>::Kernel<C>(work, dst);
    case 4: return DownSplit<4>::Kernel<C>(work, dst);
    case 6: return DownSplit<6>::Kernel<C>(work, dst);
    default: return LaneKernel<C>(work, dst);
    }
}

// --- slot-vertical kernels ----------------------------------------------------

// Output word tables of the vertical kernels: NS slots, P parities and C
// channels of one block, each a vector of 16 outputs (16-bit words numbered
// ((s P + e) C + ch)), gathered into output order; two such vectors per zmm.
template <int C, int NS, int P> struct Gather {
    static constexpr int kSources = C * NS * P;     // vectors of 16 words
    static constexpr int kZ = (kSources + 1) / 2;   // zmm of two sources
    static constexpr int kPairs = (kZ + 1) / 2;     // zmm pairs one vpermt2w reads
    static constexpr int kOut = (kSources + 1) / 2; // zmm of 32 output words (the last may be half full)
    alignas(64) int16_t index[kOut][kPairs][32];
    uint32_t mask[kOut][kPairs];
    constexpr Gather() : index{}, mask{} {
        for (int i = 0; i < 16 * kSources; ++i) {
            // Output word i = C (NS q + s) + ch of the block, q = P k + e.
            const int ch = i % C, rest = i / C, s = rest % NS, q = rest / NS, e = q % P, k = q / P;
            const int word = 16 * ((s * P + e) * C + ch) + k;
            index[i / 32][word / 64][i % 32] = static_cast<int16_t>(word % 64);
            mask[i / 32][word / 64] |= 1u << (i % 32);
        }
    }
};

// The plan of a vertical kernel: D phases of the history (1: none), NS
// slots, P parities (2 when split: even and odd outputs from one load).
// Block b of 16 P values of q reads seq[ch][r] + 32 b + 2 j for step j.  Per
// phase, the slots share each load over the union of their steps, with no
// branch in the loop: a slot's pairs outside its own steps are zero, and
// every row can be read over any other row's steps (resample_conversion.h).
// The slots of the mask Solo, whose steps are few, take their own loop
// instead (32000 -> 48000: slot 0 is the centre tap alone).
template <int NS, int P, unsigned Solo> struct Vertical {
    // The sums of B blocks of CC channels (ch0 on) into 16-bit words:
    // words[b][(s P + e) C + ch].
    template <int C, int CC, int B>
    __attribute__((always_inline)) static inline void Sums(const ResamplePhases &ph, const int16_t *const (*seq)[3],
                                                           int ch0, __m256i (*words)[C * NS * P]) {
        const int D = ph.split;
        __m512i acc[CC][NS][P][B];
        for (int ch = 0; ch < CC; ++ch)
            for (int s = 0; s < NS; ++s)
                for (int e = 0; e < P; ++e)
                    for (int b = 0; b < B; ++b)
                        acc[ch][s][e][b] = _mm512_setzero_si512();
        // Step j of slot s: both parities' pairs times the loads w.
        auto step = [&](int s, const int16_t *row, int32_t j, const __m512i(&w)[CC][B]) {
            for (int e = 0; e < P; ++e) {
                const __m512i c = Pair(row + 1 + 2 * j - e);
                for (int ch = 0; ch < CC; ++ch)
                    for (int b = 0; b < B; ++b)
                        acc[ch][s][e][b] = Dp(acc[ch][s][e][b], w[ch][b], c);
            }
        };
        // The loads of step j.  The empty asm keeps each in its register:
        // gcc would load it again for every slot, and most of these loads
        // split a cache line.
        auto load = [&](int r, int32_t j, __m512i(&w)[CC][B]) {
            for (int ch = 0; ch < CC; ++ch)
                for (int b = 0; b < B; ++b) {
                    w[ch][b] = _mm512_loadu_si512(seq[ch0 + ch][r] + 32 * b + 2 * j);
                    __asm__("" : "+v"(w[ch][b]));
                }
        };
        for (int r = 0; r < D; ++r) {
            const int16_t *rows[NS];
            int32_t jlo = 1 << 30, jhi = 0;
            for (int s = 0; s < NS; ++s) {
                rows[s] = ph.rows + ph.stride * (D * s + r);
                if ((Solo >> s & 1u) == 0 && ph.first[s][r] < ph.end[s][r]) {
                    jlo = ph.first[s][r] < jlo ? ph.first[s][r] : jlo;
                    jhi = ph.end[s][r] > jhi ? ph.end[s][r] : jhi;
                }
            }
            for (int32_t j = jlo; j < jhi; ++j) {
                __m512i w[CC][B];
                load(r, j, w);
                for (int s = 0; s < NS; ++s)
                    if ((Solo >> s & 1u) == 0) step(s, rows[s], j, w);
            }
            for (int s = 0; s < NS; ++s)
                if ((Solo >> s & 1u) != 0)
                    for (int32_t j = ph.first[s][r]; j < ph.end[s][r]; ++j) {
                        __m512i w[CC][B];
                        load(r, j, w);
                        step(s, rows[s], j, w);
                    }
        }
        for (int ch = 0; ch < CC; ++ch)
            for (int s = 0; s < NS; ++s)
                for (int e = 0; e < P; ++e)
                    for (int b = 0; b < B; ++b)
                        words[b][(s * P + e) * C + ch0 + ch] = Narrow16(acc[ch][s][e][b]);
    }

    // B blocks of C channels from q0 (16 P values of q each) to dst, `count`
    // outputs in the call.  With Joint the channels share every broadcast;
    // without (i386 stereo), they are summed one after the other.
    template <int C, int B, bool Joint>
    static void Blocks(const ResamplePhases &ph, const int16_t *const (*seq)[3], int16_t *dst, int32_t q0,
                       int32_t count) {
        using G = Gather<C, NS, P>;
        __m256i words[B][C * NS * P];
        if constexpr (Joint || C == 1) {
            Sums<C, C, B>(ph, seq, 0, words);
        } else {
            for (int ch = 0; ch < C; ++ch)
                Sums<C, 1, B>(ph, seq, ch, words);
        }
        static constexpr G kGather{};
        for (int b = 0; b < B; ++b) {
            __m512i z[2 * G::kPairs];
            for (int i = 0; i < 2 * G::kPairs; ++i) {
                const __m256i lo = 2 * i < G::kSources ? words[b][2 * i] : _mm256_setzero_si256();
                const __m256i hi = 2 * i + 1 < G::kSources ? words[b][2 * i + 1] : _mm256_setzero_si256();
                z[i] = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
            }
            const int32_t first = C * NS * (q0 + 16 * P * b); // the block's first output word
            const int32_t left = C * count - first;
            for (int o = 0; o < G::kOut; ++o) {
                __m512i out = _mm512_setzero_si512();
                for (int pr = 0; pr < G::kPairs; ++pr)
                    out = _mm512_mask_mov_epi16(
                        out, kGather.mask[o][pr],
                        _mm512_permutex2var_epi16(z[2 * pr], _mm512_load_si512(kGather.index[o][pr]), z[2 * pr + 1]));
                _mm512_mask_storeu_epi16(dst + first + 32 * o, AudMask32(left - 32 * o), out);
            }
        }
    }

    template <int C, int B, bool Joint>
    static void BlocksUpTo(int32_t blocks, const ResamplePhases &ph, const int16_t *const (*seq)[3], int16_t *dst,
                           int32_t q0, int32_t count) {
        if constexpr (B > 1) {
            if (blocks < B) return BlocksUpTo<C, B - 1, Joint>(blocks, ph, seq, dst, q0, count);
        }
        Blocks<C, B, Joint>(ph, seq, dst, q0, count);
    }
};

#if defined(__x86_64__)
constexpr bool kJointChannels = true;
#else
constexpr bool kJointChannels = false; // two channels' sums do not fit eight registers
#endif

// 32000 -> 48000 (L = 3, M = 2): blocks of 16 q, 48 outputs, from the
// history itself.  A block whose loads would pass the history's end (near
// the largest frame) is left to the frame shell.
struct Up3Down2 {
    // Blocks per broadcast: eight sums of the two long slots in flight on
    // x86-64 (a vpdpwssd waits about four cycles for its sum), four on i386
    // (with the sums of the centre tap's loop and two loads, all eight
    // registers).  Stereo sums its channels one after the other: both in one
    // loop with half the blocks is no faster (the loads per block limit it).
#if defined(__x86_64__)
    template <int C> static constexpr int Blocks() { return 4; }
#else
    template <int C> static constexpr int Blocks() { return 2; }
#endif
    template <int C> static ResampleRun Kernel(const ResampleWork &work, int16_t *dst) {
        constexpr int B = Blocks<C>();
        const ResamplePhases &ph = work.plan->phases;
        const int16_t *const x[2] = {work.history, ResampleRight(work)};
        int32_t steps = 0;
        for (int s = 0; s < 3; ++s)
            steps = ph.end[s][0] > steps ? ph.end[s][0] : steps;
        const int32_t count = work.count, qn = (count + 2) / 3; // slot 0 has the most outputs
        int32_t q0 = 0;
        for (; q0 < qn; q0 += 16 * B) {
            const int32_t blocks = (qn - q0 + 15) / 16 < B ? (qn - q0 + 15) / 16 : B;
            if (2 * q0 + 32 * (blocks - 1) + 2 * (steps - 1) + 32 > kResampleHistory) break;
            const int16_t *seq[2][3];
            for (int ch = 0; ch < C; ++ch)
                seq[ch][0] = x[ch] + 2 * q0;
            Vertical<3, 1, 1u>::BlocksUpTo<C, B, false>(blocks, ph, seq, dst, q0, count);
        }
        const int32_t made = 3 * q0 < count ? 3 * q0 : count;
        return {0, made};
    }
};

// 48000 -> 32000 (L = 2, M = 3): the history split by threes into the stack,
// 256 q at a time, then blocks of 32 q (16 lanes of even and of odd ones),
// 64 outputs each.
struct Up2Down3 {
    static constexpr int kChunk = 256, kSpan = kChunk + 64;
#if defined(__x86_64__)
    template <int C> static constexpr int Blocks() { return C == 1 ? 3 : 2; }
#else
    template <int C> static constexpr int Blocks() { return 1; }
#endif
    template <int C> static ResampleRun Kernel(const ResampleWork &work, int16_t *dst) {
        constexpr int B = Blocks<C>();
        const ResamplePhases &ph = work.plan->phases;
        const int16_t *const x[2] = {work.history, ResampleRight(work)};
        const int32_t count = work.count, qn = (count + 1) / 2;
        alignas(64) int16_t y[C][3 * kSpan];
        for (int32_t c0 = 0; c0 < qn; c0 += kChunk) {
            const int32_t cq = qn - c0 < kChunk ? qn - c0 : kChunk;
            const int32_t nv = (cq + 31) / 32 + 2;
            for (int ch = 0; ch < C; ++ch)
                Split<3, kSpan>(x[ch], 3 * c0, nv, y[ch]);
            for (int32_t q = 0; q < cq; q += 32 * B) {
                const int16_t *seq[2][3];
                for (int ch = 0; ch < C; ++ch)
                    for (int r = 0; r < 3; ++r)
                        seq[ch][r] = y[ch] + kSpan * r + q;
                const int32_t blocks = (cq - q + 31) / 32 < B ? (cq - q + 31) / 32 : B;
                Vertical<2, 2, 0u>::BlocksUpTo<C, B, kJointChannels>(blocks, ph, seq, dst, c0 + q, count);
            }
        }
        return {0, count};
    }
};

// A chunk's values of one phase: the chunk, the steps (six) and the last load's 32.
static_assert(Up2Down3::kChunk + 2 * 6 + 32 <= Up2Down3::kSpan, "a chunk's values of one phase fit the span");

// Splits n interleaved pairs into two planes, 32 pairs per step, the last
// ones masked.
void Deinterleave(const int16_t *src, int16_t *left, int16_t *right, int32_t n) {
    const __m512i even = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28, 26,
                                          24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_add_epi16(even, _mm512_set1_epi16(1));
    for (int32_t j = 0; j < n; j += 32) {
        const int32_t rest = n - j;
        const __m512i a = _mm512_maskz_loadu_epi16(AudMask32(2 * rest), src + 2 * j);
        const __m512i b = _mm512_maskz_loadu_epi16(AudMask32(2 * rest - 32), src + 2 * j + 32);
        _mm512_mask_storeu_epi16(left + j, AudMask32(rest), _mm512_permutex2var_epi16(a, even, b));
        _mm512_mask_storeu_epi16(right + j, AudMask32(rest), _mm512_permutex2var_epi16(a, odd, b));
    }
}

// The kernel of each kind; the switch names every kind.
template <int C> constexpr ResampleKernelFn KernelOf(ResampleKernelKind kind) {
    switch (kind) {
    case kResampleFirSlots:
    case kResampleFirUp2:
    case kResampleFirUp3:
    case kResampleFirUp4:
    case kResampleFirUp6: return LaneKernel<C>;
    case kResampleFirHalve:
    case kResampleFirDown: return DownKernel<C>;
    case kResampleFirUp2Down3: return Up2Down3::Kernel<C>;
    case kResampleFirUp3Down2: return Up3Down2::Kernel<C>;
    case kResamplePoly: return PolyKernel<C>;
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
    set.single[0] = ResampleSingleMonoSse2; // the Poly head and the rare group at the history's end
    set.single[1] = ResampleSingleStSse2;
    set.deinterleave = Deinterleave;
    return set;
}

} // namespace

const ResampleKernelSet kResampleKernelsAvx512 = MakeSet();
