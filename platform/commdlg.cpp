// The common file dialog: filters, the file and directory lists over the
// DOS view, the drive list, validation boxes, and the hook that sees each
// message before the dialog's own handling.
#include "platform/commdlg.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/dlgint.h"
#include "platform/internal.h"

namespace {

// Runs the modal open and save dialogs. run() builds a FileDlg on its stack and leaves it in
// s_pending; the dialog procedure takes it on WM_INITDIALOG and files it in s_dialogs under the
// window, where later messages find it. Browsing really changes the DOS current directory: the
// lists, the path text and the final path are read from it, so run() notes the starting directory
// and goes back there after a cancel. on_ok checks the typed name and writes the result into the
// caller's record, while s_error keeps the failure code for CommDlgExtendedError.
struct FileDlg {
    // The caller's record, borrowed for the length of the call; on_ok writes the chosen path and
    // its offsets straight into it.
    OPENFILENAME* ofn;
    bool save;
    std::vector<std::pair<std::string, std::string>> filters;   // name, pattern
    std::string pattern;     // the pattern the file list shows
    char start_dir[OFS_MAXPATHNAME];
};
// Points at records on run()'s stack and does not own them, so run() must drop its entries before
// it returns.
std::map<HWND, FileDlg*> s_dialogs;
// Reset at the start of a call, so a plain cancel leaves 0 and a failure leaves its code.
DWORD s_error = 0;
FileDlg* s_pending = nullptr;   // the dialog being created, until WM_INITDIALOG

bool has_wildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string item_text(HWND dlg, int id) {
    char buf[300];
    GetDlgItemText(dlg, id, buf, sizeof buf);
    return buf;
}

// The file list for the current pattern (";" separates several), the
// directory list and the directory text.
void fill_lists(HWND dlg, FileDlg* d) {
    HWND files = GetDlgItem(dlg, lst1);
    if (files) {
        SendMessage(files, WM_SETREDRAW, FALSE, 0);
        SendMessage(files, LB_RESETCONTENT, 0, 0);
        size_t at = 0;
        // Takes the pieces between semicolons: "*.txt;*.doc" gives "*.txt" (at 0, end 5), then
        // "*.doc" (at 6, no end, so the loop stops). A trailing semicolon leaves at equal to the
        // size, and the empty piece is skipped.
        while (at <= d->pattern.size()) {
            size_t end = d->pattern.find(';', at);
            std::string one = d->pattern.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!one.empty()) ControlDirFill(files, LB_ADDSTRING, 0, one.c_str());
            if (end == std::string::npos) break;
            at = end + 1;
        }
        SendMessage(files, WM_SETREDRAW, TRUE, 0);
    }
    if (HWND dirs = GetDlgItem(dlg, lst2)) {
        SendMessage(dirs, LB_RESETCONTENT, 0, 0);
        // Directories are listed with "*.*" whatever the file filter says, or a filter such as
        // "*.txt" would hide the way to other directories.
        ControlDirFill(dirs, LB_ADDSTRING, DDL_DIRECTORY | DDL_EXCLUSIVE, "*.*");
    }
    char cwd[OFS_MAXPATHNAME];
    if (DosGetCurrentDirectory(cwd, sizeof cwd)) SetDlgItemText(dlg, stc1, lower(cwd).c_str());
}

// Changes to a directory (or drive) typed or picked; false when it does not exist.
bool change_to(const std::string& where) { return DosChangeTo(where) == 0; }

void box(HWND dlg, const std::string& text) {
    char caption[128];
    GetWindowText(dlg, caption, sizeof caption);
    MessageBox(dlg, text.c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
}

// OK: a pattern refilters, a directory is entered, a file ends the dialog.
void on_ok(HWND dlg, FileDlg* d) {
    std::string name = item_text(dlg, edt1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) return;
    // The separator stays with the directory: "c:\docs\a*.txt" splits into "c:\docs\" and
    // "a*.txt", and "c:\x.txt" keeps "c:\", the root, rather than "c:".
    size_t cut = name.find_last_of("\\:");
    std::string dir = cut == std::string::npos ? "" : name.substr(0, cut + 1);
    std::string file = cut == std::string::npos ? name : name.substr(cut + 1);
    if (has_wildcards(file)) {
        if (!dir.empty() && !change_to(dir)) {
            box(dlg, name + "\nPath not found.");
            return;
        }
        d->pattern = file;
        SetDlgItemText(dlg, edt1, file.c_str());
        fill_lists(dlg, d);
        return;
    }
    // The checks below change directory as they go; this is the way back when the name is refused
    // and the dialog stays open.
    char saved[OFS_MAXPATHNAME];
    DosGetCurrentDirectory(saved, sizeof saved);
    // A name without wildcards may still be a directory, and trying to enter it is the test. On
    // success the move has already happened, so only the edit text and the lists need refreshing.
    if (!file.empty() && change_to(name)) {   // a directory
        SetDlgItemText(dlg, edt1, d->pattern.c_str());
        fill_lists(dlg, d);
        return;
    }
    if (!dir.empty() && !change_to(dir)) {
        if (d->ofn->Flags & OFN_PATHMUSTEXIST) {
            box(dlg, name + "\nPath not found.");
            return;
        }
    }
    std::string probe = file;
    if (!DosIsValidName(probe.c_str())) {
        box(dlg, name + "\nInvalid file name.");
        // Without this the current directory would no longer match the lists still on screen.
        change_to(saved);
        return;
    }
    char cwd[OFS_MAXPATHNAME];
    DosGetCurrentDirectory(cwd, sizeof cwd);
    std::string full = cwd;
    // A root such as "c:\" already ends in a backslash; adding another would double it.
    if (full.back() != '\\') full += '\\';
    full += file;
    OFSTRUCT of;
    // OF_EXIST opens the file and closes it again, so this tests for existence and leaves no
    // handle to release.
    if ((d->ofn->Flags & OFN_FILEMUSTEXIST) && OpenFile(full.c_str(), &of, OF_EXIST) == HFILE_ERROR) {
        box(dlg, name + "\nFile not found.");
        change_to(saved);
        return;
    }
    full = lower(full);
    OPENFILENAME* o = d->ofn;
    // The extra 1 is the terminating zero. Ending with 0 makes run() return FALSE and restore the
    // directory as for a cancel; the error code tells the two apart.
    if (o->lpstrFile == nullptr || full.size() + 1 > o->nMaxFile) {
        s_error = FNERR_BUFFERTOOSMALL;
        EndDialog(dlg, 0);
        return;
    }
    std::memcpy(o->lpstrFile, full.c_str(), full.size() + 1);
    // For "c:\docs\readme.txt" the name starts at 8, the dot is at 14 and the extension offset is
    // 15. Without a dot the extension offset is the length of the path, which points at the
    // terminating zero.
    size_t name_at = full.find_last_of('\\') + 1;
    o->nFileOffset = WORD(name_at);
    size_t dot = full.find('.', name_at);
    o->nFileExtension = WORD(dot == std::string::npos ? full.size() : dot + 1);
    if (o->lpstrFileTitle && o->nMaxFileTitle > 0) {
        std::string title = full.substr(name_at);
        if (title.size() + 1 <= o->nMaxFileTitle) std::memcpy(o->lpstrFileTitle, title.c_str(), title.size() + 1);
    }
    EndDialog(dlg, 1);
}

void on_init(HWND dlg, FileDlg* d) {
    OPENFILENAME* o = d->ofn;
    if (o->lpstrTitle) SetWindowText(dlg, o->lpstrTitle);
    // Must come before fill_lists, which reads the current directory.
    if (o->lpstrInitialDir && o->lpstrInitialDir[0]) change_to(o->lpstrInitialDir);
    if (o->Flags & OFN_HIDEREADONLY) ShowWindow(GetDlgItem(dlg, chx1), SW_HIDE);
    if (!(o->Flags & OFN_SHOWHELP)) ShowWindow(GetDlgItem(dlg, pshHelp), SW_HIDE);
    // Walks pairs of zero-terminated strings packed one after another, stepping over each string
    // and its zero. An empty name ends the list, and at most 64 pairs are taken.
    for (const char* p = o->lpstrFilter; p && *p && d->filters.size() < 64;) {
        std::string name = p;
        p += name.size() + 1;
        std::string pattern = p;
        p += pattern.size() + 1;
        d->filters.emplace_back(name, pattern);
        // An empty pattern may be the list's final zero after a name without a partner; reading on
        // would run past the end of the caller's string.
        if (pattern.empty()) break;
    }
    size_t index = o->nFilterIndex >= 1 && o->nFilterIndex <= d->filters.size() ? o->nFilterIndex - 1 : 0;
    for (const auto& f : d->filters) SendDlgItemMessage(dlg, cmb1, CB_ADDSTRING, 0, PtrToLParam(f.first.c_str()));
    if (!d->filters.empty()) {
        SendDlgItemMessage(dlg, cmb1, CB_SETCURSEL, WPARAM(index), 0);
        d->pattern = d->filters[index].second;
    }
    if (d->pattern.empty()) d->pattern = "*.*";
    std::string initial = o->lpstrFile ? o->lpstrFile : "";
    if (has_wildcards(initial)) d->pattern = initial;   // a pattern in the file field filters too
    // A plain file name is shown as it is while the list still uses the filter's pattern; with no
    // name the edit field shows the pattern itself.
    SetDlgItemText(dlg, edt1, initial.empty() ? d->pattern.c_str() : initial.c_str());
    SendDlgItemMessage(dlg, cmb2, CB_ADDSTRING, 0, PtrToLParam("c:"));
    SendDlgItemMessage(dlg, cmb2, CB_SETCURSEL, 0, 0);
    fill_lists(dlg, d);
}

void on_command(HWND dlg, FileDlg* d, WPARAM id, WORD code) {
    switch (id) {
    case IDOK: on_ok(dlg, d); return;
    case IDCANCEL: EndDialog(dlg, 0); return;
    case lst1:
        if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
            int i = int(SendDlgItemMessage(dlg, lst1, LB_GETCURSEL, 0, 0));
            char t[64];
            // LB_GETTEXTLEN does not count the terminating zero, so the length must be below 64.
            // An index of -1 means nothing is selected.
            if (i >= 0 && SendDlgItemMessage(dlg, lst1, LB_GETTEXTLEN, WPARAM(i), 0) < LRESULT(sizeof t)) {
                SendDlgItemMessage(dlg, lst1, LB_GETTEXT, WPARAM(i), PtrToLParam(t));
                SetDlgItemText(dlg, edt1, t);
                // The name is in the edit field by now, and on_ok reads it from there; a double
                // click is therefore a selection followed by OK.
                if (code == LBN_DBLCLK) on_ok(dlg, d);
            }
        }
        return;
    case lst2:
        if (code == LBN_DBLCLK) {
            char t[64];
            // DlgDirSelect removes the brackets, so "[docs]" arrives as "docs\", relative to the
            // current directory.
            if (DlgDirSelect(dlg, t, lst2) && change_to(t)) fill_lists(dlg, d);
        }
        return;
    case cmb1:
        if (code == CBN_SELCHANGE) {
            // The hook ran first and may have rewritten the name; the name
            // follows the new filter only when it still shows the old one.
            int i = int(SendDlgItemMessage(dlg, cmb1, CB_GETCURSEL, 0, 0));
            if (i < 0 || size_t(i) >= d->filters.size()) return;
            std::string old = d->pattern;
            d->pattern = d->filters[size_t(i)].second;
            if (item_text(dlg, edt1) == old) SetDlgItemText(dlg, edt1, d->pattern.c_str());
            fill_lists(dlg, d);
        }
        return;
    case cmb2:
        if (code == CBN_SELCHANGE) {
            char t[8];
            GetDlgItemText(dlg, cmb2, t, sizeof t);
            if (change_to(t)) fill_lists(dlg, d);
        }
        return;
    }
}

BOOL CALLBACK_filedlg(HWND dlg, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_INITDIALOG) {
        FileDlg* d = s_pending;
        // Cleared before on_init and the hook run, so that a dialog created by either does not
        // pick up this record.
        s_pending = nullptr;
        if (d == nullptr) return TRUE;
        s_dialogs[dlg] = d;
        on_init(dlg, d);
        // The hook sees the finished dialog, with the record's address.
        if ((d->ofn->Flags & OFN_ENABLEHOOK) && d->ofn->lpfnHook)
            return BOOL(d->ofn->lpfnHook(dlg, WM_INITDIALOG, w, PtrToLParam(d->ofn)));
        return TRUE;
    }
    auto it = s_dialogs.find(dlg);
    // Messages sent before WM_INITDIALOG or after WM_DESTROY have no record and get the default
    // handling.
    if (it == s_dialogs.end()) return FALSE;
    FileDlg* d = it->second;
    if ((d->ofn->Flags & OFN_ENABLEHOOK) && d->ofn->lpfnHook) {
        if (d->ofn->lpfnHook(dlg, m, w, l)) return TRUE;
        // The hook may have ended the dialog or destroyed its window, so both the window and its
        // map entry are checked again before the message is handled.
        if (!IsWindow(dlg) || s_dialogs.find(dlg) == s_dialogs.end()) return TRUE;
    }
    switch (m) {
    case WM_COMMAND:
        on_command(dlg, d, w, HIWORD(DWORD(l)));
        return TRUE;
    case WM_DESTROY:
        // The entry goes with the window; FALSE lets the default handling of the message go on.
        s_dialogs.erase(dlg);
        return FALSE;
    }
    return FALSE;
}

// The dialog used without a program template.
const DialogItemTemplate kDefaultItems[] = {
    {"Static", WORD(stc3), "File &Name:", WS_VISIBLE, 6, 6, 76, 10},
    {"Edit", WORD(edt1), "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 16, 90, 12},
    {"ListBox", WORD(lst1), "", WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY, 6, 32, 90, 68},
    {"Static", WORD(stc2), "&Directories:", WS_VISIBLE, 110, 6, 92, 9},
    {"Static", WORD(stc1), "", WS_VISIBLE | SS_NOPREFIX, 110, 18, 92, 9},
    {"ListBox", WORD(lst2), "", WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY, 110, 32, 92, 68},
    {"Static", WORD(stc4), "List Files of &Type:", WS_VISIBLE, 6, 104, 90, 9},
    {"ComboBox", WORD(cmb1), "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 6, 114, 90, 36},
    {"ComboBox", WORD(cmb2), "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 110, 114, 92, 36},
    {"Button", IDOK, "OK", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 208, 6, 50, 14},
    {"Button", IDCANCEL, "Cancel", WS_VISIBLE | WS_TABSTOP, 208, 24, 50, 14},
    {"Button", WORD(pshHelp), "&Help", WS_VISIBLE | WS_TABSTOP, 208, 46, 50, 14},
};
const DialogTemplate kDefault{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 36, 24, 264, 134, "Open", "Helv", 8,
                              kDefaultItems, int(sizeof kDefaultItems / sizeof kDefaultItems[0])};

BOOL run(OPENFILENAME* ofn, bool save) {
    s_error = 0;
    if (ofn == nullptr) {
        s_error = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    const DialogTemplate* tmpl = &kDefault;
    if (ofn->Flags & OFN_ENABLETEMPLATE) {
        tmpl = static_cast<const DialogTemplate*>(FindResourceData(ofn->hInstance, RT_DIALOG, ofn->lpTemplateName));
        if (tmpl == nullptr) {
            s_error = CDERR_FINDRESFAILURE;
            return FALSE;
        }
    }
    // A local is enough because the dialog call below returns only when the dialog is over.
    FileDlg d{ofn, save, {}, {}, {}};
    DosGetCurrentDirectory(d.start_dir, sizeof d.start_dir);
    s_pending = &d;
    int r = DialogBoxIndirectParam(ofn->hInstance, tmpl, ofn->hwndOwner, CALLBACK_filedlg, 0);
    // Still set if creation failed before WM_INITDIALOG; left alone it would point at a dead
    // local.
    s_pending = nullptr;
    for (auto it = s_dialogs.begin(); it != s_dialogs.end();)
        it = it->second == &d ? s_dialogs.erase(it) : std::next(it);
    if (r == -1) s_error = CDERR_DIALOGFAILURE;
    // Cancelled: the directory is as it was; chosen, it stays where the file is.
    if (r != 1) {
        DosChangeDirectory(d.start_dir);
        return FALSE;
    }
    if (ofn->Flags & OFN_NOCHANGEDIR) DosChangeDirectory(d.start_dir);
    return TRUE;
}

}  // namespace

BOOL GetOpenFileName(OPENFILENAME* ofn) { return run(ofn, false); }
BOOL GetSaveFileName(OPENFILENAME* ofn) { return run(ofn, true); }
DWORD CommDlgExtendedError() { return s_error; }
