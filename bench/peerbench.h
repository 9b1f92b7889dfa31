// Helpers for benchmarks against peer tools: the bench images, derived inputs made
// once per run, timing a peer command, the ratio counters every case reports, and the
// load and save loops of the format cases.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/vector.h"

#include "imagelib/bitmap.h"

namespace peerbench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

inline bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

inline std::string Images() {
    const char* d = std::getenv("VORN_BENCH_IMAGES");
    return d ? d : "";
}

inline bool Sh(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0; }

// A scratch directory for derived inputs and outputs, made once per run and removed at exit.
inline const std::string& WorkDir() {
    // The path lives in a buffer that outlasts every static string: the exit handler
    // runs after static destructors of objects made before it was registered.
    static char made[] = "/tmp/vorn-bench-XXXXXX";
    static std::string dir = [] {
        const char* d = mkdtemp(made);
        if (d) std::atexit([] { Sh(std::string("rm -rf '") + made + "'"); });
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// Makes name in the work dir with cmd ($I = images dir, $O = output) unless it is there.
inline std::string Derived(const char* name, const char* cmd) {
    std::string out = WorkDir() + "/" + name;
    if (Exists(out)) return out;
    std::string c = cmd;
    for (size_t p; (p = c.find("$I")) != std::string::npos;) c.replace(p, 2, Images());
    for (size_t p; (p = c.find("$O")) != std::string::npos;) c.replace(p, 2, out);
    if (!Sh(c)) return "";
    return out;
}

inline double TimeCommand(const std::string& cmd) {
    auto t0 = Clock::now();
    Sh(cmd);
    return Seconds(t0, Clock::now());
}

// Our time, the peer's, and ours / peer (below 1 is faster), per iteration.
// The one-minute load average, for the figures of a case.
inline double LoadAverage() {
    double a = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &a) != 1) a = -1;
        std::fclose(f);
    }
    return a;
}

// VORN_VECTOR_LEVEL lowers the coder's vector level (0 scalar, 1 SSE2, 2 AVX2)
// for the case; gives the level in force.
inline int ApplyVectorLevel() {
    const char* v = std::getenv("VORN_VECTOR_LEVEL");
    return SetVectorLevel(v ? int16_t(std::atoi(v)) : HighestVectorLevel());
}

inline void Report(benchmark::State& state, double ours, double peer, int64_t n) {
    state.counters["ours_s"] = ours / double(n);
    state.counters["peer_s"] = peer / double(n);
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

// Skips the case cleanly when the images are not there.
inline bool Need(benchmark::State& state, const std::string& file) {
    if (Images().empty()) {
        state.SkipWithError("VORN_BENCH_IMAGES is not set");
        return false;
    }
    if (file.empty() || !Exists(file)) {
        state.SkipWithError("bench image missing");
        return false;
    }
    return true;
}

using Loader = int16_t (*)(const char*, BitmapHandle*, uint16_t, uint16_t, int16_t, int16_t);

// Our load of file into storage against peerRun(file), the peer's seconds on the same
// file, per iteration. False when the case was skipped.
template <typename Peer>
bool LoadAgainstPeer(benchmark::State& state, const std::string& file, Loader load, uint16_t storage, Peer peerRun) {
    if (!Need(state, file)) return false;
    double ours = 0, peer = 0;
    int64_t n = 0;
    for (auto _ : state) {
        BitmapHandle b{};
        auto t0 = Clock::now();
        if (load(file.c_str(), &b, LOAD_STORE_ROWS, storage, 0, 0) != 1) {
            state.SkipWithError("load failed");
            return false;
        }
        ours += Seconds(t0, Clock::now());
        FreeBitmap(&b);
        peer += peerRun(file);
        ++n;
    }
    Report(state, ours, peer, n);
    return true;
}

// Our save of file's image against ImageMagick's write of it with coder (its
// decode-and-write minus its decode).
template <typename Save>
void SaveAgainstConvert(benchmark::State& state, const std::string& file, Loader load, const char* coder, Save save) {
    if (!Need(state, file)) return;
    BitmapHandle b{};
    if (load(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0) != 1) {
        state.SkipWithError("load failed");
        return;
    }
    std::string out = WorkDir() + "/out." + coder;
    double ours = 0, peer = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int16_t r = save(out.c_str(), &b);
        ours += Seconds(t0, Clock::now());
        if (r != 1) {
            state.SkipWithError("save failed");
            break;
        }
        double both = TimeCommand("convert " + file + " " + coder + ":" + out);
        double read = TimeCommand("convert " + file + " null:");
        peer += both > read ? both - read : both;
        ++n;
    }
    FreeBitmap(&b);
    if (n) Report(state, ours, peer, n);
}

}  // namespace peerbench
