// The file list of the main window (one owner-drawn row per file, grouped by
// the box that found it) and the directory navigation beside it.
#include <cstring>

#include "utilities/common/interface.h"
#include "utilities/common/settings.h"
#include "utilities/utility.h"

namespace {

// Scan order of the boxes, with the type index each gives and its extension key (-1: OTHER).
struct ScanBox {
    int id;
    int16_t typeIndex;
    int extension;
};
// The typeIndex values rise with the scan order and are the first sort key of CompareFileEntries,
// so the groups appear in the list in this order. When the list fills up, the boxes further down
// are the ones cut short.
const ScanBox kScanOrder[] = {
    {IDC_OTHER, 0, -1},          {IDC_BOX_TGA, 1, EXT_TGA}, {IDC_BOX_TIF, 2, EXT_TIF},
    {IDC_BOX_PCX, 3, EXT_PCX},   {IDC_BOX_GIF, 4, EXT_GIF}, {IDC_BOX_BMP, 5, EXT_BMP},
    {IDC_BOX_CMP, 6, EXT_CMP},   {IDC_BOX_JFIF, 7, EXT_JFIF}, {IDC_BOX_JTIF, 8, EXT_JTIF},
};
constexpr int kPatternSize = 200 + 1 + 3 + 1;
// DDL_EXCLUSIVE keeps ordinary files out, leaving the bracketed drive and directory entries that
// OnOpenDirectoryItem takes apart.
constexpr UINT kDirAttributes = DDL_EXCLUSIVE | DDL_DRIVES | DDL_DIRECTORY;

bool box_on(HWND main, int id) { return SendMessage(GetDlgItem(main, id), BM_GETCHECK, 0, 0) != 0; }

// The search pattern of one box: the Match Files name with the type's extension.
void box_pattern(HWND main, const ScanBox& box, char* out) {
    GetMatchPattern(main, out, 201);
    // OTHER searches with the typed name as it stands.
    if (box.extension < 0) return;
    // The cut is at the first dot: "PHOTO.*" with the extension "TGA" becomes "PHOTO.TGA".
    char* dot = std::strchr(out, '.');
    if (dot != nullptr)
        dot[1] = 0;
    std::strcat(out, GetSettings()->extensions[box.extension]);
}

// Calls visit for every normal file a box that is on finds; stops when it returns false.
template <class Visit>
void for_each_match(HWND main, Visit visit) {
    // A file that matches the patterns of two boxes is visited once for each. OnTypeBox clears
    // OTHER when a type box goes on, and the type boxes when OTHER goes on.
    for (const ScanBox& box : kScanOrder) {
        if (!box_on(main, box.id)) continue;
        char pattern[kPatternSize];
        box_pattern(main, box, pattern);
        DosFindData find;
        for (int rc = DosFindFirst(pattern, _A_NORMAL, &find); rc == 0; rc = DosFindNext(&find))
            if (!visit(box, find)) return;
    }
}

// Drive numbers count from 1 for A, so 'c' and 'C' both give 3. Other characters are not rejected
// here; the callers notice a bad drive by comparing DosGetDrive after the switch.
int drive_number(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
    return letter - 64;
}

}  // namespace

// Bits 9 to 15 count the years from 1980. The result is the two-digit year: a stored 45 means 2025
// and gives 125 % 100 = 25.
uint8_t DosDateYear(uint16_t dosDate) { return uint8_t((((dosDate >> 9) & 0x7F) + 80) % 100); }

// Keeps what follows the last backslash or colon, with a beep if anything was dropped:
// "C:\PICS\*.TGA" gives "*.TGA", and "C:\PICS\" gives "*.*". out must hold size bytes, terminator
// included.
void GetMatchPattern(HWND main, char* out, int size) {
    char text[kPatternSize];
    GetWindowText(GetDlgItem(main, IDC_MATCHEDIT), text, 201);
    // The commands look for the listed files in the current directory, so the
    // pattern names files there and nowhere else.
    const char* name = text;
    for (const char* p = text; *p; ++p)
        if (*p == '\\' || *p == ':') name = p + 1;
    if (name != text) {
        MessageBeep(0);
        if (*name == 0) name = "*.*";
    }
    // strncat appends and terminates, so out has to start as an empty string.
    lstrcpy(out, "");
    std::strncat(out, name, size_t(size - 1));
}

int16_t CountMatchingFiles(HWND main) {
    int32_t count = 0;
    // Stopping at 32000 keeps the count within the int16_t result.
    for_each_match(main, [&count](const ScanBox&, const DosFindData&) { return ++count < 32000; });
    return int16_t(count);
}

int CompareFileEntries(const FileEntry* a, const FileEntry* b) {
    if (a->typeIndex != b->typeIndex) return a->typeIndex < b->typeIndex ? -1 : 1;
    // Entry names are 12 bytes padded with blanks and carry no terminator, so lstrcmp needs
    // terminated copies.
    char x[13], y[13];
    std::memcpy(x, a->name, 12);
    std::memcpy(y, b->name, 12);
    x[12] = y[12] = 0;
    return lstrcmp(x, y);
}

void SortFileEntries(FileEntry* entries, int16_t, int16_t count) {
    // Exchange passes that stop once a pass swaps nothing: the same order, fewer compares.
    for (int pass = 0; pass < count - 1; ++pass) {
        bool swapped = false;
        // Each pass moves the greatest remaining entry to the end, so the next pass can stop one
        // place earlier.
        for (int i = 0; i + 1 < count - pass; ++i)
            if (CompareFileEntries(&entries[i], &entries[i + 1]) > 0) {
                FileEntry t = entries[i];
                entries[i] = entries[i + 1];
                entries[i + 1] = t;
                swapped = true;
            }
        if (!swapped) break;
    }
}

void ScanFileList(HWND main) {
    UtilityState* u = UtilityFromWindow(main);
    if (u == nullptr || u->notActivated) return;
    char dir[201];
    if (DosGetCurrentDirectory(dir, sizeof dir) == 0) dir[0] = 0;
    SetWindowText(u->curDir, dir);
    SendMessage(u->fileList, WM_SETREDRAW, FALSE, 0);
    if (u->entries) GlobalFree(u->entries);
    // With the count at zero, DrawFileListItem and GetFileEntryName turn down every index until
    // the new entries are complete.
    u->entryCount = 0;
    // A block for the most the list shows, filled by one pass of the searches:
    // counting first would list a large directory twice per box, and a count
    // taken apart from the scan can be outgrown by the time the scan runs.
    u->entries = GlobalAlloc(GMEM_MOVEABLE, DWORD(kMaxFileEntries + 1) * sizeof(FileEntry));
    SendMessage(u->fileList, LB_RESETCONTENT, 0, 0);
    auto* entries = u->entries ? static_cast<FileEntry*>(GlobalLock(u->entries)) : nullptr;
    if (entries != nullptr) {
        const int limit = kMaxFileEntries;
        int16_t n = 0;
        for_each_match(main, [&](const ScanBox& box, const DosFindData& f) {
            // Returning false here ends the whole scan, including the boxes not yet searched.
            if (n >= limit) return false;
            FileEntry& e = entries[n++];
            // Blanks fill the rest of the name, which GetFileEntryName relies on to find its end:
            // "A.TGA" is stored as 5 characters and then blanks.
            std::memset(e.name, ' ', sizeof e.name);
            std::memcpy(e.name, f.name, std::strlen(f.name) < 12 ? std::strlen(f.name) : 12);
            e.typeIndex = box.typeIndex;
            e.size = int32_t(f.size);
            // DOS packs the day in bits 0 to 4 and the month in bits 5 to 8: 0x5A8F is month 4,
            // day 15. The time below holds the minute in bits 5 to 10 and the hour in bits 11 to
            // 15.
            e.month = uint8_t((f.wr_date >> 5) & 0x0F);
            e.day = uint8_t(f.wr_date & 0x1F);
            e.year = DosDateYear(f.wr_date);
            e.hour = int16_t((f.wr_time >> 11) & 0x1F);
            e.minute = int16_t((f.wr_time >> 5) & 0x3F);
            return true;
        });
        SortFileEntries(entries, 0, n);
        GlobalUnlock(u->entries);
        // Set before the rows are added, because drawing a row checks its index against this
        // count.
        u->entryCount = n;
        // Each row carries its index in the sorted entries, not a string; DrawFileListItem gets it
        // back as itemData. A negative reply means the list box could not take the row.
        for (int16_t i = 0; i < n; ++i)
            if (SendMessage(u->fileList, LB_ADDSTRING, 0, LPARAM(i)) < 0) break;
    }
    // Reached even when the allocation failed, so that redrawing is switched on again and the
    // emptied list is shown.
    SendMessage(u->fileList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(u->fileList, nullptr, TRUE);
}

// buffer needs 13 bytes. It is left empty for an index out of range or when the entries cannot be
// locked.
void GetFileEntryName(HWND main, int16_t index, char* buffer) {
    buffer[0] = 0;
    UtilityState* u = UtilityFromWindow(main);
    if (u == nullptr || index < 0 || index >= u->entryCount || u->entries == 0) return;
    auto* entries = static_cast<const FileEntry*>(GlobalLock(u->entries));
    if (entries == nullptr) return;
    int n = 0;
    while (n < 12 && entries[index].name[n] != ' ' && entries[index].name[n] != 0) {
        buffer[n] = entries[index].name[n];
        ++n;
    }
    buffer[n] = 0;
    GlobalUnlock(u->entries);
}

void FormatFileListRow(const FileEntry* e, char* out) {
    // The precision in "%.12s" stops the read at the end of the unterminated name. The tabs
    // separate the four columns that DrawFileListItem lines up.
    wsprintf(out, "%.12s\t%-9ld\t%02d/%02d/%02d\t%02d:%02d        ", e->name, LONG(e->size), int(e->month),
             int(e->day), int(e->year), int(e->hour), int(e->minute));
}

void DrawFileListItem(HWND main, const DRAWITEMSTRUCT* item) {
    UtilityState* u = UtilityFromWindow(main);
    if (u == nullptr || item == nullptr || item->CtlID != IDC_FILELIST || u->entries == 0) return;
    const RECT& r = item->rcItem;
    // DrawFocusRect works by XOR, so the same call shows the frame when focus arrives and removes
    // it when focus leaves.
    if (item->itemAction & ODA_FOCUS) {
        DrawFocusRect(item->hDC, &r);
        return;
    }
    DWORD index = item->itemData;
    if (int32_t(index) < 0 || int32_t(index) >= u->entryCount) return;
    auto* entries = static_cast<const FileEntry*>(GlobalLock(u->entries));
    if (entries == nullptr) return;
    char text[80];
    FormatFileListRow(&entries[index], text);
    GlobalUnlock(u->entries);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (item->itemAction & ODA_DRAWENTIRE) PatBlt(item->hDC, r.left, r.top, w, h, PATCOPY);
    bool selected = (item->itemState & ODS_SELECTED) != 0;
    PatBlt(item->hDC, r.left, r.top, w, h, selected ? BLACKNESS : WHITENESS);
    COLORREF oldText = SetTextColor(item->hDC, selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
    COLORREF oldBack = SetBkColor(item->hDC, selected ? RGB(0, 0, 0) : RGB(255, 255, 255));
    static const int16_t kTabs[3] = {80, 160, 250};
    int len = lstrlen(text);
    // Tab stops count from x = 100, so size, date and time start at 180, 260 and 350. A row with a
    // nine-digit size has 37 characters before its trailing blanks, within the 40 drawn.
    TabbedTextOut(item->hDC, r.left, r.top, text, len < 40 ? len : 40, 3, kTabs, 100);
    SetTextColor(item->hDC, oldText);
    SetBkColor(item->hDC, oldBack);
    // Drawn last, since the fill above has wiped out any earlier frame.
    if (item->itemState & ODS_FOCUS) DrawFocusRect(item->hDC, &r);
}

void FillDirectoryList(UtilityState* u) {
    SendMessage(u->dirList, LB_RESETCONTENT, 0, 0);
    char spec[] = "*.*";
    SendMessage(u->dirList, LB_DIR, kDirAttributes, PtrToLParam(spec));
}

// Toggles one box and rescans. OTHER and the type boxes exclude each other, while several type
// boxes may be on together. Turning off the last box leaves none on, and the scan then finds
// nothing.
void OnTypeBox(UtilityState* u, int id) {
    HWND box = GetDlgItem(u->main, id);
    bool on = SendMessage(box, BM_GETCHECK, 0, 0) != 0;
    if (on) {
        SendMessage(box, BM_SETCHECK, 0, 0);
    } else if (id == IDC_OTHER) {
        SendMessage(box, BM_SETCHECK, 1, 0);
        for (HWND b : u->typeBox) SendMessage(b, BM_SETCHECK, 0, 0);
    } else {
        SendMessage(u->other, BM_SETCHECK, 0, 0);
        SendMessage(box, BM_SETCHECK, 1, 0);
    }
    ScanFileList(u->main);
}

void OnOpenDirectoryItem(UtilityState* u) {
    LRESULT sel = SendMessage(u->dirList, LB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    char text[300];
    // LB_GETTEXT takes no buffer size, so the length is checked first, leaving room for the
    // terminator.
    if (SendMessage(u->dirList, LB_GETTEXTLEN, WPARAM(sel), 0) >= LRESULT(sizeof text)) return;
    SendMessage(u->dirList, LB_GETTEXT, WPARAM(sel), PtrToLParam(text));
    if (text[0] != '[') {
        // Text without a bracket is tried as a directory name unchanged.
        DosChangeDirectory(text);
    } else if (text[1] == '-' && text[2] != 0 && text[3] == '-') {
        // A drive entry looks like "[-c-]", which gives drive 3; a directory entry such as
        // "[PICS]" goes to the branch below and loses its brackets.
        int drive = drive_number(text[2]);
        DosSetDrive(drive);
        // The drive did not change, so both lists and the path field stay as they are.
        if (DosGetDrive() != drive) return;
    } else {
        char* close = std::strchr(text, ']');
        if (close != nullptr) *close = 0;
        DosChangeDirectory(text + 1);
    }
    FillDirectoryList(u);
    SetWindowText(u->pathEdit, "");
    ScanFileList(u->main);
}

// Accepts a drive as "[-c-]", "[c]" or "c:", optionally followed by a directory. "C:\PICS" selects
// drive 3 and then changes to "\PICS". The drive goes first because the directory is looked up on
// the current drive.
void OnGotoTypedPath(UtilityState* u) {
    char text[201];
    GetWindowText(u->pathEdit, text, sizeof text);
    int drive = 0;
    if (text[0] == '[' && text[1] == '-')
        drive = drive_number(text[2]);
    else if (text[0] == '[' && text[1] != 0 && text[2] == ']')
        drive = drive_number(text[1]);
    else if (text[0] != 0 && text[1] == ':')
        drive = drive_number(text[0]);
    if (drive != 0) {
        DosSetDrive(drive);
        if (DosGetDrive() != drive) {
            ShowMessageBox(u->main, "Invalid drive");
            SetFocus(u->pathEdit);
            return;
        }
    }
    const char* rest = text;
    for (const char* p = text; *p; ++p)
        if (*p == ']' || *p == ':') rest = p + 1;
    if (*rest == 0) return;
    if (DosChangeDirectory(rest) != 0) {
        ShowMessageBox(u->main, "Invalid directory");
        SetFocus(u->pathEdit);
        return;
    }
    // The field is cleared only after success; a rejected path stays there with the focus for
    // correction.
    SetWindowText(u->pathEdit, "");
    FillDirectoryList(u);
    ScanFileList(u->main);
}
