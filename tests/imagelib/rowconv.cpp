// Row and pixel conversions.
#include "imagelib/rowconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "stored.h"

namespace {

using stored::Pixel;

// The documented per-pixel rule of each depth pair.
uint32_t Expected(int target, int source, uint32_t v) {
    // Not a midpoint test: a 4-bit pixel turns on from 4 and an 8-bit pixel from 16, so 15 stays
    // off.
    if (target == 1) return source == 4 ? v >= 4 : v >= 16;
    // From 1 bit the value is kept, so a set pixel becomes 1 and not 15; from 8 bits the high half
    // remains, 255 giving 15.
    if (target == 4) return source == 1 ? v : v / 16;
    return v;   // 8 <- 1, 8 <- 4
}

TEST(ConvertRowDepth, EveryPairMatchesItsPixelRule) {
    const int pairs[][2] = {{1, 4}, {1, 8}, {4, 1}, {4, 8}, {8, 1}, {8, 4}};
    std::mt19937 rng(7);
    for (auto& p : pairs) {
        // The counts end both on and inside a byte: 8 one-bit pixels fill one byte, 9 need a
        // second.
        for (uint32_t n : {1u, 2u, 5u, 8u, 9u, 17u, 33u}) {
            const int target = p[0], source = p[1];
            // One byte per pixel plus spare, because the row is converted in place and must hold
            // the widest result: 33 one-bit pixels take 5 bytes before and 33 after.
            std::vector<uint8_t> row(n + 8);
            for (auto& b : row) b = uint8_t(rng());
            // Values around the thresholds (4 and 16) are the interesting ones.
            if (source == 8)
                for (uint32_t i = 0; i < n; ++i) row[i] = uint8_t(i % 3 == 0 ? 15 + i % 2 : rng());
            // The conversion overwrites its input, so the expected values have to come from this
            // copy.
            const std::vector<uint8_t> before = row;
            ConvertRowDepth(row.data(), int16_t(target), int16_t(source), n);
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(Pixel(row.data(), target, int(i)), Expected(target, source, Pixel(before.data(), source, int(i))))
                    << target << " <- " << source << ", " << n << " pixels, pixel " << i;
        }
    }
}

TEST(ConvertRowDepth, ThresholdsAndInPlaceExpansion) {
    uint8_t r8[8] = {15, 16, 0, 255, 3, 200, 16, 15};
    ConvertRowDepth(r8, 1, 8, 8);
    // The first pixel lands in the highest bit; 16, 255, 200 and 16 are the four values that reach
    // the threshold.
    EXPECT_EQ(r8[0], 0b01010110);

    // Five 4-bit pixels in three bytes grow into five bytes.
    uint8_t r4[5] = {0x12, 0x34, 0x50, 0xEE, 0xEE};
    // The row has to be expanded from its end. Going forwards, pixel 0 would overwrite the first
    // byte while its low half, the 2, is still unread.
    ConvertRowDepth(r4, 8, 4, 5);
    EXPECT_EQ(std::vector<uint8_t>(r4, r4 + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(ConvertRowDepth, EqualOrUnlistedDepthsLeaveTheRow) {
    const uint8_t base[4] = {0x12, 0x34, 0x56, 0x78};
    // Target first, then source, as in the call below.
    const int pairs[][2] = {{8, 8}, {4, 4}, {8, 2}, {2, 8}, {24, 8}, {8, 16}};
    for (auto& p : pairs) {
        uint8_t row[4];
        std::memcpy(row, base, 4);
        ConvertRowDepth(row, int16_t(p[0]), int16_t(p[1]), 4);
        EXPECT_EQ(0, std::memcmp(row, base, 4)) << p[0] << " <- " << p[1];
    }
}

// Single pixels: the table's values.
TEST(ConvertPixelFormat, PixelValues) {
    struct Case {
        int from, to;
        std::vector<uint8_t> in, want;
    };
    // The format numbers are bytes per pixel. Two bytes form a low-byte-first word of three 5-bit
    // fields, the first channel lowest. Widening a field gives v x 8 + 7, except that 0 stays 0.
    // Grey is the average rounded up: 10 + 20 + 31 = 61 gives 21, and the fourth byte takes no
    // part.
    const Case cases[] = {
        {2, 3, {0xFF, 0x7F}, {255, 255, 255}},
        {2, 3, {0x00, 0x00}, {0, 0, 0}},
        {2, 3, {0x21, 0x04}, {15, 15, 15}},            // 1, 1, 1 -> 1 x 8 + 7
        {2, 4, {0x1F, 0x80}, {255, 0, 0, 0}},           // bit 15 dropped, fourth byte 0
        {2, 1, {0xFF, 0x7F}, {248}},
        {2, 1, {0x01, 0x00}, {8}},                      // (1 + 0 + 0 + 2) / 3 = 1, x 8
        {3, 1, {10, 20, 30}, {20}},
        {4, 1, {10, 20, 31, 99}, {21}},
        {1, 2, {255}, {0xFF, 0x7F}},                    // 31 x 1057
        {1, 2, {7}, {0, 0}},
        {1, 3, {77}, {77, 77, 77}},
        {1, 4, {77}, {77, 77, 77, 0}},
        {3, 2, {0xF8, 0x08, 0x07}, {0x3F, 0x00}},       // 31 | 1 << 5 | 0 << 10
        {4, 2, {0x00, 0x00, 0xF8, 0x80}, {0x00, 0xFC}}, // blue field 31, bit 15 from bit 7
        {4, 2, {0x00, 0x00, 0x00, 0x7F}, {0x00, 0x00}},
        {3, 4, {1, 2, 3}, {1, 2, 3, 0}},
        {4, 3, {1, 2, 3, 4}, {1, 2, 3}},
        {3, 3, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> row = c.in;
        // Room for a widened pixel; the 0xEE filler makes a result byte that was never written
        // stand out.
        row.resize(8, 0xEE);
        const int32_t bytes = ConvertPixelFormat(row.data(), 1, int16_t(c.from), int16_t(c.to));
        // The return value is the converted row's length in bytes, which for one pixel equals the
        // target format.
        EXPECT_EQ(bytes, c.to) << c.from << " -> " << c.to;
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + c.to), c.want) << c.from << " -> " << c.to;
    }
}

// A whole row converted in place equals each pixel converted on its own: the
// direction (backwards when widening) keeps unread pixels intact.
TEST(ConvertPixelFormat, WholeRowsInPlace) {
    std::mt19937 rng(11);
    for (int from = 1; from <= 4; ++from)
        for (int to = 1; to <= 4; ++to) {
            const uint32_t n = 37;
            // Sized for the widest format, since 37 pixels may grow to 148 bytes in place.
            std::vector<uint8_t> row(n * 4);
            for (auto& b : row) b = uint8_t(rng());
            std::vector<uint8_t> want(n * to);
            // The reference is built before the row itself is converted. Each pixel goes through
            // its own small buffer, where no neighbour can be overwritten; from 1 to 4 bytes, a
            // forward pass over the row would destroy pixels 1 to 3 while writing pixel 0.
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t px[4];
                std::memcpy(px, row.data() + i * from, from);
                ConvertPixelFormat(px, 1, int16_t(from), int16_t(to));
                std::memcpy(want.data() + i * to, px, to);
            }
            EXPECT_EQ(ConvertPixelFormat(row.data(), n, int16_t(from), int16_t(to)), int32_t(n * to));
            EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + n * to), want) << from << " -> " << to;
        }
}

TEST(CopyPackedPixel, CopiesInDestinationOrder) {
    // 1 bit: pixels 9, 8, ..., 0 of the source to 0..9 of a dirty destination.
    const uint8_t src1[2] = {0b10110010, 0b11000000};
    uint8_t dst1[2] = {0xFF, 0xFF};
    // Positions are bit offsets. The destination must be filled in ascending order, because
    // writing a byte's first pixel clears the rest of that byte.
    for (int x = 0; x < 10; ++x) CopyPackedPixel(dst1, uint32_t(x), src1, uint32_t(9 - x), 1);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(Pixel(dst1, 1, x), Pixel(src1, 1, 9 - x)) << x;
    EXPECT_EQ(dst1[1] & 0x3F, 0);   // the byte's first pixel cleared it

    // 4 bits: each destination pixel repeated twice from the source.
    const uint8_t src4[2] = {0x9A, 0x3C};
    uint8_t dst4[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Bit offsets again, hence the factor 4; x / 2 reads the source pixels 9, A, 3 and C twice
    // each.
    for (int x = 0; x < 8; ++x) CopyPackedPixel(dst4, uint32_t(x * 4), src4, uint32_t((x / 2) * 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(dst4, dst4 + 4), (std::vector<uint8_t>{0x99, 0xAA, 0x33, 0xCC}));

    uint8_t dst8 = 0x55;
    CopyPackedPixel(&dst8, 0, src4, 0, 8);   // other depths: nothing
    EXPECT_EQ(dst8, 0x55);
}

TEST(IsGreyPalette, EntryKindsAndTheLastEntry) {
    // Exactly sized heap tables: a read past the end shows under ASan.
    std::vector<uint8_t> quad(256 * 4), triple(256 * 3);
    for (int i = 0; i < 256; ++i) {
        quad[4 * i] = quad[4 * i + 1] = quad[4 * i + 2] = uint8_t(i);
        quad[4 * i + 3] = uint8_t(255 - i);   // the fourth byte does not count
        triple[3 * i] = triple[3 * i + 1] = triple[3 * i + 2] = uint8_t(i);
    }
    // A last argument of 1 means four-byte entries; 0 and 2 both mean three-byte ones.
    EXPECT_EQ(IsGreyPalette(quad.data(), 256, 1), 1);
    EXPECT_EQ(IsGreyPalette(triple.data(), 256, 0), 1);
    EXPECT_EQ(IsGreyPalette(triple.data(), 256, 2), 1);
    // One bit changed in entry 255 alone, so a loop that stops an entry early would still answer
    // 1.
    quad[255 * 4 + 2] ^= 1;
    triple[255 * 3] ^= 1;
    EXPECT_EQ(IsGreyPalette(quad.data(), 256, 1), 0);
    EXPECT_EQ(IsGreyPalette(triple.data(), 256, 0), 0);
    EXPECT_EQ(IsGreyPalette(triple.data(), 255, 0), 1);   // the count bounds the test
    // An empty palette counts as grey.
    EXPECT_EQ(IsGreyPalette(triple.data(), 0, 0), 1);
}

TEST(GetPaletteTriple, Orders) {
    const uint8_t table[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out[3];
    // The index counts entries, so 1 starts at byte 3. Order 1 copies the bytes as stored and
    // order 0 reverses them.
    GetPaletteTriple(table, 1, out, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{4, 5, 6}));
    GetPaletteTriple(table, 1, out, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{6, 5, 4}));
}

TEST(MoveHugeMemory, Overlap) {
    std::vector<uint8_t> b(200000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7);
    const std::vector<uint8_t> orig = b;
    // The destination starts 3 bytes into the source, so a plain forward copy would repeat the
    // first three bytes all the way through.
    MoveHugeMemory(b.data() + 3, b.data(), 150000);
    EXPECT_EQ(0, std::memcmp(b.data() + 3, orig.data(), 150000));
}

}  // namespace
