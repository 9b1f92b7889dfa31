// The viewer's engine: line loading and decoding (rows stored as a load window
// stores them) against the library's and engine's loading into memory, and
// rotation by 45 degrees against ImageMagick's point-sampled distort.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unistd.h>

#include "bench/peerbench.h"
#include "codec/compress.h"
#include "codec/dfront.h"
#include "codec/fixedpal.h"
#include "imagelib/bitmap.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "viewer/viewer_engine.h"

namespace {

using peerbench::Clock;
using peerbench::Derived;
using peerbench::Seconds;

// Stores delivered rows into the bitmap's memory, as the load window's callback does.
BitmapHandle g_store;
// The depth DecompressJfif asks for, read by its loader on each iteration.
int16_t g_bits = 24;
// Rows stored so far in the current load; it runs on across calls because rows arrive in batches.
int32_t g_next = 0;

// The first batch of a load allocates the bitmap from the size and depth in b, and later batches
// carry on at g_next. Allocation therefore counts in the measured time.
int16_t StoreRows(BitmapHandle* b, uint8_t* rows, uint16_t count, int32_t) {
    // Storage already present means a load under way. ReleaseStore must run between loads, or the
    // next one would continue in the old bitmap with g_next past its last row.
    if (!(g_store.flags & BITMAP_HAS_STORAGE)) {
        g_store = BitmapHandle{};
        InitBitmapHandle(&g_store, b->width, b->height, b->bitsPerPixel);
        if (AllocateBitmap(&g_store, STORAGE_MEMORY) != 1) return ERR_NO_MEMORY;
        LockBitmap(&g_store);
        g_next = 0;
    }
    // Also the step between incoming rows, so the loader has to deliver them at the bitmap's own
    // row size.
    const uint16_t rb = g_store.rowBytes;
    for (uint16_t i = 0; i < count; ++i, ++g_next) {
        // Bottom-up rows fill from the far end: with a height of 3, deliveries 0, 1, 2 go to rows
        // 2, 1, 0.
        const int32_t k = (b->rowOrder & ROW_ORDER_BOTTOM_UP) ? g_store.height - 1 - g_next : g_next;
        PutBitmapRow(&g_store, rows + size_t(i) * rb, int16_t(k), rb);
    }
    return 1;
}

// Undoes StoreRows in reverse order, unlock and then free. Clearing the handle also clears the
// storage flag, which makes the next batch start a new bitmap. Without storage it only resets the
// handle.
void ReleaseStore() {
    if (g_store.flags & BITMAP_HAS_STORAGE) {
        UnlockBitmap(&g_store);
        FreeBitmap(&g_store);
    }
    g_store = BitmapHandle{};
}

// Runs both loaders in turn on one file and adds up their times separately. The lines loader
// returns a code, and anything below 1 ends the benchmark; the reference's result is not looked
// at.
template <typename Lines, typename Reference>
void LinesAgainst(benchmark::State& state, const std::string& file, Lines lines, Reference reference) {
    if (!peerbench::Need(state, file)) return;
    double ours = 0, ref = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const int16_t rc = lines(file);
        ours += Seconds(t0, Clock::now());
        // After the clock has been read, so freeing our rows isn't timed, and before the check, so
        // a failed load leaves no storage behind.
        ReleaseStore();
        if (rc < 1) {
            state.SkipWithError("line load failed");
            return;
        }
        t0 = Clock::now();
        reference(file);
        ref += Seconds(t0, Clock::now());
        ++n;
    }
    peerbench::Report(state, ours, ref, n);
}

void BM_ViewerLinesTiffLzw24_12MP(benchmark::State& state) {
    LinesAgainst(
        state, Derived("viewer_lzw12.tif", "tiffcp -c lzw $I/photo12.tif $O"),
        [](const std::string& f) {
            BitmapHandle b{};
            b.colorOrder = COLOR_ORDER_BGR;
            return LoadTiffLines(f.c_str(), &b, StoreRows, 24, 0);
        },
        [](const std::string& f) {
            BitmapHandle b{};
            LoadTiffImage(f.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
            FreeBitmap(&b);
        });
}

void BM_ViewerLinesTarga24_12MP(benchmark::State& state) {
    LinesAgainst(
        state, Derived("viewer_photo12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O"),
        [](const std::string& f) {
            BitmapHandle b{};
            b.colorOrder = 0xFF;
            return LoadTargaLines(f.c_str(), &b, StoreRows, 24, 0);
        },
        [](const std::string& f) {
            BitmapHandle b{};
            LoadTargaImage(f.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
            FreeBitmap(&b);
        });
}

// The compressed file is made once, at quality 60, and shared by the 24-bit and 8-bit benchmarks.
// If it can't be made, LinesAgainst gets an empty path.
void DecompressJfif(benchmark::State& state, int16_t bits) {
    const std::string tga = Derived("viewer_src12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O");
    const std::string jff = peerbench::WorkDir() + "/viewer12.jff";
    if (!tga.empty() && !peerbench::Exists(jff)) CompressTargaFile(tga.c_str(), jff.c_str(), KIND_V2_JFIF, 60, 0, 0);
    g_bits = bits;
    LinesAgainst(
        state, peerbench::Exists(jff) ? jff : std::string(),
        [](const std::string& f) {
            ImageFileInfo info{};
            ViewerGetFileInfo(f.c_str(), &info);   // the size, as the load command asks it
            BitmapHandle b{};
            // The handle is given its size and depth before decoding starts, whereas the TIFF and
            // Targa loaders above begin with an empty one.
            InitBitmapHandle(&b, info.width, info.height, g_bits);
            b.colorOrder = COLOR_ORDER_BGR;
            return DecompressToCallback(f.c_str(), &b, StoreRows, g_bits, 0, 4);
        },
        [](const std::string& f) {
            BitmapHandle b{};
            DecompressToBitmap(f.c_str(), &b, 3);
            FreeBitmap(&b);
        });
}

void BM_ViewerDecompressJfif24_12MP(benchmark::State& state) { DecompressJfif(state, 24); }

// Dithered to the fixed palette through fixedyuv.dat, against the 24-bit bitmap decode.
void BM_ViewerDecompressJfif8_12MP(benchmark::State& state) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir(exe, size_t(n > 0 ? n : 0));
    dir = dir.substr(0, dir.rfind('/'));
    // Loaded before DecompressJfif starts, so reading the table is not part of the measured time.
    HGLOBAL table = LoadFixedPaletteTable((dir + "/../bin/fixedyuv.dat").c_str(), 1);
    SetFixedPaletteTable(table);
    DecompressJfif(state, 8);
    // Unset before it is freed, so the codec isn't left holding a freed handle.
    SetFixedPaletteTable(0);
    GlobalFree(table);
}

void BM_ViewerRotate45Grow24_12MP(benchmark::State& state) {
    const std::string tga = Derived("viewer_rot12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O");
    if (!peerbench::Need(state, tga)) return;
    double ours = 0, peer = 0;
    int64_t n = 0;
    const std::string out = peerbench::WorkDir() + "/rot.ppm";
    for (auto _ : state) {
        // Rotation works on the handle it is given, so each iteration loads the picture afresh,
        // outside the timed part.
        BitmapHandle b{};
        if (LoadTargaImage(tga.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0) != 1) {
            state.SkipWithError("load failed");
            return;
        }
        auto t0 = Clock::now();
        const int16_t rc = RotateBitmapByAngle(&b, 45, 1);
        ours += Seconds(t0, Clock::now());
        // Freed before the result is checked, so the failure path releases it too.
        FreeBitmap(&b);
        if (rc != 1) {
            state.SkipWithError("rotation failed");
            return;
        }
        // The peer's rotation alone: its read and write of the same file subtracted.
        const std::string in = peerbench::Images() + "/photo12.ppm";
        const double both = peerbench::TimeCommand("MAGICK_THREAD_LIMIT=1 convert " + in +
                                                   " -interpolate Nearest -filter point +distort SRT 45 " + out);
        // The same read and write without the distortion. If the first command takes 3.0 s and
        // this one 1.2 s, the rotation counts as 1.8 s.
        const double io = peerbench::TimeCommand("MAGICK_THREAD_LIMIT=1 convert " + in + " " + out);
        // When noise makes the plain copy as slow as the full command, the full time is used,
        // which keeps a zero or negative time out of the sum.
        peer += both > io ? both - io : both;
        ++n;
    }
    peerbench::Report(state, ours, peer, n);
}

}  // namespace

// Wall time, for five iterations. It spans both sides of the comparison and any untimed loading,
// so the ratio comes from the sums handed to Report.
BENCHMARK(BM_ViewerLinesTiffLzw24_12MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ViewerLinesTarga24_12MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ViewerDecompressJfif24_12MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ViewerDecompressJfif8_12MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ViewerRotate45Grow24_12MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
