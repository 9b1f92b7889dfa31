// Capture Window: the outputs are chosen in "CaptureVGA", then a rectangle is
// dragged with the mouse captured by the main window, and what the screen
// shows in it goes to the clipboard, to a file, or both, when the button goes up.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/capture.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"
#include "platform/clipboard.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/interface.h"
#include "utilities/common/paths.h"
#include "utilities/utility.h"

namespace {

CaptureState s_capture;

POINT point_of(LPARAM lParam) {
    // Captured, points left of or above the window arrive negative.
    return POINT{int16_t(LOWORD(DWORD(lParam))), int16_t(HIWORD(DWORD(lParam)))};
}

int display_bits() {
    HDC screen = GetDC(0);
    if (screen == 0) return 0;
    int bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(0, screen);
    return bits;
}

void show_failed(HWND main, int result) {
    char text[40];
    wsprintf(text, "Capture failed. RC = %d", result);
    ShowMessageBox(main, text);
}

// The rectangle as a device bitmap, handed to the clipboard.
void clipboard_output(UtilityState* u, int16_t left, int16_t top, int16_t width, int16_t height) {
    SetCursor(u->waitCursor);
    HDC windowDc = GetDC(u->main);
    HDC memoryDc = windowDc ? CreateCompatibleDC(windowDc) : 0;
    HBITMAP bitmap = memoryDc ? CreateCompatibleBitmap(windowDc, width, height) : 0;
    if (bitmap != 0) {
        HGDIOBJ old = SelectObject(memoryDc, bitmap);
        StretchBlt(memoryDc, 0, 0, width, height, windowDc, left, top, width, height, SRCCOPY);
        SelectObject(memoryDc, old);
    }
    if (memoryDc) DeleteDC(memoryDc);
    if (windowDc) ReleaseDC(u->main, windowDc);
    if (bitmap == 0) {
        ShowMessageBox(u->main, "Can not create bitmap!");
        return;
    }
    // Another program may hold the clipboard: the bitmap is then still ours to delete.
    bool handed = false;
    if (OpenClipboard(u->main)) {
        EmptyClipboard();
        handed = SetClipboardData(CF_BITMAP, bitmap) != 0;
        CloseClipboard();
    }
    if (!handed) {
        DeleteObject(bitmap);
        ShowMessageBox(u->main, "Can not copy to clipboard");
        return;
    }
    ShowMessageBox(u->main, "Copied to clipboard");
}

// The writer's result; 0 after "Invalid file type" for a type without a writer here.
int16_t write_capture(HWND main, const char* path, BitmapHandle* h, uint8_t type, int16_t bits) {
    switch (type) {
    case FORMAT_PCX: return SavePcxImage(path, h, bits);
    case FORMAT_GIF: return SaveGifImage(path, h, bits);
    case FORMAT_TIFF: return SaveTiffImage(path, h, bits);
    case FORMAT_TARGA: return SaveTargaImage(path, h, bits);
    case FORMAT_BMP: return SaveBmpImage(path, h, bits, BMP_HEADER_WINDOWS);
    case FORMAT_BMP_OS2: return SaveBmpImage(path, h, bits, BMP_HEADER_OS2);
    }
    ShowMessageBox(main, "Invalid file type");
    return 0;
}

// The rectangle at the capture depth, written as the dialog chose.
void file_output(UtilityState* u, int16_t left, int16_t top, int16_t width, int16_t height) {
    SetCursor(u->waitCursor);
    int16_t result = ERR_NO_MEMORY;
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(BitmapHandle));
    auto* bitmap = block ? static_cast<BitmapHandle*>(GlobalLock(block)) : nullptr;
    if (bitmap != nullptr) {
        HWND before = SetCaptureWindow(u->main);
        // The device gives rows of its own depth only: another depth typed in
        // "Video" would turn its bytes into a wrong picture.
        result = u->captureBits == display_bits() ? CaptureScreenArea(bitmap, left, top, width, height, u->captureBits)
                                                  : int16_t(ERR_UNSUPPORTED);
        SetCaptureWindow(before);
        if (result == 1) {
            const SaveOptions* o = GetSaveOptions();
            char path[300];
            if (MakeTargetName(path, sizeof path, o->directory, o->name, ""))
                result = write_capture(u->main, path, bitmap, o->type, o->bits);
            else
                result = ERR_NO_NAME;
            FreeBitmap(bitmap);
        }
    }
    ScanFileList(u->main);
    if (result == 1)
        ShowMessageBox(u->main, "Copied to file");
    else
        show_failed(u->main, result);
    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

// Button up: the band goes and the rectangle is fixed; the outputs follow.
void finish_drag(UtilityState* u, POINT end) {
    CaptureState* c = &s_capture;
    c->dragging = 0;
    c->armed = 0;
    ReleaseCapture();
    c->end = end;
    DrawXorFrame(u->main, c->start, c->current);
    // Drawing is shown at the next look at the queue: the screen read by the
    // outputs must not find the band still there.
    MSG peek;
    PeekMessage(&peek, 0, 0, 0, PM_NOREMOVE);
}

}  // namespace

const CaptureState* GetCaptureState() { return &s_capture; }

void CmdCapture(UtilityState* u, WORD) {
    CaptureState* c = &s_capture;
    // Asked again while armed: the dialog needs the mouse, and only its answer arms anew.
    if (c->armed) {
        c->armed = 0;
        c->dragging = 0;
        if (GetCapture() == u->main) ReleaseCapture();
        SetCursor(u->savedCursor);
    }
    u->savedCursor = SetCursor(u->waitCursor);
    SaveOptions* o = GetSaveOptions();
    o->batch = 0;
    static char title[] = "Capture";
    DialogBoxParam(u->instance, "CaptureVGA", u->main, SAVEDECOMPDLG, PtrToLParam(title));
    c->clipboardOutput = (o->resultFlags & SAVE_RESULT_SCREEN) ? 1 : 0;
    c->fileOutput = (o->resultFlags & SAVE_RESULT_FILE) ? 1 : 0;
    SetCursor(u->savedCursor);
    if (!c->clipboardOutput && !c->fileOutput) {
        ShowMessageBox(u->main, "Capture cancelled");
    } else {
        u->savedCursor = SetCursor(u->crossCursor);
        SetCapture(u->main);
        c->armed = 1;
        c->dragging = 0;
    }
    SetFocus(u->fileList);
}

int16_t OnCaptureMouse(UtilityState* u, UINT message, LPARAM lParam) {
    CaptureState* c = &s_capture;
    switch (message) {
    case WM_LBUTTONDOWN:
        if (!c->armed) return 0;
        SetCursor(u->crossCursor);
        c->dragging = 1;
        c->start = c->current = point_of(lParam);
        DrawXorFrame(u->main, c->start, c->current);
        return 1;
    case WM_MOUSEMOVE:
        if (!c->dragging) return 0;
        c->end = point_of(lParam);
        DrawXorFrame(u->main, c->start, c->current);
        DrawXorFrame(u->main, c->start, c->end);
        c->current = c->end;
        return 1;
    case WM_LBUTTONUP:
        if (!c->dragging) return 0;
        finish_drag(u, point_of(lParam));
        return 2;
    }
    return 0;
}

void CaptureOutputs(UtilityState* u, WORD) {
    const CaptureState* c = &s_capture;
    int16_t width = int16_t(std::abs(c->start.x - c->end.x)), height = int16_t(std::abs(c->start.y - c->end.y));
    int16_t left = c->start.x < c->end.x ? c->start.x : c->end.x;
    int16_t top = c->start.y < c->end.y ? c->start.y : c->end.y;
    if (width == 0 || height == 0) {
        ShowMessageBox(u->main, "Capture cancelled");
    } else {
        if (c->clipboardOutput) clipboard_output(u, left, top, width, height);
        if (c->fileOutput) file_output(u, left, top, width, height);
    }
    SetCursor(u->savedCursor);
}
