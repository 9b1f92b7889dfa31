// The four pixel formats and four sampling layouts the coders work on.
#include <cstring>

#include "codec/codec.h"

namespace {

// The row number becomes formatIndex. Channel and spare bits together fill the pixel's bytes:
// 5+5+5 and 1 spare bit make 16 bits, so 2 bytes.
const PixelFormatDescriptor kFormats[4] = {
    {{8, 0, 0, 0}, {0, 0, 0, 0}, 1, 1},
    {{5, 5, 5, 0}, {0, 0, 1, 0}, 3, 2},
    {{8, 8, 8, 0}, {0, 0, 0, 0}, 3, 3},
    {{8, 8, 8, 0}, {0, 0, 8, 0}, 3, 4},
};

// The MCU size is 8 times the largest h and v of the row: h of 4 gives 32 pixels across, v of 1
// gives 8 down.
const SamplingLayout kLayouts[4] = {
    {{2, 1, 1, 0}, {1, 1, 1, 0}, 3, 16, 8},
    {{1, 1, 1, 0}, {1, 1, 1, 0}, 3, 8, 8},
    {{2, 1, 1, 0}, {2, 1, 1, 0}, 3, 16, 16},
    {{4, 1, 1, 0}, {1, 1, 1, 0}, 3, 32, 8},
};

// Widest processing unit in units of 2047 MCUs, by format and layout.
const uint16_t kUnitWidthFactor[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};

// Compares 8 bytes, all four 16-bit entries, so callers must pass arrays of four with the unused
// ones zero.
bool pix_equal(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* d) {
    return std::memcmp(a, c, 8) == 0 && std::memcmp(b, d, 8) == 0;
}

}  // namespace

int16_t SelectPixelLayout(int16_t direction, int16_t pixelKind, const uint16_t* channelBits,
                          const uint16_t* spareBits, int16_t layout, const uint16_t* h, const uint16_t* v,
                          uint16_t* widestUnit) {
    (void)direction;
    if (pixelKind != PIXEL_KIND_COLOUR && pixelKind != PIXEL_KIND_GREY) return ERR_PIXEL_KIND;
    int16_t format = -1;
    for (int16_t i = 0; i < 4 && format < 0; ++i)
        if (pix_equal(channelBits, spareBits, kFormats[i].channelBits, kFormats[i].spareBits)) format = i;
    if (format < 0) return ERR_PIXEL_FORMAT;
    PixelLayoutInfo& info = GetCodecState()->layout;
    // Layout 0 looks h and v up and stores the result, only after both lookups succeed. Layout 1
    // keeps the layout stored by an earlier call.
    if (layout == 0) {
        int16_t row = -1;
        for (int16_t i = 0; i < 4 && row < 0; ++i)
            if (pix_equal(h, v, kLayouts[i].h, kLayouts[i].v)) row = i;
        if (row < 0) return ERR_SAMPLING;
        info.formatIndex = format;
        info.layoutIndex = row;
        info.bytesPerPixel = kFormats[format].bytesPerPixel;
        info.mcuWidth = kLayouts[row].mcuWidth;
        info.mcuHeight = kLayouts[row].mcuHeight;
        info.componentCount = kLayouts[row].components;
        info.bytesPerMcuRow = uint16_t(info.bytesPerPixel * info.mcuWidth);
    } else if (layout != 1) {
        return ERR_LAYOUT;
    }
    // Runs for both layouts, with the stored component count: h 2 and v 2 give 4 blocks, and
    // entries past the last component become 0.
    for (uint16_t k = 0; k < 4; ++k) info.blocksPerComponent[k] = k < info.componentCount ? uint16_t(h[k] * v[k]) : 0;
    *widestUnit = uint16_t(kUnitWidthFactor[format][info.layoutIndex & 3] * 2047);
    return 0;
}
