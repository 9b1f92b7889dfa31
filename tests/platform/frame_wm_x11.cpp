// Top-level windows under a real window manager (openbox on the test's own
// Xvfb): a caption drag and a corner drag handed to the manager, its close
// request arriving as WM_CLOSE, and minimising through it or through our own
// button, the program seeing SIZE_MINIMIZED and SIZE_RESTORED. Each step
// waits for what it needs to have happened.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/testapi.h"
#include "tests/platform/framecheck.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"

namespace {

xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("800x600x24", true);
xtest::Driver g_driver;

// kCommandDone here: the drag handed to the manager.
using namespace framecheck;
using xtest::At;

// An xdotool command on an X window.
std::string On(const char* command, unsigned long id) { return std::string(command) + " " + std::to_string(id); }

// Under a manager the drag is its own once our loop hands it over: the
// manager follows the pointer from its next move after it has the grab. Until
// the window follows, the pointer is nudged about the point.
std::function<bool()> FollowsNudged(xtest::TopWindow start, int x, int y, bool sizing) {
    auto turn = std::make_shared<int>(0);
    return [=] {
        xtest::TopWindow w = xtest::FindWindow("Managed");
        bool follows = sizing ? w.width != start.width || w.height != start.height : w.x != start.x || w.y != start.y;
        if (w.id != 0 && follows) return true;
        xtest::Xdotool(At(x + (++*turn & 1), y));
        return false;
    };
}

// The drag as a person gives it; moved(k) true once move k of 1..4 shows.
std::vector<xtest::Step> ManagedDrag(HWND h, int x0, int y0, int x1, int y1, xtest::TopWindow start, bool sizing,
                                     std::function<bool(int)> at) {
    auto follows = FollowsNudged(start, x0 + (x1 - x0) * 2 / 4, y0 + (y1 - y0) * 2 / 4, sizing);
    return xtest::Drag(x0, y0, x1, y1, {}, [=](int k) {
        if (k == 0) return Got(h, WM_SYSCOMMAND)();
        if (k == 1) return Got(h, kCommandDone)();
        if (k == 2) return follows();
        return at(k);
    });
}

class ManagedX11 : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER(g_env, "xdotool", "openbox");
        framecheck::Register("ManagedTop", framecheck::CALLBACK_RecordedTop, DefWindowProc, DefWindowProc);
        framecheck::Clear();
        window = CreateWindow("ManagedTop", "Managed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 300, 200, 0, 0, 0, nullptr);
        ASSERT_NE(window, 0);
        // Managed and active before any input.
        ASSERT_EQ(xtest::RunSteps(g_driver, {{"the window managed",
                                              [] {
                                                  xtest::TopWindow w = xtest::FindWindow("Managed");
                                                  return w.id != 0 && xtest::WmState(w.id) == 1;
                                              },
                                              "", ""}}),
                  "");
        xid = xtest::FindWindow("Managed").id;
        HWND h = window;
        ASSERT_EQ(xtest::RunSteps(g_driver, {{"the window activated", {}, On("windowactivate --sync", xid), ""}},
                                  [h] { return GetActiveWindow() == h; }),
                  "");
        framecheck::Clear();
    }
    void TearDown() override {
        if (IsWindow(window)) DestroyWindow(window);
        // Unmanaged and gone before the next test's window comes.
        const unsigned long id = xid;
        if (id) xtest::PumpUntil([id] { return xtest::WmState(id) == 0; }, 10000);
    }
    HWND window = 0;
    unsigned long xid = 0;
};

TEST_F(ManagedX11, TheManagerMovesAndSizesByOurFrame) {
    RECT start = Rect(window);
    xtest::TopWindow x0 = xtest::FindWindow("Managed");
    ASSERT_NE(x0.id, 0u);
    const uint32_t caption = Rgb(GetSysColor(COLOR_ACTIVECAPTION)), edge = Rgb(GetSysColor(COLOR_WINDOWFRAME));
    HWND h = window;
    std::vector<xtest::Step> steps =
        ManagedDrag(h, start.left + 40, start.top + 10, start.left + 140, start.top + 60, x0, false, [x0](int k) {
            xtest::TopWindow w = xtest::FindWindow("Managed");
            return w.x == x0.x + 100 * k / 4 && w.y == x0.y + 50 * k / 4;
        });
    steps.push_back({"the move shown", xtest::AfterIdle([=] {
                         return xtest::Pixel(start.left + 140, start.top + 60) == caption;
                     }),
                     "", "wm-moved"});
    ASSERT_EQ(xtest::RunSteps(g_driver, steps, [&] { return Rect(h).left == start.left + 100 && Last(WM_MOVE); }), "");
    RECT r = Rect(window);
    EXPECT_EQ(r.left, start.left + 100);
    EXPECT_EQ(r.top, start.top + 50);
    EXPECT_EQ(r.right - r.left, 300);
    ASSERT_NE(Last(WM_MOVE), nullptr);
    // What the screen shows agrees: our caption at the new place.
    EXPECT_EQ(TestScreenPixel(r.left + 40, r.top + 10), GetSysColor(COLOR_ACTIVECAPTION));
    framecheck::Clear();
    xtest::TopWindow x1 = xtest::FindWindow("Managed");
    steps = ManagedDrag(h, r.right - 2, r.bottom - 2, r.right + 58, r.bottom + 38, x1, true, [x1](int k) {
        xtest::TopWindow w = xtest::FindWindow("Managed");
        return w.width == x1.width + 60 * k / 4 && w.height == x1.height + 40 * k / 4;
    });
    steps.push_back({"the size shown",
                     xtest::AfterIdle([=] { return xtest::Pixel(r.right + 59, r.bottom + 39) == edge; }), "", "wm-sized"});
    ASSERT_EQ(xtest::RunSteps(g_driver, steps, [&] { return Rect(h).right == r.right + 60 && Last(WM_SIZE); }), "");
    ExpectSized(window, 360, 240);
}

TEST_F(ManagedX11, TitleReachesTheManagerInBothProperties) {
    REQUIRE_TOOLS("xprop");
    SetWindowText(window, "Renamed \xc3\xa9");   // UTF-8 for the EWMH property
    testutil::ScratchDir dir;
    std::string out = dir.file("props");
    // What a peer reads of the window once the new title is on it.
    const std::string read = "id=$(xdotool search --name '^Renamed' | head -1); [ -n \"$id\" ] && xprop -id $id WM_NAME "
                             "_NET_WM_NAME > " + testutil::Quote(out);
    auto props = [out] {
        std::vector<uint8_t> bytes = testutil::ReadFile(out);
        return std::string(bytes.begin(), bytes.end());
    };
    ASSERT_EQ(xtest::RunSteps(g_driver, {{"the new title on the window",
                                          [&] {
                                              return testutil::Run(read) == 0 &&
                                                     props().find("_NET_WM_NAME(UTF8_STRING)") != std::string::npos;
                                          },
                                          "", ""}}),
              "");
    EXPECT_NE(props().find("_NET_WM_NAME(UTF8_STRING) = \"Renamed \xc3\xa9\""), std::string::npos) << props();
    EXPECT_NE(props().find("WM_NAME"), std::string::npos) << props();
}

TEST_F(ManagedX11, TheManagersCloseIsWmClose) {
    HWND h = window;
    ASSERT_EQ(xtest::RunSteps(g_driver, {{"the window activated", {}, On("windowactivate --sync", xid), ""},
                                         {"the manager's close key", {}, "key alt+F4", ""}},
                              [h] { return !IsWindow(h); }),
              "");
    EXPECT_NE(Last(WM_CLOSE), nullptr);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(ManagedX11, MinimisingThroughTheManagerAndOurButton) {
    HWND h = window;
    ASSERT_EQ(xtest::RunSteps(g_driver, {{"the manager's minimise", {}, On("windowminimize --sync", xid), ""}},
                              [h] { return IsIconic(h) && SizedAs(h, SIZE_MINIMIZED); }),
              "");
    ASSERT_TRUE(IsIconic(window));
    ASSERT_NE(Last(WM_SIZE), nullptr);
    EXPECT_EQ(Last(WM_SIZE)->wParam, SIZE_MINIMIZED);
    framecheck::Clear();
    ASSERT_EQ(xtest::RunSteps(g_driver, {{"the manager's restore", {}, On("windowactivate --sync", xid), ""}},
                              [h] { return !IsIconic(h) && SizedAs(h, SIZE_RESTORED); }),
              "");
    EXPECT_FALSE(IsIconic(window));
    ASSERT_NE(Last(WM_SIZE), nullptr);
    EXPECT_EQ(Last(WM_SIZE)->wParam, SIZE_RESTORED);
    RECT r = Rect(window);
    EXPECT_EQ(r.right - r.left, 300);
    // Our own minimise button hands the window to the manager's icon.
    framecheck::Clear();
    ASSERT_EQ(xtest::RunSteps(g_driver,
                              {{"the window on the screen", [] { return xtest::FindWindow("Managed").id != 0; },
                                At(r.right - 4 - 18 - 9, r.top + 10) + "click 1", ""},
                               {"the window off the screen", [] { return xtest::FindWindow("Managed").id == 0; }, "", ""}},
                              [h] { return IsIconic(h) && SizedAs(h, SIZE_MINIMIZED); }),
              "");
    EXPECT_TRUE(IsIconic(window));
    EXPECT_EQ(Last(WM_SIZE)->wParam, SIZE_MINIMIZED);
    framecheck::Clear();
    ASSERT_EQ(xtest::RunSteps(g_driver,
                              {{"the manager's restore", {}, On("windowactivate --sync", xid), ""},
                               {"the window back and painted", xtest::AfterIdle([] { return xtest::FindWindow("Managed").id != 0; }),
                                "", "wm-restored"}},
                              [h] { return !IsIconic(h); }),
              "");
    EXPECT_FALSE(IsIconic(window));
    RECT back = Rect(window);
    EXPECT_TRUE(EqualRect(&back, &r));
}

}  // namespace
