// Nothing lost in the engine: every compression and decompression front end and
// the bi-level save under a full disk at several points, every open, write,
// close and rename failing in turn, a blocked target and a bad source, with and
// without a file under the target's name; and the memory-limit runs, where a
// 4000 x 3000 image goes through temporary-file storage on a full or a roomy TMP.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "codec/bilevel.h"
#include "codec/compress.h"
#include "codec/cprobe.h"
#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/convert.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "imagelib/tiffwrite.h"
#include "platform/kernel.h"
#include "support/smalldisk.h"
#include "support/testutil.h"

namespace {

constexpr int16_t kW = 240, kH = 180;

void Noise(BitmapHandle* b, int16_t w, int16_t h, int16_t bits, uint32_t seed) {
    InitBitmapHandle(b, w, h, bits);
    ASSERT_EQ(AllocateBitmap(b, STORAGE_MEMORY | 0x100), 1);
    std::vector<uint8_t> row(b->rowBytes);
    for (int16_t y = 0; y < h; ++y) {
        for (uint8_t& v : row) v = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
        PutBitmapRow(b, row.data(), y, b->rowBytes);
    }
    if (bits == 1) {
        b->colorTable[0] = RgbQuad{0, 0, 0, 0};
        b->colorTable[1] = RgbQuad{255, 255, 255, 0};
    }
}

// Sources in a roomy directory: each format the front ends take, good and spoilt.
struct Sources {
    testutil::ScratchDir dir;
    BitmapHandle image{}, bilevel{};
    Sources() {
        Noise(&image, kW, kH, 24, 7);
        Noise(&bilevel, 1200, 600, 1, 11);
        EXPECT_EQ(SaveTargaImage(file("s.tga").c_str(), &image, 24), 1);
        EXPECT_EQ(SavePcxImage(file("s.pcx").c_str(), &image, 24), 1);
        EXPECT_EQ(SaveBmpImage(file("s.bmp").c_str(), &image, 24, BMP_HEADER_WINDOWS), 1);
        EXPECT_EQ(SaveTiffImage(file("s.tif").c_str(), &image, 24), 1);
        EXPECT_EQ(SaveGifImage(file("s.gif").c_str(), &image, 8), 1);
        EXPECT_EQ(CompressTargaFile(file("s.tga").c_str(), file("s.cmp").c_str(), KIND_VORN, 40, 1, 0), 1);
        EXPECT_EQ(CompressTargaFile(file("s.tga").c_str(), file("s.jpg").c_str(), KIND_JFIF, 40, 0, 0), 1);
        // Each source spoilt so that it is refused: the Targa, PCX and BMP ones past what the
        // probe looks at (their readers refuse them), the others in their magic. (A file cut
        // short is no refusal: the readers keep the rows it has.)
        struct Spoil { const char* ext; size_t at; uint8_t value; };
        for (const Spoil& sp : {Spoil{"tga", 16, 12}, Spoil{"pcx", 3, 3}, Spoil{"bmp", 28, 7}, Spoil{"tif", 1, 'X'},
                                Spoil{"gif", 0, 'X'}, Spoil{"cmp", 0, 'X'}}) {
            std::vector<uint8_t> bytes = testutil::ReadFile(file(std::string("s.") + sp.ext));
            bytes[sp.at] = sp.value;
            EXPECT_TRUE(testutil::WriteFile(file(std::string("bad.") + sp.ext), bytes));
        }
        // A JFIF file without its Huffman tables.
        std::vector<uint8_t> jpg = testutil::ReadFile(file("s.jpg")), cut;
        for (size_t i = 0; i < jpg.size();) {
            if (jpg[i] == 0xFF && i + 3 < jpg.size() && jpg[i + 1] == 0xC4) {
                i += 2 + (size_t(jpg[i + 2]) << 8 | jpg[i + 3]);
                continue;
            }
            if (jpg[i] == 0xFF && i + 1 < jpg.size() && jpg[i + 1] == 0xDA) {
                cut.insert(cut.end(), jpg.begin() + long(i), jpg.end());
                break;
            }
            cut.push_back(jpg[i++]);
        }
        EXPECT_TRUE(testutil::WriteFile(file("bad.jpg"), cut));
    }
    ~Sources() {
        FreeBitmap(&image);
        FreeBitmap(&bilevel);
    }
    std::string file(const std::string& n) const { return dir.file(n); }
};

Sources& S() {
    static Sources s;
    return s;
}

enum Source { GOOD, BAD };

std::string Src(Source s, const char* ext) { return S().file(std::string(s == GOOD ? "s." : "bad.") + ext); }

struct FrontEnd {
    const char* name;
    int16_t (*run)(const char* target, Source source);
};

const FrontEnd kFrontEnds[] = {
    {"compress Targa own", [](const char* t, Source s) {
         return CompressTargaFile(Src(s, "tga").c_str(), t, KIND_VORN, 40, 1, 0);
     }},
    {"compress Targa JFIF", [](const char* t, Source s) {
         return CompressTargaFile(Src(s, "tga").c_str(), t, KIND_JFIF, 40, 0, 0);
     }},
    {"compress PCX JTIF", [](const char* t, Source s) {
         return CompressPcxFile(Src(s, "pcx").c_str(), t, KIND_JTIF, 40, 0);
     }},
    {"compress BMP own", [](const char* t, Source s) {
         return CompressBmpFile(Src(s, "bmp").c_str(), t, KIND_VORN, 40, 1);
     }},
    {"compress TIFF JFIF", [](const char* t, Source s) {
         return CompressTiffFile(Src(s, "tif").c_str(), t, KIND_JFIF, 40, 0);
     }},
    {"compress GIF own", [](const char* t, Source s) {
         return CompressGifFile(Src(s, "gif").c_str(), t, KIND_VORN, 40, 1);
     }},
    {"decompress to Targa 24", [](const char* t, Source s) { return DecompressToTarga(Src(s, "cmp").c_str(), t, 2); }},
    {"decompress to Targa 8", [](const char* t, Source s) { return DecompressToTarga(Src(s, "cmp").c_str(), t, 0); }},
    {"decompress JFIF to Targa", [](const char* t, Source s) {
         return DecompressToTarga(Src(s, "jpg").c_str(), t, 2);
     }},
    {"decompress to GIF", [](const char* t, Source s) { return DecompressToGif(Src(s, "cmp").c_str(), t, 10); }},
    {"decompress to BMP 24", [](const char* t, Source s) { return DecompressToBmp(Src(s, "cmp").c_str(), t, 24); }},
    {"decompress to BMP 8", [](const char* t, Source s) { return DecompressToBmp(Src(s, "jpg").c_str(), t, 5); }},
    {"decompress to TIFF 24", [](const char* t, Source s) { return DecompressToTiff(Src(s, "cmp").c_str(), t, 8); }},
    {"decompress to TIFF 8", [](const char* t, Source s) { return DecompressToTiff(Src(s, "cmp").c_str(), t, 7); }},
    {"decompress to PCX 24", [](const char* t, Source s) { return DecompressToPcx(Src(s, "jpg").c_str(), t, 11); }},
    {"decompress to PCX 8", [](const char* t, Source s) { return DecompressToPcx(Src(s, "cmp").c_str(), t, 9); }},
    {"bi-level TIFF", [](const char* t, Source s) {
         BitmapHandle none{};
         InitBitmapHandle(&none, 1200, 600, 1);
         return SaveBilevelImage(s == GOOD ? &S().bilevel : &none, t, BILEVEL_KIND_TIFF_CCITT);
     }},
    {"bi-level level 1", [](const char* t, Source s) {
         BitmapHandle none{};
         InitBitmapHandle(&none, 1200, 600, 1);
         return SaveBilevelImage(s == GOOD ? &S().bilevel : &none, t, BILEVEL_KIND_LEVEL_1);
     }},
};

const std::vector<uint8_t> kOld = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

class EngineNothingLost : public ::testing::TestWithParam<FrontEnd> {};

struct Check {
    const FrontEnd& f;
    testutil::SmallDisk& disk;
    bool present;
    std::string target() const { return disk.file("out.img"); }
    void Prepare() const {
        ::unlink(target().c_str());
        if (present) { ASSERT_TRUE(testutil::WriteFile(target(), kOld)); }
    }
    // One run expected to fail; returns its code.
    int16_t Fails(Source source, const std::string& what) const {
        SCOPED_TRACE(std::string(f.name) + ", " + what + (present ? ", target present" : ", no target"));
        Prepare();
        const std::vector<std::string> before = disk.list();
        const int files = KernelOpenFiles();
        const int16_t rc = f.run(target().c_str(), source);
        EXPECT_LT(rc, 0);
        EXPECT_EQ(disk.list(), before);
        if (present) { EXPECT_EQ(testutil::ReadFile(target()), kOld); }
        EXPECT_EQ(KernelOpenFiles(), files);
        return rc;
    }
    // Each call of the kind failing in turn (a growing distance for writes): every run
    // that fails loses nothing, every run that succeeds leaves only the new target.
    void Sweep(KernelFault kind, const char* what) const {
        // Writes: until one run gets through; opens, closes, renames: the first 24 calls.
        int failures = 0, successes = 0;
        for (int a = 1, b = 2; kind == FAULT_WRITE ? successes < 1 && a < 100000 : a <= 24;) {
            SCOPED_TRACE(std::string(f.name) + ", " + what + " " + std::to_string(a) + (present ? ", present" : ""));
            Prepare();
            const std::vector<std::string> before = disk.list();
            KernelFailCall(kind, a);
            const int16_t rc = f.run(target().c_str(), GOOD);
            KernelFailCall(kind, 0);
            EXPECT_NE(rc, 0);
            if (rc == 1) {
                ++successes;
                EXPECT_EQ(disk.list(), std::vector<std::string>{"out.img"});
                if (present) { EXPECT_NE(testutil::ReadFile(target()), kOld); }
            } else {
                ++failures;
                EXPECT_EQ(disk.list(), before);
                if (present) { EXPECT_EQ(testutil::ReadFile(target()), kOld); }
            }
            if (kind == FAULT_WRITE) {
                b += a;
                a = b - a;
            } else {
                ++a;
            }
        }
        EXPECT_GE(failures, 1) << f.name << ": no " << what << " failed the call";
    }
};

TEST_P(EngineNothingLost, EveryFaultLeavesTheTargetAsItWas) {
    const FrontEnd& f = GetParam();
    S();
    testutil::ScratchDir storage;   // every temporary storage file goes again, whatever failed
    testutil::ScopedEnv tmp("TMP", storage.path());
    testutil::SmallDisk disk(2u << 20);
    if (::geteuid() == 0) {
        ASSERT_TRUE(disk.real()) << "root mounts a real small disk";
    }
    for (bool present : {false, true}) {
        Check c{f, disk, present};
        c.Prepare();
        ASSERT_EQ(f.run(c.target().c_str(), GOOD), 1) << f.name;
        EXPECT_EQ(disk.list(), std::vector<std::string>{"out.img"});
    }
    const uint32_t size = uint32_t(testutil::ReadFile(disk.file("out.img")).size());
    ASSERT_GT(size, 12288u) << f.name;
    for (bool present : {false, true}) {
        Check c{f, disk, present};
        if (disk.real()) {
            for (uint32_t room : {0u, 4096u, size / 2, size - 4096}) {
                c.Prepare();
                ASSERT_TRUE(disk.LeaveRoom(room));
                c.Fails(GOOD, "full disk with " + std::to_string(room) + " bytes free");
                disk.Release();
            }
        }
        c.Sweep(FAULT_WRITE, "write");
        c.Sweep(FAULT_OPEN, "open");
        c.Sweep(FAULT_CLOSE, "close");
        c.Sweep(FAULT_RENAME, "rename");
        c.Fails(BAD, "bad source");
    }
    ASSERT_TRUE(testutil::WriteFile(disk.file("plain"), kOld));
    EXPECT_LT(f.run(disk.file("plain/out.img").c_str(), GOOD), 0) << f.name;
    EXPECT_EQ(testutil::ReadFile(disk.file("plain")), kOld);
    ::unlink(disk.file("plain").c_str());
    ::unlink(disk.file("out.img").c_str());
    EXPECT_TRUE(disk.list().empty());
    EXPECT_TRUE(storage.list().empty());
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, EngineNothingLost, ::testing::ValuesIn(kFrontEnds),
                         [](const ::testing::TestParamInfo<FrontEnd>& c) { return testutil::TestName(c.param.name); });

// A source the reader refuses is a negative code from every compression front end, never 0.
TEST(EngineNothingLost, RefusedSourcesAreNegative) {
    testutil::ScratchDir d;
    const std::string out = d.file("o.cmp");
    EXPECT_EQ(CompressTargaFile(Src(BAD, "tga").c_str(), out.c_str(), KIND_JFIF, 40, 0, 0), ERR_FORMAT);
    EXPECT_EQ(CompressPcxFile(Src(BAD, "pcx").c_str(), out.c_str(), KIND_VORN, 40, 0), ERR_FORMAT);
    EXPECT_EQ(CompressBmpFile(Src(BAD, "bmp").c_str(), out.c_str(), KIND_VORN, 40, 0), ERR_FORMAT);
    // A TIFF source whose temporary storage cannot be made.
    testutil::ScopedEnv tmp("TMP", d.file("none"));
    testutil::ScopedEnv tmpdir("TMPDIR", d.file("none"));
    KernelFailCall(FAULT_TEMP_NAME, 1);
    EXPECT_LT(CompressTiffFile(Src(GOOD, "tif").c_str(), out.c_str(), KIND_VORN, 40, 0), 0);
    KernelFailCall(FAULT_TEMP_NAME, 0);
    EXPECT_TRUE(d.list().empty());
}

// ---- memory limit ------------------------------------------------------------------

const bool kSanitized = testutil::UnderSanitizer();

long AddressSpaceBytes() {
    std::vector<uint8_t> statm = testutil::ReadFile("/proc/self/statm");
    return std::atol(std::string(statm.begin(), statm.end()).c_str()) * ::sysconf(_SC_PAGESIZE);
}

// Runs op in a child whose memory is limited to what it uses now plus 28 MB (the
// sanitizers reserve address space of their own: there, the kernel's block limit
// stands in); the child's result code, 1 or negative.
int16_t InLimitedChild(int16_t (*op)(const std::string&, const std::string&), const std::string& a,
                       const std::string& b) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::malloc_trim(0);   // what the parent freed is not room for the child
        const rlim_t limit = rlim_t(AddressSpaceBytes()) + (28u << 20);
        if (kSanitized) {
            KernelSetBlockLimit(28u << 20);
        } else {
            struct rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_AS, &rl);
        }
        const int16_t rc = op(a, b);
        ::_exit(rc == 1 ? 0 : rc < 0 && rc > -128 ? -rc : 255);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -999;
    const int code = WEXITSTATUS(status);
    return code == 0 ? int16_t(1) : code == 255 ? int16_t(0) : int16_t(-code);
}

int16_t LoadAndSave(const std::string& source, const std::string& target) {
    BitmapHandle b{};
    int16_t rc = LoadTiffImage(source.c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
    if (rc == 1) rc = SaveTargaImage(target.c_str(), &b, 24);
    FreeBitmap(&b);
    return rc;
}
int16_t Compress(const std::string& source, const std::string& target) {
    return CompressTiffFile(source.c_str(), target.c_str(), KIND_VORN, 40, 1);
}
int16_t Convert(const std::string& source, const std::string& target) {
    return ConvertImageFile(source.c_str(), FORMAT_TIFF, target.c_str(), FORMAT_TARGA, 0, 0, 24);
}

TEST(MemoryLimit, TemporaryStorageOnAFullDiskFailsAndWithRoomMatchesMemory) {
    testutil::ScratchDir dir, roomy;
    const std::string source = dir.file("big.tif");
    {
        BitmapHandle big{};
        Noise(&big, 4000, 3000, 24, 3);
        ASSERT_EQ(SaveTiffImage(source.c_str(), &big, 24), 1);
        FreeBitmap(&big);
    }
    struct Op {
        const char* name;
        int16_t (*run)(const std::string&, const std::string&);
    };
    const Op ops[] = {{"load", LoadAndSave}, {"compress", Compress}, {"convert", Convert}};
    testutil::SmallDisk full(1u << 20);
    if (::geteuid() == 0) {
        ASSERT_TRUE(full.real());
    }
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        const std::string inMemory = dir.file(std::string(op.name) + ".mem");
        const std::string viaFile = dir.file(std::string(op.name) + ".tmp");
        ASSERT_EQ(op.run(source, inMemory), 1);
        {
            // TMP on a full disk: the storage cannot be had, and the call says so.
            testutil::ScopedEnv tmp("TMP", full.path());
            if (full.real()) {
                ASSERT_TRUE(full.LeaveRoom(0));
                EXPECT_LT(InLimitedChild(op.run, source, viaFile), 0);
                full.Release();
            } else {
                KernelFailCall(FAULT_EXTEND, 1);   // the reservation refused, as a full disk would
                EXPECT_LT(InLimitedChild(op.run, source, viaFile), 0);
                KernelFailCall(FAULT_EXTEND, 0);
            }
            EXPECT_TRUE(full.list().empty());
            EXPECT_LT(testutil::ReadFile(viaFile).size(), 1u);
        }
        {
            testutil::ScopedEnv tmp("TMP", roomy.path());
            EXPECT_EQ(InLimitedChild(op.run, source, viaFile), 1);
            EXPECT_TRUE(roomy.list().empty());   // the storage file went with the bitmap
        }
        EXPECT_TRUE(testutil::ReadFile(viaFile) == testutil::ReadFile(inMemory)) << op.name;
        ::unlink(viaFile.c_str());
        ::unlink(inMemory.c_str());
    }
}

}  // namespace
