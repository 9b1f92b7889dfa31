// The sequence viewer: a modeless dialog that shows the chosen files one
// after another in one view window, with waits and cycling.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/gdi.h"
#include "viewer/viewer_int.h"

namespace {

// Shows the selected files one after another in a single view window, driven by a dialog that
// stays usable meanwhile. A command starts seq_run, which copies the settings and file names, then
// loads and waits file by file. The waits pump messages, so the dialog procedure runs again inside
// the run and steers it through viewer flags and the static state: input or a timer tick clears a
// wait flag, and a close or destroy sets VIEWER_STOP. The run itself then does the cleaning up,
// including a postponed close of the dialog.
const char* const kSequencePatterns[10] = {"*.CMP;*.JPG;*.JFF;*.JTF", "*.CMP", "*.JPG", "*.JFF", "*.JTF",
                                           "*.TGA",                   "*.TIF", "*.BMP", "*.PCX", "*.GIF"};

// Blocks commands that would start a second run or change the lists while messages are pumped
// inside the first.
bool s_runActive = false;
// Set when a close is asked for during a run; seq_run destroys the dialog at its end.
bool s_closeAfterRun = false;
// Set when the dialog was destroyed during a run; its handle must not be used from then on.
bool s_dialogGone = false;
constexpr UINT kWaitTimer = 1;

// A snapshot taken once per run, so later changes to the controls, or the loss of the dialog, do
// not affect a run in progress.
struct RunSettings {
    int16_t delay;   // 0 none, -1 key or click, n seconds
    int16_t resize, fit, showErrors, refresh, cycle, hide;
    int16_t fixedWidth, fixedHeight;
};

// Digits up to the first other character, at most five, clamped to 0..limit.
int16_t seq_read_number(HWND dialog, int id, int16_t limit) {
    char text[21];
    GetDlgItemText(dialog, id, text, int(sizeof text));
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    int32_t v = 0;
    // Five digits reach 99999 at most, which fits 32 bits, and the clamp comes before the
    // narrowing: "70000" with limit 32767 gives 32767. "12ab" gives 12, and text without leading
    // digits gives 0.
    for (int n = 0; n < 5 && *p >= '0' && *p <= '9'; ++n, ++p) v = v * 10 + (*p - '0');
    return int16_t(v > limit ? limit : v);
}

void seq_list_files(HWND dialog) {
    char patterns[64];
    GetDlgItemText(dialog, 202, patterns, int(sizeof patterns));
    ListFilesByPatterns(dialog, 201, patterns, 0);
}

void seq_list_directories(HWND dialog, const char* where) {
    // DlgDirList edits the string it is given, so it gets a writable copy. It also changes the
    // current directory, to which the file patterns are relative; list directories first and files
    // after.
    char spec[260];
    std::snprintf(spec, sizeof spec, "%s", where);
    DlgDirList(dialog, spec, 205, 204, DDL_DIRECTORY | DDL_EXCLUSIVE);
}

void seq_set_type(HWND dialog, int16_t index) {
    char patterns[64] = "";
    GetFileTypePattern(index, patterns);
    SetDlgItemText(dialog, 202, patterns);
}

void seq_init(HWND dialog) {
    seq_list_directories(dialog, "*.*");
    char drives[8] = "*.*";
    DlgDirListComboBox(dialog, drives, 206, 0, DDL_DRIVES | DDL_EXCLUSIVE);
    char dir[260];
    GetDlgItemText(dialog, 204, dir, int(sizeof dir));
    char entry[8];
    // Builds the form in which drives appear in the combo box: a path beginning with "C:" gives
    // "[-c-]".
    std::snprintf(entry, sizeof entry, "[-%c-]", dir[0] ? char(dir[0] | 0x20) : 'c');
    SendDlgItemMessage(dialog, 206, CB_SELECTSTRING, WPARAM(-1), PtrToLParam(entry));
    // Button 210 starts checked but disabled, because it counts only together with 213.
    for (int id : {207, 221, 222, 313, 320, 210}) CheckDlgButton(dialog, id, 1);
    for (int id : {210, 212, 324}) EnableWindow(GetDlgItem(dialog, id), FALSE);
    FillTypeCombo(dialog, 217, kOpenTypeList, 5);
    int16_t index = GetFileTypeIndex();
    if (index < 0 || index > 9) index = 0;
    SetFileTypeIndex(index);
    SendDlgItemMessage(dialog, 217, CB_SETCURSEL, WPARAM(index), 0);
    // The pattern text has to be in control 202 before the files are listed, as seq_list_files
    // reads it from there.
    seq_set_type(dialog, index);
    seq_list_files(dialog);
}

void seq_read_settings(HWND dialog, RunSettings* s) {
    *s = RunSettings{};
    if (IsDlgButtonChecked(dialog, 314)) s->delay = -1;
    else if (IsDlgButtonChecked(dialog, 315)) {
        s->delay = seq_read_number(dialog, 316, 32767);
        // Zero would mean no wait at all, so an empty or zero entry becomes one second.
        if (s->delay < 1) s->delay = 1;
    }
    s->resize = IsDlgButtonChecked(dialog, 320) ? 1 : 0;
    s->fit = IsDlgButtonChecked(dialog, 213) && IsDlgButtonChecked(dialog, 210) ? 1 : 0;
    // An empty field gives 0, which makes seq_run take the window size from the first file.
    s->fixedWidth = seq_read_number(dialog, 214, int16_t(GetSystemMetrics(SM_CXSCREEN)));
    s->fixedHeight = seq_read_number(dialog, 216, int16_t(GetSystemMetrics(SM_CYSCREEN)));
    s->showErrors = IsDlgButtonChecked(dialog, 221) ? 1 : 0;
    s->refresh = IsDlgButtonChecked(dialog, 222) ? 1 : 0;
    s->cycle = IsDlgButtonChecked(dialog, 208) ? 1 : 0;
    s->hide = IsDlgButtonChecked(dialog, 207) ? 1 : 0;
}

// Call this only within a run, since it leaves VIEWER_DRAWING set. The flag is lowered while the
// child windows are told to refresh and their messages are pumped, then raised again.
void seq_refresh(const RunSettings& s) {
    if (!s.refresh || !ViewerFlag(VIEWER_PAINT_PENDING)) return;
    ClearViewerFlag(VIEWER_DRAWING);
    ViewerBroadcastToClass(VIEWER_LOAD_CLASS, 0, GetMdiClient(), UM_REFRESH_CHILD, 0, 0);
    PumpMessages(0);
    ClearViewerFlag(VIEWER_PAINT_PENDING);
    SetViewerFlag(VIEWER_DRAWING);
}

bool seq_should_go_on(HWND view) { return !ViewerFlag(VIEWER_STOP) && !s_dialogGone && IsWindow(view); }

// The wait after a shown file: every message of the task is let through,
// so the timer, a key or a click reach their windows whatever the
// background setting; Stop, a quit, or a window gone end it. 1, or 2 when
// the run is to stop.
int16_t seq_wait(HWND dialog, HWND view, int16_t delay) {
    if (delay == 0) {
        // Even without a delay messages are pumped once per file, otherwise Stop could not be
        // noticed.
        int16_t r = PumpMessages(ViewerFlag(VIEWER_BACKGROUND) ? 0 : view);
        return r == 0 || !seq_should_go_on(view) ? 2 : 1;
    }
    uint16_t flag = delay < 0 ? VIEWER_WAIT_INPUT : VIEWER_WAIT_TIMER;
    SetViewerFlag(flag);
    if (delay > 0) {
        GetViewerSettings()->sequenceCountdown = delay;
        // Without a timer nothing would ever clear the flag, so a failed start ends the wait at
        // once.
        if (!SetTimer(dialog, kWaitTimer, 1000, nullptr)) ClearViewerFlag(flag);
    }
    int16_t r = 1;
    // The message handlers end the wait by clearing the flag, so it is tested again after each
    // pump. WaitMessage sleeps while the queue is empty instead of spinning.
    while (ViewerFlag(flag) && seq_should_go_on(view)) {
        MSG peek;
        if (!PeekMessage(&peek, 0, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        r = PumpMessages(0);
        if (r == 0) break;
    }
    ClearViewerFlag(flag);
    if (delay > 0 && !s_dialogGone) KillTimer(dialog, kWaitTimer);
    return r == 0 || !seq_should_go_on(view) ? 2 : 1;
}

void seq_run(HWND dialog) {
    RunSettings s;
    seq_read_settings(dialog, &s);
    HWND list = GetDlgItem(dialog, 201);
    int count = int(SendMessage(list, LB_GETSELCOUNT, 0, 0));
    if (count <= 0) {
        if (MessageBox(dialog, "No files selected, view all files?", "Question", MB_YESNO) != IDYES) return;
        // The message box pumps messages, so the dialog may have gone before the answer comes.
        if (s_dialogGone || !IsWindow(list)) return;
        SendMessage(list, WM_SETREDRAW, FALSE, 0);
        // Selects items until the index runs past the end and LB_SETSEL fails; on an empty list
        // that is index 0.
        for (int i = 0; SendMessage(list, LB_SETSEL, TRUE, i) != LB_ERR; ++i) {
        }
        SendMessage(list, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list, nullptr, TRUE);
        count = int(SendMessage(list, LB_GETSELCOUNT, 0, 0));
        if (count <= 0) return;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(count) * sizeof(uint16_t));
    auto* indices = block ? static_cast<uint16_t*>(GlobalLock(block)) : nullptr;
    if (!indices) {
        if (block) GlobalFree(block);
        return;
    }
    count = int(SendMessage(list, LB_GETSELITEMS, WPARAM(count), PtrToLParam(indices)));
    // The names are taken now: the list box may go with the dialog.
    char (*names)[256] = count > 0 ? new (std::nothrow) char[count][256] : nullptr;
    for (int i = 0; names && i < count; ++i) {
        names[i][0] = 0;
        // A name needs room for its final zero, so 255 characters is the limit. Longer ones stay
        // empty and are passed over in the loop below.
        if (SendMessage(list, LB_GETTEXTLEN, indices[i], 0) < 256)
            SendMessage(list, LB_GETTEXT, indices[i], PtrToLParam(names[i]));
    }
    GlobalUnlock(block);
    GlobalFree(block);
    if (!names) return;

    ImageFileInfo info{};
    // The window size comes from the fixed fields if both are set, else from the first file, else
    // it is 500 x 500.
    if (s.fixedWidth >= 1 && s.fixedHeight >= 1) {
        info.width = s.fixedWidth;
        info.height = s.fixedHeight;
    } else if (ProbeImageForViewer(names[0], &info) != 1 || info.width < 1 || info.height < 1) {
        info.width = info.height = 500;
    }
    HWND view = CreateViewWindow(GetFrameWindow(), "Image Sequence", &info);
    if (!view) {
        delete[] names;
        return;
    }
    s_runActive = true;
    if (s.hide) ShowWindow(dialog, SW_HIDE);
    SetViewerFlag(VIEWER_DRAWING);
    ClearViewerFlag(VIEWER_STOP);
    // Passed to LoadIntoViewWindow as 1 until a first file has been shown, and as 0 from then on.
    int16_t white = 1;
    seq_refresh(s);
    for (;;) {
        int16_t state = 0, shown = 0;
        for (int i = 0; i < count && seq_should_go_on(view); ++i) {
            if (!names[i][0]) continue;
            ImageFileInfo fi{};
            if (ProbeImageForViewer(names[i], &fi) != 1) continue;
            char title[300];
            std::snprintf(title, sizeof title, "Sequence: %.256s", names[i]);
            SetWindowText(view, title);
            int16_t r = LoadIntoViewWindow(view, names[i], &fi, s.resize, s.fit, white, s.showErrors, 0);
            SetViewerFlag(VIEWER_DRAWING);
            // After a stop, continue leads to the loop condition, which ends the pass; after a
            // mere load failure the next file is tried.
            if (r < 1 || !seq_should_go_on(view)) continue;
            white = 0;
            ++shown;
            state = seq_wait(dialog, view, s.delay);
            seq_refresh(s);
        }
        // A pass that showed nothing ends the run.
        if (!(state == 1 && shown > 0 && s.cycle && seq_should_go_on(view))) break;
    }
    delete[] names;
    ClearViewerFlag(VIEWER_DRAWING | VIEWER_WAIT_INPUT | VIEWER_WAIT_TIMER);
    DestroyMdiChild(view);
    // Must be cleared before DestroyWindow below, or WM_DESTROY would take this for a dialog lost
    // during a run and set VIEWER_STOP.
    s_runActive = false;
    RefreshPostponedPaints();
    if (!s_dialogGone) {
        if (s_closeAfterRun) {
            SetSequenceDialog(0);
            DestroyWindow(dialog);
        } else {
            ShowWindow(dialog, SW_SHOW);
        }
    }
    s_closeAfterRun = false;
    EndDrawingCheckClose();
}

// During a run the dialog is not destroyed here, because seq_run is still on the call stack and
// uses it. Clearing the wait flags lets the current wait end promptly.
void seq_close_request(HWND dialog) {
    if (s_runActive) {
        SetViewerFlag(VIEWER_STOP);
        ClearViewerFlag(VIEWER_WAIT_INPUT | VIEWER_WAIT_TIMER);
        s_closeAfterRun = true;
        return;
    }
    SetSequenceDialog(0);
    DestroyWindow(dialog);
}

void seq_command(HWND dialog, WORD id, WORD code) {
    // Tested ahead of the guard below, so this button also works during a run.
    if (id == 224) {
        seq_close_request(dialog);
        return;
    }
    if (ViewerFlag(VIEWER_WAIT_INPUT) || ViewerFlag(VIEWER_WAIT_TIMER) || s_runActive) return;
    switch (id) {
    case 205:
        if (code == LBN_DBLCLK) {
            char entry[260];
            // A nonzero result means the entry is a directory, and its name comes back ready to be
            // used as a path.
            if (DlgDirSelect(dialog, entry, 205)) {
                seq_list_directories(dialog, entry);
                seq_list_files(dialog);
            }
        }
        break;
    case 206:
        if (code == CBN_SELCHANGE) {
            char entry[16];
            if (DlgDirSelectComboBox(dialog, entry, 206)) {
                seq_list_directories(dialog, entry);
                seq_list_files(dialog);
            }
        }
        break;
    case 217:
        if (code == CBN_SELCHANGE) {
            int sel = int(SendDlgItemMessage(dialog, 217, CB_GETCURSEL, 0, 0));
            if (sel >= 0 && sel <= 9) {
                SetFileTypeIndex(int16_t(sel));
                seq_set_type(dialog, int16_t(sel));
                seq_list_files(dialog);
            }
        }
        break;
    case 213:
        EnableWindow(GetDlgItem(dialog, 210), TRUE);
        EnableWindow(GetDlgItem(dialog, 212), TRUE);
        break;
    case 320:
        EnableWindow(GetDlgItem(dialog, 210), FALSE);
        EnableWindow(GetDlgItem(dialog, 212), FALSE);
        break;
    case 214:
    case 216:
        // Typing a size switches the choice from 320 to 213 and enables the buttons that go with
        // it.
        if (code == EN_UPDATE) {
            CheckDlgButton(dialog, 213, 1);
            CheckDlgButton(dialog, 320, 0);
            EnableWindow(GetDlgItem(dialog, 210), TRUE);
            EnableWindow(GetDlgItem(dialog, 212), TRUE);
        }
        break;
    case 220: {
        HWND list = GetDlgItem(dialog, 201);
        int n = int(SendMessage(list, LB_GETCOUNT, 0, 0));
        // The information dialog is modal and pumps messages, so the list is checked for existence
        // on each round.
        for (int i = 0; i < n && IsWindow(list); ++i) {
            if (SendMessage(list, LB_GETSEL, WPARAM(i), 0) <= 0) continue;
            char name[256];
            if (SendMessage(list, LB_GETTEXTLEN, WPARAM(i), 0) >= LRESULT(sizeof name)) continue;
            SendMessage(list, LB_GETTEXT, WPARAM(i), PtrToLParam(name));
            ImageFileInfo info{};
            if (ProbeImageForViewer(name, &info) == 1)
                DialogBoxParam(GetViewerInstance(), "Information", dialog, FileInfoDlgProc, PtrToLParam(&info));
        }
        break;
    }
    case 323:
        seq_run(dialog);
        break;
    default:
        break;
    }
}

}  // namespace

bool SequenceRunActive() { return s_runActive; }

// The buffer needs at least 24 bytes, the length of the first pattern with its final zero. An
// index outside 0..9 leaves it unchanged, so callers should fill it beforehand.
void GetFileTypePattern(int16_t index, char* buffer) {
    if (index < 0 || index > 9) return;
    std::strcpy(buffer, kSequencePatterns[index]);
}

// The list holds pairs of zero-terminated strings and ends with an empty one. The first of each
// pair is added and the second skipped: "A", "*.a", "B", "*.b" adds A and B.
void FillTypeCombo(HWND dialog, int id, const char* list, int names) {
    const char* p = list;
    for (int i = 0; *p && i < names; ++i) {
        char name[257];
        std::snprintf(name, sizeof name, "%s", p);
        SendDlgItemMessage(dialog, id, CB_ADDSTRING, 0, PtrToLParam(name));
        p += std::strlen(p) + 1;
        p += std::strlen(p) + 1;
    }
}

// LB_DIR appends, so the box is emptied once and then filled pattern by pattern. Empty pieces and
// those over 63 characters are skipped: "*.CMP;;*.JPG" makes two requests.
void ListFilesByPatterns(HWND dialog, int id, const char* patterns, UINT attributes) {
    SendDlgItemMessage(dialog, id, LB_RESETCONTENT, 0, 0);
    char one[64];
    const char* p = patterns;
    while (*p) {
        size_t n = std::strcspn(p, ";");
        if (n > 0 && n < sizeof one) {
            std::memcpy(one, p, n);
            one[n] = 0;
            SendDlgItemMessage(dialog, id, LB_DIR, attributes, PtrToLParam(one));
        }
        p += n;
        if (*p == ';') ++p;
    }
}

BOOL SEQUENCEDLGPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        // These statics outlive a dialog, so a new one must not inherit the state of the last.
        s_dialogGone = false;
        s_closeAfterRun = false;
        seq_init(dialog);
        return TRUE;
    case WM_COMMAND:
        seq_command(dialog, WORD(wParam), HIWORD(DWORD(lParam)));
        return TRUE;
    case WM_KEYDOWN:
        ClearViewerFlag(VIEWER_WAIT_INPUT);
        return TRUE;
    case WM_CHAR:
        if (wParam == 13) MessageBeep(0);
        return TRUE;
    case WM_TIMER:
        if (ViewerFlag(VIEWER_WAIT_TIMER)) {
            ViewerSettings* s = GetViewerSettings();
            // The tick that finds the count at zero or below ends the wait; earlier ticks just
            // lower it.
            if (s->sequenceCountdown <= 0) {
                ClearViewerFlag(VIEWER_WAIT_TIMER);
                KillTimer(dialog, kWaitTimer);
            } else {
                --s->sequenceCountdown;
            }
        }
        return TRUE;
    case WM_CLOSE:
        seq_close_request(dialog);
        return TRUE;
    case WM_DESTROY:
        // Destroyed under a run (the frame went): the run sees it and stops.
        if (s_runActive) {
            s_dialogGone = true;
            SetViewerFlag(VIEWER_STOP);
        }
        // The registered handle is cleared only if it is this dialog; seq_close_request may have
        // cleared it already.
        if (GetSequenceDialog() == dialog) SetSequenceDialog(0);
        ClearViewerFlag(VIEWER_BUSY);
        return FALSE;
    default:
        return FALSE;
    }
}
