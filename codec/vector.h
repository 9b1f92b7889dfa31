// Vector instruction level of the coder's inner loops. Each loop keeps its
// scalar form as the reference; the level is read when a run's kernels are
// chosen, never per block.
#pragma once

#include <cstdint>

enum : int16_t {
    VECTOR_SCALAR = 0,
    VECTOR_SSE2 = 1,
    VECTOR_AVX2 = 2,
};

// The highest level both the build and the processor allow.
int16_t HighestVectorLevel();
// The level kernels are chosen at (the highest unless lowered).
int16_t CurrentVectorLevel();
// Lowers (or restores) the level, clamped to the highest; gives the level set.
int16_t SetVectorLevel(int16_t level);
