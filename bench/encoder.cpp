// Baseline JPEG encoding of the 12-megapixel photograph at Q 25, 50, 75 and 90
// in every sampling layout: our encoder against libjpeg-turbo's baseline
// encoder with the same quantisation tables and sampling, on the same pixels
// in the same run; output size and PSNR (both decoded by libjpeg) beside the
// speed. Run once as is and once with JSIMD_FORCENONE=1 for the peer without
// SIMD; the "simd" counter says which. A second case measures the peak memory
// of compressing a 4000 x 4000 Targa read straight from its file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/peerbench.h"
#include "codec/codec.h"
#include "codec/compress.h"
#include "tests/support/encodemem.h"
#include "tests/support/jpegwrap.h"

namespace {

using namespace peerbench;

struct Photo {
    int w = 0, h = 0;
    std::vector<uint8_t> bgr, rgb;
};

const Photo& Photo12() {
    static Photo p = [] {
        Photo ph;
        if (!encodemem::ReadPpmBgr(Images() + "/photo12.ppm", &ph.w, &ph.h, &ph.bgr)) ph.bgr.clear();
        ph.rgb = ph.bgr;
        for (size_t i = 0; i + 2 < ph.rgb.size(); i += 3) std::swap(ph.rgb[i], ph.rgb[i + 2]);
        return ph;
    }();
    return p;
}

const int kH[4] = {2, 1, 2, 4}, kV[4] = {1, 1, 2, 1};

bool PeerEncode(const Photo& ph, int layout, const uint8_t* lumaZz, const uint8_t* chromaZz, J_DCT_METHOD dct,
                std::vector<uint8_t>* out) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(ph.w);
    c.image_height = JDIMENSION(ph.h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    unsigned int natural[2][64];
    for (int i = 0; i < 64; ++i) {
        natural[0][ZIGZAG_ORDER[i]] = lumaZz[i];
        natural[1][ZIGZAG_ORDER[i]] = chromaZz[i];
    }
    jpeg_add_quant_table(&c, 0, natural[0], 100, TRUE);
    jpeg_add_quant_table(&c, 1, natural[1], 100, TRUE);
    c.comp_info[0].h_samp_factor = kH[layout];
    c.comp_info[0].v_samp_factor = kV[layout];
    c.optimize_coding = FALSE;
    c.dct_method = dct;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&ph.rgb[size_t(c.next_scanline) * ph.w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    out->assign(mem, mem + size);
    std::free(mem);
    return true;
}

// Decodes with libjpeg and gives the PSNR against the source.
double Psnr(const std::vector<uint8_t>& jfif, const Photo& ph) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jfif.data(), (unsigned long)jfif.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::vector<uint8_t> row(size_t(ph.w) * 3);
    double se = 0;
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        size_t y = d.output_scanline;
        jpeg_read_scanlines(&d, &r, 1);
        const uint8_t* s = &ph.rgb[y * ph.w * 3];
        for (size_t i = 0; i < row.size(); ++i) {
            double e = double(row[i]) - s[i];
            se += e * e;
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    double mse = se / (double(ph.w) * ph.h * 3);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

void Encode12(benchmark::State& state, int layout, int q) {
    if (!Need(state, Images() + "/photo12.ppm")) return;
    const Photo& ph = Photo12();
    if (ph.bgr.empty()) {
        state.SkipWithError("photo12.ppm unreadable");
        return;
    }
    uint8_t luma[64], chroma[64];
    jpegwrap::ScanTables t;
    jpegwrap::StandardTables(&t, q, layout, false, luma, chroma);
    encodemem::Options o;
    o.layout = layout;
    o.q = q;
    std::vector<uint8_t> scan, peer, peerSlow;
    double tOurs = 0, tPeer = 0, tSlow = 0, minOurs = 1e30, minPeer = 1e30;
    int64_t n = 0;
    const double loadStart = LoadAverage();
    state.counters["vector_level"] = ApplyVectorLevel();
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (encodemem::Encode(ph.bgr.data(), ph.w, ph.h, o, &scan) != 0) {
            state.SkipWithError("encode failed");
            return;
        }
        auto t1 = Clock::now();
        PeerEncode(ph, layout, luma, chroma, JDCT_IFAST, &peer);
        auto t2 = Clock::now();
        PeerEncode(ph, layout, luma, chroma, JDCT_ISLOW, &peerSlow);
        auto t3 = Clock::now();
        tOurs += Seconds(t0, t1);
        tPeer += Seconds(t1, t2);
        tSlow += Seconds(t2, t3);
        minOurs = std::min(minOurs, Seconds(t0, t1));
        minPeer = std::min(minPeer, Seconds(t1, t2));
        ++n;
    }
    // ratio: against the peer's fast DCT (the kind ours is); ratio_islow: its default.
    Report(state, tOurs, tPeer, n);
    state.counters["ratio_min"] = minPeer > 0 ? minOurs / minPeer : 0;
    state.counters["ratio_islow"] = tSlow > 0 ? tOurs / tSlow : 0;
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = LoadAverage();
    const double mp = double(ph.w) * ph.h / 1e6;
    state.counters["ours_MPps"] = tOurs > 0 ? mp * n / tOurs : 0;
    state.counters["peer_MPps"] = tPeer > 0 ? mp * n / tPeer : 0;
    std::vector<uint8_t> ours = jpegwrap::WrapScan(uint16_t(ph.w), uint16_t(ph.h), t, scan.data(), scan.size());
    state.counters["ours_bytes"] = double(ours.size());
    state.counters["peer_bytes"] = double(peer.size());
    state.counters["ours_psnr"] = Psnr(ours, ph);
    state.counters["peer_psnr"] = Psnr(peer, ph);
    state.counters["simd"] = std::getenv("JSIMD_FORCENONE") ? 0 : 1;
}

// ourQ: our Q factor scale (ourQ25 is about cjpeg -quality 75, ourQ75 about 33).
#define ENCODE_CASES(name, layout)                                                                              \
    BENCHMARK_CAPTURE(Encode12, photo12_4000x3000_##name##_ourQ25, layout, 25)->Unit(benchmark::kMillisecond)->Iterations(5); \
    BENCHMARK_CAPTURE(Encode12, photo12_4000x3000_##name##_ourQ50, layout, 50)->Unit(benchmark::kMillisecond)->Iterations(5); \
    BENCHMARK_CAPTURE(Encode12, photo12_4000x3000_##name##_ourQ75, layout, 75)->Unit(benchmark::kMillisecond)->Iterations(5); \
    BENCHMARK_CAPTURE(Encode12, photo12_4000x3000_##name##_ourQ90, layout, 90)->Unit(benchmark::kMillisecond)->Iterations(5);
ENCODE_CASES(2x1, 0)
ENCODE_CASES(1x1, 1)
ENCODE_CASES(2x2, 2)
ENCODE_CASES(4x1, 3)

long StatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// Peak resident memory added by compressing a 4000 x 4000 24-bit Targa (48 MB)
// read straight from its file: the band budget bounds it, not the image size.
void TargaPeakMemory(benchmark::State& state) {
    if (!Need(state, Images() + "/photo12.ppm")) return;
    const std::string tga = WorkDir() + "/big4000.tga";
    if (!Exists(tga)) {
        std::ofstream f(tga, std::ios::binary);
        const uint8_t head[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 24, 0x20};
        f.write(reinterpret_cast<const char*>(head), 18);
        std::vector<char> row(4000 * 3);
        for (int y = 0; y < 4000; ++y) {
            for (int x = 0; x < 4000; ++x) {
                row[x * 3] = char((x * 7 + y) & 255);
                row[x * 3 + 1] = char((x ^ y) & 255);
                row[x * 3 + 2] = char((y * 3) & 255);
            }
            f.write(row.data(), std::streamsize(row.size()));
        }
    }
    const std::string out = WorkDir() + "/big4000.cmp";
    double peakMb = 0, seconds = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM)
        long before = StatusKb("VmRSS:");
        auto t0 = Clock::now();
        int16_t rc = CompressTargaFile(tga.c_str(), out.c_str(), 0, 50, 0, 0);
        seconds += Seconds(t0, Clock::now());
        long peak = StatusKb("VmHWM:");
        if (rc != 1) {
            state.SkipWithError("compression failed");
            return;
        }
        peakMb = double(peak - before) / 1024.0;
    }
    state.counters["peak_added_MB"] = peakMb;
    state.counters["MPps"] = seconds > 0 ? 16.0 * double(state.iterations()) / seconds : 0;
}
BENCHMARK(TargaPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
