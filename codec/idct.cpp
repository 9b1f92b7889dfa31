// Dequantisation by multiplier and shift, then a separable scaled 8x8 inverse
// DCT (Arai-Agui-Nakajima, odd part rearranged to three constants) in 16-bit
// fixed point. Every sum wraps at 16 bits, every product is 16 x 16 -> 32.
#include "codec/idct.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
#include <immintrin.h>
#endif

#include "codec/codec.h"
#include "codec/vector.h"

namespace {

constexpr int32_t kC1 = 30274;   // 2 cos(pi/8), Q14
constexpr int32_t kC2 = 23170;   // sqrt(2), Q14
constexpr int32_t kC3 = 12540;   // 2 sin(pi/8), Q14

const double kScale[8] = {0.70710679065997, 0.98078528105666, 0.92387953507478, 0.83146961788496,
                          0.70710679065997, 0.55557024694407, 0.38268345093153, 0.19509034501116};

inline int16_t w16(int32_t v) { return static_cast<int16_t>(v); }

// Eight lanes of 16-bit values: one transform step runs on eight columns (or
// rows) at once, each lane wrapping at 16 bits as the scalar arithmetic would.
typedef int16_t V16 __attribute__((vector_size(16)));
#if !defined(__SSE2__) || defined(VORN_NO_VECTOR)
typedef int32_t V32 __attribute__((vector_size(32)));
#endif

#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
// (a x b + 16384) >> 15 per lane, low 16 bits kept. From the high and low
// halves of the products: with P = hi x 65536 + lo (lo unsigned), that is
// 2 hi + ((lo >> 14) + 1) >> 1, the last term an average with 0.
inline V16 mul_round15(V16 a, __m128i b) {
    const __m128i x = __m128i(a);
    const __m128i hi = _mm_mulhi_epi16(x, b), lo = _mm_mullo_epi16(x, b);
    const __m128i round = _mm_avg_epu16(_mm_srli_epi16(lo, 14), _mm_setzero_si128());
    return V16(_mm_add_epi16(_mm_add_epi16(hi, hi), round));
}
#endif

// x times C / 16384, rounded; 2x is taken as a 16-bit value, the 32-bit
// product's low 16 bits are kept after the shift.
inline V16 idct_mul(int32_t c, V16 x) {
#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
    return mul_round15(V16(x + x), _mm_set1_epi16(int16_t(c)));
#else
    V32 wide = __builtin_convertvector(V16(x + x), V32);
    wide = (wide * c + 16384) >> 15;
    return __builtin_convertvector(wide, V16);
#endif
}

struct PlainMul {
    static inline __attribute__((always_inline)) void mul(int32_t c, V16& x) { x = idct_mul(c, x); }
};

// The 1-D transform on x[0..7], each a lane vector; results into out[0..7].
template <typename Mul = PlainMul, typename V = V16>
inline __attribute__((always_inline)) void idct_1d(const V* x, V* out) {
    V a0 = x[0] + x[4], a4 = x[0] - x[4];
    // Products through references: a 256-bit lane vector may only pass by
    // value between AVX2 functions.
    V a1 = x[1] + x[7], a7 = x[1] - x[7];
    V a2 = x[2] + x[6], a6 = x[2] - x[6];
    V a3 = x[3] + x[5], a5 = x[3] - x[5];
    Mul::mul(kC1, a7);
    Mul::mul(kC2, a6);
    Mul::mul(kC3, a5);

    V e0 = a0 + a2, e3 = a0 - a2;
    V d = a6 - a2;
    V e1 = a4 + d, e2 = a4 - d;

    V p = a7 - a1, q = a5 - a3;
    V o1 = p + q;
    V o3 = p - q;
    V o0 = a1 + a3;
    V o2 = a1 - a3;
    Mul::mul(kC2, o3);
    Mul::mul(kC2, o2);

    out[0] = e0 + o0;
    out[7] = e0 - o0;
    V g = o3 - o0;
    out[3] = e3 + g;
    out[4] = e3 - g;
    out[1] = e1 + o1;
    out[6] = e1 - o1;
    V h = o2 - o1;
    out[2] = e2 + h;
    out[5] = e2 - h;
}

// Lane vectors as rows of an 8 x 8 matrix, transposed: interleaving pairs
// of 16-, then 32-, then 64-bit lanes.
inline __attribute__((always_inline)) void idct_transpose(const V16* r, V16* out) {
    V16 t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 2, 10, 3, 11);
    V16 t1 = __builtin_shufflevector(r[0], r[1], 4, 12, 5, 13, 6, 14, 7, 15);
    V16 t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 2, 10, 3, 11);
    V16 t3 = __builtin_shufflevector(r[2], r[3], 4, 12, 5, 13, 6, 14, 7, 15);
    V16 t4 = __builtin_shufflevector(r[4], r[5], 0, 8, 1, 9, 2, 10, 3, 11);
    V16 t5 = __builtin_shufflevector(r[4], r[5], 4, 12, 5, 13, 6, 14, 7, 15);
    V16 t6 = __builtin_shufflevector(r[6], r[7], 0, 8, 1, 9, 2, 10, 3, 11);
    V16 t7 = __builtin_shufflevector(r[6], r[7], 4, 12, 5, 13, 6, 14, 7, 15);
    V16 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 2, 3, 10, 11);
    V16 u1 = __builtin_shufflevector(t0, t2, 4, 5, 12, 13, 6, 7, 14, 15);
    V16 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 2, 3, 10, 11);
    V16 u3 = __builtin_shufflevector(t1, t3, 4, 5, 12, 13, 6, 7, 14, 15);
    V16 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 2, 3, 10, 11);
    V16 u5 = __builtin_shufflevector(t4, t6, 4, 5, 12, 13, 6, 7, 14, 15);
    V16 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 2, 3, 10, 11);
    V16 u7 = __builtin_shufflevector(t5, t7, 4, 5, 12, 13, 6, 7, 14, 15);
    out[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    out[1] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    out[2] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    out[3] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    out[4] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    out[5] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    out[6] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    out[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

inline int16_t idct_out(int16_t v) {
    if (v > 4095) return 32767;
    if (v < -4096) return -32768;
    return w16(v * 8);
}

// Saturation and scaling of one lane vector.
inline V16 idct_out(V16 v) {
    V16 hi = v > 4095, lo = v < -4096;
    V16 scaled = v * 8;
    const V16 lowest = V16{} + int16_t(-32768);
    return (scaled & ~(hi | lo)) | (hi & 32767) | (lo & lowest);
}

// One coefficient: (x << k) in 16 bits, then (v x m + 16384) >> 15.
inline int16_t dequant(int16_t x, int16_t m, int16_t k) {
    const int16_t v = w16(int32_t(uint16_t(x) << k));
    return w16((int32_t(v) * m + 16384) >> 15);
}

// Eight coefficients of a row by multiplier and power of two.
[[maybe_unused]] inline V16 dequant_lanes(V16 x, const int16_t* m, const int16_t* pow2) {
#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
    const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
    const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pow2));
    return mul_round15(V16(_mm_mullo_epi16(__m128i(x), pv)), mv);
#else
    V16 out;
    for (int j = 0; j < 8; ++j) out[j] = w16((int32_t(w16(int32_t(x[j]) * pow2[j])) * m[j] + 16384) >> 15);
    return out;
#endif
}

// The transform of the dequantised rows and the output step into block.
template <typename Mul = PlainMul>
inline __attribute__((always_inline)) void idct_finish(V16* rows, int last, int16_t* block) {
    if (last == 0) {
        // Both passes carry a lone DC straight through to every output.
        const V16 o = V16{} + idct_out(reinterpret_cast<int16_t*>(rows)[0]);
        for (int i = 0; i < 8; ++i) std::memcpy(block + 8 * i, &o, sizeof o);
        return;
    }
    V16 t[8], cols[8];
    idct_1d<Mul>(rows, t);       // columns: all eight at once, row vectors in and out
    idct_transpose(t, cols);
    idct_1d<Mul>(cols, t);       // rows: lane r is row r, vector j is column j
    for (int j = 0; j < 8; ++j) t[j] = idct_out(t[j]);
    idct_transpose(t, rows);
    std::memcpy(block, rows, 8 * sizeof(V16));
}


#if defined(__SSE2__) && !defined(VORN_NO_VECTOR) && (defined(__x86_64__) || defined(__i386__))
#define IDCT_AVX2 1
#define IDCT_TARGET __attribute__((target("avx2")))
// With SSSE3 and up, one pmulhrsw gives (a x b + 16384) >> 15 exactly, the
// 32768 of -32768 x -32768 wrapping as the 16-bit sum does.
struct RoundingMul {
    // Not always_inline: it may only be inlined into AVX2 code, which the
    // flattened kernel below does.
    IDCT_TARGET static inline void mul(int32_t c, V16& x) {
        x = V16(_mm_mulhrs_epi16(__m128i(V16(x + x)), _mm_set1_epi16(int16_t(c))));
    }
};

IDCT_TARGET __attribute__((flatten)) void idct_natural_avx2(int16_t* block, const int16_t* table, int last) {
    V16 rows[8];
    if (last == 0) {
        reinterpret_cast<int16_t*>(rows)[0] = dequant(block[0], table[0], table[64]);
    } else {
        for (int r = 0; r < 8; ++r) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * r));
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 128 + 8 * r));
            rows[r] = V16(_mm_mulhrs_epi16(_mm_mullo_epi16(x, p), m));
        }
    }
    idct_finish<RoundingMul>(rows, last, block);
}

// Two blocks at once: the first in the low 128 bits of every register, the
// second in the high ones; each half runs exactly the one-block arithmetic.
typedef int16_t W16 __attribute__((vector_size(32)));

struct RoundingMul2 {
    IDCT_TARGET static inline void mul(int32_t c, W16& x) {
        x = W16(_mm256_mulhrs_epi16(__m256i(W16(x + x)), _mm256_set1_epi16(int16_t(c))));
    }
};

// The 128-bit transpose in each half.
IDCT_TARGET inline void idct_transpose2(const W16* r, W16* out) {
    __m256i t[8], u[8];
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi16(__m256i(r[i]), __m256i(r[i + 1]));
        t[i + 1] = _mm256_unpackhi_epi16(__m256i(r[i]), __m256i(r[i + 1]));
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi32(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi32(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi32(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi32(t[i + 1], t[i + 3]);
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = W16(_mm256_unpacklo_epi64(u[i], u[i + 4]));
        out[2 * i + 1] = W16(_mm256_unpackhi_epi64(u[i], u[i + 4]));
    }
}

IDCT_TARGET inline W16 idct_out2(W16 v) {
    W16 hi = v > 4095, lo = v < -4096;
    W16 scaled = v * 8;
    const W16 lowest = W16{} + int16_t(-32768);
    return (scaled & ~(hi | lo)) | (hi & 32767) | (lo & lowest);
}

IDCT_TARGET inline __m256i idct_load2(const int16_t* a, const int16_t* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// SPARSE: both blocks end by zig-zag index IDCT_SPARSE_LAST (coefficients
// in rows and columns 0..3 only) or IDCT_TINY_LAST (0..1), so the rows and
// columns from N on are zero on the way in; the transform runs on those
// zeros as constants (the same arithmetic, the work on them folded away).
template <int N>
IDCT_TARGET inline __attribute__((always_inline)) void idct_pair(int16_t* b0, const int16_t* q0, int16_t* b1,
                                                                  const int16_t* q1) {
    W16 rows[8], t[8], cols[8];
    constexpr int kRows = N;
    #pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        const __m256i x = idct_load2(b0 + 8 * r, b1 + 8 * r);
        const __m256i m = idct_load2(q0 + 8 * r, q1 + 8 * r);
        const __m256i p = idct_load2(q0 + 128 + 8 * r, q1 + 128 + 8 * r);
        rows[r] = W16(_mm256_mulhrs_epi16(_mm256_mullo_epi16(x, p), m));
    }
    #pragma GCC unroll 8
    for (int r = kRows; r < 8; ++r) rows[r] = W16{};
    // Only the first row set (in both blocks): the column pass carries it to
    // every row unchanged, as it would compute it.
    __m256i below = __m256i(rows[1]);
    #pragma GCC unroll 8
    for (int r = 2; r < kRows; ++r) below = _mm256_or_si256(below, __m256i(rows[r]));
    if (_mm256_testz_si256(below, below)) {
        #pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) t[r] = rows[0];
    } else {
        idct_1d<RoundingMul2>(rows, t);
    }
    idct_transpose2(t, cols);
    #pragma GCC unroll 8
    for (int j = N; j < 8; ++j) cols[j] = W16{};
    idct_1d<RoundingMul2>(cols, t);
    #pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) t[j] = idct_out2(t[j]);
    idct_transpose2(t, rows);
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b0 + 8 * r), _mm256_castsi256_si128(__m256i(rows[r])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b1 + 8 * r), _mm256_extracti128_si256(__m256i(rows[r]), 1));
    }
}

IDCT_TARGET __attribute__((flatten)) void idct_natural2_avx2(int16_t* b0, const int16_t* q0, int last0, int16_t* b1,
                                                              const int16_t* q1, int last1) {
    if (last0 == 0 && last1 == 0) {
        idct_natural_avx2(b0, q0, 0);
        idct_natural_avx2(b1, q1, 0);
        return;
    }
    // A lone DC through the whole transform gives the flat block the
    // one-block shortcut gives.
    const int last = last0 > last1 ? last0 : last1;
    if (last <= IDCT_TINY_LAST)
        idct_pair<2>(b0, q0, b1, q1);
    else if (last <= IDCT_SPARSE_LAST)
        idct_pair<4>(b0, q0, b1, q1);
    else
        idct_pair<8>(b0, q0, b1, q1);
}
#endif

// The reference: every step of the lane code one value at a time.
inline int16_t ref_mul(int32_t c, int16_t x) { return w16((int32_t(w16(2 * int32_t(x))) * c + 16384) >> 15); }

inline void ref_idct_1d(const int16_t* x, int16_t* out) {
    const int16_t a0 = w16(x[0] + x[4]), a4 = w16(x[0] - x[4]);
    const int16_t a1 = w16(x[1] + x[7]), a7 = ref_mul(kC1, w16(x[1] - x[7]));
    const int16_t a2 = w16(x[2] + x[6]), a6 = ref_mul(kC2, w16(x[2] - x[6]));
    const int16_t a3 = w16(x[3] + x[5]), a5 = ref_mul(kC3, w16(x[3] - x[5]));
    const int16_t e0 = w16(a0 + a2), e3 = w16(a0 - a2), d = w16(a6 - a2);
    const int16_t e1 = w16(a4 + d), e2 = w16(a4 - d);
    const int16_t p = w16(a7 - a1), q = w16(a5 - a3);
    const int16_t o1 = w16(p + q), o3 = ref_mul(kC2, w16(p - q));
    const int16_t o0 = w16(a1 + a3), o2 = ref_mul(kC2, w16(a1 - a3));
    const int16_t g = w16(o3 - o0), h = w16(o2 - o1);
    out[0] = w16(e0 + o0);
    out[7] = w16(e0 - o0);
    out[3] = w16(e3 + g);
    out[4] = w16(e3 - g);
    out[1] = w16(e1 + o1);
    out[6] = w16(e1 - o1);
    out[2] = w16(e2 + h);
    out[5] = w16(e2 - h);
}

// The scalar kernel: the reference's arithmetic, with the work a sparse
// block does not need left out. Zig-zag index i reaches at most column
// kExtents.column[i] and row kExtents.row[i].
struct Extents {
    uint8_t column[64], row[64];
};
constexpr Extents make_extents() {
    Extents e{};
    int i = 0, maxRow = 0, maxColumn = 0;
    for (int d = 0; d < 15; ++d)
        for (int k = 0; k <= d; ++k) {
            const int row = d % 2 ? k : d - k;   // odd diagonals run down, even ones up
            const int column = d - row;
            if (row > 7 || column > 7) continue;
            maxRow = row > maxRow ? row : maxRow;
            maxColumn = column > maxColumn ? column : maxColumn;
            e.row[i] = uint8_t(maxRow);
            e.column[i] = uint8_t(maxColumn);
            ++i;
        }
    return e;
}
constexpr Extents kExtents = make_extents();

inline uint64_t flat4(int16_t v) { return uint64_t(uint16_t(v)) * 0x0001000100010001ull; }

// The scalar kernel works in 32-bit registers: a sum's low 16 bits depend
// only on its terms' low 16 bits, so the 16-bit wrap is needed only where a
// value enters a product and at the output step (a product's result fits in
// 16 bits as it is).
inline int32_t mul32(int32_t c, int32_t x) { return (int32_t(int16_t(uint32_t(x) << 1)) * c + 16384) >> 15; }

// The output step of the 16-bit value v: its eight times, saturated.
inline int16_t out32(int32_t v) {
    const int32_t s = int32_t(int16_t(v)) * 8;
    return int16_t(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

// A row's output step value by value, out of line: the rare road, kept
// from the size of the unrolled kernels.
// (The values come by value: an array would keep the common road's values
// in memory.)
[[gnu::noinline]] void out_row_exact(int16_t* out, int32_t v0, int32_t v1, int32_t v2, int32_t v3, int32_t v4,
                                     int32_t v5, int32_t v6, int32_t v7) {
    const int32_t v[8] = {v0, v1, v2, v3, v4, v5, v6, v7};
    for (int i = 0; i < 8; ++i) out[i] = out32(v[i]);
}

// The 1-D transform of x[0..N-1] (from x, stride apart), each result i
// handed to put(i, value), the rest known to be 0: the compiler drops the
// terms that are then 0. DC false: x[0] taken as 0 too. (Results go
// straight where they belong: copied through an array, they invite
// auto-vectorisers to gather them, which stalls.)
template <int N, int STRIDE, bool DC = true, typename Put>
inline __attribute__((always_inline)) void idct_1d_32(const int16_t* x, Put put) {
    auto in = [x](int i) { return i < N && (DC || i != 0) ? int32_t(x[STRIDE * i]) : 0; };
    const int32_t a0 = in(0) + in(4), a4 = in(0) - in(4);
    const int32_t a1 = in(1) + in(7), a7 = mul32(kC1, in(1) - in(7));
    const int32_t a2 = in(2) + in(6), a6 = mul32(kC2, in(2) - in(6));
    const int32_t a3 = in(3) + in(5), a5 = mul32(kC3, in(3) - in(5));
    const int32_t e0 = a0 + a2, e3 = a0 - a2, d = a6 - a2;
    const int32_t e1 = a4 + d, e2 = a4 - d;
    const int32_t p = a7 - a1, q = a5 - a3;
    const int32_t o1 = p + q, o3 = mul32(kC2, p - q);
    const int32_t o0 = a1 + a3, o2 = mul32(kC2, a1 - a3);
    const int32_t g = o3 - o0, h = o2 - o1;
    put(0, e0 + o0);
    put(1, e1 + o1);
    put(2, e2 + h);
    put(3, e3 + g);
    put(4, e3 - g);
    put(5, e2 - h);
    put(6, e1 - o1);
    put(7, e0 - o0);
}

// The output step of one row of the row pass.
inline __attribute__((always_inline)) void idct_out_row(const int32_t* r, int16_t* out) {
    // All eight within -4096..4095 as they stand, as they nearly always
    // are: neither the wrap nor the saturation can act, eight times each is
    // the output. The values stay in scalar registers: gathered into one
    // vector by an auto-vectoriser, this test costs more than it spares.
    int32_t v[8];
    uint32_t outside = 0;
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        v[i] = r[i];
        asm("" : "+r"(v[i]));
        outside |= uint32_t(v[i] + 4096);
    }
    if (__builtin_expect(outside >> 13 == 0, 1)) {
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) out[i] = int16_t(v[i] * 8);
    } else {
        out_row_exact(out, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }
}

// A block of dequantised coefficients within its first RN rows and CN
// columns. Every column of the CN is transformed (one past the true extent
// comes out 0), so the row pass reads nothing unset; a column whose AC
// values are all 0 comes out as its DC value eight times, exactly.
template <int RN, int CN>
void idct_scalar_extent(int16_t* block) {
    int16_t t[64];   // after the column pass, row by row
    int32_t rest = 0;   // AC values of the columns after the first
    // Unrolled whole, or compilers keep the loops and index t at run time.
    #pragma GCC unroll 8
    for (int j = 0; j < CN; ++j) {
        const int16_t* c = block + j;
        int32_t ac = 0;
        #pragma GCC unroll 8
        for (int k = 1; k < RN; ++k) ac |= c[8 * k];
        if (j != 0) rest |= ac;
        if (ac == 0) {
            const int16_t dc = c[0];
            #pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) t[8 * k + j] = dc;
            continue;
        }
        idct_1d_32<RN, 8>(c, [&t, j](int k, int32_t v) { t[8 * k + j] = int16_t(v); });
    }
    if (rest == 0) {
        // Every row the same but for its first value, which each output
        // only adds (the sums wrap as the row's own would): the rest of the
        // row transformed once serves all eight.
        int32_t f[8];
        idct_1d_32<CN, 1, false>(t, [&f](int i, int32_t v) { f[i] = v; });
        #pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            int32_t v[8];
            #pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) v[i] = t[8 * r] + f[i];
            idct_out_row(v, block + 8 * r);
        }
        return;
    }
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        int32_t v[8];
        idct_1d_32<CN, 1>(t + 8 * r, [&v](int i, int32_t x) { v[i] = x; });
        idct_out_row(v, block + 8 * r);
    }
}

// The extents the zig-zag ends reach, as kernels: a lone DC, then 2 x 2,
// 4 x 2 (rows x columns), 4 x 4, 8 x 4 and 8 x 8.
constexpr int kind_of(int last) {
    if (last == 0) return 0;
    const int rows = kExtents.row[last] + 1, columns = kExtents.column[last] + 1;
    const int r = rows <= 2 ? 2 : rows <= 4 ? 4 : 8, c = columns <= 2 ? 2 : columns <= 4 ? 4 : 8;
    return r == 2 ? 1 : r == 4 ? (c == 2 ? 2 : 3) : (c <= 4 ? 4 : 5);
}
struct Kinds {
    uint8_t of[64];
};
constexpr Kinds make_kinds() {
    Kinds k{};
    for (int i = 0; i < 64; ++i) k.of[i] = uint8_t(kind_of(i));
    return k;
}
constexpr Kinds kKinds = make_kinds();
// Each extent has its kernel above: none reaches further than it says.
static_assert([] {
    for (int i = 1; i < 64; ++i) {
        const int k = kKinds.of[i], rows = kExtents.row[i] + 1, columns = kExtents.column[i] + 1;
        const int r = k == 1 ? 2 : k <= 3 ? 4 : 8, c = k == 1 || k == 2 ? 2 : k <= 4 ? 4 : 8;
        if (rows > r || columns > c) return false;
    }
    return true;
}());

void idct_dequantised_scalar(int16_t* block, int last) {
    switch (kKinds.of[last]) {
    case 0: {
        const uint64_t o = flat4(out32(block[0]));
        for (int i = 0; i < 64; i += 4) std::memcpy(block + i, &o, 8);
        return;
    }
    case 1: return idct_scalar_extent<2, 2>(block);
    case 2: return idct_scalar_extent<4, 2>(block);
    case 3: return idct_scalar_extent<4, 4>(block);
    case 4: return idct_scalar_extent<8, 4>(block);
    default: return idct_scalar_extent<8, 8>(block);
    }
}

// The same from quantised coefficients: those the extent reaches are
// dequantised in place first.
void idct_natural_scalar(int16_t* block, const int16_t* table, int last) {
    const int columns = kExtents.column[last] + 1, rows = kExtents.row[last] + 1;
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < columns; ++j) block[8 * r + j] = dequant(block[8 * r + j], table[8 * r + j], table[64 + 8 * r + j]);
    idct_dequantised_scalar(block, last);
}

}  // namespace

void MakeDequantTable(const uint8_t* zigzagTable, int16_t* table) {
    for (int i = 0; i < 64; ++i) {
        int n = ZIGZAG_ORDER[i];
        int q = zigzagTable[i];
        int b = 7;
        for (int v = q; v >= 2 && b > 0; v >>= 1) --b;   // 2^b x q lands in 128..255
        double m = std::ldexp(1.0, b) * q * kScale[n >> 3] * kScale[n & 7] * 128.0 + 0.5;
        if (m > 32767.0) m = 32767.0;
        table[n] = static_cast<int16_t>(m);
        table[64 + n] = static_cast<int16_t>(11 - b);
    }
}

void DequantizeIdctBlock(int16_t* block, const int16_t* table) {
    int last = 63;
    while (last > 0 && block[last] == 0) --last;
    DequantizeIdctBlockUpTo(block, table, last);
}

void DequantizeIdctBlockUpTo(int16_t* block, const int16_t* table, int last) {
    // Coefficients past the last non-zero one need no work.
    V16 rows[8];
    int16_t* w = reinterpret_cast<int16_t*>(rows);
    ZeroBlock(w);
    for (int i = 0; i <= last; ++i) {
        int16_t x = block[i];
        if (x == 0) continue;
        int n = ZIGZAG_ORDER[i];
        w[n] = dequant(x, table[n], table[64 + n]);
    }
    idct_finish(rows, last, block);
}

void MakeDequantTableFast(const uint8_t* zigzagTable, int16_t* table) {
    MakeDequantTable(zigzagTable, table);
    for (int n = 0; n < 64; ++n) table[128 + n] = int16_t(1 << table[64 + n]);
}

void DequantizeIdctBlockNatural(int16_t* block, const int16_t* table, int last) {
#if !defined(__SSE2__) || defined(VORN_NO_VECTOR)
    // Without vector forms, plain scalar code rather than emulated lanes.
    idct_natural_scalar(block, table, last);
#else
    V16 rows[8];
    if (last == 0) {
        reinterpret_cast<int16_t*>(rows)[0] = dequant(block[0], table[0], table[64]);
    } else {
        // x << k as x times 2^k keeps the same low 16 bits; a zero stays 0.
        for (int r = 0; r < 8; ++r) {
            V16 x;
            std::memcpy(&x, block + 8 * r, sizeof x);
            rows[r] = dequant_lanes(x, table + 8 * r, table + 128 + 8 * r);
        }
    }
    idct_finish(rows, last, block);
#endif
}

void DequantizeIdctBlockNaturalReference(int16_t* block, const int16_t* table, int last) {
    int16_t w[64] = {};
    if (last == 0) {
        const int16_t o = idct_out(dequant(block[0], table[0], table[64]));
        for (int i = 0; i < 64; ++i) block[i] = o;
        return;
    }
    for (int n = 0; n < 64; ++n) w[n] = dequant(block[n], table[n], table[64 + n]);
    int16_t t[64];
    for (int j = 0; j < 8; ++j) {   // columns
        int16_t x[8], o[8];
        for (int k = 0; k < 8; ++k) x[k] = w[8 * k + j];
        ref_idct_1d(x, o);
        for (int k = 0; k < 8; ++k) t[8 * k + j] = o[k];
    }
    for (int r = 0; r < 8; ++r) {   // rows
        int16_t o[8];
        ref_idct_1d(t + 8 * r, o);
        for (int m = 0; m < 8; ++m) block[8 * r + m] = idct_out(o[m]);
    }
}

void IdctDequantisedScalar(int16_t* block, int last) { idct_dequantised_scalar(block, last); }

IdctKernel SelectIdctKernel(int16_t level) {
    if (level <= VECTOR_SCALAR) return idct_natural_scalar;
#if defined(IDCT_AVX2)
    if (level >= VECTOR_AVX2) return idct_natural_avx2;
#endif
    (void)level;
    return DequantizeIdctBlockNatural;
}

IdctPairKernel SelectIdctPairKernel(int16_t level) {
#if defined(IDCT_AVX2)
    if (level >= VECTOR_AVX2) return idct_natural2_avx2;
#endif
    (void)level;
    return nullptr;
}
