// Palette reduction against ImageMagick's "-colors 256 +dither" on the photographs:
// our ReduceToPalette time, the peer's whole-process time on the same image in the
// same run, the ratio (ours / peer; below 1 is faster) and both results' PSNR
// against the original. The peer's time includes reading and writing the PPM.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/palette.h"

namespace {

using Clock = std::chrono::steady_clock;

// Samples are packed R, G, B with no row padding, so pixel (x, y) starts at (y * width + x) * 3.
// Use it only after ReadPpm returns true: a failed read can leave the sizes set and rgb empty or
// partly filled.
struct Ppm {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// One header number of a PNM file, skipping blanks and '#' comments.
bool PnmNumber(FILE* f, int* v) {
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(f);
        c = std::fgetc(f);
    }
    if (c < '0' || c > '9') return false;
    *v = 0;
    // With "1152 864" the first call stops on the blank after 1152, and the next call starts at
    // the 8.
    for (; c >= '0' && c <= '9'; c = std::fgetc(f)) *v = *v * 10 + (c - '0');
    return true;   // the one blank after the number is consumed
}

// Binary P6 with maxval 255.
bool ReadPpm(const std::string& path, Ppm* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int maxval = 0;
    // The && chain reads the fields in file order. PnmNumber eats just one character after maxval,
    // which leaves f on the first pixel byte, even one that looks like a blank or '#'.
    bool ok = std::fgetc(f) == 'P' && std::fgetc(f) == '6' && PnmNumber(f, &out->width) &&
              PnmNumber(f, &out->height) && PnmNumber(f, &maxval) && maxval == 255 && out->width > 0 &&
              out->height > 0;
    if (ok) {
        out->rgb.resize(size_t(out->width) * out->height * 3);
        ok = std::fread(out->rgb.data(), 1, out->rgb.size(), f) == out->rgb.size();
    }
    std::fclose(f);
    return ok;
}

// Averages the squared error over all channel samples; b must hold at least a.rgb.size() bytes. If
// every sample is off by 1, mse is 1 and the result about 48.13 dB. Identical images would divide
// by zero, so they get 99.
double Psnr(const Ppm& a, const uint8_t* b) {
    double se = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - b[i];
        se += d * d;
    }
    const double mse = se / double(a.rgb.size());
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// The real ImageMagick (a stand-in called convert may come first in PATH).
std::string ImageMagick() {
    for (const char* c : {"convert-im6.q16", "convert", "magick"}) {
        // A pipeline's status is that of grep, so a missing command or a version text without the
        // name fails the probe, and the next candidate is tried.
        const std::string probe = std::string(c) + " -version 2>/dev/null | grep -q ImageMagick";
        if (std::system(probe.c_str()) == 0) return c;
    }
    return "";
}

void BM_ReduceToPalette_vs_convert_process(benchmark::State& state, const char* name) {
    const char* dir = std::getenv("VORN_BENCH_IMAGES");
    Ppm image;
    if (dir == nullptr || !ReadPpm(std::string(dir) + "/" + name, &image)) {
        state.SkipWithError(dir ? "bench image missing" : "VORN_BENCH_IMAGES is not set");
        return;
    }
    const std::string im = ImageMagick();
    if (im.empty()) {
        state.SkipWithError("ImageMagick not found");
        return;
    }
    BitmapHandle src{};
    // The casts here and in the row copy bound the input: each side must fit int16_t, and width *
    // 3 must fit uint16_t, so at most 21845 pixels across. 4000 pixels give 12000 bytes.
    InitBitmapHandle(&src, int16_t(image.width), int16_t(image.height), 24);
    if (AllocateBitmap(&src, STORAGE_MEMORY) != 1) {
        state.SkipWithError("no storage for the source");
        return;
    }
    LockBitmap(&src);
    for (int y = 0; y < image.height; ++y)
        PutBitmapRow(&src, &image.rgb[size_t(y) * image.width * 3], int16_t(y), uint16_t(image.width * 3));

    BitmapHandle dst{};
    double ours = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Drops the previous run's result before the clock starts, so that only the reduction is
        // timed. The last result stays in dst for the PSNR below.
        FreeBitmap(&dst);
        const auto t0 = Clock::now();
        const int16_t rc = ReduceToPalette(&src, &dst, 0, 256);
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        ++runs;
        if (rc != 1) {
            state.SkipWithError("ReduceToPalette failed");
            break;
        }
    }
    std::vector<uint8_t> mapped(image.rgb.size());
    LockBitmap(&dst);
    std::vector<uint8_t> row(dst.rowBytes);
    for (int y = 0; y < image.height; ++y) {
        GetBitmapRow(&dst, row.data(), int16_t(y), dst.rowBytes);
        for (int x = 0; x < image.width; ++x) {
            // Each row byte is a colour table index. Expanding it to R, G, B in the layout of
            // image.rgb lets Psnr compare sample by sample.
            const RgbQuad& q = dst.colorTable[row[x]];
            uint8_t* p = &mapped[(size_t(y) * image.width + x) * 3];
            p[0] = q.red;
            p[1] = q.green;
            p[2] = q.blue;
        }
    }
    const double oursPsnr = Psnr(image, mapped.data());
    FreeBitmap(&dst);
    FreeBitmap(&src);

    // mkdtemp writes the generated name over the X's, so this must be a writable array, and work
    // points into it.
    char tmpl[] = "/tmp/vorn-bench-pal-XXXXXX";
    const char* work = mkdtemp(tmpl);
    double peer = 0, peerPsnr = 0;
    if (work != nullptr) {
        const std::string out = std::string(work) + "/out.ppm";
        const std::string cmd = im + " '" + dir + "/" + name + "' -colors 256 +dither '" + out + "' >/dev/null 2>&1";
        const auto t0 = Clock::now();
        const int status = std::system(cmd.c_str());
        peer = std::chrono::duration<double>(Clock::now() - t0).count();
        Ppm theirs;
        // Equal sizes keep Psnr within theirs.rgb. Otherwise peerPsnr stays 0, though the measured
        // time is still reported.
        if (status == 0 && ReadPpm(out, &theirs) && theirs.rgb.size() == image.rgb.size())
            peerPsnr = Psnr(image, theirs.rgb.data());
        // rmdir removes only an empty directory, so the output file goes first.
        std::remove(out.c_str());
        rmdir(work);
    }
    const double perRun = runs ? ours / double(runs) : 0;
    state.counters["ours_s"] = perRun;
    state.counters["peer_s"] = peer;
    // A ratio of 0 means there was no peer time, not a fast run; 0.5 s against 2 s gives 0.25.
    state.counters["ratio"] = peer > 0 ? perRun / peer : 0;
    state.counters["ours_psnr_dB"] = oursPsnr;
    state.counters["peer_psnr_dB"] = peerPsnr;
    std::printf("%s %dx%d: ReduceToPalette %.3f s, ImageMagick -colors 256 +dither %.3f s, ratio %.3f; "
                "PSNR ours %.2f dB, ImageMagick %.2f dB\n",
                name, image.width, image.height, perRun, peer, peer > 0 ? perRun / peer : 0.0, oursPsnr, peerPsnr);
}

// Our time is a mean over the iterations, three here and one for the larger image; the peer's
// command runs once, after the loop.
BENCHMARK_CAPTURE(BM_ReduceToPalette_vs_convert_process, photo1_1152x864_24bit, "photo1.ppm")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReduceToPalette_vs_convert_process, photo12_4000x3000_24bit, "photo12.ppm")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
