// What the frame tests record of the messages their windows get, and the
// window classes they make: a top-level class, an MDI frame and its children.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mdi.h"
#include "platform/testapi.h"
#include "platform/user.h"

namespace framecheck {

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}

// The X tests' driver reads the log from its own thread.
inline std::mutex& LogLock() {
    static std::mutex lock;
    return lock;
}

inline void Record(HWND h, UINT m, WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> hold(LogLock());
    Log().push_back(Seen{h, m, w, l});
}

inline void Clear() {
    std::lock_guard<std::mutex> hold(LogLock());
    Log().clear();
}

// From any thread: the last message of that kind to h, false when none came.
inline bool LastTo(HWND h, UINT message, Seen* out) {
    std::lock_guard<std::mutex> hold(LogLock());
    for (auto it = Log().rbegin(); it != Log().rend(); ++it)
        if (it->hwnd == h && it->message == message) {
            *out = *it;
            return true;
        }
    return false;
}

inline const Seen* Last(UINT message) {
    for (auto it = Log().rbegin(); it != Log().rend(); ++it)
        if (it->message == message) return &*it;
    return nullptr;
}

inline RECT Rect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return r;
}

// Classes prefix, prefix + "Mdi" and prefix + "Child", registered once.
inline void Register(const std::string& prefix, WNDPROC top, WNDPROC frame, WNDPROC child) {
    static std::vector<std::string> done;
    for (const std::string& d : done)
        if (d == prefix) return;
    done.push_back(prefix);
    static std::vector<std::string> names;
    names.push_back(prefix);
    names.push_back(prefix + "Mdi");
    names.push_back(prefix + "Child");
    const WNDPROC procs[3] = {top, frame, child};
    for (int i = 0; i < 3; ++i) {
        WNDCLASS wc{};
        wc.lpfnWndProc = procs[i];
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        wc.hCursor = LoadCursor(0, IDC_ARROW);
        wc.lpszClassName = names[names.size() - 3 + size_t(i)].c_str();
        RegisterClass(&wc);
    }
}

// Recorded once DefWindowProc has done a WM_SYSCOMMAND: a drag or a button's loop is over.
constexpr UINT kCommandDone = WM_USER + 1;

// The X tests' windows: their size, place, close and commands recorded, and
// when each command is done.
inline void RecordFrameMessage(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SIZE || m == WM_MOVE || m == WM_CLOSE || m == WM_SYSCOMMAND) Record(h, m, w, l);
}
inline LRESULT CALLBACK_RecordedTop(HWND h, UINT m, WPARAM w, LPARAM l) {
    RecordFrameMessage(h, m, w, l);
    LRESULT r = DefWindowProc(h, m, w, l);
    if (m == WM_SYSCOMMAND) Record(h, kCommandDone, w, l);
    return r;
}
inline LRESULT CALLBACK_RecordedChild(HWND h, UINT m, WPARAM w, LPARAM l) {
    RecordFrameMessage(h, m, w, l);
    LRESULT r = DefMDIChildProc(h, m, w, l);
    if (m == WM_SYSCOMMAND) Record(h, kCommandDone, w, l);
    return r;
}

// For the driver's thread: that message has come to h.
inline std::function<bool()> Got(HWND h, UINT message) {
    return [h, message] {
        Seen s;
        return LastTo(h, message, &s);
    };
}
// The last WM_SIZE to h was of that kind.
inline bool SizedAs(HWND h, WPARAM kind) {
    Seen s;
    return LastTo(h, WM_SIZE, &s) && s.wParam == kind;
}

// After a corner drag: h is width x height, its last WM_SIZE gave its client
// size, and the screen shows the frame's corner at the new bottom right.
inline void ExpectSized(HWND h, int width, int height) {
    const RECT r = Rect(h);
    EXPECT_EQ(r.right - r.left, width);
    EXPECT_EQ(r.bottom - r.top, height);
    const Seen* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    RECT c;
    GetClientRect(h, &c);
    EXPECT_EQ(LOWORD(size->lParam), c.right);
    EXPECT_EQ(HIWORD(size->lParam), c.bottom);
    EXPECT_EQ(TestScreenPixel(r.right - 1, r.bottom - 1), GetSysColor(COLOR_WINDOWFRAME));
}

// A colour as the X server's pixel, 0xRRGGBB.
inline uint32_t Rgb(COLORREF c) { return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c); }

// A 600 x 450 MDI frame of the prefix's classes at (x, y) with its menu bar,
// its client filling it and one 200 x 150 child "Child" at (10, 10).
inline HWND MakeMdi(const std::string& prefix, HMENU bar, int x, int y, HWND* client, HWND* child) {
    HWND frame = CreateWindow((prefix + "Mdi").c_str(), "Frame", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, x, y,
                              600, 450, 0, bar, 0, nullptr);
    CLIENTCREATESTRUCT ccs{0, 500};
    RECT fc;
    GetClientRect(frame, &fc);
    *client = CreateWindow("mdiclient", "", WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, fc.right, fc.bottom, frame, 0, 0,
                           &ccs);
    const std::string child_class = prefix + "Child";
    MDICREATESTRUCT mc{child_class.c_str(), "Child", 0, 10, 10, 200, 150, 0, 0};
    *child = HWND(SendMessage(*client, WM_MDICREATE, 0, PtrToLParam(&mc)));
    return frame;
}

}  // namespace framecheck
