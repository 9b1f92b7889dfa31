// Decompression of a 12-megapixel JFIF file (cjpeg -quality 75, 2x1) into a
// 24-bit BMP and a 24-bit TIFF file through the front ends, against
// `djpeg -bmp` on the same file in the same run (ratio: ours / peer).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/peerbench.h"
#include "codec/dfront.h"

namespace {

using namespace peerbench;

using FrontEnd = int16_t (*)(const char*, const char*, DecompressOutputType);

void DecompressAgainstDjpeg(benchmark::State& state, FrontEnd front, DecompressOutputType type, const char* ext) {
    const std::string jpg =
        Images().empty() ? "" : Derived("photo12.jpg", "cjpeg -quality 75 -sample 2x1 $I/photo12.ppm > $O");
    if (!Need(state, jpg)) return;
    const std::string out = WorkDir() + "/ours." + ext, peerOut = WorkDir() + "/peer.bmp";
    double ours = 0, peer = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (front(jpg.c_str(), out.c_str(), type) != 1) {
            state.SkipWithError("decompression failed");
            return;
        }
        ours += Seconds(t0, Clock::now());
        peer += TimeCommand("djpeg -bmp -outfile '" + peerOut + "' '" + jpg + "'");
        ++n;
    }
    std::remove(out.c_str());
    std::remove(peerOut.c_str());
    Report(state, ours, peer, n);
}

void BM_JfifToBmp24_12MP(benchmark::State& state) { DecompressAgainstDjpeg(state, DecompressToBmp, 24, "bmp"); }
void BM_JfifToTiff24_12MP(benchmark::State& state) { DecompressAgainstDjpeg(state, DecompressToTiff, 8, "tif"); }

}  // namespace

BENCHMARK(BM_JfifToBmp24_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_JfifToTiff24_12MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
