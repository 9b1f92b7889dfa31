// Templates of the palette, brightness, rotation and dithering dialogs, in
// dialog units of the system font: labels beside their fields, the buttons
// in one row below.
#include <array>
#include <cstddef>

#include "utilities/common/dlgdata.h"
#include "utilities/dialogs_image.h"

namespace {

// Builds four dialog templates from item lists and publishes them in one table keyed by name. Each
// item list is a constexpr array put together with the Dlg helpers, DlgTemplate adds the dialog's
// size and caption, and the table at the end points to the result. Coordinates are written out by
// hand, so moving one control means checking its neighbours and the dialog's size.
typedef DialogItemTemplate Item;

constexpr DlgChoice kDitherMethods[] = {{201, "&No dithering"}, {202, "&Floyd-Stein"}, {203, "&Stucki"},
                                        {204, "&Burkes"},       {205, "Sie&rra"},      {206, "Stevenson-Arce"}};
// The group frame spans x 10 to 130 and y 6 to 96, which encloses the radio column starting at x
// 20 and leaves 8 units above the buttons at y 104.
constexpr auto kDitherItems = DlgJoin(DlgList(DlgGroup("Method", 10, 6, 120, 90)),
                                      DlgRadioColumn(20, 18, 100, kDitherMethods),
                                      DlgList(DlgPush(IDC_IMAGE_OK, "&Ok", 14, 104, 50, true),
                                              DlgPush(IDC_IMAGE_CANCEL, "&Cancel", 76, 104, 50)));
const DialogTemplate kDither = DlgTemplate(kDitherItems, 140, 126, "Dithering");

// The count must match the list: one item too many fails to compile, but one too few leaves a
// zeroed item at the end.
constexpr std::array<Item, 5> kIntensityItems = {{
    DlgLabel("&Change:", 10, 12, 36),
    DlgEdit(IDC_INTENSITY_EDIT, 50, 10, 40),
    DlgBar(IDC_INTENSITY_SCROLL, 10, 30, 150),
    DlgPush(IDC_IMAGE_OK, "&Ok", 24, 50, 50, true),
    DlgPush(IDC_IMAGE_CANCEL, "&Cancel", 96, 50, 50),
}};
const DialogTemplate kIntensity = DlgTemplate(kIntensityItems, 170, 72, "Adjust Brightness");

constexpr DlgChoice kRotateDirections[] = {{IDC_ROTATE_CLOCKWISE, "&Clockwise"},
                                           {IDC_ROTATE_COUNTER, "Cou&nter-Clockwise"}};
constexpr auto kRotateItems = DlgJoin(DlgList(DlgLabel("Number of degrees:", 10, 12, 72),
                                              DlgEdit(IDC_ROTATE_EDIT, 86, 10, 40),
                                              DlgGroup("Direction", 10, 28, 136, 38)),
                                      DlgRadioColumn(20, 40, 110, kRotateDirections),
                                      DlgList(DlgPush(IDC_IMAGE_OK, "&Ok", 20, 74, 50, true),
                                              DlgPush(IDC_IMAGE_CANCEL, "&Cancel", 86, 74, 50)));
const DialogTemplate kRotate = DlgTemplate(kRotateItems, 156, 96, "Rotate Bitmap");

// The grid button is sized to its cells in pixels when the dialog starts (32 x
// 12 by 8 x 10 is 192 by 40 units on the system font).
constexpr std::array<Item, 14> kPaletteItems = {{
    {"Button", IDC_PALETTE_GRID, "", kDlgChild | BS_OWNERDRAW, 8, 6, 192, 40},
    {"Static", IDC_PALETTE_SWATCH, "", kDlgChild | SS_LEFT | WS_BORDER, 8, 52, 36, 40},
    DlgLabel("&Red:", 50, 54, 26),
    DlgBar(IDC_PALETTE_RED_BAR, 78, 53, 90),
    DlgEdit(IDC_PALETTE_RED, 172, 52, 28),
    DlgLabel("&Green:", 50, 68, 26),
    DlgBar(IDC_PALETTE_GREEN_BAR, 78, 67, 90),
    DlgEdit(IDC_PALETTE_GREEN, 172, 66, 28),
    DlgLabel("&Blue:", 50, 82, 26),
    DlgBar(IDC_PALETTE_BLUE_BAR, 78, 81, 90),
    DlgEdit(IDC_PALETTE_BLUE, 172, 80, 28),
    DlgPush(IDC_IMAGE_OK, "&Ok", 14, 100, 50, true),
    DlgPush(IDC_IMAGE_CANCEL, "&Cancel", 79, 100, 50),
    DlgPush(IDC_PALETTE_PICK, "&Pick Color", 144, 100, 50),
}};
// The window style is passed here, where the other three templates take DlgTemplate's default. The
// width of 208 leaves 8 units right of the colour fields, which end at 172 + 28 = 200 like the
// grid.
const DialogTemplate kPalette =
    DlgTemplate(kPaletteItems, 208, 122, "Palette", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);

}  // namespace

const ResourceEntry kImageDialogResources[] = {
    {RT_DIALOG, "DITHER", &kDither},
    {RT_DIALOG, "INTENSITY", &kIntensity},
    {RT_DIALOG, "ROTATE", &kRotate},
    {RT_DIALOG, "PALETTE", &kPalette},
};
// Derived from the array, so a new row needs no second edit.
const int kImageDialogResourceCount = int(sizeof kImageDialogResources / sizeof kImageDialogResources[0]);
