// Test API of the headless backend: input at screen coordinates or to a
// control, running the loop until idle under the virtual clock, and reading
// the window tree and the pixels of the screen or of a window.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi.h"

// Another display depth (24, 8, 4) while no window exists.
bool TestSetDisplayBits(int bits);
// Destroys every window and clears the queue, timers and input state.
void TestReset();

void TestMouseMove(int x, int y);
void TestMouseButton(int x, int y, UINT message);   // WM_LBUTTONDOWN, WM_LBUTTONUP, ...
void TestClick(int x, int y);                       // left press and release
void TestMouseWheel(int x, int y, int notches);     // away from the user positive
bool TestClickControl(HWND parent, int id);         // at the centre of the control
void TestKeyDown(BYTE vk);
void TestKeyUp(BYTE vk);
void TestKey(BYTE vk);                              // press and release
void TestType(const char* text);                    // key strokes that type the text
bool TestTypeToControl(HWND parent, int id, const char* text);

// Dispatches until nothing is left to do now (timers only when due); the
// number of messages dispatched.
int TestRunUntilIdle(int limit = 100000);
// Moves the virtual clock on by ms, delivering each timer tick when it falls due.
int TestAdvanceTime(uint32_t ms);

// What the screen shows (RGB) and the device value behind it.
COLORREF TestScreenPixel(int x, int y);
uint32_t TestScreenDevicePixel(int x, int y);
// A window's own pixel at client coordinates, obscured or not.
COLORREF TestWindowPixel(HWND window, int x, int y);
// The whole screen as R,G,B rows, top first.
std::vector<uint8_t> TestScreenshot(int* width, int* height);

struct TestWindowInfo {
    HWND hwnd, parent;
    std::string class_name, title;
    RECT rect;   // screen coordinates
    int id;
    bool visible, enabled, minimized, maximized, focused, active;
};
std::vector<TestWindowInfo> TestWindowTree();
int TestBeepCount();
int TestLiveDCs();
int TestLiveObjects();
// The screen composed from the windows' surfaces, whatever the backend shows.
std::vector<uint8_t> TestComposedScreenshot(int* width, int* height);
// The backend in use: "headless" or "x11".
const char* TestBackendName();
// Closes the x11 backend's connection, before a test's X server goes away.
void TestCloseBackend();
// Called by GetMessage on the headless backend when nothing is queued and no
// timer is pending: true when it supplied input (or posted messages) to go on.
// When it returns false, GetMessage ends the loop (WM_QUIT, 0). Without a hook
// the loop ends the same way, unless the process is on a link (a session):
// then it waits for the other programs, as a real program does.
void TestSetIdleHook(bool (*hook)());
// Called at the start of every PeekMessage (not from inside itself), so that a
// test can act part-way through a long operation that pumps messages.
void TestSetPumpHook(void (*hook)());
