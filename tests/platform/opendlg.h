// The program's "FileOpenDlg" template as the tests of the common file
// dialog use it, headless and under X.
#pragma once

#include <cstring>

#include "platform/commdlg.h"
#include "platform/dialog.h"

namespace opendlg {

inline const DialogItemTemplate kOpenItems[] = {
    {"Static", 1090, "File &Name:", WS_VISIBLE, 6, 6, 76, 10},
    {"Edit", 1152, "", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 16, 90, 12},
    {"ListBox", 1120, "", WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY, 6, 32, 90, 68},
    {"Static", 1088, "", WS_VISIBLE, 110, 18, 92, 9},
    {"ListBox", 1121, "", WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY, 110, 32, 92, 68},
    {"ComboBox", 1136, "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 6, 114, 90, 36},
    {"ComboBox", 1137, "", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 110, 114, 92, 36},
    {"Button", IDOK, "OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 208, 6, 50, 14},
    {"Button", IDCANCEL, "Cancel", WS_VISIBLE | WS_TABSTOP, 208, 24, 50, 14},
    {"Button", 1038, "&Help", WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 208, 46, 50, 14},
    {"Button", 220, "&Information", WS_VISIBLE | WS_TABSTOP, 208, 68, 50, 14},
};
inline const DialogTemplate kOpen{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 36, 24, 264, 134, "Open", "Helv", 8, kOpenItems, 11};

// A request as the programs make it: template "FileOpenDlg" of instance,
// their flags, the hook, and the result buffers (cleared).
template <size_t N>
void Prepare(OPENFILENAME* ofn, HINSTANCE instance, LPCSTR filter, char (&file)[N], char (&title)[N], LPOFNHOOKPROC hook) {
    std::memset(ofn, 0, sizeof *ofn);
    ofn->lStructSize = 72;
    ofn->hInstance = instance;
    ofn->lpstrFilter = filter;
    ofn->nFilterIndex = 1;
    file[0] = 0;
    title[0] = 0;
    ofn->lpstrFile = file;
    ofn->nMaxFile = N;
    ofn->lpstrFileTitle = title;
    ofn->nMaxFileTitle = N;
    ofn->lpstrInitialDir = "";
    ofn->Flags = 0x1874;
    ofn->lpfnHook = hook;
    ofn->lpTemplateName = "FileOpenDlg";
}

}  // namespace opendlg
