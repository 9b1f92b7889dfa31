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
HWND s_open_by = 0;
bool s_open = false;
// Owned by the clipboard once set: it is deleted here when replaced, emptied or lost, so the giver
// must not delete it.
HBITMAP s_bitmap = 0;
HGLOBAL s_text = 0;
bool s_text_foreign = false;   // s_text is a copy of another client's text

// Little-endian, as BMP fields are. The vector must already reach at + 1, as nothing is grown
// here.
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
    // The block size bounds the search, so text without a terminating NUL does not run past the
    // block.
    std::string t(p, strnlen(p, size));
    GlobalUnlock(h);
    return t;
}

HGLOBAL text_block(const std::string& t) {
    // One byte more than the text for the NUL, which c_str() supplies to the copy below.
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
    if (s_text) GlobalFree(s_text);
    s_text = 0;
    s_text_foreign = false;
}

void clipboard_publish() {
    const Backend* b = ActiveBackend();
    // Only content of our own is claimed. Claiming for a copied foreign text would take the
    // desktop's clipboard away from the client that holds it.
    if ((s_bitmap || (s_text && !s_text_foreign)) && b && b->clipboard_claim) b->clipboard_claim();
    std::string path = ClipboardFilePath();
    if (path.empty()) return;
    std::vector<uint8_t> bmp;
    // Without a bitmap the session file is removed, so no earlier picture remains to be read.
    if (!ClipboardBmp(&bmp)) {
        unlink(path.c_str());
        return;
    }
    // Written beside the target and then renamed over it, so a reader sees either the old file or
    // the complete new one.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return;
    bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
    // fclose comes first in the expression so that the file is closed even after a short write;
    // its result counts because buffered data may fail only then.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

// Text another client holds on the desktop's clipboard, kept as a block of ours.
HGLOBAL foreign_text() {
    const Backend* b = ActiveBackend();
    std::string t;
    if (b == nullptr || b->clipboard_text == nullptr || !b->clipboard_text(&t)) return 0;
    // Unchanged text keeps its block, so a handle given out earlier stays valid across repeated
    // queries.
    if (s_text && s_text_foreign && block_text(s_text) == t) return s_text;
    // GetClipboardData comes here only when there is no text of our own, so this frees at most an
    // older foreign copy.
    drop_text();
    s_text = text_block(t);
    s_text_foreign = s_text != 0;
    return s_text;
}
}  // namespace

BOOL OpenClipboard(HWND owner) {
    // One opener at a time: a second call fails until CloseClipboard, even for the same window.
    if (s_open) return FALSE;
    s_open = true;
    s_open_by = owner;
    return TRUE;
}

BOOL CloseClipboard() {
    if (!s_open) return FALSE;
    s_open = false;
    // Publishing waits for the close, so emptying and setting several formats results in one claim
    // and one file write.
    clipboard_publish();
    return TRUE;
}

BOOL EmptyClipboard() {
    if (!s_open) return FALSE;
    if (s_bitmap) DeleteObject(s_bitmap);
    s_bitmap = 0;
    drop_text();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    if (!s_open) return 0;
    if (format == CF_TEXT) {
        if (GlobalSize(data) == 0) return 0;
        // Setting the same handle again must not free the block that is about to be kept.
        if (s_text != data) drop_text();
        s_text = data;   // the clipboard's from now on
        s_text_foreign = false;
        return data;
    }
    if (format != CF_BITMAP || GdiObj(data, OBJ_BITMAP) == nullptr) return 0;
    if (s_bitmap && s_bitmap != data) DeleteObject(s_bitmap);
    s_bitmap = data;   // the clipboard's from now on
    return data;
}

HANDLE GetClipboardData(UINT format) {
    // Our own text takes precedence; otherwise the desktop's clipboard is asked on each call.
    if (format == CF_TEXT) return s_text && !s_text_foreign ? s_text : foreign_text();
    return format == CF_BITMAP && GdiObj(s_bitmap, OBJ_BITMAP) ? s_bitmap : 0;
}

// For text this can fetch and store a foreign copy, so the query may replace the block of an
// earlier one.
BOOL IsClipboardFormatAvailable(UINT format) { return GetClipboardData(format) != 0; }

bool ClipboardText(std::string* out) {
    // Offers only text of our own, so a foreign copy is not handed back as if it were ours.
    if (s_text == 0 || s_text_foreign) return false;
    *out = block_text(s_text);
    return true;
}

void ClipboardLost() {
    if (s_bitmap) DeleteObject(s_bitmap);
    s_bitmap = 0;
    // A foreign copy is left for foreign_text to compare and replace.
    if (!s_text_foreign) drop_text();
}

bool ClipboardBmp(std::vector<uint8_t>* out) {
    GdiObject* b = GdiObj(s_bitmap, OBJ_BITMAP);
    if (b == nullptr || !b->bits || b->bits->width <= 0 || b->bits->height <= 0) return false;
    const Surface* s = b->bits.get();
    uint32_t w = uint32_t(s->width), h = uint32_t(s->height);
    // Three bytes a pixel, rounded up to a multiple of 4: width 5 gives (15 + 3) & ~3 = 16.
    uint32_t stride = (w * 3 + 3) & ~3u;
    uint64_t image = uint64_t(stride) * h;
    // The size is computed in 64 bits and capped at 256 MiB, so the 32-bit size fields below
    // cannot overflow.
    if (image > 256u * 1024 * 1024) return false;
    // The headers take 14 + 40 = 54 bytes. Zero filling also sets the row padding and the header
    // fields not written below.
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
        // The surface's top row goes to the end of the file: with h = 3, row 0 is stored as the
        // third row.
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
    // An empty result tells clipboard_publish that there is no session directory to write to.
    return dir.empty() ? std::string() : dir + "/clipboard.bmp";
}
