// The utilities program run in process on the headless backend: the fixture
// that starts it on a script of steps, the steps a person's input makes, and
// the checks on what the run left (message boxes, listed files, leaks).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/idlescript.h"
#include "tests/support/keepscreen.h"
#include "tests/support/livecount.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/utilities/drive.h"
#include "tests/utilities/images.h"
#include "utilities/common/proglink.h"
#include "utilities/utility.h"

namespace utiltest {

inline const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
constexpr HINSTANCE kInstance = kUtilityInstance;
using Steps = std::vector<idlescript::Step>;
using testutil::Pnm;

// The names the file list shows, top to bottom.
inline std::vector<std::string> Listed() {
    std::vector<std::string> names;
    int n = int(SendMessage(U()->fileList, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char name[13];
        GetFileEntryName(Main(), int16_t(SendMessage(U()->fileList, LB_GETITEMDATA, WPARAM(i), 0)), name);
        names.push_back(name);
    }
    return names;
}

class UtilityTest : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        ASSERT_NO_FATAL_FAILURE(StartSession());
        live = testutil::LiveCounts{};
    }
    void TearDown() override {
        idlescript::End();
        testutil::ExpectNoneLeft(live);
    }
    int Run(Steps steps, const char* commandLine = "LINK") { return RunUtility(std::move(steps), commandLine); }
    std::string W(const std::string& name) { return (work / name).string(); }
    std::vector<std::string> Boxes() { return BoxTexts(); }
    bool Shown(const std::string& text) {
        auto b = Boxes();
        return std::find(b.begin(), b.end(), text) != b.end();
    }
};

}  // namespace utiltest
