// Message boxes, the capture rubber band and small dialog and menu helpers.
#include "utilities/common/interface.h"

// Wraps modal message boxes, draws an inverting rectangle on the screen and holds the keyboard and
// ending logic that small dialogs share. Enter and Esc become posted WM_COMMAND messages, so a key
// press ends a dialog through the same command branch as its button. DialogOkCancel runs the
// caller's action before EndDialog, while the controls can still be read. Nothing here keeps state
// between calls.
int ShowMessageBox(HWND owner, const char* text) { return MessageBox(owner, text, "Message", MB_OK); }

BOOL AskYesNo(HWND owner, const char* text) { return MessageBox(owner, text, "Question", MB_YESNO) == IDYES; }

void ShowMessageOnFocus(const char* text) { ShowMessageBox(GetFocus(), text); }

void DrawXorFrame(HWND window, POINT a, POINT b) {
    HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    if (dc == 0) return;
    ClientToScreen(window, &a);
    ClientToScreen(window, &b);
    // R2_NOT inverts what is on the screen, so drawing the same corners a second time erases the
    // frame. A caller that moves the frame has to repeat the old corners first.
    SetROP2(dc, R2_NOT);
    MoveTo(dc, a.x, a.y);
    LineTo(dc, b.x, a.y);
    LineTo(dc, b.x, b.y);
    LineTo(dc, a.x, b.y);
    LineTo(dc, a.x, a.y);
    DeleteDC(dc);
}

void UncheckRadioRange(HWND dialog, int first, int last) {
    // Buttons only: to an edit or a list the same number means something else.
    for (int id = first; id <= last; ++id) {
        char name[16];
        HWND control = GetDlgItem(dialog, id);
        if (control != 0 && GetClassName(control, name, sizeof name) > 0 && lstrcmpi(name, "Button") == 0)
            SendMessage(control, BM_SETCHECK, 0, 0);
    }
}

void EnableMenuPositions(HMENU menu, UINT flags) {
    for (UINT position = 0; position < 20; ++position)
        if (EnableMenuItem(menu, position, flags | MF_BYPOSITION) < 0) break;
}

BOOL PostEnterEsc(HWND dialog, WPARAM character, WPARAM okId, WPARAM cancelId) {
    if (character == 13) return PostMessage(dialog, WM_COMMAND, okId, 0), TRUE;
    if (character == 27) return PostMessage(dialog, WM_COMMAND, cancelId, 0), TRUE;
    return FALSE;
}

BOOL DialogOkCancel(HWND dialog, UINT message, WPARAM wParam, WPARAM okId, WPARAM cancelId, DialogAction ok,
                    DialogAction cancel) {
    if (message == WM_CLOSE) {
        // The close box ends the dialog without running the cancel action; only cancelId and
        // IDCANCEL run it.
        EndDialog(dialog, 0);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    if (wParam == okId || wParam == IDOK) {
        if (ok) ok(dialog);
        EndDialog(dialog, 1);
        return TRUE;
    }
    if (wParam == cancelId || wParam == IDCANCEL) {
        if (cancel) cancel(dialog);
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

BOOL ABOUTDLGBOX(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_CHAR:
        return PostEnterEsc(dialog, wParam, 301, 300);
    case WM_COMMAND:
        if (wParam == 301) EndDialog(dialog, 1);
        if (wParam == 300) EndDialog(dialog, 0);
        return TRUE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}
