// The batch commands' target dialogs: SAVEASDLG ("SaveAsBit", "SaveAsComp",
// "CopyFile", "RenameFile"), SAVEASBIT ("BitComp") and SAVEDECOMPDLG
// ("SaveDecomp", "CaptureVGA"), all filling the program-wide SaveOptions.
#pragma once

#include <cstdint>

#include "platform/dialog.h"

struct SaveOptions {
    char directory[256];    // ends in "\" after an OK
    char name[13];          // name or pattern, 8.3
    uint8_t type;           // FORMAT_*
    uint8_t bits;
    int16_t height;         // 0 keeps the source's
    int16_t width;
    uint16_t resultFlags;   // SAVE_RESULT_*; 0 after Cancel or close
    uint8_t compressExtra;  // always 0
    uint8_t batch;          // 1 for the batch commands, 0 for Rename and Capture
};

enum : uint16_t { SAVE_RESULT_OK = 1, SAVE_RESULT_SCREEN = 0x40, SAVE_RESULT_FILE = 0x80 };

// Control ids of the file templates.
enum : int {
    IDC_SAVE_DIRTEXT = 204, IDC_SAVE_NAME = 201, IDC_SAVE_DIRLIST = 206, IDC_SAVE_OK = 301, IDC_SAVE_CANCEL = 300,
    IDC_TYPE_TGA = 220, IDC_TYPE_TIF = 224, IDC_TYPE_PCX = 226, IDC_TYPE_GIF = 228, IDC_TYPE_BMP = 229,
    IDC_TYPE_WMF = 247, IDC_TYPE_EPS = 248,
    IDC_TGA_8 = 233, IDC_TGA_16 = 234, IDC_TGA_24 = 235, IDC_TGA_32 = 236,
    IDC_TIF_1 = 237, IDC_TIF_8 = 238, IDC_TIF_16 = 239, IDC_TIF_24 = 230,
    IDC_PCX_1 = 241, IDC_PCX_8 = 242, IDC_PCX_24 = 243,
    IDC_BMP_4 = 244, IDC_BMP_8 = 245, IDC_BMP_24 = 246,
    IDC_WMF_1 = 249, IDC_WMF_8 = 250, IDC_WMF_24 = 251,
    IDC_EPS_8 = 252, IDC_EPS_24 = 253,
    IDC_SAVE_WIDTH = 254, IDC_SAVE_HEIGHT = 255, IDC_OS2_FORMAT = 264,
    IDC_SAVE_PALETTE = 262, IDC_SAVE_ALPHA = 263, IDC_SAVE_QFACTOR = 304,
    IDC_BIT_VORN0 = 200, IDC_BIT_VORN1 = 216, IDC_BIT_VORN2 = 218, IDC_BIT_CCITT = 202,
    IDC_OUT_FILE = 261, IDC_OUT_SCREEN = 260,
};

SaveOptions* GetSaveOptions();
// The one file a command works from, or null. A target that is this file
// itself replaces nothing, so OK asks no question for it; the command refuses it.
void SetSaveDialogSource(const char* path);

// lParam of WM_INITDIALOG: the title (a far pointer as lParam).
BOOL SAVEASDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SAVEASBIT(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SAVEDECOMPDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
