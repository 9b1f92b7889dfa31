// Test helpers shared by the GIF, PCX and BMP tests: generated sources, a bitmap as
// display-order RGB, peer decodes, and the truncation / corruption sweeps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/imagelib.h"
#include "platform/kernel.h"
#include "support/testutil.h"

namespace fmtcheck {

using testutil::Pnm;

// Colour gradients with a few hard edges.
inline Pnm MakeColor(int w, int h) {
    Pnm p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p.pixels[(size_t(y) * w + x) * 3];
            q[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            q[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
            q[2] = uint8_t(((x / 3 + y / 2) & 1) ? 200 : (x * 7 + y * 13) & 255);
        }
    return p;
}

// An image of exactly `colors` distinct colours (colors <= 256), in blocks.
inline Pnm MakePalette(int w, int h, int colors) {
    Pnm p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int i = (x / 2 + y * 3 + (x * y) / 5) % colors;
            uint8_t* q = &p.pixels[(size_t(y) * w + x) * 3];
            q[0] = uint8_t((i * 37) & 255);
            q[1] = uint8_t((i * 91 + 17) & 255);
            q[2] = uint8_t(255 - i * 255 / (colors > 1 ? colors - 1 : 1));
        }
    return p;
}

inline Pnm MakeGrey(int w, int h) {
    Pnm p{w, h, 1, std::vector<uint8_t>(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels[size_t(y) * w + x] = uint8_t((x * 11 + y * 5) & 255);
    return p;
}

// Deterministic noise of `colors` colours (defeats LZW, forces table clears).
inline Pnm MakeNoise(int w, int h, int colors) {
    Pnm p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    uint32_t s = 12345;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        s = s * 1103515245u + 12345u;
        int c = int((s >> 16) % uint32_t(colors));
        p.pixels[3 * i] = uint8_t(c);
        p.pixels[3 * i + 1] = uint8_t(c * 7);
        p.pixels[3 * i + 2] = uint8_t(255 - c);
    }
    return p;
}

// A binary PBM of a pattern (odd widths welcome).
inline void WritePbm(const std::string& path, int w, int h) {
    std::string s = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    std::vector<uint8_t> bytes(s.begin(), s.end());
    int rb = (w + 7) / 8;
    for (int y = 0; y < h; ++y)
        for (int b = 0; b < rb; ++b) {
            uint8_t v = 0;
            for (int k = 0; k < 8; ++k) {
                int x = b * 8 + k;
                if (x < w && ((x + y) % 3 == 0 || x == y)) v |= uint8_t(0x80 >> k);
            }
            bytes.push_back(v);
        }
    testutil::WriteFile(path, bytes);
}

inline Pnm ToRgb(const Pnm& p) {
    if (p.channels == 3) return p;
    Pnm q{p.width, p.height, 3, std::vector<uint8_t>(p.pixels.size() * 3)};
    for (size_t i = 0; i < p.pixels.size(); ++i) q.pixels[3 * i] = q.pixels[3 * i + 1] = q.pixels[3 * i + 2] = p.pixels[i];
    return q;
}

// The bitmap's picture, top row first, as RGB (indices through the colour table).
inline Pnm BitmapRgb(BitmapHandle* h) {
    Pnm p{h->width, h->height, 3, std::vector<uint8_t>(size_t(h->width) * h->height * 3)};
    std::vector<uint8_t> row(h->rowBytes + 8u);
    LockBitmap(h);
    for (int y = 0; y < h->height; ++y) {
        int r = (h->rowOrder & ROW_ORDER_BOTTOM_UP) ? h->height - 1 - y : y;
        std::fill(row.begin(), row.end(), 0);
        GetBitmapRow(h, row.data(), int16_t(r), h->rowBytes);
        for (int x = 0; x < h->width; ++x) {
            uint8_t* q = &p.pixels[(size_t(y) * h->width + x) * 3];
            int bits = h->bitsPerPixel;
            if (bits <= 8) {
                int per = 8 / bits;
                int v = (row[x / per] >> (8 - bits * (x % per + 1))) & ((1 << bits) - 1);
                const RgbQuad& e = h->colorTable[v];
                q[0] = e.red, q[1] = e.green, q[2] = e.blue;
            } else if (bits == 16) {
                uint16_t v = uint16_t(row[2 * x] | (row[2 * x + 1] << 8));
                uint8_t lo = uint8_t((v & 31) << 3), mid = uint8_t(((v >> 5) & 31) << 3), hi = uint8_t(((v >> 10) & 31) << 3);
                bool rgb = h->colorOrder == COLOR_ORDER_RGB;
                q[0] = rgb ? lo : hi, q[1] = mid, q[2] = rgb ? hi : lo;
            } else {
                int step = bits / 8;
                const uint8_t* s = &row[size_t(x) * step];
                bool rgb = h->colorOrder == COLOR_ORDER_RGB;
                q[0] = rgb ? s[0] : s[2], q[1] = s[1], q[2] = rgb ? s[2] : s[0];
            }
        }
    }
    UnlockBitmap(h);
    return p;
}

// Runs a peer command that writes a PNM on stdout; the result as RGB (ppmtoppm
// normalises PBM/PGM/PPM at any depth to 8-bit PPM).
inline bool PeerDecode(const std::string& command, const std::string& scratchPpm, Pnm* out) {
    if (testutil::Run(command + " 2>/dev/null | ppmtoppm > " + testutil::Quote(scratchPpm) + " 2>/dev/null") != 0)
        return false;
    return testutil::ReadPnm(scratchPpm, out);
}

// Number of pixels that differ.
inline int Diff(const Pnm& a, const Pnm& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    Pnm x = ToRgb(a), y = ToRgb(b);
    int n = 0;
    for (size_t i = 0; i < size_t(a.width) * a.height; ++i)
        if (std::memcmp(&x.pixels[3 * i], &y.pixels[3 * i], 3) != 0) ++n;
    return n;
}

// Builds a bitmap in memory from RGB pixels: 24 bits (order as given) or, for
// `indexed`, 8 bits through a palette of the distinct colours (at most 256).
inline bool MakeBitmap(const Pnm& src, BitmapHandle* h, int bits, uint8_t order = ROW_ORDER_TOP_DOWN,
                       uint8_t colorOrder = COLOR_ORDER_BGR) {
    Pnm p = ToRgb(src);
    *h = BitmapHandle{};
    InitBitmapHandle(h, int16_t(p.width), int16_t(p.height), int16_t(bits));
    h->rowOrder = order;
    h->colorOrder = colorOrder;
    std::vector<uint32_t> pal;
    std::vector<uint8_t> idx(size_t(p.width) * p.height);
    if (bits <= 8) {
        for (size_t i = 0; i < idx.size(); ++i) {
            uint32_t c = (uint32_t(p.pixels[3 * i]) << 16) | (p.pixels[3 * i + 1] << 8) | p.pixels[3 * i + 2];
            size_t k = 0;
            while (k < pal.size() && pal[k] != c) ++k;
            if (k == pal.size()) {
                if (pal.size() >= (1u << bits)) return false;
                pal.push_back(c);
            }
            idx[i] = uint8_t(k);
        }
        for (size_t k = 0; k < pal.size(); ++k)
            h->colorTable[k] = RgbQuad{uint8_t(pal[k]), uint8_t(pal[k] >> 8), uint8_t(pal[k] >> 16), 0};
        h->colorCount = uint16_t(1u << bits);
    }
    if (AllocateBitmap(h, STORAGE_MEMORY) != 1) return false;
    LockBitmap(h);
    std::vector<uint8_t> row(h->rowBytes);
    for (int y = 0; y < p.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < p.width; ++x) {
            size_t i = size_t(y) * p.width + x;
            if (bits <= 8) {
                int per = 8 / bits;
                row[x / per] |= uint8_t(idx[i] << (8 - bits * (x % per + 1)));
            } else {
                int step = bits / 8;
                bool rgb = colorOrder == COLOR_ORDER_RGB;
                row[size_t(x) * step] = rgb ? p.pixels[3 * i] : p.pixels[3 * i + 2];
                row[size_t(x) * step + 1] = p.pixels[3 * i + 1];
                row[size_t(x) * step + 2] = rgb ? p.pixels[3 * i + 2] : p.pixels[3 * i];
            }
        }
        int r = (order & ROW_ORDER_BOTTOM_UP) ? p.height - 1 - y : y;
        PutBitmapRow(h, row.data(), int16_t(r), h->rowBytes);
    }
    UnlockBitmap(h);
    return true;
}

using Loader = int16_t (*)(const char*, BitmapHandle*, uint16_t, uint16_t, int16_t, int16_t);

// Loads a file and, on success, returns its picture; the bitmap is freed.
inline int16_t LoadRgb(Loader load, const std::string& path, Pnm* out, uint16_t kind = STORAGE_MEMORY) {
    BitmapHandle h{};
    int16_t rc = load(path.c_str(), &h, LOAD_STORE_ROWS, kind, 0, 0);
    if (rc == 1) *out = BitmapRgb(&h);
    FreeBitmap(&h);
    return rc;
}

// Every prefix and a byte flip at every position of a small valid file: the loader must
// give one of the allowed codes, leave nothing allocated or open, and not crash.
inline void Sweep(Loader load, const std::vector<uint8_t>& file, const std::string& scratch,
                  const std::vector<int16_t>& allowed, size_t stride = 1) {
    const int blocks = KernelLiveBlocks();
    const int files = KernelOpenFiles();
    auto check = [&](const std::vector<uint8_t>& bytes, const char* what, size_t at) {
        testutil::WriteFile(scratch, bytes);
        BitmapHandle h{};
        int16_t rc = load(scratch.c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
        bool ok = false;
        for (int16_t a : allowed) ok = ok || rc == a;
        EXPECT_TRUE(ok) << what << " at " << at << " gave " << rc;
        if (rc != 1) {
            EXPECT_FALSE(h.flags & BITMAP_HAS_STORAGE) << what << " at " << at;
        }
        FreeBitmap(&h);
        EXPECT_EQ(KernelLiveBlocks(), blocks) << what << " at " << at;
        EXPECT_EQ(KernelOpenFiles(), files) << what << " at " << at;
    };
    for (size_t n = 0; n < file.size(); n += stride) check(std::vector<uint8_t>(file.begin(), file.begin() + n), "prefix", n);
    for (size_t i = 0; i < file.size(); i += stride) {
        for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x01)}) {
            std::vector<uint8_t> b = file;
            b[i] ^= mask;
            check(b, "flip", i);
        }
    }
}

// Every single allocation failing in turn: ERR_NO_MEMORY or a correct load, never a leak.
inline void AllocSweep(Loader load, const std::string& path, const Pnm& want, int maxCalls = 40) {
    const int blocks = KernelLiveBlocks();
    const int files = KernelOpenFiles();
    for (int n = 1; n <= maxCalls; ++n) {
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        BitmapHandle h{};
        int16_t rc = load(path.c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        if (rc == 1) EXPECT_EQ(Diff(BitmapRgb(&h), want), 0) << "fault " << n;
        else EXPECT_EQ(rc, ERR_NO_MEMORY) << "fault " << n;
        FreeBitmap(&h);
        EXPECT_EQ(KernelLiveBlocks(), blocks) << "fault " << n;
        EXPECT_EQ(KernelOpenFiles(), files) << "fault " << n;
    }
}

// A handle with memory storage of the given geometry whose bytes are all 0xAA, so that
// rows a reader leaves alone show.
inline void Prefilled(BitmapHandle* h, int w, int ht, int bits) {
    *h = BitmapHandle{};
    InitBitmapHandle(h, int16_t(w), int16_t(ht), int16_t(bits));
    ASSERT_EQ(AllocateBitmap(h, STORAGE_MEMORY), 1);
    LockBitmap(h);
    std::memset(GetPixelAddress(h, 0, 0), 0xAA, h->imageSize);
    UnlockBitmap(h);
}

// A 4-bit save of colour indices shows each pixel's grey level (red x 300 + green x 590 +
// blue x 110) / 1000 through its top four bits, scaled by step in the file's grey ramp.
inline void ExpectGreyLevels(const Pnm& peer, const Pnm& src, int step) {
    ASSERT_EQ(peer.width, src.width);
    for (size_t i = 0; i < size_t(src.width) * src.height; ++i) {
        const uint8_t* s = &src.pixels[3 * i];
        int grey = (s[0] * 300 + s[1] * 590 + s[2] * 110) / 1000;
        ASSERT_EQ(peer.pixels[3 * i], (grey >> 4) * step) << i;
    }
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> b;
    for (int x : v) b.push_back(uint8_t(x));
    return b;
}

}  // namespace fmtcheck
