// Templates of the shared dialogs, in dialog units of the system font. The
// file dialogs share one left-hand block (name, listed directory, directory
// list); their type and bits radios sit in a grid whose columns are the
// bits per pixel, so that equal depths line up.
#include "utilities/common/dlgdata.h"

#include <array>
#include <cstddef>

#include "utilities/common/filedlg.h"

// Holds the shared dialogs as constant data and lists them, with the quality texts, in one
// resource table for the utilities and one for the viewer. Small constexpr helpers place single
// controls, DlgJoin and DlgList chain them into item arrays, a template adds size and caption, and
// the tables point at the templates. Array order matters, because a group runs from one WS_GROUP
// control to the next. The texts are found by position: two of them read the same, so the index
// and not the wording tells them apart.
const char* const kQFactorStrings[15] = {
    "Perfect quality (Option 1)",
    "Perfect quality (Option 2)",
    "Quality by far more important than size",
    "Quality more important than size",
    "Quality and size are equally important",
    "Size more important than quality (SHARP)",
    "Size more important than quality (LESS TILING)",
    "Give maximum compression (HIGH QUALITY)",
    "Give maximum compression",
    "Perfect quality compression",
    "Best quality compression",
    "Better quality compression",
    "Good quality compression",
    "Worse quality compression",
    "Give maximum compression",
};

namespace {

typedef DialogItemTemplate Item;

// The left-hand block of every file dialog; the first control has the focus.
constexpr std::array<Item, 6> kFileBlock = {{
    DlgLabel("File &name:", 6, 8, 42),
    DlgEdit(IDC_SAVE_NAME, 50, 6, 108, WS_GROUP),
    DlgLabel("Directory:", 6, 24, 42),
    DlgValue(IDC_SAVE_DIRTEXT, 50, 24, 108),
    DlgLabel("Di&rectories:", 6, 40, 60),
    {"ListBox", IDC_SAVE_DIRLIST, "", kDlgChild | DWORD(LBS_STANDARD) | WS_TABSTOP | WS_GROUP, 6, 50, 100, 86},
}};

// OK and Cancel one above the other at the top of the right-hand column.
constexpr std::array<Item, 2> Buttons(const char* ok, int16_t x, int16_t y, int16_t cx) {
    // Cancel sits 18 units below OK, so a pair placed at y = 6 has Cancel at 24. Both ids are the
    // same in each file dialog; only the OK text differs.
    return {{DlgPush(IDC_SAVE_OK, ok, x, y, cx, true), DlgPush(IDC_SAVE_CANCEL, "&Cancel", x, int16_t(y + 18), cx)}};
}

// Bits columns of the type grids: 1, 4, 8, 16, 24, 32.
constexpr int16_t BitsX(int bits) {
    // Columns are 20 units apart, the width Bits gives its radios, so neighbours touch without
    // overlapping. A depth not listed lands in the 32-bit column at 302.
    return int16_t(bits == 1 ? 202 : bits == 4 ? 222 : bits == 8 ? 242 : bits == 16 ? 262 : bits == 24 ? 282 : 302);
}
// Row 0 starts at 28, below the header line at 16, and rows follow every 12 units: row 4 is at 76.
// A type and its depths must be given the same row number to line up.
constexpr int16_t RowY(int row) { return int16_t(28 + 12 * row); }
constexpr Item Bits(WORD id, const char* text, int bits, int row) {
    return DlgRadio(id, text, BitsX(bits), RowY(row), 20);
}
// Only the first type opens a group. The types after it belong to that group up to the next
// WS_GROUP control, which keeps checking a type from clearing the depth radios.
constexpr Item Type(WORD id, const char* text, int row, bool first) {
    return DlgRadio(id, text, 170, RowY(row), 30, first ? (WS_GROUP | WS_TABSTOP) : 0);
}
constexpr Item GridHeader(const char* text) { return DlgLabel(text, 202, 16, 120); }

// ---- "SaveAsBit" ------------------------------------------------------------------------------
constexpr auto kSaveAsBitItems = DlgJoin(DlgJoin(kFileBlock, std::array<Item, 33>{{
    DlgGroup("Format", 164, 4, 166, 112),
    GridHeader("Bits per pixel:"),
    Type(IDC_TYPE_TGA, "&TGA", 0, true), Type(IDC_TYPE_TIF, "TI&F", 1, false), Type(IDC_TYPE_PCX, "&PCX", 2, false),
    Type(IDC_TYPE_GIF, "&GIF", 3, false), Type(IDC_TYPE_BMP, "&BMP", 4, false), Type(IDC_TYPE_WMF, "&WMF", 5, false),
    Type(IDC_TYPE_EPS, "&EPS", 6, false),
    {"Button", IDC_TGA_8, "8", kDlgChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, BitsX(8), RowY(0), 20, 10},
    Bits(IDC_TGA_16, "16", 16, 0), Bits(IDC_TGA_24, "24", 24, 0), Bits(IDC_TGA_32, "32", 32, 0),
    Bits(IDC_TIF_1, "1", 1, 1), Bits(IDC_TIF_8, "8", 8, 1), Bits(IDC_TIF_16, "16", 16, 1), Bits(IDC_TIF_24, "24", 24, 1),
    Bits(IDC_PCX_1, "1", 1, 2), Bits(IDC_PCX_8, "8", 8, 2), Bits(IDC_PCX_24, "24", 24, 2),
    Bits(IDC_BMP_4, "4", 4, 4), Bits(IDC_BMP_8, "8", 8, 4), Bits(IDC_BMP_24, "24", 24, 4),
    Bits(IDC_WMF_1, "1", 1, 5), Bits(IDC_WMF_8, "8", 8, 5), Bits(IDC_WMF_24, "24", 24, 5),
    Bits(IDC_EPS_8, "8", 8, 6), Bits(IDC_EPS_24, "24", 24, 6),
    DlgCheck(IDC_OS2_FORMAT, "&OS/2 Format", 170, 120, 80, WS_GROUP | WS_TABSTOP),
    DlgLabel("Wi&dth:", 170, 136, 30), DlgEdit(IDC_SAVE_WIDTH, 202, 134, 30, WS_GROUP),
    DlgLabel("&Height:", 244, 136, 30), DlgEdit(IDC_SAVE_HEIGHT, 276, 134, 30, WS_GROUP),
}}), Buttons("&Save", 336, 8, 50));

// ---- "SaveAsComp" -----------------------------------------------------------------------------
constexpr auto kSaveAsCompItems = DlgJoin(DlgJoin(kFileBlock, std::array<Item, 3>{{
    DlgCheck(IDC_SAVE_PALETTE, "&Save Palette", 166, 50, 112, WS_GROUP | WS_TABSTOP),
    DlgCheck(IDC_SAVE_ALPHA, "Save &Alpha Channel", 166, 64, 112),
    DlgPush(IDC_SAVE_QFACTOR, "&QFactor", 166, 84, 112),
}}), Buttons("Com&press", 166, 6, 52));

// ---- "CopyFile", "RenameFile" -------------------------------------------------------------------
constexpr auto kCopyFileItems = DlgJoin(kFileBlock, Buttons("&Copy", 166, 50, 50));
// Same controls and ids as "CopyFile"; only the OK text and, in the template, the caption differ.
constexpr auto kRenameFileItems = DlgJoin(kFileBlock, Buttons("&Rename", 166, 50, 50));

// ---- "BitComp" ----------------------------------------------------------------------------------
constexpr DlgChoice kBitKinds[] = {
    {IDC_BIT_VORN0, "VORN_&0"}, {IDC_BIT_VORN1, "VORN_&1"}, {IDC_BIT_VORN2, "VORN_&2"}, {IDC_BIT_CCITT, "&TIF_CCITT"}};
// The radios form a column inside the "Kind" box, which spans 164 to 234 across and 44 to 108
// down. BitCompDialog checks one of these four ids when the dialog opens, so a further kind needs
// an entry there and in bilevel_kind as well.
constexpr auto kBitCompItems = DlgJoin(kFileBlock, DlgList(DlgGroup("Kind", 164, 44, 70, 64)),
                                       DlgRadioColumn(170, 56, 58, kBitKinds), Buttons("&Compress", 240, 46, 50));

// ---- "SaveDecomp", "CaptureVGA" -----------------------------------------------------------------
// The five types and their depths; the TIF 16-bit radio only where the output can take it.
constexpr std::array<Item, 21> DecompGrid(bool tif16) {
    // The array length is fixed at 21, so without the TIF 16-bit radio its place is taken by an
    // empty 1 by 1 static that has no id of its own. The first depth radio is written out in full
    // because, unlike those made by Bits, it has to open a new group. The second output box keeps
    // its id under either label: CmdCapture reads the screen flag as a wish for the clipboard.
    return {{
        DlgGroup("Format", 164, 4, 166, 86),
        GridHeader("Bits per pixel:"),
        Type(IDC_TYPE_TGA, "&TGA", 0, true), Type(IDC_TYPE_TIF, "TI&F", 1, false),
        Type(IDC_TYPE_PCX, "&PCX", 2, false), Type(IDC_TYPE_GIF, "&GIF", 3, false),
        Type(IDC_TYPE_BMP, "&BMP", 4, false),
        {"Button", IDC_TGA_8, "8", kDlgChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, BitsX(8), RowY(0), 20, 10},
        Bits(IDC_TGA_16, "16", 16, 0), Bits(IDC_TGA_24, "24", 24, 0), Bits(IDC_TGA_32, "32", 32, 0),
        Bits(IDC_TIF_8, "8", 8, 1),
        tif16 ? Bits(IDC_TIF_16, "16", 16, 1) : Item{"Static", kDlgNoId, "", kDlgChild, BitsX(16), RowY(1), 1, 1},
        Bits(IDC_TIF_24, "24", 24, 1),
        Bits(IDC_BMP_4, "4", 4, 4), Bits(IDC_BMP_8, "8", 8, 4), Bits(IDC_BMP_24, "24", 24, 4),
        DlgGroup("Output", 164, 94, 166, 28),
        DlgCheck(IDC_OUT_FILE, "&File", 170, 106, 60, WS_GROUP | WS_TABSTOP),
        DlgCheck(IDC_OUT_SCREEN, tif16 ? "&Screen" : "Clip&board", 242, 106, 70),
        DlgCheck(IDC_OS2_FORMAT, "&OS/2 Format", 170, 128, 80),
    }};
}
// The OK and Cancel column at 336 clears the format and output boxes, which end at 164 + 166 =
// 330.
constexpr auto kSaveDecompItems = DlgJoin(DlgJoin(kFileBlock, DecompGrid(true)), Buttons("&Decompress", 336, 8, 56));
// Passing false drops the TIF 16-bit radio and labels the second output "Clipboard".
constexpr auto kCaptureItems = DlgJoin(DlgJoin(kFileBlock, DecompGrid(false)), Buttons("Ca&pture", 336, 8, 56));

// ---- "QFactor" ----------------------------------------------------------------------------------
constexpr Item QBox(WORD id, int16_t row, DWORD extra = WS_TABSTOP) {
    // Boxes stand 11 units apart from y = 60, so the eighth, row 7, is at 137 and stays inside the
    // "Quality" box that ends at 150. Their text is empty here. Each is a tab stop by default; a
    // caller that passes its own style must include WS_TABSTOP again.
    return DlgCheck(id, "", 12, int16_t(60 + 11 * row), 198, extra);
}
// The seven kind radios form one group although their ids are not consecutive: the group depends
// on their order here, from the WS_GROUP at 200 up to the next control with that style. ViewerId
// knows these ids by number, so a control added or renumbered here must be matched there, or the
// viewer's dialog keeps the utility id.
constexpr Item kQFactorItems[] = {
    DlgGroup("Kind", 6, 4, 208, 40),
    DlgRadio(200, "&VORN", 12, 16, 46, WS_GROUP | WS_TABSTOP),
    DlgRadio(201, "JFIF", 62, 16, 46),
    DlgRadio(202, "JTIF", 112, 16, 46),
    DlgRadio(216, "V1_JFIF", 12, 28, 46),
    DlgRadio(217, "V1_JTIF", 62, 28, 46),
    DlgRadio(218, "V2_JFIF", 112, 28, 46),
    DlgRadio(219, "V2_JTIF", 162, 28, 46),
    DlgGroup("Quality", 6, 48, 208, 102),
    QBox(203, 0, WS_GROUP | WS_TABSTOP), QBox(204, 1), QBox(205, 2), QBox(206, 3),
    QBox(207, 4), QBox(208, 5), QBox(209, 6), QBox(210, 7),
    {"ScrollBar", 212, "", kDlgChild | SBS_HORZ | WS_GROUP | WS_TABSTOP, 8, 156, 204, 10},
    DlgLabel("&QFactor:", 8, 174, 36),
    DlgEdit(215, 46, 172, 32, WS_GROUP),
    DlgPush(301, "&Set", 118, 171, 44, true),
    DlgPush(300, "&Cancel", 168, 171, 44),
};
// Taken from the array itself, so the template's item count and the size of the viewer's copy
// follow when a control is added.
constexpr size_t kQFactorCount = sizeof kQFactorItems / sizeof kQFactorItems[0];

// The viewer's "QFactor": the same dialog under the viewer's control ids.
constexpr WORD ViewerId(const Item& item) {
    // Turns a utility control id into the viewer's. The eight quality boxes are shifted as a
    // block, the kinds, scroll bar, edit and buttons go through the table, and the edit's label is
    // recognised by its text.
    struct Map { WORD from, to; };
    constexpr Map kMap[] = {{200, 133}, {201, 138}, {202, 139}, {216, 134}, {217, 135}, {218, 136}, {219, 137},
                            {212, 149}, {215, 151}, {301, 223}, {300, 224}};
    // The block keeps its order: 203 becomes 140, 205 becomes 142 and 210 becomes 147.
    if (item.id >= 203 && item.id <= 210) return WORD(item.id - 203 + 140);
    for (const Map& m : kMap)
        if (m.from == item.id) return m.to;
    // The first character is tested before the second, so an empty text stops at its terminator
    // and nothing is read beyond it.
    if (item.text != nullptr && item.text[0] == '&' && item.text[1] == 'Q') return 150;   // the edit's label
    // What is left, such as the two group boxes, keeps the id it has.
    return item.id;
}
// Copies the utility's items and changes nothing but the ids, so position, text, style and order
// stay equal in both dialogs and a layout change in kQFactorItems reaches the viewer too.
constexpr std::array<Item, kQFactorCount> ViewerQFactorItems() {
    // Value-initialised because a constant expression may not work on an uninitialised array.
    std::array<Item, kQFactorCount> r{};
    for (size_t i = 0; i < kQFactorCount; ++i) {
        r[i] = kQFactorItems[i];
        r[i].id = ViewerId(kQFactorItems[i]);
    }
    return r;
}
constexpr auto kViewerQFactorItems = ViewerQFactorItems();

// Width and margins go together: the buttons end at 336 + 50 = 386, and 6 more units give 392.
// This dialog is higher than the other file dialogs because its width and height edits start at y
// = 134.
const DialogTemplate kSaveAsBit = DlgTemplate(kSaveAsBitItems, 392, 156, "Save Bitmap");
// The widest controls end at 166 + 112 = 278, plus 6 is 284. The height of 142 comes from the
// directory list, which ends at 50 + 86 = 136, plus the same margin.
const DialogTemplate kSaveAsComp = DlgTemplate(kSaveAsCompItems, 284, 142, "Compress");
const DialogTemplate kCopyFile = DlgTemplate(kCopyFileItems, 222, 142, "Copy File");
const DialogTemplate kRenameFile = DlgTemplate(kRenameFileItems, 222, 142, "Rename File");
// Here the buttons reach 240 + 50 = 290, which gives 296.
const DialogTemplate kBitComp = DlgTemplate(kBitCompItems, 296, 142, "Compress");
// The longer button texts take 56 units, so the right edge is 392 and the width 398. "CaptureVGA"
// shares these measures because its items come from the same grid.
const DialogTemplate kSaveDecomp = DlgTemplate(kSaveDecompItems, 398, 142, "Decompress");
const DialogTemplate kCapture = DlgTemplate(kCaptureItems, 398, 142, "Capture Screen");

}  // namespace

// Filled in field by field, as its items are a plain array with a separate count and not a
// std::array. The width of 220 leaves 6 units on each side of the 208-unit boxes.
const DialogTemplate kQFactorTemplate = {kDlgModal, 20, 20, 220, 190, "Set QFactor", nullptr, 0,
                                         kQFactorItems, int(kQFactorCount)};
// Size and caption repeat those of kQFactorTemplate; a change to one has to be made in the other.
const DialogTemplate kViewerQFactorTemplate = DlgTemplate(kViewerQFactorItems, 220, 190, "Set QFactor");

// Gives string i the id base + i. With base 1 the ids run from 1 to 15, so kQFactorStrings[8] is
// string 9. The last entry has no comma, which the table using the macro supplies. A further text
// needs a line here as well as a larger array.
#define QFACTOR_STRINGS(base)                                                                                  \
    {RT_STRING, MAKEINTRESOURCE(base + 0), kQFactorStrings[0]}, {RT_STRING, MAKEINTRESOURCE(base + 1), kQFactorStrings[1]}, \
    {RT_STRING, MAKEINTRESOURCE(base + 2), kQFactorStrings[2]}, {RT_STRING, MAKEINTRESOURCE(base + 3), kQFactorStrings[3]}, \
    {RT_STRING, MAKEINTRESOURCE(base + 4), kQFactorStrings[4]}, {RT_STRING, MAKEINTRESOURCE(base + 5), kQFactorStrings[5]}, \
    {RT_STRING, MAKEINTRESOURCE(base + 6), kQFactorStrings[6]}, {RT_STRING, MAKEINTRESOURCE(base + 7), kQFactorStrings[7]}, \
    {RT_STRING, MAKEINTRESOURCE(base + 8), kQFactorStrings[8]}, {RT_STRING, MAKEINTRESOURCE(base + 9), kQFactorStrings[9]}, \
    {RT_STRING, MAKEINTRESOURCE(base + 10), kQFactorStrings[10]}, {RT_STRING, MAKEINTRESOURCE(base + 11), kQFactorStrings[11]}, \
    {RT_STRING, MAKEINTRESOURCE(base + 12), kQFactorStrings[12]}, {RT_STRING, MAKEINTRESOURCE(base + 13), kQFactorStrings[13]}, \
    {RT_STRING, MAKEINTRESOURCE(base + 14), kQFactorStrings[14]}

// Entries hold the addresses of the templates, which exist for the whole run. The "QFactor" name
// appears in the viewer's table too but leads to other control ids there, so the dialog procedure
// has to match the table its program registers.
const ResourceEntry kUtilityCommonResources[] = {
    {RT_DIALOG, "SaveAsBit", &kSaveAsBit}, {RT_DIALOG, "SaveAsComp", &kSaveAsComp},
    {RT_DIALOG, "CopyFile", &kCopyFile},   {RT_DIALOG, "RenameFile", &kRenameFile},
    {RT_DIALOG, "BitComp", &kBitComp},     {RT_DIALOG, "SaveDecomp", &kSaveDecomp},
    {RT_DIALOG, "CaptureVGA", &kCapture},  {RT_DIALOG, "QFactor", &kQFactorTemplate},
    QFACTOR_STRINGS(1),
};
// Computed from the table, so new rows are counted without a second edit.
const int kUtilityCommonResourceCount = int(sizeof kUtilityCommonResources / sizeof kUtilityCommonResources[0]);

// Only what the viewer shares with the utilities: the quality dialog under its own ids, and the
// same texts under the same string ids 1 to 15.
const ResourceEntry kViewerCommonResources[] = {
    {RT_DIALOG, "QFactor", &kViewerQFactorTemplate},
    QFACTOR_STRINGS(1),
};
const int kViewerCommonResourceCount = int(sizeof kViewerCommonResources / sizeof kViewerCommonResources[0]);
