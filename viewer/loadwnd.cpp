// Load windows: the line callback that dithers, stores and draws each row and
// lets messages through, the window procedure with its scrolling, and the
// palette and header helpers both kinds of child window use.
#include <cstring>

#include "codec/fixedpal.h"
#include "imagelib/bitmap.h"
#include "platform/gdi.h"
#include "platform/mdi.h"
#include "viewer/viewer_engine.h"
#include "viewer/viewer_int.h"
#include "utilities/common/proglink.h"

namespace {

// Once SetIdentityPaletteIndices has run, the colour table holds 16-bit palette indices in place
// of RGB entries. GDI has to be told which of the two it is reading, or it would take indices for
// colours.
UINT load_colour_use(const BitmapHandle* bm) {
    return (bm->flags & BITMAP_PALETTE_INDICES) ? DIB_PAL_COLORS : DIB_RGB_COLORS;
}

// GDI reads the colours straight after the header it is given, so this cast needs the colour table
// to follow the header in BitmapHandle.
const BITMAPINFO* load_info(const BitmapHandle* bm) { return reinterpret_cast<const BITMAPINFO*>(&bm->header); }

// The first call on a palette or 16-colour screen: dithering state, row
// buffer and the window's two palettes.
int16_t load_first_call(BitmapHandle* bm, LoadWindowRecord* rec) {
    const int16_t screen = GetScreenDepth();
    const int16_t colours = int16_t(1 << screen);
    // Set before anything below can fail, so a later call does not run this setup a second time.
    rec->firstCallDone = 1;
    bm->flags |= BITMAP_ACTUAL_SIZE;
    // A 24-bit image on an 8-bit screen is dithered whatever the other flags say. An 8-bit image
    // on the same screen is dithered only when needsDither and BITMAP_SHALLOW_IMAGE are both set.
    const bool dither = bm->bitsPerPixel > screen || (rec->needsDither && (bm->flags & BITMAP_SHALLOW_IMAGE));
    if (dither) {
        rec->ditherActive = 1;
        const uint8_t* target = colours == 256 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
        if (!InitDither(&bm->ditherErrorRows, VIEWER_DITHER_METHOD, bm, target, colours)) {
            // Cleared so that ReleaseLoadRecord does not hand a half-made state to ReleaseDither.
            bm->ditherErrorRows = nullptr;
            rec->ditherActive = 0;
            return ERR_NO_MEMORY;
        }
        InitDitherPositions(static_cast<DitherState*>(bm->ditherErrorRows), &rec->errorRows, bm->width);
        // Two dithered rows and a source row held back: rows are dithered two at a time.
        rec->rowBufferBytes = uint32_t(ComputeRowBytes(bm->width, screen)) + 1;
        // The first dithered row starts at 0, the second at rowBufferBytes and the held source row
        // at 2 * rowBufferBytes. DrawLoadLines and FinishDitheredRows compute the same offsets, so
        // all three must change together.
        rec->rowBuffer = static_cast<uint8_t*>(
            AllocFar(2 * rec->rowBufferBytes + ComputeRowBytes(bm->width, bm->bitsPerPixel) + 4u));
        rec->heldLine = 0;
        if (!rec->rowBuffer) return ERR_NO_MEMORY;
        // The rows drawn through load_info are now the dithered ones, so the header must give
        // their depth: 24 becomes 8 on an 8-bit screen.
        if (bm->header.biBitCount > screen) bm->header.biBitCount = uint16_t(screen);
    } else {
        rec->ditherActive = 0;
    }
    if (GetPaletteDevice()) {
        // Must come before SetIdentityPaletteIndices below, which overwrites the colour table
        // these palettes are built from.
        MakeBitmapPalettes(bm);
        if (rec->needsDither) bm->flags |= BITMAP_SECOND_PALETTE;
        else bm->flags &= uint16_t(~BITMAP_SECOND_PALETTE);
        HPALETTE pal = bm->palette;
        if (bm->flags & BITMAP_SECOND_PALETTE) {
            bm->colorCount = uint16_t(colours);
            pal = bm->secondPalette;
        }
        if (pal) {
            rec->previousPalette = SelectPalette(rec->deviceContext, pal, FALSE);
            RealizePalette(rec->deviceContext);
        }
        SetIdentityPaletteIndices(bm, rec->window);
    } else if (rec->needsDither && colours == 16) {
        // With no palette device there are no indices to match, so the table gets the sixteen real
        // colours that the dithered pixels refer to. Entry 5, for example, comes from bytes 15, 16
        // and 17.
        for (int i = 0; i < 16; ++i) {
            bm->colorTable[i].red = SIXTEEN_COLOR_PALETTE[3 * i];
            bm->colorTable[i].green = SIXTEEN_COLOR_PALETTE[3 * i + 1];
            bm->colorTable[i].blue = SIXTEEN_COLOR_PALETTE[3 * i + 2];
            bm->colorTable[i].reserved = 0;
        }
    }
    return 1;
}

// Storage comes with the first rows, for the geometry the reader found;
// dithered rows are stored at the screen's depth.
int16_t load_allocate(BitmapHandle* bm, LoadWindowRecord* rec) {
    if (bm->width < 1 || bm->height < 1) return ERR_FORMAT;
    // Depends on ditherActive, so load_first_call has to run before this function.
    const int16_t storedBits = rec->ditherActive ? GetScreenDepth() : bm->bitsPerPixel;
    bm->rowBytes = ComputeRowBytes(bm->width, storedBits);
    if (bm->rowBytes == 0) return ERR_UNSUPPORTED;
    // Both factors are widened first, because even 640 bytes by 480 rows gives 307200, far beyond
    // 16 bits.
    bm->imageSize = uint32_t(bm->rowBytes) * uint32_t(bm->height);
    int16_t r = AllocateBitmap(bm, STORAGE_MEMORY);
    if (r != 1) return r;
    // ClearLoadStorage writes through storagePointer, so the storage is locked before it is
    // called.
    LockBitmap(bm);
    // Interlaced rows come in passes; other rows in order, cleared after the load
    // only where it never reached (ClearUnreachedRows).
    if (bm->sourceFormat == FORMAT_GIF) ClearLoadStorage(bm, storedBits);
    return 1;
}

// Scroll state for a client of cw x ch: the window procedure's WM_SIZE rule.
void load_apply_size(HWND window, LoadWindowRecord* rec, int cw, int ch) {
    BitmapHandle* bm = &rec->bitmap;
    bm->displayRect[0] = 0;
    bm->displayRect[1] = 0;
    bm->displayRect[2] = int16_t(cw);
    bm->displayRect[3] = int16_t(ch);
    // The display size is the client's own, so that the scroll range (image
    // less display) brings the last row and column into view.
    rec->displayWidth = int16_t(bm->width < cw ? bm->width : cw);
    rec->displayHeight = int16_t(bm->height < ch ? bm->height : ch);
    const bool actual = (bm->flags & BITMAP_ACTUAL_SIZE) != 0;
    // The range is the part of the image that does not fit: 800 pixels in a 300-pixel client leave
    // 500. The offsets are then held between 0 and that range, so enlarging the window pulls the
    // picture back into view.
    int rangeX = bm->width - rec->displayWidth, rangeY = bm->height - rec->displayHeight;
    if (rangeX < 0) rangeX = 0;
    if (rangeY < 0) rangeY = 0;
    if (bm->xPosition > rangeX) bm->xPosition = int16_t(rangeX);
    if (bm->yPosition > rangeY) bm->yPosition = int16_t(rangeY);
    if (bm->xPosition < 0) bm->xPosition = 0;
    if (bm->yPosition < 0) bm->yPosition = 0;
    if (actual && rangeX > 0) {
        // The bar runs from the display size to the image size, not from 0. For an 800-pixel image
        // in a 300-pixel client it runs from 300 to 800, and offset 200 puts the thumb at 500.
        // load_scroll subtracts the display size again.
        SetScrollRange(window, SB_HORZ, rec->displayWidth, bm->width, TRUE);
        SetScrollPos(window, SB_HORZ, rec->displayWidth + bm->xPosition, TRUE);
    } else {
        // An empty range hides the bar, which enlarges the client area. SetLoadScrollRanges
        // measures the client again for that reason.
        SetScrollRange(window, SB_HORZ, 0, 0, TRUE);
        bm->xPosition = 0;
    }
    if (actual && rangeY > 0) {
        SetScrollRange(window, SB_VERT, rec->displayHeight, bm->height, TRUE);
        SetScrollPos(window, SB_VERT, rec->displayHeight + bm->yPosition, TRUE);
    } else {
        SetScrollRange(window, SB_VERT, 0, 0, TRUE);
        bm->yPosition = 0;
    }
    // DrawLoadLines and load_put_dithered draw only rows above this line; the others go to storage
    // alone.
    rec->lastVisibleLine = rec->displayHeight;
}

void load_scroll(HWND window, LoadWindowRecord* rec, int bar, WORD code, int thumb) {
    BitmapHandle* bm = &rec->bitmap;
    const bool horz = bar == SB_HORZ;
    // A reference, so the one assignment after the switch updates whichever axis is being
    // scrolled.
    int16_t& offset = horz ? bm->xPosition : bm->yPosition;
    const int image = horz ? bm->width : bm->height;
    const int display = horz ? rec->displayWidth : rec->displayHeight;
    int range = image - display;
    if (range < 0) range = 0;
    // A page is a fifth of the image, not of the window, and at least one pixel. For an 800-pixel
    // image it is 160, so paging up from 400 gives 240 and from 100 gives 0.
    const int step = image / 5 > 0 ? image / 5 : 1;
    const int before = offset;
    int off = offset;
    bool repaintAll = false;
    switch (code) {
    case SB_LINEUP: if (off > 1) off -= 2; break;
    case SB_LINEDOWN: if (off < range - (horz ? 1 : 2)) off += 2; break;
    case SB_PAGEUP: off = off > step ? off - step : 0; break;
    case SB_PAGEDOWN: off = off < range - step ? off + step : range; break;
    // Undoes the display size that load_apply_size added to the thumb position. A thumb at 500
    // with a display of 300 gives offset 200.
    case SB_THUMBPOSITION: off = thumb - display; break;
    case SB_TOP: off = 0; repaintAll = true; break;
    case SB_BOTTOM: off = range; repaintAll = true; break;
    // Other codes, such as thumb tracking and the end of a scroll, change neither the offset nor
    // the bar.
    default: return;
    }
    if (off > range) off = range;
    if (off < 0) off = 0;
    offset = int16_t(off);
    const int change = before - off;   // positive: the picture moves right or down
    if (repaintAll) {
        InvalidateRect(window, nullptr, FALSE);
    } else if (change != 0) {
        // ScrollWindow moves the pixels already on screen and invalidates only the strip it
        // uncovers, which the next WM_PAINT fills. Going from offset 100 to 260 gives a change of
        // -160, so the picture moves left. The offset is already updated by then, so that paint
        // uses the new one.
        if (horz) ScrollWindow(window, change, 0, nullptr, nullptr);
        else ScrollWindow(window, 0, change, nullptr, nullptr);
    }
    SetScrollPos(window, bar, display + off, TRUE);
}

void load_paint(HWND window, LoadWindowRecord* rec) {
    PAINTSTRUCT ps;
    BitmapHandle* bm = &rec->bitmap;
    LockBitmap(bm);
    // Called even when there is no storage yet, because BeginPaint validates the update region;
    // without it Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(window, &ps);
    if (bm->flags & BITMAP_HAS_STORAGE) {
        HPALETTE pal = (bm->flags & BITMAP_SECOND_PALETTE) ? bm->secondPalette : bm->palette;
        HPALETTE old = 0;
        if (pal) {
            // TRUE selects it as a background palette, so a repaint does not take the system
            // colours from the active window. RealizeChildPalette makes the foreground claim.
            old = SelectPalette(dc, pal, TRUE);
            RealizePalette(dc);
        }
        RECT client;
        GetClientRect(window, &client);
        RECT update = ps.rcPaint;
        const bool actual = (bm->flags & BITMAP_ACTUAL_SIZE) != 0;
        if (client.right > bm->width || client.bottom > bm->height) {
            if (actual) {
                // Only what lies outside the picture turns white.
                if (client.right > bm->width)
                    PatBlt(dc, bm->width, update.top, client.right - bm->width, update.bottom - update.top, WHITENESS);
                if (client.bottom > bm->height)
                    PatBlt(dc, update.left, bm->height, update.right - update.left, client.bottom - bm->height,
                           WHITENESS);
                // The area outside is already white, so the update is cut down to the picture.
                // With a 300-pixel image in a 400-pixel client, x from 300 to 399 is filled above
                // and only x below 300 is left to paint.
                if (update.bottom > bm->height) update.bottom = bm->height;
                if (update.right > bm->width) update.right = bm->width;
            } else {
                PatBlt(dc, update.left, update.top, update.right - update.left, update.bottom - update.top, WHITENESS);
            }
        }
        rec->deviceContext = dc;
        // While this flag is set, LOADCHILDWNDPROC does not start another paint but records it as
        // pending.
        SetViewerFlag(VIEWER_DRAWING);
        // The clipping above can leave nothing, when only the white margin needed painting.
        if (update.right > update.left && update.bottom > update.top) PaintLoadedBitmap(window, dc, bm, &update);
        ClearViewerFlag(VIEWER_DRAWING);
        rec->deviceContext = 0;
        // The old palette goes back before EndPaint gives up the device context.
        if (old) SelectPalette(dc, old, TRUE);
    }
    EndPaint(window, &ps);
    UnlockBitmap(bm);
}

void load_image_info(HWND window, HGLOBAL handle) {
    auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(handle));
    if (!rec) return;
    // The dialog works on a copy; the record is looked up again after it.
    BitmapHandle copy = rec->bitmap;
    // Not kept locked during the dialog: its message loop can let the window be closed and the
    // record freed.
    GlobalUnlock(handle);
    int r = DialogBoxParam(GetViewerInstance(), "ImageInfo", GetFrameWindow(), IMAGEINFODLG, PtrToLParam(&copy));
    handle = LoadRecordOf(window);
    if (r != 1 || !handle) return;
    rec = static_cast<LoadWindowRecord*>(GlobalLock(handle));
    if (!rec) return;
    // Only the actual-size bit comes from the copy. The other flags may have changed while the
    // dialog was open, and copying them all would undo that.
    rec->bitmap.flags = uint16_t((rec->bitmap.flags & ~BITMAP_ACTUAL_SIZE) | (copy.flags & BITMAP_ACTUAL_SIZE));
    rec->bitmap.xPosition = copy.xPosition;
    rec->bitmap.yPosition = copy.yPosition;
    GlobalUnlock(handle);
    // Brings the copied offsets back into range for the current client size. The null record makes
    // it find and lock the record itself, since the lock here has just been released.
    SetLoadScrollRanges(window, nullptr);
    InvalidateRect(window, nullptr, FALSE);
}

// Returns the record handle kept in window word 0, or 0. The class name is checked first because
// that word means something only in windows of the expected class. WM_DESTROY zeroes the word, so
// messages after that find no record.
HGLOBAL child_record_of(HWND window, const char* className) {
    if (!window || !IsWindow(window)) return 0;
    char name[32];
    if (GetClassName(window, name, int(sizeof name)) <= 0 || std::strcmp(name, className) != 0) return 0;
    HGLOBAL h = GetWindowWord(window, 0);
    return h && GlobalSize(h) > 0 ? h : 0;
}

// Slot 0 stays empty so that 0 can mean no slot, which leaves room for seven records at a time.
void* s_callbackUsers[8];

}  // namespace

void ClearLoadStorage(BitmapHandle* bm, int16_t storedBits) {
    // Rows a stopped load never reached stay white (true colour) or index 0.
    if (bm->storagePointer && (bm->flags & BITMAP_IN_MEMORY))
        std::memset(bm->storagePointer, storedBits > 8 ? 0xFF : 0, bm->imageSize);
}

void ClearUnreachedRows(BitmapHandle* bm, const LoadWindowRecord* rec) {
    // GIF storage was cleared when load_allocate made it, and a load that reached the last row has
    // nothing left to clear.
    if (bm->sourceFormat == FORMAT_GIF || !(bm->flags & BITMAP_HAS_STORAGE) || rec->nextLine >= bm->height) return;
    const int16_t storedBits = rec->ditherActive ? GetScreenDepth() : bm->bitsPerPixel;
    auto* blank = static_cast<uint8_t*>(AllocFar(uint32_t(bm->rowBytes) + 1));
    if (!blank) {
        ClearLoadStorage(bm, storedBits);   // all of it, as before any row came
        return;
    }
    std::memset(blank, storedBits > 8 ? 0xFF : 0, bm->rowBytes);
    const bool bottomUp = (bm->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    for (int line = rec->nextLine < 0 ? 0 : rec->nextLine; line < bm->height; ++line)
        PutBitmapRow(bm, blank, int16_t(bottomUp ? line : bm->height - 1 - line), bm->rowBytes);
    FreeFar(blank);
}

// True means the close was used up and the window stays. Once the wait or the drawing has ended,
// another close gets false and goes through.
bool ChildCloseRefused(HWND window) {
    // A close ends a sequence wait, or asks the drawing window to stop.
    if (ViewerFlag(VIEWER_WAIT_INPUT) || ViewerFlag(VIEWER_WAIT_TIMER)) {
        ClearViewerFlag(VIEWER_WAIT_INPUT | VIEWER_WAIT_TIMER);
        return true;
    }
    if (ViewerFlag(VIEWER_DRAWING) && GetLoadingWindow() == window) {
        SetViewerFlag(VIEWER_STOP);
        return true;
    }
    return false;
}

void SetFixedColorTable(BitmapHandle* bm) {
    // FIXED_PALETTE holds red, green, blue triples while RgbQuad begins with blue, so the indices
    // count down.
    for (int i = 0; i < 256; ++i)
        bm->colorTable[i] = RgbQuad{FIXED_PALETTE[3 * i + 2], FIXED_PALETTE[3 * i + 1], FIXED_PALETTE[3 * i], 0};
}

HGLOBAL LoadRecordOf(HWND window) { return child_record_of(window, VIEWER_LOAD_CLASS); }
HGLOBAL ViewRecordOf(HWND window) { return child_record_of(window, VIEWER_VIEW_CLASS); }

void ViewerBroadcastToClass(const char* className, int16_t post, HWND parent, UINT message, WPARAM wParam,
                            LPARAM lParam) {
    // Both switches are turned round for BroadcastToClass: a nonzero post is passed as 0, and a
    // missing parent as 1.
    BroadcastToClass(className, post ? 0 : 1, parent ? 0 : 1, parent, message, wParam, lParam);
}

// Gives a record a small number that can travel through the codec's integer user argument;
// DrawLoadLines turns it back with CallbackRecordOf. The result is 1 to 7, or 0 when the slots are
// full. Each number must go back through ReleaseCallbackUser, or its slot stays taken.
int32_t CallbackUserFor(void* record) {
    for (int32_t i = 1; i < 8; ++i)
        if (!s_callbackUsers[i]) {
            s_callbackUsers[i] = record;
            return i;
        }
    return 0;
}
void* CallbackRecordOf(int32_t user) { return user > 0 && user < 8 ? s_callbackUsers[user] : nullptr; }
void ReleaseCallbackUser(int32_t user) {
    if (user > 0 && user < 8) s_callbackUsers[user] = nullptr;
}

// Builds a GDI palette from red, green, blue triples. CreatePalette copies the entries, so the
// block is freed here, while the returned palette belongs to the caller, who must delete it. The
// result is 0 if any step fails.
HPALETTE MakeLogicalPalette(const uint8_t* rgb, int count, BYTE flags) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(LOGPALETTE));
    auto* lp = block ? static_cast<LOGPALETTE*>(GlobalLock(block)) : nullptr;
    HPALETTE pal = 0;
    if (lp) {
        lp->palVersion = 0x300;
        lp->palNumEntries = WORD(count);
        for (int i = 0; i < count; ++i)
            lp->palPalEntry[i] = PALETTEENTRY{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], flags};
        pal = CreatePalette(lp);
        GlobalUnlock(block);
    }
    if (block) GlobalFree(block);
    return pal;
}

// The colour table must still hold real colours here; after SetIdentityPaletteIndices its indices
// would be read as red, green and blue.
void MakeBitmapPalettes(BitmapHandle* bm) {
    uint8_t rgb[768];
    for (int i = 0; i < 256; ++i) {
        rgb[3 * i] = bm->colorTable[i].red;
        rgb[3 * i + 1] = bm->colorTable[i].green;
        rgb[3 * i + 2] = bm->colorTable[i].blue;
    }
    // Earlier palettes are deleted first, so calling this again for the same bitmap does not leak
    // them.
    if (bm->palette) DeleteObject(bm->palette);
    if (bm->secondPalette) DeleteObject(bm->secondPalette);
    bm->palette = MakeLogicalPalette(rgb, 256, 0);
    bm->secondPalette = GetScreenDepth() == 8 ? MakeLogicalPalette(FIXED_PALETTE, 256, 0)
                                              : MakeLogicalPalette(SIXTEEN_COLOR_PALETTE, 16, 0);
}

void InitDibHeader(BitmapInfoHeader* h, int16_t format, int16_t width, int16_t height, int16_t bits) {
    std::memset(h, 0, sizeof *h);
    h->biSize = 40;
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    // The three named formats are described as 24-bit whatever depth is passed in, as is any depth
    // above 8.
    if (format == FORMAT_VORN || format == FORMAT_JFIF || format == FORMAT_JTIF || bits > 8) h->biBitCount = 24;
    else h->biBitCount = uint16_t(bits);
    // Rows are rounded up to a multiple of 4 bytes: 101 pixels at 24 bits take 303 bytes, stored
    // as 304. Other depths count one byte a pixel, so 101 becomes 104.
    const int32_t row = h->biBitCount == 24 ? ((3 * int32_t(width) + 3) & ~3) : ((int32_t(width) + 3) & ~3);
    // A negative height counts as 0, since the unsigned cast would turn it into a huge size.
    h->biSizeImage = uint32_t(row) * uint32_t(height < 0 ? 0 : height);
}

LRESULT SetIdentityPaletteIndices(BitmapHandle* bm, HWND) {
    if (!GetPaletteDevice()) return 0;
    // Writes 256 two-byte indices over the start of the table, which destroys the colours there.
    // The flag set below is what makes load_colour_use tell GDI about the change.
    auto* words = reinterpret_cast<uint16_t*>(bm->colorTable);
    for (int i = 0; i < 256; ++i) words[i] = uint16_t(i);
    bm->flags |= BITMAP_PALETTE_INDICES;
    return 0;
}

// Accepts a load or a view window and returns 0 at once for anything else. The child's palette is
// realized in the foreground through the frame's device context, then UpdateColors adapts pixels
// already on screen to the new system palette.
LRESULT RealizeChildPalette(HWND frame, HWND child) {
    HGLOBAL h = LoadRecordOf(child);
    HPALETTE pal = 0;
    if (h) {
        auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(h));
        if (rec) {
            pal = (rec->bitmap.flags & BITMAP_SECOND_PALETTE) ? rec->bitmap.secondPalette : rec->bitmap.palette;
            GlobalUnlock(h);
        }
    } else if ((h = ViewRecordOf(child)) != 0) {
        auto* rec = static_cast<ViewWindowRecord*>(GlobalLock(h));
        if (rec) {
            pal = (rec->bitmap.flags & BITMAP_SECOND_PALETTE) ? rec->bitmap.secondPalette : rec->bitmap.palette;
            GlobalUnlock(h);
        }
    }
    if (!h) return 0;
    HDC dc = GetDC(frame);
    HPALETTE old = pal ? SelectPalette(dc, pal, FALSE) : 0;
    RealizePalette(dc);
    UpdateColors(dc);
    if (old) SelectPalette(dc, old, FALSE);
    ReleaseDC(frame, dc);
    return 0;
}

// With a record passed in, the caller already holds its lock. With null, the record is looked up,
// locked here and unlocked at the end.
void SetLoadScrollRanges(HWND window, LoadWindowRecord* rec) {
    HGLOBAL h = 0;
    if (!rec) {
        h = LoadRecordOf(window);
        rec = h ? static_cast<LoadWindowRecord*>(GlobalLock(h)) : nullptr;
        if (!rec) return;
    }
    RECT client;
    GetClientRect(window, &client);
    load_apply_size(window, rec, client.right, client.bottom);
    // The scroll bars may have come or gone, which changes the client area.
    RECT again;
    GetClientRect(window, &again);
    if (again.right != client.right || again.bottom != client.bottom)
        load_apply_size(window, rec, again.right, again.bottom);
    if (h) GlobalUnlock(h);
}

// Frees what the record owns but not the record's own memory, which stays with the caller. The
// handles and pointers are cleared as they go, so a second call does not free them twice.
void ReleaseLoadRecord(LoadWindowRecord* rec) {
    BitmapHandle* bm = &rec->bitmap;
    if (bm->ditherErrorRows) {
        // The colour count is worked out as load_first_call did for InitDither, so it matches only
        // while the screen depth stays the same.
        ReleaseDither(static_cast<DitherState*>(bm->ditherErrorRows), VIEWER_DITHER_METHOD, int16_t(1 << GetScreenDepth()));
        bm->ditherErrorRows = nullptr;
    }
    if (bm->palette) DeleteObject(bm->palette);
    if (bm->secondPalette) DeleteObject(bm->secondPalette);
    bm->palette = bm->secondPalette = 0;
    if (rec->rowBuffer) FreeFar(rec->rowBuffer);
    rec->rowBuffer = nullptr;
    rec->ditherActive = 0;
    FreeBitmap(bm);
}

namespace {

// A dithered row to storage and, when the window shows it, to the screen.
void load_put_dithered(BitmapHandle* bm, LoadWindowRecord* rec, HDC dc, int line, const uint8_t* row) {
    const bool bottomUp = (bm->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    const int y = bottomUp ? bm->height - 1 - line : line;
    PutBitmapRow(bm, row, int16_t(bottomUp ? line : bm->height - 1 - line), ComputeRowBytes(bm->width, GetScreenDepth()));
    if (dc && y < rec->lastVisibleLine)
        SetDIBitsToDevice(dc, 0, y, rec->displayWidth < bm->width ? rec->displayWidth : bm->width, 1, 0, 0, 0, 1, row,
                          load_info(bm), load_colour_use(bm));
}

}  // namespace

// Writes out a source row that DrawLoadLines held back for a partner that never came. The last row
// is never held, so this matters when the rows end early.
void FinishDitheredRows(BitmapHandle* bm, LoadWindowRecord* rec) {
    if (!rec->heldLine || !rec->ditherActive || !rec->rowBuffer) return;
    // heldLine is the line number plus one, so that 0 can mean nothing is held.
    const int line = rec->heldLine - 1;
    rec->heldLine = 0;
    DitherLine(rec->rowBuffer + 2 * rec->rowBufferBytes, bm->bitsPerPixel, rec->rowBuffer,
               static_cast<DitherState*>(bm->ditherErrorRows), &rec->errorRows, VIEWER_DITHER_METHOD, bm->width,
               bm->width, GetScreenDepth(), bm->colorOrder);
    AdvanceDitherRows(static_cast<DitherState*>(bm->ditherErrorRows), &rec->errorRows, VIEWER_DITHER_METHOD, bm->width);
    load_put_dithered(bm, rec, rec->deviceContext, line, rec->rowBuffer);
}

int16_t DrawLoadLines(BitmapHandle* bm, uint8_t* rows, uint16_t count, int32_t user) {
    auto* rec = static_cast<LoadWindowRecord*>(CallbackRecordOf(user));
    if (!rec || rec->windowGone) return LINE_STOP;
    const int16_t screen = GetScreenDepth();
    if (screen <= 8 && !rec->firstCallDone) {
        // Runs before load_allocate because it decides whether rows are dithered, and so at what
        // depth they are stored.
        int16_t r = load_first_call(bm, rec);
        if (r != 1) return r;
    }
    if (!(bm->flags & BITMAP_HAS_STORAGE)) {
        int16_t r = load_allocate(bm, rec);
        if (r != 1) return r;
    }
    // Interlaced rows do not arrive in order, so for a GIF the line number is taken afresh from
    // yPosition at each call. For other formats nextLine simply runs on.
    if (bm->sourceFormat == FORMAT_GIF) rec->nextLine = bm->yPosition;
    HDC dc = rec->deviceContext;
    if (!dc) return 0;
    const uint16_t srcBytes = ComputeRowBytes(bm->width, bm->bitsPerPixel);
    if (srcBytes == 0) return ERR_UNSUPPORTED;   // rows too long to step through
    const int drawWidth = rec->displayWidth < bm->width ? rec->displayWidth : bm->width;
    const UINT use = load_colour_use(bm);
    const bool bottomUp = (bm->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    uint8_t* second = rec->rowBuffer ? rec->rowBuffer + rec->rowBufferBytes : nullptr;
    uint8_t* held = second ? second + rec->rowBufferBytes : nullptr;
    uint8_t* p = rows;
    for (int i = 0; i < int(count); ++i, p += srcBytes) {
        const int line = rec->nextLine;
        // Rows outside the image are counted but neither stored nor drawn.
        if (line < 0 || line >= bm->height) {
            ++rec->nextLine;
            continue;
        }
        const int y = bottomUp ? bm->height - 1 - line : line;
        const int stored = bottomUp ? line : bm->height - 1 - line;
        if (rec->ditherActive) {
            auto* state = static_cast<DitherState*>(bm->ditherErrorRows);
            // Two rows at a time: a row held back with this one, two of this call,
            // or this one held back for the next (the last row never waits).
            const uint8_t* first = nullptr;
            const uint8_t* next = nullptr;
            int firstLine = line;
            // For example, take five rows arriving as three and then two. Rows 0 and 1 make a pair
            // and row 2 is held. The next call pairs it with row 3, and row 4, being last, is
            // dithered alone.
            if (rec->heldLine) {
                first = held;
                firstLine = rec->heldLine - 1;
                next = p;
                rec->heldLine = 0;
            } else if (i + 1 < int(count) && line + 1 < bm->height) {
                first = p;
                next = p + srcBytes;
                ++i;
                p += srcBytes;
                ++rec->nextLine;
            } else if (line + 1 < bm->height) {
                // Copied because rows belongs to the caller and the partner comes only with the
                // next call.
                std::memcpy(held, p, srcBytes);
                rec->heldLine = int16_t(line + 1);
                ++rec->nextLine;
                continue;
            }
            if (first) {
                DitherLinePair(first, next, bm->bitsPerPixel, rec->rowBuffer, second, state, &rec->errorRows,
                               VIEWER_DITHER_METHOD, bm->width, bm->width, screen, bm->colorOrder);
                load_put_dithered(bm, rec, dc, firstLine, rec->rowBuffer);
                // In both pair cases nextLine is by now the number of the second row, and the
                // increment at the end of the loop steps past it.
                load_put_dithered(bm, rec, dc, rec->nextLine, second);
            } else {
                DitherLine(p, bm->bitsPerPixel, rec->rowBuffer, state, &rec->errorRows, VIEWER_DITHER_METHOD,
                           bm->width, bm->width, screen, bm->colorOrder);
                load_put_dithered(bm, rec, dc, line, rec->rowBuffer);
                // A row dithered alone needs this separate step to move the error rows on, as in
                // FinishDitheredRows. The pair branch makes no such call.
                AdvanceDitherRows(state, &rec->errorRows, VIEWER_DITHER_METHOD, bm->width);
            }
        } else {
            // Copies no more than the shorter of the stored row and the source row, so neither
            // buffer is overrun.
            PutBitmapRow(bm, p, int16_t(stored), bm->rowBytes < srcBytes ? bm->rowBytes : srcBytes);
            // Rows below the window's last line would only be clipped away.
            if (y < rec->lastVisibleLine)
                SetDIBitsToDevice(dc, 0, y, drawWidth, 1, 0, 0, 0, 1, p, load_info(bm), use);
        }
        ++rec->nextLine;
    }
    // Messages handled here can close the window or ask for a stop, so the flags and windowGone
    // are tested only afterwards.
    int16_t r = PumpMessages(ViewerFlag(VIEWER_BACKGROUND) ? 0 : rec->window);
    if (r == 0) SetViewerFlag(VIEWER_STOP);
    if (r == 0 || ViewerFlag(VIEWER_STOP) || rec->windowGone) return LINE_STOP;
    return LINE_CONTINUE;
}

LRESULT LOADCHILDWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HGLOBAL h = LoadRecordOf(window);
    switch (message) {
    case WM_PAINT:
        // Painting inside a running draw is put off: the request is flagged, and the region
        // validated so that WM_PAINT does not come back at once.
        if (ViewerFlag(VIEWER_DRAWING) || !h) {
            if (ViewerFlag(VIEWER_DRAWING)) SetViewerFlag(VIEWER_PAINT_PENDING);
            ValidateRect(window, nullptr);
            return 0;
        }
        if (auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(h))) {
            load_paint(window, rec);
            GlobalUnlock(h);
        }
        return 0;
    case WM_ERASEBKGND:
        // Claiming the erase while drawing keeps rows already on screen from being wiped.
        return ViewerFlag(VIEWER_DRAWING) ? 1 : 0;
    case WM_SIZE:
        // A minimized window has no useful client area; using it would shrink the display size and
        // lastVisibleLine to almost nothing.
        if (h && wParam != SIZE_MINIMIZED) {
            if (auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(h))) {
                load_apply_size(window, rec, LOWORD(DWORD(lParam)), HIWORD(DWORD(lParam)));
                GlobalUnlock(h);
            }
            InvalidateRect(window, nullptr, FALSE);
        }
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (h) {
            if (auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(h))) {
                load_scroll(window, rec, message == WM_HSCROLL ? SB_HORZ : SB_VERT, wParam, LOWORD(DWORD(lParam)));
                GlobalUnlock(h);
            }
        }
        break;
    case WM_LBUTTONDBLCLK:
        if (h) load_image_info(window, h);
        break;
    case WM_MDIACTIVATE:
    case WM_ACTIVATE:
        if (wParam) {
            RealizeChildPalette(GetFrameWindow(), window);
            if (h) {
                auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(h));
                // Pixels drawn through palette indices depend on the palette just realized, so
                // they are drawn again.
                bool repaint = rec && (rec->bitmap.flags & BITMAP_PALETTE_INDICES);
                if (rec) GlobalUnlock(h);
                if (repaint) InvalidateRect(window, nullptr, FALSE);
            }
            SetActiveLoadWindow(window);
        } else if (GetActiveLoadWindow() == window) {
            SetActiveLoadWindow(0);
        }
        break;
    case WM_QUERYNEWPALETTE:
        RealizeChildPalette(GetFrameWindow(), window);
        break;
    case WM_PALETTECHANGED:
        // wParam names the window that caused the change; a window does not react to its own.
        if (wParam != window && h) {
            if (auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(h))) {
                if (GetPaletteDevice() && (rec->bitmap.flags & BITMAP_HAS_STORAGE))
                    rec->bitmap.flags |= BITMAP_PALETTE_INDICES;
                GlobalUnlock(h);
            }
        }
        return 0;
    case WM_CLOSE:
        if (ChildCloseRefused(window)) return 0;
        break;
    case WM_DESTROY:
        if (GetActiveLoadWindow() == window) SetActiveLoadWindow(0);
        if (GetLoadingWindow() == window) {
            // Its load still holds the record: mark it, the load frees it.
            SetViewerFlag(VIEWER_STOP);
            // DrawLoadLines tests this mark on entry and after pumping messages, and then returns
            // LINE_STOP.
            if (LoadWindowRecord* running = GetRunningLoadRecord()) running->windowGone = 1;
            SetLoadingWindow(0);
        }
        if (h) {
            // Cleared before the record is freed, so that a later message cannot find the dead
            // handle.
            SetWindowWord(window, 0, 0);
            if (auto* rec = static_cast<LoadWindowRecord*>(GlobalLock(h))) {
                ReleaseLoadRecord(rec);
                GlobalUnlock(h);
            }
            GlobalFree(h);
        }
        break;
    case UM_REFRESH_CHILD:
        InvalidateRect(window, nullptr, FALSE);
        break;
    default:
        break;
    }
    // Cases that break still end here, because MDI children rely on the default handling of
    // messages such as WM_SIZE.
    return DefMDIChildProc(window, message, wParam, lParam);
}
