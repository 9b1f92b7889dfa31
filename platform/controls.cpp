// The predefined control classes: buttons of every kind, statics, single-line
// edits, list boxes (strings or owner-drawn, single, multiple and extended
// selection, directory listings), drop-down list combo boxes and scroll bars.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/dlgint.h"
#include "platform/wnd.h"

namespace {

struct Item {
    std::string text;
    DWORD data = 0;
    bool sel = false;
};

struct Ctl {
    HFONT font = 0;
    // buttons
    int check = 0;
    bool pushed = false;
    bool tracking = false;
    // edits
    size_t caret = 0, anchor = 0;
    size_t limit = 30000;
    size_t first = 0;   // first visible character
    bool modified = false;
    // list boxes and combo boxes
    std::vector<Item> items;
    int cur = -1;     // single selection
    int caret_i = 0;  // focus item
    int anchor_i = 0;
    int top = 0;
    int item_h = 0;
};

constexpr size_t kMaxItems = 32767;

Ctl* ctl(HWND h) {
    Wnd* w = WndGet(h);
    return w && w->extension ? static_cast<Ctl*>(w->extension.get()) : nullptr;
}

Ctl* ctl_attach(HWND h) {
    Wnd* w = WndGet(h);
    if (w == nullptr) return nullptr;
    if (!w->extension) w->extension = std::make_shared<Ctl>();
    return static_cast<Ctl*>(w->extension.get());
}

DWORD style_of(HWND h) { return DWORD(GetWindowLong(h, GWL_STYLE)); }
DWORD kind_of(HWND h) { return style_of(h) & 0x0F; }

std::string text_of(HWND h) {
    Wnd* w = WndGet(h);
    return w ? w->title : std::string();
}

void set_text(HWND h, const std::string& s) {
    if (Wnd* w = WndGet(h)) w->title = s;
    InvalidateRect(h, nullptr, TRUE);
}

// BeginPaint with the control's font and the colours its parent chooses.
HDC paint_begin(HWND h, PAINTSTRUCT* ps, WORD type, HBRUSH* brush) {
    HDC dc = BeginPaint(h, ps);
    Ctl* c = ctl(h);
    if (c && c->font) SelectObject(dc, c->font);
    SetBkMode(dc, TRANSPARENT);
    HWND parent = GetParent(h);
    HBRUSH b = parent ? HBRUSH(SendMessage(parent, WM_CTLCOLOR, dc, MAKELONG(h, type))) : 0;
    if (b == 0) b = HBRUSH(DefWindowProc(h, WM_CTLCOLOR, dc, MAKELONG(h, type)));
    *brush = b;
    if (!IsWindowEnabled(h)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    return dc;
}

// The same, with the client rectangle filled with the parent's brush.
HDC paint_begin_filled(HWND h, PAINTSTRUCT* ps, WORD type, RECT* rc) {
    HBRUSH b;
    HDC dc = paint_begin(h, ps, type, &b);
    GetClientRect(h, rc);
    FillRect(dc, rc, b);
    return dc;
}

int line_height(HWND h) {
    HDC dc = CreateCompatibleDC(0);
    Ctl* c = ctl(h);
    if (c && c->font) SelectObject(dc, c->font);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    DeleteDC(dc);
    return std::max<int>(1, tm.tmHeight);
}

int text_width(HWND h, const std::string& s, size_t n) {
    HDC dc = CreateCompatibleDC(0);
    Ctl* c = ctl(h);
    if (c && c->font) SelectObject(dc, c->font);
    int w = LOWORD(GetTextExtent(dc, s.c_str(), int(std::min(n, s.size()))));
    DeleteDC(dc);
    return w;
}

// Common messages of every control: creation, font, enable and focus repaints.
bool ctl_common(HWND h, UINT m, WPARAM w, LRESULT* r) {
    switch (m) {
    case WM_NCCREATE:
        ctl_attach(h);
        *r = DefWindowProc(h, m, w, 0);
        return false;   // the caller passes lParam on
    case WM_SETFONT:
        if (Ctl* c = ctl(h)) c->font = HFONT(w);
        *r = 0;
        return true;
    case WM_GETFONT:
        *r = ctl(h) ? ctl(h)->font : 0;
        return true;
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(h, nullptr, TRUE);
        *r = 0;
        return false;
    case WM_ERASEBKGND:
        *r = 1;   // each control fills its background while painting
        return true;
    }
    return false;
}

// ---- static -------------------------------------------------------------------------------------------
LRESULT CALLBACK_static(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) return r;
    switch (m) {
    case WM_SETTEXT:
        r = DefWindowProc(h, m, w, l);
        InvalidateRect(h, nullptr, TRUE);
        return r;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HBRUSH b;
        HDC dc = paint_begin(h, &ps, CTLCOLOR_STATIC, &b);
        RECT rc;
        GetClientRect(h, &rc);
        DWORD k = style_of(h) & 0x0F;
        if (k == SS_BLACKRECT || k == SS_GRAYRECT || k == SS_WHITERECT) {
            int colour = k == SS_BLACKRECT ? COLOR_WINDOWFRAME : k == SS_GRAYRECT ? COLOR_BACKGROUND : COLOR_WINDOW;
            FillRect(dc, &rc, GetSysColorBrush(colour));
        } else if (k == SS_BLACKFRAME || k == SS_GRAYFRAME || k == SS_WHITEFRAME) {
            int colour = k == SS_BLACKFRAME ? COLOR_WINDOWFRAME : k == SS_GRAYFRAME ? COLOR_BACKGROUND : COLOR_WINDOW;
            FrameRect(dc, &rc, GetSysColorBrush(colour));
        } else if (k != SS_ICON) {
            FillRect(dc, &rc, b);
            UINT f = k == SS_CENTER ? DT_CENTER : k == SS_RIGHT ? DT_RIGHT : DT_LEFT;
            if (k == SS_SIMPLE || k == SS_LEFTNOWORDWRAP) f |= DT_SINGLELINE;
            else f |= DT_WORDBREAK;
            if (style_of(h) & SS_NOPREFIX) f |= DT_NOPREFIX;
            std::string t = text_of(h);
            DrawText(dc, t.c_str(), int(t.size()), &rc, f | DT_EXPANDTABS);
        }
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProc(h, m, w, l);
}

// ---- buttons ------------------------------------------------------------------------------------------
bool is_check_kind(DWORD k) {
    return k == BS_CHECKBOX || k == BS_AUTOCHECKBOX || k == BS_3STATE || k == BS_AUTO3STATE;
}
bool is_radio_kind(DWORD k) { return k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON; }
bool is_push_kind(DWORD k) { return k == BS_PUSHBUTTON || k == BS_DEFPUSHBUTTON; }

void button_click(HWND h) {
    Ctl* c = ctl(h);
    DWORD k = kind_of(h);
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
                while (first > 0 && !(style_of(items[first]) & WS_GROUP)) --first;
                while (last + 1 < items.size() && !(style_of(items[last + 1]) & WS_GROUP)) ++last;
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
    HDC dc = paint_begin(h, &ps, CTLCOLOR_BTN, &b);
    Ctl* c = ctl(h);
    RECT rc;
    GetClientRect(h, &rc);
    DWORD k = kind_of(h);
    std::string t = text_of(h);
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
        int lh = line_height(h);
        RECT frame{rc.left, int16_t(rc.top + lh / 2), rc.right, rc.bottom};
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_WINDOWFRAME));
        RECT label{int16_t(rc.left + 8), rc.top, int16_t(rc.left + 12 + text_width(h, t, t.size())),
                   int16_t(rc.top + lh)};
        FillRect(dc, &label, b);
        label.left = int16_t(label.left + 2);
        DrawText(dc, t.c_str(), int(t.size()), &label, DT_LEFT | DT_SINGLELINE);
    } else {
        FillRect(dc, &rc, b);
        int box = std::min<int>(12, rc.bottom - rc.top);
        bool left_text = (style_of(h) & BS_LEFTTEXT) != 0;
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

LRESULT CALLBACK_button(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) return r;
    Ctl* c = ctl(h);
    DWORD k = kind_of(h);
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

// ---- edit ------------------------------------------------------------------------------------------------
void edit_clamp(Ctl* c, const std::string& t) {
    c->caret = std::min(c->caret, t.size());
    c->anchor = std::min(c->anchor, t.size());
}

// Replaces the selection by s as typed (case rules, limit); false when nothing fitted.
bool edit_insert(HWND h, std::string s, bool typed) {
    Ctl* c = ctl(h);
    if (c == nullptr) return false;
    std::string t = text_of(h);
    edit_clamp(c, t);
    DWORD st = style_of(h);
    for (char& ch : s) {
        if (st & ES_UPPERCASE) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (st & ES_LOWERCASE) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    }
    size_t a = std::min(c->caret, c->anchor), b = std::max(c->caret, c->anchor);
    size_t room = c->limit > t.size() - (b - a) ? c->limit - (t.size() - (b - a)) : 0;
    bool full = s.size() > room;
    if (full) s.resize(room);
    t = t.substr(0, a) + s + t.substr(b);
    c->caret = c->anchor = a + s.size();
    c->modified = true;
    set_text(h, t);
    if (typed) {
        ControlNotify(h, EN_UPDATE);
        if (IsWindow(h)) ControlNotify(h, EN_CHANGE);
        if (full && IsWindow(h)) ControlNotify(h, EN_MAXTEXT);
    }
    return !full;
}

void edit_paint(HWND h) {
    PAINTSTRUCT ps;
    RECT rc;
    HDC dc = paint_begin_filled(h, &ps, CTLCOLOR_EDIT, &rc);
    Ctl* c = ctl(h);
    std::string t = text_of(h);
    if (style_of(h) & ES_PASSWORD) t.assign(t.size(), '*');
    if (c) {
        edit_clamp(c, t);
        // Keep the caret in view.
        int width = rc.right - rc.left - 2;
        if (c->caret < c->first) c->first = c->caret;
        while (c->first < c->caret && text_width(h, t.substr(c->first), c->caret - c->first) > width) ++c->first;
        std::string shown = t.substr(std::min(c->first, t.size()));
        int lh = line_height(h);
        int y = std::max(0, (rc.bottom - lh) / 2);
        TextOut(dc, 1, y, shown.c_str(), int(shown.size()));
        if (GetFocus() == h) {
            size_t a = std::min(c->caret, c->anchor), z = std::max(c->caret, c->anchor);
            if (a != z) {
                int x0 = 1 + text_width(h, shown, a > c->first ? a - c->first : 0);
                int x1 = 1 + text_width(h, shown, z > c->first ? z - c->first : 0);
                RECT sel{int16_t(x0), int16_t(y), int16_t(x1), int16_t(y + lh)};
                InvertRect(dc, &sel);
            }
            int cx = 1 + text_width(h, shown, c->caret - c->first);
            RECT caret{int16_t(cx), int16_t(y), int16_t(cx + 1), int16_t(y + lh)};
            InvertRect(dc, &caret);
        }
    }
    EndPaint(h, &ps);
}

LRESULT CALLBACK_edit(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) {
        if (m == WM_SETFOCUS || m == WM_KILLFOCUS) ControlNotify(h, m == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
        if (m != WM_SETFOCUS && m != WM_KILLFOCUS && m != WM_ENABLE) return r;
        return 0;
    }
    Ctl* c = ctl(h);
    if (c == nullptr) return DefWindowProc(h, m, w, l);
    std::string t = text_of(h);
    edit_clamp(c, t);
    bool shift = GetKeyState(VK_SHIFT) < 0;
    switch (m) {
    case WM_CREATE: {
        auto* cs = static_cast<CREATESTRUCT*>(LParamToPtr(l));
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
            std::string s = cs->lpszName;
            if (style_of(h) & ES_UPPERCASE) for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            set_text(h, s);
        }
        return 0;
    }
    case WM_SETTEXT: {
        const char* s = static_cast<const char*>(LParamToPtr(l));
        std::string v = s ? s : "";
        if (v.size() > c->limit) v.resize(c->limit);
        set_text(h, v);
        c->caret = c->anchor = 0;
        c->first = 0;
        c->modified = false;
        return TRUE;
    }
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case EM_GETSEL: return MAKELONG(WORD(std::min(c->caret, c->anchor)), WORD(std::max(c->caret, c->anchor)));
    case EM_SETSEL: {
        size_t a = LOWORD(DWORD(l)), b = HIWORD(DWORD(l));
        c->anchor = std::min(a, t.size());
        c->caret = std::min(b, t.size());
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case EM_LIMITTEXT:
        c->limit = w == 0 ? 30000 : w;
        return 0;
    case EM_GETMODIFY: return c->modified;
    case EM_SETMODIFY: c->modified = w != 0; return 0;
    case EM_REPLACESEL: {
        const char* s = static_cast<const char*>(LParamToPtr(l));
        edit_insert(h, s ? s : "", false);
        return 0;
    }
    case WM_CHAR: {
        if (style_of(h) & ES_READONLY) return 0;
        BYTE ch = BYTE(w);
        if (ch == 8) {
            if (c->caret == c->anchor && c->caret > 0) c->anchor = c->caret - 1;
            edit_insert(h, "", true);
        } else if (ch >= ' ') {
            if (!edit_insert(h, std::string(1, char(ch)), true)) MessageBeep(0);
        }
        return 0;
    }
    case WM_KEYDOWN: {
        size_t old = c->caret;
        switch (w) {
        case VK_LEFT: if (c->caret > 0) --c->caret; break;
        case VK_RIGHT: if (c->caret < t.size()) ++c->caret; break;
        case VK_HOME: c->caret = 0; break;
        case VK_END: c->caret = t.size(); break;
        case VK_DELETE:
            if (style_of(h) & ES_READONLY) return 0;
            if (c->caret == c->anchor && c->caret < t.size()) c->anchor = c->caret + 1;
            edit_insert(h, "", true);
            return 0;
        default: return 0;
        }
        if (!shift) c->anchor = c->caret;
        if (old != c->caret || !shift) InvalidateRect(h, nullptr, TRUE);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        SetFocus(h);
        int x = int16_t(LOWORD(DWORD(l)));
        size_t at = c->first;
        std::string shown = t.substr(std::min(c->first, t.size()));
        for (size_t n = 0; n <= shown.size(); ++n) {
            at = c->first + n;
            if (text_width(h, shown, n) >= x) break;
        }
        c->caret = c->anchor = std::min(at, t.size());
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    }
    case WM_PAINT:
        edit_paint(h);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

// ---- list box --------------------------------------------------------------------------------------------------
bool lb_has_strings(HWND h) {
    DWORD s = style_of(h);
    return !(s & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (s & LBS_HASSTRINGS);
}
bool lb_multi(HWND h) { return (style_of(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

// Sorted lists order names, then "[..]", then "[dir]" entries, then "[-x-]"
// drives, each group without regard to case, as a directory list reads.
int lb_class(const std::string& s) {
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        if (s == "[..]") return 1;
        if (s.size() == 5 && s[1] == '-' && s[3] == '-') return 3;
        return 2;
    }
    return 0;
}
bool lb_less(const std::string& a, const std::string& b) {
    int ca = lb_class(a), cb = lb_class(b);
    if (ca != cb) return ca < cb;
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

int lb_visible(HWND h) {
    Ctl* c = ctl(h);
    RECT rc;
    GetClientRect(h, &rc);
    return std::max(1, (rc.bottom - rc.top) / std::max(1, c ? c->item_h : 1));
}

void lb_update_scroll(HWND h) {
    Ctl* c = ctl(h);
    if (c == nullptr || !(style_of(h) & WS_VSCROLL)) return;
    int extra = std::max(0, int(c->items.size()) - lb_visible(h));
    c->top = std::clamp(c->top, 0, extra);
    SetScrollRange(h, SB_VERT, 0, extra, FALSE);
    if (IsWindow(h)) SetScrollPos(h, SB_VERT, c->top, TRUE);
}

void lb_changed(HWND h) {
    Wnd* w = WndGet(h);
    if (w && w->redraw) {
        lb_update_scroll(h);
        InvalidateRect(h, nullptr, TRUE);
    }
}

void lb_show(HWND h, int i) {
    Ctl* c = ctl(h);
    if (c == nullptr || i < 0) return;
    int vis = lb_visible(h);
    if (i < c->top) c->top = i;
    else if (i >= c->top + vis) c->top = i - vis + 1;
}

LRESULT lb_insert(HWND h, int at, LPARAM l) {
    Ctl* c = ctl(h);
    if (c == nullptr) return LB_ERR;
    if (c->items.size() >= kMaxItems) return LB_ERRSPACE;
    Item it;
    if (lb_has_strings(h)) {
        const char* s = static_cast<const char*>(LParamToPtr(l));
        it.text = s ? s : "";
    } else {
        it.data = DWORD(l);
    }
    if (at < 0 || size_t(at) > c->items.size()) {
        at = int(c->items.size());
        if ((style_of(h) & LBS_SORT) && lb_has_strings(h)) {
            auto pos = std::upper_bound(c->items.begin(), c->items.end(), it,
                                        [](const Item& a, const Item& b) { return lb_less(a.text, b.text); });
            at = int(pos - c->items.begin());
        }
    }
    c->items.insert(c->items.begin() + at, it);
    if (c->cur >= at) ++c->cur;
    lb_changed(h);
    return at;
}

void lb_notify(HWND h, WORD code) {
    if (style_of(h) & LBS_NOTIFY) ControlNotify(h, code);
}

// Selection by the user: single lists select i; extended lists select i
// alone, toggle with Ctrl or extend from the anchor with Shift; multiple lists toggle.
void lb_user_select(HWND h, int i, bool toggle_key, bool shift, bool ctrl) {
    Ctl* c = ctl(h);
    if (c == nullptr || i < 0 || size_t(i) >= c->items.size()) return;
    DWORD s = style_of(h);
    c->caret_i = i;
    if (!lb_multi(h)) {
        c->cur = i;
    } else if (s & LBS_EXTENDEDSEL) {
        if (shift) {
            int a = std::min(c->anchor_i, i), b = std::max(c->anchor_i, i);
            if (!ctrl) for (Item& it : c->items) it.sel = false;
            for (int k = a; k <= b && size_t(k) < c->items.size(); ++k) c->items[size_t(k)].sel = true;
        } else if (ctrl) {
            c->items[size_t(i)].sel = !c->items[size_t(i)].sel;
            c->anchor_i = i;
        } else {
            for (Item& it : c->items) it.sel = false;
            c->items[size_t(i)].sel = true;
            c->anchor_i = i;
        }
    } else if (toggle_key) {
        c->items[size_t(i)].sel = !c->items[size_t(i)].sel;
    }
    lb_show(h, i);
    lb_changed(h);
    lb_notify(h, LBN_SELCHANGE);
}

void lb_paint(HWND h) {
    PAINTSTRUCT ps;
    RECT rc;
    HDC dc = paint_begin_filled(h, &ps, CTLCOLOR_LISTBOX, &rc);
    Ctl* c = ctl(h);
    bool owner = (style_of(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
    bool focus = GetFocus() == h;
    if (c) {
        int vis = lb_visible(h);
        for (int i = c->top; i < int(c->items.size()) && i <= c->top + vis; ++i) {
            const Item& it = c->items[size_t(i)];
            RECT ir{0, int16_t((i - c->top) * c->item_h), rc.right, int16_t((i - c->top + 1) * c->item_h)};
            bool sel = lb_multi(h) ? it.sel : i == c->cur;
            bool has_focus = focus && i == (lb_multi(h) ? c->caret_i : (c->cur >= 0 ? c->cur : c->caret_i));
            if (owner) {
                DRAWITEMSTRUCT di{ODT_LISTBOX, UINT(GetDlgCtrlID(h)), UINT(i), ODA_DRAWENTIRE,
                                  UINT((sel ? ODS_SELECTED : 0) | (has_focus ? ODS_FOCUS : 0)), h, dc, ir, it.data};
                SendMessage(GetParent(h), WM_DRAWITEM, WPARAM(GetDlgCtrlID(h)), PtrToLParam(&di));
                if (!IsWindow(h)) return;
                continue;
            }
            COLORREF old = GetTextColor(dc);
            if (sel) {
                FillRect(dc, &ir, GetSysColorBrush(COLOR_HIGHLIGHT));
                SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            }
            TextOut(dc, 2, ir.top, it.text.c_str(), int(it.text.size()));
            SetTextColor(dc, old);
            if (has_focus) DrawFocusRect(dc, &ir);
        }
    }
    EndPaint(h, &ps);
}

// A key the owner may take first (WM_VKEYTOITEM / WM_CHARTOITEM): -2 handled,
// -1 default, else the item to move to.
LRESULT lb_ask_owner(HWND h, UINT message, WPARAM key) {
    Ctl* c = ctl(h);
    if (!(style_of(h) & LBS_WANTKEYBOARDINPUT) || c == nullptr) return -1;
    return SendMessage(GetParent(h), message, key, MAKELONG(h, WORD(c->caret_i)));
}

LRESULT CALLBACK_listbox(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) {
        if (m == WM_SETFONT && ctl(h)) ctl(h)->item_h = line_height(h);
        if (m == WM_SETFOCUS || m == WM_KILLFOCUS) lb_notify(h, m == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
        return r;
    }
    Ctl* c = ctl(h);
    if (c == nullptr) return DefWindowProc(h, m, w, l);
    int n = int(c->items.size());
    switch (m) {
    case WM_CREATE: {
        c->item_h = line_height(h);
        if (style_of(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
            MEASUREITEMSTRUCT mi{ODT_LISTBOX, UINT(GetDlgCtrlID(h)), 0, 0, UINT(c->item_h), 0};
            SendMessage(GetParent(h), WM_MEASUREITEM, WPARAM(GetDlgCtrlID(h)), PtrToLParam(&mi));
            if (mi.itemHeight > 0 && mi.itemHeight < 256) c->item_h = int(mi.itemHeight);
        }
        lb_update_scroll(h);
        return 0;
    }
    case WM_SIZE: lb_update_scroll(h); return 0;
    case WM_SETREDRAW:
        DefWindowProc(h, m, w, l);
        if (w) lb_changed(h);
        return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING: return lb_insert(h, -1, l);
    case LB_INSERTSTRING: return lb_insert(h, int16_t(w) < 0 ? int(n) : int(w), l);
    case LB_DELETESTRING:
        if (w >= n) return LB_ERR;
        c->items.erase(c->items.begin() + w);
        if (c->cur == int(w)) c->cur = -1;
        else if (c->cur > int(w)) --c->cur;
        c->caret_i = std::clamp(c->caret_i, 0, std::max(0, n - 2));
        lb_changed(h);
        return n - 1;
    case LB_RESETCONTENT:
        c->items.clear();
        c->cur = -1;
        c->caret_i = c->anchor_i = c->top = 0;
        lb_changed(h);
        return 0;
    case LB_GETCOUNT: return n;
    case LB_SETSEL: {
        if (!lb_multi(h)) return LB_ERR;
        int i = int16_t(LOWORD(DWORD(l)));
        if (i == -1) {
            for (Item& it : c->items) it.sel = w != 0;
        } else {
            if (i < 0 || i >= n) return LB_ERR;
            c->items[size_t(i)].sel = w != 0;
            c->caret_i = i;
        }
        lb_changed(h);
        return 0;
    }
    case LB_GETSEL: {
        if (w >= n) return LB_ERR;
        return lb_multi(h) ? c->items[w].sel : int(w) == c->cur;
    }
    case LB_SETCURSEL: {
        if (lb_multi(h)) return LB_ERR;
        int i = int16_t(w);
        c->cur = i >= 0 && i < n ? i : -1;
        if (c->cur >= 0) {
            c->caret_i = c->cur;
            lb_show(h, c->cur);
        }
        lb_changed(h);
        return c->cur >= 0 ? c->cur : LB_ERR;
    }
    case LB_GETCURSEL:
        if (lb_multi(h)) return n ? c->caret_i : LB_ERR;
        return c->cur >= 0 ? c->cur : LB_ERR;
    case LB_GETTEXT: {
        if (w >= n) return LB_ERR;
        char* out = static_cast<char*>(LParamToPtr(l));
        if (!lb_has_strings(h)) {
            if (out) std::memcpy(out, &c->items[w].data, 4);
            return 4;
        }
        const std::string& s = c->items[w].text;
        if (out) std::memcpy(out, s.c_str(), s.size() + 1);
        return LRESULT(s.size());
    }
    case LB_GETTEXTLEN:
        if (w >= n) return LB_ERR;
        return lb_has_strings(h) ? LRESULT(c->items[w].text.size()) : 4;
    case LB_GETITEMDATA:
        if (w >= n) return LB_ERR;
        return LRESULT(c->items[w].data);
    case LB_SETITEMDATA:
        if (w >= n) return LB_ERR;
        c->items[w].data = DWORD(l);
        return 0;
    case LB_FINDSTRING:
    case LB_SELECTSTRING: {
        const char* s = static_cast<const char*>(LParamToPtr(l));
        if (s == nullptr || n == 0 || !lb_has_strings(h)) return LB_ERR;
        size_t len = std::strlen(s);
        int start = int16_t(w) < 0 || int(w) >= n ? 0 : int(w) + 1;
        for (int k = 0; k < n; ++k) {
            int i = (start + k) % n;
            if (strncasecmp(c->items[size_t(i)].text.c_str(), s, len) != 0) continue;
            if (m == LB_SELECTSTRING) {
                if (lb_multi(h)) c->caret_i = i;
                else c->cur = c->caret_i = i;
                lb_show(h, i);
                lb_changed(h);
            }
            return i;
        }
        return LB_ERR;
    }
    case LB_GETSELCOUNT: {
        if (!lb_multi(h)) return LB_ERR;
        return LRESULT(std::count_if(c->items.begin(), c->items.end(), [](const Item& it) { return it.sel; }));
    }
    case LB_GETSELITEMS: {
        if (!lb_multi(h)) return LB_ERR;
        auto* out = static_cast<int16_t*>(LParamToPtr(l));
        int got = 0;
        for (int i = 0; i < n && got < int(w); ++i)
            if (c->items[size_t(i)].sel) {
                if (out) out[got] = int16_t(i);
                ++got;
            }
        return got;
    }
    case LB_SELITEMRANGE: {
        if (!lb_multi(h)) return LB_ERR;
        int a = LOWORD(DWORD(l)), b = HIWORD(DWORD(l));
        for (int i = std::max(0, std::min(a, b)); i <= std::max(a, b) && i < n; ++i) c->items[size_t(i)].sel = w != 0;
        lb_changed(h);
        return 0;
    }
    case LB_GETTOPINDEX: return c->top;
    case LB_SETTOPINDEX:
        if (w >= n && n > 0) return LB_ERR;
        c->top = int(w);
        lb_changed(h);
        return 0;
    case LB_SETCARETINDEX:
        if (w >= n) return LB_ERR;
        c->caret_i = int(w);
        lb_show(h, c->caret_i);
        lb_changed(h);
        return 0;
    case LB_GETCARETINDEX: return c->caret_i;
    case LB_GETITEMRECT: {
        RECT* out = static_cast<RECT*>(LParamToPtr(l));
        if (w >= n || out == nullptr) return LB_ERR;
        RECT rc;
        GetClientRect(h, &rc);
        *out = RECT{0, int16_t((int(w) - c->top) * c->item_h), rc.right, int16_t((int(w) - c->top + 1) * c->item_h)};
        return 0;
    }
    case LB_DIR: {
        const char* spec = static_cast<const char*>(LParamToPtr(l));
        return ControlDirFill(h, LB_ADDSTRING, UINT(w), spec);
    }
    case WM_VSCROLL: {
        int vis = lb_visible(h);
        switch (w) {
        case SB_LINEUP: --c->top; break;
        case SB_LINEDOWN: ++c->top; break;
        case SB_PAGEUP: c->top -= vis; break;
        case SB_PAGEDOWN: c->top += vis; break;
        case SB_THUMBPOSITION: case SB_THUMBTRACK: c->top = LOWORD(DWORD(l)); break;
        case SB_TOP: c->top = 0; break;
        case SB_BOTTOM: c->top = n; break;
        }
        lb_changed(h);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (GetFocus() != h) SetFocus(h);
        if (!IsWindow(h)) return 0;
        int y = int16_t(HIWORD(DWORD(l)));
        int i = c->top + (y < 0 ? -1 : y / std::max(1, c->item_h));
        if (i < 0 || i >= n) return 0;
        if (m == WM_LBUTTONDBLCLK) {
            lb_notify(h, LBN_DBLCLK);
            return 0;
        }
        lb_user_select(h, i, true, (w & MK_SHIFT) != 0, (w & MK_CONTROL) != 0);
        return 0;
    }
    case WM_KEYDOWN: {
        LRESULT a = lb_ask_owner(h, WM_VKEYTOITEM, w);
        if (!IsWindow(h) || a == -2) return 0;
        if (a >= 0) {
            lb_user_select(h, int(a), false, false, false);
            return 0;
        }
        int at = lb_multi(h) ? c->caret_i : (c->cur >= 0 ? c->cur : c->caret_i);
        int vis = lb_visible(h);
        switch (w) {
        case VK_UP: --at; break;
        case VK_DOWN: ++at; break;
        case VK_PRIOR: at -= vis; break;
        case VK_NEXT: at += vis; break;
        case VK_HOME: at = 0; break;
        case VK_END: at = n - 1; break;
        default: return 0;
        }
        if (n == 0) return 0;
        at = std::clamp(at, 0, n - 1);
        if ((style_of(h) & LBS_MULTIPLESEL) && !(style_of(h) & LBS_EXTENDEDSEL)) {
            c->caret_i = at;
            lb_show(h, at);
            lb_changed(h);
        } else {
            lb_user_select(h, at, false, GetKeyState(VK_SHIFT) < 0 && lb_multi(h), false);
        }
        return 0;
    }
    case WM_CHAR: {
        LRESULT a = lb_ask_owner(h, WM_CHARTOITEM, w);
        if (!IsWindow(h) || a == -2) return 0;
        if (a >= 0) {
            lb_user_select(h, int(a), false, false, false);
            return 0;
        }
        if (w == ' ' && lb_multi(h)) {
            lb_user_select(h, c->caret_i, true, false, (style_of(h) & LBS_EXTENDEDSEL) != 0);
            return 0;
        }
        if (!lb_has_strings(h) || n == 0) return 0;
        int start = lb_multi(h) ? c->caret_i : c->cur;
        for (int k = 1; k <= n; ++k) {
            int i = (start + k + n) % n;
            const std::string& s = c->items[size_t(i)].text;
            if (!s.empty() && std::toupper(static_cast<unsigned char>(s[0])) == std::toupper(int(BYTE(w)))) {
                lb_user_select(h, i, false, false, false);
                break;
            }
        }
        return 0;
    }
    case WM_PAINT:
        lb_paint(h);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

// ---- combo box (drop-down list) ----------------------------------------------------------------------------
// The items live in a hidden child list box (id 1000); the face shows the selection.
HWND cb_list(HWND h) { return GetDlgItem(h, 1000); }

void cb_selchange(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
    ControlNotify(h, CBN_SELCHANGE);
}

LRESULT CALLBACK_combo(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) {
        if (m == WM_SETFONT) SendMessage(cb_list(h), WM_SETFONT, w, 0);
        if (m == WM_SETFOCUS || m == WM_KILLFOCUS) ControlNotify(h, m == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
        return r;
    }
    HWND list = cb_list(h);
    static const struct { UINT cb, lb; } kMap[] = {
        {CB_ADDSTRING, LB_ADDSTRING}, {CB_DELETESTRING, LB_DELETESTRING}, {CB_GETCOUNT, LB_GETCOUNT},
        {CB_GETCURSEL, LB_GETCURSEL}, {CB_GETLBTEXT, LB_GETTEXT}, {CB_GETLBTEXTLEN, LB_GETTEXTLEN},
        {CB_INSERTSTRING, LB_INSERTSTRING}, {CB_RESETCONTENT, LB_RESETCONTENT}, {CB_FINDSTRING, LB_FINDSTRING},
        {CB_SETCURSEL, LB_SETCURSEL}, {CB_SELECTSTRING, LB_SELECTSTRING}, {CB_GETITEMDATA, LB_GETITEMDATA},
        {CB_SETITEMDATA, LB_SETITEMDATA}, {CB_DIR, LB_DIR},
    };
    for (const auto& k : kMap)
        if (m == k.cb) {
            r = SendMessage(list, k.lb, w, l);
            if (m == CB_SETCURSEL || m == CB_SELECTSTRING || m == CB_RESETCONTENT || m == CB_DELETESTRING)
                InvalidateRect(h, nullptr, TRUE);
            return r;
        }
    switch (m) {
    case WM_CREATE: {
        DWORD ls = WS_CHILD | WS_VSCROLL | LBS_NOTIFY | ((style_of(h) & CBS_SORT) ? LBS_SORT : 0) |
                   ((style_of(h) & CBS_HASSTRINGS) ? LBS_HASSTRINGS : 0);
        RECT rc;
        GetClientRect(h, &rc);
        if (CreateWindow("ListBox", "", ls, 0, 0, rc.right, rc.bottom, h, HMENU(1000), 0, nullptr) == 0) return -1;
        return 0;
    }
    case WM_COMMAND: return 0;   // the inner list's own notifications
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        int i = int(SendMessage(list, LB_GETCURSEL, 0, 0));
        char text[256] = "";
        if (i >= 0 && SendMessage(list, LB_GETTEXTLEN, WPARAM(i), 0) < LRESULT(sizeof text))
            SendMessage(list, LB_GETTEXT, WPARAM(i), PtrToLParam(text));
        if (m == WM_GETTEXTLENGTH) return LRESULT(std::strlen(text));
        char* out = static_cast<char*>(LParamToPtr(l));
        if (out == nullptr || w == 0) return 0;
        size_t len = std::min(std::strlen(text), size_t(w) - 1);
        std::memcpy(out, text, len);
        out[len] = 0;
        return LRESULT(len);
    }
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_CHAR: {
        if (m == WM_LBUTTONDOWN && GetFocus() != h) SetFocus(h);
        int n = int(SendMessage(list, LB_GETCOUNT, 0, 0));
        int old = int(SendMessage(list, LB_GETCURSEL, 0, 0));
        int at = old;
        if (m == WM_LBUTTONDOWN) at = n ? (old + 1) % n : -1;   // each click steps through the choices
        else if (m == WM_KEYDOWN && (w == VK_DOWN || w == VK_RIGHT)) at = std::min(n - 1, old + 1);
        else if (m == WM_KEYDOWN && (w == VK_UP || w == VK_LEFT)) at = std::max(0, old - 1);
        else if (m == WM_KEYDOWN && w == VK_HOME) at = 0;
        else if (m == WM_KEYDOWN && w == VK_END) at = n - 1;
        else if (m == WM_CHAR && w > ' ') {
            char prefix[2] = {char(w), 0};
            int f = int(SendMessage(list, LB_FINDSTRING, WPARAM(old), PtrToLParam(prefix)));
            if (f >= 0) at = f;
        }
        if (at != old && at >= 0) {
            SendMessage(list, LB_SETCURSEL, WPARAM(at), 0);
            cb_selchange(h);
        }
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        RECT rc;
        HDC dc = paint_begin_filled(h, &ps, CTLCOLOR_EDIT, &rc);
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
        int bw = GetSystemMetrics(SM_CXVSCROLL);
        RECT button{int16_t(rc.right - bw), rc.top, rc.right, rc.bottom};
        FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
        FrameRect(dc, &button, GetSysColorBrush(COLOR_WINDOWFRAME));
        char text[256];
        int len = int(SendMessage(h, WM_GETTEXT, sizeof text, PtrToLParam(text)));
        RECT tr{2, 0, int16_t(rc.right - bw - 2), rc.bottom};
        DrawText(dc, text, len, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (GetFocus() == h) DrawFocusRect(dc, &tr);
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProc(h, m, w, l);
}

// ---- scroll bar -------------------------------------------------------------------------------------------------
void sb_send(HWND h, WORD code, int pos) {
    bool vert = (style_of(h) & SBS_VERT) != 0;
    SendMessage(GetParent(h), vert ? WM_VSCROLL : WM_HSCROLL, code, MAKELONG(WORD(pos), h));
}

// Length of the track, the thumb's size and its offset along it.
void sb_geometry(HWND h, int* len, int* arrow, int* thumb_at) {
    RECT rc;
    GetClientRect(h, &rc);
    bool vert = (style_of(h) & SBS_VERT) != 0;
    *len = vert ? rc.bottom : rc.right;
    *arrow = std::min<int>(vert ? rc.right : rc.bottom, *len / 3);
    int room = std::max(0, *len - 3 * *arrow);
    int mn = 0, mx = 0;
    GetScrollRange(h, SB_CTL, &mn, &mx);
    int pos = GetScrollPos(h, SB_CTL);
    *thumb_at = *arrow + (mx > mn ? int(int64_t(pos - mn) * room / (mx - mn)) : 0);
}

LRESULT CALLBACK_scrollbar(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) return r;
    Ctl* c = ctl(h);
    bool vert = (style_of(h) & SBS_VERT) != 0;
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
        if ((style_of(h) & WS_TABSTOP) && GetFocus() != h) SetFocus(h);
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
        HDC dc = paint_begin(h, &ps, CTLCOLOR_SCROLLBAR, &b);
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

}  // namespace

// ---- shared helpers --------------------------------------------------------------------------------------------
void ControlNotify(HWND control, WORD code) {
    HWND parent = GetParent(control);
    if (parent) SendMessage(parent, WM_COMMAND, WPARAM(GetDlgCtrlID(control)), MAKELONG(control, code));
}

HFONT ControlFont(HWND control) {
    Ctl* c = ctl(control);
    return c ? c->font : 0;
}

bool ControlIsButtonKind(HWND window, DWORD kind) {
    Wnd* w = WndGet(window);
    const WndClass* c = w ? WndClassAt(w->cls) : nullptr;
    return c && strcasecmp(c->name.c_str(), "Button") == 0 && (w->style & 0x0F) == kind;
}

LRESULT ControlDirFill(HWND list, UINT add_message, UINT attributes, LPCSTR pattern) {
    if (pattern == nullptr || !IsWindow(list)) return LB_ERR;
    LRESULT last = LB_ERR;
    auto add = [&](const std::string& s) {
        LRESULT r = SendMessage(list, add_message, 0, PtrToLParam(s.c_str()));
        if (r >= 0) last = r;
        return r >= 0;
    };
    UINT file_attr = attributes & (DDL_READONLY | DDL_HIDDEN | DDL_SYSTEM | DDL_ARCHIVE);
    DosFindData f;
    if (!(attributes & DDL_EXCLUSIVE)) {
        for (int err = DosFindFirst(pattern, file_attr, &f); err == 0; err = DosFindNext(&f))
            if (!(f.attrib & _A_SUBDIR) && !add(f.name)) return LB_ERRSPACE;
    }
    if (attributes & DDL_DIRECTORY) {
        for (int err = DosFindFirst(pattern, _A_SUBDIR | file_attr, &f); err == 0; err = DosFindNext(&f)) {
            if (!(f.attrib & _A_SUBDIR) || std::strcmp(f.name, ".") == 0) continue;
            if (!add("[" + std::string(f.name) + "]")) return LB_ERRSPACE;
        }
        // The parent entry whenever the pattern's directory is not a root.
        char cwd[OFS_MAXPATHNAME];
        std::string p = pattern;
        bool has_dir = p.find('\\') != std::string::npos || p.find(':') != std::string::npos;
        if (!has_dir && DosGetCurrentDirectory(cwd, sizeof cwd) && std::strlen(cwd) > 3) {
            bool listed = false;
            int count = int(SendMessage(list, add_message == LB_ADDSTRING ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
            char text[300];
            for (int i = 0; i < count && !listed; ++i) {
                UINT len_msg = add_message == LB_ADDSTRING ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
                if (SendMessage(list, len_msg, WPARAM(i), 0) >= LRESULT(sizeof text)) continue;
                SendMessage(list, add_message == LB_ADDSTRING ? LB_GETTEXT : CB_GETLBTEXT, WPARAM(i), PtrToLParam(text));
                listed = std::strcmp(text, "[..]") == 0;
            }
            if (!listed && !add("[..]")) return LB_ERRSPACE;
        }
    }
    if (attributes & DDL_DRIVES) {
        // Only drive C: exists in the DOS view.
        if (!add("[-c-]")) return LB_ERRSPACE;
    }
    return last;
}

void ControlsRegisterClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    struct Def {
        const char* name;
        WNDPROC proc;
        UINT style;
        LPCSTR cursor;
    };
    static const Def defs[] = {
        {"Button", CALLBACK_button, CS_DBLCLKS, IDC_ARROW},
        {"Static", CALLBACK_static, 0, IDC_ARROW},
        {"Edit", CALLBACK_edit, CS_DBLCLKS, IDC_IBEAM},
        {"ListBox", CALLBACK_listbox, CS_DBLCLKS, IDC_ARROW},
        {"ComboBox", CALLBACK_combo, CS_DBLCLKS, IDC_ARROW},
        {"ScrollBar", CALLBACK_scrollbar, 0, IDC_ARROW},
        {"#32770", DialogWindowProc, 0, IDC_ARROW},
        {"mdiclient", MdiClientWindowProc, 0, IDC_ARROW},
    };
    for (const Def& d : defs) {
        WNDCLASS wc{};
        wc.style = d.style;
        wc.lpfnWndProc = d.proc;
        wc.hCursor = LoadCursor(0, d.cursor);
        wc.lpszClassName = d.name;
        RegisterClass(&wc);
        int k = WndClassIndex(d.name);
        if (k >= 0) const_cast<WndClass*>(WndClassAt(k))->predefined = true;
    }
}

// ---- directory lists -----------------------------------------------------------------------------------------------
namespace {
// Splits spec into a directory to change to (may be empty) and a file
// pattern; false when the pattern is not a valid DOS name pattern.
bool dir_split(const std::string& spec, std::string* dir, std::string* pattern) {
    size_t cut = spec.find_last_of("\\:");
    *dir = cut == std::string::npos ? "" : spec.substr(0, cut + 1);
    *pattern = cut == std::string::npos ? spec : spec.substr(cut + 1);
    if (pattern->empty()) *pattern = "*.*";
    std::string probe = *pattern;
    for (char& ch : probe)
        if (ch == '*' || ch == '?') ch = 'A';
    return DosIsValidName(probe.c_str()) != 0;
}

int dir_change(const std::string& dir) {
    if (dir.empty()) return 0;
    std::string d = dir;
    if (d.size() >= 2 && d[1] == ':') {
        int drive = std::toupper(static_cast<unsigned char>(d[0])) - 'A' + 1;
        DosSetDrive(drive);
        if (DosGetDrive() != drive) return DOSERR_INVALID_DRIVE;
        d = d.substr(2);
        if (d.empty()) return 0;
    }
    if (d.size() > 1 && d.back() == '\\') d.pop_back();
    return DosChangeDirectory(d.c_str());
}

int dir_list(HWND dialog, LPSTR spec, int list_id, int static_id, UINT attributes, bool combo) {
    if (spec == nullptr) return FALSE;
    std::string s = spec, dir, pattern;
    // A spec that names a directory (or drive) lists all of it.
    if (!s.empty() && s.find_first_of("*?") == std::string::npos && dir_change(s) == 0) {
        dir.clear();
        pattern = "*.*";
    } else {
        if (!dir_split(s, &dir, &pattern)) return FALSE;
        if (dir_change(dir) != 0) return FALSE;
    }
    if (list_id) {
        HWND list = GetDlgItem(dialog, list_id);
        if (list) {
            SendMessage(list, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
            ControlDirFill(list, combo ? CB_ADDSTRING : LB_ADDSTRING, attributes, pattern.c_str());
        }
    }
    if (static_id) {
        char cwd[OFS_MAXPATHNAME];
        if (DosGetCurrentDirectory(cwd, sizeof cwd)) {
            for (char* p = cwd; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
            SetDlgItemText(dialog, static_id, cwd);
        }
    }
    if (pattern.size() <= s.size()) std::memcpy(spec, pattern.c_str(), pattern.size() + 1);
    return TRUE;
}

BOOL dir_select(HWND dialog, LPSTR out, int id, bool combo) {
    if (out) out[0] = 0;
    HWND list = GetDlgItem(dialog, id);
    if (list == 0 || out == nullptr) return FALSE;
    int i = int(SendMessage(list, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
    char text[300];
    if (i < 0 || SendMessage(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(i), 0) >= LRESULT(sizeof text)) return FALSE;
    SendMessage(list, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), PtrToLParam(text));
    std::string t = text;
    if (lb_class(t) == 3) {
        std::snprintf(out, 3, "%c:", t[2]);
        return TRUE;
    }
    if (lb_class(t) != 0) {
        std::string name = t.substr(1, std::min<size_t>(t.size() - 2, 126)) + "\\";
        std::memcpy(out, name.c_str(), name.size() + 1);
        return TRUE;
    }
    // Names of a directory list fit 8.3; anything longer is cut.
    if (t.size() > 127) t.resize(127);
    std::memcpy(out, t.c_str(), t.size() + 1);
    return FALSE;
}
}  // namespace

int DlgDirList(HWND dialog, LPSTR spec, int list_id, int static_id, UINT attributes) {
    return dir_list(dialog, spec, list_id, static_id, attributes, false);
}
int DlgDirListComboBox(HWND dialog, LPSTR spec, int combo_id, int static_id, UINT attributes) {
    return dir_list(dialog, spec, combo_id, static_id, attributes, true);
}
BOOL DlgDirSelect(HWND dialog, LPSTR out, int list_id) { return dir_select(dialog, out, list_id, false); }
BOOL DlgDirSelectComboBox(HWND dialog, LPSTR out, int combo_id) { return dir_select(dialog, out, combo_id, true); }
