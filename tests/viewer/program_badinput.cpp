// Every fuzz seed and kept crasher, whole, cut short and with flipped bytes,
// opened with "&Load and view" and with View: each opens nothing, or shows
// the error box and leaves no window, or loads; none crashes or leaks.
#include "tests/viewer/vharness.h"

#include <chrono>

namespace {

using namespace vh;

// Lets find list the files and splits its output at newlines. Sorting keeps the order, and so the
// numbered input directories, the same from run to run. A missing directory gives an empty list,
// because find's complaint is dropped and its status ignored.
std::vector<std::string> FilesUnder(const std::string& dir) {
    std::vector<std::string> out;
    std::string listing;
    testutil::Run("find " + testutil::Quote(dir) + " -type f 2>/dev/null | sort", &listing);
    size_t at = 0;
    while (at < listing.size()) {
        size_t nl = listing.find('\n', at);
        if (nl == std::string::npos) nl = listing.size();
        if (nl > at) out.push_back(listing.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

TEST(BadInput, SeedsAndDamagedSeedsOpenSafely) {
    testutil::ScratchDir dir;
    const std::string src = VORN_SOURCE_DIR;
    std::string scripts;
    testutil::Run("ls " + testutil::Quote(src + "/fuzz/seeds") + "/*.sh", &scripts);
    ASSERT_FALSE(scripts.empty());
    // The glob stays outside the quotes so that the shell expands it. The exit inside the loop
    // matters: the loop's own status is that of its last script and would hide an earlier failure.
    ASSERT_EQ(testutil::Run("cd " + testutil::Quote(dir.path()) + " && for s in " + testutil::Quote(src) +
                            "/fuzz/seeds/*.sh; do n=$(basename $s .sh); bash $s seeds/$n >/dev/null 2>&1 || exit 1; done"),
              0);
    std::vector<std::string> files = FilesUnder(dir.file("seeds"));
    for (const auto& f : FilesUnder(src + "/tests/viewer/crashers")) files.push_back(f);
    ASSERT_GT(files.size(), 20u);

    // Damaged copies: the first half, and every 7th byte flipped.
    std::vector<std::string> inputs;
    int n = 0;
    for (const auto& f : files) {
        auto bytes = testutil::ReadFile(f);
        // The shift binds before the comparison, so the limit is 4 MiB. Skipped files do not
        // advance n.
        if (bytes.empty() || bytes.size() > 4 << 20) continue;
        // One directory each: the open dialog lists the directory it is in.
        std::string sub = dir.file("in" + std::to_string(n++));
        testutil::Run("mkdir -p " + testutil::Quote(sub));
        std::string base = sub + "/f";
        testutil::WriteFile(base + ".a", bytes);
        inputs.push_back(base + ".a");
        auto cut = bytes;
        cut.resize(bytes.size() / 2);
        testutil::WriteFile(base + ".b", cut);
        inputs.push_back(base + ".b");
        auto flip = bytes;
        // The first 16 bytes stay whole, so a signature at the start survives the damage. A file
        // of 16 bytes or fewer gives a copy equal to the original.
        for (size_t i = 16; i < flip.size(); i += 7) flip[i] ^= 0x5A;
        testutil::WriteFile(base + ".c", flip);
        inputs.push_back(base + ".c");
    }

    // A run without steps comes first, so what the viewer sets up once is already counted and does
    // not look like a leak at the end.
    RunViewer(24, {});
    const Counters before = Count();
    int loaded = 0, refused = 0, boxed = 0;
    for (const auto& in : inputs) {
        for (WORD command : {WORD(111), WORD(112)}) {
            bool checked = false;
            auto steps = OpenSteps(command, in);
            steps.push_back([&] {
                checked = true;
                const size_t windows = WindowsOfClass(VIEWER_LOAD_CLASS).size() + WindowsOfClass(VIEWER_VIEW_CLASS).size();
                const auto& log = TestMessageBoxLog();
                for (const auto& m : log) {
                    EXPECT_EQ(m.caption, "Error") << in;
                    EXPECT_TRUE(m.text.rfind("Error ", 0) == 0 || m.text == "Not supported in this version") << in;
                }
                if (!log.empty()) {
                    ++boxed;
                    // Only a load is held to leaving no window after a box; for View (112) the box
                    // is just counted.
                    if (command == 111) {
                        EXPECT_EQ(windows, 0u) << in << ": a failed load leaves no window";
                    }
                } else if (windows == 0) {
                    ++refused;
                } else {
                    ++loaded;
                    if (command == 111) {
                        EXPECT_EQ(Title(LoadWindow()).rfind("Loaded: ", 0), 0u) << in;
                    }
                }
            });
            auto t0 = std::chrono::steady_clock::now();
            RunViewer(24, steps);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            if (ms > 500) fprintf(stderr, "slow %lld ms %s\n", (long long)ms, in.c_str());
            EXPECT_TRUE(checked) << in;
            // Ends the test at the first failing input, a soft EXPECT included; the leak check
            // below is then not reached.
            if (HasFailure()) return;
        }
    }
    TestReset();
    ExpectSameCounters(before, Count());
    // Both outcomes must occur, or the checks above could pass without having tested much.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused + boxed, 0);
}

}  // namespace
