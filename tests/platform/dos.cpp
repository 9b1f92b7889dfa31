// The DOS view of the file system, profile strings, string helpers and the
// deferred release of locked blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/kernel.h"
#include "support/testutil.h"

namespace {

// Changes into a directory for one test and back.
struct ScopedCwd {
    // The old directory is saved before the change so the destructor has somewhere to return to;
    // the root stands in when getcwd fails. A failed chdir is reported without stopping the test.
    explicit ScopedCwd(const std::string& dir) {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    // The result of chdir is negated and then cast because glibc marks it as one that must be
    // used, and a bare cast to void still warns under GCC. The tests declare this object after
    // their ScratchDir, so the process leaves the directory before the ScratchDir is destroyed.
    ~ScopedCwd() { (void)!chdir(old.c_str()); }
    std::string old;
};

// The default text makes a file of exactly one byte, which the size checks below count on. A
// relative path lands in the process's current directory.
void Touch(const std::string& path, const std::string& text = "x") {
    testutil::WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Collects names until a call returns non-zero, so an error and a plain end of the search both
// just end the list. Sorting makes the result independent of the order in which the directory is
// read.
std::vector<std::string> FindAll(const char* pattern, UINT attrib = _A_NORMAL) {
    std::vector<std::string> names;
    DosFindData fd;
    for (int r = DosFindFirst(pattern, attrib, &fd); r == 0; r = DosFindNext(&fd)) names.push_back(fd.name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The dot counts: "*" takes only names without an extension, while "*.*" takes those too, and
// ABCTGA does not match ABC.TGA. A question mark inside the base needs a character, so P?C.*
// refuses PC.BMP. Case does not matter.
TEST(DosNames, WildcardTable) {
    struct Case { const char* pattern; const char* name; bool match; } cases[] = {
        {"*.*", "A.TGA", true},       {"*.*", "NOEXT", true},       {"*.TGA", "PIC.TGA", true},
        {"*.tga", "PIC.TGA", true},   {"*.TGA", "PIC.GIF", false},  {"ABCTGA", "ABCTGA", true},
        {"ABCTGA", "ABC.TGA", false}, {".TGA", "A.TGA", false},     {"P?C.*", "PIC.BMP", true},
        {"P?C.*", "PC.BMP", false},   {"*", "NOEXT", true},         {"*", "A.TGA", false},
        {"AB*.T*", "ABXYZ.TIF", true}, {"????????.???", "ABCDEFGH.IJK", true},
    };
    // The cast to bool lets any non-zero answer count as a match.
    for (const Case& c : cases) EXPECT_EQ(bool(DosMatchName(c.pattern, c.name)), c.match) << c.pattern << " " << c.name;
}

// The limits are eight characters, one dot and three more: ABCDEFGHI is one too long in the base
// and TIFF one too long in the extension. Spaces, a second dot and the empty name are refused;
// lower case is accepted.
TEST(DosNames, ValidNames) {
    EXPECT_TRUE(DosIsValidName("ABCDEFGH.TGA"));
    EXPECT_TRUE(DosIsValidName("a_b-c.x"));
    EXPECT_FALSE(DosIsValidName("ABCDEFGHI.TGA"));
    EXPECT_FALSE(DosIsValidName("A.TIFF"));
    EXPECT_FALSE(DosIsValidName("A B.TGA"));
    EXPECT_FALSE(DosIsValidName("A.B.C"));
    EXPECT_FALSE(DosIsValidName(""));
}

TEST(DosPaths, AliasesAndResolution) {
    testutil::ScratchDir dir;
    Touch(dir.file("holiday photo.jpg"), "1");
    Touch(dir.file("Holiday.jpeg"), "2");
    // The host file system has to tell upper and lower case apart, since this and the next line
    // make two files. The one already in upper-case 8.3 form keeps its name, and the other becomes
    // A~1.TGA.
    Touch(dir.file("a.tga"), "3");
    Touch(dir.file("A.TGA"), "4");
    Touch(dir.file(".hidden"), "5");
    mkdir(dir.file("Sub Dir").c_str(), 0777);
    ScopedCwd cwd(dir.path());
    // The number is counted for base and extension together, so .JPG and .JPE (cut from jpeg) can
    // both be HOLIDA~1. Holiday.jpeg has a short enough base but still needs an alias because of
    // its extension.
    EXPECT_EQ(FindAll("*.*"), (std::vector<std::string>{"A.TGA", "A~1.TGA", "HOLIDA~1.JPE", "HOLIDA~1.JPG"}));
    // The attributes add hidden files and directories to the normal ones instead of selecting them
    // alone. The alias drops the leading dot and the space.
    EXPECT_EQ(FindAll("*.*", _A_HIDDEN | _A_SUBDIR),
              (std::vector<std::string>{"A.TGA", "A~1.TGA", "HIDDEN~1", "HOLIDA~1.JPE", "HOLIDA~1.JPG", "SUBDIR~1"}));
    // Every alias resolves back to its own file, in any case.
    struct { const char* dos; const char* content; } back[] = {
        {"A.TGA", "4"}, {"a~1.tga", "3"}, {"HOLIDA~1.JPG", "1"}, {"holida~1.jpe", "2"}, {".\\HIDDEN~1", "5"}};
    for (auto& b : back) {
        // Each file holds a different digit, so one byte shows which was opened: a~1.tga must give
        // 3, the lower-case file, and not 4.
        HFILE f = _lopen(b.dos, READ);
        ASSERT_NE(f, HFILE_ERROR) << b.dos;
        char c = 0;
        EXPECT_EQ(_lread(f, &c, 1), 1u);
        EXPECT_EQ(c, b.content[0]) << b.dos;
        _lclose(f);
    }
    // The DOS form of the current directory names the same place.
    char dos[300];
    ASSERT_GT(DosGetCurrentDirectory(dos, sizeof dos), 0);
    EXPECT_EQ(std::string(dos, 3), "C:\\");
    char host[4096];
    ASSERT_GT(DosToHostPath(dos, host, sizeof host), 0);
    struct stat a, b;
    ASSERT_EQ(stat(host, &a), 0);
    ASSERT_EQ(stat(dir.path().c_str(), &b), 0);
    // Inodes are compared because the same directory may be spelled in two ways, for instance
    // through a symbolic link.
    EXPECT_EQ(a.st_ino, b.st_ino);
    // Directories: into the alias and back with "..".
    EXPECT_EQ(DosChangeDirectory("SUBDIR~1"), 0);
    // This is a host path, so the file reaches the subdirectory only if DosChangeDirectory moved
    // the process's own current directory.
    Touch("inner.txt");
    EXPECT_EQ(DosFileSizeByName("..\\SUBDIR~1\\INNER.TXT"), 1);
    EXPECT_EQ(DosChangeDirectory(".."), 0);
    EXPECT_NE(DosChangeDirectory("NOSUCH"), 0);
    EXPECT_EQ(DosChangeDirectory("D:\\"), DOSERR_INVALID_DRIVE);
    // The return value of 26 does not tell that drive 4 was refused. Only the question on the next
    // line shows it: 3, which is C counted from A = 1, stays current.
    EXPECT_EQ(DosSetDrive(4), 26);
    EXPECT_EQ(DosGetDrive(), 3);
    // Host paths still work as they are.
    EXPECT_EQ(DosFileSizeByName(dir.file("holiday photo.jpg").c_str()), 1);
    // A missing result block is reported before the drive is looked at; the same pattern with a
    // block gives the drive error below.
    EXPECT_EQ(DosFindFirst("D:\\*.*", _A_NORMAL, nullptr), DOSERR_FILE_NOT_FOUND);
    DosFindData fd;
    EXPECT_EQ(DosFindFirst("D:\\*.*", _A_NORMAL, &fd), DOSERR_INVALID_DRIVE);
    EXPECT_EQ(DosFindFirst("*.XYZ", _A_NORMAL, &fd), DOSERR_FILE_NOT_FOUND);
}

// Conversions reuse a directory's aliases while it is unchanged, yet a name
// added, removed or renamed in it, or the directory replaced by another, shows
// in the very next conversion, however fast the changes follow each other.
TEST(DosPaths, AliasesFollowEveryChangeAtOnce) {
    testutil::ScratchDir dir;
    const std::string sub = dir.file("photo dir"), other = dir.file("other dir");
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    Touch(sub + "/photograph b.tga");
    Touch(other + "/photograph a.tga");
    Touch(other + "/photograph b.tga");
    // A failed conversion becomes an empty string, which then shows up as a mismatch in the
    // comparisons.
    auto dos = [](const std::string& host) {
        char out[600];
        return HostToDosPath(host.c_str(), out, sizeof out) > 0 ? std::string(out) : std::string();
    };
    // The alias is what follows the last backslash. Without one, rfind gives npos, npos + 1 is 0,
    // and the whole string is returned.
    auto tail = [&](const std::string& host) {
        std::string d = dos(host);
        return d.substr(d.rfind('\\') + 1);
    };
    auto host = [](const std::string& d) {
        char out[600];
        return DosToHostPath(d.c_str(), out, sizeof out) > 0 ? std::string(out) : std::string();
    };
    // Old enough that the listings are kept; the first lookups fill them.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const std::string b = sub + "/photograph b.tga", a = sub + "/photograph a.tga";
    EXPECT_EQ(tail(b), "PHOTOG~1.TGA");
    const std::string dosDir = dos(sub);
    EXPECT_EQ(host(dosDir + "\\PHOTOG~1.TGA"), b);
    // Each round adds a file, renames it and removes it, and checks the conversion in both
    // directions on the way. Most rounds do not pause, so several changes can fall within one tick
    // of the file system's timestamps.
    for (int round = 0; round < 200; ++round) {
        if (round % 50 == 0) {   // a kept listing, then a change
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            ASSERT_EQ(tail(b), "PHOTOG~1.TGA") << round;
        }
        Touch(a);   // sorts first: takes ~1 from photo-b
        ASSERT_EQ(tail(b), "PHOTOG~2.TGA") << round;
        ASSERT_EQ(host(dosDir + "\\PHOTOG~1.TGA"), a) << round;
        // The number of files stays the same here and only their order changes: c sorts after b,
        // so b gets ~1 back and c takes ~2.
        ASSERT_EQ(rename(a.c_str(), (sub + "/photograph c.tga").c_str()), 0);
        ASSERT_EQ(tail(b), "PHOTOG~1.TGA") << round;
        ASSERT_EQ(host(dosDir + "\\PHOTOG~2.TGA"), sub + "/photograph c.tga") << round;
        ASSERT_EQ(unlink((sub + "/photograph c.tga").c_str()), 0);
        ASSERT_EQ(host(dosDir + "\\PHOTOG~1.TGA"), b) << round;
    }
    // Upper-case 8.3 names coming and going: on their own they change no other
    // alias, but one may take a lower-case twin's name or be an alias itself.
    Touch(sub + "/twin.tga");
    // Each step lists the aliases expected after it. A real file called PHOTOG~1.TGA takes that
    // name, so the photo moves to ~2 until the file is removed. The steps undo all they add, so
    // each round starts from the same names.
    struct Step { const char* name; bool add; const char* twin; const char* photo; } steps[] = {
        {"PLAIN.TGA", true, "TWIN.TGA", "PHOTOG~1.TGA"},     {"TWIN.TGA", true, "TWIN~1.TGA", "PHOTOG~1.TGA"},
        {"PHOTOG~1.TGA", true, "TWIN~1.TGA", "PHOTOG~2.TGA"}, {"TWIN.TGA", false, "TWIN.TGA", "PHOTOG~2.TGA"},
        {"PHOTOG~1.TGA", false, "TWIN.TGA", "PHOTOG~1.TGA"}, {"PLAIN.TGA", false, "TWIN.TGA", "PHOTOG~1.TGA"},
    };
    for (int round = 0; round < 3; ++round) {
        // Only the middle round waits, so the steps run both on a listing old enough to be kept
        // and on one that has just changed.
        std::this_thread::sleep_for(std::chrono::milliseconds(round == 1 ? 120 : 0));
        EXPECT_EQ(tail(sub + "/twin.tga"), "TWIN.TGA");
        for (const Step& st : steps) {
            const std::string path = sub + "/" + st.name;
            if (st.add) Touch(path);
            else ASSERT_EQ(unlink(path.c_str()), 0);
            EXPECT_EQ(tail(sub + "/twin.tga"), st.twin) << st.name << " " << st.add;
            EXPECT_EQ(tail(b), st.photo) << st.name << " " << st.add;
            EXPECT_EQ(host(dosDir + "\\" + st.twin), sub + "/twin.tga") << st.name << " " << st.add;
        }
    }
    // This leaves photograph b alone in the directory, so the different alias after the swap can
    // come only from the swap.
    ASSERT_EQ(unlink((sub + "/twin.tga").c_str()), 0);
    // The same path now names another directory: its own names count.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // This lookup fills the listing for the path just before another directory takes the path
    // over.
    EXPECT_EQ(tail(b), "PHOTOG~1.TGA");
    ASSERT_EQ(rename(sub.c_str(), dir.file("old dir").c_str()), 0);
    ASSERT_EQ(rename(other.c_str(), sub.c_str()), 0);
    // The directory now under this path also holds photograph a, which sorts first. Aliases
    // remembered by path alone would still answer ~1.
    EXPECT_EQ(tail(b), "PHOTOG~2.TGA");
    EXPECT_EQ(host(dosDir + "\\PHOTOG~1.TGA"), a);
}

// A big directory is searched in time a person does not notice: the listing
// and its aliases are made once per search, not once per find-next. Two
// searches may run interleaved, and a file gone since the find-first is skipped.
TEST(DosFind, BigDirectoriesAndInterleavedSearches) {
    testutil::ScratchDir dir;
    for (int i = 0; i < 500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG%04d.TGA", i);
        Touch(dir.file(name));
    }
    // These names begin alike and all have to be shortened, so their aliases collide and need
    // numbering, which is the costly part.
    for (int i = 0; i < 5000; ++i) Touch(dir.file("other file " + std::to_string(i) + ".dat"));
    ScopedCwd cwd(dir.path());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FindAll("*.TGA").size(), 500u);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("500 matches among 5500 files: %.1f ms\n", ms);
    EXPECT_LT(ms, 3000.0);   // was minutes: the whole directory listed and aliased per call
    DosFindData a, b;
    // Each search keeps its state in its own block. This pattern covers IMG0000 to IMG0009 and the
    // next one IMG0010 to IMG0019, ten names each.
    ASSERT_EQ(DosFindFirst("IMG000?.TGA", _A_NORMAL, &a), 0);
    ASSERT_EQ(DosFindFirst("IMG001?.TGA", _A_NORMAL, &b), 0);
    std::vector<std::string> got{a.name, b.name};
    // The find-first must have returned another name by now, as the list already holds what it
    // found.
    ASSERT_EQ(unlink(dir.file("IMG0002.TGA").c_str()), 0);
    // Thirty rounds are more than the nine names each search has left, so find-next is also called
    // past the end. A search that started over there would push the count above 19.
    for (int k = 0; k < 30; ++k) {
        if (DosFindNext(&a) == 0) got.push_back(a.name);
        if (DosFindNext(&b) == 0) got.push_back(b.name);
    }
    EXPECT_EQ(got.size(), 19u);   // 10 + 10, less the one removed
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string("IMG0002.TGA")), 0);
}

TEST(DosFiles, RenameNeverReplaces) {
    testutil::ScratchDir dir;
    Touch(dir.file("ONE.TGA"), "1");
    Touch(dir.file("TWO.TGA"), "2");
    ScopedCwd cwd(dir.path());
    // The host's rename would replace the target silently, so the refusal has to come from
    // DosRename. The two reads below show that neither file was touched.
    EXPECT_EQ(DosRename("ONE.TGA", "TWO.TGA"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(testutil::ReadFile(dir.file("ONE.TGA")), std::vector<uint8_t>{'1'});
    EXPECT_EQ(testutil::ReadFile(dir.file("TWO.TGA")), std::vector<uint8_t>{'2'});
    mkdir(dir.file("SUB").c_str(), 0777);
    EXPECT_EQ(DosRename("one.tga", "SUB\\THREE.TGA"), 0);
    EXPECT_EQ(testutil::ReadFile(dir.file("SUB/THREE.TGA")), std::vector<uint8_t>{'1'});
    EXPECT_EQ(DosRename("ONE.TGA", "X.TGA"), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete("sub\\three.tga"), 0);
    // A missing file gives -1, which keeps it apart from an empty file of size 0.
    EXPECT_EQ(DosFileSizeByName("SUB\\THREE.TGA"), -1);
}

TEST(DosFiles, DatePacking) {
    struct { int y, m, d; int year_field; } cases[] = {{1980, 1, 1, 80}, {2000, 6, 15, 100}, {2044, 2, 29, 80}, {2107, 12, 31, 127 + 80}};
    for (auto& c : cases) {
        WORD date = DosPackDate(c.y, c.m, c.d);
        // The top seven bits count years from 1980, so 127 is the largest value and 2107 the last
        // year.
        EXPECT_EQ((date >> 9) + 1980, c.y);
        // Only six of the seven year bits are read here, so years repeat after 64. For 2044 the
        // field is 64, 64 & 0x3F is 0, and the result is 80 as for 1980; for 2107 it is 127 & 63 =
        // 63, giving 143.
        EXPECT_EQ(((date >> 9) & 0x3F) + 80, c.year_field & 0x3F ? ((c.year_field - 80) & 0x3F) + 80 : 80);
        EXPECT_EQ((date >> 5) & 15, c.m);
        EXPECT_EQ(date & 31, c.d);
    }
    WORD t = DosPackTime(23, 59, 59);
    EXPECT_EQ(t >> 11, 23);
    EXPECT_EQ((t >> 5) & 63, 59);
    // Seconds are stored in steps of two, so 59 becomes 29 and the odd second is lost.
    EXPECT_EQ(t & 31, 29);
    // A date before 1980 cannot be expressed and becomes the earliest one that can.
    EXPECT_EQ(DosPackDate(1970, 5, 5), DosPackDate(1980, 1, 1));
    // A file's date comes from its modification time in local time.
    testutil::ScratchDir dir;
    Touch(dir.file("F.TGA"));
    WORD date = 0, time = 0;
    ASSERT_EQ(DosGetFileDateTime(dir.file("F.TGA").c_str(), &date, &time), 0);
    time_t now = ::time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    EXPECT_EQ((date >> 9) + 1980, lt.tm_year + 1900);
    DosTime dt;
    DosGetTime(&dt);
    EXPECT_LT(dt.hour, 24);
    EXPECT_LT(dt.hsecond, 100);
}

TEST(Profile, ReadWriteAndKeyList) {
    testutil::ScratchDir dir;
    // The variable points the profile calls at a file in the scratch directory, which does not
    // exist until the first write.
    testutil::ScopedEnv env("VORN_WININI", dir.file("WIN.INI"));
    char buf[64];
    // A null key asks for the list of keys in the section, and a section that is not there gives
    // an empty list.
    EXPECT_EQ(GetProfileString("VORNView", nullptr, "", buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], 0);
    GetProfileString("VORNView", "TGA", "TGA", buf, 5);
    EXPECT_STREQ(buf, "TGA");
    ASSERT_TRUE(WriteProfileString("VORNView", "MATCHFILES", "*.TGA"));
    ASSERT_TRUE(WriteProfileString("VORNView", "QFACTOR", "-2   PQ 10000000"));
    ASSERT_TRUE(WriteProfileString("Other", "MATCHFILES", "other"));
    // Section and key are found in any case, so this replaces the value written first. The key
    // list below still has one MATCHFILES, in its first spelling.
    ASSERT_TRUE(WriteProfileString("vornview", "matchfiles", "*.GIF"));
    EXPECT_EQ(GetProfileString("VORNVIEW", "MatchFiles", "*.*", buf, 14), 5);
    EXPECT_STREQ(buf, "*.GIF");
    EXPECT_EQ(GetProfileString("VORNView", "QFACTOR", "", buf, 5), 4);   // at most n-1 characters
    EXPECT_STREQ(buf, "-2  ");
    GetProfileString("Other", "MATCHFILES", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "other");
    int n = GetProfileString("VORNView", nullptr, "", buf, sizeof buf);
    // The list is a run of zero-terminated names: 10 + 1 for MATCHFILES and 7 + 1 for QFACTOR make
    // 19. The explicit lengths keep both strings from stopping at the first zero.
    EXPECT_EQ(std::string(buf, size_t(n)), std::string("MATCHFILES\0QFACTOR\0", 19));
    // A null value removes the key; a null key, further down, removes the whole section and leaves
    // the others alone.
    ASSERT_TRUE(WriteProfileString("VORNView", "QFACTOR", nullptr));
    GetProfileString("VORNView", "QFACTOR", "gone", buf, sizeof buf);
    EXPECT_STREQ(buf, "gone");
    ASSERT_TRUE(WriteProfileString("VORNView", nullptr, nullptr));
    EXPECT_EQ(GetProfileString("VORNView", nullptr, "", buf, sizeof buf), 0);
    GetProfileString("Other", "MATCHFILES", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "other");
}

TEST(Strings, WsprintfFormats) {
    char buf[128];
    // The comma expression formats into buf and then copies it into got. The initialisers run in
    // order, so sharing one buffer is fine. For the first case, 70000 - 65536 = 4464.
    struct { std::string got, want; } cases[] = {
        {(wsprintf(buf, "%d", 70000), buf), "4464"},   // 16-bit
        {(wsprintf(buf, "%ld", LONG(70000)), buf), "70000"},
        {(wsprintf(buf, "%-9ld|", LONG(-42)), buf), "-42      |"},
        {(wsprintf(buf, "%02d:%02d", 5, 12), buf), "05:12"},
        {(wsprintf(buf, "%3d%%", 7), buf), "  7%"},
        {(wsprintf(buf, "%.12s", "ABCDEFGHIJKLMNOP"), buf), "ABCDEFGHIJKL"},
        {(wsprintf(buf, "%d.%d : 1", 12, 3), buf), "12.3 : 1"},
        {(wsprintf(buf, "LOADING: %s", "C:\\A.TGA"), buf), "LOADING: C:\\A.TGA"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(lstrcmp("ABC", "ABC"), 0);
    EXPECT_LT(lstrcmp("ABC", "ABD"), 0);
    EXPECT_GT(lstrcmp("abc", "ABC"), 0);
    EXPECT_EQ(lstrcmpi("abc", "ABC"), 0);
}

TEST(Module, FileNameIsDosForm) {
    char name[236];
    int n = GetModuleFileName(1, name, sizeof name);
    ASSERT_GT(n, 3);
    EXPECT_EQ(std::string(name, 3), "C:\\");
    EXPECT_EQ(std::string(name).find('/'), std::string::npos);
    char host[4096];
    ASSERT_GT(DosToHostPath(name, host, sizeof host), 0);
    // The name has to lead back to the running test program itself, which is an executable file.
    EXPECT_EQ(access(host, X_OK), 0);
}

TEST(GlobalMemory, FreeWhileLockedKeepsData) {
    // The count is taken before the allocation, so finding it again after GlobalFree shows that
    // the block stops counting even while its memory is still held.
    int live = KernelLiveBlocks();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    p[63] = 7;
    EXPECT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(KernelLiveBlocks(), live);
    EXPECT_EQ(GlobalLock(h), nullptr);   // the handle is dead at once
    EXPECT_EQ(p[63], 7);                 // the memory stays until the last unlock
    GlobalUnlock(h);
    // A freed handle is not handed out again soon.
    HGLOBAL next = GlobalAlloc(GMEM_MOVEABLE, 8);
    EXPECT_NE(next, h);
    GlobalFree(next);
}

TEST(Program, CommandLineTail) {
    setenv("VORN_BACKEND", "headless", 1);   // whatever DISPLAY the run has
    // The program's entry point is a lambda without captures, so what it sees has to go into
    // statics. The 99 makes sure that the 0 checked at the end was really passed in.
    static std::string seen;
    static HINSTANCE prev = 99;
    char a0[] = "VornUtil", a1[] = "", a2[] = "", a3[] = "ABCD";
    char* argv[] = {a0, a1, a2, a3};
    int rc = PlatformRunProgram(4, argv, [](HINSTANCE, HINSTANCE p, LPSTR cmd, int) {
        seen = cmd;
        prev = p;
        return 3;
    });
    EXPECT_EQ(rc, 3);
    // The empty arguments leave no blanks in front of the tail.
    EXPECT_EQ(seen, "ABCD");
    EXPECT_EQ(prev, 0);
}
