// The X server of a test binary as a GoogleTest environment: started before
// the first test, so before the platform chooses its backend, and ended after
// the last, the platform's connection closed first; a window manager on it
// when the tests ask for one.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testapi.h"
#include "platform/user.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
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

// The link's registry and clipboard file in a runtime directory of the run's
// own, so that programs of other runs never see this run's windows.
class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        runtime_ = std::make_unique<testutil::ScratchDir>();
        setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    }

private:
    std::unique_ptr<testutil::ScratchDir> runtime_;
};
inline bool AddRuntimeEnvironment() { return ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment) != nullptr; }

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

// Starts xclip with the arguments, its output into out_path and its input
// from in_text when they are not empty; the child's id, -1 when it failed.
inline pid_t StartXclip(const std::vector<std::string>& args, const std::string& out_path, const std::string& in_text) {
    int fds[2] = {-1, -1};
    if (!in_text.empty() && pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (!out_path.empty()) dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        if (fds[0] >= 0) dup2(fds[0], 0), close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("xclip"));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("xclip", argv.data());
        _exit(127);
    }
    if (fds[0] >= 0) {
        close(fds[0]);
        if (write(fds[1], in_text.data(), in_text.size()) != ssize_t(in_text.size())) {}
        close(fds[1]);
    }
    return pid;
}

// xclip waits for our answer: serve the selection (pump our queue) until it
// ends; its exit status, -1 when it had to be killed or never started.
inline int ServeUntilExit(pid_t pid, int ms = 10000) {
    if (pid <= 0) return -1;
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_REMOVE);
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace xtest

// In a test body or SetUp: Xvfb and the other peers named are on PATH, the
// server runs, and the platform draws on it.
#define REQUIRE_X_SERVER(env, ...)                                               \
    REQUIRE_TOOLS("Xvfb" __VA_OPT__(, ) __VA_ARGS__);                            \
    ASSERT_TRUE(::xtest::ServerRunning() && (env)->why().empty()) << (env)->why(); \
    ASSERT_STREQ(TestBackendName(), "x11")
