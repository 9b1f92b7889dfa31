// The fixed palette, its generated table files, dithering to it and the
// Targa histogram palette.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "codec/fixedpal.h"
#include "support/testutil.h"

namespace {

std::string ProgramDir() {
    char buf[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string exe(buf, n > 0 ? size_t(n) : 0);
    return exe.substr(0, exe.rfind('/')) + "/../bin";
}

// Brute force, written apart from the generator: the nearest entry by squared distance.
int Nearest(double r, double g, double b) {
    int best = 0;
    double bestD = 1e30;
    for (int i = 0; i < 256; ++i) {
        double d = (r - FIXED_PALETTE[3 * i]) * (r - FIXED_PALETTE[3 * i]) +
                   (g - FIXED_PALETTE[3 * i + 1]) * (g - FIXED_PALETTE[3 * i + 1]) +
                   (b - FIXED_PALETTE[3 * i + 2]) * (b - FIXED_PALETTE[3 * i + 2]);
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

TEST(FixedPalette, TablesAndYcc) {
    EXPECT_EQ(FIXED_PALETTE[3 * 7], 193);
    EXPECT_EQ(FIXED_PALETTE[3 * 255 + 2], 255);
    EXPECT_EQ(FIXED_PALETTE[3 * 9 + 2], 240);
    EXPECT_EQ(FIXED_PALETTE_YCC[3 * 255], 255);
    EXPECT_EQ(FIXED_PALETTE_YCC[3 * 249], 75);  // red 254: trunc(0.299 x 254)
    EXPECT_EQ(FIXED_PALETTE_YCC[0], 0);
    EXPECT_EQ(FIXED_PALETTE_YCC[1], 128);
}

TEST(FixedPalette, GeneratedFilesHoldTheNearestEntries) {
    std::vector<uint8_t> rgb = testutil::ReadFile(ProgramDir() + "/fixed.dat");
    std::vector<uint8_t> yuv = testutil::ReadFile(ProgramDir() + "/fixedyuv.dat");
    ASSERT_EQ(rgb.size(), 32768u) << "build the fixed_tables target";
    ASSERT_EQ(yuv.size(), 65536u);
    for (int r = 0; r < 32; r += 3)
        for (int g = 0; g < 32; g += 5)
            for (int b = 0; b < 32; b += 2)
                EXPECT_EQ(rgb[r * 1024 + g * 32 + b], Nearest(r * 8 + 3.5, g * 8 + 3.5, b * 8 + 3.5));
    // Pure colours land on the palette's own entries.
    EXPECT_EQ(rgb[FixedTableIndex(255, 255, 255)], 255);
    EXPECT_EQ(rgb[FixedTableIndex(0, 0, 0)], 0);
    // Y/Cb/Cr cells by their centre, turned into RGB with the decoder's factors.
    for (int y = 0; y < 256; y += 17)
        for (int cb = 0; cb < 16; cb += 3)
            for (int cr = 0; cr < 16; cr += 5) {
                double c = cb * 16 + 7.5 - 128, d = cr * 16 + 7.5 - 128;
                auto clamp = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; };
                int want = Nearest(clamp(y + 1.4019999 * d), clamp(y - 0.3437 * c - 0.7143 * d), clamp(y + 1.77 * c));
                EXPECT_EQ(yuv[y * 256 + cb * 16 + cr], want) << y << " " << cb << " " << cr;
            }
}

struct TableBlock {
    HGLOBAL block;
    TableBlock() {
        block = LoadFixedPaletteTable((ProgramDir() + "/fixedyuv.dat").c_str(), 1);
        SetFixedPaletteTable(block);
    }
    ~TableBlock() {
        SetFixedPaletteTable(0);
        GlobalFree(block);
    }
};

TEST(FixedPalette, DitherRowsAndPaddedOutput) {
    TableBlock table;
    ASSERT_EQ(OpenDitherBuffers(5 * 3), 1);
    // Two rows of five pixels, Y/Cb/Cr triplets; indices come back at a stride of 8.
    std::vector<uint8_t> buf(64, 0);
    for (int i = 0; i < 15; ++i) buf[i] = i % 3 ? 128 : 255;        // white row
    for (int i = 0; i < 15; ++i) buf[32 + i] = i % 3 ? 128 : 255;
    uint8_t* rows[2] = {buf.data(), buf.data() + 32};
    ASSERT_EQ(DitherRowsToPalette(rows, 5, 2, 4), 1);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(buf[x], 255) << x;
    for (int x = 0; x < 5; ++x) EXPECT_EQ(buf[8 + x], 255) << x;
    EXPECT_EQ(buf[5], 128);  // between the padded index rows nothing is written
    EXPECT_EQ(buf[6], 255);
    EXPECT_EQ(buf[7], 128);
    // Wider than the cells opened: refused, nothing written out of bounds.
    EXPECT_EQ(DitherRowsToPalette(rows, 6, 1, 4), ERR_RANGE);
    CloseDitherBuffers();
}

TEST(FixedPalette, DitherBufferLimits) {
    TableBlock table;
    const int blocks = KernelLiveBlocks();
    // Rows past 5,457 pixels (a 32 KB block) up to the widest the engine codes.
    for (int32_t cells : {16371, 16372, 21846 * 3, MAX_DITHER_CELLS}) {
        EXPECT_EQ(OpenDitherBuffers(cells), 1) << cells;
        CloseDitherBuffers();
    }
    EXPECT_EQ(OpenDitherBuffers(MAX_DITHER_CELLS + 1), ERR_NO_MEMORY);
    CloseDitherBuffers();
    EXPECT_EQ(OpenDitherBuffers(-3), ERR_NO_MEMORY);   // a wrapped width
    CloseDitherBuffers();
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    SetFixedPaletteTable(0);
    EXPECT_EQ(OpenDitherBuffers(30), ERR_NO_MEMORY);
    CloseDitherBuffers();
}

TEST(FixedPalette, TargaPalette) {
    testutil::ScratchDir dir;
    uint8_t palette[768];
    std::memset(palette, 0xAB, sizeof(palette));
    testutil::Pnm img;
    img.width = img.height = 16;
    img.channels = 3;
    img.pixels.resize(16 * 16 * 3);
    for (int i = 0; i < 256; ++i) {
        img.pixels[i * 3] = uint8_t((i % 4) * 80);
        img.pixels[i * 3 + 1] = uint8_t((i / 64) * 80);
        img.pixels[i * 3 + 2] = 40;
    }
    testutil::WritePnm(dir.file("s.ppm"), img);
    ASSERT_EQ(testutil::Run("convert " + testutil::Quote(dir.file("s.ppm")) + " BMP3:" +
                            testutil::Quote(dir.file("s.bmp"))), 0);
    EXPECT_EQ(BuildTargaPalette(dir.file("s.bmp").c_str(), palette), ERR_FORMAT);
    EXPECT_EQ(palette[0], 0xAB);  // untouched
    ASSERT_EQ(testutil::Run("convert " + testutil::Quote(dir.file("s.ppm")) + " -compress None TGA:" +
                            testutil::Quote(dir.file("s.tga"))), 0);
    ASSERT_EQ(BuildTargaPalette(dir.file("s.tga").c_str(), palette), 1);
    // No entry keeps the caller's old bytes.
    int stale = 0;
    for (int i = 0; i < 768; ++i) stale += palette[i] == 0xAB;
    EXPECT_EQ(stale, 0);
}

}  // namespace
