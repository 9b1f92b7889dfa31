// The real utilities program under an Xvfb of our own, started with WinExec
// by a stand-in viewer frame and driven by xdotool as a person drives it:
// three photographs selected with the mouse and compressed to JFIF through
// the menu and the options dialog, then one more with the result dialog; a
// JFIF decompressed to the screen and to a file at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/compress.h"
#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "imagelib/targa.h"
#include "platform/link.h"
#include "platform/testapi.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/linktest.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/utilities/images.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"
#include "utilities/common/proglink.h"
#include "utilities/common/settings.h"

namespace {

using utiltest::Photo;

class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        runtime = std::make_unique<testutil::ScratchDir>();
        setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
    }
    std::unique_ptr<testutil::ScratchDir> runtime;
};
xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("1024x768x24");
const bool kRuntime = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment) != nullptr;

int g_closed = 0;
LRESULT CALLBACK_Frame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == UM_UTILITY_CLOSED) ++g_closed;
    return DefWindowProc(h, m, w, l);
}

std::string At(int x, int y) { return "mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " "; }

// Some dark pixel (the text of a row) along a line of the screen.
bool DarkAlong(int x0, int x1, int y) {
    for (int x = x0; x < x1; x += 2)
        if (xtest::Pixel(x, y) == 0) return true;
    return false;
}

// A selected row: its background, right of the text, is mostly black.
bool RowSelected(int x0, int y) {
    int dark = 0;
    for (int k = 0; k < 19; ++k) {
        uint32_t v = xtest::Pixel(x0 + 250 + 25 * k, y);
        if (v != 0xFFFFFFFFu && (v & 0xC0C0C0) == 0) ++dark;
    }
    return dark >= 10;
}

TEST(UtilitiesX11, ThreePhotographsToJfifThroughTheMenus) {
    REQUIRE_X_SERVER(g_env, "xdotool", "import", "djpeg");
    struct Guard { ~Guard() { linktest::KillOthers(); } } guard;
    testutil::ScratchDir dir;
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    std::filesystem::create_directory(work);
    for (int i = 0; i < 4; ++i) {
        BitmapHandle h;
        ASSERT_TRUE(fmtcheck::MakeBitmap(Photo(320, 240, i), &h, 24));
        std::string name = std::string(1, char('A' + i)) + ".TGA";
        ASSERT_EQ(SaveTargaImage((work / name).c_str(), &h, 24), 1);
        FreeBitmap(&h);
    }
    // The profile of an earlier run: JFIF at Q 75.
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
    SetDefaultSettings();
    SettingsBlock* s = GetSettings();
    s->profile.qFactor = 75;
    std::memcpy(s->profile.presetName, "75 ", 3);
    s->profile.formatFlags = QF_JFIF;
    SaveProfileSettings();
    ASSERT_EQ(chdir(work.c_str()), 0);

    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Frame;
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kViewerFrameClass;
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND frame = CreateWindow(kViewerFrameClass, "VORNVIEW 1.30", WS_OVERLAPPEDWINDOW, 600, 500, 300, 200, 0, 0, 0, nullptr);
    ASSERT_NE(frame, 0);
    ASSERT_GT(WinExec("VornUtil.exe  LINK", SW_SHOW), 31u);
    ASSERT_NE(linktest::FindByClass(kUtilityClass), 0);
    BroadcastToClass(kUtilityClass, 0, 1, 0, UM_ACTIVATE_UTILITY, 0, 0);

    xtest::TopWindow util{};
    for (const auto& t : xtest::Windows())
        if (t.name == "Utilities 1.30") util = t;
    ASSERT_NE(util.id, 0u);
    // The file list's rows, 16 pixels each, inside the frame, caption and menu bar.
    const int cx = util.x + GetSystemMetrics(SM_CXFRAME);
    const int cy = util.y + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU);
    auto rowY = [cy](int i) { return cy + 31 + 16 * i + 8; };
    const int rowX = cx + 60;
    auto exists = [&work](const char* n) { return std::filesystem::exists(work / n); };

    xtest::Driver driver;
    driver.Start({
        // Two single clicks apart: one that only activates the window still leaves the row selected.
        {"the list filled", [&] { return DarkAlong(cx + 18, cx + 100, rowY(3)); },
         At(rowX, rowY(0)) + "click --repeat 2 --delay 600 1", ""},
        {"the first row selected", [&] { return RowSelected(cx, rowY(0)); },
         At(rowX, rowY(2)) + "keydown shift click 1 keyup shift", ""},
        {"three rows selected", [&] { return RowSelected(cx, rowY(2)); }, "key alt+i c", ""},
        {"the options dialog", [] { return xtest::WindowShown("Compress Selected Files"); }, "key Return",
         "utilities-saveascomp"},
        {"three JFIF files listed",
         [&] {
             return exists("A.JFF") && exists("B.JFF") && exists("C.JFF") &&
                    !xtest::WindowShown("Compress Selected Files") && DarkAlong(cx + 18, cx + 100, rowY(6));
         },
         At(rowX, rowY(3)) + "click 1 key alt+i c", "utilities-list"},
        {"the options dialog again", [] { return xtest::WindowShown("Compress Selected Files"); }, "key Return", ""},
        {"the result", [] { return xtest::WindowShown("Compression Data"); }, "key Return", "utilities-compdata"},
        {"the result closed", [&] { return !xtest::WindowShown("Compression Data") && exists("D.JFF"); },
         "key alt+i x", ""},
        {"the exit question", [] { return xtest::WindowShown("Question"); }, "key Return", ""},
    }, 30000);   // a loaded machine repaints slowly
    // Each step has its own deadline; the whole walk may take longer than one pump's.
    bool ended = false;
    for (int k = 0; k < 12 && !ended; ++k) ended = linktest::PumpUntil([&] { return driver.Done() && g_closed == 1; });
    EXPECT_TRUE(ended);
    std::string failed = driver.Finish();
    EXPECT_EQ(failed, "");
    if (!failed.empty()) xtest::Screenshot("utilities-x11-failed");
    EXPECT_EQ(g_closed, 1);
    for (const char* n : {"A.JFF", "B.JFF", "C.JFF", "D.JFF"}) {
        std::string path = (work / n).string();
        BitmapHandle h{};
        EXPECT_EQ(DecompressToBitmap(path.c_str(), &h, 3), 1) << n;
        EXPECT_EQ(h.width, 320) << n;
        FreeBitmap(&h);
        std::string err;
        EXPECT_EQ(testutil::Run("djpeg " + testutil::Quote(path) + " 2>&1 >/dev/null", &err), 0) << n;
        EXPECT_EQ(err, "") << n;
    }
    DestroyWindow(frame);
}

// A photograph's JFIF decompressed to the screen and to a Targa file at once,
// through the menu and the options dialog by keyboard.
TEST(UtilitiesConvertX11, JfifToTheScreenAndAFileThroughTheMenus) {
    REQUIRE_X_SERVER(g_env, "xdotool", "import");
    struct Guard { ~Guard() { linktest::KillOthers(); } } guard;
    testutil::ScratchDir dir;
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    std::filesystem::create_directory(work);
    {
        BitmapHandle h;
        ASSERT_TRUE(fmtcheck::MakeBitmap(Photo(240, 160, 2), &h, 24));
        std::string tga = (work / "SRC.TGA").string(), jff = (work / "A.JFF").string();
        ASSERT_EQ(SaveTargaImage(tga.c_str(), &h, 24), 1);
        FreeBitmap(&h);
        ASSERT_EQ(CompressTargaFile(tga.c_str(), jff.c_str(), KIND_JFIF, 75, 0, 0), 1);
        std::filesystem::remove(tga);
    }
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
    ASSERT_EQ(chdir(work.c_str()), 0);

    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Frame;
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kViewerFrameClass;
    UnregisterClass(kViewerFrameClass, 0);   // the suite's other walk registered it
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND frame = CreateWindow(kViewerFrameClass, "VORNVIEW 1.30", WS_OVERLAPPEDWINDOW, 600, 500, 300, 200, 0, 0, 0, nullptr);
    ASSERT_NE(frame, 0);
    ASSERT_GT(WinExec("VornUtil.exe  LINK", SW_SHOW), 31u);
    ASSERT_NE(linktest::FindByClass(kUtilityClass), 0);
    BroadcastToClass(kUtilityClass, 0, 1, 0, UM_ACTIVATE_UTILITY, 0, 0);

    xtest::TopWindow util{};
    for (const auto& t : xtest::Windows())
        if (t.name == "Utilities 1.30") util = t;
    ASSERT_NE(util.id, 0u);
    const int cx = util.x + GetSystemMetrics(SM_CXFRAME);
    const int cy = util.y + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU);
    auto rowY = [cy](int i) { return cy + 31 + 16 * i + 8; };
    const int rowX = cx + 60;

    BitmapHandle ref{};
    InitBitmapHandle(&ref, 0, 0, 24);
    ASSERT_EQ(DecompressToBitmap((work / "A.JFF").c_str(), &ref, 4), 1);
    testutil::Pnm want = fmtcheck::BitmapRgb(&ref);
    FreeBitmap(&ref);
    // The picture window's client area, once shown: its pixels against the decoded picture.
    int differ = -1;
    auto pictureShown = [&] {
        xtest::TopWindow w = xtest::FindWindow("Bitmap");
        if (w.id == 0) return false;
        // The client area lies inside the frame and caption; found where the picture's corner matches.
        auto mismatches = [&](int x0, int y0, int step) {
            int n = 0;
            for (int y = 0; y < want.height; y += step)
                for (int x = 0; x < want.width; x += step) {
                    const uint8_t* p = &want.pixels[(size_t(y) * want.width + x) * 3];
                    n += xtest::Pixel(x0 + x, y0 + y) != (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
                }
            return n;
        };
        int n = -1;
        for (int dy = 0; dy < 40 && n != 0; ++dy)
            for (int dx = 0; dx < 12 && n != 0; ++dx)
                if (mismatches(w.x + dx, w.y + dy, 60) == 0) n = mismatches(w.x + dx, w.y + dy, 7);
        differ = n;
        return n == 0;
    };

    xtest::Driver driver;
    driver.Start({
        {"the list filled", [&] { return DarkAlong(cx + 18, cx + 100, rowY(0)); },
         At(rowX, rowY(0)) + "click --repeat 2 --delay 600 1", ""},
        {"the row selected", [&] { return RowSelected(cx, rowY(0)); }, "key alt+i d", ""},
        {"the options dialog", [] { return xtest::WindowShown("Decompress Selected Files"); }, "key alt+s Return",
         "utilities-savedecomp"},
        {"the result", [] { return xtest::WindowShown("Message"); }, "key Return", ""},
        // Drawn again where the message box was.
        {"the picture shown", [&] { return !xtest::WindowShown("Message") && pictureShown(); }, "",
         "utilities-decompress-screen-x11"},
        {"the Targa written", [&] { return std::filesystem::exists(work / "A.TGA"); }, "", ""},
    }, 30000);
    bool ended = false;
    for (int k = 0; k < 12 && !ended; ++k) ended = linktest::PumpUntil([&] { return driver.Done(); });
    EXPECT_TRUE(ended);
    std::string failed = driver.Finish();
    EXPECT_EQ(failed, "") << "pixels differing: " << differ;
    if (!failed.empty()) xtest::Screenshot("utilities-convert-x11-failed");
    EXPECT_EQ(differ, 0);
    // The file output beside the screen: the engine's own Targa.
    std::string ours = (work / "A.TGA").string(), theirs = dir.file("REF.TGA");
    ASSERT_EQ(DecompressToTarga((work / "A.JFF").c_str(), theirs.c_str(), 2), 1);
    EXPECT_EQ(testutil::ReadFile(ours), testutil::ReadFile(theirs));
    DestroyWindow(frame);
}

}  // namespace
