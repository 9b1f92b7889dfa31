// The dialog manager and controls on the headless backend: templates, the
// modal loop driven from the idle hook, Enter and Esc, automatic versus
// manual buttons, radio groups, upper-case edits, list boxes (sorted,
// extended, owner-drawn), directory lists, combo and scroll-bar controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/platform/idlescript.h"
#include "tests/support/register.h"
#include "tests/support/testutil.h"

namespace {

// Checks the dialog manager from inside its own modal loop, and list boxes in an ordinary parent
// window. DialogTest hands a list of steps to the idle hook and then blocks in DialogBoxParam;
// each step acts on the open dialog, CALLBACK_Video notes what arrives in g_rec, and EndDialog
// brings the result back to the test. ListTest needs no script: it sends messages straight to the
// lists, and CALLBACK_Owner keeps the requests they send to their parent. These records are
// globals, so they are reset in SetUp.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

// WS_GROUP on 205 opens the radio group and WS_GROUP on 212 closes it, so the arrows and the
// automatic unchecking concern 205 and 206 alone. Button 301 is the default one that Enter
// presses.
const DialogItemTemplate kItems[] = {
    {"Edit", 201, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_UPPERCASE, 10, 10, 80, 12},
    {"Button", 203, "&Auto", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 30, 60, 12},
    {"Button", 204, "&Manual", WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX, 10, 44, 60, 12},
    {"Button", 205, "&RGB", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 80, 30, 50, 12},
    {"Button", 206, "&BGR", WS_VISIBLE | BS_AUTORADIOBUTTON, 80, 44, 50, 12},
    {"ScrollBar", 212, "", WS_VISIBLE | WS_GROUP | SBS_HORZ, 10, 60, 100, 10},
    {"ComboBox", 217, "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 10, 74, 80, 40},
    {"Button", 301, "&Set", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 10, 100, 40, 14},
    {"Button", 300, "&Cancel", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 100, 40, 14},
};
// The 9 before the end of the line is the number of entries in kItems and has to follow changes
// there.
const DialogTemplate kDialog{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 20, 20, 160, 120, "Video", "Helv", 8, kItems, 9};
// "VideoDlg" is the single dialog registered, which is why the test of missing templates can ask
// for "CancelDlg".
const ResourceEntry kResources[] = {{RT_DIALOG, "VideoDlg", &kDialog}};

// What the dialog procedure saw, plus one switch that a test sets for it. Assigning a fresh Record
// resets both.
struct Record {
    std::vector<std::pair<WPARAM, WORD>> commands;   // id, notification
    std::vector<std::pair<WORD, int>> scrolls;       // code, position
    std::vector<WPARAM> chars;
    bool handle_chars = false;   // the procedure maps Enter/Esc to 301/300 itself
    int init_param = 0;
};
Record g_rec;

// Ends the dialog with 77 for 301 and 66 for 300 or IDCANCEL, so the result alone tells which way
// it was closed.
BOOL CALLBACK_Video(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_INITDIALOG:
        g_rec.init_param = int(l);
        // The range starts at 2 and ends at 255, so the position 100 set later is kept as it is.
        SetScrollRange(GetDlgItem(h, 212), SB_CTL, 2, 255, FALSE);
        SendDlgItemMessage(h, 217, CB_ADDSTRING, 0, PtrToLParam("(TGA)"));
        SendDlgItemMessage(h, 217, CB_ADDSTRING, 0, PtrToLParam("(BMP)"));
        SendDlgItemMessage(h, 217, CB_SETCURSEL, 0, 0);
        return TRUE;
    case WM_CHAR:
        g_rec.chars.push_back(w);
        // FALSE leaves Enter and Esc to the dialog manager. With handle_chars set the procedure
        // answers TRUE and posts the command itself, so the dialog ends in a later turn of the
        // loop, not inside WM_CHAR.
        if (!g_rec.handle_chars) return FALSE;
        if (w == 13) PostMessage(h, WM_COMMAND, 301, 0);
        if (w == 27) PostMessage(h, WM_COMMAND, 300, 0);
        return TRUE;
    case WM_HSCROLL:
        // The code comes in w and the position in the low word of l; the cast through int16_t
        // keeps the sign of a negative position.
        g_rec.scrolls.emplace_back(WORD(w), int(int16_t(LOWORD(DWORD(l)))));
        return TRUE;
    case WM_COMMAND:
        g_rec.commands.emplace_back(w, HIWORD(DWORD(l)));
        if (w == 301) EndDialog(h, 77);
        if (w == 300 || w == IDCANCEL) EndDialog(h, 66);
        return TRUE;
    }
    return FALSE;
}

// Runs the dialog with the steps as the idle hook's turns (idlescript.h).
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        TestReset();
        TestMessageBoxReset();
        // Reset before the dialog exists, since WM_INITDIALOG already writes to it.
        g_rec = Record{};
        idlescript::Clear();
        testutil::RegisterResourcesOnce(9, kResources, 1);
    }
    void TearDown() override {
        // The steps refer to locals of the test body, which are gone by now, so the hook is
        // removed before anything else.
        TestSetIdleHook(nullptr);
        TestReset();
    }
    // The steps have to be in place first, because DialogBoxParam doesn't return until the dialog
    // ends; one of them must therefore lead to EndDialog. The 1234 travels to WM_INITDIALOG as l.
    int Run(std::vector<std::function<void(HWND)>> steps) {
        idlescript::Start(std::move(steps));
        return DialogBoxParam(9, "VideoDlg", 0, CALLBACK_Video, 1234);
    }
};

TEST_F(DialogTest, MissingTemplatesFailCleanly) {
    // The two calls fail differently: no window handle is 0, while the modal call gives -1, as 0
    // could be a dialog's own result.
    EXPECT_EQ(CreateDialog(9, "CancelDlg", 0, CALLBACK_Video), 0);
    EXPECT_EQ(DialogBoxParam(9, "CancelDlg", 0, CALLBACK_Video, 0), -1);
    EXPECT_TRUE(TestWindowTree().empty());
}

TEST_F(DialogTest, EnterAndEscReachTheDefaultButtonAndCancel) {
    struct Case { bool proc_handles; BYTE key; int result; WPARAM command; };
    const Case cases[] = {
        {false, VK_RETURN, 77, 301},   // default push button
        {false, VK_ESCAPE, 66, IDCANCEL},
        {true, VK_RETURN, 77, 301},    // the procedure's own WM_CHAR mapping
        {true, VK_ESCAPE, 66, 300},
    };
    for (const Case& c : cases) {
        // A new record for each case, so the count of characters and the last command belong to
        // this run.
        g_rec = Record{};
        g_rec.handle_chars = c.proc_handles;
        int r = Run({[&](HWND) { TestKey(c.key); }});
        EXPECT_EQ(r, c.result);
        ASSERT_FALSE(g_rec.commands.empty());
        EXPECT_EQ(g_rec.commands.back().first, c.command);
        // The procedure is offered the character exactly once in each case, also when it declines
        // it and the dialog manager acts.
        ASSERT_EQ(g_rec.chars.size(), 1u);
        EXPECT_EQ(g_rec.chars[0], c.key == VK_RETURN ? 13u : 27u);
        EXPECT_EQ(g_rec.init_param, 1234);
    }
    EXPECT_TRUE(TestWindowTree().empty());
}

TEST_F(DialogTest, ControlsBehaveAsTheProgramsExpect) {
    char edit[32] = "", combo[32] = "";
    // 9 is no state that these buttons are expected to report, so a step that never ran can't pass
    // for an unchecked box.
    UINT autobox = 9, manual = 9, rgb = 9, bgr = 9;
    HWND sb = 0;
    // Input made in one step is looked at in the next, after the loop has handled it. An ASSERT
    // inside a step leaves that step alone; the later ones still run and close the dialog.
    int r = Run({
        [&](HWND dlg) {
            ASSERT_NE(dlg, 0);
            EXPECT_TRUE(TestTypeToControl(dlg, 201, "ab1"));
            TestClickControl(dlg, 203);
            TestClickControl(dlg, 204);
            TestClickControl(dlg, 205);
            // Checking 206 clears 205, which was clicked just before, so the next step reads 0 for
            // 205 and 1 for 206.
            TestClickControl(dlg, 206);
        },
        [&](HWND dlg) {
            GetDlgItemText(dlg, 201, edit, sizeof edit);
            autobox = IsDlgButtonChecked(dlg, 203);
            manual = IsDlgButtonChecked(dlg, 204);
            rgb = IsDlgButtonChecked(dlg, 205);
            bgr = IsDlgButtonChecked(dlg, 206);
            // Arrows move within the radio group and check the automatic radio.
            SetFocus(GetDlgItem(dlg, 206));
            TestKey(VK_UP);
        },
        [&](HWND dlg) {
            EXPECT_EQ(IsDlgButtonChecked(dlg, 205), 1u);
            EXPECT_EQ(IsDlgButtonChecked(dlg, 206), 0u);
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 205));
            // Scroll-bar control: codes to the parent, the thumb only where the code puts it.
            sb = GetDlgItem(dlg, 212);
            // The parent notes the scroll codes but never sets a position, so the thumb must still
            // be at 100 in the next step.
            SetScrollPos(sb, SB_CTL, 100, TRUE);
            RECT sr;
            GetWindowRect(sb, &sr);
            // Two pixels inside either end hits the arrow there: one line left, then one line
            // right.
            TestClick(sr.left + 2, (sr.top + sr.bottom) / 2);
            TestClick(sr.right - 2, (sr.top + sr.bottom) / 2);
            // Combo box: selection by the keyboard notifies CBN_SELCHANGE.
            SetFocus(GetDlgItem(dlg, 217));
            // From entry 0, chosen in WM_INITDIALOG, to entry 1, "(BMP)", with the list closed.
            TestKey(VK_DOWN);
        },
        [&](HWND dlg) {
            EXPECT_EQ(GetScrollPos(sb, SB_CTL), 100);
            GetDlgItemText(dlg, 217, combo, sizeof combo);
            // Missing ids are harmless.
            SetDlgItemText(dlg, 132, "x");
            CheckDlgButton(dlg, 218, 1);
            EXPECT_EQ(IsDlgButtonChecked(dlg, 219), 0u);
            // Starts with text in it, so the empty result shows that the call writes to the buffer
            // even when the control doesn't exist.
            char none[8] = "zz";
            EXPECT_EQ(GetDlgItemText(dlg, 211, none, sizeof none), 0);
            EXPECT_STREQ(none, "");
            // Presses the button whose command ends the dialog with 77; without it the modal loop
            // would go on.
            TestClickControl(dlg, 301);
        },
    });
    EXPECT_EQ(r, 77);
    EXPECT_STREQ(edit, "AB1");
    EXPECT_EQ(autobox, 1u);
    EXPECT_EQ(manual, 0u);   // manual check boxes only notify
    EXPECT_EQ(rgb, 0u);
    EXPECT_EQ(bgr, 1u);
    EXPECT_STREQ(combo, "(BMP)");
    // Looks through the whole record, as other commands may come before or after the one asked
    // for.
    auto has = [&](WPARAM id, WORD code) {
        for (auto& c : g_rec.commands)
            if (c.first == id && c.second == code) return true;
        return false;
    };
    EXPECT_TRUE(has(201, EN_UPDATE));
    EXPECT_TRUE(has(204, BN_CLICKED));
    EXPECT_TRUE(has(217, CBN_SELCHANGE));
    ASSERT_GE(g_rec.scrolls.size(), 2u);
    EXPECT_EQ(g_rec.scrolls[0], std::make_pair(WORD(SB_LINELEFT), 100));
    // Searched for rather than taken from index 1, because the left click may add further codes
    // before it.
    bool right = false;
    for (auto& s : g_rec.scrolls) right |= s.first == SB_LINERIGHT;
    EXPECT_TRUE(right);
}

// ---- list boxes in a plain window -----------------------------------------------------------------------
std::vector<DRAWITEMSTRUCT> g_draws;
std::vector<WPARAM> g_chartoitem;
// Stands in for a program that draws its own items. The struct is copied because l points to it
// just while the message is handled, and -2 tells the list that the owner has dealt with the key
// and nothing more is to be done.
LRESULT CALLBACK_Owner(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_DRAWITEM) {
        g_draws.push_back(*static_cast<DRAWITEMSTRUCT*>(LParamToPtr(l)));
        return TRUE;
    }
    if (m == WM_CHARTOITEM) {
        g_chartoitem.push_back(w);
        return -2;
    }
    return DefWindowProc(h, m, w, l);
}

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        TestReset();
        ASSERT_TRUE(testutil::EnsureWindowClass("ListOwner", CALLBACK_Owner));
        main = CreateWindow("ListOwner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, 0, 0, 0, nullptr);
        ASSERT_NE(main, 0);
        // Emptied after the window is created, so each test starts with records of its own lists
        // alone.
        g_draws.clear();
        g_chartoitem.clear();
    }
    void TearDown() override { TestReset(); }
    HWND main = 0;
};

TEST_F(ListTest, SelectionRulesOfSingleAndExtendedLists) {
    // One list without sorting and one with, filled alike, so the rules for each selection style
    // can be compared.
    HWND single = CreateWindow("ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 0, 0, 100, 100, main, HMENU(1), 0, nullptr);
    HWND multi = CreateWindow("ListBox", "", WS_CHILD | WS_VISIBLE | LBS_EXTENDEDSEL | LBS_SORT, 100, 0, 100, 100, main,
                              HMENU(2), 0, nullptr);
    for (const char* s : {"B.TGA", "[..]", "[-c-]", "a.bmp", "[SUB]"}) {
        SendMessage(single, LB_ADDSTRING, 0, PtrToLParam(s));
        SendMessage(multi, LB_ADDSTRING, 0, PtrToLParam(s));
    }
    // A single-selection list refuses the messages meant for multiple selection, and index 9 is
    // past its five entries.
    EXPECT_EQ(SendMessage(single, LB_GETSELCOUNT, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessage(single, LB_SETSEL, TRUE, 0), LB_ERR);
    EXPECT_EQ(SendMessage(single, LB_SETCURSEL, 9, 0), LB_ERR);
    // Sorted: names, the parent, subdirectories, drives.
    const char* want[] = {"a.bmp", "B.TGA", "[..]", "[SUB]", "[-c-]"};
    char text[32];
    for (int i = 0; i < 5; ++i) {
        SendMessage(multi, LB_GETTEXT, WPARAM(i), PtrToLParam(text));
        EXPECT_STREQ(text, want[i]) << i;
    }
    // Selects index after index until the list refuses one; the refusal at index 5 leaves set at
    // the number of items.
    int set = 0;
    while (SendMessage(multi, LB_SETSEL, TRUE, set) != LB_ERR) ++set;
    EXPECT_EQ(set, 5);
    EXPECT_EQ(SendMessage(multi, LB_GETSELCOUNT, 0, 0), 5);
    // Index -1 stands for the whole list, here to clear it.
    SendMessage(multi, LB_SETSEL, FALSE, -1);
    EXPECT_EQ(SendMessage(multi, LB_GETSELCOUNT, 0, 0), 0);
    SendMessage(multi, LB_SETSEL, TRUE, 1);
    SendMessage(multi, LB_SETSEL, TRUE, 3);
    int16_t items[8] = {};
    ASSERT_EQ(SendMessage(multi, LB_GETSELITEMS, 8, PtrToLParam(items)), 2);
    EXPECT_EQ(items[0], 1);
    EXPECT_EQ(items[1], 3);
}

TEST_F(ListTest, OwnerDrawnListsStoreItemDataAndAskTheOwner) {
    HWND list = CreateWindow("ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_MULTIPLESEL | LBS_EXTENDEDSEL |
                                                LBS_OWNERDRAWFIXED | LBS_WANTKEYBOARDINPUT,
                             0, 0, 200, 200, main, HMENU(203), 0, nullptr);
    ASSERT_NE(list, 0);
    // Without LBS_HASSTRINGS an owner-drawn list keeps the value itself as item data instead of
    // reading text through it, so plain numbers will do. The return value is the new item's index.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SendMessage(list, LB_ADDSTRING, 0, 1000 + i), i);
    EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 2, 0), 1002);
    SendMessage(list, LB_SETSEL, TRUE, 1);
    SetFocus(list);
    TestRunUntilIdle();
    // At least three, one for each item; a change of focus or selection may ask for more.
    ASSERT_GE(g_draws.size(), 3u);
    bool selected = false;
    for (const DRAWITEMSTRUCT& d : g_draws) {
        EXPECT_EQ(d.CtlType, UINT(ODT_LISTBOX));
        EXPECT_EQ(d.CtlID, 203u);
        EXPECT_EQ(d.itemData, 1000 + d.itemID);
        // Item 1 may be drawn more than once, so one draw that shows it selected is enough.
        if (d.itemID == 1 && (d.itemState & ODS_SELECTED)) selected = true;
    }
    EXPECT_TRUE(selected);
    // LBS_WANTKEYBOARDINPUT makes the list ask its owner about the character, which arrives once
    // as WM_CHARTOITEM.
    TestType("x");
    TestRunUntilIdle();
    ASSERT_EQ(g_chartoitem.size(), 1u);
    EXPECT_EQ(g_chartoitem[0], WPARAM('x'));
}

TEST_F(ListTest, DirectoryListsChangeDirectoryAndRejectBadSpecs) {
    testutil::ScratchDir dir;
    testutil::WriteFile(dir.file("ONE.TGA"), {1});
    testutil::WriteFile(dir.file("TWO.BMP"), {1});
    ASSERT_EQ(system(("mkdir " + testutil::Quote(dir.file("SUB"))).c_str()), 0);
    char dos[300];
    ASSERT_GT(HostToDosPath(dir.path().c_str(), dos, sizeof dos), 0);
    char saved[300];
    // DlgDirList changes the process's current directory, so the old one is kept and put back at
    // the end for the tests that follow.
    ASSERT_GT(DosGetCurrentDirectory(saved, sizeof saved), 0);
    HWND list = CreateWindow("ListBox", "", WS_CHILD | WS_VISIBLE | LBS_SORT, 0, 0, 100, 100, main, HMENU(205), 0, nullptr);
    HWND label = CreateWindow("Static", "", WS_CHILD | WS_VISIBLE, 0, 120, 200, 20, main, HMENU(204), 0, nullptr);
    ASSERT_TRUE(list && label);
    // Room for the longest path that fits dos, 299 characters, plus 6 for the backslash and
    // pattern and 1 for the NUL.
    char spec[310];
    std::snprintf(spec, sizeof spec, "%s\\*.TGA", dos);
    // Writes to spec: the directory part is taken off and becomes the current directory, and the
    // pattern stays. Ids 205 and 204 are those given to the list and the label above.
    ASSERT_TRUE(DlgDirList(main, spec, 205, 204, DDL_DIRECTORY));
    EXPECT_STREQ(spec, "*.TGA");
    char cwd[300], shown[300];
    DosGetCurrentDirectory(cwd, sizeof cwd);
    EXPECT_STREQ(cwd, dos);
    GetWindowText(label, shown, sizeof shown);
    // The label shows the path in lower case, while the current directory keeps the case of dos.
    std::string lower = dos;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(shown, lower);
    std::vector<std::string> entries;
    int n = int(SendMessage(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char t[32];
        SendMessage(list, LB_GETTEXT, WPARAM(i), PtrToLParam(t));
        entries.push_back(t);
    }
    // The pattern holds for subdirectories too, so "[SUB]" is missing here; the parent entry is
    // listed whatever the pattern.
    EXPECT_EQ(entries, (std::vector<std::string>{"ONE.TGA", "[..]"}));
    // LB_DIR adds to what is there, so the list is emptied first.
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    // DDL_EXCLUSIVE leaves out the ordinary files, so neither ONE.TGA nor TWO.BMP appears although
    // "*.*" matches both.
    SendMessage(list, LB_DIR, DDL_DIRECTORY | DDL_DRIVES | DDL_EXCLUSIVE, PtrToLParam("*.*"));
    entries.clear();
    n = int(SendMessage(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char t[32];
        SendMessage(list, LB_GETTEXT, WPARAM(i), PtrToLParam(t));
        entries.push_back(t);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"[..]", "[SUB]", "[-c-]"}));
    // An invalid spec changes nothing.
    char bad[] = "*.CMP;*.JPG";
    EXPECT_FALSE(DlgDirList(main, bad, 205, 204, 0));
    EXPECT_STREQ(bad, "*.CMP;*.JPG");
    // Still the three entries from LB_DIR: the spec is turned down before the list is emptied.
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 3);
    DosChangeDirectory(saved);
}

}  // namespace
