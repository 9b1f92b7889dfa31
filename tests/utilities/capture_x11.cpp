// Capture Window under an Xvfb of our own, the real programs driven with
// xdotool as a person drives them: VORNVIEW shows a generated 8-bit PCX and
// starts the utilities program, whose window is moved down by its caption;
// a drag over the picture goes to a Targa file and to the clipboard (xclip's
// image/bmp gives it back), then a drag over the viewer's window showing a
// photograph is saved and opened in the viewer. Beside it, the file road of
// the command timed on the whole 1920 x 1080 root window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/capture.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "platform/testapi.h"
#include "platform/user.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/linktest.h"
#include "tests/support/testutil.h"
#include "tests/support/xenv.h"
#include "tests/support/xserver.h"
#include "tests/utilities/images.h"

namespace {

using testutil::Pnm;
using testutil::Quote;

class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        runtime = std::make_unique<testutil::ScratchDir>();
        setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
    }
    std::unique_ptr<testutil::ScratchDir> runtime;
};
xtest::ServerEnvironment* const g_env = xtest::AddServerEnvironment("1920x1080x24");
const bool kRuntime = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment) != nullptr;

constexpr int kPcxW = 160, kPcxH = 120;
// The utilities window goes this far down, uncovering the viewer's upper part.
constexpr int kMoveDown = 460;

using testutil::BinDir;

bool Key(const std::string& keys) { return xtest::Xdotool("key --delay 60 " + keys) == 0; }
bool Type(const std::string& text) { return xtest::Xdotool("type --delay 20 " + Quote(text)) == 0; }
bool Shown(const std::string& name, int ms = 30000) {
    return xtest::WaitFor([&] { return xtest::WindowShown(name); }, ms);
}
bool Gone(const std::string& name, int ms = 30000) {
    return xtest::WaitFor([&] { return !xtest::WindowShown(name); }, ms);
}

// The root window as RGB, through ImageMagick's import.
bool Root(const testutil::ScratchDir& dir, Pnm* out) {
    std::string ppm = dir.file("root.ppm");
    return testutil::Run("timeout 20 import -window root -depth 8 " + Quote("ppm:" + ppm) + " 2>/dev/null") == 0 &&
           testutil::ReadPnm(ppm, out);
}

// The root once it has stayed the same for calm ms (a load or a repaint has ended).
bool CalmRoot(const testutil::ScratchDir& dir, Pnm* out, int calm = 1500) {
    Pnm last;
    auto since = std::chrono::steady_clock::now();
    auto end = since + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (!Root(dir, out)) return false;
        auto now = std::chrono::steady_clock::now();
        if (out->pixels != last.pixels) {
            last = *out;
            since = now;
        } else if (now - since >= std::chrono::milliseconds(calm)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return false;
}

Pnm Crop(const Pnm& p, int x, int y, int w, int h) {
    Pnm c{w, h, 3, {}};
    for (int j = 0; j < h; ++j)
        c.pixels.insert(c.pixels.end(), p.pixels.begin() + (size_t(y + j) * p.width + x) * 3,
                        p.pixels.begin() + (size_t(y + j) * p.width + x + w) * 3);
    return c;
}

// Every place where the picture stands whole on the screen.
std::vector<std::pair<int, int>> Find(const Pnm& screen, const Pnm& image) {
    std::vector<std::pair<int, int>> at;
    for (int y = 0; y + image.height <= screen.height; ++y)
        for (int x = 0; x + image.width <= screen.width; ++x) {
            bool same = true;
            for (int j = 0; j < image.height && same; ++j)
                same = std::memcmp(&screen.pixels[(size_t(y + j) * screen.width + x) * 3],
                                   &image.pixels[size_t(j) * image.width * 3], size_t(image.width) * 3) == 0;
            if (same) at.push_back({x, y});
        }
    return at;
}

// Another client holds the pointer: the utilities program has armed its capture.
bool PointerGrabbed() {
    Display* d = XOpenDisplay(xtest::DisplayName().c_str());
    if (d == nullptr) return false;
    int r = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                         CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XCloseDisplay(d);
    return r == AlreadyGrabbed;
}

// A file read by a peer into RGB.
bool PeerRead(const std::string& command, const testutil::ScratchDir& dir, Pnm* out) {
    return fmtcheck::PeerDecode(command, dir.file("peer.ppm"), out);
}

class CaptureOnX : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override {
        linktest::KillOthers();
        if (viewer_ > 0) {
            kill(viewer_, SIGKILL);
            waitpid(viewer_, nullptr, 0);
        }
    }
    void StartViewer(const std::string& cwd, const std::string& ini) {
        viewer_ = fork();
        if (viewer_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            setenv("VORN_BACKEND", "x11", 1);
            setenv("VORN_DISPLAY_BITS", std::to_string(GetParam()).c_str(), 1);
            setenv("VORN_WININI", ini.c_str(), 1);
            // One system palette for both programs (the utilities program inherits
            // this), as a palette display has one for all.
            setenv("VORN_SESSION", ("capx11-" + std::to_string(getppid())).c_str(), 1);
            std::string bin = BinDir() + "/VORNVIEW";
            execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // "&Load and view": Ctrl+L until the open dialog comes (a running load
    // refuses it), the path typed over the proposed pattern.
    void Load(const std::string& path) {
        bool open = false;
        for (int i = 0; i < 60 && !open; ++i) {
            Key("ctrl+l");
            open = Shown("Open", 1000);
        }
        ASSERT_TRUE(open) << "no open dialog";
        Key("End");
        xtest::Xdotool("key --repeat 40 BackSpace");
        Type(path);
        Key("Return");
        ASSERT_TRUE(Gone("Open")) << "the open dialog stayed";
    }
    // Capture Window from the System menu; in "Capture": Targa (24 bits from
    // the type's rule), the name, the clipboard box by mouse when asked, OK.
    void Capture(const std::string& name, bool clipboard) {
        Key("alt+s");
        Key("w");
        ASSERT_TRUE(Shown("Capture")) << "no capture dialog";
        Key("alt+t");
        Key("alt+n");
        Key("Home shift+End BackSpace");
        Type(name);
        if (clipboard) {
            // "Clip&board" shares its letter with "&BMP": a person clicks it.
            xtest::TopWindow d = xtest::FindWindow("Capture");
            const int frameX = GetSystemMetrics(SM_CXDLGFRAME), frameY = GetSystemMetrics(SM_CYDLGFRAME);
            const int cx = d.x + frameX, cy = d.y + frameY + GetSystemMetrics(SM_CYCAPTION);
            const int cw = d.width - 2 * frameX, ch = d.height - 2 * frameY - GetSystemMetrics(SM_CYCAPTION);
            ASSERT_EQ(xtest::Xdotool(xtest::At(cx + 248 * cw / 398, cy + 111 * ch / 142) + "click 1"), 0);
        }
        Key("Return");
        ASSERT_TRUE(Gone("Capture")) << "the dialog stayed";
        ASSERT_TRUE(xtest::WaitFor(PointerGrabbed)) << "the capture never took the mouse";
    }
    // A person's drag: press, four moves, release.
    void Drag(int x0, int y0, int x1, int y1) {
        std::string moves = xtest::At(x0, y0) + "mousedown 1 ";
        for (int k = 1; k <= 4; ++k) moves += xtest::At(x0 + (x1 - x0) * k / 4, y0 + (y1 - y0) * k / 4) + "sleep 0.1 ";
        ASSERT_EQ(xtest::Xdotool(moves + "mouseup 1"), 0);
    }
    // Each "Message" box in turn, answered with Enter; the next may follow at
    // once under the same caption, so the box is told by its window.
    void Acknowledge(const char* screenshot = nullptr) {
        ASSERT_TRUE(Shown("Message")) << "no message";
        unsigned long box = xtest::FindWindow("Message").id;
        if (screenshot) xtest::Screenshot(screenshot);
        Key("Return");
        ASSERT_TRUE(xtest::WaitFor([box] { return xtest::FindWindow("Message").id != box; }, 30000)) << "the box stayed";
    }
    pid_t viewer_ = 0;
};

}  // namespace

// At 24 bits the picture is found on the screen as it was made; at 8 and 4
// bits the viewer dithers it, and what the screen shows is the judge.
TEST_P(CaptureOnX, ThePcxToFileAndClipboardThenTheViewersWindowOpenedInTheViewer) {
    REQUIRE_X_SERVER(g_env, "xdotool", "xclip", "import", "bmptopnm", "tgatoppm", "pnmdepth", "ppmtoppm");
    const int bits = GetParam();
    const std::string suffix = bits == 24 ? "" : "-" + std::to_string(bits);
    testutil::ScratchDir dir;
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    std::filesystem::create_directory(work);
    Pnm pcx = fmtcheck::MakePalette(kPcxW, kPcxH, 200);
    BitmapHandle h;
    ASSERT_TRUE(fmtcheck::MakeBitmap(pcx, &h, 8));
    ASSERT_EQ(SavePcxImage((work / "PAL.PCX").c_str(), &h, 8), 1);
    FreeBitmap(&h);
    ASSERT_TRUE(fmtcheck::MakeBitmap(utiltest::Photo(320, 240, 4), &h, 24));
    ASSERT_EQ(SaveTargaImage((work / "PHOTO.TGA").c_str(), &h, 24), 1);
    FreeBitmap(&h);

    StartViewer(work.string(), dir.file("WIN.INI"));
    ASSERT_TRUE(Shown("VORNVIEW 1.30")) << "no viewer";
    Load((work / "PAL.PCX").string());
    Pnm screen;
    ASSERT_TRUE(CalmRoot(dir, &screen));
    if (bits == 24) {
        ASSERT_EQ(Find(screen, pcx).size(), 1u) << "the viewer does not show the picture";
    }

    // The viewer's File menu, "&Utilities"; then its window moved down by the caption.
    Key("alt+f");
    Key("u");
    ASSERT_TRUE(Shown("Utilities 1.30")) << "the utilities program did not start";
    xtest::TopWindow util = xtest::FindWindow("Utilities 1.30");
    ASSERT_TRUE(CalmRoot(dir, &screen));
    std::string drag = xtest::At(util.x + 600, util.y + 10) + "mousedown 1 ";
    for (int k = 1; k <= 4; ++k) drag += xtest::At(util.x + 600, util.y + 10 + kMoveDown * k / 4) + "sleep 0.2 ";
    ASSERT_EQ(xtest::Xdotool(drag + "mouseup 1"), 0);
    ASSERT_TRUE(xtest::WaitFor([&] { return xtest::FindWindow("Utilities 1.30").y == util.y + kMoveDown; }))
        << "the window did not move";
    ASSERT_TRUE(CalmRoot(dir, &screen));
    // The rectangle: the picture where it stands, or the viewer's corner that holds it.
    int px = 0, py = 0, pw = 300, ph = 200;
    Pnm want;
    if (bits == 24) {
        auto at = Find(screen, pcx);
        ASSERT_EQ(at.size(), 1u) << "the picture is not uncovered";
        px = at[0].first, py = at[0].second, pw = kPcxW, ph = kPcxH;
        want = pcx;
    }

    // To a Targa file and to the clipboard, dragged bottom-right to top-left.
    Capture("CAP1.TGA", true);
    // At 8 bits the utilities program, active again, has realised its palette in
    // the foreground and the viewer repaints in the background: the screen once calm.
    ASSERT_TRUE(CalmRoot(dir, &screen));
    if (bits != 24) want = Crop(screen, px, py, pw, ph);
    Drag(px + pw, py + ph, px, py);
    Acknowledge(("utilities-capture" + suffix).c_str());   // "Copied to clipboard"
    Acknowledge();                                         // "Copied to file"
    Pnm got;
    ASSERT_TRUE(PeerRead("tgatoppm " + Quote((work / "CAP1.TGA").string()) + " | pnmdepth 255", dir, &got));
    EXPECT_EQ(fmtcheck::Diff(got, want), 0);
    std::string bmp = dir.file("paste.bmp");
    ASSERT_EQ(testutil::Run("timeout 20 xclip -o -selection clipboard -t image/bmp > " + Quote(bmp)), 0);
    Pnm pasted;
    ASSERT_TRUE(PeerRead("bmptopnm " + Quote(bmp), dir, &pasted));
    EXPECT_EQ(fmtcheck::Diff(pasted, want), 0);

    // The photograph in a second window of the viewer; the viewer's "&Utilities"
    // brings the utilities program forward again.
    ASSERT_EQ(xtest::Xdotool(xtest::At(400, 8) + "click 1"), 0);
    Load((work / "PHOTO.TGA").string());
    ASSERT_TRUE(CalmRoot(dir, &screen));
    Key("alt+f");
    Key("u");
    ASSERT_TRUE(CalmRoot(dir, &screen));
    constexpr int kShotW = 700, kShotH = 440;
    Capture("SHOT.TGA", false);
    ASSERT_TRUE(CalmRoot(dir, &screen));
    const Pnm shown = Crop(screen, 0, 0, kShotW, kShotH);
    Drag(0, 0, kShotW, kShotH);
    Acknowledge();   // "Copied to file"
    ASSERT_TRUE(PeerRead("tgatoppm " + Quote((work / "SHOT.TGA").string()) + " | pnmdepth 255", dir, &got));
    EXPECT_EQ(fmtcheck::Diff(got, shown), 0);

    // Opened in the viewer: the capture stands in a window of its own, away
    // from the place it was taken from (at 24 bits, where it is shown as stored).
    ASSERT_EQ(xtest::Xdotool(xtest::At(400, 8) + "click 1"), 0);
    Load((work / "SHOT.TGA").string());
    ASSERT_TRUE(CalmRoot(dir, &screen));
    xtest::Screenshot("viewer-captured" + suffix);
    if (bits == 24) {
        const Pnm patch = Crop(got, 150, 120, 48, 48);
        bool elsewhere = false;
        for (auto [x, y] : Find(screen, patch)) elsewhere = elsewhere || x != 150 || y != 120;
        EXPECT_TRUE(elsewhere) << "the viewer does not show the capture";
    }
}

INSTANTIATE_TEST_SUITE_P(Display, CaptureOnX, ::testing::Values(24, 8, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "bits"; });

// The command's file road (the capture at 24 bits, the BMP writer) over the
// whole screen as X shows it; the median of five runs, reported.
TEST(CaptureSpeedOnX, FullScreenToBmp) {
    REQUIRE_X_SERVER(g_env);
    testutil::ScratchDir dir;
    TestReset();
    SetCaptureWindow(0);
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_EQ(w, 1920);
    ASSERT_EQ(h, 1080);
    std::vector<double> ms;
    for (int run = 0; run < 5; ++run) {
        BitmapHandle b{};
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(CaptureScreenArea(&b, 0, 0, int16_t(w), int16_t(h), 24), 1);
        int16_t saved = SaveBmpImage(dir.file("FULL.BMP").c_str(), &b, 24, BMP_HEADER_WINDOWS);
        auto t1 = std::chrono::steady_clock::now();
        FreeBitmap(&b);
        ASSERT_EQ(saved, 1);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    RecordProperty("median_ms", int(ms[2]));
    std::printf("capture of %dx%d at 24 bits to BMP under X11: median %.1f ms\n", w, h, ms[2]);
}
