// Screen capture on a real X server at display depths 24, 8 and 4: what the
// root window shows (a background and a window of another client, and one
// of ours) against ImageMagick's import of the same rectangle, and a bitmap of
// that rectangle handed to the clipboard as another client pastes it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/capture.h"
#include "platform/clipboard.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "tests/support/palettes.h"
#include "tests/support/testutil.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"

namespace {

// The clipboard file of the link lives in the run's own registry.
xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("800x600x24");
const bool kRuntime = xtest::AddRuntimeEnvironment();

#define REQUIRE_SERVER() REQUIRE_X_SERVER(g_env, "import", "xclip", "bmptopnm", "convert")

// Colours every depth shows exactly: the background and the other client's window.
constexpr uint32_t kRoot = 0xFFFF00, kForeign = 0x00FFFF;
// Where things are on the screen: our window, the other client's over its corner,
// and the rectangle captured around both.
constexpr int kOurX = 200, kOurY = 150, kOurW = 160, kOurH = 100;
constexpr int kForX = 300, kForY = 200, kForW = 120, kForH = 80;
constexpr int kCapX = 170, kCapY = 130, kCapW = 250, kCapH = 160;
constexpr int kColours = 40;

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

PALETTEENTRY Entry(int k) { return PALETTEENTRY{BYTE(30 + k * 5), BYTE(220 - k * 4), BYTE((k * 53) % 249), PC_NOCOLLAPSE}; }

// Runs the loop until the program is idle and the server has what it drew.
void SettleX() {
    for (int i = 0; i < 3; ++i) {
        TestRunUntilIdle();
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
    }
}

// Another client: on its own connection it paints the root's background and
// shows a plain window of its own.
struct ForeignWindow {
    Display* dpy = nullptr;
    Window win = 0;
    ForeignWindow() {
        dpy = XOpenDisplay(xtest::DisplayName().c_str());
        if (dpy == nullptr) return;
        XSetWindowBackground(dpy, DefaultRootWindow(dpy), kRoot);
        XClearWindow(dpy, DefaultRootWindow(dpy));
        win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), kForX, kForY, kForW, kForH, 0, 0, kForeign);
        XSetWindowAttributes a;
        a.override_redirect = True;
        XChangeWindowAttributes(dpy, win, CWOverrideRedirect, &a);
        XMapRaised(dpy, win);
        XSync(dpy, False);
    }
    ~ForeignWindow() {
        if (dpy) XCloseDisplay(dpy);
    }
};

// The rectangle as R,G,B rows: a PPM of import's, or our capture mapped through its colour table.
testutil::Pnm Imported(const testutil::ScratchDir& dir, int x, int y, int w, int h) {
    testutil::Pnm p;
    std::string out = dir.file("import.ppm");
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
    if (testutil::Run("import -window root -depth 8 -crop " + geometry + " +repage ppm:" + testutil::Quote(out)) == 0)
        testutil::ReadPnm(out, &p);
    return p;
}

testutil::Pnm AsRgb(BitmapHandle* h) {
    testutil::Pnm p;
    p.width = h->width;
    p.height = h->height;
    p.channels = 3;
    std::vector<uint8_t> row(h->rowBytes);
    for (int16_t y = 0; y < h->height; ++y) {
        GetBitmapRow(h, row.data(), y, h->rowBytes);
        for (int x = 0; x < h->width; ++x) {
            if (h->bitsPerPixel == 24) {
                p.pixels.insert(p.pixels.end(), row.begin() + 3 * x, row.begin() + 3 * x + 3);
                continue;
            }
            int i = h->bitsPerPixel == 8 ? row[x] : (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
            const RgbQuad& q = h->colorTable[i];
            p.pixels.insert(p.pixels.end(), {q.red, q.green, q.blue});
        }
    }
    return p;
}

int DifferingPixels(const testutil::Pnm& a, const testutil::Pnm& b) {
    if (a.width != b.width || a.height != b.height || a.channels != 3 || b.channels != 3) return -1;
    int n = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 3)
        if (std::memcmp(&a.pixels[i], &b.pixels[i], 3) != 0) ++n;
    return n;
}

// For a person to look at: the image as build/screenshots/<name>.png.
void Keep(const testutil::ScratchDir& dir, const testutil::Pnm& p, const std::string& name) {
    const char* shots = std::getenv("VORN_SCREENSHOT_DIR");
    if (shots == nullptr || *shots == 0) return;
    std::string ppm = dir.file(name + ".ppm");
    if (testutil::WritePnm(ppm, p))
        testutil::Run("convert " + testutil::Quote(ppm) + " " + testutil::Quote(std::string(shots) + "/" + name + ".png"));
}

// The clipboard's picture as another client pastes it; xclip's exit status.
int PasteWithXclip(const std::string& out) {
    return xtest::ServeUntilExit(xtest::StartXclip({"-selection", "clipboard", "-t", "image/bmp", "-o"}, out, ""));
}

class CaptureX11 : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        REQUIRE_SERVER();
        TestReset();
        ASSERT_TRUE(TestSetDisplayBits(GetParam()));
        WNDCLASS wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "CaptureX11";
        RegisterClass(&wc);
        ours = CreateWindow("CaptureX11", "Captured", WS_POPUP | WS_VISIBLE, kOurX, kOurY, kOurW, kOurH, 0, 0, 1, nullptr);
        ASSERT_NE(ours, 0);
        SettleX();
        Paint();
        SettleX();
        foreign = std::make_unique<ForeignWindow>();
        ASSERT_NE(foreign->win, 0u);
        // Everything is on the server: our pattern, the other window, the background.
        ASSERT_TRUE(xtest::WaitFor([this] {
            SettleX();
            return xtest::Pixel(kForX + kForW - 2, kForY + kForH - 2) == kForeign && xtest::Pixel(kCapX + 1, kCapY + 1) == kRoot &&
                   xtest::Pixel(kOurX + 1, kOurY + 1) == expected_first;
        }));
        SetCaptureWindow(ours);
    }
    void TearDown() override {
        SetCaptureWindow(0);
        foreign.reset();
        TestReset();
        TestSetDisplayBits(24);
    }
    // Stripes of the drawing palette, realised in the foreground.
    void Paint() {
        palette = testutil::MakePalette(kColours, Entry);
        SetActiveWindow(ours);
        HDC dc = GetDC(ours);
        HPALETTE old = SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
        for (int k = 0; k < kColours; ++k) {
            HBRUSH b = CreateSolidBrush(PALETTEINDEX(WORD(k)));
            RECT r{int16_t(k * kOurW / kColours), 0, int16_t((k + 1) * kOurW / kColours), int16_t(kOurH)};
            FillRect(dc, &r, b);
            DeleteObject(b);
        }
        COLORREF c = GetNearestColor(dc, PALETTEINDEX(0));
        expected_first = (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
        SelectPalette(dc, old, TRUE);
        ReleaseDC(ours, dc);
    }
    HWND ours = 0;
    HPALETTE palette = 0;
    uint32_t expected_first = 0;
    std::unique_ptr<ForeignWindow> foreign;
};

}  // namespace

TEST_P(CaptureX11, RootWindowWithAnotherClientsWindowEqualsImport) {
    const int bits = GetParam();
    testutil::ScratchDir dir;
    BitmapHandle h{};
    POINT o{0, 0};
    ClientToScreen(ours, &o);
    ASSERT_EQ(CaptureScreenArea(&h, int16_t(kCapX - o.x), int16_t(kCapY - o.y), kCapW, kCapH, int16_t(bits)), 1);
    testutil::Pnm got = AsRgb(&h);
    FreeBitmap(&h);
    testutil::Pnm want = Imported(dir, kCapX, kCapY, kCapW, kCapH);
    ASSERT_EQ(want.width, kCapW) << "import gave no image";
    EXPECT_EQ(DifferingPixels(got, want), 0);
    // The three parts really are in it: the background, the other window, our stripes.
    auto at = [&](int x, int y) {
        const uint8_t* p = &got.pixels[(size_t(y - kCapY) * kCapW + (x - kCapX)) * 3];
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    };
    EXPECT_EQ(at(kCapX + 2, kCapY + 2), kRoot);
    EXPECT_EQ(at(kForX + kForW - 3, kForY + kForH - 3), kForeign);
    EXPECT_EQ(at(kOurX + 1, kOurY + 1), expected_first);
    Keep(dir, got, "capture-x11-" + std::to_string(bits));
    xtest::Screenshot("capture-x11-screen-" + std::to_string(bits));
}

// The command's clipboard road: a bitmap of the rectangle blitted from our
// window's DC, handed over as CF_BITMAP; xclip's image/bmp, decoded by
// bmptopnm, is the captured rectangle.
TEST_P(CaptureX11, ClipboardBitmapPastesAsTheCapturedImage) {
    const int bits = GetParam();
    testutil::ScratchDir dir;
    POINT o{0, 0};
    ClientToScreen(ours, &o);
    const int x = kCapX - o.x, y = kCapY - o.y;
    BitmapHandle h{};
    ASSERT_EQ(CaptureScreenArea(&h, int16_t(x), int16_t(y), kCapW, kCapH, int16_t(bits)), 1);
    testutil::Pnm captured = AsRgb(&h);
    FreeBitmap(&h);

    HDC dc = GetDC(ours);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bm = CreateCompatibleBitmap(dc, kCapW, kCapH);
    ASSERT_NE(bm, 0);
    HGDIOBJ old = SelectObject(mem, bm);
    ASSERT_TRUE(StretchBlt(mem, 0, 0, kCapW, kCapH, dc, x, y, kCapW, kCapH, SRCCOPY));
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(ours, dc);
    ASSERT_TRUE(OpenClipboard(ours));
    EmptyClipboard();
    EXPECT_EQ(SetClipboardData(CF_BITMAP, bm), bm);
    CloseClipboard();

    std::string bmp = dir.file("paste.bmp"), ppm = dir.file("paste.ppm");
    ASSERT_EQ(PasteWithXclip(bmp), 0);
    ASSERT_EQ(testutil::Run("bmptopnm " + testutil::Quote(bmp) + " > " + testutil::Quote(ppm) + " 2>/dev/null"), 0);
    testutil::Pnm pasted;
    ASSERT_TRUE(testutil::ReadPnm(ppm, &pasted));
    EXPECT_EQ(DifferingPixels(pasted, captured), 0);
    Keep(dir, pasted, "capture-x11-clipboard-" + std::to_string(bits));
    ASSERT_TRUE(OpenClipboard(ours));
    EmptyClipboard();
    CloseClipboard();
}

INSTANTIATE_TEST_SUITE_P(Depths, CaptureX11, ::testing::Values(24, 8, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "bits"; });
