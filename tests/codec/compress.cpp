// The compression driver and front ends, judged through the own format's
// oracle: the payload with its transform undone is a baseline scan that djpeg
// decodes with Annex K tables scaled by the header's Q.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codec/compress.h"
#include "codec/ownformat.h"
#include "codec/strips.h"
#include "support/testutil.h"
#include "tests/support/encodemem.h"
#include "tests/support/jpegwrap.h"

namespace {

using testutil::Quote;

struct Source {
    testutil::Pnm image;   // RGB or grey, top row first
};

testutil::Pnm MakeImage(int w, int h, bool grey, uint32_t seed = 11) {
    std::vector<uint8_t> px = encodemem::Photo(w, h, grey ? 8 : 24, seed);
    testutil::Pnm p;
    p.width = w;
    p.height = h;
    p.channels = grey ? 1 : 3;
    p.pixels.resize(size_t(w) * h * p.channels);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < p.channels; ++c) p.pixels[i * p.channels + c] = grey ? px[i] : px[i * 3 + 2 - c];
    return p;
}

// Writes the image with ImageMagick in the given form ("BMP3:x.bmp", "x.gif" ...).
std::string Convert(const testutil::ScratchDir& dir, const testutil::Pnm& img, const std::string& options,
                    const std::string& target) {
    std::string src = dir.file(img.channels == 1 ? "src.pgm" : "src.ppm");
    EXPECT_TRUE(testutil::WritePnm(src, img));
    std::string out = dir.file(target.substr(target.find(':') + 1));
    std::string spec = target.find(':') != std::string::npos ? target.substr(0, target.find(':') + 1) + out : out;
    EXPECT_EQ(testutil::Run("convert " + Quote(src) + " " + options + " " + Quote(spec) + " 2>/dev/null"), 0);
    return out;
}

struct Compressed {
    CompressedFileHeader header{};
    std::vector<uint8_t> palette;
    testutil::Pnm decoded;   // djpeg's decoding of the payload, stored rows, coded order
    std::string warnings;
};

bool Decode(const testutil::ScratchDir& dir, const std::string& path, Compressed* out) {
    std::vector<uint8_t> file = testutil::ReadFile(path);
    if (DecodeCompressedHeader(file.data(), uint32_t(file.size()), &out->header) != 1) return false;
    size_t at = OWN_HEADER_BYTES;
    if (out->header.colourMapType == 1) {
        out->palette.assign(file.begin() + at, file.begin() + at + OWN_PALETTE_BYTES);
        at += OWN_PALETTE_BYTES;
    }
    std::vector<uint8_t> payload(file.begin() + at, file.end());
    TransformPayloadBytes(payload.data(), uint16_t(payload.size() > 65535 ? 65535 : payload.size()));
    for (size_t off = 65535; off < payload.size(); off += 65535)
        TransformPayloadBytes(payload.data() + off, uint16_t(std::min<size_t>(65535, payload.size() - off)));
    auto jpeg = jpegwrap::WrapOwnScan(out->header.width, out->header.height, out->header.q, out->header.typeFlags,
                                      payload.data(), payload.size());
    testutil::WriteFile(dir.file("own.jpg"), jpeg);
    int rc = testutil::Run("djpeg -outfile " + Quote(dir.file("own.pnm")) + " " + Quote(dir.file("own.jpg")) +
                           " 2>" + Quote(dir.file("err.txt")));
    auto err = testutil::ReadFile(dir.file("err.txt"));
    out->warnings.assign(err.begin(), err.end());
    return rc == 0 && testutil::ReadPnm(dir.file("own.pnm"), &out->decoded);
}

// PSNR of the decoded rows against source rows: stored row r is source row
// first + r * step (descriptor 0x20 clear: coded bottom row first).
double Psnr(const Compressed& c, const testutil::Pnm& src, int rowStep = 1) {
    const bool topFirst = (c.header.descriptor & 0x20) != 0;
    double se = 0;
    size_t n = 0;
    const testutil::Pnm& d = c.decoded;
    const int channels = std::min(d.channels, src.channels);
    for (int r = 0; r < d.height; ++r) {
        int srow = r * rowStep;
        if (!topFirst) srow = src.height - 1 - srow;
        for (int x = 0; x < d.width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                double e = double(d.pixels[(size_t(r) * d.width + x) * d.channels + ch]) -
                           src.pixels[(size_t(srow) * src.width + x) * src.channels + ch];
                se += e * e;
                ++n;
            }
    }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

struct LeakGuard {
    int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    ~LeakGuard() {
        EXPECT_EQ(KernelLiveBlocks(), blocks);
        EXPECT_EQ(KernelOpenFiles(), files);
    }
};

bool Exists(const std::string& path) { return !testutil::ReadFile(path).empty(); }

// A 24-bit Targa written field by field: type 2 (or 10 with raw packets of up
// to 128 pixels), top row first when topFirst (descriptor 0x20).
std::string WriteTarga(const testutil::ScratchDir& dir, const std::string& name, const testutil::Pnm& img, bool rle,
                       bool topFirst) {
    std::vector<uint8_t> f = {3, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              uint8_t(img.width), uint8_t(img.width >> 8), uint8_t(img.height),
                              uint8_t(img.height >> 8), 24, uint8_t(topFirst ? 0x20 : 0)};
    f.insert(f.end(), {'I', 'D', '!'});  // image id, skipped by readers
    for (int r = 0; r < img.height; ++r) {
        int y = topFirst ? r : img.height - 1 - r;
        for (int x = 0; x < img.width; ++x) {
            if (rle && x % 128 == 0) f.push_back(uint8_t(std::min(128, img.width - x) - 1));
            const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 3];
            f.insert(f.end(), {p[2], p[1], p[0]});
        }
    }
    std::string path = dir.file(name);
    testutil::WriteFile(path, f);
    return path;
}

typedef int16_t (*FrontEnd)(const char*, const char*, CompressedKind, int16_t, int16_t);

// src through front in the own format at value q (palette: the "&Save Palette" box) into
// the file name in dir, and read back into *c.
void CompressRead(const testutil::ScratchDir& dir, FrontEnd front, const std::string& src, const char* name,
                  int16_t q, int16_t palette, Compressed* c) {
    const std::string out = dir.file(name);
    ASSERT_EQ(front(src.c_str(), out.c_str(), 0, q, palette), 1);
    ASSERT_TRUE(Decode(dir, out, c));
}

// Each test in a scratch directory of its own, leaving no block or file open.
class Compress : public ::testing::Test {
protected:
    testutil::ScratchDir dir;
    LeakGuard guard;
};

TEST_F(Compress, Bmp24AtValue50) {
    testutil::Pnm img = MakeImage(67, 45, false);
    std::string bmp = Convert(dir, img, "", "BMP3:src.bmp");
    Compressed c;
    ASSERT_NO_FATAL_FAILURE(CompressRead(dir, CompressBmpFile, bmp, "out.cmp", 50, 0, &c));
    EXPECT_EQ(c.warnings, "");
    EXPECT_EQ(c.header.colourMapType, 0);
    EXPECT_EQ(c.header.typeFlags, 0x10);
    EXPECT_EQ(c.header.q, 56);
    EXPECT_EQ(c.header.bits, 24);
    EXPECT_EQ(c.header.descriptor, 0);
    EXPECT_EQ(c.header.width, 67);
    EXPECT_EQ(c.header.height, 45);
    EXPECT_GT(Psnr(c, img), 30.0);

    Compressed p;
    ASSERT_NO_FATAL_FAILURE(CompressRead(dir, CompressBmpFile, bmp, "out.cmp", 50, 1, &p));
    EXPECT_EQ(p.header.colourMapType, 1);
    EXPECT_EQ(p.header.typeFlags, 0x11);
    EXPECT_EQ(p.palette.size(), 768u);
    EXPECT_GT(Psnr(p, img), 30.0);
}

TEST_F(Compress, EveryFrontEndAndRowOrder) {
    testutil::Pnm img = MakeImage(50, 34, false, 4);
    struct Case {
        const char* name;
        const char* options;
        const char* target;
        FrontEnd front;
        uint8_t descriptor;
    };
    auto targa = [](const char* s, const char* t, CompressedKind k, int16_t q, int16_t p) {
        return CompressTargaFile(s, t, k, q, p, 0);
    };
    const Case cases[] = {
        {"pcx", "-type TrueColor", "PCX:src.pcx", CompressPcxFile, 0x20},
        {"tiff", "-compress None", "TIFF:src.tif", CompressTiffFile, 0x20},
        {"bmp", "", "BMP3:src.bmp", CompressBmpFile, 0},
        {"targa", "", "tga", targa, 0x20},
        {"targa bottom first", "", "tga", targa, 0x00},
        {"targa rle", "rle", "tga", targa, 0x20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string src = std::string(k.target) == "tga"
                              ? WriteTarga(dir, "src.tga", img, std::string(k.options) == "rle", k.descriptor == 0x20)
                              : Convert(dir, img, k.options, k.target);
        Compressed c;
        ASSERT_NO_FATAL_FAILURE(CompressRead(dir, k.front, src, "out.cmp", 30, 0, &c));
        EXPECT_EQ(c.warnings, "");
        EXPECT_EQ(c.header.descriptor, k.descriptor);
        EXPECT_GT(Psnr(c, img), 30.0);
        if (std::string(k.name).rfind("targa", 0) == 0) {
            std::vector<uint8_t> tga = testutil::ReadFile(src);
            EXPECT_EQ(c.header.typeFlags & 0x0F, tga[2]);     // Targa image type kept
            EXPECT_EQ(c.header.descriptor, tga[17]);
            EXPECT_EQ(c.header.bits, 24);
        }
    }
}

TEST_F(Compress, GreyAndPaletteSources) {
    testutil::Pnm grey = MakeImage(40, 24, true);
    std::string gif = Convert(dir, grey, "", "GIF:grey.gif");
    Compressed c;
    ASSERT_NO_FATAL_FAILURE(CompressRead(dir, CompressGifFile, gif, "g.cmp", 50, 1, &c));
    EXPECT_EQ(c.header.typeFlags, 0x60);
    EXPECT_EQ(c.header.bits, 8);
    EXPECT_EQ(c.header.colourMapType, 0);  // grey never stores a palette
    EXPECT_EQ(c.decoded.channels, 1);
    EXPECT_GT(Psnr(c, grey), 30.0);
    // An 8-bit colour source raises Q by 8.
    testutil::Pnm colour = MakeImage(40, 24, false);
    std::string cgif = Convert(dir, colour, "-colors 200", "GIF:colour.gif");
    ASSERT_NO_FATAL_FAILURE(CompressRead(dir, CompressGifFile, cgif, "g.cmp", 50, 0, &c));
    EXPECT_EQ(c.header.q, 64);
}

TEST_F(Compress, HalfHeightKeepsEvenRows) {
    for (int h : {480, 481}) {
        SCOPED_TRACE(h);
        testutil::Pnm img = MakeImage(48, h, false);
        std::string bmp = Convert(dir, img, "", "BMP3:tall.bmp");
        Compressed c;
        ASSERT_NO_FATAL_FAILURE(CompressRead(dir, CompressBmpFile, bmp, "half.cmp", 201, 0, &c));
        EXPECT_EQ(c.header.q, 100);
        EXPECT_EQ(c.header.typeFlags & 0x80, 0x80);
        EXPECT_EQ(c.header.height, 240);
        // Coded bottom row first: stored row r is source row (h - 1) - 2r.
        EXPECT_GT(Psnr(c, img, 2), 28.0);
    }
}

// Wide rows use the block-per-row strip form; half height with rows above
// 10000 bytes must still fill every strip.
TEST_F(Compress, WideRowsInBlockPerRowStrips) {
    testutil::Pnm img = MakeImage(3400, 20, false);
    std::string bmp = Convert(dir, img, "", "BMP3:wide.bmp");
    for (int16_t value : {50, 201}) {
        SCOPED_TRACE(value);
        Compressed c;
        ASSERT_NO_FATAL_FAILURE(CompressRead(dir, CompressBmpFile, bmp, "wide.cmp", value, 0, &c));
        EXPECT_GT(Psnr(c, img, value > 100 ? 2 : 1), 28.0);
    }
}

TEST_F(Compress, Refusals) {
    testutil::Pnm img = MakeImage(32, 16, false);
    std::string gif = Convert(dir, img, "", "GIF:a.gif");
    std::string out = dir.file("x.cmp");
    EXPECT_EQ(CompressPcxFile(gif.c_str(), out.c_str(), 0, 50, 0), ERR_FORMAT);
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(CompressGifFile(gif.c_str(), out.c_str(), 7, 50, 0), ERR_FORMAT);
    EXPECT_EQ(CompressGifFile(gif.c_str(), out.c_str(), 3, -3, 0), ERR_BAD_Q_FACTOR);
    std::string bmp1 = Convert(dir, img, "-monochrome", "BMP3:one.bmp");
    EXPECT_EQ(CompressBmpFile(bmp1.c_str(), out.c_str(), 0, 50, 0), ERR_TOO_FEW_BITS);
    std::string bmp = Convert(dir, img, "", "BMP3:ok.bmp");
    EXPECT_EQ(CompressBmpFile(bmp.c_str(), dir.file("no/such/dir.cmp").c_str(), 0, 50, 0), ERR_CREATE_OUTPUT);
    EXPECT_FALSE(Exists(out));
}

TEST_F(Compress, FullDiskAndTruncatedSourceLeaveNoTarget) {
    testutil::Pnm img = MakeImage(200, 120, false);
    std::string bmp = Convert(dir, img, "", "BMP3:ok.bmp");
    std::string out = dir.file("full.cmp");
    KernelFailCall(FAULT_WRITE, 2);   // the header goes out, the payload does not
    EXPECT_EQ(CompressBmpFile(bmp.c_str(), out.c_str(), 0, 50, 0), ERR_WRITE);
    KernelFailCall(FAULT_WRITE, 0);
    EXPECT_FALSE(Exists(out));
    KernelFailCall(FAULT_WRITE, 1);   // the header itself
    EXPECT_EQ(CompressBmpFile(bmp.c_str(), out.c_str(), 0, 50, 0), ERR_WRITE);
    KernelFailCall(FAULT_WRITE, 0);
    EXPECT_FALSE(Exists(out));

    std::string tga = WriteTarga(dir, "cut.tga", img, false, true);
    std::vector<uint8_t> bytes = testutil::ReadFile(tga);
    bytes.resize(bytes.size() / 2);
    testutil::WriteFile(tga, bytes);
    EXPECT_EQ(CompressTargaFile(tga.c_str(), out.c_str(), 0, 50, 0, 0), ERR_READ);
    EXPECT_FALSE(Exists(out));
    // Found by the fuzzer: a Targa header of 16902 rows over a few bytes needs a
    // row table above 64 KB; it must be sized in full, then the short read stops.
    std::vector<uint8_t> tall = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3A, 0x09, 0x06, 0x42, 0x10, 0x20};
    tall.resize(200, 0);
    testutil::WriteFile(dir.file("tall.tga"), tall);
    EXPECT_EQ(CompressTargaFile(dir.file("tall.tga").c_str(), out.c_str(), 0, 50, 0, 0), ERR_READ);
    EXPECT_FALSE(Exists(out));
    // A memory failure at every allocation in turn: a clear code, nothing left.
    for (int n = 1; n <= 12; ++n) {
        testutil::Run("rm -f " + Quote(out));
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        int16_t rc = CompressBmpFile(bmp.c_str(), out.c_str(), 0, 50, 0);
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        EXPECT_LE(rc, 1) << n;
        if (rc != 1) { EXPECT_FALSE(Exists(out)) << n; }
    }
}

// A 15-bit colour map ahead of true-colour pixels takes 2 bytes an entry: the
// direct path and the bitmap path must both start at the pixels behind it.
TEST_F(Compress, TargaWithFifteenBitMapCodesTheSamePixels) {
    testutil::Pnm img = MakeImage(40, 24, false, 5);
    std::string plain = WriteTarga(dir, "plain.tga", img, false, true);
    std::vector<uint8_t> bytes = testutil::ReadFile(plain);
    bytes[1] = 1;                   // colour-map type
    bytes[5] = 0;                   // 256 entries
    bytes[6] = 1;
    bytes[7] = 15;                  // of 15 bits
    bytes.insert(bytes.begin() + 18 + bytes[0], 512, 0x5A);
    std::string mapped = dir.file("mapped.tga");
    ASSERT_TRUE(testutil::WriteFile(mapped, bytes));
    // The own header keeps the source's map fields; the JFIF file must match whole.
    const struct { const char* name; CompressedKind kind; int16_t palette; size_t from; } kinds[] = {
        {"own, rows from the file", KIND_VORN, 0, OWN_HEADER_BYTES},
        {"own with the palette from the bitmap", KIND_VORN, 1, OWN_HEADER_BYTES},
        {"JFIF, rows from the bitmap", KIND_V1_JFIF, 0, 0},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        std::string a = dir.file("a.out"), b = dir.file("b.out");
        ASSERT_EQ(CompressTargaFile(plain.c_str(), a.c_str(), k.kind, 40, k.palette, 0), 1);
        ASSERT_EQ(CompressTargaFile(mapped.c_str(), b.c_str(), k.kind, 40, k.palette, 0), 1);
        std::vector<uint8_t> x = testutil::ReadFile(a), y = testutil::ReadFile(b);
        ASSERT_EQ(x.size(), y.size());
        EXPECT_TRUE(std::equal(x.begin() + k.from, x.end(), y.begin() + k.from));
    }
}

// A true-colour Targa of 16, 24 or 32 bits, rows in either order; run-length data
// is packed over the whole pixel stream, so runs and literals cross rows.
std::vector<uint8_t> DeepTarga(const testutil::Pnm& img, int depth, bool topFirst, bool rle) {
    std::vector<uint8_t> f = {0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              uint8_t(img.width), uint8_t(img.width >> 8), uint8_t(img.height),
                              uint8_t(img.height >> 8), uint8_t(depth), uint8_t(topFirst ? 0x20 : 0)};
    const size_t bpp = size_t(depth / 8);
    std::vector<uint8_t> px;
    for (int r = 0; r < img.height; ++r) {
        const int y = topFirst ? r : img.height - 1 - r;
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 3];
            if (depth == 16) {
                const int v = ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3) | ((x & 1) << 15);
                px.insert(px.end(), {uint8_t(v), uint8_t(v >> 8)});
            } else {
                px.insert(px.end(), {p[2], p[1], p[0]});
                if (depth == 32) px.push_back(uint8_t(x * 9));   // alpha, dropped by the coder
            }
        }
    }
    if (!rle) {
        f.insert(f.end(), px.begin(), px.end());
        return f;
    }
    const size_t n = px.size() / bpp;
    auto same = [&](size_t a, size_t b) { return std::equal(&px[a * bpp], &px[a * bpp] + bpp, &px[b * bpp]); };
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && j - i < 128 && same(i, j)) ++j;
        if (j - i >= 2) {
            f.push_back(uint8_t(0x80 | (j - i - 1)));
            f.insert(f.end(), &px[i * bpp], &px[i * bpp] + bpp);
        } else {
            while (j < n && j - i < 128 && !(j + 1 < n && same(j, j + 1))) ++j;
            f.push_back(uint8_t(j - i - 1));
            f.insert(f.end(), &px[i * bpp], &px[j * bpp]);
        }
        i = j;
    }
    return f;
}

// A deep Targa is coded from its file, whatever its row order and packing: every
// form of the same pixels gives the same JFIF file, 32 bits the same as 24; a file
// cut short codes its missing rows as zero, as when it went through a bitmap.
TEST_F(Compress, DeepTargaJfifSameFileFromEveryForm) {
    testutil::Pnm img = MakeImage(45, 29, false, 6);
    for (size_t i = 0; i < img.pixels.size(); i += 3)   // flat blocks: runs across rows
        if ((i / 3) % 45 > 30 || (i / 3) / 45 > 20) img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = 200;
    std::vector<uint8_t> first24;
    for (int depth : {24, 32, 16}) {
        std::vector<uint8_t> first;
        for (int form = 0; form < 4; ++form) {
            const bool topFirst = form & 1, rle = form & 2;
            SCOPED_TRACE(std::to_string(depth) + (topFirst ? " top first" : " bottom first") + (rle ? " rle" : ""));
            const std::string src = dir.file("s.tga"), out = dir.file("s.jpg");
            ASSERT_TRUE(testutil::WriteFile(src, DeepTarga(img, depth, topFirst, rle)));
            ASSERT_EQ(CompressTargaFile(src.c_str(), out.c_str(), KIND_JFIF, 40, 0, 0), 1);
            std::vector<uint8_t> got = testutil::ReadFile(out);
            if (first.empty()) first = got;
            EXPECT_EQ(got, first);
            if (depth == 24 && first24.empty()) first24 = got;
            if (depth == 32) { EXPECT_EQ(got, first24); }
            if (depth == 16) { EXPECT_NE(got, first24); }   // 5 bits a channel: other pixels
        }
    }
    // Cut after the 14 bottom rows: the 15 top rows are zero.
    testutil::Pnm cut = img;
    std::fill(cut.pixels.begin(), cut.pixels.begin() + 3 * 45 * 15, 0);
    std::vector<uint8_t> part = DeepTarga(img, 24, false, false);
    part.resize(18 + 3 * 45 * 14);
    const std::string partial = dir.file("part.tga"), zeroed = dir.file("zeroed.tga");
    ASSERT_TRUE(testutil::WriteFile(partial, part));
    ASSERT_TRUE(testutil::WriteFile(zeroed, DeepTarga(cut, 24, false, false)));
    const std::string a = dir.file("a.jpg"), b = dir.file("b.jpg");
    ASSERT_EQ(CompressTargaFile(partial.c_str(), a.c_str(), KIND_JFIF, 40, 0, 0), 1);
    ASSERT_EQ(CompressTargaFile(zeroed.c_str(), b.c_str(), KIND_JFIF, 40, 0, 0), 1);
    EXPECT_EQ(testutil::ReadFile(a), testutil::ReadFile(b));
    // Run-length data cut in a packet, read from the end.
    std::vector<uint8_t> rle = DeepTarga(img, 32, false, true);
    rle.resize(rle.size() * 11 / 20);
    ASSERT_TRUE(testutil::WriteFile(partial, rle));
    EXPECT_EQ(CompressTargaFile(partial.c_str(), a.c_str(), KIND_JFIF, 40, 0, 0), 1);
    // Each allocation failing in turn: a clear code, no target, nothing held.
    ASSERT_TRUE(testutil::WriteFile(partial, DeepTarga(img, 32, false, true)));
    for (int n = 1; n <= 10; ++n) {
        testutil::Run("rm -f " + Quote(b));
        KernelFailCall(FAULT_GLOBAL_ALLOC, n);
        const int16_t rc = CompressTargaFile(partial.c_str(), b.c_str(), KIND_JFIF, 40, 0, 0);
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        EXPECT_TRUE(rc == 1 || rc == ERR_NO_MEMORY) << n << " " << rc;
        if (rc != 1) { EXPECT_FALSE(Exists(b)) << n; }
    }
}

// JFIF kinds code the rows top row first whatever the source's order.
TEST_F(Compress, JfifKindsCodeTopRowFirst) {
    testutil::Pnm img = MakeImage(40, 30, false, 9);
    std::string bmp = Convert(dir, img, "", "BMP3:src.bmp");
    std::string out = dir.file("out.jpg");
    for (int16_t kind : {1, 3, 5}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(CompressBmpFile(bmp.c_str(), out.c_str(), kind, 50, 0), 1);
        ASSERT_EQ(testutil::Run("djpeg -outfile " + Quote(dir.file("w.ppm")) + " " + Quote(out) + " 2>" +
                                Quote(dir.file("err.txt"))), 0);
        EXPECT_TRUE(testutil::ReadFile(dir.file("err.txt")).empty());
        Compressed c;
        ASSERT_TRUE(testutil::ReadPnm(dir.file("w.ppm"), &c.decoded));
        c.header.descriptor = 0x20;
        EXPECT_GT(Psnr(c, img), 30.0);
    }
}

TEST_F(Compress, DoubleRowsAndAverage) {
    const uint8_t in[3][2] = {{10, 20}, {30, 41}, {50, 60}};
    uint8_t out[6][2];
    ASSERT_EQ(DoubleRows(&out[0][0], &in[0][0], 3, 2, 0), 1);
    const uint8_t want[6][2] = {{10, 20}, {20, 30}, {30, 41}, {40, 50}, {50, 60}, {50, 60}};
    for (int r = 0; r < 6; ++r)
        for (int i = 0; i < 2; ++i) EXPECT_EQ(out[r][i], want[r][i]) << r;
    // 5-5-5 pixels average per field.
    uint8_t a[2] = {0xFF, 0x7F}, b[2] = {0x00, 0x00}, o[2];
    AverageRows(o, a, b, 2, 2);
    EXPECT_EQ(o[0] | (o[1] << 8), (15 << 10) | (15 << 5) | 15);
}

}  // namespace
