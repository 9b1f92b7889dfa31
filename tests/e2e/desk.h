// A person's desk for the end-to-end roads: a private Xvfb, the real programs
// started on it at an emulated display depth, and what a person does there:
// keys, typing and mouse clicks through xdotool, windows awaited by their
// names with deadlines, screenshots of the root window for the checks and
// for a person to look at afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testutil.h"
#include "tests/support/xserver.h"

namespace e2e {

using testutil::Pnm;
using testutil::Quote;
using Clock = std::chrono::steady_clock;

inline int Sh(const std::string& c, std::string* out = nullptr) { return testutil::Run(c, out); }

// The sanitizer build takes the 1-megapixel photograph, the release build the 12-megapixel one.
#ifdef VORN_E2E_SANITIZE
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using testutil::BinDir;

inline std::string ShotDir() {
    const char* d = std::getenv("VORN_SCREENSHOT_DIR");
    std::string dir = d && *d ? d : std::string(VORN_SOURCE_DIR) + "/build/screenshots";
    dir += kSanitized ? "/e2e/sanitize" : "/e2e";
    std::filesystem::create_directories(dir);
    return dir;
}

// The benchmark photographs, made once per tree (the synthetic ones where the
// real ones are not installed).
inline std::string Photograph() {
    const std::string dir = std::string(VORN_SOURCE_DIR) + "/build/bench-images";
    const std::string name = dir + (kSanitized ? "/photo1.ppm" : "/photo12.ppm");
    if (!std::filesystem::exists(name)) {
        // Trees built side by side make it once: the first holds the lock.
        Sh("mkdir -p " + Quote(dir) + " && flock " + Quote(dir + "/.lock") + " sh -c " +
           Quote("[ -f " + Quote(name) + " ] || " + Quote(std::string(VORN_SOURCE_DIR) + "/scripts/make-bench-images.sh") +
                 " " + Quote(dir)) +
           " >/dev/null 2>&1");
    }
    return name;
}

// The file of that name in dir, whatever the case the DOS view gave it; "" when none.
inline std::string FileIn(const std::string& dir, const std::string& name) {
    auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (lower(e.path().filename().string()) == lower(name)) return e.path().string();
    return "";
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Peak signal-to-noise ratio of b's window at (bx, by) against a's at (ax, ay),
// both w x h, after both are averaged over blocks of `blur` pixels (1: as they are).
inline double Psnr(const Pnm& a, int ax, int ay, const Pnm& b, int bx, int by, int w, int h, int blur = 1) {
    double sum = 0;
    long n = 0;
    for (int y = 0; y + blur <= h; y += blur)
        for (int x = 0; x + blur <= w; x += blur)
            for (int c = 0; c < 3; ++c) {
                int sa = 0, sb = 0;
                for (int dy = 0; dy < blur; ++dy)
                    for (int dx = 0; dx < blur; ++dx) {
                        sa += a.pixels[(size_t(ay + y + dy) * a.width + ax + x + dx) * 3 + c];
                        sb += b.pixels[(size_t(by + y + dy) * b.width + bx + x + dx) * 3 + c];
                    }
                double d = double(sa - sb) / (blur * blur);
                sum += d * d;
                ++n;
            }
    if (n == 0) return 0;
    double mse = sum / double(n);
    return mse <= 1e-9 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Where the top-left corner of ref (its pixel (px, py) and the 48 x 48 beside
// it) shows on the screen, searched over `area`: the offset of ref's (0, 0).
inline bool FindPicture(const Pnm& screen, const Pnm& ref, Rect area, int px, int py, int* ox, int* oy) {
    const int patch = 48;
    if (ref.width < px + patch || ref.height < py + patch) return false;
    long best = -1;
    for (int y = std::max(0, area.y); y + patch <= std::min(screen.height, area.y + area.h); ++y)
        for (int x = std::max(0, area.x); x + patch <= std::min(screen.width, area.x + area.w); ++x) {
            long sad = 0;
            for (int j = 0; j < patch && (best < 0 || sad < best); j += 2)
                for (int i = 0; i < patch; i += 2) {
                    const uint8_t* s = &screen.pixels[(size_t(y + j) * screen.width + x + i) * 3];
                    const uint8_t* r = &ref.pixels[(size_t(py + j) * ref.width + px + i) * 3];
                    sad += std::abs(s[0] - r[0]) + std::abs(s[1] - r[1]) + std::abs(s[2] - r[2]);
                }
            if (best < 0 || sad < best) {
                best = sad;
                *ox = x - px;
                *oy = y - py;
            }
        }
    return best >= 0;
}

// Which part of ref the screen shows at (sx, sy): the 48 x 48 there searched
// for in ref within `radius` of (rx, ry); the best place in *fx, *fy.
inline void FindInPicture(const Pnm& screen, int sx, int sy, const Pnm& ref, int rx, int ry, int radius, int* fx,
                          int* fy) {
    const int patch = 48;
    long best = -1;
    *fx = rx, *fy = ry;
    for (int y = std::max(0, ry - radius); y <= std::min(ref.height - patch, ry + radius); ++y)
        for (int x = std::max(0, rx - radius); x <= std::min(ref.width - patch, rx + radius); ++x) {
            long sad = 0;
            for (int j = 0; j < patch && (best < 0 || sad < best); j += 2)
                for (int i = 0; i < patch; i += 2) {
                    const uint8_t* a = &screen.pixels[(size_t(sy + j) * screen.width + sx + i) * 3];
                    const uint8_t* b = &ref.pixels[(size_t(y + j) * ref.width + x + i) * 3];
                    sad += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
                }
            if (best < 0 || sad < best) best = sad, *fx = x, *fy = y;
        }
}

// A part of an image.
inline Pnm Crop(const Pnm& p, int x0, int y0, int w, int h) {
    Pnm q{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        std::copy_n(&p.pixels[(size_t(y0 + y) * p.width + x0) * 3], size_t(w) * 3, &q.pixels[size_t(y) * w * 3]);
    return q;
}

// The picture turned upside down and mirrored: Flip and Reverse both.
inline Pnm Turned(const Pnm& p) {
    Pnm q = p;
    const size_t n = size_t(p.width) * p.height;
    for (size_t i = 0; i < n; ++i) std::copy_n(&p.pixels[(n - 1 - i) * 3], 3, &q.pixels[i * 3]);
    return q;
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// A dialog's client area and dialog units, from its outer size: the platform
// draws a modal frame of 4 pixels and a caption of 20 over the top line.
struct DialogPlace {
    int x = 0, y = 0, ux = 0, uy = 0;
    // Screen point of a dialog-unit point.
    int X(int dx) const { return x + dx * ux / 4; }
    int Y(int dy) const { return y + dy * uy / 8; }
};

class Desk {
public:
    Desk(const std::string& road, int bits) : road_(road), bits_(bits) {
        std::remove((ShotDir() + "/" + road + "-" + std::to_string(bits) + "-failed.png").c_str());
        work = dir_.file("work");
        tmp = dir_.file("tmp");
        ini = dir_.file("WIN.INI");
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(tmp);
        started_ = Clock::now();
    }
    ~Desk() {
        for (pid_t p : programs_) Stop(p);
        xtest::StopServer();
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    std::string work, tmp, ini;   // the user's directory, TMP, WIN.INI
    std::string scratch(const std::string& name) const { return dir_.file(name); }
    int bits() const { return bits_; }
    const std::string& display() const { return display_; }

    // Xvfb on a display it picks itself, taking connections; empty, else what went wrong.
    std::string StartServer() {
        const std::string why = xtest::StartServer("1280x1024x24", false);
        display_ = xtest::DisplayName();
        return why;
    }

    // A program of bin/ started in the user's directory as a person's shell
    // would, its output kept for the sanitizers' reports.
    pid_t Launch(const std::string& program) {
        const std::string log = dir_.file(program + ".log");
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(126);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            setenv("DISPLAY", display_.c_str(), 1);
            setenv("VORN_BACKEND", "x11", 1);
            setenv("VORN_DISPLAY_BITS", std::to_string(bits_).c_str(), 1);
            setenv("VORN_WININI", ini.c_str(), 1);
            setenv("TMP", tmp.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
            // One system palette for the viewer and the utilities program it
            // starts, as a palette display has one for all its programs.
            setenv("VORN_SESSION", ("e2e" + std::to_string(getppid())).c_str(), 1);
            std::string bin = BinDir() + "/" + program;
            execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        programs_.push_back(pid);
        return pid;
    }
    // What the programs printed (sanitizer reports among it).
    std::string Log(const std::string& program) const {
        auto bytes = testutil::ReadFile(dir_.file(program + ".log"));
        return std::string(bytes.begin(), bytes.end());
    }

    std::string X(const std::string& cmd) const { return "DISPLAY=" + display_ + " " + cmd; }
    void Key(const std::string& keys) const { Sh(X("xdotool key --delay 40 " + keys)); }
    void Type(const std::string& text) const { Sh(X("xdotool type --delay 8 " + Quote(text))); }
    // Moves with --sync wait for the pointer to arrive, and forever when it
    // is there already: one pixel beside it first.
    static std::string To(int x, int y) {
        return "mousemove " + std::to_string(x + 1) + " " + std::to_string(y) + " mousemove --sync " +
               std::to_string(x) + " " + std::to_string(y) + " ";
    }
    void Click(int x, int y, int count = 1) const {
        Sh(X("xdotool " + To(x, y) + "click --repeat " + std::to_string(count) + " --delay 80 1"));
    }
    void Move(int x, int y) const { Sh(X("xdotool " + To(x, y))); }

    static bool Until(const std::function<bool()>& cond, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (cond()) return true;
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    // The id of a visible window whose name matches, within the deadline; "" when none.
    std::string Window(const std::string& pattern, int ms = 20000) const {
        std::string id;
        Until([&] {
            std::string out;
            Sh(X("xdotool search --onlyvisible --name " + Quote(pattern) + " 2>/dev/null"), &out);
            id = out.substr(0, out.find('\n'));
            return !id.empty();
        }, ms);
        return id;
    }
    bool Gone(const std::string& pattern, int ms = 20000) const {
        return Until([&] {
            std::string out;
            Sh(X("xdotool search --onlyvisible --name " + Quote(pattern) + " 2>/dev/null"), &out);
            return out.empty();
        }, ms);
    }
    std::string FocusName() const {
        std::string out;
        Sh(X("xdotool getwindowfocus getwindowname 2>/dev/null"), &out);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    bool Focus(const std::string& name, int ms = 20000) const {
        return Until([&] { return FocusName() == name; }, ms);
    }
    Geometry Place(const std::string& id) const {
        std::string out;
        Sh(X("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"), &out);
        Geometry g;
        auto field = [&](const char* key) {
            size_t at = out.find(std::string(key) + "=");
            return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::strlen(key) + 1);
        };
        g.x = field("X"), g.y = field("Y"), g.w = field("WIDTH"), g.h = field("HEIGHT");
        return g;
    }
    // A dialog on the screen, its template's size in dialog units given; `b`
    // its frame's width (4 for a modal frame, 1 for a plain border).
    DialogPlace Dialog(const std::string& id, int cx, int cy, int b = 4) const {
        Geometry g = Place(id);
        DialogPlace d;
        d.x = g.x + b;
        d.y = g.y + b + 19;
        // The platform rounds each size down: the unit that gives this one.
        for (int u = 1; u < 64; ++u) {
            if (cx * u / 4 == g.w - 2 * b) d.ux = u;
            if (cy * u / 8 == g.h - 2 * b - 19) d.uy = u;
        }
        return d;
    }
    // How many visible windows have a name that matches.
    int Count(const std::string& pattern) const {
        std::string out;
        Sh(X("xdotool search --onlyvisible --name " + Quote(pattern) + " 2>/dev/null"), &out);
        return int(std::count(out.begin(), out.end(), '\n'));
    }

    // The root window as pixels; with a step name, also kept as
    // e2e/<road>-<bits>-<step>.png for a person to look at.
    bool Shot(Pnm* out, const std::string& step = "") {
        const std::string ppm = dir_.file("screen.ppm");
        if (Sh(X("import -window root -depth 8 " + Quote("ppm:" + ppm) + " 2>/dev/null")) != 0) return false;
        Pnm p;
        if (!testutil::ReadPnm(ppm, &p)) return false;
        if (!step.empty()) {
            const std::string name = ShotDir() + "/" + road_ + "-" + std::to_string(bits_) + "-" + step + ".png";
            Sh("convert " + Quote(ppm) + " " + Quote("png:" + name + ".part") + " && mv " + Quote(name + ".part") +
               " " + Quote(name));
        }
        std::remove(ppm.c_str());
        if (out) *out = std::move(p);
        return true;
    }
    // Painting has ended once two screenshots 250 ms apart are the same.
    bool Calm(Pnm* out = nullptr, int ms = 60000) {
        Pnm a, b;
        if (!Shot(&a)) return false;
        bool ok = Until([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (!Shot(&b)) return false;
            bool same = a.pixels == b.pixels;
            a = std::move(b);
            return same;
        }, ms);
        if (out) *out = std::move(a);
        return ok;
    }

    // Waits for a program to end; its exit status, -1 when it did not within ms.
    int WaitExit(pid_t pid, int ms = 30000) {
        int status = 0;
        bool ended = Until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
        if (!ended) return -1;
        programs_.erase(std::remove(programs_.begin(), programs_.end(), pid), programs_.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // One step of a road: its time, printed for the closing figures.
    void Timed(const std::string& step, const std::function<void()>& act) {
        auto t0 = Clock::now();
        act();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("[e2e] %s %d-bit %-28s %7.2f s\n", road_.c_str(), bits_, step.c_str(), s);
        std::fflush(stdout);
    }
    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

private:
    static void Stop(pid_t pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        if (Until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 2000)) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    testutil::ScratchDir dir_;
    std::string road_;
    int bits_;
    std::string display_;
    std::vector<pid_t> programs_;
    Clock::time_point started_;
};

// Required tools, as for any peer: missing ones fail under scripts/test.
#define E2E_REQUIRE_TOOLS()                                                                                     \
    do {                                                                                                        \
        std::string missing = testutil::MissingTools({"Xvfb", "xdotool", "xclip", "import", "convert", "giftopnm", \
                                                      "tifftopnm", "tgatoppm", "bmptopnm", "pcxtoppm"});       \
        if (!missing.empty()) {                                                                                 \
            if (testutil::PeersRequired()) FAIL() << "missing tools: " << missing;                              \
            GTEST_SKIP() << "missing tools: " << missing;                                                       \
        }                                                                                                       \
    } while (0)

}  // namespace e2e
