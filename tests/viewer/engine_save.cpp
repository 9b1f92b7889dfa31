// The viewer's 18 save types, read back by the peers (the 16-bit TIFF by our
// reader) and compared with the image they came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "imagelib/bitmap.h"
#include "imagelib/fmtcheck.h"
#include "imagelib/tiffread.h"
#include "support/testutil.h"
#include "viewer/enginecheck.h"
#include "viewer/viewer_engine.h"

namespace {

using fmtcheck::Pnm;
using testutil::Quote;

const char* Peer(uint8_t format) {
    switch (format) {
    case FORMAT_TARGA: return "tgatoppm";
    case FORMAT_TIFF: return "tifftopnm";
    case FORMAT_BMP: return "bmptopnm";
    case FORMAT_PCX: return "pcxtoppm";
    default: return "giftopnm";
    }
}

struct Source {
    const char* name;
    Pnm pixels;
    int bits;
};

TEST(ViewerSave, EveryTypeReadsBackInThePeers) {
    testutil::ScratchDir dir;
    fmtcheck::WritePbm(dir.file("page.pbm"), 45, 21);
    Pnm page;
    ASSERT_TRUE(fmtcheck::PeerDecode("cat " + Quote(dir.file("page.pbm")), dir.file("page2.ppm"), &page));
    const Source sources[] = {
        {"photo", fmtcheck::MakeColor(45, 21), 24},
        {"palette", fmtcheck::MakePalette(45, 21, 14), 8},
        {"page", page, 1},
    };
    for (const Source& s : sources)
        for (int16_t type = 0; type < VIEWER_SAVE_TYPES; ++type) {
            const ViewerSaveType* t = GetViewerSaveType(type);
            ASSERT_NE(t, nullptr);
            SCOPED_TRACE(::testing::Message() << s.name << " as type " << type << " (" << Peer(t->format) << ", "
                                              << t->bits << " bits)");
            BitmapHandle b{};
            ASSERT_TRUE(fmtcheck::MakeBitmap(s.pixels, &b, s.bits, ROW_ORDER_BOTTOM_UP));
            b.ditherMethod = DITHER_BURKES;
            const std::string out = dir.file("out" + std::to_string(type));
            const int blocks = KernelLiveBlocks();
            ASSERT_EQ(ViewerSaveImage(out.c_str(), &b, type), 1);
            EXPECT_EQ(KernelLiveBlocks(), blocks);
            Pnm back;
            if (t->format == FORMAT_TIFF && t->bits == 16) {
                ASSERT_EQ(fmtcheck::LoadRgb(LoadTiffImage, out, &back), 1);
            } else {
                // 5-bit samples come out at maxval 31: brought to 255 first.
                ASSERT_TRUE(fmtcheck::PeerDecode(std::string(Peer(t->format)) + " " + Quote(out) + " 2>/dev/null | pnmdepth 255",
                                                 dir.file("p.ppm"), &back));
            }
            // Exact where the target keeps every colour; 5-bit fields within 7; a
            // reduced or thresholded target keeps the size and stays near.
            // (An 8-bit image written at 4 bits becomes grey levels, as the library writes it.)
            if (t->bits == 16) {
                EXPECT_LE(enginecheck::MaxDiff(back, s.pixels), 7);
            } else if (t->bits >= s.bits) {
                EXPECT_EQ(enginecheck::MaxDiff(back, s.pixels), 0);
            } else {
                EXPECT_EQ(back.width, s.pixels.width);
                EXPECT_EQ(back.height, s.pixels.height);
            }
            FreeBitmap(&b);
        }
    EXPECT_EQ(GetViewerSaveType(18), nullptr);
    BitmapHandle none{};
    EXPECT_EQ(ViewerSaveImage(dir.file("x").c_str(), &none, -1), ERR_UNSUPPORTED);
}

// The OS/2 and Windows headers put the pixels where the formats say.
TEST(ViewerSave, BmpPixelOffsets) {
    testutil::ScratchDir dir;
    BitmapHandle b{};
    ASSERT_TRUE(fmtcheck::MakeBitmap(fmtcheck::MakePalette(9, 5, 12), &b, 8, ROW_ORDER_BOTTOM_UP));
    struct C { int16_t type; uint32_t offset; } cases[] = {{12, 14 + 12 + 768}, {8, 14 + 40 + 64}};
    for (const C& c : cases) {
        ASSERT_EQ(ViewerSaveImage(dir.file("o.bmp").c_str(), &b, c.type), 1);
        const auto f = testutil::ReadFile(dir.file("o.bmp"));
        ASSERT_GE(f.size(), 14u);
        EXPECT_EQ(uint32_t(f[10] | (f[11] << 8) | (f[12] << 16) | (uint32_t(f[13]) << 24)), c.offset) << c.type;
    }
    FreeBitmap(&b);
}

}  // namespace
