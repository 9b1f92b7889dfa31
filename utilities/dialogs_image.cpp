// The palette, brightness, rotation, dithering and confirmation dialogs. Each
// turns Enter into "&Ok" (301) and Esc into "&Cancel" (300).
#include "utilities/dialogs_image.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "imagelib/bitmap.h"
#include "utilities/common/interface.h"

namespace {

// Runs five dialogs that collect settings for image work. The four modal ones share
// img_modal_common and hand it routines that store the answer at Ok or reset it at Cancel; callers
// then read it through the getters, or from the dither setting. The palette dialog keeps its state
// in s_pal and edits the caller's palette in place. A grid click, a scroll bar and a colour picked
// from the owner's window all end in img_animate_current, so palette and controls move together.
// Closing it frees its drawing objects once and posts the result to the owner.
constexpr int kBrightnessLimit = 500;
// 32 x 8 must stay equal to 256: clicks are checked against columns and rows, while drawing counts
// entries.
constexpr int kPaletteColumns = 32, kPaletteRows = 8, kPaletteSize = 256, kAnimatedEntries = 236;

// Runs from -500 to 500 and changes while the bar is moved, not just at Ok.
int16_t s_brightness = 0;
LPARAM s_intensityParam = 0;
int16_t s_angle = 0;

// The open palette dialog (one at a time).
struct PaletteDialog {
    // Belongs to the caller; the dialog changes its entries and flags but never deletes it.
    HPALETTE palette;
    int16_t current;
    uint8_t rgb[3];   // the current entry as the bars and edits show it
    HBRUSH brush;     // the current entry, palette-relative
    HPEN white, black;
    // picking means that this dialog holds the mouse capture. closed means the brush and pens are
    // gone, and keeps the cleanup from running twice.
    bool picking, closed;
    HCURSOR savedCursor;
};
PaletteDialog s_pal{};

// A decimal number typed in an edit (up to 100 characters), held to lo..hi.
int32_t img_read_number(HWND dialog, int id, int32_t lo, int32_t hi) {
    char text[101];
    GetDlgItemText(dialog, id, text, sizeof text);
    // Text without a leading number reads as 0, and an overflow stops at the limits of long, so
    // both end inside lo..hi. With -500..500, "9999" gives 500 and "12x" gives 12.
    long v = std::strtol(text, nullptr, 10);
    if (v < lo) return lo;
    if (v > hi) return hi;
    return int32_t(v);
}

void img_show_number(HWND dialog, int id, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetDlgItemText(dialog, id, text);
}

// ---- brightness ----
void img_intensity_scroll(HWND dialog, WORD code, int pos) {
    // Steps start from s_brightness, not from a number typed in the edit, which is read only at
    // Ok.
    int c = s_brightness;
    switch (code) {
    // A step may pass the end and is cut back below: 498 + 5 = 503 becomes 500.
    case SB_LINELEFT: if (c >= -499) c -= 5; break;
    case SB_LINERIGHT: if (c < 500) c += 5; break;
    case SB_PAGELEFT: if (c >= -495) c -= 20; break;
    case SB_PAGERIGHT: if (c < 496) c += 20; break;
    case SB_THUMBTRACK:
    // Bar position 500 is no change, so position 620 means +120.
    case SB_THUMBPOSITION: c = pos - kBrightnessLimit; break;
    default: return;
    }
    // The bar holds 0..1000: the change stays where the bar can show it.
    if (c < -kBrightnessLimit) c = -kBrightnessLimit;
    if (c > kBrightnessLimit) c = kBrightnessLimit;
    s_brightness = int16_t(c);
    SetScrollPos(GetDlgItem(dialog, IDC_INTENSITY_SCROLL), SB_CTL, c + kBrightnessLimit, TRUE);
    img_show_number(dialog, IDC_INTENSITY_EDIT, c);
}

// ---- palette ----
// Reserves the entries for animation (0-235; the top 20 are only kept apart),
// or gives the reservation back.
void img_mark_palette(HPALETTE palette, bool reserve) {
    PALETTEENTRY e[kPaletteSize];
    // A palette with fewer than 256 entries gives a smaller n, and just those entries are changed
    // and written back.
    UINT n = GetPaletteEntries(palette, 0, kPaletteSize, e);
    for (UINT i = 0; i < n; ++i) {
        // PC_RESERVED is what lets AnimatePalette change an entry; PC_NOCOLLAPSE keeps it from
        // being merged with an equal colour in the system palette.
        if (reserve) e[i].peFlags = i < UINT(kAnimatedEntries) ? BYTE(PC_RESERVED | PC_NOCOLLAPSE) : PC_NOCOLLAPSE;
        else e[i].peFlags = BYTE(e[i].peFlags & ~PC_RESERVED);
    }
    if (n) SetPaletteEntries(palette, 0, n, e);
}

void img_realize_in(HDC dc) {
    // The palette stays selected, so that a PALETTEINDEX brush used in this DC finds its colour in
    // it.
    SelectPalette(dc, s_pal.palette, FALSE);
    RealizePalette(dc);
}

void img_show_rgb(HWND dialog) {
    // Both lists must keep the order of rgb: red, green, blue.
    static const int edits[3] = {IDC_PALETTE_RED, IDC_PALETTE_GREEN, IDC_PALETTE_BLUE};
    static const int bars[3] = {IDC_PALETTE_RED_BAR, IDC_PALETTE_GREEN_BAR, IDC_PALETTE_BLUE_BAR};
    for (int i = 0; i < 3; ++i) {
        img_show_number(dialog, edits[i], s_pal.rgb[i]);
        SetScrollPos(GetDlgItem(dialog, bars[i]), SB_CTL, s_pal.rgb[i], TRUE);
    }
}

void img_remake_brush(HWND dialog) {
    // The brush names an entry, not a colour, so it is remade when another entry is chosen and not
    // when the bars change the colour.
    if (s_pal.brush) DeleteObject(s_pal.brush);
    s_pal.brush = CreateSolidBrush(PALETTEINDEX(WORD(s_pal.current)));
    InvalidateRect(GetDlgItem(dialog, IDC_PALETTE_SWATCH), nullptr, TRUE);
}

void img_animate_current() {
    // AnimatePalette changes only reserved entries, so entries from 236 up keep their colours.
    // Passing the flag again keeps the others reserved for the next change.
    PALETTEENTRY e{s_pal.rgb[0], s_pal.rgb[1], s_pal.rgb[2], BYTE(s_pal.current < kAnimatedEntries ? PC_RESERVED : 0)};
    AnimatePalette(s_pal.palette, UINT(s_pal.current), 1, &e);
}

void img_select_entry(HWND dialog, int16_t entry) {
    PALETTEENTRY e{};
    // An entry the palette does not have leaves the former choice in place.
    if (GetPaletteEntries(s_pal.palette, UINT(entry), 1, &e) != 1) return;
    // current and rgb must be set first, since the calls below take their values from s_pal.
    s_pal.current = entry;
    s_pal.rgb[0] = e.peRed;
    s_pal.rgb[1] = e.peGreen;
    s_pal.rgb[2] = e.peBlue;
    img_show_rgb(dialog);
    img_animate_current();
    img_remake_brush(dialog);
    // Redraws the grid to move the black outline; no erase is needed because the cells cover it.
    InvalidateRect(GetDlgItem(dialog, IDC_PALETTE_GRID), nullptr, FALSE);
}

void img_draw_grid(const DRAWITEMSTRUCT* item) {
    HDC dc = item->hDC;
    HPALETTE oldPalette = SelectPalette(dc, s_pal.palette, FALSE);
    RealizePalette(dc);
    HGDIOBJ oldPen = SelectObject(dc, s_pal.white);
    HGDIOBJ oldBrush = 0;
    for (int k = 0; k < kPaletteSize; ++k) {
        // Entry 70 lies in column 70 % 32 = 6 and row 70 / 32 = 2.
        int x = item->rcItem.left + (k % kPaletteColumns) * kPaletteCellWidth;
        int y = item->rcItem.top + (k / kPaletteColumns) * kPaletteCellHeight;
        HBRUSH cell = CreateSolidBrush(PALETTEINDEX(WORD(k)));
        HGDIOBJ previous = SelectObject(dc, cell);
        // The brush the DC came with is kept from the first cell. It goes back in after each cell,
        // because a brush still selected must not be deleted.
        if (oldBrush == 0) oldBrush = previous;
        SelectObject(dc, k == s_pal.current ? s_pal.black : s_pal.white);
        Rectangle(dc, x, y, x + kPaletteCellWidth, y + kPaletteCellHeight);
        SelectObject(dc, oldBrush);
        DeleteObject(cell);
    }
    // The current entry's outline again, over its neighbours' white edges.
    int x = item->rcItem.left + (s_pal.current % kPaletteColumns) * kPaletteCellWidth;
    int y = item->rcItem.top + (s_pal.current / kPaletteColumns) * kPaletteCellHeight;
    // An empty brush, so that the second rectangle draws the outline without covering the cell.
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    SelectObject(dc, s_pal.black);
    Rectangle(dc, x, y, x + kPaletteCellWidth, y + kPaletteCellHeight);
    SelectObject(dc, oldBrush);
    // The pens belong to s_pal and are deleted when the dialog closes, so they must not stay
    // selected in this DC.
    SelectObject(dc, oldPen);
    SelectPalette(dc, oldPalette, TRUE);
}

// A click on the grid: the cell under the cursor, when there is one.
void img_grid_clicked(HWND dialog) {
    // The click notification carries no position, so the cursor is asked for it.
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(GetDlgItem(dialog, IDC_PALETTE_GRID), &p);
    // Must come before the division, which rounds toward zero and would put a point just left of
    // the grid in column 0.
    if (p.x < 0 || p.y < 0) return;
    int column = p.x / kPaletteCellWidth, row = p.y / kPaletteCellHeight;
    if (column >= kPaletteColumns || row >= kPaletteRows) return;
    img_select_entry(dialog, int16_t(column + kPaletteColumns * row));
}

void img_palette_scroll(HWND dialog, HWND bar, WORD code, int pos) {
    // Relies on the three bar ids being consecutive in red, green, blue order; the difference is
    // the index into rgb.
    int which = GetDlgCtrlID(bar) - IDC_PALETTE_RED_BAR;
    if (which < 0 || which > 2) return;
    int v = s_pal.rgb[which];
    switch (code) {
    case SB_LINELEFT: v -= 1; break;
    case SB_LINERIGHT: v += 1; break;
    case SB_PAGELEFT: v -= 5; break;
    case SB_PAGERIGHT: v += 5; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: v = pos; break;
    default: return;
    }
    // Held to range while still an int: 253 + 5 = 258 becomes 255, where a plain cast to 8 bits
    // would give 2.
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    s_pal.rgb[which] = uint8_t(v);
    img_show_rgb(dialog);
    img_animate_current();
    // While the thumb is dragged only the palette animation shows the change; the grid is redrawn
    // once the thumb is let go.
    if (code == SB_THUMBPOSITION) InvalidateRect(GetDlgItem(dialog, IDC_PALETTE_GRID), nullptr, FALSE);
}

void img_end_picking() {
    // Both a pick and the closing of the dialog come here, so capture and cursor are given back
    // only if picking was on.
    if (!s_pal.picking) return;
    s_pal.picking = false;
    ReleaseCapture();
    SetCursor(s_pal.savedCursor);
}

void img_start_picking(HWND dialog) {
    HDC dc = GetDC(dialog);
    // GetPixel works only on devices with RC_BITBLT.
    bool blits = dc && (GetDeviceCaps(dc, RASTERCAPS) & RC_BITBLT);
    if (dc) ReleaseDC(dialog, dc);
    if (!blits) {
        ShowMessageBox(dialog, "Device will not support this feature");
        return;
    }
    // With the capture, a click outside the dialog still arrives as its WM_LBUTTONDOWN, which is
    // how the owner's picture can be picked from.
    SetCapture(dialog);
    s_pal.savedCursor = SetCursor(LoadCursor(0, IDC_CROSS));
    s_pal.picking = true;
}

// The colour under the cursor in the owner's client area, as its entry.
void img_pick(HWND dialog) {
    // Ends the mode first, so the capture is gone whether or not a colour is found; another try
    // needs the pick button again.
    img_end_picking();
    HWND owner = GetWindow(dialog, GW_OWNER);
    POINT p;
    GetCursorPos(&p);
    // Without an owner the point stays in screen coordinates, which suit the screen DC that
    // GetDC(0) returns.
    if (owner) ScreenToClient(owner, &p);
    HDC dc = GetDC(owner);
    COLORREF c = dc ? GetPixel(dc, p.x, p.y) : CLR_INVALID;
    if (dc) ReleaseDC(owner, dc);
    // The match must be exact. A colour not in the palette, or a point that cannot be read, beeps
    // and leaves the current entry.
    int16_t entry = c == CLR_INVALID ? int16_t(-1) : FindPaletteColor(s_pal.palette, c);
    if (entry < 0) MessageBeep(0);
    else img_select_entry(dialog, entry);
}

// Gives back what the dialog made; the palette keeps no reservation.
void img_release_palette_dialog() {
    img_end_picking();
    // The caller goes on using the palette, so its entries must not stay reserved for animation.
    img_mark_palette(s_pal.palette, false);
    for (HGDIOBJ o : {HGDIOBJ(s_pal.brush), HGDIOBJ(s_pal.white), HGDIOBJ(s_pal.black)})
        if (o && !DeleteObject(o)) MessageBeep(0);
    s_pal.brush = 0;
    s_pal.white = s_pal.black = 0;
    // Stops later grid drawing, which would need the deleted pens, and a second release at
    // WM_DESTROY. current is left alone for GetPaletteDialogEntry.
    s_pal.closed = true;
}

void img_close_palette_dialog(HWND dialog, int ok) {
    // A second Ok, Cancel or close does nothing, so the owner is told once.
    if (s_pal.closed) return;
    img_release_palette_dialog();
    // The dialog is not destroyed here; the owner gets its handle in wParam and 1 for Ok or 0 for
    // Cancel in lParam.
    PostMessage(GetWindow(dialog, GW_OWNER), UM_PALETTE_DIALOG_CLOSED, dialog, ok);
}

}  // namespace

int16_t GetBrightnessChange() { return s_brightness; }
LPARAM GetIntensityDialogParam() { return s_intensityParam; }
int16_t GetRotationAngle() { return s_angle; }
int16_t GetPaletteDialogEntry() { return s_pal.current; }

// Returns the lowest entry with exactly this colour, or -1. The mask drops the top byte of a
// COLORREF, which can carry palette flags instead of colour.
int16_t FindPaletteColor(HPALETTE palette, COLORREF colour) {
    PALETTEENTRY e[kPaletteSize];
    UINT n = GetPaletteEntries(palette, 0, kPaletteSize, e);
    for (UINT i = 0; i < n; ++i)
        if (RGB(e[i].peRed, e[i].peGreen, e[i].peBlue) == (colour & 0xFFFFFF)) return int16_t(i);
    return -1;
}

namespace {

// What the four modal dialogs share: Enter and Esc post the buttons, "&Ok"
// runs ok and ends with 1, "&Cancel" runs cancel and ends with 0, a close
// ends with 0. False for any other message or command.
bool img_modal_common(HWND dialog, UINT message, WPARAM wParam, DialogAction ok, DialogAction cancel, BOOL* result) {
    *result = TRUE;
    // Counts as handled even when PostEnterEsc returns FALSE; the caller then passes that FALSE
    // on.
    if (message == WM_CHAR) {
        *result = PostEnterEsc(dialog, wParam, IDC_IMAGE_OK, IDC_IMAGE_CANCEL);
        return true;
    }
    return DialogOkCancel(dialog, message, wParam, IDC_IMAGE_OK, IDC_IMAGE_CANCEL, ok, cancel);
}

// The method of the first checked button; none checked leaves it.
void img_take_method(HWND dialog) {
    for (int id = IDC_DITHER_FIRST; id <= IDC_DITHER_LAST; ++id)
        if (IsDlgButtonChecked(dialog, id)) {
            // The method is the button's distance from the first one, so the dither ids must stay
            // consecutive and in method order.
            SetDitherMethod(int16_t(id - IDC_DITHER_FIRST));
            return;
        }
}

void img_take_brightness(HWND dialog) {
    // Ok reads the edit, so a typed number counts even if the bar was never moved.
    s_brightness = int16_t(img_read_number(dialog, IDC_INTENSITY_EDIT, -kBrightnessLimit, kBrightnessLimit));
}
// Needed because scrolling has already changed the value before Cancel is pressed.
void img_drop_brightness(HWND) { s_brightness = 0; }

// Counter-clockwise positive; held to what 16 bits give without wrapping.
void img_take_angle(HWND dialog) {
    // -32768 is left out because its negation, 32768, does not fit in 16 bits.
    int32_t angle = img_read_number(dialog, IDC_ROTATE_EDIT, -32767, 32767);
    // 90 with clockwise checked is stored as -90.
    if (IsDlgButtonChecked(dialog, IDC_ROTATE_CLOCKWISE)) angle = -angle;
    s_angle = int16_t(angle);
}
void img_drop_angle(HWND) { s_angle = 0; }

}  // namespace

BOOL DITHERDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    BOOL result;
    if (img_modal_common(dialog, message, wParam, img_take_method, nullptr, &result)) return result;
    if (message != WM_INITDIALOG) return FALSE;
    int16_t method = GetDitherMethod();
    // A method outside the buttons' range leaves all of them unchecked, and Ok then keeps the
    // setting as it is.
    if (method >= 0 && method <= IDC_DITHER_LAST - IDC_DITHER_FIRST)
        CheckRadioButton(dialog, IDC_DITHER_FIRST, IDC_DITHER_LAST, IDC_DITHER_FIRST + method);
    return TRUE;
}

BOOL INTENSITYDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    BOOL result;
    if (img_modal_common(dialog, message, wParam, img_take_brightness, img_drop_brightness, &result)) return result;
    if (message == WM_HSCROLL) {
        // The bar's code comes in wParam and the thumb position in the low word of lParam.
        img_intensity_scroll(dialog, WORD(wParam), int16_t(LOWORD(DWORD(lParam))));
        return TRUE;
    }
    if (message != WM_INITDIALOG) return FALSE;
    s_intensityParam = lParam;
    // Each opening starts at no change; an earlier answer is not carried over.
    s_brightness = 0;
    HWND bar = GetDlgItem(dialog, IDC_INTENSITY_SCROLL);
    SetScrollRange(bar, SB_CTL, 0, 2 * kBrightnessLimit, FALSE);
    // The middle of the 0..1000 range stands for a change of 0.
    SetScrollPos(bar, SB_CTL, kBrightnessLimit, TRUE);
    SetDlgItemText(dialog, IDC_INTENSITY_EDIT, "0");
    return TRUE;
}

BOOL ROTATEDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    BOOL result;
    if (img_modal_common(dialog, message, wParam, img_take_angle, img_drop_angle, &result)) return result;
    if (message != WM_INITDIALOG) return FALSE;
    SetDlgItemText(dialog, IDC_ROTATE_EDIT, "0");
    // Counter-clockwise is preset, so a typed angle keeps its sign unless the user switches.
    CheckRadioButton(dialog, IDC_ROTATE_CLOCKWISE, IDC_ROTATE_COUNTER, IDC_ROTATE_COUNTER);
    return TRUE;
}

// A plain confirmation: with no routine for either button, the answer is just the dialog's 1 or 0.
BOOL CONVERTDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    BOOL result;
    if (img_modal_common(dialog, message, wParam, nullptr, nullptr, &result)) return result;
    return message == WM_INITDIALOG;
}

BOOL COLORDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // Clears what an earlier opening left, above all closed, and makes entry 0 the current
        // one.
        s_pal = PaletteDialog{};
        s_pal.palette = HPALETTE(LOWORD(DWORD(lParam)));
        HWND swatch = GetDlgItem(dialog, IDC_PALETTE_SWATCH);
        HDC dc = GetDC(swatch);
        if (dc) {
            img_realize_in(dc);
            ReleaseDC(swatch, dc);
        }
        img_mark_palette(s_pal.palette, true);
        for (int id = IDC_PALETTE_RED_BAR; id <= IDC_PALETTE_BLUE_BAR; ++id)
            SetScrollRange(GetDlgItem(dialog, id), SB_CTL, 0, 255, FALSE);
        // Zeroed first, so a palette that cannot be read starts out as black.
        PALETTEENTRY e{};
        GetPaletteEntries(s_pal.palette, 0, 1, &e);
        s_pal.rgb[0] = e.peRed;
        s_pal.rgb[1] = e.peGreen;
        s_pal.rgb[2] = e.peBlue;
        img_show_rgb(dialog);
        s_pal.brush = CreateSolidBrush(PALETTEINDEX(0));
        s_pal.white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
        s_pal.black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
        // The grid button holds the 32 x 8 cells exactly.
        SetWindowPos(GetDlgItem(dialog, IDC_PALETTE_GRID), 0, 0, 0, kPaletteColumns * kPaletteCellWidth,
                     kPaletteRows * kPaletteCellHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_CHAR:
        return PostEnterEsc(dialog, wParam, IDC_IMAGE_OK, IDC_IMAGE_CANCEL);
    case WM_CTLCOLOR:
        // Returning the brush paints the swatch in the current entry's colour; other controls get
        // FALSE and their default colours.
        if (HWND(LOWORD(DWORD(lParam))) == GetDlgItem(dialog, IDC_PALETTE_SWATCH) && s_pal.brush) {
            img_realize_in(HDC(wParam));
            return BOOL(s_pal.brush);
        }
        return FALSE;
    case WM_DRAWITEM: {
        const DRAWITEMSTRUCT* item = static_cast<const DRAWITEMSTRUCT*>(LParamToPtr(lParam));
        if (item == nullptr || item->CtlID != UINT(IDC_PALETTE_GRID)) return FALSE;
        // Focus and selection changes need no drawing, and after the close the pens no longer
        // exist.
        if ((item->itemAction & ODA_DRAWENTIRE) && !s_pal.closed) img_draw_grid(item);
        return TRUE;
    }
    case WM_HSCROLL:
        img_palette_scroll(dialog, HWND(HIWORD(DWORD(lParam))), WORD(wParam), int16_t(LOWORD(DWORD(lParam))));
        return TRUE;
    case WM_LBUTTONDOWN:
        // Outside picking, clicks are left to the default handling.
        if (!s_pal.picking) return FALSE;
        img_pick(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (wParam) {
        case IDC_PALETTE_GRID:
            if (HIWORD(DWORD(lParam)) == BN_CLICKED) img_grid_clicked(dialog);
            return TRUE;
        case IDC_PALETTE_PICK:
            img_start_picking(dialog);
            return TRUE;
        case IDC_IMAGE_OK:
        case IDC_IMAGE_CANCEL:
            img_close_palette_dialog(dialog, wParam == IDC_IMAGE_OK ? 1 : 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        img_close_palette_dialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        // Destroyed without a close: nothing it made may outlive it.
        if (!s_pal.closed) img_release_palette_dialog();
        return FALSE;
    }
    return FALSE;
}
