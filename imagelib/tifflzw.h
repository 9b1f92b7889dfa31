// TIFF 6.0 LZW decoding (MSB-first codes, early width change), one strip at a time.
// Every string in the table was written to the strip's output before (single bytes
// live in a constant table), so an entry is where its first occurrence is and its
// length, and it expands as one copy.
#pragma once

#include <cstdint>

constexpr uint16_t TIFF_LZW_CLEAR = 256;
constexpr uint16_t TIFF_LZW_END = 257;
constexpr uint16_t TIFF_LZW_TABLE_SIZE = 4096;

struct TiffLzwEntry {
    const uint8_t* data;   // the string's first occurrence (the output, or the byte table)
    uint32_t length;       // string length in bytes
};

// The string table (4096 entries, the 256 single bytes set); 1 or -1.
int16_t AllocTiffLzwTables(TiffLzwEntry** table);
void FreeTiffLzwTables(TiffLzwEntry* table);
// Mask of the n low bits (n 0..16).
uint16_t MakeLowBitMask(uint16_t n);
// Decodes one strip into output (at most stripBytes). 1, or 0 when the strip does not
// start with Clear or a code is out of range, the table overflows or the output would
// pass stripBytes. What was decoded before a fault stays; the rest of output is zeroed.
int16_t DecodeTiffLzwStrip(const uint8_t* compressed, uint32_t compressedBytes, TiffLzwEntry* table,
                           uint32_t stripBytes, uint8_t* output);
