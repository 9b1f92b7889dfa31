// Global blocks, file handles with sharing, the DOS length rule, temporary names.
#include "platform/kernel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/testutil.h"

// The live-block count is taken first and compared at the end, so blocks left by earlier tests
// don't matter.
TEST(GlobalMemory, AllocLockFree) {
    int live = KernelLiveBlocks();
    HGLOBAL h = GlobalAlloc(GHND, 100000);
    ASSERT_NE(h, 0);
    EXPECT_EQ(GlobalSize(h), 100000u);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99999], 0);  // zero-initialised on request
    EXPECT_EQ(GlobalHandle(p), h);
    // Zero from GlobalUnlock means the lock count has dropped to zero, not that the call failed.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(KernelLiveBlocks(), live);
}

TEST(GlobalMemory, FaultsAndLimit) {
    // Counting starts here: the first allocation succeeds and the second returns 0.
    KernelFailCall(FAULT_GLOBAL_ALLOC, 2);
    HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 16);
    HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 16);
    EXPECT_NE(a, 0);
    EXPECT_EQ(b, 0);
    GlobalFree(a);
    KernelSetBlockLimit(1024);
    // One byte over the 1024 limit is enough to be refused.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 1025), 0);
    KernelSetBlockLimit(0);
    void* far = AllocFar(64);
    ASSERT_NE(far, nullptr);
    int x = 0;
    EXPECT_EQ(FreeFar(&x), 0);  // not a block: ignored
    EXPECT_EQ(FreeFar(far), 0);
    EXPECT_EQ(GlobalHandle(far), 0);
}

TEST(Files, ZeroLengthWriteSetsLength) {
    testutil::ScratchDir dir;
    std::string path = dir.file("t.bin");
    HFILE f = OpenFile(path.c_str(), nullptr, OF_CREATE | OF_READWRITE | OF_SHARE_EXCLUSIVE);
    ASSERT_GE(f, 0);
    EXPECT_EQ(_lwrite(f, "abc", 3), 3u);
    // Seeking past the 3 bytes written moves only the position; the zero-length write then makes
    // that position the file's length.
    EXPECT_EQ(_llseek(f, 100000, 0), 100000);
    EXPECT_EQ(_lwrite(f, "", 0), 0u);
    EXPECT_EQ(DosFileLength(f), 100000);
    EXPECT_EQ(_llseek(f, 1, 0), 1);
    EXPECT_EQ(_lwrite(f, "", 0), 0u);  // shortens as well
    EXPECT_EQ(DosFileLength(f), 1);
    EXPECT_EQ(_lclose(f), 0);
    // The handle is dead after the first close, so closing it again must report an error.
    EXPECT_EQ(_lclose(f), HFILE_ERROR);
}

TEST(Files, SharingModes) {
    testutil::ScratchDir dir;
    std::string path = dir.file("s.bin");
    testutil::WriteFile(path, {1, 2, 3});
    HFILE ex = OpenFile(path.c_str(), nullptr, OF_READWRITE | OF_SHARE_EXCLUSIVE);
    ASSERT_GE(ex, 0);
    // The exclusive handle refuses even a reader that denies nothing, so it has to be closed
    // before the shared opens below.
    EXPECT_EQ(OpenFile(path.c_str(), nullptr, OF_READ | OF_SHARE_DENY_NONE), HFILE_ERROR);
    _lclose(ex);
    HFILE r1 = OpenFile(path.c_str(), nullptr, OF_READ | OF_SHARE_DENY_WRITE);
    HFILE r2 = OpenFile(path.c_str(), nullptr, OF_READ | OF_SHARE_DENY_WRITE);
    EXPECT_GE(r1, 0);
    EXPECT_GE(r2, 0);
    // The writer denies nothing itself; the readers' deny-write modes are what refuse it.
    EXPECT_EQ(OpenFile(path.c_str(), nullptr, OF_WRITE | OF_SHARE_DENY_NONE), HFILE_ERROR);
    uint8_t buf[8];
    // Eight bytes are asked for, but the file holds three, so the count read is 3.
    EXPECT_EQ(_lread(r1, buf, 8), 3u);
    _lclose(r1);
    _lclose(r2);
    OFSTRUCT of;
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_DELETE), 1);
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_READ), HFILE_ERROR);
    // 2 is the DOS code for file not found.
    EXPECT_EQ(of.nErrCode, 2);
}

TEST(Files, TempNameUsesTmpThenDir) {
    testutil::ScratchDir tmp, other;
    {
        testutil::ScopedEnv env("TMP", tmp.path());
        char* name = _tempnam(".\\", "VX");
        ASSERT_NE(name, nullptr);
        // rfind with position 0 can match only at the start, making this a prefix test.
        EXPECT_EQ(std::string(name).rfind(tmp.path() + "/VX", 0), 0u) << name;
        free(name);
    }
    {
        // This directory is never created, so the name must fall back to the directory argument.
        testutil::ScopedEnv env("TMP", other.path() + "/missing");
        char* name = _tempnam(other.path().c_str(), "VX");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).rfind(other.path() + "/VX", 0), 0u) << name;
        free(name);
    }
}
