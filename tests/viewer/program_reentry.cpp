// What a person can do while a file is drawn: "Close all", closing the frame,
// destroying the drawing window outright, the sequence dialog's own buttons.
// The drawing stops, nothing is touched after it is freed (the sanitizer
// build judges that), nothing leaks, and a closed frame ends the program.
#include "tests/viewer/vharness.h"

#include "platform/mdi.h"

namespace {

using namespace vh;

enum Action { CLOSE_ALL, FRAME_CLOSE, MDI_DESTROY, STOP };
enum Kind { LOAD, VIEW };
struct Case {
    const char* name;
    Kind kind;
    Action action;
};
const Case kCases[] = {
    {"load_close_all", LOAD, CLOSE_ALL},   {"load_frame_close", LOAD, FRAME_CLOSE},
    {"load_mdi_destroy", LOAD, MDI_DESTROY}, {"load_stop", LOAD, STOP},
    {"view_close_all", VIEW, CLOSE_ALL},   {"view_frame_close", VIEW, FRAME_CLOSE},
    {"view_mdi_destroy", VIEW, MDI_DESTROY}, {"view_stop", VIEW, STOP},
};

class DuringADrawing : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(DuringADrawing, StopsCleanly) {
    const Case c = std::get<0>(GetParam());
    const int bits = std::get<1>(GetParam());
    testutil::ScratchDir dir;
    // Top row first, tall: many pumps; an already loaded window beside it.
    std::string path = dir.file("tall.tga"), other = dir.file("small.tga");
    WriteTarga24(path, 90, 400, Pattern(90, 400), true);
    WriteTarga24(other, 20, 20, Pattern(20, 20));
    RunViewer(bits, {});
    const Counters before = Count();

    int pumps = 0;
    bool acted = false, scriptEnded = false;
    HWND drawing = 0;
    std::vector<Step> steps = OpenSteps(111, other);
    Append(&steps, OpenSteps(c.kind == LOAD ? 111 : 112, path));
    steps.insert(steps.begin() + 2, [&] {
        S().pump = [&] {
            if (acted || !ViewerFlag(VIEWER_DRAWING) || !GetLoadingWindow()) return;
            if (++pumps < 25) return;
            acted = true;
            drawing = GetLoadingWindow();
            switch (c.action) {
            case CLOSE_ALL: PostMessage(GetFrameWindow(), WM_COMMAND, 110, 0); break;
            case FRAME_CLOSE: PostMessage(GetFrameWindow(), WM_CLOSE, 0, 0); break;
            case MDI_DESTROY: SendMessage(GetMdiClient(), WM_MDIDESTROY, drawing, 0); break;
            case STOP: PostMessage(GetFrameWindow(), WM_COMMAND, 120, 0); break;
            }
        };
    });
    steps.push_back([&] {
        scriptEnded = true;
        EXPECT_FALSE(ViewerFlag(VIEWER_DRAWING));
        EXPECT_EQ(GetLoadingWindow(), 0);
        switch (c.action) {
        case CLOSE_ALL:
            // Every other window went; the drawing one stopped and stays.
            EXPECT_TRUE(IsWindow(drawing));
            EXPECT_EQ(WindowsOfClass(VIEWER_LOAD_CLASS).size() + WindowsOfClass(VIEWER_VIEW_CLASS).size(), 1u);
            if (c.kind == LOAD) {
                EXPECT_EQ(Title(drawing), "Loaded: tall.tga");
            }
            break;
        case MDI_DESTROY:
            EXPECT_FALSE(IsWindow(drawing));
            break;
        case STOP:
            EXPECT_TRUE(IsWindow(drawing));
            break;
        case FRAME_CLOSE:
            ADD_FAILURE() << "the program should have ended";
            break;
        }
    });
    int r = RunViewer(bits, steps);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(acted);
    if (c.action == FRAME_CLOSE) {
        EXPECT_FALSE(scriptEnded);
        EXPECT_FALSE(IsWindow(GetFrameWindow()));
    } else {
        EXPECT_TRUE(scriptEnded);
    }
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
    TestReset();
    ExpectSameCounters(before, Count());
}

INSTANTIATE_TEST_SUITE_P(Table, DuringADrawing,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(24, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, int>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    std::to_string(std::get<1>(i.param));
                         });

// Intensity and Rotate dialogs opened on another window while a file loads:
// the load goes on after them, and a frame close from inside them ends it all.
TEST(DuringADrawing, ModalDialogInsideALoad) {
    testutil::ScratchDir dir;
    std::string path = dir.file("tall.tga"), other = dir.file("small.tga");
    WriteTarga24(path, 90, 400, Pattern(90, 400), true);
    WriteTarga24(other, 20, 20, Pattern(20, 20));
    RunViewer(8, {});
    const Counters before = Count();
    HWND small = 0;
    bool opened = false;
    std::vector<Step> steps = OpenSteps(111, other);
    steps.push_back([&] { small = LoadWindow(); });
    Append(&steps, OpenSteps(111, path));
    steps.insert(steps.begin() + 3, [&] {
        S().pump = [&] {
            if (opened || !ViewerFlag(VIEWER_DRAWING) || !GetLoadingWindow()) return;
            opened = true;
            SetActiveLoadWindow(small);
            PostMessage(GetFrameWindow(), WM_COMMAND, 126, 0);
        };
    });
    // The Intensity dialog's loop: close the frame from inside it, then OK.
    steps.push_back([&] {
        HWND dlg = FindTop("Change Intensity");
        ASSERT_NE(dlg, 0);
        PostMessage(GetFrameWindow(), WM_CLOSE, 0, 0);
        SetDlgItemText(dlg, 402, "20");
        PostMessage(dlg, WM_COMMAND, 223, 0);
    });
    steps.push_back([] {});
    RunViewer(8, steps);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(IsWindow(GetFrameWindow()));
    TestReset();
    ExpectSameCounters(before, Count());
}

}  // namespace
