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

int16_t g_highest = -1;
int16_t g_current = -1;

}  // namespace

int16_t HighestVectorLevel() {
    if (g_highest < 0) g_highest = detect_level();
    return g_highest;
}

int16_t CurrentVectorLevel() {
    if (g_current < 0) g_current = HighestVectorLevel();
    return g_current;
}

int16_t SetVectorLevel(int16_t level) {
    const int16_t top = HighestVectorLevel();
    g_current = level < 0 ? 0 : level > top ? top : level;
    return g_current;
}
