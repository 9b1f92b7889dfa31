// The open and save dialogs: the common file dialog over the viewer's
// templates, its hook, and the file-information dialog it opens.
#include <cstdio>
#include <cstring>

#include "utilities/common/interface.h"
#include "utilities/common/paths.h"
#include "utilities/common/qfactordlg.h"
#include "viewer/viewer_int.h"

namespace {

// Runs the common file dialog on an OPENFILENAME owned by the caller, with its name buffers in the
// viewer settings, so a chosen path lands there directly. The hook stores the record in
// s_hookRecord at WM_INITDIALOG; the helpers read it to tell opening from saving and to keep the
// name field in step with the type list. RunFileDialog clears the pointer once the dialog has
// ended.
OPENFILENAME* s_hookRecord = nullptr;

// The pattern of an open-list index (0-9), "*.*" otherwise.
const char* filedlg_open_pattern(int index) {
    // The list is label, NUL, pattern, NUL, repeated, and an empty label ends it. Each pass steps
    // over one pair, so index 1 returns the second pattern, and a negative or too large index runs
    // to the end.
    const char* p = kOpenTypeList;
    for (int i = 0; *p; ++i) {
        const char* pattern = p + std::strlen(p) + 1;
        if (i == index) return pattern;
        p = pattern + std::strlen(pattern) + 1;
    }
    return "*.*";
}

// Compares the pointer, not the text: it works because RunFileDialog stores kSaveTypeList itself
// in mode 2. A copied list would be taken for an open dialog.
bool filedlg_is_save(const OPENFILENAME* ofn) { return ofn && ofn->lpstrFilter == kSaveTypeList; }

// Save type -> the format whose extension the name takes.
const uint8_t kSaveTypeFormat[18] = {FORMAT_TARGA, FORMAT_TARGA, FORMAT_TARGA, FORMAT_TARGA, FORMAT_TIFF, FORMAT_TIFF,
                                     FORMAT_TIFF,  FORMAT_TIFF,  FORMAT_BMP,   FORMAT_BMP,   FORMAT_BMP,  FORMAT_BMP,
                                     FORMAT_BMP,   FORMAT_BMP,   FORMAT_PCX,   FORMAT_PCX,   FORMAT_PCX,  FORMAT_GIF};

void filedlg_information(HWND dialog) {
    char name[256];
    GetDlgItemText(dialog, 1152, name, int(sizeof name));
    ImageFileInfo info{};
    if (ProbeImageForViewer(name, &info) == 1) {
        // info lives on this stack frame; the call is modal, so the pointer stays valid until the
        // dialog has closed.
        DialogBoxParam(GetViewerInstance(), "Information", dialog, FileInfoDlgProc, PtrToLParam(&info));
    } else {
        char text[300];
        std::snprintf(text, sizeof text, "File %.270s not found!", name);
        MessageBox(dialog, text, "Not Found", MB_OK);
    }
}

void filedlg_type_change(HWND dialog) {
    char name[256];
    GetDlgItemText(dialog, 1152, name, int(sizeof name));
    int sel = int(SendDlgItemMessage(dialog, 1136, CB_GETCURSEL, 0, 0));
    if (sel < 0) return;
    SetFileTypeIndex(int16_t(sel));
    if (filedlg_is_save(s_hookRecord)) {
        s_hookRecord->lCustData = sel;
        if (SetExtensionForSaveType(name, int16_t(sel), uint16_t(sizeof name))) SetDlgItemText(dialog, 1152, name);
    } else if (name[0] == 0 || HasWildcard(name)) {
        // A typed name stays; only a pattern follows the type.
        SetDlgItemText(dialog, 1152, filedlg_open_pattern(sel));
    }
}

}  // namespace

// Rewrites the name in place, source and target being the same buffer of size bytes. saveType
// indexes the 18-entry table, hence the 0 to 17 check: 4 takes the TIFF extension, 17 the GIF one.
// Returns 0 for a type out of range or when setting the extension fails.
int16_t SetExtensionForSaveType(char* name, int16_t saveType, uint16_t size) {
    if (saveType < 0 || saveType > 17) return 0;
    return ViewerSetExtensionForType(name, name, size, kSaveTypeFormat[saveType]) ? 1 : 0;
}

void ShowQFactorLabel(HWND dialog, int id) {
    char text[101];
    FormatQFactorLabel(GetViewerQFactor(), "&QFactor: ", "Unknown QFactor!", text, uint16_t(sizeof text));
    SetDlgItemText(dialog, id, text);
}

// Mode 1 opens and mode 2 saves. Returns 1 when a name was confirmed, 0 on cancel or failure. The
// settings buffers are not cleared here, so a name still in filePath is what the dialog starts
// with.
int16_t RunFileDialog(HWND owner, OPENFILENAME* ofn, LPOFNHOOKPROC hook, int16_t mode) {
    std::memset(ofn, 0, sizeof *ofn);
    ViewerSettings* s = GetViewerSettings();
    ofn->lStructSize = 72;
    ofn->hwndOwner = owner;
    ofn->hInstance = GetViewerInstance();
    ofn->lpstrFile = s->filePath;
    ofn->nMaxFile = sizeof s->filePath;
    ofn->lpstrFileTitle = s->fileTitle;
    ofn->nMaxFileTitle = sizeof s->fileTitle;
    ofn->lpstrInitialDir = s->initialDirectory;
    ofn->lpfnHook = hook;
    if (mode == 1) {
        int16_t index = GetFileTypeIndex();
        ofn->lpstrFilter = kOpenTypeList;
        // Filter indexes count from one. Saving stores types up to 17 in the same remembered
        // index, so a 12 left by a save dialog falls back to 0 and selects filter 1, while 3
        // selects filter 4.
        ofn->nFilterIndex = DWORD((index < 0 || index > 9 ? 0 : index) + 1);
        ofn->Flags = 0x1874;
        ofn->lpTemplateName = "FileOpenDlg";
    } else if (mode == 2) {
        ofn->lpstrFilter = kSaveTypeList;
        ofn->nFilterIndex = 0;
        ofn->Flags = 0x0874;
        ofn->lpTemplateName = "SaveDialog";
    }
    BOOL r = GetOpenFileName(ofn);
    if (!r) CommDlgExtendedError();
    s_hookRecord = nullptr;
    return r ? 1 : 0;
}

// Returning 0 lets the common dialog process the message too; 1 marks it as handled.
UINT FILEOPENHOOK(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        s_hookRecord = static_cast<OPENFILENAME*>(LParamToPtr(lParam));
        ShowQFactorLabel(dialog, 132);
        if (!s_hookRecord || !s_hookRecord->lpstrFile) return 1;
        char* buffer = s_hookRecord->lpstrFile;
        uint16_t size = uint16_t(s_hookRecord->nMaxFile);
        if (filedlg_is_save(s_hookRecord)) {
            // RunFileDialog zeroed its record, so there lCustData is still 0 and the name starts
            // with the TARGA extension.
            SetExtensionForSaveType(buffer, int16_t(s_hookRecord->lCustData), size);
            SetDlgItemText(dialog, 1152, buffer);
        } else if (buffer[0] == 0) {
            int16_t index = GetFileTypeIndex();
            std::snprintf(buffer, size, "%s", filedlg_open_pattern(index < 0 || index > 9 ? 0 : index));
            SetDlgItemText(dialog, 1152, buffer);
        }
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    switch (wParam) {
    case 132: {
        int r = DialogBoxParam(GetViewerInstance(), "QFactor", dialog, QFACTORDLG, 0);
        if (r == 1) ShowQFactorLabel(dialog, 132);
        return 0;
    }
    case 220:
        filedlg_information(dialog);
        return 1;
    case 1136:
        if (HIWORD(DWORD(lParam)) == CBN_SELCHANGE) filedlg_type_change(dialog);
        return 0;
    case IDOK: {
        // A host path typed into the name field goes on as its DOS path.
        char name[256], dos[256];
        GetDlgItemText(dialog, 1152, name, int(sizeof name));
        // The field has to be rewritten before 0 is returned, because the common dialog then reads
        // it to finish the OK.
        if (name[0] == '/' && HostToDosPath(name, dos, int(sizeof dos)) > 0) SetDlgItemText(dialog, 1152, dos);
        return 0;
    }
    default:
        return 0;
    }
}

// The values are copied into the controls at WM_INITDIALOG, so the pointer is not needed
// afterwards.
BOOL FileInfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto* info = static_cast<const ImageFileInfo*>(LParamToPtr(lParam));
        if (!info) return TRUE;
        const char* name = "";
        switch (info->format) {
        case FORMAT_PCX: name = "PCX"; break;
        case FORMAT_GIF: name = "GIF"; break;
        case FORMAT_TIFF: name = "TIF"; break;
        case FORMAT_TARGA: name = "TGA"; break;
        case FORMAT_VORN: name = "VORN"; break;
        case FORMAT_BMP: name = "BMP"; break;
        case FORMAT_JFIF: name = "JFIF"; break;
        case FORMAT_JTIF: name = "JTIF"; break;
        case FORMAT_BITMAP: name = "Bitmap"; break;
        default: break;
        }
        char text[32];
        SetDlgItemText(dialog, 125, name);
        char fileName[14];
        // The precision bounds the read as well as the output: 13 characters plus the NUL fill the
        // 14 bytes, even if the source has no terminator in that span.
        std::snprintf(fileName, sizeof fileName, "%.13s", info->fileName);
        SetDlgItemText(dialog, 124, fileName);
        std::snprintf(text, sizeof text, "%d", int(info->width));
        SetDlgItemText(dialog, 129, text);
        std::snprintf(text, sizeof text, "%d", int(info->height));
        SetDlgItemText(dialog, 130, text);
        std::snprintf(text, sizeof text, "%d", int(info->bits));
        SetDlgItemText(dialog, 128, text);
        std::snprintf(text, sizeof text, "%ld", long(info->fileSize));
        SetDlgItemText(dialog, 126, text);
        std::snprintf(text, sizeof text, "%ld", long(info->unpackedSize));
        SetDlgItemText(dialog, 127, text);
        char compression[21];
        std::snprintf(compression, sizeof compression, "%.20s", info->compression);
        SetDlgItemText(dialog, 131, compression);
        return TRUE;
    }
    return DialogOkCancel(dialog, message, wParam, 223, IDCANCEL, nullptr, nullptr);
}
