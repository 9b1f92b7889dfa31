// Nothing lost: every writer of the library, the streamed writers and the
// converter under a full disk at several points of the file, a target that
// cannot be created, a bad source and a failed close or rename, with and without
// a file already under the target's name. Each must give a negative code, leave
// no partial or temporary file, and leave an existing target byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/convert.h"
#include "imagelib/fileio.h"
#include "imagelib/gif.h"
#include "imagelib/metafile.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"
#include "platform/kernel.h"
#include "support/smalldisk.h"
#include "support/testutil.h"

namespace {

constexpr int16_t kW = 200, kH = 150;   // noise: no writer shrinks it below a few pages

// The image every writer saves (memory storage), and a Targa file of it for the converter.
struct Kept {
    BitmapHandle image{};
    ~Kept() { FreeBitmap(&image); }
};

BitmapHandle* Image() {
    static Kept kept;
    BitmapHandle& image = kept.image;
    if (!(image.flags & BITMAP_HAS_STORAGE)) {
        InitBitmapHandle(&image, kW, kH, 24);
        EXPECT_EQ(AllocateBitmap(&image, STORAGE_MEMORY | 0x100), 1);
        uint32_t seed = 99;
        std::vector<uint8_t> row(image.rowBytes);
        for (int16_t y = 0; y < kH; ++y) {
            for (uint8_t& b : row) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
            PutBitmapRow(&image, row.data(), y, image.rowBytes);
        }
    }
    return &image;
}

const std::string& SourceFile() {
    static testutil::ScratchDir dir;
    static std::string name;
    if (name.empty()) {
        name = dir.file("source.tga");
        EXPECT_EQ(SaveTargaImage(name.c_str(), Image(), 24), 1);
    }
    return name;
}

// How a case spoils the source: not at all, or so that the writer cannot read it.
enum Source { GOOD, BAD };

// A file handed row by row to a stream writer; a bad source stops after half the
// rows, as the decompressor does when its input fails, and marks the file failed.
typedef int32_t (*StreamOpen)(const char* name);
typedef int16_t (*StreamRows)(int32_t file, const uint8_t* rows, int16_t count);
typedef int16_t (*StreamClose)(int32_t file);

int16_t Stream(const char* target, Source source, StreamOpen open, StreamRows rows, StreamClose close,
               bool bottomFirst) {
    const int32_t file = open(target);
    if (file < 1) return int16_t(file < 0 ? file : ERR_CREATE);
    BitmapHandle* b = Image();
    int16_t rc = 1;
    const int16_t last = source == BAD ? kH / 2 : kH;
    const uint8_t* base = static_cast<const uint8_t*>(GlobalLock(HGLOBAL(b->storageHandle)));
    for (int16_t i = 0; i < last && rc == 1; ++i)
        rc = rows(file, base + size_t(bottomFirst ? kH - 1 - i : i) * b->rowBytes, 1);
    GlobalUnlock(HGLOBAL(b->storageHandle));
    if (source == BAD || rc != 1) FailReplaceFile(HFILE(file));
    const int16_t closed = close(file);
    if (rc != 1) return rc;
    return source == BAD ? int16_t(ERR_READ) : closed;
}

int16_t TiffClose(int32_t f) {
    const int16_t rc = CloseTiffStream(f);
    return rc == 0 ? int16_t(1) : rc;
}
int16_t BmpClose(int32_t f) {
    CloseBmpStream(f);
    return GetReplaceFileResult(HFILE(f));
}
int16_t PcxClose(int32_t f) {
    ClosePcxStream(f);
    return GetReplaceFileResult(HFILE(f));
}

// A saver given a handle without storage cannot read a row of it.
BitmapHandle* Handle(Source source) {
    static BitmapHandle empty;
    if (source == GOOD) return Image();
    empty = BitmapHandle{};
    InitBitmapHandle(&empty, kW, kH, 24);
    return &empty;
}

struct Writer {
    const char* name;
    int16_t (*write)(const char* target, Source source);
    int opensBefore;    // files the call opens (and closes) before its target
};

const Writer kWriters[] = {
    {"Targa 24", [](const char* t, Source s) { return SaveTargaImage(t, Handle(s), 24); }, 0},
    {"Targa 8", [](const char* t, Source s) { return SaveTargaImage(t, Handle(s), 8); }, 0},
    {"GIF", [](const char* t, Source s) { return SaveGifImage(t, Handle(s), 8); }, 0},
    {"PCX 24", [](const char* t, Source s) { return SavePcxImage(t, Handle(s), 24); }, 0},
    {"PCX 8", [](const char* t, Source s) { return SavePcxImage(t, Handle(s), 8); }, 0},
    {"BMP 24", [](const char* t, Source s) { return SaveBmpImage(t, Handle(s), 24, BMP_HEADER_WINDOWS); }, 0},
    {"BMP 8 OS/2", [](const char* t, Source s) { return SaveBmpImage(t, Handle(s), 8, BMP_HEADER_OS2); }, 0},
    {"TIFF 24", [](const char* t, Source s) { return SaveTiffImage(t, Handle(s), 24); }, 0},
    {"TIFF 8", [](const char* t, Source s) { return SaveTiffImage(t, Handle(s), 8); }, 0},
    {"metafile", [](const char* t, Source s) { return SaveWmfImage(t, Handle(s), 24); }, 0},
    {"EPS", [](const char* t, Source s) { return SaveEpsImage(t, Handle(s), 8); }, 0},
    {"TIFF stream",
     [](const char* t, Source s) {
         return Stream(t, s, [](const char* n) { return OpenTiffStream(n, kW, kH, 24, nullptr, -1); },
                       [](int32_t f, const uint8_t* r, int16_t c) { return WriteTiffStreamRows(f, r, c, 24); },
                       TiffClose, true);
     },
     0},
    {"BMP stream",
     [](const char* t, Source s) {
         return Stream(t, s, [](const char* n) { return OpenBmpStream(n, kW, kH, BMP_HEADER_WINDOWS); },
                       [](int32_t f, const uint8_t* r, int16_t c) { return WriteBmpStreamRows(f, r, c); }, BmpClose,
                       true);
     },
     0},
    {"PCX stream",
     [](const char* t, Source s) {
         return Stream(t, s, [](const char* n) { return OpenPcxStream(n, kW, kH, 24, nullptr, 1); },
                       [](int32_t f, const uint8_t* r, int16_t c) { return WritePcxStreamRows(f, r, c, 24); },
                       PcxClose, false);
     },
     0},
    {"convert to TIFF",
     [](const char* t, Source s) {
         return ConvertImageFile(s == GOOD ? SourceFile().c_str() : "/dev/null", FORMAT_TARGA, t, FORMAT_TIFF, 0,
                                 0, 24);
     },
     1},
    {"convert to GIF",
     [](const char* t, Source s) {
         return ConvertImageFile(s == GOOD ? SourceFile().c_str() : "/dev/null", FORMAT_TARGA, t, FORMAT_GIF, 0, 0,
                                 8);
     },
     1},
};

const std::vector<uint8_t> kOld = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

class NothingLost : public ::testing::TestWithParam<Writer> {};

// Runs one failing case: target present or not; checks code, directory and target.
void ExpectNothingLost(const Writer& w, testutil::SmallDisk& disk, bool present, Source source,
                       const std::string& what, void (*arm)(int), int n) {
    SCOPED_TRACE(std::string(w.name) + ", " + what + (present ? ", target present" : ", no target"));
    const std::string target = disk.file("out.img");
    ::unlink(target.c_str());
    if (present) { ASSERT_TRUE(testutil::WriteFile(target, kOld)); }
    const std::vector<std::string> before = disk.list();
    const int files = KernelOpenFiles();
    if (arm) arm(n);
    const int16_t rc = w.write(target.c_str(), source);
    if (arm) arm(0);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(disk.list(), before);   // no partial file, no temporary file
    if (present) { EXPECT_EQ(testutil::ReadFile(target), kOld); }
    EXPECT_EQ(KernelOpenFiles(), files);
}

TEST_P(NothingLost, EveryFaultLeavesTheTargetAsItWas) {
    const Writer& w = GetParam();
    Image();
    SourceFile();
    testutil::SmallDisk disk(1u << 20);
    if (::geteuid() == 0) {
        ASSERT_TRUE(disk.real()) << "root mounts a real small disk";
    }

    // With room: the new file replaces the old one in one step, nothing else stays.
    for (bool present : {false, true}) {
        const std::string target = disk.file("out.img");
        ::unlink(target.c_str());
        if (present) { ASSERT_TRUE(testutil::WriteFile(target, kOld)); }
        ASSERT_EQ(w.write(target.c_str(), GOOD), 1) << w.name;
        EXPECT_EQ(disk.list(), std::vector<std::string>{"out.img"}) << w.name;
    }
    const uint32_t size = uint32_t(testutil::ReadFile(disk.file("out.img")).size());
    ASSERT_GT(size, 16384u) << w.name;

    for (bool present : {false, true}) {
        // A full disk, really: no room at all, a page, half the file, all but a page.
        if (disk.real()) {
            for (uint32_t room : {0u, 4096u, size / 2, size - 4096}) {
                ::unlink(disk.file("out.img").c_str());
                if (present) { ASSERT_TRUE(testutil::WriteFile(disk.file("out.img"), kOld)); }
                ASSERT_TRUE(disk.LeaveRoom(room));
                ExpectNothingLost(w, disk, present, GOOD, "full disk with " + std::to_string(room) + " bytes free",
                                  nullptr, 0);
                disk.Release();
            }
        }
        // The write-failure hook at growing distances into the file, until a run gets through.
        int16_t through = 0;
        for (int a = 1, b = 2; through == 0 && a < 100000; b += a, a = b - a) {
            const std::string target = disk.file("out.img");
            ::unlink(target.c_str());
            if (present) { ASSERT_TRUE(testutil::WriteFile(target, kOld)); }
            const std::vector<std::string> before = disk.list();
            KernelFailCall(FAULT_WRITE, a);
            const int16_t rc = w.write(target.c_str(), GOOD);
            KernelFailCall(FAULT_WRITE, 0);
            if (rc == 1) {
                through = 1;
                break;
            }
            SCOPED_TRACE(std::string(w.name) + ", write " + std::to_string(a) + " fails");
            EXPECT_LT(rc, 0);
            EXPECT_EQ(disk.list(), before);
            if (present) { EXPECT_EQ(testutil::ReadFile(target), kOld); }
        }
        EXPECT_EQ(through, 1) << w.name;
        ExpectNothingLost(w, disk, present, GOOD, "close fails", [](int n) { KernelFailCall(FAULT_CLOSE, n); },
                          w.opensBefore + 1);
        ExpectNothingLost(w, disk, present, GOOD, "rename fails", [](int n) { KernelFailCall(FAULT_RENAME, n); }, 1);
        ExpectNothingLost(w, disk, present, GOOD, "target cannot be opened",
                          [](int n) { KernelFailCall(FAULT_OPEN, n); }, w.opensBefore + 1);
        ExpectNothingLost(w, disk, present, BAD, "bad source", nullptr, 0);
    }
    // A directory part of the target that is a regular file.
    ASSERT_TRUE(testutil::WriteFile(disk.file("plain"), kOld));
    const std::string blocked = disk.file("plain/out.img");
    EXPECT_LT(w.write(blocked.c_str(), GOOD), 0) << w.name;
    EXPECT_EQ(testutil::ReadFile(disk.file("plain")), kOld);
    ::unlink(disk.file("plain").c_str());
    ::unlink(disk.file("out.img").c_str());
    EXPECT_TRUE(disk.list().empty());
}

INSTANTIATE_TEST_SUITE_P(Writers, NothingLost, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& c) { return testutil::TestName(c.param.name); });

// The helper itself: the temporary file sits beside the target and goes on every failure.
TEST(ReplaceFile, WritesBesideTheTargetAndRenamesInOneStep) {
    testutil::ScratchDir dir;
    const std::string target = dir.file("t.bin");
    ASSERT_TRUE(testutil::WriteFile(target, kOld));
    HFILE f = OpenReplaceFile(target.c_str());
    ASSERT_NE(f, HFILE_ERROR);
    std::vector<std::string> names = dir.list();
    ASSERT_EQ(names.size(), 2u);   // the old file stays in place while the new one is written
    EXPECT_EQ(testutil::ReadFile(target), kOld);
    EXPECT_EQ(_lwrite(f, "new", 3), 3u);
    EXPECT_EQ(CloseReplaceFile(f, 1), 1);
    EXPECT_EQ(GetReplaceFileResult(f), 1);
    EXPECT_EQ(testutil::ReadFile(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"t.bin"});
    // A failed result keeps nothing and says so afterwards too.
    f = OpenReplaceFile(target.c_str());
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_EQ(CloseReplaceFile(f, ERR_FORMAT), ERR_FORMAT);
    EXPECT_EQ(GetReplaceFileResult(f), ERR_FORMAT);
    f = OpenReplaceFile(target.c_str());
    FailReplaceFile(f);
    EXPECT_EQ(CloseReplaceFile(f, 1), ERR_WRITE);
    EXPECT_EQ(testutil::ReadFile(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"t.bin"});
    EXPECT_EQ(OpenReplaceFile(nullptr), HFILE_ERROR);
    EXPECT_EQ(OpenReplaceFile(dir.file("none/t.bin").c_str()), HFILE_ERROR);
}

// Temporary storage goes to TMP, else the system's directory (TMPDIR, else /tmp).
TEST(ReplaceFile, TemporaryNamesNeverInTheCurrentDirectory) {
    testutil::ScratchDir sys;
    testutil::ScopedEnv tmp("TMP", sys.file("missing"));
    {
        testutil::ScopedEnv tmpdir("TMPDIR", sys.path());
        char* name = _tempnam(nullptr, "VX");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).rfind(sys.path() + "/VX", 0), 0u) << name;
        free(name);
    }
    {
        testutil::ScopedEnv tmpdir("TMPDIR", sys.file("missing"));
        char* name = _tempnam(nullptr, "VX");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).rfind("/tmp/VX", 0), 0u) << name;
        free(name);
    }
}

// The platform's replace-rename keeps the permission bits of the file it replaces.
TEST(ReplaceFile, ReplaceKeepsTheTargetsPermissions) {
    testutil::ScratchDir dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    ASSERT_TRUE(testutil::WriteFile(a, {1}));
    ASSERT_TRUE(testutil::WriteFile(b, {2}));
    ASSERT_EQ(::chmod(b.c_str(), 0640), 0);
    EXPECT_EQ(DosReplaceFile(a.c_str(), b.c_str()), 0);
    struct stat st;
    ASSERT_EQ(::stat(b.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(testutil::ReadFile(b), std::vector<uint8_t>{1});
    EXPECT_EQ(dir.list(), std::vector<std::string>{"b"});
    EXPECT_NE(DosReplaceFile(a.c_str(), b.c_str()), 0);   // the source is gone
    EXPECT_EQ(DosCreateNewFile(b.c_str()), HFILE_ERROR);  // a name that exists is never taken over
}

}  // namespace

namespace {

// Temporary storage on a full disk is refused when it is made, never later as lost rows.
TEST(TempStorage, AFullDiskRefusesTheAllocation) {
    testutil::SmallDisk disk(1u << 20);
    if (::geteuid() == 0) {
        ASSERT_TRUE(disk.real());
    }
    testutil::ScopedEnv tmp("TMP", disk.path());
    const int files = KernelOpenFiles(), blocks = KernelLiveBlocks();
    BitmapHandle h{};
    InitBitmapHandle(&h, 1000, 200, 24);   // 600 KB
    if (disk.real()) {
        ASSERT_TRUE(disk.LeaveRoom(64 * 1024));
    } else {
        KernelFailCall(FAULT_EXTEND, 1);   // the reservation refused, as a full disk would
    }
    EXPECT_EQ(AllocateBitmap(&h, STORAGE_TEMP_FILE), ERR_NO_MEMORY);
    KernelFailCall(FAULT_EXTEND, 0);
    EXPECT_TRUE(disk.list().empty());   // the storage file went with the refusal
    EXPECT_EQ(KernelOpenFiles(), files);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    // With room, every row written is read back.
    disk.Release();
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_TEMP_FILE), 1);
    std::vector<uint8_t> row(h.rowBytes), back(h.rowBytes);
    for (int16_t y = 0; y < h.height; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(y));
        ASSERT_EQ(PutBitmapRow(&h, row.data(), y, h.rowBytes), int32_t(h.rowBytes));
    }
    for (int16_t y = 0; y < h.height; ++y) {
        ASSERT_EQ(GetBitmapRow(&h, back.data(), y, h.rowBytes), int32_t(h.rowBytes));
        ASSERT_EQ(back[0], uint8_t(y));
    }
    FreeBitmap(&h);
    EXPECT_TRUE(disk.list().empty());
}

}  // namespace

namespace {

// A saver whose temporary-storage source cannot be read back fails; it never writes zeros.
TEST(TempStorage, ARowThatCannotBeReadFailsTheSave) {
    testutil::ScratchDir storage, out;
    testutil::ScopedEnv tmp("TMP", storage.path());
    BitmapHandle h{};
    InitBitmapHandle(&h, 300, 300, 24);   // 270 KB: several cache windows
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_TEMP_FILE), 1);
    std::vector<uint8_t> row(h.rowBytes, 0x5A);
    for (int16_t y = 0; y < h.height; ++y) ASSERT_EQ(PutBitmapRow(&h, row.data(), y, h.rowBytes), int32_t(h.rowBytes));
    const std::string target = out.file("t.tga");
    ASSERT_TRUE(testutil::WriteFile(target, kOld));
    int failures = 0;
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " fails");
        KernelFailCall(FAULT_READ, n);
        const int16_t rc = SaveTargaImage(target.c_str(), &h, 24);
        KernelFailCall(FAULT_READ, 0);
        if (rc == 1) break;
        ++failures;
        EXPECT_EQ(rc, ERR_READ);
        EXPECT_EQ(testutil::ReadFile(target), kOld);
        EXPECT_EQ(out.list(), std::vector<std::string>{"t.tga"});
    }
    EXPECT_GE(failures, 2);
    FreeBitmap(&h);
    EXPECT_TRUE(storage.list().empty());
}

}  // namespace
