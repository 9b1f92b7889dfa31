// The information, result, video and profile dialogs, and the Video Data and
// Profile commands that open the last two.
#include <cstring>
#include <initializer_list>

#include "imagelib/imagelib.h"
#include "utilities/common/interface.h"
#include "utilities/common/paths.h"
#include "utilities/common/qfactordlg.h"
#include "utilities/common/settings.h"
#include "utilities/utility.h"

namespace {

// Fills and runs four modal dialogs. The two read-only ones get a record through lParam, copy it
// into their controls on WM_INITDIALOG and leave the other messages to ok_only. The two editing
// ones are small tables of hooks that run_edit_dialog drives: init fills the fields, ok stores
// them, command takes the remaining buttons. Edited values go straight into the shared state,
// settings and working Q-factor blocks, so CmdProfile copies its blocks first and puts them back
// when the dialog does not end with 1.
const struct { uint8_t format; const char* name; } kFormatNames[] = {
    {FORMAT_PCX, "PCX"},  {FORMAT_GIF, "GIF"}, {FORMAT_TIFF, "TIF"},  {FORMAT_TARGA, "TGA"},   {FORMAT_VORN, "VORN"},
    {FORMAT_BMP, "BMP"},  {FORMAT_JFIF, "JFIF"}, {FORMAT_JTIF, "JTIF"}, {FORMAT_BITMAP, "Bitmap"},
    {FORMAT_WMF, "WMF"},  {FORMAT_EPS, "EPS"},   // the probe knows them too: no blank format
};

// Profile edits in settings key order.
const int kProfileEdits[EXT_COUNT] = {201, 206, 203, 204, 202, 205, 207, 208};

// Twelve characters just hold the longest 32-bit value, -2147483648, and its terminator.
void set_int(HWND dialog, int id, int value) {
    char t[12];
    wsprintf(t, "%d", value);
    SetDlgItemText(dialog, id, t);
}

void set_long(HWND dialog, int id, int32_t value) {
    char t[16];
    wsprintf(t, "%ld", LONG(value));
    SetDlgItemText(dialog, id, t);
}

// Enter and Esc both end the read-only dialogs.
BOOL ok_only(HWND dialog, UINT message, WPARAM wParam) {
    switch (message) {
    case WM_CHAR:
        return PostEnterEsc(dialog, wParam, IDC_DLG_OK, IDC_DLG_OK);
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        // The whole wParam is the control id here; the notification code travels in lParam.
        if (wParam == IDC_DLG_OK) {
            EndDialog(dialog, 1);
            return TRUE;
        }
    }
    return FALSE;
}

// One to three characters, so an empty text fails as well as one that is too long. The star has
// its own test, which makes "T*" fail whatever IsFileNameChar says of it.
bool valid_extension(const char* text) {
    size_t n = std::strlen(text);
    if (n < 1 || n > 3) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '*' || !IsFileNameChar(text[i])) return false;
    return true;
}

bool valid_capture_bits(int bits) {
    for (int b : {1, 4, 8, 16, 24, 32})
        if (b == bits) return true;
    return false;
}

// Reads the working block, not the settings, so the caller must have put the profile's factor
// there first.
void show_profile_label(HWND dialog) {
    char label[64];
    FormatQFactorLabel(GetWorkingQFactor(), "QFactor: ", "QFactor: %d", label, sizeof label);
    SetDlgItemText(dialog, IDC_PROFILE_QFACTOR, label);
}

}  // namespace

BOOL FILEINFODLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto* info = static_cast<const ImageFileInfo*>(LParamToPtr(lParam));
        // Without a record the dialog still opens, its fields as the template left them.
        if (info == nullptr) return TRUE;
        // A format that is not in the table writes nothing and leaves the field as it was.
        for (const auto& f : kFormatNames)
            if (f.format == info->format) SetDlgItemText(dialog, 201, f.name);
        char name[14];
        // Thirteen bytes are an 8.3 name with its terminator; the zero behind them ends the text
        // even if the record's field is full.
        std::memcpy(name, info->fileName, 13);
        name[13] = 0;
        SetDlgItemText(dialog, 202, name);
        set_int(dialog, 203, info->width);
        set_int(dialog, 204, info->height);
        set_int(dialog, 205, info->bits);
        set_long(dialog, 206, info->unpackedSize);
        return TRUE;
    }
    return ok_only(dialog, message, wParam);
}

// A positive factor is shown as its number. From -1 to -7 it picks string 1 to 7, or 10 to 16 when
// kind is not 0: -3 loads string 3 for kind 0 and string 12 for kind 1. -8 and -9 load strings 8
// and 9 for either; 0 and anything below -9 get the fixed text.
void FormatCompDataQFactor(HINSTANCE instance, int16_t qFactor, uint8_t kind, char* line1, char* line2) {
    char text[128];
    text[0] = 0;
    if (qFactor > 0)
        wsprintf(text, "%d", int(qFactor));
    else if (qFactor <= -1 && qFactor >= -7)
        LoadString(instance, UINT(-qFactor + (kind != 0 ? 9 : 0)), text, sizeof text);
    else if (qFactor <= -8 && qFactor >= -9)
        LoadString(instance, UINT(-qFactor), text, sizeof text);
    else
        lstrcpy(text, "Unknown QFactor!");
    line2[0] = 0;
    if (lstrlen(text) <= 25) {
        lstrcpy(line1, text);
        return;
    }
    int cut = FindLastChar(text, ' ', 25);
    std::memcpy(line1, text, size_t(cut));
    line1[cut] = 0;
    // The blank at the cut is dropped, as the line break replaces it. A cut that falls on another
    // character keeps that character for the second line.
    lstrcpy(line2, text + cut + (text[cut] == ' ' ? 1 : 0));
}

// The two-digit field keeps the leading zero: 1205 hundredths give "12.05 seconds", not "12.5".
void FormatElapsed(uint32_t hundredths, char* out) {
    wsprintf(out, "%u.%02u seconds", unsigned(uint16_t(hundredths / 100)), unsigned(hundredths % 100));
}

BOOL COMPDATADLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto* r = static_cast<const CompressionResult*>(LParamToPtr(lParam));
        if (r == nullptr) return TRUE;
        char name[14];
        std::memcpy(name, r->fileName, 13);
        name[13] = 0;
        SetDlgItemText(dialog, 201, name);
        static const char* const kKinds[] = {"VORN", "JFIF", "JTIF"};
        if (r->kind < 3) SetDlgItemText(dialog, 204, kKinds[r->kind]);
        char line1[128], line2[128];
        FormatCompDataQFactor(GetWindowWord(dialog, GWW_HINSTANCE), r->qFactor, r->kind, line1, line2);
        SetDlgItemText(dialog, 205, line1);
        SetDlgItemText(dialog, 206, line2);
        set_long(dialog, 202, r->originalSize);
        set_long(dialog, 203, r->compressedSize);
        char t[40];
        // A negative ratio leaves the field alone. Otherwise the last digit is the tenth: 123
        // shows as "12.3 : 1".
        if (r->ratioTimes10 >= 0) {
            wsprintf(t, "%d.%d : 1", int(r->ratioTimes10 / 10), int(r->ratioTimes10 % 10));
            SetDlgItemText(dialog, 207, t);
        }
        FormatElapsed(r->elapsedHundredths, t);
        SetDlgItemText(dialog, 208, t);
        return TRUE;
    }
    return ok_only(dialog, message, wParam);
}

namespace {

// The two editing dialogs: Enter is OK, Esc and the close box are Cancel.
struct EditDialog {
    void (*init)(HWND dialog);
    bool (*ok)(HWND dialog);                   // true: stored, the dialog ends with 1
    BOOL (*command)(HWND dialog, WPARAM id);   // other buttons, or null
};

BOOL run_edit_dialog(const EditDialog& d, HWND dialog, UINT message, WPARAM wParam) {
    switch (message) {
    case WM_INITDIALOG:
        d.init(dialog);
        return TRUE;
    case WM_CHAR:
        return PostEnterEsc(dialog, wParam, IDC_DLG_OK, IDC_DLG_CANCEL);
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_COMMAND:
        if (wParam == IDC_DLG_OK) {
            // A refused value leaves the dialog open, so the user can correct it.
            if (d.ok(dialog)) EndDialog(dialog, 1);
            return TRUE;
        }
        if (wParam == IDC_DLG_CANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return d.command != nullptr ? d.command(dialog, wParam) : FALSE;
    }
    return FALSE;
}

void video_init(HWND dialog) {
    UtilityState* u = GetUtilityState();
    // Without the RGB flag BGR is lit, so one of the pair is on from the start.
    CheckRadioButton(dialog, IDC_VIDEO_RGB, IDC_VIDEO_BGR, (u->videoFlags & VIDEO_RGB) ? IDC_VIDEO_RGB : IDC_VIDEO_BGR);
    set_int(dialog, IDC_VIDEO_BITS, u->captureBits);
}

bool video_ok(HWND dialog) {
    UtilityState* u = GetUtilityState();
    BOOL ok = FALSE;
    // ok tells an empty or non-numeric field from a typed zero. Signed reading lets "-8" through
    // as a number, and the depth test then refuses it.
    int bits = int(int16_t(GetDlgItemInt(dialog, IDC_VIDEO_BITS, &ok, TRUE)));
    // Only the depths the capture and the writers know.
    if (!ok || !valid_capture_bits(bits)) {
        MessageBeep(0);
        // Nothing has been stored yet, not even the byte order; the field goes back to the depth
        // still in force.
        set_int(dialog, IDC_VIDEO_BITS, u->captureBits);
        return false;
    }
    u->captureBits = int16_t(bits);
    // Both bits go first, so the old order cannot stay set beside the new one.
    u->videoFlags = uint16_t(u->videoFlags & ~(VIDEO_RGB | VIDEO_BGR));
    if (IsDlgButtonChecked(dialog, IDC_VIDEO_RGB)) u->videoFlags |= VIDEO_RGB;
    if (IsDlgButtonChecked(dialog, IDC_VIDEO_BGR)) u->videoFlags |= VIDEO_BGR;
    return true;
}

void profile_init(HWND dialog) {
    SettingsBlock* s = GetSettings();
    for (int k = 0; k < EXT_COUNT; ++k) {
        // Three letters and a terminator are the 4 bytes that profile_ok reads back.
        SendDlgItemMessage(dialog, kProfileEdits[k], EM_LIMITTEXT, 3, 0);
        SetDlgItemText(dialog, kProfileEdits[k], s->extensions[k]);
    }
    show_profile_label(dialog);
}

bool profile_ok(HWND dialog) {
    SettingsBlock* s = GetSettings();
    // An extension builds scan patterns and target names: no wildcard, no separator.
    for (int k = 0; k < EXT_COUNT; ++k) {
        char text[8];
        // Each field is judged alone. A refused text, such as "T*", leaves the stored extension
        // and beeps if it differs from it; the valid ones are stored and the dialog still ends
        // with 1.
        GetDlgItemText(dialog, kProfileEdits[k], text, 4);
        if (valid_extension(text))
            lstrcpy(s->extensions[k], text);
        else if (lstrcmp(text, s->extensions[k]) != 0)
            MessageBeep(0);
    }
    return true;
}

BOOL profile_command(HWND dialog, WPARAM id) {
    if (id != IDC_PROFILE_QFACTOR) return FALSE;
    // The Q-factor dialog works on the shared block, so the copy must be taken before it opens to
    // undo an unconfirmed edit.
    QFactorBlock kept = *GetWorkingQFactor();
    DialogBoxParam(GetWindowWord(dialog, GWW_HINSTANCE), "QFactor", dialog, UtilityQFactorDlg, 0);
    if (GetWorkingQFactor()->confirmed == 1) {
        // This reaches the settings before the outer dialog is confirmed; a later Cancel there is
        // undone by the copy in CmdProfile.
        GetSettings()->profile = *GetWorkingQFactor();
        show_profile_label(dialog);
    } else {
        *GetWorkingQFactor() = kept;
    }
    return TRUE;
}

const EditDialog kVideoDialog = {video_init, video_ok, nullptr};
const EditDialog kProfileDialog = {profile_init, profile_ok, profile_command};

}  // namespace

BOOL VIDEODLG(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return run_edit_dialog(kVideoDialog, dialog, message, wParam);
}

BOOL PROFILEDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return run_edit_dialog(kProfileDialog, dialog, message, wParam);
}

// The result is not needed: video_ok writes to the state just when OK is accepted.
void CmdVideo(UtilityState* u, WORD) {
    DialogBoxParam(u->instance, "VideoDlg", u->main, VIDEODLG, 0);
    SetFocus(u->fileList);
}

void CmdProfile(UtilityState* u, WORD) {
    SettingsBlock* s = GetSettings();
    SettingsBlock keptSettings = *s;
    // The dialog edits the profile's factor in the working block, so the factor in use is put
    // aside here. After OK the new default stays as the working factor; after Cancel this copy
    // returns.
    QFactorBlock keptWorking = *GetWorkingQFactor();
    *GetWorkingQFactor() = s->profile;
    if (DialogBoxParam(u->instance, "Profile", u->main, PROFILEDLG, 0) == 1) {
        // The type boxes show the extensions as captions and must follow the new ones.
        for (int k = 0; k < EXT_COUNT; ++k) SetWindowText(u->typeBox[k], s->extensions[k]);
        s->profile = *GetWorkingQFactor();
    } else {
        *GetWorkingQFactor() = keptWorking;
        *s = keptSettings;
        ShowMessageBox(u->main, "Profile not changed");
    }
    ScanFileList(u->main);
    SetFocus(u->fileList);
}
