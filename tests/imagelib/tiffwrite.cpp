// TIFF writing: every variant judged by libtiff's tools (tiffinfo, tiffcp,
// tifftopnm) and ImageMagick, the directory checked entry by entry, strip sizing,
// the stream writer, Group 3 rows through the directory writer.
#include "imagelib/tiffwrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/ccitt.h"
#include "imagelib/fileio.h"
#include "imagelib/tiffread.h"
#include "support/testutil.h"
#include "tests/support/peers.h"
#include "imagelib/imagecheck.h"

namespace {

using testutil::Pnm;

// One directory entry with its tag left out, since the map key holds it. What `value` means
// depends on type and count: the value itself when it fits in four bytes, otherwise the file
// offset of the data.
struct Entry {
    uint16_t type;
    uint32_t count, value;
};

// The first directory as tag -> entry; fails on tags out of ascending order.
std::map<uint16_t, Entry> Directory(const std::vector<uint8_t>& f, uint16_t* entryCount = nullptr) {
    std::map<uint16_t, Entry> d;
    // The expectation alone does not stop the function, so the early return keeps the header loads
    // below from reading past a short file. The caller then gets an empty map.
    EXPECT_GE(f.size(), 10u);
    if (f.size() < 10) return d;
    EXPECT_EQ(f[0], 'I');
    EXPECT_EQ(load_u16le(&f[2]), 42);
    EXPECT_EQ(load_u32le(&f[4]), 8u);
    uint16_t n = load_u16le(&f[8]);
    if (entryCount) *entryCount = n;
    uint16_t last = 0;
    // The second condition stops the walk when an entry would run past the end of the file, so a
    // wrong count cannot make the loads overrun. Entries are 12 bytes each and start at offset 10,
    // after the 8-byte header and the 2-byte count.
    for (uint16_t i = 0; i < n && 10 + 12u * (i + 1) <= f.size(); ++i) {
        const uint8_t* e = &f[10 + 12u * i];
        uint16_t tag = load_u16le(e), type = load_u16le(e + 2);
        // Strictly greater, so a repeated tag fails as well as a descending one. That also means
        // no entry silently replaces an earlier one in the map.
        EXPECT_GT(tag, last) << "tags not ascending";
        last = tag;
        uint32_t count = load_u32le(e + 4);
        // A lone SHORT sits in the first two bytes of the four-byte field, so just those are read.
        // Anything else is taken as 32 bits, either a LONG value or an offset to follow.
        uint32_t value = (type == 3 && count == 1) ? load_u16le(e + 8) : load_u32le(e + 8);
        d[tag] = Entry{type, count, value};
    }
    EXPECT_EQ(load_u32le(&f[10 + 12u * n]), 0u) << "next directory offset";
    return d;
}

// Runs a shell command inside the scratch directory, so the commands can use bare file names, and
// returns stdout and stderr together. For a pipeline the status is that of its last command, so a
// failure in an earlier stage has to show up in the output it leaves.
std::string Sh(const testutil::ScratchDir& dir, const std::string& cmd, int* status = nullptr) {
    std::string out;
    int rc = testutil::Run("cd " + testutil::Quote(dir.path()) + " && (" + cmd + ") 2>&1", &out);
    if (status) *status = rc;
    return out;
}

// A memory bitmap filled pixel by pixel: fill(row, y) writes the stored row y.
BitmapHandle Make(int16_t w, int16_t h, int16_t bits, const std::function<void(uint8_t*, int)>& fill,
                  uint8_t rowOrder = ROW_ORDER_TOP_DOWN, uint8_t colorOrder = COLOR_ORDER_RGB) {
    BitmapHandle b{};
    InitBitmapHandle(&b, w, h, bits);
    EXPECT_EQ(AllocateBitmap(&b, STORAGE_MEMORY), 1);
    b.rowOrder = rowOrder;
    b.colorOrder = colorOrder;
    std::vector<uint8_t> row(b.rowBytes);
    for (int y = 0; y < h; ++y) {
        // Clearing the buffer for each row lets the 1-bit and 4-bit fills set pixels with |=.
        // Without it, bits of the previous row would show through.
        std::fill(row.begin(), row.end(), 0);
        fill(row.data(), y);
        PutBitmapRow(&b, row.data(), int16_t(y), b.rowBytes);
    }
    return b;
}

// Three different patterns that wrap modulo 256, so that a swapped channel, a flipped picture or a
// shifted row changes the values. For example pixel (3, 2) gives R = 21, G = 33 ^ 14 = 47 and B =
// 248.
uint8_t R(int x, int y) { return uint8_t(x * 5 + y * 3); }
uint8_t G(int x, int y) { return uint8_t(x * 11 ^ y * 7); }
uint8_t B(int x, int y) { return uint8_t(255 - x - y * 2); }

// Builds the reference picture top-down with three channels even for grey and bi-level cases,
// which is why the peers' output is brought to PPM before the comparison.
Pnm Expected(int w, int h, const std::function<void(int, int, uint8_t*)>& rgb) {
    Pnm p;
    p.width = w;
    p.height = h;
    p.channels = 3;
    p.pixels.resize(size_t(3 * w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rgb(x, y, &p.pixels[size_t(3 * (y * w + x))]);
    return p;
}

using imagecheck::Differences;

// One save to try: `make` builds the source bitmap, and `bits` is the depth asked of the writer,
// which may differ from the depth of the source. `photometric` and `colorMap` are what the
// directory must then say: 0 white is zero, 1 black is zero, 2 RGB, 3 palette.
struct Variant {
    const char* name;
    std::function<BitmapHandle()> make;
    int16_t bits;
    uint16_t photometric;
    bool colorMap;
    std::function<void(int, int, uint8_t*)> expect;   // top-down picture
    int imTolerance;                                  // ImageMagick's difference allowed
};

// An odd width leaves unused space at the end of packed rows: at 1 bit, 37 pixels take 5 bytes
// with 3 bits spare, and at 4 bits they take 19 bytes with half a byte spare.
constexpr int16_t W = 37, H = 23;

std::vector<Variant> Variants() {
    std::vector<Variant> v;
    auto rgbFill = [](uint8_t order, bool bottomUp, int bpp) {
        return [=](uint8_t* r, int y) {
            // For bottom-up storage, stored row 0 receives picture row 22, so the same top-down
            // expectation serves both row orders. With 4 bytes per pixel the fourth byte keeps the
            // zero that Make put there.
            int py = bottomUp ? H - 1 - y : y;
            for (int x = 0; x < W; ++x) {
                uint8_t* p = r + bpp * x;
                p[0] = order == COLOR_ORDER_RGB ? R(x, py) : B(x, py);
                p[1] = G(x, py);
                p[2] = order == COLOR_ORDER_RGB ? B(x, py) : R(x, py);
            }
        };
    };
    auto rgbExpect = [](int x, int y, uint8_t* p) { p[0] = R(x, y), p[1] = G(x, y), p[2] = B(x, y); };
    v.push_back({"24 from 24 rgb", [=] { return Make(W, H, 24, rgbFill(COLOR_ORDER_RGB, false, 3)); }, 24, 2, false,
                 rgbExpect, 0});
    // Same expected picture as the case before, so the writer has to undo both the row order and
    // the channel order to pass.
    v.push_back({"24 from 24 bgr bottom-up",
                 [=] { return Make(W, H, 24, rgbFill(COLOR_ORDER_BGR, true, 3), ROW_ORDER_BOTTOM_UP, COLOR_ORDER_BGR); },
                 24, 2, false, rgbExpect, 0});
    v.push_back({"24 from 32 bgr",
                 [=] { return Make(W, H, 32, rgbFill(COLOR_ORDER_BGR, false, 4), ROW_ORDER_TOP_DOWN, COLOR_ORDER_BGR); },
                 24, 2, false, rgbExpect, 0});
    // 8-bit palette: index (x + y) % 256 into a colourful table.
    auto palette = [](BitmapHandle* b) {
        // The quad's order is blue, green, red, reserved. Entry 10 is {30, 245, 10}, which is the
        // RGB triple (10, 245, 30) in the expected picture.
        for (int i = 0; i < 256; ++i) b->colorTable[i] = RgbQuad{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i), 0};
    };
    auto palExpect = [](int x, int y, uint8_t* p) {
        // The index reaches at most 36 * 3 + 22 = 130, so the modulo does not come into play at
        // this picture size.
        int i = (x * 3 + y) % 256;
        p[0] = uint8_t(i), p[1] = uint8_t(255 - i), p[2] = uint8_t(i * 3);
    };
    auto palMake = [=] {
        BitmapHandle b = Make(W, H, 8, [](uint8_t* r, int y) { for (int x = 0; x < W; ++x) r[x] = uint8_t((x * 3 + y) % 256); });
        palette(&b);
        return b;
    };
    v.push_back({"8 palette", palMake, 8, 3, true, palExpect, 0});
    // The same source as the case above, now looked up through its colour table while writing, so
    // the file needs no map.
    v.push_back({"24 from 8 palette", palMake, 24, 2, false, palExpect, 0});
    // When entry i is grey level i, the indices are already grey samples: photometric 1 describes
    // them and no ColorMap is expected.
    v.push_back({"8 grey ramp", [] {
                     BitmapHandle b = Make(W, H, 8, [](uint8_t* r, int y) { for (int x = 0; x < W; ++x) r[x] = R(x, y); });
                     for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
                     return b;
                 },
                 8, 1, false, [](int x, int y, uint8_t* p) { std::memset(p, R(x, y), 3); }, 0});
    // The reversed ramp also needs no map. The indices can stay as they are under photometric 0,
    // where 0 means white: index 10 shows as 245.
    v.push_back({"8 inverted grey ramp", [] {
                     BitmapHandle b = Make(W, H, 8, [](uint8_t* r, int y) { for (int x = 0; x < W; ++x) r[x] = R(x, y); });
                     for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
                     return b;
                 },
                 8, 0, false, [](int x, int y, uint8_t* p) { std::memset(p, 255 - R(x, y), 3); }, 0});
    // A grey palette that is not the ramp keeps its ColorMap.
    v.push_back({"8 shuffled grey", [] {
                     BitmapHandle b = Make(W, H, 8, [](uint8_t* r, int y) { for (int x = 0; x < W; ++x) r[x] = R(x, y); });
                     for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i * 7), uint8_t(i * 7), uint8_t(i * 7), 0};
                     return b;
                 },
                 8, 3, true, [](int x, int y, uint8_t* p) { std::memset(p, uint8_t(R(x, y) * 7), 3); }, 0});
    // 4-bit indices widened to 8 bits with a 256-entry map.
    v.push_back({"8 from 4", [] {
                     BitmapHandle b = Make(W, H, 4, [](uint8_t* r, int y) {
                         // Even x goes to the high half of the byte and odd x to the low half, so
                         // pixel 0 is the top four bits of byte 0.
                         for (int x = 0; x < W; ++x) r[x / 2] |= uint8_t(((x + y) & 15) << (x % 2 ? 0 : 4));
                     });
                     for (int i = 0; i < 16; ++i) b.colorTable[i] = RgbQuad{uint8_t(i * 16), uint8_t(i * 8), uint8_t(255 - i * 16), 0};
                     b.colorCount = 16;
                     return b;
                 },
                 8, 3, true, [](int x, int y, uint8_t* p) {
                     // Pixel (3, 2) has index 5, whose quad is {80, 40, 175}, so the expected RGB
                     // is (175, 40, 80).
                     int i = (x + y) & 15;
                     p[0] = uint8_t(255 - i * 16), p[1] = uint8_t(i * 8), p[2] = uint8_t(i * 16);
                 }, 0});
    // The leftmost pixel is the top bit of its byte. The condition is repeated in bwBit below, and
    // the two must stay identical or the expected pictures no longer match the fills.
    auto bwFill = [](uint8_t* r, int y) { for (int x = 0; x < W; ++x) if ((x * y + x / 3) % 5 < 2) r[x / 8] |= uint8_t(0x80 >> (x % 8)); };
    auto bwBit = [](int x, int y) { return (x * y + x / 3) % 5 < 2; };
    v.push_back({"1 black first", [=] {
                     BitmapHandle b = Make(W, H, 1, bwFill);
                     b.colorTable[0] = RgbQuad{0, 0, 0, 0};
                     b.colorTable[1] = RgbQuad{255, 255, 255, 0};
                     return b;
                 },
                 1, 1, false, [=](int x, int y, uint8_t* p) { std::memset(p, bwBit(x, y) ? 255 : 0, 3); }, 0});
    // The same bits as the case before with the two table entries exchanged. The picture inverts,
    // and the directory must report that through photometric 0 instead of 1.
    v.push_back({"1 white first", [=] {
                     BitmapHandle b = Make(W, H, 1, bwFill);
                     b.colorTable[0] = RgbQuad{255, 255, 255, 0};
                     b.colorTable[1] = RgbQuad{0, 0, 0, 0};
                     return b;
                 },
                 1, 0, false, [=](int x, int y, uint8_t* p) { std::memset(p, bwBit(x, y) ? 0 : 255, 3); }, 0});
    // The source uses just indices 0 and 255, so a 1-bit save loses nothing. The edge at x = 20
    // falls inside a byte (byte 2, bit 4 from the left), which checks the bit packing and not just
    // whole bytes.
    v.push_back({"1 from 8 two greys", [] {
                     BitmapHandle b = Make(W, H, 8, [](uint8_t* r, int) { for (int x = 0; x < W; ++x) r[x] = x < 20 ? 0 : 255; });
                     for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
                     return b;
                 },
                 1, 1, false, [](int x, int, uint8_t* p) { std::memset(p, x < 20 ? 0 : 255, 3); }, 0});
    return v;
}

TEST(TiffWrite, VariantsReadBackInThePeers) {
    REQUIRE_TOOLS("tifftopnm", "tiffinfo", "tiffdump", "tiffcp", "ppmtoppm", "convert");
    testutil::ScratchDir dir;
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        BitmapHandle b = v.make();
        ASSERT_EQ(SaveTiffImage(dir.file("o.tif").c_str(), &b, v.bits), 1);
        // The bitmap is released before the file is examined, so everything below judges what
        // reached the disk.
        FreeBitmap(&b);
        std::vector<uint8_t> f = testutil::ReadFile(dir.file("o.tif"));
        uint16_t n = 0;
        auto d = Directory(f, &n);
        // The ColorMap is the one optional entry among these variants, hence 14 instead of 13.
        EXPECT_EQ(n, v.colorMap ? 14 : 13);
        // Indexing the map creates a zero entry for a missing tag, so an absent tag fails as a
        // wrong value. Checks for absence must use count() instead, and must come before anything
        // indexes that tag.
        EXPECT_EQ(d[256].value, uint32_t(W));
        EXPECT_EQ(d[257].value, uint32_t(H));
        EXPECT_EQ(d[259].value, 1u);
        EXPECT_EQ(d[262].value, v.photometric);
        EXPECT_EQ(d[277].value, v.bits > 8 ? 3u : 1u);
        EXPECT_EQ(d[284].value, 1u);
        EXPECT_EQ(d.count(274), 0u);   // no Orientation
        EXPECT_EQ(d.count(296), 0u);   // no ResolutionUnit: inch
        // A RATIONAL takes eight bytes, so the entry holds an offset to numerator and denominator:
        // 150 / 1.
        EXPECT_EQ(load_u32le(&f[d[282].value]), 150u);
        EXPECT_EQ(load_u32le(&f[d[282].value + 4]), 1u);
        // Three SHORTs take six bytes and do not fit in the entry, so for colour the value is an
        // offset to them. A single one is stored in the entry itself.
        EXPECT_EQ(d[258].count, v.bits > 8 ? 3u : 1u);
        if (v.bits <= 8) EXPECT_EQ(d[258].value, uint32_t(v.bits));
        else EXPECT_EQ(load_u16le(&f[d[258].value]), v.bits == 24 ? 8 : 5);
        EXPECT_EQ(d.count(320), v.colorMap ? 1u : 0u);
        if (v.colorMap) {
            // 256 entries for each of three colours. The map is stored by plane, reds first, then
            // greens, then blues, and each plane is 256 * 2 = 512 bytes, which gives the offsets
            // 512 and 1024 used below.
            EXPECT_EQ(d[320].count, 768u);
            // Pixel (0, 0) is index 0 in every ColorMap case: its entry, each component x 257.
            uint8_t p[3];
            v.expect(0, 0, p);
            const uint8_t* m = &f[d[320].value];
            // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255
            // becomes 65535.
            EXPECT_EQ(load_u16le(m), p[0] * 257);
            EXPECT_EQ(load_u16le(m + 512), p[1] * 257);
            EXPECT_EQ(load_u16le(m + 1024), p[2] * 257);
        }
        // The strips cover the file's end exactly.
        uint32_t last = d[273].count == 1 ? d[273].value : load_u32le(&f[d[273].value + 4 * (d[273].count - 1)]);
        // With a single strip, offset and size are held in the entries themselves. With more, each
        // entry points to an array of 32-bit values, and the last one is at 4 * (count - 1).
        uint32_t lastSize = d[279].count == 1 ? d[279].value : load_u32le(&f[d[279].value + 4 * (d[279].count - 1)]);
        EXPECT_EQ(last + lastSize, f.size());

        int status = 0;
        std::string info = Sh(dir, "tiffinfo o.tif", &status);
        EXPECT_EQ(status, 0) << info;
        // The first letter is left off so that both "Error" and "error" match. The same goes for
        // the warning search below.
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        // The entries as libtiff's dump lists them, and no further directory.
        std::string dump = Sh(dir, "tiffdump o.tif", &status);
        EXPECT_NE(dump.find("next 0 (0)"), std::string::npos) << dump;
        EXPECT_NE(dump.find("Photometric (262) SHORT (3) 1<" + std::to_string(v.photometric) + ">"),
                  std::string::npos) << dump;
        // Copying makes libtiff read the strips through their offsets and byte counts, which
        // listing the directory does not do.
        Sh(dir, "tiffcp o.tif re.tif", &status);
        EXPECT_EQ(status, 0) << "tiffcp rejects the strip tables";
        // ppmtoppm turns grey and bi-level output into PPM so it has the three channels of the
        // reference. The redirection truncates o.ppm first, so a failed conversion cannot pass on
        // the previous variant's picture.
        Sh(dir, "tifftopnm o.tif | ppmtoppm > o.ppm", &status);
        Pnm got;
        ASSERT_TRUE(testutil::ReadPnm(dir.file("o.ppm"), &got));
        Pnm want = Expected(W, H, v.expect);
        EXPECT_EQ(Differences(got, want, 0), 0) << "tifftopnm";
        Sh(dir, "convert o.tif -depth 8 ppm:im.ppm");
        Pnm im;
        ASSERT_TRUE(testutil::ReadPnm(dir.file("im.ppm"), &im));
        EXPECT_EQ(Differences(im, want, v.imTolerance), 0) << "ImageMagick";
    }
}

TEST(TiffWrite, SixteenBitsAsTheSystemStoresThem) {
    REQUIRE_TOOLS("tifftopnm");
    // 5-5-5 words, red in bits 0-4: no peer reads this layout, so check the words
    // and our own reader.
    testutil::ScratchDir dir;
    BitmapHandle b = Make(W, H, 24, [](uint8_t* r, int y) {
        for (int x = 0; x < W; ++x) r[3 * x] = R(x, y), r[3 * x + 1] = G(x, y), r[3 * x + 2] = B(x, y);
    });
    ASSERT_EQ(SaveTiffImage(dir.file("s.tif").c_str(), &b, 16), 1);
    FreeBitmap(&b);
    std::vector<uint8_t> f = testutil::ReadFile(dir.file("s.tif"));
    auto d = Directory(f);
    EXPECT_EQ(d[262].value, 2u);
    // Only the first strip is needed, because the loop checks just picture row 0.
    uint32_t data = d[273].count == 1 ? d[273].value : load_u32le(&f[d[273].value]);
    for (int x = 0; x < W; ++x) {
        uint16_t word = load_u16le(&f[data + 2 * x]);
        // Each channel keeps its top five bits. At x = 10 the colour (50, 110, 245) becomes 6, 13
        // and 30, so the word is 6 + 13 * 32 + 30 * 1024 = 31142.
        EXPECT_EQ(word, uint16_t((R(x, 0) >> 3) | ((G(x, 0) >> 3) << 5) | ((B(x, 0) >> 3) << 10))) << x;
    }
    BitmapHandle back{};
    ASSERT_EQ(LoadTiffImage(dir.file("s.tif").c_str(), &back, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
    ASSERT_EQ(back.bitsPerPixel, 16);
    // Saved again at 24 bits, the colours are the 5-bit ones.
    ASSERT_EQ(SaveTiffImage(dir.file("t.tif").c_str(), &back, 24), 1);
    FreeBitmap(&back);
    Sh(dir, "tifftopnm t.tif > t.ppm");
    Pnm got;
    ASSERT_TRUE(testutil::ReadPnm(dir.file("t.ppm"), &got));
    // The expected widening from 5 to 8 bits sets the low three bits, except that 0 stays 0. So 50
    // becomes 6 and then 55, 31 becomes 255, and inputs 0 to 7 become 0.
    auto e5 = [](uint8_t v) { uint8_t f5 = v >> 3; return uint8_t(f5 ? f5 * 8 + 7 : 0); };
    Pnm want = Expected(W, H, [&](int x, int y, uint8_t* p) { p[0] = e5(R(x, y)), p[1] = e5(G(x, y)), p[2] = e5(B(x, y)); });
    EXPECT_EQ(Differences(got, want, 0), 0);
}

TEST(TiffWrite, StripSizing) {
    REQUIRE_TOOLS("tiffcp", "tiffinfo");
    testutil::ScratchDir dir;
    struct Case { const char* name; int16_t w, h, bits; uint32_t rps, strips; };
    // `rps` is the expected rows per strip. In the cases larger than one strip, the rows together
    // stay under 8192 bytes: 630 * 13 = 8190 and 2 * 3000 = 6000, while two 4096-byte rows would
    // reach 8192 and so get one row each. A 20000-byte row still gets a strip to itself. The strip
    // count rounds up: 7 rows by twos make 4 strips.
    const Case cases[] = {
        {"3000-byte rows: 2 per strip", 1000, 7, 24, 2, 4},
        {"exact multiple: no empty strip", 1000, 10, 24, 2, 5},
        {"4096-byte rows: 1 per strip", 4096, 3, 8, 1, 3},
        {"smaller than a strip: 1 row per strip", 40, 5, 8, 1, 5},
        {"height 1: one strip, byte count written", 40, 1, 24, 1, 1},
        {"20000-byte rows", 20000, 2, 8, 1, 2},
        {"1-bit 100 wide: 13 bytes, 630 rows a strip", 100, 700, 1, 630, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten bytes fit the shortest row here, the 13 bytes of 100 pixels at 1 bit. The rest of
        // the row stays zero, since this test is about sizes and not pictures.
        BitmapHandle b = Make(c.w, c.h, c.bits, [&](uint8_t* r, int y) { for (int i = 0; i < 10; ++i) r[i] = uint8_t(y + i); });
        if (c.bits == 8) for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        else if (c.bits == 1) b.colorTable[1] = RgbQuad{255, 255, 255, 0};
        ASSERT_EQ(SaveTiffImage(dir.file("s.tif").c_str(), &b, c.bits), 1);
        FreeBitmap(&b);
        std::vector<uint8_t> f = testutil::ReadFile(dir.file("s.tif"));
        auto d = Directory(f);
        EXPECT_EQ(d[278].value, c.rps);
        EXPECT_EQ(d[273].count, c.strips);
        // This one is fatal because the loop below uses the count to index the strip tables.
        ASSERT_EQ(d[279].count, c.strips);
        // File rows are packed without padding: 100 pixels at 1 bit take (100 + 7) / 8 = 13 bytes.
        // This local hides the function R for the rest of the loop body.
        uint32_t R = c.bits == 1 ? (uint32_t(c.w) + 7) / 8 : uint32_t(c.w) * uint32_t(c.bits / 8);
        uint32_t total = 0, expectAt = 0;
        for (uint32_t s = 0; s < c.strips; ++s) {
            uint32_t off = c.strips == 1 ? d[273].value : load_u32le(&f[d[273].value + 4 * s]);
            uint32_t size = c.strips == 1 ? d[279].value : load_u32le(&f[d[279].value + 4 * s]);
            EXPECT_GT(size, 0u) << "strip " << s;
            // The first strip may start wherever the directory data ends. Each later one must
            // begin exactly where the one before it stopped, so gaps and overlaps both fail.
            if (s) { EXPECT_EQ(off, expectAt); }
            expectAt = off + size;
            total += size;
        }
        EXPECT_EQ(total, R * uint32_t(c.h));
        EXPECT_EQ(expectAt, f.size());
        int status;
        std::string out = Sh(dir, "tiffcp s.tif re.tif && tiffinfo s.tif", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("arning"), std::string::npos) << out;
    }
}

TEST(TiffWrite, RefusalsAndFailuresLeaveNoFile) {
    testutil::ScratchDir dir;
    std::string out = dir.file("x.tif");
    BitmapHandle b = Make(300, 40, 24, [](uint8_t* r, int y) { for (int i = 0; i < 900; ++i) r[i] = uint8_t(i ^ y); });
    EXPECT_EQ(SaveTiffImage(out.c_str(), &b, 4), ERR_UNSUPPORTED);
    EXPECT_EQ(SaveTiffImage(out.c_str(), &b, 32), ERR_UNSUPPORTED);
    EXPECT_TRUE(dir.list().empty());
    // Counted with `b` already allocated, so the comparison at the end shows just what the failed
    // saves left behind.
    int live = KernelLiveBlocks(), files = KernelOpenFiles();
    // The failing write is moved from the first one to later ones, so the save breaks off at
    // different stages. In each case the half-made file must be gone and the error must be
    // ERR_WRITE.
    for (int n : {1, 2, 3, 4, 7, 20}) {
        KernelFailCall(FAULT_WRITE, n);
        EXPECT_EQ(SaveTiffImage(out.c_str(), &b, 24), ERR_WRITE) << n;
        // Passing 0 switches the fault off again, so that it cannot hit a later, unrelated call.
        KernelFailCall(FAULT_WRITE, 0);
        EXPECT_TRUE(dir.list().empty()) << n;
    }
    KernelFailCall(FAULT_OPEN, 1);
    EXPECT_EQ(SaveTiffImage(out.c_str(), &b, 24), ERR_CREATE);
    KernelFailCall(FAULT_OPEN, 0);
    EXPECT_EQ(KernelLiveBlocks(), live);
    EXPECT_EQ(KernelOpenFiles(), files);
    FreeBitmap(&b);
    // A 32-bit image widened rows fit the buffer (3 x width + 4 would not hold 4 x width).
    BitmapHandle c = Make(1000, 3, 32, [](uint8_t* r, int) { std::memset(r, 0x7F, 4000); });
    EXPECT_EQ(SaveTiffImage(out.c_str(), &c, 16), 1);
    EXPECT_EQ(SaveTiffImage(out.c_str(), &c, 24), 1);
    FreeBitmap(&c);
}

TEST(TiffStream, RowsInBothOrders) {
    REQUIRE_TOOLS("tifftopnm", "ppmtoppm");
    testutil::ScratchDir dir;
    // 200 rows do not divide evenly into batches of 16: twelve full ones leave a last batch of 8.
    const int16_t w = 50, h = 200;
    std::vector<uint8_t> rgb(size_t(3 * w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[size_t(3 * (y * w + x))];
            p[0] = R(x, y), p[1] = G(x, y), p[2] = B(x, y);
        }
    uint8_t grey[768];
    for (int i = 0; i < 256; ++i) std::memset(grey + 3 * i, i, 3);
    for (int16_t bits : {8, 16, 24})
        for (int16_t order : {1, -1}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, order " + std::to_string(order));
            std::string name = dir.file("st.tif");
            // A positive return is the handle that the later calls take. Just the 8-bit stream is
            // given a colour table, with three bytes per entry.
            int32_t s = OpenTiffStream(name.c_str(), w, h, bits, bits == 8 ? grey : nullptr, order);
            ASSERT_GT(s, 0);
            // The 16-bit stream is fed 24-bit rows too, and the writer reduces them to words, so
            // the input has 3 bytes per pixel while the file has 2.
            const int bpp = bits == 8 ? 1 : 3;
            std::vector<uint8_t> rows(size_t(bpp * w * h));
            for (int i = 0; i < h; ++i) {
                // With order -1 the caller hands over the bottom row first. The file must still
                // come out top-down, since both orders are compared with the same picture.
                int y = order == 1 ? i : h - 1 - i;
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = &rgb[size_t(3 * (y * w + x))];
                    // The grey case uses the red value as its index, which the grey table maps
                    // back to the same level.
                    if (bpp == 1) rows[size_t(i * w + x)] = p[0];
                    else std::memcpy(&rows[size_t(3 * (i * w + x))], p, 3);
                }
            }
            // In uneven batches, as the decompressor's strips come.
            for (int i = 0; i < h; i += 16) {
                int n = std::min(16, h - i);
                ASSERT_EQ(WriteTiffStreamRows(s, &rows[size_t(bpp * w * i)], int16_t(n), bits), 1);
            }
            // Closing reports success as 0, unlike the open and write calls around it.
            EXPECT_EQ(CloseTiffStream(s), 0);
            std::vector<uint8_t> f = testutil::ReadFile(name);
            auto d = Directory(f);
            uint32_t total = 0;
            for (uint32_t i = 0; i < d[279].count; ++i)
                total += d[279].count == 1 ? d[279].value : load_u32le(&f[d[279].value + 4 * i]);
            // Counted at the file's depth: at 16 bits 50 * 200 * 2 = 20000 bytes, although 30000
            // were passed in.
            EXPECT_EQ(total, uint32_t(w) * h * (bits / 8));
            if (bits == 16) continue;   // no peer reads the 5-5-5 words
            Sh(dir, "tifftopnm st.tif | ppmtoppm > st.ppm");
            Pnm got;
            ASSERT_TRUE(testutil::ReadPnm(dir.file("st.ppm"), &got));
            Pnm want = Expected(w, h, [&](int x, int y, uint8_t* p) {
                if (bits == 8) std::memset(p, R(x, y), 3);
                else p[0] = R(x, y), p[1] = G(x, y), p[2] = B(x, y);
            });
            EXPECT_EQ(Differences(got, want, 0), 0);
        }
    // A stream closed early holds zero rows where nothing came; other handles are refused.
    int32_t s = OpenTiffStream(dir.file("short.tif").c_str(), w, 4, 24, nullptr, 1);
    ASSERT_GT(s, 0);
    EXPECT_EQ(WriteTiffStreamRows(s + 1, rgb.data(), 1, 24), ERR_WRITE);
    EXPECT_EQ(WriteTiffStreamRows(s, rgb.data(), 1, 24), 1);
    EXPECT_EQ(CloseTiffStream(s), 0);
    std::vector<uint8_t> f = testutil::ReadFile(dir.file("short.tif"));
    auto d = Directory(f);
    // One of four rows was written, yet the file must span all four after its first strip offset:
    // 4 * 3 * 50 = 600 bytes.
    EXPECT_EQ(f.size(), (d[273].count == 1 ? d[273].value : load_u32le(&f[d[273].value])) + 4u * 3 * w);
    EXPECT_EQ(OpenTiffStream(dir.file("x.tif").c_str(), w, 4, 32, nullptr, 1), ERR_UNSUPPORTED);
    int live = KernelLiveBlocks();
    KernelFailCall(FAULT_GLOBAL_ALLOC, 1);
    EXPECT_EQ(OpenTiffStream(dir.file("m.tif").c_str(), w, 4, 24, nullptr, 1), ERR_NO_MEMORY);
    KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
    EXPECT_EQ(KernelLiveBlocks(), live);
}

// A Group 3 file laid out as the bi-level save does: one row per strip, sizes
// estimated, rows coded, then the strip tables patched.
void WriteG3(const std::string& name, BitmapHandle* b) {
    HFILE file = OpenFileMode(name.c_str(), 0x8302, 0x80);
    ASSERT_GE(file, 0);
    // Coded lengths are not known before encoding, so each strip starts with the same guess: (2700
    // + 7) / 8 + 10 = 348 bytes. The guess reserves the table entries and is overwritten row by
    // row below.
    std::vector<uint32_t> sizes(size_t(b->height), uint32_t((b->width + 7) / 8 + 10));
    ASSERT_EQ(WriteTiffHeader(file, b->width, b->height, 1, nullptr, uint16_t(b->height), sizes.data(), 1, 2), 1);
    // The buffer is four times the estimate, 1392 bytes, because rows of short runs can code to
    // more bits than they have pixels.
    std::vector<uint8_t> row(b->rowBytes), out(size_t(4 * sizes[0]));
    FaxEncoderState st{};
    // The flag tells the encoder that index 0 is black. The polarity is settled in the coding, so
    // the file carries photometric 0 for both table orders.
    InitFaxEncoder(&st, b->width, b->colorTable[0].red == 0 ? 1 : 0);
    st.outputBuffer = out.data();
    st.outputLimit = uint16_t(out.size());
    for (int16_t y = 0; y < b->height; ++y) {
        GetBitmapRow(b, row.data(), y, b->rowBytes);
        ASSERT_EQ(EncodeFaxRows(&st, row.data(), st.rowBytes, 0), 1);
        // The index is taken as the length of this row alone and the write starts at the buffer's
        // beginning, so this relies on each encode call starting the output over.
        sizes[size_t(y)] = st.outputIndex;
        ASSERT_EQ(_lwrite(file, out.data(), st.outputIndex), st.outputIndex);
    }
    // Has to come after the last row, when the real lengths are known, and before the file is
    // closed. A reader would otherwise look for the strips where the estimates put them.
    ASSERT_EQ(PatchTiffStripTags(file, sizes.data(), uint16_t(b->height)), 1);
    EndFaxEncoder(&st);
    _lclose(file);
}

TEST(TiffWrite, GroupThreeRowsDecodeExactlyInLibtiff) {
    REQUIRE_TOOLS("tifftopnm");
    testutil::ScratchDir dir;
    // A run of 2700 needs two make-up codes and a terminating code: 2560 + 128 + 12. Up to 2623,
    // one make-up code plus at most 63 would do.
    const int16_t w = 2700, h = 9;   // above 2623: the 2560 make-up code
    for (bool blackFirst : {true, false}) {
        SCOPED_TRACE(blackFirst ? "table (black, white)" : "table (white, black)");
        // Row 0 is a single run of 0 bits and row 2 a single run of 1 bits, so both colours get a
        // full-width run across the two tables. Row 1 has a short run at the left edge, and rows
        // from 3 on alternate y + 1 set pixels with twice as many clear ones.
        BitmapHandle b = Make(w, h, 1, [](uint8_t* r, int y) {
            for (int x = 0; x < w; ++x)
                if (y == 2 || (y > 2 && ((x / (y + 1)) % 3 == 0)) || (y == 1 && x < 3))
                    r[x / 8] |= uint8_t(0x80 >> (x % 8));
        });
        b.colorTable[0] = blackFirst ? RgbQuad{0, 0, 0, 0} : RgbQuad{255, 255, 255, 0};
        b.colorTable[1] = blackFirst ? RgbQuad{255, 255, 255, 0} : RgbQuad{0, 0, 0, 0};
        WriteG3(dir.file("g3.tif"), &b);
        std::vector<uint8_t> row(b.rowBytes);
        // Expected calls the lambda before it returns, so the reference is complete before the
        // bitmap is freed below.
        Pnm want = Expected(w, h, [&](int x, int y, uint8_t* p) {
            GetBitmapRow(&b, row.data(), int16_t(y), b.rowBytes);
            bool set = (row[size_t(x / 8)] >> (7 - x % 8)) & 1;
            // A set bit is white when the table starts with black, and a clear bit is white when
            // it starts with white. Both come down to `set == blackFirst`.
            std::memset(p, set == blackFirst ? 255 : 0, 3);
        });
        FreeBitmap(&b);
        std::vector<uint8_t> f = testutil::ReadFile(dir.file("g3.tif"));
        auto d = Directory(f);
        EXPECT_EQ(d[259].value, 2u);
        EXPECT_EQ(d[262].value, 0u);
        EXPECT_EQ(d[278].value, 1u);
        int status;
        std::string info = Sh(dir, "tiffinfo g3.tif", &status);
        EXPECT_NE(info.find("CCITT"), std::string::npos) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        Sh(dir, "tifftopnm g3.tif | ppmtoppm > g3.ppm");
        Pnm got;
        ASSERT_TRUE(testutil::ReadPnm(dir.file("g3.ppm"), &got));
        EXPECT_EQ(Differences(got, want, 0), 0);
        // A second way through libtiff: the rows are decoded into an uncompressed file first, and
        // that file must give the same picture.
        Sh(dir, "tiffcp -c none g3.tif plain.tif && tifftopnm plain.tif | ppmtoppm > p.ppm", &status);
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(testutil::ReadPnm(dir.file("p.ppm"), &got));
        EXPECT_EQ(Differences(got, want, 0), 0);

        // Our reader, then with row 4's strip spoilt: that row comes back as 0 bits, the rest intact.
        for (bool spoil : {false, true}) {
            if (spoil) {
                // With one row per strip, strip 4 is row 4, and its offset is the fifth 32-bit
                // value of the table. Sixteen zero bits match no run code, so decoding fails at
                // the row's first pixel.
                uint32_t at = load_u32le(&f[d[273].value + 4 * 4]);
                f[at] = 0;
                f[at + 1] = 0;
                ASSERT_TRUE(testutil::WriteFile(dir.file("g3.tif"), f));
            }
            BitmapHandle back{};
            ASSERT_EQ(LoadTiffImage(dir.file("g3.tif").c_str(), &back, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
            int off = 0;
            for (int y = 0; y < h; ++y) {
                GetBitmapRow(&back, row.data(), int16_t(y), back.rowBytes);
                for (int x = 0; x < w; ++x) {
                    int bit = (row[size_t(x / 8)] >> (7 - x % 8)) & 1;
                    if (spoil && y == 4) {
                        // For the spoilt row, set bits themselves count as errors, so the total
                        // stays 0 only if the whole row came back clear.
                        off += bit;
                        continue;
                    }
                    // Compares colours through the loaded table and not raw bits, so the reader is
                    // free to choose which index means black.
                    off += (back.colorTable[bit].red ? 255 : 0) != want.pixels[size_t(3 * (y * w + x))];
                }
            }
            EXPECT_EQ(off, 0) << (spoil ? "spoilt strip" : "intact");
            FreeBitmap(&back);
        }
        // No memory for the decode tables or buffers: ERR_NO_MEMORY, never empty rows.
        // (The directory's own strip tables refused read as a bad directory: ERR_FORMAT.)
        int live = KernelLiveBlocks(), files = KernelOpenFiles(), failures = 0;
        // Fails the n-th allocation in turn, on the file that the loop above left spoilt. Once n
        // passes the number of allocations made, the load succeeds and its bitmap must be freed,
        // or the block count below would be off.
        for (int n = 1; n <= 12; ++n) {
            BitmapHandle back{};
            KernelFailCall(FAULT_GLOBAL_ALLOC, n);
            int16_t rc = LoadTiffImage(dir.file("g3.tif").c_str(), &back, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
            KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
            if (rc == 1) FreeBitmap(&back);
            else EXPECT_TRUE(rc == ERR_NO_MEMORY || rc == ERR_FORMAT) << n << ": " << rc;
            failures += rc == ERR_NO_MEMORY;
            EXPECT_EQ(KernelLiveBlocks(), live) << n;
            EXPECT_EQ(KernelOpenFiles(), files) << n;
        }
        // At least three of the tries must end in ERR_NO_MEMORY, so the loop cannot pass on
        // successful loads and format errors alone.
        EXPECT_GT(failures, 2);
    }
}

}  // namespace
