// What the frame tests record of the messages their windows get, and the
// window classes they make: a top-level class, an MDI frame and its children.
#pragma once

#include <mutex>
#include <string>
#include <vector>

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

}  // namespace framecheck
