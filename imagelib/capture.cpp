// Screen capture through a one-line device bitmap, one scan line at a time.
#include "imagelib/capture.h"

#include <algorithm>
#include <cstring>

#include "imagelib/bitmap.h"
#include "platform/gdi.h"

namespace {

HWND s_captureWindow = 0;

bool cap_known_bits(int16_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Bits per pixel of the device's own bitmaps.
int cap_device_bits() {
    HDC screen = GetDC(0);
    if (screen == 0) return 0;
    int bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(0, screen);
    return bits;
}

// The system palette into the colour table: blue, green, red of each entry.
void cap_system_palette(BitmapHandle* handle) {
    PALETTEENTRY entries[256];
    std::memset(entries, 0, sizeof entries);
    HDC desktop = GetDC(GetDesktopWindow());
    if (desktop != 0) {
        GetSystemPaletteEntries(desktop, 0, 256, entries);
        ReleaseDC(GetDesktopWindow(), desktop);
    }
    for (int i = 0; i < 256; ++i) {
        handle->colorTable[i].blue = entries[i].peBlue;
        handle->colorTable[i].green = entries[i].peGreen;
        handle->colorTable[i].red = entries[i].peRed;
        handle->colorTable[i].reserved = 0;
    }
}

}  // namespace

HWND SetCaptureWindow(HWND window) {
    HWND old = s_captureWindow;
    s_captureWindow = window;
    return old;
}

int16_t CaptureScreenArea(BitmapHandle* handle, int16_t x, int16_t y, int16_t width, int16_t height, int16_t bits) {
    if (handle == nullptr || width < 1 || height < 1) return ERR_RANGE;
    if (!cap_known_bits(bits)) return ERR_UNSUPPORTED;
    // Below 8 bits the one-line bitmap gives a byte per pixel, more than a packed
    // row holds, unless the device itself packs pixels at that depth.
    if (bits < 8 && bits != cap_device_bits()) return ERR_UNSUPPORTED;
    if (ComputeRowBytes(width, bits) == 0) return ERR_RANGE;

    const int bytesPerPixel = (bits + 7) / 8;
    const int stripWidth = int(width) * bytesPerPixel;
    InitBitmapHandle(handle, width, height, bits);
    handle->rowOrder = ROW_ORDER_TOP_DOWN;
    handle->colorOrder = COLOR_ORDER_RGB;
    int16_t result = AllocateBitmap(handle, STORAGE_MEMORY);
    if (result != 1) return result;
    cap_system_palette(handle);

    HWND window = s_captureWindow;
    HDC windowDc = GetDC(window);
    HDC memoryDc = windowDc ? CreateCompatibleDC(windowDc) : 0;
    HBITMAP line = memoryDc ? CreateCompatibleBitmap(windowDc, stripWidth, 1) : 0;
    HGDIOBJ oldBitmap = line ? SelectObject(memoryDc, line) : 0;
    uint8_t* row = nullptr;
    bool locked = false;
    if (oldBitmap == 0) {
        result = 0;
        goto done;
    }
    row = static_cast<uint8_t*>(AllocFar(handle->rowBytes));
    if (row == nullptr) {
        result = ERR_NO_MEMORY;
        goto done;
    }
    {
        // Never more than the row holds, whatever the device bitmap could give.
        const LONG count = LONG(std::min<int32_t>(handle->rowBytes, stripWidth));
        std::memset(row, 0, handle->rowBytes);
        locked = LockBitmap(handle) != 0;
        for (int16_t i = 0; i < height; ++i) {
            StretchBlt(memoryDc, 0, 0, stripWidth, 1, windowDc, x, y + i, stripWidth, 1, SRCCOPY);
            GetBitmapBits(line, count, row);
            int32_t put = PutBitmapRow(handle, row, i, handle->rowBytes);
            if (put < 0) {
                result = int16_t(put);
                break;
            }
        }
    }

done:
    if (row) FreeFar(row);
    if (locked) UnlockBitmap(handle);
    if (oldBitmap) SelectObject(memoryDc, oldBitmap);
    if (line) DeleteObject(line);
    if (memoryDc) DeleteDC(memoryDc);
    if (windowDc) ReleaseDC(window, windowDc);
    if (result != 1) FreeBitmap(handle);
    return result;
}
