// Metafile and EPS writers: a record walk of our metafiles, ImageMagick's WMF
// reader for 24-bit ones, Ghostscript rendering of the EPS.
#include "imagelib/metafile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/probe.h"
#include "support/testutil.h"

namespace {

using testutil::Pnm;

// A memory bitmap from RGB pixels (rows top first), stored at 24 bits in the
// given orders, or at 8 bits with one palette entry per distinct pixel.
BitmapHandle FromPnm(const Pnm& img, int16_t bits, uint8_t rowOrder, uint8_t colorOrder) {
    BitmapHandle b{};
    InitBitmapHandle(&b, int16_t(img.width), int16_t(img.height), bits);
    EXPECT_EQ(AllocateBitmap(&b, STORAGE_MEMORY), 1);
    b.rowOrder = rowOrder;
    b.colorOrder = colorOrder;
    std::vector<uint8_t> row(b.rowBytes);
    for (int y = 0; y < img.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.pixels[size_t(3 * (y * img.width + x))];
            if (bits == 24) {
                // Swapping the outer two bytes gives a BGR row the same colours as an RGB one. A
                // red pixel (255, 0, 0) is stored as 0, 0, 255 for BGR.
                row[size_t(3 * x)] = colorOrder == COLOR_ORDER_RGB ? p[0] : p[2];
                row[size_t(3 * x + 1)] = p[1];
                row[size_t(3 * x + 2)] = colorOrder == COLOR_ORDER_RGB ? p[2] : p[0];
            } else {
                row[size_t(x)] = p[0];   // the red value is the index; the table maps it
            }
        }
        // The picture is the same in either row order; just the place of a row in storage changes.
        // With 23 rows stored bottom up, the top row y = 0 goes to stored row 22.
        int16_t r = rowOrder == ROW_ORDER_BOTTOM_UP ? int16_t(img.height - 1 - y) : int16_t(y);
        PutBitmapRow(&b, row.data(), r, b.rowBytes);
    }
    // The handle is returned by value while its pixels stay allocated, so the caller has to pass
    // it to FreeBitmap.
    return b;
}

// Red rises from 0 to 255 across, green does so down, and blue mixes both, so flipped rows or
// swapped channels change the pixels. At 37 x 23 the last pixel is (255, 255, 26), as 36 * 7 + 22
// * 13 = 538 keeps its low 8 bits. Both sides must be at least 2, or the divisions are by zero.
Pnm Gradient(int w, int h) {
    Pnm img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            img.pixels.push_back(uint8_t(x * 255 / (w - 1)));
            img.pixels.push_back(uint8_t(y * 255 / (h - 1)));
            img.pixels.push_back(uint8_t((x * 7 + y * 13) & 255));
        }
    return img;
}

// An 8-bit bitmap with diagonal stripes of palette indices. The count goes into colorCount exactly
// as given, 0 or 60000 included, so that the writer has to settle odd counts itself. All 256 table
// entries are filled whatever the count, and a count of 0 lets the indices run over 256 values.
// The caller frees the bitmap.
BitmapHandle Palette8(int w, int h, uint16_t colours) {
    BitmapHandle b{};
    InitBitmapHandle(&b, int16_t(w), int16_t(h), 8);
    EXPECT_EQ(AllocateBitmap(&b, STORAGE_MEMORY), 1);
    std::vector<uint8_t> row(b.rowBytes);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t((x + y) % (colours ? colours : 256));
        PutBitmapRow(&b, row.data(), int16_t(y), b.rowBytes);
    }
    for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
    b.colorCount = colours;
    return b;
}

struct Record {
    // Length of the whole record in 16-bit words. It includes the three words of size and
    // function, so params holds words - 3 entries.
    uint32_t words;
    uint16_t function;
    std::vector<uint16_t> params;   // the 16-bit words after the function
};

// Walks a metafile: header, then records until the end record. Fails the test on
// any size that does not add up.
std::vector<Record> Walk(const std::vector<uint8_t>& f) {
    std::vector<Record> out;
    EXPECT_GE(f.size(), 18u);
    // EXPECT_GE records a failure but carries on, so this return is what keeps the header reads
    // below inside the data.
    if (f.size() < 18) return out;
    EXPECT_EQ(load_u16le(&f[0]), 1);
    EXPECT_EQ(load_u16le(&f[2]), 9);
    EXPECT_EQ(load_u16le(&f[4]), 0x0300);
    EXPECT_EQ(load_u32le(&f[6]) * 2, f.size()) << "file size in words";
    EXPECT_EQ(load_u16le(&f[10]), 1);
    // The header states the size of the largest record in words. It can be compared only after the
    // walk has seen them all.
    uint32_t largest = load_u32le(&f[12]);
    size_t at = 18;
    uint32_t biggest = 0;
    while (at + 6 <= f.size()) {
        Record r;
        r.words = load_u32le(&f[at]);
        r.function = load_u16le(&f[at + 4]);
        EXPECT_GE(r.words, 3u);
        EXPECT_LE(at + size_t(r.words) * 2, f.size());
        // The two checks above do not stop the loop, so the same conditions are tested again. A
        // size of 0 would keep the walk at one place for good, and a size past the end would read
        // outside the vector.
        if (r.words < 3 || at + size_t(r.words) * 2 > f.size()) break;
        for (size_t i = at + 6; i < at + size_t(r.words) * 2; i += 2) r.params.push_back(load_u16le(&f[i]));
        if (r.words > biggest) biggest = r.words;
        at += size_t(r.words) * 2;
        out.push_back(r);
        // The end record is already in the list when the loop stops, and CheckRecords relies on
        // finding it there as the last one.
        if (r.function == 0) break;
    }
    EXPECT_EQ(at, f.size()) << "bytes after the end record";
    EXPECT_EQ(largest, biggest);
    return out;
}

// Checks the record sequence of a metafile of the given geometry and returns the
// band row counts.
std::vector<uint16_t> CheckRecords(const std::vector<uint8_t>& f, int w, int h, int bits, uint16_t colours) {
    std::vector<Record> rs = Walk(f);
    std::vector<uint16_t> bands;
    size_t i = 0;
    // Takes records strictly in file order. A wrong function number fails the test, yet the record
    // is still consumed and returned, so one extra record makes the later steps fail too. It
    // returns null once the records run out, hence the tests of r before its parameters are read.
    auto next = [&](uint16_t function) -> const Record* {
        EXPECT_LT(i, rs.size());
        if (i >= rs.size()) return nullptr;
        EXPECT_EQ(rs[i].function, function) << "record " << i;
        return &rs[i++];
    };
    const Record* r = next(0x0103);
    if (r) { EXPECT_EQ(r->params, std::vector<uint16_t>({8})); }
    // Height comes before width in both extent records.
    if ((r = next(0x020E))) { EXPECT_EQ(r->params, std::vector<uint16_t>({uint16_t(h), uint16_t(w)})); }
    if ((r = next(0x020C))) { EXPECT_EQ(r->params, std::vector<uint16_t>({uint16_t(h), uint16_t(w)})); }
    if ((r = next(0x020B))) { EXPECT_EQ(r->params, std::vector<uint16_t>({0, 0})); }
    if (colours) {
        if ((r = next(0x00F7))) {
            // Three words of size and function, two for the leading parameters, then two for each
            // colour: 17 colours make 39 words.
            EXPECT_EQ(r->words, 5u + 2u * colours);
            EXPECT_EQ(r->params[0], 0x0300);
            EXPECT_EQ(r->params[1], colours);
        }
        next(0x0234);
        next(0x0035);
    }
    uint32_t rowBytes = ComputeRowBytes(int16_t(w), int16_t(bits));
    uint16_t y = 0;
    // The pixels are split into bands of whole rows, one record each. y adds up the rows of the
    // bands so far, and so gives the row at which the next band has to start: 0, 3, 6 and 9 for
    // bands of 3, 3, 3 and 1.
    while (i < rs.size() && rs[i].function == 0x0D33) {
        const Record& b = rs[i++];
        uint16_t n = b.params[1];
        // The 64 bytes are 6 of size and function, 18 for nine parameters and 40 for the bitmap
        // header. The colour indices add 2 bytes each. A band of three 3000-byte rows without a
        // palette takes (9000 + 64) / 2 = 4532 words.
        EXPECT_EQ(b.words, (2u * colours + rowBytes * n + 64) / 2);
        EXPECT_EQ(std::vector<uint16_t>(b.params.begin(), b.params.begin() + 9),
                  std::vector<uint16_t>({1, n, 0, 0, 0, n, uint16_t(w), y, 0}));
        const uint16_t* bi = &b.params[9];   // the 40-byte header as words
        EXPECT_EQ(bi[0], 40);
        EXPECT_EQ(bi[2], w);
        // Each band repeats the header of the whole picture: the height here and the image size
        // below count all h rows, while the band's own row count stands in the record parameters.
        EXPECT_EQ(bi[4], h);
        EXPECT_EQ(bi[6], 1);
        EXPECT_EQ(bi[7], bits);
        EXPECT_EQ(bi[10] | (uint32_t(bi[11]) << 16), rowBytes * uint32_t(h));
        EXPECT_EQ(bi[16], colours);
        // The colour table directly follows the 20 header words. It holds 16-bit numbers of
        // palette entries instead of colours, and entry c has to name palette entry c.
        for (uint16_t c = 0; c < colours; ++c) EXPECT_EQ(bi[20 + c], c);
        bands.push_back(n);
        y = uint16_t(y + n);
    }
    // The bands together must cover the picture without a missing or repeated row.
    EXPECT_EQ(y, h);
    if (colours) next(0x01F0);
    next(0);
    EXPECT_EQ(i, rs.size());
    return bands;
}

TEST(Wmf, RecordsAtEveryDepth) {
    testutil::ScratchDir dir;
    // bits is the depth asked of the writer and source_bits chooses the source bitmap. count is
    // the colorCount given to an 8-bit source, and want_colours the number expected in the file. A
    // 24-bit source has no use for count, and when it is reduced to 8 bits want_colours is not
    // used either.
    struct Case { int16_t bits; int w, h; uint16_t want_colours, count; int16_t source_bits; };
    const Case cases[] = {
        {24, 1000, 10, 0, 0, 24},     // 3000-byte rows: bands of 3, 3, 3, 1
        {8, 37, 23, 256, 256, 8},
        {8, 50, 300, 17, 17, 8},      // 17 colours in the palette record and the headers
        {8, 20, 5, 256, 0, 8},        // a colour count of 0 is written as 256
        {8, 20, 5, 256, 60000, 8},    // and one above 256 as 256
        {1, 37, 23, 2, 2, 8},         // converted to 1 bit
        {8, 30, 10, 256, 0, 24},      // reduced to a palette
    };
    for (const Case& c : cases) {
        BitmapHandle b = c.source_bits == 24 ? FromPnm(Gradient(c.w, c.h), 24, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB)
                                             : Palette8(c.w, c.h, c.count);
        std::string out = dir.file("out.wmf");
        ASSERT_EQ(SaveWmfImage(out.c_str(), &b, c.bits), 1);
        std::vector<uint8_t> f = testutil::ReadFile(out);
        uint16_t colours = c.bits == 8 && c.source_bits == 24 ? 0 : c.want_colours;
        if (c.bits == 8 && c.source_bits == 24) {
            // The reduction decides the count: read it from the palette record.
            std::vector<Record> rs = Walk(f);
            ASSERT_GT(rs.size(), 4u);
            // Four set-up records come before the palette, so it is record 4, and its second
            // parameter is the count. CheckRecords then tests that the rest of the file agrees
            // with that number, not that the number itself is a particular one.
            colours = rs[4].params[1];
        }
        std::vector<uint16_t> bands = CheckRecords(f, c.w, c.h, c.bits, colours);
        if (c.bits == 24) { EXPECT_EQ(bands, std::vector<uint16_t>({3, 3, 3, 1})); }
        FreeBitmap(&b);
    }
}

// The two sources show one picture but differ in both row order and channel order. Equal files
// mean the writer brings both to one layout.
TEST(Wmf, BottomUpAndTopDownGiveTheSameFile) {
    testutil::ScratchDir dir;
    Pnm img = Gradient(37, 23);
    BitmapHandle a = FromPnm(img, 24, ROW_ORDER_TOP_DOWN, COLOR_ORDER_RGB);
    BitmapHandle b = FromPnm(img, 24, ROW_ORDER_BOTTOM_UP, COLOR_ORDER_BGR);
    ASSERT_EQ(SaveWmfImage(dir.file("a.wmf").c_str(), &a, 24), 1);
    ASSERT_EQ(SaveWmfImage(dir.file("b.wmf").c_str(), &b, 24), 1);
    EXPECT_EQ(testutil::ReadFile(dir.file("a.wmf")), testutil::ReadFile(dir.file("b.wmf")));
    // The file probe knows our metafiles, and their size from the extents.
    ImageFileInfo info{};
    ASSERT_EQ(GetFileInfo(dir.file("a.wmf").c_str(), &info), 1);
    EXPECT_EQ(info.format, FORMAT_WMF);
    EXPECT_EQ(info.width, 37);
    EXPECT_EQ(info.height, 23);
    FreeBitmap(&a);
    FreeBitmap(&b);
}

TEST(Wmf, TwentyFourBitDecodesExactlyInImageMagick) {
    if (!testutil::HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
    testutil::ScratchDir dir;
    Pnm img = Gradient(37, 23);
    ASSERT_TRUE(testutil::WritePnm(dir.file("src.ppm"), img));
    // The channel order of the source must not show in the decoded picture, so both orders are
    // compared with the same src.ppm.
    for (uint8_t order : {COLOR_ORDER_RGB, COLOR_ORDER_BGR}) {
        BitmapHandle b = FromPnm(img, 24, ROW_ORDER_BOTTOM_UP, order);
        ASSERT_EQ(SaveWmfImage(dir.file("o.wmf").c_str(), &b, 24), 1);
        FreeBitmap(&b);
        std::string cmd = "cd " + testutil::Quote(dir.path()) +
                          " && convert o.wmf -depth 8 ppm:o.ppm && compare -metric AE src.ppm o.ppm null: 2>&1";
        std::string out;
        // The printed text is the verdict, not the exit status: compare writes its count of
        // differing pixels to the error stream, which is why 2>&1 is needed. If convert fails,
        // compare does not run and the expected "0" is missing.
        testutil::Run(cmd, &out);
        EXPECT_EQ(out, "0") << "colour order " << int(order);
    }
}

TEST(Wmf, RefusalsAndShortWritesLeaveNoFile) {
    testutil::ScratchDir dir;
    BitmapHandle b = Palette8(40, 40, 256);
    std::string out = dir.file("x.wmf");
    EXPECT_EQ(SaveWmfImage(out.c_str(), &b, 4), ERR_UNSUPPORTED);
    EXPECT_TRUE(dir.list().empty());
    // The counts are taken while b is allocated, so b has to stay alive until they are compared at
    // the end, and wide has to be freed before that.
    int live = KernelLiveBlocks(), files = KernelOpenFiles();
    // Write n is made to fail. The last value needs a saver that makes at least 12 writes for this
    // image; with fewer, the fault would not be reached and the save would succeed.
    for (int n : {1, 5, 9, 12}) {
        KernelFailCall(FAULT_WRITE, n);
        EXPECT_EQ(SaveWmfImage(out.c_str(), &b, 8), ERR_WRITE) << n;
        KernelFailCall(FAULT_WRITE, 0);
        EXPECT_TRUE(dir.list().empty()) << n;
    }
    // 16-bit rows of 60000 bytes would be 90000 as 24-bit device-independent rows.
    BitmapHandle wide{};
    InitBitmapHandle(&wide, 30000, 2, 16);
    ASSERT_EQ(AllocateBitmap(&wide, STORAGE_MEMORY), 1);
    EXPECT_EQ(SaveWmfImage(out.c_str(), &wide, 24), ERR_UNSUPPORTED);
    EXPECT_TRUE(dir.list().empty());
    FreeBitmap(&wide);
    KernelFailCall(FAULT_OPEN, 1);
    // A target that cannot be opened has its own code, distinct from the ERR_WRITE of a failure
    // further on.
    EXPECT_EQ(SaveWmfImage(out.c_str(), &b, 8), ERR_CREATE);
    KernelFailCall(FAULT_OPEN, 0);
    EXPECT_EQ(KernelLiveBlocks(), live);
    EXPECT_EQ(KernelOpenFiles(), files);
    FreeBitmap(&b);
}

// ---- EPS ---------------------------------------------------------------------------

std::vector<std::string> Lines(const std::vector<uint8_t>& f) {
    // Splits the file at CR LF and fails on a last line without one or on a bare LF inside a line.
    // An empty line is kept as an empty string, which the 60-pixel case below depends on.
    std::vector<std::string> lines;
    std::string s(f.begin(), f.end());
    size_t at = 0;
    while (at < s.size()) {
        size_t e = s.find("\r\n", at);
        EXPECT_NE(e, std::string::npos) << "line without CR LF";
        if (e == std::string::npos) break;
        lines.push_back(s.substr(at, e - at));
        EXPECT_EQ(lines.back().find('\n'), std::string::npos);
        at = e + 2;
    }
    return lines;
}

// A grey ramp across, altered from row to row, with a table that maps each index to the equal grey
// level. Both row orders give the same displayed picture. The caller frees the bitmap.
BitmapHandle Grey8(int w, int h, uint8_t rowOrder = ROW_ORDER_TOP_DOWN) {
    BitmapHandle b{};
    InitBitmapHandle(&b, int16_t(w), int16_t(h), 8);
    EXPECT_EQ(AllocateBitmap(&b, STORAGE_MEMORY), 1);
    b.rowOrder = rowOrder;
    std::vector<uint8_t> row(b.rowBytes);
    for (int y = 0; y < h; ++y) {
        // The division comes before the exclusive or, and the cast keeps the low 8 bits, so the
        // row pattern repeats after 16 rows. At width 40, x = 39 and y = 1 give 255 ^ 16 = 239.
        // The test of w avoids a division by zero for a single column.
        for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t((x * 255) / (w > 1 ? w - 1 : 1) ^ (y * 16));
        PutBitmapRow(&b, row.data(), rowOrder == ROW_ORDER_BOTTOM_UP ? int16_t(h - 1 - y) : int16_t(y), b.rowBytes);
    }
    for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return b;
}

TEST(Eps, HeaderLinesAndHexLayout) {
    testutil::ScratchDir dir;
    BitmapHandle b = Grey8(100, 50);
    ASSERT_EQ(SaveEpsImage(dir.file("a.eps").c_str(), &b, 8), 1);
    std::vector<std::string> l = Lines(testutil::ReadFile(dir.file("a.eps")));
    // The printed size is 5/4 of the pixel size with the fraction dropped: 100 gives 125, and 50
    // gives 62 from 62.5.
    const std::vector<std::string> head = {
        "%!PS-Adobe-3.0 EPSF-3.0", "%%TemplateBox:0 0 100 50", "%%BoundingBox: 0 0 125 62", "%%PageOrigin:0 0",
        "/width 100 def", "/height 50 def", "/pixwidth 125 def", "/pixheight 62 def",
        "/picstr width string def", "/dopic {", "gsave", "width height 8", "[width 0 0 height neg 0 height]",
        "{currentfile picstr readhexstring pop}", "image", "grestore", "} def", "pixwidth pixheight scale", "dopic",
    };
    // Must be a fatal check, since the next line builds a range of head.size() lines from l.
    ASSERT_GT(l.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + long(head.size())), head);
    EXPECT_EQ(l.back(), "%%Trailer");
    ImageFileInfo info{};
    ASSERT_EQ(GetFileInfo(dir.file("a.eps").c_str(), &info), 1);
    EXPECT_EQ(info.format, FORMAT_EPS);
    // 100 pixels a row: a line of 120 digits and one of 80, per row.
    ASSERT_EQ(l.size(), head.size() + 2 * 50 + 1);
    // Each row starts on a new line: 100 pixels are 200 hex digits, split as 120 and 80.
    for (int r = 0; r < 50; ++r) {
        EXPECT_EQ(l[head.size() + 2 * size_t(r)].size(), 120u);
        EXPECT_EQ(l[head.size() + 2 * size_t(r) + 1].size(), 80u);
    }
    // The bound leaves out the last line, the trailer, which is not hex. Lower-case digits would
    // fail here.
    for (size_t i = head.size(); i + 1 < l.size(); ++i)
        EXPECT_EQ(l[i].find_first_not_of("0123456789ABCDEF"), std::string::npos) << i;
    FreeBitmap(&b);

    // 61 pixels: 120 digits and 2; 60 pixels: 120 digits, then the row's empty line.
    for (int w : {61, 60}) {
        BitmapHandle c = Grey8(w, 1);
        ASSERT_EQ(SaveEpsImage(dir.file("c.eps").c_str(), &c, 8), 1);
        std::vector<std::string> m = Lines(testutil::ReadFile(dir.file("c.eps")));
        // Two lines for the single row, then the trailer.
        ASSERT_EQ(m.size(), head.size() + 3);
        EXPECT_EQ(m[head.size()].size(), 120u);
        EXPECT_EQ(m[head.size() + 1].size(), w == 61 ? 2u : 0u);
        FreeBitmap(&c);
    }
}

TEST(Eps, GreyTransfer) {
    // Packed triplets, three bytes per palette entry, so bytes 0, 4 and 8 are the red of entry 0,
    // the green of entry 1 and the blue of entry 2. The zeros from entry 4 on are black.
    uint8_t rgb[768] = {};
    rgb[0] = 255;          // red: level 76
    rgb[4] = 255;          // green: level 150
    rgb[8] = 255;          // blue: level 28
    std::memset(rgb + 9, 255, 3);   // white: 255
    uint8_t grey[256];
    MapPaletteToGrey(rgb, grey);
    EXPECT_EQ(grey[0], 37);    // transfer[76]
    EXPECT_EQ(grey[1], 118);   // transfer[150]
    // Level 28 gives the same result as black below: the curve maps both to 1, and white to 254,
    // not 255.
    EXPECT_EQ(grey[2], 1);     // transfer[28]
    EXPECT_EQ(grey[3], 254);
    EXPECT_EQ(grey[4], 1);     // black
}

TEST(Eps, GhostscriptRendersTheImage) {
    if (!testutil::HaveTool("gs")) GTEST_SKIP() << "Ghostscript not installed";
    testutil::ScratchDir dir;
    // 40 x 24: pixwidth 50 and pixheight 30 are exact, so at 57.6 dpi one pixel is one dot.
    const int w = 40, h = 24;
    // With 72 points to the inch, 50 points at 57.6 dpi are 50 * 57.6 / 72 = 40 dots, and 30
    // points are 24. A writer that ignored the row order would render one of the two passes upside
    // down.
    for (uint8_t order : {ROW_ORDER_TOP_DOWN, ROW_ORDER_BOTTOM_UP}) {
        BitmapHandle b = Grey8(w, h, order);
        ASSERT_EQ(SaveEpsImage(dir.file("g.eps").c_str(), &b, 8), 1);
        uint8_t triplets[768];
        for (int i = 0; i < 256; ++i) std::memset(triplets + 3 * i, i, 3);
        uint8_t grey[256];
        // The expected levels come from the library's own mapping, so this test covers placement
        // and rendering; GreyTransfer pins the values of the mapping.
        MapPaletteToGrey(triplets, grey);
        std::string cmd = "cd " + testutil::Quote(dir.path()) +
                          " && gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r57.6 -dEPSCrop -sOutputFile=o.pgm g.eps";
        ASSERT_EQ(testutil::Run(cmd), 0);
        Pnm out;
        ASSERT_TRUE(testutil::ReadPnm(dir.file("o.pgm"), &out));
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        int off = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Repeats the formula in Grey8, so the two have to change together.
                uint8_t index = uint8_t((x * 255) / (w - 1) ^ (y * 16));
                int d = int(out.pixels[size_t(y * w + x)]) - int(grey[index]);
                // Rendering may round a level by up to 2. Misses are counted, so that a bad
                // picture gives one failure instead of up to 960.
                if (d > 2 || d < -2) ++off;
            }
        EXPECT_EQ(off, 0) << "row order " << int(order);
        FreeBitmap(&b);
    }
}

TEST(Eps, RefusalsAndShortWrites) {
    testutil::ScratchDir dir;
    BitmapHandle b = Grey8(70, 8);
    std::string out = dir.file("x.eps");
    EXPECT_EQ(SaveEpsImage(out.c_str(), &b, 24), ERR_UNSUPPORTED);
    EXPECT_TRUE(dir.list().empty());
    // The saver must make at least 30 separate writes for these 8 rows, or the last case would not
    // meet its fault and the save would return 1.
    for (int n : {1, 10, 25, 30}) {
        KernelFailCall(FAULT_WRITE, n);
        EXPECT_EQ(SaveEpsImage(out.c_str(), &b, 8), ERR_WRITE) << n;
        // Disarms the fault, so that it cannot strike a later call.
        KernelFailCall(FAULT_WRITE, 0);
        EXPECT_TRUE(dir.list().empty()) << n;
    }
    FreeBitmap(&b);
}

}  // namespace
