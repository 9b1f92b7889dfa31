// Test helper: wraps an entropy-coded baseline scan and its tables in the
// standard JFIF markers (SOI, APP0, DQT, DHT, SOF0, DRI, SOS, EOI) so that an
// independent decoder (djpeg, libjpeg) can read it; and the standard tables
// the encoder codes with. Header-only; shared by tests, benchmarks and fuzzing.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/codec.h"

namespace jpegwrap {

struct ScanTables {
    int components = 3;                 // 1 or 3
    int h[3] = {2, 1, 1};               // sampling factors per component
    int v[3] = {1, 1, 1};
    const uint8_t* quantZigzag[3] = {};  // 64 bytes each, zig-zag order (as ScaleQuantTable gives)
    const uint8_t* dc[3] = {};           // 16 counts + symbols
    const uint8_t* ac[3] = {};
    uint16_t restartInterval = 0;
};

// The encoder's tables at quality q (Annex K, luma for the first component,
// chroma for the others) and the luma sampling of the layout (0 2x1, 1 1x1,
// 2 2x2, 3 4x1), one component when grey. Fills jpegwrap::ScanTables and
// decodemem::Scan alike; luma and chroma hold the scaled tables.
template <class Tables>
void StandardTables(Tables* t, int q, int layout, bool grey, uint8_t luma[64], uint8_t chroma[64]) {
    static const int h[4] = {2, 1, 2, 4}, v[4] = {1, 1, 2, 1};
    ScaleQuantTable(ANNEX_K_LUMA_QUANT, uint16_t(q), luma);
    ScaleQuantTable(ANNEX_K_CHROMA_QUANT, uint16_t(q), chroma);
    t->components = grey ? 1 : 3;
    t->h[0] = grey ? 1 : h[layout & 3];
    t->v[0] = grey ? 1 : v[layout & 3];
    t->quantZigzag[0] = luma;
    t->quantZigzag[1] = t->quantZigzag[2] = chroma;
    t->dc[0] = ANNEX_K_DC_LUMA;
    t->dc[1] = t->dc[2] = ANNEX_K_DC_CHROMA;
    t->ac[0] = ANNEX_K_AC_LUMA;
    t->ac[1] = t->ac[2] = ANNEX_K_AC_CHROMA;
}

inline void put16(std::vector<uint8_t>& o, unsigned v) {
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}

inline unsigned huffLength(const uint8_t* t) {
    unsigned n = 0;
    for (int i = 0; i < 16; ++i) n += t[i];
    return 16 + n;
}

// The full JFIF stream around scan[0..n).
inline std::vector<uint8_t> WrapScan(uint16_t width, uint16_t height, const ScanTables& t, const uint8_t* scan,
                                     size_t n) {
    std::vector<uint8_t> o;
    o.insert(o.end(), {0xFF, 0xD8});
    // APP0 JFIF 1.01, no density
    o.insert(o.end(), {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    // distinct tables by pointer: component 0 uses id 0, the others id 1 when different
    auto idOf = [&](const uint8_t* const* tables, int c) { return (c > 0 && tables[c] != tables[0]) ? 1 : 0; };
    for (int c = 0; c < t.components; ++c) {
        if (c > 0 && (t.quantZigzag[c] == t.quantZigzag[0] || (c > 1 && t.quantZigzag[c] == t.quantZigzag[1])))
            continue;
        o.insert(o.end(), {0xFF, 0xDB});
        put16(o, 67);
        o.push_back(uint8_t(idOf(t.quantZigzag, c)));
        o.insert(o.end(), t.quantZigzag[c], t.quantZigzag[c] + 64);
    }
    for (int cls = 0; cls < 2; ++cls) {
        const uint8_t* const* tables = cls == 0 ? t.dc : t.ac;
        for (int c = 0; c < t.components; ++c) {
            if (c > 0 && (tables[c] == tables[0] || (c > 1 && tables[c] == tables[1]))) continue;
            unsigned len = huffLength(tables[c]);
            o.insert(o.end(), {0xFF, 0xC4});
            put16(o, 2 + 1 + len);
            o.push_back(uint8_t((cls << 4) | idOf(tables, c)));
            o.insert(o.end(), tables[c], tables[c] + len);
        }
    }
    // SOF0
    o.insert(o.end(), {0xFF, 0xC0});
    put16(o, 8 + 3 * t.components);
    o.push_back(8);
    put16(o, height);
    put16(o, width);
    o.push_back(uint8_t(t.components));
    for (int c = 0; c < t.components; ++c) {
        o.push_back(uint8_t(c + 1));
        o.push_back(uint8_t((t.h[c] << 4) | t.v[c]));
        o.push_back(uint8_t(idOf(t.quantZigzag, c)));
    }
    if (t.restartInterval) {
        o.insert(o.end(), {0xFF, 0xDD, 0x00, 0x04});
        put16(o, t.restartInterval);
    }
    // SOS
    o.insert(o.end(), {0xFF, 0xDA});
    put16(o, 6 + 2 * t.components);
    o.push_back(uint8_t(t.components));
    for (int c = 0; c < t.components; ++c) {
        o.push_back(uint8_t(c + 1));
        o.push_back(uint8_t((idOf(t.dc, c) << 4) | idOf(t.ac, c)));
    }
    o.insert(o.end(), {0, 63, 0});
    o.insert(o.end(), scan, scan + n);
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

// An own-format payload (transform already undone): Annex K tables scaled by
// q, sampling from the header flags (0x40 grey, 0x20 1x1, 0x10 2x2, else 2x1).
inline std::vector<uint8_t> WrapOwnScan(uint16_t width, uint16_t storedHeight, uint16_t q, uint8_t flags,
                                        const uint8_t* scan, size_t n) {
    static uint8_t luma[64], chroma[64];
    ScanTables t;
    StandardTables(&t, q, (flags & 0x20) ? 1 : (flags & 0x10) ? 2 : 0, (flags & 0x40) != 0, luma, chroma);
    return WrapScan(width, storedHeight, t, scan, n);
}

}  // namespace jpegwrap
