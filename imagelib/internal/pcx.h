// The PCX decode buffer's byte reader, shared with the BMP run-length reader.
// Internal to the library.
#pragma once

#include "imagelib/imagelib.h"

// Next byte through the decode buffer, or -1 at the file's end.
int16_t pcx_next_byte(HFILE file);
