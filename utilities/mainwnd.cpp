// Start routine, main window and its controls, the focus ring, the command
// table and the link messages of the viewer.
#include <cstring>
#include <initializer_list>

#include "codec/fixedpal.h"
#include "imagelib/bitmap.h"
#include "platform/help.h"
#include "utilities/common/interface.h"
#include "utilities/common/paths.h"
#include "utilities/common/proglink.h"
#include "utilities/common/qfactordlg.h"
#include "utilities/common/settings.h"
#include "utilities/utility.h"

namespace {

// Runs the program from its start token to its exit: UtilityMain loads the settings, creates the
// window and pumps messages. A typed character meets HandleFocusKeys first, then the accelerators,
// then the window procedure. Menu and key commands pass through on_command to a row of kCommands,
// and run_command holds back closes and rescans until the handler returns. The state is one static
// object, which the window procedure uses after UtilityFromWindow has recognised the window.
// on_close reads the settings out of the controls, so it must run before they are destroyed.
UtilityState s_state;
// Stays TRUE after the loop has ended, since main turns it into the exit code only then.
BOOL s_windowCreated = FALSE;
constexpr LONG kWindowMagic = 0x55544C31;   // window long 0 of the live main window

// ---- the command table ----
typedef void (*CommandHandler)(UtilityState* u, WORD id);

// run_command calls the handler without a null test, so a row with nothing to do needs this one.
void CmdNothing(UtilityState*, WORD) {}
void CmdMainWindow(UtilityState*, WORD) { BroadcastToClass(kViewerFrameClass, 0, 1, 0, UM_BRING_FORWARD, 0, 0); }
// The close is posted, so it is handled after run_command has cleared commandRunning and is not
// held back.
void CmdExit(UtilityState* u, WORD) {
    if (AskYesNo(u->main, "Are you sure you want to exit?")) PostMessage(u->main, WM_CLOSE, 0, 0);
}
void CmdQFactor(UtilityState* u, WORD) {
    DialogBoxParam(u->instance, "QFactor", u->main, UtilityQFactorDlg, 0);
    SetFocus(u->fileList);
}
// The menu id selects the help call; for HELP_CONTEXT the last column is the topic number. An id
// without a row opens nothing.
void CmdHelp(UtilityState* u, WORD id) {
    static const struct { WORD id; UINT command; DWORD data; } kHelp[] = {
        {CMD_HELP_CONTENTS, HELP_CONTEXT, 2}, {CMD_HELP_COMMANDS, HELP_CONTEXT, 25}, {CMD_HELP_INDEX, HELP_INDEX, 0},
        {CMD_HELP_HELP, HELP_HELPONHELP, 0},  {CMD_HELP_KEYBOARD, HELP_CONTEXT, 27},
    };
    for (const auto& h : kHelp)
        if (h.id == id) WinHelp(u->main, u->helpPath, h.command, h.data);
}

struct CommandRow {
    WORD id;
    const char* key;    // the accelerator, for the reader; the table's own is in resources.cpp
    bool greyed;        // never offered while not activated (WM_INITMENU refuses the menu then)
    CommandHandler handler;
};

// Convert, Decompress, Information, Rename, Copy, Delete and Capture come later.
const CommandRow kCommands[] = {
    {CMD_MAIN_WINDOW, nullptr, false, CmdMainWindow},
    {CMD_CONVERT, "Ctrl+N", false, CmdConvert},
    {CMD_COMPRESS, "Ctrl+C", false, CmdCompress},
    {CMD_DECOMPRESS, "Ctrl+D", false, CmdDecompress},
    {CMD_INFORMATION, "Ctrl+I", false, CmdNothing},
    {CMD_RENAME, "Ctrl+A", false, CmdNothing},
    {CMD_COPY, "Ctrl+Y", false, CmdNothing},
    {CMD_DELETE, "Ctrl+E", false, CmdNothing},
    {CMD_EXIT, "Ctrl+X", false, CmdExit},
    {CMD_VIDEO, "Ctrl+V", false, CmdVideo},
    {CMD_QFACTOR, "Ctrl+Q", false, CmdQFactor},
    {CMD_CAPTURE, "Ctrl+W", false, CmdCapture},
    {CMD_PROFILE, "Ctrl+P", false, CmdProfile},
    {CMD_NOP_L, "Ctrl+L", false, CmdNothing},
    {CMD_NOP_U, "Ctrl+U", false, CmdNothing},
    {CMD_NOP_T, "Ctrl+T", false, CmdNothing},
    {CMD_NOP_O, "Ctrl+O", false, CmdNothing},
    {CMD_HELP_CONTENTS, nullptr, false, CmdHelp},
    {CMD_HELP_COMMANDS, nullptr, false, CmdHelp},
    {CMD_HELP_INDEX, nullptr, false, CmdHelp},
    {CMD_HELP_HELP, nullptr, false, CmdHelp},
    {CMD_HELP_KEYBOARD, nullptr, false, CmdHelp},
};

// Returns null for ids that are no command, such as those of the list boxes and edits.
const CommandRow* find_command(WORD id) {
    for (const CommandRow& c : kCommands)
        if (c.id == id) return &c;
    return nullptr;
}

// Runs one command. Its dialogs dispatch posted messages; a close or a rescan
// asked for meanwhile waits for the command's end.
void run_command(UtilityState* u, const CommandRow* c, WORD id) {
    // Must be set before the handler starts, as the handler's dialogs can deliver messages to the
    // main window right away.
    u->commandRunning = 1;
    c->handler(u, id);
    u->commandRunning = 0;
    if (u->rescanPending) {
        // Each flag is cleared before its request is carried out, so that one request is served
        // once. However many rescans were asked for, a single one runs.
        u->rescanPending = 0;
        ScanFileList(u->main);
    }
    if (u->closePending) {
        u->closePending = 0;
        // Posted again rather than handled here: this time WM_CLOSE finds no command running and
        // goes through on_close.
        PostMessage(u->main, WM_CLOSE, 0, 0);
    }
}

// ---- controls ----
struct ControlRow {
    int id;
    const char* cls;
    const char* text;
    DWORD style;
    // x, y, width, height as a + b*W (or H): {ax, bx, ay, by, aw, bw, ah, bh}
    int16_t ax, ay, aw, ah;
    int8_t wx, hy, ww, hh;   // 1 adds W (x, width) or H (y, height)
};
// LBS_NOTIFY makes the list boxes report the double click that on_command waits for.
constexpr DWORD kList = WS_BORDER | WS_VSCROLL | WS_GROUP | WS_TABSTOP | LBS_NOTIFY;
constexpr DWORD kEditStyle = WS_BORDER | WS_GROUP | WS_TABSTOP | ES_AUTOHSCROLL | ES_UPPERCASE;
// Labels share one id because nothing looks them up. LBS_WANTKEYBOARDINPUT makes both lists ask
// the main window about keys, which is how Enter in the directory list arrives as WM_CHARTOITEM.
const ControlRow kControls[] = {
    {IDC_LABEL, "Static", "Current Directory:", 0, 16, 6, 160, 20, 0, 0, 0, 0},
    {IDC_CURDIR, "Static", "", SS_NOPREFIX, 158, 6, 0, 20, 0, 0, 1, 0},
    {IDC_FILELIST, "ListBox", "",
     kList | LBS_MULTIPLESEL | LBS_EXTENDEDSEL | LBS_OWNERDRAWFIXED | LBS_WANTKEYBOARDINPUT, 16, 30, 0, 0, 0, 0, 1, 1},
    {IDC_STATUS, "Static", "", SS_NOPREFIX, 16, 40, 300, 20, 0, 1, 0, 0},
    {IDC_DIRLIST, "ListBox", "", kList | LBS_SORT | LBS_WANTKEYBOARDINPUT | LBS_EXTENDEDSEL, 118, 210, 160, -180, 1, 0, 0, 1},
    {IDC_LABEL, "Static", "Directory: ", 0, 118, 156, 160, 20, 1, 0, 0, 0},
    {IDC_PATHEDIT, "Edit", "", kEditStyle, 118, 178, 160, 30, 1, 0, 0, 0},
    {IDC_OTHER, "Button", "OTHER:", BS_CHECKBOX | WS_GROUP | WS_TABSTOP, 26, 30, 90, 16, 1, 0, 0, 0},
    {IDC_LABEL, "Static", "Match Files:", 0, 118, 38, 160, 20, 1, 0, 0, 0},
    {IDC_MATCHEDIT, "Edit", "", kEditStyle, 118, 58, 160, 30, 1, 0, 0, 0},
    {IDC_BOX_TGA, "Button", "", BS_CHECKBOX, 26, 52, 60, 16, 1, 0, 0, 0},
    {IDC_BOX_CMP, "Button", "", BS_CHECKBOX, 26, 74, 60, 16, 1, 0, 0, 0},
    {IDC_BOX_TIF, "Button", "", BS_CHECKBOX, 26, 96, 60, 16, 1, 0, 0, 0},
    {IDC_BOX_PCX, "Button", "", BS_CHECKBOX, 26, 118, 60, 16, 1, 0, 0, 0},
    {IDC_BOX_GIF, "Button", "", BS_CHECKBOX, 26, 140, 60, 16, 1, 0, 0, 0},
    {IDC_BOX_BMP, "Button", "", BS_CHECKBOX, 26, 162, 60, 16, 1, 0, 0, 0},
    {IDC_BOX_JFIF, "Button", "", BS_CHECKBOX, 26, 184, 60, 16, 1, 0, 0, 0},
    {IDC_BOX_JTIF, "Button", "", BS_CHECKBOX, 26, 206, 60, 16, 1, 0, 0, 0},
};

// Box ids by settings key order.
const int kBoxIds[8] = {IDC_BOX_TGA, IDC_BOX_CMP, IDC_BOX_TIF, IDC_BOX_GIF,
                        IDC_BOX_PCX, IDC_BOX_BMP, IDC_BOX_JFIF, IDC_BOX_JTIF};

// W and H are what the window has left beyond the fixed parts, so the lists take up the spare
// room. The sizes are set once, at creation.
void create_controls(UtilityState* u, int16_t W, int16_t H) {
    for (const ControlRow& c : kControls) {
        // With W = 700 and H = 400 the directory list gets x = 118 + 700 = 818, y = 210, width 160
        // and height -180 + 400 = 220.
        int x = c.ax + c.wx * W, y = c.ay + c.hy * H, w = c.aw + c.ww * W, h = c.ah + c.hh * H;
        HWND hw = CreateWindow(c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, x, y, w, h, u->main, HMENU(c.id),
                               u->instance, nullptr);
        switch (c.id) {
        case IDC_CURDIR: u->curDir = hw; break;
        case IDC_FILELIST: u->fileList = hw; break;
        case IDC_STATUS: u->status = hw; break;
        case IDC_DIRLIST: u->dirList = hw; break;
        case IDC_PATHEDIT: u->pathEdit = hw; break;
        case IDC_OTHER: u->other = hw; break;
        case IDC_MATCHEDIT: u->matchEdit = hw; break;
        default:
            // k is the settings key: box k shows extensions[k] and owns bit k of the flags. It is
            // not the screen order, as GIF is key 3 and PCX key 4 though PCX stands higher.
            for (int k = 0; k < 8; ++k)
                if (kBoxIds[k] == c.id) u->typeBox[k] = hw;
        }
    }
}

// ---- focus ring ----
struct RingRow {
    int id;
    int tab;           // focus on Tab (and on "(")
    bool enterScans;   // Enter runs the scan
    bool enterGoes;    // Enter goes to the typed path
    int back;          // focus on "&", 0: not consumed
};
// The tab column is a closed ring: file list, OTHER, match edit, the eight boxes from top to
// bottom, path edit, directory list and back to the file list. A new control needs its own row and
// a changed tab and back in its neighbours.
const RingRow kRing[] = {
    {IDC_FILELIST, IDC_OTHER, false, false, 0},
    {IDC_DIRLIST, IDC_FILELIST, false, false, 0},
    {IDC_PATHEDIT, IDC_DIRLIST, false, true, IDC_BOX_JTIF},
    {IDC_OTHER, IDC_MATCHEDIT, false, false, IDC_FILELIST},
    {IDC_MATCHEDIT, IDC_BOX_TGA, true, false, IDC_FILELIST},
    {IDC_BOX_TGA, IDC_BOX_CMP, false, false, IDC_MATCHEDIT},
    {IDC_BOX_CMP, IDC_BOX_TIF, false, false, IDC_BOX_TGA},
    {IDC_BOX_TIF, IDC_BOX_PCX, false, false, IDC_BOX_CMP},
    {IDC_BOX_PCX, IDC_BOX_GIF, false, false, IDC_BOX_TIF},
    {IDC_BOX_GIF, IDC_BOX_BMP, false, false, IDC_BOX_PCX},
    {IDC_BOX_BMP, IDC_BOX_JFIF, false, false, IDC_BOX_GIF},
    {IDC_BOX_JFIF, IDC_BOX_JTIF, false, false, IDC_BOX_BMP},
    {IDC_BOX_JTIF, IDC_PATHEDIT, false, false, IDC_BOX_JFIF},
};

void on_close(UtilityState* u) {
    BroadcastToClass(kViewerFrameClass, 0, 1, 0, UM_UTILITY_CLOSED, 0, 0);
    SettingsBlock* s = GetSettings();
    // Drops the low nine bits and keeps the higher flags. Bits 0 to 7 then come from the boxes:
    // TGA and GIF checked give bits 0 and 3, which is 0x09.
    uint16_t flags = uint16_t(s->flags & ~0x01FF);
    for (int k = 0; k < 8; ++k)
        if (SendMessage(u->typeBox[k], BM_GETCHECK, 0, 0)) flags = uint16_t(flags | (1u << k));
    if (u->videoFlags & VIDEO_RGB) flags |= SETTINGS_RGB;
    s->flags = flags;
    // The edit may hold more, but GetWindowText cuts the pattern to 13 characters, so the copy
    // below writes at most 14 bytes.
    char match[14];
    GetWindowText(u->matchEdit, match, sizeof match);
    std::strcpy(s->matchFiles, match);
}

LRESULT on_command(UtilityState* u, WPARAM wParam, LPARAM lParam) {
    // The low word of lParam is the control's window and the high word its notification code; a
    // menu choice has 0 in both.
    WORD id = WORD(wParam), code = HIWORD(DWORD(lParam));
    if (u->notActivated) return 0;
    if (id == IDC_OTHER || (id >= IDC_BOX_TGA && id <= IDC_BOX_JTIF)) {
        // A click on a type box during a command is dropped, so the selection of files stays as
        // the command found it.
        if (u->commandRunning) return 0;
        OnTypeBox(u, id);
        return 0;
    }
    if (id == IDC_DIRLIST) {
        // Posted, so that the list box finishes its own double-click handling before the directory
        // is opened.
        if (code == LBN_DBLCLK) PostMessage(u->main, UM_OPEN_DIRECTORY_ITEM, 0, 0);
        return 0;
    }
    // A menu choice passes because it has no control window, an accelerator because its code is 1.
    if (LOWORD(DWORD(lParam)) != 0 && code != 1) return 0;   // other notifications of controls
    const CommandRow* c = find_command(id);
    // A command chosen while another runs is dropped, not queued.
    if (c != nullptr && !u->commandRunning) run_command(u, c, id);
    return 0;
}

// An extension builds scan patterns and target names: a damaged one takes the first-run default.
void KeepValidExtensions(SettingsBlock* s) {
    static const char* const kDefaults[EXT_COUNT] = {"TGA", "CMP", "TIF", "GIF", "PCX", "BMP", "JFF", "JTF"};
    for (int k = 0; k < EXT_COUNT; ++k) {
        const char* e = s->extensions[k];
        // Looks at four bytes at most: a field without a terminator among them counts as 4 and
        // fails, and the reading does not run past it.
        size_t n = strnlen(e, 4);
        bool ok = n >= 1 && n <= 3;
        for (size_t i = 0; ok && i < n; ++i) ok = e[i] != '*' && IsFileNameChar(e[i]);
        if (!ok) std::strcpy(s->extensions[k], kDefaults[k]);
    }
}

}  // namespace

UtilityState* GetUtilityState() { return &s_state; }

// The handle must be the current one, be alive, have the right class and carry the mark, since a
// handle value can be used again for another window. While CreateWindow is still running, main is
// not set yet and the answer is null.
UtilityState* UtilityFromWindow(HWND window) {
    if (window == 0 || window != s_state.main || !IsWindow(window)) return nullptr;
    char cls[20];
    if (GetClassName(window, cls, sizeof cls) == 0 || lstrcmp(cls, kUtilityClass) != 0) return nullptr;
    if (GetWindowLong(window, 0) != kWindowMagic) return nullptr;
    return &s_state;
}

BOOL UtilityWindowWasCreated() { return s_windowCreated; }

void SetStatusText(UtilityState* u, const char* text) {
    SetWindowText(u->status, text);
    // Paints at once; a long command may not return to the message loop for a while.
    UpdateWindow(u->status);
}

BOOL RegisterUtilityClass(HINSTANCE instance) {
    WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = DEMOWNDPROC;
    // Room for window long 0, where CreateUtilityWindow puts kWindowMagic.
    wc.cbWndExtra = 4;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, "Vornicon");
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = "DemoMenu";
    wc.lpszClassName = kUtilityClass;
    WNDCLASS existing;
    if (GetClassInfo(instance, kUtilityClass, &existing)) return TRUE;   // a second run in one process
    return RegisterClass(&wc) != 0;
}

HWND CreateUtilityWindow(HINSTANCE instance, int show) {
    UtilityState* u = &s_state;
    // Room for one entry, so that a valid handle exists before the first scan.
    u->entries = GlobalAlloc(GMEM_MOVEABLE, sizeof(FileEntry));
    if (u->entries == 0) return 0;
    // Four fifths of the screen height: 768 gives 3072 / 5 = 614.
    int16_t height = int16_t(int16_t(u->screenHeight * 4) / 5);
    u->main = CreateWindow(kUtilityClass, "Utilities 1.30", WS_OVERLAPPEDWINDOW, 0, 0, u->screenWidth, height, 0, 0,
                           instance, nullptr);
    if (u->main == 0) return 0;
    // Must come before the controls: the owner-drawn file list asks its parent for the item height
    // while it is created, and DEMOWNDPROC answers only for a marked window.
    SetWindowLong(u->main, 0, kWindowMagic);
    RECT outer;
    GetWindowRect(u->main, &outer);
    // A window of 1024 by 614 gives W = 724 and H = 504.
    create_controls(u, int16_t(outer.right - outer.left - 300), int16_t(outer.bottom - outer.top - 110));
    FillDirectoryList(u);
    SettingsBlock* s = GetSettings();
    SendMessage(u->other, BM_SETCHECK, 0, 0);
    SendMessage(u->matchEdit, EM_LIMITTEXT, 200, 0);
    // A stored pattern with a drive or directory never listed the files the commands use.
    bool withPath = std::strpbrk(s->matchFiles, "\\:") != nullptr;
    SetWindowText(u->matchEdit, withPath ? "*.*" : s->matchFiles);
    for (int k = 0; k < 8; ++k) {
        SetWindowText(u->typeBox[k], s->extensions[k]);
        if (s->flags & (1u << k)) SendMessage(u->typeBox[k], BM_SETCHECK, 1, 0);
    }
    // The first scan waits until the pattern, the captions and the check marks are in place.
    ScanFileList(u->main);
    ShowWindow(u->main, show);
    UpdateWindow(u->main);
    return u->main;
}

// Replaces the program's file name with the help file's. The buffer must hold 120 characters.
void BuildHelpFilePath(char* buffer) {
    int n = GetModuleFileName(s_state.instance, buffer, 120);
    if (n < 0) n = 0;
    if (n > 119) n = 119;
    buffer[n] = 0;
    // Stays -1 when the path has no separator; the cut then falls at 0 and the bare help file name
    // remains.
    int sep = -1;
    for (int i = n - 1; i >= 0; --i)
        if (buffer[i] == '\\' || buffer[i] == ':') {
            sep = i;
            break;
        }
    buffer[sep + 1] = 0;
    // sep + 13 is the index of the terminator behind the 12 letters and must lie below 120. For
    // "C:\VORN\UTIL.EXE" sep is 7 and the terminator lands at 20.
    std::strcat(buffer, sep + 13 < 120 ? "VORNHELP.HLP" : "?");
}

// TRUE means the key is used up, and the message loop then skips accelerators and dispatch. Only
// direct children of the main window with a row in kRing are considered.
BOOL HandleFocusKeys(HWND main, const MSG* msg) {
    UtilityState* u = UtilityFromWindow(main);
    if (u == nullptr || msg->message != WM_CHAR || GetParent(msg->hwnd) != main) return FALSE;
    int id = GetDlgCtrlID(msg->hwnd);
    for (const RingRow& r : kRing) {
        if (r.id != id) continue;
        bool list = id == IDC_FILELIST || id == IDC_DIRLIST;
        switch (msg->wParam) {
        case 9:
            SetFocus(GetDlgItem(main, r.tab));
            return TRUE;
        case 40:
            // In a list box "(" stays an ordinary character; "&" does too, because both lists have
            // 0 in the back column.
            if (list) return FALSE;
            SetFocus(GetDlgItem(main, r.tab));
            return TRUE;
        case 38:
            if (r.back == 0) return FALSE;
            SetFocus(GetDlgItem(main, r.back));
            return TRUE;
        case 13:
            if (r.enterGoes) {
                SendMessage(main, UM_GOTO_TYPED_PATH, 0, 0);
                return TRUE;
            }
            if (r.enterScans) {
                ScanFileList(main);
                return TRUE;
            }
            // In the other controls Enter goes on to the control itself; a list box turns it into
            // WM_CHARTOITEM.
            return FALSE;
        case 16:
            // 16 is the accelerator of CMD_PROFILE. Taken here, it does not open the Profile
            // dialog while a pattern is being typed.
            return id == IDC_MATCHEDIT;
        }
        return FALSE;
    }
    return FALSE;
}

LRESULT DEMOWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Handled ahead of the lookup, since this message arrives before CreateWindow has returned and
    // main is set.
    if (message == WM_CREATE) {
        char path[1024];
        int n = GetModuleFileName(s_state.instance, path, sizeof path);
        // The table's path must fit the program's 236 characters; a longer one names no file of ours.
        if (n <= 0 || n > 236) {
            ShowMessageBox(0, "Can not read data file");
            // -1 makes CreateWindow fail, and CreateUtilityWindow passes the failure on.
            return -1;
        }
        path[n] = 0;
        char* cut = std::strrchr(path, '\\');
        // Keeps the backslash, so the table is looked for beside the program.
        if (cut != nullptr) cut[1] = 0;
        std::strcat(path, "fixed.dat");
        s_state.fixedTable = LoadFixedPaletteTable(path, 0);
        SetFixedPaletteTable(s_state.fixedTable);
        // Until UM_ACTIVATE_UTILITY arrives, on_command ignores menu, keys and controls.
        s_state.notActivated = 1;
        return DefWindowProc(window, message, wParam, lParam);
    }
    UtilityState* u = UtilityFromWindow(window);
    if (u == nullptr) return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        WinHelp(window, u->helpPath, HELP_QUIT, 0);
        // The palette code must let go of the table before its memory is freed.
        SetFixedPaletteTable(0);
        if (u->fixedTable) GlobalFree(u->fixedTable);
        u->fixedTable = 0;
        // From here UtilityFromWindow refuses the window, and UtilityMain does not tear it down a
        // second time.
        u->main = 0;
        PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        if (u->commandRunning) {
            u->closePending = 1;
            return 0;
        }
        on_close(u);
        // The default procedure destroys the window, which is why on_close has already read the
        // controls.
        break;
    case WM_MEASUREITEM: {
        auto* mi = static_cast<MEASUREITEMSTRUCT*>(LParamToPtr(lParam));
        if (mi != nullptr && mi->CtlID == IDC_FILELIST) mi->itemHeight = 16;
        return 0;
    }
    case WM_DRAWITEM:
        DrawFileListItem(window, static_cast<const DRAWITEMSTRUCT*>(LParamToPtr(lParam)));
        return 0;
    case WM_VKEYTOITEM:
        return -1;
    case WM_CHARTOITEM:
        if (wParam == 13) {
            if (HWND(LOWORD(DWORD(lParam))) != u->fileList) PostMessage(window, UM_OPEN_DIRECTORY_ITEM, 0, 0);
            // -2 tells the list box that the key is dealt with. In the file list Enter therefore
            // does nothing.
            return -2;
        }
        return -1;   // the list box's own handling of a typed letter
    case WM_CHAR:
        if (wParam == 13) {
            if (GetFocus() == u->pathEdit) {
                char typed[100];
                GetWindowText(u->pathEdit, typed, sizeof typed);
                // The directory must change before the list of directories is refilled and the
                // files are scanned.
                DosChangeDirectory(typed);
                FillDirectoryList(u);
            }
            ScanFileList(window);
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
        int16_t taken = OnCaptureMouse(u, message, lParam);
        // 2 asks for the capture's outputs, another non-zero value just uses up the message, and 0
        // leaves it to the default procedure.
        if (taken == 2) {
            // The outputs show message boxes: they run as a command does.
            static const CommandRow kOutputs = {CMD_CAPTURE, nullptr, false, CaptureOutputs};
            // A nested run_command would clear commandRunning on its return while the outer
            // command is still at work, so the outputs are then called directly.
            if (u->commandRunning)
                CaptureOutputs(u, CMD_CAPTURE);
            else
                run_command(u, &kOutputs, CMD_CAPTURE);
        }
        if (taken) return 0;
        break;
    }
    case WM_COMMAND:
        return on_command(u, wParam, lParam);
    case WM_INITMENU:
        return u->notActivated ? 1 : 0;
    case UM_GOTO_TYPED_PATH:
        if (!u->notActivated) OnGotoTypedPath(u);
        return 0;
    case UM_OPEN_DIRECTORY_ITEM:
        OnOpenDirectoryItem(u);
        return 0;
    case UM_ACTIVATE_UTILITY:
        u->notActivated = 0;
        // The scan is put off while a command runs, as the command may be using the file list.
        if (u->commandRunning)
            u->rescanPending = 1;
        else
            ScanFileList(window);
        return 0;
    case UM_BRING_FORWARD:
        if (u->commandRunning) {   // its dialog keeps the focus; the list is rebuilt at its end
            u->rescanPending = 1;
            return 0;
        }
        SetActiveWindow(window);
        SetFocus(window);
        SetFocus(u->fileList);
        ScanFileList(window);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

int UtilityMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    s_windowCreated = FALSE;
    // Without the exact start token no window is made, and main returns 1.
    if (commandLine == nullptr || commandLine[0] == 0 || lstrcmp(commandLine, UTILITY_START_TOKEN) != 0) return 0;
    // A second run in the same process must not inherit handles or pending flags from the first.
    s_state = UtilityState{};
    UtilityState* u = &s_state;
    u->instance = instance;
    RegisterUtilityResources(instance);
    SetDitherMethod(0);
    HDC dc = GetDC(0);
    // The screen's own depth is the first capture depth; the Video dialog can change it.
    int bits = GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(0, dc);
    LoadProfileSettings();
    SettingsBlock* s = GetSettings();
    // Must precede the window, whose captions and first scan use the extensions.
    KeepValidExtensions(s);
    u->screenWidth = int16_t(GetSystemMetrics(SM_CXSCREEN));
    u->screenHeight = int16_t(GetSystemMetrics(SM_CYSCREEN));
    u->captureBits = int16_t(bits);
    u->videoFlags = (s->flags & SETTINGS_RGB) ? VIDEO_RGB : VIDEO_BGR;
    *GetWorkingQFactor() = s->profile;
    u->waitCursor = LoadCursor(0, IDC_WAIT);
    u->crossCursor = LoadCursor(0, IDC_CROSS);
    for (const char* name : {"OptCur", "ConvCur", "ResizeCur", "SaveCur", "RotateCur"}) LoadCursor(instance, name);
    if (previous == 0 && !RegisterUtilityClass(instance)) return 0;
    if (CreateUtilityWindow(instance, show) == 0) {
        if (u->main) DestroyWindow(u->main);
        if (u->entries) GlobalFree(u->entries);
        u->entries = 0;
        MSG drain;
        while (PeekMessage(&drain, 0, 0, 0, PM_REMOVE)) {}
        return 0;
    }
    s_windowCreated = TRUE;
    BuildHelpFilePath(u->helpPath);
    SetFocus(u->fileList);
    HACCEL accel = LoadAccelerators(instance, "AccelTable");
    MSG msg{};
    // A copy, because WM_DESTROY sets u->main to 0 while the loop still compares against the
    // handle.
    HWND main = u->main;
    while (GetMessage(&msg, 0, 0, 0)) {
        // Tab has to be taken before the accelerators: its code 9 is also the one for
        // CMD_INFORMATION.
        if (msg.message == WM_CHAR && HandleFocusKeys(main, &msg)) continue;
        if (UtilityFromWindow(main) != nullptr && TranslateAccelerator(main, accel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // A loop that ran dry (a test's end) leaves the window; it goes as at a close.
    if (UtilityFromWindow(main) != nullptr) {
        // No WM_CLOSE was handled in this case, so the controls are read here, while they still
        // exist.
        on_close(u);
        DestroyWindow(main);
        MSG drain;
        // Takes out what the destroyed window leaves behind, its WM_QUIT included, so that a later
        // loop does not end on it.
        while (PeekMessage(&drain, 0, 0, 0, PM_REMOVE)) {}
    }
    if (accel) DestroyAcceleratorTable(accel);
    // Comes after the loop because on_close has put the check marks, byte order and pattern into
    // the block by then.
    SaveProfileSettings();
    if (u->entries) GlobalFree(u->entries);
    u->entries = 0;
    u->entryCount = 0;
    return int(msg.wParam);
}
