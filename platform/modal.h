// The loops of menus, dialogs and message boxes: one way to wait for the next message.
#pragma once

#include "platform/user.h"

enum ModalWait { MODAL_MESSAGE, MODAL_QUIT, MODAL_IDLE };
// The next message for a modal loop, removed from the queue. MODAL_QUIT: a
// WM_QUIT was taken (re-post it once the loop has ended); MODAL_IDLE: the
// headless session has nothing left to deliver and no script supplied more,
// so the loop must end as if cancelled.
ModalWait ModalNextMessage(MSG* msg);
