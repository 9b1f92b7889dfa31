// The link between the viewer and the utilities program: window messages
// posted to the top-level windows of a named class, and the start token.
#pragma once

#include "platform/user.h"

enum : UINT {
    UM_ACTIVATE_UTILITY = WM_USER + 100,   // 0x464, viewer -> VornDemoClass
    UM_BRING_FORWARD = WM_USER + 101,      // 0x465, either way: take the focus
    UM_UTILITY_CLOSED = WM_USER + 102,     // 0x466, utilities -> VORNFrame
};
static_assert(UM_ACTIVATE_UTILITY == 0x464 && UM_UTILITY_CLOSED == 0x466, "link message numbers");

// The whole command line the utilities program accepts.
constexpr const char* UTILITY_START_TOKEN = "LINK";
constexpr const char* kUtilityClass = "VornDemoClass";
constexpr const char* kViewerFrameClass = "VORNFrame";
constexpr const char* kUtilityProgram = "VornUtil.exe";

// What the enumeration callbacks receive through lParam.
struct BroadcastRecord {
    const char* className;
    uint16_t zero;
    uint16_t message;
    uint16_t wParam;
    LPARAM lParam;
};

// Sends (send != 0) or posts the message to every window whose class name
// equals className: top-level windows, or the children of parent.
void BroadcastToClass(const char* className, int send, int topLevel, HWND parent, UINT message,
                      WPARAM wParam, LPARAM lParam);
BOOL SendIfClassMatches(HWND window, LPARAM record);
BOOL PostIfClassMatches(HWND window, LPARAM record);
// Windows of the current task whose class begins with "BitmapClass".
BOOL BroadcastToBitmapWindows(UINT message, WPARAM wParam, LPARAM lParam, BOOL post);
BOOL VORNSENDHWNDMESSAGE(HWND window, LPARAM record);
BOOL VORNPOSTHWNDMESSAGE(HWND window, LPARAM record);

// The viewer's "&Utilities" command: brings a started utilities program
// forward, else starts it ("VornUtil.exe", two blanks, the token) and
// activates it. A failed start shows "Can not start VornUtil.exe" / "Error"
// owned by owner and leaves *utilityStarted false. TRUE when it runs.
BOOL StartOrRaiseUtility(HWND owner, BOOL* utilityStarted);
// The viewer's frame closing: asks a utilities program it started to close.
void CloseStartedUtility(BOOL utilityStarted);
