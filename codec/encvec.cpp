// SSE2 and AVX2 forms of the encoder's colour conversion with sub-sampling
// and of its forward DCT with quantisation. The arithmetic is the scalar
// code's, lane by lane: the same 32-bit products, shifts and truncations.
#include "codec/encvec.h"

#if !defined(VORN_NO_VECTOR) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
// The macro needs SSE2 in the base build. AVX2 is not required there, because the AVX2 functions
// below carry their own target attribute and are reached only through a level chosen at run time.
#define ENC_VECTOR 1
#include <immintrin.h>
#endif

#include <cstring>

#include "codec/entropy.h"
#include "codec/vector.h"

#if defined(ENC_VECTOR)

namespace {

// Zig-zag position i as a position of the transposed DCT output.
constexpr uint8_t kTransposedZigzag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// ---- forward DCT, four columns per SSE2 register ----

// (a x c + 2048) >> 12 per 32-bit lane, the low 32 bits of each product kept.
inline __attribute__((always_inline)) __m128i fd_mul4(__m128i a, int32_t c) {
    // SSE2 has no 32-bit low multiply, so lanes 0 and 2 and lanes 1 and 3 are multiplied
    // separately as unsigned 64-bit products. The low 32 bits of a product are the same for signed
    // and unsigned factors, so negative lanes come out right.
    const __m128i k = _mm_set1_epi32(c);
    const __m128i even = _mm_mul_epu32(a, k);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), k);
    // Each shuffle brings the low halves of its two products together, and the unpack interleaves
    // them back into lane order 0, 1, 2, 3.
    const __m128i p = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                         _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    // Adding half of 4096 before the arithmetic shift rounds to nearest. With a = 3 and c = 2896
    // this is (8688 + 2048) >> 12 = 2, and a = -3 gives -2.
    return _mm_srai_epi32(_mm_add_epi32(p, _mm_set1_epi32(2048)), 12);
}

// One 8-point DCT pass, in place, on four independent columns: d[i] holds sample i of each column
// and ends as frequency i. The constants are in 1/4096 units, so 2896 is about 0.7071. The result
// is not normalised: eight equal samples v give d[0] = 8v and 0 elsewhere. Each fd_mul4 rounds, so
// regrouping the sums around the products would change the coefficients.
inline __attribute__((always_inline)) void fd_pass4(__m128i* d) {
    const __m128i t0 = _mm_add_epi32(d[0], d[7]), t7 = _mm_sub_epi32(d[0], d[7]);
    const __m128i t1 = _mm_add_epi32(d[1], d[6]), t6 = _mm_sub_epi32(d[1], d[6]);
    const __m128i t2 = _mm_add_epi32(d[2], d[5]), t5 = _mm_sub_epi32(d[2], d[5]);
    const __m128i t3 = _mm_add_epi32(d[3], d[4]), t4 = _mm_sub_epi32(d[3], d[4]);
    const __m128i t10 = _mm_add_epi32(t0, t3), t13 = _mm_sub_epi32(t0, t3);
    const __m128i t11 = _mm_add_epi32(t1, t2), t12 = _mm_sub_epi32(t1, t2);
    d[0] = _mm_add_epi32(t10, t11);
    d[4] = _mm_sub_epi32(t10, t11);
    const __m128i z1 = fd_mul4(_mm_add_epi32(t12, t13), 2896);
    d[2] = _mm_add_epi32(t13, z1);
    d[6] = _mm_sub_epi32(t13, z1);
    // The odd half works only from t4..t7, which were read before d[0], d[2], d[4] and d[6] were
    // overwritten, so the in-place update is harmless.
    const __m128i u10 = _mm_add_epi32(t4, t5), u11 = _mm_add_epi32(t5, t6), u12 = _mm_add_epi32(t6, t7);
    // z5 is a product shared by z2 and z4, which makes the rotation cost three multiplications
    // instead of four.
    const __m128i z5 = fd_mul4(_mm_sub_epi32(u10, u12), 1567);
    const __m128i z2 = _mm_add_epi32(fd_mul4(u10, 2217), z5);
    const __m128i z4 = _mm_add_epi32(fd_mul4(u12, 5352), z5);
    const __m128i z3 = fd_mul4(u11, 2896);
    const __m128i z11 = _mm_add_epi32(t7, z3), z13 = _mm_sub_epi32(t7, z3);
    d[5] = _mm_add_epi32(z13, z2);
    d[3] = _mm_sub_epi32(z13, z2);
    d[1] = _mm_add_epi32(z11, z4);
    d[7] = _mm_sub_epi32(z11, z4);
}

// Transposes a 4x4 square in place: the 32-bit unpacks pair up rows, then the 64-bit unpacks join
// the pairs, so that a receives the first lane of all four inputs, b the second, and so on.
inline __attribute__((always_inline)) void fd_transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
    const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t2);
    b = _mm_unpackhi_epi64(t0, t2);
    c = _mm_unpacklo_epi64(t1, t3);
    d = _mm_unpackhi_epi64(t1, t3);
}

// (|d| x recip + 2^31) >> 32, sign restored, four lanes.
inline __attribute__((always_inline)) __m128i fd_quant4(__m128i d, const uint32_t* recip) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(recip));
    // s is -1 in negative lanes and 0 elsewhere, so (d ^ s) - s is the absolute value. The same
    // step on the result puts the sign back, which makes rounding symmetric about zero.
    const __m128i s = _mm_srai_epi32(d, 31);
    const __m128i a = _mm_sub_epi32(_mm_xor_si128(d, s), s);
    // Half of 2^32 rounds to nearest, with ties away from zero. For a reciprocal of 2^28 (a
    // divisor of 16), 100 gives 6.25 and so 6, while -104 gives 6.5 in magnitude and so -7. The
    // sum cannot overflow, as |d| is at most 2^31 and the reciprocal is below 2^32.
    const __m128i half = _mm_set1_epi64x(0x80000000ll);
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(a, r), half);
    const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(r, 32)), half);
    // The wanted part is the high half of each 64-bit sum. Even lanes move it down by 32 bits,
    // while odd lanes already have it in their own place and need only the low half masked off.
    const __m128i m = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, _mm_set1_epi64x(-0x100000000ll)));
    return _mm_sub_epi32(_mm_xor_si128(m, s), s);
}

// For the eight coefficients of row j of the DCT's order, the zig-zag bits
// of each pattern of nonzero ones.
struct ZigzagBits {
    // bits[j][b] turns one byte of nonzero flags into its share of the 64-bit mask, so eight
    // lookups replace a loop over 64 coefficients. In row 0, positions 1 and 2 have zig-zag
    // indices 2 and 3, so pattern 6 maps to 12. The table takes 16 KB.
    uint64_t bits[8][256];
    constexpr ZigzagBits() : bits() {
        // This inverts kTransposedZigzag: from the zig-zag index of a position to the position of
        // an index and back, so the loops below can go through the DCT's own order.
        uint8_t zigzagOf[64] = {};
        for (int k = 0; k < 64; ++k) zigzagOf[kTransposedZigzag[k]] = uint8_t(k);
        for (int j = 0; j < 8; ++j)
            for (int b = 0; b < 256; ++b)
                for (int i = 0; i < 8; ++i)
                    if (b & (1 << i)) bits[j][b] |= uint64_t(1) << zigzagOf[8 * j + i];
    }
};
// Being constexpr, the table is computed at compile time and needs no set-up call before the first
// block.
constexpr ZigzagBits kZigzagBits;

// Bit k set when the coefficient of zig-zag index k is not 0: the nonzero
// lanes as bits in the DCT's order, then their zig-zag bits row by row.
inline uint64_t fd_nonzero_sse2(const int16_t* q) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t natural = 0;
    for (int i = 0; i < 64; i += 16) {
        // The comparison marks the zero coefficients with -1, which survives the saturating pack
        // to bytes and gives one movemask bit per coefficient.
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i + 8)), zero);
        // The complement turns zero flags into nonzero flags. It also sets the upper 16 bits of
        // the int, so the cast to uint16_t is needed before widening, or those bits would spill
        // into the flags of later coefficients.
        natural |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << i;
    }
    uint64_t m = 0;
    // The rows cover separate sets of zig-zag indices, so OR merges them without clashes. An
    // all-zero row looks up pattern 0 and adds nothing.
    for (int j = 0; j < 8; ++j) m |= kZigzagBits.bits[j][(natural >> (8 * j)) & 255];
    return m;
}

// Transforms and quantises one block. The coefficients stay in out in the transposed order in
// which the second pass leaves them; only the returned mask is in zig-zag order, so a reader of
// out must go through a table like kTransposedZigzag. Skipping a final transpose is what makes
// zig-zag index 1 land at position 8. block and out need no alignment.
uint64_t fdct_sse2(const int16_t* block, const void* quantForm, int16_t* out) {
    __m128i lo[8], hi[8];   // columns 0-3 and 4-7 of each row
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        // Dropping two bits takes the samples from 1/128 to 1/32 units, which leaves the 32-bit
        // products more headroom. A flat block of 128s becomes 32s, and its first coefficient is
        // 32 x 64 = 2048 after both passes.
        const __m128i x = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 8)), 2);
        // SSE2 has no sign-extending load: doubling each word and shifting right by 16 widens it
        // to 32 bits with its sign.
        lo[r] = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        hi[r] = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    }
    // The first pass works down the columns, since each register holds one row. After the
    // transpose the same pass works along the original rows.
    fd_pass4(lo);
    fd_pass4(hi);
    // Transpose by quadrants: the top-right and bottom-left swap places.
    fd_transpose4(lo[0], lo[1], lo[2], lo[3]);
    fd_transpose4(hi[0], hi[1], hi[2], hi[3]);
    fd_transpose4(lo[4], lo[5], lo[6], lo[7]);
    fd_transpose4(hi[4], hi[5], hi[6], hi[7]);
    #pragma GCC unroll 8
    for (int r = 0; r < 4; ++r) {
        // The four squares have been transposed in their own places. This exchange completes the
        // 8x8 transpose, after which lo and hi again hold the left and right halves of each row.
        const __m128i t = hi[r];
        hi[r] = lo[r + 4];
        lo[r + 4] = t;
    }
    fd_pass4(lo);
    fd_pass4(hi);
    // recip is indexed in the same transposed order as the coefficients, so the table must be laid
    // out that way. It must also take out the scale of the transform, as no other step here does
    // so.
    const uint32_t* recip = static_cast<const QuantEncodeForm*>(quantForm)->recip;
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m128i a = fd_quant4(lo[r], recip + r * 8), b = fd_quant4(hi[r], recip + r * 8 + 4);
        // The pack saturates, so a quantised value outside the int16_t range is clamped and does
        // not wrap.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), _mm_packs_epi32(a, b));
    }
    return fd_nonzero_sse2(out);
}

// ---- forward DCT, eight columns per AVX2 register ----

#define FD_AVX2 __attribute__((target("avx2")))
// Helpers are forced inline: called once per sixteen pixels, a call costs more than they do.
#define FD_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// AVX2 can multiply 32-bit lanes directly and keeps the low half, so this gives the same lanes as
// fd_mul4.
FD_AVX2_INLINE __m256i fd_mul8(__m256i a, int32_t c) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(c)), _mm256_set1_epi32(2048)),
                             12);
}

// The same steps as fd_pass4 on eight columns at once. The two must stay in step, since a
// different grouping would round differently and the output would then depend on the processor.
FD_AVX2_INLINE void fd_pass8(__m256i* d) {
    const __m256i t0 = _mm256_add_epi32(d[0], d[7]), t7 = _mm256_sub_epi32(d[0], d[7]);
    const __m256i t1 = _mm256_add_epi32(d[1], d[6]), t6 = _mm256_sub_epi32(d[1], d[6]);
    const __m256i t2 = _mm256_add_epi32(d[2], d[5]), t5 = _mm256_sub_epi32(d[2], d[5]);
    const __m256i t3 = _mm256_add_epi32(d[3], d[4]), t4 = _mm256_sub_epi32(d[3], d[4]);
    const __m256i t10 = _mm256_add_epi32(t0, t3), t13 = _mm256_sub_epi32(t0, t3);
    const __m256i t11 = _mm256_add_epi32(t1, t2), t12 = _mm256_sub_epi32(t1, t2);
    d[0] = _mm256_add_epi32(t10, t11);
    d[4] = _mm256_sub_epi32(t10, t11);
    const __m256i z1 = fd_mul8(_mm256_add_epi32(t12, t13), 2896);
    d[2] = _mm256_add_epi32(t13, z1);
    d[6] = _mm256_sub_epi32(t13, z1);
    const __m256i u10 = _mm256_add_epi32(t4, t5), u11 = _mm256_add_epi32(t5, t6), u12 = _mm256_add_epi32(t6, t7);
    const __m256i z5 = fd_mul8(_mm256_sub_epi32(u10, u12), 1567);
    const __m256i z2 = _mm256_add_epi32(fd_mul8(u10, 2217), z5);
    const __m256i z4 = _mm256_add_epi32(fd_mul8(u12, 5352), z5);
    const __m256i z3 = fd_mul8(u11, 2896);
    const __m256i z11 = _mm256_add_epi32(t7, z3), z13 = _mm256_sub_epi32(t7, z3);
    d[5] = _mm256_add_epi32(z13, z2);
    d[3] = _mm256_sub_epi32(z13, z2);
    d[1] = _mm256_add_epi32(z11, z4);
    d[7] = _mm256_sub_epi32(z11, z4);
}

// Transposes 8x8 in place in three stages. The unpacks act within 128-bit halves, so after two
// stages u[i] holds column i in its low half and column i + 4 in its high half, for four of the
// rows.
FD_AVX2_INLINE void fd_transpose8(__m256i* d) {
    __m256i t[8], u[8];
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(d[i], d[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(d[i], d[i + 1]);
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        // 0x20 joins the low halves of both registers into column i, and 0x31 joins the high
        // halves into column i + 4, with rows 0-3 before rows 4-7.
        d[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        d[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

FD_AVX2_INLINE __m256i fd_quant8(__m256i d, const uint32_t* recip) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recip));
    const __m256i a = _mm256_abs_epi32(d);
    const __m256i half = _mm256_set1_epi64x(0x80000000ll);
    const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(a, r), half);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(r, 32)), half);
    // Mask 0xAA takes the odd 32-bit lanes from odd, whose high halves are already in position, so
    // no masking is needed as in fd_quant4.
    const __m256i m = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    // The sign instruction also clears lanes where d is 0, which changes nothing because m is 0
    // there too.
    return _mm256_sign_epi32(m, d);
}

// Byte shuffles that gather the flags of zig-zag indices 32h..32h+31 (low lane
// the first 16, high lane the rest) from 16 flags of source quarter j.
struct ZigzagShuffles {
    // A byte shuffle cannot cross 128-bit halves, so there is one mask per source quarter j. The
    // alignment is required by the aligned load in fd_nonzero_avx2.
    alignas(32) uint8_t m[2][4][32];
    constexpr ZigzagShuffles() : m() {
        #pragma GCC unroll 8
        for (int h = 0; h < 2; ++h)
            #pragma GCC unroll 8
            for (int j = 0; j < 4; ++j)
                #pragma GCC unroll 8
                for (int i = 0; i < 32; ++i) {
                    const int n = kTransposedZigzag[32 * h + i];
                    // Index 0x80 makes the shuffle write 0, so each output byte comes from exactly
                    // one quarter and the four results can be ORed. Zig-zag index 5, for example,
                    // is position 16: quarter 1 supplies its byte 0 and the other three supply 0.
                    m[h][j][i] = uint8_t((n >> 4) == j ? (n & 15) : 0x80);
                }
    }
};
constexpr ZigzagShuffles kZigzagShuffles;

// p: the four registers of the quantised block in order, 16 coefficients each.
FD_AVX2_INLINE uint64_t fd_nonzero_avx2(const __m256i* p) {
    const __m256i zero = _mm256_setzero_si256();
    // The 256-bit pack works per half and leaves the quarters in the order 0, 2, 1, 3. Permutation
    // 0xD8 swaps the middle two back, so f01 holds the flags of coefficients 0 to 31 in order.
    const __m256i f01 = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(p[0], zero), _mm256_cmpeq_epi16(p[1], zero)), 0xD8);
    const __m256i f23 = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(p[2], zero), _mm256_cmpeq_epi16(p[3], zero)), 0xD8);
    // Each quarter of 16 flags is copied into both halves of a register, so both halves of a
    // shuffle mask can reach it.
    const __m256i q[4] = {_mm256_permute2x128_si256(f01, f01, 0x00), _mm256_permute2x128_si256(f01, f01, 0x11),
                          _mm256_permute2x128_si256(f23, f23, 0x00), _mm256_permute2x128_si256(f23, f23, 0x11)};
    uint64_t zeros = 0;
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
        __m256i z = zero;
        #pragma GCC unroll 8
        for (int j = 0; j < 4; ++j)
            z = _mm256_or_si256(z, _mm256_shuffle_epi8(q[j], _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                   kZigzagShuffles.m[h][j]))));
        // movemask returns a signed int. Without the cast to uint32_t, a set bit 31 would be
        // sign-extended over the flags of indices 32 to 63.
        zeros |= uint64_t(uint32_t(_mm256_movemask_epi8(z))) << (32 * h);
    }
    // The flags collected so far mark zeros, so the complement gives the nonzero mask, with the
    // same meaning as that of fd_nonzero_sse2.
    return ~zeros;
}

// The AVX2 counterpart of fdct_sse2, with the same order of coefficients in out, the same recip
// layout and the same returned mask. It must run only on a processor with AVX2.
FD_AVX2 uint64_t fdct_avx2(const int16_t* block, const void* quantForm, int16_t* out) {
    __m256i d[8];
    #pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
        d[r] = _mm256_srai_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 8))), 2);
    // One register holds a whole row here, so a single pass covers all eight columns and the
    // transpose needs no exchange of quadrants.
    fd_pass8(d);
    fd_transpose8(d);
    fd_pass8(d);
    const uint32_t* recip = static_cast<const QuantEncodeForm*>(quantForm)->recip;
    __m256i p[4];
    #pragma GCC unroll 8
    for (int r = 0; r < 8; r += 2) {
        // Two rows are packed with saturation into 16 words, and 0xD8 undoes the interleaving of
        // halves. The registers are kept in p so that the nonzero mask is built without reading
        // out again.
        p[r / 2] = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(fd_quant8(d[r], recip + r * 8), fd_quant8(d[r + 1], recip + r * 8 + 8)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * 8), p[r / 2]);
    }
    return fd_nonzero_avx2(p);
}

// ---- colour conversion and sub-sampling, eight pixels per register ----

ColourSplit s_split;

struct SplitLanes {
    // A coefficient is kept as a magnitude, whole + fraction / 65536, with its sign apart in
    // negative as a mask of all ones or zeros. The indices are the byte position in the pixel and
    // then Y, Cb, Cr.
    __m128i whole[3][3], fraction[3][3], negative[3][3];
};

inline __attribute__((always_inline)) void cv_lanes(SplitLanes* l) {
    #pragma GCC unroll 8
    for (int p = 0; p < 3; ++p)
        #pragma GCC unroll 8
        for (int c = 0; c < 3; ++c) {
            l->whole[p][c] = _mm_set1_epi16(s_split.whole[p][c]);
            // The cast keeps the bit pattern only; cv_channel multiplies it as unsigned, so
            // fractions of one half and above stay positive.
            l->fraction[p][c] = _mm_set1_epi16(int16_t(s_split.fraction[p][c]));
            l->negative[p][c] = _mm_set1_epi16(s_split.negative[p][c] ? -1 : 0);
        }
}

// Eight pixels of one byte position (values 0..255) into their shares of Y, Cb, Cr.
inline __attribute__((always_inline)) void cv_channel(const SplitLanes& l, int p, __m128i v, __m128i* y, __m128i* cb,
                                                      __m128i* cr) {
    // Centring first gives -128..127, so the magnitude is at most 128 and the three shares need no
    // further level shift.
    const __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(128));
    const __m128i s = _mm_srai_epi16(d, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(d, s), s);
    __m128i* acc[3] = {y, cb, cr};
    #pragma GCC unroll 8
    for (int c = 0; c < 3; ++c) {
        // The product is built in 16-bit lanes from the whole part and the high half of the
        // fraction product. For a coefficient of 38.25 (whole 38, fraction 16384) and v = 98, a is
        // 30 and g is 1140 + 7 = 1147. Working on the magnitude truncates towards zero, so the
        // share is -1147.
        const __m128i g = _mm_add_epi16(_mm_mullo_epi16(a, l.whole[p][c]), _mm_mulhi_epu16(a, l.fraction[p][c]));
        // The signs of the sample and of the coefficient are combined, so two negatives add and
        // one negative subtracts.
        const __m128i m = _mm_xor_si128(s, l.negative[p][c]);
        *acc[c] = _mm_add_epi16(*acc[c], _mm_sub_epi16(_mm_xor_si128(g, m), m));
    }
}

// Four pixels of 3 or 4 bytes into 32-bit lanes, the pixel's bytes lowest.
template <int BPP>
inline __attribute__((always_inline)) __m128i cv_four(const uint8_t* p) {
    if constexpr (BPP == 4) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        // Four pixels are read as 8 + 4 bytes, exactly 12, so the last pixels of a row cause no
        // read past its end. A 16-byte load would go 4 bytes further.
        int32_t last;
        std::memcpy(&last, p + 8, 4);
        const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_cvtsi32_si128(last));
        // Shifts by 3, 6 and 9 bytes bring pixels 1, 2 and 3 to the bottom of a lane. The top byte
        // of a lane then holds part of the next pixel or 0, which cv_eight masks away.
        const __m128i a = _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3));
        const __m128i b = _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9));
        return _mm_unpacklo_epi64(a, b);
    }
}

// Eight pixels of a row into Y, Cb, Cr in 1/128 (Y) and 1/64 (chroma) units.
template <int BPP>
inline __attribute__((always_inline)) void cv_eight(const SplitLanes& l, const uint8_t* p, __m128i* y, __m128i* cb,
                                                    __m128i* cr) {
    if constexpr (BPP == 1) {
        // Grey needs no coefficients: (v - 128) x 128 gives -16384..16256, which fits 16 bits, and
        // chroma is zero.
        const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
        *y = _mm_slli_epi16(_mm_sub_epi16(v, _mm_set1_epi16(128)), 7);
        *cb = *cr = _mm_setzero_si128();
        return;
    } else {
        __m128i b, g, r;
        if constexpr (BPP == 2) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // five is the mask for a five-bit field. Each field becomes 8x + 5, so 0..31 maps to
            // 5..253; the top bit of the pixel is ignored.
            const __m128i five = _mm_set1_epi16(31), bias = _mm_set1_epi16(5);
            b = _mm_add_epi16(_mm_slli_epi16(_mm_and_si128(v, five), 3), bias);
            g = _mm_add_epi16(_mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 5), five), 3), bias);
            r = _mm_add_epi16(_mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 10), five), 3), bias);
        } else {
            const __m128i lo = cv_four<BPP>(p), hi = cv_four<BPP>(p + 4 * BPP);
            const __m128i byte = _mm_set1_epi32(255);
            // Values up to 255 pass the signed pack unchanged. A fourth byte, where the pixel has
            // one, is not used.
            b = _mm_packs_epi32(_mm_and_si128(lo, byte), _mm_and_si128(hi, byte));
            g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byte), _mm_and_si128(_mm_srli_epi32(hi, 8), byte));
            r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), byte),
                                _mm_and_si128(_mm_srli_epi32(hi, 16), byte));
        }
        __m128i sy = _mm_setzero_si128(), scb = sy, scr = sy;
        cv_channel(l, 0, b, &sy, &scb, &scr);
        cv_channel(l, 1, g, &sy, &scb, &scr);
        cv_channel(l, 2, r, &sy, &scb, &scr);
        *y = sy;
        *cb = scb;
        *cr = scr;
    }
}

inline void cv_store(int16_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }

// Sums of adjacent lane pairs of a and b (16-bit) as eight 32-bit lanes.
inline __attribute__((always_inline)) void cv_pairs(__m128i a, __m128i b, __m128i* lo, __m128i* hi) {
    // Multiplying by 1 and adding neighbours gives 32-bit sums, so a pair cannot overflow before
    // it is averaged.
    const __m128i one = _mm_set1_epi16(1);
    *lo = _mm_madd_epi16(a, one);
    *hi = _mm_madd_epi16(b, one);
}

template <int BPP, int HB, int VB>
inline __attribute__((always_inline)) void cv_mcu(const uint8_t* const* rows, int16_t (*blocks)[64]) {
    // Converts one MCU of 8 x HB by 8 x VB pixels. blocks receives the HB x VB luma blocks row by
    // row, then Cb, then Cr, and all 8 x VB row pointers must be valid for the full width. HB of 1
    // and 4 are used with VB = 1 only, since those branches take py directly as the chroma row.
    SplitLanes l;
    cv_lanes(&l);
    int16_t* cbBlock = blocks[HB * VB];
    int16_t* crBlock = blocks[HB * VB + 1];
    __m128i heldCb[2] = {}, heldCr[2] = {};   // pair sums of the upper row (2x2)
    for (int py = 0; py < 8 * VB; ++py) {
        __m128i y[HB], cb[HB], cr[HB];
        #pragma GCC unroll 8
        for (int j = 0; j < HB; ++j) {
            cv_eight<BPP>(l, rows[py] + j * 8 * BPP, &y[j], &cb[j], &cr[j]);
            // In the 2x2 layout, for instance, py = 10 and j = 1 select block 3, row 2.
            cv_store(blocks[(py >> 3) * HB + j] + (py & 7) * 8, y[j]);
        }
        if constexpr (HB == 1) {
            // Chroma arrives in 1/64 units and leaves in 1/128 like luma. One pixel is therefore
            // doubled, a sum of two is already their average in the new unit, and a sum of four is
            // halved.
            cv_store(cbBlock + py * 8, _mm_slli_epi16(cb[0], 1));
            cv_store(crBlock + py * 8, _mm_slli_epi16(cr[0], 1));
        } else if constexpr (HB == 2) {
            __m128i cbLo, cbHi, crLo, crHi;
            cv_pairs(cb[0], cb[1], &cbLo, &cbHi);
            cv_pairs(cr[0], cr[1], &crLo, &crHi);
            if constexpr (VB == 1) {
                cv_store(cbBlock + py * 8, _mm_packs_epi32(cbLo, cbHi));
                cv_store(crBlock + py * 8, _mm_packs_epi32(crLo, crHi));
            } else if ((py & 1) == 0) {
                // An even row is only remembered; the odd row after it completes the 2x2 squares
                // and writes the chroma row.
                heldCb[0] = cbLo, heldCb[1] = cbHi, heldCr[0] = crLo, heldCr[1] = crHi;
            } else {
                const int cy = py >> 1;
                // The arithmetic shift rounds down: chroma values 10, 11, 10 and 12 sum to 43 and
                // give 21.
                cv_store(cbBlock + cy * 8, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(heldCb[0], cbLo), 1),
                                                           _mm_srai_epi32(_mm_add_epi32(heldCb[1], cbHi), 1)));
                cv_store(crBlock + cy * 8, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(heldCr[0], crLo), 1),
                                                           _mm_srai_epi32(_mm_add_epi32(heldCr[1], crHi), 1)));
            }
        } else {
            // Four across: pair sums fit 16 bits, then the pairs of pairs.
            __m128i a0, a1, b0, b1;
            const __m128i one = _mm_set1_epi16(1);
            cv_pairs(cb[0], cb[1], &a0, &a1);
            cv_pairs(cb[2], cb[3], &b0, &b1);
            // Packing the pair sums back to words lets a second multiply-add form the sums of four
            // pixels in 32 bits.
            __m128i q0 = _mm_madd_epi16(_mm_packs_epi32(a0, a1), one), q1 = _mm_madd_epi16(_mm_packs_epi32(b0, b1), one);
            cv_store(cbBlock + py * 8, _mm_packs_epi32(_mm_srai_epi32(q0, 1), _mm_srai_epi32(q1, 1)));
            cv_pairs(cr[0], cr[1], &a0, &a1);
            cv_pairs(cr[2], cr[3], &b0, &b1);
            q0 = _mm_madd_epi16(_mm_packs_epi32(a0, a1), one);
            q1 = _mm_madd_epi16(_mm_packs_epi32(b0, b1), one);
            cv_store(crBlock + py * 8, _mm_packs_epi32(_mm_srai_epi32(q0, 1), _mm_srai_epi32(q1, 1)));
        }
    }
}

template <int BPP, int HB, int VB>
void cv_sse2(const uint8_t* const* rows, int16_t (*blocks)[64]) {
    cv_mcu<BPP, HB, VB>(rows, blocks);
}

// ---- the same with sixteen pixels per AVX2 register ----

// Signs of the colour coefficients, [byte position][Y, Cb, Cr]: subtracted
// where set. The converters are used only when the tables agree.
constexpr bool kNegative[3][3] = {{false, false, true}, {false, true, true}, {false, true, false}};

struct SplitLanes8 {
    // There is no sign table here, because cv8_channel takes the signs from kNegative at compile
    // time.
    __m256i whole[3][3], fraction[3][3];
};

FD_AVX2_INLINE void cv8_lanes(SplitLanes8* l) {
    #pragma GCC unroll 8
    for (int p = 0; p < 3; ++p)
        #pragma GCC unroll 8
        for (int c = 0; c < 3; ++c) {
            l->whole[p][c] = _mm256_set1_epi16(s_split.whole[p][c]);
            l->fraction[p][c] = _mm256_set1_epi16(int16_t(s_split.fraction[p][c]));
        }
}

template <int P>
FD_AVX2_INLINE void cv8_channel(const SplitLanes8& l, __m256i v, __m256i* acc) {
    const __m256i d = _mm256_sub_epi16(v, _mm256_set1_epi16(128));
    const __m256i a = _mm256_abs_epi16(d);
    #pragma GCC unroll 8
    for (int c = 0; c < 3; ++c) {
        // The sign instruction gives the share the sign of the centred sample; the coefficient's
        // sign then decides between adding and subtracting. This equals the combined mask of
        // cv_channel without the extra work per coefficient.
        const __m256i g = _mm256_sign_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(a, l.whole[P][c]), _mm256_mulhi_epu16(a, l.fraction[P][c])), d);
        acc[c] = kNegative[P][c] ? _mm256_sub_epi16(acc[c], g) : _mm256_add_epi16(acc[c], g);
    }
}

// Pixels of 3 or 4 bytes in 32-bit lanes into b, g, r words (values 0..255).
FD_AVX2_INLINE void cv8_split(__m256i lo, __m256i hi, __m256i* b, __m256i* g, __m256i* r) {
    // The packs work per 128-bit half, so lo must hold pixels 0-3 of both groups of eight and hi
    // pixels 4-7. The words then come out in pixel order.
    const __m256i byte = _mm256_set1_epi32(255);
    *b = _mm256_packs_epi32(_mm256_and_si256(lo, byte), _mm256_and_si256(hi, byte));
    *g = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 8), byte),
                            _mm256_and_si256(_mm256_srli_epi32(hi, 8), byte));
    *r = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 16), byte),
                            _mm256_and_si256(_mm256_srli_epi32(hi, 16), byte));
}

FD_AVX2_INLINE __m256i cv8_pair(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Sixteen pixels, eight from a and eight from b (b = a + 8 pixels when they
// are one row), into Y, Cb, Cr words in pixel order.
template <int BPP>
FD_AVX2_INLINE void cv8_sixteen(const SplitLanes8& l, const uint8_t* a, const uint8_t* b, __m256i* out) {
    if constexpr (BPP == 1) {
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        out[0] = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(v), _mm256_set1_epi16(128)), 7);
        out[1] = out[2] = _mm256_setzero_si256();
        return;
    } else {
        __m256i bl, gr, rd;
        if constexpr (BPP == 2) {
            const __m256i v = cv8_pair(a, b);
            const __m256i five = _mm256_set1_epi16(31), bias = _mm256_set1_epi16(5);
            bl = _mm256_add_epi16(_mm256_slli_epi16(_mm256_and_si256(v, five), 3), bias);
            gr = _mm256_add_epi16(_mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(v, 5), five), 3), bias);
            rd = _mm256_add_epi16(_mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(v, 10), five), 3), bias);
        } else if constexpr (BPP == 3) {
            // Pixels 0-3 of each half from its first 16 bytes, pixels 4-7 from
            // the 16 bytes that end with the half's 24th (no read past it),
            // each byte shuffled straight into its channel's word.
            const __m256i first = cv8_pair(a, b), second = cv8_pair(a + 8, b + 8);
            // Within each half, the four b words go to the lower 8 bytes and the four g words to
            // the upper 8. Index -1 writes 0, which widens each byte to a word. In second, which
            // starts at byte 8, pixel 4 begins at index 4.
            const __m256i bgFirst = _mm256_shuffle_epi8(
                first, _mm256_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 1, -1, 4, -1, 7, -1, 10, -1, 0, -1, 3, -1, 6, -1,
                                        9, -1, 1, -1, 4, -1, 7, -1, 10, -1));
            const __m256i bgSecond = _mm256_shuffle_epi8(
                second, _mm256_setr_epi8(4, -1, 7, -1, 10, -1, 13, -1, 5, -1, 8, -1, 11, -1, 14, -1, 4, -1, 7, -1, 10,
                                         -1, 13, -1, 5, -1, 8, -1, 11, -1, 14, -1));
            const __m256i rFirst = _mm256_shuffle_epi8(
                first, _mm256_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1, 8,
                                        -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1));
            const __m256i rSecond = _mm256_shuffle_epi8(
                second, _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, 6, -1, 9, -1, 12, -1, 15, -1));
            // The 64-bit unpacks join pixels 0-3 with pixels 4-7 in each half, b from the lower
            // and g from the upper parts. The r words were shuffled to separate places, so an OR
            // is enough.
            bl = _mm256_unpacklo_epi64(bgFirst, bgSecond);
            gr = _mm256_unpackhi_epi64(bgFirst, bgSecond);
            rd = _mm256_or_si256(rFirst, rSecond);
        } else {
            const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
            const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
            // [a 0-3 | a 4-7], [b 0-3 | b 4-7]: swap the middle quarters for order.
            cv8_split(_mm256_permute2x128_si256(lo, hi, 0x20), _mm256_permute2x128_si256(lo, hi, 0x31), &bl, &gr,
                      &rd);
        }
        out[0] = out[1] = out[2] = _mm256_setzero_si256();
        cv8_channel<0>(l, bl, out);
        cv8_channel<1>(l, gr, out);
        cv8_channel<2>(l, rd, out);
    }
}

FD_AVX2_INLINE void cv8_store(int16_t* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
FD_AVX2_INLINE void cv8_store_halves(int16_t* lo, int16_t* hi, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}
// Eight 32-bit lanes each of two rows, in order, as the 16 words of both rows.
FD_AVX2_INLINE __m256i cv8_pack_rows(__m256i r0, __m256i r1) {
    // The pack leaves the halves as r0 low, r1 low, r0 high, r1 high; 0xD8 swaps the middle
    // quarters so that row r0 comes first.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(r0, r1), 0xD8);
}

template <int BPP, int HB, int VB>
FD_AVX2 void cv_avx2(const uint8_t* const* rows, int16_t (*blocks)[64]) {
    SplitLanes8 l;
    cv8_lanes(&l);
    int16_t* cbBlock = blocks[HB * VB];
    int16_t* crBlock = blocks[HB * VB + 1];
    const __m256i one = _mm256_set1_epi16(1);
    if constexpr (HB == 1) {
        for (int py = 0; py < 8; py += 2) {
            __m256i v[3];
            // With one block across, a register takes eight pixels from each of two rows. Its 16
            // words are then two consecutive rows of a block and are stored at once.
            cv8_sixteen<BPP>(l, rows[py], rows[py + 1], v);
            cv8_store(blocks[0] + py * 8, v[0]);
            cv8_store(cbBlock + py * 8, _mm256_slli_epi16(v[1], 1));
            cv8_store(crBlock + py * 8, _mm256_slli_epi16(v[2], 1));
        }
    } else if constexpr (HB == 2 && VB == 1) {
        for (int py = 0; py < 8; py += 2) {
            __m256i v0[3], v1[3];
            // With two blocks across, a register holds 16 pixels of one row, so its halves go to
            // the left and right luma blocks, while the chroma pairs of two rows fill one store.
            cv8_sixteen<BPP>(l, rows[py], rows[py] + 8 * BPP, v0);
            cv8_sixteen<BPP>(l, rows[py + 1], rows[py + 1] + 8 * BPP, v1);
            cv8_store_halves(blocks[0] + py * 8, blocks[1] + py * 8, v0[0]);
            cv8_store_halves(blocks[0] + py * 8 + 8, blocks[1] + py * 8 + 8, v1[0]);
            cv8_store(cbBlock + py * 8, cv8_pack_rows(_mm256_madd_epi16(v0[1], one), _mm256_madd_epi16(v1[1], one)));
            cv8_store(crBlock + py * 8, cv8_pack_rows(_mm256_madd_epi16(v0[2], one), _mm256_madd_epi16(v1[2], one)));
        }
    } else if constexpr (HB == 2) {
        // 2x2: four rows of pixels make two rows of chroma.
        for (int py = 0; py < 16; py += 4) {
            __m256i v[4][3];
            #pragma GCC unroll 8
            for (int i = 0; i < 4; ++i) {
                cv8_sixteen<BPP>(l, rows[py + i], rows[py + i] + 8 * BPP, v[i]);
                const int y = py + i;
                cv8_store_halves(blocks[(y >> 3) * 2] + (y & 7) * 8, blocks[(y >> 3) * 2 + 1] + (y & 7) * 8, v[i][0]);
            }
            #pragma GCC unroll 8
            for (int c = 1; c < 3; ++c) {
                // Rows 0 and 1 of the group make one chroma row and rows 2 and 3 the next. At py =
                // 12, pixel rows 12 to 15 become chroma rows 6 and 7.
                const __m256i c0 = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(v[0][c], one), _mm256_madd_epi16(v[1][c], one)), 1);
                const __m256i c1 = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_madd_epi16(v[2][c], one), _mm256_madd_epi16(v[3][c], one)), 1);
                cv8_store((c == 1 ? cbBlock : crBlock) + (py >> 1) * 8, cv8_pack_rows(c0, c1));
            }
        }
    } else {
        // 4x1: pair sums fit 16 bits; the pairs of pairs, halved, are the chroma.
        for (int py = 0; py < 8; py += 2) {
            __m256i quads[2][3];
            #pragma GCC unroll 8
            for (int i = 0; i < 2; ++i) {
                const uint8_t* row = rows[py + i];
                __m256i v0[3], v1[3];
                cv8_sixteen<BPP>(l, row, row + 8 * BPP, v0);
                cv8_sixteen<BPP>(l, row + 16 * BPP, row + 24 * BPP, v1);
                const int y = py + i;
                cv8_store_halves(blocks[0] + y * 8, blocks[1] + y * 8, v0[0]);
                cv8_store_halves(blocks[2] + y * 8, blocks[3] + y * 8, v1[0]);
                #pragma GCC unroll 8
                for (int c = 1; c < 3; ++c) {
                    // Each 256-bit multiply-add yields eight pair sums in order, so packing the
                    // left and right 16 pixels gives the row's 16 pairs in order, ready to be
                    // added again in twos.
                    const __m256i pairs = cv8_pack_rows(_mm256_madd_epi16(v0[c], one), _mm256_madd_epi16(v1[c], one));
                    quads[i][c] = _mm256_srai_epi32(_mm256_madd_epi16(pairs, one), 1);
                }
            }
            cv8_store(cbBlock + py * 8, cv8_pack_rows(quads[0][1], quads[1][1]));
            cv8_store(crBlock + py * 8, cv8_pack_rows(quads[0][2], quads[1][2]));
        }
    }
}

template <int BPP>
McuConverterKernel cv_pick(int16_t level, int16_t layoutIndex) {
    // The layout index picks the luma blocks across and down: 1 is 1x1, 2 is 2x2, 3 is 4x1, and 0
    // or any other value falls to 2x1.
    const bool avx = level >= VECTOR_AVX2;
    switch (layoutIndex) {
    case 1: return avx ? cv_avx2<BPP, 1, 1> : cv_sse2<BPP, 1, 1>;
    case 2: return avx ? cv_avx2<BPP, 2, 2> : cv_sse2<BPP, 2, 2>;
    case 3: return avx ? cv_avx2<BPP, 4, 1> : cv_sse2<BPP, 4, 1>;
    default: return avx ? cv_avx2<BPP, 2, 1> : cv_sse2<BPP, 2, 1>;
    }
}

}  // namespace

// Levels are compared as ordered numbers, highest first. A null result tells the caller to use its
// scalar form. The processor is not checked here, so level must not exceed what it supports.
ForwardDctKernel VectorForwardDct(int16_t level) {
    if (level >= VECTOR_AVX2) return fdct_avx2;
    if (level >= VECTOR_SSE2) return fdct_sse2;
    return nullptr;
}

// Returns a kernel bound to the given tables, or null when the scalar form has to be used. split
// must point to a valid object even for one-byte pixels, whose conversion ignores the
// coefficients, because it is copied in any case.
McuConverterKernel VectorMcuConverter(int16_t level, uint16_t bytesPerPixel, int16_t layoutIndex,
                                      const ColourSplit* split) {
    if (level < VECTOR_SSE2 || (bytesPerPixel > 1 && !split->usable)) return nullptr;
    #pragma GCC unroll 8
    // The AVX2 converters have their signs compiled in, so one differing sign lowers the level to
    // SSE2, whose code reads the signs from the table. The outer loop stops once that has
    // happened.
    for (int p = 0; p < 3 && level >= VECTOR_AVX2; ++p)
        #pragma GCC unroll 8
        for (int c = 0; c < 3; ++c)
            if ((split->negative[p][c] != 0) != kNegative[p][c]) level = VECTOR_SSE2;
    // The copy is made before a kernel is returned, so the caller's object need not outlive this
    // call.
    s_split = *split;
    switch (bytesPerPixel) {
    case 1: return cv_pick<1>(level, layoutIndex);
    case 2: return cv_pick<2>(level, layoutIndex);
    case 3: return cv_pick<3>(level, layoutIndex);
    default: return cv_pick<4>(level, layoutIndex);
    }
}

#else

// Without vector support both selectors return null, so callers can use the same code on every
// platform and end up with the scalar forms.
ForwardDctKernel VectorForwardDct(int16_t) { return nullptr; }
McuConverterKernel VectorMcuConverter(int16_t, uint16_t, int16_t, const ColourSplit*) { return nullptr; }

#endif
