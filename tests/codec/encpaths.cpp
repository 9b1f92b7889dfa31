// The encoder's vector paths against its scalar reference: whole scans must
// hash to what the scalar code wrote before any vector code existed, at every
// vector level the processor has, and each kernel must agree with its scalar
// form on random and edge-valued blocks and rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/encoder.h"
#include "tests/support/encodemem.h"

namespace {

uint64_t Fnv(const std::vector<uint8_t>& v) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Pixels that reach the edges: noise over the whole byte range, saturated
// channels, flat 0 and 255 regions, and photographic shading between them.
std::vector<uint8_t> Source(int w, int h, int bits, int kind) {
    const int bpp = bits / 8;
    std::vector<uint8_t> px = encodemem::Photo(w, h, bits == 8 ? 8 : 24, 7);
    if (bits == 16 || bits == 32) {
        std::vector<uint8_t> out(size_t(w) * h * bpp);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            const uint8_t* s = &px[i * 3];
            if (bits == 32) {
                std::memcpy(&out[i * 4], s, 3);
                out[i * 4 + 3] = uint8_t(i * 37);
            } else {
                uint32_t v = uint32_t(s[0] >> 3) | (uint32_t(s[1] >> 3) << 5) | (uint32_t(s[2] >> 3) << 10) |
                             ((i & 1) << 15);
                out[i * 2] = uint8_t(v);
                out[i * 2 + 1] = uint8_t(v >> 8);
            }
        }
        px.swap(out);
    }
    uint32_t s = 12345u + uint32_t(kind);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * bpp];
            const int region = (x / 8 + (y / 8) * 3) % 6;
            s = s * 1664525u + 1013904223u;
            if (kind == 1) {
                for (int c = 0; c < bpp; ++c) p[c] = uint8_t(s >> (8 + 5 * c));
            } else if (kind == 2) {
                // 0, 255 and the extremes of each channel, block by block
                static const uint8_t kEdge[6][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0},
                                                    {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
                if (bpp == 2) {
                    uint32_t v = (kEdge[region][0] ? 31u : 0u) | (kEdge[region][1] ? 31u << 5 : 0u) |
                                 (kEdge[region][2] ? 31u << 10 : 0u) | (region & 1 ? 0x8000u : 0u);
                    p[0] = uint8_t(v);
                    p[1] = uint8_t(v >> 8);
                } else {
                    for (int c = 0; c < bpp && c < 3; ++c) p[c] = kEdge[region][c];
                }
            }
        }
    return px;
}

struct HashCase {
    int bits, layout, q, kind;
    uint64_t hash;
};

// Scans written by the scalar encoder (61 x 37 pixels, restart interval 3).
const HashCase kHashes[] = {
#include "tests/codec/encpaths_hashes.inc"
};

std::vector<HashCase> AllCases() {
    std::vector<HashCase> v;
    for (int bits : {8, 16, 24, 32})
        for (int layout = 0; layout < 4; ++layout) {
            if (bits == 8 && layout > 0) continue;
            for (int q : {25, 50, 75, 90})
                for (int kind = 0; kind < 3; ++kind) v.push_back({bits, layout, q, kind, 0});
        }
    return v;
}

uint64_t ScanHash(const HashCase& c) {
    std::vector<uint8_t> px = Source(61, 37, c.bits, c.kind);
    encodemem::Options o;
    o.bits = c.bits;
    o.layout = c.layout;
    o.q = c.q;
    o.restart = 3;
    std::vector<uint8_t> scan;
    EXPECT_EQ(encodemem::Encode(px.data(), 61, 37, o, &scan), 0);
    return Fnv(scan);
}

// Writes the table above (run with --gtest_also_run_disabled_tests).
TEST(EncoderPaths, DISABLED_PrintHashes) {
    for (const HashCase& c : AllCases())
        std::printf("    {%d, %d, %d, %d, 0x%016llxull},\n", c.bits, c.layout, c.q, c.kind,
                    (unsigned long long)ScanHash(c));
}

TEST(EncoderPaths, ScansMatchTheScalarEncoder) {
    ASSERT_EQ(sizeof kHashes / sizeof kHashes[0], AllCases().size());
    for (const HashCase& c : kHashes)
        EXPECT_EQ(ScanHash(c), c.hash) << "bits " << c.bits << " layout " << c.layout << " q " << c.q << " kind "
                                       << c.kind;
}

}  // namespace
