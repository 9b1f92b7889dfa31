// The real VORNVIEW on a private Xvfb, driven with xdotool as a person would:
// Ctrl+L, a typed path, Enter; the menus by keyboard; screenshots of the
// root window kept under build/screenshots/ for a person to look at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testutil.h"
#include "tests/support/xserver.h"

namespace {

using testutil::Quote;
int Sh(const std::string& c, std::string* out = nullptr) { return testutil::Run(c, out); }

std::string ScreenshotDir() {
    std::string d = std::string(VORN_SOURCE_DIR) + "/build/screenshots";
    Sh("mkdir -p " + Quote(d));
    return d;
}

using testutil::BinDir;

void StopProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class ViewerOnX : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "cjpeg"}) ASSERT_TRUE(testutil::HaveTool(tool)) << tool;
        ASSERT_EQ(xtest::StartServer("1280x1024x24", false), "");
    }
    void TearDown() override {
        StopProcess(viewer_);
        xtest::StopServer();
    }
    std::string X(const std::string& cmd) { return "DISPLAY=" + xtest::DisplayName() + " " + cmd; }
    void StartViewer(int bits, const std::string& cwd) {
        viewer_ = fork();
        if (viewer_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            setenv("DISPLAY", xtest::DisplayName().c_str(), 1);
            setenv("VORN_BACKEND", "x11", 1);
            setenv("VORN_DISPLAY_BITS", std::to_string(bits).c_str(), 1);
            std::string bin = BinDir() + "/VORNVIEW";
            execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_FALSE(WaitWindow("^VORNVIEW 1.30$").empty()) << "no frame";
    }
    // The id of a visible window whose name matches, within the deadline; "" when none.
    std::string WaitWindow(const std::string& pattern, int seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::string out;
            Sh(X("xdotool search --onlyvisible --name " + Quote(pattern) + " 2>/dev/null"), &out);
            if (!out.empty()) return out.substr(0, out.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
    bool WaitGone(const std::string& pattern, int seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::string out;
            Sh(X("xdotool search --onlyvisible --name " + Quote(pattern) + " 2>/dev/null"), &out);
            if (out.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Key(const std::string& keys) { Sh(X("xdotool key --delay 30 " + keys)); }
    void Type(const std::string& text) { Sh(X("xdotool type --delay 5 " + Quote(text))); }
    // Child windows are not X windows here, so a load's end is seen on the
    // screen: the screenshot once it has stayed the same for `calm` ms.
    bool Shot(const std::string& name, int calm = 2500, int seconds = 120) {
        std::string path = ScreenshotDir() + "/" + name, prev;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            if (Sh(X("import -window root " + Quote(path))) != 0) return false;
            std::string sum;
            Sh("md5sum < " + Quote(path), &sum);
            auto now = std::chrono::steady_clock::now();
            if (sum != prev) {
                prev = sum;
                since = now;
            } else if (now - since >= std::chrono::milliseconds(calm)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return false;
    }
    // Waits until the window with the input focus is named name.
    bool WaitFocus(const std::string& name, int seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::string out;
            Sh(X("xdotool getwindowfocus getwindowname 2>/dev/null"), &out);
            if (out == name + "\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Ctrl+L does nothing while a file is still loading: it is pressed again
    // until the open dialog comes.
    void Load(const std::string& path) {
        bool open = false;
        for (int i = 0; i < 90 && !open; ++i) {
            Key("ctrl+l");
            open = !WaitWindow("^Open$", 1).empty();
        }
        ASSERT_TRUE(open) << "no open dialog";
        EXPECT_TRUE(WaitFocus("Open")) << "the dialog never had the focus";
        // The name field holds the type's pattern: clear it, then type.
        Key("End");
        Sh(X("xdotool key --repeat 40 BackSpace"));
        Type(path);
        Key("Return");
        ASSERT_TRUE(WaitGone("^Open$")) << "the dialog stayed";
    }
    pid_t viewer_ = 0;
};

struct Fixtures {
    testutil::ScratchDir dir;
    std::string photo, gif;
};
void MakeFixtures(Fixtures* f) {
    std::string ppm = f->dir.file("photo.ppm");
    ASSERT_EQ(Sh("convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 " + Quote(ppm)), 0);
    f->photo = f->dir.file("photo.jpg");
    ASSERT_EQ(Sh("cjpeg -quality 90 " + Quote(ppm) + " > " + Quote(f->photo)), 0);
    f->gif = f->dir.file("small.gif");
    ASSERT_EQ(Sh("convert -size 160x120 -seed 3 plasma:fractal -colors 64 " + Quote(f->gif)), 0);
}

class LoadsOnX : public ViewerOnX, public ::testing::WithParamInterface<int> {};

TEST_P(LoadsOnX, APhotographAndASmallGif) {
    const int bits = GetParam();
    Fixtures f;
    MakeFixtures(&f);
    StartViewer(bits, f.dir.path());
    Load(f.photo);
    ASSERT_TRUE(Shot("viewer-load-" + std::to_string(bits) + ".png")) << bits;
    Load(f.gif);
    ASSERT_TRUE(Shot("viewer-load-" + std::to_string(bits) + ".png")) << bits;
    EXPECT_TRUE(WaitWindow("^Error$", 0).empty()) << "an error box";
}

INSTANTIATE_TEST_SUITE_P(Depths, LoadsOnX, ::testing::Values(24, 8));

TEST_F(ViewerOnX, RotatesFromTheMenu) {
    Fixtures f;
    MakeFixtures(&f);
    StartViewer(24, f.dir.path());
    Load(f.gif);
    ASSERT_TRUE(Shot("viewer-rotate.png", 1000));
    ASSERT_TRUE(WaitFocus("VORNVIEW 1.30"));
    // Window menu, the first item lit: Fixed palette, background, two video
    // orders, Save, Size, Flip, Reverse, then Rotate image.
    Key("alt+w");
    Key("Down Down Down Down Down Down Down Down Return");
    ASSERT_FALSE(WaitWindow("^Rotate Image$").empty()) << "no rotate dialog";
    ASSERT_TRUE(WaitFocus("Rotate Image"));
    Key("End BackSpace BackSpace BackSpace BackSpace");
    Type("30");
    Key("Return");
    ASSERT_TRUE(WaitGone("^Rotate Image$"));
    EXPECT_TRUE(Shot("viewer-rotate.png"));
}

TEST_F(ViewerOnX, RunsASequenceWithOneSecondWaits) {
    testutil::ScratchDir dir;
    for (int i = 0; i < 3; ++i) {
        std::string ppm = dir.file("s.ppm"), jpg = dir.file(std::string(1, char('a' + i)) + ".jpg");
        ASSERT_EQ(Sh("convert -size 320x240 -seed " + std::to_string(i + 1) + " plasma:fractal " + Quote(ppm)), 0);
        ASSERT_EQ(Sh("cjpeg " + Quote(ppm) + " > " + Quote(jpg)), 0);
    }
    StartViewer(24, dir.path());
    ASSERT_TRUE(WaitFocus("VORNVIEW 1.30"));
    Key("alt+f");
    Key("Down Return");
    ASSERT_FALSE(WaitWindow("^View File Sequence$").empty()) << "no sequence dialog";
    ASSERT_TRUE(WaitFocus("View File Sequence")) << "keys would go elsewhere";
    // Tab order: pattern, files, directories, drives, type, then the delay
    // radios; "Wait for " and its seconds; then on past the size and check
    // boxes to Start, pressed with the space bar.
    Key("Tab Tab Tab Tab Tab Down Down Tab");
    Type("1");
    Key("Tab Tab Tab Tab Tab Tab Tab Tab space");
    // "No files selected, view all files?" Yes.
    ASSERT_FALSE(WaitWindow("^Question$").empty());
    ASSERT_TRUE(WaitFocus("Question"));
    Key("Return");
    // The dialog hides while the run goes on and comes back at its end.
    ASSERT_TRUE(WaitGone("^View File Sequence$")) << "the run did not start";
    EXPECT_TRUE(Shot("viewer-sequence.png", 600, 10));
    ASSERT_FALSE(WaitWindow("^View File Sequence$", 30).empty()) << "the dialog again at the end";
}

}  // namespace
