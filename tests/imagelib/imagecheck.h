// Shared by the reader tests: small generated source images for the peer tools, a
// fixture around them, a bitmap rendered as RGB, and pixel comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "platform/kernel.h"
#include "support/testutil.h"

namespace imagecheck {

constexpr int kW = 37, kH = 23;   // odd sizes: padded rows and partial bytes

// src.ppm (colour gradients), grey.pgm, bw.pbm, pal16.ppm, pal200.ppm, noise.pgm (256 x 128).
inline void MakeSources(const std::string& dir) {
    testutil::Pnm rgb{kW, kH, 3, {}}, grey{kW, kH, 1, {}}, noise{256, 128, 1, {}};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            rgb.pixels.insert(rgb.pixels.end(), {uint8_t(x * 7), uint8_t(y * 11), uint8_t(x * y)});
            grey.pixels.push_back(uint8_t(x * 5 + y * 3));
        }
    // Noise fills an LZW table past 4096 codes and through every code width.
    uint32_t seed = 12345;
    for (int i = 0; i < 256 * 128; ++i) noise.pixels.push_back(uint8_t((seed = seed * 1103515245 + 12345) >> 16));
    ASSERT_TRUE(testutil::WritePnm(dir + "/src.ppm", rgb));
    ASSERT_TRUE(testutil::WritePnm(dir + "/grey.pgm", grey));
    ASSERT_TRUE(testutil::WritePnm(dir + "/noise.pgm", noise));
    const std::string d = testutil::Quote(dir);
    ASSERT_EQ(0, testutil::Run("(pgmtopbm -threshold " + d + "/grey.pgm > " + d + "/bw.pbm && pnmquant 16 " + d +
                               "/src.ppm > " + d + "/pal16.ppm && pnmquant 200 " + d + "/src.ppm > " + d +
                               "/pal200.ppm) 2>/dev/null"));
}

// The kernel's live blocks and open files when made; Check expects the same again.
struct Leaks {
    int blocks = KernelLiveBlocks();
    int files = KernelOpenFiles();
    void Check() const {
        EXPECT_EQ(KernelLiveBlocks(), blocks);
        EXPECT_EQ(KernelOpenFiles(), files);
    }
};

// The sources in a scratch directory; every test must leave as many blocks allocated
// and files open as it found.
class SourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeSources(dir_.path());
        leaks_ = Leaks{};
    }
    void TearDown() override { leaks_.Check(); }
    // Runs cmd with $S standing for the scratch directory, errors dropped; its exit status.
    int Sh(std::string cmd) {
        for (size_t p; (p = cmd.find("$S")) != std::string::npos;) cmd.replace(p, 2, testutil::Quote(dir_.path()));
        return testutil::Run("(" + cmd + ") 2>/dev/null");
    }
    testutil::ScratchDir dir_;
    Leaks leaks_;
};

// The bitmap as RGB; displayOrder applies the row order (top row first), otherwise
// rows come in stored order.
inline testutil::Pnm ToRgb(BitmapHandle* b, bool displayOrder) {
    testutil::Pnm out{b->width, b->height, 3, {}};
    std::vector<uint8_t> row(size_t(b->rowBytes) + 4);
    auto e5 = [](int v) { return uint8_t(v ? v * 8 + 7 : 0); };
    for (int y = 0; y < b->height; ++y) {
        int stored = displayOrder && (b->rowOrder & ROW_ORDER_BOTTOM_UP) ? b->height - 1 - y : y;
        // Direct mode hands out the file's unpadded rows.
        EXPECT_LE(int32_t((b->width * b->bitsPerPixel + 7) / 8), GetBitmapRow(b, row.data(), int16_t(stored), b->rowBytes));
        for (int x = 0; x < b->width; ++x) {
            uint8_t r, g, bl;
            if (b->bitsPerPixel <= 8) {
                int bits = b->bitsPerPixel, bit = x * bits;
                int v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                r = b->colorTable[v].red, g = b->colorTable[v].green, bl = b->colorTable[v].blue;
            } else if (b->bitsPerPixel == 16) {
                uint16_t w = uint16_t(row[2 * x] | (row[2 * x + 1] << 8));
                bl = e5(w & 31), g = e5((w >> 5) & 31), r = e5((w >> 10) & 31);
            } else {
                const uint8_t* p = &row[x * (b->bitsPerPixel / 8)];
                bool bgr = b->colorOrder == COLOR_ORDER_BGR;
                r = bgr ? p[2] : p[0], g = p[1], bl = bgr ? p[0] : p[2];
            }
            out.pixels.insert(out.pixels.end(), {r, g, bl});
        }
    }
    return out;
}

inline int MaxDiff(const testutil::Pnm& a, const testutil::Pnm& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 999;
    int m = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) m = std::max(m, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return m;
}

// RGB pixels that differ from the other image's by more than tolerance in any channel;
// -1 when the sizes differ.
inline int Differences(const testutil::Pnm& a, const testutil::Pnm& b, int tolerance = 0) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > tolerance) {
                ++n;
                break;
            }
    return n;
}

inline double MeanDiff(const testutil::Pnm& a, const testutil::Pnm& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 999;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

}  // namespace imagecheck
