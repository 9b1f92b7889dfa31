// The viewer's probe rules on top of the library's: metafiles and EPS files at
// 8 bits, and the depth each reader delivers for a probed depth.
#include <gtest/gtest.h>

#include "imagelib/bitmap.h"
#include "imagelib/fmtcheck.h"
#include "imagelib/metafile.h"
#include "imagelib/probe.h"
#include "support/testutil.h"
#include "viewer/viewer_engine.h"

namespace {

// The metafile is saved at 24 bits and the EPS file at 8, yet both must be reported as 8. The
// metafile case is the one that proves the viewer's rule, since its answer differs from the depth
// it was saved with.
TEST(ViewerFileInfo, MetafileAndEpsShowEightBits) {
    testutil::ScratchDir dir;
    BitmapHandle b{};
    ASSERT_TRUE(fmtcheck::MakeBitmap(fmtcheck::MakeColor(12, 7), &b, 24));
    ASSERT_EQ(SaveWmfImage(dir.file("a.wmf").c_str(), &b, 24), 1);
    ASSERT_EQ(SaveEpsImage(dir.file("a.eps").c_str(), &b, 8), 1);
    FreeBitmap(&b);
    struct C { const char* file; uint8_t format; } cases[] = {{"a.wmf", FORMAT_WMF}, {"a.eps", FORMAT_EPS}};
    for (const C& c : cases) {
        ImageFileInfo info{};
        ASSERT_EQ(ViewerGetFileInfo(dir.file(c.file).c_str(), &info), 1) << c.file;
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.bits, 8) << c.file;
    }
}

// Odd depths go up to the next one a reader delivers: PCX 3 becomes 4 and BMP 5 becomes 8. GIF
// gives 8 even for 1, while a 1-bit BMP stays 1. A depth of 48 gives 0.
TEST(ViewerFileInfo, DeliveredDepths) {
    struct C { uint8_t format; int16_t probe, want; } cases[] = {
        {FORMAT_GIF, 1, 8},   {FORMAT_GIF, 4, 8},   {FORMAT_GIF, 7, 8},    {FORMAT_PCX, 2, 4},   {FORMAT_PCX, 3, 4},
        {FORMAT_BMP, 5, 8},   {FORMAT_TARGA, 15, 16}, {FORMAT_TIFF, 24, 24}, {FORMAT_BMP, 1, 1},  {FORMAT_TIFF, 0, 0},
        {FORMAT_TIFF, 48, 0},
    };
    for (const C& c : cases) EXPECT_EQ(ViewerImageBits(c.format, c.probe), c.want) << int(c.format) << " " << c.probe;
}

}  // namespace
