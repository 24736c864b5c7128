// The converter's kernels of the SSE2 tier (the frame shell around them is
// resample.cpp's).
//
// Each output is a dot product of Q15 coefficients with history samples:
// pmaddwd multiplies eight pairs and adds neighbours into four 32-bit lanes,
// the lanes of four outputs are summed together in one transpose, and the
// sums are shifted right by 15 and saturated to 16 bits.  Wrapping 32-bit
// adds make the grouping irrelevant, so the result is the plain sequential
// sum's.  Saturating the shifted sum is the same as clamping the sum to
// +-(2^30 - 1) first and shifting afterwards.
//
// Coefficients are loaded aligned (every slot and row starts on 16 bytes);
// history windows start wherever the output falls and are loaded unaligned.
// A stereo output pair shares each coefficient load.
#include <emmintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "resample_kernels.h"

namespace {

static inline __m128i LoadC(const int16_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
static inline __m128i LoadX(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
static inline __m128i LoadX4(const int16_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }

// The four lane sums of a, b, c, d, in that order.
static inline __m128i Sum4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Four 32-bit sums to four output samples: floor(sum / 32768), saturated.
static inline __m128i Narrow(__m128i sums) { return _mm_srai_epi32(sums, 15); }

// Stores `count` (1..4) mono outputs.
static inline void StoreMono(int16_t *dst, __m128i sums, int count) {
    const __m128i packed = _mm_packs_epi32(Narrow(sums), Narrow(sums));
    if (count == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), packed);
        return;
    }
    alignas(16) int16_t tmp[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(tmp), packed);
    std::memcpy(dst, tmp, static_cast<size_t>(count) * sizeof(int16_t));
}

// Stores `count` (1..4) stereo output pairs, left first.
static inline void StoreSt(int16_t *dst, __m128i left, __m128i right, int count) {
    const __m128i l = Narrow(left), r = Narrow(right);
    const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
    if (count == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), packed);
        return;
    }
    alignas(16) int16_t tmp[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(tmp), packed);
    std::memcpy(dst, tmp, static_cast<size_t>(count) * 2 * sizeof(int16_t));
}

template <int V> static inline __m128i DotN(const int16_t *c, const int16_t *x) {
    __m128i acc = _mm_madd_epi16(LoadC(c), LoadX(x));
    for (int v = 1; v < V; ++v)
        acc = _mm_add_epi32(acc, _mm_madd_epi16(LoadC(c + 8 * v), LoadX(x + 8 * v)));
    return acc;
}

template <int V>
static inline void DotN2(const int16_t *c, const int16_t *x0, const int16_t *x1, __m128i *a0, __m128i *a1) {
    __m128i k = LoadC(c);
    __m128i s0 = _mm_madd_epi16(k, LoadX(x0));
    __m128i s1 = _mm_madd_epi16(k, LoadX(x1));
    for (int v = 1; v < V; ++v) {
        k = LoadC(c + 8 * v);
        s0 = _mm_add_epi32(s0, _mm_madd_epi16(k, LoadX(x0 + 8 * v)));
        s1 = _mm_add_epi32(s1, _mm_madd_epi16(k, LoadX(x1 + 8 * v)));
    }
    *a0 = s0;
    *a1 = s1;
}

// Lane sums of one Fir output: `vectors` vectors of slot coefficients.
static inline __m128i FirDot(const int16_t *c, const int16_t *x, int32_t vectors) {
    switch (vectors) {
    case 1: return DotN<1>(c, x);
    case 3: return DotN<3>(c, x);
    case 4: return DotN<4>(c, x);
    case 5: return DotN<5>(c, x);
    case 7: return DotN<7>(c, x);
    case 14: return DotN<14>(c, x);
    default: {
        __m128i acc = _mm_setzero_si128();
        for (int32_t v = 0; v < vectors; ++v)
            acc = _mm_add_epi32(acc, _mm_madd_epi16(LoadC(c + 8 * v), LoadX(x + 8 * v)));
        return acc;
    }
    }
}

static inline void FirDot2(const int16_t *c, const int16_t *x0, const int16_t *x1, int32_t vectors, __m128i *a0,
                           __m128i *a1) {
    switch (vectors) {
    case 1: DotN2<1>(c, x0, x1, a0, a1); return;
    case 3: DotN2<3>(c, x0, x1, a0, a1); return;
    case 4: DotN2<4>(c, x0, x1, a0, a1); return;
    case 5: DotN2<5>(c, x0, x1, a0, a1); return;
    case 7: DotN2<7>(c, x0, x1, a0, a1); return;
    case 14: DotN2<14>(c, x0, x1, a0, a1); return;
    default: {
        __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
        for (int32_t v = 0; v < vectors; ++v) {
            const __m128i k = LoadC(c + 8 * v);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(k, LoadX(x0 + 8 * v)));
            s1 = _mm_add_epi32(s1, _mm_madd_epi16(k, LoadX(x1 + 8 * v)));
        }
        *a0 = s0;
        *a1 = s1;
        return;
    }
    }
}

// Walks the outputs of a Fir call in order: slot s = i mod L, q = i / L.
struct FirCursor {
    const ResampleConversion *plan;
    int32_t slot;
    int32_t base; // q * M
    FirCursor(const ResampleConversion *p, int32_t first)
        : plan(p), slot(first % p->up), base(first / p->up * p->down) {}
    int32_t Start() const { return plan->slotStart[slot] + base; }
    void Next() {
        if (++slot == plan->up) {
            slot = 0;
            base += plan->down;
        }
    }
};

// Outputs `first` to c - 1 one by one, for any plan, of C channels (x[0],
// x[1]: their compact histories).
template <int C>
static void FirFrom(const ResampleConversion *plan, const int16_t *const *x, int16_t *dst, int32_t first, int32_t c) {
    FirCursor cur(plan, first);
    for (int32_t i = first; i < c; i += 4) {
        const int count = c - i < 4 ? c - i : 4;
        __m128i a[C][4];
        for (int k = 0; k < 4; ++k) {
            if (k < count) {
                const int16_t *coefs = plan->slotCoefs[cur.slot];
                const int32_t at = cur.Start(), vectors = plan->slotVectors[cur.slot];
                if constexpr (C == 1)
                    a[0][k] = FirDot(coefs, x[0] + at, vectors);
                else
                    FirDot2(coefs, x[0] + at, x[1] + at, vectors, &a[0][k], &a[1][k]);
                cur.Next();
            } else {
                for (int ch = 0; ch < C; ++ch)
                    a[ch][k] = _mm_setzero_si128();
            }
        }
        if constexpr (C == 1)
            StoreMono(dst + i, Sum4(a[0][0], a[0][1], a[0][2], a[0][3]), count);
        else
            StoreSt(dst + 2 * i, Sum4(a[0][0], a[0][1], a[0][2], a[0][3]), Sum4(a[1][0], a[1][1], a[1][2], a[1][3]),
                    count);
    }
}

// A plan without an unrolled form: everything goes through FirFrom.
struct FirSlots {
    static int32_t Mono(const ResampleConversion *, const int16_t *, int16_t *, int32_t) { return 0; }
    static int32_t St(const ResampleConversion *, const int16_t *, const int16_t *, int16_t *, int32_t) { return 0; }
};

// The unrolled form for a plan whose slot 0 has V0 vectors and every other
// slot V, with the slots' coefficients stored one after another: one pass
// handles U = lcm(L, 4) outputs with the slots fixed at compile time.
// Returns the number of outputs done (a multiple of U).
template <int L, int V0, int V> struct FirFast {
    static constexpr int U = L % 4 == 0 ? L : L % 2 == 0 ? 2 * L : 4 * L;
    static constexpr int Stride = 8 * (V0 > V ? V0 : V); // entries from one slot's coefficients to the next

    static int32_t Mono(const ResampleConversion *plan, const int16_t *x, int16_t *dst, int32_t c) {
        const int32_t M = plan->down;
        const int16_t *cs = plan->slotCoefs[0];
        int32_t off[L];
        for (int s = 0; s < L; ++s)
            off[s] = plan->slotStart[s];
        int32_t i = 0;
        for (; i + U <= c; i += U, x += (U / L) * M) {
#pragma GCC unroll 4
            for (int g = 0; g < U / 4; ++g) {
                __m128i a[4];
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    const int u = 4 * g + k, s = u % L;
                    const int16_t *at = x + off[s] + (u / L) * M;
                    a[k] = s == 0 ? DotN<V0>(cs, at) : DotN<V>(cs + s * Stride, at);
                }
                StoreMono(dst + i + 4 * g, Sum4(a[0], a[1], a[2], a[3]), 4);
            }
        }
        return i;
    }

    static int32_t St(const ResampleConversion *plan, const int16_t *x0, const int16_t *x1, int16_t *dst, int32_t c) {
        const int32_t M = plan->down;
        const int16_t *cs = plan->slotCoefs[0];
        int32_t off[L];
        for (int s = 0; s < L; ++s)
            off[s] = plan->slotStart[s];
        int32_t i = 0;
        for (; i + U <= c; i += U, x0 += (U / L) * M, x1 += (U / L) * M) {
#pragma GCC unroll 4
            for (int g = 0; g < U / 4; ++g) {
                __m128i l[4], r[4];
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    const int u = 4 * g + k, s = u % L, at = off[s] + (u / L) * M;
                    if (s == 0)
                        DotN2<V0>(cs, x0 + at, x1 + at, &l[k], &r[k]);
                    else
                        DotN2<V>(cs + s * Stride, x0 + at, x1 + at, &l[k], &r[k]);
                }
                StoreSt(dst + 2 * (i + 4 * g), Sum4(l[0], l[1], l[2], l[3]), Sum4(r[0], r[1], r[2], r[3]), 4);
            }
        }
        return i;
    }
};

// An up-converting plan with M = 1 or 2, computed with one output per lane:
// for one slot s the outputs q, q + 1, ... are a plain FIR with stride M over
// the compact history, so with tap pair m of the slot repeated over the four
// lanes, the eight samples loaded from x + start + M q + 2 m hold pair m of
// four outputs at once (q, q+1, q+2, q+3 for M = 2; q, q+2, q+4, q+6 for
// M = 1, the odd ones coming from the load one sample later).  No sums across
// lanes, and no padded vectors: slot 0 takes P0 pairs, every other slot P.
// One pass makes eight outputs of each slot, 8 L in all, and writes them
// interleaved.  Returns the number of outputs done (a multiple of 8 L).
template <int L, int M, int P0, int P> struct FirLanes {
    static_assert(M == 1 || M == 2, "lanes hold consecutive outputs only for M = 1 or 2");
    static constexpr int Pairs(int s) { return s == 0 ? P0 : P; }
    static constexpr int Odd = M == 2 ? 8 : 1; // from the even outputs' load to the odd ones'

    // f(0), ..., f(Pairs(S) - 1), unrolled, each index a compile-time constant.
    template <int S, typename F, int... I> static inline void ForPairs(F f, std::integer_sequence<int, I...>) {
        (f(std::integral_constant<int, I>{}), ...);
    }
    template <int S, typename F> static inline void ForPairs(F f) {
        ForPairs<S>(f, std::make_integer_sequence<int, Pairs(S)>());
    }

    // Pair m of a slot's coefficients repeated over the four lanes: the 32-bit
    // lane m mod 4 of the slot's vector m / 4, broadcast.
    template <int Mi> static inline __m128i Pair(const int16_t *coefs) {
        return _mm_shuffle_epi32(LoadC(coefs + 8 * (Mi / 4)), _MM_SHUFFLE(Mi % 4, Mi % 4, Mi % 4, Mi % 4));
    }

    // The eight outputs of one slot, in order, from two lane-sum vectors.
    static inline __m128i Order(__m128i a, __m128i b) {
        if (M == 2) return _mm_packs_epi32(Narrow(a), Narrow(b));
        const __m128i pa = _mm_packs_epi32(Narrow(a), Narrow(a)), pb = _mm_packs_epi32(Narrow(b), Narrow(b));
        return _mm_unpacklo_epi16(pa, pb);
    }

    template <int S> static inline void SlotMono(const int16_t *coefs, const int16_t *x, int16_t *out) {
        __m128i a = _mm_setzero_si128(), b = a;
        ForPairs<S>([&](auto index) {
            constexpr int m = decltype(index)::value;
            const __m128i k = Pair<m>(coefs);
            a = _mm_add_epi32(a, _mm_madd_epi16(k, LoadX(x + 2 * m)));
            b = _mm_add_epi32(b, _mm_madd_epi16(k, LoadX(x + 2 * m + Odd)));
        });
        _mm_store_si128(reinterpret_cast<__m128i *>(out), Order(a, b));
    }

    template <int S>
    static inline void SlotSt(const int16_t *coefs, const int16_t *x0, const int16_t *x1, int16_t *out0,
                              int16_t *out1) {
        __m128i a0 = _mm_setzero_si128(), b0 = a0, a1 = a0, b1 = a0;
        ForPairs<S>([&](auto index) {
            constexpr int m = decltype(index)::value;
            const __m128i k = Pair<m>(coefs);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(k, LoadX(x0 + 2 * m)));
            b0 = _mm_add_epi32(b0, _mm_madd_epi16(k, LoadX(x0 + 2 * m + Odd)));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(k, LoadX(x1 + 2 * m)));
            b1 = _mm_add_epi32(b1, _mm_madd_epi16(k, LoadX(x1 + 2 * m + Odd)));
        });
        _mm_store_si128(reinterpret_cast<__m128i *>(out0), Order(a0, b0));
        _mm_store_si128(reinterpret_cast<__m128i *>(out1), Order(a1, b1));
    }

    template <int S> static inline void SlotsMono(const ResampleConversion *plan, const int16_t *x, int16_t (*out)[8]) {
        SlotMono<S>(plan->slotCoefs[S], x + plan->slotStart[S], out[S]);
        if constexpr (S + 1 < L) SlotsMono<S + 1>(plan, x, out);
    }

    template <int S>
    static inline void SlotsSt(const ResampleConversion *plan, const int16_t *x0, const int16_t *x1,
                               int16_t (*out)[8]) {
        SlotSt<S>(plan->slotCoefs[S], x0 + plan->slotStart[S], x1 + plan->slotStart[S], out[2 * S], out[2 * S + 1]);
        if constexpr (S + 1 < L) SlotsSt<S + 1>(plan, x0, x1, out);
    }

    // Eight outputs of three slots, a, b and c, as 16-bit values: four words
    // a b c 0 stored three words apart; each store's last word is written
    // again by the next one, the last store's by the caller's next output.
    static inline void Write3Mono(int16_t *dst, __m128i a, __m128i b, __m128i c) {
        const __m128i z = _mm_setzero_si128();
        const __m128i ab0 = _mm_unpacklo_epi16(a, b), ab1 = _mm_unpackhi_epi16(a, b);
        const __m128i c0 = _mm_unpacklo_epi16(c, z), c1 = _mm_unpackhi_epi16(c, z);
        const __m128i t[4] = {_mm_unpacklo_epi32(ab0, c0), _mm_unpackhi_epi32(ab0, c0), _mm_unpacklo_epi32(ab1, c1),
                              _mm_unpackhi_epi32(ab1, c1)};
        for (int k = 0; k < 4; ++k) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 6 * k), t[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 6 * k + 3), _mm_srli_si128(t[k], 8));
        }
    }

    // Four groups of three 32-bit values, a_q b_q c_q c_q in v[q].
    static inline void Triples(__m128i a, __m128i b, __m128i c, __m128i *v) {
        const __m128i p0 = _mm_unpacklo_epi32(a, b), q0 = _mm_unpacklo_epi32(c, c);
        const __m128i p1 = _mm_unpackhi_epi32(a, b), q1 = _mm_unpackhi_epi32(c, c);
        v[0] = _mm_unpacklo_epi64(p0, q0);
        v[1] = _mm_unpackhi_epi64(p0, q0);
        v[2] = _mm_unpacklo_epi64(p1, q1);
        v[3] = _mm_unpackhi_epi64(p1, q1);
    }

    // The eight groups of three 32-bit values (word pairs) of a, b, c in v.
    static inline void Triples8(__m128i a0, __m128i a1, __m128i b0, __m128i b1, __m128i c0, __m128i c1, __m128i *v) {
        Triples(a0, b0, c0, v);
        Triples(a1, b1, c1, v + 4);
    }

    static int32_t Mono(const ResampleConversion *plan, const int16_t *x, int16_t *dst, int32_t c) {
        static_assert(L == 3 || L == 6, "interleaving written for three or six slots");
        int32_t i = 0;
        // Strictly fewer: the last store of a pass spills into the next output.
        for (; i + 8 * L < c; i += 8 * L, x += 8 * M) {
            alignas(16) int16_t out[L][8];
            SlotsMono<0>(plan, x, out);
            __m128i o[L];
            for (int s = 0; s < L; ++s)
                o[s] = _mm_load_si128(reinterpret_cast<const __m128i *>(out[s]));
            if constexpr (L == 3) {
                Write3Mono(dst + i, o[0], o[1], o[2]);
            } else {
                __m128i v[8];
                Triples8(_mm_unpacklo_epi16(o[0], o[1]), _mm_unpackhi_epi16(o[0], o[1]), _mm_unpacklo_epi16(o[2], o[3]),
                         _mm_unpackhi_epi16(o[2], o[3]), _mm_unpacklo_epi16(o[4], o[5]), _mm_unpackhi_epi16(o[4], o[5]),
                         v);
                for (int q = 0; q < 8; ++q)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 6 * q), v[q]);
            }
        }
        return i;
    }

    static int32_t St(const ResampleConversion *plan, const int16_t *x0, const int16_t *x1, int16_t *dst, int32_t c) {
        static_assert(L == 3 || L == 6, "interleaving written for three or six slots");
        int32_t i = 0;
        for (; i + 8 * L < c; i += 8 * L, x0 += 8 * M, x1 += 8 * M) {
            alignas(16) int16_t out[2 * L][8];
            SlotsSt<0>(plan, x0, x1, out);
            __m128i lr[L][2]; // the slot's left/right pairs of q = 0..3 and 4..7
            for (int s = 0; s < L; ++s) {
                const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i *>(out[2 * s]));
                const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i *>(out[2 * s + 1]));
                lr[s][0] = _mm_unpacklo_epi16(l, r);
                lr[s][1] = _mm_unpackhi_epi16(l, r);
            }
            __m128i v[8], w[8];
            Triples8(lr[0][0], lr[0][1], lr[1][0], lr[1][1], lr[2][0], lr[2][1], v);
            if constexpr (L == 3) {
                for (int q = 0; q < 8; ++q)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i + 6 * q), v[q]);
            } else {
                Triples8(lr[3][0], lr[3][1], lr[4][0], lr[4][1], lr[5][0], lr[5][1], w);
                for (int q = 0; q < 8; ++q) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i + 12 * q), v[q]);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i + 12 * q + 6), w[q]);
                }
            }
        }
        return i;
    }
};

// Halving with coefDown2 (L = 1, M = 2, 112 taps): the windows of four
// consecutive outputs start two samples apart, so the eight samples loaded
// from x + 2 m are the m-th tap pair of all four.  A vector of that pair
// repeated (the record's `pairs`) gives the four outputs' partial sums in the
// four lanes at once: no sums across lanes, and the same load serves the
// next four outputs four pairs later.  Eight outputs per pass; returns the
// number done.
struct FirHalve {
    static int32_t Mono(const ResampleConversion *plan, const int16_t *x, int16_t *dst, int32_t c) {
        const int16_t *pairs = plan->pairs;
        int32_t i = 0;
        for (; i + 8 <= c; i += 8, x += 16) {
            __m128i a0 = _mm_setzero_si128(), a1 = a0, b0 = a0, b1 = a0;
            __m128i prev0 = LoadX(x), prev1 = LoadX(x + 2), prev2 = LoadX(x + 4), prev3 = LoadX(x + 6);
#pragma GCC unroll 2
            for (int m = 0; m < 56; m += 4) {
                const __m128i next0 = LoadX(x + 2 * m + 8), next1 = LoadX(x + 2 * m + 10);
                const __m128i next2 = LoadX(x + 2 * m + 12), next3 = LoadX(x + 2 * m + 14);
                const __m128i k0 = LoadC(pairs + 8 * m), k1 = LoadC(pairs + 8 * m + 8);
                const __m128i k2 = LoadC(pairs + 8 * m + 16), k3 = LoadC(pairs + 8 * m + 24);
                a0 = _mm_add_epi32(a0, _mm_madd_epi16(k0, prev0));
                a1 = _mm_add_epi32(a1, _mm_madd_epi16(k1, prev1));
                a0 = _mm_add_epi32(a0, _mm_madd_epi16(k2, prev2));
                a1 = _mm_add_epi32(a1, _mm_madd_epi16(k3, prev3));
                b0 = _mm_add_epi32(b0, _mm_madd_epi16(k0, next0));
                b1 = _mm_add_epi32(b1, _mm_madd_epi16(k1, next1));
                b0 = _mm_add_epi32(b0, _mm_madd_epi16(k2, next2));
                b1 = _mm_add_epi32(b1, _mm_madd_epi16(k3, next3));
                prev0 = next0;
                prev1 = next1;
                prev2 = next2;
                prev3 = next3;
            }
            const __m128i first = Narrow(_mm_add_epi32(a0, a1)), second = Narrow(_mm_add_epi32(b0, b1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packs_epi32(first, second));
        }
        return i;
    }

    static int32_t St(const ResampleConversion *plan, const int16_t *x0, const int16_t *x1, int16_t *dst, int32_t c) {
        const int16_t *pairs = plan->pairs;
        int32_t i = 0;
        for (; i + 4 <= c; i += 4, x0 += 8, x1 += 8) {
            __m128i l0 = _mm_setzero_si128(), l1 = l0, r0 = l0, r1 = l0;
#pragma GCC unroll 4
            for (int m = 0; m < 56; m += 2) {
                const __m128i k0 = LoadC(pairs + 8 * m), k1 = LoadC(pairs + 8 * m + 8);
                l0 = _mm_add_epi32(l0, _mm_madd_epi16(k0, LoadX(x0 + 2 * m)));
                l1 = _mm_add_epi32(l1, _mm_madd_epi16(k1, LoadX(x0 + 2 * m + 2)));
                r0 = _mm_add_epi32(r0, _mm_madd_epi16(k0, LoadX(x1 + 2 * m)));
                r1 = _mm_add_epi32(r1, _mm_madd_epi16(k1, LoadX(x1 + 2 * m + 2)));
            }
            const __m128i l = Narrow(_mm_add_epi32(l0, l1)), r = Narrow(_mm_add_epi32(r0, r1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i),
                             _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
        }
        return i;
    }
};

// Splits n interleaved pairs into two planes.
static void Deinterleave(const int16_t *src, int16_t *left, int16_t *right, int32_t n) {
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * j));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(left + j), v);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(right + j), _mm_srli_si128(v, 8));
    }
    for (; j < n; ++j) {
        left[j] = src[2 * j];
        right[j] = src[2 * j + 1];
    }
}

// Lane sums of one Poly output: row p (24 taps, the last four zero) with the
// 20 samples from x on; the last four taps read exactly four samples.
static inline __m128i PolyDot(const int16_t *row, const int16_t *x) {
    __m128i acc = _mm_madd_epi16(LoadC(row), LoadX(x));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(LoadC(row + 8), LoadX(x + 8)));
    return _mm_add_epi32(acc, _mm_madd_epi16(LoadC(row + 16), LoadX4(x + 16)));
}

static inline void PolyDot2(const int16_t *row, const int16_t *x0, const int16_t *x1, __m128i *a0, __m128i *a1) {
    const __m128i c0 = LoadC(row), c1 = LoadC(row + 8), c2 = LoadC(row + 16);
    *a0 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(c0, LoadX(x0)), _mm_madd_epi16(c1, LoadX(x0 + 8))),
                        _mm_madd_epi16(c2, LoadX4(x0 + 16)));
    *a1 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(c0, LoadX(x1)), _mm_madd_epi16(c1, LoadX(x1 + 8))),
                        _mm_madd_epi16(c2, LoadX4(x1 + 16)));
}

// Output k of a Poly call sits at P = phase + 147 k, in units of 1/160 of
// an input period: it is made at input sample j = P / 160 with row P % 160.
// The (row, j) pairs repeat every 160 outputs (147 inputs), so they come from
// one table of the cycle that starts at phase 0: a call starting at `phase`
// begins at cycle entry k0 = phase * 123 mod 160 (123 is 147's inverse modulo
// 160), whose row is that phase.  Looking the pairs up keeps consecutive
// outputs independent of each other.
struct PolyStep {
    int32_t row; // offset of the row in the record's padded rows
    int32_t j;   // input sample, counted from the start of the cycle
};

struct PolyCycle {
    PolyStep step[kResamplePolyUp + 4]; // four more entries for a group that crosses the end
};

constexpr PolyCycle MakePolyCycle() {
    PolyCycle cycle{};
    for (int32_t g = 0; g < kResamplePolyUp + 4; ++g) {
        cycle.step[g].row = 24 * (kResamplePolyDown * g % kResamplePolyUp);
        cycle.step[g].j = kResamplePolyDown * g / kResamplePolyUp;
    }
    return cycle;
}

constexpr PolyCycle kPolyCycle = MakePolyCycle();
static_assert(kResamplePolyDown * 123 % kResamplePolyUp == 1, "123 is 147's inverse modulo 160");

// Walks the outputs of a Poly call in groups of four.
struct PolyCursor {
    int32_t k;     // entry of the cycle
    int32_t jBase; // input sample of the cycle's start, relative to the call's first
    // At output `first` of a call that starts at `phase`: cycle entry
    // e0 + first, where e0 (the call's first entry) has input j0 = 147 e0 / 160.
    PolyCursor(int32_t phase, int32_t first) {
        const int32_t e0 = phase * 123 % kResamplePolyUp, e = e0 + first;
        k = e % kResamplePolyUp;
        jBase = kResamplePolyDown * (e / kResamplePolyUp) - kPolyCycle.step[e0].j;
    }
    const PolyStep &At(int i) const { return kPolyCycle.step[k + i]; }
    void Advance(int count) {
        k += count;
        if (k >= kResamplePolyUp) {
            k -= kResamplePolyUp;
            jBase += kResamplePolyDown;
        }
    }
};

// The kernel of a Fir kind: the outputs Bulk does in its unrolled form.
template <int C, class Bulk> ResampleRun FirGroups(const ResampleWork &work, int16_t *dst) {
    if constexpr (C == 1)
        return {0, Bulk::Mono(work.plan, work.history, dst, work.count)};
    else
        return {0, Bulk::St(work.plan, work.history, ResampleRight(work), dst, work.count)};
}

// Four consecutive Poly outputs of C channels, made at the cursor from the
// histories x[0], x[1].
template <int C>
__attribute__((always_inline)) static inline void PolyGroup4(const int16_t *rows, const int16_t *const *x,
                                                             const PolyCursor &cur, int16_t *dst) {
    if constexpr (C == 1) {
        __m128i a[4];
        const int16_t *base = x[0] + cur.jBase;
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            a[k] = PolyDot(rows + cur.At(k).row, base + cur.At(k).j);
        StoreMono(dst, Sum4(a[0], a[1], a[2], a[3]), 4);
    } else {
        __m128i l[4], r[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int32_t j = cur.jBase + cur.At(k).j;
            PolyDot2(rows + cur.At(k).row, x[0] + j, x[1] + j, &l[k], &r[k]);
        }
        StoreSt(dst, Sum4(l[0], l[1], l[2], l[3]), Sum4(r[0], r[1], r[2], r[3]), 4);
    }
}

// `count` (1 to 4) consecutive Poly outputs at the cursor.
template <int C>
static void PolyPart(const int16_t *rows, const int16_t *const *x, const PolyCursor &cur, int16_t *dst, int count) {
    __m128i a[C][4];
    for (int k = 0; k < 4; ++k) {
        for (int ch = 0; ch < C; ++ch)
            a[ch][k] = _mm_setzero_si128();
        if (k >= count) continue;
        const int16_t *row = rows + cur.At(k).row;
        const int32_t j = cur.jBase + cur.At(k).j;
        if constexpr (C == 1)
            a[0][k] = PolyDot(row, x[0] + j);
        else
            PolyDot2(row, x[0] + j, x[1] + j, &a[0][k], &a[1][k]);
    }
    if constexpr (C == 1)
        StoreMono(dst, Sum4(a[0][0], a[0][1], a[0][2], a[0][3]), count);
    else
        StoreSt(dst, Sum4(a[0][0], a[0][1], a[0][2], a[0][3]), Sum4(a[1][0], a[1][1], a[1][2], a[1][3]), count);
}

// The Poly kernel: the call's outputs in whole groups of four.
template <int C> ResampleRun PolyGroups(const ResampleWork &work, int16_t *dst) {
    const int16_t *rows = work.plan->rows;
    const int16_t *const x[2] = {work.history, ResampleRight(work)};
    PolyCursor cur(work.phase, 0);
    int32_t i = 0;
    for (; i + 4 <= work.count; i += 4) {
        PolyGroup4<C>(rows, x, cur, dst + C * i);
        cur.Advance(4);
    }
    return {0, i};
}

// Outputs first to last - 1 of any conversion, up to four at a time.
template <int C> void Single(const ResampleWork &work, int16_t *dst, int32_t first, int32_t last) {
    const ResampleConversion *plan = work.plan;
    const int16_t *const x[2] = {work.history, ResampleRight(work)};
    if (plan->slots != 0) {
        FirFrom<C>(plan, x, dst, first, last);
        return;
    }
    PolyCursor cur(work.phase, first);
    for (int32_t i = first; i < last; i += 4) {
        const int count = last - i < 4 ? last - i : 4;
        PolyPart<C>(plan->rows, x, cur, dst + C * i, count);
        cur.Advance(count);
    }
}

// The kernel of each kind; the switch names every kind.
template <int C> constexpr ResampleKernelFn KernelOf(ResampleKernelKind kind) {
    switch (kind) {
    case kResampleFirSlots: return FirGroups<C, FirSlots>;
    case kResampleFirDown: return FirGroups<C, FirFast<1, 14, 14>>;
    case kResampleFirHalve: return FirGroups<C, FirHalve>;
    case kResampleFirUp2: return FirGroups<C, FirFast<2, 7, 7>>;
    case kResampleFirUp3: return FirGroups<C, FirFast<3, 5, 5>>;
    case kResampleFirUp4: return FirGroups<C, FirFast<4, 4, 4>>;
    case kResampleFirUp6: return FirGroups<C, FirLanes<6, 1, 10, 10>>;
    case kResampleFirUp3Down2: return FirGroups<C, FirLanes<3, 2, 1, 10>>;
    case kResampleFirUp2Down3: return FirGroups<C, FirFast<2, 4, 4>>;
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
    set.single[0] = Single<1>;
    set.single[1] = Single<2>;
    set.deinterleave = Deinterleave;
    return set;
}

} // namespace

const ResampleKernelSet kResampleKernelsSse2 = MakeSet();

void ResampleSingleMonoSse2(const ResampleWork &work, int16_t *dst, int32_t first, int32_t last) {
    Single<1>(work, dst, first, last);
}

void ResampleSingleStSse2(const ResampleWork &work, int16_t *dst, int32_t first, int32_t last) {
    Single<2>(work, dst, first, last);
}
