// Y/Cb/Cr triplets of decoded blocks, for dithering to the fixed palette: each
// sample's top byte, chroma repeated over the pixels it covers.
#include "codec/colorout.h"

#include "codec/codec.h"
#include "codec/colorycc.h"

namespace {

inline uint8_t ycc_byte(int16_t v) { return uint8_t((v >> 8) + 128); }

// One MCU. H x V luma blocks (1 x 1 with GREY), chroma blocks behind them.
template <int H, int V, bool GREY, bool SCALED>
void write_ycc_blocks(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats) {
    const int16_t* yb = ColorOutputBlocks();
    const int16_t* cbb = yb + 64 * H * V;
    const int16_t* crb = cbb + 64;
    int target = 0;
    for (int r = 0; r < 8 * V; ++r) {
        if constexpr (SCALED) {
            if (rowRepeats[r] == 0) continue;
        }
        uint8_t* out = SCALED ? rows[target++] : rows[r];
        const int16_t* ylines = yb + (r >> 3) * H * 64 + (r & 7) * 8;
        const int16_t* cbl = cbb + (r / V) * 8;
        const int16_t* crl = crb + (r / V) * 8;
        for (int cx = 0; cx < 8; ++cx) {
            uint8_t cbByte = 128, crByte = 128;
            if constexpr (!GREY) {
                cbByte = ycc_byte(cbl[cx]);
                crByte = ycc_byte(crl[cx]);
            }
            for (int j = 0; j < H; ++j) {
                int c = cx * H + j;
                int16_t y = ylines[(c >> 3) * 64 + (c & 7)];
                int n = 1;
                if constexpr (SCALED) n = columnRepeats[c];
                if (n == 0) continue;
                const uint8_t p0 = ycc_byte(y);
                for (int k = 0; k < n; ++k) {
                    out[0] = p0;
                    out[1] = cbByte;
                    out[2] = crByte;
                    out += 3;
                }
            }
        }
    }
}

template <int H, int V, bool GREY>
BlockWriter pick_ycc(bool scaled) {
    return scaled ? write_ycc_blocks<H, V, GREY, true> : write_ycc_blocks<H, V, GREY, false>;
}

bool is_scaled(uint16_t scaleMode) { return scaleMode == SCALE_MODE_MCU_ROWS || scaleMode == SCALE_MODE_REPEAT_ROWS; }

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
    case OUTPUT_LAYOUT_GREY: return pick_ycc<1, 1, true>(scaled);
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
