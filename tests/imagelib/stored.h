// Test helper: bitmaps holding given rows in each storage kind, and their rows read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/direct.h"
#include "imagelib/fileio.h"
#include "support/testutil.h"

namespace stored {

using Rows = std::vector<std::vector<uint8_t>>;

enum class Kind { Memory, TempFile, Direct };

inline const char* KindName(Kind k) {
    return k == Kind::Memory ? "memory" : k == Kind::TempFile ? "temp file" : "direct";
}

inline Rows RandomRows(int height, int rowBytes, uint32_t seed) {
    std::mt19937 rng(seed);
    Rows rows(height, std::vector<uint8_t>(rowBytes));
    for (auto& r : rows)
        for (auto& b : r) b = uint8_t(rng());
    return rows;
}

// A handle of the geometry holding rows in storage kind k. Direct mode reads a raw
// file (a BMP-style block of rows at offset 0) written into dir.
inline void Make(BitmapHandle* h, Kind k, int16_t width, int16_t height, int16_t bits, const Rows& rows,
                 const testutil::ScratchDir& dir) {
    *h = BitmapHandle{};
    InitBitmapHandle(h, width, height, bits);
    if (k == Kind::Direct) {
        std::vector<uint8_t> bytes;
        for (auto& r : rows) bytes.insert(bytes.end(), r.begin(), r.end());
        const std::string path = dir.file("direct.raw");
        ASSERT_TRUE(testutil::WriteFile(path, bytes));
        h->sourceFormat = FORMAT_BMP;
        ASSERT_EQ(AllocateBitmap(h, STORAGE_DIRECT), 1);
        HFILE f = OpenFileMode(path.c_str(), 0x8000, 0x100);
        ASSERT_GE(f, 0);
        auto* data = static_cast<BmpDirectData*>(AllocFar(sizeof(BmpDirectData)));
        ASSERT_NE(data, nullptr);
        data->compression = 0;
        data->pixelOffset = 0;
        InstallDirectSource(h, f, BmpDirectOpen, BmpDirectRead, BmpDirectClose, data, h->rowBytes);
        return;
    }
    ASSERT_EQ(AllocateBitmap(h, k == Kind::Memory ? STORAGE_MEMORY : STORAGE_TEMP_FILE), 1);
    ASSERT_EQ((h->flags & BITMAP_IN_TEMP_FILE) != 0, k == Kind::TempFile);
    LockBitmap(h);
    for (int r = 0; r < height; ++r)
        ASSERT_EQ(PutBitmapRow(h, rows[r].data(), int16_t(r), h->rowBytes), h->rowBytes);
}

inline Rows Read(BitmapHandle* h) {
    Rows rows(h->height, std::vector<uint8_t>(h->rowBytes));
    for (int r = 0; r < h->height; ++r)
        EXPECT_EQ(GetBitmapRow(h, rows[r].data(), int16_t(r), h->rowBytes), h->rowBytes) << "row " << r;
    return rows;
}

// Pixel x of a packed or byte row as an integer (little-endian for 16 bits).
inline uint32_t Pixel(const uint8_t* row, int bits, int x) {
    switch (bits) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 2: return (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
        case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        default: {
            uint32_t v = 0;
            for (int k = 0; k < bits / 8; ++k) v |= uint32_t(row[x * (bits / 8) + k]) << (8 * k);
            return v;
        }
    }
}

}  // namespace stored
