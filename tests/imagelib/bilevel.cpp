// Conversion to 1 bit per pixel with the 3 x 3 threshold pattern.
#include "imagelib/bilevel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "imagelib/bitmap.h"
#include "platform/gdi.h"
#include "platform/user.h"

namespace {

// A memory bitmap whose rows come from fill(row buffer, row index).
BitmapHandle Make(int16_t w, int16_t h, int16_t bits, const std::function<void(uint8_t*, int)>& fill) {
    BitmapHandle b{};
    InitBitmapHandle(&b, w, h, bits);
    EXPECT_EQ(AllocateBitmap(&b, STORAGE_MEMORY), 1);
    LockBitmap(&b);
    std::vector<uint8_t> row(b.rowBytes);
    for (int y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        fill(row.data(), y);
        PutBitmapRow(&b, row.data(), int16_t(y), b.rowBytes);
    }
    UnlockBitmap(&b);
    return b;
}

int Bit(BitmapHandle* b, int x, int y) {
    std::vector<uint8_t> row(b->rowBytes);
    GetBitmapRow(b, row.data(), int16_t(y), b->rowBytes);
    return (row[size_t(x / 8)] >> (7 - x % 8)) & 1;
}

void ExpectBlackWhiteTable(const BitmapHandle& b) {
    EXPECT_EQ(b.bitsPerPixel, 1);
    EXPECT_EQ(b.colorTable[0].red, 0);
    EXPECT_EQ(b.colorTable[0].blue, 0);
    EXPECT_EQ(b.colorTable[1].red, 255);
    EXPECT_EQ(b.colorTable[1].green, 255);
    EXPECT_EQ(b.colorTable[1].blue, 255);
    EXPECT_EQ(b.colorTable[2].red, 0);
}

TEST(Bilevel, UniformPaletteGivesValueFiveOnEveryPixel) {
    // One colour in all 256 entries: grey - mean = 128, value 128 x 10 / 256 = 5, so the
    // cells with thresholds 0..4 are white: five of nine in every 3 x 3 block.
    BitmapHandle b = Make(9, 6, 8, [](uint8_t* r, int y) { for (int x = 0; x < 9; ++x) r[x] = uint8_t(x * 7 + y); });
    for (auto& e : b.colorTable) e = RgbQuad{40, 90, 200, 0};
    b.colorCount = 256;
    ASSERT_EQ(ConvertToBilevel(&b), 1);
    ExpectBlackWhiteTable(b);
    // A two-entry GDI palette of black and white goes with the result.
    ASSERT_NE(b.palette, 0);
    PALETTEENTRY pe[2] = {};
    EXPECT_EQ(GetPaletteEntries(b.palette, 0, 2, pe), 2u);
    EXPECT_EQ(pe[0].peRed, 0);
    EXPECT_EQ(pe[1].peRed, 255);
    EXPECT_EQ(pe[1].peBlue, 255);
    DeleteObject(HGDIOBJ(b.palette));
    static const int want[3][3] = {{0, 1, 0}, {0, 1, 1}, {1, 0, 1}};   // threshold < 5
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(Bit(&b, x, y), want[y % 3][x % 3]) << x << "," << y;
    FreeBitmap(&b);
}

TEST(Bilevel, SixteenColourPaletteKeepsBlackAndWhite) {
    // The standard 16-colour palette: scaled by the colour count, even black would turn white.
    static const uint8_t vga[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    // Left half index 0 (black), right half index 15 (white).
    BitmapHandle b = Make(12, 6, 4, [](uint8_t* r, int) {
        for (int x = 0; x < 12; x += 2) r[x / 2] = x < 6 ? 0x00 : 0xFF;
    });
    for (int i = 0; i < 16; ++i) b.colorTable[i] = RgbQuad{vga[i][2], vga[i][1], vga[i][0], 0};
    b.colorCount = 16;
    ASSERT_EQ(ConvertToBilevel(&b), 1);
    // Palette mean -42: black has value 1 (only the threshold-0 cell is set), white 11.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(Bit(&b, x, y), x < 6 ? (y % 3 == 1 && x % 3 == 1) : 1) << x << "," << y;
    FreeBitmap(&b);
}

TEST(Bilevel, TrueColourIsReducedFirst) {
    BitmapHandle b = Make(30, 9, 24, [](uint8_t* r, int) {
        for (int x = 0; x < 30; ++x) std::memset(r + 3 * x, x < 15 ? 0 : 255, 3);
    });
    b.colorOrder = COLOR_ORDER_BGR;
    int live = KernelLiveBlocks();
    ASSERT_EQ(ConvertToBilevel(&b), 1);
    ExpectBlackWhiteTable(b);
    EXPECT_EQ(b.colorOrder, COLOR_ORDER_RGB);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 30; ++x) EXPECT_EQ(Bit(&b, x, y), x < 15 ? 0 : 1) << x << "," << y;
    EXPECT_EQ(KernelLiveBlocks(), live);   // the old storage and the reduction are gone
    FreeBitmap(&b);
}

TEST(Bilevel, OddDepthsAndCounts) {
    // 2-bit fields; colour count 0 taken as 2^bits (no division by zero).
    BitmapHandle b = Make(8, 3, 2, [](uint8_t* r, int) { r[0] = 0x00; r[1] = 0xFF; });
    b.colorTable[2] = RgbQuad{255, 255, 255, 0};   // entries 0, 1 black, 2, 3 white: mean 0
    b.colorTable[3] = RgbQuad{255, 255, 255, 0};
    b.colorCount = 0;
    ASSERT_EQ(ConvertToBilevel(&b), 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Bit(&b, x, 1), x < 4 ? 0 : 1) << x;
    FreeBitmap(&b);

    BitmapHandle c = Make(5, 2, 8, [](uint8_t* r, int) { r[0] = 200; });
    c.colorCount = 60000;   // clamped to 256
    ASSERT_EQ(ConvertToBilevel(&c), 1);
    FreeBitmap(&c);
}

TEST(Bilevel, OneBitIsUnchangedAndCursorRestored) {
    BitmapHandle b = Make(10, 2, 1, [](uint8_t* r, int) { r[0] = 0xA5; });
    b.colorTable[0] = RgbQuad{255, 255, 255, 0};   // white first: left as it is
    HCURSOR mine = LoadCursor(0, "TestCur");
    SetCursor(mine);
    ASSERT_EQ(ConvertToBilevel(&b), 1);
    EXPECT_EQ(b.colorTable[0].red, 255);
    EXPECT_EQ(Bit(&b, 0, 0), 1);
    EXPECT_EQ(Bit(&b, 1, 0), 0);
    BitmapHandle g = Make(4, 4, 8, [](uint8_t* r, int) { r[0] = 1; });
    ASSERT_EQ(ConvertToBilevel(&g), 1);
    EXPECT_EQ(SetCursor(0), mine);
    FreeBitmap(&b);
    FreeBitmap(&g);
}

TEST(Bilevel, NoStorageLeavesTheImageUnchanged) {
    BitmapHandle b = Make(16, 4, 8, [](uint8_t* r, int y) { for (int x = 0; x < 16; ++x) r[x] = uint8_t(x * 16); });
    for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    BitmapHandle before = b;
    int live = KernelLiveBlocks(), files = KernelOpenFiles();
    KernelFailCall(FAULT_GLOBAL_ALLOC, 1);   // the memory block, then the temporary file's name
    KernelFailCall(FAULT_TEMP_NAME, 1);
    EXPECT_EQ(ConvertToBilevel(&b), ERR_NO_MEMORY);
    KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
    KernelFailCall(FAULT_TEMP_NAME, 0);
    EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
    EXPECT_EQ(KernelLiveBlocks(), live);
    EXPECT_EQ(KernelOpenFiles(), files);
    // A row buffer refused: the new image is freed again.
    KernelFailCall(FAULT_GLOBAL_ALLOC, 2);
    EXPECT_EQ(ConvertToBilevel(&b), ERR_NO_MEMORY);
    KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
    EXPECT_EQ(b.bitsPerPixel, 8);
    EXPECT_EQ(KernelLiveBlocks(), live);
    FreeBitmap(&b);
}

}  // namespace
