// Bi-level file reader on hostile files: the input is the whole file. A clear
// result, no overrun, nothing leaked; images up to 8 megapixels are decoded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "codec/bilevel.h"
#include "codec/codec.h"
#include "imagelib/bitmap.h"

namespace {

char g_path[64];

void fz_remove() { std::remove(g_path); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(uint64_t(64) << 20);
    std::snprintf(g_path, sizeof g_path, "/tmp/fuzz_bilevel.%d.vrn", int(getpid()));
    std::atexit(fz_remove);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_path, "wb");
    if (f == nullptr) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    BilevelFileHeader header;
    const bool parsed = ParseBilevelHeader(data, uint32_t(size), &header) == 1;
    if (parsed && uint32_t(header.targa.width) * header.targa.height > (uint32_t(1) << 23)) return 0;
    int16_t rc;
    if (parsed && (size & 1)) {
        // Into storage the caller made, of the file's size.
        BitmapHandle b{};
        InitBitmapHandle(&b, int16_t(header.targa.width), int16_t(header.targa.height), 1);
        if (AllocateBitmap(&b, STORAGE_MEMORY) != 1) return 0;
        rc = LoadBilevelImage(g_path, &b);
        if (b.width != int16_t(header.targa.width) || !(b.flags & BITMAP_HAS_STORAGE)) __builtin_trap();
        FreeBitmap(&b);
    } else {
        // The reader makes temporary-file storage and frees it again on failure.
        BitmapHandle b{};
        rc = LoadBilevelImage(g_path, &b);
        if (rc != 1 && (b.flags & BITMAP_HAS_STORAGE)) __builtin_trap();
        FreeBitmap(&b);
    }
    if (rc != 1 && rc != ERR_FORMAT && rc != ERR_NO_MEMORY && rc != ERR_BAD_REQUEST) __builtin_trap();
    if (KernelLiveBlocks() != blocks || KernelOpenFiles() != files) __builtin_trap();
    return 0;
}
