// The link between two real processes on the headless backend: WinExec of
// this very test binary as the other program, finding its window by class,
// messages 0x464-0x466 and WM_CLOSE both ways, one active window across
// both, and its windows leaving the enumeration when it ends. Also the wire
// formats' parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/link.h"
#include "platform/testapi.h"
#include "tests/platform/linktest.h"
#include "tests/support/testutil.h"

namespace {

const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
const bool kChild = std::getenv("VORN_LINK_CHILD") != nullptr;

constexpr UINT UM_ACTIVATE_UTILITY = 0x464, UM_BRING_FORWARD = 0x465, UM_UTILITY_CLOSED = 0x466;
constexpr UINT kChildInactive = WM_USER + 300;   // the test's own: the other program went inactive

using linktest::FindByClass;
using linktest::KillOthers;
using linktest::PumpUntil;

// ---- the other program ----------------------------------------------------------------------------------
LRESULT CALLBACK_Demo(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case UM_ACTIVATE_UTILITY:
        if (HWND frame = FindByClass("VORNFrame")) PostMessage(frame, UM_BRING_FORWARD, 0, 0);
        return 0;
    case WM_CLOSE:
        if (HWND frame = FindByClass("VORNFrame")) PostMessage(frame, UM_UTILITY_CLOSED, 0, 0);
        DestroyWindow(h);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(w) == WA_INACTIVE)
            if (HWND frame = FindByClass("VORNFrame")) PostMessage(frame, kChildInactive, 0, 0);
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

// A real program's loop: no test hook, so an idle GetMessage waits for the
// other program instead of ending the loop. Not a test of its own: the program
// that Link.TwoProcessesFindAndMessageEachOther starts.
TEST(LinkChild, DISABLED_Program) {
    ASSERT_TRUE(kChild) << "runs only as the program started by WinExec";
    EXPECT_TRUE(linktest::RunOtherProgram(CALLBACK_Demo, "Utilities 1.30", 0, 0));
}

// ---- the starting program ----------------------------------------------------------------------------------
std::vector<UINT> g_frame_got;
LRESULT CALLBACK_Frame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m >= WM_USER) g_frame_got.push_back(m);
    if (m == UM_BRING_FORWARD) SetFocus(h);   // what the programs do to come forward
    return DefWindowProc(h, m, w, l);
}

TEST(Link, TwoProcessesFindAndMessageEachOther) {
    ASSERT_TRUE(kHeadless);
    testutil::ScratchDir runtime;
    testutil::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    testutil::ScopedEnv session("VORN_SESSION", "link" + std::to_string(getpid()));
    TestReset();
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Frame;
    wc.lpszClassName = "VORNFrame";
    ASSERT_NE(RegisterClass(&wc), 0);
    struct Guard { ~Guard() { KillOthers(); } } guard;
    HWND frame = CreateWindow("VORNFrame", "VORNVIEW 1.30", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, 0, 0, 0,
                              nullptr);
    ASSERT_NE(frame, 0);
    TestRunUntilIdle();
    EXPECT_EQ(FindByClass("VornDemoClass"), 0);
    EXPECT_EQ(WinExec("NoSuchProgram.exe  TOKEN", SW_SHOW), 2u);
    {
        testutil::ScopedEnv child("VORN_LINK_CHILD", "1");
        testutil::ScopedEnv disabled("GTEST_ALSO_RUN_DISABLED_TESTS", "1");   // WinExec passes one argument
        EXPECT_GT(WinExec("platform_link.exe  --gtest_filter=LinkChild.DISABLED_Program", SW_SHOW), 31u);
    }
    // Ready on return: the other program's window is there to post to.
    HWND other = FindByClass("VornDemoClass");
    ASSERT_NE(other, 0);
    EXPECT_EQ(FindByClass("VORNFrame"), frame);
    char name[20];
    EXPECT_EQ(GetClassName(other, name, sizeof name), 13);
    int own = 0;
    EnumTaskWindows(GetCurrentTask(), [](HWND h, LPARAM l) -> BOOL { ++*static_cast<int*>(LParamToPtr(l)); return TRUE; },
                    PtrToLParam(&own));
    EXPECT_EQ(own, 1);
    // One active window across the programs: the new program's took it from ours.
    EXPECT_TRUE(PumpUntil([&] { return GetActiveWindow() == 0; }));
    EXPECT_EQ(GetFocus(), 0);
    EXPECT_TRUE(PostMessage(other, UM_ACTIVATE_UTILITY, 0, 0));
    auto got = [](UINT m) { return std::find(g_frame_got.begin(), g_frame_got.end(), m) != g_frame_got.end(); };
    ASSERT_TRUE(PumpUntil([&] { return got(UM_BRING_FORWARD); }));
    // Coming forward: ours is active again and the other program's is not.
    EXPECT_EQ(GetActiveWindow(), frame);
    EXPECT_EQ(GetFocus(), frame);
    EXPECT_TRUE(PumpUntil([&] { return got(kChildInactive); }));
    EXPECT_TRUE(PostMessage(other, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return got(UM_UTILITY_CLOSED); }));
    ASSERT_TRUE(PumpUntil([&] { return FindByClass("VornDemoClass") == 0; }));
    EXPECT_FALSE(IsWindow(other));
    // A post to a window that went away fails quietly.
    EXPECT_FALSE(PostMessage(other, WM_CLOSE, 0, 0));
    TestReset();
}

TEST(LinkFormat, ParsersTakeOnlyWellFormedInput) {
    std::vector<LinkWindowEntry> e;
    const std::string good = "12 1 VornDemoClass\n700 0 #32770\n";
    ASSERT_TRUE(LinkParseRegistry(good.data(), good.size(), &e));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].hwnd, 12);
    EXPECT_TRUE(e[0].visible);
    EXPECT_EQ(e[1].class_name, "#32770");
    for (const char* bad : {"12 1 VornDemoClass", "0 1 A\n", "65536 1 A\n", "12 2 A\n", "12 1 \n", "x 1 A\n",
                            "12  1 A\n", "12 1 A B\n"}) {
        EXPECT_FALSE(LinkParseRegistry(bad, std::strlen(bad), &e)) << bad;
    }
    uint8_t d[kLinkDatagramSize];
    LinkFormatDatagram(LinkMessage{77, 0x465, 3, -5}, d);
    LinkMessage m{};
    ASSERT_TRUE(LinkParseDatagram(d, sizeof d, &m));
    EXPECT_EQ(m.target, 77);
    EXPECT_EQ(m.message, 0x465u);
    EXPECT_EQ(m.wParam, 3);
    EXPECT_EQ(m.lParam, -5);
    EXPECT_FALSE(LinkParseDatagram(d, sizeof d - 1, &m));
    for (size_t at : {0, 6, 14}) {
        uint8_t bad[kLinkDatagramSize];
        std::memcpy(bad, d, sizeof d);
        bad[at] ^= 1;
        EXPECT_FALSE(LinkParseDatagram(bad, sizeof bad, &m)) << at;
    }
}

}  // namespace
