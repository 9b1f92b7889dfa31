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

ViewerSettings g_settings;
int16_t g_screenDepth = 24;
BOOL g_paletteDevice = FALSE;
uint8_t g_videoOrder = 1;
int16_t g_clientWidth = 0;
int16_t g_clientHeight = 0;
HWND g_activeLoad = 0;
HWND g_loading = 0;
BOOL g_utilityStarted = FALSE;
HWND g_sequenceDialog = 0;
HWND g_frame = 0;
HWND g_client = 0;
HINSTANCE g_instance = 0;
HGLOBAL g_fixedTable = 0;
HGLOBAL g_fixedYuvTable = 0;
HGLOBAL g_nearestTable = 0;
QFactorBlock g_qfactor;
int16_t g_fileTypeIndex = 0;
bool g_frameCreated = false;

constexpr int kModulePathLimit = 236;

void frame_free_tables() {
    if (g_fixedYuvTable) GlobalFree(g_fixedYuvTable);
    if (g_fixedTable) GlobalFree(g_fixedTable);
    if (g_nearestTable) GlobalFree(g_nearestTable);
    g_fixedYuvTable = g_fixedTable = g_nearestTable = 0;
    SetFixedPaletteTable(0);
    SetDisplayColorTables(0, 0);
}

// Reads both tables beside the program; false after the message box.
bool frame_load_tables(HWND frame) {
    char path[kModulePathLimit + 16];
    int n = GetModuleFileName(g_instance, path, int(sizeof path));
    bool ok = n > 0 && n <= kModulePathLimit;
    if (ok) {
        char* cut = std::strrchr(path, '\\');
        if (cut) cut[1] = 0; else path[0] = 0;
        size_t base = std::strlen(path);
        std::strcpy(path + base, "fixedyuv.dat");
        g_fixedYuvTable = LoadColorTableFile(path, 1);
        ok = g_fixedYuvTable != 0;
        if (ok) {
            std::strcpy(path + base, "fixed.dat");
            g_fixedTable = LoadColorTableFile(path, 0);
            ok = g_fixedTable != 0;
        }
    }
    if (ok && g_screenDepth == 4) {
        HDC dc = GetDC(0);
        ok = BuildSixteenColorTable(dc, SIXTEEN_COLOR_PALETTE, &g_nearestTable) == 1 && g_nearestTable != 0;
        ReleaseDC(0, dc);
    }
    if (!ok) {
        frame_free_tables();
        MessageBox(frame, "Can not read data file", "Error", MB_OK);
        return false;
    }
    // The decoder dithers Y/Cb/Cr rows through fixedyuv.dat.
    SetFixedPaletteTable(g_fixedYuvTable);
    SetDisplayColorTables(g_fixedTable, g_nearestTable);
    return true;
}

LRESULT frame_create(HWND frame) {
    g_frame = frame;
    if (!frame_load_tables(frame)) return -1;
    if (g_screenDepth <= 8) g_videoOrder = 0;
    g_settings.flags = uint16_t((g_settings.flags & VIEWER_BUSY) | VIEWER_FIXED_PALETTE | VIEWER_BACKGROUND);
    CLIENTCREATESTRUCT ccs{GetSubMenu(GetMenu(frame), 1), 3000};
    g_client = CreateWindow("mdiclient", nullptr, WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0, frame, 0, g_instance,
                            &ccs);
    if (g_client) ShowWindow(g_client, SW_SHOW);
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
    CloseStartedUtility(g_utilityStarted);
    DestroyWindow(frame);
}

}  // namespace

// ---- state accessors ----
ViewerSettings* InitViewerSettings() {
    g_settings.spareText[0] = 0;
    g_settings.filePath[0] = 0;
    g_settings.initialDirectory[0] = 0;
    g_settings.fileTitle[0] = 0;
    return &g_settings;
}
ViewerSettings* GetViewerSettings() { return &g_settings; }
int16_t GetScreenDepth() { return g_screenDepth; }
BOOL GetPaletteDevice() { return g_paletteDevice; }
uint8_t GetVideoOrder() { return g_videoOrder; }
void SetVideoOrder(uint8_t order) { g_videoOrder = order; }
int16_t GetFrameClientWidth() { return g_clientWidth; }
int16_t GetFrameClientHeight() { return g_clientHeight; }
HWND GetActiveLoadWindow() { return g_activeLoad; }
void SetActiveLoadWindow(HWND window) { g_activeLoad = window; }
HWND GetLoadingWindow() { return g_loading; }
void SetLoadingWindow(HWND window) { g_loading = window; }
BOOL GetUtilityStarted() { return g_utilityStarted; }
void SetUtilityStarted(BOOL started) { g_utilityStarted = started; }
HWND GetSequenceDialog() { return g_sequenceDialog; }
void SetSequenceDialog(HWND dialog) { g_sequenceDialog = dialog; }
HWND GetFrameWindow() { return g_frame; }
HWND GetMdiClient() { return g_client; }
HINSTANCE GetViewerInstance() { return g_instance; }
HGLOBAL GetFixedYuvTableBlock() { return g_fixedYuvTable; }
QFactorBlock* GetViewerQFactor() { return &g_qfactor; }

void InitViewerQFactor() {
    g_qfactor = QFactorBlock{};
    SetDefaultQFactor(&g_qfactor);
}
int16_t GetFileTypeIndex() { return g_fileTypeIndex; }
void SetFileTypeIndex(int16_t index) { g_fileTypeIndex = index; }
bool ViewerFrameWasCreated() { return g_frameCreated; }

int16_t DisplayDepthFor(int16_t format, int16_t bits) {
    const int16_t b = ViewerImageBits(uint8_t(format), bits);
    // Grey compressed files come as 24-bit rows on true-colour screens.
    if ((format == FORMAT_VORN || format == FORMAT_JFIF || format == FORMAT_JTIF) && g_screenDepth > 8) return 24;
    if (g_screenDepth < b && g_screenDepth <= 8) return g_screenDepth;
    if (b > 8) return 24;
    return b;
}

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

void EndDrawingCheckClose() {
    if (!ViewerFlag(VIEWER_CLOSE_PENDING) || ViewerFlag(VIEWER_DRAWING) || SequenceRunActive()) return;
    ClearViewerFlag(VIEWER_CLOSE_PENDING);
    if (IsWindow(g_frame)) PostMessage(g_frame, WM_CLOSE, 0, 0);
}

// ---- classes and frame ----
BOOL RegisterViewerClasses() {
    WNDCLASS wc{};
    wc.lpfnWndProc = FRAMEWNDPROC;
    wc.hInstance = g_instance;
    wc.hIcon = LoadIcon(g_instance, MAKEINTRESOURCE(101));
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
    child.hInstance = g_instance;
    child.hIcon = LoadIcon(g_instance, MAKEINTRESOURCE(102));
    child.hCursor = LoadCursor(0, IDC_ARROW);
    child.hbrBackground = HBRUSH(COLOR_APPWORKSPACE + 1);
    child.lpszClassName = VIEWER_VIEW_CLASS;
    if (!RegisterClass(&child)) return FALSE;
    child.style = CS_BYTEALIGNWINDOW | CS_DBLCLKS;
    child.lpfnWndProc = LOADCHILDWNDPROC;
    child.lpszClassName = VIEWER_LOAD_CLASS;
    return RegisterClass(&child) != 0;
}

BOOL CreateFrameWindow(int show) {
    HWND frame = CreateWindow(VIEWER_FRAME_CLASS, "VORNVIEW 1.30", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, GetSystemMetrics(SM_CXSCREEN) * 3 / 4,
                              GetSystemMetrics(SM_CYSCREEN) * 3 / 4, 0, 0, g_instance, nullptr);
    if (!frame || !g_client) {
        if (frame) DestroyWindow(frame);
        g_frame = 0;
        return FALSE;
    }
    g_frameCreated = true;
    ShowWindow(frame, show);
    UpdateWindow(frame);
    return TRUE;
}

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
            g_clientWidth = int16_t(LOWORD(DWORD(lParam)));
            g_clientHeight = int16_t(HIWORD(DWORD(lParam)));
        }
        return DefFrameProc(frame, g_client, message, wParam, lParam);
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
        return DefFrameProc(frame, g_client, message, wParam, lParam);
    case WM_CLOSE:
        frame_close(frame);
        return 0;
    case WM_QUERYNEWPALETTE:
        RealizeChildPalette(frame, g_activeLoad);
        return 0;
    case WM_PALETTECHANGED:
        ViewerBroadcastToClass(VIEWER_LOAD_CLASS, 1, frame, WM_PALETTECHANGED, wParam, lParam);
        ViewerBroadcastToClass(VIEWER_VIEW_CLASS, 1, frame, WM_PALETTECHANGED, wParam, lParam);
        return 0;
    case UM_BRING_FORWARD:
        SetFocus(frame);
        return 0;
    case UM_UTILITY_CLOSED:
        g_utilityStarted = FALSE;
        return 0;
    default:
        return DefFrameProc(frame, g_client, message, wParam, lParam);
    }
}

int ViewerMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int show) {
    g_instance = instance;
    g_frameCreated = false;
    g_frame = g_client = 0;
    g_activeLoad = g_loading = g_sequenceDialog = 0;
    g_utilityStarted = FALSE;
    g_fileTypeIndex = 0;
    g_videoOrder = 1;
    SetDitherMethod(VIEWER_DITHER_METHOD);
    InitViewerQFactor();
    RegisterViewerResources(instance);

    HDC dc = GetDC(0);
    g_paletteDevice = (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0;
    int depth = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    g_screenDepth = int16_t(depth > 8 ? 24 : depth);
    ReleaseDC(0, dc);

    std::memset(&g_settings, 0, sizeof g_settings);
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
        if (g_sequenceDialog && IsDialogMessage(g_sequenceDialog, &msg)) continue;
        if (g_client && TranslateMDISysAccel(g_client, &msg)) continue;
        if (accel && IsWindow(g_frame) && TranslateAccelerator(g_frame, accel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // A loop that ran dry (a test's script ended) leaves the frame: close it
    // down the same way and drop the quit it posts.
    if (IsWindow(g_frame)) DestroyWindow(g_frame);
    while (PeekMessage(&msg, 0, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    if (accel) DestroyAcceleratorTable(accel);
    frame_free_tables();
    g_frame = g_client = 0;
    if (!previous) {
        UnregisterClass(VIEWER_LOAD_CLASS, instance);
        UnregisterClass(VIEWER_VIEW_CLASS, instance);
        UnregisterClass(VIEWER_FRAME_CLASS, instance);
    }
    return 0;
}
