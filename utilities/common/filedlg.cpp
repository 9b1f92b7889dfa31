// The target dialogs of the batch commands. Each keeps the drive and
// directory that were current when it opened and makes them current again
// when it ends, however it ends.
#include "utilities/common/filedlg.h"

#include <cstring>

#include "imagelib/imagelib.h"
#include "utilities/common/interface.h"
#include "utilities/common/paths.h"
#include "utilities/common/qfactordlg.h"
#include "utilities/common/settings.h"

namespace {

// The one option block that all three dialogs share. Opening a dialog shows values from it, an
// accepted OK writes the results back, and resultFlags tells how the dialog ended.
SaveOptions s_options;

// The directory that was current when the open dialog started (one at a time).
char s_remembered[OFS_MAXPATHNAME];
// Set together with s_remembered in open_common and used by restore_directory. As there is one
// pair, a second file dialog opened inside the first would overwrite it.
int s_rememberedDrive;
// Path of the file being worked on, or empty for none. Saving over this very file needs no replace
// question.
char s_source[OFS_MAXPATHNAME];

// DDL_EXCLUSIVE keeps ordinary files out, so the list box holds just subdirectories and drives to
// move through.
constexpr UINT kDirListAttributes = DDL_DIRECTORY | DDL_DRIVES | DDL_EXCLUSIVE;
constexpr int kNameEditMax = 256;
// A name is at most 8.3, so 8 + 1 + 3 = 12 characters, which fill name[13] with the terminator. A
// directory of 254 characters fits directory[256] the same way.
constexpr size_t kNameMax = 12, kDirectoryMax = 254;

// The three dialogs share one procedure, and this value selects where they differ: SaveAs reads
// type, bits and size, SaveAsBit sets a kind bit in the working QFactor block, and SaveDecomp
// chooses between screen and file output.
enum class Proc { SaveAs, SaveAsBit, SaveDecomp };

struct TypeRadio {
    int id;
    uint8_t format;
};
// Maps each type radio to its format. The table also decides which control ids count as type
// radios when WM_COMMAND is sorted out.
const TypeRadio kTypeRadios[] = {
    {IDC_TYPE_TGA, FORMAT_TARGA}, {IDC_TYPE_TIF, FORMAT_TIFF}, {IDC_TYPE_PCX, FORMAT_PCX}, {IDC_TYPE_GIF, FORMAT_GIF},
    {IDC_TYPE_BMP, FORMAT_BMP},   {IDC_TYPE_WMF, FORMAT_WMF},  {IDC_TYPE_EPS, FORMAT_EPS},
};

// A bits radio belongs to one type, so having it on settles both type and depth. GIF has no row,
// and its depth is filled in by read_type_and_bits.
struct BitsRadio {
    int id, typeId;
    uint8_t bits;
};
// In the order OK takes the first one that is on.
const BitsRadio kBitsRadios[] = {
    {IDC_TGA_8, IDC_TYPE_TGA, 8},   {IDC_TGA_16, IDC_TYPE_TGA, 16}, {IDC_TGA_24, IDC_TYPE_TGA, 24},
    {IDC_TGA_32, IDC_TYPE_TGA, 32}, {IDC_TIF_1, IDC_TYPE_TIF, 1},   {IDC_TIF_8, IDC_TYPE_TIF, 8},
    {IDC_TIF_16, IDC_TYPE_TIF, 16}, {IDC_TIF_24, IDC_TYPE_TIF, 24}, {IDC_BMP_4, IDC_TYPE_BMP, 4},
    {IDC_BMP_8, IDC_TYPE_BMP, 8},   {IDC_BMP_24, IDC_TYPE_BMP, 24}, {IDC_WMF_1, IDC_TYPE_WMF, 1},
    {IDC_WMF_8, IDC_TYPE_WMF, 8},   {IDC_WMF_24, IDC_TYPE_WMF, 24}, {IDC_EPS_8, IDC_TYPE_EPS, 8},
    {IDC_EPS_24, IDC_TYPE_EPS, 24}, {IDC_PCX_1, IDC_TYPE_PCX, 1},   {IDC_PCX_8, IDC_TYPE_PCX, 8},
    {IDC_PCX_24, IDC_TYPE_PCX, 24},
};

const TypeRadio* type_radio(int id) {
    for (const TypeRadio& t : kTypeRadios)
        if (t.id == id) return &t;
    return nullptr;
}
const BitsRadio* bits_radio(int id) {
    for (const BitsRadio& b : kBitsRadios)
        if (b.id == id) return &b;
    return nullptr;
}
// Exact match only, unlike picked_bits, which goes to a near depth. TIF with 32 bits gives null
// here, while picked_bits answers IDC_TIF_24.
const BitsRadio* bits_radio_for(int typeId, int bits) {
    for (const BitsRadio& b : kBitsRadios)
        if (b.typeId == typeId && b.bits == bits) return &b;
    return nullptr;
}

// The bits radio a type click picks from the options' bits, 0 for none.
int picked_bits(Proc proc, int typeId, int bits) {
    // Depths without a radio of their own go to the nearest kind the type offers: for BMP, 1 or 4
    // bits pick the 4-bit radio, 16, 24 or 32 pick 24, and anything else picks 8.
    bool high = bits == 16 || bits == 24 || bits == 32;
    switch (typeId) {
    case IDC_TYPE_TGA: return bits == 16 ? IDC_TGA_16 : bits == 32 ? IDC_TGA_32 : (bits == 1 || bits == 4 || bits == 8) ? IDC_TGA_8 : IDC_TGA_24;
    case IDC_TYPE_TIF: return bits == 16 ? IDC_TIF_16 : (bits == 24 || bits == 32) ? IDC_TIF_24 : IDC_TIF_8;
    // Only SaveAs gets a bits radio for PCX. Elsewhere the type radio stays on alone, and OK then
    // stores 8 bits.
    case IDC_TYPE_PCX: return proc == Proc::SaveAs ? (high ? IDC_PCX_24 : IDC_PCX_8) : 0;
    case IDC_TYPE_BMP: return (bits == 1 || bits == 4) ? IDC_BMP_4 : high ? IDC_BMP_24 : IDC_BMP_8;
    case IDC_TYPE_WMF: return high ? IDC_WMF_24 : IDC_WMF_8;
    case IDC_TYPE_EPS: return high ? IDC_EPS_24 : IDC_EPS_8;
    }
    return 0;
}

// Type and bits radios are cleared by hand as one set, because a click on either kind must also
// change the other. Callers switch the wanted pair on afterwards.
void all_type_radios_off(HWND dialog) {
    for (const TypeRadio& t : kTypeRadios) CheckDlgButton(dialog, t.id, 0);
    for (const BitsRadio& b : kBitsRadios) CheckDlgButton(dialog, b.id, 0);
}

// The name edit's text with the extension of format.
void set_name_extension(HWND dialog, uint8_t format) {
    // The 8 spare bytes leave room for an extension added to a name that already fills the edit.
    // The name is changed in place, and the edit is rewritten only if SetExtensionForType returns
    // true.
    char name[kNameEditMax + 8];
    GetDlgItemText(dialog, IDC_SAVE_NAME, name, kNameEditMax + 1);
    if (SetExtensionForType(name, name, sizeof name, format)) SetDlgItemText(dialog, IDC_SAVE_NAME, name);
}

// Lists directory and makes it current. A separator is added only where needed: "C:\IMG" becomes
// "C:\IMG\*.*", "C:" becomes "C:*.*", and an empty directory leaves "*.*", which is the current
// one.
void list_directory(HWND dialog, const char* directory, const char* pattern) {
    char listing[OFS_MAXPATHNAME + 16];
    listing[0] = 0;
    // The 2 covers a possible backslash and the terminator, so the copies below cannot overrun
    // listing.
    if (std::strlen(directory) + std::strlen(pattern) + 2 > sizeof listing) return;
    std::strcpy(listing, directory);
    size_t n = std::strlen(listing);
    if (n > 0 && listing[n - 1] != '\\' && listing[n - 1] != ':') std::strcat(listing, "\\");
    std::strcat(listing, pattern);
    if (!DlgDirList(dialog, listing, IDC_SAVE_DIRLIST, IDC_SAVE_DIRTEXT, kDirListAttributes)) {
        // If the directory can't be listed, the current one is shown instead. The pattern is a
        // writable array because DlgDirList may modify the string it is given.
        char fallback[8] = "*.*";
        DlgDirList(dialog, fallback, IDC_SAVE_DIRLIST, IDC_SAVE_DIRTEXT, kDirListAttributes);
    }
}

// The listed directory: listing made it current, and the current directory
// has the DOS form the static shows in lower case.
void listed_directory(HWND dialog, char* out, int size) {
    if (DosGetCurrentDirectory(out, size) == 0) GetDlgItemText(dialog, IDC_SAVE_DIRTEXT, out, size);
}

// Used after a refused OK, when the dialog stays open: the list box and the directory text are
// filled afresh from the current directory.
void list_again(HWND dialog) {
    char listed[OFS_MAXPATHNAME];
    listed_directory(dialog, listed, sizeof listed);
    list_directory(dialog, listed, "*.*");
}

// Drive first, then directory. An empty s_remembered means the directory could not be read at
// opening, and then only the drive is put back.
void restore_directory() {
    DosSetDrive(s_rememberedDrive);
    if (s_remembered[0] != 0) DosChangeDirectory(s_remembered);
}

// Steps common to all three dialogs. A non-null lParam carries a pointer to the caption; null
// keeps the template's own.
void open_common(HWND dialog, LPARAM lParam) {
    const char* title = static_cast<const char*>(LParamToPtr(lParam));
    if (title != nullptr) SetWindowText(dialog, title);
    // Must run before list_directory, which changes the current directory. Taken later, this would
    // remember the listed directory instead of the one to return to.
    s_rememberedDrive = DosGetDrive();
    if (DosGetCurrentDirectory(s_remembered, sizeof s_remembered) == 0) s_remembered[0] = 0;
    // Both buffers can be filled through GetSaveOptions, so they are terminated here before being
    // used as strings.
    s_options.name[sizeof s_options.name - 1] = 0;
    s_options.directory[sizeof s_options.directory - 1] = 0;
    SendDlgItemMessage(dialog, IDC_SAVE_NAME, EM_LIMITTEXT, kNameEditMax, 0);
    SetDlgItemText(dialog, IDC_SAVE_NAME, s_options.name);
    // A dialog that ends by its close box or by the other program must not
    // leave the flags of an earlier OK behind.
    s_options.resultFlags = 0;
}

// Shared by the Cancel button and the close box. The dialog returns 0, and the stored name and
// directory stay as they were.
void end_cancelled(HWND dialog) {
    s_options.resultFlags = 0;
    restore_directory();
    EndDialog(dialog, 0);
}

// Reads the name edit into directory and name, bounded; false (after
// "Invalid filename") when a part does not fit the options.
bool read_target(HWND dialog, char directory[256], char name[13], char path[300]) {
    char text[kNameEditMax + 1];
    GetDlgItemText(dialog, IDC_SAVE_NAME, text, sizeof text);
    // A typed host path is taken in its DOS form, which the rules below know.
    char dosForm[kNameEditMax + 1];
    // If the conversion yields nothing, the text stays as typed and has to pass the checks below
    // in that form.
    if (text[0] == '/' && HostToDosPath(text, dosForm, sizeof dosForm) > 0) std::strcpy(text, dosForm);
    char dir[kNameEditMax + 1], file[kNameEditMax + 1];
    SplitPath(text, dir, sizeof dir, file, sizeof file);
    // An entry with only a directory means all files there: "C:\IMG\" becomes "C:\IMG\*.*". The
    // edit shows the pattern too, unless it would exceed the edit's limit.
    if (IsBlank(file)) {
        std::strcpy(file, "*.*");
        char shown[kNameEditMax + 8];
        std::strcpy(shown, dir);
        if (std::strlen(shown) + 4 <= kNameEditMax) std::strcat(shown, file);
        SetDlgItemText(dialog, IDC_SAVE_NAME, shown);
    }
    // A bare name belongs to the directory the user has browsed to, not to the one that was
    // current when the dialog opened.
    if (dir[0] == 0) listed_directory(dialog, dir, sizeof dir);
    // The lengths must be checked before the copies below, since dir and file can each be far
    // longer than the caller's buffers.
    if (std::strlen(file) > kNameMax || std::strlen(dir) > kDirectoryMax) {
        ShowMessageBox(dialog, "Invalid filename");
        return false;
    }
    std::strcpy(name, file);
    std::strcpy(directory, dir);
    // The longest result is 254 + 1 + 12 characters and a terminator, 268 bytes, well inside
    // path[300].
    JoinPath(directory, 256, name, path, 300);
    if (!IsValidFileName(path)) {
        ShowMessageBox(dialog, "Invalid filename");
        return false;
    }
    return true;
}

// True means go ahead. The question appears only for an existing file that is not the source
// itself.
bool confirm_replace(HWND dialog, const char* path) {
    if (s_source[0] != 0 && IsSameFilePath(path, s_source)) return true;
    return !FileExists(path) || AskYesNo(dialog, "File Exists, Replace? (y/n)");
}

// DlgDirSelect returns nonzero for a directory or drive and ends it with a backslash or colon, so
// the pattern can follow directly: "SUB\" and "*.TGA" give "SUB\*.TGA". A wildcard in the name
// edit is kept as the pattern, except in SaveDecomp.
void dir_list_double_click(HWND dialog, Proc proc) {
    char selected[OFS_MAXPATHNAME];
    if (!DlgDirSelect(dialog, selected, IDC_SAVE_DIRLIST)) return;
    char name[14];
    GetDlgItemText(dialog, IDC_SAVE_NAME, name, sizeof name);
    const char* pattern = (proc != Proc::SaveDecomp && HasWildcard(name)) ? name : "*.*";
    char listing[OFS_MAXPATHNAME + 16];
    if (std::strlen(selected) + std::strlen(pattern) + 1 > sizeof listing) return;
    std::strcpy(listing, selected);
    std::strcat(listing, pattern);
    DlgDirList(dialog, listing, IDC_SAVE_DIRLIST, IDC_SAVE_DIRTEXT, kDirListAttributes);
}

// The depth comes from the stored options, not from the radio that was on before. With 24 bits
// stored, clicking TGA, then GIF, then TIF ends at TIF 24. GIF itself gets no bits radio.
void type_clicked(HWND dialog, Proc proc, int id) {
    if (!IsDlgButtonChecked(dialog, id)) return;
    // Not null, because file_dialog calls this only for ids that type_radio has found.
    const TypeRadio* t = type_radio(id);
    all_type_radios_off(dialog);
    CheckDlgButton(dialog, id, 1);
    int bits = picked_bits(proc, id, s_options.bits);
    if (bits != 0) CheckDlgButton(dialog, bits, 1);
    set_name_extension(dialog, t->format);
}

// Picking a depth also picks its type, and the name takes that type's extension. IDC_PCX_8, for
// example, turns on IDC_TYPE_PCX as well.
void bits_clicked(HWND dialog, int id) {
    const BitsRadio* b = bits_radio(id);
    all_type_radios_off(dialog);
    CheckDlgButton(dialog, b->typeId, 1);
    CheckDlgButton(dialog, id, 1);
    set_name_extension(dialog, type_radio(b->typeId)->format);
}

// Type and bits from the first bits radio (or bits-less type) that is on.
void read_type_and_bits(HWND dialog, Proc proc) {
    // The OS/2 box matters only if a BMP depth is on; with any other type it is ignored.
    bool os2 = IsDlgButtonChecked(dialog, IDC_OS2_FORMAT) != 0;
    for (const BitsRadio& b : kBitsRadios) {
        if (!IsDlgButtonChecked(dialog, b.id)) continue;
        uint8_t format = type_radio(b.typeId)->format;
        if (format == FORMAT_BMP && os2) format = FORMAT_BMP_OS2;
        s_options.type = format;
        s_options.bits = b.bits;
        return;
    }
    // Reached when no bits radio is on. PCX and GIF then count as 8 bits, and if neither is on,
    // the stored type and bits remain unchanged.
    if (IsDlgButtonChecked(dialog, IDC_TYPE_PCX)) {
        s_options.type = FORMAT_PCX;
        s_options.bits = 8;
    } else if (IsDlgButtonChecked(dialog, IDC_TYPE_GIF)) {
        s_options.type = FORMAT_GIF;
        s_options.bits = 8;
    }
}

// Stores a number from 0 to 9999 and otherwise leaves the field alone, as for empty text, a sign,
// letters or a larger value. Text after a space is ignored: "640 wide" gives 640, while "640x"
// changes nothing.
void read_size_field(HWND dialog, int id, int16_t* field) {
    char text[20];
    GetDlgItemText(dialog, id, text, sizeof text);
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return;
    int v = 0;
    // Stopping above 9999 inside the loop keeps v from overflowing and the result within int16_t.
    for (; *p >= '0' && *p <= '9'; ++p)
        if ((v = v * 10 + (*p - '0')) > 9999) return;
    if (*p != 0 && *p != ' ') return;
    *field = int16_t(v);
}

void show_qfactor_button(HWND dialog, const char* prefix) {
    char label[64];
    FormatQFactorLabel(GetWorkingQFactor(), prefix, "Unknown QFactor!", label, sizeof label);
    SetDlgItemText(dialog, IDC_SAVE_QFACTOR, label);
}

void qfactor_clicked(HWND dialog) {
    HINSTANCE instance = GetWindowWord(dialog, GWW_HINSTANCE);
    // The stored depth selects the template; one dialog procedure serves both.
    const char* tmpl = s_options.bits > 1 ? "QFactor" : "BitComp";
    DialogBoxParam(instance, tmpl, dialog, UtilityQFactorDlg, 0);
    QFactorBlock* q = GetWorkingQFactor();
    // Unless the quality box was confirmed, the button label and the name's extension stay as they
    // are.
    if (q->confirmed != 1) return;
    if (s_options.bits > 1) {
        show_qfactor_button(dialog, "&QFactor: ");
        int k = QFactorKindIndex(q->formatFlags);
        // Above zero, odd kinds are JFIF and even ones JTIF, so 3 gives JFIF and 4 gives JTIF.
        // Zero or less means VORN.
        set_name_extension(dialog, k <= 0 ? FORMAT_VORN : (k % 2 == 1 ? FORMAT_JFIF : FORMAT_JTIF));
        return;
    }
    struct OneBit { uint16_t bit; const char* label; uint8_t format; };
    static const OneBit kOneBit[] = {{QF_BIT_VORN_0, "&QFactor: VORN_0", FORMAT_VORN},
                                     {QF_BIT_CCITT, "&QFactor: TIF CCITT", FORMAT_TIFF},
                                     {QF_BIT_VORN_1, "&QFactor: VORN_1", FORMAT_VORN},
                                     {QF_BIT_VORN_2, "&QFactor: VORN_2", FORMAT_VORN}};
    // The first bit found in table order decides both label and extension. With none of the four
    // set, nothing changes.
    for (const OneBit& o : kOneBit)
        if (q->formatFlags & o.bit) {
            SetDlgItemText(dialog, IDC_SAVE_QFACTOR, o.label);
            set_name_extension(dialog, o.format);
            return;
        }
}

void init_saveas(HWND dialog) {
    show_qfactor_button(dialog, "QFactor: ");
    int typeId = 0;
    for (const TypeRadio& t : kTypeRadios)
        if (t.format == s_options.type) typeId = t.id;
    const BitsRadio* b = typeId ? bits_radio_for(typeId, s_options.bits) : nullptr;
    // GIF is the only type turned on without a depth. Any other type needs a radio for its exact
    // depth; without one all radios stay off, and OK then keeps the stored type and bits.
    if (typeId == IDC_TYPE_GIF || b != nullptr) CheckDlgButton(dialog, typeId, 1);
    if (b != nullptr) CheckDlgButton(dialog, b->id, 1);
    CheckDlgButton(dialog, IDC_OS2_FORMAT, 0);
    // Room for the longest 16-bit value, "-32768", and its terminator.
    char number[8];
    wsprintf(number, "%d", int(s_options.width));
    SetDlgItemText(dialog, IDC_SAVE_WIDTH, number);
    wsprintf(number, "%d", int(s_options.height));
    SetDlgItemText(dialog, IDC_SAVE_HEIGHT, number);
}

void ok_saveas(HWND dialog, Proc proc) {
    char directory[256], name[13], path[300];
    // The options are written only after both checks pass, so a refused OK leaves the stored
    // target untouched and the dialog open.
    if (!read_target(dialog, directory, name, path) || !confirm_replace(dialog, path)) {
        list_again(dialog);
        return;
    }
    restore_directory();
    std::strcpy(s_options.directory, directory);
    std::strcpy(s_options.name, name);
    s_options.resultFlags = SAVE_RESULT_OK;
    // SaveAsBit has no type or size to read, so those options keep their earlier values.
    if (proc == Proc::SaveAs) {
        read_type_and_bits(dialog, proc);
        read_size_field(dialog, IDC_SAVE_WIDTH, &s_options.width);
        read_size_field(dialog, IDC_SAVE_HEIGHT, &s_options.height);
    }
    EndDialog(dialog, 1);
}

// Screen and file output can be chosen together. The name edit is read only for file output, so
// with the screen alone the stored directory and name stay unchanged.
void ok_savedecomp(HWND dialog) {
    uint16_t flags = 0;
    if (IsDlgButtonChecked(dialog, IDC_OUT_SCREEN)) flags |= SAVE_RESULT_SCREEN;
    bool file = IsDlgButtonChecked(dialog, IDC_OUT_FILE) != 0;
    if (file) {
        flags |= SAVE_RESULT_FILE;
        char directory[256], name[13], path[300];
        if (!read_target(dialog, directory, name, path)) {
            list_again(dialog);
            return;
        }
        if (s_options.batch == 0 && HasWildcard(name)) {
            // One capture is one file: a pattern names none.
            ShowMessageBox(dialog, "Invalid filename");
            list_again(dialog);
            return;
        }
        if (!confirm_replace(dialog, path)) {
            list_again(dialog);
            return;
        }
        std::strcpy(s_options.directory, directory);
        std::strcpy(s_options.name, name);
    }
    // Runs only once nothing can refuse any more. The refusals above still need the browsed
    // directory to be current, because list_again lists it.
    restore_directory();
    s_options.resultFlags = flags;
    read_type_and_bits(dialog, Proc::SaveDecomp);
    EndDialog(dialog, 1);
}

// The four kinds exclude each other: their bits are cleared together and one is set, while the
// block's other flags are kept. This takes effect at the click, not at OK.
void bit_kind_clicked(HWND dialog, int id) {
    QFactorBlock* q = GetWorkingQFactor();
    uint16_t bit = id == IDC_BIT_VORN0 ? QF_BIT_VORN_0 : id == IDC_BIT_VORN1 ? QF_BIT_VORN_1
                 : id == IDC_BIT_VORN2 ? QF_BIT_VORN_2 : QF_BIT_CCITT;
    q->formatFlags = uint16_t((q->formatFlags & ~(QF_BIT_VORN_0 | QF_BIT_CCITT | QF_BIT_VORN_1 | QF_BIT_VORN_2)) | bit);
    set_name_extension(dialog, bit == QF_BIT_CCITT ? FORMAT_TIFF : FORMAT_VORN);
}

BOOL file_dialog(Proc proc, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        open_common(dialog, lParam);
        if (proc == Proc::SaveAs) init_saveas(dialog);
        if (proc == Proc::SaveDecomp) {
            CheckDlgButton(dialog, IDC_OUT_FILE, 1);
            CheckDlgButton(dialog, IDC_OS2_FORMAT, 0);
        }
        // Comes last, after open_common has saved the current directory and terminated the stored
        // path.
        list_directory(dialog, s_options.directory, "*.*");
        return TRUE;
    case WM_CHAR:
        return PostEnterEsc(dialog, wParam, IDC_SAVE_OK, IDC_SAVE_CANCEL);
    case WM_CLOSE:
        end_cancelled(dialog);
        return TRUE;
    case WM_COMMAND: {
        int id = int(wParam);
        // The 16-bit message layout: the control id is in wParam and the notification code in the
        // high word of lParam.
        WORD code = HIWORD(DWORD(lParam));
        if (id == IDC_SAVE_OK) {
            if (proc == Proc::SaveDecomp)
                ok_savedecomp(dialog);
            else
                ok_saveas(dialog, proc);
        } else if (id == IDC_SAVE_CANCEL) {
            end_cancelled(dialog);
        } else if (id == IDC_SAVE_DIRLIST) {
            if (code == LBN_DBLCLK) dir_list_double_click(dialog, proc);
        } else if (proc == Proc::SaveAsBit) {
            if (id == IDC_BIT_VORN0 || id == IDC_BIT_VORN1 || id == IDC_BIT_VORN2 || id == IDC_BIT_CCITT)
                bit_kind_clicked(dialog, id);
            else
                return FALSE;
        } else if (id == IDC_SAVE_QFACTOR && proc == Proc::SaveAs) {
            qfactor_clicked(dialog);
        } else if (type_radio(id) != nullptr) {
            type_clicked(dialog, proc, id);
        } else if (bits_radio(id) != nullptr) {
            bits_clicked(dialog, id);
        } else {
            return FALSE;
        }
        return TRUE;
    }
    }
    return FALSE;
}

}  // namespace

SaveOptions* GetSaveOptions() { return &s_options; }

// A null or overlong path clears the source, and every existing target then brings up the replace
// question.
void SetSaveDialogSource(const char* path) {
    s_source[0] = 0;
    if (path != nullptr && std::strlen(path) < sizeof s_source) std::strcpy(s_source, path);
}

BOOL SAVEASDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return file_dialog(Proc::SaveAs, dialog, message, wParam, lParam);
}
BOOL SAVEASBIT(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return file_dialog(Proc::SaveAsBit, dialog, message, wParam, lParam);
}
BOOL SAVEDECOMPDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return file_dialog(Proc::SaveDecomp, dialog, message, wParam, lParam);
}
