// The own bi-level file for 1-bit images (a Targa-like header, magic "VORN",
// then the adaptive mode-coder stream) and the save entry for 1-bit images:
// that file at levels 0 to 2, or TIFF with CCITT Group 3 rows.
#pragma once

#include <cstdint>

#include "codec/bilevel_models.h"
#include "imagelib/imagelib.h"
#include "imagelib/targa.h"

// SaveBilevelImage kinds.
enum : int16_t {
    BILEVEL_KIND_TIFF_CCITT = 1,
    BILEVEL_KIND_LEVEL_0 = 2,
    BILEVEL_KIND_LEVEL_1 = 3,
    BILEVEL_KIND_LEVEL_2 = 4,
};

constexpr uint16_t BILEVEL_HEADER_BYTES = 25;
constexpr int16_t BILEVEL_MAX_WIDTH = 4095;   // the longest run the stream holds
constexpr uint16_t BILEVEL_MAX_LEVEL = 2;

// Fields as stored, little-endian (offsets in the comments).
struct BilevelFileHeader {
    char magic[4];               // 0: "VORN"
    TargaHeader targa;           // 4: type 3, map of 2 entries of 3 bits, 1 bit per pixel
    uint8_t reserved;            // 22: 0
    uint16_t level;              // 23: 0, 1 or 2
};

// 1, or ERR_WRITE.
int16_t WriteBilevelHeader(HFILE file, uint16_t width, uint16_t height, uint16_t level);
// 1; ERR_READ when fewer than 25 bytes remain; ERR_FORMAT when it is no bi-level
// header (magic, 1 bit, width 1..4095, height 1..32767, level 0..2).
int16_t ReadBilevelHeader(HFILE file, BilevelFileHeader* header);
int16_t ParseBilevelHeader(const uint8_t* bytes, uint32_t size, BilevelFileHeader* header);

// 1, or a negative code: ERR_BAD_REQUEST for a bitmap that is not 1 bit or an
// unknown kind, ERR_CREATE, ERR_NO_MEMORY, ERR_WRITE, ERR_IMAGE_SIZE (own file
// wider than 4095), ERR_UNSUPPORTED when TIFF writing is not available. A file
// that failed is deleted.
int16_t SaveBilevelImage(BitmapHandle* bitmap, const char* name, int16_t kind);
// 1, or a negative code: ERR_FORMAT when the file is not a bi-level file or its
// stream is corrupt, ERR_BAD_REQUEST, the storage or codec failure. Storage
// allocated here is freed again on failure.
int16_t LoadBilevelImage(const char* name, BitmapHandle* bitmap);
// The encoder's or decoder's result, or ERR_NO_MEMORY.
int16_t RunBilevelCodec(const char* name, BitmapHandle* bitmap, int16_t encode, int16_t level);
