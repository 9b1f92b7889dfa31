// TIFF writing: the directory writer shared by every TIFF this library makes,
// whole-bitmap saving, and the row-by-row stream writer of the decompressor.
// Files are little-endian, uncompressed (or Group 3 rows from the bi-level save),
// directory at offset 8 with its entries in ascending tag order.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

// Writes header, directory, resolutions, bits-per-sample values, the strip tables
// (several strips) and a ColorMap when the palette needs one; palette is 256 red,
// green, blue triplets or null, stripByteCounts stripCount sizes. 1 with the file
// at the start of the image data, ERR_SEEK, ERR_WRITE or ERR_NO_MEMORY.
int16_t WriteTiffHeader(HFILE file, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                        uint16_t stripCount, const uint32_t* stripByteCounts, uint16_t rowsPerStrip,
                        uint16_t compression);
// The first 10 bytes: "II", 42, directory offset 8, entry count. 1 or ERR_WRITE.
int16_t WriteTiffFileHeader(HFILE file, uint16_t entryCount);
// One 12-byte entry (a SHORT value fills the first two bytes of the value field).
int16_t WriteTiffIfdEntry(HFILE file, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
// Rewrites the strip tables of a file written by WriteTiffHeader with the real
// strip sizes. 1, or 0 when the header cannot be read or a seek or write fails.
int16_t PatchTiffStripTags(HFILE file, const uint32_t* stripByteCounts, uint16_t stripCount);

// bits 1, 8, 16 or 24. 1, ERR_UNSUPPORTED, ERR_CREATE, ERR_WRITE, ERR_NO_MEMORY,
// or the failure code of the palette reduction, duplicate or 1-bit conversion.
// A failed save leaves no file behind.
int16_t SaveTiffImage(const char* name, BitmapHandle* handle, int16_t bits);

// Stream writer, one stream at a time: bits 8, 16 (fed 24-bit rows) or 24;
// rowOrder 1 when rows come top row first, -1 bottom row first. Returns the file
// handle (above 0), ERR_UNSUPPORTED, ERR_CREATE or ERR_NO_MEMORY. The stream
// takes exactly height rows; rows not delivered by the close are written as 0.
int32_t OpenTiffStream(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                       int16_t rowOrder);
// rows: rowCount rows back to back of width x bytes per pixel (24-bit ones for a
// 16-bit stream). 1, or ERR_WRITE (also for a handle that is not the open stream).
int16_t WriteTiffStreamRows(int32_t file, const uint8_t* rows, int16_t rowCount, int16_t bits);
// 0 when the file replaced the target; a negative code (ERR_WRITE, ERR_CREATE) when a
// write, the close or the rename failed, and then the target is as it was.
int16_t CloseTiffStream(int32_t file);
