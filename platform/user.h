// User-interface services of our Windows-3.x-shaped layer: window classes and
// windows, messages and the message loop, timers, cursors, capture, focus and
// activation. Handles are 16-bit values that are not reused soon, so a stale
// one fails safely; messages carry a 16-bit wParam and a 32-bit lParam.
#pragma once

#include "platform/kernel.h"

// All handle types are the same plain uint16_t, so the compiler accepts an HDC where an HWND is
// meant, and functions can't be overloaded on two of them. Check the kind by hand when passing one
// on.
typedef uint16_t HANDLE;
typedef uint16_t HWND;
typedef uint16_t HCURSOR;
typedef uint16_t HICON;
typedef uint16_t HMENU;
typedef uint16_t HDC;
typedef uint16_t HGDIOBJ;
typedef uint16_t HBRUSH;
typedef uint16_t HPEN;
typedef uint16_t HFONT;
typedef uint16_t HBITMAP;
typedef uint16_t HPALETTE;
typedef uint16_t HRGN;
// Sixteen bits hold a handle or a control id; anything larger loses its upper half without an
// error.
typedef uint16_t WPARAM;
// Holds two packed 16-bit values or a number. On a 64-bit host an address doesn't fit, which is
// why PtrToLParam exists.
typedef int32_t LPARAM;
typedef int32_t LRESULT;
typedef uint32_t COLORREF;
typedef uint16_t ATOM;

// LOWORD(0x00120034) is 0x0034 and HIWORD of it 0x0012. The result is unsigned, so a packed
// coordinate must be cast to int16_t: -1 comes out as 65535 otherwise.
constexpr WORD LOWORD(DWORD v) { return WORD(v & 0xFFFF); }
constexpr WORD HIWORD(DWORD v) { return WORD(v >> 16); }
// Works in DWORD because shifting a high word of 0x8000 or more as a signed int would overflow.
// With such a high word the result is negative, which the unpacking functions undo by taking a
// DWORD.
constexpr LONG MAKELONG(WORD low, WORD high) { return LONG(DWORD(low) | (DWORD(high) << 16)); }
// The usual packing is x or width low, y or height high.
constexpr LPARAM MAKELPARAM(WORD low, WORD high) { return MAKELONG(low, high); }
// LOBYTE(0x1234) is 0x34 and HIBYTE(0x1234) is 0x12.
constexpr BYTE LOBYTE(WORD v) { return BYTE(v & 0xFF); }
constexpr BYTE HIBYTE(WORD v) { return BYTE(v >> 8); }

// Coordinates run from -32768 to 32767. An int must be cast when brace-initialising one, as
// text.cpp does for RECT, since narrowing is an error there; a larger value wraps.
struct POINT {
    int16_t x, y;
};
// Right and bottom lie just outside: left 10 and right 20 cover the 10 columns 10 to 19. The
// clipping loops in GdiDrawText depend on this.
struct RECT {
    int16_t left, top, right, bottom;
};
struct SIZE {
    int16_t cx, cy;
};

// Pointers travel in a 32-bit lParam as tokens of a small table; a token
// stays valid while the call that carries it runs (and for a good while after).
LPARAM PtrToLParam(const void* pointer);
// The way back for a value made by PtrToLParam. The token is a table entry, not an address, so
// casting an lParam straight to a pointer gives nonsense. Copy out what is needed during the call
// instead of keeping the token.
void* LParamToPtr(LPARAM token);

// What wParam, lParam and the result mean depends on the message. One type serves class
// registration, SetWindowProc and CallWindowProc, so a replaced procedure can be kept and called.
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// A plain function pointer: a lambda with captures doesn't convert, so the callback has to find
// its state through the window or the timer id.
typedef void (*TIMERPROC)(HWND, UINT, UINT, DWORD);

// Integer resource ids as names.
inline LPCSTR MAKEINTRESOURCE(WORD id) { return reinterpret_cast<LPCSTR>(uintptr_t(id)); }
// A pointer value below 0x10000 is a number in disguise: MAKEINTRESOURCE(5) is the address 5 and
// must never be read. Test with this before comparing a name as a string. A null name also counts
// as an integer, id 0.
inline bool IS_INTRESOURCE(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

// ---- messages ------------------------------------------------------------------------
inline constexpr UINT
    WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003, WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A,
    WM_SETREDRAW = 0x000B, WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E,
    WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUERYENDSESSION = 0x0011, WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014, WM_SYSCOLORCHANGE = 0x0015, WM_SHOWWINDOW = 0x0018, WM_CTLCOLOR = 0x0019,
    WM_ACTIVATEAPP = 0x001C, WM_CANCELMODE = 0x001F, WM_SETCURSOR = 0x0020, WM_MOUSEACTIVATE = 0x0021,
    WM_CHILDACTIVATE = 0x0022, WM_GETMINMAXINFO = 0x0024, WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C,
    WM_DELETEITEM = 0x002D, WM_VKEYTOITEM = 0x002E, WM_CHARTOITEM = 0x002F, WM_SETFONT = 0x0030,
    WM_GETFONT = 0x0031, WM_COMPAREITEM = 0x0039,
    WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082, WM_NCCALCSIZE = 0x0083, WM_NCHITTEST = 0x0084,
    WM_NCPAINT = 0x0085, WM_NCACTIVATE = 0x0086, WM_GETDLGCODE = 0x0087,
    WM_NCMOUSEMOVE = 0x00A0, WM_NCLBUTTONDOWN = 0x00A1, WM_NCLBUTTONUP = 0x00A2, WM_NCLBUTTONDBLCLK = 0x00A3,
    WM_NCRBUTTONDOWN = 0x00A4, WM_NCRBUTTONUP = 0x00A5, WM_NCRBUTTONDBLCLK = 0x00A6,
    WM_NCMBUTTONDOWN = 0x00A7, WM_NCMBUTTONUP = 0x00A8, WM_NCMBUTTONDBLCLK = 0x00A9,
    WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_DEADCHAR = 0x0103,
    WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_SYSCHAR = 0x0106,
    WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113,
    WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115, WM_INITMENU = 0x0116, WM_INITMENUPOPUP = 0x0117,
    WM_MENUSELECT = 0x011F, WM_MENUCHAR = 0x0120, WM_ENTERIDLE = 0x0121,
    WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208, WM_MBUTTONDBLCLK = 0x0209,
    WM_PARENTNOTIFY = 0x0210,
    WM_MDICREATE = 0x0220, WM_MDIDESTROY = 0x0221, WM_MDIACTIVATE = 0x0222, WM_MDIRESTORE = 0x0223,
    WM_MDINEXT = 0x0224, WM_MDIMAXIMIZE = 0x0225, WM_MDITILE = 0x0226, WM_MDICASCADE = 0x0227,
    WM_MDIICONARRANGE = 0x0228, WM_MDIGETACTIVE = 0x0229, WM_MDISETMENU = 0x0230,
    WM_QUERYNEWPALETTE = 0x030F, WM_PALETTEISCHANGING = 0x0310, WM_PALETTECHANGED = 0x0311,
    WM_USER = 0x0400;

// WM_SIZE kinds, WM_ACTIVATE states, hit-test codes, mouse key states.
inline constexpr WORD SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
inline constexpr WORD WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
// Signed because two codes are negative. One that has passed through a WORD must be cast back:
// HTTRANSPARENT arrives as 65535.
inline constexpr int16_t HTERROR = -2, HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2,
                 HTSYSMENU = 3, HTMENU = 5, HTHSCROLL = 6, HTVSCROLL = 7, HTBORDER = 18;
// Bits that combine: the left button with Shift is 0x0005. Test them with &, not ==.
inline constexpr WORD MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008,
              MK_MBUTTON = 0x0010;

// What GetMessage and PeekMessage fill in and TranslateMessage and DispatchMessage then take; hwnd
// names the window whose procedure is to get the message.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// PM_NOREMOVE is 0 and can't be tested with &; look for PM_REMOVE instead.
inline constexpr UINT PM_NOREMOVE = 0x0000, PM_REMOVE = 0x0001, PM_NOYIELD = 0x0002;

// The usual loop calls this, then TranslateMessage, then DispatchMessage, until it returns 0 for
// WM_QUIT.
BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last);
BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// Belongs before DispatchMessage: it turns key-down messages into WM_CHAR, so a loop without it
// gets keys but no typed characters.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// Queues the message and returns before the window has handled it, while SendMessage runs the
// procedure and returns its result. Data passed by PtrToLParam therefore belongs with SendMessage:
// after a post, the sender may be gone by the time it is read.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exit_code);
BOOL WaitMessage();
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Lets a replacement procedure pass messages on to the one that SetWindowProc replaced.
LRESULT CallWindowProc(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD GetMessageTime();
DWORD GetMessagePos();
BOOL InSendMessage();

// ---- classes and windows ------------------------------------------------------------------
inline constexpr UINT
    CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008, CS_OWNDC = 0x0020,
    CS_CLASSDC = 0x0040, CS_PARENTDC = 0x0080, CS_NOCLOSE = 0x0200, CS_SAVEBITS = 0x0800,
    CS_BYTEALIGNCLIENT = 0x1000, CS_BYTEALIGNWINDOW = 0x2000, CS_GLOBALCLASS = 0x4000;

// Start from WNDCLASS wc{} so that fields not set are zero rather than garbage. cbClsExtra and
// cbWndExtra are sizes in bytes; the window's extra bytes are reached through the word and long
// functions at indexes from 0 up.
struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// Must come before the first CreateWindow that names the class.
ATOM RegisterClass(const WNDCLASS* wc);
BOOL UnregisterClass(LPCSTR name, HINSTANCE instance);
BOOL GetClassInfo(HINSTANCE instance, LPCSTR name, WNDCLASS* wc);
int GetClassName(HWND window, LPSTR buffer, int size);
WORD GetClassWord(HWND window, int index);
LONG GetClassLong(HWND window, int index);

// Some bits have two meanings: WS_GROUP equals WS_MINIMIZEBOX and WS_TABSTOP equals
// WS_MAXIMIZEBOX, so look at WS_CHILD first. WS_CAPTION is WS_BORDER and WS_DLGFRAME together;
// test (style & WS_CAPTION) == WS_CAPTION, or a plain border passes for a caption. WS_OVERLAPPED
// is 0 and can't be tested as a bit. The low 16 bits are left for each control class's own styles.
inline constexpr DWORD
    WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_MINIMIZE = 0x20000000,
    WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000, WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000, WS_MAXIMIZE = 0x01000000, WS_CAPTION = 0x00C00000,
    WS_BORDER = 0x00800000, WS_DLGFRAME = 0x00400000, WS_VSCROLL = 0x00200000, WS_HSCROLL = 0x00100000,
    WS_SYSMENU = 0x00080000, WS_THICKFRAME = 0x00040000, WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000,
    WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000,
    WS_OVERLAPPEDWINDOW = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
    WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU,
    WS_CHILDWINDOW = WS_CHILD;
// A separate set passed as ex_style; these values would mean something else within style.
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x0001, WS_EX_NOPARENTNOTIFY = 0x0004, WS_EX_TOPMOST = 0x0008;
// As int16_t this is -32768, and it keeps that value when widened to int. Compare with the
// constant: the literal 0x8000 is 32768 and doesn't match.
constexpr int16_t CW_USEDEFAULT = int16_t(0x8000);

// The sizes and positions stand in the order cy, cx, y, x, the reverse of CreateWindow's
// arguments, so assign them by name. lpCreateParams is the param given to CreateWindow.
struct CREATESTRUCT {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int16_t cy, cx, y, x;
    DWORD style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

// menu_or_id is the control id for a WS_CHILD window and a menu handle otherwise. Both share the
// 16-bit type, so an id must fit in it.
HWND CreateWindow(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu_or_id, HINSTANCE instance, void* param);
HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu_or_id, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL IsWindowEnabled(HWND window);
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);
BOOL IsChild(HWND parent, HWND window);
BOOL EnableWindow(HWND window, BOOL enable);   // the previous state was disabled
HWND GetParent(HWND window);
HWND SetParent(HWND child, HWND parent);
HWND GetDesktopWindow();
inline constexpr UINT GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4, GW_CHILD = 5;
HWND GetWindow(HWND window, UINT relation);
HWND GetTopWindow(HWND window);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND window);
// Takes screen coordinates, while ChildWindowFromPoint takes the parent's client coordinates;
// convert with ClientToScreen or ScreenToClient when switching between them.
HWND WindowFromPoint(POINT screen);
HWND ChildWindowFromPoint(HWND parent, POINT client);
// Returning FALSE ends the enumeration. lParam is 32 bits, so pass a pointer to a result through
// PtrToLParam; its token stays valid while the enumeration runs.
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
BOOL EnumTaskWindows(HTASK task, WNDENUMPROC proc, LPARAM lParam);
HTASK GetWindowTask(HWND window);

// Negative indexes name the window's built-in fields, leaving 0 and up for the extra bytes of the
// class. GWW_ values go with the word functions and GWL_ values with the long ones.
inline constexpr int GWW_HINSTANCE = -6, GWW_HWNDPARENT = -8, GWW_ID = -12, GWL_STYLE = -16, GWL_EXSTYLE = -20;
WORD GetWindowWord(HWND window, int index);
WORD SetWindowWord(HWND window, int index, WORD value);
LONG GetWindowLong(HWND window, int index);
LONG SetWindowLong(HWND window, int index, LONG value);
// The window procedure (kept apart from the 32-bit window longs).
WNDPROC GetWindowProc(HWND window);
WNDPROC SetWindowProc(HWND window, WNDPROC proc);

BOOL SetWindowText(HWND window, LPCSTR text);
// size is that of the buffer with its NUL, so allow GetWindowTextLength + 1.
int GetWindowText(HWND window, LPSTR buffer, int size);
int GetWindowTextLength(HWND window);

// Commands, not flags: they can't be combined with |. Some have two names, such as
// SW_SHOWMAXIMIZED and SW_MAXIMIZE for 3, and a switch can hold just one of each.
inline constexpr int
    SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_NORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_MAXIMIZE = 3,
    SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8, SW_RESTORE = 9;
BOOL ShowWindow(HWND window, int command);   // whether it was visible before
BOOL UpdateWindow(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// The NO flags each hold one aspect as it is: SWP_NOSIZE | SWP_NOMOVE (0x0003) ignores the four
// coordinates and changes the stacking order.
inline constexpr UINT
    SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOREDRAW = 0x0008,
    SWP_NOACTIVATE = 0x0010, SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080;
// HWND_TOP and HWND_BOTTOM take the place of a window in SetWindowPos's after argument, so 0 and 1
// can't mean real windows there.
constexpr HWND HWND_TOP = 0;
constexpr HWND HWND_BOTTOM = 1;
BOOL SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags);
BOOL BringWindowToTop(HWND window);
void GetClientRect(HWND window, RECT* rect);
void GetWindowRect(HWND window, RECT* rect);
void ClientToScreen(HWND window, POINT* point);
void ScreenToClient(HWND window, POINT* point);
void MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);

// Painting.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[16];
};
// Call it while handling WM_PAINT and pair it with EndPaint on the same PAINTSTRUCT. It also marks
// the update area as painted; a handler that skips it would be sent WM_PAINT again and again.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
void EndPaint(HWND window, const PAINTSTRUCT* paint);
// Only marks the area; the painting follows later through WM_PAINT. UpdateWindow brings it forward
// when the result must show at once.
void InvalidateRect(HWND window, const RECT* rect, BOOL erase);
void ValidateRect(HWND window, const RECT* rect);
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
void ScrollWindow(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip);

// Window scroll bars.
inline constexpr int SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3;
// Horizontal and vertical names share values, SB_LINEUP and SB_LINELEFT both being 0, so one
// switch can serve both bars but may list only one name of each pair.
inline constexpr WORD
    SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1, SB_PAGEUP = 2, SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_TOP = 6, SB_LEFT = 6,
    SB_BOTTOM = 7, SB_RIGHT = 7, SB_ENDSCROLL = 8;
int SetScrollPos(HWND window, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND window, int bar);
void SetScrollRange(HWND window, int bar, int min, int max, BOOL redraw);
void GetScrollRange(HWND window, int bar, int* min, int* max);
void ShowScrollBar(HWND window, int bar, BOOL show);

// Rectangles.
BOOL SetRect(RECT* r, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* r);
BOOL CopyRect(RECT* to, const RECT* from);
BOOL IsRectEmpty(const RECT* r);
BOOL PtInRect(const RECT* r, POINT p);
// out may be one of the inputs: text.cpp calls it with the same rectangle for out and a, so both
// must be read before out is written. The result tells whether anything is left.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL SubtractRect(RECT* out, const RECT* a, const RECT* b);
BOOL OffsetRect(RECT* r, int dx, int dy);
BOOL InflateRect(RECT* r, int dx, int dy);
BOOL EqualRect(const RECT* a, const RECT* b);

// System metrics and colours.
inline constexpr int
    SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4, SM_CXBORDER = 5,
    SM_CYBORDER = 6, SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8, SM_CYVTHUMB = 9, SM_CXHTHUMB = 10, SM_CXICON = 11,
    SM_CYICON = 12, SM_CXCURSOR = 13, SM_CYCURSOR = 14, SM_CYMENU = 15, SM_CXFULLSCREEN = 16,
    SM_CYFULLSCREEN = 17, SM_CYVSCROLL = 20, SM_CXHSCROLL = 21, SM_CXMIN = 28, SM_CYMIN = 29, SM_CXSIZE = 30,
    SM_CYSIZE = 31, SM_CXFRAME = 32, SM_CYFRAME = 33, SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37;
int GetSystemMetrics(int index);
// Indexes run from 0 to 20. COLOR_COUNT is their number, for sizing tables, and not a colour
// itself.
inline constexpr int
    COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11, COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20,
    COLOR_COUNT = 21;
COLORREF GetSysColor(int index);
UINT GetDoubleClickTime();
void MessageBeep(UINT kind);

// ---- timers -----------------------------------------------------------------------------------
UINT SetTimer(HWND window, UINT id, UINT elapse, TIMERPROC proc);
// A timer is known by window and id together, so give the same pair as to SetTimer.
BOOL KillTimer(HWND window, UINT id);

// ---- cursors, capture, focus, activation -------------------------------------------------------
// System cursors by id; named cursors are the programs' own resources.
inline constexpr WORD IDC_ARROW_ID = 32512, IDC_IBEAM_ID = 32513, IDC_WAIT_ID = 32514, IDC_CROSS_ID = 32515,
              IDC_UPARROW_ID = 32516, IDC_SIZE_ID = 32640, IDC_ICON_ID = 32641;
// Macros rather than constants, because the cast from number to pointer isn't allowed in a
// constant expression. The results are not strings and must not be read as such.
#define IDC_ARROW MAKEINTRESOURCE(IDC_ARROW_ID)
#define IDC_IBEAM MAKEINTRESOURCE(IDC_IBEAM_ID)
#define IDC_WAIT MAKEINTRESOURCE(IDC_WAIT_ID)
#define IDC_CROSS MAKEINTRESOURCE(IDC_CROSS_ID)
#define IDC_UPARROW MAKEINTRESOURCE(IDC_UPARROW_ID)
#define IDC_SIZE MAKEINTRESOURCE(IDC_SIZE_ID)
#define IDC_ICON MAKEINTRESOURCE(IDC_ICON_ID)
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
// Keep the result to put the old cursor back, for instance after showing the wait cursor during a
// long operation.
HCURSOR SetCursor(HCURSOR cursor);   // returns the previous cursor
HCURSOR GetCursor();
// A program's cursor picture: 32x32, 1 bit, AND mask then XOR mask, rows top first.
struct CursorResource {
    LPCSTR name;
    int16_t hot_x, hot_y;
    // 32 rows of 4 bytes, so the pixel at x, y lies in byte y * 4 + x / 8. An AND bit of 1 with
    // XOR 0 leaves the screen as it is, 0 with 0 gives black, 0 with 1 white, and 1 with 1
    // inverts.
    BYTE and_mask[128];
    BYTE xor_mask[128];
};
void RegisterCursorResources(HINSTANCE instance, const CursorResource* table, int count);

// ---- resources ---------------------------------------------------------------------------------
// Each program's resources are compiled-in tables, found by (module, type,
// name or id). Names compare case-insensitively.
inline constexpr WORD RT_CURSOR = 1, RT_BITMAP = 2, RT_ICON = 3, RT_MENU = 4, RT_DIALOG = 5, RT_STRING = 6,
              RT_ACCELERATOR = 9;
// data has no type of its own: whoever reads it casts by type, so an entry whose type and table
// disagree compiles and is then misread.
struct ResourceEntry {
    WORD type;
    LPCSTR name;        // a string or MAKEINTRESOURCE(id)
    const void* data;   // RT_STRING: const char*; RT_CURSOR: const CursorResource*; others: the program's table
};
void RegisterResources(HINSTANCE instance, const ResourceEntry* table, int count);
// The caller casts the result to the table type that belongs to the type it asked for.
const void* FindResourceData(HINSTANCE instance, WORD type, LPCSTR name);
// String-table entry id into buffer (at most size - 1 characters); the length, 0 when absent.
int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
int ShowCursor(BOOL show);
HICON LoadIcon(HINSTANCE instance, LPCSTR name);

// Mouse messages go to this window, even from outside it, until ReleaseCapture. A drag takes the
// capture on button down and must give it up on button up.
HWND SetCapture(HWND window);
void ReleaseCapture();
HWND GetCapture();
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND window);

// Keyboard.
inline constexpr BYTE
    VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04, VK_BACK = 0x08, VK_TAB = 0x09,
    VK_CLEAR = 0x0C, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13,
    VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
    VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SELECT = 0x29,
    VK_PRINT = 0x2A, VK_EXECUTE = 0x2B, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F,
    VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F5 = 0x74,
    VK_F6 = 0x75, VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78, VK_F10 = 0x79, VK_F11 = 0x7A, VK_F12 = 0x7B,
    VK_NUMLOCK = 0x90, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
    VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC,
    VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;
// The top bit means down, so the result is negative while the key is held; test for < 0. Letters
// and digits have no VK_ name: their codes are the ASCII capitals and digits, such as 'A'.
int16_t GetKeyState(int vk);
// Asks for the key's state now, while GetKeyState goes by the input messages taken from the queue
// so far.
int16_t GetAsyncKeyState(int vk);
