// Scroll bars, one implementation for the bars of windows and for the
// scroll-bar control: the parts' geometry, drawing, and the mouse tracking
// that repeats arrows and pages while held and drags the thumb.
#include <algorithm>
#include <cstdlib>

#include "platform/dialog.h"
#include "platform/look.h"
#include "platform/modal.h"
#include "platform/wnd.h"

namespace {

// Lays out, hit-tests, paints and tracks a bar given by its rectangle, range and position.
// Painting and hit testing both take their measures from sb_geometry, so they agree on where each
// part lies. ScrollBarTrack runs its own message loop from press to release, keeps the held part
// in s_track and sends scroll messages to the window to notify; painting reads that state for the
// pressed look. Tracking never sets the bar's position itself: that is left to the receiver of the
// messages, and the loop reads it back.
constexpr UINT kRepeatTimer = 0xFFF1;   // id of the repeat timer on the bar's window
constexpr UINT kFirstDelayMs = 400, kRepeatMs = 100;

struct Geometry {
    int start, length;   // along the bar, screen or DC coordinates
    int arrow;           // length of each arrow button
    int thumb;           // 0: no thumb
    int thumb_at;        // offset of the thumb from start
};

Geometry sb_geometry(const RECT& r, bool vertical, int min, int max, int pos) {
    Geometry g{};
    g.start = vertical ? r.top : r.left;
    g.length = vertical ? r.bottom - r.top : r.right - r.left;
    int thick = vertical ? r.right - r.left : r.bottom - r.top;
    // Arrows are square until the bar gets too short, then they share it: length 20 and thickness
    // 16 give two arrows of 10 and no track.
    g.arrow = std::min(thick, g.length / 2);
    int track = g.length - 2 * g.arrow;
    int range = max - min;
    // A thumb needs a range to move in and a track at least as long as itself.
    g.thumb = (range > 0 && track >= thick) ? thick : 0;
    g.thumb_at = g.arrow;
    // The product is taken in 64 bits so that it cannot overflow. Length 200, thickness 16, range
    // 0 to 100 and position 50 give arrows of 16, a track of 168 and an offset of 16 + 50 * 152 /
    // 100 = 92.
    if (g.thumb && range > 0) g.thumb_at += int(int64_t(std::clamp(pos, min, max) - min) * (track - g.thumb) / range);
    return g;
}

RECT sb_span(const RECT& r, bool vertical, int from, int to) {
    return vertical ? RECT{r.left, int16_t(from), r.right, int16_t(to)} : RECT{int16_t(from), r.top, int16_t(to), r.bottom};
}

struct Track {
    HWND owner = 0;
    int bar = -1;
    int part = -1;      // SB_* code of the part held
    bool over = false;  // the pointer is still on it
    int pos = 0;        // the thumb's tracking position
};
// One bar is tracked at a time; owner 0 means none, and ScrollBarTrack turns down a press while
// another is held.
Track s_track;

void sb_redraw(HWND owner, int bar) {
    if (bar == SB_CTL) {
        InvalidateRect(owner, nullptr, FALSE);
        // Paints at once, so the pressed look does not wait for the queue to run empty.
        UpdateWindow(owner);
    } else if (Wnd* w = WndGet(owner)) {
        WndPaintNonClient(w);
    }
}

}  // namespace

// Returns the SB_ code of the part under the point, or -1 off the bar and on a track without a
// thumb. With arrows of 16 in a length of 200 and a thumb of 16 at 92, offsets 16 to 91 page up,
// 92 to 107 are the thumb and 108 to 183 page down.
int ScrollBarHit(const RECT& r, bool vertical, int min, int max, int pos, POINT p) {
    if (!PtInRect(&r, p)) return -1;
    Geometry g = sb_geometry(r, vertical, min, max, pos);
    int at = (vertical ? p.y : p.x) - g.start;
    if (at < g.arrow) return SB_LINEUP;
    if (at >= g.length - g.arrow) return SB_LINEDOWN;
    if (g.thumb == 0) return -1;
    if (at < g.thumb_at) return SB_PAGEUP;
    if (at >= g.thumb_at + g.thumb) return SB_PAGEDOWN;
    return SB_THUMBTRACK;
}

void ScrollBarPaint(HDC dc, const RECT& r, bool vertical, int min, int max, int pos, int pressed, bool enabled) {
    if (IsRectEmpty(&r)) return;
    bool tracking_thumb = pressed == SB_THUMBTRACK;
    // A dragged thumb is drawn where the pointer has taken it, as the program may leave the bar's
    // own position alone until the drop.
    if (tracking_thumb) pos = s_track.pos;
    Geometry g = sb_geometry(r, vertical, min, max, pos);
    COLORREF edge = GetSysColor(COLOR_WINDOWFRAME);
    LookFill(dc, r, GetSysColor(COLOR_SCROLLBAR));
    LookFrame(dc, r, edge, 1);
    bool grey = !enabled || max == min;
    // Draws an arrow button or, with direction -1, the thumb, which has no glyph. A held button
    // gets a shadow on its top and left edges and its arrow moves by one pixel.
    auto button = [&](RECT b, bool down, int direction) {
        LookFrame(dc, b, edge, 1);
        InflateRect(&b, -1, -1);
        RECT glyph = b;
        if (down) {
            LookFill(dc, b, GetSysColor(COLOR_BTNFACE));
            LookFill(dc, RECT{b.left, b.top, b.right, int16_t(b.top + 1)}, GetSysColor(COLOR_BTNSHADOW));
            LookFill(dc, RECT{b.left, b.top, int16_t(b.left + 1), b.bottom}, GetSysColor(COLOR_BTNSHADOW));
            OffsetRect(&glyph, 1, 1);
        } else {
            LookFace(dc, b, 2, false);
        }
        if (direction >= 0) LookArrow(dc, glyph, direction, grey);
    };
    int end = g.start + g.length;
    button(sb_span(r, vertical, g.start, g.start + g.arrow), pressed == SB_LINEUP, vertical ? LOOK_UP : LOOK_LEFT);
    button(sb_span(r, vertical, end - g.arrow, end), pressed == SB_LINEDOWN, vertical ? LOOK_DOWN : LOOK_RIGHT);
    if (g.thumb == 0 || grey) return;
    RECT in = r;
    // Narrowed across the bar only, so that inverting a page area leaves the frame lines as they
    // are.
    InflateRect(&in, vertical ? -1 : 0, vertical ? 0 : -1);
    // A page area held down shows dark.
    if (pressed == SB_PAGEUP) {
        RECT page = sb_span(in, vertical, g.start + g.arrow, g.start + g.thumb_at);
        InvertRect(dc, &page);
    } else if (pressed == SB_PAGEDOWN) {
        RECT page = sb_span(in, vertical, g.start + g.thumb_at + g.thumb, end - g.arrow);
        InvertRect(dc, &page);
    }
    button(sb_span(r, vertical, g.start + g.thumb_at, g.start + g.thumb_at + g.thumb), false, -1);
}

int ScrollBarPressed(HWND owner, int bar) {
    if (s_track.owner != owner || s_track.bar != bar) return -1;
    // The thumb counts as held even with the pointer off the bar; other parts look pressed only
    // while the pointer is on them.
    if (s_track.part == SB_THUMBTRACK) return SB_THUMBTRACK;
    return s_track.over ? s_track.part : -1;
}

void ScrollBarTrack(HWND owner, int bar, HWND notify, HWND control, const RECT& screen, bool vertical, POINT start) {
    int min = 0, max = 0;
    GetScrollRange(owner, bar, &min, &max);
    int pos = GetScrollPos(owner, bar);
    int part = ScrollBarHit(screen, vertical, min, max, pos, start);
    if (part < 0 || s_track.owner != 0) return;
    UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
    // The thumb's codes carry its position; the others the bar's (callers read it).
    auto send = [&](int code, int value) {
        // Any message may lead to the window's destruction, so it is tested before each one.
        if (!IsWindow(notify)) return;
        if (code != SB_THUMBTRACK && code != SB_THUMBPOSITION) value = GetScrollPos(owner, bar);
        SendMessage(notify, message, WPARAM(code), MAKELONG(WORD(value), WORD(control)));
    };
    Geometry g = sb_geometry(screen, vertical, min, max, pos);
    // Distance from the thumb's start to the press. Taking it off later keeps the thumb from
    // jumping to the pointer.
    int grab = (vertical ? start.y : start.x) - (g.start + g.thumb_at);
    s_track = Track{owner, bar, part, true, pos};
    // The loop below runs only while this capture lasts, so losing it to another window ends the
    // tracking.
    SetCapture(owner);
    sb_redraw(owner, bar);
    if (part != SB_THUMBTRACK) {
        // The first step comes with the press, the next after 400 ms, and further ones every 100
        // ms once the timer has been set again.
        send(part, 0);
        SetTimer(owner, kRepeatTimer, kFirstDelayMs, nullptr);
    }
    bool quit = false;
    WPARAM quit_code = 0;
    POINT pointer = start;
    while (IsWindow(owner) && GetCapture() == owner) {
        MSG m;
        ModalWait r = ModalNextMessage(&m);
        // The quit message is used up here, so its code is kept and posted again after the
        // clean-up for the outer loop to see.
        if (r == MODAL_QUIT) { quit = true; quit_code = m.wParam; break; }
        if (r == MODAL_IDLE) break;
        if (m.message == WM_TIMER && m.hwnd == owner && m.wParam == kRepeatTimer) {
            // The key state is negative while the button is down.
            if (GetAsyncKeyState(VK_LBUTTON) >= 0) break;   // released where we could not see it
            SetTimer(owner, kRepeatTimer, kRepeatMs, nullptr);
            // The program may have changed range or position while handling the last step.
            GetScrollRange(owner, bar, &min, &max);
            pos = GetScrollPos(owner, bar);
            // A page area repeats until the thumb reaches the pointer.
            if (s_track.over && ScrollBarHit(screen, vertical, min, max, pos, pointer) == part) send(part, 0);
            continue;
        }
        if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
            pointer = m.pt;
            if (part == SB_THUMBTRACK) {
                Geometry now = sb_geometry(screen, vertical, min, max, pos);
                int room = now.length - 2 * now.arrow - now.thumb;
                int at = (vertical ? m.pt.y : m.pt.x) - grab - (now.start + now.arrow);
                // The reverse of sb_geometry's sum: with 152 pixels of room and range 0 to 100,
                // offset 76 gives 76 * 100 / 152 = 50. Clamping keeps the value in range when the
                // pointer leaves the track.
                int value = room > 0 ? min + int(int64_t(std::clamp(at, 0, room)) * (max - min) / room) : min;
                if (value != s_track.pos) {
                    s_track.pos = value;
                    send(SB_THUMBTRACK, value);
                    sb_redraw(owner, bar);
                }
            } else {
                GetScrollRange(owner, bar, &min, &max);
                bool over = ScrollBarHit(screen, vertical, min, max, GetScrollPos(owner, bar), m.pt) == part;
                // Redrawn only when the pointer enters or leaves the held part. Repeats pause
                // while it is outside, but the tracking goes on.
                if (over != s_track.over) {
                    s_track.over = over;
                    sb_redraw(owner, bar);
                }
            }
            continue;
        }
        if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) break;
        // Keys and further presses are swallowed while the part is held; other messages are
        // dispatched, so windows still paint.
        if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR || m.message == WM_SYSKEYDOWN ||
            m.message == WM_LBUTTONDOWN || m.message == WM_NCLBUTTONDOWN)
            continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    if (IsWindow(owner)) KillTimer(owner, kRepeatTimer);
    if (GetCapture() == owner) ReleaseCapture();
    int final_pos = s_track.pos;
    // Cleared before the last messages, so that their handlers find no tracking in progress and
    // the bar paints unpressed. The position had to be saved first.
    s_track = Track{};
    // The final position comes before SB_ENDSCROLL, and both are sent however the loop ended,
    // provided the window still exists.
    if (part == SB_THUMBTRACK) send(SB_THUMBPOSITION, final_pos);
    send(SB_ENDSCROLL, 0);
    if (IsWindow(owner)) sb_redraw(owner, bar);
    if (quit) PostQuitMessage(int(quit_code));
}

// The wheel turns the nearest window under the pointer that has a vertical
// bar, three lines a notch, as a press on its arrow would.
void ScrollBarWheel(HWND under, int clicks) {
    for (HWND h = under; h && IsWindow(h); h = GetParent(h)) {
        Wnd* w = WndGet(h);
        const WndClass* c = w ? WndClassAt(w->cls) : nullptr;
        if (w == nullptr) break;
        // A scroll-bar control reports to its parent and passes its own handle; a window's own bar
        // reports to that window with 0.
        bool control = c && c->name == "scrollbar" && (w->style & SBS_VERT);
        if (control || w->scroll[SB_VERT].shown || (w->style & WS_VSCROLL)) {
            HWND notify = control ? GetParent(h) : h, ctl = control ? h : 0;
            WPARAM code = clicks > 0 ? SB_LINEUP : SB_LINEDOWN;
            // Two clicks up send six SB_LINEUP messages, followed by a single SB_ENDSCROLL.
            for (int i = 0; i < 3 * std::abs(clicks); ++i) SendMessage(notify, WM_VSCROLL, code, MAKELONG(0, WORD(ctl)));
            SendMessage(notify, WM_VSCROLL, SB_ENDSCROLL, MAKELONG(0, WORD(ctl)));
            return;
        }
        // The climb ends at the first window that is not a child, so the wheel does not reach
        // beyond that top window.
        if (!(w->style & WS_CHILD)) break;
    }
}
