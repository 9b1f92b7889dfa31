// What the platform holds live (memory blocks, open files, GDI objects and
// device contexts), taken before a test and compared after it: "leaks
// nothing" means the same numbers at both ends.
#pragma once

#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "platform/testapi.h"

namespace testutil {

struct LiveCounts {
    int blocks = KernelLiveBlocks(), files = KernelOpenFiles(), objects = TestLiveObjects(), dcs = TestLiveDCs();
};

inline void ExpectNoneLeft(const LiveCounts& before) {
    const LiveCounts now;
    EXPECT_EQ(now.blocks, before.blocks) << "memory blocks";
    EXPECT_EQ(now.files, before.files) << "open files";
    EXPECT_EQ(now.objects, before.objects) << "GDI objects";
    EXPECT_EQ(now.dcs, before.dcs) << "device contexts";
}

}  // namespace testutil
