// Decompressing to a line callback against the engine's DecompressToBitmap of
// the same file: the same pixels in both colour orders, scaled sizes, a stop
// that keeps what was delivered, refusals, and the fixed-palette rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/compress.h"
#include "codec/dfront.h"
#include "codec/fixedpal.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/fmtcheck.h"
#include "support/testutil.h"
#include "viewer/enginecheck.h"
#include "viewer/viewer_engine.h"

namespace {

using fmtcheck::Pnm;
using testutil::Quote;

// Compresses a small photograph in several ways, decodes each result through DecompressToCallback
// and compares the rows with what DecompressToBitmap makes of the same file. Decode points g_seen
// at the test's Seen, and Collect copies the rows there as the engine delivers them. Picture and
// Reference then bring both results to top-first RGB, so they can be compared directly. The 8-bit
// tests look the indices up in FIXED_PALETTE instead and accept a mean error, and they need the
// fixed-palette table set before they decode.
struct Seen {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint16_t> counts;
    // Negative means never stop; 1 stops at the first call.
    int stopAfterCalls = -1;
};
// The callback has no parameter for a caller's own data, so the target is passed here. It must be
// set before each decode and outlive it.
Seen* g_seen = nullptr;

int16_t Collect(BitmapHandle* b, uint8_t* rows, uint16_t count, int32_t) {
    // At 4 and 8 bits a row is taken as one byte a pixel, otherwise as whole bytes from the depth:
    // 67 pixels give 67 bytes at 8 bits and 201 at 24.
    const uint32_t bytes = b->bitsPerPixel == 4 || b->bitsPerPixel == 8 ? uint32_t(b->width) : uint32_t(b->width) * (b->bitsPerPixel / 8u);
    // Rows start on 4-byte boundaries, so 201 bytes take a stride of 204. Only the 201 are copied,
    // which keeps padding out of the comparisons.
    const uint32_t stride = (bytes + 3) & ~3u;
    for (uint16_t i = 0; i < count; ++i) g_seen->rows.emplace_back(rows + i * stride, rows + i * stride + bytes);
    g_seen->counts.push_back(count);
    // Checked after the rows are stored, so the call that stops the decode still counts with its
    // rows.
    if (g_seen->stopAfterCalls >= 0 && int(g_seen->counts.size()) >= g_seen->stopAfterCalls) return LINE_STOP;
    return 1;
}

// The delivered rows as a top-first RGB picture.
Pnm Picture(const Seen& s, const BitmapHandle& b, bool rgbOrder) {
    // The height is the number of rows delivered, not the bitmap's, so a decode that ends early
    // gives a shorter picture.
    Pnm p{b.width, int(s.rows.size()), 3, {}};
    for (size_t k = 0; k < s.rows.size(); ++k) {
        // With bottom-up order the last row delivered is the top one: of 45 rows, picture row 0 is
        // delivered row 44.
        const size_t r = (b.rowOrder & ROW_ORDER_BOTTOM_UP) ? s.rows.size() - 1 - k : k;
        const auto& row = s.rows[r];
        for (int x = 0; x < b.width; ++x) {
            const uint8_t* q = &row[size_t(x) * 3];
            p.pixels.insert(p.pixels.end(), {rgbOrder ? q[0] : q[2], q[1], rgbOrder ? q[2] : q[0]});
        }
    }
    return p;
}

// The engine's own decoding of the file to a 24-bit bitmap, as a picture.
Pnm Reference(const std::string& path) {
    BitmapHandle ref{};
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(DecompressToBitmap(path.c_str(), &ref, 3), 1);
    const Pnm want = fmtcheck::BitmapRgb(&ref);
    FreeBitmap(&ref);
    return want;
}

// Decodes into a bitmap of w x h at bits and colour order; the rows go to *seen.
int16_t Decode(const std::string& path, int w, int h, int16_t bits, uint8_t order, Seen* seen, BitmapHandle* b) {
    // Collect reads this pointer during the call below, so it is set first.
    g_seen = seen;
    *b = BitmapHandle{};
    // The size goes in as int16_t, so neither w nor h may pass 32767.
    InitBitmapHandle(b, int16_t(w), int16_t(h), bits);
    b->colorOrder = order;
    return DecompressToCallback(path.c_str(), b, Collect, bits, 0, 4);
}

// Googletest builds a new fixture for each test, so every test has its own directory and
// compresses its files afresh.
class DecompressLines : public ::testing::Test {
protected:
    testutil::ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> files;   // name, path

    void SetUp() override {
        // Neither side is a multiple of 8, so the blocks at the right and bottom edges are only
        // partly used, and a 24-bit row needs 3 bytes of padding.
        const Pnm photo = fmtcheck::MakeColor(67, 45);
        ASSERT_TRUE(testutil::WritePnm(dir.file("s.ppm"), photo));
        BitmapHandle b{};
        ASSERT_TRUE(fmtcheck::MakeBitmap(photo, &b, 24));
        ASSERT_EQ(SaveBmpImage(dir.file("s.bmp").c_str(), &b, 24, BMP_HEADER_WINDOWS), 1);
        FreeBitmap(&b);
        // The order matters: other tests take the jfif file as files[2].
        struct K { const char* name; CompressedKind kind; int16_t q; } kinds[] = {
            {"own q40", KIND_VORN, 40}, {"own q90", KIND_VORN, 90}, {"jfif", KIND_V2_JFIF, 60}, {"jtif", KIND_V1_JTIF, 60}};
        for (const K& k : kinds) {
            const std::string out = dir.file(std::string(k.name) + ".cmp");
            ASSERT_EQ(CompressBmpFile(dir.file("s.bmp").c_str(), out.c_str(), k.kind, k.q, 0), 1) << k.name;
            files.push_back({k.name, out});
        }
        // Two files come from an encoder other than the engine's, one of them with a single grey
        // component. cjpeg reads the PPM, while CompressBmpFile above reads the BMP of the same
        // picture.
        ASSERT_EQ(testutil::Run("cjpeg -quality 80 " + Quote(dir.file("s.ppm")) + " > " + Quote(dir.file("c.jpg"))), 0);
        ASSERT_EQ(testutil::Run("cjpeg -grayscale " + Quote(dir.file("s.ppm")) + " > " + Quote(dir.file("g.jpg"))), 0);
        files.push_back({"cjpeg", dir.file("c.jpg")});
        files.push_back({"cjpeg grey", dir.file("g.jpg")});
    }
};

TEST_F(DecompressLines, RowsEqualDecompressToBitmapInBothOrders) {
    for (const auto& [name, path] : files)
        for (uint8_t order : {uint8_t(COLOR_ORDER_BGR), uint8_t(COLOR_ORDER_RGB)}) {
            SCOPED_TRACE(name + (order ? " bgr" : " rgb"));
            const Pnm want = Reference(path);
            // Counted after Reference has finished, so a difference below can come only from the
            // callback decode.
            const int blocks = KernelLiveBlocks();
            Seen seen;
            BitmapHandle b;
            ASSERT_EQ(Decode(path, want.width, want.height, 24, order, &seen, &b), 1);
            EXPECT_EQ(KernelLiveBlocks(), blocks);
            ASSERT_EQ(int(seen.rows.size()), want.height);
            EXPECT_EQ(fmtcheck::Diff(Picture(seen, b, order == COLOR_ORDER_RGB), want), 0);
        }
}

TEST_F(DecompressLines, ScaledSizesAndOneRowACallWhenGrowing) {
    const std::string path = files[2].second;   // jfif 67 x 45
    // About half size, exactly double, unchanged, and wider but lower at once. One row a call is
    // required only of the doubled size.
    struct S { int w, h; bool oneRowEach; } sizes[] = {{33, 22, false}, {134, 90, true}, {67, 45, false}, {200, 30, false}};
    for (const S& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h);
        Seen seen;
        BitmapHandle b;
        ASSERT_EQ(Decode(path, s.w, s.h, 24, COLOR_ORDER_BGR, &seen, &b), 1);
        EXPECT_EQ(int(seen.rows.size()), s.h);
        for (const auto& r : seen.rows) EXPECT_EQ(int(r.size()), 3 * s.w);
        if (s.oneRowEach) {
            for (uint16_t c : seen.counts) EXPECT_EQ(c, 1);
        }
    }
}

TEST_F(DecompressLines, StopKeepsTheRowsSoFar) {
    Seen seen;
    seen.stopAfterCalls = 1;
    g_seen = &seen;
    BitmapHandle b{};
    InitBitmapHandle(&b, 67, 45, 24);
    b.colorOrder = COLOR_ORDER_BGR;
    const int blocks = KernelLiveBlocks();
    // A stop asked for by the callback still returns 1, not an error. The single count shows that
    // no call followed it, and the rows number between 1 and 44.
    EXPECT_EQ(DecompressToCallback(files[2].second.c_str(), &b, Collect, 24, 0, 4), 1);
    EXPECT_EQ(seen.counts.size(), 1u);
    EXPECT_LT(seen.rows.size(), 45u);
    EXPECT_GT(seen.rows.size(), 0u);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
}

TEST_F(DecompressLines, Refusals) {
    Seen seen;
    // One Seen serves every call in this test, so the empty check at the end covers them all.
    g_seen = &seen;
    BitmapHandle b{};
    InitBitmapHandle(&b, 67, 45, 24);
    b.colorOrder = COLOR_ORDER_RGB;
    EXPECT_EQ(DecompressToCallback(files[2].second.c_str(), &b, Collect, 16, 0, 4), ERR_UNSUPPORTED);
    EXPECT_EQ(DecompressToCallback(files[2].second.c_str(), &b, Collect, 12, 0, 4), ERR_BAD_REQUEST);
    EXPECT_EQ(DecompressToCallback(files[2].second.c_str(), &b, Collect, 24, 0, -1), ERR_UNSUPPORTED);
    BitmapHandle g{};
    ASSERT_TRUE(fmtcheck::MakeBitmap(fmtcheck::MakePalette(8, 8, 4), &g, 8));
    ASSERT_EQ(SaveGifImage(dir.file("x.gif").c_str(), &g, 8), 1);
    FreeBitmap(&g);
    // The bitmap still has its valid size here, so the refusal is due to the GIF file.
    EXPECT_EQ(DecompressToCallback(dir.file("x.gif").c_str(), &b, Collect, 24, 0, 4), ERR_FORMAT);
    // A bitmap of width 0 has no scale.
    b.width = 0;
    b.colorOrder = COLOR_ORDER_BGR;
    EXPECT_EQ(DecompressToCallback(files[2].second.c_str(), &b, Collect, 24, 0, 4), ERR_FORMAT);
    EXPECT_TRUE(seen.rows.empty());
}

// 8 bits: fixed-palette indices, one byte a pixel, near the 24-bit picture.
TEST_F(DecompressLines, EightBitsDeliverFixedPaletteIndices) {
    HGLOBAL table = LoadFixedPaletteTable((enginecheck::BinDir() + "/fixedyuv.dat").c_str(), 1);
    ASSERT_NE(table, 0);
    // Set before the first 8-bit decode, and cleared again before the memory is freed so that no
    // freed handle stays set.
    SetFixedPaletteTable(table);
    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        const Pnm want = Reference(path);
        Seen seen;
        BitmapHandle b;
        ASSERT_EQ(Decode(path, want.width, want.height, 8, COLOR_ORDER_BGR, &seen, &b), 1);
        ASSERT_EQ(int(seen.rows.size()), want.height);
        double err = 0;
        for (size_t k = 0; k < seen.rows.size(); ++k) {
            // Turns the delivery index into a picture row from the top, as the reference has it.
            const size_t y = (b.rowOrder & ROW_ORDER_BOTTOM_UP) ? seen.rows.size() - 1 - k : k;
            for (int x = 0; x < want.width; ++x) {
                // Three bytes an entry in the reference's red, green, blue order: index 10 starts
                // at byte 30.
                const uint8_t* p = FIXED_PALETTE + 3 * seen.rows[k][size_t(x)];
                const uint8_t* q = &want.pixels[(y * size_t(want.width) + size_t(x)) * 3];
                for (int c = 0; c < 3; ++c) err += std::abs(int(p[c]) - int(q[c]));
            }
        }
        // The mean difference per colour component: 67 x 45 x 3 is 9,045 components, so the sum
        // must stay below 217,080.
        EXPECT_LT(err / (3.0 * want.width * want.height), 24.0);   // dithered, so near on average
    }
    SetFixedPaletteTable(0);
    GlobalFree(table);
}

}  // namespace

namespace {

// Rows too wide for several in one strip block each get a block of their own; the
// dithered indices must stay in each row's own block. Rows past 5,457 pixels once
// found no dither buffers at all.
TEST(DecompressLinesWide, EightBitsWithABlockPerRow) {
    HGLOBAL table = LoadFixedPaletteTable((enginecheck::BinDir() + "/fixedyuv.dat").c_str(), 1);
    SetFixedPaletteTable(table);
    // One width below the 5,457 limit, the first one past it, and one far beyond. 5458 also leaves
    // 2 bytes of padding in each row, where the other two leave none.
    for (int w : {3300, 5458, 16000}) {
        SCOPED_TRACE(w);
        testutil::ScratchDir dir;
        // Sixteen rows keep the green ramp below within a byte: 15 x 15 is 225.
        const int h = 16;
        Pnm photo{w, h, 3, {}};   // smooth, so that the dithered picture stays near
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                photo.pixels.insert(photo.pixels.end(),
                                    {uint8_t(x * 255 / (w - 1)), uint8_t(y * 15), uint8_t(255 - x * 200 / (w - 1))});
        BitmapHandle src{};
        ASSERT_TRUE(fmtcheck::MakeBitmap(photo, &src, 24));
        ASSERT_EQ(SaveBmpImage(dir.file("w.bmp").c_str(), &src, 24, BMP_HEADER_WINDOWS), 1);
        FreeBitmap(&src);
        ASSERT_EQ(CompressBmpFile(dir.file("w.bmp").c_str(), dir.file("w.jff").c_str(), KIND_V2_JFIF, 60, 0), 1);
        const Pnm want = Reference(dir.file("w.jff"));
        Seen seen;
        BitmapHandle b;
        // Taken after Reference, so only the 8-bit decode is measured for blocks left behind.
        const int blocks = KernelLiveBlocks();
        EXPECT_EQ(Decode(dir.file("w.jff"), want.width, want.height, 8, COLOR_ORDER_BGR, &seen, &b), 1);
        EXPECT_EQ(KernelLiveBlocks(), blocks);
        ASSERT_EQ(int(seen.rows.size()), want.height);
        double err = 0;
        // An index written into another row's block would pair the wrong colours here and raise
        // the mean error.
        for (size_t k = 0; k < seen.rows.size(); ++k) {
            const size_t y = (b.rowOrder & ROW_ORDER_BOTTOM_UP) ? seen.rows.size() - 1 - k : k;
            for (int x = 0; x < want.width; ++x)
                for (int c = 0; c < 3; ++c)
                    err += std::abs(int(FIXED_PALETTE[3 * seen.rows[k][size_t(x)] + c]) -
                                    int(want.pixels[(y * size_t(want.width) + size_t(x)) * 3 + size_t(c)]));
        }
        EXPECT_LT(err / (3.0 * want.width * want.height), 24.0);
    }
    SetFixedPaletteTable(0);
    GlobalFree(table);
}

}  // namespace
