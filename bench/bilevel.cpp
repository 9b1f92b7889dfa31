// Bi-level coder against libtiff's Group 3 coder and JBIG1 on the same bits: the
// A4 page (page.tif, 1728 x 2200) and the 12-megapixel photograph turned into 1
// bit by our own conversion. Coding and decoding lines report our time, libtiff's
// and the ratio; the coding lines also carry the file sizes of our file at levels
// 0 to 2, our TIFF with Group 3 rows, libtiff's Group 3 (T.4 one-dimensional)
// and compression-2 files, and JBIG1's. Our Group 3 TIFF (compression 2) is timed
// against libtiff's compression 2 on the same rows (ours_g3_ratio) and against its
// compression 3 (ours_g3_vs_fax3_ratio).
// JBIG1 runs in process through libjbig (ratio_vs_jbig1): one layer, no resolution
// reduction, the encoder's defaults otherwise (three-line template, typical
// prediction, adaptive pixel moves up to 8, stripes of the default height), its
// file written and read through stdio as ours goes through our file layer. The
// old measure, pbmtojbg and jbgtopbm as processes less their start-up on a 1 x 1
// page (medians of 5), stays beside it as ratio_vs_jbig1_process. load_start and
// load_end are the one-minute load average around the case. The decoding lines
// check once, untimed, that our reader gave the input's rows.
#include <benchmark/benchmark.h>
#include <tiffio.h>

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/peerbench.h"
#include "bench/tiffpeer.h"
#include "codec/bilevel.h"
#include "imagelib/bilevel.h"
#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "imagelib/tiffread.h"

namespace {

using namespace peerbench;

// One 1-bit input, made once per run. Rows top first, 1 = white.
struct BilevelInput {
    bool ok = false;
    BitmapHandle bitmap{};
    std::vector<uint8_t> faxRows;   // 0 = white, as the fax coders take them
};

bool blb_make(BilevelInput* in, const std::string& file, bool convert) {
    if (!Exists(file)) return false;
    BitmapHandle& b = in->bitmap;
    if (LoadTiffImage(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0) != 1) return false;
    if (convert && ConvertToBilevel(&b) != 1) return false;
    if (b.bitsPerPixel != 1) return false;
    const bool whiteIsOne = b.colorTable[1].red > b.colorTable[0].red;
    const uint16_t packed = uint16_t((b.width + 7) / 8);
    in->faxRows.resize(size_t(packed) * b.height);
    std::vector<uint8_t> row(b.rowBytes);
    for (int16_t y = 0; y < b.height; ++y) {
        const int16_t r = (b.rowOrder & ROW_ORDER_BOTTOM_UP) ? int16_t(b.height - 1 - y) : y;
        GetBitmapRow(&b, row.data(), r, b.rowBytes);
        for (uint16_t i = 0; i < packed; ++i) in->faxRows[size_t(y) * packed + i] = whiteIsOne ? uint8_t(~row[i]) : row[i];
    }
    in->ok = true;
    return true;
}

BilevelInput* blb_page() {
    static BilevelInput in;
    static bool tried = false;
    if (!tried && !Images().empty()) blb_make(&in, Images() + "/page.tif", false);
    tried = true;
    return &in;
}

BilevelInput* blb_photo() {
    static BilevelInput in;
    static bool tried = false;
    if (!tried && !Images().empty()) blb_make(&in, Images() + "/photo12.tif", true);
    tried = true;
    return &in;
}

int64_t blb_size(const std::string& path) {
    const int32_t n = GetFileSizeByName(path.c_str());
    return n < 0 ? 0 : n;
}

// libtiff's coder, all rows in one strip; compression 3 (T.4, one-dimensional) or 2.
double blb_libtiff_write(const BilevelInput& in, const std::string& path, uint16_t compression) {
    const BitmapHandle& b = in.bitmap;
    const uint16_t packed = uint16_t((b.width + 7) / 8);
    auto t0 = Clock::now();
    TIFF* t = LibtiffCreateBilevel(path, uint32_t(b.width), uint32_t(b.height), compression, uint32_t(b.height));
    if (!t) return 0;
    std::vector<uint8_t> row(packed);
    for (int16_t y = 0; y < b.height; ++y) {
        std::copy(in.faxRows.begin() + size_t(y) * packed, in.faxRows.begin() + size_t(y + 1) * packed, row.begin());
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
    return Seconds(t0, Clock::now());
}

// Skips the case cleanly when its input could not be made.
bool blb_ready(benchmark::State& state, const BilevelInput& in) {
    TIFFSetWarningHandler(nullptr);
    if (Images().empty()) {
        state.SkipWithError("VORN_BENCH_IMAGES is not set");
        return false;
    }
    if (!in.ok) {
        state.SkipWithError("bench image missing");
        return false;
    }
    return true;
}

// The median of 5 timed runs of cmd.
double blb_median5(const std::string& cmd) {
    double t[5];
    for (double& x : t) x = TimeCommand(cmd);
    std::sort(t, t + 5);
    return t[2];
}

// Seconds of one JBIG1 tool on the page (its start-up, measured on a 1 x 1 page,
// taken off): "pbmtojbg IN.pbm OUT.jbg" or "jbgtopbm IN.jbg OUT.pbm". 0 when a run fails.
double blb_jbig_seconds(const std::string& stem, bool encode) {
    const std::string one = WorkDir() + "/one.pbm", oneJbg = WorkDir() + "/one.jbg";
    if (!Exists(oneJbg)) {
        FILE* f = std::fopen(one.c_str(), "wb");
        if (!f) return 0;
        std::fprintf(f, "P4\n1 1\n");
        std::fputc(0, f);
        std::fclose(f);
        if (!Sh("pbmtojbg " + one + " " + oneJbg)) return 0;
    }
    const std::string pbm = WorkDir() + "/" + stem + ".pbm", jbg = WorkDir() + "/" + stem + ".jbg";
    if (!Exists(jbg)) return 0;
    const std::string scratch = WorkDir() + "/jbig-out";
    const std::string tool = encode ? "pbmtojbg " : "jbgtopbm ";
    const double page = blb_median5(tool + (encode ? pbm : jbg) + " " + scratch);
    const double start = blb_median5(tool + (encode ? one : oneJbg) + " " + scratch);
    return page > start ? page - start : 0;
}

int64_t blb_jbig_size(const BilevelInput& in, const std::string& stem) {
    const BitmapHandle& b = in.bitmap;
    const std::string pbm = WorkDir() + "/" + stem + ".pbm", jbg = WorkDir() + "/" + stem + ".jbg";
    FILE* f = std::fopen(pbm.c_str(), "wb");
    if (!f) return 0;
    std::fprintf(f, "P4\n%d %d\n", b.width, b.height);   // 1 = black, as the fax rows
    std::fwrite(in.faxRows.data(), 1, in.faxRows.size(), f);
    std::fclose(f);
    if (!Sh("pbmtojbg " + pbm + " " + jbg)) return 0;
    return blb_size(jbg);
}

void blb_jbig_out(unsigned char* start, size_t len, void* file) { std::fwrite(start, 1, len, static_cast<FILE*>(file)); }

// Seconds of libjbig coding the rows into path; 0 when it fails.
double blb_jbig_encode(BilevelInput* in, const std::string& path) {
    const BitmapHandle& b = in->bitmap;
    auto t0 = Clock::now();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    unsigned char* plane = in->faxRows.data();   // 1 = black, as JBIG1 takes it
    jbg_enc_state s;
    jbg_enc_init(&s, (unsigned long)b.width, (unsigned long)b.height, 1, &plane, blb_jbig_out, f);
    jbg_enc_layers(&s, 0);
    jbg_enc_out(&s);
    jbg_enc_free(&s);
    const bool ok = std::fclose(f) == 0;
    return ok ? Seconds(t0, Clock::now()) : 0;
}

// Seconds of libjbig decoding path into its image; 0 when it fails or the image
// is not the rows.
double blb_jbig_decode(const BilevelInput& in, const std::string& path, bool check) {
    auto t0 = Clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    jbg_dec_state s;
    jbg_dec_init(&s);
    unsigned char buf[65536];
    int rc = JBG_EAGAIN;
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        size_t used = 0;
        rc = jbg_dec_in(&s, buf, got, &used);
        if (rc != JBG_EAGAIN) break;
    }
    std::fclose(f);
    const unsigned char* image = rc == JBG_EOK ? jbg_dec_getimage(&s, 0) : nullptr;
    const double t = Seconds(t0, Clock::now());
    bool ok = image != nullptr;
    if (ok && check) {
        ok = jbg_dec_getsize(&s) == in.faxRows.size() && std::equal(in.faxRows.begin(), in.faxRows.end(), image);
    }
    jbg_dec_free(&s);
    return ok ? t : 0;
}

void blb_encode(benchmark::State& state, BilevelInput* in, const char* stem) {
    if (!blb_ready(state, *in)) return;
    const double loadStart = LoadAverage();
    const std::string own = WorkDir() + "/" + stem + ".vrn", g3 = WorkDir() + "/" + stem + "-g3.tif";
    const std::string peer3 = WorkDir() + "/" + stem + "-libtiff-g3.tif";
    const std::string peer2 = WorkDir() + "/" + stem + "-libtiff-rle.tif";
    const std::string jbg = WorkDir() + "/" + stem + "-lib.jbg";
    double ours = 0, oursG3 = 0, peer = 0, peerC2 = 0, jbig = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (SaveBilevelImage(&in->bitmap, own.c_str(), BILEVEL_KIND_LEVEL_0) != 1) {
            state.SkipWithError("save failed");
            return;
        }
        auto t1 = Clock::now();
        if (SaveBilevelImage(&in->bitmap, g3.c_str(), BILEVEL_KIND_TIFF_CCITT) != 1) {
            state.SkipWithError("G3 save failed");
            return;
        }
        ours += Seconds(t0, t1);
        oursG3 += Seconds(t1, Clock::now());
        peer += blb_libtiff_write(*in, peer3, COMPRESSION_CCITTFAX3);
        peerC2 += blb_libtiff_write(*in, peer2, COMPRESSION_CCITTRLE);
        const double j = blb_jbig_encode(in, jbg);
        if (j <= 0) {
            state.SkipWithError("libjbig coding failed");
            return;
        }
        jbig += j;
        ++n;
    }
    Report(state, ours, peer, n);
    state.counters["ours_g3_s"] = oursG3 / double(n);
    state.counters["ours_g3_ratio"] = peerC2 > 0 ? oursG3 / peerC2 : 0;
    state.counters["ours_g3_vs_fax3_ratio"] = peer > 0 ? oursG3 / peer : 0;
    state.counters["jbig1_s"] = jbig / double(n);
    state.counters["ratio_vs_jbig1"] = ours / jbig;
    // Sizes.
    state.counters["own_l0_bytes"] = double(blb_size(own));
    for (int16_t kind : {BILEVEL_KIND_LEVEL_1, BILEVEL_KIND_LEVEL_2}) {
        const std::string p = WorkDir() + "/" + stem + "-l" + std::to_string(kind - 2) + ".vrn";
        SaveBilevelImage(&in->bitmap, p.c_str(), kind);
        state.counters["own_l" + std::to_string(kind - 2) + "_bytes"] = double(blb_size(p));
    }
    state.counters["ours_g3_bytes"] = double(blb_size(g3));
    state.counters["libtiff_g3_bytes"] = double(blb_size(peer3));
    state.counters["libtiff_mh_bytes"] = double(blb_size(peer2));
    state.counters["jbig1_bytes"] = double(blb_size(jbg));
    const double own0 = double(blb_size(own)), lt = double(blb_size(peer3));
    state.counters["own_l0_vs_libtiff_g3"] = lt > 0 ? own0 / lt : 0;
    blb_jbig_size(*in, stem);
    const double process = blb_jbig_seconds(stem, true);
    state.counters["ratio_vs_jbig1_process"] = process > 0 ? ours / double(n) / process : 0;
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = LoadAverage();
}

// Whether the bitmap our reader filled holds the input's rows (entry 0 black).
bool blb_rows_match(const BilevelInput& in, BitmapHandle* out) {
    const uint16_t packed = uint16_t((out->width + 7) / 8);
    const int shift = (8 - out->width % 8) % 8;   // bits past the width
    std::vector<uint8_t> row(out->rowBytes);
    for (int16_t y = 0; y < out->height; ++y) {
        const int16_t r = (out->rowOrder & ROW_ORDER_BOTTOM_UP) ? int16_t(out->height - 1 - y) : y;
        if (GetBitmapRow(out, row.data(), r, out->rowBytes) != out->rowBytes) return false;
        for (uint16_t i = 0; i < packed; ++i) {
            uint8_t diff = uint8_t(row[i] ^ ~in.faxRows[size_t(y) * packed + i]);
            if (i + 1 == packed) diff = uint8_t(diff >> shift);
            if (diff) return false;
        }
    }
    return true;
}

void blb_decode(benchmark::State& state, BilevelInput* in, const char* stem) {
    if (!blb_ready(state, *in)) return;
    const double loadStart = LoadAverage();
    const std::string own = WorkDir() + "/" + stem + "-dec.vrn", peer3 = WorkDir() + "/" + stem + "-dec-g3.tif";
    const std::string jbg = WorkDir() + "/" + stem + "-dec.jbg";
    if (SaveBilevelImage(&in->bitmap, own.c_str(), BILEVEL_KIND_LEVEL_0) != 1 ||
        blb_libtiff_write(*in, peer3, COMPRESSION_CCITTFAX3) <= 0 || blb_jbig_encode(in, jbg) <= 0) {
        state.SkipWithError("inputs not made");
        return;
    }
    if (blb_jbig_decode(*in, jbg, true) <= 0) {
        state.SkipWithError("libjbig does not give the rows back");
        return;
    }
    BitmapHandle out{};
    InitBitmapHandle(&out, in->bitmap.width, in->bitmap.height, 1);
    if (AllocateBitmap(&out, STORAGE_MEMORY) != 1) {
        state.SkipWithError("no memory");
        return;
    }
    double ours = 0, peer = 0, jbig = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (LoadBilevelImage(own.c_str(), &out) != 1) {
            state.SkipWithError("load failed");
            break;
        }
        ours += Seconds(t0, Clock::now());
        peer += LibtiffReadScanlines(peer3);
        const double j = blb_jbig_decode(*in, jbg, false);
        if (j <= 0) {
            state.SkipWithError("libjbig decoding failed");
            break;
        }
        jbig += j;
        ++n;
    }
    // Speed work on the reader must give the same rows: checked once, untimed.
    const bool same = n > 0 && blb_rows_match(*in, &out);
    FreeBitmap(&out);
    if (!n) return;
    if (!same) {
        state.SkipWithError("our rows differ from the input");
        return;
    }
    Report(state, ours, peer, n);
    state.counters["jbig1_s"] = jbig / double(n);
    state.counters["ratio_vs_jbig1"] = ours / jbig;
    blb_jbig_size(*in, stem);
    const double process = blb_jbig_seconds(stem, false);
    state.counters["ratio_vs_jbig1_process"] = process > 0 ? ours / double(n) / process : 0;
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = LoadAverage();
}

void BM_BilevelEncode_A4Page_vs_libtiff_and_jbig1(benchmark::State& state) { blb_encode(state, blb_page(), "page"); }
void BM_BilevelEncode_Photo12MP_vs_libtiff_and_jbig1(benchmark::State& state) { blb_encode(state, blb_photo(), "photo12"); }
void BM_BilevelDecode_A4Page_vs_libtiff_and_jbig1(benchmark::State& state) { blb_decode(state, blb_page(), "page"); }
void BM_BilevelDecode_Photo12MP_vs_libtiff_and_jbig1(benchmark::State& state) { blb_decode(state, blb_photo(), "photo12"); }

}  // namespace

BENCHMARK(BM_BilevelEncode_A4Page_vs_libtiff_and_jbig1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BilevelEncode_Photo12MP_vs_libtiff_and_jbig1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_BilevelDecode_A4Page_vs_libtiff_and_jbig1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BilevelDecode_Photo12MP_vs_libtiff_and_jbig1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
