// Input: focus, activation, mouse capture, the keyboard state, and the
// routing of mouse and key events (from a backend or the test API) into
// messages for the right window.
#include <algorithm>
#include <cstdlib>

#include "platform/wnd.h"
#include "platform/link.h"

namespace {

// These three can hold the handle of a window that is gone, so code reads them through GetFocus,
// GetActiveWindow and GetCapture, which turn a dead handle into 0.
HWND s_focus = 0;
HWND s_active = 0;
HWND s_capture = 0;
POINT s_cursor{0, 0};
BYTE s_keys[256];   // bit 7 down, bit 0 toggled
BYTE s_sync[256];   // the same, as of the message last retrieved
// The position in this table fixes a key's bit pair in the snapshot, so InputKeySnapshot and
// InputSyncKeys must both walk it in the same order.
const BYTE kSyncKeys[] = {VK_SHIFT, VK_CONTROL, VK_MENU, VK_CAPITAL, VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
// The last press that can still become the first half of a double click; valid is cleared once it
// has been used.
struct {
    HWND hwnd = 0;
    UINT button = 0;
    uint32_t time = 0;
    POINT at{0, 0};
    bool valid = false;
} s_last_click;
int s_beeps = 0;

HWND input_top(HWND h) {
    Wnd* w = WndTop(WndGet(h));
    return w ? w->self : 0;
}

WORD input_mouse_keys() {
    WORD k = 0;
    if (s_keys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
    if (s_keys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
    if (s_keys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
    if (s_keys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
    if (s_keys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
    return k;
}

BYTE input_button_vk(UINT m) {
    switch (m) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: return VK_LBUTTON;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: return VK_RBUTTON;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: return VK_MBUTTON;
    }
    return 0;
}

// A window takes input only if neither it nor any ancestor below the desktop is disabled.
bool input_enabled_chain(HWND h) {
    for (Wnd* w = WndGet(h); w && w->self != DesktopHandle(); w = WndGet(w->parent))
        if (w->style & WS_DISABLED) return false;
    return true;
}

}  // namespace

// ---- focus and activation ------------------------------------------------------------------------
HWND GetFocus() { return IsWindow(s_focus) ? s_focus : 0; }
HWND GetActiveWindow() { return IsWindow(s_active) ? s_active : 0; }
HWND GetCapture() { return IsWindow(s_capture) ? s_capture : 0; }

// Returns the window that was active before, and also returns it unchanged when the handle is
// refused. A child stands for its top-level window.
HWND SetActiveWindow(HWND window) {
    HWND old = GetActiveWindow();
    Wnd* w = WndGet(window);
    if (window != 0 && (w == nullptr || w->self == DesktopHandle())) return old;
    if (window != 0) window = input_top(window);
    if (window == old) {
        if (window) BringWindowToTop(window);
        return old;
    }
    // The old window is told before s_active changes, so its handlers still see themselves as
    // active.
    if (old) {
        SendMessage(old, WM_NCACTIVATE, FALSE, 0);
        SendMessage(old, WM_ACTIVATE, WA_INACTIVE, MAKELONG(window, 0));
    }
    s_active = window;
    // With no active window there may be no focus either. SetFocus(0) does not come back here, as
    // only a nonzero window triggers activation.
    if (window == 0) {
        if (GetFocus()) SetFocus(0);
        return old;
    }
    BringWindowToTop(window);
    if (ActiveBackend()->activate) ActiveBackend()->activate(window);
    LinkAnnounceActive();
    // The newly active window may realise its palette in the foreground.
    SendMessage(window, WM_QUERYNEWPALETTE, 0, 0);
    // The palette message runs program code that may have destroyed the window.
    if (!IsWindow(window)) return old;
    SendMessage(window, WM_NCACTIVATE, TRUE, 0);
    SendMessage(window, WM_ACTIVATE, WA_ACTIVE, MAKELONG(old, 0));
    return old;
}

void InputForeignActivated() {
    if (GetActiveWindow()) SetActiveWindow(0);
}

BOOL SetForegroundWindow(HWND window) { return SetActiveWindow(window) != window || GetActiveWindow() == window; }

HWND SetFocus(HWND window) {
    HWND old = GetFocus();
    if (window != 0) {
        Wnd* w = WndGet(window);
        if (w == nullptr || w->self == DesktopHandle()) return old;
        // Focus on a window of an inactive top-level window activates it first.
        HWND top = input_top(window);
        // Activation sends messages whose handlers may destroy the window or set a focus of their
        // own, hence the new check and the second reading of old.
        if (top != GetActiveWindow()) {
            SetActiveWindow(top);
            if (!IsWindow(window)) return old;
            old = GetFocus();
        }
    }
    if (window == old) return old;
    // Set before the messages go out, so GetFocus already gives the new window inside the
    // WM_KILLFOCUS handler.
    s_focus = window;
    if (old) SendMessage(old, WM_KILLFOCUS, window, 0);
    // The WM_KILLFOCUS handler may have destroyed the window or moved the focus on; in either case
    // a WM_SETFOCUS here would be false.
    if (window && IsWindow(window) && s_focus == window) SendMessage(window, WM_SETFOCUS, old, 0);
    return old;
}

HWND SetCapture(HWND window) {
    HWND old = GetCapture();
    // A dead handle counts as a release, and the backend is told the checked value.
    s_capture = IsWindow(window) ? window : 0;
    if (ActiveBackend()->set_capture) ActiveBackend()->set_capture(s_capture);
    return old;
}

void ReleaseCapture() {
    s_capture = 0;
    if (ActiveBackend()->set_capture) ActiveBackend()->set_capture(0);
}

// Drops every hold that h has on input. The focus passes to the parent without any message, and
// only if that parent belongs to the active top-level window.
void WndFocusLost(HWND h) {
    if (s_capture == h) ReleaseCapture();
    if (s_focus == h || IsChild(h, s_focus)) {
        HWND parent = GetParent(h);
        s_focus = 0;
        if (parent && IsWindow(parent) && GetActiveWindow() == input_top(parent)) s_focus = parent;
    }
    if (s_active == h) {
        // Cleared first, so SetActiveWindow finds no old window and sends h no deactivation
        // messages. The first other top-level window that is visible, enabled and not being
        // destroyed takes over.
        s_active = 0;
        for (HWND t : WndTopLevels()) {
            Wnd* tw = WndGet(t);
            if (t != h && tw && (tw->style & WS_VISIBLE) && !(tw->style & WS_DISABLED) && !tw->destroying) {
                SetActiveWindow(t);
                break;
            }
        }
    }
}

// ---- keyboard and mouse state ------------------------------------------------------------------------------
int InputKeySnapshot() {
    int state = 0;
    // Two bits for each key, down in the lower and toggled in the upper. Shift held after its
    // first press is 0x81 and gives 3; Control in the same state adds 12, for 15 in all.
    for (size_t i = 0; i < sizeof kSyncKeys; ++i) {
        BYTE k = s_keys[kSyncKeys[i]];
        if (k & 0x80) state |= 1 << (2 * i);
        if (k & 1) state |= 2 << (2 * i);
    }
    return state;
}

// The inverse of InputKeySnapshot: it brings the keys in kSyncKeys to their state at the time of a
// message, which GetKeyState then reports.
void InputSyncKeys(int state) {
    for (size_t i = 0; i < sizeof kSyncKeys; ++i)
        s_sync[kSyncKeys[i]] = BYTE(((state >> (2 * i)) & 1 ? 0x80 : 0) | ((state >> (2 * i + 1)) & 1));
}

int16_t GetKeyState(int vk) {
    if (vk < 0 || vk > 255) return 0;
    BYTE k = s_keys[vk];
    // Modifiers, Caps Lock and mouse buttons are answered as of the message last retrieved, so a
    // handler sees them as they were for its event. All other keys are read live.
    for (BYTE s : kSyncKeys)
        if (s == vk) k = s_sync[vk];
    return int16_t(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// Reads the live state for every key and, unlike GetKeyState, leaves the toggle bit out.
int16_t GetAsyncKeyState(int vk) {
    if (vk < 0 || vk > 255) return 0;
    return int16_t((s_keys[vk] & 0x80) ? 0x8000 : 0);
}

BOOL GetCursorPos(POINT* point) {
    if (point == nullptr) return FALSE;
    *point = s_cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    // Clamped to the screen: on one 640 wide, x 700 becomes 639. Only the recorded position
    // changes; no mouse message is queued.
    s_cursor = POINT{int16_t(std::clamp(x, 0, ScreenWidth() - 1)), int16_t(std::clamp(y, 0, ScreenHeight() - 1))};
    return TRUE;
}

POINT InputCursorPos() { return s_cursor; }
UINT GetDoubleClickTime() { return 500; }

void MessageBeep(UINT) { ++s_beeps; }
int InputBeepCount() { return s_beeps; }

// ---- routing ------------------------------------------------------------------------------------------------
void InputMouse(int x, int y, UINT message, WORD) {
    s_cursor = POINT{int16_t(x), int16_t(y)};
    BYTE vk = input_button_vk(message);
    bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    // A press flips the toggle bit and a release keeps it, so two clicks take the byte through
    // 0x81, 0x01, 0x80 and 0x00.
    if (vk) s_keys[vk] = down ? BYTE(0x80 | ((s_keys[vk] & 1) ^ 1)) : BYTE(s_keys[vk] & 1);
    HWND target = GetCapture();
    bool captured = target != 0;
    int16_t hit = HTCLIENT;
    // Captured input skips the hit test, the enabled check, the activation and the cursor message,
    // and arrives as client input wherever the pointer is.
    if (!captured) {
        target = WindowFromPoint(s_cursor);
        if (target == 0) return;
        hit = int16_t(SendMessage(target, WM_NCHITTEST, 0, MAKELONG(WORD(x), WORD(y))));
        // Each message sent from here on can destroy the target, so its handle is tested again
        // after every one.
        if (!IsWindow(target)) return;
        // A disabled window swallows the event, with a beep for a press only. The button state
        // above has been updated all the same.
        if (!input_enabled_chain(target)) {
            if (down) MessageBeep(0);
            return;
        }
        if (down) {
            HWND top = input_top(target);
            if (top != GetActiveWindow()) SetActiveWindow(top);
            if (!IsWindow(target)) return;
        }
        // The cursor shape follows the window under it, except while captured.
        SendMessage(target, WM_SETCURSOR, target, MAKELONG(WORD(hit), WORD(message)));
        if (!IsWindow(target)) return;
    }
    POINT p = s_cursor;
    UINT m = message;
    if (down) {
        // A second press at the same spot in time is a double click: in the
        // client area for CS_DBLCLKS classes, on the frame for every window.
        uint32_t now = GetTickCount();
        Wnd* w = WndGet(target);
        const WndClass* c = w ? WndClassAt(w->cls) : nullptr;
        bool wants = hit != HTCLIENT || (c && (c->wc.style & CS_DBLCLKS));
        bool dbl = wants && s_last_click.valid && s_last_click.hwnd == target &&
                   s_last_click.button == message && now - s_last_click.time <= GetDoubleClickTime() &&
                   std::abs(s_last_click.at.x - x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                   std::abs(s_last_click.at.y - y) <= GetSystemMetrics(SM_CYDOUBLECLK);
        if (dbl) {
            // Each double-click message lies two above its button-down: WM_LBUTTONDOWN 0x0201
            // becomes 0x0203.
            m = message + 2;
            // A used pair is forgotten, so a third quick press is a single click again.
            s_last_click.valid = false;
        } else {
            s_last_click.hwnd = target;
            s_last_click.button = message;
            s_last_click.time = now;
            s_last_click.at = s_cursor;
            s_last_click.valid = true;
        }
    }
    if (hit != HTCLIENT) {
        // Shifts the message into the non-client range, which has the same order: 0x0201 - 0x0200
        // + 0x00A0 is 0x00A1, WM_NCLBUTTONDOWN. These messages carry the hit code and screen
        // coordinates.
        m = m - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        QueueInput(MSG{target, m, WPARAM(hit), MAKELONG(WORD(x), WORD(y)), GetTickCount(), s_cursor});
        return;
    }
    ScreenToClient(target, &p);
    QueueInput(MSG{target, m, input_mouse_keys(), MAKELONG(WORD(p.x), WORD(p.y)), GetTickCount(), s_cursor});
}

void InputKey(BYTE vk, bool down) {
    BYTE& k = s_keys[vk];
    // Must be read before k is overwritten. A repeat keeps the toggle bit, so holding Caps Lock
    // down flips it once only.
    bool repeat = down && (k & 0x80);
    k = down ? BYTE(0x80 | (repeat ? (k & 1) : ((k & 1) ^ 1))) : BYTE(k & 1);
    HWND target = GetFocus();
    bool sys = (s_keys[VK_MENU] & 0x80) != 0 || vk == VK_F10 || vk == VK_MENU;   // Alt's own release too
    // Without a focus window the active window gets the key, and then always as a system key.
    if (target == 0) {
        target = GetActiveWindow();
        sys = true;
    }
    if (target == 0 || !input_enabled_chain(target)) return;
    UINT m = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    // The low word is a repeat count of 1; bit 30 says the key was down before, bit 31 that it is
    // a release, bit 29 that Alt is down. A plain release gives 0xC0000001 and a repeated press
    // 0x40000001.
    DWORD flags = 1 | (repeat ? 0x40000000u : 0) | (down ? 0 : 0xC0000000u) | ((s_keys[VK_MENU] & 0x80) ? 0x20000000u : 0);
    QueueInput(MSG{target, m, vk, LPARAM(flags), GetTickCount(), s_cursor});
}

// Finds the key and modifiers that would type c on a US keyboard and plays them through InputKey.
// No character message is made here.
void InputChar(char c) {
    BYTE vk = 0;
    bool shift = false, ctrl = false;
    unsigned char u = static_cast<unsigned char>(c);
    // The index is the digit whose shifted key gives the character: '%' is at 5, so it becomes
    // Shift and '5'.
    static const char shifted_digits[] = ")!@#$%^&*(";
    struct Punct { char plain, shifted; BYTE vk; };
    static const Punct punct[] = {
        {';', ':', VK_OEM_1}, {'=', '+', VK_OEM_PLUS}, {',', '<', VK_OEM_COMMA}, {'-', '_', VK_OEM_MINUS},
        {'.', '>', VK_OEM_PERIOD}, {'/', '?', VK_OEM_2}, {'`', '~', VK_OEM_3}, {'[', '{', VK_OEM_4},
        {'\\', '|', VK_OEM_5}, {']', '}', VK_OEM_6}, {'\'', '"', VK_OEM_7},
    };
    if (u >= 'a' && u <= 'z') vk = BYTE(u - 'a' + 'A');
    else if (u >= 'A' && u <= 'Z') { vk = u; shift = true; }
    else if (u >= '0' && u <= '9') vk = u;
    else if (u >= 1 && u <= 26 && u != 8 && u != 9 && u != 13) { vk = BYTE('A' + u - 1); ctrl = true; }
    else if (u == ' ') vk = VK_SPACE;
    else if (u == '\n' || u == '\r') vk = VK_RETURN;
    else if (u == '\t') vk = VK_TAB;
    else if (u == 8) vk = VK_BACK;
    else if (u == 27) vk = VK_ESCAPE;
    else {
        for (int i = 0; i < 10; ++i) if (shifted_digits[i] == c) { vk = BYTE('0' + i); shift = true; }
        for (const Punct& p : punct) {
            if (p.plain == c) vk = p.vk;
            if (p.shifted == c) { vk = p.vk; shift = true; }
        }
    }
    // A character with no key in the tables is dropped without any event.
    if (vk == 0) return;
    // Modifiers go down before the key and come up after it, in reverse order, so the key's own
    // messages are queued while they are held.
    if (shift) InputKey(VK_SHIFT, true);
    if (ctrl) InputKey(VK_CONTROL, true);
    InputKey(vk, true);
    InputKey(vk, false);
    if (ctrl) InputKey(VK_CONTROL, false);
    if (shift) InputKey(VK_SHIFT, false);
}

// Only clears state: no window gets a message and the backend is not told. The beep count keeps
// running, so tests need to compare it before and after.
void InputReset() {
    s_focus = s_active = s_capture = 0;
    std::fill(std::begin(s_keys), std::end(s_keys), BYTE(0));
    std::fill(std::begin(s_sync), std::end(s_sync), BYTE(0));
    s_last_click.valid = false;
    s_cursor = POINT{0, 0};
}
