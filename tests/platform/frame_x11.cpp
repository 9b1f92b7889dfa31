// Window frames under a bare Xvfb (no window manager) with real input from
// xdotool: a frame moved by its caption and sized by its corner, an MDI
// child moved, sized, minimised to its icon and restored, a maximised
// child's restore button in the frame's bar, and a menu opened by the mouse
// as the screen shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mdi.h"
#include "platform/menu.h"
#include "platform/testapi.h"
#include "tests/platform/framecheck.h"
#include "tests/platform/xserver.h"
#include "tests/support/testutil.h"

namespace {

xserver::Environment* const g_env =
    static_cast<xserver::Environment*>(::testing::AddGlobalTestEnvironment(new xserver::Environment(false)));

using framecheck::Last;
using framecheck::Rect;
using framecheck::Seen;
std::vector<Seen>& g_seen = framecheck::Log();

LRESULT CALLBACK_Top(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SIZE || m == WM_MOVE) framecheck::Record(h, m, w, l);
    return DefWindowProc(h, m, w, l);
}
HWND g_client = 0;
LRESULT CALLBACK_MdiFrame(HWND h, UINT m, WPARAM w, LPARAM l) { return DefFrameProc(h, g_client, m, w, l); }
LRESULT CALLBACK_MdiChild(HWND h, UINT m, WPARAM w, LPARAM l) { return DefMDIChildProc(h, m, w, l); }

void Register() { framecheck::Register("X11FrameTop", CALLBACK_Top, CALLBACK_MdiFrame, CALLBACK_MdiChild); }



class FrameX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_env->started) << "needs Xvfb and xdotool";
        ASSERT_STREQ(TestBackendName(), "x11");
        Register();
        g_seen.clear();
    }
};

TEST_F(FrameX11, CaptionDragMovesAndCornerDragSizes) {
    HWND h = CreateWindow("X11FrameTop", "Moved", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 300, 200, 0, 0, 0, nullptr);
    ASSERT_NE(h, 0);
    xserver::Settle();
    ASSERT_TRUE(xserver::RunScript(xserver::DragScript(250, 90, 350, 140) + xserver::Snapshot("frame-moved")));
    RECT r = Rect(h);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 130);
    // The X window went along: the caption is where the record says, the old place is bare.
    EXPECT_EQ(TestScreenPixel(r.left + 40, r.top + 10), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_NE(TestScreenPixel(105, 85), GetSysColor(COLOR_ACTIVECAPTION));
    g_seen.clear();
    ASSERT_TRUE(xserver::RunScript(xserver::DragScript(r.right - 2, r.bottom - 2, r.right + 58, r.bottom + 38) +
                                   xserver::Snapshot("frame-sized")));
    r = Rect(h);
    EXPECT_EQ(r.right - r.left, 360);
    EXPECT_EQ(r.bottom - r.top, 240);
    const Seen* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    RECT c;
    GetClientRect(h, &c);
    EXPECT_EQ(LOWORD(size->lParam), c.right);
    EXPECT_EQ(HIWORD(size->lParam), c.bottom);
    EXPECT_EQ(c.right, 352);
    EXPECT_EQ(c.bottom, 213);
    // The screen shows the new size: the frame's corner at the new bottom right.
    EXPECT_EQ(TestScreenPixel(r.right - 1, r.bottom - 1), GetSysColor(COLOR_WINDOWFRAME));
    DestroyWindow(h);
}

class MdiX11 : public FrameX11 {
protected:
    void SetUp() override {
        FrameX11::SetUp();
        HMENU bar = CreateMenu(), file = CreatePopupMenu();
        AppendMenu(file, MF_STRING, 101, "&Open...\tCtrl+O");
        AppendMenu(file, MF_STRING | MF_CHECKED, 102, "&Checked");
        AppendMenu(file, MF_SEPARATOR, 0, nullptr);
        AppendMenu(file, MF_STRING | MF_GRAYED, 103, "&Grey\tF12");
        AppendMenu(bar, MF_POPUP, file, "&File");
        HMENU view = CreatePopupMenu();
        AppendMenu(view, MF_STRING, 111, "&Zoom");
        AppendMenu(bar, MF_POPUP, view, "&View");
        frame = CreateWindow("X11FrameTopMdi", "Frame", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 20, 20, 600, 450,
                             0, bar, 0, nullptr);
        CLIENTCREATESTRUCT ccs{0, 500};
        RECT fc;
        GetClientRect(frame, &fc);
        g_client = CreateWindow("mdiclient", "", WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, fc.right, fc.bottom, frame,
                                0, 0, &ccs);
        MDICREATESTRUCT mc{"X11FrameTopChild", "Child", 0, 10, 10, 200, 150, 0, 0};
        child = HWND(SendMessage(g_client, WM_MDICREATE, 0, PtrToLParam(&mc)));
        ASSERT_NE(child, 0);
        xserver::Settle();
        POINT o{0, 0};
        ClientToScreen(g_client, &o);
        origin = o;
    }
    void TearDown() override {
        if (IsWindow(frame)) DestroyWindow(frame);
        g_client = 0;
    }
    RECT InClient(HWND h) {
        RECT r = Rect(h);
        OffsetRect(&r, -origin.x, -origin.y);
        return r;
    }
    HWND frame = 0, child = 0;
    POINT origin{0, 0};
};

TEST_F(MdiX11, ChildMovesSizesBecomesAnIconAndComesBack) {
    int x = origin.x, y = origin.y;
    ASSERT_TRUE(xserver::RunScript(xserver::DragScript(x + 110, y + 20, x + 210, y + 70)));
    RECT r = InClient(child);
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 60);
    ASSERT_TRUE(xserver::RunScript(xserver::DragScript(x + r.right - 2, y + r.bottom - 2, x + r.right + 38, y + r.bottom + 28) +
                                   xserver::Snapshot("mdi-moved-sized")));
    r = InClient(child);
    EXPECT_EQ(r.right - r.left, 240);
    EXPECT_EQ(r.bottom - r.top, 180);
    // Its minimise button: the icon at the bottom of the client.
    ASSERT_TRUE(xserver::RunScript(xserver::ClickScript(x + r.right - 4 - 18 - 9, y + r.top + 10) +
                                   xserver::Snapshot("mdi-icon")));
    ASSERT_TRUE(IsIconic(child));
    RECT icon = InClient(child), cc;
    GetClientRect(g_client, &cc);
    EXPECT_EQ(icon.bottom, cc.bottom);
    EXPECT_EQ(icon.left, 0);
    ASSERT_TRUE(xserver::RunScript(xserver::DoubleClickScript(x + icon.left + 30, y + icon.top + 12)));
    EXPECT_FALSE(IsIconic(child));
    RECT back = InClient(child);
    EXPECT_TRUE(EqualRect(&back, &r)) << back.left << "," << back.top << "," << back.right << "," << back.bottom;
}

TEST_F(MdiX11, MaximisedChildsRestoreButtonInTheBarRestores) {
    RECT r = Rect(child);
    ASSERT_TRUE(xserver::RunScript(xserver::ClickScript(r.right - 4 - 9, r.top + 10) + xserver::Snapshot("mdi-maximised")));
    ASSERT_TRUE(IsZoomed(child));
    RECT bar, fr = Rect(frame);
    ASSERT_TRUE(MenuBarRect(frame, &bar));
    ASSERT_TRUE(xserver::RunScript(xserver::ClickScript(fr.left + bar.right - 9, fr.top + bar.top + 8)));
    EXPECT_FALSE(IsZoomed(child));
    RECT back = Rect(child);
    EXPECT_TRUE(EqualRect(&back, &r));
}

TEST_F(MdiX11, MenuOpenedByMouseShowsItsTitleAndMnemonics) {
    testutil::ScratchDir dir;
    std::string shot = dir.file("menu.ppm");
    RECT bar, fr = Rect(frame);
    ASSERT_TRUE(MenuBarRect(frame, &bar));
    int bx = fr.left + bar.left, by = fr.top + bar.top;
    ASSERT_TRUE(xserver::RunScript(xserver::ClickScript(bx + 12, by + 8) + "import -window root -depth 8 " + testutil::Quote(shot) +
                                   "; " + xserver::Snapshot("menu-open-x11") + "xdotool key Escape; " + xserver::Pause()));
    testutil::Pnm screen;
    ASSERT_TRUE(testutil::ReadPnm(shot, &screen));
    auto px = [&](int x, int y) {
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
            run = px(x, y) == GetSysColor(COLOR_HIGHLIGHTTEXT) ? run + 1 : 0;
            stroke |= run >= 4;
        }
    }
    EXPECT_GT(highlight, 100);
    EXPECT_TRUE(stroke);
    // The popup below it: framed, with grey text for the grey item.
    int frame_y = fr.top + bar.bottom;
    EXPECT_EQ(px(bx + 20, frame_y), GetSysColor(COLOR_WINDOWFRAME));
    int grey = 0;
    for (int y = frame_y; y < frame_y + 70; ++y)
        for (int x = bx; x < bx + 100; ++x) grey += px(x, y) == GetSysColor(COLOR_GRAYTEXT);
    EXPECT_GT(grey, 10);
}

}  // namespace
