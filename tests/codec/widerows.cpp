// Rows wider than one 64 KiB strip block: files made by cjpeg decoded to
// bitmaps, Targa and BMP files, judged against djpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec/codec.h"
#include "codec/dfront.h"
#include "containertest.h"
#include "imagelib/bitmap.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"

namespace {

using containertest::DecodeOurs;
using containertest::MakePhoto;
using containertest::Psnr;
using testutil::Quote;

struct WideCase {
    int width;
    bool grey;
    const char* sample;   // cjpeg's -sample for colour files
};

// 65500 is the widest file cjpeg makes.
const WideCase kWideCases[] = {
    {21761, false, "1x1"}, {21761, false, "2x1"}, {21761, true, "1x1"},
    {30000, false, "1x1"}, {30000, false, "2x1"}, {30000, false, "2x2"}, {30000, true, "1x1"},
    {65500, false, "1x1"}, {65500, false, "2x1"}, {65500, true, "1x1"},
};
constexpr int kRows = 5;

// A peer's reading of an image file as RGB.
bool PeerRgb(const std::string& command, const std::string& path, testutil::Pnm* out) {
    if (testutil::Run(command + " " + Quote(path) + " > " + Quote(path + ".pnm") + " 2>/dev/null") != 0) return false;
    return testutil::ReadPnmRgb(path + ".pnm", out);
}

TEST(WideRows, PeerFilesWiderThanAStripBlock) {
    REQUIRE_TOOLS("cjpeg", "djpeg", "tgatoppm", "bmptoppm");
    for (const WideCase& c : kWideCases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.grey ? " grey" : " ") + c.sample);
        testutil::ScratchDir d;
        ASSERT_TRUE(testutil::WritePnm(d.file("s.ppm"), MakePhoto(c.width, kRows, c.grey)));
        const std::string jpg = d.file("w.jpg");
        const std::string opts = c.grey ? std::string("-grayscale") : std::string("-sample ") + c.sample;
        ASSERT_EQ(testutil::Run("cjpeg -baseline " + opts + " " + Quote(d.file("s.ppm")) + " > " + Quote(jpg)), 0);
        testutil::Pnm dj;
        ASSERT_TRUE(PeerRgb("djpeg -nosmooth -pnm", jpg, &dj));
        ASSERT_EQ(dj.width, c.width);

        // A bitmap row holds at most 65532 bytes and 32767 pixels.
        testutil::Pnm ours;
        const int16_t rc = DecodeOurs(jpg, &ours);
        if (3 * c.width <= 65532) {
            ASSERT_EQ(rc, 1);
            EXPECT_GE(Psnr(dj.pixels, ours.pixels), 40.0);
        } else {
            EXPECT_EQ(rc, ERR_IMAGE_SIZE);
        }

        // Targa takes 16-bit widths: every case, at 24 and 32 bits.
        for (int16_t type : {int16_t(2), int16_t(3)}) {
            SCOPED_TRACE(type);
            const std::string tga = d.file("o.tga");
            ASSERT_EQ(DecompressToTarga(jpg.c_str(), tga.c_str(), type), 1);
            testutil::Pnm t;
            ASSERT_TRUE(PeerRgb("tgatoppm", tga, &t));
            ASSERT_EQ(t.width, c.width);
            ASSERT_EQ(t.height, kRows);
            EXPECT_GE(Psnr(dj.pixels, t.pixels), 40.0);
        }

        const std::string bmp = d.file("o.bmp");
        const int16_t brc = DecompressToBmp(jpg.c_str(), bmp.c_str(), 24);
        if (3 * c.width <= 65532) {
            ASSERT_EQ(brc, 1);
            testutil::Pnm b;
            ASSERT_TRUE(PeerRgb("bmptoppm", bmp, &b));
            EXPECT_GE(Psnr(dj.pixels, b.pixels), 40.0);
        } else {
            EXPECT_LT(brc, 0);
            EXPECT_TRUE(testutil::ReadFile(bmp).empty());
        }
    }
}

}  // namespace
