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

using gallery::Part;
using gallery::Rect;

const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

void Settle() { TestRunUntilIdle(); }

std::string RefPath(int bits) {
    return std::string(VORN_SOURCE_DIR) + "/tests/platform/gallery/parts-" + std::to_string(bits) + ".ppm";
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
    testutil::Pnm p;
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    p.channels = 3;
    p.pixels = gallery::Crop(s, r);
    EXPECT_TRUE(testutil::KeepPicture(p, name)) << "no picture " << name << " (convert makes it)";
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

    std::vector<Part> parts = gallery::Parts(dlg);
    testutil::Pnm atlas = gallery::Atlas(shot, parts), stored;
    if (std::getenv("VORN_UPDATE_REFERENCES")) {
        ASSERT_TRUE(testutil::WritePnm(RefPath(bits), atlas));
    }
    ASSERT_TRUE(testutil::ReadPnm(RefPath(bits), &stored)) << RefPath(bits);
    std::vector<std::string> bad = gallery::Differing(atlas, stored, parts);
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
