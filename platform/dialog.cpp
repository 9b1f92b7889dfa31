// The dialog manager: dialogs from templates in dialog units, the modal
// loop, keyboard navigation between controls, Enter and Esc, the dialog
// item helpers, and message boxes with the headless script.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dlgint.h"
#include "platform/menu.h"
#include "platform/modal.h"
#include "platform/testui.h"
#include "platform/wnd.h"

namespace {

// Creates dialogs from templates, runs the modal loop, moves the focus by keyboard and shows
// message boxes. dlg_create builds the window, ties a DlgState to it, adds the controls and sends
// WM_INITDIALOG; dlg_run then pumps messages through IsDialogMessage until EndDialog sets ended.
// DialogWindowProc offers messages to the program's procedure before DefDlgProc sees them. Since
// handlers can destroy the dialog, its state is looked up again or the window checked after such
// calls. Message boxes use the same path unless a scripted answer or the headless backend settles
// them first.
struct DlgState {
    DLGPROC proc = nullptr;
    bool modal = false;
    bool ended = false;
    int result = 0;
    WORD def_id = 0;
    HWND focus_save = 0;
    HFONT font = 0;
    int unit_x = 4, unit_y = 8;   // average character width and height in pixels
};

// Gives null for windows of another class, and for a dialog whose creation messages arrive before
// dlg_create has attached the state; callers have to allow for that. The class name test is what
// makes the unchecked cast below valid.
DlgState* dlg_state(HWND h) {
    Wnd* w = WndGet(h);
    const WndClass* c = w ? WndClassAt(w->cls) : nullptr;
    if (c == nullptr || c->name != "#32770" || !w->extension) return nullptr;
    return static_cast<DlgState*>(w->extension.get());
}

// The dialog's controls in template order.
std::vector<HWND> dlg_items(HWND dialog) {
    std::vector<HWND> out;
    // The children are stored in the reverse of template order, and Tab, arrows and mnemonics
    // depend on getting them back in that order.
    if (Wnd* w = WndGet(dialog)) out.assign(w->children.rbegin(), w->children.rend());
    return out;
}

DWORD dlg_style(HWND h) { return DWORD(GetWindowLong(h, GWL_STYLE)); }
bool dlg_usable(HWND h) { return IsWindowVisible(h) && IsWindowEnabled(h); }
// With a message the control can claim that one key; with null it is asked about its kind in
// general.
UINT dlg_code(HWND h, const MSG* m) { return UINT(SendMessage(h, WM_GETDLGCODE, 0, PtrToLParam(m))); }

// The dialog child holding window (the control itself, or its ancestor below the dialog).
HWND dlg_control_of(HWND dialog, HWND h) {
    // Climbs until the parent is the dialog. Starting from the dialog itself, the climb runs past
    // it and ends in 0, which IsDialogMessage takes as no control.
    while (h && GetParent(h) != dialog) {
        h = GetParent(h);
        if (h == 0 || h == GetDesktopWindow()) return 0;
    }
    return h;
}

void dlg_focus_control(HWND control) {
    if (control == 0) return;
    SetFocus(control);
    // Selects the whole text of an edit field, so that typing replaces it.
    if (dlg_code(control, nullptr) & DLGC_HASSETSEL) SendMessage(control, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
}

// Falls back on IDOK when the reply has no DC_HASDEFID in its high word.
WORD dlg_default_id(HWND dialog) {
    LRESULT r = SendMessage(dialog, DM_GETDEFID, 0, 0);
    return HIWORD(DWORD(r)) == DC_HASDEFID ? LOWORD(DWORD(r)) : WORD(IDOK);
}

void dlg_press(HWND dialog, WORD id) {
    HWND c = GetDlgItem(dialog, id);
    // A disabled button beeps and sends nothing. A control that doesn't exist still sends its
    // command, with handle 0, so Esc reaches dialogs that have no Cancel button.
    if (c && !IsWindowEnabled(c)) {
        MessageBeep(0);
        return;
    }
    SendMessage(dialog, WM_COMMAND, id, MAKELONG(c, BN_CLICKED));
}

// The control whose text has mnemonic ch (a static's mnemonic names the next control).
bool dlg_mnemonic(HWND dialog, char ch) {
    ch = char(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<HWND> items = dlg_items(dialog);
    for (size_t i = 0; i < items.size(); ++i) {
        HWND c = items[i];
        if (!dlg_usable(c)) continue;
        char text[256];
        GetWindowText(c, text, sizeof text);
        if (MenuMnemonic(text) != ch) continue;
        UINT code = dlg_code(c, nullptr);
        if (code & DLGC_STATIC) {
            // Looks past hidden, disabled and further static controls. When none is left the key
            // still counts as used.
            for (size_t k = i + 1; k < items.size(); ++k)
                if (dlg_usable(items[k]) && !(dlg_code(items[k], nullptr) & DLGC_STATIC)) {
                    dlg_focus_control(items[k]);
                    return true;
                }
            return true;
        }
        if (code & DLGC_BUTTON) {
            SetFocus(c);
            // A group box has nothing to press, so it gets no click.
            if (ControlIsButtonKind(c, BS_GROUPBOX)) return true;
            // A press and release at the control's origin work the button through its own mouse
            // handling, so check boxes and radio buttons change as under a click.
            SendMessage(c, WM_LBUTTONDOWN, 0, 0);
            SendMessage(c, WM_LBUTTONUP, 0, 0);
            return true;
        }
        dlg_focus_control(c);
        return true;
    }
    return false;
}

// A scripted reply: caption and text are parts to be found in a box's strings, not whole matches.
struct Answer {
    std::string caption, text;
    int answer;
};
std::vector<Answer> s_answers;
std::vector<TestMessageBoxRecord> s_box_log;

}  // namespace

// ---- the dialog window ----------------------------------------------------------------------------------
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DlgState* s = dlg_state(dialog);
    switch (message) {
    case WM_ERASEBKGND: {
        // The dialog sends itself the colour question, which gives its own procedure the chance to
        // supply the brush; the window colour is used if it returns none.
        HBRUSH b = HBRUSH(SendMessage(dialog, WM_CTLCOLOR, wParam, MAKELONG(dialog, CTLCOLOR_DLG)));
        RECT r;
        GetClientRect(dialog, &r);
        FillRect(HDC(wParam), &r, b ? b : GetSysColorBrush(COLOR_WINDOW));
        return 1;
    }
    case WM_CLOSE:
        // Closing is only a Cancel command here; ending the dialog is left to its procedure.
        dlg_press(dialog, IDCANCEL);
        return 0;
    case DM_GETDEFID:
        return s && s->def_id ? MAKELONG(s->def_id, DC_HASDEFID) : 0;
    case DM_SETDEFID:
        if (s) {
            // The old button loses its default look before def_id is overwritten, as its id is
            // known only from there.
            if (HWND old = GetDlgItem(dialog, s->def_id)) SendMessage(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            s->def_id = wParam;
            if (HWND now = GetDlgItem(dialog, wParam)) SendMessage(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        }
        return TRUE;
    case WM_ACTIVATE:
        if (s && LOWORD(wParam) == WA_INACTIVE) {
            HWND f = GetFocus();
            // Remembers the control only if the focus was inside this dialog, for WM_SETFOCUS to
            // restore later.
            if (f && IsChild(dialog, f)) s->focus_save = f;
            return 0;
        }
        break;
    case WM_SETFOCUS:
        // The saved control may be gone by now; then the first tab stop takes the focus.
        if (s && s->focus_save && IsChild(dialog, s->focus_save)) {
            SetFocus(s->focus_save);
        } else if (HWND first = GetNextDlgTabItem(dialog, 0, FALSE)) {
            dlg_focus_control(first);
        }
        return 0;
    case WM_NCDESTROY:
        // The font belongs to the dialog and outlives its controls' use of it, so it is freed with
        // the window's last message.
        if (s && s->font) {
            DeleteObject(s->font);
            s->font = 0;
        }
        break;
    }
    return DefWindowProc(dialog, message, wParam, lParam);
}

LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DlgState* s = dlg_state(window);
    if (s && s->proc) {
        BOOL r = s->proc(window, message, wParam, lParam);
        switch (message) {
        // For these messages the procedure's value is itself the answer, such as a brush or an
        // item index, and must pass unchanged. For others nonzero only means handled.
        case WM_CTLCOLOR: case WM_COMPAREITEM: case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_INITDIALOG:
            if (r) return r;
            break;
        default:
            if (r) return TRUE;
        }
        // The procedure may have destroyed the dialog, and default handling must not run on it
        // then.
        if (!IsWindow(window)) return 0;
    }
    return DefDlgProc(window, message, wParam, lParam);
}

// ---- creation ---------------------------------------------------------------------------------------------
static HWND dlg_top_of(HWND h);
namespace {
HWND dlg_create(HINSTANCE instance, const DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
    if (t == nullptr || t->count < 0 || (t->count > 0 && t->items == nullptr)) return 0;
    ControlsRegisterClasses();
    // The window will share ownership of the state, while this pointer keeps it alive for the rest
    // of the function even if a handler destroys the dialog.
    auto s = std::make_shared<DlgState>();
    s->proc = proc;
    s->modal = modal;
    // Dialog units from the dialog font's average character size.
    if (t->face && t->face[0]) {
        // Converts points to pixels at 96 per inch, with 36 added to round: 8 points give -804 /
        // 72, or -11. The negative sign asks for character height rather than cell height. A size
        // of 0 counts as 8.
        int height = -((t->points ? t->points : 8) * 96 + 36) / 72;
        s->font = CreateFont(height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, t->face);
    }
    {
        HDC dc = CreateCompatibleDC(0);
        HGDIOBJ old = s->font ? SelectObject(dc, s->font) : 0;
        TEXTMETRIC tm;
        GetTextMetrics(dc, &tm);
        // The font must be out of the device context before that is deleted, as the controls still
        // need it.
        if (old) SelectObject(dc, old);
        DeleteDC(dc);
        s->unit_x = std::max<int>(1, tm.tmAveCharWidth);
        s->unit_y = std::max<int>(1, tm.tmHeight);
    }
    // Four horizontal units make one average character width, and eight vertical units one height.
    // With characters 8 wide, 40 units are 80 pixels.
    auto px = [&](int v) { return v * s->unit_x / 4; };
    auto py = [&](int v) { return v * s->unit_y / 8; };
    // Creation stays hidden, so that nothing shows before the controls exist and WM_INITDIALOG has
    // run.
    DWORD style = t->style & ~WS_VISIBLE;
    if (!(style & WS_CHILD)) style |= WS_POPUP;
    DWORD ex = (t->style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0;
    POINT origin{0, 0};
    // Positions count from the owner's client corner unless DS_ABSALIGN makes them screen
    // positions.
    if (owner && !(t->style & DS_ABSALIGN)) ClientToScreen(owner, &origin);
    HWND parent = (style & WS_CHILD) ? owner : owner;
    HWND h = CreateWindowEx(ex, "#32770", t->caption ? t->caption : "", style, origin.x + px(t->x),
                            origin.y + py(t->y), px(t->cx), py(t->cy), parent, 0, instance, nullptr);
    if (h == 0) {
        // No window holds the state yet, so WM_NCDESTROY can't free the font.
        if (s->font) DeleteObject(s->font);
        return 0;
    }
    Wnd* w = WndGet(h);
    // From here on dlg_state finds the record; messages sent during creation went to the defaults
    // without one.
    w->extension = s;
    // The template gives the client size.
    RECT in = WndInsets(w);
    // Adds border and caption to the size, because the window was first made with the client size
    // as its outer size.
    SetWindowPos(h, 0, 0, 0, px(t->cx) + in.left + in.right, py(t->cy) + in.top + in.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int i = 0; i < t->count; ++i) {
        const DialogItemTemplate& it = t->items[i];
        if (it.class_name == nullptr) continue;
        HWND c = CreateWindowEx(0, it.class_name, it.text ? it.text : "", it.style | WS_CHILD, px(it.x), py(it.y),
                                px(it.cx), py(it.cy), h, HMENU(it.id), instance, nullptr);
        // Creating a child can run handlers that destroy the dialog.
        if (!IsWindow(h)) return 0;
        if (c == 0) continue;   // an unknown class leaves that control out
        if (s->font) SendMessage(c, WM_SETFONT, s->font, FALSE);
        // The first default push button in the template sets the id that Enter falls back on.
        if (ControlIsButtonKind(c, BS_DEFPUSHBUTTON) && s->def_id == 0) s->def_id = it.id;
    }
    HWND first = GetNextDlgTabItem(h, 0, FALSE);
    // Zero from the procedure means it has placed the focus itself. Both windows are checked after
    // the call, since it may have destroyed either.
    if (SendMessage(h, WM_INITDIALOG, first, param) && IsWindow(h) && first && IsWindow(first))
        dlg_focus_control(first);
    if (!IsWindow(h)) return 0;
    // Kept for dlg_run, which sets the focus again once the dialog is visible.
    if (HWND f = GetFocus(); f && IsChild(h, f)) s->focus_save = f;
    else if (first) s->focus_save = first;
    // A modal dialog is shown by dlg_run instead, so one that ends during WM_INITDIALOG doesn't
    // appear.
    if ((t->style & WS_VISIBLE) && !modal) ShowWindow(h, SW_SHOWNORMAL);
    return IsWindow(h) ? h : 0;
}

int dlg_run(HWND h, HWND owner) {
    HWND top_owner = owner ? dlg_top_of(owner) : 0;
    // Only an owner that was enabled is disabled and enabled again. With nested dialogs, the inner
    // one must not wake a window that the outer one has disabled.
    bool owner_was_enabled = top_owner && IsWindowEnabled(top_owner);
    if (owner_was_enabled) EnableWindow(top_owner, FALSE);
    DlgState* s = dlg_state(h);
    if (s && !s->ended) {
        ShowWindow(h, SW_SHOWNORMAL);
        if (HWND f = s->focus_save; f && IsWindow(f)) SetFocus(f);
    }
    bool quit = false;
    WPARAM quit_code = 0;
    // The state is fetched anew each round because a dispatched message may have destroyed the
    // dialog.
    while ((s = dlg_state(h)) != nullptr && !s->ended) {
        MSG m;
        ModalWait r = ModalNextMessage(&m);
        if (r == MODAL_QUIT) {
            quit = true;
            quit_code = m.wParam;
            break;
        }
        if (r == MODAL_IDLE) {
            // Nothing more will come: the dialog is closed as a user would.
            SendMessage(h, WM_CLOSE, 0, 0);
            // A procedure may ignore the close request; the dialog is then ended with result 0,
            // since no later message could end it.
            if ((s = dlg_state(h)) != nullptr && !s->ended) {
                s->ended = true;
                s->result = 0;
            }
            break;
        }
        // False means the message was for a window outside the dialog, and it is dispatched in the
        // usual way.
        if (!IsDialogMessage(h, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    // The result has to be read before DestroyWindow takes the state away.
    int result = (s = dlg_state(h)) != nullptr ? s->result : 0;
    // The owner is enabled before the dialog goes, because a disabled window can't take over
    // activation.
    if (owner_was_enabled && IsWindow(top_owner)) EnableWindow(top_owner, TRUE);
    if (IsWindow(h)) {
        if (IsWindow(top_owner) && GetActiveWindow() == h) SetActiveWindow(top_owner);
        DestroyWindow(h);
    }
    // The quit message was used up by this loop; posting it again lets the outer loop end as well.
    if (quit) PostQuitMessage(quit_code);
    return result;
}

const DialogTemplate* dlg_find(HINSTANCE instance, LPCSTR name) {
    return static_cast<const DialogTemplate*>(FindResourceData(instance, RT_DIALOG, name));
}
}  // namespace

HWND CreateDialog(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc) {
    return CreateDialogParam(instance, name, owner, proc, 0);
}
HWND CreateDialogParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return dlg_create(instance, dlg_find(instance, name), owner, proc, param, false);
}
HWND CreateDialogIndirectParam(HINSTANCE instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    return dlg_create(instance, tmpl, owner, proc, param, false);
}
int DialogBox(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc) {
    return DialogBoxParam(instance, name, owner, proc, 0);
}
int DialogBoxParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return DialogBoxIndirectParam(instance, dlg_find(instance, name), owner, proc, param);
}
int DialogBoxIndirectParam(HINSTANCE instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    if (tmpl == nullptr) return -1;
    HWND h = dlg_create(instance, tmpl, owner, proc, param, true);
    // A dialog destroyed while being set up gives -1 too, just like one that could not be created.
    if (h == 0) return -1;
    return dlg_run(h, owner);
}

static HWND dlg_top_of(HWND h) {
    Wnd* w = WndTop(WndGet(h));
    return w ? w->self : 0;
}

// Only marks the dialog as ended. For a modal one dlg_run notices after the current message, then
// destroys it and returns the result; a modeless one is hidden and remains for the program to
// destroy.
void EndDialog(HWND dialog, int result) {
    DlgState* s = dlg_state(dialog);
    if (s == nullptr) return;
    s->ended = true;
    s->result = result;
    if (!s->modal) ShowWindow(dialog, SW_HIDE);
}

void MapDialogRect(HWND dialog, RECT* rect) {
    DlgState* s = dlg_state(dialog);
    if (s == nullptr || rect == nullptr) return;
    // Multiplying before dividing keeps the fraction: 3 units at width 6 give 18 / 4, or 4, where
    // 6 / 4 taken first would give 3.
    rect->left = int16_t(rect->left * s->unit_x / 4);
    rect->right = int16_t(rect->right * s->unit_x / 4);
    rect->top = int16_t(rect->top * s->unit_y / 8);
    rect->bottom = int16_t(rect->bottom * s->unit_y / 8);
}

// ---- navigation -------------------------------------------------------------------------------------------------
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> items = dlg_items(dialog);
    int n = int(items.size());
    if (n == 0) return 0;
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (items[size_t(i)] == control) at = i;
    int step = previous ? -1 : 1;
    // A control not in the list starts the search at the first item, or at the last when going
    // back. Otherwise it starts at the neighbour and wraps, so the control itself is tried last
    // and is returned if it is the sole tab stop.
    int start = at < 0 ? (previous ? n - 1 : 0) : (at + step + n) % n;
    for (int k = 0, i = start; k < n; ++k, i = (i + step + n) % n) {
        HWND c = items[size_t(i)];
        if ((dlg_style(c) & WS_TABSTOP) && dlg_usable(c)) return c;
    }
    return 0;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> items = dlg_items(dialog);
    int n = int(items.size());
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (items[size_t(i)] == control) at = i;
    if (at < 0) return 0;
    // The group: from the item with WS_GROUP at or before it to the item before the next WS_GROUP.
    int first = at;
    while (first > 0 && !(dlg_style(items[size_t(first)]) & WS_GROUP)) --first;
    int last = at;
    while (last + 1 < n && !(dlg_style(items[size_t(last + 1)]) & WS_GROUP)) ++last;
    int size = last - first + 1;
    int step = previous ? -1 : 1;
    for (int k = 1; k < size; ++k) {
        // The remainder is taken twice because C++ leaves it negative for a negative number. In a
        // group of 3 starting at 2, going back from item 2 gives -1, then 2, hence item 4, the
        // last.
        int i = first + ((at - first + step * k) % size + size) % size;
        if (dlg_usable(items[size_t(i)])) return items[size_t(i)];
    }
    // Getting the same control back tells the caller there is nowhere to move.
    return control;
}

// True means the message is finished with, including the case where it was dispatched at the end,
// so the caller must not dispatch it again.
BOOL IsDialogMessage(HWND dialog, MSG* msg) {
    if (msg == nullptr || !IsWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    HWND focus = GetFocus();
    HWND ctl = dlg_control_of(dialog, msg->hwnd);
    UINT code = ctl ? dlg_code(ctl, msg) : 0;
    if (msg->message == WM_KEYDOWN && !(code & DLGC_WANTALLKEYS)) {
        switch (msg->wParam) {
        case VK_TAB:
            // Leaving the switch sends the key on to the control by normal dispatch.
            if (code & DLGC_WANTTAB) break;
            dlg_focus_control(GetNextDlgTabItem(dialog, ctl, GetKeyState(VK_SHIFT) < 0));
            return TRUE;
        case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: {
            if (ctl == 0 || (code & DLGC_WANTARROWS)) break;
            HWND next = GetNextDlgGroupItem(dialog, ctl, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
            if (next && next != ctl) {
                SetFocus(next);
                // Moving onto an automatic radio button checks it.
                if (ControlIsButtonKind(next, BS_AUTORADIOBUTTON)) {
                    SendMessage(next, WM_LBUTTONDOWN, 0, 0);
                    SendMessage(next, WM_LBUTTONUP, 0, 0);
                }
            }
            return TRUE;
        }
        case VK_RETURN:
        case VK_ESCAPE: {
            // The procedure sees the key as WM_CHAR 13/27 first; unhandled,
            // Enter presses the focused or default push button and Esc IDCANCEL.
            BYTE ch = msg->wParam == VK_RETURN ? 13 : 27;
            DlgState* s = dlg_state(dialog);
            if (s && s->proc && s->proc(dialog, WM_CHAR, ch, msg->lParam)) return TRUE;
            // The procedure may have closed the dialog on this key; it is used up either way.
            if (!IsWindow(dialog)) return TRUE;
            if (ch == 27) {
                dlg_press(dialog, IDCANCEL);
                return TRUE;
            }
            // A focused push button wins over the default one, so Enter presses what the user is
            // on.
            UINT fcode = focus && IsChild(dialog, focus) ? dlg_code(focus, nullptr) : 0;
            if (fcode & DLGC_DEFPUSHBUTTON || fcode & DLGC_UNDEFPUSHBUTTON)
                dlg_press(dialog, WORD(GetDlgCtrlID(focus)));
            else
                dlg_press(dialog, dlg_default_id(dialog));
            return TRUE;
        }
        }
    }
    // With Alt held, mnemonics work even from a control that wants characters, such as an edit
    // field.
    if (msg->message == WM_SYSCHAR) {
        if (dlg_mnemonic(dialog, char(msg->wParam))) return TRUE;
    }
    // A plain letter serves as a mnemonic only where the control has no use for it. Space and
    // control characters are left out and go to the control.
    if (msg->message == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) && msg->wParam > ' ') {
        if (dlg_mnemonic(dialog, char(msg->wParam))) return TRUE;
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

// ---- items ----------------------------------------------------------------------------------------------------------
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessage(c, message, wParam, lParam) : 0;
}

void SetDlgItemText(HWND dialog, int id, LPCSTR text) {
    if (HWND c = GetDlgItem(dialog, id)) SetWindowText(c, text);
}

int GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size) {
    // Emptied first, so a missing control leaves an empty string and not old contents.
    if (buffer && size > 0) buffer[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    return c ? GetWindowText(c, buffer, size) : 0;
}

void SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
    char text[16];
    // Numbers are treated as 16 bits: 65535 is written as "-1" when signed and "65535" when not.
    if (is_signed) std::snprintf(text, sizeof text, "%d", int(int16_t(value)));
    else std::snprintf(text, sizeof text, "%u", unsigned(WORD(value)));
    SetDlgItemText(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL is_signed) {
    char text[64];
    // Stays false until the whole text has been accepted, which lets a caller tell a real 0 from a
    // failure.
    if (ok) *ok = FALSE;
    if (GetDlgItemText(dialog, id, text, sizeof text) == 0) return 0;
    char* end = nullptr;
    const char* p = text;
    while (*p == ' ') ++p;
    long v = std::strtol(p, &end, 10);
    if (end == p) return 0;
    while (*end == ' ') ++end;
    // Spaces around the number are allowed but nothing else: "12 x" fails, and so does 70000 by
    // the range test. A number too long for strtol comes back as its limit and falls out of range
    // too.
    if (*end || (is_signed ? (v < -32768 || v > 32767) : (v < 0 || v > 65535))) return 0;
    if (ok) *ok = TRUE;
    return UINT(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (c) SendMessage(c, BM_SETCHECK, WPARAM(check), 0);
    return c != 0;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? UINT(SendMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    // Clears the other buttons as it sets the one. Ids in the range without a control are passed
    // over, and a check outside the range leaves the group with none set.
    for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? 1 : 0);
    return TRUE;
}

// ---- message boxes ---------------------------------------------------------------------------------------------------
void TestMessageBoxAnswer(const char* caption_part, const char* text_part, int answer) {
    // Answers wait in the order given, and each is used up by the first box it matches.
    s_answers.push_back(Answer{caption_part ? caption_part : "", text_part ? text_part : "", answer});
}
const std::vector<TestMessageBoxRecord>& TestMessageBoxLog() { return s_box_log; }
void TestMessageBoxReset() {
    s_answers.clear();
    s_box_log.clear();
}

namespace {
struct BoxButtons {
    int count;
    int ids[3];
    const char* texts[3];
};
BoxButtons box_buttons(UINT flags) {
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {2, {IDOK, IDCANCEL}, {"OK", "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {3, {IDABORT, IDRETRY, IDIGNORE}, {"&Abort", "&Retry", "&Ignore"}};
    case MB_YESNOCANCEL: return {3, {IDYES, IDNO, IDCANCEL}, {"&Yes", "&No", "Cancel"}};
    case MB_YESNO: return {2, {IDYES, IDNO}, {"&Yes", "&No"}};
    case MB_RETRYCANCEL: return {2, {IDRETRY, IDCANCEL}, {"&Retry", "Cancel"}};
    }
    // Other type values get a single OK button.
    return {1, {IDOK}, {"OK"}};
}

BOOL box_proc(HWND h, UINT m, WPARAM w, LPARAM) {
    if (m == WM_INITDIALOG) return TRUE;
    if (m == WM_COMMAND) {
        // Esc in a box without Cancel does nothing; every button ends it.
        if (w == IDCANCEL && GetDlgItem(h, IDCANCEL) == 0) {
            // Esc and the close command arrive as IDCANCEL even without such a button. A box with
            // OK takes them as OK; one such as Yes/No swallows them, and the user has to choose.
            if (GetDlgItem(h, IDOK) == 0) return TRUE;
            w = IDOK;
        }
        EndDialog(h, int(w));
        return TRUE;
    }
    return FALSE;
}
}  // namespace

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
    std::string t = text ? text : "", c = caption ? caption : "Error";
    BoxButtons b = box_buttons(flags);
    // Bits 8 and 9 give the default button counting from 0, capped at the last one: asking for the
    // third of two yields index 1.
    int def = std::min(b.count - 1, int((flags >> 8) & 3));
    TestMessageBoxRecord rec{t, c, flags, owner, b.ids[def], false};
    for (auto it = s_answers.begin(); it != s_answers.end(); ++it) {
        // Both parts must occur in this box's strings; the first waiting answer that fits is
        // taken.
        if (c.find(it->caption) == std::string::npos || t.find(it->text) == std::string::npos) continue;
        rec.answer = it->answer;
        rec.scripted = true;
        s_answers.erase(it);
        break;
    }
    // Without a script the headless backend replies with the default button at once, so nothing
    // waits for a user. Both ways are logged before returning.
    if (rec.scripted || std::strcmp(ActiveBackend()->name, "headless") == 0) {
        s_box_log.push_back(rec);
        return rec.answer;
    }
    // A real box: the text over a row of buttons, sized from the text.
    int lines = 1, longest = 0, run = 0;
    for (char ch : t) {
        if (ch == '\n') { ++lines; run = 0; continue; }
        longest = std::max(longest, ++run);
    }
    // Allows 4 units a character plus margins, but no less than the button row needs and no more
    // than 300. Two buttons need 120; a longest line of 40 characters gives 184.
    int16_t width = int16_t(std::clamp(longest * 4 + 24, b.count * 50 + 20, 300));
    int16_t text_h = int16_t(lines * 8 + 4);
    // Room for the text and at most three buttons.
    DialogItemTemplate items[4];
    items[0] = DialogItemTemplate{"Static", 0xFFFF, t.c_str(), WS_VISIBLE | SS_LEFT, 10, 8, int16_t(width - 20), text_h};
    // Centres the row: buttons are 40 wide and 50 apart, so two take 90, and in a width of 184
    // they start at 47.
    int16_t bx = int16_t((width - (b.count * 50 - 10)) / 2);
    for (int i = 0; i < b.count; ++i)
        items[i + 1] = DialogItemTemplate{"Button", WORD(b.ids[i]), b.texts[i],
                                          WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                                          int16_t(bx + i * 50), int16_t(text_h + 16), 40, 14};
    // The template points into t, c and items, which stay alive because the modal call returns
    // only when the box is gone.
    DialogTemplate tmpl{WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_ABSALIGN, int16_t(60), int16_t(60), width,
                        int16_t(text_h + 38), c.c_str(), nullptr, 0, items, b.count + 1};
    int r = DialogBoxIndirectParam(0, &tmpl, owner, box_proc, 0);
    // A box that failed to open or was ended by force returns 0 or less, and then the default
    // button is reported.
    rec.answer = r <= 0 ? b.ids[def] : r;
    s_box_log.push_back(rec);
    return rec.answer;
}
