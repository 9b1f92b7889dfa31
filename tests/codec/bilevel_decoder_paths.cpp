// Bi-level file decoder: its own bit window over the stream's buffers (eight
// bytes at a time, byte by byte at a buffer's end, the skipped last byte), and
// its b1 search along the reference row's changes. The encoder finds its modes
// by its own code, so a round trip judges the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/bilevel.h"
#include "codec/codec.h"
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
        uint8_t& b = bits[size_t(y) * stride() + (x >> 3)];
        const uint8_t m = uint8_t(0x80 >> (x & 7));
        b = v ? uint8_t(b | m) : uint8_t(b & ~m);
    }
};

Image Blank(int w, int h) { return Image{w, h, std::vector<uint8_t>(size_t((w + 7) / 8) * h, 0xFF)}; }

Image Noise(int w, int h, uint32_t seed) {
    Image im = Blank(w, h);
    std::mt19937 rng(seed);
    for (auto& b : im.bits) b = uint8_t(rng());
    return im;
}

// Black bars of a period, each row shifted against the one above by a random
// step: a0 lands before, on and past one to many changes of the row above, so
// that b1 is the first, second or third candidate or lies further on.
Image ShiftedBars(int w, int h, int period, int maxShift, uint32_t seed) {
    Image im = Blank(w, h);
    std::mt19937 rng(seed);
    int offset = 0;
    for (int y = 0; y < h; ++y) {
        offset += int(rng() % uint32_t(2 * maxShift + 1)) - maxShift;
        const int bar = 1 + int(rng() % uint32_t(period - 1));
        for (int x = 0; x < w; ++x)
            if ((((x + offset) % period) + period) % period < bar) im.set(x, y, 0);
    }
    return im;
}

// A smooth grey picture through a 4x4 ordered dither: many short runs.
Image Dithered(int w, int h) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Image im = Blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int cx = x - w / 3, cy = y - h / 2;
            const int grey = (x * 255 / w + ((cx * cx + cy * cy) / 97) % 256) / 2;
            im.set(x, y, grey * 16 / 256 > kBayer[y & 3][x & 3]);
        }
    return im;
}

// A memory bitmap of the image's size (entry 0 black), holding it when given.
void MakeBitmap(const Image& im, BitmapHandle* h, bool fill) {
    *h = BitmapHandle{};
    InitBitmapHandle(h, int16_t(im.width), int16_t(im.height), 1);
    h->colorTable[0] = RgbQuad{0, 0, 0, 0};
    h->colorTable[1] = RgbQuad{255, 255, 255, 0};
    ASSERT_EQ(AllocateBitmap(h, STORAGE_MEMORY), 1);
    if (!fill) return;
    std::vector<uint8_t> row(h->rowBytes, 0);
    for (int y = 0; y < im.height; ++y) {
        std::memcpy(row.data(), im.bits.data() + size_t(y) * im.stride(), im.stride());
        ASSERT_EQ(PutBitmapRow(h, row.data(), int16_t(y), h->rowBytes), h->rowBytes);
    }
}

// The image's rows as the bitmap holds them, the bits past the width cleared.
std::vector<uint8_t> Rows(BitmapHandle* h) {
    const int stride = (h->width + 7) / 8;
    std::vector<uint8_t> out, row(h->rowBytes);
    for (int y = 0; y < h->height; ++y) {
        EXPECT_EQ(GetBitmapRow(h, row.data(), int16_t(y), h->rowBytes), h->rowBytes);
        if (h->width & 7) row[stride - 1] &= uint8_t(0xFF00u >> (h->width & 7));
        out.insert(out.end(), row.begin(), row.begin() + stride);
    }
    return out;
}

std::vector<uint8_t> Cleared(const Image& im) {
    std::vector<uint8_t> bits = im.bits;
    if (im.width & 7)
        for (int y = 0; y < im.height; ++y) bits[size_t(y) * im.stride() + im.stride() - 1] &= uint8_t(0xFF00u >> (im.width & 7));
    return bits;
}

struct Case {
    const char* name;
    std::function<Image()> make;
};

// The stream's buffer is five rows' bytes: from 20 (widths to 32) up.
TEST(BilevelDecoderPaths, LosslessRoundTripsWhereverB1Lies) {
    ScratchDir dir;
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
        const Image im = c.make();
        BitmapHandle src, back;
        MakeBitmap(im, &src, true);
        MakeBitmap(im, &back, false);
        ASSERT_EQ(SaveBilevelImage(&src, dir.file("r").c_str(), BILEVEL_KIND_LEVEL_0), 1);
        EXPECT_EQ(LoadBilevelImage(dir.file("r").c_str(), &back), 1);
        EXPECT_TRUE(Rows(&back) == Cleared(im));
        FreeBitmap(&src);
        FreeBitmap(&back);
    }
}

// Every prefix of a file: the decoder needs every data bit, and no more than
// them, wherever the prefix ends against the buffers, the window's eight-byte
// loads and the raw bits of escapes. Only the last byte may be missing (it
// holds the end mark's bits alone, or data bits ending it).
TEST(BilevelDecoderPaths, EveryPrefixFailsUntilTheLastDataBit) {
    ScratchDir dir;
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
        const Image im = k.c.make();
        BitmapHandle src, back;
        MakeBitmap(im, &src, true);
        MakeBitmap(im, &back, false);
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
