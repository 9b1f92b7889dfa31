// Lines and shapes with binary raster operations, rectangle fills, the
// non-client parts of windows, and scrolling a window's pixels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/wnd.h"
#include "platform/menu.h"

namespace {

// Binary raster operation: bit (p<<1 | d) of (mode - 1) gives the result.
inline uint32_t draw_rop2(int mode, uint32_t p, uint32_t d, uint32_t mask) {
    int code = mode - 1;
    uint32_t r = 0;
    if (code & 1) r |= ~p & ~d;
    if (code & 2) r |= ~p & d;
    if (code & 4) r |= p & ~d;
    if (code & 8) r |= p & d;
    return r & mask;
}

uint32_t draw_mask(const Surface* s) { return s->bytes == 3 ? 0xFFFFFF : (DisplayBits() == 4 ? 0x0F : 0xFF); }

void draw_plot(DeviceContext* dc, const std::vector<Target>& targets, int x, int y, uint32_t pen, int mode) {
    for (const Target& t : targets) {
        int sx = x + t.ox, sy = y + t.oy;
        for (const RECT& c : t.clip) {
            if (sx < c.left || sx >= c.right || sy < c.top || sy >= c.bottom) continue;
            uint32_t d = SurfaceGet(t.surface, sx, sy);
            SurfacePut(t.surface, sx, sy, draw_rop2(mode, pen, d, draw_mask(t.surface)));
            SurfaceMarkDirty(t.surface, RECT{int16_t(sx), int16_t(sy), int16_t(sx + 1), int16_t(sy + 1)});
            break;
        }
    }
}

// Bresenham from (x0, y0) towards (x1, y1); the end point is left out.
void draw_line(DeviceContext* dc, int x0, int y0, int x1, int y1, uint32_t pen, int mode) {
    const std::vector<Target>& targets = GdiTargets(dc);
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int x = x0, y = y0;
    while (x != x1 || y != y1) {
        draw_plot(dc, targets, x, y, pen, mode);
        int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x += sx; }
        if (e2 <= dx) { err += dx; y += sy; }
    }
}

bool draw_pen(DeviceContext* dc, uint32_t* pixel) {
    GdiObject* p = GdiObj(dc->pen, OBJ_PEN);
    if (p == nullptr || p->style == PS_NULL) return false;
    *pixel = GdiColour(dc, p->colour);
    return true;
}

HBRUSH draw_brush_handle(HBRUSH brush) {
    // Class backgrounds name system colours as COLOR_x + 1.
    if (brush > 0 && brush <= COLOR_COUNT) return GetSysColorBrush(brush - 1);
    return brush;
}

void draw_fill_brush(DeviceContext* dc, const RECT& r, HBRUSH brush) {
    GdiObject* b = GdiObj(draw_brush_handle(brush), OBJ_BRUSH);
    if (b == nullptr || b->style == 1) return;
    GdiFill(dc, r, GdiColour(dc, b->colour), PATCOPY);
}

}  // namespace

DWORD MoveTo(HDC dc, int x, int y) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return 0;
    DWORD old = DWORD(MAKELONG(WORD(d->pos.x), WORD(d->pos.y)));
    d->pos = POINT{int16_t(x), int16_t(y)};
    return old;
}

BOOL LineTo(HDC dc, int x, int y) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return FALSE;
    uint32_t pen;
    if (draw_pen(d, &pen)) draw_line(d, d->pos.x, d->pos.y, x, y, pen, d->rop2);
    d->pos = POINT{int16_t(x), int16_t(y)};
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return FALSE;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    uint32_t pen;
    bool outline = draw_pen(d, &pen);
    int in = outline ? 1 : 0;
    GdiObject* b = GdiObj(d->brush, OBJ_BRUSH);
    if (b && b->style != 1) {
        uint32_t v = GdiColour(d, b->colour);
        RECT inner{int16_t(left + in), int16_t(top + in), int16_t(right - in), int16_t(bottom - in)};
        if (d->rop2 == R2_COPYPEN) {
            GdiFill(d, inner, v, PATCOPY);
        } else {
            const std::vector<Target>& targets = GdiTargets(d);
            for (int y = inner.top; y < inner.bottom; ++y)
                for (int x = inner.left; x < inner.right; ++x) draw_plot(d, targets, x, y, v, d->rop2);
        }
    }
    if (outline && right - left >= 1 && bottom - top >= 1) {
        // Each edge pixel once, so that XOR-type modes undo themselves.
        int r = right - 1, bt = bottom - 1;
        draw_line(d, left, top, r, top, pen, d->rop2);
        draw_line(d, r, top, r, bt, pen, d->rop2);
        draw_line(d, r, bt, left, bt, pen, d->rop2);
        draw_line(d, left, bt, left, top, pen, d->rop2);
        if (r == left || bt == top) draw_plot(d, GdiTargets(d), r, bt, pen, d->rop2);
    }
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || rect == nullptr) return 0;
    draw_fill_brush(d, *rect, brush);
    return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || rect == nullptr || IsRectEmpty(rect)) return 0;
    const RECT& r = *rect;
    draw_fill_brush(d, RECT{r.left, r.top, r.right, int16_t(r.top + 1)}, brush);
    draw_fill_brush(d, RECT{r.left, int16_t(r.bottom - 1), r.right, r.bottom}, brush);
    draw_fill_brush(d, RECT{r.left, int16_t(r.top + 1), int16_t(r.left + 1), int16_t(r.bottom - 1)}, brush);
    draw_fill_brush(d, RECT{int16_t(r.right - 1), int16_t(r.top + 1), r.right, int16_t(r.bottom - 1)}, brush);
    return 1;
}

void InvertRect(HDC dc, const RECT* rect) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || rect == nullptr) return;
    GdiFill(d, *rect, 0, DSTINVERT);
}

void DrawFocusRect(HDC dc, const RECT* rect) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || rect == nullptr || IsRectEmpty(rect)) return;
    // A dotted frame inverted pixel by pixel: drawing it twice removes it.
    const std::vector<Target>& targets = GdiTargets(d);
    const RECT& r = *rect;
    uint32_t mask = 0xFFFFFF;
    for (int x = r.left; x < r.right; x += 2) {
        draw_plot(d, targets, x, r.top, mask, R2_NOT);
        if (r.bottom - 1 > r.top) draw_plot(d, targets, x, r.bottom - 1, mask, R2_NOT);
    }
    for (int y = r.top + 1; y < r.bottom - 1; y += 2) {
        draw_plot(d, targets, r.left, y, mask, R2_NOT);
        if (r.right - 1 > r.left) draw_plot(d, targets, r.right - 1, y, mask, R2_NOT);
    }
}

// ---- non-client parts -------------------------------------------------------------------------------------------
void WndPaintNonClient(Wnd* w) {
    w->nc_dirty = false;
    if (!WndVisible(w)) return;
    RECT in = WndInsets(w);
    if (in.left == 0 && in.top == 0 && in.right == 0 && in.bottom == 0) return;
    HWND h = w->self;
    HDC dc = GdiWindowDC(h, false, nullptr);
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    RECT wr = WndScreenRect(w);
    int width = wr.right - wr.left, height = wr.bottom - wr.top;
    RECT client{in.left, in.top, int16_t(width - in.right), int16_t(height - in.bottom)};
    // Only the non-client area: the client keeps its own pixels.
    d->has_user_clip = false;
    ClipRegion keep{RECT{0, 0, int16_t(width), int16_t(height)}};
    RegionSubtract(&keep, client);
    bool active = WndTop(w) && WndTop(w)->self == GetActiveWindow();
    auto fill = [&](RECT r, COLORREF c) {
        for (const RECT& k : keep) {
            RECT i;
            if (IntersectRect(&i, &r, &k)) GdiFill(d, i, GdiColour(d, c), PATCOPY);
        }
    };
    int b = GetSystemMetrics(SM_CXBORDER);
    int frame = (w->style & WS_THICKFRAME) ? GetSystemMetrics(SM_CXFRAME) : ((w->style & WS_DLGFRAME) && !(w->style & WS_BORDER)) ? GetSystemMetrics(SM_CXDLGFRAME) : b;
    fill(RECT{0, 0, int16_t(width), int16_t(height)}, GetSysColor(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
    // Outer and inner outlines.
    COLORREF edge = GetSysColor(COLOR_WINDOWFRAME);
    fill(RECT{0, 0, int16_t(width), int16_t(b)}, edge);
    fill(RECT{0, int16_t(height - b), int16_t(width), int16_t(height)}, edge);
    fill(RECT{0, 0, int16_t(b), int16_t(height)}, edge);
    fill(RECT{int16_t(width - b), 0, int16_t(width), int16_t(height)}, edge);
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        int cap_top = frame, cap_bottom = frame + GetSystemMetrics(SM_CYCAPTION) - b;
        RECT cap{int16_t(frame), int16_t(cap_top), int16_t(width - frame), int16_t(cap_bottom - b)};
        fill(cap, GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        fill(RECT{int16_t(frame), int16_t(cap_bottom - b), int16_t(width - frame), int16_t(cap_bottom)}, edge);
        std::string title = w->title;
        MdiFrameCaption(h, &title);
        if (!title.empty()) {
            COLORREF old_text = d->text;
            int old_mode = d->bk_mode;
            d->text = GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT);
            d->bk_mode = TRANSPARENT;
            int tw = GdiTextWidth(d, title.data(), int(title.size()));
            TEXTMETRIC tm;
            GdiFontMetrics(d, &tm);
            int tx = cap.left + std::max(0, (cap.right - cap.left - tw) / 2);
            int ty = cap.top + std::max(0, (cap.bottom - cap.top - tm.tmHeight) / 2);
            GdiDrawText(d, tx, ty, title.data(), int(title.size()), &cap);
            d->text = old_text;
            d->bk_mode = old_mode;
        }
    }
    // Scroll bars: a track with the thumb at the position.
    for (int bar = 0; bar < 2; ++bar) {
        const ScrollState& s = w->scroll[bar];
        if (!s.shown) continue;
        RECT track = bar == SB_VERT
            ? RECT{client.right, client.top, int16_t(client.right + GetSystemMetrics(SM_CXVSCROLL)), client.bottom}
            : RECT{client.left, client.bottom, client.right, int16_t(client.bottom + GetSystemMetrics(SM_CYHSCROLL))};
        fill(track, GetSysColor(COLOR_SCROLLBAR));
        int len = bar == SB_VERT ? track.bottom - track.top : track.right - track.left;
        int thumb = 17;
        int range = s.max - s.min;
        int room = std::max(0, len - 3 * thumb);
        int at = thumb + (range > 0 ? int(int64_t(s.pos - s.min) * room / range) : 0);
        RECT t = bar == SB_VERT ? RECT{track.left, int16_t(track.top + at), track.right, int16_t(track.top + at + thumb)}
                                : RECT{int16_t(track.left + at), track.top, int16_t(track.left + at + thumb), track.bottom};
        fill(t, GetSysColor(COLOR_BTNFACE));
    }
    MenuPaintBar(h, dc);
    ReleaseDC(h, dc);
}

void GdiScrollClient(Wnd* w, int dx, int dy) {
    Wnd* top = WndTop(w);
    if (top == nullptr || !top->surface || !WndVisible(w)) return;
    Surface* s = top->surface.get();
    ClipRegion vis = WndVisibleRegion(w, true);
    if (vis.empty()) return;
    RECT origin = WndScreenRect(top);
    RECT client = WndClientScreenRect(w);
    OffsetRect(&client, -origin.left, -origin.top);
    Surface copy = *s;
    for (const RECT& c : vis) {
        for (int y = c.top; y < c.bottom; ++y) {
            int sy = y - dy;
            if (sy < client.top || sy >= client.bottom) continue;
            for (int x = c.left; x < c.right; ++x) {
                int sx = x - dx;
                if (sx < client.left || sx >= client.right) continue;
                SurfacePut(s, x, y, SurfaceGet(&copy, sx, sy));
            }
        }
        SurfaceMarkDirty(s, c);
    }
}
