// Targa reader on arbitrary bytes: memory and direct storage, every row read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/targa.h"

namespace {
std::string g_path;

void ReadAllRows(BitmapHandle* b) {
    std::vector<uint8_t> row(size_t(b->rowBytes) + 4);
    for (int16_t y = 0; y < b->height; ++y) GetBitmapRow(b, row.data(), y, b->rowBytes);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(64u << 20);
    g_path = "/tmp/fuzz_targa_" + std::to_string(getpid()) + ".tga";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Images beyond a few megapixels only cost time here.
    if (size >= 16 && uint32_t(data[12] | (data[13] << 8)) * uint32_t(data[14] | (data[15] << 8)) > (1u << 20))
        return 0;
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (uint16_t kind : {STORAGE_MEMORY, STORAGE_DIRECT}) {
        BitmapHandle b{};
        if (LoadTargaImage(g_path.c_str(), &b, LOAD_STORE_ROWS, kind, 0, 0) == 1) {
            ReadAllRows(&b);
            FreeBitmap(&b);
        }
    }
    BitmapHandle b{};
    LoadTargaImage(g_path.c_str(), &b, 0, STORAGE_MEMORY, 0, 0);
    if (KernelOpenFiles() != 0) std::abort();
    std::remove(g_path.c_str());
    return 0;
}
