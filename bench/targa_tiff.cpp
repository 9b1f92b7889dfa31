// Targa read and write against ImageMagick as a whole process (its start-up and file
// handling included: not like for like, and named so), TIFF LZW decoding against
// libtiff's TIFFReadScanline in this process, on the 12-megapixel photograph. Each line reports our time, the
// peer's on the same file in the same run, and the ratio (ours / peer; below 1 is faster).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "bench/peerbench.h"
#include "bench/tiffpeer.h"
#include "imagelib/bitmap.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"

namespace {

using namespace peerbench;

// Our load against the peer's decode of the same file, with the run's peak memory.
template <typename Peer>
void LoadWithRss(benchmark::State& state, const std::string& file, Loader load, uint16_t storage, Peer peerRun) {
    if (!LoadAgainstPeer(state, file, load, storage, peerRun)) return;
    // ru_maxrss is in kilobytes on Linux and is the high-water mark of the whole process, so
    // memory used by earlier cases still counts.
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mb"] = double(ru.ru_maxrss) / 1024.0;
}

// Derived reuses a file already made under name, so cases that share a name must share make as
// well: photo12.tga serves the plain read, temporary-file and write cases. A failed command gives
// an empty name, and the case is skipped.
void TargaRead(benchmark::State& state, const char* name, const char* make, uint16_t storage) {
    LoadWithRss(state, Derived(name, make), LoadTargaImage, storage,
                [](const std::string& f) { return TimeCommand("convert " + f + " null:"); });
}

void BM_TargaRead24_12MP_vs_convert_process(benchmark::State& state) {
    TargaRead(state, "photo12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O", STORAGE_MEMORY);
}
void BM_TargaReadRle24_12MP_vs_convert_process(benchmark::State& state) {
    TargaRead(state, "photo12-rle.tga", "pamtotga $I/photo12.ppm > $O", STORAGE_MEMORY);
}
void BM_TargaRead8_12MP_vs_convert_process(benchmark::State& state) {
    TargaRead(state, "pal12.tga", "pamtotga -cmap -norle $I/pal12.ppm > $O", STORAGE_MEMORY);
}
void BM_TargaRead24_12MP_TempFile_vs_convert_process(benchmark::State& state) {
    // Temporary-file storage goes where TMP points, here the work dir. The setting stays in force
    // for cases run later in this process.
    setenv("TMP", WorkDir().c_str(), 1);
    TargaRead(state, "photo12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O", STORAGE_TEMP_FILE);
}

// The image is loaded once before the loop, so only the save is timed on our side. The peer's
// figure is a difference: 0.9 s to read and write less 0.5 s to read gives 0.4 s.
void TargaWrite(benchmark::State& state, const char* name, const char* make, int16_t bits) {
    SaveAgainstConvert(state, Derived(name, make), LoadTargaImage, "tga",
                       [bits](const char* out, BitmapHandle* b) { return SaveTargaImage(out, b, bits); });
}

void BM_TargaWrite24_12MP_vs_convert_process(benchmark::State& state) {
    TargaWrite(state, "photo12.tga", "pamtotga -rgb -norle $I/photo12.ppm > $O", 24);
}
void BM_TargaWrite8_12MP_vs_convert_process(benchmark::State& state) {
    TargaWrite(state, "pal12.tga", "pamtotga -cmap -norle $I/pal12.ppm > $O", 8);
}

// LibtiffReadScanlines gives 0 seconds when it cannot open the file; if that leaves the peer's
// total at 0, Report sets the ratio to 0 rather than dividing.
void TiffRead(benchmark::State& state, const char* name, const char* make) {
    LoadWithRss(state, Derived(name, make), LoadTiffImage, STORAGE_MEMORY, LibtiffReadScanlines);
}

void BM_TiffLzwRead24_12MP_vs_libtiff(benchmark::State& state) {
    TiffRead(state, "photo12-lzw.tif", "tiffcp -c lzw $I/photo12.tif $O");
}
void BM_TiffLzwPredictorRead24_12MP_vs_libtiff(benchmark::State& state) {
    TiffRead(state, "photo12-lzw2.tif", "tiffcp -c lzw:2 $I/photo12.tif $O");
}
// tiffcp takes TIFF input, so the PGM first becomes an uncompressed TIFF. Derived replaces every
// $O, which names the intermediate gray12-lzw2.tif.raw.tif in the work dir. lzw:2 applies
// horizontal differencing here too.
void BM_TiffLzwRead8_12MP_vs_libtiff(benchmark::State& state) {
    TiffRead(state, "gray12-lzw2.tif", "convert $I/gray12.pgm -compress None $O.raw.tif && tiffcp -c lzw:2 $O.raw.tif $O");
}

}  // namespace

// Wall-clock time is used because convert works in a child process, which this process's CPU time
// leaves out. The benchmark's own time covers our load and the peer's together; the counters
// separate them.
BENCHMARK(BM_TargaRead24_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TargaReadRle24_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TargaRead8_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TargaRead24_12MP_TempFile_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TargaWrite24_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TargaWrite8_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TiffLzwRead24_12MP_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TiffLzwPredictorRead24_12MP_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TiffLzwRead8_12MP_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
