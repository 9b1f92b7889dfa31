// The CLIPBOARD selection: served from an unmapped window of ours while the
// clipboard holds our bitmap or text, and read when another client holds text.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/clipboard.h"
#include "platform/x11/x11int.h"

namespace {

// Window and connection form a pair: the window is created on first use of a connection, then
// serves both as selection owner and as the place where other clients deliver their text.
Window s_owner = 0;
Display* s_owner_display = nullptr;

constexpr int kReadTimeoutMs = 1000;
// In bytes, while XGetWindowProperty counts its length in 4-byte units, so the read asks for
// 1048576 / 4 = 262144 units.
constexpr long kMaxTextBytes = 1 << 20;

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Creates the window when the connection differs from the remembered one, otherwise returns the
// existing id. The window is never mapped.
Window owner_window(Display* d) {
    if (d != s_owner_display) {
        s_owner_display = d;
        s_owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    }
    return s_owner;
}

// Our text is one byte a character (Latin-1) with CR LF line ends; the selection's has LF.
std::string to_selection(const std::string& t, bool utf8) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        // Only a CR directly before an LF is dropped; a lone CR passes through.
        if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;
        if (utf8 && c >= 0x80) {
            // Latin-1 values equal the Unicode code points, so two bytes always suffice: 0xE9
            // becomes 0xC3 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(c);
        }
    }
    return out;
}

// Stops at the first zero byte, even when n counts further bytes.
std::string from_selection(const unsigned char* p, size_t n, bool utf8) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned c = p[i];
        if (c == 0) break;
        if (utf8 && c >= 0x80) {
            // Characters beyond Latin-1 have no byte of ours.
            int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            // The lead byte gives its low bits and each continuation byte six more: C3 A9 gives 3,
            // then (3 << 6) | 0x29 = 0xE9. E2 82 AC gives 0x20AC, which is above 0xFF and becomes
            // one '?'.
            unsigned v = more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
            bool ok = more > 0;
            for (int k = 1; ok && k <= more; ++k) {
                if (i + size_t(k) >= n || (p[i + size_t(k)] & 0xC0) != 0x80) ok = false;
                else v = (v << 6) | (p[i + size_t(k)] & 0x3F);
            }
            // A malformed sequence skips only its first byte, giving one '?', and decoding resumes
            // at the very next byte.
            if (ok) i += size_t(more);
            out += ok && v <= 0xFF ? char(v) : '?';
            continue;
        }
        if (c == '\n') out += '\r';
        out += char(c);
    }
    return out;
}

// Waits for the answer to our XConvertSelection without taking other events from the queue.
bool wait_notify(Display* d, Window w, XEvent* e) {
    // A fixed deadline, so wake-ups caused by unrelated events don't extend the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    for (;;) {
        if (XCheckTypedWindowEvent(d, w, SelectionNotify, e)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, int(left));
        // Moves what has arrived on the socket into Xlib's queue without blocking; other events
        // stay there for the main loop.
        XEventsQueued(d, QueuedAfterReading);
    }
}

// Asks the selection's holder to store its data in a property of w, then reads it. The property is
// deleted first so that an old value can't pass for the answer. On failure out is left untouched.
bool read_target(Display* d, Window w, Atom target, std::string* out) {
    Atom clip = atom(d, "CLIPBOARD"), prop = atom(d, "VORN_SELECTION");
    XDeleteProperty(d, w, prop);
    XConvertSelection(d, clip, target, prop, w, CurrentTime);
    XFlush(d);
    XEvent e;
    // A notify without a property is the holder's refusal of this target.
    if (!wait_notify(d, w, &e) || e.xselection.property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // True deletes the property once it has been read to the end; a remainder shows in after.
    int got = XGetWindowProperty(d, w, prop, 0, kMaxTextBytes / 4, True, AnyPropertyType, &type, &format, &n, &after, &data);
    // A text sent in increments (INCR) or longer than we take is refused.
    bool ok = got == Success && data && format == 8 && after == 0 && type != atom(d, "INCR");
    if (ok) *out = from_selection(data, n, target == atom(d, "UTF8_STRING"));
    if (data) XFree(data);
    return ok;
}

// The reply starts as a refusal (property None) and names a property only once data has been
// stored there. It is sent in every case, so the requestor isn't left waiting.
void reply_to(Display* d, XSelectionRequestEvent* r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = r->requestor;
    reply.selection = r->selection;
    reply.target = r->target;
    reply.time = r->time;
    reply.property = None;
    Atom targets = atom(d, "TARGETS"), bmp_atom = atom(d, "image/bmp"), utf8 = atom(d, "UTF8_STRING");
    // Older clients may send no property; by convention the target's name then serves as one.
    Atom property = r->property != None ? r->property : r->target;
    std::string text;
    bool has_text = ClipboardText(&text);
    if (r->owner == s_owner && r->selection == atom(d, "CLIPBOARD")) {
        if (r->target == targets) {
            Atom list[5] = {targets};
            int n = 1;
            if (IsClipboardFormatAvailable(CF_BITMAP)) list[n++] = bmp_atom;
            if (has_text) {
                list[n++] = utf8;
                list[n++] = XA_STRING;
                list[n++] = atom(d, "TEXT");
            }
            // Format 32 data is passed to Xlib as an array of longs, which is what Atom is, even
            // where a long has 64 bits.
            XChangeProperty(d, r->requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), n);
            reply.property = property;
        } else if (r->target == bmp_atom) {
            std::vector<uint8_t> bmp;
            // One property change must fit one request; larger images are refused.
            long room = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
            // The request limit is in 4-byte units, and 256 bytes are kept back for the request's
            // own fields: with room 65535 the data must be under 261884 bytes.
            if (ClipboardBmp(&bmp) && long(bmp.size()) < room * 4 - 256) {
                XChangeProperty(d, r->requestor, property, bmp_atom, 8, PropModeReplace, bmp.data(), int(bmp.size()));
                reply.property = property;
            }
        } else if (has_text && (r->target == utf8 || r->target == XA_STRING || r->target == atom(d, "TEXT"))) {
            std::string s = to_selection(text, r->target == utf8);
            long room = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
            if (long(s.size()) < room * 4 - 256) {
                // A request for TEXT is answered with type STRING, in Latin-1.
                XChangeProperty(d, r->requestor, property, r->target == utf8 ? utf8 : XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
                reply.property = property;
            }
        }
    }
    XSendEvent(d, r->requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
}

}  // namespace

// Claiming transfers no data: reply_to fetches the clipboard's contents anew at each request.
void X11SelectionClaim() {
    Display* d = X11Display();
    if (d == nullptr || owner_window(d) == 0) return;
    XSetSelectionOwner(d, atom(d, "CLIPBOARD"), s_owner, CurrentTime);
    XFlush(d);
}

bool X11SelectionText(std::string* out) {
    Display* d = X11Display();
    if (d == nullptr || owner_window(d) == 0) return false;
    Window holder = XGetSelectionOwner(d, atom(d, "CLIPBOARD"));
    // Our own selection isn't read back: the request would sit in our queue while wait_notify
    // looks only for the answer, until the timeout.
    if (holder == None || holder == s_owner) return false;
    // UTF-8 is tried first, then Latin-1 for holders that refuse it. Each attempt has its own
    // timeout, so a silent holder can block the caller for about two seconds.
    return read_target(d, s_owner, atom(d, "UTF8_STRING"), out) || read_target(d, s_owner, XA_STRING, out);
}

// Anything but SelectionClear is treated as a SelectionRequest, so callers must pass only these
// two types.
void X11SelectionEvent(XEvent* e) {
    Display* d = X11Display();
    if (d == nullptr || d != s_owner_display) return;
    if (e->type == SelectionClear) {
        if (e->xselectionclear.window == s_owner) ClipboardLost();
        return;
    }
    reply_to(d, &e->xselectionrequest);
}

// Forgetting the connection too makes the next use create a new window, even if a new Display has
// the old one's address.
void X11SelectionClosed() {
    s_owner = 0;
    s_owner_display = nullptr;
}
