// The sequence viewer on the virtual clock: timed and key waits with
// background processing on and off, Stop during a wait, cycling, a pass with
// nothing readable, and Cancel or Start pressed while a file draws.
#include "tests/viewer/vharness.h"

namespace {

using namespace vh;

// One title change seen in the view window. The tick count is taken when the pump hook first sees
// the new title, so the gap between two entries is how long the earlier file stayed, to within one
// pump.
struct Shown {
    std::string title;
    uint32_t at;
};

// What one run leaves behind for the checks. The pump hook and the steps hold a pointer or
// reference to it, so it must outlive RunViewer. The dialog handle stays 0 until the second step
// of StartSteps finds the window.
struct SeqRun {
    testutil::ScratchDir dir;
    std::vector<Shown> shown;
    HWND dialog = 0;
    int pumps = 0;
};

// Good files are named a.jff, b.jff and so on, which fixes their order and allows at most 26. The
// .tga sources stay in the same directory but match none of the patterns the dialog lists. Bad
// files carry the .jff ending, so they are listed, but hold only 64 equal bytes.
void MakeFiles(SeqRun* run, int good, int bad) {
    for (int i = 0; i < good; ++i) {
        std::string tga = run->dir.file("src" + std::to_string(i) + ".tga");
        WriteTarga24(tga, 60, 40, Pattern(60, 40, i * 40));
        std::string jff = run->dir.file(std::string(1, char('a' + i)) + ".jff");
        ASSERT_EQ(CompressTargaFile(tga.c_str(), jff.c_str(), KIND_JFIF, 60, 0, 0), 1);
    }
    for (int i = 0; i < bad; ++i)
        testutil::WriteFile(run->dir.file("bad" + std::to_string(i) + ".jff"), std::vector<uint8_t>(64, 0x33));
}

// Opens the dialog in the run's directory with the given settings and starts it.
std::vector<Step> StartSteps(SeqRun* run, int delay, bool cycle, bool hide) {
    // The dialog is looked up in a step of its own, after the one that sends command 118. The
    // settings are captured by value because the steps run after this function has returned.
    std::vector<Step> s;
    s.push_back([] { Command(118); });
    s.push_back([run, delay, cycle, hide] {
        HWND dlg = FindTop("View File Sequence");
        ASSERT_NE(dlg, 0);
        run->dialog = dlg;
        char dos[260];
        // The dialog's directory list takes a DOS path, so the host path is converted first, into
        // a buffer that DlgDirList may write to.
        ASSERT_GT(HostToDosPath(run->dir.path().c_str(), dos, sizeof dos), 0);
        DlgDirList(dlg, dos, 205, 204, DDL_DIRECTORY | DDL_EXCLUSIVE);
        ListFilesByPatterns(dlg, 201, "*.CMP;*.JPG;*.JFF;*.JTF", 0);
        // The sign of delay picks the wait: 0 selects 313 (none), a negative value 314 (a key) and
        // a positive one 315 (seconds). With -1 the seconds field still gets a valid "1".
        CheckRadioButton(dlg, 313, 315, delay == 0 ? 313 : delay < 0 ? 314 : 315);
        SetDlgItemText(dlg, 316, std::to_string(delay > 0 ? delay : 1).c_str());
        CheckDlgButton(dlg, 208, cycle ? 1 : 0);
        CheckDlgButton(dlg, 207, hide ? 1 : 0);
        CheckDlgButton(dlg, 221, 0);
        // No file is selected in the list, so Start asks whether to view them all. The answer must
        // be in place before 323 is handled.
        TestMessageBoxAnswer("Question", nullptr, IDYES);
        PostMessage(dlg, WM_COMMAND, 323, 0);
    });
    return s;
}

// Installs the pump hook, replacing an earlier one. A title is recorded only when it differs from
// the last entry, so a file counts once however many pumps it stays. The extra callback runs after
// the recording and therefore sees the current list.
void Watch(SeqRun* run, std::function<void()> more = nullptr) {
    S().pump = [run, more] {
        ++run->pumps;
        HWND v = ViewWindow();
        if (v) {
            std::string t = Title(v);
            if (t.rfind("Sequence: ", 0) == 0 && (run->shown.empty() || run->shown.back().title != t))
                run->shown.push_back(Shown{t, GetTickCount()});
        }
        // A run that never ends would hang the test program. This fails the test and asks the
        // viewer to stop; the reset counter gives it another 200000 pumps before the next request.
        if (run->pumps > 200000) {
            ADD_FAILURE() << "the run does not end";
            SetViewerFlag(VIEWER_STOP);
            run->pumps = 0;
        }
        if (more) more();
    };
}

class TimedWait : public ::testing::TestWithParam<bool> {};

TEST_P(TimedWait, EachFileStaysForItsSeconds) {
    const bool background = GetParam();
    SeqRun run;
    MakeFiles(&run, 3, 0);
    std::vector<Step> steps;
    steps.push_back([&] {
        // Background processing is on at the start and 119 toggles it, so a single command turns
        // it off.
        if (!background) Command(119);
        Watch(&run);
    });
    Append(&steps, StartSteps(&run, 2, false, true));
    steps.push_back([&] {
        ASSERT_EQ(run.shown.size(), 3u);
        EXPECT_EQ(run.shown[0].title, "Sequence: A.JFF");
        EXPECT_EQ(run.shown[2].title, "Sequence: C.JFF");
        // Two seconds give three ticks of the one-second timer.
        for (size_t i = 1; i < run.shown.size(); ++i) EXPECT_GE(run.shown[i].at - run.shown[i - 1].at, 3000u);
        EXPECT_TRUE(IsWindowVisible(run.dialog)) << "shown again at the end";
        EXPECT_EQ(ViewWindow(), 0) << "the view window goes at the end";
        EXPECT_FALSE(ViewerFlag(VIEWER_DRAWING));
        // Posted rather than sent, so the dialog handles it after this step; the next step checks
        // that the window is gone.
        PostMessage(run.dialog, WM_COMMAND, 224, 0);
    });
    steps.push_back([&] {
        EXPECT_FALSE(IsWindow(run.dialog));
        EXPECT_FALSE(ViewerFlag(VIEWER_BUSY));
    });
    RunViewer(24, steps);
}

INSTANTIATE_TEST_SUITE_P(Background, TimedWait, ::testing::Values(true, false));

TEST(Sequence, KeyWaitAdvancesOnAKeyAndStopEndsAWait) {
    for (bool background : {true, false}) {
        SeqRun run;
        MakeFiles(&run, 3, 0);
        // Counts pumps that see a key wait, not key presses. The first posts the space bar, the
        // second posts nothing and the third posts Stop.
        int keys = 0;
        std::vector<Step> steps;
        steps.push_back([&] {
            if (!background) Command(119);
            Watch(&run, [&] {
                if (!ViewerFlag(VIEWER_WAIT_INPUT)) return;
                // A key for the first file, then Stop in the second wait.
                if (keys++ == 0) PostMessage(ViewWindow(), WM_KEYDOWN, VK_SPACE, 0);
                else if (keys == 3) PostMessage(GetFrameWindow(), WM_COMMAND, 120, 0);
            });
        });
        Append(&steps, StartSteps(&run, -1, false, false));
        steps.push_back([&] {
            EXPECT_EQ(run.shown.size(), 2u) << "background " << background;
            EXPECT_FALSE(ViewerFlag(VIEWER_WAIT_INPUT));
            EXPECT_EQ(ViewWindow(), 0);
        });
        RunViewer(24, steps);
    }
}

TEST(Sequence, StopDuringALongTimedWaitEndsAtOnce) {
    SeqRun run;
    MakeFiles(&run, 2, 0);
    uint32_t stoppedAt = 0;
    std::vector<Step> steps;
    steps.push_back([&] {
        Command(119);   // background off: the dialog's timer must still tick
        Watch(&run, [&] {
            // The flag is tested first, so the last entry is read only during a wait. Stop goes
            // out once, two seconds into a wait of 300.
            if (ViewerFlag(VIEWER_WAIT_TIMER) && !stoppedAt && GetTickCount() - run.shown.back().at >= 2000) {
                stoppedAt = GetTickCount();
                PostMessage(GetFrameWindow(), WM_COMMAND, 120, 0);
            }
        });
    });
    Append(&steps, StartSteps(&run, 300, false, true));
    steps.push_back([&] {
        EXPECT_EQ(run.shown.size(), 1u);
        EXPECT_LT(GetTickCount() - stoppedAt, 1500u);
        EXPECT_EQ(ViewWindow(), 0);
    });
    RunViewer(24, steps);
    // Shows that the trigger fired; without it the run could have ended for another reason.
    EXPECT_NE(stoppedAt, 0u);
}

TEST(Sequence, CycleRepeatsAndAPassWithNothingEnds) {
    {
        SeqRun run;
        MakeFiles(&run, 2, 0);
        bool posted = false;
        std::vector<Step> steps;
        steps.push_back([&] {
            Watch(&run, [&] {
                // With two files the fifth title is A again, after A, B, A, B. Only then is Stop
                // posted, since a cycling run has no end of its own.
                if (run.shown.size() >= 5 && !posted) {
                    posted = true;
                    PostMessage(GetFrameWindow(), WM_COMMAND, 120, 0);
                }
            });
        });
        Append(&steps, StartSteps(&run, 0, true, true));
        steps.push_back([&] {
            // At least five, because another file may appear before the posted Stop is handled.
            EXPECT_GE(run.shown.size(), 5u);
            EXPECT_EQ(run.shown[2].title, "Sequence: A.JFF");
        });
        RunViewer(24, steps);
    }
    {
        SeqRun run;
        // Only unreadable files, with cycling on and no Stop posted: the run has to end by itself
        // after a pass that shows nothing, or the pump limit fails the test.
        MakeFiles(&run, 0, 3);
        std::vector<Step> steps;
        steps.push_back([&] { Watch(&run); });
        Append(&steps, StartSteps(&run, 1, true, true));
        steps.push_back([&] {
            EXPECT_TRUE(run.shown.empty());
            EXPECT_EQ(ViewWindow(), 0);
            EXPECT_FALSE(ViewerFlag(VIEWER_DRAWING));
        });
        RunViewer(24, steps);
    }
}

// Cancel and the close box while a file draws stop the run and close the
// dialog at its end; Start meanwhile starts nothing.
TEST(Sequence, CancelOrStartWhileDrawing) {
    for (UINT action : {224u, UINT(WM_CLOSE), 323u}) {
        SeqRun run;
        MakeFiles(&run, 3, 0);
        // An empty run first, so that objects made once per process are already in the counts
        // taken next.
        RunViewer(24, {});
        const Counters before = Count();
        bool acted = false, stopped = false;
        std::vector<Step> steps;
        steps.push_back([&] {
            Watch(&run, [&] {
                // Only for 323: the original run must reach its second file with a single view
                // window. Cycling is on, so it then needs a Stop.
                if (acted && action == 323u && !stopped && run.shown.size() >= 2) {
                    EXPECT_EQ(WindowsOfClass(VIEWER_VIEW_CLASS).size(), 1u) << "no second run";
                    stopped = true;
                    PostMessage(GetFrameWindow(), WM_COMMAND, 120, 0);
                }
                // Acts once, at the first pump that finds a loading window, which places the
                // message in the middle of a file.
                if (acted || !GetLoadingWindow()) return;
                acted = true;
                if (action == WM_CLOSE) PostMessage(run.dialog, WM_CLOSE, 0, 0);
                else PostMessage(run.dialog, WM_COMMAND, action, 0);
            });
        });
        Append(&steps, StartSteps(&run, 1, true, false));
        steps.push_back([&] {
            EXPECT_EQ(WindowsOfClass(VIEWER_VIEW_CLASS).size(), 0u);
            // Cancel and the close box destroy the dialog and clear the busy flag. After 323 the
            // run was merely stopped, so the dialog stays open and the viewer stays busy.
            EXPECT_EQ(IsWindow(run.dialog) != 0, action == 323u);
            EXPECT_EQ(ViewerFlag(VIEWER_BUSY), action == 323u);
        });
        RunViewer(24, steps);
        EXPECT_TRUE(acted);
        // The 323 case ends its steps with the dialog still open, so the counts are compared only
        // after the reset.
        TestReset();
        ExpectSameCounters(before, Count());
    }
}

// Closing the frame during a wait, and "Close all" taking the sequence's window.
TEST(Sequence, FrameCloseAndCloseAllDuringAWait) {
    // 0 stands for WM_CLOSE to the frame, any other value for a menu command.
    for (WORD what : {WORD(0), WORD(110)}) {
        SeqRun run;
        MakeFiles(&run, 3, 0);
        bool acted = false, after = false;
        std::vector<Step> steps;
        steps.push_back([&] {
            Watch(&run, [&] {
                if (acted || !ViewerFlag(VIEWER_WAIT_TIMER)) return;
                acted = true;
                if (what) PostMessage(GetFrameWindow(), WM_COMMAND, what, 0);
                else PostMessage(GetFrameWindow(), WM_CLOSE, 0, 0);
            });
        });
        Append(&steps, StartSteps(&run, 5, true, true));
        steps.push_back([&] {
            // Reached only if the program is still running after the action, so it stays false
            // when the frame was closed.
            after = true;
            // Cycling with five-second waits would go on to a second file if the action had not
            // ended the run.
            EXPECT_EQ(run.shown.size(), 1u);
            EXPECT_EQ(ViewWindow(), 0);
        });
        RunViewer(24, steps);
        EXPECT_TRUE(acted);
        EXPECT_EQ(after, what != 0) << "a closed frame ends the program";
    }
}

}  // namespace
