// Screen capture: a rectangle of what a window shows, as the display holds it.
#pragma once

#include "imagelib/imagelib.h"
#include "platform/user.h"

// The window whose device context supplies the pixels; 0 means the whole screen.
// Returns the window set before.
HWND SetCaptureWindow(HWND window);

// Copies width x height pixels at (x, y) of the capture window's client area into
// handle, top row first, as device-dependent bits of depth bits; the colour table
// is the system palette. 1; ERR_RANGE for a size below 1 or a row too long for a
// bitmap; ERR_UNSUPPORTED for a depth without rows, or below 8 bits unless it is
// the display's own packed depth (the one-line bitmap delivers whole bytes per
// pixel otherwise); the AllocateBitmap result when storage cannot be had;
// ERR_NO_MEMORY when the row buffer cannot be had; 0 when a device context or the
// one-line device bitmap cannot be had. On failure the handle holds no storage
// and every device context and bitmap taken is given back.
int16_t CaptureScreenArea(BitmapHandle* handle, int16_t x, int16_t y, int16_t width, int16_t height, int16_t bits);
