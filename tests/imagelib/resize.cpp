// Nearest-neighbour resize through the 256-step spread tables.
#include "imagelib/resize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "imagelib/bitmap.h"

namespace {

// Pixel value at (x, y) of the test images: distinct per pixel within the depth.
uint32_t Value(int x, int y, int16_t bits) {
    if (bits == 24) return uint32_t(x) | (uint32_t(y) << 12);   // column and row readable
    uint32_t v = uint32_t(x * 7 + y * 131 + 3);
    return bits >= 32 ? v * 2654435761u : v & ((1u << (bits >= 32 ? 31 : bits)) - 1);
}

void SetPixel(uint8_t* row, int x, int16_t bits, uint32_t v) {
    if (bits < 8) {
        uint32_t b = uint32_t(x) * uint32_t(bits);
        row[b / 8] = uint8_t(row[b / 8] | (v << (8 - bits - b % 8)));
    } else {
        for (int i = 0; i < bits / 8; ++i) row[x * (bits / 8) + i] = uint8_t(v >> (8 * i));
    }
}

uint32_t GetPixel(const uint8_t* row, int x, int16_t bits) {
    if (bits < 8) {
        uint32_t b = uint32_t(x) * uint32_t(bits);
        return (row[b / 8] >> (8 - bits - b % 8)) & ((1u << bits) - 1);
    }
    uint32_t v = 0;
    for (int i = 0; i < bits / 8; ++i) v |= uint32_t(row[x * (bits / 8) + i]) << (8 * i);
    return v;
}

BitmapHandle Make(int16_t w, int16_t h, int16_t bits, uint16_t kind = STORAGE_MEMORY) {
    BitmapHandle b{};
    InitBitmapHandle(&b, w, h, bits);
    EXPECT_EQ(AllocateBitmap(&b, kind), 1);
    std::vector<uint8_t> row(b.rowBytes);
    for (int y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x) SetPixel(row.data(), x, bits, Value(x, y, bits));
        PutBitmapRow(&b, row.data(), int16_t(y), b.rowBytes);
    }
    return b;
}

uint32_t At(BitmapHandle* b, int x, int y) {
    std::vector<uint8_t> row(b->rowBytes);
    GetBitmapRow(b, row.data(), int16_t(y), b->rowBytes);
    return GetPixel(row.data(), x, b->bitsPerPixel);
}

int Ones(const uint8_t* t) { return std::accumulate(t, t + 256, 0); }

TEST(ResizeSteps, SpreadTables) {
    uint8_t t[256];
    BuildSpreadTable(0, t);
    EXPECT_EQ(Ones(t), 0);
    BuildSpreadTable(1, t);
    EXPECT_EQ(Ones(t), 1);
    EXPECT_EQ(t[0], 1);
    BuildSpreadTable(128, t);
    EXPECT_EQ(Ones(t), 128);
    for (int i = 0; i + 2 < 256; ++i) EXPECT_LE(t[i] + t[i + 1] + t[i + 2], 2) << "bunched at " << i;

    struct Case { int16_t dw, dh, sw, sh, xstep, ystep, xones, yones; };
    const Case cases[] = {
        {200, 200, 100, 100, 2, 2, 0, 0},       // doubling
        {150, 150, 100, 100, 1, 1, 128, 128},   // every second pixel twice
        {100, 100, 200, 200, 0, 0, 128, 128},   // every second row used
    };
    for (const Case& c : cases) {
        uint8_t xt[256], yt[256];
        int16_t xs = -1, ys = -1;
        ComputeResizeSteps(c.dw, c.dh, c.sw, c.sh, xt, yt, &xs, &ys);
        EXPECT_EQ(xs, c.xstep);
        EXPECT_EQ(ys, c.ystep);
        EXPECT_EQ(Ones(xt), c.xones);
        EXPECT_EQ(Ones(yt), c.yones);
    }
}

TEST(Resize, SizesOfZeroAreRangeErrors) {
    BitmapHandle b = Make(300, 4, 8);
    BitmapHandle before = b;
    EXPECT_EQ(ResizeBitmap(&b, 1, 4), ERR_RANGE);   // ratio 256 / 300 = 0: used width 0
    EXPECT_EQ(ResizeBitmap(&b, 0, 4), ERR_RANGE);
    EXPECT_EQ(ResizeBitmap(&b, 10, 0), ERR_RANGE);
    EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
    EXPECT_EQ(ResizeBitmap(&b, 300, 4), 1);   // same size
    EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
    BitmapHandle empty{};
    InitBitmapHandle(&empty, 0, 5, 8);   // a source width of 0 never divides
    EXPECT_EQ(ResizeBitmap(&empty, 10, 10), ERR_RANGE);
    FreeBitmap(&b);
}

TEST(Resize, IntegerScalesAndHalvingAtEveryDepth) {
    for (int16_t bits : {1, 2, 4, 8, 16, 24, 32}) {
        BitmapHandle b = Make(37, 11, bits);
        ASSERT_EQ(ResizeBitmap(&b, 111, 22), 1) << bits;   // x3, x2
        ASSERT_EQ(b.width, 111);
        ASSERT_EQ(b.height, 22);
        EXPECT_EQ(b.rowBytes, ComputeRowBytes(111, bits));
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 111; ++x) ASSERT_EQ(At(&b, x, y), Value(x / 3, y / 2, bits)) << bits << " " << x << "," << y;
        FreeBitmap(&b);

        // Halving (from temporary-file storage): every output pixel is a source pixel,
        // taken in order, one or two source pixels apart.
        BitmapHandle c = Make(200, 20, 24, STORAGE_TEMP_FILE);
        ASSERT_EQ(ResizeBitmap(&c, 100, 10), 1) << bits;
        EXPECT_TRUE(c.flags & BITMAP_IN_MEMORY);
        for (int y = 0; y < 10; ++y) {
            int prev = -1;
            for (int x = 0; x < 100; ++x) {
                int k = int(At(&c, x, y) & 0xFFF);
                ASSERT_GE(k, 0) << x;
                if (x == 0) EXPECT_EQ(k, 0);
                else EXPECT_TRUE(k - prev == 1 || k - prev == 2) << x << ": " << prev << " -> " << k;
                prev = k;
            }
        }
        FreeBitmap(&c);
    }
}

TEST(Resize, FarEdgesRepeatTheLastPixelInsteadOfTurningBlack) {
    // 3 -> 2: ratio 170, used width 1: the second pixel repeats the first.
    BitmapHandle a = Make(3, 3, 24);
    ASSERT_EQ(ResizeBitmap(&a, 2, 4), 1);   // and 3 -> 4 rows: used height 3
    EXPECT_EQ(At(&a, 1, 0), At(&a, 0, 0));
    EXPECT_EQ(At(&a, 1, 3), At(&a, 0, 3));
    EXPECT_NE(At(&a, 1, 3), 0u);
    EXPECT_EQ(At(&a, 0, 3), At(&a, 0, 2));
    FreeBitmap(&a);
    // 300 -> 200 and 4000 -> 3999 leave columns past the used width: each output
    // column is a source column (none black), in order, and the last is near the end.
    for (int sw : {300, 4000}) {
        int dw = sw == 300 ? 200 : 3999;
        BitmapHandle b = Make(int16_t(sw), 2, 24);
        ASSERT_EQ(ResizeBitmap(&b, int16_t(dw), 2), 1);
        int prev = 0;
        for (int x = 0; x < dw; ++x) {
            int k = int(At(&b, x, 0) & 0xFFF);
            ASSERT_GE(k, prev) << x;
            ASSERT_LT(k, sw);
            prev = k;
        }
        EXPECT_GE(prev, sw - 2 - sw / dw);
        FreeBitmap(&b);
    }
}

TEST(Resize, KeepsPaletteOrdersAndFreesOnFailure) {
    BitmapHandle b = Make(10, 10, 8);
    b.colorTable[5] = RgbQuad{1, 2, 3, 0};
    b.rowOrder = ROW_ORDER_BOTTOM_UP;
    b.colorOrder = COLOR_ORDER_BGR;
    b.flags |= BITMAP_GREY;
    int live = KernelLiveBlocks();
    ASSERT_EQ(ResizeBitmap(&b, 15, 15), 1);
    EXPECT_EQ(b.colorTable[5].green, 2);
    EXPECT_EQ(b.rowOrder, ROW_ORDER_BOTTOM_UP);
    EXPECT_EQ(b.colorOrder, COLOR_ORDER_BGR);
    EXPECT_TRUE(b.flags & BITMAP_GREY);
    EXPECT_EQ(KernelLiveBlocks(), live);   // old storage freed, new one in its place

    BitmapHandle before = b;
    KernelFailCall(FAULT_GLOBAL_ALLOC, 2);   // storage comes; a row buffer does not
    EXPECT_EQ(ResizeBitmap(&b, 30, 30), ERR_NO_MEMORY);
    KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
    EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
    EXPECT_EQ(KernelLiveBlocks(), live);
    FreeBitmap(&b);
}

}  // namespace
