// Two-dimensional mode coder of the bi-level file: every row coded against the
// row before it with vertical, horizontal, pass and V0-repeat modes, in pairs
// through the adaptive models. Levels 1 and 2 simplify edges first; level 2
// also drops rows that the reader rebuilds.
#pragma once

#include <cstdint>

#include "codec/bilevel_models.h"
#include "imagelib/imagelib.h"

enum : uint8_t {
    BILEVEL_MODE_V0 = 4,           // 0..8: vertical, a1 = b1 + 4 - mode
    BILEVEL_MODE_HORIZONTAL = 9,
    BILEVEL_MODE_PASS = 10,
    BILEVEL_MODE_REPEAT = 11,
};
constexpr uint16_t BILEVEL_MAX_REPEAT = 63;
constexpr uint16_t BILEVEL_REPEAT_AS_MODES = 22;   // shorter V0 runs go as single modes
constexpr uint8_t BILEVEL_END_MARK = 68;

// The state's models and bit buffer must be allocated and initialised.
// 1; ERR_CREATE when the file cannot be created; ERR_NO_MEMORY; ERR_WRITE;
// ERR_IMAGE_SIZE for a width the format cannot hold (above 4095); ERR_BAD_REQUEST
// for a level other than 0, 1, 2 or a bitmap that is not 1 bit. A failed file
// is deleted.
int16_t EncodeBilevelFile(BitmapHandle* bitmap, const char* name, int16_t level, BilevelCoderState* state);
// Reads the file into the bitmap (its width and height must be the file's);
// the level comes from the file. 1; 0 for a stream that cannot be decoded;
// ERR_CREATE when the file cannot be opened; ERR_FORMAT for a header that is
// not a bi-level one or disagrees with the bitmap; ERR_NO_MEMORY; a row store
// failure.
int16_t DecodeBilevelFile(const char* name, BitmapHandle* bitmap, int16_t level, BilevelCoderState* state);

// Pairs modes; a completed pair is written with its side data (runs of a mode 9:
// side0, side1 with runColour the colour of the first; count of a mode 11: side0).
void EncodeModeSymbol(uint8_t mode, uint16_t side0, uint16_t side1, int16_t runColour, BilevelCoderState* state);
// Runs 0..4095 in the three tiers (6, 5, 3 raw bits) of one colour.
void EncodeRunLength(SmallHuffmanModel* const* tiers, uint16_t run, BilevelCoderState* state);
// The run, or -1 for a stream that cannot be decoded.
int32_t DecodeRunLength(SmallHuffmanModel* const* tiers, BilevelCoderState* state);

// Packed rows, most significant bit first, 1 = white.
// First position after x whose pixel differs from the one at x, or width.
int16_t FindNextChangingPixel(const uint8_t* row, int16_t x, int16_t width);
// Sets count bits to 1 (white) from start.
void FillPixelRun(uint8_t* row, int16_t start, int16_t count);
