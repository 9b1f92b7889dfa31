// The image commands and view windows: rotation's new size,
// intensity on a dithered 8-bit window, fixed-palette pixels at 8 bits, the
// Image Information dialog's Fit-to-window box, and a view window repainted
// from its copy.
#include "tests/viewer/vharness.h"

#include "codec/fixedpal.h"

namespace {

using namespace vh;

// A fixed-palette colour the palette device may show as its nearest static colour.
bool NearFixed(const Rgb& c) {
    for (int i = 0; i < 256; ++i)
        if (MaxDiff(c, Rgb{FIXED_PALETTE[3 * i], FIXED_PALETTE[3 * i + 1], FIXED_PALETTE[3 * i + 2]}) <= 8) return true;
    return false;
}

std::vector<Step> DialogSteps(WORD command, const char* caption, int edit, const char* text) {
    return {[command] { Command(command); },
            [caption, edit, text] {
                HWND dlg = FindTop(caption);
                ASSERT_NE(dlg, 0) << caption;
                SetDlgItemText(dlg, edit, text);
                PostMessage(dlg, WM_COMMAND, 223, 0);
            }};
}

BitmapHandle ActiveBitmap() {
    BitmapHandle copy{};
    HGLOBAL h = LoadRecordOf(GetActiveLoadWindow());
    if (auto* rec = h ? static_cast<LoadWindowRecord*>(GlobalLock(h)) : nullptr) {
        copy = rec->bitmap;
        GlobalUnlock(h);
    }
    return copy;
}

TEST(Image, RotateFollowsTheNewSize) {
    testutil::ScratchDir dir;
    const int w = 60, h = 24;
    auto px = Pattern(w, h, 9);
    std::string path = dir.file("wide.tga");
    WriteTarga24(path, w, h, px);
    RunViewer(24, {});
    const Counters before = Count();
    auto steps = OpenSteps(111, path);
    Append(&steps, DialogSteps(125, "Rotate Image", 215, "180"));
    steps.push_back([&] {
        BitmapHandle b = ActiveBitmap();
        EXPECT_EQ(b.width, w);
        EXPECT_EQ(b.height, h);
    });
    Append(&steps, DialogSteps(125, "Rotate Image", 215, "90"));
    steps.push_back([&] {
        BitmapHandle b = ActiveBitmap();
        EXPECT_EQ(b.width, h);
        EXPECT_EQ(b.height, w);
        EXPECT_EQ(b.header.biWidth, h);
        EXPECT_EQ(b.header.biHeight, w);
    });
    // Ten more turns, some growing the canvas: nothing leaks.
    for (const char* angle : {"45", "-30", "270", "45", "90", "-30", "180", "10", "20", "30"})
        Append(&steps, DialogSteps(125, "Rotate Image", 215, angle));
    steps.push_back([] {});
    RunViewer(24, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
    TestReset();
    ExpectSameCounters(before, Count());
}

// At 8 bits a true-colour file shows only fixed-palette colours; intensity
// changes keep it so and leak nothing.
TEST(Image, EightBitScreenShowsFixedColoursAndIntensityLeaksNothing) {
    testutil::ScratchDir dir;
    const int w = 45, h = 30;
    std::string path = dir.file("photo.tga");
    WriteTarga24(path, w, h, Pattern(w, h, 4));
    std::vector<bool> fixed(1 << 24, false);
    for (int i = 0; i < 256; ++i)
        fixed[size_t(FIXED_PALETTE[3 * i]) << 16 | size_t(FIXED_PALETTE[3 * i + 1]) << 8 | FIXED_PALETTE[3 * i + 2]] = true;
    auto onlyFixed = [&](HWND lw) {
        int off = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Rgb c = PixelOf(lw, x, y);
                if (!fixed[size_t(c.r) << 16 | size_t(c.g) << 8 | c.b] && !NearFixed(c)) ++off;
            }
        return off;
    };
    RunViewer(8, {});
    const Counters before = Count();
    auto steps = OpenSteps(111, path);
    steps.push_back([&] { EXPECT_EQ(onlyFixed(LoadWindow()), 0); });
    for (const char* pct : {"50", "-50", "20", "-20", "10"}) Append(&steps, DialogSteps(126, "Change Intensity", 402, pct));
    steps.push_back([&] {
        UpdateWindow(LoadWindow());
        EXPECT_EQ(onlyFixed(LoadWindow()), 0);
    });
    RunViewer(8, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
    TestReset();
    ExpectSameCounters(before, Count());
}

// Image Information (a double click on the picture): its Fit-to-window box is
// kept only through OK, which also brings the picture back to its corner; Cancel
// and the close box leave the window as it was.
TEST(Image, ImageInformationKeepsTheFitChoiceOnlyThroughOk) {
    testutil::ScratchDir dir;
    std::string path = dir.file("info.tga");
    WriteTarga24(path, 40, 30, Pattern(40, 30, 7));
    auto steps = OpenSteps(111, path);
    uint16_t actual = 0;
    steps.push_back([&] { actual = ActiveBitmap().flags & BITMAP_ACTUAL_SIZE; });
    // Each ending with the box turned over: it counts only through OK (223).
    struct Ending { const char* name; UINT message; WPARAM w; bool kept; };
    static const Ending kEndings[] = {
        {"Cancel", WM_COMMAND, IDCANCEL, false}, {"close box", WM_CLOSE, 0, false}, {"OK", WM_COMMAND, 223, true}};
    for (const Ending& e : kEndings) {
        steps.push_back([] { PostMessage(LoadWindow(), WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5)); });
        steps.push_back([&, e] {
            HWND dlg = FindTop("Image Information");
            ASSERT_NE(dlg, 0) << e.name;
            EXPECT_EQ(IsDlgButtonChecked(dlg, 501), actual ? 0u : 1u) << e.name;
            CheckDlgButton(dlg, 501, actual ? 1 : 0);
            PostMessage(dlg, e.message, e.w, 0);
        });
        steps.push_back([&, e] {
            EXPECT_EQ(FindTop("Image Information"), HWND(0)) << e.name;
            BitmapHandle b = ActiveBitmap();
            const uint16_t want = e.kept ? uint16_t(actual ^ BITMAP_ACTUAL_SIZE) : actual;
            EXPECT_EQ(b.flags & BITMAP_ACTUAL_SIZE, want) << e.name;
            if (e.kept) {
                EXPECT_EQ(b.xPosition, 0);
                EXPECT_EQ(b.yPosition, 0);
            }
        });
    }
    RunViewer(24, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
}

TEST(Image, ViewWindowRepaintsFromItsCopy) {
    testutil::ScratchDir dir;
    const int w = 50, h = 40;
    auto px = Pattern(w, h, 6);
    std::string path = dir.file("view.tga");
    WriteTarga24(path, w, h, px);
    auto steps = OpenSteps(112, path);
    steps.push_back([&] {
        HWND vw = ViewWindow();
        ASSERT_NE(vw, 0);
        EXPECT_EQ(Title(vw).rfind("View: ", 0), 0u);
        // Paint it over, then ask for a repaint: the copy comes back.
        HDC dc = GetDC(vw);
        PatBlt(dc, 0, 0, w, h, BLACKNESS);
        ReleaseDC(vw, dc);
        InvalidateRect(vw, nullptr, TRUE);
        UpdateWindow(vw);
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!Same(PixelOf(vw, x, y), px[size_t(y) * w + x])) ++bad;
        EXPECT_EQ(bad, 0);
        SetWindowPos(vw, 0, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
        UpdateWindow(vw);
        EXPECT_TRUE(Same(PixelOf(vw, 10, 10), px[10 * w + 10]));
        EXPECT_TRUE(Same(PixelOf(vw, 200, 100), Rgb{255, 255, 255}));
    });
    RunViewer(24, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
}

}  // namespace
