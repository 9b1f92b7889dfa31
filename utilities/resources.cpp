// The utilities program's resources: menu, accelerators, the dialogs of its
// own (information, result, video, profile) and its cursors. Dialog units of
// the system font; labels sit left of their fields, buttons centred below.
#include <array>
#include <cstddef>

#include "utilities/common/dlgdata.h"
#include "utilities/dialogs_image.h"
#include "utilities/utility.h"

namespace {

// Holds the menu, accelerators, dialogs and cursors as constant tables and hands them to the
// platform under the names by which the other code loads them. Dialog items are joined from small
// helpers, and the cursor masks are drawn pixel by pixel in MakeCursor. RegisterUtilityResources
// must run before the first load by name, as UtilityMain sees to. The control ids are an agreement
// with the dialog procedures: an id changed here has to change there too.
typedef DialogItemTemplate Item;

// "FileInfo": six rows of label and value.
constexpr DlgRow kFileInfoRows[] = {{"File name:", 202}, {"Format:", 201},     {"Width:", 203},
                                    {"Height:", 204},    {"Bits/pixel:", 205}, {"Image size:", 206}};
// The ids follow FILEINFODLG, not the screen: the name is 202 and the format below it 201. The
// button is centred, (184 - 50) / 2 = 67.
constexpr auto kFileInfoItems = DlgJoin(DlgRows({10, 60, 75, 100, 10, 14, 8}, kFileInfoRows),
                                        std::array<Item, 1>{{DlgPush(IDC_DLG_OK, "&Ok", 67, 98, 50, true)}});
const DialogTemplate kFileInfo = DlgTemplate(kFileInfoItems, 184, 120, "File Information");

// "CompData": the Q-factor text takes two lines of 25 characters.
constexpr DlgRow kCompDataRows[] = {{"Compressed file:", 201}, {"Original size:", 202}, {"Compressed size:", 203},
                                    {"Type:", 204}, {"QFactor:", 205}};
constexpr DlgRow kCompDataLowerRows[] = {{"Ratio:", 207}, {"Time:", 208}};
// Value 206 has no label because it is the second line of the Q-factor text, which COMPDATADLG
// fills or leaves empty. It sits between the upper rows and the lower block that starts at 90.
constexpr auto kCompDataItems = DlgJoin(DlgRows({10, 70, 84, 110, 10, 14, 8}, kCompDataRows),
                                        std::array<Item, 1>{{DlgValue(206, 84, 76, 110)}},
                                        DlgRows({10, 70, 84, 110, 90, 14, 8}, kCompDataLowerRows),
                                        std::array<Item, 1>{{DlgPush(IDC_DLG_OK, "&Ok", 77, 122, 50, true)}});
const DialogTemplate kCompData = DlgTemplate(kCompDataItems, 204, 144, "Compression Data");

// The array size must equal the number of items: one too few does not compile, one too many leaves
// a blank item. WS_GROUP on the first radio button starts the group that the second one belongs
// to.
constexpr std::array<Item, 7> kVideoItems = {{
    DlgLabel("Display device bits/pixel:", 10, 12, 96), DlgEdit(IDC_VIDEO_BITS, 110, 10, 30),
    DlgGroup("Byte order", 10, 30, 130, 26),
    DlgRadio(IDC_VIDEO_RGB, "&RGB", 22, 41, 40, WS_GROUP | WS_TABSTOP), DlgRadio(IDC_VIDEO_BGR, "&BGR", 80, 41, 40),
    DlgPush(IDC_DLG_OK, "&Ok", 22, 64, 50, true), DlgPush(IDC_DLG_CANCEL, "&Cancel", 80, 64, 50),
}};
const DialogTemplate kVideo = DlgTemplate(kVideoItems, 152, 86, "Video");

// "Profile": the eight extensions in two columns, the default Q factor below.
constexpr std::array<Item, 20> kProfileItems = {{
    DlgGroup("Extensions", 10, 6, 170, 72),
    DlgLabel("Targa:", 18, 20, 34), DlgEdit(201, 54, 18, 30, ES_UPPERCASE),
    DlgLabel("TIFF:", 18, 36, 34), DlgEdit(203, 54, 34, 30, ES_UPPERCASE),
    DlgLabel("PCX:", 18, 52, 34), DlgEdit(202, 54, 50, 30, ES_UPPERCASE),
    DlgLabel("GIF:", 98, 20, 34), DlgEdit(204, 134, 18, 30, ES_UPPERCASE),
    DlgLabel("BMP:", 98, 36, 34), DlgEdit(205, 134, 34, 30, ES_UPPERCASE),
    DlgLabel("Comp.:", 98, 52, 34), DlgEdit(206, 134, 50, 30, ES_UPPERCASE),
    DlgLabel("JFIF:", 18, 66, 34), DlgEdit(207, 54, 64, 30, ES_UPPERCASE),
    DlgLabel("JTIF:", 98, 66, 34), DlgEdit(208, 134, 64, 30, ES_UPPERCASE),
    DlgPush(IDC_PROFILE_QFACTOR, "Default &QFactor", 10, 86, 170),
    DlgPush(IDC_DLG_OK, "&Ok", 36, 108, 50, true), DlgPush(IDC_DLG_CANCEL, "&Cancel", 104, 108, 50),
}};
// The edit ids do not run in settings order: settings key 1, the "Comp." field, is 206 and key 4,
// PCX, is 202. kProfileEdits in infodlg.cpp does the mapping and must change along with these ids.
const DialogTemplate kProfile = DlgTemplate(kProfileItems, 190, 130, "Profile Data");

constexpr WORD kPopup = MF_POPUP, kEnd = MF_END;
// kEnd closes the level it stands on: on "E&xit" it ends the Image popup, and on "&Help" it marks
// the last entry of the menu bar. An entry added behind the last one of a popup has to take the
// flag over.
const MenuTemplateItem kDemoMenu[] = {
    {kPopup, 0, "&Image"},
    {0, CMD_MAIN_WINDOW, "&Main window"},
    {MF_SEPARATOR, 0, nullptr},
    {0, CMD_CONVERT, "Co&nvert"},
    {0, CMD_COMPRESS, "&Compress"},
    {0, CMD_DECOMPRESS, "&Decompress"},
    {MF_SEPARATOR, 0, nullptr},
    {0, CMD_INFORMATION, "&Information"},
    {0, CMD_RENAME, "Ren&ame"},
    {0, CMD_COPY, "Cop&y"},
    {0, CMD_DELETE, "D&elete"},
    {MF_SEPARATOR, 0, nullptr},
    {kEnd, CMD_EXIT, "E&xit"},
    {kPopup, 0, "&System"},
    {0, CMD_VIDEO, "&Video Data"},
    {0, CMD_QFACTOR, "&QFactor"},
    {0, CMD_CAPTURE, "Capture &Window"},
    {kEnd, CMD_PROFILE, "&Profile"},
    {kPopup | kEnd, 0, "&Help"},
    {0, CMD_HELP_CONTENTS, "&Contents"},
    {0, CMD_HELP_COMMANDS, "&Commands"},
    {0, CMD_HELP_INDEX, "&Index"},
    {0, CMD_HELP_HELP, "&Using Help"},
    {kEnd, CMD_HELP_KEYBOARD, "&Keyboard"},
};

// Character codes, each entry twice as the original table holds them.
#define TWICE(key, cmd) {0, key, cmd}, {0, key, cmd}
// With flags 0 an entry matches a character code, and Ctrl with a letter sends the letter's place
// in the alphabet: N is 14, C is 3. The pair for 15 is written out because its second entry must
// carry FACCEL_END, which ends the table.
const ACCEL kAccelTable[] = {
    TWICE(14, CMD_CONVERT), TWICE(3, CMD_COMPRESS), TWICE(4, CMD_DECOMPRESS), TWICE(9, CMD_INFORMATION),
    TWICE(1, CMD_RENAME),   TWICE(25, CMD_COPY),    TWICE(5, CMD_DELETE),     TWICE(24, CMD_EXIT),
    TWICE(22, CMD_VIDEO),   TWICE(17, CMD_QFACTOR), TWICE(23, CMD_CAPTURE),   TWICE(16, CMD_PROFILE),
    TWICE(12, CMD_NOP_L),   TWICE(21, CMD_NOP_U),   TWICE(20, CMD_NOP_T),     {0, 15, CMD_NOP_O},
    {FACCEL_END, 15, CMD_NOP_O},
};
#undef TWICE

// Cursors: an arrow with a badge below-right that says what the library is doing.
enum class Badge { Disk, Palette, Frame, Swap, Turn };
// Draws into two masks of 32 by 32 pixels, 4 bytes a row. A pixel with AND 1 and XOR 0 lets the
// screen show through, AND 0 with XOR 0 is black, and AND 0 with XOR 1 is white.
constexpr CursorResource MakeCursor(const char* name, Badge badge) {
    CursorResource c{name, 0, 0, {}, {}};
    // Starts fully transparent; only the pixels that set touches become visible.
    for (int i = 0; i < 128; ++i) c.and_mask[i] = 0xFF;
    auto set = [&c](int x, int y, bool black) {
        // The leftmost pixel is the highest bit. For (18, 18) the byte is 18 * 4 + 2 = 74 and the
        // bit 0x80 >> 2 = 0x20.
        int byte = y * 4 + x / 8, bit = 0x80 >> (x % 8);
        c.and_mask[byte] = BYTE(c.and_mask[byte] & ~bit);
        if (!black) c.xor_mask[byte] = BYTE(c.xor_mask[byte] | bit);
    };
    // The arrow: black outline, white inside.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x <= y && x < 11; ++x) set(x, y, x == 0 || x == y || y == 15);
    // The badge, 12x12 at (18, 18).
    for (int y = 18; y < 30; ++y)
        for (int x = 18; x < 30; ++x) {
            // The outermost ring of the square is black for each badge, so it stands out on a
            // white background.
            bool edge = x == 18 || x == 29 || y == 18 || y == 29;
            bool mark = false;
            switch (badge) {
            case Badge::Disk: mark = (y < 23 && x > 20 && x < 27) || (y > 25 && x > 21 && x < 26); break;
            // Squares of 4 pixels, three by three, black where column plus row is even; the
            // corners are therefore black.
            case Badge::Palette: mark = ((x - 18) / 4 + (y - 18) / 4) % 2 == 0; break;
            case Badge::Frame: mark = x == 23 || y == 23; break;
            // Two level bars joined by a slanting line that moves one pixel right every two rows,
            // from x = 21 at the top to 26 at the bottom.
            case Badge::Swap: mark = y == 21 || y == 26 || x == 21 + (y - 18) / 2; break;
            // A filled disc around (24, 24): three pixels straight out give 9 and are black, four
            // give 16 and are white.
            case Badge::Turn: mark = (x - 24) * (x - 24) + (y - 24) * (y - 24) < 10; break;
            }
            set(x, y, edge || mark);
        }
    return c;
}
const CursorResource kSaveCur = MakeCursor("SaveCur", Badge::Disk);
const CursorResource kOptCur = MakeCursor("OptCur", Badge::Palette);
const CursorResource kResizeCur = MakeCursor("ResizeCur", Badge::Frame);
const CursorResource kConvCur = MakeCursor("ConvCur", Badge::Swap);
const CursorResource kRotateCur = MakeCursor("RotateCur", Badge::Turn);

// The type says how the pointer is to be read, so the two must agree in each row. The names must
// match the strings passed to DialogBoxParam, LoadCursor, LoadAccelerators and the window class.
const ResourceEntry kUtilityResources[] = {
    {RT_MENU, "DemoMenu", kDemoMenu},       {RT_ACCELERATOR, "AccelTable", kAccelTable},
    {RT_DIALOG, "FileInfo", &kFileInfo},    {RT_DIALOG, "CompData", &kCompData},
    {RT_DIALOG, "VideoDlg", &kVideo},       {RT_DIALOG, "Profile", &kProfile},
    {RT_CURSOR, "SaveCur", &kSaveCur},      {RT_CURSOR, "OptCur", &kOptCur},
    {RT_CURSOR, "ResizeCur", &kResizeCur},  {RT_CURSOR, "ConvCur", &kConvCur},
    {RT_CURSOR, "RotateCur", &kRotateCur},
};

}  // namespace

void RegisterUtilityResources(HINSTANCE instance) {
    // Remembers the instances already served, so that a second run in one process does not add the
    // same tables again. Zero marks a free slot.
    static HINSTANCE registered[8];
    for (HINSTANCE r : registered)
        if (r == instance) return;
    for (HINSTANCE& r : registered)
        if (r == 0) {
            r = instance;
            // Only the first free slot is taken; without the break the instance would fill all the
            // free ones.
            break;
        }
    RegisterResources(instance, kUtilityCommonResources, kUtilityCommonResourceCount);
    // The count comes from the table itself, so a new row needs no other change.
    RegisterResources(instance, kUtilityResources, int(sizeof kUtilityResources / sizeof kUtilityResources[0]));
    RegisterResources(instance, kImageDialogResources, kImageDialogResourceCount);
}
