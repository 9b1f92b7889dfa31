// Scale check of the bitmap storage: a 20000 x 20000 24-bit image
// (1.2 GB) in temporary-file storage written and read back row by row with the peak
// resident memory under 64 MB; memory storage of the same image works or fails cleanly.
// The temporary file goes where TMP points (else the current directory): run with
// TMP on a disk with 1.2 GB free. The temporary-file case runs in a fresh copy of
// the program, so that its peak is its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"

namespace {

constexpr int16_t kSide = 20000;
constexpr uint16_t kRowBytes = 60000;
constexpr double kPeakLimitMb = 64.0;

double PeakRssMb() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

// Resets the peak (VmHWM, which ru_maxrss reports) to the present resident size, so that
// benchmarks run earlier in this program do not count. False when the kernel refuses.
bool ResetPeakRss() {
    std::ofstream f("/proc/self/clear_refs");
    if (!f) return false;
    f << "5";
    f.flush();
    return bool(f);
}

// Rows are windows into one random block, shifted by the row number.
struct RowSource {
    std::vector<uint8_t> block;
    RowSource() : block(kRowBytes + 256) {
        std::mt19937 rng(20000);
        for (auto& b : block) b = uint8_t(rng());
    }
    const uint8_t* Row(int y) const { return block.data() + (y * 37) % 251; }
};

const char* StorageName(const BitmapHandle& h) {
    if (h.flags & BITMAP_IN_MEMORY) return "memory block";
    if (h.flags & BITMAP_IN_TEMP_FILE) return "temporary file";
    return "none";
}

// Writes every row, then reads every row back and compares. Returns false on a mismatch.
bool WriteAndReadBack(benchmark::State& state, BitmapHandle* h, double* writeSeconds, double* readSeconds) {
    static const RowSource source;
    std::vector<uint8_t> row(kRowBytes);
    LockBitmap(h);
    auto t0 = std::chrono::steady_clock::now();
    for (int y = 0; y < kSide; ++y) {
        if (PutBitmapRow(h, source.Row(y), int16_t(y), kRowBytes) != kRowBytes) {
            state.SkipWithError(("short write at row " + std::to_string(y)).c_str());
            UnlockBitmap(h);
            return false;
        }
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int y = 0; y < kSide; ++y) {
        if (GetBitmapRow(h, row.data(), int16_t(y), kRowBytes) != kRowBytes ||
            std::memcmp(row.data(), source.Row(y), kRowBytes) != 0) {
            state.SkipWithError(("row " + std::to_string(y) + " did not read back").c_str());
            UnlockBitmap(h);
            return false;
        }
    }
    auto t2 = std::chrono::steady_clock::now();
    UnlockBitmap(h);
    *writeSeconds = std::chrono::duration<double>(t1 - t0).count();
    *readSeconds = std::chrono::duration<double>(t2 - t1).count();
    return true;
}

void Report(benchmark::State& state, const char* what, const char* storage, const BitmapHandle& h, double w,
            double r, double peak) {
    double mb = double(h.imageSize) / 1e6;
    state.counters["write_MB_per_s"] = mb / w;
    state.counters["read_MB_per_s"] = mb / r;
    state.counters["peak_rss_MB"] = peak;
    std::printf("%s: %s, %.0f MB written in %.1f s (%.0f MB/s), read back in %.1f s (%.0f MB/s), peak RSS %.1f MB\n",
                what, storage, mb, w, mb / w, r, mb / r, peak);
}

// Writes and reads back every row, frees the storage and reports: the peak resident
// memory in MB, or -1 when the case failed.
double MeasureAndFree(benchmark::State& state, BitmapHandle* h, const char* what) {
    double w = 0, rd = 0;
    const char* storage = StorageName(*h);
    bool ok = WriteAndReadBack(state, h, &w, &rd);
    FreeBitmap(h);
    if (!ok) return -1;
    double peak = PeakRssMb();
    Report(state, what, storage, *h, w, rd, peak);
    return peak;
}

// Runs the named case again in a fresh copy of this program and takes its figures:
// a peak measured here would keep what earlier cases left resident.
void InFreshProcess(benchmark::State& state, const char* name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return state.SkipWithError("cannot find this program");
    self[n] = 0;
    const std::string cmd = std::string("VORN_BENCH_FRESH=1 '") + self + "' --benchmark_filter='^" + name +
                            "/' --benchmark_format=json 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, got);
        pclose(p);
    }
    for (auto _ : state) {
        const size_t error = out.find("\"error_message\": \"");
        if (error != std::string::npos) {
            const size_t from = error + 18;
            return state.SkipWithError(out.substr(from, out.find('"', from) - from).c_str());
        }
        for (const char* counter : {"peak_rss_MB", "write_MB_per_s", "read_MB_per_s"}) {
            const size_t at = out.find(std::string("\"") + counter + "\": ");
            if (at == std::string::npos) return state.SkipWithError("the fresh process gave no figures");
            state.counters[counter] = std::atof(out.c_str() + at + std::strlen(counter) + 4);
        }
    }
    state.counters["fresh_process"] = 1;
}

void BM_TempFile_20000x20000_24bit(benchmark::State& state) {
    if (!std::getenv("VORN_BENCH_FRESH")) return InFreshProcess(state, "BM_TempFile_20000x20000_24bit");
    bool reset = ResetPeakRss();
    for (auto _ : state) {
        BitmapHandle h{};
        InitBitmapHandle(&h, kSide, kSide, 24);
        if (h.rowBytes != kRowBytes) {
            state.SkipWithError("unexpected row bytes");
            return;
        }
        int16_t r = AllocateBitmap(&h, STORAGE_TEMP_FILE);
        if (r != 1) {
            state.SkipWithError(("AllocateBitmap(STORAGE_TEMP_FILE) gave " + std::to_string(r) +
                                 " (is there 1.2 GB free where TMP points?)").c_str());
            return;
        }
        double peak = MeasureAndFree(state, &h, "temporary-file storage");
        if (peak < 0) return;
        if (!reset) std::printf("(peak RSS could not be reset: the figure covers the whole program)\n");
        if (peak >= kPeakLimitMb) {
            state.SkipWithError(("peak resident memory " + std::to_string(peak) + " MB, limit 64 MB").c_str());
            return;
        }
    }
}
BENCHMARK(BM_TempFile_20000x20000_24bit)->Iterations(1)->Unit(benchmark::kMillisecond);

// STORAGE_MEMORY: with the kernel's default 1 GB block limit the block cannot be had and
// the Part's fallback to a temporary file takes over; with the limit raised (when the
// machine has the memory) it is one 1.2 GB block. Either works, or ERR_NO_MEMORY: never a crash.
void RunMemory(benchmark::State& state, uint64_t blockLimit, const char* what) {
    for (auto _ : state) {
        BitmapHandle h{};
        InitBitmapHandle(&h, kSide, kSide, 24);
        KernelSetBlockLimit(blockLimit);
        int16_t r = AllocateBitmap(&h, STORAGE_MEMORY);
        KernelSetBlockLimit(0);
        if (r == ERR_NO_MEMORY) {
            std::printf("%s: AllocateBitmap gave ERR_NO_MEMORY (a clean refusal)\n", what);
            state.counters["no_memory"] = 1;
            continue;
        }
        if (r != 1) {
            state.SkipWithError(("AllocateBitmap(STORAGE_MEMORY) gave " + std::to_string(r)).c_str());
            return;
        }
        if (MeasureAndFree(state, &h, what) < 0) return;
    }
}

void BM_Memory_20000x20000_24bit_DefaultLimit(benchmark::State& state) {
    RunMemory(state, 0, "memory storage, 1 GB block limit");
}
BENCHMARK(BM_Memory_20000x20000_24bit_DefaultLimit)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory_20000x20000_24bit_RaisedLimit(benchmark::State& state) {
    struct sysinfo si;
    if (sysinfo(&si) != 0 || uint64_t(si.freeram) * si.mem_unit < (uint64_t(3) << 30)) {
        state.SkipWithError("less than 3 GB of free memory: not tried");
        return;
    }
    RunMemory(state, uint64_t(2) << 30, "memory storage, 2 GB block limit");
}
BENCHMARK(BM_Memory_20000x20000_24bit_RaisedLimit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
