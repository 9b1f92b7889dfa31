// The message queue and loop: posted and input messages in order, WM_PAINT
// and WM_TIMER made only when due, filters by window and range, sent
// messages as direct calls, the default window procedure, painting and timers.
#include <algorithm>
#include <cstring>
#include <deque>
#include <unistd.h>

#include "platform/wnd.h"
#include "platform/menu.h"
#include "platform/link.h"

namespace {

// Posted and input messages, oldest first; input carries the keyboard state
// of its moment, which GetKeyState reports once the message is retrieved.
struct Queued {
    MSG msg;
    int keys;   // -1 for posted messages
};
// New entries join at the back, and TranslateMessage alone pushes to the front. The WM_PAINT and
// WM_TIMER messages the loop makes itself are built in message_peek and never wait here.
std::deque<Queued> s_queue;
// Updated when a message is removed, so a peek without PM_REMOVE leaves GetMessageTime and
// GetMessagePos on the earlier message.
MSG s_last{};              // the message most recently retrieved
// PeekMessage calls in a row that found nothing; a hit sets it back to 0.
int s_empty_peeks = 0;
int s_send_depth = 0;
bool (*s_idle_hook)() = nullptr;
void (*s_pump_hook)() = nullptr;
// Lets the pump hook call PeekMessage itself without being entered again.
bool s_in_pump_hook = false;
// An idle program on a link looks at its queue again at least this often.
constexpr uint32_t kLinkIdleWaitMs = 1000;

// A timer is identified by hwnd and id together. due lies on the 32-bit PlatformClockMs scale,
// which wraps, so it must be compared by signed difference and not with < or >.
struct Timer {
    HWND hwnd;
    UINT id;
    UINT interval;
    uint32_t due;
    TIMERPROC proc;
};
// When several timers are due, the earliest entry here is delivered first.
std::vector<Timer> s_timers;
UINT s_next_timer_id = 1;

// Pointer tokens for 32-bit lParams.
constexpr LPARAM kTokenTag = 0x5A000000;
// Slots are reused in a ring: after 4096 further PtrToLParam calls an old token yields the newer
// pointer, so a token must be resolved soon after it is made.
constexpr size_t kTokenSlots = 4096;
const void* s_tokens[kTokenSlots];
size_t s_token_next = 0;

// Both bounds are inclusive, and 0, 0 means no filter.
bool message_in_range(UINT m, UINT first, UINT last) {
    if (first == 0 && last == 0) return true;
    return m >= first && m <= last;
}

// WM_QUIT passes any filter, so a loop watching one window or range still learns that it must end.
// The window test is exact: messages for child windows do not match their parent.
bool message_matches(const MSG& m, HWND window, UINT first, UINT last) {
    if (m.message == WM_QUIT) return true;
    if (window != 0 && m.hwnd != window) return false;
    return message_in_range(m.message, first, last);
}

MSG message_make(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Time and cursor position are stamped when the message is made, not when it is retrieved.
    MSG msg{h, m, w, l, GetTickCount(), InputCursorPos()};
    return msg;
}

// The first window, parents first, that needs painting.
HWND message_paint_window(HWND filter) {
    for (HWND h : WndTreeOrder()) {
        Wnd* w = WndGet(h);
        if (w == nullptr || !WndVisible(w)) continue;
        // Frames are painted on the way through the tree, even for windows the filter then
        // rejects; they get no message of their own here.
        if (w->nc_dirty) WndPaintNonClient(w);
        if (IsRectEmpty(&w->update)) continue;
        if (filter == 0 || filter == h) return h;
    }
    return 0;
}

Timer* message_due_timer(HWND filter) {
    uint32_t now = PlatformClockMs();
    for (Timer& t : s_timers) {
        if (filter != 0 && t.hwnd != filter) continue;
        // The signed difference survives the clock's wrap: now 5 with due 0xFFFFFFFE gives 7,
        // which is due, while now 40 with due 100 gives -60, which is not.
        if (int32_t(now - t.due) >= 0) return &t;
    }
    return nullptr;
}

// Milliseconds until the next timer that the filter lets through, or -1.
int64_t message_next_timer(HWND filter) {
    int64_t best = -1;
    uint32_t now = PlatformClockMs();
    for (const Timer& t : s_timers) {
        if (filter != 0 && t.hwnd != filter) continue;
        // An overdue timer counts as 0, which keeps -1 free to mean that there is no timer.
        int64_t wait = std::max<int64_t>(0, int32_t(t.due - now));
        if (best < 0 || wait < best) best = wait;
    }
    return best;
}

// Looks in a fixed order: queued messages, then painting, then timers. A window that stays dirty
// therefore holds back WM_TIMER unless the range leaves out WM_PAINT.
bool message_peek(MSG* msg, HWND window, UINT first, UINT last, bool remove) {
    LinkPoll();
    BackendFlush();
    for (auto it = s_queue.begin(); it != s_queue.end(); ++it) {
        if (!message_matches(it->msg, window, first, last)) continue;
        *msg = it->msg;
        // Happens for a peek without removal too, so GetKeyState already answers for the message
        // being looked at.
        if (it->keys >= 0) InputSyncKeys(it->keys);
        if (remove) s_queue.erase(it);
        return true;
    }
    // There is nothing to remove for WM_PAINT: it is made again at each look until BeginPaint or
    // ValidateRect empties the update rectangle.
    if (message_in_range(WM_PAINT, first, last)) {
        if (HWND h = message_paint_window(window)) {
            *msg = message_make(h, WM_PAINT, 0, 0);
            return true;
        }
    }
    if (message_in_range(WM_TIMER, first, last)) {
        if (Timer* t = message_due_timer(window)) {
            *msg = message_make(t->hwnd, WM_TIMER, WPARAM(t->id), t->proc ? PtrToLParam(reinterpret_cast<const void*>(t->proc)) : 0);
            // The next tick counts from now, not from the missed due time. With interval 50, due
            // 100 and a look at 260, one tick is delivered and the next is due at 310.
            if (remove) t->due = PlatformClockMs() + t->interval;   // ticks coalesce
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- pointer tokens ------------------------------------------------------------------------
LPARAM PtrToLParam(const void* pointer) {
    // Null travels as 0, which lacks the tag and so comes back as null from LParamToPtr.
    if (pointer == nullptr) return 0;
    size_t slot = s_token_next;
    s_token_next = (s_token_next + 1) % kTokenSlots;
    s_tokens[slot] = pointer;
    // Slot numbers stay below 0x1000 and never touch the tag bits: slot 5 becomes 0x5A000005.
    return kTokenTag | LPARAM(slot);
}

void* LParamToPtr(LPARAM token) {
    // A value without the tag is not a token and gives null, so callers must test the result.
    if ((token & ~LPARAM(0xFFFF)) != kTokenTag) return nullptr;
    size_t slot = size_t(token & 0xFFFF);
    // The low word can hold up to 0xFFFF, far beyond the table.
    if (slot >= kTokenSlots) return nullptr;
    return const_cast<void*>(s_tokens[slot]);
}

// ---- queue --------------------------------------------------------------------------------------
void QueueInput(const MSG& msg) { s_queue.push_back(Queued{msg, InputKeySnapshot()}); }

// Window 0 is accepted and queues a message that belongs to no window; any other handle must
// exist.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != 0 && !IsWindow(window)) return FALSE;
    // A window reached through the link gets its message there, and nothing enters the local
    // queue.
    if (LinkIsProxy(window)) return LinkPost(window, message, wParam, lParam);
    if (s_queue.size() > 100000) return FALSE;
    s_queue.push_back(Queued{message_make(window, message, wParam, lParam), -1});
    return TRUE;
}

// The quit goes behind what is already queued, so an unfiltered loop handles those messages first.
// It skips PostMessage's length limit and cannot be refused by it.
void PostQuitMessage(int exit_code) { s_queue.push_back(Queued{message_make(0, WM_QUIT, WPARAM(exit_code), 0), -1}); }

BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
    if (msg == nullptr) return FALSE;
    // The hook runs before the look, so what it queues can be returned by this same call.
    // GetMessage does not run it.
    if (s_pump_hook && !s_in_pump_hook) {
        s_in_pump_hook = true;
        s_pump_hook();
        s_in_pump_hook = false;
    }
    if (message_peek(msg, window, first, last, (remove & PM_REMOVE) != 0)) {
        s_empty_peeks = 0;
        if (remove & PM_REMOVE) s_last = *msg;
        return TRUE;
    }
    // A program spinning on PeekMessage waits for time to pass: the virtual
    // clock moves on to the next timer, the real one is given a short rest.
    if (++s_empty_peeks >= 3) {
        s_empty_peeks = 0;
        int64_t next = message_next_timer(window);
        if (PlatformClockVirtual()) {
            // With a timer 40 ms away, the third empty peek moves the clock by 40 and the next
            // peek can find it. A wait of 0 means one is already due, so the clock stays.
            if (next > 0) PlatformClockAdvance(uint32_t(next));
        } else if (next != 0) {
            ::usleep(200);
        }
    }
    return FALSE;
}

// Loops until a message passes the filter. FALSE means WM_QUIT, a null msg, or a virtual session
// with nothing left to deliver.
BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last) {
    if (msg == nullptr) return FALSE;
    for (;;) {
        if (message_peek(msg, window, first, last, true)) {
            s_last = *msg;
            return msg->message != WM_QUIT;
        }
        int64_t next = message_next_timer(window);
        if (PlatformClockVirtual()) {
            // With a virtual clock no real time is spent: the clock jumps straight to the next due
            // time and the queue is looked at again.
            if (next >= 0) {
                PlatformClockAdvance(uint32_t(next));
                continue;
            }
            // A test's idle hook supplies what comes next. Without one, a
            // program on a link waits for the other programs; alone, nothing
            // can ever arrive, and the loop ends as if the program quit.
            if (s_idle_hook) {
                // Returning true makes the loop look again; returning false ends it with the
                // WM_QUIT made below.
                if (s_idle_hook()) continue;
            } else if (LinkActive()) {
                LinkWait(kLinkIdleWaitMs);
                continue;
            }
            *msg = message_make(0, WM_QUIT, 0, 0);
            // This quit was never queued and s_last is left alone. ModalNextMessage reports this
            // FALSE as MODAL_IDLE.
            return FALSE;
        }
        BackendFlush();   // what the look at the queue painted is shown before the wait
        // Waits are capped at one second and then worked out afresh: a timer 2500 ms away is
        // reached through several turns of the loop.
        ActiveBackend()->wait(next < 0 ? 1000 : uint32_t(std::min<int64_t>(next, 1000)));
    }
}

// Waits at most once and returns TRUE even if nothing has arrived, so the caller must look at the
// queue itself.
BOOL WaitMessage() {
    MSG m;
    // Looks without removing; the copy in m is thrown away and the message stays for the caller.
    if (message_peek(&m, 0, 0, 0, false)) return TRUE;
    int64_t next = message_next_timer(0);
    if (PlatformClockVirtual()) {
        if (next > 0) PlatformClockAdvance(uint32_t(next));
    } else {
        ActiveBackend()->wait(next < 0 ? 1000 : uint32_t(std::min<int64_t>(next, 1000)));
    }
    return TRUE;
}

DWORD GetMessageTime() { return s_last.time; }
DWORD GetMessagePos() { return DWORD(MAKELONG(WORD(s_last.pt.x), WORD(s_last.pt.y))); }
BOOL InSendMessage() { return FALSE; }

// Character of a key stroke, or 0: letters, digits and punctuation of a US
// keyboard, Ctrl+letter as the control characters 1-26.
namespace {
// Reads the key state that message_peek synchronised for the key message, so it should run before
// another message is retrieved.
char message_key_char(BYTE vk) {
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl wins over Shift and Caps Lock: 'I' gives 9, the same character as Tab.
        if (ctrl) return char(vk - 'A' + 1);
        // Shift and Caps Lock cancel each other, so both together give a lower-case letter.
        return (shift != caps) ? char(vk) : char(vk - 'A' + 'a');
    }
    if (ctrl) {
        // These few keys have control characters of their own; other non-letters with Ctrl produce
        // no character at all.
        if (vk == VK_RETURN) return 10;
        if (vk == VK_BACK) return 127;
        if (vk == VK_OEM_4) return 27;
        if (vk == VK_OEM_6) return 29;
        if (vk == VK_OEM_5) return 28;
        return 0;
    }
    static const char shifted_digits[] = ")!@#$%^&*(";
    // The string is indexed by digit, starting at 0: Shift+2 picks '@'.
    if (vk >= '0' && vk <= '9') return shift ? shifted_digits[vk - '0'] : char(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return char('0' + vk - VK_NUMPAD0);
    switch (vk) {
    case VK_RETURN: return 13;
    case VK_ESCAPE: return 27;
    case VK_TAB: return 9;
    case VK_BACK: return 8;
    case VK_SPACE: return ' ';
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case VK_OEM_1: return shift ? ':' : ';';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    case VK_OEM_2: return shift ? '?' : '/';
    case VK_OEM_3: return shift ? '~' : '`';
    case VK_OEM_4: return shift ? '{' : '[';
    case VK_OEM_5: return shift ? '|' : '\\';
    case VK_OEM_6: return shift ? '}' : ']';
    case VK_OEM_7: return shift ? '"' : '\'';
    }
    return 0;
}
}  // namespace

// TRUE means a character message was queued. The key message itself is unchanged and still has to
// be dispatched.
BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    char c = message_key_char(BYTE(msg->wParam));
    if (c == 0) return FALSE;
    // The character comes next, before anything else queued.
    MSG ch = *msg;
    // The copy keeps the key's window, lParam, time and position; only the message and wParam
    // change.
    ch.message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    // Going through BYTE keeps the value within 0 to 255 even where char is signed.
    ch.wParam = WPARAM(BYTE(c));
    // The -1 leaves the key state as the key message set it.
    s_queue.push_front(Queued{ch, -1});
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (msg == nullptr) return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // A timer with a procedure bypasses the window procedure. If the token no longer resolves,
        // the tick falls through to the window like any other message.
        if (void* p = LParamToPtr(msg->lParam)) {
            reinterpret_cast<TIMERPROC>(p)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
            return 0;
        }
    }
    Wnd* w = WndGet(msg->hwnd);
    if (w == nullptr || w->proc == nullptr) return 0;
    return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Wnd* w = WndGet(window);
    if (w == nullptr || w->proc == nullptr) return 0;
    // Counts nested sends, not their total. Past the limit the innermost send returns 0 and the
    // chain unwinds.
    if (s_send_depth > 2000) return 0;   // runaway recursion between procedures
    ++s_send_depth;
    LRESULT r = w->proc(window, message, wParam, lParam);
    --s_send_depth;
    return r;
}

LRESULT CallWindowProc(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

// ---- default procedure ---------------------------------------------------------------------------------
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return 0;
    // Frame handling is asked first and menus second; the switch sees only what both decline.
    if (LRESULT r = 0; FrameDefWindowProc(window, message, wParam, lParam, &r)) return r;
    if (LRESULT r = 0; MenuDefWindowProc(window, message, wParam, lParam, &r)) return r;
    switch (message) {
    case WM_NCCREATE: {
        auto* cs = static_cast<CREATESTRUCT*>(LParamToPtr(lParam));
        // A resource id in lpszName is a number, not a string, and must not be read as a title.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->title = cs->lpszName;
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Even with nothing drawn, the pair is needed: BeginPaint empties the update rectangle,
        // without which WM_PAINT would be made again endlessly.
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        const WndClass* c = WndClassAt(w->cls);
        HBRUSH b = c ? c->wc.hbrBackground : 0;
        // Without a class brush nothing is erased, and the 0 tells BeginPaint to report fErase as
        // TRUE.
        if (b == 0) return 0;
        RECT r;
        GetClientRect(window, &r);
        FillRect(HDC(wParam), &r, b);
        return 1;
    }
    case WM_SETTEXT: {
        const char* t = static_cast<const char*>(LParamToPtr(lParam));
        w->title = t ? t : "";
        w->nc_dirty = true;
        return TRUE;
    }
    case WM_GETTEXT: {
        char* buf = static_cast<char*>(LParamToPtr(lParam));
        if (buf == nullptr || wParam == 0) return 0;
        // One byte is kept for the terminator: a 10-character title with wParam 5 copies 4
        // characters and returns 4.
        size_t n = std::min(w->title.size(), size_t(wParam) - 1);
        std::memcpy(buf, w->title.data(), n);
        buf[n] = 0;
        return LRESULT(n);
    }
    case WM_GETTEXTLENGTH: return LRESULT(w->title.size());
    case WM_SETCURSOR: {
        // The parent may take it first; then the class cursor in the client area.
        if ((w->style & WS_CHILD) && SendMessage(w->parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
        // The parent's procedure may have destroyed this window, so the earlier pointer cannot be
        // used.
        w = WndGet(window);
        if (w == nullptr) return FALSE;
        // A parent asked on a child's behalf leaves the client's cursor to the child.
        if (int16_t(LOWORD(DWORD(lParam))) == HTCLIENT && HWND(wParam) == window) {
            const WndClass* c = WndClassAt(w->cls);
            if (c && c->wc.hCursor) {
                SetCursor(c->wc.hCursor);
                return TRUE;
            }
        }
        // Hit codes can be negative, hence the signed 16-bit reading of the low word.
        if (int16_t(LOWORD(DWORD(lParam))) != HTCLIENT) SetCursor(LoadCursor(0, FrameHitCursor(int16_t(LOWORD(DWORD(lParam))))));
        return FALSE;
    }
    case WM_MOUSEACTIVATE: return 1;   // MA_ACTIVATE
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && !(w->style & WS_MINIMIZE)) SetFocus(window);
        return 0;
    case WM_NCACTIVATE:
        w->nc_dirty = true;
        return TRUE;
    case WM_VKEYTOITEM:
    // -1 tells the list box to carry out its own default action for the key.
    case WM_CHARTOITEM: return -1;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_SETREDRAW:
        w->redraw = wParam != 0;
        return 0;
    case WM_CTLCOLOR: {
        // The control paints with the colours set on its dc and fills its background with the
        // returned brush.
        SetBkColor(HDC(wParam), GetSysColor(COLOR_WINDOW));
        SetTextColor(HDC(wParam), GetSysColor(COLOR_WINDOWTEXT));
        return GetSysColorBrush(COLOR_WINDOW);
    }
    }
    return 0;
}

// ---- painting ---------------------------------------------------------------------------------------------
void WndInvalidate(Wnd* w, const RECT& r, bool erase) {
    RECT client;
    GetClientRect(w->self, &client);
    RECT i;
    // A rectangle wholly outside the client area changes nothing, not even the erase flag.
    if (!IntersectRect(&i, &r, &client)) return;
    // The update is a single bounding box: adding (90,90)-(100,100) to (0,0)-(10,10) marks the
    // whole of (0,0)-(100,100).
    UnionRect(&w->update, &w->update, &i);
    // Once asked for, erasing stays pending; a later call with erase false does not cancel it.
    if (erase) w->erase = true;
    // Children drawn over by a parent without WS_CLIPCHILDREN need painting too.
    if (!(w->style & WS_CLIPCHILDREN)) {
        for (HWND c : w->children) {
            Wnd* cw = WndGet(c);
            if (cw == nullptr || !(cw->style & WS_VISIBLE)) continue;
            RECT part;
            if (!IntersectRect(&part, &i, &cw->rect)) continue;
            RECT in = WndInsets(cw);
            // Converts from the parent's client coordinates to the child's: with the child at left
            // 20 and an inset of 2, a part starting at 30 becomes 8.
            OffsetRect(&part, -(cw->rect.left + in.left), -(cw->rect.top + in.top));
            cw->nc_dirty = true;
            WndInvalidate(cw, part, erase);
        }
    }
}

void InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    Wnd* w = window ? WndGet(window) : nullptr;
    if (window == 0) {
        // Children are reached through each top-level window, where WndInvalidate passes the area
        // down.
        for (HWND t : WndTopLevels()) InvalidateRect(t, nullptr, erase);
        return;
    }
    if (w == nullptr) return;
    // A null rect becomes an oversized one that WndInvalidate clips to the client area.
    WndInvalidate(w, rect ? *rect : RECT{0, 0, 0x7FFF, 0x7FFF}, erase);
}

void ValidateRect(HWND window, const RECT* rect) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return;
    if (rect == nullptr) {
        w->update = RECT{0, 0, 0, 0};
        w->erase = false;
        return;
    }
    // The update region is kept as its bounding box: a rectangle covering it is removed.
    RECT out;
    // A strip is cut off only if it spans the box fully in one direction. From (0,0)-(100,50),
    // validating (0,0)-(100,20) leaves (0,20)-(100,50); a hole in the middle leaves the box
    // unchanged.
    SubtractRect(&out, &w->update, rect);
    w->update = out;
    if (IsRectEmpty(&w->update)) w->erase = false;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return FALSE;
    if (rect) *rect = w->update;
    bool has = !IsRectEmpty(&w->update);
    if (has && erase && w->erase) {
        HDC dc = GdiWindowDC(window, true, &w->update);
        // The flag stays set if the procedure returns 0, so a later BeginPaint asks for the erase
        // again. The update rectangle is not cleared here.
        w->erase = SendMessage(window, WM_ERASEBKGND, dc, 0) == 0;
        ReleaseDC(window, dc);
    }
    return has;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    Wnd* w = WndGet(window);
    if (w == nullptr || paint == nullptr) return 0;
    std::memset(paint, 0, sizeof *paint);
    RECT update = w->update;
    bool erase = w->erase;
    // Cleared before any message is sent, so an area invalidated while erasing or painting is kept
    // for the next WM_PAINT.
    w->update = RECT{0, 0, 0, 0};
    w->erase = false;
    if (w->nc_dirty) WndPaintNonClient(w);
    // The dc is limited to the saved update rectangle, since the window's own copy is already
    // empty.
    HDC dc = GdiWindowDC(window, true, &update);
    paint->hdc = dc;
    paint->rcPaint = update;
    paint->fErase = TRUE;
    if (erase && !IsRectEmpty(&update)) paint->fErase = SendMessage(window, WM_ERASEBKGND, dc, 0) == 0;
    return dc;
}

void EndPaint(HWND window, const PAINTSTRUCT* paint) {
    // The update was already cleared in BeginPaint, so only the dc remains to be given back.
    if (paint) ReleaseDC(window, paint->hdc);
}

// Paints at once by sending WM_PAINT directly, ahead of anything queued, then does the same for
// the children.
BOOL UpdateWindow(HWND window) {
    Wnd* w = WndGet(window);
    if (w == nullptr) return FALSE;
    if (w->nc_dirty && WndVisible(w)) WndPaintNonClient(w);
    if (!IsRectEmpty(&w->update) && WndVisible(w)) SendMessage(window, WM_PAINT, 0, 0);
    // The paint procedure may have destroyed the window, so it is looked up again before its
    // children are read.
    w = WndGet(window);
    if (w == nullptr) return TRUE;
    // A copy, because painting a child may create or destroy siblings and upset the iteration.
    std::vector<HWND> kids = w->children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) UpdateWindow(*it);
    return TRUE;
}

void ScrollWindow(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip) {
    Wnd* w = WndGet(window);
    if (w == nullptr || (dx == 0 && dy == 0)) return;
    RECT c;
    GetClientRect(window, &c);
    GdiScrollClient(w, dx, dy);
    // A pending update moves with the pixels; what the move uncovers needs painting.
    if (!IsRectEmpty(&w->update)) {
        OffsetRect(&w->update, dx, dy);
        IntersectRect(&w->update, &w->update, &c);
    }
    RECT strip;
    // A diagonal scroll marks two strips, and their bounding box is then the whole client area.
    if (dx > 0) { strip = RECT{0, 0, int16_t(dx), c.bottom}; WndInvalidate(w, strip, true); }
    // With a width of 200 and dx -10, the uncovered strip runs from 190 to 200.
    if (dx < 0) { strip = RECT{int16_t(c.right + dx), 0, c.right, c.bottom}; WndInvalidate(w, strip, true); }
    if (dy > 0) { strip = RECT{0, 0, c.right, int16_t(dy)}; WndInvalidate(w, strip, true); }
    if (dy < 0) { strip = RECT{0, int16_t(c.bottom + dy), c.right, c.bottom}; WndInvalidate(w, strip, true); }
    for (HWND ch : w->children) {
        Wnd* cw = WndGet(ch);
        // Child rectangles are relative to the parent's client area, so they must follow the
        // pixels just moved.
        if (cw) OffsetRect(&cw->rect, dx, dy);
    }
    if (!w->children.empty()) WndGeometryChanged();
}

// ---- timers ------------------------------------------------------------------------------------------------
UINT SetTimer(HWND window, UINT id, UINT elapse, TIMERPROC proc) {
    if (window != 0 && !IsWindow(window)) return 0;
    // Without a window the caller's id is ignored and a fresh one is given out; the caller needs
    // the returned id for KillTimer.
    if (window == 0) id = s_next_timer_id++;
    uint32_t due = PlatformClockMs() + std::max<UINT>(elapse, 1);
    for (Timer& t : s_timers) {
        if (t.hwnd == window && t.id == id) {
            // Setting an existing timer again restarts it with the new interval and procedure
            // instead of adding a second. An elapse of 0 counts as 1 ms.
            t.interval = std::max<UINT>(elapse, 1);
            t.due = due;
            t.proc = proc;
            // 0 means failure, so a timer with id 0 reports 1; it is still stored, and must be
            // killed, under id 0.
            return id ? id : 1;
        }
    }
    if (s_timers.size() >= 32) return 0;   // as the system's timer table
    s_timers.push_back(Timer{window, id, std::max<UINT>(elapse, 1), due, proc});
    return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT id) {
    auto it = std::find_if(s_timers.begin(), s_timers.end(), [&](const Timer& t) { return t.hwnd == window && t.id == id; });
    if (it == s_timers.end()) return FALSE;
    s_timers.erase(it);
    // A tick already queued is not delivered after the kill.
    return TRUE;
}

void WndDestroyTimers(HWND h) {
    // Timers and queued messages of a destroyed window go together, so the loop cannot later
    // deliver something to a dead handle.
    s_timers.erase(std::remove_if(s_timers.begin(), s_timers.end(), [&](const Timer& t) { return t.hwnd == h; }), s_timers.end());
    s_queue.erase(std::remove_if(s_queue.begin(), s_queue.end(), [&](const Queued& q) { return q.msg.hwnd == h; }), s_queue.end());
}

// Test hooks of the loop.
void MessageSetIdleHook(bool (*hook)()) { s_idle_hook = hook; }
void TestSetPumpHook(void (*hook)()) { s_pump_hook = hook; }
// Covers all windows: 0 when a timer is already due, -1 when there is none.
int64_t MessageNextTimerAll() { return message_next_timer(0); }
size_t MessageQueueLength() { return s_queue.size(); }
// The idle hook, the last retrieved message and the pointer tokens are kept.
void MessageReset() {
    s_queue.clear();
    s_timers.clear();
    s_pump_hook = nullptr;
}
