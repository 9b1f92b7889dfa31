// Whole-bitmap operations through the row interface, so they work alike on
// memory, temporary-file and (for reading) direct storage: flip, mirror,
// red/blue swap, intensity, and copies of the record or the image.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

// Each returns 1, ERR_NO_MEMORY when a row buffer cannot be had (nothing has
// changed then), or the first row-access error. The caller locks memory storage
// around the call.
int16_t FlipBitmap(BitmapHandle* handle);      // row i <-> row height-1-i
int16_t ReverseBitmap(BitmapHandle* handle);   // pixel x -> width-1-x; 2 bits: unchanged
int16_t SwapRedBlue(BitmapHandle* handle);     // > 8 bits: swaps colours, toggles the colour order
// Brightens (amount > 0) or darkens the image by a luminance offset of amount / 4.
// Images of 8 bits or fewer keep their rows and colour table: the adjusted colours
// animate the bitmap's palette instead (the second one with BITMAP_SECOND_PALETTE).
int16_t ChangeIntensity(BitmapHandle* handle, int16_t amount);
// Shifts the luminance of count pixels of 16, 24 or 32 bits in place.
void AdjustLuminance(uint8_t* pixels, int16_t offset, uint32_t count, int16_t bits, uint8_t colorOrder);

// An independent copy in new memory storage (falling back to a temporary file):
// geometry, colour count, header, colour table, orders and flags that go with
// the image. 1, AllocateBitmap's result, ERR_NO_MEMORY (the copy's storage is
// then freed), or the first row-access error (likewise).
int16_t DuplicateBitmap(BitmapHandle* destination, BitmapHandle* source);
// Copies every row into a destination that already has storage of the same geometry.
int16_t CopyBitmapRows(BitmapHandle* destination, BitmapHandle* source);
// The whole record, storage fields included: both then refer to the same storage.
void CopyBitmapHandle(BitmapHandle* destination, const BitmapHandle* source);

// The byte's bits in reverse order (bits 1) or its nibbles exchanged (bits 4).
uint8_t ReverseBitsInByte(uint8_t value, int16_t bits);
// Shifts a packed row left by n bits (1..7); the last byte is filled with zeros.
void ShiftRowLeft(uint8_t* row, uint16_t byteCount, int16_t n);
