// JTIF container: structure checked by libtiff's tools, pixels by re-wrapping
// the tile and its tables as a JFIF stream for djpeg, and damaged directories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/compress.h"
#include "codec/dfront.h"
#include "containertest.h"
#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "platform/kernel.h"
#include "tests/support/testutil.h"

namespace {

using containertest::Psnr;
using testutil::Quote;

// Neither side is a multiple of 8, so the last column and row of blocks are partly padding. The
// image also has to fit one tile, because Rewrap copies only the first.
constexpr int kW = 37, kH = 23;

// Leaves two copies of one photo in the scratch directory: s.pnm as the reference for PSNR and
// s.tif, uncompressed, as the compressor's input. False if either step fails.
bool MakeSource(const testutil::ScratchDir& d, bool grey) {
    if (!testutil::WritePnm(d.file("s.pnm"), containertest::MakePhoto(kW, kH, grey))) return false;
    return testutil::Run("convert " + Quote(d.file("s.pnm")) + " -compress none " + Quote(d.file("s.tif"))) == 0;
}

// Looks tag up in a little-endian directory assumed to start at offset 8: a 16-bit entry count,
// then 12-byte entries from offset 10. Returns the field type, or 0 when the tag is absent, in
// which case count and value keep what the caller put there. Nothing is bounds-checked, so the
// file must be known to be long enough.
uint16_t Entry(const std::vector<uint8_t>& f, uint16_t tag, uint32_t* count, uint32_t* value) {
    const uint16_t n = load_u16le(&f[8]);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* e = &f[10 + 12 * i];
        if (load_u16le(e) == tag) {
            *count = load_u32le(e + 4);
            *value = load_u32le(e + 8);
            return load_u16le(e + 2);
        }
    }
    return 0;
}

// The tile and its tables as a JFIF stream (one tile only).
std::vector<uint8_t> Rewrap(const std::vector<uint8_t>& f) {
    uint32_t n, c;
    Entry(f, 277, &c, &n);
    // SamplesPerPixel is a SHORT in the low half of the field.
    n &= 0xFFFF;
    // sub packs two SHORTs, horizontal sampling in the low half and vertical in the high half. The
    // preset 0x10002 means 2x1 and stands if tag 530 is absent.
    uint32_t w, h, q, dc, ac, off, cnt, sub = 0x10002;
    Entry(f, 256, &c, &w);
    Entry(f, 257, &c, &h);
    Entry(f, 519, &c, &q);
    Entry(f, 520, &c, &dc);
    Entry(f, 521, &c, &ac);
    Entry(f, 324, &c, &off);
    Entry(f, 325, &c, &cnt);
    if (n == 3) Entry(f, 530, &c, &sub);
    // off and cnt are positions of arrays, not the values themselves, so one more read gives the
    // tile's position and length.
    const uint32_t tile = load_u32le(&f[off]), bytes = load_u32le(&f[cnt]);
    std::vector<uint8_t> o = {0xFF, 0xD8};
    auto seg = [&](uint8_t code, const std::vector<uint8_t>& data) {
        // A JPEG segment length counts its own two bytes but not the marker: three quantization
        // tables make 3 * 65 = 195 data bytes and a length of 197.
        o.insert(o.end(), {0xFF, code, uint8_t((data.size() + 2) >> 8), uint8_t(data.size() + 2)});
        o.insert(o.end(), data.begin(), data.end());
    };
    std::vector<uint8_t> dqt, dht;
    for (uint32_t k = 0; k < n; ++k) {
        dqt.push_back(uint8_t(k));
        // Tag 519 leads to an array of n offsets, each pointing to 64 bare bytes. The id byte
        // pushed before them is what a DQT segment needs in front of each table.
        const uint8_t* t = &f[load_u32le(&f[q + 4 * k])];
        dqt.insert(dqt.end(), t, t + 64);
    }
    for (int cls = 0; cls < 2; ++cls)
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* t = &f[load_u32le(&f[(cls ? ac : dc) + 4 * k])];
            // A Huffman table has no stored length. It is 16 counts plus as many symbols as they
            // add up to, so 12 DC symbols give 28 bytes.
            uint32_t size = 16;
            for (int i = 0; i < 16; ++i) size += t[i];
            // The class goes in the high nibble and the id in the low one, so AC table 1 becomes
            // 0x11.
            dht.push_back(uint8_t((cls << 4) | k));
            dht.insert(dht.end(), t, t + size);
        }
    seg(0xDB, dqt);
    seg(0xC4, dht);
    std::vector<uint8_t> sof = {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), uint8_t(n)};
    for (uint32_t k = 0; k < n; ++k)
        sof.insert(sof.end(), {uint8_t(k + 1), uint8_t(k == 0 ? ((sub & 0xFFFF) << 4) | (sub >> 16) : 0x11), uint8_t(k)});
    seg(0xC0, sof);
    std::vector<uint8_t> sos = {uint8_t(n)};
    // Component k uses DC and AC table k, matching the ids given in the DHT segment.
    for (uint32_t k = 0; k < n; ++k) sos.insert(sos.end(), {uint8_t(k + 1), uint8_t((k << 4) | k)});
    // Coefficients 0 to 63 with no successive approximation, as a baseline scan requires.
    sos.insert(sos.end(), {0, 63, 0});
    seg(0xDA, sos);
    o.insert(o.end(), f.begin() + tile, f.begin() + tile + bytes);
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

// Our decoding through a 24-bit TIFF, read back by ImageMagick as top-first pixels.
bool DecodeOurs(const testutil::ScratchDir& d, const std::string& in, testutil::Pnm* out, int16_t* rc) {
    *rc = DecompressToTiff(in.c_str(), d.file("ours.tif").c_str(), 8);
    // The code stays in rc, so the caller can print it when the assertion fails.
    if (*rc != 1) return false;
    return testutil::Run("convert " + Quote(d.file("ours.tif")) + " " + Quote(d.file("ours.ppm"))) == 0 &&
           testutil::ReadPnm(d.file("ours.ppm"), out);
}

TEST(Jtif, StructureAndPixelsForEveryKind) {
    if (!testutil::HaveTool("djpeg") || !testutil::HaveTool("tiffinfo")) GTEST_SKIP();
    struct Case {
        const char* name;
        bool grey;
        CompressedKind kind;
    };
    const Case cases[] = {{"2x1", false, KIND_V2_JTIF}, {"1x1", false, KIND_JTIF}, {"2x2", false, KIND_V1_JTIF},
                          {"grey", true, KIND_JTIF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::ScratchDir d;
        ASSERT_TRUE(MakeSource(d, c.grey));
        const std::string out = d.file("o.jtf");
        ASSERT_EQ(CompressTiffFile(d.file("s.tif").c_str(), out.c_str(), c.kind, 60, 0), 1);
        std::vector<uint8_t> f = testutil::ReadFile(out);
        // Stops here on a short file, since Entry and Rewrap index into f unchecked.
        ASSERT_GT(f.size(), 400u);
        EXPECT_EQ(load_u16le(&f[8]), c.grey ? 21 : 24);
        uint32_t count, value;
        EXPECT_EQ(Entry(f, 259, &count, &value), 4);   // Compression as LONG
        EXPECT_EQ(value, 6u);
        // Three SHORTs do not fit in a four-byte field, so a colour file holds an offset: 10 + 12
        // * 24 + 4 = 302, just past the directory and its next-directory link.
        EXPECT_EQ(Entry(f, 258, &count, &value), 3);
        EXPECT_EQ(value, c.grey ? 266u : 302u);
        EXPECT_EQ(Entry(f, 274, &count, &value), 3);
        EXPECT_EQ(value & 0xFFFF, 3u);                   // top-down source rows
        std::string info;
        EXPECT_EQ(testutil::Run("tiffinfo " + Quote(out) + " 2>&1", &info), 0);
        EXPECT_NE(info.find("Image Width: 37 Image Length: 23"), std::string::npos) << info;
        testutil::WriteFile(d.file("w.jpg"), Rewrap(f));
        std::string err;
        ASSERT_EQ(testutil::Run("djpeg -nosmooth -pnm " + Quote(d.file("w.jpg")) + " > " + Quote(d.file("dj.pnm")) +
                                " 2>" + Quote(d.file("dj.err"))),
                  0);
        // djpeg reports corrupt data as warnings on stderr, so the output must be empty as well as
        // the exit code zero.
        EXPECT_TRUE(testutil::ReadFile(d.file("dj.err")).empty());
        testutil::Pnm dj, src, ours;
        ASSERT_TRUE(testutil::ReadPnm(d.file("dj.pnm"), &dj));
        ASSERT_TRUE(testutil::ReadPnm(d.file("s.pnm"), &src));
        EXPECT_GE(Psnr(dj.pixels, src.pixels), 26.0);
        int16_t rc = 0;
        if (!c.grey) {
            ASSERT_TRUE(DecodeOurs(d, out, &ours, &rc)) << rc;
            // The bound is far tighter than the 26 dB against the source, because both decoders
            // start from the same coefficients and the compression loss cancels out.
            EXPECT_GE(Psnr(dj.pixels, ours.pixels), 45.0);
        }
    }
}

TEST(Jtif, DamagedDirectories) {
    if (!testutil::HaveTool("convert")) GTEST_SKIP();
    testutil::ScratchDir d;
    ASSERT_TRUE(MakeSource(d, false));
    const std::string out = d.file("o.jtf");
    ASSERT_EQ(CompressTiffFile(d.file("s.tif").c_str(), out.c_str(), KIND_V2_JTIF, 60, 0), 1);
    const std::vector<uint8_t> base = testutil::ReadFile(out);
    uint32_t c, dcOff, acOff, tiles;
    Entry(base, 520, &c, &dcOff);
    Entry(base, 521, &c, &acOff);
    Entry(base, 324, &c, &tiles);
    const uint32_t dc0 = load_u32le(&base[dcOff]), ac0 = load_u32le(&base[acOff]);
    // Gives an entry's position in the file; adding 2 reaches its type, 4 its count and 8 its
    // value.
    auto entryAt = [&](uint16_t tag) {
        for (uint16_t i = 0; i < load_u16le(&base[8]); ++i)
            if (load_u16le(&base[10 + 12 * i]) == tag) return size_t(10 + 12 * i);
        return size_t(0);
    };
    struct Patch {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        int16_t want;
    };
    std::vector<uint8_t> big(4, 0);
    store_u32le(big.data(), 70000);
    std::vector<uint8_t> many(4, 0);
    store_u32le(many.data(), 16384);
    // A want of 0 accepts any negative code. Sixteen counts of 255 claim 4080 symbols; twelve
    // codes of length 1 cannot exist, as one bit makes only two. Position 308 follows the three
    // BitsPerSample SHORTs at 302.
    const Patch patches[] = {
        {"dc counts above 12", dc0, std::vector<uint8_t>(16, 255), ERR_FORMAT},
        {"ac counts above 162", ac0, std::vector<uint8_t>(16, 255), ERR_FORMAT},
        {"dc over-subscribed", dc0, {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ERR_FORMAT},
        {"width above 16 bits", entryAt(256) + 8, big, ERR_FORMAT},
        {"tile count 2 for 1 tile", entryAt(325) + 4, {2, 0, 0, 0}, ERR_FORMAT},
        {"tile count 16384", entryAt(324) + 4, many, ERR_FORMAT},
        {"tile count 0", entryAt(324) + 4, {0, 0, 0, 0}, ERR_FORMAT},
        {"samples 4", entryAt(277) + 8, {4, 0}, ERR_FORMAT},
        {"compression short", entryAt(259) + 2, {3, 0}, ERR_FORMAT},
        {"jpegproc 1", entryAt(512) + 8, {1, 0}, ERR_FORMAT},
        {"tag 529", entryAt(528), {0x11, 0x02}, ERR_FORMAT},
        {"reference values", 308, {1}, ERR_FORMAT},
        {"tile tables past the file", entryAt(324) + 8, {0xF0, 0xFF, 0xFF, 0x00}, 0},
        {"entry count 19", 8, {19, 0}, ERR_FORMAT},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        ASSERT_NE(p.at, 0u);
        std::vector<uint8_t> f = base;
        std::copy(p.bytes.begin(), p.bytes.end(), f.begin() + p.at);
        testutil::WriteFile(d.file("x.jtf"), f);
        // The block count taken before the call must be restored after it, so a refused file may
        // not leak memory.
        const int32_t blocks = KernelLiveBlocks();
        const int16_t rc = DecompressToTiff(d.file("x.jtf").c_str(), d.file("x.tif").c_str(), 8);
        if (p.want == 0) EXPECT_LT(rc, 0);
        else EXPECT_EQ(rc, p.want);
        EXPECT_EQ(KernelLiveBlocks(), blocks);
    }
    // Every prefix fails cleanly.
    for (size_t n = 0; n < tiles + 8; n += 3) {
        SCOPED_TRACE(n);
        testutil::WriteFile(d.file("x.jtf"), std::vector<uint8_t>(base.begin(), base.begin() + n));
        EXPECT_LT(DecompressToTiff(d.file("x.jtf").c_str(), d.file("x.tif").c_str(), 8), 0);
    }
}

// Single values stored in their fields, as TIFF 6.0 has them, read the same.
TEST(Jtif, SingleValuesInlineAreAccepted) {
    if (!testutil::HaveTool("convert")) GTEST_SKIP();
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        testutil::ScratchDir d;
        ASSERT_TRUE(MakeSource(d, grey));
        ASSERT_EQ(CompressTiffFile(d.file("s.tif").c_str(), d.file("o.jtf").c_str(), KIND_JTIF, 60, 0), 1);
        std::vector<uint8_t> f = testutil::ReadFile(d.file("o.jtf"));
        // With one tile these arrays hold one LONG each. The table arrays do so only for grey;
        // colour has three offsets, which cannot be inline.
        std::vector<uint16_t> tags = {324, 325};
        if (grey) tags.insert(tags.end(), {519, 520, 521});
        for (uint16_t i = 0; i < load_u16le(&f[8]); ++i) {
            uint8_t* e = &f[10 + 12 * i];
            const uint16_t tag = load_u16le(e);
            if (tag == 258 && grey) store_u32le(e + 8, 8);
            for (uint16_t t : tags)
                if (tag == t) store_u32le(e + 8, load_u32le(&f[load_u32le(e + 8)]));
        }
        testutil::WriteFile(d.file("inline.jtf"), f);
        testutil::Pnm a, b;
        ASSERT_EQ(containertest::DecodeOurs(d.file("o.jtf"), &a), 1);
        ASSERT_EQ(containertest::DecodeOurs(d.file("inline.jtf"), &b), 1);
        // Only the directory differs, so the pixels must match exactly.
        EXPECT_EQ(a.pixels, b.pixels);
    }
}

TEST(Jtif, PeerJpegInTiffIsRefused) {
    if (!testutil::HaveTool("tiffcp")) GTEST_SKIP();
    testutil::ScratchDir d;
    ASSERT_TRUE(MakeSource(d, false));
    // libtiff writes JPEG as compression 7, whereas JTIF files carry 6.
    ASSERT_EQ(testutil::Run("tiffcp -c jpeg " + Quote(d.file("s.tif")) + " " + Quote(d.file("p.tif"))), 0);
    EXPECT_LT(DecompressToTiff(d.file("p.tif").c_str(), d.file("x.tif").c_str(), 8), 0);
}

}  // namespace
