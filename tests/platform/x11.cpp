// The x11 backend under an Xvfb of our own: real X windows whose pixels, read
// from the root window by a peer tool, match the composed rendering; input
// sent with xdotool arrives as the right messages; captures read the root.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/testapi.h"
#include "support/testutil.h"

namespace {

pid_t g_xvfb = 0;
std::string g_display;

// Starts Xvfb on a free display; the environment then points the platform at it.
bool StartXvfb() {
    if (!testutil::HaveTool("Xvfb")) return false;
    for (int n = 70 + getpid() % 20; n < 140; ++n) {
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st;
        if (stat(sock.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0) continue;
        std::string disp = ":" + std::to_string(n);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", nullptr);
            _exit(127);
        }
        if (pid < 0) return false;
        for (int i = 0; i < 100; ++i) {
            if (stat(sock.c_str(), &st) == 0) {
                if (Display* d = XOpenDisplay(disp.c_str())) {
                    XCloseDisplay(d);
                    g_xvfb = pid;
                    g_display = disp;
                    setenv("DISPLAY", disp.c_str(), 1);
                    setenv("VORN_BACKEND", "x11", 1);
                    unsetenv("VORN_SCREEN");
                    unsetenv("VORN_DISPLAY_BITS");
                    return true;
                }
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) break;   // it failed: try the next display
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return false;
}

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override { started = StartXvfb(); }
    void TearDown() override {
        if (g_xvfb) {
            TestReset();
            TestCloseBackend();
            kill(g_xvfb, SIGTERM);
            waitpid(g_xvfb, nullptr, 0);
            g_xvfb = 0;
        }
    }
    bool started = false;
};
XvfbEnvironment* g_env = static_cast<XvfbEnvironment*>(::testing::AddGlobalTestEnvironment(new XvfbEnvironment));

struct Got {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Got> g_got;

LRESULT LogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CHAR || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_KEYDOWN) g_got.push_back(Got{h, m, w, l});
    return DefWindowProc(h, m, w, l);
}

// Runs the loop until pred holds or a few seconds pass.
template <class Pred>
bool PumpUntil(Pred pred, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class X11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_env->started) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_STREQ(TestBackendName(), "x11");
        WNDCLASS wc{};
        wc.lpfnWndProc = LogProc;
        wc.hbrBackground = HBRUSH(COLOR_APPWORKSPACE + 1);
        wc.hCursor = LoadCursor(0, IDC_ARROW);
        wc.lpszClassName = "X11Test";
        RegisterClass(&wc);
        frame = CreateWindow("X11Test", "X11 Test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 40, 30, 420, 300, 0, 0, 1, nullptr);
        child = CreateWindow("X11Test", "", WS_CHILD | WS_VISIBLE, 20, 20, 200, 120, frame, HMENU(5), 1, nullptr);
        g_got.clear();
        PumpUntil([] { return false; }, 200);
    }
    void TearDown() override { TestReset(); }
    std::string Display() const { return "DISPLAY=" + g_display + " "; }
    HWND frame = 0, child = 0;
};

}  // namespace

TEST_F(X11, RootWindowShowsTheRendering) {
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
            p[2] = uint8_t(x + y);
        }
    SetDIBitsToDevice(dc, 5, 5, 180, 100, 0, 0, 0, 100, rows.data(), reinterpret_cast<BITMAPINFO*>(header.data()), DIB_RGB_COLORS);
    MoveTo(dc, 0, 0);
    LineTo(dc, 199, 119);
    SetBkMode(dc, TRANSPARENT);
    TextOut(dc, 10, 90, "Loaded: TEST.TGA", 16);
    ReleaseDC(child, dc);
    PumpUntil([] { return false; }, 300);
    int w, hgt;
    std::vector<uint8_t> composed = TestComposedScreenshot(&w, &hgt);
    std::vector<uint8_t> root;
    testutil::ScratchDir dir;
    std::string shot = dir.file("root.ppm");
    testutil::Pnm pnm;
    if (testutil::HaveTool("import") &&
        testutil::Run(Display() + "import -window root " + testutil::Quote(shot) + " 2>/dev/null") == 0 &&
        testutil::ReadPnm(shot, &pnm) && pnm.channels == 3) {
        ASSERT_EQ(pnm.width, w);
        ASSERT_EQ(pnm.height, hgt);
        root = pnm.pixels;
    } else {
        root = TestScreenshot(nullptr, nullptr);   // our own XGetImage of the root
    }
    ASSERT_EQ(root.size(), composed.size());
    RECT r;
    GetWindowRect(frame, &r);
    int bad = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            size_t i = (size_t(y) * w + x) * 3;
            if (std::memcmp(&root[i], &composed[i], 3) != 0 && ++bad <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(bad, 0);
}

TEST_F(X11, XdotoolInputBecomesMessages) {
    if (!testutil::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not available";
    SetFocus(child);
    POINT p{30, 40};
    ClientToScreen(child, &p);
    ASSERT_EQ(testutil::Run(Display() + "xdotool mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1"), 0);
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
    g_got.clear();
    ASSERT_EQ(testutil::Run(Display() + "xdotool type --delay 20 aB1 && " + Display() + "xdotool key ctrl+i ctrl+a Return Escape"), 0);
    std::vector<int> chars;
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
    ::Display* other = XOpenDisplay(g_display.c_str());
    ASSERT_NE(other, nullptr);
    int scr = DefaultScreen(other);
    XSetWindowAttributes a{};
    a.background_pixel = 0x00FF8000;   // orange
    a.override_redirect = True;
    Window win = XCreateWindow(other, RootWindow(other, scr), 600, 100, 80, 60, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(other, win);
    XSync(other, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HDC screen = GetDC(0);
    EXPECT_EQ(GetPixel(screen, 620, 120), RGB(255, 128, 0));
    // A line read from our window's DC past its right edge sees the other window.
    HDC dc = GetDC(frame);
    POINT origin{0, 0};
    ClientToScreen(frame, &origin);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bm = CreateCompatibleBitmap(dc, 700, 1);
    HGDIOBJ old = SelectObject(mem, bm);
    StretchBlt(mem, 0, 0, 700, 1, dc, 0, 120 - origin.y, 700, 1, SRCCOPY);
    std::vector<uint8_t> bits(2100);
    ASSERT_EQ(GetBitmapBits(bm, LONG(bits.size()), bits.data()), 2100);
    int x = 620 - origin.x;
    EXPECT_EQ(bits[3 * x], 255);   // R,G,B
    EXPECT_EQ(bits[3 * x + 1], 128);
    EXPECT_EQ(bits[3 * x + 2], 0);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(frame, dc);
    ReleaseDC(0, screen);
    XDestroyWindow(other, win);
    XCloseDisplay(other);
}
