// The combo box control class.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/ctlint.h"

namespace {

// The items live in a hidden child list box (id 1000); the face shows the selection.
HWND cb_list(HWND h) { return GetDlgItem(h, 1000); }

void cb_selchange(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
    ControlNotify(h, CBN_SELCHANGE);
}

}  // namespace

LRESULT ComboBoxWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) {
        if (m == WM_SETFONT) SendMessage(cb_list(h), WM_SETFONT, w, 0);
        if (m == WM_SETFOCUS || m == WM_KILLFOCUS) ControlNotify(h, m == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
        return r;
    }
    HWND list = cb_list(h);
    static const struct { UINT cb, lb; } kMap[] = {
        {CB_ADDSTRING, LB_ADDSTRING}, {CB_DELETESTRING, LB_DELETESTRING}, {CB_GETCOUNT, LB_GETCOUNT},
        {CB_GETCURSEL, LB_GETCURSEL}, {CB_GETLBTEXT, LB_GETTEXT}, {CB_GETLBTEXTLEN, LB_GETTEXTLEN},
        {CB_INSERTSTRING, LB_INSERTSTRING}, {CB_RESETCONTENT, LB_RESETCONTENT}, {CB_FINDSTRING, LB_FINDSTRING},
        {CB_SETCURSEL, LB_SETCURSEL}, {CB_SELECTSTRING, LB_SELECTSTRING}, {CB_GETITEMDATA, LB_GETITEMDATA},
        {CB_SETITEMDATA, LB_SETITEMDATA}, {CB_DIR, LB_DIR},
    };
    for (const auto& k : kMap)
        if (m == k.cb) {
            r = SendMessage(list, k.lb, w, l);
            if (m == CB_SETCURSEL || m == CB_SELECTSTRING || m == CB_RESETCONTENT || m == CB_DELETESTRING)
                InvalidateRect(h, nullptr, TRUE);
            return r;
        }
    switch (m) {
    case WM_CREATE: {
        DWORD ls = WS_CHILD | WS_VSCROLL | LBS_NOTIFY | ((ctl_style(h) & CBS_SORT) ? LBS_SORT : 0) |
                   ((ctl_style(h) & CBS_HASSTRINGS) ? LBS_HASSTRINGS : 0);
        RECT rc;
        GetClientRect(h, &rc);
        if (CreateWindow("ListBox", "", ls, 0, 0, rc.right, rc.bottom, h, HMENU(1000), 0, nullptr) == 0) return -1;
        return 0;
    }
    case WM_COMMAND: return 0;   // the inner list's own notifications
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        int i = int(SendMessage(list, LB_GETCURSEL, 0, 0));
        char text[256] = "";
        if (i >= 0 && SendMessage(list, LB_GETTEXTLEN, WPARAM(i), 0) < LRESULT(sizeof text))
            SendMessage(list, LB_GETTEXT, WPARAM(i), PtrToLParam(text));
        if (m == WM_GETTEXTLENGTH) return LRESULT(std::strlen(text));
        char* out = static_cast<char*>(LParamToPtr(l));
        if (out == nullptr || w == 0) return 0;
        size_t len = std::min(std::strlen(text), size_t(w) - 1);
        std::memcpy(out, text, len);
        out[len] = 0;
        return LRESULT(len);
    }
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_CHAR: {
        if (m == WM_LBUTTONDOWN && GetFocus() != h) SetFocus(h);
        int n = int(SendMessage(list, LB_GETCOUNT, 0, 0));
        int old = int(SendMessage(list, LB_GETCURSEL, 0, 0));
        int at = old;
        if (m == WM_LBUTTONDOWN) at = n ? (old + 1) % n : -1;   // each click steps through the choices
        else if (m == WM_KEYDOWN && (w == VK_DOWN || w == VK_RIGHT)) at = std::min(n - 1, old + 1);
        else if (m == WM_KEYDOWN && (w == VK_UP || w == VK_LEFT)) at = std::max(0, old - 1);
        else if (m == WM_KEYDOWN && w == VK_HOME) at = 0;
        else if (m == WM_KEYDOWN && w == VK_END) at = n - 1;
        else if (m == WM_CHAR && w > ' ') {
            char prefix[2] = {char(w), 0};
            int f = int(SendMessage(list, LB_FINDSTRING, WPARAM(old), PtrToLParam(prefix)));
            if (f >= 0) at = f;
        }
        if (at != old && at >= 0) {
            SendMessage(list, LB_SETCURSEL, WPARAM(at), 0);
            cb_selchange(h);
        }
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        RECT rc;
        HDC dc = ctl_paint_filled(h, &ps, CTLCOLOR_EDIT, &rc);
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
        int bw = GetSystemMetrics(SM_CXVSCROLL);
        RECT button{int16_t(rc.right - bw), rc.top, rc.right, rc.bottom};
        FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
        FrameRect(dc, &button, GetSysColorBrush(COLOR_WINDOWFRAME));
        char text[256];
        int len = int(SendMessage(h, WM_GETTEXT, sizeof text, PtrToLParam(text)));
        RECT tr{2, 0, int16_t(rc.right - bw - 2), rc.bottom};
        DrawText(dc, text, len, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (GetFocus() == h) DrawFocusRect(dc, &tr);
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProc(h, m, w, l);
}
