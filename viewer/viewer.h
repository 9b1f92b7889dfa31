// The viewer's shared records and module state: settings and flags, the
// records of load and view windows, the line-callback protocol, the private
// messages and the accessors of the frame's state.
#pragma once

#include <cstdint>

#include "codec/decoder.h"   // LineCallback
#include "imagelib/imagelib.h"
#include "platform/user.h"
#include "viewer/viewer_engine.h"

struct QFactorBlock;

// ---- private messages ----
enum : UINT {
    UM_PROGRESS = WM_USER + 1,        // wParam: percentage, to the progress dialog
    UM_REFRESH_CHILD = WM_USER + 2,   // repaint a child after postponed paints
};

// ---- window classes ----
#define VIEWER_FRAME_CLASS "VORNFrame"
#define VIEWER_VIEW_CLASS "VIEWVORNChild"
#define VIEWER_LOAD_CLASS "LOADVORNChild"

// ---- ViewerFlags ----
typedef uint16_t ViewerFlags;
enum : uint16_t {
    VIEWER_FIXED_PALETTE = 0x0001,
    VIEWER_BACKGROUND = 0x0002,
    VIEWER_DRAWING = 0x0004,
    VIEWER_STOP = 0x0008,
    VIEWER_WAIT_INPUT = 0x0010,
    VIEWER_WAIT_TIMER = 0x0020,
    VIEWER_BUSY = 0x0040,
    VIEWER_PAINT_PENDING = 0x0100,
    // The frame was asked to close while a drawing or a sequence ran: the
    // command that ends it closes the frame again.
    VIEWER_CLOSE_PENDING = 0x0200,
};

struct ViewerSettings {
    char spareText[256];          // 0
    char filePath[256];           // 256: file buffer of the open and save dialogs
    char initialDirectory[256];   // 512
    char fileTitle[256];          // 768
    ViewerFlags flags;            // 1024
    int16_t sequenceCountdown;    // 1026: seconds before the next sequence file
};

// Error-diffusion method the viewer uses everywhere.
constexpr int16_t VIEWER_DITHER_METHOD = 3;

// The records travel to the line callbacks as a 32-bit user value: a slot
// number of a small table (pointers do not fit 32 bits here).
int32_t CallbackUserFor(void* record);
void* CallbackRecordOf(int32_t user);
void ReleaseCallbackUser(int32_t user);

// Load window record: moveable block whose handle is window word 0 once the
// load succeeded (0 before).
struct LoadWindowRecord {
    HWND window;
    HDC deviceContext;            // held for the whole load
    int16_t nextLine;             // rows drawn so far (GIF: file row)
    int16_t displayWidth;
    int16_t displayHeight;
    int16_t lastVisibleLine;
    int16_t needsDither;
    HPALETTE previousPalette;
    DitherPositions errorRows;
    uint8_t* rowBuffer;           // two dithered rows, then one source row held back
    int16_t ditherActive;
    int16_t firstCallDone;
    // The window was destroyed while its load ran; the load's own end frees
    // the record and what it holds.
    int16_t windowGone;
    uint32_t rowBufferBytes;      // one dithered row of rowBuffer
    BitmapHandle bitmap;          // memory storage; X/Y position hold the scroll offsets
    // Rows are dithered in pairs: a row that came alone waits in rowBuffer for
    // the next; 1 + its line, or 0.
    int16_t heldLine;
};

// View window record: moveable block made by CreateViewWindow, window word 0.
constexpr int VIEW_PATH_BYTES = 256;
struct ViewWindowRecord {
    char path[VIEW_PATH_BYTES];   // the file, for a reread when the copy is incomplete
    HWND window;
    HDC deviceContext;
    HDC memoryContext;            // 0 when the load keeps no copy
    HBITMAP memoryBitmap;
    HBITMAP oldBitmap;
    int16_t format;
    int16_t lineCounter;
    int16_t displayWidth;
    int16_t displayHeight;
    int16_t rowLimit;
    int16_t needsDither;
    int16_t copyIncomplete;
    HPALETTE previousPalette;
    HPALETTE greyPalette;
    HPALETTE fixedPalette;
    DitherPositions errorRows;
    uint8_t* rowBuffer;
    int16_t firstCallDone;
    int16_t ditherActive;
    int16_t windowGone;           // as in LoadWindowRecord
    uint32_t rowBufferBytes;
    int16_t memoryWidth;          // size of the memory copy
    int16_t memoryHeight;
    BitmapHandle bitmap;          // never gets storage
};

// ---- module state of the frame (viewer/frame.cpp) ----
ViewerSettings* InitViewerSettings();
ViewerSettings* GetViewerSettings();
inline ViewerFlags& ViewerFlagWord() { return GetViewerSettings()->flags; }
inline bool ViewerFlag(uint16_t bit) { return (GetViewerSettings()->flags & bit) != 0; }
inline void SetViewerFlag(uint16_t bit) { GetViewerSettings()->flags |= bit; }
inline void ClearViewerFlag(uint16_t bit) { GetViewerSettings()->flags &= uint16_t(~bit); }

int16_t GetScreenDepth();          // 4, 8 or 24
BOOL GetPaletteDevice();
uint8_t GetVideoOrder();           // 1 BGR, 0 RGB
void SetVideoOrder(uint8_t order);
int16_t GetFrameClientWidth();
int16_t GetFrameClientHeight();
HWND GetActiveLoadWindow();
void SetActiveLoadWindow(HWND window);
HWND GetLoadingWindow();
void SetLoadingWindow(HWND window);
BOOL GetUtilityStarted();
void SetUtilityStarted(BOOL started);
HWND GetSequenceDialog();
void SetSequenceDialog(HWND dialog);
HWND GetFrameWindow();
HWND GetMdiClient();
HINSTANCE GetViewerInstance();
QFactorBlock* GetViewerQFactor();
// fixedyuv.dat, read at the frame's creation and freed after the message loop.
HGLOBAL GetFixedYuvTableBlock();

// Display depth of a file of b bits per pixel and its format: GIF rows come as
// 8-bit indices, and depths the readers do not deliver round up.
int16_t DisplayDepthFor(int16_t format, int16_t bits);
// The record of a child window, after checking its class and window word;
// null when the window is not (or no longer) such a child with a record.
HGLOBAL LoadRecordOf(HWND window);
HGLOBAL ViewRecordOf(HWND window);
// Posts UM_REFRESH_CHILD to every view and load window when paints were postponed.
void RefreshPostponedPaints();
// Dispatches pending messages of window (0: the whole task); 0 after a quit.
int16_t PumpMessages(HWND window);
// After a drawing or sequence ends: closes the frame when a close is pending.
void EndDrawingCheckClose();
