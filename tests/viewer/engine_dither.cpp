// The display colour engine against a small reference of the dithering rules:
// Burkes shares with the alternating mirror, clamping, the two lookup tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "codec/fixedpal.h"
#include "codec/vector.h"
#include "imagelib/bitmap.h"
#include "support/testutil.h"
#include "viewer/enginecheck.h"
#include "viewer/viewer_engine.h"
#include "viewer/references.h"

namespace {

// The tables the frame would set: fixed.dat beside the program, and a 16-colour
// table built here from the default sixteen colours.
struct Tables {
    HGLOBAL fixed = 0, nearest = 0;
    std::vector<uint8_t> fixedBytes, nearestBytes;
    // The fixed table is read twice, once as a memory block whose handle the engine gets and once
    // as plain bytes for the reference, so both sides dither from the same data. The nearest table
    // is likewise built once and copied, 512 bytes, into a block that is unlocked before the
    // engine is given it.
    Tables() {
        fixed = LoadColorTableFile((enginecheck::BinDir() + "/fixed.dat").c_str(), 0);
        fixedBytes = testutil::ReadFile(enginecheck::BinDir() + "/fixed.dat");
        nearest = GlobalAlloc(GMEM_MOVEABLE, 512);
        nearestBytes = viewref::NearestTable(SIXTEEN_COLOR_PALETTE);
        std::memcpy(GlobalLock(nearest), nearestBytes.data(), 512);
        GlobalUnlock(nearest);
        SetDisplayColorTables(fixed, nearest);
    }
    // The engine is told to forget both handles before they are freed. In the other order it would
    // for a moment hold handles to freed blocks.
    ~Tables() {
        SetDisplayColorTables(0, 0);
        GlobalFree(fixed);
        GlobalFree(nearest);
    }
};

// Reference: one image of w x h working RGB pixels dithered row after row.
std::vector<int> ReferenceDither(const std::vector<std::array<int, 3>>& rgb, int w, int h, int targetBits,
                                 const Tables& t, bool blueFirst) {
    return viewref::Dither(rgb, w, h, targetBits, targetBits == 8 ? t.fixedBytes : t.nearestBytes,
                           targetBits == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE, blueFirst);
}

// Unpacks the engine's output rows to one index per pixel.
std::vector<int> Indices(const std::vector<std::vector<uint8_t>>& rows, int w, int targetBits) {
    std::vector<int> out;
    for (const auto& r : rows)
        for (int i = 0; i < w; ++i) {
            // At 4 bits the even pixel sits in the high nibble: a byte 0x3A gives 3 for pixel 0
            // and 10 for pixel 1.
            out.push_back(targetBits == 8 ? r[size_t(i)] : (r[size_t(i) / 2] >> ((i & 1) ? 0 : 4)) & 15);
        }
    return out;
}

// An order of 0 puts red in the first byte or low field, 1 puts blue there. The same value goes to
// DitherLine and, as a flag, to the reference.
struct Source {
    const char* name;
    int bits;
    uint8_t order;
};

// The engine and the reference must see equal colours, so while the test packs a source row it
// also records in seen what that depth can really carry. The calls keep a fixed order: InitDither,
// InitDitherPositions, then DitherLine and AdvanceDitherRows for each row, then ReleaseDither.
TEST(Dither, RowsMatchTheReferenceAtEightAndFourBits) {
    Tables tables;
    ASSERT_NE(tables.fixed, 0);
    ASSERT_EQ(tables.fixedBytes.size(), 32768u);
    const int w = 23, h = 9;
    std::vector<std::array<int, 3>> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rgb.push_back({(x * 37 + y * 11) & 255, (x * 5 + y * 29) & 255, (x * y * 7 + 90) & 255});
    // An 8-bit source: the same colours through a colour table (one entry a pixel of row 0..).
    const Source sources[] = {{"24 rgb", 24, 0}, {"24 bgr", 24, 1}, {"32 bgr", 32, 1}, {"16", 16, 1}, {"8", 8, 0}};
    // The scalar row and the vector one the processor allows: the same rules.
    for (int16_t level : {int16_t(VECTOR_SCALAR), HighestVectorLevel()})
    for (int target : {8, 4})
        for (const Source& s : sources) {
            SetVectorLevel(level);
            SCOPED_TRACE(std::string(s.name) + " to " + std::to_string(target) + " at level " + std::to_string(level));
            BitmapHandle b{};
            InitBitmapHandle(&b, int16_t(w), int16_t(h), int16_t(s.bits));
            std::vector<std::array<int, 3>> seen = rgb;
            std::vector<std::vector<uint8_t>> src(size_t(h), std::vector<uint8_t>(size_t(w) * 4 + 4));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    auto& c = seen[size_t(y) * w + x];
                    uint8_t* p = src[size_t(y)].data();
                    if (s.bits == 16) {
                        // 5-5-5, the first field in the low bits; working value = field x 8.
                        const int f0 = (s.order ? c[2] : c[0]) >> 3, f1 = c[1] >> 3, f2 = (s.order ? c[0] : c[2]) >> 3;
                        // With blue first, the colour (200, 100, 50) gives the fields 6, 12 and
                        // 25, so v = 6 + 384 + 25600 = 25990, stored low byte first as 0x86, 0x65.
                        const int v = f0 | (f1 << 5) | (f2 << 10);
                        p[2 * x] = uint8_t(v), p[2 * x + 1] = uint8_t(v >> 8);
                        // c refers into seen, so the reference gets the value that five bits can
                        // hold instead of the original: 100 becomes 12 x 8 = 96. Without this the
                        // two sides would start from different colours and their errors would
                        // drift apart.
                        c = s.order ? std::array<int, 3>{f2 * 8, f1 * 8, f0 * 8} : std::array<int, 3>{f0 * 8, f1 * 8, f2 * 8};
                    } else if (s.bits == 8) {
                        // Pixels are numbered row by row and each takes the table entry of its
                        // number. At 23 x 9 the highest number is 206, so no two pixels share an
                        // entry; the modulo keeps k inside the table if the size is raised.
                        const int k = (y * w + x) % 256;
                        b.colorTable[k] = RgbQuad{uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0]), 0};
                        p[x] = uint8_t(k);
                    } else {
                        const int n = s.bits / 8;
                        p[n * x] = uint8_t(s.order ? c[2] : c[0]);
                        p[n * x + 1] = uint8_t(c[1]);
                        p[n * x + 2] = uint8_t(s.order ? c[0] : c[2]);
                    }
                }
            // An 8-bit table entry may be written twice (w x h > 256): the last one wins.
            if (s.bits == 8)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const RgbQuad& q = b.colorTable[(y * w + x) % 256];
                        seen[size_t(y) * w + x] = {q.red, q.green, q.blue};
                    }
            const int blocks = KernelLiveBlocks();
            void* slot = nullptr;
            const uint8_t* pal = target == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
            ASSERT_EQ(InitDither(&slot, DITHER_BURKES, &b, pal, int16_t(1 << target)), 1);
            auto* st = static_cast<DitherState*>(slot);
            DitherPositions pos;
            InitDitherPositions(st, &pos, int16_t(w));
            std::vector<std::vector<uint8_t>> out(size_t(h), std::vector<uint8_t>(size_t(w) + 4));
            for (int y = 0; y < h; ++y) {
                EXPECT_EQ(DitherLine(src[size_t(y)].data(), int16_t(s.bits), out[size_t(y)].data(), st, &pos,
                                     DITHER_BURKES, int16_t(w), int16_t(w), int16_t(target), s.order),
                          1);
                // A single row is followed by this call, which moves the state on; without it the
                // next row would be dithered with the wrong error rows.
                AdvanceDitherRows(st, &pos, DITHER_BURKES, int16_t(w));
            }
            ReleaseDither(st, DITHER_BURKES, int16_t(1 << target));
            EXPECT_EQ(KernelLiveBlocks(), blocks);
            EXPECT_EQ(Indices(out, w, target), ReferenceDither(seen, w, h, target, tables, s.order != 0));
            if (target == 4) {
                EXPECT_EQ(out[0][size_t(w) / 2] & 15, 0);   // odd width: the last low nibble stays 0
            }
        }
    SetVectorLevel(HighestVectorLevel());
}

// Values one to four and the last are e/16, e/8, e/4, e/4 and e/16 rounded down, so 255 gives 15
// first and -255 gives -16. The fifth and sixth are e/8 with a small correction: 255 gives 32 and
// 33 where rounding down gives 31, and -1 gives 0 and 1 where it gives -1. The seven need not add
// up to e: for 255 they make 252.
TEST(Dither, ShareTableEntries) {
    struct Case { int16_t e; std::array<int16_t, 7> want; } cases[] = {
        {-1, {-1, -1, -1, -1, 0, 1, -1}},
        {255, {15, 31, 63, 63, 32, 33, 15}},
        {-255, {-16, -32, -64, -64, -32, -32, -16}},
        {0, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        int16_t got[7];
        FillDitherTableEntry(got, c.e);
        EXPECT_EQ(std::vector<int16_t>(got, got + 7), std::vector<int16_t>(c.want.begin(), c.want.end())) << c.e;
    }
}

TEST(Dither, NearestColourTiesGoLow) {
    uint16_t squares[256];
    for (int k = 0; k < 256; ++k) squares[k] = uint16_t(k * k);
    const uint8_t pal[] = {10, 10, 10, 200, 0, 0, 200, 0, 0, 0, 0, 0};
    // Entries 1 and 2 are the same colour at distance 100 + 25 + 25 = 150, while entry 0 lies
    // 32450 away, so the lower of the two equal entries must win.
    EXPECT_EQ(FindNearestPaletteColor(pal, 4, 190, 5, 5, squares), 1);
    EXPECT_EQ(FindNearestPaletteColor(pal, 4, 5, 5, 5, squares), 0);   // 0 and 3 both at distance 75
}

TEST(Dither, RefusesWithoutItsTableOrForOtherColourCounts) {
    BitmapHandle b{};
    InitBitmapHandle(&b, 8, 2, 24);
    // The slot starts non-null, so the null check below proves that a refused InitDither clears it
    // and does not just leave it as it was.
    void* slot = &b;
    SetDisplayColorTables(0, 0);
    const int blocks = KernelLiveBlocks();
    EXPECT_EQ(InitDither(&slot, DITHER_BURKES, &b, SIXTEEN_COLOR_PALETTE, 16), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(InitDither(&slot, DITHER_BURKES, &b, FIXED_PALETTE, 256), 0);
    // From here on the tables are set, so the last two refusals must come from the arguments: a
    // count of 2 colours, then a method number of 5 in place of DITHER_BURKES.
    Tables tables;
    EXPECT_EQ(InitDither(&slot, DITHER_BURKES, &b, FIXED_PALETTE, 2), 0);
    EXPECT_EQ(InitDither(&slot, 5, &b, FIXED_PALETTE, 256), 0);
    EXPECT_EQ(KernelLiveBlocks(), blocks + 2);   // the two tables
}

// Repeated re-dithers of an 8-bit bitmap keep one state, the old one released.
TEST(Dither, ReditherReplacesTheStateAndMapsThroughTheTable) {
    Tables tables;
    BitmapHandle b{};
    InitBitmapHandle(&b, 13, 5, 8);
    for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    ASSERT_EQ(AllocateBitmap(&b, STORAGE_MEMORY), 1);
    LockBitmap(&b);
    std::vector<uint8_t> row(b.rowBytes);
    for (int16_t y = 0; y < 5; ++y) {
        for (int x = 0; x < 13; ++x) row[size_t(x)] = uint8_t(x * 19 + y * 7);
        PutBitmapRow(&b, row.data(), y, b.rowBytes);
    }
    // Taken once the bitmap's own storage exists, so the one extra block expected in the loop is
    // the dither state. A round that kept the previous state as well would show up as blocks + 2.
    const int blocks = KernelLiveBlocks();
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(ReditherBitmap(&b, DITHER_BURKES, 8), 0);
        EXPECT_NE(b.ditherErrorRows, nullptr);
        EXPECT_EQ(KernelLiveBlocks(), blocks + 1);
        // After a round the pixels are indices into the fixed palette, so the table has to hold
        // that palette before the next round reads colours through it. The palette is stored red,
        // green, blue and RgbQuad starts with blue, hence 3 * i + 2 comes first.
        for (int i = 0; i < 256; ++i)
            b.colorTable[i] = RgbQuad{FIXED_PALETTE[3 * i + 2], FIXED_PALETTE[3 * i + 1], FIXED_PALETTE[3 * i], 0};
    }
    ReleaseDither(static_cast<DitherState*>(b.ditherErrorRows), DITHER_BURKES, 256);
    // The pointer is cleared together with the release, so the handle no longer refers to the
    // freed state when FreeBitmap runs.
    b.ditherErrorRows = nullptr;
    UnlockBitmap(&b);
    FreeBitmap(&b);
}

TEST(Dither, ColourTableFiles) {
    testutil::ScratchDir dir;
    EXPECT_EQ(LoadColorTableFile(dir.file("missing.dat").c_str(), 0), 0);
    std::vector<uint8_t> shortFile(100, 7);
    testutil::WriteFile(dir.file("short.dat"), shortFile);
    HGLOBAL h = LoadColorTableFile(dir.file("short.dat").c_str(), 1);
    ASSERT_NE(h, 0);
    EXPECT_EQ(GlobalSize(h), 65536u);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    EXPECT_EQ(p[99], 7);
    EXPECT_EQ(p[100], 0);   // the rest of a short file's block is zero
    EXPECT_EQ(p[65535], 0);
    GlobalUnlock(h);
    GlobalFree(h);
}

}  // namespace

namespace {

// Each channel follows its own rule, so swapped channels would show: entry 7 is (7, 248, 3), as 7
// / 2 rounds down. The caller owns the palette and has to delete it.
HPALETTE MakePalette() {
    LOGPALETTE lp{};
    lp.palVersion = 0x300;
    lp.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) lp.palPalEntry[i] = PALETTEENTRY{BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
    return CreatePalette(&lp);
}

// Entries 0 to 235 must get both flags, while the 20 entries from 236 up get just PC_NOCOLLAPSE
// and so stay out of the animation. After unmarking, the reserved bit alone is checked; the state
// of the other flag is left open.
TEST(PaletteHelpers, MarkForAnimationAndBack) {
    HPALETTE pal = MakePalette();
    ASSERT_NE(pal, 0);
    MarkPaletteEntries(pal, 1);
    PALETTEENTRY e[256];
    GetPaletteEntries(pal, 0, 256, e);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(e[i].peFlags, i < 236 ? PC_RESERVED | PC_NOCOLLAPSE : PC_NOCOLLAPSE) << i;
    MarkPaletteEntries(pal, 0);
    GetPaletteEntries(pal, 0, 256, e);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(e[i].peFlags & PC_RESERVED, 0) << i;
    DeleteObject(pal);
}

TEST(PaletteHelpers, CopyTheCurrentPaletteIntoTheColourTable) {
    BitmapHandle b{};
    InitBitmapHandle(&b, 4, 4, 8);
    b.colorCount = 100;
    b.flags |= BITMAP_PALETTE_INDICES;
    EXPECT_EQ(CopyPaletteToColorTable(&b), 0);   // no palette: nothing changes
    EXPECT_TRUE(b.flags & BITMAP_PALETTE_INDICES);
    HPALETTE first = MakePalette();
    b.palette = first;
    // The filler 9 shows whether the copy also writes past the 100 colours in use: entry 150 must
    // turn to 0 and not stay 9.
    for (auto& q : b.colorTable) q = RgbQuad{9, 9, 9, 9};
    EXPECT_EQ(CopyPaletteToColorTable(&b), 1);
    EXPECT_FALSE(b.flags & BITMAP_PALETTE_INDICES);
    EXPECT_EQ(b.colorTable[7].red, 7);
    EXPECT_EQ(b.colorTable[7].green, 248);
    EXPECT_EQ(b.colorTable[7].blue, 3);
    EXPECT_EQ(b.colorTable[150].red, 0);    // past the colours used: zero
    EXPECT_EQ(b.colorTable[150].blue, 0);
    // The second palette when the bitmap draws with it.
    b.flags |= BITMAP_SECOND_PALETTE;
    // The flag alone picks the second palette: although the first one is still set, a missing
    // second one gives 0 and there is no falling back.
    b.secondPalette = 0;
    EXPECT_EQ(CopyPaletteToColorTable(&b), 0);
    DeleteObject(first);
}

}  // namespace

namespace {

// The dithered bytes of a larger, photograph-like picture stay what they are
// (FNV-1a of every output row), at both targets and in both colour orders.
TEST(Dither, OutputOfALargerPictureIsUnchanged) {
    Tables tables;
    // Both sizes are odd. At 4 bits a row ends in half a byte, and in the paired run rows 0 to 35
    // go as 18 pairs while row 36 goes alone.
    const int w = 641, h = 37;
    // There is one hash for each target and order, and scalar and vector levels, singly and in
    // pairs, must all reproduce it. A deliberate change to the dithering rules or to the picture
    // made by fill needs new values here.
    struct Case { int target; uint8_t order; uint32_t hash; } cases[] = {
        {8, 0, 486144659u}, {8, 1, 2848309811u}, {4, 0, 1371992089u}, {4, 1, 2000650162u}};
    for (int16_t level : {int16_t(VECTOR_SCALAR), HighestVectorLevel()})
    for (bool paired : {false, true})
    for (const Case& c : cases) {
        SetVectorLevel(level);
        BitmapHandle b{};
        InitBitmapHandle(&b, int16_t(w), int16_t(h), 24);
        void* slot = nullptr;
        const uint8_t* pal = c.target == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
        ASSERT_EQ(InitDither(&slot, DITHER_BURKES, &b, pal, int16_t(1 << c.target)), 1);
        auto* st = static_cast<DitherState*>(slot);
        DitherPositions pos;
        InitDitherPositions(st, &pos, int16_t(w));
        // Two source rows and two outputs: rows go one at a time or in pairs.
        std::vector<uint8_t> src(size_t(w) * 6), out(size_t(w) * 2 + 8);
        auto fill = [&](int y, uint8_t* row) {
            for (int x = 0; x < w; ++x) {
                // smooth ramps with a little texture, and hard edges every 97 columns
                const int edge = (x / 97) & 1 ? 60 : 0;
                row[size_t(x) * 3] = uint8_t((x * 255 / w + edge + (x * y) % 7) & 255);
                row[size_t(x) * 3 + 1] = uint8_t((y * 255 / h + (x % 13) * 3) & 255);
                row[size_t(x) * 3 + 2] = uint8_t((255 - x * 200 / w + y * 2 + edge) & 255);
            }
        };
        uint32_t hash = 2166136261u;
        auto mix = [&](const uint8_t* row) {
            // FNV-1a takes the xor first and then the multiplication, and the 32-bit overflow is
            // part of the hash. The count covers the row's own bytes and leaves out the spare ones
            // behind it.
            for (uint32_t i = 0; i < ComputeRowBytes(int16_t(w), int16_t(c.target)); ++i) hash = (hash ^ row[i]) * 16777619u;
        };
        uint8_t* out1 = out.data() + w + 4;
        for (int y = 0; y < h; ++y) {
            fill(y, src.data());
            // Row bytes that the engine does not write, such as padding, must hash as 0 and not as
            // leftovers from the previous row.
            std::fill(out.begin(), out.end(), 0);
            if (paired && y + 1 < h) {
                fill(y + 1, src.data() + size_t(w) * 3);
                DitherLinePair(src.data(), src.data() + size_t(w) * 3, 24, out.data(), out1, st, &pos, DITHER_BURKES,
                               int16_t(w), int16_t(w), int16_t(c.target), c.order);
                mix(out.data());
                mix(out1);
                // A pair uses up two rows, one by this step and one by the loop's own. No
                // AdvanceDitherRows follows, since DitherLinePair leaves the state ready for the
                // next call.
                ++y;
                continue;
            }
            DitherLine(src.data(), 24, out.data(), st, &pos, DITHER_BURKES, int16_t(w), int16_t(w), int16_t(c.target),
                       c.order);
            AdvanceDitherRows(st, &pos, DITHER_BURKES, int16_t(w));
            mix(out.data());
        }
        ReleaseDither(st, DITHER_BURKES, int16_t(1 << c.target));
        EXPECT_EQ(hash, c.hash) << "target " << c.target << " order " << int(c.order) << " level " << level
                                << (paired ? " in pairs" : "");
    }
    SetVectorLevel(HighestVectorLevel());
}

}  // namespace

namespace {

// Rows in pairs give what they give one at a time, for narrow rows (shorter than
// the pair's four-pixel lag) and odd ones, a pair after single rows included.
TEST(Dither, PairsEqualSingleRows) {
    Tables tables;
    for (int16_t level : {int16_t(VECTOR_SCALAR), HighestVectorLevel()})
        for (int target : {8, 4})
            for (int w : {1, 2, 3, 4, 5, 6, 7, 9, 23, 64}) {
                SetVectorLevel(level);
                SCOPED_TRACE(::testing::Message() << "width " << w << " to " << target << " at level " << level);
                const int h = 7;
                BitmapHandle b{};
                InitBitmapHandle(&b, int16_t(w), int16_t(h), 24);
                const uint8_t* pal = target == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
                void* one = nullptr;
                void* two = nullptr;
                ASSERT_EQ(InitDither(&one, DITHER_BURKES, &b, pal, int16_t(1 << target)), 1);
                ASSERT_EQ(InitDither(&two, DITHER_BURKES, &b, pal, int16_t(1 << target)), 1);
                DitherPositions p1, p2;
                InitDitherPositions(static_cast<DitherState*>(one), &p1, int16_t(w));
                InitDitherPositions(static_cast<DitherState*>(two), &p2, int16_t(w));
                std::vector<std::vector<uint8_t>> src(size_t(h), std::vector<uint8_t>(size_t(w) * 3));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w * 3; ++x) src[size_t(y)][size_t(x)] = uint8_t((x * 29 + y * 53 + x * y) & 255);
                const size_t bytes = ComputeRowBytes(int16_t(w), int16_t(target));
                // c is copied while the rows are still zero, so both sides start equal. The
                // comparison takes in the four spare bytes too, so a write past the row by one
                // path alone is caught.
                std::vector<std::vector<uint8_t>> a(size_t(h), std::vector<uint8_t>(bytes + 4)), c = a;
                for (int y = 0; y < h; ++y) {
                    DitherLine(src[size_t(y)].data(), 24, a[size_t(y)].data(), static_cast<DitherState*>(one), &p1,
                               DITHER_BURKES, int16_t(w), int16_t(w), int16_t(target), 1);
                    AdvanceDitherRows(static_cast<DitherState*>(one), &p1, DITHER_BURKES, int16_t(w));
                }
                // One row alone, then pairs: 0 | 1 2 | 3 4 | 5 6
                DitherLine(src[0].data(), 24, c[0].data(), static_cast<DitherState*>(two), &p2, DITHER_BURKES,
                           int16_t(w), int16_t(w), int16_t(target), 1);
                AdvanceDitherRows(static_cast<DitherState*>(two), &p2, DITHER_BURKES, int16_t(w));
                for (int y = 1; y + 1 < h; y += 2)
                    EXPECT_EQ(DitherLinePair(src[size_t(y)].data(), src[size_t(y) + 1].data(), 24, c[size_t(y)].data(),
                                             c[size_t(y) + 1].data(), static_cast<DitherState*>(two), &p2, DITHER_BURKES,
                                             int16_t(w), int16_t(w), int16_t(target), 1),
                              1);
                for (int y = 0; y < h; ++y) EXPECT_EQ(c[size_t(y)], a[size_t(y)]) << "row " << y;
                ReleaseDither(static_cast<DitherState*>(one), DITHER_BURKES, 0);
                ReleaseDither(static_cast<DitherState*>(two), DITHER_BURKES, 0);
            }
    SetVectorLevel(HighestVectorLevel());
}

}  // namespace

namespace {

// The vector rows, alone and in pairs, against the scalar rows one at a time on
// random rows and rows at the ends of the range (all 0, all 255, 0 and 255 in
// turn: the largest errors), for every source depth, both targets and both
// orders, at widths about the pair's lag.
TEST(Dither, VectorRowsMatchScalarOnRandomAndExtremeRows) {
    Tables tables;
    struct Restore {
        // The destructor puts the level back even when an ASSERT leaves the test early, so later
        // tests do not run at whatever level the loops had reached.
        ~Restore() { SetVectorLevel(HighestVectorLevel()); }
    } restore;
    // The fixed seed gives the same rows on each run, and the generator carries on from case to
    // case, so the cases get different data. The top byte is used because the low bits of such a
    // generator repeat after few steps.
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    const int h = 12;
    for (int16_t bits : {8, 16, 24, 32})
        for (int target : {8, 4})
            for (uint8_t order : {0, 1})
                for (int w : {1, 3, 31, 32, 33, 34, 35, 66, 333}) {
                    SCOPED_TRACE(::testing::Message() << bits << "-bit rows of " << w << " to " << target
                                                      << " order " << int(order));
                    BitmapHandle b{};
                    InitBitmapHandle(&b, int16_t(w), int16_t(h), bits);
                    // Braces evaluate their values from left to right, so the three next() calls
                    // have a fixed order and the table is reproducible. It matters to the 8-bit
                    // sources, whose pixels are indices.
                    for (int i = 0; i < 256; ++i) b.colorTable[i] = RgbQuad{next(), next(), next(), 0};
                    const size_t rowBytes = size_t(w) * size_t(bits / 8) + 4;
                    std::vector<std::vector<uint8_t>> src(size_t(h), std::vector<uint8_t>(rowBytes, 0));
                    for (int y = 0; y < h; ++y)
                        for (size_t x = 0; x < rowBytes; ++x) {
                            // Rows cycle through random, all 255, all 0 and alternating. In the
                            // last kind three bytes share a value, which is one whole pixel at 24
                            // bits: in row 3, bytes 0 to 2 are 255 and bytes 3 to 5 are 0.
                            const int kind = y % 4;
                            src[size_t(y)][x] = uint8_t(kind == 0 ? next() : kind == 1 ? 255 : kind == 2 ? 0 : ((x / 3 + size_t(y)) & 1) * 255);
                        }
                    const uint8_t* pal = target == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
                    const size_t outBytes = ComputeRowBytes(int16_t(w), int16_t(target)) + 4;
                    // Dithers the whole picture from a fresh state and returns the rows with their
                    // spare bytes. It returns a value, so it checks with EXPECT, as ASSERT needs a
                    // void function. The level it sets stays set afterwards.
                    auto run = [&](int16_t level, bool paired) {
                        SetVectorLevel(level);
                        void* slot = nullptr;
                        EXPECT_EQ(InitDither(&slot, DITHER_BURKES, &b, pal, int16_t(1 << target)), 1);
                        auto* st = static_cast<DitherState*>(slot);
                        DitherPositions pos;
                        InitDitherPositions(st, &pos, int16_t(w));
                        std::vector<std::vector<uint8_t>> out(size_t(h), std::vector<uint8_t>(outBytes, 0));
                        for (int y = 0; y < h; ++y) {
                            // Pairs after a single row, so that pairs start on either row of the state.
                            if (paired && y % 3 != 0 && y + 1 < h) {
                                DitherLinePair(src[size_t(y)].data(), src[size_t(y) + 1].data(), bits,
                                               out[size_t(y)].data(), out[size_t(y) + 1].data(), st, &pos,
                                               DITHER_BURKES, int16_t(w), int16_t(w), int16_t(target), order);
                                ++y;
                                continue;
                            }
                            DitherLine(src[size_t(y)].data(), bits, out[size_t(y)].data(), st, &pos, DITHER_BURKES,
                                       int16_t(w), int16_t(w), int16_t(target), order);
                            AdvanceDitherRows(st, &pos, DITHER_BURKES, int16_t(w));
                        }
                        ReleaseDither(st, DITHER_BURKES, 0);
                        return out;
                    };
                    const auto want = run(VECTOR_SCALAR, false);
                    for (int16_t level = VECTOR_SSE2; level <= HighestVectorLevel(); ++level)
                        for (bool paired : {false, true}) {
                            const auto got = run(level, paired);
                            for (int y = 0; y < h; ++y)
                                ASSERT_EQ(got[size_t(y)], want[size_t(y)])
                                    << "row " << y << " level " << level << (paired ? " in pairs" : "");
                        }
                }
}

}  // namespace
