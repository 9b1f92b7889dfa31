// What the utilities program's tests under X share: the directory of four
// photographs and the JFIF profile they start from, the program started by a
// stand-in viewer frame and its walk pumped to the end, and where the file
// list's rows are on the screen and how a filled or a selected row looks there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "imagelib/bitmap.h"
#include "imagelib/targa.h"
#include "platform/link.h"
#include "platform/user.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/linktest.h"
#include "tests/support/testutil.h"
#include "tests/support/xserver.h"
#include "tests/utilities/images.h"
#include "utilities/common/proglink.h"
#include "utilities/common/settings.h"

namespace utiltest {

// A.TGA to D.TGA, 320 x 240 photographs, in work; a profile of an earlier run
// (JFIF at Q 75) in the WIN.INI that VORN_WININI names.
inline void MakeScene(const std::filesystem::path& work) {
    for (int i = 0; i < 4; ++i) {
        BitmapHandle h;
        ASSERT_TRUE(fmtcheck::MakeBitmap(Photo(320, 240, i), &h, 24));
        std::string name = std::string(1, char('A' + i)) + ".TGA";
        ASSERT_EQ(SaveTargaImage((work / name).c_str(), &h, 24), 1);
        FreeBitmap(&h);
    }
    SetDefaultSettings();
    SettingsBlock* s = GetSettings();
    s->profile.qFactor = 75;
    std::memcpy(s->profile.presetName, "75 ", 3);
    s->profile.formatFlags = QF_JFIF;
    SaveProfileSettings();
}

// The file list's rows, 16 pixels each, inside the main window's frame,
// caption and menu bar.
struct ListGeometry {
    int x = 0, y = 0;
    int RowY(int i) const { return y + 31 + 16 * i + 8; }
    int RowX() const { return x + 60; }
};
inline ListGeometry ListOf(const xtest::TopWindow& w) {
    ListGeometry g;
    g.x = w.x + GetSystemMetrics(SM_CXFRAME);
    g.y = w.y + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU);
    return g;
}

// For a test's length: the process back in its directory and the other
// program ended when it is over, however it ends.
class LinkScope {
public:
    LinkScope() = default;
    ~LinkScope() { linktest::KillOthers(); }
    LinkScope(const LinkScope&) = delete;
    LinkScope& operator=(const LinkScope&) = delete;

private:
    testutil::KeepDirectory home_;
};

// How many times the utilities program has told the stand-in frame it closed.
inline int& UtilityClosed() {
    static int closed = 0;
    return closed;
}
inline LRESULT CALLBACK_StandInFrame(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == UM_UTILITY_CLOSED) ++UtilityClosed();
    return DefWindowProc(h, m, w, l);
}

// The utilities program started in work by a stand-in viewer frame, linked
// and activated as the viewer's "&Utilities" does: its main window on the
// screen, and where its file list's rows are.
struct LinkedUtility {
    HWND frame = 0;
    xtest::TopWindow window{};
    ListGeometry list;
};
inline void StartLinkedUtility(const std::filesystem::path& work, LinkedUtility* u) {
    ASSERT_EQ(chdir(work.c_str()), 0);
    UtilityClosed() = 0;
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_StandInFrame;
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kViewerFrameClass;
    UnregisterClass(kViewerFrameClass, 0);   // an earlier test of the binary registered it
    ASSERT_NE(RegisterClass(&wc), 0);
    u->frame = CreateWindow(kViewerFrameClass, "VORNVIEW 1.30", WS_OVERLAPPEDWINDOW, 600, 500, 300, 200, 0, 0, 0, nullptr);
    ASSERT_NE(u->frame, 0);
    ASSERT_GT(WinExec("VornUtil.exe  LINK", SW_SHOW), 31u);
    ASSERT_NE(linktest::FindByClass(kUtilityClass), 0);
    BroadcastToClass(kUtilityClass, 0, 1, 0, UM_ACTIVATE_UTILITY, 0, 0);
    u->window = xtest::FindWindow("Utilities 1.30");
    ASSERT_NE(u->window.id, 0u);
    u->list = ListOf(u->window);
}

// Runs the test's loop while the driver walks, until it is done and until
// holds; the step that failed, or empty. A failure keeps the screen as shot.
inline std::string PumpWalk(xtest::Driver& driver, const std::function<bool()>& until, const char* shot) {
    bool ended = false;
    // Each step has its own deadline; the whole walk may take longer than one pump's.
    for (int k = 0; k < 12 && !ended; ++k) ended = linktest::PumpUntil([&] { return driver.Done() && until(); });
    EXPECT_TRUE(ended);
    std::string failed = driver.Finish();
    if (!failed.empty()) xtest::Screenshot(shot);
    return failed;
}

// Some dark pixel (the text of a row) along a line of the screen.
inline bool DarkAlong(int x0, int x1, int y) {
    for (int x = x0; x < x1; x += 2)
        if (xtest::Pixel(x, y) == 0) return true;
    return false;
}
inline bool RowFilled(const ListGeometry& g, int i) { return DarkAlong(g.x + 18, g.x + 100, g.RowY(i)); }

// A selected row: its background, right of the text, is mostly black.
inline bool RowSelected(const ListGeometry& g, int i) {
    int dark = 0;
    for (int k = 0; k < 19; ++k) {
        uint32_t v = xtest::Pixel(g.x + 250 + 25 * k, g.RowY(i));
        if (v != 0xFFFFFFFFu && (v & 0xC0C0C0) == 0) ++dark;
    }
    return dark >= 10;
}

}  // namespace utiltest
