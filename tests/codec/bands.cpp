// Band planning, unit stepping and the compressed-data input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "tests/codec/encodemem.h"

namespace {

// Plans a run without coding it: the geometry of StartCompress.
int16_t Plan(uint16_t w, uint16_t h, uint16_t hs, uint16_t vs, uint32_t budget, uint16_t bw = 0, uint16_t bh = 0) {
    CodecState& s = *GetCodecState();
    ResetCompressParams(&s.params);
    s.params.width = w;
    s.params.height = h;
    s.params.memoryBudget = budget;
    s.params.bandWidth = bw;
    s.params.bandHeight = bh;
    s.geometry = BandGeometry{};
    s.geometry.mcuWidth = uint16_t(8 * hs);
    s.geometry.mcuHeight = uint16_t(8 * vs);
    s.geometry.bitsPerPixel = 24;
    s.geometry.widestUnit = 2047;
    return PlanCodingBands();
}

constexpr uint32_t kDriverBudget = 0x100000 - 65535;

TEST(Bands, VgaIsOneBandOneUnit) {
    ASSERT_EQ(Plan(640, 480, 2, 1, kDriverBudget), 0);
    const BandGeometry& g = GetCodecState()->geometry;
    EXPECT_EQ(g.bandMode, 3);
    EXPECT_EQ(g.bandHeight, 480u);
    EXPECT_EQ(g.unitWidth, 640u);
    EXPECT_EQ(g.groupWidth, 640u);
}

TEST(Bands, SvgaPlansBandsOf408Rows) {
    ASSERT_EQ(Plan(800, 600, 2, 1, kDriverBudget), 0);
    const BandGeometry& g = GetCodecState()->geometry;
    EXPECT_EQ(g.bandMode, 1);
    EXPECT_EQ(g.bandHeight, 408u);
    // Step through: the second band stops at row 599.
    int bands = 1;
    int32_t lastBottom = 0;
    for (;;) {
        int16_t r = AdvanceBand();
        if (r == 2) break;
        const int32_t* u = GetCodecState()->geometry.unit;
        if (u[1] > GetCodecState()->geometry.band[3]) {
            SetBandLimits();
            ++bands;
            lastBottom = GetCodecState()->geometry.band[3];
        }
    }
    EXPECT_EQ(bands, 2);
    EXPECT_EQ(lastBottom, 599);
}

TEST(Bands, Refusals) {
    EXPECT_EQ(Plan(64, 64, 2, 1, kDriverBudget, 8, 8), ERR_BAND_SIZE);
    EXPECT_EQ(Plan(0, 64, 2, 1, kDriverBudget), ERR_IMAGE_SIZE);
    EXPECT_EQ(Plan(64, 64, 2, 1, 16 * 8 * 3 - 1), ERR_BAND_SIZE);
    EXPECT_EQ(Plan(64, 64, 2, 1, 0), ERR_BAND_SIZE);
    // Rows of 64 KB or more are replanned and planning ends.
    int16_t rc = Plan(30000, 64, 2, 1, 0xFFFFFFF0u);
    EXPECT_TRUE(rc == 0 || rc == ERR_BAND_SIZE);
    if (rc == 0) { EXPECT_LT(GetCodecState()->geometry.bandWidth * 3, 65536u); }
}

// The band mode must not change the scan: whole-width bands of one MCU row,
// bands of a few rows and one band code the same MCUs in the same order.
TEST(Bands, BandModesGiveTheSameScan) {
    const int w = 72, h = 41;
    std::vector<uint8_t> px = encodemem::Photo(w, h, 24, 5);
    std::vector<uint8_t> whole, rowsOf8, rowsOf16, narrow;
    encodemem::Options o;
    ASSERT_EQ(encodemem::Encode(px.data(), w, h, o, &whole), 0);
    o.budget = uint32_t(w) * 3 * 8;      // one MCU row per band
    ASSERT_EQ(encodemem::Encode(px.data(), w, h, o, &rowsOf8), 0);
    o.budget = uint32_t(w) * 3 * 16 + 5;
    ASSERT_EQ(encodemem::Encode(px.data(), w, h, o, &rowsOf16), 0);
    o.budget = 0;
    o.bandWidth = 32;                     // narrower than the image: mode 0
    o.bandHeight = 8;
    ASSERT_EQ(encodemem::Encode(px.data(), w, h, o, &narrow), 0);
    EXPECT_EQ(rowsOf8, whole);
    EXPECT_EQ(rowsOf16, whole);
    EXPECT_EQ(narrow, whole);
}

TEST(Bands, AdvanceBandEndsWithTwo) {
    ASSERT_EQ(Plan(32, 16, 2, 1, kDriverBudget), 0);
    EXPECT_EQ(AdvanceBand(), 0);  // second MCU row
    EXPECT_EQ(AdvanceBand(), 2);
}

TEST(Bands, TileTables) {
    ASSERT_EQ(AllocTileTables(3), 0);
    CodecState& s = *GetCodecState();
    s.tileOffsets[0] = 100;
    s.tileByteCounts[0] = 10;
    s.tileOffsets[1] = 110;
    s.tileByteCounts[1] = 20;
    s.tileOffsets[2] = 500;
    s.tileByteCounts[2] = 5;
    MergeContiguousTiles();
    EXPECT_EQ(s.input.backToBack, 20u);
    s.tileCursor = 2;
    MergeContiguousTiles();   // the last tile: nothing follows, nothing read past the table
    EXPECT_EQ(s.input.backToBack, 0u);
    FreeTileTables();
    EXPECT_EQ(s.tileByteCounts, nullptr);
    EXPECT_EQ(AllocTileTables(16384), ERR_NO_MEMORY);
}

std::vector<uint8_t> g_stream;
uint32_t g_served = 0;
int16_t MemoryReader(uint8_t** buffer, int32_t position, uint32_t* count) {
    if (position >= 0) g_served = uint32_t(position);
    uint32_t left = g_served < g_stream.size() ? uint32_t(g_stream.size()) - g_served : 0;
    uint32_t n = *count < left ? *count : left;
    if (n > 7) n = 7;  // small pieces: every refill path runs
    *buffer = n ? g_stream.data() + g_served : nullptr;
    *count = n;
    g_served += n;
    return 0;
}

TEST(Bands, ReadCompressedBytes) {
    g_stream.resize(2000);
    for (size_t i = 0; i < g_stream.size(); ++i) g_stream[i] = uint8_t(i * 7);
    g_served = 0;
    CodecState& s = *GetCodecState();
    s.params.readCallback = MemoryReader;
    s.input = InputCursor{};
    s.input.tileRemaining = 10;
    uint8_t* data = nullptr;
    uint32_t count = 0;
    int16_t kind = 0;
    std::vector<uint8_t> got;
    while (got.size() < 10) {
        ASSERT_EQ(ReadCompressedBytes(&data, -1, &count, &kind), 0);
        got.insert(got.end(), data, data + count);
    }
    EXPECT_EQ(kind, 1);  // the tile's last bytes
    EXPECT_EQ(got, std::vector<uint8_t>(g_stream.begin(), g_stream.begin() + 10));
    uint8_t copy[5];
    data = copy;
    count = 5;
    kind = 2;
    ASSERT_EQ(ReadCompressedBytes(&data, 1500, &count, &kind), 0);  // far ahead: a seek
    EXPECT_EQ(0, std::memcmp(copy, &g_stream[1500], 5));
    kind = 2;
    ASSERT_EQ(ReadCompressedBytes(&data, 3, &count, &kind), 0);     // behind: a seek back
    EXPECT_EQ(0, std::memcmp(copy, &g_stream[3], 5));
    kind = 3;
    ASSERT_EQ(ReadCompressedBytes(&data, 100, &count, &kind), 0);   // relative, read on and skip
    EXPECT_EQ(0, std::memcmp(copy, &g_stream[108], 5));
    kind = 2;
    EXPECT_EQ(ReadCompressedBytes(&data, 1998, &count, &kind), ERR_STREAM_EMPTY);
    kind = 5;
    EXPECT_EQ(ReadCompressedBytes(&data, 0, &count, &kind), ERR_STREAM_REQUEST);
    s.params.readCallback = nullptr;
    s.input = InputCursor{};
}

}  // namespace
