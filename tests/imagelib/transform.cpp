// Whole-bitmap transforms on memory, temporary-file and direct storage.
#include "imagelib/transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagelib/rowconv.h"
#include "platform/gdi.h"
#include "stored.h"

namespace {

using stored::Kind;
using stored::Pixel;
using stored::Rows;

// The tests build a bitmap with known rows on a chosen kind of storage, run a transform on it and
// read the rows back through the same helpers. The expected rows are worked out apart from the
// transform, either pixel by pixel from the source rows or as bytes written out by hand. Luminance
// is checked on plain buffers first, and the whole-bitmap intensity test then uses that function
// as its reference. The failure tests arm a fault for one numbered allocation, disarm it straight
// after the call, and compare block, file and directory counts with those taken before.
const int kDepths[] = {1, 4, 8, 16, 24, 32};
// Direct storage is left out because flipping and reversing it return a negative result; the
// duplication test adds it as a source that is only read.
const Kind kWritable[] = {Kind::Memory, Kind::TempFile};

// The destructor body runs before the members are destroyed, so the storage is released while the
// directory it may use still exists. Tests may also free the handle themselves in mid-test and
// fill it again, so the final release can follow an earlier one.
struct Bitmap {
    testutil::ScratchTmp dir;
    BitmapHandle h{};
    ~Bitmap() { FreeBitmap(&h); }
};

// Height 1 has nothing to exchange, 4 pairs up all its rows, and 5 leaves a middle row: row 0
// trades with row 4, row 1 with row 3, and row 2 stays.
TEST(FlipBitmap, ExchangesRowsOnEveryStore) {
    for (Kind k : kWritable)
        for (int height : {1, 4, 5}) {
            Bitmap b;
            // Three pixels of 24 bits take 9 bytes, padded to a row of 12.
            const Rows rows = stored::RandomRows(height, 12, uint32_t(height));
            stored::Make(&b.h, k, 3, int16_t(height), 24, rows, b.dir);
            ASSERT_EQ(FlipBitmap(&b.h), 1);
            const Rows got = stored::Read(&b.h);
            for (int r = 0; r < height; ++r)
                EXPECT_EQ(got[r], rows[height - 1 - r]) << stored::KindName(k) << " height " << height << " row " << r;
            // The reversal is carried by the stored rows, so the field must read top-down
            // afterwards and not describe a second reversal.
            EXPECT_EQ(b.h.rowOrder, ROW_ORDER_TOP_DOWN);
        }
}

// The widths include rows whose last byte is only partly used: 10 pixels at 1 bit leave 6 spare
// bits in the second byte, and 3 pixels at 4 bits leave half a byte. There, reversing the order of
// the bytes is not enough, because the spare bits would end up in front of the first pixel.
TEST(ReverseBitmap, MirrorsEveryDepth) {
    for (Kind k : kWritable)
        for (int bits : kDepths)
            for (int width : {1, 2, 3, 10, 13}) {
                Bitmap b;
                const uint16_t rowBytes = ComputeRowBytes(int16_t(width), int16_t(bits));
                // The last argument differs for each pair of depth and width, for example 413 for
                // 4 bits and 13 pixels.
                const Rows rows = stored::RandomRows(3, rowBytes, uint32_t(bits * 100 + width));
                stored::Make(&b.h, k, int16_t(width), 3, int16_t(bits), rows, b.dir);
                ASSERT_EQ(ReverseBitmap(&b.h), 1);
                const Rows got = stored::Read(&b.h);
                // Pixels are compared instead of whole rows, since the bits after the last pixel
                // are random filler with no mirrored position to be checked against.
                for (int r = 0; r < 3; ++r)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(Pixel(got[r].data(), bits, x), Pixel(rows[r].data(), bits, width - 1 - x))
                            << stored::KindName(k) << " bits " << bits << " width " << width << " x " << x;
            }
}

TEST(ReverseBitmap, SmallCases) {
    Bitmap b;
    // 1 bit, 10 wide: pixels 0 and 9 trade places.
    stored::Make(&b.h, Kind::Memory, 10, 1, 1, Rows{{0b10000000, 0b00000000, 0, 0}}, b.dir);
    ASSERT_EQ(ReverseBitmap(&b.h), 1);
    // The leftmost pixel is the highest bit of its byte, so pixel 9 is bit 6 of the second byte:
    // 0b01000000.
    EXPECT_EQ(stored::Read(&b.h)[0], (std::vector<uint8_t>{0x00, 0b01000000, 0, 0}));
    // The same handle is filled again below, so its present storage has to be released first.
    FreeBitmap(&b.h);
    // 4 bits, 3 wide: (0, 1, 2) -> (2, 1, 0).
    stored::Make(&b.h, Kind::Memory, 3, 1, 4, Rows{{0x01, 0x20, 0, 0}}, b.dir);
    ASSERT_EQ(ReverseBitmap(&b.h), 1);
    // The left pixel of each pair is in the high half of the byte. Pixels 2 and 1 make 0x21; pixel
    // 0 and the unused half make 0x00.
    EXPECT_EQ(stored::Read(&b.h)[0], (std::vector<uint8_t>{0x21, 0x00, 0, 0}));
    FreeBitmap(&b.h);
    // 2 bits are left as they are.
    const Rows two{{0x1B, 0xE4, 0, 0}};
    stored::Make(&b.h, Kind::Memory, 8, 1, 2, two, b.dir);
    // A depth that is not mirrored still counts as success, so callers can't tell from the result
    // that nothing moved.
    ASSERT_EQ(ReverseBitmap(&b.h), 1);
    EXPECT_EQ(stored::Read(&b.h), two);
}

TEST(ReverseBitsInByte, AndShiftRowLeft) {
    // The second argument is the size of the groups whose order is reversed. Groups of 1 bit
    // mirror the byte, groups of 4 swap its halves, and a single group of 8 leaves it alone.
    EXPECT_EQ(ReverseBitsInByte(0b10110001, 1), 0b10001101);
    EXPECT_EQ(ReverseBitsInByte(0xA5, 4), 0x5A);
    EXPECT_EQ(ReverseBitsInByte(0xA5, 8), 0xA5);
    uint8_t row[3] = {0x81, 0xC3, 0xFF};
    // The row is shifted as one long number with its first byte highest: 0x81C3FF moved left by 3
    // gives 0x0E1FF8. Bits leaving a byte enter the one before it, those leaving the first byte
    // are lost, and zeros come in at the end.
    ShiftRowLeft(row, 3, 3);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{0x0E, 0x1F, 0xF8}));
}

TEST(SwapRedBlue, SwapsAndTogglesTwiceRestores) {
    struct Case {
        int bits;
        std::vector<uint8_t> pixel, swapped;
    };
    // The 16-bit pixels are given low byte first: {0x1F, 0x80} is 0x801F, whose low five bits move
    // to bits 10-14 and give 0xFC00.
    const Case cases[] = {
        {16, {0x1F, 0x80}, {0x00, 0xFC}},   // blue field to red, bit 15 kept
        {16, {0xE0, 0x03}, {0xE0, 0x03}},   // green only: unchanged
        {24, {1, 2, 3}, {3, 2, 1}},
        {32, {1, 2, 3, 4}, {3, 2, 1, 4}},
    };
    for (Kind k : kWritable)
        for (const Case& c : cases) {
            Bitmap b;
            // One pixel of any of these depths fits a padded row of 4 bytes; what the pixel does
            // not use stays zero.
            std::vector<uint8_t> row(4, 0);
            std::memcpy(row.data(), c.pixel.data(), c.pixel.size());
            stored::Make(&b.h, k, 1, 1, int16_t(c.bits), Rows{row}, b.dir);
            b.h.colorOrder = COLOR_ORDER_BGR;
            ASSERT_EQ(SwapRedBlue(&b.h), 1);
            EXPECT_EQ(b.h.colorOrder, COLOR_ORDER_RGB);
            std::vector<uint8_t> got = stored::Read(&b.h)[0];
            // Only the bytes of the pixel are compared here. The check after the second swap takes
            // the whole row, so the padding must have come through as well.
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + c.pixel.size()), c.swapped) << c.bits;
            ASSERT_EQ(SwapRedBlue(&b.h), 1);
            EXPECT_EQ(b.h.colorOrder, COLOR_ORDER_BGR);
            EXPECT_EQ(stored::Read(&b.h)[0], row);
        }
    Bitmap b;
    stored::Make(&b.h, Kind::Memory, 4, 1, 8, Rows{{1, 2, 3, 4}}, b.dir);
    // At 8 bits a pixel is an index into the colour table and holds no red or blue to exchange, so
    // only the order field changes.
    EXPECT_EQ(SwapRedBlue(&b.h), 1);
    EXPECT_EQ(b.h.colorOrder, COLOR_ORDER_RGB);
    EXPECT_EQ(stored::Read(&b.h)[0], (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A ramp of every grey from 0 to 255 must come back exactly with offset 0, which shows that the
// way through luminance and back loses nothing to rounding for greys.
TEST(AdjustLuminance, GreyUnchangedAndSaturation) {
    std::vector<uint8_t> grey(256 * 3);
    for (int i = 0; i < 256; ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = uint8_t(i);
    std::vector<uint8_t> px = grey;
    AdjustLuminance(px.data(), 0, 256, 24, COLOR_ORDER_RGB);
    EXPECT_EQ(px, grey);
    // Even black ends above 255 with an offset of 300, so every channel must be clamped, not
    // wrapped. The luminance sum is scaled by 1000, so 8191 adds 8191000, far beyond 16 bits.
    for (int16_t offset : {300, 8191}) {
        px = grey;
        AdjustLuminance(px.data(), offset, 256, 24, COLOR_ORDER_BGR);
        EXPECT_EQ(px, std::vector<uint8_t>(256 * 3, 255)) << offset;
    }
    px = grey;
    // The lower end works alike: white would come to 255 - 8192, and all channels stop at 0.
    AdjustLuminance(px.data(), -8192, 256, 24, COLOR_ORDER_RGB);
    EXPECT_EQ(px, std::vector<uint8_t>(256 * 3, 0));
}

TEST(AdjustLuminance, ColourOrdersAndLayouts) {
    // Worked through the integer formulas: R 200, G 100, B 50, offset 10.
    // Y = 128400 + 10000, Cb = -32700, Cr = 52050: R 210, G 110, B 60.
    uint8_t rgb[3] = {200, 100, 50}, bgr[3] = {50, 100, 200};
    AdjustLuminance(rgb, 10, 1, 24, COLOR_ORDER_RGB);
    AdjustLuminance(bgr, 10, 1, 24, COLOR_ORDER_BGR);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{210, 110, 60}));
    // The same colour with its bytes in the other order must give the same result in that order.
    // Reading it with the wrong order would weight red as blue.
    EXPECT_EQ(std::vector<uint8_t>(bgr, bgr + 3), (std::vector<uint8_t>{60, 110, 210}));

    // Two pixels show that the step is 4 bytes, and the differing fourth bytes, 77 and 99, show
    // that they are skipped and kept. With a step of 3 the second pixel would begin at the 77.
    uint8_t quad[8] = {200, 100, 50, 77, 200, 100, 50, 99};
    AdjustLuminance(quad, 10, 2, 32, COLOR_ORDER_RGB);
    EXPECT_EQ(std::vector<uint8_t>(quad, quad + 8), (std::vector<uint8_t>{210, 110, 60, 77, 210, 110, 60, 99}));

    // 16 bits, RGB: red in bits 10-14. Red 25 (200), green 12 (96), blue 6 (48) with
    // bit 15 set; the result goes back in fields of value / 8.
    const uint16_t w = uint16_t(0x8000 | 25 << 10 | 12 << 5 | 6);
    // The word is split low byte first, which is how 16-bit pixels are stored, whatever the byte
    // order of the machine.
    uint8_t word[2] = {uint8_t(w), uint8_t(w >> 8)};
    AdjustLuminance(word, 10, 1, 16, COLOR_ORDER_RGB);
    // The 24-bit path serves as the reference: each five-bit field times 8 gives the channel
    // value, so 25, 12 and 6 become 200, 96 and 48. Dividing by 8 again drops the low three bits.
    uint8_t ref[3] = {200, 96, 48};
    AdjustLuminance(ref, 10, 1, 24, COLOR_ORDER_RGB);
    const uint16_t got = uint16_t(word[0] | word[1] << 8);
    EXPECT_EQ(got, uint16_t(0x8000 | (ref[0] / 8) << 10 | (ref[1] / 8) << 5 | ref[2] / 8));
    // BGR: red in bits 0-4; the same colour gives the mirrored word.
    const uint16_t wb = uint16_t(0x8000 | 6 << 10 | 12 << 5 | 25);
    uint8_t wordb[2] = {uint8_t(wb), uint8_t(wb >> 8)};
    AdjustLuminance(wordb, 10, 1, 16, COLOR_ORDER_BGR);
    EXPECT_EQ(uint16_t(wordb[0] | wordb[1] << 8), uint16_t(0x8000 | (ref[2] / 8) << 10 | (ref[1] / 8) << 5 | ref[0] / 8));
}

// True-colour images have their pixels changed, while palette images keep both pixels and colour
// table and have the entries of the palette in use rewritten.
TEST(ChangeIntensity, RowsOfTrueColourAndPaletteImages) {
    for (Kind k : kWritable) {
        Bitmap b;
        const Rows rows = stored::RandomRows(4, 16, 5);
        stored::Make(&b.h, k, 5, 4, 24, rows, b.dir);
        b.h.colorOrder = COLOR_ORDER_BGR;
        ASSERT_EQ(ChangeIntensity(&b.h, 41), 1);   // offset 10
        const Rows got = stored::Read(&b.h);
        for (int r = 0; r < 4; ++r) {
            std::vector<uint8_t> want = rows[r];
            // Five pixels use 15 of the 16 bytes. The expected row keeps its padding byte, so the
            // whole-row comparison also requires that the padding is not touched.
            AdjustLuminance(want.data(), 10, 5, 24, COLOR_ORDER_BGR);
            EXPECT_EQ(got[r], want) << stored::KindName(k) << " row " << r;
        }
        // -3 / 4 is 0 (towards zero): a grey image stays.
        FreeBitmap(&b.h);
        // Rounding down would make the offset -1 and darken every 128 to 127.
        const Rows grey(2, std::vector<uint8_t>(12, 128));
        stored::Make(&b.h, k, 4, 2, 24, grey, b.dir);
        ASSERT_EQ(ChangeIntensity(&b.h, -3), 1);
        EXPECT_EQ(stored::Read(&b.h), grey);
    }
    Bitmap b;
    const Rows rows = stored::RandomRows(3, 8, 6);
    stored::Make(&b.h, Kind::Memory, 8, 3, 8, rows, b.dir);
    // The quads hold blue, green, red. Each channel follows its own rule so that a mix-up shows:
    // entry 10 has blue 10, green 5 and red 245.
    for (int i = 0; i < 256; ++i) b.h.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i / 2), uint8_t(255 - i), 0};
    // Two palettes of reserved entries; the second one is in use.
    LOGPALETTE lp{};
    lp.palVersion = 0x300;
    lp.palNumEntries = 256;
    // GDI's AnimatePalette changes only entries marked PC_RESERVED. The colour 1, 2, 3 serves as a
    // marker for entries that were not written.
    for (auto& e : lp.palPalEntry) e = PALETTEENTRY{1, 2, 3, PC_RESERVED};
    const HPALETTE first = CreatePalette(&lp), second = CreatePalette(&lp);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    b.h.palette = first;
    b.h.secondPalette = second;
    // The flag makes the second handle the one in use; both handles are set, so the choice rests
    // on it.
    b.h.flags |= BITMAP_SECOND_PALETTE;
    // This is a plain copy of the struct that shares the storage, so it must not be freed. Only
    // its colour table is used.
    BitmapHandle before = b.h;
    ASSERT_EQ(ChangeIntensity(&b.h, 200), 1);   // offset 50
    EXPECT_EQ(stored::Read(&b.h), rows);
    EXPECT_EQ(0, std::memcmp(before.colorTable, b.h.colorTable, sizeof before.colorTable));
    PALETTEENTRY got[256];
    ASSERT_EQ(GetPaletteEntries(second, 0, 256, got), 256u);
    for (int i = 0; i < 256; ++i) {
        // The expected colour starts from the colour table, reordered to red, green, blue, and not
        // from what the palette held before.
        uint8_t want[3] = {uint8_t(255 - i), uint8_t(i / 2), uint8_t(i)};
        AdjustLuminance(want, 50, 1, 24, COLOR_ORDER_RGB);
        EXPECT_EQ(got[i].peRed, want[0]) << i;
        EXPECT_EQ(got[i].peGreen, want[1]) << i;
        EXPECT_EQ(got[i].peBlue, want[2]) << i;
    }
    ASSERT_EQ(GetPaletteEntries(first, 0, 256, got), 256u);
    EXPECT_EQ(got[0].peRed, 1);   // the unused palette keeps its colours
    DeleteObject(first);
    DeleteObject(second);
}

// Direct storage can be included because duplication only reads the source.
TEST(DuplicateBitmap, IndependentCopyKeepsTheColourCount) {
    for (Kind k : {Kind::Memory, Kind::TempFile, Kind::Direct}) {
        Bitmap b;
        const Rows rows = stored::RandomRows(6, 8, 9);
        stored::Make(&b.h, k, 7, 6, 8, rows, b.dir);
        // A 16-colour palette image as a GIF reader leaves it.
        b.h.colorCount = 16;
        for (int i = 0; i < 16; ++i) b.h.colorTable[i] = RgbQuad{uint8_t(i * 16), 0, 0, 0};
        // Two flags are set and one cleared on purpose, so that the later check shows both that
        // set flags are carried over and that a clear one is not switched on.
        b.h.flags = uint16_t((b.h.flags | BITMAP_GREY | BITMAP_SECOND_PALETTE) & ~BITMAP_ACTUAL_SIZE);
        b.h.rowOrder = ROW_ORDER_BOTTOM_UP | ROW_ORDER_RIGHT_TO_LEFT;
        b.h.colorOrder = COLOR_ORDER_BGR;
        b.h.xPosition = 3;
        b.h.yPosition = 4;
        // This is no real palette; the test only checks that the number is carried over.
        b.h.secondPalette = 42;
        b.h.header.biWidth = 7;
        b.h.displayRect[2] = 99;
        b.h.sourceFormat = FORMAT_BMP;

        BitmapHandle copy{};
        ASSERT_EQ(DuplicateBitmap(&copy, &b.h), 1) << stored::KindName(k);
        EXPECT_EQ(copy.colorCount, 16);
        EXPECT_EQ(stored::Read(&copy), rows);
        EXPECT_EQ(0, std::memcmp(copy.colorTable, b.h.colorTable, sizeof copy.colorTable));
        EXPECT_EQ(copy.flags & (BITMAP_GREY | BITMAP_SECOND_PALETTE | BITMAP_ACTUAL_SIZE | BITMAP_REDUCED_PALETTE),
                  BITMAP_GREY | BITMAP_SECOND_PALETTE);
        // The copy is in memory whichever storage the source uses.
        EXPECT_TRUE(copy.flags & BITMAP_IN_MEMORY);
        EXPECT_EQ(copy.rowOrder, ROW_ORDER_BOTTOM_UP | ROW_ORDER_RIGHT_TO_LEFT);
        // The colour order is the exception among the fields checked: the source says BGR, yet the
        // copy reads RGB.
        EXPECT_EQ(copy.colorOrder, COLOR_ORDER_RGB);
        EXPECT_EQ(copy.xPosition, 3);
        EXPECT_EQ(copy.yPosition, 4);
        EXPECT_EQ(copy.secondPalette, 42);
        EXPECT_EQ(copy.header.biWidth, 7);
        EXPECT_EQ(copy.displayRect[2], 99);
        EXPECT_EQ(copy.sourceFormat, FORMAT_BMP);

        // Its own storage: changing the copy leaves the source alone.
        LockBitmap(&copy);
        // Flipping six different rows changes the copy, so shared storage would show up in the
        // source below.
        ASSERT_EQ(FlipBitmap(&copy), 1);
        UnlockBitmap(&copy);
        EXPECT_EQ(stored::Read(&b.h), rows);
        FreeBitmap(&copy);
    }
}

TEST(DuplicateBitmap, FailuresLeaveNothingBehind) {
    Bitmap b;
    const Rows rows = stored::RandomRows(4, 8, 3);
    stored::Make(&b.h, Kind::TempFile, 8, 4, 8, rows, b.dir);
    // The counts are taken once the source exists, so any difference after freeing the copy comes
    // from the duplication.
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    const size_t entries = b.dir.list().size();
    // Each allocation in turn fails (the storage block's failure falls back to a
    // temporary file); a failure releases the copy's storage too.
    int failures = 0;
    for (int nth = 1; nth <= 6; ++nth) {
        BitmapHandle copy{};
        KernelFailCall(FAULT_GLOBAL_ALLOC, nth);
        const int16_t rc = DuplicateBitmap(&copy, &b.h);
        // The fault is disarmed before anything else runs, so that the checks below can allocate.
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        // Success is a valid outcome here, through the fallback or because fewer than nth
        // allocations were made, but then the copy must be complete.
        if (rc == 1) {
            EXPECT_EQ(stored::Read(&copy), rows) << "allocation " << nth;
        } else {
            ++failures;
            EXPECT_EQ(rc, ERR_NO_MEMORY) << "allocation " << nth;
            // With the flag clear, the release that follows finds no storage to give back.
            EXPECT_FALSE(copy.flags & BITMAP_HAS_STORAGE) << "allocation " << nth;
        }
        FreeBitmap(&copy);   // what a caller does after either result: harmless
        EXPECT_EQ(KernelLiveBlocks(), blocks) << "allocation " << nth;
        EXPECT_EQ(KernelOpenFiles(), files) << "allocation " << nth;
        EXPECT_EQ(b.dir.list().size(), entries) << "allocation " << nth;
    }
    // Without this the loop would also pass if no allocation ever made the call fail.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(stored::Read(&b.h), rows);
}

// Failing either the first or the second allocation must stop the flip with the rows untouched, so
// both have to succeed before any row is written. When the second fails, the block from the first
// must be given back, which the block count checks.
TEST(FlipBitmap, MissingBufferChangesNothing) {
    for (int nth : {1, 2}) {
        Bitmap b;
        const Rows rows = stored::RandomRows(3, 4, 1);
        stored::Make(&b.h, Kind::Memory, 4, 3, 8, rows, b.dir);
        const int blocks = KernelLiveBlocks();
        KernelFailCall(FAULT_GLOBAL_ALLOC, nth);
        EXPECT_EQ(FlipBitmap(&b.h), ERR_NO_MEMORY);
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        EXPECT_EQ(KernelLiveBlocks(), blocks);
        EXPECT_EQ(stored::Read(&b.h), rows);
    }
}

TEST(Transforms, DirectStorageIsReadOnly) {
    Bitmap b;
    const Rows rows = stored::RandomRows(2, 12, 2);
    stored::Make(&b.h, Kind::Direct, 4, 2, 24, rows, b.dir);
    // Only the sign is checked, so any error code will do.
    EXPECT_LT(FlipBitmap(&b.h), 0);
    EXPECT_LT(ReverseBitmap(&b.h), 0);
    EXPECT_EQ(stored::Read(&b.h), rows);
}

TEST(CopyBitmapRows, AndCopyBitmapHandle) {
    Bitmap b;
    const Rows rows = stored::RandomRows(5, 12, 8);
    stored::Make(&b.h, Kind::TempFile, 3, 5, 32, rows, b.dir);
    BitmapHandle other{};
    InitBitmapHandle(&other, 3, 5, 32);
    // Copying rows does not create the destination's storage: it is set up with the same size and
    // depth, allocated and locked beforehand.
    ASSERT_EQ(AllocateBitmap(&other, STORAGE_MEMORY), 1);
    LockBitmap(&other);
    ASSERT_EQ(CopyBitmapRows(&other, &b.h), 1);
    EXPECT_EQ(stored::Read(&other), rows);

    // The handle can start uninitialised because the copy must overwrite every byte of it, as the
    // comparison over its full size requires.
    BitmapHandle alias;
    CopyBitmapHandle(&alias, &other);
    EXPECT_EQ(0, std::memcmp(&alias, &other, sizeof alias));
    EXPECT_EQ(stored::Read(&alias), rows);   // the same storage
    // Both handles refer to one storage block, so it is released through one of them only; the
    // alias must not be used afterwards.
    FreeBitmap(&other);
}

}  // namespace
