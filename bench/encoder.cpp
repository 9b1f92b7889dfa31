// Baseline JPEG encoding of the 12-megapixel photograph at Q 25, 50, 75 and 90
// in every sampling layout: our encoder against libjpeg-turbo's baseline
// encoder with the same quantisation tables and sampling, on the same pixels
// in the same run; output size and PSNR (both decoded by libjpeg) beside the
// speed. Run once as is and once with JSIMD_FORCENONE=1 for the peer without
// SIMD; the "simd" counter says which. The names say which scale each Q is on:
// ourQ is our Q factor (ourQ25 is about cjpeg -quality 75, ourQ75 about 33); one
// row sets ourQ25 beside cjpeg -quality 75 with the peer's own tables. The
// PeakMemory cases measure compressing 4000 x 4000 sources, each in a child
// process of its own, to the own format, JFIF and JTIF.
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
#include <unistd.h>

#include "bench/peerbench.h"
#include "codec/codec.h"
#include "codec/compress.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"
#include "support/testutil.h"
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
    if (lumaZz == nullptr) {
        jpeg_set_quality(&c, 75, TRUE);   // cjpeg -quality 75: the peer's own tables
    } else {
        unsigned int natural[2][64];
        for (int i = 0; i < 64; ++i) {
            natural[0][ZIGZAG_ORDER[i]] = lumaZz[i];
            natural[1][ZIGZAG_ORDER[i]] = chromaZz[i];
        }
        jpeg_add_quant_table(&c, 0, natural[0], 100, TRUE);
        jpeg_add_quant_table(&c, 1, natural[1], 100, TRUE);
    }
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

// peerQuality75: the peer codes at cjpeg -quality 75 with its own tables, not ours.
void Encode12(benchmark::State& state, int layout, int q, bool peerQuality75 = false) {
    if (!Need(state, Images() + "/photo12.ppm")) return;
    const Photo& ph = Photo12();
    if (ph.bgr.empty()) {
        state.SkipWithError("photo12.ppm unreadable");
        return;
    }
    uint8_t luma[64], chroma[64];
    jpegwrap::ScanTables t;
    jpegwrap::StandardTables(&t, q, layout, false, luma, chroma);
    const uint8_t* peerLuma = peerQuality75 ? nullptr : luma;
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
        PeerEncode(ph, layout, peerLuma, chroma, JDCT_IFAST, &peer);
        auto t2 = Clock::now();
        PeerEncode(ph, layout, peerLuma, chroma, JDCT_ISLOW, &peerSlow);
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
BENCHMARK_CAPTURE(Encode12, photo12_4000x3000_2x1_ourQ25_vs_cjpegQuality75, 0, 25, true)
    ->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- peak memory -------------------------------------------------------------

constexpr int kBigSide = 4000;

// Pixel (x, y) of the 4000 x 4000 sources: the photograph, its rows repeated.
const uint8_t* BigPixel(int x, int y) {
    const Photo& ph = Photo12();
    return &ph.bgr[(size_t(y % ph.h) * size_t(ph.w) + size_t(x % ph.w)) * 3];
}

void PutLe16(std::string* s, int v) {
    s->push_back(char(v & 255));
    s->push_back(char((v >> 8) & 255));
}

// A 24-bit Targa, rows in either order, raw or run-length (raw packets of 128 pixels).
bool WriteBigTarga(const std::string& path, bool topDown, bool rle) {
    std::ofstream f(path, std::ios::binary);
    std::string h = {0, 0, char(rle ? 10 : 2), 0, 0, 0, 0, 0};
    PutLe16(&h, 0);
    PutLe16(&h, 0);
    PutLe16(&h, kBigSide);
    PutLe16(&h, kBigSide);
    h.push_back(24);
    h.push_back(char(topDown ? 0x20 : 0));
    f.write(h.data(), std::streamsize(h.size()));
    std::string row;
    for (int r = 0; r < kBigSide; ++r) {
        const int y = topDown ? r : kBigSide - 1 - r;
        row.clear();
        for (int x = 0; x < kBigSide; ++x) {
            if (rle && x % 128 == 0) row.push_back(char(std::min(128, kBigSide - x) - 1));
            row.append(reinterpret_cast<const char*>(BigPixel(x, y)), 3);
        }
        f.write(row.data(), std::streamsize(row.size()));
    }
    return bool(f);
}

// The other sources through our writers, from a 24-bit or 8-bit (grey palette) bitmap.
bool WriteBigThroughBitmap(const std::string& path, int bits, int16_t (*save)(const char*, BitmapHandle*, int16_t)) {
    BitmapHandle b{};
    InitBitmapHandle(&b, kBigSide, kBigSide, int16_t(bits));
    if (AllocateBitmap(&b, STORAGE_MEMORY) != 1) return false;
    for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    std::vector<uint8_t> row(b.rowBytes);
    LockBitmap(&b);
    for (int y = 0; y < kBigSide; ++y) {
        for (int x = 0; x < kBigSide; ++x) {
            const uint8_t* p = BigPixel(x, y);
            if (bits == 8) row[size_t(x)] = p[1];
            else std::memcpy(&row[size_t(x) * 3], p, 3);
        }
        PutBitmapRow(&b, row.data(), int16_t(y), b.rowBytes);
    }
    UnlockBitmap(&b);
    const bool ok = save(path.c_str(), &b, int16_t(bits)) == 1;
    FreeBitmap(&b);
    return ok;
}

int16_t SaveBmpPlain(const char* name, BitmapHandle* b, int16_t bits) { return SaveBmpImage(name, b, bits, 0); }

struct BigSource {
    const char* file;
    const char* front;   // tga, tif, bmp, pcx, gif
    int loadedBytes;     // 0: read row by row (band budget); else bytes a pixel of the whole image loaded
};


// Makes the source in the work directory once; its path, empty on failure.
std::string BigSourceFile(const char* name) {
    const std::string path = WorkDir() + "/" + name;
    if (Exists(path)) return path;
    const std::string n = name;
    bool ok = false;
    if (n == "b24.tga") ok = WriteBigTarga(path, false, false);
    else if (n == "t24.tga") ok = WriteBigTarga(path, true, false);
    else if (n == "b24rle.tga") ok = WriteBigTarga(path, false, true);
    else if (n == "rgb.tif") ok = WriteBigThroughBitmap(path, 24, SaveTiffImage);
    else if (n == "rgb.bmp") ok = WriteBigThroughBitmap(path, 24, SaveBmpPlain);
    else if (n == "rgb.pcx") ok = WriteBigThroughBitmap(path, 24, SavePcxImage);
    else if (n == "grey.gif") ok = WriteBigThroughBitmap(path, 8, SaveGifImage);
    else if (n == "grey.tga") ok = WriteBigThroughBitmap(path, 8, SaveTargaImage);
    else if (n == "grey.bmp") ok = WriteBigThroughBitmap(path, 8, SaveBmpPlain);
    return ok ? path : "";
}

// Compresses in a process of its own, started afresh (a forked one would reuse
// memory this one freed): the engine tests' child entry, beside this program in
// the build tree. The peak resident memory it added in MB, -1 when the run failed.
double ChildPeakAddedMb(const BigSource& s, const std::string& source, CompressedKind kind) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    std::string child = self;
    child = child.substr(0, child.rfind('/')) + "/../tests/codec_peakmemory";
    const std::string cmd = "GTEST_ALSO_RUN_DISABLED_TESTS=1 VORN_PEAK_SOURCE=" + testutil::Quote(source) +
                            " VORN_PEAK_FRONT=" + s.front + " VORN_PEAK_KIND=" + std::to_string(kind) +
                            " VORN_PEAK_TARGET=" + testutil::Quote(WorkDir() + "/peak.out") + " " +
                            testutil::Quote(child) + " --gtest_filter=PeakMemoryChild.DISABLED_Compress";
    std::string out;
    int rc = 0;
    long addedKb = 0;
    const size_t at = testutil::Run(cmd, &out) == 0 ? out.find("PEAK rc=") : std::string::npos;
    if (at == std::string::npos || std::sscanf(out.c_str() + at, "PEAK rc=%d added_kb=%ld", &rc, &addedKb) != 2 ||
        rc != 1)
        return -1;
    return double(addedKb) / 1024.0;
}

void PeakMemory(benchmark::State& state, BigSource s) {
    if (!Need(state, Images() + "/photo12.ppm")) return;
    if (Photo12().bgr.empty()) return state.SkipWithError("photo12.ppm unreadable");
    const std::string source = BigSourceFile(s.file);
    if (source.empty()) return state.SkipWithError("source not made");
    const struct { const char* name; CompressedKind kind; } kinds[] = {
        {"own", KIND_VORN}, {"jfif", KIND_JFIF}, {"jtif", KIND_JTIF}};
    for (auto _ : state) {
        for (const auto& k : kinds) {
            const double mb = ChildPeakAddedMb(s, source, k.kind);
            if (mb < 0) return state.SkipWithError("compression failed (or tests/codec_peakmemory not built)");
            state.counters[std::string("peak_added_MB_") + k.name] = mb;
        }
    }
    state.counters["budget_MB"] = double(kBigSide) * kBigSide * s.loadedBytes / 1048576.0 + 16.0;
}

const BigSource kBigSources[] = {
    {"b24.tga", "tga", 0},   {"t24.tga", "tga", 0},    {"b24rle.tga", "tga", 0},
    {"rgb.tif", "tif", 0},   {"rgb.bmp", "bmp", 0},    {"rgb.pcx", "pcx", 3},
    {"grey.gif", "gif", 1},  {"grey.tga", "tga", 1},   {"grey.bmp", "bmp", 1},
};
const char* const kBigNames[] = {
    "targa24_bottom_up", "targa24_top_down", "targa24_rle_bottom_up", "tiff24_temp_file", "bmp24_direct",
    "pcx24_memory",      "gif8_memory",      "targa8_memory",         "bmp8_memory",
};
const bool s_peakCases = [] {
    for (size_t i = 0; i < std::size(kBigSources); ++i)
        benchmark::RegisterBenchmark((std::string("PeakMemory/4000x4000_") + kBigNames[i]).c_str(), PeakMemory,
                                     kBigSources[i])
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

}  // namespace
