// Targa read and write against ImageMagick, TIFF LZW decoding against libtiff's
// TIFFReadScanline, on the 12-megapixel photograph. Each line reports our time, the
// peer's on the same file in the same run, and the ratio (ours / peer; below 1 is faster).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "bench/peerbench.h"
#include "imagelib/bitmap.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"

namespace {

using namespace peerbench;

using Loader = int16_t (*)(const char*, BitmapHandle*, uint16_t, uint16_t, int16_t, int16_t);

// Our load of file into storage against the peer's decode of the same file, per iteration.
template <typename Peer>
void LoadAgainstPeer(benchmark::State& state, const std::string& file, Loader load, uint16_t storage, Peer peerRun) {
    if (!Need(state, file)) return;
    double ours = 0, peer = 0;
    int64_t n = 0;
    for (auto _ : state) {
        BitmapHandle b{};
        auto t0 = Clock::now();
        if (load(file.c_str(), &b, LOAD_STORE_ROWS, storage, 0, 0) != 1) {
            state.SkipWithError("load failed");
            return;
        }
        ours += Seconds(t0, Clock::now());
        FreeBitmap(&b);
        peer += peerRun(file);
        ++n;
    }
    Report(state, ours, peer, n);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mb"] = double(ru.ru_maxrss) / 1024.0;
}

void TargaRead(benchmark::State& state, const char* name, const char* make, uint16_t storage) {
    LoadAgainstPeer(state, Derived(name, make), LoadTargaImage, storage,
                    [](const std::string& f) { return TimeCommand("convert " + f + " null:"); });
}

void BM_TargaRead24_12MP(benchmark::State& state) {
    TargaRead(state, "photo12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O", STORAGE_MEMORY);
}
void BM_TargaReadRle24_12MP(benchmark::State& state) {
    TargaRead(state, "photo12-rle.tga", "pamtotga $I/photo12.ppm > $O", STORAGE_MEMORY);
}
void BM_TargaRead8_12MP(benchmark::State& state) {
    TargaRead(state, "pal12.tga", "pamtotga -cmap -norle $I/pal12.ppm > $O", STORAGE_MEMORY);
}
void BM_TargaRead24_12MP_TempFile(benchmark::State& state) {
    setenv("TMP", WorkDir().c_str(), 1);
    TargaRead(state, "photo12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O", STORAGE_TEMP_FILE);
}

void TargaWrite(benchmark::State& state, const char* name, const char* make, int16_t bits) {
    std::string file = Derived(name, make);
    if (!Need(state, file)) return;
    BitmapHandle b{};
    if (LoadTargaImage(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0) != 1) {
        state.SkipWithError("load failed");
        return;
    }
    std::string out = WorkDir() + "/out.tga";
    double ours = 0, peer = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int16_t r = SaveTargaImage(out.c_str(), &b, bits);
        ours += Seconds(t0, Clock::now());
        if (r != 1) {
            state.SkipWithError("save failed");
            break;
        }
        // The peer's write alone: a decode-and-write minus a decode of the same file.
        double both = TimeCommand("convert " + file + " tga:" + out);
        double read = TimeCommand("convert " + file + " null:");
        peer += both > read ? both - read : both;
        ++n;
    }
    FreeBitmap(&b);
    if (n) Report(state, ours, peer, n);
}

void BM_TargaWrite24_12MP(benchmark::State& state) {
    TargaWrite(state, "photo12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O", 24);
}
void BM_TargaWrite8_12MP(benchmark::State& state) {
    TargaWrite(state, "pal12.tga", "pamtotga -cmap -norle $I/pal12.ppm > $O", 8);
}

double LibtiffScanlines(const std::string& file) {
    auto t0 = Clock::now();
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return 0;
    uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, row.data(), y, 0);
    TIFFClose(t);
    return Seconds(t0, Clock::now());
}

void TiffRead(benchmark::State& state, const char* name, const char* make) {
    LoadAgainstPeer(state, Derived(name, make), LoadTiffImage, STORAGE_MEMORY, LibtiffScanlines);
}

void BM_TiffLzwRead24_12MP(benchmark::State& state) {
    TiffRead(state, "photo12-lzw.tif", "tiffcp -c lzw $I/photo12.tif $O");
}
void BM_TiffLzwPredictorRead24_12MP(benchmark::State& state) {
    TiffRead(state, "photo12-lzw2.tif", "tiffcp -c lzw:2 $I/photo12.tif $O");
}
void BM_TiffLzwRead8_12MP(benchmark::State& state) {
    TiffRead(state, "gray12-lzw2.tif", "convert $I/gray12.pgm -compress None $O.raw.tif && tiffcp -c lzw:2 $O.raw.tif $O");
}

}  // namespace

BENCHMARK(BM_TargaRead24_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TargaReadRle24_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TargaRead8_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TargaRead24_12MP_TempFile)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TargaWrite24_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TargaWrite8_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TiffLzwRead24_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TiffLzwPredictorRead24_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TiffLzwRead8_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
