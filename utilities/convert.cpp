// The Convert and Decompress commands, and the window that shows a file
// decompressed to the screen.
#include <cstring>

#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "imagelib/convert.h"
#include "imagelib/fileio.h"
#include "imagelib/probe.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/interface.h"
#include "utilities/common/paths.h"
#include "utilities/utility.h"

// Turns files picked in the list into converted files or into pictures on the screen. Convert
// hands RunOptionsBatch two callbacks: one presets and opens the options dialog, the other does
// one file, through the codec's front ends when the source is compressed and through
// ConvertImageFile otherwise. Decompress has its own loop, asks once at the first file, and may
// both show and write a file. The choices travel in the record that GetSaveOptions returns. A
// shown picture travels as a memory handle through the window's creation record into its extra
// word, and the window frees it when destroyed.
const char kBitmapClass[] = "BitmapClass";

namespace {

// The creation record of a "Screen" window.
struct BitmapWindowParams {
    char text[80];
    int16_t kind;
    int16_t width, height;
    HGLOBAL block;   // one BitmapHandle, unlocked; the window owns it
};

// These formats go through the DecompressTo functions; convert_one sends the rest to
// ConvertImageFile.
bool is_compressed(uint8_t format) {
    return format == FORMAT_VORN || format == FORMAT_JFIF || format == FORMAT_JTIF;
}

// The bitmap block and its storage, on every path that ends it.
void free_bitmap_block(HGLOBAL block) {
    // WM_DESTROY passes whatever the window's extra word holds, which is 0 if no block was ever
    // stored.
    if (block == 0) return;
    auto* b = static_cast<BitmapHandle*>(GlobalLock(block));
    // The BitmapHandle lies inside the block, so its storage has to be freed while the lock holds
    // and the block itself last.
    if (b != nullptr) {
        FreeBitmap(b);
        GlobalUnlock(block);
    }
    GlobalFree(block);
}

// One decoded bitmap's header and colour table as SetDIBitsToDevice reads them.
struct RowInfo {
    // Cast to BITMAPINFO when drawing, so the table must follow the header directly. BITMAPINFO
    // itself declares only one table entry; this one has room for 256.
    BITMAPINFOHEADER header;
    RGBQUAD table[256];
};

// Draws just the rows inside the update rectangle, fetching them one at a time into a buffer.
// Without a row buffer nothing is drawn, but the block is still unlocked.
void paint_bitmap(HWND window, HDC dc, const RECT& r) {
    HGLOBAL block = GetWindowWord(window, 0);
    auto* b = block ? static_cast<BitmapHandle*>(GlobalLock(block)) : nullptr;
    if (b == nullptr) return;
    auto* row = static_cast<uint8_t*>(AllocFar(uint32_t(b->rowBytes) + 4));
    if (row != nullptr && b->rowBytes > 0) {
        RowInfo info{};
        info.header.biSize = 40;
        info.header.biWidth = b->width;
        // GDI is given a picture one row high for each line, so one header serves all rows and the
        // storage order never reaches GDI.
        info.header.biHeight = 1;
        info.header.biPlanes = 1;
        info.header.biBitCount = uint16_t(b->bitsPerPixel);
        info.header.biClrUsed = b->bitsPerPixel <= 8 ? b->colorCount : 0;
        static_assert(sizeof info.table == sizeof b->colorTable, "one colour table");
        std::memcpy(info.table, b->colorTable, sizeof info.table);
        // A palette display shows the picture's own colours once they are realized.
        // True colour gets a 6 x 6 x 6 cube, so that it is not left to the 20 fixed colours.
        HPALETTE palette = 0, previous = 0;
        if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
            LOGPALETTE lp{};
            lp.palVersion = 0x300;
            if (b->bitsPerPixel <= 8) {
                // A count of 0 or above 256 falls back to the full range of the depth: 4 bits give
                // 1 << 4 = 16 entries.
                lp.palNumEntries = WORD(b->colorCount && b->colorCount <= 256 ? b->colorCount : 1u << b->bitsPerPixel);
                for (int i = 0; i < lp.palNumEntries; ++i)
                    lp.palPalEntry[i] = {b->colorTable[i].red, b->colorTable[i].green, b->colorTable[i].blue, 0};
            } else {
                lp.palNumEntries = 216;
                // The index is read as three base-6 digits in steps of 51. Entry 100 has the
                // digits 2, 4, 4 and becomes red 102, green 204, blue 204; entry 215 is white.
                for (int i = 0; i < 216; ++i)
                    lp.palPalEntry[i] = {BYTE(i / 36 * 51), BYTE(i / 6 % 6 * 51), BYTE(i % 6 * 51), 0};
            }
            palette = CreatePalette(&lp);
            if (palette) {
                previous = SelectPalette(dc, palette, FALSE);
                RealizePalette(dc);
            }
        }
        const bool bottomUp = (b->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
        // Rows below the picture are not drawn and keep the window's background.
        const int bottom = r.bottom < b->height ? r.bottom : b->height;
        for (int y = r.top < 0 ? 0 : r.top; y < bottom; ++y) {
            // A bottom-up bitmap of 100 rows holds screen row 0 in storage row 99.
            int storageRow = bottomUp ? b->height - 1 - y : y;
            // A row that cannot be fetched is passed over, and the rows after it are still drawn.
            if (GetBitmapRow(b, row, int16_t(storageRow), b->rowBytes) <= 0) continue;
            SetDIBitsToDevice(dc, 0, y, b->width, 1, 0, 0, 0, 1, row, reinterpret_cast<const BITMAPINFO*>(&info),
                              DIB_RGB_COLORS);
        }
        if (palette) {
            // The palette must be out of the DC before it is deleted.
            SelectPalette(dc, previous, FALSE);
            DeleteObject(palette);
        }
    }
    if (row != nullptr) FreeFar(row);
    GlobalUnlock(block);
}

LRESULT BitmapWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCT*>(LParamToPtr(lParam));
        // The creation record is a local of decompress_to_screen and is gone after CreateWindow
        // returns, so the handle is copied out of it here.
        auto* params = static_cast<const BitmapWindowParams*>(cs->lpCreateParams);
        SetWindowWord(window, 0, params->block);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        paint_bitmap(window, dc, ps.rcPaint);
        EndPaint(window, &ps);
        return 0;
    }
    // Another window's palette moved the system palette: draw again with ours.
    case WM_PALETTECHANGED:
        // Realizing our own palette can send this message back to us; answering it with a repaint
        // would realize and repaint again without end.
        if (HWND(wParam) != window) InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_QUERYNEWPALETTE:
        // The palette is realized in paint_bitmap, so asking for a repaint is enough here.
        InvalidateRect(window, nullptr, FALSE);
        return TRUE;
    case WM_DESTROY:
        free_bitmap_block(GetWindowWord(window, 0));
        SetWindowWord(window, 0, 0);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

bool register_bitmap_class(HINSTANCE instance) {
    WNDCLASS wc{};
    // A second registration of the same name would fail, so a class that already exists counts as
    // success.
    if (GetClassInfo(instance, kBitmapClass, &wc)) return true;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = BitmapWndProc;
    // Two bytes hold the 16-bit handle that GetWindowWord and SetWindowWord use at offset 0.
    wc.cbWndExtra = 2;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kBitmapClass;
    return RegisterClass(&wc) != 0;
}

// Decodes the file and shows it in a window of its own, which then owns the
// bitmap; 0 when that failed.
HWND decompress_to_screen(UtilityState* u, const char* path) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BitmapHandle));
    if (block == 0) return 0;
    auto* b = static_cast<BitmapHandle*>(GlobalLock(block));
    if (b == nullptr) {
        GlobalFree(block);
        return 0;
    }
    InitBitmapHandle(b, 0, 0, 24);
    int16_t rc = DecompressToBitmap(path, b, 4);
    // Copied before the unlock, because b may not be used after it.
    int16_t width = b->width, height = b->height;
    GlobalUnlock(block);
    // From here a failure must go through free_bitmap_block, since the handle may already own
    // decoded storage.
    if (rc != 1 || !register_bitmap_class(u->instance)) {
        free_bitmap_block(block);
        return 0;
    }
    BitmapWindowParams params{};
    std::strcpy(params.text, " Decompress");
    params.kind = 17;
    params.width = width;
    params.height = height;
    params.block = block;
    HWND w = CreateWindow(kBitmapClass, "Bitmap", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width, height, u->main, 0,
                          u->instance, &params);
    if (w == 0) {
        free_bitmap_block(block);
        return 0;
    }
    // The image at actual size: the client area, not the frame, gets its size.
    RECT client;
    GetClientRect(w, &client);
    // The window was created with the picture's size as its outer size, so the shortfall of the
    // client area is the frame. A width of 640 with a client width of 632 gives 640 + 8 = 648.
    MoveWindow(w, 0, 0, width + (width - client.right), height + (height - client.bottom), TRUE);
    return w;
}

// Writes a compressed source as type at bits through the engine's front end.
int16_t decompress_to_file(const char* source, const char* target, uint8_t type, uint8_t bits) {
    // For a type without a case below this is -1 and goes unused; the caller gets ERR_UNSUPPORTED.
    int16_t out = DecompressOutputTypeFor(type, bits);
    switch (type) {
    case FORMAT_PCX: return DecompressToPcx(source, target, out);
    case FORMAT_GIF: return DecompressToGif(source, target, out);
    case FORMAT_TIFF: return DecompressToTiff(source, target, out);
    case FORMAT_TARGA: return DecompressToTarga(source, target, out);
    case FORMAT_BMP:
    case FORMAT_BMP_OS2: return DecompressToBmp(source, target, out);
    }
    return ERR_UNSUPPORTED;
}

// format must hold exactly one %d, and the finished text must fit in 48 bytes.
void show_code(UtilityState* u, const char* format, int16_t rc) {
    char text[48];
    wsprintf(text, format, int(rc));
    ShowMessageBox(u->main, text);
}

// The options dialog has already asked about a single file's fixed name.
bool confirm_target(UtilityState* u, const char* target, int16_t count) {
    // With several files or a wildcard the real target name is known only now, file by file, so
    // the question is asked here.
    if (count == 1 && !HasWildcard(GetSaveOptions()->name)) return true;
    return ConfirmReplace(u, target);
}

// Opens the options dialog; false when a batch of several is not to be resized after all.
bool open_convert_dialog(UtilityState* u, const BatchFile& f) {
    static char title[] = "Convert Selected Files";
    SaveOptions* o = GetSaveOptions();
    const ImageFileInfo& info = *f.info;
    // Emptying the name and appending to it leaves it terminated even when f.name is cut to fit.
    o->name[0] = 0;
    std::strncat(o->name, f.name, sizeof o->name - 1);
    o->type = info.format;
    o->bits = uint8_t(info.bits);
    // With two or more files 0 stands for each file's own size; convert_one does not count a 0 as
    // a resize.
    o->width = f.count >= 2 ? 0 : info.width;
    o->height = f.count >= 2 ? 0 : info.height;
    SetExtensionForType(f.count == 1 ? f.name : nullptr, o->name, sizeof o->name, info.format);
    DialogBoxParam(u->instance, "SaveAsBit", u->main, SAVEASDLG, PtrToLParam(title));
    // A cancelled dialog also returns true; convert_one then finds resultFlags 0 and returns
    // false. The question appears only for two or more files with a nonzero width or height.
    return o->resultFlags == 0 || f.count < 2 || (o->width == 0 && o->height == 0) ||
           AskYesNo(u->main, "Convert all files to\nspecified width and height?");
}

// One file of a Convert batch, under the options its dialog set.
bool convert_one(UtilityState* u, const BatchFile& f) {
    const SaveOptions* o = GetSaveOptions();
    const char* path = f.path;
    const ImageFileInfo& info = *f.info;
    // The only false result. Failures, a declined overwrite and unsupported choices are dealt with
    // below and return true.
    if (o->resultFlags == 0) return false;
    char status[40];
    wsprintf(status, "Converting %s", f.name);
    SetStatusText(u, status);
    char target[300];
    if (!MakeTargetName(target, sizeof target, o->directory, o->name, path)) {
        show_code(u, "Conversion FAILED! (RC=%d)", ERR_NO_NAME);
        return true;
    }
    if (!confirm_target(u, target, f.count)) return true;
    int16_t rc;
    if (is_compressed(info.format)) {
        // The front ends write neither metafiles nor EPS, and never resize.
        bool resized = (o->width != 0 && o->width != info.width) || (o->height != 0 && o->height != info.height);
        // The negative output type also stops a compressed target, because VORN, JFIF and JTIF
        // have no case in DecompressOutputTypeFor.
        if (o->type == FORMAT_WMF || o->type == FORMAT_EPS || resized ||
            DecompressOutputTypeFor(o->type, o->bits) < 0) {
            ShowMessageBox(u->main, "Not supported in this version");
            return true;
        }
        // The cursor changes only after the last early return, so the single restore below covers
        // both branches.
        u->savedCursor = SetCursor(u->waitCursor);
        rc = decompress_to_file(path, target, o->type, o->bits);
    } else {
        u->savedCursor = SetCursor(u->waitCursor);
        rc = ConvertImageFile(path, info.format, target, o->type, o->width, o->height, o->bits);
    }
    SetCursor(u->savedCursor);
    if (rc != 1) show_code(u, "Conversion FAILED! (RC=%d)", rc);
    return true;
}

}  // namespace

int16_t DecompressOutputTypeFor(uint8_t type, uint8_t bits) {
    // Gives the output code that decompress_to_file hands to the front ends. convert_one also uses
    // the -1 for other types as its test for support.
    switch (type) {
    case FORMAT_PCX: return 9;
    case FORMAT_GIF: return 10;
    // The front end also writes 16-bit TIFF; 1 bit has no output type and gets 8.
    case FORMAT_TIFF: return bits == 24 || bits == 32 ? 8 : bits == 16 ? 16 : 7;
    // Depths not named take the last value: a Targa of 4 bits gets 2, the same as 24 bits.
    case FORMAT_TARGA: return bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 3 : 2;
    case FORMAT_BMP: return bits == 4 ? 4 : bits == 8 ? 5 : 24;
    // These codes are not simply the BMP codes plus 100: 8 bits is 5 there and 108 here.
    case FORMAT_BMP_OS2: return bits == 4 ? 104 : bits == 8 ? 108 : 124;
    }
    return -1;
}

void CmdConvert(UtilityState* u, WORD) {
    RunOptionsBatch(u, "Conversion canceled", open_convert_dialog, convert_one);
}

void CmdDecompress(UtilityState* u, WORD) {
    BatchSelection sel;
    // Once the selection is taken, each way out of the loop has to reach ReleaseBatchSelection,
    // hence break and continue and no return.
    if (!TakeBatchSelection(u, &sel)) return;
    static char title[] = "Decompress Selected Files";
    SaveOptions* o = GetSaveOptions();
    HWND lastShown = 0;
    for (int16_t i = 0; i < sel.count; ++i) {
        const char* name = sel.names[i];
        // The dialog is shown for the first file only; later files reuse its answers from the
        // shared record.
        if (i == 0) {
            FreshBatchOptions();
            o->name[0] = 0;
            std::strncat(o->name, name, sizeof o->name - 1);
            SetExtensionForType(sel.count == 1 ? name : nullptr, o->name, sizeof o->name, FORMAT_TARGA);
            o->bits = 24;
            o->type = FORMAT_TARGA;
            DialogBoxParam(u->instance, "SaveDecomp", u->main, SAVEDECOMPDLG, PtrToLParam(title));
        }
        // Neither flag set means there is nothing to do for the whole batch, not just for this
        // file.
        if ((o->resultFlags & (SAVE_RESULT_SCREEN | SAVE_RESULT_FILE)) == 0) break;
        char path[300];
        if (!BatchSourcePath(name, path, sizeof path)) continue;
        char status[40];
        wsprintf(status, "Decompressing %s", name);
        u->savedCursor = SetCursor(u->waitCursor);
        if (o->resultFlags & SAVE_RESULT_SCREEN) {
            SetStatusText(u, status);
            HWND shown = decompress_to_screen(u, path);
            if (shown == 0) {
                // The normal cursor comes back before the message box, so the user does not answer
                // it under the wait cursor.
                SetCursor(u->savedCursor);
                ShowMessageBox(u->main, "Decompression FAILED!");
            } else {
                lastShown = shown;
            }
        }
        // Both flags may be set; the file is then decoded a second time, straight to disk.
        if (o->resultFlags & SAVE_RESULT_FILE) {
            SetStatusText(u, status);
            char target[300];
            // Starting with an error lets a target name that cannot be made end in the same
            // failure message as a failed write.
            int16_t rc = ERR_NO_NAME;
            bool declined = false;
            if (MakeTargetName(target, sizeof target, o->directory, o->name, path)) {
                SetCursor(u->savedCursor);
                declined = !confirm_target(u, target, sel.count);
                if (!declined) {
                    SetCursor(u->waitCursor);
                    rc = decompress_to_file(path, target, o->type, o->bits);
                }
            }
            SetCursor(u->savedCursor);
            // A declined overwrite gives no message, and success is announced only for a single
            // file, so a batch does not stop at each one.
            if (!declined && rc != 1) ShowMessageBox(u->main, "Decompress FAILED!");
            else if (rc == 1 && sel.count == 1) ShowMessageBox(u->main, "Decompress successfull");
        }
        SetStatusText(u, "");
        ScanFileList(u->main);
        SetCursor(u->savedCursor);
    }
    ReleaseBatchSelection(&sel);
    // Index -1 clears the selection of all entries.
    SendMessage(u->fileList, LB_SETSEL, FALSE, -1);
    // The pictures stay in front of the list once the batch's message boxes are gone.
    if (IsWindow(lastShown))
        SetWindowPos(lastShown, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}
