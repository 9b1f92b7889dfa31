// Grey JTIF files: BitsPerSample is stored inline, and files written with the
// value at an offset (as this engine once did) still probe as 8 bits and decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/compress.h"
#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/probe.h"
#include "imagelib/tiffwrite.h"
#include "support/testutil.h"

namespace {

// The directory entry of tag in a little-endian file with its directory at 8; nullptr when absent.
uint8_t* FindEntry(std::vector<uint8_t>& f, uint16_t tag) {
    const uint16_t n = load_u16le(&f[8]);
    for (uint16_t i = 0; i < n; ++i)
        if (load_u16le(&f[10 + 12 * i]) == tag) return &f[10 + 12 * i];
    return nullptr;
}

TEST(JtifBits, GreyBitsInlineAndTheOffsetFormProbesAsEight) {
    testutil::ScratchDir d;
    BitmapHandle grey{};
    InitBitmapHandle(&grey, 40, 24, 8);
    ASSERT_EQ(AllocateBitmap(&grey, STORAGE_MEMORY), 1);
    std::vector<uint8_t> row(grey.rowBytes);
    for (int16_t y = 0; y < 24; ++y) {
        for (size_t x = 0; x < row.size(); ++x) row[x] = uint8_t(x * 6 + y * 3);
        PutBitmapRow(&grey, row.data(), y, grey.rowBytes);
    }
    for (int i = 0; i < 256; ++i) grey.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    ASSERT_EQ(SaveTiffImage(d.file("g.tif").c_str(), &grey, 8), 1);
    FreeBitmap(&grey);
    ASSERT_EQ(CompressTiffFile(d.file("g.tif").c_str(), d.file("g.jtf").c_str(), KIND_JTIF, 50, 0), 1);

    std::vector<uint8_t> f = testutil::ReadFile(d.file("g.jtf"));
    uint8_t* e = FindEntry(f, 258);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(load_u32le(e + 4), 1u);     // one value
    EXPECT_EQ(load_u16le(e + 8), 8u);     // in the entry itself (TIFF 6.0)
    ImageFileInfo info{};
    ASSERT_EQ(GetFileInfo(d.file("g.jtf").c_str(), &info), 1);
    EXPECT_EQ(info.bits, 8);

    // The earlier form: the entry points at a 16-bit 8 after the directory.
    const uint32_t at = 10u + 12u * load_u16le(&f[8]) + 4u;
    ASSERT_EQ(load_u16le(&f[at]), 8u);
    store_u32le(e + 8, at);
    ASSERT_TRUE(testutil::WriteFile(d.file("old.jtf"), f));
    info = ImageFileInfo{};
    ASSERT_EQ(GetFileInfo(d.file("old.jtf").c_str(), &info), 1);
    EXPECT_EQ(info.bits, 8);
    ASSERT_EQ(DecompressToTarga(d.file("old.jtf").c_str(), d.file("old.tga").c_str(), 2), 1);
    ASSERT_EQ(DecompressToTarga(d.file("g.jtf").c_str(), d.file("new.tga").c_str(), 2), 1);
    EXPECT_EQ(testutil::ReadFile(d.file("old.tga")), testutil::ReadFile(d.file("new.tga")));
}

}  // namespace
