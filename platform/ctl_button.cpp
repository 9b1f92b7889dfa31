// The button control class: push buttons, check boxes, radio buttons, group boxes
// and owner-drawn buttons.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/ctlint.h"

namespace {

bool is_check_kind(DWORD k) {
    return k == BS_CHECKBOX || k == BS_AUTOCHECKBOX || k == BS_3STATE || k == BS_AUTO3STATE;
}
bool is_radio_kind(DWORD k) { return k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON; }
bool is_push_kind(DWORD k) { return k == BS_PUSHBUTTON || k == BS_DEFPUSHBUTTON; }

void button_click(HWND h) {
    Ctl* c = ctl(h);
    DWORD k = ctl_kind(h);
    if (c == nullptr) return;
    if (k == BS_AUTOCHECKBOX) SendMessage(h, BM_SETCHECK, c->check ? 0 : 1, 0);
    if (k == BS_AUTO3STATE) SendMessage(h, BM_SETCHECK, (c->check + 1) % 3, 0);
    if (k == BS_AUTORADIOBUTTON) {
        // Checks itself and clears the other automatic radio buttons of its group.
        HWND parent = GetParent(h);
        Wnd* p = WndGet(parent);
        if (p) {
            std::vector<HWND> items(p->children.rbegin(), p->children.rend());
            auto at = std::find(items.begin(), items.end(), h);
            if (at != items.end()) {
                size_t i = size_t(at - items.begin()), first = i, last = i;
                while (first > 0 && !(ctl_style(items[first]) & WS_GROUP)) --first;
                while (last + 1 < items.size() && !(ctl_style(items[last + 1]) & WS_GROUP)) ++last;
                for (size_t k2 = first; k2 <= last; ++k2)
                    if (items[k2] != h && ControlIsButtonKind(items[k2], BS_AUTORADIOBUTTON))
                        SendMessage(items[k2], BM_SETCHECK, 0, 0);
            }
        }
        SendMessage(h, BM_SETCHECK, 1, 0);
    }
    if (IsWindow(h)) ControlNotify(h, BN_CLICKED);
}

void button_paint(HWND h) {
    PAINTSTRUCT ps;
    HBRUSH b;
    HDC dc = ctl_paint_begin(h, &ps, CTLCOLOR_BTN, &b);
    Ctl* c = ctl(h);
    RECT rc;
    GetClientRect(h, &rc);
    DWORD k = ctl_kind(h);
    std::string t = ctl_text(h);
    bool focus = GetFocus() == h;
    if (k == BS_OWNERDRAW) {
        DRAWITEMSTRUCT di{ODT_BUTTON, UINT(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE,
                          UINT((c && c->pushed ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) |
                               (IsWindowEnabled(h) ? 0 : ODS_DISABLED)),
                          h, dc, rc, 0};
        SendMessage(GetParent(h), WM_DRAWITEM, WPARAM(GetDlgCtrlID(h)), PtrToLParam(&di));
    } else if (is_push_kind(k)) {
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
        if (k == BS_DEFPUSHBUTTON) {
            RECT in = rc;
            InflateRect(&in, -1, -1);
            FrameRect(dc, &in, GetSysColorBrush(COLOR_WINDOWFRAME));
        }
        if (c && c->pushed) {
            RECT in = rc;
            InflateRect(&in, -2, -2);
            InvertRect(dc, &in);
        }
        DrawText(dc, t.c_str(), int(t.size()), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (focus) {
            RECT f = rc;
            InflateRect(&f, -4, -4);
            DrawFocusRect(dc, &f);
        }
    } else if (k == BS_GROUPBOX) {
        int lh = ctl_line_height(h);
        RECT frame{rc.left, int16_t(rc.top + lh / 2), rc.right, rc.bottom};
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_WINDOWFRAME));
        RECT label{int16_t(rc.left + 8), rc.top, int16_t(rc.left + 12 + ctl_text_width(h, t, t.size())),
                   int16_t(rc.top + lh)};
        FillRect(dc, &label, b);
        label.left = int16_t(label.left + 2);
        DrawText(dc, t.c_str(), int(t.size()), &label, DT_LEFT | DT_SINGLELINE);
    } else {
        FillRect(dc, &rc, b);
        int box = std::min<int>(12, rc.bottom - rc.top);
        bool left_text = (ctl_style(h) & BS_LEFTTEXT) != 0;
        int bx = left_text ? rc.right - box : rc.left;
        RECT br{int16_t(bx), int16_t((rc.bottom - box) / 2), int16_t(bx + box), int16_t((rc.bottom - box) / 2 + box)};
        FillRect(dc, &br, GetSysColorBrush(COLOR_WINDOW));
        FrameRect(dc, &br, GetSysColorBrush(COLOR_WINDOWFRAME));
        if (c && c->check) {
            RECT mark = br;
            InflateRect(&mark, -3, -3);
            if (c->check == 2) FillRect(dc, &mark, GetSysColorBrush(COLOR_GRAYTEXT));
            else FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
        RECT tr{int16_t(left_text ? rc.left : rc.left + box + 4), rc.top, int16_t(left_text ? bx - 4 : rc.right), rc.bottom};
        DrawText(dc, t.c_str(), int(t.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (focus) DrawFocusRect(dc, &tr);
    }
    EndPaint(h, &ps);
}

}  // namespace

LRESULT ButtonWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) return r;
    Ctl* c = ctl(h);
    DWORD k = ctl_kind(h);
    switch (m) {
    case WM_SETTEXT:
        r = DefWindowProc(h, m, w, l);
        InvalidateRect(h, nullptr, TRUE);
        return r;
    case WM_GETDLGCODE:
        if (k == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (k == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (is_radio_kind(k)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (k == BS_GROUPBOX) return DLGC_STATIC;
        return DLGC_BUTTON;
    case WM_NCHITTEST:
        if (k == BS_GROUPBOX) return HTTRANSPARENT;
        break;
    case BM_GETCHECK: return c && (is_check_kind(k) || is_radio_kind(k)) ? c->check : 0;
    case BM_SETCHECK:
        if (c && (is_check_kind(k) || is_radio_kind(k))) {
            int v = int(w) > 2 ? 1 : int(w);
            if (v == 2 && k != BS_3STATE && k != BS_AUTO3STATE) v = 1;
            if (v != c->check) {
                c->check = v;
                InvalidateRect(h, nullptr, TRUE);
            }
            // A checked radio button is the one Tab stops at in its group.
            if (is_radio_kind(k)) {
                Wnd* self = WndGet(h);
                if (self) self->style = v ? (self->style | WS_TABSTOP) : (self->style & ~WS_TABSTOP);
            }
        }
        return 0;
    case BM_GETSTATE: return c ? (c->check | (c->pushed ? 4 : 0) | (GetFocus() == h ? 8 : 0)) : 0;
    case BM_SETSTATE:
        if (c && c->pushed != (w != 0)) {
            c->pushed = w != 0;
            InvalidateRect(h, nullptr, TRUE);
        }
        return 0;
    case BM_SETSTYLE:
        if (Wnd* self = WndGet(h)) self->style = (self->style & ~0xFFFFu) | (w & 0xFFFF);
        if (l) InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (is_radio_kind(k) || k == BS_OWNERDRAW || k == BS_USERBUTTON) {
            ControlNotify(h, BN_DOUBLECLICKED);
            return 0;
        }
        [[fallthrough]];
    case WM_LBUTTONDOWN:
        if (k == BS_GROUPBOX || c == nullptr) return 0;
        if (GetFocus() != h && l != 0) SetFocus(h);
        if (!IsWindow(h)) return 0;
        c->tracking = true;
        SendMessage(h, BM_SETSTATE, TRUE, 0);
        if (l != 0) SetCapture(h);
        return 0;
    case WM_LBUTTONUP: {
        if (c == nullptr || !c->tracking) return 0;
        c->tracking = false;
        if (GetCapture() == h) ReleaseCapture();
        RECT rc;
        GetClientRect(h, &rc);
        POINT p{int16_t(LOWORD(DWORD(l))), int16_t(HIWORD(DWORD(l)))};
        bool inside = l == 0 || PtInRect(&rc, p);
        SendMessage(h, BM_SETSTATE, FALSE, 0);
        if (inside && IsWindow(h)) button_click(h);
        return 0;
    }
    case WM_CHAR:
        if (w == ' ' && k != BS_GROUPBOX) {
            SendMessage(h, WM_LBUTTONDOWN, 0, 0);
            SendMessage(h, WM_LBUTTONUP, 0, 0);
            return 0;
        }
        break;
    case WM_PAINT:
        button_paint(h);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}
