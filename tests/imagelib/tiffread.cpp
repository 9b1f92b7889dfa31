// TIFF reader: peer-made files against tifftopnm, hand-made directories, LZW,
// PackBits, strips, direct mode and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/ccitt.h"
#include "imagelib/fileio.h"
#include "imagelib/packbits.h"
#include "imagelib/tifflzw.h"
#include "imagelib/tiffread.h"
#include "platform/kernel.h"
#include "support/testutil.h"
#include "imagelib/imagecheck.h"

using testutil::Pnm;
using testutil::Quote;

namespace {

using imagecheck::kH;
using imagecheck::kW;
using imagecheck::MaxDiff;

// Passes false, so rows stay in storage order. The orientation test depends on this: it compares
// pictures with different row orders against one raw picture.
Pnm ToRgb(BitmapHandle* b) { return imagecheck::ToRgb(b, false); }

// Runs command and normalises its output to 8-bit RGB in the file out. It reports failure as false
// instead of failing the test, so callers assert on the result. Error output is dropped.
bool PeerRgb(const std::string& command, const std::string& out, Pnm* image) {
    if (testutil::Run(command + " | pnmdepth 255 2>/dev/null | ppmtoppm > " + Quote(out) + " 2>/dev/null") != 0) return false;
    return testutil::ReadPnm(out, image);
}

// One file made by outside tools, with the depth it must load at.
struct PeerCase {
    const char* name;
    const char* make;   // shell: $S source dir, $O output file
    int16_t bits;
    // Four-bit grey needs 8: the loader shows level v as 8 + 16v, while an even scale gives 17v.
    // Level 0 is then 8 against 0, and level 15 is 248 against 255.
    int tolerance;
};

// Many commands first write an uncompressed t.tif and then recode it with tiffcp, which sets the
// compression, the byte order (-B) and the rows per strip (-r). This varies the layout while the
// picture stays the same.
const PeerCase kPeerCases[] = {
    {"rgb24 none", "convert $S/src.ppm -compress None $O", 24, 0},
    {"rgb24 no orientation tag", "pnmtotiff -none $S/src.ppm > $O", 24, 0},
    {"rgb24 lzw", "convert $S/src.ppm -compress None $S/t.tif && tiffcp -c lzw $S/t.tif $O", 24, 0},
    {"rgb24 lzw predictor", "convert $S/src.ppm -compress None $S/t.tif && tiffcp -c lzw:2 $S/t.tif $O", 24, 0},
    {"rgb24 packbits", "convert $S/src.ppm -compress None $S/t.tif && tiffcp -c packbits $S/t.tif $O", 24, 0},
    {"rgb24 strips of 3 rows", "convert $S/src.ppm -compress None $S/t.tif && tiffcp -r 3 $S/t.tif $O", 24, 0},
    {"rgb24 lzw big-endian", "convert $S/src.ppm -compress None $S/t.tif && tiffcp -B -c lzw:2 -r 5 $S/t.tif $O", 24, 0},
    {"grey8", "convert $S/grey.pgm -compress None $O", 8, 0},
    {"grey8 big-endian", "convert $S/grey.pgm -compress None $S/t.tif && tiffcp -B $S/t.tif $O", 8, 0},
    {"grey8 lzw predictor", "convert $S/grey.pgm -compress None $S/t.tif && tiffcp -c lzw:2 $S/t.tif $O", 8, 0},
    {"grey8 packbits strips", "convert $S/grey.pgm -compress None $S/t.tif && tiffcp -c packbits -r 4 $S/t.tif $O", 8, 0},
    {"grey4 (levels 8 + 16v)", "convert $S/grey.pgm -depth 4 -compress None $O", 4, 8},
    {"palette4", "pnmquant 16 $S/src.ppm > $S/p16.ppm 2>/dev/null && pnmtotiff -indexbits=4 $S/p16.ppm > $O", 4, 0},
    {"palette8", "pnmquant 200 $S/src.ppm > $S/p.ppm 2>/dev/null && pnmtotiff $S/p.ppm > $O", 8, 0},
    {"bilevel black is zero", "convert $S/bw.pbm -compress None $O", 1, 0},
    {"bilevel white is zero", "pnmtotiff -miniswhite $S/bw.pbm > $O", 1, 0},
    {"bilevel packbits", "pnmtotiff -packbits $S/bw.pbm > $O", 1, 0},
    {"noise lzw full table", "convert $S/noise.pgm -compress None $S/t.tif && tiffcp -c lzw -r 64 $S/t.tif $O", 8, 0},
    {"noise lzw one strip", "convert $S/noise.pgm -compress None $S/t.tif && tiffcp -c lzw -r 128 $S/t.tif $O", 8, 0},
    // One strip of 300 KB, RowsPerStrip 2^32-1: strips decode past 64 KB.
    {"640x480 lzw one strip", "convert -size 640x480 gradient: -depth 8 -compress None $S/t.tif && tiffcp -c lzw:2 -r 480 $S/t.tif $O"
                              " && tiffset -s 278 4294967295 $O", 8, 0},
};

class TiffRead : public imagecheck::SourceTest {
protected:
    // Runs make with $O standing for out; out.
    std::string Make(const char* make, const std::string& out) {
        // Replaces each $O with the quoted path and leaves $S for Sh. The search restarts at the
        // front after a replacement, so out must not contain $O itself.
        std::string cmd = make;
        for (size_t p; (p = cmd.find("$O")) != std::string::npos;) cmd.replace(p, 2, Quote(out));
        // A failed command is recorded but does not stop the helper. The path is returned anyway
        // and the load that follows then fails.
        EXPECT_EQ(0, Sh(cmd)) << cmd;
        return out;
    }
};

TEST_F(TiffRead, PeerFilesMatchTifftopnm) {
    for (const PeerCase& c : kPeerCases) {
        SCOPED_TRACE(c.name);
        std::string file = Make(c.make, dir_.file("case.tif"));
        BitmapHandle b{};
        ASSERT_EQ(1, LoadTiffImage(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        EXPECT_EQ(c.bits, b.bitsPerPixel);
        EXPECT_EQ(FORMAT_TIFF, b.sourceFormat);
        // Holds for files without an orientation tag too, so top-down is the default.
        EXPECT_EQ(ROW_ORDER_TOP_DOWN, b.rowOrder);
        Pnm peer;
        ASSERT_TRUE(PeerRgb("tifftopnm " + Quote(file) + " 2>/dev/null", dir_.file("peer.ppm"), &peer));
        // The peer decodes the same file, so colour loss from making it is not counted as a loader
        // error.
        EXPECT_LE(MaxDiff(ToRgb(&b), peer), c.tolerance);
        // An index of n bits cannot reach past 2^n entries, so a 4-bit picture may report at most
        // 16 colours.
        if (c.bits <= 8) {
            EXPECT_LE(b.colorCount, 1u << c.bits);
        }
        FreeBitmap(&b);
    }
}

TEST_F(TiffRead, GreyFourBitKeepsItsLevels) {
    std::string file = Make("convert $S/grey.pgm -depth 4 -compress None $O", dir_.file("g4.tif"));
    BitmapHandle b{};
    ASSERT_EQ(1, LoadTiffImage(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
    // Each level gets the middle of a band 16 wide: level 0 is 8, level 1 is 24 and level 15 is
    // 248. The levels are not stretched to 0 and 255.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(8 + 16 * i, b.colorTable[i].red);
    EXPECT_TRUE(b.flags & BITMAP_GREY);
    EXPECT_EQ(16, b.colorCount);
    FreeBitmap(&b);
}

TEST_F(TiffRead, OrientationSetsRowOrderRowsStayInFileOrder) {
    // Orientations 2 and 3 have their columns mirrored. The expected row order reflects the
    // vertical direction alone.
    const struct { int orientation; uint8_t order; } cases[] = {
        {1, ROW_ORDER_TOP_DOWN}, {2, ROW_ORDER_TOP_DOWN}, {3, ROW_ORDER_BOTTOM_UP}, {4, ROW_ORDER_BOTTOM_UP}};
    Make("convert $S/src.ppm -compress None $O", dir_.file("base.tif"));
    Pnm raw;
    // The reference is taken from the file before its tag is changed. Each retagged copy must
    // still give these same rows, because the orientation is reported and not applied.
    ASSERT_TRUE(PeerRgb("convert " + Quote(dir_.file("base.tif")) + " ppm:-", dir_.file("raw.ppm"), &raw));
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so tag 274, the orientation, is the sole difference
        // between them.
        std::string file = dir_.file("o.tif");
        ASSERT_EQ(0, testutil::Run("cp " + Quote(dir_.file("base.tif")) + " " + Quote(file) + " && tiffset -s 274 " +
                         std::to_string(c.orientation) + " " + Quote(file)));
        BitmapHandle b{};
        ASSERT_EQ(1, LoadTiffImage(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        EXPECT_EQ(c.order, b.rowOrder) << c.orientation;
        EXPECT_EQ(0, MaxDiff(ToRgb(&b), raw));
        FreeBitmap(&b);
    }
}

TEST_F(TiffRead, StorageKindsGiveTheSameRows) {
    // Strips of 2 rows make direct mode look up a strip for a row, instead of counting on from one
    // start offset.
    std::string file = Make("convert $S/src.ppm -compress None $S/t.tif && tiffcp -r 2 $S/t.tif $O", dir_.file("s.tif"));
    BitmapHandle mem{}, tmp{}, direct{};
    ASSERT_EQ(1, LoadTiffImage(file.c_str(), &mem, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
    {
        // The temporary row file goes to the scratch directory, for this load alone.
        testutil::ScopedEnv env("TMP", dir_.path());
        ASSERT_EQ(1, LoadTiffImage(file.c_str(), &tmp, LOAD_STORE_ROWS, STORAGE_TEMP_FILE, 0, 0));
    }
    ASSERT_EQ(1, LoadTiffImage(file.c_str(), &direct, LOAD_STORE_ROWS, STORAGE_DIRECT, 3, 4));
    // Shows that the rows really come from the file. Otherwise the comparison could pass on memory
    // rows.
    EXPECT_TRUE(direct.flags & BITMAP_DIRECT);
    EXPECT_EQ(3, direct.xPosition);
    Pnm a = ToRgb(&mem), b = ToRgb(&tmp), c = ToRgb(&direct);
    EXPECT_EQ(0, MaxDiff(a, b));
    EXPECT_EQ(0, MaxDiff(a, c));
    FreeBitmap(&mem);
    FreeBitmap(&tmp);
    FreeBitmap(&direct);
}

TEST_F(TiffRead, DirectModeRefusesCompressedStrips) {
    for (const char* c : {"lzw", "packbits"}) {
        std::string file = Make((std::string("convert $S/src.ppm -compress None $S/t.tif && tiffcp -c ") + c + " $S/t.tif $O").c_str(),
                                dir_.file("c.tif"));
        BitmapHandle b{};
        // A compressed row has no fixed place in the file, so it cannot be fetched on demand. The
        // load is refused and the handle keeps no storage, so there is nothing to free.
        EXPECT_EQ(ERR_TOO_FEW_BITS, LoadTiffImage(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_DIRECT, 0, 0)) << c;
        EXPECT_FALSE(b.flags & (BITMAP_DIRECT | BITMAP_HAS_STORAGE));
    }
}

TEST_F(TiffRead, LoadWithoutStoringReadsNothingIntoTheHandle) {
    std::string file = Make("convert $S/src.ppm -compress None $S/t.tif && tiffcp -c lzw:2 $S/t.tif $O", dir_.file("n.tif"));
    BitmapHandle b{};
    // With no store flag the load fills in the picture's facts, such as the width, but allocates
    // no rows. The handle therefore needs no FreeBitmap.
    ASSERT_EQ(1, LoadTiffImage(file.c_str(), &b, 0, STORAGE_MEMORY, 0, 0));
    EXPECT_EQ(kW, b.width);
    EXPECT_FALSE(b.flags & BITMAP_HAS_STORAGE);
}

// ---- hand-made files ---------------------------------------------------------

struct Entry {
    // One 12-byte directory entry. The types used here are 3, a 16-bit SHORT, and 4, a 32-bit
    // LONG.
    uint16_t tag, type;
    // value holds the data itself when it fits in 4 bytes, otherwise the file offset where the
    // data lies.
    uint32_t count, value;
};

// Values from D(k) on stand for offset k of the data block.
constexpr uint32_t D(uint32_t k) { return 0xDA7A0000u + k; }

// Header, directory, then the data block; little-endian. The directory comes first so
// that cutting the file cuts pixel data only.
std::vector<uint8_t> MakeTiff(const std::vector<Entry>& entries, const std::vector<uint8_t>& data) {
    // II marks little-endian, 42 is the TIFF version, and the last four bytes place the directory
    // at offset 8.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The data follows the 8-byte header, the 2-byte entry count, 12 bytes for each entry and the
    // 4-byte link. Eight entries put it at 8 + 2 + 96 + 4 = 110.
    const uint32_t dataAt = uint32_t(8 + 2 + 12 * entries.size() + 4);
    auto put16 = [&](uint16_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(uint16_t(v)); put16(uint16_t(v >> 16)); };
    put16(uint16_t(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        // Turns a D(k) marker into a file offset, which depends on the number of entries: with
        // eight of them D(12) becomes 122. Values outside the marker range are written unchanged,
        // so a test must not use a plain value from that range.
        put32(e.value >= D(0) && e.value < D(0x10000) ? dataAt + (e.value - D(0)) : e.value);
    }
    // A link of 0 says that no further directory follows.
    put32(0);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// 9-bit codes, most significant bit first.
std::vector<uint8_t> PackCodes(const std::vector<uint16_t>& codes) {
    // The width stays at 9 bits, so code lists must be short enough that the decoder does not move
    // to 10. Code 256 alone gives the byte 0x80 and leaves one zero bit over.
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;
    for (uint16_t c : codes) {
        acc = (acc << 9) | c;
        n += 9;
        // At most 7 bits stay behind after this loop. Old bits remain in the upper part of acc,
        // and the cast to a byte drops them.
        while (n >= 8) {
            out.push_back(uint8_t(acc >> (n - 8)));
            n -= 8;
        }
    }
    // Fills the last byte with zero bits on the right.
    if (n) out.push_back(uint8_t(acc << (8 - n)));
    return out;
}

// A grey picture at 8 bits in a single strip: all h rows lie at the start of the data block and
// take the given number of bytes. Tag 262 is 1, so 0 is black. There is no samples tag, so the
// reader has to assume one sample per pixel.
std::vector<Entry> GreyEntries(uint32_t w, uint32_t h, uint16_t compression, uint32_t bytes) {
    return {{256, 3, 1, w}, {257, 3, 1, h}, {258, 3, 1, 8}, {259, 3, 1, compression},
            {262, 3, 1, 1}, {273, 4, 1, D(0)},  {278, 3, 1, h}, {279, 4, 1, bytes}};
}

// Takes the list by value, so the base list can be reused for the next case.
std::vector<Entry> Without(std::vector<Entry> e, uint16_t tag) {
    std::erase_if(e, [&](const Entry& x) { return x.tag == tag; });
    return e;
}
// Replaces an entry or adds one, and puts it last. The tags are then no longer in ascending order,
// so the reader has to find them wherever they stand.
std::vector<Entry> With(std::vector<Entry> e, Entry add) {
    e = Without(e, add.tag);
    e.push_back(add);
    return e;
}

struct HandCase {
    const char* name;
    std::vector<uint8_t> file;
    int16_t want;
};

// Each file differs from one valid picture in a small way, so the result can be traced to that
// change. Structural errors are refused, while missing pixel data is tolerated.
TEST_F(TiffRead, HandMadeDirectories) {
    std::vector<uint8_t> pix(4 * 3);
    for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint8_t(i * 20);
    auto base = GreyEntries(4, 3, 1, 12);
    // 70000 is used since it would become 4464 if cut to 16 bits and then look valid, both as a
    // width and as a strip count. A RowsPerStrip of 0 or 2^32-1 still loads. A ColorMap that is
    // too long is accepted, but one that cannot be read is ERR_READ. The directory offset 0xFFF0
    // lies past the end and counts as a format error.
    const HandCase cases[] = {
        {"valid 4x3 grey", MakeTiff(base, pix), 1},
        {"no StripByteCounts: one strip of the unpacked size", MakeTiff(Without(base, 279), pix), 1},
        {"no StripOffsets", MakeTiff(Without(base, 273), pix), ERR_FORMAT},
        {"width 0", MakeTiff(With(base, {256, 3, 1, 0}), pix), ERR_FORMAT},
        {"height 0", MakeTiff(With(base, {257, 3, 1, 0}), pix), ERR_FORMAT},
        {"width 70000 (LONG)", MakeTiff(With(base, {256, 4, 1, 70000}), pix), ERR_FORMAT},
        {"RowsPerStrip 0", MakeTiff(With(base, {278, 3, 1, 0}), pix), 1},
        {"RowsPerStrip 2^32-1", MakeTiff(With(base, {278, 4, 1, 0xFFFFFFFF}), pix), 1},
        {"compression 6 (JPEG)", MakeTiff(With(base, {259, 3, 1, 6}), pix), ERR_TIFF_COMPRESSION},
        {"compression 7", MakeTiff(With(base, {259, 3, 1, 7}), pix), ERR_TIFF_COMPRESSION},
        {"compression 2 at 8 bits (Group 3 rows are bi-level)", MakeTiff(With(base, {259, 3, 1, 2}), pix), ERR_TIFF_COMPRESSION},
        {"16-bit grey", MakeTiff(With(base, {258, 3, 1, 16}), pix), ERR_FORMAT},
        {"planar separate", MakeTiff(With(With(base, {277, 3, 1, 3}), {284, 3, 1, 2}), pix), ERR_FORMAT},
        {"bits 32 (RGBA)", MakeTiff(With(base, {277, 3, 1, 4}), pix), ERR_FORMAT},
        {"strip count 70000", MakeTiff(With(base, {273, 4, 70000, D(0)}), pix), ERR_FORMAT},
        {"ColorMap of 3000 values", MakeTiff(With(With(base, {262, 3, 1, 3}), {320, 3, 3000, D(0)}), std::vector<uint8_t>(6000, 0x80)), 1},
        {"ColorMap past the end", MakeTiff(With(With(base, {262, 3, 1, 3}), {320, 3, 768, 100000}), pix), ERR_READ},
        {"strip offset past the end", MakeTiff(With(base, {273, 4, 1, 5000}), pix), 1},
        {"byte order XX", [&] { auto f = MakeTiff(base, pix); f[0] = f[1] = 'X'; return f; }(), ERR_FORMAT},
        {"version 43", [&] { auto f = MakeTiff(base, pix); f[2] = 43; return f; }(), ERR_FORMAT},
        {"directory past the end", [&] { auto f = MakeTiff(base, pix); f[4] = 0xF0; f[5] = 0xFF; return f; }(), ERR_FORMAT},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("h.tif");
        ASSERT_TRUE(testutil::WriteFile(path, c.file));
        BitmapHandle b{};
        EXPECT_EQ(c.want, LoadTiffImage(path.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        if (c.want == 1) {
            // The upper limit matters for the ColorMap of 3000 values, which would describe 1000
            // colours.
            EXPECT_LE(b.colorCount, 256);
            FreeBitmap(&b);
        } else {
            // A failed load must leave no rows behind, because callers free the bitmap on success
            // alone.
            EXPECT_FALSE(b.flags & BITMAP_HAS_STORAGE);
        }
    }
}

TEST_F(TiffRead, MissingStripByteCountsCoverPaddedRows) {
    // 10 x 10 at 1 bit needs 2 bytes a row: 20 bytes, not 100 / 8.
    std::vector<uint8_t> pix(20);
    // The XOR with i makes all 20 bytes differ, so a row taken from the wrong offset shows up.
    for (size_t i = 0; i < pix.size(); ++i) pix[i] = uint8_t(0xC3 ^ i);
    // Leaves out the tags for bits per sample, rows per strip and byte counts, so the reader must
    // derive all three.
    std::vector<Entry> e = {{256, 3, 1, 10}, {257, 3, 1, 10}, {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, D(0)}};
    std::string path = dir_.file("bits.tif");
    ASSERT_TRUE(testutil::WriteFile(path, MakeTiff(e, pix)));
    BitmapHandle b{};
    ASSERT_EQ(1, LoadTiffImage(path.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
    EXPECT_EQ(1, b.bitsPerPixel);   // no BitsPerSample: TIFF's default of 1
    uint8_t row[4];
    // Row 9 is the last and starts at byte 18. A strip size of 100 / 8 = 12 bytes would end after
    // row 5 and leave this row zero.
    GetBitmapRow(&b, row, 9, 4);
    EXPECT_EQ(pix[18], row[0]);
    // Ten pixels use the first byte and two bits of the second. The mask ignores the other six
    // bits, which are padding.
    EXPECT_EQ(pix[19] & 0xC0, row[1] & 0xC0);
    FreeBitmap(&b);
}

TEST_F(TiffRead, BitsPerSampleForms) {
    std::vector<uint8_t> pix(2 * 2 * 3, 7);
    // Three SHORTs live at an offset; two fit in the value field.
    std::vector<uint8_t> data = pix;
    // Appends six SHORTs, low byte first, behind the 12 pixel bytes: 8,8,8 at offset 12 and 5,5,5
    // at offset 18.
    for (uint16_t v : {8, 8, 8, 5, 5, 5}) { data.push_back(uint8_t(v)); data.push_back(0); }
    const uint32_t at888 = D(12), at555 = D(18);
    auto base = [&](std::vector<Entry> more) {
        std::vector<Entry> e = {{256, 3, 1, 2}, {257, 3, 1, 2}, {259, 3, 1, 1}, {262, 3, 1, 2}, {273, 4, 1, D(0)}, {279, 4, 1, 12}};
        for (auto& m : more) e = With(e, m);
        return e;
    };
    // A single 8 with three samples counts for each of them, giving 24. The fields 5,5,5 add up to
    // 15 and are stored in 16 bits. Two SHORTs share the value field, the first in its low half.
    // The -1 marks a picture the loader must refuse.
    const struct { const char* name; std::vector<Entry> e; int16_t bits; } cases[] = {
        {"8,8,8", base({{258, 3, 3, at888}, {277, 3, 1, 3}}), 24},
        {"8 with 3 samples", base({{258, 3, 1, 8}, {277, 3, 1, 3}}), 24},
        {"5,5,5", base({{258, 3, 3, at555}, {277, 3, 1, 3}}), 16},
        {"8,8 inline (grey + alpha)", base({{258, 3, 2, 8 | (8 << 16)}, {277, 3, 1, 2}}), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("bps.tif");
        ASSERT_TRUE(testutil::WriteFile(path, MakeTiff(c.e, data)));
        HFILE fd = OpenFileMode(path.c_str(), 0x8000, 0x100);
        ASSERT_GE(fd, 0);
        TiffHeaderInfo h;
        TiffInfo info;
        // The header has to be read first, because the directory reader takes its result.
        ASSERT_TRUE(ReadTiffHeader(fd, &h));
        ASSERT_TRUE(ReadTiffDirectory(fd, &h, &info));
        // Grey with alpha also comes to 16 bits in the directory. The depth alone does not tell it
        // from 5,5,5, so the refusal is checked on the full load below.
        EXPECT_EQ(c.bits > 0 ? c.bits : 16, info.bitsPerPixel);
        FreeTiffInfo(&info);
        _lclose(fd);
        BitmapHandle b{};
        int16_t r = LoadTiffImage(path.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
        EXPECT_EQ(c.bits > 0 ? 1 : ERR_FORMAT, r);
        if (r == 1) FreeBitmap(&b);
    }
}

TEST_F(TiffRead, LzwStripWithoutLeadingClearLoadsAsZeros) {
    // 256 is Clear, 257 is End and 258 is the first free entry. Reading B defines 258 as AB, so
    // the codes give A, B, AB, C.
    std::vector<uint8_t> ok = PackCodes({256, 'A', 'B', 258, 'C', 257});       // A B AB C
    std::vector<uint8_t> bad = PackCodes({'A', 'B', 258, 'C', 257});
    // Both strips must load with 1. The one that does not start with Clear is undecodable, and its
    // row comes back as zeros instead of failing the whole picture.
    for (auto [data, first] : {std::pair{ok, uint8_t('A')}, std::pair{bad, uint8_t(0)}}) {
        std::string path = dir_.file("lzw.tif");
        ASSERT_TRUE(testutil::WriteFile(path, MakeTiff(GreyEntries(5, 1, 5, uint32_t(data.size())), data)));
        BitmapHandle b{};
        ASSERT_EQ(1, LoadTiffImage(path.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        uint8_t row[8];
        // Asks for 8 bytes because the 5 pixels are stored in a padded row.
        GetBitmapRow(&b, row, 0, 8);
        EXPECT_EQ(first, row[0]);
        if (first) {
            EXPECT_EQ(0, std::memcmp(row, "ABABC", 5));
        } else {
            EXPECT_EQ(std::vector<uint8_t>(5, 0), std::vector<uint8_t>(row, row + 5));
        }
        FreeBitmap(&b);
    }
}

TEST(TiffLzw, CorruptCodesFailWithinBounds) {
    TiffLzwEntry* table;
    // The table is allocated once and reused for all the strips below, so what one strip leaves in
    // it must not affect the next.
    ASSERT_EQ(1, AllocTiffLzwTables(&table));
    // In the KwKwK case code 258 is read before it is defined: it means the previous string plus
    // its own first letter, xx, so the output is xxx. Code 300 lies past the next free entry and
    // fails, but the x before it is kept. Running out of data without End counts as success.
    const struct { const char* name; std::vector<uint16_t> codes; int16_t want; const char* out; } cases[] = {
        {"valid", {256, 'x', 'y', 258, 257}, 1, "xyxy"},
        {"string made of its own prefix (KwKwK)", {256, 'x', 258, 257}, 1, "xxx"},
        {"no End: the data's end ends it", {256, 'x', 'y'}, 1, "xy"},
        {"first code not Clear", {'x', 'y', 257}, 0, ""},
        {"code beyond next entry", {256, 'x', 300, 257}, 0, "x"},
        {"root expected after Clear", {256, 259, 257}, 0, ""},
        {"Clears only", {256, 256, 256, 256, 256, 256, 256, 257}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = PackCodes(c.codes);
        uint8_t out[4];
        // A value that is neither zero nor expected output shows that the decoder itself writes
        // the zeros after the decoded part.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.want, DecodeTiffLzwStrip(data.data(), uint32_t(data.size()), table, 4, out));
        std::string want(c.out);
        want.resize(4, '\0');   // what was not decoded is zero
        EXPECT_EQ(want, std::string(reinterpret_cast<char*>(out), 4));
    }
    // Output longer than the strip buffer fails the strip, never writes past it.
    std::vector<uint8_t> data = PackCodes({256, 'a', 'b', 258, 259, 260, 257});
    // The codes expand to a, b, ab, ba, abb, which is 9 bytes. The first four strings fill the 6
    // exactly, so the last one would cross the limit. The 8 bytes behind stay as a guard.
    std::vector<uint8_t> out(6 + 8, 0xEE);
    EXPECT_EQ(0, DecodeTiffLzwStrip(data.data(), uint32_t(data.size()), table, 6, out.data()));
    EXPECT_EQ(0xEE, out[6]);
    FreeTiffLzwTables(table);
}

TEST(TiffPackBits, PacketsAreClippedAndKeptForTheNextRow) {
    // A run of 6 'r' across two rows of 4, a no-op 0x80, then 3 literals.
    const uint8_t src[] = {uint8_t(257 - 6), 'r', 0x80, 2, 'a', 'b', 'c'};
    // Holds the unfinished packet between calls, so it must start zeroed and be passed on
    // unchanged for each row of a strip.
    PackBitsState st{};
    uint8_t row[4];
    uint32_t written = 0;
    // The return value is the number of input bytes used and written is the number of output
    // bytes, so the caller moves its input on by the first and checks the second.
    uint32_t used = DecodePackBits(row, 4, src, sizeof src, &st, &written);
    EXPECT_EQ(4u, written);
    EXPECT_EQ(0, std::memcmp(row, "rrrr", 4));
    used += DecodePackBits(row, 4, src + used, sizeof src - used, &st, &written);
    EXPECT_EQ(4u, written);
    // Two r are left of the run, the no-op adds nothing, and two of the three literals fill the
    // row. The last literal waits for the next call.
    EXPECT_EQ(0, std::memcmp(row, "rrab", 4));
    used += DecodePackBits(row, 4, src + used, sizeof src - used, &st, &written);
    // The input ends here, so the row comes out short and written tells how much of it is valid.
    EXPECT_EQ(1u, written);
    EXPECT_EQ('c', row[0]);
    EXPECT_EQ(sizeof src, used);
    // Input that ends on 0x80 stops instead of spinning.
    const uint8_t tail[] = {0x80};
    PackBitsState st2{};
    // The no-op byte is consumed and counted although it yields no output.
    EXPECT_EQ(1u, DecodePackBits(row, 4, tail, 1, &st2, &written));
    EXPECT_EQ(0u, written);
}

// The one strip of a peer-made file, moved behind a directory of our own.
std::vector<uint8_t> PeerStrip(const std::string& file, TiffInfo* info) {
    // Returns an empty vector if the file cannot be opened or parsed or has more than one strip,
    // so callers must test for that first.
    HFILE fd = OpenFileMode(file.c_str(), 0x8000, 0x100);
    TiffHeaderInfo h;
    std::vector<uint8_t> strip;
    if (fd == HFILE_ERROR) return strip;
    if (ReadTiffHeader(fd, &h) && ReadTiffDirectory(fd, &h, info) && info->stripCount == 1) {
        strip.resize(info->stripByteCounts[0]);
        _llseek(fd, LONG(info->stripOffsets[0]), 0);
        // Shrinks the vector to the number of bytes that were really read.
        strip.resize(_lread(fd, strip.data(), UINT(strip.size())));
    }
    // Releases what the directory reader allocated, the strip tables included. Callers go on to
    // use plain fields such as compression and predictor afterwards, so these must keep their
    // values.
    FreeTiffInfo(info);
    _lclose(fd);
    return strip;
}

TEST_F(TiffRead, TruncatedDataLoadsWithZeroRows) {
    for (const char* c : {"none", "lzw", "lzw:2", "packbits"}) {
        SCOPED_TRACE(c);
        // 23 rows per strip must cover the whole picture, since PeerStrip accepts a file with one
        // strip alone.
        std::string peer = Make((std::string("convert $S/grey.pgm -compress None $S/t.tif && tiffcp -c ") + c + " -r 23 $S/t.tif $O").c_str(),
                                dir_.file("peer.tif"));
        TiffInfo info;
        std::vector<uint8_t> strip = PeerStrip(peer, &info);
        ASSERT_FALSE(strip.empty());
        auto e = GreyEntries(kW, kH, info.compression, uint32_t(strip.size()));
        // The predictor changes what the decoded bytes mean, so its tag has to move to the new
        // directory along with the strip.
        if (info.predictor == 2) e = With(e, {317, 3, 1, 2});
        std::vector<uint8_t> whole = MakeTiff(e, strip);
        std::string path = dir_.file("cut.tif");
        ASSERT_TRUE(testutil::WriteFile(path, whole));
        BitmapHandle full{};
        ASSERT_EQ(1, LoadTiffImage(path.c_str(), &full, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        // The uncut file gives the reference for the first row.
        Pnm all = ToRgb(&full);
        FreeBitmap(&full);
        // Cut the data in half, ending on a PackBits no-op for good measure.
        std::vector<uint8_t> half(whole.begin(), whole.end() - strip.size() / 2);
        // The no-op at the very end checks that the decoder stops there instead of waiting for a
        // packet.
        if (std::string(c) == "packbits") half.push_back(0x80);
        ASSERT_TRUE(testutil::WriteFile(path, half));
        // Fill the storage with a pattern first: rows not delivered must come back zero.
        BitmapHandle b{};
        InitBitmapHandle(&b, kW, kH, 8);
        ASSERT_EQ(1, AllocateBitmap(&b, STORAGE_MEMORY));
        LockBitmap(&b);
        std::vector<uint8_t> junk(b.rowBytes, 0xAB);
        for (int y = 0; y < kH; ++y) PutBitmapRow(&b, junk.data(), int16_t(y), b.rowBytes);
        UnlockBitmap(&b);
        // The block is given back so that the load may receive the same memory, with the pattern
        // still in it. Rows the loader forgot to clear would then show 0xAB.
        FreeBitmap(&b);
        ASSERT_EQ(1, LoadTiffImage(path.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        std::vector<uint8_t> row(b.rowBytes);
        LockBitmap(&b);
        GetBitmapRow(&b, row.data(), 0, b.rowBytes);
        // Half the data is enough for the first pixel. It is compared through the colour table
        // because the row holds indices.
        EXPECT_EQ(all.pixels[0], b.colorTable[row[0]].red);
        GetBitmapRow(&b, row.data(), kH - 1, b.rowBytes);
        // The last row lies in the part that was cut off, so its indices must be zero.
        EXPECT_EQ(std::vector<uint8_t>(kW, 0), std::vector<uint8_t>(row.begin(), row.begin() + kW));
        UnlockBitmap(&b);
        FreeBitmap(&b);
    }
}

TEST_F(TiffRead, PrefixSweepNeverFails) {
    std::string peer = Make("convert $S/src.ppm -compress None $S/t.tif && tiffcp -c lzw:2 -r 23 $S/t.tif $O", dir_.file("p.tif"));
    TiffInfo info;
    std::vector<uint8_t> strip = PeerStrip(peer, &info);
    ASSERT_FALSE(strip.empty());
    auto e = GreyEntries(kW, kH, 5, uint32_t(strip.size()));
    // Turns the grey directory into an RGB one: three samples, horizontal predictor and colour
    // type 2. The bits entry stays a single 8, which the reader applies to all three samples.
    e = With(With(With(e, {277, 3, 1, 3}), {317, 3, 1, 2}), {262, 3, 1, 2});
    std::vector<uint8_t> bytes = MakeTiff(e, strip);
    std::string cut = dir_.file("cut.tif");
    // Ten entries put the strip at 8 + 2 + 120 + 4 = 134, so the early cuts fall in the header and
    // directory and the later ones in the LZW data.
    for (size_t n = 0; n <= bytes.size(); n += 3) {
        ASSERT_TRUE(testutil::WriteFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)));
        BitmapHandle b{};
        int16_t r = LoadTiffImage(cut.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
        // A damaged directory is a format error, and a shortened strip still loads. No other
        // result is accepted.
        EXPECT_TRUE(r == 1 || r == ERR_FORMAT) << n << " " << r;
        if (r == 1) FreeBitmap(&b);
    }
}

TEST_F(TiffRead, OutOfMemoryIsReportedAndCleanedUp) {
    std::string file = Make("convert $S/src.ppm -compress None $S/t.tif && tiffcp -c lzw:2 $S/t.tif $O", dir_.file("m.tif"));
    for (int n = 1; n <= 12; ++n) {
        // Makes allocation number n fail, so the loop walks the failure through the directory,
        // decoder and storage steps.
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        BitmapHandle b{};
        int16_t r;
        {
            testutil::ScopedEnv env("TMP", dir_.path());
            r = LoadTiffImage(file.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
        }
        // Switches the fault off before the result is examined or the bitmap freed.
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        // A failed allocation while the directory is read may surface as a format error. Success
        // is possible as well, if n is never reached or the loader finds another way.
        EXPECT_TRUE(r == 1 || r == ERR_NO_MEMORY || r == ERR_FORMAT) << n << " " << r;
        if (r == 1) FreeBitmap(&b);
        else EXPECT_FALSE(b.flags & BITMAP_HAS_STORAGE);
    }
    // Temporary files start with VX, and none may be left after either outcome.
    for (const std::string& n : dir_.list()) EXPECT_NE(0u, n.rfind("VX", 0)) << n;
}

// Group 3 strips wherever the file puts them: back to back, in reverse, apart, shared,
// one strip larger than any read-ahead, and strips running past the file's end.
struct FaxLayout {
    const char* name;
    // The last strip may be shorter: 200 rows in strips of 7 make 29 strips, and the last holds 4
    // rows.
    uint32_t rowsPerStrip;
    bool reverse;          // strips stored last first
    uint32_t gap;          // junk bytes between strips
    int shareFrom;         // strip whose offset the next strip takes (-1: none)
    bool lastPastEnd;      // the last strip's offset lies past the file's end
    bool lastCountLong;    // the last strip's byte count runs past the file's end
};

TEST_F(TiffRead, Group3StripsLoadWhereverTheyLie) {
    const uint32_t width = 1728, height = 200, rb = width / 8;
    // Short runs make long codes: the strips add up to several tens of KB.
    std::vector<uint8_t> rows(size_t(rb) * height, 0);
    // A fixed seed gives the same page on every run, so a failure can be repeated.
    uint32_t seed = 7;
    for (uint32_t y = 0; y < height; ++y) {
        // Odd rows start black. Group 3 codes begin with white, so these rows need a white run of
        // length 0 first.
        bool black = (y & 1) != 0;
        for (uint32_t x = 0; x < width;) {
            seed = seed * 1103515245u + 12345u;
            // Every third row has runs of up to 90 pixels and the others up to 7, so code lengths
            // vary a lot between rows and strips.
            uint32_t run = 1 + ((seed >> 16) % (y % 3 == 0 ? 90 : 7));
            for (uint32_t i = x; i < x + run && i < width; ++i)
                if (black) rows[size_t(y) * rb + i / 8] |= uint8_t(0x80 >> (i % 8));
            x += run;
            black = !black;
        }
    }
    const FaxLayout layouts[] = {
        {"one row per strip, back to back", 1, false, 0, -1, false, false},
        {"one row per strip, last first", 1, true, 0, -1, false, false},
        {"7 rows per strip, 300 bytes apart", 7, false, 300, -1, false, false},
        {"strip 5 read again for strip 6", 1, false, 0, 5, false, false},
        {"one strip for the page", height, false, 0, -1, false, false},
        {"last strip past the end", 3, false, 0, -1, true, false},
        {"last byte count past the end", 1, false, 0, -1, false, true},
    };
    for (const FaxLayout& l : layouts) {
        SCOPED_TRACE(l.name);
        // Rounds up so that a partial last strip counts: 200 rows by 3 give 67 strips, the last
        // with 2 rows.
        const uint32_t strips = (height + l.rowsPerStrip - 1) / l.rowsPerStrip;
        std::vector<std::vector<uint8_t>> code(strips);
        for (uint32_t k = 0; k < strips; ++k) {
            const uint32_t first = k * l.rowsPerStrip, count = std::min(l.rowsPerStrip, height - first);
            // Has to hold the whole page in the one-strip layout, yet fit the 16-bit output limit
            // set below.
            std::vector<uint8_t> out(60000);
            FaxEncoderState st{};
            // Each strip gets a fresh encoder, so it can be decoded without the strips before it.
            InitFaxEncoder(&st, int16_t(width), 0);
            st.outputBuffer = out.data();
            st.outputLimit = uint16_t(out.size());
            ASSERT_EQ(1, EncodeFaxRows(&st, &rows[size_t(first) * rb], count * rb, 0));
            // outputIndex is the number of bytes produced. It is read before the encoder is
            // closed.
            out.resize(st.outputIndex);
            EndFaxEncoder(&st);
            code[k] = out;
        }
        // Data block: offset table, count table, then the strips.
        const uint32_t dataAt = 8 + 2 + 12 * 8 + 4;
        // With several strips the offsets and counts need 4 bytes each in tables. A single strip
        // has both values in the directory entries, so no table is written.
        const uint32_t tables = strips > 1 ? 8 * strips : 0;
        std::vector<uint8_t> data(tables, 0);
        std::vector<uint32_t> offsets(strips), counts(strips);
        for (uint32_t i = 0; i < strips; ++i) {
            // i is the place in the file and k the strip's number in the picture. Reversing
            // changes where a strip lies, not which rows it holds.
            const uint32_t k = l.reverse ? strips - 1 - i : i;
            data.insert(data.end(), l.gap, 0x5A);
            // These are final file offsets and not D markers, because MakeTiff translates
            // directory entries but leaves the data block as it is.
            offsets[k] = dataAt + uint32_t(data.size());
            counts[k] = uint32_t(code[k].size());
            data.insert(data.end(), code[k].begin(), code[k].end());
        }
        if (l.shareFrom >= 0) {
            // Strip 6 now points at the code of strip 5. Its own bytes stay in the file, with no
            // entry pointing to them.
            offsets[size_t(l.shareFrom) + 1] = offsets[size_t(l.shareFrom)];
            counts[size_t(l.shareFrom) + 1] = counts[size_t(l.shareFrom)];
        }
        if (l.lastPastEnd) offsets[strips - 1] = dataAt + uint32_t(data.size()) + 100;
        // The offset stays right, so the strip's real code is all there and the row must still
        // decode correctly.
        if (l.lastCountLong) counts[strips - 1] += 1000;
        // Fills the space reserved at the front of the data block, now that the offsets are known:
        // all offsets first, then all counts.
        for (uint32_t k = 0; k < strips && strips > 1; ++k) {
            store_u32le(&data[4 * k], offsets[k]);
            store_u32le(&data[4 * (strips + k)], counts[k]);
        }
        // Compression 2 is the Group 3 form without line ends, and a colour type of 0 makes 0 bits
        // white. One strip puts its offset and count straight into the entries, several put the
        // places of the two tables there.
        std::vector<Entry> e = {{256, 3, 1, width}, {257, 3, 1, height}, {258, 3, 1, 1}, {259, 3, 1, 2},
                                {262, 3, 1, 0}, {273, 4, strips, strips > 1 ? D(0) : offsets[0]},
                                {278, 3, 1, l.rowsPerStrip}, {279, 4, strips, strips > 1 ? D(4 * strips) : counts[0]}};
        std::vector<uint8_t> file = MakeTiff(e, data);
        // The offsets were worked out for exactly eight entries. If an entry is added here without
        // changing dataAt, this stops the test before every strip is looked for in the wrong
        // place.
        ASSERT_EQ(dataAt + data.size(), file.size());
        std::string path = dir_.file("g3.tif");
        ASSERT_TRUE(testutil::WriteFile(path, file));
        BitmapHandle b{};
        ASSERT_EQ(1, LoadTiffImage(path.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        ASSERT_EQ(1, b.bitsPerPixel);
        std::vector<uint8_t> got(b.rowBytes);
        for (uint32_t y = 0; y < height; ++y) {
            const uint32_t k = y / l.rowsPerStrip;
            uint32_t from = y;   // the source row this one must show
            // Strip 6 must repeat strip 5. With one row per strip, row 6 has to show source row 5.
            if (l.shareFrom >= 0 && k == uint32_t(l.shareFrom) + 1) from = y - l.rowsPerStrip;
            std::vector<uint8_t> want(rows.begin() + long(from * rb), rows.begin() + long((from + 1) * rb));
            // A strip that lies outside the file gives zero rows, here rows 198 and 199, while the
            // rows before it stay intact.
            if (l.lastPastEnd && k == strips - 1) want.assign(rb, 0);
            GetBitmapRow(&b, got.data(), int16_t(y), b.rowBytes);
            ASSERT_EQ(want, std::vector<uint8_t>(got.begin(), got.begin() + rb)) << "row " << y;
        }
        FreeBitmap(&b);
    }
}

TEST(TiffPredictor, UndoesDifferences) {
    // Each byte is added to the sum so far, modulo 256: 10, 11, then 11 + 255 = 266, which wraps
    // to 10, then 13.
    const uint8_t d8[] = {10, 1, 255, 3};
    uint8_t o8[4];
    UndoHorizontalDifference8(4, d8, o8);
    EXPECT_EQ(std::vector<uint8_t>({10, 11, 10, 13}), std::vector<uint8_t>(o8, o8 + 4));
    // Each channel adds to the same channel of the pixel before it, so the third byte is 3 + 255 =
    // 258, which wraps to 2.
    const uint8_t d24[] = {1, 2, 3, 1, 1, 255};
    uint8_t o24[6];
    UndoHorizontalDifference24(2, d24, o24);
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 2, 3, 2}), std::vector<uint8_t>(o24, o24 + 6));
    // 16 bits: each 5-bit field modulo 32, bit 15 cleared.
    const uint8_t d16[] = {0x1F, 0x80, 0x21, 0x04};   // 0x801F, then +1 in fields 0 and 1, +1 in field 2
    uint8_t o16[4];
    UndoHorizontalDifference16(2, d16, o16);
    EXPECT_EQ(0x001F, o16[0] | (o16[1] << 8));
    // Field 0 is 31 + 1 = 32, which wraps to 0 and must not carry into field 1. Fields 1 and 2
    // each become 1, giving 0x20 + 0x400. A plain 16-bit addition would give 0x0440 here.
    EXPECT_EQ(0x0420 | 0x0000, o16[2] | (o16[3] << 8));
}

}  // namespace
