// PCX reader, writer and stream writer: peer-made files against pcxtoppm, our files read
// back by peers, hand-made run-length fixtures, header refusals and sweeps.
#include "imagelib/pcx.h"

#include "imagelib/bytes.h"
#include "imagelib/readbuf.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/support/peers.h"

using namespace fmtcheck;
using testutil::Quote;

namespace {

inline int Shell(const std::string& c) { return testutil::Run(c); }

// GoogleTest builds a new fixture object for each test, so every test starts with its own scratch
// directory, and short names such as o.pcx can be reused from one test to the next.
class PcxTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("pcxtoppm", "ppmtopcx");
    }
    // Tests pass bare names through here so that what they and the shell commands write lands in
    // the scratch directory; results must go through Quote before they join a command line.
    std::string P(const std::string& n) { return dir.file(n); }
    testutil::ScratchTmp dir;
};

// A 128-byte header for width x height, b bits per plane, p planes, l bytes per line.
std::vector<uint8_t> Header(int w, int h, int b, int p, int l) {
    // Bytes not set here stay 0, which includes xmin and ymin at 4 to 7, so xmax and ymax are
    // simply the size minus one: a width of 3 stores 2. The 16 header colours from byte 16 also
    // stay 0, and a test that needs them fills them in afterwards.
    std::vector<uint8_t> hd(128, 0);
    hd[0] = 10, hd[1] = 5, hd[2] = 1, hd[3] = uint8_t(b);
    store_u16le(&hd[8], uint16_t(w - 1));
    store_u16le(&hd[10], uint16_t(h - 1));
    hd[65] = uint8_t(p);
    store_u16le(&hd[66], uint16_t(l));
    return hd;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Marker 12 and 256 triplets make 769 bytes, which belong at the very end of the file. Entry i is
// the grey (i, i, i), so a test can compare a decoded channel directly with the index byte it put
// in the file.
std::vector<uint8_t> GreyTrailer() {
    std::vector<uint8_t> t = {12};
    for (int i = 0; i < 256; ++i) t.insert(t.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    return t;
}

}  // namespace

TEST_F(PcxTest, PeerMadeFilesMatchPcxtoppm) {
    testutil::WritePnm(P("src.ppm"), MakeColor(37, 21));
    testutil::WritePnm(P("pal8.ppm"), MakePalette(31, 19, 200));
    testutil::WritePnm(P("pal16.ppm"), MakePalette(29, 13, 16));
    testutil::WritePnm(P("pal4.ppm"), MakePalette(23, 11, 4));
    WritePbm(P("bw.pbm"), 21, 9);
    struct Case { const char* name; std::string make; };
    const Case cases[] = {
        {"1x8 + palette (IM)", "convert " + Quote(P("pal8.ppm")) + " -type palette " + Quote(P("o.pcx"))},
        {"1x8 + palette (netpbm)", "ppmtopcx -8bit " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.pcx"))},
        {"3x8 (IM)", "convert " + Quote(P("src.ppm")) + " " + Quote(P("o.pcx"))},
        {"3x8 (netpbm)", "ppmtopcx -24bit " + Quote(P("src.ppm")) + " > " + Quote(P("o.pcx"))},
        {"4x1", "ppmtopcx " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.pcx"))},
        {"1x4 packed", "ppmtopcx -packed " + Quote(P("pal16.ppm")) + " > " + Quote(P("o.pcx"))},
        {"1x2 packed", "ppmtopcx -packed " + Quote(P("pal4.ppm")) + " > " + Quote(P("o.pcx"))},
        {"1x1", "ppmtopcx " + Quote(P("bw.pbm")) + " > " + Quote(P("o.pcx"))},
    };
    // Each case overwrites o.pcx and want.ppm. The ASSERTs stop the test when a command fails;
    // otherwise the files of the case before would be compared and could pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Shell(c.make + " 2>/dev/null"), 0);
        Pnm want, got;
        ASSERT_TRUE(PeerDecode("pcxtoppm " + Quote(P("o.pcx")), P("want.ppm"), &want));
        ASSERT_EQ(LoadRgb(LoadPcxImage, P("o.pcx"), &got), 1);
        EXPECT_EQ(Diff(got, want), 0);
        // The second load asks for temporary-file storage and must give the same pixels as the one
        // in memory.
        ASSERT_EQ(LoadRgb(LoadPcxImage, P("o.pcx"), &got, STORAGE_TEMP_FILE), 1);
        EXPECT_EQ(Diff(got, want), 0);
    }
    // Outside the supported plane and bit pairs.
    const std::string refused[] = {
        "ppmtopcx " + Quote(P("pal4.ppm")),                       // 2 planes x 1 bit
        "ppmtopcx -planes=3 " + Quote(P("pal4.ppm")),             // 3 planes x 1 bit
    };
    // These files are well formed, so the peer tool must succeed in making them; the reader has to
    // turn them down on the pair of planes and bits alone.
    for (const std::string& make : refused) {
        ASSERT_EQ(Shell(make + " > " + Quote(P("r.pcx")) + " 2>/dev/null"), 0);
        BitmapHandle h{};
        EXPECT_EQ(LoadPcxImage(P("r.pcx").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_FORMAT) << make;
    }
    // With a start position of 0, rfind can match only at the beginning of the name, so a result
    // of 0 means the name starts with VX. No such file may remain after the loads above.
    for (const std::string& n : dir.list()) EXPECT_NE(n.rfind("VX", 0), 0u) << n;
}

TEST_F(PcxTest, HandMadeFiles) {
    // A run that crosses plane lines and rows decodes as if it did not.
    {
        // Two rows of 4 bytes make 8, and 0xC8 is a run of 8 (0xC8 - 0xC0). The single run
        // therefore covers three pixels and a padding byte, twice, and a decoder that ended runs
        // at each row would lack data for the second.
        auto f = Cat(Cat(Header(3, 2, 8, 1, 4), {0xC8, 0x05}), GreyTrailer());
        testutil::WriteFile(P("run.pcx"), f);
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadPcxImage, P("run.pcx"), &got), 1);
        for (uint8_t v : got.pixels) EXPECT_EQ(v, 5);
    }
    // A count byte of 192 consumes its value and emits nothing.
    {
        // 0xC0 has a count of 0, so 0x99 must be swallowed and the literals 7 and 8 become the two
        // pixels. Were 0x99 taken as data, the first pixel would be 153. Index 3 below is the red
        // byte of the second pixel.
        auto f = Cat(Cat(Header(2, 1, 8, 1, 2), {0xC0, 0x99, 0x07, 0x08}), GreyTrailer());
        testutil::WriteFile(P("c0.pcx"), f);
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadPcxImage, P("c0.pcx"), &got), 1);
        EXPECT_EQ(got.pixels[0], 7);
        EXPECT_EQ(got.pixels[3], 8);
    }
    // Two equal header colours: entry 1 becomes the complement of entry 0.
    {
        // With both entries at (10, 20, 30) the two pixel values would look the same. The
        // complement is 255 minus each channel, which gives 245, 235 and 225.
        auto hd = Header(8, 1, 1, 1, 2);
        hd[16] = 10, hd[17] = 20, hd[18] = 30, hd[19] = 10, hd[20] = 20, hd[21] = 30;
        testutil::WriteFile(P("mono.pcx"), Cat(hd, {0x0F, 0x00}));
        BitmapHandle h{};
        ASSERT_EQ(LoadPcxImage(P("mono.pcx").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
        EXPECT_EQ(h.colorCount, 2);
        EXPECT_EQ(h.colorTable[1].red, 245);
        EXPECT_EQ(h.colorTable[1].green, 235);
        EXPECT_EQ(h.colorTable[1].blue, 225);
        FreeBitmap(&h);
    }
    // Bytes per line far above the width: accepted, decoded within its buffer.
    {
        // The run 0xC4 0x09 supplies only the four visible pixels of a first line that claims
        // 65535 bytes, so the check is limited to a pixel that this run is sure to cover.
        auto f = Cat(Header(4, 2, 8, 1, 65535), {0xC4, 0x09});
        f = Cat(f, GreyTrailer());
        testutil::WriteFile(P("wide.pcx"), f);
        Pnm got;
        ASSERT_EQ(LoadRgb(LoadPcxImage, P("wide.pcx"), &got), 1);
        EXPECT_EQ(got.pixels[0], 9);
    }
    // A truncated file leaves the rows it lacks zero and still loads.
    {
        // Each row is a red, a green and a blue line of 2 bytes. The three runs fill row 0 as (1,
        // 2, 3) twice, and the last byte, 4, is the first red of row 1, where the data ends.
        testutil::WriteFile(P("short.pcx"), Cat(Header(2, 3, 8, 3, 2), {0xC2, 0x01, 0xC2, 0x02, 0xC2, 0x03, 0x04}));
        BitmapHandle h{};
        Prefilled(&h, 2, 3, 24);
        ASSERT_EQ(LoadPcxImage(P("short.pcx").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
        LockBitmap(&h);
        const uint8_t* px = GetPixelAddress(&h, 0, 0);
        const uint8_t row0[6] = {1, 2, 3, 1, 2, 3};
        EXPECT_EQ(std::memcmp(px, row0, 6), 0);
        const uint8_t row1[6] = {4, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(px + h.rowBytes, row1, 6), 0);
        // Starts at the third row, for which the file has no data at all, and goes on to the end
        // of the image so that row padding is covered too.
        for (uint32_t i = 2u * h.rowBytes; i < h.imageSize; ++i) EXPECT_EQ(px[i], 0) << i;
        FreeBitmap(&h);
    }
}

TEST_F(PcxTest, RefusesBadHeaders) {
    // The run of 8 fills two rows of 4 bytes. Each case below changes one byte of this file, and
    // the "valid" case writes back the value already there, which shows that a refusal is due to
    // the changed byte.
    const auto good = Cat(Cat(Header(4, 2, 8, 1, 4), {0xC8, 0x01}), GreyTrailer());
    struct Case { const char* name; size_t at; int value; int16_t want; };
    const Case cases[] = {
        {"valid", 0, 10, 1},
        {"manufacturer 11", 0, 11, ERR_FORMAT},
        {"xmax below xmin", 4, 9, ERR_FORMAT},
        {"ymax below ymin", 6, 9, ERR_FORMAT},
        {"bytes per line below width", 66, 3, ERR_FORMAT},
        {"bytes per line 0", 66, 0, ERR_FORMAT},
        {"2 planes of 8 bits", 65, 2, ERR_FORMAT},
        {"4 planes of 8 bits", 65, 4, ERR_FORMAT},
        {"3 bits a plane", 3, 3, ERR_FORMAT},
        {"bad palette marker", good.size() - 769, 13, ERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = good;
        f[c.at] = uint8_t(c.value);
        testutil::WriteFile(P("h.pcx"), f);
        BitmapHandle h{};
        EXPECT_EQ(LoadPcxImage(P("h.pcx").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), c.want);
        // Storage must be present exactly when the load succeeds, so a caller has nothing to
        // release after a refusal.
        EXPECT_EQ(c.want == 1, (h.flags & BITMAP_HAS_STORAGE) != 0);
        FreeBitmap(&h);
    }
    // A 256-colour file too short to hold its palette.
    testutil::WriteFile(P("tiny.pcx"), Cat(Header(4, 2, 8, 1, 4), {0xC8, 0x01}));
    BitmapHandle h{};
    // The file is 130 bytes long, less than the 769 of marker and palette, and this counts as a
    // failed seek, whereas a wrong marker in a long enough file is ERR_READ.
    EXPECT_EQ(LoadPcxImage(P("tiny.pcx").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_SEEK);
    EXPECT_EQ(LoadPcxImage(nullptr, &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_NO_NAME);
    EXPECT_EQ(LoadPcxImage(P("none.pcx").c_str(), &h, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), ERR_OPEN);
}

TEST_F(PcxTest, Sweeps) {
    testutil::WritePnm(P("s.ppm"), MakePalette(9, 5, 16));
    ASSERT_EQ(Shell("ppmtopcx " + Quote(P("s.ppm")) + " > " + Quote(P("s.pcx")) + " 2>/dev/null"), 0);
    Pnm want;
    // The reference for the allocation sweep is this reader's own result, not a peer's; agreement
    // with pcxtoppm is tested separately above.
    ASSERT_EQ(LoadRgb(LoadPcxImage, P("s.pcx"), &want), 1);
    Sweep(LoadPcxImage, testutil::ReadFile(P("s.pcx")), P("x.pcx"), {1, ERR_FORMAT, ERR_READ, ERR_SEEK});
    AllocSweep(LoadPcxImage, P("s.pcx"), want);
}

TEST_F(PcxTest, RunLengthCoder) {
    // A row can at worst double in size, when each byte is 192 or more and stands alone, so 64
    // bytes need up to 128 of the output buffer.
    uint8_t src[66], out[140];
    std::memset(src, 0x41, 64);
    // The count has six bits, so a run ends at 63 and becomes 0xFF 0x41. The one byte left over is
    // below 0xC0 and can be written as it is, without a count.
    EXPECT_EQ(EncodePcxRow(src, out, 64), 3u);   // a run of 63 and a run of 1
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x41);
    EXPECT_EQ(out[2], 0x41);
    src[0] = 0xC5, src[1] = 0x01;
    // 0xC5 written bare would be read as a count of 5, so it goes out as a run of one, 0xC1 0xC5;
    // the 0x01 after it needs one byte.
    EXPECT_EQ(EncodePcxRow(src, out, 2), 3u);    // a lone byte of 192 or more takes two
    EXPECT_EQ(out[0], 0xC1);
    EXPECT_EQ(out[1], 0xC5);
    EXPECT_EQ(EmitPcxRun(7, 0, out), 0u);
}

TEST_F(PcxTest, WrittenFilesReadBackByPcxtoppm) {
    // The bits field is the depth of the bitmap made from src, and target is the depth asked of
    // the writer; where they differ, the save also has to convert the pixels.
    struct Case { const char* name; Pnm src; int bits; int target; uint8_t order; };
    const Case cases[] = {
        {"24 from 24", MakeColor(37, 11), 24, 24, ROW_ORDER_TOP_DOWN},
        {"24 from 24 bottom-up", MakeColor(6, 5), 24, 24, ROW_ORDER_BOTTOM_UP},
        {"24 from 8", MakePalette(21, 7, 100), 8, 24, ROW_ORDER_TOP_DOWN},
        {"24 from 1", MakePalette(9, 4, 2), 1, 24, ROW_ORDER_TOP_DOWN},
        {"8 from 8, odd width", MakePalette(33, 9, 200), 8, 8, ROW_ORDER_TOP_DOWN},
        {"8 from 4", MakePalette(7, 9, 16), 4, 8, ROW_ORDER_BOTTOM_UP},
        {"8 from 2", MakePalette(7, 3, 4), 2, 8, ROW_ORDER_TOP_DOWN},
        {"4 from 4", MakePalette(11, 6, 16), 4, 4, ROW_ORDER_TOP_DOWN},
        {"4 from 1", MakePalette(11, 6, 2), 1, 4, ROW_ORDER_TOP_DOWN},
        {"1 from 1", MakePalette(19, 6, 2), 1, 1, ROW_ORDER_BOTTOM_UP},
        {"1 from 1 width 1", MakePalette(1, 3, 2), 1, 1, ROW_ORDER_TOP_DOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapHandle h{};
        ASSERT_TRUE(MakeBitmap(c.src, &h, c.bits, c.order));
        ASSERT_EQ(SavePcxImage(P("w.pcx").c_str(), &h, int16_t(c.target)), 1);
        auto f = testutil::ReadFile(P("w.pcx"));
        EXPECT_EQ(f[1], 5);
        EXPECT_EQ(f[2], 1);
        // The low byte is enough to tell whether bytes per line is even. A row 33 pixels wide at 8
        // bits therefore needs padding, while the header must still give the true width.
        EXPECT_EQ(f[66] % 2, 0);
        EXPECT_EQ(load_u16le(&f[8]) + 1, c.src.width);
        // Reading back with both programs matters: a mistake shared by our writer and reader would
        // cancel out in the second comparison but show in the first.
        Pnm peer, back;
        ASSERT_TRUE(PeerDecode("pcxtoppm " + Quote(P("w.pcx")), P("p.ppm"), &peer));
        EXPECT_EQ(Diff(peer, c.src), 0);
        ASSERT_EQ(LoadRgb(LoadPcxImage, P("w.pcx"), &back), 1);
        EXPECT_EQ(Diff(back, c.src), 0);
        FreeBitmap(&h);
    }
}

// Sixty colours cannot be kept as indices in a file with 16 palette entries, so the picture is
// expected to come back as grey levels.
TEST_F(PcxTest, FourBitSaveOfColourIndicesIsGrey) {
    Pnm src = MakePalette(12, 5, 60);
    BitmapHandle h{};
    ASSERT_TRUE(MakeBitmap(src, &h, 8));
    ASSERT_EQ(SavePcxImage(P("g.pcx").c_str(), &h, 4), 1);
    Pnm peer;
    ASSERT_TRUE(PeerDecode("pcxtoppm " + Quote(P("g.pcx")), P("p.ppm"), &peer));
    ExpectGreyLevels(peer, src, 17);
    FreeBitmap(&h);
}

TEST_F(PcxTest, WriterRefusalsAndFailures) {
    BitmapHandle h{};
    ASSERT_TRUE(MakeBitmap(MakeColor(20, 10), &h, 24));
    EXPECT_EQ(SavePcxImage(P("a.pcx").c_str(), &h, 16), ERR_UNSUPPORTED);
    EXPECT_EQ(SavePcxImage(P("a.pcx").c_str(), &h, 1), 1);   // through the 1-bit conversion
    // The directory "no" does not exist in the scratch directory, so the file cannot be created.
    EXPECT_EQ(SavePcxImage(P("no/a.pcx").c_str(), &h, 24), ERR_CREATE);
    // Counted while h is alive, so its own storage is part of the baseline and any rise comes from
    // a failed save.
    const int blocks = KernelLiveBlocks();
    for (int target : {24, 8}) {
        KernelFailCall(FAULT_WRITE, 1);
        EXPECT_EQ(SavePcxImage(P("a.pcx").c_str(), &h, int16_t(target)), ERR_WRITE);
        // Failing the second write lets the first one through, which tests the clean-up of a save
        // that has already written something.
        KernelFailCall(FAULT_WRITE, 2);
        EXPECT_EQ(SavePcxImage(P("a.pcx").c_str(), &h, int16_t(target)), ERR_WRITE);
        // Turns the fault off again, so that it cannot reach writes made later.
        KernelFailCall(FAULT_WRITE, 0);
    }
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    FreeBitmap(&h);
}

TEST_F(PcxTest, StreamWriterKeepsTheWidth) {
    Pnm src = MakeColor(5, 7);
    // A positive result is the stream handle; failures come back as error codes through the same
    // value, as the refusals below show.
    int32_t s = OpenPcxStream(P("s.pcx").c_str(), 5, 7, 24, nullptr, 1);
    ASSERT_GT(s, 0);
    std::vector<uint8_t> rows(size_t(5) * 7 * 3);
    // Rows are packed at 15 bytes each with no padding, in blue, green, red order, so the loop
    // swaps the first and third byte of each pixel.
    for (size_t i = 0; i < size_t(5) * 7; ++i) {   // blue, green, red
        rows[3 * i] = src.pixels[3 * i + 2];
        rows[3 * i + 1] = src.pixels[3 * i + 1];
        rows[3 * i + 2] = src.pixels[3 * i];
    }
    EXPECT_EQ(WritePcxStreamRows(s, rows.data(), 3, 24), 1);
    // The second call carries on at row 3, which begins 3 * 5 * 3 = 45 bytes in; 3 and 4 rows
    // together make the full height of 7.
    EXPECT_EQ(WritePcxStreamRows(s, rows.data() + 3 * 5 * 3, 4, 24), 1);
    ClosePcxStream(s);
    auto f = testutil::ReadFile(P("s.pcx"));
    // The padded line length of 8 must not leak into the width: with an xmax of 7 a reader would
    // show three extra columns.
    EXPECT_EQ(load_u16le(&f[8]), 4);    // xmax: the picture is 5 wide
    EXPECT_EQ(load_u16le(&f[66]), 8);   // lines padded to a multiple of 4
    EXPECT_EQ(f[65], 3);
    Pnm peer;
    ASSERT_TRUE(PeerDecode("pcxtoppm " + Quote(P("s.pcx")), P("p.ppm"), &peer));
    EXPECT_EQ(Diff(peer, src), 0);
    EXPECT_EQ(OpenPcxStream(P("t.pcx").c_str(), 5, 7, 8, nullptr, 1), ERR_UNSUPPORTED);
    EXPECT_EQ(OpenPcxStream(P("no/t.pcx").c_str(), 5, 7, 24, nullptr, 1), ERR_CREATE);
    const int files = KernelOpenFiles();
    KernelFailCall(FAULT_WRITE, 1);
    EXPECT_EQ(OpenPcxStream(P("t.pcx").c_str(), 5, 7, 24, nullptr, 1), ERR_WRITE);
    KernelFailCall(FAULT_WRITE, 0);
    // A failed open gives the caller no handle to close, so the function itself has to close the
    // file it created.
    EXPECT_EQ(KernelOpenFiles(), files);
}

// Without even the smallest decode buffer the load fails instead of giving black rows.
TEST_F(PcxTest, NoDecodeBufferIsNoMemory) {
    BitmapHandle h{};
    ASSERT_TRUE(MakeBitmap(MakeColor(20, 10), &h, 24));
    ASSERT_EQ(SavePcxImage(P("a.pcx").c_str(), &h, 24), 1);
    FreeBitmap(&h);
    // Taken after FreeBitmap, so the counts describe the state before the load, and the failed
    // load must return to it.
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    Pnm got;
    SetReadBufferLimit(0);
    EXPECT_EQ(LoadRgb(LoadPcxImage, P("a.pcx"), &got), ERR_NO_MEMORY);
    SetReadBufferLimit(-1);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    EXPECT_EQ(KernelOpenFiles(), files);
    // The failed load must leave no file of its own beside its input.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pcx"});
    // The same file loads once the limit is lifted, so the failure above came from the missing
    // buffer and not from the file.
    EXPECT_EQ(LoadRgb(LoadPcxImage, P("a.pcx"), &got), 1);
}
