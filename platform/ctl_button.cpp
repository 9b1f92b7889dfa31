// The button control class: push buttons, check boxes, radio buttons, group boxes
// and owner-drawn buttons.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/ctlint.h"
#include "platform/look.h"

namespace {

// Draws buttons and turns mouse and keyboard input into clicks. A press sets tracking and the
// pushed state; the release clears both and, if it falls inside, goes to button_click, which
// updates automatic check marks through BM_SETCHECK and then sends BN_CLICKED to the parent. The
// space bar takes the same path by sending itself a press and a release with a zero lParam. The
// check, pushed and tracking values live in the window's Ctl, while the kind is read from the
// style for each message, since BM_SETSTYLE can change it.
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
    // Cycles 0, 1, 2 and back to 0.
    if (k == BS_AUTO3STATE) SendMessage(h, BM_SETCHECK, (c->check + 1) % 3, 0);
    if (k == BS_AUTORADIOBUTTON) {
        // Checks itself and clears the other automatic radio buttons of its group.
        HWND parent = GetParent(h);
        Wnd* p = WndGet(parent);
        if (p) {
            // The children are read from last to first, and the search below relies on that order:
            // a window with WS_GROUP starts a group that runs to just before the next one.
            std::vector<HWND> items(p->children.rbegin(), p->children.rend());
            auto at = std::find(items.begin(), items.end(), h);
            if (at != items.end()) {
                // With A(WS_GROUP), B, C, D(WS_GROUP) and a click on C, first goes from 2 down to
                // 0 and last stays at 2, because D opens the next group.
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
    // The BM_SETCHECK messages may reach a program's own procedure, which could destroy the
    // button, so it is checked before the parent is told.
    if (IsWindow(h)) ControlNotify(h, BN_CLICKED);
}

// The label's ink box for DrawText's flags inside r, for the focus rectangle.
RECT button_label_box(HDC dc, const std::string& t, const RECT& r, UINT flags) {
    // The text is centred vertically whatever the flags say. In a 50 by 20 box, a centred 20 by 12
    // label starts at (15, 4), and the margin of 2 by 1 makes the result (13, 3, 37, 17).
    RECT m = r;
    DrawText(dc, t.c_str(), int(t.size()), &m, DT_CALCRECT | DT_SINGLELINE);
    int w = m.right - m.left, hgt = m.bottom - m.top;
    int x = flags & DT_CENTER ? r.left + (r.right - r.left - w) / 2 : r.left;
    int y = r.top + (r.bottom - r.top - hgt) / 2;
    return RECT{int16_t(x - 2), int16_t(y - 1), int16_t(x + w + 2), int16_t(y + hgt + 1)};
}

void button_paint_push(HDC dc, HWND h, Ctl* c, const RECT& rc, HBRUSH b, bool focus) {
    std::string t = ctl_text(h);
    bool pushed = c && c->pushed;
    FillRect(dc, &rc, b);   // the corners the frame leaves out
    LookButtonFrame(dc, rc);
    RECT in = rc;
    InflateRect(&in, -1, -1);
    // The default button's extra one-pixel border takes its room from the face, so the outer size
    // stays the same.
    if (ctl_kind(h) == BS_DEFPUSHBUTTON) {
        LookFrame(dc, in, GetSysColor(COLOR_WINDOWFRAME), 1);
        InflateRect(&in, -1, -1);
    }
    // Pressed: a shadow on the top and left only, and the label one pixel down and right.
    RECT face;
    if (pushed) {
        LookFill(dc, in, GetSysColor(COLOR_BTNSHADOW));
        face = RECT{int16_t(in.left + 1), int16_t(in.top + 1), in.right, in.bottom};
        LookFill(dc, face, GetSysColor(COLOR_BTNFACE));
        // The face is already filled, so this shift moves just the label and the focus rectangle
        // placed around it.
        OffsetRect(&face, 1, 1);
    } else {
        face = LookFace(dc, in, 2, false);
    }
    SetTextColor(dc, GetSysColor(IsWindowEnabled(h) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DrawText(dc, t.c_str(), int(t.size()), &face, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (focus) {
        // The focus rectangle is kept one pixel inside the face, so a label wider than the button
        // does not push it over the frame.
        RECT f = button_label_box(dc, t, face, DT_CENTER), room = face;
        InflateRect(&room, -1, -1);
        IntersectRect(&f, &f, &room);
        LookFocus(dc, f);
    }
}

void button_paint_group(HDC dc, HWND h, const RECT& rc, HBRUSH b) {
    std::string t = ctl_text(h);
    FillRect(dc, &rc, b);
    int lh = ctl_line_height(h);
    // The top edge lies half a text line down, so it runs through the middle of the label: with a
    // line height of 16 it is 8 pixels below the top.
    RECT frame{rc.left, int16_t(rc.top + lh / 2), rc.right, rc.bottom};
    LookFrame(dc, frame, GetSysColor(COLOR_WINDOWFRAME), 1);
    if (t.empty()) return;
    RECT label{int16_t(rc.left + 8), rc.top, rc.right, int16_t(rc.top + lh)};
    RECT ink = button_label_box(dc, t, label, DT_LEFT);
    // Wipes the piece of the frame behind the label. The text starts 9 pixels in and the gap 5
    // pixels in, which leaves 4 pixels clear before the text and 3 after it.
    RECT gap{int16_t(ink.left - 1), rc.top, int16_t(ink.right + 2), int16_t(rc.top + lh)};
    FillRect(dc, &gap, b);
    label.left = int16_t(label.left + 1);
    DrawText(dc, t.c_str(), int(t.size()), &label, DT_LEFT | DT_SINGLELINE);
}

// Check boxes and radio buttons: the mark beside the label, the focus round the label.
void button_paint_mark(HDC dc, HWND h, Ctl* c, const RECT& rc, HBRUSH b, bool focus) {
    std::string t = ctl_text(h);
    DWORD k = ctl_kind(h);
    FillRect(dc, &rc, b);
    bool radio = is_radio_kind(k);
    int box = radio ? 12 : 13;
    bool left_text = (ctl_style(h) & BS_LEFTTEXT) != 0;
    int bx = left_text ? rc.right - box : rc.left;
    // Client coordinates start at 0, so bottom is also the height: a 13-pixel box in a height of
    // 20 runs from 3 to 16.
    RECT br{int16_t(bx), int16_t((rc.bottom - box) / 2), int16_t(bx + box), int16_t((rc.bottom - box) / 2 + box)};
    bool pushed = c && c->pushed, disabled = !IsWindowEnabled(h);
    int check = c ? c->check : 0;
    if (radio) LookRadio(dc, br, check != 0, pushed, disabled);
    else LookCheckBox(dc, br, check, pushed, disabled);
    // Four pixels separate mark and label. For a check box 100 wide the label runs from 17 to 100,
    // or from 0 to 83 with BS_LEFTTEXT, where the mark starts at 87.
    RECT tr{int16_t(left_text ? rc.left : rc.left + box + 4), rc.top, int16_t(left_text ? bx - 4 : rc.right), rc.bottom};
    DrawText(dc, t.c_str(), int(t.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (focus && !t.empty()) {
        RECT f = button_label_box(dc, t, tr, DT_LEFT);
        IntersectRect(&f, &f, &rc);
        LookFocus(dc, f);
    }
}

void button_paint(HWND h) {
    PAINTSTRUCT ps;
    HBRUSH b;
    RECT rc;
    HDC dc = ctl_paint_begin(h, &ps, CTLCOLOR_BTN, &b, &rc);
    Ctl* c = ctl(h);
    DWORD k = ctl_kind(h);
    bool focus = GetFocus() == h;
    // The parent does the drawing. The structure is a local, so its address is good only until
    // SendMessage returns.
    if (k == BS_OWNERDRAW) {
        DRAWITEMSTRUCT di{ODT_BUTTON, UINT(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE,
                          UINT((c && c->pushed ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) |
                               (IsWindowEnabled(h) ? 0 : ODS_DISABLED)),
                          h, dc, rc, 0};
        SendMessage(GetParent(h), WM_DRAWITEM, WPARAM(GetDlgCtrlID(h)), PtrToLParam(&di));
    } else if (is_push_kind(k)) {
        button_paint_push(dc, h, c, rc, b, focus);
    } else if (k == BS_GROUPBOX) {
        button_paint_group(dc, h, rc, b);
    } else {
        button_paint_mark(dc, h, c, rc, b, focus);
    }
    EndPaint(h, &ps);
}

}  // namespace

// ctl_common goes first and creates the Ctl on WM_NCCREATE. A message that arrives without one
// finds c null, hence the tests below.
LRESULT ButtonWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (ctl_common(h, m, w, l, &r)) return r;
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
        // Lets mouse input pass through the box to windows beneath it.
        if (k == BS_GROUPBOX) return HTTRANSPARENT;
        break;
    case BM_GETCHECK: return c && (is_check_kind(k) || is_radio_kind(k)) ? c->check : 0;
    case BM_SETCHECK:
        if (c && (is_check_kind(k) || is_radio_kind(k))) {
            int v = int(w) > 2 ? 1 : int(w);
            // State 2 exists only for the three-state kinds; a plain check box or a radio button
            // sent 2 becomes 1, as does a value above 2 for any kind.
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
    // The check value is in the low bits, 4 is pushed and 8 is focus: checked, pushed and focused
    // gives 13.
    case BM_GETSTATE: return c ? (c->check | (c->pushed ? 4 : 0) | (GetFocus() == h ? 8 : 0)) : 0;
    case BM_SETSTATE:
        if (c && c->pushed != (w != 0)) {
            c->pushed = w != 0;
            InvalidateRect(h, nullptr, TRUE);
        }
        return 0;
    case BM_SETSTYLE:
        // Replaces the low 16 bits, which hold the button kind, and keeps the general window bits
        // above them, such as WS_VISIBLE.
        if (Wnd* self = WndGet(h)) self->style = (self->style & ~0xFFFFu) | (w & 0xFFFF);
        if (l) InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDBLCLK:
        // These kinds report the double click. For the others the second press counts as an
        // ordinary one, so quick clicking loses no clicks.
        if (is_radio_kind(k) || k == BS_OWNERDRAW || k == BS_USERBUTTON) {
            ControlNotify(h, BN_DOUBLECLICKED);
            return 0;
        }
        [[fallthrough]];
    case WM_LBUTTONDOWN:
        if (k == BS_GROUPBOX || c == nullptr) return 0;
        if (GetFocus() != h && l != 0) SetFocus(h);
        // SetFocus sends messages to this and other windows, and a handler may have destroyed the
        // button.
        if (!IsWindow(h)) return 0;
        c->tracking = true;
        SendMessage(h, BM_SETSTATE, TRUE, 0);
        // Capture brings the release here even when the mouse has left the button. A press from
        // the keyboard has l equal to 0 and needs neither capture nor focus.
        if (l != 0) SetCapture(h);
        return 0;
    case WM_LBUTTONUP: {
        // A release whose press was not seen by this button is no click.
        if (c == nullptr || !c->tracking) return 0;
        c->tracking = false;
        if (GetCapture() == h) ReleaseCapture();
        RECT rc;
        GetClientRect(h, &rc);
        // The words are read as signed, because a captured mouse can be left of or above the
        // window: 0xFFFB is -5, not 65531.
        POINT p{int16_t(LOWORD(DWORD(l))), int16_t(HIWORD(DWORD(l)))};
        bool inside = l == 0 || PtInRect(&rc, p);
        // The button is drawn released before the click is reported, since the parent's handler
        // may run for long or destroy it.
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
