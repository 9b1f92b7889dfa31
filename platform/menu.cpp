// Menus: the menu records behind HMENU, loading from the programs' tables,
// check and grey state, the menu bar's drawing and hit test, the system
// menu, and the modal menu loop driven by the keyboard or the mouse.
#include "platform/menu.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/look.h"
#include "platform/modal.h"
#include "platform/wnd.h"

namespace {

// One row of a menu. menu_item() fills either id or popup and leaves the other 0, with MF_POPUP
// telling which. The text is kept raw, with its "&" marks and the tab before an accelerator text,
// and is taken apart each time it is measured or drawn.
struct MenuItem {
    UINT flags;
    UINT id;
    HMENU popup;
    std::string text;
};
// Popups are held by handle, not by pointer, so freeing a record does not free its submenus;
// DestroyMenu() has to walk the items for that.
struct MenuRec {
    std::vector<MenuItem> items;
};

// AppendMenu() and InsertMenu() stop here, and menu_load_level() uses the same number as a bound
// on the items of a whole template, all levels together.
constexpr int kMaxItems = 1024;    // items of one menu
// Depth counts from 0 and 8 is still allowed, so the loader and menu_locate() agree on nine levels
// at most. A template nested deeper fails to load as a whole.
constexpr int kMaxDepth = 8;       // nesting of popups
// The bits of a caller's flags that an item keeps. Bits that only say how to find an item, such as
// MF_BYPOSITION, are masked off, since one flags argument carries both kinds.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBARBREAK | MF_MENUBREAK | MF_SEPARATOR;

// Indexed directly by handle, with a slot for each uint16_t value. A null slot is a free handle or
// a destroyed menu, so a stale handle reads as "no menu" until it is given out again.
std::vector<std::unique_ptr<MenuRec>> s_menus(65536);
uint16_t s_last_menu = 0;
// Filled by GetSystemMenu() on first request. An entry may outlive its menu if a program destroys
// the menu itself, which GetSystemMenu() checks for.
std::map<HWND, HMENU> s_system_menus;

MenuRec* menu_get(HMENU h) { return h ? s_menus[h].get() : nullptr; }

HMENU menu_new() {
    HMENU h = PlatformNextHandle(&s_last_menu, [](uint16_t v) { return s_menus[v] != nullptr; });
    if (h) s_menus[h] = std::make_unique<MenuRec>();
    return h;
}

// Builds the stored form of an item from the arguments AppendMenu(), InsertMenu() and ModifyMenu()
// share. A separator gets no text, and neither does a text argument that is really a small integer
// in pointer form, which must not be read as a string.
MenuItem menu_item(UINT flags, UINT id_or_popup, LPCSTR text) {
    MenuItem it{flags & kStateBits, 0, 0, {}};
    if (flags & MF_POPUP) {
        it.flags |= MF_POPUP;
        it.popup = HMENU(id_or_popup);
    } else {
        it.id = WORD(id_or_popup);
    }
    if (!(flags & MF_SEPARATOR) && text && !IS_INTRESOURCE(text)) it.text = text;
    return it;
}

// The item named by position or command (searched through the popups);
// its menu and position come back through *owner and *pos.
MenuItem* menu_locate(HMENU h, UINT item, UINT flags, HMENU* owner = nullptr, int* pos = nullptr, int depth = 0) {
    // Depth first, so the first match in menu order wins when an id occurs twice. By position only
    // this one menu is looked at. The result points into the items vector and dies with the next
    // insert or erase there. *owner and *pos are written on success only, which lets callers
    // preset defaults.
    MenuRec* m = menu_get(h);
    if (m == nullptr || depth > kMaxDepth) return nullptr;
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return nullptr;
        if (owner) *owner = h;
        if (pos) *pos = int(item);
        return &m->items[item];
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        // A popup or separator has no command of its own; without this test their id of 0 would
        // answer a search for command 0.
        if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == WORD(item)) {
            if (owner) *owner = h;
            if (pos) *pos = int(i);
            return &it;
        }
        if (it.flags & MF_POPUP)
            if (MenuItem* found = menu_locate(it.popup, item, flags, owner, pos, depth + 1)) return found;
    }
    return nullptr;
}

// Items of a template level from *at, recursing into popups.
HMENU menu_load_level(const MenuTemplateItem* items, int* at, int depth) {
    // The cursor *at is shared by all levels because a template is one flat array: a popup's items
    // follow it directly, and the parent goes on after them. Returns 0 on failure with everything
    // built so far at this level destroyed.
    HMENU h = menu_new();
    if (h == 0) return 0;
    while (*at < kMaxItems) {
        const MenuTemplateItem& t = items[(*at)++];
        // Read before the recursion, since MF_END on a popup item ends the level the popup stands
        // in, not the popup's own items.
        bool last = (t.flags & MF_END) != 0;
        if (t.flags & MF_POPUP) {
            HMENU sub = depth < kMaxDepth ? menu_load_level(items, at, depth + 1) : 0;
            // Destroying h also takes the popups already appended to it, so a failure deep inside
            // unwinds level by level without leaving menus behind.
            if (sub == 0) {
                DestroyMenu(h);
                return 0;
            }
            AppendMenu(h, (t.flags & ~MF_END) | MF_POPUP, sub, t.text);
        } else {
            AppendMenu(h, t.flags & ~MF_END, t.id, t.text);
        }
        if (last) return h;
    }
    DestroyMenu(h);   // no MF_END within bounds
    return 0;
}

// Text as shown: "&" marks dropped ("&&" stays one "&"), the part after a tab apart.
std::string menu_label(const std::string& text, std::string* right) {
    // For "Save &As\tF12" this returns "Save As" and sets *right to "F12". The right part comes
    // back with its "&" marks still in, so callers that measure it pass it through here again. A
    // lone "&" at the very end has nothing to mark and is kept.
    std::string out;
    size_t tab = text.find('\t');
    std::string left = tab == std::string::npos ? text : text.substr(0, tab);
    if (right) *right = tab == std::string::npos ? std::string() : text.substr(tab + 1);
    for (size_t i = 0; i < left.size(); ++i) {
        if (left[i] == '&' && i + 1 < left.size()) ++i;
        out += left[i];
    }
    return out;
}

// Measures on a temporary memory DC, so widths can be had before any popup window exists and
// outside painting. Expects text already cleaned by menu_label(), as "&" marks would be counted.
int menu_text_width(const std::string& s) {
    HDC dc = CreateCompatibleDC(0);
    int w = LOWORD(GetTextExtent(dc, s.c_str(), int(s.size())));
    DeleteDC(dc);
    return w;
}

// Decides whether an item may be chosen, not whether the keyboard may rest on it:
// menu_first_selectable() stops on grey items too.
bool menu_selectable(const MenuItem& it) { return !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

// Bar items' rectangles in window coordinates.
std::vector<RECT> menu_bar_items(HWND window) {
    std::vector<RECT> out;
    RECT bar;
    MenuRec* m = menu_get(GetMenu(window));
    if (m == nullptr || !MenuBarRect(window, &bar)) return out;
    int x = bar.left;
    // Leaves room at the left for the maximised child's box that MenuPaintBar() draws there.
    // Painting and hit testing both take their rectangles from this function, so the shift applies
    // to both.
    if (MdiMaximizedChild(window)) x += GetSystemMetrics(SM_CXSIZE);
    for (const MenuItem& it : m->items) {
        // The 16 is 8 pixels on each side of the label; MenuPaintBar() draws the text 8 in from
        // the left to match.
        int w = menu_text_width(menu_label(it.text, nullptr)) + 16;
        out.push_back(RECT{int16_t(x), bar.top, int16_t(x + w), bar.bottom});
        x += w;
    }
    return out;
}

// Menu keys may arrive at any window, a control for example, while the bar belongs to the
// top-level one; this finds it, or gives 0.
HWND menu_top(HWND h) {
    Wnd* w = WndTop(WndGet(h));
    return w ? w->self : 0;
}

// ---- the popup window and the menu loop ----------------------------------------------------------------
struct Track {
    HWND owner = 0;
    HMENU bar = 0;
    int index = -1;       // popup of the bar, or -1 for a lone popup
    HMENU popup = 0;
    HWND window = 0;      // the popup's window
    int sel = -1;
    bool done = false;
    UINT chosen = 0;
    bool have_choice = false;
    bool system = false;  // a system menu: the choice is a WM_SYSCOMMAND
    DWORD opened = 0;     // when the loop began
};
// Also the guard against nesting: both tracking functions refuse to start while it is set. The
// painting code reads it to find the highlighted bar item and popup row.
Track* s_track = nullptr;   // the loop running now
// Set by the first WM_SYSKEYDOWN of Alt, cleared by another key's WM_SYSKEYDOWN, and used up at
// the WM_SYSKEYUP that opens the bar.
bool s_alt_alone = false;   // Alt is down and no other key came with it

int menu_item_height() { return GetSystemMetrics(SM_CYMENU); }
int menu_separator_height() { return GetSystemMetrics(SM_CYMENU) / 2; }

// Top of item i of a popup and its height, in client coordinates.
int menu_item_top(const MenuRec* rec, size_t i, int* height) {
    // With items 20 high and separators 10, the third item after a plain one and a separator
    // starts at 30. Passing the item count as i gives the height of the whole list, which
    // menu_show() uses to size the window.
    int y = 0;
    for (size_t k = 0; k < i && k < rec->items.size(); ++k)
        y += (rec->items[k].flags & MF_SEPARATOR) ? menu_separator_height() : menu_item_height();
    if (height) *height = i < rec->items.size() && (rec->items[i].flags & MF_SEPARATOR) ? menu_separator_height() : menu_item_height();
    return y;
}

// A label with its "&" mnemonic underlined, in the DC's text colour.
void menu_draw_label(HDC dc, int x, int y, const std::string& text) {
    std::string shown;
    int mark = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            // Only the first mnemonic is underlined. For "E&xit" mark becomes 1, an index into the
            // shown text "Exit", and the line then runs from the width of "E" to the width of
            // "Ex".
            if (text[i] != '&' && mark < 0) mark = int(shown.size());
        }
        shown += text[i];
    }
    TextOut(dc, x, y, shown.c_str(), int(shown.size()));
    if (mark < 0) return;
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    int from = x + LOWORD(GetTextExtent(dc, shown.c_str(), mark));
    int to = x + LOWORD(GetTextExtent(dc, shown.c_str(), mark + 1));
    RECT line{int16_t(from), int16_t(y + tm.tmAscent + 1), int16_t(to), int16_t(y + tm.tmAscent + 2)};
    LookFill(dc, line, GetTextColor(dc));
}

// Window procedure of the popup. It keeps no state of its own and draws what s_track points at; a
// popup window that is not the tracked one gets just its background.
LRESULT CALLBACK_popup(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT c;
        GetClientRect(h, &c);
        FillRect(dc, &c, GetSysColorBrush(COLOR_MENU));
        MenuRec* rec = s_track && s_track->window == h ? menu_get(s_track->popup) : nullptr;
        if (rec) {
            SetBkMode(dc, TRANSPARENT);
            for (size_t i = 0; i < rec->items.size(); ++i) {
                const MenuItem& it = rec->items[i];
                int ih = 0;
                int top = menu_item_top(rec, i, &ih);
                RECT r{0, int16_t(top), c.right, int16_t(top + ih)};
                if (it.flags & MF_SEPARATOR) {
                    RECT line{0, int16_t(r.top + ih / 2), c.right, int16_t(r.top + ih / 2 + 1)};
                    FillRect(dc, &line, GetSysColorBrush(COLOR_MENUTEXT));
                    continue;
                }
                bool sel = int(i) == s_track->sel;
                if (sel) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
                SetTextColor(dc, GetSysColor((it.flags & (MF_GRAYED | MF_DISABLED)) ? COLOR_GRAYTEXT
                                             : sel ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
                size_t tab = it.text.find('\t');
                std::string left = tab == std::string::npos ? it.text : it.text.substr(0, tab);
                std::string right = tab == std::string::npos ? std::string() : it.text.substr(tab + 1);
                menu_draw_label(dc, 16, r.top + 2, left);
                if (!right.empty()) {
                    // Accelerator texts end at one right margin.
                    int rw = menu_text_width(menu_label(right, nullptr));
                    menu_draw_label(dc, c.right - 10 - rw, r.top + 2, right);
                }
                if (it.flags & MF_CHECKED) LookCheckMark(dc, RECT{0, r.top, 14, r.bottom}, GetTextColor(dc));
            }
        }
        EndPaint(h, &ps);
        return 0;
    }
    // Keeps the owner active while its menu is clicked.
    if (m == WM_MOUSEACTIVATE) return 3;   // MA_NOACTIVATE
    return DefWindowProc(h, m, w, l);
}

void menu_register_popup_class() {
    static bool s_popup_registered = false;
    if (s_popup_registered) return;
    s_popup_registered = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_popup;
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.lpszClassName = "#32768";
    RegisterClass(&wc);
}

// The window field is cleared before the window is destroyed, so messages sent during the
// destruction find no tracked popup. Clearing popup as well means menu_loop() stops unless
// menu_show() sets a new one.
void menu_close_popup(Track* t) {
    if (t->window) {
        HWND w = t->window;
        t->window = 0;
        if (GetCapture() == w) ReleaseCapture();
        DestroyWindow(w);
    }
    t->popup = 0;
}

// Moves the selection to the first item from "from" on that is no separator, going by step and
// looking at each item at most once. If there are only separators, sel stays as it was.
void menu_first_selectable(Track* t, int from, int step) {
    MenuRec* rec = menu_get(t->popup);
    if (rec == nullptr || rec->items.empty()) return;
    int n = int(rec->items.size());
    // Down past the last item comes round to the first, Up past the first to the last.
    for (int k = 0, i = ((from % n) + n) % n; k < n; ++k, i = (i + step + n) % n)
        if (!(rec->items[size_t(i)].flags & MF_SEPARATOR)) {
            t->sel = i;
            break;
        }
}

// Shows popup at screen (x, y), kept on the screen.
void menu_show(Track* t, HMENU popup, int x, int y, bool keyboard) {
    // The caller must have checked popup with IsMenu(), as the record is used without a test.
    t->popup = popup;
    MenuRec* rec = menu_get(popup);
    int label_w = 0, accel_w = 0;
    for (const MenuItem& it : rec->items) {
        std::string right, label = menu_label(it.text, &right);
        label_w = std::max(label_w, menu_text_width(label));
        if (!right.empty()) accel_w = std::max(accel_w, menu_text_width(menu_label(right, nullptr)));
    }
    // Sixteen pixels for the check mark, the widest label, a gap of 24 and the accelerator column
    // if an item has one, then 16 at the right and the borders. A label of 80 and an accelerator
    // of 40 with 1-pixel borders make 16 + 80 + 64 + 16 + 2 = 178.
    int width = 16 + label_w + (accel_w ? 24 + accel_w : 0) + 16 + 2 * GetSystemMetrics(SM_CXBORDER);
    int height = menu_item_top(rec, rec->items.size(), nullptr) + 2 * GetSystemMetrics(SM_CYBORDER);
    x = std::clamp(x, 0, std::max(0, ScreenWidth() - width));
    if (y + height > ScreenHeight()) y = std::max(0, ScreenHeight() - height);
    menu_register_popup_class();
    t->window = CreateWindow("#32768", "", WS_POPUP | WS_BORDER, x, y, width, height, 0, 0, 0, nullptr);
    // The handle is stored before the window is shown because the paint code compares it with
    // s_track->window. The capture then brings mouse input to the popup even off its area, so a
    // press elsewhere can end the menu.
    if (t->window) {
        ShowWindow(t->window, SW_SHOWNA);
        SetCapture(t->window);
    }
    if (keyboard) menu_first_selectable(t, 0, 1);
}

void menu_open_popup(Track* t, int index, bool keyboard) {
    // The old popup goes first, and index and sel are reset before the bar is redrawn, so the
    // highlight moves along. If the item has no popup, t->popup stays 0 and the loop ends.
    menu_close_popup(t);
    HMENU popup = GetSubMenu(t->bar, index);
    t->index = index;
    t->sel = -1;
    if (popup == 0) return;
    DrawMenuBar(t->owner);
    SendMessage(t->owner, WM_INITMENUPOPUP, popup, MAKELONG(WORD(index), 0));
    // The owner may have changed or destroyed the menu, or itself, while handling
    // WM_INITMENUPOPUP. Item rectangles are therefore worked out after this point, when the texts
    // are final.
    if (!IsWindow(t->owner) || !IsMenu(popup)) return;
    std::vector<RECT> items = menu_bar_items(t->owner);
    RECT wr;
    GetWindowRect(t->owner, &wr);
    int x = wr.left, y = wr.top;
    // Bar rectangles are relative to the window, so the window's screen origin is added; the popup
    // hangs from the bottom left corner of its bar item.
    if (size_t(index) < items.size()) {
        x += items[size_t(index)].left;
        y += items[size_t(index)].bottom;
    }
    menu_show(t, popup, x, y, keyboard);
}

// Only records the choice. The command itself is sent by menu_loop() once the popup is gone.
void menu_choose(Track* t, int i) {
    MenuRec* rec = menu_get(t->popup);
    if (rec == nullptr || i < 0 || size_t(i) >= rec->items.size()) return;
    const MenuItem& it = rec->items[size_t(i)];
    if (!menu_selectable(it) || (it.flags & MF_POPUP)) return;   // grey items cannot be chosen
    t->chosen = it.id;
    t->have_choice = true;
    t->done = true;
}

int menu_item_at(Track* t, POINT screen) {
    if (t->window == 0) return -1;
    RECT r;
    GetWindowRect(t->window, &r);
    if (!PtInRect(&r, screen)) return -1;
    // Converts to the client coordinates of menu_item_top(). On the top border y is negative and
    // matches no item.
    int y = screen.y - r.top - GetSystemMetrics(SM_CYBORDER);
    MenuRec* rec = menu_get(t->popup);
    for (size_t i = 0; rec && i < rec->items.size(); ++i) {
        int ih = 0, top = menu_item_top(rec, i, &ih);
        if (y >= top && y < top + ih) return int(i);
    }
    return -1;
}

// Uses nothing of the Track but its owner, which is why MenuDefWindowProc() can call it with a
// bare probe before any loop runs.
int menu_bar_item_at(Track* t, POINT screen) {
    RECT wr;
    GetWindowRect(t->owner, &wr);
    std::vector<RECT> items = menu_bar_items(t->owner);
    POINT p{int16_t(screen.x - wr.left), int16_t(screen.y - wr.top)};
    for (size_t i = 0; i < items.size(); ++i)
        if (PtInRect(&items[i], p)) return int(i);
    return -1;
}

void menu_key(Track* t, BYTE vk) {
    MenuRec* rec = menu_get(t->popup);
    // A lone popup has no bar, so count is 0 and Left and Right do nothing there.
    int count = menu_get(t->bar) ? GetMenuItemCount(t->bar) : 0;
    switch (vk) {
    case VK_ESCAPE: t->done = true; return;
    case VK_RETURN: menu_choose(t, t->sel); return;
    case VK_DOWN: menu_first_selectable(t, t->sel < 0 ? 0 : t->sel + 1, 1); break;
    case VK_UP: menu_first_selectable(t, t->sel < 0 ? 0 : t->sel - 1, -1); break;
    case VK_LEFT:
    case VK_RIGHT:
        // Left is a step of count - 1 to stay clear of negative modulo: with four items, from 0 it
        // goes to (0 + 3) % 4 = 3, and Right from 3 goes to 0.
        if (count > 0) menu_open_popup(t, (t->index + (vk == VK_LEFT ? count - 1 : 1)) % count, true);
        return;
    default:
        if (rec && ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) {
            for (size_t i = 0; i < rec->items.size(); ++i)
                if (MenuMnemonic(rec->items[i].text.c_str()) == char(vk)) {
                    t->sel = int(i);
                    menu_choose(t, int(i));
                    if (!t->done) MessageBeep(0);
                    return;
                }
            MessageBeep(0);
        }
        return;
    }
    if (t->window) InvalidateRect(t->window, nullptr, TRUE);
}

void menu_loop(Track* t, int index, bool keyboard, HMENU lone = 0, int x = 0, int y = 0) {
    // Runs one menu from opening to the command. The order is WM_INITMENU, WM_INITMENUPOPUP, the
    // popup, the loop, cleanup, and the command last. Each message sent to the owner can destroy
    // it or the menu, hence the repeated IsWindow() and IsMenu() tests.
    Track* outer = s_track;
    s_track = t;
    t->opened = GetTickCount();
    SendMessage(t->owner, WM_INITMENU, lone ? lone : t->bar, 0);
    if (lone && IsWindow(t->owner) && IsMenu(lone)) {
        SendMessage(t->owner, WM_INITMENUPOPUP, lone, MAKELONG(0, t->system ? 1 : 0));
        if (IsWindow(t->owner) && IsMenu(lone)) menu_show(t, lone, x, y, keyboard);
    } else if (IsWindow(t->owner)) {
        menu_open_popup(t, index, keyboard);
    }
    bool quit = false;
    WPARAM quit_code = 0;
    while (!t->done && IsWindow(t->owner) && t->popup) {
        MSG m;
        ModalWait r = ModalNextMessage(&m);
        if (r == MODAL_QUIT) { quit = true; quit_code = m.wParam; break; }
        if (r == MODAL_IDLE) break;
        switch (m.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // The modifiers are passed over, so an Alt still held from opening the menu does
            // nothing here.
            if (m.wParam != VK_MENU && m.wParam != VK_SHIFT && m.wParam != VK_CONTROL) menu_key(t, BYTE(m.wParam));
            break;
        // Swallowed so they do not reach the owner: an Alt release passed on could otherwise ask
        // MenuDefWindowProc() to open the bar again.
        case WM_KEYUP: case WM_SYSKEYUP: case WM_CHAR: case WM_SYSCHAR:
            break;
        case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_NCLBUTTONDOWN: case WM_NCRBUTTONDOWN:
        case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK: case WM_NCLBUTTONDBLCLK: case WM_NCRBUTTONDBLCLK:
        case WM_LBUTTONUP: case WM_NCLBUTTONUP: case WM_MOUSEMOVE: case WM_NCMOUSEMOVE: {
            bool press = m.message != WM_LBUTTONUP && m.message != WM_NCLBUTTONUP && m.message != WM_MOUSEMOVE &&
                         m.message != WM_NCMOUSEMOVE;
            bool release = m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP;
            int i = menu_item_at(t, m.pt);
            if (i >= 0) {
                if (t->sel != i) {
                    t->sel = i;
                    InvalidateRect(t->window, nullptr, TRUE);
                }
                // Choosing happens on release, so both pressing, dragging and letting go on an
                // item and a separate click work. A release outside the popup is ignored, which
                // keeps the menu open after the click that opened it.
                if (release) menu_choose(t, i);
            } else if (press && t->system && FrameHitTest(t->owner, m.pt) == HTSYSMENU &&
                       m.time - t->opened <= GetDoubleClickTime()) {
                // The system box clicked twice: the window closes.
                t->chosen = UINT(SC_CLOSE);
                t->have_choice = true;
                t->done = true;
            } else if (press) {
                int b = t->bar ? menu_bar_item_at(t, m.pt) : -1;
                // A press on another bar item switches to its popup, one on the item already open
                // changes nothing, and one anywhere else ends the menu without a choice.
                if (b >= 0 && b != t->index) menu_open_popup(t, b, false);
                else if (b < 0) t->done = true;
            }
            break;
        }
        default:
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    // Window and s_track are put back before the command goes out, because its handler may run a
    // dialog or open a menu of its own, which a set s_track would refuse.
    menu_close_popup(t);
    s_track = outer;
    // The quit message was taken from the queue by this loop, so it is posted again for the loop
    // outside.
    if (quit) PostQuitMessage(quit_code);
    if (t->have_choice && IsWindow(t->owner)) {
        auto it = s_system_menus.find(t->owner);
        // System commands must arrive as WM_SYSCOMMAND. Besides the flag, a bar that is the
        // window's own system menu counts too.
        bool sys = t->system || (it != s_system_menus.end() && it->second == t->bar);
        SendMessage(t->owner, sys ? WM_SYSCOMMAND : WM_COMMAND, WPARAM(t->chosen), 0);
    }
}

}  // namespace

// ---- menu records --------------------------------------------------------------------------------------------
HMENU CreateMenu() { return menu_new(); }
HMENU CreatePopupMenu() { return menu_new(); }
BOOL IsMenu(HMENU menu) { return menu_get(menu) != nullptr; }

BOOL DestroyMenu(HMENU menu) {
    MenuRec* m = menu_get(menu);
    if (m == nullptr) return FALSE;
    // Items are moved out and the slot emptied before the popups are destroyed. If a popup leads
    // back to this menu, the inner call finds no record and returns, so the recursion ends.
    std::vector<MenuItem> items = std::move(m->items);
    s_menus[menu].reset();
    for (const MenuItem& it : items)
        if (it.flags & MF_POPUP) DestroyMenu(it.popup);
    return TRUE;
}

HMENU LoadMenuIndirect(const MenuTemplateItem* items) {
    if (items == nullptr) return 0;
    int at = 0;
    return menu_load_level(items, &at, 0);
}

HMENU LoadMenu(HINSTANCE instance, LPCSTR name) {
    return LoadMenuIndirect(static_cast<const MenuTemplateItem*>(FindResourceData(instance, RT_MENU, name)));
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id_or_popup, LPCSTR text) {
    MenuRec* m = menu_get(menu);
    if (m == nullptr || m->items.size() >= size_t(kMaxItems)) return FALSE;
    // A popup must exist already, and a menu cannot be put into itself.
    if ((flags & MF_POPUP) && (!IsMenu(HMENU(id_or_popup)) || HMENU(id_or_popup) == menu)) return FALSE;
    m->items.push_back(menu_item(flags, id_or_popup, text));
    return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT id_or_popup, LPCSTR text) {
    MenuRec* m = menu_get(menu);
    if (m == nullptr || m->items.size() >= size_t(kMaxItems)) return FALSE;
    if ((flags & MF_POPUP) && !IsMenu(HMENU(id_or_popup))) return FALSE;
    HMENU owner = menu;
    int pos = int(m->items.size());
    // A position of -1 appends. Searched by command, the item may sit in a nested popup, and the
    // new one then goes in front of it in that popup, which is why the insert uses owner rather
    // than menu.
    if (position != UINT(-1) && !menu_locate(menu, position, flags, &owner, &pos)) {
        if (!(flags & MF_BYPOSITION)) return FALSE;
        pos = int(m->items.size());   // past the end: appended
    }
    MenuRec* target = menu_get(owner);
    target->items.insert(target->items.begin() + pos, menu_item(flags, id_or_popup, text));
    return TRUE;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT id_or_popup, LPCSTR text) {
    MenuItem* it = menu_locate(menu, position, flags);
    if (it == nullptr) return FALSE;
    *it = menu_item(flags, id_or_popup, text);
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    HMENU owner = 0;
    int pos = 0;
    if (!menu_locate(menu, position, flags, &owner, &pos)) return FALSE;
    auto& items = menu_get(owner)->items;
    // The item goes but a popup it led to stays alive, so the caller can still use or destroy it;
    // DeleteMenu() destroys it as well.
    items.erase(items.begin() + pos);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    HMENU owner = 0;
    int pos = 0;
    MenuItem* it = menu_locate(menu, position, flags, &owner, &pos);
    if (it == nullptr) return FALSE;
    // Copied before the erase, after which "it" no longer points at this item.
    HMENU popup = (it->flags & MF_POPUP) ? it->popup : 0;
    auto& items = menu_get(owner)->items;
    items.erase(items.begin() + pos);
    if (popup) DestroyMenu(popup);
    return TRUE;
}

int CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = menu_locate(menu, item, flags);
    if (it == nullptr) return -1;
    // Returns the earlier MF_CHECKED bit, or -1 when there is no such item, which a caller can
    // tell from "was unchecked", 0. Only the record changes; nothing is redrawn.
    int old = int(it->flags & MF_CHECKED);
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = menu_locate(menu, item, flags);
    if (it == nullptr) return -1;
    int old = int(it->flags & (MF_GRAYED | MF_DISABLED));
    // Both bits are replaced together, so flags with neither of them enables the item.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = menu_locate(menu, item, flags);
    if (it == nullptr) return UINT(-1);
    if (it->flags & MF_POPUP) {
        int n = GetMenuItemCount(it->popup);
        // For a popup the item count sits above the low eight flag bits: three items give 0x300
        // plus the flags.
        return (UINT(n < 0 ? 0 : n) << 8) | (it->flags & 0xFF) | MF_POPUP;
    }
    return it->flags;
}

int GetMenuItemCount(HMENU menu) {
    MenuRec* m = menu_get(menu);
    return m ? int(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    MenuRec* m = menu_get(menu);
    if (m == nullptr || position < 0 || size_t(position) >= m->items.size()) return UINT(-1);
    const MenuItem& it = m->items[size_t(position)];
    return (it.flags & MF_POPUP) ? UINT(-1) : it.id;
}

int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
    MenuItem* it = menu_locate(menu, item, flags);
    if (it == nullptr || buffer == nullptr || size <= 0) return 0;
    // One byte is kept for the terminator: "Open" into a buffer of 3 gives "Op" and returns 2.
    int n = std::min(int(it->text.size()), size - 1);
    std::copy(it->text.begin(), it->text.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}

HMENU GetSubMenu(HMENU menu, int position) {
    MenuRec* m = menu_get(menu);
    if (m == nullptr || position < 0 || size_t(position) >= m->items.size()) return 0;
    const MenuItem& it = m->items[size_t(position)];
    return (it.flags & MF_POPUP) ? it.popup : 0;
}

HMENU GetMenu(HWND window) {
    Wnd* w = WndGet(window);
    // In a child window the menu field is not treated as a menu, and a handle whose menu was
    // destroyed gives 0, so callers need not check it again.
    return w && !(w->style & WS_CHILD) && IsMenu(w->menu) ? w->menu : 0;
}

BOOL SetMenu(HWND window, HMENU menu) {
    Wnd* w = WndGet(window);
    if (w == nullptr || (w->style & WS_CHILD) || (menu != 0 && !IsMenu(menu))) return FALSE;
    // The former menu is not destroyed and stays with the caller. A bar that appears or goes
    // changes the room left for the client area, so the geometry is marked as changed.
    w->menu = menu;
    w->nc_dirty = true;
    WndGeometryChanged();
    return TRUE;
}

void DrawMenuBar(HWND window) {
    if (Wnd* w = WndGet(window)) {
        // Nothing is drawn at once; the window is marked and invalidated, and the bar appears with
        // the next paint.
        w->nc_dirty = true;
        InvalidateRect(window, nullptr, FALSE);
    }
}

HMENU GetSystemMenu(HWND window, BOOL revert) {
    if (!IsWindow(window)) return 0;
    auto it = s_system_menus.find(window);
    // The program may have destroyed the menu by its handle. The entry is dropped and "it" set to
    // end(), so that the code below builds a new one.
    if (it != s_system_menus.end() && !IsMenu(it->second)) s_system_menus.erase(it), it = s_system_menus.end();
    // Reverting only throws the menu away and returns 0; the next call without revert builds the
    // standard one again, losing any changes the program made.
    if (revert) {
        if (it != s_system_menus.end()) {
            DestroyMenu(it->second);
            s_system_menus.erase(it);
        }
        return 0;
    }
    if (it != s_system_menus.end()) return it->second;
    HMENU m = CreatePopupMenu();
    if (m == 0) return 0;
    bool child = (GetWindowLong(window, GWL_STYLE) & WS_CHILD) != 0;
    AppendMenu(m, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenu(m, MF_STRING, SC_MOVE, "&Move");
    AppendMenu(m, MF_STRING, SC_SIZE, "&Size");
    AppendMenu(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenu(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    AppendMenu(m, MF_SEPARATOR, 0, nullptr);
    AppendMenu(m, MF_STRING, SC_CLOSE, child ? "&Close\tCtrl+F4" : "&Close\tAlt+F4");
    if (child) AppendMenu(m, MF_STRING, SC_NEXTWINDOW, "Nex&t\tCtrl+F6");
    s_system_menus[window] = m;
    return m;
}

char MenuMnemonic(LPCSTR text) {
    for (const char* p = text; p && *p; ++p) {
        if (*p != '&') continue;
        // "&&" is a literal ampersand, so both are passed: "A && &B" gives 'B'. An "&" at the very
        // end yields the terminator, that is 0 for no mnemonic.
        if (p[1] == '&') { ++p; continue; }
        return char(std::toupper(static_cast<unsigned char>(p[1])));
    }
    return 0;
}

// ---- the bar ------------------------------------------------------------------------------------------------
bool MenuBarRect(HWND window, RECT* bar) {
    Wnd* w = WndGet(window);
    if (w == nullptr || (w->style & WS_CHILD) || GetMenu(window) == 0 || (w->style & WS_MINIMIZE)) return false;
    // The top inset already includes the bar, which lies in its lowest SM_CYMENU pixels. With
    // insets of 4 and 42, a width of 300 and a bar height of 20 the result is (4, 22, 296, 42), in
    // window coordinates.
    RECT in = WndInsets(w), wr = WndScreenRect(w);
    int width = wr.right - wr.left;
    int menu_h = GetSystemMetrics(SM_CYMENU);
    *bar = RECT{in.left, int16_t(in.top - menu_h), int16_t(width - in.left), in.top};
    return true;
}

void MenuPaintBar(HWND window, HDC dc) {
    RECT bar;
    MenuRec* m = menu_get(GetMenu(window));
    if (m == nullptr || !MenuBarRect(window, &bar)) return;
    FillRect(dc, &bar, GetSysColorBrush(COLOR_MENU));
    RECT line{bar.left, int16_t(bar.bottom - 1), bar.right, bar.bottom};
    FillRect(dc, &line, GetSysColorBrush(COLOR_WINDOWFRAME));
    // Mode and text colour are restored afterwards, since the DC is the caller's.
    int old_mode = SetBkMode(dc, TRANSPARENT);
    COLORREF old_text = GetTextColor(dc);
    std::vector<RECT> items = menu_bar_items(window);
    for (size_t i = 0; i < items.size() && i < m->items.size(); ++i) {
        const MenuItem& it = m->items[i];
        bool sel = s_track && s_track->owner == window && s_track->index == int(i);
        if (sel) FillRect(dc, &items[i], GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor((it.flags & (MF_GRAYED | MF_DISABLED)) ? COLOR_GRAYTEXT
                                     : sel ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
        menu_draw_label(dc, items[i].left + 8, items[i].top + 1, it.text);
    }
    SetTextColor(dc, old_text);
    SetBkMode(dc, old_mode);
    if (MdiMaximizedChild(window)) {
        // The maximised child's system-menu box and restore button.
        int size = GetSystemMetrics(SM_CXSIZE);
        RECT box{bar.left, bar.top, int16_t(bar.left + size), int16_t(bar.bottom - 1)};
        RECT restore{int16_t(bar.right - size), bar.top, bar.right, int16_t(bar.bottom - 1)};
        LookCaptionButton(dc, box, LOOK_CHILDMENU, false);
        LookCaptionButton(dc, restore, LOOK_RESTORE, FrameButtonPressed(window, kHitBarRestore));
    }
}

void MenuTrackPopupAt(HWND window, HMENU popup, int x, int y, bool keyboard, bool system) {
    // Refused while another menu is open, so there is one loop at a time.
    if (!IsWindow(window) || !IsMenu(popup) || s_track) return;
    Track t;
    t.owner = window;
    t.system = system;
    menu_loop(&t, -1, keyboard, popup, x, y);
}

void MenuTrackBar(HWND window, int index, bool keyboard) {
    HMENU bar = GetMenu(window);
    // A bar item without a popup has nothing to track, so the call returns without any message to
    // the window.
    if (bar == 0 || GetSubMenu(bar, index) == 0 || s_track) return;
    Track t;
    t.owner = window;
    t.bar = bar;
    menu_loop(&t, index, keyboard);
    // s_track is reset by now, so this redraw takes the highlight off the bar.
    DrawMenuBar(window);
}

bool MenuDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // Returns true when the message is dealt with and *result holds the answer; false hands it
    // back to the caller for further handling.
    switch (message) {
    case WM_NCDESTROY: {
        // A window's menu bar and system menu go with it.
        if (HMENU bar = GetMenu(window)) {
            // The window lets go of the menu before it is destroyed, so it never holds a dead
            // handle.
            SetMenu(window, 0);
            DestroyMenu(bar);
        }
        auto it = s_system_menus.find(window);
        if (it != s_system_menus.end()) {
            DestroyMenu(it->second);
            s_system_menus.erase(it);
        }
        return false;
    }
    case WM_NCHITTEST: {
        RECT bar, wr;
        if (!MenuBarRect(window, &bar)) return false;
        GetWindowRect(window, &wr);
        // Screen coordinates are signed 16-bit halves of lParam; the casts keep a window left of
        // or above the screen origin working, as 0xFFF0 must mean -16.
        POINT p{int16_t(int16_t(LOWORD(DWORD(lParam))) - wr.left), int16_t(int16_t(HIWORD(DWORD(lParam))) - wr.top)};
        if (!PtInRect(&bar, p)) return false;
        *result = HTMENU;
        return true;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
        if (int16_t(wParam) != HTMENU) return false;
        Track probe;
        probe.owner = window;
        POINT p{int16_t(LOWORD(DWORD(lParam))), int16_t(HIWORD(DWORD(lParam)))};
        int i = menu_bar_item_at(&probe, p);
        if (i >= 0) MenuTrackBar(window, i, false);
        *result = 0;
        return true;
    }
    case WM_SYSCHAR: {
        // Alt+letter: the top-level window's bar item with that mnemonic.
        HWND top = menu_top(window);
        MenuRec* m = menu_get(GetMenu(top));
        *result = 0;
        char c = char(std::toupper(int(BYTE(wParam))));
        // Alt+Space is left to the caller, and so is any letter when there is no bar.
        if (m == nullptr || c == ' ') return false;
        for (size_t i = 0; i < m->items.size(); ++i)
            if (MenuMnemonic(m->items[i].text.c_str()) == c && (m->items[i].flags & MF_POPUP)) {
                MenuTrackBar(top, int(i), true);
                return true;
            }
        MessageBeep(0);
        return true;
    }
    case WM_SYSKEYDOWN:
        // Alt pressed and released alone opens the bar, as F10 does.
        if (wParam != VK_MENU) s_alt_alone = false;
        else if (!(DWORD(lParam) & 0x40000000u)) s_alt_alone = true;   // not a repeat
        // Alt+F4 closes the top-level window, whichever of its windows has the keyboard. Posted, so the
        // key's handler returns before the window goes; a held key closes one window, not the next too.
        if (wParam == VK_F4) {
            HWND top = menu_top(window);
            if (top && (GetWindowLong(top, GWL_STYLE) & WS_SYSMENU) && !(DWORD(lParam) & 0x40000000u))
                PostMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
            *result = 0;
            return true;
        }
        return false;
    case WM_SYSKEYUP:
        // The bar opens on release, as only then is it known that no other key came with Alt.
        if (wParam == VK_F10 || (wParam == VK_MENU && s_alt_alone)) {
            s_alt_alone = false;
            HWND top = menu_top(window);
            if (GetMenu(top)) MenuTrackBar(top, 0, true);
            *result = 0;
            return true;
        }
        return false;
    }
    return false;
}

// ---- accelerators ------------------------------------------------------------------------------------------------
namespace {
std::vector<std::unique_ptr<std::vector<ACCEL>>> s_accels(65536);
uint16_t s_last_accel = 0;
constexpr int kMaxAccels = 512;
}  // namespace

HACCEL CreateAcceleratorTable(const ACCEL* entries, int count) {
    // The entries are copied, so the caller's array need not outlive the call. An empty or
    // oversized table gives 0.
    if (entries == nullptr || count <= 0 || count > kMaxAccels) return 0;
    HACCEL h = PlatformNextHandle(&s_last_accel, [](uint16_t v) { return s_accels[v] != nullptr; });
    if (h) s_accels[h] = std::make_unique<std::vector<ACCEL>>(entries, entries + count);
    return h;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    if (table == 0 || !s_accels[table]) return FALSE;
    s_accels[table].reset();
    return TRUE;
}

HACCEL LoadAccelerators(HINSTANCE instance, LPCSTR name) {
    const ACCEL* a = static_cast<const ACCEL*>(FindResourceData(instance, RT_ACCELERATOR, name));
    if (a == nullptr) return 0;
    int n = 0;
    while (n < kMaxAccels && !(a[n].fVirt & FACCEL_END)) ++n;
    // The entry with FACCEL_END is itself a valid one: found at index 2, it makes a table of
    // three. If no end mark turns up within the limit, the load fails.
    if (n == kMaxAccels) return 0;
    return CreateAcceleratorTable(a, n + 1);
}

int TranslateAccelerator(HWND window, HACCEL table, const MSG* msg) {
    if (msg == nullptr || table == 0 || !s_accels[table] || !IsWindow(window)) return 0;
    UINT m = msg->message;
    bool key = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    bool chr = m == WM_CHAR || m == WM_SYSCHAR;
    if (!key && !chr) return 0;
    bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0, alt = GetKeyState(VK_MENU) < 0;
    const ACCEL* hit = nullptr;
    for (const ACCEL& a : *s_accels[table]) {
        if (a.fVirt & FVIRTKEY) {
            if (!key || a.key != msg->wParam) continue;
            // Modifiers must match exactly, so an entry for Ctrl+S does not fire on Ctrl+Shift+S.
            // Character entries compare only Alt, through the message type, as Shift is already
            // part of the character.
            if (bool(a.fVirt & FSHIFT) != shift || bool(a.fVirt & FCONTROL) != ctrl || bool(a.fVirt & FALT) != alt)
                continue;
        } else {
            if (!chr || a.key != msg->wParam) continue;
            if (bool(a.fVirt & FALT) != (m == WM_SYSCHAR)) continue;
        }
        hit = &a;
        break;
    }
    if (hit == nullptr) return 0;
    // Copied out because the messages sent below may lead the program to destroy the table that
    // hit points into.
    WORD cmd = hit->cmd;
    HMENU menu = GetMenu(window);
    // The owner gets the same messages as for an opened menu, giving it the chance to grey the
    // item first. A command that is in no menu, or a minimised window, skips this and is sent
    // straight away.
    if (menu && !IsIconic(window) && menu_locate(menu, cmd, MF_BYCOMMAND)) {
        SendMessage(window, WM_INITMENU, menu, 0);
        // The bar popup holding the item is prepared as if it were opened.
        MenuRec* bar = menu_get(GetMenu(window));
        for (size_t i = 0; bar && i < bar->items.size(); ++i) {
            if ((bar->items[i].flags & MF_POPUP) && menu_locate(bar->items[i].popup, cmd, MF_BYCOMMAND)) {
                SendMessage(window, WM_INITMENUPOPUP, bar->items[i].popup, MAKELONG(WORD(i), 0));
                break;
            }
            bar = menu_get(GetMenu(window));
        }
        if (!IsWindow(window)) return 1;
        // Looked up afresh, as the handlers may have rebuilt the menu. A grey item sends no
        // command but still returns 1, so the key is used up and not passed on as ordinary input.
        MenuItem* it = menu_locate(GetMenu(window), cmd, MF_BYCOMMAND);
        if (it && (it->flags & (MF_GRAYED | MF_DISABLED))) return 1;
    }
    // The 1 in the high word marks a command from an accelerator; menu_loop() sends 0 there.
    SendMessage(window, WM_COMMAND, cmd, MAKELONG(0, 1));
    return 1;
}
