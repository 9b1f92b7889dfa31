// Small generated sources of the program tests: a colour picture with
// gradients and a pattern, and a black-and-white page.
#pragma once

#include <cstring>

#include "tests/support/testutil.h"

namespace utiltest {

// An RGB picture of w x h, black.
inline testutil::Pnm BlankRgb(int w, int h) {
    testutil::Pnm p;
    p.width = w;
    p.height = h;
    p.channels = 3;
    p.pixels.resize(size_t(w) * h * 3);
    return p;
}

inline testutil::Pnm Photo(int w, int h, int seed) {
    testutil::Pnm p = BlankRgb(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p.pixels[(size_t(y) * w + x) * 3];
            px[0] = uint8_t(x * 255 / w + seed * 17);
            px[1] = uint8_t(y * 255 / h);
            px[2] = uint8_t((x * y + seed * 31) & 0xFF);
        }
    return p;
}

inline testutil::Pnm Page(int w, int h) {
    testutil::Pnm p = BlankRgb(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = ((x / 7 + y / 5) % 3 == 0) ? 0 : 255;
            std::memset(&p.pixels[(size_t(y) * w + x) * 3], v, 3);
        }
    return p;
}

}  // namespace utiltest
