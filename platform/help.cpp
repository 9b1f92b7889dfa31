// Windows Help calls, recorded for the tests.
#include "platform/help.h"

namespace {
std::vector<TestHelpCall> s_calls;
constexpr size_t kMaxCalls = 4096;   // a program in a loop does not grow this without bound
}  // namespace

BOOL WinHelp(HWND window, LPCSTR file, UINT command, DWORD data) {
    if (s_calls.size() < kMaxCalls) s_calls.push_back(TestHelpCall{window, file ? file : "", command, data});
    return FALSE;
}

const std::vector<TestHelpCall>& TestHelpLog() { return s_calls; }
void TestHelpReset() { s_calls.clear(); }
