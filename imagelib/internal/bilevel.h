// The writers' private copies of the caller's image at a target depth.
// Internal to the library.
#pragma once

#include "imagelib/bilevel.h"
#include "imagelib/imagelib.h"


// One writer run on the private copy: creates the file (ERR_CREATE), shows the
// busy cursor, makes the copy for copyBits, locks it, calls write(file, copy,
// bits), and releases everything; a failed save deletes the file it made.
typedef int16_t (*BlvCopyWriter)(HFILE file, BitmapHandle* copy, int16_t bits);
int16_t blv_save_copy(const char* name, BitmapHandle* handle, int16_t bits, int16_t copyBits, BlvCopyWriter write);
