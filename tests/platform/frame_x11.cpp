// Window frames under a bare Xvfb (no window manager) with real input from
// xdotool: a frame moved by its caption and sized by its corner, an MDI
// child moved, sized, minimised to its icon and restored, a maximised
// child's restore button in the frame's bar, and a menu opened by the mouse
// as the screen shows it. Each step waits for what it needs to have happened.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/mdi.h"
#include "platform/menu.h"
#include "platform/testapi.h"
#include "tests/platform/framecheck.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"

namespace {

// Drives real pointer and key input at top-level frames, MDI children and a menu on an X server
// with no window manager, and checks both the messages received and the pixels shown. A test
// builds its windows, then gives RunSteps a list of steps in which a condition can hold back an
// xdotool command until the screen or the program is ready. Conditions read the framecheck message
// record or look at X windows and pixels. That record is shared, so it is cleared between input
// sequences, or an old message would satisfy a new wait. The MDI tests also share g_client, which
// the frame's window procedure reads.
xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("800x600x24");
xtest::Driver g_driver;

using namespace framecheck;
using xtest::At;

// Stays 0 until MakeMdi stores the client through the pointer it is given; MdiX11::TearDown puts
// it back to 0, so plain FrameX11 tests, which use the same window class, do not see a destroyed
// client.
HWND g_client = 0;
// A window procedure has no parameter for the MDI client that DefFrameProc needs, so the handle
// comes from g_client.
LRESULT CALLBACK_MdiFrame(HWND h, UINT m, WPARAM w, LPARAM l) { return DefFrameProc(h, g_client, m, w, l); }

void Register() { framecheck::Register("X11FrameTop", CALLBACK_RecordedTop, CALLBACK_MdiFrame, CALLBACK_RecordedChild); }

// Predicates of the driver's thread on what the program received.
std::function<bool()> Sized(HWND h, WPARAM kind) {
    return [h, kind] { return SizedAs(h, kind); };
}
// Compares both halves of the last lParam: x and y for WM_MOVE, width and height for WM_SIZE. When
// no such message is recorded, the && stops before s is read. The halves are unsigned words, so a
// negative low or high would never match.
bool LastParamIs(HWND h, UINT message, int low, int high) {
    Seen s;
    return framecheck::LastTo(h, message, &s) && LOWORD(s.lParam) == low && HIWORD(s.lParam) == high;
}
// The X window of that title at a place or of a size.
bool Placed(const char* title, int x, int y) {
    // An id of 0 means no such window was found, and the wait goes on whatever the other fields
    // hold.
    xtest::TopWindow w = xtest::FindWindow(title);
    return w.id != 0 && w.x == x && w.y == y;
}
bool SizedTo(const char* title, int width, int height) {
    xtest::TopWindow w = xtest::FindWindow(title);
    return w.id != 0 && w.width == width && w.height == height;
}

// Gives a test the registered window classes and an empty message record; the test creates and
// destroys its own windows.
class FrameX11 : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER(g_env, "xdotool");
        Register();
        framecheck::Clear();
    }
};

// With no manager to take it, Alt+F4 is ours: the window closes.
TEST_F(FrameX11, AltF4ClosesWithoutAManager) {
    HWND h = CreateWindow("X11FrameTop", "Keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 300, 200, 0, 0, 0, nullptr);
    ASSERT_NE(h, 0);
    SetActiveWindow(h);
    SetFocus(h);
    // The point (250, 180) lies inside the window, which spans 100 to 400 across and 80 to 280
    // down, so the pointer is over it before the key is sent.
    ASSERT_EQ(xtest::RunSteps(g_driver, {{"the pointer over it", xtest::AfterIdle([] { return xtest::WindowShown("Keys"); }),
                                          xtest::At(250, 180), "frame-before-alt-f4"},
                                         {"Alt+F4", {}, "key alt+F4", ""}},
                              [h] { return !IsWindow(h); }),
              "");
    const Seen* close = Last(WM_SYSCOMMAND);
    ASSERT_NE(close, nullptr);
    // The low four bits of a WM_SYSCOMMAND wParam belong to the system and are masked off before
    // the comparison.
    EXPECT_EQ(close->wParam & 0xFFF0, WPARAM(SC_CLOSE));
    // The program's handle is already gone here; the X server may show the window a little longer,
    // so this waits.
    EXPECT_TRUE(xtest::WaitFor([] { return !xtest::WindowShown("Keys"); }));
}

TEST_F(FrameX11, CaptionDragMovesAndCornerDragSizes) {
    HWND h = CreateWindow("X11FrameTop", "Moved", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 300, 200, 0, 0, 0, nullptr);
    ASSERT_NE(h, 0);
    const uint32_t caption = Rgb(GetSysColor(COLOR_ACTIVECAPTION)), edge = Rgb(GetSysColor(COLOR_WINDOWFRAME));
    // Step 0 is the press, known by its WM_SYSCOMMAND; steps 1 to 4 are quarters of the way.
    // Multiplying before dividing keeps the integer positions right: 50 * k / 4 gives 12, 25, 37
    // and 50 down, 25 to 100 across. The final pixel (240, 140) is 40 across and 10 down from the
    // new corner (200, 130), within the caption.
    std::vector<xtest::Step> steps = xtest::Drag(
        250, 90, 350, 140, [] { return Placed("Moved", 100, 80); },
        [h](int k) { return k == 0 ? Got(h, WM_SYSCOMMAND)() : Placed("Moved", 100 + 100 * k / 4, 80 + 50 * k / 4); });
    steps.push_back({"the move ended and painted",
                     xtest::AfterIdle([=] { return Got(h, kCommandDone)() && xtest::Pixel(240, 140) == caption; }), "",
                     "frame-moved"});
    ASSERT_EQ(xtest::RunSteps(g_driver, steps), "");
    RECT r = Rect(h);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 130);
    // The X window went along: the caption is where the record says, the old place is bare.
    EXPECT_EQ(TestScreenPixel(r.left + 40, r.top + 10), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_NE(TestScreenPixel(105, 85), GetSysColor(COLOR_ACTIVECAPTION));
    // Without this, the WM_SYSCOMMAND and kCommandDone of the move would pass for those of the
    // sizing.
    framecheck::Clear();
    steps = xtest::Drag(r.right - 2, r.bottom - 2, r.right + 58, r.bottom + 38, {},
                        [h](int k) { return k == 0 ? Got(h, WM_SYSCOMMAND)() : SizedTo("Moved", 300 + 60 * k / 4, 200 + 40 * k / 4); });
    // Right and bottom are exclusive. The window ends at (500, 330) before the drag and (560, 370)
    // after it, so its last frame pixel is (559, 369).
    const int corner_x = r.right + 59, corner_y = r.bottom + 39;
    steps.push_back({"the size ended and painted",
                     xtest::AfterIdle([=] { return Got(h, kCommandDone)() && xtest::Pixel(corner_x, corner_y) == edge; }), "",
                     "frame-sized"});
    ASSERT_EQ(xtest::RunSteps(g_driver, steps), "");
    ExpectSized(h, 360, 240);
    RECT c;
    GetClientRect(h, &c);
    // The frame takes 4 pixels on either side: 360 - 8 = 352.
    EXPECT_EQ(c.right, 352);
    EXPECT_EQ(c.bottom, 213);
    DestroyWindow(h);
}

// Adds an MDI frame with a menu bar and one child. Screen points for xdotool are made by adding
// origin to positions within the MDI client.
class MdiX11 : public FrameX11 {
protected:
    void SetUp() override {
        FrameX11::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be tested here before windows are made.
        if (HasFatalFailure() || IsSkipped()) return;
        HMENU bar = CreateMenu(), file = CreatePopupMenu();
        AppendMenu(file, MF_STRING, 101, "&Open...\tCtrl+O");
        AppendMenu(file, MF_STRING | MF_CHECKED, 102, "&Checked");
        AppendMenu(file, MF_SEPARATOR, 0, nullptr);
        AppendMenu(file, MF_STRING | MF_GRAYED, 103, "&Grey\tF12");
        AppendMenu(bar, MF_POPUP, file, "&File");
        HMENU view = CreatePopupMenu();
        AppendMenu(view, MF_STRING, 111, "&Zoom");
        AppendMenu(bar, MF_POPUP, view, "&View");
        frame = framecheck::MakeMdi("X11FrameTop", bar, 20, 20, &g_client, &child);
        ASSERT_NE(child, 0);
        ASSERT_EQ(xtest::RunSteps(g_driver, {{"the frame on the screen",
                                              xtest::AfterIdle([] { return xtest::WindowShown("Frame"); }), "", ""}}),
                  "");
        // Taken once, so it holds only while the frame stays where it is; the tests move the child
        // alone.
        POINT o{0, 0};
        ClientToScreen(g_client, &o);
        origin = o;
        framecheck::Clear();
    }
    void TearDown() override {
        // The frame goes first, so its closing messages still reach DefFrameProc with the client
        // handle.
        if (IsWindow(frame)) DestroyWindow(frame);
        g_client = 0;
    }
    RECT InClient(HWND h) {
        RECT r = Rect(h);
        OffsetRect(&r, -origin.x, -origin.y);
        return r;
    }
    // The child's client area: its origin in the MDI client and its size.
    RECT ChildClient() {
        // WM_MOVE reports the client area's corner rather than the window's, so drag positions are
        // predicted from this rectangle and not from InClient.
        POINT o{0, 0};
        ClientToScreen(child, &o);
        RECT c;
        GetClientRect(child, &c);
        OffsetRect(&c, o.x - origin.x, o.y - origin.y);
        return c;
    }
    // A click at a point of the screen, then the child sized as kind (and painted).
    std::string ClickSizes(int x, int y, WPARAM kind, const char* screenshot = "") {
        // Cleared before the click, so a WM_SIZE of the same kind from earlier cannot end the
        // wait.
        framecheck::Clear();
        return xtest::RunSteps(g_driver, {{"the click", {}, At(x, y) + "click 1", ""},
                                          {"the child's new size", xtest::AfterIdle(Sized(child, kind)), "", screenshot}});
    }
    HWND frame = 0, child = 0;
    POINT origin{0, 0};
};

// The child starts at (10, 10) with a size of 200 by 150. The drags add (100, 50) and then (40,
// 30), giving (110, 60) and 240 by 180. The rectangle r read after the sizing is what the restored
// icon must come back to.
TEST_F(MdiX11, ChildMovesSizesBecomesAnIconAndComesBack) {
    int x = origin.x, y = origin.y;
    HWND c = child;
    RECT cc0 = ChildClient();
    std::vector<xtest::Step> steps = xtest::Drag(x + 110, y + 20, x + 210, y + 70, {}, [=](int k) {
        return k == 0 ? Got(c, WM_SYSCOMMAND)() : LastParamIs(c, WM_MOVE, cc0.left + 100 * k / 4, cc0.top + 50 * k / 4);
    });
    steps.push_back({"the move ended", xtest::AfterIdle(Got(c, kCommandDone)), "", ""});
    ASSERT_EQ(xtest::RunSteps(g_driver, steps), "");
    RECT r = InClient(child);
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 60);
    framecheck::Clear();
    // Read again after the move and before the second drag, as the WM_SIZE values expected are
    // this client size plus quarters of the growth.
    RECT cc1 = ChildClient();
    const int cw = cc1.right - cc1.left, ch = cc1.bottom - cc1.top;
    steps = xtest::Drag(x + r.right - 2, y + r.bottom - 2, x + r.right + 38, y + r.bottom + 28, {}, [=](int k) {
        return k == 0 ? Got(c, WM_SYSCOMMAND)() : LastParamIs(c, WM_SIZE, cw + 40 * k / 4, ch + 30 * k / 4);
    });
    steps.push_back({"the size ended", xtest::AfterIdle(Got(c, kCommandDone)), "", "mdi-moved-sized"});
    ASSERT_EQ(xtest::RunSteps(g_driver, steps), "");
    r = InClient(child);
    EXPECT_EQ(r.right - r.left, 240);
    EXPECT_EQ(r.bottom - r.top, 180);
    // Its minimise button: the icon at the bottom of the client.
    ASSERT_EQ(ClickSizes(x + r.right - 4 - 18 - 9, y + r.top + 10, SIZE_MINIMIZED, "mdi-icon"), "");
    ASSERT_TRUE(IsIconic(child));
    RECT icon = InClient(child), cc;
    GetClientRect(g_client, &cc);
    EXPECT_EQ(icon.bottom, cc.bottom);
    EXPECT_EQ(icon.left, 0);
    framecheck::Clear();
    ASSERT_EQ(xtest::RunSteps(g_driver, {{"the double click", {},
                                          At(x + icon.left + 30, y + icon.top + 12) + "click --repeat 2 --delay 80 1", ""},
                                         {"the child restored", xtest::AfterIdle(Sized(c, SIZE_RESTORED)), "", ""}}),
              "");
    EXPECT_FALSE(IsIconic(child));
    RECT back = InClient(child);
    EXPECT_TRUE(EqualRect(&back, &r)) << back.left << "," << back.top << "," << back.right << "," << back.bottom;
}

TEST_F(MdiX11, MaximisedChildsRestoreButtonInTheBarRestores) {
    RECT r = Rect(child);
    // Counted from the right edge: 4 for the border, then 9 to the middle of an 18 pixel button.
    // The minimise button in the test above is one button further left, hence its extra 18.
    ASSERT_EQ(ClickSizes(r.right - 4 - 9, r.top + 10, SIZE_MAXIMIZED, "mdi-maximised"), "");
    ASSERT_TRUE(IsZoomed(child));
    RECT bar, fr = Rect(frame);
    ASSERT_TRUE(MenuBarRect(frame, &bar));
    // MenuBarRect is relative to the frame window, so the frame's screen corner is added.
    ASSERT_EQ(ClickSizes(fr.left + bar.right - 9, fr.top + bar.top + 8, SIZE_RESTORED), "");
    EXPECT_FALSE(IsZoomed(child));
    RECT back = Rect(child);
    EXPECT_TRUE(EqualRect(&back, &r));
}

TEST_F(MdiX11, MenuOpenedByMouseShowsItsTitleAndMnemonics) {
    REQUIRE_TOOLS("import");
    testutil::ScratchDir dir;
    std::string shot = dir.file("menu.ppm");
    RECT bar, fr = Rect(frame);
    ASSERT_TRUE(MenuBarRect(frame, &bar));
    int bx = fr.left + bar.left, by = fr.top + bar.top;
    const int frame_y = fr.top + bar.bottom;
    const uint32_t edge = Rgb(GetSysColor(COLOR_WINDOWFRAME));
    testutil::Pnm screen;
    // The menu's own loop runs while it is open: the popup's frame on a capture
    // tells that it is on the screen and painted.
    auto captured_open = [&, bx, frame_y, edge] {
        // The cheap tests come first: some window other than the frame lies under the point, and
        // its top line has the frame colour. Only then is the slower capture taken. Escape is sent
        // in a later step, so the menu stays open until the image has been read into screen.
        xtest::TopWindow t = xtest::WindowAt(bx + 20, frame_y + 5);
        if (t.id == 0 || t.name == "Frame" || xtest::Pixel(bx + 20, frame_y) != edge) return false;
        if (testutil::Run("import -window root -depth 8 " + testutil::Quote(shot) + " 2>&1") != 0) return false;
        return testutil::ReadPnm(shot, &screen);
    };
    ASSERT_EQ(xtest::RunSteps(g_driver, {{"the click on the title", {}, At(bx + 12, by + 8) + "click 1", ""},
                                         {"the popup open and captured", captured_open, "", "menu-open-x11"},
                                         {"the capture taken", {}, "key Escape", ""},
                                         {"the popup closed",
                                          [=] { return xtest::WindowAt(bx + 20, frame_y + 5).name == "Frame"; }, "", ""}}),
              "");
    auto px = [&](int x, int y) {
        // Three bytes a pixel, row by row: at a width of 800, pixel (20, 30) starts at byte (30 *
        // 800 + 20) * 3 = 72060.
        const uint8_t* p = &screen.pixels[(size_t(y) * screen.width + x) * 3];
        return RGB(p[0], p[1], p[2]);
    };
    // The open title in the highlight colours, a stroke under its first letter.
    int highlight = 0;
    bool stroke = false;
    for (int y = by; y < fr.top + bar.bottom - 1; ++y) {
        int run = 0;
        for (int x = bx; x < bx + 40; ++x) {
            highlight += px(x, y) == GetSysColor(COLOR_HIGHLIGHT);
            // Counts neighbouring text-coloured pixels along a row and falls back to 0 at another
            // colour; four in a row count as a stroke.
            run = px(x, y) == GetSysColor(COLOR_HIGHLIGHTTEXT) ? run + 1 : 0;
            stroke |= run >= 4;
        }
    }
    EXPECT_GT(highlight, 100);
    EXPECT_TRUE(stroke);
    // The popup below it: framed, with grey text for the grey item.
    EXPECT_EQ(px(bx + 20, frame_y), GetSysColor(COLOR_WINDOWFRAME));
    int grey = 0;
    for (int y = frame_y; y < frame_y + 70; ++y)
        for (int x = bx; x < bx + 100; ++x) grey += px(x, y) == GetSysColor(COLOR_GRAYTEXT);
    EXPECT_GT(grey, 10);
}

}  // namespace
