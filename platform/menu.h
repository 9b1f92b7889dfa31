// Menus and accelerators: menu bars and popups with check and grey states,
// "&" mnemonics, the system menu, the keyboard and mouse menu loop, and
// accelerator tables that match key strokes or the characters TranslateMessage makes.
#pragma once

#include "platform/user.h"

inline constexpr UINT
    MF_STRING = 0x0000, MF_ENABLED = 0x0000, MF_UNCHECKED = 0x0000, MF_BYCOMMAND = 0x0000,
    MF_GRAYED = 0x0001, MF_DISABLED = 0x0002, MF_CHECKED = 0x0008, MF_POPUP = 0x0010,
    MF_MENUBARBREAK = 0x0020, MF_MENUBREAK = 0x0040, MF_END = 0x0080, MF_HILITE = 0x0080,
    MF_BYPOSITION = 0x0400, MF_SEPARATOR = 0x0800;
inline constexpr WPARAM
    SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_NEXTWINDOW = 0xF040,
    SC_CLOSE = 0xF060, SC_KEYMENU = 0xF100, SC_RESTORE = 0xF120, SC_TASKLIST = 0xF130;

// A program's menu resource: items in order; MF_POPUP opens a nested level
// made of the items that follow, MF_END marks the last item of a level.
struct MenuTemplateItem {
    WORD flags;
    WORD id;
    LPCSTR text;   // "&" before the mnemonic; null for separators
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);   // and its popups
HMENU LoadMenu(HINSTANCE instance, LPCSTR name);
HMENU LoadMenuIndirect(const MenuTemplateItem* items);
// id_or_popup is the command id, or the popup's handle with MF_POPUP.
BOOL AppendMenu(HMENU menu, UINT flags, UINT id_or_popup, LPCSTR text);
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT id_or_popup, LPCSTR text);
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT id_or_popup, LPCSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);   // destroys a popup item's popup
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);   // keeps it
// Previous state (MF_CHECKED / MF_GRAYED|MF_DISABLED bits), or -1 when there is no such item.
int CheckMenuItem(HMENU menu, UINT item, UINT flags);
int EnableMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);   // UINT(-1) when absent
int GetMenuItemCount(HMENU menu);                       // -1 for a bad handle
UINT GetMenuItemID(HMENU menu, int position);           // UINT(-1) for popups and bad positions
int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
HMENU GetMenu(HWND window);
BOOL SetMenu(HWND window, HMENU menu);
void DrawMenuBar(HWND window);
HMENU GetSystemMenu(HWND window, BOOL revert);
BOOL IsMenu(HMENU menu);

// ---- accelerators ------------------------------------------------------------------------------
typedef uint16_t HACCEL;
inline constexpr BYTE FVIRTKEY = 0x01, FNOINVERT = 0x02, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10, FACCEL_END = 0x80;
// A program's accelerator resource: entries in order, FACCEL_END on the last.
// Without FVIRTKEY, key is a character code matched against WM_CHAR (Ctrl+I is 9, as Tab is).
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
HACCEL LoadAccelerators(HINSTANCE instance, LPCSTR name);
HACCEL CreateAcceleratorTable(const ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// Sends WM_COMMAND (id, lParam high word 1) to window for a matching key or
// character, after WM_INITMENU and WM_INITMENUPOPUP when the id is a menu
// item; a grey or disabled item takes the key but sends no command.
int TranslateAccelerator(HWND window, HACCEL table, const MSG* msg);

// ---- the platform's own hooks ----------------------------------------------------------------------
// The default procedure's share of menus: the menu bar's hit test, clicks on
// it, Alt+letter and F10; true when handled, with the result.
bool MenuDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
// Draws a top-level window's menu bar into its non-client area (dc on the whole window).
void MenuPaintBar(HWND window, HDC dc);
// Where the bar lies in window coordinates; false without one.
bool MenuBarRect(HWND window, RECT* bar);
// Runs the menu loop on popup `index` of window's bar (keyboard: the first
// enabled item is highlighted); the chosen command is sent as WM_COMMAND.
void MenuTrackBar(HWND window, int index, bool keyboard);
// Mnemonic letter of a text with "&", upper case, or 0.
char MenuMnemonic(LPCSTR text);
