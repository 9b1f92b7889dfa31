// The single-line edit control class.
#include <algorithm>
#include <cstring>
#include <cctype>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/ctlint.h"

namespace {

void edit_clamp(Ctl* c, const std::string& t) {
    c->caret = std::min(c->caret, t.size());
    c->anchor = std::min(c->anchor, t.size());
}

// Replaces the selection by s as typed (case rules, limit); false when nothing fitted.
bool edit_insert(HWND h, std::string s, bool typed) {
    Ctl* c = ctl(h);
    if (c == nullptr) return false;
    std::string t = ctl_text(h);
    edit_clamp(c, t);
    DWORD st = ctl_style(h);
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
    ctl_set_text(h, t);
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
    HDC dc = ctl_paint_filled(h, &ps, CTLCOLOR_EDIT, &rc);
    Ctl* c = ctl(h);
    std::string t = ctl_text(h);
    if (ctl_style(h) & ES_PASSWORD) t.assign(t.size(), '*');
    if (c) {
        edit_clamp(c, t);
        // Keep the caret in view.
        int width = rc.right - rc.left - 2;
        if (c->caret < c->first) c->first = c->caret;
        while (c->first < c->caret && ctl_text_width(h, t.substr(c->first), c->caret - c->first) > width) ++c->first;
        std::string shown = t.substr(std::min(c->first, t.size()));
        int lh = ctl_line_height(h);
        int y = std::max(0, (rc.bottom - lh) / 2);
        TextOut(dc, 1, y, shown.c_str(), int(shown.size()));
        if (GetFocus() == h) {
            size_t a = std::min(c->caret, c->anchor), z = std::max(c->caret, c->anchor);
            if (a != z) {
                int x0 = 1 + ctl_text_width(h, shown, a > c->first ? a - c->first : 0);
                int x1 = 1 + ctl_text_width(h, shown, z > c->first ? z - c->first : 0);
                RECT sel{int16_t(x0), int16_t(y), int16_t(x1), int16_t(y + lh)};
                InvertRect(dc, &sel);
            }
            int cx = 1 + ctl_text_width(h, shown, c->caret - c->first);
            RECT caret{int16_t(cx), int16_t(y), int16_t(cx + 1), int16_t(y + lh)};
            InvertRect(dc, &caret);
        }
    }
    EndPaint(h, &ps);
}

}  // namespace

LRESULT EditWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (m == WM_NCCREATE) { ctl_attach(h); return DefWindowProc(h, m, w, l); }
    if (ctl_common(h, m, w, &r)) {
        if (m == WM_SETFOCUS || m == WM_KILLFOCUS) ControlNotify(h, m == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
        if (m != WM_SETFOCUS && m != WM_KILLFOCUS && m != WM_ENABLE) return r;
        return 0;
    }
    Ctl* c = ctl(h);
    if (c == nullptr) return DefWindowProc(h, m, w, l);
    std::string t = ctl_text(h);
    edit_clamp(c, t);
    bool shift = GetKeyState(VK_SHIFT) < 0;
    switch (m) {
    case WM_CREATE: {
        auto* cs = static_cast<CREATESTRUCT*>(LParamToPtr(l));
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
            std::string s = cs->lpszName;
            if (ctl_style(h) & ES_UPPERCASE) for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            ctl_set_text(h, s);
        }
        return 0;
    }
    case WM_SETTEXT: {
        const char* s = static_cast<const char*>(LParamToPtr(l));
        std::string v = s ? s : "";
        if (v.size() > c->limit) v.resize(c->limit);
        ctl_set_text(h, v);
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
        if (ctl_style(h) & ES_READONLY) return 0;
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
            if (ctl_style(h) & ES_READONLY) return 0;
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
            if (ctl_text_width(h, shown, n) >= x) break;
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
