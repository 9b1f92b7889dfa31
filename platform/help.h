// Windows Help: there is no help engine here; calls are recorded and fail.
#pragma once

#include <string>
#include <vector>

#include "platform/user.h"

inline constexpr UINT HELP_CONTEXT = 0x0001, HELP_QUIT = 0x0002, HELP_INDEX = 0x0003, HELP_CONTENTS = 0x0003,
              HELP_HELPONHELP = 0x0004, HELP_SETINDEX = 0x0005, HELP_KEY = 0x0101;
// Records the call and returns FALSE: the program's own "no help" path runs.
BOOL WinHelp(HWND window, LPCSTR file, UINT command, DWORD data);

struct TestHelpCall {
    HWND window;
    std::string file;
    UINT command;
    DWORD data;
};
const std::vector<TestHelpCall>& TestHelpLog();
void TestHelpReset();
