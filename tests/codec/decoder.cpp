// The decompression run end to end: peer scans (cjpeg) and our encoder's
// scans decoded and judged against djpeg -nosmooth, clipping, restart
// intervals, the viewer's row-callback path and hostile scans.
#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/support/decodemem.h"
#include "tests/support/encodemem.h"
#include "tests/codec/jpegparse.h"
#include "tests/support/jpegwrap.h"
#include "support/testutil.h"
#include "tests/support/peers.h"

namespace {

using testutil::Quote;
using testutil::Run;

// Ten times the log of 255 squared over the mean squared byte difference. Buffers of different
// size, or empty ones, give 0 and so fail every floor used below; identical buffers give 99, which
// avoids dividing by zero.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Takes its argument by value, so the caller's pixels stay as they were. Swapping the outer bytes
// is its own inverse, so it serves for either direction.
std::vector<uint8_t> BgrToRgb(std::vector<uint8_t> px) {
    for (size_t i = 0; i + 2 < px.size(); i += 3) std::swap(px[i], px[i + 2]);
    return px;
}

// djpeg -nosmooth of a file: RGB or grey pixels, top first.
bool Djpeg(const std::string& jpg, const std::string& out, testutil::Pnm* img) {
    // With -nosmooth djpeg repeats chroma samples instead of interpolating between them, and that
    // is the upsampling our output is measured against.
    if (Run("djpeg -nosmooth -outfile " + Quote(out) + " " + Quote(jpg) + " 2>/dev/null") != 0) return false;
    return testutil::ReadPnm(out, img);
}

// A parsed peer stream as a scan for the decoder.
decodemem::Scan ScanOf(const jpegparse::Parsed& p) {
    // The scan borrows the Huffman tables and the entropy-coded bytes from p, so p must outlive
    // it.
    decodemem::Scan s;
    s.width = uint16_t(p.width);
    s.height = uint16_t(p.height);
    s.components = p.components;
    for (int c = 0; c < 3; ++c) {
        // A grey stream has one component; the two unused slots repeat component 0 so that every
        // slot holds valid factors and tables.
        int k = c < p.components ? c : 0;
        s.h[c] = uint16_t(p.h[k]);
        s.v[c] = uint16_t(p.v[k]);
        s.quantZigzag[c] = p.quant[p.tq[k]];
        s.dc[c] = p.dc[p.td[k]].data();
        s.ac[c] = p.ac[p.ta[k]].data();
    }
    s.restartInterval = uint16_t(p.restartInterval);
    s.data = p.scan.data();
    s.size = p.scan.size();
    return s;
}

// One cjpeg run. The options come after the fixed quality of 75, and grey has to agree with
// -grayscale in them, because it also picks the source depth and the number of bytes per decoded
// pixel.
struct PeerCase {
    const char* name;
    int w, h;
    const char* options;   // cjpeg options
    bool grey;
};

// Writes the photo as PPM/PGM, runs cjpeg, parses the stream.
bool MakePeerStream(const testutil::ScratchDir& dir, const PeerCase& c, std::vector<uint8_t>* file) {
    // The files in.pnm and peer.jpg have fixed names and stay in dir. The caller can therefore
    // hand peer.jpg to djpeg afterwards, but only until the next call overwrites it.
    testutil::Pnm src;
    src.width = c.w;
    src.height = c.h;
    src.channels = c.grey ? 1 : 3;
    src.pixels = encodemem::Photo(c.w, c.h, c.grey ? 8 : 24, 3);
    // PNM stores red first, while the photo comes blue first.
    if (!c.grey) src.pixels = BgrToRgb(src.pixels);
    if (!testutil::WritePnm(dir.file("in.pnm"), src)) return false;
    if (Run(std::string("cjpeg -baseline -quality 75 ") + c.options + " -outfile " + Quote(dir.file("peer.jpg")) + " " +
            Quote(dir.file("in.pnm"))) != 0)
        return false;
    *file = testutil::ReadFile(dir.file("peer.jpg"));
    return true;
}

TEST(Decoder, PeerStreamsMatchDjpeg) {
    REQUIRE_TOOLS("cjpeg", "djpeg");
    // In -restart a B suffix counts MCUs, no suffix counts MCU rows. Several intervals are chosen
    // not to divide the row: 160 pixels at 2x1 make 10 MCUs of 16, so with an interval of 4 the
    // third one covers MCUs 8 to 11 and runs over into the next row. The odd sizes leave partly
    // used MCUs at the right and bottom edges.
    const PeerCase cases[] = {
        {"1x1", 96, 64, "-sample 1x1", false},
        {"2x1", 96, 64, "-sample 2x1", false},
        {"2x2", 96, 64, "-sample 2x2", false},
        {"4x1", 96, 64, "-sample 4x1", false},
        {"2x1 restart every 4 MCUs, 10 per row", 160, 48, "-sample 2x1 -restart 4B", false},
        {"1x1 restart 3 MCUs, 13 per row", 100, 40, "-sample 1x1 -restart 3B", false},
        {"2x2 restart every row", 80, 64, "-sample 2x2 -restart 1", false},
        {"1x1 optimised tables", 64, 64, "-sample 1x1 -optimize", false},
        {"2x2 odd size optimised restart", 97, 61, "-sample 2x2 -optimize -restart 5B", false},
        {"4x1 odd size", 35, 9, "-sample 4x1", false},
        {"2x1 17 wide", 17, 13, "-sample 2x1", false},
        {"grey", 77, 50, "-grayscale", true},
        {"grey optimised restart", 40, 40, "-grayscale -optimize -restart 2B", true},
        {"one pixel", 1, 1, "-sample 2x2", false},
    };
    testutil::ScratchDir dir;
    for (const PeerCase& c : cases) {
        std::vector<uint8_t> file;
        ASSERT_TRUE(MakePeerStream(dir, c, &file)) << c.name;
        jpegparse::Parsed parsed = jpegparse::Parse(file);
        ASSERT_TRUE(parsed.ok) << c.name;
        decodemem::Options o;
        o.pixelBytes = c.grey ? 1 : 3;
        // The same stream has to reach the floor with a large and a small chunk setting; the
        // figure is printed for the large one only.
        for (uint32_t chunk : {65504u, 97u}) {
            o.chunk = chunk;
            std::vector<uint8_t> ours;
            ASSERT_EQ(decodemem::Decode(ScanOf(parsed), o, &ours), 0) << c.name;
            testutil::Pnm peer;
            ASSERT_TRUE(Djpeg(dir.file("peer.jpg"), dir.file("peer.pnm"), &peer)) << c.name;
            double psnr = Psnr(ours, peer.pixels);
            // A floor of 45 dB allows a mean squared error of about 2.06. A difference of 1 in
            // every byte passes with 48.1 dB, a difference of 2 in every byte fails with 42.1 dB.
            EXPECT_GE(psnr, 45.0) << c.name << " chunk " << chunk;
            if (chunk == 65504) std::printf("peer %-40s %5.1f dB against djpeg\n", c.name, psnr);
        }
    }
}

TEST(Decoder, SamplingOutsideTheLayoutsIsRefused) {
    REQUIRE_TOOLS("cjpeg");
    testutil::ScratchDir dir;
    std::vector<uint8_t> file;
    // 1x2 halves chroma vertically only, unlike the 1x1, 2x1, 2x2 and 4x1 streams that decode
    // above.
    ASSERT_TRUE(MakePeerStream(dir, {"1x2", 32, 32, "-sample 1x2", false}, &file));
    jpegparse::Parsed parsed = jpegparse::Parse(file);
    ASSERT_TRUE(parsed.ok);
    std::vector<uint8_t> out;
    EXPECT_EQ(decodemem::Decode(ScanOf(parsed), {}, &out), ERR_SAMPLING);
    // A refused run must leave the shared codec state idle, just as a completed one does.
    EXPECT_EQ(GetCodecState()->runState, CODEC_IDLE);
}

// The scan points into this object's own bytes, so a copy would still refer to the original. The
// tests fill one in place and keep it alive while decoding.
struct OwnScan {
    uint8_t luma[64], chroma[64];
    std::vector<uint8_t> bytes;
    decodemem::Scan scan;
};

// Our encoder's scan of the photo, with the tables it used.
void EncodeOwn(int w, int h, int layout, int q, uint16_t restart, bool grey, OwnScan* out) {
    // The final 5 selects the picture; a test that compares with the source has to ask for the
    // photo with the same value.
    std::vector<uint8_t> px = encodemem::Photo(w, h, grey ? 8 : 24, 5);
    encodemem::Options eo;
    eo.layout = grey ? 1 : layout;
    eo.q = q;
    eo.restart = restart;
    eo.bits = grey ? 8 : 24;
    ASSERT_EQ(encodemem::Encode(px.data(), w, h, eo, &out->bytes), 0);
    decodemem::Scan& s = out->scan;
    jpegwrap::StandardTables(&s, q, layout, grey, out->luma, out->chroma);
    s.width = uint16_t(w);
    s.height = uint16_t(h);
    s.restartInterval = restart;
    s.data = out->bytes.data();
    s.size = out->bytes.size();
}

// Repeats the scan's sampling, tables and restart interval for the JPEG wrapper, so that djpeg
// reads the same bytes with the same parameters as our decoder. Any difference here would show up
// as a decoding error.
jpegwrap::ScanTables WrapTables(const OwnScan& o) {
    jpegwrap::ScanTables t;
    t.components = o.scan.components;
    for (int c = 0; c < 3; ++c) {
        t.h[c] = o.scan.h[c];
        t.v[c] = o.scan.v[c];
        t.quantZigzag[c] = o.scan.quantZigzag[c];
        t.dc[c] = o.scan.dc[c];
        t.ac[c] = o.scan.ac[c];
    }
    t.restartInterval = o.scan.restartInterval;
    return t;
}

TEST(Decoder, OwnScansMatchDjpeg) {
    REQUIRE_TOOLS("djpeg");
    struct Case { const char* name; int w, h, layout, q; uint16_t restart; bool grey; };
    const Case cases[] = {
        {"2x1 q75", 120, 40, 0, 75, 0, false},   {"1x1 q50", 41, 23, 1, 50, 0, false},
        {"2x2 q90", 64, 48, 2, 90, 0, false},    {"4x1 q25", 70, 17, 3, 25, 0, false},
        {"2x1 restart 3", 100, 30, 0, 75, 3, false}, {"2x2 restart 1", 33, 33, 2, 60, 1, false},
        {"grey", 50, 30, 0, 75, 0, true},        {"tiny", 1, 1, 0, 75, 0, false},
    };
    testutil::ScratchDir dir;
    for (const Case& c : cases) {
        OwnScan own;
        EncodeOwn(c.w, c.h, c.layout, c.q, c.restart, c.grey, &own);
        decodemem::Options o;
        o.pixelBytes = c.grey ? 1 : 3;
        std::vector<uint8_t> ours;
        ASSERT_EQ(decodemem::Decode(own.scan, o, &ours), 0) << c.name;
        std::vector<uint8_t> jpg = jpegwrap::WrapScan(uint16_t(c.w), uint16_t(c.h), WrapTables(own), own.bytes.data(),
                                                      own.bytes.size());
        ASSERT_TRUE(testutil::WriteFile(dir.file("own.jpg"), jpg));
        testutil::Pnm peer;
        ASSERT_TRUE(Djpeg(dir.file("own.jpg"), dir.file("own.pnm"), &peer)) << c.name;
        const double psnr = Psnr(ours, peer.pixels);
        // The floor stays at 45 dB even for quality 25, because the quantisation loss is in the
        // scan and so is common to both decoders.
        EXPECT_GE(psnr, 45.0) << c.name;
        std::printf("own  %-40s %5.1f dB against djpeg\n", c.name, psnr);
        // and close to the source
        std::vector<uint8_t> src = encodemem::Photo(c.w, c.h, c.grey ? 8 : 24, 5);
        if (!c.grey) src = BgrToRgb(src);
        // Here the quantisation loss does count, so the floors are lower, and lowest for the
        // quality 25 case.
        EXPECT_GE(Psnr(ours, src), c.q >= 50 ? 28.0 : 24.0) << c.name;
    }
}

TEST(Decoder, PixelFormatsAgree) {
    OwnScan own;
    EncodeOwn(48, 24, 0, 75, 0, false, &own);
    std::vector<uint8_t> rgb, bgr, four, five;
    // The options carry over from one decode to the next: the default is three bytes with red
    // first, and once rgb is false the four-byte and two-byte runs are blue first as well.
    decodemem::Options o;
    ASSERT_EQ(decodemem::Decode(own.scan, o, &rgb), 0);
    o.rgb = false;
    ASSERT_EQ(decodemem::Decode(own.scan, o, &bgr), 0);
    o.pixelBytes = 4;
    ASSERT_EQ(decodemem::Decode(own.scan, o, &four), 0);
    o.pixelBytes = 2;
    ASSERT_EQ(decodemem::Decode(own.scan, o, &five), 0);
    ASSERT_EQ(BgrToRgb(bgr), rgb);
    for (size_t i = 0; i < 48 * 24; ++i) {
        ASSERT_EQ(four[i * 4], bgr[i * 3]);
        ASSERT_EQ(four[i * 4 + 2], bgr[i * 3 + 2]);
        // The two-byte format is a little-endian word with red in bits 10 to 14 and blue in bits 0
        // to 4. A red of 200 becomes 25. Comparing the whole of w >> 10 also requires bit 15 to be
        // clear.
        uint16_t w = uint16_t(five[i * 2] | (five[i * 2 + 1] << 8));
        ASSERT_EQ(w >> 10, bgr[i * 3 + 2] >> 3);
        ASSERT_EQ(w & 31, bgr[i * 3] >> 3);
    }
}

TEST(Decoder, ClipAndSmallBandsGiveTheSamePixels) {
    OwnScan own;
    EncodeOwn(75, 50, 2, 75, 0, false, &own);
    std::vector<uint8_t> full;
    ASSERT_EQ(decodemem::Decode(own.scan, {}, &full), 0);
    struct Case { uint16_t l, t, r, b; uint32_t budget; };
    // Clip edges are inclusive, and 0xFFFF reaches past the image. The small budget, 75 * 3 * 16 =
    // 3600 bytes, is one band of 16 rows, the height of a 2x2 MCU. The one-pixel clip at 17,17
    // lies in the second MCU both across and down.
    const Case cases[] = {{0, 0, 0xFFFF, 0xFFFF, 75 * 3 * 16}, {5, 3, 40, 20, 0x100000}, {17, 17, 17, 17, 75 * 3 * 16},
                          {0, 33, 74, 49, 0x100000}, {70, 0, 74, 49, 75 * 3 * 16}};
    for (const Case& c : cases) {
        decodemem::Options o;
        o.clip[0] = c.l;
        o.clip[1] = c.t;
        o.clip[2] = c.r;
        o.clip[3] = c.b;
        o.budget = c.budget;
        std::vector<uint8_t> part;
        ASSERT_EQ(decodemem::Decode(own.scan, o, &part), 0) << c.l << "," << c.t;
        // Right and bottom are cut to the last column, 74, and the last row, 49. The clip 5,3 to
        // 40,20 gives 36 by 18 pixels, or 1944 bytes.
        const int r = c.r > 74 ? 74 : c.r, b = c.b > 49 ? 49 : c.b, w = r - c.l + 1;
        ASSERT_EQ(part.size(), size_t(w) * (b - c.t + 1) * 3);
        for (int y = c.t; y <= b; ++y)
            for (int x = 0; x < w * 3; ++x)
                ASSERT_EQ(part[size_t(y - c.t) * w * 3 + x], full[size_t(y) * 75 * 3 + c.l * 3 + x]) << y << "," << x;
    }
}

TEST(Decoder, ClipOutsideTheImageIsRefused) {
    OwnScan own;
    EncodeOwn(16, 8, 0, 75, 0, false, &own);
    std::vector<uint8_t> out;
    decodemem::Options o;
    // The image is 16 by 8, so column 16 and, further down, row 8 are the first ones outside it.
    o.clip[0] = 16;
    EXPECT_EQ(decodemem::Decode(own.scan, o, &out), ERR_CLIP);
    o.clip[0] = 0;
    o.clip[1] = 8;
    EXPECT_EQ(decodemem::Decode(own.scan, o, &out), ERR_CLIP);
}

// Restart codes are not examined; a scan whose markers are out of order
// decodes like the original.
TEST(Decoder, RestartMarkersOutOfOrder) {
    OwnScan own;
    EncodeOwn(64, 32, 1, 75, 2, false, &own);
    std::vector<uint8_t> want, got;
    ASSERT_EQ(decodemem::Decode(own.scan, {}, &want), 0);
    std::vector<uint8_t> shuffled = own.bytes;
    int markers = 0;
    // In entropy-coded data an FF byte is followed by a stuffed 00, so FF with D0 to D7 can only
    // be a restart marker.
    for (size_t i = 0; i + 1 < shuffled.size(); ++i)
        if (shuffled[i] == 0xFF && shuffled[i + 1] >= 0xD0 && shuffled[i + 1] <= 0xD7) {
            // Numbers now run downwards: D0 becomes D7, D1 becomes D6. Since k never equals 7 - k,
            // no marker keeps its place in the cycle.
            shuffled[i + 1] = uint8_t(0xD7 - (markers++ % 8));
        }
    // Guards against a pass without markers: 32 MCUs with an interval of 2 should give 15.
    ASSERT_GT(markers, 4);
    own.scan.data = shuffled.data();
    ASSERT_EQ(decodemem::Decode(own.scan, {}, &got), 0);
    EXPECT_EQ(got, want);
}

// Bytes after the end of the data (no EOI dropped) and a scan cut short: the
// MCUs whose bits are there come out, the rest from zero bits.
TEST(Decoder, ShortAndPaddedScans) {
    OwnScan own;
    EncodeOwn(64, 64, 1, 75, 0, false, &own);
    std::vector<uint8_t> want, got;
    ASSERT_EQ(decodemem::Decode(own.scan, {}, &want), 0);
    std::vector<uint8_t> padded = own.bytes;
    // An end-of-image marker followed by stray bytes, all counted in the scan size.
    padded.insert(padded.end(), {0xFF, 0xD9, 0x00, 0x00, 0x12, 0x34});
    own.scan.data = padded.data();
    own.scan.size = padded.size();
    ASSERT_EQ(decodemem::Decode(own.scan, {}, &got), 0);
    EXPECT_EQ(got, want);
    own.scan.data = own.bytes.data();
    own.scan.size = own.bytes.size() / 2;
    ASSERT_EQ(decodemem::Decode(own.scan, {}, &got), 0);
    ASSERT_EQ(got.size(), want.size());
    // Checks the first 16 rows, two of the eight MCU rows, which half of the bytes is expected to
    // cover. The rest is only required to have the full size.
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + 64 * 3 * 16, got.begin()));
}

TEST(Decoder, HostileScans) {
    OwnScan own;
    EncodeOwn(32, 16, 0, 75, 0, false, &own);
    // A table is 16 counts, one per code length, followed by the symbols. Only two codes of length
    // 1 can exist, so a count of 12 is impossible.
    uint8_t overfull[28] = {12};   // 12 DC codes of length 1
    for (int i = 0; i < 12; ++i) overfull[16 + i] = uint8_t(i);
    // Two codes of length 2 are a valid set of lengths, so it is the symbol 16, too large for a
    // baseline DC difference, that has to be caught.
    uint8_t bigSymbol[28] = {0, 2};
    bigSymbol[16] = 0;
    bigSymbol[17] = 0x10;
    uint8_t zeroQuant[64] = {};
    struct Case { const char* name; int what; int16_t want; };
    const Case cases[] = {
        {"no entropy-coded bytes", 0, ERR_INPUT_TOO_SHORT},
        {"read fails", 1, ERR_READ},
        {"over-filled DC code lengths", 2, ERR_DC_TABLE},
        {"DC symbol 16", 3, ERR_DC_TABLE},
        {"width 0", 4, ERR_IMAGE_SIZE},
        {"quantiser 0", 5, ERR_QUANT_TABLE},
        {"sampling 3", 6, ERR_SAMPLING},
        {"no read callback result", 7, 0},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so one fault cannot hide the next.
        decodemem::Scan s = own.scan;
        decodemem::Options o;
        switch (c.what) {
        case 0: s.size = 0; break;
        case 1: o.failReadAt = 0; break;
        case 2: s.dc[0] = overfull; break;
        case 3: s.dc[1] = s.dc[2] = bigSymbol; break;
        case 4: s.width = 0; break;
        case 5: s.quantZigzag[1] = zeroQuant; break;
        case 6: s.h[0] = 3; break;
        case 7: s.size = 3; break;   // almost nothing: zero bits decode the rest
        }
        // Taken before the decode, so that the later comparison shows every block was given back,
        // on the error paths too.
        const int live = KernelLiveBlocks();
        std::vector<uint8_t> out;
        EXPECT_EQ(decodemem::Decode(s, o, &out), c.want) << c.name;
        EXPECT_EQ(GetCodecState()->runState, CODEC_IDLE) << c.name;
        EXPECT_EQ(KernelLiveBlocks(), live) << c.name;
    }
}

TEST(Decoder, WidestImage) {
    // 65535 x 8 from a few bytes: every MCU decodes from zero bits.
    std::vector<uint8_t> bytes(16, 0);
    OwnScan own;
    // This small encode only supplies the tables; its size and data are replaced below.
    EncodeOwn(16, 8, 1, 75, 0, false, &own);
    decodemem::Scan s = own.scan;
    // The largest 16-bit width needs 8192 MCUs of 8 pixels, which is 65536 columns and no longer
    // fits in 16 bits; nor do the 196605 bytes of a row.
    s.width = 65535;
    s.height = 8;
    s.data = bytes.data();
    s.size = bytes.size();
    std::vector<uint8_t> out;
    EXPECT_EQ(decodemem::Decode(s, {}, &out), 0);
    EXPECT_EQ(out.size(), size_t(65535) * 8 * 3);
}

// ---- the viewer's row-callback decoder ----

struct Delivery {
    // Rows are copied during the callback, in the order of delivery, so the checks do not depend
    // on the decoder's buffers afterwards.
    std::vector<std::vector<uint8_t>> rows;
    int calls = 0;
    // A negative value never stops the run; otherwise the call with this number asks for the stop.
    int stopAfter = -1;
    // Set by DecodeLines, because the callback is told the number of rows but not their length.
    size_t rowBytes = 0;
};
// The callback's user value is a 32-bit integer and cannot carry a pointer everywhere, so the
// current delivery is reached through this global.
Delivery* g_delivery = nullptr;

// Receives count rows lying back to back, and checks that the user value from the settings arrives
// unchanged. Returning 1 continues and 2 stops the decode.
int16_t collect(BitmapHandle*, uint8_t* rows, uint16_t count, int32_t user) {
    Delivery& d = *g_delivery;
    EXPECT_EQ(user, 77);
    for (uint16_t i = 0; i < count; ++i) d.rows.emplace_back(rows + i * d.rowBytes, rows + (i + 1) * d.rowBytes);
    ++d.calls;
    return (d.stopAfter >= 0 && d.calls >= d.stopAfter) ? 2 : 1;
}

// Runs the line decoder with every row of a band in a block of its own.
int16_t DecodeLines(const decodemem::Scan& scan, uint16_t mode, const uint8_t* colRep, const uint8_t* rowRep,
                    uint16_t outWidth, Delivery* d) {
    decodemem::Options o;
    // Room for one MCU row: 40 pixels wide with a vertical factor of 2 gives 40 * 3 * 8 * 2 = 1920
    // bytes.
    o.budget = uint32_t(scan.width) * 3 * 8 * scan.v[0];
    // As the viewer does: red first for a red-first bitmap, through the writer
    // at size and through the decoder's own swap when scaled.
    o.rgb = mode == 1;
    BitmapHandle bitmap{};
    bitmap.width = int16_t(outWidth);
    bitmap.colorOrder = COLOR_ORDER_RGB;
    // The settings are global and will point to the local bitmap and the caller's tables, so they
    // are put back to mode 1 without a callback before returning.
    DecoderSettings* ds = GetDecoderSettings();
    *ds = DecoderSettings{mode, colRep, rowRep, collect, 77, &bitmap, 0};
    g_delivery = d;
    d->rowBytes = size_t(outWidth) * 3;
    // The row size is rounded up to a multiple of four: 40 pixels stay at 120 bytes, 41 would go
    // from 123 to 124.
    int16_t rc = decodemem::DecodeSeparateRows(scan, o, (outWidth * 3 + 3) & ~3u);
    *ds = DecoderSettings{1, nullptr, nullptr, nullptr, 0, nullptr, 0};
    return rc;
}

TEST(Decoder, LineCallbackGetsEveryRowFromSeparateBlocks) {
    OwnScan own;
    EncodeOwn(40, 37, 2, 75, 0, false, &own);
    std::vector<uint8_t> want;
    ASSERT_EQ(decodemem::Decode(own.scan, {}, &want), 0);
    Delivery d;
    ASSERT_EQ(DecodeLines(own.scan, 1, nullptr, nullptr, 40, &d), 0);
    // Three MCU rows of 16 decode 48 rows, but the 11 below the image must not be delivered.
    ASSERT_EQ(d.rows.size(), 37u);
    EXPECT_EQ(d.calls, 37);   // no two rows lie back to back here
    for (int y = 0; y < 37; ++y)
        ASSERT_TRUE(std::equal(d.rows[y].begin(), d.rows[y].end(), want.begin() + y * 120)) << y;
}

TEST(Decoder, LineCallbackScaledRows) {
    OwnScan own;
    EncodeOwn(16, 8, 1, 75, 0, false, &own);
    std::vector<uint8_t> want;
    ASSERT_EQ(decodemem::Decode(own.scan, {}, &want), 0);
    std::vector<uint8_t> cols(64, 0), rowsRep(32, 0);
    for (int i = 0; i < 16; ++i) cols[i] = uint8_t(i % 2 ? 0 : 2);   // 16 wide again, even columns doubled
    // Source rows are delivered twice and once in turn, so 8 rows become 12, each in a call of its
    // own.
    const uint8_t rep3[8] = {2, 1, 2, 1, 2, 1, 2, 1};
    std::copy(rep3, rep3 + 8, rowsRep.begin());
    Delivery d;
    ASSERT_EQ(DecodeLines(own.scan, 3, cols.data(), rowsRep.data(), 16, &d), 0);
    ASSERT_EQ(d.calls, 12);
    const int srcRow[12] = {0, 0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7};
    for (int i = 0; i < 12; ++i)
        for (int x = 0; x < 16; ++x) {
            // Output columns come in pairs from the even source column: columns 4 and 5 both show
            // source column 4.
            int sx = (x / 2) * 2;
            ASSERT_EQ(d.rows[i][x * 3], want[srcRow[i] * 48 + sx * 3]) << i << "," << x;
            ASSERT_EQ(d.rows[i][x * 3 + 1], want[srcRow[i] * 48 + sx * 3 + 1]) << i << "," << x;
        }
    // In mode 2 a count of 0 drops the row, which leaves source rows 0, 2, 4 and 6.
    const uint8_t rep2[8] = {1, 0, 1, 0, 1, 0, 1, 0};
    std::copy(rep2, rep2 + 8, rowsRep.begin());
    Delivery d2;
    ASSERT_EQ(DecodeLines(own.scan, 2, cols.data(), rowsRep.data(), 16, &d2), 0);
    ASSERT_EQ(d2.rows.size(), 4u);
    // Output column 1 is the second copy of source column 0, hence the different column offsets.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d2.rows[i][1 * 3 + 1], want[(2 * i) * 48 + 0 * 3 + 1]);
}

TEST(Decoder, LineCallbackStopCancels) {
    OwnScan own;
    EncodeOwn(32, 64, 0, 75, 0, false, &own);
    Delivery d;
    // The very first callback asks for the stop, with nearly all of the 64 rows still to come. The
    // run must report the cancellation and make no further call.
    d.stopAfter = 1;
    EXPECT_EQ(DecodeLines(own.scan, 1, nullptr, nullptr, 32, &d), ERR_CANCELLED);
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(GetCodecState()->runState, CODEC_IDLE);
}

}  // namespace
