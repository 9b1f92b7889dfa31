// Output-only formats of the converter: Windows metafiles that draw the image in
// device-independent bitmap bands, and Encapsulated PostScript with an 8-bit grey
// image in hexadecimal.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

// bits 1, 8 or 24 (ERR_UNSUPPORTED otherwise); 1, ERR_CREATE, ERR_WRITE,
// ERR_NO_MEMORY, or the failure code of the palette reduction, duplicate or
// 1-bit conversion. A failed save leaves no file behind.
int16_t SaveWmfImage(const char* name, BitmapHandle* handle, int16_t bits);
// bits must be 8 (ERR_UNSUPPORTED otherwise); 1, ERR_CREATE, ERR_WRITE,
// ERR_NO_MEMORY or the palette reduction's failure code.
int16_t SaveEpsImage(const char* name, BitmapHandle* handle, int16_t bits);
// true when the whole NUL-terminated text was written.
bool WriteTextLine(HFILE file, const char* text);
// 256 red, green, blue triplets to 256 grey bytes: the weighted level
// (300 R + 590 G + 110 B) / 1000 through the printer transfer table.
void MapPaletteToGrey(const uint8_t* rgbTriplets, uint8_t* greyTable);
