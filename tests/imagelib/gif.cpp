// GIF reader and writer: peer-made files against giftopnm, our files read back by peers,
// hand-made LZW streams, truncation, corruption and allocation-failure sweeps.
#include "imagelib/gif.h"

#include <map>

#include "imagelib/palette.h"
#include "platform/user.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/support/peers.h"

using namespace fmtcheck;
using testutil::Quote;
inline int Shell(const std::string& c) { return testutil::Run(c); }

namespace {

// GoogleTest builds a new fixture for each test, so fixed names such as o.gif or w.gif can be
// reused from test to test, each time in that test's own scratch directory.
class GifTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("giftopnm", "convert");
    }
    std::string P(const std::string& n) { return dir.file(n); }
    testutil::ScratchTmp dir;
};

// A minimal GIF around a given code stream: 2^bits-entry grey global table.
std::vector<uint8_t> GifWith(int w, int h, int codeSize, const std::vector<uint8_t>& data, bool table = true,
                             uint8_t descFlags = 0) {
    // The header is 13 bytes: signature, little-endian width and height, a flag byte and two
    // zeros. Bit 7 of the flags announces the global table and the low three bits hold its size
    // exponent less one, so code size 2 gives 0x81, 4 entries and 12 table bytes.
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                              uint8_t(table ? 0x80 | (codeSize - 1) : 0), 0, 0};
    // The grey value wraps at 256, so in an 8-bit table entries 0 and 32 look the same (32 * 40 =
    // 1280). A test with that many entries has to compare indices, not colours.
    if (table)
        for (int i = 0; i < (1 << codeSize); ++i) g.insert(g.end(), {uint8_t(i * 40), uint8_t(i * 40), uint8_t(i * 40)});
    // Ten descriptor bytes (separator, left, top, width, height, flags) and then the LZW code
    // size. RefusesBadHeaders patches bytes by their offset in this layout, so a change here
    // shifts its case table.
    g.insert(g.end(), {',', 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), descFlags,
                       uint8_t(codeSize)});
    // A sub-block's length is a single byte, so the stream is cut at 255: 600 bytes become blocks
    // of 255, 255 and 90.
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = std::min<size_t>(255, data.size() - i);
        g.push_back(uint8_t(n));
        g.insert(g.end(), data.begin() + i, data.begin() + i + n);
    }
    // The zero-length block ends the image data and the semicolon ends the file.
    g.insert(g.end(), {0, ';'});
    return g;
}

// Packs codes LSB first at the given widths.
struct BitPacker {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;
    // Fewer than 8 bits are left over between calls, so a 12-bit code never needs more than 19 of
    // the 32 in acc. Codes 4, 1 and 5 at width 3 add up to 4 + 8 + 320 = 0x14C: byte 0x4C goes out
    // and one bit stays behind.
    void put(int code, int width) {
        acc |= uint32_t(code) << n;
        n += width;
        while (n >= 8) out.push_back(uint8_t(acc)), acc >>= 8, n -= 8;
    }
    // Flushes the last partial byte with zeros in its high bits. The state is not reset, so this
    // is to be called once, after the last put.
    std::vector<uint8_t> done() {
        if (n > 0) out.push_back(uint8_t(acc));
        return out;
    }
};

// A plain dictionary LZW encoder that never sends Clear after the first: once the table
// holds 4096 codes it goes on with 12-bit codes and adds nothing.
std::vector<uint8_t> LzwNoClear(const std::vector<uint8_t>& px, int size) {
    // Codes below clear stand for single pixels, clear + 1 is End, and new strings are numbered
    // from clear + 2. The dictionary maps a string's code plus the next pixel to the longer
    // string's code. The input must hold at least one pixel, since px[0] is read unconditionally.
    const int clear = 1 << size;
    std::map<std::pair<int, int>, int> dict;
    int next = clear + 2, width = size + 1;
    BitPacker bp;
    bp.put(clear, width);
    int cur = px[0];
    for (size_t i = 1; i < px.size(); ++i) {
        auto it = dict.find({cur, px[i]});
        // The string is still known, so it grows by this pixel and nothing is written yet.
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        bp.put(cur, width);
        if (next < 4096) {
            dict[{cur, px[i]}] = next++;
            // The test is > and not >= because the encoder adds each entry one code earlier than
            // the decoder can. With size 2, three pixel codes go out at 3 bits; the third makes
            // next 9 here, just as the decoder, on reading it, reaches 8 entries and moves to 4
            // bits.
            if (next > (1 << width) && width < 12) ++width;
        }
        // The pixel that broke the match starts the next string, whether or not the table had room
        // for a new entry.
        cur = px[i];
    }
    bp.put(cur, width);
    // The decoder adds one more entry on that code and may widen before End.
    if (next < 4096 && next + 1 >= (1 << width) && width < 12) ++width;
    bp.put(clear + 1, width);
    return bp.done();
}

}  // namespace

TEST_F(GifTest, PeerMadeFilesMatchGiftopnm) {
    testutil::WritePnm(P("pal8.ppm"), MakePalette(61, 37, 200));
    testutil::WritePnm(P("pal16.ppm"), MakePalette(33, 17, 16));
    testutil::WritePnm(P("pal4.ppm"), MakePalette(19, 9, 4));
    testutil::WritePnm(P("grey.pgm"), MakeGrey(40, 21));
    WritePbm(P("bw.pbm"), 23, 11);
    // Interlaced rows come in four passes, starting at rows 0, 4, 2 and 1 with steps 8, 8, 4 and
    // 2. Height 5 is the least that gives every pass a row, 8 keeps the first pass at one row, 9
    // gives it a second and 17 a third.
    for (int h : {5, 8, 9, 17}) testutil::WritePnm(P("il" + std::to_string(h) + ".ppm"), MakePalette(13, h, 16));
    testutil::WritePnm(P("noise.ppm"), MakeNoise(256, 128, 256));
    struct Case { const char* name; std::string make; };
    const Case cases[] = {
        {"89a extensions 256", "convert " + Quote(P("pal8.ppm")) + " " + Quote(P("o.gif"))},
        {"interlaced IM", "convert " + Quote(P("pal8.ppm")) + " -interlace GIF " + Quote(P("o.gif"))},
        {"interlaced h5", "ppmtogif -interlace " + Quote(P("il5.ppm")) + " > " + Quote(P("o.gif"))},
        {"interlaced h8", "ppmtogif -interlace " + Quote(P("il8.ppm")) + " > " + Quote(P("o.gif"))},
        {"interlaced h9", "ppmtogif -interlace " + Quote(P("il9.ppm")) + " > " + Quote(P("o.gif"))},
        {"interlaced h17", "ppmtogif -interlace " + Quote(P("il17.ppm")) + " > " + Quote(P("o.gif"))},
        {"16 colours", "convert " + Quote(P("pal16.ppm")) + " " + Quote(P("o.gif"))},
        {"4 colours", "convert " + Quote(P("pal4.ppm")) + " " + Quote(P("o.gif"))},
        {"2 colours", "convert " + Quote(P("bw.pbm")) + " " + Quote(P("o.gif"))},
        {"87a no extensions", "ppmtogif " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.gif"))},
        {"comment IM", "convert " + Quote(P("pal8.ppm")) + " -set comment hello " + Quote(P("o.gif"))},
        {"comment netpbm", "ppmtogif -comment hi " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.gif"))},
        {"screen larger, offset", "convert " + Quote(P("pal16.ppm")) + " +repage -page 60x40+5+3 " + Quote(P("o.gif"))},
        {"several images", "convert -delay 10 " + Quote(P("pal16.ppm")) + " " + Quote(P("pal4.ppm")) + " " + Quote(P("o.gif"))},
        {"grey", "convert " + Quote(P("grey.pgm")) + " " + Quote(P("o.gif"))},
        {"noise, table clears", "ppmtogif " + Quote(P("noise.ppm")) + " > " + Quote(P("o.gif"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Shell(c.make + " 2>/dev/null"), 0);
        Pnm want, got;
        // giftopnm's decode of the same o.gif is the reference, so it does not matter how the
        // encoder ordered or reduced the colours.
        ASSERT_TRUE(PeerDecode("giftopnm " + Quote(P("o.gif")), P("want.ppm"), &want));
        ASSERT_EQ(LoadRgb(LoadGifImage, P("o.gif"), &got), 1);
        EXPECT_EQ(Diff(got, want), 0);
    }
    // Bitmap fields of a 16-colour file.
    ASSERT_EQ(Shell("ppmtogif " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.gif")) + " 2>/dev/null"), 0);
    BitmapHandle h{};
    // The last two arguments, 7 and 9, are expected back as the bitmap's position below.
    ASSERT_EQ(LoadGifImage(P("o.gif").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 7, 9), 1);
    // Pixels take 8 bits even though the file has just 16 colours; the smaller table shows only in
    // colorCount.
    EXPECT_EQ(h.bitsPerPixel, 8);
    EXPECT_EQ(h.colorCount, 16);
    EXPECT_EQ(h.rowOrder, ROW_ORDER_BOTTOM_UP);
    EXPECT_EQ(h.sourceFormat, FORMAT_GIF);
    EXPECT_EQ(h.xPosition, 7);
    EXPECT_EQ(h.yPosition, 9);
    EXPECT_FALSE(h.flags & BITMAP_GREY);
    FreeBitmap(&h);
    ASSERT_EQ(Shell("convert " + Quote(P("grey.pgm")) + " " + Quote(P("o.gif"))), 0);
    ASSERT_EQ(LoadGifImage(P("o.gif").c_str(), &h, LOAD_STORE_ROWS, STORAGE_TEMP_FILE, 0, 0), 1);
    EXPECT_TRUE(h.flags & BITMAP_GREY);
    EXPECT_TRUE(h.flags & BITMAP_IN_TEMP_FILE);
    FreeBitmap(&h);
    // Makes sure the listing is not empty, as the loop below would otherwise pass without checking
    // a name.
    EXPECT_TRUE(dir.list().size() > 0);
    // rfind at position 0 is a prefix test: once the temp-file bitmap is freed, no file whose name
    // starts with VX may remain.
    for (const std::string& n : dir.list()) EXPECT_NE(n.rfind("VX", 0), 0u) << n;
}

TEST_F(GifTest, LocalTableOnly) {
    testutil::WritePnm(P("pal16.ppm"), MakePalette(21, 13, 16));
    ASSERT_EQ(Shell("ppmtogif " + Quote(P("pal16.ppm")) + " > " + Quote(P("g.gif")) + " 2>/dev/null"), 0);
    std::vector<uint8_t> g = testutil::ReadFile(P("g.gif"));
    ASSERT_TRUE(g[10] & 0x80);
    // The low three flag bits hold the exponent less one: 16 colours are stored as 3, giving 3 <<
    // 4 = 48 bytes.
    const size_t tableBytes = 3u << ((g[10] & 7) + 1);
    // The rebuild below relies on the descriptor following the table directly, with no extension
    // block between them.
    ASSERT_EQ(g[13 + tableBytes], ',');
    // Move the global table behind the descriptor as a local one.
    std::vector<uint8_t> l(g.begin(), g.begin() + 13);
    // Drops the global-table flag, the sort flag and the size, and keeps the colour resolution
    // bits.
    l[10] = uint8_t(g[10] & 0x70);
    l.insert(l.end(), g.begin() + 13 + tableBytes, g.begin() + 13 + tableBytes + 10);
    // The tenth descriptor byte is its flag byte. It takes over the table size and gets bit 7,
    // which announces a local table.
    l.back() = uint8_t(l.back() | 0x80 | (g[10] & 7));
    l.insert(l.end(), g.begin() + 13, g.begin() + 13 + tableBytes);
    // The remainder starts at the LZW code size, which has to come right after the local table.
    l.insert(l.end(), g.begin() + 13 + tableBytes + 10, g.end());
    testutil::WriteFile(P("l.gif"), l);
    Pnm want, got;
    // The reference is decoded from the untouched g.gif, since moving the table must not change
    // the picture.
    ASSERT_TRUE(PeerDecode("giftopnm " + Quote(P("g.gif")), P("want.ppm"), &want));
    ASSERT_EQ(LoadRgb(LoadGifImage, P("l.gif"), &got), 1);
    EXPECT_EQ(Diff(got, want), 0);
}

TEST_F(GifTest, HandMadeCodeStreams) {
    // 4096 codes without a Clear: the decoder keeps 12-bit codes and adds nothing.
    Pnm noise = MakeNoise(200, 150, 256);
    std::vector<uint8_t> px(noise.pixels.size() / 3);
    // MakeNoise stores the colour number itself in red, so the red channel serves as the index
    // image.
    for (size_t i = 0; i < px.size(); ++i) px[i] = noise.pixels[3 * i];
    testutil::WriteFile(P("full.gif"), GifWith(200, 150, 8, LzwNoClear(px, 8)));
    BitmapHandle h{};
    ASSERT_EQ(LoadGifImage(P("full.gif").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
    LockBitmap(&h);
    std::vector<uint8_t> row(h.rowBytes);
    int bad = 0;
    for (int y = 0; y < 150; ++y) {
        // The loader stores rows bottom-up, so picture row 0 is bitmap row 149.
        GetBitmapRow(&h, row.data(), int16_t(149 - y), h.rowBytes);
        bad += std::memcmp(row.data(), &px[size_t(y) * 200], 200) != 0;
    }
    EXPECT_EQ(bad, 0);
    FreeBitmap(&h);

    // No colour table at all: indices shown as a grey ramp over the code size.
    {
        BitPacker bp;
        // With code size 2, code 4 is Clear and 5 is End, and codes start at 3 bits. The pixels
        // are 0, 1, 1 and 0.
        for (int c : {4, 0, 1, 1}) bp.put(c, 3);
        for (int c : {0, 5}) bp.put(c, 4);   // the table reached 8 entries: 4-bit codes
        testutil::WriteFile(P("notable.gif"), GifWith(4, 1, 2, bp.done(), false));
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadGifImage, P("notable.gif"), &got), 1);
        // Every third byte is a pixel's red. Four levels spread over 0 to 255 are 85 apart, so
        // index 1 shows as 85.
        EXPECT_EQ(got.pixels[0], 0);
        EXPECT_EQ(got.pixels[3], 85);
        EXPECT_EQ(got.pixels[6], 85);
        EXPECT_EQ(got.pixels[9], 0);
    }

    // Corrupt streams end the image: result 1, rows not delivered are zero.
    struct Case { const char* name; std::vector<int> codes; };
    // Code size 2 makes 6 the first free code. Right after Clear only 0 to 3 can start a string,
    // so 6 is invalid there; after one pixel 6 is the highest code a decoder can accept, so 7 is
    // too high. The last case is 9 bits long, and its zero padding may be read as further pixels
    // of index 0, which still agrees with the zero rows expected.
    const Case cases[] = {
        {"non-root after Clear", {4, 6, 1, 1, 1}},
        {"code beyond next free", {4, 1, 7, 1, 1}},
        {"no End, data ends", {4, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitPacker bp;
        for (int code : c.codes) bp.put(code, 3);
        testutil::WriteFile(P("bad.gif"), GifWith(3, 4, 2, bp.done()));
        BitmapHandle b{};
        // The storage starts as 0xAA throughout, so zeros found afterwards are the load's doing.
        Prefilled(&b, 3, 4, 8);
        ASSERT_EQ(LoadGifImage(P("bad.gif").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
        LockBitmap(&b);
        // Rows are addressed from the start of storage by rowBytes. The check covers four bytes a
        // row, one more than the width of 3, so the byte after the pixels must be zero too.
        const uint8_t* all = GetPixelAddress(&b, 0, 0);
        // The picture's first row (bitmap row 3) may hold a pixel or two; rows below are zero.
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(all[r * b.rowBytes + x], 0) << r << "," << x;
        FreeBitmap(&b);
    }
}

TEST_F(GifTest, RefusesBadHeaders) {
    BitPacker bp;
    for (int c : {4, 1, 5}) bp.put(c, 3);
    // With 4 table entries the descriptor starts at 13 + 12 = 25. Counted from there, width is at
    // 5 and 6, height at 7 and 8, and the code size at 10. The image is 1 by 1, so zeroing a low
    // byte makes that dimension 0.
    const std::vector<uint8_t> good = GifWith(1, 1, 2, bp.done());
    struct Case { const char* name; size_t at; uint8_t value; int16_t want; };
    const Case cases[] = {
        {"valid", 0, 'G', 1},
        {"not GIF", 0, 'X', ERR_FORMAT},
        {"width 0 ", 13 + 12 + 5, 0, ERR_FORMAT},
        {"height 0", 13 + 12 + 7, 0, ERR_FORMAT},
        {"width 65535", 13 + 12 + 6, 0xFF, ERR_FORMAT},
        {"no image separator", 13 + 12, ';', ERR_READ},
        {"code size 12", 13 + 12 + 10, 12, ERR_FORMAT},
        {"code size 0", 13 + 12 + 10, 0, ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> g = good;
        g[c.at] = c.value;
        // A case patches one byte, but 65535 needs both; the table names the high byte and this
        // sets the low one.
        if (std::string(c.name) == "width 65535") g[c.at - 1] = 0xFF;
        testutil::WriteFile(P("h.gif"), g);
        BitmapHandle h{};
        EXPECT_EQ(LoadGifImage(P("h.gif").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), c.want);
        // Storage must be present exactly when the load succeeded.
        EXPECT_EQ(c.want == 1, (h.flags & BITMAP_HAS_STORAGE) != 0);
        FreeBitmap(&h);
    }
    BitmapHandle h{};
    EXPECT_EQ(LoadGifImage(nullptr, &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_NO_NAME);
    EXPECT_EQ(LoadGifImage(P("missing.gif").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_OPEN);
}

TEST_F(GifTest, TruncationCorruptionAndAllocationSweeps) {
    testutil::WritePnm(P("s.ppm"), MakePalette(9, 7, 12));
    // Interlacing takes the sweeps through the row reordering as well. The picture is tiny because
    // each byte of the file costs four loads: one prefix and three flips.
    ASSERT_EQ(Shell("ppmtogif -interlace " + Quote(P("s.ppm")) + " > " + Quote(P("s.gif")) + " 2>/dev/null"), 0);
    Pnm want;
    ASSERT_EQ(LoadRgb(LoadGifImage, P("s.gif"), &want), 1);
    // A result of 1 is allowed for damaged files, because broken image data ends the picture early
    // without failing the load.
    Sweep(LoadGifImage, testutil::ReadFile(P("s.gif")), P("x.gif"), {1, ERR_FORMAT, ERR_READ});
    // Here the loader's own decode of the intact file is the reference for every load that
    // succeeds despite a failed allocation.
    AllocSweep(LoadGifImage, P("s.gif"), want);
}

TEST_F(GifTest, TruncatedImageKeepsItsTopAndZeroesTheRest) {
    testutil::WritePnm(P("n.ppm"), MakeNoise(64, 64, 256));
    ASSERT_EQ(Shell("ppmtogif " + Quote(P("n.ppm")) + " > " + Quote(P("n.gif")) + " 2>/dev/null"), 0);
    Pnm full;
    ASSERT_EQ(LoadRgb(LoadGifImage, P("n.gif"), &full), 1);
    std::vector<uint8_t> g = testutil::ReadFile(P("n.gif"));
    // Half the file is still well past the 781 bytes of header and colour table, so the cut falls
    // inside the image data.
    g.resize(g.size() / 2);
    testutil::WriteFile(P("t.gif"), g);
    BitmapHandle h{};
    Prefilled(&h, 64, 64, 8);
    ASSERT_EQ(LoadGifImage(P("t.gif").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
    // Top rows (bitmap's last rows) decoded; the bottom rows are zero indices.
    Pnm got = BitmapRgb(&h);
    // BitmapRgb has already released its own lock, so the direct pixel access below takes another.
    LockBitmap(&h);
    // Just ten rows at each end are compared, as the exact row where the data stops depends on how
    // the noise compressed.
    EXPECT_EQ(std::memcmp(got.pixels.data(), full.pixels.data(), 64 * 3 * 10), 0);
    for (int r = 0; r < 10; ++r)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(GetPixelAddress(&h, int16_t(r), int16_t(x))[0], 0);
    FreeBitmap(&h);
}

TEST_F(GifTest, WrittenFilesReadBackByPeers) {
    REQUIRE_TOOLS("giftext");
    struct Case { const char* name; Pnm src; int bits; uint8_t order; };
    const Case cases[] = {
        {"8-bit 200 colours", MakePalette(37, 23, 200), 8, ROW_ORDER_TOP_DOWN},
        {"8-bit bottom-up, width 5", MakePalette(5, 6, 30), 8, ROW_ORDER_BOTTOM_UP},
        {"8-bit width 1", MakePalette(1, 3, 3), 8, ROW_ORDER_TOP_DOWN},
        {"noise past 4096 codes", MakeNoise(256, 128, 256), 8, ROW_ORDER_TOP_DOWN},
        {"wider than the display", MakePalette(1100, 3, 40), 8, ROW_ORDER_TOP_DOWN},
        {"4-bit", MakePalette(13, 7, 16), 4, ROW_ORDER_TOP_DOWN},
        {"2-bit", MakePalette(11, 5, 4), 2, ROW_ORDER_BOTTOM_UP},
        {"1-bit width 1", MakePalette(1, 4, 2), 1, ROW_ORDER_TOP_DOWN},
        {"1-bit", MakePalette(17, 9, 2), 1, ROW_ORDER_TOP_DOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapHandle h{};
        // Sources of 1, 2 and 4 bits are packed several pixels to a byte, so these cases also make
        // the writer unpack indices, in both row orders.
        ASSERT_TRUE(MakeBitmap(c.src, &h, c.bits, c.order));
        ASSERT_EQ(SaveGifImage(P("w.gif").c_str(), &h, 8), 1);
        std::vector<uint8_t> g = testutil::ReadFile(P("w.gif"));
        ASSERT_GT(g.size(), 794u);
        EXPECT_EQ(std::string(g.begin(), g.begin() + 6), "GIF87a");
        // The file always has a 256-entry table, hence the 7; the source depth shows only in bits
        // 4 to 6. A 4-bit source gives 0x80 | 0x30 | 7 = 0xB7.
        EXPECT_EQ(g[10], uint8_t(0x80 | ((c.bits - 1) << 4) | 7));
        // The descriptor follows the 13 header bytes and 768 table bytes, which puts its flag byte
        // at 790 and the LZW code size at 791.
        EXPECT_EQ(g[781], ',');
        EXPECT_EQ(g[790], c.bits == 8 ? 7 : 0);
        // Code size 8 applies even to a 1-bit source, so codes start at 9 bits.
        EXPECT_EQ(g[791], 8);
        // The logical screen is the display's size, widened to hold a larger image.
        EXPECT_EQ(g[6] | (g[7] << 8), std::max(GetSystemMetrics(SM_CXSCREEN), c.src.width));
        EXPECT_EQ(g[8] | (g[9] << 8), std::max(GetSystemMetrics(SM_CYSCREEN), c.src.height));
        EXPECT_EQ(g[g.size() - 1], ';');
        EXPECT_EQ(Shell("giftext " + Quote(P("w.gif")) + " > /dev/null"), 0);
        Pnm peer, back;
        // Reading back only with LoadGifImage would miss a mistake that reader and writer share,
        // so a peer decodes the file too.
        ASSERT_TRUE(PeerDecode("giftopnm " + Quote(P("w.gif")), P("p.ppm"), &peer));
        EXPECT_EQ(Diff(peer, c.src), 0);
        ASSERT_EQ(LoadRgb(LoadGifImage, P("w.gif"), &back), 1);
        EXPECT_EQ(Diff(back, c.src), 0);
        FreeBitmap(&h);
    }
}

TEST_F(GifTest, TrueColourIsReducedFirst) {
    BitmapHandle h{}, reduced{};
    ASSERT_TRUE(MakeBitmap(MakeColor(40, 30), &h, 24));
    // Saving the 24-bit bitmap must give the same picture as this direct reduction to 256 colours.
    ASSERT_EQ(ReduceToPalette(&h, &reduced, 0, 256), 1);
    Pnm want = BitmapRgb(&reduced);
    FreeBitmap(&reduced);
    ASSERT_EQ(SaveGifImage(P("c.gif").c_str(), &h, 8), 1);
    Pnm peer;
    ASSERT_TRUE(PeerDecode("giftopnm " + Quote(P("c.gif")), P("p.ppm"), &peer));
    EXPECT_EQ(Diff(peer, want), 0);
    FreeBitmap(&h);
}

TEST_F(GifTest, WriterFailures) {
    BitmapHandle h{};
    ASSERT_TRUE(MakeBitmap(MakeNoise(64, 64, 256), &h, 8));
    EXPECT_EQ(SaveGifImage(P("a.gif").c_str(), &h, 4), ERR_UNSUPPORTED);
    EXPECT_EQ(SaveGifImage(P("nodir/a.gif").c_str(), &h, 8), ERR_CREATE);
    // Counted while h is allocated, so the comparison at the end covers what the failed saves
    // leave behind and not h itself.
    const int blocks = KernelLiveBlocks();
    // A failed write of the header, or of any LZW sub-block, is reported.
    for (int n : {1, 2, 5}) {
        // Makes the nth write fail; passing 0 afterwards disarms the fault. Noise compresses
        // badly, which keeps the output long enough for a fifth write to take place.
        KernelFailCall(FAULT_WRITE, n);
        EXPECT_EQ(SaveGifImage(P("a.gif").c_str(), &h, 8), ERR_WRITE) << n;
        KernelFailCall(FAULT_WRITE, 0);
    }
    for (int n = 1; n <= 6; ++n) {
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        int16_t rc = SaveGifImage(P("a.gif").c_str(), &h, 8);
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        // Success is accepted because n may be larger than the number of allocations a save makes,
        // in which case the fault never strikes.
        EXPECT_TRUE(rc == 1 || rc == ERR_NO_MEMORY) << n;
    }
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    FreeBitmap(&h);
}
