// VORNVIEW's start at each display depth: the frame's title and size, the
// MDI client, and the menus' grey and check rules.
#include "tests/viewer/vharness.h"

#include <unistd.h>

#include "platform/menu.h"

namespace {

using namespace vh;

struct MenuState {
    bool grey, checked;
};
MenuState StateOf(HMENU menu, UINT id) {
    UINT s = GetMenuState(menu, id, MF_BYCOMMAND);
    return MenuState{(s & MF_GRAYED) != 0, (s & MF_CHECKED) != 0};
}

// Opens popup `index` of the frame's menu as the menu loop would.
HMENU OpenPopup(int index) {
    // The message lets the frame bring the grey and check marks up to date. After each change the
    // popup must be opened again before its items are read.
    HMENU popup = GetSubMenu(GetMenu(GetFrameWindow()), index);
    SendMessage(GetFrameWindow(), WM_INITMENUPOPUP, WPARAM(popup), index);
    return popup;
}

class StartAtDepth : public ::testing::TestWithParam<int> {};

TEST_P(StartAtDepth, FrameMenusAndRules) {
    const int bits = GetParam();
    // A failed ASSERT inside the step leaves only that lambda. This is set on its last line, so
    // the check after the run shows that the step got to its end.
    bool checked = false;
    int r = RunViewer(bits, {[&] {
        HWND frame = GetFrameWindow();
        ASSERT_TRUE(IsWindow(frame));
        EXPECT_EQ(Title(frame), "VORNVIEW 1.30");
        RECT wr;
        GetWindowRect(frame, &wr);
        // Multiplied before dividing, in whole numbers: a width of 1280 gives 960, and 1366 gives
        // 1024.
        EXPECT_EQ(wr.right - wr.left, GetSystemMetrics(SM_CXSCREEN) * 3 / 4);
        EXPECT_EQ(wr.bottom - wr.top, GetSystemMetrics(SM_CYSCREEN) * 3 / 4);
        EXPECT_EQ(Info(GetMdiClient()).class_name, "mdiclient");
        EXPECT_TRUE(IsWindowVisible(GetMdiClient()));
        EXPECT_EQ(GetScreenDepth(), bits);

        HMENU file = OpenPopup(0);
        EXPECT_FALSE(StateOf(file, 111).grey);
        EXPECT_FALSE(StateOf(file, 118).grey);
        EXPECT_TRUE(StateOf(file, 120).grey) << "Stop processing without a drawing";
        EXPECT_FALSE(StateOf(file, 124).checked);
        HMENU win = OpenPopup(1);
        EXPECT_TRUE(StateOf(win, 117).checked);
        EXPECT_TRUE(StateOf(win, 119).checked);
        // No file has been opened in this run, so these items have nothing to work on.
        for (UINT id : {129u, 123u, 128u, 127u, 125u, 126u}) EXPECT_TRUE(StateOf(win, id).grey) << id;
        // The video-order items follow the screen's depth.
        EXPECT_EQ(StateOf(win, 121).grey, bits <= 8);
        // Depths 8 and 4 grey both items; at 24 both can be chosen and 122 is the one checked at
        // the start.
        EXPECT_EQ(StateOf(win, 122).grey, bits <= 8);
        if (bits > 8) {
            EXPECT_TRUE(StateOf(win, 122).checked);
            EXPECT_FALSE(StateOf(win, 121).checked);
        }
        // Toggles and the busy rule.
        SendMessage(GetFrameWindow(), WM_COMMAND, 117, 0);
        // Both items were checked above, so one command each clears them. SendMessage returns
        // after the frame has handled it, so the popup can be opened at once.
        SendMessage(GetFrameWindow(), WM_COMMAND, 119, 0);
        win = OpenPopup(1);
        EXPECT_FALSE(StateOf(win, 117).checked);
        EXPECT_FALSE(StateOf(win, 119).checked);
        if (bits > 8) {
            // 121 and 122 exclude each other: choosing one takes the check from the other.
            SendMessage(GetFrameWindow(), WM_COMMAND, 121, 0);
            win = OpenPopup(1);
            EXPECT_TRUE(StateOf(win, 121).checked);
            EXPECT_FALSE(StateOf(win, 122).checked);
        }
        // The flag is set by hand, with no drawing under way, to test the menu rule alone. It is
        // cleared again before the step ends so that the rest of the run is not taken for busy.
        SetViewerFlag(VIEWER_BUSY);
        file = OpenPopup(0);
        EXPECT_TRUE(StateOf(file, 111).grey);
        EXPECT_TRUE(StateOf(file, 118).grey);
        ClearViewerFlag(VIEWER_BUSY);
        checked = true;
    }});
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(ViewerFrameWasCreated());
}

// One depth above 8 bits, the limit itself and one below it, so both sides of the video-order rule
// are run.
INSTANTIATE_TEST_SUITE_P(Depths, StartAtDepth, ::testing::Values(24, 8, 4));

TEST(Start, ExitEndsTheLoopAndLeaksNothing) {
    Counters before{};
    bool ran = false;
    RunViewer(24, {[] {}});   // warm the platform's one-time objects
    // Taken after the warming run, so one-time objects appear in both counts and only what the
    // second run leaves behind makes a difference.
    before = Count();
    RunViewer(24, {[&] {
        ran = true;
        SendMessage(GetFrameWindow(), WM_COMMAND, 106, 0);
    }});
    EXPECT_TRUE(ran);
    EXPECT_FALSE(IsWindow(GetFrameWindow()));
    TestReset();
    ExpectSameCounters(before, Count());
}

TEST(Start, MissingTableStopsTheStart) {
    // A copy of the test binary in a directory without the tables.
    testutil::ScratchDir dir;
    char host[4096];
    // readlink adds no terminating zero; one byte is held back so that host[n] stays inside the
    // array even when the path fills it.
    ssize_t n = readlink("/proc/self/exe", host, sizeof host - 1);
    ASSERT_GT(n, 0);
    host[n] = 0;
    std::string bin = std::string(host);
    std::string bindir = bin.substr(0, bin.rfind('/'));
    // Of the tables only fixedyuv.dat goes along with the program, so the start must fail on one
    // of the others.
    ASSERT_EQ(testutil::Run("cp " + testutil::Quote(bindir + "/VORNVIEW") + " " + testutil::Quote(dir.file("VORNVIEW")) +
                            " && cp " + testutil::Quote(bindir + "/fixedyuv.dat") + " " + testutil::Quote(dir.path())),
              0);
    // Headless, with nothing to answer the box: its default button.
    std::string out;
    // The program runs as its own process because its exit status is what is tested: 1 when the
    // start is given up.
    int status = testutil::Run("cd " + testutil::Quote(dir.path()) + " && VORN_BACKEND=headless ./VORNVIEW", &out);
    EXPECT_EQ(status, 1);
}

}  // namespace
