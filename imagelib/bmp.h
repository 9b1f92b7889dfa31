// BMP: Windows (40-byte information header, and the longer headers that begin with it)
// and OS/2 (12-byte core header) files of 1, 2, 4, 8, 16, 24 and 32 bits, uncompressed or
// run-length coded (RLE8, RLE4), in; 4, 8 and 24-bit files with either header out, and a
// streamed 24-bit writer for the decompressor.
#pragma once

#include "imagelib/imagelib.h"

// Header variants of the writers.
constexpr int16_t BMP_HEADER_WINDOWS = 1;   // 40-byte information header
constexpr int16_t BMP_HEADER_OS2 = 2;       // 12-byte core header (any value but 1)

// 1, ERR_NO_NAME, ERR_OPEN, ERR_FORMAT, ERR_SEEK, ERR_READ, ERR_NO_MEMORY, ERR_UNSUPPORTED
// (compressions other than 0, 1 and 2), ERR_TOO_FEW_BITS (direct mode for 8 bits and fewer),
// AllocateBitmap's result. The bitmap's row 0 is the image's top row; in direct mode rows
// come in file order (ROW_ORDER_BOTTOM_UP) and the handle keeps the file open.
// Uncompressed rows the file does not hold come out zero and the result stays 1; run-length
// data that ends before its end-of-bitmap code gives ERR_READ.
int16_t LoadBmpImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                     int16_t y);

// 1, ERR_UNSUPPORTED (bits other than 4, 8, 24), ERR_CREATE, ReduceToPalette's failure
// code, ERR_WRITE, ERR_NO_MEMORY.
int16_t SaveBmpImage(const char* name, BitmapHandle* handle, int16_t bits, int16_t headerVariant);

// The streamed 24-bit writer. Open: the file handle, ERR_CREATE, ERR_WRITE, ERR_NO_MEMORY,
// ERR_UNSUPPORTED (a size no bitmap can have).
int32_t OpenBmpStream(const char* name, int16_t width, int16_t height, int16_t headerVariant);
// rows: rowCount rows in file order (bottom first), back to back, 3 x width bytes each,
// blue, green, red; each is padded to 4 bytes as it is written. 1 or ERR_WRITE.
int16_t WriteBmpStreamRows(int32_t file, const uint8_t* rows, int16_t rowCount);
// Keeps the file only when every write and the close succeeded (GetReplaceFileResult tells).
void CloseBmpStream(int32_t file);
