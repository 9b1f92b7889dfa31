// Logical palettes and the system palette of the 8-bit palette device:
// foreground and background realisation around the 20 static colours,
// PC_NOCOLLAPSE and PC_RESERVED entries, animation, UpdateColors and the
// WM_PALETTECHANGED broadcast.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "platform/wnd.h"

namespace {

// Maps the entries of logical palettes to indices of the system palette that processes share.
// RealizePalette works either in the foreground, which may rewrite entries 10 to 245, or in the
// background, which only picks the nearest colours already there; both fill the map that
// GdiPaletteMap hands out. A palette records the system epoch it was realised at, and a later
// epoch makes RealizePalette do the work again. When a foreground realisation changes colours, the
// surfaces are presented anew and the top-level windows get WM_PALETTECHANGED. PaletteCheckForeign
// does the same for changes written by another process.
HPALETTE s_foreground = 0;
uint32_t s_serial = 1;   // bumped by anything that can change a mapping
int s_broadcast_depth = 0;

// Squared distance, at most 3 * 255 * 255 = 195075, so any entry beats the 1 << 30 that the
// searches start from.
int palette_distance(const PALETTEENTRY& e, BYTE r, BYTE g, BYTE b) {
    int dr = int(e.peRed) - r, dg = int(e.peGreen) - g, db = int(e.peBlue) - b;
    return dr * dr + dg * dg + db * db;
}

bool palette_is_static(int i) { return i < 10 || i >= 246; }

// Nearest system entry that a mapping may share: static or taken, and not
// reserved for animation.
uint8_t palette_sys_nearest(BYTE r, BYTE g, BYTE b, HPALETTE self) {
    SystemPalette* sp = SysPalette();
    // Index 0 is the answer if no entry qualifies. On a tie the lowest index wins, because only a
    // smaller distance replaces the best.
    int best = 0, bd = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        if (!sp->used[i]) continue;
        if (sp->owner[i] != 0) continue;   // animated entries are never shared
        int d = palette_distance(sp->entries[i], r, g, b);
        if (d < bd) { bd = d; best = i; }
    }
    return uint8_t(best);
}

// Returns the lowest free index outside the static colours, or -1 once all 236 are taken.
int palette_free_entry() {
    SystemPalette* sp = SysPalette();
    for (int i = 10; i < 246; ++i)
        if (!sp->used[i]) return i;
    return -1;
}

void palette_broadcast(HWND realiser) {
    // A window that answers the message by realising can set off another broadcast from inside
    // this one. The depth limit lets at most five nest.
    if (s_broadcast_depth > 4) return;
    ++s_broadcast_depth;
    // The list is taken before anything is sent, and each window is tested again, since a handler
    // may destroy one that is still to come.
    std::vector<HWND> tops = WndTopLevels();
    for (HWND t : tops)
        if (IsWindow(t)) SendMessage(t, WM_PALETTECHANGED, realiser, 0);
    --s_broadcast_depth;
}

// Pixels hold system indices, so a colour can change on screen without any pixel being written.
// Whole surfaces are therefore marked dirty, the desktop's included.
void palette_present_all() {
    for (HWND t : WndTopLevels()) {
        Wnd* w = WndGet(t);
        if (w && w->surface) SurfaceMarkDirty(w->surface.get(), RECT{0, 0, int16_t(w->surface->width), int16_t(w->surface->height)});
    }
    Surface* d = DesktopSurface();
    SurfaceMarkDirty(d, RECT{0, 0, int16_t(d->width), int16_t(d->height)});
    if (BackendOpened() && ActiveBackend()->present_all) ActiveBackend()->present_all();
}

// Background: every entry to the nearest colour already in the system palette.
void palette_realise_background(HPALETTE h, GdiPalette* p) {
    ++s_serial;
    p->map.resize(p->entries.size());
    for (size_t i = 0; i < p->entries.size(); ++i) {
        const PALETTEENTRY& e = p->entries[i];
        // An explicit entry names a system index instead of a colour, and the cast keeps its low
        // byte: peRed 5 maps to index 5.
        p->map[i] = (e.peFlags & PC_EXPLICIT) ? uint8_t(e.peRed | (e.peGreen << 8)) : palette_sys_nearest(e.peRed, e.peGreen, e.peBlue, h);
    }
    p->realised = true;
    p->foreground = false;
    // While this matches the system epoch, RealizePalette can skip the search.
    p->epoch = SysPalette()->epoch;
}

// Foreground: the palette takes over every non-static entry. Plain entries
// collapse onto an equal colour already placed; PC_NOCOLLAPSE and
// PC_RESERVED entries get their own entries while free ones last.
UINT palette_realise_foreground(HPALETTE h, GdiPalette* p, bool* changed) {
    ++s_serial;
    SystemPalette* sp = SysPalette();
    // Held from the snapshot until the epoch is raised, so that nobody else who takes the lock
    // meets a half-built palette.
    SysPaletteLock(true);
    PALETTEENTRY before[256];
    std::memcpy(before, sp->entries, sizeof before);
    for (int i = 0; i < 256; ++i) {
        // Only the flags and owners are cleared. The old colours stay in place, so placing the
        // same colours again compares equal to the snapshot and counts as no change.
        if (!palette_is_static(i)) sp->used[i] = false;
        sp->owner[i] = 0;
        sp->owner_process[i] = 0;
    }
    p->map.assign(p->entries.size(), 0);
    UINT placed = 0;
    for (size_t i = 0; i < p->entries.size(); ++i) {
        const PALETTEENTRY& e = p->entries[i];
        if (e.peFlags & PC_EXPLICIT) {
            p->map[i] = uint8_t(e.peRed | (e.peGreen << 8));
            continue;
        }
        bool own = (e.peFlags & (PC_RESERVED | PC_NOCOLLAPSE)) != 0;
        if (!own) {
            // The search takes in the static colours and the entries placed earlier in this loop,
            // so two equal plain entries end up on one index.
            int match = -1;
            for (int k = 0; k < 256 && match < 0; ++k)
                if (sp->used[k] && sp->owner[k] == 0 && sp->entries[k].peRed == e.peRed &&
                    sp->entries[k].peGreen == e.peGreen && sp->entries[k].peBlue == e.peBlue)
                    match = k;
            if (match >= 0) {
                p->map[i] = uint8_t(match);
                continue;
            }
        }
        // Entries are served in palette order, so the early ones get the free places. With 256
        // PC_NOCOLLAPSE entries the first 236 are placed and the last 20 fall back to the nearest
        // colour that may be shared.
        int f = palette_free_entry();
        if (f < 0) {
            p->map[i] = palette_sys_nearest(e.peRed, e.peGreen, e.peBlue, h);
            continue;
        }
        sp->entries[f] = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, 0};
        sp->used[f] = true;
        // Only reserved entries get an owner, which keeps other mappings off them. The process id
        // goes with the handle because AnimatePalette requires both to match before it writes.
        sp->owner[f] = (e.peFlags & PC_RESERVED) ? h : 0;
        sp->owner_process[f] = (e.peFlags & PC_RESERVED) ? int32_t(::getpid()) : 0;
        p->map[i] = uint8_t(f);
        ++placed;
    }
    *changed = std::memcmp(before, sp->entries, sizeof before) != 0;
    // The snapshot lets UpdateColors translate old pixels, and the writer lets PaletteCheckForeign
    // tell foreign changes from its own. Without a change the epoch stays, so palettes realised at
    // it remain valid.
    if (*changed) {
        std::memcpy(sp->previous, before, sizeof before);
        sp->writer = int32_t(::getpid());
        ++sp->epoch;
    }
    SysPaletteLock(false);
    p->realised = true;
    p->foreground = true;
    p->epoch = sp->epoch;
    s_foreground = h;
    // Counts the system entries newly filled; matched, approximated and explicit entries are not
    // in it.
    return placed;
}

}  // namespace

// Adding the shared epoch makes another process's change show here even before PaletteCheckForeign
// has noticed it.
uint32_t GdiPaletteSerial() { return s_serial + SysPalette()->epoch; }
void GdiPaletteChanged() { ++s_serial; }

HPALETTE CreatePalette(const LOGPALETTE* lp) {
    if (lp == nullptr || lp->palVersion != 0x300 || lp->palNumEntries == 0 || lp->palNumEntries > 256) return 0;
    auto o = std::make_unique<GdiObject>();
    o->kind = OBJ_PALETTE;
    o->palette.entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    return GdiAddObject(std::move(o));
}

// Only records the choice; the mapping waits for RealizePalette or the first GdiPaletteMap.
// Returns the palette selected before, or 0 on a bad handle.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background) {
    ++s_serial;
    DeviceContext* d = GdiDC(dc);
    GdiObject* o = GdiObj(palette, OBJ_PALETTE);
    if (d == nullptr || o == nullptr) return 0;
    HPALETTE old = d->palette;
    // The old count drops before the new one rises, so selecting the same palette again leaves its
    // count as it was.
    if (GdiObject* prev = GdiObj(old, OBJ_PALETTE)) prev->selected--;
    o->selected++;
    d->palette = palette;
    d->palette_background = background != 0;
    return old;
}

// Returns the number of system entries filled, 0 when there was nothing to do or the palette went
// to the background, and UINT(-1) for a bad device context.
UINT RealizePalette(HDC dc) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return UINT(-1);
    GdiObject* o = GdiObj(d->palette, OBJ_PALETTE);
    if (o == nullptr || o->stock) return 0;
    if (DisplayBits() != 8) return 0;   // only palette devices realise
    SystemPalette* sp = SysPalette();
    // A palette may realise in the foreground when its window is (inside) the active one.
    bool fg = false;
    HWND realiser = d->hwnd;
    if (!d->palette_background && d->kind == DC_WINDOW) {
        Wnd* w = WndTop(WndGet(d->hwnd));
        fg = w && w->self == GetActiveWindow();
    }
    GdiPalette* p = &o->palette;
    if (fg) {
        // The palette still holds the foreground and nothing has changed since. This also ends the
        // round when a window answers WM_PALETTECHANGED by realising the same palette in the
        // foreground.
        if (p->realised && p->foreground && s_foreground == d->palette && p->epoch == sp->epoch) return 0;
        bool changed = false;
        UINT n = palette_realise_foreground(d->palette, p, &changed);
        if (changed) {
            palette_present_all();
            palette_broadcast(realiser);
        }
        return n;
    }
    if (p->realised && p->epoch == sp->epoch && !p->foreground) return 0;
    // The map is shared by every device context that has this palette selected. A background
    // request must not overwrite the exact map of the palette that holds the foreground.
    if (p->realised && p->foreground && s_foreground == d->palette && p->epoch == sp->epoch) return 0;
    palette_realise_background(d->palette, p);
    return 0;
}

const std::vector<uint8_t>& GdiPaletteMap(GdiObject* o) {
    GdiPalette* p = &o->palette;
    // A palette that was never realised, or whose size no longer fits its map, is realised in the
    // background here, so the caller finds one index per entry. A stock palette's map is returned
    // as it stands.
    if (!o->stock && (!p->realised || p->map.size() != p->entries.size())) {
        palette_realise_background(o->self, p);
    }
    return p->map;
}

uint8_t SysNearest(COLORREF c, HPALETTE for_palette) {
    return palette_sys_nearest(GetRValue(c), GetGValue(c), GetBValue(c), for_palette);
}

int UpdateColors(HDC dc) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || DisplayBits() != 8 || d->kind != DC_WINDOW) return 0;
    // Each pixel keeps approximately the colour it showed before the last change.
    SystemPalette* sp = SysPalette();
    // Built once per call, so each pixel costs one lookup: the old index gives the colour it had
    // in the previous snapshot, and that colour its nearest index now. The snapshot reaches back
    // one change only, so a second call for the same change would translate pixels already
    // translated.
    uint8_t remap[256];
    for (int i = 0; i < 256; ++i) {
        const PALETTEENTRY& e = sp->previous[i];
        remap[i] = palette_sys_nearest(e.peRed, e.peGreen, e.peBlue, 0);
    }
    for (const Target& t : GdiTargets(d)) {
        for (const RECT& r : t.clip) {
            for (int y = r.top; y < r.bottom; ++y) {
                uint8_t* p = &t.surface->pixels[size_t(y) * t.surface->stride + size_t(r.left)];
                for (int x = r.left; x < r.right; ++x, ++p) *p = remap[*p];
            }
            SurfaceMarkDirty(t.surface, r);
        }
    }
    return 1;
}

BOOL UnrealizeObject(HGDIOBJ object) {
    ++s_serial;
    GdiObject* o = GdiObj(object, OBJ_NONE);
    if (o == nullptr) return FALSE;
    // Only the flag is dropped; the next RealizePalette or GdiPaletteMap builds the map anew.
    // Other kinds of object are left alone and still return TRUE.
    if (o->kind == OBJ_PALETTE && !o->stock) o->palette.realised = false;
    return TRUE;
}

UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries) {
    ++s_serial;
    GdiObject* o = GdiObj(palette, OBJ_PALETTE);
    if (o == nullptr || o->stock || entries == nullptr) return 0;
    auto& e = o->palette.entries;
    if (start >= e.size()) return 0;
    // start is below the size here, so the subtraction cannot wrap: start 250 and count 20 in a
    // palette of 256 copy 6 entries.
    count = std::min<UINT>(count, UINT(e.size()) - start);
    std::copy(entries, entries + count, e.begin() + start);
    return count;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
    GdiObject* o = GdiObj(palette, OBJ_PALETTE);
    if (o == nullptr) return 0;
    const auto& e = o->palette.entries;
    // A null buffer asks for the number of entries, whatever start and count say.
    if (entries == nullptr) return UINT(e.size());
    if (start >= e.size()) return 0;
    count = std::min<UINT>(count, UINT(e.size()) - start);
    std::copy(e.begin() + start, e.begin() + start + count, entries);
    return count;
}

BOOL ResizePalette(HPALETTE palette, UINT count) {
    ++s_serial;
    GdiObject* o = GdiObj(palette, OBJ_PALETTE);
    if (o == nullptr || o->stock || count == 0 || count > 256) return FALSE;
    // Growing adds black entries and shrinking drops the last ones. Either way the old map no
    // longer fits, hence the flag cleared below.
    o->palette.entries.resize(count, PALETTEENTRY{0, 0, 0, 0});
    o->palette.realised = false;
    return TRUE;
}

void AnimatePalette(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries) {
    ++s_serial;
    GdiObject* o = GdiObj(palette, OBJ_PALETTE);
    if (o == nullptr || o->stock || entries == nullptr) return;
    GdiPalette* p = &o->palette;
    SystemPalette* sp = SysPalette();
    bool screen = false;
    for (UINT i = 0; i < count && start + i < p->entries.size(); ++i) {
        PALETTEENTRY& e = p->entries[start + i];
        if (!(e.peFlags & PC_RESERVED)) continue;   // only reserved entries animate
        e.peRed = entries[i].peRed;
        e.peGreen = entries[i].peGreen;
        e.peBlue = entries[i].peBlue;
        // The screen changes at once wherever the system entry shows.
        if (DisplayBits() == 8 && p->realised && start + i < p->map.size()) {
            uint8_t s = p->map[start + i];
            // The map may be older than the system palette, and the slot may have gone to another
            // palette since. Only a slot still owned by this palette in this process is written.
            if (sp->owner[s] == palette && sp->owner_process[s] == int32_t(::getpid())) {
                sp->entries[s] = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, 0};
                screen = true;
            }
        }
    }
    if (screen) {
        // Other programs see the change too, as an animation, not a new palette.
        ++sp->animation;
        palette_present_all();
    }
}

void PaletteCheckForeign() {
    static uint32_t s_seen_epoch = 0, s_seen_animation = 0;
    SystemPalette* sp = SysPalette();
    // The counter does not tell who raised it, so an animation by this process is presented once
    // more here.
    if (sp->animation != s_seen_animation) {
        s_seen_animation = sp->animation;
        palette_present_all();
    }
    if (sp->epoch == s_seen_epoch) return;
    // The first epoch seen is taken as the starting state, not as a foreign change, whoever wrote
    // it.
    bool foreign = s_seen_epoch != 0 && sp->writer != int32_t(::getpid());
    s_seen_epoch = sp->epoch;
    if (!foreign) return;
    ++s_serial;
    s_foreground = 0;   // another program's palette is in the foreground now
    palette_present_all();
    // No window of this process realised the palette, so the message carries 0.
    palette_broadcast(0);
}

UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries) {
    if (entries == nullptr || start >= 256) return 0;
    count = std::min<UINT>(count, 256 - start);
    for (UINT i = 0; i < count; ++i) {
        // On a true-colour device index 246 reads kStaticColours[10], as 246 - 236 = 10; the 20
        // colours thus fill 0 to 9 and 246 to 255, with black between.
        UINT k = start + i;
        if (DisplayBits() == 8) {
            entries[i] = SysPalette()->entries[k];
            entries[i].peFlags = 0;
        } else if (DisplayBits() == 4) {
            // The 16-colour device answers its fixed colours in index order.
            entries[i] = k < 16 ? kSixteenColours[k] : PALETTEENTRY{0, 0, 0, 0};
        } else {
            // True colour: the static colours where a palette device keeps them.
            entries[i] = k < 10 ? kStaticColours[k] : k >= 246 ? kStaticColours[k - 236] : PALETTEENTRY{0, 0, 0, 0};
        }
    }
    return count;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour) {
    GdiObject* o = GdiObj(palette, OBJ_PALETTE);
    // A bad handle gives 0, which callers cannot tell from a match on entry 0.
    if (o == nullptr || o->palette.entries.empty()) return 0;
    UINT best = 0;
    int bd = 1 << 30;
    for (size_t i = 0; i < o->palette.entries.size(); ++i) {
        int d = palette_distance(o->palette.entries[i], GetRValue(colour), GetGValue(colour), GetBValue(colour));
        if (d < bd) { bd = d; best = UINT(i); }
    }
    return best;
}
