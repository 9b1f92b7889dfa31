// Group 3 one-dimensional codec: code tables, row coding, hostile strips, and
// strips coded by libtiff's own compression-2 coder.
#include "imagelib/ccitt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/tiffread.h"
#include "support/testutil.h"
#include "tests/support/peers.h"

namespace {

using Row = std::vector<uint8_t>;

// Bits as a string of '0' and '1', most significant first.
std::string Bits(const uint8_t* p, size_t n) {
    // Byte 0 bit 7 comes first, so 0x35 gives "00110101". Expected strings built from the code
    // tables can then be compared with coder output bit by bit.
    std::string s;
    for (size_t i = 0; i < n; ++i)
        for (int b = 7; b >= 0; --b) s += ((p[i] >> b) & 1) ? '1' : '0';
    return s;
}

// Codes sit right-aligned in their 16-bit entries, so the length decides how many low bits count
// and keeps the leading zeros. A 9-bit entry of 0x9B becomes "010011011", not "10011011".
std::string Code(const uint16_t* codes, const uint8_t* lengths, int index) {
    std::string s;
    for (int b = lengths[index] - 1; b >= 0; --b) s += ((codes[index] >> b) & 1) ? '1' : '0';
    return s;
}
// Entries 0 to 63 are terminating codes for runs of that length. From 64 on they are make-up codes
// for runs of 64 * (index - 63), so 64 stands for 64 pixels, 90 for 1728 and 103 for 2560.
std::string W(int index) { return Code(FAX_WHITE_CODES, FAX_WHITE_LENGTHS, index); }
std::string B(int index) { return Code(FAX_BLACK_CODES, FAX_BLACK_LENGTHS, index); }

// The bytes are kept whatever the result is, so a test can also look at how much a failed call had
// written.
struct Encoded {
    int16_t result;
    std::vector<uint8_t> bytes;
};

// Codes every row held in the given bytes, not just one: the row count is never passed, only the
// byte count and the width. The buffer handed to the coder is exactly as long as the limit it is
// told.
Encoded Encode(const Row& row, int16_t width, int16_t whiteIsOne = 0, uint16_t limit = 60000) {
    std::vector<uint8_t> out(limit);
    FaxEncoderState st{};
    InitFaxEncoder(&st, width, whiteIsOne);
    st.outputBuffer = out.data();
    st.outputLimit = limit;
    // A row of width 0 has no bytes, and its vector may have a null data pointer. One zero byte
    // gives the coder something to start from, and the expected output is then a single white run
    // of 0.
    Row padded = row;
    if (padded.empty()) padded.push_back(0);
    int16_t r = EncodeFaxRows(&st, padded.data(), uint32_t(padded.size()), 0);
    out.resize(st.outputIndex);
    return {r, out};
}

// The two lookup tables are built once and serve each Run, whatever the width. The destructor
// frees them, and a copy would hold the same pointers, so helpers take a Decoder by reference.
struct Decoder {
    FaxDecoderState st{};
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    Decoder() { EXPECT_EQ(InitFaxDecoder(&st), 1); }
    ~Decoder() {
        FreeFar(st.whiteTable);
        FreeFar(st.blackTable);
    }
    // Decodes rows from exactly the given bytes (a heap block of that size, so an
    // over-read is an ASan finding).
    int16_t Run(const std::vector<uint8_t>& code, int16_t width, int16_t rows, std::vector<uint8_t>* out) {
        std::vector<uint8_t> strip(code);
        // An empty strip is passed as a null pointer with a count of 0, so the decoder has to look
        // at the count before it reads.
        uint8_t* data = strip.empty() ? nullptr : new uint8_t[strip.size()];
        if (data) std::memcpy(data, strip.data(), strip.size());
        st.compressed = data;
        st.compressedBytes = uint32_t(strip.size());
        st.width = width;
        st.rowBytes = uint16_t((width + 7) / 8);
        // One extra byte serves as a guard behind the last row. The rows are filled with 0xEE too,
        // so a decoder that counted on zeroed memory would leave stray bits that the row
        // comparisons show.
        out->assign(size_t(st.rowBytes) * rows + 1, 0xEE);
        st.decoded = out->data();
        int16_t r = DecodeFaxRows(&st, rows);
        EXPECT_EQ(out->back(), 0xEE) << "wrote past the decoded strip";
        out->pop_back();
        // The state still points at this freed block and at the caller's vector afterwards. Each
        // Run sets both pointers anew, so code that calls DecodeFaxRows directly must set them as
        // well.
        delete[] data;
        return r;
    }
};

// Deterministic rows shaped like a scanned page: text-like runs, rules, speckle.
Row PageRow(int width, int y, uint32_t seed) {
    Row row(size_t((width + 7) / 8), 0);
    // The row depends only on width, y and seed, so a failure repeats exactly. Unsigned arithmetic
    // wraps, which the generator below relies on.
    uint32_t s = seed * 2654435761u + uint32_t(y) * 40503u + 1;
    auto next = [&] { s = s * 1103515245u + 12345u; return (s >> 16) & 0x7FFF; };
    // Up to 6 pixels are left white before the first run. Only each ninth row can begin that run
    // in black; on other rows the && skips the second draw from the generator.
    int x = int(next() % 7);
    bool black = (y % 9) == 0 && (next() & 1);
    while (x < width) {
        int len = black ? 1 + int(next() % 6) : 1 + int(next() % 40);
        // About one run in 50, of either colour, is stretched to between 100 and 3099 pixels,
        // which brings in make-up codes. The inner loop clips at the width, so padding bits stay
        // 0.
        if (next() % 50 == 0) len = 100 + int(next() % 3000);
        for (int i = x; i < x + len && i < width; ++i)
            if (black) row[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
        x += len;
        black = !black;
    }
    return row;
}

void SetBits(Row* row, int from, int to) {
    // The range is half open and bits are only ever set: 0 to 12 on a cleared row gives 0xFF,
    // 0xF0. An empty range touches nothing.
    for (int i = from; i < to; ++i) (*row)[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
}

// Row content within the width only (padding bits are not part of the picture).
Row Masked(Row row, int width) {
    // For width 45 the last byte has 5 picture bits, so byte 5 is masked with 0xF8. A multiple of
    // 8 must be skipped, as the index would then lie one past the end.
    if (width % 8) row[size_t(width / 8)] &= uint8_t(0xFF << (8 - width % 8));
    return row;
}

TEST(CcittTables, DecodeTablesHoldEveryCodeWithoutOverlap) {
    // The table is indexed by the next 13 bits of the strip, hence 8192 entries.
    std::vector<uint8_t> table(8192);
    const uint16_t* codes[2] = {FAX_WHITE_CODES, FAX_BLACK_CODES};
    const uint8_t* lengths[2] = {FAX_WHITE_LENGTHS, FAX_BLACK_LENGTHS};
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(BuildFaxDecodeTable(FAX_CODE_COUNT, codes[c], lengths[c], 13, table.data()), 1);
        size_t filled = 0;
        for (uint8_t e : table) filled += e != FAX_NO_CODE;
        size_t expect = 0;
        for (int i = 0; i < FAX_CODE_COUNT; ++i) {
            // A code of length L owns the 2^(13 - L) entries that begin with its bits. The 9-bit
            // white code 010011011 (0x9B) has shift 4 and fills 16 entries from 2480. This needs
            // lengths of at most 13.
            uint32_t shift = 13 - lengths[c][i];
            expect += size_t(1) << shift;
            EXPECT_EQ(table[size_t(codes[c][i]) << shift], i) << "colour " << c << " code " << i;
        }
        // Only the first entry of each code is compared above. If two codes shared entries, the
        // filled count would fall below the sum of their sizes, so the two checks work together.
        EXPECT_EQ(filled, expect) << "codes overlap (not prefix-free)";
        EXPECT_EQ(table[0], FAX_NO_CODE);   // EOL's leading zeros are no code
    }
}

TEST(CcittEncode, CodeSequences) {
    struct Case {
        const char* name;
        int width;
        int black_from, black_to;   // black pixels [from, to)
        std::string bits;
    };
    // Runs above 2623 repeat the 2560 code, then take one smaller make-up code if needed and a
    // terminating code. So 5300 is 2560 + 2560 + 128 + 52. In the 1800 case, 5 white pixels are
    // followed by 1731 black (1728 + 3) and 64 white (64 + 0).
    const Case cases[] = {
        {"width 0: one white run of 0", 0, 0, 0, W(0)},
        {"white 2624: make-up 2560, make-up 64, terminating 0", 2624, 0, 0, W(103) + W(64) + W(0)},
        {"white 64: make-up 64, terminating 0", 64, 0, 0, W(64) + W(0)},
        {"all black starts with white 0", 10, 0, 10, W(0) + B(10)},
        {"starts with black", 20, 0, 3, W(0) + B(3) + W(17)},
        {"width 1 white", 1, 0, 0, W(1)},
        {"width 1 black", 1, 0, 1, W(0) + B(1)},
        {"black make-up 1728 + 3", 1800, 5, 1736, W(5) + B(90) + B(3) + W(64) + W(0)},
        {"long black run 5300", 5300, 0, 5300, W(0) + B(103) + B(103) + B(65) + B(52)},
    };
    for (const Case& c : cases) {
        Row row(size_t((c.width + 7) / 8), 0);
        SetBits(&row, c.black_from, c.black_to);
        Encoded e = Encode(row, int16_t(c.width));
        ASSERT_EQ(e.result, 1) << c.name;
        // The coder fills a row's last byte with zero bits, so the expected string is padded
        // likewise: white 0 and black 1 take 8 + 3 = 11 bits and grow to 16.
        std::string want = c.bits;
        while (want.size() % 8) want += '0';
        EXPECT_EQ(Bits(e.bytes.data(), e.bytes.size()), want) << c.name;
    }
}

TEST(CcittEncode, WhiteIsOneSwapsTheRunSense) {
    Row row(2, 0);
    SetBits(&row, 0, 12);   // 12 one bits, 4 zero bits: white then black when white is one
    Encoded e = Encode(row, 16, 1);
    // No white run of 0 comes first here, since with this setting the leading one bits are
    // themselves the white run.
    std::string want = W(12) + B(4);
    while (want.size() % 8) want += '0';
    EXPECT_EQ(Bits(e.bytes.data(), e.bytes.size()), want);
}

TEST(CcittEncode, FirstPartialByteRunIsCappedAtItsBits) {
    // Bits 1111 0000 | 1111 1111: the white run from bit 4 is 4 long, not 8 or more.
    const uint8_t row[2] = {0xF0, 0xFF};
    // Counting starts in the middle of a byte, so the four one bits before the start must not
    // affect the result, and the run ends at bit 8 where the ones begin.
    EXPECT_EQ(CountRunFromBit(row, 4, 16, FAX_ZERO_RUNS), 4u);
    EXPECT_EQ(CountRunFromBit(row, 0, 16, FAX_ONE_RUNS), 4u);
    EXPECT_EQ(CountRunFromBit(row, 8, 13, FAX_ONE_RUNS), 5u);   // never past the end bit
    // Start equal to end is an empty range and gives 0, although the bit at that position is set.
    EXPECT_EQ(CountRunFromBit(row, 13, 13, FAX_ONE_RUNS), 0u);
    // Through the encoder: black 4, white 4, black 8.
    Encoded e = Encode(Row(row, row + 2), 16);
    std::string want = W(0) + B(4) + W(4) + B(8);
    while (want.size() % 8) want += '0';
    EXPECT_EQ(Bits(e.bytes.data(), e.bytes.size()), want);
}

TEST(CcittEncode, SeveralRowsInOneCallStartOnByteBoundaries) {
    std::vector<Row> rows = {PageRow(45, 0, 1), PageRow(45, 1, 1), PageRow(45, 2, 1)};
    Row all;
    std::vector<uint8_t> each;
    for (const Row& r : rows) {
        // 45 pixels take 6 bytes, so the joined block is 18 bytes and is coded as three rows.
        // Coded alone, each row is padded to a whole byte; equal output shows that the joined call
        // pads between rows too.
        Row m = Masked(r, 45);
        all.insert(all.end(), m.begin(), m.end());
        Encoded e = Encode(m, 45);
        each.insert(each.end(), e.bytes.begin(), e.bytes.end());
    }
    Encoded together = Encode(all, 45);
    ASSERT_EQ(together.result, 1);
    EXPECT_EQ(together.bytes, each);
}

TEST(CcittEncode, OutputLimitStopsWithoutOverrun) {
    // 0x55 starts with white, so each pixel pair costs 6 bits for white 1 and 3 for black 1. The
    // 1000 pairs need 9000 bits, or 1125 bytes, far above the limit of 100.
    Row row(250, 0x55);   // alternating pixels: about 4.5 code bits per pixel
    Encoded e = Encode(row, 2000, 0, 100);
    EXPECT_EQ(e.result, 0);
    EXPECT_LE(e.bytes.size(), 100u);
}

// The rows coded one after the other, then decoded as one strip: each comes back.
void ExpectRoundTrip(Decoder& d, const std::vector<Row>& rows, int width) {
    std::vector<uint8_t> code;
    for (const Row& r : rows) {
        Encoded e = Encode(r, int16_t(width));
        ASSERT_EQ(e.result, 1) << width;
        code.insert(code.end(), e.bytes.begin(), e.bytes.end());
    }
    std::vector<uint8_t> out;
    // The strip is the rows' separately padded codes in sequence, so the decoder must move to the
    // next byte boundary after each row. The comparison below also requires zeros in the padding
    // bits of its output.
    ASSERT_EQ(d.Run(code, int16_t(width), int16_t(rows.size()), &out), 1) << "width " << width;
    const size_t rb = size_t((width + 7) / 8);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Row(out.begin() + long(i * rb), out.begin() + long((i + 1) * rb)), Masked(rows[i], width))
            << "width " << width << " row " << i;
}

TEST(CcittRoundTrip, RowsOfManyShapes) {
    Decoder d;
    // The widths sit on either side of the steps in the coding: byte edges at 7, 8 and 9, the
    // first make-up code at 64, and 2623 (2560 + 63) as the longest run that a single make-up code
    // can cover.
    const int widths[] = {1, 7, 8, 9, 63, 64, 65, 1728, 2560, 2623, 2624, 2700, 5000};
    for (int width : widths) {
        std::vector<Row> rows;
        rows.push_back(Row(size_t((width + 7) / 8), 0));          // all white
        rows.push_back(Masked(Row(size_t((width + 7) / 8), 0xFF), width));   // all black
        Row alt(size_t((width + 7) / 8), 0xAA);
        rows.push_back(Masked(alt, width));                      // starts with black
        for (int y = 0; y < 6; ++y) rows.push_back(Masked(PageRow(width, y, 7), width));
        ExpectRoundTrip(d, rows, width);
    }
}

// Dithered rows: runs of 1 to 3 pixels, black about one pixel in `density` of 8.
Row DitherRow(int width, uint32_t seed, int density) {
    Row row(size_t((width + 7) / 8), 0);
    uint32_t s = seed * 2246822519u + 7;
    for (int x = 0; x < width; ++x) {
        s = s * 1103515245u + 12345u;
        // Three generator bits give 0 to 7, so density 4 makes about half of the pixels black and
        // density 7 all but about one in eight.
        if (int((s >> 16) & 7) < density) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    return row;
}

// Every width through the word-sized steps of both coders: runs that end at, or
// cross, the row's last word and its last bit.
TEST(CcittRoundTrip, DitheredRowsOfEveryWidth) {
    Decoder d;
    for (int width = 1; width <= 200; ++width) {
        std::vector<Row> rows;
        for (int density : {1, 4, 7}) rows.push_back(DitherRow(width, uint32_t(width * 3 + density), density));
        Row tail = Masked(DitherRow(width, uint32_t(width), 4), width);   // black to the last pixel
        // The last three pixels are forced to black, so that the final run ends exactly on the
        // row's last bit. The min keeps x from going negative at widths 1 and 2.
        for (int x = width - std::min(width, 3); x < width; ++x) tail[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        rows.push_back(tail);
        ExpectRoundTrip(d, rows, width);
    }
}

TEST(CcittDecode, HostileStrips) {
    Decoder d;
    Row page = PageRow(300, 1, 3);
    std::vector<uint8_t> good = Encode(page, 300).bytes;
    std::vector<uint8_t> two = good;
    two.insert(two.end(), good.begin(), good.end());

    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        int16_t width, rows, want;
    };
    // Padding is at most 7 bits, so dropping two bytes is sure to remove real code bits and not
    // just filler.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
    std::vector<uint8_t> eol = {0x00, 0x10, 0x00, 0x10};   // EOL codes: not accepted
    std::vector<uint8_t> zeros(40, 0);
    // White make-up 1728 repeated: the run passes a 100-pixel width.
    std::vector<uint8_t> overflow = {0x4D, 0x80};   // 010011011 then padding
    const Case cases[] = {
        {"valid row", good, 300, 1, 1},
        {"two rows", two, 300, 2, 1},
        {"rows beyond the strip", good, 300, 2, 0},
        {"truncated strip", truncated, 300, 1, 0},
        {"empty strip", {}, 300, 1, 0},
        {"EOL codes", eol, 300, 1, 0},
        {"all-zero bits", zeros, 300, 1, 0},
        {"run past the width ends the row", overflow, 100, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(d.Run(c.code, c.width, c.rows, &out), c.want) << c.name;
    }
    // A byte flipped anywhere never over-reads or overruns (ASan watches the blocks).
    for (size_t i = 0; i < two.size(); ++i)
        for (uint8_t x : {uint8_t(0xFF), uint8_t(0x01), uint8_t(0x80)}) {
            std::vector<uint8_t> bad = two;
            bad[i] ^= x;
            std::vector<uint8_t> out;
            // Some altered strips still decode to a full picture, so either result is accepted.
            // What counts is that the call returns, stays within the input block and leaves Run's
            // guard byte alone.
            int16_t r = d.Run(bad, 300, 2, &out);
            EXPECT_TRUE(r == 0 || r == 1);
        }
}

TEST(CcittDecode, WidthZeroWithoutRowBytes) {
    // Fuzzer crasher: rows of width 0 have no bytes, and no decoded strip to clear.
    Decoder d;
    // 0x35 is 00110101, the white code for a run of 0, so each byte is one complete row of width
    // 0.
    std::vector<uint8_t> code = {0x35, 0x35};   // two white runs of 0
    d.st.compressed = code.data();
    d.st.compressedBytes = uint32_t(code.size());
    // The state is filled by hand because Run always supplies an output buffer, and the null
    // pointer is the point of this case.
    d.st.decoded = nullptr;
    d.st.rowBytes = 0;
    d.st.width = 0;
    EXPECT_EQ(DecodeFaxRows(&d.st, 2), 1);
    EXPECT_EQ(DecodeFaxRows(&d.st, 3), 0);   // a third row is not in the strip
}

TEST(CcittDecode, NoTablesWithoutMemory) {
    FaxDecoderState st{};
    int live = KernelLiveBlocks();
    // The first pass fails the allocation of the first table. The second lets that one succeed and
    // fails the next, so the block already obtained has to be given back for the live count to
    // match.
    for (int n = 1; n <= 2; ++n) {
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        EXPECT_EQ(InitFaxDecoder(&st), -1);
        // Disarms the fault, so that it cannot hit a later allocation.
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        EXPECT_EQ(KernelLiveBlocks(), live);
    }
}

// libtiff's own compression-2 coder, through its shared library: writes the TIFF,
// then dumps each raw strip to DIR/sN.bin.
const char* kMaker = R"PY(
import ctypes, sys
pbm, out, phot, rps, sdir = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
data = open(pbm, 'rb').read()
parts = data.split(b'\n', 2)
w, h = map(int, parts[1].split())
bits = parts[2]
rb = (w + 7) // 8
lt = ctypes.CDLL('libtiff.so.6')
lt.TIFFOpen.restype = ctypes.c_void_p
lt.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
for f in ('TIFFWriteScanline', 'TIFFClose', 'TIFFNumberOfStrips', 'TIFFReadRawStrip', 'TIFFRawStripSize'):
    getattr(lt, f).argtypes = None
t = ctypes.c_void_p(lt.TIFFOpen(out.encode(), b'w'))
def setf(tag, v): lt.TIFFSetField(t, ctypes.c_uint32(tag), ctypes.c_int(v))
setf(256, w); setf(257, h); setf(258, 1); setf(277, 1); setf(259, 2); setf(262, phot); setf(278, rps)
for y in range(h):
    row = bits[y * rb:(y + 1) * rb]
    if phot == 1: row = bytes(255 - b for b in row)
    buf = ctypes.create_string_buffer(row, rb)
    if lt.TIFFWriteScanline(t, buf, ctypes.c_uint32(y), ctypes.c_uint16(0)) != 1: sys.exit(2)
lt.TIFFClose(t)
lt.TIFFRawStripSize.restype = ctypes.c_int64
lt.TIFFReadRawStrip.restype = ctypes.c_int64
t = ctypes.c_void_p(lt.TIFFOpen(out.encode(), b'r'))
n = lt.TIFFNumberOfStrips(t)
for s in range(n):
    size = lt.TIFFRawStripSize(t, ctypes.c_uint32(s))
    buf = ctypes.create_string_buffer(size)
    got = lt.TIFFReadRawStrip(t, ctypes.c_uint32(s), buf, ctypes.c_int64(size))
    open('%s/s%d.bin' % (sdir, s), 'wb').write(buf.raw[:got])
lt.TIFFClose(t)
print(n)
)PY";

TEST(CcittPeer, StripsCodedByLibtiffDecodeExactly) {
    std::string probe;
    REQUIRE_PEER(testutil::Run("python3 -c \"import ctypes; ctypes.CDLL('libtiff.so.6')\" 2>&1", &probe) == 0,
                 "libtiff.so.6 through python3 ctypes");
    testutil::ScratchDir dir;
    const int width = 2700, height = 23;   // above 2623: make-up 2560 codes in the peer's code
    std::vector<Row> rows;
    for (int y = 0; y < height; ++y) rows.push_back(Masked(PageRow(width, y, 11), width));
    rows[3] = Masked(Row(size_t((width + 7) / 8), 0xFF), width);   // all black
    rows[4] = Row(size_t((width + 7) / 8), 0);                     // all white
    // The densities work out as 1, 3, 5 and 7 for rows 5 to 8, from sparse to nearly solid black.
    for (int y = 5; y < 9; ++y) rows[size_t(y)] = Masked(DitherRow(width, uint32_t(y), 2 * y - 9), width);
    // Binary PBM has the same layout as Row: 1 is black, the high bit comes first and rows are
    // padded to bytes, so rows are appended unchanged. The script splits at the first two newlines
    // only, so the header must stay two lines long.
    std::string pbm = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<uint8_t> file(pbm.begin(), pbm.end());
    for (const Row& r : rows) file.insert(file.end(), r.begin(), r.end());
    ASSERT_TRUE(testutil::WriteFile(dir.file("in.pbm"), file));
    ASSERT_TRUE(testutil::WriteFile(dir.file("maker.py"), std::vector<uint8_t>(kMaker, kMaker + std::strlen(kMaker))));

    Decoder d;
    for (int photometric : {0, 1})
        for (int rps : {1, 8, height}) {
            std::string n;
            // Strip files of the previous round are deleted first, as a larger rows-per-strip
            // value writes fewer of them and old ones would be left behind.
            std::string cmd = "cd " + testutil::Quote(dir.path()) + " && rm -f s*.bin && python3 maker.py in.pbm out.tif " +
                              std::to_string(photometric) + " " + std::to_string(rps) + " .";
            ASSERT_EQ(testutil::Run(cmd, &n), 0) << cmd;
            int strips = std::stoi(n);
            // Rounded up: 23 rows at 8 per strip give 30 / 8 = 3 strips, the last holding 23 - 16
            // = 7 rows.
            ASSERT_EQ(strips, (height + rps - 1) / rps);
            for (int s = 0; s < strips; ++s) {
                int count = std::min(rps, height - s * rps);
                std::vector<uint8_t> code = testutil::ReadFile(dir.file("s" + std::to_string(s) + ".bin"));
                // Our coder gives the peer's bytes for the same bits.
                std::vector<uint8_t> ours;
                for (int i = 0; i < count; ++i) {
                    Row bits = rows[size_t(s * rps + i)];
                    // For photometric 1 the script inverts the rows before libtiff codes them, so
                    // original black pixels become white runs. Coding the uninverted bits with
                    // white as one gives the same runs, hence the same bytes.
                    Encoded e = Encode(bits, width, int16_t(photometric));
                    ours.insert(ours.end(), e.bytes.begin(), e.bytes.end());
                }
                EXPECT_EQ(ours, code) << "photometric " << photometric << " strip " << s;
                std::vector<uint8_t> out;
                ASSERT_EQ(d.Run(code, width, int16_t(count), &out), 1) << "strip " << s;
                size_t rb = size_t((width + 7) / 8);
                for (int i = 0; i < count; ++i) {
                    Row want = rows[size_t(s * rps + i)];
                    // Photometric 1 stores the inverted bits: the code's black runs are the
                    // 1 bits, which that photometric shows as white (libtiff agrees).
                    if (photometric == 1) {
                        // Inverting also turns the padding bits to 1, so they are masked off again
                        // before the comparison.
                        for (auto& b : want) b = uint8_t(~b);
                        want = Masked(want, width);
                    }
                    Row got(out.begin() + long(i * rb), out.begin() + long((i + 1) * rb));
                    ASSERT_EQ(got, want) << "photometric " << photometric << " rps " << rps << " row " << s * rps + i;
                }
            }
            // The whole file through the TIFF reader: the colour table of the photometric
            // value shows the picture the right way up either way (as libtiff does).
            BitmapHandle b{};
            ASSERT_EQ(LoadTiffImage(dir.file("out.tif").c_str(), &b, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
            ASSERT_EQ(b.bitsPerPixel, 1);
            Row stored(b.rowBytes);
            int off = 0;
            for (int y = 0; y < height; ++y) {
                GetBitmapRow(&b, stored.data(), int16_t(y), b.rowBytes);
                for (int x = 0; x < width; ++x) {
                    int bit = (stored[size_t(x / 8)] >> (7 - x % 8)) & 1;
                    // Blackness is read from the colour table, not from the stored bit, so the
                    // same check serves both photometric values.
                    bool black = b.colorTable[bit].red == 0;
                    bool want = (rows[size_t(y)][size_t(x / 8)] >> (7 - x % 8)) & 1;
                    // Mismatches are summed and checked once per file, which avoids up to 62100
                    // separate failure messages.
                    off += black != want;
                }
            }
            EXPECT_EQ(off, 0) << "photometric " << photometric << " rps " << rps;
            FreeBitmap(&b);
        }
}

}  // namespace
