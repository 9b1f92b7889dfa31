// The encoder judged by an independent decoder: every scan we write, wrapped
// in standard markers, must decode with djpeg without warnings at every
// sampling layout, restart interval and size, and come close to the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "codec/codec.h"
#include "codec/encoder.h"
#include "codec/entropy.h"
#include "tests/support/encodemem.h"
#include "tests/support/jpegwrap.h"
#include "support/testutil.h"
#include "tests/support/peers.h"

namespace {

using testutil::Quote;

// Encodes generated pictures in memory, wraps each scan in a JPEG header whose tables come from
// here, has djpeg decode the file and measures the result against the source with Psnr. The q,
// layout, restart interval and depth given here must be those the scan was coded with, because the
// decoder learns its tables and sampling from the header alone. Other tests look straight at
// coefficients from ComputeForwardDct or at marker bytes in the raw scan. Decoder runs reuse fixed
// file names in one scratch directory, so within a test they must follow one another.
jpegwrap::ScanTables TablesFor(int layout, int bits, int q, uint16_t restart, uint8_t* luma, uint8_t* chroma) {
    jpegwrap::ScanTables t;
    jpegwrap::StandardTables(&t, q, layout, bits == 8, luma, chroma);
    t.restartInterval = restart;
    return t;
}

// PSNR of a decoded PNM against blue-green-red (or grey) source pixels.
double Psnr(const testutil::Pnm& img, const std::vector<uint8_t>& src, int bits) {
    const int bpp = bits / 8;
    double se = 0;
    size_t n = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* s = &src[(size_t(y) * img.width + x) * bpp];
            const uint8_t* d = &img.pixels[(size_t(y) * img.width + x) * img.channels];
            for (int c = 0; c < img.channels; ++c) {
                // PNM stores red first while the source stores blue first, so channel 0 is
                // compared with s[2] and channel 2 with s[0].
                int want = bpp == 1 ? s[0] : s[2 - c];
                double e = double(d[c]) - want;
                se += e * e;
                ++n;
            }
        }
    // Identical images have no error to divide by; 99 stands for a perfect match and keeps the
    // result finite. A mean squared error of 1 would give 10 log10(65025), about 48.1 dB.
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

struct Decoded {
    testutil::Pnm image;
    std::string warnings;
    bool ok = false;
};

// The image is read into memory before returning, so a later call may overwrite the same files.
// When djpeg fails, && stops before ReadPnm, and a picture left by an earlier call is not taken
// for this one.
Decoded Djpeg(const testutil::ScratchDir& dir, const std::vector<uint8_t>& jpeg) {
    Decoded d;
    std::string in = dir.file("scan.jpg"), out = dir.file("scan.pnm"), err = dir.file("err.txt");
    testutil::WriteFile(in, jpeg);
    int rc = testutil::Run("djpeg -outfile " + Quote(out) + " " + Quote(in) + " 2>" + Quote(err));
    std::vector<uint8_t> e = testutil::ReadFile(err);
    d.warnings.assign(e.begin(), e.end());
    d.ok = rc == 0 && testutil::ReadPnm(out, &d.image);
    return d;
}

struct SizeCase {
    int w, h;
};
// With MCUs 8, 16 or 32 pixels wide and 8 or 16 high, these cover a picture far smaller than an
// MCU, one exact block, one pixel past an MCU edge (17, 33) and 64x48, which every layout divides
// evenly.
const SizeCase kSizes[] = {{1, 1}, {7, 9}, {8, 8}, {17, 13}, {33, 17}, {64, 48}};
const uint16_t kRestarts[] = {0, 1, 2, 5};
const char* kLayoutNames[] = {"2x1", "1x1", "2x2", "4x1"};

TEST(Encoder, EveryLayoutSizeAndRestartDecodesCleanly) {
    REQUIRE_TOOLS("djpeg");
    testutil::ScratchDir dir;
    for (int bits : {24, 8, 32, 16}) {
        for (int layout = 0; layout < 4; ++layout) {
            if (bits == 8 && layout > 0) continue;
            for (const SizeCase& sz : kSizes) {
                for (uint16_t restart : kRestarts) {
                    SCOPED_TRACE(std::string(kLayoutNames[layout]) + " " + std::to_string(sz.w) + "x" +
                                 std::to_string(sz.h) + " restart " + std::to_string(restart) + " bits " +
                                 std::to_string(bits));
                    std::vector<uint8_t> src = encodemem::Photo(sz.w, sz.h, bits == 8 ? 8 : 24);
                    std::vector<uint8_t> px = src;
                    if (bits == 32 || bits == 16) {
                        px.assign(size_t(sz.w) * sz.h * (bits / 8), 0);
                        for (size_t i = 0; i < size_t(sz.w) * sz.h; ++i) {
                            const uint8_t* s = &src[i * 3];
                            if (bits == 32) {
                                std::copy(s, s + 3, &px[i * 4]);
                                px[i * 4 + 3] = 0x5A;
                            } else {
                                // Blue takes the low five bits: bytes 200, 100, 50 become 25, 12,
                                // 6 and pack to 0x1999, stored low byte first.
                                uint16_t v = uint16_t((s[0] >> 3) | ((s[1] >> 3) << 5) | ((s[2] >> 3) << 10));
                                px[i * 2] = uint8_t(v);
                                px[i * 2 + 1] = uint8_t(v >> 8);
                            }
                        }
                    }
                    encodemem::Options o;
                    o.layout = layout;
                    o.q = 50;
                    o.restart = restart;
                    o.bits = bits;
                    std::vector<uint8_t> scan;
                    ASSERT_EQ(encodemem::Encode(px.data(), sz.w, sz.h, o, &scan), 0);
                    uint8_t luma[64], chroma[64];
                    auto jpeg = jpegwrap::WrapScan(uint16_t(sz.w), uint16_t(sz.h),
                                                   TablesFor(layout, bits, 50, restart, luma, chroma), scan.data(),
                                                   scan.size());
                    Decoded d = Djpeg(dir, jpeg);
                    ASSERT_TRUE(d.ok) << d.warnings;
                    // djpeg can deliver a full picture and still complain about corrupt data, so
                    // d.ok alone would let a damaged scan through.
                    EXPECT_EQ(d.warnings, "");
                    // Psnr indexes src by the decoded size, so a wrong size must end the test
                    // before it reads outside the source.
                    ASSERT_EQ(d.image.width, sz.w);
                    ASSERT_EQ(d.image.height, sz.h);
                    // Tiny images of this pattern carry a whole colour swing per block.
                    const double floor = sz.w >= 33 ? (bits == 16 ? 26.0 : 28.0) : 15.0;
                    // 16-bit input is also held against the 24-bit original, so the three low bits
                    // dropped in packing count as error; hence its lower floor.
                    EXPECT_GT(Psnr(d.image, src, bits == 8 ? 8 : 24), floor);
                }
            }
        }
    }
}

// Against libjpeg-turbo's own encoder with the same tables and sampling.
TEST(Encoder, PsnrBesideCjpegAtEachQ) {
    REQUIRE_TOOLS("cjpeg");
    testutil::ScratchDir dir;
    const int w = 256, h = 192;
    std::vector<uint8_t> src = encodemem::Photo(w, h, 24, 7);
    testutil::Pnm ppm;
    ppm.width = w;
    ppm.height = h;
    ppm.channels = 3;
    ppm.pixels.resize(src.size());
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c) ppm.pixels[i * 3 + c] = src[i * 3 + 2 - c];
    ASSERT_TRUE(testutil::WritePnm(dir.file("src.ppm"), ppm));
    for (int layout = 0; layout < 4; ++layout) {
        for (int q : {10, 25, 50, 75, 90, 150}) {
            encodemem::Options o;
            o.layout = layout;
            o.q = q;
            std::vector<uint8_t> scan;
            ASSERT_EQ(encodemem::Encode(src.data(), w, h, o, &scan), 0);
            uint8_t luma[64], chroma[64];
            auto t = TablesFor(layout, 24, q, 0, luma, chroma);
            Decoded ours = Djpeg(dir, jpegwrap::WrapScan(w, h, t, scan.data(), scan.size()));
            ASSERT_TRUE(ours.ok);
            // The same tables for cjpeg, in natural order.
            std::string tables;
            for (const uint8_t* zz : {luma, chroma}) {
                int natural[64];
                // Entry 2 of the zig-zag table, for example, belongs at natural index 8, which is
                // row 1, column 0.
                for (int i = 0; i < 64; ++i) natural[ZIGZAG_ORDER[i]] = zz[i];
                for (int i = 0; i < 64; ++i) tables += std::to_string(natural[i]) + (i % 8 == 7 ? "\n" : " ");
            }
            testutil::WriteFile(dir.file("q.txt"), std::vector<uint8_t>(tables.begin(), tables.end()));
            static const char* sample[4] = {"2x1", "1x1", "2x2", "4x1"};
            ASSERT_EQ(testutil::Run("cjpeg -baseline -qtables " + Quote(dir.file("q.txt")) + " -sample " +
                                    sample[layout] + " -outfile " + Quote(dir.file("peer.jpg")) + " " +
                                    Quote(dir.file("src.ppm"))),
                      0);
            Decoded peer = Djpeg(dir, testutil::ReadFile(dir.file("peer.jpg")));
            ASSERT_TRUE(peer.ok);
            double a = Psnr(ours.image, src, 24), b = Psnr(peer.image, src, 24);
            std::printf("layout %s Q %3d: ours %.2f dB, cjpeg %.2f dB, gap %+.2f\n", sample[layout], q, a, b, a - b);
            // The margin is one-sided: against 34.0 dB from cjpeg anything above 33.5 passes, and
            // a better result has no limit.
            EXPECT_GT(a, b - 0.5) << "layout " << sample[layout] << " Q " << q;
        }
    }
}

// Coefficient-level checks of the transform and quantiser.
TEST(Encoder, UniformBlocksGiveDcAlone) {
    uint8_t zz[64];
    for (int i = 0; i < 64; ++i) zz[i] = 2;  // finest step
    void* form = nullptr;
    ASSERT_EQ(BuildQuantScaling(1, zz, &form), 0);
    // The levels cover the middle, both ends and a value between: 77 lies 51 below the middle, so
    // its DC is 8 * -51 / 2 = -204, while 0 gives -512.
    for (int level : {128, 0, 255, 77}) {
        int16_t block[64], out[64];
        for (auto& v : block) v = int16_t((level - 128) * 128);
        ComputeForwardDct(block, form, out);
        // F(0,0) = 8 (level - 128); quantised by 2.
        EXPECT_NEAR(out[0], 8 * (level - 128) / 2.0, 1.0) << level;
        for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << level << " at " << i;
    }
    // EXPECT lets the loops run on after a mismatch, so the scaling table is freed here even when
    // a check fails.
    FreeCodecMemory(form);
}

TEST(Encoder, MatchesReferenceDctWithinOneUnit) {
    uint8_t zz[64];
    for (int i = 0; i < 64; ++i) zz[i] = uint8_t(2 + (i * 7) % 40);
    void* form = nullptr;
    ASSERT_EQ(BuildQuantScaling(1, zz, &form), 0);
    uint32_t s = 99;
    for (int trial = 0; trial < 200; ++trial) {
        int16_t block[64], out[64];
        double x[64];
        for (int i = 0; i < 64; ++i) {
            s = s * 1664525u + 1013904223u;
            int v = int(s >> 24) - 128;
            if (trial % 3 == 0) v = (i % 2) ? 127 : -128;  // extreme checkerboard
            block[i] = int16_t(v * 128);
            x[i] = v;
        }
        ComputeForwardDct(block, form, out);
        const double kPi = 3.14159265358979323846;
        for (int i = 0; i < 64; ++i) {
            // out is in zig-zag order; the natural index splits into vertical frequency u and
            // horizontal frequency v, so i = 2 gives n = 8, u = 1, v = 0.
            int n = ZIGZAG_ORDER[i], u = n >> 3, v = n & 7;
            double f = 0;
            for (int yy = 0; yy < 8; ++yy)
                for (int xx = 0; xx < 8; ++xx)
                    f += x[yy * 8 + xx] * std::cos((2 * xx + 1) * v * kPi / 16) * std::cos((2 * yy + 1) * u * kPi / 16);
            // The scale of the JPEG forward DCT. A block of all -128 gives 0.25 * 0.5 * 64 * -128
            // = -1024 for DC, eight times the sample value.
            f *= 0.25 * (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5));
            // The fixed-point result may land one quantised step from the rounded reference: for
            // 3.6 the reference is 4, and 3, 4 or 5 pass.
            EXPECT_LE(std::fabs(out[i] - std::round(f / zz[i])), 1.0) << "trial " << trial << " coef " << i;
        }
    }
    FreeCodecMemory(form);
}

// With restart interval 2 the markers follow every second MCU, cycling D0..D7.
TEST(Encoder, RestartMarkersCycle) {
    const int w = 16 * 20, h = 8;  // 20 MCUs of 2x1
    std::vector<uint8_t> px = encodemem::Photo(w, h, 24);
    encodemem::Options o;
    o.restart = 2;
    std::vector<uint8_t> scan;
    ASSERT_EQ(encodemem::Encode(px.data(), w, h, o, &scan), 0);
    std::vector<int> markers;
    for (size_t i = 0; i + 1 < scan.size(); ++i)
        if (scan[i] == 0xFF && scan[i + 1] != 0) markers.push_back(scan[i + 1]);
    // 20 MCUs make 10 intervals with 9 gaps between them; the ninth marker is the first to wrap
    // from D7 back to D0.
    ASSERT_EQ(markers.size(), 9u);  // none after the last MCU
    for (size_t k = 0; k < markers.size(); ++k) EXPECT_EQ(markers[k], 0xD0 + int(k % 8));
}

// Every 0xFF in the scan is followed by a stuffed 0x00 when no restarts are used.
TEST(Encoder, FfBytesAreStuffed) {
    const int w = 128, h = 128;
    std::vector<uint8_t> px = encodemem::Photo(w, h, 24, 3);
    encodemem::Options o;
    o.q = 5;
    std::vector<uint8_t> scan;
    ASSERT_EQ(encodemem::Encode(px.data(), w, h, o, &scan), 0);
    int ff = 0;
    for (size_t i = 0; i < scan.size(); ++i)
        if (scan[i] == 0xFF) {
            ++ff;
            // A final 0xFF has no follower, so this must stop the test before scan[i + 1] is read.
            ASSERT_LT(i + 1, scan.size());
            EXPECT_EQ(scan[i + 1], 0);
        }
    EXPECT_GT(ff, 0);
}

}  // namespace
