// Shared body of the GIF, PCX and BMP reader harnesses: the input as a file, loaded
// into memory storage (no temporary-file fallback, so memory stays bounded by the block
// limit), every row read back, small images saved again and reloaded; any leaked block
// or open file aborts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzzfile.h"
#include "imagelib/bitmap.h"

namespace loadfuzz {

using Loader = int16_t (*)(const char*, BitmapHandle*, uint16_t, uint16_t, int16_t, int16_t);
using Saver = int16_t (*)(const char*, BitmapHandle*);

constexpr uint16_t kMemoryOnly = STORAGE_MEMORY | 0x100;   // 0x100: never a temporary file

struct Paths {
    std::string in, out;
};

inline Paths& State() {
    static Paths p;
    return p;
}

inline void Init(const char* ext) {
    KernelSetBlockLimit(uint64_t(64) << 20);
    const std::string base = "/tmp/fuzz_" + std::to_string(getpid());
    State().in = base + "_in." + ext;
    State().out = base + "_out." + ext;
}

inline void ReadAllRows(BitmapHandle* b) {
    std::vector<uint8_t> row(size_t(b->rowBytes) + 4);
    LockBitmap(b);
    for (int16_t y = 0; y < b->height; ++y) GetBitmapRow(b, row.data(), y, b->rowBytes);
    UnlockBitmap(b);
}

inline int Run(const uint8_t* data, size_t size, Loader load, Saver save, uint16_t extraKind = 0) {
    const Paths& p = State();
    if (!fuzzfile::WriteInput(p.in, data, size)) return 0;
    const int blocks = KernelLiveBlocks();
    std::vector<uint16_t> kinds = {kMemoryOnly};
    if (extraKind) kinds.push_back(extraKind);
    for (uint16_t kind : kinds) {
        BitmapHandle b{};
        int16_t rc = load(p.in.c_str(), &b, LOAD_STORE_ROWS, kind, 0, 0);
        if (rc > 1 || rc == 0) std::abort();
        if (rc == 1) {
            ReadAllRows(&b);
            if (save && kind == kMemoryOnly && b.imageSize <= (1u << 18) && save(p.out.c_str(), &b) == 1) {
                BitmapHandle again{};
                if (load(p.out.c_str(), &again, LOAD_STORE_ROWS, kMemoryOnly, 0, 0) != 1) std::abort();
                FreeBitmap(&again);
            }
        } else if (b.flags & (BITMAP_HAS_STORAGE | BITMAP_DIRECT)) {
            std::abort();   // a failed load keeps no storage
        }
        FreeBitmap(&b);
    }
    BitmapHandle b{};
    load(p.in.c_str(), &b, 0, kMemoryOnly, 0, 0);   // header and decode without storing
    if (KernelOpenFiles() != 0 || KernelLiveBlocks() != blocks) std::abort();
    std::remove(p.in.c_str());
    std::remove(p.out.c_str());
    return 0;
}

}  // namespace loadfuzz
