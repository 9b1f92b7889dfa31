// The viewer's line loaders against the library's own loading of the same
// generated files: every row delivered once, in file order, the picture equal;
// a callback stop ends the load with 2; nothing leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/ccitt.h"
#include "imagelib/fileio.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "imagelib/tiffwrite.h"
#include "imagelib/fmtcheck.h"
#include "support/testutil.h"
#include "viewer/enginecheck.h"
#include "viewer/viewer_engine.h"

namespace {

using fmtcheck::Pnm;
using testutil::Quote;

// What a callback saw.
struct Seen {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<int> ys;
    int width = 0, bits = 0;
    int stopAfter = -1;     // return stopValue at this row count
    int16_t stopValue = LINE_STOP;
};

// The callback gets no pointer of its own, just an int32_t, so Collect finds its record here. It
// has to point at a live Seen before a load that may deliver rows; while it is null, an unexpected
// row crashes the test.
Seen* g_seen = nullptr;

// Copies the rows out of the loader's buffer. All rows of one call get the same yPosition, so the
// Y checks in these tests expect loaders that pass one row a call. Returns 1 to go on, or
// stopValue once the number of collected rows reaches stopAfter; a negative stopAfter turns the
// stop off.
int16_t Collect(BitmapHandle* b, uint8_t* rows, uint16_t count, int32_t) {
    Seen* s = g_seen;
    const uint16_t rb = ComputeRowBytes(b->width, b->bitsPerPixel);
    for (uint16_t i = 0; i < count; ++i) {
        s->rows.emplace_back(rows + size_t(i) * rb, rows + size_t(i + 1) * rb);
        s->ys.push_back(b->yPosition);
    }
    s->width = b->width;
    s->bits = b->bitsPerPixel;
    if (s->stopAfter >= 0 && int(s->rows.size()) >= s->stopAfter) return s->stopValue;
    return 1;
}

using LineLoader = int16_t (*)(const char*, BitmapHandle*, LineCallback, int16_t, int32_t);

// The picture the rows make, each placed at its Y position, through the handle's table and order.
Pnm Assemble(const Seen& s, const BitmapHandle& b) {
    // Starts from a copy of b but drops the storage handle and flags, so that freeing h cannot
    // touch storage that b may hold. Colour order, row order and table are set after
    // InitBitmapHandle, so that its own defaults cannot replace them.
    BitmapHandle h = b;
    h.storageHandle = 0;
    h.flags = 0;
    InitBitmapHandle(&h, int16_t(s.width), b.height, int16_t(s.bits));
    h.colorOrder = b.colorOrder;
    h.rowOrder = ROW_ORDER_TOP_DOWN;
    std::memcpy(h.colorTable, b.colorTable, sizeof h.colorTable);
    EXPECT_EQ(AllocateBitmap(&h, STORAGE_MEMORY), 1);
    LockBitmap(&h);
    for (size_t i = 0; i < s.rows.size(); ++i) PutBitmapRow(&h, s.rows[i].data(), int16_t(s.ys[i]), h.rowBytes);
    UnlockBitmap(&h);
    Pnm p = fmtcheck::BitmapRgb(&h);
    FreeBitmap(&h);
    return p;
}

// name is a bare pointer that must stay valid during Check. Callers may pass c_str() of a
// temporary string, because it lives until the whole call expression ends.
struct Case {
    const char* name;
    std::string file;   // made by the fixture
    LineLoader lines;
    fmtcheck::Loader library;
    std::vector<int> order;   // expected Y sequence; empty: top down or bottom up by the handle
};

class LineLoaders : public ::testing::Test {
protected:
    testutil::ScratchDir dir;
    std::string Path(const std::string& n) { return dir.file(n); }

    // Writes a PPM and runs a peer pipeline "< in.ppm > out".
    std::string Peer(const Pnm& src, const std::string& pipeline, const std::string& out) {
        // Paths are quoted because some callers use case names with spaces in them as file names.
        // A failed tool is recorded and the path is returned all the same, so the load that
        // follows fails too.
        const std::string ppm = Path(out + ".ppm");
        EXPECT_TRUE(testutil::WritePnm(ppm, src));
        EXPECT_EQ(testutil::Run(pipeline + " < " + Quote(ppm) + " > " + Quote(Path(out)) + " 2>/dev/null"), 0) << pipeline;
        return Path(out);
    }

    // The whole check for one file at the file's own depth (and at 24 bits).
    void Check(const Case& c) {
        SCOPED_TRACE(c.name);
        BitmapHandle ref{};
        // The library's own load is the yardstick, not the source picture. What a file loses when
        // it is written, such as the low bits of 5-bit fields, does not matter as long as both
        // loaders agree.
        ASSERT_EQ(c.library(c.file.c_str(), &ref, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
        const Pnm want = fmtcheck::BitmapRgb(&ref);
        const int fileBits = ref.bitsPerPixel;
        FreeBitmap(&ref);
        // The file's depth is turned into the depth the viewer delivers, for example 4 bits of a
        // GIF into 8, since that is what the line loader has to be asked for.
        const int16_t own = ViewerImageBits(uint8_t(ref.sourceFormat), int16_t(fileBits));
        for (int16_t bits : {own, int16_t(24)}) {
            const int blocks = KernelLiveBlocks();
            Seen seen;
            g_seen = &seen;
            BitmapHandle b{};
            b.colorOrder = COLOR_ORDER_BGR;
            ASSERT_EQ(c.lines(c.file.c_str(), &b, Collect, bits, 0), 1) << "bits " << bits;
            EXPECT_EQ(int(seen.rows.size()), want.height);
            // A 5-bit field of 31 is 248 when just shifted and 255 when its low bits are filled,
            // so 7 is the largest difference allowed there. Other depths must match exactly.
            const Pnm got = Assemble(seen, b);
            // 5-bit fields widened to 24 bits may fill their low bits.
            EXPECT_LE(enginecheck::MaxDiff(got, want), fileBits == 16 && bits == 24 ? 7 : 0) << "bits " << bits;
            if (!c.order.empty()) {
                EXPECT_EQ(seen.ys, c.order);
            } else {
                // With no list given, rows must come in the order that the loader left in
                // rowOrder: for 23 rows stored bottom up that is 22, 21 and so on to 0.
                std::vector<int> ys;
                for (int k = 0; k < want.height; ++k)
                    ys.push_back((b.rowOrder & ROW_ORDER_BOTTOM_UP) ? want.height - 1 - k : k);
                EXPECT_EQ(seen.ys, ys);
            }
            EXPECT_EQ(b.ditherErrorRows, nullptr);
            EXPECT_EQ(KernelLiveBlocks(), blocks);
        }
        // A stop after three rows: 2, and nothing more delivered.
        Seen stop;
        // A picture needs more than three rows for this to prove a stop; the smallest one passed
        // to Check has 13. The result 2 sets a stopped load apart from a complete one, which gives
        // 1.
        stop.stopAfter = 3;
        g_seen = &stop;
        BitmapHandle b{};
        EXPECT_EQ(c.lines(c.file.c_str(), &b, Collect, 24, 0), 2);
        EXPECT_EQ(stop.rows.size(), 3u);
    }
};

// A Targa file by hand: type, depth, row order; run-length types code runs and raw packets.
std::vector<uint8_t> MakeTarga(const Pnm& src, int type, int depth, bool topDown) {
    const int w = src.width, h = src.height;
    // Types 1, 2 and 3 are colour-mapped, true colour and grey, and 9, 10 and 11 are the same
    // three with run-length coding. In the 18-byte header, 0x20 in the last byte says that the
    // first row is the top one.
    const bool mapped = type == 1 || type == 9;
    const bool grey = type == 3 || type == 11;
    std::vector<uint8_t> f = {0, uint8_t(mapped ? 1 : 0), uint8_t(type), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(depth),
                              uint8_t(topDown ? 0x20 : 0)};
    std::vector<uint32_t> pal;
    if (mapped) {
        f[5] = 0, f[6] = 1;   // 256 entries of 24 bits
        f[7] = 24;
    }
    std::vector<std::vector<uint8_t>> pixels{size_t(h)};
    for (int y = 0; y < h; ++y) {
        // In a bottom-up file row 0 is the picture's last row: with 23 rows it is row 22.
        const int sy = topDown ? y : h - 1 - y;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &src.pixels[(size_t(sy) * w + x) * 3];
            auto& row = pixels[size_t(y)];
            if (mapped) {
                const uint32_t c = (uint32_t(p[0]) << 16) | (p[1] << 8) | p[2];
                // A colour's index is the position where it first appeared. It is stored in one
                // byte, so a mapped source may have at most 256 colours. The resize further down
                // fills the table with black up to the 256 entries the header promises.
                size_t k = 0;
                while (k < pal.size() && pal[k] != c) ++k;
                if (k == pal.size()) pal.push_back(c);
                row.push_back(uint8_t(k));
            } else if (grey) {
                row.push_back(p[1]);
            } else if (depth == 16) {
                // Red takes the high field: (255, 0, 8) becomes 31 x 1024 + 1 = 0x7C01, written
                // low byte first as 01 7C.
                const uint16_t v = uint16_t(((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3));
                row.push_back(uint8_t(v));
                row.push_back(uint8_t(v >> 8));
            } else {
                row.push_back(p[2]);
                row.push_back(p[1]);
                row.push_back(p[0]);
                if (depth == 32) row.push_back(255);
            }
        }
    }
    if (mapped) {
        pal.resize(256);
        for (uint32_t c : pal) {
            f.push_back(uint8_t(c));
            f.push_back(uint8_t(c >> 8));
            f.push_back(uint8_t(c >> 16));
        }
    }
    const int bpp = depth == 15 ? 2 : (depth + 7) / 8;
    std::vector<uint8_t> all;
    for (auto& r : pixels) all.insert(all.end(), r.begin(), r.end());
    if (type < 9) {
        f.insert(f.end(), all.begin(), all.end());
        return f;
    }
    // Packets may cross rows: runs of equal pixels, raw packets otherwise.
    const size_t n = all.size() / size_t(bpp);
    auto px = [&](size_t i) { return &all[i * size_t(bpp)]; };
    for (size_t i = 0; i < n;) {
        size_t run = 1;
        while (i + run < n && run < 128 && std::memcmp(px(i), px(i + run), size_t(bpp)) == 0) ++run;
        if (run >= 2) {
            // The count is stored less one, with the top bit marking a run: five equal pixels give
            // 0x84, and the limit of 128 gives 0xFF.
            f.push_back(uint8_t(0x80 | (run - 1)));
            f.insert(f.end(), px(i), px(i) + bpp);
            i += run;
        } else {
            // The raw packet still takes the first pixel of an equal group and stops at the
            // second: A B B B C becomes raw A B, a run of two B and raw C.
            size_t raw = 1;
            while (i + raw < n && raw < 128 && std::memcmp(px(i + raw - 1), px(i + raw), size_t(bpp)) != 0) ++raw;
            f.push_back(uint8_t(raw - 1));
            f.insert(f.end(), px(i), px(i) + raw * size_t(bpp));
            i += raw;
        }
    }
    return f;
}

TEST_F(LineLoaders, TargaEveryTypeBothRowOrders) {
    const Pnm colour = fmtcheck::MakeColor(37, 23);
    const Pnm palette = fmtcheck::MakePalette(37, 23, 60);
    struct T { int type, depth; } types[] = {{1, 8}, {2, 16}, {2, 24}, {2, 32}, {3, 8}, {9, 8}, {10, 16}, {10, 24}, {10, 32}, {11, 8}};
    for (const T& t : types)
        for (bool top : {false, true}) {
            const std::string name = "t" + std::to_string(t.type) + "_" + std::to_string(t.depth) + (top ? "td" : "bu");
            const std::string path = Path(name + ".tga");
            testutil::WriteFile(path, MakeTarga(t.type == 1 || t.type == 9 ? palette : colour, t.type, t.depth, top));
            Check({name.c_str(), path, LoadTargaLines, LoadTargaImage, {}});
        }
}

// Group 3 rows, one strip each, as the bi-level save lays them out.
void WriteG3(const std::string& name, const std::string& pbm) {
    BitmapHandle b{};
    testutil::Pnm page;
    ASSERT_EQ(testutil::Run("pnmtotiff " + Quote(pbm) + " > " + Quote(name + ".raw.tif") + " 2>/dev/null"), 0);
    ASSERT_EQ(LoadTiffImage((name + ".raw.tif").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
    ASSERT_EQ(b.bitsPerPixel, 1);
    HFILE file = OpenFileMode(name.c_str(), 0x8302, 0x80);
    ASSERT_GE(file, 0);
    // These are first guesses at the strip sizes: 67 pixels give 9 + 10 = 19 bytes. The header is
    // written before the rows are coded, so the real sizes replace the guesses in the loop and
    // PatchTiffStripTags puts them into the file at the end, while it is still open. The output
    // buffer holds four guesses, 76 bytes.
    std::vector<uint32_t> sizes(size_t(b.height), uint32_t((b.width + 7) / 8 + 10));
    ASSERT_EQ(WriteTiffHeader(file, b.width, b.height, 1, nullptr, uint16_t(b.height), sizes.data(), 1, 2), 1);
    std::vector<uint8_t> row(b.rowBytes), out(size_t(4 * sizes[0]));
    FaxEncoderState st{};
    InitFaxEncoder(&st, b.width, b.colorTable[0].red == 0 ? 1 : 0);
    st.outputBuffer = out.data();
    st.outputLimit = uint16_t(out.size());
    for (int16_t y = 0; y < b.height; ++y) {
        GetBitmapRow(&b, row.data(), y, b.rowBytes);
        ASSERT_EQ(EncodeFaxRows(&st, row.data(), st.rowBytes, 0), 1);
        // outputIndex is taken as the length of this row alone and out is written from its start,
        // so each row becomes a strip of its own.
        sizes[size_t(y)] = st.outputIndex;
        ASSERT_EQ(_lwrite(file, out.data(), st.outputIndex), st.outputIndex);
    }
    ASSERT_EQ(PatchTiffStripTags(file, sizes.data(), uint16_t(b.height)), 1);
    EndFaxEncoder(&st);
    _lclose(file);
    FreeBitmap(&b);
}

// The strip heights do not divide the 29 rows: -r 5 leaves a last strip of 4 rows, -r 6 one of 5,
// -r 7 one of 1 and -r 9 one of 2. The page is 67 pixels wide, so its rows end in a byte with 3
// used bits.
TEST_F(LineLoaders, TiffCompressions) {
    const Pnm colour = fmtcheck::MakeColor(41, 29);
    const Pnm grey = fmtcheck::MakeGrey(41, 29);
    const std::string base = Peer(colour, "pnmtotiff", "base.tif");
    const std::string greyBase = Peer(grey, "pnmtotiff", "grey.tif");
    fmtcheck::WritePbm(Path("page.pbm"), 67, 31);
    ASSERT_EQ(testutil::Run("pnmtotiff " + Quote(Path("page.pbm")) + " > " + Quote(Path("page.tif")) + " 2>/dev/null"), 0);
    struct T { const char* name; const char* source; const char* args; } cases[] = {
        {"none", "base.tif", "-c none -r 5"},        {"packbits", "base.tif", "-c packbits -r 7"},
        {"lzw", "base.tif", "-c lzw -r 6"},          {"lzw predictor", "base.tif", "-c lzw:2 -r 9"},
        {"grey lzw predictor", "grey.tif", "-c lzw:2"}, {"grey packbits", "grey.tif", "-c packbits"},
        {"bilevel none", "page.tif", "-c none"},
    };
    for (const T& t : cases) {
        const std::string out = Path(std::string(t.name) + ".tif");
        ASSERT_EQ(testutil::Run(std::string("tiffcp ") + t.args + " " + Quote(Path(t.source)) + " " + Quote(out)), 0) << t.name;
        Check({t.name, out, LoadTiffLines, LoadTiffImage, {}});
    }
    WriteG3(Path("g3.tif"), Path("page.pbm"));
    Check({"group 3", Path("g3.tif"), LoadTiffLines, LoadTiffImage, {}});
}

// GIF: 87a from our writer, 89a interlaced from the peer, and a local table moved by hand.
TEST_F(LineLoaders, GifVariants) {
    for (int colours : {2, 4, 16, 256}) {
        const Pnm src = fmtcheck::MakePalette(29, 21, colours);
        const std::string name = "c" + std::to_string(colours);
        Check({(name + " 89a").c_str(), Peer(src, "pamtogif", name + ".gif"), LoadGifLines, LoadGifImage, {}});
        // Interlace passes: rows 0, 8, 16 | 4, 12, 20 | 2, 6, ... | 1, 3, ...
        std::vector<int> order;
        // The four passes give 3 + 3 + 5 + 10 = 21 rows, each Y once. Check compares this list
        // with the reported positions, so a loader that counted rows plainly from 0 would fail.
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < 21; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2) order.push_back(y);
        Check({(name + " interlaced").c_str(), Peer(src, "pamtogif -interlace", name + "i.gif"), LoadGifLines,
               LoadGifImage, order});
    }
    // 87a with its table moved into the image descriptor.
    const Pnm src = fmtcheck::MakePalette(23, 13, 16);
    BitmapHandle b{};
    ASSERT_TRUE(fmtcheck::MakeBitmap(src, &b, 8));
    const std::string g87 = Path("ours.gif");
    ASSERT_EQ(SaveGifImage(g87.c_str(), &b, 8), 1);
    FreeBitmap(&b);
    Check({"87a", g87, LoadGifLines, LoadGifImage, {}});
    std::vector<uint8_t> f = testutil::ReadFile(g87);
    ASSERT_GT(f.size(), 13u);
    // Moving the table needs a global one to start from, which bit 0x80 announces. The low three
    // bits give its size: 3 stands for 16 entries, so 3 << 4 = 48 bytes.
    ASSERT_TRUE(f[10] & 0x80);
    const size_t tableBytes = size_t(3) << ((f[10] & 7) + 1);
    std::vector<uint8_t> table(f.begin() + 13, f.begin() + 13 + long(tableBytes));
    const uint8_t sizeBits = f[10] & 7;
    f.erase(f.begin() + 13, f.begin() + 13 + long(tableBytes));
    // Flag and size are cleared together, as the table is gone from this place; the same size bits
    // go into the image descriptor below.
    f[10] = uint8_t(f[10] & ~0x87);
    size_t at = 13;
    while (f[at] == '!') {   // extensions before the image
        // Passes the introducer and the label. The sub-blocks are then skipped by their length
        // byte plus one until a length of zero, and the last step passes that zero.
        at += 2;
        while (f[at]) at += f[at] + 1u;
        ++at;
    }
    ASSERT_EQ(f[at], ',');
    // The descriptor is ten bytes long with its comma, and this flags byte is the last of them, so
    // the table goes in at + 10, directly before the compressed data.
    f[at + 9] = uint8_t(f[at + 9] | 0x80 | sizeBits);
    f.insert(f.begin() + long(at + 10), table.begin(), table.end());
    const std::string local = Path("local.gif");
    testutil::WriteFile(local, f);
    Check({"local table", local, LoadGifLines, LoadGifImage, {}});
}

// A width of 33 is no multiple of 8: one plane of a row needs 5 bytes and leaves 7 bits of the
// last one unused, which must not turn up as pixels.
TEST_F(LineLoaders, PcxLayouts) {
    const Pnm colour = fmtcheck::MakeColor(33, 19);
    struct T { const char* name; Pnm src; const char* args; } cases[] = {
        {"24-bit planes", colour, "ppmtopcx -24bit"},
        {"256 colours", fmtcheck::MakePalette(33, 19, 200), "ppmtopcx -8bit"},
        {"16 colours planes", fmtcheck::MakePalette(33, 19, 16), "ppmtopcx -planes 4"},
        {"16 colours packed", fmtcheck::MakePalette(33, 19, 16), "ppmtopcx -packed"},
        {"4 colours packed", fmtcheck::MakePalette(33, 19, 4), "ppmtopcx -packed"},
        {"2 colours", fmtcheck::MakePalette(33, 19, 2), "ppmtopcx"},
    };
    for (const T& t : cases) Check({t.name, Peer(t.src, t.args, std::string(t.name) + ".pcx"), LoadPcxLines, LoadPcxImage, {}});
}

// An RLE8 or RLE4 coding of an indexed bitmap: runs of equal pixels, absolute runs otherwise.
std::vector<uint8_t> MakeRleBmp(const Pnm& src, bool four) {
    BitmapHandle b{};
    EXPECT_TRUE(fmtcheck::MakeBitmap(src, &b, four ? 4 : 8));
    const int w = src.width, h = src.height, bits = four ? 4 : 8, colours = 1 << bits;
    std::vector<uint8_t> data;
    std::vector<uint8_t> row(b.rowBytes);
    LockBitmap(&b);
    for (int y = h - 1; y >= 0; --y) {
        GetBitmapRow(&b, row.data(), int16_t(y), b.rowBytes);
        auto pix = [&](int x) { return four ? uint8_t((row[x / 2] >> ((x & 1) ? 0 : 4)) & 15) : row[x]; };
        for (int x = 0; x < w;) {
            int run = 1;
            while (x + run < w && run < 255 && pix(x + run) == pix(x)) ++run;
            // An absolute run needs at least three pixels, because 0, 1 and 2 after a zero byte
            // are the codes for end of line, end of bitmap and delta. The last one or two pixels
            // of a row therefore go out as ordinary runs, even when they differ.
            if (run >= 3 || w - x < 3) {
                data.push_back(uint8_t(run));
                // A 4-bit run alternates between the two nibbles of its byte, so a single colour
                // has to fill both: 5 becomes 0x55.
                data.push_back(four ? uint8_t(pix(x) << 4 | pix(x)) : pix(x));
                x += run;
            } else {
                int n = 3;
                while (x + n < w && n < 40 && pix(x + n) != pix(x + n - 1)) ++n;
                data.push_back(0);
                data.push_back(uint8_t(n));
                std::vector<uint8_t> bytes;
                for (int k = 0; k < n; ++k) {
                    if (!four) bytes.push_back(pix(x + k));
                    else if (k & 1) bytes.back() = uint8_t(bytes.back() | pix(x + k));
                    else bytes.push_back(uint8_t(pix(x + k) << 4));
                }
                // Absolute data must have an even length: three 8-bit pixels take 3 bytes and one
                // zero, three 4-bit pixels just 2 bytes.
                if (bytes.size() & 1) bytes.push_back(0);
                data.insert(data.end(), bytes.begin(), bytes.end());
                x += n;
            }
        }
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(1);
    UnlockBitmap(&b);
    std::vector<uint8_t> f(54, 0);
    auto put32 = [&](size_t at, uint32_t v) { for (int k = 0; k < 4; ++k) f[at + size_t(k)] = uint8_t(v >> (8 * k)); };
    f[0] = 'B', f[1] = 'M';
    // The pixels start after 14 + 40 header bytes and four bytes for each colour: at 1078 for 256
    // colours, at 118 for 16.
    const uint32_t offset = 54 + 4u * uint32_t(colours);
    put32(10, offset);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    f[26] = 1;
    f[28] = uint8_t(bits);
    put32(30, four ? 2 : 1);
    put32(34, uint32_t(data.size()));
    for (int i = 0; i < colours; ++i) {
        const RgbQuad& q = b.colorTable[i];
        f.insert(f.end(), {q.blue, q.green, q.red, 0});
    }
    // The header fields can still be patched by position, since the table was added behind them.
    // The total counts the coded data, which is appended in the next step.
    put32(2, uint32_t(offset + data.size()));
    f.insert(f.end(), data.begin(), data.end());
    FreeBitmap(&b);
    return f;
}

// At 31 pixels the rows show padding faults: a row of 31 bytes is stored as 32 at 8 bits and one
// of 93 as 96 at 24 bits, while a 4-bit row ends in a half-used byte.
TEST_F(LineLoaders, BmpWindowsOs2AndRunLength) {
    const Pnm colour = fmtcheck::MakeColor(31, 17);
    for (int16_t variant : {BMP_HEADER_WINDOWS, BMP_HEADER_OS2})
        for (int bits : {4, 8, 24}) {
            const Pnm src = bits == 24 ? colour : fmtcheck::MakePalette(31, 17, bits == 4 ? 16 : 150);
            BitmapHandle b{};
            ASSERT_TRUE(fmtcheck::MakeBitmap(src, &b, bits));
            const std::string name = std::string(variant == BMP_HEADER_OS2 ? "os2_" : "win_") + std::to_string(bits);
            const std::string path = Path(name + ".bmp");
            ASSERT_EQ(SaveBmpImage(path.c_str(), &b, int16_t(bits), variant), 1);
            FreeBitmap(&b);
            Check({name.c_str(), path, LoadBmpLines, LoadBmpImage, {}});
        }
    const Pnm p256 = fmtcheck::MakePalette(45, 21, 120), p16 = fmtcheck::MakePalette(45, 21, 16);
    testutil::WriteFile(Path("rle8.bmp"), MakeRleBmp(p256, false));
    testutil::WriteFile(Path("rle4.bmp"), MakeRleBmp(p16, true));
    Check({"rle8", Path("rle8.bmp"), LoadBmpLines, LoadBmpImage, {}});
    Check({"rle4", Path("rle4.bmp"), LoadBmpLines, LoadBmpImage, {}});
}

TEST_F(LineLoaders, RefusalsAndTargetOrder) {
    BitmapHandle b{};
    g_seen = nullptr;
    EXPECT_EQ(LoadBmpLines(nullptr, &b, Collect, 8, 0), ERR_NO_NAME);
    EXPECT_EQ(LoadGifLines(Path("none.gif").c_str(), &b, Collect, 8, 0), ERR_OPEN);
    // This file does not exist either, yet the answer is ERR_UNSUPPORTED and not ERR_OPEN, so a
    // depth of 2 must be refused before the file is opened.
    EXPECT_EQ(LoadPcxLines(Path("none.pcx").c_str(), &b, Collect, 2, 0), ERR_UNSUPPORTED);
    // A TIFF of compression 7 is refused before any row.
    const Pnm colour = fmtcheck::MakeColor(8, 4);
    std::vector<uint8_t> tif = testutil::ReadFile(Peer(colour, "pnmtotiff", "seven.tif"));
    bool patched = false;
    // A directory entry is 12 bytes: tag, type, count and, from byte 8, the value. The scan starts
    // behind the 8-byte file header, steps by two because entries lie on even offsets, and ends
    // with the first match. The bound i + 12 keeps the patched byte inside the file.
    for (size_t i = 8; i + 12 <= tif.size() && !patched; i += 2)
        if (tif[i] == 3 && tif[i + 1] == 1 && tif[i + 2] == 3) {   // tag 259, type SHORT, little-endian
            tif[i + 8] = 7;
            patched = true;
        }
    if (!patched)   // big-endian files
        for (size_t i = 8; i + 12 <= tif.size() && !patched; i += 2)
            if (tif[i] == 1 && tif[i + 1] == 3 && tif[i + 3] == 3) {
                // In big-endian order the low byte of the 16-bit value is the second one, hence 9
                // and not 8.
                tif[i + 9] = 7;
                patched = true;
            }
    ASSERT_TRUE(patched);
    testutil::WriteFile(Path("seven.tif"), tif);
    Seen seen;
    g_seen = &seen;
    EXPECT_EQ(LoadTiffLines(Path("seven.tif").c_str(), &b, Collect, 24, 0), ERR_TIFF_COMPRESSION);
    EXPECT_TRUE(seen.rows.empty());

    // A 24-bit BMP for target order RGB (0xFF counts as RGB): a pure red pixel comes red first.
    Pnm red{2, 1, 3, {255, 0, 0, 0, 0, 255}};
    BitmapHandle src{};
    ASSERT_TRUE(fmtcheck::MakeBitmap(red, &src, 24));
    ASSERT_EQ(SaveBmpImage(Path("red.bmp").c_str(), &src, 24, BMP_HEADER_WINDOWS), 1);
    FreeBitmap(&src);
    for (uint8_t order : {uint8_t(0xFF), uint8_t(COLOR_ORDER_RGB), uint8_t(COLOR_ORDER_BGR)}) {
        Seen s;
        g_seen = &s;
        BitmapHandle h{};
        h.colorOrder = order;
        ASSERT_EQ(LoadBmpLines(Path("red.bmp").c_str(), &h, Collect, 24, 0), 1);
        ASSERT_EQ(s.rows.size(), 1u);
        const bool rgb = order != COLOR_ORDER_BGR;
        EXPECT_EQ(s.rows[0][0], rgb ? 255 : 0) << int(order);
        EXPECT_EQ(s.rows[0][2], rgb ? 0 : 255) << int(order);
        // The handle must come back with a real order: the 0xFF put in is replaced by
        // COLOR_ORDER_RGB.
        EXPECT_EQ(h.colorOrder, rgb ? COLOR_ORDER_RGB : COLOR_ORDER_BGR);
    }
}

// A Targa preset to another size is stretched by whole pixels.
TEST_F(LineLoaders, TargaStretchToPreset) {
    const Pnm src = fmtcheck::MakeColor(10, 10);
    testutil::WriteFile(Path("s.tga"), MakeTarga(src, 2, 24, true));
    for (int size : {5, 20}) {
        Seen s;
        g_seen = &s;
        BitmapHandle b{};
        // A size set in the handle before the load is what asks for the stretch; the zeroed
        // handles of the other tests take the size of the file.
        b.width = int16_t(size);
        b.height = int16_t(size);
        b.colorOrder = COLOR_ORDER_BGR;
        ASSERT_EQ(LoadTargaLines(Path("s.tga").c_str(), &b, Collect, 24, 0), 1);
        ASSERT_EQ(int(s.rows.size()), size);
        EXPECT_EQ(s.width, size);
        if (size < 10) continue;   // which rows a shrink keeps is the spread table's choice
        const Pnm got = Assemble(s, b);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // At size 20 each source pixel covers two columns and two rows: x = 7 comes from
                // column 7 x 10 / 20 = 3.
                const int sx = x * 10 / size, sy = y * 10 / size;
                ASSERT_EQ(0, std::memcmp(&got.pixels[(size_t(y) * size + x) * 3], &src.pixels[(size_t(sy) * 10 + sx) * 3], 3))
                    << size << " at " << x << "," << y;
            }
    }
}

}  // namespace

namespace {

// Reads each byte that the loader says it delivered, so a buffer shorter than its row count is
// really touched and a memory checker can notice. volatile keeps the compiler from dropping the
// sum.
int16_t Discard(BitmapHandle* b, uint8_t* rows, uint16_t count, int32_t) {
    volatile uint32_t sum = 0;
    const uint32_t bytes = uint32_t(ComputeRowBytes(b->width, b->bitsPerPixel)) * count;
    for (uint32_t i = 0; i < bytes; ++i) sum = sum + rows[i];
    return 1;
}

// Every fuzz seed and kept crasher through every loader and the decompressor:
// a result code, no leak, no dither state left behind.
TEST(LineLoadersHostile, SeedsAndCrashersGiveCodes) {
    testutil::ScratchDir dir;
    const std::string src = VORN_SOURCE_DIR;
    for (const char* seeds : {"targa", "tiff", "gif", "pcx", "bmp", "jfif", "jtif", "decoder", "probe"})
        ASSERT_EQ(testutil::Run(src + "/fuzz/seeds/" + seeds + ".sh " + Quote(dir.path()) + " >/dev/null 2>&1"), 0)
            << seeds;
    ASSERT_EQ(testutil::Run("cp " + Quote(src) + "/tests/viewer/crashers/* " + Quote(dir.path())), 0);
    const std::vector<std::string> names = dir.list();
    // Without this an empty directory would let the loops below pass with nothing tested.
    ASSERT_GT(names.size(), 50u);
    const LineLoader loaders[] = {LoadTargaLines, LoadTiffLines, LoadGifLines, LoadPcxLines, LoadBmpLines};
    for (const std::string& n : names) {
        const std::string path = dir.file(n);
        const int blocks = KernelLiveBlocks();
        // Each file goes through each loader, whether or not it is of that format, so foreign
        // headers are covered too. The handle is zeroed for each load, so one failed load cannot
        // influence the next.
        for (LineLoader load : loaders)
            for (int16_t bits : {int16_t(24), int16_t(8)}) {
                BitmapHandle b{};
                const int16_t rc = load(path.c_str(), &b, Discard, bits, 0);
                EXPECT_LE(rc, 2) << n;
                EXPECT_EQ(b.ditherErrorRows, nullptr) << n;
            }
        // Shrunk, grown and both at once: the repeat tables' every mode.
        for (auto [w, h] : {std::pair<int16_t, int16_t>{31, 17}, {5, 300}, {300, 200}, {17, 9}}) {
            BitmapHandle b{};
            InitBitmapHandle(&b, w, h, 24);
            b.colorOrder = COLOR_ORDER_RGB;
            EXPECT_LE(DecompressToCallback(path.c_str(), &b, Discard, 24, 0, 4), 1) << n;
        }
        EXPECT_EQ(KernelLiveBlocks(), blocks) << n;
    }
}

}  // namespace

namespace {

// The colour tables the frame sets: fixed.dat beside the program, and a 16-colour
// table of the default sixteen colours.
struct DisplayTables {
    HGLOBAL fixed = 0, nearest = 0;
    DisplayTables() {
        fixed = LoadColorTableFile((enginecheck::BinDir() + "/fixed.dat").c_str(), 0);
        uint16_t squares[256];
        for (int k = 0; k < 256; ++k) squares[k] = uint16_t(k * k);
        nearest = GlobalAlloc(GMEM_MOVEABLE, 512);
        auto* t = static_cast<uint8_t*>(GlobalLock(nearest));
        // k holds three bits a channel with red highest, each scaled by 32: k = 200 splits into 3,
        // 1 and 0 and asks for the colour nearest to (96, 32, 0).
        for (int k = 0; k < 512; ++k)
            t[k] = uint8_t(FindNearestPaletteColor(SIXTEEN_COLOR_PALETTE, 16, int16_t((k >> 6) * 32),
                                                   int16_t(((k >> 3) & 7) * 32), int16_t((k & 7) * 32), squares));
        GlobalUnlock(nearest);
        SetDisplayColorTables(fixed, nearest);
    }
    ~DisplayTables() {
        SetDisplayColorTables(0, 0);
        GlobalFree(fixed);
        GlobalFree(nearest);
    }
};

// Rows asked at 8 and 4 bits of a deeper file are the engine's dithering of the
// library's rows, red first, in file order; the state is gone afterwards.
TEST(LineLoadersDither, EightAndFourBitsDitherTheFileRows) {
    DisplayTables tables;
    ASSERT_NE(tables.fixed, 0);
    testutil::ScratchDir dir;
    const Pnm src = fmtcheck::MakeColor(21, 11);
    BitmapHandle b{};
    ASSERT_TRUE(fmtcheck::MakeBitmap(src, &b, 24));
    ASSERT_EQ(SaveBmpImage(dir.file("d.bmp").c_str(), &b, 24, BMP_HEADER_WINDOWS), 1);
    FreeBitmap(&b);
    for (int16_t bits : {int16_t(8), int16_t(4)}) {
        SCOPED_TRACE(bits);
        // The same rows, red first, through the engine row by row in file order (bottom first).
        void* slot = nullptr;
        BitmapHandle shape{};
        InitBitmapHandle(&shape, 21, 11, 24);
        ASSERT_EQ(InitDither(&slot, DITHER_BURKES, &shape, bits == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE,
                             int16_t(1 << bits)), 1);
        auto* st = static_cast<DitherState*>(slot);
        DitherPositions pos;
        InitDitherPositions(st, &pos, 21);
        std::vector<std::vector<uint8_t>> want;
        for (int k = 0; k < 11; ++k) {
            // Errors pass from row to row, so the rows must be dithered in the order in which the
            // file holds them: k = 0 is picture row 10. Going top down would give other bytes.
            const int y = 10 - k;
            std::vector<uint8_t> row(21 * 3), out(24, 0);
            std::memcpy(row.data(), &src.pixels[size_t(y) * 21 * 3], row.size());
            DitherLine(row.data(), 24, out.data(), st, &pos, DITHER_BURKES, 21, 21, bits, COLOR_ORDER_RGB);
            AdvanceDitherRows(st, &pos, DITHER_BURKES, 21);
            // The row is brought to the length that Collect copies, because the comparison of the
            // vectors covers their sizes as well.
            out.resize(ComputeRowBytes(21, bits));
            want.push_back(out);
        }
        ReleaseDither(st, DITHER_BURKES, int16_t(1 << bits));
        const int blocks = KernelLiveBlocks();
        Seen seen;
        g_seen = &seen;
        BitmapHandle h{};
        h.colorOrder = 0xFF;
        ASSERT_EQ(LoadBmpLines(dir.file("d.bmp").c_str(), &h, Collect, bits, 0), 1);
        EXPECT_EQ(seen.bits, bits);
        EXPECT_EQ(seen.rows, want);
        EXPECT_EQ(h.ditherErrorRows, nullptr);
        EXPECT_EQ(h.colorOrder, COLOR_ORDER_RGB);
        EXPECT_EQ(KernelLiveBlocks(), blocks);
    }
}

// A handle that already holds storage of another size is refused, not written past.
TEST(LineLoadersDither, StorageOfAnotherGeometryIsRefused) {
    testutil::ScratchDir dir;
    BitmapHandle b{};
    ASSERT_TRUE(fmtcheck::MakeBitmap(fmtcheck::MakeColor(9, 5), &b, 24));
    ASSERT_EQ(SaveTargaImage(dir.file("g.tga").c_str(), &b, 24), 1);
    FreeBitmap(&b);
    BitmapHandle h{};
    InitBitmapHandle(&h, 9, 5, 8);   // 8 bits where 24 come
    // The handle now owns 8-bit rows of the right width and height, but 24-bit rows are three
    // times as wide and would run past them, so the load has to end before the first row.
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_MEMORY), 1);
    Seen seen;
    g_seen = &seen;
    EXPECT_EQ(LoadTargaLines(dir.file("g.tga").c_str(), &h, Collect, 24, 0), ERR_FORMAT);
    EXPECT_TRUE(seen.rows.empty());
    FreeBitmap(&h);
}

}  // namespace
