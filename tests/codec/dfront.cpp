// Decompression front ends: every target type read back by a peer and held
// against our bitmap decoding, the type checks, and no target left behind a
// failure.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/compress.h"
#include "codec/dfront.h"
#include "containertest.h"
#include "platform/kernel.h"
#include "tests/support/peers.h"

namespace {

using containertest::DecodeOurs;
using containertest::Psnr;
using containertest::ReadWithPeer;
using testutil::Quote;

// Neither side is a multiple of 8, so edge blocks are cut, and a 24-bit row of 159 bytes needs
// padding in a BMP. Both fit in one byte, which the handmade Targa header below depends on.
constexpr int kW = 53, kH = 35;

// One conversion to test. The type numbers are one list shared by the front ends, but each front
// accepts only its own: 8 is 24-bit TIFF and is refused by DecompressToGif.
struct Target {
    const char* name;
    int16_t (*front)(const char*, const char*, DecompressOutputType);
    DecompressOutputType type;
    const char* ext;
    double minPsnr;      // against our 24-bit decoding; 0: structure only
};
// Limits follow the depth: 12 dB for 16 colours, 25 for 8-bit output, 30 for 16-bit Targa. 100
// asks for identical pixels, since by the usual formula a single sample off by 1 among the 53 * 35
// * 3 = 5565 gives only about 85.6 dB. FailedTargetLeavesNoFile picks entries by index, so the
// order matters.
const Target kTargets[] = {
    {"targa 8", DecompressToTarga, 0, "tga", 25},   {"targa 16", DecompressToTarga, 1, "tga", 30},
    {"targa 24", DecompressToTarga, 2, "tga", 100}, {"targa 32", DecompressToTarga, 3, "tga", 100},
    {"gif", DecompressToGif, 10, "gif", 25},        {"bmp 4", DecompressToBmp, 4, "bmp", 12},
    {"bmp 8", DecompressToBmp, 5, "bmp", 25},       {"bmp 24", DecompressToBmp, 24, "bmp", 100},
    {"bmp 4 core", DecompressToBmp, 104, "bmp", 12}, {"bmp 8 core", DecompressToBmp, 108, "bmp", 25},
    {"bmp 24 core", DecompressToBmp, 124, "bmp", 100}, {"tiff 8", DecompressToTiff, 7, "tif", 25},
    {"tiff 24", DecompressToTiff, 8, "tif", 100},   {"tiff 16", DecompressToTiff, 16, "tif", 0},
    {"pcx 8", DecompressToPcx, 9, "pcx", 25},       {"pcx 24", DecompressToPcx, 11, "pcx", 100},
};

struct Input {
    const char* name;
    CompressedKind kind;
    const char* ext;
};
const Input kInputs[] = {{"jfif", KIND_V2_JFIF, "jff"}, {"jtif", KIND_V1_JTIF, "jtf"}, {"own", KIND_VORN, "cmp"}};

// The photograph in d as s.ppm and, by convert, s.bmp: a BMP source, whose rows
// the own format keeps bottom first.
void MakeBmpSource(const testutil::ScratchDir& d) {
    // A fatal assertion here returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(testutil::WritePnm(d.file("s.ppm"), containertest::MakePhoto(kW, kH)));
    ASSERT_EQ(testutil::Run("convert " + Quote(d.file("s.ppm")) + " " + Quote(d.file("s.bmp"))), 0);
}

// That source compressed as JFIF at 60: *src, in.jff.
void MakeJfifSource(const testutil::ScratchDir& d, std::string* src) {
    ASSERT_NO_FATAL_FAILURE(MakeBmpSource(d));
    *src = d.file("in.jff");
    // Leaves s.ppm, s.bmp and in.jff in the directory; FailedTargetLeavesNoFile checks for exactly
    // these three.
    ASSERT_EQ(CompressBmpFile(d.file("s.bmp").c_str(), src->c_str(), KIND_JFIF, 60, 0), 1);
}

TEST(DecompressFrontEnds, EveryTargetMatchesOurBitmap) {
    REQUIRE_TOOLS("convert");
    testutil::ScratchDir d;
    ASSERT_NO_FATAL_FAILURE(MakeBmpSource(d));
    for (const Input& in : kInputs) {
        const std::string src = d.file(std::string("in.") + in.ext);
        ASSERT_EQ(CompressBmpFile(d.file("s.bmp").c_str(), src.c_str(), in.kind, in.kind == KIND_VORN ? 40 : 60, 0),
                  1);
        testutil::Pnm ours;
        // Our own 24-bit decoding is the reference for the targets, so that their limits measure
        // the writer and not the JPEG loss.
        ASSERT_EQ(DecodeOurs(src, &ours), 1);
        testutil::Pnm source;
        ASSERT_TRUE(testutil::ReadPnm(d.file("s.ppm"), &source));
        // Ties the reference to the original photograph; without this a wrong decoding shared by
        // bitmap and targets would pass.
        EXPECT_GE(Psnr(ours.pixels, source.pixels), 26.0) << in.name;
        for (const Target& t : kTargets) {
            SCOPED_TRACE(std::string(in.name) + " to " + t.name);
            const std::string out = d.file(std::string("out.") + t.ext);
            ASSERT_EQ(t.front(src.c_str(), out.c_str(), t.type), 1);
            if (t.minPsnr == 0) {
                // 5-5-5 words in 5-bit samples: the peers unpack them differently.
                std::string info;
                EXPECT_EQ(testutil::Run("tiffinfo " + Quote(out) + " 2>&1", &info), 0);
                EXPECT_NE(info.find("Bits/Sample: 5"), std::string::npos) << info;
                std::remove(out.c_str());
                continue;
            }
            testutil::Pnm peer;
            ASSERT_TRUE(ReadWithPeer(d, out, &peer));
            ASSERT_EQ(peer.width, kW);
            ASSERT_EQ(peer.height, kH);
            EXPECT_GE(Psnr(peer.pixels, ours.pixels), t.minPsnr);
            // Several targets share an extension and so a name. Removing the file keeps the next
            // pass from reading an old result.
            std::remove(out.c_str());
        }
    }
}

TEST(DecompressFrontEnds, GreyJtifToEightBitTiffIsStreamedGrey) {
    REQUIRE_TOOLS("convert", "tiffinfo");
    testutil::ScratchDir d;
    ASSERT_TRUE(testutil::WritePnm(d.file("s.pgm"), containertest::MakePhoto(kW, kH, true)));
    ASSERT_EQ(testutil::Run("convert " + Quote(d.file("s.pgm")) + " -compress none " + Quote(d.file("s.tif"))), 0);
    ASSERT_EQ(CompressTiffFile(d.file("s.tif").c_str(), d.file("g.jtf").c_str(), KIND_JTIF, 60, 0), 1);
    ASSERT_EQ(DecompressToTiff(d.file("g.jtf").c_str(), d.file("g.tif").c_str(), 7), 1);
    std::string info;
    ASSERT_EQ(testutil::Run("tiffinfo " + Quote(d.file("g.tif")) + " 2>&1", &info), 0);
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
    // The photometric tag must say plain grey; a palette image would also show 8 bits per sample.
    EXPECT_NE(info.find("min-is-black"), std::string::npos) << info;
    testutil::Pnm ours, peer;
    ASSERT_EQ(DecodeOurs(d.file("g.jtf"), &ours), 1);
    ASSERT_TRUE(ReadWithPeer(d, d.file("g.tif"), &peer));
    EXPECT_GE(Psnr(peer.pixels, ours.pixels), 100.0);
}

TEST(DecompressFrontEnds, TypesOutsideTheTableAndOtherFiles) {
    REQUIRE_TOOLS("convert");
    testutil::ScratchDir d;
    std::string src;
    ASSERT_NO_FATAL_FAILURE(MakeJfifSource(d, &src));
    struct Case {
        int16_t (*front)(const char*, const char*, DecompressOutputType);
        DecompressOutputType type;
    };
    // Several of these numbers are valid elsewhere: 4 is a BMP type, 8 and 9 belong to TIFF and
    // PCX, 10 to GIF and 24 to BMP. Each front must check against its own types, and before it
    // creates the output.
    const Case cases[] = {{DecompressToBmp, 6},  {DecompressToBmp, 105}, {DecompressToTarga, 4}, {DecompressToGif, 8},
                          {DecompressToTiff, 9}, {DecompressToPcx, 10},  {DecompressToPcx, 24}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.front(src.c_str(), d.file("o.x").c_str(), c.type), ERR_OUTPUT_TYPE) << c.type;
        EXPECT_TRUE(testutil::ReadFile(d.file("o.x")).empty());
    }
    EXPECT_EQ(DecompressToTiff(d.file("s.bmp").c_str(), d.file("o.tif").c_str(), 8), ERR_FORMAT);
    BitmapHandle b;
    std::memset(&b, 0, sizeof(b));
    InitBitmapHandle(&b, 4, 4, 16);
    ASSERT_EQ(AllocateBitmap(&b, STORAGE_MEMORY), 1);
    EXPECT_EQ(DecompressToBitmap(src.c_str(), &b, 3), ERR_BAD_REQUEST);
    FreeBitmap(&b);
}

// A writer that fails leaves neither its file nor the driver's Targa header.
// The decoder never writes the fourth byte of a 32-bit pixel: it must be 0 in
// the file, not what the heap or an earlier run left (both dirtied on purpose:
// a 24-bit run first, whose cut MCUs go through the same scratch rows).
TEST(DecompressFrontEnds, ThirtyTwoBitTargaHasZeroFourthBytes) {
    testutil::ScratchDir d;
    // An 18-byte header for uncompressed 24-bit pixels, with the sizes in the low bytes at 12 and
    // 14 and descriptor 0, which means bottom row first.
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, kW, 0, kH, 0, 24, 0};
    for (int i = 0; i < kW * kH * 3; ++i) tga.push_back(uint8_t(i * 7));
    ASSERT_TRUE(testutil::WriteFile(d.file("s.tga"), tga));
    ASSERT_EQ(CompressTargaFile(d.file("s.tga").c_str(), d.file("s.cmp").c_str(), KIND_VORN, 50, 0, 0), 1);
    std::vector<void*> blocks;
    // The blocks are held together before any is freed, so that they are five separate pieces of
    // dirtied heap. 212 is one 32-bit row of 53 pixels, and 6360 is thirty of them.
    for (uint32_t n : {212u, 6360u, 8192u, 30000u, 65000u}) {
        void* p = AllocFar(n);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xA5, n);
        blocks.push_back(p);
    }
    for (void* p : blocks) FreeFar(p);
    ASSERT_EQ(DecompressToTarga(d.file("s.cmp").c_str(), d.file("o.tga").c_str(), 2), 1);
    ASSERT_EQ(DecompressToTarga(d.file("s.cmp").c_str(), d.file("o.tga").c_str(), 3), 1);
    const std::vector<uint8_t> out = testutil::ReadFile(d.file("o.tga"));
    ASSERT_EQ(out.size(), 18u + 4u * kW * kH);
    int nonzero = 0;
    // The first fourth byte is at 18 + 3 = 21, and the others follow at steps of 4.
    for (size_t k = 18 + 3; k < out.size(); k += 4) nonzero += out[k] != 0;
    EXPECT_EQ(nonzero, 0);
}

TEST(DecompressFrontEnds, FailedTargetLeavesNoFile) {
    REQUIRE_TOOLS("convert");
    testutil::ScratchDir d;
    std::string src;
    ASSERT_NO_FATAL_FAILURE(MakeJfifSource(d, &src));
    // Targa 8 and 24, GIF, BMP 8 and 24, TIFF 24, PCX 8 and 24, by their place in kTargets.
    const Target* picks[] = {&kTargets[0], &kTargets[2], &kTargets[4], &kTargets[6], &kTargets[7],
                             &kTargets[12], &kTargets[14], &kTargets[15]};
    for (const Target* t : picks) {
        SCOPED_TRACE(t->name);
        // Failing the first, second and third write in turn stops the writers at different stages,
        // from nothing written to a partly written file.
        for (int nth = 1; nth <= 3; ++nth) {
            const std::string out = d.file(std::string("f.") + t->ext);
            const int32_t blocks = KernelLiveBlocks(), files = KernelOpenFiles();
            KernelFailCall(FAULT_WRITE, nth);
            const int16_t rc = t->front(src.c_str(), out.c_str(), t->type);
            // Disarmed before anything else, so that a fault not yet used up cannot strike a later
            // write.
            KernelFailCall(FAULT_WRITE, 0);
            if (rc == 1) {   // that write was not made
                // This output is a good one, but it must go, or the directory listing of a later
                // pass would find it.
                std::remove(out.c_str());
                continue;
            }
            EXPECT_LT(rc, 0);
            // Comparing the whole listing catches a leftover temporary file under another name as
            // well as the target itself.
            EXPECT_EQ(d.list(), (std::vector<std::string>{"in.jff", "s.bmp", "s.ppm"}));
            EXPECT_EQ(KernelLiveBlocks(), blocks);
            EXPECT_EQ(KernelOpenFiles(), files);
        }
    }
}

}  // namespace
