// The file commands that leave contents alone: Copy, Rename and Delete of the
// selected files, and Information on each of them. They run in the batch
// frame of batch.cpp on the names taken before the first file.
#include <cstdint>
#include <cstring>

#include "imagelib/imagelib.h"
#include "imagelib/probe.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/interface.h"
#include "utilities/common/paths.h"
#include "utilities/utility.h"

namespace {

constexpr int kPathSize = 300;

// The target dialog of Copy or Rename. source is the one selected file (null
// for several): the dialog asks no replace question about the file itself.
void open_target_dialog(UtilityState* u, const char* tmpl, char* title, const char* source) {
    SetSaveDialogSource(source);
    DialogBoxParam(u->instance, tmpl, u->main, SAVEASDLG, PtrToLParam(title));
    SetSaveDialogSource(nullptr);
}

// The options' name := the entry name, or empty ("*.*" in the dialog).
void propose_name(SaveOptions* o, const char* name) {
    o->name[0] = 0;
    if (name != nullptr) std::strncat(o->name, name, sizeof o->name - 1);
}

// A path of the first file for the dialog's own-file rule, or null.
const char* single_source(const BatchSelection& sel, char* path) {
    if (sel.count != 1 || !BatchSourcePath(sel.names[0], path, kPathSize)) return nullptr;
    return path;
}

// Copies one file; 1, 0 (the user kept the target), a negative code, or
// kOntoItself when the target is the source.
constexpr int16_t kOntoItself = 2;
int16_t copy_one(const SaveOptions* o, const char* path) {
    char target[kPathSize];
    if (!MakeTargetName(target, sizeof target, o->directory, o->name, path)) return ERR_CREATE;
    // Before any question: opening the target would truncate the source.
    if (IsSameFilePath(target, path)) return kOntoItself;
    return CopyImageFile(target, path);
}

}  // namespace

int32_t InformationImageSize(int16_t width, int16_t height, int16_t bits) {
    int64_t size = int64_t(width) * int64_t(height);
    switch (bits) {
    case 1: size /= 8; break;
    case 4: size /= 2; break;
    case 16: size *= 2; break;
    case 24: size *= 3; break;
    case 32: size *= 4; break;
    }
    if (size > INT32_MAX) return INT32_MAX;
    if (size < INT32_MIN) return INT32_MIN;
    return int32_t(size);
}

void CmdCopy(UtilityState* u, WORD) {
    BatchSelection sel;
    if (!TakeBatchSelection(u, &sel)) {
        SendMessage(u->fileList, LB_SETSEL, FALSE, -1);
        return;
    }
    SaveOptions* o = GetSaveOptions();
    o->resultFlags = 0;
    bool single = sel.count == 1;
    if (sel.count > 0) {
        static char title[] = "Copy Selected Files";
        char first[kPathSize];
        o->batch = 1;
        o->directory[0] = 0;
        propose_name(o, single ? sel.names[0] : nullptr);
        open_target_dialog(u, "CopyFile", title, single_source(sel, first));
    }
    for (int16_t i = 0; i < sel.count && o->resultFlags != 0; ++i) {
        const char* name = sel.names[i];
        char path[kPathSize], status[40];
        wsprintf(status, "Copying %s", name);
        SetStatusText(u, status);
        u->savedCursor = SetCursor(u->waitCursor);
        int16_t rc = BatchSourcePath(name, path, sizeof path) ? copy_one(o, path) : int16_t(ERR_OPEN);
        SetCursor(u->savedCursor);
        SetStatusText(u, "");
        if (rc == kOntoItself) {
            if (single) ShowMessageBox(u->main, "Cannot copy a file onto itself");
        } else if (single) {
            ShowMessageBox(u->main, rc == 1 ? "Copied File OK" : "Copy FAILED");
        } else if (rc < 0) {
            // A batch step that failed is not passed over in silence.
            ShowMessageBox(u->main, "Copy FAILED");
        }
    }
    ReleaseBatchSelection(&sel);
    EndBatch(u, true);
}

void CmdRename(UtilityState* u, WORD) {
    BatchSelection sel;
    if (!TakeBatchSelection(u, &sel)) {
        SendMessage(u->fileList, LB_SETSEL, FALSE, -1);
        return;
    }
    SaveOptions* o = GetSaveOptions();
    o->resultFlags = 0;
    bool single = sel.count == 1;
    if (sel.count > 0) {
        char title[40], first[kPathSize];
        wsprintf(title, "Rename %s to:", sel.names[0]);
        o->batch = 0;
        o->directory[0] = 0;
        propose_name(o, sel.names[0]);
        open_target_dialog(u, "RenameFile", title, single_source(sel, first));
    }
    for (int16_t i = 0; i < sel.count && o->resultFlags != 0; ++i) {
        char path[kPathSize], target[kPathSize];
        bool ok = BatchSourcePath(sel.names[i], path, sizeof path) &&
                  MakeTargetName(target, sizeof target, o->directory, o->name, path);
        // The same name again renames nothing.
        if (ok && IsSameFilePath(target, path)) continue;
        u->savedCursor = SetCursor(u->waitCursor);
        // The rename never replaces an existing file, whatever the dialog was told.
        ok = ok && RenameDosFile(target, path);
        SetCursor(u->savedCursor);
        if (!ok && single) ShowMessageBox(u->main, "Rename FAILED");
    }
    ReleaseBatchSelection(&sel);
    EndBatch(u, true);
}

void CmdDelete(UtilityState* u, WORD) {
    BatchSelection sel;
    if (!TakeBatchSelection(u, &sel)) {
        SendMessage(u->fileList, LB_SETSEL, FALSE, -1);
        return;
    }
    bool single = sel.count == 1;
    for (int16_t i = 0; i < sel.count; ++i) {
        const char* name = sel.names[i];
        char question[40], path[kPathSize];
        wsprintf(question, "Delete %s?", name);
        if (!AskYesNo(u->main, question)) continue;
        u->savedCursor = SetCursor(u->waitCursor);
        bool ok = BatchSourcePath(name, path, sizeof path) && DosDelete(path) == 0;
        SetCursor(u->savedCursor);
        if (!ok && single) ShowMessageBox(u->main, "Delete FAILED");
    }
    ReleaseBatchSelection(&sel);
    EndBatch(u, true);
}

void CmdInformation(UtilityState* u, WORD) {
    BatchSelection sel;
    if (!TakeBatchSelection(u, &sel)) {
        SendMessage(u->fileList, LB_SETSEL, FALSE, -1);
        return;
    }
    for (int16_t i = 0; i < sel.count; ++i) {
        const char* name = sel.names[i];
        char path[kPathSize];
        ImageFileInfo info{};
        u->savedCursor = SetCursor(u->waitCursor);
        int16_t rc = BatchSourcePath(name, path, sizeof path) ? GetFileInfo(path, &info) : int16_t(ERR_OPEN);
        SetCursor(u->savedCursor);
        if (rc != 1) {
            ShowMessageBox(u->main, "Unknown bitmap type\n");
            continue;
        }
        info.unpackedSize = InformationImageSize(info.width, info.height, info.bits);
        std::memset(info.fileName, 0, sizeof info.fileName);
        std::memcpy(info.fileName, name, strnlen(name, sizeof info.fileName - 1));
        DialogBoxParam(u->instance, "FileInfo", u->main, FILEINFODLG, PtrToLParam(&info));
    }
    ReleaseBatchSelection(&sel);
    // Nothing changed on disk: the list stays as it is.
    EndBatch(u, false);
}
