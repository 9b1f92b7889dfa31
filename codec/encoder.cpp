// Encoder: pixels of an MCU into Y, Cb, Cr blocks with the run's sampling,
// scaled 8x8 forward DCT, quantisation by reciprocals, and block coding.
#include "codec/encoder.h"

#include <cmath>
#include <cstring>

#include "codec/encvec.h"
#include "codec/entropy.h"
#include "codec/vector.h"

namespace {

struct ColourEntry {
    int16_t y, cb, cr;
};

// MCU converter: rows of pixels (MCU height of them) into the block buffers.
typedef void (*McuConverter)(const uint8_t* const* rows, int16_t (*blocks)[64]);

struct EncoderState {
    ScanSetupRecord setup;
    uint16_t components;          // 3, or 1 for grey
    uint16_t blocksPerComponent[3];
    uint32_t blocksPerMcu;
    uint16_t blockComponent[6];   // component of each block of the MCU, in coding order
    uint16_t bytesPerPixel;
    uint16_t mcuWidth, mcuHeight;
    uint32_t bytesPerMcuColumn;
    int16_t predictor[3];
    uint16_t restartInterval;
    uint16_t restartCountdown;
    uint8_t restartNumber;
    uint32_t groupCallsLeft;
    McuConverter convert;
    ForwardDctKernel fdct;
    const void* quant[3];
    const HuffmanEncodeForm* dc[3];
    const HuffmanEncodeForm* ac[3];
};

EncoderState s_enc;
ColourEntry s_colour[3][256];   // byte position 0 blue, 1 green, 2 red
bool s_colourBuilt = false;
ColourSplit s_colourSplit;
int16_t s_blocks[6][64];
int16_t s_coefficients[6][64];
uint8_t s_scratch[16][128];

void enc_build_colour_tables() {
    if (s_colourBuilt) return;
    // red, green, blue coefficients (rows) for Y, Cb, Cr
    const double k[3][3] = {{0.114, 0.5, -0.0813}, {0.587, -0.3316, -0.4186}, {0.299, -0.169, 0.5}};
    for (int pos = 0; pos < 3; ++pos)
        for (int v = 0; v < 256; ++v) {
            s_colour[pos][v].y = int16_t((v - 128) * k[pos][0] * 128);
            s_colour[pos][v].cb = int16_t((v - 128) * k[pos][1] * 64);
            s_colour[pos][v].cr = int16_t((v - 128) * k[pos][2] * 64);
        }
    // The vector converters compute each table; the form is checked on every entry.
    s_colourSplit.usable = 1;
    for (int pos = 0; pos < 3; ++pos)
        for (int comp = 0; comp < 3; ++comp) {
            const double c = std::fabs(k[pos][comp] * (comp == 0 ? 128 : 64));
            const int whole = int(c);
            const int guess = int((c - whole) * 65536);
            bool found = false;
            for (int f = guess - 256 < 0 ? 0 : guess - 256; f <= guess + 256 && f < 65536 && !found; ++f) {
                bool all = true;
                for (int v = 0; v < 256 && all; ++v) {
                    const int d = v - 128, a = d < 0 ? -d : d;
                    int g = a * whole + ((a * f) >> 16);
                    if ((d < 0) != (k[pos][comp] < 0)) g = -g;
                    const ColourEntry& e = s_colour[pos][v];
                    all = g == (comp == 0 ? e.y : comp == 1 ? e.cb : e.cr);
                }
                if (all) {
                    s_colourSplit.whole[pos][comp] = int16_t(whole);
                    s_colourSplit.fraction[pos][comp] = uint16_t(f);
                    s_colourSplit.negative[pos][comp] = k[pos][comp] < 0;
                    found = true;
                }
            }
            if (!found) s_colourSplit.usable = 0;
        }
    s_colourBuilt = true;
}

template <int BPP>
inline void enc_pixel(const uint8_t* p, int32_t& y, int32_t& cb, int32_t& cr) {
    if constexpr (BPP == 1) {
        y = (int32_t(p[0]) - 128) * 128;
        cb = cr = 0;
    } else {
        uint32_t b, g, r;
        if constexpr (BPP == 2) {
            uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
            b = (v & 31) * 8 + 5;
            g = ((v >> 5) & 31) * 8 + 5;
            r = ((v >> 10) & 31) * 8 + 5;
        } else {
            b = p[0];
            g = p[1];
            r = p[2];
        }
        const ColourEntry &eb = s_colour[0][b], &eg = s_colour[1][g], &er = s_colour[2][r];
        y = eb.y + eg.y + er.y;
        cb = eb.cb + eg.cb + er.cb;
        cr = eb.cr + eg.cr + er.cr;
    }
}

// Luma blocks HB across, VB down; chroma from HB x VB pixel squares (2 pixels:
// the sum; 4 pixels: the sum halved), all in 1/128 sample units.
template <int BPP, int HB, int VB>
void enc_convert(const uint8_t* const* rows, int16_t (*blocks)[64]) {
    const int lumaBlocks = HB * VB;
    int16_t* cbBlock = blocks[lumaBlocks];
    int16_t* crBlock = blocks[lumaBlocks + 1];
    for (int cy = 0; cy < 8; ++cy) {
        for (int cx = 0; cx < 8; ++cx) {
            int32_t sumCb = 0, sumCr = 0;
            for (int sy = 0; sy < VB; ++sy) {
                const int py = cy * VB + sy;
                const uint8_t* row = rows[py];
                for (int sx = 0; sx < HB; ++sx) {
                    const int px = cx * HB + sx;
                    int32_t y, cb, cr;
                    enc_pixel<BPP>(row + px * BPP, y, cb, cr);
                    blocks[(py >> 3) * HB + (px >> 3)][(py & 7) * 8 + (px & 7)] = int16_t(y);
                    sumCb += cb;
                    sumCr += cr;
                }
            }
            if constexpr (HB * VB == 1) {
                sumCb *= 2;
                sumCr *= 2;
            } else if constexpr (HB * VB == 4) {
                sumCb >>= 1;
                sumCr >>= 1;
            }
            cbBlock[cy * 8 + cx] = int16_t(sumCb);
            crBlock[cy * 8 + cx] = int16_t(sumCr);
        }
    }
}

template <int BPP>
McuConverter enc_pick(int16_t layoutIndex) {
    switch (layoutIndex) {
    case 1: return enc_convert<BPP, 1, 1>;
    case 2: return enc_convert<BPP, 2, 2>;
    case 3: return enc_convert<BPP, 4, 1>;
    default: return enc_convert<BPP, 2, 1>;
    }
}

// Complete a partial MCU: last pixel repeated across, last row down.
void enc_pad(uint16_t rows, uint16_t columns, uint8_t* const* src, const uint8_t** out) {
    const uint32_t bpp = s_enc.bytesPerPixel;
    const uint16_t mw = s_enc.mcuWidth, mh = s_enc.mcuHeight;
    uint16_t c = columns < mw ? columns : mw;
    uint16_t r = rows < mh ? rows : mh;
    if (r == 0 || c == 0) {
        std::memset(s_scratch[0], 128, bpp);
        r = c = 1;
    } else {
        for (uint16_t i = 0; i < r; ++i) std::memcpy(s_scratch[i], src[i], c * bpp);
    }
    for (uint16_t i = 0; i < r; ++i)
        for (uint16_t x = c; x < mw; ++x) std::memcpy(s_scratch[i] + x * bpp, s_scratch[i] + (c - 1) * bpp, bpp);
    for (uint16_t i = r; i < mh; ++i) std::memcpy(s_scratch[i], s_scratch[r - 1], mw * bpp);
    for (uint16_t i = 0; i < mh; ++i) out[i] = s_scratch[i];
}

// One pass of the 8-point scaled forward DCT (Arai, Agui, Nakajima
// factorisation) down the columns of d, all eight columns at once so that the
// loop runs as vector code; output k carries the factor sqrt(8) a(k).
// Constants are in units of 1/4096; with inputs below 2^13 every product fits
// 32 bits in both passes.
inline int32_t enc_mul(int32_t a, int32_t c) { return (a * c + 2048) >> 12; }

void enc_fdct_pass(int32_t* d) {
    for (int c = 0; c < 8; ++c) {
        int32_t x0 = d[c], x1 = d[8 + c], x2 = d[16 + c], x3 = d[24 + c];
        int32_t x4 = d[32 + c], x5 = d[40 + c], x6 = d[48 + c], x7 = d[56 + c];
        int32_t t0 = x0 + x7, t7 = x0 - x7, t1 = x1 + x6, t6 = x1 - x6;
        int32_t t2 = x2 + x5, t5 = x2 - x5, t3 = x3 + x4, t4 = x3 - x4;
        int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
        d[c] = t10 + t11;
        d[32 + c] = t10 - t11;
        int32_t z1 = enc_mul(t12 + t13, 2896);  // cos(pi/4)
        d[16 + c] = t13 + z1;
        d[48 + c] = t13 - z1;
        t10 = t4 + t5;
        t11 = t5 + t6;
        t12 = t6 + t7;
        int32_t z5 = enc_mul(t10 - t12, 1567);  // cos(3 pi/8)
        int32_t z2 = enc_mul(t10, 2217) + z5;   // sqrt(2) cos(3 pi/8)
        int32_t z4 = enc_mul(t12, 5352) + z5;   // sqrt(2) cos(pi/8)
        int32_t z3 = enc_mul(t11, 2896);
        int32_t z11 = t7 + z3, z13 = t7 - z3;
        d[40 + c] = z13 + z2;
        d[24 + c] = z13 - z2;
        d[8 + c] = z11 + z4;
        d[56 + c] = z11 - z4;
    }
}

void enc_transpose(int32_t* d) {
    for (int r = 0; r < 8; ++r)
        for (int c = r + 1; c < 8; ++c) {
            int32_t t = d[r * 8 + c];
            d[r * 8 + c] = d[c * 8 + r];
            d[c * 8 + r] = t;
        }
}

}  // namespace

// Zig-zag position i as a position of the transposed DCT output.
const uint8_t TRANSPOSED_ZIGZAG[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

namespace {

uint64_t enc_fdct_ordered(const int16_t* block, const void* quantForm, int16_t* q) {
    // From 1/128 to 1/32 of a sample level: values below 2^12.
    int32_t ws[64];
    for (int i = 0; i < 64; ++i) ws[i] = block[i] >> 2;
    enc_fdct_pass(ws);
    enc_transpose(ws);
    enc_fdct_pass(ws);
    // ws is transposed: coefficient (u, v) lies at v * 8 + u, as the multipliers.
    const uint32_t* recip = static_cast<const QuantEncodeForm*>(quantForm)->recip;
    for (int i = 0; i < 64; ++i) {
        const int32_t d = ws[i];
        const uint32_t a = uint32_t(d < 0 ? -d : d);
        const int32_t m = int32_t((uint64_t(a) * recip[i] + 0x80000000u) >> 32);
        q[i] = int16_t(d < 0 ? -m : m);
    }
    uint64_t nonzero = 0;
    for (int k = 0; k < 64; ++k) nonzero |= uint64_t(q[TRANSPOSED_ZIGZAG[k]] != 0) << k;
    return nonzero;
}

}  // namespace

void ComputeForwardDct(const int16_t* block, const void* quantForm, int16_t* out) {
    int16_t q[64];
    enc_fdct_ordered(block, quantForm, q);
    for (int i = 0; i < 64; ++i) out[i] = q[TRANSPOSED_ZIGZAG[i]];
}

ForwardDctKernel SelectForwardDct(int16_t level) {
    ForwardDctKernel k = VectorForwardDct(level);
    return k ? k : enc_fdct_ordered;
}

McuConverterKernel SelectMcuConverter(uint16_t bytesPerPixel, int16_t layoutIndex, int16_t level) {
    enc_build_colour_tables();
    McuConverterKernel k = VectorMcuConverter(level, bytesPerPixel, layoutIndex, &s_colourSplit);
    if (k) return k;
    switch (bytesPerPixel) {
    case 1: return enc_pick<1>(layoutIndex);
    case 2: return enc_pick<2>(layoutIndex);
    case 3: return enc_pick<3>(layoutIndex);
    default: return enc_pick<4>(layoutIndex);
    }
}

int16_t SetupEncoderTables(const ScanSetupRecord* setup) {
    s_enc.setup = *setup;
    uint16_t widest = 0;
    int16_t rc = SelectPixelLayout(1, setup->pixelKind, setup->channelBits, setup->spareBits, setup->componentLayout,
                                   setup->hSampling, setup->vSampling, &widest);
    if (rc != 0) return rc;
    if (widest == 0) return ERR_UNIT_WIDTH;
    for (int16_t c = 0; c < 3; ++c) {
        rc = BuildCodingTables(1, c);
        if (rc != 0) return rc;
    }
    const PixelLayoutInfo& info = GetCodecState()->layout;
    s_enc.components = setup->pixelKind == PIXEL_KIND_GREY ? 1 : 3;
    s_enc.blocksPerMcu = 0;
    for (int k = 0; k < 3; ++k) {
        s_enc.blocksPerComponent[k] = info.blocksPerComponent[k];
        for (uint16_t i = 0; k < s_enc.components && i < info.blocksPerComponent[k] && s_enc.blocksPerMcu < 6; ++i)
            s_enc.blockComponent[s_enc.blocksPerMcu++] = uint16_t(k);
        s_enc.quant[k] = GetDerivedTable(0, uint16_t(k), 1);
        s_enc.dc[k] = static_cast<const HuffmanEncodeForm*>(GetDerivedTable(1, uint16_t(k), 1));
        s_enc.ac[k] = static_cast<const HuffmanEncodeForm*>(GetDerivedTable(2, uint16_t(k), 1));
    }
    s_enc.bytesPerPixel = info.bytesPerPixel;
    s_enc.mcuWidth = info.mcuWidth;
    s_enc.mcuHeight = info.mcuHeight;
    s_enc.bytesPerMcuColumn = uint32_t(info.bytesPerPixel) * info.mcuWidth;
    const int16_t level = CurrentVectorLevel();
    s_enc.convert = SelectMcuConverter(info.bytesPerPixel, info.layoutIndex, level);
    s_enc.fdct = SelectForwardDct(level);
    s_enc.restartInterval = setup->restartInterval;
    s_enc.restartNumber = 0;
    s_enc.restartCountdown = setup->restartInterval;
    return 0;
}

int16_t StartScanOutput() {
    int16_t rc = StartOutputBuffer();
    if (rc != 0) return rc;
    s_enc.predictor[0] = s_enc.predictor[1] = s_enc.predictor[2] = 0;
    s_enc.groupCallsLeft = s_enc.setup.groupRowsPerTile;
    s_enc.restartNumber = 0;
    s_enc.restartCountdown = s_enc.restartInterval;
    return 0;
}

// Pixels ahead of the current MCU that each row's prefetch asks for.
constexpr uint32_t kPrefetchAhead = 160;

int16_t EncodeMcuRow(uint16_t rows, uint16_t columns, uint8_t* const* rowPointers) {
    EncoderState& e = s_enc;
    const uint8_t* ptrs[16];
    const uint16_t mh = e.mcuHeight, mw = e.mcuWidth;
    for (uint16_t i = 0; i < mh; ++i) ptrs[i] = i < rows ? rowPointers[i] : nullptr;
    uint32_t c = columns;
    const uint16_t mcus = e.setup.mcusPerGroup;
    for (uint16_t m = 0; m < mcus; ++m) {
        const uint8_t* src[16];
        // Each row of the unit is its own stream through memory: ask for the
        // pixels a few MCUs ahead so that the converter does not wait on them.
        // Every cache line of an MCU's row is asked for: a wide MCU's row spans two.
        if (c >= kPrefetchAhead + mw)
            for (uint16_t i = 0; i < rows && i < mh; ++i)
                for (uint32_t at = 0; at < e.bytesPerMcuColumn; at += 64)
                    __builtin_prefetch(
                        reinterpret_cast<const void*>(uintptr_t(ptrs[i]) + kPrefetchAhead * e.bytesPerPixel + at));
        if (c < mw || rows != mh) {
            enc_pad(rows, uint16_t(c), const_cast<uint8_t* const*>(ptrs), src);
            e.convert(src, s_blocks);
        } else {
            e.convert(ptrs, s_blocks);
        }
        // All the MCU's transforms first: they do not depend on each other and
        // overlap, where each one waiting behind the branchy coder would not.
        uint64_t nonzero[6];
        for (uint32_t b = 0; b < e.blocksPerMcu; ++b)
            nonzero[b] = e.fdct(s_blocks[b], e.quant[e.blockComponent[b]], s_coefficients[b]);
        // Room for the whole MCU: every block takes the fast coder, as the
        // test per block would choose.
        const bool roomy = OutputRoom() >= e.blocksPerMcu * MAX_CODED_BLOCK_BYTES;
        for (uint32_t b = 0; b < e.blocksPerMcu; ++b) {
            const uint16_t comp = e.blockComponent[b];
            if (roomy || OutputRoom() >= MAX_CODED_BLOCK_BYTES) {
                EncodeOrderedBlock(s_coefficients[b], TRANSPOSED_ZIGZAG, nonzero[b], &e.predictor[comp], e.dc[comp],
                                   e.ac[comp]);
            } else {
                int16_t rc = EncodeOrderedBlockWithFlush(s_coefficients[b], TRANSPOSED_ZIGZAG, nonzero[b],
                                                         &e.predictor[comp], e.dc[comp], e.ac[comp]);
                if (rc != 0) return rc;
            }
        }
        // No marker after the tile's last MCU: the scan ends there.
        const bool lastOfTile = e.groupCallsLeft == 1 && m + 1 == mcus;
        if (e.restartInterval && --e.restartCountdown == 0) {
            e.restartCountdown = e.restartInterval;
            if (!lastOfTile) {
                int16_t rc = WriteRestartMarker(uint8_t(0xD0 + e.restartNumber));
                if (rc != 0) return rc;
                e.restartNumber = uint8_t((e.restartNumber + 1) & 7);
                e.predictor[0] = e.predictor[1] = e.predictor[2] = 0;
            }
        }
        if (c > mw) {
            for (uint16_t i = 0; i < rows && i < mh; ++i) ptrs[i] += e.bytesPerMcuColumn;
            c -= mw;
        } else {
            c = 0;
        }
    }
    if (e.groupCallsLeft > 0 && --e.groupCallsLeft == 0) return FlushOutputBuffer();
    return 0;
}
