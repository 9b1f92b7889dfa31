// Two programs of one session share the palette device: a foreground
// realisation in one changes the system palette the other sees, and the
// other's top-level windows get WM_PALETTECHANGED.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/gdi.h"
#include "platform/testapi.h"

namespace {

// The environment is the session's, set before the platform first looks at it.
const bool kChild = std::getenv("VORN_SESSION_CHILD") != nullptr;
const std::string kSession = [] {
    std::string s = kChild ? std::getenv("VORN_SESSION") : "test" + std::to_string(getpid());
    setenv("VORN_SESSION", s.c_str(), 1);
    setenv("VORN_BACKEND", "headless", 1);
    setenv("VORN_DISPLAY_BITS", "8", 1);
    return s;
}();

std::string SharedFile() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    return std::string(run && *run ? run : "/tmp") + "/vorn-" + std::to_string(getuid()) + "-" + kSession + ".pal";
}

int g_changed = 0;
WPARAM g_changed_by = 0xFFFF;
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PALETTECHANGED) {
        ++g_changed;
        g_changed_by = w;
    }
    return DefWindowProc(h, m, w, l);
}

HWND Window(const char* title) {
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "SessionTest";
    RegisterClass(&wc);
    return CreateWindow("SessionTest", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, 0, 0, 1, nullptr);
}

}  // namespace

// The other program that Session.PaletteIsShared starts (not a test of its
// own): realises a palette of its own in the foreground.
TEST(Session, DISABLED_OtherProgram) {
    ASSERT_TRUE(kChild) << "run by Session.PaletteIsShared";
    HWND w = Window("Other");
    ASSERT_NE(w, 0);
    static LOGPALETTE lp;
    lp.palVersion = 0x300;
    lp.palNumEntries = 2;
    lp.palPalEntry[0] = PALETTEENTRY{1, 2, 3, PC_NOCOLLAPSE};
    lp.palPalEntry[1] = PALETTEENTRY{4, 5, 6, PC_NOCOLLAPSE};
    HPALETTE p = CreatePalette(&lp);
    HDC dc = GetDC(w);
    SelectPalette(dc, p, FALSE);
    EXPECT_EQ(RealizePalette(dc), 2u);
    SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), TRUE);
    ReleaseDC(w, dc);
    DeleteObject(p);
    TestReset();
}

TEST(Session, PaletteIsShared) {
    HWND w = Window("Ours");
    ASSERT_NE(w, 0);
    TestRunUntilIdle();
    g_changed = 0;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VORN_SESSION_CHILD", "1", 1);
        execl("/proc/self/exe", "session", "--gtest_also_run_disabled_tests", "--gtest_filter=Session.DISABLED_OtherProgram",
              nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Our loop notices the other program's realisation.
    TestRunUntilIdle();
    EXPECT_EQ(g_changed, 1);
    EXPECT_EQ(g_changed_by, 0);   // a window of another program
    HDC dc = GetDC(0);
    PALETTEENTRY e[256];
    GetSystemPaletteEntries(dc, 0, 256, e);
    EXPECT_EQ(RGB(e[10].peRed, e[10].peGreen, e[10].peBlue), RGB(1, 2, 3));
    EXPECT_EQ(RGB(e[11].peRed, e[11].peGreen, e[11].peBlue), RGB(4, 5, 6));
    ReleaseDC(0, dc);
    TestReset();
    unlink(SharedFile().c_str());
}
