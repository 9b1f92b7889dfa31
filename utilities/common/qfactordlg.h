// The Q-factor dialog: the compressed kind and the Q factor as a named
// quality, a slider position or a typed number. One routine serves both
// programs; each passes its control ids, its block and its string base.
#pragma once

#include "platform/dialog.h"
#include "utilities/common/settings.h"

struct QFactorDialogIds {
    WORD kind[7];      // the kind radios, by formatFlags bit 0-6
    WORD firstBox;     // eight quality boxes, firstBox .. firstBox + 7
    WORD slider;       // horizontal scroll bar, range 2-255
    WORD edit;         // the typed Q factor
    WORD ok, cancel;   // "&Set", "&Cancel"
    UINT stringBase;   // string-table id of entry 1 ("Perfect quality (Option 1)")
};
extern const QFactorDialogIds kUtilityQFactorIds;   // 200.., boxes 203-210, 212, 215, 301/300
extern const QFactorDialogIds kViewerQFactorIds;    // 133.., boxes 140-147, 149, 151, 223/224

// The dialog procedure: edits *block; OK sets confirmed 1 and ends with 1;
// Cancel and WM_CLOSE put the block back as it was opened, confirmed 0, and end with 0.
BOOL QFactorDialog(const QFactorDialogIds* ids, QFactorBlock* block, HWND dialog, UINT message,
                   WPARAM wParam, LPARAM lParam);
// The utilities program's QFACTORDLG: its ids and the working block. (The
// viewer's wrapper lives with the viewer's own block.)
BOOL UtilityQFactorDlg(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Label of a QFactor button by the lowest kind bit: prefix "&QFactor: " or
// "QFactor: ", then "VORN %s" ... "V2_JFIF %s" with the preset text; no kind:
// noKind (formatted with qFactor for "%d").
void FormatQFactorLabel(const QFactorBlock* block, const char* prefix, const char* noKind, char* out,
                        uint16_t outSize);
