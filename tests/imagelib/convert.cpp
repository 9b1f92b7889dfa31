// Converting one file: sources made by peer tools, every target read back by a
// peer, resizing on the way, refusals, and what a failure leaves on disk.
#include "imagelib/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bytes.h"
#include "support/testutil.h"
#include "tests/support/peers.h"
#include "imagelib/imagecheck.h"

namespace {

using testutil::Pnm;

// Runs cmd in the scratch directory and returns its output, with stderr merged in so a tool's
// complaint can go into a failure message. The parentheses make the redirect cover a whole chain
// such as "rm -f t.ppm; tgatoppm ...". Callers that pass no status ignore the exit code; there a
// failed tool shows up at the next assertion on the file it should have made.
std::string Sh(const testutil::ScratchDir& dir, const std::string& cmd, int* status = nullptr) {
    std::string out;
    int rc = testutil::Run("cd " + testutil::Quote(dir.path()) + " && (" + cmd + ") 2>&1", &out);
    if (status) *status = rc;
    return out;
}

// Many colours (for 24-bit targets) or eight flat colours in blocks, each a
// multiple of 8 (exact through a palette), or black and white only.
enum class Kind { Rich, Flat, BlackWhite };

// Builds the reference picture in memory. Rich divides by w - 1 and h - 1, so both sizes must be
// above 1. The result has three channels even for BlackWhite, so every kind is compared in the
// same way.
Pnm Source(Kind kind, int w, int h) {
    Pnm p;
    p.width = w;
    p.height = h;
    p.channels = 3;
    static const uint8_t flat[8][3] = {{0, 0, 0},     {248, 248, 248}, {200, 16, 16},  {16, 200, 16},
                                       {16, 16, 200}, {128, 128, 0},   {0, 128, 128}, {96, 64, 32}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t px[3];
            if (kind == Kind::Rich) {
                // Red runs from 0 to 255 across the width, so at 36 by 20 each pixel has its own
                // red and green pair: 720 colours, too many for a palette of 256. Blue wraps: x =
                // 35, y = 19 gives 175 + 171 = 346, stored as 90.
                px[0] = uint8_t(x * 255 / (w - 1)), px[1] = uint8_t(y * 255 / (h - 1)), px[2] = uint8_t((x * 5 + y * 9) & 255);
            } else if (kind == Kind::Flat) {
                // Blocks are 6 by 5 pixels, and each row of blocks starts three colours further
                // on. For x = 13, y = 6 the index is 2 + 1 * 3 = 5, which is {128, 128, 0}. At 36
                // by 20 the first two rows of blocks already use all eight colours.
                std::memcpy(px, flat[((x / 6) + (y / 5) * 3) % 8], 3);
            } else {
                std::memset(px, ((x / 4 + y / 3) % 2) ? 255 : 0, 3);
            }
            p.pixels.insert(p.pixels.end(), px, px + 3);
        }
    return p;
}

// One way to make a source file: the command in make must write exactly the name in file, because
// that name is what ConvertImageFile is given next.
struct Input {
    const char* name;
    int16_t format;
    const char* make;   // shell command from src.ppm to the source file
    const char* file;
};

// The switches on the TIFF and Targa commands ask the peers for uncompressed pixels.
const Input kInputs[] = {
    {"TIFF", FORMAT_TIFF, "pnmtotiff -none src.ppm > s.tif", "s.tif"},
    {"Targa", FORMAT_TARGA, "pamtotga -rgb -norle src.ppm > s.tga", "s.tga"},
    {"BMP", FORMAT_BMP, "ppmtobmp src.ppm > s.bmp", "s.bmp"},
    {"PCX", FORMAT_PCX, "ppmtopcx -24bit src.ppm > s.pcx", "s.pcx"},
    {"GIF", FORMAT_GIF, "ppmtogif src.ppm > s.gif", "s.gif"},   // palette sources only
};

struct Output {
    const char* name;
    int16_t kind;
    int16_t bits;
    // Must contain "t.out", since the test replaces that text with the real target name; without
    // it find would return npos and replace would throw.
    const char* read;   // shell command from t.out to t.ppm
};

// The TIFF, BMP and GIF readers may emit a bitmap or greymap when the picture allows it. Piping
// through ppmtoppm turns that into three channels, so the result can be compared with the source
// directly.
const Output kOutputs[] = {
    {"TIFF 24", FORMAT_TIFF, 24, "tifftopnm t.out | ppmtoppm > t.ppm"},
    {"TIFF 8", FORMAT_TIFF, 8, "tifftopnm t.out | ppmtoppm > t.ppm"},
    {"TIFF 1", FORMAT_TIFF, 1, "tifftopnm t.out | ppmtoppm > t.ppm"},
    {"Targa 24", FORMAT_TARGA, 24, "tgatoppm t.out > t.ppm"},
    {"Targa 8", FORMAT_TARGA, 8, "tgatoppm t.out > t.ppm"},
    {"BMP 24", FORMAT_BMP, 24, "bmptopnm t.out | ppmtoppm > t.ppm"},
    {"BMP 8", FORMAT_BMP, 8, "bmptopnm t.out | ppmtoppm > t.ppm"},
    {"BMP OS/2 24", FORMAT_BMP_OS2, 24, "bmptopnm t.out | ppmtoppm > t.ppm"},
    {"PCX 24", FORMAT_PCX, 24, "pcxtoppm t.out > t.ppm"},
    {"PCX 8", FORMAT_PCX, 8, "pcxtoppm t.out > t.ppm"},
    {"PCX 1", FORMAT_PCX, 1, "pcxtoppm t.out > t.ppm"},
    {"GIF 8", FORMAT_GIF, 8, "giftopnm t.out | ppmtoppm > t.ppm"},
    {"WMF 24", FORMAT_WMF, 24, "convert t.out -depth 8 ppm:t.ppm"},
};

using imagecheck::Differences;

// A macro and not a function, so that REQUIRE_TOOLS expands in the body of the test that uses it.
#define REQUIRE_CONVERT_PEERS()                                                                                 \
    REQUIRE_TOOLS("pnmtotiff", "pamtotga", "ppmtobmp", "ppmtopcx", "ppmtogif", "tifftopnm", "tgatoppm", "bmptopnm", \
                  "pcxtoppm", "giftopnm", "ppmtoppm", "convert")

// Makes each source once per kind and converts it to every target able to hold its colours without
// loss beyond the palette tolerance. After the skips that is 4 * 6 conversions for Rich, 5 * 10
// for Flat and 5 * 12 for BlackWhite, 134 in all.
TEST(Convert, EverySourceToEveryTargetJudgedByPeers) {
    REQUIRE_CONVERT_PEERS();
    testutil::ScratchDir dir;
    // 36 is not a multiple of 8, so a 1-bit row ends in the middle of its fifth byte.
    const int w = 36, h = 20;
    for (Kind kind : {Kind::Rich, Kind::Flat, Kind::BlackWhite}) {
        Pnm src = Source(kind, w, h);
        ASSERT_TRUE(testutil::WritePnm(dir.file("src.ppm"), src));
        for (const Input& in : kInputs) {
            if (in.format == FORMAT_GIF && kind == Kind::Rich) continue;   // above 256 colours
            int status;
            std::string msg = Sh(dir, in.make, &status);
            ASSERT_EQ(status, 0) << in.make << ": " << msg;
            for (const Output& out : kOutputs) {
                // Palette targets need at most 256 colours, 1 bit black and white.
                if (out.bits == 8 && kind == Kind::Rich) continue;
                if (out.bits == 1 && kind != Kind::BlackWhite) continue;
                // A palette source gives a palette metafile (DIB_PAL_COLORS), which
                // ImageMagick's reader cannot draw; the metafile tests walk those.
                if (out.kind == FORMAT_WMF && kind != Kind::Rich) continue;
                SCOPED_TRACE(std::string(in.name) + " -> " + out.name);
                // Named by kind: ImageMagick knows a metafile only by its extension.
                std::string ext = out.kind == FORMAT_WMF ? "wmf" : "out";
                // The name is reused from one conversion to the next, so most of them also have to
                // replace an existing target.
                std::string target = dir.file("t." + ext);
                ASSERT_EQ(ConvertImageFile(dir.file(in.file).c_str(), in.format, target.c_str(), out.kind, 0, 0, out.bits), 1);
                std::string read = out.read;
                read.replace(read.find("t.out"), 5, "t." + ext);
                // The old t.ppm is removed first. ImageMagick writes its output without a shell
                // redirect, so if it failed, the previous picture could otherwise remain and be
                // compared in place of the new one.
                Sh(dir, "rm -f t.ppm; " + read);
                Pnm got;
                ASSERT_TRUE(testutil::ReadPnm(dir.file("t.ppm"), &got));
                // Palette targets: the reduction's colours are 5-bit codes, and entries
                // of equal code may stand in for each other.
                EXPECT_EQ(Differences(got, src, out.bits == 8 ? 8 : 0), 0);
                if (out.kind == FORMAT_BMP_OS2) {
                    std::vector<uint8_t> f = testutil::ReadFile(target);
                    ASSERT_GT(f.size(), 18u);
                    // The BMP file header takes 14 bytes, and the next four hold the size of the
                    // header that follows: 12 for OS/2. The size check above keeps bytes 14 to 17
                    // within the file.
                    EXPECT_EQ(load_u32le(&f[14]), 12u) << "12-byte header";
                }
            }
        }
    }
    // Only the sources and the last target are left: no temporary files.
    for (const std::string& name : dir.list()) EXPECT_EQ(name.find(".TMP"), std::string::npos) << name;
}

TEST(Convert, ResizeOnTheWay) {
    REQUIRE_CONVERT_PEERS();
    testutil::ScratchDir dir;
    Pnm src = Source(Kind::Rich, 30, 14);
    ASSERT_TRUE(testutil::WritePnm(dir.file("src.ppm"), src));
    Sh(dir, "pnmtotiff -none src.ppm > s.tif");
    std::string target = dir.file("t.tif");
    // 30 by 14 becomes 60 by 42, a factor of 2 across and 3 down. Whole factors make the expected
    // pixels exact.
    ASSERT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, target.c_str(), FORMAT_TIFF, 60, 42, 24), 1);
    Sh(dir, "tifftopnm t.tif > t.ppm");
    Pnm got;
    ASSERT_TRUE(testutil::ReadPnm(dir.file("t.ppm"), &got));
    ASSERT_EQ(got.width, 60);
    ASSERT_EQ(got.height, 42);
    int off = 0;
    for (int y = 0; y < 42; ++y)
        for (int x = 0; x < 60; ++x)
            off += std::memcmp(&got.pixels[size_t(3 * (y * 60 + x))], &src.pixels[size_t(3 * ((y / 3) * 30 + x / 2))], 3) != 0;
    EXPECT_EQ(off, 0);
    // One size 0: the size is kept.
    ASSERT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, target.c_str(), FORMAT_TIFF, 0, 100, 24), 1);
    Sh(dir, "tifftopnm t.tif > t.ppm");
    ASSERT_TRUE(testutil::ReadPnm(dir.file("t.ppm"), &got));
    EXPECT_EQ(Differences(got, src), 0);
    // A size the resize cannot make.
    EXPECT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, target.c_str(), FORMAT_TIFF, 1, 100, 24), ERR_RANGE);
}

TEST(Convert, EpsAndWmfTargets) {
    REQUIRE_TOOLS("gs", "pnmtotiff");
    testutil::ScratchDir dir;
    ASSERT_TRUE(testutil::WritePnm(dir.file("src.ppm"), Source(Kind::Flat, 40, 24)));
    Sh(dir, "pnmtotiff -none src.ppm > s.tif");
    ASSERT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, dir.file("t.eps").c_str(), FORMAT_EPS, 0, 0, 8), 1);
    int status;
    // At 57.6 dots per inch a dot is 72 / 57.6 = 1.25 points. With -dEPSCrop, an output of 40 by
    // 24 dots therefore means a bounding box of about 50 by 30 points.
    Sh(dir, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r57.6 -dEPSCrop -sOutputFile=o.pgm t.eps", &status);
    EXPECT_EQ(status, 0);
    Pnm got;
    ASSERT_TRUE(testutil::ReadPnm(dir.file("o.pgm"), &got));
    EXPECT_EQ(got.width, 40);
    EXPECT_EQ(got.height, 24);
    EXPECT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, dir.file("t.eps").c_str(), FORMAT_EPS, 0, 0, 24),
              ERR_UNSUPPORTED);
    ASSERT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, dir.file("t.wmf").c_str(), FORMAT_WMF, 0, 0, 8), 1);
    std::vector<uint8_t> f = testutil::ReadFile(dir.file("t.wmf"));
    ASSERT_GT(f.size(), 18u);
    // A metafile header stores the file's total size at offset 6, counted in 16-bit words, hence
    // the factor of 2.
    EXPECT_EQ(load_u32le(&f[6]) * 2, f.size());
}

TEST(Convert, RefusalsAndFailuresLeaveTheTargetAlone) {
    testutil::ScratchDir dir;
    ASSERT_TRUE(testutil::WritePnm(dir.file("src.ppm"), Source(Kind::Rich, 20, 10)));
    REQUIRE_TOOLS("pnmtotiff");
    Sh(dir, "pnmtotiff -none src.ppm > s.tif");
    std::string target = dir.file("t.tif");
    // Three bytes that are no image: if a refused call truncated or wrote the target, the
    // comparison further down would show it.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(testutil::WriteFile(target, old));
    // Taken before the first refusal, so that a block or file handle left behind by any of the
    // calls below changes the totals compared at the end.
    int live = KernelLiveBlocks(), files = KernelOpenFiles();

    // Compressed formats and unknown codes: refused before anything is opened.
    EXPECT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_JFIF, dir.file("n.tif").c_str(), FORMAT_TIFF, 0, 0, 24),
              ERR_UNSUPPORTED);
    // From here on the calls name the existing target, so its contents are at stake as well as the
    // return code.
    EXPECT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_VORN, target.c_str(), FORMAT_TIFF, 0, 0, 24),
              ERR_UNSUPPORTED);
    EXPECT_EQ(ConvertImageFile(dir.file("none.tif").c_str(), FORMAT_TIFF, target.c_str(), FORMAT_TIFF, 0, 0, 24),
              ERR_OPEN);
    EXPECT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, target.c_str(), 5, 0, 0, 24), ERR_UNSUPPORTED);
    EXPECT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, target.c_str(), FORMAT_TIFF, 0, 0, 4),
              ERR_UNSUPPORTED);
    // Failing the first write tests a conversion that has stored nothing yet; failing the third
    // tests one that has already put out part of its data.
    for (int n : {1, 3}) {
        KernelFailCall(FAULT_WRITE, n);
        EXPECT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, target.c_str(), FORMAT_TIFF, 0, 0, 24),
                  ERR_WRITE);
        // Disarms the fault. The successful conversion at the end needs working writes.
        KernelFailCall(FAULT_WRITE, 0);
    }
    EXPECT_EQ(testutil::ReadFile(target), old);
    std::vector<std::string> names = dir.list();
    // The whole directory is compared, in order. It would reveal a leftover temporary file as well
    // as n.tif, the new target named in the first refusal.
    const std::vector<std::string> want = {"s.tif", "src.ppm", "t.tif"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(KernelLiveBlocks(), live);
    EXPECT_EQ(KernelOpenFiles(), files);
    // Success replaces the old target.
    ASSERT_EQ(ConvertImageFile(dir.file("s.tif").c_str(), FORMAT_TIFF, target.c_str(), FORMAT_TIFF, 0, 0, 24), 1);
    EXPECT_NE(testutil::ReadFile(target), old);
    EXPECT_EQ(dir.list(), want);
}

}  // namespace
