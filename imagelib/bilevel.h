// Conversion of an image to 1 bit per pixel with a 3 x 3 ordered threshold pattern.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

// The handle afterwards holds a 1-bit image (entry 0 black, entry 1 white, a set
// bit is white); images above 8 bits are first reduced to a palette. A 1-bit
// image returns 1 unchanged. 1, ERR_NO_MEMORY, or the AllocateBitmap or
// palette-reduction result; on failure the caller's image is unchanged.
int16_t ConvertToBilevel(BitmapHandle* handle);

// The writers' private copy of the caller's image for a target depth: above 8 bits
// to 1 or 8 through ReduceToPalette, 2 to 8 bits to 1 through DuplicateBitmap,
// then ConvertToBilevel for 1 bit; otherwise the caller's record itself
// (CopyBitmapHandle). *owned says whether the copy holds storage of its own,
// which ReleaseWriterCopy frees. 1, or the failing step's code (nothing
// is then left allocated).
int16_t MakeWriterCopy(BitmapHandle* handle, int16_t bits, BitmapHandle* copy, bool* owned);
void ReleaseWriterCopy(BitmapHandle* copy, bool owned);
