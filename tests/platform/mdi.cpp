// MDI on the headless backend: a frame with a client and children created,
// activated, tiled, cascaded and closed (with refusal), the Window menu list
// and Ctrl+F4 / Ctrl+F6.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mdi.h"
#include "platform/menu.h"
#include "platform/testapi.h"
#include "tests/support/register.h"

namespace {

// Drives an MDI frame, its client and its children through messages, simulated keys and clicks,
// then compares window state, menu text and screen pixels with what is expected. The frame
// procedure builds the menu bar and the client while the frame is being created and leaves the
// client in g_client, which the fixture's helpers and the tests address. The child procedure
// records activations and sizes and can refuse to close. The variable below selects the headless
// backend during static initialisation, and SetUp checks that this worked.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

HWND g_client = 0;
bool g_refuse_close = false;
std::vector<std::pair<HWND, bool>> g_activations;
int g_sizes = 0;

// Returning -1 from WM_CREATE makes CreateWindow fail, so a client that could not be made shows up
// at SetUp's check of the frame. Other messages need g_client passed along, because DefFrameProc
// sizes the client and routes the Window menu's commands to it.
LRESULT CALLBACK_Frame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) {
        HMENU bar = CreateMenu(), file = CreatePopupMenu(), window = CreatePopupMenu();
        AppendMenu(file, MF_STRING, 101, "&Open");
        AppendMenu(window, MF_STRING, 120, "&Tile");
        AppendMenu(bar, MF_POPUP, file, "&File");
        AppendMenu(bar, MF_POPUP, window, "&Window");
        SetMenu(h, bar);
        // Popup 1 of the bar is where the client lists its children, and 3000 is the command id of
        // the first one. With A and B created in that order, A answers to 3000 and B to 3001.
        CLIENTCREATESTRUCT ccs{GetSubMenu(bar, 1), 3000};
        // The zero size is enough: the default frame handling stretches the client over the
        // frame's client area.
        g_client = CreateWindow("mdiclient", nullptr, WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 0, 0, h, HMENU(1), 0, &ccs);
        return g_client ? 0 : -1;
    }
    return DefFrameProc(h, g_client, m, w, l);
}

LRESULT CALLBACK_Child(HWND h, UINT m, WPARAM w, LPARAM l) {
    // A nonzero wParam means this child gains the activation, zero that it loses it.
    if (m == WM_MDIACTIVATE) g_activations.emplace_back(h, w != 0);
    if (m == WM_SIZE) ++g_sizes;
    // The default procedure is what destroys the child, so returning before it keeps the window
    // alive.
    if (m == WM_CLOSE && g_refuse_close) return 0;
    return DefMDIChildProc(h, m, w, l);
}

class MdiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        TestReset();
        ASSERT_TRUE(testutil::EnsureWindowClass("MdiTestFrame", CALLBACK_Frame));
        ASSERT_TRUE(testutil::EnsureWindowClass("MdiTestChild", CALLBACK_Child));
        g_refuse_close = false;
        g_activations.clear();
        frame = CreateWindow("MdiTestFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 600,
                             400, 0, 0, 0, nullptr);
        ASSERT_NE(frame, 0);
        TestRunUntilIdle();
    }
    void TearDown() override { TestReset(); }
    HWND Create(const char* title, int cx = 200, int cy = 150) {
        MDICREATESTRUCT mc{"MdiTestChild", title, 0, CW_USEDEFAULT, CW_USEDEFAULT, int16_t(cx), int16_t(cy), 0, 0};
        return HWND(SendMessage(g_client, WM_MDICREATE, 0, PtrToLParam(&mc)));
    }
    // The child's handle is in the low word of the answer; the high word carries the maximised
    // flag and has to be cut off.
    HWND Active() { return HWND(LOWORD(DWORD(SendMessage(g_client, WM_MDIGETACTIVE, 0, 0)))); }
    // Reads the Window popup back as text, with a star after checked entries. A separator has no
    // text and comes out as an empty string, so two children with B active give "&Tile", "", "&1
    // A", "&2 B*".
    std::vector<std::string> WindowMenu() {
        std::vector<std::string> out;
        HMENU m = GetSubMenu(GetMenu(frame), 1);
        for (int i = 0; i < GetMenuItemCount(m); ++i) {
            char t[64] = "";
            GetMenuString(m, UINT(i), t, sizeof t, MF_BYPOSITION);
            bool checked = GetMenuState(m, UINT(i), MF_BYPOSITION) & MF_CHECKED;
            out.push_back(std::string(t) + (checked ? "*" : ""));
        }
        return out;
    }
    HWND frame = 0;
};

TEST_F(MdiTest, ClientFollowsTheFrameAndChildrenAreCreatedActive) {
    RECT fc, cc;
    GetClientRect(frame, &fc);
    GetClientRect(g_client, &cc);
    EXPECT_EQ(cc.right, fc.right);
    EXPECT_EQ(cc.bottom, fc.bottom);
    HWND a = Create("A", 220, 170);
    ASSERT_NE(a, 0);
    RECT r;
    GetWindowRect(a, &r);
    POINT origin{0, 0};
    ClientToScreen(g_client, &origin);
    EXPECT_EQ(r.left, origin.x);
    EXPECT_EQ(r.top, origin.y);
    EXPECT_EQ(r.right - r.left, 220);
    EXPECT_EQ(r.bottom - r.top, 170);
    ASSERT_EQ(g_activations.size(), 1u);
    EXPECT_EQ(g_activations[0], std::make_pair(a, true));
    HWND b = Create("B");
    EXPECT_EQ(Active(), b);
    EXPECT_EQ(GetFocus(), b);
    EXPECT_EQ(WindowMenu(), (std::vector<std::string>{"&Tile", "", "&1 A", "&2 B*"}));
    SetWindowText(a, "A2");
    // Choosing an entry of the Window menu activates that child.
    SendMessage(frame, WM_COMMAND, 3000, 0);
    EXPECT_EQ(Active(), a);
    EXPECT_EQ(WindowMenu(), (std::vector<std::string>{"&Tile", "", "&1 A2*", "&2 B"}));
    // A click on the other child activates it.
    MoveWindow(b, 300, 10, 200, 150, TRUE);
    RECT br;
    GetWindowRect(b, &br);
    // B now spans 300 to 500 across in the client while A ends at 220, so a point 10 pixels inside
    // B's lower right corner cannot hit A.
    POINT inside{int16_t(br.right - 10), int16_t(br.bottom - 10)};
    EXPECT_EQ(WindowFromPoint(inside), b);
    TestClick(inside.x, inside.y);
    TestRunUntilIdle();
    EXPECT_EQ(Active(), b);
}

TEST_F(MdiTest, TileCascadeAndCloseWithRefusal) {
    HWND a = Create("A"), b = Create("B"), c = Create("C");
    ASSERT_TRUE(a && b && c);
    // Creating the children already sent sizes; from here the count covers the tiling, at least
    // one for each of the three.
    g_sizes = 0;
    SendMessage(g_client, WM_MDITILE, MDITILE_VERTICAL, 0);
    EXPECT_GE(g_sizes, 3);
    RECT cc, ra, rb, rc;
    GetClientRect(g_client, &cc);
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    GetWindowRect(c, &rc);
    RECT overlap;
    EXPECT_FALSE(IntersectRect(&overlap, &ra, &rb));
    EXPECT_FALSE(IntersectRect(&overlap, &rb, &rc));
    EXPECT_FALSE(IntersectRect(&overlap, &ra, &rc));
    SendMessage(g_client, WM_MDICASCADE, 0, 0);
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    EXPECT_GT(rb.left, ra.left);
    EXPECT_GT(rb.top, ra.top);
    // Ctrl+F4 asks the active child through WM_CLOSE: refused first, then accepted.
    EXPECT_EQ(Active(), c);
    g_refuse_close = true;
    // Sends Ctrl with the key and empties the queue. TranslateMDISysAccel must see a message
    // before it is dispatched, or Ctrl+F4 and Ctrl+F6 would reach the child as plain keys.
    auto ctrl_key = [&](BYTE vk) {
        TestKeyDown(VK_CONTROL);
        TestKey(vk);
        TestKeyUp(VK_CONTROL);
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
            if (!TranslateMDISysAccel(g_client, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
    };
    ctrl_key(VK_F4);
    EXPECT_TRUE(IsWindow(c));
    g_refuse_close = false;
    ctrl_key(VK_F4);
    EXPECT_FALSE(IsWindow(c));
    EXPECT_EQ(Active(), a);   // the next child in order, wrapping round
    EXPECT_EQ(WindowMenu(), (std::vector<std::string>{"&Tile", "", "&1 A*", "&2 B"}));
    ctrl_key(VK_F6);
    EXPECT_EQ(Active(), b);
    SendMessage(g_client, WM_MDIDESTROY, a, 0);
    SendMessage(g_client, WM_MDIDESTROY, b, 0);
    EXPECT_EQ(Active(), 0);
    // With the last child gone the separator goes too, leaving the menu as the frame made it.
    EXPECT_EQ(WindowMenu(), (std::vector<std::string>{"&Tile"}));
}

// The top of the screen down to the caption's lower edge, which the menu bar shares.
std::vector<COLORREF> CaptionStrip() {
    std::vector<COLORREF> out;
    int bottom = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) - 2 * GetSystemMetrics(SM_CYBORDER);
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < 600; ++x) out.push_back(TestScreenPixel(x, y));
    return out;
}

// A plain window of the frame's size and style with the given title, drawn by the platform alone.
std::vector<COLORREF> ReferenceCaption(const char* title) {
    // Clears the MDI windows away so that the plain window stands alone at the same place. Strips
    // of the frame must therefore be taken before this call.
    TestReset();
    HWND w = CreateWindow("MdiTestPlain", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 400, 0, 0, 0, nullptr);
    EXPECT_NE(w, 0);
    TestRunUntilIdle();
    return CaptionStrip();
}

TEST_F(MdiTest, MaximisedChildIsNamedInTheFrameCaption) {
    HWND child = Create("Child");
    Create("Other");
    // Creating "Other" moved the activation there, so the first child has to be made active again.
    SendMessage(g_client, WM_MDIACTIVATE, child, 0);
    SendMessage(g_client, WM_MDIMAXIMIZE, child, 0);
    TestRunUntilIdle();
    std::vector<COLORREF> maximised = CaptionStrip();
    char title[64];
    GetWindowText(frame, title, sizeof title);
    EXPECT_STREQ(title, "Frame");   // the program's own title is left alone
    SendMessage(g_client, WM_MDIRESTORE, child, 0);
    TestRunUntilIdle();
    std::vector<COLORREF> restored = CaptionStrip();
    ASSERT_TRUE(testutil::EnsureWindowClass("MdiTestPlain", DefWindowProc));
    EXPECT_TRUE(maximised == ReferenceCaption("Frame - [Child]"));
    EXPECT_TRUE(restored == ReferenceCaption("Frame"));
    // Guards against a caption that shows no title, where both comparisons above could hold
    // without proving anything.
    EXPECT_FALSE(maximised == restored);
}

}  // namespace
