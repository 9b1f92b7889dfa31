// The clipboard: ownership of the handed-over bitmap and text, the bitmap's
// BMP form, and the session's clipboard file. The desktop's clipboard, where
// there is one, is the backend's.
#include "platform/clipboard.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/kernel.h"
#include "platform/link.h"
#include "platform/wnd.h"

namespace {
HWND g_open_by = 0;
bool g_open = false;
HBITMAP g_bitmap = 0;
HGLOBAL g_text = 0;
bool g_text_foreign = false;   // g_text is a copy of another client's text

void put16(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    (*v)[at] = uint8_t(x);
    (*v)[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}

// The text of a global block up to its first NUL.
std::string block_text(HGLOBAL h) {
    DWORD size = GlobalSize(h);
    const char* p = static_cast<const char*>(GlobalLock(h));
    if (p == nullptr) return std::string();
    std::string t(p, strnlen(p, size));
    GlobalUnlock(h);
    return t;
}

HGLOBAL text_block(const std::string& t) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, DWORD(t.size() + 1));
    char* p = h ? static_cast<char*>(GlobalLock(h)) : nullptr;
    if (p == nullptr) {
        if (h) GlobalFree(h);
        return 0;
    }
    std::memcpy(p, t.c_str(), t.size() + 1);
    GlobalUnlock(h);
    return h;
}

void drop_text() {
    if (g_text) GlobalFree(g_text);
    g_text = 0;
    g_text_foreign = false;
}

void clipboard_publish() {
    const Backend* b = ActiveBackend();
    if ((g_bitmap || (g_text && !g_text_foreign)) && b && b->clipboard_claim) b->clipboard_claim();
    std::string path = ClipboardFilePath();
    if (path.empty()) return;
    std::vector<uint8_t> bmp;
    if (!ClipboardBmp(&bmp)) {
        unlink(path.c_str());
        return;
    }
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return;
    bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

// Text another client holds on the desktop's clipboard, kept as a block of ours.
HGLOBAL foreign_text() {
    const Backend* b = ActiveBackend();
    std::string t;
    if (b == nullptr || b->clipboard_text == nullptr || !b->clipboard_text(&t)) return 0;
    if (g_text && g_text_foreign && block_text(g_text) == t) return g_text;
    drop_text();
    g_text = text_block(t);
    g_text_foreign = g_text != 0;
    return g_text;
}
}  // namespace

BOOL OpenClipboard(HWND owner) {
    if (g_open) return FALSE;
    g_open = true;
    g_open_by = owner;
    return TRUE;
}

BOOL CloseClipboard() {
    if (!g_open) return FALSE;
    g_open = false;
    clipboard_publish();
    return TRUE;
}

BOOL EmptyClipboard() {
    if (!g_open) return FALSE;
    if (g_bitmap) DeleteObject(g_bitmap);
    g_bitmap = 0;
    drop_text();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    if (!g_open) return 0;
    if (format == CF_TEXT) {
        if (GlobalSize(data) == 0) return 0;
        if (g_text != data) drop_text();
        g_text = data;   // the clipboard's from now on
        g_text_foreign = false;
        return data;
    }
    if (format != CF_BITMAP || GdiObj(data, OBJ_BITMAP) == nullptr) return 0;
    if (g_bitmap && g_bitmap != data) DeleteObject(g_bitmap);
    g_bitmap = data;   // the clipboard's from now on
    return data;
}

HANDLE GetClipboardData(UINT format) {
    if (format == CF_TEXT) return g_text && !g_text_foreign ? g_text : foreign_text();
    return format == CF_BITMAP && GdiObj(g_bitmap, OBJ_BITMAP) ? g_bitmap : 0;
}

BOOL IsClipboardFormatAvailable(UINT format) { return GetClipboardData(format) != 0; }

bool ClipboardText(std::string* out) {
    if (g_text == 0 || g_text_foreign) return false;
    *out = block_text(g_text);
    return true;
}

void ClipboardLost() {
    if (g_bitmap) DeleteObject(g_bitmap);
    g_bitmap = 0;
    if (!g_text_foreign) drop_text();
}

bool ClipboardBmp(std::vector<uint8_t>* out) {
    GdiObject* b = GdiObj(g_bitmap, OBJ_BITMAP);
    if (b == nullptr || !b->bits || b->bits->width <= 0 || b->bits->height <= 0) return false;
    const Surface* s = b->bits.get();
    uint32_t w = uint32_t(s->width), h = uint32_t(s->height);
    uint32_t stride = (w * 3 + 3) & ~3u;
    uint64_t image = uint64_t(stride) * h;
    if (image > 256u * 1024 * 1024) return false;
    out->assign(54 + size_t(image), 0);
    (*out)[0] = 'B';
    (*out)[1] = 'M';
    put32(out, 2, uint32_t(54 + image));
    put32(out, 10, 54);
    put32(out, 14, 40);
    put32(out, 18, w);
    put32(out, 22, h);
    put16(out, 26, 1);
    put16(out, 28, 24);
    put32(out, 34, uint32_t(image));
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = out->data() + 54 + size_t(h - 1 - y) * stride;   // bottom-up
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = SurfaceGet(s, int(x), int(y));
            COLORREF c = b->mono ? (v ? RGB(255, 255, 255) : 0) : DevicePixelToRgb(v);
            row[x * 3] = GetBValue(c);
            row[x * 3 + 1] = GetGValue(c);
            row[x * 3 + 2] = GetRValue(c);
        }
    }
    return true;
}

std::string ClipboardFilePath() {
    std::string dir = LinkDirectory();
    return dir.empty() ? std::string() : dir + "/clipboard.bmp";
}
