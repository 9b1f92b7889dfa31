// Palette reduction: colour codes, boxes, gaps, the code table and mapping.
#include "imagelib/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/rowconv.h"
#include "stored.h"

namespace {

using stored::Kind;
using stored::Rows;
using Triplets = std::vector<std::vector<uint8_t>>;

Triplets AsTriplets(const uint8_t* t, int count) {
    Triplets out;
    for (int i = 0; i < count; ++i) out.push_back({t[3 * i], t[3 * i + 1], t[3 * i + 2]});
    return out;
}

TEST(ColorCode, InterleavesFromTheTopBit) {
    EXPECT_EQ(MakeColorCode(255, 0, 0), 0x4924);   // r bit k at code bit 3k + 2
    EXPECT_EQ(MakeColorCode(0, 255, 0), 0x2492);
    EXPECT_EQ(MakeColorCode(0, 0, 255), 0x1249);
    EXPECT_EQ(MakeColorCode(0x80, 0x07, 0x07), 0x4000);   // low three bits ignored
    for (uint32_t code = 0; code < COLOR_CODE_COUNT; ++code) {
        uint8_t r, g, b;
        DecodeColorCode(uint16_t(code), &r, &g, &b);
        ASSERT_EQ(r % 8 + g % 8 + b % 8, 0);
        ASSERT_EQ(MakeColorCode(r, g, b), code);
    }
}

TEST(AccumulateHistogram, LayoutsAndSaturation) {
    std::vector<uint16_t> hist(COLOR_CODE_COUNT, 0);
    const uint8_t rgb[6] = {255, 0, 0, 0, 0, 255};
    AccumulateHistogram(rgb, 2, 24, hist.data(), COLOR_ORDER_RGB);
    AccumulateHistogram(rgb, 2, 24, hist.data(), COLOR_ORDER_BGR);
    EXPECT_EQ(hist[0x4924], 2);
    EXPECT_EQ(hist[0x1249], 2);
    const uint8_t quad[8] = {0, 255, 0, 255, 0, 255, 0, 0};   // fourth byte skipped
    AccumulateHistogram(quad, 2, 32, hist.data(), COLOR_ORDER_RGB);
    EXPECT_EQ(hist[0x2492], 2);
    // 16 bits: red in bits 10-14 whatever the order.
    const uint8_t word[2] = {0x00, 0x7C};
    AccumulateHistogram(word, 1, 16, hist.data(), COLOR_ORDER_BGR);
    EXPECT_EQ(hist[0x4924], 3);
    // A counter stops at 65535.
    std::vector<uint8_t> grey(40000 * 3, 0x40);
    AccumulateHistogram(grey.data(), 40000, 24, hist.data(), COLOR_ORDER_RGB);
    AccumulateHistogram(grey.data(), 40000, 24, hist.data(), COLOR_ORDER_RGB);
    EXPECT_EQ(hist[MakeColorCode(0x40, 0x40, 0x40)], 65535);
}

TEST(BuildPaletteFromHistogram, BoxesMeansAndGaps) {
    std::vector<uint16_t> hist(COLOR_CODE_COUNT, 0);
    uint8_t t[768] = {};
    // One box over everything: the count-weighted mean of black (3) and the top code (1).
    hist[0] = 3;
    hist[32767] = 1;
    EXPECT_EQ(BuildPaletteFromHistogram(100, hist.data(), COLOR_CODE_COUNT, t, 1, 0), 1);
    EXPECT_EQ(AsTriplets(t, 1), (Triplets{{62, 62, 62}}));
    // Two colours: the box is split in the middle, each half keeps its own colour.
    EXPECT_EQ(BuildPaletteFromHistogram(100, hist.data(), COLOR_CODE_COUNT, t, 2, 0), 2);
    EXPECT_EQ(AsTriplets(t, 2), (Triplets{{0, 0, 0}, {248, 248, 248}}));
    // ... and midpoints fill the widest gap, the first one on a tie.
    EXPECT_EQ(BuildPaletteFromHistogram(100, hist.data(), COLOR_CODE_COUNT, t, 4, 0), 4);
    EXPECT_EQ(AsTriplets(t, 4), (Triplets{{0, 0, 0}, {62, 62, 62}, {124, 124, 124}, {248, 248, 248}}));
    const int16_t full = BuildPaletteFromHistogram(100, hist.data(), COLOR_CODE_COUNT, t, 256, 0);
    EXPECT_EQ(full, 256);
    for (int i = 1; i < 256; ++i) EXPECT_LE(t[3 * (i - 1)], t[3 * i]) << i;

    // Runs against the threshold 20: codes 0 and 1 (10 each) make one box, code 5
    // (30) another; the rest is one box from code 100 to the end, split into empty
    // boxes. Three colours, then gaps filled to 8.
    std::fill(hist.begin(), hist.end(), 0);
    hist[0] = 10;
    hist[1] = 10;
    hist[5] = 30;
    hist[100] = 1;
    EXPECT_EQ(BuildPaletteFromHistogram(20, hist.data(), COLOR_CODE_COUNT, t, 3, 0), 3);
    EXPECT_EQ(AsTriplets(t, 3), (Triplets{{0, 0, 4}, {8, 0, 8}, {24, 0, 32}}));
    EXPECT_EQ(BuildPaletteFromHistogram(20, hist.data(), COLOR_CODE_COUNT, t, 8, 0), 8);
    EXPECT_EQ(AsTriplets(t, 8), (Triplets{{0, 0, 4}, {4, 0, 6}, {8, 0, 8}, {10, 0, 11}, {12, 0, 14}, {16, 0, 20},
                                          {20, 0, 26}, {24, 0, 32}}));
}

TEST(FillPaletteGaps, StopsBelowDistanceTwo) {
    uint8_t t[768] = {10, 10, 10, 11, 10, 10};   // distance 1
    EXPECT_EQ(FillPaletteGaps(t, 2, 256), 2);
    uint8_t one[768] = {5, 5, 5};
    EXPECT_EQ(FillPaletteGaps(one, 1, 256), 1);   // no pair
    uint8_t two[768] = {10, 10, 10, 12, 10, 10};
    EXPECT_EQ(FillPaletteGaps(two, 2, 3), 3);
    EXPECT_EQ(AsTriplets(two, 3), (Triplets{{10, 10, 10}, {11, 10, 10}, {12, 10, 10}}));
}

TEST(PaletteLookup, SortedTableAndNearestCode) {
    // Codes 100, 8 and 16 as palette entries 0, 1 and 2.
    uint8_t t[9];
    for (int i = 0; i < 3; ++i) {
        const uint16_t code = uint16_t(i == 0 ? 100 : i == 1 ? 8 : 16);
        DecodeColorCode(code, &t[3 * i], &t[3 * i + 1], &t[3 * i + 2]);
    }
    BuildPaletteLookup(t, 3);
    const uint16_t want[3][2] = {{8, 1}, {16, 2}, {100, 0}};
    for (int i = 0; i < 3; ++i) {
        uint16_t code, index;
        GetPaletteCodeEntry(int16_t(i), &code, &index);
        EXPECT_EQ(code, want[i][0]);
        EXPECT_EQ(index, want[i][1]);
    }
    struct Case {
        uint16_t code, index;
    };
    const Case cases[] = {
        {16, 2}, {100, 0}, {8, 1},
        {9, 1},     // below the search's stop: 9^8 = 1 beats 9^16
        {24, 2},    // stops at 100; 24^16 = 8 beats 24^100 = 124
        {120, 0},   // stops at 100; 120^100 = 28 beats 120^16 = 104
        {0, 1},
        {32767, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FindNearestCode(c.code, 0, 2), c.index) << c.code;
    // Only the first two entries searched: the search stops at 16 (100^16 = 116),
    // and the entry before it is nearer (100^8 = 108).
    EXPECT_EQ(FindNearestCode(100, 0, 1), 1);

    uint8_t out;
    MapColorToIndex(t[3], t[4], t[5], &out, 3);
    EXPECT_EQ(out, 1);
}

TEST(PaletteLookup, EqualCodesGoBeforeTheirMatch) {
    uint8_t t[9] = {8, 8, 8, 8, 8, 8, 200, 0, 0};
    BuildPaletteLookup(t, 3);
    uint16_t code, index;
    GetPaletteCodeEntry(0, &code, &index);
    EXPECT_EQ(index, 1);   // the later equal code went in front of the earlier one
    GetPaletteCodeEntry(1, &code, &index);
    EXPECT_EQ(index, 0);
}

TEST(MapRowToPalette, EveryLayoutGivesTheSameIndices) {
    uint8_t t[768] = {};
    for (int i = 0; i < 16; ++i) {
        t[3 * i] = uint8_t(i * 16);
        t[3 * i + 1] = uint8_t(255 - i * 16);
        t[3 * i + 2] = uint8_t(i * 8);
    }
    BuildPaletteLookup(t, 16);
    const Rows px = stored::RandomRows(1, 64 * 3, 4);
    const uint8_t* rgb = px[0].data();
    std::vector<uint8_t> bgr(64 * 3), quad(64 * 4), word(64 * 4);
    for (int i = 0; i < 64; ++i) {
        bgr[3 * i] = rgb[3 * i + 2];
        bgr[3 * i + 1] = rgb[3 * i + 1];
        bgr[3 * i + 2] = rgb[3 * i];
        std::memcpy(&quad[4 * i], &rgb[3 * i], 3);
        quad[4 * i + 3] = uint8_t(i);
    }
    std::memcpy(word.data(), bgr.data(), bgr.size());
    ConvertPixelFormat(word.data(), 64, 3, 2);   // blue to bits 0-4, red to bits 10-14
    std::vector<uint8_t> a(64), b(64), c(64), d(64);
    MapRowToPalette(rgb, 64, 24, a.data(), 16, COLOR_ORDER_RGB);
    MapRowToPalette(bgr.data(), 64, 24, b.data(), 16, COLOR_ORDER_BGR);
    MapRowToPalette(quad.data(), 64, 32, c.data(), 16, COLOR_ORDER_RGB);
    MapRowToPalette(word.data(), 64, 16, d.data(), 16, COLOR_ORDER_RGB);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, d);
    for (int i = 0; i < 64; ++i) {
        EXPECT_LT(a[i], 16);
        EXPECT_EQ(a[i], FindNearestCode(MakeColorCode(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]), 0, 15));
    }
}

struct Scratch {
    testutil::ScratchTmp dir;
};

TEST(ReduceToPalette, SingleColour) {
    Scratch s;
    BitmapHandle src{}, dst{};
    const Rows rows(5, std::vector<uint8_t>(20 * 3 + 4, 0));
    Rows coloured = rows;
    for (auto& r : coloured)
        for (int x = 0; x < 20; ++x) {
            r[3 * x] = 13;
            r[3 * x + 1] = 77;
            r[3 * x + 2] = 201;
        }
    stored::Make(&src, Kind::Memory, 20, 5, 24, coloured, s.dir);
    src.rowOrder = ROW_ORDER_BOTTOM_UP;
    src.xPosition = 7;
    src.sourceFormat = FORMAT_TIFF;
    ASSERT_EQ(ReduceToPalette(&src, &dst, 3, 256), 1);
    EXPECT_EQ(dst.bitsPerPixel, 8);
    EXPECT_EQ(dst.width, 20);
    EXPECT_TRUE(dst.flags & BITMAP_REDUCED_PALETTE);
    EXPECT_EQ(dst.colorOrder, COLOR_ORDER_RGB);
    EXPECT_EQ(dst.rowOrder, ROW_ORDER_BOTTOM_UP);
    EXPECT_EQ(dst.xPosition, 7);
    EXPECT_EQ(dst.sourceFormat, FORMAT_TIFF);
    EXPECT_EQ(dst.colorTable[0].red, 8);
    EXPECT_EQ(dst.colorTable[0].green, 72);
    EXPECT_EQ(dst.colorTable[0].blue, 200);
    LockBitmap(&dst);
    EXPECT_EQ(stored::Read(&dst), Rows(5, std::vector<uint8_t>(20, 0)));
    // The header describes the 8-bit rows: 20 bytes each, not the source's 60.
    EXPECT_EQ(dst.header.biSize, 40u);
    EXPECT_EQ(dst.header.biBitCount, 8);
    EXPECT_EQ(dst.header.biPlanes, 1);
    EXPECT_EQ(dst.header.biSizeImage, 20u * 5);
    EXPECT_EQ(dst.header.biSizeImage, dst.imageSize);
    FreeBitmap(&dst);
    FreeBitmap(&src);
}

TEST(ReduceToPalette, PaletteImagesAreLeftAlone) {
    Scratch s;
    BitmapHandle src{};
    stored::Make(&src, Kind::Memory, 4, 2, 8, stored::RandomRows(2, 4, 1), s.dir);
    BitmapHandle dst;
    std::memset(&dst, 0x5A, sizeof dst);
    const BitmapHandle before = dst;
    EXPECT_EQ(ReduceToPalette(&src, &dst, 0, 256), 1);
    EXPECT_EQ(0, std::memcmp(&dst, &before, sizeof dst));
    FreeBitmap(&src);
}

// A smooth colour image: the same result from every storage kind and pixel layout.
Rows Gradient(int width, int height, int bytes, bool bgr) {
    Rows rows(height, std::vector<uint8_t>(ComputeRowBytes(int16_t(width), int16_t(bytes * 8)), 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t c[3] = {uint8_t(x * 255 / (width - 1)), uint8_t(y * 255 / (height - 1)),
                            uint8_t((x + y) * 127 / (width + height))};
            if (bgr) std::swap(c[0], c[2]);
            std::memcpy(&rows[y][x * bytes], c, 3);
        }
    return rows;
}

struct Reduced {
    Rows rows;
    std::vector<uint8_t> table;
};

Reduced Reduce(Kind k, int bits, bool bgr, const testutil::ScratchDir& dir) {
    Rows rows = Gradient(61, 37, bits == 16 ? 3 : bits / 8, bgr || bits == 16);
    if (bits == 16)
        for (auto& r : rows) ConvertPixelFormat(r.data(), 61, 3, 2);
    for (auto& r : rows) r.resize(ComputeRowBytes(61, int16_t(bits)));
    BitmapHandle src{}, dst{};
    Reduced out;
    stored::Make(&src, k, 61, 37, int16_t(bits), rows, dir);
    if (::testing::Test::HasFatalFailure()) return out;
    src.colorOrder = bgr ? COLOR_ORDER_BGR : COLOR_ORDER_RGB;
    EXPECT_EQ(ReduceToPalette(&src, &dst, 0, 256), 1);
    LockBitmap(&dst);
    out.rows = stored::Read(&dst);
    out.table.assign(reinterpret_cast<uint8_t*>(dst.colorTable), reinterpret_cast<uint8_t*>(dst.colorTable) + 1024);
    FreeBitmap(&dst);
    FreeBitmap(&src);
    return out;
}

TEST(ReduceToPalette, SameResultFromEveryStoreAndLayout) {
    Scratch s;
    const Reduced base = Reduce(Kind::Memory, 24, false, s.dir);
    ASSERT_EQ(base.rows.size(), 37u);
    struct Case {
        Kind kind;
        int bits;
        bool bgr;
    };
    const Case cases[] = {{Kind::TempFile, 24, false}, {Kind::Direct, 24, false}, {Kind::Memory, 24, true},
                          {Kind::Memory, 32, false},   {Kind::TempFile, 32, true}, {Kind::Memory, 16, false}};
    for (const Case& c : cases) {
        const Reduced r = Reduce(c.kind, c.bits, c.bgr, s.dir);
        EXPECT_EQ(r.rows, base.rows) << stored::KindName(c.kind) << " " << c.bits << (c.bgr ? " bgr" : "");
        EXPECT_EQ(r.table, base.table) << stored::KindName(c.kind) << " " << c.bits;
    }
    // Mapping agrees with the one-pixel search over the built palette.
    const Rows src = Gradient(61, 37, 3, false);
    for (int y = 0; y < 37; y += 5)
        for (int x = 0; x < 61; x += 3) {
            const uint8_t* p = &src[y][3 * x];
            uint8_t index;
            MapColorToIndex(p[0], p[1], p[2], &index, 256);
            ASSERT_EQ(base.rows[y][x], index) << x << "," << y;
        }
    // Row padding is zero.
    for (const auto& r : base.rows) EXPECT_EQ(r[61] | r[62] | r[63], 0);
}

TEST(ReduceToPalette, QualityOnASmoothImage) {
    Scratch s;
    const Reduced r = Reduce(Kind::Memory, 24, false, s.dir);
    const Rows src = Gradient(61, 37, 3, false);
    double se = 0;
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 61; ++x) {
            const uint8_t* q = &r.table[4 * r.rows[y][x]];   // blue, green, red
            const uint8_t* p = &src[y][3 * x];
            se += std::pow(p[0] - q[2], 2) + std::pow(p[1] - q[1], 2) + std::pow(p[2] - q[0], 2);
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (61 * 37 * 3)));
    // 5-bit codes and XOR nearness are coarse; a swapped channel or a wrong mean
    // lands far below this.
    EXPECT_GT(psnr, 28.0);
}

// ReduceToPalette of src with its nth allocation failing, nth 1 to 10: a failure is
// ERR_NO_MEMORY and leaves the destination without storage; a success that tempResult
// says goes to a temporary file adds that file to the scratch directory. After each,
// blocks, open files and scratch entries are as before. Returns how many failed.
int FailEachAllocation(const Scratch& s, BitmapHandle* src, bool tempResult) {
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    const size_t entries = s.dir.list().size();
    int failures = 0;
    for (int nth = 1; nth <= 10; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        BitmapHandle dst{};
        KernelFailCall(FAULT_GLOBAL_ALLOC, nth);
        const int16_t rc = ReduceToPalette(src, &dst, 0, 256);
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        if (rc != 1) {
            ++failures;
            EXPECT_EQ(rc, ERR_NO_MEMORY);
            EXPECT_FALSE(dst.flags & (BITMAP_HAS_STORAGE | BITMAP_LOCKED));
            EXPECT_EQ(s.dir.list().size(), entries);
        } else if (tempResult) {
            EXPECT_TRUE(dst.flags & BITMAP_IN_TEMP_FILE);
            EXPECT_EQ(s.dir.list().size(), entries + 1);
        }
        FreeBitmap(&dst);
        EXPECT_EQ(KernelLiveBlocks(), blocks);
        EXPECT_EQ(KernelOpenFiles(), files);
        EXPECT_EQ(s.dir.list().size(), entries);
    }
    return failures;
}

TEST(ReduceToPalette, FailuresReleaseEverything) {
    Scratch s;
    const Rows rows = Gradient(40, 9, 3, false);
    BitmapHandle src{};
    stored::Make(&src, Kind::TempFile, 40, 9, 24, rows, s.dir);
    EXPECT_GE(FailEachAllocation(s, &src, false), 3);   // histogram, source row, output row
    FreeBitmap(&src);
}

TEST(ReduceToPalette, FailuresDeleteATemporaryFileDestination) {
    Scratch s;
    BitmapHandle src{};
    stored::Make(&src, Kind::Memory, 400, 200, 24, Gradient(400, 200, 3, false), s.dir);
    // The 80000-byte destination block is refused, so it goes to a temporary file;
    // the histogram (65536 bytes) still fits.
    KernelSetBlockLimit(70000);
    EXPECT_GE(FailEachAllocation(s, &src, true), 3);
    KernelSetBlockLimit(0);
    FreeBitmap(&src);
}

}  // namespace
