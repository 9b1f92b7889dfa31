// Dequantisation tables and the fixed-point inverse DCT against a
// double-precision reference transform.
#include "codec/idct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "codec/codec.h"
#include "codec/vector.h"

namespace {

void flat_table(uint8_t q, int16_t* table) {
    uint8_t raw[64];
    std::memset(raw, q, sizeof raw);
    MakeDequantTable(raw, table);
}

TEST(Idct, MultiplierAndShiftByQuantiser) {
    struct Case { uint8_t q; int16_t m0; int16_t k0; };
    const Case cases[] = {{1, 8192, 4}, {16, 8192, 8}, {255, 16320, 11}, {2, 8192, 5}, {128, 8192, 11}};
    for (const Case& c : cases) {
        int16_t t[128];
        flat_table(c.q, t);
        EXPECT_EQ(t[0], c.m0) << int(c.q);
        EXPECT_EQ(t[64], c.k0) << int(c.q);
        for (int n = 0; n < 64; ++n) EXPECT_TRUE(t[64 + n] >= 4 && t[64 + n] <= 11);
    }
}

TEST(Idct, LoneDcGivesFlatBlock) {
    struct Case { int16_t dc; uint8_t q; int16_t want; };
    const Case cases[] = {
        {1, 16, 512},         // dequantised 64, sample 130
        {0, 16, 0},
        {-1, 16, -512},
        {100, 16, 32767},     // dequantised 6400: above 4095
        {-100, 16, -32768},
    };
    for (const Case& c : cases) {
        int16_t t[128], b[64] = {};
        flat_table(c.q, t);
        b[0] = c.dc;
        DequantizeIdctBlock(b, t);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], c.want) << c.dc << " at " << i;
    }
}

TEST(Idct, OutputIsInNaturalOrder) {
    int16_t t[128];
    flat_table(16, t);
    int16_t b[64] = {};
    b[1] = 4;   // zig-zag 1: horizontal frequency 1
    DequantizeIdctBlock(b, t);
    for (int r = 1; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(b[r * 8 + c], b[c]);
    EXPECT_GT(b[0], b[7]);
    int16_t v[64] = {};
    v[2] = 4;   // zig-zag 2: vertical frequency 1
    DequantizeIdctBlock(v, t);
    for (int r = 0; r < 8; ++r)
        for (int c = 1; c < 8; ++c) EXPECT_EQ(v[r * 8 + c], v[r * 8]);
    EXPECT_GT(v[0], v[56]);
}

// Samples (0..255 before the level shift) from dequantised coefficients in
// double precision.
void reference_idct(const int16_t* zz, const uint8_t* qzz, double* out) {
    double f[64] = {};
    for (int i = 0; i < 64; ++i) f[ZIGZAG_ORDER[i]] = double(zz[i]) * qzz[i];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                    s += cu * cv * f[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                         std::cos((2 * y + 1) * v * M_PI / 16);
                }
            out[y * 8 + x] = s / 4 + 128;
        }
}

TEST(Idct, CloseToReferenceOnRandomBlocks) {
    std::mt19937 rng(7);
    uint8_t q[64];
    for (int i = 0; i < 64; ++i) q[i] = uint8_t(2 + (i * 3) % 40);
    int16_t t[128];
    MakeDequantTable(q, t);
    double worst = 0;
    for (int n = 0; n < 300; ++n) {
        int16_t b[64] = {};
        b[0] = int16_t(int(rng() % 60) - 30);
        int nz = 1 + int(rng() % 12);
        for (int k = 0; k < nz; ++k) b[1 + rng() % 20] = int16_t(int(rng() % 9) - 4);
        double ref[64];
        reference_idct(b, q, ref);
        DequantizeIdctBlock(b, t);
        for (int i = 0; i < 64; ++i) {
            double want = std::min(255.0, std::max(0.0, ref[i]));
            double got = std::min(255.0, std::max(0.0, b[i] / 256.0 + 128));
            worst = std::max(worst, std::fabs(want - got));
        }
    }
    EXPECT_LT(worst, 1.6);
}

// The decoder's natural-order form against the plain one, coefficient for
// coefficient: DC-only blocks, sparse and dense blocks, extreme values that
// wrap the 16-bit shifts and saturate the output.
TEST(Idct, NaturalOrderFormMatchesPlain) {
    std::mt19937 rng(7);
    for (uint8_t q : {uint8_t(1), uint8_t(2), uint8_t(16), uint8_t(99), uint8_t(255)}) {
        uint8_t raw[64];
        for (int i = 0; i < 64; ++i) raw[i] = uint8_t(q == 99 ? 1 + rng() % 255 : q);
        int16_t plain[128], fast[DEQUANT_FAST_WORDS];
        MakeDequantTable(raw, plain);
        MakeDequantTableFast(raw, fast);
        ASSERT_EQ(std::memcmp(plain, fast, sizeof plain), 0);
        for (int n = 0; n < 3000; ++n) {
            int16_t zz[64] = {};
            const int last = n % 5 == 0 ? 0 : int(rng() % 64);
            for (int i = 0; i <= last; ++i) {
                const int kind = int(rng() % 4);
                zz[i] = kind == 0 ? 0 : kind == 1 ? int16_t(int(rng() % 64) - 32) : int16_t(rng());
            }
            if (n % 7 == 0) zz[0] = int16_t(n % 2 ? 32767 : -32768);
            int16_t want[64], got[64];
            std::memcpy(want, zz, sizeof zz);
            DequantizeIdctBlockUpTo(want, plain, last);
            for (int i = 0; i < 64; ++i) got[ZIGZAG_ORDER[i]] = zz[i];
            DequantizeIdctBlockNatural(got, fast, last);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << int(q) << " block " << n;
        }
    }
}

}  // namespace

// Every vector form against the one-value-at-a-time reference: random blocks
// of every density, and extreme coefficients (both ends of 16 bits, on every
// position and on all at once) that wrap the shifts and sums and saturate.
TEST(Idct, EveryLevelMatchesReference) {
    std::mt19937 rng(11);
    for (int16_t level = VECTOR_SCALAR; level <= HighestVectorLevel(); ++level) {
        const IdctKernel kernel = SelectIdctKernel(level);
        for (uint8_t q : {uint8_t(1), uint8_t(3), uint8_t(50), uint8_t(99), uint8_t(255)}) {
            uint8_t raw[64];
            for (int i = 0; i < 64; ++i) raw[i] = uint8_t(q == 99 ? 1 + rng() % 255 : q);
            int16_t table[DEQUANT_FAST_WORDS];
            MakeDequantTableFast(raw, table);
            for (int n = 0; n < 4000; ++n) {
                int16_t natural[64] = {};
                int last = n % 5 == 0 ? 0 : int(rng() % 64);
                if (n < 130) {
                    // 0..63: one extreme on zig-zag position n; 64..127 the other end;
                    // 128, 129: every coefficient at one end.
                    const int16_t v = n < 64 || n == 128 ? int16_t(-32768) : int16_t(32767);
                    if (n < 128) {
                        last = n % 64;
                        natural[ZIGZAG_ORDER[last]] = v;
                    } else {
                        last = 63;
                        for (int i = 0; i < 64; ++i) natural[i] = v;
                    }
                } else {
                    for (int i = 0; i <= last; ++i) {
                        const int kind = int(rng() % 4);
                        natural[ZIGZAG_ORDER[i]] =
                            kind == 0 ? 0 : kind == 1 ? int16_t(int(rng() % 64) - 32) : int16_t(rng());
                    }
                }
                int16_t want[64], got[64];
                std::memcpy(want, natural, sizeof natural);
                std::memcpy(got, natural, sizeof natural);
                DequantizeIdctBlockNaturalReference(want, table, last);
                kernel(got, table, last);
                ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
                    << "level " << level << " q " << int(q) << " block " << n;
            }
        }
    }
}

// The two-block form against the reference: pairs of random blocks under two
// tables, with either, both or neither a lone DC, the first row alone, or
// coefficients only in the top left 4 x 4 or 2 x 2.
TEST(Idct, PairFormMatchesReference) {
    const IdctPairKernel pair = SelectIdctPairKernel(HighestVectorLevel());
    if (pair == nullptr) GTEST_SKIP() << "no two-block form below AVX2";
    std::mt19937 rng(5);
    uint8_t raw[2][64];
    for (int i = 0; i < 64; ++i) {
        raw[0][i] = uint8_t(1 + rng() % 255);
        raw[1][i] = uint8_t(1 + i % 3);
    }
    int16_t table[2][DEQUANT_FAST_WORDS];
    MakeDequantTableFast(raw[0], table[0]);
    MakeDequantTableFast(raw[1], table[1]);
    for (int n = 0; n < 20000; ++n) {
        int16_t in[2][64] = {}, want[2][64], got[2][64];
        int last[2];
        for (int b = 0; b < 2; ++b) {
            // 1 in 4 within the top left 4 x 4, 1 in 8 within its 2 x 2
            last[b] = (n >> b) % 3 == 0 ? 0 : int(rng() % (n % 4 == 1 ? 10 : n % 8 == 2 ? 3 : 64));
            for (int i = 0; i <= last[b]; ++i) {
                const int kind = int(rng() % 4);
                in[b][ZIGZAG_ORDER[i]] = kind == 0 ? 0 : kind == 1 ? int16_t(int(rng() % 64) - 32) : int16_t(rng());
            }
            if (n % 11 == 0) in[b][0] = int16_t(n % 2 ? 32767 : -32768);
            if (n % 13 == 0) {   // the first row only
                std::memset(in[b] + 8, 0, 56 * sizeof(int16_t));
                while (last[b] > 0 && in[b][ZIGZAG_ORDER[last[b]]] == 0) --last[b];
            }
            std::memcpy(want[b], in[b], sizeof in[b]);
            std::memcpy(got[b], in[b], sizeof in[b]);
            DequantizeIdctBlockNaturalReference(want[b], table[b], last[b]);
        }
        pair(got[0], table[0], last[0], got[1], table[1], last[1]);
        ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "pair " << n;
    }
}

// Sparse blocks, as most decoded blocks are: few coefficients, zero columns
// and rows, the extents every zig-zag end gives. Each level's kernel runs on
// a whole batch before any reference, so that one it leaves on the stack
// cannot stand in for values a kernel forgot to compute.
TEST(Idct, SparseBlocksMatchReferenceAtEveryLevel) {
    std::mt19937 rng(23);
    uint8_t raw[64];
    for (int i = 0; i < 64; ++i) raw[i] = uint8_t(1 + rng() % 120);
    int16_t table[DEQUANT_FAST_WORDS];
    MakeDequantTableFast(raw, table);
    constexpr int kBatch = 256;
    static int16_t in[kBatch][64], got[kBatch][64], want[kBatch][64];
    int last[kBatch];
    for (int16_t level = VECTOR_SCALAR; level <= HighestVectorLevel(); ++level) {
        const IdctKernel kernel = SelectIdctKernel(level);
        for (int round = 0; round < 40; ++round) {
            for (int b = 0; b < kBatch; ++b) {
                std::memset(in[b], 0, sizeof in[b]);
                // Every other block dense, to leave other values behind.
                const bool dense = b % 2 == 0;
                last[b] = dense ? 63 : int(rng() % 64);
                for (int i = 0; i <= last[b]; ++i) {
                    if (!dense && i != last[b] && rng() % 6 != 0) continue;
                    int16_t v = int16_t(int(rng() % 512) - 256);
                    if (rng() % 16 == 0) v = int16_t(rng());
                    in[b][ZIGZAG_ORDER[i]] = v == 0 ? 1 : v;
                }
                std::memcpy(got[b], in[b], sizeof in[b]);
                kernel(got[b], table, last[b]);
            }
            for (int b = 0; b < kBatch; ++b) {
                std::memcpy(want[b], in[b], sizeof in[b]);
                DequantizeIdctBlockNaturalReference(want[b], table, last[b]);
                ASSERT_EQ(std::memcmp(want[b], got[b], sizeof want[b]), 0)
                    << "level " << level << " round " << round << " block " << b << " last " << last[b];
            }
        }
    }
}
