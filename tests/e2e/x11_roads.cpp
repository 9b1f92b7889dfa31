// Both programs as a person meets them, at 24, 8 and 4 bits of display: a large
// photograph opened, scrolled, fitted, turned, rotated, brightened, saved twice
// and reopened; files picked, compressed and decompressed in the utilities
// program and opened in the viewer; a capture of the viewer's window to a file
// and the clipboard; a sequence of files; and the faults a person runs into.
// Only xdotool's keys and clicks reach the programs; the checks are the window
// names, screenshots of the root window and the files on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/compress.h"
#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "imagelib/convert.h"
#include "imagelib/probe.h"
#include "tests/e2e/desk.h"
#include "tests/imagelib/fmtcheck.h"

namespace {

using e2e::Desk;
using e2e::DialogPlace;
using e2e::Pnm;
using e2e::Quote;
using e2e::Rect;
using e2e::Sh;

// Screen places of the frame "VORNVIEW 1.30" at (0, 0), three quarters of
// 1280 x 1024: its menu bar, the Window menu's rows, and the client area of
// a load window that fills the MDI client (frame 4, caption 20, menu 18).
constexpr int kFrameW = 960, kFrameH = 768;
constexpr int kMenuBarY = 31, kFileMenuX = 22, kWindowMenuX = 80;
constexpr Rect kChildClient{8, 64, kFrameW - 16 - 17, kFrameH - 45 - 27 - 17};
// The Window menu: rows of 18 pixels under the bar, separators of 9.
enum WindowItem { kSave = 4, kSize, kFlip, kReverse, kRotate, kIntensity, kTile, kCascade, kArrange, kCloseAll };
int WindowItemY(int item) {
    const int separators = item >= kTile ? 2 : item >= kSave ? 1 : 0;
    return 42 + 18 * item + 9 * separators + 9;
}

// The screen's part that shows ref's part at (rx, ry): PSNR over the load
// window's client area, as far as the picture reaches. At 8 and 4 bits the
// dither's pattern is averaged away over blocks of 4 x 4 first.
double ShownPsnr(const Pnm& screen, const Pnm& ref, int rx, int ry, Rect client, int bits) {
    const int w = std::min(client.w, ref.width - rx), h = std::min(client.h, ref.height - ry);
    const double v = e2e::Psnr(screen, client.x, client.y, ref, rx, ry, w, h, bits > 8 ? 1 : 4);
    std::printf("[e2e] %d-bit PSNR %.1f dB over %d x %d\n", bits, v, w, h);
    return v;
}
// The least PSNR a depth must reach against the library's own decoding.
double WantPsnr(int bits) { return bits == 24 ? 40.0 : bits == 8 ? 24.0 : 16.0; }

// Its frame "Utilities 1.30" and the rows of its file list, 16 pixels each,
// under the frame, caption and menu bar.
struct UtilityPlace {
    int x = 0, y = 0;
    int RowY(int i) const { return y + 4 + 20 + 18 + 31 + 16 * i + 8; }
    int RowX() const { return x + 4 + 60; }
};

class Roads : public ::testing::TestWithParam<int> {
protected:
    void Begin(const std::string& road) {
        desk_ = std::make_unique<Desk>(road, GetParam());
        ASSERT_EQ(desk_->StartServer(), "");
    }
    void TearDown() override {
        if (!desk_) return;
        if (HasFailure()) desk_->Shot(nullptr, "failed");
        // Nothing of the programs' own is left in TMP.
        EXPECT_TRUE(std::filesystem::is_empty(desk_->tmp)) << "files left in TMP";
        std::printf("[e2e] %s road total %.2f s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                    desk_->Elapsed());
        desk_.reset();
    }
    Desk& d() { return *desk_; }

    void StartViewer() {
        viewer_ = d().Launch("VORNVIEW");
        ASSERT_FALSE(d().Window("^VORNVIEW 1.30$", 30000).empty())
            << "no frame; the program " << (kill(viewer_, 0) == 0 ? "runs" : "has ended") << " and said:\n"
            << d().Log("VORNVIEW");
        ASSERT_TRUE(d().Focus("VORNVIEW 1.30")) << "the frame never had the focus";
    }
    // The program ended by itself with status 0 and no sanitizer report.
    void ExpectEnded(pid_t pid, const std::string& program) {
        EXPECT_EQ(d().WaitExit(pid, 60000), 0) << program << " did not end cleanly:\n" << d().Log(program);
        const std::string log = d().Log(program);
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }

    // A row of the Window menu, by mouse: the bar's title, then the row.
    void WindowMenu(int item) {
        d().Click(kWindowMenuX, kMenuBarY);
        ASSERT_TRUE(d().Until([&] { return MenuShown(); }, 10000)) << "no Window menu";
        d().Click(100, WindowItemY(item));
    }
    bool MenuShown() {
        std::string out;
        Sh(d().X("xdotool search --onlyvisible --name '' 2>/dev/null"), &out);
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            std::string id = out.substr(at, end - at);
            at = end == std::string::npos ? out.size() : end + 1;
            if (id.empty()) continue;
            e2e::Geometry g = d().Place(id);
            if (g.y == 41 && g.x == 45) return true;
        }
        return false;
    }

    // Every command before it has been carried out once the open dialog
    // comes on Ctrl+L (a load under way ignores it: it is pressed again).
    void Settle(Pnm* screen = nullptr, int ms = 240000) {
        bool open = d().Until([&] {
            d().Key("ctrl+l");
            return !d().Window("^Open$", 1000).empty();
        }, ms);
        ASSERT_TRUE(open) << "the viewer never took Ctrl+L again";
        d().Key("Escape");
        ASSERT_TRUE(d().Gone("^Open$")) << "the open dialog stayed";
        ASSERT_TRUE(d().Calm(screen)) << "the screen never settled";

    }

    // Ctrl+L, the type picked in the combo box by mouse (row `type` of the
    // list), then the first file of that type double-clicked.
    void OpenByType(int type, const std::string& step) {
        d().Key("ctrl+l");
        std::string id = d().Window("^Open$");
        ASSERT_FALSE(id.empty()) << "no open dialog";
        ASSERT_TRUE(d().Focus("Open"));
        DialogPlace p = d().Dialog(id, 264, 134);
        ASSERT_GT(p.ux, 0);
        ASSERT_GT(p.uy, 0);
        d().Click(p.X(50), p.Y(120));
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, step + "-types");
        // The list opens under the combo's face: rows of the font's height.
        const int listTop = p.Y(114) + p.uy + 8;
        d().Click(p.X(40), listTop + 1 + p.uy * type + p.uy / 2);
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, step + "-files");
        d().Click(p.X(30), p.Y(32) + 2 + p.uy / 2, 2);
        ASSERT_TRUE(d().Gone("^Open$")) << "the open dialog stayed";
    }
    // Ctrl+L and a typed name.
    void OpenByName(const std::string& path) {
        bool open = d().Until([&] {
            d().Key("ctrl+l");
            return !d().Window("^Open$", 1000).empty();
        }, 120000);
        ASSERT_TRUE(open) << "no open dialog";
        ASSERT_TRUE(d().Focus("Open"));
        d().Key("End");
        Sh(d().X("xdotool key --repeat 40 --delay 5 BackSpace"));
        d().Type(path);
        d().Key("Return");
        ASSERT_TRUE(d().Gone("^Open$")) << "the open dialog stayed";
    }
    // "Save image" from the Window menu, the type's list opened by mouse and
    // the type picked in it by keys, a typed name, Enter.
    void SaveAs(const std::string& name, const std::string& typeKeys, const std::string& step) {
        WindowMenu(kSave);
        std::string id = d().Window("^Save$");
        ASSERT_FALSE(id.empty()) << "no save dialog";
        ASSERT_TRUE(d().Focus("Save"));
        DialogPlace p = d().Dialog(id, 264, 136);
        d().Click(p.X(50), p.Y(120));
        ASSERT_TRUE(d().Calm());
        d().Key(typeKeys);
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, step + "-types");
        d().Key("Return");
        ASSERT_TRUE(d().Calm());
        // The name field: all of it replaced by the typed name.
        d().Click(p.X(50), p.Y(22), 1);
        d().Key("End");
        Sh(d().X("xdotool key --repeat 40 --delay 5 BackSpace"));
        d().Type(name);
        d().Shot(nullptr, step + "-name");
        d().Key("Return");
        ASSERT_TRUE(d().Gone("^Save$", 30000)) << "the save dialog stayed";
    }

    // Pages down and across by clicks on the scroll bars' troughs, near their ends.
    void Page(int down, int across) {
        for (int i = 0; i < down; ++i) {
            d().Click(kChildClient.x + kChildClient.w + 8, kChildClient.y + kChildClient.h - 40);
            Settle();
        }
        for (int i = 0; i < across; ++i) {
            d().Click(kChildClient.x + kChildClient.w - 60, kChildClient.y + kChildClient.h + 8);
            Settle();
        }
    }

    // A picture smaller than the frame sits whole in a window of its own
    // size at the MDI client's corner, within `area`.
    void ExpectSmallPicture(const Pnm& screen, const Pnm& ref, Rect area) {
        // At 24 bits the picture is looked for; dithered, it is where the window's client begins.
        int ox = kChildClient.x, oy = kChildClient.y;
        if (d().bits() == 24) {
            ASSERT_TRUE(e2e::FindPicture(screen, ref, area, 8, 8, &ox, &oy));
        }
        const double v = e2e::Psnr(screen, ox, oy, ref, 0, 0, ref.width, ref.height, d().bits() > 8 ? 1 : 4);
        std::printf("[e2e] %d-bit PSNR %.1f dB over %d x %d\n", d().bits(), v, ref.width, ref.height);
        EXPECT_GE(v, WantPsnr(d().bits())) << "at " << ox << "," << oy;
    }
    // The viewer's Exit ends both programs.
    void ExitBoth() {
        d().Key("alt+f");
        d().Key("x");
        ExpectEnded(viewer_, "VORNVIEW");
        EXPECT_TRUE(d().Gone("^Utilities 1.30$", 30000)) << "the utilities program stayed";
    }

    // A save has ended once its file is there under its name (it is written
    // beside and renamed over).
    void ExpectSaved(const std::string& name) {
        if (d().Until([&] { return !e2e::FileIn(d().work, name).empty(); }, 120000)) return;
        std::string list;
        for (const auto& e : std::filesystem::directory_iterator(d().work)) list += e.path().filename().string() + " ";
        ADD_FAILURE() << name << " never written; the directory holds " << list;
    }

    // The box of that caption answered by a key once it shows, kept as a screenshot.
    void Answer(const std::string& caption, const std::string& key, const std::string& step) {
        const std::string box = d().Window("^" + caption + "$", 30000);
        ASSERT_FALSE(box.empty()) << "no \"" << caption << "\" box at " << step;
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, step);
        d().Key(key);
        ASSERT_TRUE(d().Until([&] { return d().Window("^" + caption + "$", 0) != box; }, 20000))
            << "the \"" << caption << "\" box stayed at " << step;
    }

    std::unique_ptr<Desk> desk_;
    pid_t viewer_ = 0;
};

// The photograph as our compressor makes it into a JFIF, and its decoding by the library.
void MakePhoto(const std::string& jff, Pnm* decoded, const std::string& scratch) {
    const std::string ppm = e2e::Photograph();
    ASSERT_TRUE(std::filesystem::exists(ppm)) << "no benchmark photograph";
    const std::string tga = scratch + "/photo.tga";
    ASSERT_EQ(Sh("pamtotga -rgb -norle " + Quote(ppm) + " > " + Quote(tga) + " 2>/dev/null"), 0);
    ASSERT_EQ(CompressTargaFile(tga.c_str(), jff.c_str(), KIND_JFIF, 75, 0, 0), 1);
    std::remove(tga.c_str());
    BitmapHandle h{};
    ASSERT_EQ(DecompressToBitmap(jff.c_str(), &h, DecompressOutputType(3)), 1);
    *decoded = fmtcheck::BitmapRgb(&h);
    FreeBitmap(&h);
}

// The first component's sampling factors (H << 4 | V) in a JPEG stream's frame header; -1 when none.
int LumaSampling(const std::vector<uint8_t>& b) {
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const int marker = b[i + 1];
        const size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
        if (marker >= 0xC0 && marker <= 0xC2) return i + 11 < b.size() ? b[i + 11] : -1;
        if (marker == 0xDA) break;
        i += 2 + len;
    }
    return -1;
}

// How many pixels of r stand out from the background colour at (bx, by): text drawn there.
int Ink(const Pnm& screen, Rect r, int bx, int by) {
    const uint8_t* bg = &screen.pixels[(size_t(by) * screen.width + bx) * 3];
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const uint8_t* p = &screen.pixels[(size_t(y) * screen.width + x) * 3];
            n += std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 150;
        }
    return n;
}

bool PeerRead(const std::string& command, const std::string& scratch, Pnm* out) {
    return fmtcheck::PeerDecode(command, scratch, out);
}

// ---- road 1: a photograph from open to save ---------------------------------------------------------------
TEST_P(Roads, Road1Photograph) {
    E2E_REQUIRE_TOOLS();
    Begin("road1");
    const int bits = GetParam();
    Pnm ref, screen;
    const std::string jff = d().work + "/PHOTO.JFF";
    d().Timed("make the photograph", [&] { MakePhoto(jff, &ref, d().scratch("")); });
    ASSERT_FALSE(HasFatalFailure());
    d().Timed("start", [&] { StartViewer(); });
    ASSERT_FALSE(HasFatalFailure());

    d().Timed("open by type", [&] { OpenByType(3, "open"); });
    ASSERT_FALSE(HasFatalFailure());
    d().Timed("watch it draw", [&] {
        d().Shot(nullptr, "drawing");
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&screen, "loaded");
    EXPECT_GE(ShownPsnr(screen, ref, 0, 0, kChildClient, bits), WantPsnr(bits)) << "the loaded picture";

    d().Timed("scroll", [&] {
        // Twice a page down and once a page across.
        Page(2, 1);
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&screen, "scrolled");
    {
        // A page is a fifth of the picture; it moved by two down and one across
        // as far as the ranges go (the window less its borders, the scroll bars
        // not counted). Where the screen shows it is looked for near there.
        const int rx = std::min(ref.width / 5, ref.width - (kChildClient.w + 17));
        const int ry = std::min(2 * (ref.height / 5), ref.height - (kChildClient.h + 17));
        int fx = rx, fy = ry;
        // Dithered, a patch matches too many places: there the ranges' word holds.
        if (bits == 24) {
            e2e::FindInPicture(screen, kChildClient.x + 100, kChildClient.y + 100, ref, rx + 100, ry + 100, 40, &fx, &fy);
            fx -= 100, fy -= 100;
        }
        std::printf("[e2e] scrolled: the ranges say %d,%d, the screen shows %d,%d\n", rx, ry, fx, fy);
        EXPECT_GE(ShownPsnr(screen, ref, fx, fy, kChildClient, bits), WantPsnr(bits)) << "scrolled to " << fx << "," << fy;
    }

    d().Timed("fit", [&] {
        WindowMenu(kSize);
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&screen, "fitted");
    d().Timed("actual size again", [&] {
        WindowMenu(kSize);
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(ShownPsnr(screen, ref, 0, 0, kChildClient, bits), WantPsnr(bits)) << "back at actual size";

    d().Timed("flip and reverse", [&] {
        WindowMenu(kFlip);
        Settle();
        WindowMenu(kReverse);
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&screen, "turned");
    EXPECT_GE(ShownPsnr(screen, e2e::Turned(ref), 0, 0, kChildClient, bits), WantPsnr(bits)) << "flipped and reversed";

    d().Timed("rotate 30 with grow", [&] {
        WindowMenu(kRotate);
        ASSERT_FALSE(d().Window("^Rotate Image$").empty()) << "no rotate dialog";
        ASSERT_TRUE(d().Focus("Rotate Image"));
        d().Key("End BackSpace BackSpace BackSpace BackSpace");
        d().Type("30");
        d().Shot(nullptr, "rotate-dialog");
        d().Key("Return");
        ASSERT_TRUE(d().Gone("^Rotate Image$"));
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&screen, "rotated");

    d().Timed("intensity +20", [&] {
        WindowMenu(kIntensity);
        ASSERT_FALSE(d().Window("^Change Intensity$").empty()) << "no intensity dialog";
        ASSERT_TRUE(d().Focus("Change Intensity"));
        d().Key("End BackSpace BackSpace BackSpace BackSpace");
        d().Type("20");
        d().Shot(nullptr, "intensity-dialog");
        d().Key("Return");
        ASSERT_TRUE(d().Gone("^Change Intensity$"));
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(nullptr, "brightened");
    // The rotated picture's corners are black: a page down and across shows its middle.
    Pnm shown;
    d().Timed("scroll", [&] {
        Page(1, 1);
        Settle(&shown);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&shown, "shown");

    // The save types: (TIFF-24) the eighth, (GIF) the last.
    d().Timed("save as 24-bit TIFF", [&] {
        SaveAs("SHOWN.TIF", "Home Down Down Down Down Down Down Down", "save-tiff");
        Settle();
        ExpectSaved("SHOWN.TIF");
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Timed("save as 8-bit GIF", [&] {
        SaveAs("SHOWN.GIF", "End", "save-gif");
        Settle();
        ExpectSaved("SHOWN.GIF");
    });
    ASSERT_FALSE(HasFatalFailure());

    // The files, read back by peers: the TIFF keeps what the window holds,
    // the GIF its 256-colour reduction; both the rotated size.
    Pnm tif, gif;
    ASSERT_TRUE(PeerRead("tifftopnm " + Quote(e2e::FileIn(d().work, "SHOWN.TIF")), d().scratch("t.ppm"), &tif)) << "SHOWN.TIF";
    ASSERT_TRUE(PeerRead("giftopnm " + Quote(e2e::FileIn(d().work, "SHOWN.GIF")), d().scratch("g.ppm"), &gif)) << "SHOWN.GIF";
    ASSERT_EQ(tif.width, gif.width);
    ASSERT_EQ(tif.height, gif.height);
    const double rad = 30 * 3.14159265358979 / 180;
    EXPECT_NEAR(tif.width, ref.width * std::cos(rad) + ref.height * std::sin(rad), 3);
    EXPECT_NEAR(tif.height, ref.width * std::sin(rad) + ref.height * std::cos(rad), 3);
    EXPECT_GE(e2e::Psnr(tif, 0, 0, gif, 0, 0, tif.width, tif.height, 4), 25.0) << "the GIF against the TIFF";
    EXPECT_GE(ShownPsnr(shown, tif, tif.width / 5, tif.height / 5, kChildClient, bits), WantPsnr(bits))
        << "what was shown against the TIFF";

    // Both opened again show what was saved.
    for (const char* name : {"SHOWN.TIF", "SHOWN.GIF"}) {
        d().Timed(std::string("open ") + name, [&] {
            WindowMenu(kCloseAll);
            Settle();
            OpenByName(e2e::FileIn(d().work, name));
            Settle();
            Page(1, 1);
            Settle(&screen);
        });
        ASSERT_FALSE(HasFatalFailure());
        d().Shot(&screen, std::string("reopened-") + (name[6] == 'T' ? "tif" : "gif"));
        const Pnm& file = name[6] == 'T' ? tif : gif;
        EXPECT_GE(ShownPsnr(screen, file, file.width / 5, file.height / 5, kChildClient, bits), WantPsnr(bits)) << name;
        EXPECT_GE(ShownPsnr(screen, shown, kChildClient.x, kChildClient.y, kChildClient, bits), std::min(25.0, WantPsnr(bits)))
            << name << " against what was shown";
    }

    d().Timed("exit", [&] {
        d().Key("alt+f");
        d().Key("x");
        ExpectEnded(viewer_, "VORNVIEW");
    });
}

// ---- road 4: a sequence of five files ---------------------------------------------------------------------
// Five JFIF pictures (the dialog's first pattern lists the compressed kinds),
// each of its own colour, so that a screenshot tells which one is shown.
struct Colour {
    const char* name;
    int r, g, b;
};
const Colour kSequence[] = {
    {"A.JFF", 200, 40, 40}, {"B.JFF", 40, 180, 40}, {"C.JFF", 40, 40, 200}, {"D.JFF", 220, 200, 40}, {"E.JFF", 40, 200, 200},
};
// The picture of the sequence that covers most of the frame's client area; -1 when none.
int ShownFile(const Pnm& screen) {
    int count[5] = {0, 0, 0, 0, 0};
    for (int y = kChildClient.y; y + 4 <= 760; y += 4)
        for (int x = 8; x + 4 <= 950; x += 4) {
            int m[3] = {0, 0, 0};
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    for (int c = 0; c < 3; ++c) m[c] += screen.pixels[(size_t(y + dy) * screen.width + x + dx) * 3 + c];
            for (int k = 0; k < 5; ++k)
                if (std::abs(m[0] / 16 - kSequence[k].r) < 40 && std::abs(m[1] / 16 - kSequence[k].g) < 40 &&
                    std::abs(m[2] / 16 - kSequence[k].b) < 40)
                    ++count[k];
        }
    int best = -1;
    for (int k = 0; k < 5; ++k)
        if (count[k] > 2000 && (best < 0 || count[k] > count[best])) best = k;
    return best;
}

TEST_P(Roads, Road4Sequence) {
    E2E_REQUIRE_TOOLS();
    Begin("road4");
    for (const Colour& c : kSequence) {
        char fill[64];
        std::snprintf(fill, sizeof fill, "rgb(%d,%d,%d)", c.r, c.g, c.b);
        const std::string tga = d().scratch("s.tga");
        ASSERT_EQ(Sh("convert -size 320x240 xc:" + Quote(fill) + " -fill white -draw 'rectangle 20,20 60,60' " +
                     Quote("tga:" + tga) + " 2>/dev/null"),
                  0)
            << c.name;
        ASSERT_EQ(CompressTargaFile(tga.c_str(), (d().work + "/" + c.name).c_str(), KIND_JFIF, 75, 0, 0), 1) << c.name;
        std::remove(tga.c_str());
    }
    d().Timed("start", [&] { StartViewer(); });
    ASSERT_FALSE(HasFatalFailure());
    std::string id;
    d().Timed("the sequence dialog", [&] {
        // File menu by mouse: Load and view, a separator, View sequence.
        d().Click(kFileMenuX, kMenuBarY);
        d().Click(60, 42 + 18 + 9 + 9);
        id = d().Window("^View File Sequence$");
    });
    ASSERT_FALSE(id.empty()) << "no sequence dialog";
    DialogPlace p = d().Dialog(id, 338, 200, 1);
    ASSERT_GT(p.uy, 0);
    d().Timed("wait 1 s, cycle, start", [&] {
        ASSERT_TRUE(d().Focus("View File Sequence"));
        ASSERT_TRUE(d().Calm());
        d().Click(p.X(220), p.Y(45));   // "Wait for "
        ASSERT_TRUE(d().Calm());
        d().Click(p.X(270), p.Y(45));   // its seconds
        ASSERT_TRUE(d().Calm());
        d().Key("End BackSpace BackSpace BackSpace");
        d().Type("1");
        ASSERT_TRUE(d().Calm());
        d().Click(p.X(214), p.Y(145));   // "Cycle until stopped"
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "dialog");
        d().Click(p.X(34), p.Y(187));   // Start
        ASSERT_FALSE(d().Window("^Question$").empty()) << "no question";
        ASSERT_TRUE(d().Focus("Question"));
        d().Shot(nullptr, "question");
        d().Key("Return");   // "No files selected, view all files?" Yes.
        ASSERT_TRUE(d().Gone("^View File Sequence$")) << "the run did not start";
    });
    ASSERT_FALSE(HasFatalFailure());
    // Every picture in turn, one a second, and round again.
    std::vector<int> seen;
    std::vector<e2e::Clock::time_point> when;
    d().Timed("five files and round again", [&] {
        d().Until([&] {
            Pnm screen;
            if (!d().Shot(&screen)) return false;
            int k = ShownFile(screen);
            if (k >= 0 && (seen.empty() || seen.back() != k)) {
                seen.push_back(k);
                when.push_back(e2e::Clock::now());
                d().Shot(nullptr, std::string("file-") + char('a' + k) + (seen.size() > 5 ? "-again" : ""));
            }
            return seen.size() >= 7;
        }, 60000);
    });
    ASSERT_GE(seen.size(), 7u) << "pictures seen: " << seen.size();
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 5) << "picture " << i;
        const double gap = std::chrono::duration<double>(when[i] - when[i - 1]).count();
        EXPECT_GE(gap, 0.6) << "picture " << i << " came too soon";
        EXPECT_LE(gap, 6.0) << "picture " << i << " came late";
    }
    d().Timed("stop processing", [&] {
        // File menu, by keys: Stop processing is its third item.
        d().Key("alt+f");
        d().Key("Down Down Return");
        ASSERT_FALSE(d().Window("^View File Sequence$", 20000).empty()) << "the dialog is not back";
        ASSERT_TRUE(d().Calm());
    });
    ASSERT_FALSE(HasFatalFailure());
    Pnm stopped, later;
    d().Shot(&stopped, "stopped");
    // Stopped means stopped: two seconds on, the same picture.
    e2e::Desk::Until([] { return false; }, 2000);
    d().Shot(&later);
    EXPECT_EQ(ShownFile(stopped), ShownFile(later));
    d().Timed("cancel and exit", [&] {
        d().Click(p.X(96), p.Y(187));   // Cancel
        ASSERT_TRUE(d().Gone("^View File Sequence$"));
        d().Key("alt+f");
        d().Key("x");
        ExpectEnded(viewer_, "VORNVIEW");
    });
}

// ---- road 5: faults a person meets -----------------------------------------------------------------------
TEST_P(Roads, Road5Faults) {
    E2E_REQUIRE_TOOLS();
    Begin("road5");
    // A GIF whose code size is out of range, a good picture, and a plain file
    // standing where a directory is expected.
    const std::string bad = d().work + "/BAD.GIF", good = d().work + "/GOOD.TGA", plain = d().work + "/PLAIN.TXT";
    ASSERT_TRUE(testutil::WriteFile(bad, fmtcheck::Bytes({'G', 'I', 'F', '8', '9', 'a', 64, 0, 64, 0, 0, 0, 0, ',', 0, 0, 0, 0,
                                                          64, 0, 64, 0, 0, 12, 5, 255, 255, 255, 255, 255, 0, ';'})));
    ASSERT_EQ(Sh("convert -size 300x200 plasma:red-blue -seed 5 " + Quote("tga:" + good) + " 2>/dev/null"), 0);
    ASSERT_TRUE(testutil::WriteFile(plain, fmtcheck::Bytes({'k', 'e', 'e', 'p', '\n'})));
    const std::vector<uint8_t> plainBefore = testutil::ReadFile(plain);
    Pnm goodRef;
    ASSERT_TRUE(PeerRead("tgatoppm " + Quote(good), d().scratch("g.ppm"), &goodRef));

    d().Timed("start", [&] { StartViewer(); });
    ASSERT_FALSE(HasFatalFailure());
    d().Timed("a corrupt file", [&] {
        OpenByName(bad);
        ASSERT_FALSE(d().Window("^Error$").empty()) << "no error box";
        ASSERT_TRUE(d().Focus("Error"));
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "corrupt");
        d().Key("Return");
        ASSERT_TRUE(d().Gone("^Error$"));
    });
    ASSERT_FALSE(HasFatalFailure());
    Pnm screen;
    d().Timed("goes on: a good file", [&] {
        OpenByName(good);
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&screen, "goes-on");
    ExpectSmallPicture(screen, goodRef, Rect{0, 40, 300, 200});

    d().Timed("a save that cannot be written", [&] {
        WindowMenu(kSave);
        ASSERT_FALSE(d().Window("^Save$").empty()) << "no save dialog";
        ASSERT_TRUE(d().Focus("Save"));
        d().Key("End");
        Sh(d().X("xdotool key --repeat 40 --delay 5 BackSpace"));
        d().Type(plain + "/OUT.TGA");
        d().Key("Return");
        // The dialog refuses the path in a box of its own, captioned as it is.
        ASSERT_TRUE(d().Until([&] { return d().Count("^Save$") == 2; }, 20000)) << "no error box for the failed save";
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "save-failed");
        d().Key("Return");
        ASSERT_TRUE(d().Until([&] { return d().Count("^Save$") == 1; }, 20000));
        d().Key("Escape");
        ASSERT_TRUE(d().Gone("^Save$"));
        Settle();
    });
    ASSERT_FALSE(HasFatalFailure());
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(d().work)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"BAD.GIF", "GOOD.TGA", "PLAIN.TXT"})) << "something was left";
        EXPECT_EQ(testutil::ReadFile(plain), plainBefore);
    }

    // Closing the frame while a large photograph draws ends the program.
    Pnm ref;
    MakePhoto(d().work + "/PHOTO.JFF", &ref, d().scratch(""));
    ASSERT_FALSE(HasFatalFailure());
    d().Timed("close during a load", [&] {
        OpenByName(d().work + "/PHOTO.JFF");
        d().Shot(nullptr, "closing-while-loading");
        d().Key("alt+f");
        d().Key("x");
        ExpectEnded(viewer_, "VORNVIEW");
    });
    ASSERT_FALSE(HasFatalFailure());

    // Closing the viewer while the utilities program compresses large files
    // ends both, and the utilities program still writes its settings.
    const std::string tga = d().scratch("big.tga");
    ASSERT_EQ(Sh("pamtotga -rgb -norle " + Quote(e2e::Photograph()) + " > " + Quote(tga) + " 2>/dev/null"), 0);
    for (const char* n : {"P1.TGA", "P2.TGA", "P3.TGA", "P4.TGA"})
        std::filesystem::copy_file(tga, d().work + "/" + n);
    std::remove(tga.c_str());
    for (const char* n : {"BAD.GIF", "GOOD.TGA", "PLAIN.TXT", "PHOTO.JFF"}) std::remove((d().work + "/" + n).c_str());
    d().Timed("close during a batch", [&] {
        StartViewer();
        d().Key("alt+f");
        d().Key("u");
        std::string util = d().Window("^Utilities 1.30$", 30000);
        ASSERT_FALSE(util.empty()) << "no utilities program";
        ASSERT_TRUE(d().Focus("Utilities 1.30"));
        ASSERT_TRUE(d().Calm());
        e2e::Geometry g = d().Place(util);
        UtilityPlace u{g.x, g.y};
        Sh(d().X("xdotool " + Desk::To(u.RowX(), u.RowY(0)) + "click --repeat 2 --delay 700 1"));
        ASSERT_TRUE(d().Calm());
        Sh(d().X("xdotool " + Desk::To(u.RowX(), u.RowY(3)) + "keydown shift click 1 keyup shift"));
        ASSERT_TRUE(d().Calm());
        d().Key("alt+i");
        d().Key("c");
        ASSERT_FALSE(d().Window("^Compress Selected Files$").empty()) << "no options dialog";
        d().Key("Return");
        ASSERT_TRUE(d().Until([&] { return !e2e::FileIn(d().work, "P1.CMP").empty(); }, 120000)) << "the batch never began";
        d().Shot(nullptr, "batch-running");
        // The viewer forward with "&Main window", then its Exit.
        d().Key("alt+i");
        d().Key("m");
        ASSERT_TRUE(d().Focus("VORNVIEW 1.30")) << "the viewer never came forward";
        d().Shot(nullptr, "closing-during-batch");
        d().Key("alt+f");
        d().Key("x");
        ExpectEnded(viewer_, "VORNVIEW");
        EXPECT_TRUE(d().Gone("^Utilities 1.30$", 60000)) << "the utilities program stayed";
    });
    auto ini = testutil::ReadFile(d().ini);
    EXPECT_NE(std::string(ini.begin(), ini.end()).find("[VORNView]"), std::string::npos) << "no profile written";
}

// ---- road 2: the utilities program -----------------------------------------------------------------------
TEST_P(Roads, Road2Utilities) {
    E2E_REQUIRE_TOOLS();
    Begin("road2");
    // Mixed images of one photograph, as a person's directory holds them.
    const char* kFiles[] = {"A.TGA", "B.PCX", "C.BMP", "D.GIF", "E.TIF"};
    const std::string ppm = d().scratch("m.ppm");
    ASSERT_EQ(Sh("convert " + Quote(e2e::Photograph()) + " -resize 480x360! " + Quote(ppm) + " 2>/dev/null"), 0);
    for (const char* n : kFiles) {
        std::string ext = std::string(n).substr(2);
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(Sh("convert " + Quote(ppm) + " " + Quote(ext + ":" + d().work + "/" + n) + " 2>/dev/null"), 0) << n;
    }
    d().Timed("start", [&] { StartViewer(); });
    ASSERT_FALSE(HasFatalFailure());
    std::string util;
    d().Timed("&Utilities", [&] {
        d().Key("alt+f");
        d().Key("u");
        util = d().Window("^Utilities 1.30$", 30000);
    });
    ASSERT_FALSE(util.empty()) << "no utilities program";
    ASSERT_TRUE(d().Focus("Utilities 1.30"));
    e2e::Geometry g = d().Place(util);
    UtilityPlace u{g.x, g.y};
    ASSERT_TRUE(d().Calm());
    d().Shot(nullptr, "utilities");
    // The list goes by type: A.TGA, E.TIF, B.PCX, D.GIF, C.BMP. The third, on
    // to the fifth by Shift, then the first added by Ctrl: all but E.TIF.
    d().Timed("select", [&] {
        // Two clicks apart: the first may only bring the window forward.
        Sh(d().X("xdotool " + Desk::To(u.RowX(), u.RowY(2)) + "click --repeat 2 --delay 700 1"));
        ASSERT_TRUE(d().Calm());
        Sh(d().X("xdotool " + Desk::To(u.RowX(), u.RowY(4)) + "keydown shift click 1 keyup shift"));
        ASSERT_TRUE(d().Calm());
        Sh(d().X("xdotool " + Desk::To(u.RowX(), u.RowY(0)) + "keydown ctrl click 1 keyup ctrl"));
        ASSERT_TRUE(d().Calm());
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(nullptr, "selected");
    d().Timed("compress to the own format", [&] {
        d().Key("alt+i");
        d().Key("c");
        ASSERT_FALSE(d().Window("^Compress Selected Files$").empty()) << "no options dialog";
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "compress-dialog");
        d().Key("Return");
        ASSERT_TRUE(d().Until([&] {
            return !e2e::FileIn(d().work, "A.CMP").empty() && !e2e::FileIn(d().work, "B.CMP").empty() &&
                   !e2e::FileIn(d().work, "C.CMP").empty() && !e2e::FileIn(d().work, "D.CMP").empty() &&
                   d().Count("^Compress Selected Files$") == 0;
        }, 120000)) << "the four compressed files never came";
        ASSERT_TRUE(d().Calm());
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(nullptr, "compressed");
    EXPECT_TRUE(e2e::FileIn(d().work, "E.CMP").empty()) << "the unselected file was compressed";

    // E.TIF alone to JFIF 2x1 at Q 75, through the Q-factor dialog.
    d().Timed("compress to JFIF Q 75 2x1", [&] {
        Sh(d().X("xdotool " + Desk::To(u.RowX(), u.RowY(1)) + "click 1"));
        ASSERT_TRUE(d().Calm());
        d().Key("alt+i");
        d().Key("c");
        std::string id = d().Window("^Compress Selected Files$");
        ASSERT_FALSE(id.empty()) << "no options dialog";
        ASSERT_TRUE(d().Calm());
        DialogPlace c = d().Dialog(id, 284, 142);
        d().Click(c.X(222), c.Y(91));   // "&QFactor"
        std::string q = d().Window("^Set QFactor$");
        ASSERT_FALSE(q.empty()) << "no Q-factor dialog";
        ASSERT_TRUE(d().Calm());
        DialogPlace f = d().Dialog(q, 220, 190);
        d().Click(f.X(120), f.Y(33));   // "V2_JFIF": JFIF with the colour halved across
        ASSERT_TRUE(d().Calm());
        // The preset's box cleared, so that the typed number holds.
        d().Click(f.X(17), f.Y(65));
        ASSERT_TRUE(d().Calm());
        d().Click(f.X(62), f.Y(178));   // its Q factor
        d().Key("End BackSpace BackSpace BackSpace BackSpace");
        d().Type("75");
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "qfactor-dialog");
        d().Click(f.X(140), f.Y(178));   // "&Set"
        ASSERT_TRUE(d().Gone("^Set QFactor$"));
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "compress-jfif");
        d().Key("Return");
        ASSERT_TRUE(d().Until([&] {
            return (!e2e::FileIn(d().work, "E.JFF").empty() || !e2e::FileIn(d().work, "E.CMP").empty()) &&
                   d().Count("^Compress Selected Files$") == 0;
        }, 120000)) << "no compressed E";
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "compressed-jfif");
        if (d().Count("^Compression Data$") == 1) {
            d().Key("Return");
            ASSERT_TRUE(d().Gone("^Compression Data$"));
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    {
        const std::string jff = e2e::FileIn(d().work, "E.JFF");
        ASSERT_FALSE(jff.empty()) << "E.TIF did not become a JFIF";
        Pnm peer;
        EXPECT_TRUE(PeerRead("djpeg " + Quote(jff), d().scratch("e.ppm"), &peer)) << "djpeg refused it";
        EXPECT_EQ(peer.width, 480);
        EXPECT_EQ(LumaSampling(testutil::ReadFile(jff)), 0x21) << "not sampled 2x1";
    }

    // C.CMP alone, by its name in "Match Files:", decompressed to a BMP.
    d().Timed("decompress to BMP", [&] {
        d().Click(g.x + 1180, g.y + 113);   // "Match Files:"
        d().Key("Home shift+End BackSpace");
        d().Type("C.CMP");
        d().Key("Return");
        ASSERT_TRUE(d().Calm());
        // The pattern's name part holds, the boxes' types stand for its
        // extension: C.BMP first, then C.CMP, in the list's order of types.
        d().Click(u.RowX(), u.RowY(1));
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "matched");
        d().Key("alt+i");
        d().Key("d");
        std::string id = d().Window("^Decompress Selected Files$");
        ASSERT_FALSE(id.empty()) << "no decompress dialog";
        ASSERT_TRUE(d().Calm());
        d().Key("alt+b");
        d().Key("alt+n");
        d().Key("Home shift+End BackSpace");
        d().Type("CD.BMP");
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "decompress-dialog");
        d().Key("Return");
        ASSERT_TRUE(d().Gone("^Decompress Selected Files$"));
        const std::string box = d().Window("^Message$", 60000);
        ASSERT_FALSE(box.empty()) << "no word of the result";
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "decompressed");
        d().Key("Return");
        ASSERT_TRUE(d().Until([&] { return d().Window("^Message$", 0) != box; }, 20000));
    });
    ASSERT_FALSE(HasFatalFailure());
    {
        const std::string bmp = e2e::FileIn(d().work, "CD.BMP");
        ASSERT_FALSE(bmp.empty()) << "no CD.BMP";
        BitmapHandle h{};
        ASSERT_EQ(DecompressToBitmap(e2e::FileIn(d().work, "C.CMP").c_str(), &h, DecompressOutputType(3)), 1);
        Pnm want = fmtcheck::BitmapRgb(&h), got;
        FreeBitmap(&h);
        ASSERT_TRUE(PeerRead("bmptopnm " + Quote(bmp), d().scratch("cd.ppm"), &got)) << "bmptopnm refused it";
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_GE(e2e::Psnr(got, 0, 0, want, 0, 0, want.width, want.height), 40.0);
    }

    // C.BMP to a 24-bit PCX at half size through Convert. The list shows the
    // "C" files by type: C.BMP, C.CMP, and C.PCX before them once written.
    const std::string bmp = e2e::FileIn(d().work, "C.BMP");
    d().Timed("convert to PCX at half size", [&] {
        d().Click(u.RowX(), u.RowY(0));
        ASSERT_TRUE(d().Calm());
        d().Key("ctrl+n");
        std::string id = d().Window("^Convert Selected Files$");
        ASSERT_FALSE(id.empty()) << "no convert dialog";
        ASSERT_TRUE(d().Calm());
        DialogPlace c = d().Dialog(id, 392, 156);
        d().Click(c.X(287), c.Y(57));   // PCX's "24": the type with it
        ASSERT_TRUE(d().Calm());
        d().Key("alt+n");
        d().Key("Home shift+End BackSpace");
        d().Type("C.PCX");
        d().Key("alt+d");
        d().Key("Home shift+End BackSpace");
        d().Type("240");
        d().Key("alt+h");
        d().Key("Home shift+End BackSpace");
        d().Type("180");
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "convert-dialog");
        d().Key("Return");
        ASSERT_TRUE(d().Until([&] {
            return !e2e::FileIn(d().work, "C.PCX").empty() && d().Count("^Convert Selected Files$") == 0;
        }, 60000)) << "no C.PCX";
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "converted");
        EXPECT_EQ(d().Count("^Message$"), 0) << "the conversion said something";
    });
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> pcxBytes;
    {
        const std::string pcx = e2e::FileIn(d().work, "C.PCX");
        pcxBytes = testutil::ReadFile(pcx);
        ImageFileInfo info{};
        ASSERT_EQ(GetFileInfo(bmp.c_str(), &info), 1);
        const std::string mine = d().scratch("mine.pcx");
        ASSERT_EQ(ConvertImageFile(bmp.c_str(), info.format, mine.c_str(), FORMAT_PCX, 240, 180, 24), 1);
        Pnm got, want, source;
        ASSERT_TRUE(PeerRead("pcxtoppm " + Quote(pcx), d().scratch("p.ppm"), &got)) << "pcxtoppm refused it";
        ASSERT_TRUE(PeerRead("pcxtoppm " + Quote(mine), d().scratch("q.ppm"), &want));
        ASSERT_EQ(got.width, 240);
        ASSERT_EQ(got.height, 180);
        EXPECT_EQ(got.pixels, want.pixels) << "the program's PCX is not the library's";
        // And it is the picture: against the source halved by a peer.
        ASSERT_EQ(Sh("convert " + Quote(ppm) + " -resize 240x180! " + Quote(d().scratch("h.ppm")) + " 2>/dev/null"), 0);
        ASSERT_TRUE(testutil::ReadPnm(d().scratch("h.ppm"), &source));
        const double v = e2e::Psnr(got, 0, 0, source, 0, 0, 240, 180, 2);
        std::printf("[e2e] half-size PCX against the halved source: PSNR %.1f dB\n", v);
        EXPECT_GE(v, 25.0);
    }

    // Information on C.PCX: its dialog, six values shown. By the menu: Ctrl+I
    // is the Tab character, which the file list takes to move the focus on.
    d().Timed("information", [&] {
        d().Click(u.RowX(), u.RowY(0));
        ASSERT_TRUE(d().Calm());
        d().Key("alt+i");
        d().Key("i");
        std::string id = d().Window("^File Information$");
        ASSERT_FALSE(id.empty()) << "no information dialog";
        Pnm screen;
        ASSERT_TRUE(d().Calm(&screen));
        d().Shot(nullptr, "information");
        DialogPlace f = d().Dialog(id, 184, 120);
        ASSERT_GT(f.ux, 0);
        for (int row = 0; row < 6; ++row)
            EXPECT_GE(Ink(screen, Rect{f.X(75), f.Y(10 + 14 * row), f.X(175) - f.X(75), f.Y(8) - f.Y(0)},
                          f.X(5), f.Y(95)),
                      6)
                << "value row " << row << " is empty";
        d().Key("Return");
        ASSERT_TRUE(d().Gone("^File Information$"));
    });
    ASSERT_FALSE(HasFatalFailure());

    // Copy C.BMP over CD.BMP: the questions answered Yes, then the result.
    const auto bmpBytes = testutil::ReadFile(bmp);
    ASSERT_NE(testutil::ReadFile(e2e::FileIn(d().work, "CD.BMP")), bmpBytes);
    d().Timed("copy over a file", [&] {
        d().Click(u.RowX(), u.RowY(1));
        ASSERT_TRUE(d().Calm());
        d().Key("ctrl+y");
        ASSERT_FALSE(d().Window("^Copy Selected Files$").empty()) << "no copy dialog";
        ASSERT_TRUE(d().Calm());
        d().Key("alt+n");
        d().Key("Home shift+End BackSpace");
        d().Type("CD.BMP");
        d().Shot(nullptr, "copy-dialog");
        d().Key("Return");
        // Asked twice: by the dialog, then by the copy itself with the full path.
        Answer("Question", "y", "copy-replace");
        Answer("Question", "y", "copy-replace-path");
        Answer("Message", "Return", "copied");
        ASSERT_TRUE(d().Gone("^Copy Selected Files$"));
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(testutil::ReadFile(e2e::FileIn(d().work, "CD.BMP")), bmpBytes) << "CD.BMP is not a copy of C.BMP";
    EXPECT_EQ(testutil::ReadFile(bmp), bmpBytes) << "the source changed";

    // Rename C.PCX to CR.PCX.
    d().Timed("rename", [&] {
        d().Click(u.RowX(), u.RowY(0));
        ASSERT_TRUE(d().Calm());
        d().Key("ctrl+a");
        ASSERT_FALSE(d().Window("^Rename C.PCX to:$").empty()) << "no rename dialog";
        ASSERT_TRUE(d().Calm());
        d().Key("alt+n");
        d().Key("Home shift+End BackSpace");
        d().Type("CR.PCX");
        d().Shot(nullptr, "rename-dialog");
        d().Key("Return");
        ASSERT_TRUE(d().Until([&] { return e2e::FileIn(d().work, "C.PCX").empty(); }, 20000)) << "C.PCX stayed";
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "renamed");
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(testutil::ReadFile(e2e::FileIn(d().work, "CR.PCX")), pcxBytes) << "CR.PCX is not what C.PCX was";

    // Delete C.BMP, now first in the list: No keeps it, Yes takes it.
    d().Timed("delete, No then Yes", [&] {
        for (const char* answer : {"n", "y"}) {
            d().Click(u.RowX(), u.RowY(0));
            ASSERT_TRUE(d().Calm());
            d().Key("ctrl+e");
            Answer("Question", answer, std::string("delete-") + answer);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(d().Calm());
            if (*answer == 'n') {
                ASSERT_FALSE(e2e::FileIn(d().work, "C.BMP").empty()) << "deleted on No";
            }
        }
        ASSERT_TRUE(d().Until([&] { return e2e::FileIn(d().work, "C.BMP").empty(); }, 20000)) << "C.BMP stayed";
        d().Shot(nullptr, "deleted");
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(e2e::FileIn(d().work, "CD.BMP").empty());

    // Back to the viewer with "&Main window"; the result opened there.
    Pnm ref, screen;
    {
        BitmapHandle h{};
        ASSERT_EQ(DecompressToBitmap(e2e::FileIn(d().work, "C.CMP").c_str(), &h, DecompressOutputType(3)), 1);
        ref = fmtcheck::BitmapRgb(&h);
        FreeBitmap(&h);
    }
    d().Timed("&Main window and open", [&] {
        d().Key("alt+i");
        d().Key("m");
        ASSERT_TRUE(d().Focus("VORNVIEW 1.30")) << "the viewer never came forward";
        OpenByName(e2e::FileIn(d().work, "C.CMP"));
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&screen, "opened");
    ExpectSmallPicture(screen, ref, Rect{0, 40, 300, 200});
    d().Timed("exit both", [&] { ExitBoth(); });
    // The utilities program wrote its settings at its end.
    auto ini = testutil::ReadFile(d().ini);
    EXPECT_NE(std::string(ini.begin(), ini.end()).find("[VORNView]"), std::string::npos);
}

// ---- road 3: a capture of the viewer's window ------------------------------------------------------------
TEST_P(Roads, Road3Capture) {
    E2E_REQUIRE_TOOLS();
    Begin("road3");
    const std::string photo = d().work + "/PHOTO.TGA";
    ASSERT_EQ(Sh("convert " + Quote(e2e::Photograph()) + " -resize 400x300! " + Quote("tga:" + photo) + " 2>/dev/null"), 0);
    d().Timed("start and open", [&] {
        StartViewer();
        OpenByName(photo);
        Settle();
    });
    ASSERT_FALSE(HasFatalFailure());
    std::string util;
    d().Timed("&Utilities, moved down by its caption", [&] {
        d().Key("alt+f");
        d().Key("u");
        util = d().Window("^Utilities 1.30$", 30000);
        ASSERT_FALSE(util.empty()) << "no utilities program";
        ASSERT_TRUE(d().Calm());
        e2e::Geometry g = d().Place(util);
        std::string drag = "xdotool " + Desk::To(g.x + 600, g.y + 10) + "mousedown 1 ";
        for (int k = 1; k <= 4; ++k) drag += Desk::To(g.x + 600, g.y + 10 + 115 * k) + "sleep 0.1 ";
        Sh(d().X(drag + "mouseup 1"));
        ASSERT_TRUE(d().Until([&] { return d().Place(util).y == g.y + 460; }, 20000)) << "the window did not move";
        ASSERT_TRUE(d().Calm());
    });
    ASSERT_FALSE(HasFatalFailure());
    Pnm before;
    d().Shot(&before, "before-capture");
    // The rectangle: the picture's upper part in the viewer's load window.
    const Rect r{kChildClient.x + 20, kChildClient.y + 20, 200, 150};
    d().Timed("capture to Targa and clipboard", [&] {
        d().Key("alt+s");
        d().Key("w");
        std::string id = d().Window("^Capture");
        ASSERT_FALSE(id.empty()) << "no capture dialog";
        ASSERT_TRUE(d().Calm());
        d().Key("alt+t");
        d().Key("alt+n");
        d().Key("Home shift+End BackSpace");
        d().Type("CAP.TGA");
        DialogPlace c = d().Dialog(id, 398, 142);
        d().Click(c.X(250), c.Y(111));   // "Clip&board": its letter is also BMP's
        ASSERT_TRUE(d().Calm());
        d().Shot(nullptr, "capture-dialog");
        d().Key("Return");
        ASSERT_TRUE(d().Gone("^Capture"));
        ASSERT_TRUE(d().Calm());
        std::string drag = "xdotool " + Desk::To(r.x, r.y) + "mousedown 1 ";
        for (int k = 1; k <= 4; ++k) drag += Desk::To(r.x + r.w * k / 4, r.y + r.h * k / 4) + "sleep 0.1 ";
        Sh(d().X(drag + "mouseup 1"));
        // Each "Message" box answered in turn.
        // Each "Message" box answered in turn; the next may come at once under
        // the same caption, so a box is told by its window.
        for (int k = 0; k < 3; ++k) {
            const std::string box = d().Window("^Message$", 8000);
            if (box.empty()) break;
            ASSERT_TRUE(d().Calm());
            d().Shot(nullptr, "message-" + std::to_string(k));
            d().Key("Return");
            ASSERT_TRUE(d().Until([&] { return d().Window("^Message$", 0) != box; }, 20000)) << "the box stayed";
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::string cap = e2e::FileIn(d().work, "CAP.TGA");
    ASSERT_FALSE(cap.empty()) << "no CAP.TGA";
    Pnm file, clip;
    ASSERT_TRUE(PeerRead("tgatoppm " + Quote(cap), d().scratch("c.ppm"), &file));
    EXPECT_NEAR(file.width, r.w, 1);
    EXPECT_NEAR(file.height, r.h, 1);
    // What the file holds is what the screen showed there.
    if (file.width <= r.w + 1 && file.height <= r.h + 1) {
        EXPECT_GE(e2e::Psnr(before, r.x, r.y, file, 0, 0, file.width, file.height), 40.0) << "the capture against the screen";
    }
    ASSERT_EQ(Sh(d().X("timeout 20 xclip -o -selection clipboard -t image/bmp > " + Quote(d().scratch("clip.bmp")))), 0)
        << "nothing on the clipboard";
    ASSERT_TRUE(PeerRead("bmptopnm " + Quote(d().scratch("clip.bmp")), d().scratch("b.ppm"), &clip));
    ASSERT_EQ(clip.width, file.width);
    ASSERT_EQ(clip.height, file.height);
    EXPECT_EQ(clip.pixels, file.pixels) << "the clipboard and the file differ";

    Pnm screen;
    d().Timed("&Main window, the capture opened", [&] {
        d().Key("alt+i");
        d().Key("m");
        ASSERT_TRUE(d().Focus("VORNVIEW 1.30")) << "the viewer never came forward";
        OpenByName(cap);
        Settle(&screen);
    });
    ASSERT_FALSE(HasFatalFailure());
    d().Shot(&screen, "capture-opened");
    ExpectSmallPicture(screen, file, Rect{0, 40, 400, 300});
    d().Timed("exit both", [&] { ExitBoth(); });
}

INSTANTIATE_TEST_SUITE_P(Depths, Roads, ::testing::Values(24, 8, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return "Bits" + std::to_string(i.param); });

}  // namespace
