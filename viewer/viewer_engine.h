// The viewer's engine half: the display colour engine (dithering to the fixed
// palette and to sixteen colours), decoding and reading files row by row into a
// LineCallback, the savers, rotation by any angle, painting a stored bitmap and
// the viewer's probe rules. The windows that use them live beside this file.
#pragma once

#include <cstdint>

#include "codec/decoder.h"       // LineCallback
#include "codec/fixedpal.h"      // FIXED_PALETTE, FIXED_TABLE_BYTES
#include "imagelib/imagelib.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/user.h"

// ---- LineCallback results ------------------------------------------------------
// (bitmap, first row, row count, user) -> one of these. rows holds count rows one
// after another, each ComputeRowBytes (bitmap width, bitmap bits) bytes long.
enum : int16_t {
    LINE_CONTINUE = 1,   // go on
    LINE_STOP = 2,       // stop now, keep what was delivered (user stop, quit, window gone)
    LINE_FULL = 3,       // a view window holds all it can show: the loaders end as for 2,
                         // except an interlaced GIF, whose later passes still refine
                         // the rows already shown
};
// Also possible: ERR_NO_MEMORY (-1) no row buffer or dither state in the callback;
// 0 the window has no device context. Every result but 1 ends a load.

// ---- display colour engine -------------------------------------------------------

constexpr int16_t DITHER_NONE = 0;
constexpr int16_t DITHER_BURKES = 3;   // the viewer's method; 1, 2, 4 behave as 0
constexpr uint32_t NEAREST_TABLE_BYTES = 512;       // R,G,B 3-3-3 -> index 0..15

// Sixteen R,G,B triplets; BuildSixteenColorTable replaces them with the system
// palette's first sixteen entries on 4-bit screens.
extern uint8_t SIXTEEN_COLOR_PALETTE[48];

// One far block (AllocFar) per bitmap width, method and colour count. The error
// rows follow the record in the same block: errorRowCount rows of (width + 12)
// cells, a cell being three int16_t words in working-channel order.
struct DitherState {
    int16_t width;              // pixels of the rows it dithers
    int16_t method;             // DITHER_*
    int16_t colours;            // 16 or 256
    int16_t errorRowCount;      // 1 (method 0), 2 (1, 3) or 3 (2, 4)
    uint8_t palette[768];       // target palette, R,G,B (16 or 256 entries used)
    uint8_t sourceColours[768]; // the bitmap's colour table as R,G,B (8-bit bitmaps)
    int16_t shares[511][7];     // Burkes shares of every error -255..255
};

// Byte offsets of pixel 0 of the four error rows, from the start of the error area
// (3 margin cells, then w + 6 cells a row). Position 0 is the current row.
struct DitherPositions {
    uint32_t offset[4];
};

// The two lookup tables the engine locks while a state lives: fixed.dat's block
// (256 colours) and NEAREST_COLOR_TABLE's (16 colours). 0 means missing; the frame
// sets them at creation and clears them after its message loop has ended.
void SetDisplayColorTables(HGLOBAL fixedTable, HGLOBAL nearestTable);
HGLOBAL GetFixedColorTable();
HGLOBAL GetNearestColorTable();

// Reads fixed.dat (large 0, 32768 bytes) or fixedyuv.dat (large 1, 65536 bytes)
// into a moveable block; 0 when the file cannot be opened or no block can be had.
// A short file leaves the rest of the block zero.
HGLOBAL LoadColorTableFile(const char* path, int16_t large);

// 1, or 0 when no block can be had, the colour count is not 16 or 256, or the
// lookup table for it is missing (the slot is null and nothing is locked then).
// stateSlot is where the pointer goes (the bitmap's ditherErrorRows, or a local).
int16_t InitDither(void** stateSlot, int16_t method, const BitmapHandle* bitmap, const uint8_t* palette,
                   int16_t colours);
// The same for rows of width pixels instead of the bitmap's width (the painter's
// own state for a fitted paint wider than the image).
int16_t InitDitherForWidth(void** stateSlot, int16_t method, const BitmapHandle* bitmap, const uint8_t* palette,
                           int16_t colours, int16_t width);
// Dithers count pixels of source (8, 16, 24 or 32 bits) to destination (targetBits 8:
// one index a byte; 4: two a byte, first pixel in the high nibble). Always 1.
int16_t DitherLine(const uint8_t* source, int16_t sourceBits, uint8_t* destination, DitherState* state,
                   const DitherPositions* positions, int16_t method, int16_t width, int16_t count, int16_t targetBits,
                   uint8_t colourOrder);
// Two rows one after the other, each followed by AdvanceDitherRows, as two calls
// give them (faster: the rows' dependent steps overlap).
int16_t DitherLinePair(const uint8_t* source0, const uint8_t* source1, int16_t sourceBits, uint8_t* destination0,
                       uint8_t* destination1, DitherState* state, DitherPositions* positions, int16_t method,
                       int16_t width, int16_t count, int16_t targetBits, uint8_t colourOrder);
// Frees the state (null is allowed) and unlocks its lookup table. 1.
int16_t ReleaseDither(DitherState* state, int16_t method, int16_t colours);
// Positions for a state of width pixels; zeroes its error rows.
void InitDitherPositions(DitherState* state, DitherPositions* positions, int16_t width);
// After each row: exchange the current and next rows and clear the old current one.
void AdvanceDitherRows(DitherState* state, DitherPositions* positions, int16_t method, int16_t width);

// Fills palette from the system palette and builds NEAREST_COLOR_TABLE (*tableOut).
// 1, or 0 when its block cannot be had.
int16_t BuildSixteenColorTable(HDC deviceContext, uint8_t* palette, HGLOBAL* tableOut);
// Index of the entry nearest (r, g, b); ties go to the lowest index.
int16_t FindNearestPaletteColor(const uint8_t* palette, int16_t count, int16_t r, int16_t g, int16_t b,
                                const uint16_t* squares);
// The seven Burkes shares of error e (-255..255).
void FillDitherTableEntry(int16_t* entry, int16_t e);
// The bitmap's current logical palette into its colour table: 1, or 0 without one.
int16_t CopyPaletteToColorTable(BitmapHandle* bitmap);
// reserve 1: entries 0-235 PC_RESERVED | PC_NOCOLLAPSE, 236-255 PC_NOCOLLAPSE;
// reserve 0: PC_RESERVED cleared everywhere.
void MarkPaletteEntries(HPALETTE palette, int16_t reserve);
// Re-dithers every stored row in place (bits 8 or 4) after the colour table changed.
// The state left in the bitmap's slot replaces (and releases) the one there before.
// 0, or ERR_NO_MEMORY.
int16_t ReditherBitmap(BitmapHandle* bitmap, int16_t method, int16_t bits);

// ---- decompress to a line callback ---------------------------------------------

// The bitmap carries the wanted width, height and colour order (no storage). bits 4,
// 8, 16, 24 or 32; 4 and 8 deliver FIXED_PALETTE indices, a byte a pixel. Rows are
// padded to rowAlignment. 1 when decoded to the end or stopped by the callback, else
// a negative code (ERR_FORMAT for a file that is not compressed or has a size of 0).
int16_t DecompressToCallback(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits,
                             int32_t user, int16_t rowAlignment);

// ---- line-callback loaders -------------------------------------------------------

// (name, bitmap, callback, requested bits 1, 4, 8, 16, 24 or 32, user). The bitmap's
// colour-order byte at entry is the target order (0xFF counts as RGB; Targa: the
// file's own). The Targa loader scales to a width and height preset in the handle.
// Rows reach the callback one at a time in file order; the handle's Y position holds
// the image row (from the top) of the row delivered. 1 when every row was delivered,
// 2 when the callback stopped it (LINE_STOP or LINE_FULL), the callback's other
// result, or a negative code.
int16_t LoadTargaLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user);
int16_t LoadTiffLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user);
int16_t LoadGifLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user);
int16_t LoadPcxLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user);
int16_t LoadBmpLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user);

// Red and blue of each pixel exchanged (16 bits: the 5-bit fields; 24, 32 bits:
// bytes 0 and 2).
void SwapRowRedBlue(uint8_t* row, uint32_t pixelCount, int16_t bits);
// Bytes of n pixels: n / 8, n / 2, n, 2n, 3n, 4n for 1, 4, 8, 16, 24, 32 bits.
uint32_t CountPixelBytes(uint32_t n, int16_t bits);

// Whole-pixel row stretching of the Targa loader.
struct RowStretch {
    int32_t sourceWidth, sourceHeight;
    int32_t destinationWidth, destinationHeight;
    int16_t stepX, stepY;
    uint8_t spreadX[256];
    uint8_t spreadY[256];
};
// 1, ERR_NO_MEMORY, or ERR_FORMAT for a size of 0.
int16_t CreateRowStretch(int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                         int32_t destinationHeight, RowStretch** out);
// Stretches source row j in place to the destination width (the row holds the wider
// of the two); *rowCount is how often the row is delivered (0: dropped).
void StretchRow(uint8_t* row, int32_t j, int16_t bits, int32_t* outWidth, int32_t* rowCount, const RowStretch* s);
void FreeRowStretch(RowStretch* s);

// ---- savers ------------------------------------------------------------------------

constexpr int16_t VIEWER_SAVE_TYPES = 18;
struct ViewerSaveType {
    uint8_t format;        // FORMAT_TARGA, FORMAT_TIFF, FORMAT_BMP, FORMAT_PCX, FORMAT_GIF
    int16_t bits;
    int16_t headerVariant; // BMP: 1 Windows, 2 OS/2; 0 otherwise
};
// Index 0-17 as the save dialog lists them; null outside.
const ViewerSaveType* GetViewerSaveType(int16_t index);
// Writes the bitmap as save type index (the library's writers; a deeper image is
// reduced with the bitmap's own dithering method). 1 or the writer's code;
// ERR_UNSUPPORTED for an index outside 0-17. The old file stays on failure.
int16_t ViewerSaveImage(const char* name, BitmapHandle* bitmap, int16_t saveType);

// ---- rotation ------------------------------------------------------------------------

// S[n] (0-359) then C[n] (360-719): trunc(10000 x sin or cos (n degrees) + 0.5).
extern const int16_t SINE_TABLE_X10000[720];
// outA = (a C[n] - b S[n] + 5000) / 10000, outB = (b C[n] + a S[n] + 5000) / 10000,
// quotients truncated toward zero.
void RotatePoint(int32_t a, int32_t b, int32_t* outA, int32_t* outB, int16_t n);
int32_t PickMaxCoord(const int32_t* values, int16_t i, int16_t j, int16_t k, int16_t l);
int32_t PickMinCoord(const int32_t* values, int16_t i, int16_t j, int16_t k, int16_t l);
// Pixel srcIndex of srcRow into pixel destIndex of destRow (bits 1, 4, 8, 16, 24, 32).
int16_t CopyPixelAt(int32_t destIndex, uint8_t* destRow, int32_t srcIndex, const uint8_t* srcRow, int16_t bits);
// Turns the image by angle degrees (grow 1: canvas grows to the rotated box). The
// handle's DIB header follows the new size, the scroll position and dither slot are
// reset (the old state released), the dithering method kept. 1, ERR_NO_MEMORY or
// AllocateBitmap's code; on failure the image is unchanged.
int16_t RotateBitmapByAngle(BitmapHandle* bitmap, int16_t angle, int16_t grow);

// ---- painting a stored bitmap ----------------------------------------------------

// Draws the bitmap into deviceContext for paintRect (client coordinates), at actual
// size scrolled by the X and Y position, or fitted to the display rectangle. 1, or
// ERR_NO_MEMORY when a buffer cannot be had.
int16_t PaintLoadedBitmap(HWND window, HDC deviceContext, BitmapHandle* bitmap, const RECT* paintRect);
// Bytes of an unpadded image of 1, 4, 8 or 24 bits.
uint32_t ComputeDibImageSize(int32_t width, int32_t height, int16_t bits);

// ---- file information ------------------------------------------------------------

// The library's GetFileInfo, then the viewer's rules: metafiles and EPS files show
// 8 bits. Its result.
int16_t ViewerGetFileInfo(const char* path, ImageFileInfo* info);
// The depth the viewer's reader delivers for a probed file: 8 for GIF, otherwise the
// probe's depth rounded up to a supported one (1, 4, 8, 16, 24, 32); 0 for none.
int16_t ViewerImageBits(uint8_t format, int16_t probeBits);
