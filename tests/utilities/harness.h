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
#include "tests/support/livecount.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/utilities/images.h"
#include "utilities/common/proglink.h"
#include "utilities/utility.h"

namespace utiltest {

inline const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
constexpr HINSTANCE kInstance = 31;
using Steps = std::vector<idlescript::Step>;
using testutil::Pnm;

inline UtilityState* U() { return GetUtilityState(); }
inline HWND Main() { return U()->main; }

inline void Activate(HWND) { PostMessage(Main(), UM_ACTIVATE_UTILITY, 0, 0); }
inline idlescript::Step Command(WORD id) {
    return [id](HWND) { PostMessage(Main(), WM_COMMAND, id, 0); };
}
inline idlescript::Step Press(int id) {
    return [id](HWND dialog) { PostMessage(dialog, WM_COMMAND, WPARAM(id), 0); };
}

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

typedef int16_t (*Saver)(const char*, BitmapHandle*, int16_t);
inline void Write(const std::string& path, const Pnm& p, Saver save, int bits) {
    BitmapHandle h;
    ASSERT_TRUE(fmtcheck::MakeBitmap(p, &h, bits)) << path;
    ASSERT_EQ(save(path.c_str(), &h, int16_t(bits)), 1) << path;
    FreeBitmap(&h);
}
inline int16_t SaveBmp(const char* n, BitmapHandle* h, int16_t bits) { return SaveBmpImage(n, h, bits, 0); }

// Saves the composed screen for a person to look at.
inline void KeepScreenshot(const std::string& name) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = TestComposedScreenshot(&w, &h);
    std::string dir = std::string(VORN_SOURCE_DIR) + "/build/screenshots";
    std::filesystem::create_directories(dir);
    Pnm img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels = rgb;
    std::string ppm = dir + "/" + name + ".ppm";
    ASSERT_TRUE(testutil::WritePnm(ppm, img));
    REQUIRE_TOOLS("pnmtopng");
    EXPECT_EQ(testutil::Run("pnmtopng " + testutil::Quote(ppm) + " > " + testutil::Quote(dir + "/" + name + ".png")), 0);
    std::remove(ppm.c_str());
}

class UtilityTest : public ::testing::Test {
protected:
    testutil::ScratchDir dir;
    std::string ini = dir.file("WIN.INI");
    testutil::ScopedEnv winini{"VORN_WININI", ini};
    std::filesystem::path work = std::filesystem::path(dir.path()) / "work";
    testutil::LiveCounts live;
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        idlescript::Fresh();
        std::filesystem::create_directory(work);
        ASSERT_EQ(DosChangeDirectory(work.c_str()), 0);
        live = testutil::LiveCounts{};
    }
    void TearDown() override {
        idlescript::End();
        testutil::ExpectNoneLeft(live);
    }
    int Run(Steps steps, const char* commandLine = "LINK") {
        idlescript::Start(std::move(steps));
        char line[64];
        std::strcpy(line, commandLine);
        return UtilityMain(kInstance, 0, line, SW_SHOW);
    }
    std::string W(const std::string& name) { return (work / name).string(); }
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& r : TestMessageBoxLog()) texts.push_back(r.text);
        return texts;
    }
    bool Shown(const std::string& text) {
        auto b = Boxes();
        return std::find(b.begin(), b.end(), text) != b.end();
    }
};

}  // namespace utiltest
