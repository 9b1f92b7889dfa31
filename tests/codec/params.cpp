// Parameter block, run states, table checks and sharing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/entropy.h"
#include "tests/codec/encodemem.h"

namespace {

// Drives the start of a compression run with small parameter blocks and compares the codes that
// come back. Basic makes a block that starts cleanly, a test changes one field or table, and
// StartCompress validates it before the run opens. The run state and the table registry are shared
// by the whole process and read through GetCodecState and GetCodingTableRegistry. Tests that open
// a run therefore release the session, or the leftovers would reach the next test.
int16_t NullWriter(uint8_t** data, int32_t, uint32_t* count) {
    static uint8_t buf[4096];
    *data = buf;
    *count = sizeof(buf);
    return 0;
}

int16_t FailingWriter(uint8_t** data, int32_t, uint32_t* count) {
    static uint8_t buf[256];
    static int calls = 0;
    // A zero count short-circuits the test and is not counted. Counts of 0, 256 and 256 thus give
    // success, success and ERR_WRITE. The counter is static and never reset, so a second test
    // using this writer would fail at its first full buffer.
    if (*count && ++calls > 1) return ERR_WRITE;
    *data = buf;
    *count = sizeof(buf);
    return 0;
}

CodecParameters Basic(uint16_t w = 64, uint16_t h = 32) {
    CodecParameters p;
    ResetCompressParams(&p);
    p.width = w;
    p.height = h;
    p.container = CONTAINER_OWN;
    p.writeCallback = NullWriter;
    p.memoryBudget = 983041;
    return p;
}

// Takes the block by value, so the caller's copy stays as it was. It releases after success and
// refusal alike; otherwise the next start would meet ERR_ALREADY_OPEN.
int16_t StartAndRelease(CodecParameters p) {
    int16_t rc = StartCompress(&p);
    ReleaseCodecSession();
    return rc;
}

TEST(Params, DefaultsGiveTwoByOneWithAnnexKTables) {
    CodecParameters p = Basic();
    ASSERT_EQ(StartCompress(&p), 0);
    const CodecState& s = *GetCodecState();
    EXPECT_EQ(s.layout.layoutIndex, 0);
    // Luma sampled 2 x 1 in blocks of 8 pixels makes an MCU 2 * 8 = 16 wide and 1 * 8 = 8 high.
    EXPECT_EQ(s.geometry.mcuWidth, 16);
    EXPECT_EQ(s.geometry.mcuHeight, 8);
    const CodingTableRegistry& r = *GetCodingTableRegistry();
    EXPECT_EQ(r.classes[0].count, 2);   // chroma components share
    EXPECT_EQ(r.classes[1].count, 2);
    EXPECT_EQ(r.classes[2].count, 2);
    // Compares addresses: both chroma components point at one table.
    EXPECT_EQ(s.params.dcTables[1], s.params.dcTables[2]);
    EXPECT_EQ(StartCompress(&p), ERR_ALREADY_OPEN);
    EXPECT_EQ(EndCodecSession(), 0);
    EXPECT_EQ(EndCodecSession(), ERR_NOT_OPEN);
    ReleaseCodecSession();
    // Ending a session closes the run; it is the release that empties the registry.
    EXPECT_EQ(GetCodingTableRegistry()->classes[0].count, 0);
}

struct TableCase {
    const char* name;
    int16_t cls;
    std::vector<uint8_t> table;
    int16_t want;
};

// Lays out a Huffman table as 16 counts, one per code length, followed by ascending symbols. The
// symbol number is not derived from the counts, so the caller must keep the two in step. Huff({0,
// 2}, 2, 11) has two codes of length 2 for symbols 11 and 12.
std::vector<uint8_t> Huff(std::vector<uint8_t> counts, int symbols, uint8_t first = 0) {
    counts.resize(16, 0);
    for (int i = 0; i < symbols; ++i) counts.push_back(uint8_t(first + i));
    return counts;
}

TEST(Params, CheckCodingTable) {
    std::vector<uint8_t> q(64, 1), q0(64, 1);
    q0[40] = 0;
    // Over-full means more codes than a length has patterns: 12 codes of length 1 where 2 exist,
    // or 5 of length 2 where 4 exist. The 163-symbol AC table (100 + 63) does fit its code lengths
    // and fails by its count alone, as baseline AC coding has 162 symbols.
    const TableCase cases[] = {
        {"quant ok", 0, q, 0},
        {"quant zero entry", 0, q0, ERR_QUANT_TABLE},
        {"dc one symbol (optimised peers)", 1, Huff({1}, 1), 0},
        {"dc 12 symbols", 1, Huff({0, 1, 5, 1, 1, 1, 1, 1, 1}, 12), 0},
        {"dc 13 symbols", 1, Huff({0, 1, 5, 1, 1, 1, 1, 1, 1, 1}, 13), ERR_DC_TABLE},
        {"dc over-full length 1", 1, Huff({12}, 12), ERR_DC_TABLE},
        {"dc symbol above 11", 1, Huff({0, 2}, 2, 11), ERR_DC_TABLE},
        {"dc no symbols", 1, Huff({}, 0), ERR_DC_TABLE},
        {"ac 12 symbols", 2, Huff({0, 2, 1, 3, 3, 2, 1}, 12), 0},
        {"ac 163 symbols", 2, Huff({0, 0, 0, 0, 0, 0, 0, 0, 100, 63}, 163), ERR_AC_TABLE},
        {"ac over-full", 2, Huff({0, 5}, 5), ERR_AC_TABLE},
        {"class 3", 3, q, ERR_TABLE_CLASS},
    };
    for (const TableCase& c : cases) {
        uint16_t size = 0;
        EXPECT_EQ(CheckCodingTable(c.cls, c.table.data(), &size), c.want) << c.name;
        // The size is 16 counts plus the symbols, so 28 bytes for the 12-symbol DC table. It is
        // compared only for accepted Huffman tables.
        if (c.want == 0 && c.cls != 0) { EXPECT_EQ(size, c.table.size()) << c.name; }
    }
}

TEST(Params, EncoderRefusesTablesMissingSymbols) {
    // Valid for decoding, but the encoder could not code category 5 with it.
    std::vector<uint8_t> dc = Huff({1}, 1);
    CodecParameters p = Basic();
    // The block holds a bare pointer, so the vector must outlive the start. CheckCodingTable
    // accepts this same table with 0.
    p.dcTables[0] = dc.data();
    EXPECT_EQ(StartAndRelease(p), ERR_DC_TABLE);
}

TEST(Params, TableSharingAndCounts) {
    std::vector<uint8_t> a(ANNEX_K_DC_LUMA, ANNEX_K_DC_LUMA + DC_TABLE_BYTES);
    std::vector<uint8_t> b(ANNEX_K_DC_CHROMA, ANNEX_K_DC_CHROMA + DC_TABLE_BYTES);
    // A third distinct table: the luma table with two symbols swapped.
    std::vector<uint8_t> c = a;
    // Symbols begin at byte 16, after the counts. Swapping two leaves the code lengths valid, so
    // the table differs in content but is not malformed.
    std::swap(c[16], c[17]);
    CodecParameters p = Basic();
    p.dcTables[0] = a.data();
    p.dcTables[1] = b.data();
    p.dcTables[2] = c.data();
    EXPECT_EQ(StartAndRelease(p), ERR_DC_TABLE_COUNT);
    std::vector<uint8_t> b2 = b;  // equal bytes, other address: one table
    p.dcTables[2] = b2.data();
    EXPECT_EQ(StartAndRelease(p), 0);
    std::vector<uint8_t> q(64, 16);
    p = Basic();
    // Here the two chroma components use different AC tables, which is allowed while no more than
    // two distinct ones are in use.
    p.acTables[1] = ANNEX_K_AC_LUMA;
    p.acTables[2] = ANNEX_K_AC_CHROMA;
    EXPECT_EQ(StartAndRelease(p), 0);
}

TEST(Params, RegistryAcrossRunsHoldsUpToSevenCandidates) {
    // First run leaves luma and chroma tables in the registry; a second run
    // with three new quantisation tables lists 3 + 2 candidates.
    CodecParameters p = Basic();
    ASSERT_EQ(StartCompress(&p), 0);
    // Ends without releasing, so the first run's tables are still registered when the second
    // starts.
    EndCodecSession();
    std::vector<uint8_t> q1(64, 10), q2(64, 20), q3(64, 30);
    CodecParameters p2 = Basic();
    p2.quantTables[0] = q1.data();
    p2.quantTables[1] = q2.data();
    p2.quantTables[2] = q3.data();
    ASSERT_EQ(StartCompress(&p2), 0);
    // The two tables of the first run are not counted: only the three now in use remain.
    EXPECT_EQ(GetCodingTableRegistry()->classes[0].count, 3);
    EndCodecSession();
    ReleaseCodecSession();
}

struct StartCase {
    const char* name;
    void (*edit)(CodecParameters*);
    int16_t want;
};
// Each row breaks one setting of a good block. Luma at 4 x 4 gives 16 + 1 + 1 = 18 blocks per MCU,
// where baseline allows 10. A 400-pixel image divides evenly into tiles of 100, but 100 is no
// multiple of the 16-pixel MCU. The small budget is 383 bytes, one short of a single 16 x 8 MCU at
// 3 bytes per pixel. The last row is accepted.
const StartCase kStarts[] = {
    {"no callback", [](CodecParameters* p) { p->writeCallback = nullptr; }, ERR_NO_CALLBACK},
    {"18 blocks", [](CodecParameters* p) { p->hSampling[0] = p->vSampling[0] = 4; }, ERR_SAMPLING},
    {"factor 3", [](CodecParameters* p) { p->hSampling[0] = 3; }, ERR_SAMPLING},
    {"1x2 not a layout", [](CodecParameters* p) { p->hSampling[0] = 1; p->vSampling[0] = 2; }, ERR_SAMPLING},
    {"layout 2", [](CodecParameters* p) { p->componentLayout = 2; }, ERR_LAYOUT},
    {"layout 4", [](CodecParameters* p) { p->componentLayout = 4; }, ERR_LAYOUT},
    {"pixel kind 2", [](CodecParameters* p) { p->pixelKind = 2; }, ERR_PIXEL_FORMAT},
    {"pixel kind 3", [](CodecParameters* p) { p->pixelKind = 3; }, ERR_PIXEL_KIND},
    {"6-6-6 pixels", [](CodecParameters* p) { p->channelBits[0] = p->channelBits[1] = p->channelBits[2] = 6; }, ERR_PIXEL_FORMAT},
    {"width 0", [](CodecParameters* p) { p->width = 0; }, ERR_IMAGE_SIZE},
    {"tile width 100", [](CodecParameters* p) { p->tileWidth = 100; p->width = 400; }, ERR_TILE_SIZE},
    {"band 8x8 with 16x8 MCUs", [](CodecParameters* p) { p->bandWidth = 8; p->bandHeight = 8; }, ERR_BAND_SIZE},
    {"budget 0", [](CodecParameters* p) { p->memoryBudget = 0; }, ERR_BAND_SIZE},
    {"budget below one MCU row", [](CodecParameters* p) { p->memoryBudget = 16 * 8 * 3 - 1; }, ERR_BAND_SIZE},
    {"container 3", [](CodecParameters* p) { p->container = 3; }, ERR_FORMAT},
    {"Q 0", [](CodecParameters* p) { p->qFactor = 0; }, ERR_Q_RANGE},
    {"32-bit pixels", [](CodecParameters* p) { p->spareBits[2] = 8; }, 0},
};

TEST(Params, StartCompressRefusals) {
    for (const StartCase& c : kStarts) {
        CodecParameters p = Basic();
        c.edit(&p);
        EXPECT_EQ(StartAndRelease(p), c.want) << c.name;
        // Holds for the accepted row too, because the release has already closed its run.
        EXPECT_EQ(GetCodecState()->runState, CODEC_IDLE) << c.name;
    }
}

TEST(Params, SelectPixelLayout) {
    const uint16_t bits[4] = {8, 8, 8, 0}, spare[4] = {0, 0, 8, 0};
    const uint16_t h[4] = {2, 1, 1, 0}, v[4] = {1, 1, 1, 0}, h2[4] = {2, 2, 1, 0};
    uint16_t widest = 0;
    ASSERT_EQ(SelectPixelLayout(1, 0, bits, spare, 0, h, v, &widest), 0);
    // Three channels of 8 bits and 8 spare bits make 32 bits, or 4 bytes.
    EXPECT_EQ(GetCodecState()->layout.bytesPerPixel, 4);
    EXPECT_EQ(widest, 2047);
    EXPECT_EQ(SelectPixelLayout(1, 0, bits, spare, 0, h2, v, &widest), ERR_SAMPLING);
}

TEST(Params, LastBandLeavesEmptyRectangleAndWriteFailureEndsRun) {
    std::vector<uint8_t> px = encodemem::Photo(32, 16, 24);
    ASSERT_EQ(encodemem::Encode(px.data(), 32, 16, encodemem::Options{}, nullptr), 0);
    CodecParameters p = Basic(32, 16);
    ASSERT_EQ(StartCompress(&p), 0);
    std::vector<uint8_t*> rows(16);
    for (int y = 0; y < 16; ++y) rows[y] = px.data() + y * 32 * 3;
    // Bounds are inclusive: 0 to 31 and 0 to 15 cover the whole 32 x 16 image, so one call
    // finishes the run.
    CodecRect rect{0, 0, 31, 15};
    ASSERT_EQ(CompressStrip(rows.data(), &rect), 0);
    // Left past right marks an empty rectangle, telling the caller that no band is left to supply.
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.right, 0);
    EXPECT_EQ(CompressStrip(rows.data(), &rect), ERR_NOT_COMPRESSING);
    ReleaseCodecSession();

    // A large noisy image whose output passes one small buffer: the writer's code comes back.
    std::vector<uint8_t> big = encodemem::Photo(256, 64, 24);
    p = Basic(256, 64);
    p.writeCallback = FailingWriter;
    ASSERT_EQ(StartCompress(&p), 0);
    rows.resize(64);
    for (int y = 0; y < 64; ++y) rows[y] = big.data() + y * 256 * 3;
    rect = CodecRect{0, 0, 255, 63};
    EXPECT_EQ(CompressStrip(rows.data(), &rect), ERR_WRITE);
    // Checked before the release: the failed write itself has ended the run.
    EXPECT_EQ(GetCodecState()->runState, CODEC_IDLE);
    ReleaseCodecSession();
}

}  // namespace
