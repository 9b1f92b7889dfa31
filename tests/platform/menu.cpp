// Menus, accelerators and message boxes on the headless backend: check and
// grey state, class menus, Alt+letter mnemonics, character accelerators and
// the scripted answers of message boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/menu.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/support/register.h"

namespace {

// Checks menus, accelerators and message boxes by feeding keys to a frame window and looking at
// the messages it receives. The menu and accelerator tables are registered as resources of
// instance 7, and the window class names the menu, so the frame gets it without asking. The frame
// procedure notes commands and menu openings in g_seen, which SetUp empties once the frame has
// settled and tests empty again between steps. Keys are only queued by the test calls, so a test
// has to run a message loop before it looks at g_seen.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

// The tree is stored flat: a popup's items follow it directly, and MF_END marks the last item of a
// level. "E&xit" closes File, "&Window" is the last entry of the bar, and "&Tile" closes Window.
// That makes 2 entries in the bar and 4 in File, the separator included.
const MenuTemplateItem kMenu[] = {
    {MF_POPUP, 0, "&File"},
    {0, 101, "&Open..."},
    {MF_GRAYED, 102, "&Save"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_END, 103, "E&xit"},
    {MF_POPUP | MF_END, 0, "&Window"},
    {MF_END, 111, "&Tile"},
};
const ACCEL kAccel[] = {
    {0, 6, 112},              // Ctrl+F
    {0, 9, 113},              // Ctrl+I, which is also Tab
    {FACCEL_END, 12, 102},    // Ctrl+L: the grey Save item
};
const ResourceEntry kResources[] = {
    {RT_MENU, "TestMenu", kMenu},
    {RT_ACCELERATOR, "TestAccel", kAccel},
};

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> g_seen;

LRESULT CALLBACK_Frame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND || m == WM_INITMENU || m == WM_INITMENUPOPUP) g_seen.push_back(Seen{m, w, l});
    return DefWindowProc(h, m, w, l);
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        TestReset();
        TestMessageBoxReset();
        g_seen.clear();
        // The instance has to be the same 7 in the class, the window and LoadAccelerators, since
        // resources are looked up by instance. The 2 is the number of entries in kResources.
        testutil::RegisterResourcesOnce(7, kResources, 2);
        WNDCLASS wc{};
        wc.lpfnWndProc = CALLBACK_Frame;
        wc.hInstance = 7;
        wc.lpszMenuName = "TestMenu";
        wc.lpszClassName = "MenuTestFrame";
        ASSERT_TRUE(testutil::EnsureWindowClass(wc));
        frame = CreateWindow("MenuTestFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 300, 0, 0, 7,
                             nullptr);
        ASSERT_NE(frame, 0);
        TestRunUntilIdle();
        // Drops whatever arrived while the frame was being created and shown.
        g_seen.clear();
    }
    void TearDown() override { TestReset(); }
    int Commands(WPARAM id) {
        int n = 0;
        for (const Seen& s : g_seen) n += s.message == WM_COMMAND && s.wParam == id;
        return n;
    }
    HWND frame = 0;
};

TEST_F(MenuTest, ClassMenuStateCallsReturnThePreviousStateOrMinusOne) {
    HMENU menu = GetMenu(frame);
    ASSERT_NE(menu, 0);
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_NE(file, 0);
    EXPECT_EQ(GetMenuItemCount(file), 4);
    // The answer is the state before the call, which is why checking reports unchecked and the
    // following uncheck reports checked.
    EXPECT_EQ(CheckMenuItem(menu, 101, MF_BYCOMMAND | MF_CHECKED), int(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(menu, 101, MF_BYCOMMAND | MF_UNCHECKED), int(MF_CHECKED));
    EXPECT_EQ(EnableMenuItem(menu, 102, MF_BYCOMMAND | MF_ENABLED), int(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(menu, 999, MF_BYCOMMAND | MF_GRAYED), -1);
    EXPECT_EQ(CheckMenuItem(menu, 999, MF_BYCOMMAND | MF_CHECKED), -1);
    // By position, as a loop over positions 0-19 that stops at the first -1.
    int positions = 0;
    while (positions < 20 && EnableMenuItem(file, UINT(positions), MF_BYPOSITION | MF_GRAYED) >= 0) ++positions;
    // Positions 0 to 3 exist, the separator among them, and position 4 gives the -1 that stops the
    // loop.
    EXPECT_EQ(positions, 4);
    EXPECT_TRUE(GetMenuState(file, 0, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_EQ(GetSubMenu(menu, 1), GetSubMenu(GetMenu(frame), 1));
}

TEST_F(MenuTest, AltLetterOpensThePopupAndALetterChoosesAnItem) {
    struct Case { BYTE item_key; WPARAM id; bool chosen; };
    const Case cases[] = {{'O', 101, true}, {'S', 102, false}, {'X', 103, true}};
    for (const Case& c : cases) {
        g_seen.clear();
        TestKeyDown(VK_MENU);
        TestKey('F');
        TestKeyUp(VK_MENU);
        TestKey(c.item_key);
        TestKey(VK_ESCAPE);   // closes the popup when the item could not be chosen
        TestRunUntilIdle();
        ASSERT_FALSE(g_seen.empty()) << char(c.item_key);
        EXPECT_EQ(g_seen[0].message, UINT(WM_INITMENU));
        bool popup = false;
        // The popup's handle arrives in wParam, so this proves that File was opened and not
        // Window.
        for (const Seen& s : g_seen) popup |= s.message == WM_INITMENUPOPUP && s.wParam == GetSubMenu(GetMenu(frame), 0);
        EXPECT_TRUE(popup);
        EXPECT_EQ(Commands(c.id), c.chosen ? 1 : 0) << char(c.item_key);
    }
}

TEST_F(MenuTest, CharacterAcceleratorsMatchTranslatedCharacters) {
    HACCEL accel = LoadAccelerators(7, "TestAccel");
    ASSERT_NE(accel, 0);
    // A key press matches nothing in a character table, so it goes on to TranslateMessage, which
    // queues a WM_CHAR. The next round of the loop offers that character to TranslateAccelerator,
    // which turns it into the command.
    auto pump = [&] {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            if (TranslateAccelerator(frame, accel, &m)) continue;
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    };
    SetFocus(frame);
    TestKeyDown(VK_CONTROL);
    TestKey('F');
    TestKey('I');
    TestKeyUp(VK_CONTROL);
    TestKey(VK_TAB);
    pump();
    EXPECT_EQ(Commands(112), 1);
    EXPECT_EQ(Commands(113), 2);   // Ctrl+I and Tab are the same character
    // A high word of 1 in lParam marks a command that came from an accelerator; a menu choice has
    // 0 there.
    for (const Seen& s : g_seen)
        if (s.message == WM_COMMAND) { EXPECT_EQ(HIWORD(DWORD(s.lParam)), 1); }
    // A grey item's accelerator prepares the menu but sends no command.
    g_seen.clear();
    TestKeyDown(VK_CONTROL);
    TestKey('L');
    TestKeyUp(VK_CONTROL);
    pump();
    EXPECT_EQ(Commands(102), 0);
    ASSERT_GE(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].message, UINT(WM_INITMENU));
    EXPECT_EQ(g_seen[1].message, UINT(WM_INITMENUPOPUP));
    // The same key now sends its command, so the grey state alone held it back before.
    EnableMenuItem(GetMenu(frame), 102, MF_ENABLED);
    TestKeyDown(VK_CONTROL);
    TestKey('L');
    TestKeyUp(VK_CONTROL);
    pump();
    EXPECT_EQ(Commands(102), 1);
    DestroyAcceleratorTable(accel);
}

TEST_F(MenuTest, MessageBoxesAnswerFromTheScriptAndAreLogged) {
    TestMessageBoxAnswer("Question", "exit", IDNO);
    TestMessageBoxAnswer("", "Replace", IDYES);
    EXPECT_EQ(MessageBox(frame, "Delete A.BMP?", "Question", MB_YESNO), IDYES);   // unscripted: default button
    EXPECT_EQ(MessageBox(frame, "Are you sure you want to exit?", "Question", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(frame, "Replace B.BMP?", "Question", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox(frame, "Can not read data file", "Error", MB_OK), IDOK);
    // MB_DEFBUTTON2 makes No the default of a Yes/No box, and no script entry fits this text.
    EXPECT_EQ(MessageBox(frame, "Second\nline", "Q", MB_YESNO | MB_DEFBUTTON2), IDNO);
    const auto& log = TestMessageBoxLog();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_FALSE(log[0].scripted);
    EXPECT_TRUE(log[1].scripted);
    EXPECT_EQ(log[1].text, "Are you sure you want to exit?");
    EXPECT_EQ(log[1].caption, "Question");
    EXPECT_EQ(log[1].flags, UINT(MB_YESNO));
    EXPECT_EQ(log[1].owner, frame);
    EXPECT_EQ(log[3].answer, IDOK);
}

}  // namespace
