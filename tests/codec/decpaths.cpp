// The decoder's vector paths against what it wrote before they existed: our
// own scans of edge-valued and photographic pixels, decoded in every layout,
// pixel size and byte order at every vector level, must hash as recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/decoder.h"
#include "codec/vector.h"
#include "tests/support/decodemem.h"
#include "tests/support/encodemem.h"
#include "tests/support/jpegwrap.h"

namespace {

uint64_t Fnv(const std::vector<uint8_t>& v) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Blue, green, red pixels: photographic shading, full-range noise, or blocks
// of 0, 255 and each channel at its extremes (so that chroma saturates).
std::vector<uint8_t> Source(int w, int h, int kind, bool grey) {
    std::vector<uint8_t> px = encodemem::Photo(w, h, grey ? 8 : 24, 3);
    const int bpp = grey ? 1 : 3;
    uint32_t s = 99u + uint32_t(kind);
    static const uint8_t kEdge[6][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * bpp];
            s = s * 1664525u + 1013904223u;
            for (int c = 0; c < bpp; ++c) {
                if (kind == 1) p[c] = uint8_t(s >> (8 + 6 * c));
                if (kind == 2) p[c] = kEdge[(x / 8 + (y / 8) * 5) % 6][c];
            }
        }
    return px;
}

struct Case {
    int layout, q, kind, pixelBytes, rgb;   // layout 4: grey scan
    uint64_t hash;
};

const Case kHashes[] = {
#include "tests/codec/decpaths_hashes.inc"
};

std::vector<Case> AllCases() {
    std::vector<Case> v;
    for (int layout = 0; layout < 5; ++layout)
        for (int q : {25, 50, 75, 90})
            for (int kind = 0; kind < 3; ++kind)
                for (int pixelBytes = 1; pixelBytes <= 4; ++pixelBytes)
                    for (int rgb = 0; rgb < 2; ++rgb) v.push_back({layout, q, kind, pixelBytes, rgb, 0});
    return v;
}

// Our scan of a 77 x 35 source of the kind, in the layout (4: grey), and its tables.
struct Coded {
    std::vector<uint8_t> scan;
    decodemem::Scan s;
    uint8_t luma[64], chroma[64];
};

void Code(int layoutCase, int q, int kind, Coded* c) {
    const int w = 77, h = 35;
    const bool grey = layoutCase == 4;
    const int layout = grey ? 0 : layoutCase;
    std::vector<uint8_t> px = Source(w, h, kind, grey);
    encodemem::Options o;
    o.layout = layout;
    o.q = q;
    o.bits = grey ? 8 : 24;
    EXPECT_EQ(encodemem::Encode(px.data(), w, h, o, &c->scan), 0);
    jpegwrap::StandardTables(&c->s, q, layout, grey, c->luma, c->chroma);
    c->s.width = uint16_t(w);
    c->s.height = uint16_t(h);
    c->s.data = c->scan.data();
    c->s.size = c->scan.size();
}

uint64_t DecodeHash(const Case& c) {
    Coded coded;
    Code(c.layout, c.q, c.kind, &coded);
    const decodemem::Scan& s = coded.s;
    decodemem::Options d;
    d.pixelBytes = c.pixelBytes;
    d.rgb = c.rgb != 0;
    std::vector<uint8_t> out;
    EXPECT_EQ(decodemem::Decode(s, d, &out), 0);
    // The fourth byte of a pixel stays as the caller had it (0), cut MCUs too.
    if (c.pixelBytes == 4)
        for (size_t i = 3; i < out.size(); i += 4)
            if (out[i] != 0) {
                ADD_FAILURE() << "fourth byte changed at pixel " << i / 4;
                break;
            }
    return Fnv(out);
}

struct LevelGuard {
    ~LevelGuard() { SetVectorLevel(HighestVectorLevel()); }
};

// Writes the table above (run with --gtest_also_run_disabled_tests).
TEST(DecoderPaths, DISABLED_PrintHashes) {
    LevelGuard guard;
    SetVectorLevel(VECTOR_SCALAR);
    for (const Case& c : AllCases())
        std::printf("    {%d, %d, %d, %d, %d, 0x%016llxull},\n", c.layout, c.q, c.kind, c.pixelBytes, c.rgb,
                    (unsigned long long)DecodeHash(c));
}

TEST(DecoderPaths, DecodesMatchAtEveryLevel) {
    ASSERT_EQ(sizeof kHashes / sizeof kHashes[0], AllCases().size());
    LevelGuard guard;
    for (int16_t level = VECTOR_SCALAR; level <= HighestVectorLevel(); ++level) {
        ASSERT_EQ(SetVectorLevel(level), level);
        for (const Case& c : kHashes)
            EXPECT_EQ(DecodeHash(c), c.hash) << "level " << level << " layout " << c.layout << " q " << c.q
                                             << " kind " << c.kind << " bytes " << c.pixelBytes << " rgb " << c.rgb;
    }
}

// The viewer's line decoder: rows at size, and scaled through repeat tables
// (an MCU row's kept rows together, or each row its repeat count of times),
// as its line callback gets them.
struct LineCase {
    int layout, mode, kind;   // layout 4: grey scan
    uint64_t hash;
};

const LineCase kLineHashes[] = {
#include "tests/codec/decpaths_lines.inc"
};

struct Lines {
    std::vector<uint8_t> bytes;
    size_t rowBytes = 0, stride = 0;
    int calls = 0;
};
Lines* g_lines = nullptr;

int16_t take_lines(BitmapHandle*, uint8_t* rows, uint16_t count, int32_t) {
    Lines& l = *g_lines;
    for (uint16_t i = 0; i < count; ++i)
        l.bytes.insert(l.bytes.end(), rows + i * l.stride, rows + i * l.stride + l.rowBytes);
    ++l.calls;
    return 1;
}

uint64_t LineHash(const LineCase& c) {
    Coded coded;
    Code(c.layout, 75, c.kind, &coded);
    const decodemem::Scan& s = coded.s;
    const int w = s.width, h = s.height;
    // Columns: 2, 1, 0 repeats by turns; rows: 1, 0 (MCU rows) or 2, 1 (repeated).
    std::vector<uint8_t> cols(w + 64, 0), rows(h + 64, 0);
    int outWidth = w;
    if (c.mode != SCALE_MODE_AT_SIZE) {
        outWidth = 0;
        for (int x = 0; x < w; ++x) outWidth += cols[x] = uint8_t(2 - x % 3);
        for (int y = 0; y < h; ++y) rows[y] = uint8_t(c.mode == SCALE_MODE_MCU_ROWS ? 1 - y % 2 : 2 - y % 2);
    }
    BitmapHandle bitmap{};
    bitmap.width = int16_t(outWidth);
    bitmap.colorOrder = COLOR_ORDER_RGB;
    Lines lines;
    lines.rowBytes = size_t(outWidth) * 3;
    lines.stride = (lines.rowBytes + 3) & ~size_t(3);
    g_lines = &lines;
    DecoderSettings* ds = GetDecoderSettings();
    *ds = DecoderSettings{uint16_t(c.mode), cols.data(), rows.data(), take_lines, 0, &bitmap, 0};
    decodemem::Options d;
    d.budget = uint32_t(outWidth > w ? outWidth : w) * 3 * 16 * 4;
    d.rgb = c.mode == SCALE_MODE_AT_SIZE;
    EXPECT_EQ(decodemem::DecodeSeparateRows(s, d, lines.stride), 0);
    *ds = DecoderSettings{SCALE_MODE_AT_SIZE, nullptr, nullptr, nullptr, 0, nullptr, 0};
    g_lines = nullptr;
    return Fnv(lines.bytes) ^ uint64_t(lines.calls);
}

std::vector<LineCase> AllLineCases() {
    std::vector<LineCase> v;
    for (int layout = 0; layout < 5; ++layout)
        for (int mode = SCALE_MODE_AT_SIZE; mode <= SCALE_MODE_REPEAT_ROWS; ++mode)
            for (int kind = 0; kind < 3; ++kind) v.push_back({layout, mode, kind, 0});
    return v;
}

// Writes the table above (run with --gtest_also_run_disabled_tests).
TEST(DecoderPaths, DISABLED_PrintLineHashes) {
    LevelGuard guard;
    SetVectorLevel(VECTOR_SCALAR);
    for (const LineCase& c : AllLineCases())
        std::printf("    {%d, %d, %d, 0x%016llxull},\n", c.layout, c.mode, c.kind, (unsigned long long)LineHash(c));
}

TEST(DecoderPaths, LineDecoderMatchesAtEveryLevel) {
    ASSERT_EQ(sizeof kLineHashes / sizeof kLineHashes[0], AllLineCases().size());
    LevelGuard guard;
    for (int16_t level = VECTOR_SCALAR; level <= HighestVectorLevel(); ++level) {
        ASSERT_EQ(SetVectorLevel(level), level);
        for (const LineCase& c : kLineHashes)
            EXPECT_EQ(LineHash(c), c.hash) << "level " << level << " layout " << c.layout << " mode " << c.mode
                                           << " kind " << c.kind;
    }
}

}  // namespace
