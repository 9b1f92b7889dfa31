// Window, surface and device internals shared by the platform's sources.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/internal.h"
#include "platform/user.h"

// ---- surfaces ----------------------------------------------------------------------
// Pixels in the display's format: 3 bytes B,G,R at 24 bits, one system
// palette index a byte at 8 bits, one colour index (0-15) a byte at 4 bits.
struct Surface {
    int width = 0, height = 0;
    int bytes = 3;          // bytes per pixel
    int stride = 0;
    std::vector<uint8_t> pixels;
    RECT dirty{0, 0, 0, 0};   // not yet presented
};
void SurfaceInit(Surface* s, int width, int height, int bytes);
void SurfaceResize(Surface* s, int width, int height);   // keeps the overlap
void SurfaceMarkDirty(Surface* s, const RECT& r);

typedef std::vector<RECT> ClipRegion;   // disjoint rectangles
void RegionIntersect(ClipRegion* region, const RECT& r);
void RegionSubtract(ClipRegion* region, const RECT& r);
RECT RegionBounds(const ClipRegion& region);

// Emulated display: depth 24, 8 or 4 and the screen size.
int DisplayBits();
int DisplayBytes();
int ScreenWidth();
int ScreenHeight();
// RGB of a device pixel value, through the system palette at 8 bits.
COLORREF DevicePixelToRgb(uint32_t pixel);
// Device pixel value of a colour: nearest static colour (8 bits), nearest of
// the 16 (4 bits).
uint32_t DeviceNearest(COLORREF colour);
uint32_t SurfaceGet(const Surface* s, int x, int y);
void SurfacePut(Surface* s, int x, int y, uint32_t pixel);

// System palette of the palette device. With VORN_SESSION set it lives in a
// small shared mapping, so that every program of the session realises
// against the same entries (a plain record shared by processes of this build).
struct SystemPalette {
    uint32_t magic;
    uint32_t epoch;               // changes whenever a realisation changes entries
    uint32_t animation;           // changes whenever entries are animated
    int32_t writer;               // process that made the last change
    PALETTEENTRY entries[256];
    PALETTEENTRY previous[256];   // before the last change, for UpdateColors
    HPALETTE owner[256];          // reserved entries: the palette animating them
    int32_t owner_process[256];   // ... and its process
    bool used[256];               // static or taken by a realisation
};
SystemPalette* SysPalette();
// Serialises changes of a shared system palette between processes.
void SysPaletteLock(bool lock);
// Notices a change made by another program: re-presents and sends
// WM_PALETTECHANGED (wParam 0: a window of another program) to our top-level windows.
void PaletteCheckForeign();
extern const PALETTEENTRY kStaticColours[20];
extern const PALETTEENTRY kSixteenColours[16];

// ---- windows ----------------------------------------------------------------------------
struct WndClass {
    std::string name;   // as registered
    WNDCLASS wc;
    std::vector<uint8_t> extra;
    bool predefined = false;
    std::string menu_name;   // the class menu, by name or id
    WORD menu_id = 0;
};

struct ScrollState {
    int16_t min = 0, max = 0, pos = 0;
    bool shown = false;
};

struct Wnd {
    HWND self = 0;
    int cls = -1;
    std::string title;
    DWORD style = 0, exstyle = 0;
    HWND parent = 0;   // the desktop for top-level windows
    HWND owner = 0;
    WORD id = 0;
    HMENU menu = 0;
    HINSTANCE instance = 0;
    WNDPROC proc = nullptr;
    std::vector<uint8_t> extra;
    std::vector<HWND> children;   // top of the Z order first
    RECT rect{0, 0, 0, 0};        // window rectangle in the parent's client coordinates
    RECT update{0, 0, 0, 0};      // client coordinates; empty when valid
    bool erase = false;
    bool nc_dirty = true;
    bool destroying = false;
    bool redraw = true;
    RECT restore{0, 0, 0, 0};     // size before maximising or minimising
    ScrollState scroll[2];
    std::unique_ptr<Surface> surface;   // top-level windows only
    std::shared_ptr<void> extension;    // room for controls, dialogs and MDI
};

Wnd* WndGet(HWND h);   // null for a handle that is not a live window
HWND DesktopHandle();
Wnd* WndTop(Wnd* w);   // the top-level ancestor (itself when top-level)
bool WndIsTop(const Wnd* w);
bool WndVisible(const Wnd* w);   // itself and every ancestor shown
// Rectangles in screen coordinates.
RECT WndScreenRect(const Wnd* w);
RECT WndClientScreenRect(const Wnd* w);
// Non-client widths: left, top, right, bottom.
RECT WndInsets(const Wnd* w);
// Visible part, in the top-level surface's coordinates, of the client area
// (client) or the whole window, with the children clipped per WS_CLIPCHILDREN.
ClipRegion WndVisibleRegion(const Wnd* w, bool client);
// Counter bumped by every change of window geometry, visibility or Z order.
uint32_t WndGeometryGeneration();
void WndGeometryChanged();
// Top-level windows, top of the Z order first.
const std::vector<HWND>& WndTopLevels();
// Windows in tree order (parents before children).
std::vector<HWND> WndTreeOrder();
// Adds r (client coordinates) to the update region.
void WndInvalidate(Wnd* w, const RECT& r, bool erase);
// Paints a window's frame, caption and scroll bars into its surface.
void WndPaintNonClient(Wnd* w);
// The caption of an MDI frame whose active child is maximised: "Frame - [Child]".
bool MdiFrameCaption(HWND frame, std::string* caption);
void WndDestroyTimers(HWND h);
void WndFocusLost(HWND h);   // focus, capture and activation leave a window being destroyed
// Another program's window became active: ours goes inactive and loses the focus.
void InputForeignActivated();

// ---- the message loop's hooks ------------------------------------------------------------
// Input queued by a backend or the test API.
void QueueInput(const MSG& msg);
// Brings whatever the backend has into the queue and presents dirty surfaces.
void BackendFlush();

// ---- backends -------------------------------------------------------------------------------------
struct Backend {
    const char* name;
    void (*window_shown)(HWND top, bool shown);   // created, shown, hidden
    void (*window_moved)(HWND top);
    void (*window_destroyed)(HWND top);
    void (*present)(HWND top, const RECT& dirty);   // surface coordinates
    void (*present_all)();                          // system palette changed
    void (*poll)();                                 // non-blocking: events into the queue
    void (*wait)(uint32_t ms);                      // sleep until an event or ms elapse
    void (*set_cursor)(HCURSOR cursor);
    void (*set_capture)(HWND window);
    // What the screen shows, as device pixels: one value a pixel, rows top first.
    bool (*read_screen)(int x, int y, int width, int height, uint32_t* pixels);
    void (*activate)(HWND top);
    // The desktop's clipboard: take it for what ours holds; another client's text.
    void (*clipboard_claim)();
    bool (*clipboard_text)(std::string* out);
    // A window manager takes over moving (HTCAPTION) or sizing (HTLEFT...) a
    // window with the pointer at screen (x, y); false when there is none.
    bool (*move_resize)(HWND top, int hit, int x, int y);
    // A window manager minimises the window (false: there is none); restoring maps it again.
    bool (*iconify)(HWND top);
};
const Backend* ActiveBackend();
const Backend* HeadlessBackend();
const Backend* X11Backend();   // null when the x11 backend is not built or cannot open
bool X11ScreenSize(int* width, int* height);
// The composed emulated screen: the top-level surfaces over the desktop.
uint32_t ScreenComposedPixel(int x, int y);
bool ScreenComposedRead(int x, int y, int width, int height, uint32_t* pixels);
Surface* DesktopSurface();

// ---- input state --------------------------------------------------------------------------------
void InputMouse(int x, int y, UINT message, WORD keys);   // screen coordinates; WM_MOUSEMOVE or a button message
void InputKey(BYTE vk, bool down);
void InputChar(char c);   // a key stroke that types c (with Shift or Ctrl as needed)
POINT InputCursorPos();
int InputKeySnapshot();         // modifier and button state now
void InputSyncKeys(int state);  // the state of the message being retrieved
// Device contexts left behind by a destroyed window keep working, drawing nothing.
void GdiWindowDestroyed(HWND h);
void GdiResetDisplay();   // after a change of display depth
// A DC on a window's client area (client) or whole window, clipped to clip
// (client coordinates) when given: what BeginPaint hands out.
HDC GdiWindowDC(HWND h, bool client, const RECT* clip);
// Moves the visible client pixels of a window by (dx, dy).
void GdiScrollClient(Wnd* w, int dx, int dy);
// Class index by name and the class record (for the predefined classes).
int WndClassIndex(LPCSTR name);
const WndClass* WndClassAt(int k);

// ---- GDI internals ---------------------------------------------------------------------------------
enum GdiKind { OBJ_NONE, OBJ_BRUSH, OBJ_PEN, OBJ_FONT, OBJ_BITMAP, OBJ_PALETTE, OBJ_REGION };

struct GdiPalette {
    std::vector<PALETTEENTRY> entries;
    std::vector<uint8_t> map;   // system index of each entry once realised
    bool realised = false;
    bool foreground = false;
    uint32_t epoch = 0;          // system palette epoch of the realisation
};

struct GdiFont;   // text.cpp

struct GdiObject {
    HGDIOBJ self = 0;
    GdiKind kind = OBJ_NONE;
    bool stock = false;
    int selected = 0;            // DCs holding it
    COLORREF colour = 0;         // brush, pen
    int style = 0, width = 1;    // pen style and width; brush: 1 = null brush
    std::unique_ptr<Surface> bits;   // bitmap
    bool mono = false;           // 1-bit bitmap: values 0 and 1
    GdiPalette palette;
    LOGFONT logfont{};
    std::shared_ptr<GdiFont> font;
    RECT rect{0, 0, 0, 0};       // region
};

struct Target {
    Surface* surface;
    int ox, oy;    // surface position of DC point (0, 0)
    ClipRegion clip;   // surface coordinates
};

enum DcKind { DC_WINDOW, DC_MEMORY, DC_SCREEN };

struct DeviceContext {
    HDC self = 0;
    DcKind kind = DC_WINDOW;
    HWND hwnd = 0;
    bool client = true;
    bool has_paint_clip = false;
    RECT paint_clip{0, 0, 0, 0};    // DC coordinates
    bool has_user_clip = false;
    RECT user_clip{0, 0, 0, 0};     // DC coordinates
    HBITMAP bitmap = 0;
    HBRUSH brush = 0;
    HPEN pen = 0;
    HFONT font = 0;
    HPALETTE palette = 0;
    bool palette_background = false;
    COLORREF text = 0, bk = 0xFFFFFF;
    int bk_mode = 2;
    int rop2 = 13;
    UINT align = 0;
    POINT pos{0, 0};
    // Cached drawing targets.
    uint32_t cache_generation = 0;
    std::vector<Target> cache;
};

DeviceContext* GdiDC(HDC dc);
HGDIOBJ GdiAddObject(std::unique_ptr<GdiObject> object);
GdiObject* GdiObj(HGDIOBJ h, GdiKind kind);
// Targets of a DC's drawing, current with the window tree.
const std::vector<Target>& GdiTargets(DeviceContext* dc);
// Device pixel value of a colour in a DC (palette-relative colours through its palette).
uint32_t GdiColour(DeviceContext* dc, COLORREF colour);
// Bit mask of a device pixel value (0xFFFFFF, 0xFF or 0x0F).
uint32_t GdiPixelMask();
// Fills a DC-coordinate rectangle with a ternary raster operation over the
// brush (pattern) and the destination.
void GdiFill(DeviceContext* dc, RECT r, uint32_t pattern, DWORD rop);
// Reads what a DC shows at DC coordinates as device pixels (screen pixels for window DCs).
void GdiRead(DeviceContext* dc, int x, int y, int width, int height, uint32_t* out);
void SurfaceFill(Surface* s, const RECT& r, uint32_t pixel);
// Text drawn with a DC's font, colour and background mode; width of the run.
int GdiDrawText(DeviceContext* dc, int x, int y, const char* text, int count, const RECT* clip);
int GdiTextWidth(DeviceContext* dc, const char* text, int count);
void GdiFontMetrics(DeviceContext* dc, TEXTMETRIC* tm);
// Mapping of a palette's entries to system indices at 8 bits, realising it in the background if needed.
const std::vector<uint8_t>& GdiPaletteMap(GdiObject* palette);
uint8_t SysNearest(COLORREF colour, HPALETTE for_palette);
// Changes whenever a palette mapping or the system palette may have changed.
uint32_t GdiPaletteSerial();
void GdiPaletteChanged();
bool BackendOpened();

// ---- frames and scroll bars (frame.cpp, scrollbar.cpp) ------------------------------------------------
// The default procedure's share of frames: hit test, caption buttons, moving,
// sizing, the system menu and its commands; true when handled, with the result.
bool FrameDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
int16_t FrameHitTest(HWND window, POINT screen);
// The cursor shown over a hit-test code.
LPCSTR FrameHitCursor(int hit);
// Whether a caption button (hit-test code) of window is held down now;
// kHitBarRestore is a maximised MDI child's restore button in the frame's bar.
inline constexpr int kHitBarRestore = 100;
bool FrameButtonPressed(HWND window, int hit);
// WM_GETMINMAXINFO's answer, the defaults filled in first.
MINMAXINFO WndMinMaxInfo(HWND window);
// Moves the window by mouse from the cursor's position (hit HTCAPTION) or
// sizes it by an edge or corner (HTLEFT...HTBOTTOMRIGHT); keyboard: by arrows.
void FrameTrack(HWND window, int hit, bool keyboard);
// Opens a window's system menu under its box (keyboard: first item selected).
void FrameSystemMenu(HWND window, bool keyboard);
// The maximised MDI child whose box and restore button stand in frame's menu bar, or 0.
HWND MdiMaximizedChild(HWND frame);
// A window manager placed a top-level window at r (screen): the window
// learns it by WM_MOVE and WM_SIZE, the backend is not told again.
void WndBackendPlaced(HWND top, const RECT& r);
// A slot for a minimised window at the bottom of its parent's client (or the screen).
RECT WndIconSlot(Wnd* w);

// Scroll bar parts are SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN and
// SB_THUMBTRACK (the thumb); -1 is none.
int ScrollBarHit(const RECT& r, bool vertical, int min, int max, int pos, POINT p);
void ScrollBarPaint(HDC dc, const RECT& r, bool vertical, int min, int max, int pos, int pressed, bool enabled);
// The part of owner's bar (SB_HORZ, SB_VERT, SB_CTL) held down now, or -1.
int ScrollBarPressed(HWND owner, int bar);
// Runs the mouse on a bar (screen rectangle) from a press at start: WM_VSCROLL
// or WM_HSCROLL to notify, repeated while held, SB_ENDSCROLL at the end.
void ScrollBarTrack(HWND owner, int bar, HWND notify, HWND control, const RECT& screen, bool vertical, POINT start);
// A turn of the mouse wheel (notches, away from the user positive) over a window.
void ScrollBarWheel(HWND under, int clicks);
