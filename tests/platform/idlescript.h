// A script for the headless idle hook: each turn runs the next step on the
// active window (a step queues input, which the running loop then delivers);
// when the steps are used up the loop runs dry and ends.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/testapi.h"
#include "platform/testui.h"

namespace idlescript {

using Step = std::function<void(HWND)>;

inline std::vector<Step>& Steps() {
    static std::vector<Step> steps;
    return steps;
}
inline size_t& Next() {
    static size_t next = 0;
    return next;
}

inline bool Turn() {
    if (Next() >= Steps().size()) return false;
    Steps()[Next()++](GetActiveWindow());
    return true;
}

// Installs the steps as the idle hook.
inline void Start(std::vector<Step> steps) {
    Steps() = std::move(steps);
    Next() = 0;
    TestSetIdleHook(Turn);
}

inline void Clear() {
    Steps().clear();
    Next() = 0;
}

// A program test's fresh headless session: no windows, no message boxes, no
// script; and its end, the script unhooked and the session's windows gone.
inline void Fresh() {
    TestReset();
    TestMessageBoxReset();
    Clear();
}
inline void End() {
    TestSetIdleHook(nullptr);
    TestReset();
}

}  // namespace idlescript
