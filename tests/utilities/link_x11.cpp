// The two real programs on one Xvfb: VORNVIEW started by this test, its
// "&Utilities" starting VornUtil with the platform's WinExec, both driven with
// xdotool as a person drives them. What the link must do between them: the
// utilities program waits for its activation, a second "&Utilities" only
// brings it forward, "&Main window" brings the viewer forward, closing one
// tells the other, and the viewer's close waits for a running batch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"
#include "tests/utilities/xscene.h"
#include "utilities/common/proglink.h"

namespace {

xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("1024x768x24");
const bool kRuntime = xtest::AddRuntimeEnvironment();

constexpr const char* kViewerTitle = "VORNVIEW 1.30";
constexpr const char* kUtilTitle = "Utilities 1.30";
constexpr const char* kOptionsTitle = "Compress Selected Files";

// The name of the window holding the X input focus, "" when none.
std::string Focused() {
    std::string out;
    if (xtest::Xdotool("getwindowfocus getwindowname", 5000, &out) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

int CountShown(const std::string& name) {
    int n = 0;
    for (const auto& w : xtest::Windows())
        if (w.name == name) ++n;
    return n;
}

xtest::TopWindow Find(const std::string& name) {
    for (const auto& w : xtest::Windows())
        if (w.name == name) return w;
    return xtest::TopWindow{0, "", 0, 0, 0, 0};
}

// A click on the middle of the named window's caption: it activates the
// window and nothing else.
std::string ClickCaptionOf(const std::string& name) {
    xtest::TopWindow w = Find(name);
    return xtest::At(w.x + w.width / 2, w.y + GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2) +
           "click 1";
}

// A point of the named window's client area that no other window covers:
// a click there activates it and nothing else.
std::string ClickOpenPartOf(const std::string& name) {
    xtest::TopWindow w = Find(name);
    const int top = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU) + 8;
    for (int y = w.y + top; y < w.y + w.height - 8; y += 16)
        for (int x = w.x + 12; x < w.x + w.width - 12; x += 16)
            if (xtest::WindowAt(x, y).id == w.id) return xtest::At(x, y) + "click 1";
    return "";
}

using utiltest::ListGeometry;
using utiltest::ListOf;
using utiltest::RowFilled;
using utiltest::RowSelected;

class LinkX11 : public ::testing::Test {
protected:
    testutil::ScratchDir dir;
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    std::unique_ptr<testutil::ScopedEnv> ini;
    char home[4096] = {};

    void SetUp() override {
        REQUIRE_X_SERVER(g_env, "xdotool", "import", "djpeg");
        std::filesystem::create_directory(work);
        ini = std::make_unique<testutil::ScopedEnv>("VORN_WININI", dir.file("WIN.INI"));
        utiltest::MakeScene(work);
        if (HasFatalFailure()) return;
        ASSERT_NE(getcwd(home, sizeof home), nullptr);
        ASSERT_EQ(chdir(work.c_str()), 0);
    }
    void TearDown() override {
        linktest::KillOthers();
        if (home[0]) {
            EXPECT_EQ(chdir(home), 0);
        }
    }
    bool Exists(const char* n) const { return std::filesystem::exists(work / n); }
    // Waits on the test's side, the link kept serviced, until the driver is done.
    std::string Drive(xtest::Driver& driver, std::vector<xtest::Step> steps, const std::function<bool()>& also) {
        driver.Start(std::move(steps), 30000);   // a loaded machine repaints slowly
        bool ended = false;
        for (int k = 0; k < 16 && !ended; ++k) ended = linktest::PumpUntil([&] { return driver.Done() && also(); });
        std::string failed = driver.Finish();
        if (failed.empty() && !ended) failed = "the programs never reached their end state";
        if (!failed.empty()) xtest::Screenshot("link-failed");
        return failed;
    }
    void ExpectJfif(const char* n) {
        std::string path = (work / n).string();
        BitmapHandle h{};
        EXPECT_EQ(DecompressToBitmap(path.c_str(), &h, 3), 1) << n;
        EXPECT_EQ(h.width, 320) << n;
        EXPECT_EQ(h.height, 240) << n;
        FreeBitmap(&h);
        std::string err;
        EXPECT_EQ(testutil::Run("djpeg " + testutil::Quote(path) + " 2>&1 >/dev/null", &err), 0) << n;
        EXPECT_EQ(err, "") << n;
    }
};

// The real VornUtil started with its token, with this test standing where the
// viewer stands: nothing listed and no command taken until the activation.
TEST_F(LinkX11, TheUtilitiesProgramWaitsForItsActivation) {
    ASSERT_GT(WinExec("VornUtil.exe  LINK", SW_SHOW), 31u);
    ASSERT_NE(linktest::FindByClass(kUtilityClass), 0);
    xtest::TopWindow util = Find(kUtilTitle);
    ASSERT_NE(util.id, 0u);
    ListGeometry g = ListOf(util);
    xtest::Driver driver;
    bool activated = false;
    std::string failed = Drive(driver,
                               {
                                   {"the window", [] { return xtest::WindowShown(kUtilTitle); },
                                    xtest::At(g.RowX(), g.RowY(0)) + "click 1", ""},
                                   {"the window focused", [] { return Focused() == kUtilTitle; }, "key ctrl+c alt+i c",
                                    "link-not-activated"},
                               },
                               [] { return true; });
    ASSERT_EQ(failed, "");
    // A second and a half for what the keys could have done: no dialog, no row.
    EXPECT_FALSE(xtest::WaitFor([] { return xtest::WindowShown(kOptionsTitle); }, 1500));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(RowFilled(g, i)) << i;

    BroadcastToClass(kUtilityClass, 0, 1, 0, UM_ACTIVATE_UTILITY, 0, 0);
    activated = xtest::WaitFor([&] { return RowFilled(g, 3); }, 20000);
    EXPECT_TRUE(activated);
    xtest::Screenshot("link-activated");
    // The viewer's close reaches it as WM_CLOSE: it ends without a question.
    BroadcastToClass(kUtilityClass, 0, 1, 0, WM_CLOSE, 0, 0);
    EXPECT_TRUE(linktest::PumpUntil([] { return linktest::FindByClass(kUtilityClass) == 0; }));
    EXPECT_FALSE(xtest::WindowShown(kUtilTitle));
}

// The whole life of the pair as a person sees it, from the viewer's menu to
// three photographs in JFIF, the viewer closed while the batch's dialog is
// open. Both programs open at the top left and the utilities program, the
// wider, hides the viewer: "&Main window" brings it back, and the person then
// drags it down by its caption so that it can be reached beside the other.
TEST_F(LinkX11, TheViewerStartsRaisesAndOutlivesNotTheUtilities) {
    ASSERT_GT(WinExec("VORNVIEW", SW_SHOW), 31u);
    ASSERT_TRUE(xtest::WaitFor([] { return xtest::WindowShown(kViewerTitle); }, 20000));
    const xtest::TopWindow v = Find(kViewerTitle);
    const int capX = v.x + v.width / 2, capY = v.y + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    ListGeometry g;
    int most = 0;   // "Utilities 1.30" windows seen at once
    auto listed = [&] {
        xtest::TopWindow u = Find(kUtilTitle);
        if (u.id == 0) return false;
        g = ListOf(u);
        most = std::max(most, CountShown(kUtilTitle));
        return RowFilled(g, 3) && Focused() == kUtilTitle;
    };
    auto onTop = [](const char* name, int x, int y) { return xtest::WindowAt(x, y).name == name; };
    xtest::Driver driver;
    std::string failed = Drive(
        driver,
        {
            {"the viewer", [] { return xtest::WindowShown(kViewerTitle); }, ClickOpenPartOf(kViewerTitle), ""},
            {"the viewer focused", [] { return Focused() == kViewerTitle; }, "key alt+f u", ""},
            {"the utilities program listing the directory", listed, "key alt+i m", "link-started"},
            {"the viewer forward", [&] { return Focused() == kViewerTitle && onTop(kViewerTitle, capX, capY); },
             xtest::At(capX, capY) + "mousedown 1 sleep 0.3 mousemove --sync " + std::to_string(capX) + " " +
                 std::to_string(capY + 160) + " sleep 0.3 mousemove --sync " + std::to_string(capX) + " " +
                 std::to_string(capY + 320) + " sleep 0.3 mouseup 1",
             "link-main-window"},
            {"the viewer moved down", [&] { return Find(kViewerTitle).y >= v.y + 300 && Focused() == kViewerTitle; },
             "key alt+f u", ""},
            {"the same utilities program forward",
             [&] { return Focused() == kUtilTitle && CountShown(kUtilTitle) == 1 && onTop(kUtilTitle, capX, capY); },
             "key alt+i x", "link-forward"},
            {"the exit question", [] { return xtest::WindowShown("Question"); }, "key Return", ""},
        },
        [] { return linktest::FindByClass(kUtilityClass) == 0; });
    ASSERT_EQ(failed, "");
    EXPECT_EQ(most, 1);
    EXPECT_FALSE(xtest::WindowShown(kUtilTitle));
    EXPECT_TRUE(xtest::WindowShown(kViewerTitle));

    // The viewer was told: its "&Utilities" starts a new program. Three
    // photographs selected, Compress.
    most = 0;
    failed = Drive(driver,
                   {
                       {"the viewer alone", {}, ClickOpenPartOf(kViewerTitle), ""},
                       {"the viewer focused again", [] { return Focused() == kViewerTitle; }, "key alt+f u", ""},
                       // Two single clicks apart: one that only activates the window still leaves the row selected.
                       {"a new utilities program listing", listed,
                        xtest::At(g.RowX(), g.RowY(0)) + "click --repeat 2 --delay 600 1", ""},
                       {"the first row selected", [&] { return RowSelected(g, 0); },
                        xtest::At(g.RowX(), g.RowY(2)) + "keydown shift click 1 keyup shift", ""},
                       {"three rows selected", [&] { return RowSelected(g, 2) && Focused() == kUtilTitle; },
                        "key alt+i c", ""},
                       {"the options dialog", [] { return Focused() == kOptionsTitle; }, "", "link-saveascomp"},
                   },
                   [] { return true; });
    ASSERT_EQ(failed, "");
    EXPECT_EQ(most, 1);
    // The viewer closed by its own menu while the dialog waits: the
    // utilities program is asked to close, and stays for its batch.
    failed = Drive(driver,
                   {
                       {"the viewer below the dialog", {}, ClickOpenPartOf(kViewerTitle), ""},
                       {"the viewer focused with the dialog open", [] { return Focused() == kViewerTitle; },
                        "key alt+f x", ""},
                       {"the viewer gone, the dialog still open",
                        [] { return !xtest::WindowShown(kViewerTitle) && xtest::WindowShown(kOptionsTitle); }, "",
                        "link-viewer-closed"},
                   },
                   [] { return true; });
    ASSERT_EQ(failed, "");
    EXPECT_FALSE(Exists("A.JFF"));
    EXPECT_NE(linktest::FindByClass(kUtilityClass), 0);
    failed = Drive(driver,
                   {
                       {"the dialog's caption", {}, ClickCaptionOf(kOptionsTitle), ""},
                       {"the dialog focused", [] { return Focused() == kOptionsTitle; }, "key Return", ""},
                   },
                   [] { return linktest::FindByClass(kUtilityClass) == 0; });
    EXPECT_EQ(failed, "");
    EXPECT_FALSE(xtest::WindowShown(kUtilTitle));
    for (const char* n : {"A.JFF", "B.JFF", "C.JFF"}) ExpectJfif(n);
    EXPECT_FALSE(Exists("D.JFF"));
}

}  // namespace
