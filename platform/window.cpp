// Window classes and windows: creation and destruction, the window tree and
// Z order, geometry with the non-client widths, visibility, window words,
// scroll bars, rectangles and system metrics.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/wnd.h"
#include "platform/menu.h"
#include "platform/dialog.h"
#include "platform/link.h"

namespace {

// Windows refer to a class by its index here (Wnd::cls) and to each other by handle into
// s_windows, so both tables must keep positions stable: class entries are not erased, and a
// window's slot empties only in DestroyWindow. Creation, moving and showing change this state
// first and then send messages. Since a handler may destroy the window, code that sends a message
// looks the handle up again before using its Wnd pointer.
std::vector<WndClass> s_classes;
// One slot for each 16-bit handle value, so WndGet can index without a range check. The slot owns
// the Wnd, and a null slot marks a free handle.
std::vector<std::unique_ptr<Wnd>> s_windows(65536);
// Position of the handle search, shared by the desktop and CreateWindowEx because both draw from
// the same table.
uint16_t s_last_window = 0;
// Zero until window_desktop first runs; code that compares against it relies on the desktop having
// been made by then.
HWND s_desktop = 0;
// Generation number raised when position, stacking order, visibility or insets change, so that
// derived results can be checked for staleness.
uint32_t s_geometry = 1;
// Counts default placements; CreateWindowEx takes it modulo 8 to pick the next cascade step.
int s_default_slot = 0;

// Creates the root of the window tree on first use. Top-level windows are its children, so its
// child list is also the top-level Z order.
Wnd* window_desktop() {
    if (s_desktop == 0) {
        s_desktop = PlatformNextHandle(&s_last_window, [](uint16_t h) { return s_windows[h] != nullptr; });
        auto d = std::make_unique<Wnd>();
        d->self = s_desktop;
        d->style = WS_VISIBLE | WS_CLIPCHILDREN;
        // The screen size is read once, when the desktop is first asked for, so it has to be known
        // by then.
        d->rect = RECT{0, 0, int16_t(ScreenWidth()), int16_t(ScreenHeight())};
        d->title = "";
        s_windows[s_desktop] = std::move(d);
    }
    return s_windows[s_desktop].get();
}

// Looks a class up without regard to case. Null and integer names give -1, so a class cannot be
// found by its atom.
int window_find_class(LPCSTR name) {
    if (name == nullptr) return -1;
    if (IS_INTRESOURCE(name)) return -1;
    for (size_t i = 0; i < s_classes.size(); ++i)
        if (strcasecmp(s_classes[i].name.c_str(), name) == 0) return int(i);
    return -1;
}

// Works on a copy, which lets WndVisibleRegion shift a rectangle inside an expression without
// changing the source.
RECT window_rect_offset(RECT r, int dx, int dy) {
    OffsetRect(&r, dx, dy);
    return r;
}

// Reports the client size, width in the low word and height in the high word. A minimized window
// reports 0 by 0, because its insets take up the whole rectangle.
void window_send_size(HWND h) {
    Wnd* w = WndGet(h);
    if (w == nullptr) return;
    RECT c;
    GetClientRect(h, &c);
    // Minimized is tested first, so it wins if both state bits are set.
    WORD kind = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessage(h, WM_SIZE, kind, MAKELONG(WORD(c.right), WORD(c.bottom)));
}

void window_send_move(HWND h) {
    Wnd* w = WndGet(h);
    if (w == nullptr) return;
    RECT i = WndInsets(w);
    // The position sent is that of the client area within the parent, not of the frame. With a
    // thick frame and a caption, a rect at (10, 20) has insets 4 and 23 and reports (14, 43).
    SendMessage(h, WM_MOVE, 0, MAKELONG(WORD(w->rect.left + i.left), WORD(w->rect.top + i.top)));
}

// Every window of the tree below (and with) h, parents first.
void window_collect(HWND h, std::vector<HWND>* out) {
    Wnd* w = WndGet(h);
    if (w == nullptr) return;
    out->push_back(h);
    // The front of children is the topmost window, so walking backwards lists lower siblings
    // before the ones that cover them.
    std::vector<HWND> kids = w->children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) window_collect(*it, out);
}

// Parent's area that a window covered, as an update region of the parent.
void window_expose_parent(Wnd* w) {
    Wnd* p = WndGet(w->parent);
    // Must run while WS_VISIBLE is still set and rect still holds the old place, otherwise nothing
    // or the wrong area is invalidated. Top-level windows are skipped, since the desktop is not
    // repainted here.
    if (p == nullptr || p->self == s_desktop || !(w->style & WS_VISIBLE)) return;
    RECT r = w->rect;
    RECT in = WndInsets(p);
    (void)in;
    WndInvalidate(p, r, true);
}

// Gives a top-level window a surface that covers its whole rectangle, frame included. Children get
// none from here.
void window_resize_surface(Wnd* w) {
    if (!WndIsTop(w)) return;
    // A window may have zero width or height, but the surface is kept at least 1 by 1.
    int width = std::max(1, w->rect.right - w->rect.left);
    int height = std::max(1, w->rect.bottom - w->rect.top);
    if (!w->surface) {
        w->surface = std::make_unique<Surface>();
        SurfaceInit(w->surface.get(), width, height, DisplayBytes());
    } else if (w->surface->width != width || w->surface->height != height) {
        SurfaceResize(w->surface.get(), width, height);
    }
}

}  // namespace

// ---- table ---------------------------------------------------------------------------------
Wnd* WndGet(HWND h) {
    // Handle 0 means no window, which lets parent walks end without a special case. The pointer is
    // good only until the window is destroyed.
    if (h == 0) return nullptr;
    Wnd* w = s_windows[h].get();
    return w;
}

HWND DesktopHandle() { return window_desktop()->self; }
HWND GetDesktopWindow() { return DesktopHandle(); }
uint32_t WndGeometryGeneration() { return s_geometry; }
void WndGeometryChanged() { ++s_geometry; }

// The test is on the parent link, so an owned popup counts as top-level too: its owner is stored
// apart from its parent.
bool WndIsTop(const Wnd* w) { return w && w->parent == DesktopHandle(); }

// Climbs to the ancestor directly below the desktop, or gives null when the chain runs out first.
Wnd* WndTop(Wnd* w) {
    while (w && !WndIsTop(w)) w = WndGet(w->parent);
    return w;
}

// A window is visible only if it and all its ancestors up to the desktop have WS_VISIBLE. A chain
// that does not end at the desktop counts as hidden.
bool WndVisible(const Wnd* w) {
    for (; w; w = WndGet(w->parent)) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (w->self == s_desktop) return true;
    }
    return false;
}

// This is the live list, front window first. Callers that run callbacks while walking it take a
// copy first, as EnumWindows does.
const std::vector<HWND>& WndTopLevels() { return window_desktop()->children; }

// Top-level windows come front to back, but inside each tree parents precede children and lower
// siblings precede upper ones.
std::vector<HWND> WndTreeOrder() {
    std::vector<HWND> out;
    for (HWND h : WndTopLevels()) window_collect(h, &out);
    return out;
}

// The result holds four thicknesses, not a rectangle. A thick-framed window with caption, menu and
// vertical bar gives left 4, top 4 + 20 - 1 + 18 = 41, right 4 + 17 = 21 and bottom 4.
RECT WndInsets(const Wnd* w) {
    RECT r{0, 0, 0, 0};
    if (w == nullptr || w->self == s_desktop) return r;
    if (w->style & WS_MINIMIZE) {
        // An icon is all non-client: the system draws it and its title.
        r.right = int16_t(w->rect.right - w->rect.left);
        r.bottom = int16_t(w->rect.bottom - w->rect.top);
        return r;
    }
    int b = 0;
    // The order of these tests matters. WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so the
    // dialog frame counts only without WS_BORDER; a plain captioned window falls through to the
    // one-pixel border.
    if (w->style & WS_THICKFRAME) b = GetSystemMetrics(SM_CXFRAME);
    else if ((w->style & WS_DLGFRAME) && !(w->style & WS_BORDER)) b = GetSystemMetrics(SM_CXDLGFRAME);
    else if ((w->exstyle & WS_EX_DLGMODALFRAME)) b = GetSystemMetrics(SM_CXDLGFRAME);
    else if (w->style & WS_BORDER) b = GetSystemMetrics(SM_CXBORDER);
    // One width serves all four sides, which relies on the horizontal and vertical frame metrics
    // being equal.
    r.left = r.right = r.top = r.bottom = int16_t(b);
    // Both bits must be compared, since either one alone is just a border or a dialog frame.
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        // The caption's lower border line is the frame's own top line.
        r.top = int16_t(r.top + GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER));
    }
    // A child holds a control id instead of a menu, so only other windows lose height to a menu
    // bar.
    if (!(w->style & WS_CHILD) && w->menu != 0) r.top = int16_t(r.top + GetSystemMetrics(SM_CYMENU));
    if (w->scroll[SB_VERT].shown) r.right = int16_t(r.right + GetSystemMetrics(SM_CXVSCROLL));
    if (w->scroll[SB_HORZ].shown) r.bottom = int16_t(r.bottom + GetSystemMetrics(SM_CYHSCROLL));
    return r;
}

// A rect is stored relative to the parent's client area, so this and WndClientScreenRect call each
// other up the tree. A child at (10, 10) in a parent whose client area starts at (104, 73) lands
// at (114, 83).
RECT WndScreenRect(const Wnd* w) {
    RECT r = w->rect;
    const Wnd* p = WndGet(w->parent);
    // Directly below the desktop the stored rect is already in screen coordinates, and the
    // recursion stops.
    if (p && p->self != s_desktop) {
        RECT pc = WndClientScreenRect(p);
        OffsetRect(&r, pc.left, pc.top);
    }
    return r;
}

RECT WndClientScreenRect(const Wnd* w) {
    RECT r = WndScreenRect(w);
    RECT i = WndInsets(w);
    RECT c{int16_t(r.left + i.left), int16_t(r.top + i.top), int16_t(r.right - i.right), int16_t(r.bottom - i.bottom)};
    // When the insets exceed the window's size the client area collapses to zero instead of
    // turning negative.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

// Lists the rectangles of w that can be drawn, relative to the top-left corner of its top-level
// window. A hidden window yields an empty list. Overlap between top-level windows is not
// considered, as the walk stops at the top one.
ClipRegion WndVisibleRegion(const Wnd* w, bool client) {
    ClipRegion region;
    if (w == nullptr || !WndVisible(w)) return region;
    const Wnd* top = WndTop(const_cast<Wnd*>(w));
    if (top == nullptr) return region;
    RECT origin = WndScreenRect(top);
    auto local = [&](RECT r) { return window_rect_offset(r, -origin.left, -origin.top); };
    region.push_back(local(client ? WndClientScreenRect(w) : WndScreenRect(w)));
    // An empty client rectangle drops out here, so the list holds no empty entries.
    RegionIntersect(&region, local(WndScreenRect(w)));
    // Clipped to every ancestor's client area, and by siblings above that clip.
    for (const Wnd* cur = w; cur != top; cur = WndGet(cur->parent)) {
        const Wnd* p = WndGet(cur->parent);
        if (p == nullptr) break;
        RegionIntersect(&region, local(WndClientScreenRect(p)));
        // Siblings are cut out at each level where the window or ancestor on the path asks for it,
        // not just at w's own level.
        if (cur->style & WS_CLIPSIBLINGS) {
            for (HWND s : p->children) {
                // Siblings from this point on lie below and cannot cover the window.
                if (s == cur->self) break;
                const Wnd* sw = WndGet(s);
                if (sw && (sw->style & WS_VISIBLE)) RegionSubtract(&region, local(WndScreenRect(sw)));
            }
        }
    }
    // Only direct children need subtracting, because deeper windows are clipped to them.
    if (w->style & WS_CLIPCHILDREN) {
        for (HWND c : w->children) {
            const Wnd* cw = WndGet(c);
            if (cw && (cw->style & WS_VISIBLE)) RegionSubtract(&region, local(WndScreenRect(cw)));
        }
    }
    return region;
}

// ---- classes ---------------------------------------------------------------------------------
ATOM RegisterClass(const WNDCLASS* wc) {
    // The class name must be a real string and a procedure must be given, since windows of the
    // class take both from here. Failure is reported as 0.
    if (wc == nullptr || wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName) || wc->lpfnWndProc == nullptr)
        return 0;
    // Names are unique without regard to case, so a second registration fails and leaves the first
    // in place.
    if (window_find_class(wc->lpszClassName) >= 0) return 0;
    if (wc->cbWndExtra < 0 || wc->cbWndExtra > 1024 || wc->cbClsExtra < 0 || wc->cbClsExtra > 1024) return 0;
    WndClass c;
    c.name = wc->lpszClassName;
    c.wc = *wc;
    // The caller's string may not outlive the call; the text lives in c.name instead.
    c.wc.lpszClassName = nullptr;
    c.wc.lpszMenuName = nullptr;   // names are not kept past the call
    // A menu given by number is kept as an id and one given by text as a string. CreateWindowEx
    // tries the id first.
    if (wc->lpszMenuName && IS_INTRESOURCE(wc->lpszMenuName)) c.menu_id = WORD(reinterpret_cast<uintptr_t>(wc->lpszMenuName));
    else if (wc->lpszMenuName) c.menu_name = wc->lpszMenuName;
    c.extra.assign(size_t(wc->cbClsExtra), 0);
    s_classes.push_back(std::move(c));
    // The atom encodes the table index: the first class gets 0xC000, the next 0xC001. The size is
    // read after the push, hence the minus one.
    return ATOM(0xC000 + s_classes.size() - 1);
}

BOOL UnregisterClass(LPCSTR name, HINSTANCE) {
    int k = window_find_class(name);
    if (k < 0) return FALSE;
    // A class in use is refused, because its windows still reach it through their index.
    for (const auto& w : s_windows)
        if (w && w->cls == k) return FALSE;
    // Blanking the name hides the class from lookup while the entry stays, so the indexes of later
    // classes do not shift.
    s_classes[size_t(k)].name.clear();
    return TRUE;
}

BOOL GetClassInfo(HINSTANCE, LPCSTR name, WNDCLASS* wc) {
    int k = window_find_class(name);
    if (k < 0 || wc == nullptr) return FALSE;
    *wc = s_classes[size_t(k)].wc;
    // The stored structure has its name pointer cleared, so the caller's own string is handed
    // back.
    wc->lpszClassName = name;
    return TRUE;
}

int GetClassName(HWND window, LPSTR buffer, int size) {
    if (LinkIsProxy(window)) return LinkClassName(window, buffer, size);
    Wnd* w = WndGet(window);
    if (w == nullptr || w->cls < 0 || buffer == nullptr || size <= 0) return 0;
    const std::string& n = s_classes[size_t(w->cls)].name;
    // One byte is held back for the terminator: "Button" into a buffer of 5 gives "Butt" and
    // returns 4.
    int len = std::min<int>(int(n.size()), size - 1);
    std::memcpy(buffer, n.data(), size_t(len));
    buffer[len] = 0;
    return len;
}

WORD GetClassWord(HWND window, int index) {
    Wnd* w = WndGet(window);
    if (w == nullptr || w->cls < 0) return 0;
    const WndClass& c = s_classes[size_t(w->cls)];
    // Class extra bytes are read low byte first and both must fit: with 4 bytes, index 2 is the
    // last one accepted. Bytes 34 12 in hex read as 0x1234.
    if (index >= 0 && size_t(index) + 2 <= c.extra.size()) return WORD(c.extra[size_t(index)] | (c.extra[size_t(index) + 1] << 8));
    // Negative indexes name fields of the registered class; unknown ones give 0.
    switch (index) {
    case -10: return c.wc.hbrBackground;   // GCW_HBRBACKGROUND
    case -12: return c.wc.hCursor;         // GCW_HCURSOR
    case -14: return c.wc.hIcon;           // GCW_HICON
    case -26: return WORD(c.wc.style);     // GCW_STYLE
    }
    return 0;
}

LONG GetClassLong(HWND window, int index) { return GetClassWord(window, index); }

// The predefined classes register themselves through this (controls, MDI client).
int WndClassIndex(LPCSTR name) { return window_find_class(name); }
// The pointer aims into a growing vector, so it should not be kept across another registration.
const WndClass* WndClassAt(int k) { return k >= 0 && size_t(k) < s_classes.size() ? &s_classes[size_t(k)] : nullptr; }

// ---- creation ------------------------------------------------------------------------------------
HWND CreateWindow(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height, HWND parent,
                  HMENU menu_or_id, HINSTANCE instance, void* param) {
    return CreateWindowEx(0, class_name, title, style, x, y, width, height, parent, menu_or_id, instance, param);
}

// Builds and links the window hidden, then sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE
// before showing it. Any of these handlers may destroy it, hence the repeated IsWindow tests; the
// caller then gets 0.
HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                    HWND parent, HMENU menu_or_id, HINSTANCE instance, void* param) {
    Wnd* desk = window_desktop();
    // Has to come before the lookup, or the predefined control classes would not be found.
    ControlsRegisterClasses();
    int k = window_find_class(class_name);
    if (k < 0) return 0;
    Wnd* pw = parent ? WndGet(parent) : nullptr;
    // A child needs a real parent other than the desktop. For other styles the parent may be 0 and
    // serves only to find the owner.
    if ((style & WS_CHILD) && (pw == nullptr || pw->self == desk->self)) return 0;
    if (parent && pw == nullptr) return 0;
    HWND h = PlatformNextHandle(&s_last_window, [](uint16_t v) { return s_windows[v] != nullptr; });
    if (h == 0) return 0;
    // This refers into s_classes and is used only before the first message goes out, because a
    // handler may register a class and move the storage.
    const WndClass& cls = s_classes[size_t(k)];
    auto w = std::make_unique<Wnd>();
    w->self = h;
    w->cls = k;
    // WS_VISIBLE is held back so that ShowWindow at the end sees a hidden window and runs its full
    // showing path.
    w->style = style & ~WS_VISIBLE;
    w->exstyle = ex_style;
    w->proc = cls.wc.lpfnWndProc;
    w->instance = instance;
    w->extra.assign(size_t(cls.wc.cbWndExtra), 0);
    // The same argument is a control id for a child and a menu handle for other windows.
    if (style & WS_CHILD) {
        w->parent = parent;
        w->id = menu_or_id;
    } else {
        w->parent = desk->self;
        // Ownership is raised to the top-level window, so a popup created with a button as parent
        // belongs to the window that contains the button.
        w->owner = pw ? WndTop(pw)->self : 0;
        w->menu = menu_or_id;
        // The class menu is loaded only when the caller passed none.
        if (menu_or_id == 0 && (cls.menu_id || !cls.menu_name.empty()))
            w->menu = LoadMenu(cls.wc.hInstance, cls.menu_id ? MAKEINTRESOURCE(cls.menu_id) : cls.menu_name.c_str());
        // Adds sibling clipping to non-child windows except popups without a full caption.
        if ((style & WS_CAPTION) == WS_CAPTION || !(style & WS_POPUP)) w->style |= WS_CLIPSIBLINGS;
    }
    // Default placement: cascaded, three quarters of the screen.
    if (!(style & WS_CHILD)) {
        if (int16_t(x) == CW_USEDEFAULT) {
            int slot = s_default_slot++ % 8;
            // A default x also replaces y. Slot 3 gives 3 * (20 + 4) = 72 for both, and after slot
            // 7 the cascade starts over at 0.
            x = y = slot * (GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME));
        }
        // A default width also replaces the height: a 640 by 480 screen gives 480 by 360.
        if (int16_t(width) == CW_USEDEFAULT) {
            width = ScreenWidth() * 3 / 4;
            height = ScreenHeight() * 3 / 4;
        }
    } else {
        if (int16_t(x) == CW_USEDEFAULT) x = y = 0;
        if (int16_t(width) == CW_USEDEFAULT) width = height = 0;
    }
    // Negative sizes become zero, so the right and bottom edges start no further left or up than
    // the origin.
    w->rect = RECT{int16_t(x), int16_t(y), int16_t(x + std::max(0, width)), int16_t(y + std::max(0, height))};
    // A window created minimized or maximized keeps this rectangle, as ShowWindow saves a new one
    // only from the normal state.
    w->restore = w->rect;
    if (title && !IS_INTRESOURCE(title)) w->title = title;
    Wnd* raw = w.get();
    // The table must hold the window before any message is sent, because handlers reach it by
    // handle. From here the raw pointer is only borrowed.
    s_windows[h] = std::move(w);
    Wnd* pp = WndGet(raw->parent);
    // A new window goes to the front of its siblings, the top of the Z order.
    pp->children.insert(pp->children.begin(), h);
    window_resize_surface(raw);
    WndGeometryChanged();

    // The structure lives on this stack frame, so handlers may use it only during the two creation
    // messages.
    CREATESTRUCT cs{param, instance, menu_or_id, parent, int16_t(height), int16_t(width), int16_t(y), int16_t(x),
                    style, title, class_name, ex_style};
    LPARAM lp = PtrToLParam(&cs);
    // Zero from WM_NCCREATE refuses the window, while for WM_CREATE below it is -1 that does.
    if (!SendMessage(h, WM_NCCREATE, 0, lp) || !IsWindow(h)) {
        if (IsWindow(h)) DestroyWindow(h);
        return 0;
    }
    if (SendMessage(h, WM_CREATE, 0, lp) == -1 || !IsWindow(h)) {
        if (IsWindow(h)) DestroyWindow(h);
        return 0;
    }
    window_send_size(h);
    window_send_move(h);
    if (!IsWindow(h)) return 0;
    if (style & WS_VISIBLE) {
        int show = (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW;
        ShowWindow(h, show);
    }
    return IsWindow(h) ? h : 0;
}

// Tears down in a fixed order: hide, drop focus, owned windows, WM_DESTROY, children,
// WM_NCDESTROY, then resources and the table slot. Children thus still exist while the parent
// handles WM_DESTROY.
BOOL DestroyWindow(HWND window) {
    Wnd* w = WndGet(window);
    // The destroying flag makes a nested call from a handler return FALSE instead of starting
    // over.
    if (w == nullptr || w->self == s_desktop || w->destroying) return FALSE;
    w->destroying = true;
    bool top = WndIsTop(w);
    if (w->style & WS_VISIBLE) {
        // The parent's area is invalidated before the visible bit goes, because
        // window_expose_parent ignores hidden windows.
        window_expose_parent(w);
        w->style &= ~WS_VISIBLE;
        WndGeometryChanged();
        if (top && ActiveBackend()->window_shown) ActiveBackend()->window_shown(window, false);
    }
    WndFocusLost(window);
    // Owned top-level windows go first, then the window, then its children.
    std::vector<HWND> owned;
    // Owned windows are gathered first, since destroying one edits the list being walked.
    for (HWND t : WndTopLevels()) {
        Wnd* tw = WndGet(t);
        if (tw && tw->owner == window) owned.push_back(t);
    }
    for (HWND o : owned) DestroyWindow(o);
    SendMessage(window, WM_DESTROY, 0, 0);
    w = WndGet(window);
    if (w == nullptr) return TRUE;
    // Each child removes itself from w->children as it goes, so the loop runs over a copy.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) DestroyWindow(c);
    SendMessage(window, WM_NCDESTROY, 0, 0);
    w = WndGet(window);
    if (w == nullptr) return TRUE;
    // Timers and drawing state are released while the slot is still occupied, so the handle cannot
    // be given to a new window in between.
    WndDestroyTimers(window);
    GdiWindowDestroyed(window);
    if (top && ActiveBackend()->window_destroyed) ActiveBackend()->window_destroyed(window);
    if (Wnd* p = WndGet(w->parent)) {
        auto& v = p->children;
        v.erase(std::remove(v.begin(), v.end(), window), v.end());
    }
    // Frees the Wnd; w and references into it are dead after this line.
    s_windows[window].reset();
    WndGeometryChanged();
    return TRUE;
}

BOOL IsWindow(HWND window) { return WndGet(window) != nullptr; }

BOOL IsWindowVisible(HWND window) { return WndVisible(WndGet(window)); }

BOOL IsWindowEnabled(HWND window) {
    Wnd* w = WndGet(window);
    return w && !(w->style & WS_DISABLED);
}

BOOL IsIconic(HWND window) {
    Wnd* w = WndGet(window);
    return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND window) {
    Wnd* w = WndGet(window);
    return w && (w->style & WS_MAXIMIZE);
}

// Follows parents only through WS_CHILD windows, so an owned popup is not a child of its owner,
// and a window is not its own child.
BOOL IsChild(HWND parent, HWND window) {
    Wnd* w = WndGet(window);
    while (w && (w->style & WS_CHILD)) {
        if (w->parent == parent) return TRUE;
        w = WndGet(w->parent);
    }
    return FALSE;
}

// The result tells whether the window was disabled before, not whether the call worked.
BOOL EnableWindow(HWND window, BOOL enable) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return FALSE;
    BOOL was_disabled = (w->style & WS_DISABLED) != 0;
    // Nothing changes and no WM_ENABLE is sent if the state already matches.
    if (bool(enable) == !was_disabled) return was_disabled;
    if (enable) {
        w->style &= ~WS_DISABLED;
    } else {
        w->style |= WS_DISABLED;
        // A disabled window may not keep input, so focus is dropped even when a descendant holds
        // it.
        if (GetFocus() == window || IsChild(window, GetFocus())) SetFocus(0);
        if (GetCapture() == window) ReleaseCapture();
    }
    SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
    return was_disabled;
}

HWND GetParent(HWND window) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return 0;
    if (w->style & WS_CHILD) return w->parent;
    // A popup answers with its owner; an overlapped window answers 0 even when it has one.
    return (w->style & WS_POPUP) ? w->owner : 0;
}

// Relinks the window on top of the new parent's children; parent 0 means the desktop. The stored
// rect is kept as it is and now counts from the new parent's client area. WS_CHILD is left
// untouched.
HWND SetParent(HWND child, HWND parent) {
    Wnd* w = WndGet(child);
    Wnd* p = parent ? WndGet(parent) : window_desktop();
    if (w == nullptr || p == nullptr || w->self == s_desktop) return 0;
    HWND old = w->parent;
    if (Wnd* op = WndGet(old)) {
        auto& v = op->children;
        v.erase(std::remove(v.begin(), v.end(), child), v.end());
    }
    w->parent = p->self;
    p->children.insert(p->children.begin(), child);
    // A window that has just become top-level gets its surface here.
    window_resize_surface(w);
    WndGeometryChanged();
    // 0 stands both for failure and for a former top-level window.
    return old == s_desktop ? 0 : old;
}

HWND GetWindow(HWND window, UINT relation) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return 0;
    // Child and owner are answered from the window itself; the relations below need its position
    // among its siblings.
    if (relation == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
    if (relation == GW_OWNER) return (w->style & WS_CHILD) ? 0 : w->owner;
    Wnd* p = WndGet(w->parent);
    if (p == nullptr) return 0;
    const auto& v = p->children;
    auto it = std::find(v.begin(), v.end(), window);
    if (it == v.end()) return 0;
    switch (relation) {
    case GW_HWNDFIRST: return v.front();
    case GW_HWNDLAST: return v.back();
    // Next means lower in the Z order and previous means higher, each 0 at the end of the list.
    case GW_HWNDNEXT: return it + 1 == v.end() ? 0 : *(it + 1);
    case GW_HWNDPREV: return it == v.begin() ? 0 : *(it - 1);
    }
    return 0;
}

HWND GetTopWindow(HWND window) {
    Wnd* w = window ? WndGet(window) : window_desktop();
    return w && !w->children.empty() ? w->children.front() : 0;
}

HWND GetDlgItem(HWND parent, int id) {
    Wnd* p = WndGet(parent);
    if (p == nullptr) return 0;
    // Creation inserts at the front, so searching from the back finds the earliest created child
    // first when ids repeat, as long as the order was not changed. Only direct children are
    // searched.
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) {
        Wnd* c = WndGet(*it);
        if (c && c->id == WORD(id)) return *it;
    }
    return 0;
}

int GetDlgCtrlID(HWND window) {
    Wnd* w = WndGet(window);
    return w && (w->style & WS_CHILD) ? w->id : 0;
}

// Tests direct children from the top down; their rects and the point share the parent's client
// coordinates. A point on no visible child gives the parent, and one outside the client area gives
// 0.
HWND ChildWindowFromPoint(HWND parent, POINT client) {
    Wnd* p = WndGet(parent);
    if (p == nullptr) return 0;
    RECT c;
    GetClientRect(parent, &c);
    if (!PtInRect(&c, client)) return 0;
    for (HWND h : p->children) {
        Wnd* w = WndGet(h);
        if (w && (w->style & WS_VISIBLE) && PtInRect(&w->rect, client)) return h;
    }
    return parent;
}

HWND WindowFromPoint(POINT screen) {
    for (HWND t : WndTopLevels()) {
        Wnd* w = WndGet(t);
        if (w == nullptr || !(w->style & WS_VISIBLE)) continue;
        RECT r = WndScreenRect(w);
        if (!PtInRect(&r, screen)) continue;
        // Down to the deepest visible child under the point.
        for (;;) {
            RECT c = WndClientScreenRect(w);
            // A point on the frame, caption or scroll bars belongs to this window, since children
            // lie only within the client area.
            if (!PtInRect(&c, screen)) return w->self;
            HWND next = 0;
            for (HWND h : w->children) {
                Wnd* cw = WndGet(h);
                if (!cw || !(cw->style & WS_VISIBLE)) continue;
                RECT cr = WndScreenRect(cw);
                if (PtInRect(&cr, screen)) { next = h; break; }
            }
            // The loop ends here or goes one level deeper, so it runs at most as often as the tree
            // is deep.
            if (next == 0) return w->self;
            w = WndGet(next);
        }
    }
    return 0;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    std::vector<HWND> all;
    // The callback works from a snapshot and may destroy windows; those that have gone are skipped
    // by the IsWindow test.
    window_collect(parent, &all);
    for (HWND h : all) {
        if (h == parent || !IsWindow(h)) continue;
        if (!proc(h, lParam)) return FALSE;
    }
    return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    // Runs before the list is copied, so that what it changes is included.
    LinkRefresh();
    std::vector<HWND> tops = WndTopLevels();
    for (HWND h : tops)
        if (IsWindow(h) && !proc(h, lParam)) return FALSE;
    return TRUE;
}

BOOL EnumTaskWindows(HTASK task, WNDENUMPROC proc, LPARAM lParam) {
    // For another task the callback is not run, and the result is still TRUE.
    if (task != GetCurrentTask()) return TRUE;
    std::vector<HWND> tops = WndTopLevels();
    for (HWND h : tops)
        if (IsWindow(h) && !LinkIsProxy(h) && !proc(h, lParam)) return FALSE;   // this program's own only
    return TRUE;
}

HTASK GetWindowTask(HWND window) { return IsWindow(window) ? GetCurrentTask() : 0; }

// ---- words and text -----------------------------------------------------------------------------------
WORD GetWindowWord(HWND window, int index) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return 0;
    if (index >= 0) {
        // Both bytes must lie inside the extra bytes, otherwise the read gives 0.
        if (size_t(index) + 2 > w->extra.size()) return 0;
        return WORD(w->extra[size_t(index)] | (w->extra[size_t(index) + 1] << 8));
    }
    switch (index) {
    case GWW_ID: return w->id;
    case GWW_HINSTANCE: return w->instance;
    // Goes through GetParent, so a popup reports its owner here.
    case GWW_HWNDPARENT: return GetParent(window);
    }
    return 0;
}

WORD SetWindowWord(HWND window, int index, WORD value) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return 0;
    // The old value is read before the write. Of the negative indexes only GWW_ID is written
    // below.
    WORD old = GetWindowWord(window, index);
    if (index >= 0) {
        if (size_t(index) + 2 > w->extra.size()) return 0;
        w->extra[size_t(index)] = BYTE(value);
        w->extra[size_t(index) + 1] = BYTE(value >> 8);
    } else if (index == GWW_ID) {
        w->id = value;
    }
    return old;
}

LONG GetWindowLong(HWND window, int index) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return 0;
    // Built from two words, the lower index giving the low half.
    if (index >= 0) return MAKELONG(GetWindowWord(window, index), GetWindowWord(window, index + 2));
    if (index == GWL_STYLE) return LONG(w->style);
    if (index == GWL_EXSTYLE) return LONG(w->exstyle);
    return 0;
}

LONG SetWindowLong(HWND window, int index, LONG value) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return 0;
    LONG old = GetWindowLong(window, index);
    if (index >= 0) {
        // All four bytes are checked before writing, so a value is not stored by halves.
        // 0x12345678 ends up as 78 56 34 12 in hex.
        if (size_t(index) + 4 > w->extra.size()) return 0;
        SetWindowWord(window, index, LOWORD(DWORD(value)));
        SetWindowWord(window, index + 2, HIWORD(DWORD(value)));
    } else if (index == GWL_STYLE) {
        // Replaces the bits without the messages or repainting of ShowWindow. The generation still
        // rises, since style decides visibility and insets.
        w->style = DWORD(value);
        WndGeometryChanged();
    } else if (index == GWL_EXSTYLE) {
        w->exstyle = DWORD(value);
    }
    return old;
}

WNDPROC GetWindowProc(HWND window) {
    Wnd* w = WndGet(window);
    return w ? w->proc : nullptr;
}

// Returns the previous procedure so that the new one can pass messages on to it; null is refused.
WNDPROC SetWindowProc(HWND window, WNDPROC proc) {
    Wnd* w = WndGet(window);
    if (w == nullptr || proc == nullptr) return nullptr;
    WNDPROC old = w->proc;
    w->proc = proc;
    return old;
}

BOOL SetWindowText(HWND window, LPCSTR text) {
    return IsWindow(window) && SendMessage(window, WM_SETTEXT, 0, PtrToLParam(text ? text : "")) != 0;
}

int GetWindowText(HWND window, LPSTR buffer, int size) {
    if (!IsWindow(window) || buffer == nullptr || size <= 0) return 0;
    // Leaves an empty string if the handler writes nothing.
    buffer[0] = 0;
    return int(SendMessage(window, WM_GETTEXT, WPARAM(std::min(size, 0xFFFF)), PtrToLParam(buffer)));
}

int GetWindowTextLength(HWND window) { return IsWindow(window) ? int(SendMessage(window, WM_GETTEXTLENGTH, 0, 0)) : 0; }

// ---- showing and moving ---------------------------------------------------------------------------------------
BOOL ShowWindow(HWND window, int command) {
    // Works in two stages: first the minimized, maximized or restored state with its rectangle,
    // then visibility and activation. The result is the visibility before the call, not success.
    Wnd* w = WndGet(window);
    if (w == nullptr || w->self == s_desktop) return FALSE;
    bool was = (w->style & WS_VISIBLE) != 0;
    bool show = command != SW_HIDE;
    bool top = WndIsTop(w);
    if (command == SW_SHOWMAXIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINIMIZED ||
        command == SW_SHOWMINNOACTIVE || (command == SW_RESTORE && (w->style & (WS_MINIMIZE | WS_MAXIMIZE)))) {
        // Saved only from the normal state, so minimizing a maximized window keeps the original
        // rectangle for a later restore.
        if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->restore = w->rect;
        window_expose_parent(w);   // what it covered shows again
        // Cleared before the insets are read below, because a minimized window would count as all
        // non-client.
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        RECT r = w->restore;
        bool iconified = false;
        if (command == SW_SHOWMAXIMIZED) {
            w->style |= WS_MAXIMIZE;
            if (top) {
                // The frame stands outside the screen; caption and menu bar stay on it.
                MINMAXINFO mm = WndMinMaxInfo(window);
                if ((w = WndGet(window)) == nullptr) return was;
                r = RECT{mm.ptMaxPosition.x, mm.ptMaxPosition.y, int16_t(mm.ptMaxPosition.x + mm.ptMaxSize.x),
                         int16_t(mm.ptMaxPosition.y + mm.ptMaxSize.y)};
            } else {
                // A child's caption goes too: the frame's bar shows its buttons.
                RECT in = WndInsets(w);
                RECT area;
                GetClientRect(w->parent, &area);
                // The rect grows by the insets so that the client area fills the parent's. With
                // insets 4, 23, 4, 4 in a 400 by 300 area it becomes (-4, -23, 404, 304).
                r = RECT{int16_t(area.left - in.left), int16_t(area.top - in.top), int16_t(area.right + in.right),
                         int16_t(area.bottom + in.bottom)};
            }
        } else if (command != SW_RESTORE) {
            w->style |= WS_MINIMIZE;
            // A window manager keeps the window as it was and shows its own icon.
            iconified = top && (w->style & WS_VISIBLE) && ActiveBackend()->iconify && ActiveBackend()->iconify(window);
            // If the backend shows its own icon the window keeps its normal rect; otherwise it
            // shrinks to an icon slot.
            r = iconified ? w->restore : WndIconSlot(w);
        } else if (top && (w->style & WS_VISIBLE) && ActiveBackend()->window_shown) {
            ActiveBackend()->window_shown(window, true);   // back from a window manager's icon
        }
        w->rect = r;
        window_resize_surface(w);
        WndGeometryChanged();
        window_send_size(window);
        w = WndGet(window);
        if (w == nullptr) return was;
        // An oversized rectangle stands for the whole client area, whatever its size.
        WndInvalidate(w, RECT{0, 0, 0x7FFF, 0x7FFF}, true);
        w->nc_dirty = true;
    }
    // Visibility does not change, so only activation is left to do.
    if (show == was) {
        if (show && top && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_SHOWMINNOACTIVE)
            SetActiveWindow(window);
        return was;
    }
    // Sent before the style bit flips, so the handler still sees the old visibility.
    SendMessage(window, WM_SHOWWINDOW, show, 0);
    w = WndGet(window);
    if (w == nullptr) return was;
    if (show) {
        w->style |= WS_VISIBLE;
        WndGeometryChanged();
        w->nc_dirty = true;
        WndInvalidate(w, RECT{0, 0, 0x7FFF, 0x7FFF}, true);
        // Descendants become visible along with the window, so each one is marked for repainting
        // as well.
        for (HWND c : WndTreeOrder()) {
            Wnd* cw = WndGet(c);
            if (cw && IsChild(window, c)) {
                cw->nc_dirty = true;
                WndInvalidate(cw, RECT{0, 0, 0x7FFF, 0x7FFF}, true);
            }
        }
        if (top && ActiveBackend()->window_shown) ActiveBackend()->window_shown(window, true);
        if (top && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_SHOWMINNOACTIVE)
            SetActiveWindow(window);
    } else {
        // The covered area is taken while the window still counts as visible.
        window_expose_parent(w);
        w->style &= ~WS_VISIBLE;
        WndGeometryChanged();
        if (GetFocus() == window || IsChild(window, GetFocus())) SetFocus(0);
        if (top && ActiveBackend()->window_shown) ActiveBackend()->window_shown(window, false);
        if (top && GetActiveWindow() == window) {
            // Activation passes to the next visible top-level window.
            HWND next = 0;
            for (HWND t : WndTopLevels()) {
                Wnd* tw = WndGet(t);
                // The first match is the topmost window that is visible and enabled; with none,
                // activation is set to 0.
                if (t != window && tw && (tw->style & WS_VISIBLE) && !(tw->style & WS_DISABLED)) { next = t; break; }
            }
            SetActiveWindow(next);
        }
    }
    return was;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(window, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : UINT(SWP_NOREDRAW)));
}

// Applies position and size, then the Z order, and sends messages only when both are done, so
// handlers see the final state.
BOOL SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags) {
    Wnd* w = WndGet(window);
    if (w == nullptr || w->self == s_desktop) return FALSE;
    RECT old = w->rect;
    RECT r = old;
    // Moves by the difference, which keeps the size: left 10 with x 30 shifts both vertical edges
    // by 20.
    if (!(flags & SWP_NOMOVE)) OffsetRect(&r, x - r.left, y - r.top);
    if (!(flags & SWP_NOSIZE)) {
        r.right = int16_t(r.left + std::max(0, width));
        r.bottom = int16_t(r.top + std::max(0, height));
    }
    bool moved = r.left != old.left || r.top != old.top;
    bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
    if (moved || sized) {
        // Uncovers the old place; the second call below, after the rect has changed, covers the
        // new one.
        if (w->style & WS_VISIBLE) window_expose_parent(w);
        w->rect = r;
        window_resize_surface(w);
        WndGeometryChanged();
        if (WndIsTop(w) && ActiveBackend()->window_moved) ActiveBackend()->window_moved(window);
        if (!(flags & SWP_NOREDRAW)) {
            w->nc_dirty = true;
            WndInvalidate(w, RECT{0, 0, 0x7FFF, 0x7FFF}, true);
            if (w->style & WS_VISIBLE) window_expose_parent(w);
        }
    }
    if (!(flags & SWP_NOZORDER)) {
        Wnd* p = WndGet(w->parent);
        auto& v = p->children;
        // The window is taken out before the insert position is sought. With A, B, C, placing A
        // after B gives B, C and then B, A, C.
        v.erase(std::remove(v.begin(), v.end(), window), v.end());
        if (after == HWND_BOTTOM) v.push_back(window);
        else if (after == HWND_TOP || std::find(v.begin(), v.end(), after) == v.end()) v.insert(v.begin(), window);
        else v.insert(std::find(v.begin(), v.end(), after) + 1, window);
        WndGeometryChanged();
        if (!(w->style & WS_CHILD) && ActiveBackend()->window_moved) ActiveBackend()->window_moved(window);
    }
    if (sized) window_send_size(window);
    // The WM_SIZE handler may have destroyed the window, hence the test.
    if (moved && IsWindow(window)) window_send_move(window);
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return TRUE;
}

// Takes over a rectangle chosen by the backend. It does not call window_moved, so the change is
// not echoed back. A minimized window is left alone to keep its icon rectangle.
void WndBackendPlaced(HWND top, const RECT& r) {
    Wnd* w = WndGet(top);
    if (w == nullptr || !WndIsTop(w) || (w->style & WS_MINIMIZE)) return;
    RECT old = w->rect;
    // A report of the current rectangle sends no messages.
    if (EqualRect(&old, &r)) return;
    bool moved = r.left != old.left || r.top != old.top;
    bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
    w->rect = r;
    window_resize_surface(w);
    WndGeometryChanged();
    // A pure move needs no repaint, as the surface content stays the same.
    if (sized) {
        w->nc_dirty = true;
        WndInvalidate(w, RECT{0, 0, 0x7FFF, 0x7FFF}, true);
        window_send_size(top);
    }
    if (moved && IsWindow(top)) window_send_move(top);
}

BOOL BringWindowToTop(HWND window) { return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

void GetClientRect(HWND window, RECT* rect) {
    if (rect == nullptr) return;
    *rect = RECT{0, 0, 0, 0};
    Wnd* w = WndGet(window);
    if (w == nullptr) return;
    // The area is computed on the screen and shifted back to the origin, so left and top stay 0.
    // An unknown window leaves an empty rectangle.
    RECT c = WndClientScreenRect(w);
    rect->right = int16_t(c.right - c.left);
    rect->bottom = int16_t(c.bottom - c.top);
}

void GetWindowRect(HWND window, RECT* rect) {
    if (rect == nullptr) return;
    Wnd* w = WndGet(window);
    *rect = w ? WndScreenRect(w) : RECT{0, 0, 0, 0};
}

void ClientToScreen(HWND window, POINT* point) {
    Wnd* w = WndGet(window);
    if (w == nullptr || point == nullptr) return;
    RECT c = WndClientScreenRect(w);
    point->x = int16_t(point->x + c.left);
    point->y = int16_t(point->y + c.top);
}

void ScreenToClient(HWND window, POINT* point) {
    Wnd* w = WndGet(window);
    if (w == nullptr || point == nullptr) return;
    RECT c = WndClientScreenRect(w);
    point->x = int16_t(point->x - c.left);
    point->y = int16_t(point->y - c.top);
}

// A zero handle stands for the screen on either side, so from 0 to a window is just
// ScreenToClient.
void MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    for (UINT i = 0; i < count; ++i) {
        if (from) ClientToScreen(from, &points[i]);
        if (to) ScreenToClient(to, &points[i]);
    }
}

// ---- scroll bars ---------------------------------------------------------------------------------------------------
namespace {
// Yields the state to change, or null for an unknown window or bar. The pointer goes into the Wnd
// and ends with it.
ScrollState* window_scroll(HWND window, int bar) {
    Wnd* w = WndGet(window);
    if (w != nullptr && bar == SB_CTL) return &w->scroll[SB_HORZ];   // a scroll-bar control's own state
    if (w == nullptr || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
    return &w->scroll[bar];
}

// Showing or hiding a bar changes the client area, which the window learns by WM_SIZE.
void window_scroll_visibility(HWND window, int bar, bool shown) {
    Wnd* w = WndGet(window);
    // Without this test an unchanged bar would send WM_SIZE again, and a size handler that sets
    // its range could recurse.
    if (w == nullptr || w->scroll[bar].shown == shown) return;
    w->scroll[bar].shown = shown;
    WndGeometryChanged();
    w->nc_dirty = true;
    WndInvalidate(w, RECT{0, 0, 0x7FFF, 0x7FFF}, true);
    window_send_size(window);
}
}  // namespace

int SetScrollPos(HWND window, int bar, int pos, BOOL redraw) {
    ScrollState* s = window_scroll(window, bar);
    if (s == nullptr) return 0;
    int old = s->pos;
    // The limits may be given in either order. With a range of 0 to 100 a position of 150 becomes
    // 100.
    s->pos = int16_t(std::clamp(pos, int(std::min(s->min, s->max)), int(std::max(s->min, s->max))));
    if (redraw) WndGet(window)->nc_dirty = true;
    if (redraw && bar == SB_CTL) InvalidateRect(window, nullptr, TRUE);
    return old;
}

int GetScrollPos(HWND window, int bar) {
    ScrollState* s = window_scroll(window, bar);
    return s ? s->pos : 0;
}

void SetScrollRange(HWND window, int bar, int min, int max, BOOL redraw) {
    ScrollState* s = window_scroll(window, bar);
    if (s == nullptr) return;
    s->min = int16_t(min);
    s->max = int16_t(max);
    // A narrower range pulls the old position inside it.
    s->pos = int16_t(std::clamp(int(s->pos), std::min(min, max), std::max(min, max)));
    Wnd* w = WndGet(window);
    DWORD style_bit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    // A bar asked for by style is hidden when the range is empty, such as 0 to 0, and shown
    // otherwise. A control's own bar is not affected.
    if (bar != SB_CTL && (w->style & style_bit)) window_scroll_visibility(window, bar, min != max);
    // Changing visibility sends WM_SIZE, so the window is looked up again.
    if (Wnd* again = WndGet(window); again && redraw) again->nc_dirty = true;
    if (redraw && bar == SB_CTL) InvalidateRect(window, nullptr, TRUE);
}

void GetScrollRange(HWND window, int bar, int* min, int* max) {
    ScrollState* s = window_scroll(window, bar);
    if (min) *min = s ? s->min : 0;
    if (max) *max = s ? s->max : 0;
}

void ShowScrollBar(HWND window, int bar, BOOL show) {
    if (bar == SB_BOTH) {
        window_scroll_visibility(window, SB_HORZ, show);
        window_scroll_visibility(window, SB_VERT, show);
    } else if (bar == SB_HORZ || bar == SB_VERT) {
        window_scroll_visibility(window, bar, show);
    }
}

// ---- rectangles ---------------------------------------------------------------------------------------------------
BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
    if (r == nullptr) return FALSE;
    *r = RECT{int16_t(left), int16_t(top), int16_t(right), int16_t(bottom)};
    return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(RECT* to, const RECT* from) {
    if (to == nullptr || from == nullptr) return FALSE;
    *to = *from;
    return TRUE;
}
// Zero width or height, swapped edges and a null pointer all count as empty.
BOOL IsRectEmpty(const RECT* r) { return r == nullptr || r->right <= r->left || r->bottom <= r->top; }
BOOL PtInRect(const RECT* r, POINT p) {
    // Right and bottom are exclusive, so a point on the edge between two adjoining rectangles
    // belongs to just one.
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
    // Worked out in a local first, so out may be the same object as a or b. Rectangles that only
    // touch give an empty result.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) r = RECT{0, 0, 0, 0};
    *out = r;
    return !IsRectEmpty(&r);
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
    // An empty operand is ignored rather than stretching the result towards its coordinates.
    if (IsRectEmpty(a)) { *out = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b; return !IsRectEmpty(out); }
    if (IsRectEmpty(b)) { *out = *a; return TRUE; }
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    return TRUE;
}
BOOL SubtractRect(RECT* out, const RECT* a, const RECT* b) {
    RECT r = *a;
    RECT i;
    if (IntersectRect(&i, a, b)) {
        // Only a cut that leaves a rectangle changes the result.
        if (i.top <= a->top && i.bottom >= a->bottom) {
            if (i.left <= a->left) r.left = i.right;
            else if (i.right >= a->right) r.right = i.left;
        } else if (i.left <= a->left && i.right >= a->right) {
            if (i.top <= a->top) r.top = i.bottom;
            else if (i.bottom >= a->bottom) r.bottom = i.top;
        }
    }
    if (IsRectEmpty(&r)) r = RECT{0, 0, 0, 0};
    *out = r;
    return !IsRectEmpty(&r);
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
    if (r == nullptr) return FALSE;
    *r = RECT{int16_t(r->left + dx), int16_t(r->top + dy), int16_t(r->right + dx), int16_t(r->bottom + dy)};
    return TRUE;
}
// Grows on all sides, so the width changes by twice dx; negative values shrink.
BOOL InflateRect(RECT* r, int dx, int dy) {
    if (r == nullptr) return FALSE;
    *r = RECT{int16_t(r->left - dx), int16_t(r->top - dy), int16_t(r->right + dx), int16_t(r->bottom + dy)};
    return TRUE;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// ---- regions (rectangle lists) ---------------------------------------------------------------------------------------
void RegionIntersect(ClipRegion* region, const RECT& r) {
    ClipRegion out;
    for (const RECT& a : *region) {
        RECT i;
        // Pieces without overlap are dropped, so the list can become empty.
        if (IntersectRect(&i, &a, &r)) out.push_back(i);
    }
    *region = std::move(out);
}

void RegionSubtract(ClipRegion* region, const RECT& r) {
    ClipRegion out;
    for (const RECT& a : *region) {
        RECT i;
        // A piece that r does not touch is kept unchanged.
        if (!IntersectRect(&i, &a, &r)) { out.push_back(a); continue; }
        // The rest is split into full-width strips above and below and side pieces between them,
        // so the parts do not overlap. (0, 0, 100, 100) less (20, 30, 60, 70) gives strips for
        // rows 0 to 30 and 70 to 100, and sides for columns 0 to 20 and 60 to 100.
        if (a.top < i.top) out.push_back(RECT{a.left, a.top, a.right, i.top});
        if (i.bottom < a.bottom) out.push_back(RECT{a.left, i.bottom, a.right, a.bottom});
        if (a.left < i.left) out.push_back(RECT{a.left, i.top, i.left, i.bottom});
        if (i.right < a.right) out.push_back(RECT{i.right, i.top, a.right, i.bottom});
    }
    *region = std::move(out);
}

RECT RegionBounds(const ClipRegion& region) {
    RECT b{0, 0, 0, 0};
    // Starting from an empty rectangle is fine because UnionRect ignores it; an empty region gives
    // all zeros.
    for (const RECT& r : region) UnionRect(&b, &b, &r);
    return b;
}

// ---- metrics --------------------------------------------------------------------------------------------------------
int GetSystemMetrics(int index) {
    // Apart from the screen size these are fixed pixel values. WndInsets builds client areas from
    // them, so changing one shifts the layout of the windows that use it. Unknown indexes give 0.
    switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return ScreenWidth();
    case SM_CYSCREEN: return ScreenHeight();
    case SM_CYFULLSCREEN: return ScreenHeight() - 19;
    case SM_CXVSCROLL: case SM_CXHSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: return 17;
    case SM_CYVTHUMB: case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 20;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 4;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 18;
    case SM_CXMIN: return 100;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    }
    return 0;
}
