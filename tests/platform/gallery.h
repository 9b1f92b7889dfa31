// The control gallery: one dialog with every control kind in every state
// (normal, focused, pressed, checked, disabled, selected, dropped down), and
// its picture. Focus is one control's at a time, so the focused and dropped
// cells are taken from shots of their own and pasted into the base shot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/testapi.h"
#include "tests/support/testutil.h"

namespace gallery {

// Shows one dialog of buttons, statics, edits, list boxes and combo boxes in their states,
// photographs it, and cuts out the parts that carry no text. CALLBACK_Gallery sets the states that
// need no focus; Picture then moves the focus from cell to cell and pastes those shots into a base
// shot taken last. Parts reads its rectangles from the live dialog, Atlas stacks their pixels in
// that order, and Differing walks two atlases by the same list. So the dialog must still stand
// when Parts runs, and Atlas and Differing must be given the same list.
inline constexpr WORD kPushNormal = 101, kPushDefault = 102, kPushFocused = 103, kPushPressed = 104,
                      kPushDisabled = 105;
// The numbers reach the failure messages: Parts builds names such as "check box 113" from them.
inline constexpr WORD kCheckOff = 111, kCheckOn = 112, kCheckGrey = 113, kCheckPressed = 114, kCheckDisabled = 115,
                      kCheckFocused = 116;
inline constexpr WORD kRadioOff = 121, kRadioOn = 122, kRadioDisabled = 123, kRadioFocused = 124, kRadioPressed = 125;
inline constexpr WORD kGroup = 131, kGroupA = 132, kGroupB = 133;
inline constexpr WORD kStaticLeft = 141, kStaticCenter = 142, kStaticRight = 143, kStaticDisabled = 144;
inline constexpr WORD kEditNormal = 151, kEditFocused = 152, kEditDisabled = 153;
inline constexpr WORD kListNormal = 161, kListFocused = 162, kListDisabled = 163;
inline constexpr WORD kComboNormal = 171, kComboFocused = 172, kComboDisabled = 173, kComboEdit = 174,
                      kComboDropped = 175;

// The statics and the group box are built without this, as they take no focus.
constexpr DWORD kChild = WS_VISIBLE | WS_TABSTOP;
// Places and sizes are in dialog units, so the pixels depend on the dialog's font. The order is
// the tab order, and WS_GROUP opens a new group. A combo box's height of 50 counts its dropped
// list, which is why rows 18 units apart do not collide while closed.
inline const DialogItemTemplate kItems[] = {
    {"Button", kPushNormal, "&Normal", kChild | WS_GROUP, 6, 6, 44, 14},
    {"Button", kPushDefault, "&Default", kChild | BS_DEFPUSHBUTTON, 56, 6, 44, 14},
    {"Button", kPushFocused, "&Focused", kChild, 106, 6, 44, 14},
    {"Button", kPushPressed, "&Pressed", kChild, 156, 6, 44, 14},
    {"Button", kPushDisabled, "D&isabled", kChild | WS_DISABLED, 206, 6, 44, 14},
    {"Button", kCheckOff, "&Off", kChild | WS_GROUP | BS_CHECKBOX, 6, 26, 40, 12},
    {"Button", kCheckOn, "&On", kChild | BS_CHECKBOX, 50, 26, 40, 12},
    {"Button", kCheckGrey, "&Grey", kChild | BS_3STATE, 94, 26, 40, 12},
    {"Button", kCheckPressed, "&Press", kChild | BS_CHECKBOX, 138, 26, 40, 12},
    {"Button", kCheckDisabled, "&Dis", kChild | WS_DISABLED | BS_CHECKBOX, 182, 26, 40, 12},
    {"Button", kCheckFocused, "&Focus", kChild | BS_CHECKBOX, 226, 26, 40, 12},
    {"Button", kRadioOff, "&Off", kChild | WS_GROUP | BS_RADIOBUTTON, 6, 42, 40, 12},
    {"Button", kRadioOn, "&On", kChild | BS_RADIOBUTTON, 50, 42, 40, 12},
    {"Button", kRadioDisabled, "&Dis", kChild | WS_DISABLED | BS_RADIOBUTTON, 94, 42, 40, 12},
    {"Button", kRadioFocused, "&Focus", kChild | BS_RADIOBUTTON, 138, 42, 40, 12},
    {"Button", kRadioPressed, "&Press", kChild | BS_RADIOBUTTON, 182, 42, 40, 12},
    {"Button", kGroup, "&Group", WS_VISIBLE | BS_GROUPBOX, 6, 58, 70, 44},
    {"Button", kGroupA, "&First", kChild | WS_GROUP | BS_AUTORADIOBUTTON, 12, 70, 56, 12},
    {"Button", kGroupB, "&Second", kChild | BS_AUTORADIOBUTTON, 12, 84, 56, 12},
    {"Static", kStaticLeft, "&Left", WS_VISIBLE | WS_GROUP | SS_LEFT, 84, 60, 60, 10},
    {"Static", kStaticCenter, "Ce&nter", WS_VISIBLE | SS_CENTER, 84, 72, 60, 10},
    {"Static", kStaticRight, "&Right", WS_VISIBLE | SS_RIGHT, 84, 84, 60, 10},
    {"Static", kStaticDisabled, "Gr&ey", WS_VISIBLE | WS_DISABLED | SS_LEFT, 150, 84, 40, 10},
    {"Edit", kEditNormal, "Text", kChild | WS_GROUP | WS_BORDER | ES_AUTOHSCROLL, 150, 58, 56, 12},
    {"Edit", kEditFocused, "Chosen", kChild | WS_BORDER | ES_AUTOHSCROLL, 210, 58, 56, 12},
    {"Edit", kEditDisabled, "Off", kChild | WS_DISABLED | WS_BORDER, 210, 74, 56, 12},
    {"ListBox", kListNormal, "", kChild | WS_GROUP | WS_BORDER | WS_VSCROLL, 6, 108, 60, 40},
    {"ListBox", kListFocused, "", kChild | WS_BORDER | LBS_EXTENDEDSEL, 72, 108, 60, 40},
    {"ListBox", kListDisabled, "", kChild | WS_DISABLED | WS_BORDER, 138, 108, 60, 40},
    {"ComboBox", kComboNormal, "", kChild | WS_GROUP | CBS_DROPDOWNLIST, 206, 96, 60, 50},
    {"ComboBox", kComboFocused, "", kChild | CBS_DROPDOWNLIST, 206, 114, 60, 50},
    {"ComboBox", kComboDisabled, "", kChild | WS_DISABLED | CBS_DROPDOWNLIST, 206, 132, 60, 50},
    {"ComboBox", kComboEdit, "", kChild | CBS_DROPDOWN, 140, 152, 60, 50},
    {"ComboBox", kComboDropped, "", kChild | CBS_DROPDOWNLIST, 206, 152, 60, 50},
};
// DS_ABSALIGN makes 20, 20 a place on the screen. The last combo box stands at y = 152 of 170, so
// its list hangs out below the dialog; gallery.cpp checks that it does. The item count follows
// from the table, so a new row needs no change here.
inline const DialogTemplate kDialog{WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN, 20, 20, 272, 170, "Gallery",
                                    "Helv", 8, kItems, int(sizeof kItems / sizeof kItems[0])};

// The selections below go by position in this array: entry 0 is "Bitmap", entry 2 is "Fax".
inline const char* const kNames[] = {"Bitmap", "Drawing", "Fax", "Icon", "Metafile", "Photo", "Scan"};

// Puts the controls into their states once, before the dialog is first shown. Other messages get
// FALSE, which leaves them to the dialog's default handling.
inline BOOL CALLBACK_Gallery(HWND h, UINT m, WPARAM, LPARAM) {
    if (m != WM_INITDIALOG) return FALSE;
    CheckDlgButton(h, kCheckOn, 1);
    // 2 is the grey third state, which needs the BS_3STATE style this box has.
    CheckDlgButton(h, kCheckGrey, 2);
    CheckDlgButton(h, kCheckDisabled, 1);
    // Three radio buttons of one row are checked at once. That holds because they are plain
    // BS_RADIOBUTTONs, which do not clear their neighbours as BS_AUTORADIOBUTTONs do.
    CheckDlgButton(h, kRadioOn, 1);
    CheckDlgButton(h, kRadioDisabled, 1);
    CheckDlgButton(h, kRadioFocused, 1);
    CheckDlgButton(h, kGroupA, 1);
    // BM_SETSTATE shows the button as held down with no mouse involved, and it stays so until the
    // state is set back.
    SendDlgItemMessage(h, kPushPressed, BM_SETSTATE, 1, 0);
    SendDlgItemMessage(h, kCheckPressed, BM_SETSTATE, 1, 0);
    SendDlgItemMessage(h, kRadioPressed, BM_SETSTATE, 1, 0);
    // The lists have no LBS_SORT style, so entries keep the order of kNames and the indices below
    // hold.
    for (WORD id : {kListNormal, kListFocused, kListDisabled})
        for (const char* n : kNames) SendDlgItemMessage(h, id, LB_ADDSTRING, 0, PtrToLParam(n));
    SendDlgItemMessage(h, kListNormal, LB_SETCURSEL, 1, 0);
    SendDlgItemMessage(h, kListDisabled, LB_SETCURSEL, 0, 0);
    // An LBS_EXTENDEDSEL list is selected entry by entry with LB_SETSEL, not with LB_SETCURSEL.
    // Entries 0 and 2 are chosen and 1 is left out, so the picture shows a gap between two
    // selected rows, with the caret on the second.
    SendDlgItemMessage(h, kListFocused, LB_SETSEL, 1, MAKELONG(0, 0));
    SendDlgItemMessage(h, kListFocused, LB_SETSEL, 1, MAKELONG(2, 0));
    SendDlgItemMessage(h, kListFocused, LB_SETCARETINDEX, 2, 0);
    for (WORD id : {kComboNormal, kComboFocused, kComboDisabled, kComboEdit, kComboDropped}) {
        for (const char* n : kNames) SendDlgItemMessage(h, id, CB_ADDSTRING, 0, PtrToLParam(n));
        SendDlgItemMessage(h, id, CB_SETCURSEL, 2, 0);
    }
    // FALSE tells the dialog manager not to set the focus itself; Picture places it.
    return FALSE;
}

// The screen as R,G,B rows and the rectangle the gallery's cells lie in.
struct Shot {
    // In pixels of the whole screen, so screen coordinates index the shot directly.
    int width = 0, height = 0;
    // Three bytes a pixel and no padding, top row first: in a shot 640 wide, pixel (2, 1) starts
    // at (1 * 640 + 2) * 3 = 1926.
    std::vector<uint8_t> rgb;
};

// The two kinds of screenshot come from different calls, so shots that are to be pasted together
// should be taken with the same flag, as Picture does.
inline Shot Take(bool composed) {
    Shot s;
    s.rgb = composed ? TestComposedScreenshot(&s.width, &s.height) : TestScreenshot(&s.width, &s.height);
    return s;
}

// The whole window with its borders, in screen coordinates even for a child control, which makes
// it fit a Shot without conversion.
inline RECT ScreenRect(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    return r;
}

// Copies r to the same place in the other shot. r is clipped to the target only, so `from` must
// cover that area too; shots of one screen do.
inline void Paste(Shot* to, const Shot& from, RECT r) {
    for (int y = std::max<int>(0, r.top); y < std::min<int>(to->height, r.bottom); ++y)
        for (int x = std::max<int>(0, r.left); x < std::min<int>(to->width, r.right); ++x)
            for (int k = 0; k < 3; ++k)
                to->rgb[(size_t(y) * to->width + x) * 3 + k] = from.rgb[(size_t(y) * from.width + x) * 3 + k];
}

// The dropped list: the visible pop-up list box, and its rectangle.
inline HWND DroppedListWindow() {
    // The gallery's own list boxes are visible and of the same class, but they are child windows;
    // the WS_POPUP bit tells the dropped list from them.
    for (const TestWindowInfo& w : TestWindowTree())
        if (w.class_name == "ListBox" && w.visible && (DWORD(GetWindowLong(w.hwnd, GWL_STYLE)) & WS_POPUP)) return w.hwnd;
    return 0;
}
// Gives an empty rectangle when no list is down. UnionRect ignores an empty one, so Picture would
// then keep just the combo box's own rectangle.
inline RECT DroppedList() {
    HWND w = DroppedListWindow();
    return w ? ScreenRect(w) : RECT{0, 0, 0, 0};
}
// The centre of entry i of the dropped list, on the screen.
inline POINT DroppedEntry(int i) {
    HWND w = DroppedListWindow();
    RECT r{0, 0, 0, 0};
    // The list answers in its own client coordinates, hence the conversion below. An entry at (0,
    // 16) to (90, 32) has its centre at (45, 24) before that. With no list down the result is (0,
    // 0).
    if (w) SendMessage(w, LB_GETITEMRECT, WPARAM(i), PtrToLParam(&r));
    POINT p{int16_t((r.left + r.right) / 2), int16_t((r.top + r.bottom) / 2)};
    if (w) ClientToScreen(w, &p);
    return p;
}

// Runs the loop until the screen shows everything (settle does that on each backend).
using Settle = void (*)();

// The gallery with the focused cells and the dropped list pasted in; the
// dialog stays up with the base state (focus on the chosen edit text).
inline Shot Picture(HWND dlg, Settle settle, bool composed) {
    auto item = [&](WORD id) { return GetDlgItem(dlg, id); };
    std::vector<std::pair<RECT, Shot>> cells;
    // One control has the focus at a time, so each of these needs a shot of its own. The whole
    // screen is kept, but only the control's rectangle is used later.
    for (WORD id : {kPushFocused, kCheckFocused, kRadioFocused, kListFocused, kComboFocused}) {
        SetFocus(item(id));
        // Painting happens in the message loop; a shot taken before it has run would still show
        // the previous focus.
        settle();
        cells.push_back({ScreenRect(item(id)), Take(composed)});
    }
    SetFocus(item(kComboDropped));
    SendMessage(item(kComboDropped), CB_SHOWDROPDOWN, 1, 0);
    settle();
    // Both rectangles are read while the list is down, and their union makes one cell of the
    // closed part and the list below it.
    RECT dropped = ScreenRect(item(kComboDropped)), list = DroppedList();
    UnionRect(&dropped, &dropped, &list);
    cells.push_back({dropped, Take(composed)});
    // The list is rolled up before the base shot; the picture gets it back from its cell.
    SendMessage(item(kComboDropped), CB_SHOWDROPDOWN, 0, 0);
    SetFocus(item(kEditFocused));
    // Start in the low word, end in the high word, the end left out: 1 to 4 selects "hos" of
    // "Chosen".
    SendDlgItemMessage(dlg, kEditFocused, EM_SETSEL, 0, MAKELONG(1, 4));
    settle();
    Shot base = Take(composed);
    // Pasting waits until here because the base shot is the last one taken.
    for (const auto& c : cells) Paste(&base, c.second, c.first);
    return base;
}

// The part of a shot inside r, as R,G,B rows.
inline std::vector<uint8_t> Crop(const Shot& s, RECT r) {
    std::vector<uint8_t> out;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int k = 0; k < 3; ++k) {
                // Pixels off the screen come out black instead of being skipped, so the result has
                // exactly width * height * 3 bytes of r. Atlas cuts it into rows on that
                // assumption.
                bool in = x >= 0 && y >= 0 && x < s.width && y < s.height;
                out.push_back(in ? s.rgb[(size_t(y) * s.width + x) * 3 + k] : 0);
            }
    return out;
}

// One rectangle to compare, with the name Differing reports when its pixels are not the same.
struct Part {
    std::string name;
    RECT r;   // screen coordinates
};

// The casts cut each value to 16 bits, so coordinates have to lie within -32768 to 32767.
inline RECT Rect(int l, int t, int r, int b) { return RECT{int16_t(l), int16_t(t), int16_t(r), int16_t(b)}; }

// The text-free parts, each named for the message of a failure.
inline std::vector<Part> Parts(HWND dlg) {
    std::vector<Part> out;
    auto wr = [&](WORD id) { return ScreenRect(GetDlgItem(dlg, id)); };
    // Strips of 5 pixels at either end show the bevel over the full height and stay clear of the
    // label in the middle.
    for (WORD id : {kPushNormal, kPushDefault, kPushFocused, kPushPressed, kPushDisabled}) {
        RECT r = wr(id);
        out.push_back({"push " + std::to_string(id) + " left edge", Rect(r.left, r.top, r.left + 5, r.bottom)});
        out.push_back({"push " + std::to_string(id) + " right edge", Rect(r.right - 5, r.top, r.right, r.bottom)});
    }
    for (WORD id : {kCheckOff, kCheckOn, kCheckGrey, kCheckPressed, kCheckDisabled, kCheckFocused}) {
        RECT r = wr(id);
        // The 13 pixel box is centred in the control's height: in one 20 high it starts (20 - 13)
        // / 2 = 3 rows down.
        int y = r.top + (r.bottom - r.top - 13) / 2;
        out.push_back({"check box " + std::to_string(id), Rect(r.left, y, r.left + 13, y + 13)});
    }
    for (WORD id : {kRadioOff, kRadioOn, kRadioDisabled, kRadioFocused, kRadioPressed, kGroupA, kGroupB}) {
        RECT r = wr(id);
        // As for the check boxes, with a circle of 12 pixels: 4 rows down in a control 20 high.
        int y = r.top + (r.bottom - r.top - 12) / 2;
        out.push_back({"radio " + std::to_string(id), Rect(r.left, y, r.left + 12, y + 12)});
    }
    RECT g = wr(kGroup);
    // The label interrupts the group box's top line, so the parts are the bottom left corner and
    // the right edge from 12 pixels down.
    out.push_back({"group box corner", Rect(g.left, g.bottom - 8, g.left + 8, g.bottom)});
    out.push_back({"group box right edge", Rect(g.right - 3, g.top + 12, g.right, g.bottom)});
    // The arrow part is as wide as the system's vertical scroll bar, measured from the combo box's
    // right edge.
    int arrow = GetSystemMetrics(SM_CXVSCROLL);
    for (WORD id : {kComboNormal, kComboFocused, kComboDisabled, kComboEdit, kComboDropped}) {
        RECT r = wr(id);
        out.push_back({"combo " + std::to_string(id) + " arrow", Rect(r.right - arrow, r.top, r.right, r.bottom)});
        out.push_back({"combo " + std::to_string(id) + " left edge", Rect(r.left, r.top, r.left + 3, r.bottom)});
    }
    return out;
}

// All parts one below the other, each in a band as wide as the widest.
inline testutil::Pnm Atlas(const Shot& s, const std::vector<Part>& parts) {
    testutil::Pnm a;
    a.channels = 3;
    // The width must be known before the first row is written, since rows of one picture are
    // equally long.
    for (const Part& p : parts) a.width = std::max(a.width, p.r.right - p.r.left);
    for (const Part& p : parts) {
        std::vector<uint8_t> c = Crop(s, p.r);
        int w = p.r.right - p.r.left;
        for (int y = 0; y < p.r.bottom - p.r.top; ++y) {
            // The rest of a narrower part's row stays black: a strip 5 wide in an atlas 17 wide
            // has 12 black pixels after it.
            std::vector<uint8_t> row(size_t(a.width) * 3, 0);
            std::copy(c.begin() + size_t(y) * w * 3, c.begin() + size_t(y + 1) * w * 3, row.begin());
            a.pixels.insert(a.pixels.end(), row.begin(), row.end());
            ++a.height;
        }
    }
    return a;
}

// The parts whose pixels differ between two atlases of the same parts.
inline std::vector<std::string> Differing(const testutil::Pnm& a, const testutil::Pnm& b, const std::vector<Part>& parts) {
    std::vector<std::string> out;
    // The walk below reads b with a's row length and height, so unequal sizes must end here.
    if (a.width != b.width || a.height != b.height) return {"the whole atlas (size)"};
    int y = 0;
    size_t row = size_t(a.width) * 3;
    for (const Part& p : parts) {
        int h = p.r.bottom - p.r.top;
        // Compares the part's whole band, h full rows with the black filling included.
        if (!std::equal(a.pixels.begin() + y * row, a.pixels.begin() + (y + h) * row, b.pixels.begin() + y * row))
            out.push_back(p.name);
        // The band is passed over whether it matched or not, so one bad part does not shift the
        // next ones.
        y += h;
    }
    return out;
}

}  // namespace gallery
