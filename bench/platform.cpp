// SetDIBitsToDevice row by row on the headless backend, with presentation,
// against a plain copy of the same bytes: 4000 x 3000, a 24-bit DIB on the
// 24-bit display and an 8-bit DIB_PAL_COLORS DIB on the 8-bit display.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/testapi.h"

namespace {

// Times an image drawn one row per call, presentation included, and the same rows through memcpy,
// then reports the quotient. Each case hands its display depth, DIB depth and colour usage to
// DrawRows, which builds window, pixels and header before the loop. The backend variable is set
// during static initialisation, before any benchmark runs; if setenv fails, DrawRows skips the
// case.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
constexpr int kWidth = 4000, kHeight = 3000;

LRESULT BenchProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

void DrawRows(benchmark::State& state, int display_bits, int dib_bits, UINT usage) {
    TestReset();
    if (!kHeadless || !TestSetDisplayBits(display_bits)) {
        state.SkipWithError("no headless display");
        return;
    }
    WNDCLASS wc{};
    wc.lpfnWndProc = BenchProc;
    wc.lpszClassName = "BenchCanvas";
    RegisterClass(&wc);
    HWND w = CreateWindow("BenchCanvas", "", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, 0, 0, 1, nullptr);
    TestRunUntilIdle();
    // Rows are padded to four bytes: 4000 pixels take 12000 bytes at 24 bits and 4000 at 8 bits.
    const size_t stride = ((size_t(kWidth) * dib_bits + 31) / 32) * 4;
    std::vector<uint8_t> image(stride * kHeight);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 2654435761u >> 24);
    std::vector<uint8_t> header(40 + 512, 0);
    // The DIB is described as one row high, so the same header serves each call and only the bits
    // pointer moves.
    BITMAPINFOHEADER h{40, kWidth, 1, 1, WORD(dib_bits), BI_RGB, 0, 0, 0, DWORD(dib_bits == 8 ? 256 : 0), 0};
    std::memcpy(header.data(), &h, 40);
    // Entries are 16-bit, low byte first, so index 5 is stored as 05 00; the high bytes keep the
    // vector's zero fill.
    for (int i = 0; i < 256; ++i) header[40 + 2 * i] = uint8_t(i);   // identity indices
    const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(header.data());
    HPALETTE pal = 0;
    HDC dc = GetDC(w);
    if (usage == DIB_PAL_COLORS) {
        static LOGPALETTE lp;
        lp.palVersion = 0x300;
        lp.palNumEntries = 256;
        for (int i = 0; i < 256; ++i) lp.palPalEntry[i] = PALETTEENTRY{BYTE(i), BYTE(255 - i), BYTE(i / 2), PC_NOCOLLAPSE};
        pal = CreatePalette(&lp);
        SelectPalette(dc, pal, FALSE);
        RealizePalette(dc);
    }
    std::vector<uint8_t> copy(stride * kHeight);
    double ours = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // Screen row y takes stored row kHeight - 1 - y, as in a bottom-up DIB: y = 0 reads row
        // 2999.
        for (int y = 0; y < kHeight; ++y)
            SetDIBitsToDevice(dc, 0, y, kWidth, 1, 0, 0, 0, 1, image.data() + stride * (kHeight - 1 - y), info, usage);
        MSG m;
        // Has to come before t1, or the presentation would drop out of our time.
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);   // presents what changed
        auto t1 = std::chrono::steady_clock::now();
        for (int y = 0; y < kHeight; ++y) std::memcpy(copy.data() + stride * y, image.data() + stride * (kHeight - 1 - y), stride);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
        // UseManualTime reports this figure, which leaves the plain copy out.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["ratio_vs_copy"] = plain > 0 ? ours / plain : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stride) * kHeight);
    // The palette must leave the DC before DeleteObject, and that needs a live DC, so the release
    // comes in between.
    if (pal) SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), TRUE);
    ReleaseDC(w, dc);
    if (pal) DeleteObject(pal);
    TestReset();
    TestSetDisplayBits(24);
}

void BM_SetDIBitsToDevice24(benchmark::State& state) { DrawRows(state, 24, 24, DIB_RGB_COLORS); }
void BM_SetDIBitsToDevice8Pal(benchmark::State& state) { DrawRows(state, 8, 8, DIB_PAL_COLORS); }

}  // namespace

BENCHMARK(BM_SetDIBitsToDevice24)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_SetDIBitsToDevice8Pal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
