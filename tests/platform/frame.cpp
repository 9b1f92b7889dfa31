// Window frames on the headless backend: the non-client hit test, moving and
// sizing by mouse and keyboard, the caption buttons and the system menu, MDI
// children with their icons and the maximised child's buttons in the frame's
// bar, scroll bars, and the drawn look of the text-free parts against small
// reference images (VORN_UPDATE_REFS=1 writes them anew).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/mdi.h"
#include "platform/menu.h"
#include "platform/testapi.h"
#include "platform/wnd.h"
#include "tests/platform/framecheck.h"
#include "tests/platform/framecheck.h"
#include "tests/support/testutil.h"

namespace {

// This runs during static initialisation, so the variable is set before any test starts a session.
// SetUp asserts the result.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

using framecheck::Last;
using framecheck::Rect;
using framecheck::Seen;
// A reference, not a copy: what the procedures below push is what Last searches.
std::vector<Seen>& g_seen = framecheck::Log();
// An x of 0 means that the window procedure leaves the minimum size alone.
POINT g_min_track{0, 0};
int g_release_after = 0;   // queue the button's release after this many scroll messages

// Messages are logged before they are handled, so the log has them in order of arrival. The first
// group still goes on to DefWindowProc, which does the real work such as destroying the window on
// WM_CLOSE; scroll messages end here.
LRESULT CALLBACK_Test(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_SIZE: case WM_MOVE: case WM_CLOSE: case WM_SYSCOMMAND:
        g_seen.push_back(Seen{h, m, w, l});
        break;
    case WM_VSCROLL: case WM_HSCROLL:
        g_seen.push_back(Seen{h, m, w, l});
        // While a bar is held, messages keep coming until the button goes up, so the release is
        // queued from inside one of them. The counter stops at 0, so the closing SB_ENDSCROLL does
        // not queue another.
        if (g_release_after > 0 && --g_release_after == 0) {
            POINT p;
            // The release goes to where the pointer already is, so it still counts as being over
            // the arrow.
            GetCursorPos(&p);
            TestMouseButton(p.x, p.y, WM_LBUTTONUP);
        }
        return 0;
    case WM_GETMINMAXINFO:
        if (g_min_track.x) static_cast<MINMAXINFO*>(LParamToPtr(l))->ptMinTrackSize = g_min_track;
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

// DefFrameProc needs the client's handle with each message, and the procedure can get it only from
// here. It is 0 until the client exists.
HWND g_client = 0;
LRESULT CALLBACK_MdiFrame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND) framecheck::Record(h, m, w, l);
    return DefFrameProc(h, g_client, m, w, l);
}
// Only size changes are logged for children; moves and the rest go straight to the MDI default
// handling.
LRESULT CALLBACK_MdiChild(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SIZE) g_seen.push_back(Seen{h, m, w, l});
    return DefMDIChildProc(h, m, w, l);
}

void Register() { framecheck::Register("FrameTest", CALLBACK_Test, CALLBACK_MdiFrame, CALLBACK_MdiChild); }



// A press, moves in steps to the end point, and the release: fed from the
// idle hook, so that they arrive as a person makes them, once the window has
// taken the pointer.
void Drag(int x0, int y0, int x1, int y1) {
    TestAdvanceTime(GetDoubleClickTime() + 1);   // not a double click with the press before
    TestMouseMove(x0, y0);
    // The press is queued before the hook is installed, so the window handles it first and the
    // moves follow one at a time.
    TestMouseButton(x0, y0, WM_LBUTTONDOWN);
    // The hook captures nothing, so its state is static and has to be set anew for each drag.
    static std::vector<POINT> steps;
    static size_t next;
    steps.clear();
    next = 0;
    // Multiplying before dividing makes the last step land exactly on the end point: a drag of 100
    // pixels goes through 25, 50, 75 and 100.
    for (int k = 1; k <= 4; ++k) steps.push_back(POINT{int16_t(x0 + (x1 - x0) * k / 4), int16_t(y0 + (y1 - y0) * k / 4)});
    TestSetIdleHook([]() {
        // Values 0 to 3 send the moves and 4 the release. After that the hook returns false, which
        // tells the run that no more input is coming.
        if (next > steps.size()) return false;
        if (next == steps.size()) TestMouseButton(steps.back().x, steps.back().y, WM_LBUTTONUP);
        else TestMouseMove(steps[next].x, steps[next].y);
        ++next;
        return true;
    });
    TestRunUntilIdle();
    // The hook is taken out again so that later runs do not call it.
    TestSetIdleHook(nullptr);
}

void AltKey(char c) {
    TestKeyDown(VK_MENU);
    // Letters must be given in upper case, since their key codes equal those characters. The minus
    // needs mapping because its character code, 0x2D, is the Insert key.
    TestKey(BYTE(c == ' ' ? VK_SPACE : c == '-' ? VK_OEM_MINUS : c));
    TestKeyUp(VK_MENU);
}

// With VORN_SCREENSHOT_DIR set, the screen as a PNG for a person to look at.
void Screenshot(const std::string& name) {
    testutil::Pnm shot;
    shot.channels = 3;
    shot.pixels = TestScreenshot(&shot.width, &shot.height);
    EXPECT_TRUE(testutil::KeepPicture(shot, name)) << "no picture " << name << " (convert makes it)";
}

// Each test in a fresh headless session with the test classes registered and nothing seen yet.
class FrameSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        TestReset();
        Register();
        // Clearing comes last, so nothing from the reset or the registration is left in the log.
        g_seen.clear();
    }
    void TearDown() override { TestReset(); }
};

class FrameTest : public FrameSession {
protected:
    void SetUp() override {
        FrameSession::SetUp();
        // A fatal assertion returns only from the function it stands in, so a failure in the base
        // SetUp has to be asked for before a window is made.
        if (HasFatalFailure()) return;
        // These are globals that an earlier test may have changed, and they must be back at their
        // defaults before the window is created and asks for its limits.
        g_min_track = POINT{0, 0};
        g_release_after = 0;
        window = CreateWindow("FrameTest", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, kX, kY, kW, kH, 0, 0, 0, nullptr);
        ASSERT_NE(window, 0);
        TestRunUntilIdle();
        // Creating and showing the window sends messages of its own; without this, Last could find
        // one of those.
        g_seen.clear();
    }
    static constexpr int kX = 100, kY = 80, kW = 300, kH = 200;
    HWND window = 0;
};

// ---- hit test --------------------------------------------------------------------------------------------------------
TEST_F(FrameTest, HitTestNamesEveryPartOfTheFrame) {
    struct Case { const char* name; int dx, dy; int16_t want; };
    // Frame 4 pixels, caption rows 4..21, buttons 18 wide, corner pieces 22 along each edge.
    const Case kCases[] = {
        {"caption", 150, 10, HTCAPTION},       {"system box", 10, 10, HTSYSMENU},
        {"maximise", kW - 13, 10, HTMAXBUTTON}, {"minimise", kW - 31, 10, HTMINBUTTON},
        {"client", 150, 100, HTCLIENT},        {"outside", kW + 5, 100, HTNOWHERE},
        {"left", 1, 100, HTLEFT},              {"right", kW - 2, 100, HTRIGHT},
        {"top", 150, 1, HTTOP},                {"bottom", 150, kH - 2, HTBOTTOM},
        {"top-left", 1, 1, HTTOPLEFT},         {"top-left down the side", 1, 15, HTTOPLEFT},
        {"top-right", kW - 2, 1, HTTOPRIGHT},  {"bottom-left", 1, kH - 2, HTBOTTOMLEFT},
        {"bottom-right", kW - 2, kH - 2, HTBOTTOMRIGHT}, {"bottom-right along", kW - 20, kH - 1, HTBOTTOMRIGHT},
    };
    for (const Case& c : kCases) {
        // The hit test takes screen coordinates, so the window's origin is added to the offsets.
        LRESULT hit = SendMessage(window, WM_NCHITTEST, 0, MAKELONG(WORD(kX + c.dx), WORD(kY + c.dy)));
        EXPECT_EQ(int16_t(hit), c.want) << c.name;
    }
    // Without a thick frame the border does not size.
    HWND fixed = CreateWindow("FrameTest", "Fixed", WS_POPUP | WS_CAPTION | WS_VISIBLE, 450, 300, 200, 100, 0, 0, 0, nullptr);
    // The point is in the window's leftmost column, which would be HTLEFT if the frame were a
    // sizing one.
    EXPECT_EQ(int16_t(SendMessage(fixed, WM_NCHITTEST, 0, MAKELONG(450, 350))), HTBORDER);
    EXPECT_EQ(int16_t(SendMessage(fixed, WM_NCHITTEST, 0, MAKELONG(550, 305))), HTCAPTION);
}

TEST_F(FrameTest, SizingCursorsFollowTheBorder) {
    struct Case { int dx, dy; LPCSTR cursor; };
    const Case kCases[] = {{1, 100, IDC_SIZEWE}, {150, kH - 1, IDC_SIZENS}, {1, 1, IDC_SIZENWSE},
                           {kW - 1, 1, IDC_SIZENESW}, {150, 10, IDC_ARROW}};
    for (const Case& c : kCases) {
        TestMouseMove(kX + c.dx, kY + c.dy);
        // No messages are run after the move, so the cursor is expected to change at once.
        // Comparing handles relies on LoadCursor returning the same one for a stock cursor.
        EXPECT_EQ(GetCursor(), LoadCursor(0, c.cursor)) << c.dx << "," << c.dy;
    }
}

// ---- moving and sizing -----------------------------------------------------------------------------------------------
TEST_F(FrameTest, CaptionDragMovesTheWindow) {
    Drag(kX + 150, kY + 10, kX + 250, kY + 60);
    RECT r = Rect(window);
    EXPECT_EQ(r.left, kX + 100);
    EXPECT_EQ(r.top, kY + 50);
    EXPECT_EQ(r.right - r.left, kW);
    const Seen* move = Last(WM_MOVE);
    ASSERT_NE(move, nullptr);
    // WM_MOVE carries the screen position of the client area's corner, not that of the frame, so
    // that is what the message is held against.
    POINT client{0, 0};
    ClientToScreen(window, &client);
    EXPECT_EQ(int16_t(LOWORD(move->lParam)), client.x);
    EXPECT_EQ(int16_t(HIWORD(move->lParam)), client.y);
    // A move that leaves the size alone must not send WM_SIZE.
    EXPECT_EQ(Last(WM_SIZE), nullptr);
}

TEST_F(FrameTest, BorderAndCornerDragsSize) {
    struct Case { const char* name; int dx, dy, mx, my; RECT want; };
    // An edge follows the pointer along one axis only: the left edge ignores the 70 pixels down
    // and the top edge the 90 across. The sides that are not dragged stay where they were.
    const Case kCases[] = {
        {"bottom-right corner", kW - 2, kH - 2, 60, 40, RECT{kX, kY, kX + kW + 60, kY + kH + 40}},
        {"left edge", 1, 100, -30, 70, RECT{kX - 30, kY, kX + kW, kY + kH}},
        {"top edge", 150, 1, 90, -20, RECT{kX, kY - 20, kX + kW, kY + kH}},
        {"top-left corner", 1, 1, 20, 10, RECT{kX + 20, kY + 10, kX + kW, kY + kH}},
    };
    for (const Case& c : kCases) {
        // Back to the start rectangle, as the drags would otherwise add up. The log is cleared
        // afterwards because this call sends size messages too.
        MoveWindow(window, kX, kY, kW, kH, TRUE);
        TestRunUntilIdle();
        g_seen.clear();
        Drag(kX + c.dx, kY + c.dy, kX + c.dx + c.mx, kY + c.dy + c.my);
        RECT r = Rect(window);
        EXPECT_TRUE(EqualRect(&r, &c.want)) << c.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        const Seen* size = Last(WM_SIZE);
        ASSERT_NE(size, nullptr) << c.name;
        RECT client;
        GetClientRect(window, &client);
        EXPECT_EQ(LOWORD(size->lParam), client.right) << c.name;
        EXPECT_EQ(HIWORD(size->lParam), client.bottom) << c.name;
        // The frame takes 4 columns on either side. Downwards it takes 27 rows, since the caption
        // comes on top of the two borders. The first case gives 360 - 8 = 352 by 240 - 27 = 213.
        EXPECT_EQ(client.right, c.want.right - c.want.left - 8) << c.name;
        EXPECT_EQ(client.bottom, c.want.bottom - c.want.top - 27) << c.name;
    }
}

TEST_F(FrameTest, SizingStopsAtTheProgramsMinimum) {
    g_min_track = POINT{150, 100};
    // Followed all the way, this drag would leave 50 columns and a negative height. The size stops
    // at 150 by 100 instead, and the bottom-right corner must not be pushed along.
    Drag(kX + 1, kY + 1, kX + 251, kY + 251);
    RECT r = Rect(window);
    RECT want{kX + kW - 150, kY + kH - 100, kX + kW, kY + kH};
    EXPECT_TRUE(EqualRect(&r, &want)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

// ---- caption buttons ----------------------------------------------------------------------------------------------
TEST_F(FrameTest, CaptionButtonsAndDoubleClicks) {
    TestClick(kX + kW - 13, kY + 10);
    TestRunUntilIdle();
    ASSERT_TRUE(IsZoomed(window));
    RECT r = Rect(window);
    EXPECT_EQ(r.left, -4);   // the frame outside the screen, the caption on it
    EXPECT_EQ(r.top, -4);
    EXPECT_EQ(r.right, ScreenWidth() + 4);
    ASSERT_NE(Last(WM_SIZE), nullptr);
    EXPECT_EQ(Last(WM_SIZE)->wParam, SIZE_MAXIMIZED);
    // The restore button stands where the maximise button was.
    TestClick(ScreenWidth() - 9, 9);
    TestRunUntilIdle();
    EXPECT_FALSE(IsZoomed(window));
    r = Rect(window);
    RECT start{kX, kY, kX + kW, kY + kH};
    EXPECT_TRUE(EqualRect(&r, &start));
    // A press that leaves the button before the release does nothing.
    Drag(kX + kW - 13, kY + 10, kX + 150, kY + 100);
    EXPECT_FALSE(IsZoomed(window));
    // Double click on the caption maximises and restores.
    TestClick(kX + 150, kY + 10);
    // Nothing moves the test clock on between the two clicks, so the second falls within the
    // double-click time.
    TestClick(kX + 150, kY + 10);
    TestRunUntilIdle();
    EXPECT_TRUE(IsZoomed(window));
    // The maximised window's caption is at the very top of the screen, so row 5 is on it.
    TestClick(150, 5);
    TestClick(150, 5);
    TestRunUntilIdle();
    EXPECT_FALSE(IsZoomed(window));
    // Minimise: an icon at the bottom of the screen, restored by a double click.
    g_seen.clear();
    TestClick(kX + kW - 31, kY + 10);
    TestRunUntilIdle();
    ASSERT_TRUE(IsIconic(window));
    EXPECT_EQ(Last(WM_SIZE)->wParam, SIZE_MINIMIZED);
    r = Rect(window);
    EXPECT_EQ(r.bottom, ScreenHeight());
    // The first icon takes the bottom-left corner of the screen.
    EXPECT_EQ(r.left, 0);
    TestClick(r.left + 30, r.top + 10);
    TestClick(r.left + 30, r.top + 10);
    TestRunUntilIdle();
    EXPECT_FALSE(IsIconic(window));
    // Restoring has to bring back the rectangle from before the minimise, not one based on the
    // icon's place.
    r = Rect(window);
    EXPECT_TRUE(EqualRect(&r, &start));
}

// ---- the system menu --------------------------------------------------------------------------------------------------
TEST_F(FrameTest, SystemMenuByKeyboard) {
    struct Case { const char* name; std::vector<BYTE> keys; int dx, dy, dw, dh; bool minimised; };
    // An arrow moves by 8 pixels, so two to the right and one down give 16 and 8. When sizing, the
    // first arrow only chooses the edge: three to the right widen by 16, and down then up shortens
    // by 8. The refused Restore leaves the menu open, hence the Escape.
    const Case kCases[] = {
        {"move by arrows", {'M', VK_RIGHT, VK_RIGHT, VK_DOWN, VK_RETURN}, 16, 8, 0, 0, false},
        {"move cancelled", {'M', VK_RIGHT, VK_ESCAPE}, 0, 0, 0, 0, false},
        {"size: first arrow picks the edge", {'S', VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RETURN}, 0, 0, 16, 0, false},
        {"size by the bottom", {'S', VK_DOWN, VK_UP, VK_RETURN}, 0, 0, 0, -8, false},
        {"grey Restore is refused", {'R', VK_ESCAPE}, 0, 0, 0, 0, false},
        {"minimise", {'N'}, 0, 0, 0, 0, true},
    };
    for (const Case& c : kCases) {
        // An earlier case may have left the window as an icon, so it is restored before it is put
        // back in its place.
        ShowWindow(window, SW_RESTORE);
        MoveWindow(window, kX, kY, kW, kH, TRUE);
        TestRunUntilIdle();
        AltKey(' ');
        // The keys are queued before anything runs, so the menu and the move or size loop after it
        // find them waiting.
        for (BYTE k : c.keys) TestKey(k);
        TestRunUntilIdle();
        EXPECT_EQ(bool(IsIconic(window)), c.minimised) << c.name;
        // An icon's rectangle says nothing about the offsets in the table.
        if (c.minimised) continue;
        RECT r = Rect(window);
        EXPECT_EQ(r.left, kX + c.dx) << c.name;
        EXPECT_EQ(r.top, kY + c.dy) << c.name;
        EXPECT_EQ(r.right - r.left, kW + c.dw) << c.name;
        EXPECT_EQ(r.bottom - r.top, kH + c.dh) << c.name;
    }
    // Close, by the mouse on the box this time.
    ShowWindow(window, SW_RESTORE);
    TestRunUntilIdle();
    g_seen.clear();
    TestClick(kX + 10, kY + 10);
    TestKey('C');
    TestRunUntilIdle();
    ASSERT_NE(Last(WM_CLOSE), nullptr);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(FrameTest, DoubleClickOnTheSystemBoxCloses) {
    TestClick(kX + 10, kY + 10);
    // One click alone opens the system menu, as the test above uses it; the second has to turn
    // that into a close.
    TestClick(kX + 10, kY + 10);
    TestRunUntilIdle();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(FrameTest, AltF4ClosesTheTopLevelWindowOnce) {
    struct Case { const char* name; DWORD style; const char* control; DWORD control_style; bool closes; };
    const Case kCases[] = {
        {"the frame has the keyboard", WS_OVERLAPPEDWINDOW, nullptr, 0, true},
        {"a button in it has the keyboard", WS_OVERLAPPEDWINDOW, "button", 0, true},
        {"a drop-down list has it (F4 alone drops it)", WS_OVERLAPPEDWINDOW, "combobox", CBS_DROPDOWNLIST, true},
        {"a drop-down combo's edit has it", WS_OVERLAPPEDWINDOW, "combobox", CBS_DROPDOWN, true},
        {"no system menu, nothing to close by", WS_POPUP | WS_BORDER, nullptr, 0, false},
    };
    for (const Case& c : kCases) {
        // The window with the keyboard is a second one, and the fixture's window stays beside it
        // as a witness that must survive.
        HWND w = CreateWindow("FrameTest", "Keys", c.style | WS_VISIBLE, 20, 20, 200, 120, 0, 0, 0, nullptr);
        ASSERT_NE(w, 0) << c.name;
        HWND ctl = c.control ? CreateWindow(c.control, "", WS_CHILD | WS_VISIBLE | c.control_style, 10, 10, 120, 80, w, 0,
                                            0, nullptr)
                             : w;
        SetActiveWindow(w);
        SetFocus(ctl);
        // A CBS_DROPDOWN combo box keeps its edit field as a child, and that child is where the
        // keyboard really is. A drop-down list keeps the focus itself.
        if (HWND edit = GetWindow(ctl, GW_CHILD); edit && c.control_style == CBS_DROPDOWN) SetFocus(edit);
        TestRunUntilIdle();
        g_seen.clear();
        TestKeyDown(VK_MENU);
        TestKeyDown(VK_F4);
        TestKeyDown(VK_F4);   // held: a repeat
        TestKeyUp(VK_F4);
        TestKeyUp(VK_MENU);
        TestRunUntilIdle();
        int closes = 0;
        // Only messages to this window count, and each comparison adds 0 or 1. The repeated F4
        // must not add a second close.
        for (const Seen& s : g_seen) closes += s.hwnd == w && s.message == WM_CLOSE;
        EXPECT_EQ(closes, c.closes ? 1 : 0) << c.name;
        EXPECT_EQ(!IsWindow(w), c.closes) << c.name;
        // When the repeat arrives the first window may be gone already, and the key must not pass
        // on to this one.
        EXPECT_TRUE(IsWindow(window)) << c.name << ": only the window with the keyboard";
        // The case without a system menu leaves its window standing, so it is removed here.
        if (IsWindow(w)) DestroyWindow(w);
    }
}

// ---- scroll bars ------------------------------------------------------------------------------------------------------
struct ScrollCase {
    const char* name;
    int from, to;        // pointer offsets along the bar from its top
    int release_after;   // 0: release at once
    std::vector<WPARAM> codes;
};

TEST_F(FrameTest, WindowScrollBarsSendTheirCodes) {
    HWND h = CreateWindow("FrameTest", "Scroll", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 50, 50, 300, 240, 0, 0, 0, nullptr);
    SetScrollRange(h, SB_VERT, 0, 100, TRUE);
    TestRunUntilIdle();
    RECT c;
    GetClientRect(h, &c);
    // The bar is 17 wide and begins where the client area ends, so 8 further right is its middle
    // column.
    POINT top{int16_t(c.right + 8), 0};
    ClientToScreen(h, &top);
    int len = c.bottom;   // the bar runs along the client area
    // The window procedure does not set a scroll position, so the thumb stays at the top through
    // all the cases. That is why the middle of the bar is below it and pages down.
    const ScrollCase kCases[] = {
        {"up arrow", 5, 5, 0, {SB_LINEUP, SB_ENDSCROLL}},
        {"down arrow", len - 5, len - 5, 0, {SB_LINEDOWN, SB_ENDSCROLL}},
        {"page below the thumb", len / 2, len / 2, 0, {SB_PAGEDOWN, SB_ENDSCROLL}},
        {"down arrow held", len - 5, len - 5, 4, {SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}},
    };
    for (const ScrollCase& sc : kCases) {
        g_seen.clear();
        // With 4, the fourth SB_LINEDOWN makes the window procedure queue the release, which gives
        // exactly four line messages and then the end.
        g_release_after = sc.release_after;
        TestMouseMove(top.x, top.y + sc.from);
        TestMouseButton(top.x, top.y + sc.from, WM_LBUTTONDOWN);
        if (sc.release_after == 0) TestMouseButton(top.x, top.y + sc.to, WM_LBUTTONUP);
        TestRunUntilIdle();
        std::vector<WPARAM> codes;
        for (const Seen& s : g_seen)
            if (s.message == WM_VSCROLL && s.hwnd == h) codes.push_back(s.wParam);
        EXPECT_EQ(codes, sc.codes) << sc.name;
    }
    // The thumb: tracking positions, then the final one, then the end.
    g_seen.clear();
    // The thumb is 17 long and begins right below the 17-pixel arrow, so this is its middle, 25
    // from the top.
    int thumb = 17 + 17 / 2;
    // The thumb can travel the bar's length less two arrows and itself, 3 * 17 in all. Half of
    // that is position 50 in a range of 0 to 100.
    Drag(top.x, top.y + thumb, top.x, top.y + thumb + (len - 3 * 17) / 2);
    std::vector<WPARAM> codes;
    int last_track = -1, final_pos = -1;
    for (const Seen& s : g_seen) {
        if (s.message != WM_VSCROLL) continue;
        // Repeats of a code are stored once, as the number of tracking messages depends on how
        // many steps the drag takes.
        if (codes.empty() || codes.back() != s.wParam) codes.push_back(s.wParam);
        if (s.wParam == SB_THUMBTRACK) last_track = LOWORD(s.lParam);
        if (s.wParam == SB_THUMBPOSITION) final_pos = LOWORD(s.lParam);
    }
    EXPECT_EQ(codes, (std::vector<WPARAM>{SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL}));
    EXPECT_EQ(final_pos, last_track);
    EXPECT_EQ(final_pos, 50);
    // The wheel over the client turns the bar.
    g_seen.clear();
    POINT mid{int16_t(c.right / 2), int16_t(c.bottom / 2)};
    ClientToScreen(h, &mid);
    TestMouseWheel(mid.x, mid.y, -1);
    codes.clear();
    for (const Seen& s : g_seen)
        if (s.message == WM_VSCROLL) codes.push_back(s.wParam);
    // One wheel notch makes three lines, closed by an end message as with the mouse button.
    EXPECT_EQ(codes, (std::vector<WPARAM>{SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}));
}

// The second of two fast presses comes as a double click; on a bar it acts as
// a press again, so two clicks on the trough page twice.
TEST_F(FrameTest, TwoFastPressesOnABarActTwice) {
    // Beside the fixture's window, not over the control in it.
    HWND h = CreateWindow("FrameTest", "Scroll", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 420, 50, 200, 240, 0, 0, 0, nullptr);
    SetScrollRange(h, SB_VERT, 0, 100, TRUE);
    HWND ctl = CreateWindow("scrollbar", "", WS_CHILD | WS_VISIBLE | SBS_VERT, 20, 10, 17, 150, window, HMENU(7), 0, nullptr);
    SetScrollRange(ctl, SB_CTL, 0, 20, TRUE);
    TestRunUntilIdle();
    RECT c;
    GetClientRect(h, &c);
    POINT wtop{int16_t(c.right + 8), 0}, ctop{8, 0};
    ClientToScreen(h, &wtop);
    ClientToScreen(ctl, &ctop);
    // A window's own bar reports to that window, while a bar control reports to its parent, so the
    // receiver is listed with each bar.
    struct Bar { const char* name; HWND notify; POINT top; int len; };
    const Bar kBars[] = {{"window's bar", h, wtop, c.bottom}, {"bar control", window, ctop, 150}};
    for (const Bar& b : kBars) {
        struct Case { const char* name; int at; WPARAM code; };
        const Case kCases[] = {
            {"trough", b.len / 2, SB_PAGEDOWN},
            {"down arrow", b.len - 5, SB_LINEDOWN},
            {"thumb", 17 + 8, SB_THUMBPOSITION},
        };
        for (const Case& k : kCases) {
            // Enough time passes for the first press to count as a single one after the previous
            // case.
            TestAdvanceTime(GetDoubleClickTime() + 1);
            g_seen.clear();
            TestMouseMove(b.top.x, b.top.y + k.at);
            // No time passes between the two rounds, so the second press arrives as a double
            // click.
            for (int i = 0; i < 2; ++i) {
                TestMouseButton(b.top.x, b.top.y + k.at, WM_LBUTTONDOWN);
                TestMouseButton(b.top.x, b.top.y + k.at, WM_LBUTTONUP);
            }
            TestRunUntilIdle();
            int acts = 0, ends = 0;
            for (const Seen& s : g_seen) {
                if (s.message != WM_VSCROLL || s.hwnd != b.notify) continue;
                // The thumb counts too: pressed and released without a move, it still reports its
                // position, so two presses give two reports.
                acts += s.wParam == k.code;
                ends += s.wParam == SB_ENDSCROLL;
            }
            EXPECT_EQ(acts, 2) << b.name << ", " << k.name;
            EXPECT_EQ(ends, 2) << b.name << ", " << k.name;
        }
    }
    DestroyWindow(h);
}

TEST_F(FrameTest, ScrollBarControlSharesTheBehaviour) {
    HWND bar = CreateWindow("scrollbar", "", WS_CHILD | WS_VISIBLE | SBS_VERT, 20, 10, 17, 150, window, HMENU(7), 0, nullptr);
    ASSERT_NE(bar, 0);
    SetScrollRange(bar, SB_CTL, 0, 20, TRUE);
    TestRunUntilIdle();
    POINT top{8, 0};
    ClientToScreen(bar, &top);
    g_seen.clear();
    TestClick(top.x, top.y + 150 - 5);
    TestRunUntilIdle();
    std::vector<WPARAM> codes;
    for (const Seen& s : g_seen)
        if (s.message == WM_VSCROLL) {
            codes.push_back(s.wParam);
            // The high word holds the control's handle, by which a parent with several bars can
            // tell them apart.
            EXPECT_EQ(HWND(HIWORD(s.lParam)), bar);
            EXPECT_EQ(s.hwnd, window);
        }
    EXPECT_EQ(codes, (std::vector<WPARAM>{SB_LINEDOWN, SB_ENDSCROLL}));
    // The thumb to the far end: the range's maximum.
    g_seen.clear();
    // The end point is far below the 150-pixel bar, so the position has to stop at the range's
    // maximum instead of running past it.
    Drag(top.x, top.y + 17 + 8, top.x, top.y + 400);
    ASSERT_NE(Last(WM_VSCROLL), nullptr);
    int final_pos = -1;
    for (const Seen& s : g_seen)
        if (s.message == WM_VSCROLL && s.wParam == SB_THUMBPOSITION) final_pos = LOWORD(s.lParam);
    EXPECT_EQ(final_pos, 20);
    EXPECT_EQ(Last(WM_VSCROLL)->wParam, SB_ENDSCROLL);
}

// ---- MDI ---------------------------------------------------------------------------------------------------------------
class MdiFrameTest : public FrameSession {
protected:
    void SetUp() override {
        FrameSession::SetUp();
        if (HasFatalFailure()) return;
        HMENU bar = CreateMenu();
        HMENU file = CreatePopupMenu();
        // The command numbers 101 and 102 are what the keyboard test below expects in WM_COMMAND.
        // The tab divides the label from the shortcut text at the right.
        AppendMenu(file, MF_STRING, 101, "&Open\tF3");
        AppendMenu(file, MF_STRING, 102, "E&xit\tAlt+F4");
        AppendMenu(bar, MF_POPUP, file, "&File");
        // The client's handle is written straight into the global that the frame's procedure
        // reads.
        frame = framecheck::MakeMdi("FrameTest", bar, 0, 0, &g_client, &child);
        ASSERT_NE(child, 0);
        TestRunUntilIdle();
        g_seen.clear();
    }
    void TearDown() override {
        // The client handle is cleared only after the session is gone, because the frame's
        // procedure may still need it while windows are being destroyed.
        FrameSession::TearDown();
        g_client = 0;
    }
    // Subtracting the screen position of the client's origin gives the coordinates in which MDI
    // children are placed.
    RECT InClient(HWND h) {
        RECT r = Rect(h);
        POINT o{0, 0};
        ClientToScreen(g_client, &o);
        OffsetRect(&r, -o.x, -o.y);
        return r;
    }
    POINT ClientOrigin() {
        POINT o{0, 0};
        ClientToScreen(g_client, &o);
        return o;
    }
    HWND frame = 0, child = 0;
};

TEST_F(MdiFrameTest, ChildMovesAndSizesWithinTheClient) {
    POINT o = ClientOrigin();
    // The child starts at 10, 10, so this point is on its caption. A shift of 100 and 50 takes it
    // to 110, 60.
    Drag(o.x + 110, o.y + 20, o.x + 210, o.y + 70);
    RECT r = InClient(child);
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 60);
    // The pointer is held inside the client: the child cannot be dragged away.
    RECT cc;
    GetClientRect(g_client, &cc);
    Drag(o.x + 210, o.y + 70, o.x + 5000, o.y + 70);
    r = InClient(child);
    // The pointer stops in the client's last column, cc.right - 1, so the child moves only by the
    // distance from 210 to there.
    EXPECT_EQ(r.left, 110 + (cc.right - 1 - 210));
    MoveWindow(child, 10, 10, 200, 150, TRUE);
    TestRunUntilIdle();
    g_seen.clear();
    // The point is 2 pixels inside the child's bottom-right corner at 210, 160, and so on its
    // sizing border. The drag adds 40 and 30 to the 200 by 150.
    Drag(o.x + 208, o.y + 158, o.x + 248, o.y + 188);
    r = InClient(child);
    EXPECT_EQ(r.right - r.left, 240);
    EXPECT_EQ(r.bottom - r.top, 180);
    const Seen* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(LOWORD(size->lParam), 240 - 8);
}

TEST_F(MdiFrameTest, MinimisedChildIsAnIconWithItsTitle) {
    POINT o = ClientOrigin();
    // The child's minimise button: 2 x 18 from its right frame edge.
    TestClick(o.x + 10 + 200 - 4 - 18 - 9, o.y + 10 + 10);
    TestRunUntilIdle();
    ASSERT_TRUE(IsIconic(child));
    RECT cc;
    GetClientRect(g_client, &cc);
    // Where it stood, the workspace shows again.
    EXPECT_EQ(TestScreenPixel(o.x + 110, o.y + 85), GetSysColor(COLOR_APPWORKSPACE));
    RECT r = InClient(child);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, cc.bottom);
    // The title below the icon: caption colours around the text.
    int label_y = r.top + GetSystemMetrics(SM_CYICON) + 3;
    int ink = 0, back = 0;
    // One row of pixels through the title is counted. Both the active and the inactive colours are
    // accepted, so the result does not depend on which child is active.
    for (int x = r.left; x < r.right; ++x) {
        COLORREF p = TestScreenPixel(o.x + x, o.y + label_y + 3);
        ink += p == GetSysColor(COLOR_CAPTIONTEXT) || p == GetSysColor(COLOR_INACTIVECAPTIONTEXT);
        back += p == GetSysColor(COLOR_ACTIVECAPTION) || p == GetSysColor(COLOR_INACTIVECAPTION);
    }
    EXPECT_GT(ink, 0);
    EXPECT_GT(back, 0);
    // A second minimised child takes the next place.
    MDICREATESTRUCT mc{"FrameTestChild", "Second", 0, 40, 40, 200, 150, 0, 0};
    HWND second = HWND(SendMessage(g_client, WM_MDICREATE, 0, PtrToLParam(&mc)));
    ShowWindow(second, SW_MINIMIZE);
    RECT r2 = InClient(second);
    // Icons stand side by side without a gap, so the second begins where the first ends.
    EXPECT_EQ(r2.left, r.right);
    EXPECT_EQ(r2.bottom, cc.bottom);
    TestRunUntilIdle();
    Screenshot("mdi-icons-headless");
    // A double click restores it where it was.
    TestClick(o.x + r.left + 30, o.y + r.top + 10);
    TestClick(o.x + r.left + 30, o.y + r.top + 10);
    TestRunUntilIdle();
    EXPECT_FALSE(IsIconic(child));
    r = InClient(child);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right - r.left, 200);
}

TEST_F(MdiFrameTest, MaximisedChildButtonsStandInTheFramesBar) {
    POINT o = ClientOrigin();
    // The maximise button is the last before the 4-pixel frame and 18 wide, so its middle is 9
    // further in.
    TestClick(o.x + 10 + 200 - 4 - 9, o.y + 10 + 10);
    TestRunUntilIdle();
    ASSERT_TRUE(IsZoomed(child));
    Screenshot("mdi-maximised-headless");
    char title[64];
    RECT fr = Rect(frame);
    RECT bar;
    ASSERT_TRUE(MenuBarRect(frame, &bar));
    // The child's box at the left of the bar, the File title after it.
    COLORREF box = TestScreenPixel(fr.left + bar.left + 2, fr.top + bar.top + 2);
    EXPECT_EQ(box, GetSysColor(COLOR_BTNFACE));
    // Alt+minus opens the child's system menu; its Restore restores.
    AltKey('-');
    TestKey('R');
    TestRunUntilIdle();
    EXPECT_FALSE(IsZoomed(child));
    SendMessage(g_client, WM_MDIMAXIMIZE, child, 0);
    TestRunUntilIdle();
    ASSERT_TRUE(IsZoomed(child));
    // The restore button at the right end of the bar.
    TestClick(fr.left + bar.right - 9, fr.top + bar.top + 8);
    TestRunUntilIdle();
    EXPECT_FALSE(IsZoomed(child));
    GetWindowText(frame, title, sizeof title);
    // The frame's title must be the plain one again once the child is no longer maximised.
    EXPECT_STREQ(title, "Frame");
    RECT r = InClient(child);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right - r.left, 200);
}

// ---- menus -----------------------------------------------------------------------------------------------------------
TEST_F(MdiFrameTest, OpenMenuTitleIsHighlightedWithItsMnemonicUnderlined) {
    RECT fr = Rect(frame), bar;
    ASSERT_TRUE(MenuBarRect(frame, &bar));
    int x = fr.left + bar.left + 10, y = fr.top + bar.top + 5;
    // Seen from the idle hook while the menu is open.
    static int highlight = 0, underline = 0;
    // The statics keep their values between runs in one process, so they are reset before the hook
    // can read them.
    highlight = underline = 0;
    static int sx, sy, sbottom;
    sx = fr.left + bar.left;
    sy = fr.top + bar.top;
    sbottom = fr.top + bar.bottom;
    TestSetIdleHook([]() {
        // Once the open title has been seen, the hook reports that it has nothing more to do.
        if (highlight || underline) return false;
        for (int yy = sy; yy < sbottom - 1; ++yy) {
            int run = 0;
            for (int xx = sx; xx < sx + 40; ++xx) {
                COLORREF p = TestScreenPixel(xx, yy);
                highlight += p == GetSysColor(COLOR_HIGHLIGHT);
                // The run counts neighbouring pixels in the text colour and falls back to 0 at any
                // other, so only a stroke of four or more across sets the flag.
                run = p == GetSysColor(COLOR_HIGHLIGHTTEXT) ? run + 1 : 0;
                if (run >= 4) underline = 1;   // a horizontal stroke under the "F"
            }
        }
        Screenshot("menu-open-headless");
        // Escape closes the menu, so that the run started below can come to an end.
        TestKey(VK_ESCAPE);
        return true;
    });
    TestClick(x, y);
    TestRunUntilIdle();
    TestSetIdleHook(nullptr);
    // More than a hundred pixels means a filled background and not a few stray dots.
    EXPECT_GT(highlight, 100);
    EXPECT_EQ(underline, 1);
}

TEST_F(MdiFrameTest, AltAloneOpensTheBarForTheKeyboard) {
    // Alt alone opens File with its first item selected; the arrows come round at either end.
    struct Case { const char* name; std::vector<BYTE> keys; WPARAM want; };
    // The menu has two items and the first is selected on opening, so two steps down come back to
    // 101 and one step up goes round to 102.
    const Case kCases[] = {
        {"Enter", {VK_RETURN}, 101},
        {"Down", {VK_DOWN, VK_RETURN}, 102},
        {"Down past the end", {VK_DOWN, VK_DOWN, VK_RETURN}, 101},
        {"Up past the start", {VK_UP, VK_RETURN}, 102},
    };
    for (const Case& c : kCases) {
        g_seen.clear();
        // The bar opens only if no other key comes between Alt going down and coming up.
        TestKeyDown(VK_MENU);
        TestKeyUp(VK_MENU);
        for (BYTE k : c.keys) TestKey(k);
        TestRunUntilIdle();
        const Seen* command = Last(WM_COMMAND);
        ASSERT_NE(command, nullptr) << c.name;
        EXPECT_EQ(command->wParam, c.want) << c.name;
    }
    // Alt with another key opens nothing.
    g_seen.clear();
    TestKeyDown(VK_MENU);
    TestKey('Q');
    TestKeyUp(VK_MENU);
    // Had the menu opened, Enter would choose its first item, so the missing command shows that it
    // stayed closed.
    TestKey(VK_RETURN);
    TestRunUntilIdle();
    EXPECT_EQ(Last(WM_COMMAND), nullptr);
}

TEST_F(MdiFrameTest, AcceleratorTextsEndAtOneMargin) {
    static int right_ink[2];
    right_ink[0] = right_ink[1] = -1;
    TestSetIdleHook([]() {
        if (right_ink[0] >= 0) return false;
        for (const TestWindowInfo& w : TestWindowTree()) {
            // "#32768" is the system's class name for pop-up menus, so other windows are passed
            // over.
            if (w.class_name != "#32768" || !w.visible) continue;
            int ih = GetSystemMetrics(SM_CYMENU);
            for (int item = 0; item < 2; ++item) {
                // Only the right half of an item is searched, which leaves its label out.
                int mid = (w.rect.left + w.rect.right) / 2;
                // Items are SM_CYMENU high and begin below the menu's 1-pixel border.
                for (int y = w.rect.top + 1 + item * ih; y < w.rect.top + 1 + (item + 1) * ih; ++y)
                    for (int x = mid; x < w.rect.right - 1; ++x) {
                        COLORREF p = TestScreenPixel(x, y);
                        // Whatever is neither menu background nor highlight counts as text. The
                        // highlight must be left out because one of the items may be selected.
                        if (p != GetSysColor(COLOR_MENU) && p != GetSysColor(COLOR_HIGHLIGHT)) right_ink[item] = std::max(right_ink[item], x);
                    }
            }
        }
        TestKey(VK_ESCAPE);
        return true;
    });
    RECT fr = Rect(frame), bar;
    ASSERT_TRUE(MenuBarRect(frame, &bar));
    TestClick(fr.left + bar.left + 10, fr.top + bar.top + 5);
    TestRunUntilIdle();
    TestSetIdleHook(nullptr);
    // The two values are checked first because two untouched -1 values would also pass the
    // comparison at the end.
    ASSERT_GT(right_ink[0], 0);
    ASSERT_GT(right_ink[1], 0);
    // Right-aligned by advance width: the last glyphs' ink may differ by their bearings.
    EXPECT_LE(std::abs(right_ink[0] - right_ink[1]), 2);
}

// ---- the drawn look --------------------------------------------------------------------------------------------------
// Screen pixels of r against a reference image kept with the tests.
void ExpectLooksLike(const RECT& r, const std::string& name) {
    testutil::Pnm now;
    now.width = r.right - r.left;
    now.height = r.bottom - r.top;
    now.channels = 3;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            COLORREF c = TestScreenPixel(x, y);
            now.pixels.push_back(GetRValue(c));
            now.pixels.push_back(GetGValue(c));
            now.pixels.push_back(GetBValue(c));
        }
    std::string path = std::string(VORN_SOURCE_DIR) + "/tests/platform/look/" + name + ".ppm";
    // Only a value beginning with 1 starts an update; the function then returns before comparing,
    // since the picture would be held against itself.
    if (const char* update = std::getenv("VORN_UPDATE_REFS"); update && *update == '1') {
        ASSERT_TRUE(testutil::WritePnm(path, now));
        return;
    }
    testutil::Pnm want;
    ASSERT_TRUE(testutil::ReadPnm(path, &want)) << path;
    // The sizes are compared before the pixels, so a part of another shape is reported as such and
    // not as a different drawing.
    ASSERT_EQ(want.width, now.width) << name;
    ASSERT_EQ(want.height, now.height) << name;
    EXPECT_TRUE(want.pixels == now.pixels) << name << " is drawn differently";
}

// The same pictures at every display depth: the look's colours are all in the 16-colour set.
TEST_F(FrameTest, TextFreePartsMatchTheirReferences) {
    for (int bits : {24, 8, 4}) {
        TestReset();
        // The depth is set before the window is created, so all of it is drawn at that depth.
        ASSERT_TRUE(TestSetDisplayBits(bits));
        HWND h = CreateWindow("FrameTest", "", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 20, 20, 240, 200, 0, 0, 0, nullptr);
        SetScrollRange(h, SB_VERT, 0, 10, TRUE);
        // Position 5 of 10 puts the thumb in the middle, with trough visible above and below it.
        SetScrollPos(h, SB_VERT, 5, TRUE);
        TestRunUntilIdle();
        RECT c;
        GetClientRect(h, &c);
        POINT o{0, 0};
        ClientToScreen(h, &o);
        struct Part { const char* name; RECT r; };
        // The pieces avoid lettering, so fonts do not matter. The caption piece is 42 wide: 4 of
        // frame, two buttons of 18 and 2 of caption beside them. The thumb piece covers the whole
        // track between the arrows.
        const Part kParts[] = {
            {"frame-top-left", RECT{20, 20, 50, 50}},
            {"caption-buttons", RECT{20 + 240 - 42, 20, 20 + 240, 20 + 24}},
            {"scroll-up", RECT{int16_t(o.x + c.right), int16_t(o.y), int16_t(o.x + c.right + 17), int16_t(o.y + 17)}},
            {"scroll-thumb",
             RECT{int16_t(o.x + c.right), int16_t(o.y + 17), int16_t(o.x + c.right + 17), int16_t(o.y + c.bottom - 17)}},
            {"frame-bottom-right", RECT{20 + 240 - 30, 20 + 200 - 30, 20 + 240, 20 + 200}},
        };
        Screenshot("frame-headless-" + std::to_string(bits));
        // The pictures' names do not include the depth, so the trace is what tells which depth a
        // failure belongs to.
        SCOPED_TRACE(bits);
        for (const Part& p : kParts) ExpectLooksLike(p.r, p.name);
        // Maximised: the restore glyph.
        ShowWindow(h, SW_SHOWMAXIMIZED);
        TestRunUntilIdle();
        // The maximised window's frame lies outside the screen, so the button fills the top-right
        // 18 by 18 pixels.
        ExpectLooksLike(RECT{int16_t(ScreenWidth() - 18), 0, int16_t(ScreenWidth()), 18}, "restore-button");
    }
    TestReset();
    // The loop ends at 4 bits, so the depth is put back for the tests that follow.
    TestSetDisplayBits(24);
}

}  // namespace
