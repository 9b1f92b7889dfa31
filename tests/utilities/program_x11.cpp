// The real utilities program under an Xvfb of our own, started with WinExec
// by a stand-in viewer frame and driven by xdotool as a person drives it:
// three photographs selected with the mouse and compressed to JFIF through
// the menu and the options dialog, then one more with the result dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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
#include "utilities/common/proglink.h"

namespace {

xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("1024x768x24");
const bool kRuntime = xtest::AddRuntimeEnvironment();

int g_closed = 0;
LRESULT CALLBACK_Frame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == UM_UTILITY_CLOSED) ++g_closed;
    return DefWindowProc(h, m, w, l);
}

std::string At(int x, int y) { return "mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " "; }

TEST(UtilitiesX11, ThreePhotographsToJfifThroughTheMenus) {
    REQUIRE_X_SERVER(g_env, "xdotool", "import", "djpeg");
    struct Guard { ~Guard() { linktest::KillOthers(); } } guard;
    testutil::ScratchDir dir;
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    std::filesystem::create_directory(work);
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
    utiltest::MakeScene(work);
    if (::testing::Test::HasFatalFailure()) return;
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
    const utiltest::ListGeometry g = utiltest::ListOf(util);
    auto rowY = [&g](int i) { return g.RowY(i); };
    const int rowX = g.RowX();
    auto exists = [&work](const char* n) { return std::filesystem::exists(work / n); };

    xtest::Driver driver;
    driver.Start({
        // Two single clicks apart: one that only activates the window still leaves the row selected.
        {"the list filled", [&] { return utiltest::RowFilled(g, 3); },
         At(rowX, rowY(0)) + "click --repeat 2 --delay 600 1", ""},
        {"the first row selected", [&] { return utiltest::RowSelected(g, 0); },
         At(rowX, rowY(2)) + "keydown shift click 1 keyup shift", ""},
        {"three rows selected", [&] { return utiltest::RowSelected(g, 2); }, "key alt+i c", ""},
        {"the options dialog", [] { return xtest::WindowShown("Compress Selected Files"); }, "key Return",
         "utilities-saveascomp"},
        {"three JFIF files listed",
         [&] {
             return exists("A.JFF") && exists("B.JFF") && exists("C.JFF") &&
                    !xtest::WindowShown("Compress Selected Files") && utiltest::RowFilled(g, 6);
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

}  // namespace
