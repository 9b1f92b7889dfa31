// View windows: a file drawn straight into the window, stopped once the
// window is full, then kept as a screen-compatible copy for later paints.
#include <cstdio>
#include <cstring>

#include "codec/fixedpal.h"
#include "imagelib/bitmap.h"
#include "platform/gdi.h"
#include "platform/mdi.h"
#include "viewer/viewer_engine.h"
#include "viewer/viewer_int.h"

namespace {

// Each window's state lives in a ViewWindowRecord, a global memory block whose handle is kept in
// the window's word 0. CreateViewWindow makes both; LoadIntoViewWindow prepares the bitmap and
// device context, and view_run picks the decoder, which hands its rows to DrawViewLines. On
// screens of 8 bits or fewer the first rows also run view_first_call, which sets up dithering and
// palettes. DrawViewLines pumps messages, so the window procedure can run, and even see the window
// destroyed, in the middle of a load. VIEWER_DRAWING, the loading window and windowGone keep the
// two from disturbing each other.
const BITMAPINFO* view_info(const BitmapHandle* bm) { return reinterpret_cast<const BITMAPINFO*>(&bm->header); }

int view_window_width(int client) { return client + 2 * GetSystemMetrics(SM_CXFRAME); }
int view_window_height(int client) {
    return client + 2 * GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER);
}

// Everything the record holds, and the record itself.
void view_free_record(HGLOBAL handle, ViewWindowRecord* rec) {
    // Expects the record locked. It runs from WM_DESTROY when no load is using the window,
    // otherwise at the end of LoadIntoViewWindow; rec is invalid afterwards.
    BitmapHandle* bm = &rec->bitmap;
    if (bm->ditherErrorRows) {
        // The colour count has to match the one InitDither was given: 256 on an 8-bit screen, 16
        // on a 4-bit one.
        ReleaseDither(static_cast<DitherState*>(bm->ditherErrorRows), VIEWER_DITHER_METHOD, int16_t(1 << GetScreenDepth()));
        bm->ditherErrorRows = nullptr;
    }
    if (rec->rowBuffer) FreeFar(rec->rowBuffer);
    rec->rowBuffer = nullptr;
    if (rec->memoryContext) {
        // GDI does not delete a bitmap that is still selected into a context, so the original one
        // goes back in first.
        if (rec->oldBitmap) SelectObject(rec->memoryContext, rec->oldBitmap);
        DeleteDC(rec->memoryContext);
    }
    if (rec->memoryBitmap) DeleteObject(rec->memoryBitmap);
    rec->memoryContext = 0;
    rec->memoryBitmap = rec->oldBitmap = 0;
    // After view_first_call the bitmap's two palettes are the record's own two under other names.
    // With grey A and fixed B the array reads A, B, A, B, and the search through earlier entries
    // deletes each object once.
    HPALETTE pals[4] = {rec->greyPalette, rec->fixedPalette, bm->palette, bm->secondPalette};
    for (int i = 0; i < 4; ++i) {
        bool seen = false;
        for (int j = 0; j < i; ++j) seen = seen || pals[j] == pals[i];
        if (pals[i] && !seen) DeleteObject(pals[i]);
    }
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// Runs on the first delivery of a load, because only then are the depth, width and colour table of
// the rows known. Returns 1 to go on; an error code travels through DrawViewLines back to the
// reader and ends the load.
int16_t view_first_call(BitmapHandle* bm, ViewWindowRecord* rec) {
    const int16_t screen = GetScreenDepth();
    const int16_t colours = int16_t(1 << screen);
    rec->firstCallDone = 1;
    bm->flags |= BITMAP_ACTUAL_SIZE;
    // Rows deeper than the screen are dithered, so 24-bit rows on an 8-bit screen are. An 8-bit
    // file on that screen is dithered only when needsDither asks for the fixed palette and the
    // shallow flag is set; a loader that has already dithered its rows clears that flag.
    const bool dither = bm->bitsPerPixel > screen || (rec->needsDither && (bm->flags & BITMAP_SHALLOW_IMAGE));
    rec->ditherActive = 0;
    if (dither) {
        const uint8_t* target = colours == 256 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
        if (!InitDither(&bm->ditherErrorRows, VIEWER_DITHER_METHOD, bm, target, colours)) {
            bm->ditherErrorRows = nullptr;
            return ERR_NO_MEMORY;
        }
        rec->ditherActive = 1;
        InitDitherPositions(static_cast<DitherState*>(bm->ditherErrorRows), &rec->errorRows, bm->width);
        // Sized for a row at screen depth, since it receives the dithered output and not the
        // source pixels.
        rec->rowBufferBytes = uint32_t(ComputeRowBytes(bm->width, screen)) + 1;
        rec->rowBuffer = static_cast<uint8_t*>(AllocFar(rec->rowBufferBytes));
        if (!rec->rowBuffer) return ERR_NO_MEMORY;
        // GDI reads the depth of the rows from this header, and from here on it is given dithered
        // rows.
        if (bm->header.biBitCount > screen) bm->header.biBitCount = uint16_t(screen);
    }
    if (GetPaletteDevice()) {
        // The bitmap only borrows these palettes; the record stays their owner.
        bm->palette = rec->greyPalette;
        bm->secondPalette = rec->fixedPalette;
        if (rec->needsDither) bm->flags |= BITMAP_SECOND_PALETTE;
        else bm->flags &= uint16_t(~BITMAP_SECOND_PALETTE);
        HPALETTE pal = 0;
        if (bm->flags & BITMAP_SECOND_PALETTE) {
            pal = bm->secondPalette;
        } else if (bm->palette) {
            PALETTEENTRY entries[256];
            int n = bm->colorCount > 0 && bm->colorCount <= 256 ? bm->colorCount : 256;
            for (int i = 0; i < n; ++i)
                entries[i] = PALETTEENTRY{bm->colorTable[i].red, bm->colorTable[i].green, bm->colorTable[i].blue,
                                          PC_NOCOLLAPSE};
            // The grey palette object is reused for the picture: its entries are overwritten with
            // the file's colour table, so no new palette is needed for each load. A colour count
            // outside 1 to 256 is taken as 256.
            SetPaletteEntries(bm->palette, 0, UINT(n), entries);
            pal = bm->palette;
        }
        if (pal) {
            HPALETTE old = SelectPalette(rec->deviceContext, pal, FALSE);
            // Keeps the first palette selected out, which LoadIntoViewWindow puts back before it
            // releases the context.
            if (!rec->previousPalette) rec->previousPalette = old;
            RealizePalette(rec->deviceContext);
        }
        SetIdentityPaletteIndices(bm, rec->window);
    } else if (rec->ditherActive) {
        // Without a palette device the dithered rows hold indices into the sixteen colours, so the
        // colour table must list those same colours in the same order.
        for (int i = 0; i < colours && i < 16; ++i) {
            bm->colorTable[i].red = SIXTEEN_COLOR_PALETTE[3 * i];
            bm->colorTable[i].green = SIXTEEN_COLOR_PALETTE[3 * i + 1];
            bm->colorTable[i].blue = SIXTEEN_COLOR_PALETTE[3 * i + 2];
            bm->colorTable[i].reserved = 0;
        }
    }
    return 1;
}

int16_t view_run(const char* path, BitmapHandle* bm, ViewWindowRecord* rec, int32_t user, int16_t format, int16_t d) {
    const int16_t screen = GetScreenDepth();
    switch (format) {
    case FORMAT_PCX: return LoadPcxLines(path, bm, DrawViewLines, d, user);
    case FORMAT_GIF: {
        int16_t r = LoadGifLines(path, bm, DrawViewLines, d, user);
        // The loader leaves yPosition at the last row it delivered.
        bm->yPosition = 0;
        return r;
    }
    case FORMAT_TIFF: return LoadTiffLines(path, bm, DrawViewLines, d, user);
    case FORMAT_TARGA: return LoadTargaLines(path, bm, DrawViewLines, d, user);
    case FORMAT_BMP: return LoadBmpLines(path, bm, DrawViewLines, d, user);
    case FORMAT_VORN:
    case FORMAT_JFIF:
    case FORMAT_JTIF: {
        // The decoder may deliver deeper rows, but what is drawn on a shallower screen has the
        // screen's depth.
        if (bm->header.biBitCount > screen) bm->header.biBitCount = uint16_t(screen);
        rec->needsDither = 1;
        if (ViewerFlag(VIEWER_FIXED_PALETTE) && screen <= 8) bm->flags |= BITMAP_SECOND_PALETTE;
        bm->colorOrder = screen <= 8 ? 1 : GetVideoOrder();
        int16_t callBits = bm->bitsPerPixel;
        if (screen <= 8) {
            // True-colour rows from the decoder, dithered by the line callback.
            callBits = 24;
            // DrawViewLines works out the distance between rows from bitsPerPixel, so it must say
            // 24 for as long as the decoder delivers 24-bit rows. The depth the bitmap was
            // prepared with returns after the run.
            bm->bitsPerPixel = 24;
            SetFixedColorTable(bm);
            bm->colorCount = 256;
        }
        int16_t r = DecompressToCallback(path, bm, DrawViewLines, callBits, user, 4);
        bm->bitsPerPixel = d;
        return r;
    }
    default:
        return ERR_TOO_FEW_BITS;
    }
}

}  // namespace

// Takes the visible part away from the child and tests whether anything is left. With a frame from
// 0 to 800 and a child from 700 to 900 across, the strip from 800 to 900 remains and the answer is
// false. If the child sticks out at a corner, SubtractRect leaves its whole rectangle, which is
// not empty either.
BOOL IsWindowInsideFrame(HWND frame, HWND child) {
    RECT f, c, both, rest;
    GetWindowRect(frame, &f);
    GetWindowRect(child, &c);
    IntersectRect(&both, &f, &c);
    SubtractRect(&rest, &c, &both);
    return IsRectEmpty(&rest);
}

// The MDI client is asked to destroy the child so that its own list of children stays right.
// SendMessage returns only when that is done, so the window's WM_DESTROY has been handled by then.
void DestroyMdiChild(HWND window) {
    if (IsWindow(window)) SendMessage(GetMdiClient(), WM_MDIDESTROY, window, 0);
}

HWND CreateViewWindow(HWND, const char* title, const ImageFileInfo* info) {
    int w = info->width > 0 ? info->width : 1, h = info->height > 0 ? info->height : 1;
    MDICREATESTRUCT mcs{VIEWER_VIEW_CLASS, title, GetViewerInstance(), 0, 0, int16_t(view_window_width(w)),
                        int16_t(view_window_height(h)), 0, 0};
    HWND window = HWND(SendMessage(GetMdiClient(), WM_MDICREATE, 0, PtrToLParam(&mcs)));
    if (!window) return 0;
    // GHND zero-fills the block. The null palettes, contexts and row buffer are what later code
    // tests before it creates or frees anything.
    HGLOBAL handle = GlobalAlloc(GHND, sizeof(ViewWindowRecord));
    auto* rec = handle ? static_cast<ViewWindowRecord*>(GlobalLock(handle)) : nullptr;
    if (!rec) {
        if (handle) GlobalFree(handle);
        DestroyMdiChild(window);
        return 0;
    }
    rec->window = window;
    if (GetPaletteDevice()) {
        uint8_t grey[768];
        // A grey ramp as red, green, blue triples: entry 100 fills bytes 300 to 302 with 100.
        // view_first_call may later replace these colours with those of a picture.
        for (int i = 0; i < 256; ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = uint8_t(i);
        rec->greyPalette = MakeLogicalPalette(grey, 256, 0);
        rec->fixedPalette = GetScreenDepth() == 8 ? MakeLogicalPalette(FIXED_PALETTE, 256, 0)
                                                  : MakeLogicalPalette(SIXTEEN_COLOR_PALETTE, 16, 0);
    }
    GlobalUnlock(handle);
    // Messages sent while the window was being created came before this point, which is why the
    // window procedure has to cope with a null record handle.
    SetWindowWord(window, 0, handle);
    SetFocus(window);
    return window;
}

// Returns 0 if the window has no record or no device context, otherwise the decoder's result. The
// record stays locked for the whole load, as DrawViewLines works on it while messages are handled.
int16_t LoadIntoViewWindow(HWND window, const char* path, const ImageFileInfo* info, int16_t resize, int16_t fit,
                           int16_t white, int16_t showErrors, int16_t keepCopy) {
    HGLOBAL handle = ViewRecordOf(window);
    auto* rec = handle ? static_cast<ViewWindowRecord*>(GlobalLock(handle)) : nullptr;
    if (!rec) return 0;
    BitmapHandle* bm = &rec->bitmap;
    RECT client;
    GetClientRect(window, &client);
    const int16_t imgW = info->width, imgH = info->height;
    int dispW, dispH;
    if (fit) {
        dispW = client.right;
        dispH = client.bottom;
    } else {
        // Without fitting, the picture is cut to the frame's client area and not scaled: 1000 by
        // 600 in an area of 800 by 700 shows 800 by 600.
        dispW = imgW < GetFrameClientWidth() ? imgW : GetFrameClientWidth();
        dispH = imgH < GetFrameClientHeight() ? imgH : GetFrameClientHeight();
    }
    if (dispW < 1) dispW = 1;
    if (dispH < 1) dispH = 1;
    if (resize) {
        SetWindowPos(window, 0, 0, 0, view_window_width(dispW), view_window_height(dispH),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetClientRect(window, &client);
        if (fit) {
            dispW = client.right > 0 ? client.right : 1;
            dispH = client.bottom > 0 ? client.bottom : 1;
        }
    }
    rec->window = window;
    // One context serves the whole load; DrawViewLines draws through it and it is released near
    // the end.
    rec->deviceContext = GetDC(window);
    if (!rec->deviceContext) {
        GlobalUnlock(handle);
        return 0;
    }
    std::snprintf(rec->path, sizeof rec->path, "%s", path);
    // Makes the next delivery run view_first_call again, as a window can take several files one
    // after another.
    rec->firstCallDone = 0;
    rec->lineCounter = 0;
    rec->previousPalette = 0;
    SetFocus(window);
    if (white) PatBlt(rec->deviceContext, 0, 0, client.right, client.bottom, WHITENESS);

    const int16_t screen = GetScreenDepth();
    const int16_t b = info->format == FORMAT_GIF ? 8 : info->bits;
    const int16_t d = DisplayDepthFor(info->format, info->bits);
    // Palettes made by an earlier file of this window are kept in the record.
    bm->palette = bm->secondPalette = 0;
    InitBitmapHandle(bm, int16_t(fit ? client.right : imgW), int16_t(fit ? client.bottom + 1 : imgH), d);
    bm->header.biBitCount = uint16_t(d);
    // Set after SetWindowPos, whose WM_SIZE writes the client height into the same field.
    rec->rowLimit = int16_t(fit ? client.bottom + 1 : dispH);
    // With the fixed palette on, even an 8-bit file on an 8-bit screen is dithered. Without it 8
    // is not greater than 8, so the file keeps its own colours, while a 24-bit file still needs
    // dithering.
    if (ViewerFlag(VIEWER_FIXED_PALETTE) && b >= 8 && screen <= 8) {
        bm->flags |= BITMAP_SECOND_PALETTE;
        rec->needsDither = 1;
    } else {
        rec->needsDither = b > screen ? 1 : 0;
    }
    InitDibHeader(&bm->header, info->format, int16_t(fit ? dispW : imgW), int16_t(dispH), d);
    bm->displayRect[0] = bm->displayRect[1] = 0;
    bm->displayRect[2] = int16_t(dispW);
    bm->displayRect[3] = int16_t(dispH);

    // From here WM_PAINT only validates and notes that a paint is pending, and erasing is
    // suppressed, so rows already drawn stay on screen.
    SetViewerFlag(VIEWER_DRAWING);
    // Tells WM_DESTROY that this load still uses the record, so it marks the record instead of
    // freeing it.
    SetLoadingWindow(window);
    rec->displayWidth = int16_t(dispW);
    rec->displayHeight = int16_t(dispH);
    // Pixels clipped by the frame cannot be read back from the screen, so such a copy is flagged
    // and WM_PAINT loads the file again later.
    rec->copyIncomplete = IsWindowInsideFrame(GetFrameWindow(), window) ? 0 : 1;
    if (keepCopy) {
        // A copy made by an earlier load is reused at the size it was created with.
        if (!rec->memoryContext) {
            // The copy only ever holds what the window shows.
            rec->memoryContext = CreateCompatibleDC(rec->deviceContext);
            rec->memoryBitmap = rec->memoryContext ? CreateCompatibleBitmap(rec->deviceContext, dispW, dispH) : 0;
            if (rec->memoryBitmap) {
                rec->oldBitmap = HBITMAP(SelectObject(rec->memoryContext, rec->memoryBitmap));
                rec->memoryWidth = int16_t(dispW);
                rec->memoryHeight = int16_t(dispH);
            } else if (rec->memoryContext) {
                // Keeps the rule that a memory context in the record always has its bitmap
                // selected; later code tests only the context.
                DeleteDC(rec->memoryContext);
                rec->memoryContext = 0;
            }
        }
    }
    rec->format = info->format;
    rec->ditherActive = 0;
    // On screens of 8 bits or fewer 0xFF leaves the order to the line loader: Targa keeps the
    // file's order, the others use RGB.
    bm->colorOrder = screen <= 8 ? 0xFF : GetVideoOrder();
    ValidateRect(window, nullptr);

    const int32_t user = CallbackUserFor(rec);
    int16_t result = imgW < 1 || imgH < 1 ? int16_t(ERR_FORMAT) : view_run(path, bm, rec, user, info->format, d);
    ReleaseCallbackUser(user);
    // The window may have been destroyed while DrawViewLines pumped messages; the steps below that
    // need a living window test this.
    const bool gone = rec->windowGone != 0;

    // The copy is read back from the window itself, so it holds the dithered pixels. A failed load
    // leaves the earlier copy as it was.
    if (!gone && result >= 1 && rec->memoryContext)
        BitBlt(rec->memoryContext, 0, 0, rec->memoryWidth, rec->memoryHeight, rec->deviceContext, 0, 0, SRCCOPY);
    if (!gone && result < 1 && showErrors) {
        char text[320];
        // The path is cut to 280 characters, so with at most 18 for the rest the text fits in 320.
        std::snprintf(text, sizeof text, "Error %d with %.280s", int(result), path);
        MessageBox(window, text, "Error", MB_OK);
    }
    if (bm->ditherErrorRows) {
        ReleaseDither(static_cast<DitherState*>(bm->ditherErrorRows), VIEWER_DITHER_METHOD, int16_t(1 << screen));
        // Cleared along with the row buffer below, because view_free_record would otherwise
        // release both a second time.
        bm->ditherErrorRows = nullptr;
    }
    if (rec->rowBuffer) FreeFar(rec->rowBuffer);
    rec->rowBuffer = nullptr;
    rec->ditherActive = 0;
    if (rec->previousPalette) {
        // The palette's entries may have changed during this load; this makes the next realization
        // map them afresh.
        if (bm->palette) UnrealizeObject(bm->palette);
        SelectPalette(rec->deviceContext, rec->previousPalette, TRUE);
        if (!gone) RealizePalette(rec->deviceContext);
    }
    ReleaseDC(window, rec->deviceContext);
    rec->deviceContext = 0;
    if (GetLoadingWindow() == window) SetLoadingWindow(0);
    ClearViewerFlag(VIEWER_DRAWING);
    // WM_DESTROY left the record to this load, so it is freed here, after its last use.
    if (gone) view_free_record(handle, rec);
    else GlobalUnlock(handle);
    return result;
}

// Called by the decoders with one or more rows. LINE_CONTINUE asks for more, LINE_FULL says the
// window is filled, LINE_STOP ends the load, and an error from the first-call setup is passed on
// unchanged.
int16_t DrawViewLines(BitmapHandle* bm, uint8_t* rows, uint16_t count, int32_t user) {
    auto* rec = static_cast<ViewWindowRecord*>(CallbackRecordOf(user));
    if (!rec || rec->windowGone) return LINE_STOP;
    const int16_t screen = GetScreenDepth();
    if (screen <= 8 && !rec->firstCallDone) {
        int16_t r = view_first_call(bm, rec);
        if (r != 1) return r;
    }
    // The readers deliver rows of the file's width whatever the header says.
    if (bm->header.biWidth > bm->width) bm->header.biWidth = bm->width;
    // Interlaced GIF rows arrive out of order, for example 0, 8, 4, 12 in a picture 16 rows high,
    // so the counter follows the loader's row position instead of counting up.
    if (bm->sourceFormat == FORMAT_GIF) rec->lineCounter = bm->yPosition;
    HDC dc = rec->deviceContext;
    if (!dc) return 0;
    const uint16_t srcBytes = ComputeRowBytes(bm->width, bm->bitsPerPixel);
    const int drawWidth = rec->displayWidth < bm->width ? rec->displayWidth : bm->width;
    const UINT use = (bm->flags & BITMAP_PALETTE_INDICES) ? DIB_PAL_COLORS : DIB_RGB_COLORS;
    const bool bottomUp = (bm->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    uint8_t* p = rows;
    // A bottom-up strip already has the row order of a DIB and can go out in one call. With
    // rowLimit 480 and 16 rows, the first strip lands at 464 and covers rows 464 to 479. Dithering
    // needs single rows, because its error rows advance after each one.
    if (bottomUp && count >= 8 && !rec->ditherActive) {
        rec->lineCounter = int16_t(rec->lineCounter + count);
        SetDIBitsToDevice(dc, 0, rec->rowLimit - rec->lineCounter, drawWidth, count, 0, 0, 0, UINT(count), rows,
                          view_info(bm), use);
    } else {
        for (int i = 0; i < int(count); ++i, p += srcBytes) {
            int y;
            // Bottom-up counts before placing and top-down after: with rowLimit 480 the first row
            // goes to 479 in one case and to 0 in the other.
            if (bottomUp) {
                rec->lineCounter = int16_t(rec->lineCounter + 1);
                y = rec->rowLimit - rec->lineCounter;
            } else {
                y = rec->lineCounter;
                rec->lineCounter = int16_t(rec->lineCounter + 1);
            }
            const uint8_t* row = p;
            if (rec->ditherActive) {
                DitherLine(p, bm->bitsPerPixel, rec->rowBuffer, static_cast<DitherState*>(bm->ditherErrorRows),
                           &rec->errorRows, VIEWER_DITHER_METHOD, bm->width, bm->width, screen, bm->colorOrder);
                row = rec->rowBuffer;
            }
            SetDIBitsToDevice(dc, 0, y, drawWidth, 1, 0, 0, 0, 1, row, view_info(bm), use);
            if (rec->ditherActive)
                AdvanceDitherRows(static_cast<DitherState*>(bm->ditherErrorRows), &rec->errorRows,
                                  VIEWER_DITHER_METHOD, bm->width);
        }
    }
    // The extra count lets the rows run a little past the edge: with rowLimit 480 and single rows,
    // 481 still continues and 482 reports full.
    if (rec->lineCounter > rec->rowLimit + int(count)) return LINE_FULL;
    int16_t r = PumpMessages(ViewerFlag(VIEWER_BACKGROUND) ? 0 : rec->window);
    if (r == 0) SetViewerFlag(VIEWER_STOP);
    // windowGone is tested again because the messages just pumped may have destroyed the window.
    if (r == 0 || ViewerFlag(VIEWER_STOP) || rec->windowGone) return LINE_STOP;
    return LINE_CONTINUE;
}

LRESULT VIEWCHILDWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HGLOBAL h = ViewRecordOf(window);
    switch (message) {
    case WM_PAINT: {
        if (ViewerFlag(VIEWER_DRAWING) || !h) {
            if (ViewerFlag(VIEWER_DRAWING)) SetViewerFlag(VIEWER_PAINT_PENDING);
            // An update region left in place would make Windows send WM_PAINT again and again
            // during the load.
            ValidateRect(window, nullptr);
            return 0;
        }
        auto* rec = static_cast<ViewWindowRecord*>(GlobalLock(h));
        if (!rec) return 0;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        BitmapHandle* bm = &rec->bitmap;
        HPALETTE pal = (bm->flags & BITMAP_SECOND_PALETTE) ? bm->secondPalette : bm->palette;
        HPALETTE old = pal ? SelectPalette(dc, pal, TRUE) : 0;
        if (pal) RealizePalette(dc);
        RECT client;
        GetClientRect(window, &client);
        // Whatever the copy does not cover is painted white: a copy 300 wide in a client area of
        // 500 leaves a strip of 200. If no copy was ever made its size is 0 and the whole area
        // turns white.
        if (client.right > rec->memoryWidth)
            PatBlt(dc, rec->memoryWidth, 0, client.right - rec->memoryWidth, client.bottom, WHITENESS);
        if (client.bottom > rec->memoryHeight)
            PatBlt(dc, 0, rec->memoryHeight, client.right, client.bottom - rec->memoryHeight, WHITENESS);
        if (rec->memoryContext)
            BitBlt(dc, 0, 0, rec->memoryWidth, rec->memoryHeight, rec->memoryContext, 0, 0, SRCCOPY);
        if (old) SelectPalette(dc, old, TRUE);
        EndPaint(window, &ps);
        // A copy made while the window lay partly outside the frame is read
        // again once it lies inside, outside any other file command.
        bool reread = rec->copyIncomplete && IsWindowInsideFrame(GetFrameWindow(), window) &&
                      !ViewerFlag(VIEWER_BUSY) && rec->memoryContext;
        // The path is copied out because the record is unlocked before the reload, which may also
        // free it.
        char path[VIEW_PATH_BYTES];
        std::snprintf(path, sizeof path, "%s", rec->path);
        GlobalUnlock(h);
        if (reread) {
            ImageFileInfo info{};
            if (ProbeImageForViewer(path, &info) == 1) {
                // Paints that arrive during this load see the flag and do not start another
                // reread.
                SetViewerFlag(VIEWER_BUSY);
                ClearViewerFlag(VIEWER_STOP);
                LoadIntoViewWindow(window, path, &info, 0, 0, 0, 0, 1);
                ClearViewerFlag(VIEWER_BUSY);
                RefreshPostponedPaints();
            }
            // The load handles messages, so the window and its record may be gone; the handle is
            // fetched again.
            if ((h = ViewRecordOf(window)) != 0) {
                if (auto* again = static_cast<ViewWindowRecord*>(GlobalLock(h))) {
                    // Cleared even if the file could not be read, so a missing file is not tried
                    // again at every paint.
                    again->copyIncomplete = 0;
                    GlobalUnlock(h);
                }
            }
            EndDrawingCheckClose();
        }
        return 0;
    }
    case WM_ERASEBKGND:
        return ViewerFlag(VIEWER_DRAWING) ? 1 : 0;
    case WM_SIZE:
        // A minimized window reports no useful height, which would otherwise become the row limit.
        if (h && wParam != SIZE_MINIMIZED) {
            if (auto* rec = static_cast<ViewWindowRecord*>(GlobalLock(h))) {
                rec->rowLimit = int16_t(HIWORD(DWORD(lParam)));
                GlobalUnlock(h);
            }
            InvalidateRect(window, nullptr, FALSE);
        }
        break;
    case WM_MDIACTIVATE:
    case WM_ACTIVATE:
        if (wParam) SetActiveLoadWindow(0);
        break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        ClearViewerFlag(VIEWER_WAIT_INPUT);
        break;
    case WM_TIMER:
        ClearViewerFlag(VIEWER_WAIT_TIMER);
        break;
    case WM_CLOSE:
        // Returning without the default handler keeps the window open.
        if (ChildCloseRefused(window)) return 0;
        break;
    case WM_QUERYNEWPALETTE:
        RealizeChildPalette(GetFrameWindow(), window);
        break;
    case WM_PALETTECHANGED:
        // The window that caused the change must not realize again, or the message would go round
        // without end.
        if (wParam == window) return 0;
        RealizeChildPalette(GetFrameWindow(), window);
        break;
    case WM_DESTROY:
        if (h) {
            auto* rec = static_cast<ViewWindowRecord*>(GlobalLock(h));
            // Only the unlock of this handler's own lock follows; the load keeps its lock and
            // frees the record once it sees windowGone.
            if (rec && GetLoadingWindow() == window) {
                // Its load holds the record: mark it, the load frees it.
                rec->windowGone = 1;
                SetViewerFlag(VIEWER_STOP);
                SetLoadingWindow(0);
                GlobalUnlock(h);
            } else if (rec) {
                view_free_record(h, rec);
            }
            // Later messages to this window then find no record.
            SetWindowWord(window, 0, 0);
        }
        break;
    case UM_REFRESH_CHILD:
        InvalidateRect(window, nullptr, TRUE);
        break;
    default:
        break;
    }
    // MDI children must pass messages such as WM_SIZE and WM_MDIACTIVATE on, so the cases above
    // break instead of returning.
    return DefMDIChildProc(window, message, wParam, lParam);
}
