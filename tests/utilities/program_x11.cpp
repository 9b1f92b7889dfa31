// The real utilities program under an Xvfb of our own, started with WinExec
// by a stand-in viewer frame and driven by xdotool as a person drives it:
// three photographs selected with the mouse and compressed to JFIF through
// the menu and the options dialog, then one more with the result dialog; a
// JFIF decompressed to the screen and to a file at once. And the program in
// this process on the same server, on the real clock: the result dialog's time
// for a 12-megapixel photograph.
#include <gtest/gtest.h>

#include <cstdio>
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
#include "platform/link.h"
#include "platform/testapi.h"
#include "tests/platform/linktest.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/utilities/xscene.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"
#include "tests/imagelib/fmtcheck.h"
#include "imagelib/targa.h"
#include "utilities/common/filedlg.h"
#include "utilities/utility.h"
#include "utilities/common/proglink.h"

namespace {

xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("1024x768x24");
const bool kRuntime = xtest::AddRuntimeEnvironment();

using xtest::At;

TEST(UtilitiesX11, ThreePhotographsToJfifThroughTheMenus) {
    REQUIRE_X_SERVER(g_env, "xdotool", "import", "djpeg");
    testutil::ScratchDir dir;
    // The other program ended, and this one out of the scratch directory before it goes.
    utiltest::LinkScope scope;
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    std::filesystem::create_directory(work);
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
    utiltest::MakeScene(work);
    if (::testing::Test::HasFatalFailure()) return;
    utiltest::LinkedUtility u;
    utiltest::StartLinkedUtility(work, &u);
    if (::testing::Test::HasFatalFailure()) return;
    const utiltest::ListGeometry& g = u.list;
    auto exists = [&work](const char* n) { return std::filesystem::exists(work / n); };

    xtest::Driver driver;
    driver.Start({
        // Two single clicks apart: one that only activates the window still leaves the row selected.
        {"the list filled", [&] { return utiltest::RowFilled(g, 3); },
         At(g.RowX(), g.RowY(0)) + "click --repeat 2 --delay 600 1", ""},
        {"the first row selected", [&] { return utiltest::RowSelected(g, 0); },
         At(g.RowX(), g.RowY(2)) + "keydown shift click 1 keyup shift", ""},
        {"three rows selected", [&] { return utiltest::RowSelected(g, 2); }, "key alt+i c", ""},
        {"the options dialog", [] { return xtest::WindowShown("Compress Selected Files"); }, "key Return",
         "utilities-saveascomp"},
        {"three JFIF files listed",
         [&] {
             return exists("A.JFF") && exists("B.JFF") && exists("C.JFF") &&
                    !xtest::WindowShown("Compress Selected Files") && utiltest::RowFilled(g, 6);
         },
         At(g.RowX(), g.RowY(3)) + "click 1 key alt+i c", "utilities-list"},
        {"the options dialog again", [] { return xtest::WindowShown("Compress Selected Files"); }, "key Return", ""},
        {"the result", [] { return xtest::WindowShown("Compression Data"); }, "key Return", "utilities-compdata"},
        {"the result closed", [&] { return !xtest::WindowShown("Compression Data") && exists("D.JFF"); },
         "key alt+i x", ""},
        {"the exit question", [] { return xtest::WindowShown("Question"); }, "key Return", ""},
    }, 30000);   // a loaded machine repaints slowly
    EXPECT_EQ(utiltest::PumpWalk(driver, [] { return utiltest::UtilityClosed() == 1; }, "utilities-x11-failed"), "");
    EXPECT_EQ(utiltest::UtilityClosed(), 1);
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
    DestroyWindow(u.frame);
}

// The in-process run's script, played by a timer that the main loop and the
// dialogs' loops dispatch alike: each tick acts once what it waits for is there.
struct Script {
    int step = 0;
    int ticks = 0;
    std::string time, file;
} g_script;

std::string ActiveTitle() {
    char t[64] = "";
    GetWindowText(GetActiveWindow(), t, sizeof t);
    return t;
}

LRESULT CALLBACK_Ticker(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_TIMER) return DefWindowProc(h, m, w, l);
    UtilityState* u = GetUtilityState();
    Script& sc = g_script;
    if (++sc.ticks > 1200 && sc.step < 5) {   // a minute: give up, and end whatever is open
        PostMessage(GetActiveWindow(), WM_CLOSE, 0, 0);
        if (u->main) PostMessage(u->main, WM_CLOSE, 0, 0);
        sc.step = 9;
        return 0;
    }
    switch (sc.step) {
    case 0:
        if (u->main == 0) break;
        PostMessage(u->main, UM_ACTIVATE_UTILITY, 0, 0);
        sc.step = 1;
        break;
    case 1:
        if (SendMessage(u->fileList, LB_GETCOUNT, 0, 0) != 1) break;
        GetWorkingQFactor()->qFactor = 75;
        GetWorkingQFactor()->formatFlags = QF_JFIF;
        SendMessage(u->fileList, LB_SETSEL, TRUE, 0);
        PostMessage(u->main, WM_COMMAND, CMD_COMPRESS, 0);
        sc.step = 2;
        break;
    case 2:
        if (ActiveTitle() != "Compress Selected Files") break;
        PostMessage(GetActiveWindow(), WM_COMMAND, IDC_SAVE_OK, 0);
        sc.step = 3;
        break;
    case 3: {
        if (ActiveTitle() != "Compression Data") break;
        char t[64];
        GetDlgItemText(GetActiveWindow(), 208, t, sizeof t);
        sc.time = t;
        GetDlgItemText(GetActiveWindow(), 201, t, sizeof t);
        sc.file = t;
        xtest::Screenshot("utilities-compdata-12mp");
        PostMessage(GetActiveWindow(), WM_COMMAND, IDC_DLG_OK, 0);
        sc.step = 4;
        break;
    }
    case 4:
        if (ActiveTitle() == "Compression Data") break;
        PostMessage(u->main, WM_CLOSE, 0, 0);   // as the viewer closes it: no question
        sc.step = 5;
        break;
    }
    return 0;
}

TEST(UtilitiesX11, ResultTimeOfATwelveMegapixelPhotographIsNotZero) {
    REQUIRE_X_SERVER(g_env, "import");
    testutil::ScratchDir dir;
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
    {
        BitmapHandle h;
        ASSERT_TRUE(fmtcheck::MakeBitmap(utiltest::Photo(4000, 3000, 5), &h, 24));
        ASSERT_EQ(SaveTargaImage(dir.file("P12.TGA").c_str(), &h, 24), 1);
        FreeBitmap(&h);
    }
    testutil::KeepDirectory home;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Ticker;
    wc.lpszClassName = "UtilTicker";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND ticker = CreateWindow("UtilTicker", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
    ASSERT_NE(ticker, 0);
    ASSERT_NE(SetTimer(ticker, 1, 50, nullptr), 0u);
    char line[] = "LINK";
    UtilityMain(HINSTANCE(61), 0, line, SW_SHOW);
    KillTimer(ticker, 1);
    DestroyWindow(ticker);
    ASSERT_EQ(g_script.step, 5) << "the script stopped at step " << g_script.step;
    EXPECT_EQ(g_script.file, "P12.JFF");
    // "N.NN seconds", and more than nothing: the time is the real clock's.
    ASSERT_GT(g_script.time.size(), 8u) << g_script.time;
    EXPECT_EQ(g_script.time.substr(g_script.time.size() - 8), " seconds");
    EXPECT_NE(g_script.time, "0.00 seconds");
    EXPECT_GT(std::atof(g_script.time.c_str()), 0.0) << g_script.time;
    std::printf("the result dialog's time: %s\n", g_script.time.c_str());
}

// A photograph's JFIF decompressed to the screen and to a Targa file at once,
// through the menu and the options dialog by keyboard.
TEST(UtilitiesConvertX11, JfifToTheScreenAndAFileThroughTheMenus) {
    REQUIRE_X_SERVER(g_env, "xdotool", "import");
    testutil::ScratchDir dir;
    utiltest::LinkScope scope;
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    std::filesystem::create_directory(work);
    {
        BitmapHandle h;
        ASSERT_TRUE(fmtcheck::MakeBitmap(utiltest::Photo(240, 160, 2), &h, 24));
        std::string tga = (work / "SRC.TGA").string(), jff = (work / "A.JFF").string();
        ASSERT_EQ(SaveTargaImage(tga.c_str(), &h, 24), 1);
        FreeBitmap(&h);
        ASSERT_EQ(CompressTargaFile(tga.c_str(), jff.c_str(), KIND_JFIF, 75, 0, 0), 1);
        std::filesystem::remove(tga);
    }
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
    utiltest::LinkedUtility u;
    utiltest::StartLinkedUtility(work, &u);
    if (::testing::Test::HasFatalFailure()) return;
    const utiltest::ListGeometry& list = u.list;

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
        {"the list filled", [&] { return utiltest::RowFilled(list, 0); },
         At(list.RowX(), list.RowY(0)) + "click --repeat 2 --delay 600 1", ""},
        {"the row selected", [&] { return utiltest::RowSelected(list, 0); }, "key alt+i d", ""},
        {"the options dialog", [] { return xtest::WindowShown("Decompress Selected Files"); }, "key alt+s Return",
         "utilities-savedecomp"},
        {"the result", [] { return xtest::WindowShown("Message"); }, "key Return", ""},
        // Drawn again where the message box was.
        {"the picture shown", [&] { return !xtest::WindowShown("Message") && pictureShown(); }, "",
         "utilities-decompress-screen-x11"},
        {"the Targa written", [&] { return std::filesystem::exists(work / "A.TGA"); }, "", ""},
    }, 30000);
    EXPECT_EQ(utiltest::PumpWalk(driver, [] { return true; }, "utilities-convert-x11-failed"), "")
        << "pixels differing: " << differ;
    EXPECT_EQ(differ, 0);
    // The file output beside the screen: the engine's own Targa.
    std::string ours = (work / "A.TGA").string(), theirs = dir.file("REF.TGA");
    ASSERT_EQ(DecompressToTarga((work / "A.JFF").c_str(), theirs.c_str(), 2), 1);
    EXPECT_EQ(testutil::ReadFile(ours), testutil::ReadFile(theirs));
    DestroyWindow(u.frame);
}

}  // namespace
