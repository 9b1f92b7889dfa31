// The list box control class: strings or owner-drawn items, single, multiple
// and extended selection, directory listings.
#include <algorithm>
#include <cstring>
#include <cctype>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/ctlint.h"

namespace {

// Runs the list box class on the Ctl record attached to its window. ListBoxWindowProc offers a
// message to ctl_common first, then to a dropped combo list's mouse handler, then to the lb_
// function for it. Single lists keep their selection in cur, the multiple kinds in the items' sel
// flags; caret_i, anchor_i and top are shared by both. Functions that alter items, selection or
// top finish through lb_changed, which settles the scroll bar and asks for a repaint. Sends to the
// parent can destroy the window, so the record is used afterwards only once IsWindow has passed.
bool lb_has_strings(HWND h) {
    DWORD s = ctl_style(h);
    // A list without an owner-draw style holds strings even when LBS_HASSTRINGS is not set; an
    // owner-drawn one must ask for them, or its items are bare 32-bit values.
    return !(s & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (s & LBS_HASSTRINGS);
}
// Decides where the selection lives: true means the items' sel flags, false means cur.
bool lb_multi(HWND h) { return (ctl_style(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

// Sorted lists order names, then "[..]", then "[dir]" entries, then "[-x-]"
// drives, each group without regard to case, as a directory list reads.
bool lb_less(const std::string& a, const std::string& b) {
    // The class outranks the text, so "zoo.txt" (0) comes before "[abc]" (2) whatever their
    // letters.
    int ca = ctl_dir_entry_class(a), cb = ctl_dir_entry_class(b);
    if (ca != cb) return ca < cb;
    // Names that differ only in case count as equal: neither is less than the other, which is what
    // the binary search in lb_insert expects.
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Counts whole rows, at least one, so that paging moves even in a tiny window. A client height of
// 100 with rows of 16 gives 6. The inner max keeps a row height still at zero from dividing.
int lb_visible(HWND h) {
    Ctl* c = ctl(h);
    RECT rc;
    GetClientRect(h, &rc);
    return std::max(1, (rc.bottom - rc.top) / std::max(1, c ? c->item_h : 1));
}

void lb_update_scroll(HWND h) {
    Ctl* c = ctl(h);
    if (c == nullptr || !(ctl_style(h) & WS_VSCROLL)) return;
    int extra = std::max(0, int(c->items.size()) - lb_visible(h));
    // The last page is the furthest scroll: 20 items with 6 visible give extra 14, so a top of 18
    // comes back to 14.
    c->top = std::clamp(c->top, 0, extra);
    SetScrollRange(h, SB_VERT, 0, extra, FALSE);
    // The range was set without drawing, and this call paints the bar once with both values in
    // place.
    if (IsWindow(h)) SetScrollPos(h, SB_VERT, c->top, TRUE);
}

// While redraw is off nothing is clamped or repainted, so a long run of inserts stays cheap;
// WM_SETREDRAW with a nonzero wParam calls this again to catch up.
void lb_changed(HWND h) {
    Wnd* w = WndGet(h);
    if (w && w->redraw) {
        lb_update_scroll(h);
        InvalidateRect(h, nullptr, TRUE);
    }
}

// Moves top no further than needed to bring row i into view. With 6 rows visible and top 0, item 8
// gives top 3, so rows 3 to 8 show. It doesn't repaint; callers follow it with lb_changed.
void lb_show(HWND h, int i) {
    Ctl* c = ctl(h);
    if (c == nullptr || i < 0) return;
    int vis = lb_visible(h);
    if (i < c->top) c->top = i;
    else if (i >= c->top + vis) c->top = i - vis + 1;
}

// Returns the index the item really got, which in a sorted list need not be the one asked for. A
// negative or too large index means append, or the sorted place under LBS_SORT; an index within
// range is obeyed even in a sorted list.
LRESULT lb_insert(HWND h, int at, LPARAM l) {
    Ctl* c = ctl(h);
    if (c == nullptr) return LB_ERR;
    // The cap of 32767 items keeps the highest index at 32766, which fits the signed 16-bit
    // indexes that messages carry.
    if (c->items.size() >= kCtlMaxItems) return LB_ERRSPACE;
    CtlItem it;
    if (lb_has_strings(h)) {
        const char* s = static_cast<const char*>(LParamToPtr(l));
        it.text = s ? s : "";
    } else {
        // Without strings the lParam itself is the item's value, not a pointer to read from.
        it.data = DWORD(l);
    }
    if (at < 0 || size_t(at) > c->items.size()) {
        at = int(c->items.size());
        if ((ctl_style(h) & LBS_SORT) && lb_has_strings(h)) {
            // Taking the upper bound places a new item after those equal to it, so equal names
            // stay in order of arrival.
            auto pos = std::upper_bound(c->items.begin(), c->items.end(), it,
                                        [](const CtlItem& a, const CtlItem& b) { return lb_less(a.text, b.text); });
            at = int(pos - c->items.begin());
        }
    }
    c->items.insert(c->items.begin() + at, it);
    // Keeps the same item selected when a row goes in at or above it: cur 3 with an insert at 1
    // becomes 4. With no selection cur is -1, below every possible index, and stays so.
    if (c->cur >= at) ++c->cur;
    lb_changed(h);
    return at;
}

void lb_notify(HWND h, WORD code) {
    if (ctl_style(h) & LBS_NOTIFY) ControlNotify(h, code);
}

// Selection by the user: single lists select i; extended lists select i
// alone, toggle with Ctrl or extend from the anchor with Shift; multiple lists toggle.
void lb_user_select(HWND h, int i, bool toggle_key, bool shift, bool ctrl) {
    Ctl* c = ctl(h);
    // Also drops an owner's answer that lies beyond the last item.
    if (c == nullptr || i < 0 || size_t(i) >= c->items.size()) return;
    DWORD s = ctl_style(h);
    c->caret_i = i;
    if (!lb_multi(h)) {
        c->cur = i;
    } else if (s & LBS_EXTENDEDSEL) {
        if (shift) {
            // The anchor may lie on either side of i: anchor 5 and i 2 mark rows 2 to 5. The
            // anchor itself stays put, so the next Shift selection extends from the same row.
            int a = std::min(c->anchor_i, i), b = std::max(c->anchor_i, i);
            // Ctrl with Shift adds the range to what is already selected; Shift alone replaces it.
            if (!ctrl) for (CtlItem& it : c->items) it.sel = false;
            // Deleting items doesn't move the anchor, so it can point past the end; the size test
            // stops the loop there.
            for (int k = a; k <= b && size_t(k) < c->items.size(); ++k) c->items[size_t(k)].sel = true;
        } else if (ctrl) {
            c->items[size_t(i)].sel = !c->items[size_t(i)].sel;
            c->anchor_i = i;
        } else {
            for (CtlItem& it : c->items) it.sel = false;
            c->items[size_t(i)].sel = true;
            c->anchor_i = i;
        }
    } else if (toggle_key) {
        // Without toggle_key a plain multiple list has moved only its caret, as happens when the
        // owner names the item to go to.
        c->items[size_t(i)].sel = !c->items[size_t(i)].sel;
    }
    lb_show(h, i);
    lb_changed(h);
    // The parent is told last, when selection, caret and scroll position are settled, so a handler
    // that queries the list reads the new state.
    lb_notify(h, LBN_SELCHANGE);
}

void lb_paint(HWND h) {
    PAINTSTRUCT ps;
    RECT rc;
    HDC dc = ctl_paint_filled(h, &ps, CTLCOLOR_LISTBOX, &rc);
    Ctl* c = ctl(h);
    bool owner = (ctl_style(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
    bool focus = GetFocus() == h;
    if (c) {
        int vis = lb_visible(h);
        // The bound is inclusive because lb_visible counts whole rows: one more is drawn for the
        // part of a row left at the bottom edge.
        for (int i = c->top; i < int(c->items.size()) && i <= c->top + vis; ++i) {
            const CtlItem& it = c->items[size_t(i)];
            RECT ir{0, int16_t((i - c->top) * c->item_h), rc.right, int16_t((i - c->top + 1) * c->item_h)};
            bool sel = lb_multi(h) ? it.sel : i == c->cur;
            // In a single list the focus mark follows the selection and falls back to the caret
            // when nothing is selected.
            bool has_focus = focus && i == (lb_multi(h) ? c->caret_i : (c->cur >= 0 ? c->cur : c->caret_i));
            if (owner) {
                // An owner-drawn row gets nothing painted here; the parent learns of selection and
                // focus through the state bits and draws both.
                DRAWITEMSTRUCT di{ODT_LISTBOX, UINT(GetDlgCtrlID(h)), UINT(i), ODA_DRAWENTIRE,
                                  UINT((sel ? ODS_SELECTED : 0) | (has_focus ? ODS_FOCUS : 0)), h, dc, ir, it.data};
                SendMessage(GetParent(h), WM_DRAWITEM, WPARAM(GetDlgCtrlID(h)), PtrToLParam(&di));
                // The parent may have destroyed the list while drawing, and then neither the
                // record nor the paint structure may be used again.
                if (!IsWindow(h)) return;
                continue;
            }
            // The colour the parent chose for text is kept and put back after the row, or rows
            // below a selected one would be drawn in the highlight colour.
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
    // An answer of -1 lets the key take its default course, as for a list that didn't ask for
    // LBS_WANTKEYBOARDINPUT.
    if (!(ctl_style(h) & LBS_WANTKEYBOARDINPUT) || c == nullptr) return -1;
    // Packs the list's handle in the low word and the caret index in the high word.
    return SendMessage(GetParent(h), message, key, MAKELONG(h, WORD(c->caret_i)));
}

// The item the keyboard works from: the caret in multiple-selection lists, else the selection.
int lb_focus_item(HWND h, const Ctl* c) {
    return lb_multi(h) ? c->caret_i : (c->cur >= 0 ? c->cur : c->caret_i);
}

LRESULT lb_create(HWND h, Ctl* c) {
    c->item_h = ctl_line_height(h);
    if (ctl_style(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
        // The line height goes in as the starting value, so a parent that leaves the structure
        // alone keeps it. One question is asked, for item 0, and the answer serves as the height
        // of all rows.
        MEASUREITEMSTRUCT mi{ODT_LISTBOX, UINT(GetDlgCtrlID(h)), 0, 0, UINT(c->item_h), 0};
        SendMessage(GetParent(h), WM_MEASUREITEM, WPARAM(GetDlgCtrlID(h)), PtrToLParam(&mi));
        // Heights outside 1 to 255 are ignored and the text line height stays.
        if (mi.itemHeight > 0 && mi.itemHeight < 256) c->item_h = int(mi.itemHeight);
    }
    lb_update_scroll(h);
    return 0;
}

// Returns the number of items left. A negative index arrives as a large unsigned value and fails
// the range test.
LRESULT lb_delete(HWND h, Ctl* c, WPARAM w) {
    int n = int(c->items.size());
    if (w >= WPARAM(n)) return LB_ERR;
    c->items.erase(c->items.begin() + w);
    // Deleting the selected row leaves no selection; a selection further down moves up one to stay
    // on its item.
    if (c->cur == int(w)) c->cur = -1;
    else if (c->cur > int(w)) --c->cur;
    // Here n is still the old count, so n - 2 is the new last index: with 5 items and the caret on
    // 4, it drops to 3. The inner max covers a list that has just become empty.
    c->caret_i = std::clamp(c->caret_i, 0, std::max(0, n - 2));
    lb_changed(h);
    return n - 1;
}

LRESULT lb_reset(HWND h, Ctl* c) {
    c->items.clear();
    c->cur = -1;
    c->caret_i = c->anchor_i = c->top = 0;
    lb_changed(h);
    return 0;
}

// An index of -1 sets or clears all items and leaves the caret alone; a single index takes the
// caret along. The parent is not notified, since the program made the change.
LRESULT lb_set_sel(HWND h, Ctl* c, bool on, int i) {
    if (!lb_multi(h)) return LB_ERR;
    if (i == -1) {
        for (CtlItem& it : c->items) it.sel = on;
    } else {
        if (i < 0 || i >= int(c->items.size())) return LB_ERR;
        c->items[size_t(i)].sel = on;
        c->caret_i = i;
    }
    lb_changed(h);
    return 0;
}

LRESULT lb_set_cur(HWND h, Ctl* c, int i) {
    if (lb_multi(h)) return LB_ERR;
    // An index out of range, -1 included, clears the selection. The result is then LB_ERR even
    // though the clearing was done.
    c->cur = i >= 0 && i < int(c->items.size()) ? i : -1;
    if (c->cur >= 0) {
        c->caret_i = c->cur;
        lb_show(h, c->cur);
    }
    lb_changed(h);
    return c->cur >= 0 ? c->cur : LB_ERR;
}

// Expects i already checked against the item count, as the LB_GETTEXT case does. A null out asks
// for the length alone.
LRESULT lb_get_text(HWND h, const Ctl* c, size_t i, char* out) {
    if (!lb_has_strings(h)) {
        if (out) std::memcpy(out, &c->items[i].data, 4);
        return 4;
    }
    const std::string& s = c->items[i].text;
    // Copies the terminator too, so the buffer needs one byte more than the length returned here
    // and by LB_GETTEXTLEN.
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return LRESULT(s.size());
}

// LB_FINDSTRING and LB_SELECTSTRING: the first item after `after` whose text begins with s.
LRESULT lb_find(HWND h, Ctl* c, int after, const char* s, bool select) {
    int n = int(c->items.size());
    if (s == nullptr || n == 0 || !lb_has_strings(h)) return LB_ERR;
    size_t len = std::strlen(s);
    // The search begins below `after` and wraps: after 2 of 5 items it tries 3, 4, 0, 1 and then 2
    // itself, so the starting item can still match.
    int start = after < 0 || after >= n ? 0 : after + 1;
    for (int k = 0; k < n; ++k) {
        int i = (start + k) % n;
        if (strncasecmp(c->items[size_t(i)].text.c_str(), s, len) != 0) continue;
        if (select) {
            // A multiple list moves only the caret to the match; its sel flags stay as they were.
            if (lb_multi(h)) c->caret_i = i;
            else c->cur = c->caret_i = i;
            lb_show(h, i);
            lb_changed(h);
        }
        return i;
    }
    return LB_ERR;
}

LRESULT lb_sel_items(HWND h, const Ctl* c, int room, int16_t* out) {
    if (!lb_multi(h)) return LB_ERR;
    int got = 0;
    // Stops once room indexes are stored, so the result can be lower than LB_GETSELCOUNT reports.
    for (size_t i = 0; i < c->items.size() && got < room; ++i)
        if (c->items[i].sel) {
            if (out) out[got] = int16_t(i);
            ++got;
        }
    return got;
}

LRESULT lb_sel_range(HWND h, Ctl* c, bool on, int a, int b) {
    if (!lb_multi(h)) return LB_ERR;
    int n = int(c->items.size());
    // The ends may come in either order and are cut to the list: 6 and 2 mark rows 2 to 6.
    for (int i = std::max(0, std::min(a, b)); i <= std::max(a, b) && i < n; ++i) c->items[size_t(i)].sel = on;
    lb_changed(h);
    return 0;
}

// Works for rows scrolled out of view as well: item 2 with top 5 and rows of 16 gives -48 to -32.
LRESULT lb_item_rect(HWND h, const Ctl* c, WPARAM w, RECT* out) {
    if (w >= c->items.size() || out == nullptr) return LB_ERR;
    RECT rc;
    GetClientRect(h, &rc);
    *out = RECT{0, int16_t((int(w) - c->top) * c->item_h), rc.right, int16_t((int(w) - c->top + 1) * c->item_h)};
    return 0;
}

// Steps may carry top out of range for a moment; lb_update_scroll brings it back, which is how
// SB_BOTTOM can ask for the item count and land on the last page.
LRESULT lb_scroll(HWND h, Ctl* c, WPARAM code, LPARAM l) {
    int vis = lb_visible(h);
    switch (code) {
    case SB_LINEUP: --c->top; break;
    case SB_LINEDOWN: ++c->top; break;
    case SB_PAGEUP: c->top -= vis; break;
    case SB_PAGEDOWN: c->top += vis; break;
    case SB_THUMBPOSITION: case SB_THUMBTRACK: c->top = LOWORD(DWORD(l)); break;
    case SB_TOP: c->top = 0; break;
    case SB_BOTTOM: c->top = int(c->items.size()); break;
    }
    lb_changed(h);
    return 0;
}

LRESULT lb_click(HWND h, Ctl* c, bool dbl, WPARAM keys, LPARAM l) {
    if (GetFocus() != h) SetFocus(h);
    // SetFocus sends focus messages, and a handler for them can destroy the list.
    if (!IsWindow(h)) return 0;
    int y = int16_t(HIWORD(DWORD(l)));
    // A negative y needs its own case because integer division rounds toward zero: -5 / 16 is 0
    // and would name the top row rather than the one above it.
    int i = c->top + (y < 0 ? -1 : y / std::max(1, c->item_h));
    if (i < 0 || i >= int(c->items.size())) return 0;
    // A double click only notifies, as its first press has already made the selection.
    if (dbl) lb_notify(h, LBN_DBLCLK);
    else lb_user_select(h, i, true, (keys & MK_SHIFT) != 0, (keys & MK_CONTROL) != 0);
    return 0;
}

// Asks the owner first; true when the key is dealt with (by the owner or by moving to its answer).
bool lb_owner_took(HWND h, UINT message, WPARAM key) {
    LRESULT a = lb_ask_owner(h, message, key);
    // A window destroyed by the owner counts as handled, which keeps the callers from touching a
    // record that is gone.
    if (!IsWindow(h) || a == -2) return true;
    if (a < 0) return false;
    lb_user_select(h, int(a), false, false, false);
    return true;
}

LRESULT lb_key(HWND h, Ctl* c, WPARAM key) {
    // Must come before any use of c, since the owner's handler may end the window.
    if (lb_owner_took(h, WM_VKEYTOITEM, key)) return 0;
    int n = int(c->items.size());
    int at = lb_focus_item(h, c);
    int vis = lb_visible(h);
    switch (key) {
    case VK_UP: --at; break;
    case VK_DOWN: ++at; break;
    case VK_PRIOR: at -= vis; break;
    case VK_NEXT: at += vis; break;
    case VK_HOME: at = 0; break;
    case VK_END: at = n - 1; break;
    default: return 0;
    }
    // An empty list must leave before the clamp, whose upper bound would be -1, below its lower
    // one.
    if (n == 0) return 0;
    // Paging stops at the ends: from row 18 of 20, a page of 6 aims at 24 and lands on 19.
    at = std::clamp(at, 0, n - 1);
    // In a plain multiple list the arrows move only the caret, with no notification; Space does
    // the selecting.
    if ((ctl_style(h) & LBS_MULTIPLESEL) && !(ctl_style(h) & LBS_EXTENDEDSEL)) {
        c->caret_i = at;
        lb_show(h, at);
        lb_changed(h);
    } else {
        lb_user_select(h, at, false, GetKeyState(VK_SHIFT) < 0 && lb_multi(h), false);
    }
    return 0;
}

LRESULT lb_char(HWND h, Ctl* c, WPARAM ch) {
    if (lb_owner_took(h, WM_CHARTOITEM, ch)) return 0;
    int n = int(c->items.size());
    if (ch == ' ' && lb_multi(h)) {
        // An extended list is told that Ctrl is down, so Space toggles the caret item instead of
        // selecting it alone.
        lb_user_select(h, c->caret_i, true, false, (ctl_style(h) & LBS_EXTENDEDSEL) != 0);
        return 0;
    }
    if (!lb_has_strings(h) || n == 0) return 0;
    int start = lb_multi(h) ? c->caret_i : c->cur;
    for (int k = 1; k <= n; ++k) {
        // Adding n keeps the sum from going negative when nothing is selected: start -1 and k 1
        // give row 0. The last round, k equal to n, returns to the starting row, so repeated
        // letters cycle through the matches.
        int i = (start + k + n) % n;
        const std::string& s = c->items[size_t(i)].text;
        if (!s.empty() && std::toupper(static_cast<unsigned char>(s[0])) == std::toupper(int(BYTE(ch)))) {
            lb_user_select(h, i, false, false, false);
            break;
        }
    }
    return 0;
}

// A combo's dropped list holds the capture: the mouse picks an item, a press
// outside closes it, a press on its scroll bar scrolls.
LRESULT lb_drop_mouse(HWND h, Ctl* c, UINT m, WPARAM keys, LPARAM l) {
    // The words are read as signed because captured mouse messages can carry points left of or
    // above the list.
    POINT p{int16_t(LOWORD(DWORD(l))), int16_t(HIWORD(DWORD(l)))};
    RECT rc;
    GetClientRect(h, &rc);
    bool inside = PtInRect(&rc, p) != 0;
    int i = inside ? c->top + p.y / std::max(1, c->item_h) : -1;
    bool item = i >= 0 && i < int(c->items.size());
    HWND combo = c->combo;
    switch (m) {
    case WM_MOUSEMOVE:
        // Passing over items counts only with the left button held, and the combo hears of it only
        // when the row changes.
        if (item && (keys & MK_LBUTTON)) {
            c->dragging = true;
            if (i != c->cur) ComboTrack(combo, i);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (item) {
            c->dragging = true;
            if (i != c->cur) ComboTrack(combo, i);
            return 0;
        }
        POINT sp = p;
        ClientToScreen(h, &sp);
        RECT wr;
        GetWindowRect(h, &wr);
        // A point outside the client area but inside the window is on the border or scroll bar.
        // Under capture it arrives as a client message, so it is hit-tested and passed on as a
        // non-client press.
        if (PtInRect(&wr, sp)) {
            LPARAM at = MAKELONG(WORD(sp.x), WORD(sp.y));
            return DefWindowProc(h, WM_NCLBUTTONDOWN, WPARAM(SendMessage(h, WM_NCHITTEST, 0, at)), at);
        }
        ComboCloseUp(combo, false);
        return 0;
    }
    case WM_LBUTTONUP:
        // Only a release that follows a press or drag on an item commits. The release of the click
        // that opened the list finds dragging false and leaves the list open.
        if (c->dragging && item) ComboCloseUp(combo, true);
        c->dragging = false;
        return 0;
    }
    return 0;
}

}  // namespace

LRESULT ListBoxWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (ctl_common(h, m, w, l, &r)) {
        if (m == WM_SETFONT && ctl(h)) ctl(h)->item_h = ctl_line_height(h);
        // Focus notifications wait until ctl_common has handled the focus change itself.
        if (m == WM_SETFOCUS || m == WM_KILLFOCUS) lb_notify(h, m == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
        return r;
    }
    Ctl* c = ctl(h);
    if (c == nullptr) return DefWindowProc(h, m, w, l);
    WPARAM n = c->items.size();
    // Both tests are needed: a CBS_SIMPLE combo's list also has a combo but is no pop-up, and
    // takes the ordinary click path.
    bool dropped = c->combo && (GetWindowLong(h, GWL_STYLE) & WS_POPUP);
    if (dropped && (m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_LBUTTONUP))
        return lb_drop_mouse(h, c, m, w, l);
    switch (m) {
    case WM_CREATE: return lb_create(h, c);
    case WM_SIZE: lb_update_scroll(h); return 0;
    case WM_SETREDRAW:
        // The default procedure switches the redraw state first, as lb_changed does nothing while
        // it is off.
        DefWindowProc(h, m, w, l);
        if (w) lb_changed(h);
        return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT: lb_paint(h); return 0;
    case WM_VSCROLL: return lb_scroll(h, c, w, l);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: return lb_click(h, c, m == WM_LBUTTONDBLCLK, w, l);
    case WM_KEYDOWN: return lb_key(h, c, w);
    case WM_CHAR: return lb_char(h, c, w);
    case LB_ADDSTRING: return lb_insert(h, -1, l);
    // An index of -1 becomes n, a valid position, so the item is appended without regard to
    // LBS_SORT.
    case LB_INSERTSTRING: return lb_insert(h, int16_t(w) < 0 ? int(n) : int(w), l);
    case LB_DELETESTRING: return lb_delete(h, c, w);
    case LB_RESETCONTENT: return lb_reset(h, c);
    case LB_GETCOUNT: return LRESULT(n);
    case LB_SETSEL: return lb_set_sel(h, c, w != 0, int16_t(LOWORD(DWORD(l))));
    case LB_GETSEL:
        if (w >= n) return LB_ERR;
        return lb_multi(h) ? c->items[w].sel : int(w) == c->cur;
    case LB_SETCURSEL: return lb_set_cur(h, c, int16_t(w));
    case LB_GETCURSEL:
        // In a multiple list the caret stands in for the current selection, and only an empty list
        // gives LB_ERR.
        if (lb_multi(h)) return n ? c->caret_i : LB_ERR;
        return c->cur >= 0 ? c->cur : LB_ERR;
    case LB_GETTEXT:
        if (w >= n) return LB_ERR;
        return lb_get_text(h, c, w, static_cast<char*>(LParamToPtr(l)));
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
    case LB_SELECTSTRING:
        return lb_find(h, c, int16_t(w), static_cast<const char*>(LParamToPtr(l)), m == LB_SELECTSTRING);
    case LB_GETSELCOUNT:
        if (!lb_multi(h)) return LB_ERR;
        return LRESULT(std::count_if(c->items.begin(), c->items.end(), [](const CtlItem& it) { return it.sel; }));
    case LB_GETSELITEMS: return lb_sel_items(h, c, int(w), static_cast<int16_t*>(LParamToPtr(l)));
    case LB_SELITEMRANGE: return lb_sel_range(h, c, w != 0, LOWORD(DWORD(l)), HIWORD(DWORD(l)));
    case LB_GETTOPINDEX: return c->top;
    case LB_SETTOPINDEX:
        if (w >= n && n > 0) return LB_ERR;
        c->top = int(w);
        lb_changed(h);
        return 0;
    // Moves the focus item and scrolls to it without changing which items are selected.
    case LB_SETCARETINDEX:
        if (w >= n) return LB_ERR;
        c->caret_i = int(w);
        lb_show(h, c->caret_i);
        lb_changed(h);
        return 0;
    case LB_GETCARETINDEX: return c->caret_i;
    case LB_GETITEMRECT: return lb_item_rect(h, c, w, static_cast<RECT*>(LParamToPtr(l)));
    case LB_DIR: return ControlDirFill(h, LB_ADDSTRING, UINT(w), static_cast<const char*>(LParamToPtr(l)));
    }
    return DefWindowProc(h, m, w, l);
}
