// A load window's pixels against the tests' own references: dithering at 8
// and 4 bits of display, rotation by every kind of angle, grow and clip, and
// Intensity on a true-colour and on a dithered window.
#include "tests/viewer/vharness.h"

#include <array>

#include "codec/fixedpal.h"
#include "tests/viewer/references.h"
#include "viewer/enginecheck.h"
#include "viewer/viewer_engine.h"

namespace {

using namespace vh;

std::vector<Step> DialogSteps(WORD command, const char* caption, int edit, const std::string& text, bool clip = false) {
    return {[command] { Command(command); },
            [caption, edit, text, clip] {
                HWND dlg = FindTop(caption);
                ASSERT_NE(dlg, 0) << caption;
                SetDlgItemText(dlg, edit, text.c_str());
                if (clip) CheckDlgButton(dlg, 303, 1);
                PostMessage(dlg, WM_COMMAND, 223, 0);
            }};
}

// The whole picture in view: the load window made large enough for it.
void ShowWhole(HWND w) {
    SetWindowPos(w, 0, 0, 0, 320, 300, SWP_NOMOVE | SWP_NOZORDER);
    UpdateWindow(w);
}

std::vector<Rgb> WindowPixels(HWND w, int width, int height) {
    std::vector<Rgb> px;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) px.push_back(PixelOf(w, x, y));
    return px;
}

int Mismatches(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
    if (a.size() != b.size()) return -1;
    int bad = 0;
    for (size_t i = 0; i < a.size(); ++i) bad += Same(a[i], b[i]) ? 0 : 1;
    return bad;
}

// The stored rows of the active load window, one index a pixel, in storage order.
struct Stored {
    int w = 0, h = 0, bits = 0;
    bool bottomUp = true;
    std::vector<int> index;   // storage row r, column x
};
Stored StoredIndices() {
    Stored s;
    HGLOBAL h = LoadRecordOf(GetActiveLoadWindow());
    auto* rec = h ? static_cast<LoadWindowRecord*>(GlobalLock(h)) : nullptr;
    if (!rec) return s;
    BitmapHandle* bm = &rec->bitmap;
    s.w = bm->width;
    s.h = bm->height;
    s.bits = bm->bitsPerPixel;
    s.bottomUp = (bm->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    LockBitmap(bm);
    std::vector<uint8_t> row(size_t(bm->rowBytes) + 4);
    for (int r = 0; r < s.h; ++r) {
        GetBitmapRow(bm, row.data(), int16_t(r), bm->rowBytes);
        for (int x = 0; x < s.w; ++x)
            s.index.push_back(s.bits == 8 ? row[size_t(x)] : (row[size_t(x) / 2] >> ((x & 1) ? 0 : 4)) & 15);
    }
    UnlockBitmap(bm);
    GlobalUnlock(h);
    return s;
}

// The screen shows index k of the target colours. The 256-colour device keeps its
// last static entries: the fixed colours 236-255 come out as the nearest of them.
bool Shows(const Rgb& seen, const uint8_t* palette, int k) {
    const Rgb c{palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]};
    return Same(seen, c) || (palette == FIXED_PALETTE && k >= 236 && MaxDiff(seen, c) <= 1);
}

std::vector<std::array<int, 3>> AsWorking(const std::vector<Rgb>& px) {
    std::vector<std::array<int, 3>> out;
    for (const Rgb& c : px) out.push_back({c.r, c.g, c.b});
    return out;
}

// ---- dithering at 8 and 4 bits of display ----

struct DepthCase {
    const char* name;
    bool jfif;
    int display;
    int w = 45, h = 30;
};
class DitheredWindow : public ::testing::TestWithParam<DepthCase> {};

// Rows reach the ditherer top first (a top-down Targa, a JFIF): the window shows
// the reference's indices in the target colours.
TEST_P(DitheredWindow, ShowsTheReferenceIndices) {
    const DepthCase dc = GetParam();
    testutil::ScratchDir dir;
    const int w = dc.w, h = dc.h;
    std::string path = dir.file("top.tga");
    WriteTarga24(path, w, h, Pattern(w, h, 3), true);
    std::vector<Rgb> source = Pattern(w, h, 3);
    if (dc.jfif) {
        const std::string jff = dir.file("photo.jff");
        ASSERT_EQ(CompressTargaFile(path.c_str(), jff.c_str(), KIND_V2_JFIF, 70, 0, 0), 1);
        path = jff;
        int gw = 0, gh = 0;
        ASSERT_TRUE(LibraryPixels(path, &source, &gw, &gh));   // DecompressToBitmap's pixels
        ASSERT_EQ(gw, w);
        ASSERT_EQ(gh, h);
    }
    const std::vector<uint8_t> fixedBytes = testutil::ReadFile(enginecheck::BinDir() + "/fixed.dat");
    ASSERT_EQ(fixedBytes.size(), 32768u);
    auto steps = OpenSteps(111, path);
    steps.push_back([&] {
        HWND lw = LoadWindow();
        ASSERT_NE(lw, 0);
        EXPECT_EQ(Title(lw).rfind("Loaded: ", 0), 0u);
        // The sixteen colours as the frame took them from the screen.
        const uint8_t* palette = dc.display == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
        const std::vector<uint8_t> lookup = dc.display == 8 ? fixedBytes : viewref::NearestTable(SIXTEEN_COLOR_PALETTE);
        const std::vector<int> want = viewref::Dither(AsWorking(source), w, h, dc.display, lookup, palette);
        const Stored s = StoredIndices();
        ASSERT_EQ(s.bits, dc.display);
        ASSERT_EQ(s.w, w);
        ASSERT_EQ(s.h, h);
        RECT client;
        GetClientRect(lw, &client);
        int badIndex = 0, badPixel = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int r = s.bottomUp ? h - 1 - y : y;
                const int k = want[size_t(y) * w + x];
                badIndex += s.index[size_t(r) * w + x] == k ? 0 : 1;
                if (x < client.right && y < client.bottom) badPixel += Shows(PixelOf(lw, x, y), palette, k) ? 0 : 1;
            }
        EXPECT_EQ(badIndex, 0);
        EXPECT_EQ(badPixel, 0);
    });
    RunViewer(dc.display, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
}

// Rows wider than a strip block holds several of come one to a call: dithered in
// pairs all the same, the odd last row alone.
const DepthCase kDepths[] = {{"targa_at8", false, 8},          {"targa_at4", false, 4},
                             {"jfif_at8", true, 8},            {"jfif_at4", true, 4},
                             {"wide_jfif_at8", true, 8, 2900, 7}, {"wide_jfif_at4", true, 4, 2900, 7}};
INSTANTIATE_TEST_SUITE_P(Depths, DitheredWindow, ::testing::ValuesIn(kDepths),
                         [](const ::testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.name); });

// Rows at and past the widest that fit a shared strip block (21,760 pixels of 24
// bits) load dithered on the 8-bit display; rows that come one to a call are paired.
TEST(DitheredWindowWide, RowsWiderThanAStripBlock) {
    for (const int w : {21760, 21761}) {
        SCOPED_TRACE(w);
        testutil::ScratchDir dir;
        const int h = 5;
        // Too wide for the rows of our compressor's Targa input: the peer makes the file.
        testutil::Pnm ramp{w, h, 3, {}};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ramp.pixels.insert(ramp.pixels.end(), {uint8_t(200 - x * 150 / w), uint8_t(60 + y * 20), uint8_t(x * 255 / w)});
        const std::string ppm = dir.file("wide.ppm"), jff = dir.file("wide.jpg");
        ASSERT_TRUE(testutil::WritePnm(ppm, ramp));
        ASSERT_TRUE(testutil::HaveTool("cjpeg"));
        ASSERT_EQ(testutil::Run("cjpeg -quality 90 " + testutil::Quote(ppm) + " > " + testutil::Quote(jff)), 0);
        const Counters before = Count();
        auto steps = OpenSteps(111, jff);
        steps.push_back([&] {
            HWND lw = LoadWindow();
            ASSERT_NE(lw, 0);
            EXPECT_EQ(Title(lw).rfind("Loaded: ", 0), 0u);
            const Stored s = StoredIndices();
            ASSERT_EQ(s.w, w);
            ASSERT_EQ(s.bits, 8);
            double err = 0;
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* c = FIXED_PALETTE + 3 * s.index[size_t(r) * w + x];
                    const int y = s.bottomUp ? h - 1 - r : r;
                    err += std::abs(c[0] - (200 - x * 150 / w)) + std::abs(c[1] - (60 + y * 20)) + std::abs(c[2] - x * 255 / w);
                }
            EXPECT_LT(err / (3.0 * w * h), 24.0);
        });
        steps.push_back([] { Command(110); });
        RunViewer(8, steps);
        for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
        TestReset();
        ExpectSameCounters(before, Count());
    }
}

// ---- rotation ----

struct TurnCase {
    int angle;
    bool clip;
};
class RotatedWindow : public ::testing::TestWithParam<std::tuple<int, TurnCase>> {};

uint32_t Pack(const Rgb& c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
Rgb Unpack(uint32_t v) { return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A 24-bit or 8-bit palette picture, 60 x 24, never black, so that corners the
// rotation does not cover (black) stand out.
TEST_P(RotatedWindow, MatchesTheReferenceRotation) {
    const int bits = std::get<0>(GetParam());
    const TurnCase tc = std::get<1>(GetParam());
    testutil::ScratchDir dir;
    const int w = 60, h = 24;
    std::vector<Rgb> px = Pattern(w, h, 9);
    for (Rgb& c : px) c.b = uint8_t(c.b | 1);
    std::string path = dir.file("wide.tga");
    if (bits == 24) {
        WriteTarga24(path, w, h, px);
    } else {
        std::vector<Rgb> map(256);
        for (int i = 0; i < 256; ++i) map[size_t(i)] = i ? Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7 | 1)} : Rgb{0, 0, 0};
        std::vector<uint8_t> idx;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) idx.push_back(uint8_t(1 + (x * 5 + y * 11) % 255));
        WriteTarga8(path, w, h, idx, map);
        for (size_t i = 0; i < px.size(); ++i) px[i] = map[idx[i]];
    }
    viewref::Image src{w, h, {}};
    for (const Rgb& c : px) src.px.push_back(Pack(c));
    const viewref::Image want = viewref::Rotate(src, tc.angle, !tc.clip);
    const Counters before = Count();
    auto steps = OpenSteps(111, path);
    Append(&steps, DialogSteps(125, "Rotate Image", 215, std::to_string(tc.angle), tc.clip));
    steps.push_back([&] {
        HWND lw = LoadWindow();
        ASSERT_NE(lw, 0);
        ShowWhole(lw);
        RECT client;
        GetClientRect(lw, &client);
        ASSERT_GE(client.right, want.w);
        ASSERT_GE(client.bottom, want.h);
        std::vector<Rgb> expected;
        for (uint32_t v : want.px) expected.push_back(Unpack(v));
        EXPECT_EQ(Mismatches(WindowPixels(lw, want.w, want.h), expected), 0);
        // Past the picture the window is white.
        EXPECT_TRUE(Same(PixelOf(lw, want.w, 0), Rgb{255, 255, 255}));
        EXPECT_TRUE(Same(PixelOf(lw, 0, want.h), Rgb{255, 255, 255}));
    });
    steps.push_back([] { Command(110); });
    RunViewer(24, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
    TestReset();
    ExpectSameCounters(before, Count());
}

const TurnCase kTurns[] = {{90, false}, {90, true}, {180, false}, {270, false}, {270, true},
                           {45, false}, {45, true}, {-30, false}, {-30, true}};
INSTANTIATE_TEST_SUITE_P(Angles, RotatedWindow, ::testing::Combine(::testing::Values(24, 8), ::testing::ValuesIn(kTurns)),
                         [](const ::testing::TestParamInfo<std::tuple<int, TurnCase>>& i) {
                             const TurnCase turn = std::get<1>(i.param);
                             return std::to_string(std::get<0>(i.param)) + "bit_" + (turn.angle < 0 ? "minus" : "") +
                                    std::to_string(std::abs(turn.angle)) + (turn.clip ? "_clip" : "_grow");
                         });

// ---- intensity ----

// True colour: every pixel goes through the luminance change, +50 % then -50 %.
TEST(IntensityPixels, TrueColourFollowsTheLuminanceRule) {
    testutil::ScratchDir dir;
    const int w = 40, h = 20;
    const std::vector<Rgb> px = Pattern(w, h, 7);
    std::string path = dir.file("photo.tga");
    WriteTarga24(path, w, h, px);
    std::vector<Rgb> want = px;
    auto change = [&](int percent) {
        for (Rgb& c : want) {
            const std::array<int, 3> v = viewref::Luminance({c.r, c.g, c.b}, percent / 4);
            c = Rgb{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
        }
    };
    auto steps = OpenSteps(111, path);
    for (int percent : {50, -50}) {
        Append(&steps, DialogSteps(126, "Change Intensity", 402, percent > 0 ? "50" : "-50"));
        steps.push_back([&, percent] {
            change(percent);
            HWND lw = LoadWindow();
            UpdateWindow(lw);
            EXPECT_EQ(Mismatches(WindowPixels(lw, w, h), want), 0) << percent;
        });
    }
    RunViewer(24, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
}

// A dithered window on the 8-bit display: the stored fixed-palette indices take
// their changed colours and are dithered again to the fixed palette; the
// animated palette is the fixed one again afterwards.
TEST(IntensityPixels, DitheredWindowIsDitheredAgainFromTheChangedColours) {
    testutil::ScratchDir dir;
    const int w = 37, h = 19;
    std::string path = dir.file("photo.tga");
    WriteTarga24(path, w, h, Pattern(w, h, 2), true);
    const std::vector<uint8_t> fixedBytes = testutil::ReadFile(enginecheck::BinDir() + "/fixed.dat");
    ASSERT_EQ(fixedBytes.size(), 32768u);
    Stored last;
    auto steps = OpenSteps(111, path);
    steps.push_back([&] { last = StoredIndices(); });
    for (int percent : {50, -50}) {
        Append(&steps, DialogSteps(126, "Change Intensity", 402, percent > 0 ? "50" : "-50"));
        steps.push_back([&, percent] {
            ASSERT_EQ(last.bits, 8);
            // Storage order: the re-dither runs over the stored rows as they lie.
            // Only the reserved entries 0-235 are animated; the last twenty keep their colours.
            std::vector<std::array<int, 3>> colours;
            for (int k : last.index) {
                const uint8_t* f = FIXED_PALETTE + 3 * k;
                colours.push_back(k < 236 ? viewref::Luminance({f[0], f[1], f[2]}, percent / 4)
                                          : std::array<int, 3>{f[0], f[1], f[2]});
            }
            const std::vector<int> want = viewref::Dither(colours, w, h, 8, fixedBytes, FIXED_PALETTE);
            const Stored now = StoredIndices();
            ASSERT_EQ(now.index.size(), want.size());
            EXPECT_EQ(now.index, want) << percent;
            HWND lw = LoadWindow();
            UpdateWindow(lw);
            int bad = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int k = now.index[size_t(now.bottomUp ? h - 1 - y : y) * w + x];
                    bad += Shows(PixelOf(lw, x, y), FIXED_PALETTE, k) ? 0 : 1;
                }
            EXPECT_EQ(bad, 0) << percent;
            // The palette the window draws with holds the fixed colours again, and
            // its entries went through the reserve-and-animate path.
            HGLOBAL hr = LoadRecordOf(lw);
            auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(hr));
            ASSERT_NE(rec, nullptr);
            ASSERT_TRUE(rec->bitmap.flags & BITMAP_SECOND_PALETTE);
            PALETTEENTRY e[256];
            ASSERT_EQ(GetPaletteEntries(rec->bitmap.secondPalette, 0, 256, e), 256u);
            GlobalUnlock(hr);
            int off = 0, reserved = 0, animated = 0;
            for (int i = 0; i < 256; ++i) {
                off += e[i].peRed == FIXED_PALETTE[3 * i] && e[i].peGreen == FIXED_PALETTE[3 * i + 1] &&
                               e[i].peBlue == FIXED_PALETTE[3 * i + 2] ? 0 : 1;
                reserved += (e[i].peFlags & PC_RESERVED) ? 1 : 0;
                animated += (e[i].peFlags & PC_NOCOLLAPSE) ? 1 : 0;
            }
            EXPECT_EQ(off, 0);
            EXPECT_EQ(reserved, 0);
            EXPECT_EQ(animated, 256);
            last = now;
        });
    }
    RunViewer(8, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
}

}  // namespace
