// An X server of a test's own, and what a person does on it: wait for a
// window, look at a pixel, take a screenshot, move the mouse and type with
// xdotool. Every wait has a deadline; none is a fixed sleep.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace xtest {

// Starts Xvfb on a display number it picks itself (-displayfd, so that suites
// running side by side never share one) and returns once it accepts a
// connection; DISPLAY and VORN_BACKEND then point the platform at it. One
// connection stays open until StopServer so that the server never resets
// between clients. Empty when running, else what went wrong. With platform
// false the environment is left alone: the server is for the programs the
// test starts, and this process's platform stays where it was.
std::string StartServer(const char* screen = "1024x768x24", bool platform = true);
// Ends the server (close the platform's connection first).
void StopServer();
bool ServerRunning();
const std::string& DisplayName();   // ":N"

// A mapped top-level window of the server.
struct TopWindow {
    unsigned long id;
    std::string name;
    int x, y, width, height;
};
// Mapped top-level windows, bottom to top.
std::vector<TopWindow> Windows();
bool WindowShown(const std::string& name);
// The top-level window under a point of the screen; empty name when none.
TopWindow WindowAt(int x, int y);
// A mapped window of that title anywhere in the tree (inside a window
// manager's frame too), its place in root coordinates; id 0 when none.
TopWindow FindWindow(const std::string& name);
// Its ICCCM WM_STATE: 1 normal, 3 iconic, 0 when it has none (unmanaged).
int WmState(unsigned long id);
// A text property (WM_NAME, _NET_WM_NAME) as its type and bytes, "TYPE\tbytes";
// empty when it has none.
std::string TextProperty(unsigned long id, const char* property);

// A window manager (openbox) on the server, returning once it has taken the
// screen: the root names its check window and a window mapped then is managed.
// Empty when it runs, else what went wrong.
std::string StartManager();
void StopManager();
bool ManagerRunning();
// The root window's pixel as 0xRRGGBB; 0xFFFFFFFF when unreadable.
uint32_t Pixel(int x, int y);

// Polls cond until it holds or ms pass; does not run the test's message loop.
bool WaitFor(const std::function<bool()>& cond, int ms = 10000);

// Runs xdotool with the arguments, ended after ms: its exit status, -1 when it
// did not finish; what it printed in *out when given.
int Xdotool(const std::string& args, int ms = 10000, std::string* out = nullptr);
// With VORN_SCREENSHOT_DIR set (scripts/test sets it), saves the screen there as
// name.png for a person to look at; false only when that failed.
bool Screenshot(const std::string& name);

// Input given beside the test's own loop, as a person gives it: each step
// waits until what it needs is on the screen (or has happened), then acts.
struct Step {
    std::string what;                    // for the failure message
    std::function<bool()> ready;         // runs on the driver's thread; empty: at once
    std::string xdotool;                 // arguments, or empty
    std::string screenshot;              // taken once ready, before the input; or empty
};

// A person's drag from (x0, y0) to (x1, y1): press once ready holds, four
// moves, release. moved(0) tells that the press has reached the program,
// moved(k) that the k-th move has; each waits on the one before.
std::vector<Step> Drag(int x0, int y0, int x1, int y1, const std::function<bool()>& ready,
                       const std::function<bool(int)>& moved);
// A point as xdotool's mousemove to it, waiting until the pointer is there.
std::string At(int x, int y);

class Driver {
public:
    Driver() = default;
    ~Driver() { Finish(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    void Start(std::vector<Step> steps, int ms_per_step = 10000);
    // Waits for the driver to end (stopping it if it still waits); the step
    // that never became ready or whose input failed, or empty.
    std::string Finish();
    bool Done() const { return done_; }

private:
    std::thread thread_;
    std::atomic<bool> done_{false}, stop_{false};
    std::string failed_;
};

}  // namespace xtest
