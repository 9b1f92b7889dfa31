// The viewer's start, its window classes, the frame window and the message
// loop, and the program-wide state the other viewer files read.
#include <cstring>

#include "codec/fixedpal.h"
#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/mdi.h"
#include "platform/menu.h"
#include "viewer/viewer.h"
#include "viewer/viewer_int.h"
#include "utilities/common/proglink.h"
#include "utilities/common/settings.h"

namespace {

// Holds the viewer's shared state in file-scope variables behind plain accessors and drives the
// program from start to shutdown. ViewerMain resets the state, measures the screen and registers
// the classes, then creates the frame; WM_CREATE loads the colour tables and makes the MDI client
// before CreateWindow returns, so the screen depth must be known by then. Closing can take two
// passes: while a drawing or sequence runs, frame_close only changes flags, and
// EndDrawingCheckClose later posts WM_CLOSE again.
ViewerSettings s_settings;
int16_t s_screenDepth = 24;
BOOL s_paletteDevice = FALSE;
uint8_t s_videoOrder = 1;
int16_t s_clientWidth = 0;
int16_t s_clientHeight = 0;
HWND s_activeLoad = 0;
HWND s_loading = 0;
BOOL s_utilityStarted = FALSE;
HWND s_sequenceDialog = 0;
HWND s_frame = 0;
HWND s_client = 0;
HINSTANCE s_instance = 0;
HGLOBAL s_fixedTable = 0;
HGLOBAL s_fixedYuvTable = 0;
HGLOBAL s_nearestTable = 0;
QFactorBlock s_qfactor;
int16_t s_fileTypeIndex = 0;
bool s_frameCreated = false;

// The path buffer is 16 bytes longer than this limit, which leaves room for the longer file name,
// fixedyuv.dat, with 12 characters and its NUL.
constexpr int kModulePathLimit = 236;

// Zeroing the handles lets this run again after a failed load, when ViewerMain also calls it. The
// calls with 0 withdraw the freed handles from the code that was given them.
void frame_free_tables() {
    if (s_fixedYuvTable) GlobalFree(s_fixedYuvTable);
    if (s_fixedTable) GlobalFree(s_fixedTable);
    if (s_nearestTable) GlobalFree(s_nearestTable);
    s_fixedYuvTable = s_fixedTable = s_nearestTable = 0;
    SetFixedPaletteTable(0);
    SetDisplayColorTables(0, 0);
}

// Reads both tables beside the program; false after the message box.
bool frame_load_tables(HWND frame) {
    char path[kModulePathLimit + 16];
    int n = GetModuleFileName(s_instance, path, int(sizeof path));
    bool ok = n > 0 && n <= kModulePathLimit;
    if (ok) {
        char* cut = std::strrchr(path, '\\');
        if (cut) cut[1] = 0; else path[0] = 0;
        size_t base = std::strlen(path);
        std::strcpy(path + base, "fixedyuv.dat");
        s_fixedYuvTable = LoadColorTableFile(path, 1);
        ok = s_fixedYuvTable != 0;
        if (ok) {
            std::strcpy(path + base, "fixed.dat");
            s_fixedTable = LoadColorTableFile(path, 0);
            ok = s_fixedTable != 0;
        }
    }
    if (ok && s_screenDepth == 4) {
        HDC dc = GetDC(0);
        ok = BuildSixteenColorTable(dc, SIXTEEN_COLOR_PALETTE, &s_nearestTable) == 1 && s_nearestTable != 0;
        ReleaseDC(0, dc);
    }
    if (!ok) {
        frame_free_tables();
        MessageBox(frame, "Can not read data file", "Error", MB_OK);
        return false;
    }
    // The decoder dithers Y/Cb/Cr rows through fixedyuv.dat.
    SetFixedPaletteTable(s_fixedYuvTable);
    SetDisplayColorTables(s_fixedTable, s_nearestTable);
    return true;
}

// Runs inside CreateWindow, which fails when this returns -1. A missing MDI client still returns 0
// and is caught by CreateFrameWindow through s_client.
LRESULT frame_create(HWND frame) {
    s_frame = frame;
    if (!frame_load_tables(frame)) return -1;
    if (s_screenDepth <= 8) s_videoOrder = 0;
    s_settings.flags = uint16_t((s_settings.flags & VIEWER_BUSY) | VIEWER_FIXED_PALETTE | VIEWER_BACKGROUND);
    // The menu's second popup receives the list of child windows, and child ids count up from
    // 3000. The client is created with no size; DefFrameProc fits it to the frame on WM_SIZE.
    CLIENTCREATESTRUCT ccs{GetSubMenu(GetMenu(frame), 1), 3000};
    s_client = CreateWindow("mdiclient", nullptr, WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0, frame, 0, s_instance,
                            &ccs);
    if (s_client) ShowWindow(s_client, SW_SHOW);
    return 0;
}

// A close while a file is drawn or a sequence runs stops it first; the
// command that ends the drawing closes the frame again.
void frame_close(HWND frame) {
    if (ViewerFlag(VIEWER_DRAWING) || SequenceRunActive()) {
        SetViewerFlag(VIEWER_STOP | VIEWER_CLOSE_PENDING);
        ClearViewerFlag(VIEWER_WAIT_INPUT | VIEWER_WAIT_TIMER);
        return;
    }
    CloseStartedUtility(s_utilityStarted);
    DestroyWindow(frame);
}

}  // namespace

// ---- state accessors ----
ViewerSettings* InitViewerSettings() {
    s_settings.spareText[0] = 0;
    s_settings.filePath[0] = 0;
    s_settings.initialDirectory[0] = 0;
    s_settings.fileTitle[0] = 0;
    return &s_settings;
}
ViewerSettings* GetViewerSettings() { return &s_settings; }
int16_t GetScreenDepth() { return s_screenDepth; }
BOOL GetPaletteDevice() { return s_paletteDevice; }
uint8_t GetVideoOrder() { return s_videoOrder; }
void SetVideoOrder(uint8_t order) { s_videoOrder = order; }
int16_t GetFrameClientWidth() { return s_clientWidth; }
int16_t GetFrameClientHeight() { return s_clientHeight; }
HWND GetActiveLoadWindow() { return s_activeLoad; }
void SetActiveLoadWindow(HWND window) { s_activeLoad = window; }
HWND GetLoadingWindow() { return s_loading; }
void SetLoadingWindow(HWND window) { s_loading = window; }
BOOL GetUtilityStarted() { return s_utilityStarted; }
void SetUtilityStarted(BOOL started) { s_utilityStarted = started; }
HWND GetSequenceDialog() { return s_sequenceDialog; }
void SetSequenceDialog(HWND dialog) { s_sequenceDialog = dialog; }
HWND GetFrameWindow() { return s_frame; }
HWND GetMdiClient() { return s_client; }
HINSTANCE GetViewerInstance() { return s_instance; }
HGLOBAL GetFixedYuvTableBlock() { return s_fixedYuvTable; }
QFactorBlock* GetViewerQFactor() { return &s_qfactor; }

void InitViewerQFactor() {
    s_qfactor = QFactorBlock{};
    SetDefaultQFactor(&s_qfactor);
}
int16_t GetFileTypeIndex() { return s_fileTypeIndex; }
void SetFileTypeIndex(int16_t index) { s_fileTypeIndex = index; }
// ViewerMain returns 0 on every path, so this is what tells a failed start from a finished run.
bool ViewerFrameWasCreated() { return s_frameCreated; }

// Screens of 8 bits or less cap the depth; otherwise anything above 8 becomes 24. With b = 24 an
// 8-bit screen gives 8, with b = 4 it gives 4, and b = 16 on a 24-bit screen gives 24.
int16_t DisplayDepthFor(int16_t format, int16_t bits) {
    const int16_t b = ViewerImageBits(uint8_t(format), bits);
    // Grey compressed files come as 24-bit rows on true-colour screens.
    if ((format == FORMAT_VORN || format == FORMAT_JFIF || format == FORMAT_JTIF) && s_screenDepth > 8) return 24;
    if (s_screenDepth < b && s_screenDepth <= 8) return s_screenDepth;
    if (b > 8) return 24;
    return b;
}

// Handles what is already queued and returns without waiting. WM_QUIT is posted again, because
// taking it here would hide it from the loop in ViewerMain; the 0 tells the caller about it.
// Accelerators and dialog keys are not translated here.
int16_t PumpMessages(HWND window) {
    MSG msg;
    while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(int(msg.wParam));
            return 0;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 1;
}

// Completes a close that frame_close put off. The pending flag is cleared first so that WM_CLOSE
// is posted once, and posting rather than sending lets the caller return before the frame is
// destroyed.
void EndDrawingCheckClose() {
    if (!ViewerFlag(VIEWER_CLOSE_PENDING) || ViewerFlag(VIEWER_DRAWING) || SequenceRunActive()) return;
    ClearViewerFlag(VIEWER_CLOSE_PENDING);
    if (IsWindow(s_frame)) PostMessage(s_frame, WM_CLOSE, 0, 0);
}

// ---- classes and frame ----
BOOL RegisterViewerClasses() {
    WNDCLASS wc{};
    wc.lpfnWndProc = FRAMEWNDPROC;
    wc.hInstance = s_instance;
    wc.hIcon = LoadIcon(s_instance, MAKEINTRESOURCE(101));
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = HBRUSH(COLOR_APPWORKSPACE + 1);
    wc.lpszMenuName = MAKEINTRESOURCE(103);
    wc.lpszClassName = VIEWER_FRAME_CLASS;
    if (!RegisterClass(&wc)) return FALSE;
    WNDCLASS child{};
    child.style = CS_BYTEALIGNWINDOW;
    child.lpfnWndProc = VIEWCHILDWNDPROC;
    child.cbClsExtra = 4;
    child.cbWndExtra = 4;
    child.hInstance = s_instance;
    child.hIcon = LoadIcon(s_instance, MAKEINTRESOURCE(102));
    child.hCursor = LoadCursor(0, IDC_ARROW);
    child.hbrBackground = HBRUSH(COLOR_APPWORKSPACE + 1);
    child.lpszClassName = VIEWER_VIEW_CLASS;
    if (!RegisterClass(&child)) return FALSE;
    // The structure is reused, so the load class also gets the 4 extra class and window bytes, the
    // icon and the cursor. Without CS_DBLCLKS its windows would receive no double-click messages.
    child.style = CS_BYTEALIGNWINDOW | CS_DBLCLKS;
    child.lpfnWndProc = LOADCHILDWNDPROC;
    child.lpszClassName = VIEWER_LOAD_CLASS;
    return RegisterClass(&child) != 0;
}

BOOL CreateFrameWindow(int show) {
    HWND frame = CreateWindow(VIEWER_FRAME_CLASS, "VORNVIEW 1.30", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, GetSystemMetrics(SM_CXSCREEN) * 3 / 4,
                              GetSystemMetrics(SM_CYSCREEN) * 3 / 4, 0, 0, s_instance, nullptr);
    // WM_CREATE has already run here, so s_client shows whether the MDI client was made; a frame
    // without one is destroyed again.
    if (!frame || !s_client) {
        if (frame) DestroyWindow(frame);
        s_frame = 0;
        return FALSE;
    }
    s_frameCreated = true;
    ShowWindow(frame, show);
    UpdateWindow(frame);
    return TRUE;
}

// Unhandled messages go to DefFrameProc with the MDI client, not to DefWindowProc, since MDI
// menus, activation and sizing depend on it. WM_SIZE is passed on after the size is recorded for
// the same reason.
LRESULT FRAMEWNDPROC(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return frame_create(frame);
    case WM_DESTROY:
        // The colour tables stay until the message loop has ended: a load
        // that is still unwinding may hold them.
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        // A minimised frame keeps the last restored or maximised size.
        if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) {
            s_clientWidth = int16_t(LOWORD(DWORD(lParam)));
            s_clientHeight = int16_t(HIWORD(DWORD(lParam)));
        }
        return DefFrameProc(frame, s_client, message, wParam, lParam);
    case WM_COMMAND:
        HandleFrameCommand(frame, wParam, lParam);
        return 0;
    case WM_INITMENUPOPUP:
        UpdateMenuStates(HMENU(wParam));
        return 0;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        ClearViewerFlag(VIEWER_WAIT_INPUT);
        return DefFrameProc(frame, s_client, message, wParam, lParam);
    case WM_CLOSE:
        frame_close(frame);
        return 0;
    case WM_QUERYNEWPALETTE:
        RealizeChildPalette(frame, s_activeLoad);
        return 0;
    case WM_PALETTECHANGED:
        ViewerBroadcastToClass(VIEWER_LOAD_CLASS, 1, frame, WM_PALETTECHANGED, wParam, lParam);
        ViewerBroadcastToClass(VIEWER_VIEW_CLASS, 1, frame, WM_PALETTECHANGED, wParam, lParam);
        return 0;
    case UM_BRING_FORWARD:
        SetFocus(frame);
        return 0;
    case UM_UTILITY_CLOSED:
        s_utilityStarted = FALSE;
        return 0;
    default:
        return DefFrameProc(frame, s_client, message, wParam, lParam);
    }
}

int ViewerMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
    // The statics are reset so that a second call in the same process does not start with handles
    // from the first.
    s_instance = instance;
    s_frameCreated = false;
    s_frame = s_client = 0;
    s_activeLoad = s_loading = s_sequenceDialog = 0;
    s_utilityStarted = FALSE;
    s_fileTypeIndex = 0;
    s_videoOrder = 1;
    SetDitherMethod(VIEWER_DITHER_METHOD);
    InitViewerQFactor();
    RegisterViewerResources(instance);

    HDC dc = GetDC(0);
    s_paletteDevice = (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0;
    int depth = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    // Every depth above 8 counts as 24: 16 or 32 bits give 24, while 1 bit on 4 planes stays 4.
    s_screenDepth = int16_t(depth > 8 ? 24 : depth);
    ReleaseDC(0, dc);

    std::memset(&s_settings, 0, sizeof s_settings);
    InitViewerSettings();
    if (!previous && !RegisterViewerClasses()) return 0;
    if (!CreateFrameWindow(show)) {
        frame_free_tables();
        if (!previous) {
            UnregisterClass(VIEWER_LOAD_CLASS, instance);
            UnregisterClass(VIEWER_VIEW_CLASS, instance);
            UnregisterClass(VIEWER_FRAME_CLASS, instance);
        }
        return 0;
    }
    HACCEL accel = LoadAccelerators(instance, MAKEINTRESOURCE(104));

    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        // A message that one of these translators consumes must not be dispatched again. The
        // modeless sequence dialog is asked first, so its keys reach it before the MDI and frame
        // accelerators can take them.
        if (s_sequenceDialog && IsDialogMessage(s_sequenceDialog, &msg)) continue;
        if (s_client && TranslateMDISysAccel(s_client, &msg)) continue;
        if (accel && IsWindow(s_frame) && TranslateAccelerator(s_frame, accel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // A loop that ran dry (a test's script ended) leaves the frame: close it
    // down the same way and drop the quit it posts.
    if (IsWindow(s_frame)) DestroyWindow(s_frame);
    // A WM_QUIT left in the queue would end the next message loop on this thread at once.
    while (PeekMessage(&msg, 0, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    if (accel) DestroyAcceleratorTable(accel);
    frame_free_tables();
    s_frame = s_client = 0;
    // A class cannot be unregistered while one of its windows exists, so this follows the frame's
    // destruction, which takes its child windows with it.
    if (!previous) {
        UnregisterClass(VIEWER_LOAD_CLASS, instance);
        UnregisterClass(VIEWER_VIEW_CLASS, instance);
        UnregisterClass(VIEWER_FRAME_CLASS, instance);
    }
    return 0;
}
