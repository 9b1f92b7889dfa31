// Reduction of true-colour images to an optimised palette of up to 256 colours,
// and the pieces the compressor's palette work shares: 15-bit interleaved colour
// codes, the code histogram, palette building, the sorted code table and the
// nearest-code search.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

constexpr uint16_t COLOR_CODE_COUNT = 32768;
constexpr uint32_t HISTOGRAM_BYTES = 65536;   // one 16-bit counter per code

// r4 g4 b4 r3 g3 b3 ... r0 g0 b0 from the top 5 bits of each colour byte.
uint16_t MakeColorCode(uint8_t red, uint8_t green, uint8_t blue);
// The inverse: each colour is its 5-bit value x 8.
void DecodeColorCode(uint16_t code, uint8_t* red, uint8_t* green, uint8_t* blue);

// Builds an 8-bit bitmap in destination with an optimised palette of up to
// colorCount colours and every pixel mapped to its nearest entry. A source of
// 8 bits or fewer returns 1 at once, destination untouched. 1, ERR_NO_MEMORY,
// ERR_NO_CACHE, AllocateBitmap's result or the first row-access error; on
// failure nothing is left allocated and the destination holds no storage.
// Every dithering method gives the same nearest-colour mapping.
int16_t ReduceToPalette(BitmapHandle* source, BitmapHandle* destination, int16_t ditherMethod,
                        int16_t colorCount);

// Counts the pixels of a 16, 24 or 32-bit row (counters stop at 65535).
void AccumulateHistogram(const uint8_t* row, uint16_t pixelCount, int16_t bits, uint16_t* histogram,
                         uint8_t colorOrder);
// Boxes of codes cut from the histogram, split, averaged, gaps filled; writes up
// to n (red, green, blue) triplets and returns how many.
int16_t BuildPaletteFromHistogram(int32_t threshold, const uint16_t* histogram, uint16_t codeCount,
                                  uint8_t* triplets, int16_t n, int16_t method);
// Inserts midpoints between the most distant neighbours until n entries exist or
// every neighbouring distance is below 2; returns the new count.
int16_t FillPaletteGaps(uint8_t* triplets, int16_t count, int16_t n);

// Colour-table entry i = (blue, green, red, kept) from triplet i, for all 256.
void SetPaletteFromTriplets(BitmapHandle* handle, const uint8_t* triplets);
void GetPaletteTriplets(const BitmapHandle* handle, uint8_t* out);

// The module's palette code table: up to 256 (code, index) pairs sorted by code.
void BuildPaletteLookup(const uint8_t* triplets, int16_t count);
void InsertPaletteCode(uint16_t code, uint16_t index);
// Palette index of the entry among first..last nearest to code by XOR distance.
uint16_t FindNearestCode(uint16_t code, int16_t first, int16_t last);
void GetPaletteCodeEntry(int16_t i, uint16_t* code, uint16_t* index);

// One palette index byte per pixel of a 16, 24 or 32-bit row, searching the
// first count entries of the code table.
void MapRowToPalette(const uint8_t* row, uint16_t pixelCount, int16_t bits, uint8_t* out, int16_t count,
                     uint8_t colorOrder);
void MapColorToIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t* outIndex, int16_t count);
