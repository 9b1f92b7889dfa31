// Bitmap handle, storage kinds and row access.
#include "imagelib/bitmap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "imagelib/bytes.h"
#include "imagelib/direct.h"
#include "imagelib/fileio.h"
#include "support/testutil.h"
#include "imagelib/imagecheck.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// The storage kinds the parameterised tests run through. Direct is the odd one out: its pixels
// stay in a source file and can't be written, so the tests branch on it before any Put call.
enum class Store { Memory, TempFile, Direct };

// Gives the readable part of the generated test names; any value other than the first two comes
// out as "Direct", so a new kind needs its own branch here.
const char* StoreName(Store s) {
    return s == Store::Memory ? "Memory" : s == Store::TempFile ? "TempFile" : "Direct";
}

// OpenDirect records this as pixelOffset, so row 0 lies at byte 54 of the source. Being non-zero,
// it makes a reader that forgets the offset return 0xEE junk instead of matching by luck.
constexpr uint32_t kRawHeader = 54;   // junk before the pixels of the raw direct-mode source

// The record is zeroed before InitBitmapHandle because that call leaves colorOrder and
// sourceFormat as it finds them; without the zeroing those two would hold stack garbage.
BitmapHandle NewHandle(int16_t width, int16_t height, int16_t bits) {
    BitmapHandle h{};
    InitBitmapHandle(&h, width, height, bits);
    return h;
}

// Rows are rowBytes long, so the padding after the last pixel is random too and is compared like
// the pixels. A fixed seed gives the same rows on every run, which keeps a failure repeatable.
Rows RandomRows(const BitmapHandle& h, uint32_t seed) {
    std::mt19937 rng(seed);
    Rows rows(h.height, std::vector<uint8_t>(h.rowBytes));
    for (auto& r : rows)
        for (auto& b : r) b = uint8_t(rng());
    return rows;
}

// Byte in the row where pixel x begins, rounded down. Below 8 bits several pixels share a byte: at
// 2 bits, x = 9 gives 18 / 8 = 2, the byte that holds pixels 8 to 11.
uint32_t XOffset(int bits, int x) { return uint32_t(x * bits / 8); }

// Returns -1 when stat fails, which the tests read as proof that a file has been deleted.
off_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A raw source file: kRawHeader bytes of junk, then the rows (stride bytes each) row 0 first.
std::string WriteRawSource(const testutil::ScratchDir& dir, const Rows& rows, uint32_t stride,
                           const char* name = "source.raw") {
    std::vector<uint8_t> bytes(kRawHeader, 0xEE);
    for (auto& r : rows) {
        // Copies at most the row's own length, so a stride above it never reads past the vector;
        // the next line then fills the difference with zeros. A shorter stride cuts the row. The
        // callers here pass the row length itself, so neither happens for them.
        bytes.insert(bytes.end(), r.begin(), r.begin() + std::min<size_t>(stride, r.size()));
        if (stride > r.size()) bytes.insert(bytes.end(), stride - r.size(), 0);
    }
    std::string path = dir.file(name);
    EXPECT_TRUE(testutil::WriteFile(path, bytes));
    return path;
}

// What a BMP reader does for direct mode, by hand: allocate, open, record, callbacks.
void OpenDirect(BitmapHandle* h, const std::string& path, uint16_t sourceRowSize) {
    // Must come before AllocateBitmap, which refuses STORAGE_DIRECT unless the source format is
    // one of those that support it.
    h->sourceFormat = FORMAT_BMP;
    ASSERT_EQ(AllocateBitmap(h, STORAGE_DIRECT), 1);
    ASSERT_TRUE(h->flags & BITMAP_DIRECT);
    HFILE f = OpenFileMode(path.c_str(), 0x8000, 0x100);
    ASSERT_GE(f, 0);
    // The record belongs to the handle once directUserData points to it: FreeBitmap closes the
    // source and leaves that pointer null, so the tests don't release it themselves.
    auto* data = static_cast<BmpDirectData*>(AllocFar(sizeof(BmpDirectData)));
    ASSERT_NE(data, nullptr);
    data->compression = 0;
    data->pixelOffset = kRawHeader;
    // storageHandle changes meaning with the storage kind: here it is the open source file, for
    // memory storage it is the global block.
    h->storageHandle = uint16_t(f);
    h->directOpen = BmpDirectOpen;
    h->directRead = BmpDirectRead;
    h->directClose = BmpDirectClose;
    h->directUserData = data;
    h->sourceRowSize = sourceRowSize;
}

// Fills a bitmap of the given store with rows (memory forwards, temporary file backwards).
void MakeStored(Store store, BitmapHandle* h, const Rows& rows, const testutil::ScratchDir& dir) {
    // Direct storage can't be filled through PutBitmapRow, so the rows go into a source file first
    // and the handle is opened on it. The stride equals rowBytes, which makes source rows and
    // bitmap rows the same length.
    if (store == Store::Direct) {
        OpenDirect(h, WriteRawSource(dir, rows, h->rowBytes), h->rowBytes);
        return;
    }
    ASSERT_EQ(AllocateBitmap(h, store == Store::Memory ? STORAGE_MEMORY : STORAGE_TEMP_FILE), 1);
    ASSERT_TRUE(h->flags & BITMAP_HAS_STORAGE);
    ASSERT_EQ((h->flags & BITMAP_IN_MEMORY) != 0, store == Store::Memory);
    ASSERT_EQ((h->flags & BITMAP_IN_TEMP_FILE) != 0, store == Store::TempFile);
    // Memory storage is left locked on return, and the caller unlocks it after its row calls. For
    // a temporary file the call returns 0 and is harmless, so the kinds need no branch.
    LockBitmap(h);
    for (int r = 0; r < h->height; ++r) {
        // With three rows, memory is filled 0, 1, 2 and the file 2, 1, 0. The backward order makes
        // the file's cache window move towards the start while it holds unwritten rows.
        int row = store == Store::Memory ? r : h->height - 1 - r;
        ASSERT_EQ(PutBitmapRow(h, rows[row].data(), int16_t(row), h->rowBytes), h->rowBytes) << "row " << row;
    }
}

void ExpectRow(BitmapHandle* h, const Rows& rows, int row) {
    // Eight spare bytes follow the row, all 0xA5. The last check looks at the first of them, so a
    // copy even one byte too long shows up.
    std::vector<uint8_t> buf(h->rowBytes + 8, 0xA5);
    ASSERT_EQ(GetBitmapRow(h, buf.data(), int16_t(row), h->rowBytes), h->rowBytes) << "row " << row;
    ASSERT_EQ(0, std::memcmp(buf.data(), rows[row].data(), h->rowBytes)) << "row " << row;
    ASSERT_EQ(buf[h->rowBytes], 0xA5) << "row " << row;
}

// A block-size limit for the life of the object.
struct BlockLimit {
    // The destructor sets the limit to 0 and doesn't bring back an earlier one, so two of these
    // must not overlap.
    explicit BlockLimit(uint64_t bytes) { KernelSetBlockLimit(bytes); }
    ~BlockLimit() { KernelSetBlockLimit(0); }
};

using imagecheck::Leaks;

// ---- the table: kinds x depths x widths ---------------------------------------------

using RowCase = std::tuple<Store, int, int>;   // store, bits, width

class RowAccess : public ::testing::TestWithParam<RowCase> {};

// Runs one store, depth and width through whole-row reads, random spans, range errors and, where
// writing is possible, random writes. The vector rows is the model: it is changed alongside the
// bitmap and stays the reference for each later read.
TEST_P(RowAccess, AllKindsGiveTheSameRows) {
    auto [store, bits, width] = GetParam();
    testutil::ScratchDir tmp;
    // The direct source file lives apart from tmp, so the final check that tmp is empty speaks
    // only of the library's own temporary files.
    testutil::ScratchDir src;
    testutil::ScopedEnv env("TMP", tmp.path());
    // Made before the bitmap gets storage, because it holds the starting counts that Check
    // compares with after FreeBitmap.
    Leaks leaks;
    {
        BitmapHandle h = NewHandle(int16_t(width), 1, int16_t(bits));
        // Aims at about 150000 bytes, several times the 32768-byte cache window, so that the
        // window has to move. 3001 pixels of 32 bits make 12004-byte rows and 12 of them; one
        // pixel of 1 bit makes 4-byte rows, held to 2000. The one-row handle above exists just to
        // learn rowBytes.
        int height = std::clamp<int>(150000 / h.rowBytes, 3, 2000);
        h = NewHandle(int16_t(width), int16_t(height), int16_t(bits));
        // Bits are rounded up to bytes, then bytes to a multiple of 4: 13 pixels of 24 bits are 39
        // bytes and take 40.
        ASSERT_EQ(h.rowBytes, ((width * bits + 7) / 8 + 3) / 4 * 4);
        // The seed is built from depth and width but not the store, so the three kinds are
        // compared with identical rows.
        Rows rows = RandomRows(h, uint32_t(bits * 100003 + width));
        MakeStored(store, &h, rows, src);

        for (int r = 0; r < height; ++r) ExpectRow(&h, rows, r);            // forwards
        for (int r = height - 1; r >= 0; --r) ExpectRow(&h, rows, r);       // backwards

        // Spans at random rows, pixels and counts (counts past the row's end are cut).
        std::mt19937 rng(uint32_t(width * 7 + bits));
        std::vector<uint8_t> buf(h.rowBytes + 16);
        for (int i = 0; i < 400; ++i) {
            int row = int(rng() % height);
            int x = int(rng() % (width + 1));
            uint32_t xo = XOffset(bits, x);
            uint16_t count = uint16_t(rng() % (h.rowBytes + 12));
            // A count running past the row is cut, not refused. Five pixels of 24 bits take 16
            // bytes; from pixel 4 (byte 12) a count of 10 moves 4.
            int32_t want = std::min<int32_t>(count, int32_t(h.rowBytes - xo));
            ASSERT_EQ(GetBitmapRowSpan(&h, buf.data(), int16_t(row), int16_t(x), count), want)
                << "row " << row << " x " << x;
            ASSERT_EQ(0, std::memcmp(buf.data(), rows[row].data() + xo, size_t(want))) << "row " << row << " x " << x;
        }

        // Outside the bitmap: ERR_RANGE, nothing moved; x = width is inside.
        std::vector<uint8_t> guard(h.rowBytes + 16, 0x5A);
        EXPECT_EQ(GetBitmapRow(&h, guard.data(), -1, h.rowBytes), ERR_RANGE);
        EXPECT_EQ(GetBitmapRow(&h, guard.data(), int16_t(height), h.rowBytes), ERR_RANGE);
        EXPECT_EQ(GetBitmapRowSpan(&h, guard.data(), 0, -1, h.rowBytes), ERR_RANGE);
        EXPECT_EQ(GetBitmapRowSpan(&h, guard.data(), 0, int16_t(width + 1), h.rowBytes), ERR_RANGE);
        EXPECT_EQ(PutBitmapRow(&h, guard.data(), int16_t(height), h.rowBytes), ERR_RANGE);
        EXPECT_EQ(PutBitmapRowSpan(&h, guard.data(), 0, int16_t(width + 1), h.rowBytes), ERR_RANGE);
        EXPECT_EQ(guard, std::vector<uint8_t>(h.rowBytes + 16, 0x5A));
        // Starting at x = width yields what lies from that byte to the row's end. For 5 pixels of
        // 24 bits that is 16 - 15 = 1 padding byte; for one pixel of 1 bit the offset rounds down
        // to 0 and the whole 4-byte row comes back.
        EXPECT_EQ(GetBitmapRowSpan(&h, buf.data(), 0, int16_t(width), h.rowBytes),
                  int32_t(h.rowBytes - XOffset(bits, width)));

        if (store == Store::Direct) {
            EXPECT_EQ(PutBitmapRow(&h, buf.data(), 0, h.rowBytes), ERR_NO_MEMORY);   // read-only
        } else {
            // Spans written at random places, then every row read back against the model.
            for (int i = 0; i < 300; ++i) {
                int row = int(rng() % height);
                int x = int(rng() % (width + 1));
                uint32_t xo = XOffset(bits, x);
                uint16_t count = uint16_t(rng() % (h.rowBytes + 12));
                for (auto& b : buf) b = uint8_t(rng());
                int32_t want = std::min<int32_t>(count, int32_t(h.rowBytes - xo));
                ASSERT_EQ(PutBitmapRowSpan(&h, buf.data(), int16_t(row), int16_t(x), count), want);
                // The model is overwritten from the byte holding pixel x, not from the pixel's own
                // bits. At 1 bit, a write at x = 13 starts at byte 1 and so replaces pixels 8 to
                // 12 as well.
                std::memcpy(rows[row].data() + xo, buf.data(), size_t(want));
            }
            // Besides checking the spans, reading every row moves the file's window away from the
            // last changes, so they have to reach the file and come back.
            for (int r = height - 1; r >= 0; --r) ExpectRow(&h, rows, r);
        }
        UnlockBitmap(&h);
        FreeBitmap(&h);
        // Flags of every kind are tested together, since a stale one would make a later call treat
        // the freed handle as having storage.
        EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY | BITMAP_IN_TEMP_FILE | BITMAP_DIRECT), 0);
    }
    leaks.Check();
    EXPECT_TRUE(tmp.list().empty());
}

// Builds names such as TempFile_24bit_w13. Google Test accepts just letters, digits and
// underscores here, and the names must be unique within the suite.
std::string RowCaseName(const ::testing::TestParamInfo<RowCase>& info) {
    auto [store, bits, width] = info.param;
    return std::string(StoreName(store)) + "_" + std::to_string(bits) + "bit_w" + std::to_string(width);
}

// The three lists follow the member order of RowCase and give 3 x 7 x 8 = 168 cases. The odd
// widths leave shallow depths ending inside a byte and make padding common: 3 pixels of 24 bits
// are 9 bytes in a 12-byte row.
INSTANTIATE_TEST_SUITE_P(KindsDepthsWidths, RowAccess,
                         ::testing::Combine(::testing::Values(Store::Memory, Store::TempFile, Store::Direct),
                                            ::testing::Values(1, 2, 4, 8, 16, 24, 32),
                                            ::testing::Values(1, 3, 5, 7, 13, 101, 1001, 3001)),
                         RowCaseName);

// ---- rows longer than the cache window --------------------------------------------------

class LongRows : public ::testing::TestWithParam<Store> {};

// Each row is 36000 bytes, more than the 32768-byte window, so no row can be served from a single
// window position. Reads and writes must still return the full count in both directions.
TEST_P(LongRows, AreMovedWholeForwardsAndBackwards) {
    Store store = GetParam();
    testutil::ScratchDir tmp, src;
    testutil::ScopedEnv env("TMP", tmp.path());
    Leaks leaks;
    {
        BitmapHandle h = NewHandle(12000, 40, 24);
        ASSERT_EQ(h.rowBytes, 36000);
        Rows rows = RandomRows(h, 12000);
        MakeStored(store, &h, rows, src);   // the temporary file is written backwards
        for (int r = 0; r < 40; ++r) ExpectRow(&h, rows, r);
        for (int r = 39; r >= 0; --r) ExpectRow(&h, rows, r);
        // Spans on both sides of the window size, and across it.
        std::vector<uint8_t> buf(36000);
        // Pixel 10922 starts at byte 32766 and pixel 10923 at 32769, either side of 32768.
        // Starting at 0 or 1 leaves more than a window to move, 5000 leaves 21000 bytes, and 12000
        // is the row's end, where the result is 0.
        for (int x : {0, 1, 5000, 10922, 10923, 11999, 12000}) {
            // Jumping from the last row to the first and then to the middle keeps one read from
            // being served by what the previous one left in the window.
            for (int row : {39, 0, 17}) {
                uint32_t xo = XOffset(24, x);
                int32_t want = int32_t(36000 - xo);
                ASSERT_EQ(GetBitmapRowSpan(&h, buf.data(), int16_t(row), int16_t(x), 36000), want) << x;
                ASSERT_EQ(0, std::memcmp(buf.data(), rows[row].data() + xo, size_t(want))) << x;
            }
        }
        if (store != Store::Direct) {
            // Written forwards now, with new contents, read back both ways.
            Rows again = RandomRows(h, 777);
            for (int r = 0; r < 40; ++r) ASSERT_EQ(PutBitmapRow(&h, again[r].data(), int16_t(r), 36000), 36000);
            for (int r = 39; r >= 0; --r) ExpectRow(&h, again, r);
            for (int r = 0; r < 40; ++r) ExpectRow(&h, again, r);
            // A span written from pixel 10000 to the row's end, backwards over the rows.
            for (int r = 39; r >= 0; --r) {
                // The value differs for each row, from 1 up to 118, so a span that lands in the
                // wrong row is noticed.
                for (auto& b : buf) b = uint8_t(r * 3 + 1);
                ASSERT_EQ(PutBitmapRowSpan(&h, buf.data(), int16_t(r), 10000, 36000), 6000);
                std::memset(again[r].data() + 30000, r * 3 + 1, 6000);
            }
            for (int r = 0; r < 40; ++r) ExpectRow(&h, again, r);
        }
        UnlockBitmap(&h);
        FreeBitmap(&h);
    }
    leaks.Check();
    EXPECT_TRUE(tmp.list().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, LongRows, ::testing::Values(Store::Memory, Store::TempFile, Store::Direct),
                         [](const auto& test) { return std::string(StoreName(test.param)); });

// ---- the hit test is on the pixel, not the row start --------------------------

class SpanPastWindow : public ::testing::TestWithParam<Store> {};

TEST_P(SpanPastWindow, RowStartsInWindowPixelBeyondIt) {
    Store store = GetParam();
    testutil::ScratchDir tmp, src;
    testutil::ScopedEnv env("TMP", tmp.path());
    BitmapHandle h = NewHandle(3000, 20, 24);   // 9000-byte rows: row 3 starts at 27000
    Rows rows = RandomRows(h, 3);
    MakeStored(store, &h, rows, src);
    std::vector<uint8_t> buf(9000);
    // Reading row 0 first fixes where the window lies. The cases below depend on it, which is why
    // the same read is repeated before each of them.
    ExpectRow(&h, rows, 0);   // window now [0, 32768) for the file kinds
    if (store == Store::TempFile) { EXPECT_EQ(h.cacheOffset, 0); }
    // Pixel 2000 of row 3 is byte 33000, past the window's end.
    ASSERT_EQ(GetBitmapRowSpan(&h, buf.data(), 3, 2000, 3000), 3000);
    EXPECT_EQ(0, std::memcmp(buf.data(), rows[3].data() + 6000, 3000));
    // Row 3 from pixel 1 starts inside the window and straddles its end.
    ExpectRow(&h, rows, 0);
    // Bytes 27003 to 36000 are wanted, so 5765 come from the current window and the other 3232 lie
    // beyond it. The count of 9000 is cut to 8997 because pixel 1 starts 3 bytes into the row.
    ASSERT_EQ(GetBitmapRowSpan(&h, buf.data(), 3, 1, 9000), 8997);
    EXPECT_EQ(0, std::memcmp(buf.data(), rows[3].data() + 3, 8997));
    if (store != Store::Direct) {
        ExpectRow(&h, rows, 0);
        for (auto& b : buf) b = 0x77;
        ASSERT_EQ(PutBitmapRowSpan(&h, buf.data(), 3, 2000, 3000), 3000);
        std::memset(rows[3].data() + 6000, 0x77, 3000);
        // All rows are compared, not just row 3: a write that took the row start for the hit test
        // would place its bytes outside the window's range and could spoil a neighbour.
        for (int r = 0; r < 20; ++r) ExpectRow(&h, rows, r);
    }
    UnlockBitmap(&h);
    FreeBitmap(&h);
    EXPECT_TRUE(tmp.list().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, SpanPastWindow, ::testing::Values(Store::Memory, Store::TempFile, Store::Direct),
                         [](const auto& test) { return std::string(StoreName(test.param)); });

// ---- cache window placement ------------------------------------------------------

TEST(CacheWindow, BackwardsWriteFillsEachWindowOnce) {
    testutil::ScratchTmp tmp;
    BitmapHandle h = NewHandle(1000, 300, 24);   // 3000-byte rows, 900000 bytes
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_TEMP_FILE), 1);
    Rows rows = RandomRows(h, 9);
    // Collects each distinct window position in the order it appears. A position is added when
    // cacheOffset changes, so the length of the list counts the window moves.
    std::vector<int32_t> windows;
    for (int r = 299; r >= 0; --r) {
        ASSERT_EQ(PutBitmapRow(&h, rows[r].data(), int16_t(r), 3000), 3000);
        if (windows.empty() || windows.back() != h.cacheOffset) {
            windows.push_back(h.cacheOffset);
            // After the first row each new window ends at the end of the row written.
            if (windows.size() > 1) {
                // Row 298 ends at byte 897000, so its window starts at 864232. Row 289 starts at
                // 867000 and still fits; row 288 starts at 864000 and misses. Near the top the
                // start is held at 0: row 8 ends at 27000, less than a window.
                int32_t want = std::max(0, r * 3000 + 3000 - 32768);
                EXPECT_EQ(h.cacheOffset, want) << "row " << r;
            }
        }
    }
    // 900000 bytes, 10 whole rows (30000 bytes) per window after the first.
    EXPECT_EQ(windows.size(), size_t(1 + (299 + 9) / 10));
    // The window over the first rows is still unwritten at this point. Going forwards reads those
    // rows from the cache first, then forces them out when the window moves on.
    for (int r = 0; r < 300; ++r) ExpectRow(&h, rows, r);
    // Reading a temporary file forwards: each miss puts the window at the row's start.
    for (int r = 0; r < 300; ++r) {
        // With the window at 0, row 10 covers bytes 30000 to 33000 and straddles the end, so the
        // next window begins at 32768. Row 11 then starts at 33000, inside it. Both outcomes are
        // accepted for that reason.
        int32_t before = h.cacheOffset;
        ExpectRow(&h, rows, r);
        // A miss puts it at the row's start; a row straddling the end takes the next window.
        if (h.cacheOffset != before) { EXPECT_TRUE(h.cacheOffset == r * 3000 || h.cacheOffset == before + 32768) << r; }
    }
    FreeBitmap(&h);
}

TEST(CacheWindow, DirectBackwardsWindowEndsAtRowEnd) {
    testutil::ScratchDir src;
    BitmapHandle h = NewHandle(1000, 100, 24);
    Rows rows = RandomRows(h, 10);
    OpenDirect(&h, WriteRawSource(src, rows, 3000), 3000);
    for (int r = 99; r >= 0; --r) {
        int32_t before = h.cacheOffset;
        ExpectRow(&h, rows, r);
        // Row 99 is left out because no earlier window of this scan precedes it. The expected
        // value has no kRawHeader in it: cacheOffset counts from the first pixel row, not from the
        // start of the file.
        if (r != 99 && h.cacheOffset != before) {
            EXPECT_EQ(h.cacheOffset, std::max(0, r * 3000 + 3000 - 32768)) << "row " << r;
        }
    }
    FreeBitmap(&h);
}

// ---- record set-up --------------------------------------------------------------------

TEST(InitBitmapHandle, GeometryAndDefaults) {
    struct Case { int16_t width, bits; uint16_t rowBytes; int16_t bitsAfter; uint16_t colors; };
    // Fields are width, depth asked for, row bytes, depth stored and colour count. An unsupported
    // depth such as 12 is stored as 32 with 0 row bytes. 33 pixels of 1 bit need 5 bytes and take
    // 8; 21844 pixels of 24 bits give 65532, the largest multiple of 4 that 16 bits hold.
    const Case cases[] = {
        {1, 1, 4, 1, 2},     {5, 24, 16, 24, 0},  {12, 12, 0, 32, 1},  {7, 2, 4, 2, 4},     {9, 4, 8, 4, 16},
        {3, 8, 4, 8, 256},   {3, 16, 8, 16, 0},   {3, 32, 12, 32, 1},  {33, 1, 8, 1, 2},    {21844, 24, 65532, 24, 0},
        {21845, 24, 0, 24, 0},   // 65535 bytes would not fit the 16-bit row-bytes field
    };
    for (const Case& c : cases) {
        BitmapHandle h{};
        // The record is deliberately filled with leftovers, so the checks below tell the fields
        // that the call resets from the ones it keeps.
        h.flags = 0xFFFF;
        h.colorOrder = COLOR_ORDER_BGR;
        h.sourceFormat = FORMAT_TIFF;
        h.ditherMethod = 3;
        h.currentRow = 5;
        h.rowOrder = ROW_ORDER_BOTTOM_UP;
        InitBitmapHandle(&h, c.width, 10, c.bits);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.bits));
        EXPECT_EQ(h.rowBytes, c.rowBytes);
        EXPECT_EQ(h.bitsPerPixel, c.bitsAfter);
        EXPECT_EQ(h.imageSize, uint32_t(c.rowBytes) * 10);
        EXPECT_EQ(h.colorCount, c.colors);
        EXPECT_EQ(h.flags, BITMAP_ACTUAL_SIZE);
        // These two survive the call, so a reader may set them beforehand, and a handle used again
        // carries them over from its last image.
        EXPECT_EQ(h.colorOrder, COLOR_ORDER_BGR);
        EXPECT_EQ(h.sourceFormat, FORMAT_TIFF);
        EXPECT_EQ(h.ditherMethod, 0);
        EXPECT_EQ(h.currentRow, 0);
        EXPECT_EQ(h.rowOrder, ROW_ORDER_TOP_DOWN);
    }
    EXPECT_EQ(ComputeRowBytes(10, 12), 0);
    EXPECT_EQ(ComputeRowBytes(0, 8), 0);
    EXPECT_EQ(ComputeRowBytes(-5, 8), 0);
    // 32769 bytes round up to 32772, which is above 32767: the result must not pass through a
    // signed 16-bit value.
    EXPECT_EQ(ComputeRowBytes(10923, 24), 32772);
}

TEST(CheckBitmapGeometry, Table) {
    struct Case { int32_t width, height; int16_t bits; int16_t want; };
    // Sizes come in as 32-bit values so that 32768 can be refused before it is narrowed. 16383
    // pixels of 32 bits by 32767 rows is 2147287044 bytes, just under 2^31. At 16 bits, 32767
    // pixels need 65534 bytes, padded to 65536, and are refused.
    const Case cases[] = {
        {1, 1, 1, 1},            {32767, 1, 8, 1},        {16383, 32767, 32, 1},  {21844, 10, 24, 1},
        {21845, 10, 24, ERR_FORMAT},   // 65535 bytes padded to 65536
        {30000, 10, 24, ERR_FORMAT},   // 90000 bytes (wraps to 24464)
        {16384, 1, 32, ERR_FORMAT},    {32767, 1, 16, ERR_FORMAT},  {32767, 1, 1, 1},
        {0, 10, 8, ERR_FORMAT},  {10, 0, 8, ERR_FORMAT},  {-1, 10, 8, ERR_FORMAT},   {10, -1, 8, ERR_FORMAT},
        {32768, 1, 1, ERR_FORMAT},     {1, 32768, 1, ERR_FORMAT},  {10, 10, 12, ERR_FORMAT}, {10, 10, 0, ERR_FORMAT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckBitmapGeometry(c.width, c.height, c.bits), c.want) << c.width << "x" << c.height << "x" << c.bits;
}

TEST(RowAccess, CountCutAndTwoBitOffsets) {
    BitmapHandle h = NewHandle(10, 4, 2);   // 3 bytes, padded to 4
    ASSERT_EQ(h.rowBytes, 4);
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_MEMORY), 1);
    ASSERT_TRUE(LockBitmap(&h));
    // Byte n holds n + 1, so the first byte read back tells where in the row the span began.
    uint8_t row[4] = {1, 2, 3, 4};
    EXPECT_EQ(PutBitmapRow(&h, row, 0, 100), 4);   // cut to the row
    uint8_t out[8] = {};
    EXPECT_EQ(GetBitmapRowSpan(&h, out, 0, 4, 100), 3);   // x/4 = byte 1
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(GetBitmapRowSpan(&h, out, 0, 9, 100), 2);   // byte 2
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(GetBitmapRowSpan(&h, out, 0, 10, 100), 2);  // x = width: byte 2, cut to the row's end
    // A count of 0 is a valid request that moves nothing; it isn't reported as an error.
    EXPECT_EQ(GetBitmapRow(&h, out, 0, 0), 0);
    UnlockBitmap(&h);
    // Unlocked memory storage still works (locked for the one call).
    EXPECT_EQ(GetBitmapRow(&h, out, 0, 4), 4);
    EXPECT_EQ(out[3], 4);
    FreeBitmap(&h);
    EXPECT_EQ(GetBitmapRow(&h, out, 0, 4), ERR_NO_MEMORY);   // no storage
}

TEST(RowAccess, InvalidDepthMovesNothing) {
    // Depth 12 leaves a handle with 0 row bytes and depth 32, yet allocating storage for it
    // succeeds. The row calls must then answer 0. At 32 bits, pixel 10 would be byte 40, far past
    // the empty row, so the length left must not go negative.
    BitmapHandle h = NewHandle(10, 4, 12);
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_MEMORY), 1);
    uint8_t out[8];
    EXPECT_EQ(GetBitmapRow(&h, out, 0, 8), 0);
    EXPECT_EQ(GetBitmapRowSpan(&h, out, 0, 10, 8), 0);
    FreeBitmap(&h);
}

// ---- lock, address, small accessors ------------------------------------------------------

TEST(Lock, OnceAndPixelAddress) {
    Leaks leaks;
    BitmapHandle h = NewHandle(5, 3, 24);
    EXPECT_EQ(LockBitmap(&h), 0);   // no storage
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_MEMORY), 1);
    EXPECT_EQ(h.flags & BITMAP_LOCKED, 0);
    EXPECT_EQ(GetPixelAddress(&h, 0, 0), nullptr);   // not locked
    EXPECT_NE(LockBitmap(&h), 0);
    EXPECT_NE(LockBitmap(&h), 0);
    // The low byte of GlobalFlags is the block's lock count. It stays at 1 after two LockBitmap
    // calls, so one UnlockBitmap is enough however often the lock was asked for.
    EXPECT_EQ(GlobalFlags(HGLOBAL(h.storageHandle)) & 0xFF, 1u);   // a second call changes nothing
    uint8_t* base = static_cast<uint8_t*>(h.storagePointer);
    // The arguments are row, then pixel. Rows are 5 x 3 = 15 bytes padded to 16, so row 2, pixel 3
    // lies at 32 + 9 = 41.
    EXPECT_EQ(GetPixelAddress(&h, 2, 3), base + 2 * 16 + 9);
    EXPECT_EQ(GetPixelAddress(&h, 3, 0), nullptr);
    uint8_t px[3] = {7, 8, 9};
    EXPECT_EQ(PutBitmapRowSpan(&h, px, 1, 4, 3), 3);
    EXPECT_EQ(0, std::memcmp(GetPixelAddress(&h, 1, 4), px, 3));
    UnlockBitmap(&h);
    // The address is gone once the block is unlocked, so pointers from GetPixelAddress are valid
    // only between LockBitmap and UnlockBitmap.
    EXPECT_EQ(h.storagePointer, nullptr);
    EXPECT_EQ(h.flags & BITMAP_LOCKED, 0);
    EXPECT_EQ(GlobalFlags(HGLOBAL(h.storageHandle)) & 0xFF, 0u);
    LockBitmap(&h);
    FreeBitmap(&h);   // unlocks and frees
    EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY | BITMAP_LOCKED), 0);
    leaks.Check();
}

TEST(Accessors, SourceRowBytesPositionDither) {
    BitmapHandle h = NewHandle(10, 2, 1);
    h.sourceFormat = FORMAT_PCX;
    // Ten pixels of 1 bit fill 2 bytes, while the handle's own rows take 4: the source row length
    // isn't padded the way rowBytes is. The same holds for the 30 bytes below against 32.
    EXPECT_EQ(GetSourceRowBytes(&h), 2);
    InitBitmapHandle(&h, 10, 2, 24);
    h.sourceFormat = FORMAT_BMP_OS2;
    EXPECT_EQ(GetSourceRowBytes(&h), 30);
    h.sourceFormat = FORMAT_WMF;
    // The storage flags are set by hand with nothing behind them, to show that asking for the row
    // bytes of this format also clears them. BITMAP_GREY must come through untouched.
    h.flags |= BITMAP_HAS_STORAGE | BITMAP_DIRECT | BITMAP_GREY;
    EXPECT_EQ(GetSourceRowBytes(&h), 0);
    EXPECT_EQ(h.flags, BITMAP_ACTUAL_SIZE | BITMAP_GREY);   // the storage flags cleared
    SetBitmapPosition(&h, 12, -3);
    EXPECT_EQ(h.xPosition, 12);
    EXPECT_EQ(h.yPosition, -3);
    // The dither method takes no handle, so it is state shared by the whole program. The last line
    // puts it back to 0 so that other tests don't inherit 4.
    EXPECT_EQ(SetDitherMethod(4), 4);
    EXPECT_EQ(GetDitherMethod(), 4);
    EXPECT_EQ(SetDitherMethod(0), 0);
}

// ---- allocation and freeing ------------------------------------------------------------

TEST(Allocate, MemoryFallsBackToExactSizeTempFile) {
    testutil::ScratchTmp tmp;
    Leaks leaks;
    BitmapHandle h = NewHandle(101, 177, 24);   // 304-byte rows, 53808 bytes
    int16_t r;
    {
        // The limit is 53807 bytes, one too few for the image, so the memory block is refused and
        // the file takes over. It ends with this block, before any check runs.
        BlockLimit limit(h.imageSize - 1);   // the 32768-byte cache still fits
        r = AllocateBitmap(&h, STORAGE_MEMORY);
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_IN_TEMP_FILE), BITMAP_HAS_STORAGE | BITMAP_IN_TEMP_FILE);
    EXPECT_EQ(h.flags & BITMAP_IN_MEMORY, 0);
    EXPECT_EQ(LockBitmap(&h), 0);   // not a memory block
    auto names = tmp.list();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("VX", 0), 0u) << names[0];
    EXPECT_EQ(FileSize(tmp.file(names[0])), off_t(h.imageSize));
    // With a temporary file storagePointer is the path of that file, not pixel memory; code must
    // look at the flags before using it.
    EXPECT_STREQ(static_cast<const char*>(h.storagePointer), tmp.file(names[0]).c_str());
    EXPECT_EQ(h.cacheSize, ROW_CACHE_SIZE);
    FreeBitmap(&h);   // deletes the file
    EXPECT_TRUE(tmp.list().empty());
    EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_IN_TEMP_FILE), 0);
    EXPECT_EQ(h.storagePointer, nullptr);
    leaks.Check();
}

TEST(Allocate, TempFileIsExclusiveAndDeletedOnFree) {
    testutil::ScratchTmp tmp;
    Leaks leaks;
    BitmapHandle h = NewHandle(64, 64, 8);
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_TEMP_FILE), 1);
    // Copied into a string because FreeBitmap clears storagePointer, and the name is needed
    // afterwards to look for the file.
    std::string name = static_cast<const char*>(h.storagePointer);
    EXPECT_EQ(FileSize(name), 4096);
    EXPECT_LT(OpenFileMode(name.c_str(), 0x8000, 0), 0);   // exclusive
    std::vector<uint8_t> row(64, 0x42);
    // 4096 bytes fit in one cache window, so these writes stay in the cache and are still
    // unwritten when the bitmap is freed.
    for (int r = 0; r < 64; ++r) PutBitmapRow(&h, row.data(), int16_t(r), 64);
    FreeBitmap(&h);   // the dirty window is discarded, the file deleted
    EXPECT_EQ(FileSize(name), -1);
    EXPECT_TRUE(tmp.list().empty());
    leaks.Check();
}

TEST(Allocate, DirectRefusedForOtherFormats) {
    Leaks leaks;
    for (int16_t format : std::initializer_list<int16_t>{FORMAT_PCX, FORMAT_GIF, FORMAT_VORN, 0}) {
        BitmapHandle h = NewHandle(10, 10, 24);
        h.sourceFormat = format;
        EXPECT_EQ(AllocateBitmap(&h, STORAGE_DIRECT), ERR_NO_MEMORY) << format;
        EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_DIRECT | BITMAP_IN_MEMORY | BITMAP_IN_TEMP_FILE), 0);
        EXPECT_EQ(h.cachePointer, nullptr);
        uint8_t out[32];
        EXPECT_EQ(GetBitmapRow(&h, out, 0, 30), ERR_NO_MEMORY);
        // Freeing a handle whose allocation was refused is allowed and changes no count, so
        // callers need no separate path for it.
        FreeBitmap(&h);
    }
    for (int16_t format : std::initializer_list<int16_t>{FORMAT_TIFF, FORMAT_TARGA, FORMAT_BMP}) {
        BitmapHandle h = NewHandle(10, 10, 24);
        h.sourceFormat = format;
        EXPECT_EQ(AllocateBitmap(&h, STORAGE_DIRECT), 1);
        // Direct mode doesn't set BITMAP_HAS_STORAGE, so a test of that flag alone would take such
        // a bitmap for an empty one.
        EXPECT_EQ(h.flags & (BITMAP_DIRECT | BITMAP_ROWS_IN_PLACE), BITMAP_DIRECT | BITMAP_ROWS_IN_PLACE);
        EXPECT_EQ(h.flags & BITMAP_HAS_STORAGE, 0);
        EXPECT_NE(h.cachePointer, nullptr);
        FreeBitmap(&h);   // no file handed over yet: only the cache goes
        EXPECT_EQ(h.flags & BITMAP_DIRECT, 0);
        EXPECT_EQ(h.cachePointer, nullptr);
    }
    leaks.Check();
}

TEST(Allocate, UnknownKindAndForbiddenFile) {
    Leaks leaks;
    BitmapHandle h = NewHandle(10, 10, 8);
    EXPECT_EQ(AllocateBitmap(&h, 0), ERR_NO_MEMORY);
    EXPECT_EQ(AllocateBitmap(&h, 0x200), ERR_NO_MEMORY);
    // The 0x100 bit forbids the file, and a temporary-file request has nothing else to use, so it
    // is refused outright.
    EXPECT_EQ(AllocateBitmap(&h, STORAGE_TEMP_FILE | 0x100), ERR_NO_MEMORY);
    EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_IN_TEMP_FILE), 0);
    leaks.Check();
}

// Memory without the file fallback: the block when it can be had, else a refusal.
TEST(Allocate, MemoryOnlyNeverFallsBackToAFile) {
    testutil::ScratchTmp tmp;
    Leaks leaks;
    BitmapHandle h = NewHandle(100, 100, 24);
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_MEMORY | 0x100), 1);
    EXPECT_NE(h.flags & BITMAP_IN_MEMORY, 0);
    FreeBitmap(&h);
    // The image needs 300 x 100 = 30000 bytes, so a limit of 1000 refuses the block. The limit is
    // lifted straight after the call so that it can't affect other tests.
    KernelSetBlockLimit(1000);
    EXPECT_EQ(AllocateBitmap(&h, STORAGE_MEMORY | 0x100), ERR_NO_MEMORY);
    KernelSetBlockLimit(0);
    EXPECT_EQ(h.flags & (BITMAP_HAS_STORAGE | BITMAP_IN_TEMP_FILE), 0);
    EXPECT_TRUE(tmp.list().empty());
    leaks.Check();
}

TEST(Free, DirectClosesTheSourceFile) {
    testutil::ScratchDir src;
    Leaks leaks;
    BitmapHandle h = NewHandle(7, 5, 24);
    Rows rows = RandomRows(h, 5);
    OpenDirect(&h, WriteRawSource(src, rows, h.rowBytes), h.rowBytes);
    // The file handle is saved first, because reading through it after FreeBitmap is how the test
    // shows that the file was closed.
    HFILE f = HFILE(h.storageHandle);
    EXPECT_EQ(KernelOpenFiles(), leaks.files + 1);
    ExpectRow(&h, rows, 4);
    FreeBitmap(&h);
    EXPECT_EQ(h.flags & (BITMAP_DIRECT | BITMAP_HAS_STORAGE), 0);
    EXPECT_EQ(h.directUserData, nullptr);
    uint8_t b;
    EXPECT_EQ(_lread(f, &b, 1), UINT(HFILE_ERROR));   // closed
    leaks.Check();
    FreeBitmap(&h);   // a second free does nothing
    leaks.Check();
}

// ---- faults: clear code, nothing leaked, no file left ---------------------------------------

void ExpectCleanFailure(BitmapHandle* h, int16_t result, const Leaks& leaks, const testutil::ScratchDir& tmp) {
    // Called straight after the failed AllocateBitmap, without FreeBitmap in between: the
    // allocation has to undo its own partial work. EXPECT is used throughout so that one failure
    // doesn't hide the rest.
    EXPECT_EQ(result, ERR_NO_MEMORY);
    EXPECT_EQ(h->flags & (BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY | BITMAP_IN_TEMP_FILE | BITMAP_DIRECT), 0);
    EXPECT_EQ(h->cachePointer, nullptr);
    EXPECT_EQ(h->storagePointer, nullptr);
    leaks.Check();
    EXPECT_TRUE(tmp.list().empty());
}

TEST(Faults, TempFileCannotBeNamedCreatedOrExtended) {
    testutil::ScratchTmp tmp;
    Leaks leaks;
    for (KernelFault fault : {FAULT_TEMP_NAME, FAULT_OPEN, FAULT_EXTEND}) {
        for (uint16_t kind : std::initializer_list<uint16_t>{STORAGE_TEMP_FILE, 0x80}) {
            BitmapHandle h = NewHandle(200, 200, 24);
            // The number says which call of that type fails, counting from 1, and 0 switches the
            // fault off. It is switched off before the checks, which must run undisturbed.
            KernelFailCall(fault, 1);
            int16_t r = AllocateBitmap(&h, kind);
            KernelFailCall(fault, 0);
            SCOPED_TRACE("fault " + std::to_string(fault));
            ExpectCleanFailure(&h, r, leaks, tmp);
        }
        // Memory storage that falls back to the file fails the same way.
        BitmapHandle h = NewHandle(200, 200, 24);
        // The image takes 600 x 200 = 120000 bytes and the cache 32768. A limit of 40000 thus
        // refuses the first and allows the second, and the injected fault is met on the file path.
        KernelSetBlockLimit(40000);   // below the image, above the cache
        KernelFailCall(fault, 1);
        int16_t r = AllocateBitmap(&h, STORAGE_MEMORY);
        KernelFailCall(fault, 0);
        KernelSetBlockLimit(0);
        ExpectCleanFailure(&h, r, leaks, tmp);
    }
}

TEST(Faults, FileSizeLimitStopsTheExtension) {
    // A real refusal, not an injected one: the process may not make files above 1 MB.
    testutil::ScratchTmp tmp;
    Leaks leaks;
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write or extension returns an error that AllocateBitmap can report.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. A process without privileges can't raise its hard limit
    // again, so touching that would make the restore fail.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    BitmapHandle h = NewHandle(1000, 1000, 24);   // 3 MB
    int16_t r = AllocateBitmap(&h, STORAGE_TEMP_FILE);
    // 30000 bytes, far below the limit. It shows that the refusal depends on the size of the image
    // and that the failed attempt doesn't block the next one.
    BitmapHandle fits = NewHandle(100, 100, 24);
    int16_t r2 = AllocateBitmap(&fits, STORAGE_TEMP_FILE);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r2, 1);   // an image under the limit still gets its file
    FreeBitmap(&fits);
    ExpectCleanFailure(&h, r, leaks, tmp);
}

TEST(Faults, NonexistentTmpUsesTheSystemTemporaryDirectory) {
    testutil::ScratchDir cwd, sys;
    testutil::ScopedEnv env("TMP", cwd.file("no/such/dir"));
    testutil::ScopedEnv envSys("TMPDIR", sys.path());
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // Working from an empty scratch directory makes a stray file visible: if the fallback wrote to
    // the current directory, cwd.list() would show it.
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    Leaks leaks;
    BitmapHandle h = NewHandle(50, 50, 8);
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_TEMP_FILE), 1);
    EXPECT_TRUE(cwd.list().empty());   // never the current directory
    auto names = sys.list();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("VX", 0), 0u);
    FreeBitmap(&h);
    EXPECT_TRUE(sys.list().empty());
    // And when the file cannot be created there either.
    KernelFailCall(FAULT_OPEN, 1);
    int16_t r = AllocateBitmap(&h, STORAGE_TEMP_FILE);
    KernelFailCall(FAULT_OPEN, 0);
    EXPECT_EQ(r, ERR_NO_MEMORY);
    EXPECT_TRUE(cwd.list().empty());
    leaks.Check();
    // The working directory belongs to the whole process, so later tests would run in the scratch
    // directory without this.
    ASSERT_EQ(::chdir(old), 0);
}

TEST(Faults, AllocationFailsAtEveryStep) {
    testutil::ScratchDir tmp, src;
    testutil::ScopedEnv env("TMP", tmp.path());
    struct Case { const char* name; uint16_t kind; uint64_t blockLimit; int16_t format; };
    const Case cases[] = {
        {"temp file", STORAGE_TEMP_FILE, 0, 0},
        {"memory", STORAGE_MEMORY, 0, 0},
        {"memory falling back", STORAGE_MEMORY, 40000, 0},
        {"direct", STORAGE_DIRECT, 0, FORMAT_TARGA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Leaks leaks;
        int succeeded = 0, failed = 0;
        // Makes the first allocation fail, then the second, and so on to the sixth. Once n passes
        // the number of allocations made, the call succeeds; that is the success required after
        // the loop. If AllocateBitmap comes to need more than five, this bound must grow.
        for (int n = 1; n <= 6; ++n) {
            BitmapHandle h = NewHandle(300, 100, 24);
            h.sourceFormat = c.format;
            KernelSetBlockLimit(c.blockLimit);
            KernelFailCall(FAULT_GLOBAL_ALLOC, n);
            int16_t r = AllocateBitmap(&h, c.kind);
            KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
            KernelSetBlockLimit(0);
            if (r == 1) {
                ++succeeded;
                // A direct handle has no file or callbacks yet at this stage, so there are no rows
                // to move. For the others a write and read back shows that the storage works,
                // whichever kind it turned out to be.
                if (c.kind != STORAGE_DIRECT) {
                    std::vector<uint8_t> row(900, uint8_t(n)), back(900);
                    LockBitmap(&h);
                    EXPECT_EQ(PutBitmapRow(&h, row.data(), 50, 900), 900);
                    EXPECT_EQ(GetBitmapRow(&h, back.data(), 50, 900), 900);
                    EXPECT_EQ(row, back);
                }
                FreeBitmap(&h);
                leaks.Check();
                EXPECT_TRUE(tmp.list().empty());
            } else {
                ++failed;
                SCOPED_TRACE("n = " + std::to_string(n));
                ExpectCleanFailure(&h, r, leaks, tmp);
            }
        }
        EXPECT_GE(succeeded, 1);
        // Plain memory storage is excused: when its block is refused, the temporary file can take
        // over and the call still succeeds, so failures aren't certain there.
        if (c.kind != STORAGE_MEMORY || c.blockLimit != 0) { EXPECT_GE(failed, 1); }
    }
}

TEST(Faults, ReadAndWriteFailuresDuringRowAccess) {
    testutil::ScratchTmp tmp;
    Leaks leaks;
    BitmapHandle h = NewHandle(1000, 100, 24);
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_TEMP_FILE), 1);
    std::vector<uint8_t> row(3000, 1);
    KernelFailCall(FAULT_READ, 1);   // a fill that reads less than the file holds is ERR_READ, not zeros
    EXPECT_EQ(GetBitmapRow(&h, row.data(), 10, 3000), ERR_READ);
    KernelFailCall(FAULT_READ, 0);
    // The same read now succeeds, so a failed fill must not leave the cache marked as holding the
    // row.
    EXPECT_EQ(GetBitmapRow(&h, row.data(), 10, 3000), 3000);
    KernelFailCall(FAULT_READ, 1);   // and so for the fill a write needs
    EXPECT_EQ(PutBitmapRow(&h, row.data(), 50, 3000), ERR_READ);
    KernelFailCall(FAULT_READ, 0);
    EXPECT_EQ(PutBitmapRow(&h, row.data(), 50, 3000), 3000);
    std::vector<uint8_t> marked(3000, 7);
    // The value 7 is written to no other row, so finding it later proves that this row's bytes
    // survived the failed write-back.
    EXPECT_EQ(PutBitmapRow(&h, marked.data(), 60, 3000), 3000);
    KernelFailCall(FAULT_WRITE, 1);   // a failed write-back is the row call's ERR_WRITE
    EXPECT_EQ(GetBitmapRow(&h, row.data(), 0, 3000), ERR_WRITE);
    KernelFailCall(FAULT_WRITE, 0);
    EXPECT_EQ(GetBitmapRow(&h, row.data(), 0, 3000), 3000);   // the window stayed dirty: written now
    // The window has moved to row 0 by now, so row 60 has to come from the file, where the
    // repeated write-back put it.
    EXPECT_EQ(GetBitmapRow(&h, row.data(), 60, 3000), 3000);
    EXPECT_EQ(row, marked);
    FreeBitmap(&h);
    leaks.Check();
    EXPECT_TRUE(tmp.list().empty());
}

}  // namespace
