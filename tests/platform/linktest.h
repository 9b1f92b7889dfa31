// Helpers of the tests that run two real programs on one link: finding a
// window by class as the programs do, pumping until something holds, and
// ending whatever child a failed test left behind.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/link.h"
#include "platform/user.h"

namespace linktest {

inline HWND FindByClass(const char* cls) {
    struct Find { const char* cls; HWND found; } f{cls, 0};
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
            auto* find = static_cast<Find*>(LParamToPtr(l));
            char name[20];
            GetClassName(h, name, sizeof name);
            if (std::strcmp(name, find->cls) != 0) return TRUE;
            find->found = h;
            return FALSE;
        },
        PtrToLParam(&f));
    return f.found;
}

// Dispatches until done() holds or 15 s have passed.
inline bool PumpUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG m;
        bool any = false;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            any = true;
            if (m.message == WM_QUIT) continue;
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        if (!any) LinkWait(20);
    }
    return true;
}

// The other program's life: its main window of class "VornDemoClass" and a
// real message loop without a test hook, so that an idle GetMessage waits
// for the starter. The alarm ends a child that its starter lost. False when
// the window could not be made.
inline bool RunOtherProgram(WNDPROC proc, const char* title, int x, int y, HBRUSH background = 0) {
    alarm(30);
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = 4;
    wc.hbrBackground = background;
    wc.lpszClassName = "VornDemoClass";
    if (RegisterClass(&wc) == 0) return false;
    if (CreateWindow("VornDemoClass", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 300, 200, 0, 0, 0, nullptr) == 0)
        return false;
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return true;
}

// Ends every other program still listed in the link's registry.
inline void KillOthers() {
    std::string dir = LinkDirectory();
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid > 0 && pid != getpid() && std::strstr(e->d_name, ".win")) {
            kill(pid_t(pid), SIGKILL);
            waitpid(pid_t(pid), nullptr, 0);
        }
    }
    closedir(d);
}

}  // namespace linktest
