// The compressed-file probe on files of every kind, made by peer tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/cprobe.h"
#include "codec/ownformat.h"
#include "support/testutil.h"

namespace {

using testutil::Quote;

// Returns the path so that a write can sit inside a probe call. The file lives in the caller's
// scratch directory; the table loop below puts each case under the same name, t.bin.
std::string Make(const testutil::ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir.file(name);
    testutil::WriteFile(path, bytes);
    return path;
}

// Targa has no signature at its start, so a probe can only judge whether the header fields are
// plausible. This builds the 18-byte header with image type 2 (uncompressed true colour),
// little-endian width and height and the pixel depth, then 64 zero bytes. A width of 10 is stored
// as 10, 0.
std::vector<uint8_t> TargaLike(uint16_t w, uint16_t h, uint8_t bits) {
    std::vector<uint8_t> t(18 + 64, 0);
    t[2] = 2;
    t[12] = uint8_t(w);
    t[13] = uint8_t(w >> 8);
    t[14] = uint8_t(h);
    t[15] = uint8_t(h >> 8);
    t[16] = bits;
    return t;
}

TEST(CProbe, KindsOfFiles) {
    testutil::ScratchDir dir;
    testutil::Pnm img;
    img.width = 21;
    img.height = 13;
    img.channels = 3;
    img.pixels.assign(21 * 13 * 3, 0);
    // The step of 37 wraps at 256 and gives the 273 pixels 256 distinct colours, so a GIF made
    // from them needs a full 8-bit palette, which the source depth check below relies on.
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i * 37);
    std::string ppm = dir.file("s.ppm");
    ASSERT_TRUE(testutil::WritePnm(ppm, img));
    struct Made {
        const char* name;
        std::string command;
        int16_t want;
    };
    // Each name has to match the output file in its command, because the loop probes by name. Both
    // TIFF byte orders are made, since their files begin differently (II or MM).
    const Made made[] = {
        {"a.pcx", "convert " + Quote(ppm) + " PCX:" + Quote(dir.file("a.pcx")), PROBE_PCX},
        {"a.gif", "convert " + Quote(ppm) + " GIF:" + Quote(dir.file("a.gif")), PROBE_GIF},
        {"a.bmp", "convert " + Quote(ppm) + " BMP3:" + Quote(dir.file("a.bmp")), PROBE_BMP},
        {"ii.tif", "convert " + Quote(ppm) + " -define tiff:endian=lsb -compress None TIFF:" + Quote(dir.file("ii.tif")), PROBE_TIFF},
        {"mm.tif", "convert " + Quote(ppm) + " -define tiff:endian=msb -compress None TIFF:" + Quote(dir.file("mm.tif")), PROBE_TIFF},
        {"a.jpg", "cjpeg -outfile " + Quote(dir.file("a.jpg")) + " " + Quote(ppm), PROBE_JFIF},
    };
    for (const Made& m : made) {
        ASSERT_EQ(testutil::Run(m.command + " 2>/dev/null"), 0) << m.name;
        EXPECT_EQ(ProbeImageFile(dir.file(m.name).c_str()), m.want) << m.name;
        if (m.want == PROBE_JFIF) {
            // The probe leaves its findings in the shared codec state, so they are read before
            // another call can change them.
            EXPECT_EQ(GetCodecState()->probe.imageWidth, 21);
            EXPECT_EQ(GetCodecState()->probe.imageHeight, 13);
            EXPECT_EQ(GetCodecState()->probe.commentLimit, 100);
            EXPECT_EQ(ResetDecoderForFile(dir.file(m.name).c_str()), 1);
            EXPECT_EQ(GetCodecState()->file.ownFormatFile, 0);
        }
        if (m.want == PROBE_GIF) { EXPECT_EQ(GetCodecState()->probe.sourceBits, 8); }
    }
    // A JPEG stream behind other bytes is not taken for JFIF here.
    std::vector<uint8_t> jpeg = testutil::ReadFile(dir.file("a.jpg"));
    // Four bytes in front move the FF D8 start marker away from offset 0.
    jpeg.insert(jpeg.begin(), {1, 2, 3, 4});
    EXPECT_NE(ProbeImageFile(Make(dir, "late.jpg", jpeg).c_str()), PROBE_JFIF);
}

TEST(CProbe, OwnFormatAndTargaLike) {
    testutil::ScratchDir dir;
    CompressedFileHeader h{};
    h.typeFlags = 0x80;
    h.width = 0;  // the size fields do not matter
    std::vector<uint8_t> own(OWN_HEADER_BYTES + 10, 0);
    EncodeCompressedHeader(&h, own.data());
    EXPECT_EQ(ProbeImageFile(Make(dir, "a.cmp", own).c_str()), PROBE_OWN);
    EXPECT_EQ(GetCodecState()->probe.ownFormatFlags, 0x80);
    EXPECT_EQ(ResetDecoderForFile(dir.file("a.cmp").c_str()), 1);
    EXPECT_EQ(GetCodecState()->file.ownFormatFile, 1);
    EXPECT_EQ(GetCodecState()->file.componentCount, 3);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int16_t want;
    };
    const Case cases[] = {
        {"width 0", TargaLike(0, 10, 24), PROBE_UNKNOWN},
        {"24 bits", TargaLike(10, 10, 24), PROBE_TARGA},
        {"8 bits", TargaLike(10, 10, 8), PROBE_TARGA},
        {"32 bits", TargaLike(10, 10, 32), PROBE_TARGA},
        {"7 bits", TargaLike(10, 10, 7), PROBE_UNKNOWN},
        {"33 bits", TargaLike(10, 10, 33), PROBE_UNKNOWN},
        {"short file", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, PROBE_UNKNOWN},
        {"empty file", {}, PROBE_UNKNOWN},
        {"GIF magic, no GIF", {'G', 'I', 'F', '8', '9', 'a'}, PROBE_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProbeImageFile(Make(dir, "t.bin", c.bytes).c_str()), c.want) << c.name;
        // Earlier cases carry 10 by 10 headers, so zero sizes here show that nothing of them stays
        // behind after a short file.
        if (c.bytes.size() < 16) {
            EXPECT_EQ(GetCodecState()->probe.imageWidth, 0) << c.name;
            EXPECT_EQ(GetCodecState()->probe.imageHeight, 0) << c.name;
        }
    }
    EXPECT_EQ(ProbeImageFile(dir.file("missing.tga").c_str()), PROBE_UNKNOWN);
    EXPECT_EQ(ResetDecoderForFile(dir.file("missing.tga").c_str()), ERR_FORMAT);
    // t.bin still holds the last case, the six bytes of GIF89a.
    EXPECT_EQ(ResetDecoderForFile(dir.file("t.bin").c_str()), ERR_FORMAT);
    // The failed probes and resets count here too: none of them may leave a file open.
    EXPECT_EQ(KernelOpenFiles(), 0);
}

}  // namespace
