// PCX reader (and, for what it loads, the writer at the loaded depth) on arbitrary bytes.
#include "fuzz/loadfuzz.h"
#include "imagelib/pcx.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadfuzz::Init("pcx");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return loadfuzz::Run(data, size, LoadPcxImage, [](const char* out, BitmapHandle* b) {
        const int16_t bits = b->bitsPerPixel == 2 ? 8 : b->bitsPerPixel;
        return SavePcxImage(out, b, bits);
    });
}
