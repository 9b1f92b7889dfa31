#include "tests/support/xserver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/support/testutil.h"

namespace xtest {

namespace {

pid_t g_server = 0;
Display* g_keep = nullptr;   // held open: the server resets when its last client leaves
std::string g_display;

using Clock = std::chrono::steady_clock;

// Reads the display number Xvfb writes once it listens; false after ms or when it exits.
bool ReadDisplayNumber(int fd, pid_t pid, int ms, std::string* number) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buf[16];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return false;   // it closed the pipe without a number: it failed
            number->append(buf, size_t(n));
            if (number->find('\n') != std::string::npos) return true;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    }
    return false;
}

void EndServer(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string StartOnce(const char* screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 3);   // a fixed number, free of O_CLOEXEC
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return "fork failed";
    }
    std::string number;
    bool listening = ReadDisplayNumber(fds[0], pid, 20000, &number);
    ::close(fds[0]);
    if (!listening) {
        EndServer(pid);
        return "Xvfb gave no display number";
    }
    const std::string display = ":" + std::to_string(std::atoi(number.c_str()));
    // It listens once the number is written: the first client is the proof.
    const auto end = Clock::now() + std::chrono::seconds(10);
    Display* d = nullptr;
    while ((d = XOpenDisplay(display.c_str())) == nullptr && Clock::now() < end) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return "Xvfb on " + display + " exited";
        ::usleep(20000);
    }
    if (d == nullptr) {
        EndServer(pid);
        return "Xvfb on " + display + " takes no connection";
    }
    g_server = pid;
    g_keep = d;
    g_display = display;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("VORN_BACKEND", "x11", 1);
    ::unsetenv("VORN_SCREEN");
    ::unsetenv("VORN_DISPLAY_BITS");
    return "";
}

// A connection of the calling thread's own: the helpers run on a driver's
// thread as well as the test's.
struct Connection {
    Display* d = XOpenDisplay(g_display.c_str());
    ~Connection() {
        if (d) XCloseDisplay(d);
    }
};

}  // namespace

std::string StartServer(const char* screen) {
    if (g_server) return "";
    if (!testutil::HaveTool("Xvfb")) return "Xvfb missing";
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt)
        if ((why = StartOnce(screen)).empty()) return "";
    return why;
}

void StopServer() {
    if (g_keep) XCloseDisplay(g_keep);
    g_keep = nullptr;
    if (g_server) EndServer(g_server);
    g_server = 0;
}

bool ServerRunning() { return g_server != 0; }
const std::string& DisplayName() { return g_display; }

std::vector<TopWindow> Windows() {
    std::vector<TopWindow> out;
    Connection c;
    if (c.d == nullptr) return out;
    Window root = DefaultRootWindow(c.d), root_ret, parent_ret, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(c.d, root, &root_ret, &parent_ret, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(c.d, kids[i], &a) || a.map_state != IsViewable) continue;
        TopWindow w{kids[i], "", a.x, a.y, a.width, a.height};
        char* name = nullptr;
        if (XFetchName(c.d, kids[i], &name) && name) {
            w.name = name;
            XFree(name);
        }
        out.push_back(w);
    }
    if (kids) XFree(kids);
    return out;
}

bool WindowShown(const std::string& name) {
    for (const TopWindow& w : Windows())
        if (w.name == name) return true;
    return false;
}

TopWindow WindowAt(int x, int y) {
    TopWindow found{0, "", 0, 0, 0, 0};
    for (const TopWindow& w : Windows())
        if (x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height) found = w;   // the last is on top
    return found;
}

uint32_t Pixel(int x, int y) {
    Connection c;
    if (c.d == nullptr) return 0xFFFFFFFFu;
    XImage* img = XGetImage(c.d, DefaultRootWindow(c.d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return 0xFFFFFFFFu;
    uint32_t v = uint32_t(XGetPixel(img, 0, 0) & 0xFFFFFF);
    XDestroyImage(img);
    return v;
}

bool WaitFor(const std::function<bool()>& cond, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (cond()) return true;
        if (Clock::now() >= end) return false;
        ::usleep(10000);
    }
}

int Xdotool(const std::string& args, int ms) {
    // timeout ends an xdotool that waits on a window that never comes.
    return testutil::Run("timeout -k 1 " + std::to_string((ms + 999) / 1000) + " xdotool " + args + " 2>&1");
}

bool Screenshot(const std::string& name) {
    const char* dir = std::getenv("VORN_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0) return true;
    return testutil::Run("timeout 20 import -window root " + testutil::Quote(std::string(dir) + "/" + name + ".png") +
                         " 2>&1") == 0;
}

void Driver::Start(std::vector<Step> steps, int ms_per_step) {
    Finish();
    done_ = false;
    stop_ = false;
    failed_.clear();
    thread_ = std::thread([this, steps = std::move(steps), ms_per_step] {
        for (const Step& s : steps) {
            bool ready = !s.ready || WaitFor([&] { return stop_ || s.ready(); }, ms_per_step);
            if (stop_) {
                failed_ = "stopped before: " + s.what;
                break;
            }
            if (!ready) {
                failed_ = "never came about: " + s.what;
                break;
            }
            if (!s.screenshot.empty() && !Screenshot(s.screenshot)) {
                failed_ = "no screenshot: " + s.screenshot;
                break;
            }
            if (!s.xdotool.empty() && Xdotool(s.xdotool) != 0) {
                failed_ = "xdotool failed: " + s.what + " (" + s.xdotool + ")";
                break;
            }
        }
        done_ = true;
    });
}

std::string Driver::Finish() {
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
    return failed_;
}

}  // namespace xtest
