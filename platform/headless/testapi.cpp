// The test API over the headless backend.
#include "platform/testapi.h"

#include "platform/wnd.h"

bool DisplaySetBits(int bits);
void InputReset();
void MessageReset();
void MessageSetIdleHook(bool (*hook)());
int InputBeepCount();
int GdiLiveDCs();
int GdiLiveObjects();

bool TestSetDisplayBits(int bits) { return DisplaySetBits(bits); }

// Destroying a window runs program code that can open or leave other windows, so the list is read
// afresh for up to four passes. The resets come last because that same code can still post
// messages or move the focus.
void TestReset() {
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<HWND> tops = WndTopLevels();
        for (HWND h : tops) DestroyWindow(h);
    }
    MessageReset();
    MessageSetIdleHook(nullptr);
    InputReset();
}

void TestMouseMove(int x, int y) { InputMouse(x, y, WM_MOUSEMOVE, 0); }
void TestMouseButton(int x, int y, UINT message) { InputMouse(x, y, message, 0); }

// The move goes first, so the cursor position and any activity of the handlers are settled before
// the window under the point is looked up. The wheel goes straight to that window, past the
// capture and the input routing.
void TestMouseWheel(int x, int y, int notches) {
    InputMouse(x, y, WM_MOUSEMOVE, 0);
    ScrollBarWheel(WindowFromPoint(POINT{int16_t(x), int16_t(y)}), notches);
}

// All three events are routed here, before the message loop has delivered any of them. A capture
// taken by the button-down handler therefore does not redirect this release.
void TestClick(int x, int y) {
    InputMouse(x, y, WM_MOUSEMOVE, 0);
    InputMouse(x, y, WM_LBUTTONDOWN, 0);
    InputMouse(x, y, WM_LBUTTONUP, 0);
}

bool TestClickControl(HWND parent, int id) {
    HWND c = GetDlgItem(parent, id);
    if (c == 0) return false;
    RECT r;
    GetWindowRect(c, &r);
    // The centre of the window rectangle in screen coordinates: left 10 and right 50 give x 30.
    // The click goes to whatever window is at that point, so a covered control does not get it.
    TestClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return true;
}

void TestKeyDown(BYTE vk) { InputKey(vk, true); }
void TestKeyUp(BYTE vk) { InputKey(vk, false); }
void TestKey(BYTE vk) {
    InputKey(vk, true);
    InputKey(vk, false);
}
void TestType(const char* text) {
    for (const char* p = text; p && *p; ++p) InputChar(*p);
}

bool TestTypeToControl(HWND parent, int id, const char* text) {
    HWND c = GetDlgItem(parent, id);
    if (c == 0) return false;
    SetFocus(c);
    TestType(text);
    // True means that the control exists, not that it took the text: the keys follow the focus as
    // it stands after SetFocus.
    return true;
}

// Returns the number of messages dispatched. The limit ends the run for a program that keeps
// posting to itself.
int TestRunUntilIdle(int limit) {
    int n = 0;
    MSG m;
    while (n < limit && PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        // The loop must end here: the reposted quit would be fetched again at once, and n does not
        // grow on this path to stop it.
        if (m.message == WM_QUIT) {
            PostQuitMessage(m.wParam);   // left for the program's own loop
            break;
        }
        TranslateMessage(&m);
        DispatchMessage(&m);
        ++n;
    }
    return n;
}

int64_t MessageNextTimerAll();

// Needs the virtual clock to jump, since PlatformClockAdvance does nothing to a real one. The
// first run lets pending messages set their timers before the first step is chosen.
int TestAdvanceTime(uint32_t ms) {
    uint32_t end = PlatformClockMs() + ms;
    int n = TestRunUntilIdle();
    // Jump from one due timer to the next, dispatching at each.
    while (int32_t(end - PlatformClockMs()) > 0) {
        uint32_t left = end - PlatformClockMs();
        int64_t next = MessageNextTimerAll();
        // With 100 ms to go and a timer every 40 ms the steps are 40, 40 and 20. A timer due now
        // gives 1, because a step of 0 would never end the loop; a negative value means the whole
        // remainder is taken.
        uint32_t step = next > 0 && uint32_t(next) < left ? uint32_t(next) : (next == 0 ? 1 : left);
        PlatformClockAdvance(step);
        n += TestRunUntilIdle();
    }
    return n;
}

COLORREF TestScreenPixel(int x, int y) { return DevicePixelToRgb(TestScreenDevicePixel(x, y)); }

uint32_t TestScreenDevicePixel(int x, int y) {
    BackendFlush();
    uint32_t v = 0;
    const Backend* b = ActiveBackend();
    // The composed screen stands in both when the backend has no reader, as with the headless one,
    // and when its read fails.
    if (!(b->read_screen && b->read_screen(x, y, 1, 1, &v))) ScreenComposedRead(x, y, 1, 1, &v);
    return v;
}

// Takes client coordinates and reads the top-level window's own surface, so other windows lying
// over it on the screen do not matter.
COLORREF TestWindowPixel(HWND window, int x, int y) {
    Wnd* w = WndGet(window);
    Wnd* top = WndTop(w);
    if (w == nullptr || top == nullptr || !top->surface) return CLR_INVALID;
    RECT c = WndClientScreenRect(w), o = WndScreenRect(top);
    // Client to surface: with the client area at screen (104,123) and the top-level window at
    // (100,100), pixel (5,5) is read at (9,28).
    return DevicePixelToRgb(SurfaceGet(top->surface.get(), x + c.left - o.left, y + c.top - o.top));
}

namespace {
// The screen as R,G,B rows, read through the backend or composed here.
std::vector<uint8_t> testapi_screen(bool composed, int* width, int* height) {
    int w = ScreenWidth(), h = ScreenHeight();
    if (width) *width = w;
    if (height) *height = h;
    std::vector<uint32_t> px(size_t(w) * h);
    BackendFlush();
    const Backend* b = ActiveBackend();
    // A composed request skips the backend's reader, which lets a test compare what the backend
    // shows with what was composed.
    if (composed || !(b->read_screen && b->read_screen(0, 0, w, h, px.data()))) ScreenComposedRead(0, 0, w, h, px.data());
    std::vector<uint8_t> rgb(px.size() * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        COLORREF c = DevicePixelToRgb(px[i]);
        rgb[3 * i] = GetRValue(c);
        rgb[3 * i + 1] = GetGValue(c);
        rgb[3 * i + 2] = GetBValue(c);
    }
    return rgb;
}
}  // namespace

std::vector<uint8_t> TestScreenshot(int* width, int* height) { return testapi_screen(false, width, height); }

std::vector<TestWindowInfo> TestWindowTree() {
    std::vector<TestWindowInfo> out;
    for (HWND h : WndTreeOrder()) {
        Wnd* w = WndGet(h);
        // A handle that no longer has a record is left out, so each entry describes a window that
        // was present at the time of the call.
        if (w == nullptr) continue;
        char cls[64] = "";
        GetClassName(h, cls, sizeof cls);
        TestWindowInfo info{h, GetParent(h), cls, w->title, WndScreenRect(w), GetDlgCtrlID(h),
                            bool(IsWindowVisible(h)), bool(IsWindowEnabled(h)), bool(IsIconic(h)), bool(IsZoomed(h)),
                            GetFocus() == h, GetActiveWindow() == h};
        out.push_back(info);
    }
    return out;
}

int TestBeepCount() { return InputBeepCount(); }
int TestLiveDCs() { return GdiLiveDCs(); }
int TestLiveObjects() { return GdiLiveObjects(); }

std::vector<uint8_t> TestComposedScreenshot(int* width, int* height) { return testapi_screen(true, width, height); }

const char* TestBackendName() { return ActiveBackend()->name; }

void X11Close();
void TestCloseBackend() { X11Close(); }

void TestSetIdleHook(bool (*hook)()) { MessageSetIdleHook(hook); }
