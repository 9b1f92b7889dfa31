// Bi-level encoder paths: the lossless row loop's scalar and instruction forms
// write the same bytes, and the word-wide bit writer keeps the stream that the
// public bit and symbol calls around it make.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/bilevel.h"
#include "codec/bilevel_coder.h"
#include "codec/bilevel_models.h"
#include "codec/vector.h"
#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "support/testutil.h"

namespace {

using testutil::ScratchDir;

// One byte a pixel, 1 = white, top row first: the tests build pictures pixel
// by pixel and pack them only for the bitmap.
struct Page {
    int w = 0, h = 0;
    // Row-major, w * h entries with pixel (x, y) at y * w + x and no padding between rows; Black
    // and both bitmap loops index it that way.
    std::vector<uint8_t> white;
};

// Starts all white, so the generators below only ever have to add black pixels.
Page Blank(int w, int h) { return Page{w, h, std::vector<uint8_t>(size_t(w) * h, 1)}; }

// No bounds check: x and y must lie inside the page. The cast comes first so that the product is
// taken in size_t.
void Black(Page* p, int x, int y) { p->white[size_t(y) * p->w + x] = 0; }

// Black with probability 1 / every, so that runs from one pixel up show.
Page Speckle(int w, int h, int every, uint32_t seed) {
    Page p = Blank(w, h);
    std::mt19937 rng(seed);
    // One draw per pixel in row order, from a generator with a fixed algorithm, so a seed gives
    // the same page on every run and a failure can be repeated.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rng() % uint32_t(every) == 0) Black(&p, x, y);
    return p;
}

// Changes on and about the 64-pixel word edges of the change bits.
Page WordEdges(int w, int h) {
    Page p = Blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Position within the 64-pixel word. In each row x = 63 and 64 are black, a run of two
            // across the edge, and rows with y % 3 == 1 start it at 62. Rows with y % 4 == 2
            // blacken odd words whole: at width 129, row 2 has one run from 63 to 128.
            const int r = x & 63;
            if (r == 63 || r == 0 || (y % 3 == 1 && r == 62) || (y % 4 == 2 && (x >> 6) % 2 == 1)) Black(&p, x, y);
        }
    return p;
}

// Ordered dither of a ramp: the busy texture of a photograph turned into 1 bit.
Page Dither(int w, int h) {
    // Thresholds 0 to 15 become 8 to 248 through * 16 + 8. The ramp can pass 255 towards the lower
    // right, where % 256 wraps it back to dark and adds a sharp edge to the texture.
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Page p = Blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x * 255 / w + y * 40 / h) % 256 < kBayer[y & 3][x & 3] * 16 + 8) Black(&p, x, y);
    return p;
}

// Returns 0 when the bitmap can't be allocated, otherwise the save's own code; the caller takes 1
// as success.
int16_t SaveLevel0(const Page& p, const std::string& path) {
    BitmapHandle b{};
    InitBitmapHandle(&b, int16_t(p.w), int16_t(p.h), 1);
    // Top-down order lets the loop below pass y straight through as the row number.
    b.rowOrder = ROW_ORDER_TOP_DOWN;
    // Entry 1 is white, so a set bit in a packed row means a white pixel.
    b.colorTable[0] = RgbQuad{0, 0, 0, 0};
    b.colorTable[1] = RgbQuad{255, 255, 255, 0};
    if (AllocateBitmap(&b, STORAGE_MEMORY) != 1) return 0;
    for (int y = 0; y < p.h; ++y) {
        // A fresh zeroed row each time, because the loop only sets bits: black pixels and the
        // padding past the width stay 0. Pixel 10 goes to byte 1 with mask 0x20.
        std::vector<uint8_t> packed(b.rowBytes, 0);
        for (int x = 0; x < p.w; ++x)
            if (p.white[size_t(y) * p.w + x]) packed[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        PutBitmapRow(&b, packed.data(), int16_t(y), b.rowBytes);
    }
    const int16_t rc = SaveBilevelImage(&b, path.c_str(), BILEVEL_KIND_LEVEL_0);
    FreeBitmap(&b);
    return rc;
}

bool LoadsBackAs(const std::string& path, const Page& p) {
    ScratchDir tmp;
    testutil::ScopedEnv env("TMP", tmp.path());
    BitmapHandle b{};
    if (LoadBilevelImage(path.c_str(), &b) != 1) return false;
    // A wrong size ends the check here: both loops test same first, so p.white is never indexed
    // with another picture's dimensions.
    bool same = b.width == p.w && b.height == p.h;
    std::vector<uint8_t> packed(b.rowBytes);
    // Takes the white bit value from the loaded palette, so the comparison holds whichever entry
    // is the brighter one.
    const int whiteBit = b.colorTable[1].red > b.colorTable[0].red ? 1 : 0;
    for (int y = 0; same && y < p.h; ++y) {
        // A bottom-up bitmap numbers its rows from the bottom: with 50 rows, page row 0 is bitmap
        // row 49.
        GetBitmapRow(&b, packed.data(), int16_t(b.rowOrder & ROW_ORDER_BOTTOM_UP ? p.h - 1 - y : y), b.rowBytes);
        for (int x = 0; same && x < p.w; ++x)
            same = (((packed[size_t(x >> 3)] >> (7 - (x & 7))) & 1) == whiteBit) == (p.white[size_t(y) * p.w + x] == 1);
    }
    FreeBitmap(&b);
    return same;
}

// Keeps the level found at construction and sets it again on scope exit, also when a failed ASSERT
// returns from the test early, so later tests don't inherit a changed level.
struct LevelGuard {
    int16_t saved = CurrentVectorLevel();
    ~LevelGuard() { SetVectorLevel(saved); }
};

TEST(BilevelEncoderPaths, RowFormsWriteTheSameBytesAtEveryLevel) {
    struct Case {
        const char* name;
        std::function<Page()> make;
    };
    // Widths 63, 64 and 65 end just before, on and just after a word edge; 1 and 4095 cover a
    // single pixel and a long row.
    const Case cases[] = {
        {"width 1", [] { return Speckle(1, 60, 2, 1); }},
        {"width 63", [] { return Speckle(63, 50, 2, 2); }},
        {"width 64", [] { return Speckle(64, 50, 3, 3); }},
        {"width 65", [] { return Speckle(65, 50, 2, 4); }},
        {"word edges 129", [] { return WordEdges(129, 40); }},
        {"word edges 640", [] { return WordEdges(640, 30); }},
        {"sparse 1000", [] { return Speckle(1000, 80, 40, 5); }},
        {"dense 191", [] { return Speckle(191, 90, 2, 6); }},
        {"dither 4095", [] { return Dither(4095, 40); }},
        {"dither 700", [] { return Dither(700, 300); }},
        {"blank 300", [] { return Blank(300, 20); }},
    };
    LevelGuard guard;
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Page page = c.make();
        std::vector<uint8_t> first;
        // The scalar level has to come first: its file becomes the reference in first that each
        // later level is compared with.
        for (int16_t level = VECTOR_SCALAR; level <= HighestVectorLevel(); ++level) {
            SCOPED_TRACE("vector level " + std::to_string(level));
            SetVectorLevel(level);
            const std::string path = dir.file("l" + std::to_string(level) + ".vrn");
            ASSERT_EQ(SaveLevel0(page, path), 1);
            const std::vector<uint8_t> bytes = testutil::ReadFile(path);
            if (level == VECTOR_SCALAR) first = bytes;
            EXPECT_TRUE(bytes == first) << "differs from the scalar form's file";
            // Equal bytes alone would miss an error common to all forms, so each file is also
            // decoded and compared with the page.
            EXPECT_TRUE(LoadsBackAs(path, page));
        }
    }
}

// ---------------------------------------------------------------- bit writer

// A coder state on a file, writing or reading; EndCoder closes and frees it.
bool BeginCoder(BilevelCoderState* st, uint32_t bufferSize, const std::string& path, bool write) {
    *st = BilevelCoderState{};
    // Set after the reset above, which would wipe it, and before the calls that take st.
    st->bufferSize = bufferSize;
    if (AllocBilevelModels(st) != 1) return false;
    InitBilevelModels(st);
    st->file = write ? _lcreat(path.c_str(), 0) : _lopen(path.c_str(), READ);
    // On failure the models are released here, so a caller that gets false must not call EndCoder.
    if (st->file == HFILE_ERROR) {
        FreeBilevelModels(st);
        return false;
    }
    if (write) StartBilevelOutput(st);
    else StartBilevelInput(st);
    return true;
}

// Does not flush: a writer calls FlushBilevelOutput first, while the file is still open.
void EndCoder(BilevelCoderState* st) {
    _lclose(st->file);
    FreeBilevelModels(st);
}

// Random bits, bit groups, symbols and runs through every public output call,
// in a buffer of a few bytes so that most calls cross a buffer's end; read back
// through the matching input calls. Every buffer's last byte is 0 in the file.
TEST(BilevelEncoderPaths, PublicCallsAroundTheWriterKeepTheStream) {
    // With the last byte of each buffer unused, 5 bytes carry only 32 bits, so one 32-bit group
    // can fill a whole buffer or straddle two.
    for (uint32_t bufferSize : {5u, 6u, 13u, 64u}) {
        SCOPED_TRACE("buffer " + std::to_string(bufferSize));
        ScratchDir dir;
        const std::string path = dir.file("calls");
        struct Op {
            int kind;
            uint32_t value;
            int16_t count;
        };
        std::vector<Op> ops;
        std::mt19937 rng(bufferSize);
        for (int i = 0; i < 20000; ++i) {
            const int kind = int(rng() % 5);
            const uint32_t r = rng();
            switch (kind) {
                case 0: ops.push_back({0, r & 1u, 1}); break;
                case 1: {
                    const int16_t n = int16_t(1 + rng() % 32);
                    // The value is cut to n bits so that it can equal what is read back; n = 5
                    // keeps the mask 31. 32 is handled apart because shifting a 32-bit 1 by 32 is
                    // undefined.
                    ops.push_back({1, n == 32 ? r : r & ((1u << n) - 1u), n});
                    break;
                }
                // Mostly small values with an occasional wide one: r = 131 gives 131 % 5 = 1,
                // while r = 200 divides by 4 and gives 200 % 64 = 8. The next two kinds are skewed
                // in the same way.
                case 2: ops.push_back({2, (r % 4 == 0) ? r % 64 : r % 5, 6}); break;
                case 3: ops.push_back({3, (r % 8 == 0) ? r % 188 : r % 7, 8}); break;
                default: ops.push_back({4, (r % 3 == 0) ? r % 4096 : r % 40, 0}); break;
            }
        }
        BilevelCoderState enc;
        ASSERT_TRUE(BeginCoder(&enc, bufferSize, path, true));
        for (const Op& op : ops) {
            switch (op.kind) {
                case 0: PutBilevelBit(int16_t(op.value), &enc); break;
                case 1: PutBilevelBits(&enc, op.value, op.count); break;
                case 2: EncodeSmallModelSymbol(enc.small[3], uint16_t(op.value), op.count, &enc); break;
                case 3: EncodeLargeModelSymbol(enc.large[5], uint16_t(op.value), op.count, &enc); break;
                default: EncodeRunLength(&enc.small[MODEL_BLACK_RUN_6], uint16_t(op.value), &enc); break;
            }
        }
        // These bits are not in ops, so the reader never asks for them and the last real call
        // still has written bits behind it.
        PutBilevelBits(&enc, 0, 8);
        EXPECT_EQ(FlushBilevelOutput(&enc), 1);
        EndCoder(&enc);
        const std::vector<uint8_t> bytes = testutil::ReadFile(path);
        // For a buffer of 5 this checks bytes 4, 9, 14 and so on; a shorter final buffer has no
        // such byte to check.
        for (size_t k = bufferSize - 1; k < bytes.size(); k += bufferSize) ASSERT_EQ(bytes[k], 0) << "byte " << k;
        BilevelCoderState dec;
        ASSERT_TRUE(BeginCoder(&dec, bufferSize, path, false));
        size_t same = 0;
        // Replays the same calls in the same order, with the model indices used for writing; the
        // stream itself doesn't tell the reader which kind of call comes next.
        for (const Op& op : ops) {
            bool ok;
            switch (op.kind) {
                case 0: ok = uint32_t(GetBilevelBit(&dec)) == op.value; break;
                case 1: ok = GetBilevelBits(op.count, &dec) == op.value; break;
                case 2: ok = DecodeSmallModelSymbol(dec.small[3], op.count, &dec) == int16_t(op.value); break;
                case 3: ok = DecodeLargeModelSymbol(dec.large[5], op.count, &dec) == int16_t(op.value); break;
                default: ok = DecodeRunLength(&dec.small[MODEL_BLACK_RUN_6], &dec) == int32_t(op.value); break;
            }
            // Stops at the first mismatch, since a misread can leave the reader at the wrong bit.
            // same is then the index in ops of the failing call, which the expectation below
            // prints.
            if (!ok) break;
            ++same;
        }
        EXPECT_EQ(same, ops.size()) << "first call read back wrong";
        EXPECT_EQ(dec.failure, 0);
        EndCoder(&dec);
    }
}

}  // namespace
