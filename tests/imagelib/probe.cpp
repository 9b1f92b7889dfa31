// File-information probe: peer-made files of every format and hand-made headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagelib/probe.h"
#include "platform/kernel.h"
#include "support/testutil.h"
#include "imagelib/imagecheck.h"

namespace {

using imagecheck::kH;
using imagecheck::kW;

// Runs GetFileInfo on files placed in the scratch directory and compares its return code and the
// ImageFileInfo it fills with known answers. The files come from two tables: shell commands that
// call outside encoders, and byte vectors assembled by the small builder functions below. A return
// of 1 means the file was recognised; the ERR_ codes separate a file that cannot be opened, cannot
// be read or has no accepted format. Further tests cover state kept from the latest JPEG probe,
// the cutting of long names, and two helpers that need no file.
class Probe : public imagecheck::SourceTest {};

struct PeerCase {
    const char* make;   // writes $S/f
    uint8_t format;
    // Depth as stored in the file, not in the source picture: pal16 gives 4 from convert's BMP but
    // 8 from ppmtobmp with -bpp=8.
    int16_t width, height, bits;
    const char* compression;
};

// The finished file is named f, without an extension, so the format can come only from the
// contents. This is why some rows write f.bmp or f.gif first and then rename it.
const PeerCase kPeerCases[] = {
    {"pamtotga -rgb -norle $S/src.ppm > $S/f", FORMAT_TARGA, kW, kH, 24, "None"},       // with an ID field
    {"pamtotga $S/src.ppm > $S/f", FORMAT_TARGA, kW, kH, 24, "Run Length"},
    {"pamtotga -cmap $S/pal16.ppm > $S/f", FORMAT_TARGA, kW, kH, 8, "Run Length"},
    {"convert $S/src.ppm bmp3:$S/f", FORMAT_BMP, kW, kH, 24, "None"},
    {"convert $S/pal200.ppm -type palette bmp3:$S/f", FORMAT_BMP, kW, kH, 8, "Run Length"},
    {"convert $S/pal16.ppm -type palette bmp3:$S/f", FORMAT_BMP, kW, kH, 4, "None"},
    {"convert $S/src.ppm $S/f.bmp && mv $S/f.bmp $S/f", FORMAT_BMP, kW, kH, 24, "None"},   // 124-byte header
    {"ppmtobmp -os2 -bpp=8 $S/pal16.ppm > $S/f", FORMAT_BMP, kW, kH, 8, "None"},
    {"ppmtopcx -8bit $S/pal16.ppm > $S/f", FORMAT_PCX, kW, kH, 8, "Run Length"},
    {"ppmtopcx -24bit $S/src.ppm > $S/f", FORMAT_PCX, kW, kH, 24, "Run Length"},
    {"convert $S/src.ppm -compress None tiff:$S/f", FORMAT_TIFF, kW, kH, 24, "None"},
    {"convert $S/grey.pgm -compress None tiff:$S/t.tif && tiffcp -c lzw:2 $S/t.tif $S/f", FORMAT_TIFF, kW, kH, 8, "LZW"},
    {"convert $S/src.ppm -compress None tiff:$S/t.tif && tiffcp -B -c packbits $S/t.tif $S/f", FORMAT_TIFF, kW, kH, 24, "Run Length"},
    {"convert $S/pal16.ppm $S/f.gif && mv $S/f.gif $S/f", FORMAT_GIF, kW, kH, 4, "LZW"},
    {"convert $S/pal16.ppm -set comment hello $S/f.gif && mv $S/f.gif $S/f", FORMAT_GIF, kW, kH, 4, "LZW"},
    {"ppmtogif -comment hi $S/pal16.ppm > $S/f", FORMAT_GIF, kW, kH, 4, "LZW"},
    {"cjpeg $S/src.ppm > $S/f", FORMAT_JFIF, kW, kH, 24, "JPEG"},
    {"cjpeg -grayscale $S/src.ppm > $S/f", FORMAT_JFIF, kW, kH, 8, "JPEG"},
};

TEST_F(Probe, PeerFiles) {
    for (const PeerCase& c : kPeerCases) {
        SCOPED_TRACE(c.make);
        // ASSERT leaves the whole test, so a command that fails also keeps the later rows from
        // running.
        ASSERT_EQ(0, Sh(c.make));
        ImageFileInfo info;
        // Dirty fill: an int16_t field the probe forgets to set would read 0x5A5A, or 23130, and
        // fail its comparison.
        std::memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(1, GetFileInfo(dir_.file("f").c_str(), &info));
        EXPECT_EQ(c.format, info.format);
        EXPECT_EQ(c.width, info.width);
        EXPECT_EQ(c.height, info.height);
        EXPECT_EQ(c.bits, info.bits);
        EXPECT_STREQ(c.compression, info.compression);
        // The name is reported without its directory.
        EXPECT_STREQ("f", info.fileName);
        EXPECT_EQ(int32_t(testutil::ReadFile(dir_.file("f")).size()), info.fileSize);
        // Computed from the reported fields, so this checks that they agree; the arithmetic itself
        // is tested in ComputeImageSizeAndParseDecimal.
        EXPECT_EQ(ComputeImageSize(info.width, info.height, info.bits), info.unpackedSize);
    }
}

TEST_F(Probe, TiffCompressionsThatAreNotRead) {
    // Compression 3 (T.4) is no TIFF kind of ours and falls through to the later probes.
    ASSERT_EQ(0, Sh("convert $S/bw.pbm -compress None tiff:$S/t.tif && tiffcp -c g3:1d $S/t.tif $S/f"));
    ImageFileInfo info;
    EXPECT_EQ(ERR_FORMAT, GetFileInfo(dir_.file("f").c_str(), &info));
}

// Takes int so that characters, values such as 0xFF and run-time expressions can share one brace
// list without narrowing errors; the cast keeps the low eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(uint8_t(b));
    return out;
}

// Stores the low byte first and grows the file with zeros when the field lies past its end: offset
// 10 in a 4-byte file makes it 12 bytes long.
void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    if (f.size() < at + 2) f.resize(at + 2);
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}
// Low word first, so 40 at offset 14 becomes the bytes 40, 0, 0, 0.
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    Put16(f, at, uint16_t(v));
    Put16(f, at + 2, uint16_t(v >> 16));
}

std::vector<uint8_t> Bmp(uint32_t headerSize, int32_t w, int32_t h, uint16_t bits, uint32_t compression) {
    // File header, info header and 64 spare zero bytes: 118 bytes for a header size of 40.
    std::vector<uint8_t> f(14 + headerSize + 64, 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 14, headerSize);
    // The 12-byte header holds 16-bit sizes, which moves the depth from offset 28 to 24. It has no
    // compression field, so that argument is ignored.
    if (headerSize == 12) {
        Put16(f, 18, uint16_t(w));
        Put16(f, 20, uint16_t(h));
        Put16(f, 22, 1);
        Put16(f, 24, bits);
    } else {
        Put32(f, 18, uint32_t(w));
        Put32(f, 22, uint32_t(h));
        Put16(f, 26, 1);
        Put16(f, 28, bits);
        Put32(f, 30, compression);
    }
    return f;
}

// The second argument is the x origin, not the height, which is fixed at 2. Only 16 bytes follow
// the 18-byte header, far fewer than the 24000 that 4000 x 2 pixels of 24 bits need, so an
// accepted case depends on the header alone.
std::vector<uint8_t> Targa(uint16_t w, uint16_t x) {
    std::vector<uint8_t> f(18 + 16, 0);
    f[2] = 2;
    Put16(f, 8, x);
    Put16(f, 12, w);
    Put16(f, 14, 2);
    f[16] = 24;
    return f;
}

// GIF with no global table and a local one of 2^(n+1) entries.
std::vector<uint8_t> GifLocalOnly(int n) {
    std::vector<uint8_t> f = Bytes({'G', 'I', 'F', '8', '9', 'a', 5, 0, 3, 0, 0x00, 0, 0});
    // A comment extension stands before the image, so the probe has to step over its sub-blocks to
    // reach the local table.
    auto ext = Bytes({'!', 0xFE, 3, 'a', 'b', 'c', 0});
    f.insert(f.end(), ext.begin(), ext.end());
    // Bit 7 announces the local table and the low bits hold n, from which the depth n + 1 is
    // expected.
    auto d = Bytes({',', 0, 0, 0, 0, 5, 0, 3, 0, 0x80 | n});
    f.insert(f.end(), d.begin(), d.end());
    // Three bytes for each of 2 << n entries: n = 7 gives 256 entries and 768 bytes.
    f.resize(f.size() + 3 * (2 << n), 0);
    auto data = Bytes({2, 2, 0x44, 0x01, 0, ';'});
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// The terminating zero is left out, so the file ends with the last character of the text.
std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// Start marker plus a complete 16-byte JFIF APP0 segment, 20 bytes in all; the caller's segments
// follow directly. An empty list gives just this prefix.
std::vector<uint8_t> Jpeg(std::vector<uint8_t> segments) {
    std::vector<uint8_t> f = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    f.insert(f.end(), segments.begin(), segments.end());
    return f;
}
// Lengths and sizes are high byte first, and height precedes width: 23 rows, 37 columns, one
// component of 8 bits.
const std::vector<uint8_t> kSof0 = Bytes({0xFF, 0xC0, 0, 11, 8, 0, 23, 0, 37, 1, 1, 0x11, 0, 0xFF, 0xD9});

// The header size is given in words: 9 words are the 18 bytes allocated here, so the records start
// right behind it.
std::vector<uint8_t> Wmf(std::vector<uint8_t> records) {
    std::vector<uint8_t> f(18, 0);
    Put16(f, 0, 1);
    Put16(f, 2, 9);
    Put16(f, 4, 0x0300);
    f.insert(f.end(), records.begin(), records.end());
    return f;
}

struct HandCase {
    const char* name;
    std::vector<uint8_t> file;
    int16_t want;
    // This and the sizes below are compared only when want is 1; rows that expect an error just
    // hold zeros.
    uint8_t format;
    int16_t width, height, bits;
};

TEST_F(Probe, HandMadeHeaders) {
    // The length 67 covers itself and one table of 65 bytes, yet two tables follow. Skipping by
    // the stated length would stop inside the second table, 65 bytes before the SOF0.
    std::vector<uint8_t> dqtShort = Jpeg(Bytes({0xFF, 0xDB, 0, 67}));
    dqtShort.resize(dqtShort.size() + 65 + 65, 1);   // two tables, length counting one
    dqtShort.insert(dqtShort.end(), kSof0.begin(), kSof0.end());
    std::vector<uint8_t> thumb = Jpeg({});
    thumb[5] = 0;
    thumb[4] = 0x08;   // APP0 of 2048 bytes (a thumbnail)
    // The segment length counts its own two bytes, which start at offset 4, so the SOF0 must begin
    // at 4 + 2048.
    thumb.resize(4 + 2048, 7);
    thumb.insert(thumb.end(), kSof0.begin(), kSof0.end());
    std::vector<uint8_t> placeable(22, 0);
    Put32(placeable, 0, 0x9AC6CDD7);
    // The box runs from (10, 20) to (110, 70), hence the expected 100 x 50.
    Put16(placeable, 6, 10);
    Put16(placeable, 8, 20);
    Put16(placeable, 10, 110);
    Put16(placeable, 12, 70);
    std::vector<uint8_t> ext(12, 0);   // SetWindowExt record: size 5 words
    Put32(ext, 0, 5);
    Put16(ext, 4, 0x020C);
    // The vertical extent comes first in this record: 48 is the height and 64 the width.
    Put16(ext, 6, 48);
    Put16(ext, 8, 64);
    ext.insert(ext.end(), {3, 0, 0, 0, 0, 0});
    std::vector<uint8_t> zeroRecord(12, 0);
    Put16(zeroRecord, 4, 0x020C);   // size 0 words: must not loop
    // Box sizes are differences of corners: 5 5 105 55 gives 100 x 50, and -10 to 90 gives 100.
    // Metafiles and EPS files have no pixel depth and expect 0 bits.
    const HandCase cases[] = {
        {"BMP 40", Bmp(40, 30, 20, 8, 0), 1, FORMAT_BMP, 30, 20, 8},
        {"BMP 108", Bmp(108, 30, 20, 24, 0), 1, FORMAT_BMP, 30, 20, 24},
        {"BMP 124", Bmp(124, 30, 20, 32, 3), 1, FORMAT_BMP, 30, 20, 32},
        {"BMP 12 (OS/2)", Bmp(12, 30, 20, 4, 0), 1, FORMAT_BMP, 30, 20, 4},
        {"BMP 12 bits 0", Bmp(12, 30, 20, 0, 0), ERR_FORMAT, 0, 0, 0, 0},
        {"Targa 4000 wide", Targa(4000, 0), 1, FORMAT_TARGA, 4000, 2, 24},
        {"Targa 4001 wide", Targa(4001, 0), ERR_FORMAT, 0, 0, 0, 0},
        {"Targa x origin 2001", Targa(10, 2001), ERR_FORMAT, 0, 0, 0, 0},
        {"GIF local table only", GifLocalOnly(7), 1, FORMAT_GIF, 5, 3, 8},
        {"GIF cut inside an extension", Bytes({'G', 'I', 'F', '8', '9', 'a', 5, 0, 3, 0, 0, 0, 0, '!', 0xFE, 40, 1, 2}),
         ERR_FORMAT, 0, 0, 0, 0},
        {"JPEG", Jpeg(kSof0), 1, FORMAT_JFIF, 37, 23, 8},
        {"JPEG APP0 with thumbnail", thumb, 1, FORMAT_JFIF, 37, 23, 8},
        {"JPEG DQT length of one table", dqtShort, 1, FORMAT_JFIF, 37, 23, 8},
        {"JPEG segment length 1", Jpeg(Bytes({0xFF, 0xDB, 0, 1, 0, 0, 0})), ERR_FORMAT, 0, 0, 0, 0},
        {"JPEG short SOF0", Jpeg(Bytes({0xFF, 0xC0, 0, 4, 8, 0, 0xFF, 0xD9})), 1, FORMAT_JFIF, 0, 0, 24},
        {"JPEG segment above 1000", Jpeg(Bytes({0xFF, 0xE1, 0x10, 0, 0})), ERR_FORMAT, 0, 0, 0, 0},
        {"VORN", [] { std::vector<uint8_t> f(32, 0); std::memcpy(f.data(), "VORN", 4); f[6] = 0xC0;
                      // With byte 6 set to 0xC0, the 15 stored at offset 18 is expected back as a
                      // height of 30.
                      Put16(f, 16, 40); Put16(f, 18, 15); return f; }(), 1, FORMAT_VORN, 40, 30, 8},
        {"VORN bi-level", [] { std::vector<uint8_t> f(32, 0); std::memcpy(f.data(), "VORN", 4); f[20] = 1;
                      // Here byte 6 stays 0 and the stored height of 15 is expected unchanged.
                      Put16(f, 16, 40); Put16(f, 18, 15); return f; }(), 1, FORMAT_VORN, 40, 15, 1},
        {"placeable metafile", placeable, 1, FORMAT_WMF, 100, 50, 0},
        {"metafile window extent", Wmf(ext), 1, FORMAT_WMF, 64, 48, 0},
        {"metafile record of size 0", Wmf(zeroRecord), 1, FORMAT_WMF, 0, 0, 0},
        {"EPS, last box wins",
         Text("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%BoundingBox: 5 5 105 55\n"), 1, FORMAT_EPS, 100, 50, 0},
        {"EPS negative box", Text("\n  %!PS-Adobe\n%%BoundingBox: -10 -10 90 90\n"), 1, FORMAT_EPS, 100, 100, 0},
        {"EPS template box", Text("%!PS\r\n%%TemplateBox: 1 2 31 42\r\n"), 1, FORMAT_EPS, 30, 40, 0},
        {"text", Text("hello, world\n"), ERR_FORMAT, 0, 0, 0, 0},
        {"empty", {}, ERR_READ, 0, 0, 0, 0},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testutil::WriteFile(dir_.file("h"), c.file));
        ImageFileInfo info;
        // Zero fill means that a 0 in the table also matches a field the probe leaves alone,
        // unlike the dirty fill in PeerFiles.
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(c.want, GetFileInfo(dir_.file("h").c_str(), &info));
        if (c.want != 1) continue;
        EXPECT_EQ(c.format, info.format);
        EXPECT_EQ(c.width, info.width);
        EXPECT_EQ(c.height, info.height);
        EXPECT_EQ(c.bits, info.bits);
    }
    ImageFileInfo info;
    // A missing file differs from the empty one in the table, which opens but gives ERR_READ.
    EXPECT_EQ(ERR_OPEN, GetFileInfo(dir_.file("missing").c_str(), &info));
}

TEST_F(Probe, ShortDqtLengthIsRemembered) {
    std::vector<uint8_t> f = Jpeg(Bytes({0xFF, 0xDB, 0, 67}));
    f.resize(f.size() + 130, 1);
    f.insert(f.end(), kSof0.begin(), kSof0.end());
    ASSERT_TRUE(testutil::WriteFile(dir_.file("q.jpg"), f));
    ImageFileInfo info;
    ASSERT_EQ(1, GetFileInfo(dir_.file("q.jpg").c_str(), &info));
    EXPECT_TRUE(GetShortDqtLengthSeen());
    EXPECT_EQ(1, GetJpegProbeComponents());
    // An ordinary colour file probed next must replace both remembered values: the flag clears and
    // the component count goes from 1 to 3.
    ASSERT_EQ(0, Sh("cjpeg $S/src.ppm > $S/n.jpg"));
    ASSERT_EQ(1, GetFileInfo(dir_.file("n.jpg").c_str(), &info));
    EXPECT_FALSE(GetShortDqtLengthSeen());
    EXPECT_EQ(3, GetJpegProbeComponents());
}

TEST(ProbeHelpers, ComputeImageSizeAndParseDecimal) {
    // 100 bits are 12.5 bytes, cut to 12. Rows are not padded; rounding each row up to whole bytes
    // would give 20.
    EXPECT_EQ(12, ComputeImageSize(10, 10, 1));
    EXPECT_EQ(50, ComputeImageSize(10, 10, 4));
    EXPECT_EQ(300, ComputeImageSize(10, 10, 24));
    EXPECT_EQ(0, ComputeImageSize(10, 10, 0));
    int32_t v;
    // The returned pointer stands behind the number just read, so a second call picks up the 7.
    const char* rest = ParseDecimal("  -12 7", &v);
    EXPECT_EQ(-12, v);
    ParseDecimal(rest, &v);
    EXPECT_EQ(7, v);
    // Without digits the result is still written: v goes from 7 to 0.
    ParseDecimal("x", &v);
    EXPECT_EQ(0, v);
}

TEST_F(Probe, LongNamesAreCut) {
    std::string path = dir_.file("a-very-long-file-name.tga");
    ASSERT_TRUE(testutil::WriteFile(path, Targa(10, 0)));
    ImageFileInfo info;
    ASSERT_EQ(1, GetFileInfo(path.c_str(), &info));
    // The name has 25 characters; 12 are kept, and the full path must still open the file.
    EXPECT_EQ(12u, std::strlen(info.fileName));
    EXPECT_EQ(FORMAT_TARGA, info.format);
    EXPECT_EQ(10, info.width);
}

}  // namespace
