// The X server of a test binary as a GoogleTest environment: started before
// the first test, so before the platform chooses its backend, and ended after
// the last, the platform's connection closed first.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/testapi.h"
#include "tests/support/peers.h"
#include "tests/support/xserver.h"

namespace xtest {

class ServerEnvironment : public ::testing::Environment {
public:
    explicit ServerEnvironment(const char* screen) : screen_(screen) {}
    void SetUp() override { why_ = StartServer(screen_); }
    void TearDown() override {
        if (!ServerRunning()) return;
        TestReset();
        TestCloseBackend();
        StopServer();
    }
    const std::string& why() const { return why_; }

private:
    const char* screen_;
    std::string why_;
};

// Registers the server for every test of the binary.
inline ServerEnvironment* AddServerEnvironment(const char* screen = "1024x768x24") {
    return static_cast<ServerEnvironment*>(::testing::AddGlobalTestEnvironment(new ServerEnvironment(screen)));
}

}  // namespace xtest

// In a test body or SetUp: Xvfb and the other peers named are on PATH, the
// server runs, and the platform draws on it.
#define REQUIRE_X_SERVER(env, ...)                          \
    REQUIRE_TOOLS("Xvfb" __VA_OPT__(, ) __VA_ARGS__);       \
    ASSERT_TRUE(::xtest::ServerRunning()) << (env)->why();  \
    ASSERT_STREQ(TestBackendName(), "x11")
