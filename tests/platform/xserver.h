// An Xvfb of the test's own, optionally with a window manager on it, and
// xdotool scripts run beside the program's message loop.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/testapi.h"
#include "platform/user.h"
#include "tests/support/testutil.h"

namespace xserver {

inline pid_t& ServerPid() {
    static pid_t pid = 0;
    return pid;
}
inline pid_t& ManagerPid() {
    static pid_t pid = 0;
    return pid;
}

// Xvfb picks a free display and writes its number to a pipe.
inline bool StartOnce() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[16] = {};
    ssize_t n = pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
    close(fds[0]);
    if (n <= 0) {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
        return false;
    }
    std::string display = ":" + std::to_string(std::atoi(buf));
    for (int i = 0; i < 40; ++i) {
        if (Display* d = XOpenDisplay(display.c_str())) {
            XCloseDisplay(d);
            ServerPid() = pid;
            setenv("DISPLAY", display.c_str(), 1);
            setenv("VORN_BACKEND", "x11", 1);
            return true;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        usleep(50000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return false;
}

// Whether the root names an EWMH window manager's check window.
inline bool ManagerRunning() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                 &data) == Success && count == 1;
    if (data) XFree(data);
    XCloseDisplay(d);
    return ok;
}

inline bool StartManager() {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("openbox", "openbox", "--sm-disable", nullptr);
        _exit(127);
    }
    if (pid < 0) return false;
    ManagerPid() = pid;
    for (int i = 0; i < 300; ++i) {
        if (ManagerRunning()) {
            usleep(300000);   // the rest of its start
            return true;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        usleep(50000);
    }
    return false;
}

inline bool Start(bool with_manager) {
    if (!testutil::HaveTool("Xvfb") || !testutil::HaveTool("xdotool")) return false;
    if (with_manager && !testutil::HaveTool("openbox")) return false;
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) up = StartOnce();
    if (!up || !with_manager) return up;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (StartManager()) return true;
        if (ManagerPid() > 0) kill(ManagerPid(), SIGTERM), waitpid(ManagerPid(), nullptr, 0), ManagerPid() = 0;
    }
    return false;
}

inline void Stop();

// The server of a test binary, started once for it.
class Environment : public ::testing::Environment {
public:
    explicit Environment(bool with_manager) : with_manager_(with_manager) {}
    void SetUp() override { started = Start(with_manager_); }
    void TearDown() override {
        TestCloseBackend();
        Stop();
    }
    bool started = false;

private:
    bool with_manager_;
};

inline void Stop() {
    for (pid_t* p : {&ManagerPid(), &ServerPid()}) {
        if (*p <= 0) continue;
        kill(*p, SIGTERM);
        waitpid(*p, nullptr, 0);
        *p = 0;
    }
}

// With VORN_SCREENSHOT_DIR set, the screen as PNG for a person to look at.
inline std::string Snapshot(const std::string& name) {
    const char* dir = std::getenv("VORN_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0) return "";
    return "import -window root " + testutil::Quote(std::string(dir) + "/" + name + ".png") + " 2>/dev/null; ";
}

inline std::string At(int x, int y) { return "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + "; "; }
inline std::string Pause(double seconds = 0.15) { return "sleep " + std::to_string(seconds) + "; "; }
// A press, a few moves, a release: a person's drag.
inline std::string DragScript(int x0, int y0, int x1, int y1) {
    std::string s = At(x0, y0) + Pause(0.1) + "xdotool mousedown 1; " + Pause(0.1);
    for (int k = 1; k <= 4; ++k) s += At(x0 + (x1 - x0) * k / 4, y0 + (y1 - y0) * k / 4) + Pause(0.05);
    return s + Pause(0.1) + "xdotool mouseup 1; " + Pause(0.3);
}
inline std::string ClickScript(int x, int y) { return At(x, y) + Pause(0.1) + "xdotool click 1; " + Pause(0.3); }
inline std::string DoubleClickScript(int x, int y) {
    return At(x, y) + Pause(0.1) + "xdotool click --repeat 2 --delay 80 1; " + Pause(0.3);
}

// Runs a shell script of xdotool steps while the program's loop runs, until
// the script has ended and the loop has settled, or a time limit.
inline bool RunScript(const std::string& script, int limit_ms = 15000) {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("sh", "sh", "-c", script.c_str(), nullptr);
        _exit(127);
    }
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    bool done = false;
    int status = 0;
    long ended = -1;
    while (elapsed() < limit_ms) {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        if (!done && waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
            ended = long(elapsed());
        }
        if (done && elapsed() - ended > 200) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(2000);
    }
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return false;
}

// Lets the loop take what the server has for a moment.
inline void Settle(int ms = 300) { RunScript(Pause(ms / 1000.0)); }

}  // namespace xserver
