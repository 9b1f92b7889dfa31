// Direct-from-file mode: the readers' user-data records and the
// callbacks through which the row access reads BMP, Targa and TIFF pixels straight
// from the open source file.
//
// How a reader sets up direct mode (after InitBitmapHandle, colour table, orders and
// sourceFormat = FORMAT_BMP / FORMAT_TARGA / FORMAT_TIFF):
//   1. AllocateBitmap(handle, STORAGE_DIRECT) (makes the cache; ERR_NO_MEMORY refuses).
//   2. Refuse compressed pixel data: BMP above 8 bits with compression != 0,
//      run-length Targa (types 9-11), TIFF with compression != 1: FreeBitmap(handle)
//      and return ERR_TOO_FEW_BITS, the refusal the BMP reader gives for 8 bits or
//      fewer, so that callers trying direct mode first fall back to memory storage.
//      (Should one slip through, the read callbacks return 0: rows come back empty.)
//   3. Allocate the record below with AllocFar and fill it; for TIFF also both strip
//      tables with AllocFar (see TiffDirectData).
//   4. InstallDirectSource(handle, file, ...) -- or set the same fields by hand.
// From then on the handle owns the file and the record: FreeBitmap calls the close
// callback (which closes the file, and for TIFF frees both strip tables with FreeFar)
// and then frees the record itself with FreeFar.
//
// Positions given to the read callbacks count bytes of the pixel stream: the rows as
// the file stores them, one after the other, from 0 at the file's first row.
#pragma once

#include "imagelib/imagelib.h"

// BMP: one block of rows at pixelOffset (rows padded to 4 bytes).
struct BmpDirectData {
    uint16_t compression;    // the file's compression value; 0 = uncompressed
    uint32_t pixelOffset;    // file offset of the pixel data
};

// Targa: one block of rows at pixelOffset (width x bytes per pixel each).
struct TargaDirectData {
    uint16_t runLength;      // 1 for image types 9-11, else 0
    uint32_t pixelOffset;    // file offset of the pixel data
};

// TIFF: the pixel stream is the strips in order.
// stripOffsets: AllocFar block of (strips + 1) uint32_t, the file offset of each strip
//   and a terminating 0 entry (a strip at offset 0 cannot exist: the header is there).
// stripByteCounts: AllocFar block of at least (strips) uint32_t, the bytes of each strip
//   (make it strips + 1 with a trailing 0 too, so the two tables have one length).
// TiffDirectClose frees both with FreeFar; either may be null.
struct TiffDirectData {
    uint16_t compression;        // 1 = uncompressed; anything else reads nothing
    uint32_t position;           // pixel-stream position after the last read
    uint32_t* stripOffsets;
    uint32_t* stripByteCounts;
};

// Hands the open file and the record to the handle and installs the callbacks.
// sourceRowSize: bytes per row as the file stores them (BMP padded to 4, Targa
// width x bytes per pixel, TIFF bytes per file row).
void InstallDirectSource(BitmapHandle* handle, HFILE file, DirectOpenCallback open, DirectReadCallback read,
                         DirectCloseCallback close, void* userData, uint16_t sourceRowSize);

// Open slots: never called; they do nothing.
int16_t BmpDirectOpen(BitmapHandle* handle);
int16_t TargaDirectOpen(BitmapHandle* handle);
int16_t TiffDirectOpen(BitmapHandle* handle);

// Read callbacks: bytes placed in buffer; 0 at the end of the data, for compressed
// data, and for a TIFF position at or beyond the end of the last strip.
int32_t BmpDirectRead(HFILE file, int32_t position, void* buffer, uint16_t count, void* userData);
int32_t TargaDirectRead(HFILE file, int32_t position, void* buffer, uint16_t count, void* userData);
int32_t TiffDirectRead(HFILE file, int32_t position, void* buffer, uint16_t count, void* userData);

// Close callbacks: close the file (TIFF: and free both strip tables, nulling them).
void BmpDirectClose(HFILE file, void* userData);
void TargaDirectClose(HFILE file, void* userData);
void TiffDirectClose(HFILE file, void* userData);
