// Capture Window on the headless backend at display depths 24, 8 and 4: a
// rectangle dragged with the mouse over the main window, the desktop and a
// window of colour gradients, captured to every type and depth "CaptureVGA"
// offers, to the clipboard and to both; each file read back by a peer against
// the screen (or, for a lower depth, against the same writer on the captured
// bitmap); the band, cancelled captures and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "imagelib/tiffwrite.h"
#include "platform/clipboard.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/idlescript.h"
#include "tests/support/livecount.h"
#include "tests/support/palettes.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/utilities/drive.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/proglink.h"
#include "utilities/utility.h"

namespace {

const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
constexpr HINSTANCE kInstance = utiltest::kUtilityInstance;
using Steps = std::vector<idlescript::Step>;
using testutil::Pnm;

using utiltest::Activate;
using utiltest::BoxTexts;
using utiltest::Command;
using utiltest::Main;
using utiltest::Press;
using utiltest::RunUtility;
using utiltest::U;

// Below the main window (four fifths of the screen's height), so that nothing
// the program raises covers it: a window of gradients.
constexpr int kPatX = 600, kPatY = 640, kPatW = 260, kPatH = 110;
constexpr int kPatColours = 160;
COLORREF PatternColour(int x, int y) { return RGB(BYTE(x * 255 / kPatW), BYTE(y * 255 / kPatH), BYTE((x * y) & 0xFF)); }
PALETTEENTRY PatternEntry(int k) { return PALETTEENTRY{BYTE(k * 37 % 256), BYTE(255 - k), BYTE(k * 11 % 256), 0}; }
// At 8 bits the gradients come through a palette of their own, so that the
// system palette holds more than its static colours.
LRESULT PatternProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_PAINT) return DefWindowProc(h, m, w, l);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HPALETTE palette = testutil::MakePalette(kPatColours, PatternEntry);
    HPALETTE old = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    const bool indexed = GetDeviceCaps(dc, BITSPIXEL) == 8;
    for (int y = 0; y < kPatH; ++y)
        for (int x = 0; x < kPatW; ++x)
            SetPixel(dc, x, y, indexed ? PALETTEINDEX(WORD((x + 3 * y) % kPatColours)) : PatternColour(x, y));
    SelectPalette(dc, old, TRUE);
    DeleteObject(palette);
    EndPaint(h, &ps);
    return 0;
}
void ShowPattern(HWND) {
    WNDCLASS wc{};
    wc.lpfnWndProc = PatternProc;
    wc.lpszClassName = "CapturePattern";
    RegisterClass(&wc);
    CreateWindow("CapturePattern", "", WS_POPUP | WS_VISIBLE, kPatX, kPatY, kPatW, kPatH, 0, 0, kInstance, nullptr);
}

// The dragged rectangle, screen coordinates: the main window's foot, the
// desktop between and the pattern's left half.
struct Drag {
    int x0, y0, x1, y1;
};
constexpr Drag kDrag{560, 590, 760, 700};
constexpr int kLeft = 560, kTop = 590, kWidth = 200, kHeight = 110;

// What the screen showed, RGB and as device values, with the system palette.
struct Screen {
    Pnm rgb;
    std::vector<uint32_t> device;
    PALETTEENTRY palette[256];
};
Screen g_shown;

void Snapshot(HWND) {
    g_shown.rgb = Pnm{kWidth, kHeight, 3, {}};
    g_shown.device.clear();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            COLORREF c = TestScreenPixel(kLeft + x, kTop + y);
            g_shown.rgb.pixels.insert(g_shown.rgb.pixels.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
            g_shown.device.push_back(TestScreenDevicePixel(kLeft + x, kTop + y));
        }
    std::memset(g_shown.palette, 0, sizeof g_shown.palette);
    HDC dc = GetDC(0);
    GetSystemPaletteEntries(dc, 0, 256, g_shown.palette);
    ReleaseDC(0, dc);
}

// A person's drag: press, two moves on the way, release; the screen is
// sampled before the press.
Steps DragSteps(Drag d) {
    return {
        Snapshot,
        [d](HWND) { TestMouseButton(d.x0, d.y0, WM_LBUTTONDOWN); },
        [d](HWND) { TestMouseMove((d.x0 + d.x1) / 2, d.y0 + 3); },
        [d](HWND) { TestMouseMove(d.x1, d.y1); },
        [d](HWND) { TestMouseButton(d.x1, d.y1, WM_LBUTTONUP); },
    };
}

Steps Join(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The captured bitmap built again from what the screen showed: device values
// at the display's depth, the system palette as colour table.
bool ShownBitmap(int bits, BitmapHandle* h) {
    *h = BitmapHandle{};
    InitBitmapHandle(h, kWidth, kHeight, int16_t(bits));
    h->rowOrder = ROW_ORDER_TOP_DOWN;
    h->colorOrder = COLOR_ORDER_RGB;
    for (int i = 0; i < 256; ++i)
        h->colorTable[i] = RgbQuad{g_shown.palette[i].peBlue, g_shown.palette[i].peGreen, g_shown.palette[i].peRed, 0};
    if (AllocateBitmap(h, STORAGE_MEMORY) != 1) return false;
    std::vector<uint8_t> row(h->rowBytes);
    for (int y = 0; y < kHeight; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < kWidth; ++x) {
            uint32_t v = g_shown.device[size_t(y) * kWidth + x];
            if (bits == 24) {
                row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
            } else if (bits == 8) {
                row[x] = uint8_t(v);
            } else {
                row[x / 2] |= uint8_t((v & 15) << ((x & 1) ? 0 : 4));
            }
        }
        PutBitmapRow(h, row.data(), int16_t(y), h->rowBytes);
    }
    return true;
}

// The capture targets "CaptureVGA" offers.
struct Target {
    const char* name;
    int radio;   // the bits radio, or the type radio where the type has none
    bool os2;
    const char* file;
    int bits;
    int16_t (*save)(const char*, BitmapHandle*, int16_t);
};
int16_t SaveBmpWin(const char* n, BitmapHandle* h, int16_t b) { return SaveBmpImage(n, h, b, BMP_HEADER_WINDOWS); }
int16_t SaveBmpOs2(const char* n, BitmapHandle* h, int16_t b) { return SaveBmpImage(n, h, b, BMP_HEADER_OS2); }
const Target kTargets[] = {
    {"TGA 8", IDC_TGA_8, false, "CAP.TGA", 8, SaveTargaImage},
    {"TGA 16", IDC_TGA_16, false, "CAP.TGA", 16, SaveTargaImage},
    {"TGA 24", IDC_TGA_24, false, "CAP.TGA", 24, SaveTargaImage},
    {"TGA 32", IDC_TGA_32, false, "CAP.TGA", 32, SaveTargaImage},
    {"TIF 8", IDC_TIF_8, false, "CAP.TIF", 8, SaveTiffImage},
    {"TIF 24", IDC_TIF_24, false, "CAP.TIF", 24, SaveTiffImage},
    {"BMP 4", IDC_BMP_4, false, "CAP.BMP", 4, SaveBmpWin},
    {"BMP 8", IDC_BMP_8, false, "CAP.BMP", 8, SaveBmpWin},
    {"BMP 24", IDC_BMP_24, false, "CAP.BMP", 24, SaveBmpWin},
    {"OS/2 BMP 8", IDC_BMP_8, true, "CAP.BMP", 8, SaveBmpOs2},
    {"OS/2 BMP 24", IDC_BMP_24, true, "CAP.BMP", 24, SaveBmpOs2},
    {"PCX", IDC_TYPE_PCX, false, "CAP.PCX", 8, SavePcxImage},
    {"GIF", IDC_TYPE_GIF, false, "CAP.GIF", 8, SaveGifImage},
};

// The dialog's answers: this target (or none), the outputs, OK.
Steps Choose(const Target* t, bool file, bool clipboard, const char* name = nullptr) {
    return {
        [t, file, clipboard, name](HWND dialog) {
            if (t != nullptr) TestClickControl(dialog, t->radio);
            CheckDlgButton(dialog, IDC_OS2_FORMAT, t != nullptr && t->os2);
            CheckDlgButton(dialog, IDC_OUT_FILE, file);
            CheckDlgButton(dialog, IDC_OUT_SCREEN, clipboard);
            if (name != nullptr || t != nullptr) SetDlgItemText(dialog, IDC_SAVE_NAME, name ? name : t->file);
        },
        Press(IDC_SAVE_OK),
    };
}

// Targa through netpbm, the rest through ImageMagick.
bool PeerRead(const std::string& path, const std::string& scratch, Pnm* out) {
    bool tga = path.size() > 4 && path.compare(path.size() - 4, 4, ".TGA") == 0;
    std::string q = testutil::Quote(path);
    return fmtcheck::PeerDecode(tga ? "tgatoppm " + q + " | pnmdepth 255" : "convert " + q + " -depth 8 ppm:-", scratch, out);
}

size_t Colours(const Pnm& p) {
    std::vector<uint32_t> seen;
    for (size_t i = 0; i + 2 < p.pixels.size(); i += 3)
        seen.push_back((uint32_t(p.pixels[i]) << 16) | (p.pixels[i + 1] << 8) | p.pixels[i + 2]);
    std::sort(seen.begin(), seen.end());
    return size_t(std::unique(seen.begin(), seen.end()) - seen.begin());
}

int LargestStep(const Pnm& a, const Pnm& b) {
    if (a.pixels.size() != b.pixels.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return most;
}

void EmptyTheClipboard() {
    if (OpenClipboard(0)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

class CaptureTest : public utiltest::ProgramTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        ASSERT_NO_FATAL_FAILURE(StartSession());
        EmptyTheClipboard();
        // The dialog starts in the listed directory with no type chosen.
        SaveOptions* o = GetSaveOptions();
        *o = SaveOptions{};
        live = testutil::LiveCounts{};
    }
    void TearDown() override {
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        KernelFailCall(FAULT_WRITE, 0);
        KernelFailCall(FAULT_OPEN, 0);
        TestSetIdleHook(nullptr);
        TestReset();
        EmptyTheClipboard();
        testutil::ExpectNoneLeft(live);
        TestSetDisplayBits(24);
    }
    void Run(Steps steps) {
        RunUtility(std::move(steps));
        TestSetIdleHook(nullptr);
    }
    // The command with these dialog answers, then the drag.
    void Capture(const Target* t, bool file, bool clipboard, Drag d = kDrag, const char* name = nullptr) {
        Run(Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, Choose(t, file, clipboard, name), DragSteps(d)}));
    }
    std::string W(const std::string& name) { return (work / name).string(); }
    std::vector<std::string> Boxes() { return BoxTexts(); }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(work)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

class CaptureAtDepth : public CaptureTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestSetDisplayBits(GetParam()));
        CaptureTest::SetUp();
    }
};

}  // namespace

TEST_P(CaptureAtDepth, EveryTargetHoldsWhatTheScreenShowed) {
    REQUIRE_TOOLS("convert", "tgatoppm", "pnmdepth", "ppmtoppm");
    const int display = GetParam();
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.name);
        TestMessageBoxReset();
        std::filesystem::remove(W(t.file));
        Capture(&t, true, false);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Copied to file"}));
        Pnm got;
        ASSERT_TRUE(PeerRead(W(t.file), dir.file("got.ppm"), &got));
        // The rectangle really holds the main window, the desktop and the gradients.
        ASSERT_EQ(g_shown.rgb.width, kWidth);
        EXPECT_GE(Colours(g_shown.rgb), display == 4 ? 8u : 100u) << Colours(g_shown.rgb);
        if (t.bits >= display && t.bits != 16) {
            if (t.save == SaveTiffImage && t.bits == 8) {
                // The writer's colour map holds each component times 256, which a peer
                // reads one step low near white: our reader exact, the peer within one.
                Pnm ours;
                ASSERT_EQ(fmtcheck::LoadRgb(LoadTiffImage, W(t.file), &ours), 1);
                EXPECT_EQ(fmtcheck::Diff(ours, g_shown.rgb), 0);
                EXPECT_LE(LargestStep(got, g_shown.rgb), 1);
            } else {
                EXPECT_EQ(fmtcheck::Diff(got, g_shown.rgb), 0);
            }
            continue;
        }
        // A lower depth (or 16 bits, which drops low bits): the same writer on the captured bitmap.
        BitmapHandle shown;
        ASSERT_TRUE(ShownBitmap(display, &shown));
        std::string ref = dir.file(std::string("ref-") + t.file);
        ASSERT_EQ(t.save(ref.c_str(), &shown, int16_t(t.bits)), 1);
        FreeBitmap(&shown);
        Pnm want;
        ASSERT_TRUE(PeerRead(ref, dir.file("want.ppm"), &want));
        EXPECT_EQ(fmtcheck::Diff(got, want), 0);
        if (t.bits < display) {
            EXPECT_GT(fmtcheck::Diff(got, g_shown.rgb), 0) << "no reduction took place";
        }
    }
}

// Clipboard alone, then both at once: the pasted BMP is the rectangle, and the
// boxes come clipboard first.
TEST_P(CaptureAtDepth, ClipboardAndBothAtOnce) {
    REQUIRE_TOOLS("bmptopnm", "ppmtoppm", "convert");
    const Target* bmp24 = &kTargets[8];
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "both" : "clipboard");
        TestMessageBoxReset();
        EmptyTheClipboard();
        std::filesystem::remove(W("CAP.BMP"));
        Capture(bmp24, file, true);
        std::vector<std::string> want{"Copied to clipboard"};
        if (file) want.push_back("Copied to file");
        EXPECT_EQ(Boxes(), want);
        std::vector<uint8_t> pasted;
        ASSERT_TRUE(ClipboardBmp(&pasted));
        ASSERT_TRUE(testutil::WriteFile(dir.file("paste.bmp"), pasted));
        Pnm got;
        ASSERT_TRUE(fmtcheck::PeerDecode("bmptopnm " + testutil::Quote(dir.file("paste.bmp")), dir.file("p.ppm"), &got));
        EXPECT_EQ(fmtcheck::Diff(got, g_shown.rgb), 0);
        EXPECT_EQ(std::filesystem::exists(W("CAP.BMP")), file);
        if (file) {
            Pnm saved;
            ASSERT_TRUE(PeerRead(W("CAP.BMP"), dir.file("s.ppm"), &saved));
            EXPECT_EQ(fmtcheck::Diff(saved, g_shown.rgb), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Display, CaptureAtDepth, ::testing::Values(24, 8, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "bits"; });

// Whichever corner the drag starts from, the same rectangle is captured, and
// the file list shows the new file.
TEST_F(CaptureTest, EveryDragDirectionCapturesTheSameRectangle) {
    const Target* bmp24 = &kTargets[8];
    const Drag drags[] = {
        {kDrag.x0, kDrag.y0, kDrag.x1, kDrag.y1},
        {kDrag.x1, kDrag.y1, kDrag.x0, kDrag.y0},
        {kDrag.x1, kDrag.y0, kDrag.x0, kDrag.y1},
        {kDrag.x0, kDrag.y1, kDrag.x1, kDrag.y0},
    };
    std::vector<uint8_t> first;
    for (const Drag& d : drags) {
        TestMessageBoxReset();
        std::filesystem::remove(W("CAP.BMP"));
        std::vector<std::string> listed;
        Steps steps = Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, Choose(bmp24, true, false), DragSteps(d)});
        steps.push_back([&](HWND) {
            int n = int(SendMessage(U()->fileList, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                char name[13];
                GetFileEntryName(Main(), int16_t(SendMessage(U()->fileList, LB_GETITEMDATA, WPARAM(i), 0)), name);
                listed.push_back(name);
            }
        });
        Run(steps);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Copied to file"}));
        // The list was scanned again: the capture is in it.
        EXPECT_EQ(listed, std::vector<std::string>{"CAP.BMP"});
        std::vector<uint8_t> bytes = testutil::ReadFile(W("CAP.BMP"));
        ASSERT_GT(bytes.size(), 54u);
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << d.x0 << "," << d.y0 << " to " << d.x1 << "," << d.y1;
    }
}

// The band inverts the screen along the rectangle while the button is held and
// is gone when it goes up; a click without a drag (or a drag of no width or
// height) captures nothing and says so once the button is up.
TEST_F(CaptureTest, BandWhileDraggingAndZeroSizedDragsCancelled) {
    const Target* bmp24 = &kTargets[8];
    COLORREF before = 0, during = 0, after = 0;
    Run(Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, Choose(bmp24, true, true),
              {[&](HWND) { before = TestScreenPixel(kDrag.x1, kDrag.y0 + 40); },
               [](HWND) { TestMouseButton(kDrag.x0, kDrag.y0, WM_LBUTTONDOWN); },
               [](HWND) { TestMouseMove(kDrag.x1, kDrag.y1); },
               [&](HWND) {
                   during = TestScreenPixel(kDrag.x1, kDrag.y0 + 40);
                   EXPECT_EQ(TestMessageBoxLog().size(), 0u);
               },
               [](HWND) { TestMouseButton(kDrag.x1, kDrag.y1, WM_LBUTTONUP); },
               [&](HWND) { after = TestScreenPixel(kDrag.x1, kDrag.y0 + 40); }}}));
    EXPECT_EQ(during, RGB(255 - GetRValue(before), 255 - GetGValue(before), 255 - GetBValue(before)));
    EXPECT_EQ(after, before);

    const Drag empty[] = {{700, 650, 700, 650}, {600, 650, 760, 650}, {700, 600, 700, 720}};
    for (const Drag& d : empty) {
        TestMessageBoxReset();
        std::filesystem::remove(W("CAP.BMP"));
        Screen pressed;
        bool quietWhileHeld = false;
        Run(Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, Choose(bmp24, true, true),
                  {Snapshot, [d](HWND) { TestMouseButton(d.x0, d.y0, WM_LBUTTONDOWN); },
                   [d](HWND) { TestMouseMove(d.x1, d.y1); },
                   [&](HWND) { quietWhileHeld = TestMessageBoxLog().empty(); },
                   [d](HWND) { TestMouseButton(d.x1, d.y1, WM_LBUTTONUP); },
                   [&](HWND) {
                       pressed = g_shown;
                       Snapshot(0);
                   }}}));
        EXPECT_TRUE(quietWhileHeld);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Capture cancelled"}));
        EXPECT_FALSE(std::filesystem::exists(W("CAP.BMP")));
        EXPECT_EQ(fmtcheck::Diff(g_shown.rgb, pressed.rgb), 0) << "the band was left on the screen";
        EXPECT_EQ(GetCaptureState()->armed, 0);
        EXPECT_EQ(GetCapture(), HWND(0));
    }
}

// Cancel, or OK with neither output: no capture is armed, and a later click
// in the window is a plain click.
TEST_F(CaptureTest, CancelOrNoOutputArmsNothing) {
    for (int way = 0; way < 2; ++way) {
        TestMessageBoxReset();
        Steps answer = way == 0 ? Steps{Press(IDC_SAVE_CANCEL)} : Choose(&kTargets[8], false, false);
        bool armed = true;
        HWND captured = 1;
        Run(Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, answer,
                  {[&](HWND) {
                       armed = GetCaptureState()->armed != 0;
                       captured = GetCapture();
                   },
                   [](HWND) { TestMouseButton(kDrag.x0, kDrag.y0, WM_LBUTTONDOWN); },
                   [](HWND) { TestMouseButton(kDrag.x1, kDrag.y1, WM_LBUTTONUP); }}}));
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Capture cancelled"})) << way;
        EXPECT_FALSE(armed) << way;
        EXPECT_EQ(captured, HWND(0)) << way;
        EXPECT_EQ(Files(), std::vector<std::string>{}) << way;
    }
}

// Capture Window again while a capture is armed: its dialog has the mouse, a
// click in it arms nothing, and Cancel leaves no capture behind.
TEST_F(CaptureTest, AskedAgainWhileArmedTheDialogHasTheMouse) {
    HWND capturedInDialog = 1;
    Run(Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, Choose(&kTargets[8], true, false),
              {Command(CMD_CAPTURE),
               [&](HWND dialog) {
                   capturedInDialog = GetCapture();
                   TestClickControl(dialog, IDC_TYPE_GIF);
               },
               Press(IDC_SAVE_CANCEL),
               [](HWND) { TestMouseButton(kDrag.x0, kDrag.y0, WM_LBUTTONDOWN); },
               [](HWND) { TestMouseButton(kDrag.x1, kDrag.y1, WM_LBUTTONUP); }}}));
    EXPECT_EQ(capturedInDialog, HWND(0));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Capture cancelled"}));
    EXPECT_EQ(GetCaptureState()->armed, 0);
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

// Each way the file output can fail: the code is shown, an existing target
// stays as it was, nothing is left behind.
TEST_F(CaptureTest, FailedCapturesShowTheirCodeAndLeaveNothing) {
    const Target* bmp24 = &kTargets[8];
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    struct Case {
        const char* name;
        KernelFault fault;
        int nth;
        const char* want;
    };
    const Case cases[] = {
        {"the write fails", FAULT_WRITE, 1, "Capture failed. RC = -5"},
        {"the target cannot be created", FAULT_OPEN, 1, "Capture failed. RC = -14"},
        {"no block for the bitmap record", FAULT_GLOBAL_ALLOC, 1, "Capture failed. RC = -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMessageBoxReset();
        ASSERT_TRUE(testutil::WriteFile(W("CAP.BMP"), old));
        TestMessageBoxAnswer("Question", "File Exists", IDYES);
        Steps drag = DragSteps(kDrag);
        // The fault is armed just before the button goes up.
        drag.insert(drag.end() - 1, [c](HWND) { KernelFailCall(c.fault, c.nth); });
        Run(Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, Choose(bmp24, true, false), drag}));
        KernelFailCall(c.fault, 0);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"File Exists, Replace? (y/n)", c.want}));
        EXPECT_EQ(testutil::ReadFile(W("CAP.BMP")), old);
        EXPECT_EQ(Files(), std::vector<std::string>{"CAP.BMP"});
        TestReset();
        testutil::ExpectNoneLeft(live);
    }
}

// Every allocation of the button-up road failing in turn: a failure or a
// whole file, never a leak.
TEST_F(CaptureTest, AllocationFailuresAtEveryStepLeakNothing) {
    const Target* bmp8 = &kTargets[7];
    bool finished = false;
    for (int nth = 1; nth < 40 && !finished; ++nth) {
        SCOPED_TRACE(nth);
        TestMessageBoxReset();
        std::filesystem::remove(W("CAP.BMP"));
        Steps drag = DragSteps(kDrag);
        drag.insert(drag.end() - 1, [nth](HWND) { KernelFailCall(FAULT_GLOBAL_ALLOC, nth); });
        Run(Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, Choose(bmp8, true, false), drag}));
        KernelFailCall(FAULT_GLOBAL_ALLOC, 0);
        ASSERT_EQ(Boxes().size(), 1u);
        const std::string b = Boxes()[0];
        finished = b == "Copied to file";
        if (!finished) {
            EXPECT_EQ(b.rfind("Capture failed. RC = -", 0), 0u) << b;
            EXPECT_FALSE(std::filesystem::exists(W("CAP.BMP")));
        }
        TestReset();
        testutil::ExpectNoneLeft(live);
    }
    EXPECT_TRUE(finished);
}

// A target whose directory part is a regular file, a type with no writer
// here, a depth the capture has no rows for, another program holding the clipboard.
TEST_F(CaptureTest, RefusedTargetsDepthsAndClipboard) {
    ASSERT_TRUE(testutil::WriteFile(W("FLAT"), {'x'}));
    Capture(&kTargets[8], true, false, kDrag, "FLAT\\CAP.BMP");
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Capture failed. RC = -14"}));

    TestMessageBoxReset();
    GetSaveOptions()->type = FORMAT_JFIF;   // left by an earlier command; no type chosen now
    GetSaveOptions()->bits = 24;
    Capture(nullptr, true, false, kDrag, "CAP.JFF");
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Invalid file type", "Capture failed. RC = 0"}));
    EXPECT_EQ(Files(), std::vector<std::string>{"FLAT"});

    // A depth typed in "Video" that is not the 24-bit display's: the device's
    // bytes read as another depth would make a wrong picture, so none is written.
    for (const char* typed : {"4", "8", "16", "32"}) {
        TestMessageBoxReset();
        Run(Join({{Activate, ShowPattern, Command(CMD_VIDEO), [typed](HWND d) { SetDlgItemText(d, IDC_VIDEO_BITS, typed); },
                   Press(IDC_DLG_OK), Command(CMD_CAPTURE)},
                  Choose(&kTargets[3], true, false), DragSteps(kDrag)}));
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Capture failed. RC = -13"})) << typed;
        EXPECT_EQ(Files(), std::vector<std::string>{"FLAT"}) << typed;
    }

    TestMessageBoxReset();
    HWND holder = 0;
    Run(Join({{Activate, ShowPattern, Command(CMD_CAPTURE)}, Choose(&kTargets[8], false, true),
              {[&](HWND) {
                  holder = CreateWindow("Static", "holder", WS_POPUP, 0, 0, 10, 10, 0, 0, kInstance, nullptr);
                  OpenClipboard(holder);
              }},
              DragSteps(kDrag)}));
    CloseClipboard();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Can not copy to clipboard"}));
    std::vector<uint8_t> none;
    EXPECT_FALSE(ClipboardBmp(&none));
}
