// The headless backend: no display; the screen is the composed emulated one.
#include <unistd.h>

#include "platform/wnd.h"

namespace {
void headless_wait(uint32_t ms) {
    if (!PlatformClockVirtual()) ::usleep(useconds_t(ms > 10 ? 10000 : ms * 1000));
}

const Backend kHeadless = {
    "headless",
    nullptr,   // window_shown
    nullptr,   // window_moved
    nullptr,   // window_destroyed
    nullptr,   // present
    nullptr,   // present_all
    nullptr,   // poll
    headless_wait,
    nullptr,   // set_cursor
    nullptr,   // set_capture
    nullptr,   // read_screen: the composed screen
    nullptr,   // activate
    nullptr,   // clipboard_claim: no desktop clipboard
    nullptr,   // clipboard_text
    nullptr,   // move_resize: no window manager
    nullptr,   // iconify
};
}  // namespace

const Backend* HeadlessBackend() { return &kHeadless; }
