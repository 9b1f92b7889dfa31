// "&Load and view" as a person uses it: the open dialog, the window's title
// while it loads and after, and the final pixels against the library's own
// loading of the same file; rows drawn part-way, Stop, a second Ctrl+L,
// scrolling, fitting, flip and reverse, and files the probe refuses.
#include "tests/viewer/vharness.h"

#include "imagelib/transform.h"

namespace {

using namespace vh;

// Picks the writer in MakeFile: the two 24-bit Targas and TGA8 are written directly, the
// JFIF_CJPEG and JFIF_GREY files by the cjpeg tool, OWN_Q and the two OURS kinds by
// CompressTargaFile, and the rest by the library's Save functions from a 24-bit bitmap.
enum Maker { TGA24_BOTTOM, TGA24_TOP, TGA8, TGA16, TIFF24, TIFF8, TIFF1, BMP24, BMP8, BMP4, OS2_24, PCX24, PCX8,
             PCX1, GIF8, OWN_Q, JFIF_OURS, JFIF_CJPEG, JFIF_GREY, JTIF_OURS };
struct Case {
    const char* name;
    Maker maker;
    // Largest channel difference allowed between the window and the library's own decoding, not
    // the source pattern. What the format itself loses is therefore not counted, even for the
    // lossy kinds.
    int tolerance;   // 0: exact
};
// The 16-bit Targa gets 7 because 5-bit samples can be widened in two ways: 31 becomes 248 by
// shifting and 255 by scaling, which are 7 apart.
const Case kCases[] = {
    {"t24b.tga", TGA24_BOTTOM, 0}, {"t24t.tga", TGA24_TOP, 0}, {"t8map.tga", TGA8, 0},
    {"t16.tga", TGA16, 7},     {"tif24.tif", TIFF24, 0},   {"tif8.tif", TIFF8, 0},     {"tif1.tif", TIFF1, 0},
    {"bmp24.bmp", BMP24, 0},     {"bmp8.bmp", BMP8, 0},       {"bmp4.bmp", BMP4, 0},       {"os224.bmp", OS2_24, 0},
    {"pcx24.pcx", PCX24, 0},     {"pcx8.pcx", PCX8, 0},       {"pcx1.pcx", PCX1, 0},       {"gif8.gif", GIF8, 0},
    {"own.cmp", OWN_Q, 2},       {"ours.jff", JFIF_OURS, 2},  {"cjpeg.jpg", JFIF_CJPEG, 2}, {"grey.jpg", JFIF_GREY, 2},
    {"ours.jtf", JTIF_OURS, 2},
};

// Writes the case's file from the test pattern; false when it could not.
bool MakeFile(const testutil::ScratchDir& dir, const Case& c, int w, int h, std::string* path) {
    *path = dir.file(c.name);
    const std::vector<Rgb> px = Pattern(w, h, 3);
    if (c.maker == TGA24_BOTTOM || c.maker == TGA24_TOP) {
        WriteTarga24(*path, w, h, px, c.maker == TGA24_TOP);
        return true;
    }
    if (c.maker == TGA8) {
        // Each entry has its own red value, so a wrong index shows as a wrong colour. Entry 100 is
        // (100, 155, 44), the blue being 300 wrapped to a byte.
        std::vector<Rgb> map(256);
        for (int i = 0; i < 256; ++i) map[size_t(i)] = Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
        std::vector<uint8_t> idx(size_t(w) * h);
        // 13 is odd, so the wrapped products run through all 256 indices before they repeat; pixel
        // 20 gets 260 - 256 = 4.
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i * 13);
        WriteTarga8(*path, w, h, idx, map);
        return true;
    }
    // The converters below start from this Targa. Its longer name keeps it apart from the case's
    // own file, as in t16.tga and t16.tga.src.tga.
    std::string tga = dir.file(std::string(c.name) + ".src.tga");
    WriteTarga24(tga, w, h, px);
    if (c.maker == JFIF_CJPEG || c.maker == JFIF_GREY) {
        std::string ppm = dir.file("src.ppm");
        if (testutil::Run("tgatoppm " + testutil::Quote(tga) + " > " + testutil::Quote(ppm) + " 2>/dev/null") != 0) return false;
        return testutil::Run(std::string("cjpeg ") + (c.maker == JFIF_GREY ? "-grayscale " : "") + "-quality 90 " +
                             testutil::Quote(ppm) + " > " + testutil::Quote(*path)) == 0;
    }
    // Success is exactly 1, so another nonzero result does not pass for true.
    if (c.maker == OWN_Q) return CompressTargaFile(tga.c_str(), path->c_str(), KIND_VORN, 40, 0, 0) == 1;
    if (c.maker == JFIF_OURS) return CompressTargaFile(tga.c_str(), path->c_str(), KIND_JFIF, 60, 0, 0) == 1;
    if (c.maker == JTIF_OURS) return CompressTargaFile(tga.c_str(), path->c_str(), KIND_JTIF, 60, 0, 0) == 1;
    BitmapHandle bm;
    MakeBitmap24(&bm, w, h, px);
    // The bitmap stays locked while a Save function reads it, and is unlocked before it is freed.
    // r starts at 0, so a maker without a case in the switch reports failure.
    LockBitmap(&bm);
    int16_t r = 0;
    const char* p = path->c_str();
    switch (c.maker) {
    case TGA16: r = SaveTargaImage(p, &bm, 16); break;
    case TIFF24: r = SaveTiffImage(p, &bm, 24); break;
    case TIFF8: r = SaveTiffImage(p, &bm, 8); break;
    case TIFF1: r = SaveTiffImage(p, &bm, 1); break;
    case BMP24: r = SaveBmpImage(p, &bm, 24, 1); break;
    case BMP8: r = SaveBmpImage(p, &bm, 8, 1); break;
    case BMP4: r = SaveBmpImage(p, &bm, 4, 1); break;
    case OS2_24: r = SaveBmpImage(p, &bm, 24, 2); break;
    case PCX24: r = SavePcxImage(p, &bm, 24); break;
    case PCX8: r = SavePcxImage(p, &bm, 8); break;
    case PCX1: r = SavePcxImage(p, &bm, 1); break;
    case GIF8: r = SaveGifImage(p, &bm, 8); break;
    default: break;
    }
    UnlockBitmap(&bm);
    FreeBitmap(&bm);
    return r == 1;
}

// The case's file and the library's own decoding of it, w x h.
void MakeFileAndPixels(const testutil::ScratchDir& dir, const Case& c, int w, int h, std::string* path,
                       std::vector<Rgb>* want) {
    // An ASSERT here leaves only this helper, so callers must test HasFatalFailure before they use
    // the path or the pixels. The size checks below are what make want[y * w + x] a valid index
    // for the caller's w and h.
    ASSERT_TRUE(MakeFile(dir, c, w, h, path)) << c.name;
    int rw = 0, rh = 0;
    ASSERT_TRUE(LibraryPixels(*path, want, &rw, &rh));
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
}

std::string Lower(std::string s) {
    // The cast keeps a negative char out of tolower, whose behaviour is undefined for it.
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

class LoadEveryKind : public ::testing::TestWithParam<Case> {};

TEST_P(LoadEveryKind, TitlesAndPixelsAt24Bits) {
    const Case& c = GetParam();
    testutil::ScratchDir dir;
    // The odd width makes row padding matter: 41 pixels take 123 bytes at 24 bits, which a BMP row
    // pads to 124, and at 1 bit they leave 7 unused bits in the sixth byte.
    const int w = 41, h = 27;
    std::string path;
    std::vector<Rgb> want;
    MakeFileAndPixels(dir, c, w, h, &path, &want);
    if (HasFatalFailure()) return;

    std::string loadingTitle;
    bool checked = false;
    auto steps = OpenSteps(111, path);
    // The hook is installed by a step put before the open command, so it is in place when the load
    // begins. It keeps the first title it finds on a load window and ignores the later ones.
    steps.insert(steps.begin(), [&] {
        S().pump = [&] {
            HWND lw = LoadWindow();
            if (lw && loadingTitle.empty()) loadingTitle = Title(lw);
        };
    });
    steps.push_back([&] {
        HWND lw = LoadWindow();
        ASSERT_NE(lw, 0);
        EXPECT_EQ(Title(lw), "Loaded: " + Lower(std::string(c.name)));
        // Only the worst pixel is remembered, so a failure gives one message instead of one for
        // each pixel. An index of 95 reads back as x 13, y 2, since 95 = 2 * 41 + 13. The -1 is
        // never printed: a failure needs a difference above 0, which sets the index.
        int worst = 0, at = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int d = MaxDiff(PixelOf(lw, x, y), want[size_t(y) * w + x]);
                if (d > worst) {
                    worst = d;
                    at = y * w + x;
                }
            }
        EXPECT_LE(worst, c.tolerance) << "at x " << at % w << " y " << at / w;
        checked = true;
    });
    RunViewer(24, steps);
    // An ASSERT inside a step leaves only that lambda. This flag shows that the step ran to its
    // end.
    EXPECT_TRUE(checked);
    EXPECT_EQ(loadingTitle.rfind("LOADING: ", 0), 0u) << loadingTitle;
    // The first entry is read only when the check fails, and then the log is not empty.
    EXPECT_TRUE(TestMessageBoxLog().empty()) << TestMessageBoxLog()[0].text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoadEveryKind, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // Test names may hold only letters, digits and underscores, so
                             // t24b.tga becomes t24b_tga.
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Rows arrive top row first: part-way, the rows read so far are drawn and the
// rest of the window is still white; Stop there keeps them as a loaded image.
TEST(Load, RowsAppearPartWayAndStopKeepsThem) {
    testutil::ScratchDir dir;
    const int w = 64, h = 200;
    auto px = Pattern(w, h, 1);
    std::string path = dir.file("tall.tga");
    // The last argument stores the top row first; row 10 is then read long before row 150.
    WriteTarga24(path, w, h, px, true);
    int pumps = 0;
    bool sampled = false;
    auto steps = OpenSteps(111, path);
    steps.insert(steps.begin(), [&] {
        S().pump = [&] {
            HWND lw = LoadWindow();
            // Calls before the window exists or while no load is drawing do not count towards the
            // 60, and nothing more happens once the sample is taken.
            if (!lw || !ViewerFlag(VIEWER_DRAWING) || sampled) return;
            if (++pumps != 60) return;
            // Row 40 or so is the last read; a row well below is untouched.
            EXPECT_TRUE(Same(PixelOf(lw, 5, 10), px[10 * w + 5]));
            EXPECT_TRUE(Same(PixelOf(lw, 5, 150), Rgb{255, 255, 255}));
            sampled = true;
            // Command 120 is Stop. It is posted, not sent, so the viewer meets it in its message
            // queue during the load and not inside this hook.
            PostMessage(GetFrameWindow(), WM_COMMAND, 120, 0);
        };
    });
    steps.push_back([&] {
        HWND lw = LoadWindow();
        ASSERT_NE(lw, 0);
        EXPECT_EQ(Title(lw), "Loaded: tall.tga");
        EXPECT_TRUE(Same(PixelOf(lw, 5, 10), px[10 * w + 5]));
        EXPECT_TRUE(Same(PixelOf(lw, 5, 150), Rgb{255, 255, 255}));
        EXPECT_FALSE(ViewerFlag(VIEWER_DRAWING));
    });
    RunViewer(24, steps);
    // Stays false if the load ends before the 60th counted call, so a load that hardly pumps
    // messages cannot pass unnoticed.
    EXPECT_TRUE(sampled);
}

// Stop right after the first rows, whichever end they come from: what was read
// stays, and the stored rows the load never reached come back blank.
struct StopCase {
    const char* name;
    bool jfif;       // else a bottom-up Targa
    // Bits per pixel of the screen given to RunViewer. It also decides the blank colour expected
    // for rows that were never read.
    int display;
};
class StopAfterTheFirstRows : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAfterTheFirstRows, KeepsThemAndTheRestIsWhite) {
    const StopCase sc = GetParam();
    testutil::ScratchDir dir;
    const int w = 64, h = 240;
    // With a single colour, any pixel that is no longer white means its row has been drawn, and
    // px[0] stands for the whole picture.
    std::vector<Rgb> px(size_t(w) * h, Rgb{40, 90, 160});   // one colour far from white
    std::string path = dir.file("tall.tga");
    WriteTarga24(path, w, h, px, false);
    if (sc.jfif) {
        const std::string jff = dir.file("tall.jff");
        ASSERT_EQ(CompressTargaFile(path.c_str(), jff.c_str(), KIND_V2_JFIF, 70, 0, 0), 1);
        path = jff;
    }
    // The bottom-up Targa delivers row 239 first and row 0 last; the JFIF file goes the other way.
    const int first = sc.jfif ? 0 : h - 1, last = sc.jfif ? h - 1 : 0;   // first row read, last row
    const Rgb white{255, 255, 255};
    bool stopped = false;
    auto steps = OpenSteps(111, path);
    steps.insert(steps.begin(), [&] {
        S().pump = [&] {
            HWND lw = LoadWindow();
            // The pixel is read last, when a window is known to exist. The stopped flag makes sure
            // Stop is posted once.
            if (!lw || !ViewerFlag(VIEWER_DRAWING) || stopped || Same(PixelOf(lw, 5, first), white)) return;
            stopped = true;
            PostMessage(GetFrameWindow(), WM_COMMAND, 120, 0);
        };
    });
    steps.push_back([&] {
        HWND lw = LoadWindow();
        ASSERT_NE(lw, 0);
        EXPECT_EQ(Title(lw).rfind("Loaded: ", 0), 0u);
        // Erasing and repainting the whole window makes it draw from the stored image, so the
        // checks below do not just see what the load left on the screen.
        InvalidateRect(lw, nullptr, TRUE);
        UpdateWindow(lw);
        // 24 leaves room for compression loss and for the nearest colour the 8-bit screen can
        // show.
        EXPECT_LE(MaxDiff(PixelOf(lw, 5, first), px[0]), 24);
        // Stored true colour is white there; stored indices are index 0 (black in the fixed palette).
        const Rgb blank = sc.display == 24 ? white : Rgb{0, 0, 0};
        EXPECT_TRUE(Same(PixelOf(lw, 5, last), blank));
        EXPECT_TRUE(Same(PixelOf(lw, w - 1, last), blank));
    });
    RunViewer(sc.display, steps);
    EXPECT_TRUE(stopped);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
}

// Both row orders are run on both screen depths, because the first row read and the blank colour
// depend on them separately.
const StopCase kStops[] = {{"targa_bottom_up_at24", false, 24}, {"targa_bottom_up_at8", false, 8},
                           {"jfif_at24", true, 24},            {"jfif_at8", true, 8}};
INSTANTIATE_TEST_SUITE_P(Stops, StopAfterTheFirstRows, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// A second Ctrl+L during a load does nothing: no second dialog, one window.
TEST(Load, SecondLoadDuringALoadDoesNothing) {
    testutil::ScratchDir dir;
    std::string path = dir.file("a.tga");
    WriteTarga24(path, 32, 120, Pattern(32, 120), true);
    bool tried = false;
    auto steps = OpenSteps(111, path);
    steps.insert(steps.begin(), [&] {
        S().pump = [&] {
            if (!tried && ViewerFlag(VIEWER_DRAWING) && LoadWindow()) {
                // Set before the keys go in, so they are pressed once however often the hook runs.
                tried = true;
                TestKeyDown(VK_CONTROL);
                TestKey('L');
                TestKeyUp(VK_CONTROL);
            }
            // Checked at every later call during the load too, since the keys may be handled some
            // time after they were pressed.
            if (ViewerFlag(VIEWER_DRAWING)) {
                EXPECT_EQ(FindTop("Open"), 0);
            }
        };
    });
    steps.push_back([&] { EXPECT_EQ(WindowsOfClass(VIEWER_LOAD_CLASS).size(), 1u); });
    RunViewer(24, steps);
    EXPECT_TRUE(tried);
}

// Larger than the frame's client area: scroll ranges from the display size to
// the image size, scrolling repaints the right part, fitting twice restores.
TEST(Load, ScrollFitFlipReverse) {
    testutil::ScratchDir dir;
    const int w = 1400, h = 1000;
    auto px = Pattern(w, h, 2);
    std::string path = dir.file("big.tga");
    WriteTarga24(path, w, h, px);
    auto at = [&](int x, int y) { return px[size_t(y) * w + x]; };
    auto steps = OpenSteps(111, path);
    steps.push_back([&] {
        HWND lw = LoadWindow();
        ASSERT_NE(lw, 0);
        RECT cr;
        GetClientRect(lw, &cr);
        int mn, mx;
        GetScrollRange(lw, SB_HORZ, &mn, &mx);
        EXPECT_GT(mx, mn);
        // The range ends at the image size and starts at the displayed size, so a position is the
        // offset plus the client size: 600 visible columns of 1400 would give 600 to 1400.
        EXPECT_EQ(mx, w);
        GetScrollRange(lw, SB_VERT, &mn, &mx);
        EXPECT_EQ(mx, h);
        EXPECT_TRUE(Same(PixelOf(lw, 3, 4), at(3, 4)));
        SendMessage(lw, WM_HSCROLL, SB_LINEDOWN, 0);
        SendMessage(lw, WM_VSCROLL, SB_PAGEDOWN, 0);
        UpdateWindow(lw);
        // A line step moves 2 pixels and a page a fifth of the image, here 200 rows. Window pixel
        // (3, 4) then shows picture pixel (5, 204).
        const int dx = 2, dy = h / 5;
        EXPECT_TRUE(Same(PixelOf(lw, 3, 4), at(3 + dx, 4 + dy)));
        // This corner was uncovered by the scrolling, so it tests the newly painted part as well
        // as the moved one.
        EXPECT_TRUE(Same(PixelOf(lw, cr.right - 2, cr.bottom - 2), at(cr.right - 2 + dx, cr.bottom - 2 + dy)));
        SendMessage(lw, WM_VSCROLL, SB_BOTTOM, 0);
        // The new thumb position travels in the low word of lParam. Adding 100 to the current
        // position moves the view 100 columns on, to offset 102.
        SendMessage(lw, WM_HSCROLL, SB_THUMBPOSITION, MAKELPARAM(WORD(GetScrollPos(lw, SB_HORZ) + 100), 0));
        UpdateWindow(lw);
        GetClientRect(lw, &cr);
        EXPECT_TRUE(Same(PixelOf(lw, 10, cr.bottom - 1), at(10 + dx + 100, h - 1))) << "bottom row shown";
        // Fit, then back to actual size.
        SendMessage(GetFrameWindow(), WM_COMMAND, 123, 0);
        // Command 123 switches between fitted and actual size. A fitted picture has nothing to
        // scroll, so its range is empty.
        GetScrollRange(lw, SB_HORZ, &mn, &mx);
        EXPECT_EQ(mn, mx);
        SendMessage(GetFrameWindow(), WM_COMMAND, 123, 0);
        UpdateWindow(lw);
        GetScrollRange(lw, SB_HORZ, &mn, &mx);
        EXPECT_EQ(mx, w);
        GetScrollRange(lw, SB_VERT, &mn, &mx);
        EXPECT_EQ(mx, h);
        // Coming back from the fitted view also returns to the top-left corner; the earlier scroll
        // offsets are not kept.
        EXPECT_TRUE(Same(PixelOf(lw, 3, 4), at(3, 4)));
        // Flip and reverse.
        SendMessage(GetFrameWindow(), WM_COMMAND, 128, 0);
        UpdateWindow(lw);
        // Flipping swaps top and bottom: row 4 now shows row 1000 - 1 - 4 = 995.
        EXPECT_TRUE(Same(PixelOf(lw, 3, 4), at(3, h - 1 - 4)));
        SendMessage(GetFrameWindow(), WM_COMMAND, 127, 0);
        UpdateWindow(lw);
        // Reverse mirrors left and right on top of the flip, so both coordinates count from the
        // far end: (3, 4) shows (1396, 995).
        EXPECT_TRUE(Same(PixelOf(lw, 3, 4), at(w - 1 - 3, h - 1 - 4)));
    });
    RunViewer(24, steps);
}

// A picture larger than the frame: it opens at its top-left corner whatever
// order its rows come in, and scrolled to the end its last row and column sit
// in the window's bottom-right corner, with nothing beyond them.
class ScrollEnds : public ::testing::TestWithParam<Case> {};

TEST_P(ScrollEnds, OpensAtTheTopAndReachesTheLastPixel) {
    const Case& c = GetParam();
    testutil::ScratchDir dir;
    const int w = 1152, h = 864;
    std::string path;
    std::vector<Rgb> want;
    MakeFileAndPixels(dir, c, w, h, &path, &want);
    if (HasFatalFailure()) return;
    auto at = [&](int x, int y) { return want[size_t(y) * w + x]; };
    bool checked = false;
    auto steps = OpenSteps(111, path);
    steps.push_back([&] {
        HWND lw = LoadWindow();
        ASSERT_NE(lw, 0);
        UpdateWindow(lw);
        for (int bar : {SB_HORZ, SB_VERT}) {
            int mn = 0, mx = 0;
            GetScrollRange(lw, bar, &mn, &mx);
            EXPECT_LT(mn, mx);
            // The thumb must sit at the start of the range even for a file whose last picture row
            // arrives first.
            EXPECT_EQ(GetScrollPos(lw, bar), mn) << (bar == SB_HORZ ? "horizontal" : "vertical") << " thumb";
        }
        EXPECT_LE(MaxDiff(PixelOf(lw, 3, 4), at(3, 4)), c.tolerance) << "top-left after the load";
        SendMessage(lw, WM_VSCROLL, SB_BOTTOM, 0);
        // SB_BOTTOM has the same value as SB_RIGHT, so on the horizontal bar it goes to the right
        // end.
        SendMessage(lw, WM_HSCROLL, SB_BOTTOM, 0);
        UpdateWindow(lw);
        RECT cr;
        GetClientRect(lw, &cr);
        const int cw = cr.right, ch = cr.bottom;
        // Both differences used below must be positive, or there would be nothing to scroll.
        ASSERT_LT(cw, w);
        ASSERT_LT(ch, h);
        for (int bar : {SB_HORZ, SB_VERT}) {
            int mn = 0, mx = 0;
            GetScrollRange(lw, bar, &mn, &mx);
            // The range is as long as the hidden part: a client width of 1000 would leave 152
            // steps for 1152 columns. A longer range would let the view run past the picture.
            EXPECT_EQ(mx - mn, bar == SB_HORZ ? w - cw : h - ch) << "scroll range";
            EXPECT_EQ(GetScrollPos(lw, bar), mx);
        }
        EXPECT_LE(MaxDiff(PixelOf(lw, cw - 1, ch - 1), at(w - 1, h - 1)), c.tolerance) << "last pixel in the corner";
        // The first visible pixel lies one client size back from the end; a 1000 by 700 client
        // area would start at (152, 164).
        EXPECT_LE(MaxDiff(PixelOf(lw, 0, 0), at(w - cw, h - ch)), c.tolerance) << "window's first pixel";
        EXPECT_LE(MaxDiff(PixelOf(lw, cw - 1, 0), at(w - 1, h - ch)), c.tolerance);
        checked = true;
    });
    RunViewer(24, steps);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(TestMessageBoxLog().empty());
}

// Mixes files that store the top row first with ones that store the bottom row first, since the
// opening position must not depend on that order.
const Case kScrollCases[] = {{"t24t.tga", TGA24_TOP, 0}, {"t24b.tga", TGA24_BOTTOM, 0}, {"tif24.tif", TIFF24, 0},
                             {"pcx24.pcx", PCX24, 0},    {"bmp24.bmp", BMP24, 0},        {"gif8.gif", GIF8, 0},
                             {"ours.jff", JFIF_OURS, 2}};
INSTANTIATE_TEST_SUITE_P(Kinds, ScrollEnds, ::testing::ValuesIn(kScrollCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The probe refuses: nothing opens, no box. A format without a reader:
// "Not supported in this version". Damaged data: "Error %d with %s" and no window.
TEST(Load, BadInputOpensNothing) {
    testutil::ScratchDir dir;
    std::string junk = dir.file("junk.tga");
    testutil::WriteFile(junk, std::vector<uint8_t>(100, 0x5A));
    auto steps = OpenSteps(111, junk);
    steps.push_back([&] { EXPECT_EQ(LoadWindow(), 0); });
    Counters before{};
    // An empty run comes before the count, so setup done once is not taken for a leak. The
    // comparison at the end then covers all three bad files.
    RunViewer(24, {});
    before = Count();
    RunViewer(24, steps);
    EXPECT_TRUE(TestMessageBoxLog().empty());

    // A Targa header claiming more rows than the file holds.
    std::string cut = dir.file("cut.tga");
    WriteTarga24(cut, 50, 50, Pattern(50, 50));
    auto bytes = testutil::ReadFile(cut);
    // Keeps the 18-byte header and ten rows of 150 bytes, 1518 bytes in all, while the header
    // still claims fifty rows.
    bytes.resize(18 + 50 * 3 * 10);
    testutil::WriteFile(cut, bytes);
    steps = OpenSteps(111, cut);
    steps.push_back([] {});
    RunViewer(24, steps);
    // A box is not required here; if one comes, its caption must be right.
    for (const auto& m : TestMessageBoxLog()) EXPECT_EQ(m.caption, "Error");

    // A GIF whose code size is out of range: the half-made window goes before
    // the box comes, so nothing is left behind it.
    std::string bad = dir.file("bad.gif");
    // The header and the image descriptor both give 64 by 64 without a colour table. The 12 after
    // them is the minimum code size: it would start with 13-bit codes, while GIF codes end at 12
    // bits. One block of five bytes, its terminator and the trailer follow.
    testutil::WriteFile(bad, std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 64, 0, 64, 0, 0, 0, 0, ',', 0, 0, 0, 0,
                                                  64, 0, 64, 0, 0, 12, 5, 255, 255, 255, 255, 255, 0, ';'});
    bool windowBehindBox = false;
    steps = OpenSteps(111, bad);
    steps.insert(steps.begin(), [&] {
        S().pump = [&] {
            // Looks during the run, because a window closed only after the box would be gone by
            // the last step.
            if (!TestMessageBoxLog().empty() && LoadWindow()) windowBehindBox = true;
        };
    });
    steps.push_back([] { EXPECT_EQ(LoadWindow(), 0); });
    RunViewer(24, steps);
    // Must stop the test on failure, as the next line reads the first entry.
    ASSERT_EQ(TestMessageBoxLog().size(), 1u);
    EXPECT_EQ(TestMessageBoxLog()[0].text.rfind("Error ", 0), 0u) << TestMessageBoxLog()[0].text;
    for (const auto& m : TestMessageBoxLog()) EXPECT_EQ(m.caption, "Error");
    EXPECT_FALSE(windowBehindBox);
    // The reset comes before the count, so what the last run still holds is released and not
    // reported as a leak.
    TestReset();
    ExpectSameCounters(before, Count());
}

}  // namespace
