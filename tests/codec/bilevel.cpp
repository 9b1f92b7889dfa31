// Bi-level file: adaptive models, bit I/O, the mode coder at levels 0 to 2,
// hostile streams, and the TIFF Group 3 save checked by libtiff's tifftopnm.
#include "codec/bilevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/bilevel_coder.h"
#include "codec/bilevel_models.h"
#include "codec/codec.h"
#include "codec/internal/bilevel_coder.h"
#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "support/testutil.h"
#include "tests/support/peers.h"

namespace {

using testutil::ScratchDir;

// Packed rows, top first, 1 = white.
struct Image {
    // Rows are stride() bytes long, so a width that is not a multiple of 8 leaves padding bits at
    // the end of a row. Their value carries no meaning: Noise fills them with random bits and
    // ReadPbm inverts them.
    int width = 0, height = 0;
    std::vector<uint8_t> bits;
    // Rounds up to whole bytes: width 9 gives (9 + 7) / 8 = 2. This is the tight size; a bitmap's
    // rowBytes is kept apart from it and is what the row calls are given.
    int stride() const { return (width + 7) / 8; }
    uint8_t* row(int y) { return bits.data() + size_t(y) * stride(); }
    const uint8_t* row(int y) const { return bits.data() + size_t(y) * stride(); }
    // The leftmost pixel is the top bit of its byte. For x = 10 the byte is 10 >> 3 = 1 and the
    // shift is 7 - 2 = 5. There is no range check, so callers clip x and y first.
    int px(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void set(int x, int y, int v) {
        uint8_t b = uint8_t(0x80 >> (x & 7));
        if (v) row(y)[x >> 3] |= b;
        else row(y)[x >> 3] &= uint8_t(~b);
    }
    // Compares pixel by pixel instead of comparing the vectors, since two equal pictures may
    // differ in the padding bits behind the last column.
    bool operator==(const Image& o) const {
        if (width != o.width || height != o.height) return false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (px(x, y) != o.px(x, y)) return false;
        return true;
    }
};

// Fills whole bytes, padding included. The other generators start from a white page and draw black
// into it, or overwrite it.
Image Solid(int w, int h, int white) {
    Image im{w, h, {}};
    im.bits.assign(size_t(im.stride()) * h, white ? 0xFF : 0x00);
    return im;
}

// A fixed seed gives the same picture on each run, which the stored hashes in
// EncodedBytesStayTheSame need. The padding bits become random too, so a coder that looked past
// the width would show up there.
Image Noise(int w, int h, uint32_t seed) {
    Image im = Solid(w, h, 1);
    std::mt19937 rng(seed);
    for (auto& b : im.bits) b = uint8_t(rng());
    return im;
}

// A page of text-like glyphs: lines of letters built from strokes.
Image TextPage(int w, int h, uint32_t seed) {
    // The first line of letters needs 120 + 40 < h - 100 and the first letter needs 100 + 24 < w -
    // 100. A page of up to 260 rows or up to 224 columns therefore comes back all white.
    Image im = Solid(w, h, 1);
    std::mt19937 rng(seed);
    // Lines are 44 rows apart. A stroke starts at most 21 rows below top and is at most 23 long,
    // so it ends by top + 43 and does not touch the next line.
    for (int top = 120; top + 40 < h - 100; top += 44) {
        for (int left = 100; left + 24 < w - 100; left += 26) {
            if (rng() % 7 == 0) continue;   // word gaps
            const int strokes = 2 + int(rng() % 3);
            for (int s = 0; s < strokes; ++s) {
                const bool vertical = rng() & 1;
                // The order and number of the rng calls fix the picture. One call more, one fewer
                // or a swap changes the pages that follow and with them the hashes of the text
                // cases.
                const int x0 = left + int(rng() % 16), y0 = top + int(rng() % 22);
                // Lengths run from 8 to 23. A horizontal stroke can reach left + 15 + 22 = left +
                // 37, past the 26-pixel letter pitch, so neighbouring letters may join.
                const int len = 8 + int(rng() % 16), thick = 3;
                for (int i = 0; i < len; ++i)
                    for (int t = 0; t < thick; ++t) {
                        const int x = vertical ? x0 + t : x0 + i, y = vertical ? y0 + i : y0 + t;
                        if (x < w && y < h) im.set(x, y, 0);
                    }
            }
        }
    }
    return im;
}

// A smooth grey picture through a 4x4 ordered dither.
Image Dithered(int w, int h) {
    // The 16 thresholds 0 to 15 occur once each, so a 4x4 cell has as many white pixels as its
    // grey step says.
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Image im = Solid(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int cx = x - w / 3, cy = y - h / 2;
            // A left-to-right ramp and rings about (w / 3, h / 2), averaged, which stays within 0
            // to 254. The ring term wraps at 256, which gives sharp edges between the smooth
            // parts.
            const int grey = (x * 255 / w + ((cx * cx + cy * cy) / 97) % 256) / 2;
            // Scales grey to 0 to 15 and sets white above the threshold. Grey 128 becomes 8, which
            // beats the thresholds 0 to 7, so half the cell is white. The cell with threshold 15
            // stays black, as no step exceeds 15.
            im.set(x, y, grey * 16 / 256 > kBayer[y & 3][x & 3]);
        }
    return im;
}

// A memory bitmap holding the image (entry 0 black, entry 1 white).
void MakeBitmap(const Image& im, BitmapHandle* h, uint8_t rowOrder = ROW_ORDER_TOP_DOWN, bool whiteFirst = false) {
    *h = BitmapHandle{};
    // The handle takes its size as int16_t, so pictures must stay below 32768 in both directions;
    // the widest here has 4095 columns.
    InitBitmapHandle(h, int16_t(im.width), int16_t(im.height), 1);
    h->rowOrder = rowOrder;
    // With whiteFirst the table is swapped and the pixel bits are inverted below. Both have to
    // change together, or the bitmap would show the negative of the image.
    h->colorTable[whiteFirst ? 1 : 0] = RgbQuad{0, 0, 0, 0};
    h->colorTable[whiteFirst ? 0 : 1] = RgbQuad{255, 255, 255, 0};
    // An ASSERT in a void helper returns from this helper alone. The calling test goes on and has
    // the failure recorded.
    ASSERT_EQ(AllocateBitmap(h, STORAGE_MEMORY), 1);
    // Sized by the bitmap's own row length, which must be at least im.stride(). Bytes past the
    // copied ones start as zero.
    std::vector<uint8_t> row(h->rowBytes);
    for (int y = 0; y < im.height; ++y) {
        std::memcpy(row.data(), im.row(y), im.stride());
        if (whiteFirst)
            for (auto& b : row) b = uint8_t(~b);
        // A bottom-up bitmap stores the lowest picture row first, so with 90 rows picture row 0
        // goes to storage row 89. The flag is tested as a bit, not compared as a whole value.
        const int16_t r = int16_t(rowOrder & ROW_ORDER_BOTTOM_UP ? im.height - 1 - y : y);
        ASSERT_EQ(PutBitmapRow(h, row.data(), r, h->rowBytes), h->rowBytes);
    }
}

// The image a bitmap shows, top row first, white as 1 by its colour table.
Image ReadBitmap(BitmapHandle* h) {
    // The inverse of MakeBitmap: it undoes row order and colour sense, so that bitmaps stored in
    // different ways can be compared as plain Images.
    Image im = Solid(h->width, h->height, 1);
    std::vector<uint8_t> row(h->rowBytes);
    // Comparing the two red values is enough for a black and white table and tells which bit value
    // means white.
    const bool whiteIsOne = h->colorTable[1].red > h->colorTable[0].red;
    for (int y = 0; y < im.height; ++y) {
        const int16_t r = int16_t(h->rowOrder & ROW_ORDER_BOTTOM_UP ? im.height - 1 - y : y);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(GetBitmapRow(h, row.data(), r, h->rowBytes), h->rowBytes);
        for (int x = 0; x < im.width; ++x) im.set(x, y, ((row[x >> 3] >> (7 - (x & 7))) & 1) == whiteIsOne);
    }
    return im;
}

// Builds a top-down bitmap with black as entry 0 and returns the codec's own code: 1 for success,
// otherwise an ERR_ value. Tests that need another row order or colour table call SaveBilevelImage
// themselves.
int16_t Save(const Image& im, const std::string& path, int16_t kind) {
    BitmapHandle h;
    MakeBitmap(im, &h);
    const int16_t rc = SaveBilevelImage(&h, path.c_str(), kind);
    FreeBitmap(&h);
    return rc;
}

// Returns the codec's code and writes *out on success alone, so after a failure the caller's image
// is as it was.
int16_t Load(const std::string& path, Image* out) {
    // The reader's temporary storage file goes to a scratch directory.
    ScratchDir tmp;
    // Declared after tmp, so it is destroyed first, and the bitmap is freed before either of them
    // goes out of scope.
    testutil::ScopedEnv env("TMP", tmp.path());
    // An empty handle makes the loader provide the storage. PrefixAndFlipSweep covers the other
    // way, a handle that already has its storage.
    BitmapHandle h{};
    const int16_t rc = LoadBilevelImage(path.c_str(), &h);
    if (rc == 1) {
        *out = ReadBitmap(&h);
        FreeBitmap(&h);
    } else {
        // After a failure nobody frees the handle here, so a storage flag still set would mean a
        // leak.
        EXPECT_EQ(h.flags & BITMAP_HAS_STORAGE, 0) << "failed load keeps its storage";
    }
    return rc;
}

// ---------------------------------------------------------------- a coder on a file

// A coder state writing into (or reading from) a file, for the bit-level tests.
struct Coder {
    // The order of use is fixed: bufferSize, allocation, initial models, then st.file, and last
    // the start of output or input. Create and Open do the last two steps, so a Coder serves one
    // direction.
    BilevelCoderState st{};
    HFILE file = HFILE_ERROR;
    // A small default buffer makes even short streams cross buffer ends. Encoder and decoder of
    // one stream need the same size, because the skipped last byte of a buffer lies where the size
    // puts it.
    explicit Coder(uint32_t bufferSize = 40) {
        st.bufferSize = bufferSize;
        EXPECT_EQ(AllocBilevelModels(&st), 1);
        InitBilevelModels(&st);
    }
    // Covers a test that stops early on a failed ASSERT: the file is closed if Finish did not run,
    // and the models are freed in either case.
    ~Coder() {
        if (file != HFILE_ERROR) _lclose(file);
        FreeBilevelModels(&st);
    }
    void Create(const std::string& path) {
        file = _lcreat(path.c_str(), 0);
        ASSERT_NE(file, HFILE_ERROR);
        st.file = file;
        StartBilevelOutput(&st);
    }
    // The last, partly filled buffer reaches the file here, so a stream must be finished before it
    // is read back. Resetting file keeps the destructor from closing it a second time.
    void Finish() {
        EXPECT_EQ(FlushBilevelOutput(&st), 1);
        _lclose(file);
        file = HFILE_ERROR;
    }
    // Reading starts at the beginning of the file with fresh models. That matches what Create
    // wrote, since neither puts a header before the stream.
    void Open(const std::string& path) {
        file = _lopen(path.c_str(), READ);
        ASSERT_NE(file, HFILE_ERROR);
        st.file = file;
        StartBilevelInput(&st);
    }
};

// Spells bytes as the coder fills them, top bit first: 0xA8 becomes 10101000.
std::string Bits(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
    return s;
}

TEST(BilevelModels, FreshSmallModelCodes) {
    ScratchDir dir;
    Coder c;
    c.Create(dir.file("bits"));
    // END is node 1 (odd: 0), ESCAPE node 2 (even: 1); symbol 5 with 4 raw bits.
    EncodeSmallModelSymbol(c.st.small[0], 5, 4, &c.st);
    // The expected byte is 1 for ESCAPE, 0101 for symbol 5 in 4 raw bits, and these three zero
    // bits to fill it up.
    PutBilevelBits(&c.st, 0, 3);
    c.Finish();
    EXPECT_EQ(Bits(testutil::ReadFile(dir.file("bits"))), "10101000");
}

// The sibling property and the links after every update, over enough symbols
// to pass 0x8000 at the root several times; then the decoder follows.
void CheckTree(const HuffmanModelNode* nodes, const int16_t* leaf, uint16_t used, uint16_t symbols) {
    // Nodes are kept by falling weight from the root at index 0. That order is what lets an
    // adaptive Huffman tree stay optimal by swapping nodes when a weight grows.
    for (uint16_t i = 1; i < used; ++i) ASSERT_GE(nodes[i - 1].weight, nodes[i].weight) << "node " << i;
    for (uint16_t i = 0; i < used; ++i) {
        if (nodes[i].childIsLeaf) {
            // For a leaf node, child holds the symbol, and leaf[] must point back at the node. A
            // swap that moved a node without updating leaf[] would make the encoder send another
            // symbol's code.
            ASSERT_EQ(leaf[nodes[i].child], int16_t(i));
        } else {
            const int16_t k = nodes[i].child;
            // For an inner node, child is the index of the first of two neighbours, k and k + 1.
            // Both must name this node as parent, since codes are found by walking up the parent
            // links.
            ASSERT_EQ(nodes[k].parent, int16_t(i));
            ASSERT_EQ(nodes[k + 1].parent, int16_t(i));
            // The cast brings the int sum back to the 16-bit type of the weights.
            ASSERT_EQ(nodes[i].weight, uint16_t(nodes[k].weight + nodes[k + 1].weight));
        }
    }
    // A negative entry means that the symbol has not entered the tree yet; such a symbol is sent
    // as ESCAPE and raw bits.
    for (uint16_t s = 0; s < symbols; ++s)
        if (leaf[s] >= 0) {
            ASSERT_TRUE(nodes[leaf[s]].childIsLeaf);
        }
}

TEST(BilevelModels, AdaptsRebuildsAndDecodesTheSame) {
    ScratchDir dir;
    std::mt19937 rng(7);
    std::vector<uint16_t> small, large;
    for (int i = 0; i < 90000; ++i) {
        // Skewed, so that weights differ and nodes move.
        const uint32_t r = rng();
        // About one value in five is spread over 0 to 63 and the rest fall on 0 to 5. The range
        // fits the 6 raw bits given when a new symbol is coded.
        small.push_back(uint16_t((r % 5 == 0) ? r % 64 : r % 6));
        // The same skew for the large model: values up to 187, which fit in 8 raw bits, with two
        // thirds of them on 0 to 8.
        large.push_back(uint16_t((r % 3 == 0) ? (r >> 8) % 188 : (r >> 8) % 9));
    }
    Coder enc(512);
    enc.Create(dir.file("models"));
    bool rebuilt = false;
    for (size_t i = 0; i < small.size(); ++i) {
        SmallHuffmanModel* m = enc.st.small[0];
        // Looked at before the symbol is coded, so it catches the moment at which the root has
        // reached the rebuild weight. The flag stays set, and the test later requires it, which
        // proves that the run was long enough.
        rebuilt = rebuilt || m->nodes[0].weight == MODEL_REBUILD_WEIGHT;
        EncodeSmallModelSymbol(m, small[i], 6, &enc.st);
        EncodeLargeModelSymbol(enc.st.large[1], large[i], 8, &enc.st);
        // A full check after each symbol would be slow. It runs on every 997th symbol, and also
        // while the root weighs less than 8, when new leaves are being added to a nearly empty
        // tree.
        if (i % 997 == 0 || m->nodes[0].weight < 8) {
            CheckTree(m->nodes, m->leaf, m->nextFree, SMALL_MODEL_SYMBOLS);
            CheckTree(enc.st.large[1]->nodes, enc.st.large[1]->leaf, enc.st.large[1]->nextFree, LARGE_MODEL_SYMBOLS);
        }
    }
    EXPECT_TRUE(rebuilt);
    PutBilevelBits(&enc.st, 0, 8);
    enc.Finish();

    Coder dec(512);
    dec.Open(dir.file("models"));
    for (size_t i = 0; i < small.size(); ++i) {
        // The two models share one bit stream, so symbols must be decoded in the order they were
        // coded, small before large. After one wrong symbol the models drift apart and the rest is
        // unreadable.
        ASSERT_EQ(DecodeSmallModelSymbol(dec.st.small[0], 6, &dec.st), small[i]) << i;
        ASSERT_EQ(DecodeLargeModelSymbol(dec.st.large[1], 8, &dec.st), large[i]) << i;
    }
    EXPECT_EQ(dec.st.failure, 0);
    // Having decoded the same symbols, the decoder must hold the same tree as the encoder, down to
    // the last byte. This also catches a difference that has not yet changed a code.
    EXPECT_EQ(std::memcmp(enc.st.small[0], dec.st.small[0], sizeof(SmallHuffmanModel)), 0);
}

TEST(BilevelModels, RunTiers) {
    ScratchDir dir;
    Coder enc;
    enc.Create(dir.file("runs"));
    // Points at three neighbouring models, the tiers of 6, 5 and 3 bits, so their order in small[]
    // is part of the format.
    SmallHuffmanModel* const* tiers = &enc.st.small[MODEL_WHITE_RUN_6];
    // 600 = 24 + 2 x 32 + 1 x 512. The first tier gets 24 + 32 = 56, the second 2 + 16 = 18 and
    // the third 1; the added 32 and 16 tell that another tier follows.
    EncodeRunLength(tiers, 600, &enc.st);
    // 600 is 56 in the 6-bit tier, 18 in the 5-bit tier, 1 in the 3-bit tier.
    EXPECT_GE(tiers[0]->leaf[56], 0);
    // A fresh model knows END and ESCAPE alone, so a leaf for symbol 18 proves that this value
    // went through this tier.
    EXPECT_GE(tiers[1]->leaf[18], 0);
    EXPECT_GE(tiers[2]->leaf[1], 0);
    // Values on both sides of the tier limits, 31 and 32 as well as 511 and 512. The last one,
    // 4095 = 31 + 15 x 32 + 7 x 512, is the largest the three tiers can hold.
    const uint16_t runs[] = {0, 1, 31, 32, 33, 511, 512, 600, 1727, 1728, 4095};
    for (uint16_t r : runs) EncodeRunLength(tiers, r, &enc.st);
    PutBilevelBits(&enc.st, 0, 8);
    enc.Finish();
    Coder dec;
    dec.Open(dir.file("runs"));
    SmallHuffmanModel* const* d = &dec.st.small[MODEL_WHITE_RUN_6];
    EXPECT_EQ(DecodeRunLength(d, &dec.st), 600);
    for (uint16_t r : runs) EXPECT_EQ(DecodeRunLength(d, &dec.st), r);
    EXPECT_EQ(DecodeRunLength(d, &dec.st), -1) << "past the end of the stream";
}

TEST(BilevelBits, BufferLastByteIsSkippedAndShortReadEnds) {
    ScratchDir dir;
    Coder enc(8);
    enc.Create(dir.file("b"));
    // The 9 bytes do not fit one 8-byte buffer, which carries 7 bytes of data. The file gets 7 + 1
    // unused + 2 more = 10 bytes.
    for (int i = 0; i < 9 * 8; ++i) PutBilevelBit(int16_t(i % 3 == 0), &enc.st);   // 9 bytes
    enc.Finish();
    const auto bytes = testutil::ReadFile(dir.file("b"));
    ASSERT_EQ(bytes.size(), 10u) << "a full buffer goes out with its last byte";
    // The eighth byte of the pattern is 0x49, so a zero here shows that the buffer's last byte
    // holds no data. The decoder has to step over it at the same place.
    EXPECT_EQ(bytes[7], 0);
    Coder dec(8);
    dec.Open(dir.file("b"));
    for (int i = 0; i < 9 * 8; ++i) ASSERT_EQ(GetBilevelBit(&dec.st), int16_t(i % 3 == 0)) << i;
    EXPECT_EQ(dec.st.failure, 0);
    // Bit 73 lies past the file's end. The failure flag must rise on this read and not before, or
    // the last valid bits of a stream would be refused.
    GetBilevelBit(&dec.st);
    EXPECT_EQ(dec.st.failure, 1);
}

// ---------------------------------------------------------------- images

struct ImageCase {
    // The name is more than a label: LossyLevelsDecodeNearTheSource chooses its limits by the
    // prefixes "all " and "width " and by some full names. A renamed case can change which checks
    // apply to it.
    const char* name;
    // A function rather than an Image, so a picture is built when its case runs and not when the
    // list is set up.
    std::function<Image()> make;
};

const std::vector<ImageCase>& Images() {
    // Built on first use and shared by the level 0 and the lossy test, so a case added here runs
    // through both.
    static const std::vector<ImageCase> cases = {
        {"all white 64x40", [] { return Solid(64, 40, 1); }},
        {"all black 64x41", [] { return Solid(64, 41, 0); }},
        {"one pixel", [] { Image im = Solid(100, 30, 1); im.set(50, 15, 0); return im; }},
        {"width 1", [] { return Noise(1, 33, 1); }},
        {"width 7", [] { return Noise(7, 20, 2); }},
        {"width 8", [] { return Noise(8, 21, 3); }},
        {"width 9", [] { return Noise(9, 22, 4); }},
        {"width 1727", [] { return TextPage(1727, 300, 5); }},
        {"width 1728", [] { return TextPage(1728, 301, 6); }},
        {"width 4095", [] { return TextPage(4095, 160, 7); }},
        {"A4 text page 200 dpi", [] { return TextPage(1654, 2339, 8); }},
        {"dithered photograph", [] { return Dithered(800, 601); }},
        {"random noise", [] { return Noise(333, 217, 9); }},
        {"one row", [] { return TextPage(300, 1, 10); }},
        {"vertical stripes", [] {
             // Columns 0, 3, ... 96 are black. Since 96 is the last column, a row both starts and
             // ends with black.
             Image im = Solid(97, 50, 1);
             for (int y = 0; y < 50; ++y)
                 for (int x = 0; x < 97; x += 3) im.set(x, y, 0);
             return im;
         }},
    };
    return cases;
}

TEST(BilevelCoder, Level0RoundTripsExactly) {
    ScratchDir dir;
    for (const auto& c : Images()) {
        SCOPED_TRACE(c.name);
        const Image im = c.make();
        const std::string path = dir.file("l0.vrn");
        // The same file is written again for each case, so a save must also replace the longer
        // stream of an earlier one.
        ASSERT_EQ(Save(im, path, BILEVEL_KIND_LEVEL_0), 1);
        Image back;
        ASSERT_EQ(Load(path, &back), 1);
        EXPECT_TRUE(back == im);
    }
}

// Lossy levels decode and stay close to the source (a stream out of step
// with its decoder would fail or give noise).
TEST(BilevelCoder, LossyLevelsDecodeNearTheSource) {
    ScratchDir dir;
    for (int16_t kind : {BILEVEL_KIND_LEVEL_1, BILEVEL_KIND_LEVEL_2}) {
        for (const auto& c : Images()) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind));
            const Image im = c.make();
            ASSERT_EQ(Save(im, dir.file("a"), kind), 1);
            Image back;
            ASSERT_EQ(Load(dir.file("a"), &back), 1);
            ASSERT_EQ(back.width, im.width);
            ASSERT_EQ(back.height, im.height);
            long differ = 0;
            for (int y = 0; y < im.height; ++y)
                for (int x = 0; x < im.width; ++x) differ += back.px(x, y) != im.px(x, y);
            const double share = double(differ) / (double(im.width) * im.height);
            const std::string name = c.name;
            // Pictures made of fine detail are left out of the limit, because the lossy rules may
            // change many of their pixels. The "width " prefix also exempts the wide text pages.
            // For these cases the test still requires a clean decode and the right size.
            const bool busy = name.find("noise") != std::string::npos || name.rfind("width ", 0) == 0 ||
                              name == "dithered photograph" || name == "vertical stripes";
            if (!busy) {
                // Level 1 may change less than 1 % of the pixels and level 2 less than 3 %. For
                // "one pixel" that is under 30 of 3000 at level 1, so the lone pixel may be lost.
                EXPECT_LT(share, kind == BILEVEL_KIND_LEVEL_1 ? 0.01 : 0.03) << "differing pixels " << differ;
            }
            if (name.rfind("all ", 0) == 0) {
                // A picture of one colour has no edges to simplify, so it must survive exactly
                // even at a lossy level.
                EXPECT_EQ(differ, 0);
            }
        }
    }
}

TEST(BilevelCoder, HeaderOfKind2) {
    ScratchDir dir;
    ASSERT_EQ(Save(Solid(300, 7, 1), dir.file("h"), BILEVEL_KIND_LEVEL_0), 1);
    const auto f = testutil::ReadFile(dir.file("h"));
    // Numbers are little-endian: 300 = 0x012C is stored as 44, 1 at offset 16. Height is at 18,
    // bits per pixel at 20 and the level at 23; HeaderFields patches the same offsets.
    const std::vector<uint8_t> want = {'V', 'O', 'R', 'N', 0, 1, 3, 0, 0, 2, 0, 3, 0, 0, 0, 0,
                                       44, 1,   // width 300
                                       7, 0,    // height
                                       1, 0, 0,
                                       0, 0};   // level
    // Guards the copy of 25 bytes below, and asks for at least one byte of stream behind the
    // header.
    ASSERT_GT(f.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 25), want);
    ASSERT_EQ(Save(Solid(300, 7, 1), dir.file("h2"), BILEVEL_KIND_LEVEL_2), 1);
    EXPECT_EQ(testutil::ReadFile(dir.file("h2"))[23], 2);
}

TEST(BilevelCoder, AllWhiteCollectsV0Runs) {
    ScratchDir dir;
    // 2000 / 63 rounds up to 32 runs. The 40 bytes allowed after the 25-byte header leave 10 bits
    // for a run.
    ASSERT_EQ(Save(Solid(1728, 2000, 1), dir.file("w"), BILEVEL_KIND_LEVEL_0), 1);
    // 2000 rows of one V0 each, in runs of 63: a few bytes.
    EXPECT_LT(testutil::ReadFile(dir.file("w")).size(), 25u + 40u);
}

TEST(BilevelCoder, RequestsRefused) {
    ScratchDir dir;
    BitmapHandle h{};
    // 24 bits per pixel: the codec takes 1-bit bitmaps, and the depth is refused before the output
    // file is made.
    InitBitmapHandle(&h, 10, 10, 24);
    ASSERT_EQ(AllocateBitmap(&h, STORAGE_MEMORY), 1);
    EXPECT_EQ(SaveBilevelImage(&h, dir.file("x").c_str(), BILEVEL_KIND_LEVEL_0), ERR_BAD_REQUEST);
    FreeBitmap(&h);
    // Values on both sides of the valid kinds, none of which may fall through to one of the
    // coders.
    for (int16_t kind : {0, 5, -1, 7}) EXPECT_EQ(Save(Solid(8, 8, 1), dir.file("x"), kind), ERR_BAD_REQUEST) << kind;
    // One more than 4095, the longest run the three tiers can express.
    EXPECT_EQ(Save(Solid(4096, 2, 1), dir.file("x"), BILEVEL_KIND_LEVEL_0), ERR_IMAGE_SIZE);
    // Checked once at the end, so it covers the refusals above together: a request that is turned
    // down leaves no file behind.
    EXPECT_TRUE(dir.list().empty());
}

// tifftopnm's PBM (P4: 1 = black) as an image.
bool ReadPbm(const std::string& path, Image* out) {
    // Takes the raw form alone and returns false for another magic or too few pixel bytes. *out is
    // replaced before the length check, so its content counts only when the result is true.
    const auto f = testutil::ReadFile(path);
    size_t p = 0;
    // Skips white space before a word and stops right behind it. The separator after the word
    // stays unread, which the step before the pixel data relies on.
    auto token = [&]() {
        while (p < f.size() && (f[p] == ' ' || f[p] == '\n' || f[p] == '\r' || f[p] == '\t')) ++p;
        std::string t;
        while (p < f.size() && !(f[p] == ' ' || f[p] == '\n' || f[p] == '\r' || f[p] == '\t')) t += char(f[p++]);
        return t;
    };
    if (token() != "P4") return false;
    const int w = std::stoi(token()), h = std::stoi(token());
    // Exactly one separator follows the height. Skipping all white space here would eat pixel
    // bytes that happen to be 0x20 or 0x0A.
    ++p;
    *out = Solid(w, h, 1);
    if (f.size() - p < size_t(out->stride()) * h) return false;
    // PBM has 1 for black and Image has 1 for white, so the bytes are inverted. Both pack rows to
    // whole bytes, so no row needs realigning.
    for (size_t i = 0; i < out->bits.size(); ++i) out->bits[i] = uint8_t(~f[p + i]);
    return true;
}

// Rows of a bottom-up bitmap, or one whose entry 0 is white, come back as the
// same picture.
TEST(BilevelCoder, RowOrderAndColourSenseKept) {
    REQUIRE_TOOLS("tifftopnm");
    ScratchDir dir;
    const Image im = TextPage(240, 90, 11);
    // Variant 0 is the plain bitmap, 1 is stored bottom-up and 2 has white as entry 0. One
    // property changes at a time, so a failure names its cause.
    for (int variant = 0; variant < 3; ++variant) {
        BitmapHandle h;
        MakeBitmap(im, &h, variant == 1 ? ROW_ORDER_BOTTOM_UP : ROW_ORDER_TOP_DOWN, variant == 2);
        for (int16_t kind : {BILEVEL_KIND_LEVEL_0, BILEVEL_KIND_TIFF_CCITT}) {
            // The same handle is saved in both formats, so the first save must leave the bitmap
            // unchanged for the second.
            ASSERT_EQ(SaveBilevelImage(&h, dir.file("o").c_str(), kind), 1);
            Image back;
            if (kind == BILEVEL_KIND_LEVEL_0) {
                ASSERT_EQ(Load(dir.file("o"), &back), 1);
                EXPECT_TRUE(back == im) << "variant " << variant;
            } else {
                // The shell's redirection puts the picture into a file for ReadPbm, and the
                // messages of tifftopnm are dropped. Its exit status must be 0.
                ASSERT_EQ(testutil::Run("tifftopnm " + testutil::Quote(dir.file("o")) + " > " +
                                        testutil::Quote(dir.file("o.pbm")) + " 2>/dev/null"),
                          0);
                ASSERT_TRUE(ReadPbm(dir.file("o.pbm"), &back));
                EXPECT_TRUE(back == im) << "TIFF, variant " << variant;
            }
        }
        FreeBitmap(&h);
    }
}

// ---------------------------------------------------------------- lossy rules

Image Rows(int width, std::initializer_list<std::string> rows) {
    // '#' is black and every other character is white. A string shorter than the width leaves the
    // rest of its row white.
    Image im = Solid(width, int(rows.size()), 1);
    int y = 0;
    for (const auto& r : rows) {
        for (int x = 0; x < width && x < int(r.size()); ++x) im.set(x, y, r[x] == '#' ? 0 : 1);
        ++y;
    }
    return im;
}

// Black from a to b (inclusive) on a white row of the width.
std::string Span(int width, std::initializer_list<std::pair<int, int>> spans) {
    // Both ends are written without a range check, so spans must lie within 0 to width - 1. An
    // empty list gives a white row.
    std::string s(width, '.');
    for (auto [a, b] : spans)
        for (int x = a; x <= b; ++x) s[x] = '#';
    return s;
}

TEST(BilevelLossy, SmoothingRules) {
    const int W = 64;
    struct Case {
        const char* name;
        std::string up, row, down, want;
    };
    const Case cases[] = {
        // Rule A at h = 31: a two-pixel white notch in a black row, black above,
        // white below over the notch's left edge... mirrored: the notch is filled.
        {"rule A fills a notch", Span(W, {{0, 63}}), Span(W, {{0, 30}, {33, 63}}), Span(W, {{20, 29}, {34, 40}}),
         Span(W, {{0, 63}})},
        // Rule B at h = 31: a pixel that differs from the rows above and below
        // while its left neighbour agrees with the row above.
        {"rule B drops a spur", Span(W, {{30, 30}}), Span(W, {{30, 31}}), Span(W, {}), Span(W, {{30, 30}})},
        // Rule A at h = 29 first: the left edge of a black run under a black row
        // and over a white one takes the colour before it.
        {"rule A before rule B", Span(W, {{28, 30}}), Span(W, {{29, 31}}), Span(W, {}), Span(W, {{31, 31}})},
        {"rule B keeps an edge", Span(W, {{25, 40}}), Span(W, {{25, 40}}), Span(W, {{25, 40}}), Span(W, {{25, 40}})},
        {"no rule near the ends", Span(W, {}), Span(W, {{5, 5}, {60, 60}}), Span(W, {}), Span(W, {{5, 5}, {60, 60}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image im = Rows(W, {c.up, c.row, c.down});
        // The arguments are the row to change, the row above and the row below. The row is edited
        // in place, and its neighbours are the rows as they stand in the image.
        blc_smooth_row(im.row(1), im.row(0), im.row(2), int16_t(W));
        const Image want = Rows(W, {c.up, c.want, c.down});
        std::string got;
        // Rebuilt as text, so a failure prints both rows and the wrong pixel can be seen by its
        // place.
        for (int x = 0; x < W; ++x) got += im.px(x, 1) ? '.' : '#';
        EXPECT_EQ(got, c.want);
    }
}

TEST(BilevelLossy, RowNeededAndMiddleRow) {
    const int W = 64;
    // A group of four black pixels at 18..21 white above: the row is needed.
    Image a = Rows(W, {Span(W, {}), Span(W, {{18, 21}}), Span(W, {{18, 21}})});
    // Takes the row, the one above and the one below, in the same order as blc_smooth_row.
    EXPECT_TRUE(blc_row_needed(a.row(1), a.row(0), a.row(2), int16_t(W)));
    Image b = Rows(W, {Span(W, {{10, 40}}), Span(W, {{10, 40}}), Span(W, {{10, 40}})});
    // Three equal rows: the middle one can be rebuilt from its neighbours, so it need not be kept.
    EXPECT_FALSE(blc_row_needed(b.row(1), b.row(0), b.row(2), int16_t(W)));

    struct Case {
        const char* name;
        std::string r, c, want;
    };
    const Case cases[] = {
        {"agreeing black kept", Span(W, {{10, 20}}), Span(W, {{10, 20}}), Span(W, {{10, 20}})},
        {"ends need both", Span(W, {{0, 2}, {61, 63}}), Span(W, {{0, 0}, {63, 63}}), Span(W, {{0, 0}, {63, 63}})},
        // Where R is black around j and C is black on one side, M follows the edge.
        {"edge between", Span(W, {{10, 30}}), Span(W, {{14, 30}}), Span(W, {{12, 30}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image im = Rows(W, {c.r, c.c, Span(W, {})});
        // The result goes into row 2, built from R in row 0 and C in row 1. In the "edge between"
        // case the left ends at 10 and 14 give 12, halfway.
        blc_build_middle_row(im.row(2), im.row(0), im.row(1), int16_t(W), uint16_t(im.stride()));
        std::string got;
        for (int x = 0; x < W; ++x) got += im.px(x, 2) ? '.' : '#';
        EXPECT_EQ(got, c.want);
    }
}

// Mode-choice simplifications, through the file.
TEST(BilevelLossy, ModeChoiceEdits) {
    ScratchDir dir;
    const int W = 80;
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int row;
        std::string level0, level1;
    };
    const Case cases[] = {
        // b1 - a1 = -4 and the pixels at a1, a1 + 1 agree: the edge moves one place.
        {"offset 4 to 3", {Span(W, {{20, 40}}), Span(W, {{24, 40}}), Span(W, {})}, 1, Span(W, {{24, 40}}),
         Span(W, {{23, 40}})},
        // A black end within 4 pixels of the row's end under a white row: filled.
        {"end of row", {Span(W, {}), Span(W, {{77, 79}}), Span(W, {})}, 1, Span(W, {{77, 79}}), Span(W, {})},
        // A lone black pixel over white: removed.
        {"single pixel", {Span(W, {}), Span(W, {{40, 40}}), Span(W, {})}, 1, Span(W, {{40, 40}}), Span(W, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image im = Solid(W, int(c.rows.size()), 1);
        for (size_t y = 0; y < c.rows.size(); ++y)
            for (int x = 0; x < W; ++x) im.set(x, int(y), c.rows[y][x] == '#' ? 0 : 1);
        // Level 0 is the control: it has to bring back the source row, so a change seen at level 1
        // comes from the edit and not from the coder.
        for (int16_t kind : {BILEVEL_KIND_LEVEL_0, BILEVEL_KIND_LEVEL_1}) {
            ASSERT_EQ(Save(im, dir.file("m"), kind), 1);
            Image back;
            ASSERT_EQ(Load(dir.file("m"), &back), 1);
            std::string got;
            for (int x = 0; x < W; ++x) got += back.px(x, c.row) ? '.' : '#';
            EXPECT_EQ(got, kind == BILEVEL_KIND_LEVEL_0 ? c.level0 : c.level1) << "kind " << kind;
            // Decoding, then coding again at the same level, gives the same bits.
            ASSERT_EQ(Save(back, dir.file("m2"), kind), 1);
            // The edits have to settle in one pass. If coding the decoded picture changed it
            // again, a file saved repeatedly would drift a little further each time.
            EXPECT_EQ(testutil::ReadFile(dir.file("m2")), testutil::ReadFile(dir.file("m")));
        }
    }
}

// ---------------------------------------------------------------- hostile files

// A file of the header and hand-made stream bits.
struct Crafted {
    const char* name;
    int width, height, level;
    // Writes the stream's body. WriteCrafted supplies the header before it and the end mark after
    // it, so a case holds nothing but its own defect.
    std::function<void(BilevelCoderState*)> bits;
    // The code expected from LoadBilevelImage. The direct decoder call in CraftedStreams has its
    // own result, 1 or 0, which the test derives from this one.
    int16_t want;
};

void PutPairEscape(BilevelCoderState* s, int first, int second) {
    // Context 4 starts the stream: a fresh large model's ESCAPE is the bit 1.
    PutBilevelBit(1, s);
    // The two modes follow as symbols of one small model, with 4 raw bits when they are new there,
    // so values up to 15 can be forced into a stream, valid or not.
    EncodeSmallModelSymbol(s->small[MODEL_PAIR_ESCAPE], uint16_t(first), 4, s);
    EncodeSmallModelSymbol(s->small[MODEL_PAIR_ESCAPE], uint16_t(second), 4, s);
}

void WriteCrafted(const std::string& path, const Crafted& c) {
    HFILE f = _lcreat(path.c_str(), 0);
    ASSERT_NE(f, HFILE_ERROR);
    // The header goes through the plain file handle first. The coder then continues on the same
    // handle, so its first buffer lands right behind it.
    ASSERT_EQ(WriteBilevelHeader(f, uint16_t(c.width), uint16_t(c.height), uint16_t(c.level)), 1);
    BilevelCoderState st{};
    // Five rows of the image make one buffer. The size decides where the unused last byte of a
    // full buffer falls, so a stream longer than one buffer must be written with the size its
    // reader uses.
    st.bufferSize = 5u * ComputeRowBytes(int16_t(c.width), 1);
    ASSERT_EQ(AllocBilevelModels(&st), 1);
    InitBilevelModels(&st);
    st.file = f;
    StartBilevelOutput(&st);
    c.bits(&st);
    // Closes the stream as a real one would be, so a case fails by its own content and not by a
    // missing end.
    PutBilevelBits(&st, BILEVEL_END_MARK, 8);
    EXPECT_EQ(FlushBilevelOutput(&st), 1);
    FreeBilevelModels(&st);
    _lclose(f);
}

TEST(BilevelHostile, CraftedStreams) {
    ScratchDir dir;
    const Crafted cases[] = {
        {"two V0 rows (control)", 16, 2, 0, [](BilevelCoderState* s) { PutPairEscape(s, 4, 4); }, 1},
        {"pair with mode 12", 16, 2, 0, [](BilevelCoderState* s) { PutPairEscape(s, 12, 0); }, ERR_FORMAT},
        {"second mode 15", 16, 2, 0, [](BilevelCoderState* s) { PutPairEscape(s, 4, 15); }, ERR_FORMAT},
        {"END as a pair", 16, 2, 0, [](BilevelCoderState* s) { PutBilevelBit(0, s); }, ERR_FORMAT},
        {"repeat count 0", 16, 2, 0,
         [](BilevelCoderState* s) {
             // Mode 11 announces a repeat whose length follows in a model of its own. Zero repeats
             // would make no progress, so the decoder has to refuse it.
             PutPairEscape(s, 11, 4);
             EncodeSmallModelSymbol(s->small[MODEL_REPEAT_COUNT], 0, 6, s);
         },
         ERR_FORMAT},
        {"runs past the width", 16, 2, 0,
         [](BilevelCoderState* s) {
             // Mode 9 is followed by a white and a black run. Each of the two fits the width of
             // 16, but 10 + 10 = 20 does not, so the sum must be checked as well.
             PutPairEscape(s, 9, 4);
             EncodeRunLength(&s->small[MODEL_WHITE_RUN_6], 10, s);
             EncodeRunLength(&s->small[MODEL_BLACK_RUN_6], 10, s);
         },
         ERR_FORMAT},
        {"first run past the width", 16, 2, 0,
         [](BilevelCoderState* s) {
             // Here the first run alone is already too long, 17 against 16, and the second adds
             // nothing.
             PutPairEscape(s, 9, 4);
             EncodeRunLength(&s->small[MODEL_WHITE_RUN_6], 17, s);
             EncodeRunLength(&s->small[MODEL_BLACK_RUN_6], 0, s);
         },
         ERR_FORMAT},
        {"run to the end after a full first run", 16, 1, 0,
         [](BilevelCoderState* s) {
             // The limit itself: 16 + 0 fills the row exactly and must be accepted. A check that
             // refused equality would break valid files.
             PutPairEscape(s, 9, 4);
             EncodeRunLength(&s->small[MODEL_WHITE_RUN_6], 16, s);
             EncodeRunLength(&s->small[MODEL_BLACK_RUN_6], 0, s);
         },
         1},
        {"vertical before the row start", 2, 2, 0, [](BilevelCoderState* s) { PutPairEscape(s, 8, 4); }, ERR_FORMAT},
        {"stream shorter than the height", 16, 40, 0, [](BilevelCoderState* s) { PutPairEscape(s, 4, 4); },
         ERR_FORMAT},
        {"escape of a known pair", 16, 3, 0,
         [](BilevelCoderState* s) {
             LargeHuffmanModel* m = s->large[4];
             // A pair is one large-model symbol, first mode x 16 + second, so 4 and 4 give 68. It
             // is coded through the model, which then knows the pair; a bare bit as in
             // PutPairEscape would leave the local model behind the decoder's.
             EncodeLargeModelSymbol(m, 4 * 16 + 4, 0, s);
             EncodeSmallModelSymbol(s->small[MODEL_PAIR_ESCAPE], 4, 4, s);
             EncodeSmallModelSymbol(s->small[MODEL_PAIR_ESCAPE], 4, 4, s);
             // The ESCAPE leaf's path, root first.
             std::string path;
             // Once the pair is in the tree, ESCAPE is no longer the single bit 1, so its code is
             // read off the tree. The walk goes from leaf to root, odd nodes giving 0 and even
             // ones 1, and inserting at the front turns the order round.
             for (int16_t n = m->leaf[LARGE_MODEL_ESCAPE]; n > 0; n = m->nodes[n].parent)
                 path.insert(path.begin(), (n & 1) ? '0' : '1');
             for (char b : path) PutBilevelBit(b == '1', s);
             // The same pair is escaped again. An encoder would have used its code, so the decoder
             // treats this as a broken stream.
             EncodeSmallModelSymbol(s->small[MODEL_PAIR_ESCAPE], 4, 4, s);
             EncodeSmallModelSymbol(s->small[MODEL_PAIR_ESCAPE], 4, 4, s);
         },
         ERR_FORMAT},
    };
    // Taken before the loop and compared after it, so memory or a file left behind by one refused
    // stream shows up even if the codes were right.
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteCrafted(dir.file("c"), c);
        Image back;
        EXPECT_EQ(Load(dir.file("c"), &back), c.want);
        // The decoder itself reports a stream it cannot decode as 0.
        BitmapHandle h;
        MakeBitmap(Solid(c.width, c.height, 1), &h);
        // Goes straight to the codec with a bitmap that has storage. It reports 0 where
        // LoadBilevelImage turns the failure into ERR_FORMAT.
        EXPECT_EQ(RunBilevelCodec(dir.file("c").c_str(), &h, 0, 0), c.want == 1 ? 1 : 0);
        FreeBitmap(&h);
    }
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    EXPECT_EQ(KernelOpenFiles(), files);
}

TEST(BilevelHostile, HeaderFields) {
    ScratchDir dir;
    ASSERT_EQ(Save(TextPage(120, 40, 12), dir.file("v"), BILEVEL_KIND_LEVEL_1), 1);
    const auto base = testutil::ReadFile(dir.file("v"));
    struct Patch {
        const char* name;
        // Offset into the file; -1 leaves the file unchanged, as a control that the base loads.
        int at;
        uint8_t value;
        int16_t want;
    };
    const Patch patches[] = {
        {"valid", -1, 0, 1},
        {"magic", 0, 'X', ERR_FORMAT},
        {"8 bits", 20, 8, ERR_BAD_REQUEST},
        {"width 0", 16, 0, ERR_FORMAT},            // with byte 17 = 0: width 0
        {"width 4096", 17, 0x10, ERR_FORMAT},      // 120 + 4096
        {"level 3", 23, 3, ERR_FORMAT},
        {"height larger than the stream", 19, 0x40, ERR_FORMAT},
        {"level 2 for a level-1 stream", 23, 2, -100},   // any clear result
    };
    for (const auto& p : patches) {
        SCOPED_TRACE(p.name);
        auto f = base;
        // One byte changes at a time and the others keep their valid values. Offset 19 is the high
        // byte of the height, so 0x40 there asks for 16384 + 40 rows.
        if (p.at >= 0) f[p.at] = p.value;
        ASSERT_TRUE(testutil::WriteFile(dir.file("p"), f));
        Image back;
        const int16_t rc = Load(dir.file("p"), &back);
        // -100 stands for no fixed result. A stream read at the wrong level may still decode, so
        // success and ERR_FORMAT are both accepted, but no other code.
        if (p.want == -100) {
            EXPECT_TRUE(rc == 1 || rc == ERR_FORMAT) << rc;
        } else {
            EXPECT_EQ(rc, p.want);
        }
    }
}

// Every prefix and many flipped bytes of valid files: a clear code, no overrun,
// nothing leaked; the bitmap given keeps its geometry.
TEST(BilevelHostile, PrefixAndFlipSweep) {
    ScratchDir dir;
    const Image im = TextPage(150, 60, 13);
    for (int16_t kind : {BILEVEL_KIND_LEVEL_0, BILEVEL_KIND_LEVEL_2}) {
        ASSERT_EQ(Save(im, dir.file("s"), kind), 1);
        const auto base = testutil::ReadFile(dir.file("s"));
        BitmapHandle h;
        // One bitmap with its own storage takes the result of all these loads, so it also meets
        // the state a failed load leaves behind.
        MakeBitmap(Solid(150, 60, 1), &h);
        // Counted after MakeBitmap, because the bitmap's own blocks stay live until it is freed at
        // the end of the loop.
        const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
        // Starts with the empty file and passes through the lengths that cut the header short, so
        // the header reader is tested along with the decoder.
        for (size_t n = 0; n < base.size(); ++n) {
            ASSERT_TRUE(testutil::WriteFile(dir.file("t"), std::vector<uint8_t>(base.begin(), base.begin() + n)));
            const int16_t rc = LoadBilevelImage(dir.file("t").c_str(), &h);
            // The final byte holds only the end mark's bits.
            if (n + 1 < base.size()) {
                EXPECT_EQ(rc, ERR_FORMAT) << "prefix " << n;
            }
        }
        // Starts behind the 25-byte header, whose fields have their own test.
        for (size_t i = 25; i < base.size(); ++i) {
            // Flips the lowest bit, the highest bit and the whole byte in turn.
            for (uint8_t x : {0x01, 0x80, 0xFF}) {
                auto f = base;
                f[i] ^= x;
                ASSERT_TRUE(testutil::WriteFile(dir.file("t"), f));
                const int16_t rc = LoadBilevelImage(dir.file("t").c_str(), &h);
                // A flipped bit may still give a valid stream for another picture, so success is
                // allowed. What is excluded is another code, a crash or a leak.
                EXPECT_TRUE(rc == 1 || rc == ERR_FORMAT) << i << " " << rc;
            }
        }
        EXPECT_EQ(KernelLiveBlocks(), blocks);
        EXPECT_EQ(KernelOpenFiles(), files);
        EXPECT_EQ(h.width, 150);
        FreeBitmap(&h);
    }
}

TEST(BilevelHostile, NotABilevelFile) {
    ScratchDir dir;
    ASSERT_EQ(Save(Solid(40, 10, 1), dir.file("t.tif"), BILEVEL_KIND_TIFF_CCITT), 1);
    Image back;
    // The wrong file type and a missing file give the same code, so a caller cannot tell them
    // apart by it. Load also checks that the handle keeps no storage.
    EXPECT_EQ(Load(dir.file("t.tif"), &back), ERR_FORMAT);
    EXPECT_EQ(Load(dir.file("missing"), &back), ERR_FORMAT);
}

// A corrupt stream into a handle without storage: the temporary storage goes again.
TEST(BilevelHostile, FailedLoadFreesItsStorage) {
    ScratchDir dir, tmp;
    // TMP points to a directory of its own, apart from the saved file, so that the list at the end
    // shows what the load left there and nothing else.
    testutil::ScopedEnv env("TMP", tmp.path());
    ASSERT_EQ(Save(TextPage(200, 80, 14), dir.file("v"), BILEVEL_KIND_LEVEL_0), 1);
    auto f = testutil::ReadFile(dir.file("v"));
    f.resize(f.size() / 2);
    ASSERT_TRUE(testutil::WriteFile(dir.file("v"), f));
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    // Unlike in PrefixAndFlipSweep, the handle brings no storage, so whatever the loader attaches
    // is the loader's to remove.
    BitmapHandle h{};
    EXPECT_EQ(LoadBilevelImage(dir.file("v").c_str(), &h), ERR_FORMAT);
    EXPECT_EQ(h.flags & BITMAP_HAS_STORAGE, 0);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    EXPECT_EQ(KernelOpenFiles(), files);
    EXPECT_TRUE(tmp.list().empty());
}

// ---------------------------------------------------------------- failures

TEST(BilevelFaults, AllocationFailures) {
    ScratchDir dir;
    const Image im = TextPage(200, 50, 15);
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    for (int16_t kind : {BILEVEL_KIND_LEVEL_0, BILEVEL_KIND_LEVEL_2, BILEVEL_KIND_TIFF_CCITT}) {
        BitmapHandle h;
        MakeBitmap(im, &h);
        int16_t rc = 0;
        // Lets the first allocation fail, then the second, and so on, until a save succeeds
        // because it needs fewer than n. Thus each allocation has failed once, and 60 is just a
        // stop against an endless loop.
        for (int n = 1; n < 60 && rc != 1; ++n) {
            KernelFailCall(FAULT_GLOBAL_ALLOC, n);
            rc = SaveBilevelImage(&h, dir.file("f").c_str(), kind);
            // Disarmed at once, so that the checks and the next round do not run into the fault.
            KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
            if (rc != 1) {
                EXPECT_EQ(rc, ERR_NO_MEMORY) << "kind " << kind << " n " << n;
                EXPECT_TRUE(dir.list().empty()) << "a failed save leaves its file";
            }
        }
        // Shows that the loop ended by success and not at its limit.
        EXPECT_EQ(rc, 1);
        // The failed saves before must also have unlocked the bitmap; a lock left by one of them
        // would still be set here.
        EXPECT_EQ(h.flags & BITMAP_LOCKED, 0);
        // The successful save leaves its file, which would spoil the empty-directory check of the
        // next kind.
        std::remove(dir.file("f").c_str());
        FreeBitmap(&h);
    }
    ASSERT_EQ(Save(im, dir.file("g"), BILEVEL_KIND_LEVEL_0), 1);
    int16_t rc = 0;
    for (int n = 1; n < 60 && rc != 1; ++n) {
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        Image back;
        // The same sweep on the reading side. The call goes through Load, so each failed round
        // also checks that the handle kept no storage.
        rc = Load(dir.file("g"), &back);
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        if (rc != 1) {
            EXPECT_EQ(rc, ERR_NO_MEMORY) << n;
        } else {
            EXPECT_TRUE(back == im);
        }
    }
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    EXPECT_EQ(KernelOpenFiles(), files);
}

TEST(BilevelFaults, OutputCannotBeCreated) {
    ScratchDir dir;
    for (int16_t kind : {BILEVEL_KIND_TIFF_CCITT, BILEVEL_KIND_LEVEL_0}) {
        // Makes the first open fail. Save builds its bitmap in memory, so the failure meets the
        // output file.
        KernelFailCall(FAULT_OPEN, 1);
        EXPECT_EQ(Save(Solid(30, 4, 1), dir.file("c"), kind), ERR_CREATE) << kind;
        KernelFailCall(FAULT_OPEN, 0);
    }
    EXPECT_TRUE(dir.list().empty());
}

// A full disk: every write is checked, the result is ERR_WRITE and no file stays.
TEST(BilevelFaults, WriteFailures) {
    ScratchDir dir;
    // Random bits hardly compress, so the stream stays long enough to be written in many pieces.
    const Image im = Noise(256, 64, 16);   // a stream of many buffers
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    for (int16_t kind : {BILEVEL_KIND_LEVEL_0, BILEVEL_KIND_LEVEL_1, BILEVEL_KIND_TIFF_CCITT}) {
        BitmapHandle h;
        MakeBitmap(im, &h);
        int16_t rc = 0;
        // With k writes, rounds 1 to k fail, round k + 1 succeeds and the loop leaves n at k + 2.
        // The limits below therefore ask for at least 4 writes for the TIFF and 9 for the other
        // kinds.
        int n = 1;
        for (; n < 400 && rc != 1; ++n) {
            KernelFailCall(FAULT_WRITE, n);
            rc = SaveBilevelImage(&h, dir.file("w").c_str(), kind);
            KernelFailCall(FAULT_WRITE, 0);
            if (rc != 1) {
                // A failure of the last write, while flushing, must be reported like one in the
                // middle. A lost result there would pass off a cut file as good.
                EXPECT_EQ(rc, ERR_WRITE) << "kind " << kind << " n " << n;
                EXPECT_TRUE(dir.list().empty());
            }
        }
        EXPECT_EQ(rc, 1);
        // The TIFF's rows go out in buffers of many rows: fewer writes, still several.
        EXPECT_GT(n, kind == BILEVEL_KIND_TIFF_CCITT ? 5 : 10) << "kind " << kind << ": the stream needs several writes";
        std::remove(dir.file("w").c_str());
        FreeBitmap(&h);
    }
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    EXPECT_EQ(KernelOpenFiles(), files);
}

// ---------------------------------------------------------------- TIFF with Group 3 rows

TEST(BilevelTiff, LibtiffReadsTheGroup3File) {
    REQUIRE_TOOLS("tifftopnm");
    ScratchDir dir;
    const ImageCase cases[] = {
        {"text", [] { return TextPage(1728, 200, 17); }},
        // Single-pixel runs: 4.5 bits a pixel, more than 4 x (row bytes + 10). (At
        // 1728 libtiff's run buffer holds one run too few for a row starting black.)
        {"checkerboard 1730", [] {
             // In Group 3 a single white pixel takes 6 bits and a single black one 3. A row takes
             // 1730 x 4.5 = 7785 bits, or 974 bytes, against 4 x (217 + 10) = 908. Even rows start
             // black, odd rows white.
             Image im = Solid(1730, 8, 1);
             for (int y = 0; y < 8; ++y)
                 for (int x = (y & 1); x < 1730; x += 2) im.set(x, y, 0);
             return im;
         }},
        {"dithered", [] { return Dithered(640, 100); }},
        {"one row black", [] { return Solid(77, 1, 0); }},
        {"width 1", [] { return Noise(1, 9, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image im = c.make();
        ASSERT_EQ(Save(im, dir.file("g3.tif"), BILEVEL_KIND_TIFF_CCITT), 1);
        ASSERT_EQ(testutil::Run("tifftopnm " + testutil::Quote(dir.file("g3.tif")) + " > " +
                                testutil::Quote(dir.file("g3.pbm")) + " 2>/dev/null"),
                  0);
        Image back;
        ASSERT_TRUE(ReadPbm(dir.file("g3.pbm"), &back));
        // Group 3 coding is lossless, so the picture read by libtiff must match pixel for pixel.
        EXPECT_TRUE(back == im);
    }
}

// ---------------------------------------------------------------- stored bytes

// An error-diffused grey picture: the busy single-pixel texture of a photograph
// turned into 1 bit.
Image Diffused(int w, int h, uint32_t seed) {
    Image im = Solid(w, h, 1);
    std::mt19937 rng(seed);
    // Index x + 1 belongs to pixel x. The extra place at each end takes the error pushed past the
    // left and right edges, so the loops need no edge test.
    std::vector<int> err(size_t(w) + 2, 0), next(size_t(w) + 2, 0);
    for (int y = 0; y < h; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < w; ++x) {
            // A diagonal ramp with noise of -4 to 4, plus the error passed on by earlier pixels.
            // Errors are held in sixteenths and divided here, once, so little is lost by rounding.
            const int grey = (x * 200 / w + y * 55 / h) + int(rng() % 9) - 4 + err[size_t(x) + 1] / 16;
            const int out = grey >= 128 ? 255 : 0;
            im.set(x, y, out != 0);
            const int e = grey - out;
            // Spreads the error as Floyd-Steinberg does: 7 parts to the right, then 3, 5 and 1 to
            // the three pixels below. For grey 100 set to black the error is 100 and the right
            // neighbour gets 700 / 16 = 43.
            err[size_t(x) + 2] += e * 7;
            next[size_t(x)] += e * 3;
            next[size_t(x) + 1] += e * 5;
            next[size_t(x) + 2] += e;
        }
        // The collected errors become the current row's. The old array is reused as next and must
        // be cleared first, or errors two rows old would come back.
        std::swap(err, next);
    }
    return im;
}

uint64_t Fnv64(const std::vector<uint8_t>& bytes) {
    // Exclusive-or first, then multiply, wrapping at 64 bits. The stored tables depend on both
    // constants and on this order.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Stored files depend on these bytes: a faster coder must write exactly them.
// The hashes were taken from the coder before any speed work.
TEST(BilevelCoder, EncodedBytesStayTheSame) {
    struct Case {
        const char* name;
        std::function<Image()> make;
        // Indexed by level, as are the rows of kDecoded. The bytes hashed are those of the whole
        // file, header included.
        uint64_t hash[3];   // levels 0, 1, 2
    };
    // And the rows the reader gives back, as the bitmap holds them: levels 1
    // and 2 rebuild what they dropped the same way. One per case and level.
    static const uint64_t kDecoded[][3] = {
        {0x7e6470a1e2abfde3ull, 0xabca89e908902708ull, 0x1ca33eb49e6ae083ull},
        {0xe29bfa5ce4488226ull, 0x50851f37bc92e03cull, 0xb259f5a02e6c624ull},
        {0x3d3eda08e7f5ae45ull, 0x94e1c7df9289e90eull, 0x5a00260f51b3f204ull},
        {0x32e1279211613671ull, 0xe40b53c6e182df67ull, 0x9bcbf9d306277a7dull},
        {0xa4a5a232973eac23ull, 0xa4a5a232973eac23ull, 0xa4a5a232973eac23ull},
        {0x314d7bcac36038a3ull, 0x314d7bcac36038a3ull, 0x43867e7024d93423ull},
        {0x3c178a9454de0ff3ull, 0xa498676ff31b22f3ull, 0x216c144219b4e553ull},
        {0x35c379d39dac2d03ull, 0x939c839513344803ull, 0xbabf469d4018e6c3ull},
        {0x1f4a55ae454cc054ull, 0x958fde3d1516317cull, 0x44dbed16a75d1bf1ull},
        {0xdd3507a882fed383ull, 0xdd3507a882fed383ull, 0xf889f3aa85ed383ull},
        {0xfc385f0936e09c35ull, 0xf8ab4fc35d6e5d64ull, 0x9a173ef8f92cb53eull},
        {0x8caab1179e9f1d77ull, 0xb87a45a204196b7dull, 0xe2ebbaba1ac2417dull},
        {0x2ac0470ef0287e4bull, 0x53ba72ad5a817247ull, 0x89ce9f295fbdc8dfull},
        {0xd4e0eb08086bda4eull, 0x6076c7da56c1d913ull, 0x6724dcb546410274ull},
        {0x765a4feb28ce3a29ull, 0x9db5a550ad1089f2ull, 0x883f663ff9e67144ull},
        {0xc39ca0e038f01617ull, 0xd21a6c86716f3d91ull, 0xd21a6c86716f3d91ull},
    };
    // Matched with kDecoded by position, 16 entries in each. A case added, removed or moved here
    // needs the same change there.
    const Case cases[] = {
        {"diffused photograph 1001x700", [] { return Diffused(1001, 700, 21); },
         {0x9155d67139a8f1aaull, 0xc8368a2d35d4ee0bull, 0x693625bfad51d7c0ull}},
        {"ordered dither 800x601", [] { return Dithered(800, 601); },
         {0x15e0500b44272490ull, 0x22b28ddcb7784ae9ull, 0x30404a6e3e1ef264ull}},
        {"text page 1728x1100", [] { return TextPage(1728, 1100, 22); },
         {0x1a8b20aa00a53109ull, 0x6487ebc5dfc245ccull, 0x802484f892185342ull}},
        {"random 1000x300", [] { return Noise(1000, 300, 23); },
         {0xff559c9b0d349a94ull, 0x15e0eb9b8e4e28a9ull, 0xe5063ebdab6a8180ull}},
        {"blank 1728x500", [] { return Solid(1728, 500, 1); },
         {0x6b7d3040000f37deull, 0xcc930b437d6f9cd4ull, 0xb816c8c57594601eull}},
        {"black 333x50", [] { return Solid(333, 50, 0); },
         {0x98f05c7ae2966445ull, 0x70cf5fa030cc0a42ull, 0xd2fbed8b80ef4be2ull}},
        {"width 1", [] { return Noise(1, 77, 24); },
         {0x3f3f8c59bf89e6d1ull, 0x4eb4108e23eb3192ull, 0x963aec15e3bab034ull}},
        {"width 3", [] { return Noise(3, 40, 25); },
         {0x8cf0f26be3fd76c5ull, 0x51b61bc01e06b247ull, 0xec0a9c79e0473c77ull}},
        {"width 13", [] { return Diffused(13, 90, 26); },
         {0x6e598dc6f02c9c6ull, 0xe64d4ec789ad8f68ull, 0xad2fdc13141e3ae9ull}},
        {"width 4095 text", [] { return TextPage(4095, 260, 27); },
         {0x4ea37baa12919c21ull, 0x8b19f1536f057b96ull, 0x1ac15ea3a63256c8ull}},
        {"width 65 diffused", [] { return Diffused(65, 200, 28); },
         {0x3343b2c4541cb2d4ull, 0x371f8c31836075a6ull, 0x9d97ad7c488d92e0ull}},
        // Row words of 64 pixels: widths on and about their edges.
        {"width 64 random", [] { return Noise(64, 60, 30); },
         {0xda8b77b5fcddee96ull, 0x8f03a190d6393eb2ull, 0xe5582c56a118ea6dull}},
        {"width 128 diffused", [] { return Diffused(128, 120, 31); },
         {0x76d2ed6d89d1e5f9ull, 0x38c433cecd837e41ull, 0xe190d39dba558cd2ull}},
        {"width 191 random", [] { return Noise(191, 70, 32); },
         {0x371eada0eb5393c6ull, 0x6150be75b101aa54ull, 0xaba383bb2fcd5271ull}},
        {"width 1024 diffused", [] { return Diffused(1024, 300, 33); },
         {0xa59a0f5ae3fad9efull, 0x23543e4f68a5f81cull, 0xc0247c7867758a6eull}},
        {"one row", [] { return Diffused(517, 1, 29); },
         {0xf628d8dc6297a124ull, 0x20762df91cbeafdbull, 0x814649bdd852ac2cull}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const Image im = c.make();
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            // Relies on the kinds of levels 0, 1 and 2 being consecutive numbers.
            ASSERT_EQ(Save(im, dir.file("h.vrn"), int16_t(BILEVEL_KIND_LEVEL_0 + level)), 1);
            const uint64_t h = Fnv64(testutil::ReadFile(dir.file("h.vrn")));
            // On a mismatch the message gives the new value as a literal in the table's own form.
            EXPECT_EQ(h, c.hash[level]) << std::hex << "0x" << h << "ull";
            BitmapHandle b{};
            {
                ScratchDir tmp;
                testutil::ScopedEnv env("TMP", tmp.path());
                ASSERT_EQ(LoadBilevelImage(dir.file("h.vrn").c_str(), &b), 1);
            }
            // Takes the rows as stored, without the normalising of ReadBitmap. Row order, colour
            // sense and padding bytes therefore count in the hash too.
            std::vector<uint8_t> rows(size_t(b.rowBytes) * b.height);
            for (int y = 0; y < b.height; ++y)
                ASSERT_EQ(GetBitmapRow(&b, rows.data() + size_t(y) * b.rowBytes, int16_t(y), b.rowBytes), b.rowBytes);
            if (level == 0) {
                // At level 0 the source is known to be the right answer, so the picture is
                // compared directly and does not rest on a stored hash alone.
                EXPECT_TRUE(ReadBitmap(&b) == im);
            }
            FreeBitmap(&b);
            const uint64_t d = Fnv64(rows);
            // c refers to an element of cases, so the pointer difference is its index in the
            // parallel table.
            EXPECT_EQ(d, kDecoded[&c - cases][level]) << "decoded " << std::hex << "0x" << d << "ull";
        }
    }
}

}  // namespace
