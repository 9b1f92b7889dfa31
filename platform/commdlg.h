// The common file dialog: our own dialog procedure over the program's
// template (or a built-in one), calling the program's hook first.
#pragma once

#include "platform/dialog.h"

typedef UINT (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

inline constexpr DWORD
    OFN_READONLY = 0x0001, OFN_OVERWRITEPROMPT = 0x0002, OFN_HIDEREADONLY = 0x0004, OFN_NOCHANGEDIR = 0x0008,
    OFN_SHOWHELP = 0x0010, OFN_ENABLEHOOK = 0x0020, OFN_ENABLETEMPLATE = 0x0040,
    OFN_ENABLETEMPLATEHANDLE = 0x0080, OFN_NOVALIDATE = 0x0100, OFN_ALLOWMULTISELECT = 0x0200,
    OFN_EXTENSIONDIFFERENT = 0x0400, OFN_PATHMUSTEXIST = 0x0800, OFN_FILEMUSTEXIST = 0x1000,
    OFN_CREATEPROMPT = 0x2000, OFN_SHAREAWARE = 0x4000, OFN_NOREADONLYRETURN = 0x8000;

// The fields of the 16-bit record, in its order (pointers are native here,
// so the record is larger than 72 bytes; lStructSize is not checked).
struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;        // module holding lpTemplateName
    LPCSTR lpstrFilter;         // name, pattern pairs, ending with an empty name
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;         // 1-based; 0 or past the list: the first pair
    LPSTR lpstrFile;            // in: a name or a pattern; out: the full DOS path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;       // out: name.ext
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;     // null or "": the current directory
    LPCSTR lpstrTitle;          // null: the template's caption
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};

// Control ids of the file dialog templates.
inline constexpr int
    stc1 = 1088, stc2 = 1089, stc3 = 1090, stc4 = 1091, lst1 = 1120, lst2 = 1121, cmb1 = 1136, cmb2 = 1137,
    edt1 = 1152, pshHelp = 1038, chx1 = 1040;
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF, CDERR_STRUCTSIZE = 0x0001, CDERR_FINDRESFAILURE = 0x0006,
               FNERR_BUFFERTOOSMALL = 0x3003, FNERR_INVALIDFILENAME = 0x3002;

BOOL GetOpenFileName(OPENFILENAME* ofn);
BOOL GetSaveFileName(OPENFILENAME* ofn);
DWORD CommDlgExtendedError();
