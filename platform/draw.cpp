// Lines and shapes with binary raster operations, rectangle fills, and
// scrolling a window's pixels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/wnd.h"

namespace {

// Binary raster operation: bit (p<<1 | d) of (mode - 1) gives the result.
inline uint32_t draw_rop2(int mode, uint32_t p, uint32_t d, uint32_t mask) {
    // With R2_COPYPEN (13) the code is 12, which sets bits 4 and 8, so (p & ~d) \| (p & d) leaves
    // p. With R2_NOT (6) the code is 5, which leaves ~d whatever the pen is.
    int code = mode - 1;
    uint32_t r = 0;
    if (code & 1) r |= ~p & ~d;
    if (code & 2) r |= ~p & d;
    if (code & 4) r |= p & ~d;
    if (code & 8) r |= p & d;
    // The complements above set bits beyond the pixel's width, so the result is cut back to the
    // bits the surface uses.
    return r & mask;
}

uint32_t draw_mask(const Surface* s) { return s->bytes == 3 ? 0xFFFFFF : (DisplayBits() == 4 ? 0x0F : 0xFF); }

void draw_plot(DeviceContext* dc, const std::vector<Target>& targets, int x, int y, uint32_t pen, int mode) {
    for (const Target& t : targets) {
        int sx = x + t.ox, sy = y + t.oy;
        // Clip rectangles are compared after the target's offset is added, so they are in surface
        // coordinates, with right and bottom exclusive.
        for (const RECT& c : t.clip) {
            if (sx < c.left || sx >= c.right || sy < c.top || sy >= c.bottom) continue;
            uint32_t d = SurfaceGet(t.surface, sx, sy);
            SurfacePut(t.surface, sx, sy, draw_rop2(mode, pen, d, draw_mask(t.surface)));
            SurfaceMarkDirty(t.surface, RECT{int16_t(sx), int16_t(sy), int16_t(sx + 1), int16_t(sy + 1)});
            // One write per target is enough. If clip rectangles overlapped, a second pass would
            // apply the operation again, and an inverting mode would cancel itself.
            break;
        }
    }
}

// Bresenham from (x0, y0) towards (x1, y1); the end point is left out.
void draw_line(DeviceContext* dc, int x0, int y0, int x1, int y1, uint32_t pen, int mode) {
    const std::vector<Target>& targets = GdiTargets(dc);
    // dy is kept negative so that one error term serves both axes. From (0,0) to (3,1), dx is 3,
    // dy is -1 and err starts at 2; the plotted pixels are (0,0), (1,0) and (2,1).
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int x = x0, y = y0;
    // The test comes before the plot, so a line of zero length draws nothing.
    while (x != x1 || y != y1) {
        draw_plot(dc, targets, x, y, pen, mode);
        int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x += sx; }
        if (e2 <= dx) { err += dx; y += sy; }
    }
}

// On false, *pixel is left unset, so callers must check the result before using the colour.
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
    // A missing brush or style 1 leaves the area untouched; Rectangle skips its interior on the
    // same test.
    if (b == nullptr || b->style == 1) return;
    GdiFill(dc, r, GdiColour(dc, b->colour), PATCOPY);
}

}  // namespace

DWORD MoveTo(HDC dc, int x, int y) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return 0;
    // x goes in the low word and y in the high word: (10, 20) gives 0x0014000A. The WORD casts
    // stop a negative x from spilling into y.
    DWORD old = DWORD(MAKELONG(WORD(d->pos.x), WORD(d->pos.y)));
    d->pos = POINT{int16_t(x), int16_t(y)};
    return old;
}

BOOL LineTo(HDC dc, int x, int y) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return FALSE;
    uint32_t pen;
    if (draw_pen(d, &pen)) draw_line(d, d->pos.x, d->pos.y, x, y, pen, d->rop2);
    // The position moves even when no pen draws. As draw_line omits the end point, the next LineTo
    // starts on that pixel and a joint is not plotted twice.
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
    // With a pen, the interior shrinks by one pixel on each side so that it does not touch the
    // outline: 0,0,10,10 fills 1 to 8 and outlines 0 and 9. Without one, the brush covers the
    // whole rectangle.
    int in = outline ? 1 : 0;
    GdiObject* b = GdiObj(d->brush, OBJ_BRUSH);
    if (b && b->style != 1) {
        uint32_t v = GdiColour(d, b->colour);
        RECT inner{int16_t(left + in), int16_t(top + in), int16_t(right - in), int16_t(bottom - in)};
        // R2_COPYPEN ignores the destination, so a block fill does the job; other modes must
        // combine with each existing pixel.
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
        // Each leg omits its end point, which the next leg plots as its start. A 3 by 3 rectangle
        // gives four legs of two pixels, eight in all.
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
    // The fill uses PATCOPY, so the DC's rop2 mode has no effect here. The result is 1 even when
    // the brush paints nothing.
    draw_fill_brush(d, *rect, brush);
    return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || rect == nullptr || IsRectEmpty(rect)) return 0;
    const RECT& r = *rect;
    draw_fill_brush(d, RECT{r.left, r.top, r.right, int16_t(r.top + 1)}, brush);
    draw_fill_brush(d, RECT{r.left, int16_t(r.bottom - 1), r.right, r.bottom}, brush);
    // The top and bottom strips already hold the corners, so the side strips run only between
    // them.
    draw_fill_brush(d, RECT{r.left, int16_t(r.top + 1), int16_t(r.left + 1), int16_t(r.bottom - 1)}, brush);
    draw_fill_brush(d, RECT{int16_t(r.right - 1), int16_t(r.top + 1), r.right, int16_t(r.bottom - 1)}, brush);
    return 1;
}

void InvertRect(HDC dc, const RECT* rect) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || rect == nullptr) return;
    // DSTINVERT depends only on the destination, so the colour argument of 0 is not used.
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
        // In a frame one pixel high, both edges are the same row, and inverting it twice would
        // erase it.
        if (r.bottom - 1 > r.top) draw_plot(d, targets, x, r.bottom - 1, mask, R2_NOT);
    }
    // The sides leave out the top and bottom rows, so no corner is inverted a second time.
    for (int y = r.top + 1; y < r.bottom - 1; y += 2) {
        draw_plot(d, targets, r.left, y, mask, R2_NOT);
        if (r.right - 1 > r.left) draw_plot(d, targets, r.right - 1, y, mask, R2_NOT);
    }
}

void GdiScrollClient(Wnd* w, int dx, int dy) {
    Wnd* top = WndTop(w);
    if (top == nullptr || !top->surface || !WndVisible(w)) return;
    Surface* s = top->surface.get();
    ClipRegion vis = WndVisibleRegion(w, true);
    if (vis.empty()) return;
    RECT origin = WndScreenRect(top);
    RECT client = WndClientScreenRect(w);
    // Pixels are held in the top window's surface, so the client rectangle is moved from screen to
    // surface coordinates.
    OffsetRect(&client, -origin.left, -origin.top);
    // Reads come from a copy because source and destination overlap; reading the live surface
    // could pick up pixels already moved.
    Surface copy = *s;
    for (const RECT& c : vis) {
        for (int y = c.top; y < c.bottom; ++y) {
            int sy = y - dy;
            // Pixels whose source falls outside the client area keep their old contents. With dy =
            // -10 and client rows 0 to 99, row 5 takes row 15, while rows 90 to 99 stay as they
            // were.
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
