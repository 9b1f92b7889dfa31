// The own compressed format: a 24-byte Targa-like header with the "VORN"
// magic, an optional 768-byte palette, then one baseline scan without markers.
#pragma once

#include "codec/codec.h"
#include "imagelib/targa.h"

constexpr uint16_t OWN_HEADER_BYTES = 24;
constexpr uint16_t OWN_PALETTE_BYTES = 768;

// Flag bits of the type-and-flags byte.
enum : uint8_t {
    OWN_FLAG_PALETTE = 0x01,
    OWN_FLAG_2X2 = 0x10,
    OWN_FLAG_1X1 = 0x20,
    OWN_FLAG_GREY = 0x40,
    OWN_FLAG_HALF_HEIGHT = 0x80,
};

struct CompressedFileHeader {
    uint8_t magic[4];          // 0  "VORN"
    uint8_t idLength;          // 4
    uint8_t colourMapType;     // 5
    uint8_t typeFlags;         // 6
    uint16_t mapFirst;         // 7
    uint16_t mapLength;        // 9
    uint8_t mapEntrySize;      // 11
    uint16_t xOrigin;          // 12
    uint16_t yOrigin;          // 14
    uint16_t width;            // 16
    uint16_t height;           // 18 stored rows
    uint8_t bits;              // 20
    uint8_t descriptor;        // 21
    uint16_t q;                // 22
};

// The Targa fields (bytes 4 to 21) into the own header.
void CopyTargaFields(const TargaHeader* targa, CompressedFileHeader* header);
// The header as bytes, field by field, little-endian.
void EncodeCompressedHeader(const CompressedFileHeader* header, uint8_t* out);
// Parses the first 24 bytes; ERR_FORMAT when short or without the magic.
int16_t DecodeCompressedHeader(const uint8_t* bytes, uint32_t size, CompressedFileHeader* header);
// Writes header (and the palette when colourMapType is 1): 1 or ERR_WRITE.
int16_t WriteCompressedHeader(HFILE file, const CompressedFileHeader* header, const uint8_t* palette);
