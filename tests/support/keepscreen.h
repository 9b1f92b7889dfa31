// The headless screen, every window composed on it as a person would see it,
// kept as name.png beside the other pictures of the run (VORN_SCREENSHOT_DIR).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/testapi.h"
#include "tests/support/testutil.h"

namespace testutil {

// A fresh headless screen of that depth for a test that draws on it.
inline void FreshScreen(int bits) {
    TestReset();
    ASSERT_TRUE(TestSetDisplayBits(bits));
}
// The end of such a test: every device context given back, 24 bits again.
inline void EndScreen() {
    TestReset();
    EXPECT_EQ(TestLiveDCs(), 0);
    TestSetDisplayBits(24);
}

inline void KeepScreen(const std::string& name) {
    Pnm img;
    img.channels = 3;
    img.pixels = TestComposedScreenshot(&img.width, &img.height);
    EXPECT_TRUE(KeepPicture(img, name)) << "no picture " << name << " (convert makes it)";
}

}  // namespace testutil
