// Shared between the dialog manager and the controls; not for programs.
#pragma once

#include <string>

#include "platform/dialog.h"

// The dialog class's and the MDI client's window procedures.
LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT MdiClientWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_COMMAND notification from a control to its parent.
void ControlNotify(HWND control, WORD code);
// The font a control draws with (WM_SETFONT), 0 for the system font.
HFONT ControlFont(HWND control);
// Whether a window is a button of one of the kinds (style & 0x0F).
bool ControlIsButtonKind(HWND window, DWORD kind);
// Fills a list (list box or combo box) with the entries LB_DIR gives for a
// pattern in the current directory; the index of the last one, or LB_ERR.
LRESULT ControlDirFill(HWND list, UINT add_message, UINT attributes, LPCSTR pattern);
