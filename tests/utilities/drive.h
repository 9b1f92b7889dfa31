// Driving the utilities program in process on the headless backend: script
// steps for the activation, a command, a button and a selection, and writing
// a generated picture with one of the library's savers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "platform/kernel.h"
#include "platform/testui.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/idlescript.h"
#include "tests/support/livecount.h"
#include "tests/support/testutil.h"
#include "utilities/common/proglink.h"
#include "utilities/utility.h"

namespace utiltest {

// The instance the tests start the program as.
constexpr HINSTANCE kUtilityInstance = 31;

// The program in process on the script of steps, its command line "LINK" (as
// the viewer starts it) unless given; what UtilityMain returned.
inline int RunUtility(std::vector<idlescript::Step> steps, const char* commandLine = "LINK") {
    idlescript::Start(std::move(steps));
    char line[64] = {};
    std::snprintf(line, sizeof line, "%s", commandLine);
    return UtilityMain(kUtilityInstance, 0, line, SW_SHOW);
}

// The texts of the message boxes shown since the last reset, in order.
inline std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& r : TestMessageBoxLog()) texts.push_back(r.text);
    return texts;
}

// What a dialog's control shows.
inline std::string ItemText(HWND dialog, int id) {
    char t[300];
    GetDlgItemText(dialog, id, t, sizeof t);
    return t;
}

inline UtilityState* U() { return GetUtilityState(); }
inline HWND Main() { return U()->main; }

inline void Activate(HWND) { PostMessage(Main(), UM_ACTIVATE_UTILITY, 0, 0); }
inline idlescript::Step Command(WORD id) {
    return [id](HWND) { PostMessage(Main(), WM_COMMAND, id, 0); };
}
inline idlescript::Step Press(int id) {
    return [id](HWND dialog) { PostMessage(dialog, WM_COMMAND, WPARAM(id), 0); };
}

// Selects the listed files of these names.
inline idlescript::Step Select(std::vector<std::string> names) {
    return [names](HWND) {
        int n = int(SendMessage(U()->fileList, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char name[13];
            GetFileEntryName(Main(), int16_t(SendMessage(U()->fileList, LB_GETITEMDATA, WPARAM(i), 0)), name);
            if (std::find(names.begin(), names.end(), name) != names.end())
                SendMessage(U()->fileList, LB_SETSEL, TRUE, i);
        }
    };
}

// A test of the program in process, in a scratch directory of its own: its WIN.INI
// there and a work directory there; live holds the counts a test ends with.
class ProgramTest : public ::testing::Test {
protected:
    testutil::ScratchDir dir;
    std::string ini = dir.file("WIN.INI");
    testutil::ScopedEnv winini{"VORN_WININI", ini};
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    testutil::LiveCounts live;
    // A fresh headless session (no windows, boxes or script) in the work directory.
    void StartSession() {
        idlescript::Fresh();
        std::filesystem::create_directory(work);
        ASSERT_EQ(DosChangeDirectory(work.c_str()), 0);
    }
};

typedef int16_t (*Saver)(const char*, BitmapHandle*, int16_t);
inline void Write(const std::string& path, const testutil::Pnm& p, Saver save, int bits) {
    BitmapHandle h;
    ASSERT_TRUE(fmtcheck::MakeBitmap(p, &h, bits)) << path;
    ASSERT_EQ(save(path.c_str(), &h, int16_t(bits)), 1) << path;
    FreeBitmap(&h);
}
inline int16_t SaveBmp(const char* n, BitmapHandle* h, int16_t bits) { return SaveBmpImage(n, h, bits, 0); }

}  // namespace utiltest
