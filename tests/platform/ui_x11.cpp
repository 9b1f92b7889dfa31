// Dialogs, menus, the clipboard and two programs under an Xvfb of our own:
// dialogs with every control kind and the common file dialog driven by real
// input from xdotool, another X client (xclip) pasting the bitmap from the
// CLIPBOARD selection as a BMP of the right size, and a program started with
// WinExec that the starter comes back in front of. Each step of input waits
// for what it needs to be on the screen or to have happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/clipboard.h"
#include "platform/commdlg.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "tests/platform/gallery.h"
#include "tests/platform/linktest.h"
#include "tests/platform/opendlg.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"

namespace {

// The other program started by a test runs this binary on the server its
// starter made.
const bool kChild = std::getenv("VORN_UI_CHILD") != nullptr;

// The other program uses its starter's server and registry.
xtest::ServerEnvironment* const g_env = kChild ? nullptr : xtest::AddServerEnvironment("800x600x24");
// The short circuit keeps a child from making a runtime directory of its own, where it would not
// find its starter's registry.
const bool kRuntime = kChild || xtest::AddRuntimeEnvironment();

// The peers these tests drive the server with, and the server itself.
#define REQUIRE_SERVER() REQUIRE_X_SERVER(g_env, "xdotool", "xclip", "import")

// What each control told its dialog, by id: the clicks and selection changes
// (focus notifications aside), scroll messages, and an edit's text length once
// it changed. The driver's steps wait on these (they run on its own thread).
constexpr int kIds = 1200;
// Atomic because the window procedures write them on the program's thread while the driver's
// thread polls them. The control id is the index, so ids have to stay below kIds; the largest used
// here is 1152.
std::atomic<int> g_notes[kIds], g_lengths[kIds];
// Takes a WM_COMMAND as the dialog got it: the id in wParam, the notification code in the high
// word of lParam. A combo box's selection change has the same code as a list box's, so both are
// counted by the one test.
void Note(HWND dlg, WPARAM id, LPARAM l) {
    if (id >= kIds) return;
    WORD code = HIWORD(DWORD(l));
    if (code == BN_CLICKED || code == LBN_SELCHANGE) ++g_notes[id];
    if (code == EN_CHANGE) g_lengths[id] = GetWindowTextLength(GetDlgItem(dlg, int(id)));
}
// Compares with "at least", so a step is not missed when two notifications arrive between two
// polls.
std::function<bool()> Seen(int id, int times = 1) {
    return [id, times] { return g_notes[id] >= times; };
}
// Wants the exact length: after typing "ab1" the wait for 3 does not end at 1 or 2.
std::function<bool()> Length(int id, int length) {
    return [id, length] { return g_lengths[id] == length; };
}
// Lengths start at -1, which no edit can report, so "not changed yet" differs from "empty". Has to
// run before a script starts, or its waits would be met by the counts of the previous test.
void ClearNotes() {
    for (auto& n : g_notes) n = 0;
    for (auto& n : g_lengths) n = -1;
}
// Shared by the dialog tests: a script started here has to be finished before the next one starts.
xtest::Driver g_driver;

// The dialog on the real screen, its procedure starting the driver's script: what
// the dialog ended with, the script having run to its end.
int RunDriven(const DialogTemplate* tmpl, DLGPROC proc) {
    // The call runs the dialog's own message loop and returns after EndDialog, while the script
    // works on its own thread. The procedure has to start the script in WM_INITDIALOG, since
    // nothing else here does.
    int r = DialogBoxIndirectParam(0, tmpl, 0, proc, 0);
    EXPECT_EQ(g_driver.Finish(), "");
    return r;
}

using xtest::At;
// A click on a control's window at (dx, dy) from its top left, or at its centre.
std::string ClickOn(HWND control, int dx = -1, int dy = -1) {
    // A negative offset means the middle on that axis, each axis on its own. For a control from
    // 100 to 180 across and 50 to 70 down, dx = 5 alone gives the point (105, 60). The position is
    // read now, not when the click is sent, so the control must already be where it will stay.
    RECT r;
    GetWindowRect(control, &r);
    int x = dx < 0 ? (r.left + r.right) / 2 : r.left + dx, y = dy < 0 ? (r.top + r.bottom) / 2 : r.top + dy;
    return At(x, y) + "click 1";
}
std::function<bool()> Shown(const char* title) {
    // The pointer is captured, not the text, so the title has to outlive the script; callers pass
    // literals.
    return [title] { return xtest::WindowShown(title); };
}

// ---- a dialog with real input ------------------------------------------------------------------------------
const DialogItemTemplate kItems[] = {
    {"Edit", 201, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_UPPERCASE, 10, 10, 80, 12},
    {"Button", 203, "&Auto", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 30, 60, 12},
    {"Button", 301, "&Set", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 10, 50, 40, 14},
    {"Button", 300, "&Cancel", WS_VISIBLE | WS_TABSTOP, 60, 50, 40, 14},
};
// DS_ABSALIGN places the dialog in screen coordinates rather than relative to an owner. The last
// number is the length of kItems and has to change with it.
const DialogTemplate kDialog{WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN, 40, 40, 120, 80, "Video", "Helv", 8,
                             kItems, 4};
char g_text[32];
// Starts at a value that is neither checked nor unchecked, so a dialog that ended without the Set
// button cannot pass.
UINT g_checked = 9;

// Clicks the edit, types, clicks the check box and presses Enter.
void StartDriver(HWND dlg) {
    ClearNotes();
    // A step waits for its condition and then sends its input. The check box is clicked only after
    // all three letters have reached the edit, and Enter is pressed only after the click has been
    // counted.
    g_driver.Start({
        {"the dialog on the screen", Shown("Video"), ClickOn(GetDlgItem(dlg, 201)) + " type ab1", "dialog"},
        {"the text in the edit", Length(201, 3), ClickOn(GetDlgItem(dlg, 203), 5), ""},
        {"the check box clicked", Seen(203), "key Return", "dialog-filled"},
    });
}

BOOL CALLBACK_Dialog(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_INITDIALOG:
        SetTimer(h, 1, 10000, nullptr);   // never waits for ever
        StartDriver(h);
        return TRUE;
    case WM_TIMER:
        // The -5 differs from the 77 of the Set button, so a script that got stuck fails the test
        // instead of blocking it.
        EndDialog(h, -5);
        return TRUE;
    case WM_COMMAND:
        Note(h, w, l);
        // Enter arrives here as the id of the default button. The controls are read before
        // EndDialog, while they still exist.
        if (w == 301) {
            GetDlgItemText(h, 201, g_text, sizeof g_text);
            g_checked = IsDlgButtonChecked(h, 203);
            EndDialog(h, 77);
        }
        return TRUE;
    }
    return FALSE;
}

TEST(DialogX11, RealInputTypesClicksAndPressesTheDefaultButton) {
    REQUIRE_SERVER();
    EXPECT_EQ(RunDriven(&kDialog, CALLBACK_Dialog), 77);
    // The driver types "ab1"; the ES_UPPERCASE style of the edit turns it into capitals.
    EXPECT_STREQ(g_text, "AB1");
    EXPECT_EQ(g_checked, 1u);
}

// ---- every control kind, with real input ---------------------------------------------------------------------
const DialogItemTemplate kAllItems[] = {
    {"Static", 200, "&Name:", WS_VISIBLE, 6, 6, 40, 10},
    {"Edit", 201, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_UPPERCASE, 50, 6, 80, 12},
    {"Button", 202, "&Manual", WS_VISIBLE | WS_TABSTOP | BS_CHECKBOX, 6, 22, 60, 12},
    {"Button", 203, "&Auto", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 70, 22, 60, 12},
    {"Button", 205, "&RGB", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 6, 36, 50, 12},
    {"Button", 206, "&BGR", WS_VISIBLE | BS_AUTORADIOBUTTON, 60, 36, 50, 12},
    {"ListBox", 210, "", WS_VISIBLE | WS_BORDER | WS_GROUP | WS_TABSTOP | LBS_NOTIFY | LBS_MULTIPLESEL | LBS_OWNERDRAWFIXED,
     6, 52, 80, 40},
    {"ComboBox", 217, "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 100, 52, 60, 40},
    {"ScrollBar", 212, "", WS_VISIBLE | WS_GROUP | SBS_HORZ, 6, 96, 100, 10},
    {"Button", 304, "A&pply", WS_VISIBLE | WS_TABSTOP | WS_GROUP, 6, 110, 40, 14},
    {"Button", 301, "&Set", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 60, 110, 40, 14},
    {"Button", 300, "&Cancel", WS_VISIBLE | WS_TABSTOP, 114, 110, 40, 14},
};
const DialogTemplate kAllDialog{WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN, 30, 30, 170, 130, "Controls", "Helv",
                                8, kAllItems, 12};

// Collects what the controls held when Set was pressed, and what was drawn and scrolled on the
// way. The -1 values show that Set never came.
struct AllState {
    char text[32];
    UINT manual, automatic, rgb, bgr;
    std::vector<int> selected, drawn_selected;
    int combo = -1, scroll = -1, applies = 0;
    std::vector<WORD> scroll_codes;
} g_all;

// Clicks on each control in turn, types into the edit and presses Enter; each
// step once the one before has reached the dialog.
void StartAllDriver(HWND dlg) {
    HWND list = GetDlgItem(dlg, 210);
    RECT item0{}, item2{}, sb;
    // Item rectangles are relative to the list's client area, while ClickOn counts from the
    // window's corner, border included. Item 2 is in view without scrolling, so its rectangle can
    // be used as it is.
    SendMessage(list, LB_GETITEMRECT, 0, PtrToLParam(&item0));
    SendMessage(list, LB_GETITEMRECT, 2, PtrToLParam(&item2));
    GetWindowRect(GetDlgItem(dlg, 212), &sb);
    RECT lw, lc;
    GetWindowRect(list, &lw);
    GetClientRect(list, &lc);
    // The difference of the two widths is split between left and right: a window 82 wide with a
    // client area of 80 gives a border of 1. This holds because the list has no scroll bar style.
    int border = (lw.right - lw.left - lc.right) / 2;
    ClearNotes();
    // The second list click waits for a count of 2, since the first one already satisfies a plain
    // Seen(210). On the combo box the click drops the list, Down moves one entry on and Return
    // closes it. The scroll bar is hit 3 pixels from its right end, on the arrow.
    g_driver.Start({
        {"the dialog on the screen", Shown("Controls"), ClickOn(GetDlgItem(dlg, 304)), "controls"},
        {"Apply pressed", Seen(304), ClickOn(GetDlgItem(dlg, 202), 5), ""},
        {"Manual clicked", Seen(202), ClickOn(GetDlgItem(dlg, 203), 5), ""},
        {"Auto clicked", Seen(203), ClickOn(GetDlgItem(dlg, 206), 5), ""},
        {"BGR clicked", Seen(206), ClickOn(list, border + 10, border + (item0.top + item0.bottom) / 2), ""},
        {"item 0 selected", Seen(210), ClickOn(list, border + 10, border + (item2.top + item2.bottom) / 2), ""},
        {"item 2 selected", Seen(210, 2), ClickOn(GetDlgItem(dlg, 217)) + " key Down Return", ""},
        {"the combo box moved on", Seen(217), ClickOn(GetDlgItem(dlg, 212), sb.right - sb.left - 3), ""},
        {"the scroll bar stepped", Seen(212), ClickOn(GetDlgItem(dlg, 201)) + " type ab1", ""},
        {"the text in the edit", Length(201, 3), "key Return", "controls-filled"},
    });
}

BOOL CALLBACK_AllControls(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_INITDIALOG:
        // The list is owner-drawn without LBS_HASSTRINGS, so LB_ADDSTRING stores these numbers as
        // item data and takes no text pointer.
        for (DWORD data : {10u, 11u, 12u, 13u}) SendDlgItemMessage(h, 210, LB_ADDSTRING, 0, LPARAM(data));
        for (const char* t : {"(TGA)", "(BMP)", "(GIF)"}) SendDlgItemMessage(h, 217, CB_ADDSTRING, 0, PtrToLParam(t));
        SendDlgItemMessage(h, 217, CB_SETCURSEL, 0, 0);
        // From 5 in a range of 0 to 10, one step of the arrow ends at 6, which the test expects.
        SetScrollRange(GetDlgItem(h, 212), SB_CTL, 0, 10, FALSE);
        SetScrollPos(GetDlgItem(h, 212), SB_CTL, 5, FALSE);
        // RGB starts checked so that the later click on BGR has to clear it as well as set its own
        // mark.
        CheckRadioButton(h, 205, 206, 205);
        SetTimer(h, 1, 10000, nullptr);   // never waits for ever
        // Comes last because the script's coordinates are worked out from the filled list.
        StartAllDriver(h);
        return TRUE;
    case WM_DRAWITEM: {
        auto* d = static_cast<DRAWITEMSTRUCT*>(LParamToPtr(l));
        // Only the list is drawn here; FALSE leaves other owner-draw requests unhandled.
        if (d == nullptr || d->CtlID != 210) return FALSE;
        bool on = (d->itemState & ODS_SELECTED) != 0;
        FillRect(d->hDC, &d->rcItem, HBRUSH(GetStockObject(on ? BLACK_BRUSH : WHITE_BRUSH)));
        // An item can be painted selected many times, so its index is kept once. The test can then
        // compare the list with {0, 2} after sorting.
        if (on && std::find(g_all.drawn_selected.begin(), g_all.drawn_selected.end(), int(d->itemID)) ==
                      g_all.drawn_selected.end())
            g_all.drawn_selected.push_back(int(d->itemID));
        return TRUE;
    }
    case WM_HSCROLL: {
        // A scroll bar reports through WM_HSCROLL and not WM_COMMAND, so Note never sees it and
        // the count is raised by hand.
        ++g_notes[212];
        g_all.scroll_codes.push_back(WORD(w));
        HWND sb = GetDlgItem(h, 212);
        // The control does not move its own thumb; the position changes only because the procedure
        // sets it.
        if (w == SB_LINEDOWN) SetScrollPos(sb, SB_CTL, GetScrollPos(sb, SB_CTL) + 1, TRUE);
        return TRUE;
    }
    case WM_TIMER:
        EndDialog(h, -5);
        return TRUE;
    case WM_COMMAND:
        // Control 202 is a plain BS_CHECKBOX that does not toggle itself, unlike the automatic
        // 203. It is switched before Note counts the click, so the mark is set by the time the
        // driver goes on.
        if (w == 202 && HIWORD(DWORD(l)) == BN_CLICKED) CheckDlgButton(h, 202, !IsDlgButtonChecked(h, 202));
        Note(h, w, l);
        if (w == 304) ++g_all.applies;
        if (w == 301) {
            GetDlgItemText(h, 201, g_all.text, sizeof g_all.text);
            g_all.manual = IsDlgButtonChecked(h, 202);
            g_all.automatic = IsDlgButtonChecked(h, 203);
            g_all.rgb = IsDlgButtonChecked(h, 205);
            g_all.bgr = IsDlgButtonChecked(h, 206);
            // Eight slots are enough for the four items of the list. A negative count from the
            // call simply leaves the selection empty.
            WORD sel[8] = {};
            int n = int(SendDlgItemMessage(h, 210, LB_GETSELITEMS, 8, PtrToLParam(sel)));
            for (int i = 0; i < n; ++i) g_all.selected.push_back(sel[i]);
            g_all.combo = int(SendDlgItemMessage(h, 217, CB_GETCURSEL, 0, 0));
            g_all.scroll = GetScrollPos(GetDlgItem(h, 212), SB_CTL);
            EndDialog(h, 77);
        }
        // A distinct result for Cancel, so that a click or key that landed on the wrong button can
        // be told from the time limit.
        if (w == 300 || w == IDCANCEL) EndDialog(h, 66);
        return TRUE;
    }
    return FALSE;
}

TEST(DialogX11, EveryControlKindTakesRealInput) {
    REQUIRE_SERVER();
    EXPECT_EQ(RunDriven(&kAllDialog, CALLBACK_AllControls), 77);
    EXPECT_STREQ(g_all.text, "AB1");
    EXPECT_EQ(g_all.manual, 1u);   // the procedure checked it on the click
    EXPECT_EQ(g_all.automatic, 1u);
    EXPECT_EQ(g_all.rgb, 0u);
    EXPECT_EQ(g_all.bgr, 1u);
    EXPECT_EQ(g_all.selected, (std::vector<int>{0, 2}));
    // The order of drawing follows the repaints and not the indices, so it is sorted before
    // comparing.
    std::sort(g_all.drawn_selected.begin(), g_all.drawn_selected.end());
    EXPECT_EQ(g_all.drawn_selected, (std::vector<int>{0, 2}));
    EXPECT_EQ(g_all.combo, 1);   // a click drops the list, Down moves to (BMP), Enter closes it
    EXPECT_EQ(g_all.scroll, 6);
    EXPECT_NE(std::find(g_all.scroll_codes.begin(), g_all.scroll_codes.end(), WORD(SB_LINEDOWN)), g_all.scroll_codes.end());
    EXPECT_EQ(g_all.applies, 1);
}

// ---- the common file dialog, with real input ----------------------------------------------------------------------
const ResourceEntry kOpenResources[] = {{RT_DIALOG, "FileOpenDlg", &opendlg::kOpen}};
bool g_pick = false;   // pick from the list, else type the name

// Returning 0 leaves a message to the dialog itself, so WM_COMMAND is counted here and still has
// its normal effect. The script needs the list and the edit already filled, which is the state at
// WM_INITDIALOG.
UINT CALLBACK_OpenHook(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_INITDIALOG) {
        SetTimer(h, 7, 10000, nullptr);   // never waits for ever
        ClearNotes();
        if (g_pick) {
            HWND list = GetDlgItem(h, 1120);
            RECT item{}, lw, lc;
            // Item 1 is the second name. The list sorts, so with ONE.TGA and TWO.TGA in the
            // directory it is TWO.TGA, the name the test expects for picking.
            SendMessage(list, LB_GETITEMRECT, 1, PtrToLParam(&item));
            GetWindowRect(list, &lw);
            GetClientRect(list, &lc);
            int border = (lw.right - lw.left - lc.right) / 2;
            g_driver.Start({
                {"the dialog on the screen", Shown("Open"), ClickOn(list, border + 10, border + (item.top + item.bottom) / 2), ""},
                {"the name picked", Seen(1120), ClickOn(GetDlgItem(h, IDOK)), "open-picked"},
            });
        } else {
            // The edit starts with the filter; ten BackSpaces leave it empty.
            g_driver.Start({
                {"the dialog on the screen", Shown("Open"),
                 ClickOn(GetDlgItem(h, 1152)) + " key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace "
                 "BackSpace BackSpace BackSpace BackSpace type one.tga", ""},
                {"the name typed", Length(1152, 7), ClickOn(GetDlgItem(h, IDOK)), "open-typed"},
            });
        }
        return 1;
    }
    if (m == WM_COMMAND) Note(h, w, l);
    if (m == WM_TIMER) {
        // Cancelling through the dialog's own button lets it close in the normal way, and
        // GetOpenFileName then returns FALSE, which the test reports.
        PostMessage(h, WM_COMMAND, IDCANCEL, 0);
        return 1;
    }
    return 0;
}

TEST(CommDlgX11, TypedAndPickedNamesComeBackAsPaths) {
    REQUIRE_SERVER();
    // Instance 6 has to match the one given to Prepare below, or the dialog's template would not
    // be found.
    RegisterResources(6, kOpenResources, 1);
    testutil::ScratchDir dir;
    testutil::WriteFile(dir.file("ONE.TGA"), {1});
    testutil::WriteFile(dir.file("TWO.TGA"), {1});
    char dos[300], saved[300];
    ASSERT_GT(HostToDosPath(dir.path().c_str(), dos, sizeof dos), 0);
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    ASSERT_GT(DosGetCurrentDirectory(saved, sizeof saved), 0);
    ASSERT_EQ(DosChangeDirectory(dos), 0);
    std::string lower_dos = dos;
    // The expected path is lower case throughout, whatever case the scratch directory has. The
    // cast is needed because tolower is undefined for negative char values.
    for (char& c : lower_dos) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (bool pick : {false, true}) {
        g_pick = pick;
        char file[256], title[256];
        OPENFILENAME ofn;
        // The filter is a pair of strings, label and pattern, closed by an empty one. The
        // literal's own terminator after the written \0 provides that final empty string.
        opendlg::Prepare(&ofn, 6, "(TGA)\0*.TGA\0", file, title, CALLBACK_OpenHook);
        BOOL ok = GetOpenFileName(&ofn);
        // Has to come before the next round, whose hook starts the same driver again.
        EXPECT_EQ(g_driver.Finish(), "") << pick;
        EXPECT_TRUE(ok) << pick;
        EXPECT_EQ(std::string(file), lower_dos + (pick ? "\\two.tga" : "\\one.tga"));
    }
    DosChangeDirectory(saved);
}

// ---- a menu opened with the mouse and with Alt+letter ---------------------------------------------------------------
std::vector<WPARAM> g_commands;
// The driver's thread waits on this counter because the vector beside it is not safe to read while
// the window procedure appends to it.
std::atomic<int> g_command_count{0};
LRESULT CALLBACK_Menu(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND) {
        g_commands.push_back(w);
        ++g_command_count;
        // The test expects two commands, so the second one ends the message loop.
        if (g_commands.size() == 2) PostQuitMessage(0);
        return 0;
    }
    // Ends the loop after 10 s; the command list is then too short and the comparison fails.
    if (m == WM_TIMER) PostQuitMessage(1);
    return DefWindowProc(h, m, w, l);
}

TEST(MenuX11, MouseAndAltLetterChooseItems) {
    REQUIRE_SERVER();
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Menu;
    wc.lpszClassName = "MenuX11Frame";
    ASSERT_NE(RegisterClass(&wc), 0);
    HMENU bar = CreateMenu(), file = CreatePopupMenu(), window = CreatePopupMenu();
    AppendMenu(file, MF_STRING, 101, "&Open");
    AppendMenu(file, MF_STRING, 102, "&Save");
    AppendMenu(window, MF_STRING, 111, "&Tile");
    AppendMenu(bar, MF_POPUP, file, "&File");
    AppendMenu(bar, MF_POPUP, window, "&Window");
    HWND frame = CreateWindow("MenuX11Frame", "Menus", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, 0, bar, 0, nullptr);
    ASSERT_NE(frame, 0);
    SetTimer(frame, 1, 10000, nullptr);
    RECT wr, br;
    GetWindowRect(frame, &wr);
    ASSERT_TRUE(MenuBarRect(frame, &br));
    // The bar's rectangle is relative to the window's corner, so the window's position is added.
    // Ten pixels in from the left, at half the bar's height, lies on "File".
    int x = wr.left + br.left + 10, y = wr.top + (br.top + br.bottom) / 2;
    // One and a half item heights below the popup's border is the middle of the second item: with
    // a height of 20 that is 30, halfway between 20 and 40.
    int item = wr.top + br.bottom + GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYMENU) * 3 / 2;   // "Save"
    // A popup is open where a window other than the frame is on top.
    auto popup_at = [](int px, int py) {
        // Captures the point by value, since the driver's thread evaluates it after popup_at has
        // returned.
        return [px, py] {
            xtest::TopWindow t = xtest::WindowAt(px, py);
            return t.id != 0 && t.name != "Menus";
        };
    };
    const int inside_x = wr.left + 150, inside_y = wr.top + 120;
    xtest::Driver driver;
    // After Save the script waits for the command and also for the frame to be back under the
    // pointer, so the next click cannot land on a popup that is still closing. Alt+W is accepted
    // as open once a second top-level window exists, and T then picks "&Tile".
    driver.Start({
        {"the frame on the screen", Shown("Menus"), At(x, y) + "click 1", ""},
        {"File open", popup_at(x + 10, item), At(x + 10, item) + "click 1", "menu-open"},
        {"Save chosen and the popup closed",
         [=] { return g_command_count == 1 && xtest::WindowAt(x + 10, item).name == "Menus"; },
         At(inside_x, inside_y) + "key alt+w", ""},
        {"Window open", [=] { return xtest::Windows().size() > 1; }, "key t", ""},
    });
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    EXPECT_EQ(driver.Finish(), "");
    // The order matters: 102 came by mouse from File, 111 by keyboard from Window.
    EXPECT_EQ(g_commands, (std::vector<WPARAM>{102, 111}));
    DestroyWindow(frame);
}

using xtest::ServeUntilExit;
using xtest::StartXclip;

TEST(ClipboardX11, TextGoesBothWaysAsUtf8) {
    REQUIRE_SERVER();
    ASSERT_STREQ(TestBackendName(), "x11");
    // Ours to another client: Latin-1 and CR LF become UTF-8 and LF.
    const char ours[] = "caf\xE9 one\r\ntwo";
    // The size includes the terminating zero, by which a reader of CF_TEXT finds the end.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof ours);
    std::memcpy(GlobalLock(block), ours, sizeof ours);
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    // From here the clipboard owns the block, so the test does not free it.
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
    CloseClipboard();
    testutil::ScratchDir dir;
    std::string out = dir.file("paste.txt");
    pid_t pid = StartXclip({"-selection", "clipboard", "-t", "UTF8_STRING", "-o"}, out, "");
    ASSERT_GT(pid, 0);
    // In X the owner of a selection hands over the data on request, so this process has to keep
    // handling events until xclip has exited.
    ASSERT_EQ(ServeUntilExit(pid), 0);
    std::vector<uint8_t> got = testutil::ReadFile(out);
    // The single Latin-1 byte E9 becomes the two bytes C3 A9, and the carriage return is gone.
    EXPECT_EQ(std::string(got.begin(), got.end()), "caf\xC3\xA9 one\ntwo");
    // Another client's to ours, once it owns the selection: ours is gone.
    pid = StartXclip({"-selection", "clipboard", "-loops", "1"}, "", "na\xC3\xAFve \xE2\x82\xAC\nend");
    ASSERT_GT(pid, 0);
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        MSG m;
        // Gives the platform a chance to learn that another client has taken the selection; until
        // then the clipboard still returns our own text.
        PeekMessage(&m, 0, 0, 0, PM_REMOVE);
        HANDLE h = GetClipboardData(CF_TEXT);
        const char* p = h ? static_cast<const char*>(GlobalLock(h)) : nullptr;
        if (p) {
            // Copied while the block is locked, because the pointer may not be used after
            // GlobalUnlock.
            text = p;
            GlobalUnlock(h);
        }
        if (text != ours) break;
        usleep(10000);
    }
    // The reverse conversion: C3 AF becomes EF, the euro sign has no place in Latin-1 and turns
    // into a question mark, and LF grows to CR LF.
    EXPECT_EQ(text, "na\xEFve ?\r\nend");
    // With "-loops 1" xclip exits after serving one request, so its exit shows that the paste
    // reached it.
    EXPECT_EQ(ServeUntilExit(pid), 0);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    CloseClipboard();
}

TEST(ClipboardX11, AnotherClientPastesTheBitmapAsBmp) {
    REQUIRE_SERVER();
    HDC screen = GetDC(0);
    // An odd width makes the row padding visible in the file size. Nothing is drawn into the
    // bitmap, so the test looks at the header and the size and not at pixels.
    HBITMAP bm = CreateCompatibleBitmap(screen, 33, 7);
    ReleaseDC(0, screen);
    ASSERT_NE(bm, 0);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    // The bitmap now belongs to the clipboard and is not deleted here.
    SetClipboardData(CF_BITMAP, bm);
    CloseClipboard();
    testutil::ScratchDir dir;
    std::string out = dir.file("paste.bmp");
    pid_t pid = StartXclip({"-selection", "clipboard", "-t", "image/bmp", "-o"}, out, "");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(ServeUntilExit(pid), 0);
    std::vector<uint8_t> bmp = testutil::ReadFile(out);
    // The 54 bytes are the file header of 14 and the info header of 40, which makes 754 with the
    // rows.
    ASSERT_EQ(bmp.size(), 54u + 7u * 100u);   // 33 pixels of 3 bytes padded to 100
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Width and height are little-endian from offsets 18 and 22, and both are small enough to fit
    // in the first byte.
    EXPECT_EQ(bmp[18], 33);
    EXPECT_EQ(bmp[22], 7);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    CloseClipboard();
}

// ---- the control gallery and the drop-down list on a real X server ----------------------------------------------
// Runs the loop until the program is idle and the server has what it drew.
void SettleX() {
    // Repeated because drawing in one round can bring events back from the server that the next
    // has to handle. Peeking without removal leaves a message in the queue for its real reader.
    for (int i = 0; i < 3; ++i) {
        TestRunUntilIdle();
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
    }
}

TEST(GalleryX11, ScreenEqualsTheComposedPictureAndTheStoredParts) {
    REQUIRE_SERVER();
    ASSERT_STREQ(TestBackendName(), "x11");
    HWND dlg = CreateDialogIndirectParam(0, &gallery::kDialog, 0, gallery::CALLBACK_Gallery, 0);
    ASSERT_NE(dlg, 0);
    SettleX();
    // The same dialog is pictured twice, the flag choosing between the screen's content and the
    // program's own composition. Both are cut to the dialog's rectangle before comparing, so the
    // rest of the screen does not matter.
    gallery::Shot x = gallery::Picture(dlg, SettleX, false);
    gallery::Shot ours = gallery::Picture(dlg, SettleX, true);
    RECT all = gallery::ScreenRect(dlg);
    EXPECT_TRUE(xtest::Screenshot("gallery-24-x11"));
    ASSERT_EQ(x.width, ours.width);
    EXPECT_TRUE(gallery::Crop(x, all) == gallery::Crop(ours, all)) << "the X server shows another picture";
    // The same parts as the headless gallery's stored ones.
    std::vector<gallery::Part> parts = gallery::Parts(dlg);
    testutil::Pnm stored;
    ASSERT_TRUE(testutil::ReadPnm(std::string(VORN_SOURCE_DIR) + "/tests/platform/gallery/parts-24.ppm", &stored));
    // Compares part by part, so a failure names the controls that differ and not just the whole
    // picture.
    std::vector<std::string> bad = gallery::Differing(gallery::Atlas(x, parts), stored, parts);
    EXPECT_TRUE(bad.empty()) << testing::PrintToString(bad);
    DestroyWindow(dlg);
    SettleX();
}

const DialogItemTemplate kComboItems[] = {
    {"Static", 200, "&Type:", WS_VISIBLE, 6, 8, 30, 10},
    {"ComboBox", 217, "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 40, 6, 70, 70},
    {"Button", IDOK, "OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 40, 26, 40, 14},
};
// The dialog is 46 units high, while the combo box starts at 6 and is 70 high with its list down.
// The list thus has to reach to 76, past the dialog's lower edge.
const DialogTemplate kComboDialog{WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN, 60, 60, 120, 46, "Types", "Helv",
                                  8, kComboItems, 3};

// Filled by the dialog procedure and checked after the dialog has ended. The initial values make
// the test fail if the list never dropped or no entry was chosen.
struct ComboState {
    std::vector<WORD> codes;
    int selected = -1;
    RECT dialog{}, list{};
    bool list_shown_below_edge = false;
} g_combo;

// Timer 1 is the overall limit of 10 s. Timer 2 is started when the list drops and does the
// checking and the second click, so control runs from the arrow click through CBN_DROPDOWN and the
// timer to CBN_SELCHANGE and CBN_CLOSEUP, which ends the dialog.
BOOL CALLBACK_ComboDialog(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_INITDIALOG: {
        for (const char* t : {"(TGA)", "(BMP)", "(GIF)", "(PCX)", "(TIF)"})
            SendDlgItemMessage(h, 217, CB_ADDSTRING, 0, PtrToLParam(t));
        SendDlgItemMessage(h, 217, CB_SETCURSEL, 0, 0);
        SetTimer(h, 1, 10000, nullptr);   // never waits for ever
        RECT c;
        GetWindowRect(GetDlgItem(h, 217), &c);
        g_driver.Start({{"the dialog on the screen", Shown("Types"), At(c.right - 5, (c.top + c.bottom) / 2) + "click 1", ""}});
        return TRUE;
    }
    case WM_COMMAND:
        if (w == 217) {
            WORD code = HIWORD(DWORD(l));
            // Focus notifications are left out so that the expected sequence holds just the drop,
            // the selection and the closing.
            if (code != CBN_SETFOCUS && code != CBN_KILLFOCUS) g_combo.codes.push_back(code);
            // The notification comes before the list is on the screen, so the look at it is put
            // off to a timer.
            if (code == CBN_DROPDOWN) SetTimer(h, 2, 10, nullptr);
            if (code == CBN_SELCHANGE) g_combo.selected = int(SendDlgItemMessage(h, 217, CB_GETCURSEL, 0, 0));
            if (code == CBN_CLOSEUP) EndDialog(h, 77);
        }
        return TRUE;
    case WM_TIMER:
        if (w == 1) {
            EndDialog(h, -5);
            return TRUE;
        }
        // Makes it a single shot; a second run would start the script again.
        KillTimer(h, 2);
        {
            // The list is down: it must show on the real screen past the dialog's edge.
            SettleX();
            GetWindowRect(h, &g_combo.dialog);
            g_combo.list = gallery::DroppedList();
            if (gallery::DroppedListWindow() == 0) {
                // A code of its own, to tell a missing list from the time limit's -5.
                EndDialog(h, -6);
                return TRUE;
            }
            int w_, h_;
            std::vector<uint8_t> screen = TestScreenshot(&w_, &h_);
            // A point just inside the list's left edge and 2 pixels below the dialog, where
            // nothing but the list should be.
            int px = g_combo.list.left + 4, py = g_combo.dialog.bottom + 2;
            // Outside the list or the screen no pixel is read, and the flag stays false, which
            // fails the test.
            if (py < g_combo.list.bottom - 1 && px < w_ && py < h_) {
                // Rows are stored one after another with 3 bytes a pixel: on a screen 800 wide,
                // the point (100, 200) starts at byte (200 * 800 + 100) * 3 = 480300.
                const uint8_t* p = &screen[(size_t(py) * w_ + px) * 3];
                COLORREF window = GetSysColor(COLOR_WINDOW), hl = GetSysColor(COLOR_HIGHLIGHT);
                auto is = [&](COLORREF c) { return p[0] == GetRValue(c) && p[1] == GetGValue(c) && p[2] == GetBValue(c); };
                // Both colours count, because the point can fall on the selected entry as well as
                // on a plain one.
                g_combo.list_shown_below_edge = is(window) || is(hl);
            }
            POINT at = gallery::DroppedEntry(3);
            // The script that clicked the arrow has to be closed before the driver can take the
            // next. Entry 3, counted from 0, is "(PCX)".
            g_driver.Finish();
            g_driver.Start({{"the list on the screen", [] { return gallery::DroppedListWindow() != 0; },
                             At(at.x, at.y) + "click 1", "combo-dropped"}});
        }
        return TRUE;
    }
    return FALSE;
}

TEST(ComboX11, ArrowClickDropsTheListOverTheDialogEdgeAndAClickOnAnEntrySelectsIt) {
    REQUIRE_SERVER();
    ASSERT_STREQ(TestBackendName(), "x11");
    EXPECT_EQ(RunDriven(&kComboDialog, CALLBACK_ComboDialog), 77);
    EXPECT_GT(g_combo.list.bottom, g_combo.dialog.bottom);
    EXPECT_TRUE(g_combo.list_shown_below_edge);
    EXPECT_EQ(g_combo.selected, 3);
    EXPECT_EQ(g_combo.codes, (std::vector<WORD>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP}));
}


// ---- bringing the other program forward -----------------------------------------------------------------------
constexpr UINT UM_ACTIVATE_UTILITY = 0x464, UM_BRING_FORWARD = 0x465;

// The X windows called title, bottom to top: its place in the stacking order, or -1.
int StackIndex(Display* dpy, const char* title, Window* found = nullptr) {
    // XQueryTree lists the root's children from bottom to top, so a larger index is nearer the
    // front. The loop does not stop at a match: of several windows with the title, the topmost
    // counts. A missing window gives -1 and so compares as lower than any that is there, and found
    // is then left untouched.
    Window root_ret, parent_ret, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent_ret, &kids, &n)) return -1;
    int at = -1;
    for (unsigned i = 0; i < n; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, kids[i], &name) && name) {
            if (std::strcmp(name, title) == 0) {
                at = int(i);
                if (found) *found = kids[i];
            }
            XFree(name);
        }
    }
    if (kids) XFree(kids);
    return at;
}

// The other program's half of the exchange: asked by UM_ACTIVATE_UTILITY, it looks up the
// starter's frame by class and posts UM_BRING_FORWARD back to it. Closing destroys the window and
// quits the loop, which lets RunOtherProgram return true.
LRESULT CALLBACK_OtherProgram(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case UM_ACTIVATE_UTILITY:
        if (HWND frame = linktest::FindByClass("VORNFrame")) PostMessage(frame, UM_BRING_FORWARD, 0, 0);
        return 0;
    case WM_CLOSE: DestroyWindow(h); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProc(h, m, w, l);
}

// The other program that ForwardX11 starts, not a test of its own: a black
// window over the starter's.
TEST(UiChild, DISABLED_Program) {
    ASSERT_TRUE(kChild) << "runs only as the program started by WinExec";
    EXPECT_TRUE(linktest::RunOtherProgram(CALLBACK_OtherProgram, "Utilities X", 160, 140,
                                          HBRUSH(GetStockObject(BLACK_BRUSH))));
}

int g_forward = 0;
LRESULT CALLBACK_Viewer(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == UM_BRING_FORWARD) {
        ++g_forward;
        SetFocus(h);   // what the programs do to come forward
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

TEST(ForwardX11, BringingForwardRaisesOverTheOtherProgram) {
    REQUIRE_SERVER();
    // Runs on each way out, including a failed ASSERT, so a program left behind cannot disturb
    // later tests.
    struct Guard { ~Guard() { linktest::KillOthers(); } } guard;
    // A connection of the test's own, to ask the server for stacking and focus instead of relying
    // on what the platform believes.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Viewer;
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "VORNFrame";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND frame = CreateWindow("VORNFrame", "Viewer X", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 300, 200, 0, 0, 0, nullptr);
    ASSERT_NE(frame, 0);
    // The frame has to be on the server before the other program starts, or the stacking order
    // would say nothing about who came later.
    linktest::PumpUntil([&] { return StackIndex(dpy, "Viewer X") >= 0; });
    {
        // The started program inherits both variables; they are put back at the end of the block,
        // once WinExec has returned.
        testutil::ScopedEnv child("VORN_UI_CHILD", "1");
        testutil::ScopedEnv disabled("GTEST_ALSO_RUN_DISABLED_TESTS", "1");   // WinExec passes one argument
        // WinExec reports success with values above 31 and errors with smaller ones.
        ASSERT_GT(WinExec("platform_ui_x11 --gtest_filter=UiChild.DISABLED_Program", SW_SHOW), 31u);
    }
    HWND other = linktest::FindByClass("VornDemoClass");
    ASSERT_NE(other, 0);
    // The new program's window came up in front and took the activation.
    EXPECT_TRUE(linktest::PumpUntil([&] {
        // No active window in this program means that the activation has gone elsewhere, here to
        // the new window.
        return StackIndex(dpy, "Utilities X") > StackIndex(dpy, "Viewer X") && GetActiveWindow() == 0;
    }));
    EXPECT_TRUE(xtest::Screenshot("forward-before"));
    // Starts the round trip: the other program gets this message and answers with the one that
    // raises g_forward.
    EXPECT_TRUE(PostMessage(other, UM_ACTIVATE_UTILITY, 0, 0));
    EXPECT_TRUE(linktest::PumpUntil([&] { return g_forward == 1; }));
    EXPECT_EQ(GetActiveWindow(), frame);
    Window ours = 0;
    EXPECT_GT(StackIndex(dpy, "Viewer X", &ours), StackIndex(dpy, "Utilities X"));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    EXPECT_EQ(focus, ours);
    // What the screen shows where the two overlap comes to be ours, under an
    // active caption.
    RECT wr;
    GetWindowRect(frame, &wr);
    // Right of the title and left of the caption buttons.
    const int cx = wr.left + (wr.right - wr.left) * 3 / 4, cy = wr.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    const COLORREF active = GetSysColor(COLOR_ACTIVECAPTION);
    // COLORREF keeps red in its lowest byte, while the pixel to compare with has red at the top,
    // so the three parts are packed anew.
    const uint32_t active_rgb = uint32_t(GetRValue(active)) << 16 | uint32_t(GetGValue(active)) << 8 | GetBValue(active);
    // The frame covers 60 to 360 by 60 to 260 and the other window starts at (160, 140), so (200,
    // 200) lies in both. White is this window's background and black the other's. Painting follows
    // the raise with some delay, hence the wait.
    EXPECT_TRUE(linktest::PumpUntil([] { return xtest::Pixel(200, 200) == 0xFFFFFFu; }));
    EXPECT_TRUE(linktest::PumpUntil([&] { return xtest::Pixel(cx, cy) == active_rgb; }))
        << std::hex << xtest::Pixel(cx, cy) << " at " << std::dec << cx << "," << cy;
    EXPECT_TRUE(xtest::Screenshot("forward-after"));
    EXPECT_TRUE(PostMessage(other, WM_CLOSE, 0, 0));
    // Waits until the window is gone from the shared list, so the other program gets to close by
    // itself before the guard ends what is left.
    EXPECT_TRUE(linktest::PumpUntil([&] { return linktest::FindByClass("VornDemoClass") == 0; }));
    DestroyWindow(frame);
    XCloseDisplay(dpy);
}

}  // namespace
