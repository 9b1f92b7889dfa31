// Reaching the other program's windows by class, and the viewer's start of
// the utilities program.
#include "utilities/common/proglink.h"

#include <cstring>

#include "platform/dialog.h"
#include "platform/kernel.h"
#include "platform/link.h"

namespace {

// Delivers a window message to windows picked by class name, so two programs can signal each other
// without exchanging handles. A BroadcastRecord travels through the lParam of a window enumeration
// to the callbacks, which all meet in deliver and its class test. The callbacks differ in whether
// they send or post and in whether they match the whole name or only the "BitmapClass" prefix.
// Starting, raising and closing the utilities program use the posting form, steered by a flag that
// the caller keeps.
bool class_matches(HWND window, const BroadcastRecord* r, int length) {
    char name[20];
    int n = GetClassName(window, name, sizeof name);
    if (n <= 0) return false;
    if (length > 0) return std::strncmp(name, r->className, size_t(length)) == 0;
    return lstrcmp(name, r->className) == 0;
}

BOOL deliver(HWND window, LPARAM record, bool send, int prefixLength) {
    const auto* r = static_cast<const BroadcastRecord*>(LParamToPtr(record));
    if (r != nullptr && r->className != nullptr && class_matches(window, r, prefixLength)) {
        if (send)
            SendMessage(window, r->message, r->wParam, r->lParam);
        else
            PostMessage(window, r->message, r->wParam, r->lParam);
    }
    return TRUE;   // the walk covers every window
}

constexpr int kBitmapClassPrefix = 11;   // "BitmapClass"

}  // namespace

BOOL SendIfClassMatches(HWND window, LPARAM record) { return deliver(window, record, true, 0); }
BOOL PostIfClassMatches(HWND window, LPARAM record) { return deliver(window, record, false, 0); }
BOOL VORNSENDHWNDMESSAGE(HWND window, LPARAM record) { return deliver(window, record, true, kBitmapClassPrefix); }
BOOL VORNPOSTHWNDMESSAGE(HWND window, LPARAM record) { return deliver(window, record, false, kBitmapClassPrefix); }

void BroadcastToClass(const char* className, int send, int topLevel, HWND parent, UINT message,
                      WPARAM wParam, LPARAM lParam) {
    // The record can live on the stack, even for posting: the enumeration finishes before this
    // function returns, and the callbacks pass on its values, not its address. Message and wParam
    // are narrowed to 16 bits here.
    BroadcastRecord r{className, 0, uint16_t(message), uint16_t(wParam), lParam};
    WNDENUMPROC proc = send ? SendIfClassMatches : PostIfClassMatches;
    if (topLevel)
        EnumWindows(proc, PtrToLParam(&r));
    else
        EnumChildWindows(parent, proc, PtrToLParam(&r));
}

BOOL BroadcastToBitmapWindows(UINT message, WPARAM wParam, LPARAM lParam, BOOL post) {
    BroadcastRecord r{"BitmapClass", 0, uint16_t(message), uint16_t(wParam), lParam};
    return EnumTaskWindows(GetCurrentTask(), post ? VORNPOSTHWNDMESSAGE : VORNSENDHWNDMESSAGE, PtrToLParam(&r));
}

BOOL StartOrRaiseUtility(HWND owner, BOOL* utilityStarted) {
    if (*utilityStarted) {
        BroadcastToClass(kUtilityClass, 0, 1, 0, UM_BRING_FORWARD, 0, 0);
        return TRUE;
    }
    char command[32];
    wsprintf(command, "%s  %s", kUtilityProgram, UTILITY_START_TOKEN);
    HCURSOR previous = SetCursor(LoadCursor(0, IDC_WAIT));
    UINT started = WinExec(command, SW_SHOW);
    // WinExec reports failure with a value below 32; anything else means that the program was
    // started.
    if (started < 32) {
        SetCursor(previous);
        MessageBox(owner, "Can not start VornUtil.exe", "Error", MB_OK);
        return FALSE;
    }
    // The walk reaches only windows that exist at this moment, so it has to follow WinExec.
    BroadcastToClass(kUtilityClass, 0, 1, 0, UM_ACTIVATE_UTILITY, 0, 0);
    SetCursor(previous);
    *utilityStarted = TRUE;
    return TRUE;
}

void CloseStartedUtility(BOOL utilityStarted) {
    if (utilityStarted) BroadcastToClass(kUtilityClass, 0, 1, 0, WM_CLOSE, 0, 0);
}
