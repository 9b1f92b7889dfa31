// The X server of a test binary as a GoogleTest environment: started before
// the first test, so before the platform chooses its backend, and ended after
// the last, the platform's connection closed first; a window manager on it
// when the tests ask for one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testapi.h"
#include "platform/user.h"
#include "tests/support/peers.h"
#include "tests/support/xserver.h"

namespace xtest {

class ServerEnvironment : public ::testing::Environment {
public:
    ServerEnvironment(const char* screen, bool manager) : screen_(screen), manager_(manager) {}
    void SetUp() override {
        why_ = StartServer(screen_);
        if (why_.empty() && manager_) why_ = StartManager();
    }
    void TearDown() override {
        if (!ServerRunning()) return;
        TestReset();
        TestCloseBackend();
        StopServer();
    }
    const std::string& why() const { return why_; }

private:
    const char* screen_;
    bool manager_;
    std::string why_;
};

// Registers the server for every test of the binary.
inline ServerEnvironment* AddServerEnvironment(const char* screen = "1024x768x24", bool manager = false) {
    return static_cast<ServerEnvironment*>(::testing::AddGlobalTestEnvironment(new ServerEnvironment(screen, manager)));
}

// How many times the test's loop has found its queue empty: painting is done then.
inline std::atomic<unsigned>& IdleTurns() {
    static std::atomic<unsigned> turns{0};
    return turns;
}

// For a step: state holds and the test's loop has since run dry twice, so that
// what it brought about is painted.
inline std::function<bool()> AfterIdle(std::function<bool()> state) {
    auto mark = std::make_shared<unsigned>(0);
    auto seen = std::make_shared<bool>(false);
    return [state = std::move(state), mark, seen] {
        if (!*seen) {
            if (!state()) return false;
            *seen = true;
            *mark = IdleTurns();
        }
        return IdleTurns() >= *mark + 2;
    };
}

// Runs the test's message loop until done holds or ms pass.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        ++IdleTurns();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Gives the steps while the test's loop runs, until they are done and then
// (on the test's thread) until holds; the step that failed, or empty.
inline std::string RunSteps(Driver& driver, std::vector<Step> steps, const std::function<bool()>& until = {},
                            int ms_per_step = 10000) {
    driver.Start(std::move(steps), ms_per_step);
    PumpUntil([&] { return driver.Done(); }, ms_per_step * 20);
    std::string failed = driver.Finish();
    if (failed.empty() && until && !PumpUntil(until, ms_per_step)) failed = "the program never reached its state";
    return failed;
}

}  // namespace xtest

// In a test body or SetUp: Xvfb and the other peers named are on PATH, the
// server runs, and the platform draws on it.
#define REQUIRE_X_SERVER(env, ...)                                               \
    REQUIRE_TOOLS("Xvfb" __VA_OPT__(, ) __VA_ARGS__);                            \
    ASSERT_TRUE(::xtest::ServerRunning() && (env)->why().empty()) << (env)->why(); \
    ASSERT_STREQ(TestBackendName(), "x11")
