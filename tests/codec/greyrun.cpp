// The grey run writer against the grey MCU writer one block at a time, at
// every vector level and pixel size: random and extreme samples, odd and even
// run lengths (the lone last block of a run), rows that start with random
// bytes (the fourth byte of 32-bit pixels stays) and a guard after the run.
#include <gtest/gtest.h>

#include <vector>

#include "codec/colorout.h"
#include "codec/vector.h"

namespace {

struct Lcg {
    uint32_t seed;
    uint32_t operator()() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
};

TEST(GreyRun, MatchesOneMcuAtATimeAtEveryLevel) {
    Lcg next{41};
    int runs = 0;
    for (int16_t vl = VECTOR_SCALAR; vl <= HighestVectorLevel(); ++vl) {
        SetVectorLevel(vl);
        for (uint16_t bpp = 1; bpp <= 4; ++bpp) {
            const RunWriter run = SelectRunWriter(OUTPUT_LAYOUT_GREY, 0, bpp, 0, 1);
            EXPECT_EQ(SelectRunWriter(OUTPUT_LAYOUT_GREY, 0, bpp, 0, 2), nullptr);
            if (vl == VECTOR_SCALAR) { EXPECT_EQ(run, nullptr); }
            if (run == nullptr) continue;
            ++runs;
            const BlockWriter writer = SelectBlockWriter(OUTPUT_LAYOUT_GREY, 0, bpp, 0, 1);
            for (uint32_t mcus = 1; mcus <= 9; ++mcus) {
                std::vector<int16_t> blocks(64 * size_t(mcus));
                for (size_t i = 0; i < blocks.size(); ++i) {
                    const uint32_t r = next();
                    // Whole blocks at either end of 16 bits as well as random ones.
                    const uint32_t kind = (i / 64 + mcus) % 4;
                    blocks[i] = kind == 0 ? int16_t(32767) : kind == 1 ? int16_t(-32768)
                              : r % 5 == 0 ? int16_t(r % 2 ? 32767 : -32768) : int16_t(r);
                }
                const size_t rowBytes = size_t(8) * bpp * (mcus + 1);
                std::vector<std::vector<uint8_t>> one(8, std::vector<uint8_t>(rowBytes)), all;
                for (auto& row : one)
                    for (uint8_t& b : row) b = uint8_t(next());
                all = one;
                std::vector<uint8_t*> allRows;
                for (auto& row : all) allRows.push_back(row.data());
                for (uint32_t m = 0; m < mcus; ++m) {
                    std::vector<uint8_t*> at;
                    for (auto& row : one) at.push_back(row.data() + size_t(m) * 8 * bpp);
                    SetColorOutput(blocks.data() + 64 * m, bpp, 0, 1);
                    writer(at.data(), nullptr, nullptr);
                }
                run(allRows.data(), blocks.data(), mcus);
                for (int r = 0; r < 8; ++r)
                    ASSERT_EQ(all[r], one[r]) << "level " << vl << " bytes " << bpp << " mcus " << mcus;
            }
        }
    }
    SetVectorLevel(HighestVectorLevel());
    if (HighestVectorLevel() >= VECTOR_SSE2) { EXPECT_GT(runs, 0); }
}

}  // namespace
