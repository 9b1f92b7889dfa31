// The x11 backend (Xlib): each top-level window is an X window showing its
// surface (through MIT-SHM when the server offers it), X events become
// input, and the screen is read back from the root window.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/link.h"
#include "platform/wnd.h"

#include "platform/x11/x11int.h"

// Puts each top-level window's surface into an X window of its own and turns X events into calls
// on the window and input code. X11Backend opens the connection and hands out kX11, the table of
// functions the rest of the program calls. Showing a window for the first time creates its X
// window and enters it in s_windows and s_by_x, which mirror each other and must change together.
// Presenting copies the dirty part of a surface through one shared image buffer, and x11_poll
// takes events in the other direction. A null s_dpy means no connection, and the backend's own
// entry points then return without touching X.
const CursorResource* CursorPicture(HCURSOR cursor, std::string* key);

namespace {

Display* s_dpy = nullptr;
int s_screen = 0;
Window s_root = 0;
Visual* s_visual = nullptr;
Atom s_wm_protocols = 0, s_wm_delete = 0, s_net_wm_name = 0, s_utf8 = 0, s_net_moveresize = 0, s_net_check = 0,
     s_wm_state = 0;
// Also tells x11_free_buffer how the current image was allocated, so it may change only while no
// buffer exists.
bool s_shm = false;
// Holds a window from its first showing until it is destroyed; hiding it keeps the entry.
std::map<HWND, Window> s_windows;
std::map<Window, HWND> s_by_x;
std::map<HWND, std::string> s_titles;   // as last given to the window manager
// The handle last asked for. s_x_cursor is the X cursor built from it, owned here and freed when
// another replaces it.
HCURSOR s_cursor = 0;
Cursor s_x_cursor = 0;
// The window given the capture, which may be a child; the X grab itself is on its top-level
// window.
HWND s_grab = 0;

// A reusable image buffer (shared memory when possible).
struct Buffer {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    // The allocated size, which may exceed the area being presented.
    int width = 0, height = 0;
};
Buffer s_buffer;

// The server lets go of the segment first, then the image header is freed, then our own mapping
// goes. Needs s_dpy still open.
void x11_free_buffer() {
    if (s_buffer.image == nullptr) return;
    if (s_shm) {
        XShmDetach(s_dpy, &s_buffer.shm);
        // For an XShm image this frees only the header, not the pixels, so shmdt has to follow.
        XDestroyImage(s_buffer.image);
        shmdt(s_buffer.shm.shmaddr);
    } else {
        XDestroyImage(s_buffer.image);   // frees the pixels too
    }
    // The null image makes a second call do nothing and forces x11_buffer to allocate again.
    s_buffer = Buffer{};
}

// Makes s_buffer at least the size asked for. It tries shared memory first and falls back to
// malloc; on false there is no buffer at all.
bool x11_buffer(int width, int height) {
    if (s_buffer.image && s_buffer.width >= width && s_buffer.height >= height) return true;
    // The buffer only grows, in each direction on its own: after 800x100, a request for 200x600
    // allocates 800x600, so alternating shapes don't reallocate every time.
    width = std::max(width, s_buffer.width);
    height = std::max(height, s_buffer.height);
    x11_free_buffer();
    int depth = DefaultDepth(s_dpy, s_screen);
    if (s_shm) {
        XImage* img = XShmCreateImage(s_dpy, s_visual, unsigned(depth), ZPixmap, nullptr, &s_buffer.shm, unsigned(width), unsigned(height));
        if (img) {
            s_buffer.shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * height, IPC_CREAT | 0600);
            if (s_buffer.shm.shmid >= 0) {
                s_buffer.shm.shmaddr = img->data = static_cast<char*>(shmat(s_buffer.shm.shmid, nullptr, 0));
                s_buffer.shm.readOnly = False;
                bool ok = s_buffer.shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(s_dpy, &s_buffer.shm);
                // The server must have handled the attach before the segment is marked for removal
                // on the next line.
                XSync(s_dpy, False);
                shmctl(s_buffer.shm.shmid, IPC_RMID, nullptr);   // gone once both sides detach
                if (ok) {
                    s_buffer.image = img;
                    s_buffer.width = width;
                    s_buffer.height = height;
                    return true;
                }
            }
            XDestroyImage(img);
        }
        // One failure gives up shared memory for the rest of the run. The old buffer was freed
        // above while the flag still described it.
        s_shm = false;
    }
    // Comes from malloc because XDestroyImage later releases the pixels with free.
    char* data = static_cast<char*>(std::malloc(size_t(width) * height * 4));
    if (data == nullptr) return false;
    XImage* img = XCreateImage(s_dpy, s_visual, unsigned(depth), ZPixmap, 0, data, unsigned(width), unsigned(height), 32, 0);
    if (img == nullptr) {
        // No image took ownership of the pixels, so they are still ours to free.
        std::free(data);
        return false;
    }
    s_buffer.image = img;
    s_buffer.width = width;
    s_buffer.height = height;
    return true;
}

// The title for the window manager and taskbar, in both the old and the EWMH property.
void x11_set_title(HWND top, Window x) {
    Wnd* w = WndGet(top);
    if (w == nullptr) return;
    auto it = s_titles.find(top);
    // An unchanged title costs no request, so every present and move can call this, and a new
    // title reaches the server that way.
    if (it != s_titles.end() && it->second == w->title) return;
    s_titles[top] = w->title;
    XStoreName(s_dpy, x, w->title.c_str());
    XChangeProperty(s_dpy, x, s_net_wm_name, s_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(w->title.data()), int(w->title.size()));
}

// Converts the dirty part of the surface into the top left corner of the buffer and puts it at the
// same place in the window. Does nothing for a window not yet created or without a surface.
void x11_present(HWND top, const RECT& dirty) {
    if (s_dpy == nullptr) return;
    auto it = s_windows.find(top);
    Wnd* w = WndGet(top);
    if (it == s_windows.end() || w == nullptr || !w->surface) return;
    x11_set_title(top, it->second);
    const Surface* s = w->surface.get();
    RECT all{0, 0, int16_t(s->width), int16_t(s->height)}, r;
    // Clipping to the surface keeps the row reads below inside its pixels; an empty result needs
    // no drawing.
    if (!IntersectRect(&r, &dirty, &all)) return;
    int width = r.right - r.left, height = r.bottom - r.top;
    if (!x11_buffer(width, height)) return;
    XImage* img = s_buffer.image;
    bool rgb24 = s->bytes == 3;
    for (int y = 0; y < height; ++y) {
        // Steps by the image's own row length, since the buffer can be wider than this area.
        uint32_t* out = reinterpret_cast<uint32_t*>(img->data + size_t(y) * img->bytes_per_line);
        const uint8_t* in = &s->pixels[size_t(r.top + y) * s->stride + size_t(r.left) * s->bytes];
        if (rgb24) {
            // The first byte lands in the low bits: bytes 10, 20, 30 in hex become 0x302010.
            for (int x = 0; x < width; ++x, in += 3) out[x] = uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16);
        } else {
            for (int x = 0; x < width; ++x) {
                // A COLORREF has red in its low byte while the X pixel has it at bit 16, so red
                // and blue change places: RGB(0x11, 0x22, 0x33) is 0x332211 and goes out as
                // 0x112233.
                COLORREF c = DevicePixelToRgb(in[x]);
                out[x] = uint32_t(GetBValue(c)) | (uint32_t(GetGValue(c)) << 8) | (uint32_t(GetRValue(c)) << 16);
            }
        }
    }
    GC gc = DefaultGC(s_dpy, s_screen);
    if (s_shm) {
        // The buffer is reused at once: wait until the server has read it.
        XShmPutImage(s_dpy, it->second, gc, img, 0, 0, r.left, r.top, unsigned(width), unsigned(height), False);
        XSync(s_dpy, False);
    } else {
        XPutImage(s_dpy, it->second, gc, img, 0, 0, r.left, r.top, unsigned(width), unsigned(height));
        // XPutImage has already copied the pixels into the request, so the buffer can be reused
        // without waiting for the server.
        XFlush(s_dpy);
    }
}

void x11_present_window(HWND top) {
    Wnd* w = WndGet(top);
    if (w && w->surface) x11_present(top, RECT{0, 0, int16_t(w->surface->width), int16_t(w->surface->height)});
}

void x11_present_all() {
    for (auto& [h, x] : s_windows) x11_present_window(h);
}

// XRestackWindows reads its array from the topmost window down, so the order of WndTopLevels is
// passed on as it is. Windows without an X window are left out.
void x11_restack() {
    std::vector<Window> order;
    for (HWND h : WndTopLevels()) {
        auto it = s_windows.find(h);
        if (it != s_windows.end()) order.push_back(it->second);
    }
    if (!order.empty()) XRestackWindows(s_dpy, order.data(), int(order.size()));
}

// Whether an EWMH window manager runs: the root names its check window, which names itself.
bool x11_wm_running() {
    // Reads the check property of one window, and succeeds only if it holds exactly one window id.
    auto child_of = [](Window on, Window* out) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        bool ok = XGetWindowProperty(s_dpy, on, s_net_check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                      Success && type == XA_WINDOW && format == 32 && count == 1;
        // Xlib returns format 32 data as an array of C longs, even where a long has 64 bits.
        if (ok) *out = Window(reinterpret_cast<unsigned long*>(data)[0]);
        if (data) XFree(data);
        return ok;
    };
    // The second read catches a property left behind by a window manager that has gone: its check
    // window no longer exists, the read fails, and x11_ignore_errors keeps that error from ending
    // the program.
    Window check = 0, self = 0;
    return child_of(s_root, &check) && child_of(check, &self) && self == check;
}

// Creates the X window unmapped and enters it in both maps; x11_window_shown maps it. The handle
// must belong to a live window.
Window x11_create(HWND top) {
    Wnd* w = WndGet(top);
    RECT r = WndScreenRect(w);
    XSetWindowAttributes a{};
    // Without a background the server doesn't paint exposed areas itself, which would flicker
    // before our own pixels arrive.
    a.background_pixmap = None;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask;
    // A drop-down list stands over everything, outside any window manager's care.
    a.override_redirect = (w->style & WS_POPUP) && (w->exstyle & WS_EX_TOPMOST) && !(w->style & WS_CAPTION);
    // Keeps the old contents at the top left when the window is resized, rather than discarding
    // them.
    a.bit_gravity = NorthWestGravity;
    // X refuses a window of zero width or height, hence the minimum of 1 here and in
    // x11_window_moved.
    Window x = XCreateWindow(s_dpy, s_root, r.left, r.top, unsigned(std::max(1, r.right - r.left)),
                             unsigned(std::max(1, r.bottom - r.top)), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixmap | CWEventMask | CWOverrideRedirect | CWBitGravity, &a);
    x11_set_title(top, x);
    XSetWMProtocols(s_dpy, x, &s_wm_delete, 1);
    // We draw our own frame and caption: ask a window manager for none, and for our position.
    Atom motif = XInternAtom(s_dpy, "_MOTIF_WM_HINTS", False);
    // Format 32 properties are passed as C longs, so the array must be long and not a 32-bit type.
    long hints[5] = {2, 0, 0, 0, 0};
    XChangeProperty(s_dpy, x, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    XSizeHints size{};
    size.flags = USPosition | PPosition;
    size.x = r.left;
    size.y = r.top;
    XSetWMNormalHints(s_dpy, x, &size);
    // x11_set_cursor reaches only windows that exist when it is called, so a new one takes the
    // current cursor here.
    if (s_x_cursor) XDefineCursor(s_dpy, x, s_x_cursor);
    s_windows[top] = x;
    s_by_x[x] = top;
    return x;
}

// The X window is made on the first showing and kept through hiding, which only unmaps it.
void x11_window_shown(HWND top, bool shown) {
    if (s_dpy == nullptr) return;
    auto it = s_windows.find(top);
    if (shown) {
        Window x = it == s_windows.end() ? x11_create(top) : it->second;
        XMapWindow(s_dpy, x);
        x11_restack();
        XSync(s_dpy, False);
        // If a window manager delays the mapping, this drawing may be lost; the Expose event that
        // follows draws the area again.
        x11_present_window(top);
    } else if (it != s_windows.end()) {
        XUnmapWindow(s_dpy, it->second);
        XFlush(s_dpy);
    }
}

// Sends position and size together, then the title and the stacking order, so any of these may
// have changed.
void x11_window_moved(HWND top) {
    if (s_dpy == nullptr) return;
    auto it = s_windows.find(top);
    Wnd* w = WndGet(top);
    if (it == s_windows.end() || w == nullptr) return;
    RECT r = WndScreenRect(w);
    XMoveResizeWindow(s_dpy, it->second, r.left, r.top, unsigned(std::max(1, r.right - r.left)), unsigned(std::max(1, r.bottom - r.top)));
    x11_set_title(top, it->second);
    x11_restack();
    XFlush(s_dpy);
}

void x11_window_destroyed(HWND top) {
    if (s_dpy == nullptr) return;
    auto it = s_windows.find(top);
    if (it == s_windows.end()) return;
    // Needs the id from s_windows, so it comes before that entry is erased. Events still queued
    // for this window then find no owner in x11_poll and are dropped.
    s_by_x.erase(it->second);
    s_titles.erase(top);
    XDestroyWindow(s_dpy, it->second);
    s_windows.erase(it);
    XFlush(s_dpy);
}

// Shifted and plain symbols of a key give the same code, as virtual keys name keys and not
// characters: XK_c and XK_C both give 'A' + 2, which is 'C'. Returns 0 for a key with no mapping,
// which x11_key drops.
BYTE x11_vk(KeySym k) {
    if (k >= XK_a && k <= XK_z) return BYTE('A' + (k - XK_a));
    if (k >= XK_A && k <= XK_Z) return BYTE('A' + (k - XK_A));
    if (k >= XK_0 && k <= XK_9) return BYTE('0' + (k - XK_0));
    if (k >= XK_KP_0 && k <= XK_KP_9) return BYTE(VK_NUMPAD0 + (k - XK_KP_0));
    if (k >= XK_F1 && k <= XK_F12) return BYTE(VK_F1 + (k - XK_F1));
    switch (k) {
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_space: return VK_SPACE;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: return VK_MENU;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Insert: return VK_INSERT;
    case XK_Delete: return VK_DELETE;
    case XK_semicolon: case XK_colon: return VK_OEM_1;
    case XK_equal: case XK_plus: return VK_OEM_PLUS;
    case XK_comma: case XK_less: return VK_OEM_COMMA;
    case XK_minus: case XK_underscore: return VK_OEM_MINUS;
    case XK_period: case XK_greater: return VK_OEM_PERIOD;
    case XK_slash: case XK_question: return VK_OEM_2;
    case XK_grave: case XK_asciitilde: return VK_OEM_3;
    case XK_bracketleft: case XK_braceleft: return VK_OEM_4;
    case XK_backslash: case XK_bar: return VK_OEM_5;
    case XK_bracketright: case XK_braceright: return VK_OEM_6;
    case XK_apostrophe: case XK_quotedbl: return VK_OEM_7;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal: return VK_DECIMAL;
    case XK_KP_Divide: return VK_DIVIDE;
    }
    return 0;
}

// Shifted characters come with a Shift press of their own from X.
void x11_key(XKeyEvent* e, bool down) {
    // Index 0 asks for the unshifted symbol, whatever modifiers are held.
    KeySym k = XLookupKeysym(e, 0);
    BYTE vk = x11_vk(k);
    if (vk == 0) return;
    InputKey(vk, down);
}

// Returns 0 for other buttons, which x11_poll then ignores.
UINT x11_button(unsigned button, bool down) {
    switch (button) {
    case Button1: return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case Button2: return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    case Button3: return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    }
    return 0;
}

// Handles events until none are pending, but stops after a button press or release; what is left
// stays in Xlib's queue for the next call.
void x11_poll() {
    if (s_dpy == nullptr) return;
    while (XPending(s_dpy) > 0) {
        XEvent e;
        XNextEvent(s_dpy, &e);
        switch (e.type) {
        case Expose: {
            auto it = s_by_x.find(e.xexpose.window);
            if (it != s_by_x.end())
                x11_present(it->second, RECT{int16_t(e.xexpose.x), int16_t(e.xexpose.y), int16_t(e.xexpose.x + e.xexpose.width),
                                             int16_t(e.xexpose.y + e.xexpose.height)});
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            // X reports the wheel as buttons 4 and 5. Each press is one notch, up for 4 and down
            // for 5, and the release is dropped.
            if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                if (e.type == ButtonPress) {
                    // Brings the pointer position up to date before the window under it is
                    // scrolled.
                    InputMouse(e.xbutton.x_root, e.xbutton.y_root, WM_MOUSEMOVE, 0);
                    POINT p{int16_t(e.xbutton.x_root), int16_t(e.xbutton.y_root)};
                    ScrollBarWheel(WindowFromPoint(p), e.xbutton.button == Button4 ? 1 : -1);
                }
                break;
            }
            if (UINT m = x11_button(e.xbutton.button, e.type == ButtonPress)) {
                InputMouse(e.xbutton.x_root, e.xbutton.y_root, m, 0);
                // Input after a click goes where the click leaves capture and
                // focus: the rest waits until the program has taken this one.
                return;
            }
            break;
        case MotionNotify:
            InputMouse(e.xmotion.x_root, e.xmotion.y_root, WM_MOUSEMOVE, 0);
            break;
        case KeyPress: x11_key(&e.xkey, true); break;
        case KeyRelease: {
            // Auto-repeat arrives as release + press at the same moment: keep the key down.
            if (XEventsQueued(s_dpy, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(s_dpy, &next);
                if (next.type == KeyPress && next.xkey.time == e.xkey.time && next.xkey.keycode == e.xkey.keycode) break;
            }
            x11_key(&e.xkey, false);
            break;
        }
        case ConfigureNotify: {
            // Only a window manager moves our windows behind our back.
            auto it = s_by_x.find(e.xconfigure.window);
            if (it == s_by_x.end() || !x11_wm_running()) break;
            Window child;
            int x = 0, y = 0;
            // The event's own position is relative to the parent, which may be the window
            // manager's frame, so the window's origin is translated to root coordinates. An origin
            // at 100 with width 640 gives left 100 and right 740.
            XTranslateCoordinates(s_dpy, e.xconfigure.window, s_root, 0, 0, &x, &y, &child);
            WndBackendPlaced(it->second, RECT{int16_t(x), int16_t(y), int16_t(x + e.xconfigure.width),
                                              int16_t(y + e.xconfigure.height)});
            break;
        }
        case PropertyNotify: {
            if (e.xproperty.atom != s_wm_state) break;
            auto it = s_by_x.find(e.xproperty.window);
            if (it == s_by_x.end()) break;
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            // Stays -1 when the property is missing or unreadable, which matches neither state
            // below. Those tests also ask IsIconic, so a state the window is already in causes no
            // second ShowWindow.
            long state = -1;
            if (XGetWindowProperty(s_dpy, e.xproperty.window, s_wm_state, 0, 2, False, s_wm_state, &type, &format, &count,
                                   &after, &data) == Success && format == 32 && count >= 1)
                state = reinterpret_cast<long*>(data)[0];
            if (data) XFree(data);
            // The window manager's minimise and restore.
            if (state == IconicState && !IsIconic(it->second)) ShowWindow(it->second, SW_SHOWMINNOACTIVE);
            else if (state == NormalState && IsIconic(it->second)) ShowWindow(it->second, SW_RESTORE);
            break;
        }
        case SelectionRequest:
        case SelectionClear:
            X11SelectionEvent(&e);
            break;
        case ClientMessage:
            // Only posts WM_CLOSE; the X window stays until the program destroys its own.
            if (Atom(e.xclient.data.l[0]) == s_wm_delete) {
                auto it = s_by_x.find(e.xclient.window);
                if (it != s_by_x.end()) PostMessage(it->second, WM_CLOSE, 0, 0);
            }
            break;
        }
    }
}

void x11_wait(uint32_t ms) {
    if (s_dpy == nullptr) return;
    // Events Xlib has already read no longer make the socket readable, so poll would sleep on
    // them. This matters after x11_poll stops early at a click. XPending also sends any buffered
    // requests. A negative link socket is left out of the poll.
    if (XPending(s_dpy) > 0) return;
    // A post from the other program ends the wait as X input does.
    pollfd p[2] = {{ConnectionNumber(s_dpy), POLLIN, 0}, {LinkSocket(), POLLIN, 0}};
    ::poll(p, p[1].fd >= 0 ? 2 : 1, int(ms));
}

// Builds a cursor from the picture's masks if there is one, otherwise takes the nearest shape of
// the X cursor font. The caller owns the result.
Cursor x11_make_cursor(HCURSOR h) {
    std::string key;
    const CursorResource* pic = CursorPicture(h, &key);
    if (pic) {
        // The AND mask clear and the XOR bit set is black; both clear is white.
        char src[128], mask[128];
        // 128 bytes are 32 rows of 32 pixels, one bit each.
        for (int i = 0; i < 128; ++i) {
            BYTE a = pic->and_mask[i], x = pic->xor_mask[i];
            BYTE s = 0, m = 0;
            for (int b = 0; b < 8; ++b) {
                // The leftmost pixel is the high bit in the resource but the low bit in an X
                // bitmap, so each byte is mirrored. With AND 0x7F and XOR 0x00 only the leftmost
                // pixel is drawn: mask and source both become 0x01, a white pixel. Pixels with the
                // AND bit set stay out of the mask and are transparent.
                int bit = 7 - b;
                bool and_bit = (a >> bit) & 1, xor_bit = (x >> bit) & 1;
                if (!and_bit) m |= BYTE(1 << b);
                if (!and_bit && !xor_bit) s |= BYTE(1 << b);
            }
            src[i] = char(s);
            mask[i] = char(m);
        }
        Pixmap ps = XCreateBitmapFromData(s_dpy, s_root, src, 32, 32);
        Pixmap pm = XCreateBitmapFromData(s_dpy, s_root, mask, 32, 32);
        XColor black{}, white{};
        white.red = white.green = white.blue = 0xFFFF;
        // Set source bits take the first colour, white, and clear ones the second, black.
        Cursor c = XCreatePixmapCursor(s_dpy, ps, pm, &white, &black, unsigned(pic->hot_x), unsigned(pic->hot_y));
        XFreePixmap(s_dpy, ps);
        XFreePixmap(s_dpy, pm);
        return c;
    }
    // The arrow is the fallback when the key matches none of the numbers below.
    unsigned shape = XC_left_ptr;
    if (key == "#" + std::to_string(IDC_WAIT_ID)) shape = XC_watch;
    else if (key == "#" + std::to_string(IDC_CROSS_ID)) shape = XC_crosshair;
    else if (key == "#" + std::to_string(IDC_IBEAM_ID)) shape = XC_xterm;
    else if (key == "#" + std::to_string(IDC_SIZE_ID)) shape = XC_fleur;
    else if (key == "#" + std::to_string(IDC_UPARROW_ID)) shape = XC_sb_up_arrow;
    else if (key == "#" + std::to_string(IDC_SIZEWE_ID)) shape = XC_sb_h_double_arrow;
    else if (key == "#" + std::to_string(IDC_SIZENS_ID)) shape = XC_sb_v_double_arrow;
    else if (key == "#" + std::to_string(IDC_SIZENWSE_ID)) shape = XC_bottom_right_corner;
    else if (key == "#" + std::to_string(IDC_SIZENESW_ID)) shape = XC_bottom_left_corner;
    return XCreateFontCursor(s_dpy, shape);
}

void x11_set_cursor(HCURSOR h) {
    if (s_dpy == nullptr) return;
    // Asking again for the same cursor costs nothing, so frequent calls are cheap.
    if (h == s_cursor) return;
    s_cursor = h;
    Cursor old = s_x_cursor;
    s_x_cursor = h ? x11_make_cursor(h) : 0;
    // One cursor for the whole program, as the original's global cursor.
    for (auto& [hw, x] : s_windows) {
        if (s_x_cursor) XDefineCursor(s_dpy, x, s_x_cursor);
        else XUndefineCursor(s_dpy, x);
    }
    // An active grab shows its own cursor and not the window's, so it must be changed separately.
    if (s_grab && s_x_cursor)
        XChangeActivePointerGrab(s_dpy, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, s_x_cursor, CurrentTime);
    // Freed last, after the windows have been given the new cursor or none.
    if (old) XFreeCursor(s_dpy, old);
    XFlush(s_dpy);
}

// Zero releases the capture. Otherwise the pointer is grabbed on the top-level window that holds
// h, and a window without an X window leaves things as they are.
void x11_set_capture(HWND h) {
    if (s_dpy == nullptr) return;
    if (h == 0) {
        if (s_grab) XUngrabPointer(s_dpy, CurrentTime);
        s_grab = 0;
        XFlush(s_dpy);
        return;
    }
    Wnd* w = WndTop(WndGet(h));
    auto it = w ? s_windows.find(w->self) : s_windows.end();
    if (it == s_windows.end()) return;
    // With owner events off, all pointer events are reported to the grab window; x11_poll uses
    // root coordinates, so that makes no difference to the positions. If the grab is refused, for
    // instance because the window isn't viewable, s_grab keeps its old value.
    if (XGrabPointer(s_dpy, it->second, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, s_x_cursor, CurrentTime) == GrabSuccess)
        s_grab = h;
    XFlush(s_dpy);
}

// The root window, other programs included, back into device pixels.
bool x11_read_screen(int x, int y, int width, int height, uint32_t* out) {
    if (s_dpy == nullptr) return false;
    int sw = DisplayWidth(s_dpy, s_screen), sh = DisplayHeight(s_dpy, s_screen);
    // Whatever part of the rectangle lies off the screen stays 0, and a rectangle wholly outside
    // still counts as success.
    std::fill(out, out + size_t(width) * height, 0u);
    // Reading 100 pixels from x = -10 gives x0 = 0 and x1 = 90; screen column 0 then goes to
    // output column 10 through i - x below.
    int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + width, sw), y1 = std::min(y + height, sh);
    if (x0 >= x1 || y0 >= y1) return true;
    XSync(s_dpy, False);
    XImage* img = XGetImage(s_dpy, s_root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    // Remembers the device pixel of each colour met, so the palette search runs once per colour
    // and not once per pixel.
    std::map<COLORREF, uint32_t> inverse;
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i) {
            unsigned long p = XGetPixel(img, i - x0, j - y0);
            COLORREF c = RGB(BYTE((p & img->red_mask) >> 16), BYTE((p & img->green_mask) >> 8), BYTE(p & img->blue_mask));
            uint32_t v;
            if (DisplayBits() == 24) {
                // At 24 bits the device pixel is the COLORREF itself.
                v = c;
            } else {
                auto it = inverse.find(c);
                if (it == inverse.end()) {
                    // Every colour on screen came from the system palette: an exact entry exists.
                    v = DeviceNearest(c);
                    if (DisplayBits() == 8) {
                        const SystemPalette* sp = SysPalette();
                        // The first entry with exactly this colour wins over the answer of
                        // DeviceNearest, which stands if none matches.
                        for (int k = 0; k < 256; ++k)
                            if (RGB(sp->entries[k].peRed, sp->entries[k].peGreen, sp->entries[k].peBlue) == c) { v = uint32_t(k); break; }
                    }
                    inverse[c] = v;
                } else {
                    v = it->second;
                }
            }
            out[size_t(j - y) * width + (i - x)] = v;
        }
    XDestroyImage(img);
    return true;
}

void x11_activate(HWND top) {
    if (s_dpy == nullptr) return;
    auto it = s_windows.find(top);
    if (it == s_windows.end()) return;
    XRaiseWindow(s_dpy, it->second);
    XWindowAttributes a;
    // X refuses focus for a window that isn't viewable, so an unmapped one is only raised.
    if (XGetWindowAttributes(s_dpy, it->second, &a) && a.map_state == IsViewable)
        XSetInputFocus(s_dpy, it->second, RevertToParent, CurrentTime);
    XFlush(s_dpy);
}

// _NET_WM_MOVERESIZE directions by hit-test code, HTLEFT onwards; 8 is a move.
bool x11_move_resize(HWND top, int hit, int x, int y) {
    // False means no window manager took over the move or resize, and nothing has been changed.
    if (s_dpy == nullptr || !x11_wm_running()) return false;
    auto it = s_windows.find(top);
    if (it == s_windows.end()) return false;
    static const long kDirection[] = {7, 3, 1, 0, 2, 5, 6, 4};   // left, right, top, top-left, top-right, bottom, ...
    // HTBOTTOMRIGHT is 7 past HTLEFT and so gives direction 4. A hit code that is neither the
    // caption nor a border gives -1 and is turned down.
    long direction = hit == HTCAPTION ? 8 : (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) ? kDirection[hit - HTLEFT] : -1;
    if (direction < 0) return false;
    // The window manager grabs the pointer itself: ours must go first.
    XUngrabPointer(s_dpy, CurrentTime);
    s_grab = 0;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = it->second;
    e.xclient.message_type = s_net_moveresize;
    e.xclient.format = 32;
    e.xclient.data.l[0] = x;
    e.xclient.data.l[1] = y;
    e.xclient.data.l[2] = direction;
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1;   // a normal application
    // Goes to the root window with the substructure masks, which is where a window manager listens
    // for such requests.
    XSendEvent(s_dpy, s_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(s_dpy);
    // The release goes to the window manager: the button is up for us from here.
    InputMouse(x, y, WM_LBUTTONUP, 0);
    return true;
}

// Iconifying is a request to the window manager, so without one the caller is told false.
bool x11_iconify(HWND top) {
    if (s_dpy == nullptr || !x11_wm_running()) return false;
    auto it = s_windows.find(top);
    if (it == s_windows.end()) return false;
    XIconifyWindow(s_dpy, it->second, s_screen);
    XFlush(s_dpy);
    return true;
}

// Xlib's default handler ends the program. Returning lets it go on when a request names a window
// that has just disappeared.
int x11_ignore_errors(Display*, XErrorEvent*) { return 0; }

// The entries are matched by position, so their order must follow the fields of Backend.
const Backend kX11 = {
    "x11", x11_window_shown, x11_window_moved, x11_window_destroyed, x11_present, x11_present_all, x11_poll,
    x11_wait, x11_set_cursor, x11_set_capture, x11_read_screen, x11_activate, X11SelectionClaim, X11SelectionText,
    x11_move_resize, x11_iconify,
};

}  // namespace

// Closes the connection (before its server goes away); windows stay as records.
void X11Close() {
    // Makes a second call harmless, as when the atexit handler runs after an explicit close.
    if (s_dpy == nullptr) return;
    // The X windows need no destroying one by one: the server removes them when the connection
    // closes.
    s_windows.clear();
    s_by_x.clear();
    s_titles.clear();
    // Detaching the segment needs the connection, so this must come before XCloseDisplay.
    x11_free_buffer();
    X11SelectionClosed();
    XCloseDisplay(s_dpy);
    s_dpy = nullptr;
}

namespace {
void x11_close() { X11Close(); }
}  // namespace

namespace {
// Stays true after a failure or a close, so the display is tried only once in a run.
bool s_opened = false;
}  // namespace

// Later calls return the table while the connection is open and null otherwise, without trying or
// printing again.
const Backend* X11Backend() {
    if (s_dpy || s_opened) return s_dpy ? &kX11 : nullptr;
    s_opened = true;
    s_dpy = XOpenDisplay(nullptr);
    // Said once, naming the display: a wrong DISPLAY must not end in silence.
    if (s_dpy == nullptr) {
        std::fprintf(stderr, "cannot open display \"%s\"\n", XDisplayName(nullptr));
        return nullptr;
    }
    s_screen = DefaultScreen(s_dpy);
    s_root = RootWindow(s_dpy, s_screen);
    // x11_present writes its pixels with red at bit 16, so a visual laid out differently is turned
    // down below.
    s_visual = DefaultVisual(s_dpy, s_screen);
    // The emulation presents through a true-colour visual of 24 bits.
    if (s_visual->c_class != TrueColor || DefaultDepth(s_dpy, s_screen) < 24 || s_visual->red_mask != 0xFF0000) {
        std::fprintf(stderr, "display \"%s\" has no 24-bit true-colour visual\n", XDisplayName(nullptr));
        XCloseDisplay(s_dpy);
        s_dpy = nullptr;
        return nullptr;
    }
    XSetErrorHandler(x11_ignore_errors);
    // False as the last argument creates an atom that doesn't exist yet, so these work even before
    // a window manager has run.
    s_wm_protocols = XInternAtom(s_dpy, "WM_PROTOCOLS", False);
    s_wm_delete = XInternAtom(s_dpy, "WM_DELETE_WINDOW", False);
    s_net_wm_name = XInternAtom(s_dpy, "_NET_WM_NAME", False);
    s_utf8 = XInternAtom(s_dpy, "UTF8_STRING", False);
    s_net_moveresize = XInternAtom(s_dpy, "_NET_WM_MOVERESIZE", False);
    s_net_check = XInternAtom(s_dpy, "_NET_SUPPORTING_WM_CHECK", False);
    s_wm_state = XInternAtom(s_dpy, "WM_STATE", False);
    // Only says that the extension is there; the attach can still fail, and x11_buffer then
    // switches to plain images. Setting the variable to anything, even an empty value, turns
    // shared memory off.
    s_shm = XShmQueryExtension(s_dpy) && std::getenv("VORN_NO_SHM") == nullptr;
    std::atexit(x11_close);
    return &kX11;
}

// Null before X11Backend has opened the display and again after X11Close.
Display* X11Display() { return s_dpy; }

// Size of the X screen, for the emulated screen's metrics.
bool X11ScreenSize(int* width, int* height) {
    // Without a connection the two outputs are left untouched.
    if (s_dpy == nullptr) return false;
    *width = DisplayWidth(s_dpy, s_screen);
    *height = DisplayHeight(s_dpy, s_screen);
    return true;
}
