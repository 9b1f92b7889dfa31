// The scroll bar control class.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/ctlint.h"

namespace {

void sb_send(HWND h, WORD code, int pos) {
    bool vert = (ctl_style(h) & SBS_VERT) != 0;
    SendMessage(GetParent(h), vert ? WM_VSCROLL : WM_HSCROLL, code, MAKELONG(WORD(pos), h));
}

// Length of the track, the thumb's size and its offset along it.
void sb_geometry(HWND h, int* len, int* arrow, int* thumb_at) {
    RECT rc;
    GetClientRect(h, &rc);
    bool vert = (ctl_style(h) & SBS_VERT) != 0;
    *len = vert ? rc.bottom : rc.right;
    *arrow = std::min<int>(vert ? rc.right : rc.bottom, *len / 3);
    int room = std::max(0, *len - 3 * *arrow);
    int mn = 0, mx = 0;
    GetScrollRange(h, SB_CTL, &mn, &mx);
    int pos = GetScrollPos(h, SB_CTL);
    *thumb_at = *arrow + (mx > mn ? int(int64_t(pos - mn) * room / (mx - mn)) : 0);
}

}  // namespace

LRESULT ScrollBarWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) return r;
    Ctl* c = ctl(h);
    bool vert = (ctl_style(h) & SBS_VERT) != 0;
    switch (m) {
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
        WORD code;
        switch (w) {
        case VK_LEFT: case VK_UP: code = SB_LINEUP; break;
        case VK_RIGHT: case VK_DOWN: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: return 0;
        }
        sb_send(h, code, GetScrollPos(h, SB_CTL));
        if (IsWindow(h)) sb_send(h, SB_ENDSCROLL, GetScrollPos(h, SB_CTL));
        return 0;
    }
    case WM_LBUTTONDOWN: {
        if ((ctl_style(h) & WS_TABSTOP) && GetFocus() != h) SetFocus(h);
        int len, arrow, at;
        sb_geometry(h, &len, &arrow, &at);
        int p = vert ? int16_t(HIWORD(DWORD(l))) : int16_t(LOWORD(DWORD(l)));
        if (p < arrow) sb_send(h, SB_LINEUP, GetScrollPos(h, SB_CTL));
        else if (p >= len - arrow) sb_send(h, SB_LINEDOWN, GetScrollPos(h, SB_CTL));
        else if (p < at) sb_send(h, SB_PAGEUP, GetScrollPos(h, SB_CTL));
        else if (p >= at + arrow) sb_send(h, SB_PAGEDOWN, GetScrollPos(h, SB_CTL));
        else if (c) {
            c->tracking = true;   // dragging the thumb
            SetCapture(h);
            return 0;
        }
        if (IsWindow(h)) sb_send(h, SB_ENDSCROLL, GetScrollPos(h, SB_CTL));
        return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
        if (c == nullptr || !c->tracking) return 0;
        int len, arrow, at;
        sb_geometry(h, &len, &arrow, &at);
        int p = vert ? int16_t(HIWORD(DWORD(l))) : int16_t(LOWORD(DWORD(l)));
        int mn = 0, mx = 0;
        GetScrollRange(h, SB_CTL, &mn, &mx);
        int room = std::max(1, len - 3 * arrow);
        int pos = std::clamp(mn + int(int64_t(p - arrow - arrow / 2) * (mx - mn) / room), std::min(mn, mx), std::max(mn, mx));
        if (m == WM_MOUSEMOVE) {
            sb_send(h, SB_THUMBTRACK, pos);
            return 0;
        }
        c->tracking = false;
        if (GetCapture() == h) ReleaseCapture();
        sb_send(h, SB_THUMBPOSITION, pos);
        if (IsWindow(h)) sb_send(h, SB_ENDSCROLL, pos);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HBRUSH b;
        HDC dc = ctl_paint_begin(h, &ps, CTLCOLOR_SCROLLBAR, &b);
        RECT rc;
        GetClientRect(h, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_SCROLLBAR));
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
        int len, arrow, at;
        sb_geometry(h, &len, &arrow, &at);
        auto part = [&](int from, int size) {
            return vert ? RECT{0, int16_t(from), rc.right, int16_t(from + size)}
                        : RECT{int16_t(from), 0, int16_t(from + size), rc.bottom};
        };
        RECT a1 = part(0, arrow), a2 = part(len - arrow, arrow), th = part(at, arrow);
        for (RECT* x : {&a1, &a2, &th}) {
            FillRect(dc, x, GetSysColorBrush(COLOR_BTNFACE));
            FrameRect(dc, x, GetSysColorBrush(COLOR_WINDOWFRAME));
        }
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProc(h, m, w, l);
}
