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
#include "codec/entropy.h"
#include "codec/vector.h"
#include "tests/support/encodemem.h"

namespace {

// Hashes scans made from generated pictures and compares them with stored hashes at each vector
// level, then runs the DCT and colour conversion kernels beside their scalar forms on the same
// input. Source draws the picture, ScanHash and LongScanHash encode it, and the function here
// reduces the scan to 64 bits. The vector level is shared state that the encoder picks up, so
// tests that set it hold a LevelGuard. Picture generation, encoding options and the hash constants
// are all baked into the stored values: changing one of them calls for new hashes.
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
    // A fixed seed per kind makes the picture the same in every run, which stored hashes need.
    // Kind 0 keeps the photograph, 1 is noise and 2 is saturated blocks.
    uint32_t s = 12345u + uint32_t(kind);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * bpp];
            const int region = (x / 8 + (y / 8) * 3) % 6;
            s = s * 1664525u + 1013904223u;
            if (kind == 1) {
                // Each channel takes eight bits starting five higher than the last, so 24-bit and
                // 32-bit noise agree in their first three bytes.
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
                    // The limit c < 3 leaves the fourth byte of 32-bit pixels as it was set above;
                    // grey takes only the first value of the row, 0 or 255.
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

// Gives 13 pairs of depth and layout, one for grey and four for each other depth, times 4 values
// of q and 3 kinds: 156 cases. The hash of 0 is a placeholder that ScanHash does not read.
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

// Neither 61 nor 37 is a multiple of 8, so every layout has partial MCUs at the right and bottom
// edges. The encoder runs at whatever vector level is set when this is called.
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

// Restores the highest level when a test ends.
struct LevelGuard {
    // Runs on the early return of a failed ASSERT too, so a lowered level does not carry over into
    // later tests.
    ~LevelGuard() { SetVectorLevel(HighestVectorLevel()); }
};

TEST(EncoderPaths, ScansMatchTheScalarEncoderAtEveryLevel) {
    ASSERT_EQ(sizeof kHashes / sizeof kHashes[0], AllCases().size());
    LevelGuard guard;
    for (int16_t level = VECTOR_SCALAR; level <= HighestVectorLevel(); ++level) {
        // SetVectorLevel answers with the level it really set; a level cut down to a lower one
        // would only repeat that one's test.
        ASSERT_EQ(SetVectorLevel(level), level);
        for (const HashCase& c : kHashes)
            EXPECT_EQ(ScanHash(c), c.hash) << "level " << level << " bits " << c.bits << " layout " << c.layout
                                           << " q " << c.q << " kind " << c.kind;
    }
}

// Scans long enough to fill the 64 KB output buffer several times, so that
// MCUs meet its end at many points; hashes written by the scalar encoder.
struct LongCase {
    int bits, layout, q;
    uint16_t restart;
    uint64_t hash;
};
// The third and fifth cases share a hash: their first three bytes per pixel are equal, and the
// fourth must not affect the scan.
const LongCase kLongHashes[] = {
    {24, 0, 25, 0, 0x8881c2cd4cf1859aull}, {24, 1, 25, 5, 0x48b5a5232b966944ull},
    {24, 2, 25, 0, 0x0a1bdd83d7fe607full}, {24, 3, 25, 7, 0x08f2d70885984da1ull},
    {32, 2, 25, 0, 0x0a1bdd83d7fe607full}, {8, 0, 25, 3, 0xb006f0a08c586b2cull},
};

uint64_t LongScanHash(const LongCase& c) {
    std::vector<uint8_t> px = Source(803, 411, c.bits, 1);
    encodemem::Options o;
    o.bits = c.bits;
    o.layout = c.layout;
    o.q = c.q;
    o.restart = c.restart;
    std::vector<uint8_t> scan;
    EXPECT_EQ(encodemem::Encode(px.data(), 803, 411, o, &scan), 0);
    // More than 131070 bytes means the output outgrew two full buffers; a shorter scan would miss
    // the case this test is for.
    EXPECT_GT(scan.size(), 2u * 65535u);
    return Fnv(scan);
}

TEST(EncoderPaths, DISABLED_PrintLongHashes) {
    for (const LongCase& c : kLongHashes)
        std::printf("    {%d, %d, %d, %d, 0x%016llxull},\n", c.bits, c.layout, c.q, c.restart,
                    (unsigned long long)LongScanHash(c));
}

TEST(EncoderPaths, LongScansMatchTheScalarEncoderAtEveryLevel) {
    LevelGuard guard;
    for (int16_t level = VECTOR_SCALAR; level <= HighestVectorLevel(); ++level) {
        ASSERT_EQ(SetVectorLevel(level), level);
        for (const LongCase& c : kLongHashes)
            EXPECT_EQ(LongScanHash(c), c.hash) << "level " << level << " bits " << c.bits << " layout " << c.layout;
    }
}

// The machines that build this have AVX2; a build that lost its vector
// forms would pass the comparisons above trivially.
TEST(EncoderPaths, VectorLevelsArePresent) {
#if defined(VORN_NO_VECTOR) || !defined(__x86_64__)
    EXPECT_EQ(HighestVectorLevel(), VECTOR_SCALAR);
#else
    EXPECT_GE(HighestVectorLevel(), VECTOR_SSE2);
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_EQ(HighestVectorLevel(), VECTOR_AVX2);
    }
#endif
    LevelGuard guard;
    // Levels out of range are clamped to the nearest valid one, and the level now in force is
    // returned.
    EXPECT_EQ(SetVectorLevel(99), HighestVectorLevel());
    EXPECT_EQ(SetVectorLevel(-3), VECTOR_SCALAR);
}

// Shared by the kernel tests below, so the values one test draws depend on which ran before it in
// the same process.
uint32_t g_seed = 1;
uint32_t Next() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// Blocks as the converters make them (1/128 sample units, |v| <= 2^14): random,
// flat at each extreme, alternating extremes and single spikes.
std::vector<std::vector<int16_t>> DctBlocks() {
    std::vector<std::vector<int16_t>> v;
    for (int16_t flat : {int16_t(0), int16_t(-16384), int16_t(16383), int16_t(16384), int16_t(-1), int16_t(1)})
        v.push_back(std::vector<int16_t>(64, flat));
    for (int pattern = 0; pattern < 4; ++pattern) {
        std::vector<int16_t> b(64);
        for (int i = 0; i < 64; ++i) {
            const int r = i >> 3, c = i & 7;
            const bool hiv = pattern == 0 ? ((r + c) & 1) : pattern == 1 ? (c & 1) : pattern == 2 ? (r & 1) : (c < 4);
            b[i] = hiv ? 16384 : -16384;
        }
        v.push_back(b);
    }
    for (int i = 0; i < 64; ++i) {
        std::vector<int16_t> b(64, -16384);
        b[i] = 16384;
        v.push_back(b);
    }
    for (int n = 0; n < 3000; ++n) {
        std::vector<int16_t> b(64);
        // Subtracting half of an odd range makes it symmetric: 32769 gives -16384..16384, 2049
        // gives -1024..1024 and 65 gives -32..32. Small values quantise to many zeros and so
        // exercise the mask.
        const int range = n % 3 == 0 ? 32769 : n % 3 == 1 ? 2049 : 65;
        for (int16_t& x : b) x = int16_t(int(Next() % uint32_t(range)) - range / 2);
        v.push_back(b);
    }
    return v;
}

TEST(EncoderPaths, ForwardDctMatchesScalarOnEdgeAndRandomBlocks) {
    const std::vector<std::vector<int16_t>> blocks = DctBlocks();
    // Quantisation tables: all 1, all 255, and random raw tables.
    std::vector<std::vector<uint8_t>> tables = {std::vector<uint8_t>(64, 1), std::vector<uint8_t>(64, 255)};
    for (int t = 0; t < 6; ++t) {
        std::vector<uint8_t> raw(64);
        for (uint8_t& x : raw) x = uint8_t(1 + Next() % 255);
        tables.push_back(raw);
    }
    const ForwardDctKernel scalar = SelectForwardDct(VECTOR_SCALAR);
    // Starts above scalar, so a build without vector forms compares nothing here;
    // VectorLevelsArePresent covers that case.
    for (int16_t level = VECTOR_SSE2; level <= HighestVectorLevel(); ++level) {
        const ForwardDctKernel vec = SelectForwardDct(level);
        ASSERT_NE(vec, scalar) << "level " << level;
        for (const std::vector<uint8_t>& raw : tables) {
            void* form = nullptr;
            ASSERT_EQ(BuildQuantScaling(1, raw.data(), &form), 0);
            for (const std::vector<int16_t>& b : blocks) {
                // The kernels store in transposed order while ComputeForwardDct stores in zig-zag
                // order; TRANSPOSED_ZIGZAG[k] finds zig-zag entry k in the kernel's output.
                int16_t want[64], got[64], zigzag[64];
                // Bit k of the returned mask is set when zig-zag coefficient k is not 0, so a
                // block with DC alone returns 1.
                const uint64_t wantMask = scalar(b.data(), form, want), gotMask = vec(b.data(), form, got);
                ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "level " << level << " first " << b[0];
                ASSERT_EQ(wantMask, gotMask) << "level " << level << " first " << b[0];
                // The scalar kernel against the public zig-zag form and its own mask.
                ComputeForwardDct(b.data(), form, zigzag);
                for (int k = 0; k < 64; ++k) {
                    ASSERT_EQ(zigzag[k], want[TRANSPOSED_ZIGZAG[k]]);
                    ASSERT_EQ((wantMask >> k) & 1, uint64_t(zigzag[k] != 0));
                }
            }
            FreeCodecMemory(form);
        }
    }
}

TEST(EncoderPaths, ConvertersMatchScalarOnEdgeAndRandomRows) {
    const int widths[4] = {16, 8, 16, 32}, heights[4] = {8, 8, 16, 8};
    for (int bpp = 1; bpp <= 4; ++bpp)
        for (int layout = 0; layout < 4; ++layout) {
            const int w = widths[layout], h = heights[layout];
            const McuConverterKernel scalar = SelectMcuConverter(uint16_t(bpp), int16_t(layout), VECTOR_SCALAR);
            for (int16_t level = VECTOR_SSE2; level <= HighestVectorLevel(); ++level) {
                const McuConverterKernel vec = SelectMcuConverter(uint16_t(bpp), int16_t(layout), level);
                ASSERT_NE(vec, scalar);
                for (int pattern = 0; pattern < 400; ++pattern) {
                    // Exactly the MCU's bytes, so that a read past a row shows under the sanitizers.
                    std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t(w) * bpp));
                    for (int y = 0; y < h; ++y)
                        for (int i = 0; i < w * bpp; ++i) {
                            const int c = i % bpp;
                            uint8_t v;
                            // After flat 0 and 255, each channel is set apart both ways: with bpp
                            // 3, pattern 2 has channel 0 at 0 and the rest at 255, and pattern 3
                            // the reverse. From there up to pattern 19 pixels alternate, then
                            // bytes are random.
                            if (pattern < 2) v = pattern ? 255 : 0;
                            else if (pattern < 2 + 2 * bpp) v = (c == (pattern - 2) / 2) == ((pattern & 1) != 0) ? 255 : 0;
                            else if (pattern < 20) v = ((i / bpp + y + pattern) & 1) ? 255 : 0;
                            else v = uint8_t(Next());
                            rows[size_t(y)][size_t(i)] = v;
                        }
                    std::vector<const uint8_t*> ptrs;
                    for (auto& r : rows) ptrs.push_back(r.data());
                    int16_t want[6][64], got[6][64];
                    // The same filler on both sides keeps blocks that neither kernel writes equal,
                    // while a block written by just one of them shows.
                    std::memset(want, 0x5A, sizeof want);
                    std::memset(got, 0x5A, sizeof got);
                    scalar(ptrs.data(), want);
                    vec(ptrs.data(), got);
                    // Luma blocks plus two chroma blocks, 128 bytes each: 2x1 gives 4, 1x1 gives
                    // 3, and 2x2 and 4x1 fill all 6.
                    const int used = (w / 8) * (h / 8) + 2;
                    ASSERT_EQ(std::memcmp(want, got, size_t(used) * 128), 0)
                        << "bpp " << bpp << " layout " << layout << " level " << level << " pattern " << pattern;
                }
            }
        }
}

}  // namespace
