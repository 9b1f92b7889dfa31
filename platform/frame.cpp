// Window frames: the non-client area's drawing (border, caption, caption
// buttons, icons), its hit test, the caption buttons, the system menu, and
// moving and sizing by mouse or keyboard.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/look.h"
#include "platform/menu.h"
#include "platform/modal.h"
#include "platform/wnd.h"

namespace {

// A caption button held down, drawn pressed while the pointer stays on it.
struct Pressed {
    // The window stays set for the whole press. When the pointer slides off the button, hit alone
    // drops to HTNOWHERE, so the button is drawn up while the tracking still belongs to this
    // window.
    HWND window = 0;
    int hit = HTNOWHERE;
};
// One record serves all windows, since the tracking loop that sets it holds the mouse capture.
// WndPaintNonClient reads it to choose the pressed look, so it must be set before the first
// repaint of a press and cleared before the last.
Pressed s_pressed;

// Where the parts of a frame lie, in window coordinates.
struct FrameParts {
    int border = 0;
    bool caption = false;
    RECT bar{0, 0, 0, 0};      // the caption row
    RECT sysbox{0, 0, 0, 0};   // empty when absent
    RECT minbox{0, 0, 0, 0};
    RECT maxbox{0, 0, 0, 0};
    RECT title{0, 0, 0, 0};    // what is left for the title
};

// The order of the tests decides the width. WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so
// WS_DLGFRAME makes a dialog frame only without WS_BORDER. A captioned window with neither
// WS_THICKFRAME nor WS_EX_DLGMODALFRAME falls through to the thin SM_CXBORDER line.
int frame_border(const Wnd* w) {
    if (w->style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
    if ((w->style & WS_DLGFRAME) && !(w->style & WS_BORDER)) return GetSystemMetrics(SM_CXDLGFRAME);
    if (w->exstyle & WS_EX_DLGMODALFRAME) return GetSystemMetrics(SM_CXDLGFRAME);
    if (w->style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
    return 0;
}

// RECT has 16-bit fields and brace initialisation rejects an int that might not fit, so the casts
// are gathered here. Values outside the int16_t range wrap; they are not clamped.
RECT frame_rect(int l, int t, int r, int b) { return RECT{int16_t(l), int16_t(t), int16_t(r), int16_t(b)}; }

// Works inwards from both ends: the system box takes the left, the maximise and then the minimise
// box the right, and the title gets the rest. With border 4, size 18, width 200 and all three
// boxes, sysbox spans 4 to 22, maxbox 178 to 196, minbox 160 to 178 and title 23 to 159. Drawing,
// hit test and system menu share this result, so they agree.
FrameParts frame_parts(const Wnd* w) {
    FrameParts p;
    p.border = frame_border(w);
    RECT wr = WndScreenRect(w);
    int width = wr.right - wr.left;
    // WS_CAPTION is two bits and either one alone is just a border style, so the whole mask is
    // compared. A minimised window has no caption row; its title is drawn under the icon.
    p.caption = (w->style & WS_CAPTION) == WS_CAPTION && !(w->style & WS_MINIMIZE);
    if (!p.caption) return p;
    int b = p.border, size = GetSystemMetrics(SM_CXSIZE);
    int top = b, bottom = b + GetSystemMetrics(SM_CYCAPTION) - 2;   // the line under it is the next row
    p.bar = frame_rect(b, top, width - b, bottom);
    int left = b, right = width - b;
    if (w->style & WS_SYSMENU) {
        p.sysbox = frame_rect(b, top, b + size, bottom);
        left = p.sysbox.right + 1;
    }
    if (w->style & WS_MAXIMIZEBOX) {
        p.maxbox = frame_rect(right - size, top, right, bottom);
        right = p.maxbox.left;
    }
    if (w->style & WS_MINIMIZEBOX) {
        p.minbox = frame_rect(right - size, top, right, bottom);
        right = p.minbox.left;
    }
    // Ends the title one pixel earlier when a button was placed, which keeps that column free for
    // the line. Without buttons title.right equals bar.right, and the painter takes that as the
    // sign to draw no line.
    if (right != width - b) --right;   // the line before the buttons
    // In a window too narrow for its buttons, right can fall below left. The max then gives an
    // empty title instead of an inverted one.
    p.title = frame_rect(left, top, std::max(left, right), bottom);
    return p;
}

// Right and bottom are exclusive, so neighbours such as minbox and maxbox never both claim a
// pixel. An empty rectangle contains no point, and an absent box is therefore never hit.
bool frame_in(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Goes by the parent's class, not by the window's own style: a WS_CHILD window directly inside an
// "mdiclient" window counts. The name is compared exactly, in lower case.
bool frame_is_mdi_child(const Wnd* w) {
    const Wnd* p = (w->style & WS_CHILD) ? WndGet(w->parent) : nullptr;
    const WndClass* c = p ? WndClassAt(p->cls) : nullptr;
    return c && c->name == "mdiclient";
}

// Takes a screen point and asks in turn for the client area, the menu bar, the caption row, the
// scroll bars and the sizing frame; what is left is HTBORDER. The first match wins, so the order
// matters where areas touch. An iconic window is caption all over, which lets it be dragged by its
// icon.
int16_t frame_hit_test(Wnd* w, POINT p) {
    RECT c = WndClientScreenRect(w), r = WndScreenRect(w);
    if (!PtInRect(&r, p)) return HTNOWHERE;
    if (w->style & WS_MINIMIZE) return HTCAPTION;
    if (PtInRect(&c, p)) return HTCLIENT;
    int x = p.x - r.left, y = p.y - r.top, width = r.right - r.left, height = r.bottom - r.top;
    RECT bar;
    if (MenuBarRect(w->self, &bar) && frame_in(bar, x, y)) return HTMENU;
    FrameParts f = frame_parts(w);
    // The extra row is the line under the caption. It lies outside the button boxes, so a press
    // there gives HTCAPTION.
    if (f.caption && y >= f.bar.top && y < f.bar.bottom + 1 && x >= f.bar.left && x < f.bar.right) {
        if (frame_in(f.sysbox, x, y)) return HTSYSMENU;
        if (frame_in(f.minbox, x, y)) return HTMINBUTTON;
        if (frame_in(f.maxbox, x, y)) return HTMAXBUTTON;
        return HTCAPTION;
    }
    if (w->scroll[SB_VERT].shown && p.x >= c.right && p.y < c.bottom) return HTVSCROLL;
    if (w->scroll[SB_HORZ].shown && p.y >= c.bottom && p.x < c.right) return HTHSCROLL;
    int b = f.border;
    if ((w->style & WS_THICKFRAME) && !(w->style & WS_MAXIMIZE) &&
        (x < b || y < b || x >= width - b || y >= height - b)) {
        // The corner pieces reach as far along each edge as a caption button and the frame.
        int k = GetSystemMetrics(SM_CXSIZE) + b;
        // With size 18 and border 4, k is 22: on the left edge the point 2,10 gives HTTOPLEFT and
        // 2,30 gives HTLEFT. Top and bottom are tested first, but a corner yields the same code
        // from either of its edges.
        bool left = x < k, right = x >= width - k, top = y < k, bottom = y >= height - k;
        if (y < b) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
        if (y >= height - b) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
        if (x < b) return top ? HTTOPLEFT : bottom ? HTBOTTOMLEFT : HTLEFT;
        return top ? HTTOPRIGHT : bottom ? HTBOTTOMRIGHT : HTRIGHT;
    }
    return HTBORDER;
}

// ---- drawing -------------------------------------------------------------------------------------------------------
// A plain program icon: a small window with a caption.
void frame_paint_icon(HDC dc, int x, int y) {
    int s = GetSystemMetrics(SM_CXICON);
    RECT outer = frame_rect(x + 2, y + 3, x + s - 2, y + s - 3);
    LookFill(dc, outer, GetSysColor(COLOR_WINDOW));
    LookFrame(dc, outer, GetSysColor(COLOR_WINDOWFRAME), 1);
    LookFill(dc, frame_rect(outer.left + 1, outer.top + 1, outer.right - 1, outer.top + 6), GetSysColor(COLOR_ACTIVECAPTION));
    LookFill(dc, frame_rect(outer.left + 1, outer.top + 6, outer.right - 1, outer.top + 7), GetSysColor(COLOR_WINDOWFRAME));
}

// A minimised window: the icon and, below it, its title.
void frame_paint_iconic(Wnd* w, HDC dc, DeviceContext* d, int width, int height) {
    bool mdi = frame_is_mdi_child(w);
    LookFill(dc, frame_rect(0, 0, width, height), GetSysColor(mdi ? COLOR_APPWORKSPACE : COLOR_BACKGROUND));
    int s = GetSystemMetrics(SM_CXICON);
    frame_paint_icon(dc, (width - s) / 2, 0);
    if (w->title.empty()) return;
    bool active = mdi ? (GetFocus() == w->self || IsChild(w->self, GetFocus()))
                      : w->self == GetActiveWindow();
    TEXTMETRIC tm;
    GdiFontMetrics(d, &tm);
    // Leaves a pixel free on either side, so a long title is cut at the window's width. For width
    // 72 and text width 40 the label runs from 15 to 57 and the text starts one pixel in, at 16.
    int tw = std::min(width - 2, GdiTextWidth(d, w->title.data(), int(w->title.size())));
    RECT label = frame_rect((width - tw) / 2 - 1, s + 2, (width - tw) / 2 + tw + 1, std::min(height, s + 3 + tm.tmHeight));
    LookFill(dc, label, GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    COLORREF old_text = d->text;
    int old_mode = d->bk_mode;
    d->text = GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT);
    d->bk_mode = TRANSPARENT;
    GdiDrawText(d, label.left + 1, label.top, w->title.data(), int(w->title.size()), &label);
    d->text = old_text;
    d->bk_mode = old_mode;
}

// Arrow buttons, track and thumb of one of a window's bars.
void frame_paint_scroll(Wnd* w, HDC dc, int bar, const RECT& client) {
    // The bar lies just outside the client rectangle, to the right for SB_VERT and below for
    // SB_HORZ. The press handling in FrameDefWindowProc works out the same area in screen
    // coordinates, so a change here is needed there too.
    const ScrollState& s = w->scroll[bar];
    bool vertical = bar == SB_VERT;
    RECT area = vertical ? frame_rect(client.right, client.top, client.right + GetSystemMetrics(SM_CXVSCROLL), client.bottom)
                         : frame_rect(client.left, client.bottom, client.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL));
    ScrollBarPaint(dc, area, vertical, s.min, s.max, s.pos, ScrollBarPressed(w->self, bar), true);
}

}  // namespace

// ---- the non-client area -----------------------------------------------------------------------------------------
void WndPaintNonClient(Wnd* w) {
    // Cleared before the early returns, so a hidden or frameless window does not stay marked.
    w->nc_dirty = false;
    if (!WndVisible(w)) return;
    RECT in = WndInsets(w);
    bool iconic = (w->style & WS_MINIMIZE) != 0;
    // Without insets there is nothing around the client area to draw. An iconic window is exempt,
    // because its whole area is painted here.
    if (!iconic && in.left == 0 && in.top == 0 && in.right == 0 && in.bottom == 0) return;
    HWND h = w->self;
    HDC dc = GdiWindowDC(h, false, nullptr);
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    d->has_user_clip = false;
    RECT wr = WndScreenRect(w);
    int width = wr.right - wr.left, height = wr.bottom - wr.top;
    if (iconic) {
        frame_paint_iconic(w, dc, d, width, height);
        ReleaseDC(h, dc);
        return;
    }
    RECT client = frame_rect(in.left, in.top, width - in.right, height - in.bottom);
    // An MDI child takes the active colours when the focus is on or inside it, or when its parent
    // names it the active child; the message is sent only if the focus tests fail. For other
    // windows the top-level window they belong to decides.
    bool active = frame_is_mdi_child(w) ? (GetFocus() == h || IsChild(h, GetFocus()) || SendMessage(w->parent, WM_MDIGETACTIVE, 0, 0) == LRESULT(h))
                                        : WndTop(w) && WndTop(w)->self == GetActiveWindow();
    FrameParts f = frame_parts(w);
    int b = f.border;
    COLORREF edge = GetSysColor(COLOR_WINDOWFRAME);
    RECT whole = frame_rect(0, 0, width, height);
    // Painted from broad to fine: the band covers the full border, then lines go over its
    // innermost and outermost pixels. A border of 4 gives line, band, band, line; a border of 1
    // skips this block and is just the outer line.
    if (b > 1) {
        // Thick frames in the border colour, dialog frames in the caption's.
        bool dialog = !(w->style & WS_THICKFRAME);
        COLORREF band = GetSysColor(dialog ? (active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION)
                                           : (active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
        LookFrame(dc, whole, band, b);
        LookFrame(dc, frame_rect(b - 1, b - 1, width - b + 1, height - b + 1), edge, 1);
        if (w->style & WS_THICKFRAME) {
            // Marks where the corner pieces end.
            int k = GetSystemMetrics(SM_CXSIZE) + b;
            for (int x : {k, width - k - 1}) {
                LookFill(dc, frame_rect(x, 0, x + 1, b), edge);
                LookFill(dc, frame_rect(x, height - b, x + 1, height), edge);
            }
            for (int y : {k, height - k - 1}) {
                LookFill(dc, frame_rect(0, y, b, y + 1), edge);
                LookFill(dc, frame_rect(width - b, y, width, y + 1), edge);
            }
        }
    }
    if (b > 0) LookFrame(dc, whole, edge, 1);
    if (f.caption) {
        LookFill(dc, f.bar, GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        LookFill(dc, frame_rect(f.bar.left, f.bar.bottom, f.bar.right, f.bar.bottom + 1), edge);
        bool pressed_here = s_pressed.window == h;
        if (!IsRectEmpty(&f.sysbox)) {
            LookCaptionButton(dc, f.sysbox, frame_is_mdi_child(w) ? LOOK_CHILDMENU : LOOK_SYSMENU,
                              pressed_here && s_pressed.hit == HTSYSMENU);
            LookFill(dc, frame_rect(f.sysbox.right, f.bar.top, f.sysbox.right + 1, f.bar.bottom), edge);
        }
        if (!IsRectEmpty(&f.minbox))
            LookCaptionButton(dc, f.minbox, LOOK_MINIMIZE, pressed_here && s_pressed.hit == HTMINBUTTON);
        if (!IsRectEmpty(&f.maxbox))
            LookCaptionButton(dc, f.maxbox, (w->style & WS_MAXIMIZE) ? LOOK_RESTORE : LOOK_MAXIMIZE,
                              pressed_here && s_pressed.hit == HTMAXBUTTON);
        if (f.title.right < f.bar.right)
            LookFill(dc, frame_rect(f.title.right, f.bar.top, f.title.right + 1, f.bar.bottom), edge);
        // A copy, since MdiFrameCaption gets a pointer to the text and could change it; the
        // window's own title stays as set.
        std::string title = w->title;
        MdiFrameCaption(h, &title);
        if (!title.empty() && !IsRectEmpty(&f.title)) {
            COLORREF old_text = d->text;
            int old_mode = d->bk_mode;
            d->text = GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT);
            d->bk_mode = TRANSPARENT;
            int tw = GdiTextWidth(d, title.data(), int(title.size()));
            TEXTMETRIC tm;
            GdiFontMetrics(d, &tm);
            const RECT& cap = f.title;
            // Centred when it fits: in a title area from 23 to 159 a text 100 wide starts at 41.
            // The max keeps a longer text at the left edge, so that its beginning is what shows.
            int tx = cap.left + std::max(0, (cap.right - cap.left - tw) / 2);
            int ty = cap.top + std::max(0, (cap.bottom - cap.top - tm.tmHeight) / 2);
            GdiDrawText(d, tx, ty, title.data(), int(title.size()), &cap);
            d->text = old_text;
            d->bk_mode = old_mode;
        }
    }
    for (int bar = 0; bar < 2; ++bar)
        if (w->scroll[bar].shown) frame_paint_scroll(w, dc, bar, client);
    if (w->scroll[SB_VERT].shown && w->scroll[SB_HORZ].shown)
        LookFill(dc, frame_rect(client.right, client.bottom, client.right + GetSystemMetrics(SM_CXVSCROLL),
                                client.bottom + GetSystemMetrics(SM_CYHSCROLL)), GetSysColor(COLOR_BTNFACE));
    MenuPaintBar(h, dc);
    ReleaseDC(h, dc);
}

// Gives painters that cannot see s_pressed the state of one button. During a press it turns false
// while the pointer is off the button and true again when it returns.
bool FrameButtonPressed(HWND window, int hit) { return s_pressed.window == window && s_pressed.hit == hit; }

int16_t FrameHitTest(HWND window, POINT screen) {
    Wnd* w = WndGet(window);
    return w ? frame_hit_test(w, screen) : HTNOWHERE;
}

LPCSTR FrameHitCursor(int hit) {
    switch (hit) {
    case HTLEFT: case HTRIGHT: return IDC_SIZEWE;
    case HTTOP: case HTBOTTOM: return IDC_SIZENS;
    case HTTOPLEFT: case HTBOTTOMRIGHT: return IDC_SIZENWSE;
    case HTTOPRIGHT: case HTBOTTOMLEFT: return IDC_SIZENESW;
    }
    return IDC_ARROW;
}

MINMAXINFO WndMinMaxInfo(HWND window) {
    MINMAXINFO m{};
    Wnd* w = WndGet(window);
    if (w == nullptr) return m;
    RECT area{0, 0, int16_t(ScreenWidth()), int16_t(ScreenHeight())};
    if (!WndIsTop(w)) GetClientRect(w->parent, &area);
    // The frame stands outside the area when maximised; the caption and menu stay.
    int b = frame_border(w);
    // On a 1024 by 768 screen with border 4 this gives a size of 1032 by 776 at -4,-4, which puts
    // all four borders just off the screen.
    m.ptMaxSize = POINT{int16_t(area.right - area.left + 2 * b), int16_t(area.bottom - area.top + 2 * b)};
    m.ptMaxPosition = POINT{int16_t(area.left - b), int16_t(area.top - b)};
    m.ptMinTrackSize = POINT{int16_t(GetSystemMetrics(SM_CXMIN)), int16_t(GetSystemMetrics(SM_CYMIN))};
    m.ptMaxTrackSize = POINT{int16_t(ScreenWidth() + 2 * b), int16_t(ScreenHeight() + 2 * b)};
    // The window's procedure can change the defaults through the pointer. It may also destroy the
    // window, so a caller holding a Wnd pointer must look it up again afterwards, as FrameTrack
    // does.
    SendMessage(window, WM_GETMINMAXINFO, 0, PtrToLParam(&m));
    return m;
}

// ---- tracking -------------------------------------------------------------------------------------------------------
namespace {

constexpr int kKeyStep = 8;   // pixels an arrow key moves or sizes by

// Works from the rectangle at the start and the total offset, not from the last step. Clamping
// therefore leaves no error behind: once the pointer is back within the limits, the edge follows
// it exactly again.
RECT frame_apply(const RECT& start, int hit, int dx, int dy, const MINMAXINFO& mm) {
    RECT r = start;
    if (hit == HTCAPTION) {
        OffsetRect(&r, dx, dy);
        return r;
    }
    // std::clamp is undefined when the upper bound is below the lower, and a window's answer to
    // WM_GETMINMAXINFO can bring that about. The minimum wins in that case.
    auto clamp_size = [](int v, int lo, int hi) { return std::clamp(v, lo, std::max(lo, hi)); };
    bool left = hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT;
    bool right = hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT;
    bool top = hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT;
    bool bottom = hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT;
    // The size is clamped, then the moving edge is measured from the fixed one, so the opposite
    // side never shifts. With left 100, right 300, a minimum of 100 and dx 150, the width 50
    // becomes 100 and left ends at 200.
    if (left) r.left = int16_t(start.right - clamp_size(start.right - start.left - dx, mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x));
    if (right) r.right = int16_t(start.left + clamp_size(start.right - start.left + dx, mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x));
    if (top) r.top = int16_t(start.bottom - clamp_size(start.bottom - start.top - dy, mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y));
    if (bottom) r.bottom = int16_t(start.top + clamp_size(start.bottom - start.top + dy, mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y));
    return r;
}

bool frame_is_mouse(UINT m) { return m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK; }
bool frame_is_nc_mouse(UINT m) { return m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK; }

// Holds a caption button down while the button is; true when released on it.
bool frame_track_button(HWND window, int hit, bool (*on_it)(HWND, int, POINT)) {
    s_pressed = Pressed{window, hit};
    if (Wnd* w = WndGet(window)) WndPaintNonClient(w);
    SetCapture(window);
    bool inside = true, quit = false;
    WPARAM quit_code = 0;
    // A dispatched message can destroy the window or move the capture elsewhere, so both are
    // checked before each wait.
    while (IsWindow(window) && GetCapture() == window) {
        MSG m;
        ModalWait r = ModalNextMessage(&m);
        // The quit message has now been taken out of the queue. It is noted here and posted again
        // at the end, so that the outer loop sees it too.
        if (r == MODAL_QUIT) { quit = true; quit_code = m.wParam; break; }
        if (r == MODAL_IDLE) { inside = false; break; }
        if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
            // The callback decides what counts as on the button, which lets this loop serve both
            // the caption boxes and the restore button in a menu bar. The frame is repainted when
            // the pointer crosses the button's edge, not on each move.
            bool now = on_it(window, hit, m.pt);
            if (now != inside) {
                inside = now;
                s_pressed.hit = now ? hit : HTNOWHERE;
                if (Wnd* w = WndGet(window)) WndPaintNonClient(w);
            }
            continue;
        }
        if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) {
            inside = on_it(window, hit, m.pt);
            break;
        }
        if (frame_is_mouse(m.message) || frame_is_nc_mouse(m.message) || m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN)
            continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    if (GetCapture() == window) ReleaseCapture();
    // Cleared before the last repaint, which would otherwise draw the button still pressed. The
    // window is looked up afresh because it may be gone.
    s_pressed = Pressed{};
    if (Wnd* w = WndGet(window)) {
        w->nc_dirty = true;
        WndPaintNonClient(w);
    }
    if (quit) PostQuitMessage(int(quit_code));
    return inside && IsWindow(window);
}

bool frame_on_caption_button(HWND window, int hit, POINT p) { return FrameHitTest(window, p) == hit; }

// The box and restore button of a maximised MDI child in a frame's bar, window coordinates.
bool frame_bar_buttons(HWND frame, RECT* box, RECT* restore) {
    RECT bar;
    // Fails without a maximised child or a menu bar and leaves box and restore unset, so callers
    // must test the result before reading them.
    if (MdiMaximizedChild(frame) == 0 || !MenuBarRect(frame, &bar)) return false;
    int size = GetSystemMetrics(SM_CXSIZE);
    *box = RECT{bar.left, bar.top, int16_t(bar.left + size), int16_t(bar.bottom - 1)};
    *restore = RECT{int16_t(bar.right - size), bar.top, bar.right, int16_t(bar.bottom - 1)};
    return true;
}

bool frame_on_bar_restore(HWND frame, int, POINT p) {
    RECT box, restore, wr;
    // The button rectangles are in window coordinates, so the screen point is shifted by the
    // frame's corner. The hit code is ignored, as this callback answers for one fixed button.
    GetWindowRect(frame, &wr);
    return frame_bar_buttons(frame, &box, &restore) && frame_in(restore, p.x - wr.left, p.y - wr.top);
}

void frame_update_system_menu(HWND window, HMENU menu) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return;
    // For a maximised window with all the style bits, Restore and Minimise are enabled while Move,
    // Size and Maximise are grey; in the normal state Restore alone is grey. The Close entry is
    // left as it is.
    bool min = (w->style & WS_MINIMIZE) != 0, max = (w->style & WS_MAXIMIZE) != 0;
    auto grey = [&](UINT id, bool off) { EnableMenuItem(menu, id, MF_BYCOMMAND | (off ? MF_GRAYED : MF_ENABLED)); };
    grey(UINT(SC_RESTORE), !min && !max);
    grey(UINT(SC_MOVE), max);
    grey(UINT(SC_SIZE), !(w->style & WS_THICKFRAME) || min || max);
    grey(UINT(SC_MINIMIZE), !(w->style & WS_MINIMIZEBOX) || min);
    grey(UINT(SC_MAXIMIZE), !(w->style & WS_MAXIMIZEBOX) || max);
}

// The nearest MDI child at or above window, or 0.
HWND frame_mdi_child_of(HWND window) {
    // Climbs through the parents and gives up at the first window without WS_CHILD, since such a
    // window is not an MDI child and none is looked for above it.
    for (HWND h = window; h && IsWindow(h); h = GetParent(h)) {
        Wnd* w = WndGet(h);
        if (w == nullptr || !(w->style & WS_CHILD)) return 0;
        if (frame_is_mdi_child(w)) return h;
    }
    return 0;
}

}  // namespace

void FrameTrack(HWND window, int hit, bool keyboard) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return;
    bool top_level = WndIsTop(w);
    RECT start = w->rect;
    // The press that started it, not wherever later queued input has put the pointer.
    DWORD pos = GetMessagePos();
    POINT origin{int16_t(LOWORD(pos)), int16_t(HIWORD(pos))};
    MINMAXINFO mm = WndMinMaxInfo(window);
    // WndMinMaxInfo sent a message, and its handler may have destroyed the window.
    if ((w = WndGet(window)) == nullptr) return;
    // A child stays within its parent's client area: the pointer is held there.
    RECT area{0, 0, int16_t(ScreenWidth()), int16_t(ScreenHeight())};
    if (!top_level) area = WndClientScreenRect(WndGet(w->parent));
    if (keyboard && hit == HTCAPTION) {
        // The pointer goes to the caption, as the place that moves.
        RECT wr = WndScreenRect(w);
        // The middle of the window across and of the caption down. The origin is set to the same
        // point, so putting the cursor there does not itself count as a drag.
        origin = POINT{int16_t((wr.left + wr.right) / 2), int16_t(wr.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2)};
        SetCursorPos(origin.x, origin.y);
    }
    int key_dx = 0, key_dy = 0;
    HCURSOR old_cursor = GetCursor();
    SetCursor(LoadCursor(0, hit == HTCAPTION ? IDC_SIZE : hit ? FrameHitCursor(hit) : IDC_SIZE));
    SetCapture(window);
    bool quit = false, cancel = false;
    WPARAM quit_code = 0;
    POINT last = origin;
    // Adds the pointer's distance from origin to the distance gathered from arrow keys, so both
    // can be mixed in one run. The area's right and bottom are exclusive, hence the - 1.
    auto apply = [&]() {
        // Keyboard sizing begins without an edge; until an arrow names one, a mouse move has
        // nothing to change.
        if (hit == HTNOWHERE) return;
        POINT p{int16_t(std::clamp<int>(last.x, area.left, area.right - 1)), int16_t(std::clamp<int>(last.y, area.top, area.bottom - 1))};
        RECT r = frame_apply(start, hit, p.x - origin.x + key_dx, p.y - origin.y + key_dy, mm);
        SetWindowPos(window, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    while (IsWindow(window) && GetCapture() == window) {
        MSG m;
        ModalWait r = ModalNextMessage(&m);
        if (r == MODAL_QUIT) { quit = true; quit_code = m.wParam; break; }
        if (r == MODAL_IDLE) break;
        UINT msg = m.message;
        if (msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE) {
            if (m.pt.x == last.x && m.pt.y == last.y) continue;
            // Under a window manager, a top-level window's drag is its business.
            if (top_level && !keyboard && hit != HTNOWHERE && ActiveBackend()->move_resize &&
                ActiveBackend()->move_resize(window, hit, origin.x, origin.y))
                break;
            last = m.pt;
            apply();
            continue;
        }
        if (msg == WM_LBUTTONUP || msg == WM_NCLBUTTONUP) break;
        // In keyboard mode no button is down at the start, so a press ends the run and keeps the
        // rectangle reached. In a mouse drag the release above does that.
        if ((msg == WM_LBUTTONDOWN || msg == WM_NCLBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_NCRBUTTONDOWN) && keyboard) break;
        if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
            WPARAM vk = m.wParam;
            if (vk == VK_ESCAPE) { cancel = true; break; }
            if (vk == VK_RETURN) break;
            if (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN) {
                if (hit == HTNOWHERE) {
                    // Keyboard sizing: the first arrow picks the edge.
                    hit = vk == VK_LEFT ? HTLEFT : vk == VK_RIGHT ? HTRIGHT : vk == VK_UP ? HTTOP : HTBOTTOM;
                    SetCursor(LoadCursor(0, FrameHitCursor(hit)));
                    // This key press chooses the edge and does not size. Pressing the right arrow
                    // twice from the start therefore widens the window by 8 pixels, not 16.
                    continue;
                }
                int step = kKeyStep;
                if (vk == VK_LEFT) key_dx -= step;
                if (vk == VK_RIGHT) key_dx += step;
                if (vk == VK_UP) key_dy -= step;
                if (vk == VK_DOWN) key_dy += step;
                apply();
            }
            continue;
        }
        if (msg == WM_KEYUP || msg == WM_SYSKEYUP || msg == WM_CHAR || msg == WM_SYSCHAR || frame_is_mouse(msg) ||
            frame_is_nc_mouse(msg))
            continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    // Another window may have taken the capture meanwhile, and it must keep it.
    if (GetCapture() == window) ReleaseCapture();
    // Each step was applied to the window at once, so cancelling means putting the first rectangle
    // back.
    if (cancel && IsWindow(window))
        SetWindowPos(window, 0, start.left, start.top, start.right - start.left, start.bottom - start.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    SetCursor(old_cursor);
    if (quit) PostQuitMessage(int(quit_code));
}

void FrameSystemMenu(HWND window, bool keyboard) {
    Wnd* w = WndGet(window);
    if (w == nullptr || !(w->style & WS_SYSMENU)) return;
    HMENU menu = GetSystemMenu(window, FALSE);
    if (menu == 0) return;
    frame_update_system_menu(window, menu);
    RECT wr = WndScreenRect(w);
    // An iconic window has no caption row, so its menu goes to the lower left corner. Otherwise it
    // is placed below the system box, one pixel further down for the line under the caption.
    int x = wr.left, y = wr.bottom;
    if (!(w->style & WS_MINIMIZE)) {
        FrameParts f = frame_parts(w);
        x = wr.left + f.sysbox.left;
        y = wr.top + f.sysbox.bottom + 1;
        // The child's parent is the mdiclient window; the parent of that one is the frame with the
        // menu bar.
        if (HWND frame = (w->style & WS_MAXIMIZE) && frame_is_mdi_child(w) ? GetParent(w->parent) : 0) {
            // A maximised child's box stands in the frame's bar.
            RECT box, restore, fr;
            if (frame_bar_buttons(frame, &box, &restore)) {
                GetWindowRect(frame, &fr);
                x = fr.left + box.left;
                y = fr.top + box.bottom + 1;
            }
        }
    }
    s_pressed = Pressed{window, HTSYSMENU};
    w->nc_dirty = true;
    MenuTrackPopupAt(window, menu, x, y, keyboard, true);
    // Left alone if something that ran while the menu was open has recorded a press on another
    // window.
    if (s_pressed.window == window) s_pressed = Pressed{};
    if ((w = WndGet(window)) != nullptr) w->nc_dirty = true;
}

RECT WndIconSlot(Wnd* w) {
    int width = GetSystemMetrics(SM_CXICON) * 2 + 8, height = GetSystemMetrics(SM_CYICON) + 20;
    RECT area{0, 0, int16_t(ScreenWidth()), int16_t(ScreenHeight())};
    if (!WndIsTop(w)) GetClientRect(w->parent, &area);
    std::vector<HWND> siblings;
    if (Wnd* p = WndGet(w->parent)) siblings = p->children;
    // The first slot from the bottom left that no other icon holds.
    for (int row = 0; row < 64; ++row)
        for (int col = 0; col < 64; ++col) {
            RECT r{int16_t(area.left + col * width), int16_t(area.bottom - (row + 1) * height),
                   int16_t(area.left + (col + 1) * width), int16_t(area.bottom - row * height)};
            // With slots 72 wide, an area 300 wide has columns ending at 72, 144, 216 and 288; a
            // fifth would end at 360, so the row above is tried next. Column 0 is exempt, so each
            // row offers a slot however narrow the area is.
            if (col > 0 && r.right > area.right) break;
            bool taken = false;
            for (HWND s : siblings) {
                Wnd* o = WndGet(s);
                if (o == nullptr || o == w || !(o->style & WS_MINIMIZE) || !(o->style & WS_VISIBLE)) continue;
                RECT i;
                if (IntersectRect(&i, &o->rect, &r)) { taken = true; break; }
            }
            if (!taken) return r;
        }
    // Reached when no slot tried was free; icons then share the bottom left one.
    return RECT{area.left, int16_t(area.bottom - height), int16_t(area.left + width), area.bottom};
}

// ---- the default procedure's share ------------------------------------------------------------------------------------
bool FrameDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // True means the message is dealt with and *result holds the answer; false hands it back to
    // the caller.
    Wnd* w = WndGet(window);
    if (w == nullptr) return false;
    *result = 0;
    // The halves are read as signed, because a window can reach left of or above the screen's
    // origin.
    POINT at{int16_t(LOWORD(DWORD(lParam))), int16_t(HIWORD(DWORD(lParam)))};
    switch (message) {
    case WM_NCHITTEST:
        *result = frame_hit_test(w, at);
        return true;
    case WM_NCLBUTTONDOWN: {
        int hit = int16_t(wParam);
        switch (hit) {
        case HTCAPTION:
            // Presses on the frame become WM_SYSCOMMAND messages, not direct calls, so a window
            // procedure can step in. The low four bits tell how the command began: HTCAPTION is
            // nonzero, which the SC_MOVE case takes as a mouse drag, while 0 means the keyboard.
            SendMessage(window, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
            return true;
        case HTLEFT: case HTRIGHT: case HTTOP: case HTTOPLEFT: case HTTOPRIGHT: case HTBOTTOM: case HTBOTTOMLEFT:
        case HTBOTTOMRIGHT:
            // Packs the edge into the low four bits, from 1 for HTLEFT to 8 for HTBOTTOMRIGHT, and
            // leaves 0 to mean sizing by keyboard. The SC_SIZE case reverses this.
            SendMessage(window, WM_SYSCOMMAND, SC_SIZE | WPARAM(hit - HTLEFT + 1), lParam);
            return true;
        case HTSYSMENU:
            FrameSystemMenu(window, false);
            return true;
        case HTMINBUTTON:
            if (frame_track_button(window, hit, frame_on_caption_button)) SendMessage(window, WM_SYSCOMMAND, SC_MINIMIZE, lParam);
            return true;
        case HTMAXBUTTON:
            if (frame_track_button(window, hit, frame_on_caption_button))
                SendMessage(window, WM_SYSCOMMAND, IsZoomed(window) ? SC_RESTORE : SC_MAXIMIZE, lParam);
            return true;
        case HTVSCROLL: case HTHSCROLL: {
            int bar = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
            RECT c = WndClientScreenRect(w);
            RECT r = bar == SB_VERT ? RECT{c.right, c.top, int16_t(c.right + GetSystemMetrics(SM_CXVSCROLL)), c.bottom}
                                    : RECT{c.left, c.bottom, c.right, int16_t(c.bottom + GetSystemMetrics(SM_CYHSCROLL))};
            ScrollBarTrack(window, bar, window, 0, r, bar == SB_VERT, at);
            return true;
        }
        case HTMENU: {
            // A maximised child's box and restore button in the bar.
            RECT box, restore, wr;
            GetWindowRect(window, &wr);
            if (!frame_bar_buttons(window, &box, &restore)) return false;
            HWND child = MdiMaximizedChild(window);
            if (frame_in(box, at.x - wr.left, at.y - wr.top)) {
                FrameSystemMenu(child, false);
                return true;
            }
            if (frame_in(restore, at.x - wr.left, at.y - wr.top)) {
                // The child is checked again after the tracking, as it may have been closed
                // meanwhile.
                if (frame_track_button(window, kHitBarRestore, frame_on_bar_restore) && IsWindow(child))
                    SendMessage(child, WM_SYSCOMMAND, SC_RESTORE, 0);
                return true;
            }
            return false;
        }
        }
        return false;
    }
    case WM_NCLBUTTONDBLCLK: {
        int hit = int16_t(wParam);
        // On a bar the second of two fast presses is a press again: the trough pages twice.
        if (hit == HTVSCROLL || hit == HTHSCROLL) return FrameDefWindowProc(window, WM_NCLBUTTONDOWN, wParam, lParam, result);
        if (hit == HTCAPTION) {
            if (IsIconic(window)) SendMessage(window, WM_SYSCOMMAND, SC_RESTORE, lParam);
            else if (w->style & WS_MAXIMIZEBOX)
                SendMessage(window, WM_SYSCOMMAND, IsZoomed(window) ? SC_RESTORE : SC_MAXIMIZE, lParam);
            return true;
        }
        if (hit == HTSYSMENU) {
            SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            return true;
        }
        if (hit == HTMENU) {
            RECT box, restore, wr;
            GetWindowRect(window, &wr);
            if (frame_bar_buttons(window, &box, &restore) && frame_in(box, at.x - wr.left, at.y - wr.top)) {
                SendMessage(MdiMaximizedChild(window), WM_SYSCOMMAND, SC_CLOSE, 0);
                return true;
            }
        }
        return false;
    }
    case WM_SYSCHAR:
        // Alt+Space: the window's system menu; Alt+minus: the MDI child's.
        if (wParam == ' ' || wParam == '-') {
            // For minus, a window in an MDI child finds that child by climbing. Windows of the
            // frame itself lie in none, get 0 and go on to the search below.
            HWND target = wParam == ' ' ? (WndTop(w) ? WndTop(w)->self : 0) : frame_mdi_child_of(window);
            if (wParam == '-' && target == 0) {
                // From the frame: the active child.
                if (Wnd* t = WndTop(w)) {
                    for (HWND c : t->children) {
                        Wnd* cw = WndGet(c);
                        const WndClass* cc = cw ? WndClassAt(cw->cls) : nullptr;
                        if (cc && cc->name == "mdiclient") target = HWND(LOWORD(DWORD(SendMessage(c, WM_MDIGETACTIVE, 0, 0))));
                    }
                }
            }
            if (target) SendMessage(target, WM_SYSCOMMAND, SC_KEYMENU, LPARAM(wParam));
            else MessageBeep(0);
            return true;
        }
        return false;
    case WM_SYSCOMMAND:
        // The low four bits carry the edge or the kind of start, so they are masked off before
        // commands are compared.
        switch (wParam & 0xFFF0) {
        case SC_MOVE:
            if (!IsZoomed(window)) FrameTrack(window, HTCAPTION, (wParam & 0x000F) == 0);
            return true;
        case SC_SIZE: {
            if (!(w->style & WS_THICKFRAME) || IsZoomed(window) || IsIconic(window)) return true;
            int edge = int(wParam & 0x000F);
            // An edge of 1 gives HTLEFT back; 0 starts keyboard sizing with no edge chosen yet.
            FrameTrack(window, edge ? HTLEFT + edge - 1 : HTNOWHERE, edge == 0);
            return true;
        }
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); return true;
        case SC_MAXIMIZE: ShowWindow(window, SW_SHOWMAXIMIZED); return true;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); return true;
        case SC_CLOSE: SendMessage(window, WM_CLOSE, 0, 0); return true;
        case SC_KEYMENU:
            // Space and minus arrive from the WM_SYSCHAR case, which has already picked the
            // window. Another key is taken here and does nothing.
            if (lParam == ' ' || lParam == '-') FrameSystemMenu(window, true);
            return true;
        }
        return true;
    case WM_SETCURSOR:
        return false;
    }
    return false;
}
