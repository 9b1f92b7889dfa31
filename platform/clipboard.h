// The clipboard: a bitmap handed over with SetClipboardData(CF_BITMAP)
// belongs to the clipboard. Headless, it is also written as a BMP file in
// the session's link directory, where another program of the session finds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/user.h"

inline constexpr UINT CF_TEXT = 1, CF_BITMAP = 2, CF_DIB = 8, CF_PALETTE = 9;

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

// The clipboard's bitmap as a 24-bit BMP file image; false when it holds none.
bool ClipboardBmp(std::vector<uint8_t>* out);
// The headless clipboard file, empty without a session.
std::string ClipboardFilePath();
