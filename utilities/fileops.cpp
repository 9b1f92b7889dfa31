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

// The target dialog of Copy and Rename, opened once for the batch with the
// proposed name (null: empty, which OK turns into "*.*"). With one file
// selected the dialog asks no replace question about that file itself.
void open_target_dialog(UtilityState* u, const BatchSelection& sel, const char* tmpl, char* title, uint8_t batch,
                        const char* proposed) {
    SaveOptions* o = GetSaveOptions();
    o->resultFlags = 0;
    if (sel.count == 0) return;
    o->batch = batch;
    o->directory[0] = 0;
    o->name[0] = 0;
    if (proposed != nullptr) std::strncat(o->name, proposed, sizeof o->name - 1);
    char first[kPathSize];
    bool one = sel.count == 1 && BatchSourcePath(sel.names[0], first, sizeof first);
    SetSaveDialogSource(one ? first : nullptr);
    DialogBoxParam(u->instance, tmpl, u->main, SAVEASDLG, PtrToLParam(title));
    SetSaveDialogSource(nullptr);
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

// Renames or deletes one file under the wait cursor; with one file selected
// its failure is shown. ready: the paths could be built.
typedef bool (*FileAction)(const char* path, const char* target);
bool rename_file(const char* path, const char* target) { return RenameDosFile(target, path); }
bool delete_file(const char* path, const char*) { return DosDelete(path) == 0; }
void act_on_file(UtilityState* u, FileAction act, bool ready, const char* path, const char* target, bool single,
                 const char* failed) {
    u->savedCursor = SetCursor(u->waitCursor);
    bool ok = ready && act(path, target);
    SetCursor(u->savedCursor);
    if (!ok && single) ShowMessageBox(u->main, failed);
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
    if (!TakeBatchSelection(u, &sel)) return;
    static char title[] = "Copy Selected Files";
    bool single = sel.count == 1;
    open_target_dialog(u, sel, "CopyFile", title, 1, single ? sel.names[0] : nullptr);
    const SaveOptions* o = GetSaveOptions();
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
    if (!TakeBatchSelection(u, &sel)) return;
    char title[40];
    wsprintf(title, "Rename %s to:", sel.count > 0 ? sel.names[0] : "");
    bool single = sel.count == 1;
    open_target_dialog(u, sel, "RenameFile", title, 0, sel.count > 0 ? sel.names[0] : nullptr);
    const SaveOptions* o = GetSaveOptions();
    for (int16_t i = 0; i < sel.count && o->resultFlags != 0; ++i) {
        char path[kPathSize], target[kPathSize];
        bool ok = BatchSourcePath(sel.names[i], path, sizeof path) &&
                  MakeTargetName(target, sizeof target, o->directory, o->name, path);
        // The same name again renames nothing.
        if (ok && IsSameFilePath(target, path)) continue;
        // The rename never replaces an existing file, whatever the dialog was told.
        act_on_file(u, rename_file, ok, path, target, single, "Rename FAILED");
    }
    ReleaseBatchSelection(&sel);
    EndBatch(u, true);
}

void CmdDelete(UtilityState* u, WORD) {
    BatchSelection sel;
    if (!TakeBatchSelection(u, &sel)) return;
    bool single = sel.count == 1;
    for (int16_t i = 0; i < sel.count; ++i) {
        const char* name = sel.names[i];
        char question[40], path[kPathSize];
        wsprintf(question, "Delete %s?", name);
        if (!AskYesNo(u->main, question)) continue;
        bool ok = BatchSourcePath(name, path, sizeof path);
        act_on_file(u, delete_file, ok, path, nullptr, single, "Delete FAILED");
    }
    ReleaseBatchSelection(&sel);
    EndBatch(u, true);
}

void CmdInformation(UtilityState* u, WORD) {
    BatchSelection sel;
    if (!TakeBatchSelection(u, &sel)) return;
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
