// The frame's command table: file commands that run inside the handler
// (load, view, save), the image commands on the active load window, the
// window and setting commands, and the menu states they imply.
#include <cstdio>
#include <cstring>

#include "codec/fixedpal.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/fileio.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/probe.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"
#include "imagelib/transform.h"
#include "platform/gdi.h"
#include "platform/mdi.h"
#include "viewer/viewer_engine.h"
#include "viewer/viewer_int.h"
#include "utilities/common/proglink.h"

namespace {

// Routes menu command ids through one table whose rows give the handler and the rules for greying
// and ticking the item; the dispatcher and the menu update both read it. The file commands share a
// busy-guarded frame that runs the file dialog and then loads, views or saves. A load fills a
// locked record while messages are pumped, and gives the record to its window only on success. The
// image commands look that record up, lock it, change the bitmap, unlock it and repaint. Viewer
// flags carry the busy, drawing and stop states between them.
typedef void (*CommandHandler)(HWND frame, WORD id, LPARAM lParam);

// GREY_NEVER has no case of its own in cmd_grey and falls to the default answer, false.
enum GreyRule : uint8_t { GREY_NEVER, GREY_WHEN_BUSY, GREY_WITHOUT_LOAD_WINDOW, GREY_UNLESS_DRAWING, GREY_PALETTE_SCREEN };
// CHECK_NONE is more than "not ticked": UpdateMenuStates then leaves the item's check mark alone.
enum CheckRule : uint8_t { CHECK_NONE, CHECK_FIXED_PALETTE, CHECK_BACKGROUND, CHECK_UTILITY, CHECK_FITTED,
                           CHECK_VIDEO_RGB, CHECK_VIDEO_BGR };

struct CommandRow {
    WORD id;
    GreyRule grey;
    CheckRule check;
    CommandHandler handler;
};

// Borrowed, not owned: set while cmd_load fills the record and cleared before the record is
// unlocked or freed. The window does not hold the record's handle during that time.
LoadWindowRecord* s_runningLoad = nullptr;

// ---- helpers ----
HCURSOR cmd_hourglass() { return SetCursor(LoadCursor(0, IDC_WAIT)); }

// The limit of 230 keeps the result inside the callers' 300-byte buffers: a path of 229 characters
// after "LOADING: " takes 238 and the terminator. A longer text is replaced as a whole, not cut.
int16_t cmd_title(char* out, size_t size, const char* format, const char* text) {
    if (std::strlen(text) < 230) std::snprintf(out, size, format, text);
    else std::snprintf(out, size, "%s", "Too Long");
    return 1;
}

// The active load window's record, locked; null when there is none.
LoadWindowRecord* cmd_lock_active(HGLOBAL* handle) {
    *handle = LoadRecordOf(GetActiveLoadWindow());
    if (!*handle) return nullptr;
    // A non-null result must be matched by GlobalUnlock on *handle. Callers copy what they need
    // afterwards, such as the window, before unlocking.
    return static_cast<LoadWindowRecord*>(GlobalLock(*handle));
}

void cmd_refresh_if_pending() { RefreshPostponedPaints(); }

// ---- the load ----
int16_t cmd_run_reader(const char* path, LoadWindowRecord* rec, int32_t user, int16_t format, int16_t d) {
    BitmapHandle* bm = &rec->bitmap;
    // Two families of formats: the first delivers its own rows and has storage made on the way,
    // the second allocates here and then decodes through the same row callback. A result of 1 or
    // more counts as success in cmd_load.
    switch (format) {
    case FORMAT_PCX:
    case FORMAT_GIF:
    case FORMAT_TIFF:
    case FORMAT_TARGA:
    case FORMAT_BMP: {
        // Storage follows with the first row (DrawLoadLines), sized for what
        // the reader delivers rather than for what the probe guessed.
        int16_t r;
        bm->sourceFormat = format;
        if (format == FORMAT_PCX) r = LoadPcxLines(path, bm, DrawLoadLines, d, user);
        else if (format == FORMAT_GIF) r = LoadGifLines(path, bm, DrawLoadLines, d, user);
        else if (format == FORMAT_TIFF) r = LoadTiffLines(path, bm, DrawLoadLines, d, user);
        else if (format == FORMAT_TARGA) r = LoadTargaLines(path, bm, DrawLoadLines, d, user);
        else r = LoadBmpLines(path, bm, DrawLoadLines, d, user);
        // The readers leave the last delivered row in the Y position; after the
        // load it is the scroll offset, and the picture opens at its top.
        bm->xPosition = 0;
        bm->yPosition = 0;
        return r;
    }
    case FORMAT_VORN:
    case FORMAT_JFIF:
    case FORMAT_JTIF: {
        const int16_t screen = GetScreenDepth();
        InitBitmapHandle(bm, bm->width, bm->height, d);
        rec->needsDither = 1;
        if (ViewerFlag(VIEWER_FIXED_PALETTE) && screen <= 8) bm->flags |= BITMAP_SECOND_PALETTE;
        bm->colorOrder = screen <= 8 ? 1 : GetVideoOrder();
        int16_t r = AllocateBitmap(bm, STORAGE_MEMORY);
        if (r != 1) return r;
        // The header must not claim more than the screen shows: a 24-bit picture on an 8-bit
        // screen is recorded as 8.
        if (bm->header.biBitCount > screen) bm->header.biBitCount = uint16_t(screen);
        LockBitmap(bm);
        bm->sourceFormat = format;
        int16_t callBits = bm->bitsPerPixel;
        if (screen <= 8) {
            // On palette screens the decoder delivers true-colour rows and the
            // line callback dithers them to the screen's colours.
            callBits = 24;
            // True only while decoding: the rows arrive with 24 bits, and the display depth d is
            // put back after the decoder returns, whether it succeeded or not.
            bm->bitsPerPixel = 24;
            SetFixedColorTable(bm);
        }
        r = DecompressToCallback(path, bm, DrawLoadLines, callBits, user, 4);
        bm->bitsPerPixel = d;
        return r;
    }
    default:
        // ShowLoadError turns this code into the "Not supported" text instead of an error number.
        return ERR_TOO_FEW_BITS;
    }
}

// Owns the record's handle until SetWindowWord passes it to the window; the other ways out after
// the allocation free it. A failed probe or allocation returns without a message, before the
// drawing state is set.
void cmd_load(HWND frame, const char* path, const char* fileTitle) {
    ImageFileInfo info{};
    if (ProbeImageForViewer(path, &info) != 1) return;
    HGLOBAL handle = GlobalAlloc(GHND, sizeof(LoadWindowRecord));
    if (!handle) return;
    auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(handle));
    if (!rec) {
        GlobalFree(handle);
        return;
    }
    const int cx = GetSystemMetrics(SM_CXFRAME), cap = GetSystemMetrics(SM_CYCAPTION),
              border = GetSystemMetrics(SM_CYBORDER);
    const int16_t clientW = GetFrameClientWidth(), clientH = GetFrameClientHeight();
    const int16_t imgW = info.width, imgH = info.height;
    // A picture smaller than the client area keeps its size; otherwise the window frame is taken
    // off. With a client width of 640 and a frame of 4, a width of 300 stays 300 and a width of
    // 1000 shows 640 - 8 = 632.
    int dispW = imgW < clientW ? imgW : clientW - 2 * cx;
    int dispH = imgH < clientH ? imgH : clientH - 2 * cx - cap + border;
    // A very small frame window can bring the subtraction to zero or below, so at least one pixel
    // is kept.
    if (dispW < 1) dispW = 1;
    if (dispH < 1) dispH = 1;

    char title[300];
    cmd_title(title, sizeof title, "LOADING: %s", path);
    MDICREATESTRUCT mcs{VIEWER_LOAD_CLASS, title, GetViewerInstance(), 0, 0, int16_t(dispW + 2 * cx),
                        int16_t(dispH + 2 * cx + cap - border), WS_HSCROLL | WS_VSCROLL, 0};
    HWND w = HWND(SendMessage(GetMdiClient(), WM_MDICREATE, 0, PtrToLParam(&mcs)));
    rec->window = w;
    rec->deviceContext = w ? GetDC(w) : 0;
    // Covers both a window that was not created and one without a device context. The drawing flag
    // is not set yet, so freeing the record is enough here.
    if (!rec->deviceContext) {
        if (w) DestroyMdiChild(w);
        GlobalUnlock(handle);
        GlobalFree(handle);
        return;
    }
    rec->displayWidth = int16_t(dispW);
    rec->displayHeight = int16_t(dispH);
    // The range runs from the visible size to the full size: 1000 columns in a 632-wide window
    // give 632 to 1000, one step for each of the 368 hidden columns. Equal ends hide the bar.
    SetScrollRange(w, SB_HORZ, dispW, imgW, TRUE);
    SetScrollRange(w, SB_VERT, dispH, imgH, TRUE);
    // Every visible row is drawn as it arrives, the last one included.
    rec->lastVisibleLine = int16_t(dispH);
    PatBlt(rec->deviceContext, 0, 0, clientW, clientH, WHITENESS);

    BitmapHandle* bm = &rec->bitmap;
    // The header starts with the visible size; the full picture size replaces it once the load has
    // succeeded.
    InitDibHeader(&bm->header, info.format, int16_t(dispW), int16_t(dispH), info.bits);
    bm->displayRect[0] = 0;
    bm->displayRect[1] = 0;
    bm->displayRect[2] = int16_t(dispW);
    bm->displayRect[3] = int16_t(dispH);

    const int16_t screen = GetScreenDepth();
    // Set before messages are pumped: the flag enables the stop command in the menu, and the
    // loading window makes cmd_close_all pass over this window.
    SetViewerFlag(VIEWER_DRAWING);
    SetLoadingWindow(w);
    s_runningLoad = rec;
    bm->colorOrder = screen <= 8 ? 0xFF : GetVideoOrder();

    // A GIF counts as 8 bits whatever its own depth, so a 16-colour GIF still takes the
    // fixed-palette branch below.
    const int16_t b = info.format == FORMAT_GIF ? 8 : info.bits;
    const int16_t d = DisplayDepthFor(info.format, info.bits);
    int16_t result = ERR_FORMAT;
    // Pending messages run before the first row is drawn. One of them may close the window, hence
    // the windowGone test that follows.
    PumpMessages(0);
    if (!rec->windowGone) {
        ValidateRect(w, nullptr);
        ClearViewerFlag(VIEWER_PAINT_PENDING);
        InitBitmapHandle(bm, imgW, imgH, d);
        // With the fixed palette, 8 bits or more are dithered even if the screen could show them.
        // Otherwise only a source deeper than the screen is: 24 bits on an 8-bit screen, but not 8
        // on 8.
        if (ViewerFlag(VIEWER_FIXED_PALETTE) && b >= 8) {
            bm->flags |= BITMAP_SECOND_PALETTE;
            rec->needsDither = 1;
        } else {
            rec->needsDither = b > screen ? 1 : 0;
        }
        const int32_t user = CallbackUserFor(rec);
        result = imgW < 1 || imgH < 1 ? int16_t(ERR_FORMAT) : cmd_run_reader(path, rec, user, info.format, d);
        // The callback token is given back whatever the reader returned; it must stay valid for
        // the whole read.
        ReleaseCallbackUser(user);
        if (result >= 1 && !rec->windowGone) {
            FinishDitheredRows(bm, rec);
            // Rows a stopped load never reached stay white (true colour) or index 0.
            ClearUnreachedRows(bm, rec);
        }
    }
    // The kept rows have screen depth now, so depth and row size change to match before the image
    // size is computed from them. The row buffer goes only after the finishing calls above. After
    // a failure it stays with the record for ReleaseLoadRecord.
    if (rec->ditherActive && result >= 1) {
        FreeFar(rec->rowBuffer);
        rec->rowBuffer = nullptr;
        rec->ditherActive = 0;
        bm->rowBytes = ComputeRowBytes(bm->width, screen);
        bm->bitsPerPixel = screen;
        bm->colorOrder = 0;
    }
    if (screen > 8) bm->colorOrder = GetVideoOrder();
    bm->rowOrder = ROW_ORDER_BOTTOM_UP;
    bm->flags |= BITMAP_ACTUAL_SIZE;

    // The old palette goes back into the device context before the context is released.
    if (rec->previousPalette && !rec->windowGone) SelectPalette(rec->deviceContext, rec->previousPalette, TRUE);
    ReleaseDC(w, rec->deviceContext);
    rec->deviceContext = 0;
    UnlockBitmap(bm);
    s_runningLoad = nullptr;
    SetLoadingWindow(0);
    ClearViewerFlag(VIEWER_DRAWING);

    if (rec->windowGone) {
        // Closed while it loaded: nothing is shown, nothing is kept.
        ReleaseLoadRecord(rec);
        GlobalUnlock(handle);
        GlobalFree(handle);
    } else if (result >= 1) {
        // From here the header describes the whole picture, not the visible part. For 640 x 480
        // with rows of 640 bytes the size is 307200, past 16 bits, hence the cast before
        // multiplying.
        bm->header.biWidth = bm->width;
        bm->header.biHeight = bm->height;
        bm->header.biSizeImage = uint32_t(bm->height) * bm->rowBytes;
        bm->imageSize = bm->header.biSizeImage;
        if (bm->header.biBitCount > 8 && bm->bitsPerPixel <= 8) bm->header.biBitCount = uint16_t(bm->bitsPerPixel);
        GlobalUnlock(handle);
        // The window takes over the record here, after the unlock. The steps below use only the
        // window handle, because rec is no longer locked.
        SetWindowWord(w, 0, handle);
        SetLoadScrollRanges(w, nullptr);
        cmd_refresh_if_pending();
        cmd_title(title, sizeof title, "Loaded: %s", fileTitle);
        SetWindowText(w, title);
        InvalidateRect(w, nullptr, FALSE);
    } else {
        // The window holds nothing worth showing: it goes before the box comes,
        // so the box stands over the windows that were there before.
        if (IsWindow(w) && !rec->windowGone) DestroyMdiChild(w);
        ShowLoadError(frame, result, path);
        PumpMessages(0);
        ReleaseLoadRecord(rec);
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    // Reached by each path that set VIEWER_DRAWING, once the record has been handed over or freed.
    EndDrawingCheckClose();
}

// ---- the view ----
void cmd_view(HWND frame, const char* path) {
    ImageFileInfo info{};
    if (ProbeImageForViewer(path, &info) != 1) return;
    HWND w = CreateViewWindow(frame, path, &info);
    if (!w) return;
    char title[300];
    cmd_title(title, sizeof title, "View: %s", path);
    SetWindowText(w, title);
    int16_t r = LoadIntoViewWindow(w, path, &info, 1, 0, 1, 1, 1);
    // The window may have been closed during the load, so it is destroyed only if it still exists
    // and still has a view record.
    if (r < 1 && IsWindow(w) && ViewRecordOf(w)) DestroyMdiChild(w);
    cmd_refresh_if_pending();
    EndDrawingCheckClose();
}

// ---- the save ----
void cmd_save(HWND frame, const char* path, int32_t saveType) {
    HGLOBAL handle;
    LoadWindowRecord* rec = cmd_lock_active(&handle);
    if (!rec) return;
    // The type comes from the file dialog's custom data; a value outside 0 to 17 becomes 0.
    if (saveType < 0 || saveType > 17) saveType = 0;
    HCURSOR old = cmd_hourglass();
    BitmapHandle* bm = &rec->bitmap;
    // The writer needs real colours in the table, so they are copied from the palette first.
    // Afterwards SetIdentityPaletteIndices sets up the table for drawing again, also when the save
    // failed.
    CopyPaletteToColorTable(bm);
    // The library's writers replace the target only once the new file is complete.
    int16_t r = ViewerSaveImage(path, bm, int16_t(saveType));
    SetCursor(old);
    SetIdentityPaletteIndices(bm, rec->window);
    GlobalUnlock(handle);
    // A failed save is reported: the old file, if any, is left as it was.
    if (r < 1) ShowLoadError(frame, r, path);
}

// ---- the file-command frame ----
void cmd_file(HWND frame, WORD id, LPARAM) {
    // The dialog and the load both dispatch messages, so a second file or sequence command can
    // arrive while this one runs. The flag turns it away and is cleared at the end on each path.
    if (ViewerFlag(VIEWER_BUSY)) return;
    SetViewerFlag(VIEWER_BUSY);
    // A stop request left from an earlier load must not carry over to the next one.
    ClearViewerFlag(VIEWER_STOP);
    LPOFNHOOKPROC hook = MakeProcInstance(FILEOPENHOOK, GetViewerInstance());
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(OPENFILENAME));
    auto* ofn = block ? static_cast<OPENFILENAME*>(GlobalLock(block)) : nullptr;
    if (ofn && RunFileDialog(frame, ofn, hook, id == 129 ? 2 : 1)) {
        ViewerSettings* s = GetViewerSettings();
        // Local copies, because the settings are shared and the load pumps messages while it still
        // uses the names.
        char path[256], title[256];
        std::snprintf(path, sizeof path, "%s", s->filePath);
        std::snprintf(title, sizeof title, "%s", s->fileTitle);
        if (id == 111) cmd_load(frame, path, title);
        else if (id == 112) cmd_view(frame, path);
        else cmd_save(frame, path, ofn->lCustData);
    }
    FreeProcInstance(hook);
    if (ofn) GlobalUnlock(block);
    if (block) GlobalFree(block);
    ClearViewerFlag(VIEWER_BUSY);
}

// ---- commands ----
void cmd_exit(HWND frame, WORD, LPARAM) { SendMessage(frame, WM_CLOSE, 0, 0); }
void cmd_tile(HWND, WORD, LPARAM) { SendMessage(GetMdiClient(), WM_MDITILE, 0, 0); }
void cmd_cascade(HWND, WORD, LPARAM) { SendMessage(GetMdiClient(), WM_MDICASCADE, 0, 0); }
void cmd_arrange(HWND, WORD, LPARAM) { SendMessage(GetMdiClient(), WM_MDIICONARRANGE, 0, 0); }

// The window being drawn into is not destroyed under its load: it is asked
// to stop, and stays with what it has.
void cmd_close_all(HWND, WORD, LPARAM) {
    HWND loading = GetLoadingWindow();
    if (loading) SetViewerFlag(VIEWER_STOP);
    // The search restarts at the first child each time, since a destroyed window cannot lead to
    // its sibling. Owned windows are the titles of minimized children and go with them. The bound
    // ends the loop if a child refuses to be destroyed.
    for (int guard = 0; guard < 10000; ++guard) {
        HWND child = GetWindow(GetMdiClient(), GW_CHILD);
        while (child && (GetWindow(child, GW_OWNER) || child == loading)) child = GetWindow(child, GW_HWNDNEXT);
        if (!child) break;
        SendMessage(GetMdiClient(), WM_MDIDESTROY, child, 0);
    }
}

void cmd_progress(HWND frame, WORD, LPARAM) {
    static int32_t values[2];
    values[0] = 100;
    values[1] = 10000;
    // The dialog gets pointers to the values. They are static and set again on each call, while
    // this pointer array lives only as long as the call.
    int32_t* record[2] = {&values[0], &values[1]};
    RunProgressDialog(frame, 123, record);
}

void cmd_toggle(HWND, WORD id, LPARAM) {
    uint16_t bit = id == 117 ? VIEWER_FIXED_PALETTE : VIEWER_BACKGROUND;
    if (ViewerFlag(bit)) ClearViewerFlag(bit);
    else SetViewerFlag(bit);
}

void cmd_sequence(HWND frame, WORD, LPARAM) {
    if (ViewerFlag(VIEWER_BUSY)) return;
    SetViewerFlag(VIEWER_BUSY);
    HWND dlg = CreateDialog(GetViewerInstance(), "SequenceDlg", frame, SEQUENCEDLGPROC);
    SetSequenceDialog(dlg);
    // The dialog is modeless, so the busy flag stays set after this handler returns. It is cleared
    // here only when the dialog could not be created.
    if (!dlg) ClearViewerFlag(VIEWER_BUSY);
}

void cmd_stop(HWND, WORD, LPARAM) { SetViewerFlag(VIEWER_STOP); }
void cmd_video(HWND, WORD id, LPARAM) {
    // Ignored on palette screens, where both items are greyed. Id 121 selects order 0 and 122
    // order 1, the values cmd_checked compares.
    if (GetScreenDepth() > 8) SetVideoOrder(id == 122 ? 1 : 0);
}

void cmd_finish_image(HWND window, HCURSOR old) {
    InvalidateRect(window, nullptr, TRUE);
    SetCursor(old);
}

void cmd_size(HWND, WORD, LPARAM) {
    HGLOBAL handle;
    LoadWindowRecord* rec = cmd_lock_active(&handle);
    if (!rec) return;
    HCURSOR old = cmd_hourglass();
    // Switches between actual size and fitted. The offsets go to zero because a scroll position
    // from one mode has no meaning in the other.
    rec->bitmap.flags ^= BITMAP_ACTUAL_SIZE;
    rec->bitmap.xPosition = 0;
    rec->bitmap.yPosition = 0;
    HWND w = rec->window;
    GlobalUnlock(handle);
    SetLoadScrollRanges(w, nullptr);
    cmd_finish_image(w, old);
}

void cmd_flip_reverse(HWND, WORD id, LPARAM) {
    HGLOBAL handle;
    LoadWindowRecord* rec = cmd_lock_active(&handle);
    if (!rec) return;
    HCURSOR old = cmd_hourglass();
    LockBitmap(&rec->bitmap);
    // Id 127 reverses; the other id routed here, 128, flips.
    if (id == 127) ReverseBitmap(&rec->bitmap);
    else FlipBitmap(&rec->bitmap);
    UnlockBitmap(&rec->bitmap);
    HWND w = rec->window;
    GlobalUnlock(handle);
    cmd_finish_image(w, old);
}

// The record is locked only after the modal dialog, once the window is
// known to be still a load window with a record.
void cmd_rotate(HWND frame, WORD, LPARAM) {
    HWND w = GetActiveLoadWindow();
    if (!LoadRecordOf(w)) return;
    int16_t params[2] = {0, 0};
    int r = DialogBoxParam(GetViewerInstance(), "Rotate", frame, ROTATEDLG, PtrToLParam(params));
    // Looked up again, because the window may have closed while the dialog was dispatching
    // messages. The same check follows the brightness dialog.
    HGLOBAL handle = LoadRecordOf(w);
    if (r != 1 || !handle) return;
    auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(handle));
    if (!rec) return;
    HCURSOR old = cmd_hourglass();
    // params[1] is the angle; params[0] is the direction, with its sense turned round: 0 is passed
    // as 1, another value as 0.
    int16_t rr = RotateBitmapByAngle(&rec->bitmap, params[1], params[0] == 0 ? 1 : 0);
    GlobalUnlock(handle);
    if (rr == 1) {
        // Rotation can change the picture's size, so the scroll ranges are set again before the
        // repaint.
        SetLoadScrollRanges(w, nullptr);
        InvalidateRect(w, nullptr, TRUE);
    }
    SetCursor(old);
}

void cmd_intensity(HWND frame, WORD, LPARAM) {
    HWND w = GetActiveLoadWindow();
    if (!LoadRecordOf(w)) return;
    int16_t percent = 0;
    int r = DialogBoxParam(GetViewerInstance(), "Intensity", frame, INTENSITYDLG, PtrToLParam(&percent));
    HGLOBAL handle = LoadRecordOf(w);
    if (r != 1 || !handle) return;
    auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(handle));
    if (!rec) return;
    HCURSOR old = cmd_hourglass();
    BitmapHandle* bm = &rec->bitmap;
    const bool second = (bm->flags & BITMAP_SECOND_PALETTE) != 0;
    HPALETTE pal = second ? bm->secondPalette : bm->palette;
    // AnimatePalette changes only entries marked PC_RESERVED. The mark is set on the palette in
    // use for the time of the change and taken off again before the record is unlocked.
    if (pal) MarkPaletteEntries(pal, 1);
    CopyPaletteToColorTable(bm);
    LockBitmap(bm);
    ChangeIntensity(bm, percent);
    if (second) {
        CopyPaletteToColorTable(bm);
        if (bm->secondPalette) {
            PALETTEENTRY entries[256];
            int n = bm->bitsPerPixel == 4 ? 16 : 256;
            for (int i = 0; i < n; ++i) {
                const uint8_t* rgb = n == 16 ? SIXTEEN_COLOR_PALETTE + 3 * i : FIXED_PALETTE + 3 * i;
                // Of 256 entries, 0 to 235 are reserved and so can be animated, while the last 20
                // stay as they are; with 16 colours, all are reserved. The tables hold three bytes
                // per colour, so entry 2 starts at byte 6.
                entries[i] = PALETTEENTRY{rgb[0], rgb[1], rgb[2], BYTE(n == 16 || i < 236 ? PC_RESERVED : 0)};
            }
            AnimatePalette(bm->secondPalette, 0, UINT(n), entries);
        }
    }
    // Rows are dithered again only when stored with 8 bits or fewer, and then for the second
    // palette or a shallower screen: 8 bits on a 4-bit screen qualify, 24-bit rows do not.
    if ((bm->bitsPerPixel > GetScreenDepth() || second) && bm->bitsPerPixel <= 8) {
        // A new state replaces the old one: it holds the old colour table.
        if (bm->ditherErrorRows) {
            ReleaseDither(static_cast<DitherState*>(bm->ditherErrorRows), VIEWER_DITHER_METHOD,
                          int16_t(1 << GetScreenDepth()));
            bm->ditherErrorRows = nullptr;
        }
        ReditherBitmap(bm, VIEWER_DITHER_METHOD, bm->bitsPerPixel);
    }
    UnlockBitmap(bm);
    SetIdentityPaletteIndices(bm, w);
    if (pal) MarkPaletteEntries(pal, 0);
    GlobalUnlock(handle);
    cmd_finish_image(w, old);
}

void cmd_utilities(HWND, WORD, LPARAM) {
    BOOL started = GetUtilityStarted();
    // The hourglass is shown only for a first start; raising a running program leaves the cursor
    // alone.
    HCURSOR old = started ? 0 : cmd_hourglass();
    StartOrRaiseUtility(GetFrameWindow(), &started);
    if (old) SetCursor(old);
    // StartOrRaiseUtility reports back through started, and the stored value decides the tick of
    // this menu item.
    SetUtilityStarted(started);
}

// Ids must be unique, because the first match wins. Handlers that serve several rows branch on the
// id. Greying affects the menu alone: HandleFrameCommand does not consult it, so handlers such as
// cmd_file and cmd_video test the state themselves.
const CommandRow kCommands[] = {
    {106, GREY_NEVER, CHECK_NONE, cmd_exit},
    {107, GREY_NEVER, CHECK_NONE, cmd_tile},
    {108, GREY_NEVER, CHECK_NONE, cmd_cascade},
    {109, GREY_NEVER, CHECK_NONE, cmd_arrange},
    {110, GREY_NEVER, CHECK_NONE, cmd_close_all},
    {111, GREY_WHEN_BUSY, CHECK_NONE, cmd_file},
    {112, GREY_WHEN_BUSY, CHECK_NONE, cmd_file},
    {116, GREY_NEVER, CHECK_NONE, cmd_progress},
    {117, GREY_NEVER, CHECK_FIXED_PALETTE, cmd_toggle},
    {118, GREY_WHEN_BUSY, CHECK_NONE, cmd_sequence},
    {119, GREY_NEVER, CHECK_BACKGROUND, cmd_toggle},
    {120, GREY_UNLESS_DRAWING, CHECK_NONE, cmd_stop},
    {121, GREY_PALETTE_SCREEN, CHECK_VIDEO_RGB, cmd_video},
    {122, GREY_PALETTE_SCREEN, CHECK_VIDEO_BGR, cmd_video},
    {123, GREY_WITHOUT_LOAD_WINDOW, CHECK_FITTED, cmd_size},
    {124, GREY_NEVER, CHECK_UTILITY, cmd_utilities},
    {125, GREY_WITHOUT_LOAD_WINDOW, CHECK_NONE, cmd_rotate},
    {126, GREY_WITHOUT_LOAD_WINDOW, CHECK_NONE, cmd_intensity},
    {127, GREY_WITHOUT_LOAD_WINDOW, CHECK_NONE, cmd_flip_reverse},
    {128, GREY_WITHOUT_LOAD_WINDOW, CHECK_NONE, cmd_flip_reverse},
    {129, GREY_WITHOUT_LOAD_WINDOW, CHECK_NONE, cmd_file},
};

const CommandRow* cmd_find(UINT id) {
    for (const CommandRow& row : kCommands)
        if (row.id == id) return &row;
    return nullptr;
}

bool cmd_grey(GreyRule rule) {
    switch (rule) {
    case GREY_WHEN_BUSY: return ViewerFlag(VIEWER_BUSY);
    // A live window is not enough: without a record there is no picture to work on.
    case GREY_WITHOUT_LOAD_WINDOW: return !IsWindow(GetActiveLoadWindow()) || !LoadRecordOf(GetActiveLoadWindow());
    case GREY_UNLESS_DRAWING: return !ViewerFlag(VIEWER_DRAWING);
    case GREY_PALETTE_SCREEN: return GetScreenDepth() <= 8;
    default: return false;
    }
}

bool cmd_checked(CheckRule rule) {
    switch (rule) {
    case CHECK_FIXED_PALETTE: return ViewerFlag(VIEWER_FIXED_PALETTE);
    case CHECK_BACKGROUND: return ViewerFlag(VIEWER_BACKGROUND);
    case CHECK_UTILITY: return GetUtilityStarted() != 0;
    case CHECK_VIDEO_RGB: return GetScreenDepth() > 8 && GetVideoOrder() == 0;
    case CHECK_VIDEO_BGR: return GetScreenDepth() > 8 && GetVideoOrder() == 1;
    case CHECK_FITTED: {
        HGLOBAL h = LoadRecordOf(GetActiveLoadWindow());
        auto* rec = h ? static_cast<LoadWindowRecord*>(GlobalLock(h)) : nullptr;
        // Without a lockable record the item is simply shown unticked.
        if (!rec) return false;
        bool fitted = (rec->bitmap.flags & BITMAP_ACTUAL_SIZE) == 0;
        GlobalUnlock(h);
        return fitted;
    }
    default: return false;
    }
}

}  // namespace

// Null outside a load. The record may be freed when the load ends, so the pointer must not be
// kept.
LoadWindowRecord* GetRunningLoadRecord() { return s_runningLoad; }

void UpdateMenuStates(HMENU popup) {
    int n = GetMenuItemCount(popup);
    for (int i = 0; i < n; ++i) {
        UINT id = GetMenuItemID(popup, i);
        const CommandRow* row = cmd_find(id);
        // Separators and submenus have no command id of their own, match no row and are left as
        // they are.
        if (!row) continue;
        EnableMenuItem(popup, id, MF_BYCOMMAND | (cmd_grey(row->grey) ? MF_GRAYED : MF_ENABLED));
        if (row->check != CHECK_NONE)
            CheckMenuItem(popup, id, MF_BYCOMMAND | (cmd_checked(row->check) ? MF_CHECKED : MF_UNCHECKED));
    }
}

void HandleFrameCommand(HWND frame, WPARAM id, LPARAM lParam) {
    const CommandRow* row = cmd_find(id);
    if (row) row->handler(frame, WORD(id), lParam);
    else DefFrameProc(frame, GetMdiClient(), WM_COMMAND, id, lParam);
}

void RefreshPostponedPaints() {
    if (!ViewerFlag(VIEWER_PAINT_PENDING)) return;
    ViewerBroadcastToClass(VIEWER_VIEW_CLASS, 1, GetMdiClient(), UM_REFRESH_CHILD, 0, 0);
    ViewerBroadcastToClass(VIEWER_LOAD_CLASS, 1, GetMdiClient(), UM_REFRESH_CHILD, 0, 0);
    // Cleared after both broadcasts, so later calls return at once until another paint is
    // postponed.
    ClearViewerFlag(VIEWER_PAINT_PENDING);
}

int16_t ProbeImageForViewer(const char* path, ImageFileInfo* info) {
    int16_t r = ViewerGetFileInfo(path, info);
    // Errors, and successes that name a format, pass straight through; only success with format 0
    // goes on to the header check.
    if (r != 1 || info->format != 0) return r;
    // The probe answered without naming a format: an own-format file can end
    // up so when an earlier probe misreads it. Its header decides.
    uint8_t head[32] = {0};
    HFILE f = OpenFileMode(path, 0, 0);
    if (f == HFILE_ERROR) return ERR_OPEN;
    UINT got = _lread(f, head, sizeof head);
    _lclose(f);
    // The whole 32-byte header must have been read, so a shorter file or a failed read ends as
    // ERR_FORMAT.
    if (got == sizeof head && ProbeCompressedFile(head, info) == 1) {
        info->unpackedSize = ComputeImageSize(info->width, info->height, info->bits);
        return 1;
    }
    return ERR_FORMAT;
}

void ShowLoadError(HWND owner, int16_t code, const char* path) {
    char text[320];
    if (code == ERR_TOO_FEW_BITS) std::snprintf(text, sizeof text, "%s", "Not supported in this version");
    else std::snprintf(text, sizeof text, "Error %d with %.280s", int(code), path);
    MessageBox(owner, text, "Error", MB_OK);
}
