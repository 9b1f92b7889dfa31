// Bitmap record set-up, its three storage kinds and the row interface.
//
// Storage kinds: one global memory block (STORAGE_MEMORY), a VX temporary file
// behind a 32768-byte cache window (STORAGE_TEMP_FILE, and the fallback of
// STORAGE_MEMORY), or the source file itself through the reader's callbacks
// (STORAGE_DIRECT, read-only; see imagelib/direct.h).
#pragma once

#include "imagelib/imagelib.h"

// Readers call this before InitBitmapHandle: 1 when width x height
// at bits can be held -- width and height 1..32767, bits one of 1, 2, 4, 8, 16, 24,
// 32, padded row bytes at most MAX_ROW_BYTES (65532) -- else ERR_FORMAT. A reader
// that wants another code for a depth it does not handle checks bits first.
int16_t CheckBitmapGeometry(int32_t width, int32_t height, int16_t bits);

// Sets geometry and resets the record (not its storage fields, colour table, colour
// order, source format, second palette or direct slots). Bits other than the seven
// give bits 32 and row bytes 0.
void InitBitmapHandle(BitmapHandle* handle, int16_t width, int16_t height, int16_t bits);
// Width x bits in whole bytes, padded to a multiple of 4. 0 for another bits value,
// a width below 1, or a padded row above MAX_ROW_BYTES (the 16-bit field would wrap),
// so such a handle moves no bytes rather than corrupting them.
uint16_t ComputeRowBytes(int16_t width, int16_t bits);
// 1, or ERR_NO_MEMORY. On failure nothing is left allocated, open or on disk.
int16_t AllocateBitmap(BitmapHandle* handle, uint16_t kind);
// Nonzero when memory storage is (now) locked; 0 for other storage.
int16_t LockBitmap(BitmapHandle* handle);
void UnlockBitmap(BitmapHandle* handle);
// Releases storage of any kind: memory block; temporary file (closed and deleted,
// a dirty window discarded); direct mode (cache freed, the close callback called,
// the user data freed with FreeFar). Geometry, colour table and palettes stay.
void FreeBitmap(BitmapHandle* handle);
// Memory storage only, locked: address of pixel (row, x); null otherwise or when
// row is outside 0..height-1 or x outside 0..width.
uint8_t* GetPixelAddress(BitmapHandle* handle, int16_t row, int16_t x);
uint16_t GetSourceRowBytes(BitmapHandle* handle);
void SetBitmapPosition(BitmapHandle* handle, int16_t x, int16_t y);
// The library's module-level dithering method (0..5) for the utilities' writers.
int16_t SetDitherMethod(int16_t method);
int16_t GetDitherMethod();

// Row access: bytes moved, or a negative ERR_* code. A row outside 0..height-1 or
// x outside 0..width is ERR_RANGE; count is cut at the row's end. Memory storage
// should be locked by the caller (an unlocked block is locked for the one call).
// Rows longer than the cache window are moved whole, in window-sized pieces.
// Direct mode is read-only: the Put forms give ERR_NO_MEMORY there.
int32_t GetBitmapRow(BitmapHandle* handle, void* buffer, int16_t row, uint16_t count);
int32_t GetBitmapRowSpan(BitmapHandle* handle, void* buffer, int16_t row, int16_t x, uint16_t count);
int32_t PutBitmapRow(BitmapHandle* handle, const void* buffer, int16_t row, uint16_t count);
int32_t PutBitmapRowSpan(BitmapHandle* handle, const void* buffer, int16_t row, int16_t x, uint16_t count);
// Writes a cache window back: 1, or ERR_SEEK when the position is not reached.
int16_t FlushRowCache(HFILE file, int32_t offset, const void* buffer, uint16_t count);
