// The combo box control class: a face (a static text or an edit) with an
// arrow button, and a list that drops down as a pop-up window of its own,
// over everything, or stands below the face (CBS_SIMPLE).
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/ctlint.h"
#include "platform/look.h"

namespace {

// Builds one control out of up to three windows: the combo paints the face and arrow, a list box
// holds the items and the current selection, and an edit, where the style has one, holds the typed
// text. ComboBoxWindowProc lets ctl_common go first, then passes list messages on through
// cb_forward, and handles the rest itself. Item text and selection are read back from the list
// rather than stored here. cb_drop records the selection in saved_cur and cb_close compares
// against it, so those two must stay paired. Notifications can run code that destroys the combo,
// hence the IsWindow tests after several of them.
constexpr int kEditId = 1001;

DWORD cb_kind(HWND h) { return ctl_style(h) & 0x03; }
bool cb_simple(HWND h) { return cb_kind(h) == CBS_SIMPLE; }
bool cb_has_edit(HWND h) { return cb_kind(h) == CBS_SIMPLE || cb_kind(h) == CBS_DROPDOWN; }

HWND cb_list(HWND h) {
    Ctl* c = ctl(h);
    return c ? c->list : 0;
}

// The face is one text line plus 8 pixels. cb_create and cb_layout inset the edit by 3 at top and
// bottom, so a line height of 16 gives a face of 24 and an edit of 18.
int cb_face_height(HWND h) { return ctl_line_height(h) + 8; }

// The arrow button at the right of the face, in client coordinates.
RECT cb_arrow_rect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    int bw = GetSystemMetrics(SM_CXVSCROLL);
    // The height stops at the face, because the client area of a simple combo also covers the list
    // below it.
    return RECT{int16_t(rc.right - bw), 0, rc.right, int16_t(std::min<int>(rc.bottom, cb_face_height(h)))};
}

int cb_cur(HWND h) { return int(SendMessage(cb_list(h), LB_GETCURSEL, 0, 0)); }

std::string cb_item_text(HWND h, int i) {
    HWND list = cb_list(h);
    // A negative index, which is what cb_cur yields without a selection, skips the query and ends
    // as an empty string. Lengths above 4096 are refused as well.
    LRESULT n = i >= 0 ? SendMessage(list, LB_GETTEXTLEN, WPARAM(i), 0) : LB_ERR;
    if (n < 0 || n > 4096) return std::string();
    // One byte more than the reported length leaves room for the terminator that LB_GETTEXT
    // writes; the resize then drops it and whatever follows.
    std::string t(size_t(n) + 1, '\0');
    SendMessage(list, LB_GETTEXT, WPARAM(i), PtrToLParam(t.data()));
    t.resize(std::strlen(t.c_str()));
    return t;
}

// The edit of a CBS_DROPDOWN or CBS_SIMPLE combo shows the selected item.
void cb_show_selection(HWND h) {
    Ctl* c = ctl(h);
    if (c && c->edit) {
        std::string t = cb_item_text(h, cb_cur(h));
        // The text must be set before the selection, since the edit's WM_SETTEXT puts caret and
        // anchor back to 0. The end position 0xFFFF is cut to the text length by EM_SETSEL, so the
        // whole item ends up selected. With no current item the edit becomes empty.
        SetWindowText(c->edit, t.c_str());
        SendMessage(c->edit, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
    }
    InvalidateRect(h, nullptr, TRUE);
}

void cb_select(HWND h, int i, bool notify) {
    // Choosing the item that is already current does nothing, so a key pressed at either end of
    // the list sends no repeated CBN_SELCHANGE.
    if (i == cb_cur(h) || i < 0) return;
    SendMessage(cb_list(h), LB_SETCURSEL, WPARAM(i), 0);
    cb_show_selection(h);
    if (notify) ControlNotify(h, CBN_SELCHANGE);
}

// Places the list below the face (above it when the screen ends) and shows it.
void cb_drop(HWND h) {
    Ctl* c = ctl(h);
    if (c == nullptr || c->dropped || cb_simple(h) || !IsWindowEnabled(h)) return;
    // The parent hears of the drop before the items are counted, so it can still fill the list in
    // its handler. That handler may also destroy the combo, which the next line checks.
    ControlNotify(h, CBN_DROPDOWN);
    if (!IsWindow(h) || c->list == 0) return;
    if (GetFocus() != h && !(c->edit && GetFocus() == c->edit)) SetFocus(c->edit ? c->edit : h);
    RECT wr;
    GetWindowRect(h, &wr);
    int n = int(SendMessage(c->list, LB_GETCOUNT, 0, 0));
    Ctl* lc = ctl(c->list);
    int item_h = std::max(1, lc ? lc->item_h : ctl_line_height(h));
    // drop_h is the height the combo was created with, face included, so the face is taken off to
    // get the room for the list. At least one row and its two border pixels remain.
    int room = std::max(item_h + 2, c->drop_h - (wr.bottom - wr.top));
    // With drop_h 100, a face of 24 and items of 16, room is 76 and (76 - 2) / 16 gives 4 rows, so
    // the list is 66 high. Two items would shrink it to 34, and an empty list still shows one row.
    int rows = std::clamp((room - 2) / item_h, 1, std::max(1, n));   // whole items only
    int height = rows * item_h + 2;
    int y = wr.bottom;
    if (y + height > GetSystemMetrics(SM_CYSCREEN) && wr.top - height >= 0) y = wr.top - height;
    // Taken before the mouse or keys can move the selection; cb_close decides by this value
    // whether anything changed.
    c->saved_cur = cb_cur(h);
    c->dropped = true;
    SetWindowPos(c->list, 0, wr.left, y, wr.right - wr.left, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (c->saved_cur >= 0) SendMessage(c->list, LB_SETCARETINDEX, WPARAM(c->saved_cur), 0);
    // With the capture set, mouse messages go to the list even when the pointer is outside it.
    SetCapture(c->list);
    c->arrow_down = false;
    InvalidateRect(h, nullptr, TRUE);
}

// Commit keeps what the mouse picked (CBN_SELCHANGE when it differs); cancel
// goes back to the selection the list dropped with.
void cb_close(HWND h, bool commit) {
    Ctl* c = ctl(h);
    if (c == nullptr || !c->dropped) return;
    // Cleared before anything is sent, so a handler that closes the combo again returns at the
    // test above instead of notifying twice.
    c->dropped = false;
    c->arrow_down = false;
    int now = cb_cur(h);
    if (now != c->saved_cur && commit) {
        cb_show_selection(h);
        ControlNotify(h, CBN_SELCHANGE);
        if (!IsWindow(h)) return;
    } else if (now != c->saved_cur && c->saved_cur >= 0) {
        SendMessage(c->list, LB_SETCURSEL, WPARAM(c->saved_cur), 0);
        cb_show_selection(h);
    }
    // The capture is given up only if the list still holds it; another window may have taken it
    // meanwhile.
    if (GetCapture() == c->list) ReleaseCapture();
    ShowWindow(c->list, SW_HIDE);
    InvalidateRect(h, nullptr, TRUE);
    // Sent last, because the handler may destroy the combo and nothing here touches its state
    // afterwards.
    ControlNotify(h, CBN_CLOSEUP);
}

LRESULT cb_create(HWND h, Ctl* c, LPARAM l) {
    auto* cs = static_cast<CREATESTRUCT*>(LParamToPtr(l));
    // The creation height means face plus dropped list. It has to be saved now, because the end of
    // this method shrinks the window to the face alone.
    c->drop_h = cs ? cs->cy : 100;
    DWORD ls = WS_VSCROLL | WS_BORDER | ((ctl_style(h) & CBS_SORT) ? LBS_SORT : 0) |
               ((ctl_style(h) & CBS_HASSTRINGS) ? LBS_HASSTRINGS : 0);
    RECT rc;
    GetClientRect(h, &rc);
    int face = cb_face_height(h);
    // A simple combo's list is a visible child filling the space under the face. The other kinds
    // get a hidden pop-up owned by the combo; its height of 10 is provisional, as cb_drop sizes it
    // on each opening.
    if (cb_simple(h))
        c->list = CreateWindow("ListBox", "", ls | WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 0, face, rc.right,
                               std::max(1, rc.bottom - face), h, HMENU(1000), 0, nullptr);
    else
        c->list = CreateWindowEx(WS_EX_TOPMOST, "ListBox", "", ls | WS_POPUP, 0, 0, rc.right, 10, h, 0, 0, nullptr);
    if (c->list == 0) return -1;
    // The link back from the list to its combo; WM_DESTROY also uses it to make sure the handle
    // still means this combo's list.
    if (Ctl* lc = ctl(c->list)) lc->combo = h;
    if (cb_has_edit(h)) {
        int bw = cb_simple(h) ? 0 : GetSystemMetrics(SM_CXVSCROLL);
        DWORD es = WS_CHILD | WS_VISIBLE | ((ctl_style(h) & CBS_AUTOHSCROLL) ? ES_AUTOHSCROLL : 0);
        // Three pixels on each side keep the edit inside the painted border. With a client width
        // of 120 and a 16 pixel arrow, the edit is 98 wide.
        c->edit = CreateWindow("Edit", "", es, 3, 3, std::max(1, rc.right - bw - 6), face - 6, h, HMENU(kEditId), 0, nullptr);
        if (c->edit == 0) return -1;
    }
    if (!cb_simple(h)) SetWindowPos(h, 0, 0, 0, rc.right, face, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

// The face and the arrow follow the font; the list keeps the template's height.
void cb_layout(HWND h) {
    Ctl* c = ctl(h);
    if (c == nullptr) return;
    RECT rc;
    GetClientRect(h, &rc);
    int face = cb_face_height(h);
    // A combo with a drop-down list changes its own height to the new face, while a simple one
    // keeps its size and gives its list what the face leaves over.
    if (!cb_simple(h)) SetWindowPos(h, 0, 0, 0, rc.right, face, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    else if (c->list) MoveWindow(c->list, 0, face, rc.right, std::max(1, rc.bottom - face), TRUE);
    int bw = cb_simple(h) ? 0 : GetSystemMetrics(SM_CXVSCROLL);
    if (c->edit) MoveWindow(c->edit, 3, 3, std::max(1, rc.right - bw - 6), face - 6, TRUE);
}

void cb_paint(HWND h) {
    PAINTSTRUCT ps;
    HBRUSH b;
    RECT rc;
    HDC dc = ctl_paint_begin(h, &ps, CTLCOLOR_EDIT, &b, &rc);
    Ctl* c = ctl(h);
    bool simple = cb_simple(h);
    int face_h = std::min<int>(rc.bottom, cb_face_height(h));
    RECT face{0, 0, int16_t(simple ? rc.right : rc.right - GetSystemMetrics(SM_CXVSCROLL)), int16_t(face_h)};
    if (simple) {
        RECT below{0, int16_t(face_h), rc.right, rc.bottom};
        FillRect(dc, &below, b);
    }
    // A sunken well round the text, then the arrow button.
    LookBevel(dc, face, 1, true);
    RECT in = face;
    InflateRect(&in, -1, -1);
    LookFrame(dc, in, GetSysColor(COLOR_WINDOWFRAME), 1);
    InflateRect(&in, -1, -1);
    // Without an edit the selected item is drawn here. With one, only the background is filled,
    // since the edit child draws its own text.
    if (!c || !c->edit) {
        bool enabled = IsWindowEnabled(h);
        // While the list is down the face loses its highlight, even though the combo keeps the
        // focus.
        bool focus = GetFocus() == h && !(c && c->dropped);
        LookFill(dc, in, GetSysColor(COLOR_WINDOW));
        RECT tr = in;
        InflateRect(&tr, -1, -1);
        if (focus) {
            LookFill(dc, tr, GetSysColor(COLOR_HIGHLIGHT));
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        } else {
            SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        }
        std::string t = c ? cb_item_text(h, cb_cur(h)) : std::string();
        RECT text = tr;
        text.left = int16_t(text.left + 2);
        DrawText(dc, t.c_str(), int(t.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (focus) LookFocus(dc, tr);
    } else {
        LookFill(dc, in, GetSysColor(COLOR_WINDOW));
    }
    if (!simple) {
        RECT arrow = cb_arrow_rect(h);
        bool down = c && c->arrow_down;
        LookButtonFrame(dc, arrow);
        RECT inner = arrow;
        InflateRect(&inner, -1, -1);
        // A pressed button has a thinner edge, and its arrow moves one pixel right and down.
        RECT glyph = LookFace(dc, inner, down ? 1 : 2, down);
        if (down) OffsetRect(&glyph, 1, 1);
        LookArrow(dc, glyph, LOOK_DOWN, !IsWindowEnabled(h));
    }
    EndPaint(h, &ps);
}

// Keys of the face and, while dropped, of the list: true when taken.
bool cb_key(HWND h, Ctl* c, WPARAM key, bool alt) {
    bool vertical = key == VK_UP || key == VK_DOWN;
    // These keys toggle: they open a closed list, and close an open one keeping its selection.
    if ((alt && vertical) || (key == VK_F4 && !alt)) {   // Alt+F4 is the window's close
        if (c->dropped) cb_close(h, true);
        else cb_drop(h);
        return true;
    }
    if (c->dropped && (key == VK_RETURN || key == VK_ESCAPE)) {
        cb_close(h, key == VK_RETURN);
        return true;
    }
    int n = int(SendMessage(c->list, LB_GETCOUNT, 0, 0));
    // A page is one item while the list is closed, and the number of rows that fit the list's
    // client area while it is open. A client height of 64 with items of 16 makes Page Down move by
    // 4.
    int old = cb_cur(h), vis = 1;
    if (c->dropped) {
        RECT lr;
        GetClientRect(c->list, &lr);
        if (Ctl* lc = ctl(c->list)) vis = std::max(1, (lr.bottom - lr.top) / std::max(1, lc->item_h));
    }
    int at = old;
    switch (key) {
    case VK_DOWN: case VK_RIGHT: at = old + 1; break;
    case VK_UP: case VK_LEFT: at = old - 1; break;
    case VK_NEXT: at = old + vis; break;
    case VK_PRIOR: at = old - vis; break;
    case VK_HOME: at = 0; break;
    case VK_END: at = n - 1; break;
    default: return false;
    }
    // While the list is closed these keys belong to the caret in the edit, so they must not change
    // the selection.
    if (c->edit && !c->dropped && (key == VK_LEFT || key == VK_RIGHT || key == VK_HOME || key == VK_END)) return false;
    // Clamping handles both ends and the missing selection: from -1, Down gives 0, and Up gives
    // -2, which becomes 0 too. An empty list selects nothing, but the key still counts as taken.
    if (n > 0) cb_select(h, std::clamp(at, 0, n - 1), true);
    // A key move has already been notified, so saved_cur follows it. Otherwise closing would see a
    // difference and send CBN_SELCHANGE a second time.
    if (IsWindow(h) && c->dropped) c->saved_cur = cb_cur(h);
    return true;
}

void cb_char(HWND h, WPARAM ch) {
    if (ch <= ' ') return;
    char prefix[2] = {char(ch), 0};
    // The search starts from the current item, so typing the same letter again can move on to the
    // next match.
    int f = int(SendMessage(cb_list(h), LB_FINDSTRING, WPARAM(cb_cur(h)), PtrToLParam(prefix)));
    if (f >= 0) cb_select(h, f, true);
}

LRESULT cb_get_text(HWND h, UINT m, WPARAM w, LPARAM l) {
    Ctl* c = ctl(h);
    if (c && c->edit) return SendMessage(c->edit, m, w, l);
    std::string text = cb_item_text(h, cb_cur(h));
    if (m == WM_GETTEXTLENGTH) return LRESULT(text.size());
    char* out = static_cast<char*>(LParamToPtr(l));
    if (out == nullptr || w == 0) return 0;
    // w counts the terminator. For the item "Courier" and w of 5, four characters are copied and 4
    // is returned. The test for w == 0 above keeps the subtraction from wrapping round.
    size_t len = std::min(text.size(), size_t(w) - 1);
    std::memcpy(out, text.c_str(), len);
    out[len] = 0;
    return LRESULT(len);
}

// The list box messages a combo passes on to its list.
LRESULT cb_forward(HWND h, UINT m, WPARAM w, LPARAM l, bool* handled) {
    // Pairs of messages with matching parameters, so w, l and the result pass through unchanged. A
    // new pair that can alter the selection or its text also needs a place in the refresh test
    // below.
    static const struct { UINT cb, lb; } kMap[] = {
        {CB_ADDSTRING, LB_ADDSTRING}, {CB_DELETESTRING, LB_DELETESTRING}, {CB_GETCOUNT, LB_GETCOUNT},
        {CB_GETCURSEL, LB_GETCURSEL}, {CB_GETLBTEXT, LB_GETTEXT}, {CB_GETLBTEXTLEN, LB_GETTEXTLEN},
        {CB_INSERTSTRING, LB_INSERTSTRING}, {CB_RESETCONTENT, LB_RESETCONTENT}, {CB_FINDSTRING, LB_FINDSTRING},
        {CB_SETCURSEL, LB_SETCURSEL}, {CB_SELECTSTRING, LB_SELECTSTRING}, {CB_GETITEMDATA, LB_GETITEMDATA},
        {CB_SETITEMDATA, LB_SETITEMDATA}, {CB_DIR, LB_DIR},
    };
    *handled = false;
    for (const auto& k : kMap)
        if (m == k.cb) {
            *handled = true;
            LRESULT r = SendMessage(cb_list(h), k.lb, w, l);
            // These can change or remove the current item, so the face or edit is brought up to
            // date. No CBN_SELCHANGE is sent for them.
            if (m == CB_SETCURSEL || m == CB_SELECTSTRING || m == CB_RESETCONTENT || m == CB_DELETESTRING)
                cb_show_selection(h);
            return r;
        }
    return 0;
}

}  // namespace

void ComboCloseUp(HWND combo, bool commit) { cb_close(combo, commit); }

// Moves the selection without telling the parent. While the list is down, cb_close later reports
// the difference on commit, or on cancel goes back to a saved item.
void ComboTrack(HWND combo, int i) { cb_select(combo, i, false); }

LRESULT ComboBoxWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (ctl_common(h, m, w, l, &r)) {
        Ctl* c = ctl(h);
        if (m == WM_SETFONT && c) {
            // List and edit get the font before cb_layout recomputes the face and moves them to
            // fit.
            if (c->list) SendMessage(c->list, WM_SETFONT, w, 0);
            if (c->edit) SendMessage(c->edit, WM_SETFONT, w, 0);
            cb_layout(h);
        }
        return r;
    }
    Ctl* c = ctl(h);
    if (c == nullptr) return DefWindowProc(h, m, w, l);
    bool handled = false;
    r = cb_forward(h, m, w, l, &handled);
    if (handled) return r;
    switch (m) {
    case WM_CREATE: return cb_create(h, c, l);
    case WM_SETFOCUS:
        // Focus given to the combo is handed on to its edit. The edit's EN_SETFOCUS then comes
        // back through WM_COMMAND and becomes CBN_SETFOCUS.
        if (c->edit && HWND(w) != c->edit) {
            SetFocus(c->edit);
            return 0;
        }
        ControlNotify(h, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // Focus passing to the combo's own edit stays within the control, so the list is not
        // closed and the parent is not told.
        if (c->edit && HWND(w) == c->edit) return 0;
        if (c->dropped) cb_close(h, false);
        if (IsWindow(h)) ControlNotify(h, CBN_KILLFOCUS);
        return 0;
    // A pop-up list is destroyed here only if its handle still leads back to this combo; a simple
    // combo's list is a child and goes with its parent.
    case WM_DESTROY:
        // The dialog may have taken its owned pop-ups with it already.
        if (c->list && !cb_simple(h) && ctl(c->list) && ctl(c->list)->combo == h) DestroyWindow(c->list);
        c->list = 0;
        return 0;
    case WM_COMMAND:
        // A simple combo's list: a pick there is the combo's selection.
        if (c->list && HWND(LOWORD(DWORD(l))) == c->list && cb_simple(h)) {
            WORD code = HIWORD(DWORD(l));
            if (code == LBN_SELCHANGE) {
                cb_show_selection(h);
                ControlNotify(h, CBN_SELCHANGE);
            }
            if (code == LBN_DBLCLK) ControlNotify(h, CBN_DBLCLK);
            return 0;
        }
        // The edit's changes are the combo's.
        if (c->edit && HWND(LOWORD(DWORD(l))) == c->edit) {
            WORD code = HIWORD(DWORD(l));
            if (code == EN_CHANGE) ControlNotify(h, CBN_EDITCHANGE);
            if (code == EN_UPDATE) ControlNotify(h, CBN_EDITUPDATE);
            if (code == EN_SETFOCUS) ControlNotify(h, CBN_SETFOCUS);
            // If the focus went to the combo itself it has not left the control. Otherwise an open
            // list is cancelled before CBN_KILLFOCUS goes out.
            if (code == EN_KILLFOCUS && GetFocus() != h) {
                if (c->dropped) cb_close(h, false);
                if (IsWindow(h)) ControlNotify(h, CBN_KILLFOCUS);
            }
        }
        return 0;
    case WM_GETDLGCODE:
        // While the list is down, Enter and Esc are claimed from the dialog, so they close the
        // list instead of pressing a default or cancel button.
        return DLGC_WANTARROWS | DLGC_WANTCHARS | (c->dropped && ctl_asks_enter_or_esc(l) ? DLGC_WANTMESSAGE : 0);
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return cb_get_text(h, m, w, l);
    case WM_SETTEXT:
        if (c->edit) return SendMessage(c->edit, m, w, l);
        return CB_ERR;
    case WM_ENABLE:
        if (c->edit) EnableWindow(c->edit, BOOL(w));
        if (!w) cb_close(h, false);
        return 0;
    case CB_SHOWDROPDOWN:
        if (w) cb_drop(h);
        else cb_close(h, true);
        return TRUE;
    case CB_GETDROPPEDSTATE: return c->dropped;
    case CB_GETDROPPEDCONTROLRECT: {
        RECT* out = static_cast<RECT*>(LParamToPtr(l));
        if (out == nullptr) return CB_ERR;
        GetWindowRect(h, out);
        // Reports the nominal extent, not the rows now shown: with the top at 50 and drop_h 100
        // the bottom is 150.
        out->bottom = int16_t(out->top + c->drop_h);
        return CB_OKAY;
    }
    case CB_LIMITTEXT:
        if (c->edit) SendMessage(c->edit, EM_LIMITTEXT, w, 0);
        return c->edit ? TRUE : CB_ERR;
    case CB_GETEDITSEL: return c->edit ? SendMessage(c->edit, EM_GETSEL, 0, 0) : CB_ERR;
    case CB_SETEDITSEL: return c->edit ? SendMessage(c->edit, EM_SETSEL, 0, l) : CB_ERR;
    case WM_SYSKEYDOWN:
        // Keys not taken go on to DefWindowProc, which keeps Alt+F4 working.
        if (cb_key(h, c, w, true)) return 0;
        break;
    case WM_KEYDOWN:
        cb_key(h, c, w, false);
        return 0;
    case WM_CHAR:
        if (!c->edit) cb_char(h, w);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (cb_simple(h)) return 0;
        POINT p{int16_t(LOWORD(DWORD(l))), int16_t(HIWORD(DWORD(l)))};
        RECT arrow = cb_arrow_rect(h);
        // A drop-down list opens from its face as well; an edit's face is the edit's.
        if (!c->edit || PtInRect(&arrow, p)) {
            c->arrow_down = true;
            cb_drop(h);
        }
        return 0;
    }
    case WM_PAINT:
        cb_paint(h);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}
