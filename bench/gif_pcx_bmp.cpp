// GIF decoding against giflib's DGifSlurp in this process, PCX and BMP reading and
// writing against ImageMagick as a whole process (start-up included: not like for
// like, and named so), on the 12-megapixel photograph and its 256-colour version. Each line
// reports our time, the peer's on the same file in the same run, and ours / peer.
#include <gif_lib.h>

#include "bench/peerbench.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"

namespace {

using namespace peerbench;

double GiflibSlurp(const std::string& file) {
    auto t0 = Clock::now();
    int err = 0;
    GifFileType* g = DGifOpenFileName(file.c_str(), &err);
    if (!g) return 0;
    DGifSlurp(g);
    DGifCloseFile(g, &err);
    return Seconds(t0, Clock::now());
}

// Our load against a peer reading the same file; peerKind 0 giflib, 1 ImageMagick.
void Read(benchmark::State& state, Loader load, const char* name, const char* make, int peerKind,
          uint16_t storage = STORAGE_MEMORY) {
    std::string file = Derived(name, make);
    if (!Need(state, file)) return;
    setenv("TMP", WorkDir().c_str(), 1);
    LoadAgainstPeer(state, file, load, storage, [peerKind](const std::string& f) {
        return peerKind == 0 ? GiflibSlurp(f) : TimeCommand("convert " + f + " null:");
    });
}

// Our save of the loaded image against ImageMagick's write of the same file.
template <typename Save>
void Write(benchmark::State& state, Loader load, const char* name, const char* make, const char* coder, Save save) {
    SaveAgainstConvert(state, Derived(name, make), load, coder, save);
}

const char* kPcx24 = "convert $I/photo12.ppm $O";
const char* kPcx8 = "convert $I/pal12.gif -type palette $O";
const char* kBmp24 = "convert $I/photo12.ppm bmp3:$O";
const char* kBmp8 = "convert $I/pal12.gif -type palette -compress None bmp3:$O";

void BM_GifRead8_12MP_vs_giflib(benchmark::State& s) { Read(s, LoadGifImage, "pal12.gif", "cp $I/pal12.gif $O", 0); }
void BM_PcxRead24_12MP_vs_convert_process(benchmark::State& s) { Read(s, LoadPcxImage, "photo12.pcx", kPcx24, 1); }
void BM_PcxRead8_12MP_vs_convert_process(benchmark::State& s) { Read(s, LoadPcxImage, "pal12.pcx", kPcx8, 1); }
void BM_BmpRead24_12MP_vs_convert_process(benchmark::State& s) { Read(s, LoadBmpImage, "photo12.bmp", kBmp24, 1); }
void BM_BmpRead8_12MP_vs_convert_process(benchmark::State& s) { Read(s, LoadBmpImage, "pal12.bmp", kBmp8, 1); }
void BM_BmpRead24_12MP_TempFile_vs_convert_process(benchmark::State& s) {
    Read(s, LoadBmpImage, "photo12.bmp", kBmp24, 1, STORAGE_TEMP_FILE);
}

void BM_PcxWrite24_12MP_vs_convert_process(benchmark::State& s) {
    Write(s, LoadPcxImage, "photo12.pcx", kPcx24, "pcx",
          [](const char* o, BitmapHandle* b) { return SavePcxImage(o, b, 24); });
}
void BM_PcxWrite8_12MP_vs_convert_process(benchmark::State& s) {
    Write(s, LoadPcxImage, "pal12.pcx", kPcx8, "pcx",
          [](const char* o, BitmapHandle* b) { return SavePcxImage(o, b, 8); });
}
void BM_BmpWrite24_12MP_vs_convert_process(benchmark::State& s) {
    Write(s, LoadBmpImage, "photo12.bmp", kBmp24, "bmp3",
          [](const char* o, BitmapHandle* b) { return SaveBmpImage(o, b, 24, BMP_HEADER_WINDOWS); });
}
void BM_BmpWrite8_12MP_vs_convert_process(benchmark::State& s) {
    Write(s, LoadBmpImage, "pal12.bmp", kBmp8, "bmp3",
          [](const char* o, BitmapHandle* b) { return SaveBmpImage(o, b, 8, BMP_HEADER_WINDOWS); });
}

}  // namespace

BENCHMARK(BM_GifRead8_12MP_vs_giflib)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PcxRead24_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PcxRead8_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BmpRead24_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BmpRead8_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BmpRead24_12MP_TempFile_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PcxWrite24_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PcxWrite8_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BmpWrite24_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BmpWrite8_12MP_vs_convert_process)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
