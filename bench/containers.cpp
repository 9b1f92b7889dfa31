// Decompression of a 12-megapixel JFIF file (cjpeg -quality 75, 2x1) into a
// 24-bit BMP and a 24-bit TIFF file through the front ends, against `djpeg -bmp`
// as a whole process on the same file in the same run (ratio: ours / peer; its
// start-up included, so not like for like, and named so), and against
// libjpeg-turbo in this process reading the file and writing the same BMP
// (ratio_inprocess).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/peerbench.h"
#include "codec/dfront.h"

namespace {

using namespace peerbench;

void PutLe(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// libjpeg-turbo here: the file read whole, decoded into rows, written as a bottom-up
// 24-bit BMP as djpeg -bmp writes it. Seconds, 0 on failure.
double LibjpegToBmp(const std::string& jpg, const std::string& bmp) {
    auto t0 = Clock::now();
    FILE* in = std::fopen(jpg.c_str(), "rb");
    if (!in) return 0;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), in)) > 0;) data.insert(data.end(), chunk, chunk + got);
    std::fclose(in);
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), (unsigned long)data.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    const uint32_t w = d.output_width, h = d.output_height, stride = (w * 3 + 3) & ~3u;
    std::vector<uint8_t> pixels(size_t(stride) * h);
    while (d.output_scanline < h) {
        JSAMPROW row = &pixels[size_t(h - 1 - d.output_scanline) * stride];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    uint8_t head[54] = {'B', 'M'};
    PutLe(head + 2, uint32_t(54 + pixels.size()), 4);
    PutLe(head + 10, 54, 4);
    PutLe(head + 14, 40, 4);
    PutLe(head + 18, w, 4);
    PutLe(head + 22, h, 4);
    PutLe(head + 26, 1, 2);
    PutLe(head + 28, 24, 2);
    PutLe(head + 34, uint32_t(pixels.size()), 4);
    FILE* out = std::fopen(bmp.c_str(), "wb");
    if (!out) return 0;
    const bool ok = std::fwrite(head, 1, 54, out) == 54 && std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    std::fclose(out);
    return ok ? Seconds(t0, Clock::now()) : 0;
}

using FrontEnd = int16_t (*)(const char*, const char*, DecompressOutputType);

void DecompressAgainstDjpeg(benchmark::State& state, FrontEnd front, DecompressOutputType type, const char* ext) {
    const std::string jpg =
        Images().empty() ? "" : Derived("photo12.jpg", "cjpeg -quality 75 -sample 2x1 $I/photo12.ppm > $O");
    if (!Need(state, jpg)) return;
    const std::string out = WorkDir() + "/ours." + ext, peerOut = WorkDir() + "/peer.bmp";
    double ours = 0, peer = 0, inProcess = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (front(jpg.c_str(), out.c_str(), type) != 1) {
            state.SkipWithError("decompression failed");
            return;
        }
        ours += Seconds(t0, Clock::now());
        peer += TimeCommand("djpeg -bmp -outfile '" + peerOut + "' '" + jpg + "'");
        inProcess += LibjpegToBmp(jpg, peerOut);
        ++n;
    }
    std::remove(out.c_str());
    std::remove(peerOut.c_str());
    Report(state, ours, peer, n);
    state.counters["peer_inprocess_s"] = inProcess / double(n);
    state.counters["ratio_inprocess"] = inProcess > 0 ? ours / inProcess : 0;
}

void BM_JfifToBmp24_12MP_vs_djpeg_process_and_libjpeg(benchmark::State& state) { DecompressAgainstDjpeg(state, DecompressToBmp, 24, "bmp"); }
void BM_JfifToTiff24_12MP_vs_djpeg_process_and_libjpeg(benchmark::State& state) { DecompressAgainstDjpeg(state, DecompressToTiff, 8, "tif"); }

}  // namespace

BENCHMARK(BM_JfifToBmp24_12MP_vs_djpeg_process_and_libjpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_JfifToTiff24_12MP_vs_djpeg_process_and_libjpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
