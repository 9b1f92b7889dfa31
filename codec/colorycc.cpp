// Y/Cb/Cr triplets of decoded blocks, for dithering to the fixed palette: each
// sample's top byte, chroma repeated over the pixels it covers.
#include "codec/colorout.h"

#include "codec/codec.h"
#include "codec/colorycc.h"

namespace {

inline uint8_t ycc_byte(int16_t v) { return uint8_t((v >> 8) + 128); }

// Converted once per chroma sample, then reused for the H pixels it covers in a row.
struct YccChroma {
    uint8_t cb, cr;
};
// Grey passes 0, 0 here, so both bytes become the neutral 128.
YccChroma ycc_chroma(int16_t cb, int16_t cr) { return YccChroma{ycc_byte(cb), ycc_byte(cr)}; }

// Returns the position after the n copies, which the walk passes back in for the row's next pixel.
// Pixels are three bytes wide whatever bytesPerPixel says.
uint8_t* ycc_pixel(uint8_t* out, int16_t y, const YccChroma& c, int n) {
    const uint8_t p0 = ycc_byte(y);
    for (int k = 0; k < n; ++k) {
        out[0] = p0;
        out[1] = c.cb;
        out[2] = c.cr;
        out += 3;
    }
    return out;
}

// Without SCALED neither repeat array is read.
template <int H, int V, bool GREY, bool SCALED>
void write_ycc_blocks(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats) {
    WalkMcuPixels<H, V, GREY, SCALED, YccChroma, ycc_chroma, ycc_pixel>(ColorOutputBlocks(), rows, columnRepeats,
                                                                        rowRepeats);
}

template <int H, int V, bool GREY>
BlockWriter pick_ycc(bool scaled) {
    return scaled ? write_ycc_blocks<H, V, GREY, true> : write_ycc_blocks<H, V, GREY, false>;
}

bool is_scaled(uint16_t scaleMode) { return scaleMode == SCALE_MODE_MCU_ROWS || scaleMode == SCALE_MODE_REPEAT_ROWS; }

// Looks the mode up on each call, whereas a pointer kept from SelectYccBlockWriter stays with the
// mode it was picked for.
void run_ycc_writer(int16_t layout, uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats) {
    SelectYccBlockWriter(layout, ColorOutputScaleMode())(rows, columnRepeats, rowRepeats);
}

}  // namespace

BlockWriter SelectYccBlockWriter(int16_t layout, uint16_t scaleMode) {
    const bool scaled = is_scaled(scaleMode);
    switch (layout) {
    case OUTPUT_LAYOUT_1X1: return pick_ycc<1, 1, false>(scaled);
    case OUTPUT_LAYOUT_2X2: return pick_ycc<2, 2, false>(scaled);
    case OUTPUT_LAYOUT_4X1: return pick_ycc<4, 1, false>(scaled);
    // One luma block per MCU; the chroma blocks are not read.
    case OUTPUT_LAYOUT_GREY: return pick_ycc<1, 1, true>(scaled);
    // Takes OUTPUT_LAYOUT_2X1 and also any unknown layout, so the result is never null.
    default: return pick_ycc<2, 1, false>(scaled);
    }
}

void WriteYccBlocks2x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_ycc_writer(OUTPUT_LAYOUT_2X1, rows, c, r);
}
void WriteYccBlocks1x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_ycc_writer(OUTPUT_LAYOUT_1X1, rows, c, r);
}
void WriteYccBlocks2x2(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_ycc_writer(OUTPUT_LAYOUT_2X2, rows, c, r);
}
void WriteYccBlocks4x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_ycc_writer(OUTPUT_LAYOUT_4X1, rows, c, r);
}
void WriteYccBlocksGrey(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_ycc_writer(OUTPUT_LAYOUT_GREY, rows, c, r);
}
