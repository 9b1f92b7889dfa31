// The system colour table and the drawing pieces of the classic look, shared
// by the frames, menus, scroll bars and controls.
#include "platform/look.h"

#include <algorithm>

#include "platform/wnd.h"

namespace {

// Draws the standard window parts as plain filled rectangles; the focus rectangle alone goes to
// DrawFocusRect. look_rect resolves the colour for the DC and fills up to but not including right
// and bottom, and glyphs and triangles are broken into such fills. The functions taking an HDC
// look it up with GdiDC and draw nothing when that gives null. Fills are opaque, so order matters:
// a background comes first, then its outline, then the mark on top. No state is kept between
// calls.
void look_rect(DeviceContext* d, int left, int top, int right, int bottom, COLORREF colour) {
    if (right <= left || bottom <= top) return;
    GdiFill(d, RECT{int16_t(left), int16_t(top), int16_t(right), int16_t(bottom)}, GdiColour(d, colour), PATCOPY);
}

// Rows of a small glyph, bit 0 of each row the leftmost pixel.
void look_glyph(DeviceContext* d, int x, int y, const uint16_t* rows, int count, COLORREF colour) {
    // A row of 0x71 has bits 0, 4, 5 and 6 set and so becomes two fills: column 0 alone, then
    // columns 4 to 6. Clear bits are not touched, so whatever lies behind shows through.
    for (int row = 0; row < count; ++row) {
        // Runs of set bits as one fill each.
        uint16_t bits = rows[row];
        // Ends once no set bit is left at or above col, so an empty row costs nothing. The shift
        // works on an int, so col may reach 16 when bit 15 is set.
        for (int col = 0; bits >> col; ) {
            if (!((bits >> col) & 1)) { ++col; continue; }
            int start = col;
            while ((bits >> col) & 1) ++col;
            look_rect(d, x + start, y + row, x + col, y + row + 1, colour);
        }
    }
}

// A triangle of `size` rows, base 2 x size - 1, its tip at (tx, ty).
void look_triangle(DeviceContext* d, int tx, int ty, int direction, int size, COLORREF colour) {
    // Strip k lies k pixels from the tip and is 2k + 1 pixels long: size 4 gives 1, 3, 5 and 7. A
    // size of 0 or less draws nothing.
    for (int k = 0; k < size; ++k) {
        switch (direction) {
        case LOOK_UP: look_rect(d, tx - k, ty + k, tx + k + 1, ty + k + 1, colour); break;
        case LOOK_DOWN: look_rect(d, tx - k, ty - k, tx + k + 1, ty - k + 1, colour); break;
        case LOOK_LEFT: look_rect(d, tx + k, ty - k, tx + k + 1, ty + k + 1, colour); break;
        // Pointing right, which also serves a direction outside the four constants.
        default: look_rect(d, tx - k, ty - k, tx - k + 1, ty + k + 1, colour); break;
        }
    }
}

// 7 x 7 tick.
const uint16_t kCheckMark[7] = {0x40, 0x60, 0x71, 0x3B, 0x1F, 0x0E, 0x04};
// 12 x 12 circle: its outline, its inside and the 6 x 6 dot.
const uint16_t kRadioRing[12] = {0x0F0, 0x30C, 0x402, 0x402, 0x801, 0x801, 0x801, 0x801, 0x402, 0x402, 0x30C, 0x0F0};
// Shares no set bit with the ring, and the corners outside the circle are in neither, so they keep
// the background.
const uint16_t kRadioInside[12] = {0x000, 0x0F0, 0x3FC, 0x3FC, 0x7FE, 0x7FE, 0x7FE, 0x7FE, 0x3FC, 0x3FC, 0x0F0, 0x000};
const uint16_t kRadioDot[12] = {0, 0, 0, 0x0F0, 0x1F8, 0x1F8, 0x1F8, 0x1F8, 0x0F0, 0, 0, 0};

}  // namespace

COLORREF GetSysColor(int index) {
    // The default colour scheme, by COLOR_* index.
    static const COLORREF colours[COLOR_COUNT] = {
        RGB(192, 192, 192),   // COLOR_SCROLLBAR
        RGB(0, 128, 128),     // COLOR_BACKGROUND
        RGB(0, 0, 128),       // COLOR_ACTIVECAPTION
        RGB(255, 255, 255),   // COLOR_INACTIVECAPTION
        RGB(255, 255, 255),   // COLOR_MENU
        RGB(255, 255, 255),   // COLOR_WINDOW
        RGB(0, 0, 0),         // COLOR_WINDOWFRAME
        RGB(0, 0, 0),         // COLOR_MENUTEXT
        RGB(0, 0, 0),         // COLOR_WINDOWTEXT
        RGB(255, 255, 255),   // COLOR_CAPTIONTEXT
        RGB(192, 192, 192),   // COLOR_ACTIVEBORDER
        RGB(192, 192, 192),   // COLOR_INACTIVEBORDER
        RGB(128, 128, 128),   // COLOR_APPWORKSPACE
        RGB(0, 0, 128),       // COLOR_HIGHLIGHT
        RGB(255, 255, 255),   // COLOR_HIGHLIGHTTEXT
        RGB(192, 192, 192),   // COLOR_BTNFACE
        RGB(128, 128, 128),   // COLOR_BTNSHADOW
        RGB(128, 128, 128),   // COLOR_GRAYTEXT
        RGB(0, 0, 0),         // COLOR_BTNTEXT
        RGB(0, 0, 0),         // COLOR_INACTIVECAPTIONTEXT
        RGB(255, 255, 255),   // COLOR_BTNHIGHLIGHT
    };
    // An index out of range gives 0, which is also black, so a caller can't tell the two apart.
    return index >= 0 && index < COLOR_COUNT ? colours[index] : 0;
}

void LookFill(HDC dc, const RECT& r, COLORREF colour) {
    if (DeviceContext* d = GdiDC(dc)) look_rect(d, r.left, r.top, r.right, r.bottom, colour);
}

// Draws one ring per pixel of thickness, each one pixel further in than the last.
void LookFrame(HDC dc, const RECT& r, COLORREF colour, int thickness) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    for (int i = 0; i < thickness; ++i) {
        int l = r.left + i, t = r.top + i, rr = r.right - i, b = r.bottom - i;
        // Stops when the rings have met in the middle, so a large thickness just fills r: at 5
        // pixels wide, ring 2 is the single middle column and ring 3 would be inverted.
        if (rr <= l || b <= t) break;
        look_rect(d, l, t, rr, t + 1, colour);
        look_rect(d, l, b - 1, rr, b, colour);
        // The sides leave the corners to the top and bottom strips. In a ring one or two pixels
        // high they are empty, and look_rect drops them.
        look_rect(d, l, t + 1, l + 1, b - 1, colour);
        look_rect(d, rr - 1, t + 1, rr, b - 1, colour);
    }
}

void LookBevel(HDC dc, const RECT& r, int depth, bool sunken) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    // `light` is the colour of the top and left edges, so for a sunken bevel it holds the shadow
    // colour.
    COLORREF light = GetSysColor(sunken ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    COLORREF dark = GetSysColor(sunken ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
    for (int i = 0; i < depth; ++i) {
        int l = r.left + i, t = r.top + i, rr = r.right - i, b = r.bottom - i;
        if (rr <= l || b <= t) break;
        // The shadow owns the bottom-left and top-right corners.
        look_rect(d, l, t, rr - 1, t + 1, light);
        look_rect(d, l, t + 1, l + 1, b - 1, light);
        // The four strips cover a ring without overlap: in a 10 x 10 one they take 9 + 8 + 10 + 9
        // = 36 pixels, the whole ring. Changing one strip's end means changing its neighbour's.
        look_rect(d, l, b - 1, rr, b, dark);
        look_rect(d, rr - 1, t, rr, b - 1, dark);
    }
}

RECT LookFace(HDC dc, const RECT& r, int depth, bool sunken) {
    LookFill(dc, r, GetSysColor(COLOR_BTNFACE));
    LookBevel(dc, r, depth, sunken);
    // Worked out from r alone, so the caller gets the inside even when there is no DC to draw in.
    // A 20 x 20 face of depth 2 gives 2 to 18 on both axes.
    RECT in = r;
    InflateRect(&in, -depth, -depth);
    return in;
}

void LookButtonFrame(HDC dc, const RECT& r) {
    DeviceContext* d = GdiDC(dc);
    // Below 3 pixels nothing would be left of an edge once its two corners are taken away.
    if (d == nullptr || r.right - r.left < 3 || r.bottom - r.top < 3) return;
    COLORREF c = GetSysColor(COLOR_WINDOWFRAME);
    look_rect(d, r.left + 1, r.top, r.right - 1, r.top + 1, c);
    look_rect(d, r.left + 1, r.bottom - 1, r.right - 1, r.bottom, c);
    look_rect(d, r.left, r.top + 1, r.left + 1, r.bottom - 1, c);
    look_rect(d, r.right - 1, r.top + 1, r.right, r.bottom - 1, c);
}

void LookFocus(HDC dc, const RECT& r) { DrawFocusRect(dc, &r); }

void LookArrow(HDC dc, const RECT& r, int direction, bool grey, int size) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    // Without a given size the triangle takes about a quarter of the shorter side, at least 2
    // rows: 16 x 16 gives 17 / 4 = 4, and 13 x 13 gives 14 / 4 = 3.
    if (size <= 0) size = std::max(2, (std::min(w, h) + 1) / 4);
    COLORREF colour = GetSysColor(grey ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    // The middle pixel; with an even width the left one of the two, so 16 gives 7.
    int cx = r.left + (w - 1) / 2, cy = r.top + (h - 1) / 2;
    // The triangle's middle on the rectangle's middle.
    switch (direction) {
    // The tip is moved so that opposite arrows cover the same rows: with size 4, up starts at cy -
    // 1 and down at cy + 2, and both fill cy - 1 to cy + 2.
    case LOOK_UP: look_triangle(d, cx, cy - (size - 1) / 2, LOOK_UP, size, colour); break;
    case LOOK_DOWN: look_triangle(d, cx, cy + size / 2, LOOK_DOWN, size, colour); break;
    case LOOK_LEFT: look_triangle(d, cx - (size - 1) / 2, cy, LOOK_LEFT, size, colour); break;
    default: look_triangle(d, cx + size / 2, cy, LOOK_RIGHT, size, colour); break;
    }
}

void LookCheckMark(HDC dc, const RECT& r, COLORREF colour) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    int x = r.left + (r.right - r.left - 7) / 2, y = r.top + (r.bottom - r.top - 7) / 2;
    look_glyph(d, x, y, kCheckMark, 7, colour);
}

void LookCheckBox(HDC dc, const RECT& r, int check, bool pressed, bool disabled) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    int x = r.left, y = r.top;
    COLORREF ink = GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_WINDOWFRAME);
    // Only the 11 x 11 inside is filled here; the frame then takes the outer ring of the 13 x 13
    // square.
    look_rect(d, x + 1, y + 1, x + 12, y + 12, GetSysColor(pressed ? COLOR_BTNFACE : COLOR_WINDOW));
    LookFrame(dc, RECT{int16_t(x), int16_t(y), int16_t(x + 13), int16_t(y + 13)}, ink, 1);
    if (check == 0) return;
    COLORREF cross = check == 2 ? GetSysColor(COLOR_GRAYTEXT) : ink;
    // Both diagonals stay within the frame and cross at k = 6, where 12 - k is 6 too.
    for (int k = 1; k < 12; ++k) {
        look_rect(d, x + k, y + k, x + k + 1, y + k + 1, cross);
        look_rect(d, x + 12 - k, y + k, x + 13 - k, y + k + 1, cross);
    }
}

void LookRadio(HDC dc, const RECT& r, bool checked, bool pressed, bool disabled) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    COLORREF ink = GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_WINDOWFRAME);
    // The inside has to come before the dot, which lies within it and would be painted over.
    look_glyph(d, r.left, r.top, kRadioInside, 12, GetSysColor(pressed ? COLOR_BTNFACE : COLOR_WINDOW));
    look_glyph(d, r.left, r.top, kRadioRing, 12, ink);
    if (checked) look_glyph(d, r.left, r.top, kRadioDot, 12, ink);
}

void LookCaptionButton(HDC dc, const RECT& r, int kind, bool pressed) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    if (kind == LOOK_SYSMENU || kind == LOOK_CHILDMENU) {
        // A flat box with the bar: white with a black outline and a grey shadow.
        look_rect(d, r.left, r.top, r.right, r.bottom, GetSysColor(pressed ? COLOR_BTNSHADOW : COLOR_BTNFACE));
        // For a box 18 pixels wide the bar is 12 pixels long on a system menu and 9 on an MDI
        // child's.
        int bar = kind == LOOK_SYSMENU ? std::max(3, w - 6) : std::max(3, w / 2);
        int bx = r.left + (w - bar - 1) / 2, by = r.top + (h - 3) / 2;
        // The shadow sits one pixel right and down of the bar. The outline drawn next covers the
        // rest of it, leaving just its right column and bottom row.
        look_rect(d, bx + 1, by + 1, bx + bar + 1, by + 4, GetSysColor(COLOR_BTNSHADOW));
        look_rect(d, bx, by, bx + bar, by + 3, GetSysColor(COLOR_WINDOWFRAME));
        look_rect(d, bx + 1, by + 1, bx + bar - 1, by + 2, GetSysColor(COLOR_BTNHIGHLIGHT));
        return;
    }
    RECT face = LookFace(dc, r, pressed ? 1 : 2, pressed);
    // The thinner pressed bevel gives a larger face, and this shift then moves the symbol by one
    // pixel: in a 20 x 20 button cx goes from 9 to 10.
    if (pressed) OffsetRect(&face, 1, 1);
    int fw = face.right - face.left, fh = face.bottom - face.top;
    int cx = face.left + (fw - 1) / 2, cy = face.top + (fh - 1) / 2;
    COLORREF ink = GetSysColor(COLOR_BTNTEXT);
    // The minimise and maximise triangles both fill rows cy - 2 to cy + 1, one tip down and one
    // tip up.
    if (kind == LOOK_MINIMIZE) look_triangle(d, cx, cy + 1, LOOK_DOWN, 4, ink);
    else if (kind == LOOK_MAXIMIZE) look_triangle(d, cx, cy - 2, LOOK_UP, 4, ink);
    else {
        // Restore, and a kind not handled above: two triangles with row cy left free between them.
        look_triangle(d, cx, cy - 4, LOOK_UP, 4, ink);
        look_triangle(d, cx, cy + 4, LOOK_DOWN, 4, ink);
    }
}
