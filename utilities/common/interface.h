// Small interface routines shared by the programs' commands and dialogs:
// the two message boxes, the capture rubber band, radio ranges and menus.
#pragma once

#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/menu.h"

// MessageBox with the caption "Message" and MB_OK.
int ShowMessageBox(HWND owner, const char* text);
// MessageBox with the caption "Question" and MB_YESNO; TRUE for IDYES.
BOOL AskYesNo(HWND owner, const char* text);
void ShowMessageOnFocus(const char* text);
// The inverting rectangle a -> b on the whole screen, from window client coordinates.
void DrawXorFrame(HWND window, POINT a, POINT b);
// BM_SETCHECK 0 to every id from first to last.
void UncheckRadioRange(HWND dialog, int first, int last);
// EnableMenuItem by position 0-19, stopping after the first failure.
void EnableMenuPositions(HMENU menu, UINT flags);
// The "ABOUTBOX" dialog.
BOOL ABOUTDLGBOX(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Enter posts WM_COMMAND okId, Esc posts cancelId; TRUE when the character was one of them.
BOOL PostEnterEsc(HWND dialog, WPARAM character, WPARAM okId, WPARAM cancelId);
typedef void (*DialogAction)(HWND dialog);
// The ending the small modal dialogs share: okId (or IDOK) runs ok and ends
// with 1, cancelId (or IDCANCEL) runs cancel and ends with 0, the close box
// ends with 0; an action may be null. TRUE when the message was one of those.
BOOL DialogOkCancel(HWND dialog, UINT message, WPARAM wParam, WPARAM okId, WPARAM cancelId, DialogAction ok,
                    DialogAction cancel);
