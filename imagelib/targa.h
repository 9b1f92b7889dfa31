// Targa reader (types 1, 2, 3 and run-length 9, 10, 11) and uncompressed writer.
#pragma once

#include "imagelib/imagelib.h"

constexpr uint16_t TARGA_HEADER_BYTES = 18;

// The file header as stored, little-endian (offsets in the comments). The own
// compressed and bi-level files carry the same 18 bytes behind their magic.
struct TargaHeader {
    uint8_t idLength;      // 0
    uint8_t colorMapType;  // 1
    uint8_t imageType;     // 2
    uint16_t mapFirst;     // 3
    uint16_t mapLength;    // 5
    uint8_t mapEntrySize;  // 7 bits
    uint16_t xOrigin;      // 8
    uint16_t yOrigin;      // 10
    uint16_t width;        // 12
    uint16_t height;       // 14
    uint8_t depth;         // 16
    uint8_t descriptor;    // 17
};

// The header from the first 18 of size bytes: 1, or ERR_READ when fewer are there.
int16_t ParseTargaHeader(const uint8_t* bytes, uint32_t size, TargaHeader* header);
// Reads the header at the file's position: 1, or ERR_READ on a short read.
int16_t ReadTargaHeader(HFILE file, TargaHeader* header);
// Bytes of the colour map: each entry takes whole bytes, a 15-bit one 2.
uint32_t TargaMapBytes(const TargaHeader* header);
// File offset of the pixels: header, ID field and colour map, whatever the map type.
uint32_t TargaPixelOffset(const TargaHeader* header);

int16_t LoadTargaImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind,
                       int16_t x, int16_t y);
// Target bits 8 (colour-mapped), 16, 24 or 32.
int16_t SaveTargaImage(const char* name, BitmapHandle* handle, int16_t bits);

// Run-length packet reader (module-level: one at a time). Packets may cross rows.
// 0, or -1 when no buffer of at least 128 bytes can be had (or bytesPerPixel is not 1..4).
int16_t OpenTargaRleReader(HFILE file, int16_t bytesPerPixel);
// Decodes up to pixelCount pixels; returns the pixels decoded (fewer only at the end of the data).
int32_t ReadTargaRlePixels(void* buffer, uint16_t pixelCount);
void CloseTargaRleReader();

// Where the packet reader stands: a row's start can be kept and returned to, so
// that rows can be read in another order than the file's.
struct TargaRleMark {
    uint32_t offset;     // file offset of the next packet byte
    uint16_t left;       // pixels left in the pending packet
    uint8_t run;
    uint8_t value[4];
};
void GetTargaRleMark(TargaRleMark* mark);
// 1, or ERR_SEEK when the file cannot be positioned there.
int16_t SeekTargaRleMark(const TargaRleMark* mark);
