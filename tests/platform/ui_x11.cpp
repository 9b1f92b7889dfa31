// Dialogs and the clipboard under an Xvfb of our own: a dialog driven by
// real input from xdotool, and another X client (xclip) pasting the bitmap
// from the CLIPBOARD selection as a BMP of the right size. Skipped when
// Xvfb, xdotool or xclip is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clipboard.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "platform/gdi.h"
#include "platform/testapi.h"
#include "tests/support/testutil.h"

namespace {

pid_t g_server = 0;

// Xvfb picks a free display and writes its number to a pipe.
bool StartServer() {
    if (!testutil::HaveTool("Xvfb") || !testutil::HaveTool("xclip") || !testutil::HaveTool("xdotool")) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[16] = {};
    ssize_t n = pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
    close(fds[0]);
    if (n <= 0) {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
        return false;
    }
    g_server = pid;
    setenv("DISPLAY", (":" + std::to_string(std::atoi(buf))).c_str(), 1);
    setenv("VORN_BACKEND", "x11", 1);
    return true;
}

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { started = StartServer(); }
    void TearDown() override {
        TestCloseBackend();
        if (g_server > 0) {
            kill(g_server, SIGTERM);
            waitpid(g_server, nullptr, 0);
        }
    }
    bool started = false;
};
ServerEnvironment* const g_env =
    static_cast<ServerEnvironment*>(::testing::AddGlobalTestEnvironment(new ServerEnvironment));

// ---- a dialog with real input ------------------------------------------------------------------------------
const DialogItemTemplate kItems[] = {
    {"Edit", 201, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_UPPERCASE, 10, 10, 80, 12},
    {"Button", 203, "&Auto", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 30, 60, 12},
    {"Button", 301, "&Set", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 10, 50, 40, 14},
    {"Button", 300, "&Cancel", WS_VISIBLE | WS_TABSTOP, 60, 50, 40, 14},
};
const DialogTemplate kDialog{WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN, 40, 40, 120, 80, "Video", "Helv", 8,
                             kItems, 4};
char g_text[32];
UINT g_checked = 9;
pid_t g_driver = 0;

// With VORN_SCREENSHOT_DIR set (scripts/test sets it), the screen is saved there as
// PNG for a person to look at; a shell step that never fails the driver.
std::string Snapshot(const std::string& name) {
    const char* dir = std::getenv("VORN_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0) return "";
    return "import -window root " + testutil::Quote(std::string(dir) + "/" + name + ".png") + " 2>/dev/null; ";
}

// xdotool clicks the edit and the check box, types, and presses Enter.
void StartDriver(HWND dlg) {
    RECT e, c;
    GetWindowRect(GetDlgItem(dlg, 201), &e);
    GetWindowRect(GetDlgItem(dlg, 203), &c);
    std::string script = "sleep 0.3; " + Snapshot("dialog") + "xdotool mousemove " +
                         std::to_string((e.left + e.right) / 2) + " " + std::to_string((e.top + e.bottom) / 2) +
                         " click 1 type ab1; xdotool mousemove " + std::to_string(c.left + 5) + " " +
                         std::to_string((c.top + c.bottom) / 2) + " click 1; sleep 0.2; " +
                         Snapshot("dialog-filled") + "xdotool key Return";
    g_driver = fork();
    if (g_driver == 0) {
        execlp("sh", "sh", "-c", script.c_str(), nullptr);
        _exit(127);
    }
}

BOOL CALLBACK_Dialog(HWND h, UINT m, WPARAM w, LPARAM) {
    switch (m) {
    case WM_INITDIALOG:
        SetTimer(h, 1, 10000, nullptr);   // never waits for ever
        StartDriver(h);
        return TRUE;
    case WM_TIMER:
        EndDialog(h, -5);
        return TRUE;
    case WM_COMMAND:
        if (w == 301) {
            GetDlgItemText(h, 201, g_text, sizeof g_text);
            g_checked = IsDlgButtonChecked(h, 203);
            EndDialog(h, 77);
        }
        return TRUE;
    }
    return FALSE;
}

TEST(DialogX11, RealInputTypesClicksAndPressesTheDefaultButton) {
    if (!g_env->started) GTEST_SKIP() << "needs Xvfb, xdotool and xclip";
    ASSERT_STREQ(TestBackendName(), "x11");
    int r = DialogBoxIndirectParam(0, &kDialog, 0, CALLBACK_Dialog, 0);
    if (g_driver > 0) {
        kill(g_driver, SIGKILL);
        waitpid(g_driver, nullptr, 0);
    }
    EXPECT_EQ(r, 77);
    EXPECT_STREQ(g_text, "AB1");
    EXPECT_EQ(g_checked, 1u);
}

// ---- a menu opened with the mouse and with Alt+letter ---------------------------------------------------------------
std::vector<WPARAM> g_commands;
LRESULT CALLBACK_Menu(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND) {
        g_commands.push_back(w);
        if (g_commands.size() == 2) PostQuitMessage(0);
        return 0;
    }
    if (m == WM_TIMER) PostQuitMessage(1);
    return DefWindowProc(h, m, w, l);
}

TEST(MenuX11, MouseAndAltLetterChooseItems) {
    if (!g_env->started) GTEST_SKIP() << "needs Xvfb, xdotool and xclip";
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_Menu;
    wc.lpszClassName = "MenuX11Frame";
    ASSERT_NE(RegisterClass(&wc), 0);
    HMENU bar = CreateMenu(), file = CreatePopupMenu(), window = CreatePopupMenu();
    AppendMenu(file, MF_STRING, 101, "&Open");
    AppendMenu(file, MF_STRING, 102, "&Save");
    AppendMenu(window, MF_STRING, 111, "&Tile");
    AppendMenu(bar, MF_POPUP, file, "&File");
    AppendMenu(bar, MF_POPUP, window, "&Window");
    HWND frame = CreateWindow("MenuX11Frame", "Menus", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, 0, bar, 0, nullptr);
    ASSERT_NE(frame, 0);
    SetTimer(frame, 1, 10000, nullptr);
    RECT wr, br;
    GetWindowRect(frame, &wr);
    ASSERT_TRUE(MenuBarRect(frame, &br));
    int x = wr.left + br.left + 10, y = wr.top + (br.top + br.bottom) / 2;
    int item = wr.top + br.bottom + GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYMENU) * 3 / 2;   // "Save"
    std::string script = "sleep 0.3; xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                         " click 1; sleep 0.2; " + Snapshot("menu-open") + "xdotool mousemove " +
                         std::to_string(x + 10) + " " + std::to_string(item) +
                         " click 1; sleep 0.2; xdotool mousemove " + std::to_string(wr.left + 150) + " " +
                         std::to_string(wr.top + 120) + " key alt+w; sleep 0.2; xdotool key t";
    pid_t driver = fork();
    if (driver == 0) {
        execlp("sh", "sh", "-c", script.c_str(), nullptr);
        _exit(127);
    }
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    kill(driver, SIGKILL);
    waitpid(driver, nullptr, 0);
    EXPECT_EQ(g_commands, (std::vector<WPARAM>{102, 111}));
    DestroyWindow(frame);
}

TEST(ClipboardX11, AnotherClientPastesTheBitmapAsBmp) {
    if (!g_env->started) GTEST_SKIP() << "needs Xvfb, xdotool and xclip";
    ASSERT_STREQ(TestBackendName(), "x11");
    HDC screen = GetDC(0);
    HBITMAP bm = CreateCompatibleBitmap(screen, 33, 7);
    ReleaseDC(0, screen);
    ASSERT_NE(bm, 0);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    SetClipboardData(CF_BITMAP, bm);
    CloseClipboard();
    testutil::ScratchDir dir;
    std::string out = dir.file("paste.bmp");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        execlp("xclip", "xclip", "-selection", "clipboard", "-t", "image/bmp", "-o", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // xclip waits for our answer: keep serving until it is done.
    int status = -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_REMOVE);
        usleep(2000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<uint8_t> bmp = testutil::ReadFile(out);
    ASSERT_EQ(bmp.size(), 54u + 7u * 100u);   // 33 pixels of 3 bytes padded to 100
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bmp[18], 33);
    EXPECT_EQ(bmp[22], 7);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    CloseClipboard();
}

}  // namespace
