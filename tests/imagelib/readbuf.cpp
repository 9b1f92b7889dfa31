// Read buffers: every read-ahead request gives the file's bytes in order, whatever
// the block size, and only what the file still has at its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagelib/fileio.h"
#include "imagelib/readbuf.h"
#include "support/testutil.h"

namespace {

// Checks buffered reading of a 70000-byte file of pseudo-random bytes with a full, a reduced and a
// missing read-ahead block. SetReadBufferLimit caps the memory the allocators may take, which
// imitates a shortage; ReadAll then reads to the end and compares sizes and bytes. The limit
// outlives a test, so TearDown lifts it, and it also checks that the count of live kernel blocks
// is back where SetUp found it.
class ReadBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        data_.resize(70000);
        uint32_t seed = 7;
        for (auto& b : data_) b = uint8_t((seed = seed * 1664525 + 1013904223) >> 24);
        path_ = dir_.file("data.bin");
        ASSERT_TRUE(testutil::WriteFile(path_, data_));
        blocks_ = KernelLiveBlocks();
    }
    void TearDown() override {
        SetReadBufferLimit(-1);
        EXPECT_EQ(blocks_, KernelLiveBlocks());
    }
    // Reads the file in requests of the given sizes (cycled) and checks every byte.
    void ReadAll(const std::vector<uint16_t>& sizes) {
        HFILE f = OpenFileMode(path_.c_str(), 0x8000, 0x100);
        ASSERT_NE(HFILE_ERROR, f);
        std::vector<uint8_t> got;
        std::vector<uint8_t> chunk(65535);
        for (size_t i = 0;; ++i) {
            // Each list needs a nonzero size, since a request of 0 can never come back short and
            // end the loop.
            uint16_t n = sizes[i % sizes.size()];
            int32_t r = BufferedRead(f, chunk.data(), n);
            size_t left = data_.size() - got.size();
            ASSERT_EQ(int32_t(std::min<size_t>(n, left)), r) << "request " << i;
            got.insert(got.end(), chunk.begin(), chunk.begin() + r);
            if (r < n) break;
        }
        EXPECT_EQ(data_, got);
        // Reading on after the end gives 0, not an error.
        EXPECT_EQ(0, BufferedRead(f, chunk.data(), 10));
        _lclose(f);
    }
    testutil::ScratchDir dir_;
    std::vector<uint8_t> data_;
    std::string path_;
    int blocks_ = 0;
};

TEST_F(ReadBuffer, RequestsOfEverySizeGiveTheFileInOrder) {
    const struct { const char* name; int32_t limit; std::vector<uint16_t> sizes; } cases[] = {
        {"full block, small reads", -1, {1, 7, 300, 4096}},
        {"full block, requests ending on the block's end", -1, {61440, 100}},
        {"block smaller than a request (memory short)", 2048, {3000, 1, 2047, 2048, 65535}},
        {"no block at all", 0, {5, 65535, 12345}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetReadBufferLimit(c.limit);
        // With a limit of 0 there is no block, yet ReadAll must still deliver the whole file.
        int16_t had = AllocateReadBuffer();
        EXPECT_EQ(c.limit != 0, had != 0);
        if (c.limit > 0) { EXPECT_LE(GetReadBufferState()->size, c.limit); }
        ReadAll(c.sizes);
        FreeReadBuffer();
        EXPECT_EQ(nullptr, GetReadBufferState()->buffer);
    }
}

TEST_F(ReadBuffer, BlocksShrinkUnderMemoryPressure) {
    SetReadBufferLimit(61440 - 3000);
    ASSERT_TRUE(AllocateReadBuffer());
    // Sizes drop in steps of 1024: two steps leave 59392, above the limit of 58440, and the third
    // gives 58368.
    EXPECT_EQ(61440 - 3 * 1024, GetReadBufferState()->size);
    FreeReadBuffer();
    SetReadBufferLimit(5000);
    ASSERT_EQ(1, AllocateDecodeBuffer());
    // The largest multiple of 1024 that fits in 5000.
    EXPECT_EQ(4096, GetReadBufferState()->size);
    EXPECT_EQ(0, GetReadBufferState()->runCount);
    FreeDecodeBuffer();
    // Nothing at any size: the decode set-up reports it, so its readers can refuse.
    SetReadBufferLimit(0);
    EXPECT_EQ(0, AllocateDecodeBuffer());
    EXPECT_EQ(nullptr, GetReadBufferState()->buffer);
    EXPECT_EQ(1, FreeDecodeBuffer());
}

}  // namespace
