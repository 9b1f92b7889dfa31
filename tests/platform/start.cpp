// The program start with a display that cannot be opened: a clear failure
// naming the display, never a run on the headless backend that nobody sees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel.h"

namespace {

// No server listens here (checked below); a local name fails at once.
constexpr const char* kDeadDisplay = ":9931";

struct Outcome {
    int status = -2;      // the child's exit code
    std::string error;    // what it wrote on stderr
};

// Runs PlatformRunProgram in a child with the given environment (null: unset).
// The entry answers 5, so a run that got past the start exits 5.
Outcome StartChild(const char* backend, const char* display) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        backend ? setenv("VORN_BACKEND", backend, 1) : unsetenv("VORN_BACKEND");
        display ? setenv("DISPLAY", display, 1) : unsetenv("DISPLAY");
        char a0[] = "VORNVIEW";
        char* argv[] = {a0, nullptr};
        int rc = PlatformRunProgram(1, argv, [](HINSTANCE, HINSTANCE, LPSTR, int) { return 5; });
        _exit(rc == -1 ? 99 : rc);
    }
    close(fds[1]);
    Outcome out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.error.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    return out;
}

TEST(Start, DisplayThatCannotOpen) {
    struct stat st;
    ASSERT_NE(stat("/tmp/.X11-unix/X9931", &st), 0) << "a server listens on " << kDeadDisplay;
    struct Case {
        const char* backend;
        const char* display;
        int status;
        const char* error;
    } cases[] = {
        {"x11", kDeadDisplay, 99, "cannot open display \":9931\"\n"},
        {nullptr, kDeadDisplay, 99, "cannot open display \":9931\"\n"},   // DISPLAY alone asks for it too
        {"", kDeadDisplay, 99, "cannot open display \":9931\"\n"},
        {"x11", nullptr, 99, "cannot open display \"\"\n"},
        {"headless", kDeadDisplay, 5, ""},   // headless asked for: the display is not looked at
        {nullptr, nullptr, 5, ""},
        {nullptr, "", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("VORN_BACKEND=") + (c.backend ? c.backend : "(unset)") +
                     " DISPLAY=" + (c.display ? c.display : "(unset)"));
        Outcome out = StartChild(c.backend, c.display);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.error, c.error);
    }
}

}  // namespace
