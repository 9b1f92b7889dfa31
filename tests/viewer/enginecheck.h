// Helpers of the viewer engine's tests: the program directory and picture distance.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "imagelib/fmtcheck.h"
#include "support/testutil.h"

namespace enginecheck {

using testutil::BinDir;

// Largest channel difference; 999 for pictures of different sizes.
inline int MaxDiff(const testutil::Pnm& a, const testutil::Pnm& b) {
    if (a.width != b.width || a.height != b.height) return 999;
    const testutil::Pnm x = fmtcheck::ToRgb(a), y = fmtcheck::ToRgb(b);
    int m = 0;
    for (size_t i = 0; i < x.pixels.size(); ++i) m = std::max(m, std::abs(int(x.pixels[i]) - int(y.pixels[i])));
    return m;
}

}  // namespace enginecheck
