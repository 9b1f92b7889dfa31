// Helpers for benchmarks against peer tools: the bench images, derived inputs made
// once per run, timing a peer command, and the ratio counters every case reports.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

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
    static std::string dir = [] {
        char tmpl[] = "/tmp/vorn-bench-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d) std::atexit([] { Sh("rm -rf '" + WorkDir() + "'"); });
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

}  // namespace peerbench
