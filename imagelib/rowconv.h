// In-place row converters used by the readers and writers: packed depths 1, 4
// and 8 bits, pixel sizes of 1, 2, 3 and 4 bytes, packed-pixel copy and the
// grey-palette test.
#pragma once

#include <cstdint>

// A 5-bit colour field to 8 bits, the way the library widens 5-5-5 pixels
// and colour maps: 0 stays 0, any other value v becomes v x 8 + 7.
inline uint8_t widen_5_to_8(uint32_t v) { return v ? uint8_t(v * 8 + 7) : 0; }

// Packed rows: 1-bit pixels most significant bit first, 4-bit pixels high nibble
// first. Pairs handled: 1<-4, 1<-8, 4<-1, 4<-8, 8<-1, 8<-4; equal depths and any
// other pair leave the row alone. Widening pairs need the row to hold the wider
// form. The 1-bit results are index values (thresholds 4 and 16), not colours.
void ConvertRowDepth(uint8_t* row, int16_t targetBits, int16_t sourceBits, uint32_t pixelCount);

// Between 1, 2 (5-5-5 words, low field first), 3 and 4-byte pixels, in place;
// the buffer must hold pixelCount x the larger size. Byte positions are kept
// (no colour swap); a fourth byte is written as 0. Returns pixelCount x target
// bytes (a size outside 1..4 on either side leaves the row alone and returns
// pixelCount x source bytes).
int32_t ConvertPixelFormat(uint8_t* row, uint32_t pixelCount, int16_t sourceBytes, int16_t targetBytes);

// Copies one 1 or 4-bit pixel; bit positions are pixel index x bits. Pixels
// must be copied in increasing destination order within a row (the first
// pixel of each destination byte clears or rewrites it).
void CopyPackedPixel(uint8_t* destination, uint32_t destinationBit, const uint8_t* source,
                     uint32_t sourceBit, int16_t bits);

// 1 when every one of count entries has red = green = blue, else 0.
// entryKind 1: 4-byte entries (blue, green, red, 0); otherwise 3-byte entries.
int16_t IsGreyPalette(const void* table, uint16_t count, int16_t entryKind);

// Copies 3-byte entry index as red, green, blue when order is nonzero, in the
// reverse byte order otherwise.
void GetPaletteTriple(const uint8_t* table, uint16_t index, uint8_t* out, int16_t order);

// memmove under the name the callers use (overlap allowed).
void MoveHugeMemory(void* destination, const void* source, uint32_t count);

// Widens a packed row of 1, 2 or 4-bit indices to one byte per pixel, in place (the row
// holds width bytes). 8 bits: nothing.
void WidenIndexRow(uint8_t* row, int16_t bits, int16_t width);
