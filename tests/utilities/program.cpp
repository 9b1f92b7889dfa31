// The utilities program run in process on the headless backend: the start
// token and the activation, the file list and directory moves, the Compress
// batch into every kind (each target against the engine's own output for the
// same source), the batch's safety rules, the result dialog and the profile
// across runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/bilevel.h"
#include "codec/compress.h"
#include "codec/dfront.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "imagelib/tiffwrite.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/idlescript.h"
#include "tests/support/peers.h"
#include "tests/support/keepscreen.h"
#include "tests/support/livecount.h"
#include "tests/support/testutil.h"
#include "tests/utilities/harness.h"
#include "tests/utilities/images.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/proglink.h"
#include "utilities/common/settings.h"
#include "utilities/utility.h"

namespace {

using namespace utiltest;

// ---- start and activation ---------------------------------------------------------------------------------

TEST_F(UtilityTest, WithoutTheStartTokenNoWindowIsMade) {
    // Each line misses the token in its own way: nothing there, a word after it, lower case,
    // blanks after it. The match is thus exact and case matters. A refused start still returns 0
    // from Run, so the window checks are what tell it from a good one.
    for (const char* line : {"", "LINK x", "link", "LINK  "}) {
        EXPECT_EQ(Run({}, line), 0) << line;
        EXPECT_FALSE(UtilityWindowWasCreated()) << line;
        EXPECT_TRUE(TestWindowTree().empty()) << line;
    }
}

// Run only in the copy that the next test puts in a deep directory.
TEST(UtilityStart, DISABLED_FromADirectoryTooDeepForTheTable) {
    // This is a plain TEST without the fixture, so the backend and the message box log are cleared
    // by hand before the program is entered.
    TestReset();
    TestMessageBoxReset();
    char line[] = "LINK";
    EXPECT_EQ(UtilityMain(kInstance, 0, line, SW_SHOW), 0);
    EXPECT_FALSE(UtilityWindowWasCreated());
    // The size is asserted first because the next line indexes the log; with an empty log the test
    // has to stop here.
    ASSERT_EQ(TestMessageBoxLog().size(), 1u);
    EXPECT_EQ(TestMessageBoxLog()[0].text, "Can not read data file");
    EXPECT_TRUE(TestWindowTree().empty());
}

TEST_F(UtilityTest, ExitCodesOfTheProgramAndAPathTooLongForItsTable) {
    char self[1024];
    // readlink writes no terminator. One byte of the buffer is held back for it and the zero is
    // stored at the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The program is looked for beside the test binary, so both have to be built into the same
    // directory.
    std::filesystem::path bin = std::filesystem::path(self).parent_path();
    std::string program = testutil::Quote((bin / "VornUtil").string());
    // Ended before its first window: 1; a run that had its window: 0.
    EXPECT_EQ(testutil::Run("VORN_BACKEND=headless " + program), 1);
    // The process codes run opposite to what one may expect from the in-process tests: a start
    // without the exact token returns 0 there, but as a process it ends with 1.
    EXPECT_EQ(testutil::Run("VORN_BACKEND=headless " + program + " LINK x"), 1);
    EXPECT_EQ(testutil::Run("VORN_BACKEND=headless " + program + " LINK"), 0);
    std::filesystem::path deep = work;
    // Each part is eight characters, DEEPDIR and one digit, plus a separator. 26 of them add 26 *
    // 9 = 234 characters to the path of the work directory.
    for (int i = 0; i < 26; ++i) deep /= "DEEPDIR" + std::to_string(i % 10);
    std::filesystem::create_directories(deep);
    // The test binary itself is copied, not linked, so the program code in the copy runs from an
    // executable whose own path is the long one.
    std::filesystem::copy_file(self, deep / "utilities_program");
    std::string out;
    // The variable lets googletest run a test whose name starts with DISABLED_, and the filter
    // keeps the copy from running the rest of the suite, this test included.
    int status = testutil::Run("VORN_BACKEND=headless GTEST_ALSO_RUN_DISABLED_TESTS=1 " +
                                   testutil::Quote((deep / "utilities_program").string()) +
                                   " --gtest_filter=UtilityStart.DISABLED_FromADirectoryTooDeepForTheTable",
                               &out);
    EXPECT_EQ(status, 0) << out;
    // An exit code of 0 is not enough: googletest also succeeds when the filter matches no test.
    // The summary line proves that the one test ran, and it has to follow a rename of that test.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST_F(UtilityTest, ListsNothingAndIgnoresCommandsUntilActivated) {
    Write(W("A.TGA"), Photo(8, 8, 1), SaveTargaImage, 24);
    // Three counts are taken: before activation, after the ignored command, and after Activate.
    // Only the last may see A.TGA, hence the expected 0, 0, 1.
    std::vector<size_t> counts;
    std::string title;
    Run({[&](HWND) {
             title = TestWindowTree().empty() ? "" : TestWindowTree()[0].title;
             counts.push_back(Listed().size());
         },
         Command(CMD_PROFILE),   // ignored: no dialog, no box
         [&](HWND active) {
             // 99 stands for "another window is active". It can match no expected count, so a
             // dialog opened by the command fails the comparison below.
             counts.push_back(active == Main() ? Listed().size() : 99);
         },
         Activate, [&](HWND) { counts.push_back(Listed().size()); }});
    EXPECT_EQ(title, "Utilities 1.30");
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 1}));
    EXPECT_TRUE(TestMessageBoxLog().empty());
    EXPECT_TRUE(UtilityWindowWasCreated());
}

TEST_F(UtilityTest, TabWalksTheFocusRingAndCtrlPInMatchFilesOpensNothing) {
    std::vector<int> ring;
    Steps steps{Activate, [](HWND) { SetFocus(U()->fileList); }};
    // Every step records the focus and then presses Tab, so the key is handled before the next
    // step looks. Thirteen rounds and the extra record after the loop give fourteen ids, the last
    // of which closes the ring on the file list.
    for (int i = 0; i < 13; ++i)
        steps.push_back([&ring](HWND) {
            ring.push_back(GetDlgCtrlID(GetFocus()));
            TestKey(VK_TAB);
        });
    steps.push_back([&ring](HWND) { ring.push_back(GetDlgCtrlID(GetFocus())); });
    steps.push_back([](HWND) {
        // The focus goes to the edit field first, since the test is about Ctrl+P typed there and
        // not in the lists.
        SetFocus(U()->matchEdit);
        TestKeyDown(VK_CONTROL);
        TestKey('P');
        TestKeyUp(VK_CONTROL);
    });
    HWND activeAfter = 0, main = 0;
    steps.push_back([&](HWND active) {
        activeAfter = active;
        main = Main();
    });
    Run(steps);
    EXPECT_EQ(ring, (std::vector<int>{IDC_FILELIST, IDC_OTHER, IDC_MATCHEDIT, IDC_BOX_TGA, IDC_BOX_CMP, IDC_BOX_TIF,
                                      IDC_BOX_PCX, IDC_BOX_GIF, IDC_BOX_BMP, IDC_BOX_JFIF, IDC_BOX_JTIF, IDC_PATHEDIT,
                                      IDC_DIRLIST, IDC_FILELIST}));
    // Checked apart from the next line, because two zero handles would compare equal and hide a
    // run in which this step never had a window.
    EXPECT_NE(activeAfter, 0);
    EXPECT_EQ(activeAfter, main);   // no "Profile Data" dialog came up
}

TEST_F(UtilityTest, EveryDisplayDepthDrawsTheRowsAndTakesItsCaptureDepth) {
    // One byte is enough for a file here: the list goes by name and does not need a readable
    // image.
    testutil::WriteFile(W("A.TGA"), {0});
    testutil::WriteFile(W("B.TGA"), {0});
    for (int bits : {24, 8, 4}) {
        ASSERT_TRUE(TestSetDisplayBits(bits));
        // The start values differ from every expected result, so a step that did not run cannot
        // pass. The colours start at 1, which is neither white nor black.
        int16_t capture = 0;
        COLORREF selected = 1, plain = 1;
        // Row 1 is selected and row 0 left alone, which gives one row of each colour in the same
        // picture.
        Run({Activate, [](HWND) { SendMessage(U()->fileList, LB_SETSEL, TRUE, 1); },
             [&](HWND) {
                 capture = U()->captureBits;
                 // Far right of each row, past the text: the row's background.
                 RECT r;
                 SendMessage(U()->fileList, LB_GETITEMRECT, 0, PtrToLParam(&r));
                 plain = TestWindowPixel(U()->fileList, r.right - 4, (r.top + r.bottom) / 2);
                 SendMessage(U()->fileList, LB_GETITEMRECT, 1, PtrToLParam(&r));
                 selected = TestWindowPixel(U()->fileList, r.right - 4, (r.top + r.bottom) / 2);
             }});
        EXPECT_EQ(capture, bits);
        EXPECT_EQ(plain, RGB(255, 255, 255)) << bits;
        EXPECT_EQ(selected, RGB(0, 0, 0)) << bits;
    }
    // Leaves the display at 24 bits instead of the 4 bits of the last round.
    TestSetDisplayBits(24);
}

// ---- the file list ---------------------------------------------------------------------------------------

TEST_F(UtilityTest, ListsTheCheckedTypesMatchingThePatternSortedByType) {
    Pnm p = Photo(6, 5, 2);
    Write(W("B.TGA"), p, SaveTargaImage, 24);
    Write(W("A.TGA"), p, SaveTargaImage, 24);
    Write(W("C.TIF"), p, SaveTiffImage, 24);
    Write(W("A.PCX"), p, SavePcxImage, 24);
    Write(W("A.GIF"), Page(6, 5), SaveGifImage, 8);
    Write(W("A.BMP"), p, SaveBmp, 24);
    // The three compressed files are made from A.TGA, so they have to come after the Write that
    // creates it.
    ASSERT_EQ(CompressTargaFile(W("A.TGA").c_str(), W("A.CMP").c_str(), KIND_VORN, 75, 0, 0), 1);
    ASSERT_EQ(CompressTargaFile(W("A.TGA").c_str(), W("A.JFF").c_str(), KIND_JFIF, 75, 0, 0), 1);
    ASSERT_EQ(CompressTargaFile(W("A.TGA").c_str(), W("A.JTF").c_str(), KIND_JTIF, 75, 0, 0), 1);
    testutil::WriteFile(W("README.TXT"), {'h', 'i'});
    testutil::WriteFile(W("NOTES.DOC"), {'x'});
    std::filesystem::create_directory(work / "SUB.TGA");   // a directory is no file
    struct Case {
        const char* match;
        // A click toggles a box. This works as "off" only because every type box is on when a case
        // starts, which the last step of each run restores.
        std::vector<int> off;   // box ids to click off (on -> off)
        bool other;
        std::vector<std::string> expected;
    };
    // With the other box off, the names come grouped by type in the order TGA, TIF, PCX, GIF, BMP,
    // CMP, JFF, JTF, and by name within a type. With it on, the whole directory is one list by
    // name, so "*.T*" also brings in README.TXT.
    const Case cases[] = {
        {"*.*", {}, false, {"A.TGA", "B.TGA", "C.TIF", "A.PCX", "A.GIF", "A.BMP", "A.CMP", "A.JFF", "A.JTF"}},
        {"A*.*", {}, false, {"A.TGA", "A.PCX", "A.GIF", "A.BMP", "A.CMP", "A.JFF", "A.JTF"}},
        {"*.*", {IDC_BOX_TGA, IDC_BOX_GIF}, false, {"C.TIF", "A.PCX", "A.BMP", "A.CMP", "A.JFF", "A.JTF"}},
        {"*.*", {}, true, {"A.BMP", "A.CMP", "A.GIF", "A.JFF", "A.JTF", "A.PCX", "A.TGA", "B.TGA", "C.TIF", "NOTES.DOC",
                           "README.TXT"}},
        {"*.T*", {}, true, {"A.TGA", "B.TGA", "C.TIF", "README.TXT"}},
        // A directory in the pattern: the name part only, in the listed directory.
        {"C:\\B*.*", {}, false, {"B.TGA"}},
        {"..\\A*.*", {}, true, {"A.BMP", "A.CMP", "A.GIF", "A.JFF", "A.JTF", "A.PCX", "A.TGA"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        Run({Activate,
             [&](HWND) {
                 SetWindowText(U()->matchEdit, c.match);
                 // The clicks are posted, so they are handled after this step returns. That is why
                 // the list is read in a step of its own.
                 for (int id : c.off) PostMessage(Main(), WM_COMMAND, WPARAM(id), 0);
                 if (c.other) PostMessage(Main(), WM_COMMAND, IDC_OTHER, 0);
                 // A case that clicks a box relies on the click to rescan with the new pattern. A
                 // case without clicks changes only the edit text and has to ask for the scan
                 // itself.
                 if (c.off.empty() && !c.other) ScanFileList(Main());
             },
             [&](HWND) { got = Listed(); },
             [&](HWND) {   // back to the defaults for the next case
                 // The pattern and the type boxes are saved in the profile at exit and read by the
                 // next run, so a case that left them changed would alter the one after it.
                 SetWindowText(U()->matchEdit, "*.*");
                 SendMessage(U()->other, BM_SETCHECK, 0, 0);
                 for (HWND b : U()->typeBox) SendMessage(b, BM_SETCHECK, 1, 0);
             }});
        EXPECT_EQ(got, c.expected) << c.match;
    }
}

TEST_F(UtilityTest, RowsShowTwoDigitYearsAndTwelveNameColumns) {
    struct Case { int year; const char* shown; };
    // The years cover both sides of the century and the end of the range: a DOS date counts from
    // 1980 in seven bits, so 2107 = 1980 + 127 is the last it can hold. Its two digits are 07,
    // which atoi turns into 7.
    const Case cases[] = {{1999, "99"}, {2000, "00"}, {2025, "25"}, {2044, "44"}, {2107, "07"}};
    for (const Case& c : cases) EXPECT_EQ(int(DosDateYear(DosPackDate(c.year, 3, 4))), std::atoi(c.shown)) << c.year;
    FileEntry e{};
    // Twelve characters fill the 8.3 name and the terminator is not copied; the entry was zeroed
    // when it was declared.
    std::memcpy(e.name, "ABCDEFGH.TGA", 12);
    e.size = 1234;
    e.month = 3;
    e.day = 4;
    e.year = DosDateYear(DosPackDate(2025, 3, 4));
    e.hour = 9;
    e.minute = 5;
    char row[80];
    FormatFileListRow(&e, row);
    // Tabs separate the columns. The size is filled with blanks on its right, while month, day,
    // hour and minute are filled with a leading zero.
    EXPECT_STREQ(row, "ABCDEFGH.TGA\t1234     \t03/04/25\t09:05        ");
}

TEST_F(UtilityTest, MoreThanFiveHundredFilesListTheFirstFiveHundred) {
    // 530 is 30 more than the list takes. The four-digit number gives all names the same length,
    // so order by name is also order by number.
    for (int i = 0; i < 530; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%04d.TGA", i);
        testutil::WriteFile(W(n), {0});
    }
    size_t count = 0;
    std::vector<std::string> got;
    Run({Activate, [&](HWND) {
             got = Listed();
             count = got.size();
         }});
    EXPECT_EQ(count, 500u);
    // The names are checked for order only; the line above checks how many there are.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST_F(UtilityTest, DirectoryListMovesDownUpAndAcrossDrives) {
    std::filesystem::create_directory(work / "INNER");
    testutil::WriteFile((work / "INNER" / "X.TGA").string(), {0});
    std::vector<std::string> dirs;
    // Appends the directory shown in the window to dirs. It is used four times in the run below,
    // and the index into dirs is the order of those uses.
    auto cur = [&](HWND) {
        char t[210];
        GetWindowText(U()->curDir, t, sizeof t);
        dirs.push_back(t);
    };
    // Builds a step that opens one entry of the directory list. The returned lambda keeps only the
    // pointer, so the text has to outlive the run, as the literals passed here do.
    auto choose = [](const char* text) {
        return [text](HWND) {
            // Starting at -1 makes the search begin with the first entry. LB_FINDSTRING compares
            // the beginning of an entry, so "[..]" and "[INNER]" are given with their brackets.
            LRESULT i = SendMessage(U()->dirList, LB_FINDSTRING, WPARAM(-1), PtrToLParam(text));
            // The message posted next carries no index, so the caret is what names the entry to
            // open and has to be set first.
            SendMessage(U()->dirList, LB_SETCARETINDEX, WPARAM(i), 0);
            PostMessage(Main(), UM_OPEN_DIRECTORY_ITEM, 0, 0);
        };
    };
    std::vector<std::string> inner;
    // The path goes down into INNER, back up, then through two refused entries and down again by
    // typing. INNER is a relative path, so the last move succeeds only if the refused drive and
    // directory left the program where it was.
    Run({Activate, cur, choose("[INNER]"), cur, [&](HWND) { inner = Listed(); }, choose("[..]"), cur,
         [](HWND) {
             SetWindowText(U()->pathEdit, "Q:");
             SendMessage(Main(), UM_GOTO_TYPED_PATH, 0, 0);
         },
         [](HWND) {
             SetWindowText(U()->pathEdit, "NOWHERE");
             SendMessage(Main(), UM_GOTO_TYPED_PATH, 0, 0);
         },
         [](HWND) {
             SetWindowText(U()->pathEdit, "INNER");
             SendMessage(Main(), UM_GOTO_TYPED_PATH, 0, 0);
         },
         cur});
    ASSERT_EQ(dirs.size(), 4u);
    EXPECT_EQ(dirs[1], dirs[0] + "\\INNER");
    EXPECT_EQ(dirs[2], dirs[0]);
    EXPECT_EQ(dirs[3], dirs[0] + "\\INNER");
    EXPECT_EQ(inner, (std::vector<std::string>{"X.TGA"}));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Invalid drive", "Invalid directory"}));
}

// ---- Compress --------------------------------------------------------------------------------------------

struct KindCase {
    const char* name;
    // flags is what the dialog's block receives and kind is what the engine is given directly. The
    // two must name the same format in each row, or the byte comparison sets two different files
    // side by side.
    uint16_t flags;
    // Positive values are quality factors; negative ones choose a preset, and the table runs from
    // -1 to -9.
    int16_t q;
    CompressedKind kind;
    const char* ext;
};

// The working block as the QFactor dialog leaves it.
void SetQ(int16_t q, uint16_t flags) {
    // This is the program's own block, not a copy. Only two fields are written, so the others, the
    // preset name among them, keep what they held. The tests call it from a step after Activate,
    // inside the run it is meant for.
    QFactorBlock* b = GetWorkingQFactor();
    b->qFactor = q;
    b->formatFlags = flags;
}

TEST_F(UtilityTest, CompressBatchesMatchTheEnginesOwnOutput) {
    // The second size, 33 by 17, is no multiple of 8 in either direction, so incomplete blocks at
    // the right and bottom edges are covered too.
    Pnm a = Photo(40, 24, 1), b = Photo(33, 17, 2);
    Write(W("P1.TGA"), a, SaveTargaImage, 24);
    Write(W("P2.BMP"), b, SaveBmp, 24);
    Write(W("P3.PCX"), b, SavePcxImage, 24);
    Write(W("P4.TIF"), a, SaveTiffImage, 24);
    Write(W("P5.GIF"), Page(20, 10), SaveGifImage, 8);
    // The targets go into a directory of their own, so they never show up in the listed directory
    // next to the sources.
    std::filesystem::create_directory(work / "REF");
    const KindCase cases[] = {
        {"own Q2", QF_VORN, 2, KIND_VORN, "CMP"},         {"own Q25", QF_VORN, 25, KIND_VORN, "CMP"},
        {"own Q75", QF_VORN, 75, KIND_VORN, "CMP"},       {"own Q255", QF_VORN, 255, KIND_VORN, "CMP"},
        {"own -1", QF_VORN, -1, KIND_VORN, "CMP"},        {"own -9", QF_VORN, -9, KIND_VORN, "CMP"},
        {"JFIF", QF_JFIF, 75, KIND_JFIF, "JFF"},          {"JTIF", QF_JTIF, 75, KIND_JTIF, "JTF"},
        {"V1 JFIF", QF_V1_JFIF, 75, KIND_V1_JFIF, "JFF"}, {"V1 JTIF", QF_V1_JTIF, 75, KIND_V1_JTIF, "JTF"},
        {"V2 JFIF", QF_V2_JFIF, 75, KIND_V2_JFIF, "JFF"}, {"V2 JTIF", QF_V2_JTIF, 75, KIND_V2_JTIF, "JTF"},
    };
    const char* sources[] = {"P1.TGA", "P2.BMP", "P3.PCX", "P4.TIF", "P5.GIF"};
    // The common shape of the five engine calls. CompressTargaFile takes one more argument, so a
    // lambda without captures wraps it and converts to this pointer type.
    typedef int16_t (*Front)(const char*, const char*, CompressedKind, int16_t, int16_t);
    auto tga = [](const char* s, const char* t, CompressedKind k, int16_t q, int16_t p) {
        return CompressTargaFile(s, t, k, q, p, 0);
    };
    // Paired with sources by index: entry i must be the function that reads the format of
    // sources[i].
    const Front fronts[] = {tga, CompressBmpFile, CompressPcxFile, CompressTiffFile, CompressGifFile};
    for (const KindCase& c : cases) {
        std::string proposed;
        Run({Activate, [&](HWND) { SetQ(c.q, c.flags); },
             Select({"P1.TGA", "P2.BMP", "P3.PCX", "P4.TIF", "P5.GIF"}), Command(CMD_COMPRESS),
             [&](HWND dialog) {
                 // The proposed name is read before the next line overwrites it. In the new
                 // pattern the star stands for the source's name, so P1.TGA becomes REF\P1.OUT.
                 proposed = ItemText(dialog, IDC_SAVE_NAME);
                 SetDlgItemText(dialog, IDC_SAVE_NAME, "REF\\*.OUT");
             },
             Press(IDC_SAVE_OK)});
        EXPECT_EQ(proposed, std::string("*.") + c.ext) << c.name;
        EXPECT_TRUE(Boxes().empty()) << c.name << ": " << (Boxes().empty() ? "" : Boxes()[0]);
        for (size_t i = 0; i < 5; ++i) {
            std::string src = W(sources[i]);
            // Two characters are the whole stem because every source is named P and a digit. A
            // longer name in the table would need another way to cut it.
            std::string stem = std::string(sources[i]).substr(0, 2);
            std::string out = (work / "REF" / (stem + ".OUT")).string(), ref = W("REF.X");
            ASSERT_EQ(fronts[i](src.c_str(), ref.c_str(), c.kind, c.q, 0), 1) << c.name << sources[i];
            // Compared byte for byte, so the batch must hand the engine exactly the kind and
            // factor of the case, with no change on the way.
            EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(ref)) << c.name << " " << sources[i];
            BitmapHandle h{};
            // Equality alone would also hold for two equally broken files, so the target is
            // decoded as well.
            EXPECT_EQ(DecompressToBitmap(out.c_str(), &h, 3), 1) << c.name << " " << sources[i];
            FreeBitmap(&h);
            // The next case writes the same names. A target left here would raise a Replace
            // question and end up in its list of boxes.
            std::filesystem::remove(out);
        }
        TestMessageBoxReset();
    }
}

TEST_F(UtilityTest, JfifTargetsDecodeWithThePeerWithoutWarnings) {
    REQUIRE_TOOLS("djpeg");
    Write(W("P1.TGA"), Photo(64, 48, 3), SaveTargaImage, 24);
    for (uint16_t flags : {QF_JFIF, QF_V1_JFIF, QF_V2_JFIF}) {
        // A batch of one file ends in the result dialog, so a second press is needed to close it
        // before the run can go on.
        Run({Activate, [&](HWND) { SetQ(75, flags); }, Select({"P1.TGA"}), Command(CMD_COMPRESS), Press(IDC_SAVE_OK),
             Press(IDC_DLG_OK)});
        std::string err;
        // The order of the redirections matters: the error stream is first sent to the captured
        // pipe and only then is the standard output thrown away. Swapped, both would be lost and
        // err would be empty whatever djpeg said.
        int rc = testutil::Run("djpeg -ppm " + testutil::Quote(W("P1.JFF")) + " 2>&1 >/dev/null", &err);
        EXPECT_EQ(rc, 0) << flags;
        EXPECT_EQ(err, "") << flags;
        std::filesystem::remove(W("P1.JFF"));
    }
}

TEST_F(UtilityTest, OneBitPagesGoThroughTheBilevelCoderOrGroupThree) {
    Pnm page = Page(50, 30);
    Write(W("A.PCX"), page, SavePcxImage, 1);
    Write(W("B.TIF"), page, SaveTiffImage, 1);
    // level selects the bilevel saver's kind. In the Group 3 row it is not used for saving, but
    // its 0 still turns on the lossless comparison with the page further down.
    struct Case { uint16_t flags; const char* ext; bool tiff; int level; int radio; };
    const Case cases[] = {{QF_BIT_VORN_0, "CMP", false, 0, IDC_BIT_VORN0}, {QF_BIT_VORN_1, "CMP", false, 1, IDC_BIT_VORN1},
                          {QF_BIT_VORN_2, "CMP", false, 2, IDC_BIT_VORN2}, {QF_BIT_CCITT, "TIF", true, 0, IDC_BIT_CCITT},
                          {QF_JFIF, "CMP", false, 0, IDC_BIT_VORN0}};   // no 1-bit kind named: level 0
    for (const Case& c : cases) {
        std::string proposed;
        std::vector<int> checked;
        Run({Activate, [&](HWND) { SetQ(75, c.flags); }, Select({"A.PCX", "B.TIF"}), Command(CMD_COMPRESS),
             [&](HWND dialog) {
                 proposed = ItemText(dialog, IDC_SAVE_NAME);
                 // All four buttons are asked and each checked one is collected, so the comparison
                 // with a single id also fails when two are set or none.
                 for (int id : {IDC_BIT_VORN0, IDC_BIT_VORN1, IDC_BIT_VORN2, IDC_BIT_CCITT})
                     if (IsDlgButtonChecked(dialog, id)) checked.push_back(id);
                 SetDlgItemText(dialog, IDC_SAVE_NAME, "*.OUT");
             },
             Press(IDC_SAVE_OK)});
        EXPECT_EQ(checked, std::vector<int>{c.radio}) << c.flags;
        // Two files: a pattern, so each keeps its own target.
        EXPECT_EQ(proposed, std::string("*.") + c.ext) << c.flags;
        EXPECT_TRUE(Boxes().empty()) << c.flags;
        // Each target is what the saver makes of the source read by the library;
        // level 0 and Group 3 are lossless, so that is the page itself.
        fmtcheck::Loader bilevel = [](const char* n, BitmapHandle* h, uint16_t, uint16_t, int16_t, int16_t) {
            // Brings LoadBilevelImage, which takes only a name and a handle, to the loader
            // signature that LoadRgb expects; the other arguments are dropped.
            return LoadBilevelImage(n, h);
        };
        // load reads the source file, not the output. The outputs of a case share one format,
        // which c.tiff decides.
        const struct { const char* out; const char* src; fmtcheck::Loader load; } outs[] = {
            {"A.OUT", "A.PCX", LoadPcxImage}, {"B.OUT", "B.TIF", LoadTiffImage}};
        for (const auto& o : outs) {
            BitmapHandle src{};
            ASSERT_EQ(o.load(W(o.src).c_str(), &src, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0), 1);
            // Adding the level to the first kind relies on the three level kinds being
            // consecutive; level 2 gives BILEVEL_KIND_LEVEL_0 + 2.
            ASSERT_EQ(SaveBilevelImage(&src, W("REF.X").c_str(), c.tiff ? int16_t(BILEVEL_KIND_TIFF_CCITT)
                                                               : int16_t(BILEVEL_KIND_LEVEL_0 + c.level)), 1);
            FreeBitmap(&src);
            Pnm got, ref;
            ASSERT_EQ(fmtcheck::LoadRgb(c.tiff ? LoadTiffImage : bilevel, W(o.out), &got), 1) << o.out;
            ASSERT_EQ(fmtcheck::LoadRgb(c.tiff ? LoadTiffImage : bilevel, W("REF.X"), &ref), 1) << o.out;
            EXPECT_EQ(fmtcheck::Diff(got, ref), 0) << o.out << " " << c.flags;
            // Levels 1 and 2 are compared with the reference only, since equality with the page is
            // expected just where the coding is lossless.
            if (c.level == 0) {
                EXPECT_EQ(fmtcheck::Diff(got, page), 0) << o.out << " " << c.flags;
            }
        }
        // Both targets have to go before the next case, which uses the same names and expects no
        // box at all.
        std::filesystem::remove(W("A.OUT"));
        std::filesystem::remove(W("B.OUT"));
        TestMessageBoxReset();
    }
}

TEST_F(UtilityTest, OneFileShowsTheResultAndTheStatusLine) {
    Write(W("P1.TGA"), Photo(40, 30, 1), SaveTargaImage, 24);
    std::string status, file, ratio, time, type, q1;
    std::vector<std::string> listed;
    Run({Activate, [&](HWND) { SetQ(25, QF_JFIF); }, Select({"P1.TGA"}), Command(CMD_COMPRESS), Press(IDC_SAVE_OK),
         [&](HWND dialog) {
             // This step runs while the result dialog is open, so the status line still shows the
             // file that was compressed.
             char t[100];
             GetWindowText(U()->status, t, sizeof t);
             status = t;
             file = ItemText(dialog, 201);
             ratio = ItemText(dialog, 207);
             time = ItemText(dialog, 208);
             type = ItemText(dialog, 204);
             q1 = ItemText(dialog, 205);
         },
         Press(IDC_DLG_OK), [&](HWND) { listed = Listed(); }});
    // P1.JFF follows P1.TGA because the list is grouped by type, with TGA ahead of the compressed
    // kinds.
    EXPECT_EQ(listed, (std::vector<std::string>{"P1.TGA", "P1.JFF"}));   // the list was rebuilt
    EXPECT_EQ(status, "Compressing P1.TGA");
    EXPECT_EQ(file, "P1.JFF");
    EXPECT_EQ(type, "JFIF");
    EXPECT_EQ(q1, "25");
    int32_t a = int32_t(std::filesystem::file_size(W("P1.TGA"))), b = int32_t(std::filesystem::file_size(W("P1.JFF")));
    int16_t r = CompressionRatioTimes10(a, b);
    char expect[20];
    // The ratio is held in tenths: 153 would be shown as "15.3 : 1".
    std::snprintf(expect, sizeof expect, "%d.%d : 1", r / 10, r % 10);
    EXPECT_EQ(ratio, expect);
    // The time varies, so only its form is checked. " seconds" takes 8 characters and the
    // hundredths 2, which puts the point eleventh from the end: in "1.05 seconds", 12 long, at
    // index 1. The size test comes first and keeps the subtractions from going below zero.
    EXPECT_TRUE(time.size() > 10 && time.substr(time.size() - 8) == " seconds" && time[time.size() - 11] == '.')
        << time;
    char status2[40];
    GetWindowText(U()->status, status2, sizeof status2);
}

TEST_F(UtilityTest, RatioNeverDividesByZeroNorOverflows) {
    struct Case { int32_t original, compressed; int16_t expected; };
    // 300000 / 20000 is 15.0, held as 150. 105 / 100 is 1.05, or 10.5 tenths, and rounds up to 11.
    // A compressed size of zero or less gives -1, and 2000000000 to 1 stops at 32767, the largest
    // int16_t, instead of wrapping.
    const Case cases[] = {{300000, 20000, 150}, {100, 0, -1},        {100, -10, -1},
                          {30000000, 1000000, 300}, {2000000000, 1, 32767}, {105, 100, 11}};
    for (const Case& c : cases)
        EXPECT_EQ(CompressionRatioTimes10(c.original, c.compressed), c.expected) << c.original << "/" << c.compressed;
    char t[40];
    // The elapsed time is in hundredths of a second, so 105 is one second and a padded 05.
    FormatElapsed(105, t);
    EXPECT_STREQ(t, "1.05 seconds");
    FormatElapsed(0, t);
    EXPECT_STREQ(t, "0.00 seconds");
}

TEST_F(UtilityTest, RefusedSourceFailsAndTheBatchGoesOn) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    // B.CMP is already compressed, and that makes it the source to be refused. It stands between
    // two good files, so C.JFF shows that the batch went past it.
    ASSERT_EQ(CompressTargaFile(W("A.TGA").c_str(), W("B.CMP").c_str(), KIND_VORN, 75, 0, 0), 1);
    Write(W("C.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    Run({Activate, [&](HWND) { SetQ(75, QF_JFIF); }, Select({"A.TGA", "B.CMP", "C.TGA"}), Command(CMD_COMPRESS),
         Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Compression FAILED! (RC=0)"}));
    EXPECT_TRUE(std::filesystem::exists(W("A.JFF")));
    EXPECT_TRUE(std::filesystem::exists(W("C.JFF")));
    // A preset with a JPEG kind: the engine's code, for every file.
    TestMessageBoxReset();
    // The targets of the first run are removed so that the second meets no Replace question, and
    // its boxes are the two failures alone.
    std::filesystem::remove(W("A.JFF"));
    std::filesystem::remove(W("C.JFF"));
    Run({Activate, [&](HWND) { SetQ(-3, QF_JFIF); }, Select({"A.TGA", "C.TGA"}), Command(CMD_COMPRESS),
         Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Compression FAILED! (RC=-21)", "Compression FAILED! (RC=-21)"}));
}

TEST_F(UtilityTest, UnwritableTargetsFailLoudlyAndKeepWhatWasThere) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    testutil::WriteFile(W("FLAT"), {'x'});
    // A directory part that is a regular file: nothing can be created there.
    Run({Activate, [](HWND) { SetQ(75, QF_JFIF); }, Select({"A.TGA", "B.TGA"}), Command(CMD_COMPRESS),
         [](HWND dialog) { SetDlgItemText(dialog, IDC_SAVE_NAME, "FLAT\\*.JFF"); }, Press(IDC_SAVE_OK)});
    ASSERT_EQ(Boxes().size(), 2u);
    // rfind with position 0 tests for a prefix. The message must carry a negative code, but which
    // one is left open.
    for (const std::string& b : Boxes()) EXPECT_EQ(b.rfind("Compression FAILED! (RC=-", 0), 0u) << b;
    // A write that fails in the first file: the old target stays, the second file is written.
    TestMessageBoxReset();
    testutil::WriteFile(W("A.JFF"), {'o', 'l', 'd'});
    // The answer is registered before the run, under the exact caption and text of the question.
    TestMessageBoxAnswer("Question", "Replace A.JFF?", IDYES);
    Run({Activate, [](HWND) { SetQ(75, QF_JFIF); }, Select({"A.TGA", "B.TGA"}), Command(CMD_COMPRESS),
         [](HWND dialog) { KernelFailCall(FAULT_WRITE, 1); PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0); }});
    // Disarms the fault, so it cannot strike a write made by a later step or test.
    KernelFailCall(FAULT_WRITE, 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Replace A.JFF?", "Compression FAILED! (RC=-5)"}));
    EXPECT_TRUE(std::filesystem::exists(W("B.JFF")));
    // Nothing half-written is left beside the targets.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(work))
        if (e.path().filename() != "A.JFF") left.push_back(e.path().filename().string());
    // directory_iterator gives its entries in no fixed order, so they are sorted before they are
    // compared with a fixed list.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A.TGA", "B.JFF", "B.TGA", "FLAT"}));
}

TEST_F(UtilityTest, ResultQFactorTextAndItsTwoLines) {
    Run({});   // registers the program's strings
    char line1[128], line2[128];
    struct Case { int16_t q; uint8_t kind; const char* one; const char* two; };
    // A positive factor is shown as its number with an empty second line. The negative values down
    // to -9 have texts of their own, and 0 and -10 lie outside both ranges and give the unknown
    // text.
    const Case cases[] = {
        {25, 1, "25", ""},
        {-3, 0, "Quality by far more", "important than size"},
        {-1, 1, "Perfect quality", "compression"},
        {-7, 1, "", ""},   // the table has no entry 16
        {-8, 0, "Give maximum compression", "(HIGH QUALITY)"},
        {-9, 2, "Give maximum compression", ""},
        {-10, 0, "Unknown QFactor!", ""},
        {0, 0, "Unknown QFactor!", ""},
    };
    for (const Case& c : cases) {
        // The two buffers are reused for every case, so an expected empty line also proves that
        // the text of the case before was cleared: -7 follows "Perfect quality" and "compression".
        FormatCompDataQFactor(kInstance, c.q, c.kind, line1, line2);
        EXPECT_STREQ(line1, c.one) << c.q;
        EXPECT_STREQ(line2, c.two) << c.q;
    }
}

TEST_F(UtilityTest, CancelEndsTheBatch) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    // One press has to end a batch of two files: a second dialog or a second box would show that
    // the batch had gone on after the cancel.
    Run({Activate, Select({"A.TGA", "B.TGA"}), Command(CMD_COMPRESS), Press(IDC_SAVE_CANCEL)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Compression canceled"}));
    EXPECT_FALSE(std::filesystem::exists(W("A.CMP")));
    EXPECT_FALSE(std::filesystem::exists(W("B.CMP")));
    // Nothing selected.
    TestMessageBoxReset();
    // With nothing selected the command must stop at its message, so this run has no step to press
    // a button in a dialog.
    Run({Activate, Command(CMD_COMPRESS)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Please select image(s)"}));
}

// The batch acts on the selected files only, each into a target of its own,
// and never replaces a file unasked.
TEST_F(UtilityTest, FirstFileRefusedByTheProbeStillOpensTheDialog) {
    testutil::WriteFile(W("A.TGA"), {1, 2, 3});   // no image
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    Write(W("C.TGA"), Photo(16, 8, 3), SaveTargaImage, 24);
    // A previous command's options that must not be used.
    std::strcpy(GetSaveOptions()->name, "NEW.TGA");
    // Together with the name set above, this looks like a confirmed answer from an earlier
    // command. If the batch used it, NEW.TGA would appear, which the last check of the test rules
    // out.
    GetSaveOptions()->resultFlags = SAVE_RESULT_OK;
    std::string title;
    Run({Activate, Select({"A.TGA", "B.TGA", "C.TGA"}), Command(CMD_COMPRESS),
         [&](HWND dialog) {
             char t[64];
             GetWindowText(dialog, t, sizeof t);
             title = t;
         },
         Press(IDC_SAVE_OK)});
    EXPECT_EQ(title, "Compress Selected Files");
    EXPECT_TRUE(std::filesystem::exists(W("B.CMP")));
    EXPECT_TRUE(std::filesystem::exists(W("C.CMP")));
    EXPECT_FALSE(std::filesystem::exists(W("NEW.TGA")));
}

TEST_F(UtilityTest, MultiFileBatchWithAOneBitFirstGetsAPattern) {
    Write(W("A.PCX"), Page(24, 16), SavePcxImage, 1);
    Write(W("B.PCX"), Page(32, 16), SavePcxImage, 1);
    Write(W("C.PCX"), Page(40, 16), SavePcxImage, 1);
    // The proposed name is accepted as it stands. A plain A.CMP in its place would send all three
    // files to one target and bring up a Replace question.
    Run({Activate, [](HWND) { SetQ(-1, QF_VORN); }, Select({"A.PCX", "B.PCX", "C.PCX"}), Command(CMD_COMPRESS),
         Press(IDC_SAVE_OK)});
    for (const char* n : {"A.CMP", "B.CMP", "C.CMP"}) EXPECT_TRUE(std::filesystem::exists(W(n))) << n;
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(UtilityTest, ExistingTargetsAreReplacedOnlyWhenTheUserSaysSo) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    testutil::WriteFile(W("A.CMP"), {'o', 'l', 'd'});
    testutil::WriteFile(W("B.CMP"), {'o', 'l', 'd'});
    TestMessageBoxAnswer("Question", "Replace A.CMP?", IDNO);
    TestMessageBoxAnswer("Question", "Replace B.CMP?", IDYES);
    Run({Activate, [](HWND) { SetQ(75, QF_VORN); }, Select({"A.TGA", "B.TGA"}), Command(CMD_COMPRESS),
         Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Replace A.CMP?", "Replace B.CMP?"}));
    EXPECT_EQ(testutil::ReadFile(W("A.CMP")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // The old content was three bytes, so a longer file means that B.CMP was really replaced.
    EXPECT_GT(std::filesystem::file_size(W("B.CMP")), 3u);
    // A fixed name typed for a batch: the second file asks before replacing the first's output.
    TestMessageBoxReset();
    TestMessageBoxAnswer("Question", "Replace ONE.CMP?", IDNO);
    Run({Activate, Select({"A.TGA", "B.TGA"}), Command(CMD_COMPRESS),
         [](HWND dialog) { SetDlgItemText(dialog, IDC_SAVE_NAME, "ONE.CMP"); }, Press(IDC_SAVE_OK)});
    // One question only: the first file creates ONE.CMP without asking, and the second finds it
    // there.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Replace ONE.CMP?"}));
    // A target that is its own source is never written.
    TestMessageBoxReset();
    // The content is kept before the run so that the check covers every byte and not just the
    // file's existence or size.
    std::vector<uint8_t> before = testutil::ReadFile(W("A.TGA"));
    Run({Activate, Select({"A.TGA"}), Command(CMD_COMPRESS),
         [](HWND dialog) { SetDlgItemText(dialog, IDC_SAVE_NAME, "A.TGA"); }, Press(IDC_SAVE_OK)});
    EXPECT_EQ(testutil::ReadFile(W("A.TGA")), before);
    EXPECT_TRUE(Shown("Can not compress a file onto itself"));
}

TEST_F(UtilityTest, ARescanDuringTheBatchChangesNotWhichFilesItDoes) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("C.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    Run({Activate, Select({"A.TGA", "C.TGA"}), Command(CMD_COMPRESS),
         [&](HWND) {
             // The viewer's message while the dialog is open, and a new file that sorts between the two.
             Write(W("A0.TGA"), Photo(16, 8, 3), SaveTargaImage, 24);
             // Posted, so it is handled after this step returns. Its effect is looked for in the
             // next step.
             PostMessage(Main(), UM_BRING_FORWARD, 0, 0);
         },
         [](HWND active) {
             char t[40];
             GetWindowText(active, t, sizeof t);
             EXPECT_STREQ(t, "Compress Selected Files");   // the dialog keeps the focus
             PostMessage(active, WM_COMMAND, IDC_SAVE_OK, 0);
         }});
    EXPECT_TRUE(std::filesystem::exists(W("A.CMP")));
    EXPECT_TRUE(std::filesystem::exists(W("C.CMP")));
    // After a rescan the rows are A, A0, C. A batch that kept row numbers would find A0.TGA in row
    // 1, where C.TGA had been when it started.
    EXPECT_FALSE(std::filesystem::exists(W("A0.CMP")));
}

TEST_F(UtilityTest, MainWindowAndResultDialogAsAPersonSeesThem) {
    Pnm p = Photo(64, 48, 1);
    // The three names share one picture, because only the look of the rows matters. They are
    // written out of order and the list has to sort them.
    for (const char* n : {"BEACH.TGA", "HARBOUR.TGA", "ALPS.TGA"}) Write(W(n), p, SaveTargaImage, 24);
    Write(W("SCAN.PCX"), Page(40, 20), SavePcxImage, 1);
    Write(W("LOGO.GIF"), Page(20, 10), SaveGifImage, 8);
    Run({Activate, Select({"HARBOUR.TGA"}), [](HWND) { testutil::KeepScreen("utilities-list-headless"); },
         [](HWND) { SetQ(75, QF_JFIF); }, Command(CMD_COMPRESS), Press(IDC_SAVE_OK),
         [](HWND) { testutil::KeepScreen("utilities-compdata-headless"); }, Press(IDC_DLG_OK)});
    // The pictures are kept for a person to look at; this line only makes sure that the run got
    // through the compression.
    EXPECT_TRUE(std::filesystem::exists(W("HARBOUR.JFF")));
}

// ---- the link side ----------------------------------------------------------------------------------------

std::vector<UINT> g_frameGot;
LRESULT FrameProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Messages from WM_USER up are kept, which leaves out the system's own. The test counts the
    // closing notice among them.
    if (m >= WM_USER) g_frameGot.push_back(m);
    return DefWindowProc(h, m, w, l);
}

TEST_F(UtilityTest, ViewerCloseDuringABatchWaitsForItsEnd) {
    WNDCLASS wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = kViewerFrameClass;
    RegisterClass(&wc);
    CreateWindow(kViewerFrameClass, "VORNVIEW 1.30", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, 0, 0, 0, nullptr);
    // Cleared after the window is made, so that only messages from the run itself are counted.
    g_frameGot.clear();
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    bool aliveInDialog = false;
    Run({Activate, Select({"A.TGA", "B.TGA"}), Command(CMD_COMPRESS),
         [](HWND) { BroadcastToClass(kUtilityClass, 0, 1, 0, WM_CLOSE, 0, 0); },
         [&](HWND dialog) {
             // By now WM_CLOSE has been sent to the program's window. Both the dialog and the main
             // window must still exist, for the batch needs them until it ends.
             aliveInDialog = IsWindow(dialog) && UtilityFromWindow(Main()) != nullptr;
             PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
         },
         [](HWND) {}});
    EXPECT_TRUE(aliveInDialog);
    EXPECT_TRUE(std::filesystem::exists(W("A.CMP")));
    EXPECT_TRUE(std::filesystem::exists(W("B.CMP")));
    // Exactly one notice is expected. Putting off the close must neither lose it nor send it
    // twice.
    EXPECT_EQ(std::count(g_frameGot.begin(), g_frameGot.end(), UM_UTILITY_CLOSED), 1);
    EXPECT_EQ(Main(), 0);   // closed after the batch
}

// ---- the profile -----------------------------------------------------------------------------------------

TEST_F(UtilityTest, ProfileWrittenAtExitReadsBackIdentically) {
    Run({Activate, [](HWND) {
             PostMessage(Main(), WM_COMMAND, IDC_BOX_GIF, 0);   // off
             SetWindowText(U()->matchEdit, "P*.*");
             SetQ(25, QF_V1_JTIF);
             // Copies the working block into the settings, which are what the profile is written
             // from. The preset name is set after the copy, since the assignment would overwrite
             // it.
             GetSettings()->profile = *GetWorkingQFactor();
             std::strcpy(GetSettings()->profile.presetName, "25");
         }});
    std::vector<uint8_t> first = testutil::ReadFile(ini);
    ASSERT_FALSE(first.empty());
    std::string text(first.begin(), first.end());
    // The digit after the extension is the state of the type box: 0 for GIF, clicked off above,
    // and 1 for TGA, left on.
    EXPECT_NE(text.find("GIF_EXT=GIF0"), std::string::npos) << text;
    EXPECT_NE(text.find("TGA_EXT=TGA1"), std::string::npos) << text;
    EXPECT_NE(text.find("MATCHFILES=P*.*"), std::string::npos) << text;
    std::string match;
    Run({Activate, [&](HWND) {
             char t[20];
             GetWindowText(U()->matchEdit, t, sizeof t);
             match = t;
         }});
    EXPECT_EQ(match, "P*.*");
    // The second run changes nothing, so reading the profile and ending again must leave the same
    // bytes in the file.
    EXPECT_EQ(testutil::ReadFile(ini), first);
}

TEST_F(UtilityTest, DamagedProfileGivesTheDefaults) {
    // The three texts break different things: empty or non-numeric values and a directory in the
    // pattern; a number too large for any integer type and an extension of five control
    // characters; and a file with no usable section header or line end.
    const char* damaged[] = {
        "[VORNView]\nTGA_EXT=\nMATCHFILES=C:\\PICS\\*.*\nQFACTOR=zz\n",
        "[VORNView]\nQFACTOR=99999999999999999999999999999999\nJFIF_EXT=\x01\x02\x03\x04\x05\n",
        "\xff\xfe garbage [[[ ==== \n[VORNView\nTGA_EXT",
    };
    for (const char* d : damaged) {
        // Written again for each text, because a run saves its own profile at exit. strlen is
        // enough for the length, as none of the texts holds a zero byte.
        testutil::WriteFile(ini, std::vector<uint8_t>(d, d + std::strlen(d)));
        std::string match, tga;
        EXPECT_NE(Run({Activate, [&](HWND) {
                           char t[20];
                           GetWindowText(U()->matchEdit, t, sizeof t);
                           match = t;
                           GetWindowText(U()->typeBox[EXT_TGA], t, sizeof t);
                           tga = t;
                       }}),
                  -1);
        EXPECT_EQ(match, "*.*") << d;
        EXPECT_EQ(tga.size(), 3u) << d;
    }
}

TEST_F(UtilityTest, ProfileCancelRestoresAndOkRetitlesTheBoxes) {
    std::string titleAfterOk;
    QFactorBlock before{};
    Run({Activate, [&](HWND) { before = *GetWorkingQFactor(); }, Command(CMD_PROFILE),
         [](HWND dialog) { SetDlgItemText(dialog, 201, "XYZ"); }, Press(IDC_DLG_CANCEL),
         [&](HWND) {
             // Read after the cancelled dialog and before the second one opens. Despite the
             // variable's name it holds the title after Cancel, which is why TGA is expected and
             // not XYZ.
             char t[8];
             GetWindowText(U()->typeBox[EXT_TGA], t, sizeof t);
             titleAfterOk = t;
         },
         Command(CMD_PROFILE),
         [](HWND dialog) {
             SetDlgItemText(dialog, 201, "TRG");
             SetDlgItemText(dialog, 206, "*");   // refused: keeps CMP
         },
         Press(IDC_DLG_OK)});
    EXPECT_EQ(titleAfterOk, "TGA");
    EXPECT_TRUE(Shown("Profile not changed"));
    // One OK is judged field by field: the good extension is taken although the other one in the
    // same dialog is refused.
    EXPECT_STREQ(GetSettings()->extensions[EXT_TGA], "TRG");
    EXPECT_STREQ(GetSettings()->extensions[EXT_CMP], "CMP");
}

// An extension feeds the scan patterns and the proposed names: only 1 to 3
// characters of a file name are taken; anything else keeps the old one.
TEST_F(UtilityTest, ProfileTakesOnlyExtensionsThatNameFiles) {
    struct Case { const char* typed; const char* kept; };
    const Case cases[] = {{"", "CMP"},    {"*", "CMP"},  {"?", "CMP"},   {".", "CMP"},  {"\\", "CMP"},
                          {"A B", "CMP"}, {"A*", "CMP"}, {"Q1", "Q1"},   {"ZZZ", "ZZZ"}};
    for (const Case& c : cases) {
        Run({Activate, Command(CMD_PROFILE), [&](HWND dialog) { SetDlgItemText(dialog, 206, c.typed); },
             Press(IDC_DLG_OK), [](HWND active) {
                 // If the dialog is still open after OK it is cancelled here, so the run can come
                 // to its end whichever way the typed text was judged.
                 if (active != Main()) PostMessage(active, WM_COMMAND, IDC_DLG_CANCEL, 0);
             }});
        EXPECT_STREQ(GetSettings()->extensions[EXT_CMP], c.kept) << "typed \"" << c.typed << "\"";
        // An accepted text such as Q1 has become the stored extension. CMP is put back and then
        // saved, in that order, because the next run reads the profile and its case counts on CMP
        // as the old value.
        std::strcpy(GetSettings()->extensions[EXT_CMP], "CMP");
        SaveProfileSettings();
        TestMessageBoxReset();
    }
}

TEST_F(UtilityTest, VideoTakesOnlyKnownDepths) {
    int16_t after = 0;
    // 3 is no known depth. The dialog has to stay open, since the step after the press writes 24
    // into the same one.
    Run({Activate, Command(CMD_VIDEO), [](HWND dialog) { SetDlgItemText(dialog, IDC_VIDEO_BITS, "3"); },
         Press(IDC_DLG_OK),   // refused: the dialog stays
         [](HWND dialog) {
             SetDlgItemText(dialog, IDC_VIDEO_BITS, "24");
             CheckRadioButton(dialog, IDC_VIDEO_RGB, IDC_VIDEO_BGR, IDC_VIDEO_RGB);
         },
         Press(IDC_DLG_OK), [&](HWND) { after = U()->captureBits; }});
    EXPECT_EQ(after, 24);
    std::string text;
    auto bytes = testutil::ReadFile(ini);
    text.assign(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("QFACTOR="), std::string::npos);
    size_t at = text.find("QFACTOR=");
    // 8 skips "QFACTOR=" and 15 more reach the sixteenth character of the value, the one that
    // records the colour order.
    EXPECT_EQ(text.substr(at + 8 + 15, 1), "1") << text;   // RGB
}

}  // namespace
