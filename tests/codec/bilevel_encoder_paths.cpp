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

// Packed rows, top first, 1 = white.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> bits;
    int stride() const { return (width + 7) / 8; }
    void set(int x, int y, int v) {
        uint8_t& b = bits[size_t(y) * stride() + size_t(x >> 3)];
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        b = v ? uint8_t(b | m) : uint8_t(b & ~m);
    }
    int px(int x, int y) const { return (bits[size_t(y) * stride() + size_t(x >> 3)] >> (7 - (x & 7))) & 1; }
};

Image Blank(int w, int h) { return Image{w, h, std::vector<uint8_t>(size_t((w + 7) / 8) * h, 0xFF)}; }

// Black with probability 1 / every, so that runs from one pixel up show.
Image Speckle(int w, int h, int every, uint32_t seed) {
    Image im = Blank(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rng() % uint32_t(every) == 0) im.set(x, y, 0);
    return im;
}

// Changes on and about the 64-pixel word edges of the change bits.
Image WordEdges(int w, int h) {
    Image im = Blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int r = x & 63;
            if (r == 63 || r == 0 || (y % 3 == 1 && r == 62) || (y % 4 == 2 && (x >> 6) % 2 == 1)) im.set(x, y, 0);
        }
    return im;
}

// Ordered dither of a ramp: the busy texture of a photograph turned into 1 bit.
Image Dither(int w, int h) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Image im = Blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x * 255 / w + y * 40 / h) % 256 < kBayer[y & 3][x & 3] * 16 + 8) im.set(x, y, 0);
    return im;
}

int16_t SaveLevel0(const Image& im, const std::string& path) {
    BitmapHandle h{};
    InitBitmapHandle(&h, int16_t(im.width), int16_t(im.height), 1);
    h.rowOrder = ROW_ORDER_TOP_DOWN;
    h.colorTable[0] = RgbQuad{0, 0, 0, 0};
    h.colorTable[1] = RgbQuad{255, 255, 255, 0};
    if (AllocateBitmap(&h, STORAGE_MEMORY) != 1) return 0;
    std::vector<uint8_t> row(h.rowBytes, 0);
    for (int y = 0; y < im.height; ++y) {
        std::memcpy(row.data(), im.bits.data() + size_t(y) * im.stride(), size_t(im.stride()));
        PutBitmapRow(&h, row.data(), int16_t(y), h.rowBytes);
    }
    const int16_t rc = SaveBilevelImage(&h, path.c_str(), BILEVEL_KIND_LEVEL_0);
    FreeBitmap(&h);
    return rc;
}

bool LoadsBackAs(const std::string& path, const Image& im) {
    ScratchDir tmp;
    testutil::ScopedEnv env("TMP", tmp.path());
    BitmapHandle h{};
    if (LoadBilevelImage(path.c_str(), &h) != 1) return false;
    bool same = h.width == im.width && h.height == im.height;
    std::vector<uint8_t> row(h.rowBytes);
    const bool whiteIsOne = h.colorTable[1].red > h.colorTable[0].red;
    for (int y = 0; same && y < im.height; ++y) {
        const int16_t r = int16_t(h.rowOrder & ROW_ORDER_BOTTOM_UP ? im.height - 1 - y : y);
        GetBitmapRow(&h, row.data(), r, h.rowBytes);
        for (int x = 0; same && x < im.width; ++x)
            same = (((row[x >> 3] >> (7 - (x & 7))) & 1) == (whiteIsOne ? 1 : 0)) == (im.px(x, y) == 1);
    }
    FreeBitmap(&h);
    return same;
}

struct LevelGuard {
    int16_t saved = CurrentVectorLevel();
    ~LevelGuard() { SetVectorLevel(saved); }
};

TEST(BilevelEncoderPaths, RowFormsWriteTheSameBytesAtEveryLevel) {
    struct Case {
        const char* name;
        std::function<Image()> make;
    };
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
        const Image im = c.make();
        std::vector<uint8_t> first;
        for (int16_t level = VECTOR_SCALAR; level <= HighestVectorLevel(); ++level) {
            SCOPED_TRACE("vector level " + std::to_string(level));
            SetVectorLevel(level);
            const std::string path = dir.file("l" + std::to_string(level) + ".vrn");
            ASSERT_EQ(SaveLevel0(im, path), 1);
            const std::vector<uint8_t> bytes = testutil::ReadFile(path);
            if (level == VECTOR_SCALAR) first = bytes;
            EXPECT_TRUE(bytes == first) << "differs from the scalar form's file";
            EXPECT_TRUE(LoadsBackAs(path, im));
        }
    }
}

// ---------------------------------------------------------------- bit writer

struct Coder {
    BilevelCoderState st{};
    HFILE file = HFILE_ERROR;
    explicit Coder(uint32_t bufferSize) {
        st.bufferSize = bufferSize;
        EXPECT_EQ(AllocBilevelModels(&st), 1);
        InitBilevelModels(&st);
    }
    ~Coder() {
        if (file != HFILE_ERROR) _lclose(file);
        FreeBilevelModels(&st);
    }
};

// Random bits, bit groups, symbols and runs through every public output call,
// in a buffer of a few bytes so that most calls cross a buffer's end; read back
// through the matching input calls. Every buffer's last byte is 0 in the file.
TEST(BilevelEncoderPaths, PublicCallsAroundTheWriterKeepTheStream) {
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
                    ops.push_back({1, n == 32 ? r : r & ((1u << n) - 1u), n});
                    break;
                }
                case 2: ops.push_back({2, (r % 4 == 0) ? r % 64 : r % 5, 6}); break;
                case 3: ops.push_back({3, (r % 8 == 0) ? r % 188 : r % 7, 8}); break;
                default: ops.push_back({4, (r % 3 == 0) ? r % 4096 : r % 40, 0}); break;
            }
        }
        {
            Coder enc(bufferSize);
            enc.file = _lcreat(path.c_str(), 0);
            ASSERT_NE(enc.file, HFILE_ERROR);
            enc.st.file = enc.file;
            StartBilevelOutput(&enc.st);
            for (const Op& op : ops) {
                switch (op.kind) {
                    case 0: PutBilevelBit(int16_t(op.value), &enc.st); break;
                    case 1: PutBilevelBits(&enc.st, op.value, op.count); break;
                    case 2: EncodeSmallModelSymbol(enc.st.small[3], uint16_t(op.value), op.count, &enc.st); break;
                    case 3: EncodeLargeModelSymbol(enc.st.large[5], uint16_t(op.value), op.count, &enc.st); break;
                    default: EncodeRunLength(&enc.st.small[MODEL_BLACK_RUN_6], uint16_t(op.value), &enc.st); break;
                }
            }
            PutBilevelBits(&enc.st, 0, 8);
            ASSERT_EQ(FlushBilevelOutput(&enc.st), 1);
        }
        const std::vector<uint8_t> bytes = testutil::ReadFile(path);
        for (size_t k = bufferSize - 1; k < bytes.size(); k += bufferSize) ASSERT_EQ(bytes[k], 0) << "byte " << k;
        Coder dec(bufferSize);
        dec.file = _lopen(path.c_str(), READ);
        ASSERT_NE(dec.file, HFILE_ERROR);
        dec.st.file = dec.file;
        StartBilevelInput(&dec.st);
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            switch (op.kind) {
                case 0: ASSERT_EQ(uint32_t(GetBilevelBit(&dec.st)), op.value) << i; break;
                case 1: ASSERT_EQ(GetBilevelBits(op.count, &dec.st), op.value) << i; break;
                case 2: ASSERT_EQ(DecodeSmallModelSymbol(dec.st.small[3], op.count, &dec.st), int16_t(op.value)) << i; break;
                case 3: ASSERT_EQ(DecodeLargeModelSymbol(dec.st.large[5], op.count, &dec.st), int16_t(op.value)) << i; break;
                default: ASSERT_EQ(DecodeRunLength(&dec.st.small[MODEL_BLACK_RUN_6], &dec.st), int32_t(op.value)) << i; break;
            }
        }
        EXPECT_EQ(dec.st.failure, 0);
    }
}

}  // namespace
