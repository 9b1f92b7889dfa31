// Bitmap record set-up, its three storage kinds and the row interface.
#pragma once

#include "imagelib/imagelib.h"

void InitBitmapHandle(BitmapHandle* handle, int16_t width, int16_t height, int16_t bits);
uint16_t ComputeRowBytes(int16_t width, int16_t bits);
int16_t AllocateBitmap(BitmapHandle* handle, uint16_t kind);
int16_t LockBitmap(BitmapHandle* handle);
void UnlockBitmap(BitmapHandle* handle);
void FreeBitmap(BitmapHandle* handle);
uint8_t* GetPixelAddress(BitmapHandle* handle, int16_t row, int16_t x);
uint16_t GetSourceRowBytes(BitmapHandle* handle);
void SetBitmapPosition(BitmapHandle* handle, int16_t x, int16_t y);
int16_t SetDitherMethod(int16_t method);
int16_t GetDitherMethod();

// Row access: bytes moved, or a negative ERR_* code.
int32_t GetBitmapRow(BitmapHandle* handle, void* buffer, int16_t row, uint16_t count);
int32_t GetBitmapRowSpan(BitmapHandle* handle, void* buffer, int16_t row, int16_t x, uint16_t count);
int32_t PutBitmapRow(BitmapHandle* handle, const void* buffer, int16_t row, uint16_t count);
int32_t PutBitmapRowSpan(BitmapHandle* handle, const void* buffer, int16_t row, int16_t x, uint16_t count);
int16_t FlushRowCache(HFILE file, int32_t offset, const void* buffer, uint16_t count);

// Readers call this before InitBitmapHandle: 1 when width x height at bits can be
// held (positive sizes, padded row within 16 bits), else ERR_FORMAT.
int16_t CheckBitmapGeometry(int32_t width, int32_t height, int16_t bits);
