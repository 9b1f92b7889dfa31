// Strip buffers, the scratch-row copy and the payload transform.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/strips.h"

namespace {

// Allocates row buffers in strips, writes through the row pointers and checks that freeing returns
// every block. AllocStripBuffers fills a table of row pointers and reports the strip count and
// rows per strip, both of which FreeStripBuffers needs back. KernelLiveBlocks, read before and
// after, shows leaks. Row padding and copying also depend on fields in the shared codec state, so
// tests set those first.
struct StripCase {
    const char* name;
    uint16_t width, rows;
    uint16_t wantR, wantStrips;
    bool blockPerRow;
};
// A 640-pixel row takes 1920 bytes, so 34 rows fit in a 64 KiB block and 480 rows need 15 strips.
// At 3000 pixels a row takes 9000 bytes and only 7 would fit, so strips keep 8 rows and each row
// has its own block; 100 rows then give 12 full strips and one of 4.
const StripCase kCases[] = {
    {"640 x 480", 640, 480, 34, 15, false},
    {"20 rows", 640, 20, 20, 1, false},
    {"3000 wide: a block per row", 3000, 480, 8, 60, true},
    {"3000 x 100: last strip of 4 rows", 3000, 100, 8, 13, true},
    {"3000 x 5: fewer rows than a strip", 3000, 5, 8, 1, true},
};

TEST(Strips, AllocateAndRelease) {
    for (const StripCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const int blocks = KernelLiveBlocks();
        CodecParameters p;
        ResetCompressParams(&p);
        p.bandWidth = c.width;
        p.bandHeight = c.rows;
        uint32_t budget;
        SetDefaultMemoryBudget(&budget);
        EXPECT_EQ(budget, 0x100000u);
        uint8_t** rows = nullptr;
        uint16_t strips = 0, R = 0;
        ASSERT_EQ(AllocStripBuffers(&rows, &p, &budget, 24, &strips, &R), 0);
        EXPECT_EQ(R, c.wantR);
        EXPECT_EQ(strips, c.wantStrips);
        EXPECT_EQ(GetCodecState()->strips.blockPerRow, c.blockPerRow ? 1 : 0);
        for (uint16_t i = 0; i < c.rows; ++i) {
            ASSERT_NE(rows[i], nullptr);
            std::memset(rows[i], int(i), size_t(c.width) * 3);  // every row writable to its end
        }
        // Read back only after all rows are written, so a row overlapping another would show the
        // wrong number.
        for (uint16_t i = 0; i < c.rows; ++i) ASSERT_EQ(rows[i][size_t(c.width) * 3 - 1], uint8_t(i));
        FreeStripBuffers(rows, strips, R);
        EXPECT_EQ(KernelLiveBlocks(), blocks);
    }
}

TEST(Strips, RowSizeForBmpAndViewer) {
    CodecState& s = *GetCodecState();
    CodecParameters p;
    ResetCompressParams(&p);
    p.bandWidth = 5;
    p.bandHeight = 3;
    uint32_t budget = 0x100000;
    uint8_t** rows = nullptr;
    uint16_t strips, R;
    s.strips.bmp24Output = 1;
    ASSERT_EQ(AllocStripBuffers(&rows, &p, &budget, 24, &strips, &R), 0);
    // Five pixels take 15 bytes, padded to 16 because BMP rows end on a 4-byte boundary.
    EXPECT_EQ(rows[1] - rows[0], 16);
    FreeStripBuffers(rows, strips, R);
    // Switched off so that the next 16 can come only from the line decoder's own alignment.
    s.strips.bmp24Output = 0;
    s.strips.useLineDecoder = 1;
    s.strips.rowAlignment = 4;
    ASSERT_EQ(AllocStripBuffers(&rows, &p, &budget, 24, &strips, &R), 0);
    EXPECT_EQ(rows[2] - rows[1], 16);
    FreeStripBuffers(rows, strips, R);
    // The state outlives this test; a flag left on would change row sizes in later ones.
    s.strips.useLineDecoder = 0;
}

// A row too large for a strip block gets a block of its true size.
TEST(Strips, RowWiderThanAStripBlockGetsItsOwnBlock) {
    const int blocks = KernelLiveBlocks();
    for (uint16_t bits : {uint16_t(24), uint16_t(32)}) {
        for (uint16_t width : {uint16_t(21761), uint16_t(30000), uint16_t(65535)}) {
            SCOPED_TRACE(width);
            CodecParameters p;
            ResetCompressParams(&p);
            p.bandWidth = width;
            p.bandHeight = 11;
            uint32_t budget = 0x100000;
            uint8_t** rows = nullptr;
            uint16_t strips, R;
            ASSERT_EQ(AllocStripBuffers(&rows, &p, &budget, bits, &strips, &R), 0);
            EXPECT_EQ(R, 8);
            // Eleven rows in strips of 8 make one full strip and one of 3.
            EXPECT_EQ(strips, 2);
            EXPECT_EQ(KernelLiveBlocks(), blocks + 12);   // the table and a block per row
            // Widened first: 65535 pixels of 4 bytes are 262140, far beyond 16 bits.
            const size_t bytes = size_t(width) * (bits / 8);
            for (int i = 0; i < 11; ++i) {
                // Fresh rows read as zero up to their last byte.
                EXPECT_EQ(rows[i][bytes - 1], 0);
                std::memset(rows[i], 0xA5, bytes);
            }
            FreeStripBuffers(rows, strips, R);
            EXPECT_EQ(KernelLiveBlocks(), blocks);
        }
    }
}

TEST(Strips, FailedBlockGivesStripBlockAndReleasesAll) {
    const int blocks = KernelLiveBlocks();
    CodecParameters p;
    ResetCompressParams(&p);
    p.bandWidth = 640;
    p.bandHeight = 480;
    uint32_t budget = 0x100000;
    uint8_t** rows = nullptr;
    uint16_t strips, R;
    // Allocation 1 is the row table and 2 the first strip block.
    KernelFailCall(FAULT_GLOBAL_ALLOC, 3);  // the second strip block
    EXPECT_EQ(AllocStripBuffers(&rows, &p, &budget, 24, &strips, &R), ERR_STRIP_BLOCK);
    KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
    // The strip count is set even on failure, so the caller can pass it on to free what was
    // obtained.
    EXPECT_EQ(strips, 15);
    // Row 34 is the first of the second strip. Its null pointer marks the missing block, and the
    // free below has to cope with it.
    EXPECT_EQ(rows[34], nullptr);
    FreeStripBuffers(rows, strips, R);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    KernelFailCall(FAULT_GLOBAL_ALLOC, 1);  // the row table
    EXPECT_EQ(AllocStripBuffers(&rows, &p, &budget, 24, &strips, &R), ERR_NO_MEMORY);
    KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
    // Without a row table nothing else was allocated, so there is nothing to free.
    EXPECT_EQ(KernelLiveBlocks(), blocks);
}

TEST(Strips, CopyStripRowsCopiesTheVisiblePart) {
    // The copy reads its pixel size from the shared state, so it must be set beforehand.
    GetCodecState()->layout.bytesPerPixel = 3;
    GetCodecState()->strips.ditherToFixedPalette = 0;
    uint8_t* const* scratch = ScratchMcuRows();
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 128; ++i) scratch[r][i] = uint8_t(r * 16 + i);
    std::vector<std::vector<uint8_t>> out(8, std::vector<uint8_t>(20, 0xEE));
    uint8_t* target[8];
    for (int i = 0; i < 8; ++i) target[i] = out[i].data();
    // Columns 3 to 7 inclusive are 5 pixels, or 15 bytes, starting at byte 3 * 3 = 9 of the
    // scratch row. They land at the start of the target row, and byte 15 must keep its 0xEE.
    CodecRect rect{3, 0, 7, 7};
    CopyStripRows(target, &rect);
    for (int r = 0; r < 8; ++r) {
        for (int i = 0; i < 15; ++i) EXPECT_EQ(out[r][i], uint8_t(r * 16 + 9 + i));
        EXPECT_EQ(out[r][15], 0xEE);
    }
    // Left 1 lies past right 0, so there is no column to copy.
    CodecRect empty{1, 0, 0, 7};
    CopyStripRows(target, &empty);
}

TEST(Strips, PayloadTransformIsItsOwnInverse) {
    uint8_t bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
    EXPECT_EQ(TransformPayloadBytes(bytes, 256), 256);
    int same = 0;
    for (int i = 0; i < 256; ++i) same += bytes[i] == i;
    // None of the 256 bytes may come out unchanged; the second call then restores them all.
    EXPECT_EQ(same, 0);
    TransformPayloadBytes(bytes, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(bytes[i], i);
}

}  // namespace
