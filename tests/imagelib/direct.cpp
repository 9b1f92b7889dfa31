// Direct-from-file mode callbacks, on raw
// source files of our own with the callbacks installed by hand as a reader would.
#include "imagelib/direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "support/testutil.h"
#include "imagelib/imagecheck.h"

namespace {

// The seed fixes the sequence, because mt19937 is defined exactly by the standard. A failing
// offset can therefore be reproduced on the next run.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

using imagecheck::Leaks;

// Opens for reading only, with writing denied to others. A missing file gives a negative handle
// and is not created.
HFILE OpenReader(const std::string& path) { return OpenFileMode(path.c_str(), 0x8000, 0x100); }

// A TIFF-like file: header junk, the strips of `stream` stored in reverse order with
// junk between and after them; the tables as a reader would make them (AllocFar).
struct TiffSource {
    std::string path;
    std::vector<uint32_t> offsets, counts;   // without the terminating 0
    // Allocates three separate blocks: the record and its two tables. TiffDirectClose frees the
    // tables but not the record, which is left to the caller or, once installed in a bitmap, to
    // FreeBitmap.
    TiffDirectData* Record(uint16_t compression = 1) const {
        auto* d = static_cast<TiffDirectData*>(AllocFar(sizeof(TiffDirectData)));
        d->compression = compression;
        d->position = 0;
        // One entry more than there are strips, for the closing 0. The offsets mark the end, not
        // the counts: a count of 0 can be a real empty strip, while offsets made by
        // WriteTiffSource are at least 100.
        d->stripOffsets = static_cast<uint32_t*>(AllocFar(uint32_t(4 * (offsets.size() + 1))));
        d->stripByteCounts = static_cast<uint32_t*>(AllocFar(uint32_t(4 * (counts.size() + 1))));
        for (size_t i = 0; i < offsets.size(); ++i) d->stripOffsets[i] = offsets[i];
        for (size_t i = 0; i < counts.size(); ++i) d->stripByteCounts[i] = counts[i];
        d->stripOffsets[offsets.size()] = 0;
        d->stripByteCounts[counts.size()] = 0;
        return d;
    }
};

// Cuts stream into strips of the given sizes and returns where each one landed. The sizes may add
// up to less than the stream; the rest is then left out of the file.
TiffSource WriteTiffSource(const testutil::ScratchDir& dir, const std::vector<uint8_t>& stream,
                           const std::vector<uint32_t>& stripSizes) {
    TiffSource s;
    s.path = dir.file("strips.tif");
    std::vector<uint8_t> file(100, 0xEE);
    std::vector<uint32_t> starts;
    // Positions within the stream, not the file: sizes 9000, 1, 0, 20000 start at 0, 9000, 9001
    // and 9001.
    uint32_t at = 0;
    for (uint32_t n : stripSizes) {
        starts.push_back(at);
        at += n;
    }
    s.offsets.assign(stripSizes.size(), 0);
    // Writes the last strip first. A reader that simply runs on from one strip into the next bytes
    // of the file gets junk and then the wrong strip. Testing k-- > 0 lets the unsigned index
    // count down to 0 and stop.
    for (size_t k = stripSizes.size(); k-- > 0;) {
        s.offsets[k] = uint32_t(file.size());
        // A strip that claims more than the stream holds is stored short, while its count keeps
        // the claimed size. The inner min stops the unsigned subtraction from wrapping when a
        // strip starts beyond the end of the stream.
        uint32_t n = std::min<uint32_t>(stripSizes[k], uint32_t(stream.size() - std::min<size_t>(starts[k], stream.size())));
        file.insert(file.end(), stream.begin() + starts[k], stream.begin() + starts[k] + n);
        file.insert(file.end(), 37, 0xDD);   // junk between strips
    }
    // 70000 bytes is more than two full requests of 32768, so reading past the last strip would
    // return data and not be hidden by the end of the file.
    file.insert(file.end(), 70000, 0xCC);    // whatever follows the last strip in the file
    s.counts = stripSizes;
    EXPECT_TRUE(testutil::WriteFile(s.path, file));
    return s;
}

// ---- BMP and Targa reads --------------------------------------------------------------------

TEST(BlockRead, BmpAndTargaReadAtPixelOffset) {
    testutil::ScratchDir dir;
    std::vector<uint8_t> pixels = Random(50000, 1);
    // Junk stands in front of the pixels, so a read that forgets to add the offset 1078 returns
    // 0xEE bytes and fails the comparison.
    std::vector<uint8_t> file(1078, 0xEE);
    file.insert(file.end(), pixels.begin(), pixels.end());
    ASSERT_TRUE(testutil::WriteFile(dir.file("a.bmp"), file));
    HFILE f = OpenReader(dir.file("a.bmp"));
    ASSERT_GE(f, 0);
    BmpDirectData bmp{0, 1078};
    TargaDirectData tga{0, 1078};
    std::vector<uint8_t> buf(32768);
    for (int which = 0; which < 2; ++which) {
        // Sends the same requests through either reader, since both are expected to treat
        // positions and ends alike.
        auto read = [&](int32_t pos, uint16_t count) {
            return which == 0 ? BmpDirectRead(f, pos, buf.data(), count, &bmp)
                              : TargaDirectRead(f, pos, buf.data(), count, &tga);
        };
        EXPECT_EQ(read(0, 32768), 32768);
        EXPECT_EQ(0, std::memcmp(buf.data(), pixels.data(), 32768));
        EXPECT_EQ(read(40000, 32768), 10000);   // short at the end of the data
        EXPECT_EQ(0, std::memcmp(buf.data(), pixels.data() + 40000, 10000));
        EXPECT_EQ(read(50000, 32768), 0);
        EXPECT_EQ(read(90000, 100), 0);
        // Adding the offset would turn -5 into file position 1073, inside the header, so a
        // negative position has to be refused before the seek.
        EXPECT_EQ(read(-5, 100), 0);
    }
    // compressed data reads nothing and reports 0, never its compression word.
    std::fill(buf.begin(), buf.end(), 0x11);
    for (uint16_t c : {uint16_t(1), uint16_t(2), uint16_t(3)}) {
        bmp.compression = c;
        EXPECT_EQ(BmpDirectRead(f, 0, buf.data(), 32768, &bmp), 0);
    }
    tga.runLength = 1;
    EXPECT_EQ(TargaDirectRead(f, 0, buf.data(), 32768, &tga), 0);
    // A return of 0 is not enough: the fill pattern shows that none of the refused reads touched
    // the caller's buffer.
    EXPECT_EQ(buf, std::vector<uint8_t>(32768, 0x11));
    // With no record there is no pixel offset to work from, so the result is 0 bytes.
    EXPECT_EQ(BmpDirectRead(f, 0, buf.data(), 10, nullptr), 0);
    _lclose(f);
}

TEST(BlockRead, CloseCallbacksCloseTheFile) {
    testutil::ScratchDir dir;
    ASSERT_TRUE(testutil::WriteFile(dir.file("a"), Random(10, 2)));
    // Created before the first open, so that each Check compares against a state without the
    // test's own file.
    Leaks leaks;
    HFILE f = OpenReader(dir.file("a"));
    BmpDirectClose(f, nullptr);
    leaks.Check();
    f = OpenReader(dir.file("a"));
    TargaDirectClose(f, nullptr);
    leaks.Check();
    EXPECT_EQ(BmpDirectOpen(nullptr), 1);
    EXPECT_EQ(TargaDirectOpen(nullptr), 1);
    EXPECT_EQ(TiffDirectOpen(nullptr), 1);
}

// ---- TIFF strips --------------------------------------------------------------------------

TEST(TiffRead, AcrossStripBoundariesInOneCall) {
    testutil::ScratchDir dir;
    std::vector<uint8_t> stream = Random(100000, 3);
    // These add up to exactly 100000, the length of the stream. The strips start at 0, 9000, 9001,
    // 9001, 29001, 62001 and 80000.
    std::vector<uint32_t> sizes = {9000, 1, 0, 20000, 33000, 17999, 20000};   // an empty strip too
    TiffSource src = WriteTiffSource(dir, stream, sizes);
    Leaks leaks;
    HFILE f = OpenReader(src.path);
    TiffDirectData* d = src.Record();
    std::vector<uint8_t> buf(32768);
    std::mt19937 rng(4);
    // Chosen around the strip edges. From 8999, a request for 32768 takes 1 byte of the first
    // strip, 1 of the second, none of the empty one, 20000 of the fourth and 12766 of the fifth.
    // The random positions after these make the reader jump backwards as well as forwards.
    std::vector<int32_t> positions = {0, 8999, 9000, 9001, 29000, 32768, 62000, 65536, 99999};
    for (int i = 0; i < 200; ++i) positions.push_back(int32_t(rng() % 100000));
    for (int32_t pos : positions) {
        for (uint16_t count : {uint16_t(32768), uint16_t(1), uint16_t(9001), uint16_t(rng() % 32768 + 1)}) {
            // Cut at the end of the stream: from 99999, even a request for 32768 yields 1 byte.
            int32_t want = std::min<int32_t>(count, 100000 - pos);
            ASSERT_EQ(TiffDirectRead(f, pos, buf.data(), count, d), want) << pos << " " << count;
            ASSERT_EQ(0, std::memcmp(buf.data(), stream.data() + pos, size_t(want))) << pos << " " << count;
            // The record keeps the stream position just after the bytes delivered, also when the
            // read came out short.
            EXPECT_EQ(d->position, uint32_t(pos + want));
        }
    }
    // at or beyond the end of the last strip nothing is read (the file goes on).
    std::fill(buf.begin(), buf.end(), 0x11);
    EXPECT_EQ(TiffDirectRead(f, 100000, buf.data(), 32768, d), 0);
    EXPECT_EQ(TiffDirectRead(f, 150000, buf.data(), 32768, d), 0);
    EXPECT_EQ(TiffDirectRead(f, -1, buf.data(), 32768, d), 0);
    // compression other than 1 reads nothing.
    d->compression = 5;
    EXPECT_EQ(TiffDirectRead(f, 0, buf.data(), 32768, d), 0);
    d->compression = 32773;
    EXPECT_EQ(TiffDirectRead(f, 0, buf.data(), 32768, d), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(32768, 0x11));
    TiffDirectClose(f, d);   // closes the file and frees both tables
    // The closed record no longer points at the freed tables. The record itself is still the
    // test's to free.
    EXPECT_EQ(d->stripOffsets, nullptr);
    EXPECT_EQ(d->stripByteCounts, nullptr);
    FreeFar(d);
    leaks.Check();
}

TEST(TiffRead, ShortByteCountsAndEmptyTables) {
    testutil::ScratchDir dir;
    std::vector<uint8_t> stream = Random(30000, 5);
    // The byte counts add up to 25000 bytes, short of the rows' 30000.
    TiffSource src = WriteTiffSource(dir, stream, {10000, 15000});
    HFILE f = OpenReader(src.path);
    TiffDirectData* d = src.Record();
    std::vector<uint8_t> buf(32768);
    // The counts set the limit, not the amount asked for: 10000 + 15000 = 25000.
    EXPECT_EQ(TiffDirectRead(f, 0, buf.data(), 32768, d), 25000);
    EXPECT_EQ(TiffDirectRead(f, 24000, buf.data(), 32768, d), 1000);
    EXPECT_EQ(0, std::memcmp(buf.data(), stream.data() + 24000, 1000));
    EXPECT_EQ(TiffDirectRead(f, 25000, buf.data(), 32768, d), 0);
    // Inside the 30000 bytes that the rows would need, but beyond the 25000 that the strips cover,
    // so nothing may be returned.
    EXPECT_EQ(TiffDirectRead(f, 29000, buf.data(), 32768, d), 0);
    // No strips at all, no tables.
    d->stripOffsets[0] = 0;
    // The counts still say 10000 and 15000; the 0 in the first offset alone ends the table.
    EXPECT_EQ(TiffDirectRead(f, 0, buf.data(), 32768, d), 0);
    TiffDirectData none{1, 0, nullptr, nullptr};
    EXPECT_EQ(TiffDirectRead(f, 0, buf.data(), 32768, &none), 0);
    TiffDirectClose(f, d);
    FreeFar(d);
    // Closing must also accept a null record, when there are no tables to free.
    TiffDirectClose(OpenReader(src.path), nullptr);
}

// ---- whole bitmaps in direct mode -------------------------------------------------------------

struct DirectCase {
    const char* name;
    int16_t format;
    int16_t width, height, bits;
    bool padded;   // source rows padded to 4 bytes (BMP) or as they are (Targa, TIFF)
};

class DirectBitmap : public ::testing::TestWithParam<DirectCase> {};

// Builds a source file and a record for the case's format, installs them in a direct bitmap, reads
// its rows in several orders and then checks that FreeBitmap alone releases everything.
TEST_P(DirectBitmap, RowsForwardsAndBackwardsThenFreeClosesAll) {
    const DirectCase& c = GetParam();
    testutil::ScratchDir dir;
    Leaks leaks;
    BitmapHandle h{};
    InitBitmapHandle(&h, c.width, c.height, c.bits);
    h.sourceFormat = c.format;
    // An unpadded row is rounded up to whole bytes: 3 pixels of 1 bit take 1 byte, 5 pixels of 24
    // bits take 15. The type must stay unsigned, as 12000 pixels of 32 bits make 48000 bytes,
    // beyond the range of int16_t.
    uint16_t stride = c.padded ? h.rowBytes : uint16_t((c.width * c.bits + 7) / 8);
    std::vector<uint8_t> stream = Random(size_t(stride) * c.height, uint32_t(c.width));
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_DIRECT), 1);

    HFILE f;
    void* record;
    DirectReadCallback read;
    DirectCloseCallback close;
    DirectOpenCallback open;
    if (c.format == FORMAT_TIFF) {
        // Strips of 7 rows plus a few bytes, so that strips end inside rows.
        std::vector<uint32_t> sizes;
        for (uint32_t left = uint32_t(stream.size()); left > 0;) {
            // For 1000 pixels of 24 bits a full strip is 3000 * 7 + 5 = 21005 bytes, so the first
            // ends 5 bytes into row 7. Each further strip shifts the cut by another 5 bytes, and
            // the last takes the 5930 that remain.
            uint32_t n = std::min<uint32_t>(left, stride * 7u + 5);
            sizes.push_back(n);
            left -= n;
        }
        TiffSource src = WriteTiffSource(dir, stream, sizes);
        f = OpenReader(src.path);
        // Record copies the tables into blocks of their own, so src may go out of scope at the end
        // of this branch while the reads go on.
        record = src.Record();
        open = TiffDirectOpen, read = TiffDirectRead, close = TiffDirectClose;
    } else {
        std::vector<uint8_t> file(18, 0xEE);
        file.insert(file.end(), stream.begin(), stream.end());
        ASSERT_TRUE(testutil::WriteFile(dir.file("src"), file));
        f = OpenReader(dir.file("src"));
        if (c.format == FORMAT_BMP) {
            // The record has to come from AllocFar, not the stack, because FreeBitmap releases it
            // together with the bitmap.
            auto* d = static_cast<BmpDirectData*>(AllocFar(sizeof(BmpDirectData)));
            *d = BmpDirectData{0, 18};
            record = d;
            open = BmpDirectOpen, read = BmpDirectRead, close = BmpDirectClose;
        } else {
            auto* d = static_cast<TargaDirectData*>(AllocFar(sizeof(TargaDirectData)));
            *d = TargaDirectData{0, 18};
            record = d;
            open = TargaDirectOpen, read = TargaDirectRead, close = TargaDirectClose;
        }
    }
    ASSERT_GE(f, 0);
    // From here on the bitmap owns the file and the record; the test must not close or free either
    // itself.
    InstallDirectSource(&h, f, open, read, close, record, stride);

    std::vector<uint8_t> buf(h.rowBytes);
    auto check = [&](int row) {
        // Asks for a full bitmap row, which can be longer than the source's stride. The bytes
        // beyond the stride are not compared.
        int32_t got = GetBitmapRow(&h, buf.data(), int16_t(row), h.rowBytes);
        // The source row's bytes arrive; a row padded past an unpadded source may be cut at the data's end.
        ASSERT_GE(got, int32_t(stride)) << "row " << row;
        ASSERT_EQ(0, std::memcmp(buf.data(), stream.data() + size_t(row) * stride, stride)) << "row " << row;
    };
    for (int r = 0; r < c.height; ++r) check(r);
    // Going backwards, each row lies before the one just read, so data fetched for a later row
    // cannot simply be continued.
    for (int r = c.height - 1; r >= 0; --r) check(r);
    for (int r = 0; r < c.height; r += 3) check(r);
    EXPECT_EQ(PutBitmapRow(&h, buf.data(), 0, h.rowBytes), ERR_NO_MEMORY);   // read-only
    // One more than at the start, the source itself: reading rows in direct mode must not open a
    // further file.
    EXPECT_EQ(KernelOpenFiles(), leaks.files + 1);
    FreeBitmap(&h);   // cache, file, tables and record all go
    leaks.Check();
}

const DirectCase kDirectCases[] = {
    {"bmp_24bit_w1001", FORMAT_BMP, 1001, 120, 24, true},
    {"bmp_32bit_w12000_long_rows", FORMAT_BMP, 12000, 12, 32, true},
    {"targa_24bit_w5", FORMAT_TARGA, 5, 3000, 24, false},
    {"targa_16bit_w3001", FORMAT_TARGA, 3001, 50, 16, false},
    {"tiff_24bit_w1000", FORMAT_TIFF, 1000, 100, 24, false},
    {"tiff_8bit_w33", FORMAT_TIFF, 33, 4000, 8, false},
    {"tiff_1bit_w3", FORMAT_TIFF, 3, 5000, 1, false},
    {"tiff_24bit_w12000_long_rows", FORMAT_TIFF, 12000, 10, 24, false},
};

// The case name becomes part of the test name, so entries in the table may use only letters,
// digits and underscores and must differ from each other.
INSTANTIATE_TEST_SUITE_P(Sources, DirectBitmap, ::testing::ValuesIn(kDirectCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(DirectBitmap, CompressedSourceGivesNoBytes) {
    // What the readers refuse: should one slip through, rows come back empty, not garbage.
    testutil::ScratchDir dir;
    Leaks leaks;
    ASSERT_TRUE(testutil::WriteFile(dir.file("rle"), Random(5000, 9)));
    BitmapHandle h{};
    InitBitmapHandle(&h, 100, 10, 24);
    h.sourceFormat = FORMAT_TARGA;
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_DIRECT), 1);
    auto* d = static_cast<TargaDirectData*>(AllocFar(sizeof(TargaDirectData)));
    *d = TargaDirectData{1, 18};
    InstallDirectSource(&h, OpenReader(dir.file("rle")), TargaDirectOpen, TargaDirectRead, TargaDirectClose, d, 300);
    std::vector<uint8_t> buf(300);
    EXPECT_EQ(GetBitmapRow(&h, buf.data(), 0, 300), 0);
    // Row 9 would lie at 18 + 9 * 300 = 2718 and end at 3018, well within the 5000 bytes of the
    // file. The 0 therefore comes from the run-length flag and not from the end of the data.
    EXPECT_EQ(GetBitmapRow(&h, buf.data(), 9, 300), 0);
    FreeBitmap(&h);
    leaks.Check();
}

}  // namespace
