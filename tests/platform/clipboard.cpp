// The clipboard on the headless backend: a bitmap handed over belongs to the
// clipboard and is published as a BMP file of the right size and colours in
// the session's directory; a text block handed over belongs to it until emptied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/clipboard.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "tests/support/testutil.h"

namespace {

const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

HBITMAP MakeBitmap(int w, int h, COLORREF colour) {
    HDC screen = GetDC(0);
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bm);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT r{0, 0, int16_t(w), int16_t(h)};
    FillRect(mem, &r, brush);
    SetPixel(mem, 0, 0, RGB(0, 0, 255));   // top left, to check the row order
    SelectObject(mem, old);
    DeleteObject(brush);
    DeleteDC(mem);
    ReleaseDC(0, screen);
    return bm;
}

TEST(Clipboard, BitmapBelongsToTheClipboardAndIsPublishedAsBmp) {
    ASSERT_TRUE(kHeadless);
    testutil::ScratchDir runtime;
    testutil::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    testutil::ScopedEnv session("VORN_SESSION", "clip" + std::to_string(getpid()));
    TestReset();
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);   // joins the session
    int objects = TestLiveObjects();
    HBITMAP first = MakeBitmap(4, 2, RGB(255, 0, 0));
    HBITMAP second = MakeBitmap(5, 3, RGB(0, 255, 0));
    EXPECT_FALSE(SetClipboardData(CF_BITMAP, first));   // not open
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_FALSE(OpenClipboard(0));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(CF_BITMAP, first), first);
    EXPECT_TRUE(CloseClipboard());
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_TRUE(EmptyClipboard());   // the first bitmap goes with it
    EXPECT_EQ(SetClipboardData(CF_BITMAP, second), second);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(TestLiveObjects(), objects + 1);
    std::string path = ClipboardFilePath();
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> bmp = testutil::ReadFile(path);
    ASSERT_EQ(bmp.size(), 54u + 16u * 3u);   // rows of 15 bytes padded to 16
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[18], 5);
    EXPECT_EQ(bmp[22], 3);
    EXPECT_EQ(bmp[28], 24);
    // Bottom-up: the top-left blue pixel is in the last row; green elsewhere (B,G,R).
    EXPECT_EQ(bmp[54 + 2 * 16 + 0], 255);
    EXPECT_EQ(bmp[54 + 2 * 16 + 2], 0);
    EXPECT_EQ(bmp[54 + 1], 255);
    EXPECT_EQ(bmp[54 + 2], 0);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(TestLiveObjects(), objects);
    EXPECT_TRUE(testutil::ReadFile(path).empty());
    TestReset();
}

HGLOBAL TextBlock(const char* text) {
    size_t n = std::strlen(text) + 1;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, DWORD(n));
    std::memcpy(GlobalLock(h), text, n);
    GlobalUnlock(h);
    return h;
}

TEST(Clipboard, TextBlockBelongsToTheClipboardUntilEmptied) {
    ASSERT_TRUE(kHeadless);
    TestReset();
    HGLOBAL first = TextBlock("first"), second = TextBlock("second");
    EXPECT_EQ(SetClipboardData(CF_TEXT, first), 0);   // not open
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    EXPECT_EQ(SetClipboardData(CF_TEXT, 0), 0);
    EXPECT_EQ(SetClipboardData(CF_TEXT, first), first);
    EXPECT_EQ(SetClipboardData(CF_TEXT, second), second);   // the first goes
    CloseClipboard();
    EXPECT_EQ(GlobalSize(first), 0u);
    EXPECT_EQ(GetClipboardData(CF_TEXT), second);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
    std::string text;
    ASSERT_TRUE(ClipboardText(&text));
    EXPECT_EQ(text, "second");
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(GlobalSize(second), 0u);
    EXPECT_EQ(GetClipboardData(CF_TEXT), 0);
    EXPECT_FALSE(ClipboardText(&text));
    TestReset();
}

}  // namespace
