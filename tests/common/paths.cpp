// Path and name routines as tables, and the file copy: onto itself, a short
// write, a failed read, the replace question, and the old target kept
// whenever the copy does not complete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/imagelib.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/support/testutil.h"
#include "utilities/common/paths.h"
#include "utilities/common/settings.h"

namespace {

// Runs during static initialisation, before main and so before any test starts. The last argument
// of setenv overwrites a value inherited from the shell, so a developer's own setting cannot
// change the backend. The result is kept so that the copy fixture can refuse to start when setenv
// failed.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

// The limits are eight characters before the dot and three after: "12345678.123" passes, while
// "LONGNAME1.TGA" has nine in front and "PHOTO.TGAX" four behind. A second dot in the name is
// refused, but the one in "C:\DIR.X\OK" belongs to a directory and does not count. The star is
// accepted and the question mark is not. An empty string is valid too, so callers who need a name
// must test for that themselves.
TEST(Paths, ValidNames) {
    struct Case { const char* path; bool valid; };
    const Case cases[] = {
        {"PHOTO.TGA", true}, {"*.CMP", true}, {"", true}, {"C:\\OUT\\PHOTO.TGA", true}, {"C:PHOTO", true},
        {"[X]AB.C", true}, {"12345678.123", true}, {"PHOTO.TGAX", false}, {"LONGNAME1.TGA", false},
        {"A?.TGA", false}, {"A B.TGA", false}, {"A.B.C", false}, {"A|B", false}, {"C:\\DIR.X\\OK", true},
        {"A<B", false}, {"A/B", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidFileName(c.path) != 0, c.valid) << c.path;
    EXPECT_FALSE(IsFileNameChar('\0'));
    EXPECT_TRUE(IsFileNameChar('*'));
}

// The pattern's name and extension are resolved separately. A wildcard in the name part takes the
// source's whole base name, so "A*.CMP" gives PHOTO.CMP with the "A" dropped. A "*" extension
// takes the source's, and a source without one leaves a bare dot, as in "README.". A backslash is
// added after "C:\OUT" but not after "C:", because that would turn the drive's current directory
// into its root.
TEST(Paths, MakeTargetName) {
    struct Case { const char* dir; const char* pattern; const char* source; const char* want; };
    const Case cases[] = {
        {"C:\\OUT\\", "*.CMP", "D:\\IMG\\PHOTO.TGA", "C:\\OUT\\PHOTO.CMP"},
        {"C:\\OUT\\", "NEW.*", "D:\\IMG\\PHOTO.TGA", "C:\\OUT\\NEW.TGA"},
        {"C:\\OUT\\", "*.*", "D:\\IMG\\PHOTO.TGA", "C:\\OUT\\PHOTO.TGA"},
        {"C:\\OUT\\", "A*.CMP", "D:\\IMG\\PHOTO.TGA", "C:\\OUT\\PHOTO.CMP"},
        {"C:\\OUT", "X.TGA", "D:\\IMG\\PHOTO.TGA", "C:\\OUT\\X.TGA"},
        {"C:", "X.TGA", "PHOTO.TGA", "C:X.TGA"},
        {"C:\\OUT\\", "", "D:\\IMG\\PHOTO.TGA", "C:\\OUT\\"},
        {"C:\\OUT\\", "*.*", "D:\\IMG\\README", "C:\\OUT\\README."},
        // The source's extension is its name's, not a dotted directory's.
        {"C:\\OUT\\", "*.*", "D:\\PROJ.V2\\IMG", "C:\\OUT\\IMG."},
        {"C:\\OUT\\", "?.GIF", "PHOTO.TGA", "C:\\OUT\\PHOTO.GIF"},
    };
    for (const Case& c : cases) {
        char out[300];
        ASSERT_TRUE(MakeTargetName(out, sizeof out, c.dir, c.pattern, c.source)) << c.want;
        EXPECT_STREQ(out, c.want);
    }
    // The result "C:\OUT\PHOTO.CMP" is 16 characters and needs 17 bytes with its terminator.
    // Twelve are too few, and the old text must survive the refusal.
    char small[12] = "untouched";
    EXPECT_FALSE(MakeTargetName(small, sizeof small, "C:\\OUT\\", "*.CMP", "PHOTO.TGA"));
    EXPECT_STREQ(small, "untouched");
    // Exactly 16 characters plus the terminator, so a bound that is one too strict fails here.
    char exact[17];
    EXPECT_TRUE(MakeTargetName(exact, sizeof exact, "C:\\OUT\\", "*.CMP", "PHOTO.TGA"));
}

// Both routines cut the old extension and append the one for the type; the two expected columns
// differ just in the JFIF row. There the viewer's routine gives its fixed JFF and the utilities'
// routine gives the JPG set in the settings below. A null or empty name becomes "*", and the
// unknown type 7 leaves an empty extension behind the dot.
TEST(Paths, ExtensionsByType) {
    struct Case { const char* name; uint8_t type; const char* viewer; const char* utility; };
    const Case cases[] = {
        {"PICTURE.BMP", FORMAT_TARGA, "PICTURE.TGA", "PICTURE.TGA"},
        {"", FORMAT_GIF, "*.GIF", "*.GIF"},
        {nullptr, FORMAT_VORN, "*.CMP", "*.CMP"},
        {"NAME", 7, "NAME.", "NAME."},
        {"PHOTO", FORMAT_GIF, "PHOTO.GIF", "PHOTO.GIF"},
        {"PHOTO.PCX", FORMAT_JFIF, "PHOTO.JFF", "PHOTO.JPG"},
        {"A.JTF", FORMAT_JTIF, "A.JTF", "A.JTF"},
        {"A.X", FORMAT_WMF, "A.WMF", "A.WMF"},
        {"A.X", FORMAT_EPS, "A.EPS", "A.EPS"},
        {"A.X", FORMAT_PCX, "A.PCX", "A.PCX"},
        {"A.X", FORMAT_TIFF, "A.TIF", "A.TIF"},
        {"A.X", FORMAT_BMP, "A.BMP", "A.BMP"},
        // Cut at the last "." of the last component only.
        {"C:\\PROJ.V2\\IMG.BMP", FORMAT_TARGA, "C:\\PROJ.V2\\IMG.TGA", "C:\\PROJ.V2\\IMG.TGA"},
        {"C:\\PROJ.V2\\IMG", FORMAT_TARGA, "C:\\PROJ.V2\\IMG.TGA", "C:\\PROJ.V2\\IMG.TGA"},
        {"..\\PIC.BMP", FORMAT_TARGA, "..\\PIC.TGA", "..\\PIC.TGA"},
        {"/home/u/a.b/pic", FORMAT_GIF, "/home/u/a.b/pic.GIF", "/home/u/a.b/pic.GIF"},
        {"C:X.Y.Z", FORMAT_GIF, "C:X.Y.GIF", "C:X.Y.GIF"},
    };
    // The settings block is shared by the whole process, so it is put back to the defaults first.
    // The JFIF extension must be changed after that call, which would otherwise restore JFF and
    // hide the difference between the two columns.
    SettingsBlock* s = GetSettings();
    SetDefaultSettings();
    std::strcpy(s->extensions[EXT_JFIF], "JPG");
    for (const Case& c : cases) {
        char out[64];
        ASSERT_TRUE(ViewerSetExtensionForType(c.name, out, sizeof out, c.type));
        EXPECT_STREQ(out, c.viewer);
        ASSERT_TRUE(SetExtensionForType(c.name, out, sizeof out, c.type));
        EXPECT_STREQ(out, c.utility);
    }
    // In place, as the dialogs use it, and bounded: a result that does not fit changes nothing.
    char buffer[256];
    // 251 characters, the four of ".TGA" and the terminator fill the 256 bytes exactly. One more
    // "A" makes 257, which must fail and leave the name without a new extension. Source and
    // destination are the same array, so the routine has to know that the result fits before it
    // writes.
    std::string name(251, 'A');
    std::strcpy(buffer, name.c_str());
    ASSERT_TRUE(ViewerSetExtensionForType(buffer, buffer, sizeof buffer, FORMAT_TARGA));
    EXPECT_EQ(std::string(buffer), name + ".TGA");
    name.push_back('A');
    std::strcpy(buffer, name.c_str());
    EXPECT_FALSE(ViewerSetExtensionForType(buffer, buffer, sizeof buffer, FORMAT_TARGA));
    EXPECT_EQ(std::string(buffer), name);
    // A null name would give "*.TGA", which takes six bytes with its terminator, one more than
    // there are here.
    char tiny[5] = "KEEP";
    EXPECT_FALSE(ViewerSetExtensionForType(nullptr, tiny, sizeof tiny, FORMAT_TARGA));
    EXPECT_STREQ(tiny, "KEEP");
}

// These routines divide a path at the last backslash, or after the drive's colon when there is no
// backslash, and put it together again. Some of them change their input as well as their output,
// so the cases work on writable copies and check both.
TEST(Paths, SplitJoinAndTails) {
    struct Case { const char* path; const char* dir; const char* name; };
    const Case cases[] = {
        {"C:\\OUT\\PHOTO.TGA", "C:\\OUT\\", "PHOTO.TGA"}, {"PHOTO.TGA", "", "PHOTO.TGA"},
        {"C:PHOTO.TGA", "C:", "PHOTO.TGA"}, {"C:\\", "C:\\", ""}, {"", "", ""},
    };
    for (const Case& c : cases) {
        // The 13 bytes for the name are eight characters, a dot, three characters and the
        // terminator.
        char path[64], dir[64], name[13];
        std::strcpy(path, c.path);
        ASSERT_EQ(SplitPath(path, dir, sizeof dir, name, sizeof name), 1) << c.path;
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(name, c.name);
        // SplitPath also cuts the caller's path down to its directory part: "C:\OUT\PHOTO.TGA" is
        // left as "C:\OUT\", and a plain file name as an empty string.
        EXPECT_STREQ(path, c.dir);
    }
    // A name part too long for the 13-byte field is refused, nothing written.
    char path[64] = "C:\\OUT\\VERYLONGFILENAME.TGA", dir[64] = "d", name[13] = "n";
    EXPECT_EQ(SplitPath(path, dir, sizeof dir, name, sizeof name), 0);
    EXPECT_STREQ(dir, "d");
    EXPECT_STREQ(name, "n");
    EXPECT_STREQ(path, "C:\\OUT\\VERYLONGFILENAME.TGA");

    struct Join { const char* dir; const char* name; const char* dirAfter; const char* out; };
    const Join joins[] = {
        {"C:\\OUT", "A.TGA", "C:\\OUT\\", "C:\\OUT\\A.TGA"}, {"C:\\OUT\\", "A.TGA", "C:\\OUT\\", "C:\\OUT\\A.TGA"},
        {"C:", "A.TGA", "C:", "C:A.TGA"},
    };
    // JoinPath adds a missing backslash to the directory buffer itself, not just to the result.
    // That is why it takes the buffer's size, and why the directory is checked again after the
    // call.
    for (const Join& j : joins) {
        char d[32], out[64];
        std::strcpy(d, j.dir);
        EXPECT_EQ(JoinPath(d, sizeof d, j.name, out, sizeof out), 1);
        EXPECT_STREQ(d, j.dirAfter);
        EXPECT_STREQ(out, j.out);
    }
    char d[7] = "C:\\OUT", out[64] = "x";
    EXPECT_EQ(JoinPath(d, sizeof d, "A.TGA", out, sizeof out), 0);   // no room for the "\"
    EXPECT_STREQ(d, "C:\\OUT");
    EXPECT_STREQ(out, "x");

    char tail[16];
    EXPECT_TRUE(GetPathTail(tail, sizeof tail, "C:\\A\\B.TGA"));
    EXPECT_STREQ(tail, "B.TGA");
    // A bracketed prefix is passed over like a directory, so the tail of "[X]Y" is "Y".
    EXPECT_TRUE(GetPathTail(tail, sizeof tail, "[X]Y"));
    EXPECT_STREQ(tail, "Y");
    EXPECT_FALSE(GetPathTail(tail, 3, "ABCDEF"));
    const char* p = "C:\\A\\B";
    // Comparing the two const char pointers compares addresses: the routine must return the very
    // pointer it was given. What it writes to the buffer is the path without its drive, with the
    // leading backslash kept.
    EXPECT_EQ(StripPathPrefix(p, tail, sizeof tail), p);
    EXPECT_STREQ(tail, "\\A\\B");
}

TEST(Paths, SmallHelpers) {
    // The third argument bounds the search and is also what these calls get back when nothing is
    // found. With a limit of 3, "A B C" gives 1, because the later blank at index 3 is already
    // outside the range.
    EXPECT_EQ(FindLastChar("AB CD", ' ', 25), 2);
    EXPECT_EQ(FindLastChar("ABCD", ' ', 25), 25);
    EXPECT_EQ(FindLastChar("A B C", ' ', 3), 1);
    EXPECT_TRUE(HasWildcard("*.TGA"));
    EXPECT_TRUE(HasWildcard("A?"));
    EXPECT_FALSE(HasWildcard("A.TGA"));
    EXPECT_FALSE(HasWildcard(nullptr));
    EXPECT_TRUE(IsBlank(nullptr));
    EXPECT_TRUE(IsBlank(" \t "));
    EXPECT_FALSE(IsBlank(" a"));
    // A DOS time stores seconds in steps of two, so the even 58 comes back unchanged where an odd
    // value would not.
    int16_t h, m, s;
    UnpackDosTime(DosPackTime(13, 45, 58), &h, &m, &s);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(m, 45);
    EXPECT_EQ(s, 58);
}

// ---- copying ----------------------------------------------------------------------------------------------
class CopyTest : public ::testing::Test {
protected:
    // A member, so it is built before SetUp and still exists while TearDown runs.
    testutil::ScratchDir dir;
    // Kernel memory blocks and open files counted at the start of a test, the baseline for the
    // leak checks.
    int blocks = 0, files = 0;
    // The resets come first so that the counts describe the state the test really starts from, and
    // so that the message box log holds this test's questions alone.
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        TestReset();
        TestMessageBoxReset();
        blocks = KernelLiveBlocks();
        files = KernelOpenFiles();
    }
    // Every fault is disarmed first, since a test may end early with one still set and the next
    // would inherit it. The counts are compared before TestReset, so they show what the test
    // itself left behind.
    void TearDown() override {
        for (int k = 0; k < FAULT_COUNT; ++k) KernelFailCall(KernelFault(k), 0);
        EXPECT_EQ(KernelLiveBlocks(), blocks);
        EXPECT_EQ(KernelOpenFiles(), files);
        TestReset();
    }
    // The i * 7 part repeats every 256 bytes, so i >> 9 adds one for each 512 bytes to tell blocks
    // apart. Offset 0 holds the seed and offset 10240 holds seed + 20, so a block written twice or
    // in the wrong order does not compare equal.
    std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 9));
        return v;
    }
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    std::string Dos(const std::string& host) {
        char dos[512];
        EXPECT_GT(HostToDosPath(host.c_str(), dos, sizeof dos), 0);
        return dos;
    }
};

TEST_F(CopyTest, CopiesEveryByteAndAsksBeforeReplacing) {
    // 30737 bytes: three runs of 10240 and a tail of 17, so a copy that drops or pads a short last
    // block is noticed.
    auto src = Bytes(3 * 10240 + 17, 1);
    ASSERT_TRUE(testutil::WriteFile(dir.file("a.tga"), src));
    EXPECT_EQ(CopyImageFile(dir.file("b.tga").c_str(), dir.file("a.tga").c_str()), 1);
    EXPECT_EQ(testutil::ReadFile(dir.file("b.tga")), src);
    EXPECT_TRUE(TestMessageBoxLog().empty());   // a new target needs no question

    auto old = Bytes(100, 9);
    ASSERT_TRUE(testutil::WriteFile(dir.file("b.tga"), old));
    // The answer is set before the call because the question is asked inside CopyImageFile. A
    // refusal returns 0, distinct from the 1 of a finished copy and from the ERR_ values.
    TestMessageBoxAnswer("Question", "Replace", IDNO);
    EXPECT_EQ(CopyImageFile(dir.file("b.tga").c_str(), dir.file("a.tga").c_str()), 0);
    EXPECT_EQ(testutil::ReadFile(dir.file("b.tga")), old);
    ASSERT_EQ(TestMessageBoxLog().size(), 1u);
    EXPECT_EQ(TestMessageBoxLog()[0].text, "Replace " + dir.file("b.tga") + "?");
    // The mask removes the icon and default button bits, leaving the set of buttons.
    EXPECT_EQ(TestMessageBoxLog()[0].flags & MB_TYPEMASK, UINT(MB_YESNO));

    TestMessageBoxAnswer("Question", "Replace", IDYES);
    EXPECT_EQ(CopyImageFile(dir.file("b.tga").c_str(), dir.file("a.tga").c_str()), 1);
    EXPECT_EQ(testutil::ReadFile(dir.file("b.tga")), src);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.tga", "b.tga"}));   // no temporary left
}

TEST_F(CopyTest, ACopyOntoItselfTouchesNeitherFile) {
    auto src = Bytes(5000, 3);
    ASSERT_TRUE(testutil::WriteFile(dir.file("SAME.TGA"), src));
    const std::string host = dir.file("SAME.TGA");
    std::string dos = Dos(host);
    std::string lower = dos;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Four spellings of one file: the same string twice, DOS against host form, a difference of
    // case in the DOS form, and a redundant "/./". Comparing the strings would catch just the
    // first. The refusal has to come before the replace question, although the target exists.
    const std::string pairs[][2] = {{host, host}, {dos, host}, {lower, dos}, {dir.path() + "/./SAME.TGA", host}};
    for (const auto& p : pairs) {
        EXPECT_EQ(CopyImageFile(p[0].c_str(), p[1].c_str()), ERR_CREATE) << p[0];
        EXPECT_EQ(testutil::ReadFile(host), src);
    }
    EXPECT_TRUE(TestMessageBoxLog().empty());
    EXPECT_EQ(dir.list(), std::vector<std::string>{"SAME.TGA"});
}

// Each case makes the nth call of one kind fail and expects the matching error, with the target's
// old bytes intact. The source is four times 10240 bytes long, so the second read and the third
// write fall in the middle of the copy.
TEST_F(CopyTest, AFailedCopyLeavesTheOldTargetAndNoTemporary) {
    auto src = Bytes(4 * 10240, 5);
    auto old = Bytes(321, 77);
    ASSERT_TRUE(testutil::WriteFile(dir.file("a.tga"), src));
    struct Case { const char* name; KernelFault fault; int nth; int16_t want; };
    const Case cases[] = {
        {"short write at the first block", FAULT_WRITE, 1, ERR_WRITE},
        {"short write part-way", FAULT_WRITE, 3, ERR_WRITE},
        {"failed read part-way", FAULT_READ, 2, ERR_READ},
        {"no buffer", FAULT_GLOBAL_ALLOC, 1, ERR_NO_MEMORY},
        // Opens in order: the target's existence, the source, the temporary's
        // existence, the temporary.
        {"source does not open", FAULT_OPEN, 2, ERR_OPEN},
        {"target does not open", FAULT_OPEN, 4, ERR_CREATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testutil::WriteFile(dir.file("b.tga"), old));
        TestMessageBoxAnswer("Question", "Replace", IDYES);
        // Armed after the files and the answer are ready, so that counting starts with the copy's
        // own calls. With FAULT_OPEN, 2 is then the source and 4 the temporary.
        KernelFailCall(c.fault, c.nth);
        EXPECT_EQ(CopyImageFile(dir.file("b.tga").c_str(), dir.file("a.tga").c_str()), c.want);
        // Zero disarms the fault, so the checks below and the next case's setup run without it.
        KernelFailCall(c.fault, 0);
        EXPECT_EQ(testutil::ReadFile(dir.file("b.tga")), old);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.tga", "b.tga"}));
        // Checked in each pass as well as in TearDown, so a leak is reported under the name of the
        // case that caused it.
        EXPECT_EQ(KernelOpenFiles(), files);
        EXPECT_EQ(KernelLiveBlocks(), blocks);
    }
    // And without an old target, nothing is left behind.
    ASSERT_EQ(std::remove(dir.file("b.tga").c_str()), 0);
    KernelFailCall(FAULT_WRITE, 2);
    EXPECT_EQ(CopyImageFile(dir.file("b.tga").c_str(), dir.file("a.tga").c_str()), ERR_WRITE);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.tga"});
    EXPECT_EQ(CopyImageFile(dir.file("b.tga").c_str(), dir.file("missing.tga").c_str()), ERR_OPEN);
    // This target lies "inside" a.tga, which is a file and not a directory, so nothing can be
    // created there.
    EXPECT_EQ(CopyImageFile((dir.file("a.tga") + "/x.tga").c_str(), dir.file("a.tga").c_str()), ERR_CREATE);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.tga"});
}

// RenameDosFile takes the new name first and the old one second, the same target-then-source order
// as CopyImageFile. It is called with host paths and with DOS paths.
TEST_F(CopyTest, RenameAndExists) {
    ASSERT_TRUE(testutil::WriteFile(dir.file("A.TGA"), Bytes(10, 1)));
    ASSERT_TRUE(testutil::WriteFile(dir.file("C.TGA"), Bytes(10, 2)));
    EXPECT_TRUE(FileExists(dir.file("A.TGA").c_str()));
    EXPECT_FALSE(FileExists(dir.file("B.TGA").c_str()));
    EXPECT_FALSE(RenameDosFile(dir.file("C.TGA").c_str(), dir.file("A.TGA").c_str()));   // never over a file
    EXPECT_TRUE(RenameDosFile(Dos(dir.file("B.TGA")).c_str(), Dos(dir.file("A.TGA")).c_str()));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"B.TGA", "C.TGA"}));
    // The two files were made from different seeds, so contents moved over C.TGA would show even
    // though the listing is right.
    EXPECT_EQ(testutil::ReadFile(dir.file("C.TGA")), Bytes(10, 2));
}

}  // namespace
