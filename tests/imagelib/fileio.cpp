// File and path helpers.
#include "imagelib/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

// Asks the host system by name and opens nothing, so it works while another handle holds the file
// exclusively.
off_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// i * 7 alone would repeat every 256 bytes. Adding i >> 8 makes neighbouring stretches differ:
// byte 0 is 0 and byte 256 is 1. A piece written at a wrong offset is thus noticed.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + (i >> 8));
    return v;
}

// ---- OpenFileMode ------------------------------------------------------------------------

struct OpenCase {
    const char* name;
    // The two arguments of OpenFileMode, passed on unchanged.
    uint16_t mode, permission;
    bool exists;        // the file is there (10 bytes) before the open
    bool opens;
    bool reads, writes;
    off_t sizeAfter;    // file size after the open (-1: no file)
    bool secondReader;  // a second open (0x8000, 0) for reading succeeds
    bool secondWriter;  // a second open (0x8002, 0) for read-write succeeds
};

const OpenCase kOpenCases[] = {
    {"reader on a file", 0x8000, 0x100, true, true, true, false, 10, true, false},
    {"reader, no file", 0x8000, 0x100, false, false, false, false, -1, false, false},
    {"mode 0x8000 alone, deny none", 0x8000, 0, true, true, true, false, 10, true, true},
    {"writer truncates", 0x8302, 0x80, true, true, true, true, 0, false, false},
    {"writer creates", 0x8302, 0x80, false, true, true, true, 0, false, false},
    {"temporary storage file", 0x8302, 0x180, false, true, true, true, 0, false, false},
    {"targa writer: write only", 0x8301, 0x80, true, true, false, true, 0, false, false},
    {"truncate bit alone creates", 0x0200, 0x100, false, true, true, true, 0, true, false},   // created files are read-write
    {"write without create, no file", 0x0001, 0, false, false, false, false, -1, false, false},
    {"read-write, deny write", 0x0002, 0x100, true, true, true, true, 10, true, false},
};

class OpenModes : public ::testing::TestWithParam<OpenCase> {};

// Opens the file as the row says, then probes the handle from outside with second opens and from
// inside with a write and a read.
TEST_P(OpenModes, StyleFromBits) {
    const OpenCase& c = GetParam();
    testutil::ScratchDir dir;
    std::string path = dir.file("f.bin");
    if (c.exists) {
        ASSERT_TRUE(testutil::WriteFile(path, Pattern(10)));
    }
    int files = KernelOpenFiles();
    HFILE f = OpenFileMode(path.c_str(), c.mode, c.permission);
    EXPECT_EQ(f >= 0, c.opens);
    // Checked before anything is written, so it shows what the open itself did: kept the 10 bytes,
    // cut the file to 0, or made none.
    EXPECT_EQ(FileSize(path), c.sizeAfter);
    if (f < 0) {
        EXPECT_EQ(f, HFILE_ERROR);
        return;
    }
    // Opened while f is still held, since it is the sharing granted by f that decides the outcome.
    // This handle is closed before the writer is tried, so it cannot get in that one's way.
    HFILE r = OpenFileMode(path.c_str(), 0x8000, 0);
    EXPECT_EQ(r >= 0, c.secondReader);
    if (r >= 0) _lclose(r);
    HFILE w = OpenFileMode(path.c_str(), 0x8002, 0);
    EXPECT_EQ(w >= 0, c.secondWriter);
    if (w >= 0) _lclose(w);
    uint8_t b[4] = {1, 2, 3, 4};
    UINT wrote = _lwrite(f, b, 4);
    EXPECT_EQ(wrote == 4, c.writes);
    // Back to the start, so that in a file just truncated or created the read finds the four bytes
    // written above.
    _llseek(f, 0, 0);
    UINT got = _lread(f, b, 4);
    // HFILE_ERROR is -1, which becomes a huge number as a UINT; testing got > 0 alone would take a
    // failed read for a success.
    EXPECT_EQ(got != UINT(HFILE_ERROR) && got > 0, c.reads);
    EXPECT_EQ(CloseFile(f), 0);
    EXPECT_EQ(KernelOpenFiles(), files);
}

// Test names may hold only letters, digits and underscores, so "reader, no file" becomes
// reader__no_file. The names must still differ after this replacement.
INSTANTIATE_TEST_SUITE_P(Table, OpenModes, ::testing::ValuesIn(kOpenCases), [](const auto& tp) {
    std::string n = tp.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(CloseFile, ResultOfLclose) {
    testutil::ScratchDir dir;
    HFILE f = OpenFileMode(dir.file("a").c_str(), 0x8302, 0x80);
    ASSERT_GE(f, 0);
    EXPECT_EQ(CloseFile(f), 0);
    // A handle that is already closed must be reported as an error, not as a second success.
    EXPECT_EQ(CloseFile(f), HFILE_ERROR);
}

// ---- long blocks ---------------------------------------------------------------------------

TEST(LongBlock, MovesInPiecesAndStopsAtTheEnd) {
    testutil::ScratchDir dir;
    std::string path = dir.file("big.bin");
    std::vector<uint8_t> data = Pattern(200000);
    HFILE f = OpenFileMode(path.c_str(), 0x8302, 0x80);
    ASSERT_GE(f, 0);
    // A piece holds at most 65535 bytes: three of them make 196605, and the fourth carries the
    // remaining 3395.
    EXPECT_EQ(WriteLongBlock(data.data(), 1000, 200, f), 200000u);   // four pieces
    _lclose(f);
    EXPECT_EQ(FileSize(path), 200000);

    f = OpenFileMode(path.c_str(), 0x8000, 0x100);
    std::vector<uint8_t> back(300000, 0);
    EXPECT_EQ(ReadLongBlock(back.data(), 1000, 200, f), 200000u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), 200000));
    _llseek(f, 130000, 0);
    // 300000 bytes are asked for at position 130000 of 200000. The result is the count of bytes
    // moved, not of whole items.
    EXPECT_EQ(ReadLongBlock(back.data(), 3000, 100, f), 70000u);   // the file ends first
    EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 130000, 70000));
    EXPECT_EQ(ReadLongBlock(back.data(), 10, 10, f), 0u);
    // An item size of 0 makes the total 0 and must end at once.
    EXPECT_EQ(ReadLongBlock(back.data(), 0, 10, f), 0u);
    _lclose(f);

    // A piece that moves nothing (full disk) ends the loop.
    f = OpenFileMode(path.c_str(), 0x8302, 0x80);
    // Lets the first piece through and fails the second, so exactly 65535 bytes are reported and
    // found in the file.
    KernelFailCall(FAULT_WRITE, 2);
    EXPECT_EQ(WriteLongBlock(data.data(), 2000, 100, f), 65535u);
    KernelFailCall(FAULT_WRITE, 0);
    _lclose(f);
    EXPECT_EQ(FileSize(path), 65535);
}

// ---- file size -------------------------------------------------------------------------------

TEST(FileSize, ByNameAndClosedAgain) {
    testutil::ScratchDir dir;
    int files = KernelOpenFiles();
    ASSERT_TRUE(testutil::WriteFile(dir.file("a"), Pattern(12345)));
    ASSERT_TRUE(testutil::WriteFile(dir.file("empty"), {}));
    EXPECT_EQ(GetFileSizeByName(dir.file("a").c_str()), 12345);
    // An empty file gives 0, distinct from the error code for one that cannot be opened.
    EXPECT_EQ(GetFileSizeByName(dir.file("empty").c_str()), 0);
    EXPECT_EQ(GetFileSizeByName(dir.file("missing").c_str()), ERR_OPEN);
    EXPECT_EQ(GetFileSizeByName(dir.path().c_str()), ERR_OPEN);   // a directory
    // Covers the successful calls and the failed ones: none may keep a handle.
    EXPECT_EQ(KernelOpenFiles(), files);
    HFILE f = OpenFileMode(dir.file("a").c_str(), 0x8002, 0x80);   // held exclusively
    EXPECT_EQ(GetFileSizeByName(dir.file("a").c_str()), ERR_OPEN);
    _lclose(f);
}

// ---- names -----------------------------------------------------------------------------------

TEST(GetFileNamePart, Table) {
    struct Case { const char* path; const char* want; };
    const Case cases[] = {
        {"C:\\IMAGES\\PHOTO.TIF", "PHOTO.TIF"},
        {"A:PHOTO.TIF", "PHOTO.TIF"},
        {"PHOTO.TIF", "PHOTO.TIF"},
        {"/work/images/photo.tif", "photo.tif"},   // host paths
        {"C:\\MY FILE.TIF", " FILE.TIF"},          // a blank met first is the first character
        {"C:\\IMAGES\\", ""},
        {"", ""},
        {"C:\\DIR\\averyverylongname.tiff", "averyverylon"},   // 12 characters at most
        {"/tmp/holiday photograph 2026.jpeg", " 2026.jpeg"},
        {"ABCDEFGHIJKLM", "ABCDEFGHIJKL"},
    };
    for (const Case& c : cases) {
        // Room for 12 characters and the closing zero, followed by 8 guard bytes that must keep
        // their '#'.
        char out[13 + 8];
        std::memset(out, '#', sizeof out);
        GetFileNamePart(c.path, out);
        EXPECT_STREQ(out, c.want) << c.path;
        for (size_t i = 13; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << c.path;   // nothing past 13 bytes
    }
}

// The extension starts after the first dot, ends at a blank and is cut to three characters:
// "A.B.C" gives "B.C" and "A.B C" gives "B".
TEST(GetFileExtension, Table) {
    struct Case { const char* name; int16_t want; const char* out; };
    const Case cases[] = {
        {"PHOTO.TIFF", 3, "TIF"}, {"PHOTO.TIF", 3, "TIF"}, {"A.B C", 1, "B"}, {"PHOTO.", 0, ""},
        {"X.GZ", 2, "GZ"},        {"A.B.C", 3, "B.C"},       {"PHOTO", 0, "untouched"}, {"", 0, "untouched"},
    };
    for (const Case& c : cases) {
        char buf[16];
        // Tells two results of 0 apart: "PHOTO." writes an empty string, while "PHOTO", with no
        // dot, leaves the buffer as it was.
        std::strcpy(buf, "untouched");
        EXPECT_EQ(GetFileExtension(c.name, buf), c.want) << c.name;
        EXPECT_STREQ(buf, c.out) << c.name;
    }
}

// The buffer is changed in place: leading blanks go, the text ends at the next blank, and the
// result is the length left. "   word rest" becomes "word" and returns 4.
TEST(TrimSpaces, Table) {
    struct Case { const char* text; int16_t want; const char* out; };
    const Case cases[] = {
        {"   word rest", 4, "word"}, {"abc", 3, "abc"}, {"", 0, ""}, {"    ", 0, ""}, {" a", 1, "a"}, {"x  y", 1, "x"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.text);
        EXPECT_EQ(TrimSpaces(buf), c.want) << c.text;
        EXPECT_STREQ(buf, c.out) << c.text;
    }
}

// ---- SwapWordBytes ----------------------------------------------------------------------------

std::vector<uint8_t> Swapped(const std::vector<uint8_t>& src, size_t count) {
    std::vector<uint8_t> out(src.begin(), src.begin() + count);
    out.push_back(0);   // never empty: data() is then never null
    // With an odd count the last byte has no partner and stays put: for 7 the pairs start at 0, 2
    // and 4. Writing i + 1 < count also avoids the unsigned wrap that count - 1 would give at 0.
    for (size_t i = 0; i + 1 < count; i += 2) std::swap(out[i], out[i + 1]);
    return out;
}

TEST(SwapWordBytes, SeparateAndOverlapping) {
    const std::vector<uint8_t> src = Pattern(64);
    for (uint16_t count : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(7), uint16_t(40)}) {
        std::vector<uint8_t> want = Swapped(src, count);
        // separate buffers
        std::vector<uint8_t> dst(64, 0xEE);
        SwapWordBytes(src.data(), dst.data(), count);
        // Compares whole words only: count 7 gives 7 / 2 * 2 = 6 bytes.
        EXPECT_EQ(0, std::memcmp(dst.data(), want.data(), count / 2 * 2)) << count;
        if (count % 2) {
            EXPECT_EQ(dst[count - 1], 0xEE);   // the odd byte is not written
        }
        // destination one word above, one byte above, one word below, and in place
        for (int shift : {2, 1, -2, 0}) {
            // The margins keep every shift inside the buffer: the lowest write is at 6, and 40
            // bytes shifted by 2 end at 50.
            std::vector<uint8_t> buf(128, 0xEE);
            std::memcpy(buf.data() + 8, src.data(), count);
            // The expected bytes come from src, not from buf, so a copy that overwrites source
            // bytes before reading them is caught. Moving upwards and moving downwards need
            // opposite copying orders for this to hold.
            SwapWordBytes(buf.data() + 8, buf.data() + 8 + shift, count);
            EXPECT_EQ(0, std::memcmp(buf.data() + 8 + shift, want.data(), count / 2 * 2))
                << "count " << count << " shift " << shift;
        }
    }
}

}  // namespace
