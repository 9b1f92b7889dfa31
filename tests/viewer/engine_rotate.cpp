// Rotation against the test's own backward mapping with the stated rounding:
// sizes, pixels, the header and dither slot after it, and no leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imagelib/bitmap.h"
#include "viewer/viewer_engine.h"
#include "viewer/references.h"

namespace {

// Rotates synthetic bitmaps in place with RotateBitmapByAngle and compares the result with
// viewref::Rotate. Read turns a bitmap into a plain top-first pixel list, which hides storage
// order from the comparison. The source has to be read before the call, since rotation replaces
// the handle's pixels and size. Further tests cover the sine table, point rounding, block counts
// and the release of dither state.
struct Image {
    int w, h, bits;
    std::vector<uint32_t> px;   // top row first
};

// An 8-bit pixel is kept as its raw index, and a 24-bit one is packed with its first stored byte
// lowest. Rows are fetched between lock and unlock.
Image Read(BitmapHandle* b) {
    Image im{b->width, b->height, b->bitsPerPixel, {}};
    std::vector<uint8_t> row(b->rowBytes);
    LockBitmap(b);
    for (int y = 0; y < b->height; ++y) {
        // With 50 bottom-up rows, the top line y = 0 comes from storage row 49.
        const int r = (b->rowOrder & ROW_ORDER_BOTTOM_UP) ? b->height - 1 - y : y;
        GetBitmapRow(b, row.data(), int16_t(r), b->rowBytes);
        for (int x = 0; x < b->width; ++x)
            im.px.push_back(b->bitsPerPixel == 8 ? row[size_t(x)]
                                                 : uint32_t(row[3 * size_t(x)] | (row[3 * size_t(x) + 1] << 8) |
                                                            (row[3 * size_t(x) + 2] << 16)));
    }
    UnlockBitmap(b);
    return im;
}

// Here r is the storage row, not the distance from the top, so the two row orders give vertically
// mirrored pictures from the same bytes.
void Make(BitmapHandle* b, int w, int h, int bits, uint8_t rowOrder) {
    *b = BitmapHandle{};
    InitBitmapHandle(b, int16_t(w), int16_t(h), int16_t(bits));
    b->rowOrder = rowOrder;
    b->ditherMethod = DITHER_BURKES;
    ASSERT_EQ(AllocateBitmap(b, STORAGE_MEMORY), 1);
    std::vector<uint8_t> row(b->rowBytes);
    for (int16_t r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
            // For x = 2, r = 3 this is 14 + 393 + 6 = 413, or 0x19D: index 0x9D at 8 bits, bytes
            // 9D 01 01 at 24.
            const uint32_t v = uint32_t(x * 7 + r * 131 + (x * r) % 13) & 0xFFFFFF;
            if (bits == 8) row[size_t(x)] = uint8_t(v | 1);   // never 0: uncovered corners are
            else
                for (int k = 0; k < 3; ++k) row[3 * size_t(x) + size_t(k)] = uint8_t((v >> (8 * k)) | 1);
        }
        PutBitmapRow(b, row.data(), r, b->rowBytes);
    }
    b->header.biSize = 40;
    b->header.biWidth = w;
    b->header.biHeight = h;
    b->header.biBitCount = uint16_t(bits);
}

// The reference works on width, height and pixels alone, so the depth is carried across from the
// source.
Image Reference(const Image& src, int angle, bool grow) {
    const viewref::Image r = viewref::Rotate(viewref::Image{src.w, src.h, src.px}, angle, grow);
    return Image{r.w, r.h, src.bits, r.px};
}

TEST(Rotate, MatchesTheReferenceForAnglesGrowAndClip) {
    for (int bits : {8, 24})
        for (uint8_t order : {uint8_t(ROW_ORDER_BOTTOM_UP), uint8_t(ROW_ORDER_TOP_DOWN)})
            for (int angle : {90, 180, 270, 45, -30, 360})
                for (bool grow : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << bits << " bits, order " << int(order) << ", " << angle
                                                      << (grow ? " grow" : " clip"));
                    BitmapHandle b;
                    // Unequal sides make a swapped width and height visible.
                    Make(&b, 100, 50, bits, order);
                    const Image before = Read(&b);
                    const int blocks = KernelLiveBlocks();
                    ASSERT_EQ(RotateBitmapByAngle(&b, int16_t(angle), grow), 1);
                    // The handle owns one image before and after, so the old storage and any
                    // scratch blocks must be gone by now.
                    EXPECT_EQ(KernelLiveBlocks(), blocks);
                    const Image want = Reference(before, angle, grow);
                    const Image got = Read(&b);
                    ASSERT_EQ(got.w, want.w);
                    ASSERT_EQ(got.h, want.h);
                    EXPECT_EQ(got.px, want.px);
                    EXPECT_EQ(b.header.biWidth, got.w);
                    EXPECT_EQ(b.header.biHeight, got.h);
                    // Uses the row size after rotation, which must match the new width.
                    EXPECT_EQ(b.header.biSizeImage, uint32_t(got.h) * b.rowBytes);
                    EXPECT_EQ(b.ditherMethod, DITHER_BURKES);
                    EXPECT_EQ(b.ditherErrorRows, nullptr);
                    // Fixed sizes check the result independently of the reference: a grown quarter
                    // turn swaps 100 x 50, and clipping keeps it.
                    if (angle == 90 && grow) {
                        EXPECT_EQ(got.w, 50);
                        EXPECT_EQ(got.h, 100);
                    }
                    if (!grow) {
                        EXPECT_EQ(got.w, 100);
                        EXPECT_EQ(got.h, 50);
                    }
                    FreeBitmap(&b);
                }
}

TEST(Rotate, ZeroLeavesTheImageAndTenTurnsLeakNothing) {
    BitmapHandle b;
    Make(&b, 31, 17, 24, ROW_ORDER_BOTTOM_UP);
    const Image before = Read(&b);
    ASSERT_EQ(RotateBitmapByAngle(&b, 0, 1), 1);
    EXPECT_EQ(Read(&b).px, before.px);
    const int blocks = KernelLiveBlocks();
    // Even steps turn by -90 and odd ones by 37, growing each time, so storage is replaced at
    // changing sizes while the block count must hold.
    for (int k = 0; k < 10; ++k) ASSERT_EQ(RotateBitmapByAngle(&b, int16_t(k % 2 ? 37 : -90), 1), 1);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    FreeBitmap(&b);
}

TEST(Rotate, RoundingAndTable) {
    // Sines scaled by 10000, plus a half, then truncated toward zero: 174.52 becomes 175 but
    // -174.52 becomes -174. Cosines start at index 360, so entry 360 is cos 0 = 10000 and 360 +
    // 180 is cos 180, stored as -9999.
    EXPECT_EQ(SINE_TABLE_X10000[1], 175);
    EXPECT_EQ(SINE_TABLE_X10000[181], -174);
    EXPECT_EQ(SINE_TABLE_X10000[360], 10000);
    EXPECT_EQ(SINE_TABLE_X10000[360 + 180], -9999);
    EXPECT_EQ(SINE_TABLE_X10000[270], -9999);
    int32_t a, b;
    RotatePoint(-1, 0, &a, &b, 0);   // -10000 + 5000 = -5000 -> 0, truncated toward zero
    EXPECT_EQ(a, 0);
    RotatePoint(1, 0, &a, &b, 0);    // 15000 / 10000 = 1
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

// A state made for the old width is released, not carried into the new size.
TEST(Rotate, ReleasesTheDitherState) {
    BitmapHandle b;
    Make(&b, 40, 10, 24, ROW_ORDER_BOTTOM_UP);
    HGLOBAL table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 32768);
    SetDisplayColorTables(table, 0);
    ASSERT_EQ(InitDither(&b.ditherErrorRows, DITHER_BURKES, &b, FIXED_PALETTE, 256), 1);
    // Counted after InitDither so the dither block is included; rotation must end with exactly one
    // block fewer.
    const int blocks = KernelLiveBlocks();
    ASSERT_EQ(RotateBitmapByAngle(&b, 90, 1), 1);
    EXPECT_EQ(b.ditherErrorRows, nullptr);
    EXPECT_EQ(KernelLiveBlocks(), blocks - 1);
    FreeBitmap(&b);
    // The table handle is withdrawn before it is freed, so the display tables never refer to a
    // dead block.
    SetDisplayColorTables(0, 0);
    GlobalFree(table);
}

}  // namespace
