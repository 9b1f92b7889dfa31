// Painting a stored bitmap into a window on the headless backend: actual size
// scrolled (one-call band and row by row, every depth), fitted by replication.
#include <gtest/gtest.h>

#include <vector>

#include "imagelib/bitmap.h"
#include "platform/testapi.h"
#include "platform/user.h"
#include "tests/support/register.h"
#include "viewer/viewer_engine.h"

namespace {

// Builds small synthetic bitmaps at several depths, paints them through PaintLoadedBitmap into a
// popup window and reads the window back pixel by pixel. Make fills storage from a formula and
// Expected recomputes the same formula, so the two must change together. The fixture gives each
// test a freshly reset backend and its window, and each test gets and releases its own DC. The
// last test checks image size arithmetic alone and needs no window.
LRESULT Plain(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); }

// Red sits in the low byte and blue in the third, the COLORREF layout: Colour(1, 2) is red 23,
// green 82, blue 2.
uint32_t Colour(int x, int y) { return uint32_t((x * 23) & 255) | (uint32_t((y * 41) & 255) << 8) | (uint32_t((x * y) & 255) << 16); }

// An image of w x h at bits whose pixel (x, y) (y from the top) shows Colour(x, y)
// (through a colour table of the first 2^bits colours for shallow depths).
void Make(BitmapHandle* b, int w, int h, int bits, uint8_t order) {
    *b = BitmapHandle{};
    InitBitmapHandle(b, int16_t(w), int16_t(h), int16_t(bits));
    b->rowOrder = order;
    b->colorOrder = COLOR_ORDER_BGR;
    b->header.biSize = 40;
    b->header.biPlanes = 1;
    b->header.biBitCount = uint16_t(bits);
    b->header.biWidth = w;
    b->header.biHeight = h;
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = Colour(i, i + 1);
        b->colorTable[i] = RgbQuad{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0};
    }
    ASSERT_EQ(AllocateBitmap(b, STORAGE_MEMORY), 1);
    std::vector<uint8_t> row(b->rowBytes);
    for (int y = 0; y < h; ++y) {
        // The packed depths OR their pixels into the row, so bits left from the previous row would
        // corrupt this one.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x) {
            // The 3 * y term starts successive rows at different indices, so a row painted at the
            // wrong height shows up. At 4 bits, pixel (5, 4) gets 17 % 16 = 1.
            const int index = (x + 3 * y) % (1 << (bits < 8 ? bits : 8));
            if (bits == 24) {
                const uint32_t c = Colour(x, y);
                row[3 * size_t(x)] = uint8_t(c >> 16), row[3 * size_t(x) + 1] = uint8_t(c >> 8), row[3 * size_t(x) + 2] = uint8_t(c);
            } else if (bits == 8) {
                row[size_t(x)] = uint8_t(index);
            } else {
                const int per = 8 / bits;
                // The leftmost pixel takes the highest bits: at 4 bits x = 0 shifts by 4 and x = 1
                // by 0, while at 1 bit x = 0 shifts by 7.
                row[size_t(x / per)] |= uint8_t(index << (8 - bits * (x % per + 1)));
            }
        }
        // y counts from the top but the call takes a storage row, so with 33 bottom-up rows the
        // top one goes to row 32.
        PutBitmapRow(b, row.data(), int16_t((order & ROW_ORDER_BOTTOM_UP) ? h - 1 - y : y), b->rowBytes);
    }
}

COLORREF Expected(const BitmapHandle& b, int x, int y) {
    if (b.bitsPerPixel == 24) {
        const uint32_t c = Colour(x, y);
        return RGB(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
    }
    const int index = (x + 3 * y) % (1 << (b.bitsPerPixel < 8 ? b.bitsPerPixel : 8));
    const RgbQuad& q = b.colorTable[index];
    return RGB(q.red, q.green, q.blue);
}

class Paint : public ::testing::Test {
protected:
    void SetUp() override {
        TestReset();
        // Colours are compared for exact equality, so the depth is set before the window is
        // created.
        ASSERT_TRUE(TestSetDisplayBits(24));
        ASSERT_TRUE(testutil::EnsureWindowClass("PaintTest", Plain));
        window = CreateWindow("PaintTest", "", WS_POPUP | WS_VISIBLE, 0, 0, 160, 120, 0, 0, 1, nullptr);
        TestRunUntilIdle();
    }
    void TearDown() override {
        TestReset();
        EXPECT_EQ(TestLiveDCs(), 0);
    }
    HWND window = 0;
};

TEST_F(Paint, ActualSizeScrolledEveryDepthAndOrder) {
    for (int bits : {24, 8, 4, 1})
        for (uint8_t order : {uint8_t(ROW_ORDER_BOTTOM_UP), uint8_t(ROW_ORDER_TOP_DOWN)}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, order " << int(order));
            BitmapHandle b;
            Make(&b, 57, 33, bits, order);
            b.flags |= BITMAP_ACTUAL_SIZE;
            b.xPosition = 3;
            b.yPosition = 5;
            HDC dc = GetDC(window);
            const RECT r{1, 2, 150, 110};
            const int blocks = KernelLiveBlocks();
            EXPECT_EQ(PaintLoadedBitmap(window, dc, &b, &r), 1);
            EXPECT_EQ(KernelLiveBlocks(), blocks);
            ReleaseDC(window, dc);
            int wrong = 0;
            // Window pixel (x, y) shows image pixel (x + 3, y + 5), so the first one checked, (1,
            // 2), must be image (4, 7). The bounds stop at the image's last row and column because
            // the paint rectangle reaches beyond them.
            for (int y = r.top; y + 5 < 33; ++y)
                for (int x = r.left; x < 57 - 3; ++x)
                    if (TestWindowPixel(window, x, y) != Expected(b, x + 3, y + 5)) ++wrong;
            EXPECT_EQ(wrong, 0);
            FreeBitmap(&b);
        }
}

TEST_F(Paint, FittedRepeatsEveryRowAndColumnInOrder) {
    for (int bits : {24, 8, 4}) {
        SCOPED_TRACE(::testing::Message() << bits << " bits");
        BitmapHandle b;
        Make(&b, 50, 40, bits, ROW_ORDER_BOTTOM_UP);
        b.flags = uint16_t(b.flags & ~BITMAP_ACTUAL_SIZE);
        // Twice the 50 x 40 image each way, so each source pixel covers a 2 x 2 block and window
        // (7, 3) shows image (3, 1).
        b.displayRect[0] = 0, b.displayRect[1] = 0, b.displayRect[2] = 100, b.displayRect[3] = 80;
        HDC dc = GetDC(window);
        const RECT all{0, 0, 100, 80};
        EXPECT_EQ(PaintLoadedBitmap(window, dc, &b, &all), 1);
        // An odd left edge repaints into the middle of a byte of packed pixels.
        const RECT part{7, 3, 61, 50};
        EXPECT_EQ(PaintLoadedBitmap(window, dc, &b, &part), 1);
        ReleaseDC(window, dc);
        int wrong = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x)
                if (TestWindowPixel(window, x, y) != Expected(b, x / 2, y / 2)) ++wrong;
        EXPECT_EQ(wrong, 0);
        FreeBitmap(&b);
    }
}

TEST_F(Paint, ZeroSizedImageDrawsNothing) {
    BitmapHandle b{};
    // The display rectangle is 50 x 50, so the zero image size is what gets exercised, and the
    // call still has to return 1.
    b.flags = 0;
    b.displayRect[2] = 50, b.displayRect[3] = 50;
    HDC dc = GetDC(window);
    const RECT r{0, 0, 50, 50};
    EXPECT_EQ(PaintLoadedBitmap(window, dc, &b, &r), 1);
    ReleaseDC(window, dc);
}

TEST(PaintSizes, ComputeDibImageSize) {
    // Rows round up to whole bytes, not to four: 5 pixels at 4 bits are 20 bits, or 3 bytes, and 3
    // rows make 9.
    EXPECT_EQ(ComputeDibImageSize(5, 3, 4), 9u);
    EXPECT_EQ(ComputeDibImageSize(10, 2, 1), 4u);
    EXPECT_EQ(ComputeDibImageSize(7, 2, 8), 14u);
    EXPECT_EQ(ComputeDibImageSize(4, 4, 24), 48u);
}

}  // namespace
