// Driving VORNVIEW in process on the headless backend: a script of steps run
// whenever the program waits for input, a pump hook for acting part-way
// through a load, small image files, and looks at windows and pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "platform/commdlg.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/support/testutil.h"
#include "viewer/viewer.h"
#include "viewer/viewer_int.h"

namespace vh {

// Runs ViewerMain inside the test process and feeds it a script. RunViewer resets the platform,
// loads the steps into the Script shared through S() and installs two hooks; the idle hook takes
// one step per turn, and the pump hook runs whatever callable is set at that moment. Steps post
// commands and fill dialogs, while other helpers look up windows, titles and pixels. The file
// writers and BitmapPixels both deal in Rgb rows with the top row first, so what a test wrote,
// what the library loads and what a window shows can be compared directly.
inline const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

using Step = std::function<void()>;

struct Script {
    std::vector<Step> steps;
    size_t next = 0;
    std::function<void()> pump;   // called on every PeekMessage while set
};
// A static inside an inline function is one object for the whole program, so test sources that
// include this header share a single script.
inline Script& S() {
    static Script s;
    return s;
}
// Returns false once the steps are used up, which tells the idle hook's caller that the script has
// nothing more to do.
inline bool IdleTurn() {
    Script& s = S();
    if (s.next >= s.steps.size()) return false;
    // The step is copied and counted before it runs. If it makes the program wait again, as a
    // modal dialog does, the nested IdleTurn takes the following step instead of repeating this
    // one, and a step may also change the steps vector.
    Step step = s.steps[s.next++];
    step();
    return true;
}
inline void PumpTurn() {
    if (S().pump) {
        // Runs a copy, so that the hook may clear or replace S().pump while it is executing.
        auto f = S().pump;
        f();
    }
}

struct Counters {
    int blocks, objects, dcs, files;
};
inline Counters Count() { return Counters{KernelLiveBlocks(), TestLiveObjects(), TestLiveDCs(), KernelOpenFiles()}; }
// Uses EXPECT, not ASSERT, so one run reports each of the four counters that differs.
inline void ExpectSameCounters(const Counters& a, const Counters& b) {
    EXPECT_EQ(a.blocks, b.blocks) << "live blocks";
    EXPECT_EQ(a.objects, b.objects) << "live objects";
    EXPECT_EQ(a.dcs, b.dcs) << "live DCs";
    EXPECT_EQ(a.files, b.files) << "open files";
}

// Runs the viewer at the given depth until the script is used up; ViewerMain's result.
inline int RunViewer(int bits, std::vector<Step> steps) {
    TestReset();
    TestMessageBoxReset();
    TestSetDisplayBits(bits);
    // Script and index are in place before the hooks are installed, because the hooks read them
    // from their first call.
    S().steps = std::move(steps);
    S().next = 0;
    S().pump = nullptr;
    TestSetIdleHook(IdleTurn);
    TestSetPumpHook(PumpTurn);
    int r = ViewerMain(1, 0, const_cast<char*>(""), SW_SHOW);
    TestSetPumpHook(nullptr);
    TestSetIdleHook(nullptr);
    // Drops what the pump callable captured. The steps and the next index stay until the following
    // run, so a test can still compare S().next with the number of steps.
    S().pump = nullptr;
    return r;
}

inline std::vector<TestWindowInfo> WindowsOfClass(const char* cls) {
    std::vector<TestWindowInfo> out;
    for (const auto& w : TestWindowTree())
        if (w.class_name == cls) out.push_back(w);
    return out;
}
// A window that is not in the tree gives a default TestWindowInfo, not a failure.
inline TestWindowInfo Info(HWND h) {
    for (const auto& w : TestWindowTree())
        if (w.hwnd == h) return w;
    return TestWindowInfo{};
}
inline std::string Title(HWND h) {
    char t[300];
    GetWindowText(h, t, int(sizeof t));
    return t;
}
// The top-level window whose title is caption (a dialog), or 0.
inline HWND FindTop(const char* caption) {
    // #32770 is the system's class name for dialogs; a hidden dialog with the right caption is
    // passed over.
    for (const auto& w : TestWindowTree())
        if (w.class_name == "#32770" && w.title == caption && w.visible) return w.hwnd;
    return 0;
}
inline HWND LoadWindow() {
    auto v = WindowsOfClass(VIEWER_LOAD_CLASS);
    // With several load windows, the last one in TestWindowTree order is taken.
    return v.empty() ? 0 : v.back().hwnd;
}
inline HWND ViewWindow() {
    auto v = WindowsOfClass(VIEWER_VIEW_CLASS);
    return v.empty() ? 0 : v.back().hwnd;
}

// Posted, not sent: the step returns before the command runs, so a modal dialog opened by the
// command waits outside the step and the next step can work on it.
inline void Command(WORD id) { PostMessage(GetFrameWindow(), WM_COMMAND, id, 0); }

// Steps that open path through the file dialog of command id (111, 112, 129).
inline std::vector<Step> OpenSteps(WORD id, const std::string& path, int saveType = -1) {
    std::vector<Step> s;
    s.push_back([id] { Command(id); });
    // Captures by value, since the step runs long after OpenSteps has returned.
    s.push_back([path, saveType, id] {
        HWND dlg = FindTop(id == 129 ? "Save" : "Open");
        // A failed ASSERT leaves only this lambda; the later steps still run.
        ASSERT_NE(dlg, 0) << "no file dialog";
        if (saveType >= 0) {
            // CB_SETCURSEL sends no notification to the parent, so the CBN_SELCHANGE a user's
            // choice would cause is sent by hand on the next line.
            SendDlgItemMessage(dlg, 1136, CB_SETCURSEL, WPARAM(saveType), 0);
            SendMessage(dlg, WM_COMMAND, 1136, MAKELPARAM(WORD(int(GetDlgItem(dlg, 1136))), CBN_SELCHANGE));
        }
        // Set after the type, so the field holds path whatever the selection handler did to the
        // name.
        SetDlgItemText(dlg, 1152, path.c_str());
        PostMessage(dlg, WM_COMMAND, IDOK, 0);
    });
    return s;
}
// The source must be a different vector: insert does not allow a range taken from its own
// container.
inline void Append(std::vector<Step>* to, const std::vector<Step>& more) { to->insert(to->end(), more.begin(), more.end()); }

// ---- small files ----
struct Rgb {
    uint8_t r, g, b;
};
// Pixels top row first.
inline std::vector<Rgb> Pattern(int w, int h, int seed = 0) {
    // The values wrap at 256. With seed 0, the pixel at x = 1, y = 2 is (7, 10, 13); seed 10 makes
    // it (17, 40, 13), as the seed leaves blue alone.
    std::vector<Rgb> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = Rgb{uint8_t((x * 7 + seed) & 255), uint8_t((y * 5 + 3 * seed) & 255),
                                       uint8_t((x * y + 11) & 255)};
    return p;
}
// A 24-bit Targa, rows bottom first (topDown false) or top first.
inline void WriteTarga24(const std::string& path, int w, int h, const std::vector<Rgb>& px, bool topDown = false) {
    std::vector<uint8_t> f(18, 0);
    f[2] = 2;
    // Sizes are stored low byte first: a width of 300 becomes 44, then 1.
    f[12] = uint8_t(w);
    f[13] = uint8_t(w >> 8);
    f[14] = uint8_t(h);
    f[15] = uint8_t(h >> 8);
    f[16] = 24;
    // Bit 5 of the descriptor byte marks the first stored row as the top one; the row loop below
    // must agree with it.
    f[17] = topDown ? 0x20 : 0;
    for (int i = 0; i < h; ++i) {
        // Bottom first with h = 3 writes rows 2, 1, 0.
        int y = topDown ? i : h - 1 - i;
        for (int x = 0; x < w; ++x) {
            const Rgb& c = px[size_t(y) * w + x];
            f.push_back(c.b);
            f.push_back(c.g);
            f.push_back(c.r);
        }
    }
    testutil::WriteFile(path, f);
}
// An 8-bit colour-mapped Targa with a 256-entry map.
inline void WriteTarga8(const std::string& path, int w, int h, const std::vector<uint8_t>& idx,
                        const std::vector<Rgb>& map) {
    std::vector<uint8_t> f(18, 0);
    f[1] = 1;
    f[2] = 1;
    f[5] = 0;
    f[6] = 1;   // 256 entries
    f[7] = 24;
    f[12] = uint8_t(w);
    f[13] = uint8_t(w >> 8);
    f[14] = uint8_t(h);
    f[15] = uint8_t(h >> 8);
    f[16] = 8;
    // Marked top first, so idx can be appended as it stands; it must hold w * h bytes, and map at
    // least 256 entries.
    f[17] = 0x20;
    for (int i = 0; i < 256; ++i) {
        f.push_back(map[size_t(i)].b);
        f.push_back(map[size_t(i)].g);
        f.push_back(map[size_t(i)].r);
    }
    f.insert(f.end(), idx.begin(), idx.end());
    testutil::WriteFile(path, f);
}

inline Rgb PixelOf(HWND window, int x, int y) {
    COLORREF c = TestWindowPixel(window, x, y);
    return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)};
}
inline bool Same(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace vh

#include "codec/compress.h"
#include "codec/dfront.h"
#include "imagelib/bmp.h"
#include "imagelib/probe.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "imagelib/tiffwrite.h"

namespace vh {

// A 24-bit memory bitmap holding px (top row first).
inline void MakeBitmap24(BitmapHandle* bm, int w, int h, const std::vector<Rgb>& px) {
    std::memset(bm, 0, sizeof *bm);
    InitBitmapHandle(bm, int16_t(w), int16_t(h), 24);
    // A failed ASSERT returns from this function only; the caller goes on with a bitmap that has
    // no pixels.
    ASSERT_EQ(AllocateBitmap(bm, STORAGE_MEMORY), 1);
    bm->rowOrder = ROW_ORDER_TOP_DOWN;
    bm->colorOrder = COLOR_ORDER_BGR;
    std::vector<uint8_t> row(bm->rowBytes, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb& c = px[size_t(y) * w + x];
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
        PutBitmapRow(bm, row.data(), int16_t(y), bm->rowBytes);
    }
}

// Any bitmap the library filled, as RGB rows top first.
inline std::vector<Rgb> BitmapPixels(BitmapHandle* bm) {
    const int w = bm->width, h = bm->height, bits = bm->bitsPerPixel;
    std::vector<Rgb> out(size_t(w) * h);
    std::vector<uint8_t> row(bm->rowBytes + 4, 0);
    for (int r = 0; r < h; ++r) {
        GetBitmapRow(bm, row.data(), int16_t(r), bm->rowBytes);
        // Undoes bottom-up storage: with h = 3, stored row 0 goes to output row 2.
        const int y = (bm->rowOrder & ROW_ORDER_BOTTOM_UP) ? h - 1 - r : r;
        for (int x = 0; x < w; ++x) {
            Rgb c{};
            if (bits >= 24) {
                const uint8_t* p = &row[size_t(x) * (bits / 8)];
                c = bm->colorOrder == COLOR_ORDER_RGB ? Rgb{p[0], p[1], p[2]} : Rgb{p[2], p[1], p[0]};
            } else if (bits == 16) {
                uint16_t v = uint16_t(row[2 * x] | (row[2 * x + 1] << 8));
                // Five bits per channel, shifted up without filling the low bits, so full
                // intensity reads 248 and not 255. For example 0x7C00 gives b = 248, which is red
                // in BGR order.
                uint8_t a = uint8_t((v & 31) << 3), g = uint8_t(((v >> 5) & 31) << 3), b = uint8_t(((v >> 10) & 31) << 3);
                c = bm->colorOrder == COLOR_ORDER_RGB ? Rgb{a, g, b} : Rgb{b, g, a};
            } else {
                // In 4-bit rows the even pixel is the high half: byte 0x3A gives 3, then 10.
                // Depths other than 8 and 4 are read as 1-bit, leftmost pixel in bit 7, so x = 10
                // is bit 5 of byte 1.
                int index = bits == 8 ? row[x]
                            : bits == 4 ? ((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4)
                                        : (row[x / 8] >> (7 - x % 8)) & 1;
                const RgbQuad& q = bm->colorTable[index];
                c = Rgb{q.red, q.green, q.blue};
            }
            out[size_t(y) * w + x] = c;
        }
    }
    return out;
}

// The library's own loading of a file, as RGB rows top first.
inline bool LibraryPixels(const std::string& path, std::vector<Rgb>* px, int* w, int* h) {
    ImageFileInfo info{};
    if (GetFileInfo(path.c_str(), &info) != 1) return false;
    BitmapHandle bm;
    std::memset(&bm, 0, sizeof bm);
    // Stays in force for a format without a case below, which then ends as a failed load.
    int16_t r = ERR_FORMAT;
    const char* p = path.c_str();
    switch (info.format) {
    case FORMAT_TARGA: r = LoadTargaImage(p, &bm, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0); break;
    case FORMAT_TIFF: r = LoadTiffImage(p, &bm, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0); break;
    case FORMAT_BMP: r = LoadBmpImage(p, &bm, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0); break;
    case FORMAT_PCX: r = LoadPcxImage(p, &bm, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0); break;
    case FORMAT_GIF: r = LoadGifImage(p, &bm, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0); break;
    case FORMAT_VORN:
    case FORMAT_JFIF:
    case FORMAT_JTIF:
        // Unlike the loaders, DecompressToBitmap is given a handle that already carries size and
        // depth.
        InitBitmapHandle(&bm, info.width, info.height, 24);
        r = DecompressToBitmap(p, &bm, 0);
        break;
    default: break;
    }
    // Zero and negative codes both count as failure; px, w and h are then left untouched.
    if (r < 1) {
        FreeBitmap(&bm);
        return false;
    }
    LockBitmap(&bm);
    *px = BitmapPixels(&bm);
    *w = bm.width;
    *h = bm.height;
    UnlockBitmap(&bm);
    FreeBitmap(&bm);
    return true;
}

// The largest difference in one channel, not a sum: (10, 20, 30) against (12, 15, 30) gives 5.
inline int MaxDiff(const Rgb& a, const Rgb& b) {
    int d = std::abs(int(a.r) - b.r);
    d = std::max(d, std::abs(int(a.g) - b.g));
    return std::max(d, std::abs(int(a.b) - b.b));
}

}  // namespace vh
