// Baseline JPEG decoding of the 12-megapixel photograph at each sampling
// layout (our Q factor 75, about cjpeg quality 33): our decoder on our encoder's scan against libjpeg-turbo
// (no fancy upsampling, as djpeg -nosmooth) on the same scan wrapped in JFIF
// markers, with its fast integer DCT (its default beside it). Run once as is and once with JSIMD_FORCENONE=1 for the peer
// without SIMD; the "simd" counter says which.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/peerbench.h"
#include "codec/codec.h"
#include "tests/support/decodemem.h"
#include "tests/support/encodemem.h"
#include "tests/support/jpegwrap.h"

namespace {

using namespace peerbench;

struct Photo {
    int w = 0, h = 0;
    std::vector<uint8_t> bgr;
};

// photo12.ppm as blue, green, red rows.
const Photo& LoadPhoto() {
    static Photo p = [] {
        Photo ph;
        if (!encodemem::ReadPpmBgr(Images() + "/photo12.ppm", &ph.w, &ph.h, &ph.bgr)) ph.bgr.clear();
        return ph;
    }();
    return p;
}

struct Coded {
    std::vector<uint8_t> scan, jfif;
    uint8_t luma[64], chroma[64];
    decodemem::Scan s;
};

const Coded* CodedPhoto(int layout) {
    static Coded cache[4];
    static bool made[4] = {};
    const Photo& ph = LoadPhoto();
    if (ph.bgr.empty()) return nullptr;
    Coded& c = cache[layout];
    if (!made[layout]) {
        encodemem::Options o;
        o.layout = layout;
        o.q = 75;
        if (encodemem::Encode(ph.bgr.data(), ph.w, ph.h, o, &c.scan) != 0) return nullptr;
        jpegwrap::StandardTables(&c.s, 75, layout, false, c.luma, c.chroma);
        c.s.width = uint16_t(ph.w);
        c.s.height = uint16_t(ph.h);
        c.s.data = c.scan.data();
        c.s.size = c.scan.size();
        jpegwrap::ScanTables t;
        jpegwrap::StandardTables(&t, 75, layout, false, c.luma, c.chroma);
        c.jfif = jpegwrap::WrapScan(uint16_t(ph.w), uint16_t(ph.h), t, c.scan.data(), c.scan.size());
        made[layout] = true;
    }
    return &c;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool PeerDecode(const std::vector<uint8_t>& jfif, J_DCT_METHOD dct, std::vector<uint8_t>* out) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jfif.data(), (unsigned long)jfif.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.dct_method = dct;
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = size_t(cinfo.output_width) * cinfo.output_components;
    out->resize(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        for (int i = 0; i < 16; ++i) {
            size_t y = cinfo.output_scanline + i < cinfo.output_height ? cinfo.output_scanline + i : cinfo.output_height - 1;
            rows[i] = out->data() + y * rowBytes;
        }
        jpeg_read_scanlines(&cinfo, rows, 16);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void Decode12(benchmark::State& state, int layout) {
    if (!Need(state, Images() + "/photo12.ppm")) return;
    const Coded* c = CodedPhoto(layout);
    if (c == nullptr) {
        state.SkipWithError("encoding the photograph failed");
        return;
    }
    std::vector<uint8_t> ours, peer;
    // The rows are reused as they are, as the peer's are: clearing 36 MB
    // first is no part of decoding.
    decodemem::Options o;
    o.clearPixels = false;
    double tOurs = 0, tPeer = 0, tSlow = 0, minOurs = 1e30, minPeer = 1e30, cpuOurs = 0, cpuPeer = 0;
    int64_t n = 0;
    const double loadStart = LoadAverage();
    state.counters["vector_level"] = ApplyVectorLevel();
    for (auto _ : state) {
        // Alternate who goes first, so neither always runs on a warm cache.
        for (int k = 0; k < 2; ++k) {
            auto t0 = Clock::now();
            const double c0 = ThreadSeconds();
            if ((k ^ int(n & 1)) == 0) {
                if (decodemem::Decode(c->s, o, &ours) != 0) {
                    state.SkipWithError("decode failed");
                    return;
                }
                const double t = Seconds(t0, Clock::now());
                cpuOurs += ThreadSeconds() - c0;
                tOurs += t;
                minOurs = t < minOurs ? t : minOurs;
            } else {
                if (!PeerDecode(c->jfif, JDCT_IFAST, &peer)) {
                    state.SkipWithError("peer decode failed");
                    return;
                }
                const double t = Seconds(t0, Clock::now());
                cpuPeer += ThreadSeconds() - c0;
                tPeer += t;
                minPeer = t < minPeer ? t : minPeer;
            }
        }
        auto t0 = Clock::now();
        PeerDecode(c->jfif, JDCT_ISLOW, &peer);
        tSlow += Seconds(t0, Clock::now());
        ++n;
    }
    // ratio: against the peer's fast integer DCT, closest to our 16-bit one;
    // ratio_islow: against its default.
    Report(state, tOurs, tPeer, n);
    state.counters["ratio_islow"] = tSlow > 0 ? tOurs / tSlow : 0;
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = LoadAverage();
    // The fastest run of each, less disturbed by other load on the machine.
    state.counters["ratio_min"] = minPeer > 0 ? minOurs / minPeer : 0;
    // Processor time of this thread alone: on a loaded machine, time spent
    // waiting for a core is left out of both sides.
    state.counters["ratio_cpu"] = cpuPeer > 0 ? cpuOurs / cpuPeer : 0;
    const double mp = double(c->s.width) * c->s.height / 1e6;
    state.counters["ours_MPps"] = tOurs > 0 ? mp * n / tOurs : 0;
    state.counters["peer_MPps"] = tPeer > 0 ? mp * n / tPeer : 0;
    state.counters["simd"] = std::getenv("JSIMD_FORCENONE") ? 0 : 1;
}

BENCHMARK_CAPTURE(Decode12, photo12_4000x3000_2x1_ourQ75, 0)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(Decode12, photo12_4000x3000_1x1_ourQ75, 1)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(Decode12, photo12_4000x3000_2x2_ourQ75, 2)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(Decode12, photo12_4000x3000_4x1_ourQ75, 3)->Unit(benchmark::kMillisecond)->Iterations(9);

// The same photograph in grey (one component, JFIF grey on the peer's
// side), decoded to one byte a pixel by both.
const Coded* CodedGreyPhoto() {
    static Coded c;
    static bool made = false;
    const Photo& ph = LoadPhoto();
    if (ph.bgr.empty()) return nullptr;
    if (!made) {
        std::vector<uint8_t> grey(size_t(ph.w) * ph.h);
        for (size_t i = 0; i < grey.size(); ++i) {
            const uint8_t* p = &ph.bgr[3 * i];
            grey[i] = uint8_t((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
        }
        encodemem::Options o;
        o.layout = 1;
        o.q = 75;
        o.bits = 8;
        if (encodemem::Encode(grey.data(), ph.w, ph.h, o, &c.scan) != 0) return nullptr;
        jpegwrap::StandardTables(&c.s, 75, 1, true, c.luma, c.chroma);
        c.s.width = uint16_t(ph.w);
        c.s.height = uint16_t(ph.h);
        c.s.data = c.scan.data();
        c.s.size = c.scan.size();
        jpegwrap::ScanTables t;
        jpegwrap::StandardTables(&t, 75, 1, true, c.luma, c.chroma);
        c.jfif = jpegwrap::WrapScan(uint16_t(ph.w), uint16_t(ph.h), t, c.scan.data(), c.scan.size());
        made = true;
    }
    return &c;
}

void Decode12Grey(benchmark::State& state) {
    if (!Need(state, Images() + "/photo12.ppm")) return;
    const Coded* c = CodedGreyPhoto();
    if (c == nullptr) return state.SkipWithError("encoding the grey photograph failed");
    decodemem::Options o;
    o.pixelBytes = 1;
    o.clearPixels = false;   // rows reused as they are, as the peer's are
    std::vector<uint8_t> ours, peer;
    double tOurs = 0, tPeer = 0;
    int64_t n = 0;
    const double loadStart = LoadAverage();
    state.counters["vector_level"] = ApplyVectorLevel();
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {   // who goes first alternates
            const auto t0 = Clock::now();
            const bool oursNow = (k ^ int(n & 1)) == 0;
            if (oursNow ? decodemem::Decode(c->s, o, &ours) != 0 : !PeerDecode(c->jfif, JDCT_IFAST, &peer)) {
                state.SkipWithError("decode failed");
                return;
            }
            (oursNow ? tOurs : tPeer) += Seconds(t0, Clock::now());
        }
        ++n;
    }
    Report(state, tOurs, tPeer, n);
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = LoadAverage();
    state.counters["simd"] = std::getenv("JSIMD_FORCENONE") ? 0 : 1;
}

BENCHMARK(Decode12Grey)->Name("Decode12/photo12_4000x3000_grey_ourQ75")->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
