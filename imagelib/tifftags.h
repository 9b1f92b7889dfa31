// TIFF 6.0 field types and the tag numbers that the library's TIFF reader and
// writer and the engine's JTIF container use.
#pragma once

#include <cstdint>

enum : uint16_t { TIFF_BYTE = 1, TIFF_ASCII = 2, TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_RATIONAL = 5 };

enum : uint16_t {
    TAG_NEW_SUBFILE_TYPE = 254,
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_STRIP_OFFSETS = 273,
    TAG_ORIENTATION = 274,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_PLANAR_CONFIG = 284,
    TAG_RESOLUTION_UNIT = 296,
    TAG_PREDICTOR = 317,
    TAG_COLOR_MAP = 320,
    TAG_TILE_WIDTH = 322,
    TAG_TILE_LENGTH = 323,
    TAG_TILE_OFFSETS = 324,
    TAG_TILE_BYTE_COUNTS = 325,
    TAG_JPEG_PROC = 512,
    TAG_JPEG_RESTART_INTERVAL = 515,
    TAG_JPEG_Q_TABLES = 519,
    TAG_JPEG_DC_TABLES = 520,
    TAG_JPEG_AC_TABLES = 521,
    TAG_JTIF_COLOR_MARK = 528,   // our own: value 2 in every colour JTIF file
    TAG_YCBCR_COEFFICIENTS = 529,
    TAG_YCBCR_SUBSAMPLING = 530,
    TAG_REFERENCE_BLACK_WHITE = 532,
};

constexpr uint16_t TIFF_FILE_HEADER_BYTES = 10;   // with the first directory's entry count
constexpr uint16_t TIFF_ENTRY_BYTES = 12;

// "II", 42, directory offset 8 and the entry count into p.
void StoreTiffFileHeader(uint8_t* p, uint16_t entryCount);
// One directory entry into p; a SHORT value of count 1 fills the first two
// bytes of the value field, the other two are 0 (TIFF 6.0 left-justifies it).
void StoreTiffEntry(uint8_t* p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
