// The decompression driver on own-format files made in the test: every sink,
// the half-height rebuild in both strip forms, and failures that must leave
// no output, no leak and a clear code.
#include "codec/decompress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/cprobe.h"
#include "codec/ownformat.h"
#include "codec/strips.h"
#include "imagelib/bitmap.h"
#include "tests/support/encodemem.h"
#include "tests/support/jpegwrap.h"
#include "support/testutil.h"
#include "tests/support/peers.h"

namespace {

using testutil::Quote;

// scan keeps the encoder's own bytes for the djpeg comparison, while bytes is the whole file as
// the driver reads it, with the payload transformed. storedH counts coded rows, which is half the
// output height when OWN_FLAG_HALF_HEIGHT is set.
struct OwnFile {
    int w = 0, storedH = 0, q = 75;
    uint8_t flags = 0;
    uint8_t descriptor = 0x20;
    std::vector<uint8_t> scan;
    std::vector<uint8_t> bytes;
};

// An own-format file: header, optional palette, transformed payload.
OwnFile MakeOwn(int w, int storedH, uint8_t flags, int q = 75, const uint8_t* palette = nullptr,
                uint8_t descriptor = 0x20, uint32_t seed = 9) {
    OwnFile f;
    f.w = w;
    f.storedH = storedH;
    f.q = q;
    f.flags = flags;
    f.descriptor = descriptor;
    // Grey input is one byte per pixel and colour is three, so this one flag must set the photo's
    // depth, the encoder's depth and the header's bits alike.
    const bool grey = flags & OWN_FLAG_GREY;
    encodemem::Options o;
    // Grey or OWN_FLAG_1X1 takes precedence and gives layout 1, then OWN_FLAG_2X2 gives 2. With
    // none of them set the layout is 0, the 2x1 case of the tests.
    o.layout = grey || (flags & OWN_FLAG_1X1) ? 1 : (flags & OWN_FLAG_2X2) ? 2 : 0;
    o.bits = grey ? 8 : 24;
    o.q = q;
    std::vector<uint8_t> px = encodemem::Photo(w, storedH, o.bits, seed);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns an OwnFile.
    EXPECT_EQ(encodemem::Encode(px.data(), w, storedH, o, &f.scan), 0);
    CompressedFileHeader h{};
    std::memcpy(h.magic, "VORN", 4);
    h.colourMapType = palette ? 1 : 0;
    // The palette bit goes into the header only; f.flags keeps the caller's flags.
    h.typeFlags = uint8_t(flags | (palette ? OWN_FLAG_PALETTE : 0));
    h.width = uint16_t(w);
    h.height = uint16_t(storedH);
    h.bits = grey ? 8 : 24;
    h.descriptor = descriptor;
    h.q = uint16_t(q);
    f.bytes.resize(OWN_HEADER_BYTES);
    EncodeCompressedHeader(&h, f.bytes.data());
    // The 768 palette bytes are 256 entries of red, green, blue, placed between the header and the
    // payload.
    if (palette) f.bytes.insert(f.bytes.end(), palette, palette + 768);
    // The transform works in place, so it gets a copy; Peer needs f.scan as the encoder left it.
    std::vector<uint8_t> payload = f.scan;
    // The transform takes a 16-bit length, so the payload goes through in pieces of at most 65535
    // bytes. A payload of 70000 bytes is done as 65535 and then 4465.
    for (size_t at = 0; at < payload.size(); at += 65535)
        TransformPayloadBytes(payload.data() + at, uint16_t(std::min<size_t>(65535, payload.size() - at)));
    f.bytes.insert(f.bytes.end(), payload.begin(), payload.end());
    return f;
}

// djpeg's decoding of the file's scan: rows in coded order, RGB or grey.
testutil::Pnm Peer(const testutil::ScratchDir& dir, const OwnFile& f) {
    // djpeg cannot read the own format, so the untransformed scan is wrapped as a JPEG built from
    // the same size, q and flags. This leaves the driver's header parsing and payload transform
    // out of the reference.
    testutil::Pnm img;
    std::vector<uint8_t> jpg =
        jpegwrap::WrapOwnScan(uint16_t(f.w), uint16_t(f.storedH), uint16_t(f.q), f.flags, f.scan.data(), f.scan.size());
    EXPECT_TRUE(testutil::WriteFile(dir.file("peer.jpg"), jpg));
    // With -nosmooth djpeg repeats the subsampled chroma instead of interpolating it; smoothed
    // chroma would differ from plain repetition at colour edges.
    EXPECT_EQ(testutil::Run("djpeg -nosmooth -outfile " + Quote(dir.file("peer.pnm")) + " " + Quote(dir.file("peer.jpg"))), 0);
    EXPECT_TRUE(testutil::ReadPnm(dir.file("peer.pnm"), &img));
    return img;
}

// Peak signal-to-noise ratio in dB over two byte arrays. Empty input or unequal sizes give 0,
// which fails the 45 dB checks, so a missing picture cannot pass as a match.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
    // Identical data would divide by zero, hence the fixed 99. If every byte is off by 1 the mean
    // square is 1 and the result about 48.1 dB; the 45 dB limit used below allows a mean square of
    // about 2.
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// What a test asks of the driver, copied by Decompress into the codec state. The defaults give a
// 24-bit Targa file.
struct Request {
    int16_t throughBitmap = 0;
    int16_t outputKind = 0;
    int16_t targetBits = 0;
    int16_t pixelBytes = 3;
    int16_t want24 = 0;
};

// Runs the driver the way a front end would: reset for the input, fill in the request words, then
// decode. A reset result other than 1 is returned as it is, so a caller's expected error may come
// from either step.
int16_t Decompress(const std::string& in, const char* out, BitmapHandle* bm, const Request& r,
                   StreamOpenCallback open = nullptr, StreamWriteCallback write = nullptr,
                   StreamCloseCallback close = nullptr) {
    int16_t rc = ResetDecoderForFile(in.c_str());
    if (rc != 1) return rc;
    // The request travels through the shared codec state and not through arguments. It is written
    // after the reset so that nothing the reset puts there can replace it.
    DecodeFileWords& f = GetCodecState()->file;
    f.throughBitmap = r.throughBitmap;
    f.outputKind = r.outputKind;
    f.targetBits = r.targetBits;
    f.pixelBytes = r.pixelBytes;
    f.want24Bits = r.want24;
    return DecompressFile(in.c_str(), out, bm, open, write, close, 0, 0);
}

// Rows of a Targa file written by the driver (no id, no map).
std::vector<uint8_t> TargaPixels(const std::vector<uint8_t>& t) {
    // The Targa header is 18 bytes, so with no id and no map the pixels start right behind it. t
    // must hold at least those 18 bytes.
    return std::vector<uint8_t>(t.begin() + 18, t.end());
}

// Exchanges the first and third byte of every whole pixel, turning blue-first Targa rows into
// red-first PNM rows or back. It works on its own copy, and one or two bytes left over at the end
// stay as they are.
std::vector<uint8_t> Swap3(std::vector<uint8_t> px) {
    for (size_t i = 0; i + 2 < px.size(); i += 3) std::swap(px[i], px[i + 2]);
    return px;
}

TEST(Decompress, TargaSinkMatchesDjpeg) {
    REQUIRE_TOOLS("djpeg");
    struct Case { const char* name; int w, h; uint8_t flags; uint8_t descriptor; };
    // The sizes include ones that do not fill their last MCU, such as 61 x 37, so cut blocks at
    // the right and bottom edges are decoded too.
    const Case cases[] = {
        {"2x1 top down", 61, 37, 0, 0x20},
        {"1x1 bottom up", 40, 24, OWN_FLAG_1X1, 0x00},
        {"2x2", 33, 35, OWN_FLAG_2X2, 0x20},
        {"grey", 30, 20, OWN_FLAG_GREY | OWN_FLAG_1X1, 0x20},
    };
    testutil::ScratchDir dir;
    for (const Case& c : cases) {
        OwnFile f = MakeOwn(c.w, c.h, c.flags, 75, nullptr, c.descriptor);
        ASSERT_TRUE(testutil::WriteFile(dir.file("in.cmp"), f.bytes));
        BitmapHandle bm{};
        ASSERT_EQ(Decompress(dir.file("in.cmp"), dir.file("out.tga").c_str(), &bm, {}), 1) << c.name;
        std::vector<uint8_t> tga = testutil::ReadFile(dir.file("out.tga"));
        // Rows are written without padding, and grey input also comes out with three bytes per
        // pixel.
        ASSERT_EQ(tga.size(), 18u + size_t(c.w) * c.h * 3) << c.name;
        // Type 2 is an uncompressed true-colour Targa; the two sizes that follow are little-endian
        // words.
        EXPECT_EQ(tga[2], 2);
        EXPECT_EQ(tga[12] | (tga[13] << 8), c.w);
        EXPECT_EQ(tga[14] | (tga[15] << 8), c.h);
        EXPECT_EQ(tga[16], 24);
        // The own header's descriptor is handed on to the Targa file. The rows themselves stay in
        // coded order, which is why the bottom-up case can be compared with djpeg's rows without a
        // flip.
        EXPECT_EQ(tga[17], c.descriptor);
        testutil::Pnm peer = Peer(dir, f);
        std::vector<uint8_t> want = peer.pixels;
        // djpeg writes a grey scan as one channel, so each sample is tripled to line up with the
        // 24-bit Targa pixels.
        if (peer.channels == 1) {
            std::vector<uint8_t> rgb;
            for (uint8_t g : want) rgb.insert(rgb.end(), {g, g, g});
            want = rgb;
        }
        EXPECT_GE(Psnr(Swap3(TargaPixels(tga)), want), 45.0) << c.name;
    }
}

TEST(Decompress, TargaPixelSizes) {
    testutil::ScratchDir dir;
    OwnFile f = MakeOwn(24, 16, 0);
    ASSERT_TRUE(testutil::WriteFile(dir.file("in.cmp"), f.bytes));
    BitmapHandle bm{};
    // Indexed directly by bytes per pixel, 2 to 4.
    std::vector<uint8_t> px[5];
    for (int16_t bytes : {2, 3, 4}) {
        Request r;
        r.pixelBytes = bytes;
        ASSERT_EQ(Decompress(dir.file("in.cmp"), dir.file("out.tga").c_str(), &bm, r), 1);
        std::vector<uint8_t> tga = testutil::ReadFile(dir.file("out.tga"));
        EXPECT_EQ(tga[16], bytes * 8);
        px[bytes] = TargaPixels(tga);
        ASSERT_EQ(px[bytes].size(), size_t(24) * 16 * bytes);
    }
    // The three files come from one scan, so they must agree pixel by pixel: four-byte pixels hold
    // the same blue and red as three-byte ones, and two-byte pixels are little-endian 5-5-5 words
    // with red on top. A red of 200 becomes 25 in bits 10 to 14. The shift keeps bit 15, so that
    // bit must be 0 as well.
    for (size_t i = 0; i < 24 * 16; ++i) {
        EXPECT_EQ(px[4][i * 4], px[3][i * 3]);
        EXPECT_EQ(px[4][i * 4 + 2], px[3][i * 3 + 2]);
        EXPECT_EQ((px[2][i * 2] | (px[2][i * 2 + 1] << 8)) >> 10, px[3][i * 3 + 2] >> 3);
    }
    Request bad;
    bad.pixelBytes = 5;
    // The file left by the four-byte run above serves as the old output that a refused request
    // must not touch.
    const std::vector<uint8_t> before = testutil::ReadFile(dir.file("out.tga"));
    EXPECT_EQ(Decompress(dir.file("in.cmp"), dir.file("out.tga").c_str(), &bm, bad), ERR_FORMAT);
    EXPECT_EQ(testutil::ReadFile(dir.file("out.tga")), before);   // the failed call left the old file as it was
    EXPECT_EQ(dir.list().size(), 2u);                              // and no temporary file
}

TEST(Decompress, BitmapSinks) {
    testutil::ScratchDir dir;
    uint8_t palette[768];
    for (int i = 0; i < 256; ++i) {   // a 6 x 6 x 6 cube, then greys
        // Red changes slowest and blue fastest, in steps of 51. Entry 37 is 51, 0, 51; the greys
        // run from 0 at entry 216 to 234 at entry 255.
        int r = i < 216 ? (i / 36) * 51 : (i - 216) * 6, g = i < 216 ? ((i / 6) % 6) * 51 : r,
            b = i < 216 ? (i % 6) * 51 : r;
        palette[3 * i] = uint8_t(r);
        palette[3 * i + 1] = uint8_t(g);
        palette[3 * i + 2] = uint8_t(b);
    }
    OwnFile plain = MakeOwn(45, 21, 0);
    OwnFile paletted = MakeOwn(45, 21, 0, 75, palette);
    // Grey is encoded from an 8-bit photo and so has a scan of its own, which is why it gets a
    // separate reference below.
    OwnFile grey = MakeOwn(45, 21, OWN_FLAG_GREY | OWN_FLAG_1X1);
    ASSERT_TRUE(testutil::WriteFile(dir.file("plain.cmp"), plain.bytes));
    ASSERT_TRUE(testutil::WriteFile(dir.file("pal.cmp"), paletted.bytes));
    ASSERT_TRUE(testutil::WriteFile(dir.file("grey.cmp"), grey.bytes));
    // the Targa sink's rows as the reference (the payloads are equal)
    BitmapHandle none{};
    ASSERT_EQ(Decompress(dir.file("plain.cmp"), dir.file("ref.tga").c_str(), &none, {}), 1);
    std::vector<uint8_t> ref = TargaPixels(testutil::ReadFile(dir.file("ref.tga")));
    ASSERT_EQ(Decompress(dir.file("grey.cmp"), dir.file("grey.tga").c_str(), &none, {}), 1);
    std::vector<uint8_t> greyRef = TargaPixels(testutil::ReadFile(dir.file("grey.tga")));

    // Taken before the bitmap runs; each block below frees its bitmap, so the count must be back
    // at this value at the end.
    const int live = KernelLiveBlocks();
    Request r;
    // With throughBitmap set the result goes into the handle, and the output name may be null.
    r.throughBitmap = 1;
    {
        BitmapHandle bm{};
        ASSERT_EQ(Decompress(dir.file("plain.cmp"), nullptr, &bm, r), 1);
        ASSERT_EQ(bm.bitsPerPixel, 24);
        std::vector<uint8_t> row(45 * 3);
        for (int y = 0; y < 21; ++y) {   // the first decoded row is the bitmap's last
            ASSERT_GT(GetBitmapRow(&bm, row.data(), int16_t(20 - y), uint16_t(row.size())), 0);
            ASSERT_TRUE(std::equal(row.begin(), row.end(), ref.begin() + y * 135)) << y;
        }
        FreeBitmap(&bm);
    }
    {
        BitmapHandle bm{};
        ASSERT_EQ(Decompress(dir.file("pal.cmp"), nullptr, &bm, r), 1);
        ASSERT_EQ(bm.bitsPerPixel, 8);
        // The file's palette must arrive in the bitmap's colour table in its own order.
        EXPECT_EQ(bm.colorTable[37].red, palette[3 * 37]);
        EXPECT_EQ(bm.colorTable[37].blue, palette[3 * 37 + 2]);
        // 45 index bytes rounded up to a multiple of four.
        std::vector<uint8_t> row(48);
        double err = 0;
        for (int y = 0; y < 21; ++y) {
            ASSERT_GT(GetBitmapRow(&bm, row.data(), int16_t(20 - y), 45), 0);
            for (int x = 0; x < 45; ++x) {
                const uint8_t* want = &ref[(y * 45 + x) * 3];   // blue, green, red
                const uint8_t* got = &palette[row[x] * 3];
                // The palette is red first and the Targa reference blue first, so the outer
                // indices cross over.
                err += std::abs(got[0] - want[2]) + std::abs(got[1] - want[1]) + std::abs(got[2] - want[0]);
            }
        }
        // Mean error per channel. Cube levels lie 51 apart, so the nearest cube entry is at most
        // 25 away in a channel; picking wrong indices or misplacing rows would push the mean up.
        EXPECT_LT(err / (45 * 21 * 3), 20.0);
        FreeBitmap(&bm);
        Request deep = r;
        deep.want24 = 1;   // a palette is ignored for 24-bit output
        // The handle was freed just above and can take a new bitmap.
        ASSERT_EQ(Decompress(dir.file("pal.cmp"), nullptr, &bm, deep), 1);
        EXPECT_EQ(bm.bitsPerPixel, 24);
        FreeBitmap(&bm);
    }
    {
        BitmapHandle bm{};
        ASSERT_EQ(Decompress(dir.file("grey.cmp"), nullptr, &bm, r), 1);
        ASSERT_EQ(bm.bitsPerPixel, 8);
        // Grey output uses a ramp as its colour table, so an index equals its grey value. The loop
        // below relies on this when it compares indices directly with the blue bytes of the Targa
        // reference.
        EXPECT_EQ(bm.colorTable[200].green, 200);
        std::vector<uint8_t> row(48);
        for (int y = 0; y < 21; ++y) {
            ASSERT_GT(GetBitmapRow(&bm, row.data(), int16_t(20 - y), 45), 0);
            for (int x = 0; x < 45; ++x) ASSERT_EQ(row[x], greyRef[(y * 45 + x) * 3]) << y << "," << x;
        }
        FreeBitmap(&bm);
    }
    EXPECT_EQ(KernelLiveBlocks(), live);
}

// Rows expected from the rebuild of stored rows s (rowBytes each).
std::vector<uint8_t> Rebuilt(const std::vector<uint8_t>& s, size_t rowBytes, size_t rows, size_t chunk) {
    // Each stored row is followed by its average with the next one, so the output has twice the
    // rows. The last row of a chunk has no successor there and is averaged with itself, that is,
    // repeated. Two rows of 10 and 21 in one chunk give 10, 15, 21, 21; the halves are cut off,
    // not rounded.
    std::vector<uint8_t> out;
    for (size_t at = 0; at < rows; at += chunk) {
        size_t n = std::min(chunk, rows - at);
        for (size_t k = 0; k < n; ++k) {
            const uint8_t* a = &s[(at + k) * rowBytes];
            out.insert(out.end(), a, a + rowBytes);
            const uint8_t* b = k + 1 < n ? a + rowBytes : a;
            for (size_t i = 0; i < rowBytes; ++i) out.push_back(uint8_t((a[i] + b[i]) / 2));
        }
    }
    return out;
}

TEST(Decompress, HalfHeightRebuild) {
    testutil::ScratchDir dir;
    // chunkRows is the number of stored rows rebuilt together, and it decides which rows are
    // repeated instead of averaged. Rows of 120 bytes fit 166 to 20000 bytes, so the 30 rows form
    // one chunk. Rows of 6000 bytes fit 3, so stored rows 2, 5 and 8 are repeated. In the last two
    // cases the chunk is the whole picture.
    struct Case { const char* name; int w, h; size_t chunkRows; };
    const Case cases[] = {
        {"rows back to back", 40, 30, 20000 / 120},
        {"one chunk per few rows", 2000, 9, 20000 / 6000},
        {"a block per row", 3000, 10, 10},   // averages across strips, last row twice
        {"rows longer than the work block", 20000, 3, 3},
    };
    for (const Case& c : cases) {
        OwnFile full = MakeOwn(c.w, c.h, 0);
        // The half-height flag does not change what MakeOwn encodes, so both files carry the same
        // scan. The full file's output is therefore exactly the stored rows that the rebuild
        // starts from.
        OwnFile half = MakeOwn(c.w, c.h, OWN_FLAG_HALF_HEIGHT);
        ASSERT_TRUE(testutil::WriteFile(dir.file("full.cmp"), full.bytes));
        ASSERT_TRUE(testutil::WriteFile(dir.file("half.cmp"), half.bytes));
        BitmapHandle bm{};
        ASSERT_EQ(Decompress(dir.file("full.cmp"), dir.file("full.tga").c_str(), &bm, {}), 1) << c.name;
        ASSERT_EQ(Decompress(dir.file("half.cmp"), dir.file("half.tga").c_str(), &bm, {}), 1) << c.name;
        std::vector<uint8_t> stored = TargaPixels(testutil::ReadFile(dir.file("full.tga")));
        std::vector<uint8_t> tga = testutil::ReadFile(dir.file("half.tga"));
        // The header must announce the rebuilt height, not the stored one.
        EXPECT_EQ(tga[14] | (tga[15] << 8), 2 * c.h) << c.name;
        std::vector<uint8_t> got = TargaPixels(tga);
        std::vector<uint8_t> want = Rebuilt(stored, size_t(c.w) * 3, size_t(c.h), c.chunkRows);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        // Exact equality, since both sides start from the same decoded rows and the averaging is
        // integer arithmetic.
        EXPECT_TRUE(got == want) << c.name;
    }
}

// ---- streams ----

struct StreamLog {
    // Counts and captures what the callbacks receive, and sets what they answer. 7 is an arbitrary
    // stream number that write_cb expects back; a test sets openResult or writeResult to 0 to make
    // that step fail.
    int opened = 0, closed = 0;
    int16_t openResult = 7, writeResult = 1;
    int16_t bits = 0, rowOrder = 0;
    std::vector<uint8_t> rows;
    std::string name;
};
// The callbacks have no context argument and reach their log through this pointer. It must point
// to a live StreamLog before a call that passes them.
StreamLog* g_log = nullptr;

int32_t open_cb(const char* name, int16_t, int16_t, int16_t bits, const uint8_t*, int16_t rowOrder) {
    ++g_log->opened;
    g_log->bits = bits;
    g_log->rowOrder = rowOrder;
    g_log->name = name ? name : "";
    testutil::WriteFile(g_log->name, {1, 2, 3});   // as a writer would create it
    return g_log->openResult;
}
int16_t write_cb(int32_t stream, const uint8_t* rows, int16_t count, int16_t bits) {
    EXPECT_EQ(stream, 7);
    // The width of 33 is fixed here, so these callbacks suit only the 33-pixel picture of
    // StreamSink. At 24 bits a row is 99 bytes, taken without padding.
    g_log->rows.insert(g_log->rows.end(), rows, rows + size_t(count) * 33 * (bits / 8));
    return g_log->writeResult;
}
void close_cb(int32_t) { ++g_log->closed; }

TEST(Decompress, StreamSink) {
    testutil::ScratchDir dir;
    OwnFile f = MakeOwn(33, 19, OWN_FLAG_2X2);
    ASSERT_TRUE(testutil::WriteFile(dir.file("in.cmp"), f.bytes));
    BitmapHandle bm{};
    ASSERT_EQ(Decompress(dir.file("in.cmp"), dir.file("ref.tga").c_str(), &bm, {}), 1);
    std::vector<uint8_t> ref = TargaPixels(testutil::ReadFile(dir.file("ref.tga")));
    Request tiff;
    // This combination, together with the three callbacks, sends the rows to the stream as TIFF
    // data. The bitmap handle then only describes them.
    tiff.throughBitmap = 1;
    tiff.outputKind = 3;
    tiff.targetBits = 24;
    const std::string out = dir.file("out.tif");
    {
        StreamLog log;
        g_log = &log;
        ASSERT_EQ(Decompress(dir.file("in.cmp"), out.c_str(), &bm, tiff, open_cb, write_cb, close_cb), 1);
        EXPECT_EQ(log.opened, 1);
        EXPECT_EQ(log.closed, 1);
        EXPECT_EQ(log.bits, 24);
        EXPECT_EQ(log.rowOrder, 1);
        EXPECT_EQ(log.rows, Swap3(ref));   // TIFF rows are red first
        // The rows went straight to the stream, so the handle must own no storage; this test does
        // not free it.
        EXPECT_EQ(bm.flags & BITMAP_HAS_STORAGE, 0);
    }
    {
        StreamLog log;   // an open result of 0 is a failure, not success
        log.openResult = 0;
        g_log = &log;
        EXPECT_EQ(Decompress(dir.file("in.cmp"), out.c_str(), &bm, tiff, open_cb, write_cb, close_cb), ERR_CREATE_OUTPUT);
        // A stream that did not open has no number to close, so the close callback must not run.
        EXPECT_EQ(log.closed, 0);
    }
    {
        // A refused write ends the call and closes the stream; the driver deletes
        // nothing under the name (the stream's close keeps or drops its own file).
        StreamLog log;
        log.writeResult = 0;
        g_log = &log;
        EXPECT_EQ(Decompress(dir.file("in.cmp"), out.c_str(), &bm, tiff, open_cb, write_cb, close_cb), ERR_WRITE);
        EXPECT_EQ(log.closed, 1);
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(testutil::ReadFile(out), (std::vector<uint8_t>{1, 2, 3}));
    }
    g_log = nullptr;
}

TEST(Decompress, Failures) {
    testutil::ScratchDir dir;
    OwnFile good = MakeOwn(40, 16, 0);
    OwnFile q0 = MakeOwn(40, 16, 0);
    // q sits in the last two bytes of the 24-byte header. Clearing both makes it 0 and leaves the
    // rest of the file valid.
    q0.bytes[22] = q0.bytes[23] = 0;
    ASSERT_TRUE(testutil::WriteFile(dir.file("good.cmp"), good.bytes));
    ASSERT_TRUE(testutil::WriteFile(dir.file("q0.cmp"), q0.bytes));
    // 12 bytes end inside the header and 24 end exactly behind it, so the two files separate a
    // failed header read from a missing payload.
    ASSERT_TRUE(testutil::WriteFile(dir.file("short.cmp"), std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 12)));
    ASSERT_TRUE(testutil::WriteFile(dir.file("nopayload.cmp"), std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 24)));
    const std::string out = dir.file("out.tga");
    // Baselines for the leak checks at the end, which cover all the failures between.
    const int live = KernelLiveBlocks(), files = KernelOpenFiles();
    BitmapHandle bm{};
    EXPECT_EQ(Decompress(dir.file("q0.cmp"), out.c_str(), &bm, {}), ERR_Q_RANGE);
    EXPECT_EQ(Decompress(dir.file("short.cmp"), out.c_str(), &bm, {}), ERR_READ);
    EXPECT_EQ(Decompress(dir.file("nopayload.cmp"), out.c_str(), &bm, {}), ERR_INPUT_TOO_SHORT);
    EXPECT_EQ(Decompress(dir.file("good.cmp"), dir.file("no/such/dir/out.tga").c_str(), &bm, {}), ERR_CREATE_OUTPUT);
    EXPECT_EQ(Decompress(dir.file("missing.cmp"), out.c_str(), &bm, {}), ERR_FORMAT);
    ASSERT_EQ(ResetDecoderForFile(dir.file("good.cmp").c_str()), 1);
    // The fault is armed after the reset so that it strikes an open made by DecompressFile. The
    // Decompress helper would run the reset with the fault already armed.
    KernelFailCall(FAULT_OPEN, 1);
    EXPECT_EQ(DecompressFile(dir.file("good.cmp").c_str(), out.c_str(), &bm, nullptr, nullptr, nullptr, 0, 0),
              ERR_OPEN_INPUT);
    // a full disk: the Targa rows cannot be written
    ASSERT_EQ(ResetDecoderForFile(dir.file("good.cmp").c_str()), 1);
    // The first write goes through and the second fails, so the output has already been started
    // when the error comes.
    KernelFailCall(FAULT_WRITE, 2);
    EXPECT_EQ(DecompressFile(dir.file("good.cmp").c_str(), out.c_str(), &bm, nullptr, nullptr, nullptr, 0, 0),
              ERR_WRITE);
    KernelFailCall(FAULT_WRITE, 0);
    // memory failing at each allocation in turn
    int failed = 0;
    // Fails the first allocation, then the second, and so on. A result of 1 means the decode
    // finished with fewer than n allocations, so every one has had its turn; 40 merely bounds the
    // loop.
    for (int n = 1; n < 40; ++n) {
        ASSERT_EQ(ResetDecoderForFile(dir.file("good.cmp").c_str()), 1);
        // Set again on each pass, since the reset before it prepares the state afresh.
        GetCodecState()->file.throughBitmap = 1;
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        int16_t rc = DecompressFile(dir.file("good.cmp").c_str(), nullptr, &bm, nullptr, nullptr, nullptr, 0, 0);
        // Disarmed at once, so that a fault which was not reached cannot hit a later allocation.
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        if (rc == 1) {
            FreeBitmap(&bm);
            break;
        }
        EXPECT_LT(rc, 0) << n;
        EXPECT_EQ(bm.flags & BITMAP_HAS_STORAGE, 0) << n;
        ++failed;
    }
    // Makes sure the loop really met failures and did not succeed on its first pass.
    EXPECT_GE(failed, 3);
    // a JPEG-looking file without a start-of-image marker in its first bytes
    std::vector<uint8_t> noSoi(1200, 0x18);
    ASSERT_TRUE(testutil::WriteFile(dir.file("nosoi.jpg"), noSoi));
    // The reset is left out and the file words are set by hand, so that DecompressFile itself has
    // to find the missing marker.
    GetCodecState()->file = DecodeFileWords{};
    GetCodecState()->file.componentCount = 3;
    GetCodecState()->file.pixelBytes = 3;
    EXPECT_EQ(DecompressFile(dir.file("nosoi.jpg").c_str(), out.c_str(), &bm, nullptr, nullptr, nullptr, 0, 0),
              ERR_FORMAT);
    // The failed calls above shared this output name, so one check at the end covers them; a
    // missing file reads as empty.
    EXPECT_TRUE(testutil::ReadFile(out).empty());
    EXPECT_EQ(KernelLiveBlocks(), live);
    EXPECT_EQ(KernelOpenFiles(), files);
    EXPECT_EQ(GetCodecState()->runState, CODEC_IDLE);
}

// Peer JFIF streams through the whole driver (the container reader included):
// every sampling layout, restart intervals, optimised tables.
TEST(Decompress, PeerJfifFilesMatchDjpeg) {
    REQUIRE_TOOLS("cjpeg", "djpeg");
    struct Case { const char* name; int w, h; const char* options; };
    // A 160-pixel row at 2x1 has 10 MCUs of 16 pixels, so a restart every 4 falls inside rows and
    // not just at their ends. The 97-pixel row at 2x2 has 7 MCUs against an interval of 5.
    const Case cases[] = {
        {"1x1", 64, 48, "-sample 1x1"},
        {"2x1", 64, 48, "-sample 2x1"},
        {"2x2 odd size", 61, 37, "-sample 2x2"},
        {"4x1", 70, 20, "-sample 4x1"},
        {"2x1 restart 4 MCUs, 10 per row", 160, 32, "-sample 2x1 -restart 4B"},
        {"2x2 optimised restart", 97, 61, "-sample 2x2 -optimize -restart 5B"},
        {"grey", 45, 30, "-grayscale"},
    };
    testutil::ScratchDir dir;
    for (const Case& c : cases) {
        testutil::Pnm src;
        src.width = c.w;
        src.height = c.h;
        src.channels = 3;
        // Photo gives blue first, while a PPM file holds red first.
        src.pixels = Swap3(encodemem::Photo(c.w, c.h, 24, 4));
        ASSERT_TRUE(testutil::WritePnm(dir.file("in.ppm"), src));
        ASSERT_EQ(testutil::Run(std::string("cjpeg -baseline -quality 75 ") + c.options + " -outfile " +
                                Quote(dir.file("in.jpg")) + " " + Quote(dir.file("in.ppm"))), 0);
        BitmapHandle bm{};
        int16_t rc = Decompress(dir.file("in.jpg"), dir.file("out.tga").c_str(), &bm, {});
        ASSERT_EQ(rc, 1) << c.name;
        std::vector<uint8_t> tga = testutil::ReadFile(dir.file("out.tga"));
        // The grey file too must come out as 24-bit pixels, hence the factor 3 throughout and the
        // tripled samples below.
        ASSERT_EQ(tga.size(), 18u + size_t(c.w) * c.h * 3) << c.name;
        EXPECT_EQ(tga[17], 0x20) << c.name;   // another encoder's file: top row first
        testutil::Pnm peer;
        ASSERT_EQ(testutil::Run("djpeg -nosmooth -outfile " + Quote(dir.file("peer.pnm")) + " " + Quote(dir.file("in.jpg"))), 0);
        ASSERT_TRUE(testutil::ReadPnm(dir.file("peer.pnm"), &peer));
        std::vector<uint8_t> want = peer.pixels;
        if (peer.channels == 1) {
            want.clear();
            for (uint8_t g : peer.pixels) want.insert(want.end(), {g, g, g});
        }
        const double psnr = Psnr(Swap3(TargaPixels(tga)), want);
        EXPECT_GE(psnr, 45.0) << c.name;
        std::printf("jfif %-40s %5.1f dB against djpeg\n", c.name, psnr);
    }
}

// Streams outside the baseline subset: refused, nothing left under the name.
TEST(Decompress, PeerStreamsOutsideBaselineAreRefused) {
    REQUIRE_TOOLS("cjpeg");
    // Progressive scans, arithmetic coding, and chroma halved only vertically.
    const char* options[] = {"-progressive", "-arithmetic", "-sample 1x2"};
    testutil::ScratchDir dir;
    testutil::Pnm src;
    src.width = 32;
    src.height = 32;
    src.channels = 3;
    src.pixels = Swap3(encodemem::Photo(32, 32, 24, 4));
    ASSERT_TRUE(testutil::WritePnm(dir.file("in.ppm"), src));
    for (const char* o : options) {
        if (testutil::Run(std::string("cjpeg ") + o + " -outfile " + Quote(dir.file("in.jpg")) + " " +
                          Quote(dir.file("in.ppm")) + " 2>/dev/null") != 0)
            continue;   // this cjpeg cannot write it
        BitmapHandle bm{};
        int16_t rc = Decompress(dir.file("in.jpg"), dir.file("out.tga").c_str(), &bm, {});
        EXPECT_LT(rc, 0) << o;
        // No earlier pass wrote this name successfully, so anything found here comes from the
        // refused stream.
        EXPECT_TRUE(testutil::ReadFile(dir.file("out.tga")).empty()) << o;
        // A refusal must also return the shared state to idle, as a finished decode does, or it
        // would carry over into the next pass.
        EXPECT_EQ(GetCodecState()->runState, CODEC_IDLE) << o;
    }
}

}  // namespace
