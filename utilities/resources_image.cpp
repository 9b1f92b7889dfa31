// Templates of the palette, brightness, rotation and dithering dialogs, in
// dialog units of the system font: labels beside their fields, the buttons
// in one row below.
#include <array>
#include <cstddef>

#include "utilities/dialogs_image.h"

namespace {

typedef DialogItemTemplate Item;
constexpr WORD kNoId = 0xFFFF;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kModal = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

constexpr Item Label(const char* text, int16_t x, int16_t y, int16_t cx) {
    return {"Static", kNoId, text, kChild | SS_LEFT, x, y, cx, 8};
}
constexpr Item Edit(WORD id, int16_t x, int16_t y, int16_t cx) {
    return {"Edit", id, "", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, x, y, cx, 12};
}
constexpr Item Push(WORD id, const char* text, int16_t x, int16_t y, int16_t cx, bool isDefault = false) {
    return {"Button", id, text, kChild | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x, y, cx, 14};
}
constexpr Item Radio(WORD id, const char* text, int16_t x, int16_t y, int16_t cx, DWORD extra = 0) {
    return {"Button", id, text, kChild | BS_AUTORADIOBUTTON | extra, x, y, cx, 10};
}
constexpr Item Group(const char* text, int16_t x, int16_t y, int16_t cx, int16_t cy) {
    return {"Button", kNoId, text, kChild | BS_GROUPBOX, x, y, cx, cy};
}
constexpr Item Bar(WORD id, int16_t x, int16_t y, int16_t cx) {
    return {"ScrollBar", id, "", kChild | WS_TABSTOP | SBS_HORZ, x, y, cx, 10};
}

template <size_t N>
constexpr DialogTemplate Dialog(const std::array<Item, N>& items, int16_t cx, int16_t cy, const char* caption,
                                DWORD style = kModal) {
    return {style, 20, 20, cx, cy, caption, nullptr, 0, items.data(), int(N)};
}

constexpr std::array<Item, 9> kDitherItems = {{
    Group("Method", 10, 6, 120, 90),
    Radio(201, "&No dithering", 20, 18, 100, WS_GROUP | WS_TABSTOP),
    Radio(202, "&Floyd-Stein", 20, 30, 100),
    Radio(203, "&Stucki", 20, 42, 100),
    Radio(204, "&Burkes", 20, 54, 100),
    Radio(205, "Sie&rra", 20, 66, 100),
    Radio(206, "Stevenson-Arce", 20, 78, 100),
    Push(IDC_IMAGE_OK, "&Ok", 14, 104, 50, true),
    Push(IDC_IMAGE_CANCEL, "&Cancel", 76, 104, 50),
}};
const DialogTemplate kDither = Dialog(kDitherItems, 140, 126, "Dithering");

constexpr std::array<Item, 5> kIntensityItems = {{
    Label("&Change:", 10, 12, 36),
    Edit(IDC_INTENSITY_EDIT, 50, 10, 40),
    Bar(IDC_INTENSITY_SCROLL, 10, 30, 150),
    Push(IDC_IMAGE_OK, "&Ok", 24, 50, 50, true),
    Push(IDC_IMAGE_CANCEL, "&Cancel", 96, 50, 50),
}};
const DialogTemplate kIntensity = Dialog(kIntensityItems, 170, 72, "Adjust Brightness");

constexpr std::array<Item, 7> kRotateItems = {{
    Label("Number of degrees:", 10, 12, 72),
    Edit(IDC_ROTATE_EDIT, 86, 10, 40),
    Group("Direction", 10, 28, 136, 38),
    Radio(IDC_ROTATE_CLOCKWISE, "&Clockwise", 20, 40, 110, WS_GROUP | WS_TABSTOP),
    Radio(IDC_ROTATE_COUNTER, "Cou&nter-Clockwise", 20, 52, 110),
    Push(IDC_IMAGE_OK, "&Ok", 20, 74, 50, true),
    Push(IDC_IMAGE_CANCEL, "&Cancel", 86, 74, 50),
}};
const DialogTemplate kRotate = Dialog(kRotateItems, 156, 96, "Rotate Bitmap");

// The grid button is sized to its cells in pixels when the dialog starts (32 x
// 12 by 8 x 10 is 192 by 40 units on the system font).
constexpr std::array<Item, 14> kPaletteItems = {{
    {"Button", IDC_PALETTE_GRID, "", kChild | BS_OWNERDRAW, 8, 6, 192, 40},
    {"Static", IDC_PALETTE_SWATCH, "", kChild | SS_LEFT | WS_BORDER, 8, 52, 36, 40},
    Label("&Red:", 50, 54, 26),
    Bar(IDC_PALETTE_RED_BAR, 78, 53, 90),
    Edit(IDC_PALETTE_RED, 172, 52, 28),
    Label("&Green:", 50, 68, 26),
    Bar(IDC_PALETTE_GREEN_BAR, 78, 67, 90),
    Edit(IDC_PALETTE_GREEN, 172, 66, 28),
    Label("&Blue:", 50, 82, 26),
    Bar(IDC_PALETTE_BLUE_BAR, 78, 81, 90),
    Edit(IDC_PALETTE_BLUE, 172, 80, 28),
    Push(IDC_IMAGE_OK, "&Ok", 14, 100, 50, true),
    Push(IDC_IMAGE_CANCEL, "&Cancel", 79, 100, 50),
    Push(IDC_PALETTE_PICK, "&Pick Color", 144, 100, 50),
}};
const DialogTemplate kPalette =
    Dialog(kPaletteItems, 208, 122, "Palette", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);

}  // namespace

const ResourceEntry kImageDialogResources[] = {
    {RT_DIALOG, "DITHER", &kDither},
    {RT_DIALOG, "INTENSITY", &kIntensity},
    {RT_DIALOG, "ROTATE", &kRotate},
    {RT_DIALOG, "PALETTE", &kPalette},
};
const int kImageDialogResourceCount = int(sizeof kImageDialogResources / sizeof kImageDialogResources[0]);
