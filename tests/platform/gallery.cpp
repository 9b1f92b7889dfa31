// The control gallery on the headless backend at 24, 8 and 4 bits: the
// text-free parts (bevels, frames, check marks, radio dots, arrows) equal
// stored reference pictures to the pixel; texts are judged by the box of
// their ink, since glyphs may differ between FreeType versions. The
// pictures go to VORN_SCREENSHOT_DIR as gallery-<bits>.png.
// VORN_UPDATE_REFERENCES=1 writes the references afresh, after a person has
// looked at the pictures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/testapi.h"
#include "tests/platform/gallery.h"
#include "tests/support/testutil.h"

namespace {

const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

void Settle() { TestRunUntilIdle(); }

struct Part {
    std::string name;
    RECT r;   // screen coordinates
};

RECT Rect(int l, int t, int r, int b) { return RECT{int16_t(l), int16_t(t), int16_t(r), int16_t(b)}; }

// The text-free parts, each named for the message of a failure.
std::vector<Part> Parts(HWND dlg) {
    using namespace gallery;
    std::vector<Part> out;
    auto wr = [&](WORD id) { return ScreenRect(GetDlgItem(dlg, id)); };
    for (WORD id : {kPushNormal, kPushDefault, kPushFocused, kPushPressed, kPushDisabled}) {
        RECT r = wr(id);
        out.push_back({"push " + std::to_string(id) + " left edge", Rect(r.left, r.top, r.left + 5, r.bottom)});
        out.push_back({"push " + std::to_string(id) + " right edge", Rect(r.right - 5, r.top, r.right, r.bottom)});
    }
    for (WORD id : {kCheckOff, kCheckOn, kCheckGrey, kCheckPressed, kCheckDisabled, kCheckFocused}) {
        RECT r = wr(id);
        int y = r.top + (r.bottom - r.top - 13) / 2;
        out.push_back({"check box " + std::to_string(id), Rect(r.left, y, r.left + 13, y + 13)});
    }
    for (WORD id : {kRadioOff, kRadioOn, kRadioDisabled, kRadioFocused, kRadioPressed, kGroupA, kGroupB}) {
        RECT r = wr(id);
        int y = r.top + (r.bottom - r.top - 12) / 2;
        out.push_back({"radio " + std::to_string(id), Rect(r.left, y, r.left + 12, y + 12)});
    }
    RECT g = wr(kGroup);
    out.push_back({"group box corner", Rect(g.left, g.bottom - 8, g.left + 8, g.bottom)});
    out.push_back({"group box right edge", Rect(g.right - 3, g.top + 12, g.right, g.bottom)});
    int arrow = GetSystemMetrics(SM_CXVSCROLL);
    for (WORD id : {kComboNormal, kComboFocused, kComboDisabled, kComboEdit, kComboDropped}) {
        RECT r = wr(id);
        out.push_back({"combo " + std::to_string(id) + " arrow", Rect(r.right - arrow, r.top, r.right, r.bottom)});
        out.push_back({"combo " + std::to_string(id) + " left edge", Rect(r.left, r.top, r.left + 3, r.bottom)});
    }
    return out;
}

std::string RefPath(int bits) {
    return std::string(VORN_SOURCE_DIR) + "/tests/platform/gallery/parts-" + std::to_string(bits) + ".ppm";
}

// All parts one below the other, each in a band as wide as the widest.
testutil::Pnm Atlas(const gallery::Shot& s, const std::vector<Part>& parts) {
    testutil::Pnm a;
    a.channels = 3;
    for (const Part& p : parts) a.width = std::max(a.width, p.r.right - p.r.left);
    for (const Part& p : parts) {
        std::vector<uint8_t> c = gallery::Crop(s, p.r);
        int w = p.r.right - p.r.left;
        for (int y = 0; y < p.r.bottom - p.r.top; ++y) {
            std::vector<uint8_t> row(size_t(a.width) * 3, 0);
            std::copy(c.begin() + size_t(y) * w * 3, c.begin() + size_t(y + 1) * w * 3, row.begin());
            a.pixels.insert(a.pixels.end(), row.begin(), row.end());
            ++a.height;
        }
    }
    return a;
}

// The parts whose pixels differ between two atlases of the same parts.
std::vector<std::string> Differing(const testutil::Pnm& a, const testutil::Pnm& b, const std::vector<Part>& parts) {
    std::vector<std::string> out;
    if (a.width != b.width || a.height != b.height) return {"the whole atlas (size)"};
    int y = 0;
    size_t row = size_t(a.width) * 3;
    for (const Part& p : parts) {
        int h = p.r.bottom - p.r.top;
        if (!std::equal(a.pixels.begin() + y * row, a.pixels.begin() + (y + h) * row, b.pixels.begin() + y * row))
            out.push_back(p.name);
        y += h;
    }
    return out;
}

// The box of the pixels that differ from the commonest colour inside r, and the ink's colours.
struct Ink {
    RECT box{0, 0, 0, 0};
    std::map<uint32_t, int> colours;
};
Ink InkIn(const gallery::Shot& s, RECT r) {
    std::map<uint32_t, int> count;
    auto px = [&](int x, int y) {
        const uint8_t* p = &s.rgb[(size_t(y) * s.width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) ++count[px(x, y)];
    uint32_t bg = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    Ink ink;
    ink.box = Rect(r.right, r.bottom, r.left, r.top);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (px(x, y) != bg) {
                ink.box = Rect(std::min<int>(ink.box.left, x), std::min<int>(ink.box.top, y),
                               std::max<int>(ink.box.right, x + 1), std::max<int>(ink.box.bottom, y + 1));
                ++ink.colours[px(x, y)];
            }
    return ink;
}

uint32_t Rgb(COLORREF c) { return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c); }

void SavePng(const gallery::Shot& s, RECT r, const std::string& name) {
    const char* dir = std::getenv("VORN_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0) return;
    ASSERT_TRUE(testutil::HaveTool("convert")) << "ImageMagick's convert is needed for the screenshots";
    testutil::Pnm p;
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    p.channels = 3;
    p.pixels = gallery::Crop(s, r);
    testutil::ScratchDir tmp;
    ASSERT_TRUE(testutil::WritePnm(tmp.file("g.ppm"), p));
    EXPECT_EQ(testutil::Run("convert " + testutil::Quote(tmp.file("g.ppm")) + " " +
                            testutil::Quote(std::string(dir) + "/" + name + ".png")),
              0);
}

class Gallery : public ::testing::TestWithParam<int> {};

TEST_P(Gallery, LooksAsStoredAndTextsSitWhereTheirStylesSay) {
    using namespace gallery;
    ASSERT_TRUE(kHeadless);
    int bits = GetParam();
    TestReset();
    ASSERT_TRUE(TestSetDisplayBits(bits));
    HWND dlg = CreateDialogIndirectParam(0, &kDialog, 0, CALLBACK_Gallery, 0);
    ASSERT_NE(dlg, 0);
    Settle();
    Shot shot = Picture(dlg, Settle, true);
    RECT all = ScreenRect(dlg);
    SendDlgItemMessage(dlg, kComboDropped, CB_SHOWDROPDOWN, 1, 0);
    Settle();
    RECT list = DroppedList();
    SendDlgItemMessage(dlg, kComboDropped, CB_SHOWDROPDOWN, 0, 0);
    Settle();
    // The dropped list stands over the dialog's lower edge.
    EXPECT_GT(list.bottom, all.bottom);
    UnionRect(&all, &all, &list);
    InflateRect(&all, 4, 4);
    SavePng(shot, all, "gallery-" + std::to_string(bits));

    std::vector<Part> parts = Parts(dlg);
    testutil::Pnm atlas = Atlas(shot, parts), stored;
    if (std::getenv("VORN_UPDATE_REFERENCES")) {
        ASSERT_TRUE(testutil::WritePnm(RefPath(bits), atlas));
    }
    ASSERT_TRUE(testutil::ReadPnm(RefPath(bits), &stored)) << RefPath(bits);
    std::vector<std::string> bad = Differing(atlas, stored, parts);
    if (!bad.empty() && std::getenv("VORN_SCREENSHOT_DIR"))
        testutil::WritePnm(std::string(std::getenv("VORN_SCREENSHOT_DIR")) + "/gallery-parts-" + std::to_string(bits) + ".ppm",
                           atlas);
    EXPECT_TRUE(bad.empty()) << "differs from the stored picture: " << testing::PrintToString(bad);

    // Static texts: left, centred and right in their boxes; disabled ones grey.
    auto box = [&](WORD id) { return ScreenRect(GetDlgItem(dlg, id)); };
    RECT l = box(kStaticLeft), c = box(kStaticCenter), r = box(kStaticRight);
    Ink il = InkIn(shot, l), ic = InkIn(shot, c), ir = InkIn(shot, r);
    EXPECT_LE(il.box.left - l.left, 1);
    EXPECT_LE(std::abs((ic.box.left - c.left) - (c.right - ic.box.right)), 2);
    EXPECT_LE(r.right - ir.box.right, 1);
    Ink grey = InkIn(shot, box(kStaticDisabled));
    ASSERT_FALSE(grey.colours.empty());
    EXPECT_EQ(grey.colours.size(), 1u);
    EXPECT_EQ(grey.colours.begin()->first, Rgb(GetSysColor(COLOR_GRAYTEXT)));
    // The mnemonic's underline: a row of ink below the letters' base, under the first letter only.
    EXPECT_GE(il.box.bottom - il.box.top, 9);
    // A push button's label is centred on its face.
    RECT pb = box(kPushNormal);
    RECT face = Rect(pb.left + 4, pb.top + 4, pb.right - 4, pb.bottom - 4);
    Ink ip = InkIn(shot, face);
    EXPECT_LE(std::abs((ip.box.left - face.left) - (face.right - ip.box.right)), 2);
    EXPECT_LE(std::abs((ip.box.top - face.top) - (face.bottom - ip.box.bottom)), 3);
    // The disabled push button's label is grey; the enabled one's is not.
    Ink idis = InkIn(shot, Rect(box(kPushDisabled).left + 4, pb.top + 4, box(kPushDisabled).right - 4, pb.bottom - 4));
    EXPECT_GT(idis.colours[Rgb(GetSysColor(COLOR_GRAYTEXT))], 0);
    EXPECT_EQ(ip.colours.count(Rgb(GetSysColor(COLOR_GRAYTEXT))), 0u);
    // A check box's label starts beside its box.
    RECT cb = box(kCheckOff);
    Ink icb = InkIn(shot, Rect(cb.left + 14, cb.top, cb.right, cb.bottom));
    EXPECT_LE(icb.box.left - (cb.left + 17), 1);
    // Selections in the highlight colours: the edit's chosen letters, the lists' items.
    uint32_t hl = Rgb(GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_GT(InkIn(shot, box(kEditFocused)).colours[hl], 20);
    EXPECT_GT(InkIn(shot, box(kListNormal)).colours[hl], 20);
    EXPECT_GT(InkIn(shot, box(kListFocused)).colours[hl], 40);
    DestroyWindow(dlg);
    TestReset();
    TestSetDisplayBits(24);
}

INSTANTIATE_TEST_SUITE_P(Depths, Gallery, ::testing::Values(24, 8, 4),
                         [](const testing::TestParamInfo<int>& i) { return "Bits" + std::to_string(i.param); });

}  // namespace
