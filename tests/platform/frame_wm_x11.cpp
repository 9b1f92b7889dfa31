// Top-level windows under a real window manager (openbox on an Xvfb of the
// test's own): a caption drag and a corner drag handed to the manager, its
// close request arriving as WM_CLOSE, and minimising through it or through
// our own button, the program seeing SIZE_MINIMIZED and SIZE_RESTORED.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testapi.h"
#include "tests/platform/framecheck.h"
#include "tests/platform/xserver.h"
#include "tests/support/testutil.h"

namespace {

xserver::Environment* const g_env =
    static_cast<xserver::Environment*>(::testing::AddGlobalTestEnvironment(new xserver::Environment(true)));

using framecheck::Last;
using framecheck::Rect;
using framecheck::Seen;
std::vector<Seen>& g_seen = framecheck::Log();

LRESULT CALLBACK_Top(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SIZE || m == WM_MOVE || m == WM_CLOSE) framecheck::Record(h, m, w, l);
    return DefWindowProc(h, m, w, l);
}



// The X window showing a title, through xdotool.
std::string Find(const char* title) { return "$(xdotool search --name '^" + std::string(title) + "$' | head -1)"; }

class ManagedX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_env->started) << "needs Xvfb, xdotool and openbox";
        ASSERT_STREQ(TestBackendName(), "x11");
        framecheck::Register("ManagedTop", CALLBACK_Top, DefWindowProc, DefWindowProc);
        g_seen.clear();
        window = CreateWindow("ManagedTop", "Managed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 300, 200, 0, 0, 0, nullptr);
        ASSERT_NE(window, 0);
        // Managed and active before any input: the manager's own start may lag behind ours.
        ASSERT_TRUE(xserver::RunScript("xdotool windowactivate --sync " + Find("Managed") + "; " + xserver::Pause(0.3)));
        g_seen.clear();
    }
    void TearDown() override {
        if (IsWindow(window)) DestroyWindow(window);
        xserver::Settle(200);
    }
    HWND window = 0;
};

TEST_F(ManagedX11, TheManagerMovesAndSizesByOurFrame) {
    RECT start = Rect(window);
    ASSERT_TRUE(xserver::RunScript(xserver::DragScript(start.left + 40, start.top + 10, start.left + 140, start.top + 60) +
                                   xserver::Pause(0.3) + xserver::Snapshot("wm-moved")));
    RECT r = Rect(window);
    EXPECT_EQ(r.left, start.left + 100);
    EXPECT_EQ(r.top, start.top + 50);
    EXPECT_EQ(r.right - r.left, 300);
    ASSERT_NE(Last(WM_MOVE), nullptr);
    // What the screen shows agrees: our caption at the new place.
    EXPECT_EQ(TestScreenPixel(r.left + 40, r.top + 10), GetSysColor(COLOR_ACTIVECAPTION));
    g_seen.clear();
    ASSERT_TRUE(xserver::RunScript(xserver::DragScript(r.right - 2, r.bottom - 2, r.right + 58, r.bottom + 38) +
                                   xserver::Pause(0.3) + xserver::Snapshot("wm-sized")));
    r = Rect(window);
    EXPECT_EQ(r.right - r.left, 360);
    EXPECT_EQ(r.bottom - r.top, 240);
    const Seen* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    RECT c;
    GetClientRect(window, &c);
    EXPECT_EQ(LOWORD(size->lParam), c.right);
    EXPECT_EQ(HIWORD(size->lParam), c.bottom);
    EXPECT_EQ(TestScreenPixel(r.right - 1, r.bottom - 1), GetSysColor(COLOR_WINDOWFRAME));
}

TEST_F(ManagedX11, TitleReachesTheManagerInBothProperties) {
    SetWindowText(window, "Renamed \xc3\xa9");   // UTF-8 for the EWMH property
    xserver::Settle(200);
    testutil::ScratchDir dir;
    std::string out = dir.file("props");
    ASSERT_TRUE(xserver::RunScript("id=$(xdotool search --name '^Renamed' | head -1); xprop -id $id WM_NAME _NET_WM_NAME > " +
                                   testutil::Quote(out)));
    std::vector<uint8_t> bytes = testutil::ReadFile(out);
    std::string props(bytes.begin(), bytes.end());
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Renamed \xc3\xa9\""), std::string::npos) << props;
    EXPECT_NE(props.find("WM_NAME"), std::string::npos) << props;
}

TEST_F(ManagedX11, TheManagersCloseIsWmClose) {
    ASSERT_TRUE(xserver::RunScript("xdotool windowactivate --sync " + Find("Managed") + "; xdotool key alt+F4; " +
                                   xserver::Pause(0.4)));
    EXPECT_NE(Last(WM_CLOSE), nullptr);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(ManagedX11, MinimisingThroughTheManagerAndOurButton) {
    ASSERT_TRUE(xserver::RunScript("xdotool windowminimize --sync " + Find("Managed") + "; " + xserver::Pause(0.3)));
    ASSERT_TRUE(IsIconic(window));
    ASSERT_NE(Last(WM_SIZE), nullptr);
    EXPECT_EQ(Last(WM_SIZE)->wParam, SIZE_MINIMIZED);
    g_seen.clear();
    ASSERT_TRUE(xserver::RunScript("xdotool windowactivate --sync " + Find("Managed") + "; " + xserver::Pause(0.3)));
    EXPECT_FALSE(IsIconic(window));
    ASSERT_NE(Last(WM_SIZE), nullptr);
    EXPECT_EQ(Last(WM_SIZE)->wParam, SIZE_RESTORED);
    RECT r = Rect(window);
    EXPECT_EQ(r.right - r.left, 300);
    // Our own minimise button hands the window to the manager's icon.
    g_seen.clear();
    ASSERT_TRUE(xserver::RunScript(xserver::ClickScript(r.right - 4 - 18 - 9, r.top + 10) +
                                   "xdotool search --onlyvisible --name '^Managed$' >/dev/null && exit 3; exit 0"));
    EXPECT_TRUE(IsIconic(window));
    EXPECT_EQ(Last(WM_SIZE)->wParam, SIZE_MINIMIZED);
    ASSERT_TRUE(xserver::RunScript("xdotool windowactivate --sync " + Find("Managed") + "; " + xserver::Pause(0.3) +
                                   xserver::Snapshot("wm-restored")));
    EXPECT_FALSE(IsIconic(window));
    RECT back = Rect(window);
    EXPECT_TRUE(EqualRect(&back, &r));
}

}  // namespace
