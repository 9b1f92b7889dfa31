// Vector forms of the encoder's inner loops. Each gives the scalar form's
// result to the bit; encoder.cpp chooses among them once per run.
#pragma once

#include <cstdint>

// How one colour table of the encoder is computed without the table: entry
// v is sign x (|v - 128| x whole + (|v - 128| x fraction) >> 16), the sign
// that of v - 128, flipped when negative is set. Found and checked against
// the tables themselves; usable is 0 when some table has no such form.
struct ColourSplit {
    int16_t whole[3][3];        // [byte position][Y, Cb, Cr]
    uint16_t fraction[3][3];
    uint16_t negative[3][3];
    int16_t usable;
};

// Forward DCT with quantisation of one block into the DCT's own order
// (coefficient (u, v) at v x 8 + u; zig-zag index k at TRANSPOSED_ZIGZAG[k]);
// gives the zig-zag indices of the coefficients that are not 0 as bits.
typedef uint64_t (*ForwardDctKernel)(const int16_t* block, const void* quantForm, int16_t* out);
extern const uint8_t TRANSPOSED_ZIGZAG[64];
typedef void (*McuConverterKernel)(const uint8_t* const* rows, int16_t (*blocks)[64]);

// nullptr when the level has no form of its own.
ForwardDctKernel VectorForwardDct(int16_t level);
McuConverterKernel VectorMcuConverter(int16_t level, uint16_t bytesPerPixel, int16_t layoutIndex,
                                      const ColourSplit* split);
