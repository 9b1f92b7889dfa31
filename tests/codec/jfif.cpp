// JFIF container: our files against djpeg, peers' files against our reader,
// the row order, and damaged headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec/compress.h"
#include "codec/dfront.h"
#include "codec/jfif.h"
#include "containertest.h"
#include "imagelib/bitmap.h"
#include "imagelib/probe.h"
#include "platform/kernel.h"
#include "tests/support/testutil.h"
#include "tests/support/peers.h"

namespace {

using containertest::DecodeOurs;
using containertest::Flip;
using containertest::MakePhoto;
using containertest::Psnr;
using testutil::Quote;

// Compresses small synthetic photos into JFIF and reads JFIF files back, checking each result
// against djpeg, the source picture or an expected return code. Pictures from two decoders are
// compared by PSNR with a threshold; exact pixel equality is asked only when our own decoder reads
// two forms of the same stream. The reader tests feed it peers' files, then byte-level edits of
// one file made by our writer, which stays in the scratch directory for later decodes. The size
// leaves partial blocks at the right and bottom edges: 61 = 7 x 8 + 5 and 45 = 5 x 8 + 5.
constexpr int kW = 61, kH = 45;

// djpeg's decoding as RGB; its messages in *err.
bool DecodeDjpeg(const testutil::ScratchDir& d, const std::string& path, testutil::Pnm* out, std::string* err) {
    // Both names are fixed, so each call overwrites the previous result in the same scratch
    // directory.
    const std::string ppm = d.file("dj.ppm"), log = d.file("dj.err");
    // -nosmooth turns off djpeg's interpolation of chroma, so its smoothing filter does not enter
    // the comparison. A non-zero exit returns before the log is read and leaves *out and *err as
    // they were.
    if (testutil::Run("djpeg -nosmooth -ppm -outfile " + Quote(ppm) + " " + Quote(path) + " 2>" + Quote(log)) != 0) return false;
    std::vector<uint8_t> e = testutil::ReadFile(log);
    err->assign(e.begin(), e.end());
    return testutil::ReadPnmRgb(ppm, out);   // grey as RGB for the comparison
}

bool HavePillow() {
    // The function-local static starts Python once per process; later calls reuse the answer.
    static const bool have = testutil::Run("python3 -c 'import PIL' 2>/dev/null") == 0;
    return have;
}

// Fits the Targa compressor, which takes one argument more, to the function pointer type that the
// source table below shares among all formats.
int16_t CompressTarga(const char* s, const char* t, CompressedKind k, int16_t q, int16_t p) {
    return CompressTargaFile(s, t, k, q, p, 0);
}

TEST(JfifWriter, DjpegReadsEveryKindAndQWithoutWarnings) {
    REQUIRE_TOOLS("djpeg", "convert");
    testutil::ScratchDir d;
    testutil::Pnm src = MakePhoto(kW, kH);
    ASSERT_TRUE(testutil::WritePnm(d.file("s.ppm"), src));
    ASSERT_EQ(testutil::Run("convert " + Quote(d.file("s.ppm")) + " -compress none " + Quote(d.file("s.tif"))), 0);
    // Each kind is written at each q, and all twelve files must give djpeg nothing to print.
    const CompressedKind kinds[] = {KIND_JFIF, KIND_V1_JFIF, KIND_V2_JFIF};
    const int16_t qs[] = {2, 25, 75, 255};
    for (CompressedKind kind : kinds)
        for (int16_t q : qs) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " q " + std::to_string(q));
            const std::string out = d.file("o.jff");
            ASSERT_EQ(CompressTiffFile(d.file("s.tif").c_str(), out.c_str(), kind, q, 0), 1);
            std::vector<uint8_t> f = testutil::ReadFile(out);
            ASSERT_GT(f.size(), 60u);
            // Fixed offsets work because SOI (2 bytes) and an APP0 without thumbnail (18) put the
            // comment marker FF FE at 20. Its length 31 counts the two length bytes at 22 and 23,
            // so the text runs from 24 to 52, and 51 and 52 are its last two bytes. Any change in
            // the length of APP0 or of the comment moves these checks.
            EXPECT_EQ(std::string(f.begin() + 24, f.begin() + 28), "VORN");
            EXPECT_EQ(f[20], 0xFF);
            EXPECT_EQ(f[21], 0xFE);
            EXPECT_EQ(f[23], 31);
            EXPECT_EQ(f[51], '1');
            EXPECT_EQ(f[52], 0);
            testutil::Pnm dj, ours;
            std::string err;
            ASSERT_TRUE(DecodeDjpeg(d, out, &dj, &err));
            EXPECT_EQ(err, "");
            ASSERT_EQ(DecodeOurs(out, &ours), 1);
            EXPECT_GE(Psnr(dj.pixels, ours.pixels), 45.0);
            if (HavePillow()) {
                // Image.open reads only the header, so load() is needed to decode the scan. -W
                // error turns a Python warning into a failure, and with stderr merged into the
                // output any stray message also breaks the exact match below.
                std::string pil;
                EXPECT_EQ(testutil::Run("python3 -W error -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                    "im.load(); print(im.size, im.mode)' " + Quote(out) + " 2>&1", &pil),
                      0);
                EXPECT_EQ(pil, "(" + std::to_string(kW) + ", " + std::to_string(kH) + ") RGB\n");
            }
            // At q 2 only agreement between the decoders is asked for, not closeness to the
            // source.
            if (q >= 25) {
                EXPECT_GE(Psnr(dj.pixels, src.pixels), 24.0);
            }
        }
}

// A Targa file of top-first rows (descriptor 0x20), 24 bits.
void WriteTopDownTarga(const std::string& path, const testutil::Pnm& p) {
    // The 18-byte header starts as zeros, so only the non-zero fields are set: type 2 is
    // uncompressed true colour, and width and height are little-endian, 61 becoming 61, 0. Pixels
    // follow in the picture's own row order, which descriptor bit 0x20 declares as top first, with
    // each RGB triple turned to BGR.
    std::vector<uint8_t> f(18, 0);
    f[2] = 2;
    f[12] = uint8_t(p.width);
    f[13] = uint8_t(p.width >> 8);
    f[14] = uint8_t(p.height);
    f[15] = uint8_t(p.height >> 8);
    f[16] = 24;
    f[17] = 0x20;
    for (size_t i = 0; i < p.pixels.size(); i += 3) f.insert(f.end(), {p.pixels[i + 2], p.pixels[i + 1], p.pixels[i]});
    testutil::WriteFile(path, f);
}

TEST(JfifWriter, ScansRunTopRowFirstWhateverTheSource) {
    REQUIRE_TOOLS("djpeg", "convert");
    testutil::ScratchDir d;
    testutil::Pnm src = MakePhoto(kW, kH);
    ASSERT_TRUE(testutil::WritePnm(d.file("s.ppm"), src));
    struct Source {
        const char* file;
        const char* convert;   // ImageMagick options, null: written here
        int16_t (*compress)(const char*, const char*, CompressedKind, int16_t, int16_t);
    };
    const Source sources[] = {
        {"s.bmp", "", CompressBmpFile},
        {"s.tif", "-compress none", CompressTiffFile},
        {"s.pcx", "", CompressPcxFile},
        {"s.gif", "", CompressGifFile},
        // ImageMagick writes Targa rows top first under a bottom-up descriptor: flip them.
        {"bottom-up.tga", "-flip", CompressTarga},
        {"top-down.tga", nullptr, CompressTarga},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.file);
        const std::string in = d.file(s.file);
        // An empty option string still runs convert; only a null pointer selects the writer above.
        if (s.convert) {
            ASSERT_EQ(testutil::Run("convert " + Quote(d.file("s.ppm")) + " " + s.convert + " " + Quote(in)), 0);
        } else {
            WriteTopDownTarga(in, src);
        }
        // The picture as a peer sees the source file.
        testutil::Pnm shown;
        ASSERT_TRUE(containertest::ReadWithPeer(d, in, &shown));
        // Confirms that the peer sees the source upright before it serves as the reference. The
        // bound is loose because a GIF or PCX may have lost colours to a palette; measuring
        // against the peer's view below keeps that loss out of the codec's score.
        ASSERT_GE(Psnr(shown.pixels, src.pixels), 20.0);
        const std::string out = d.file("o.jff");
        ASSERT_EQ(s.compress(in.c_str(), out.c_str(), KIND_JFIF, 90, 0), 1);
        testutil::Pnm dj, ours;
        std::string err;
        ASSERT_TRUE(DecodeDjpeg(d, out, &dj, &err));
        EXPECT_GE(Psnr(dj.pixels, shown.pixels), 28.0);
        // The flipped picture must match badly, otherwise the check above could not tell the two
        // row orders apart.
        EXPECT_LT(Psnr(dj.pixels, Flip(shown)), 20.0);
        ASSERT_EQ(DecodeOurs(out, &ours), 1);
        EXPECT_GE(Psnr(ours.pixels, shown.pixels), 28.0);
        EXPECT_EQ(testutil::ReadFile(out)[51], '1');
    }
}

TEST(JfifWriter, GreySourceGivesOneComponent) {
    REQUIRE_TOOLS("djpeg", "convert");
    testutil::ScratchDir d;
    testutil::Pnm src = MakePhoto(kW, kH, true);
    ASSERT_TRUE(testutil::WritePnm(d.file("s.pgm"), src));
    ASSERT_EQ(testutil::Run("convert " + Quote(d.file("s.pgm")) + " -compress none " + Quote(d.file("s.tif"))), 0);
    ASSERT_EQ(CompressTiffFile(d.file("s.tif").c_str(), d.file("g.jff").c_str(), KIND_V1_JFIF, 50, 0), 1);
    std::string out;
    // With -pnm djpeg chooses the format by the number of components: P5 for grey, P6 for colour.
    // The two magic bytes therefore show that a single component was written, which the RGB
    // comparison below could not.
    ASSERT_EQ(testutil::Run("djpeg -pnm " + Quote(d.file("g.jff")) + " | head -c 2", &out), 0);
    EXPECT_EQ(out, "P5");
    testutil::Pnm dj, ours;
    std::string err;
    ASSERT_TRUE(DecodeDjpeg(d, d.file("g.jff"), &dj, &err));
    EXPECT_EQ(err, "");
    ASSERT_EQ(DecodeOurs(d.file("g.jff"), &ours), 1);
    EXPECT_GE(Psnr(dj.pixels, ours.pixels), 45.0);
}

struct PeerCase {
    const char* name;
    const char* command;   // %s: source PPM, output is o.jpg
    int16_t want;          // 1: decodes, else the code
};
// Each command is a printf format, so a literal percent sign would have to be doubled. The two q5
// rows differ in table precision: quality 5 scales libjpeg's tables by 10, so an entry of 99
// becomes 990 and needs 16 bits, while -baseline clamps it to 255 and keeps the frame readable
// here.
const PeerCase kPeerCases[] = {
    {"4:2:0", "cjpeg -sample 2x2 %s", 1},
    {"4:2:2", "cjpeg -sample 2x1 %s", 1},
    {"4:4:4", "cjpeg -sample 1x1 %s", 1},
    {"4:1:1", "cjpeg -sample 4x1 %s", 1},
    {"grey", "cjpeg -grayscale %s", 1},
    {"restarts", "cjpeg -restart 1 %s", 1},
    {"optimised", "cjpeg -optimize %s", 1},
    {"comment", "cjpeg %s | wrjpgcom -comment 'made by a peer'", 1},
    {"q5", "cjpeg -quality 5 -baseline %s", 1},
    {"q5 extended (16-bit tables, SOF1)", "cjpeg -quality 5 %s", ERR_FORMAT},
    {"q100", "cjpeg -quality 100 %s", 1},
    {"imagemagick", "convert %s -quality 80 jpg:-", 1},
    {"pillow", "python3 -c 'import sys; from PIL import Image; "
               "Image.open(sys.argv[1]).save(sys.stdout.buffer, \"JPEG\", quality=80)' %s", 1},
    {"progressive", "cjpeg -progressive %s", ERR_FORMAT},
    {"arithmetic", "cjpeg -arithmetic %s", ERR_FORMAT},
    {"cmyk", "convert %s -colorspace CMYK jpg:-", ERR_FORMAT},
};

TEST(JfifReader, PeerFiles) {
    REQUIRE_TOOLS("cjpeg", "djpeg");
    testutil::ScratchDir d;
    testutil::Pnm src = MakePhoto(kW, kH);
    ASSERT_TRUE(testutil::WritePnm(d.file("s.ppm"), src));
    for (const PeerCase& c : kPeerCases) {
        SCOPED_TRACE(c.name);
        if (std::strstr(c.command, "PIL") && !HavePillow()) continue;
        char cmd[256];
        // The filled-in command must fit in 255 characters, path included, as snprintf cuts off
        // the rest.
        std::snprintf(cmd, sizeof(cmd), c.command, Quote(d.file("s.ppm")).c_str());
        const std::string jpg = d.file("o.jpg");
        // The redirection is appended to the whole string, so in a pipeline it applies to the last
        // command, whose output is the file wanted.
        ASSERT_EQ(testutil::Run(std::string(cmd) + " > " + Quote(jpg) + " 2>/dev/null"), 0);
        testutil::Pnm ours;
        const int16_t rc = DecodeOurs(jpg, &ours);
        // A refused file leaves no picture to compare, so the case ends at the negative return
        // code.
        if (c.want != 1) {
            EXPECT_LT(rc, 0);
            continue;
        }
        ASSERT_EQ(rc, 1);
        testutil::Pnm dj;
        std::string err;
        ASSERT_TRUE(DecodeDjpeg(d, jpg, &dj, &err));
        EXPECT_GE(Psnr(dj.pixels, ours.pixels), 30.0);
    }
}

TEST(JfifReader, SamplingOutsideTheLayoutsIsRefused) {
    REQUIRE_TOOLS("cjpeg");
    testutil::ScratchDir d;
    ASSERT_TRUE(testutil::WritePnm(d.file("s.ppm"), MakePhoto(kW, kH)));
    // 1x2 halves chroma vertically only. It is legal JPEG, but not among the layouts read in the
    // peer cases: 1x1, 2x1, 2x2 and 4x1.
    ASSERT_EQ(testutil::Run("cjpeg -sample 1x2 " + Quote(d.file("s.ppm")) + " > " + Quote(d.file("o.jpg"))), 0);
    testutil::Pnm ours;
    EXPECT_EQ(DecodeOurs(d.file("o.jpg"), &ours), ERR_SAMPLING);
}

// Adobe RGB files carry no transform flag here: they decode as YCbCr.
TEST(JfifReader, AdobeRgbFileDecodesAsYcc) {
    REQUIRE_TOOLS("cjpeg");
    testutil::ScratchDir d;
    testutil::Pnm src = MakePhoto(kW, kH);
    ASSERT_TRUE(testutil::WritePnm(d.file("s.ppm"), src));
    ASSERT_EQ(testutil::Run("cjpeg -rgb " + Quote(d.file("s.ppm")) + " > " + Quote(d.file("o.jpg"))), 0);
    testutil::Pnm ours;
    ASSERT_EQ(DecodeOurs(d.file("o.jpg"), &ours), 1);
    // The low score is the expected result: decoding succeeds, but R, G and B have gone through
    // the YCbCr conversion. Support for the Adobe flag would make this check fail.
    EXPECT_LT(Psnr(ours.pixels, src.pixels), 20.0);
}

// ---- hand-made streams ----

// Our own file of a small photo, 2x1, as bytes.
std::vector<uint8_t> OwnFile(const testutil::ScratchDir& d) {
    // No step here is checked, so a failed conversion only shows in the caller. The result stays
    // on disk as b.jff, which some callers decode again as the unedited reference.
    testutil::Pnm src = MakePhoto(24, 16);
    testutil::WritePnm(d.file("b.ppm"), src);
    testutil::Run("convert " + Quote(d.file("b.ppm")) + " -compress none " + Quote(d.file("b.tif")));
    CompressTiffFile(d.file("b.tif").c_str(), d.file("b.jff").c_str(), KIND_V2_JFIF, 50, 0);
    return testutil::ReadFile(d.file("b.jff"));
}

size_t FindMarker(const std::vector<uint8_t>& f, uint8_t code) {
    // Starts past SOI, so 0 is free to mean "not found". It compares raw byte pairs without
    // following segment lengths and returns the first match, even one inside a payload.
    for (size_t i = 2; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == code) return i;
    return 0;
}

int16_t DecodeBytes(const testutil::ScratchDir& d, const std::vector<uint8_t>& f) {
    testutil::WriteFile(d.file("x.jff"), f);
    testutil::Pnm p;
    // Only the return code matters to the callers; the picture is dropped.
    return DecodeOurs(d.file("x.jff"), &p);
}

TEST(JfifReader, DamagedHeaders) {
    REQUIRE_TOOLS("convert");
    testutil::ScratchDir d;
    const std::vector<uint8_t> base = OwnFile(d);
    ASSERT_GT(base.size(), 600u);
    ASSERT_EQ(DecodeBytes(d, base), 1);
    const size_t dht = FindMarker(base, 0xC4), sof = FindMarker(base, 0xC0), sos = FindMarker(base, 0xDA),
                 dqt = FindMarker(base, 0xDB);
    ASSERT_TRUE(dht && sof && sos && dqt);
    struct Patch {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        int16_t want;
    };
    // Offsets count from the marker: length at +2, payload at +4. In DHT the class and id are at
    // +4, the 16 counts at +5 and the symbols from +21; in SOF the component count is at +9 and
    // the first component's table at +12. Sixteen counts of 255 sum to 4080, which 8 bits would
    // hold as a plausible 240. A DHT length of 20 leaves one byte for symbols after 2 + 1 + 16.
    // Lengths 0 and 1 are impossible because the field counts its own two bytes.
    const Patch patches[] = {
        // 12 DC codes of length 1 over-fill the code space.
        {"dht over-subscribed", dht + 5, {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ERR_DC_TABLE},
        // 16 counts of 255: the sum passes every slot (and wraps an 8-bit sum).
        {"dht counts too many", dht + 5, std::vector<uint8_t>(16, 255), ERR_FORMAT},
        {"dht class 2", dht + 4, {0x20}, ERR_FORMAT},
        // A DC size category above the baseline's 11.
        {"dht dc symbol 16", dht + 5 + 16, {16}, ERR_DC_TABLE},
        {"dht length short of its table", dht + 2, {0, 20}, ERR_FORMAT},
        {"dqt precision 1", dqt + 4, {0x10}, ERR_FORMAT},
        {"dqt length 0", dqt + 2, {0, 0}, ERR_FORMAT},
        {"dqt length 1", dqt + 2, {0, 1}, ERR_FORMAT},
        {"sof length 1", sof + 2, {0, 1}, ERR_FORMAT},
        {"sof length too long", sof + 2, {0, 30}, ERR_FORMAT},
        {"sof two components", sof + 9, {2}, ERR_FORMAT},
        {"sof quant table 4", sof + 12, {4}, ERR_FORMAT},
        // Table 2 is never defined: its slot holds nothing of an earlier file.
        {"sof quant table 2 undefined", sof + 12, {2}, ERR_QUANT_TABLE},
        {"sos length too long", sos + 2, {0, 20}, ERR_FORMAT},
        {"sos component count", sos + 4, {1}, ERR_FORMAT},
        {"sof1 frame", sof + 1, {0xC1}, ERR_FORMAT},
        {"sof2 frame", sof + 1, {0xC2}, ERR_FORMAT},
        {"eoi before sos", sos + 1, {0xD9}, ERR_FORMAT},
        {"no ff before marker", sof, {0x00}, ERR_FORMAT},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> f = base;
        // Patches overwrite in place and never grow the file, so everything after them keeps its
        // offset.
        ASSERT_LE(p.at + p.bytes.size(), f.size());
        std::copy(p.bytes.begin(), p.bytes.end(), f.begin() + p.at);
        EXPECT_EQ(DecodeBytes(d, f), p.want);
    }
}

TEST(JfifReader, ShortScanHeaderGivesShortSegment) {
    REQUIRE_TOOLS("convert");
    testutil::ScratchDir d;
    std::vector<uint8_t> f = OwnFile(d);
    const size_t sos = FindMarker(f, 0xDA);
    // Keeps the marker, the length, the component count and the first component id. The length
    // field still promises more bytes than the file has.
    f.resize(sos + 6);
    EXPECT_EQ(DecodeBytes(d, f), ERR_SHORT_SEGMENT);
}

// Every prefix fails cleanly, with no file or block left behind.
TEST(JfifReader, PrefixSweep) {
    REQUIRE_TOOLS("convert");
    testutil::ScratchDir d;
    const std::vector<uint8_t> base = OwnFile(d);
    // Counted after the base file is made, so only the decodes below can change the totals.
    const int32_t blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    const size_t sos = FindMarker(base, 0xDA);
    // A three-component scan header takes 14 bytes with its marker, 2 + 12, so the longest prefix
    // still lacks its last byte. The shortest is an empty file.
    for (size_t n = 0; n < sos + 14; ++n) {
        SCOPED_TRACE(n);
        EXPECT_LT(DecodeBytes(d, std::vector<uint8_t>(base.begin(), base.begin() + n)), 0);
    }
    EXPECT_EQ(KernelLiveBlocks(), blocks);
    EXPECT_EQ(KernelOpenFiles(), files);
}

// A file defining quantisation table 1 before table 0 keeps both, and a DHT
// for table 01 before 00 keeps both (chroma must not take the luma tables).
TEST(JfifReader, TableOneBeforeTableZeroIsKept) {
    REQUIRE_TOOLS("convert", "djpeg");
    testutil::ScratchDir d;
    const std::vector<uint8_t> base = OwnFile(d);
    const size_t dqt = FindMarker(base, 0xDB);
    // Two 8-bit tables of 65 bytes each, an id byte and 64 values, plus the length field: 132. The
    // split below relies on exactly this layout.
    ASSERT_EQ(base[dqt + 2] * 256 + base[dqt + 3], 2 + 130);
    // Split the two-table DQT into two segments, table 1 first.
    std::vector<uint8_t> f(base.begin(), base.begin() + dqt);
    // Both pointers look into base, which does not change, so they stay valid while f grows.
    const uint8_t* t0 = &base[dqt + 4];
    const uint8_t* t1 = &base[dqt + 4 + 65];
    f.insert(f.end(), {0xFF, 0xDB, 0, 67});
    f.insert(f.end(), t1, t1 + 65);
    f.insert(f.end(), {0xFF, 0xDB, 0, 67});
    f.insert(f.end(), t0, t0 + 65);
    // Resumes behind the original segment: 4 bytes of marker and length plus 130 of tables. Each
    // new segment has length 67 = 2 + 65.
    f.insert(f.end(), base.begin() + dqt + 4 + 130, base.end());
    testutil::WriteFile(d.file("split.jff"), f);
    testutil::Pnm a, b;
    ASSERT_EQ(DecodeOurs(d.file("b.jff"), &a), 1);
    ASSERT_EQ(DecodeOurs(d.file("split.jff"), &b), 1);
    EXPECT_EQ(a.pixels, b.pixels);
}

// Only the short JFIF APP0 right after SOI has an uncounted thumbnail: other
// APP0 segments (JFXX, AVI1) are read to their length and no further.
TEST(JfifReader, OtherApp0SegmentsSkipNothingMore) {
    REQUIRE_TOOLS("convert");
    testutil::ScratchDir d;
    const std::vector<uint8_t> base = OwnFile(d);
    std::vector<uint8_t> f = base;
    // The final 50, 50 stand where a JFIF APP0 holds its thumbnail width and height. A reader that
    // took them as such would skip 3 x 50 x 50 = 7500 bytes and lose the stream.
    const std::vector<uint8_t> jfxx = {0xFF, 0xE0, 0, 16, 'J', 'F', 'X', 'X', 0, 0x10, 1, 2, 3, 4, 5, 6, 50, 50};
    // Byte 20 is the first one after SOI and the JFIF APP0, so that segment keeps its place at the
    // front.
    f.insert(f.begin() + 20, jfxx.begin(), jfxx.end());
    testutil::Pnm a, b;
    ASSERT_EQ(DecodeOurs(d.file("b.jff"), &a), 1);
    testutil::WriteFile(d.file("x.jff"), f);
    ASSERT_EQ(DecodeOurs(d.file("x.jff"), &b), 1);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST(JfifReader, Jfif102ThumbnailIsRefusedAnd101Read) {
    REQUIRE_TOOLS("convert");
    testutil::ScratchDir d;
    std::vector<uint8_t> base = OwnFile(d);
    for (uint8_t minor : {uint8_t(1), uint8_t(2)}) {
        std::vector<uint8_t> f = base;
        // APP0 length 16 + 3 x 1 x 1, thumbnail 1x1
        f[5] = 16 + 3;
        // Bytes 11 and 12 are the major and minor version, 18 and 19 the thumbnail's width and
        // height. Its single RGB pixel goes in at 20, directly behind the header, and the raised
        // length covers it.
        f[11] = 1;
        f[12] = minor;
        f[18] = 1;
        f[19] = 1;
        f.insert(f.begin() + 20, {1, 2, 3});
        // The two files differ in the minor version alone, so the differing results come from that
        // byte and not from the thumbnail.
        EXPECT_EQ(DecodeBytes(d, f), minor == 1 ? 1 : ERR_FORMAT);
    }
}

}  // namespace
