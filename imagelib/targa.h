// Targa reader (types 1, 2, 3 and run-length 9, 10, 11) and uncompressed writer.
#pragma once

#include "imagelib/imagelib.h"

int16_t LoadTargaImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind,
                       int16_t x, int16_t y);
// Target bits 8 (colour-mapped), 16, 24 or 32.
int16_t SaveTargaImage(const char* name, BitmapHandle* handle, int16_t bits);

// Run-length packet reader (module-level: one at a time). Packets may cross rows.
// 0, or -1 when no buffer of at least 128 bytes can be had (or bytesPerPixel is not 1..4).
int16_t OpenTargaRleReader(HFILE file, int16_t bytesPerPixel);
// Decodes up to pixelCount pixels; returns the pixels decoded (fewer only at the end of the data).
int32_t ReadTargaRlePixels(void* buffer, uint16_t pixelCount);
void CloseTargaRleReader();
