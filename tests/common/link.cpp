// The link between the programs: BroadcastToClass to child and top-level
// windows, across two real processes, and the viewer's start of the
// utilities program, found beside the starting program or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/link.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/platform/linktest.h"
#include "tests/support/testutil.h"
#include "utilities/common/proglink.h"

namespace {

// Set before main, so that this process and the programs it starts, which inherit the environment,
// use the headless backend.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
// Read once at startup. A test that sets the variable later changes the role of the process it
// starts, not its own.
const bool kChild = std::getenv("VORN_LINK_CHILD") != nullptr;
const char* const kMode = std::getenv("VORN_LINK_MODE");

// kActivated and kRaised are the other program's answers, so the parent can tell which request
// arrived. They lie above WM_USER, as CALLBACK_Record ignores anything lower.
constexpr UINT kActivated = WM_USER + 300, kRaised = WM_USER + 301, kPing = WM_USER + 302;

// ---- the other program: answers through BroadcastToClass as the utilities program will ----------------
LRESULT CALLBACK_Demo(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case UM_ACTIVATE_UTILITY:
        // The second argument chooses between posting (0) and sending (1). The third chooses
        // between top-level windows (1) and the children of the window in the fourth (0).
        BroadcastToClass(kViewerFrameClass, 0, 1, 0, kActivated, 0, 0);
        return 0;
    case UM_BRING_FORWARD:
        BroadcastToClass(kViewerFrameClass, 0, 1, 0, kRaised, 0, 0);
        return 0;
    case WM_CLOSE:
        // The notice goes out before the window is destroyed, since WM_DESTROY ends the message
        // loop and with it the program.
        BroadcastToClass(kViewerFrameClass, 0, 1, 0, UM_UTILITY_CLOSED, 0, 0);
        DestroyWindow(h);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

TEST(LinkChild, Program) {
    if (!kChild) GTEST_SKIP() << "runs only as the program started by WinExec";
    EXPECT_TRUE(linktest::RunOtherProgram(CALLBACK_Demo, "Utilities 1.30", 0, 0));
}

// ---- the viewer's side -----------------------------------------------------------------------------------
std::vector<std::pair<HWND, UINT>> g_got;
LRESULT CALLBACK_Record(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m >= WM_USER) g_got.emplace_back(h, m);
    return DefWindowProc(h, m, w, l);
}
bool Got(UINT m) {
    return std::any_of(g_got.begin(), g_got.end(), [m](const auto& p) { return p.second == m; });
}

void Register(const char* cls) {
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Record;
    wc.lpszClassName = cls;
    RegisterClass(&wc);
}

HWND MakeFrame() {
    Register(kViewerFrameClass);
    return CreateWindow(kViewerFrameClass, "VORNVIEW 1.30", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, 0, 0, 0,
                        nullptr);
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy that runs as the other program or as a start case must not run these tests, or it
        // would start further copies.
        if (kChild || kMode != nullptr) GTEST_SKIP();
        ASSERT_TRUE(kHeadless);
        TestReset();
        TestMessageBoxReset();
        g_got.clear();
    }
    void TearDown() override { TestReset(); }
};

// First: the link is set up with this process's first window.
TEST_F(LinkTest, TwoProcessesTalkThroughTheClassNames) {
    testutil::ScratchDir runtime;
    // A private runtime directory and a session name with the process id keep the link apart from
    // other sessions and parallel runs.
    testutil::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    testutil::ScopedEnv session("VORN_SESSION", "clink" + std::to_string(getpid()));
    // Ends the other process even when an assertion leaves the test early. Declared after the
    // directory and the variables, it is destroyed before them.
    struct Guard { ~Guard() { linktest::KillOthers(); } } guard;
    HWND frame = MakeFrame();
    ASSERT_NE(frame, 0);
    {
        // Set just around the start, so that the new process takes the role of the other program.
        testutil::ScopedEnv child("VORN_LINK_CHILD", "1");
        // WinExec reports success with a value above 31.
        ASSERT_GT(WinExec("common_link.exe  --gtest_filter=LinkChild.Program", SW_SHOW), 31u);
    }
    BroadcastToClass(kUtilityClass, 0, 1, 0, UM_ACTIVATE_UTILITY, 0, 0);
    EXPECT_TRUE(linktest::PumpUntil([] { return Got(kActivated); }));
    CloseStartedUtility(FALSE);   // not started by us: nothing is asked
    BroadcastToClass(kUtilityClass, 0, 1, 0, UM_BRING_FORWARD, 0, 0);
    EXPECT_TRUE(linktest::PumpUntil([] { return Got(kRaised); }));
    // The answered raise has given a close request time to show itself, so its absence means that
    // the FALSE call asked for nothing.
    EXPECT_FALSE(Got(UM_UTILITY_CLOSED));
    CloseStartedUtility(TRUE);
    EXPECT_TRUE(linktest::PumpUntil([] { return Got(UM_UTILITY_CLOSED); }));
    // The closing notice comes before the window is destroyed, so the window's disappearance is
    // awaited separately.
    EXPECT_TRUE(linktest::PumpUntil([] { return linktest::FindByClass(kUtilityClass) == 0; }));
}

TEST_F(LinkTest, ChildWindowsByExactClassName) {
    // The names are chosen to be near misses: "Kid" begins "Kid2", and "Bitmap" is too short to
    // begin with "BitmapClass".
    for (const char* c : {"Kid", "Kid2", "BitmapClass", "BitmapClassView", "Bitmap"}) Register(c);
    HWND parent = MakeFrame();
    ASSERT_NE(parent, 0);
    std::vector<HWND> kids;
    for (const char* c : {"Kid", "Kid", "Kid2"})
        kids.push_back(CreateWindow(c, "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, 0, 0, nullptr));
    // The bitmap windows are the task's top-level windows.
    for (const char* c : {"BitmapClass", "BitmapClassView", "Bitmap"})
        kids.push_back(CreateWindow(c, "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50, 0, 0, 0, nullptr));
    BroadcastToClass("Kid", 1, 0, parent, kPing, 0, 0);   // sent: there at once
    EXPECT_EQ(g_got, (std::vector<std::pair<HWND, UINT>>{{kids[0], kPing}, {kids[1], kPing}}));
    g_got.clear();
    BroadcastToClass("Kid", 0, 0, parent, kPing, 0, 0);   // posted: there after the loop ran
    EXPECT_TRUE(g_got.empty());
    TestRunUntilIdle();
    EXPECT_EQ(g_got.size(), 2u);
    g_got.clear();
    BroadcastToClass(kViewerFrameClass, 1, 1, 0, kPing, 0, 0);
    EXPECT_EQ(g_got, (std::vector<std::pair<HWND, UINT>>{{parent, kPing}}));
    g_got.clear();
    // The bitmap windows: every class that begins with "BitmapClass".
    EXPECT_TRUE(BroadcastToBitmapWindows(kPing, 0, 0, FALSE));
    std::sort(g_got.begin(), g_got.end());   // in z-order, which is not the test's
    EXPECT_EQ(g_got, (std::vector<std::pair<HWND, UINT>>{{kids[3], kPing}, {kids[4], kPing}}));
}

// The start runs in a copy of this program in a directory of its own, so
// that what WinExec finds beside it is what the case puts there.
void RunStartCase(const char* mode, bool withUtility) {
    testutil::ScratchDir bin, runtime;
    char self[1024];
    // readlink does not terminate the string, so one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::filesystem::copy_file(self, bin.file("common_link"));
    // The utilities program is played by another copy of this test program, which finds its role
    // in VORN_LINK_CHILD.
    if (withUtility) std::filesystem::copy_file(self, bin.file("VornUtil"));
    testutil::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    testutil::ScopedEnv session("VORN_SESSION", std::string("cstart") + std::to_string(getpid()));
    // With the scratch directory as the whole search path, a VornUtil installed elsewhere can't be
    // found in the failing case.
    testutil::ScopedEnv path("PATH", bin.path());
    testutil::ScopedEnv m("VORN_LINK_MODE", mode);
    std::string out;
    int status = testutil::Run(testutil::Quote(bin.file("common_link")) + " --gtest_filter=LinkStart.*", &out);
    EXPECT_EQ(status, 0) << out;
    // A skipped test also exits with 0, so the status alone would not show that the case ran.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST_F(LinkTest, UtilitiesStartAndComeForward) { RunStartCase("start", true); }
TEST_F(LinkTest, AFailedStartIsShownAndNotRemembered) { RunStartCase("fail", false); }

TEST(LinkStart, AsTheViewerDoesIt) {
    // Skipped in an ordinary run, which has no mode. The started copy inherits the mode, so it is
    // kept out by kChild.
    if (kMode == nullptr || kChild) GTEST_SKIP();
    TestReset();
    TestMessageBoxReset();
    HWND frame = MakeFrame();
    ASSERT_NE(frame, 0);
    BOOL started = FALSE;
    if (std::strcmp(kMode, "fail") == 0) {
        EXPECT_FALSE(StartOrRaiseUtility(frame, &started));
        EXPECT_FALSE(started);
        ASSERT_EQ(TestMessageBoxLog().size(), 1u);
        EXPECT_EQ(TestMessageBoxLog()[0].text, "Can not start VornUtil.exe");
        EXPECT_EQ(TestMessageBoxLog()[0].caption, "Error");
        EXPECT_EQ(TestMessageBoxLog()[0].owner, frame);
        // Nothing was remembered: the next command tries again.
        EXPECT_FALSE(StartOrRaiseUtility(frame, &started));
        EXPECT_EQ(TestMessageBoxLog().size(), 2u);
        return;
    }
    struct Guard { ~Guard() { linktest::KillOthers(); } } guard;
    {
        testutil::ScopedEnv child("VORN_LINK_CHILD", "1");
        EXPECT_TRUE(StartOrRaiseUtility(frame, &started));
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(TestMessageBoxLog().empty());
    EXPECT_TRUE(linktest::PumpUntil([] { return Got(kActivated); }));
    EXPECT_TRUE(StartOrRaiseUtility(frame, &started));   // the second time: forward, no new copy
    EXPECT_TRUE(linktest::PumpUntil([] { return Got(kRaised); }));
    int copies = 0;
    // The counter's address travels through lParam, and returning TRUE keeps the enumeration going
    // to the last window.
    EnumWindows([](HWND h, LPARAM l) -> BOOL {
        char name[20];
        GetClassName(h, name, sizeof name);
        if (std::strcmp(name, kUtilityClass) == 0) ++*static_cast<int*>(LParamToPtr(l));
        return TRUE;
    }, PtrToLParam(&copies));
    EXPECT_EQ(copies, 1);
    // The second call must have left started set, or no close would be requested and the wait
    // below would fail.
    CloseStartedUtility(started);
    EXPECT_TRUE(linktest::PumpUntil([] { return Got(UM_UTILITY_CLOSED); }));
}

}  // namespace
