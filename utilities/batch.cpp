// The frame of the batch commands (the selected files, one options dialog for
// the batch, the status line and the wait cursor) and the Compress command.
#include <cstring>

#include "codec/bilevel.h"
#include "codec/compress.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/convert.h"
#include "imagelib/fileio.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/probe.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/interface.h"
#include "utilities/common/paths.h"
#include "utilities/common/settings.h"
#include "utilities/utility.h"

// The selected files' names are copied before the first file is worked on:
// the list is rebuilt under a running batch (its dialogs dispatch messages).
bool TakeBatchSelection(UtilityState* u, BatchSelection* s) {
    // Cleared first, so that the paths below that return true without names still leave an empty
    // selection that ReleaseBatchSelection accepts.
    s->names = nullptr;
    s->count = 0;
    LRESULT n = SendMessage(u->fileList, LB_GETSELCOUNT, 0, 0);
    if (n == LB_ERR || n < 1) {
        ShowMessageBox(u->main, "Please select image(s)");
        // Index -1 applies the change to the whole list, leaving nothing selected.
        SendMessage(u->fileList, LB_SETSEL, FALSE, -1);
        return false;
    }
    auto* indexes = static_cast<uint16_t*>(AllocFar(uint32_t(n) * 2 + 2));
    // Still true: the caller then runs an empty batch, which ends through EndBatch as usual. Only
    // an empty selection returns false.
    if (indexes == nullptr) return true;
    LRESULT got = SendMessage(u->fileList, LB_GETSELITEMS, WPARAM(n), PtrToLParam(indexes));
    if (got != LB_ERR && got > 0) {
        // Thirteen bytes hold an 8.3 name: 8 + 1 + 3 characters and the terminator. The block is
        // sized by the number of indexes really delivered, not by the earlier count.
        s->names = static_cast<char(*)[13]>(AllocFar(uint32_t(got) * 13));
        if (s->names != nullptr) {
            for (LRESULT i = 0; i < got; ++i) {
                LRESULT entry = SendMessage(u->fileList, LB_GETITEMDATA, indexes[i], 0);
                GetFileEntryName(u->main, int16_t(entry), s->names[s->count]);
                // An empty name does not advance the count, so the next entry reuses its slot.
                // Three entries with an empty second one give names 0 and 1 and a count of 2.
                if (s->names[s->count][0] != 0) ++s->count;
            }
        }
    }
    FreeFar(indexes);
    return true;
}

// Accepts a selection that never got a block, and a second call does nothing, because the pointer
// is cleared.
void ReleaseBatchSelection(BatchSelection* s) {
    if (s->names != nullptr) FreeFar(s->names);
    s->names = nullptr;
    s->count = 0;
}

SaveOptions* FreshBatchOptions() {
    SaveOptions* o = GetSaveOptions();
    o->batch = 1;
    o->directory[0] = 0;
    // compress_one reads zero flags as a cancelled dialog, so an answer left from an earlier
    // dialog must not survive into this batch.
    o->resultFlags = 0;
    return o;
}

void EndBatch(UtilityState* u, bool rescan) {
    SetStatusText(u, "");
    // The list is rebuilt before the selection is cleared and the focus set, so both act on the
    // new contents.
    if (rescan) ScanFileList(u->main);
    SendMessage(u->fileList, LB_SETSEL, FALSE, -1);
    SetFocus(u->fileList);
}

// Names in the selection carry no directory; they are taken relative to the current one at the
// time of the call. False means that the directory could not be read or the joined path was
// refused.
bool BatchSourcePath(const char* name, char* out, int size) {
    char dir[271];
    if (DosGetCurrentDirectory(dir, sizeof dir) == 0) return false;
    return JoinPath(dir, sizeof dir, name, out, uint16_t(size)) > 0;
}

// True means go ahead: either nothing is there to replace, or the user agreed.
bool ConfirmReplace(UtilityState* u, const char* target) {
    if (!FileExists(target)) return true;
    char question[320];
    char shown[13];
    GetFileNamePart(target, shown);
    wsprintf(question, "Replace %s?", shown);
    return AskYesNo(u->main, question) != 0;
}

// Probes each selected file, shows the dialog once, then hands the file to step. An unreadable
// file is skipped and does not use up the dialog; false from dialog or step ends the batch. After
// the loop, a break included, the names are released and the list is rescanned.
void RunOptionsBatch(UtilityState* u, const char* unreadable, BatchOptionsDialog dialog, BatchFileStep step) {
    BatchSelection sel;
    if (!TakeBatchSelection(u, &sel)) return;
    FreshBatchOptions();
    bool dialogShown = false;
    for (int16_t i = 0; i < sel.count; ++i) {
        char path[300];
        ImageFileInfo info{};
        if (!BatchSourcePath(sel.names[i], path, sizeof path) || GetFileInfo(path, &info) != 1) {
            if (unreadable) ShowMessageBox(u->main, unreadable);
            continue;
        }
        // The fields point into sel and this turn's locals, so dialog and step must not keep them.
        // The count is the number of names selected, unreadable ones included.
        const BatchFile f{sel.names[i], path, &info, sel.count};
        // The options come from the first file that passes the probe.
        if (!dialogShown) {
            dialogShown = true;
            if (!dialog(u, f)) break;
        }
        if (!step(u, f)) break;
    }
    ReleaseBatchSelection(&sel);
    EndBatch(u, true);
}

namespace {

// Hundredths of a second since midnight: 01:02:03.04 is 360000 + 12000 + 300 + 4 = 372304.
uint32_t time_of_day() {
    DosTime t;
    DosGetTime(&t);
    return uint32_t(t.hour) * 360000u + uint32_t(t.minute) * 6000u + uint32_t(t.second) * 100u + t.hsecond;
}

CompressedKind compressed_kind(uint16_t flags) {
    int k = QFactorKindIndex(uint16_t(flags & QF_KIND_MASK));
    // Flags that give no index fall back to KIND_VORN.
    return CompressedKind(k < 0 ? KIND_VORN : k);
}

// The 1-bit save kind; a block that names none of them writes level 0.
int16_t bilevel_kind(uint16_t flags) {
    // The tests run in order, so the lowest level wins if more than one bit is set.
    if (flags & QF_BIT_VORN_0) return BILEVEL_KIND_LEVEL_0;
    if (flags & QF_BIT_VORN_1) return BILEVEL_KIND_LEVEL_1;
    if (flags & QF_BIT_VORN_2) return BILEVEL_KIND_LEVEL_2;
    if (flags & QF_BIT_CCITT) return BILEVEL_KIND_TIFF_CCITT;
    return BILEVEL_KIND_LEVEL_0;
}

uint8_t target_format(uint16_t flags) {
    if (flags & QF_VORN) return FORMAT_VORN;
    if (flags & (QF_JFIF | QF_V1_JFIF | QF_V2_JFIF)) return FORMAT_JFIF;
    if (flags & (QF_JTIF | QF_V1_JTIF | QF_V2_JTIF)) return FORMAT_JTIF;
    return 0;
}

// Only the CCITT kind is stored as TIFF. Flags naming no 1-bit kind end as VORN, because
// bilevel_kind falls back to level 0.
uint8_t bilevel_target_format(uint16_t flags) {
    return bilevel_kind(flags) == BILEVEL_KIND_TIFF_CCITT ? FORMAT_TIFF : FORMAT_VORN;
}


// 1-bit source: read it, then the bi-level saver. ERR_NO_MEMORY ends the batch.
int16_t compress_bilevel(const char* source, uint8_t format, const char* target, int16_t kind) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BitmapHandle));
    if (block == 0) return ERR_NO_MEMORY;
    auto* bitmap = static_cast<BitmapHandle*>(GlobalLock(block));
    if (bitmap == nullptr) {
        GlobalFree(block);
        return ERR_NO_MEMORY;
    }
    // Remains 0 when the format has no loader; the caller counts anything but 1 as a failure.
    int16_t result = 0;
    ImageLoadProc load = LoaderForFormat(format);
    if (load != nullptr) {
        result = load(source, bitmap, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
        if (result == 1) result = SaveBilevelImage(bitmap, target, kind);
        // Runs after a failed load too; the block was allocated zeroed, so the handle holds no
        // stray pointers when loading stops early.
        FreeBitmap(bitmap);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return result;
}

int16_t compress_with_front_end(const char* source, uint8_t format, const char* target, CompressedKind kind,
                                int16_t q) {
    switch (format) {
    case FORMAT_PCX: return CompressPcxFile(source, target, kind, q, 0);
    case FORMAT_GIF: return CompressGifFile(source, target, kind, q, 0);
    case FORMAT_TIFF: return CompressTiffFile(source, target, kind, q, 0);
    case FORMAT_TARGA: return CompressTargaFile(source, target, kind, q, 0, 0);
    case FORMAT_BMP: return CompressBmpFile(source, target, kind, q, 0);
    }
    // A format without a front end gives 0, which compress_one reports as a failure since success
    // is 1.
    return 0;
}

// "BitComp" opens with the level the batch will use checked: the block's 1-bit kind, else VORN_0.
BOOL BitCompDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The shared procedure runs first, so on WM_INITDIALOG the radio states set below are the ones
    // that remain.
    BOOL handled = SAVEASBIT(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG) {
        static const struct { int16_t kind; int id; } kRadios[] = {
            {BILEVEL_KIND_LEVEL_0, IDC_BIT_VORN0}, {BILEVEL_KIND_LEVEL_1, IDC_BIT_VORN1},
            {BILEVEL_KIND_LEVEL_2, IDC_BIT_VORN2}, {BILEVEL_KIND_TIFF_CCITT, IDC_BIT_CCITT}};
        int16_t kind = bilevel_kind(GetWorkingQFactor()->formatFlags);
        for (const auto& r : kRadios) CheckDlgButton(dialog, r.id, r.kind == kind ? 1 : 0);
    }
    return handled;
}

// Opens the options dialog for the batch.
bool open_compress_dialog(UtilityState* u, const BatchFile& f) {
    static char title[] = "Compress Selected Files";
    SaveOptions* o = GetSaveOptions();
    QFactorBlock* q = GetWorkingQFactor();
    const ImageFileInfo& info = *f.info;
    // strncat onto an empty string copies at most the given length and always terminates, which
    // strncpy does not.
    o->name[0] = 0;
    std::strncat(o->name, f.name, sizeof o->name - 1);
    o->bits = uint8_t(info.bits);
    o->type = info.format;
    uint8_t format = info.bits == 1 ? bilevel_target_format(q->formatFlags) : target_format(q->formatFlags);
    // Two or more files always get a pattern, so that each keeps a name of its own.
    SetExtensionForType(f.count == 1 ? f.name : nullptr, o->name, sizeof o->name, format);
    DialogBoxParam(u->instance, info.bits == 1 ? "BitComp" : "SaveAsComp", u->main,
                   info.bits == 1 ? BitCompDialog : SAVEASDLG, PtrToLParam(title));
    // True even after Cancel: that answer travels in resultFlags, which compress_one checks.
    return true;
}

}  // namespace

// The ratio in tenths, rounded: 100 bytes packed into 28 give 10000 / 28 = 357, then (357 + 5) /
// 10 = 36, that is 3.6. Sizes that allow no ratio give -1, and large ratios stop at 32767. The
// 64-bit product keeps originals above about 21 MB from overflowing.
int16_t CompressionRatioTimes10(int32_t originalSize, int32_t compressedSize) {
    if (compressedSize <= 0 || originalSize < 0) return -1;
    int64_t r = (int64_t(originalSize) * 100 / compressedSize + 5) / 10;
    return int16_t(r > 32767 ? 32767 : r);
}

namespace {

// One file of a Compress batch, under the options its dialog set.
bool compress_one(UtilityState* u, const BatchFile& f) {
    const SaveOptions* o = GetSaveOptions();
    const char* path = f.path;
    const ImageFileInfo& info = *f.info;
    if (info.bits >= 2 && info.bits <= 7) {
        if (f.count == 1)
            ShowMessageBox(u->main, "VORNView does not currently support\ncompressing images with less than \n"
                                    "8 bits per pixel.");
        return true;
    }
    if (o->resultFlags == 0) {
        ShowMessageBox(u->main, "Compression canceled");
        // Ends the whole batch, since one dialog answers for all its files. The returns of true
        // further down give up only the current file.
        return false;
    }
    char status[40];
    wsprintf(status, "Compressing %s", f.name);
    SetStatusText(u, status);
    char target[300];
    if (!MakeTargetName(target, sizeof target, o->directory, o->name, path)) {
        ShowMessageBox(u->main, "Compression FAILED! (RC=-8)");
        return true;
    }
    // Never onto the source itself; an existing target only when the user says so.
    if (IsSameFilePath(target, path)) {
        if (f.count == 1) ShowMessageBox(u->main, "Can not compress a file onto itself");
        return true;
    }
    if (!ConfirmReplace(u, target)) return true;
    QFactorBlock* q = GetWorkingQFactor();
    bool oneBit = info.bits == 1;
    int16_t kind = oneBit ? bilevel_kind(q->formatFlags) : compressed_kind(q->formatFlags);
    // From here on, each way out has to put savedCursor back, and does so before a message or
    // dialog appears.
    u->savedCursor = SetCursor(u->waitCursor);
    uint32_t start = time_of_day();
    CompressionResult result{};
    result.kind = uint8_t(kind);
    result.qFactor = q->qFactor;
    GetFileNamePart(target, result.fileName);
    int16_t rc;
    if (oneBit) {
        // The path is cut to 26 characters to fit the buffer: 12 for the prefix, 26 and the
        // terminator make 39 of 40.
        wsprintf(status, "Compressing %.26s", path);
        SetStatusText(u, status);
        rc = compress_bilevel(path, info.format, target, kind);
        if (rc == ERR_NO_MEMORY) {
            SetCursor(u->savedCursor);
            ShowMessageBox(u->main, "Compression FAILED! (RC=-1)");
            // Lack of memory would meet the next file as well, so this failure stops the batch,
            // unlike other result codes.
            return false;
        }
    } else {
        rc = compress_with_front_end(path, info.format, target, kind, q->qFactor);
    }
    if (rc != 1) {
        SetCursor(u->savedCursor);
        char text[40];
        wsprintf(text, "Compression FAILED! (RC=%d)", int(rc));
        ShowMessageBox(u->main, text);
        return true;
    }
    if (f.count == 1) {
        uint32_t end = time_of_day();
        result.originalSize = GetFileSizeByName(path);
        result.compressedSize = GetFileSizeByName(target);
        result.ratioTimes10 = CompressionRatioTimes10(result.originalSize, result.compressedSize);
        // Adds a day of 8640000 hundredths when midnight passed in between: start 8639900 and end
        // 100 give 200, two seconds.
        result.elapsedHundredths = end >= start ? end - start : end + 8640000u - start;
        SetCursor(u->savedCursor);
        DialogBoxParam(u->instance, "CompData", u->main, COMPDATADLG, PtrToLParam(&result));
    }
    // Needed for batches of several files, which skip the block above; after a single file it sets
    // the same cursor again.
    SetCursor(u->savedCursor);
    return true;
}

}  // namespace

void CmdCompress(UtilityState* u, WORD) {
    // The null text makes the batch pass over unreadable files without a message.
    RunOptionsBatch(u, nullptr, open_compress_dialog, compress_one);
}
