// The viewer's five line loaders on arbitrary bytes, at the file's depth, at 24
// bits and dithered to 8 and 4 bits; any leaked block or open file aborts.
#include <cstdlib>

#include "fuzz/fuzzfile.h"
#include "viewer/viewer_engine.h"

namespace {

std::string g_path;
uint32_t g_sum = 0;
uint32_t g_pixels = 0;   // delivered by the current load

// Reads every byte of every row it is given, and stops a long file early now and then.
int16_t Touch(BitmapHandle* b, uint8_t* rows, uint16_t count, int32_t user) {
    const uint32_t bytes = uint32_t(ComputeRowBytes(b->width, b->bitsPerPixel)) * count;
    for (uint32_t i = 0; i < bytes; ++i) g_sum += rows[i];
    // A large declared image of few bytes delivers its missing rows as zeros, and a
    // line load needs no storage to stop it: a megapixel, as the readers' harnesses allow.
    g_pixels += uint32_t(b->width) * count;
    if (g_pixels > (1u << 20)) return LINE_STOP;
    return user == 1 && b->yPosition == 3 ? LINE_STOP : user == 2 ? LINE_FULL : LINE_CONTINUE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(uint64_t(64) << 20);
    g_path = fuzzfile::InputPath("viewer_lines", "img");
    // Lookup tables of the right sizes; their contents do not matter here.
    SetDisplayColorTables(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 32768),
                          GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 512));
    std::atexit([] {
        GlobalFree(GetFixedColorTable());
        GlobalFree(GetNearestColorTable());
        SetDisplayColorTables(0, 0);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzfile::WriteInput(g_path, data, size)) return 0;
    typedef int16_t (*Loader)(const char*, BitmapHandle*, LineCallback, int16_t, int32_t);
    const Loader loaders[] = {LoadTargaLines, LoadTiffLines, LoadGifLines, LoadPcxLines, LoadBmpLines};
    const int16_t bits[] = {24, 8, 4, 32};
    const int blocks = KernelLiveBlocks();
    for (Loader load : loaders)
        for (int k = 0; k < 4; ++k) {
            BitmapHandle b{};
            b.colorOrder = k == 1 ? 0xFF : COLOR_ORDER_BGR;
            if (k == 3) {   // a Targa preset size
                b.width = int16_t(1 + (size & 63));
                b.height = int16_t(1 + ((size >> 6) & 63));
            }
            g_pixels = 0;
            load(g_path.c_str(), &b, Touch, bits[k], k);
            if (b.ditherErrorRows != nullptr) std::abort();
            if (KernelLiveBlocks() != blocks) std::abort();
        }
    return 0;
}
