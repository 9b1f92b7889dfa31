// Huffman decode tables, the bit reader over chunked input and block decoding,
// on streams written by a small canonical encoder in the test.
#include "codec/huffdec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "codec/codec.h"
#include "codec/idct.h"

namespace {

// Canonical codes of a raw table: symbol -> (code, length).
std::map<int, std::pair<uint32_t, int>> canonical(const uint8_t* raw) {
    // The raw table is 16 counts, one per code length, followed by the symbols in code order.
    // Codes count up within a length and double on the step to the next: after the single 2-bit
    // code 00 the counter is 1, and the shift makes the first 3-bit code 010.
    std::map<int, std::pair<uint32_t, int>> out;
    uint32_t code = 0;
    const uint8_t* sym = raw + 16;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < raw[len - 1]; ++i) out[*sym++] = {code++, len};
        code <<= 1;
    }
    return out;
}

// Packs bits with the most significant first. Fewer than eight bits wait in acc, and n counts
// them. They reach bytes only when the byte is full, so a caller that needs the tail must flush.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 8) {
                bytes.push_back(uint8_t(acc));
                // A data byte of 0xFF gets a zero byte after it, because JPEG entropy-coded data
                // would otherwise read it as the start of a marker.
                if (uint8_t(acc) == 0xFF) bytes.push_back(0);
                acc = 0;
                n = 0;
            }
        }
    }
    void flush() {   // pad with 1 bits, as encoders do
        while (n != 0) put(1, 1);
    }
};

// Encodes (DC diff, then (run, value) pairs, EOB unless coefficient 63 is set).
struct BlockPlan {
    // This is the difference from the predictor, not the block's DC value, so a decoded DC is the
    // sum of the differences so far.
    int dc;
    std::vector<std::pair<int, int>> ac;   // (zero run, value)
    // Set to false when the plan reaches coefficient 63. The block is then full, and an EOB code
    // would be read as the start of the next block.
    bool eob = true;
};

// The JPEG size category, which is the number of bits in the magnitude: 0 gives 0, -1 gives 1, and
// -5 (binary 101) gives 3.
int size_of(int v) {
    int s = 0;
    for (int a = v < 0 ? -v : v; a; a >>= 1) ++s;
    return s;
}

void encode_block(BitWriter* w, const BlockPlan& b, const uint8_t* dcRaw, const uint8_t* acRaw) {
    // The lookups below use operator[], so a symbol with no code yields length 0 and put writes
    // nothing. A plan must only use symbols that its tables hold.
    auto dc = canonical(dcRaw), ac = canonical(acRaw);
    int s = size_of(b.dc);
    w->put(dc[s].first, dc[s].second);
    // A negative value is sent as the low s bits of v - 1. For -5, s is 3 and -6 & 7 is 2, so the
    // bits are 010, the complement of 101. Category 0 has no extra bits.
    if (s) w->put(uint32_t(b.dc < 0 ? b.dc - 1 : b.dc) & ((1u << s) - 1), s);
    for (auto [run, v] : b.ac) {
        // A run/size symbol has room for a run of 15 at most, so each 0xF0 code takes 16 zeros
        // first. A run of 20 before the value 5 becomes one 0xF0 and then symbol 0x43: run 4, size
        // 3.
        while (run > 15) {
            w->put(ac[0xF0].first, ac[0xF0].second);
            run -= 16;
        }
        int vs = size_of(v);
        int rs = run * 16 + vs;
        w->put(ac[rs].first, ac[rs].second);
        w->put(uint32_t(v < 0 ? v - 1 : v) & ((1u << vs) - 1), vs);
    }
    if (b.eob) w->put(ac[0].first, ac[0].second);
}

// Input source over a byte vector in chunks of a given size.
struct FakeSource {
    std::vector<uint8_t> data;
    size_t chunk = 65535;
    size_t pos = 0;
    // When set, the chunk that reaches the end of the data is reported with kind 1. Otherwise the
    // reader learns of the end only from an empty chunk.
    bool markLast = false;
    // Compared with a call count that starts at 0, so 1 fails the second call and -1 fails none.
    int16_t failAt = -1;   // call number that returns an error
    int calls = 0;
};
// The callback has no context argument, so the source it serves is found here. Set it before the
// first fetch, and keep the source alive while the reader uses it.
FakeSource* g_src = nullptr;

// Hands out the next slice of the vector without copying. After the last byte it keeps succeeding
// with a null chunk and a count of 0, which is how the end of the data looks to the reader.
int16_t fake_source(uint8_t** chunk, int32_t, uint32_t* count, int16_t* kind) {
    FakeSource& s = *g_src;
    // A failing call leaves the output arguments and the position untouched.
    if (s.calls++ == s.failAt) return ERR_READ;
    size_t n = std::min(s.chunk, s.data.size() - s.pos);
    *chunk = n ? s.data.data() + s.pos : nullptr;
    *count = uint32_t(n);
    // The position moves before the end test below, so the chunk holding the final byte is itself
    // the one marked as last.
    s.pos += n;
    *kind = (s.markLast && s.pos == s.data.size()) ? 1 : 0;
    return 0;
}

// Owns both decode tables and frees them at the end of the scope. Pass it by reference, since a
// copy would free the same memory twice.
struct Tables {
    uint16_t* dc = nullptr;
    uint16_t* ac = nullptr;
    Tables(const uint8_t* dcRaw, const uint8_t* acRaw) {
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a
        // constructor.
        EXPECT_EQ(MakeHuffmanDecodeTable(dcRaw, HUFF_DC_FIRST_BITS, &dc), 0);
        EXPECT_EQ(MakeHuffmanDecodeTable(acRaw, HUFF_AC_FIRST_BITS, &ac), 0);
    }
    ~Tables() {
        FreeCodecMemory(dc);
        FreeCodecMemory(ac);
    }
};

// Decodes n blocks of the stream; returns the blocks, the status in *rc.
std::vector<std::vector<int16_t>> decode(FakeSource* src, const Tables& t, int n, int16_t* rc) {
    // The order matters: the source is installed, the first chunk is fetched, and only then does
    // the reader start and fill its window. The predictors are reset so that an earlier test's DC
    // does not carry over.
    g_src = src;
    SetBitSource(fake_source);
    std::vector<std::vector<int16_t>> out;
    *rc = FetchInputChunk();
    if (*rc == 0) *rc = StartBitReader();
    ResetDcPredictors();
    // Stops at the first non-zero status, but the block that failed is still added to the result.
    // Even blocks use the plain decoder and odd ones the fast form, so the two must leave the bit
    // reader in the same state for each other.
    for (int i = 0; i < n && *rc == 0; ++i) {
        std::vector<int16_t> b(64);
        *rc = (i & 1) ? DecodeHuffmanBlockFast(b.data(), &DcPredictors()[0], t.dc, t.ac)
                      : DecodeHuffmanBlock(b.data(), &DcPredictors()[0], t.dc, t.ac);
        out.push_back(b);
    }
    return out;
}

TEST(HuffmanTable, ValidationTable) {
    struct Case { const char* name; std::vector<uint8_t> counts; std::vector<uint8_t> symbols; uint16_t bits; int16_t want; };
    // Builds the 16 length counts from (length, number of codes) pairs. Lengths start at 1, hence
    // the index len - 1.
    auto c16 = [](std::initializer_list<std::pair<int, int>> at) {
        std::vector<uint8_t> v(16, 0);
        for (auto [len, n] : at) v[len - 1] = uint8_t(n);
        return v;
    };
    std::vector<uint8_t> dc12 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The first-level width also tells which kind of table is meant: bad tables give ERR_DC_TABLE
    // at 11 bits and ERR_AC_TABLE at 10. Three codes of length 1 fail because only two exist,
    // while four codes of length 2 fill their space exactly and pass.
    const Case cases[] = {
        {"12 DC codes of length 1", c16({{1, 12}}), dc12, 11, ERR_DC_TABLE},
        {"3 codes of length 1", c16({{1, 3}}), {0, 1, 2}, 11, ERR_DC_TABLE},
        {"DC symbol 0x10", c16({{1, 1}, {2, 1}}), {0, 0x10}, 11, ERR_DC_TABLE},
        {"DC symbol 0xFF", c16({{2, 2}}), {0xFF, 1}, 11, ERR_DC_TABLE},
        {"no symbols", c16({}), {}, 11, ERR_DC_TABLE},
        {"13 DC symbols", c16({{4, 13}}), std::vector<uint8_t>(13, 1), 11, ERR_DC_TABLE},
        {"one DC symbol", c16({{1, 1}}), {0}, 11, 0},
        {"long prefix over-filled", c16({{10, 1023}}), std::vector<uint8_t>(162, 1), 10, ERR_AC_TABLE},
        {"AC 17 codes of length 4", c16({{4, 17}}), std::vector<uint8_t>(17, 1), 10, ERR_AC_TABLE},
        {"full length-2 space", c16({{2, 4}}), {0, 1, 2, 3}, 10, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw = c.counts;
        raw.insert(raw.end(), c.symbols.begin(), c.symbols.end());
        // Padding to the full 256 symbols keeps reads inside the vector even when the counts
        // promise more symbols than the case lists.
        raw.resize(16 + 256, 0);
        uint32_t entries = 0;
        // Sizing and building are checked separately, since both must give the same verdict on a
        // table.
        EXPECT_EQ(HuffmanDecodeTableEntries(raw.data(), c.bits, &entries), c.want) << c.name;
        uint16_t* t = nullptr;
        int16_t rc = MakeHuffmanDecodeTable(raw.data(), c.bits, &t);
        EXPECT_EQ(rc, c.want) << c.name;
        if (rc == 0) FreeCodecMemory(t);
    }
    for (const uint8_t* k : {ANNEX_K_DC_LUMA, ANNEX_K_DC_CHROMA}) {
        uint32_t e = 0;
        EXPECT_EQ(HuffmanDecodeTableEntries(k, 11, &e), 0);
        EXPECT_EQ(e, 2048u);   // no DC code is longer than 11 bits
    }
    for (const uint8_t* k : {ANNEX_K_AC_LUMA, ANNEX_K_AC_CHROMA}) {
        uint32_t e = 0;
        EXPECT_EQ(HuffmanDecodeTableEntries(k, 10, &e), 0);
        // The first level takes 1,024 entries for 10 bits. Codes of up to 16 bits leave 6 more to
        // resolve, so the second level grows in blocks of 64 entries.
        EXPECT_GT(e, 1024u);
        EXPECT_EQ((e - 1024) % 64, 0u);
    }
}

TEST(HuffmanTable, EntriesHoldLengthAndSymbol) {
    uint16_t* t = nullptr;
    ASSERT_EQ(MakeHuffmanDecodeTable(ANNEX_K_DC_LUMA, 11, &t), 0);
    // An entry holds the code length in its high byte and the symbol in its low byte.
    EXPECT_EQ(t[0], (2 << 8) | 0);            // category 0: code 00
    // The index is the next 11 bits with the code at the top: 010 followed by eight free bits is 2
    // << 8. Likewise 0x7F8 is the nine bits 111111110 with two free bits after them.
    EXPECT_EQ(t[0x2 << 8], (3 << 8) | 1);     // category 1: code 010
    EXPECT_EQ(t[0x7F8], (9 << 8) | 11);       // category 11: 111111110
    EXPECT_EQ(t[0x7FF], 16 << 8);             // 111111111 is no code
    FreeCodecMemory(t);
}

TEST(HuffmanDecode, BlockValues) {
    Tables t(ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
    // coeffAt is a zig-zag position: a run of 20 zeros after the DC puts the next value at 21.
    struct Case { const char* name; BlockPlan plan; int coeffAt; int16_t coeff; };
    const Case cases[] = {
        {"dc 0", {0, {}}, 0, 0},
        {"dc -1", {-1, {}}, 0, -1},
        {"dc +1", {1, {}}, 0, 1},
        {"dc -2", {-2, {}}, 0, -2},
        {"dc -2047", {-2047, {}}, 0, -2047},
        {"dc 2047", {2047, {}}, 0, 2047},
        {"ac after zrl", {3, {{20, 5}}}, 21, 5},
        {"ac at 63, no eob", {0, {{62, -1}}, false}, 63, -1},
        {"ac size 10", {0, {{0, -1023}}}, 1, -1023},
    };
    for (const Case& c : cases) {
        BitWriter w;
        encode_block(&w, c.plan, ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
        // If the first block took one bit too many or too few, this one would decode wrongly. Its
        // difference of 7 also shows that the predictor carried over, as its DC must be the first
        // block's plus 7.
        encode_block(&w, {7, {}}, ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);   // the next block stays in step
        w.flush();
        FakeSource src;
        src.data = w.bytes;
        int16_t rc;
        auto blocks = decode(&src, t, 2, &rc);
        ASSERT_EQ(rc, 0) << c.name;
        EXPECT_EQ(blocks[0][c.coeffAt], c.coeff) << c.name;
        int nonzero = 0;
        for (int i = 1; i < 64; ++i) nonzero += blocks[0][i] != 0;
        // The count starts at coefficient 1, so a DC-only case expects none and an AC case exactly
        // one, which catches stray values elsewhere in the block.
        EXPECT_EQ(nonzero, c.coeffAt ? 1 : 0) << c.name;
        EXPECT_EQ(blocks[1][0], c.plan.dc + 7) << c.name;
    }
}

TEST(HuffmanDecode, PredictorAccumulatesAndChunkingDoesNotMatter) {
    Tables t(ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
    BitWriter w;
    std::vector<BlockPlan> plans;
    for (int i = 0; i < 200; ++i) {
        BlockPlan b{(i % 3 == 0) ? 5 : (i % 3 == 1) ? -3 : 2, {}};
        // At most six pairs with runs 0 to 5 are added, which ends at coefficient 21, so no plan
        // overruns its block.
        for (int k = 0; k < i % 7; ++k) b.ac.push_back({k, (k & 1) ? -(i % 40 + 1) : (i % 200 + 1)});
        plans.push_back(b);
        encode_block(&w, b, ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
    }
    w.flush();
    std::vector<std::vector<int16_t>> first;
    // The first pass, with one large chunk, becomes the reference for the other sizes. One-byte
    // chunks split every stuffed pair and every code that crosses a byte.
    for (size_t chunk : {size_t(65535), size_t(1), size_t(2), size_t(7), size_t(129)}) {
        for (bool last : {false, true}) {
            FakeSource src;
            src.data = w.bytes;
            src.chunk = chunk;
            src.markLast = last;
            int16_t rc;
            auto blocks = decode(&src, t, 200, &rc);
            ASSERT_EQ(rc, 0);
            if (first.empty()) {
                first = blocks;
                // The differences 5, -3 and 2 add up to 5, 2 and 4.
                EXPECT_EQ(blocks[0][0], 5);
                EXPECT_EQ(blocks[1][0], 2);
                EXPECT_EQ(blocks[2][0], 4);
            } else {
                EXPECT_EQ(blocks, first) << "chunk " << chunk;
            }
        }
    }
}

TEST(HuffmanDecode, StuffedBytes) {
    // DC: one 8-bit code, category 8; AC: EOB as one 8-bit code. A block of
    // diff 255 is then 00 FF 00, so the data holds stuffed 0xFF bytes.
    uint8_t dc[17] = {0, 0, 0, 0, 0, 0, 0, 1};
    dc[16] = 8;
    uint8_t ac[17] = {0, 0, 0, 0, 0, 0, 0, 1};
    Tables t(dc, ac);
    BitWriter w;
    // Each block is four bytes: 00 for the DC code, FF and its stuffed 00 for the value 255, and
    // 00 for the EOB.
    for (int i = 0; i < 12; ++i) encode_block(&w, {255, {}}, dc, ac);
    w.flush();
    int stuffed = 0;
    for (size_t i = 0; i + 1 < w.bytes.size(); ++i) stuffed += w.bytes[i] == 0xFF && w.bytes[i + 1] == 0;
    // Makes sure the input really holds the case under test before anything is decoded.
    ASSERT_EQ(stuffed, 12);
    FakeSource src;
    src.data = w.bytes;
    // Three-byte chunks over four-byte blocks move the split through every position, including
    // between an FF and its 00.
    src.chunk = 3;
    int16_t rc;
    auto blocks = decode(&src, t, 12, &rc);
    ASSERT_EQ(rc, 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(blocks[i][0], 255 * (i + 1));

    FakeSource two;   // FF 00 FF 00 delivers two 0xFF bytes
    two.data = {0xFF, 0x00, 0xFF, 0x00};
    g_src = &two;
    SetBitSource(fake_source);
    ASSERT_EQ(FetchInputChunk(), 0);
    ASSERT_EQ(StartBitReader(), 0);
    // The window is 32 bits wide with the next bit at the top. Both FF bytes arrive without their
    // stuffing, and the missing low half is filled with zeros without raising the marker flag.
    EXPECT_EQ(BitReaderWindow(), 0xFFFF0000u);
    EXPECT_EQ(BitReaderMarkerFlag(), 0);
}

TEST(HuffmanDecode, MarkerInDataGivesZeroBits) {
    FakeSource src;
    src.data = {0xAB, 0xCD, 0xFF, 0xD0, 0x12, 0x34};
    g_src = &src;
    SetBitSource(fake_source);
    ASSERT_EQ(FetchInputChunk(), 0);
    ASSERT_EQ(StartBitReader(), 0);
    // The marker stops the filling after two bytes. The bytes 12 34 behind it must not leak into
    // the window.
    EXPECT_EQ(BitReaderWindow(), 0xABCD0000u);
    EXPECT_EQ(BitReaderMarkerFlag(), 1);
    EXPECT_EQ(AdvanceBits(16), 0);
    EXPECT_EQ(BitReaderWindow(), 0u);
    int16_t code = 0;
    // The stream is left on the marker's code byte, so a caller can read which marker ended the
    // data. Starting the reader again then continues behind it and clears the flag.
    EXPECT_EQ(ReadStreamByte(&code), 0);
    EXPECT_EQ(code, 0xD0);
    ASSERT_EQ(StartBitReader(), 0);
    EXPECT_EQ(BitReaderMarkerFlag(), 0);
    EXPECT_EQ(BitReaderWindow(), 0x12340000u);
}

TEST(HuffmanDecode, MarkersAtReaderStartAreSkipped) {
    FakeSource src;
    // Two markers come first, the second with a fill byte FF before it. FF 00 is then stuffed data
    // and not a marker, so the window starts with FF 55. One-byte chunks split every pair.
    src.data = {0xFF, 0xD3, 0xFF, 0xFF, 0xD4, 0xFF, 0x00, 0x55};
    src.chunk = 1;
    g_src = &src;
    SetBitSource(fake_source);
    ASSERT_EQ(FetchInputChunk(), 0);
    ASSERT_EQ(StartBitReader(), 0);
    EXPECT_EQ(BitReaderWindow(), 0xFF550000u);
}

TEST(HuffmanDecode, EndOfInputAndSourceErrors) {
    Tables t(ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
    {
        FakeSource src;   // no bytes at all at the scan start
        int16_t rc;
        decode(&src, t, 1, &rc);
        EXPECT_EQ(rc, ERR_INPUT_TOO_SHORT);
    }
    {
        FakeSource src;   // a short last chunk is valid data
        BitWriter w;
        encode_block(&w, {3, {}}, ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
        w.flush();
        src.data = w.bytes;
        src.markLast = true;
        // Fewer than four bytes cannot fill the 32-bit window, which is the situation this part
        // needs.
        ASSERT_LT(src.data.size(), 4u);
        int16_t rc;
        auto b = decode(&src, t, 1, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(b[0][0], 3);
    }
    {
        FakeSource src;   // the data ends inside a block: zeros finish it
        BitWriter w;
        encode_block(&w, {3, {{0, 100}, {0, 100}, {0, 100}}}, ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
        // The DC takes five bits, code 011 and the value 11, so it survives the cut and the AC
        // data is broken off. The writer is not flushed, as only whole bytes are used.
        src.data.assign(w.bytes.begin(), w.bytes.begin() + 2);
        int16_t rc;
        auto b = decode(&src, t, 3, &rc);
        EXPECT_EQ(rc, 0);
        // Running out of data is not an error once the scan has begun: the two blocks after the
        // cut are also decoded, from zero bits.
        EXPECT_EQ(b.size(), 3u);
        EXPECT_EQ(b[0][0], 3);
    }
    {
        FakeSource src;   // the source fails on its second call
        src.data = std::vector<uint8_t>(300, 0x55);
        src.chunk = 10;
        // The first ten bytes arrive and the next fetch fails. The error must come out of a block
        // decode, because starting the reader has already succeeded.
        src.failAt = 1;
        int16_t rc;
        decode(&src, t, 100, &rc);
        EXPECT_EQ(rc, ERR_READ);
    }
}

TEST(HuffmanDecode, LongCodesThroughSecondLevel) {
    // DC: one code each of lengths 1..11 and then 12 (12 symbols). AC: codes
    // of lengths 1..15 and two of 16 fill the space exactly.
    uint8_t dc[16 + 12] = {};
    for (int i = 0; i < 11; ++i) dc[i] = 1;
    dc[11] = 1;
    // Categories run backwards, so category 11 has the 1-bit code and category 0 the longest.
    for (int i = 0; i < 12; ++i) dc[16 + i] = uint8_t(11 - i);   // category 0 has the 12-bit code
    uint8_t ac[16 + 17] = {};
    for (int i = 0; i < 15; ++i) ac[i] = 1;
    // One code of each length from 1 to 15 leaves 2/65536 of the space, which two 16-bit codes use
    // up. The last of them, EOB, is therefore all ones.
    ac[15] = 2;
    const uint8_t acSyms[17] = {0x11, 0x12, 0x13, 0x21, 0x22, 0x31, 0x41, 0x51, 0x61, 0x71, 0x81, 0x91, 0xA1, 0xF1, 0xF0, 0x01, 0x00};
    std::memcpy(ac + 16, acSyms, 17);
    Tables t(dc, ac);
    BitWriter w;
    // The values land at coefficients 1, 2 and 18, the last after 15 zeros from position 3.
    BlockPlan a{0, {{0, 1}, {0, -1}, {15, 1}}};   // 0x01 is 16 bits long, EOB 16 bits too
    // The run of 20 becomes the 15-bit 0xF0 code and then symbol 0x41, which puts the value at
    // coefficient 21.
    BlockPlan b{-5, {{20, 1}}};
    encode_block(&w, a, dc, ac);
    encode_block(&w, b, dc, ac);
    w.flush();
    FakeSource src;
    src.data = w.bytes;
    int16_t rc;
    auto blocks = decode(&src, t, 2, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(blocks[0][0], 0);
    EXPECT_EQ(blocks[0][1], 1);
    EXPECT_EQ(blocks[0][2], -1);
    EXPECT_EQ(blocks[0][18], 1);
    EXPECT_EQ(blocks[1][0], -5);
    EXPECT_EQ(blocks[1][21], 1);
}

TEST(HuffmanDecode, RunPastTheBlockStaysInside) {
    Tables t(ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
    BitWriter w;
    // Four zero runs of 16 then run 15: far beyond coefficient 63.
    encode_block(&w, {1, {{60, 3}, {15, 2}}}, ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA);
    w.flush();
    FakeSource src;
    src.data = w.bytes;
    int16_t rc;
    auto b = decode(&src, t, 1, &rc);
    EXPECT_EQ(rc, 0);
    // Sixty zeros after the DC put the value 3 at 61. The next pair would land at 77, outside the
    // 64 coefficients, and must neither fail the decode nor disturb this one.
    EXPECT_EQ(b[0][61], 3);
}

// The decoder's natural-order form reads the same bits as the zig-zag one and
// puts each coefficient at its natural position, on arbitrary bytes (stuffed
// 0xFF, markers, runs past the block, the end of the data) in small chunks;
// so does the form with the short-code table, under both tables.
TEST(HuffmanDecode, NaturalOrderFormMatchesZigzag) {
    Tables luma(ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA), chroma(ANNEX_K_DC_CHROMA, ANNEX_K_AC_CHROMA);
    static uint32_t fast[2][HUFF_FAST_ENTRIES];
    BuildFastAcTable(luma.ac, fast[0]);
    BuildFastAcTable(chroma.ac, fast[1]);
    uint32_t seed = 5;
    for (int round = 0; round < 40; ++round) {
        const Tables& t = round % 2 ? chroma : luma;
        const uint32_t* shortCodes = fast[round % 2];
        FakeSource a, b, c;
        for (int i = 0; i < 3000; ++i) {
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            seed = seed * 1664525u + 1013904223u;
            a.data.push_back(uint8_t(seed >> 24));
            if (a.data.back() == 0xFF && (seed >> 8) % 64 != 0) a.data.push_back(0);   // mostly stuffed
        }
        a.chunk = b.chunk = c.chunk = 61 + round;
        // Copied before anything is read, so that each form starts from position 0 with the same
        // bytes and the same chunk borders.
        b.data = c.data = a.data;
        struct Run {
            std::vector<std::vector<int16_t>> blocks;
            std::vector<int> lasts;
            std::vector<uint32_t> windows;
            int16_t rc;
        };
        auto run = [&t, shortCodes](FakeSource* src, int form) {
            Run r;
            g_src = src;
            SetBitSource(fake_source);
            r.rc = FetchInputChunk();
            if (r.rc == 0) r.rc = StartBitReader();
            ResetDcPredictors();
            for (int i = 0; i < 400 && r.rc == 0; ++i) {
                std::vector<int16_t> blk(64);
                int16_t* pred = &DcPredictors()[0];
                r.rc = form == 2   ? DecodeHuffmanBlockNaturalFast(blk.data(), pred, t.dc, t.ac, shortCodes)
                       : form == 1 ? DecodeHuffmanBlockNatural(blk.data(), pred, t.dc, t.ac)
                                   : DecodeHuffmanBlock(blk.data(), pred, t.dc, t.ac);
                r.blocks.push_back(blk);
                // The last coefficient and the window are kept for each block, so a form that gets
                // the right values but consumes different bits is caught at the block where it
                // happens.
                r.lasts.push_back(HuffmanLastCoefficient());
                r.windows.push_back(BitReaderWindow());
            }
            return r;
        };
        // The reader, its source and the predictors are shared state, so the three runs go one
        // after another and each sets everything up again.
        const Run zz = run(&a, 0), nat = run(&b, 1), quick = run(&c, 2);
        ASSERT_EQ(zz.rc, nat.rc);
        ASSERT_EQ(quick.rc, nat.rc);
        ASSERT_EQ(quick.blocks, nat.blocks);
        ASSERT_EQ(quick.lasts, nat.lasts);
        ASSERT_EQ(quick.windows, nat.windows);
        ASSERT_EQ(zz.blocks.size(), nat.blocks.size());
        for (size_t i = 0; i < zz.blocks.size(); ++i) {
            // Zig-zag index k maps to its natural place; k = 2, for example, is natural position
            // 8. The last-coefficient numbers below are compared directly, so both forms must
            // report them on the same scale.
            for (int k = 0; k < 64; ++k) ASSERT_EQ(zz.blocks[i][k], nat.blocks[i][ZIGZAG_ORDER[k]]) << i << " " << k;
            ASSERT_EQ(zz.lasts[i], nat.lasts[i]) << i;
            ASSERT_EQ(zz.windows[i], nat.windows[i]) << i;
        }
    }
}

// Arbitrary entropy-coded bytes (stuffed where the seed says), as a source
// that may fail part way.
void arbitrary_stream(uint32_t* seed, int round, FakeSource* a) {
    // The seed goes back to the caller through the pointer, so each round continues the sequence
    // and gets different bytes.
    for (int i = 0; i < 2500; ++i) {
        *seed = *seed * 1664525u + 1013904223u;
        a->data.push_back(uint8_t(*seed >> 24));
        if (a->data.back() == 0xFF && (*seed >> 8) % 64 != 0) a->data.push_back(0);
    }
    a->chunk = 50 + round;
    // Every fourth round fails. In round 3 calls 0 to 4 deliver 53 bytes each and call 5 returns
    // the error.
    a->failAt = round % 4 == 3 ? 5 + round / 4 : -1;
}

int16_t start_reader(FakeSource* src) {
    g_src = src;
    SetBitSource(fake_source);
    int16_t rc = FetchInputChunk();
    if (rc == 0) rc = StartBitReader();
    ResetDcPredictors();
    return rc;
}

// MCUs of one to six blocks over two components' tables (the last two
// blocks of a bigger MCU are chroma ones).
struct McuTables {
    Tables luma{ANNEX_K_DC_LUMA, ANNEX_K_AC_LUMA}, chroma{ANNEX_K_DC_CHROMA, ANNEX_K_AC_CHROMA};
    uint32_t fast[2][HUFF_FAST_ENTRIES];
    uint32_t fastDc[2][HUFF_FAST_DC_ENTRIES];
    McuTables() {
        BuildFastAcTable(luma.ac, fast[0]);
        BuildFastAcTable(chroma.ac, fast[1]);
        BuildFastDcTable(luma.dc, fastDc[0]);
        BuildFastDcTable(chroma.dc, fastDc[1]);
    }
    // With six blocks, 4 and 5 are chroma; with three, 1 and 2. MCUs of one or two blocks have
    // luma only.
    static bool second(uint16_t perMcu, int i) { return i >= perMcu - (perMcu > 2 ? 2 : 0) && perMcu > 2; }
    void fill(uint16_t perMcu, HuffmanBlockTables* tables) {
        for (int i = 0; i < 6; ++i) {
            const bool c = second(perMcu, i);
            const Tables& t = c ? chroma : luma;
            // The two chroma blocks have neighbouring indices, so i % 2 gives them separate
            // predictors, 1 and 2. The entries point into this object and must not outlive it.
            tables[i] = HuffmanBlockTables{&DcPredictors()[c ? 1 + i % 2 : 0], t.dc, t.ac, fast[c ? 1 : 0],
                                           fastDc[c ? 1 : 0]};
        }
    }
};

// A whole MCU in one call against its blocks one call each: MCUs of one to
// six blocks over two components' tables, on arbitrary bytes, with the
// source failing part way on some rounds.
TEST(HuffmanDecode, McuFormMatchesBlockByBlock) {
    static McuTables mt;
    uint32_t seed = 9;
    for (int round = 0; round < 36; ++round) {
        const uint16_t perMcu = uint16_t(1 + round % 6);
        FakeSource a, b;
        arbitrary_stream(&seed, round, &a);
        b = a;
        HuffmanBlockTables tables[6];
        mt.fill(perMcu, tables);
        struct Run {
            std::vector<int16_t> blocks;
            std::vector<int> lasts;
            std::vector<uint32_t> windows;   // after each MCU
            int16_t rc = 0;
        };
        Run one, whole;
        one.rc = start_reader(&a);
        for (int m = 0; m < 120 && one.rc == 0; ++m) {
            for (uint16_t i = 0; i < perMcu && one.rc == 0; ++i) {
                int16_t blk[64];
                const HuffmanBlockTables& t = tables[i];
                one.rc = DecodeHuffmanBlockNaturalFast(blk, t.predictor, t.dc, t.ac, t.fast);
                // The block that failed is kept too, because the whole-MCU side also counts it.
                one.blocks.insert(one.blocks.end(), blk, blk + 64);
                one.lasts.push_back(HuffmanLastCoefficient());
            }
            if (one.rc == 0) one.windows.push_back(BitReaderWindow());
        }
        whole.rc = start_reader(&b);
        for (int m = 0; m < 120 && whole.rc == 0; ++m) {
            int16_t blk[6 * 64];
            // The value -1 marks a block that was not reached. After a failure, the entries that
            // are no longer negative tell how many blocks to compare; the rest of blk is
            // uninitialised and must stay out.
            int lasts[6] = {-1, -1, -1, -1, -1, -1};
            whole.rc = DecodeHuffmanMcuNatural(blk, perMcu, tables, lasts);
            uint16_t done = 0;   // on a failure, the blocks up to the failing one
            while (done < perMcu && lasts[done] >= 0) ++done;
            whole.blocks.insert(whole.blocks.end(), blk, blk + 64 * done);
            whole.lasts.insert(whole.lasts.end(), lasts, lasts + done);
            if (whole.rc == 0) whole.windows.push_back(BitReaderWindow());
        }
        ASSERT_EQ(whole.rc, one.rc) << round;
        ASSERT_EQ(whole.blocks, one.blocks) << round;
        ASSERT_EQ(whole.lasts, one.lasts) << round;
        ASSERT_EQ(whole.windows, one.windows) << round;
    }
}

// Runs of MCUs in one call against one MCU a call, as decoded and
// dequantised as decoded: the dequantised blocks through the scalar
// transform give what the reference gives from the plain ones. The tables
// (every quantiser, 255 and 1 flat) make 16-bit shifts wrap.
TEST(HuffmanDecode, McuRunsAndDequantisingFormMatchOneMcuAtATime) {
    static McuTables mt;
    uint8_t raw[3][64];
    uint32_t seed = 21;
    for (int i = 0; i < 64; ++i) {
        // Runs from 1 to 253, so each position has its own quantiser and a mixed-up order would
        // show.
        raw[0][i] = uint8_t(1 + i * 4);
        raw[1][i] = 255;
        raw[2][i] = 1;
    }
    int16_t quant[3][DEQUANT_FAST_WORDS];
    for (int k = 0; k < 3; ++k) MakeDequantTableFast(raw[k], quant[k]);
    for (int round = 0; round < 36; ++round) {
        const uint16_t perMcu = uint16_t(1 + round % 6);
        const uint32_t per = 1 + uint32_t(round % 7) * 3;   // MCUs a call
        FakeSource src[3];
        arbitrary_stream(&seed, round, &src[0]);
        src[1] = src[2] = src[0];
        HuffmanBlockTables tables[6];
        mt.fill(perMcu, tables);
        const int16_t* q[6];
        // Luma and chroma get different tables in every round, so using the wrong block's table
        // changes the result.
        for (int i = 0; i < 6; ++i) q[i] = quant[McuTables::second(perMcu, i) ? (round + 1) % 3 : round % 3];
        struct Run {
            std::vector<int16_t> blocks;
            std::vector<int> lasts;
            int16_t rc = 0;
        };
        Run runs[3];   // one MCU a call, runs, runs dequantised
        // Rounds 126 up to a multiple of the run length, so that single MCUs and runs cover the
        // same number: 4 a call gives 128, and 19 a call gives 133.
        const uint32_t total = per * ((126 + per - 1) / per);
        runs[0].rc = start_reader(&src[0]);
        for (uint32_t m = 0; m < total && runs[0].rc == 0; ++m) {
            int16_t blk[6 * 64];
            int lasts[6];
            runs[0].rc = DecodeHuffmanMcuNatural(blk, perMcu, tables, lasts);
            // Unlike the test above, a partly decoded MCU is dropped here, because the run decoder
            // reports its progress in whole MCUs.
            if (runs[0].rc != 0) break;
            runs[0].blocks.insert(runs[0].blocks.end(), blk, blk + 64 * perMcu);
            runs[0].lasts.insert(runs[0].lasts.end(), lasts, lasts + perMcu);
        }
        for (int k = 1; k < 3; ++k) {
            Run& r = runs[k];
            r.rc = start_reader(&src[k]);
            for (uint32_t m = 0; m < total && r.rc == 0; m += per) {
                // Filled with 7 so that a coefficient the decoder forgets to clear shows up as a
                // difference.
                std::vector<int16_t> blk(size_t(per) * perMcu * 64, 7);
                std::vector<int> lasts(size_t(per) * perMcu, -1);
                // An impossible count to start with: the check below fails if the call does not
                // set it, on errors as well.
                uint32_t decoded = per + 1;
                r.rc = DecodeHuffmanMcus(blk.data(), per, perMcu, tables, k == 2 ? q : nullptr, lasts.data(), &decoded);
                ASSERT_LE(decoded, per);
                ASSERT_TRUE(r.rc != 0 || decoded == per);
                r.blocks.insert(r.blocks.end(), blk.begin(), blk.begin() + 64 * perMcu * decoded);
                r.lasts.insert(r.lasts.end(), lasts.begin(), lasts.begin() + perMcu * decoded);
            }
        }
        // The same whole MCUs before a failure, and the same failure.
        for (int k = 1; k < 3; ++k) {
            ASSERT_EQ(runs[k].rc, runs[0].rc) << round;
            ASSERT_EQ(runs[k].lasts, runs[0].lasts) << round;
        }
        ASSERT_EQ(runs[1].blocks, runs[0].blocks) << round;
        // Blocks are stored MCU by MCU, so b % perMcu finds the block's place in its MCU and with
        // it the quantiser it was decoded with.
        for (size_t b = 0; b < runs[0].lasts.size(); ++b) {
            int16_t want[64], got[64];
            std::memcpy(want, &runs[0].blocks[64 * b], sizeof want);
            std::memcpy(got, &runs[2].blocks[64 * b], sizeof got);
            // The reference dequantises and transforms the plain coefficients. The other copy was
            // multiplied during decoding and only needs the transform, so applying a table to it
            // again would be wrong.
            DequantizeIdctBlockNaturalReference(want, q[b % perMcu], runs[0].lasts[b]);
            IdctDequantisedScalar(got, runs[0].lasts[b]);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << round << " block " << b;
        }
    }
}

}  // namespace
