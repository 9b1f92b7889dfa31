// Drawing on the headless backend at each display depth, checked pixel by
// pixel against references computed here: SetDIBitsToDevice geometry,
// blits, fills, lines, text, and the palette device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/testapi.h"
#include "tests/support/keepscreen.h"
#include "tests/support/register.h"

namespace {

// Draws through the platform's GDI calls into windows on the headless backend and reads the pixels
// back. Expected colours are worked out from kVga and MakeDib's index pattern, not from stored
// pictures. The Gdi tests run at 24, 8 and 4 bits on a canvas inside a frame; the PaletteDevice
// tests run at 8 bits with two top-level windows sharing one system palette. PlainProc counts
// palette messages and paints in two globals, which both fixtures reset once their windows have
// settled. The backend is chosen while globals are initialised, before the tests run, and both
// fixtures assert that this succeeded.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

// The 16 colours every depth shows exactly (static colours at 8 bits).
const COLORREF kVga[16] = {
    RGB(0, 0, 0),     RGB(128, 0, 0),     RGB(0, 128, 0),     RGB(128, 128, 0), RGB(0, 0, 128), RGB(128, 0, 128),
    RGB(0, 128, 128), RGB(192, 192, 192), RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0), RGB(255, 255, 0),
    RGB(0, 0, 255),   RGB(255, 0, 255),   RGB(0, 255, 255),   RGB(255, 255, 255),
};

// Counted over all windows of PlainProc together: one broadcast to two windows adds 2.
int g_palette_changed = 0;
int g_paints = 0;
// Counts, then hands the message on. DefWindowProc has to see WM_PAINT, for it validates the
// window; otherwise the paint request would come back again and again.
LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PALETTECHANGED) ++g_palette_changed;
    if (m == WM_PAINT) ++g_paints;
    return DefWindowProc(h, m, w, l);
}

// A DIB with an index pattern, rows bottom first.
struct Dib {
    // Pixels, pixels, and bits per pixel: 1, 4, 8 or 24.
    int width, height, bits;
    std::vector<uint8_t> header;   // header and colour table
    // stride() * height bytes; row 0 is the bottom line of the picture.
    std::vector<uint8_t> rows;
    // Rows are padded to 4 bytes. 37 pixels take (37 + 31) / 32 * 4 = 8 bytes at 1 bit, and 112 at
    // 24 bits, where the pixels alone need 111.
    size_t stride() const { return ((size_t(width) * bits + 31) / 32) * 4; }
    // The pattern the checks compute again for themselves; r counts from the bottom. (2, 3) gives
    // (14 + 9) % 16 = 7. A step in x changes the index by 7 and a step in r by 3, so a picture off
    // by one pixel or row shows wrong colours. One bit gives a chequerboard.
    int index(int x, int r) const { return bits == 1 ? (x + r) % 2 : (x * 7 + r * 3) % 16; }
    COLORREF colour(int x, int r) const { return bits == 1 ? (index(x, r) ? kVga[15] : kVga[0]) : kVga[index(x, r)]; }
    // Points into header, so it is valid only while this Dib lives and header is not resized.
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(header.data()); }
};

// Builds header, colour table and padded rows by hand. Every depth shows the same kVga colours for
// the same index, except 1 bit, which has just black and white. Depths above 8 bits get no table.
Dib MakeDib(int width, int height, int bits) {
    Dib d{width, height, bits, {}, {}};
    int colours = bits <= 8 ? (1 << bits) : 0;
    // 40 bytes of header and 4 for each colour: 48 at 1 bit, 104 at 4, 1064 at 8, and 40 at 24.
    d.header.assign(40 + 4 * colours, 0);
    // A positive height means that the rows run from the bottom up, as index() and colour() count
    // them.
    BITMAPINFOHEADER h{40, width, height, 1, WORD(bits), BI_RGB, 0, 0, 0, DWORD(colours), 0};
    std::memcpy(d.header.data(), &h, 40);
    for (int i = 0; i < colours; ++i) {
        // At 8 bits the 16 colours repeat through the 256 entries; the pattern uses the first 16.
        COLORREF c = kVga[bits == 1 ? (i ? 15 : 0) : i % 16];
        // A table entry is stored blue, green, red, and a fourth byte left at zero.
        d.header[40 + 4 * i] = GetBValue(c);
        d.header[41 + 4 * i] = GetGValue(c);
        d.header[42 + 4 * i] = GetRValue(c);
    }
    d.rows.assign(d.stride() * height, 0);
    for (int r = 0; r < height; ++r) {
        uint8_t* row = &d.rows[r * d.stride()];
        for (int x = 0; x < width; ++x) {
            int v = bits == 1 ? (d.index(x, r) ? 1 : 0) : d.index(x, r);
            // The leftmost pixel sits in the highest bits. At 1 bit, x = 10 is bit 5 of byte 1; at
            // 4 bits, x = 3 is the low half of byte 1. The bits are or-ed in, which relies on rows
            // starting out as zeros.
            if (bits == 1) row[x / 8] |= uint8_t(v << (7 - x % 8));
            else if (bits == 4) row[x / 2] |= uint8_t(v << ((x & 1) ? 0 : 4));
            else if (bits == 8) row[x] = uint8_t(v);
            else {
                // With no table the pixel carries the colour itself, again blue first.
                COLORREF c = kVga[v];
                row[3 * x] = GetBValue(c);
                row[3 * x + 1] = GetGValue(c);
                row[3 * x + 2] = GetRValue(c);
            }
        }
    }
    return d;
}

// A header for `count` rows of d (biHeight = count).
std::vector<uint8_t> BandHeader(const Dib& d, int count) {
    // The colour table is copied along with the header, so a band maps its indices as the whole
    // picture does. Bytes 8 to 11 are biHeight.
    std::vector<uint8_t> h = d.header;
    int32_t hh = count;
    std::memcpy(h.data() + 8, &hh, 4);
    return h;
}

// The test parameter is the display depth in bits.
class Gdi : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        testutil::FreshScreen(GetParam());
        // An ASSERT inside a helper ends only that helper, so SetUp has to look for itself whether
        // it failed.
        if (HasFatalFailure()) return;
        // A system colour passes as a class brush when given as its index plus one.
        // SiblingsAndParentsClip looks for this colour beside the canvas.
        ASSERT_TRUE(testutil::EnsureWindowClass("GdiTest", PlainProc, HBRUSH(COLOR_APPWORKSPACE + 1)));
        ASSERT_TRUE(testutil::EnsureWindowClass("GdiBare", PlainProc));
        frame = CreateWindow("GdiTest", "Frame", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 20, 20, 300, 220, 0, 0, 1, nullptr);
        // Covers x 10 to 89 and y 10 to 69 of the frame's client area. The pixel loops below count
        // on 80 x 60.
        canvas = CreateWindow("GdiBare", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 10, 10, 80, 60, frame, HMENU(1), 1, nullptr);
        TestRunUntilIdle();
        // Comes after the loop has run, so no pending paint from the creation can cover the known
        // colour.
        Clear(canvas, kVga[7]);
        g_palette_changed = 0;
        g_paints = 0;
    }
    void TearDown() override {
        testutil::EndScreen();
    }
    // Fills the client area at once through a DC of its own, without a WM_PAINT. FillRect takes
    // the brush as an argument and leaves it unselected, so it can be deleted straight after.
    void Clear(HWND w, COLORREF c) {
        HDC dc = GetDC(w);
        HBRUSH b = CreateSolidBrush(c);
        RECT r;
        GetClientRect(w, &r);
        FillRect(dc, &r, b);
        DeleteObject(b);
        ReleaseDC(w, dc);
    }
    HWND frame = 0, canvas = 0;
};

// One SetDIBitsToDevice call in the order of its arguments. y_src counts from the bottom of the
// DIB; start and count say which scans the buffer holds.
struct DibCase {
    const char* name;
    int x_dest, y_dest, width, height, x_src, y_src, start, count;
};

}  // namespace

// Every DIB depth, every call pattern, clipped and not, against the direct model.
TEST_P(Gdi, SetDIBitsToDeviceGeometry) {
    // The cases differ in what they cut off. "odd start pixel" begins at source x = 5, in the
    // middle of a byte at both 1 and 4 bits, and "clipped by the client" starts 7 pixels left of
    // the canvas and runs past its bottom.
    const DibCase cases[] = {
        {"whole", 0, 0, 37, 23, 0, 0, 0, 23},
        {"source window", 5, 4, 20, 15, 3, 2, 0, 23},
        {"some scans", 2, 1, 37, 23, 0, 0, 6, 9},
        {"odd start pixel", 1, 2, 30, 10, 5, 7, 3, 17},
        {"clipped by the client", -7, 45, 37, 23, 0, 0, 0, 23},
        {"beyond the source", 60, 30, 50, 50, 20, 10, 0, 23},
    };
    // The source depth varies independently of the display depth, so each pairing is drawn.
    for (int bits : {1, 4, 8, 24}) {
        Dib d = MakeDib(37, 23, bits);
        for (const DibCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bits) + " bits");
            Clear(canvas, kVga[7]);
            HDC dc = GetDC(canvas);
            // The pointer goes to the first scan handed over, not to scan 0 of the DIB: with start
            // = 6 it skips 6 strides.
            const uint8_t* first = d.rows.data() + d.stride() * c.start;
            // The result is the number of scans handed over, even when clipping keeps some of them
            // off the canvas.
            EXPECT_EQ(SetDIBitsToDevice(dc, c.x_dest, c.y_dest, c.width, c.height, c.x_src, c.y_src, c.start, c.count,
                                        first, d.info(), DIB_RGB_COLORS),
                      c.count);
            ReleaseDC(canvas, dc);
            int bad = 0;
            // Stops after three wrong pixels, so one misplaced picture does not fill the log with
            // thousands of lines.
            for (int y = 0; y < 60 && bad < 3; ++y)
                for (int x = 0; x < 80 && bad < 3; ++x) {
                    COLORREF want = kVga[7];
                    // Screen rows run down and scans run up. In "source window" y = 4 takes scan 2
                    // + 15 - 1 - 0 = 16 and y = 18 takes scan 2.
                    int sx = c.x_src + x - c.x_dest, r = c.y_src + c.height - 1 - (y - c.y_dest);
                    bool inside = x >= c.x_dest && x < c.x_dest + c.width && y >= c.y_dest && y < c.y_dest + c.height;
                    // A pixel must lie in the target rectangle, in the DIB and in the scans handed
                    // over; otherwise the canvas keeps its colour. In "some scans" r = 23 - y, so
                    // scans 6 to 14 paint only rows 9 to 17.
                    if (inside && sx >= 0 && sx < d.width && r >= 0 && r < d.height && r >= c.start && r < c.start + c.count)
                        want = d.colour(sx, r);
                    COLORREF got = TestWindowPixel(canvas, x, y);
                    if (got != want) {
                        ++bad;
                        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got << " not " << want;
                    }
                }
        }
        // Row by row and in bottom-up bands, as the line callbacks draw.
        for (int band : {1, 5}) {
            SCOPED_TRACE("bands of " + std::to_string(band) + " at " + std::to_string(bits) + " bits");
            Clear(canvas, kVga[7]);
            HDC dc = GetDC(canvas);
            for (int r0 = 0; r0 < d.height; r0 += band) {
                // The last band may be shorter: with 23 rows in bands of 5 it starts at row 20 and
                // has 3.
                int n = std::min(band, d.height - r0);
                std::vector<uint8_t> h = BandHeader(d, n);
                // Each band is a small DIB of its own with start 0 and height n. Bands begin with
                // the bottom rows, so they climb the canvas: the first band of 5 lands at y = 18,
                // the last at y = 0.
                SetDIBitsToDevice(dc, 0, d.height - r0 - n, d.width, n, 0, 0, 0, n, d.rows.data() + d.stride() * r0,
                                  reinterpret_cast<const BITMAPINFO*>(h.data()), DIB_RGB_COLORS);
            }
            ReleaseDC(canvas, dc);
            int bad = 0;
            for (int y = 0; y < d.height && bad < 3; ++y)
                for (int x = 0; x < d.width && bad < 3; ++x) {
                    // Put together, the bands must equal the whole DIB drawn at (0, 0).
                    int r = d.height - 1 - y;
                    COLORREF want = d.colour(x, r);
                    if (TestWindowPixel(canvas, x, y) != want) ++bad, ADD_FAILURE() << x << "," << y;
                }
        }
    }
}

// Draws a DIB far larger than the canvas and looks at three places: under the sibling, on the free
// canvas, and on the frame beside it. Both children have WS_CLIPSIBLINGS, which is what keeps the
// canvas from painting over its neighbour.
TEST_P(Gdi, SiblingsAndParentsClip) {
    // A sibling above the canvas keeps its pixels; so does the frame outside the canvas.
    HWND over = CreateWindow("GdiBare", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 50, 20, 60, 30, frame, HMENU(2), 1, nullptr);
    TestRunUntilIdle();
    Clear(over, kVga[4]);
    Dib d = MakeDib(200, 100, 24);
    HDC dc = GetDC(canvas);
    SetDIBitsToDevice(dc, 0, 0, 200, 100, 0, 0, 0, 100, d.rows.data(), d.info(), DIB_RGB_COLORS);
    ReleaseDC(canvas, dc);
    EXPECT_EQ(TestWindowPixel(over, 5, 5), kVga[4]);          // (55, 25) in the frame: covered
    // Clear of the sibling, which covers the canvas from x = 40, y = 10. Row 5 from the top is
    // scan 94 of 100.
    EXPECT_EQ(TestWindowPixel(canvas, 30, 5), d.colour(30, 99 - 5));
    HDC screen = GetDC(0);
    // x = 95 is past the canvas's right edge at 89, though the DIB would reach it. The system
    // colour may not exist at every depth, so the nearest one shown is expected.
    EXPECT_EQ(TestWindowPixel(frame, 95, 5), GetNearestColor(screen, GetSysColor(COLOR_APPWORKSPACE)));
    ReleaseDC(0, screen);
}

// Works through one canvas step by step; later checks use the white and black areas that earlier
// fills have left.
TEST_P(Gdi, FillsLinesAndRasterOps) {
    HDC dc = GetDC(canvas);
    PatBlt(dc, 0, 0, 80, 60, WHITENESS);
    EXPECT_EQ(TestWindowPixel(canvas, 3, 3), RGB(255, 255, 255));
    // Right and bottom edges are left out: 10 x 10 from (0, 0) ends at pixel 9.
    PatBlt(dc, 0, 0, 10, 10, BLACKNESS);
    EXPECT_EQ(TestWindowPixel(canvas, 9, 9), RGB(0, 0, 0));
    EXPECT_EQ(TestWindowPixel(canvas, 10, 9), RGB(255, 255, 255));
    HBRUSH red = CreateSolidBrush(kVga[9]);
    HGDIOBJ old = SelectObject(dc, red);
    PatBlt(dc, 20, 20, 5, 5, PATCOPY);
    EXPECT_EQ(TestWindowPixel(canvas, 24, 24), kVga[9]);
    EXPECT_FALSE(DeleteObject(red));   // still selected
    // The old brush has to go back first, as a selected brush cannot be deleted.
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(red));
    // Lines leave out their end point; R2_NOT twice restores.
    HPEN pen = CreatePen(PS_SOLID, 1, kVga[12]);
    old = SelectObject(dc, pen);
    MoveTo(dc, 30, 40);
    LineTo(dc, 40, 40);
    EXPECT_EQ(TestWindowPixel(canvas, 30, 40), kVga[12]);
    EXPECT_EQ(TestWindowPixel(canvas, 39, 40), kVga[12]);
    EXPECT_EQ(TestWindowPixel(canvas, 40, 40), RGB(255, 255, 255));
    SelectObject(dc, old);
    DeleteObject(pen);
    // Row 5 holds black up to x = 9 and white after it, so the inversion is tried on both.
    std::vector<COLORREF> before;
    for (int x = 0; x < 80; ++x) before.push_back(TestWindowPixel(canvas, x, 5));
    SetROP2(dc, R2_NOT);
    for (int pass = 0; pass < 2; ++pass) {
        MoveTo(dc, 0, 5);
        // The end point 80 lies just off the canvas and is left out, so the line covers all of 0
        // to 79.
        LineTo(dc, 80, 5);
        if (pass == 0) { EXPECT_EQ(TestWindowPixel(canvas, 15, 5), RGB(0, 0, 0)); }
    }
    for (int x = 0; x < 80; ++x) EXPECT_EQ(TestWindowPixel(canvas, x, 5), before[size_t(x)]) << x;
    // R2_NOT would also act on the inside of the Rectangle below and leave (55, 15) black.
    SetROP2(dc, R2_COPYPEN);
    // Rectangle: pen outline, brush inside; FillRect takes system colour brushes.
    Rectangle(dc, 50, 10, 60, 20);
    // The DC has its default black pen and white brush again. The outline lies inside the given
    // corners, at 50 and 59 across, 10 and 19 down; (60, 20) is already outside.
    EXPECT_EQ(TestWindowPixel(canvas, 50, 10), RGB(0, 0, 0));
    EXPECT_EQ(TestWindowPixel(canvas, 59, 19), RGB(0, 0, 0));
    EXPECT_EQ(TestWindowPixel(canvas, 55, 15), RGB(255, 255, 255));
    EXPECT_EQ(TestWindowPixel(canvas, 60, 20), RGB(255, 255, 255));
    RECT r{0, 50, 10, 60};
    // A system colour brush is just the index plus one, with no object to delete.
    FillRect(dc, &r, HBRUSH(COLOR_WINDOWFRAME + 1));
    EXPECT_EQ(TestWindowPixel(canvas, 5, 55), RGB(0, 0, 0));
    ReleaseDC(canvas, dc);
}

// Copies a line from the window to a bitmap and back, and checks the bitmap's raw bytes at each
// depth in between.
TEST_P(Gdi, BlitsReadTheScreen) {
    // A second window covers part of the canvas: a copy of the canvas shows it.
    HWND cover = CreateWindow("GdiBare", "Cover", WS_POPUP | WS_VISIBLE, 0, 0, 30, 30, 0, 0, 1, nullptr);
    POINT at{60, 0};
    // A pop-up window is placed in screen coordinates, so the canvas's x = 60 must be converted.
    ClientToScreen(canvas, &at);
    SetWindowPos(cover, HWND_TOP, at.x, at.y, 30, 30, 0);
    TestRunUntilIdle();
    Clear(cover, kVga[10]);
    HDC dc = GetDC(canvas);
    // The cover keeps its green, since the canvas DC is clipped by the window above it.
    PatBlt(dc, 0, 0, 80, 60, BLACKNESS);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bm = CreateCompatibleBitmap(dc, 100, 1);
    HGDIOBJ old = SelectObject(mem, bm);
    // One line of 100 pixels from x = 0: 60 of canvas, then the cover, then beyond.
    EXPECT_TRUE(StretchBlt(mem, 0, 0, 100, 1, dc, 0, 5, 100, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(mem, 10, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(mem, 65, 0), kVga[10]);
    // Too small on purpose for the 300 bytes the line takes at 24 bits, yet enough for pixel 65,
    // which ends at byte 197.
    std::vector<uint8_t> bits(200);
    LONG n = GetBitmapBits(bm, LONG(bits.size()), bits.data());
    int bpp = GetDeviceCaps(dc, BITSPIXEL);
    // Bitmap rows are padded to 2 bytes, and the result is capped by the buffer: 200 at 24 bits,
    // 100 at 8, 50 at 4.
    EXPECT_EQ(n, ((100 * bpp + 15) / 16) * 2 < 200 ? ((100 * bpp + 15) / 16) * 2 : 200);
    if (bpp == 24) {
        EXPECT_EQ(bits[3 * 65], 0);     // R,G,B bytes: green
        EXPECT_EQ(bits[3 * 65 + 1], 255);
    } else if (bpp == 8) {
        // At 8 bits a byte is an index into the system palette, so the colour is looked up there.
        PALETTEENTRY sys[256];
        ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, sys), 256u);
        const PALETTEENTRY& e = sys[bits[65]];
        EXPECT_EQ(RGB(e.peRed, e.peGreen, e.peBlue), kVga[10]);
    } else {
        // Two pixels share a byte, the even one in the high half. Pixel 65 is the low half of byte
        // 32, and it holds green's index in kVga.
        EXPECT_EQ((bits[65 / 2] >> ((65 & 1) ? 0 : 4)) & 15, 10);
    }
    // Back into the window, shifted.
    BitBlt(dc, 0, 20, 100, 1, mem, 0, 0, SRCCOPY);
    EXPECT_EQ(TestWindowPixel(canvas, 59, 20), RGB(0, 0, 0));
    // The bitmap must leave the memory DC before it can be deleted; the count at the end allows no
    // object left over.
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(canvas, dc);
    EXPECT_EQ(TestLiveObjects(), 0);
}

// Inverts a rectangle's outline across windows and desktop twice, and expects the screen byte for
// byte as it was.
TEST_P(Gdi, RubberBandOnTheScreenUndoesItself) {
    HWND other = CreateWindow("GdiTest", "Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 150, 200, 150, 0, 0, 1, nullptr);
    TestRunUntilIdle();
    int w, h;
    std::vector<uint8_t> before = TestScreenshot(&w, &h);
    // A DC for the whole display, which draws over the windows instead of being clipped by them.
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    SetROP2(screen, R2_NOT);
    // Each line starts at the point the one before left out, so a corner is inverted once. Drawn
    // twice, it would look untouched after the first pass.
    auto frame_xor = [&](POINT a, POINT b) {
        MoveTo(screen, a.x, a.y);
        LineTo(screen, b.x, a.y);
        LineTo(screen, b.x, b.y);
        LineTo(screen, a.x, b.y);
        LineTo(screen, a.x, a.y);
    };
    POINT a{5, 5}, b{300, 250};   // across both windows and the desktop
    frame_xor(a, b);
    std::vector<uint8_t> drawn = TestScreenshot(nullptr, nullptr);
    EXPECT_NE(drawn, before);
    // Corners are drawn once: each pixel of the outline differs from before.
    size_t corner = (size_t(b.y) * w + b.x) * 3;
    EXPECT_NE(std::vector<uint8_t>(drawn.begin() + corner, drawn.begin() + corner + 3),
              std::vector<uint8_t>(before.begin() + corner, before.begin() + corner + 3));
    frame_xor(a, b);
    EXPECT_EQ(TestScreenshot(nullptr, nullptr), before);
    DeleteDC(screen);
    DestroyWindow(other);
}

// DCs given back in any order stay counted right, and a window's end stops
// only its own DCs: another window's DC made before and after still draws.
TEST_P(Gdi, DcsOfAnEndedWindowDrawNothingOthersStillDraw) {
    HWND other = CreateWindow("GdiBare", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 120, 10, 40, 40, frame, HMENU(2), 1, nullptr);
    TestRunUntilIdle();
    // Counts are compared with this, as other DCs may be alive already.
    const int base = TestLiveDCs();
    std::vector<HDC> mine, theirs;
    for (int i = 0; i < 6; ++i) {
        mine.push_back(GetDC(other));
        theirs.push_back(GetDC(canvas));
    }
    HDC memory = CreateCompatibleDC(theirs[0]);
    // Six for each window and the memory DC.
    EXPECT_EQ(TestLiveDCs(), base + 13);
    // Given back out of order. The memory DC was made from number 0 and must outlive it.
    for (int i : {4, 0, 5}) ReleaseDC(canvas, theirs[size_t(i)]);
    EXPECT_EQ(TestLiveDCs(), base + 10);
    DestroyWindow(other);
    PatBlt(mine[3], 0, 0, 40, 40, BLACKNESS);   // a handle still, drawing nowhere
    // The three DCs of the canvas still held. White and then black through each one: the white can
    // only come from this DC, since the one before left the canvas black.
    for (int i : {1, 2, 3}) {
        PatBlt(theirs[size_t(i)], 0, 0, 80, 60, WHITENESS);
        EXPECT_EQ(TestWindowPixel(canvas, 5 + i, 5), RGB(255, 255, 255)) << i;
        PatBlt(theirs[size_t(i)], 0, 0, 80, 60, BLACKNESS);
        EXPECT_EQ(TestWindowPixel(canvas, 5 + i, 5), RGB(0, 0, 0)) << i;
    }
    // The window is gone by now, but its DCs must still be given back to bring the count down.
    for (HDC dc : mine) ReleaseDC(other, dc);
    for (int i : {3, 1, 2}) ReleaseDC(canvas, theirs[size_t(i)]);
    DeleteDC(memory);
    EXPECT_EQ(TestLiveDCs(), base);
}

// Checks clipped opaque text, tab stops and the font's measures. Limits are loose where they
// depend on the glyphs.
TEST_P(Gdi, TextIsClippedAndMeasured) {
    HDC dc = GetDC(canvas);
    PatBlt(dc, 0, 0, 80, 60, WHITENESS);
    DWORD ext = GetTextExtent(dc, " 50%", 4);
    EXPECT_GT(LOWORD(ext), 10);
    EXPECT_GE(HIWORD(ext), 10);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    // An extent has the width in its low word and the height in its high word; the height is the
    // font's, not that of the ink.
    EXPECT_EQ(HIWORD(ext), tm.tmHeight);
    // "%3d%%" centred in a bar drawn twice with inverse colours, each clipped to its part.
    RECT left{0, 0, 40, 20}, right{40, 0, 80, 20};
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, kVga[4]);
    // Both calls put the text at the same place, so the halves join at x = 40 into one text whose
    // colours swap there.
    ExtTextOut(dc, 10, 2, ETO_OPAQUE | ETO_CLIPPED, &left, " 50%", 4, nullptr);
    SetTextColor(dc, kVga[4]);
    SetBkColor(dc, RGB(255, 255, 255));
    ExtTextOut(dc, 10, 2, ETO_OPAQUE | ETO_CLIPPED, &right, " 50%", 4, nullptr);
    int ink_left = 0, ink_right = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x) {
            COLORREF c = TestWindowPixel(canvas, x, y);
            if (x < 40) {
                // Just two colours may occur: a blended shade at a glyph's edge would fail here.
                EXPECT_TRUE(c == kVga[4] || c == RGB(255, 255, 255));
                ink_left += c == RGB(255, 255, 255);
            } else {
                EXPECT_TRUE(c == kVga[4] || c == RGB(255, 255, 255));
                ink_right += c == kVga[4];
            }
        }
    EXPECT_GT(ink_left, 5);
    EXPECT_GT(ink_right, 0);
    EXPECT_EQ(TestWindowPixel(canvas, 5, 25), RGB(255, 255, 255));   // below the bar: untouched
    // Tab stops count from the tab origin.
    PatBlt(dc, 0, 0, 80, 60, WHITENESS);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    const int16_t tabs[] = {20, 40, 60};
    // With origin 0 the second letter belongs at x = 20. Counted from the text's own start at 5 it
    // would stand at 25, which the limits below exclude.
    LONG tw = TabbedTextOut(dc, 5, 30, "I\tI", 3, 3, tabs, 0);
    int first_ink = -1;
    // Starts at 8 to pass over the first letter, drawn from x = 5.
    for (int x = 8; x < 80 && first_ink < 0; ++x)
        for (int y = 30; y < 30 + tm.tmHeight; ++y)
            if (TestWindowPixel(canvas, x, y) == RGB(0, 0, 0)) { first_ink = x; break; }
    EXPECT_GE(first_ink, 20);
    EXPECT_LT(first_ink, 24);
    // The width runs from the text's start to the end of the second letter, so the 5 before it is
    // taken off.
    EXPECT_EQ(LOWORD(DWORD(tw)), 20 - 5 + LOWORD(GetTextExtent(dc, "I", 1)));
    ReleaseDC(canvas, dc);
    DWORD units = GetDialogBaseUnits();
    EXPECT_GE(LOWORD(units), 5);
    EXPECT_GE(HIWORD(units), 12);
}

// Asks the screen's DC what it can do and compares that with the depth the fixture set.
TEST_P(Gdi, DeviceCapsAndSystemColours) {
    HDC dc = GetDC(0);
    int bits = GetParam();
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), bits);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
    // Only the 8 bit display calls itself a palette device.
    EXPECT_EQ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0, bits == 8);
    EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_BITBLT, 0);
    PALETTEENTRY e[256];
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 16, e), 16u);
    if (bits == 4) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(RGB(e[i].peRed, e[i].peGreen, e[i].peBlue), kVga[i]) << i;
    }
    GetSystemPaletteEntries(dc, 0, 256, e);
    // Indices 249 and 255 are past the end of a 16 colour palette, so 4 bits is left out.
    if (bits != 4) {
        EXPECT_EQ(RGB(e[255].peRed, e[255].peGreen, e[255].peBlue), RGB(255, 255, 255));
        EXPECT_EQ(RGB(e[249].peRed, e[249].peGreen, e[249].peBlue), RGB(255, 0, 0));
    }
    // Memory DCs answer like the display.
    HDC mem = CreateCompatibleDC(dc);
    EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), bits);
    DeleteDC(mem);
    ReleaseDC(0, dc);
}

// Names the runs "24bits", "8bits" and "4bits".
INSTANTIATE_TEST_SUITE_P(Depths, Gdi, ::testing::Values(24, 8, 4), [](const auto& test) {
    return std::to_string(test.param) + "bits";
});

// ---- the palette device ------------------------------------------------------------------------------
namespace {

struct Pal {
    LOGPALETTE lp;
};

// Fills entries 0 to n - 1 by calling entry with each index. It is a plain function pointer, so a
// lambda passed here cannot capture anything. The static buffer is cleared and filled anew on each
// call.
HPALETTE MakePalette(int n, PALETTEENTRY (*entry)(int)) {
    static Pal p;
    std::memset(&p, 0, sizeof p);
    p.lp.palVersion = 0x300;
    p.lp.palNumEntries = WORD(n);
    for (int i = 0; i < n; ++i) p.lp.palPalEntry[i] = entry(i);
    return CreatePalette(&p.lp);
}

// An 8-bit DIB of the given indices with an identity DIB_PAL_COLORS table.
struct PalDib {
    std::vector<uint8_t> header, row;
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(header.data()); }
};
// A picture one row high with a pixel for each index. Since table entry i holds i, a pixel's value
// is directly the number of an entry in the DC's logical palette.
PalDib IndexRow(const std::vector<int>& indices) {
    PalDib d;
    // DIB_PAL_COLORS tables hold 16 bit palette indices instead of colours: 256 of them make 512
    // bytes.
    d.header.assign(40 + 512, 0);
    BITMAPINFOHEADER h{40, LONG(indices.size()), 1, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    std::memcpy(d.header.data(), &h, 40);
    for (int i = 0; i < 256; ++i) {
        // Low byte first; the high byte stays 0, as no index exceeds 255.
        d.header[40 + 2 * i] = uint8_t(i);
        d.header[41 + 2 * i] = 0;
    }
    // Rounded up to 4 bytes: three indices take 4.
    d.row.assign((indices.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < indices.size(); ++i) d.row[i] = uint8_t(indices[i]);
    return d;
}

// The system palette's entry k as it is now, with k from 0 to 255. Unlike a window's pixel it
// shows which slot a realisation has taken.
COLORREF Sys(int k) {
    PALETTEENTRY e[256];
    HDC dc = GetDC(0);
    GetSystemPaletteEntries(dc, 0, 256, e);
    ReleaseDC(0, dc);
    return RGB(e[k].peRed, e[k].peGreen, e[k].peBlue);
}

// Two windows that do not overlap, at 8 bits. Which of them is active decides whose palette is
// realised in the foreground.
class PaletteDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        testutil::FreshScreen(8);
        if (HasFatalFailure()) return;
        WNDCLASS wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "PalTest";
        RegisterClass(&wc);
        a = CreateWindow("PalTest", "A", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 100, 0, 0, 1, nullptr);
        b = CreateWindow("PalTest", "B", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 200, 300, 100, 0, 0, 1, nullptr);
        TestRunUntilIdle();
        g_palette_changed = 0;
        g_paints = 0;
    }
    void TearDown() override {
        testutil::EndScreen();
    }
    HWND a = 0, b = 0;
};

}  // namespace

// Follows one system palette through three owners: a grey ramp in the foreground, a small palette
// in the background, then that palette in the foreground and the ramp pushed back. Each step
// builds on the entries the one before has left.
TEST_F(PaletteDevice, ForegroundAndBackgroundRealisation) {
    // A grey ramp of PC_NOCOLLAPSE entries: the first 236 get entries of their own,
    // black included although a static black exists.
    HPALETTE grey = MakePalette(256, [](int i) { return PALETTEENTRY{BYTE(i), BYTE(i), BYTE(i), PC_NOCOLLAPSE}; });
    // Must come before the palette is realised, or the ramp would be treated as a background
    // palette.
    SetActiveWindow(a);
    HDC dc = GetDC(a);
    HPALETTE old = SelectPalette(dc, grey, FALSE);
    // The 256 entries less the 20 static ones.
    EXPECT_EQ(RealizePalette(dc), 236u);
    EXPECT_EQ(g_palette_changed, 2);   // every top-level window hears of it
    EXPECT_EQ(RealizePalette(dc), 0u);  // nothing new: no second broadcast
    EXPECT_EQ(g_palette_changed, 2);
    // The free slots are 10 to 245, filled in order: logical 0 goes to 10 and logical 235 to 245.
    EXPECT_EQ(Sys(10), RGB(0, 0, 0));
    EXPECT_EQ(Sys(245), RGB(235, 235, 235));
    EXPECT_EQ(Sys(255), RGB(255, 255, 255));   // statics stay
    std::vector<int> idx;
    for (int i = 0; i < 256; ++i) idx.push_back(i);
    PalDib d = IndexRow(idx);
    SetDIBitsToDevice(dc, 0, 0, 256, 1, 0, 0, 0, 1, d.row.data(), d.info(), DIB_PAL_COLORS);
    for (int i = 0; i < 236; ++i) EXPECT_EQ(TestWindowPixel(a, i, 0), RGB(i, i, i)) << i;
    for (int i = 236; i < 256; ++i) EXPECT_EQ(TestWindowPixel(a, i, 0), GetNearestColor(dc, PALETTEINDEX(WORD(i)))) << i;
    // Entries past the free ones map to the nearest colour.
    COLORREF c250 = TestWindowPixel(a, 250, 0);
    // The neighbours of 250 are grey 235 in slot 245 and static white, 15 and 5 away, so either
    // passes.
    EXPECT_LE(std::abs(GetRValue(c250) - 250), 20);
    // Plain entries collapse onto equal colours; a background palette takes what is there.
    HPALETTE plain = MakePalette(3, [](int i) {
        static const PALETTEENTRY e[3] = {{255, 0, 0, 0}, {0, 0, 0, 0}, {100, 100, 100, 0}};
        return e[i];
    });
    HDC dcb = GetDC(b);
    // TRUE keeps the palette in the background whichever window is active.
    SelectPalette(dcb, plain, TRUE);
    g_palette_changed = 0;
    EXPECT_EQ(RealizePalette(dcb), 0u);
    EXPECT_EQ(g_palette_changed, 0);   // the system palette did not change
    SetTextColor(dcb, PALETTEINDEX(2));
    // PALETTEINDEX goes through the palette selected in this DC. Its grey is matched to the ramp's
    // entry 100, in slot 110.
    EXPECT_EQ(GetNearestColor(dcb, PALETTEINDEX(2)), RGB(100, 100, 100));   // the grey ramp has it
    EXPECT_EQ(GetNearestColor(dcb, PALETTEINDEX(0)), RGB(255, 0, 0));
    // In the foreground the plain palette collapses red and black onto the statics.
    SelectPalette(dcb, plain, FALSE);
    // The palette was selected again with FALSE, and its window is now the active one; both are
    // needed for the foreground.
    SetActiveWindow(b);
    EXPECT_EQ(RealizePalette(dcb), 1u);   // only the grey needs a new entry
    // The new grey takes the first free slot, the one that held the ramp's black. Pixel 0 of the
    // other window still stores slot 10, hence its changed colour below.
    EXPECT_EQ(Sys(10), RGB(100, 100, 100));
    // The first window's pixels now show other colours until it remaps them.
    EXPECT_EQ(TestWindowPixel(a, 0, 0), RGB(100, 100, 100));
    SelectPalette(dc, grey, TRUE);
    RealizePalette(dc);
    // Translates the pixels already in the window from the old mapping to the new one without
    // repainting. The match is approximate, hence the wide margin for pixel 200.
    UpdateColors(dc);
    EXPECT_EQ(TestWindowPixel(a, 0, 0), RGB(0, 0, 0));
    COLORREF c = TestWindowPixel(a, 200, 0);
    EXPECT_EQ(GetRValue(c), GetGValue(c));   // close to the grey it was
    EXPECT_LE(std::abs(GetRValue(c) - 200), 40);
    // Both DCs began with the default palette, so the one handle serves for both. The test's
    // palettes must be out of the DCs before they are deleted.
    SelectPalette(dc, old, TRUE);
    SelectPalette(dcb, old, TRUE);
    ReleaseDC(a, dc);
    ReleaseDC(b, dcb);
    EXPECT_TRUE(DeleteObject(grey));
    EXPECT_TRUE(DeleteObject(plain));
}

// Changes colours on the screen through the palette alone: pixels keep their slots, and the slots
// get new colours.
TEST_F(PaletteDevice, AnimationChangesOnlyReservedEntries) {
    // As the intensity command marks them: 0-235 reserved, 236-255 no-collapse.
    HPALETTE p = MakePalette(256, [](int i) {
        BYTE flags = i < 236 ? BYTE(PC_RESERVED | PC_NOCOLLAPSE) : BYTE(PC_NOCOLLAPSE);
        return PALETTEENTRY{BYTE(i), BYTE(255 - i), BYTE(i / 2), flags};
    });
    SetActiveWindow(a);
    HDC dc = GetDC(a);
    SelectPalette(dc, p, FALSE);
    RealizePalette(dc);
    // Two reserved entries and one, 240, that is not.
    PalDib d = IndexRow({5, 100, 240});
    SetDIBitsToDevice(dc, 0, 0, 3, 1, 0, 0, 0, 1, d.row.data(), d.info(), DIB_PAL_COLORS);
    // The other window shows the same system entry for logical entry 5.
    HDC dcb = GetDC(b);
    SelectPalette(dcb, p, TRUE);
    SetDIBitsToDevice(dcb, 0, 0, 3, 1, 0, 0, 0, 1, d.row.data(), d.info(), DIB_PAL_COLORS);
    TestRunUntilIdle();
    // Entry 5 is (5, 255 - 5, 5 / 2).
    EXPECT_EQ(TestWindowPixel(a, 0, 0), RGB(5, 250, 2));
    COLORREF before240 = TestWindowPixel(a, 2, 0);
    g_paints = 0;
    PALETTEENTRY dark[256];
    for (int i = 0; i < 256; ++i) dark[i] = PALETTEENTRY{10, 20, 30, 0};
    // All 256 entries are named, but those without PC_RESERVED are to be passed over.
    AnimatePalette(p, 0, 256, dark);
    EXPECT_EQ(TestWindowPixel(a, 0, 0), RGB(10, 20, 30));   // without a repaint
    EXPECT_EQ(TestWindowPixel(a, 1, 0), RGB(10, 20, 30));
    EXPECT_EQ(TestWindowPixel(b, 0, 0), RGB(10, 20, 30));
    EXPECT_EQ(TestWindowPixel(a, 2, 0), before240);          // not reserved: unchanged
    // Lets any paint that was asked for arrive, so that the zero below means something.
    TestRunUntilIdle();
    EXPECT_EQ(g_paints, 0);
    PALETTEENTRY got[256];
    GetPaletteEntries(p, 0, 256, got);
    EXPECT_EQ(got[5].peRed, 10);
    // The new entries came with flags 0, yet the logical palette keeps its own flags while taking
    // the colours.
    EXPECT_EQ(got[5].peFlags, PC_RESERVED | PC_NOCOLLAPSE);
    EXPECT_EQ(got[240].peRed, 240);
    EXPECT_EQ(got[240].peFlags, PC_NOCOLLAPSE);
    // Another palette must take its place in both DCs before p can be deleted.
    SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), TRUE);
    SelectPalette(dcb, HPALETTE(GetStockObject(DEFAULT_PALETTE)), TRUE);
    ReleaseDC(a, dc);
    ReleaseDC(b, dcb);
    DeleteObject(p);
}

// At 8 bits R2_NOT inverts the stored index, not the colour, so the raw device pixels are read.
// Row 150 is bare desktop between the two windows.
TEST_F(PaletteDevice, RubberBandInvertsSystemIndices) {
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    std::vector<uint32_t> before;
    for (int x = 0; x < 50; ++x) before.push_back(TestScreenDevicePixel(x, 150));
    SetROP2(screen, R2_NOT);
    MoveTo(screen, 0, 150);
    LineTo(screen, 50, 150);
    // Every bit of the byte is flipped: index 7 becomes 248.
    for (int x = 0; x < 50; ++x) EXPECT_EQ(TestScreenDevicePixel(x, 150), 255 - before[size_t(x)]);
    // The same line again must bring every index back.
    MoveTo(screen, 0, 150);
    LineTo(screen, 50, 150);
    for (int x = 0; x < 50; ++x) EXPECT_EQ(TestScreenDevicePixel(x, 150), before[size_t(x)]);
    DeleteDC(screen);
}
