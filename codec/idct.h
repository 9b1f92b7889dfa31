// Dequantisation and the 16-bit fixed-point inverse DCT of one decoded block.
#pragma once

#include <cstdint>
#include <cstring>

// Decode form of one quantisation table: 64 multipliers then 64 left shifts,
// natural order, from a raw 64-byte table in zig-zag order.
void MakeDequantTable(const uint8_t* zigzagTable, int16_t* table);

// block: 64 coefficients in zig-zag order in, 64 samples (sample - 128) x 256
// in natural order out; table: the decode form above.
void DequantizeIdctBlock(int16_t* block, const int16_t* table);
// The same when the caller knows that coefficients past zig-zag index last
// are 0 (the block decoder does).
void DequantizeIdctBlockUpTo(int16_t* block, const int16_t* table, int last);

// The decoder's form: the decode form, then 64 powers of two 2^k[n], so that
// whole rows dequantise at once.
constexpr int DEQUANT_FAST_WORDS = 192;
void MakeDequantTableFast(const uint8_t* zigzagTable, int16_t* table);
// As DequantizeIdctBlockUpTo, but the coefficients come in natural order
// (last is still a zig-zag index) and the table is the decoder's form.
void DequantizeIdctBlockNatural(int16_t* block, const int16_t* table, int last);

// The same one value at a time: the reference the lane forms must match.
void DequantizeIdctBlockNaturalReference(int16_t* block, const int16_t* table, int last);
// The scalar form on coefficients already dequantised (the block decoder's
// dequantising form gives them).
void IdctDequantisedScalar(int16_t* block, int last);
// DequantizeIdctBlockNatural's form for a vector level (VECTOR_*), chosen
// once per run; every form gives the reference's bytes.
typedef void (*IdctKernel)(int16_t* block, const int16_t* table, int last);
IdctKernel SelectIdctKernel(int16_t level);
// Two blocks in one pass, each as the one-block form gives it; none (null)
// below AVX2.
typedef void (*IdctPairKernel)(int16_t* block0, const int16_t* table0, int last0, int16_t* block1,
                               const int16_t* table1, int last1);
IdctPairKernel SelectIdctPairKernel(int16_t level);
// Pairs whose blocks both end at one of these zig-zag indices or before
// (coefficients in the top left 4 x 4, or 2 x 2, only) take shorter roads
// through the pair form.
constexpr int IDCT_SPARSE_LAST = 9;
constexpr int IDCT_TINY_LAST = 2;

// 64 coefficients set to 0 by eight 16-byte stores (compilers otherwise pick
// a string store, which costs more for 128 bytes).
inline void ZeroBlock(int16_t* block) {
    typedef int16_t Lanes __attribute__((vector_size(16)));
    Lanes zero = {};
#if defined(__SSE2__)
    asm("" : "+x"(zero));
#endif
    for (int i = 0; i < 64; i += 8) std::memcpy(block + i, &zero, sizeof zero);
}
