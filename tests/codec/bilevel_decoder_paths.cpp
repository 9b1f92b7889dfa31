// Bi-level file decoder: its own bit window over the stream's buffers (eight
// bytes at a time, byte by byte at a buffer's end, the skipped last byte), and
// its b1 search along the reference row's changes. The encoder finds its modes
// by its own code, so a round trip judges the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/bilevel.h"
#include "codec/codec.h"
#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "support/testutil.h"

namespace {

// A test picture: its size and whether pixel (x, y) is white.
struct Picture {
    int width, height;
    std::function<bool(int, int)> white;
};

// A fixed scramble of x, y and a seed: noise without generator state.
bool Coin(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return (h >> 7) & 1;
}

Picture Noise(int w, int h, uint32_t seed) {
    return {w, h, [seed](int x, int y) { return Coin(x, y, seed); }};
}

// Black bars of a period, each row shifted against the one above by a random
// step and with a bar width of its own: a0 lands before, on and past one to
// many changes of the row above, so that b1 is the first, second or third
// candidate or lies further on.
Picture ShiftedBars(int w, int h, int period, int maxShift, uint32_t seed) {
    auto offsets = std::make_shared<std::vector<std::pair<int, int>>>();
    std::mt19937 rng(seed);
    int offset = 0;
    for (int y = 0; y < h; ++y) {
        offset += int(rng() % uint32_t(2 * maxShift + 1)) - maxShift;
        offsets->emplace_back(offset, 1 + int(rng() % uint32_t(period - 1)));
    }
    return {w, h, [offsets, period](int x, int y) {
                const auto [shift, bar] = (*offsets)[size_t(y)];
                return (((x + shift) % period) + period) % period >= bar;
            }};
}

// A smooth grey picture through a 4x4 ordered dither: many short runs.
Picture Dithered(int w, int h) {
    return {w, h, [w, h](int x, int y) {
                static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
                const int cx = x - w / 3, cy = y - h / 2;
                const int grey = (x * 255 / w + ((cx * cx + cy * cy) / 97) % 256) / 2;
                return grey * 16 / 256 > kBayer[y & 3][x & 3];
            }};
}

// The picture's packed rows, top first, 1 = white, bits past the width 0.
std::vector<uint8_t> Packed(const Picture& p) {
    const int stride = (p.width + 7) / 8;
    std::vector<uint8_t> out(size_t(stride) * p.height, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.white(x, y)) out[size_t(y) * stride + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
    return out;
}

// A memory bitmap of the picture's size (entry 0 black), holding rows when given.
void MakeBitmap(const Picture& p, const std::vector<uint8_t>* rows, BitmapHandle* h) {
    *h = BitmapHandle{};
    InitBitmapHandle(h, int16_t(p.width), int16_t(p.height), 1);
    h->colorTable[0] = RgbQuad{0, 0, 0, 0};
    h->colorTable[1] = RgbQuad{255, 255, 255, 0};
    ASSERT_EQ(AllocateBitmap(h, STORAGE_MEMORY), 1);
    if (rows == nullptr) return;
    const size_t stride = size_t(p.width + 7) / 8;
    std::vector<uint8_t> row(h->rowBytes, 0);
    for (int y = 0; y < p.height; ++y) {
        std::memcpy(row.data(), rows->data() + size_t(y) * stride, stride);
        const int16_t r = int16_t(h->rowOrder & ROW_ORDER_BOTTOM_UP ? p.height - 1 - y : y);
        ASSERT_EQ(PutBitmapRow(h, row.data(), r, h->rowBytes), h->rowBytes);
    }
}

// The bitmap's rows as Packed gives them.
std::vector<uint8_t> Rows(BitmapHandle* h) {
    const size_t stride = size_t(h->width + 7) / 8;
    const uint8_t tail = uint8_t(0xFF00u >> (h->width & 7 ? h->width & 7 : 8));
    std::vector<uint8_t> out, row(h->rowBytes);
    for (int y = 0; y < h->height; ++y) {
        const int16_t r = int16_t(h->rowOrder & ROW_ORDER_BOTTOM_UP ? h->height - 1 - y : y);
        EXPECT_EQ(GetBitmapRow(h, row.data(), r, h->rowBytes), h->rowBytes);
        row[stride - 1] &= tail;
        out.insert(out.end(), row.begin(), row.begin() + long(stride));
    }
    return out;
}

struct Case {
    const char* name;
    std::function<Picture()> make;
};

// The stream's buffer is five rows' bytes: from 20 (widths to 32) up.
TEST(BilevelDecoderPaths, LosslessRoundTripsWhereverB1Lies) {
    testutil::ScratchDir dir;
    const Case cases[] = {
        {"width 1 noise", [] { return Noise(1, 300, 1); }},
        {"width 9 noise", [] { return Noise(9, 200, 2); }},
        {"width 32 bars", [] { return ShiftedBars(32, 300, 5, 3, 3); }},
        {"bars of period 3, shifts to 4", [] { return ShiftedBars(203, 150, 3, 4, 4); }},
        {"bars of period 6, shifts to 9", [] { return ShiftedBars(517, 120, 6, 9, 5); }},
        {"bars of period 2, shifts to 12", [] { return ShiftedBars(640, 90, 2, 12, 6); }},
        {"wide bars, long jumps", [] { return ShiftedBars(1999, 60, 40, 60, 7); }},
        {"width 4095 dither", [] { return Dithered(4095, 40); }},
        {"noise 700x80", [] { return Noise(700, 80, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = c.make();
        const std::vector<uint8_t> rows = Packed(p);
        BitmapHandle src, back;
        MakeBitmap(p, &rows, &src);
        MakeBitmap(p, nullptr, &back);
        ASSERT_EQ(SaveBilevelImage(&src, dir.file("r").c_str(), BILEVEL_KIND_LEVEL_0), 1);
        EXPECT_EQ(LoadBilevelImage(dir.file("r").c_str(), &back), 1);
        EXPECT_TRUE(Rows(&back) == rows);
        FreeBitmap(&src);
        FreeBitmap(&back);
    }
}

// Every prefix of a file: the decoder needs every data bit, and no more than
// them, wherever the prefix ends against the buffers, the window's eight-byte
// loads and the raw bits of escapes. Only the last byte may be missing (it
// holds the end mark's bits alone, or data bits ending it).
TEST(BilevelDecoderPaths, EveryPrefixFailsUntilTheLastDataBit) {
    testutil::ScratchDir dir;
    struct Kinded {
        Case c;
        int16_t kind;
    };
    const Kinded cases[] = {
        {{"width 1 noise", [] { return Noise(1, 200, 11); }}, BILEVEL_KIND_LEVEL_0},
        {{"width 20 noise", [] { return Noise(20, 90, 12); }}, BILEVEL_KIND_LEVEL_0},
        {{"dither 130x70", [] { return Dithered(130, 70); }}, BILEVEL_KIND_LEVEL_0},
        {{"bars 77x80, level 1", [] { return ShiftedBars(77, 80, 7, 3, 13); }}, BILEVEL_KIND_LEVEL_1},
        {{"dither 90x91, level 2", [] { return Dithered(90, 91); }}, BILEVEL_KIND_LEVEL_2},
    };
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    for (const Kinded& k : cases) {
        SCOPED_TRACE(k.c.name);
        const Picture p = k.c.make();
        const std::vector<uint8_t> rows = Packed(p);
        BitmapHandle src, back;
        MakeBitmap(p, &rows, &src);
        MakeBitmap(p, nullptr, &back);
        ASSERT_EQ(SaveBilevelImage(&src, dir.file("p").c_str(), k.kind), 1);
        const auto full = testutil::ReadFile(dir.file("p"));
        ASSERT_EQ(LoadBilevelImage(dir.file("p").c_str(), &back), 1);
        const auto decoded = Rows(&back);
        size_t first = full.size() + 1;   // shortest prefix that decodes
        for (size_t n = 25; n <= full.size(); ++n) {
            ASSERT_TRUE(testutil::WriteFile(dir.file("t"), std::vector<uint8_t>(full.begin(), full.begin() + n)));
            const int16_t rc = LoadBilevelImage(dir.file("t").c_str(), &back);
            if (rc == 1) {
                if (first > full.size()) first = n;
                ASSERT_TRUE(Rows(&back) == decoded) << "prefix " << n;
            } else {
                ASSERT_EQ(first, full.size() + 1) << "prefix " << n << " fails after a shorter one decoded";
                ASSERT_EQ(rc, ERR_FORMAT) << "prefix " << n;
            }
        }
        EXPECT_GE(first + 1, full.size());
        EXPECT_LE(first, full.size());
        FreeBitmap(&src);
        FreeBitmap(&back);
    }
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    EXPECT_EQ(KernelOpenFiles(), files);
}

}  // namespace
