// Test helper: splits a baseline JFIF stream made by a peer encoder into its
// tables, frame, restart interval and entropy-coded data, so that the decoder
// can be fed a peer's scan directly. Test-only; not a product reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace jpegparse {

struct Parsed {
    bool ok = false;
    uint8_t frameType = 0;          // 0xC0 baseline, 0xC2 progressive ...
    int precision = 0;
    int width = 0, height = 0, components = 0;
    int h[4] = {}, v[4] = {}, tq[4] = {};
    int td[4] = {}, ta[4] = {};
    uint8_t quant[4][64] = {};      // zig-zag order
    std::vector<uint8_t> dc[4], ac[4];   // 16 counts + symbols
    int restartInterval = 0;
    std::vector<uint8_t> scan;      // entropy-coded data with any RST markers, without EOI
};

inline Parsed Parse(const std::vector<uint8_t>& f) {
    Parsed p;
    size_t i = 2;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return p;
    while (i + 4 <= f.size()) {
        if (f[i] != 0xFF) return p;
        uint8_t m = f[i + 1];
        size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        size_t s = i + 4, e = i + 2 + len;
        if (len < 2 || e > f.size()) return p;
        if (m == 0xDB) {
            for (size_t k = s; k + 65 <= e; k += 65) {
                if (f[k] >> 4) return p;   // 16-bit tables: not for these tests
                std::memcpy(p.quant[f[k] & 3], &f[k + 1], 64);
            }
        } else if (m == 0xC4) {
            for (size_t k = s; k + 17 <= e;) {
                int cls = f[k] >> 4, id = f[k] & 3;
                size_t n = 0;
                for (int j = 0; j < 16; ++j) n += f[k + 1 + j];
                if (k + 17 + n > e) return p;
                std::vector<uint8_t> t(f.begin() + long(k + 1), f.begin() + long(k + 17 + n));
                (cls ? p.ac : p.dc)[id] = t;
                k += 17 + n;
            }
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            p.frameType = m;
            p.precision = f[s];
            p.height = f[s + 1] << 8 | f[s + 2];
            p.width = f[s + 3] << 8 | f[s + 4];
            p.components = f[s + 5];
            for (int c = 0; c < p.components && c < 4; ++c) {
                p.h[c] = f[s + 7 + 3 * c] >> 4;
                p.v[c] = f[s + 7 + 3 * c] & 15;
                p.tq[c] = f[s + 8 + 3 * c] & 3;
            }
        } else if (m == 0xDD) {
            p.restartInterval = f[s] << 8 | f[s + 1];
        } else if (m == 0xDA) {
            int n = f[s];
            for (int c = 0; c < n && c < 4; ++c) {
                p.td[c] = f[s + 2 + 2 * c] >> 4;
                p.ta[c] = f[s + 2 + 2 * c] & 15;
            }
            size_t k = e;
            size_t end = f.size();
            if (end >= 2 && f[end - 2] == 0xFF && f[end - 1] == 0xD9) end -= 2;
            p.scan.assign(f.begin() + long(k), f.begin() + long(end));
            p.ok = true;
            return p;
        }
        i = e;
    }
    return p;
}

}  // namespace jpegparse
