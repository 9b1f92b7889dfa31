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
#include "tests/utilities/xscene.h"
#include "utilities/common/proglink.h"
#include "utilities/common/settings.h"

namespace {

namespace fs = std::filesystem;
using xtest::At;

// Both constants are set during static initialisation, ahead of any test body; the test hands
// g_env to REQUIRE_X_SERVER before it touches the display.
xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("1024x768x24");
const bool kRuntime = xtest::AddRuntimeEnvironment();

// Maps each regular file directly in dir to its whole contents. The iteration doesn't descend and
// skips directories, so SUB never shows up in the listing of its parent; comparing two such maps
// catches a missing file, an extra one and a changed byte alike.
std::map<std::string, std::vector<uint8_t>> Files(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> l;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) l[e.path().filename().string()] = testutil::ReadFile(e.path().string());
    return l;
}

TEST(FileOpsX11, CopyDeleteInformationAndRenameThroughTheMenus) {
    REQUIRE_X_SERVER(g_env, "xdotool", "import");
    // Declared first so that it is destroyed last, after the objects below that use paths inside
    // it.
    testutil::ScratchDir dir;
    utiltest::LinkScope scope;
    fs::path work = fs::path(dir.path()) / "work";
    fs::create_directories(work / "SUB");
    // Makes A.TGA, B.TGA and C.TGA from seeds 0, 1 and 2. The seed shifts red and blue, so the top
    // left pixel is (0,0,0), (17,0,31) and (34,0,62): contents that got swapped between files
    // would fail the comparisons at the end.
    for (int i = 0; i < 3; ++i) {
        BitmapHandle h;
        ASSERT_TRUE(fmtcheck::MakeBitmap(utiltest::Photo(64, 48, i), &h, 24));
        ASSERT_EQ(SaveTargaImage((work / (std::string(1, char('A' + i)) + ".TGA")).c_str(), &h, 24), 1);
        FreeBitmap(&h);
    }
    // Taken before the program starts, since the walk deletes C and renames A.
    const auto before = Files(work);
    // The settings file sits beside work, not in it, so it can't turn up as an extra file in the
    // final listing.
    testutil::ScopedEnv ini("VORN_WININI", dir.file("WIN.INI"));
    utiltest::LinkedUtility u;
    utiltest::StartLinkedUtility(work, &u);
    // A fatal assertion inside the helper returns only from the helper, so the test has to stop
    // itself here.
    if (::testing::Test::HasFatalFailure()) return;
    const utiltest::ListGeometry& g = u.list;
    auto has = [&work](const fs::path& p) { return fs::exists(work / p); };
    // The returned closures keep the bare pointer, which is fine for the string literals passed
    // below.
    auto shown = [](const char* title) { return [title] { return xtest::WindowShown(title); }; };
    auto gone = [](const char* title) { return [title] { return !xtest::WindowShown(title); }; };

    xtest::Driver driver;
    // Steps that end a file operation wait for its dialog to vanish as well as for the files,
    // because a name can exist before its copy is complete. Those whose condition is plainly true
    // just separate the typing from the Return.
    driver.Start({
        {"the list filled", [&] { return utiltest::RowFilled(g, 2); },
         At(g.RowX(), g.RowY(0)) + "click --repeat 2 --delay 600 1", ""},
        {"A selected", [&] { return utiltest::RowSelected(g, 0); }, At(g.RowX(), g.RowY(1)) + "keydown shift click 1 keyup shift", ""},
        {"A and B selected", [&] { return utiltest::RowSelected(g, 1); }, "key alt+i y", ""},
        {"the copy dialog", shown("Copy Selected Files"), "type 'SUB\\'", ""},
        {"typed", [] { return true; }, "key Return", "utilities-copyfile"},
        {"two copies", [&] { return has("SUB/A.TGA") && has("SUB/B.TGA") && !xtest::WindowShown("Copy Selected Files"); },
         "", ""},
        {"the copy reported by nothing", [] { return !xtest::WindowShown("Message"); },
         At(g.RowX(), g.RowY(2)) + "click 1 key alt+i e", ""},
        {"the delete question", shown("Question"), "key Return", "utilities-delete-question"},
        {"C deleted", [&] { return !has("C.TGA") && !xtest::WindowShown("Question"); },
         At(g.RowX(), g.RowY(0)) + "click 1 key alt+i i", ""},
        {"the information", shown("File Information"), "key Return", "utilities-fileinfo"},
        // The pointer is still on A's row (a move --sync to where it is would wait for ever);
        // two clicks apart, as the first may only bring the window back to the front.
        {"the information closed", gone("File Information"), "click --repeat 2 --delay 600 1", ""},
        {"A selected again", [&] { return utiltest::RowSelected(g, 0); }, "key alt+i a", ""},
        {"the rename dialog", shown("Rename A.TGA to:"), "type NEW.TGA", ""},
        {"renamed typed", [] { return true; }, "key Return", "utilities-renamefile"},
        {"renamed", [&] { return has("NEW.TGA") && !has("A.TGA") && !xtest::WindowShown("Rename A.TGA to:"); },
         "key alt+i x", "utilities-after-rename"},
        {"the exit question", shown("Question"), "key Return", ""},
    }, 30000);
    // Non-fatal, so that a failed walk still reports the state of the files and reaches
    // DestroyWindow.
    EXPECT_EQ(utiltest::PumpWalk(driver, [] { return utiltest::UtilityClosed() == 1; }, "utilities-fileops-x11-failed"), "");
    EXPECT_EQ(utiltest::UtilityClosed(), 1);
    auto after = Files(work), copies = Files(work / "SUB");
    EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{{"NEW.TGA", before.at("A.TGA")},
                                                                   {"B.TGA", before.at("B.TGA")}}));
    // The copies keep the name A.TGA because they were made before the rename.
    EXPECT_EQ(copies, (std::map<std::string, std::vector<uint8_t>>{{"A.TGA", before.at("A.TGA")},
                                                                    {"B.TGA", before.at("B.TGA")}}));
    DestroyWindow(u.frame);
}

}  // namespace
