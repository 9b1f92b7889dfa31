// BMP reader in memory and direct storage (and, for what it loads, the writer) on
// arbitrary bytes.
#include "fuzz/loadfuzz.h"
#include "imagelib/bmp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadfuzz::Init("bmp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return loadfuzz::Run(
        data, size, LoadBmpImage,
        [](const char* out, BitmapHandle* b) {
            const int16_t bits = b->bitsPerPixel > 8 ? 24 : b->bitsPerPixel == 8 ? 8 : 4;
            // A 16-bit image too wide for 24-bit rows in memory makes a valid file that
            // only other programs can load again: nothing to compare.
            if (CheckBitmapGeometry(b->width, b->height, bits) != 1) return int16_t(0);
            return SaveBmpImage(out, b, bits, int16_t(b->width & 1 ? BMP_HEADER_WINDOWS : BMP_HEADER_OS2));
        },
        STORAGE_DIRECT);
}
