// The scroll bar control class: keys here, the mouse and the drawing shared
// with the bars of windows.
#include "platform/ctlint.h"
#include "platform/wnd.h"

namespace {

// Turns keys and presses on a scroll bar control into scroll messages for its parent. Keys go
// through sb_send; a mouse press is handed to ScrollBarTrack, and painting to ScrollBarPaint. The
// key path doesn't move the bar itself: the parent has to set the new position.
void sb_send(HWND h, WORD code, int pos) {
    bool vert = (ctl_style(h) & SBS_VERT) != 0;
    // The position travels in the low word and the bar's handle in the high word.
    SendMessage(GetParent(h), vert ? WM_VSCROLL : WM_HSCROLL, code, MAKELONG(WORD(pos), h));
}

}  // namespace


LRESULT ScrollBarWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (ctl_common(h, m, w, l, &r)) return r;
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
        // The position is read again because the parent may have changed it, and the window
        // checked because the parent may have destroyed it.
        if (IsWindow(h)) sb_send(h, SB_ENDSCROLL, GetScrollPos(h, SB_CTL));
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {   // a class given double clicks still pages twice
        if ((ctl_style(h) & WS_TABSTOP) && GetFocus() != h) SetFocus(h);
        RECT screen;
        GetClientRect(h, &screen);
        POINT origin{0, 0}, at{int16_t(LOWORD(DWORD(l))), int16_t(HIWORD(DWORD(l)))};
        ClientToScreen(h, &origin);
        ClientToScreen(h, &at);
        // Moves the client rectangle to screen coordinates, to match the press point converted
        // above.
        OffsetRect(&screen, origin.x, origin.y);
        ScrollBarTrack(h, SB_CTL, GetParent(h), h, screen, vert, at);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HBRUSH b;
        HDC dc = ctl_paint_begin(h, &ps, CTLCOLOR_SCROLLBAR, &b);
        RECT rc;
        GetClientRect(h, &rc);
        int mn = 0, mx = 0;
        GetScrollRange(h, SB_CTL, &mn, &mx);
        ScrollBarPaint(dc, rc, vert, mn, mx, GetScrollPos(h, SB_CTL), ScrollBarPressed(h, SB_CTL), IsWindowEnabled(h));
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProc(h, m, w, l);
}
