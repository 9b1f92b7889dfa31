// Multiple-document windows: the "mdiclient" class, the frame's and the
// children's default procedures, the Window menu list and the MDI keys.
#pragma once

#include "platform/user.h"

struct CLIENTCREATESTRUCT {
    HMENU hWindowMenu;   // popup that lists the children
    UINT idFirstChild;   // command id of the first child's entry
};
struct MDICREATESTRUCT {
    LPCSTR szClass;
    LPCSTR szTitle;
    HINSTANCE hOwner;
    int16_t x, y, cx, cy;   // outer size; CW_USEDEFAULT places the child at (0, 0)
    DWORD style;
    LPARAM lParam;
};
inline constexpr WPARAM MDITILE_VERTICAL = 0, MDITILE_HORIZONTAL = 1, MDITILE_SKIPDISABLED = 2;

LRESULT DefFrameProc(HWND frame, HWND client, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefMDIChildProc(HWND child, UINT message, WPARAM wParam, LPARAM lParam);
// Ctrl+F4 closes the active child (through WM_CLOSE), Ctrl+F6 activates the next.
BOOL TranslateMDISysAccel(HWND client, const MSG* msg);
