// BMP reader, writer and stream writer: peer-made files against bmptopnm, our files read
// back by peers, hand-made RLE4 / 2-bit / long-header fixtures, refusals, direct mode, sweeps.
#include "imagelib/bmp.h"

#include "imagelib/bytes.h"
#include "imagelib/readbuf.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/support/peers.h"

using namespace fmtcheck;
using testutil::Quote;

namespace {

inline int Shell(const std::string& c) { return testutil::Run(c); }

// Gives each test a scratch directory of its own, so file names such as o.bmp can be reused
// freely. Tests that also need ImageMagick ask for convert themselves.
class BmpTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("bmptopnm", "ppmtobmp");
    }
    std::string P(const std::string& n) { return dir.file(n); }
    testutil::ScratchTmp dir;
};

// A Windows BMP of the given header size around a colour table and pixel data.
std::vector<uint8_t> MakeBmp(int w, int h, int bits, int compression, const std::vector<uint8_t>& table,
                             const std::vector<uint8_t>& pixels, uint32_t headerSize = 40, uint32_t colorsUsed = 0) {
    // Fields that are not stored below stay zero, including everything past byte 50 of a long
    // header. The store at 46 needs headerSize to be at least 36.
    std::vector<uint8_t> f(14 + headerSize, 0);
    f[0] = 'B', f[1] = 'M';
    // Pixel data follows the table directly: with a 40-byte header and 16 four-byte entries the
    // offset is 14 + 40 + 64 = 118.
    const uint32_t offset = uint32_t(14 + headerSize + table.size());
    store_u32le(&f[2], uint32_t(offset + pixels.size()));
    store_u32le(&f[10], offset);
    store_u32le(&f[14], headerSize);
    store_u32le(&f[18], uint32_t(w));
    // A positive height means the rows are stored bottom up, so callers pass the bottom row of the
    // picture first in pixels.
    store_u32le(&f[22], uint32_t(h));
    store_u16le(&f[26], 1);
    store_u16le(&f[28], uint16_t(bits));
    store_u32le(&f[30], uint32_t(compression));
    store_u32le(&f[34], uint32_t(pixels.size()));
    // Zero declares the full table for the depth, 256 entries at 8 bits. A caller with a shorter
    // table must pass its count here or pad the table.
    store_u32le(&f[46], colorsUsed);
    f.insert(f.end(), table.begin(), table.end());
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

// Entries are in file order: blue, green, red, unused. Entry 3 is 48, 207, 150, 0. Red wraps from
// entry 6 on (300 becomes 44), but blue keeps up to 16 entries distinct. Entry 0 is pure green, so
// a pixel with index 0 can be told from black, zeroed storage.
std::vector<uint8_t> Table(int n) {
    std::vector<uint8_t> t;
    for (int i = 0; i < n; ++i) t.insert(t.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 50), 0});
    return t;
}

// Builds the picture a loader should give. The indices run from the top row down, the reverse of
// the file's order, and each table entry is turned from blue-green-red into the red-green-blue of
// a Pnm.
Pnm Expected(int w, int h, const std::vector<int>& idx, const std::vector<uint8_t>& table) {
    Pnm p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (size_t i = 0; i < idx.size(); ++i) {
        const uint8_t* e = &table[4 * idx[i]];
        p.pixels[3 * i] = e[2], p.pixels[3 * i + 1] = e[1], p.pixels[3 * i + 2] = e[0];
    }
    return p;
}

}  // namespace

// Each case writes o.bmp with a peer tool, has a peer decode it to want.ppm, loads the same file
// with LoadBmpImage and requires the two pictures to be equal.
TEST_F(BmpTest, PeerMadeFilesMatchBmptopnm) {
    REQUIRE_TOOLS("convert");
    // The odd widths force padding into uncompressed rows: 37 pixels at 24 bits are 111 bytes
    // stored as 112, and 29 pixels at 4 bits are 15 bytes stored as 16.
    testutil::WritePnm(P("src.ppm"), MakeColor(37, 21));
    testutil::WritePnm(P("pal8.ppm"), MakePalette(31, 19, 200));
    testutil::WritePnm(P("pal16.ppm"), MakePalette(29, 13, 16));
    WritePbm(P("bw.pbm"), 21, 9);
    struct Case { const char* name; std::string make; };
    const Case cases[] = {
        {"40 24-bit IM", "convert " + Quote(P("src.ppm")) + " bmp3:" + Quote(P("o.bmp"))},
        {"40 24-bit netpbm", "ppmtobmp " + Quote(P("src.ppm")) + " > " + Quote(P("o.bmp"))},
        {"40 8-bit", "convert " + Quote(P("pal8.ppm")) + " -type palette -compress None bmp3:" + Quote(P("o.bmp"))},
        {"40 8-bit netpbm", "ppmtobmp -bpp=8 " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.bmp"))},
        {"40 8-bit RLE8", "convert " + Quote(P("pal8.ppm")) + " -type palette bmp3:" + Quote(P("o.bmp"))},
        {"40 4-bit", "ppmtobmp -bpp=4 " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.bmp"))},
        {"40 1-bit", "ppmtobmp -bpp=1 " + Quote(P("bw.pbm")) + " > " + Quote(P("o.bmp"))},
        {"40 1-bit, 2 colours used", "convert " + Quote(P("bw.pbm")) + " -type bilevel bmp3:" + Quote(P("o.bmp"))},
        {"12 8-bit", "ppmtobmp -os2 -bpp=8 " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.bmp"))},
        {"12 1-bit", "ppmtobmp -os2 -bpp=1 " + Quote(P("bw.pbm")) + " > " + Quote(P("o.bmp"))},
        {"12 24-bit", "convert " + Quote(P("src.ppm")) + " bmp2:" + Quote(P("o.bmp"))},
        {"124 24-bit", "convert " + Quote(P("src.ppm")) + " " + Quote(P("o.bmp"))},
        {"124 8-bit", "convert " + Quote(P("pal8.ppm")) + " -type palette " + Quote(P("o.bmp"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed peer command has to stop the test here, as o.bmp could otherwise still be the
        // previous case's file and be compared under the wrong name.
        ASSERT_EQ(Shell(c.make + " 2>/dev/null"), 0);
        Pnm want, got;
        // bmptopnm reads no run-length files: ImageMagick judges those.
        const bool rle = testutil::ReadFile(P("o.bmp"))[30] != 0;
        ASSERT_TRUE(PeerDecode(rle ? "convert " + Quote(P("o.bmp")) + " -depth 8 ppm:-" : "bmptopnm " + Quote(P("o.bmp")),
                               P("want.ppm"), &want));
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("o.bmp"), &got), 1);
        EXPECT_EQ(Diff(got, want), 0);
    }
    // A 5-6-5 file describes its channels with bit masks, a valid form of BMP that the loader
    // declines with ERR_UNSUPPORTED rather than ERR_FORMAT.
    ASSERT_EQ(Shell("convert " + Quote(P("src.ppm")) + " -define bmp:subtype=RGB565 bmp:" + Quote(P("o.bmp"))), 0);
    BitmapHandle h{};
    EXPECT_EQ(LoadBmpImage(P("o.bmp").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_UNSUPPORTED);
}

// These files are built byte by byte because their expected pixels can be worked out by hand,
// including forms that the peer tools do not write.
TEST_F(BmpTest, HandMadeFiles) {
    REQUIRE_TOOLS("convert");
    const auto t16 = Table(16);
    // RLE4 with a run past the row end, an absolute run, a delta, end of line and end of bitmap.
    {
        // Pixels the stream skips must come out as index 0: the rest of row 1 after the absolute
        // run, and the first four pixels of row 2, which the delta jumps over.
        const std::vector<uint8_t> rle = {
            0x07, 0x12,              // row 0: 1 2 1 2 1 2 (clipped at 6)
            0x00, 0x00,              // end of line
            0x00, 0x03, 0x34, 0x50,  // row 1: absolute 3 4 5, padded
            0x00, 0x02, 0x01, 0x01,  // delta: right 1, down 1 -> row 2, x 4
            0x02, 0x77,              // row 2: x 4..5 = 7
            0x00, 0x01,              // end of bitmap: row 3 stays 0
        };
        testutil::WriteFile(P("rle4.bmp"), MakeBmp(6, 4, 4, 2, t16, rle));
        // The picture is listed from the top, so the first run of the stream shows up in the last
        // line here.
        std::vector<int> idx = {0, 0, 0, 0, 0, 0,   // top = file row 3
                                0, 0, 0, 0, 7, 7,   // file row 2
                                3, 4, 5, 0, 0, 0,   // file row 1
                                1, 2, 1, 2, 1, 2};  // file row 0 (bottom)
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("rle4.bmp"), &got), 1);
        EXPECT_EQ(Diff(got, Expected(6, 4, idx, t16)), 0);
        Pnm peer;
        // ImageMagick has to agree as well, so the expected picture does not rest on the hand
        // trace alone.
        ASSERT_TRUE(PeerDecode("convert " + Quote(P("rle4.bmp")) + " -depth 8 ppm:-", P("p.ppm"), &peer));
        EXPECT_EQ(Diff(got, peer), 0);
        // The data ends before end of bitmap: ERR_READ, no storage left.
        std::vector<uint8_t> cut(rle.begin(), rle.begin() + 10);
        testutil::WriteFile(P("cut.bmp"), MakeBmp(6, 4, 4, 2, t16, cut));
        BitmapHandle h{};
        EXPECT_EQ(LoadBmpImage(P("cut.bmp").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_READ);
        EXPECT_FALSE(h.flags & BITMAP_HAS_STORAGE);
    }
    // RLE8 runs and absolute runs longer than the row are clipped.
    {
        const auto t4 = Table(4);
        // No colour count is passed to MakeBmp, so the file declares 256 entries and needs all
        // 1024 bytes. The pixels use indices 0 to 3, so t4 is enough for the expected picture.
        std::vector<uint8_t> t256 = t4;
        t256.resize(1024, 0);
        // The first run asks for 255 pixels of index 2 in a row of 3, giving 2 2 2. The absolute
        // run carries five values, 1 2 3 1 2, of which the row keeps 1 2 3; the odd count is
        // followed by a pad byte.
        const std::vector<uint8_t> rle = {0xFF, 0x02, 0x00, 0x00, 0x00, 0x05, 1, 2, 3, 1, 2, 0x00, 0x00, 0x00, 0x01};
        testutil::WriteFile(P("rle8.bmp"), MakeBmp(3, 2, 8, 1, t256, rle));
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("rle8.bmp"), &got), 1);
        EXPECT_EQ(Diff(got, Expected(3, 2, {1, 2, 3, 2, 2, 2}, t4)), 0);
    }
    // 2-bit uncompressed (no peer writes it).
    {
        const auto t4 = Table(4);
        // The leftmost pixel sits in the two highest bits: 0x1B is 00 01 10 11, so 0 1 2 3, and
        // the top bits of 0x80 give the fifth pixel, 2. Ten bits of pixels are padded to four
        // bytes.
        const std::vector<uint8_t> px = {0x1B, 0x80, 0, 0, 0xE4, 0x40, 0, 0};   // bottom row 0 1 2 3 2, top row 3 2 1 0 1
        testutil::WriteFile(P("two.bmp"), MakeBmp(5, 2, 2, 0, t4, px));
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("two.bmp"), &got), 1);
        EXPECT_EQ(Diff(got, Expected(5, 2, {3, 2, 1, 0, 1, 0, 1, 2, 3, 2}, t4)), 0);
    }
    // Fewer colours used than the depth allows: only those are read.
    {
        const auto t2 = Table(2);
        const std::vector<uint8_t> px = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1};
        // The pixels start right after two entries, at 54 + 8 = 62. A reader expecting 256 entries
        // would take pixel bytes for colours and then run out of file.
        testutil::WriteFile(P("used.bmp"), MakeBmp(4, 4, 8, 0, t2, px, 40, 2));
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("used.bmp"), &got), 1);
        EXPECT_EQ(Diff(got, Expected(4, 4, {0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0}, t2)), 0);
    }
    // 16-bit (5-5-5, blue lowest) and 32-bit (blue, green, red, unused) rows, uncompressed.
    {
        // The words are 0x7C00 and 0x001F, full red and full blue. A five-bit level is shifted up
        // by 3 and not stretched, so 31 becomes 248 rather than 255.
        testutil::WriteFile(P("16.bmp"), MakeBmp(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}));
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("16.bmp"), &got), 1);
        EXPECT_EQ(got.pixels, Bytes({248, 0, 0, 0, 0, 248}));
        // The fourth byte is 0xFF in one pixel and 0 in the other, which shows that it has no
        // influence on the colours.
        testutil::WriteFile(P("32.bmp"), MakeBmp(2, 1, 32, 0, {}, {1, 2, 3, 0xFF, 9, 8, 7, 0}));
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("32.bmp"), &got), 1);
        EXPECT_EQ(got.pixels, Bytes({3, 2, 1, 7, 8, 9}));
    }
    // Longer Windows headers are read as their first 40 bytes, the table after the whole header.
    for (uint32_t hs : {52u, 56u, 64u, 108u, 124u}) {
        const auto t4 = Table(4);
        std::vector<uint8_t> t256 = t4;
        t256.resize(1024, 0);
        // With a 124-byte header the table starts at 138. Reading it at 54, where a 40-byte header
        // would end, would pick up header zeros and shift every colour.
        testutil::WriteFile(P("long.bmp"), MakeBmp(2, 1, 8, 0, t256, {3, 1, 0, 0}, hs));
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("long.bmp"), &got), 1) << hs;
        EXPECT_EQ(Diff(got, Expected(2, 1, {3, 1}, t4)), 0) << hs;
    }
}

// Takes one good file, overwrites a single field per case and checks both the result code and
// whether the handle owns storage afterwards.
TEST_F(BmpTest, RefusesBadHeaders) {
    // Two pixels of 24 bits are 6 bytes, padded to 8, so two rows make the 16 bytes.
    const auto good = MakeBmp(2, 2, 24, 0, {}, std::vector<uint8_t>(16, 7));
    // Here width is the size in bytes of the value written at offset at, not a picture width. It
    // selects one of the three stores in the loop.
    struct Case { const char* name; size_t at; uint32_t value; int width; int16_t want; };
    // The first case writes the B that is already there and so proves that the unpatched file
    // loads. An offset past the end also succeeds, because missing uncompressed rows are not an
    // error.
    const Case cases[] = {
        {"valid", 0, 'B', 1, 1},
        {"not BM", 0, 'X', 1, ERR_FORMAT},
        {"header size 20", 14, 20, 4, ERR_FORMAT},
        {"width 0", 18, 0, 4, ERR_FORMAT},
        {"height -100", 22, uint32_t(-100), 4, ERR_FORMAT},
        {"width -2", 18, uint32_t(-2), 4, ERR_FORMAT},
        {"width 40000", 18, 40000, 4, ERR_FORMAT},
        {"bits 3", 28, 3, 2, ERR_FORMAT},
        {"bits 48", 28, 48, 2, ERR_FORMAT},
        {"RLE8 at 24 bits", 30, 1, 4, ERR_FORMAT},
        {"bit fields", 30, 3, 4, ERR_UNSUPPORTED},
        {"pixel offset past the end", 10, 5000, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case patches a fresh copy, so changes do not add up from one case to the next.
        auto f = good;
        if (c.width == 1) f[c.at] = uint8_t(c.value);
        if (c.width == 2) store_u16le(&f[c.at], uint16_t(c.value));
        if (c.width == 4) store_u32le(&f[c.at], c.value);
        testutil::WriteFile(P("h.bmp"), f);
        BitmapHandle h{};
        EXPECT_EQ(LoadBmpImage(P("h.bmp").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), c.want);
        // Storage must be present exactly when the load succeeded; a refusal may not leave the
        // flag set.
        EXPECT_EQ(c.want == 1, (h.flags & BITMAP_HAS_STORAGE) != 0);
        FreeBitmap(&h);
    }
    // A colour table shorter than declared.
    auto f = MakeBmp(2, 2, 8, 0, Table(4), {0, 1, 0, 0, 1, 0, 0, 0});
    // The file is 54 + 16 + 8 = 78 bytes here. Pointing the pixel offset at 78 and then cutting to
    // 62 leaves two of the 256 declared entries, so the table read itself comes up short.
    store_u32le(&f[10], uint32_t(f.size()));
    f.resize(54 + 8);
    testutil::WriteFile(P("pal.bmp"), f);
    BitmapHandle h{};
    EXPECT_EQ(LoadBmpImage(P("pal.bmp").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_READ);
    EXPECT_EQ(LoadBmpImage(nullptr, &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_NO_NAME);
    EXPECT_EQ(LoadBmpImage(P("none.bmp").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_OPEN);
}

// Unlike a run-length file that breaks off, a short uncompressed file loads with result 1; what
// did arrive is kept and the rest reads as zero.
TEST_F(BmpTest, TruncatedUncompressedRowsAreZero) {
    // A row is 6 bytes padded to 8. The ten bytes therefore hold the whole bottom row and the
    // first two bytes of the middle one.
    auto f = MakeBmp(2, 3, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 9, 9});   // bottom row and part of the next
    testutil::WriteFile(P("t.bmp"), f);
    BitmapHandle h{};
    Prefilled(&h, 2, 3, 24);
    ASSERT_EQ(LoadBmpImage(P("t.bmp").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
    LockBitmap(&h);
    // The address is taken after locking and points at the top row. With 8 bytes to a row, the
    // middle row starts at px[8] and the bottom row, first in the file, at px[16].
    const uint8_t* px = GetPixelAddress(&h, 0, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i], 0) << i;                 // top row: nothing arrived
    EXPECT_EQ(px[8], 9);
    EXPECT_EQ(px[9], 9);
    for (int i = 10; i < 16; ++i) EXPECT_EQ(px[i], 0) << i;
    EXPECT_EQ(px[16], 1);
    FreeBitmap(&h);
}

// In direct mode the handle works from the file itself, so one file stays open until FreeBitmap
// and the rows keep the file's bottom-up order. The pixels must still equal those of a memory
// load.
TEST_F(BmpTest, DirectMode) {
    testutil::WritePnm(P("src.ppm"), MakeColor(33, 20));
    ASSERT_EQ(Shell("ppmtobmp " + Quote(P("src.ppm")) + " > " + Quote(P("d.bmp")) + " 2>/dev/null"), 0);
    Pnm mem;
    ASSERT_EQ(LoadRgb(LoadBmpImage, P("d.bmp"), &mem), 1);
    // Counted after the memory load, so the difference of one belongs to the direct handle alone.
    const int files = KernelOpenFiles();
    BitmapHandle h{};
    ASSERT_EQ(LoadBmpImage(P("d.bmp").c_str(), &h, LOAD_STORE_ROWS, STORAGE_DIRECT, 0, 0), 1);
    EXPECT_TRUE(h.flags & BITMAP_DIRECT);
    EXPECT_EQ(h.rowOrder, ROW_ORDER_BOTTOM_UP);
    EXPECT_EQ(KernelOpenFiles(), files + 1);
    EXPECT_EQ(Diff(BitmapRgb(&h), mem), 0);
    FreeBitmap(&h);
    EXPECT_EQ(KernelOpenFiles(), files);

    testutil::WritePnm(P("pal.ppm"), MakePalette(9, 9, 16));
    ASSERT_EQ(Shell("ppmtobmp -bpp=8 " + Quote(P("pal.ppm")) + " > " + Quote(P("p.bmp")) + " 2>/dev/null"), 0);
    BitmapHandle p{};
    // The file opened for the refused 8-bit picture and any block taken for it must be given back
    // before the error returns.
    const int blocks = KernelLiveBlocks();
    EXPECT_EQ(LoadBmpImage(P("p.bmp").c_str(), &p, LOAD_STORE_ROWS, STORAGE_DIRECT, 0, 0), ERR_TOO_FEW_BITS);
    EXPECT_FALSE(p.flags & (BITMAP_DIRECT | BITMAP_HAS_STORAGE));
    EXPECT_EQ(KernelOpenFiles(), files);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
}

TEST_F(BmpTest, Sweeps) {
    // For a picture 4 wide the delta leads from x 3 to x 4, so the run of 7s after it starts
    // beyond the row end and has no pixel to set.
    const std::vector<uint8_t> rle = {0x03, 0x12, 0x00, 0x00, 0x00, 0x03, 0x34, 0x50, 0x00, 0x02, 0x01, 0x01,
                                      0x02, 0x77, 0x00, 0x01};
    const auto file = MakeBmp(4, 3, 4, 2, Table(16), rle);
    testutil::WriteFile(P("s.bmp"), file);
    Pnm want;
    ASSERT_EQ(LoadRgb(LoadBmpImage, P("s.bmp"), &want), 1);
    Sweep(LoadBmpImage, file, P("x.bmp"), {1, ERR_FORMAT, ERR_READ, ERR_SEEK, ERR_UNSUPPORTED});
    AllocSweep(LoadBmpImage, P("s.bmp"), want);
    testutil::WritePnm(P("c.ppm"), MakeColor(7, 5));
    // The second file has the short OS/2 header and no run-length data, so the sweeps cover both
    // header layouts and both kinds of pixel data.
    ASSERT_EQ(Shell("ppmtobmp -os2 " + Quote(P("c.ppm")) + " > " + Quote(P("c.bmp")) + " 2>/dev/null"), 0);
    Sweep(LoadBmpImage, testutil::ReadFile(P("c.bmp")), P("x.bmp"), {1, ERR_FORMAT, ERR_READ, ERR_SEEK, ERR_UNSUPPORTED}, 3);
}

// Saves a bitmap for each mix of memory depth, saved depth, header variant, row order and channel
// order. The file's layout is checked by arithmetic, then its pixels by bmptopnm and by the
// library's own reader.
TEST_F(BmpTest, WrittenFilesReadBackByBmptopnm) {
    // In a case, bits is the depth of the bitmap in memory and target the depth it is saved at.
    // Variant 1 gives the 40-byte header and variant 2 the 12-byte one.
    struct Case { const char* name; Pnm src; int bits; int target; int variant; uint8_t order; uint8_t colorOrder; };
    const Case cases[] = {
        {"24 from 24 BGR", MakeColor(37, 11), 24, 24, 1, ROW_ORDER_TOP_DOWN, COLOR_ORDER_BGR},
        {"24 from 24 RGB, OS/2", MakeColor(6, 5), 24, 24, 2, ROW_ORDER_BOTTOM_UP, COLOR_ORDER_RGB},
        {"24 from 32 RGB", MakeColor(9, 4), 32, 24, 1, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB},
        {"24 width 1", MakeColor(1, 3), 24, 24, 1, ROW_ORDER_TOP_DOWN, COLOR_ORDER_BGR},
        {"24 from 8", MakePalette(21, 7, 100), 8, 24, 1, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB},
        {"8 from 8", MakePalette(33, 9, 200), 8, 8, 1, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB},
        {"8 from 8 OS/2", MakePalette(33, 9, 200), 8, 8, 2, ROW_ORDER_BOTTOM_UP, COLOR_ORDER_RGB},
        {"8 from 4", MakePalette(7, 9, 16), 4, 8, 1, ROW_ORDER_BOTTOM_UP, COLOR_ORDER_RGB},
        {"8 from 2", MakePalette(7, 3, 4), 2, 8, 2, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB},
        {"4 from 4", MakePalette(11, 6, 16), 4, 4, 1, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB},
        {"4 from 4 OS/2", MakePalette(11, 6, 16), 4, 4, 2, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB},
        {"4 from 1 (white, black)", MakePalette(11, 6, 2), 1, 4, 1, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB},
        {"8 from 1", MakePalette(11, 6, 2), 1, 8, 1, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapHandle h{};
        ASSERT_TRUE(MakeBitmap(c.src, &h, c.bits, c.order, c.colorOrder));
        ASSERT_EQ(SaveBmpImage(P("w.bmp").c_str(), &h, int16_t(c.target), int16_t(c.variant)), 1);
        auto f = testutil::ReadFile(P("w.bmp"));
        const uint32_t hs = c.variant == 1 ? 40 : 12;
        // The writer stores the full table for the depth, however few colours the picture has: 16
        // entries at 4 bits, 256 at 8.
        const uint32_t colours = c.target == 24 ? 0 : 1u << c.target;
        // Table entries take 4 bytes with the long header and 3 with the short one. At 8 bits that
        // gives 54 + 1024 = 1078 or 26 + 768 = 794.
        const uint32_t offset = 14 + hs + colours * (c.variant == 1 ? 4 : 3);
        // Rounds the bits up to whole 32-bit words: 11 pixels at 4 bits are 44 bits, (44 + 31) /
        // 32 = 2 words, so 8 bytes.
        const uint32_t row = ((uint32_t(c.src.width) * c.target + 31) / 32) * 4;
        EXPECT_EQ(load_u32le(&f[10]), offset);
        EXPECT_EQ(f.size(), offset + row * c.src.height);
        EXPECT_EQ(load_u32le(&f[2]), f.size());
        Pnm peer, back;
        // The outside reader matters here: a mistake shared by the library's writer and reader
        // would cancel out in the second comparison.
        ASSERT_TRUE(PeerDecode("bmptopnm " + Quote(P("w.bmp")), P("p.ppm"), &peer));
        EXPECT_EQ(Diff(peer, c.src), 0);
        ASSERT_EQ(LoadRgb(LoadBmpImage, P("w.bmp"), &back), 1);
        EXPECT_EQ(Diff(back, c.src), 0);
        FreeBitmap(&h);
    }
}

// An 8-bit picture with more colours than a 4-bit table can hold is saved as 16 levels of grey, so
// the result is compared by level and not by exact colour.
TEST_F(BmpTest, FourBitSaveOfColourIndicesIsGrey) {
    Pnm src = MakePalette(12, 5, 60);
    BitmapHandle h{};
    ASSERT_TRUE(MakeBitmap(src, &h, 8));
    ASSERT_EQ(SaveBmpImage(P("g.bmp").c_str(), &h, 4, 1), 1);
    Pnm peer;
    ASSERT_TRUE(PeerDecode("bmptopnm " + Quote(P("g.bmp")), P("p.ppm"), &peer));
    ExpectGreyLevels(peer, src, 16);
    FreeBitmap(&h);
}

TEST_F(BmpTest, WriterRefusalsAndFailures) {
    BitmapHandle h{};
    ASSERT_TRUE(MakeBitmap(MakeColor(20, 10), &h, 24));
    EXPECT_EQ(SaveBmpImage(P("a.bmp").c_str(), &h, 1, 1), ERR_UNSUPPORTED);
    EXPECT_EQ(SaveBmpImage(P("a.bmp").c_str(), &h, 16, 1), ERR_UNSUPPORTED);
    // The directory no was not created in the scratch directory, so the file cannot be created.
    EXPECT_EQ(SaveBmpImage(P("no/a.bmp").c_str(), &h, 24, 1), ERR_CREATE);
    // This baseline includes the blocks of h itself, which stays alive until after the comparison.
    const int blocks = KernelLiveBlocks();
    // Fails the first, the second and the seventh write in turn, so the error has to be reported
    // from the start of the file as well as from further in. Setting the count back to 0 disarms
    // the fault before the next save.
    for (int n : {1, 2, 7}) {
        KernelFailCall(FAULT_WRITE, n);
        EXPECT_EQ(SaveBmpImage(P("a.bmp").c_str(), &h, 24, 1), ERR_WRITE) << n;
        KernelFailCall(FAULT_WRITE, 0);
    }
    EXPECT_EQ(SaveBmpImage(P("r.bmp").c_str(), &h, 8, 1), 1);   // reduced to a palette first
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    FreeBitmap(&h);
}

// The stream interface takes rows in file order, blue first and without padding; the writer itself
// adds the padding of each row.
TEST_F(BmpTest, StreamWriter) {
    Pnm src = MakeColor(5, 7);
    for (int variant : {1, 2}) {
        int32_t s = OpenBmpStream(P("s.bmp").c_str(), 5, 7, int16_t(variant));
        ASSERT_GT(s, 0);
        std::vector<uint8_t> rows;
        for (int y = 6; y >= 0; --y)   // file order: bottom row first
            for (int x = 0; x < 5; ++x) {
                const uint8_t* q = &src.pixels[(size_t(y) * 5 + x) * 3];
                rows.insert(rows.end(), {q[2], q[1], q[0]});
            }
        // The rows arrive in two calls of 2 and 5, so the second must continue where the first
        // stopped. Its data starts 2 * 15 bytes in, as the caller's rows are 15 bytes long.
        EXPECT_EQ(WriteBmpStreamRows(s, rows.data(), 2), 1);
        EXPECT_EQ(WriteBmpStreamRows(s, rows.data() + 2 * 15, 5), 1);
        CloseBmpStream(s);
        auto f = testutil::ReadFile(P("s.bmp"));
        // Each 15-byte row is stored as 16, so seven rows add 112 bytes to a header part of 54 or
        // 26.
        EXPECT_EQ(f.size(), (variant == 1 ? 54u : 26u) + 16u * 7);
        EXPECT_EQ(load_u32le(&f[10]), variant == 1 ? 54u : 26u);
        Pnm peer;
        ASSERT_TRUE(PeerDecode("bmptopnm " + Quote(P("s.bmp")), P("p.ppm"), &peer));
        EXPECT_EQ(Diff(peer, src), 0);
    }
    const int files = KernelOpenFiles();
    EXPECT_EQ(OpenBmpStream(P("no/s.bmp").c_str(), 5, 7, 1), ERR_CREATE);
    // Here the file can be created but the first write fails, so the open must close it again; the
    // file count below checks that.
    KernelFailCall(FAULT_WRITE, 1);
    EXPECT_EQ(OpenBmpStream(P("s.bmp").c_str(), 5, 7, 1), ERR_WRITE);
    KernelFailCall(FAULT_WRITE, 0);
    EXPECT_EQ(KernelOpenFiles(), files);
}

// A run-length file without even the smallest decode buffer fails instead of loading black.
TEST_F(BmpTest, RunLengthWithoutDecodeBufferIsNoMemory) {
    REQUIRE_TOOLS("convert");
    testutil::WritePnm(P("s.ppm"), MakePalette(21, 9, 16));
    ASSERT_EQ(testutil::Run("convert " + testutil::Quote(P("s.ppm")) + " -type Palette -compress RLE bmp3:" +
                            testutil::Quote(P("r.bmp")) + " 2>/dev/null"), 0);
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    Pnm got;
    // The limit is global state. It is put back to -1 straight after the load, before any other
    // check can be influenced by it.
    SetReadBufferLimit(0);
    EXPECT_EQ(LoadRgb(LoadBmpImage, P("r.bmp"), &got), ERR_NO_MEMORY);
    SetReadBufferLimit(-1);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    EXPECT_EQ(KernelOpenFiles(), files);
    // The same file loads once the limit is lifted, which shows that the missing buffer caused the
    // failure and not the file.
    EXPECT_EQ(LoadRgb(LoadBmpImage, P("r.bmp"), &got), 1);
}
