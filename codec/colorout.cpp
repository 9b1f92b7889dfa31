// Y/Cb/Cr to RGB through two constant contribution tables (units of 1/128 of
// a sample step, the half step for rounding folded in), saturated in 32 bits,
// and packed by pixel size; chroma repeats over the pixels it covers.
#include "codec/colorout.h"

namespace {

struct Contribution {
    int16_t first, second;
};
struct ContributionTables {
    Contribution cb[1024];   // (blue part, green part)
    Contribution cr[1024];   // (green part, red part)
};

// Index i stands for s = 4 (C - 128): i for i < 512, i - 1024 above.
constexpr ContributionTables make_tables() {
    ContributionTables t{};
    for (int i = 0; i < 1024; ++i) {
        double s = i < 512 ? i : i - 1024;
        t.cb[i].first = int16_t(64 + 1.77 * 32 * s);
        t.cb[i].second = int16_t(64 - 0.3437 * 32 * s);
        t.cr[i].first = int16_t(-0.7143 * 32 * s);
        t.cr[i].second = int16_t(64 + 1.4019999 * 32 * s);
    }
    return t;
}
constexpr ContributionTables kTables = make_tables();

// Saturation of (sum >> 7) for every sum the tables can give.
struct ClampTable {
    uint8_t v[1024];
};
constexpr ClampTable make_clamp() {
    ClampTable t{};
    for (int i = 0; i < 1024; ++i) t.v[i] = uint8_t(i < 512 ? 0 : i > 767 ? 255 : i - 512);
    return t;
}
constexpr ClampTable kClamp = make_clamp();

const uint8_t* const kSat = kClamp.v + 512;
inline uint8_t sat(int32_t sum) { return kSat[sum >> 7]; }

// 128 x the sample, 0..32767.
inline int32_t luma(int16_t y) { return int32_t((uint16_t(y) >> 1) ^ 0x4000); }

inline uint8_t ycc_byte(int16_t v) { return uint8_t((v >> 8) + 128); }

const int16_t* co_blocks = nullptr;
uint16_t co_bpp = 3;
uint16_t co_order = 0;
uint16_t co_mode = 1;

template <int BPP, bool RGB>
inline uint8_t* put_rgb(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) {
    if constexpr (BPP == 2) {
        uint16_t w = uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        out[0] = uint8_t(w);
        out[1] = uint8_t(w >> 8);
    } else if constexpr (BPP == 1) {
        out[0] = g;
    } else if constexpr (RGB) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
    } else {
        out[0] = b;
        out[1] = g;
        out[2] = r;
    }
    return out + BPP;
}

// One MCU. H x V luma blocks (1 x 1 with GREY), chroma blocks behind them.
// YCC writes triplets; otherwise RGB pixels of BPP bytes (BPP 1: grey from Y).
template <int H, int V, bool GREY, bool YCC, int BPP, bool RGB, bool SCALED>
void write_blocks(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats) {
    const int16_t* yb = co_blocks;
    const int16_t* cbb = co_blocks + 64 * H * V;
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
            int32_t bp = 0, gp = 0, rp = 0;
            uint8_t cbByte = 128, crByte = 128;
            if constexpr (!GREY) {
                if constexpr (YCC) {
                    cbByte = ycc_byte(cbl[cx]);
                    crByte = ycc_byte(crl[cx]);
                } else if constexpr (BPP != 1) {
                    const Contribution& cb = kTables.cb[uint16_t(cbl[cx]) >> 6];
                    const Contribution& cr = kTables.cr[uint16_t(crl[cx]) >> 6];
                    bp = cb.first;
                    gp = cb.second + cr.first;
                    rp = cr.second;
                }
            }
            for (int j = 0; j < H; ++j) {
                int c = cx * H + j;
                int16_t y = ylines[(c >> 3) * 64 + (c & 7)];
                int n = 1;
                if constexpr (SCALED) n = columnRepeats[c];
                if (n == 0) continue;
                uint8_t p0, p1, p2;
                if constexpr (YCC) {
                    p0 = ycc_byte(y);
                    p1 = cbByte;
                    p2 = crByte;
                } else if constexpr (GREY || BPP == 1) {
                    p0 = p1 = p2 = uint8_t(luma(y) >> 7);
                } else {
                    int32_t yl = luma(y);
                    p0 = sat(yl + rp);
                    p1 = sat(yl + gp);
                    p2 = sat(yl + bp);
                }
                for (int k = 0; k < n; ++k) {
                    if constexpr (YCC) {
                        out[0] = p0;
                        out[1] = p1;
                        out[2] = p2;
                        out += 3;
                    } else {
                        out = put_rgb<BPP, RGB>(out, p0, p1, p2);
                    }
                }
            }
        }
    }
}

// The common case, colour pixels at size: chroma row by chroma row, the
// H x V pixels of one chroma sample sharing its contributions.
template <int H, int V, int BPP, bool RGB>
void write_rgb_at_size(uint8_t** rows, const uint8_t*, const uint8_t*) {
    const int16_t* yb = co_blocks;
    const int16_t* cbl = co_blocks + 64 * H * V;
    const int16_t* crl = cbl + 64;
    for (int cr = 0; cr < 8; ++cr, cbl += 8, crl += 8) {
        const int16_t* ylines[V];
        uint8_t* out[V];
        for (int v = 0; v < V; ++v) {
            const int r = cr * V + v;
            ylines[v] = yb + (r >> 3) * H * 64 + (r & 7) * 8;
            out[v] = rows[r];
        }
        for (int b = 0; b < H; ++b) {
            for (int x = 0; x < 8; x += H) {
                const int cx = (b * 8 + x) / H;
                const Contribution& cbp = kTables.cb[uint16_t(cbl[cx]) >> 6];
                const Contribution& crp = kTables.cr[uint16_t(crl[cx]) >> 6];
                const int32_t bp = cbp.first, gp = cbp.second + crp.first, rp = crp.second;
                for (int v = 0; v < V; ++v)
                    for (int j = 0; j < H; ++j) {
                        const int32_t yl = luma(ylines[v][b * 64 + x + j]);
                        out[v] = put_rgb<BPP, RGB>(out[v], sat(yl + rp), sat(yl + gp), sat(yl + bp));
                    }
            }
        }
    }
}

template <int H, int V, bool GREY, bool SCALED>
BlockWriter pick_rgb(uint16_t bpp, uint16_t order) {
    if constexpr (!GREY && !SCALED) {
        switch (bpp) {
        case 2: return write_rgb_at_size<H, V, 2, false>;
        case 3: return order ? write_rgb_at_size<H, V, 3, true> : write_rgb_at_size<H, V, 3, false>;
        case 4: return order ? write_rgb_at_size<H, V, 4, true> : write_rgb_at_size<H, V, 4, false>;
        default: break;
        }
    }
    switch (bpp) {
    case 1: return write_blocks<H, V, GREY, false, 1, false, SCALED>;
    case 2: return write_blocks<H, V, GREY, false, 2, false, SCALED>;
    case 4: return order ? write_blocks<H, V, GREY, false, 4, true, SCALED>
                         : write_blocks<H, V, GREY, false, 4, false, SCALED>;
    default: return order ? write_blocks<H, V, GREY, false, 3, true, SCALED>
                          : write_blocks<H, V, GREY, false, 3, false, SCALED>;
    }
}

template <int H, int V, bool GREY>
BlockWriter pick(int16_t ycc, uint16_t bpp, uint16_t order, bool scaled) {
    if (ycc) return scaled ? write_blocks<H, V, GREY, true, 3, false, true>
                           : write_blocks<H, V, GREY, true, 3, false, false>;
    return scaled ? pick_rgb<H, V, GREY, true>(bpp, order) : pick_rgb<H, V, GREY, false>(bpp, order);
}

void run_writer(int16_t layout, int16_t ycc, uint16_t order, uint8_t** rows, const uint8_t* columnRepeats,
                const uint8_t* rowRepeats) {
    SelectBlockWriter(layout, ycc, co_bpp, order, co_mode)(rows, columnRepeats, rowRepeats);
}

}  // namespace

void SetColorOutput(const int16_t* blocks, uint16_t bytesPerPixel, uint16_t rgbByteOrder, uint16_t scaleMode) {
    co_blocks = blocks;
    co_bpp = bytesPerPixel;
    co_order = rgbByteOrder;
    co_mode = scaleMode;
}

BlockWriter SelectBlockWriter(int16_t layout, int16_t ycc, uint16_t bytesPerPixel, uint16_t rgbByteOrder,
                              uint16_t scaleMode) {
    const bool scaled = scaleMode == 2 || scaleMode == 3;
    switch (layout) {
    case OUTPUT_LAYOUT_1X1: return pick<1, 1, false>(ycc, bytesPerPixel, rgbByteOrder, scaled);
    case OUTPUT_LAYOUT_2X2: return pick<2, 2, false>(ycc, bytesPerPixel, rgbByteOrder, scaled);
    case OUTPUT_LAYOUT_4X1: return pick<4, 1, false>(ycc, bytesPerPixel, rgbByteOrder, scaled);
    case OUTPUT_LAYOUT_GREY: return pick<1, 1, true>(ycc, bytesPerPixel, rgbByteOrder, scaled);
    default: return pick<2, 1, false>(ycc, bytesPerPixel, rgbByteOrder, scaled);
    }
}

void WriteRgbBlocks2x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_2X1, 0, co_order, rows, c, r);
}
void WriteRgbBlocks1x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_1X1, 0, co_order, rows, c, r);
}
void WriteRgbBlocks2x2(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_2X2, 0, 0, rows, c, r);
}
void WriteRgbBlocks2x2Rgb(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_2X2, 0, 1, rows, c, r);
}
void WriteRgbBlocks4x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_4X1, 0, 0, rows, c, r);
}
void WriteRgbBlocks4x1Rgb(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_4X1, 0, 1, rows, c, r);
}
void WriteRgbBlocksGrey(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_GREY, 0, 0, rows, c, r);
}
void WriteYccBlocks2x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_2X1, 1, 0, rows, c, r);
}
void WriteYccBlocks1x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_1X1, 1, 0, rows, c, r);
}
void WriteYccBlocks2x2(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_2X2, 1, 0, rows, c, r);
}
void WriteYccBlocks4x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_4X1, 1, 0, rows, c, r);
}
void WriteYccBlocksGrey(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_GREY, 1, 0, rows, c, r);
}
