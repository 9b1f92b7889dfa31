// The fixed 256-colour palette, its lookup-table files, the decoder's
// dithering of Y/Cb/Cr rows to the palette, and the optimised palette of a
// deep Targa source.
#pragma once

#include "codec/codec.h"

constexpr uint32_t FIXED_TABLE_BYTES = 32768;      // fixed.dat
constexpr uint32_t FIXED_YUV_TABLE_BYTES = 65536;  // fixedyuv.dat

extern const uint8_t* const FIXED_PALETTE;       // 256 x red, green, blue
extern const uint8_t* const FIXED_PALETTE_YCC;   // 256 x Y, Cb, Cr (JFIF equations, truncated)

// Index of fixed.dat and fixedyuv.dat cells.
inline uint32_t FixedTableIndex(uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t(r >> 3) << 10) | (uint32_t(g >> 3) << 5) | (b >> 3);
}
inline uint32_t FixedYuvTableIndex(uint8_t y, uint8_t cb, uint8_t cr) {
    return (uint32_t(y) << 8) + (cb & 0xF0) + (cr >> 4);
}
// The entry nearest (squared RGB distance) to a colour; the first on ties.
uint8_t NearestFixedPaletteEntry(double r, double g, double b);
// The engine's own Y/Cb/Cr to RGB conversion (decoder contribution factors).
void FixedYccToRgb(double y, double cb, double cr, double* r, double* g, double* b);

// The program's table block (fixed.dat in the utilities program).
HGLOBAL LoadFixedPaletteTable(const char* path, int16_t large);
void SetFixedPaletteTable(HGLOBAL block);
HGLOBAL GetFixedPaletteTable();
uint8_t* LockFixedPaletteTable();
void UnlockFixedPaletteTable();

// Cells of a row of Y/Cb/Cr triplets: 3 x the widest row.
constexpr int32_t MAX_DITHER_CELLS = 3 * 65535;
int16_t OpenDitherBuffers(int32_t cells);
// 1, or ERR_RANGE when width passes the cells opened.
// Whether DitherRowsToPalette packs the indices of count rows at the first row: the
// rows lie one after another in one strip block. Otherwise each row keeps its own.
bool DitherRowsArePacked(uint8_t* const* rows, uint16_t count);
int16_t DitherRowsToPalette(uint8_t* const* rows, uint16_t width, uint16_t count, uint16_t alignment);
void CloseDitherBuffers();

int16_t BuildTargaPalette(const char* name, uint8_t* palette);
// Entries from built to 255 take the last built colour (black when none).
void FillPaletteTail(uint8_t* palette, int16_t built);
