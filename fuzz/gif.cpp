// GIF reader (and, for what it loads, the writer) on arbitrary bytes.
#include "fuzz/loadfuzz.h"
#include "imagelib/gif.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadfuzz::Init("gif");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return loadfuzz::Run(data, size, LoadGifImage,
                         [](const char* out, BitmapHandle* b) { return SaveGifImage(out, b, 8); });
}
