// Targa reader on arbitrary bytes: memory and direct storage, every row read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzfile.h"
#include "imagelib/bitmap.h"
#include "imagelib/targa.h"

namespace {
std::string g_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(64u << 20);
    g_path = fuzzfile::InputPath("targa", "tga");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Images beyond a few megapixels only cost time here.
    if (size >= 16 && uint32_t(data[12] | (data[13] << 8)) * uint32_t(data[14] | (data[15] << 8)) > (1u << 20))
        return 0;
    if (!fuzzfile::WriteInput(g_path, data, size)) return 0;
    for (uint16_t kind : {STORAGE_MEMORY, STORAGE_DIRECT}) {
        BitmapHandle b{};
        if (LoadTargaImage(g_path.c_str(), &b, LOAD_STORE_ROWS, kind, 0, 0) == 1) {
            fuzzfile::ReadAllRows(&b);
            FreeBitmap(&b);
        }
    }
    BitmapHandle b{};
    LoadTargaImage(g_path.c_str(), &b, 0, STORAGE_MEMORY, 0, 0);
    if (KernelOpenFiles() != 0) std::abort();
    std::remove(g_path.c_str());
    return 0;
}
