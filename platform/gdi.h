// Graphics of our Windows-3.x-shaped layer: device contexts on window
// surfaces, memory bitmaps, brushes, pens, fonts, palettes with a software
// palette device, blits, device-independent bitmaps, lines and text.
// The emulated display is 24, 8 (palette device) or 4 bits deep.
#pragma once

#include "platform/user.h"

// COLORREF keeps red in the low byte, so RGB(0x12, 0x34, 0x56) is 0x00563412. The zero top byte
// marks a plain colour and tells it apart from the two tagged palette forms below.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
// The narrowing cast drops the higher bytes, so the getters also work on PALETTERGB values. On a
// PALETTEINDEX they return pieces of the index: index 300 gives red 0x2C and green 1.
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }
constexpr COLORREF PALETTEINDEX(WORD i) { return 0x01000000u | i; }
constexpr COLORREF PALETTERGB(BYTE r, BYTE g, BYTE b) { return 0x02000000u | RGB(r, g, b); }

// ---- device contexts -------------------------------------------------------------------
HDC GetDC(HWND window);          // 0 or the desktop: the whole screen
HDC GetWindowDC(HWND window);
// Takes back contexts from GetDC and GetWindowDC; those made by CreateDC or CreateCompatibleDC end
// with DeleteDC.
int ReleaseDC(HWND window, HDC dc);
HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init);   // "DISPLAY"
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);

inline constexpr int
    DRIVERVERSION = 0, TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, BITSPIXEL = 12,
    PLANES = 14, NUMBRUSHES = 16, NUMPENS = 18, NUMFONTS = 22, NUMCOLORS = 24, RASTERCAPS = 38,
    LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104, NUMRESERVED = 106, COLORRES = 108;
// An answer to TECHNOLOGY, not a text flag: it shares the DT_ prefix, and the value 1, with
// DT_CENTER of DrawText.
inline constexpr int DT_RASDISPLAY = 1;
inline constexpr int
    RC_BITBLT = 0x0001, RC_BANDING = 0x0002, RC_SCALING = 0x0004, RC_BITMAP64 = 0x0008, RC_GDI20_OUTPUT = 0x0010,
    RC_DI_BITMAP = 0x0080, RC_PALETTE = 0x0100, RC_DIBTODEV = 0x0200, RC_BIGFONT = 0x0400, RC_STRETCHBLT = 0x0800,
    RC_FLOODFILL = 0x1000, RC_STRETCHDIB = 0x2000;
int GetDeviceCaps(HDC dc, int index);

// ---- objects ------------------------------------------------------------------------------
inline constexpr int
    WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4, NULL_BRUSH = 5,
    HOLLOW_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11,
    ANSI_VAR_FONT = 12, SYSTEM_FONT = 13, DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16;
HGDIOBJ GetStockObject(int index);
// Keep the returned object and select it back before deleting your own, because DeleteObject
// refuses one that is still selected. Palettes go through SelectPalette instead.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);   // the previous object of that kind, or 0
BOOL DeleteObject(HGDIOBJ object);              // stock and selected objects are refused
int GetObject(HGDIOBJ object, int size, void* buffer);

HBRUSH CreateSolidBrush(COLORREF colour);
inline constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5, PS_INSIDEFRAME = 6;
HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH GetSysColorBrush(int index);

struct BITMAP {
    int16_t bmType;
    int16_t bmWidth;
    int16_t bmHeight;
    // Row stride in bytes including the padding: 5 pixels at 4 bits take 3 bytes, padded to 4; 3
    // pixels at 24 bits take 9, padded to 10.
    int16_t bmWidthBytes;
    BYTE bmPlanes;
    BYTE bmBitsPixel;
    // A native pointer, so the struct's size and the padding before this field depend on the host;
    // use sizeof, not a fixed 16-bit size.
    void* bmBits;
};
// Device-dependent bitmaps hold what the display holds: 8 bits a system
// palette index, 4 bits two packed indices per byte, 24 bits R,G,B bytes;
// rows are padded to a multiple of 2 bytes.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits, const void* data);
LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* buffer);
LONG SetBitmapBits(HBITMAP bitmap, DWORD count, const void* buffer);

// ---- device-independent bitmaps ---------------------------------------------------------------
struct RGBQUAD {
    // Blue comes first, the reverse of COLORREF and PALETTEENTRY, so convert field by field; a raw
    // copy would swap red and blue.
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    // Zero means the full table for the bit depth, such as 16 entries at 4 bits, so a table size
    // taken straight from this field can come out empty.
    DWORD biClrUsed;
    DWORD biClrImportant;
};
// DIB data carries this header byte for byte, and the colour table is found right after it; a
// changed field type or added padding would shift both.
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the DIB header is 40 bytes");
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Allocate room for the whole table, as sizeof covers one entry: 16 colours need 40 + 16 x 4 =
    // 104 bytes, or 40 + 16 x 2 = 72 with WORD indices.
    RGBQUAD bmiColors[1];   // the table follows the header; DIB_PAL_COLORS: WORD indices
};
inline constexpr DWORD BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2;
inline constexpr UINT DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1;

// Bottom-up DIB rows of ((width x bits + 31) / 32) x 4 bytes; only scans
// start..start+count-1 are supplied, ySrc counts from the bottom.
int SetDIBitsToDevice(HDC dc, int x_dest, int y_dest, int width, int height, int x_src, int y_src,
                      UINT start_scan, UINT scan_count, const void* bits, const BITMAPINFO* info, UINT usage);

// ---- raster operations --------------------------------------------------------------------------
inline constexpr DWORD
    SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
    NOTSRCCOPY = 0x00330008, DSTINVERT = 0x00550009, PATCOPY = 0x00F00021, PATINVERT = 0x005A0049,
    BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
// The third byte of rop is a truth table over pattern 0xF0, source 0xCC and destination 0xAA.
// SRCAND is 0xCC & 0xAA = 0x88, and PATINVERT is 0xF0 ^ 0xAA = 0x5A.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int x_src, int y_src, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int x_src, int y_src, int src_width,
                int src_height, DWORD rop);
// There is no source here, so rop must be one that ignores it: PATCOPY, PATINVERT, DSTINVERT,
// BLACKNESS or WHITENESS.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);   // CLR_INVALID outside the clip
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
// Cannot collide with a real colour, since RGB, PALETTEINDEX and PALETTERGB set the top byte to 0,
// 1 and 2.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// ---- lines and shapes -------------------------------------------------------------------------------
inline constexpr int
    R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4, R2_MASKPENNOT = 5, R2_NOT = 6,
    R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9, R2_NOTXORPEN = 10, R2_NOP = 11, R2_MERGENOTPEN = 12,
    R2_COPYPEN = 13, R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16;
// Mode minus one is a truth table over pen 1100 and destination 1010: R2_XORPEN is 0110 = 6, plus
// 1 = 7. Zero is therefore no mode.
int SetROP2(HDC dc, int mode);
int GetROP2(HDC dc);
// Each half holds 16 bits, so cast it to int16_t to get a negative coordinate back; y = -1 arrives
// as 0xFFFF.
DWORD MoveTo(HDC dc, int x, int y);   // the previous position, x low word
// Leaving out the end point lets joined segments touch each shared pixel once; under R2_XORPEN a
// second hit would erase it.
BOOL LineTo(HDC dc, int x, int y);    // the end point is not drawn
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
void InvertRect(HDC dc, const RECT* rect);
void DrawFocusRect(HDC dc, const RECT* rect);

// ---- clipping ------------------------------------------------------------------------------------------
inline constexpr int ERROR_REGION = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
int SelectClipRgn(HDC dc, HRGN region);   // 0 removes the clip region
// Can only shrink the clip. To widen it again, select another region or restore a saved context.
// An empty result is NULLREGION, which is nonzero, so compare with ERROR_REGION to detect failure.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int GetClipBox(HDC dc, RECT* rect);

// ---- text ------------------------------------------------------------------------------------------------
inline constexpr int TRANSPARENT = 1, OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
// These are fields, not single bits: TA_CENTER (6) contains TA_RIGHT (2), and TA_BASELINE (24)
// contains TA_BOTTOM (8). Mask with 6 or 24 and compare the result.
inline constexpr UINT TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24;
UINT SetTextAlign(HDC dc, UINT align);
BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count);
inline constexpr UINT ETO_GRAYED = 0x0001, ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004;
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const int16_t* dx);
DWORD GetTextExtent(HDC dc, LPCSTR text, int count);   // width low word, height high word
LONG TabbedTextOut(HDC dc, int x, int y, LPCSTR text, int count, int tab_count, const int16_t* tabs, int origin);
DWORD GetTabbedTextExtent(HDC dc, LPCSTR text, int count, int tab_count, const int16_t* tabs);
inline constexpr UINT
    DT_TOP = 0x0000, DT_LEFT = 0x0000, DT_CENTER = 0x0001, DT_RIGHT = 0x0002, DT_VCENTER = 0x0004,
    DT_BOTTOM = 0x0008, DT_WORDBREAK = 0x0010, DT_SINGLELINE = 0x0020, DT_EXPANDTABS = 0x0040,
    DT_NOCLIP = 0x0100, DT_CALCRECT = 0x0400, DT_NOPREFIX = 0x0800;
// With DT_CALCRECT the text is measured rather than drawn and the result is written to rect, hence
// the non-const pointer.
int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format);

struct TEXTMETRIC {
    int16_t tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth,
        tmWeight;
    BYTE tmItalic, tmUnderlined, tmStruckOut, tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar,
        tmPitchAndFamily, tmCharSet;
    int16_t tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
};
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
constexpr int LF_FACESIZE = 32;
struct LOGFONT {
    int16_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
        lfPitchAndFamily;
    // The terminating zero counts too, leaving 31 characters for the name.
    char lfFaceName[LF_FACESIZE];
};
inline constexpr int FW_NORMAL = 400, FW_BOLD = 700;
HFONT CreateFontIndirect(const LOGFONT* font);
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                 BYTE strike, BYTE charset, BYTE out_precision, BYTE clip_precision, BYTE quality, BYTE pitch,
                 LPCSTR face);
// Average character width (low word) and height (high word) of the dialog font.
DWORD GetDialogBaseUnits();

// ---- palettes ------------------------------------------------------------------------------------------
inline constexpr BYTE PC_RESERVED = 0x01, PC_EXPLICIT = 0x02, PC_NOCOLLAPSE = 0x04;
// Red comes first, unlike RGBQUAD, and peFlags takes the PC_ bits.
struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    // Holds a full 256 entries, so a local variable needs no extra allocation, but palNumEntries
    // must not exceed 256.
    PALETTEENTRY palPalEntry[256];   // palNumEntries of them are read
};
HPALETTE CreatePalette(const LOGPALETTE* palette);
// Selecting alone does not place colours in the system palette; call RealizePalette afterwards,
// before drawing with them.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background);
UINT RealizePalette(HDC dc);   // entries newly placed in the system palette
int UpdateColors(HDC dc);
BOOL UnrealizeObject(HGDIOBJ object);
UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
void AnimatePalette(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries);
UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries);
// Yields a position in the given palette, whereas GetNearestColor yields a colour for the context.
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);
COLORREF GetNearestColor(HDC dc, COLORREF colour);
BOOL ResizePalette(HPALETTE palette, UINT count);
