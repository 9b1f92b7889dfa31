// Copy, Rename, Delete and Information of the utilities program, driven as a
// person does on the headless backend: the questions and their answers, what
// each leaves on disk (judged by listing the directory before and after), and
// the fields "FileInfo" shows for every format the probe knows.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/compress.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/metafile.h"
#include "imagelib/pcx.h"
#include "imagelib/probe.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"
#include "tests/utilities/harness.h"
#include "utilities/common/filedlg.h"

namespace {

using namespace utiltest;
namespace fs = std::filesystem;

using Listing = std::map<std::string, std::vector<uint8_t>>;

// Every file of a directory with its bytes.
Listing ListDirectory(const fs::path& dir) {
    // Takes only the regular files directly in the directory; a subdirectory and its files are
    // left out and must be listed on their own. The map orders by name, so two listings compare
    // equal whatever order the disk returns, and differ if a file was added, lost or changed by
    // one byte.
    Listing l;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) l[e.path().filename().string()] = testutil::ReadFile(e.path().string());
    return l;
}

// The same n and seed give the same bytes, so a test can build its expected content again. The i
// >> 8 term keeps the pattern from repeating every 256 bytes: byte 10240, the first of a second
// copy buffer, is 40 more than byte 0 (modulo 256), so a repeated or swapped buffer is noticed.
std::vector<uint8_t> Bytes(size_t n, int seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed * 13 + (i >> 8));
    return b;
}

// Holds the text by value, because the step runs later, when the caller's string may be gone.
idlescript::Step TypeName(std::string text) {
    return [text](HWND dialog) { SetDlgItemText(dialog, IDC_SAVE_NAME, text.c_str()); };
}

// Gives an empty string if the path has no DOS form.
std::string DosForm(const fs::path& host) {
    char dos[300];
    return HostToDosPath(host.c_str(), dos, sizeof dos) > 0 ? std::string(dos) : std::string();
}

class FileOpsTest : public UtilityTest {
protected:
    // The directory, which stays the current one, emptied for the next case.
    void Empty() {
        for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    }
    // Picks the boxes that ask something by their caption, where Boxes gives the notices as well.
    std::vector<std::string> Questions() {
        std::vector<std::string> q;
        for (const auto& r : TestMessageBoxLog())
            if (r.caption == "Question") q.push_back(r.text);
        return q;
    }
};

// ---- Copy ------------------------------------------------------------------------------------------------

TEST_F(FileOpsTest, CopyAsksAsTheDialogAndTheCopySayAndObeysTheAnswers) {
    const std::vector<uint8_t> a = Bytes(3000, 1), old = {'o', 'l', 'd'};
    // The copy's own question names the target with its full DOS path, which depends on the
    // scratch directory and so has to be built here.
    std::string replace = "Replace " + DosForm(work) + "\\B.TGA?";
    struct Case {
        const char* name;
        bool targetExists;
        std::vector<int> answers;   // to the questions in turn
        bool cancel;                // the dialog is left by Cancel after the answers
        std::vector<std::string> boxes;
        bool copied;
        bool closeBox = false;      // left by its close box instead of Cancel
    };
    // With an existing target there are two questions: the dialog asks first, then the copy asks
    // again with the full path. No to the first keeps the dialog open, so that case has to leave
    // by Cancel and gets no notice. No to the second comes when the dialog is already gone and
    // counts as a failed copy.
    const Case cases[] = {
        {"new target", false, {}, false, {"Copied File OK"}, true},
        {"cancelled", false, {}, true, {}, false},
        {"closed", false, {}, true, {}, false, true},
        {"dialog No", true, {IDNO}, true, {"File Exists, Replace? (y/n)"}, false},
        {"copy No", true, {IDYES, IDNO}, false, {"File Exists, Replace? (y/n)", replace, "Copy FAILED"}, false},
        {"both Yes", true, {IDYES, IDYES}, false, {"File Exists, Replace? (y/n)", replace, "Copied File OK"}, true},
    };
    for (const Case& c : cases) {
        Empty();
        testutil::WriteFile(W("A.TGA"), a);
        if (c.targetExists) testutil::WriteFile(W("B.TGA"), old);
        TestMessageBoxReset();
        // The answers are queued and used up in the order the questions appear.
        for (int answer : c.answers) TestMessageBoxAnswer("Question", "", answer);
        std::string title, proposed;
        Steps steps{Activate, Select({"A.TGA"}), Command(CMD_COPY), [&](HWND dialog) {
                        char t[64];
                        GetWindowText(dialog, t, sizeof t);
                        title = t;
                        proposed = ItemText(dialog, IDC_SAVE_NAME);
                        SetDlgItemText(dialog, IDC_SAVE_NAME, "B.TGA");
                    }};
        // Chooses the ending. "closed" posts WM_CLOSE. "cancelled" has no answers and presses
        // Cancel at once. "dialog No" presses OK to bring up the question, and Cancel follows in
        // the next line. The rest press OK once.
        if (c.closeBox)
            steps.push_back([](HWND dialog) { PostMessage(dialog, WM_CLOSE, 0, 0); });
        else
            steps.push_back(Press(c.cancel && c.answers.empty() ? IDC_SAVE_CANCEL : IDC_SAVE_OK));
        if (c.cancel && !c.answers.empty()) steps.push_back(Press(IDC_SAVE_CANCEL));   // the dialog stayed open
        std::vector<std::string> listed;
        // Read from within the script, while the program and its list still exist.
        steps.push_back([&](HWND) { listed = Listed(); });
        // An earlier command's OK must not carry over.
        GetSaveOptions()->resultFlags = SAVE_RESULT_OK;
        Run(steps);
        EXPECT_EQ(title, "Copy Selected Files") << c.name;
        EXPECT_EQ(proposed, "A.TGA") << c.name;
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
        // The source is compared in each case, also where the copy succeeded.
        EXPECT_EQ(testutil::ReadFile(W("A.TGA")), a) << c.name;
        if (c.copied) {
            EXPECT_EQ(testutil::ReadFile(W("B.TGA")), a) << c.name;
        } else if (c.targetExists) {
            EXPECT_EQ(testutil::ReadFile(W("B.TGA")), old) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(W("B.TGA"))) << c.name;
        }
        // The list was rebuilt after the command.
        std::vector<std::string> expected{"A.TGA"};
        // B.TGA is listed if the copy made it or if it was there before.
        if (c.copied || c.targetExists) expected.push_back("B.TGA");
        EXPECT_EQ(listed, expected) << c.name;
        EXPECT_EQ(ListDirectory(work).size(), expected.size()) << c.name;   // no temporary left
    }
}

// A copy onto itself would open the source, then truncate it by creating the target.
TEST_F(FileOpsTest, CopyOntoItselfIsRefusedWithoutAQuestionAndKeepsTheSource) {
    struct Case {
        const char* what;
        std::vector<std::string> selected;
        const char* typed;   // null: the name as proposed
        std::vector<std::string> boxes;
    };
    // A null typed leaves the name the dialog proposes, and an empty string stands for the full
    // DOS path, which is known only at run time. "C:.\photo.tga" is relative to the current
    // directory of the drive and in lower case, yet it is the same file as PHOTO.TGA, so comparing
    // the texts would not be enough. With two files the refusal is silent; one file gets the
    // message.
    const Case cases[] = {
        {"two files, empty name, listed directory", {"PHOTO.TGA", "OTHER.TGA"}, nullptr, {}},
        {"two files, *.* typed", {"PHOTO.TGA", "OTHER.TGA"}, "*.*", {}},
        {"one file as proposed", {"PHOTO.TGA"}, nullptr, {"Cannot copy a file onto itself"}},
        {"one file, other case, other form of the directory", {"PHOTO.TGA"}, "C:.\\photo.tga",
         {"Cannot copy a file onto itself"}},
        {"one file, the directory in full", {"PHOTO.TGA"}, "", {"Cannot copy a file onto itself"}},
    };
    for (const Case& c : cases) {
        Empty();
        testutil::WriteFile(W("PHOTO.TGA"), Bytes(25000, 2));
        testutil::WriteFile(W("OTHER.TGA"), Bytes(700, 3));
        // Taken before the command and compared as a whole, so a truncated source and a stray
        // temporary file both show.
        Listing before = ListDirectory(work);
        TestMessageBoxReset();
        // Were a question asked, Yes would be the answer that destroys the source.
        for (int i = 0; i < 4; ++i) TestMessageBoxAnswer("Question", "", IDYES);
        std::string typed = c.typed == nullptr ? "" : c.typed;
        // Only the empty string is replaced. A null was turned into an empty string as well, but
        // the step that types is left out for it.
        if (c.typed != nullptr && typed.empty()) typed = DosForm(work) + "\\PHOTO.TGA";
        Steps steps{Activate, Select(c.selected), Command(CMD_COPY)};
        if (c.typed != nullptr) steps.push_back(TypeName(typed));
        steps.push_back(Press(IDC_SAVE_OK));
        Run(steps);
        EXPECT_EQ(Boxes(), c.boxes) << c.what;
        EXPECT_TRUE(Questions().empty()) << c.what;
        EXPECT_EQ(ListDirectory(work), before) << c.what;
    }
}

TEST_F(FileOpsTest, TwoFilesWithTheNameLeftEmptyCopyUnderTheirOwnNamesIntoTheChosenDirectory) {
    // The sizes cover the borders of the 10240-byte copy buffer: 12000 needs a second, partly
    // filled one, 10240 fills one exactly, and the empty file has nothing to write but must still
    // be created.
    fs::create_directory(work / "SUB");
    testutil::WriteFile(W("A.TGA"), Bytes(12000, 4));
    testutil::WriteFile(W("B.PCX"), Bytes(10240, 5));   // exactly one buffer
    testutil::WriteFile(W("C.TGA"), Bytes(50, 6));      // not selected
    testutil::WriteFile(W("EMPTY.GIF"), {});
    Listing before = ListDirectory(work);
    std::string proposed;
    Run({Activate, Select({"A.TGA", "B.PCX", "EMPTY.GIF"}), Command(CMD_COPY),
         [&](HWND dialog) {
             proposed = ItemText(dialog, IDC_SAVE_NAME);
             SetDlgItemText(dialog, IDC_SAVE_NAME, "SUB\\");
         },
         Press(IDC_SAVE_OK)});
    // For several files no name is proposed, as no single one fits them.
    EXPECT_EQ(proposed, "");
    // The text after << is evaluated only when the check fails, so Boxes()[0] is not read from an
    // empty list.
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
    // The listing leaves out SUB, so it has to be the same as before although copies were made
    // below it.
    EXPECT_EQ(ListDirectory(work), before);
    Listing copied = ListDirectory(work / "SUB");
    EXPECT_EQ(copied, (Listing{{"A.TGA", before["A.TGA"]}, {"B.PCX", before["B.PCX"]}, {"EMPTY.GIF", {}}}));
}

// A copy that breaks off is reported and leaves no part of itself behind:
// neither a short target nor the file it was being written into.
TEST_F(FileOpsTest, ShortWritesAndReadErrorsReportCopyFailedAndLeaveNoPartialCopy) {
    // 25000 bytes go through the 10240-byte buffer as 10240, 10240 and 4520, so there are three
    // writes. "third write" thus hits the last, short one, when most of the copy is already on
    // disk.
    const std::vector<uint8_t> a = Bytes(25000, 7), old = {'o', 'l', 'd'};
    struct Case {
        const char* what;
        KernelFault fault;
        // Which call of the kind fails, counted from the moment the fault is set.
        int nth;
        bool targetExists;
    };
    const Case cases[] = {
        {"first write", FAULT_WRITE, 1, false}, {"third write", FAULT_WRITE, 3, false},
        {"first read", FAULT_READ, 1, false},   {"second read", FAULT_READ, 2, false},
        {"close of the copy", FAULT_CLOSE, 2, false},
        {"second write over an old file", FAULT_WRITE, 2, true},
        {"second read over an old file", FAULT_READ, 2, true},
    };
    for (const Case& c : cases) {
        Empty();
        testutil::WriteFile(W("A.TGA"), a);
        if (c.targetExists) testutil::WriteFile(W("B.TGA"), old);
        Listing before = ListDirectory(work);
        TestMessageBoxReset();
        // Two Yes answers for the cases with an old B.TGA: one for the dialog's question and one
        // for the copy's.
        TestMessageBoxAnswer("Question", "", IDYES);
        TestMessageBoxAnswer("Question", "", IDYES);
        Run({Activate, Select({"A.TGA"}), Command(CMD_COPY), TypeName("B.TGA"),
             [&](HWND dialog) {
                 // Set inside the step, right before OK, so the reads and writes of starting the
                 // program and filling the list do not use up the count.
                 KernelFailCall(c.fault, c.nth);
                 PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
             }});
        // Switched off before the checks, as ListDirectory and the next case work with files
        // again.
        KernelFailCall(c.fault, 0);
        ASSERT_FALSE(Boxes().empty()) << c.what;
        // Questions may come before it, so only the last box is compared.
        EXPECT_EQ(Boxes().back(), "Copy FAILED") << c.what;
        // Where B.TGA existed, its old bytes must still be there, so the copy may not touch the
        // target before it is complete.
        EXPECT_EQ(ListDirectory(work), before) << c.what;
    }
    // In a batch each failing file is reported and the others are copied.
    Empty();
    fs::create_directory(work / "OUT");
    testutil::WriteFile(W("A.TGA"), a);
    testutil::WriteFile(W("B.TGA"), Bytes(100, 8));
    TestMessageBoxReset();
    Run({Activate, Select({"A.TGA", "B.TGA"}), Command(CMD_COPY), TypeName("OUT\\*.*"), [](HWND dialog) {
             // A.TGA needs three writes and B.TGA one, so the second write belongs to A.TGA. It
             // fails once, is reported, and B.TGA still goes through.
             KernelFailCall(FAULT_WRITE, 2);
             PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
         }});
    KernelFailCall(FAULT_WRITE, 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Copy FAILED"});
    EXPECT_EQ(ListDirectory(work / "OUT"), (Listing{{"B.TGA", Bytes(100, 8)}}));
}

TEST_F(FileOpsTest, CopyWithoutMemoryForItsBufferFailsAndWritesNothing) {
    testutil::WriteFile(W("A.TGA"), Bytes(5000, 9));
    Listing before = ListDirectory(work);
    Run({Activate, Select({"A.TGA"}), Command(CMD_COPY), TypeName("B.TGA"), [](HWND dialog) {
             // Set only now, so that the program could start and open the dialog with the memory
             // it needs.
             KernelSetBlockLimit(8192);   // the copy buffer is 10240 bytes
             PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
         },
         [](HWND) { KernelSetBlockLimit(0); }});
    // Lifted once more in case the script ended before its last step; otherwise the limit would
    // reach into later tests.
    KernelSetBlockLimit(0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Copy FAILED"});
    EXPECT_EQ(ListDirectory(work), before);
}

// ---- Delete ----------------------------------------------------------------------------------------------

TEST_F(FileOpsTest, DeleteAsksForEachSelectedFileAndRemovesExactlyThoseAnsweredYes) {
    struct Case {
        std::vector<int> answers;   // in the list's order: A.TGA, E.TIF, C.PCX
        std::vector<std::string> gone;
    };
    // The list's order is not alphabetical: E.TIF is asked about before C.PCX. So Yes, No, Yes
    // removes A.TGA and C.PCX and keeps E.TIF.
    const Case cases[] = {
        {{IDYES, IDYES, IDYES}, {"A.TGA", "C.PCX", "E.TIF"}},
        {{IDYES, IDNO, IDYES}, {"A.TGA", "C.PCX"}},
        {{IDNO, IDNO, IDNO}, {}},
        {{IDNO, IDYES, IDNO}, {"E.TIF"}},
    };
    for (const Case& c : cases) {
        Empty();
        const char* names[] = {"A.TGA", "B.TGA", "C.PCX", "D.PCX", "E.TIF", "NOTES.TXT"};
        // Each file gets its own length and seed, so the listing also shows if one took the place
        // of another.
        for (int i = 0; i < 6; ++i) testutil::WriteFile(W(names[i]), Bytes(100 + i, i));
        fs::create_directory(work / "SUB");
        testutil::WriteFile((work / "SUB" / "A.TGA").string(), Bytes(5, 5));   // same name elsewhere
        Listing before = ListDirectory(work);
        TestMessageBoxReset();
        for (int answer : c.answers) TestMessageBoxAnswer("Question", "Delete", answer);
        std::vector<std::string> listed;
        Run({Activate, Select({"A.TGA", "C.PCX", "E.TIF"}), Command(CMD_DELETE), [&](HWND) { listed = Listed(); }});
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Delete A.TGA?", "Delete E.TIF?", "Delete C.PCX?"}));
        Listing expected = before;
        for (const std::string& g : c.gone) expected.erase(g);
        EXPECT_EQ(ListDirectory(work), expected);
        // SUB holds a file with the name of a deleted one; the deletion must not reach it.
        EXPECT_EQ(ListDirectory(work / "SUB").size(), 1u);
        // One less, because NOTES.TXT is on the disk but not in the list. With three files
        // deleted, three remain and two are listed.
        EXPECT_EQ(listed.size(), expected.size() - 1);   // the list shows the directory as it now stands
    }
}

TEST_F(FileOpsTest, DeleteThatFailsIsReportedForOneFile) {
    struct Case {
        size_t selected;
        std::vector<std::string> boxes;
    };
    // Only a single selected file gets the failure box. With two, the failed deletion of A.TGA
    // brings no notice, and the question about B.TGA follows.
    const Case cases[] = {{1, {"Delete A.TGA?", "Delete FAILED"}}, {2, {"Delete A.TGA?", "Delete B.TGA?"}}};
    for (const Case& c : cases) {
        // Both are written anew, since a case removes A.TGA in its script and B.TGA at its end.
        testutil::WriteFile(W("A.TGA"), {1});
        testutil::WriteFile(W("B.TGA"), {2});
        TestMessageBoxReset();
        std::vector<std::string> sel{"A.TGA", "B.TGA"};
        sel.resize(c.selected);
        // The file goes after it was listed and selected, before the command.
        Run({Activate, Select(sel), [&](HWND) { fs::remove(W("A.TGA")); }, Command(CMD_DELETE)});
        EXPECT_EQ(Boxes(), c.boxes) << c.selected;
        // The first case did not select B.TGA, so it is still there. If the program has deleted
        // it, removing it again does no harm.
        fs::remove(W("B.TGA"));
    }
}

// ---- Rename ----------------------------------------------------------------------------------------------

TEST_F(FileOpsTest, RenameTakesTheTypedNameOrPatternAndNeverReplaces) {
    const std::vector<uint8_t> a = Bytes(300, 1), b = Bytes(200, 2);
    struct Case {
        const char* what;
        std::vector<std::string> selected;
        const char* typed;
        std::vector<int> answers;
        bool cancelAfter;
        std::vector<std::string> boxes;
        Listing after;
    };
    const std::string exists = "File Exists, Replace? (y/n)";
    // Even Yes does not replace an existing file: the question is asked, the rename fails and both
    // files keep their bytes. A pattern keeps each base name, so A.TGA becomes A.OLD. With one
    // name for two files the first takes it, and the second stays as it was, without a box.
    // Renaming to the same name changes nothing and asks nothing.
    const Case cases[] = {
        {"new name", {"A.TGA"}, "NEW.TGA", {}, false, {}, {{"NEW.TGA", a}, {"B.TGA", b}}},
        {"the same name", {"A.TGA"}, "A.TGA", {}, false, {}, {{"A.TGA", a}, {"B.TGA", b}}},
        {"onto an existing name, Yes", {"A.TGA"}, "B.TGA", {IDYES}, false, {exists, "Rename FAILED"},
         {{"A.TGA", a}, {"B.TGA", b}}},
        {"onto an existing name, No", {"A.TGA"}, "B.TGA", {IDNO}, true, {exists}, {{"A.TGA", a}, {"B.TGA", b}}},
        {"pattern for two", {"A.TGA", "B.TGA"}, "*.OLD", {}, false, {}, {{"A.OLD", a}, {"B.OLD", b}}},
        {"one name for two", {"A.TGA", "B.TGA"}, "ONE.TGA", {}, false, {}, {{"ONE.TGA", a}, {"B.TGA", b}}},
        {"cancelled", {"A.TGA"}, nullptr, {}, true, {}, {{"A.TGA", a}, {"B.TGA", b}}},
    };
    for (const Case& c : cases) {
        Empty();
        testutil::WriteFile(W("A.TGA"), a);
        testutil::WriteFile(W("B.TGA"), b);
        TestMessageBoxReset();
        for (int answer : c.answers) TestMessageBoxAnswer("Question", "", answer);
        std::string title, proposed;
        Steps steps{Activate, Select(c.selected), Command(CMD_RENAME), [&](HWND dialog) {
                        char t[64];
                        GetWindowText(dialog, t, sizeof t);
                        title = t;
                        proposed = ItemText(dialog, IDC_SAVE_NAME);
                    }};
        // Without a typed name OK is not pressed, and Cancel is the only ending.
        if (c.typed != nullptr) {
            steps.push_back(TypeName(c.typed));
            steps.push_back(Press(IDC_SAVE_OK));
        }
        // Also needed after No, which leaves the dialog open.
        if (c.cancelAfter) steps.push_back(Press(IDC_SAVE_CANCEL));
        std::vector<std::string> listed;
        steps.push_back([&](HWND) { listed = Listed(); });
        Run(steps);
        // Holds for two selected files as well: the title and the proposed name take the first
        // one, where Copy proposes nothing for several.
        EXPECT_EQ(title, "Rename A.TGA to:") << c.what;
        EXPECT_EQ(proposed, "A.TGA") << c.what;
        EXPECT_EQ(Boxes(), c.boxes) << c.what;
        EXPECT_EQ(ListDirectory(work), c.after) << c.what;
        std::vector<std::string> names;
        // Only the .TGA names are expected in the list, so after the *.OLD case it has to be
        // empty.
        for (const auto& f : c.after)
            if (f.first.ends_with(".TGA")) names.push_back(f.first);
        // The expected names come sorted out of the map, so the list is sorted too before
        // comparing; its own order is not tested here.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, names) << c.what;   // rebuilt
    }
}

// In a root directory the path has one "\" after the drive: "C:\NAME".
TEST_F(FileOpsTest, RenameInARootDirectory) {
    // Seven characters before the dot keep to the 8.3 form. The process id keeps two runs at the
    // same time apart: 1234567 gives VU34567.TGA.
    char from[16], to[16];
    std::snprintf(from, sizeof from, "VU%05d.TGA", int(getpid() % 100000));
    std::snprintf(to, sizeof to, "VR%05d.TGA", int(getpid() % 100000));
    const fs::path hostFrom = fs::path("/") / from, hostTo = fs::path("/") / to;
    // The files lie outside the scratch directory, so this removes them on each way out, also
    // after a failed ASSERT. Usually only one of the two exists, and the error code form does not
    // throw for the other.
    struct Cleanup {
        fs::path a, b;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(a, ec);
            fs::remove(b, ec);
        }
    } cleanup{hostFrom, hostTo};
    // DOS "C:\" is the host's "/" here, so the test needs permission to write there.
    testutil::WriteFile(hostFrom.string(), {'r', 'o', 'o', 't'});
    ASSERT_EQ(DosChangeDirectory("C:\\"), 0);
    std::string title;
    Run({Activate, Select({from}), Command(CMD_RENAME),
         [&](HWND dialog) {
             char t[64];
             GetWindowText(dialog, t, sizeof t);
             title = t;
             SetDlgItemText(dialog, IDC_SAVE_NAME, to);
         },
         Press(IDC_SAVE_OK)});
    // The current directory belongs to the whole process, so it goes back to the scratch directory
    // before the checks.
    DosChangeDirectory(work.c_str());
    EXPECT_EQ(title, std::string("Rename ") + from + " to:");
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
    EXPECT_FALSE(fs::exists(hostFrom));
    EXPECT_EQ(testutil::ReadFile(hostTo.string()), (std::vector<uint8_t>{'r', 'o', 'o', 't'}));
}

// ---- Information -----------------------------------------------------------------------------------------

TEST_F(FileOpsTest, InformationShowsTheProbesFieldsForEveryFormat) {
    Pnm photo = Photo(40, 30, 1), page = Page(100, 10);
    Write(W("A.TGA"), photo, SaveTargaImage, 24);
    Write(W("B.TIF"), page, SaveTiffImage, 8);
    Write(W("C.GIF"), page, SaveGifImage, 8);
    Write(W("D.PCX"), page, SavePcxImage, 1);
    Write(W("E.BMP"), Page(33, 7), SaveBmp, 4);
    // The three compressed files are made from A.TGA, which has to be written first. Their dialogs
    // show the 40 x 30 x 24 picture and its 3600 bytes, not the length of the compressed file.
    ASSERT_EQ(CompressTargaFile(W("A.TGA").c_str(), W("F.CMP").c_str(), KIND_VORN, 75, 0, 0), 1);
    ASSERT_EQ(CompressTargaFile(W("A.TGA").c_str(), W("G.JFF").c_str(), KIND_JFIF, 75, 0, 0), 1);
    ASSERT_EQ(CompressTargaFile(W("A.TGA").c_str(), W("H.JTF").c_str(), KIND_JTIF, 75, 0, 0), 1);
    Write(W("I.WMF"), photo, SaveWmfImage, 24);
    Write(W("J.EPS"), page, SaveEpsImage, 8);
    // Four bytes that no probe accepts: this one brings the message box instead of a dialog.
    testutil::WriteFile(W("K.TGA"), {'n', 'o', 'n', 'e'});
    // Kept as text, just as the dialog shows it. The size is width * height * bits / 8 rounded
    // down: E.BMP has 33 * 7 * 4 = 924 bits, which makes 115, and D.PCX 100 * 10 bits, which makes
    // 125.
    struct Shown {
        std::string format, width, height, bits, size;
        bool operator==(const Shown&) const = default;
    };
    // What a person reads, from the fixtures as they were made.
    std::map<std::string, Shown> expected = {
        {"A.TGA", {"TGA", "40", "30", "24", "3600"}}, {"B.TIF", {"TIF", "100", "10", "8", "1000"}},
        {"C.GIF", {"GIF", "100", "10", "8", "1000"}}, {"D.PCX", {"PCX", "100", "10", "1", "125"}},
        {"E.BMP", {"BMP", "33", "7", "4", "115"}},    {"F.CMP", {"VORN", "40", "30", "24", "3600"}},
        {"G.JFF", {"JFIF", "40", "30", "24", "3600"}}, {"H.JTF", {"JTIF", "40", "30", "24", "3600"}},
    };
    // The metafile and EPS carry a size of their own: what the probe gives.
    for (const char* n : {"I.WMF", "J.EPS"}) {
        ImageFileInfo info{};
        ASSERT_EQ(GetFileInfo(W(n).c_str(), &info), 1) << n;
        // The third character tells the two names apart, the W of I.WMF from the E of J.EPS. The
        // size expected for both is the plain pixel count.
        expected[n] = {n[2] == 'W' ? "WMF" : "EPS", std::to_string(info.width), std::to_string(info.height),
                       std::to_string(info.bits), std::to_string(int32_t(info.width) * info.height)};
    }
    std::map<std::string, Shown> shown;
    auto read = [&](HWND dialog) {
        auto text = [dialog](int id) {
            char t[40];
            GetDlgItemText(dialog, id, t, sizeof t);
            return std::string(t);
        };
        char title[40];
        GetWindowText(dialog, title, sizeof title);
        EXPECT_STREQ(title, "File Information");
        // Stored under the file name from control 202, so the order in which the dialogs come does
        // not matter.
        shown[text(202)] = {text(201), text(203), text(204), text(205), text(206)};
        // Ends this dialog so that the command goes on to the next file.
        PostMessage(dialog, WM_COMMAND, IDC_DLG_OK, 0);
    };
    std::vector<std::string> all{"A.TGA", "B.TIF", "C.GIF", "D.PCX", "E.BMP", "F.CMP",
                                 "G.JFF", "H.JTF", "I.WMF", "J.EPS", "K.TGA"};
    // IDC_OTHER goes before the selection, because Select can only mark names that are in the list
    // by then.
    Steps steps{Activate, [](HWND) { PostMessage(Main(), WM_COMMAND, IDC_OTHER, 0); }, Select(all),
                Command(CMD_INFORMATION)};
    // One step fewer than there are files: K.TGA opens no dialog, so a step for it would find
    // nothing to read.
    for (size_t i = 0; i + 1 < all.size(); ++i) steps.push_back(read);
    std::vector<std::string> listedAfter;
    steps.push_back([&](HWND) { listedAfter = Listed(); });
    Run(steps);
    // Comparing the whole maps also catches a dialog too many. The loop after it repeats the check
    // by file, so that a failure names the one that differs.
    EXPECT_EQ(shown, expected);
    for (const auto& [name, s] : expected)
        EXPECT_EQ(shown[name], s) << name << ": " << shown[name].format << " " << shown[name].width << "x"
                                  << shown[name].height << " " << shown[name].bits << " " << shown[name].size;
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Unknown bitmap type\n"});
    EXPECT_EQ(listedAfter.size(), all.size());
}

TEST_F(FileOpsTest, InformationImageSizeByBitsPerPixel) {
    struct Case { int16_t w, h, bits; int32_t size; };
    // Parts of a byte are dropped: 101 pixels of 1 bit give 12, and 3 x 3 at 4 bits is 36 bits,
    // which gives 4. Depths of 0 and 2 count one byte a pixel, so both give 100. 32767 x 32767 at
    // 3 or 4 bytes is more than 32 bits hold and stops at INT32_MAX instead of turning negative.
    const Case cases[] = {
        {640, 480, 8, 307200}, {100, 10, 1, 125}, {101, 1, 1, 12},  {3, 3, 4, 4},
        {10, 10, 16, 200},     {10, 10, 24, 300}, {10, 10, 32, 400}, {10, 10, 0, 100},
        {10, 10, 2, 100},      {32767, 32767, 32, INT32_MAX},          {32767, 32767, 24, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InformationImageSize(c.w, c.h, c.bits), c.size) << c.w << "x" << c.h << "x" << c.bits;
}

// ---- all four --------------------------------------------------------------------------------------------

TEST_F(FileOpsTest, NothingSelectedAsksForASelection) {
    testutil::WriteFile(W("A.TGA"), {1});
    for (WORD id : {CMD_COPY, CMD_RENAME, CMD_DELETE, CMD_INFORMATION}) {
        // Reset for each command, so the one box expected belongs to this command and not to the
        // one before.
        TestMessageBoxReset();
        Run({Activate, Command(id)});
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Please select image(s)"}) << id;
    }
    EXPECT_EQ(testutil::ReadFile(W("A.TGA")), std::vector<uint8_t>{1});
}

TEST_F(FileOpsTest, InformationDialogAsAPersonSeesIt) {
    Write(W("HARBOUR.TGA"), Photo(64, 48, 1), SaveTargaImage, 24);
    // One run for both pictures. The file is selected again before Copy, so the second half does
    // not depend on the selection outlasting the Information command.
    Run({Activate, Select({"HARBOUR.TGA"}), Command(CMD_INFORMATION),
         [](HWND) { testutil::KeepScreen("utilities-fileinfo-headless"); }, Press(IDC_DLG_OK), Select({"HARBOUR.TGA"}),
         Command(CMD_COPY), [](HWND) { testutil::KeepScreen("utilities-copy-headless"); }, Press(IDC_SAVE_CANCEL)});
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
