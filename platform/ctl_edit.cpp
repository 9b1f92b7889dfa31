// The single-line edit control class: typing with the case rules and the
// limit, selection by mouse and Shift, and the clipboard's text.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/clipboard.h"
#include "platform/ctlint.h"
#include "platform/kernel.h"
#include "platform/look.h"

namespace {

// Keeps a line of text with a caret and an anchor; the selection is the stretch between them, in
// either order, and is empty when they are equal. Typing, deleting, pasting and cutting all go
// through edit_insert, which replaces that stretch and sends the notifications. The field first is
// the leftmost character drawn, and edit_paint moves it to keep the caret in view. The caret is
// painted as part of the text, so a change of caret or selection needs a repaint. An edit that
// belongs to a combo box sends the list's keys to that combo.
constexpr int kMargin = 1;   // between the client's edge and the text

void edit_clamp(Ctl* c, const std::string& t) {
    // Positions can be left over from a longer text; past the end they would make substr throw.
    // The field first is not covered here, so its users limit it themselves.
    c->caret = std::min(c->caret, t.size());
    c->anchor = std::min(c->anchor, t.size());
}

std::string edit_shown_text(HWND h) {
    std::string t = ctl_text(h);
    // One asterisk per character keeps positions the same in the shown and the real text.
    if (ctl_style(h) & ES_PASSWORD) t.assign(t.size(), '*');
    return t;
}

int edit_room(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    // The extra pixel is for the caret. A client width of 100 leaves 97: text that wide ends at
    // 98, the caret covers that one column, and the right margin stays free.
    return rc.right - rc.left - 2 * kMargin - 1;
}

// The combo box whose face this edit is, or 0.
HWND edit_combo(HWND h) {
    HWND parent = GetParent(h);
    char cls[16] = "";
    if (parent == 0 || !GetClassName(parent, cls, sizeof cls) || strcasecmp(cls, "ComboBox") != 0) return 0;
    Ctl* pc = ctl(parent);
    // The parent must also name this window as its edit. While the combo is still creating the
    // edit that field is not yet set, so the result is 0 during WM_CREATE.
    return pc && pc->edit == h ? parent : 0;
}

// Replaces the selection by s as typed (case rules, limit); false when nothing fitted.
bool edit_insert(HWND h, std::string s, bool typed) {
    Ctl* c = ctl(h);
    if (c == nullptr) return false;
    std::string t = ctl_text(h);
    edit_clamp(c, t);
    DWORD st = ctl_style(h);
    for (char& ch : s) {
        // The cast matters for characters above 127, because a negative char is not a valid
        // argument to toupper or tolower.
        if (st & ES_UPPERCASE) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (st & ES_LOWERCASE) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    }
    size_t a = std::min(c->caret, c->anchor), b = std::max(c->caret, c->anchor);
    // The selection is about to go, so its length counts as free: a limit of 10, a text of 8 and 3
    // selected leave room for 5. Comparing first avoids unsigned wrap-around when the text is
    // already longer than the limit.
    size_t room = c->limit > t.size() - (b - a) ? c->limit - (t.size() - (b - a)) : 0;
    bool full = s.size() > room;
    // What fits is still inserted, but the result is then false. An empty s, used for deleting, is
    // never cut and so returns true.
    if (full) s.resize(room);
    // Without ES_AUTOHSCROLL the text stays within the box.
    if (typed && !(st & ES_AUTOHSCROLL)) {
        // Characters come off the end until the whole line fits. A password is measured as
        // asterisks, since those are what gets drawn. Text set by EM_REPLACESEL is not typed and
        // skips this check, though not the limit.
        while (!s.empty()) {
            std::string trial = t.substr(0, a) + s + t.substr(b);
            if (st & ES_PASSWORD) trial.assign(trial.size(), '*');
            if (ctl_text_width(h, trial, trial.size()) <= edit_room(h)) break;
            s.pop_back();
            full = true;
        }
    }
    t = t.substr(0, a) + s + t.substr(b);
    c->caret = c->anchor = a + s.size();
    c->modified = true;
    ctl_set_text(h, t);
    if (typed) {
        ControlNotify(h, EN_UPDATE);
        // Each notification may lead the parent to destroy the edit, so the window is tested again
        // before the next one.
        if (IsWindow(h)) ControlNotify(h, EN_CHANGE);
        if (full && IsWindow(h)) ControlNotify(h, EN_MAXTEXT);
    }
    return !full;
}

// The character position nearest to client x.
size_t edit_pos_at(HWND h, Ctl* c, int x) {
    std::string t = edit_shown_text(h);
    size_t first = std::min(c->first, t.size());
    if (x < kMargin && first > 0) return first - 1;   // dragging off the left scrolls back
    std::string shown = t.substr(first);
    for (size_t n = 0; n < shown.size(); ++n) {
        // The boundary lies in the middle of each character. With characters 8 wide, the first
        // middle is at 1 + (0 + 8) / 2 = 5, so x = 4 gives the position before the first character
        // and x = 5 the one after it.
        int mid = kMargin + (ctl_text_width(h, shown, n) + ctl_text_width(h, shown, n + 1)) / 2;
        if (x < mid) return first + n;
    }
    return t.size();
}

std::string edit_selection(HWND h, Ctl* c) {
    std::string t = ctl_text(h);
    edit_clamp(c, t);
    size_t a = std::min(c->caret, c->anchor), b = std::max(c->caret, c->anchor);
    return t.substr(a, b - a);
}

void edit_copy(HWND h, Ctl* c) {
    std::string s = edit_selection(h, c);
    // Leaves before the clipboard is emptied when there is nothing to copy, and keeps a password's
    // text out of it.
    if (s.empty() || (ctl_style(h) & ES_PASSWORD) || !OpenClipboard(h)) return;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(s.size() + 1));
    char* p = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (p) {
        std::memcpy(p, s.c_str(), s.size() + 1);
        GlobalUnlock(block);
        // Once SetClipboardData succeeds the block belongs to the clipboard and must not be freed
        // here; on failure it is still ours.
        if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
    } else if (block) {
        GlobalFree(block);
    }
    CloseClipboard();
}

// A single line takes the clipboard's text up to its first line end.
void edit_paste(HWND h) {
    if (ctl_style(h) & ES_READONLY) return;
    HANDLE block = GetClipboardData(CF_TEXT);
    const char* p = block ? static_cast<const char*>(GlobalLock(block)) : nullptr;
    if (p == nullptr) return;
    // The length is bounded by the size of the block, in case the data has no terminator. The copy
    // must be made before the block is unlocked.
    std::string s(p, strnlen(p, GlobalSize(block)));
    GlobalUnlock(block);
    // Without a line end the search gives npos and the whole text stays; "one" followed by a line
    // end and "two" becomes "one".
    s = s.substr(0, s.find_first_of("\r\n"));
    for (char& ch : s)
        if (ch == '\t') ch = ' ';
    if (!edit_insert(h, s, true)) MessageBeep(0);
}

void edit_cut(HWND h, Ctl* c) {
    if ((ctl_style(h) & (ES_READONLY | ES_PASSWORD)) || c->caret == c->anchor) return;
    edit_copy(h, c);
    if (IsWindow(h)) edit_insert(h, "", true);
}

void edit_paint(HWND h) {
    PAINTSTRUCT ps;
    RECT rc;
    HDC dc = ctl_paint_filled(h, &ps, CTLCOLOR_EDIT, &rc);
    Ctl* c = ctl(h);
    std::string t = edit_shown_text(h);
    if (c) {
        edit_clamp(c, t);
        // Keep the caret in view.
        int width = edit_room(h);
        // Scrolls back at once when the caret is left of the view. The loop after it moves the
        // view right one character at a time until the caret fits in the room.
        if (c->caret < c->first) c->first = c->caret;
        while (c->first < c->caret && ctl_text_width(h, t.substr(c->first), c->caret - c->first) > width) ++c->first;
        c->first = std::min(c->first, t.size());
        std::string shown = t.substr(c->first);
        int lh = ctl_line_height(h);
        int y = std::max(0, (rc.bottom - lh) / 2);
        TextOut(dc, kMargin, y, shown.c_str(), int(shown.size()));
        if (GetFocus() == h) {
            // The part of a selection left of the view is not drawn, so its start is raised to
            // first. With first at 2 and a selection from 1 to 5, three characters are highlighted
            // from the left margin.
            size_t a = std::max(std::min(c->caret, c->anchor), c->first), z = std::max(c->caret, c->anchor);
            if (a < z) {
                // The selection in the highlight colours.
                int x0 = kMargin + ctl_text_width(h, shown, a - c->first);
                int x1 = kMargin + ctl_text_width(h, shown, z - c->first);
                RECT sel{int16_t(x0), int16_t(y), int16_t(x1), int16_t(y + lh)};
                LookFill(dc, sel, GetSysColor(COLOR_HIGHLIGHT));
                SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
                std::string part = shown.substr(a - c->first, z - a);
                // The selected characters are drawn a second time, over the highlight and in its
                // text colour.
                TextOut(dc, x0, y, part.c_str(), int(part.size()));
            }
            // The caret is a one pixel bar made by inverting what is below it, so it shows on
            // plain and highlighted text alike.
            int cx = kMargin + ctl_text_width(h, shown, c->caret - c->first);
            RECT caret{int16_t(cx), int16_t(y), int16_t(cx + 1), int16_t(y + lh)};
            InvertRect(dc, &caret);
        }
    }
    EndPaint(h, &ps);
}

LRESULT edit_key(HWND h, Ctl* c, WPARAM key) {
    std::string t = ctl_text(h);
    bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
    // The clipboard keys come before the switch, because Shift+Delete has to cut rather than reach
    // the plain Delete case.
    if (control && (key == 'C' || key == VK_INSERT)) { edit_copy(h, c); return 0; }
    if ((control && key == 'V') || (shift && key == VK_INSERT)) { edit_paste(h); return 0; }
    if ((control && key == 'X') || (shift && key == VK_DELETE)) { edit_cut(h, c); return 0; }
    size_t old = c->caret;
    switch (key) {
    case VK_LEFT: if (c->caret > 0) --c->caret; break;
    case VK_RIGHT: if (c->caret < t.size()) ++c->caret; break;
    case VK_HOME: c->caret = 0; break;
    case VK_END: c->caret = t.size(); break;
    case VK_DELETE:
        if (ctl_style(h) & ES_READONLY) return 0;
        // With no selection, the character after the caret is selected first and then removed as a
        // selection. In "abcd" with the caret at 1, the anchor goes to 2 and "b" disappears.
        if (c->caret == c->anchor && c->caret < t.size()) c->anchor = c->caret + 1;
        edit_insert(h, "", true);
        return 0;
    default: return 0;
    }
    // Shift leaves the anchor in place, so the selection grows or shrinks with the caret.
    if (!shift) c->anchor = c->caret;
    // Without Shift a repaint is needed even if the caret stayed put, since a selection may just
    // have collapsed.
    if (old != c->caret || !shift) InvalidateRect(h, nullptr, TRUE);
    return 0;
}

LRESULT edit_mouse(HWND h, Ctl* c, UINT m, WPARAM keys, LPARAM l) {
    // Read as a signed value: during a drag the pointer can be left of the client, and that
    // negative x makes edit_pos_at scroll back.
    int x = int16_t(LOWORD(DWORD(l)));
    switch (m) {
    case WM_LBUTTONDOWN:
        if (GetFocus() != h) SetFocus(h);
        // Taking the focus sends notifications, and a handler may have destroyed the edit.
        if (!IsWindow(h)) return 0;
        c->caret = edit_pos_at(h, c, x);
        if (!(keys & MK_SHIFT)) c->anchor = c->caret;
        c->dragging = true;
        // The capture keeps the moves and the button release coming when the pointer leaves the
        // edit.
        SetCapture(h);
        break;
    case WM_MOUSEMOVE:
        if (!c->dragging) return 0;
        c->caret = edit_pos_at(h, c, x);
        break;
    case WM_LBUTTONUP:
        if (!c->dragging) return 0;
        c->dragging = false;
        if (GetCapture() == h) ReleaseCapture();
        return 0;
    case WM_LBUTTONDBLCLK: {
        // A double click selects the word under the pointer.
        std::string t = ctl_text(h);
        // The ends move outward from the click until white space or the end of the text. In "open
        // file", a click at position 6 selects from 5 to 9; one at the space, position 4, selects
        // "open".
        size_t at = std::min(edit_pos_at(h, c, x), t.size()), a = at, b = at;
        auto word = [&](size_t i) { return !std::isspace(static_cast<unsigned char>(t[i])); };
        while (a > 0 && word(a - 1)) --a;
        while (b < t.size() && word(b)) ++b;
        c->anchor = a;
        c->caret = b;
        break;
    }
    }
    InvalidateRect(h, nullptr, TRUE);
    return 0;
}

}  // namespace

LRESULT EditWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (ctl_common(h, m, w, l, &r)) return r;
    Ctl* c = ctl(h);
    if (c == nullptr) return DefWindowProc(h, m, w, l);
    std::string t = ctl_text(h);
    edit_clamp(c, t);
    HWND combo = edit_combo(h);
    switch (m) {
    case WM_CREATE: {
        auto* cs = static_cast<CREATESTRUCT*>(LParamToPtr(l));
        // The window name may be an integer resource id instead of a pointer, which must not be
        // read as a string.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
            std::string s = cs->lpszName;
            if (ctl_style(h) & ES_UPPERCASE) for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            ctl_set_text(h, s);
        }
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Losing the focus in mid-drag ends the drag, or later mouse moves would go on changing
        // the selection.
        if (m == WM_KILLFOCUS && c->dragging) {
            c->dragging = false;
            if (GetCapture() == h) ReleaseCapture();
        }
        ControlNotify(h, m == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
        return 0;
    case WM_SETTEXT: {
        const char* s = static_cast<const char*>(LParamToPtr(l));
        std::string v = s ? s : "";
        if (v.size() > c->limit) v.resize(c->limit);
        ctl_set_text(h, v);
        // New text from the program starts unscrolled, without a selection, and counts as
        // unmodified.
        c->caret = c->anchor = 0;
        c->first = 0;
        c->modified = false;
        return TRUE;
    }
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        // The edit has the focus while its combo's list is down, so it has to claim Enter and Esc
        // on the combo's behalf.
        if (combo && SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0) && ctl_asks_enter_or_esc(l)) code |= DLGC_WANTMESSAGE;
        return code;
    }
    case EM_GETSEL: return MAKELONG(WORD(std::min(c->caret, c->anchor)), WORD(std::max(c->caret, c->anchor)));
    case EM_SETSEL: {
        size_t a = LOWORD(DWORD(l)), b = HIWORD(DWORD(l));
        // The low word becomes the anchor and the high word the caret, both cut to the text
        // length; an end of 0xFFFF therefore reaches the end of the text.
        c->anchor = std::min(a, t.size());
        c->caret = std::min(b, t.size());
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case EM_LIMITTEXT:
        // A limit of 0 stands for 30000 characters. Text already longer is kept, but nothing more
        // fits until enough is deleted.
        c->limit = w == 0 ? 30000 : w;
        return 0;
    case EM_GETMODIFY: return c->modified;
    case EM_SETMODIFY: c->modified = w != 0; return 0;
    case EM_REPLACESEL: {
        const char* s = static_cast<const char*>(LParamToPtr(l));
        edit_insert(h, s ? s : "", false);
        return 0;
    }
    case WM_COPY: edit_copy(h, c); return 0;
    case WM_PASTE: edit_paste(h); return 0;
    case WM_CUT: edit_cut(h, c); return 0;
    case WM_CLEAR:
        if (!(ctl_style(h) & ES_READONLY) && c->caret != c->anchor) edit_insert(h, "", true);
        return 0;
    case WM_CHAR: {
        if (ctl_style(h) & ES_READONLY) return 0;
        BYTE ch = BYTE(w);
        if (ch == 8) {
            // Backspace works like Delete in edit_key, but selects the character before the caret.
            // Other control characters are dropped here.
            if (c->caret == c->anchor && c->caret > 0) c->anchor = c->caret - 1;
            edit_insert(h, "", true);
        } else if (ch >= ' ') {
            if (!edit_insert(h, std::string(1, char(ch)), true)) MessageBeep(0);
        }
        return 0;
    }
    case WM_SYSKEYDOWN:
        // Alt+Up and Alt+Down open or close the combo's list; other Alt keys take the default
        // path.
        if (combo && (w == VK_UP || w == VK_DOWN)) return SendMessage(combo, m, w, l);
        break;
    case WM_KEYDOWN:
        // The combo's keys: its list's moves, and Enter and Esc while it is down.
        if (combo && (w == VK_UP || w == VK_DOWN || w == VK_PRIOR || w == VK_NEXT || w == VK_F4 ||
                      ((w == VK_RETURN || w == VK_ESCAPE) && SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0))))
            return SendMessage(combo, m, w, l);
        return edit_key(h, c, w);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        return edit_mouse(h, c, m, w, l);
    case WM_PAINT:
        edit_paint(h);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}
