// The utilities program's Capture Window on the headless backend: a drag over
// the whole 1920 x 1080 screen at 24 bits into a 24-bit BMP file, timed from
// the button going up until the program is idle again ("Copied to file"
// shown, the list rescanned). The library's capture alone is bench/capture.cpp;
// the budget for the command is 100 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/platform/idlescript.h"
#include "tests/support/testutil.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/proglink.h"
#include "utilities/utility.h"

namespace {

const bool kScreen = [] {
    return setenv("VORN_BACKEND", "headless", 1) == 0 && setenv("VORN_SCREEN", "1920x1080", 0) == 0;
}();

using Clock = std::chrono::steady_clock;
Clock::time_point g_up, g_idle;

void BM_CaptureCommandFullScreen24ToBmp(benchmark::State& state) {
    testutil::ScratchDir dir;
    testutil::KeepDirectory home;   // back out of dir before it goes
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
    if (!kScreen || !TestSetDisplayBits(24) || DosChangeDirectory(dir.path().c_str()) != 0) {
        state.SkipWithError("no headless display");
        return;
    }
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    std::vector<double> ms;
    bool failed = false;
    for (auto _ : state) {
        TestReset();
        TestMessageBoxReset();
        // As a program just started has them: an earlier case's dialog left
        // its directory there, where the capture would then go.
        *GetSaveOptions() = SaveOptions{};
        unlink(dir.file("FULL.BMP").c_str());
        UtilityState* u = GetUtilityState();
        // The test API's pointer may stand on the screen's far edge, so that
        // the rectangle is the whole screen.
        idlescript::Start({
            [](HWND) { PostMessage(GetUtilityState()->main, UM_ACTIVATE_UTILITY, 0, 0); },
            [](HWND) { PostMessage(GetUtilityState()->main, WM_COMMAND, CMD_CAPTURE, 0); },
            [](HWND dialog) {
                TestClickControl(dialog, IDC_BMP_24);
                SetDlgItemText(dialog, IDC_SAVE_NAME, "FULL.BMP");
            },
            [](HWND dialog) { PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0); },
            [](HWND) { TestMouseButton(0, 0, WM_LBUTTONDOWN); },
            [w, h](HWND) { TestMouseMove(w, h); },
            [w, h](HWND) {
                g_up = Clock::now();
                TestMouseButton(w, h, WM_LBUTTONUP);
            },
            [](HWND) { g_idle = Clock::now(); },
        });
        char line[] = "LINK";
        UtilityMain(31, 0, line, SW_SHOW);
        TestSetIdleHook(nullptr);
        const auto& log = TestMessageBoxLog();
        if (log.size() != 1 || log[0].text != "Copied to file" || u->main != 0) {
            failed = true;
            state.SkipWithError("the capture did not write its file");
            break;
        }
        double t = std::chrono::duration<double>(g_idle - g_up).count();
        ms.push_back(t * 1000);
        state.SetIterationTime(t);
    }
    TestReset();
    if (failed || ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["budget_ratio"] = ms[ms.size() / 2] / 100.0;
    state.counters["width"] = w;
    state.counters["height"] = h;
    state.counters["file_bytes"] = double(testutil::ReadFile(dir.file("FULL.BMP")).size());
}

}  // namespace

BENCHMARK(BM_CaptureCommandFullScreen24ToBmp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
