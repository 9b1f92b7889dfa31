// The x11 backend under an Xvfb of our own: real X windows whose pixels, read
// from the root window by a peer tool, match the composed rendering; input
// sent with xdotool arrives as the right messages; captures read the root.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/testapi.h"
#include "support/testutil.h"
#include "tests/support/peers.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"

namespace {

// Each test gets a fresh frame and child of one window class from the fixture, acts on them, then
// polls until the X server or the message loop has caught up, since neither answers at once.
// Window messages pass through a shared window procedure that logs the few kinds the input test
// inspects, and that log is global to the process. Setup therefore empties it once the frame is on
// screen, and the input test empties it again between its mouse and keyboard halves. Drawing and
// capture are checked by comparing pixels in root coordinates.
xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment();

struct Got {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Got> g_got;

// Serves both frame and child, so the stored handle is what tells which of them received a
// message. Mouse moves, paints and the rest go unlogged, and every message still reaches
// DefWindowProc.
LRESULT LogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CHAR || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_KEYDOWN) g_got.push_back(Got{h, m, w, l});
    return DefWindowProc(h, m, w, l);
}

using xtest::PumpUntil;

class X11 : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER(g_env);
        WNDCLASS wc{};
        wc.lpfnWndProc = LogProc;
        wc.hbrBackground = HBRUSH(COLOR_APPWORKSPACE + 1);
        wc.hCursor = LoadCursor(0, IDC_ARROW);
        wc.lpszClassName = "X11Test";
        RegisterClass(&wc);
        frame = CreateWindow("X11Test", "X11 Test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 40, 30, 420, 300, 0, 0, 1, nullptr);
        child = CreateWindow("X11Test", "", WS_CHILD | WS_VISIBLE, 20, 20, 200, 120, frame, HMENU(5), 1, nullptr);
        // A fatal failure here keeps the test body from running, so the tests may rely on the
        // frame being on screen.
        ASSERT_TRUE(PumpUntil([] { return xtest::WindowShown("X11 Test"); }));
        g_got.clear();
    }
    void TearDown() override { TestReset(); }
    HWND frame = 0, child = 0;
};

}  // namespace

TEST_F(X11, RootWindowShowsTheRendering) {
    REQUIRE_TOOLS("import");
    HDC dc = GetDC(child);
    // A gradient DIB, lines and text.
    std::vector<uint8_t> header(40, 0), rows(size_t(180) * 3 * 100);
    BITMAPINFOHEADER h{40, 180, 100, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(header.data(), &h, 40);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 180; ++x) {
            uint8_t* p = &rows[(size_t(y) * 180 + x) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y * 2);
            // The sum reaches 179 + 99 = 278 and wraps to 22, which puts a sharp edge into the
            // gradient.
            p[2] = uint8_t(x + y);
        }
    SetDIBitsToDevice(dc, 5, 5, 180, 100, 0, 0, 0, 100, rows.data(), reinterpret_cast<BITMAPINFO*>(header.data()), DIB_RGB_COLORS);
    MoveTo(dc, 0, 0);
    LineTo(dc, 199, 119);
    SetBkMode(dc, TRANSPARENT);
    TextOut(dc, 10, 90, "Loaded: TEST.TGA", 16);
    ReleaseDC(child, dc);
    int w = 0, hgt = 0;
    std::vector<uint8_t> composed;
    RECT r;
    GetWindowRect(frame, &r);
    // Pixels of the frame's rectangle that differ from the composed screen.
    auto differing = [&](const std::vector<uint8_t>& root, bool report) {
        // A size mismatch gives -1, which is neither a match for the polling loop nor a pass for
        // the final check, and avoids indexing past the shorter buffer.
        if (root.size() != composed.size()) return -1;
        int bad = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                size_t i = (size_t(y) * w + x) * 3;
                // The count goes up before report is tested, so the total is complete while at
                // most three pixels are named.
                if (std::memcmp(&root[i], &composed[i], 3) != 0 && ++bad <= 3 && report)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
        return bad;
    };
    // Drawing is presented when the loop next looks at the queue: wait until
    // the server shows it (read with our own XGetImage of the root).
    EXPECT_TRUE(PumpUntil([&] {
        // Recomposed on every poll, which also sets w before the lambda indexes with it. The last
        // composition is the one the peer's image is compared with below.
        composed = TestComposedScreenshot(&w, &hgt);
        return differing(TestScreenshot(nullptr, nullptr), false) == 0;
    }));
    // Then the peer's reading of the root must agree.
    testutil::ScratchDir dir;
    std::string shot = dir.file("root.ppm");
    ASSERT_EQ(testutil::Run("import -window root -depth 8 " + testutil::Quote(shot) + " 2>&1"), 0) << "import failed";
    testutil::Pnm pnm;
    ASSERT_TRUE(testutil::ReadPnm(shot, &pnm)) << "import wrote no PPM";
    ASSERT_EQ(pnm.channels, 3);
    ASSERT_EQ(pnm.width, w);
    ASSERT_EQ(pnm.height, hgt);
    EXPECT_EQ(differing(pnm.pixels, true), 0);
}

TEST_F(X11, XdotoolInputBecomesMessages) {
    REQUIRE_TOOLS("xdotool");
    SetFocus(child);
    POINT p{30, 40};
    ClientToScreen(child, &p);
    ASSERT_EQ(xtest::Xdotool("mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1"), 0);
    // The release is the last event of a click, so once it is logged the press can be looked for
    // without further waiting.
    ASSERT_TRUE(PumpUntil([] {
        for (const Got& g : g_got) if (g.message == WM_LBUTTONUP) return true;
        return false;
    }));
    bool down = false;
    for (const Got& g : g_got)
        if (g.message == WM_LBUTTONDOWN) {
            down = true;
            EXPECT_EQ(g.hwnd, child);
            EXPECT_EQ(int16_t(LOWORD(DWORD(g.lParam))), 30);
            EXPECT_EQ(int16_t(HIWORD(DWORD(g.lParam))), 40);
        }
    EXPECT_TRUE(down);
    SetFocus(child);
    // Drops the click's messages, so the handle check at the end covers keyboard input alone.
    g_got.clear();
    ASSERT_EQ(xtest::Xdotool("type --delay 20 aB1"), 0);
    ASSERT_EQ(xtest::Xdotool("key ctrl+i ctrl+a Return Escape"), 0);
    std::vector<int> chars;
    // The result is ignored because the comparison below fails on a timeout too, and shows which
    // characters came. The list is rebuilt on each poll to avoid counting a message twice.
    PumpUntil([&] {
        chars.clear();
        for (const Got& g : g_got) if (g.message == WM_CHAR) chars.push_back(g.wParam);
        return chars.size() >= 7;
    });
    EXPECT_EQ(chars, (std::vector<int>{'a', 'B', '1', 9, 1, 13, 27}));
    for (const Got& g : g_got) EXPECT_EQ(g.hwnd, child);
}

TEST_F(X11, CaptureReadsOtherPrograms) {
    // Another X client's window, right of ours.
    ::Display* other = XOpenDisplay(xtest::DisplayName().c_str());
    ASSERT_NE(other, nullptr);
    int scr = DefaultScreen(other);
    XSetWindowAttributes a{};
    a.background_pixel = 0x00FF8000;   // orange
    // Keeps a window manager from moving or framing the window, so it stays at 600,100 and covers
    // the sampled point 620,120.
    a.override_redirect = True;
    Window win = XCreateWindow(other, RootWindow(other, scr), 600, 100, 80, 60, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(other, win);
    // Requests wait in the client's buffer until flushed; without this the window might never be
    // mapped while the test polls.
    XSync(other, False);
    ASSERT_TRUE(xtest::WaitFor([] { return xtest::Pixel(620, 120) == 0xFF8000u; }));
    HDC screen = GetDC(0);
    EXPECT_EQ(GetPixel(screen, 620, 120), RGB(255, 128, 0));
    // A line read from our window's DC past its right edge sees the other window.
    HDC dc = GetDC(frame);
    POINT origin{0, 0};
    ClientToScreen(frame, &origin);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bm = CreateCompatibleBitmap(dc, 700, 1);
    HGDIOBJ old = SelectObject(mem, bm);
    // Source coordinates are relative to the frame's client area, so screen row 120 becomes 120 -
    // origin.y, and column 620 is found at 620 - origin.x.
    StretchBlt(mem, 0, 0, 700, 1, dc, 0, 120 - origin.y, 700, 1, SRCCOPY);
    // One row of 700 pixels at 3 bytes each.
    std::vector<uint8_t> bits(2100);
    ASSERT_EQ(GetBitmapBits(bm, LONG(bits.size()), bits.data()), 2100);
    int x = 620 - origin.x;
    EXPECT_EQ(bits[3 * x], 255);   // R,G,B
    EXPECT_EQ(bits[3 * x + 1], 128);
    EXPECT_EQ(bits[3 * x + 2], 0);
    // A bitmap must not be deleted while selected into a DC, so the old one goes back first.
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(frame, dc);
    ReleaseDC(0, screen);
    XDestroyWindow(other, win);
    XCloseDisplay(other);
}
