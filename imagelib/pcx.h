// PCX: run-length coded files of one plane of 1, 2, 4 or 8 bits, four 1-bit planes
// (16 colours) or three 8-bit planes (24 bits) in; version 5 files of 1, 4, 8 or 24 bits
// out, and a streamed 24-bit writer for the decompressor.
#pragma once

#include "imagelib/imagelib.h"

constexpr uint16_t PCX_HEADER_SIZE = 128;

// 1, ERR_NO_NAME, ERR_OPEN, ERR_FORMAT, ERR_SEEK, ERR_READ, ERR_NO_MEMORY (also when no
// decode buffer can be had), AllocateBitmap's result. Rows top first (ROW_ORDER_TOP_DOWN);
// a file that ends early leaves the rows not decoded zero and still gives 1.
int16_t LoadPcxImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                     int16_t y);

// The next length decoded bytes of the file through the decode buffer (AllocateDecodeBuffer);
// a pending run carries over between calls. Returns the bytes produced (fewer at the file's
// end; the rest of the buffer is zero).
uint16_t DecodePcxRow(uint8_t* buffer, HFILE file, uint16_t length);
// Codes length bytes (rounded up to even: the source must hold one more byte for an odd
// length) into output, which needs 2 x the rounded length; returns the coded length.
uint16_t EncodePcxRow(const uint8_t* source, uint8_t* output, uint16_t length);
// A run of count (0..63) values: 0, 1 or 2 bytes stored.
uint16_t EmitPcxRun(uint8_t value, uint16_t count, uint8_t* output);

// 1, ERR_UNSUPPORTED (bits other than 1, 4, 8, 24; and 1-bit targets of deeper images,
// which need the bilevel conversion), ERR_CREATE, ReduceToPalette's or DuplicateBitmap's
// failure code, ERR_WRITE, ERR_NO_MEMORY.
int16_t SavePcxImage(const char* name, BitmapHandle* handle, int16_t bits);

// Header of a version 5 file (palette: 256 red, green, blue triplets or null): 1,
// ERR_UNSUPPORTED for bits other than 1, 4, 8, 24, or ERR_WRITE.
int16_t WritePcxHeader(HFILE file, int16_t width, int16_t height, int16_t bits, const uint8_t* palette);

// The streamed 24-bit writer (one stream at a time). Open: the file handle, ERR_CREATE,
// ERR_UNSUPPORTED (bits other than 24, rows not top first), ERR_WRITE or ERR_NO_MEMORY.
// rowOrder: 1 top row first (the only order a PCX file can be written in as rows come).
int32_t OpenPcxStream(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                      int16_t rowOrder);
// rows: rowCount rows back to back, 3 x width bytes each, blue, green, red. 1 or ERR_WRITE.
int16_t WritePcxStreamRows(int32_t file, const uint8_t* rows, int16_t rowCount, int16_t bits);
// Keeps the file only when every write and the close succeeded (GetReplaceFileResult tells).
void ClosePcxStream(int32_t file);
