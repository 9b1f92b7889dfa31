// Between the colour-output writers and the Y/Cb/Cr writers beside them.
#pragma once

#include <cstdint>

#include "codec/colorout.h"

// The blocks and output mode given to SetColorOutput.
const int16_t* ColorOutputBlocks();
uint16_t ColorOutputScaleMode();

// The Y/Cb/Cr triplet writer for a layout (OUTPUT_LAYOUT_*) and output mode.
BlockWriter SelectYccBlockWriter(int16_t layout, uint16_t scaleMode);

// One MCU a pixel at a time, the walk both kinds of writer share: H x V luma
// blocks (1 x 1 with GREY), chroma blocks behind them; rows and columns with
// a repeat count of 0 left out when SCALED. CHROMA gives what a chroma
// sample's pixels need (called with 0, 0 with GREY); PIXEL writes a pixel n
// times from out on and returns where the next goes.
template <int H, int V, bool GREY, bool SCALED, typename C, C (*CHROMA)(int16_t cb, int16_t cr),
          uint8_t* (*PIXEL)(uint8_t* out, int16_t y, const C& chroma, int n)>
void WalkMcuPixels(const int16_t* blocks, uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats) {
    const int16_t* cbb = blocks + 64 * H * V;
    const int16_t* crb = cbb + 64;
    int target = 0;
    for (int r = 0; r < 8 * V; ++r) {
        if constexpr (SCALED) {
            if (rowRepeats[r] == 0) continue;
        }
        uint8_t* out = SCALED ? rows[target++] : rows[r];
        const int16_t* ylines = blocks + (r >> 3) * H * 64 + (r & 7) * 8;
        const int16_t* cbl = cbb + (r / V) * 8;
        const int16_t* crl = crb + (r / V) * 8;
        for (int cx = 0; cx < 8; ++cx) {
            const C chroma = GREY ? CHROMA(0, 0) : CHROMA(cbl[cx], crl[cx]);
            for (int j = 0; j < H; ++j) {
                const int c = cx * H + j;
                int n = 1;
                if constexpr (SCALED) n = columnRepeats[c];
                if (n == 0) continue;
                out = PIXEL(out, ylines[(c >> 3) * 64 + (c & 7)], chroma, n);
            }
        }
    }
}
