// The clipboard: ownership of the handed-over bitmap, its BMP form, and the
// session's clipboard file.
#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/link.h"
#include "platform/wnd.h"

Display* X11Display();

namespace {
HWND g_open_by = 0;
bool g_open = false;
HBITMAP g_bitmap = 0;

void put16(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    (*v)[at] = uint8_t(x);
    (*v)[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}

// Under x11 the owner serves the CLIPBOARD selection from an unmapped window of its own.
Display* g_x_display = nullptr;
Window g_x_owner = 0;

bool clipboard_x11_claim() {
    Display* d = X11Display();
    if (d == nullptr || std::strcmp(ActiveBackend()->name, "x11") != 0) return false;
    if (d != g_x_display) {
        g_x_display = d;
        g_x_owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    }
    if (g_x_owner == 0) return false;
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), g_x_owner, CurrentTime);
    XFlush(d);
    return true;
}

void clipboard_publish() {
    if (g_bitmap) clipboard_x11_claim();
    std::string path = ClipboardFilePath();
    if (path.empty()) return;
    std::vector<uint8_t> bmp;
    if (!ClipboardBmp(&bmp)) {
        unlink(path.c_str());
        return;
    }
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return;
    bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}
}  // namespace

BOOL OpenClipboard(HWND owner) {
    if (g_open) return FALSE;
    g_open = true;
    g_open_by = owner;
    return TRUE;
}

BOOL CloseClipboard() {
    if (!g_open) return FALSE;
    g_open = false;
    clipboard_publish();
    return TRUE;
}

BOOL EmptyClipboard() {
    if (!g_open) return FALSE;
    if (g_bitmap) DeleteObject(g_bitmap);
    g_bitmap = 0;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    if (!g_open || format != CF_BITMAP || GdiObj(data, OBJ_BITMAP) == nullptr) return 0;
    if (g_bitmap && g_bitmap != data) DeleteObject(g_bitmap);
    g_bitmap = data;   // the clipboard's from now on
    return data;
}

HANDLE GetClipboardData(UINT format) {
    return format == CF_BITMAP && GdiObj(g_bitmap, OBJ_BITMAP) ? g_bitmap : 0;
}

BOOL IsClipboardFormatAvailable(UINT format) { return GetClipboardData(format) != 0; }

bool ClipboardBmp(std::vector<uint8_t>* out) {
    GdiObject* b = GdiObj(g_bitmap, OBJ_BITMAP);
    if (b == nullptr || !b->bits || b->bits->width <= 0 || b->bits->height <= 0) return false;
    const Surface* s = b->bits.get();
    uint32_t w = uint32_t(s->width), h = uint32_t(s->height);
    uint32_t stride = (w * 3 + 3) & ~3u;
    uint64_t image = uint64_t(stride) * h;
    if (image > 256u * 1024 * 1024) return false;
    out->assign(54 + size_t(image), 0);
    (*out)[0] = 'B';
    (*out)[1] = 'M';
    put32(out, 2, uint32_t(54 + image));
    put32(out, 10, 54);
    put32(out, 14, 40);
    put32(out, 18, w);
    put32(out, 22, h);
    put16(out, 26, 1);
    put16(out, 28, 24);
    put32(out, 34, uint32_t(image));
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = out->data() + 54 + size_t(h - 1 - y) * stride;   // bottom-up
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = SurfaceGet(s, int(x), int(y));
            COLORREF c = b->mono ? (v ? RGB(255, 255, 255) : 0) : DevicePixelToRgb(v);
            row[x * 3] = GetBValue(c);
            row[x * 3 + 1] = GetGValue(c);
            row[x * 3 + 2] = GetRValue(c);
        }
    }
    return true;
}

void ClipboardX11Event(XEvent* e) {
    Display* d = X11Display();
    if (d == nullptr || d != g_x_display) return;
    if (e->type == SelectionClear) {
        if (e->xselectionclear.window == g_x_owner && g_bitmap) {
            // Another client owns the clipboard now: our bitmap is gone from it.
            DeleteObject(g_bitmap);
            g_bitmap = 0;
        }
        return;
    }
    XSelectionRequestEvent* r = &e->xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = r->requestor;
    reply.selection = r->selection;
    reply.target = r->target;
    reply.time = r->time;
    reply.property = None;
    Atom targets = XInternAtom(d, "TARGETS", False), bmp_atom = XInternAtom(d, "image/bmp", False);
    Atom property = r->property != None ? r->property : r->target;
    if (r->owner == g_x_owner && r->selection == XInternAtom(d, "CLIPBOARD", False)) {
        if (r->target == targets) {
            Atom list[2] = {targets, bmp_atom};
            XChangeProperty(d, r->requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
            reply.property = property;
        } else if (r->target == bmp_atom) {
            std::vector<uint8_t> bmp;
            // One property change must fit one request; larger images are refused.
            long room = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
            if (ClipboardBmp(&bmp) && long(bmp.size()) < room * 4 - 256) {
                XChangeProperty(d, r->requestor, property, bmp_atom, 8, PropModeReplace, bmp.data(), int(bmp.size()));
                reply.property = property;
            }
        }
    }
    XSendEvent(d, r->requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
}

std::string ClipboardFilePath() {
    std::string dir = LinkDirectory();
    return dir.empty() ? std::string() : dir + "/clipboard.bmp";
}
