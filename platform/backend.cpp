// Backend choice and the presentation of dirty surfaces.
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/wnd.h"

namespace {
const Backend* s_backend = nullptr;
bool s_x11_failed = false;
}

bool BackendOpened() { return s_backend != nullptr; }

// x11 when asked for, or by default when DISPLAY names a display. A display
// that cannot be opened is not a reason to run unseen: the start fails (the
// headless stand-in only keeps later calls of an in-process user safe).
const Backend* ActiveBackend() {
    if (s_backend) return s_backend;
    const char* want = std::getenv("VORN_BACKEND");
    const char* display = std::getenv("DISPLAY");
    bool x11 = want && *want ? std::strcmp(want, "x11") == 0 : (display && *display);
    if (x11) {
        s_backend = X11Backend();
        s_x11_failed = s_backend == nullptr;
    }
    if (s_backend == nullptr) s_backend = HeadlessBackend();
    return s_backend;
}

bool BackendStart() {
    ActiveBackend();
    return !s_x11_failed;
}

// Presentation is coalesced: drawing only marks surfaces dirty, and the loop
// presents what changed once per look at the queue.
void BackendFlush() {
    const Backend* b = ActiveBackend();
    if (b->poll) b->poll();
    if (DisplayBits() == 8) PaletteCheckForeign();
    for (HWND h : WndTopLevels()) {
        Wnd* w = WndGet(h);
        if (w == nullptr || !w->surface || IsRectEmpty(&w->surface->dirty)) continue;
        RECT d = w->surface->dirty;
        w->surface->dirty = RECT{0, 0, 0, 0};
        if ((w->style & WS_VISIBLE) && b->present) b->present(h, d);
    }
}
