// "Save image" in each of the 18 save types, read back by the peer tools, and
// a save that cannot be written: "Error %d with %s", the old file kept.
#include "tests/viewer/vharness.h"

namespace {

using namespace vh;

struct SaveCase {
    int type;
    const char* ext;
    const char* peer;   // null: read back by the library
    bool exact24;       // a 24-bit source comes back exactly
};
const SaveCase kSaves[] = {
    {0, "tga", "tgatoppm", false},  {1, "tga", "tgatoppm", false}, {2, "tga", "tgatoppm", true},
    {3, "tga", "tgatoppm", true},   {4, "tif", "tifftopnm", false}, {5, "tif", "tifftopnm", false},
    {6, "tif", nullptr, false},     {7, "tif", "tifftopnm", true},  {8, "bmp", "bmptopnm", false},
    {9, "bmp", "bmptopnm", false},  {10, "bmp", "bmptopnm", true},  {11, "bmp", "bmptopnm", false},
    {12, "bmp", "bmptopnm", false}, {13, "bmp", "bmptopnm", true},  {14, "pcx", "pcxtoppm", false},
    {15, "pcx", "pcxtoppm", false}, {16, "pcx", "pcxtoppm", true},  {17, "gif", "giftopnm", false},
};

class SaveEveryType : public ::testing::TestWithParam<std::tuple<SaveCase, int>> {};

TEST_P(SaveEveryType, PeersReadItBack) {
    const SaveCase sc = std::get<0>(GetParam());
    const int bits = std::get<1>(GetParam());
    testutil::ScratchDir dir;
    const int w = 37, h = 23;
    auto px = Pattern(w, h, 5);
    std::string src = dir.file("src.tga");
    WriteTarga24(src, w, h, px);
    std::string out = dir.file(std::string("out.") + sc.ext);
    auto steps = OpenSteps(111, src);
    Append(&steps, OpenSteps(129, out, sc.type));
    steps.push_back([] {});
    RunViewer(bits, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
    ASSERT_TRUE(testutil::ReadFile(out).size() > 0) << "nothing written";
    if (!sc.peer) {
        std::vector<Rgb> got;
        int gw = 0, gh = 0;
        ASSERT_TRUE(LibraryPixels(out, &got, &gw, &gh));
        EXPECT_EQ(gw, w);
        EXPECT_EQ(gh, h);
        return;
    }
    ASSERT_TRUE(testutil::HaveTool(sc.peer)) << sc.peer;
    // Every result as an 8-bit PPM, whatever depth the peer gives.
    std::string pnm = dir.file("back.ppm");
    ASSERT_EQ(testutil::Run(std::string(sc.peer) + " " + testutil::Quote(out) + " 2>/dev/null | ppmtoppm | pamdepth 255 > " +
                            testutil::Quote(pnm) + " 2>/dev/null"),
              0)
        << sc.peer << " refused type " << sc.type;
    testutil::Pnm back;
    ASSERT_TRUE(testutil::ReadPnm(pnm, &back)) << sc.peer << " type " << sc.type;
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    if (sc.exact24 && bits == 24) {
        ASSERT_EQ(back.channels, 3);
        int bad = 0;
        for (int i = 0; i < w * h; ++i) {
            const uint8_t* p = &back.pixels[size_t(i) * 3];
            if (!Same(Rgb{p[0], p[1], p[2]}, px[size_t(i)])) ++bad;
        }
        EXPECT_EQ(bad, 0) << "type " << sc.type;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, SaveEveryType, ::testing::Combine(::testing::ValuesIn(kSaves), ::testing::Values(24, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<SaveCase, int>>& i) {
                             return "type" + std::to_string(std::get<0>(i.param).type) + "_at" +
                                    std::to_string(std::get<1>(i.param));
                         });

// A write that fails part-way: the box tells it, the old file stays whole.
TEST(Save, FailedWriteShowsErrorAndKeepsTheOldFile) {
    testutil::ScratchDir dir;
    std::string src = dir.file("src.tga");
    WriteTarga24(src, 30, 30, Pattern(30, 30));
    std::string out = dir.file("old.tga");
    std::vector<uint8_t> old(500, 0x42);
    testutil::WriteFile(out, old);
    auto steps = OpenSteps(111, src);
    auto save = OpenSteps(129, out, 2);
    steps.push_back(save[0]);
    steps.push_back([&] {
        KernelFailCall(FAULT_WRITE, 1);
        save[1]();
    });
    steps.push_back([] { KernelFailCall(FAULT_WRITE, 0); });
    RunViewer(24, steps);
    KernelFailCall(FAULT_WRITE, 0);
    ASSERT_EQ(TestMessageBoxLog().size(), 1u);
    EXPECT_EQ(TestMessageBoxLog()[0].caption, "Error");
    EXPECT_EQ(TestMessageBoxLog()[0].text.rfind("Error -5 with ", 0), 0u) << TestMessageBoxLog()[0].text;
    EXPECT_EQ(testutil::ReadFile(out), old);
}

// The save dialog's type changes the name's extension; the open dialog keeps
// a typed name when its type changes, and puts its own pattern on an empty name.
TEST(Save, DialogTypesAndNames) {
    testutil::ScratchDir dir;
    std::string src = dir.file("src.tga");
    WriteTarga24(src, 10, 10, Pattern(10, 10));
    auto steps = OpenSteps(111, src);
    steps.push_back([] {
        GetViewerSettings()->filePath[0] = 0;
        SetFileTypeIndex(9);
        Command(111);
    });
    steps.push_back([] {
        HWND dlg = FindTop("Open");
        ASSERT_NE(dlg, 0);
        char t[256];
        GetDlgItemText(dlg, 1152, t, 256);
        EXPECT_STREQ(t, "*.GIF");
        SetDlgItemText(dlg, 1152, "photo.gif");
        SendDlgItemMessage(dlg, 1136, CB_SETCURSEL, 5, 0);
        SendMessage(dlg, WM_COMMAND, 1136, MAKELPARAM(GetDlgItem(dlg, 1136), CBN_SELCHANGE));
        GetDlgItemText(dlg, 1152, t, 256);
        EXPECT_STREQ(t, "photo.gif");
        SetDlgItemText(dlg, 1152, "*.GIF");
        SendMessage(dlg, WM_COMMAND, 1136, MAKELPARAM(GetDlgItem(dlg, 1136), CBN_SELCHANGE));
        GetDlgItemText(dlg, 1152, t, 256);
        EXPECT_STREQ(t, "*.TGA");
        PostMessage(dlg, WM_COMMAND, IDCANCEL, 0);
    });
    steps.push_back([] {
        std::strcpy(GetViewerSettings()->filePath, "C:\\A.B\\PHOTO.TGA");
        Command(129);
    });
    steps.push_back([] {
        HWND dlg = FindTop("Save");
        ASSERT_NE(dlg, 0);
        char t[256];
        SetDlgItemText(dlg, 1152, "PHOTO.TGA");
        SendDlgItemMessage(dlg, 1136, CB_SETCURSEL, 15, 0);
        SendMessage(dlg, WM_COMMAND, 1136, MAKELPARAM(GetDlgItem(dlg, 1136), CBN_SELCHANGE));
        GetDlgItemText(dlg, 1152, t, 256);
        EXPECT_STREQ(t, "PHOTO.PCX");
        PostMessage(dlg, WM_COMMAND, IDCANCEL, 0);
    });
    steps.push_back([] { EXPECT_EQ(GetFileTypeIndex(), 15); });
    RunViewer(24, steps);
}

TEST(Save, ExtensionNamesAreBounded) {
    struct N {
        const char* in;
        const char* want;   // null: refused, unchanged
    };
    std::string longName(252, 'A');
    const N names[] = {{"C:\\A.B\\PIC", "C:\\A.B\\PIC.BMP"}, {"..\\PIC.TGA", "..\\PIC.BMP"}, {"", "*.BMP"}};
    for (const N& n : names) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", n.in);
        EXPECT_EQ(SetExtensionForSaveType(buf, 10, sizeof buf), 1) << n.in;
        EXPECT_STREQ(buf, n.want);
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", longName.c_str());
    EXPECT_EQ(SetExtensionForSaveType(buf, 10, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), longName);
    EXPECT_EQ(SetExtensionForSaveType(buf, 18, sizeof buf), 0);
}

}  // namespace
