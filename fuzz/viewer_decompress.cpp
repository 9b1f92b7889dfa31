// Decompressing to a line callback on arbitrary bytes: at size, scaled down and up,
// in both colour orders and dithered to the fixed palette; leaks abort.
#include <cstdlib>

#include "codec/fixedpal.h"
#include "fuzz/fuzzfile.h"
#include "viewer/viewer_engine.h"

namespace {

std::string g_path;
uint32_t g_sum = 0;

int16_t Touch(BitmapHandle* b, uint8_t* rows, uint16_t count, int32_t user) {
    const uint32_t pixel = b->bitsPerPixel <= 8 ? 1u : uint32_t(b->bitsPerPixel / 8);
    const uint32_t bytes = ((uint32_t(b->width) * pixel + 3) & ~3u) * count;
    for (uint32_t i = 0; i < bytes; ++i) g_sum += rows[i];
    return user == 1 ? LINE_STOP : LINE_CONTINUE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(uint64_t(64) << 20);
    g_path = fuzzfile::InputPath("viewer_decompress", "cmp");
    SetFixedPaletteTable(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 65536));
    std::atexit([] {
        GlobalFree(GetFixedPaletteTable());
        SetFixedPaletteTable(0);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzfile::WriteInput(g_path, data, size)) return 0;
    struct Request { int16_t w, h, bits; uint8_t order; int32_t user; } requests[] = {
        {0, 0, 24, COLOR_ORDER_BGR, 0}, {0, 0, 24, COLOR_ORDER_RGB, 1}, {17, 9, 24, COLOR_ORDER_RGB, 0},
        {300, 200, 32, COLOR_ORDER_BGR, 0}, {0, 0, 8, COLOR_ORDER_BGR, 0}, {5, 300, 16, COLOR_ORDER_BGR, 0},
    };
    // Images above a megapixel decode for long from few bytes (missing data decodes
    // as zero bits); the decoder's own harness keeps to the same bound.
    ImageFileInfo info{};
    const bool probed = ViewerGetFileInfo(g_path.c_str(), &info) == 1;
    if (probed && uint32_t(uint16_t(info.width)) * uint16_t(info.height) > (1u << 20)) return 0;
    const bool known = probed && info.width > 0 && info.height > 0;
    const int blocks = KernelLiveBlocks();
    for (const Request& r : requests) {
        // Size 0 means the file's own size, as the viewer asks at actual size.
        int16_t w = r.w, h = r.h;
        if (w == 0) {
            if (!known) continue;
            w = info.width;
            h = info.height;
        }
        BitmapHandle b{};
        InitBitmapHandle(&b, w, h, r.bits);
        b.colorOrder = r.order;
        DecompressToCallback(g_path.c_str(), &b, Touch, r.bits, r.user, 4);
        if (KernelLiveBlocks() != blocks) std::abort();
    }
    return 0;
}
