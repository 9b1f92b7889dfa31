// Converting one image file into another format (optionally to a new size) in one call.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

// inputFormat: the source's FORMAT_* code as GetFileInfo reported it (PCX, GIF,
// TIFF, Targa, BMP); outputKind: FORMAT_PCX, GIF, TIFF, TARGA, BMP, BMP_OS2, WMF or
// EPS; newWidth and newHeight both nonzero resize; bits go to the writer as they
// are. 1 or the first error met (ERR_UNSUPPORTED for another format or kind). The
// target is replaced only when the whole conversion succeeds; a failure leaves
// no new file and no temporary file behind.
// A reader's whole-file load, as LoadTargaImage and the others take it.
typedef int16_t (*ImageLoadProc)(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind,
                                 int16_t x, int16_t y);
// The load of a probed FORMAT_* code that ConvertImageFile reads (PCX, GIF,
// TIFF, Targa, BMP); null for any other.
ImageLoadProc LoaderForFormat(int16_t format);

int16_t ConvertImageFile(const char* source, int16_t inputFormat, const char* target, int16_t outputKind,
                         int16_t newWidth, int16_t newHeight, int16_t bits);
