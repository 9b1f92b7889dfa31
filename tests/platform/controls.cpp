// The controls as a person uses them on the headless backend: a combo box's
// list dropped by mouse or keys and its notifications, the drop-down edit
// combo, edits with the clipboard, mouse selection and the box's width, a
// program's accelerator taking Ctrl+C before an edit, and the I-beam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/dialog.h"
#include "platform/kernel.h"
#include "platform/menu.h"
#include "platform/testapi.h"
#include "tests/platform/gallery.h"

namespace {

// Drives real dialog controls with made-up mouse and key input and checks the state, focus and
// notifications that result. Fixture creates the dialog anew for each test, and its helpers queue
// input and then pump it through IsDialogMessage as a program's loop would. CALLBACK_Controls
// fills the lists and collects combo notifications in g_notes, which SetUp clears because it
// outlives a test. Geometry is read from the live windows in screen coordinates. The backend
// variable is set during static initialisation, before a test body runs, and SetUp stops the test
// if setenv failed.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

// CALLBACK_Controls finds the controls by these ids, and a combo's id is also the first half of
// its entries in g_notes.
constexpr WORD kList = 217, kDrop = 218, kSimple = 219, kEdit = 201, kNarrow = 202, kUpper = 203, kItems7 = 220;
// The styles matter to the tests: kNarrow lacks ES_AUTOHSCROLL so that its width limits the text,
// and the 70 units given to a drop-down combo include its list, not just its face.
const DialogItemTemplate kItems[] = {
    {"ComboBox", kList, "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 10, 34, 80, 70},
    {"ComboBox", kDrop, "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN, 100, 34, 80, 70},
    {"Edit", kEdit, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 10, 6, 80, 12},
    {"Edit", kNarrow, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP, 100, 6, 24, 12},
    {"Edit", kUpper, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_UPPERCASE | ES_AUTOHSCROLL, 10, 20, 80, 12},
    {"ComboBox", kSimple, "", WS_VISIBLE | WS_TABSTOP | CBS_SIMPLE, 190, 6, 60, 40},
    {"ListBox", kItems7, "", WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_EXTENDEDSEL, 260, 6, 50, 30},
};
// The closing 7 is the number of entries in kItems and has to change with that table.
const DialogTemplate kDialog{WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN, 20, 20, 320, 50, "Controls",
                             "Helv", 8, kItems, 7};

// Kept in order of arrival, since several tests compare the whole sequence.
std::vector<std::pair<WPARAM, WORD>> g_notes;   // control, notification (focus ones left out)
std::vector<WPARAM> g_accels;

// Returns TRUE for the two messages it handles and FALSE for the rest, which leaves those to the
// dialog manager. In WM_COMMAND w holds the control's id and the high word of l the notification.
BOOL CALLBACK_Controls(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_INITDIALOG) {
        // Ten entries are more than the short list box shows, so the wheel test has something to
        // scroll.
        for (const char* t : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})
            SendDlgItemMessage(h, kItems7, LB_ADDSTRING, 0, PtrToLParam(t));
        // The same five entries go into the three combos, so index 2 is "(GIF)" and index 4,
        // "(TIF)", is the last one.
        for (WORD id : {kList, kDrop, kSimple})
            for (const char* t : {"(TGA)", "(BMP)", "(GIF)", "(PCX)", "(TIF)"})
                SendDlgItemMessage(h, id, CB_ADDSTRING, 0, PtrToLParam(t));
        // Selection 0 is the starting point that the kList tests count from; the other two combos
        // start with nothing chosen.
        SendDlgItemMessage(h, kList, CB_SETCURSEL, 0, 0);
        return TRUE;
    }
    if (m == WM_COMMAND) {
        WORD code = HIWORD(DWORD(l));
        // Focus notes are dropped because they depend on how a test reaches the control and would
        // upset the exact sequences.
        if (w == kList || w == kDrop || w == kSimple)
            if (code != CBN_SETFOCUS && code != CBN_KILLFOCUS) g_notes.push_back({w, code});
        return TRUE;
    }
    return FALSE;
}

struct Fixture : ::testing::Test {
    HWND dlg = 0;
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        TestReset();
        // Cleared before the dialog is created, so a stray note sent while the lists are filled
        // would show up in the tests that compare the full sequence.
        g_notes.clear();
        dlg = CreateDialogIndirectParam(0, &kDialog, 0, CALLBACK_Controls, 0);
        ASSERT_NE(dlg, 0);
        Run();
    }
    void TearDown() override {
        // What the clipboard holds is the clipboard's until emptied.
        if (OpenClipboard(0)) {
            EmptyClipboard();
            CloseClipboard();
        }
        TestReset();
    }
    HWND Item(WORD id) { return GetDlgItem(dlg, id); }
    // The program's loop: the dialog manager between the queue and the windows.
    void Run() {
        // The cap of 1000 messages ends the loop even if handling one message keeps posting
        // another. A message taken by IsDialogMessage must not be dispatched again, or its key
        // would act twice.
        MSG m;
        for (int i = 0; i < 1000 && PeekMessage(&m, 0, 0, 0, PM_REMOVE); ++i)
            if (!IsDialogMessage(dlg, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        TestRunUntilIdle();
    }
    void Click(int x, int y) {
        TestClick(x, y);
        Run();
    }
    void Key(BYTE vk) {
        TestKey(vk);
        Run();
    }
    // Queues the modifier's press, the key and the release as one run of input, then pumps once.
    void With(BYTE modifier, BYTE vk) {
        TestKeyDown(modifier);
        TestKey(vk);
        TestKeyUp(modifier);
        Run();
    }
    int Cur(WORD id) { return int(SendDlgItemMessage(dlg, id, CB_GETCURSEL, 0, 0)); }
    bool Dropped(WORD id) { return SendDlgItemMessage(dlg, id, CB_GETDROPPEDSTATE, 0, 0) != 0; }
    // Returns at most 127 characters, as the buffer keeps one for the terminating NUL.
    std::string Text(WORD id) {
        char t[128] = "";
        GetDlgItemText(dlg, id, t, sizeof t);
        return t;
    }
    POINT Entry(int i) { return gallery::DroppedEntry(i); }
};

TEST_F(Fixture, ArrowClickDropsTheListAsAPopUpAndAClickOnAnEntryPicksIt) {
    RECT c = gallery::ScreenRect(Item(kList)), d = gallery::ScreenRect(dlg);
    EXPECT_LT(c.bottom - c.top, 30);   // the face only; the template's height is the list's
    // Four pixels in from the right edge lands on the arrow, at half the height of the face.
    Click(c.right - 4, (c.top + c.bottom) / 2);
    ASSERT_TRUE(Dropped(kList));
    RECT l = gallery::DroppedList();
    EXPECT_EQ(l.top, c.bottom);
    EXPECT_EQ(l.left, c.left);
    EXPECT_GT(l.bottom, d.bottom);   // over the dialog's edge, in a window of its own
    EXPECT_EQ(GetFocus(), Item(kList));
    POINT p = Entry(2);
    Click(p.x, p.y);
    EXPECT_FALSE(Dropped(kList));
    EXPECT_EQ(Cur(kList), 2);
    EXPECT_EQ(Text(kList), "(GIF)");
    // The order is part of the check: the change is reported while the list is still closing, so
    // CBN_SELCHANGE comes before CBN_CLOSEUP.
    EXPECT_EQ(g_notes, (std::vector<std::pair<WPARAM, WORD>>{{kList, CBN_DROPDOWN}, {kList, CBN_SELCHANGE}, {kList, CBN_CLOSEUP}}));
}

TEST_F(Fixture, AClickOutsideOrEscClosesWithoutAChangeFromTheMouse) {
    RECT c = gallery::ScreenRect(Item(kList));
    Click(c.left + 5, (c.top + c.bottom) / 2);   // the face opens it too
    ASSERT_TRUE(Dropped(kList));
    // Dragging over an entry moves the highlight only; a press outside puts it back.
    POINT p = Entry(3);
    // Press and release are sent apart, so the state between them can be looked at. With the
    // button down on entry 3 the combo already answers 3, though no CBN_SELCHANGE has gone out.
    TestMouseButton(p.x, p.y, WM_LBUTTONDOWN);
    Run();
    EXPECT_EQ(Cur(kList), 3);
    TestMouseButton(c.right + 200, c.top, WM_LBUTTONUP);
    Run();
    EXPECT_TRUE(Dropped(kList));   // released off the list: still down
    Click(c.right + 200, c.top);
    EXPECT_FALSE(Dropped(kList));
    // Back to the selection from before the drop: 0 at first, 3 under the held button, 0 again
    // after the outside press.
    EXPECT_EQ(Cur(kList), 0);
    EXPECT_EQ(g_notes, (std::vector<std::pair<WPARAM, WORD>>{{kList, CBN_DROPDOWN}, {kList, CBN_CLOSEUP}}));
    // The press that closed the list went nowhere else: the dialog is still active and the combo focused.
    EXPECT_EQ(GetFocus(), Item(kList));
}

TEST_F(Fixture, AltDownOpensArrowsMoveEscClosesAndTheDialogKeepsItsKeys) {
    // Focus is set directly, as a click on the face would open the list by itself.
    SetFocus(Item(kList));
    Run();
    With(VK_MENU, VK_DOWN);
    ASSERT_TRUE(Dropped(kList));
    Key(VK_DOWN);
    Key(VK_DOWN);
    EXPECT_EQ(Cur(kList), 2);
    Key(VK_ESCAPE);   // closes the list, not the dialog
    EXPECT_FALSE(Dropped(kList));
    EXPECT_TRUE(IsWindow(dlg));
    EXPECT_EQ(Cur(kList), 2);   // moves by key took effect as they were made
    // F4 opens the list without a modifier. End then goes from 2 to 4, the last of five entries,
    // and Enter closes the list while the dialog stays up.
    Key(VK_F4);
    EXPECT_TRUE(Dropped(kList));
    Key(VK_END);
    Key(VK_RETURN);
    EXPECT_FALSE(Dropped(kList));
    EXPECT_EQ(Cur(kList), 4);
    using N = std::vector<std::pair<WPARAM, WORD>>;
    // Each arrow or End press gives its own CBN_SELCHANGE, hence two in the first opening and one
    // in the second; neither Esc nor Enter adds another.
    EXPECT_EQ(g_notes, (N{{kList, CBN_DROPDOWN}, {kList, CBN_SELCHANGE}, {kList, CBN_SELCHANGE}, {kList, CBN_CLOSEUP},
                          {kList, CBN_DROPDOWN}, {kList, CBN_SELCHANGE}, {kList, CBN_CLOSEUP}}));
    // Closed, the face steps through the choices with the arrows.
    Key(VK_UP);
    EXPECT_EQ(Cur(kList), 3);
    // Tab while it is down closes it and goes on to the next control.
    Key(VK_F4);
    ASSERT_TRUE(Dropped(kList));
    Key(VK_TAB);
    EXPECT_FALSE(Dropped(kList));
    EXPECT_NE(GetFocus(), Item(kList));
}

TEST_F(Fixture, DropDownComboHasAnEditThatTheListFills) {
    RECT c = gallery::ScreenRect(Item(kDrop));
    Click(c.left + 10, (c.top + c.bottom) / 2);   // into the edit: no list
    EXPECT_FALSE(Dropped(kDrop));
    TestType("x.tga");
    Run();
    EXPECT_EQ(Text(kDrop), "x.tga");
    ASSERT_FALSE(g_notes.empty());
    // Just the last note is compared, so the test doesn't depend on how many notes the five typed
    // characters produce.
    EXPECT_EQ(g_notes.back(), (std::pair<WPARAM, WORD>{kDrop, CBN_EDITCHANGE}));
    Click(c.right - 4, (c.top + c.bottom) / 2);
    ASSERT_TRUE(Dropped(kDrop));
    // Entry 1 replaces the typed "x.tga" in the edit as well as setting the selection.
    POINT p = Entry(1);
    Click(p.x, p.y);
    EXPECT_EQ(Text(kDrop), "(BMP)");
    EXPECT_EQ(Cur(kDrop), 1);
}

TEST_F(Fixture, SimpleComboShowsItsListBelowTheEdit) {
    RECT c = gallery::ScreenRect(Item(kSimple));
    // The list is a child window without an id known here, so it is found by its class and parent
    // in the window tree.
    HWND list = 0;
    for (const TestWindowInfo& i : TestWindowTree())
        if (i.class_name == "ListBox" && i.parent == Item(kSimple)) list = i.hwnd;
    ASSERT_NE(list, 0);
    RECT l = gallery::ScreenRect(list);
    EXPECT_GT(l.top, c.top + 10);
    EXPECT_LE(l.bottom, c.bottom);   // inside the combo: never dropped
    // LB_GETITEMRECT answers in the list's client coordinates, while Click wants screen ones,
    // hence ClientToScreen.
    RECT item;
    SendMessage(list, LB_GETITEMRECT, 2, PtrToLParam(&item));
    POINT p{int16_t(item.left + 5), int16_t((item.top + item.bottom) / 2)};
    ClientToScreen(list, &p);
    Click(p.x, p.y);
    EXPECT_EQ(Text(kSimple), "(GIF)");
    EXPECT_FALSE(Dropped(kSimple));
    ASSERT_FALSE(g_notes.empty());
    EXPECT_EQ(g_notes.back(), (std::pair<WPARAM, WORD>{kSimple, CBN_SELCHANGE}));
}

TEST_F(Fixture, ListScrollsByWheelAndExtendsSelectionsWithShiftAndCtrl) {
    HWND list = Item(kItems7);
    RECT r = gallery::ScreenRect(list);
    // One notch towards the user moves the top index from 0 to 3, and one notch back returns it to
    // 0. The clicks below need that, as they aim at the first three items.
    TestMouseWheel((r.left + r.right) / 2, (r.top + r.bottom) / 2, -1);
    Run();
    EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 3);
    TestMouseWheel((r.left + r.right) / 2, (r.top + r.bottom) / 2, 1);
    Run();
    EXPECT_EQ(SendMessage(list, LB_GETTOPINDEX, 0, 0), 0);
    // Holds the modifier through the whole click, including the pumping inside Click, and releases
    // it afterwards. A modifier of 0 means a plain click.
    auto click_item = [&](int i, BYTE modifier) {
        RECT ir;
        SendMessage(list, LB_GETITEMRECT, WPARAM(i), PtrToLParam(&ir));
        POINT p{int16_t(ir.left + 5), int16_t((ir.top + ir.bottom) / 2)};
        ClientToScreen(list, &p);
        if (modifier) TestKeyDown(modifier);
        Click(p.x, p.y);
        if (modifier) TestKeyUp(modifier);
        Run();
    };
    click_item(0, 0);
    click_item(2, VK_SHIFT);
    // Item 0 alone, then 0 to 2 with Shift, then Ctrl takes out item 1, which leaves 0 and 2.
    click_item(1, VK_CONTROL);   // out of the range again
    int16_t sel[10] = {};
    // Fills sel with the chosen indexes as 16-bit numbers and returns how many there are; ten
    // places are enough for the ten items.
    int n = int(SendMessage(list, LB_GETSELITEMS, 10, PtrToLParam(sel)));
    EXPECT_EQ(std::vector<int16_t>(sel, sel + n), (std::vector<int16_t>{0, 2}));
    // Shift+Down extends from the anchor by keyboard.
    Key(VK_HOME);
    TestKeyDown(VK_SHIFT);
    TestKey(VK_DOWN);
    TestKeyUp(VK_SHIFT);
    Run();
    n = int(SendMessage(list, LB_GETSELITEMS, 10, PtrToLParam(sel)));
    EXPECT_EQ(std::vector<int16_t>(sel, sel + n), (std::vector<int16_t>{0, 1}));
}

// Gives an empty string when the clipboard has no text. The text is copied out before the unlock,
// and the handle isn't freed because it belongs to the clipboard.
std::string ClipText() {
    HANDLE h = GetClipboardData(CF_TEXT);
    const char* p = h ? static_cast<const char*>(GlobalLock(h)) : nullptr;
    std::string s = p ? p : "";
    if (p) GlobalUnlock(h);
    return s;
}

// After SetClipboardData the block belongs to the clipboard, so it is unlocked first and not freed
// here. The ASSERT leaves just this helper, not the test that called it.
void SetClipText(const char* s) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, DWORD(std::strlen(s) + 1));
    std::memcpy(GlobalLock(h), s, std::strlen(s) + 1);
    GlobalUnlock(h);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
}

TEST_F(Fixture, EditSelectsByShiftAndMouseAndTradesTextWithTheClipboard) {
    SetDlgItemText(dlg, kEdit, "hello world");
    SetFocus(Item(kEdit));
    Run();
    // Puts the caret behind the eleven characters with nothing selected, so Home has a distance to
    // go.
    SendDlgItemMessage(dlg, kEdit, EM_SETSEL, 0, MAKELONG(11, 11));
    Key(VK_HOME);
    With(VK_SHIFT, VK_RIGHT);
    // Shift was released after the first step; pressing it again extends the same selection from 1
    // to 3 instead of starting a new one.
    TestKeyDown(VK_SHIFT);
    TestKey(VK_RIGHT);
    TestKey(VK_RIGHT);
    TestKeyUp(VK_SHIFT);
    Run();
    EXPECT_EQ(DWORD(SendDlgItemMessage(dlg, kEdit, EM_GETSEL, 0, 0)), DWORD(MAKELONG(0, 3)));
    With(VK_CONTROL, 'C');
    EXPECT_EQ(ClipText(), "hel");
    SendDlgItemMessage(dlg, kEdit, EM_SETSEL, 0, MAKELONG(3, 3));
    With(VK_SHIFT, VK_END);
    // The caret stood at 3, so Shift+End covers 3 to 11, "lo world". The cut leaves the caret at
    // 3, and the paste below restores the full text.
    With(VK_SHIFT, VK_DELETE);   // cut
    EXPECT_EQ(Text(kEdit), "hel");
    EXPECT_EQ(ClipText(), "lo world");
    With(VK_SHIFT, VK_INSERT);   // paste
    EXPECT_EQ(Text(kEdit), "hello world");
    SetClipText("one\r\ntwo");
    With(VK_CONTROL, 'V');   // a single line takes the first line
    EXPECT_EQ(Text(kEdit), "hello worldone");
    // Selects from the end back to 0, so the copy and the cut both take the whole text.
    With(VK_SHIFT, VK_HOME);
    With(VK_CONTROL, VK_INSERT);
    EXPECT_EQ(ClipText(), "hello worldone");
    With(VK_CONTROL, 'X');
    EXPECT_EQ(Text(kEdit), "");
    // The case rule holds for what is pasted too.
    SetFocus(Item(kUpper));
    Run();
    With(VK_CONTROL, 'V');
    EXPECT_EQ(Text(kUpper), "HELLO WORLDONE");
    // A drag selects from the press to the release.
    SetDlgItemText(dlg, kEdit, "abcdefgh");
    RECT e;
    GetClientRect(Item(kEdit), &e);
    // The press is 2 pixels inside the left edge and the release 2 inside the right one, beyond
    // the end of the short text, so the selection runs from 0 to 8.
    POINT from{2, int16_t(e.bottom / 2)}, to{int16_t(e.right - 2), int16_t(e.bottom / 2)};
    ClientToScreen(Item(kEdit), &from);
    ClientToScreen(Item(kEdit), &to);
    TestMouseButton(from.x, from.y, WM_LBUTTONDOWN);
    TestMouseMove(to.x, to.y);
    TestMouseButton(to.x, to.y, WM_LBUTTONUP);
    Run();
    EXPECT_EQ(DWORD(SendDlgItemMessage(dlg, kEdit, EM_GETSEL, 0, 0)), DWORD(MAKELONG(0, 8)));
    // The release must give up the mouse capture, or later clicks would still go to the edit.
    EXPECT_EQ(GetCapture(), 0);
}

TEST_F(Fixture, WithoutAutoScrollTheTextStopsAtTheBoxAndBeeps) {
    SetFocus(Item(kNarrow));
    Run();
    // The count is compared with its value before the typing rather than with zero.
    int beeps = TestBeepCount();
    TestType("wwwwwwwwwwwwwwwwwwww");
    Run();
    std::string t = Text(kNarrow);
    EXPECT_GT(t.size(), 0u);
    EXPECT_LT(t.size(), 20u);
    EXPECT_GT(TestBeepCount(), beeps);
    // The auto-scrolling edit takes it all.
    SetFocus(Item(kEdit));
    Run();
    TestType("wwwwwwwwwwwwwwwwwwww");
    Run();
    EXPECT_EQ(Text(kEdit).size(), 20u);
}

TEST_F(Fixture, ProgramAcceleratorTakesCtrlCBeforeTheEdit) {
    // FACCEL_END marks the last entry of the table.
    const ACCEL table[] = {{FVIRTKEY | FCONTROL | FACCEL_END, 'C', 900}};
    HACCEL acc = CreateAcceleratorTable(table, 1);
    ASSERT_NE(acc, 0);
    SetClipText("before");
    SetDlgItemText(dlg, kEdit, "text");
    SetFocus(Item(kEdit));
    SendDlgItemMessage(dlg, kEdit, EM_SETSEL, 0, MAKELONG(0, 4));
    // Empties the queue, so the loop below meets nothing but the Ctrl+C keys.
    Run();
    TestKeyDown(VK_CONTROL);
    TestKey('C');
    TestKeyUp(VK_CONTROL);
    MSG m;
    int commands = 0;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        // Asked before IsDialogMessage, and a message it takes goes no further. With the order
        // reversed the edit would copy its selected "text" over "before".
        if (TranslateAccelerator(dlg, acc, &m)) {
            ++commands;
            continue;
        }
        if (!IsDialogMessage(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    // Of the presses and releases of Ctrl and C, the press of C with Ctrl down is the one that
    // matches.
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(ClipText(), "before");
    DestroyAcceleratorTable(acc);
}

TEST_F(Fixture, PointerOverAnEditIsTheIBeam) {
    RECT e = gallery::ScreenRect(Item(kEdit)), c = gallery::ScreenRect(Item(kList));
    TestMouseMove((e.left + e.right) / 2, (e.top + e.bottom) / 2);
    Run();
    EXPECT_EQ(GetCursor(), LoadCursor(0, IDC_IBEAM));
    // Moving on to a combo's face checks that the I-beam doesn't stay behind.
    TestMouseMove((c.left + c.right) / 2, (c.top + c.bottom) / 2);
    Run();
    EXPECT_EQ(GetCursor(), LoadCursor(0, IDC_ARROW));
}

}  // namespace
