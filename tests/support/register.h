// What fixtures register before every test while the platform keeps it for the
// whole process (window classes survive TestReset): registered the first time,
// found again after that.
#pragma once

#include <set>
#include <utility>

#include "platform/user.h"

namespace testutil {

// True once the class is there with this window procedure: registered now, or
// by an earlier test of the process.
inline bool EnsureWindowClass(const WNDCLASS& wc) {
    WNDCLASS there{};
    if (GetClassInfo(wc.hInstance, wc.lpszClassName, &there)) return there.lpfnWndProc == wc.lpfnWndProc;
    return RegisterClass(&wc) != 0;
}

inline bool EnsureWindowClass(const char* name, WNDPROC proc, HBRUSH background = 0) {
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return EnsureWindowClass(wc);
}

// A resource table is registered for its instance only once.
inline void RegisterResourcesOnce(HINSTANCE instance, const ResourceEntry* table, int count) {
    static std::set<std::pair<HINSTANCE, const ResourceEntry*>> done;
    if (done.insert({instance, table}).second) RegisterResources(instance, table, count);
}

}  // namespace testutil
