// Dialogs of the utilities program that none of its commands opens: the palette
// editor, brightness, rotation angle, dithering method and an empty
// confirmation, with their templates for the program's resources.
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/user.h"

// Posted by COLORDLG to its owner as it closes: wParam the dialog, lParam 1
// for "&Ok" and 0 for "&Cancel" or a close. The owner destroys the dialog.
constexpr UINT UM_PALETTE_DIALOG_CLOSED = 0x0420;

enum : int {
    IDC_IMAGE_CANCEL = 300, IDC_IMAGE_OK = 301,
    // "DITHER": one radio button per method 0..5.
    IDC_DITHER_FIRST = 201, IDC_DITHER_LAST = 206,
    // "INTENSITY"
    IDC_INTENSITY_EDIT = 201, IDC_INTENSITY_SCROLL = 203,
    // "ROTATE"
    IDC_ROTATE_EDIT = 201, IDC_ROTATE_CLOCKWISE = 202, IDC_ROTATE_COUNTER = 203,
    // "PALETTE"
    IDC_PALETTE_SWATCH = 200, IDC_PALETTE_RED_BAR = 201, IDC_PALETTE_GREEN_BAR = 202, IDC_PALETTE_BLUE_BAR = 203,
    IDC_PALETTE_GRID = 204, IDC_PALETTE_RED = 205, IDC_PALETTE_GREEN = 206, IDC_PALETTE_BLUE = 207,
    IDC_PALETTE_PICK = 311,
};

// The palette grid: 32 columns by 8 rows of cells this many pixels in size.
constexpr int kPaletteCellWidth = 12, kPaletteCellHeight = 10;

BOOL COLORDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL INTENSITYDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ROTATEDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL DITHERDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CONVERTDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// What the dialogs leave behind: the brightness change (-500..500), the
// intensity dialog's creation parameter, the rotation angle in degrees
// (counter-clockwise positive) and the palette dialog's current entry.
int16_t GetBrightnessChange();
LPARAM GetIntensityDialogParam();
int16_t GetRotationAngle();
int16_t GetPaletteDialogEntry();

// The entry of a logical palette with exactly this colour, or -1.
int16_t FindPaletteColor(HPALETTE palette, COLORREF colour);

// The templates "DITHER", "INTENSITY", "ROTATE" and "PALETTE", for RegisterResources.
extern const ResourceEntry kImageDialogResources[];
extern const int kImageDialogResourceCount;
