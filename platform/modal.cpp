// The wait shared by the modal loops.
#include "platform/modal.h"

#include "platform/internal.h"

ModalWait ModalNextMessage(MSG* msg) {
    if (PeekMessage(msg, 0, 0, 0, PM_REMOVE)) return msg->message == WM_QUIT ? MODAL_QUIT : MODAL_MESSAGE;
    // Nothing queued: GetMessage waits (x11, or headless on a link without a
    // test hook), or moves the virtual clock and asks the test's idle hook. A
    // FALSE here, with nothing queued a moment ago, is the headless process
    // running dry unless a hook posted the quit.
    if (GetMessage(msg, 0, 0, 0)) return MODAL_MESSAGE;
    return PlatformClockVirtual() ? MODAL_IDLE : MODAL_QUIT;
}
