// MDI: the client window keeps its children in creation order, one of them
// active; it creates, destroys, activates and arranges them and keeps the
// Window menu's list of their titles.
#include "platform/mdi.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/dlgint.h"
#include "platform/menu.h"
#include "platform/wnd.h"

namespace {

// Runs MDI from one record per client window, which WM_CREATE hangs on the window and mdi_state
// finds again. The frame and child procedures and the accelerator translation turn menu choices,
// focus changes, clicks and keys into client messages or calls to mdi_activate, where the active
// child changes hands. Sent messages can run program code that destroys windows, so handles are
// tested and the record is looked up again after such calls. The order of the child list decides
// the menu entries, the child ids and what counts as the next window, and mdi_refresh_menu brings
// menu and ids back in line with it.
struct MdiState {
    // Stays 0 when the client was created without a CLIENTCREATESTRUCT; the menu work is then
    // skipped, but the children still get their ids.
    HMENU window_menu = 0;
    // Base of both the menu ids and the child window ids: child i has first_id + i.
    UINT first_id = 0;
    std::vector<HWND> children;   // creation order
    // 0 when no child is active; it may name a destroyed window until mdi_prune runs.
    HWND active = 0;
    int listed = 0;               // entries appended to the window menu (plus a separator)
};

// Gives null for a dead window, one of another class, or a client whose WM_CREATE hasn't stored
// its record yet. The class test is what makes the cast valid, as the extension carries no type of
// its own. The pointer is borrowed from the window, so it must not be kept across calls that can
// destroy the client.
MdiState* mdi_state(HWND client) {
    Wnd* w = WndGet(client);
    const WndClass* c = w ? WndClassAt(w->cls) : nullptr;
    if (c == nullptr || c->name != "mdiclient" || !w->extension) return nullptr;
    return static_cast<MdiState*>(w->extension.get());
}

// Drops destroyed children. Those behind them move up, so ids and menu entries are out of step
// until mdi_refresh_menu runs.
void mdi_prune(MdiState* s) {
    s->children.erase(std::remove_if(s->children.begin(), s->children.end(), [](HWND h) { return !IsWindow(h); }),
                      s->children.end());
    if (!IsWindow(s->active)) s->active = 0;
}

// The frame's caption names a maximised active child: drawn again whenever
// the children, their titles or their sizes change.
void mdi_caption_changed(HWND client) {
    if (Wnd* frame = WndGet(GetParent(client))) frame->nc_dirty = true;
}

// The children's titles as entries first_id, first_id + 1, ... under a separator, the active one checked.
void mdi_refresh_menu(HWND client) {
    MdiState* s = mdi_state(client);
    if (s == nullptr) return;
    mdi_prune(s);
    mdi_caption_changed(client);
    if (IsMenu(s->window_menu)) {
        // Takes our entries off the end of the menu by count, so they must still be the last ones
        // there; what the program put before them stays.
        for (int i = 0; i < s->listed; ++i) {
            int n = GetMenuItemCount(s->window_menu);
            if (n > 0) DeleteMenu(s->window_menu, UINT(n - 1), MF_BYPOSITION);
        }
        s->listed = 0;
        if (!s->children.empty()) {
            AppendMenu(s->window_menu, MF_SEPARATOR, 0, nullptr);
            s->listed = 1;
            // At most nine, so that each mnemonic is a single digit. With 12 children the menu
            // gets a separator and 9 entries, and `listed` is 10.
            for (size_t i = 0; i < s->children.size() && i < 9; ++i) {
                char title[128];
                GetWindowText(s->children[i], title, sizeof title);
                std::string entry = "&" + std::to_string(i + 1) + " " + title;
                AppendMenu(s->window_menu, s->children[i] == s->active ? MF_CHECKED : MF_UNCHECKED,
                           s->first_id + UINT(i), entry.c_str());
                ++s->listed;
            }
        }
    }
    // Renumbers all children, also those past the ninth: when the second of three goes, the third
    // changes from first_id + 2 to first_id + 1.
    for (size_t i = 0; i < s->children.size(); ++i)
        if (Wnd* w = WndGet(s->children[i])) w->id = WORD(s->first_id + i);
}

// Makes child the active one, or none when child is 0. The old child is told first, then the new
// one is raised, told and given the focus, and the menu's check mark follows last.
void mdi_activate(HWND client, HWND child) {
    MdiState* s = mdi_state(client);
    if (s == nullptr) return;
    mdi_prune(s);
    // A window not in the list is ignored, so a new child has to be added before it can be
    // activated.
    if (child && std::find(s->children.begin(), s->children.end(), child) == s->children.end()) return;
    HWND old = s->active;
    if (old == child) {
        // Already active: just fetch the focus back, unless it is on the child or on a control
        // within it.
        if (child && GetFocus() != child && !IsChild(child, GetFocus())) SetFocus(child);
        return;
    }
    // Set before any message goes out: SetFocus below brings WM_SETFOCUS to DefMDIChildProc, which
    // would activate the child again if it weren't recorded yet.
    s->active = child;
    if (old && IsWindow(old)) {
        SendMessage(old, WM_NCACTIVATE, FALSE, 0);
        // Both children get the same lParam: the window gaining activation in the low word, the
        // one losing it in the high word.
        SendMessage(old, WM_MDIACTIVATE, FALSE, MAKELONG(child, old));
    }
    if (child && IsWindow(child)) {
        BringWindowToTop(child);
        SendMessage(child, WM_NCACTIVATE, TRUE, 0);
        SendMessage(child, WM_MDIACTIVATE, TRUE, MAKELONG(child, old));
        // The handlers just called may have destroyed the child or the client, or activated
        // another child, so nothing is taken from `s` here.
        if (IsWindow(child) && mdi_state(client) && mdi_state(client)->active == child) SetFocus(child);
    }
    mdi_refresh_menu(client);
}

// The children that take part in arranging: visible, not minimised.
std::vector<HWND> mdi_arranged(MdiState* s, bool skip_disabled) {
    // A separate list, so the tiling and cascading loops don't walk the live one while their calls
    // send messages.
    std::vector<HWND> out;
    for (HWND h : s->children)
        if (IsWindowVisible(h) && !IsIconic(h) && (!skip_disabled || IsWindowEnabled(h))) out.push_back(h);
    return out;
}

void mdi_tile(HWND client, WPARAM how) {
    MdiState* s = mdi_state(client);
    if (s == nullptr) return;
    std::vector<HWND> kids = mdi_arranged(s, (how & MDITILE_SKIPDISABLED) != 0);
    if (kids.empty()) return;
    RECT c;
    GetClientRect(client, &c);
    int n = int(kids.size());
    // Five children give 3 columns and 2 rows, filled column by column as 2, 2 and 1.
    // MDITILE_HORIZONTAL swaps the counts: 2 columns holding 3 and 2.
    int cols = int(std::ceil(std::sqrt(double(n))));
    int rows = (n + cols - 1) / cols;
    if (how & MDITILE_HORIZONTAL) std::swap(cols, rows);
    for (int i = 0; i < n; ++i) {
        int col = i / rows, row = i % rows;
        int in_col = std::min(rows, n - col * rows);   // the last column may hold fewer
        // The height is shared among the windows of this column alone, so the fifth of five gets
        // the full height.
        int w = c.right / cols, h = c.bottom / std::max(1, in_col);
        // A maximised child goes back to its normal state first, so that the tile's rectangle is
        // given to a normal window.
        if (IsZoomed(kids[size_t(i)])) ShowWindow(kids[size_t(i)], SW_RESTORE);
        MoveWindow(kids[size_t(i)], col * w, row * h, w, h, TRUE);
    }
}

void mdi_cascade(HWND client) {
    MdiState* s = mdi_state(client);
    if (s == nullptr) return;
    std::vector<HWND> kids = mdi_arranged(s, false);
    RECT c;
    GetClientRect(client, &c);
    // One caption and frame height, so each window leaves the title of the one before it in view.
    int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
    // Three quarters of the client area, but at least 40 x 30: a 640 x 480 client gives 480 x 360.
    int w = std::max<int>(c.right * 3 / 4, 40), h = std::max<int>(c.bottom * 3 / 4, 30);
    // The active child ends on top: the others first, in order.
    int i = 0;
    for (HWND k : kids) {
        if (IsZoomed(k)) ShowWindow(k, SW_RESTORE);
        MoveWindow(k, i * step, i * step, w, h, TRUE);
        ++i;
    }
    if (s->active) BringWindowToTop(s->active);
}

void mdi_arrange_icons(HWND client) {
    MdiState* s = mdi_state(client);
    if (s == nullptr) return;
    RECT c;
    GetClientRect(client, &c);
    // Each icon gets a cell 8 pixels larger than itself: icons 32 pixels wide start at x = 0, 40,
    // 80 along the bottom edge.
    int x = 0, ix = GetSystemMetrics(SM_CXICON) + 8, iy = GetSystemMetrics(SM_CYICON) + 8;
    for (HWND k : s->children)
        if (IsIconic(k)) {
            MoveWindow(k, x, c.bottom - iy, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), TRUE);
            x += ix;
        }
}

// Gives 0 when the parent is no MDI client; DefMDIChildProc then leaves out the steps that need
// one.
HWND mdi_client_of(HWND child) {
    HWND p = GetParent(child);
    return mdi_state(p) ? p : 0;
}

}  // namespace

LRESULT MdiClientWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Null while WM_CREATE runs, as the record is made there.
    MdiState* s = mdi_state(h);
    switch (m) {
    case WM_CREATE: {
        auto state = std::make_shared<MdiState>();
        auto* cs = static_cast<CREATESTRUCT*>(LParamToPtr(l));
        auto* ccs = cs ? static_cast<CLIENTCREATESTRUCT*>(cs->lpCreateParams) : nullptr;
        if (ccs) {
            state->window_menu = ccs->hWindowMenu;
            state->first_id = ccs->idFirstChild;
        }
        // The window's extension keeps the record alive once the local pointer is gone.
        WndGet(h)->extension = state;
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(h, &r);
        FillRect(HDC(w), &r, GetSysColorBrush(COLOR_APPWORKSPACE));
        return 1;
    }
    case WM_MDICREATE: {
        auto* mc = static_cast<MDICREATESTRUCT*>(LParamToPtr(l));
        if (s == nullptr || mc == nullptr || mc->szClass == nullptr) return 0;
        int x = mc->x == CW_USEDEFAULT ? 0 : mc->x, y = mc->y == CW_USEDEFAULT ? 0 : mc->y;
        int cx = mc->cx, cy = mc->cy;
        // A default width replaces the height too, whatever cy holds.
        if (cx == CW_USEDEFAULT) {
            RECT c;
            GetClientRect(h, &c);
            cx = c.right * 3 / 4;
            cy = c.bottom * 3 / 4;
        }
        // Of the caller's style just the minimise, maximise and scroll bar bits count; the rest is
        // fixed.
        DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                      WS_MINIMIZEBOX | WS_MAXIMIZEBOX | (mc->style & (WS_MINIMIZE | WS_MAXIMIZE | WS_HSCROLL | WS_VSCROLL));
        UINT id = s->first_id + UINT(s->children.size());
        // Created hidden, because it can't be listed until its handle is known and is shown after
        // that. The MDICREATESTRUCT goes along as the creation parameter, for the child's own
        // WM_CREATE.
        HWND child = CreateWindow(mc->szClass, mc->szTitle, style & ~WS_VISIBLE, x, y, cx, cy, h, HMENU(id),
                                  mc->hOwner, mc);
        // The child's creation code has run and may have destroyed the client.
        s = mdi_state(h);
        if (child == 0 || s == nullptr) return 0;
        s->children.push_back(child);
        ShowWindow(child, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
        mdi_activate(h, child);
        return IsWindow(child) ? child : 0;
    }
    case WM_MDIDESTROY: {
        HWND child = HWND(w);
        if (s == nullptr || std::find(s->children.begin(), s->children.end(), child) == s->children.end()) return 0;
        if (s->active == child) {
            // The next child in order becomes active.
            HWND next = 0;
            auto it = std::find(s->children.begin(), s->children.end(), child);
            // Looks at the later children first, then from the start: of A, B and C, closing B
            // picks C and closing C picks A. Hidden ones are passed over, and with none left
            // `next` stays 0.
            for (auto k = it + 1; k != s->children.end() && !next; ++k) if (IsWindowVisible(*k)) next = *k;
            for (auto k = s->children.begin(); k != it && !next; ++k) if (IsWindowVisible(*k)) next = *k;
            // Done while the child still exists, so that it hears of its deactivation before it is
            // destroyed.
            mdi_activate(h, next);
            if ((s = mdi_state(h)) != nullptr && s->active == child) s->active = 0;
        }
        DestroyWindow(child);
        if ((s = mdi_state(h)) != nullptr) {
            mdi_prune(s);
            // With no child left active the client takes the focus itself.
            if (s->active == 0) SetFocus(h);
        }
        mdi_refresh_menu(h);
        return 0;
    }
    case WM_MDIACTIVATE:
        mdi_activate(h, HWND(w));
        return 0;
    case WM_MDIGETACTIVE:
        // The active child in the low word, 1 in the high word when it is maximised.
        return s ? MAKELONG(s->active, IsZoomed(s->active) ? 1 : 0) : 0;
    case WM_MDINEXT: {
        if (s == nullptr || s->children.empty()) return 0;
        mdi_prune(s);
        HWND from = w ? HWND(w) : s->active;
        auto it = std::find(s->children.begin(), s->children.end(), from);
        if (it == s->children.end() || s->children.empty()) return 0;
        size_t n = s->children.size(), i = size_t(it - s->children.begin());
        // n is added before the subtraction because the index is unsigned: going back from 0 of 3
        // gives (0 + 3 - 1) % 3 = 2.
        size_t next = l ? (i + n - 1) % n : (i + 1) % n;
        mdi_activate(h, s->children[next]);
        return 0;
    }
    case WM_MDIMAXIMIZE: ShowWindow(HWND(w), SW_SHOWMAXIMIZED); return 0;
    case WM_MDIRESTORE: ShowWindow(HWND(w), SW_RESTORE); return 0;
    case WM_MDITILE: mdi_tile(h, w); return TRUE;
    case WM_MDICASCADE: mdi_cascade(h); return TRUE;
    case WM_MDIICONARRANGE: mdi_arrange_icons(h); return 0;
    case WM_SETFOCUS:
        // Second step of the focus chain: the frame hands it to the client, and the client to its
        // active child.
        if (s && s->active && IsWindow(s->active)) SetFocus(s->active);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

LRESULT DefFrameProc(HWND frame, HWND client, UINT message, WPARAM wParam, LPARAM lParam) {
    MdiState* s = mdi_state(client);
    switch (message) {
    case WM_SIZE:
        // The client fills the frame's whole client area; minimising the frame leaves its size
        // alone.
        if (s && wParam != SIZE_MINIMIZED) MoveWindow(client, 0, 0, LOWORD(DWORD(lParam)), HIWORD(DWORD(lParam)), TRUE);
        return 0;
    case WM_COMMAND:
        // The range covers all children, not just the nine in the menu; other commands go on to
        // DefWindowProc.
        if (s && wParam >= s->first_id && wParam < s->first_id + s->children.size()) {
            HWND child = s->children[wParam - s->first_id];
            if (IsIconic(child)) ShowWindow(child, SW_RESTORE);
            mdi_activate(client, child);
            return 0;
        }
        break;
    case WM_SETFOCUS:
        if (IsWindow(client)) SetFocus(client);
        return 0;
    }
    return DefWindowProc(frame, message, wParam, lParam);
}

LRESULT DefMDIChildProc(HWND child, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND client = mdi_client_of(child);
    switch (message) {
    case WM_SETTEXT: {
        // The default procedure has to store the new title first, since the menu is rebuilt from
        // the windows' titles.
        LRESULT r = DefWindowProc(child, message, wParam, lParam);
        if (client) mdi_refresh_menu(client);
        return r;
    }
    case WM_CLOSE:
        // The client does the destroying, so that a neighbour is activated and the list and menu
        // are updated.
        if (client) SendMessage(client, WM_MDIDESTROY, child, 0);
        return 0;
    case WM_SETFOCUS:
        // The comparison ends the circle of mdi_activate setting the focus and the focus
        // activating the child.
        if (client && mdi_state(client) && mdi_state(client)->active != child) mdi_activate(client, child);
        return 0;
    case WM_SETCURSOR: {
        // The high word holds the mouse message behind the cursor request, so a button press
        // activates an inactive child here. The message still goes on to DefWindowProc for the
        // cursor itself.
        WORD mouse = HIWORD(DWORD(lParam));
        if (client && (mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN || mouse == WM_MBUTTONDOWN) &&
            mdi_state(client) && mdi_state(client)->active != child)
            mdi_activate(client, child);
        break;
    }
    case WM_SYSCOMMAND:
        // The low four bits of a system command aren't part of its code and are masked off.
        switch (wParam & 0xFFF0) {
        // Goes through WM_CLOSE, so the program's own procedure can ask or refuse before anything
        // is destroyed.
        case SC_CLOSE: SendMessage(child, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(child, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(child, SW_SHOWMAXIMIZED); return 0;
        case SC_RESTORE: ShowWindow(child, SW_RESTORE); return 0;
        case SC_NEXTWINDOW: if (client) SendMessage(client, WM_MDINEXT, child, 0); return 0;
        }
        break;
    case WM_MDIACTIVATE:
        return 0;
    case WM_SIZE:
        // Maximising and restoring arrive here as size changes, and both alter what the frame's
        // caption says.
        if (client) mdi_caption_changed(client);
        break;
    }
    return DefWindowProc(child, message, wParam, lParam);
}

// Searches the direct children of a top-level frame for a client whose active child is maximised
// and visible; 0 when there is none.
HWND MdiMaximizedChild(HWND frame) {
    Wnd* f = WndGet(frame);
    if (f == nullptr || !WndIsTop(f)) return 0;
    for (HWND c : f->children) {
        MdiState* s = mdi_state(c);
        if (s && IsWindow(s->active) && IsZoomed(s->active) && IsWindowVisible(s->active)) return s->active;
    }
    return 0;
}

// A frame "Editor" with "Notes" maximised gives "Editor - [Notes]". On false, *caption is left as
// it was.
bool MdiFrameCaption(HWND frame, std::string* caption) {
    Wnd* f = WndGet(frame);
    if (f == nullptr || !WndIsTop(f)) return false;
    for (HWND c : f->children) {
        MdiState* s = mdi_state(c);
        if (s == nullptr || !IsWindow(s->active) || !IsZoomed(s->active) || !IsWindowVisible(s->active)) continue;
        char title[128];
        GetWindowText(s->active, title, sizeof title);
        *caption = f->title + " - [" + title + "]";
        return true;
    }
    return false;
}

BOOL TranslateMDISysAccel(HWND client, const MSG* msg) {
    MdiState* s = mdi_state(client);
    if (s == nullptr || msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    // A negative key state means the key is down, so this lets through just keys pressed with Ctrl
    // while a child is active.
    if (GetKeyState(VK_CONTROL) >= 0 || s->active == 0 || !IsWindow(s->active)) return FALSE;
    if (msg->wParam == VK_F4) {
        // Takes the same way as the system menu's Close: SC_CLOSE, WM_CLOSE, then WM_MDIDESTROY to
        // the client.
        SendMessage(s->active, WM_SYSCOMMAND, SC_CLOSE, 0);
        return TRUE;
    }
    if (msg->wParam == VK_F6) {
        // Shift turns the direction round, which WM_MDINEXT reads from lParam.
        SendMessage(client, WM_MDINEXT, s->active, GetKeyState(VK_SHIFT) < 0 ? 1 : 0);
        return TRUE;
    }
    return FALSE;
}
