// The static control class: texts, rectangles and frames.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/ctlint.h"

// Draws a label, filled rectangle or frame according to the style, after ctl_common has had the
// message. It takes no part in mouse input.
LRESULT StaticWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (ctl_common(h, m, w, l, &r)) return r;
    switch (m) {
    case WM_SETTEXT:
        r = DefWindowProc(h, m, w, l);
        // The default procedure stores the text but the old one is still on screen, so the window
        // is repainted.
        InvalidateRect(h, nullptr, TRUE);
        return r;
    case WM_GETDLGCODE: return DLGC_STATIC;
    // Lets mouse input through to the window underneath.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HBRUSH b;
        RECT rc;
        HDC dc = ctl_paint_begin(h, &ps, CTLCOLOR_STATIC, &b, &rc);
        // The low four bits hold one kind, compared as a number and not tested bit by bit.
        DWORD k = ctl_style(h) & 0x0F;
        if (k == SS_BLACKRECT || k == SS_GRAYRECT || k == SS_WHITERECT) {
            int colour = k == SS_BLACKRECT ? COLOR_WINDOWFRAME : k == SS_GRAYRECT ? COLOR_BACKGROUND : COLOR_WINDOW;
            FillRect(dc, &rc, GetSysColorBrush(colour));
        } else if (k == SS_BLACKFRAME || k == SS_GRAYFRAME || k == SS_WHITEFRAME) {
            int colour = k == SS_BLACKFRAME ? COLOR_WINDOWFRAME : k == SS_GRAYFRAME ? COLOR_BACKGROUND : COLOR_WINDOW;
            FrameRect(dc, &rc, GetSysColorBrush(colour));
        } else if (k != SS_ICON) {
            FillRect(dc, &rc, b);
            UINT f = k == SS_CENTER ? DT_CENTER : k == SS_RIGHT ? DT_RIGHT : DT_LEFT;
            // These two kinds stay on one line; the other text kinds break at words.
            if (k == SS_SIMPLE || k == SS_LEFTNOWORDWRAP) f |= DT_SINGLELINE;
            else f |= DT_WORDBREAK;
            if (ctl_style(h) & SS_NOPREFIX) f |= DT_NOPREFIX;
            std::string t = ctl_text(h);
            DrawText(dc, t.c_str(), int(t.size()), &rc, f | DT_EXPANDTABS);
        }
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProc(h, m, w, l);
}
