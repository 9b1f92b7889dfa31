// Screen capture on the headless backend at each display depth: the captured
// rows against the device values the composed screen shows, the colour table
// against the system palette, refused depths, and failures that leave nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/capture.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "tests/support/keepscreen.h"
#include "tests/support/palettes.h"
#include "tests/support/register.h"
#include "tests/support/testutil.h"

namespace {

// Runs during static initialisation, before main and so before any test body. The last argument of
// setenv replaces a value already in the environment, and the tests assert that the call
// succeeded.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

constexpr int kColours = 48;

// The counts are taken when the object is constructed, so it must be declared before the work it
// watches. Check belongs after FreeBitmap, as a bitmap still alive would count as a leak.
struct Leaks {
    int blocks = KernelLiveBlocks(), files = KernelOpenFiles(), dcs = TestLiveDCs(), objects = TestLiveObjects();
    void Check() const {
        EXPECT_EQ(KernelLiveBlocks(), blocks);
        EXPECT_EQ(KernelOpenFiles(), files);
        EXPECT_EQ(TestLiveDCs(), dcs);
        EXPECT_EQ(TestLiveObjects(), objects);
    }
};

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// Entry k of the drawing palette: colours that are none of the static ones.
PALETTEENTRY Entry(int k) { return PALETTEENTRY{BYTE(40 + k * 4), BYTE(200 - k * 3), BYTE((k * 37) % 251), PC_NOCOLLAPSE}; }
// Neighbouring pixels differ by 3 across and 5 down, so a capture shifted by one pixel gives wrong
// colours. Pixel (10, 7) has index (30 + 35) % 48 = 17.
int PatternIndex(int x, int y) { return (x * 3 + y * 5) % kColours; }

// The row the capture must give for (x, y, width) of window's client area at bits,
// built from the device values of the composed screen (0 beyond its edges).
std::vector<uint8_t> ExpectedRow(HWND window, int x, int y, int width, int bits) {
    POINT o{0, 0};
    ClientToScreen(window, &o);
    // The row has its full padded length and starts as zeros. The tests compare whole rows, so the
    // padding of a capture has to be zero too.
    std::vector<uint8_t> row(ComputeRowBytes(int16_t(width), int16_t(bits)), 0);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    for (int i = 0; i < width; ++i) {
        int sx = o.x + x + i, sy = o.y + y;
        uint32_t v = sx >= 0 && sy >= 0 && sx < sw && sy < sh ? TestScreenDevicePixel(sx, sy) : 0;
        if (bits == 24) {
            // The low byte of a 24-bit device value is red, so the row is red, green, blue,
            // matching COLOR_ORDER_RGB.
            row[3 * i] = uint8_t(v);
            row[3 * i + 1] = uint8_t(v >> 8);
            row[3 * i + 2] = uint8_t(v >> 16);
        } else if (bits == 8) {
            row[i] = uint8_t(v);
        } else {
            // The even pixel of each pair goes into the high four bits and the odd one into the
            // low four. The or relies on the row having been zeroed.
            row[i / 2] |= uint8_t((v & 15) << ((i & 1) ? 0 : 4));
        }
    }
    return row;
}

// Looks an index up in the bitmap's own colour table, so a wrong table shows as a wrong colour
// even where the indices are right. Depths other than 24 and 8 are read as 4-bit pairs.
COLORREF CapturedColour(const BitmapHandle& h, const std::vector<uint8_t>& row, int i) {
    if (h.bitsPerPixel == 24) return RGB(row[3 * i], row[3 * i + 1], row[3 * i + 2]);
    int index = h.bitsPerPixel == 8 ? row[i] : (row[i / 2] >> ((i & 1) ? 0 : 4)) & 15;
    const RgbQuad& q = h.colorTable[index];
    return RGB(q.red, q.green, q.blue);
}

// The parameter is the display depth. Two popup windows are set up: target at (100, 80), and
// cover, created later, lying over target's lower right corner.
class Capture : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        testutil::FreshScreen(GetParam());
        // A fatal assertion inside FreshScreen returns from that function alone, so SetUp has to
        // look for it and stop by itself.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(testutil::EnsureWindowClass("CaptureTest", PlainProc));
        target = CreateWindow("CaptureTest", "Target", WS_POPUP | WS_VISIBLE, 100, 80, 160, 100, 0, 0, 1, nullptr);
        cover = CreateWindow("CaptureTest", "Cover", WS_POPUP | WS_VISIBLE, 230, 150, 80, 60, 0, 0, 1, nullptr);
        ASSERT_NE(target, 0);
        ASSERT_NE(cover, 0);
        // Handles the messages from creating the windows first, so that late painting does not
        // wipe out the pattern drawn next.
        TestRunUntilIdle();
        Paint();
        // Capture coordinates count from this window's client area. The setting outlives the test,
        // so TearDown clears it.
        SetCaptureWindow(target);
    }
    void TearDown() override {
        SetCaptureWindow(0);
        testutil::EndScreen();
    }
    // Known pixels: a pattern of palette colours over the target, a plain cover.
    void Paint() {
        palette = testutil::MakePalette(kColours, Entry);
        SetActiveWindow(target);   // a foreground palette gets entries of its own
        HDC dc = GetDC(target);
        HPALETTE old = SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x) SetPixel(dc, x, y, PALETTEINDEX(WORD(PatternIndex(x, y))));
        // Records what each palette colour becomes at this display depth. This has to happen while
        // the palette is still selected and realised in the DC.
        for (int k = 0; k < kColours; ++k) drawn[k] = GetNearestColor(dc, PALETTEINDEX(WORD(k)));
        SelectPalette(dc, old, TRUE);
        ReleaseDC(target, dc);
        dc = GetDC(cover);
        HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
        RECT r{0, 0, 80, 60};
        FillRect(dc, &r, b);
        DeleteObject(b);
        ReleaseDC(cover, dc);
        TestRunUntilIdle();
    }
    HWND target = 0, cover = 0;
    HPALETTE palette = 0;
    COLORREF drawn[kColours]{};
};

struct Rect {
    const char* name;
    int x, y, width, height;
};

}  // namespace

// Checks every captured row twice: byte for byte against the device values of the screen, and as
// colours against what Paint drew.
TEST_P(Capture, RowsAreWhatTheScreenShows) {
    const int bits = GetParam();
    // With target at screen x 100, the case at x -130 starts at screen x -30, so its first 30
    // columns lie off the screen and must be 0. The case at (120, 60) crosses both the cover and
    // target's right edge.
    const Rect cases[] = {
        {"inside", 10, 7, 37, 23},
        {"the whole window", 0, 0, 160, 100},
        {"over the top left edge", -15, -9, 40, 30},
        {"into the window above it", 120, 60, 70, 50},
        {"past the screen's left edge", -130, 5, 60, 10},
        {"one pixel", 5, 5, 1, 1},
        {"one column", 159, 0, 1, 100},
    };
    for (const Rect& c : cases) {
        SCOPED_TRACE(c.name);
        Leaks leaks;
        BitmapHandle h{};
        ASSERT_EQ(CaptureScreenArea(&h, int16_t(c.x), int16_t(c.y), int16_t(c.width), int16_t(c.height), int16_t(bits)), 1);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.bitsPerPixel, bits);
        EXPECT_EQ(h.rowBytes, ComputeRowBytes(int16_t(c.width), int16_t(bits)));
        EXPECT_EQ(h.rowOrder, ROW_ORDER_TOP_DOWN);
        EXPECT_EQ(h.colorOrder, COLOR_ORDER_RGB);
        std::vector<uint8_t> row(h.rowBytes);
        int wrong_rows = 0, wrong_colours = 0;
        for (int r = 0; r < c.height; ++r) {
            ASSERT_EQ(GetBitmapRow(&h, row.data(), int16_t(r), h.rowBytes), h.rowBytes);
            if (row != ExpectedRow(target, c.x, c.y + r, c.width, bits)) ++wrong_rows;
            // Inside the target and clear of the cover: the colour that was drawn there.
            for (int i = 0; i < c.width; ++i) {
                int x = c.x + i, y = c.y + r;
                // The cover begins at 230 - 100 = 130 and 150 - 80 = 70 in target's coordinates
                // and reaches past target's right and bottom edges, so two lower bounds describe
                // the hidden corner.
                bool mine = x >= 0 && y >= 0 && x < 160 && y < 100 && !(x >= 130 && y >= 70);
                if (mine && CapturedColour(h, row, i) != drawn[PatternIndex(x, y)]) ++wrong_colours;
            }
        }
        EXPECT_EQ(wrong_rows, 0);
        EXPECT_EQ(wrong_colours, 0);
        FreeBitmap(&h);
        leaks.Check();
    }
}

// All 256 table entries must match the system palette at each display depth, including 24 bits,
// where the pixels do not use the table.
TEST_P(Capture, ColourTableIsTheSystemPalette) {
    BitmapHandle h{};
    ASSERT_EQ(CaptureScreenArea(&h, 0, 0, 8, 2, int16_t(GetParam())), 1);
    PALETTEENTRY sys[256];
    HDC dc = GetDC(0);
    ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, sys), 256u);
    ReleaseDC(0, dc);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(h.colorTable[i].red, sys[i].peRed) << i;
        EXPECT_EQ(h.colorTable[i].green, sys[i].peGreen) << i;
        EXPECT_EQ(h.colorTable[i].blue, sys[i].peBlue) << i;
        EXPECT_EQ(h.colorTable[i].reserved, 0) << i;
    }
    if (GetParam() == 8) {
        // The drawing palette is in it: realised into entries of their own.
        int found = 0;
        // The search leaves out the first and last ten entries, which hold the static colours.
        // Stopping at the first match counts each drawing colour at most once, so found can equal
        // kColours only if all are present.
        for (int k = 0; k < kColours; ++k)
            for (int i = 10; i < 246; ++i)
                if (RGB(sys[i].peRed, sys[i].peGreen, sys[i].peBlue) == RGB(Entry(k).peRed, Entry(k).peGreen, Entry(k).peBlue)) {
                    ++found;
                    break;
                }
        EXPECT_EQ(found, kColours);
    }
    FreeBitmap(&h);
}

TEST_P(Capture, TemporaryFileStorageGivesTheSameRows) {
    testutil::ScratchTmp tmp;
    BitmapHandle mem{}, file{};
    ASSERT_EQ(CaptureScreenArea(&mem, -3, -2, 400, 200, int16_t(GetParam())), 1);
    // Even the smallest image is above the limit: at 4 bits 400 pixels take 200 bytes, and 200
    // rows make 40000.
    KernelSetBlockLimit(36000);   // above the row cache, below the image: it goes to a file
    int16_t r = CaptureScreenArea(&file, -3, -2, 400, 200, int16_t(GetParam()));
    // The limit is lifted before the result is asserted, so a failure here does not carry it into
    // later tests.
    KernelSetBlockLimit(0);
    ASSERT_EQ(r, 1);
    EXPECT_TRUE(file.flags & BITMAP_IN_TEMP_FILE);
    std::vector<uint8_t> a(mem.rowBytes), b(file.rowBytes);
    for (int16_t y = 0; y < 200; ++y) {
        GetBitmapRow(&mem, a.data(), y, mem.rowBytes);
        GetBitmapRow(&file, b.data(), y, file.rowBytes);
        ASSERT_EQ(a, b) << "row " << y;
    }
    FreeBitmap(&mem);
    FreeBitmap(&file);
    // Freeing the bitmap must also delete its temporary file.
    EXPECT_TRUE(tmp.list().empty());
}

// Every allocation that can fail, in turn: a clear code, and nothing kept.
TEST_P(Capture, AllocationFailuresFreeEverything) {
    testutil::ScratchTmp tmp;
    std::vector<int16_t> results;
    // Fails a different allocation on each pass. Once n is beyond the number the capture makes,
    // nothing fails and the result is 1, so both outcomes are valid inside the loop.
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Leaks leaks;
        BitmapHandle h{};
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        int16_t r = CaptureScreenArea(&h, 2, 3, 120, 40, int16_t(GetParam()));
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        results.push_back(r);
        if (r == 1) FreeBitmap(&h);
        else EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY | BITMAP_IN_TEMP_FILE), 0);
        leaks.Check();
        EXPECT_TRUE(tmp.list().empty());
    }
    // The block fails over to a file; the row buffer's failure is the library's own code.
    EXPECT_NE(std::find(results.begin(), results.end(), ERR_NO_MEMORY), results.end());
    EXPECT_NE(std::find(results.begin(), results.end(), 1), results.end());
    // Nothing to allocate with: the storage's own code.
    Leaks leaks;
    BitmapHandle h{};
    KernelSetBlockLimit(100);
    // The block limit of 100 keeps the image out of memory, as even at 4 bits it needs 40 rows of
    // 60 bytes. The failed open then takes away the temporary file as well.
    KernelFailCall(FAULT_OPEN, 1);
    int16_t r = CaptureScreenArea(&h, 2, 3, 120, 40, int16_t(GetParam()));
    KernelFailCall(FAULT_OPEN, 0);
    KernelSetBlockLimit(0);
    EXPECT_EQ(r, ERR_NO_MEMORY);
    EXPECT_EQ(h.flags & BITMAP_HAS_STORAGE, 0);
    leaks.Check();
    EXPECT_TRUE(tmp.list().empty());
}

// No device bitmap (wider than the device makes one) or no device context: 0,
// with the storage, the memory DC and the window's DC given back.
TEST_P(Capture, DeviceFailuresFreeEverything) {
    const int bits = GetParam();
    // Counts whole bytes per pixel, so that a row just exceeds 16384 bytes: 5462 pixels at 24
    // bits, 16385 at 8 and at 4.
    const int too_wide = 16384 / ((bits + 7) / 8) + 1;
    {
        Leaks leaks;
        BitmapHandle h{};
        EXPECT_EQ(CaptureScreenArea(&h, 0, 0, int16_t(too_wide), 2, int16_t(bits)), 0);
        EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY), 0);
        leaks.Check();
    }
    // The window is created and destroyed before the counts are taken, leaving a stale handle for
    // which no device context can be had.
    HWND gone = CreateWindow("CaptureTest", "Gone", WS_POPUP, 0, 0, 10, 10, 0, 0, 1, nullptr);
    DestroyWindow(gone);
    SetCaptureWindow(gone);
    Leaks leaks;
    BitmapHandle h{};
    EXPECT_EQ(CaptureScreenArea(&h, 0, 0, 5, 5, int16_t(bits)), 0);
    EXPECT_EQ(h.flags & BITMAP_HAS_STORAGE, 0);
    leaks.Check();
}

INSTANTIATE_TEST_SUITE_P(Depths, Capture, ::testing::Values(24, 8, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "bits"; });

// Capture depths against the display's: a depth the one-line bitmap would
// overrun the row with, or that has no rows, is refused before anything is
// touched; the rest fill exactly their rows.
TEST(CaptureDepth, RefusedDepthsTouchNothingAndTheRestStayInTheirRows) {
    ASSERT_TRUE(kHeadless);
    struct Case {
        int display, bits, width;
        int16_t want;
    };
    // For display 8, bits 4 and width 101, a device line takes 101 bytes while the 4-bit pixels
    // fill 51, so the depth is refused. Widths 0 and -3 come with a permitted depth, so ERR_RANGE
    // is due to the width.
    const Case cases[] = {
        {8, 1, 100, ERR_UNSUPPORTED}, {8, 4, 101, ERR_UNSUPPORTED}, {8, 3, 50, ERR_UNSUPPORTED},
        {8, 64, 10, ERR_UNSUPPORTED}, {8, 2, 7, ERR_UNSUPPORTED},   {8, 0, 7, ERR_UNSUPPORTED},
        {24, 4, 33, ERR_UNSUPPORTED}, {24, 12, 9, ERR_UNSUPPORTED}, {4, 1, 100, ERR_UNSUPPORTED},
        {4, 2, 9, ERR_UNSUPPORTED},   {8, 8, 0, ERR_RANGE},         {8, 8, -3, ERR_RANGE},
        {8, 8, 1, 1},                 {8, 16, 11, 1},               {8, 24, 5, 1},
        {8, 32, 3, 1},                {24, 8, 10, 1},               {24, 32, 7, 1},
        {4, 4, 101, 1},               {4, 8, 13, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("display " + std::to_string(c.display) + ", bits " + std::to_string(c.bits) + ", width " +
                     std::to_string(c.width));
        testutil::FreshScreen(c.display);
        if (HasFatalFailure()) return;
        Leaks leaks;
        BitmapHandle h;
        // The filler makes any write to a refused record visible; with a zeroed record, clearing
        // it would go unnoticed. It also means that an accepted capture must set up the record
        // without relying on its earlier contents.
        std::memset(&h, 0xA5, sizeof h);
        BitmapHandle before = h;
        int16_t r = CaptureScreenArea(&h, 0, 0, int16_t(c.width), 3, int16_t(c.bits));
        EXPECT_EQ(r, c.want);
        if (r != 1) {
            EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0) << "the caller's record changed";
        } else {
            EXPECT_EQ(h.rowBytes, ComputeRowBytes(int16_t(c.width), int16_t(c.bits)));
            FreeBitmap(&h);
        }
        leaks.Check();
    }
    // Puts the display back to 24 bits, so that later tests do not inherit the depth of the last
    // case.
    TestReset();
    TestSetDisplayBits(24);
}

TEST(CaptureDepth, OnePixelAtEightBitsIsItsIndexInByteZero) {
    ASSERT_TRUE(kHeadless);
    TestReset();
    ASSERT_TRUE(TestSetDisplayBits(8));
    ASSERT_TRUE(testutil::EnsureWindowClass("CaptureOne", PlainProc));
    HWND w = CreateWindow("CaptureOne", "One", WS_POPUP | WS_VISIBLE, 50, 50, 20, 20, 0, 0, 1, nullptr);
    TestRunUntilIdle();
    HDC dc = GetDC(w);
    SetPixel(dc, 3, 4, RGB(255, 0, 0));   // the static red, entry 249
    ReleaseDC(w, dc);
    SetCaptureWindow(w);
    BitmapHandle h{};
    ASSERT_EQ(CaptureScreenArea(&h, 3, 4, 1, 1, 8), 1);
    // One pixel is one byte, padded to the four-byte row unit.
    EXPECT_EQ(h.rowBytes, 4);
    // Starts as ones so that the zeros expected in bytes 1 to 3 must have been written by
    // GetBitmapRow.
    uint8_t row[4] = {1, 1, 1, 1};
    ASSERT_EQ(GetBitmapRow(&h, row, 0, 4), 4);
    EXPECT_EQ(row[0], 249);
    EXPECT_EQ(row[1] | row[2] | row[3], 0);
    EXPECT_EQ(h.colorTable[249].red, 255);
    EXPECT_EQ(h.colorTable[249].green, 0);
    FreeBitmap(&h);
    SetCaptureWindow(0);
    TestReset();
    TestSetDisplayBits(24);
}
