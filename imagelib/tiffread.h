// TIFF reading: header and first directory (shared with the file probe and the
// writer), strip access and the loader. Codecs live in packbits.h and tifflzw.h.
#pragma once

#include "imagelib/imagelib.h"

// What ReadTiffHeader found.
struct TiffHeaderInfo {
    uint8_t byteOrder;        // 'I' little-endian, 'M' big-endian
    uint16_t version;         // 42
    uint32_t firstDirectory;  // file offset of the first directory
    uint16_t entryCount;      // entries of that directory
};

// Summary of the first directory, with the defaults ReadTiffDirectory starts from.
struct TiffInfo {
    uint16_t width;              // 256 ImageWidth, default 640
    uint16_t height;             // 257 ImageLength, default 350
    int16_t bitsPerPixel;        // 258 BitsPerSample (with 277); default 1 (TIFF 6.0)
    uint16_t compression;        // 259, default 1
    uint32_t* stripOffsets;      // 273, AllocFar table of stripCount + 1 entries ending in 0
    uint32_t* stripByteCounts;   // 279 (or the unpacked size), stripCount + 1 entries ending in 0
    uint16_t stripCount;         // count of 273 or 279
    int16_t samplesPerPixel;     // 277, default 1
    uint16_t rowsPerStrip;       // 278, default 0xFFFF (-1); larger values saturate
    uint32_t colorMapOffset;     // 320 value field
    uint16_t colorMapCount;      // 320 count (values)
    int16_t colorMapEntries;     // count / 3
    int16_t photometric;         // 262; -1 when absent
    uint8_t rowOrder;            // 274: ROW_ORDER_TOP_DOWN or ROW_ORDER_BOTTOM_UP
    int16_t predictor;           // 317, default 1
    int16_t bitsPerSample;       // the single BitsPerSample value (0 when several were summed)
    int16_t planarConfig;        // 284, default 1
};

// Reads byte order, version and first-directory offset, seeks there and reads the
// entry count; the file is left at the first entry. false when any of it fails.
bool ReadTiffHeader(HFILE file, TiffHeaderInfo* header);
// Fills info from the first directory (tables from AllocFar; free with FreeTiffInfo).
// false when a seek or read fails, a table cannot be had, or a count is out of range.
bool ReadTiffDirectory(HFILE file, const TiffHeaderInfo* header, TiffInfo* info);
// Frees both strip tables; safe on a zeroed or already freed info.
void FreeTiffInfo(TiffInfo* info);

// 2 or 4 bytes from the file in its byte order; 0 when the read comes back short.
uint16_t ReadTiffShort(HFILE file, uint8_t byteOrder);
uint32_t ReadTiffLong(HFILE file, uint8_t byteOrder);

// Bytes per stored file row at the given depth (byte-padded rows).
uint32_t TiffFileRowBytes(uint16_t width, int16_t bits);

// Strip cursor: reads up to n bytes of the strip stream. When the current strip is
// used up it seeks to the next one (a 0 offset ends the data). Never reads past a
// strip's byte count; returns the bytes read (0 at the end of the data).
uint32_t ReadTiffStripBytes(HFILE file, uint32_t* bytesLeft, const uint32_t** offsetCursor,
                            const uint32_t** countCursor, uint32_t n, void* buffer);

int16_t LoadTiffImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind,
                      int16_t x, int16_t y);

// Predictor 2 (horizontal differencing), one row from source into destination.
void UndoHorizontalDifference8(uint16_t width, const uint8_t* source, uint8_t* destination);
void UndoHorizontalDifference24(uint16_t width, const uint8_t* source, uint8_t* destination);
void UndoHorizontalDifference16(uint16_t width, const uint8_t* source, uint8_t* destination);
