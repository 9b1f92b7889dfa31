/*
 * Detects the highest vector level on first use and caches it beside the level in force; -1 in
 * either marks a value not yet set.
 */
#include "codec/vector.h"

namespace {

int16_t detect_level() {
#if defined(VORN_NO_VECTOR) || !(defined(__x86_64__) || defined(__i386__)) || !defined(__SSE2__)
    return VECTOR_SCALAR;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? VECTOR_AVX2 : VECTOR_SSE2;
#endif
}

int16_t s_highest = -1;
int16_t s_current = -1;

}  // namespace

int16_t HighestVectorLevel() {
    if (s_highest < 0) s_highest = detect_level();
    return s_highest;
}

int16_t CurrentVectorLevel() {
    if (s_current < 0) s_current = HighestVectorLevel();
    return s_current;
}

int16_t SetVectorLevel(int16_t level) {
    const int16_t top = HighestVectorLevel();
    // A negative level becomes scalar; asking for AVX2 where SSE2 is the highest gives SSE2.
    s_current = level < 0 ? 0 : level > top ? top : level;
    return s_current;
}
