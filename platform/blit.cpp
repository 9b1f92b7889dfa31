// Pixel transfers: SetDIBitsToDevice, BitBlt, StretchBlt, PatBlt, GetPixel
// and SetPixel, with ternary raster operations on device pixel values, and
// the composed screen that window DCs read from.
#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/wnd.h"

namespace {

// Ternary raster operation: bit (p<<2 | s<<1 | d) of code gives the result.
inline uint32_t blit_rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d, uint32_t mask) {
    // Each set bit of the code adds one combination of p, s and d, worked on all bit positions at
    // once. For 0xCC, bits 2, 3, 6 and 7 are set, which are the four cases with s = 1, so the
    // result is s. The complements also set bits above the pixel, hence the final mask.
    uint32_t r = 0;
    for (int k = 0; k < 8; ++k) {
        if (!((code >> k) & 1)) continue;
        uint32_t term = ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
        r |= term;
    }
    return r & mask;
}

// The shift lays the result bits for s = 1 over those for s = 0, and 0x33 keeps the four pairs;
// any difference means the source matters. 0xCC gives 0x33 after the mask, so it needs a source;
// 0xF0 gives 0, so it does not.
bool blit_uses_source(uint8_t code) { return (((code >> 2) ^ code) & 0x33) != 0; }

// A 3-byte pixel value has red in its low byte, as a COLORREF does, while the surface holds B,G,R
// in memory, so the bytes are written in reverse. One-byte surfaces take the low byte alone.
inline void blit_store(uint8_t* p, int bytes, uint32_t v) {
    if (bytes == 3) {
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
    }
}

// The exact inverse of blit_store; the two must keep the same byte order or raster operations that
// read the destination would mix the channels.
inline uint32_t blit_load(const uint8_t* p, int bytes) {
    if (bytes == 3) return uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
    return p[0];
}

// The bits of a stored pixel that carry meaning. On the 4-bit device each pixel still fills a byte
// but only the low nibble counts, so an inverting operation must not set the upper one.
uint32_t blit_mask_of(const Surface* s) { return s->bytes == 3 ? 0xFFFFFF : (DisplayBits() == 4 && s->bytes == 1 ? 0x0F : 0xFF); }

// Nearest device pixel for RGB colours on the 8- and 4-bit devices, cached
// by 15-bit colour for the palette and system palette it was made for.
struct NearCache {
    // These three fields are the key of the table. The starting bits value of 0 matches no display
    // depth, so the first use in blit_near clears the table before a slot is read.
    HPALETTE palette = 0;
    uint32_t epoch = 0xFFFFFFFF;
    int bits = 0;
    // One slot for each 5-5-5 colour; 0xFFFF marks a slot not yet worked out.
    uint16_t table[32768];
};
NearCache s_near;

// How blit_lookup may treat a 256-entry table: slices of 16 entries either add shift (modulo 256)
// or are listed in odd. The default of 16 odd slices selects the general lookup.
struct LookupPlan {
    uint8_t shift = 0;
    uint8_t odd[16];
    int odd_count = 16;
};

// The last colour table translated by SetDIBitsToDevice. Everything the mapping depends on is kept
// as the key, and lut, lut8, identity and plan are the results, valid only together with it.
struct LutCache {
    bool valid = false;
    HDC dc = 0;
    HPALETTE palette = 0;
    UINT usage = 0;
    int bpp = 0, used = 0, display = 0;
    uint32_t serial = 0;
    // The raw bytes of the caller's table, compared to detect a change; 256 entries of 4 bytes is
    // the largest case.
    uint8_t table[1024];
    uint32_t lut[256];
    uint8_t lut8[256];
    bool identity = false;
    LookupPlan plan;
};
LutCache s_lut;

uint32_t blit_near(DeviceContext* dc, BYTE r, BYTE g, BYTE b) {
    if (DisplayBits() == 24) return RGB(r, g, b);
    uint32_t epoch = SysPalette()->epoch;
    // Device values depend on the DC's palette, the system palette and the depth, so a change in
    // one of them empties the whole table.
    if (s_near.palette != dc->palette || s_near.epoch != epoch || s_near.bits != DisplayBits()) {
        s_near.palette = dc->palette;
        s_near.epoch = epoch;
        s_near.bits = DisplayBits();
        std::fill(std::begin(s_near.table), std::end(s_near.table), uint16_t(0xFFFF));
    }
    // Five bits of each channel form the index: (255, 128, 0) gives 31 << 10 | 16 << 5 | 0 =
    // 32256. Colours that differ only in the low three bits of a channel share a slot, and the
    // first one asked for decides its value.
    uint16_t& slot = s_near.table[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
    if (slot == 0xFFFF) slot = uint16_t(GdiColour(dc, PALETTERGB(r, g, b)));
    return slot;
}

// Byte table lookup: 32 pixels a step with AVX2 (16 table slices of 16
// entries, picked by the high nibble), the rest one by one.
#if defined(__x86_64__)
__attribute__((target("avx2"))) int blit_lookup_avx2(const uint8_t* s, uint8_t* d, int n, const uint8_t* lut) {
    // The byte shuffle works within each 128-bit half, so every slice is broadcast to both halves.
    // The caller must have checked for AVX2 first.
    __m256i slices[16], nibbles[16];
    for (int k = 0; k < 16; ++k) {
        slices[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lut + 16 * k)));
        nibbles[k] = _mm256_set1_epi8(char(k));
    }
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        // There is no 8-bit shift, so 16-bit lanes are shifted and the mask removes the bits that
        // slid in from the neighbouring byte.
        __m256i lo = _mm256_and_si256(x, low4), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low4);
        // Two halves of the table side by side, then bit 3 of the high nibble picks one.
        __m256i a = _mm256_shuffle_epi8(slices[0], lo), b = _mm256_shuffle_epi8(slices[8], lo);
        // Both halves are looked up for each byte: a ends up right where the high nibble is 0..7,
        // b where it is 8..15. Slices 0 and 8 are the starting values, so they need no compare.
        for (int k = 1; k < 8; ++k) {
            a = _mm256_blendv_epi8(a, _mm256_shuffle_epi8(slices[k], lo), _mm256_cmpeq_epi8(hi, nibbles[k]));
            b = _mm256_blendv_epi8(b, _mm256_shuffle_epi8(slices[k + 8], lo), _mm256_cmpeq_epi8(hi, nibbles[k + 8]));
        }
        // The blend tests bit 7 of each byte, and the shift by 4 moves bit 3 of the nibble there.
        // For 0x9A the nibble 9 becomes 0x90, bit 7 is set, and b supplies slice 9, entry 10,
        // which is lut[154].
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_blendv_epi8(a, b, _mm256_slli_epi16(hi, 4)));
    }
    // The count done is a multiple of 32; blit_lookup finishes the remainder.
    return i;
}

// The same where most slices of the table only add a constant (what a
// foreground realisation of a full palette gives): the sum, then the few
// other slices blended in.
__attribute__((target("avx2"))) int blit_lookup_shift_avx2(const uint8_t* s, uint8_t* d, int n, const uint8_t* lut,
                                                            uint8_t shift, const uint8_t* odd, int odd_count) {
    __m256i slices[16], nibbles[16];
    // Only the first odd_count registers are loaded, and the blend loop below reads no others.
    for (int j = 0; j < odd_count; ++j) {
        slices[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lut + 16 * odd[j])));
        nibbles[j] = _mm256_set1_epi8(char(odd[j]));
    }
    const __m256i low4 = _mm256_set1_epi8(0x0F), add = _mm256_set1_epi8(char(shift));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i lo = _mm256_and_si256(x, low4), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low4);
        // The byte addition wraps at 256, just as the uint8_t arithmetic in blit_plan does, so
        // both agree on what a plain slice is.
        __m256i r = _mm256_add_epi8(x, add);
        for (int j = 0; j < odd_count; ++j)
            r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(slices[j], lo), _mm256_cmpeq_epi8(hi, nibbles[j]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), r);
    }
    return i;
}
#endif

// Which slices of a table are not lut[v] = v + shift, for the most common shift.
LookupPlan blit_plan(const uint8_t* lut) {
    int votes[256] = {0};
    // Each entry votes for its distance from its own index, modulo 256. If lut[v] = v + 10 for v
    // up to 235 and the rest go elsewhere, 10 gets at least 236 votes and becomes the shift.
    for (int v = 0; v < 256; ++v) ++votes[uint8_t(lut[v] - v)];
    LookupPlan p;
    p.shift = uint8_t(std::max_element(votes, votes + 256) - votes);
    p.odd_count = 0;
    for (int k = 0; k < 16; ++k) {
        bool plain = true;
        // A single deviating entry makes the whole slice odd. In the example above slices 0 to 13
        // are plain, while 14 and 15 may be odd because they hold the entries from 236 on.
        for (int j = 0; j < 16 && plain; ++j) plain = lut[16 * k + j] == uint8_t(16 * k + j + p.shift);
        if (!plain) p.odd[p.odd_count++] = uint8_t(k);
    }
    return p;
}

void blit_lookup(const uint8_t* s, uint8_t* d, int n, const uint8_t* lut, const LookupPlan& plan) {
    int i = 0;
#if defined(__x86_64__)
    // The processor is asked once and the answer is kept for later calls.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Each odd slice costs a shuffle, a compare and a blend, so the shift form is used for up to 8
    // of them; beyond that the general form handles all 16.
    if (avx2) i = plan.odd_count <= 8 ? blit_lookup_shift_avx2(s, d, n, lut, plan.shift, plan.odd, plan.odd_count)
                                      : blit_lookup_avx2(s, d, n, lut);
#endif
    // Picks up where the vector code stopped, or does the whole run when it was not used.
    for (; i < n; ++i) d[i] = lut[s[i]];
}

// Device pixels of one run of DIB pixels.
void blit_dib_run(DeviceContext* dc, const uint8_t* row, int bpp, int sx, int n, const uint32_t* lut,
                  bool identity, uint8_t* dst, int bytes) {
    // The caller has already limited bpp to these cases and cut sx and n to the row. For 8 bits or
    // fewer, lut must hold the device values of the colour table.
    switch (bpp) {
    case 24:
        if (bytes == 3) {
            std::memcpy(dst, row + size_t(sx) * 3, size_t(n) * 3);   // B,G,R on both sides
        } else {
            const uint8_t* s = row + size_t(sx) * 3;
            // The source bytes are B,G,R, so red is s[2]; each pixel goes through the
            // nearest-colour cache.
            for (int i = 0; i < n; ++i, s += 3) dst[i] = uint8_t(blit_near(dc, s[2], s[1], s[0]));
        }
        return;
    case 8:
        if (bytes == 1) {
            if (identity) {
                std::memcpy(dst, row + sx, size_t(n));
            } else {
                // This path reads s_lut directly instead of the lut argument, so the cache must
                // have been filled for this very table before the call.
                blit_lookup(row + sx, dst, n, s_lut.lut8, s_lut.plan);
            }
        } else {
            const uint8_t* s = row + sx;
            for (int i = 0; i < n; ++i, dst += 3) blit_store(dst, 3, lut[s[i]]);
        }
        return;
    case 4:
        for (int i = 0; i < n; ++i, dst += bytes) {
            int x = sx + i;
            // The left pixel of a pair is in the high nibble: x = 5 reads byte 2, low nibble.
            blit_store(dst, bytes, lut[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]);
        }
        return;
    case 1:
        for (int i = 0; i < n; ++i, dst += bytes) {
            int x = sx + i;
            // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
            blit_store(dst, bytes, lut[(row[x >> 3] >> (7 - (x & 7))) & 1]);
        }
        return;
    case 16:
        for (int i = 0; i < n; ++i, dst += bytes) {
            int x = sx + i;
            // Little-endian 5-5-5 with red on top; bit 15 is ignored.
            unsigned v = unsigned(row[2 * x]) | (unsigned(row[2 * x + 1]) << 8);
            // Repeating the top bits at the bottom spreads 0..31 over the full 0..255: 31 becomes
            // 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
            auto e = [](unsigned c) { return BYTE((c << 3) | (c >> 2)); };
            BYTE r = e((v >> 10) & 31), g = e((v >> 5) & 31), b = e(v & 31);
            blit_store(dst, bytes, bytes == 3 ? RGB(r, g, b) : blit_near(dc, r, g, b));
        }
        return;
    case 32:
        for (int i = 0; i < n; ++i, dst += bytes) {
            // The fourth byte of each pixel is skipped.
            const uint8_t* s = row + size_t(sx + i) * 4;
            blit_store(dst, bytes, bytes == 3 ? RGB(s[2], s[1], s[0]) : blit_near(dc, s[2], s[1], s[0]));
        }
        return;
    }
}

// Writes a block of source pixels (or the pattern alone) into a DC.
void blit_write(DeviceContext* dc, int x, int y, int w, int h, const uint32_t* src, uint32_t pattern, uint8_t code) {
    // When src is given it must hold w * h device pixels, top row first and without padding. A DC
    // may have several targets, each with its own offset and clip list.
    for (const Target& t : GdiTargets(dc)) {
        RECT dest{int16_t(x + t.ox), int16_t(y + t.oy), int16_t(x + w + t.ox), int16_t(y + h + t.oy)};
        uint32_t mask = blit_mask_of(t.surface);
        for (const RECT& c : t.clip) {
            RECT r;
            if (!IntersectRect(&r, &dest, &c)) continue;
            int bytes = t.surface->bytes;
            for (int sy = r.top; sy < r.bottom; ++sy) {
                uint8_t* p = &t.surface->pixels[size_t(sy) * t.surface->stride + size_t(r.left) * bytes];
                // Clipping moves the start within the source, but the row step stays the full w.
                // With dest.left = 10 and a clip starting at 15, reading begins at source column
                // 5.
                const uint32_t* s = src ? src + size_t(sy - dest.top) * w + (r.left - dest.left) : nullptr;
                for (int sx = r.left; sx < r.right; ++sx, p += bytes) {
                    uint32_t sv = s ? *s++ : 0;
                    uint32_t v;
                    // Plain source and pattern copies skip reading the destination; all other
                    // codes combine the three values bit by bit.
                    if (code == 0xCC) v = sv;
                    else if (code == 0xF0) v = pattern;
                    else v = blit_rop3(code, pattern, sv, blit_load(p, bytes), mask);
                    blit_store(p, bytes, v & mask);
                }
            }
            // Only the clipped part is marked, which keeps what BackendFlush presents small.
            SurfaceMarkDirty(t.surface, r);
        }
    }
}

uint32_t blit_brush_pixel(DeviceContext* dc) {
    GdiObject* b = GdiObj(dc->brush, OBJ_BRUSH);
    // With no brush, or one of style 1, pattern operations work with pixel value 0.
    if (b == nullptr || b->style == 1) return 0;
    return GdiColour(dc, b->colour);
}

// Only a memory DC can be monochrome, and only through the bitmap selected into it.
bool blit_dc_is_mono(DeviceContext* dc) {
    GdiObject* b = dc->kind == DC_MEMORY ? GdiObj(dc->bitmap, OBJ_BITMAP) : nullptr;
    return b && b->mono;
}

// Converts source pixels between a monochrome and a colour DC.
void blit_convert(DeviceContext* src, DeviceContext* dst, std::vector<uint32_t>* px) {
    bool sm = blit_dc_is_mono(src), dm = blit_dc_is_mono(dst);
    // Equal kinds need no translation and the pixels stay as they are.
    if (sm == dm) return;
    if (sm) {
        // Going from monochrome to colour, the destination's colours apply: 1 becomes its
        // background, 0 its text colour.
        uint32_t fg = GdiColour(dst, dst->text), bg = GdiColour(dst, dst->bk);
        for (uint32_t& v : *px) v = v ? bg : fg;
    } else {
        // Going the other way, pixels equal to the source DC's background become 1 and all others
        // 0. The comparison is on device values, so the background is mapped to the device first.
        uint32_t bg = GdiColour(src, src->bk);
        for (uint32_t& v : *px) v = v == bg ? 1u : 0u;
    }
}

}  // namespace

// ---- composed screen ----------------------------------------------------------------------------
uint32_t ScreenComposedPixel(int x, int y) {
    // The first visible window that contains the point wins, so the list must run from the topmost
    // window down. The desktop answers where no window does.
    for (HWND h : WndTopLevels()) {
        Wnd* w = WndGet(h);
        if (w == nullptr || !(w->style & WS_VISIBLE) || !w->surface) continue;
        RECT r = WndScreenRect(w);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return SurfaceGet(w->surface.get(), x - r.left, y - r.top);
    }
    return SurfaceGet(DesktopSurface(), x, y);
}

bool ScreenComposedRead(int x, int y, int width, int height, uint32_t* pixels) {
    // Row by row, the desktop and then each window over it, bottom first: the
    // same picture as ScreenComposedPixel, without a search per pixel.
    struct Layer {
        // Borrowed from the window; the layers live only for this call.
        const Surface* surface;
        RECT rect;
    };
    std::vector<Layer> layers;
    const std::vector<HWND>& tops = WndTopLevels();
    // Walked backwards so that the topmost window is painted last and covers the others.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        Wnd* w = WndGet(*it);
        if (w == nullptr || !(w->style & WS_VISIBLE) || !w->surface) continue;
        layers.push_back(Layer{w->surface.get(), WndScreenRect(w)});
    }
    const Surface* desktop = DesktopSurface();
    // Columns are cut to the screen, and what lies outside stays 0. With x = -5 and width = 10,
    // out[0..4] are 0 and out[5..9] show screen columns 0 to 4 when the screen is that wide.
    const int x0 = std::max(x, 0), x1 = std::min(x + width, ScreenWidth());
    for (int j = 0; j < height; ++j) {
        uint32_t* out = pixels + size_t(j) * width;
        const int sy = y + j;
        std::fill(out, out + width, 0u);
        if (sy < 0 || sy >= ScreenHeight() || x0 >= x1) continue;
        for (int sx = x0; sx < x1; ++sx) out[sx - x] = SurfaceGet(desktop, sx, sy);
        for (const Layer& l : layers) {
            if (sy < l.rect.top || sy >= l.rect.bottom) continue;
            // Cutting to both the window and the requested columns keeps the writes inside this
            // row of out.
            const int a = std::max(x0, int(l.rect.left)), b = std::min(x1, int(l.rect.right));
            for (int sx = a; sx < b; ++sx) out[sx - x] = SurfaceGet(l.surface, sx - l.rect.left, sy - l.rect.top);
        }
    }
    return true;
}

void GdiRead(DeviceContext* dc, int x, int y, int width, int height, uint32_t* out) {
    if (dc->kind == DC_MEMORY) {
        GdiObject* b = GdiObj(dc->bitmap, OBJ_BITMAP);
        // A memory DC without a valid bitmap reads as zeros, so out is filled in full either way.
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) out[size_t(j) * width + i] = b ? SurfaceGet(b->bits.get(), x + i, y + j) : 0;
        return;
    }
    // Window and screen DCs read what the screen shows, other windows included.
    int ox = 0, oy = 0;
    if (dc->kind == DC_WINDOW) {
        Wnd* w = WndGet(dc->hwnd);
        if (w == nullptr) {
            // The window is gone, but callers use the buffer without a result to check, so it must
            // still be filled.
            std::fill(out, out + size_t(width) * height, 0u);
            return;
        }
        // The origin depends on whether the DC covers the client area or the whole window. DCs of
        // other kinds keep the origin at 0, 0.
        RECT r = dc->client ? WndClientScreenRect(w) : WndScreenRect(w);
        ox = r.left;
        oy = r.top;
    }
    // Checking BackendOpened first keeps a mere read from choosing a backend. When the backend
    // cannot read the screen or reports failure, the picture is composed from the surfaces.
    const Backend* be = BackendOpened() ? ActiveBackend() : nullptr;
    if (be && be->read_screen && be->read_screen(x + ox, y + oy, width, height, out)) return;
    ScreenComposedRead(x + ox, y + oy, width, height, out);
}

void GdiFill(DeviceContext* dc, RECT r, uint32_t pattern, DWORD rop) {
    if (IsRectEmpty(&r)) return;
    // The operation code sits in bits 16 to 23 of rop: SRCCOPY, 0x00CC0020, gives 0xCC.
    uint8_t code = uint8_t(rop >> 16);
    // These three give one value whatever the destination holds: the pattern, all zeros or all
    // ones. They can therefore be filled as rectangles.
    if (code == 0xF0 || code == 0x00 || code == 0xFF) {
        for (const Target& t : GdiTargets(dc)) {
            uint32_t mask = blit_mask_of(t.surface);
            uint32_t v = code == 0xF0 ? pattern & mask : code == 0 ? 0 : mask;
            RECT d = r;
            OffsetRect(&d, t.ox, t.oy);
            for (const RECT& c : t.clip) {
                RECT i;
                if (IntersectRect(&i, &d, &c)) SurfaceFill(t.surface, i, v);
            }
        }
        return;
    }
    // Other codes, such as 0x5A (pattern XOR destination), must read each pixel. No source is
    // passed, so it counts as 0.
    blit_write(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, pattern, code);
}

// ---- calls -----------------------------------------------------------------------------------------------
int SetDIBitsToDevice(HDC hdc, int x_dest, int y_dest, int width, int height, int x_src, int y_src, UINT start_scan,
                      UINT scan_count, const void* bits, const BITMAPINFO* info, UINT usage) {
    DeviceContext* dc = GdiDC(hdc);
    if (dc == nullptr || bits == nullptr || info == nullptr) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int bpp = h.biBitCount;
    // The colour table is found biSize bytes into info, so the size is bounded before it is used
    // as an offset. Only uncompressed images with a positive height, that is bottom-up rows, are
    // accepted.
    if (h.biSize < 40 || h.biSize > 1024 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight <= 0) return 0;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
    if (h.biWidth > 32767 || h.biHeight > 32767 || scan_count == 0 || width <= 0 || height <= 0) return 0;
    const int dib_w = h.biWidth, dib_h = h.biHeight;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
    // bytes.
    const size_t stride = ((size_t(dib_w) * size_t(bpp) + 31) / 32) * 4;

    // Device pixels of the colour table, kept while the table and the mappings stay.
    const uint32_t* lut = s_lut.lut;
    bool identity = false;
    if (bpp <= 8) {
        int n = 1 << bpp;
        // A count of 0 means a full table, and a larger one is cut to 2^bpp so that the lut and
        // table arrays cannot overrun.
        int used = h.biClrUsed ? int(std::min<DWORD>(h.biClrUsed, DWORD(n))) : n;
        const uint8_t* table = reinterpret_cast<const uint8_t*>(info) + h.biSize;
        size_t table_bytes = size_t(used) * (usage == DIB_PAL_COLORS ? 2 : 4);
        uint32_t serial = GdiPaletteSerial();
        // The table bytes are compared last, once usage and used are known to match, since those
        // two fix how many bytes are meaningful.
        bool hit = s_lut.valid && s_lut.palette == dc->palette && s_lut.usage == usage && s_lut.bpp == bpp &&
                   s_lut.used == used && s_lut.serial == serial && s_lut.display == DisplayBits() &&
                   s_lut.dc == dc->self && std::memcmp(s_lut.table, table, table_bytes) == 0;
        if (!hit) {
            // Starts true only where a source byte could be copied as it is; the first entry that
            // maps to another value clears it for good.
            s_lut.identity = bpp == 8 && DisplayBytes() == 1;
            for (int i = 0; i < n; ++i) {
                uint32_t v;
                if (i >= used) {
                    // Pixels may still use indices beyond the supplied entries; these get the
                    // device's nearest match for colour 0.
                    v = DeviceNearest(0);
                } else if (usage == DIB_PAL_COLORS) {
                    // With DIB_PAL_COLORS the table holds 16-bit indices into the DC's palette
                    // instead of colours.
                    WORD k = WORD(table[2 * i] | (table[2 * i + 1] << 8));
                    v = GdiColour(dc, PALETTEINDEX(k));
                } else {
                    const uint8_t* q = table + 4 * i;
                    v = DisplayBits() == 24 ? RGB(q[2], q[1], q[0]) : blit_near(dc, q[2], q[1], q[0]);
                }
                s_lut.lut[i] = v;
                s_lut.lut8[i] = uint8_t(v);
                s_lut.identity = s_lut.identity && v == uint32_t(i);
            }
            std::memcpy(s_lut.table, table, table_bytes);
            s_lut.plan = blit_plan(s_lut.lut8);
            s_lut.valid = true;
            s_lut.palette = dc->palette;
            s_lut.usage = usage;
            s_lut.bpp = bpp;
            s_lut.used = used;
            // Read again after the entries have been mapped, so the key carries the serial that is
            // current once the table is complete.
            s_lut.serial = GdiPaletteSerial();
            s_lut.display = DisplayBits();
            s_lut.dc = dc->self;
        }
        identity = s_lut.identity;
    }

    // Source rows ySrc..ySrc+height-1 (from the bottom) that were supplied.
    int64_t r0 = std::max<int64_t>({int64_t(y_src), int64_t(start_scan), 0});
    int64_t r1 = std::min<int64_t>({int64_t(y_src) + height, int64_t(start_scan) + scan_count, int64_t(dib_h)});
    // Worked in 64 bits so that x_src + width cannot overflow; a negative right edge becomes 0 and
    // leaves an empty range.
    int c0 = std::max(x_src, 0), c1 = std::min<int64_t>(int64_t(x_src) + width, dib_w) > 0 ? int(std::min<int64_t>(int64_t(x_src) + width, dib_w)) : 0;
    const uint8_t* base = static_cast<const uint8_t*>(bits);
    if (r0 < r1 && c0 < c1) {
        const std::vector<Target>& targets = GdiTargets(dc);
        for (const Target& t : targets) {
            int bytes = t.surface->bytes;
            for (const RECT& c : t.clip) {
                // Destination columns for source columns c0..c1, cut to this clip rectangle.
                int dx0 = std::max(x_dest + (c0 - x_src) + t.ox, int(c.left));
                int dx1 = std::min(x_dest + (c1 - x_src) + t.ox, int(c.right));
                if (dx0 >= dx1) continue;
                // Destination rows of the supplied source rows, cut likewise.
                int dy_top = int(y_dest + (y_src + height - 1 - (r1 - 1)) + t.oy);
                // The highest source row lands on top. In the example above, with y_dest and the
                // offset 0, dy_top is 99 - 49 = 50 and dy_bot is 99 - 20 + 1 = 80.
                int dy_bot = int(y_dest + (y_src + height - 1 - r0) + t.oy) + 1;
                int y0 = std::max(dy_top, int(c.top)), y1 = std::min(dy_bot, int(c.bottom));
                if (y0 >= y1) continue;
                // Undoes the destination offset, so a run cut on the left by the clip starts at
                // the matching source column.
                int sx = dx0 - t.ox - x_dest + x_src;
                for (int sy = y0; sy < y1; ++sy) {
                    // The vertical flip, row by row: destination row 50 of the example takes
                    // source row 49, which is row 29 of the supplied bits.
                    int64_t r = int64_t(y_src) + height - 1 - (sy - t.oy - y_dest);
                    const uint8_t* row = base + size_t(r - start_scan) * stride;
                    uint8_t* dst = &t.surface->pixels[size_t(sy) * t.surface->stride + size_t(dx0) * bytes];
                    blit_dib_run(dc, row, bpp, sx, dx1 - dx0, lut, identity, dst, bytes);
                }
                SurfaceMarkDirty(t.surface, RECT{int16_t(dx0), int16_t(y0), int16_t(dx1), int16_t(y1)});
            }
        }
    }
    // The count of rows supplied is returned even when clipping left nothing to draw.
    return int(scan_count);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int x_src, int y_src, int src_width,
                int src_height, DWORD rop) {
    DeviceContext* d = GdiDC(dest);
    // An empty destination is a success as long as the DC exists.
    if (d == nullptr || width == 0 || height == 0) return d != nullptr;
    uint8_t code = uint8_t(rop >> 16);
    // Without a source in the operation, src is not looked at and may be 0.
    if (!blit_uses_source(code)) {
        // A negative extent runs left or up from the start point: x = 10 and width = -4 cover
        // columns 6 to 9.
        RECT r{int16_t(std::min(x, x + width)), int16_t(std::min(y, y + height)), int16_t(std::max(x, x + width)),
               int16_t(std::max(y, y + height))};
        GdiFill(d, r, blit_brush_pixel(d), rop);
        return TRUE;
    }
    DeviceContext* s = GdiDC(src);
    if (s == nullptr || src_width == 0 || src_height == 0) return FALSE;
    int aw = std::abs(width), ah = std::abs(height), sw = std::abs(src_width), sh = std::abs(src_height);
    // Each buffer is limited to 2^26 pixels, with the product taken in 64 bits before memory is
    // requested.
    if (int64_t(aw) * ah > (int64_t(1) << 26) || int64_t(sw) * sh > (int64_t(1) << 26)) return FALSE;
    int sx0 = std::min(x_src, x_src + src_width), sy0 = std::min(y_src, y_src + src_height);
    // The source is read completely before anything is written, so overlapping areas of one
    // surface copy correctly.
    std::vector<uint32_t> in(size_t(sw) * sh);
    GdiRead(s, sx0, sy0, sw, sh, in.data());
    blit_convert(s, d, &in);
    // Only differing signs mirror the image; two negative extents cancel out.
    bool flip_x = (width < 0) != (src_width < 0), flip_y = (height < 0) != (src_height < 0);
    std::vector<uint32_t> out(size_t(aw) * ah);
    for (int j = 0; j < ah; ++j) {
        // Nearest-row sampling, rounded down: stretching 2 rows to 4 takes rows 0, 0, 1, 1. As j
        // is below ah, the result stays below sh.
        int sj = int(int64_t(j) * sh / ah);
        if (flip_y) sj = sh - 1 - sj;
        for (int i = 0; i < aw; ++i) {
            int si = int(int64_t(i) * sw / aw);
            if (flip_x) si = sw - 1 - si;
            out[size_t(j) * aw + i] = in[size_t(sj) * sw + si];
        }
    }
    blit_write(d, std::min(x, x + width), std::min(y, y + height), aw, ah, out.data(), blit_brush_pixel(d), code);
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int x_src, int y_src, DWORD rop) {
    // With equal extents on both sides the scaling becomes one to one, and signs match, so nothing
    // is mirrored.
    return StretchBlt(dest, x, y, width, height, src, x_src, y_src, width, height, rop);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return FALSE;
    RECT r{int16_t(std::min(x, x + width)), int16_t(std::min(y, y + height)), int16_t(std::max(x, x + width)),
           int16_t(std::max(y, y + height))};
    GdiFill(d, r, blit_brush_pixel(d), rop);
    return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return CLR_INVALID;
    if (d->kind == DC_MEMORY) {
        GdiObject* b = GdiObj(d->bitmap, OBJ_BITMAP);
        // Only bitmaps report a point outside as CLR_INVALID here; the other DCs go through
        // GdiRead.
        if (b == nullptr || x < 0 || y < 0 || x >= b->bits->width || y >= b->bits->height) return CLR_INVALID;
        uint32_t v = SurfaceGet(b->bits.get(), x, y);
        return b->mono ? (v ? RGB(255, 255, 255) : 0) : DevicePixelToRgb(v);
    }
    uint32_t v;
    GdiRead(d, x, y, 1, 1, &v);
    return DevicePixelToRgb(v);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return CLR_INVALID;
    uint32_t v = GdiColour(d, colour);
    // A block of one pixel, so clipping, multiple targets and dirty marking work as for a blit.
    blit_write(d, x, y, 1, 1, &v, 0, 0xCC);
    // Returns the colour the device can show for the request, which may differ from colour on
    // palette displays.
    return blit_dc_is_mono(d) ? (v ? RGB(255, 255, 255) : 0) : DevicePixelToRgb(v);
}
