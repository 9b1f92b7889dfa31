// The emulated display, surfaces, GDI objects and device contexts.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/wnd.h"

// The 20 static colours of the palette device: system entries 0-9 and 246-255.
const PALETTEENTRY kStaticColours[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};
// The 16 colours of the 4-bit device in index order.
const PALETTEENTRY kSixteenColours[16] = {
    {0, 0, 0, 0},     {128, 0, 0, 0}, {0, 128, 0, 0}, {128, 128, 0, 0}, {0, 0, 128, 0},   {128, 0, 128, 0},
    {0, 128, 128, 0}, {192, 192, 192, 0}, {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},
    {255, 255, 0, 0}, {0, 0, 255, 0}, {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0},
};

namespace {

// 0 until display_init has run, which makes it the run-once flag as well as the depth. Afterwards
// it is 24, 8 or 4.
int s_bits = 0;
int s_screen_w = 0, s_screen_h = 0;
SystemPalette s_private_sys;
// Points at the private palette until a shared one is mapped, so it is never null. Without sharing
// s_sys_fd stays -1 and SysPaletteLock does nothing.
SystemPalette* s_sys_ptr = &s_private_sys;
int s_sys_fd = -1;

// Entries 0 to 9 and 246 to 255 are fixed and marked used; 246 takes static colour 10 and 255
// takes 19. The rest are black, unowned and free. For the shared palette the caller must hold the
// lock, as other processes use the same memory.
void display_reset_palette(SystemPalette* sp) {
    sp->magic = 0x56535950;   // "VSYP"
    for (int i = 0; i < 256; ++i) {
        bool fixed = i < 10 || i >= 246;
        sp->entries[i] = fixed ? kStaticColours[i < 10 ? i : i - 236] : PALETTEENTRY{0, 0, 0, 0};
        sp->owner[i] = 0;
        sp->owner_process[i] = 0;
        sp->used[i] = fixed;
    }
    std::memcpy(sp->previous, sp->entries, sizeof sp->entries);
    sp->writer = int32_t(::getpid());
    ++sp->epoch;
}

// The session's shared system palette, when a session is named.
void display_share_palette() {
    // Each failure returns early and leaves s_sys_ptr on the private palette. A program without a
    // session, or one whose file cannot be opened, sized or mapped, thus still runs with a palette
    // of its own.
    const char* session = std::getenv("VORN_SESSION");
    if (session == nullptr || *session == 0) return;
    std::string name;
    // The session becomes part of a file name: a character that is not a letter or digit turns
    // into an underscore, and 64 characters are the limit. "a/b" gives "a_b", which adds no
    // directory to the path.
    for (const char* c = session; *c && name.size() < 64; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(run && *run ? run : "/tmp") + "/vorn-" + std::to_string(::getuid()) + "-" + name + ".pal";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    // The lock taken above covers the size check, the growth and the reset. Of two processes
    // starting together, the second waits for it, then finds a file of full size with the magic
    // set and leaves the contents alone.
    struct stat st;
    bool fresh = ::fstat(fd, &st) == 0 && st.st_size < off_t(sizeof(SystemPalette));
    if (fresh && ::ftruncate(fd, sizeof(SystemPalette)) != 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return;
    }
    void* m = ::mmap(nullptr, sizeof(SystemPalette), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return;
    }
    s_sys_ptr = static_cast<SystemPalette*>(m);
    // A file that has just been grown holds zeros and needs the reset. The magic test does the
    // same for one of full size that does not hold a palette.
    if (fresh || s_sys_ptr->magic != 0x56535950) display_reset_palette(s_sys_ptr);
    ::flock(fd, LOCK_UN);
    // Kept open because SysPaletteLock locks through this descriptor; the mapping alone would not
    // need it.
    s_sys_fd = fd;
}
std::unique_ptr<Surface> s_desktop_surface;

// One slot for each 16-bit value, so a handle indexes the table without a range check. An empty
// slot is a free handle, and slot 0 stays empty because 0 stands for failure.
std::vector<std::unique_ptr<GdiObject>> s_objects(65536);
uint16_t s_last_object = 0;
std::vector<std::unique_ptr<DeviceContext>> s_dcs(65536);
uint16_t s_last_dc = 0;
// The handles in use, so that a window's end visits its few DCs and not
// every slot (a dialog's end destroys dozens of windows).
std::vector<uint16_t> s_live_dcs;
// Position of each live handle in s_live_dcs, so that s_live_dcs[s_live_dc_at[h]] == h. Entries of
// handles not in use are stale and must not be relied on.
std::vector<uint32_t> s_live_dc_at(65536);

void dc_track(uint16_t h) {
    s_live_dc_at[h] = uint32_t(s_live_dcs.size());
    s_live_dcs.push_back(h);
}

// Removes the handle in constant time by moving the last one into its place. From 70, 71, 72,
// freeing 70 leaves 72, 71 and records position 0 for 72. The handle must be live, and its
// selections must be released first, since the DC is destroyed here.
void dc_free(HDC dc) {
    const uint16_t h = uint16_t(dc);
    const uint32_t at = s_live_dc_at[h];
    s_live_dcs[at] = s_live_dcs.back();
    s_live_dc_at[s_live_dcs[at]] = at;
    s_live_dcs.pop_back();
    s_dcs[h].reset();
}
HGDIOBJ s_stock[17];
HBRUSH s_sys_brushes[COLOR_COUNT];

void display_init() {
    // A depth of 8 or 4 is taken from the environment; anything else, including text that is not a
    // number, gives 24.
    if (s_bits) return;
    const char* b = std::getenv("VORN_DISPLAY_BITS");
    int bits = b ? std::atoi(b) : 24;
    s_bits = (bits == 8 || bits == 4) ? bits : 24;
    s_screen_w = 1024;
    s_screen_h = 768;
    // Under X the emulated screen is the X screen.
    int xw = 0, xh = 0;
    if (ActiveBackend() == X11Backend() && X11ScreenSize(&xw, &xh) && xw >= 320 && xh >= 200) {
        s_screen_w = std::min(xw, 8192);
        s_screen_h = std::min(xh, 8192);
    }
    if (const char* s = std::getenv("VORN_SCREEN")) {
        int w = 0, h = 0;
        // This setting comes last and so overrides the X screen's size. It is ignored as a whole
        // when it does not parse or is out of range, whereas a larger X screen is cut to 8192. The
        // bound keeps screen coordinates well within RECT's 16-bit fields.
        if (std::sscanf(s, "%dx%d", &w, &h) == 2 && w >= 320 && h >= 200 && w <= 8192 && h <= 8192) {
            s_screen_w = w;
            s_screen_h = h;
        }
    }
    // Done before sharing is tried, so that the private palette is ready if that fails.
    display_reset_palette(&s_private_sys);
    display_share_palette();
}

uint16_t gdi_new_handle(uint16_t* last, bool (*in_use)(uint16_t)) {
    // Small values are left free: class brushes name system colours as COLOR_x + 1.
    for (int tries = 0; tries < 4; ++tries) {
        // A value below 64 is turned down and the cursor moved to 63, so that the next try starts
        // beyond the reserved values. A 0 means there is no handle to give and is passed on at
        // once.
        uint16_t h = PlatformNextHandle(last, in_use);
        if (h >= 64) return h;
        if (h == 0) return 0;
        *last = 63;
    }
    return 0;
}

// Takes ownership. With no handle free the object is destroyed on return and the result is 0,
// which the Create functions pass straight on to their callers.
HGDIOBJ gdi_add(std::unique_ptr<GdiObject> o) {
    uint16_t h = gdi_new_handle(&s_last_object, [](uint16_t v) { return s_objects[v] != nullptr; });
    if (h == 0) return 0;
    o->self = h;
    s_objects[h] = std::move(o);
    return h;
}

// All stock objects are made together on the first call, and slot 0, the white brush, tells
// whether that has happened. Their stock flag makes DeleteObject refuse them.
HGDIOBJ gdi_stock(int index) {
    if (s_stock[0] == 0) {
        // A brush's style is 1 for the null brush; a pen's is its PS_ style.
        auto stock = [](GdiKind kind, COLORREF c, int style) {
            auto o = std::make_unique<GdiObject>();
            o->kind = kind;
            o->colour = c;
            o->style = style;
            o->stock = true;
            return gdi_add(std::move(o));
        };
        auto brush = [&](COLORREF c, int null_brush) { return stock(OBJ_BRUSH, c, null_brush); };
        auto pen = [&](COLORREF c, int style) { return stock(OBJ_PEN, c, style); };
        s_stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), 0);
        s_stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), 0);
        s_stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), 0);
        s_stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), 0);
        s_stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), 0);
        s_stock[NULL_BRUSH] = brush(0, 1);
        s_stock[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
        s_stock[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
        s_stock[NULL_PEN] = pen(0, PS_NULL);
        for (int f : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT, SYSTEM_FIXED_FONT}) {
            auto o = std::make_unique<GdiObject>();
            o->kind = OBJ_FONT;
            o->stock = true;
            std::strcpy(o->logfont.lfFaceName, "System");
            s_stock[f] = gdi_add(std::move(o));
        }
        auto pal = std::make_unique<GdiObject>();
        pal->kind = OBJ_PALETTE;
        pal->stock = true;
        for (int i = 0; i < 20; ++i) {
            pal->palette.entries.push_back(kStaticColours[i]);
            // Ties each entry to its fixed device pixel: entry 9 to 9, entry 10 to 246 and entry
            // 19 to 255. These pixels do not depend on what else is realised, so the palette can
            // be marked realised from the start.
            pal->palette.map.push_back(uint8_t(i < 10 ? i : 236 + i));
        }
        pal->palette.realised = true;
        s_stock[DEFAULT_PALETTE] = gdi_add(std::move(pal));
    }
    return index >= 0 && index <= 16 ? s_stock[index] : 0;
}

DeviceContext* gdi_new_dc(DcKind kind, HWND hwnd) {
    // Fills s_stock before it is read directly below.
    gdi_stock(0);
    uint16_t h = gdi_new_handle(&s_last_dc, [](uint16_t v) { return s_dcs[v] != nullptr; });
    if (h == 0) return nullptr;
    auto dc = std::make_unique<DeviceContext>();
    dc->self = h;
    dc->kind = kind;
    dc->hwnd = hwnd;
    dc->brush = s_stock[WHITE_BRUSH];
    dc->pen = s_stock[BLACK_PEN];
    dc->font = s_stock[SYSTEM_FONT];
    dc->palette = s_stock[DEFAULT_PALETTE];
    // Each selection is counted, which keeps DeleteObject from removing an object still in use by
    // a DC. gdi_release_selection takes the counts back and must run before dc_free.
    for (HGDIOBJ o : {dc->brush, dc->pen, dc->font, dc->palette}) s_objects[o]->selected++;
    DeviceContext* raw = dc.get();
    s_dcs[h] = std::move(dc);
    dc_track(h);
    return raw;
}

void gdi_release_selection(DeviceContext* dc) {
    for (HGDIOBJ o : {HGDIOBJ(dc->brush), HGDIOBJ(dc->pen), HGDIOBJ(dc->font), HGDIOBJ(dc->palette), HGDIOBJ(dc->bitmap)})
        if (o && s_objects[o]) s_objects[o]->selected--;
}

ClipRegion gdi_full(const Surface* s) { return ClipRegion{RECT{0, 0, int16_t(s->width), int16_t(s->height)}}; }

void gdi_apply_clips(DeviceContext* dc, Target* t) {
    // Clips are kept in the DC's own coordinates and are shifted into the surface's here. With ox
    // 4 and oy 24, a clip from 0,0 to 10,10 becomes 4,24 to 14,34. When both clips are set, their
    // intersection counts.
    if (dc->has_paint_clip) {
        RECT r = dc->paint_clip;
        OffsetRect(&r, t->ox, t->oy);
        RegionIntersect(&t->clip, r);
    }
    if (dc->has_user_clip) {
        RECT r = dc->user_clip;
        OffsetRect(&r, t->ox, t->oy);
        RegionIntersect(&t->clip, r);
    }
}

}  // namespace

// ---- display -----------------------------------------------------------------------------------
int DisplayBits() { display_init(); return s_bits; }
// The 4-bit device also stores a whole byte for each pixel and uses its low half. Packing two
// pixels to a byte is left to GetBitmapBits.
int DisplayBytes() { return DisplayBits() == 24 ? 3 : 1; }
int ScreenWidth() { display_init(); return s_screen_w; }
int ScreenHeight() { display_init(); return s_screen_h; }
SystemPalette* SysPalette() { display_init(); return s_sys_ptr; }

void SysPaletteLock(bool lock) {
    if (s_sys_fd >= 0) ::flock(s_sys_fd, lock ? LOCK_EX : LOCK_UN);
}
uint32_t GdiPixelMask() { return DisplayBits() == 24 ? 0xFFFFFF : DisplayBits() == 8 ? 0xFF : 0x0F; }

// Made on first use in the depth then set. DisplaySetBits drops it, so that the next call builds
// one with the new pixel size.
Surface* DesktopSurface() {
    if (!s_desktop_surface) {
        s_desktop_surface = std::make_unique<Surface>();
        SurfaceInit(s_desktop_surface.get(), ScreenWidth(), ScreenHeight(), DisplayBytes());
        SurfaceFill(s_desktop_surface.get(), RECT{0, 0, int16_t(ScreenWidth()), int16_t(ScreenHeight())},
                    DeviceNearest(GetSysColor(COLOR_BACKGROUND)));
    }
    return s_desktop_surface.get();
}

// Test hook: another display depth, taken before any window exists.
bool DisplaySetBits(int bits) {
    if (bits != 24 && bits != 8 && bits != 4) return false;
    // Window surfaces hold pixels of the old size, so the change is refused while a top-level
    // window exists.
    for (HWND t : WndTopLevels()) if (IsWindow(t)) return false;
    // Must come before s_bits is set: a nonzero s_bits makes display_init return at once, and the
    // screen size would stay 0.
    display_init();
    s_bits = bits;
    s_desktop_surface.reset();
    SysPaletteLock(true);
    display_reset_palette(s_sys_ptr);
    SysPaletteLock(false);
    GdiPaletteChanged();
    GdiResetDisplay();
    return true;
}

COLORREF DevicePixelToRgb(uint32_t pixel) {
    // A 24-bit pixel is the COLORREF itself. On the 8-bit device the answer comes from the present
    // system palette, so the same pixel can give another colour later.
    if (DisplayBits() == 24) return pixel & 0xFFFFFF;
    const PALETTEENTRY& e = DisplayBits() == 8 ? s_sys_ptr->entries[pixel & 0xFF] : kSixteenColours[pixel & 15];
    return RGB(e.peRed, e.peGreen, e.peBlue);
}

namespace {
// The squared distance is enough for comparing, so no root is taken. Its largest value is 3 * 255
// * 255 = 195075, well under the 1 << 30 that the searches start from.
int gdi_distance(const PALETTEENTRY& e, COLORREF c) {
    int dr = int(e.peRed) - GetRValue(c), dg = int(e.peGreen) - GetGValue(c), db = int(e.peBlue) - GetBValue(c);
    return dr * dr + dg * dg + db * db;
}
}  // namespace

uint32_t DeviceNearest(COLORREF colour) {
    colour &= 0xFFFFFF;
    if (DisplayBits() == 24) return colour;
    if (DisplayBits() == 4) {
        int best = 0, bd = 1 << 30;
        for (int i = 0; i < 16; ++i) {
            int d = gdi_distance(kSixteenColours[i], colour);
            if (d < bd) { bd = d; best = i; }
        }
        return uint32_t(best);
    }
    // The search covers just the static colours, because their pixels keep their meaning when
    // palettes are realised. RGB(120, 120, 120) is closest to entry 12 and gives pixel 248. On a
    // tie the lower index wins.
    int best = 0, bd = 1 << 30;
    for (int i = 0; i < 20; ++i) {
        int d = gdi_distance(kStaticColours[i], colour);
        if (d < bd) { bd = d; best = i; }
    }
    return uint32_t(best < 10 ? best : best + 236);
}

// ---- surfaces -------------------------------------------------------------------------------------------
void SurfaceInit(Surface* s, int width, int height, int bytes) {
    s->width = std::max(width, 0);
    s->height = std::max(height, 0);
    s->bytes = bytes;
    // Rows follow each other without padding, unlike the word-aligned rows that GetBitmapBits
    // hands out. Pixels start at 0, earlier contents are lost and the whole surface is marked
    // dirty.
    s->stride = s->width * bytes;
    s->pixels.assign(size_t(s->stride) * size_t(s->height), 0);
    s->dirty = RECT{0, 0, int16_t(s->width), int16_t(s->height)};
}

void SurfaceResize(Surface* s, int width, int height) {
    Surface n;
    SurfaceInit(&n, width, height, s->bytes);
    // Keeps the part common to both sizes, from the top left corner. Added area stays 0, and the
    // new surface is dirty throughout.
    int w = std::min(width, s->width), h = std::min(height, s->height);
    for (int y = 0; y < h; ++y)
        std::memcpy(&n.pixels[size_t(y) * n.stride], &s->pixels[size_t(y) * s->stride], size_t(w) * s->bytes);
    *s = std::move(n);
}

void SurfaceMarkDirty(Surface* s, const RECT& r) { UnionRect(&s->dirty, &s->dirty, &r); }

uint32_t SurfaceGet(const Surface* s, int x, int y) {
    if (x < 0 || y < 0 || x >= s->width || y >= s->height) return 0;
    const uint8_t* p = &s->pixels[size_t(y) * s->stride + size_t(x) * s->bytes];
    // Memory order is blue, green, red, while the value has red in its low byte like a COLORREF:
    // the bytes 10 20 30 in hex give 0x102030.
    if (s->bytes == 3) return uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
    return p[0];
}

// Points outside the surface are ignored. Unlike SurfaceFill this does not touch dirty, so the
// caller has to use SurfaceMarkDirty.
void SurfacePut(Surface* s, int x, int y, uint32_t pixel) {
    if (x < 0 || y < 0 || x >= s->width || y >= s->height) return;
    uint8_t* p = &s->pixels[size_t(y) * s->stride + size_t(x) * s->bytes];
    if (s->bytes == 3) {
        p[0] = uint8_t(pixel >> 16);
        p[1] = uint8_t(pixel >> 8);
        p[2] = uint8_t(pixel);
    } else {
        p[0] = uint8_t(pixel);
    }
}

void SurfaceFill(Surface* s, const RECT& r0, uint32_t pixel) {
    RECT all{0, 0, int16_t(s->width), int16_t(s->height)}, r;
    // Clips to the surface first, as the rows below are written without further checks. A
    // rectangle wholly outside changes nothing, not even dirty.
    if (!IntersectRect(&r, &r0, &all)) return;
    for (int y = r.top; y < r.bottom; ++y) {
        uint8_t* p = &s->pixels[size_t(y) * s->stride + size_t(r.left) * s->bytes];
        if (s->bytes == 1) {
            std::memset(p, int(pixel & 0xFF), size_t(r.right - r.left));
        } else {
            for (int x = r.left; x < r.right; ++x, p += 3) {
                p[0] = uint8_t(pixel >> 16);
                p[1] = uint8_t(pixel >> 8);
                p[2] = uint8_t(pixel);
            }
        }
    }
    SurfaceMarkDirty(s, r);
}

HGDIOBJ GdiAddObject(std::unique_ptr<GdiObject> object) { return gdi_add(std::move(object)); }

// ---- objects ------------------------------------------------------------------------------------------------
GdiObject* GdiObj(HGDIOBJ h, GdiKind kind) {
    // The result is null for handle 0, for a free slot and for an object of another kind, so one
    // test by the caller covers all three. OBJ_NONE accepts any kind.
    if (h == 0) return nullptr;
    GdiObject* o = s_objects[h].get();
    return o && (kind == OBJ_NONE || o->kind == kind) ? o : nullptr;
}

HGDIOBJ GetStockObject(int index) { return gdi_stock(index); }

HBRUSH CreateSolidBrush(COLORREF colour) {
    auto o = std::make_unique<GdiObject>();
    o->kind = OBJ_BRUSH;
    o->colour = colour;
    return gdi_add(std::move(o));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    auto o = std::make_unique<GdiObject>();
    o->kind = OBJ_PEN;
    o->colour = colour;
    o->style = style;
    o->width = std::max(1, width);
    return gdi_add(std::move(o));
}

HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= COLOR_COUNT) return 0;
    // Made when first asked for, and again if the handle no longer names a brush. The stock flag
    // set below stops a caller's DeleteObject from removing a brush that others share.
    if (s_sys_brushes[index] == 0 || GdiObj(s_sys_brushes[index], OBJ_BRUSH) == nullptr) {
        s_sys_brushes[index] = CreateSolidBrush(GetSysColor(index));
        if (GdiObject* o = GdiObj(s_sys_brushes[index], OBJ_BRUSH)) o->stock = true;
    }
    return s_sys_brushes[index];
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
    // Computed in 64 bits because the product can exceed an int. The limit is 2^28 bytes: 16384 by
    // 16384 just fits at one byte per pixel and is refused at three.
    if (uint64_t(width) * uint64_t(height) * uint64_t(DisplayBytes()) > (uint64_t(1) << 28)) return 0;
    DeviceContext* d = GdiDC(dc);
    GdiObject* cur = d ? GdiObj(d->bitmap, OBJ_BITMAP) : nullptr;
    auto o = std::make_unique<GdiObject>();
    o->kind = OBJ_BITMAP;
    o->bits = std::make_unique<Surface>();
    // Compatible with a memory DC holding a monochrome bitmap means monochrome.
    o->mono = cur && cur->mono;
    SurfaceInit(o->bits.get(), width, height, o->mono ? 1 : DisplayBytes());
    return gdi_add(std::move(o));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits, const void* data) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
    bool mono = planes * bits == 1;
    // Pixels are kept in the device's own format, so a colour bitmap must have the device's depth.
    // Monochrome is taken at any depth and stored as one byte per pixel, 0 or 1.
    if (!mono && int(planes * bits) != DisplayBits()) return 0;
    auto o = std::make_unique<GdiObject>();
    o->kind = OBJ_BITMAP;
    o->mono = mono;
    o->bits = std::make_unique<Surface>();
    SurfaceInit(o->bits.get(), width, height, mono ? 1 : DisplayBytes());
    HBITMAP h = gdi_add(std::move(o));
    if (h && data) {
        // Rows of the data are padded to whole words, so width 17 takes 4 bytes. The huge count in
        // the colour case is cut to the bitmap's size by SetBitmapBits; data must therefore hold
        // every row.
        int row = mono ? ((width + 15) / 16) * 2 : 0;
        if (mono) SetBitmapBits(h, DWORD(row * height), data);
        else SetBitmapBits(h, 0x7FFFFFFF, data);
    }
    return h;
}

namespace {
int gdi_ddb_stride(const GdiObject* o) {
    int bits = o->mono ? 1 : DisplayBits();
    // Bits per row rounded up to 16, in bytes: width 5 at 24 bits is 120 bits, hence 8 words or 16
    // bytes.
    return ((o->bits->width * bits + 15) / 16) * 2;
}
}  // namespace

LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* buffer) {
    GdiObject* o = GdiObj(bitmap, OBJ_BITMAP);
    if (o == nullptr || buffer == nullptr || count <= 0) return 0;
    const Surface* s = o->bits.get();
    int stride = gdi_ddb_stride(o);
    size_t total = size_t(stride) * size_t(s->height);
    size_t n = std::min(total, size_t(count));
    // Built in full and then cut to count, so a short buffer receives the leading bytes. The
    // monochrome and 4-bit branches OR their bits in and depend on the zero fill, which also
    // clears the padding.
    std::vector<uint8_t> out(total, 0);
    for (int y = 0; y < s->height; ++y) {
        uint8_t* d = &out[size_t(y) * stride];
        const uint8_t* p = &s->pixels[size_t(y) * s->stride];
        if (o->mono) {
            for (int x = 0; x < s->width; ++x) if (p[x]) d[x / 8] |= uint8_t(0x80 >> (x % 8));
        } else if (DisplayBits() == 24) {
            for (int x = 0; x < s->width; ++x) {   // R,G,B from the B,G,R surface
                d[3 * x] = p[3 * x + 2];
                d[3 * x + 1] = p[3 * x + 1];
                d[3 * x + 2] = p[3 * x];
            }
        } else if (DisplayBits() == 8) {
            std::memcpy(d, p, size_t(s->width));
        } else {
            for (int x = 0; x < s->width; ++x) d[x / 2] |= uint8_t((p[x] & 15) << ((x & 1) ? 0 : 4));
        }
    }
    std::memcpy(buffer, out.data(), n);
    return LONG(n);
}

LONG SetBitmapBits(HBITMAP bitmap, DWORD count, const void* buffer) {
    GdiObject* o = GdiObj(bitmap, OBJ_BITMAP);
    if (o == nullptr || buffer == nullptr) return 0;
    Surface* s = o->bits.get();
    int stride = gdi_ddb_stride(o);
    size_t total = std::min(size_t(stride) * size_t(s->height), size_t(count));
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    // Just whole rows are set: a count of 10 with a stride of 4 changes two rows and leaves the
    // third as it was.
    for (int y = 0; y < s->height && size_t(y + 1) * stride <= total; ++y) {
        const uint8_t* d = src + size_t(y) * stride;
        uint8_t* p = &s->pixels[size_t(y) * s->stride];
        for (int x = 0; x < s->width; ++x) {
            if (o->mono) p[x] = (d[x / 8] >> (7 - x % 8)) & 1;
            else if (DisplayBits() == 24) { p[3 * x] = d[3 * x + 2]; p[3 * x + 1] = d[3 * x + 1]; p[3 * x + 2] = d[3 * x]; }
            else if (DisplayBits() == 8) p[x] = d[x];
            else p[x] = (d[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
        }
    }
    return LONG(total);
}

int GetObject(HGDIOBJ object, int size, void* buffer) {
    GdiObject* o = GdiObj(object, OBJ_NONE);
    if (o == nullptr || buffer == nullptr) return 0;
    // A buffer too small for the structure gets nothing and the result is 0, as it is for brushes,
    // pens and regions. A palette answers with its number of entries, not with the entries.
    if (o->kind == OBJ_BITMAP && size >= int(sizeof(BITMAP))) {
        BITMAP b{0, int16_t(o->bits->width), int16_t(o->bits->height), int16_t(gdi_ddb_stride(o)), 1,
                 BYTE(o->mono ? 1 : DisplayBits()), nullptr};
        std::memcpy(buffer, &b, sizeof b);
        return sizeof b;
    }
    if (o->kind == OBJ_PALETTE && size >= 2) {
        WORD n = WORD(o->palette.entries.size());
        std::memcpy(buffer, &n, 2);
        return 2;
    }
    if (o->kind == OBJ_FONT && size >= int(sizeof(LOGFONT))) {
        std::memcpy(buffer, &o->logfont, sizeof(LOGFONT));
        return sizeof(LOGFONT);
    }
    return 0;
}

BOOL DeleteObject(HGDIOBJ object) {
    GdiObject* o = GdiObj(object, OBJ_NONE);
    // The caller has to select another object in its place in each DC before the deletion
    // succeeds.
    if (o == nullptr || o->stock || o->selected > 0) return FALSE;
    s_objects[object].reset();
    return TRUE;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto o = std::make_unique<GdiObject>();
    o->kind = OBJ_REGION;
    o->rect = RECT{int16_t(left), int16_t(top), int16_t(right), int16_t(bottom)};
    return gdi_add(std::move(o));
}

HRGN CreateRectRgnIndirect(const RECT* r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : 0; }

// ---- device contexts ------------------------------------------------------------------------------------------
DeviceContext* GdiDC(HDC dc) { return dc ? s_dcs[dc].get() : nullptr; }

HDC GdiWindowDC(HWND h, bool client, const RECT* clip) {
    Wnd* w = WndGet(h);
    if (w == nullptr) return 0;
    DeviceContext* dc = gdi_new_dc(h == DesktopHandle() ? DC_SCREEN : DC_WINDOW, h);
    if (dc == nullptr) return 0;
    // Decides the origin in GdiTargets: the client area's corner when true, the window's own
    // corner when false. A clip passed in must use the same coordinates.
    dc->client = client;
    if (clip) {
        dc->has_paint_clip = true;
        dc->paint_clip = *clip;
    }
    return dc->self;
}

HDC GetDC(HWND window) {
    if (window == 0 || window == DesktopHandle()) {
        DeviceContext* dc = gdi_new_dc(DC_SCREEN, 0);
        return dc ? dc->self : 0;
    }
    return GdiWindowDC(window, true, nullptr);
}

HDC GetWindowDC(HWND window) {
    if (window == 0 || window == DesktopHandle()) return GetDC(0);
    return GdiWindowDC(window, false, nullptr);
}

int ReleaseDC(HWND window, HDC dc) {
    DeviceContext* d = GdiDC(dc);
    // Memory DCs are left to DeleteDC, which also deals with their bitmap. The window argument is
    // not looked at.
    if (d == nullptr || d->kind == DC_MEMORY) return 0;
    gdi_release_selection(d);
    dc_free(dc);
    return 1;
}

HDC CreateDC(LPCSTR driver, LPCSTR, LPCSTR, const void*) {
    if (driver == nullptr || strcasecmp(driver, "DISPLAY") != 0) return 0;
    DeviceContext* dc = gdi_new_dc(DC_SCREEN, 0);
    return dc ? dc->self : 0;
}

HDC CreateCompatibleDC(HDC) {
    DeviceContext* dc = gdi_new_dc(DC_MEMORY, 0);
    if (dc == nullptr) return 0;
    // A new memory DC holds a 1 x 1 monochrome bitmap, as on the original.
    HBITMAP b = CreateBitmap(1, 1, 1, 1, nullptr);
    dc = GdiDC(dc->self);
    dc->bitmap = b;
    if (GdiObject* o = GdiObj(b, OBJ_BITMAP)) o->selected++;
    return dc->self;
}

BOOL DeleteDC(HDC dc) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return FALSE;
    // Read now because dc_free destroys the DC. The selection count has to drop before the test
    // below, as DeleteObject refuses a selected bitmap.
    HBITMAP own = d->bitmap;
    gdi_release_selection(d);
    dc_free(dc);
    // The initial 1 x 1 bitmap belongs to the DC.
    if (GdiObject* o = GdiObj(own, OBJ_BITMAP); o && o->selected == 0 && o->bits->width == 1 && o->bits->height == 1 && o->mono)
        DeleteObject(own);
    return TRUE;
}

int SaveDC(HDC dc) { return GdiDC(dc) ? 1 : 0; }
BOOL RestoreDC(HDC dc, int) { return GdiDC(dc) != nullptr; }

// A cached Target holds a plain pointer to a surface. Generation 0 never matches in GdiTargets, so
// the next use rebuilds the list, finds no window and comes out empty.
void GdiWindowDestroyed(HWND h) {
    // The DCs stay valid handles; their window is gone, so they draw nothing.
    for (uint16_t live : s_live_dcs)
        if (s_dcs[live]->hwnd == h) s_dcs[live]->cache_generation = 0;
}

void GdiResetDisplay() {
    // Palettes realised for the former display state must be realised again. The default palette
    // is stock and keeps its fixed mapping.
    for (auto& o : s_objects)
        if (o && o->kind == OBJ_PALETTE && !o->stock) o->palette.realised = false;
    for (uint16_t live : s_live_dcs) s_dcs[live]->cache_generation = 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DeviceContext* d = GdiDC(dc);
    GdiObject* o = GdiObj(object, OBJ_NONE);
    if (d == nullptr || o == nullptr) return 0;
    HGDIOBJ* slot = nullptr;
    switch (o->kind) {
    case OBJ_BRUSH: slot = &d->brush; break;
    case OBJ_PEN: slot = &d->pen; break;
    case OBJ_FONT: slot = &d->font; break;
    case OBJ_BITMAP:
        if (d->kind != DC_MEMORY) return 0;
        if (o->selected > 0 && d->bitmap != object) return 0;   // in another DC already
        slot = &d->bitmap;
        // The cached target still points at the surface of the bitmap being replaced.
        d->cache_generation = 0;
        break;
    case OBJ_REGION: {
        SelectClipRgn(dc, object);
        return SIMPLEREGION;
    }
    default: return 0;
    }
    HGDIOBJ old = *slot;
    if (old == object) return old;
    if (GdiObject* prev = GdiObj(old, OBJ_NONE)) prev->selected--;
    o->selected++;
    *slot = object;
    return old;
}

int GetDeviceCaps(HDC dc, int index) {
    switch (index) {
    case DRIVERVERSION: return 0x300;
    case TECHNOLOGY: return DT_RASDISPLAY;
    // Millimetres at 96 dots per inch: a width of 1024 gives 1024 * 254 / 960 = 270.
    case HORZSIZE: return ScreenWidth() * 254 / 960;
    case VERTSIZE: return ScreenHeight() * 254 / 960;
    case HORZRES: return ScreenWidth();
    case VERTRES: return ScreenHeight();
    case BITSPIXEL: return DisplayBits();
    case PLANES: return 1;
    case NUMBRUSHES: case NUMPENS: return DisplayBits() == 24 ? -1 : DisplayBits() == 8 ? 20 : 16;
    case NUMFONTS: return 1;
    case NUMCOLORS: return DisplayBits() == 24 ? -1 : DisplayBits() == 8 ? 20 : 16;
    case RASTERCAPS: {
        int caps = RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_BIGFONT | RC_STRETCHBLT;
        if (DisplayBits() == 8) caps |= RC_PALETTE;
        return caps;
    }
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case SIZEPALETTE: return DisplayBits() == 8 ? 256 : 0;
    case NUMRESERVED: return DisplayBits() == 8 ? 20 : 0;
    case COLORRES: return DisplayBits() == 8 ? 18 : 24;
    }
    return 0;
}

// ---- targets ------------------------------------------------------------------------------------------------------
const std::vector<Target>& GdiTargets(DeviceContext* dc) {
    uint32_t gen = WndGeometryGeneration();
    // The list is reused until the window tree's geometry changes. Clips and bitmaps are part of
    // it, so code that changes one must set cache_generation to 0. The returned reference holds
    // until the next rebuild or the end of the DC.
    if (dc->cache_generation == gen && gen != 0) return dc->cache;
    dc->cache.clear();
    dc->cache_generation = gen;
    if (dc->kind == DC_MEMORY) {
        GdiObject* b = GdiObj(dc->bitmap, OBJ_BITMAP);
        if (b) {
            Target t{b->bits.get(), 0, 0, gdi_full(b->bits.get())};
            gdi_apply_clips(dc, &t);
            dc->cache.push_back(std::move(t));
        }
        dc->cache_generation = 0;   // bitmaps change without the window tree knowing
        return dc->cache;
    }
    if (dc->kind == DC_SCREEN) {
        // The screen: every visible top-level surface where it shows, the desktop elsewhere.
        ClipRegion covered;
        for (HWND h : WndTopLevels()) {
            Wnd* w = WndGet(h);
            if (w == nullptr || !(w->style & WS_VISIBLE) || !w->surface) continue;
            RECT r = WndScreenRect(w);
            // The offsets turn screen coordinates into surface ones: for a window at 100,50 the
            // screen point 110,60 becomes 10,10. Windows earlier in the list cover later ones, so
            // their rectangles are cut out of this clip.
            Target t{w->surface.get(), -r.left, -r.top, ClipRegion{r}};
            for (const RECT& c : covered) RegionSubtract(&t.clip, c);
            // The clip was built in screen coordinates and must be in the surface's before
            // gdi_apply_clips intersects it.
            for (RECT& c : t.clip) OffsetRect(&c, -r.left, -r.top);
            covered.push_back(r);
            gdi_apply_clips(dc, &t);
            dc->cache.push_back(std::move(t));
        }
        Surface* ds = DesktopSurface();
        Target t{ds, 0, 0, gdi_full(ds)};
        for (const RECT& c : covered) RegionSubtract(&t.clip, c);
        gdi_apply_clips(dc, &t);
        dc->cache.push_back(std::move(t));
        return dc->cache;
    }
    Wnd* w = WndGet(dc->hwnd);
    if (w == nullptr) return dc->cache;   // window destroyed: nothing is drawn
    Wnd* top = WndTop(w);
    // A child window draws on its top-level window's surface, so the offset below is the distance
    // between the two corners.
    if (top == nullptr || !top->surface) return dc->cache;
    RECT origin = WndScreenRect(top);
    RECT area = dc->client ? WndClientScreenRect(w) : WndScreenRect(w);
    Target t{top->surface.get(), area.left - origin.left, area.top - origin.top, WndVisibleRegion(w, dc->client)};
    gdi_apply_clips(dc, &t);
    dc->cache.push_back(std::move(t));
    return dc->cache;
}

int SelectClipRgn(HDC dc, HRGN region) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return ERROR_REGION;
    d->cache_generation = 0;
    if (region == 0) {
        // Removing the clip region widens a paint DC to the whole client area.
        d->has_user_clip = false;
        d->has_paint_clip = false;
        return SIMPLEREGION;
    }
    GdiObject* r = GdiObj(region, OBJ_REGION);
    if (r == nullptr) return ERROR_REGION;
    // The new region replaces both earlier clips, where IntersectClipRect narrows them. Its
    // rectangle is copied, so the region object can be deleted straight afterwards.
    d->has_user_clip = true;
    d->user_clip = r->rect;
    d->has_paint_clip = false;
    return IsRectEmpty(&r->rect) ? NULLREGION : SIMPLEREGION;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return ERROR_REGION;
    RECT r{int16_t(left), int16_t(top), int16_t(right), int16_t(bottom)};
    // A first call sets the user clip and later ones narrow it: 0,0 to 50,50 followed by 20,20 to
    // 80,80 leaves 20,20 to 50,50. A paint clip stays in force beside it.
    if (d->has_user_clip) IntersectRect(&d->user_clip, &d->user_clip, &r);
    else d->user_clip = r;
    d->has_user_clip = true;
    d->cache_generation = 0;
    return IsRectEmpty(&d->user_clip) ? NULLREGION : SIMPLEREGION;
}

int GetClipBox(HDC dc, RECT* rect) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || rect == nullptr) return ERROR_REGION;
    const std::vector<Target>& ts = GdiTargets(d);
    RECT b{0, 0, 0, 0};
    // Each target's bounds are moved back to DC coordinates before they are joined. The result is
    // one enclosing box, so it can include points that no target covers.
    for (const Target& t : ts) {
        RECT tb = RegionBounds(t.clip);
        OffsetRect(&tb, -t.ox, -t.oy);
        UnionRect(&b, &b, &tb);
    }
    *rect = b;
    return IsRectEmpty(&b) ? NULLREGION : SIMPLEREGION;
}

// ---- colours --------------------------------------------------------------------------------------------------------
uint32_t GdiColour(DeviceContext* dc, COLORREF colour) {
    GdiObject* b = dc ? GdiObj(dc->bitmap, OBJ_BITMAP) : nullptr;
    if (dc && dc->kind == DC_MEMORY && b && b->mono) {
        // Monochrome: the background colour is white (1), everything else black.
        return (colour & 0xFFFFFF) == (dc->bk & 0xFFFFFF) ? 1u : 0u;
    }
    // The top byte tells how to read the colour: 1 makes the low word a palette index, 2 asks for
    // the nearest entry of the DC's palette, and otherwise it is plain RGB. 0x01000005 names entry
    // 5.
    BYTE kind = BYTE(colour >> 24);
    GdiObject* pal = dc ? GdiObj(dc->palette, OBJ_PALETTE) : nullptr;
    if (kind == 2 && DisplayBits() != 8) return DeviceNearest(colour & 0xFFFFFF);
    if ((kind == 1 || kind == 2) && pal) {
        size_t n = pal->palette.entries.size();
        size_t k;
        if (kind == 1) {
            k = colour & 0xFFFF;
            // An index past the end is read as entry 0. The check for an empty palette must stay
            // ahead of the access to entries[k].
            if (k >= n) k = 0;
        } else {
            k = GetNearestPaletteIndex(dc->palette, colour & 0xFFFFFF);
        }
        if (n == 0) return DeviceNearest(0);
        const PALETTEENTRY& e = pal->palette.entries[k];
        if (DisplayBits() == 8) return GdiPaletteMap(pal)[k];
        return DeviceNearest(RGB(e.peRed, e.peGreen, e.peBlue));
    }
    return DeviceNearest(colour & 0xFFFFFF);
}

// Goes to the device pixel and back, which gives the colour the device can show. For a window on
// the 4-bit device RGB(120, 120, 120) becomes pixel 8 and returns as RGB(128, 128, 128).
COLORREF GetNearestColor(HDC dc, COLORREF colour) { return DevicePixelToRgb(GdiColour(GdiDC(dc), colour)); }

namespace {
// Sets one attribute of a DC, returning the one it replaces (fail for a bad DC).
template <class T>
T gdi_exchange(HDC dc, T DeviceContext::*field, T value, T fail) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return fail;
    T old = d->*field;
    d->*field = value;
    return old;
}
template <class T>
T gdi_attribute(HDC dc, T DeviceContext::*field) {
    DeviceContext* d = GdiDC(dc);
    // A bad DC gives the type's zero value, which for a colour looks the same as black.
    return d ? d->*field : T();
}
}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF colour) { return gdi_exchange(dc, &DeviceContext::text, colour, CLR_INVALID); }
COLORREF GetTextColor(HDC dc) { return gdi_attribute(dc, &DeviceContext::text); }
COLORREF SetBkColor(HDC dc, COLORREF colour) { return gdi_exchange(dc, &DeviceContext::bk, colour, CLR_INVALID); }
COLORREF GetBkColor(HDC dc) { return gdi_attribute(dc, &DeviceContext::bk); }
int SetBkMode(HDC dc, int mode) { return gdi_exchange(dc, &DeviceContext::bk_mode, mode, 0); }
int GetBkMode(HDC dc) { return gdi_attribute(dc, &DeviceContext::bk_mode); }
int SetROP2(HDC dc, int mode) {
    // An unknown mode is refused before the DC is touched. 0 is not a raster mode, so it can stand
    // for failure.
    if (mode < R2_BLACK || mode > R2_WHITE) return 0;
    return gdi_exchange(dc, &DeviceContext::rop2, mode, 0);
}
int GetROP2(HDC dc) { return gdi_attribute(dc, &DeviceContext::rop2); }
UINT SetTextAlign(HDC dc, UINT align) { return gdi_exchange(dc, &DeviceContext::align, align, 0u); }

// Live DCs, for leak checks in tests.
int GdiLiveDCs() {
    return int(s_live_dcs.size());
}
// Stock objects are left out, among them the system brushes flagged in GetSysColorBrush, since
// they live on. The bitmap inside each memory DC does count, so those DCs must be deleted before
// two counts are compared.
int GdiLiveObjects() {
    int n = 0;
    for (auto& o : s_objects) n += o && !o->stock && o->kind != OBJ_NONE;
    return n;
}
