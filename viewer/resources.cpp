// The viewer's resources: menu, accelerators, dialog templates, the frame's
// icon and the type lists of the file dialogs.
#include <array>

#include "platform/dialog.h"
#include "platform/menu.h"
#include "utilities/common/dlgdata.h"
#include "viewer/viewer_int.h"

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kLabel = kChild | SS_LEFT;
// SS_NOPREFIX shows an ampersand in a path or file name as it is, where a label would underline
// the next letter.
constexpr DWORD kValue = kChild | SS_LEFT | SS_NOPREFIX;
constexpr DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefault = kChild | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;
// Neither WS_GROUP nor WS_TABSTOP is included. The first button of each set adds both, so Tab
// reaches the set once and the arrow keys move within it.
constexpr DWORD kRadio = kChild | BS_AUTORADIOBUTTON;
// LBS_SORT orders the entries itself, so an entry's position need not be the order in which it was
// added.
constexpr DWORD kList = kChild | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY;
constexpr DWORD kDropList = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
constexpr DWORD kModal = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
// For items no code has to address. Several items in one dialog share it, so it cannot be used to
// find one of them.
constexpr WORD kNoId = 0xFFFF;
// A drop-down combo's height holds its face and its open list: eight rows.
constexpr int16_t kDropHeight = 84;

// ---- menu 103 ----
const MenuTemplateItem kMenu[] = {
    {MF_POPUP, 0, "&File"},
    {MF_STRING, 111, "&Load and view"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, 118, "View sequence"},
    {MF_STRING, 120, "Stop processing"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, 124, "&Utilities"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING | MF_END, 106, "E&xit"},
    {MF_POPUP | MF_END, 0, "&Window"},
    {MF_STRING, 117, "Fixed palette"},
    {MF_STRING, 119, "Allow background processing"},
    {MF_STRING, 122, "Video order is BGR"},
    {MF_STRING, 121, "Video order is RGB"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, 129, "Save image"},
    {MF_STRING, 123, "Size image in window"},
    {MF_STRING, 128, "Flip image"},
    {MF_STRING, 127, "Reverse image"},
    {MF_STRING, 125, "Rotate image"},
    {MF_STRING, 126, "Change image intensity"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, 107, "&Tile"},
    {MF_STRING, 108, "&Cascade"},
    {MF_STRING, 109, "Arrange &icons"},
    {MF_STRING | MF_END, 110, "Close &all"},
};

// ---- accelerators 104: characters, not virtual keys ----
const ACCEL kAccelerators[] = {
    {0, 6, 112},             // Ctrl+F
    {FACCEL_END, 12, 111},   // Ctrl+L
};

// ---- "FileOpenDlg" and "SaveDialog" ----
typedef DialogItemTemplate Item;
// The two differ in their name and type labels; "Open" adds a button.
constexpr std::array<Item, 13> FileItems(const char* nameLabel, const char* typeLabel) {
    // Both file dialogs get the same thirteen items with the same ids and positions; only the two
    // labels passed in differ. A change here moves the controls in both, and their heights, 134
    // and 136, are set separately. Help is created disabled.
    return {{
        {"Static", 1090, nameLabel, kLabel, 6, 6, 90, 9},
        {"Edit", 1152, "", kEdit, 6, 16, 90, 12},
        {"ListBox", 1120, "", kList, 6, 32, 90, 68},
        {"Static", kNoId, "&Directories:", kLabel, 110, 6, 92, 9},
        {"Static", 1088, "", kValue, 110, 18, 92, 9},
        {"ListBox", 1121, "", kList, 110, 32, 92, 68},
        {"Static", 1089, typeLabel, kLabel, 6, 104, 90, 9},
        {"ComboBox", 1136, "", kDropList, 6, 114, 90, kDropHeight},
        {"Static", 1091, "Dri&ves:", kLabel, 110, 104, 92, 9},
        {"ComboBox", 1137, "", kDropList, 110, 114, 92, kDropHeight},
        {"Button", IDOK, "OK", kDefault, 208, 6, 50, 14},
        {"Button", IDCANCEL, "Cancel", kButton, 208, 24, 50, 14},
        {"Button", 1038, "&Help", kButton | WS_DISABLED, 208, 46, 50, 14},
    }};
}
// The added button starts at y 68, below Help, which ends at 46 + 14 = 60. The joined array is a
// constant with static lifetime, so the pointer the template takes from it stays valid.
constexpr auto kOpenItems = DlgJoin(FileItems("File &Name:", "List Files of &Type:"),
                                    std::array<Item, 1>{{{"Button", 220, "&Information", kButton, 208, 68, 50, 14}}});
// The combos reach to 114 + 84 = 198, past the dialog's height of 134. That is intended, since
// only the face shows until the list is dropped.
const DialogTemplate kOpenDialog{kModal, 36, 24, 264, 134, "Open", "Helv", 8,
                                 kOpenItems.data(), int(kOpenItems.size())};

constexpr auto kSaveItems = FileItems("Save File &Name:", "Save File as &Type:");
const DialogTemplate kSaveDialog{kModal, 36, 24, 264, 136, "Save", "Helv", 8,
                                 kSaveItems.data(), int(kSaveItems.size())};

// ---- "Information" ----
constexpr DlgRow kInfoRows[] = {{"Filename", 124},       {"Format", 125},       {"Width", 129},
                                {"Height", 130},         {"Bits per pixel", 128}, {"Size on disk", 126},
                                {"Size in memory", 127}, {"Compression", 131}};
// Ok has a fixed place at y 120. Another entry in kInfoRows makes the block of rows longer, so the
// button and the dialog height may have to move with it.
constexpr auto kInfoItems = DlgJoin(DlgRows({8, 62, 74, 86, 8, 13, 9}, kInfoRows),
                                    std::array<Item, 1>{{{"Button", 223, "Ok", kDefault, 58, 120, 50, 14}}});
// The height leaves 8 units below the button, which ends at 120 + 14 = 134.
const DialogTemplate kInfoDialog{kModal, 40, 30, 167, 142, "File Information", "MS Sans Serif", 8, kInfoItems.data(),
                                 int(kInfoItems.size())};

// ---- "SequenceDlg" (modeless) ----
const DialogItemTemplate kSequenceItems[] = {
    {"Static", kNoId, "&Files:", kLabel, 6, 6, 100, 9},
    {"Edit", 202, "", kEdit, 6, 16, 100, 12},
    {"ListBox", 201, "", kList | LBS_EXTENDEDSEL, 6, 32, 100, 140},
    {"Static", kNoId, "&Directories:", kLabel, 112, 6, 90, 9},
    {"Static", 204, ".....", kValue, 112, 16, 90, 9},
    {"ListBox", 205, "", kList, 112, 28, 90, 64},
    {"Static", kNoId, "Dri&ves:", kLabel, 112, 96, 90, 9},
    {"ComboBox", 206, "", kDropList, 112, 106, 90, kDropHeight},
    {"Static", kNoId, "File &type:", kLabel, 112, 124, 90, 9},
    {"ComboBox", 217, "", kDropList, 112, 134, 90, kDropHeight},
    {"Button", kNoId, "Delay", kChild | BS_GROUPBOX, 208, 4, 124, 52},
    {"Button", 313, "No delay", kRadio | WS_GROUP | WS_TABSTOP, 214, 15, 110, 10},
    {"Button", 314, "Wait for key/mouse click", kRadio, 214, 27, 114, 10},
    {"Button", 315, "Wait for ", kRadio, 214, 40, 42, 10},
    {"Edit", 316, "", kEdit | WS_GROUP, 258, 39, 26, 12},
    {"Static", kNoId, "seconds", kLabel, 288, 41, 38, 9},
    {"Button", kNoId, "Window size", kChild | BS_GROUPBOX, 208, 60, 124, 64},
    {"Button", 320, "Resize to each image size", kRadio | WS_GROUP | WS_TABSTOP, 214, 71, 114, 10},
    {"Button", 213, "Fixed size", kRadio, 214, 84, 50, 10},
    {"Edit", 214, "", kEdit | WS_GROUP, 266, 83, 26, 12},
    {"Static", kNoId, "x", kLabel, 295, 85, 6, 9},
    {"Edit", 216, "", kEdit, 303, 83, 26, 12},
    {"Button", 210, "resize image", kRadio | WS_GROUP | WS_TABSTOP, 226, 98, 100, 10},
    {"Button", 212, "without resize", kRadio, 226, 110, 100, 10},
    {"Button", 207, "Hide this window", kCheck | WS_GROUP, 208, 128, 124, 10},
    {"Button", 208, "Cycle until stopped", kCheck, 208, 140, 124, 10},
    {"Button", 221, "Show errors", kCheck, 208, 152, 124, 10},
    {"Button", 222, "Refresh windows", kCheck, 208, 164, 124, 10},
    {"Button", 323, "Start", kDefault | WS_GROUP, 6, 180, 56, 14},
    {"Button", 224, "Cancel", kButton, 68, 180, 56, 14},
    {"Button", 220, "Information", kButton, 130, 180, 56, 14},
    {"Button", 324, "Help", kButton | WS_DISABLED, 192, 180, 56, 14},
};
// WS_VISIBLE is needed because a modeless dialog is not shown by its creation alone, unlike one
// run by DialogBox. In the item list, WS_GROUP on the item after each set of radio buttons ends
// that set. Without it on edit 316, for example, the Delay buttons would run on into the items
// that follow, and choosing one could clear another set's choice.
const DialogTemplate kSequenceDialog{WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 20, 20, 338, 200,
                                     "View File Sequence", "Helv", 8, kSequenceItems,
                                     int(sizeof kSequenceItems / sizeof kSequenceItems[0])};

// ---- "Rotate", "Intensity", "ImageInfo", "CancelDlg" ----
const DialogItemTemplate kRotateItems[] = {
    {"Static", kNoId, "Rotate by:", kLabel, 10, 12, 40, 9},
    {"Edit", 215, "", kEdit, 52, 10, 40, 12},
    {"Static", kNoId, "degrees", kLabel, 96, 12, 40, 9},
    {"Button", 218, "Clockwise", kRadio | WS_GROUP | WS_TABSTOP, 10, 30, 60, 10},
    {"Button", 219, "Counter-Clockwise", kRadio, 76, 30, 88, 10},
    {"Button", 303, "Clip corners", kCheck | WS_GROUP, 10, 46, 80, 10},
    {"Button", 223, "Ok", kDefault | WS_GROUP, 30, 64, 50, 14},
    {"Button", 224, "Cancel", kButton, 92, 64, 50, 14},
};
// WS_GROUP on the "Clip corners" box closes the pair of direction buttons, so the two exclude only
// each other. The item count comes from the array size and follows any item added.
const DialogTemplate kRotateDialog{kModal, 60, 40, 172, 85, "Rotate Image", "MS Sans Serif", 8, kRotateItems,
                                   int(sizeof kRotateItems / sizeof kRotateItems[0])};

// The edit field is not limited to digits, so the minus sign that the label invites can be typed.
const DialogItemTemplate kIntensityItems[] = {
    {"Static", 401, "Change intensity by (+/-)", kLabel, 10, 8, 128, 9},
    {"Edit", 402, "", kEdit, 10, 22, 34, 12},
    {"Static", 403, "percent", kLabel, 48, 24, 40, 9},
    {"Button", 223, "Ok", kDefault, 18, 44, 50, 14},
    {"Button", 224, "Cancel", kButton, 80, 44, 50, 14},
};
const DialogTemplate kIntensityDialog{kModal, 60, 40, 148, 65, "Change Intensity", "MS Sans Serif", 8,
                                      kIntensityItems, int(sizeof kIntensityItems / sizeof kIntensityItems[0])};

constexpr DlgRow kImageInfoRows[] = {{"Width", 502}, {"Height", 503}, {"Bits per pixel", 504}};
// The check box and Ok are placed by hand at y 50 and y 70, so a fourth row in kImageInfoRows
// would need them moved down.
constexpr auto kImageInfoItems =
    DlgJoin(DlgRows({10, 60, 74, 56, 8, 13, 9}, kImageInfoRows),
            std::array<Item, 2>{{{"Button", 501, "Resize image to fit in window", kCheck, 10, 50, 122, 10},
                                 {"Button", 223, "Ok", kDefault, 44, 70, 50, 14}}});
// load_image_info runs this template by name and keeps the settings only when the dialog returns
// 1. There is no Cancel item; the system menu in kModal gives another way out.
const DialogTemplate kImageInfoDialog{kModal, 60, 40, 137, 90, "Image Information", "MS Sans Serif", 8,
                                      kImageInfoItems.data(), int(kImageInfoItems.size())};

// Cancel is the default button, so Enter presses it too. Item 121 is an empty black frame, 140 by
// 14 units, with an id through which code can reach it.
const DialogItemTemplate kCancelItems[] = {
    {"Static", 121, "", kChild | SS_BLACKFRAME, 10, 10, 140, 14},
    {"Button", 224, "Cancel", kDefault, 55, 32, 50, 14},
};
// Visible from the start, as with the sequence dialog, so it appears even when it is not run by
// DialogBox.
const DialogTemplate kCancelDialog{WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_SYSMENU | WS_VISIBLE, 80, 60, 160, 54,
                                   "Working", "MS Sans Serif", 8, kCancelItems,
                                   int(sizeof kCancelItems / sizeof kCancelItems[0])};

// ---- icon 101: a framed picture with a mountain and a sun ----
struct IconPicture {
    CursorResource data;
};
// Computes the 32 by 32 picture at compile time, one bit a pixel and four bytes a row. Starting
// from zeroed masks makes each pixel opaque black, so only the white ones have to be set.
constexpr IconPicture MakeIcon() {
    IconPicture icon{};
    icon.data.name = nullptr;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // A border two pixels wide: columns 0, 1, 30 and 31, and the same rows.
            const bool frame = x < 2 || x > 29 || y < 2 || y > 29;
            const int sx = x - 22, sy = y - 9;
            // A disc of radius 4 around (22, 9). Pixel (26, 9) gives 16 and belongs to it; (26,
            // 10) gives 17 and does not.
            const bool sun = sx * sx + sy * sy <= 16;
            // The slopes rise one pixel per column to a peak at x 14, where the test is y > 15, so
            // the top pixel is at y 16. At x 2 the test is y > 27, which leaves rows 28 and 29.
            const bool hill = y > 29 - (x < 14 ? x : 28 - x) && y <= 29 && x >= 2 && x <= 29;
            const bool black = frame || sun || hill;
            // The leftmost pixel is the highest bit of its byte. Pixel (10, 3) falls in byte 3 * 4
            // + 1 = 13, with bit 0x80 >> 2 = 0x20.
            const int byte = y * 4 + x / 8, bit = 0x80 >> (x % 8);
            // AND 0 and XOR 0: black; AND 0 and XOR 1: white.
            if (!black) icon.data.xor_mask[byte] = uint8_t(icon.data.xor_mask[byte] | bit);
        }
    }
    return icon;
}
// Has to be an object of its own, because the resource table keeps a pointer to its data.
constexpr IconPicture kIcon = MakeIcon();

// Menu, accelerators and icon are found by number, the dialogs by name. The names must match those
// used at the calls, such as "ImageInfo" in load_image_info.
const ResourceEntry kResources[] = {
    {RT_MENU, MAKEINTRESOURCE(103), kMenu},
    {RT_ACCELERATOR, MAKEINTRESOURCE(104), kAccelerators},
    {RT_ICON, MAKEINTRESOURCE(101), &kIcon.data},
    {RT_DIALOG, "FileOpenDlg", &kOpenDialog},
    {RT_DIALOG, "SaveDialog", &kSaveDialog},
    {RT_DIALOG, "Information", &kInfoDialog},
    {RT_DIALOG, "SequenceDlg", &kSequenceDialog},
    {RT_DIALOG, "Rotate", &kRotateDialog},
    {RT_DIALOG, "Intensity", &kIntensityDialog},
    {RT_DIALOG, "ImageInfo", &kImageInfoDialog},
    {RT_DIALOG, "CancelDlg", &kCancelDialog},
};

HINSTANCE s_registered = 0;

}  // namespace

// Each entry is a label and a pattern, both ended by a zero byte, and an empty string ends the
// list. Code walking it must stop there and not at the first zero, so strlen would see only the
// first label. A new entry must not start with a digit, which would be read as part of the \0
// escape.
const char* const kOpenTypeList =
    "(All)\0*.*\0(VORN Compressed)\0*.CMP\0(JPEG Compressed)\0*.JPG\0(JFIF)\0*.JFF\0(JTIF)\0*.JTF\0"
    "(Targa)\0*.TGA\0(TIFF)\0*.TIF\0(Win & OS/2 BMP)\0*.BMP\0(PCX)\0*.PCX\0(GIF)\0*.GIF\0\0";
// Same layout, but the second string is a plain extension without a wildcard. Several entries
// share one, as the four Targa depths share .TGA, so the extension alone does not tell which was
// chosen.
const char* const kSaveTypeList =
    "(Targa-8)\0.TGA\0(Targa-16)\0.TGA\0(Targa-24)\0.TGA\0(Targa-32)\0.TGA\0"
    "(TIFF-1)\0.TIF\0(TIFF-8)\0.TIF\0(TIFF-16)\0.TIF\0(TIFF-24)\0.TIF\0"
    "(Win BMP-4)\0.BMP\0(Win BMP-8)\0.BMP\0(Win BMP-24)\0.BMP\0"
    "(OS/2 BMP-4)\0.BMP\0(OS/2 BMP-8)\0.BMP\0(OS/2 BMP-24)\0.BMP\0"
    "(PCX-1)\0.PCX\0(PCX-8)\0.PCX\0(PCX-24)\0.PCX\0(GIF)\0.GIF\0\0";

void RegisterViewerResources(HINSTANCE instance) {
    // A second call with the same instance does nothing. The test for a nonzero instance is needed
    // because s_registered starts at 0, so a zero instance would otherwise look registered already
    // and get no resources. Only the latest instance is remembered.
    if (s_registered == instance && instance) return;
    s_registered = instance;
    RegisterResources(instance, kViewerCommonResources, kViewerCommonResourceCount);
    RegisterResources(instance, kResources, int(sizeof kResources / sizeof kResources[0]));
}
