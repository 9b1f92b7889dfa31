// The writers' private copies of the caller's image at a target depth.
// Internal to the library.
#pragma once

#include "imagelib/bilevel.h"
#include "imagelib/imagelib.h"

// The writers' private copy of the caller's image for a target depth: above 8 bits
// to 1 or 8 through ReduceToPalette, 2 to 8 bits to 1 through DuplicateBitmap,
// then ConvertToBilevel for 1 bit; otherwise the caller's record itself
// (CopyBitmapHandle). *owned says whether the copy holds storage of its own,
// which blv_release_writer_copy frees. 1, or the failing step's code (nothing
// is then left allocated).
int16_t blv_writer_copy(BitmapHandle* handle, int16_t bits, BitmapHandle* copy, bool* owned);
void blv_release_writer_copy(BitmapHandle* copy, bool owned);

// One writer run on the private copy: creates the file (ERR_CREATE), shows the
// busy cursor, makes the copy for copyBits, locks it, calls write(file, copy,
// bits), and releases everything; a failed save deletes the file it made.
typedef int16_t (*BlvCopyWriter)(HFILE file, BitmapHandle* copy, int16_t bits);
int16_t blv_save_copy(const char* name, BitmapHandle* handle, int16_t bits, int16_t copyBits, BlvCopyWriter write);
