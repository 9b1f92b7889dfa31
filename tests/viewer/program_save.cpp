// "Save image" in each of the 18 save types from a photograph, a palette image
// and a page, at 24 and 8 bits of display, read back by the peer tools and held
// against what the window holds; and a save that cannot be written: "Error %d
// with %s", the old file kept.
#include "tests/viewer/vharness.h"

namespace {

using namespace vh;

struct SaveCase {
    int type;
    const char* ext;
    const char* peer;   // null: read back by the library
    int bits;           // the target depth
};
const SaveCase kSaves[] = {
    {0, "tga", "tgatoppm", 8},   {1, "tga", "tgatoppm", 16},  {2, "tga", "tgatoppm", 24},  {3, "tga", "tgatoppm", 32},
    {4, "tif", "tifftopnm", 1},  {5, "tif", "tifftopnm", 8},  {6, "tif", nullptr, 16},     {7, "tif", "tifftopnm", 24},
    {8, "bmp", "bmptopnm", 4},   {9, "bmp", "bmptopnm", 8},   {10, "bmp", "bmptopnm", 24}, {11, "bmp", "bmptopnm", 4},
    {12, "bmp", "bmptopnm", 8},  {13, "bmp", "bmptopnm", 24}, {14, "pcx", "pcxtoppm", 1},  {15, "pcx", "pcxtoppm", 8},
    {16, "pcx", "pcxtoppm", 24}, {17, "gif", "giftopnm", 8},
};

// What the window holds: a 24-bit photograph, an 8-bit palette image, a 1-bit page.
enum SourceKind { PHOTO, PALETTE, PAGE };
const char* kSourceNames[] = {"photo", "palette", "page"};

void WriteSource(SourceKind kind, const std::string& path, int w, int h) {
    if (kind == PHOTO) {
        WriteTarga24(path, w, h, Pattern(w, h, 5));
        return;
    }
    if (kind == PALETTE) {
        std::vector<Rgb> map(256, Rgb{0, 0, 0});
        for (int i = 0; i < 14; ++i) map[size_t(i)] = Rgb{uint8_t(i * 18), uint8_t(200 - i * 13), uint8_t((i * 71) & 255)};
        std::vector<uint8_t> idx;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) idx.push_back(uint8_t((x / 3 + y / 2) % 14));
        WriteTarga8(path, w, h, idx, map);
        return;
    }
    BitmapHandle b{};
    InitBitmapHandle(&b, int16_t(w), int16_t(h), 1);
    ASSERT_EQ(AllocateBitmap(&b, STORAGE_MEMORY), 1);
    b.rowOrder = ROW_ORDER_TOP_DOWN;
    b.colorTable[0] = RgbQuad{0, 0, 0, 0};
    b.colorTable[1] = RgbQuad{255, 255, 255, 0};
    std::vector<uint8_t> row(b.rowBytes, 0);
    for (int y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x)
            if ((x * x + 3 * y) % 7 < 4) row[size_t(x) / 8] = uint8_t(row[size_t(x) / 8] | (0x80 >> (x % 8)));
        PutBitmapRow(&b, row.data(), int16_t(y), b.rowBytes);
    }
    ASSERT_EQ(SaveTiffImage(path.c_str(), &b, 1), 1);
    FreeBitmap(&b);
}

// The active load window's picture as its stored rows and the colours it draws
// them with (the palette it selects on a palette screen, else its colour table).
struct Held {
    int bits = 0;
    std::vector<Rgb> px;   // top row first
};
Held HeldImage() {
    Held held;
    HGLOBAL h = LoadRecordOf(GetActiveLoadWindow());
    auto* rec = h ? static_cast<LoadWindowRecord*>(GlobalLock(h)) : nullptr;
    if (!rec) return held;
    BitmapHandle copy = rec->bitmap;
    held.bits = copy.bitsPerPixel;
    if (copy.bitsPerPixel <= 8) {
        const HPALETTE pal = (copy.flags & BITMAP_SECOND_PALETTE) ? copy.secondPalette : copy.palette;
        if (GetPaletteDevice() && pal) {
            PALETTEENTRY e[256] = {};
            GetPaletteEntries(pal, 0, 256, e);
            for (int i = 0; i < 256; ++i) copy.colorTable[i] = RgbQuad{e[i].peBlue, e[i].peGreen, e[i].peRed, 0};
        }
    }
    LockBitmap(&rec->bitmap);
    copy.storagePointer = rec->bitmap.storagePointer;
    held.px = BitmapPixels(&copy);
    UnlockBitmap(&rec->bitmap);
    GlobalUnlock(h);
    return held;
}

class SaveEveryType : public ::testing::TestWithParam<std::tuple<SaveCase, int, int>> {};

TEST_P(SaveEveryType, PeersReadItBack) {
    const SaveCase sc = std::get<0>(GetParam());
    const auto kind = SourceKind(std::get<1>(GetParam()));
    const int bits = std::get<2>(GetParam());
    testutil::ScratchDir dir;
    const int w = 37, h = 23;
    std::string src = dir.file(kind == PAGE ? "src.tif" : "src.tga");
    WriteSource(kind, src, w, h);
    std::string out = dir.file(std::string("out.") + sc.ext);
    Held held;
    auto steps = OpenSteps(111, src);
    steps.push_back([&] { held = HeldImage(); });
    Append(&steps, OpenSteps(129, out, sc.type));
    steps.push_back([] {});
    RunViewer(bits, steps);
    for (const auto& m : TestMessageBoxLog()) ADD_FAILURE() << "box: " << m.text;
    ASSERT_EQ(held.px.size(), size_t(w) * h);
    ASSERT_TRUE(testutil::ReadFile(out).size() > 0) << "nothing written";
    std::vector<Rgb> got;
    int gw = 0, gh = 0;
    if (!sc.peer) {
        ASSERT_TRUE(LibraryPixels(out, &got, &gw, &gh));
    } else {
        ASSERT_TRUE(testutil::HaveTool(sc.peer)) << sc.peer;
        // Every result as an 8-bit PPM, whatever depth the peer gives.
        std::string pnm = dir.file("back.ppm");
        ASSERT_EQ(testutil::Run(std::string(sc.peer) + " " + testutil::Quote(out) + " 2>/dev/null | ppmtoppm | pamdepth 255 > " +
                                testutil::Quote(pnm) + " 2>/dev/null"),
                  0)
            << sc.peer << " refused type " << sc.type;
        testutil::Pnm back;
        ASSERT_TRUE(testutil::ReadPnm(pnm, &back)) << sc.peer << " type " << sc.type;
        ASSERT_EQ(back.channels, 3);
        gw = back.width;
        gh = back.height;
        for (size_t i = 0; i < back.pixels.size(); i += 3) got.push_back(Rgb{back.pixels[i], back.pixels[i + 1], back.pixels[i + 2]});
    }
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    ASSERT_EQ(got.size(), held.px.size());
    // Exact where the target keeps every colour of what the window holds; 5-bit
    // fields within 7. A reduced or thresholded target keeps the size (the 4-bit
    // BMP of an 8-bit image is grey levels, as the library writes it).
    if (sc.bits < held.bits) return;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, MaxDiff(got[i], held.px[i]));
    EXPECT_LE(worst, sc.bits == 16 ? 7 : 0) << "type " << sc.type << " from " << held.bits << " bits";
}

INSTANTIATE_TEST_SUITE_P(Types, SaveEveryType,
                         ::testing::Combine(::testing::ValuesIn(kSaves), ::testing::Values(int(PHOTO), int(PALETTE), int(PAGE)),
                                            ::testing::Values(24, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<SaveCase, int, int>>& i) {
                             return "type" + std::to_string(std::get<0>(i.param).type) + "_" +
                                    kSourceNames[std::get<1>(i.param)] + "_at" + std::to_string(std::get<2>(i.param));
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
