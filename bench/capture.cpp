// A full 1920 x 1080 screen captured into a bitmap on the headless backend, at
// display depths 24, 8 and 4, with two overlapping windows on it; the median of
// the runs is the figure (the budget for the whole capture command is 100 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/capture.h"
#include "platform/gdi.h"
#include "platform/testapi.h"

namespace {

// The screen size is read once, at the platform's first call.
const bool kScreen = [] {
    return setenv("VORN_BACKEND", "headless", 1) == 0 && setenv("VORN_SCREEN", "1920x1080", 0) == 0;
}();

LRESULT CaptureBenchProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

void FullScreen(benchmark::State& state, int bits) {
    TestReset();
    if (!kScreen || !TestSetDisplayBits(bits)) {
        state.SkipWithError("no headless display");
        return;
    }
    WNDCLASS wc{};
    wc.lpfnWndProc = CaptureBenchProc;
    wc.lpszClassName = "CaptureBench";
    RegisterClass(&wc);
    CreateWindow("CaptureBench", "A", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 800, 600, 0, 0, 1, nullptr);
    CreateWindow("CaptureBench", "B", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 300, 800, 600, 0, 0, 1, nullptr);
    TestRunUntilIdle();
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    SetCaptureWindow(0);
    std::vector<double> ms;
    for (auto _ : state) {
        BitmapHandle b{};
        auto t0 = std::chrono::steady_clock::now();
        int16_t r = CaptureScreenArea(&b, 0, 0, int16_t(w), int16_t(h), int16_t(bits));
        auto t1 = std::chrono::steady_clock::now();
        FreeBitmap(&b);
        if (r != 1) {
            state.SkipWithError("capture failed");
            break;
        }
        double t = std::chrono::duration<double>(t1 - t0).count();
        ms.push_back(t * 1000);
        state.SetIterationTime(t);
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["budget_ratio"] = ms[ms.size() / 2] / 100.0;
    }
    state.counters["width"] = w;
    state.counters["height"] = h;
    TestReset();
    TestSetDisplayBits(24);
}

void BM_CaptureFullScreen24(benchmark::State& state) { FullScreen(state, 24); }
void BM_CaptureFullScreen8(benchmark::State& state) { FullScreen(state, 8); }
void BM_CaptureFullScreen4(benchmark::State& state) { FullScreen(state, 4); }

}  // namespace

BENCHMARK(BM_CaptureFullScreen24)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CaptureFullScreen8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CaptureFullScreen4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
