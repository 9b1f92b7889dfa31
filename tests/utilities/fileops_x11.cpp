// The real utilities program under an Xvfb of our own, driven by xdotool as a
// person drives it: two photographs copied into a subdirectory, one deleted
// after its question, one described and one renamed, all through the menus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/targa.h"
#include "platform/link.h"
#include "platform/testapi.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/linktest.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"
#include "tests/utilities/images.h"
#include "utilities/common/proglink.h"
#include "utilities/common/settings.h"

namespace {

namespace fs = std::filesystem;
using xtest::At;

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

// A row's text: some black pixel along it.
bool TextAlong(int x0, int x1, int y) {
    for (int x = x0; x < x1; x += 2)
        if (xtest::Pixel(x, y) == 0) return true;
    return false;
}

// A row is selected when its background right of the text is black.
bool Selected(int x0, int y) {
    int dark = 0;
    for (int k = 0; k < 19; ++k)
        if ((xtest::Pixel(x0 + 250 + 25 * k, y) & 0xC0C0C0) == 0) ++dark;
    return dark >= 10;
}

std::map<std::string, std::vector<uint8_t>> Files(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> l;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) l[e.path().filename().string()] = testutil::ReadFile(e.path().string());
    return l;
}

TEST(FileOpsX11, CopyDeleteInformationAndRenameThroughTheMenus) {
    REQUIRE_X_SERVER(g_env, "xdotool", "import");
    struct Guard { ~Guard() { linktest::KillOthers(); } } guard;
    testutil::ScratchDir dir;
    fs::path work = fs::path(dir.path()) / "work";
    fs::create_directories(work / "SUB");
    for (int i = 0; i < 3; ++i) {
        BitmapHandle h;
        ASSERT_TRUE(fmtcheck::MakeBitmap(utiltest::Photo(64, 48, i), &h, 24));
        ASSERT_EQ(SaveTargaImage((work / (std::string(1, char('A' + i)) + ".TGA")).c_str(), &h, 24), 1);
        FreeBitmap(&h);
    }
    const auto before = Files(work);
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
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
    xtest::TopWindow util = xtest::FindWindow("Utilities 1.30");
    ASSERT_NE(util.id, 0u);
    const int cx = util.x + GetSystemMetrics(SM_CXFRAME);
    const int cy = util.y + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU);
    auto rowY = [cy](int i) { return cy + 31 + 16 * i + 8; };
    const int rowX = cx + 60;
    auto has = [&work](const fs::path& p) { return fs::exists(work / p); };
    auto shown = [](const char* title) { return [title] { return xtest::WindowShown(title); }; };
    auto gone = [](const char* title) { return [title] { return !xtest::WindowShown(title); }; };

    xtest::Driver driver;
    driver.Start({
        {"the list filled", [&] { return TextAlong(cx + 18, cx + 100, rowY(2)); },
         At(rowX, rowY(0)) + "click --repeat 2 --delay 600 1", ""},
        {"A selected", [&] { return Selected(cx, rowY(0)); }, At(rowX, rowY(1)) + "keydown shift click 1 keyup shift", ""},
        {"A and B selected", [&] { return Selected(cx, rowY(1)); }, "key alt+i y", ""},
        {"the copy dialog", shown("Copy Selected Files"), "type 'SUB\\'", ""},
        {"typed", [] { return true; }, "key Return", "utilities-copyfile"},
        {"two copies", [&] { return has("SUB/A.TGA") && has("SUB/B.TGA") && !xtest::WindowShown("Copy Selected Files"); },
         "", ""},
        {"the copy reported by nothing", [] { return !xtest::WindowShown("Message"); },
         At(rowX, rowY(2)) + "click 1 key alt+i e", ""},
        {"the delete question", shown("Question"), "key Return", "utilities-delete-question"},
        {"C deleted", [&] { return !has("C.TGA") && !xtest::WindowShown("Question"); },
         At(rowX, rowY(0)) + "click 1 key alt+i i", ""},
        {"the information", shown("File Information"), "key Return", "utilities-fileinfo"},
        // The pointer is still on A's row (a move --sync to where it is would wait for ever);
        // two clicks apart, as the first may only bring the window back to the front.
        {"the information closed", gone("File Information"), "click --repeat 2 --delay 600 1", ""},
        {"A selected again", [&] { return Selected(cx, rowY(0)); }, "key alt+i a", ""},
        {"the rename dialog", shown("Rename A.TGA to:"), "type NEW.TGA", ""},
        {"renamed typed", [] { return true; }, "key Return", "utilities-renamefile"},
        {"renamed", [&] { return has("NEW.TGA") && !has("A.TGA") && !xtest::WindowShown("Rename A.TGA to:"); },
         "key alt+i x", "utilities-after-rename"},
        {"the exit question", shown("Question"), "key Return", ""},
    }, 30000);
    bool ended = false;
    for (int k = 0; k < 12 && !ended; ++k) ended = linktest::PumpUntil([&] { return driver.Done() && g_closed == 1; });
    EXPECT_TRUE(ended);
    std::string failed = driver.Finish();
    EXPECT_EQ(failed, "");
    if (!failed.empty()) xtest::Screenshot("utilities-fileops-x11-failed");
    EXPECT_EQ(g_closed, 1);
    auto after = Files(work), copies = Files(work / "SUB");
    EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{{"NEW.TGA", before.at("A.TGA")},
                                                                   {"B.TGA", before.at("B.TGA")}}));
    EXPECT_EQ(copies, (std::map<std::string, std::vector<uint8_t>>{{"A.TGA", before.at("A.TGA")},
                                                                    {"B.TGA", before.at("B.TGA")}}));
    DestroyWindow(frame);
}

}  // namespace
