// Windows, messages and the loop on the headless backend: creation and
// destruction, filtered pumping, paint and timer synthesis under the virtual
// clock, WM_QUIT re-posting, focus, activation, capture and key translation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/testapi.h"

namespace {

// Everything here runs headless, whatever the environment says.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

struct Logged {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Logged> g_log;
LRESULT (*g_hook)(HWND, UINT, WPARAM, LPARAM) = nullptr;

bool Interesting(UINT m) {
    switch (m) {
    case WM_CREATE: case WM_DESTROY: case WM_SIZE: case WM_PAINT: case WM_TIMER: case WM_CLOSE: case WM_ACTIVATE:
    case WM_SETFOCUS: case WM_KILLFOCUS: case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_MOUSEMOVE: case WM_USER: case WM_USER + 1: case WM_ERASEBKGND:
    case WM_QUERYNEWPALETTE: case WM_NCDESTROY: case WM_SETCURSOR:
        return true;
    }
    return false;
}

LRESULT CALLBACK_Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (Interesting(m)) g_log.push_back(Logged{h, m, w, l});
    if (g_hook) {
        LRESULT r = g_hook(h, m, w, l);
        if (r != 0x7777) return r;
    }
    return DefWindowProc(h, m, w, l);
}

void RegisterOnce(const char* name, UINT style, int extra) {
    WNDCLASS wc{};
    wc.style = style;
    wc.lpfnWndProc = CALLBACK_Proc;
    wc.cbWndExtra = extra;
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = name;
    RegisterClass(&wc);
}

int Count(HWND h, UINT m) {
    int n = 0;
    for (const Logged& l : g_log) n += l.hwnd == h && l.message == m;
    return n;
}

class User : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        RegisterOnce("TestFrame", 0, 4);
        RegisterOnce("TestChild", CS_DBLCLKS, 4);
        RegisterOnce("TestPlain", 0, 4);
        g_log.clear();
        g_hook = nullptr;
    }
    void TearDown() override {
        g_hook = nullptr;
        TestReset();
        EXPECT_EQ(TestLiveDCs(), 0);
    }
    HWND Frame(const char* title = "Frame", int x = 10, int y = 10) {
        return CreateWindow("TestFrame", title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, x, y, 400, 300, 0, 0, 1, nullptr);
    }
    HWND Child(HWND parent, int id, int x, int y, int w, int h, const char* cls = "TestChild") {
        return CreateWindow(cls, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, w, h, parent, HMENU(id), 1, nullptr);
    }
};

}  // namespace

TEST_F(User, ClassesAndCreation) {
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Proc;
    wc.lpszClassName = "TestFrame";
    EXPECT_EQ(RegisterClass(&wc), 0);   // already registered
    EXPECT_EQ(CreateWindow("BitmapClass", "x", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 1, nullptr), 0);
    // WM_CREATE returning -1 makes creation fail.
    g_hook = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_CREATE ? -1 : 0x7777; };
    EXPECT_EQ(Frame(), 0);
    g_hook = nullptr;
    HWND f = Frame("VORNVIEW 1.30");
    ASSERT_NE(f, 0);
    EXPECT_EQ(Count(f, WM_CREATE), 1);
    EXPECT_GE(Count(f, WM_SIZE), 1);
    char title[64];
    EXPECT_EQ(GetWindowText(f, title, sizeof title), 13);
    EXPECT_STREQ(title, "VORNVIEW 1.30");
    char cls[32];
    GetClassName(f, cls, sizeof cls);
    EXPECT_STREQ(cls, "TestFrame");
    // Outer and client geometry agree with the metrics.
    RECT wr, cr;
    GetWindowRect(f, &wr);
    GetClientRect(f, &cr);
    EXPECT_EQ(wr.right - wr.left, 400);
    EXPECT_EQ(cr.right, 400 - 2 * GetSystemMetrics(SM_CXFRAME));
    EXPECT_EQ(cr.bottom, 300 - 2 * GetSystemMetrics(SM_CXFRAME) - GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYBORDER));
    POINT p{0, 0};
    ClientToScreen(f, &p);
    EXPECT_EQ(p.x, 10 + GetSystemMetrics(SM_CXFRAME));
    // Window words hold a record's handle.
    EXPECT_EQ(GetWindowWord(f, 0), 0);
    SetWindowWord(f, 0, 0x1234);
    EXPECT_EQ(GetWindowWord(f, 0), 0x1234);
    EXPECT_EQ(GetWindowWord(f, 4), 0);   // beyond the extra bytes
    EXPECT_EQ(GetActiveWindow(), f);
    EXPECT_EQ(GetFocus(), f);
}

TEST_F(User, DestroyReachesChildrenAndHandlesGoStale) {
    HWND f = Frame();
    HWND a = Child(f, 1, 0, 0, 50, 50);
    HWND b = Child(a, 2, 0, 0, 10, 10);
    EXPECT_EQ(GetDlgItem(f, 1), a);
    EXPECT_EQ(GetParent(b), a);
    HDC held = GetDC(a);   // a caller further up keeps a DC across the destruction
    EXPECT_TRUE(DestroyWindow(f));
    EXPECT_EQ(Count(f, WM_DESTROY), 1);
    EXPECT_EQ(Count(a, WM_DESTROY), 1);
    EXPECT_EQ(Count(b, WM_DESTROY), 1);
    EXPECT_FALSE(IsWindow(f));
    EXPECT_FALSE(IsWindow(b));
    // The held DC still takes drawing calls, which draw nothing.
    RECT r{0, 0, 10, 10};
    EXPECT_EQ(FillRect(held, &r, HBRUSH(GetStockObject(BLACK_BRUSH))), 1);
    EXPECT_TRUE(PatBlt(held, 0, 0, 5, 5, BLACKNESS));
    EXPECT_EQ(ReleaseDC(a, held), 1);
    // New windows do not get the old handles back soon.
    HWND g = Frame();
    EXPECT_NE(g, f);
    EXPECT_NE(g, a);
    EXPECT_NE(g, b);
}

TEST_F(User, DestroyFromInsideItsOwnProcedure) {
    HWND f = Frame();
    g_hook = [](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER) {
            DestroyWindow(h);
            // Still inside the procedure: calls on the dead window fail quietly.
            EXPECT_FALSE(IsWindow(h));
            EXPECT_EQ(SetWindowWord(h, 0, 1), 0);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        return 0x7777;
    };
    PostMessage(f, WM_USER, 0, 0);
    TestRunUntilIdle();
    EXPECT_FALSE(IsWindow(f));
}

TEST_F(User, FilteredPeekLeavesOtherMessagesInOrder) {
    HWND a = Frame("A");
    HWND b = Frame("B", 50, 50);
    TestRunUntilIdle();
    g_log.clear();
    PostMessage(a, WM_USER, 1, 0);
    PostMessage(b, WM_USER, 2, 0);
    PostMessage(a, WM_USER, 3, 0);
    PostMessage(b, WM_USER, 4, 0);
    MSG m;
    std::vector<int> got;
    while (PeekMessage(&m, b, 0, 0, PM_REMOVE)) {
        got.push_back(m.wParam);
        DispatchMessage(&m);
    }
    EXPECT_EQ(got, (std::vector<int>{2, 4}));
    got.clear();
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) got.push_back(m.message == WM_USER ? m.wParam : -1);
    EXPECT_EQ(got, (std::vector<int>{1, 3}));
    // A range filter works the same way.
    PostMessage(a, WM_USER + 1, 0, 0);
    PostMessage(a, WM_USER, 9, 0);
    ASSERT_TRUE(PeekMessage(&m, 0, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 9);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
}

TEST_F(User, PaintOnlyWhileInvalid) {
    HWND f = Frame();
    // The default procedure validates; the loop then ends.
    EXPECT_GE(TestRunUntilIdle(), 1);
    EXPECT_EQ(Count(f, WM_PAINT), 1);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    // A postponed paint: answered by ValidateRect only, no further WM_PAINT.
    g_hook = [](HWND h, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_PAINT) { ValidateRect(h, nullptr); return 0; }
        if (msg == WM_ERASEBKGND) return 1;
        return 0x7777;
    };
    RECT r{5, 5, 20, 20};
    InvalidateRect(f, &r, TRUE);
    g_log.clear();
    EXPECT_EQ(TestRunUntilIdle(), 1);
    EXPECT_EQ(Count(f, WM_PAINT), 1);
    EXPECT_EQ(Count(f, WM_ERASEBKGND), 0);   // ValidateRect alone erases nothing
    // BeginPaint reports the bounding box and erases through WM_ERASEBKGND.
    g_hook = [](HWND h, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg != WM_PAINT) return 0x7777;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EXPECT_EQ(ps.rcPaint.left, 5);
        EXPECT_EQ(ps.rcPaint.top, 5);
        EXPECT_EQ(ps.rcPaint.right, 40);
        EXPECT_EQ(ps.rcPaint.bottom, 30);
        EndPaint(h, &ps);
        return 0;
    };
    RECT r2{30, 10, 40, 30};
    InvalidateRect(f, &r, TRUE);
    InvalidateRect(f, &r2, FALSE);
    g_log.clear();
    TestRunUntilIdle();
    EXPECT_EQ(Count(f, WM_PAINT), 1);
    EXPECT_EQ(Count(f, WM_ERASEBKGND), 1);
    // Paint comes after posted messages.
    g_hook = nullptr;
    InvalidateRect(f, nullptr, FALSE);
    PostMessage(f, WM_USER, 0, 0);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER));
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_PAINT));
    DispatchMessage(&m);
}

TEST_F(User, QuitIsRepostedByAPump) {
    HWND f = Frame();
    TestRunUntilIdle();
    PostMessage(f, WM_USER, 0, 0);
    PostQuitMessage(7);
    PostMessage(f, WM_USER, 1, 0);
    // The pump as the viewer writes it: dispatch until empty, re-post a quit.
    auto pump = [](HWND window) -> int {
        MSG m;
        while (PeekMessage(&m, window, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(m.wParam);
                return 0;
            }
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        return 1;
    };
    EXPECT_EQ(pump(f), 0);   // a quit is seen even by a pump filtered to one window
    MSG m;
    std::vector<UINT> rest;
    while (GetMessage(&m, 0, 0, 0)) rest.push_back(m.message);
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 7);
    EXPECT_EQ(rest, (std::vector<UINT>{WM_USER}));
}

TEST_F(User, TimersUnderTheVirtualClock) {
    HWND f = Frame();
    HWND v = Frame("View", 100, 100);
    TestRunUntilIdle();
    g_log.clear();
    ASSERT_EQ(SetTimer(f, 5, 1000, nullptr), 5u);
    DWORD t0 = GetTickCount();
    // Not due yet: nothing.
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, f, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    // A pump filtered to the view window never takes the frame's tick; the clock moves on.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(PeekMessage(&m, v, 0, 0, PM_REMOVE));
    EXPECT_EQ(Count(f, WM_TIMER), 0);
    // Spinning peeks of everything let the clock reach the tick: exactly one, coalesced.
    int spins = 0;
    while (!PeekMessage(&m, 0, 0, 0, PM_REMOVE) && spins < 100) ++spins;
    ASSERT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_EQ(m.wParam, 5);
    EXPECT_GE(GetTickCount() - t0, 1000u);
    EXPECT_FALSE(PeekMessage(&m, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
    // Five seconds of virtual time give five ticks.
    g_log.clear();
    TestAdvanceTime(5000);
    EXPECT_EQ(Count(f, WM_TIMER), 5);
    EXPECT_TRUE(KillTimer(f, 5));
    EXPECT_FALSE(KillTimer(f, 5));
    g_log.clear();
    TestAdvanceTime(3000);
    EXPECT_EQ(Count(f, WM_TIMER), 0);
    // GetMessage with a timer pending waits (virtually) for it.
    SetTimer(v, 1, 250, nullptr);
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_EQ(m.hwnd, v);
    DestroyWindow(v);
    // A destroyed window's timers go with it: the loop has nothing left and ends.
    EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
}

TEST_F(User, ModalLoopInsideAPump) {
    HWND f = Frame();
    TestRunUntilIdle();
    static HWND s_frame;
    static int s_depth, s_max_depth;
    s_frame = f;
    s_depth = s_max_depth = 0;
    g_hook = [](HWND h, UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m != WM_USER) return 0x7777;
        ++s_depth;
        s_max_depth = std::max(s_max_depth, s_depth);
        if (w < 3) {
            // A nested loop with the owner disabled, as a modal dialog runs.
            EnableWindow(s_frame, FALSE);
            PostMessage(h, WM_USER, w + 1, 0);
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
            EnableWindow(s_frame, TRUE);
        }
        --s_depth;
        return 0;
    };
    PostMessage(f, WM_USER, 0, 0);
    TestRunUntilIdle();
    EXPECT_EQ(s_max_depth, 4);
    EXPECT_EQ(Count(f, WM_USER), 4);
    EXPECT_TRUE(IsWindowEnabled(f));
}

TEST_F(User, KeysBecomeCharacters) {
    HWND f = Frame();
    TestRunUntilIdle();
    g_log.clear();
    TestType("aZ1\r\x1b\t");
    TestKeyDown(VK_CONTROL);
    TestKey('I');
    TestKey('A');
    TestKeyUp(VK_CONTROL);
    TestRunUntilIdle();
    std::vector<int> chars;
    for (const Logged& l : g_log)
        if (l.message == WM_CHAR) chars.push_back(l.wParam);
    EXPECT_EQ(chars, (std::vector<int>{'a', 'Z', '1', 13, 27, 9, 9, 1}));
    EXPECT_GE(Count(f, WM_KEYDOWN), 8);
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);
}

TEST_F(User, MouseFocusCaptureAndDoubleClicks) {
    HWND f = Frame();
    HWND load = Child(f, 10, 0, 0, 100, 100, "TestChild");   // CS_DBLCLKS
    HWND view = Child(f, 11, 150, 0, 100, 100, "TestPlain");
    TestRunUntilIdle();
    g_log.clear();
    POINT lp{50, 50}, vp{200, 50};
    ClientToScreen(f, &lp);
    ClientToScreen(f, &vp);
    TestClick(lp.x, lp.y);
    TestClick(lp.x, lp.y);
    TestClick(vp.x, vp.y);
    TestClick(vp.x, vp.y);
    TestRunUntilIdle();
    EXPECT_EQ(Count(load, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(Count(load, WM_LBUTTONDBLCLK), 1);
    EXPECT_EQ(Count(view, WM_LBUTTONDOWN), 2);   // no CS_DBLCLKS: two presses
    EXPECT_EQ(Count(view, WM_LBUTTONDBLCLK), 0);
    // Client coordinates of the press.
    for (const Logged& l : g_log)
        if (l.hwnd == view && l.message == WM_LBUTTONDOWN) {
            EXPECT_EQ(int16_t(LOWORD(DWORD(l.lParam))), 50);
            EXPECT_EQ(int16_t(HIWORD(DWORD(l.lParam))), 50);
        }
    // Captured: the mouse anywhere, even outside the window, reaches it in its client coordinates.
    HWND other = Frame("Other", 600, 400);
    TestRunUntilIdle();
    SetCapture(view);
    HCURSOR cross = LoadCursor(0, IDC_CROSS);
    SetCursor(cross);
    g_log.clear();
    TestMouseMove(650, 450);   // over the other window
    TestMouseMove(0, 0);
    TestRunUntilIdle();
    EXPECT_EQ(Count(view, WM_MOUSEMOVE), 2);
    EXPECT_EQ(Count(other, WM_MOUSEMOVE), 0);
    EXPECT_EQ(Count(view, WM_SETCURSOR), 0);   // the cross stays while captured
    EXPECT_EQ(GetCursor(), cross);
    POINT origin{0, 0};
    ClientToScreen(view, &origin);
    const Logged& last = g_log.back();
    EXPECT_EQ(int16_t(LOWORD(DWORD(last.lParam))), -origin.x);
    EXPECT_EQ(int16_t(HIWORD(DWORD(last.lParam))), -origin.y);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), 0);
    // Without capture the class cursor comes back over the window.
    TestMouseMove(vp.x, vp.y);
    TestRunUntilIdle();
    EXPECT_EQ(GetCursor(), LoadCursor(0, IDC_ARROW));
    // SetFocus on a window of an inactive top-level window activates it.
    EXPECT_EQ(GetActiveWindow(), other);
    g_log.clear();
    SetFocus(view);
    EXPECT_EQ(GetActiveWindow(), f);
    EXPECT_EQ(GetFocus(), view);
    EXPECT_EQ(Count(f, WM_ACTIVATE), 1);
    EXPECT_EQ(Count(f, WM_QUERYNEWPALETTE), 1);
    EXPECT_EQ(Count(other, WM_ACTIVATE), 1);
    // A disabled top-level window takes no input.
    EnableWindow(f, FALSE);
    g_log.clear();
    TestClick(vp.x, vp.y);
    TestRunUntilIdle();
    EXPECT_EQ(Count(view, WM_LBUTTONDOWN), 0);
    EnableWindow(f, TRUE);
}

TEST_F(User, ScrollBarsChangeTheClientArea) {
    HWND f = Frame();
    HWND c = CreateWindow("TestPlain", "", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 0, 200, 100, f, HMENU(3), 1, nullptr);
    RECT r;
    GetClientRect(c, &r);
    EXPECT_EQ(r.right, 200);
    g_log.clear();
    SetScrollRange(c, SB_HORZ, 200, 640, TRUE);
    GetClientRect(c, &r);
    EXPECT_EQ(r.bottom, 100 - GetSystemMetrics(SM_CYHSCROLL));
    EXPECT_EQ(Count(c, WM_SIZE), 1);
    SetScrollPos(c, SB_HORZ, 1000, TRUE);
    EXPECT_EQ(GetScrollPos(c, SB_HORZ), 640);
    SetScrollRange(c, SB_HORZ, 0, 0, TRUE);   // min = max hides the bar
    GetClientRect(c, &r);
    EXPECT_EQ(r.bottom, 100);
    EXPECT_EQ(Count(c, WM_SIZE), 2);
    // SetWindowPos sends WM_SIZE before returning.
    g_log.clear();
    SetWindowPos(c, 0, 0, 0, 120, 80, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(Count(c, WM_SIZE), 1);
    EXPECT_EQ(LOWORD(DWORD(g_log.back().lParam)), 120);
}

TEST_F(User, RectangleHelpers) {
    RECT a{0, 0, 10, 10}, b{5, 0, 15, 10}, out;
    EXPECT_TRUE(IntersectRect(&out, &a, &b));
    EXPECT_EQ(out.left, 5);
    RECT c{0, 0, 4, 10};
    EXPECT_TRUE(SubtractRect(&out, &a, &c));   // a strip off the left: still a rectangle
    EXPECT_EQ(out.left, 4);
    RECT hole{2, 2, 4, 4};
    EXPECT_TRUE(SubtractRect(&out, &a, &hole));   // not a rectangle: the source
    EXPECT_TRUE(EqualRect(&out, &a));
    RECT e{3, 3, 3, 9};
    EXPECT_TRUE(IsRectEmpty(&e));
    EXPECT_FALSE(IntersectRect(&out, &a, &e));
}

TEST_F(User, PointersInLParam) {
    int x = 5;
    LPARAM l = PtrToLParam(&x);
    EXPECT_EQ(LParamToPtr(l), &x);
    EXPECT_EQ(LParamToPtr(12345), nullptr);
    EXPECT_EQ(PtrToLParam(nullptr), 0);
}

TEST_F(User, ScrollWindowMovesPixelsAndExposesTheStrip) {
    HWND f = Frame();
    HWND c = Child(f, 7, 0, 0, 100, 50, "TestPlain");
    TestRunUntilIdle();
    HDC dc = GetDC(c);
    PatBlt(dc, 0, 0, 100, 50, WHITENESS);
    PatBlt(dc, 10, 10, 5, 5, BLACKNESS);
    ReleaseDC(c, dc);
    g_log.clear();
    ScrollWindow(c, -4, 3, nullptr, nullptr);
    EXPECT_EQ(TestWindowPixel(c, 6, 13), RGB(0, 0, 0));
    EXPECT_EQ(TestWindowPixel(c, 11, 13), RGB(255, 255, 255));   // moved away from here
    RECT u;
    ASSERT_TRUE(GetUpdateRect(c, &u, FALSE));
    // The uncovered strips (right 4 columns, top 3 rows) are to be painted.
    EXPECT_EQ(u.right, 100);
    EXPECT_EQ(u.top, 0);
    ValidateRect(c, nullptr);
    // A paint DC is clipped to the update box until its clip region is removed.
    RECT small{0, 0, 10, 10};
    InvalidateRect(c, &small, FALSE);
    PAINTSTRUCT ps;
    HDC pdc = BeginPaint(c, &ps);
    PatBlt(pdc, 0, 0, 100, 50, BLACKNESS);
    EXPECT_EQ(TestWindowPixel(c, 50, 30), RGB(255, 255, 255));
    SelectClipRgn(pdc, 0);
    PatBlt(pdc, 0, 0, 100, 50, BLACKNESS);
    EXPECT_EQ(TestWindowPixel(c, 50, 30), RGB(0, 0, 0));
    EndPaint(c, &ps);
}

TEST_F(User, WindowTreeAndResources) {
    HWND f = Frame("Utilities 1.30");
    HWND c = Child(f, 200, 16, 6, 160, 20);
    ShowWindow(c, SW_HIDE);
    std::vector<TestWindowInfo> tree = TestWindowTree();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].title, "Utilities 1.30");
    EXPECT_TRUE(tree[0].active);
    EXPECT_EQ(tree[1].class_name, "TestChild");
    EXPECT_EQ(tree[1].id, 200);
    EXPECT_FALSE(tree[1].visible);
    EXPECT_EQ(tree[1].parent, f);
    static const ResourceEntry table[] = {
        {RT_STRING, MAKEINTRESOURCE(3), "Compression FAILED!"},
        {RT_ICON, "Vornicon", "icon"},
    };
    RegisterResources(9, table, 2);
    char buf[8];
    EXPECT_EQ(LoadString(9, 3, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Compres");
    EXPECT_EQ(LoadString(9, 4, buf, sizeof buf), 0);
    EXPECT_NE(LoadIcon(9, "VORNICON"), 0);
    EXPECT_EQ(LoadIcon(9, MAKEINTRESOURCE(102)), 0);   // a missing icon is no icon
    // A class whose icon is missing still registers.
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Proc;
    wc.hIcon = LoadIcon(9, MAKEINTRESOURCE(102));
    wc.lpszClassName = "NoIconClass";
    EXPECT_NE(RegisterClass(&wc), 0);
}

TEST_F(User, IdleHookFeedsTheLoop) {
    HWND f = Frame();
    static HWND s_frame;
    static int s_calls;
    s_frame = f;
    s_calls = 0;
    TestSetIdleHook([]() -> bool {
        if (++s_calls > 2) return false;
        PostMessage(s_frame, WM_USER, WPARAM(s_calls), 0);
        return true;
    });
    MSG m;
    int users = 0;
    while (GetMessage(&m, 0, 0, 0)) {
        users += m.message == WM_USER;
        DispatchMessage(&m);
    }
    EXPECT_EQ(users, 2);
    EXPECT_EQ(m.wParam, 0);
}
