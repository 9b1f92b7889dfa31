// What the predefined control classes share: the control record, painting and
// text helpers, class registration and directory listings.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "platform/ctlint.h"

namespace {
// Only the control classes' windows carry a Ctl; dialogs and others keep records of their own.
bool ctl_class_of(const Wnd* w) {
    // Compares the procedure stored in the class, not a class name, so a program's own class with
    // another procedure does not count as a control.
    const WndClass* c = WndClassAt(w->cls);
    WNDPROC p = c ? c->wc.lpfnWndProc : nullptr;
    return p == ButtonWindowProc || p == StaticWindowProc || p == EditWindowProc || p == ListBoxWindowProc ||
           p == ComboBoxWindowProc || p == ScrollBarWindowProc;
}
}  // namespace

// Gives null for a dead handle, a window without a record, or a window of another class, whose
// extension holds a different type and must not be cast to Ctl.
Ctl* ctl(HWND h) {
    Wnd* w = WndGet(h);
    return w && w->extension && ctl_class_of(w) ? static_cast<Ctl*>(w->extension.get()) : nullptr;
}

// Creates the record on first use and keeps one that is already there. The class is not checked
// here, so call it only for control windows; ctl_common does so on WM_NCCREATE.
Ctl* ctl_attach(HWND h) {
    Wnd* w = WndGet(h);
    if (w == nullptr) return nullptr;
    if (!w->extension) w->extension = std::make_shared<Ctl>();
    return static_cast<Ctl*>(w->extension.get());
}

DWORD ctl_style(HWND h) { return DWORD(GetWindowLong(h, GWL_STYLE)); }
DWORD ctl_kind(HWND h) { return ctl_style(h) & 0x0F; }

std::string ctl_text(HWND h) {
    Wnd* w = WndGet(h);
    return w ? w->title : std::string();
}

void ctl_set_text(HWND h, const std::string& s) {
    if (Wnd* w = WndGet(h)) w->title = s;
    InvalidateRect(h, nullptr, TRUE);
}

// Prepares the DC in an order that matters: font and transparent mode first, then WM_CTLCOLOR, so
// that the parent can change them. The caller paints and must call EndPaint with the same ps;
// client may be null.
HDC ctl_paint_begin(HWND h, PAINTSTRUCT* ps, WORD type, HBRUSH* brush, RECT* client) {
    HDC dc = BeginPaint(h, ps);
    if (client) GetClientRect(h, client);
    Ctl* c = ctl(h);
    if (c && c->font) SelectObject(dc, c->font);
    SetBkMode(dc, TRANSPARENT);
    HWND parent = GetParent(h);
    // The control handle travels in the low word and the control type in the high word. A result
    // of 0, or having no parent, falls back to the default brush.
    HBRUSH b = parent ? HBRUSH(SendMessage(parent, WM_CTLCOLOR, dc, MAKELONG(h, type))) : 0;
    if (b == 0) b = HBRUSH(DefWindowProc(h, WM_CTLCOLOR, dc, MAKELONG(h, type)));
    *brush = b;
    // Comes after WM_CTLCOLOR so that the grey of a disabled control wins over a text colour set
    // by the parent.
    if (!IsWindowEnabled(h)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    return dc;
}

HDC ctl_paint_filled(HWND h, PAINTSTRUCT* ps, WORD type, RECT* rc) {
    HBRUSH b;
    HDC dc = ctl_paint_begin(h, ps, type, &b, rc);
    FillRect(dc, rc, b);
    return dc;
}

// l carries a packed pointer to a MSG, and may be null; only a key press of Enter or Esc gives
// true.
bool ctl_asks_enter_or_esc(LPARAM l) {
    const MSG* m = static_cast<const MSG*>(LParamToPtr(l));
    return m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE);
}

// Measures on a temporary memory DC, so it works outside painting. The control's font is selected
// first, otherwise the DC's default font would be measured. The result is at least 1.
int ctl_line_height(HWND h) {
    HDC dc = CreateCompatibleDC(0);
    Ctl* c = ctl(h);
    if (c && c->font) SelectObject(dc, c->font);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    DeleteDC(dc);
    return std::max<int>(1, tm.tmHeight);
}

// Width in pixels of the first n characters; n beyond the end means the whole string.
// GetTextExtent packs the width in the low word and the height in the high word.
int ctl_text_width(HWND h, const std::string& s, size_t n) {
    HDC dc = CreateCompatibleDC(0);
    Ctl* c = ctl(h);
    if (c && c->font) SelectObject(dc, c->font);
    int w = LOWORD(GetTextExtent(dc, s.c_str(), int(std::min(n, s.size()))));
    DeleteDC(dc);
    return w;
}

// Control procedures call this first. True means the message is finished and *r is its result;
// false means the class goes on with it, even where something was done here, as for focus and
// enable changes, which only ask for a repaint.
bool ctl_common(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
    switch (m) {
    case WM_NCCREATE:
        ctl_attach(h);
        *r = DefWindowProc(h, m, w, l);
        return true;
    case WM_SETFONT:
        if (Ctl* c = ctl(h)) c->font = HFONT(w);
        *r = 0;
        return true;
    case WM_GETFONT:
        *r = ctl(h) ? ctl(h)->font : 0;
        return true;
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(h, nullptr, TRUE);
        *r = 0;
        return false;
    case WM_ERASEBKGND:
        *r = 1;   // each control fills its background while painting
        return true;
    }
    return false;
}

// ---- dialog manager helpers ------------------------------------------------------------------------------
void ControlNotify(HWND control, WORD code) {
    // SendMessage returns after the parent has handled the notification, and the parent may have
    // destroyed the control by then; callers must check the window before using it again.
    HWND parent = GetParent(control);
    if (parent) SendMessage(parent, WM_COMMAND, WPARAM(GetDlgCtrlID(control)), MAKELONG(control, code));
}

HFONT ControlFont(HWND control) {
    Ctl* c = ctl(control);
    return c ? c->font : 0;
}

bool ControlIsButtonKind(HWND window, DWORD kind) {
    Wnd* w = WndGet(window);
    const WndClass* c = w ? WndClassAt(w->cls) : nullptr;
    // The kind is the low four bits of the style. The class name is compared too, because other
    // classes give those bits another meaning.
    return c && strcasecmp(c->name.c_str(), "Button") == 0 && (w->style & 0x0F) == kind;
}

// Serves list boxes and combo boxes alike; add_message says which. Returns the index from the last
// successful add, LB_ERR if nothing was added, and LB_ERRSPACE as soon as an add fails.
LRESULT ControlDirFill(HWND list, UINT add_message, UINT attributes, LPCSTR pattern) {
    if (pattern == nullptr || !IsWindow(list)) return LB_ERR;
    LRESULT last = LB_ERR;
    auto add = [&](const std::string& s) {
        LRESULT r = SendMessage(list, add_message, 0, PtrToLParam(s.c_str()));
        if (r >= 0) last = r;
        return r >= 0;
    };
    // The directory, drive and exclusive bits steer this function and are kept out of the file
    // search.
    UINT file_attr = attributes & (DDL_READONLY | DDL_HIDDEN | DDL_SYSTEM | DDL_ARCHIVE);
    DosFindData f;
    if (!(attributes & DDL_EXCLUSIVE)) {
        for (int err = DosFindFirst(pattern, file_attr, &f); err == 0; err = DosFindNext(&f))
            if (!(f.attrib & _A_SUBDIR) && !add(f.name)) return LB_ERRSPACE;
    }
    if (attributes & DDL_DIRECTORY) {
        for (int err = DosFindFirst(pattern, _A_SUBDIR | file_attr, &f); err == 0; err = DosFindNext(&f)) {
            // A search with _A_SUBDIR also returns ordinary files, so these are dropped here, as
            // is the entry for the directory itself.
            if (!(f.attrib & _A_SUBDIR) || std::strcmp(f.name, ".") == 0) continue;
            if (!add("[" + std::string(f.name) + "]")) return LB_ERRSPACE;
        }
        // The parent entry whenever the pattern's directory is not a root.
        char cwd[OFS_MAXPATHNAME];
        std::string p = pattern;
        bool has_dir = p.find('\\') != std::string::npos || p.find(':') != std::string::npos;
        // A root such as "c:\" is 3 characters long, so anything longer has a parent. A pattern
        // with its own path is left out because the current directory says nothing about it.
        if (!has_dir && DosGetCurrentDirectory(cwd, sizeof cwd) && std::strlen(cwd) > 3) {
            bool listed = false;
            int count = int(SendMessage(list, add_message == LB_ADDSTRING ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
            char text[300];
            // The search may already have returned "..", so the list is scanned to avoid a second
            // "[..]". An entry too long for the buffer cannot be it and is skipped.
            for (int i = 0; i < count && !listed; ++i) {
                UINT len_msg = add_message == LB_ADDSTRING ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
                if (SendMessage(list, len_msg, WPARAM(i), 0) >= LRESULT(sizeof text)) continue;
                SendMessage(list, add_message == LB_ADDSTRING ? LB_GETTEXT : CB_GETLBTEXT, WPARAM(i), PtrToLParam(text));
                listed = std::strcmp(text, "[..]") == 0;
            }
            if (!listed && !add("[..]")) return LB_ERRSPACE;
        }
    }
    if (attributes & DDL_DRIVES) {
        // Only drive C: exists in the DOS view.
        if (!add("[-c-]")) return LB_ERRSPACE;
    }
    return last;
}

void ControlsRegisterClasses() {
    static bool s_registered = false;
    if (s_registered) return;
    // Set before registering, so a second call returns at once and does not register the classes
    // again.
    s_registered = true;
    struct Def {
        const char* name;
        WNDPROC proc;
        UINT style;
        LPCSTR cursor;
    };
    static const Def defs[] = {
        {"Button", ButtonWindowProc, CS_DBLCLKS, IDC_ARROW},
        {"Static", StaticWindowProc, 0, IDC_ARROW},
        {"Edit", EditWindowProc, CS_DBLCLKS, IDC_IBEAM},
        {"ListBox", ListBoxWindowProc, CS_DBLCLKS, IDC_ARROW},
        {"ComboBox", ComboBoxWindowProc, CS_DBLCLKS, IDC_ARROW},
        {"ScrollBar", ScrollBarWindowProc, 0, IDC_ARROW},
        {"#32770", DialogWindowProc, 0, IDC_ARROW},
        {"mdiclient", MdiClientWindowProc, 0, IDC_ARROW},
    };
    for (const Def& d : defs) {
        WNDCLASS wc{};
        wc.style = d.style;
        wc.lpfnWndProc = d.proc;
        wc.hCursor = LoadCursor(0, d.cursor);
        wc.lpszClassName = d.name;
        RegisterClass(&wc);
        int k = WndClassIndex(d.name);
        if (k >= 0) const_cast<WndClass*>(WndClassAt(k))->predefined = true;
    }
}

// ---- directory lists -----------------------------------------------------------------------------------------------
int ctl_dir_entry_class(const std::string& s) {
    // Sorts entries by their brackets: "[..]" is 1, a drive such as "[-c-]" is 3, another
    // directory such as "[docs]" is 2, and a plain file name is 0.
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        if (s == "[..]") return 1;
        if (s.size() == 5 && s[1] == '-' && s[3] == '-') return 3;
        return 2;
    }
    return 0;
}

namespace {
// Splits spec into a directory to change to (may be empty) and a file
// pattern; false when the pattern is not a valid DOS name pattern.
bool dir_split(const std::string& spec, std::string* dir, std::string* pattern) {
    // "c:\docs\*.txt" gives the directory "c:\docs\" and the pattern "*.txt"; a spec without a
    // separator leaves the directory empty.
    size_t cut = spec.find_last_of("\\:");
    *dir = cut == std::string::npos ? "" : spec.substr(0, cut + 1);
    *pattern = cut == std::string::npos ? spec : spec.substr(cut + 1);
    if (pattern->empty()) *pattern = "*.*";
    // The name check is run on a copy with wildcards replaced by a letter, so "*.txt" is tested as
    // "A.txt"; the pattern handed back keeps its wildcards.
    std::string probe = *pattern;
    for (char& ch : probe)
        if (ch == '*' || ch == '?') ch = 'A';
    return DosIsValidName(probe.c_str()) != 0;
}

// Returns 0 for success, and an empty directory counts as success without moving.
int dir_change(const std::string& dir) { return dir.empty() ? 0 : DosChangeTo(dir); }

// Changes the current directory and leaves it changed. Since the move comes first, ControlDirFill
// gets a bare pattern and can add the parent entry. A list_id or static_id of 0 skips that
// control.
int dir_list(HWND dialog, LPSTR spec, int list_id, int static_id, UINT attributes, bool combo) {
    if (spec == nullptr) return FALSE;
    std::string s = spec, dir, pattern;
    // A spec that names a directory (or drive) lists all of it.
    if (!s.empty() && s.find_first_of("*?") == std::string::npos && dir_change(s) == 0) {
        dir.clear();
        pattern = "*.*";
    } else {
        if (!dir_split(s, &dir, &pattern)) return FALSE;
        if (dir_change(dir) != 0) return FALSE;
    }
    if (list_id) {
        HWND list = GetDlgItem(dialog, list_id);
        if (list) {
            SendMessage(list, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
            ControlDirFill(list, combo ? CB_ADDSTRING : LB_ADDSTRING, attributes, pattern.c_str());
        }
    }
    if (static_id) {
        char cwd[OFS_MAXPATHNAME];
        if (DosGetCurrentDirectory(cwd, sizeof cwd)) {
            for (char* p = cwd; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
            SetDlgItemText(dialog, static_id, cwd);
        }
    }
    // The caller's buffer is known to hold only the string it came with, so the pattern is written
    // back only if it is no longer: "c:\*.txt" becomes "*.txt", while "c:" stays, as "*.*" would
    // need one character more.
    if (pattern.size() <= s.size()) std::memcpy(spec, pattern.c_str(), pattern.size() + 1);
    return TRUE;
}

// TRUE means a directory or drive was picked, FALSE a file or no selection. The two FALSE cases
// differ in out, which is cleared first and filled only for a file.
BOOL dir_select(HWND dialog, LPSTR out, int id, bool combo) {
    if (out) out[0] = 0;
    HWND list = GetDlgItem(dialog, id);
    if (list == 0 || out == nullptr) return FALSE;
    int i = int(SendMessage(list, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
    char text[300];
    if (i < 0 || SendMessage(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(i), 0) >= LRESULT(sizeof text)) return FALSE;
    SendMessage(list, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), PtrToLParam(text));
    std::string t = text;
    if (ctl_dir_entry_class(t) == 3) {
        // "[-c-]" has its letter at index 2 and becomes "c:"; 3 is the two characters and the
        // zero.
        std::snprintf(out, 3, "%c:", t[2]);
        return TRUE;
    }
    if (ctl_dir_entry_class(t) != 0) {
        // Drops the brackets and adds a backslash, so "[docs]" becomes "docs\" and a file name or
        // pattern can be appended directly.
        std::string name = t.substr(1, std::min<size_t>(t.size() - 2, 126)) + "\\";
        std::memcpy(out, name.c_str(), name.size() + 1);
        return TRUE;
    }
    // Names of a directory list fit 8.3; anything longer is cut.
    if (t.size() > 127) t.resize(127);
    std::memcpy(out, t.c_str(), t.size() + 1);
    return FALSE;
}
}  // namespace

int DlgDirList(HWND dialog, LPSTR spec, int list_id, int static_id, UINT attributes) {
    return dir_list(dialog, spec, list_id, static_id, attributes, false);
}
int DlgDirListComboBox(HWND dialog, LPSTR spec, int combo_id, int static_id, UINT attributes) {
    return dir_list(dialog, spec, combo_id, static_id, attributes, true);
}
BOOL DlgDirSelect(HWND dialog, LPSTR out, int list_id) { return dir_select(dialog, out, list_id, false); }
BOOL DlgDirSelectComboBox(HWND dialog, LPSTR out, int combo_id) { return dir_select(dialog, out, combo_id, true); }
