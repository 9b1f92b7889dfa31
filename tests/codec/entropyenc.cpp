// The block coder and bit writer against their per-coefficient reference:
// the same blocks, restart markers and tile ends through the same output
// cursor must give the same bytes, with output buffers large and tiny.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "codec/entropy.h"

namespace {

std::vector<uint8_t> g_sink;
uint8_t g_buffer[65535];
uint32_t g_bufferSize = sizeof g_buffer;

int16_t Collect(uint8_t** data, int32_t, uint32_t* count) {
    if (*data && *count) g_sink.insert(g_sink.end(), *data, *data + *count);
    *data = g_buffer;
    *count = g_bufferSize;
    return 0;
}

struct Block {
    int16_t coef[64];   // zig-zag index k at coef[order[k]]
};

struct Tables {
    const HuffmanEncodeForm* dc;
    const HuffmanEncodeForm* ac;
};

Tables Build(const uint8_t* dcRaw, const uint8_t* acRaw) {
    void* dc = nullptr;
    void* ac = nullptr;
    EXPECT_EQ(BuildDcHuffmanTable(1, dcRaw, &dc), 0);
    EXPECT_EQ(BuildAcHuffmanTable(1, acRaw, &ac), 0);
    return {static_cast<const HuffmanEncodeForm*>(dc), static_cast<const HuffmanEncodeForm*>(ac)};
}

uint64_t Nonzero(const Block& b, const uint8_t* order) {
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k) m |= uint64_t(b.coef[order[k]] != 0) << k;
    return m;
}

// Codes the blocks as one tile: a marker after every restart blocks but the last,
// the flush at the end. reference: the per-coefficient coder.
std::vector<uint8_t> Code(const std::vector<Block>& blocks, const uint8_t* order, const Tables& t, uint32_t restart,
                          uint32_t bufferSize, bool reference) {
    g_sink.clear();
    g_bufferSize = bufferSize;
    CodecState& s = *GetCodecState();
    s.params.writeCallback = Collect;
    s.output = OutputCursor{};
    EXPECT_EQ(StartOutputBuffer(), 0);
    int16_t predictor = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const int16_t* c = blocks[i].coef;
        if (reference) {
            if (OutputRoom() >= MAX_CODED_BLOCK_BYTES)
                EncodeOrderedBlockReference(c, order, &predictor, t.dc, t.ac);
            else
                EXPECT_EQ(EncodeOrderedBlockReferenceWithFlush(c, order, &predictor, t.dc, t.ac), 0);
        } else {
            const uint64_t nz = Nonzero(blocks[i], order);
            if (OutputRoom() >= MAX_CODED_BLOCK_BYTES)
                EncodeOrderedBlock(c, order, nz, &predictor, t.dc, t.ac);
            else
                EXPECT_EQ(EncodeOrderedBlockWithFlush(c, order, nz, &predictor, t.dc, t.ac), 0);
        }
        if (restart && (i + 1) % restart == 0 && i + 1 < blocks.size()) {
            EXPECT_EQ(WriteRestartMarker(uint8_t(0xD0 + ((i + 1) / restart - 1) % 8)), 0);
            predictor = 0;
        }
    }
    EXPECT_EQ(FlushOutputBuffer(), 0);
    EXPECT_EQ(HandOnHeldOutput(), 0);
    return g_sink;
}

uint32_t g_seed = 1;
uint32_t Rand() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// A value of the given size category (1..11), either sign.
int16_t OfSize(uint32_t size) {
    const int32_t lo = 1 << (size - 1), hi = (1 << size) - 1;
    const int32_t v = lo + int32_t(Rand() % uint32_t(hi - lo + 1));
    return int16_t(Rand() & 1 ? -v : v);
}

// Edge blocks, given by zig-zag index, then random ones of every density.
std::vector<Block> Blocks(const uint8_t* order) {
    std::vector<std::vector<std::pair<int, int>>> edges = {
        {},                                    // all zero
        {{0, 1023}},                           // DC alone, then the largest swings of the DC difference
        {{0, -1024}},
        {{0, 1023}},
        {{0, 0}, {63, 1}},                     // 62 zeros: three ZRL, then run 14
        {{47, -1}, {63, 1}},                   // a run of 15 zeros
        {{46, 1}, {63, -1}},                   // a run of 16: ZRL then run 0
        {{1, 5}, {17, 5}},                     // 15 zeros, then the end of block
        {{1, 5}, {18, 5}, {35, -5}, {52, 5}},  // runs of 16 between
        {{31, 1023}, {63, -1023}},             // largest AC magnitudes, ZRL before the last
        {{1, -1}, {2, 1}, {3, -2}, {4, 2}, {5, -3}, {6, 3}},
        {{14, 200}},                           // 13 zeros, then 49 to the end
    };
    std::vector<Block> out;
    for (const auto& e : edges) {
        Block b{};
        for (auto [k, v] : e) b.coef[order[k]] = int16_t(v);
        out.push_back(b);
    }
    for (int sign = 0; sign < 2; ++sign) {   // every coefficient not 0, each of the largest magnitude
        Block b{};
        for (int k = 0; k < 64; ++k) b.coef[order[k]] = int16_t((k + sign) & 1 ? -1023 : 1023);
        out.push_back(b);
    }
    for (uint32_t size = 1; size <= 10; ++size) {   // every size at every position
        Block b{};
        for (int k = 0; k < 64; ++k) b.coef[order[k]] = OfSize(size);
        out.push_back(b);
    }
    for (int n = 0; n < 3000; ++n) {
        Block b{};
        const uint32_t density = Rand() % 65;   // coefficients not 0, out of 64
        const uint32_t maxSize = 1 + Rand() % 10;
        b.coef[order[0]] = int16_t(int32_t(Rand() % 2048) - 1024);
        for (int k = 1; k < 64; ++k)
            if (Rand() % 64 < density) b.coef[order[k]] = OfSize(1 + Rand() % maxSize);
        if (n % 7 == 0) b.coef[order[63]] = OfSize(1 + Rand() % 10);   // no end of block
        out.push_back(b);
    }
    return out;
}

TEST(EntropyCoder, MatchesPerCoefficientReference) {
    uint8_t shuffled[64];
    for (int i = 0; i < 64; ++i) shuffled[i] = uint8_t(i);
    for (int i = 63; i > 0; --i) std::swap(shuffled[i], shuffled[Rand() % uint32_t(i + 1)]);
    uint8_t identity[64];
    for (int i = 0; i < 64; ++i) identity[i] = uint8_t(i);
    const Tables tables[2] = {Build(ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA), Build(ANNEX_K_DC_CHROMA, ANNEX_K_AC_CHROMA)};
    struct Case {
        const uint8_t* order;
        int table;
        uint32_t restart;
        uint32_t bufferSize;
    };
    const Case cases[] = {
        {identity, 0, 0, 65535},   {shuffled, 0, 0, 65535},  {shuffled, 1, 0, 65535},
        {shuffled, 0, 1, 65535},   {identity, 1, 3, 65535},  {shuffled, 0, 0, 513},
        {shuffled, 1, 7, 512},     {shuffled, 0, 5, 37},     {identity, 0, 2, 1},
    };
    for (const Case& c : cases) {
        const std::vector<Block> blocks = Blocks(c.order);
        const Tables& t = tables[c.table];
        const std::vector<uint8_t> want = Code(blocks, c.order, t, c.restart, c.bufferSize, true);
        const std::vector<uint8_t> got = Code(blocks, c.order, t, c.restart, c.bufferSize, false);
        size_t stuffed = 0;
        for (size_t i = 0; i + 1 < want.size(); ++i) stuffed += want[i] == 0xFF && want[i + 1] == 0;
        EXPECT_GT(stuffed, 100u);
        ASSERT_EQ(got.size(), want.size()) << "table " << c.table << " restart " << c.restart << " buffer "
                                           << c.bufferSize;
        size_t first = 0;
        while (first < got.size() && got[first] == want[first]) ++first;
        EXPECT_EQ(first, got.size()) << "first difference at byte " << first << ", table " << c.table
                                     << " restart " << c.restart << " buffer " << c.bufferSize;
    }
    for (const Tables& t : tables) {
        FreeCodecMemory(const_cast<HuffmanEncodeForm*>(t.dc));
        FreeCodecMemory(const_cast<HuffmanEncodeForm*>(t.ac));
    }
}

// The identity-order entry points see the block as stored.
TEST(EntropyCoder, NaturalOrderBlocksMatchOrderedOnes) {
    uint8_t identity[64];
    for (int i = 0; i < 64; ++i) identity[i] = uint8_t(i);
    const Tables t = Build(ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
    const std::vector<Block> blocks = Blocks(identity);
    const std::vector<uint8_t> want = Code(blocks, identity, t, 4, 600, false);
    g_sink.clear();
    g_bufferSize = 600;
    CodecState& s = *GetCodecState();
    s.output = OutputCursor{};
    ASSERT_EQ(StartOutputBuffer(), 0);
    int16_t predictor = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (OutputRoom() >= MAX_CODED_BLOCK_BYTES)
            EncodeBlock(blocks[i].coef, &predictor, t.dc, t.ac);
        else
            ASSERT_EQ(EncodeBlockWithFlush(blocks[i].coef, &predictor, t.dc, t.ac), 0);
        if ((i + 1) % 4 == 0 && i + 1 < blocks.size()) {
            ASSERT_EQ(WriteRestartMarker(uint8_t(0xD0 + ((i + 1) / 4 - 1) % 8)), 0);
            predictor = 0;
        }
    }
    ASSERT_EQ(FlushOutputBuffer(), 0);
    ASSERT_EQ(HandOnHeldOutput(), 0);
    EXPECT_EQ(g_sink, want);
    FreeCodecMemory(const_cast<HuffmanEncodeForm*>(t.dc));
    FreeCodecMemory(const_cast<HuffmanEncodeForm*>(t.ac));
}

}  // namespace
