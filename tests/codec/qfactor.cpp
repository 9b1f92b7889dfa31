// Q factor, presets and the scaling of the quantisation tables.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/qfactor.h"

namespace {

// Checks how a user's quality value becomes the stored q, and how q scales a quantisation table.
// SetCompressionKind writes q, the sampling requests and the flags into the shared compressor
// settings and returns 1. AdjustQForSource then changes those settings in place, so it has to come
// second. ScaleQuantTable takes q as an argument and returns 0 on success.
struct QCase {
    int16_t kind, value;
    int16_t rc, q, r1x1, r2x2, half;
};
// For KIND_VORN, 0 to 100 gain 6 (48 gives 54), while 101 to 255 are halved, rounding down, and
// ask for half height (255 gives 127). Negative values are presets with a fixed q. The JFIF and
// JTIF rows keep their value.
const QCase kCases[] = {
    {KIND_VORN, 0, 1, 6, 1, 0, 0}, {KIND_VORN, 7, 1, 13, 1, 0, 0}, {KIND_VORN, 8, 1, 14, 0, 0, 0},
    {KIND_VORN, 48, 1, 54, 0, 0, 0}, {KIND_VORN, 49, 1, 55, 0, 1, 0}, {KIND_VORN, 94, 1, 100, 0, 1, 0},
    {KIND_VORN, 95, 1, 101, 0, 0, 0}, {KIND_VORN, 100, 1, 106, 0, 0, 0}, {KIND_VORN, 101, 1, 50, 0, 0, 1},
    {KIND_VORN, 255, 1, 127, 0, 0, 1}, {KIND_JFIF, 100, 1, 100, 0, 0, 0}, {KIND_JTIF, 0, 1, 0, 0, 0, 0},
    {KIND_VORN, -1, 1, 5, 1, 0, 0}, {KIND_VORN, -2, 1, 5, 0, 0, 0}, {KIND_VORN, -3, 1, 15, 0, 0, 0},
    {KIND_VORN, -4, 1, 30, 0, 0, 0}, {KIND_VORN, -5, 1, 45, 0, 1, 0}, {KIND_VORN, -6, 1, 90, 0, 1, 0},
    {KIND_VORN, -7, 1, 55, 0, 0, 1}, {KIND_VORN, -8, 1, 93, 0, 0, 1}, {KIND_VORN, -9, 1, 93, 0, 0, 1},
};

TEST(QFactor, ValuesAndPresets) {
    for (const QCase& c : kCases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " value " + std::to_string(c.value));
        // Settings persist between rows, so each call must also clear old requests: value 7 sets
        // the 1x1 request and value 8, next in line, expects it gone.
        ASSERT_EQ(SetCompressionKind(c.kind, c.value, 0), c.rc);
        const CompressorSettings& s = GetCodecState()->compressor;
        EXPECT_EQ(s.q, c.q);
        EXPECT_EQ(s.request1x1, c.r1x1);
        EXPECT_EQ(s.request2x2, c.r2x2);
        EXPECT_EQ(s.requestHalfHeight, c.half);
    }
}

TEST(QFactor, Refusals) {
    EXPECT_EQ(SetCompressionKind(KIND_V1_JFIF, -3, 0), ERR_BAD_Q_FACTOR);   // preset with JFIF
    EXPECT_EQ(SetCompressionKind(KIND_JFIF, -1, 0), ERR_BAD_Q_FACTOR);
    // One step beyond each end of the accepted values, -9 and 255.
    EXPECT_EQ(SetCompressionKind(KIND_VORN, -10, 0), ERR_BAD_Q_FACTOR);
    EXPECT_EQ(SetCompressionKind(KIND_VORN, 256, 0), ERR_BAD_Q_FACTOR);
    EXPECT_EQ(SetCompressionKind(KIND_LAST + 1, 50, 0), ERR_FORMAT);
    EXPECT_EQ(SetCompressionKind(KIND_VORN - 1, 50, 0), ERR_FORMAT);
}

TEST(QFactor, PaletteFlagAndTiffFlag) {
    ASSERT_EQ(SetCompressionKind(KIND_VORN, 50, 1), 1);
    EXPECT_EQ(GetCodecState()->compressor.noPalette, 0);
    ASSERT_EQ(SetCompressionKind(KIND_JFIF, 50, 1), 1);
    // The same argument that cleared noPalette for KIND_VORN leaves it set here.
    EXPECT_EQ(GetCodecState()->compressor.noPalette, 1);
    for (int16_t k : {KIND_JTIF, KIND_V1_JTIF, KIND_V2_JTIF}) {
        ASSERT_EQ(SetCompressionKind(k, 50, 0), 1);
        EXPECT_EQ(GetCodecState()->compressor.tiffFlag, 1);
    }
    // The loop left tiffFlag at 1, so this call has to clear it.
    ASSERT_EQ(SetCompressionKind(KIND_V2_JFIF, 50, 0), 1);
    EXPECT_EQ(GetCodecState()->compressor.tiffFlag, 0);
}

struct AdjustCase {
    int16_t value, grey, sourceBits, direct;
    int16_t q, half;
};
// The stored q comes first, then the adjustment: -7 stores 55 and doubles to 110; 201 stores 201 /
// 2 = 100 and doubles to 200; 50 stores 56 and rises to 64 or 62.
const AdjustCase kAdjust[] = {
    {-7, 1, 8, 0, 110, 0},  // grey drops half height, doubles Q
    {-8, 1, 8, 0, 186, 0},
    {201, 1, 8, 0, 200, 0},
    {50, 0, 8, 0, 64, 0},   // 8-bit colour source: +8
    {50, 0, 8, 1, 62, 0},   // Targa read from its file: +6
    {249, 0, 8, 0, 124, 1}, // half height: no raise
    {50, 0, 24, 0, 56, 0},
};

TEST(QFactor, SourceAdjustments) {
    for (const AdjustCase& a : kAdjust) {
        SCOPED_TRACE(a.value);
        ASSERT_EQ(SetCompressionKind(KIND_VORN, a.value, 0), 1);
        AdjustQForSource(a.grey, a.sourceBits, a.direct);
        EXPECT_EQ(GetCodecState()->compressor.q, a.q);
        EXPECT_EQ(GetCodecState()->compressor.requestHalfHeight, a.half);
    }
}

TEST(QFactor, ScaleQuantTable) {
    uint8_t out[64];
    ASSERT_EQ(ScaleQuantTable(ANNEX_K_LUMA_QUANT, 255, out), 0);
    for (int i = 0; i < 64; ++i) {
        int base = ANNEX_K_LUMA_QUANT[ZIGZAG_ORDER[i]];
        // An entry of 50 reaches 50 * 255 / 50 = 255 exactly, and larger ones are capped there.
        // Smaller ones scale: 16 gives 81.
        if (base >= 50) EXPECT_EQ(out[i], 255);
        else EXPECT_EQ(out[i], base * 255 / 50 > 255 ? 255 : base * 255 / 50);
    }
    ASSERT_EQ(ScaleQuantTable(ANNEX_K_LUMA_QUANT, 1, out), 0);
    // At q 1 the division leaves 0 for 16 and 2 for 121; results below 2 are raised to 2.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 2);
    ASSERT_EQ(ScaleQuantTable(ANNEX_K_CHROMA_QUANT, 50, out), 0);
    // A q of 50 is the neutral scale: values stay as they are and only their order changes to
    // zig-zag.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], ANNEX_K_CHROMA_QUANT[ZIGZAG_ORDER[i]]);
    EXPECT_EQ(out[1], 18);  // zig-zag: (0,1) then (1,0)
    EXPECT_EQ(out[2], 18);
    EXPECT_EQ(ScaleQuantTable(ANNEX_K_LUMA_QUANT, 0, out), ERR_Q_RANGE);
    EXPECT_EQ(ScaleQuantTable(ANNEX_K_LUMA_QUANT, 256, out), ERR_Q_RANGE);
}

}  // namespace
