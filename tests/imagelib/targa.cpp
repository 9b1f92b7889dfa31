// Targa reader and writer: peer-made files against tgatoppm, hand-made headers and
// packets, storage kinds, and our files read back by the peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/targa.h"
#include "platform/kernel.h"
#include "support/testutil.h"
#include "imagelib/imagecheck.h"

using testutil::Pnm;
using testutil::Quote;
using testutil::ScratchDir;

namespace {

using imagecheck::kH;
using imagecheck::kW;
using imagecheck::MaxDiff;
using imagecheck::MeanDiff;

// Passes true, so a bottom-up bitmap can be compared with the peer's top-first picture. The
// storage tests use it on both sides, where the row order cancels out.
testutil::Pnm Display(BitmapHandle* b) { return imagecheck::ToRgb(b, true); }

class Targa : public imagecheck::SourceTest {
protected:
    // Decodes the file with the peer and brings the result to 8-bit RGB, so grey and bilevel files
    // compare in the same form as colour ones. Each call overwrites peer.ppm. The checks are
    // EXPECTs, so after a failure the caller still gets a Pnm and fails on the comparison too.
    Pnm Peer(const std::string& tga) {
        Pnm p;
        EXPECT_EQ(0, Sh("tgatoppm " + Quote(tga) + " | pnmdepth 255 | ppmtoppm > $S/peer.ppm"));
        EXPECT_TRUE(testutil::ReadPnm(dir_.file("peer.ppm"), &p));
        return p;
    }
    std::string Path(const char* name) { return dir_.file(name); }
};

// One file made by an outside tool, with the depth and row order the loader must report for it.
struct PeerCase {
    const char* name;
    const char* make;   // writes $S/t.tga
    int16_t bits;
    uint8_t order;
    // Largest allowed difference in a channel. It is 8 where 5-bit values are involved: a map
    // entry of 1 loads as 1 * 8 + 7 = 15, while spreading 0..31 evenly over 0..255 gives about 8.
    int tolerance;
};

// The commands use both raw and run-length coding and both vertical orders. Grey and bilevel
// sources are expected as 8-bit bitmaps, so a one-bit picture also arrives as a byte per pixel.
const PeerCase kPeerCases[] = {
    {"type 2 bottom-up with ID field", "pamtotga -rgb -norle $S/src.ppm > $S/t.tga", 24, ROW_ORDER_BOTTOM_UP, 0},
    {"type 10 run-length", "pamtotga $S/src.ppm > $S/t.tga", 24, ROW_ORDER_BOTTOM_UP, 0},
    {"type 2 top-down", "convert $S/src.ppm -orient TopLeft tga:$S/t.tga", 24, ROW_ORDER_TOP_DOWN, 0},
    {"type 2 32-bit", "convert $S/src.ppm -alpha set tga:$S/t.tga", 32, ROW_ORDER_BOTTOM_UP, 0},
    {"type 10 32-bit", "convert $S/src.ppm -alpha set -compress RLE tga:$S/t.tga", 32, ROW_ORDER_BOTTOM_UP, 0},
    {"type 2 16-bit", "convert $S/src.ppm -depth 5 tga:$S/t.tga", 16, ROW_ORDER_BOTTOM_UP, 8},
    {"type 1 short 24-bit map", "pamtotga -cmap -norle $S/pal16.ppm > $S/t.tga", 8, ROW_ORDER_BOTTOM_UP, 0},
    {"type 9 short 24-bit map", "pamtotga -cmap $S/pal16.ppm > $S/t.tga", 8, ROW_ORDER_BOTTOM_UP, 0},
    {"type 9 15-bit map entries", "pamtotga -cmap16 $S/pal16.ppm > $S/t.tga", 8, ROW_ORDER_BOTTOM_UP, 8},
    {"type 3 grey", "pamtotga -norle $S/grey.pgm > $S/t.tga", 8, ROW_ORDER_BOTTOM_UP, 0},
    {"type 11 bilevel", "pamtotga -mono $S/bw.pbm > $S/t.tga", 8, ROW_ORDER_BOTTOM_UP, 0},
};

// Every case writes the same t.tga, so a case must load it and compare it before the next one
// starts. The trace names the failing case.
TEST_F(Targa, PeerFilesMatchTgatoppm) {
    for (const PeerCase& c : kPeerCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, Sh(c.make));
        BitmapHandle b{};
        ASSERT_EQ(1, LoadTargaImage(Path("t.tga").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        EXPECT_EQ(c.bits, b.bitsPerPixel);
        EXPECT_EQ(c.order, b.rowOrder);
        EXPECT_EQ(FORMAT_TARGA, b.sourceFormat);
        // The reference is the peer's decoding of the same file and not the source picture. Loss
        // from making the file, such as cutting channels to 5 bits, therefore does not count
        // against the loader.
        EXPECT_LE(MaxDiff(Display(&b), Peer(Path("t.tga"))), c.tolerance);
        FreeBitmap(&b);
    }
}

// A grey file made here carries no colour map, so the loader has to build one where entry i holds
// level i. Entry 200 stands in for the whole ramp.
TEST_F(Targa, GreyTypesGetTheRampAndGreyFlag) {
    ASSERT_EQ(0, Sh("pamtotga -norle $S/grey.pgm > $S/t.tga"));
    BitmapHandle b{};
    ASSERT_EQ(1, LoadTargaImage(Path("t.tga").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
    EXPECT_EQ(256, b.colorCount);
    EXPECT_EQ(200, b.colorTable[200].green);
    EXPECT_TRUE(b.flags & BITMAP_GREY);
    FreeBitmap(&b);
}

TEST_F(Targa, StorageKindsGiveTheSameRows) {
    ASSERT_EQ(0, Sh("pamtotga -rgb -norle $S/src.ppm > $S/t.tga && pamtotga $S/src.ppm > $S/r.tga"));
    // The handles start zeroed because the flags of a refused load are tested below.
    BitmapHandle mem{}, tmp{}, direct{}, rle{};
    ASSERT_EQ(1, LoadTargaImage(Path("t.tga").c_str(), &mem, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
    {
        // Points TMP at the scratch directory for this load, so the temporary row file is created
        // there. The block limits the change to this one call.
        testutil::ScopedEnv env("TMP", dir_.path());
        ASSERT_EQ(1, LoadTargaImage(Path("t.tga").c_str(), &tmp, LOAD_STORE_ROWS, STORAGE_TEMP_FILE, 0, 0));
    }
    ASSERT_EQ(1, LoadTargaImage(Path("t.tga").c_str(), &direct, LOAD_STORE_ROWS, STORAGE_DIRECT, 0, 0));
    // Without this check the comparison below would also pass if the loader had quietly used
    // memory rows.
    EXPECT_TRUE(direct.flags & BITMAP_DIRECT);
    EXPECT_EQ(0, MaxDiff(Display(&mem), Display(&tmp)));
    EXPECT_EQ(0, MaxDiff(Display(&mem), Display(&direct)));
    // Run-length rows cannot be read in place: the reader refuses so callers fall back.
    EXPECT_EQ(ERR_TOO_FEW_BITS, LoadTargaImage(Path("r.tga").c_str(), &rle, LOAD_STORE_ROWS, STORAGE_DIRECT, 0, 0));
    // A refused load leaves no storage behind, which is why rle is not freed with the others.
    EXPECT_FALSE(rle.flags & (BITMAP_DIRECT | BITMAP_HAS_STORAGE));
    FreeBitmap(&mem);
    FreeBitmap(&tmp);
    FreeBitmap(&direct);
}

// ---- hand-made files -----------------------------------------------------------

struct Header {
    // The defaults describe a valid 3 x 2 grey picture at 8 bits, needing 6 pixel bytes. A test
    // changes just the fields it is about.
    uint8_t id = 0, mapType = 0, type = 3;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t entrySize = 0;
    uint16_t x = 0, y = 0, w = 3, h = 2;
    // In desc, 0x20 means top row first and 0x10 means right to left. With 0 the rows run
    // bottom-up and left to right.
    uint8_t depth = 8, desc = 0;
};

// Writes the fields in file order as the fixed 18-byte header, then appends rest unchanged. Rest
// must hold whatever the header announces, in the order ID field, colour map, pixels.
std::vector<uint8_t> Tga(const Header& h, const std::vector<uint8_t>& rest) {
    std::vector<uint8_t> f = {h.id, h.mapType, h.type};
    // Targa words are little-endian, so the low byte goes first: 1000 (0x03E8) is written as E8
    // 03.
    auto put16 = [&](uint16_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    put16(h.mapFirst);
    put16(h.mapLength);
    f.push_back(h.entrySize);
    put16(h.x);
    put16(h.y);
    put16(h.w);
    put16(h.h);
    f.push_back(h.depth);
    f.push_back(h.desc);
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

// want is 1 for a load that must succeed, otherwise the exact error code.
struct HandCase {
    const char* name;
    Header h;
    std::vector<uint8_t> rest;
    int16_t want;
};

// h and the bytes after it written to path, then loaded into memory rows.
void WriteAndLoad(const std::string& path, const Header& h, const std::vector<uint8_t>& rest, BitmapHandle* b) {
    // A failed ASSERT leaves just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop before they use the bitmap.
    ASSERT_TRUE(testutil::WriteFile(path, Tga(h, rest)));
    ASSERT_EQ(1, LoadTargaImage(path.c_str(), b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
}

TEST_F(Targa, HeaderChecks) {
    const std::vector<uint8_t> px(6, 9);
    // Gives a default header with one change applied, so that the changed field alone decides the
    // result.
    auto with = [](auto f) { Header h; f(h); return h; };
    // Contradictory fields give ERR_FORMAT, while an ID field or map that ends early gives
    // ERR_READ: a map of 256 entries at 24 bits needs 768 bytes and finds 6. Missing pixels are no
    // error. Depth 15 takes 2 bytes a pixel, hence 3 * 2 * 2 = 12 bytes. The map of 1000 entries
    // is followed by 6 pixel bytes, so all 3000 map bytes have to be passed over.
    const HandCase cases[] = {
        {"valid grey 3x2", Header{}, px, 1},
        {"image type 4", with([](Header& h) { h.type = 4; }), px, ERR_FORMAT},
        {"colour-map type 2", with([](Header& h) { h.mapType = 2; }), px, ERR_FORMAT},
        {"type 1 without map type", with([](Header& h) { h.type = 1; }), px, ERR_FORMAT},
        {"type 1 depth 16", with([](Header& h) { h.type = 1; h.mapType = 1; h.depth = 16; }), px, ERR_FORMAT},
        {"type 2 depth 64", with([](Header& h) { h.type = 2; h.depth = 64; }), px, ERR_FORMAT},
        {"type 2 depth 12", with([](Header& h) { h.type = 2; h.depth = 12; }), px, ERR_FORMAT},
        {"type 2 depth 15 (stored as 16)", with([](Header& h) { h.type = 2; h.depth = 15; }), std::vector<uint8_t>(12, 1), 1},
        {"width 0", with([](Header& h) { h.w = 0; }), px, ERR_FORMAT},
        {"height 0", with([](Header& h) { h.h = 0; }), px, ERR_FORMAT},
        {"width 65535", with([](Header& h) { h.w = 65535; }), px, ERR_FORMAT},
        {"ID field cut short", with([](Header& h) { h.id = 200; }), px, ERR_READ},
        {"map cut short", with([](Header& h) { h.type = 1; h.mapType = 1; h.mapLength = 256; h.entrySize = 24; }), px, ERR_READ},
        {"map entry size 8", with([](Header& h) { h.type = 1; h.mapType = 1; h.mapLength = 2; h.entrySize = 8; }), px, ERR_FORMAT},
        {"map of 1000 entries", with([](Header& h) { h.type = 1; h.mapType = 1; h.mapLength = 1000; h.entrySize = 24; }),
         std::vector<uint8_t>(3000 + 6, 1), 1},
        {"pixel data missing", Header{}, {}, 1},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testutil::WriteFile(Path("h.tga"), Tga(c.h, c.rest)));
        BitmapHandle b{};
        EXPECT_EQ(c.want, LoadTargaImage(Path("h.tga").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        if (c.want == 1) {
            // The colour count must stay within 1 to 256 even when the header announces 1000
            // entries, because an 8-bit index reaches no further.
            if (b.bitsPerPixel <= 8) {
                EXPECT_GE(b.colorCount, 1);
                EXPECT_LE(b.colorCount, 256);
            }
            FreeBitmap(&b);
        }
    }
    // The name is checked before the handle is used, so both may be null here.
    EXPECT_EQ(ERR_NO_NAME, LoadTargaImage(nullptr, nullptr, 0, 0, 0, 0));
    BitmapHandle b{};
    EXPECT_EQ(ERR_OPEN, LoadTargaImage(Path("missing.tga").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
    // Four bytes end inside the 18-byte header, which is a read error and not a format error.
    ASSERT_TRUE(testutil::WriteFile(Path("short.tga"), {0, 0, 3, 0}));
    EXPECT_EQ(ERR_READ, LoadTargaImage(Path("short.tga").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
}

// Joins the pixel bytes of the rows in storage order, without turning a bottom-up picture over. It
// serves depths of 8 bits and more, where a pixel fills whole bytes.
std::vector<uint8_t> Rows(BitmapHandle* b) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> row(b->rowBytes);
    for (int y = 0; y < b->height; ++y) {
        GetBitmapRow(b, row.data(), int16_t(y), b->rowBytes);
        // A stored row may be padded, so just width times the bytes per pixel is kept: 3 bytes for
        // three 8-bit pixels, 6 for two 24-bit ones.
        all.insert(all.end(), row.begin(), row.begin() + b->width * ((b->bitsPerPixel + 7) / 8));
    }
    return all;
}

TEST_F(Targa, RunLengthPacketsCrossRows) {
    Header h;
    h.type = 11;
    h.w = 3;
    h.h = 3;
    // run of 4 (row 0 and one pixel of row 1), literal of 3, run of 2.
    std::vector<uint8_t> packets = {0x83, 50, 0x02, 1, 2, 3, 0x81, 77};
    BitmapHandle b{};
    ASSERT_NO_FATAL_FAILURE(WriteAndLoad(Path("r.tga"), h, packets, &b));
    // The high bit of a packet byte marks a run and the low seven bits hold the count minus one,
    // so 0x83 is a run of 4. The literal crosses a boundary as well: row 1 is 50, 1, 2 and row 2
    // starts with 3. Unused packet data must therefore survive from row to row.
    EXPECT_EQ(std::vector<uint8_t>({50, 50, 50, 50, 1, 2, 3, 77, 77}), Rows(&b));
    FreeBitmap(&b);
    // Data that ends inside a literal packet: the rest of the image is zero.
    packets = {0x83, 50, 0x04, 1, 2};
    // The packet byte 0x04 promises five literals and two follow. The load must still return 1,
    // which the helper asserts.
    ASSERT_NO_FATAL_FAILURE(WriteAndLoad(Path("r.tga"), h, packets, &b));
    EXPECT_EQ(std::vector<uint8_t>({50, 50, 50, 50, 1, 2, 0, 0, 0}), Rows(&b));
    FreeBitmap(&b);
}

TEST_F(Targa, DescriptorAndOrigin) {
    Header h;
    // 0x30 sets both direction bits, 0x20 and 0x10, so both flags must show up together in
    // rowOrder.
    h.desc = 0x30;
    h.x = 12;
    h.y = 34;
    BitmapHandle b{};
    ASSERT_NO_FATAL_FAILURE(WriteAndLoad(Path("d.tga"), h, std::vector<uint8_t>(6, 1), &b));
    EXPECT_EQ(ROW_ORDER_TOP_DOWN | ROW_ORDER_RIGHT_TO_LEFT, b.rowOrder);
    EXPECT_EQ(12, b.xPosition);
    EXPECT_EQ(34, b.yPosition);
    FreeBitmap(&b);
    // Position arguments other than 0 replace the origin in the header: 5 wins over 12. The load
    // before this one passed zeros and got the file's values.
    ASSERT_EQ(1, LoadTargaImage(Path("d.tga").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 5, 6));
    EXPECT_EQ(5, b.xPosition);
    FreeBitmap(&b);
}

TEST_F(Targa, ColourMaps) {
    // First index 2, two 24-bit entries (B, G, R).
    Header h;
    h.type = 1;
    h.mapType = 1;
    h.mapFirst = 2;
    h.mapLength = 2;
    h.entrySize = 24;
    // Two 3-byte entries come first, then six pixel indices. Because the map starts at index 2,
    // the pixels use 2 and 3.
    std::vector<uint8_t> rest = {10, 20, 30, 40, 50, 60, 2, 3, 2, 3, 2, 3};
    BitmapHandle b{};
    ASSERT_NO_FATAL_FAILURE(WriteAndLoad(Path("m.tga"), h, rest, &b));
    EXPECT_EQ(30, b.colorTable[2].red);
    EXPECT_EQ(10, b.colorTable[2].blue);
    EXPECT_EQ(60, b.colorTable[3].red);
    EXPECT_EQ(0, b.colorTable[0].red);
    // The count includes the unused entries below the first index: 2 + 2 = 4. Those entries are
    // zero.
    EXPECT_EQ(4, b.colorCount);
    EXPECT_EQ(COLOR_ORDER_RGB, b.colorOrder);
    FreeBitmap(&b);
    // 16-bit entries are little-endian 5-5-5 words, blue in the low bits, scaled to 8 bits.
    h.mapFirst = 0;
    h.entrySize = 16;
    // The first word is 0x2B73, which splits into red 10, green 27 and blue 19. The second is
    // 0x7C00, red 31 alone.
    rest = {0x73, 0x2b, 0x00, 0x7C, 0, 1, 0, 1, 0, 1};
    ASSERT_NO_FATAL_FAILURE(WriteAndLoad(Path("m.tga"), h, rest, &b));
    EXPECT_EQ(10 * 8 + 7, b.colorTable[0].red);
    EXPECT_EQ(27 * 8 + 7, b.colorTable[0].green);
    EXPECT_EQ(19 * 8 + 7, b.colorTable[0].blue);
    EXPECT_EQ(255, b.colorTable[1].red);
    // A field of 0 stays 0 and does not become 7, so black remains black, while 31 reaches 31 * 8
    // + 7 = 255.
    EXPECT_EQ(0, b.colorTable[1].blue);
    FreeBitmap(&b);
}

// A 15-bit map takes 2 bytes an entry (512 for 256 entries), whether the
// pixels use it or not: every storage kind must find the pixels behind it.
TEST_F(Targa, FifteenBitMapAheadOfThePixels) {
    Header h{.mapType = 1, .mapLength = 256, .entrySize = 15, .w = 2, .h = 2};
    std::vector<uint8_t> map(512, 0);
    // The low byte comes first and blue fills its lower five bits, so the high byte of each entry
    // can stay 0.
    for (size_t i = 0; i < 256; ++i) map[2 * i] = uint8_t(i & 31);   // blue = i mod 32, the rest 0
    struct Case { const char* name; uint8_t type, depth; std::vector<uint8_t> pixels, want; };
    const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Case cases[] = {
        {"type 2 24-bit, map unused", 2, 24, rgb, rgb},
        {"type 1 8-bit, map used", 1, 8, {5, 6, 7, 31}, {5, 6, 7, 31}},
    };
    for (const Case& c : cases) {
        // The pixels start at 18 + 512 = 530. Taking 15 / 8 = 1 byte an entry would start at 274
        // and return map bytes as pixels. Direct rows are read from the file later, so they depend
        // on the stored offset being right too.
        for (uint16_t kind : {STORAGE_MEMORY, STORAGE_DIRECT}) {
            SCOPED_TRACE(std::string(c.name) + (kind == STORAGE_DIRECT ? ", direct" : ", memory"));
            h.type = c.type;
            h.depth = c.depth;
            std::vector<uint8_t> rest = map;
            rest.insert(rest.end(), c.pixels.begin(), c.pixels.end());
            ASSERT_TRUE(testutil::WriteFile(Path("m15.tga"), Tga(h, rest)));
            BitmapHandle b{};
            ASSERT_EQ(1, LoadTargaImage(Path("m15.tga").c_str(), &b, LOAD_STORE_ROWS, kind, 0, 0));
            EXPECT_EQ(c.want, Rows(&b));
            // The 24-bit case carries a map its pixels do not use, so the table is checked for the
            // 8-bit case alone.
            if (c.depth == 8) {
                EXPECT_EQ(7 * 8 + 7, b.colorTable[7].blue);
                EXPECT_EQ(0, b.colorTable[7].red);
                EXPECT_EQ(256, b.colorCount);
            }
            FreeBitmap(&b);
        }
    }
}

TEST_F(Targa, PrefixSweepNeverFails) {
    ASSERT_EQ(0, Sh("pamtotga -cmap $S/pal16.ppm > $S/t.tga"));
    std::vector<uint8_t> bytes = testutil::ReadFile(Path("t.tga"));
    // Starts with an empty file and moves the cut through header, map and packets.
    for (size_t n = 0; n <= bytes.size(); n += 5) {
        ASSERT_TRUE(testutil::WriteFile(Path("cut.tga"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)));
        BitmapHandle b{};
        int16_t r = LoadTargaImage(Path("cut.tga").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
        // A cut in the header or map may give ERR_READ, and a cut in the pixels still loads. A
        // format error would mean that missing bytes were taken for field values.
        EXPECT_TRUE(r == 1 || r == ERR_READ) << n << " " << r;
        if (r == 1) FreeBitmap(&b);
    }
}

TEST_F(Targa, OutOfMemoryIsCleanedUp) {
    ASSERT_EQ(0, Sh("pamtotga $S/src.ppm > $S/t.tga"));
    testutil::ScopedEnv env("TMP", dir_.path());
    for (int n = 1; n <= 8; ++n) {
        // Arms the fault for allocation number n, so the loop moves the failure through successive
        // steps of the load.
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        BitmapHandle b{};
        int16_t r = LoadTargaImage(Path("t.tga").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
        // Disarms the fault before anything else runs, so that a pending failure cannot hit a
        // later call.
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        // Success is allowed as well, since a load may have another way to store rows or make
        // fewer than n allocations.
        EXPECT_TRUE(r == 1 || r == ERR_NO_MEMORY || r == 0) << n << " " << r;
        if (r == 1) FreeBitmap(&b);
    }
    // rfind with position 0 gives 0 exactly when the name starts with VX. No such temporary file
    // may remain, whichever way the load ended.
    for (const std::string& f : dir_.list()) EXPECT_NE(0u, f.rfind("VX", 0)) << f;
}

// ---- writer --------------------------------------------------------------------

TEST_F(Targa, SavedFilesReadBackByThePeer) {
    ASSERT_EQ(0, Sh("pamtotga -rgb -norle $S/src.ppm > $S/rgb.tga && convert $S/src.ppm -orient TopLeft tga:$S/top.tga"
                    " && pamtotga -cmap -norle $S/pal16.ppm > $S/pal.tga && pamtotga -norle $S/grey.pgm > $S/grey.tga"
                    " && convert $S/src.ppm -depth 5 tga:$S/d5.tga"));
    // The pairs cover the same depth, widening and narrowing. A tolerance of -1 marks the
    // reduction from 24 bits to a palette, where a single pixel may be far off and the mean is
    // tested instead.
    const struct { const char* source; int16_t bits; int tolerance; } cases[] = {
        {"rgb.tga", 24, 0}, {"rgb.tga", 32, 0}, {"rgb.tga", 16, 8}, {"top.tga", 24, 0},
        {"pal.tga", 8, 0},  {"pal.tga", 24, 0}, {"pal.tga", 16, 8}, {"grey.tga", 8, 0},
        {"d5.tga", 16, 8},  {"d5.tga", 24, 8},  {"rgb.tga", 8, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + std::to_string(c.bits));
        BitmapHandle b{};
        ASSERT_EQ(1, LoadTargaImage(Path(c.source).c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
        Pnm before = Display(&b);
        std::string out = Path("out.tga");
        // Removes the previous case's output, so the checks below see bytes from this save.
        std::remove(out.c_str());
        ASSERT_EQ(1, SaveTargaImage(out.c_str(), &b, c.bits));
        EXPECT_EQ(0, MaxDiff(before, Display(&b)));   // the caller's bitmap is untouched
        std::vector<uint8_t> f = testutil::ReadFile(out);
        ASSERT_GE(f.size(), 18u);
        EXPECT_EQ(0, f[0]);                          // no ID field
        EXPECT_EQ(0, f[8] | f[9] | f[10] | f[11]);   // origins 0
        EXPECT_EQ(0, f[17]);                         // descriptor 0: bottom row first
        EXPECT_EQ(c.bits, f[16]);
        // 18 header bytes, a full map of 256 * 3 = 768 bytes at 8 bits, then the pixels. An exact
        // match shows that rows are neither padded nor compressed and that nothing follows them.
        size_t expected = 18 + (c.bits == 8 ? 768 : 0) + size_t(kW) * kH * (c.bits / 8);
        EXPECT_EQ(expected, f.size());
        if (c.tolerance >= 0) {
            EXPECT_LE(MaxDiff(before, Peer(out)), c.tolerance);
        } else {
            // Reduced to a palette: the peer must read what we wrote, and it must be near the source.
            BitmapHandle back{};
            // Two questions are kept apart: both readers must agree exactly on the saved file, and
            // the reduced colours must be close to the source on average.
            ASSERT_EQ(1, LoadTargaImage(out.c_str(), &back, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0));
            Pnm ours = Display(&back);
            EXPECT_EQ(0, MaxDiff(ours, Peer(out)));
            EXPECT_LE(MeanDiff(before, ours), 12.0);
            FreeBitmap(&back);
        }
        FreeBitmap(&b);
    }
}

TEST_F(Targa, SaveWidensPackedIndices) {
    // A 4-bit image: index = x % 16 through a 16-entry table.
    BitmapHandle b{};
    InitBitmapHandle(&b, 9, 2, 4);
    for (int i = 0; i < 16; ++i) b.colorTable[i] = RgbQuad{uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7), 0};
    ASSERT_EQ(1, AllocateBitmap(&b, STORAGE_MEMORY));
    LockBitmap(&b);
    // The nibbles are the indices 0 to 8, high nibble first, and the last nibble is unused. The
    // array is longer than the 5 bytes needed because PutBitmapRow is given the full rowBytes.
    uint8_t row[8] = {0x01, 0x23, 0x45, 0x67, 0x80};
    PutBitmapRow(&b, row, 0, b.rowBytes);
    PutBitmapRow(&b, row, 1, b.rowBytes);
    UnlockBitmap(&b);
    Pnm before = Display(&b);
    // The same source is saved once as byte indices with a map and once as plain colours.
    for (int16_t bits : {8, 24}) {
        ASSERT_EQ(1, SaveTargaImage(Path("w.tga").c_str(), &b, bits));
        EXPECT_EQ(0, MaxDiff(before, Peer(Path("w.tga")))) << bits;
    }
    FreeBitmap(&b);
}

TEST_F(Targa, SaveRefusals) {
    BitmapHandle b{};
    InitBitmapHandle(&b, 4, 4, 24);
    ASSERT_EQ(1, AllocateBitmap(&b, STORAGE_MEMORY));
    EXPECT_EQ(ERR_UNSUPPORTED, SaveTargaImage(Path("x.tga").c_str(), &b, 15));
    // The depth is refused before any output is written.
    EXPECT_TRUE(testutil::ReadFile(Path("x.tga")).empty());
    EXPECT_EQ(ERR_CREATE, SaveTargaImage(Path("no/such/dir.tga").c_str(), &b, 24));
    // Lets the first write through and fails the second, so the error comes from the middle of a
    // save.
    KernelFailCall(FAULT_WRITE, 2);
    EXPECT_EQ(ERR_WRITE, SaveTargaImage(Path("x.tga").c_str(), &b, 24));
    KernelFailCall(FAULT_WRITE, 0);
    FreeBitmap(&b);
}

TEST(TargaRle, ReaderHandsOutExactCounts) {
    ScratchDir dir;
    std::string path = dir.file("p.bin");
    // 3-byte pixels: a run of 3 then a literal of 2.
    ASSERT_TRUE(testutil::WriteFile(path, {0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}));
    HFILE f = _lopen(path.c_str(), READ);
    ASSERT_GE(f, 0);
    // The read and close calls take no handle, so the reader keeps its file and packet state
    // itself and serves one file at a time. The second argument is the pixel size in bytes.
    ASSERT_EQ(0, OpenTargaRleReader(f, 3));
    uint8_t out[15] = {};
    EXPECT_EQ(2, ReadTargaRlePixels(out, 2));
    // Counts are in pixels, so two pixels of 3 bytes put the next output at offset 6. The first
    // call left one pixel of the run; that one and two literals make the 3 returned.
    EXPECT_EQ(3, ReadTargaRlePixels(out + 6, 5));   // only 3 more are there
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}), std::vector<uint8_t>(out, out + 15));
    EXPECT_EQ(0, ReadTargaRlePixels(out, 1));
    CloseTargaRleReader();
    _lclose(f);
    // Opening returns 0 on success and -1 here, for a pixel size of 5.
    EXPECT_EQ(-1, OpenTargaRleReader(f, 5));
}

}  // namespace
