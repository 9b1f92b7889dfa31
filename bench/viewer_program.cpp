// VORNVIEW as a person uses it, on the headless backend: load and view from
// the open dialog's return to the "Loaded:" title against the engine's and the
// library's loading of the same file, the longest gap between message pumps
// and the latency of "Stop processing", a sequence step into an 800 x 600 view
// window, and the peak memory of a child that shows one photograph.
// Ratios are the median of the per-run ratios; both sides run in one process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "bench/peerbench.h"
#include "codec/compress.h"
#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "imagelib/probe.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "platform/testapi.h"
#include "platform/user.h"
#include "viewer/viewer.h"
#include "viewer/viewer_int.h"

namespace {

using peerbench::Clock;
using peerbench::Seconds;

// ---- driving the program ----
std::vector<std::function<void()>> s_steps;
// Index of the step the next idle turn will run. It equals s_steps.size() once the list is used
// up.
size_t s_next = 0;
std::function<void()> s_pump;

// Runs one step per idle turn, so everything a step has posted can be dispatched before the next
// step looks at the result. Returns false when no step is left.
bool IdleTurn() {
    if (s_next >= s_steps.size()) return false;
    // The step is copied and the index moved on before the call, so an idle turn nested inside a
    // step that pumps messages takes the next step instead of running the same one again.
    auto step = s_steps[s_next++];
    step();
    return true;
}
void PumpTurn() {
    if (s_pump) s_pump();
}

// Plays the steps through one complete run of the program. ViewerMain returns before this function
// does, which is what lets the steps capture their caller's locals by reference. The old closures
// stay in s_steps until the next run replaces them, but with the idle hook removed nothing calls
// them.
void RunViewer(int bits, std::vector<std::function<void()>> steps) {
    TestReset();
    TestSetDisplayBits(bits);
    s_steps = std::move(steps);
    s_next = 0;
    TestSetIdleHook(IdleTurn);
    TestSetPumpHook(PumpTurn);
    ViewerMain(1, 0, const_cast<char*>(""), SW_SHOW);
    TestSetPumpHook(nullptr);
    TestSetIdleHook(nullptr);
    // LoadAndView's pump function refers to its locals, so it must not outlive the run even when
    // the step that normally clears it was never reached.
    s_pump = nullptr;
    TestReset();
}

// Matches the standard dialog class and the exact caption, skipping hidden windows. Returns 0 when
// there is no such dialog.
HWND FindDialog(const char* caption) {
    for (const auto& w : TestWindowTree())
        if (w.class_name == "#32770" && w.title == caption && w.visible) return w.hwnd;
    return 0;
}
// With several load windows the last one in the tree's order wins. Unlike FindDialog this does not
// ask for visibility.
HWND LoadWindow() {
    HWND found = 0;
    for (const auto& w : TestWindowTree())
        if (w.class_name == VIEWER_LOAD_CLASS) found = w.hwnd;
    return found;
}
// A null handle gives an empty string, so a missing load window simply fails the caller's prefix
// test. Titles are cut to fit the 300 bytes.
std::string Title(HWND h) {
    char t[300] = "";
    if (h) GetWindowText(h, t, int(sizeof t));
    return t;
}

// The negative defaults mean "did not happen": seconds stays -1 when the title was never reached,
// stopLatency also when no stop was posted. Callers test for values below zero.
struct LoadRun {
    double seconds = -1;    // OK of the open dialog to the "Loaded:" title
    double longestGap = 0;  // between two pumps, wall clock
    double stopLatency = -1;
};

// Ctrl+L's command, the path typed, OK; with stopAfter >= 0, "Stop processing"
// is posted from the pump that comes stopAfter seconds into the load.
LoadRun LoadAndView(int bits, const std::string& path, bool background = true, double stopAfter = -1) {
    LoadRun run;
    Clock::time_point start, lastPump, stopPosted;
    bool loading = false, stopSent = false;
    std::vector<std::function<void()>> steps;
    if (!background) steps.push_back([] { PostMessage(GetFrameWindow(), WM_COMMAND, 119, 0); });
    // Posted rather than sent, so this step returns at once and the next idle turn comes with the
    // dialog already open.
    steps.push_back([] { PostMessage(GetFrameWindow(), WM_COMMAND, 111, 0); });
    steps.push_back([&] {
        HWND dlg = FindDialog("Open");
        if (!dlg) return;
        SetDlgItemText(dlg, 1152, path.c_str());
        // Installed before OK is posted so that the first pump of the load is seen. The first call
        // only records its time: with pumps 10, 14 and 30 ms after OK the longest gap is 16 ms,
        // and the initial 10 ms are not counted.
        s_pump = [&] {
            const auto now = Clock::now();
            if (!loading) {
                loading = true;
            } else {
                run.longestGap = std::max(run.longestGap, Seconds(lastPump, now));
            }
            lastPump = now;
            // stopSent keeps this to one post per run. A negative stopAfter turns it off, which
            // also covers a caller that passes a quarter of a failed run's -1.
            if (stopAfter >= 0 && !stopSent && Seconds(start, now) >= stopAfter) {
                stopSent = true;
                stopPosted = Clock::now();
                PostMessage(GetFrameWindow(), WM_COMMAND, 120, 0);
            }
        };
        start = Clock::now();
        PostMessage(dlg, WM_COMMAND, IDOK, 0);
    });
    steps.push_back([&] {
        // The clock is read before the window tree is walked, so looking up the title does not
        // count as loading time.
        const auto end = Clock::now();
        s_pump = nullptr;
        // rfind with position 0 is a prefix test. A stopped load has to end with this title too,
        // otherwise neither its time nor its latency is recorded.
        if (Title(LoadWindow()).rfind("Loaded: ", 0) != 0) return;
        run.seconds = Seconds(start, end);
        if (stopSent) run.stopLatency = Seconds(stopPosted, end);
    });
    RunViewer(bits, std::move(steps));
    return run;
}

// Takes a copy because sorting must not disturb the caller's order, by which ReportMedians pairs
// the runs. An even count averages the middle two: 1, 2, 4, 8 gives 3. An empty list gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Entries with the same index must come from the same iteration. The ratio is not the quotient of
// the two medians: ours 2, 3, 10 against 1, 3, 4 gives ratios 2, 1, 2.5 and reports 2, while the
// medians are both 3.
void ReportMedians(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& ref) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < ref.size(); ++i) ratios.push_back(ref[i] > 0 ? ours[i] / ref[i] : 0);
    state.counters["ours_s"] = Median(ours);
    state.counters["peer_s"] = Median(ref);
    state.counters["ratio"] = Median(ratios);
    state.counters["loadavg"] = peerbench::LoadAverage();
}

// ---- inputs ----
// Beside the build tree rather than in a crowded /tmp: every path the viewer is
// given is aliased to 8.3 names directory by directory, on both sides of a figure.
const std::string& ProgramWorkDir() {
    // Static storage without a destructor, because the exit handler below captures nothing and
    // still needs the name at exit. mkdtemp also writes the final name into it in place.
    static char made[4200];
    static std::string dir = [] {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        // readlink does not terminate its result, so the length has to come from n. For a program
        // at /b/bench/prog the template becomes /b/bench/../vbench-XXXXXX.
        std::string d(exe, size_t(n > 0 ? n : 0));
        d = d.substr(0, d.rfind('/')) + "/../vbench-XXXXXX";
        std::snprintf(made, sizeof made, "%s", d.c_str());
        // The fallback returns before the removal handler is registered, so the directory shared
        // through peerbench is not deleted from here.
        if (!mkdtemp(made)) return peerbench::WorkDir();
        std::atexit([] { peerbench::Sh(std::string("rm -rf '") + made + "'"); });
        return std::string(made);
    }();
    return dir;
}
std::string Made(const char* name, const char* cmd) {
    const std::string out = ProgramWorkDir() + "/" + name;
    if (peerbench::Exists(out)) return out;
    std::string c = cmd;
    for (size_t p; (p = c.find("$I")) != std::string::npos;) c.replace(p, 2, peerbench::Images());
    for (size_t p; (p = c.find("$O")) != std::string::npos;) c.replace(p, 2, out);
    return peerbench::Sh(c) ? out : std::string();
}
std::string Jfif12() {
    const std::string tga = Made("src12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O");
    const std::string jff = ProgramWorkDir() + "/photo12.jff";
    if (!tga.empty() && !peerbench::Exists(jff)) CompressTargaFile(tga.c_str(), jff.c_str(), KIND_V2_JFIF, 60, 0, 0);
    return peerbench::Exists(jff) ? jff : std::string();
}
std::string Tiff12() { return Made("lzw12.tif", "tiffcp -c lzw $I/photo12.tif $O"); }
std::string Targa12() { return Made("photo12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O"); }

// The reference for JFIF loads. Only the decode is timed; the bitmap is released after the clock
// has been read.
double DecompressSeconds(const std::string& f) {
    BitmapHandle b{};
    const auto t0 = Clock::now();
    DecompressToBitmap(f.c_str(), &b, 3);
    const double s = Seconds(t0, Clock::now());
    FreeBitmap(&b);
    return s;
}
// Takes any loader with the argument list that LoadTiffImage and LoadTargaImage share.
template <typename Loader>
double LibrarySeconds(const std::string& f, Loader load) {
    BitmapHandle b{};
    const auto t0 = Clock::now();
    load(f.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
    const double s = Seconds(t0, Clock::now());
    FreeBitmap(&b);
    return s;
}

// Each iteration times the viewer and then the reference, so both halves of a ratio meet similar
// machine conditions. The time the benchmark library prints spans both sides and the viewer's
// start-up; the counters hold the comparison.
template <typename Reference>
void LoadAgainst(benchmark::State& state, const std::string& file, int bits, Reference reference) {
    if (!peerbench::Need(state, file)) return;
    std::vector<double> ours, ref;
    for (auto _ : state) {
        const LoadRun r = LoadAndView(bits, file);
        if (r.seconds < 0) {
            state.SkipWithError("the window never said Loaded:");
            return;
        }
        ours.push_back(r.seconds);
        ref.push_back(reference(file));
    }
    ReportMedians(state, ours, ref);
}

void BM_LoadAndViewJfif24_12MP(benchmark::State& state) { LoadAgainst(state, Jfif12(), 24, DecompressSeconds); }
// The reference is the same as for 24 bits, so this ratio also contains whatever the viewer does
// extra for an 8-bit display.
void BM_LoadAndViewJfif8_12MP(benchmark::State& state) { LoadAgainst(state, Jfif12(), 8, DecompressSeconds); }
void BM_LoadAndViewTiffLzw24_12MP(benchmark::State& state) {
    LoadAgainst(state, Tiff12(), 24, [](const std::string& f) { return LibrarySeconds(f, LoadTiffImage); });
}
void BM_LoadAndViewTarga24_12MP(benchmark::State& state) {
    LoadAgainst(state, Targa12(), 24, [](const std::string& f) { return LibrarySeconds(f, LoadTargaImage); });
}

// Longest pump gap of a whole load, and the stop latency of a load stopped a
// quarter of the way through (its median time), background processing on.
void Responsiveness(benchmark::State& state, const std::string& file) {
    if (!peerbench::Need(state, file)) return;
    std::vector<double> gaps, latencies;
    for (auto _ : state) {
        const LoadRun whole = LoadAndView(24, file);
        // The quarter is taken from the run just before: after a load of 2.0 s the stop goes out
        // at the first pump 0.5 s or more into this one. If no such pump comes, stopLatency stays
        // -1 and the benchmark reports an error.
        const LoadRun stopped = LoadAndView(24, file, true, whole.seconds / 4);
        if (whole.seconds < 0 || stopped.stopLatency < 0) {
            state.SkipWithError("no Loaded: title");
            return;
        }
        gaps.push_back(whole.longestGap);
        // Gaps of both loads are pooled, so five iterations give ten gaps but five latencies.
        gaps.push_back(stopped.longestGap);
        latencies.push_back(stopped.stopLatency);
    }
    state.counters["gap_max_ms"] = 1000 * *std::max_element(gaps.begin(), gaps.end());
    state.counters["gap_median_ms"] = 1000 * Median(gaps);
    state.counters["stop_max_ms"] = 1000 * *std::max_element(latencies.begin(), latencies.end());
    state.counters["stop_median_ms"] = 1000 * Median(latencies);
    state.counters["loadavg"] = peerbench::LoadAverage();
}
void BM_ResponsivenessJfif12MP(benchmark::State& state) { Responsiveness(state, Jfif12()); }
void BM_ResponsivenessTiffLzw12MP(benchmark::State& state) { Responsiveness(state, Tiff12()); }

// One step of a sequence with "Fixed size" 800 x 600 and the image fitted:
// probe, load, fit and draw into the view window.
void BM_SequenceStepJfif12MP(benchmark::State& state) {
    const std::string file = Jfif12();
    if (!peerbench::Need(state, file)) return;
    std::vector<double> ours, ref;
    for (auto _ : state) {
        double step = -1;
        RunViewer(24, {[&] {
            ImageFileInfo size{};
            size.width = 800;
            size.height = 600;
            HWND view = CreateViewWindow(GetFrameWindow(), "Image Sequence", &size);
            if (!view) return;
            // The window is created before the clock starts, so only the probe and the load into
            // it are timed. Any early return leaves step at -1.
            const auto t0 = Clock::now();
            ImageFileInfo info{};
            if (ProbeImageForViewer(file.c_str(), &info) != 1) return;
            if (LoadIntoViewWindow(view, file.c_str(), &info, 1, 1, 1, 0, 0) >= 1) step = Seconds(t0, Clock::now());
        }});
        if (step < 0) {
            state.SkipWithError("the step failed");
            return;
        }
        ours.push_back(step);
        ref.push_back(DecompressSeconds(file));
    }
    ReportMedians(state, ours, ref);
}

// The child: starts the viewer, shows the file, exits; prints its VmHWM in kB.
int PeakChild(const char* path) {
    const LoadRun r = LoadAndView(24, path);
    long hwm = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) hwm = std::atol(line + 6);
        std::fclose(f);
    }
    // The parent reads these two numbers with fscanf, so nothing else may reach standard output
    // before them.
    std::printf("%ld %d\n", hwm, r.seconds >= 0 ? 1 : 0);
    return r.seconds >= 0 ? 0 : 1;
}

void BM_PeakMemoryJfif12MP(benchmark::State& state) {
    const std::string file = Jfif12();
    if (!peerbench::Need(state, file)) return;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    ImageFileInfo info{};
    GetFileInfo(file.c_str(), &info);
    // Size of the pixels at 3 bytes each, in MB: 4000 x 3000 would be 36000000 / 1048576, about
    // 34.3.
    const double image = double(info.width) * info.height * 3 / 1048576.0;
    std::vector<double> peaks;
    for (auto _ : state) {
        FILE* p = popen(("'" + std::string(exe) + "' --peak-child '" + file + "'").c_str(), "r");
        long kb = -1;
        int shown = 0;
        if (p) {
            // Fewer than two numbers means the child ended early, and the result is discarded.
            if (std::fscanf(p, "%ld %d", &kb, &shown) != 2) kb = -1;
            pclose(p);
        }
        if (kb < 0 || !shown) {
            state.SkipWithError("the child showed nothing");
            return;
        }
        peaks.push_back(double(kb) / 1024.0);
    }
    state.counters["peak_mb"] = *std::max_element(peaks.begin(), peaks.end());
    state.counters["image_mb"] = image;
    // What the process held beyond the bare pixels at its worst run.
    state.counters["over_mb"] = *std::max_element(peaks.begin(), peaks.end()) - image;
}

}  // namespace

// A fixed odd count makes each median an actual sample rather than an average of two.
BENCHMARK(BM_LoadAndViewJfif24_12MP)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_LoadAndViewJfif8_12MP)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_LoadAndViewTiffLzw24_12MP)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_LoadAndViewTarga24_12MP)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_ResponsivenessJfif12MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ResponsivenessTiffLzw12MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SequenceStepJfif12MP)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_PeakMemoryJfif12MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
    setenv("VORN_BACKEND", "headless", 1);
    // Handled before the benchmark library sees the arguments, since the child must print its own
    // line only. The backend is already chosen by then, so parent and child run on the same one.
    if (argc == 3 && std::strcmp(argv[1], "--peak-child") == 0) return PeakChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
