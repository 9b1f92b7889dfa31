// Shared by the predefined control classes; not for programs.
#pragma once

#include <string>
#include <vector>

#include "platform/dlgint.h"
#include "platform/wnd.h"

struct CtlItem {
    std::string text;
    DWORD data = 0;
    bool sel = false;
};

// The extension record every control carries.
struct Ctl {
    HFONT font = 0;
    // buttons
    int check = 0;
    bool pushed = false;
    bool tracking = false;
    // edits
    size_t caret = 0, anchor = 0;
    size_t limit = 30000;
    size_t first = 0;   // first visible character
    bool modified = false;
    // list boxes and combo boxes
    std::vector<CtlItem> items;
    int cur = -1;     // single selection
    int caret_i = 0;  // focus item
    int anchor_i = 0;
    int top = 0;
    int item_h = 0;
    bool dragging = false;   // list and edit: a mouse selection under way
    // combo boxes: the list (a pop-up of its own unless CBS_SIMPLE) and the edit
    HWND list = 0, edit = 0;
    HWND combo = 0;          // a combo's list: the combo it belongs to
    int drop_h = 0;          // the list's height as the template gives it
    bool dropped = false;
    bool arrow_down = false;
    int saved_cur = -1;      // the selection when the list dropped
};

inline constexpr size_t kCtlMaxItems = 32767;

Ctl* ctl(HWND h);
Ctl* ctl_attach(HWND h);
DWORD ctl_style(HWND h);
DWORD ctl_kind(HWND h);   // style & 0x0F
std::string ctl_text(HWND h);
void ctl_set_text(HWND h, const std::string& s);
// BeginPaint with the control's font and the colours its parent chooses; the client rectangle too.
HDC ctl_paint_begin(HWND h, PAINTSTRUCT* ps, WORD type, HBRUSH* brush, RECT* client = nullptr);
// The same, with the client rectangle filled with the parent's brush.
HDC ctl_paint_filled(HWND h, PAINTSTRUCT* ps, WORD type, RECT* rc);
// WM_GETDLGCODE's lParam asks about Enter or Esc (a dropped list takes those itself).
bool ctl_asks_enter_or_esc(LPARAM l);
int ctl_line_height(HWND h);
int ctl_text_width(HWND h, const std::string& s, size_t n);
// Common messages of every control: creation, font, enable and focus repaints;
// true when *r is the answer.
bool ctl_common(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r);
// A directory list entry: 0 a file name, 1 "[..]", 2 "[dir]", 3 "[-x-]" a drive.
int ctl_dir_entry_class(const std::string& s);

// A combo box's dropped list was clicked or released on an item (commit) or
// outside (cancel): the combo closes it.
void ComboCloseUp(HWND combo, bool commit);
// The dropped list's highlight moved to item i by the mouse.
void ComboTrack(HWND combo, int i);

LRESULT StaticWindowProc(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT ButtonWindowProc(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT EditWindowProc(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT ListBoxWindowProc(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT ComboBoxWindowProc(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT ScrollBarWindowProc(HWND h, UINT m, WPARAM w, LPARAM l);
