// Windows Help calls, recorded for the tests.
#include "platform/help.h"

namespace {
std::vector<TestHelpCall> g_calls;
constexpr size_t kMaxCalls = 4096;   // a program in a loop does not grow this without bound
}  // namespace

BOOL WinHelp(HWND window, LPCSTR file, UINT command, DWORD data) {
    if (g_calls.size() < kMaxCalls) g_calls.push_back(TestHelpCall{window, file ? file : "", command, data});
    return FALSE;
}

const std::vector<TestHelpCall>& TestHelpLog() { return g_calls; }
void TestHelpReset() { g_calls.clear(); }
