// Colour output: the pixel rule, saturation, packing, block geometry of every
// sampling layout and the repeat counts of scaled output.
#include "codec/colorout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/vector.h"

namespace {

int16_t level(int sample) { return int16_t((sample - 128) * 256); }

struct Mcu {
    int16_t blocks[6 * 64];
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t*> ptrs;
    Mcu(int height, int bytes) : rows(height, std::vector<uint8_t>(bytes, 0xEE)) {
        for (auto& r : rows) ptrs.push_back(r.data());
        for (int16_t& v : blocks) v = 0;
    }
    void fill(int block, int sample) {
        for (int i = 0; i < 64; ++i) blocks[block * 64 + i] = level(sample);
    }
};

// The colour layouts: their MCU's width and height in pixels, luma blocks.
const int16_t kLayouts[] = {OUTPUT_LAYOUT_2X1, OUTPUT_LAYOUT_1X1, OUTPUT_LAYOUT_2X2, OUTPUT_LAYOUT_4X1};
const int kWidths[] = {16, 8, 16, 32}, kHeights[] = {8, 8, 16, 8}, kLumaBlocks[] = {2, 1, 4, 4};

struct Lcg {
    uint32_t seed;
    uint32_t operator()() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
};

// Puts the vector level back when a test that steps through them ends.
struct RestoreLevel {
    ~RestoreLevel() { SetVectorLevel(HighestVectorLevel()); }
};

// Unit repeat counts for every column and row of any MCU.
const uint8_t kOnes[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// One 1x1 pixel (all of the MCU) through the 24-bit writer.
std::vector<uint8_t> pixel(int y, int cb, int cr, uint16_t order = 0, uint16_t bpp = 3) {
    Mcu m(8, 8 * 4);
    m.fill(0, y);
    m.fill(1, cb);
    m.fill(2, cr);
    SetColorOutput(m.blocks, bpp, order, 1);
    WriteRgbBlocks1x1(m.ptrs.data(), nullptr, nullptr);
    return std::vector<uint8_t>(m.rows[3].begin() + 5 * bpp, m.rows[3].begin() + 6 * bpp);
}

TEST(ColorOut, PixelRule) {
    struct Case { const char* name; int y, cb, cr; int channel; int want; };   // channel 0 b, 1 g, 2 r
    const Case cases[] = {
        {"neutral grey", 128, 128, 128, 1, 128},
        {"blue saturates high", 200, 200, 128, 0, 255},
        {"red saturates low", 10, 128, 100, 2, 0},
        // The sum passes 49151: read in 16 bits it wrapped to 0.
        {"bright out of gamut stays bright", 255, 255, 128, 0, 255},
        {"green wraps no more", 255, 0, 0, 1, 255},
        {"red out of gamut", 255, 128, 255, 2, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel(c.y, c.cb, c.cr)[c.channel], c.want) << c.name;
    // Close to the JFIF equations across the range.
    int worst = 0;
    for (int y = 0; y < 256; y += 17)
        for (int cb = 0; cb < 256; cb += 23)
            for (int cr = 0; cr < 256; cr += 29) {
                auto p = pixel(y, cb, cr);
                double r = y + 1.402 * (cr - 128), g = y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128),
                       b = y + 1.772 * (cb - 128);
                auto clip = [](double v) { return int(std::lround(std::fmin(255, std::fmax(0, v)))); };
                worst = std::max({worst, std::abs(p[2] - clip(r)), std::abs(p[1] - clip(g)), std::abs(p[0] - clip(b))});
            }
    EXPECT_LE(worst, 1);
}

TEST(ColorOut, Packing) {
    auto bgr = pixel(90, 60, 200);
    auto rgb = pixel(90, 60, 200, 1);
    EXPECT_EQ(bgr[0], rgb[2]);
    EXPECT_EQ(bgr[2], rgb[0]);
    EXPECT_EQ(bgr[1], rgb[1]);
    auto white = pixel(255, 128, 128, 0, 2);
    EXPECT_EQ(white[0] | (white[1] << 8), 0x7FFF);
    auto red = pixel(76, 85, 255, 0, 2);   // about (255, 0, 0)
    EXPECT_EQ((red[0] | (red[1] << 8)) & 0x7C00, 0x7C00);
    EXPECT_EQ(pixel(76, 85, 255, 1, 2), red);   // the order word leaves 5-5-5 alone
    auto four = pixel(90, 60, 200, 0, 4);
    EXPECT_EQ(std::vector<uint8_t>(four.begin(), four.begin() + 3), bgr);
}

TEST(ColorOut, YccWriterBytes) {
    Mcu m(8, 24);
    for (int i = 0; i < 64; ++i) m.blocks[i] = int16_t(i == 0 ? -32768 : i == 1 ? 32767 : 0);
    for (int i = 64; i < 192; ++i) m.blocks[i] = level(40);
    SetColorOutput(m.blocks, 3, 0, 1);
    WriteYccBlocks1x1(m.ptrs.data(), nullptr, nullptr);
    EXPECT_EQ(m.rows[0][0], 0);
    EXPECT_EQ(m.rows[0][3], 255);
    EXPECT_EQ(m.rows[0][6], 128);
    EXPECT_EQ(m.rows[0][1], 40);
    WriteYccBlocksGrey(m.ptrs.data(), nullptr, nullptr);
    EXPECT_EQ(m.rows[0][4], 128);
    EXPECT_EQ(m.rows[0][5], 128);
}

// Which luma block and which chroma sample feeds each pixel, read back
// through the Y/Cb/Cr writer.
TEST(ColorOut, LayoutGeometry) {
    struct Case { const char* name; BlockWriter w; int h, v; };
    const Case cases[] = {
        {"2x1", WriteYccBlocks2x1, 2, 1},
        {"1x1", WriteYccBlocks1x1, 1, 1},
        {"2x2", WriteYccBlocks2x2, 2, 2},
        {"4x1", WriteYccBlocks4x1, 4, 1},
    };
    for (const Case& c : cases) {
        int lumaBlocks = c.h * c.v, width = 8 * c.h, height = 8 * c.v;
        Mcu m(height, width * 3);
        for (int b = 0; b < lumaBlocks; ++b)
            for (int i = 0; i < 64; ++i) m.blocks[b * 64 + i] = level(b * 64 + i);
        for (int i = 0; i < 64; ++i) m.blocks[lumaBlocks * 64 + i] = level(i);
        SetColorOutput(m.blocks, 3, 0, 1);
        c.w(m.ptrs.data(), nullptr, nullptr);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x) {
                int block = (r / 8) * c.h + x / 8;
                ASSERT_EQ(m.rows[r][x * 3], (block * 64 + (r % 8) * 8 + x % 8) & 0xFF) << c.name;
                ASSERT_EQ(m.rows[r][x * 3 + 1], (r / c.v) * 8 + x / c.h) << c.name;
            }
    }
}

TEST(ColorOut, RgbWritersAgreeWithTheirOrder) {
    // 2x2 and 4x1 have fixed-order writers; 2x1 and 1x1 follow the order word.
    struct Pair { BlockWriter bgr, rgb; };
    for (Pair pw : {Pair{WriteRgbBlocks2x2, WriteRgbBlocks2x2Rgb}, Pair{WriteRgbBlocks4x1, WriteRgbBlocks4x1Rgb}}) {
        BlockWriter bgrW = pw.bgr, rgbW = pw.rgb;
        const int lumaBlocks = 4;
        Mcu a(16, 32 * 3), b(16, 32 * 3);
        for (int i = 0; i < 64 * lumaBlocks; ++i) a.blocks[i] = b.blocks[i] = level(i % 251);
        for (int i = 0; i < 64; ++i) {
            a.blocks[lumaBlocks * 64 + i] = b.blocks[lumaBlocks * 64 + i] = level(40 + i);
            a.blocks[lumaBlocks * 64 + 64 + i] = b.blocks[lumaBlocks * 64 + 64 + i] = level(200 - i);
        }
        SetColorOutput(a.blocks, 3, 1, 1);   // the order word does not steer these
        bgrW(a.ptrs.data(), nullptr, nullptr);
        SetColorOutput(b.blocks, 3, 0, 1);
        rgbW(b.ptrs.data(), nullptr, nullptr);
        EXPECT_EQ(a.rows[0][0], b.rows[0][2]);
        EXPECT_EQ(a.rows[5][30], b.rows[5][32]);
    }
}

TEST(ColorOut, GreyWriter) {
    for (uint16_t bpp : {1, 2, 3, 4}) {
        Mcu m(8, 40);
        m.fill(0, 200);
        SetColorOutput(m.blocks, bpp, 0, 1);
        WriteRgbBlocksGrey(m.ptrs.data(), nullptr, nullptr);
        if (bpp == 1) { EXPECT_EQ(m.rows[7][7], 200); }
        if (bpp == 2) { EXPECT_EQ(m.rows[0][0] | (m.rows[0][1] << 8), (25 << 10) | (25 << 5) | 25); }
        if (bpp >= 3) {
            EXPECT_EQ(m.rows[2][bpp * 3], 200);
            EXPECT_EQ(m.rows[2][bpp * 3 + 2], 200);
        }
        EXPECT_EQ(m.rows[0][8 * bpp], 0xEE);   // nothing past the MCU
        if (bpp == 4) { EXPECT_EQ(m.rows[0][3], 0xEE); }   // the spare byte is left alone
    }
}

TEST(ColorOut, RepeatCounts) {
    Mcu m(8, 64 * 3);
    for (int i = 0; i < 64; ++i) m.blocks[i] = level(10 + (i % 8));   // sample = 10 + column
    uint8_t cols[8] = {2, 0, 1, 1, 3, 0, 0, 1};
    uint8_t rows[8] = {1, 0, 1, 0, 1, 0, 1, 0};
    SetColorOutput(m.blocks, 1, 0, 2);
    WriteYccBlocksGrey(m.ptrs.data(), cols, rows);
    const int want[] = {10, 10, 12, 13, 14, 14, 14, 17};
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(m.rows[r][x * 3], want[x]) << r << "," << x;
    EXPECT_EQ(m.rows[0][8 * 3], 0xEE);   // 8 output pixels, no more
    EXPECT_EQ(m.rows[4][0], 0xEE);       // four kept rows use four target rows
}

// The at-size writers (vector forms at every level) against the scaled one
// (one pixel at a time, the tables' own rule) with unit repeats: random and
// extreme samples, then MCUs whose chroma runs through every table index.
// Rows one pixel wider than the MCU: nothing is written past it, and the
// fourth byte of 32-bit pixels stays as it was.
TEST(ColorOut, AtSizeMatchesScaledWithUnitRepeats) {
    Lcg next{11};
    RestoreLevel restore;
    for (int16_t vl = VECTOR_SCALAR; vl <= HighestVectorLevel(); ++vl) {
        SetVectorLevel(vl);
        for (int l = 0; l < 4; ++l)
            for (uint16_t bpp = 2; bpp <= 4; ++bpp)
                for (uint16_t order = 0; order < 2; ++order)
                    for (int n = 0; n < 56; ++n) {
                        Mcu at(kHeights[l], (kWidths[l] + 1) * bpp), scaled(kHeights[l], (kWidths[l] + 1) * bpp);
                        for (int i = 0; i < 6 * 64; ++i) {
                            const uint32_t r = next();
                            const int16_t v = r % 5 == 0 ? int16_t(r % 2 ? 32767 : -32768) : int16_t(r);
                            at.blocks[i] = scaled.blocks[i] = n % 2 ? v : int16_t(v / 8);
                        }
                        if (n >= 40) {   // indices 64 (n - 40) .. of the 1024, low bits at random
                            const int cb = 64 * kLumaBlocks[l];
                            for (int i = 0; i < 64; ++i) {
                                const int index = 64 * (n - 40) + i;
                                at.blocks[cb + i] = scaled.blocks[cb + i] = int16_t((index << 6) | (next() & 63));
                                at.blocks[cb + 64 + i] = scaled.blocks[cb + 64 + i] =
                                    int16_t(((1023 - index) << 6) | (next() & 63));
                            }
                        }
                        SetColorOutput(at.blocks, bpp, order, 1);
                        SelectBlockWriter(kLayouts[l], 0, bpp, order, 1)(at.ptrs.data(), nullptr, nullptr);
                        SetColorOutput(scaled.blocks, bpp, order, 2);
                        SelectBlockWriter(kLayouts[l], 0, bpp, order, 2)(scaled.ptrs.data(), kOnes, kOnes);
                        for (int r = 0; r < kHeights[l]; ++r)
                            ASSERT_EQ(at.rows[r], scaled.rows[r])
                                << "level " << vl << " layout " << l << " bytes " << bpp;
                        if (bpp == 4) { EXPECT_EQ(at.rows[0][3], 0xEE); }
                        EXPECT_EQ(at.rows[kHeights[l] - 1][kWidths[l] * bpp], 0xEE);
                    }
    }
}

// A run of MCUs through the run writers (where a level has them) against the
// same MCUs one at a time: random and extreme samples, rows that start with
// random bytes (the fourth byte of 32-bit pixels stays), a guard MCU after
// the run left alone.
TEST(ColorOut, RunWritersMatchOneMcuAtATime) {
    Lcg next{29};
    RestoreLevel restore;
    int runs = 0;
    for (int16_t vl = VECTOR_SCALAR; vl <= HighestVectorLevel(); ++vl) {
        SetVectorLevel(vl);
        for (int l = 0; l < 4; ++l)
            for (uint16_t bpp = 1; bpp <= 4; ++bpp)
                for (uint16_t order = 0; order < 2; ++order) {
                    const RunWriter run = SelectRunWriter(kLayouts[l], 0, bpp, order, 1);
                    EXPECT_EQ(SelectRunWriter(kLayouts[l], 1, bpp, order, 1), nullptr);
                    EXPECT_EQ(SelectRunWriter(kLayouts[l], 0, bpp, order, 2), nullptr);
                    if (run == nullptr) continue;
                    ++runs;
                    for (uint32_t mcus = 1; mcus <= 7; mcus += 3) {
                        const size_t n = size_t(kLumaBlocks[l] + 2) * 64;
                        std::vector<int16_t> blocks(n * mcus);
                        for (int16_t& v : blocks) {
                            const uint32_t r = next();
                            v = r % 5 == 0 ? int16_t(r % 2 ? 32767 : -32768) : r % 3 ? int16_t(r) : int16_t(int16_t(r) / 8);
                        }
                        const size_t rowBytes = size_t(kWidths[l]) * bpp * (mcus + 1);
                        Mcu one(kHeights[l], int(rowBytes)), all(kHeights[l], int(rowBytes));
                        for (int r = 0; r < kHeights[l]; ++r)
                            for (size_t i = 0; i < rowBytes; ++i) one.rows[r][i] = all.rows[r][i] = uint8_t(next());
                        const BlockWriter writer = SelectBlockWriter(kLayouts[l], 0, bpp, order, 1);
                        for (uint32_t m = 0; m < mcus; ++m) {
                            std::vector<uint8_t*> at;
                            for (auto& row : one.rows) at.push_back(row.data() + size_t(m) * kWidths[l] * bpp);
                            SetColorOutput(blocks.data() + n * m, bpp, order, 1);
                            writer(at.data(), nullptr, nullptr);
                        }
                        run(all.ptrs.data(), blocks.data(), mcus);
                        for (int r = 0; r < kHeights[l]; ++r)
                            ASSERT_EQ(all.rows[r], one.rows[r])
                                << "level " << vl << " layout " << l << " bytes " << bpp << " mcus " << mcus;
                    }
                }
    }
    if (HighestVectorLevel() >= VECTOR_AVX2) { EXPECT_GT(runs, 0); }
}

// Grey at size (the grey layout at every pixel size, colour layouts into
// one-byte grey) at every level against the scaled writer with unit repeats:
// random samples and both ends of 16 bits, nothing written past the MCU and
// the fourth byte of 32-bit pixels left alone.
TEST(ColorOut, GreyAtSizeMatchesScaledAtEveryLevel) {
    Lcg next{5};
    struct Case { int16_t layout; int width, height; uint16_t bpp; };
    const Case cases[] = {
        {OUTPUT_LAYOUT_GREY, 8, 8, 1}, {OUTPUT_LAYOUT_GREY, 8, 8, 2}, {OUTPUT_LAYOUT_GREY, 8, 8, 3},
        {OUTPUT_LAYOUT_GREY, 8, 8, 4}, {OUTPUT_LAYOUT_1X1, 8, 8, 1},  {OUTPUT_LAYOUT_2X1, 16, 8, 1},
        {OUTPUT_LAYOUT_2X2, 16, 16, 1}, {OUTPUT_LAYOUT_4X1, 32, 8, 1},
    };
    const RestoreLevel restore;
    for (int16_t vl = VECTOR_SCALAR; vl <= HighestVectorLevel(); ++vl) {
        SetVectorLevel(vl);
        for (const Case& c : cases)
            for (int n = 0; n < 40; ++n) {
                // One pixel more than the MCU in every row, to see that it stays.
                Mcu at(c.height, (c.width + 1) * c.bpp), scaled(c.height, (c.width + 1) * c.bpp);
                for (int i = 0; i < 6 * 64; ++i) {
                    const uint32_t r = next();
                    const int16_t v = r % 7 == 0 ? int16_t(r % 2 ? 32767 : -32768) : int16_t(r);
                    at.blocks[i] = scaled.blocks[i] = v;
                }
                SetColorOutput(at.blocks, c.bpp, 0, 1);
                SelectBlockWriter(c.layout, 0, c.bpp, 0, 1)(at.ptrs.data(), nullptr, nullptr);
                SetColorOutput(scaled.blocks, c.bpp, 0, 2);
                SelectBlockWriter(c.layout, 0, c.bpp, 0, 2)(scaled.ptrs.data(), kOnes, kOnes);
                for (int r = 0; r < c.height; ++r) {
                    ASSERT_EQ(at.rows[r], scaled.rows[r]) << "level " << vl << " layout " << c.layout << " bytes " << c.bpp;
                    ASSERT_EQ(at.rows[r][c.width * c.bpp], 0xEE);
                    if (c.bpp == 4) { ASSERT_EQ(at.rows[r][4 * (n % 8) + 3], 0xEE); }
                }
            }
    }
}

}  // namespace
