// The viewer's small dialogs: progress with a Cancel button, Rotate,
// Intensity, image information, and its build of the Q-factor dialog.
#include <cstdio>
#include <cstring>

#include "platform/gdi.h"
#include "utilities/common/interface.h"
#include "utilities/common/qfactordlg.h"
#include "viewer/viewer_int.h"

namespace {

// One shared instance serves CancelDlgProc, progress_paint and RunProgressDialog, so only one
// progress dialog can run at a time. The dialog procedure fills in the owner and the bar,
// UM_PROGRESS changes the percentage, and done ends the message loop.
struct ProgressState {
    HWND dialog;
    HWND owner;
    RECT bar;
    int16_t shown;
    int16_t done;
};
ProgressState s_progress;

// Each dialog stores its caller's pointer here at WM_INITDIALOG and its accept routine writes
// through it later, so the caller's data must outlive the dialog.
int16_t* s_rotateRecord = nullptr;
int16_t* s_intensityRecord = nullptr;
BitmapHandle* s_infoBitmap = nullptr;

int16_t dlg_read_number(HWND dialog, int id) {
    char text[20];
    GetDlgItemText(dialog, id, text, int(sizeof text));
    return ReadSignedNumber(text);
}

void dlg_set_number(HWND dialog, int id, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetDlgItemText(dialog, id, text);
}

void progress_paint(HWND dialog) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dialog, &ps);
    const RECT& bar = s_progress.bar;
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", int(s_progress.shown));
    DWORD extent = GetTextExtent(dc, text, int(std::strlen(text)));
    const int w = bar.right - bar.left, h = bar.bottom - bar.top;
    const int x = bar.left + (w - int(LOWORD(extent))) / 2, y = bar.top + (h - int(HIWORD(extent))) / 2;
    // The filled part ends here: a bar from 10 to 210 at 25 percent splits at 10 + 200 * 25 / 100
    // = 60.
    const int split = bar.left + w * s_progress.shown / 100;
    RECT left{bar.left, bar.top, int16_t(split), bar.bottom}, right{int16_t(split), bar.top, bar.right, bar.bottom};
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 255));
    // The same text is drawn twice at the same place, each time clipped to one side of the split
    // and with the colours swapped, so a digit lying across the split changes colour within
    // itself. ETO_OPAQUE also fills the rectangle, which paints the bar.
    ExtTextOut(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &left, text, UINT(std::strlen(text)), nullptr);
    SetTextColor(dc, RGB(0, 0, 255));
    SetBkColor(dc, RGB(255, 255, 255));
    ExtTextOut(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &right, text, UINT(std::strlen(text)), nullptr);
    EndPaint(dialog, &ps);
}

}  // namespace

// Reading stops at the first character that is not a digit, so "-12x" gives -12, and text without
// a leading number gives 0.
int16_t ReadSignedNumber(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    int32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Once v reaches 100000 further digits are skipped, so it never passes 999999 and cannot
        // overflow. "1234567" stops at 123456, still large enough for the clamp below to give
        // 32767.
        if (v < 100000) v = v * 10 + (*p - '0');
        ++p;
    }
    v *= sign;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return int16_t(v);
}

BOOL CancelDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // The owner's handle travels in the high word, as RunProgressDialog packs it.
        s_progress.owner = HWND(HIWORD(DWORD(lParam)));
        HWND bar = GetDlgItem(dialog, 121);
        RECT r{};
        if (bar) {
            GetClientRect(bar, &r);
            // progress_paint draws in the dialog's coordinates, so both corners are converted from
            // the control's own. Without the control the rectangle stays empty.
            MapWindowPoints(bar, dialog, reinterpret_cast<POINT*>(&r), 2);
        }
        s_progress.bar = r;
        s_progress.shown = 0;
        // Disabling the owner makes this modeless dialog behave as a modal one; every way out has
        // to enable it again.
        if (s_progress.owner) EnableWindow(s_progress.owner, FALSE);
        EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        SetFocus(GetDlgItem(dialog, 224));
        // FALSE keeps the focus just set; TRUE would let the system choose the control.
        return FALSE;
    }
    case UM_PROGRESS:
        s_progress.shown = int16_t(wParam);
        InvalidateRect(dialog, &s_progress.bar, TRUE);
        // Paints at once instead of waiting for the queue to run empty.
        UpdateWindow(dialog);
        return TRUE;
    case WM_PAINT:
        progress_paint(dialog);
        return TRUE;
    case WM_COMMAND:
        if (wParam == 224 || wParam == IDCANCEL) {
            if (s_progress.owner) EnableWindow(s_progress.owner, TRUE);
            // Only ends the loop; RunProgressDialog then destroys the window and returns 0.
            s_progress.done = 1;
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// Mode 123 tracks the value the first pointer addresses against the second
// as a percentage; a total of 0 or less counts as reached. A quit ends it
// and is posted again for the main loop.
int16_t RunProgressDialog(HWND owner, int16_t mode, int32_t* const* record) {
    // Must come before the creation, because WM_INITDIALOG arrives inside CreateDialogParam and
    // stores the owner and bar here.
    s_progress = ProgressState{};
    int16_t result = 0;
    HWND dlg = CreateDialogParam(GetViewerInstance(), "CancelDlg", owner, CancelDlgProc,
                                 MAKELPARAM(100, WORD(owner)));
    s_progress.dialog = dlg;
    if (dlg) {
        ShowWindow(dlg, SW_SHOW);
        UpdateWindow(dlg);
    }
    while (!s_progress.done) {
        MSG msg;
        if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(int(msg.wParam));
                break;
            }
            if (!dlg || !IsWindow(dlg) || !IsDialogMessage(dlg, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            // Waiting messages go first, so a Cancel already queued wins over completion.
            continue;
        }
        if (!dlg || !IsWindow(dlg)) {
            // Without a dialog nothing could ever end the loop.
            result = 1;
            break;
        }
        if (mode == 123 && record) {
            const int32_t current = *record[0], total = *record[1];
            if (total <= 0 || current >= total) {
                s_progress.done = 1;
                result = 1;
            }
            // The product needs 64 bits: 30000000 of 40000000 passes through 3000000000, beyond
            // int32_t, to give 75.
            int32_t pct = total > 0 ? int32_t(int64_t(current) * 100 / total) : 100;
            if (pct > 100) pct = 100;
            if (pct < 0) pct = 0;
            // CancelDlgProc stores the new value in shown, so the bar is repainted only when the
            // whole percentage changes.
            if (pct != s_progress.shown) SendMessage(dlg, UM_PROGRESS, WPARAM(pct), 0);
        }
        WaitMessage();
    }
    if (dlg && IsWindow(dlg)) DestroyWindow(dlg);
    if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
    s_progress.dialog = 0;
    return result;
}

namespace {

void rotate_accept(HWND dialog) {
    if (!s_rotateRecord) return;
    s_rotateRecord[1] = dlg_read_number(dialog, 215);
    s_rotateRecord[0] = IsDlgButtonChecked(dialog, 303) ? 1 : 0;
}

void intensity_accept(HWND dialog) {
    if (s_intensityRecord) *s_intensityRecord = dlg_read_number(dialog, 402);
}

// A change of Fit-to-window brings the picture back to its corner.
void image_info_accept(HWND dialog) {
    BitmapHandle* bm = s_infoBitmap;
    const bool fit = IsDlgButtonChecked(dialog, 501) != 0;
    const bool actual = bm && (bm->flags & BITMAP_ACTUAL_SIZE);
    // The box is the inverse of the flag, so equal values mean the user changed it: box checked
    // while BITMAP_ACTUAL_SIZE is still set clears the flag. An unchanged box leaves the position
    // alone.
    if (bm && fit == actual) {
        if (fit) bm->flags &= uint16_t(~BITMAP_ACTUAL_SIZE);
        else bm->flags |= BITMAP_ACTUAL_SIZE;
        bm->xPosition = 0;
        bm->yPosition = 0;
    }
}

}  // namespace

BOOL ROTATEDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        s_rotateRecord = static_cast<int16_t*>(LParamToPtr(lParam));
        dlg_set_number(dialog, 215, s_rotateRecord ? s_rotateRecord[1] : 0);
        return TRUE;
    }
    return DialogOkCancel(dialog, message, wParam, 223, 224, rotate_accept, nullptr);
}

BOOL INTENSITYDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        s_intensityRecord = static_cast<int16_t*>(LParamToPtr(lParam));
        // Unless intensity_accept writes a number, the caller finds 0.
        if (s_intensityRecord) *s_intensityRecord = 0;
        dlg_set_number(dialog, 402, 0);
        return TRUE;
    }
    return DialogOkCancel(dialog, message, wParam, 223, 224, intensity_accept, nullptr);
}

BOOL IMAGEINFODLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        s_infoBitmap = static_cast<BitmapHandle*>(LParamToPtr(lParam));
        if (s_infoBitmap) {
            dlg_set_number(dialog, 502, s_infoBitmap->width);
            dlg_set_number(dialog, 503, s_infoBitmap->height);
            dlg_set_number(dialog, 504, s_infoBitmap->bitsPerPixel);
            CheckDlgButton(dialog, 501, (s_infoBitmap->flags & BITMAP_ACTUAL_SIZE) ? 0 : 1);
        }
        return TRUE;
    }
    return DialogOkCancel(dialog, message, wParam, 223, IDCANCEL, image_info_accept, nullptr);
}

// The viewer's Q-factor dialog: the shared routine with the viewer's ids and block.
BOOL QFACTORDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return QFactorDialog(&kViewerQFactorIds, GetViewerQFactor(), dialog, message, wParam, lParam);
}
