// Group 3 coding (TIFF compression 2) of the A4 page (200 dpi) and of the
// 12-megapixel photograph dithered to 1 bit by our conversion, against libtiff's
// compression-2 coder on the same rows in the same process; and resize and 1-bit
// conversion of the 12-megapixel photograph against ImageMagick as a whole process
// on one thread, its plain read of the file subtracted (start-up and file handling
// remain: not like for like, and named so). Each line reports our time, the peer's on the same input in the same
// run, and the ratio (ours / peer; below 1 is faster).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peerbench.h"
#include "bench/tiffpeer.h"
#include "imagelib/bilevel.h"
#include "imagelib/bitmap.h"
#include "imagelib/ccitt.h"
#include "imagelib/fileio.h"
#include "imagelib/resize.h"
#include "imagelib/tiffread.h"
#include "imagelib/tiffwrite.h"
#include "imagelib/transform.h"

namespace {

using namespace peerbench;

struct Page {
    int width = 0, height = 0, rowBytes = 0;
    std::vector<uint8_t> bits;   // PBM rows: 1 is black
};

bool ReadPbm(const std::string& path, Page* page) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[3] = {};
    bool ok = std::fscanf(f, "%2s %d %d", magic, &page->width, &page->height) == 3 && std::strcmp(magic, "P4") == 0;
    std::fgetc(f);
    page->rowBytes = (page->width + 7) / 8;
    page->bits.resize(size_t(page->rowBytes) * size_t(page->height));
    ok = ok && std::fread(page->bits.data(), 1, page->bits.size(), f) == page->bits.size();
    std::fclose(f);
    return ok;
}

// Ours: the bi-level save's layout (one row per strip, tables patched afterwards).
bool OurG3Write(const Page& p, const std::string& name) {
    HFILE file = OpenFileMode(name.c_str(), 0x8302, 0x80);
    if (file < 0) return false;
    std::vector<uint32_t> sizes(size_t(p.height), uint32_t(p.rowBytes + 10));
    bool ok = WriteTiffHeader(file, int16_t(p.width), int16_t(p.height), 1, nullptr, uint16_t(p.height), sizes.data(),
                              1, 2) == 1;
    // Room for the worst row: single-pixel runs take 9 bits per 2 pixels.
    std::vector<uint8_t> out(std::max(size_t(4 * sizes[0]), size_t(9 * p.width + 7) / 16 + 16));
    FaxEncoderState st{};
    InitFaxEncoder(&st, int16_t(p.width), 0);   // PBM rows: white is 0
    st.outputBuffer = out.data();
    st.outputLimit = uint16_t(out.size());
    for (int y = 0; ok && y < p.height; ++y) {
        ok = EncodeFaxRows(&st, &p.bits[size_t(y) * size_t(p.rowBytes)], uint32_t(p.rowBytes), 0) == 1;
        sizes[size_t(y)] = st.outputIndex;
        ok = ok && _lwrite(file, out.data(), st.outputIndex) == st.outputIndex;
    }
    ok = ok && PatchTiffStripTags(file, sizes.data(), uint16_t(p.height)) == 1;
    EndFaxEncoder(&st);
    _lclose(file);
    return ok;
}

bool PeerG3Write(const Page& p, const std::string& name) {
    TIFF* t = LibtiffCreateBilevel(name, uint32_t(p.width), uint32_t(p.height), COMPRESSION_CCITTRLE, 1);
    if (!t) return false;
    std::vector<uint8_t> row(size_t(p.rowBytes));
    bool ok = true;
    for (int y = 0; ok && y < p.height; ++y) {
        std::memcpy(row.data(), &p.bits[size_t(y) * size_t(p.rowBytes)], row.size());
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(t);
    return ok;
}

// Ours: the file read at once (libtiff maps it), then every strip decoded.
bool OurG3Read(const std::string& name, std::vector<uint8_t>* rows) {
    HFILE file = OpenFileMode(name.c_str(), 0x8000, 0x100);
    if (file < 0) return false;
    TiffHeaderInfo header{};
    TiffInfo info{};
    bool ok = ReadTiffHeader(file, &header) && ReadTiffDirectory(file, &header, &info);
    int32_t size = DosFileLength(file);
    std::vector<uint8_t> data(size_t(size > 0 ? size : 0));
    ok = ok && size > 0 && _llseek(file, 0, 0) == 0 && _lread(file, data.data(), UINT(size)) == UINT(size);
    _lclose(file);
    FaxDecoderState st{};
    ok = ok && InitFaxDecoder(&st) == 1;
    const uint16_t rb = uint16_t((info.width + 7) / 8);
    rows->assign(size_t(rb) * info.height, 0);
    uint32_t row = 0;
    for (uint16_t s = 0; ok && s < info.stripCount && row < info.height; ++s) {
        uint32_t at = info.stripOffsets[s], n = info.stripByteCounts[s];
        ok = at <= data.size() && n <= data.size() - at;
        uint32_t count = info.rowsPerStrip < info.height - row ? info.rowsPerStrip : info.height - row;
        st.compressed = data.data() + at;
        st.compressedBytes = n;
        st.decoded = rows->data() + size_t(row) * rb;
        st.rowBytes = rb;
        st.width = int16_t(info.width);
        ok = ok && DecodeFaxRows(&st, int16_t(count)) == 1;
        row += count;
    }
    if (st.whiteTable) FreeFar(st.whiteTable);
    if (st.blackTable) FreeFar(st.blackTable);
    FreeTiffInfo(&info);
    return ok;
}

bool PeerG3Read(const std::string& name, std::vector<uint8_t>* rows) {
    TIFF* t = TIFFOpen(name.c_str(), "r");
    if (!t) return false;
    uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    tmsize_t rb = TIFFScanlineSize(t);
    rows->assign(size_t(rb) * h, 0);
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; ++y) ok = TIFFReadScanline(t, rows->data() + size_t(y) * size_t(rb), y, 0) == 1;
    TIFFClose(t);
    return ok;
}

// The photograph turned into 1 bit by our conversion, as PBM rows (made once).
const Page* DitheredPhoto() {
    static Page page;
    static bool tried = false;
    if (!tried && !Images().empty()) {
        tried = true;
        BitmapHandle b{};
        const std::string file = Images() + "/photo12.tif";
        if (LoadTiffImage(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0) == 1 && ConvertToBilevel(&b) == 1 &&
            b.bitsPerPixel == 1) {
            const bool whiteIsOne = b.colorTable[1].red > b.colorTable[0].red;
            page.width = b.width;
            page.height = b.height;
            page.rowBytes = (b.width + 7) / 8;
            page.bits.resize(size_t(page.rowBytes) * size_t(page.height));
            std::vector<uint8_t> row(b.rowBytes);
            for (int y = 0; y < b.height; ++y) {
                const int16_t r = (b.rowOrder & ROW_ORDER_BOTTOM_UP) ? int16_t(b.height - 1 - y) : int16_t(y);
                GetBitmapRow(&b, row.data(), r, b.rowBytes);
                for (int i = 0; i < page.rowBytes; ++i)
                    page.bits[size_t(y) * size_t(page.rowBytes) + size_t(i)] = whiteIsOne ? uint8_t(~row[size_t(i)]) : row[size_t(i)];
            }
        }
        FreeBitmap(&b);
    }
    return page.width ? &page : nullptr;
}

// The page, or the dithered photograph; skips the case when it cannot be had.
bool G3Input(benchmark::State& state, bool photo, Page* page) {
    std::string src = Images() + (photo ? "/photo12.tif" : "/page.pbm");
    if (!Need(state, src)) return false;
    TIFFSetWarningHandler(nullptr);
    if (photo) {
        const Page* p = DitheredPhoto();
        if (!p) state.SkipWithError("photo12.tif not converted");
        if (p) *page = *p;
        return p != nullptr;
    }
    if (!ReadPbm(src, page)) state.SkipWithError("page.pbm unreadable");
    return page->width > 0;
}

void G3Encode(benchmark::State& state, bool photo) {
    Page page;
    if (!G3Input(state, photo, &page)) return;
    std::string ours_file = WorkDir() + "/g3-ours.tif", peer_file = WorkDir() + "/g3-peer.tif";
    double ours = 0, peer = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool a = OurG3Write(page, ours_file);
        auto t1 = Clock::now();
        bool b = PeerG3Write(page, peer_file);
        auto t2 = Clock::now();
        if (!a || !b) return state.SkipWithError("G3 write failed");
        ours += Seconds(t0, t1);
        peer += Seconds(t1, t2);
        ++n;
    }
    Report(state, ours, peer, n);
}
void BM_G3Encode_A4Page_vs_libtiff(benchmark::State& state) { G3Encode(state, false); }
void BM_G3Encode_Dithered12MP_vs_libtiff(benchmark::State& state) { G3Encode(state, true); }

// The whole TIFF reader on the file (one read per strip through the file layer).
bool OurG3Load(const std::string& name, std::vector<uint8_t>*) {
    BitmapHandle bm{};
    int16_t r = LoadTiffImage(name.c_str(), &bm, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
    FreeBitmap(&bm);
    return r == 1;
}

// Both decode the same file, made by the peer's coder, one row per strip.
void G3Read(benchmark::State& state, bool (*ours_read)(const std::string&, std::vector<uint8_t>*), bool compare,
            bool photo) {
    Page page;
    if (!G3Input(state, photo, &page)) return;
    std::string file = WorkDir() + "/g3-decode.tif";
    if (!PeerG3Write(page, file)) return state.SkipWithError("G3 write failed");
    std::vector<uint8_t> a, b;
    double ours = 0, peer = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool x = ours_read(file, &a);
        auto t1 = Clock::now();
        bool y = PeerG3Read(file, &b);
        auto t2 = Clock::now();
        if (!x || !y || (compare && a != b)) return state.SkipWithError("G3 decodes differ");
        ours += Seconds(t0, t1);
        peer += Seconds(t1, t2);
        ++n;
    }
    Report(state, ours, peer, n);
}

void BM_G3Decode_A4Page_vs_libtiff(benchmark::State& state) { G3Read(state, OurG3Read, true, false); }
void BM_G3Load_A4Page_vs_libtiff(benchmark::State& state) { G3Read(state, OurG3Load, false, false); }
void BM_G3Decode_Dithered12MP_vs_libtiff(benchmark::State& state) { G3Read(state, OurG3Read, true, true); }
void BM_G3Load_Dithered12MP_vs_libtiff(benchmark::State& state) { G3Read(state, OurG3Load, false, true); }

// The photograph as a memory bitmap (loaded once).
BitmapHandle* Photo(bool grey) {
    static BitmapHandle photo{}, pal{};
    static bool tried[2] = {false, false};
    BitmapHandle* b = grey ? &pal : &photo;
    if (!tried[grey]) {
        tried[grey] = true;
        std::string file = grey ? Derived("gray12.tif", "convert $I/gray12.pgm -compress None $O")
                                : Images() + "/photo12.tif";
        if (file.empty() || LoadTiffImage(file.c_str(), b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0) != 1) *b = BitmapHandle{};
    }
    return b->width ? b : nullptr;
}

// Times op on a fresh copy of the photograph against the peer command's time
// less its plain read of the same file.
void AgainstIm(benchmark::State& state, bool grey, int16_t (*op)(BitmapHandle*), const std::string& peerArgs) {
    std::string src = Images() + (grey ? "/gray12.pgm" : "/photo12.ppm");
    if (!Need(state, src)) return;
    BitmapHandle* photo = Photo(grey);
    if (!photo) return state.SkipWithError("photo unreadable");
    double ours = 0, peer = 0;
    int64_t n = 0;
    for (auto _ : state) {
        BitmapHandle copy{};
        if (DuplicateBitmap(&copy, photo) != 1) return state.SkipWithError("no memory");
        copy.colorOrder = photo->colorOrder;
        auto t0 = Clock::now();
        int16_t r = op(&copy);
        ours += Seconds(t0, Clock::now());
        FreeBitmap(&copy);
        if (r != 1) return state.SkipWithError("operation failed");
        // The real ImageMagick binary when there is one: a stand-in "convert" first in
        // PATH would add its own start-up to both timings.
        static const std::string im = Exists("/usr/bin/convert-im6.q16") ? "/usr/bin/convert-im6.q16" : "convert";
        double both = TimeCommand(im + " -limit thread 1 " + src + " " + peerArgs + " null:");
        double read = TimeCommand(im + " -limit thread 1 " + src + " null:");
        peer += both > read ? both - read : both;
        ++n;
    }
    Report(state, ours, peer, n);
}

int16_t Shrink(BitmapHandle* b) { return ResizeBitmap(b, 3000, 2250); }
int16_t Enlarge(BitmapHandle* b) { return ResizeBitmap(b, 6000, 4500); }

void BM_Resize24_12MP_to_75pct_vs_convert_process_sample(benchmark::State& s) {
    AgainstIm(s, false, Shrink, "-sample 3000x2250!");
}
void BM_Resize24_12MP_to_150pct_vs_convert_process_sample(benchmark::State& s) {
    AgainstIm(s, false, Enlarge, "-sample 6000x4500!");
}
void BM_Bilevel24_12MP_vs_convert_process_ordered_dither(benchmark::State& s) {
    AgainstIm(s, false, ConvertToBilevel, "-colorspace Gray -ordered-dither o3x3");
}
void BM_Bilevel24_12MP_vs_convert_process_monochrome(benchmark::State& s) { AgainstIm(s, false, ConvertToBilevel, "-monochrome"); }
void BM_Bilevel8_12MP_vs_convert_process_ordered_dither(benchmark::State& s) {
    AgainstIm(s, true, ConvertToBilevel, "-ordered-dither o3x3");
}

}  // namespace

BENCHMARK(BM_G3Encode_A4Page_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_G3Decode_A4Page_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_G3Load_A4Page_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_G3Encode_Dithered12MP_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_G3Decode_Dithered12MP_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_G3Load_Dithered12MP_vs_libtiff)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Resize24_12MP_to_75pct_vs_convert_process_sample)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Resize24_12MP_to_150pct_vs_convert_process_sample)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Bilevel24_12MP_vs_convert_process_ordered_dither)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Bilevel24_12MP_vs_convert_process_monochrome)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Bilevel8_12MP_vs_convert_process_ordered_dither)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
