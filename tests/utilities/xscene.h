// What the utilities program's tests under X share: the directory of four
// photographs and the JFIF profile they start from, and where the file list's
// rows are on the screen and how a filled or a selected row looks there.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "imagelib/bitmap.h"
#include "imagelib/targa.h"
#include "platform/user.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/support/xserver.h"
#include "tests/utilities/images.h"
#include "utilities/common/settings.h"

namespace utiltest {

// A.TGA to D.TGA, 320 x 240 photographs, in work; a profile of an earlier run
// (JFIF at Q 75) in the WIN.INI that VORN_WININI names.
inline void MakeScene(const std::filesystem::path& work) {
    for (int i = 0; i < 4; ++i) {
        BitmapHandle h;
        ASSERT_TRUE(fmtcheck::MakeBitmap(Photo(320, 240, i), &h, 24));
        std::string name = std::string(1, char('A' + i)) + ".TGA";
        ASSERT_EQ(SaveTargaImage((work / name).c_str(), &h, 24), 1);
        FreeBitmap(&h);
    }
    SetDefaultSettings();
    SettingsBlock* s = GetSettings();
    s->profile.qFactor = 75;
    std::memcpy(s->profile.presetName, "75 ", 3);
    s->profile.formatFlags = QF_JFIF;
    SaveProfileSettings();
}

// The file list's rows, 16 pixels each, inside the main window's frame,
// caption and menu bar.
struct ListGeometry {
    int x = 0, y = 0;
    int RowY(int i) const { return y + 31 + 16 * i + 8; }
    int RowX() const { return x + 60; }
};
inline ListGeometry ListOf(const xtest::TopWindow& w) {
    ListGeometry g;
    g.x = w.x + GetSystemMetrics(SM_CXFRAME);
    g.y = w.y + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU);
    return g;
}

// Some dark pixel (the text of a row) along a line of the screen.
inline bool DarkAlong(int x0, int x1, int y) {
    for (int x = x0; x < x1; x += 2)
        if (xtest::Pixel(x, y) == 0) return true;
    return false;
}
inline bool RowFilled(const ListGeometry& g, int i) { return DarkAlong(g.x + 18, g.x + 100, g.RowY(i)); }

// A selected row: its background, right of the text, is mostly black.
inline bool RowSelected(const ListGeometry& g, int i) {
    int dark = 0;
    for (int k = 0; k < 19; ++k) {
        uint32_t v = xtest::Pixel(g.x + 250 + 25 * k, g.RowY(i));
        if (v != 0xFFFFFFFFu && (v & 0xC0C0C0) == 0) ++dark;
    }
    return dark >= 10;
}

}  // namespace utiltest
