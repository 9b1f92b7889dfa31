// Peak memory of compressing a 4000 x 4000 source, measured in a child process of
// its own (a fresh peak, no other case's leftovers): sources the driver reads row by
// row stay within 16 MB of the child's base whatever the image's size; sources that
// must be loaded whole stay within the image's size plus 16 MB.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codec/compress.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"
#include "support/testutil.h"

namespace {

constexpr long kBandBudgetKb = 16 * 1024;

const bool kSanitized = testutil::UnderSanitizer();
// Under the sanitizers their own memory would be measured: the children then
// run every road on a smaller image and only their results are checked.
const int kSide = kSanitized ? 1000 : 4000;

// Blue, green, red of pixel (x, y): smooth ramps with edges, so the coder has work.
void Pixel(int x, int y, uint8_t* bgr) {
    bgr[0] = uint8_t((x * 7 + y) >> 3);
    bgr[1] = uint8_t(((x / 50) ^ (y / 50)) * 37);
    bgr[2] = uint8_t(y * 3 + x / 16);
}

void PutLe16(std::string* s, int v) {
    s->push_back(char(v & 255));
    s->push_back(char((v >> 8) & 255));
}

// A true-colour Targa of depth 24 or 32, rows in either order, raw or run-length
// (packets of whole rows of runs and literals; a run may end in the next row).
void WriteTarga(const std::string& path, int depth, bool topDown, bool rle) {
    std::ofstream f(path, std::ios::binary);
    std::string h = {0, 0, char(rle ? 10 : 2), 0, 0, 0, 0, 0};
    PutLe16(&h, 0);
    PutLe16(&h, 0);
    PutLe16(&h, kSide);
    PutLe16(&h, kSide);
    h.push_back(char(depth));
    h.push_back(char(topDown ? 0x20 : 0));
    f.write(h.data(), std::streamsize(h.size()));
    const int bpp = depth / 8;
    std::vector<uint8_t> row(size_t(kSide) * bpp);
    std::string packets;
    for (int r = 0; r < kSide; ++r) {
        const int y = topDown ? r : kSide - 1 - r;
        for (int x = 0; x < kSide; ++x) {
            Pixel(x, y, &row[size_t(x) * bpp]);
            if (bpp == 4) row[size_t(x) * 4 + 3] = 255;
        }
        if (!rle) {
            f.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
            continue;
        }
        packets.clear();
        for (int x = 0; x < kSide; x += 100) {
            // 60 literal pixels, then 40 of the next pixel repeated.
            packets.push_back(char(59));
            packets.append(reinterpret_cast<const char*>(&row[size_t(x) * bpp]), size_t(60) * bpp);
            packets.push_back(char(0x80 | 39));
            packets.append(reinterpret_cast<const char*>(&row[size_t(x + 60) * bpp]), size_t(bpp));
        }
        f.write(packets.data(), std::streamsize(packets.size()));
    }
}

// The same picture as a 24-bit or 8-bit (grey-ramp palette) bitmap in memory.
bool MakeBitmap(BitmapHandle* b, int bits) {
    InitBitmapHandle(b, kSide, kSide, int16_t(bits));
    if (AllocateBitmap(b, STORAGE_MEMORY) != 1) return false;
    if (bits == 8) {
        for (int i = 0; i < 256; ++i) b->colorTable[i] = RgbQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2 + 64), 0};
    }
    std::vector<uint8_t> row(b->rowBytes);
    uint8_t bgr[3];
    LockBitmap(b);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            Pixel(x, y, bgr);
            if (bits == 8) row[size_t(x)] = bgr[1];
            else std::memcpy(&row[size_t(x) * 3], bgr, 3);
        }
        PutBitmapRow(b, row.data(), int16_t(y), b->rowBytes);
    }
    UnlockBitmap(b);
    return true;
}

struct PeakCase {
    const char* file;       // in the scratch directory
    const char* front;      // which front end: tga, tif, bmp, pcx, gif
    int loadedBytes;        // 0: read row by row; else bytes per pixel of the whole image loaded
};

const PeakCase kCases[] = {
    {"b24.tga", "tga", 0},      {"t24.tga", "tga", 0},      {"b32rle.tga", "tga", 0},
    {"t32rle.tga", "tga", 0},   {"rgb.tif", "tif", 0},      {"rgb.bmp", "bmp", 0},
    {"rgb.pcx", "pcx", 3},      {"pal.gif", "gif", 1},      {"pal.tga", "tga", 1},
    {"pal.bmp", "bmp", 1},
};

const CompressedKind kKinds[] = {KIND_VORN, KIND_JFIF, KIND_JTIF};

int16_t CompressWith(const std::string& front, const char* source, const char* target, CompressedKind kind) {
    if (front == "tga") return CompressTargaFile(source, target, kind, 40, 0, 0);
    if (front == "tif") return CompressTiffFile(source, target, kind, 40, 0);
    if (front == "bmp") return CompressBmpFile(source, target, kind, 40, 0);
    if (front == "pcx") return CompressPcxFile(source, target, kind, 40, 0);
    return CompressGifFile(source, target, kind, 40, 0);
}

// The child: one compression named by the environment; prints its result and the
// peak resident memory above what it held before.
TEST(PeakMemoryChild, DISABLED_Compress) {
    const char* source = std::getenv("VORN_PEAK_SOURCE");
    const char* target = std::getenv("VORN_PEAK_TARGET");
    const char* front = std::getenv("VORN_PEAK_FRONT");
    const char* kind = std::getenv("VORN_PEAK_KIND");
    ASSERT_TRUE(source && target && front && kind);
    std::ofstream("/proc/self/clear_refs") << "5";   // the peak starts at the present size
    const long base = testutil::ProcStatusKb("VmRSS:");
    const int16_t rc = CompressWith(front, source, target, CompressedKind(std::atoi(kind)));
    const long peak = testutil::ProcStatusKb("VmHWM:");
    std::printf("PEAK rc=%d added_kb=%ld\n", rc, peak - base);
}

class PeakMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testutil::ScratchDir;
        WriteTarga(dir_->file("b24.tga"), 24, false, false);
        WriteTarga(dir_->file("t24.tga"), 24, true, false);
        WriteTarga(dir_->file("b32rle.tga"), 32, false, true);
        WriteTarga(dir_->file("t32rle.tga"), 32, true, true);
        BitmapHandle rgb{}, pal{};
        ASSERT_TRUE(MakeBitmap(&rgb, 24));
        ASSERT_TRUE(MakeBitmap(&pal, 8));
        ASSERT_EQ(SaveTiffImage(dir_->file("rgb.tif").c_str(), &rgb, 24), 1);
        ASSERT_EQ(SaveBmpImage(dir_->file("rgb.bmp").c_str(), &rgb, 24, 0), 1);
        ASSERT_EQ(SavePcxImage(dir_->file("rgb.pcx").c_str(), &rgb, 24), 1);
        ASSERT_EQ(SaveGifImage(dir_->file("pal.gif").c_str(), &pal, 8), 1);
        ASSERT_EQ(SaveTargaImage(dir_->file("pal.tga").c_str(), &pal, 8), 1);
        ASSERT_EQ(SaveBmpImage(dir_->file("pal.bmp").c_str(), &pal, 8, 0), 1);
        FreeBitmap(&rgb);
        FreeBitmap(&pal);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static testutil::ScratchDir* dir_;
};
testutil::ScratchDir* PeakMemory::dir_ = nullptr;

TEST_F(PeakMemory, EverySourceWithinItsBudget) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    for (const PeakCase& pc : kCases) {
        for (CompressedKind kind : kKinds) {
            SCOPED_TRACE(std::string(pc.file) + " kind " + std::to_string(kind));
            const std::string target = dir_->file("out.cmp");
            std::string out;
            const int status = testutil::Run(
                "GTEST_ALSO_RUN_DISABLED_TESTS=1 VORN_PEAK_SOURCE=" + testutil::Quote(dir_->file(pc.file)) +
                    " VORN_PEAK_TARGET=" + testutil::Quote(target) + " VORN_PEAK_FRONT=" + pc.front +
                    " VORN_PEAK_KIND=" + std::to_string(kind) + " " + testutil::Quote(self) +
                    " --gtest_filter=PeakMemoryChild.DISABLED_Compress",
                &out);
            ASSERT_EQ(status, 0) << out;
            const size_t at = out.find("PEAK rc=");
            ASSERT_NE(at, std::string::npos) << out;
            int rc = 0;
            long addedKb = -1;
            ASSERT_EQ(std::sscanf(out.c_str() + at, "PEAK rc=%d added_kb=%ld", &rc, &addedKb), 2);
            EXPECT_EQ(rc, 1);
            EXPECT_GT(testutil::ReadFile(target).size(), 1000u);
            if (!kSanitized) {
                EXPECT_LE(addedKb, long(kSide) * kSide * pc.loadedBytes / 1024 + kBandBudgetKb);
            }
            std::printf("%-11s kind %d: peak %.1f MB above base\n", pc.file, kind, double(addedKb) / 1024.0);
        }
    }
}

}  // namespace
