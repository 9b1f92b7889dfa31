/*
 * Runs Xvfb and, on request, openbox as child processes, and inspects and drives their screen
 * through Xlib, xdotool and ImageMagick's import. StartServer comes first: it fills the state that
 * the rest reads, above all g_display, through which each query opens a short-lived connection of
 * its own. StartManager needs a running server, and StopServer ends the manager before the server.
 * Driver plays a list of steps on a second thread, polling each step's condition with WaitFor
 * before its screenshot and input, so the test's thread stays free to run the message loop.
 */
#include "tests/support/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/testutil.h"

namespace xtest {

namespace {

// Zero means no server. It is set only once a client has connected, so a failed attempt leaves it
// zero.
pid_t g_server = 0;
pid_t g_manager = 0;
Display* g_keep = nullptr;   // held open: the server resets when its last client leaves
std::string g_display;

using Clock = std::chrono::steady_clock;

// Reads the display number Xvfb writes once it listens; false after ms or when it exits.
bool ReadDisplayNumber(int fd, pid_t pid, int ms, std::string* number) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buf[16];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 100 ms, so that a child that has exited is noticed long before the
        // deadline.
        int r = ::poll(&p, 1, 100);
        if (r > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return false;   // it closed the pipe without a number: it failed
            // The number may come in pieces, "9" and then "9\n"; only the newline tells that it is
            // whole.
            number->append(buf, size_t(n));
            if (number->find('\n') != std::string::npos) return true;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    }
    return false;
}

// Used for openbox as well. The wait has no deadline: it returns when the child has ended, and
// reaps it so that no zombie stays.
void EndServer(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string StartOnce(const char* screen, bool platform) {
    int fds[2];
    // Close-on-exec keeps the pipe's read end out of the started Xvfb.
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
    // The parent's write end is closed before this test, so that a child that dies leaves no
    // writer and the read sees end of file instead of waiting.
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
    // atoi stops at the newline: "99\n" gives ":99".
    const std::string display = ":" + std::to_string(std::atoi(number.c_str()));
    // It listens once the number is written: the first client is the proof.
    const auto end = Clock::now() + std::chrono::seconds(10);
    Display* d = nullptr;
    // Connecting is tried before the clock is read, so at least one attempt is made. A server that
    // exits meanwhile is reaped by the waitpid below and needs no EndServer.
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
    // The state above is set in either mode, since the Xlib helpers go by g_display and not by
    // DISPLAY. The variables below must be set before the platform chooses its backend.
    if (!platform) return "";
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("VORN_BACKEND", "x11", 1);
    ::unsetenv("VORN_SCREEN");
    ::unsetenv("VORN_DISPLAY_BITS");
    return "";
}

// A connection of the calling thread's own: the helpers run on a driver's
// thread as well as the test's.
struct Connection {
    // Null when the server cannot be reached; each user checks it before any other Xlib call.
    Display* d = XOpenDisplay(g_display.c_str());
    ~Connection() {
        if (d) XCloseDisplay(d);
    }
};

}  // namespace

std::string StartServer(const char* screen, bool platform) {
    // A server already running is kept as it is: the screen and platform arguments of a second
    // call have no effect.
    if (g_server) return "";
    if (!testutil::HaveTool("Xvfb")) return "Xvfb missing";
    std::string why;
    // A failed attempt leaves no state behind, so the next starts afresh; the caller gets the
    // reason of the last one.
    for (int attempt = 0; attempt < 3; ++attempt)
        if ((why = StartOnce(screen, platform)).empty()) return "";
    return why;
}

void StopServer() {
    StopManager();
    // Closed while the server still lives: Xlib's default handler for a broken connection ends the
    // whole process.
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
    // XQueryTree gives the children bottom to top, the order that WindowAt relies on.
    if (!XQueryTree(c.d, root, &root_ret, &parent_ret, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(c.d, kids[i], &a) || a.map_state != IsViewable) continue;
        // The parent is the root here, so the attributes' x and y are already screen coordinates.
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

// Looks at the root's direct children only; a title inside a window manager's frame needs
// FindWindow.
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
    // The mask keeps the top byte zero, so that even white, 0x00FFFFFF, differs from the
    // 0xFFFFFFFF of a failure.
    uint32_t v = uint32_t(XGetPixel(img, 0, 0) & 0xFFFFFF);
    XDestroyImage(img);
    return v;
}

bool WaitFor(const std::function<bool()>& cond, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Asked before the clock, so cond runs at least once even with ms 0. A slow cond can
        // overrun the deadline, since nothing interrupts it.
        if (cond()) return true;
        if (Clock::now() >= end) return false;
        ::usleep(10000);
    }
}

namespace {

// Depth-first through the tree: the first viewable window with that name.
bool FindUnder(Display* d, Window w, const std::string& name, Window* found) {
    XWindowAttributes a;
    // A window that is not viewable has no viewable descendants, so its whole subtree is skipped.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    char* n = nullptr;
    bool match = XFetchName(d, w, &n) && n && name == n;
    if (n) XFree(n);
    if (match) {
        *found = w;
        return true;
    }
    Window root_ret, parent_ret, *kids = nullptr;
    unsigned count = 0;
    bool got = false;
    if (XQueryTree(d, w, &root_ret, &parent_ret, &kids, &count))
        for (unsigned i = count; i-- > 0 && !got;) got = FindUnder(d, kids[i], name, found);   // the top first
    if (kids) XFree(kids);
    return got;
}

// One item of a property of format 32; false when absent.
bool Long32(Display* d, Window w, const char* property, Atom type, unsigned long* value) {
    Atom got_type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // On a type mismatch the call still returns Success, with the actual type and no items, hence
    // the checks of type, format and count.
    bool ok = XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1, False, type, &got_type, &format, &count,
                                 &after, &data) == Success &&
              got_type == type && format == 32 && count == 1;
    // Xlib hands out items of format 32 as C longs, even where a long has 64 bits.
    if (ok) *value = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    return ok;
}

// Stands in for Xlib's default handler, which ends the process on an error such as a window that
// has gone. The handler is process-wide, so each user puts the old one back.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

TopWindow FindWindow(const std::string& name) {
    TopWindow found{0, "", 0, 0, 0, 0};
    Connection c;
    if (c.d == nullptr) return found;
    auto old = XSetErrorHandler(IgnoreErrors);   // windows may go while we look
    Window w = 0, child;
    XWindowAttributes a;
    if (FindUnder(c.d, DefaultRootWindow(c.d), name, &w) && XGetWindowAttributes(c.d, w, &a)) {
        int x = 0, y = 0;
        // Inside a frame the attributes' x and y are relative to the frame: a window at (1, 20) in
        // a borderless frame at (100, 50) lies at (101, 70) on the screen.
        XTranslateCoordinates(c.d, w, DefaultRootWindow(c.d), 0, 0, &x, &y, &child);
        found = TopWindow{w, name, x, y, a.width, a.height};
    }
    // Errors arrive later than the requests that caused them; the sync brings them in while they
    // are still ignored.
    XSync(c.d, False);
    XSetErrorHandler(old);
    return found;
}

int WmState(unsigned long id) {
    Connection c;
    if (c.d == nullptr) return 0;
    Atom type = XInternAtom(c.d, "WM_STATE", False);
    auto old = XSetErrorHandler(IgnoreErrors);
    unsigned long state = 0;
    Atom got_type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The property's type is the WM_STATE atom itself, and its first item is the state. A window
    // that has gone gives 0, just as an unmanaged one does.
    if (XGetWindowProperty(c.d, id, type, 0, 2, False, type, &got_type, &format, &count, &after, &data) == Success &&
        got_type == type && format == 32 && count >= 1)
        state = reinterpret_cast<unsigned long*>(data)[0];
    if (data) XFree(data);
    XSync(c.d, False);
    XSetErrorHandler(old);
    return int(state);
}

std::string TextProperty(unsigned long id, const char* property) {
    Connection c;
    if (c.d == nullptr) return "";
    auto old = XSetErrorHandler(IgnoreErrors);
    std::string out;
    Atom got_type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The length counts units of four bytes, so at most 4096 bytes are read and a longer text is
    // cut.
    if (XGetWindowProperty(c.d, id, XInternAtom(c.d, property, False), 0, 1024, False, AnyPropertyType, &got_type,
                           &format, &count, &after, &data) == Success &&
        got_type != None && format == 8) {
        char* type_name = XGetAtomName(c.d, got_type);
        // Built with the count, so that zero bytes inside the property are kept.
        out = std::string(type_name ? type_name : "?") + "\t" + std::string(reinterpret_cast<char*>(data), count);
        if (type_name) XFree(type_name);
    }
    if (data) XFree(data);
    XSync(c.d, False);
    XSetErrorHandler(old);
    return out;
}

bool ManagerRunning() {
    Connection c;
    if (c.d == nullptr) return false;
    auto old = XSetErrorHandler(IgnoreErrors);
    // The check window names itself: a stale property of a manager gone does not.
    unsigned long check = 0, self = 0;
    // The order matters: the second lookup uses the window the first one found. The selection
    // loses its owner when the manager's connection ends.
    bool ok = Long32(c.d, DefaultRootWindow(c.d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check) &&
              Long32(c.d, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &self) && self == check &&
              XGetSelectionOwner(c.d, XInternAtom(c.d, "WM_S0", False)) != None;
    XSync(c.d, False);
    XSetErrorHandler(old);
    return ok;
}

namespace {

void EndManager() {
    if (g_manager) EndServer(g_manager);
    g_manager = 0;
}

// A window mapped gets the manager's WM_STATE once its loop handles requests.
// One mapped while it still starts may be passed over for good: each probe
// has a while, then the next is mapped.
bool ManagerManages() {
    Connection c;
    if (c.d == nullptr) return false;
    const auto end = Clock::now() + std::chrono::seconds(20);
    bool managed = false;
    while (!managed && Clock::now() < end) {
        Window probe = XCreateSimpleWindow(c.d, DefaultRootWindow(c.d), 0, 0, 8, 8, 0, 0, 0);
        XStoreName(c.d, probe, "vorn-manager-probe");
        XMapWindow(c.d, probe);
        // WmState asks over another connection, so the map request must have reached the server
        // before the polling starts.
        XSync(c.d, False);
        const unsigned long id = probe;
        // One second for each probe within the 20 seconds makes about twenty tries.
        managed = WaitFor([id] { return WmState(id) == 1; }, 1000);
        XDestroyWindow(c.d, probe);
        XSync(c.d, False);
    }
    // Gone from the screen before the test's own windows come.
    return managed && WaitFor([] { return FindWindow("vorn-manager-probe").id == 0; }, 10000);
}

}  // namespace

std::string StartManager() {
    if (g_manager) return "";
    if (!g_server) return "no X server for the window manager";
    if (!testutil::HaveTool("openbox")) return "openbox missing";
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("DISPLAY", g_display.c_str(), 1);
        ::execlp("openbox", "openbox", "--sm-disable", nullptr);
        ::_exit(127);
    }
    if (pid < 0) return "fork failed";
    // Set before the manager is known to work, so that EndManager can stop it if it never does.
    g_manager = pid;
    bool exited = false;
    bool up = WaitFor(
        [&] {
            // This reaps the child. The true result ends the polling at once, so waitpid is not
            // called again for an id that is gone.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) exited = true;
            return exited || ManagerRunning();
        },
        20000);
    if (exited) {
        // Only cleared, not signalled: the child is already reaped, and its id may belong to
        // another process.
        g_manager = 0;
        return "openbox exited on " + g_display;
    }
    if (!up || !ManagerManages()) {
        EndManager();
        return "openbox never took the screen of " + g_display;
    }
    return "";
}

void StopManager() { EndManager(); }


// Milliseconds are rounded up to whole seconds: 2500 becomes 3, and 1 becomes 1 rather than 0,
// which timeout takes as no limit. The tool finds its server through DISPLAY, and its error output
// goes into out too.
int Xdotool(const std::string& args, int ms, std::string* out) {
    // timeout ends an xdotool that waits on a window that never comes.
    return testutil::Run("timeout -k 1 " + std::to_string((ms + 999) / 1000) + " xdotool " + args + " 2>&1", out);
}

bool Screenshot(const std::string& name) {
    const char* dir = std::getenv("VORN_SCREENSHOT_DIR");
    // Unset or empty means that no pictures are wanted, which counts as success.
    if (dir == nullptr || *dir == 0) return true;
    // Renamed into place whole: suites side by side share the directory.
    const std::string png = std::string(dir) + "/" + name + ".png", part = png + "." + std::to_string(::getpid()) + ".part";
    // The "png:" prefix names the format, which the ending ".part" would not tell.
    bool ok = testutil::Run("timeout 20 import -window root " + testutil::Quote("png:" + part) + " 2>&1") == 0 &&
              std::rename(part.c_str(), png.c_str()) == 0;
    // Clears a partial file after a failure; after a successful rename there is nothing under this
    // name.
    std::remove(part.c_str());
    return ok;
}

// The space at the end lets a further command be appended, as Drag does with "mousedown 1".
std::string At(int x, int y) { return "mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " "; }

std::vector<Step> Drag(int x0, int y0, int x1, int y1, const std::function<bool()>& ready,
                       const std::function<bool(int)>& moved) {
    std::vector<Step> steps{{"ready for the press", ready, At(x0, y0) + "mousedown 1", ""}};
    // Multiplying before dividing makes the last move land exactly on the end point: from 0 to 10
    // the moves go to 2, 5, 7 and 10. Move k waits for moved(k - 1), so no move is sent before the
    // program has had the one before.
    for (int k = 1; k <= 4; ++k)
        steps.push_back(Step{k == 1 ? "the press received" : "move " + std::to_string(k - 1) + " received",
                             [moved, k] { return moved(k - 1); },
                             At(x0 + (x1 - x0) * k / 4, y0 + (y1 - y0) * k / 4), ""});
    steps.push_back(Step{"the last move received", [moved] { return moved(4); }, "mouseup 1", ""});
    return steps;
}

void Driver::Start(std::vector<Step> steps, int ms_per_step) {
    // Joins the thread of an earlier run first: assigning to a thread that is still joinable would
    // end the process, and the flags may be reset only when nobody uses them.
    Finish();
    done_ = false;
    stop_ = false;
    failed_.clear();
    thread_ = std::thread([this, steps = std::move(steps), ms_per_step] {
        for (const Step& s : steps) {
            // stop_ is part of the condition so that Finish cuts a wait short. The result is then
            // true without the step being ready, which is why stop_ is tested before ready.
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
            std::string said;
            if (!s.xdotool.empty() && Xdotool(s.xdotool, 10000, &said) != 0) {
                failed_ = "xdotool failed: " + s.what + " (" + s.xdotool + "): " + said;
                break;
            }
        }
        // A failed step can leave the program inside a menu's or a dialog's own
        // loop, which the waiting test cannot leave: Esc unwinds them, so the
        // failure is reported instead of hanging until the run's timeout.
        if (!failed_.empty())
            for (int i = 0; i < 3; ++i) Xdotool("key Escape", 2000, nullptr);
        // Set last, after failed_ and the Esc keys, so whoever sees Done() knows that no more
        // input comes.
        done_ = true;
    });
}

std::string Driver::Finish() {
    if (thread_.joinable()) {
        // Ends a wait for readiness early, but a screenshot or xdotool under way is finished
        // first. failed_ is read only after the join, so it needs no lock, and a second call
        // returns the same text.
        stop_ = true;
        thread_.join();
    }
    return failed_;
}

}  // namespace xtest
