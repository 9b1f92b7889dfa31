// Text: fonts through fontconfig and FreeType (DejaVu Sans stands in for the
// system font and for "Helv" / "MS Sans Serif"), drawn as monochrome glyphs
// so that every device, palette ones included, shows exact colours.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/look.h"
#include "platform/wnd.h"

// One cached character of a font. loaded is set before rendering is tried, so a character that
// fails is not tried again and keeps just its advance: it draws nothing, yet the pen still moves
// past it.
struct Glyph {
    bool loaded = false;
    // All in pixels except pitch, which is bytes a row: a glyph 9 wide takes 2. left runs from the
    // pen to the bitmap's left edge, top from the baseline up to its first row.
    int width = 0, rows = 0, left = 0, top = 0, advance = 0, pitch = 0;
    std::vector<uint8_t> bits;   // 1 bit a pixel, rows top first
};

// A font at one size and weight, shared by all GDI font objects that resolve to the same key in
// s_fonts. A null face means that no font file could be opened: text then still measures, from
// metrics derived from the pixel size, but leaves no glyph pixels.
struct GdiFont {
    FT_Face face = nullptr;
    int ascent = 12, descent = 3, avg_width = 7, max_width = 14;
    // Indexed by the character as an unsigned byte and filled on first use by text_glyph.
    Glyph glyphs[256];
};

namespace {

// Opened by the first text_load. s_ft_failed remembers a failure, so initialisation is tried once
// and later fonts go straight to the faceless metrics.
FT_Library s_ft = nullptr;
bool s_ft_failed = false;
std::map<std::string, std::shared_ptr<GdiFont>> s_fonts;   // by file, size and weight

constexpr int kSystemFontPixels = 12;

// Path of the font file for a weight, or "" when none was found. fontconfig answers with its
// nearest match, so the file may belong to another family than the one asked for.
std::string text_font_file(bool bold) {
    static std::string s_font_files[2];
    static bool s_font_looked[2];
    if (s_font_looked[bold]) return s_font_files[bold];
    // Set before the search, so a failed search is remembered too and later calls return "" at
    // once.
    s_font_looked[bold] = true;
    static bool s_fc_initialised = false;
    // Shared by both weights. A failed FcInit leaves the flag unset, so the other weight still
    // gets its own try.
    if (!s_fc_initialised) {
        if (!FcInit()) return "";
        s_fc_initialised = true;
        std::atexit(FcFini);   // fontconfig keeps its configuration until told
    }
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(bold ? "DejaVu Sans:bold" : "DejaVu Sans"));
    if (pat == nullptr) return "";
    // FcFontMatch expects a pattern that has been through both substitutions; they apply the
    // user's configuration and fill in the properties the name leaves open.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    if (match) {
        FcChar8* file = nullptr;
        // The string belongs to match, so it is copied before the pattern is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) s_font_files[bold] = reinterpret_cast<char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return s_font_files[bold];
}

// Renders a character on first use and returns the cached entry. Measuring and drawing both go
// through here, so a run's width always agrees with where the pen ends up.
Glyph& text_glyph(GdiFont* f, unsigned char c) {
    Glyph& g = f->glyphs[c];
    if (g.loaded) return g;
    g.loaded = true;
    if (f->face == nullptr) {
        g.advance = c == 0 ? 0 : f->avg_width;
        return g;
    }
    // Bytes are Latin-1 characters.
    if (FT_Load_Char(f->face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) {
        // While text_load is averaging the letters, avg_width still holds its initial 7, so a
        // letter that fails to load counts as 7 pixels.
        g.advance = f->avg_width;
        return g;
    }
    FT_GlyphSlot slot = f->face->glyph;
    // FreeType gives 1/64 pixels; adding 32 rounds to the nearest: 7.5 pixels is 480, and (480 +
    // 32) >> 6 is 8.
    g.advance = int((slot->advance.x + 32) >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = int(slot->bitmap.width);
    g.rows = int(slot->bitmap.rows);
    // Rows are stored packed to whole bytes. FreeType may pad its rows further, hence the copy row
    // by row below. A blank such as the space has no rows and leaves bits empty.
    g.pitch = (g.width + 7) / 8;
    g.bits.assign(size_t(g.pitch) * g.rows, 0);
    for (int y = 0; y < g.rows; ++y) {
        const unsigned char* src = slot->bitmap.buffer + y * slot->bitmap.pitch;
        // Monochrome rows already have this bit order. Grey ones take a byte a pixel and are cut
        // at half coverage; x = 10 goes to byte 1, bit 0x80 >> 2 = 0x20.
        if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            std::memcpy(&g.bits[size_t(y) * g.pitch], src, size_t(g.pitch));
        } else {
            for (int x = 0; x < g.width; ++x)
                if (src[x] >= 128) g.bits[size_t(y) * g.pitch + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return g;
}

// The shared font for a pixel height and weight, from s_fonts or newly built. It never returns
// null: when FreeType or the file fails, the caller gets a font without a face.
std::shared_ptr<GdiFont> text_load(int pixels, bool bold) {
    // Done before the key is made, so that sizes outside the range share one entry: heights 1 and
    // 4 both load as 4.
    pixels = std::clamp(pixels, 4, 200);
    std::string file = text_font_file(bold);
    // The "b" keeps the weights apart even when both resolve to the same file or to none.
    std::string key = file + "|" + std::to_string(pixels) + (bold ? "b" : "");
    auto it = s_fonts.find(key);
    if (it != s_fonts.end()) return it->second;
    auto f = std::make_shared<GdiFont>();
    if (!s_ft && !s_ft_failed) s_ft_failed = FT_Init_FreeType(&s_ft) != 0;
    if (s_ft && !file.empty() && FT_New_Face(s_ft, file.c_str(), 0, &f->face) == 0) {
        // The size comes first: the metrics read below and every glyph rendered later depend on
        // it.
        FT_Set_Pixel_Sizes(f->face, 0, FT_UInt(pixels));
        const FT_Size_Metrics& m = f->face->size->metrics;
        // Rounded up, so that the cell holds the whole glyph: 11.2 pixels is 717 in 1/64 units,
        // giving 12. The descender is negative below the baseline, hence the sign change on the
        // next line.
        f->ascent = int((m.ascender + 63) >> 6);
        f->descent = int((-m.descender + 63) >> 6);
        f->max_width = int((m.max_advance + 63) >> 6);
        // The average of the letters, as dialog units are measured.
        int sum = 0;
        for (int c = 'a'; c <= 'z'; ++c) sum += text_glyph(f.get(), uint8_t(c)).advance;
        for (int c = 'A'; c <= 'Z'; ++c) sum += text_glyph(f.get(), uint8_t(c)).advance;
        // The sum covers 52 letters, so sum / 26 is twice the average, and adding 1 before halving
        // rounds it. A sum of 390 gives 15, then 8, for an average of 7.5.
        f->avg_width = (sum / 26 + 1) / 2;
    } else {
        // Sends text_glyph down its faceless path. For 12 pixels the values below come to ascent
        // 12, descent 3, average 7 and maximum 14, the defaults of GdiFont.
        f->face = nullptr;
        f->ascent = pixels;
        f->descent = pixels / 4;
        f->avg_width = std::max(1, pixels * 7 / 12);
        f->max_width = f->avg_width * 2;
    }
    s_fonts[key] = f;
    return f;
}

// The font a DC draws and measures with, never null. A null DC, a missing font object and a stock
// font all get the system font, so callers can measure without a valid DC. The pointer is
// borrowed: don't free it.
GdiFont* text_font(DeviceContext* dc) {
    GdiObject* o = dc ? GdiObj(dc->font, OBJ_FONT) : nullptr;
    if (o == nullptr || o->stock) {
        static std::shared_ptr<GdiFont> s_system_font;
        if (!s_system_font) s_system_font = text_load(kSystemFontPixels, true);
        return s_system_font.get();
    }
    // Loaded at first use and then kept in the object, so later changes to its logfont would have
    // no effect. Height and weight alone choose the font here.
    if (!o->font) {
        // A height of -13 loads 13 pixels, 15 loads 15 * 4 / 5 = 12, and 0 loads the system size.
        // A height of 1 would come to 0, so it is held at 1 and text_load then raises it to 4.
        int h = o->logfont.lfHeight;
        int pixels;
        if (h < 0) pixels = -h;                         // character height
        else if (h > 0) pixels = std::max(1, h * 4 / 5);   // cell height: less the internal leading
        else pixels = kSystemFontPixels;
        o->font = text_load(pixels, o->logfont.lfWeight >= FW_BOLD);
    }
    return o->font.get();
}

// The cast matters: where char is signed, a byte above 127 would otherwise index before the glyph
// table. A count of zero or less gives 0.
int text_run_width(GdiFont* f, const char* text, int count) {
    int w = 0;
    for (int i = 0; i < count; ++i) w += text_glyph(f, static_cast<unsigned char>(text[i])).advance;
    return w;
}

// A negative count means that the text ends at its NUL. Null text counts as empty, which keeps the
// loops over the run from reading it.
int text_count(const char* text, int count) {
    if (text == nullptr) return 0;
    return count < 0 ? int(std::strlen(text)) : count;
}

// Left edge of a run for the DC's alignment, and the top of its cell.
void text_origin(DeviceContext* d, GdiFont* f, int* x, int* y, int width) {
    // TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE that of TA_BOTTOM, so the wider
    // value is compared whole and first; a plain & would take right-aligned text for centred.
    if ((d->align & TA_CENTER) == TA_CENTER) *x -= width / 2;
    else if (d->align & TA_RIGHT) *x -= width;
    if ((d->align & TA_BASELINE) == TA_BASELINE) *y -= f->ascent;
    else if (d->align & TA_BOTTOM) *y -= f->ascent + f->descent;
}

}  // namespace

// Takes the real length: unlike the public calls, a negative count is not resolved here and gives
// 0.
int GdiTextWidth(DeviceContext* dc, const char* text, int count) { return text_run_width(text_font(dc), text, count); }

// A null dc gives the system font's metrics, which GetDialogBaseUnits relies on. Fields not
// assigned below are zero.
void GdiFontMetrics(DeviceContext* dc, TEXTMETRIC* tm) {
    GdiFont* f = text_font(dc);
    std::memset(tm, 0, sizeof *tm);
    tm->tmAscent = int16_t(f->ascent);
    tm->tmDescent = int16_t(f->descent);
    tm->tmHeight = int16_t(f->ascent + f->descent);
    tm->tmAveCharWidth = int16_t(f->avg_width);
    tm->tmMaxCharWidth = int16_t(f->max_width);
    tm->tmWeight = FW_NORMAL;
    tm->tmFirstChar = 32;
    tm->tmLastChar = 255;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    tm->tmPitchAndFamily = 0x22;   // variable pitch, swiss
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
}

// Glyphs of a run at (x, y) = top-left of the cell, in the text colour; the
// cell is filled with the background colour first when the mode is opaque.
int GdiDrawText(DeviceContext* dc, int x, int y, const char* text, int count, const RECT* clip) {
    GdiFont* f = text_font(dc);
    // Measured before drawing because the opaque cell needs the full width; it is also the result.
    int width = text_run_width(f, text, count);
    uint32_t fg = GdiColour(dc, dc->text);
    if (dc->bk_mode == OPAQUE) {
        RECT cell{int16_t(x), int16_t(y), int16_t(x + width), int16_t(y + f->ascent + f->descent)};
        // Limits the fill to the clip rectangle, just as the glyph pixels are limited further
        // down.
        if (clip) IntersectRect(&cell, &cell, clip);
        GdiFill(dc, cell, GdiColour(dc, dc->bk), PATCOPY);
    }
    // Each target is a surface with the offset from DC to surface coordinates and the visible
    // rectangles in surface coordinates.
    const std::vector<Target>& targets = GdiTargets(dc);
    int pen_x = x;
    int baseline = y + f->ascent;
    for (int i = 0; i < count; ++i) {
        Glyph& g = text_glyph(f, static_cast<unsigned char>(text[i]));
        for (int gy = 0; gy < g.rows; ++gy) {
            // With y = 10, ascent 12 and top 9, the baseline is at 22 and the glyph's first row at
            // 13.
            int py = baseline - g.top + gy;
            for (int gx = 0; gx < g.width; ++gx) {
                if (!(g.bits[size_t(gy) * g.pitch + gx / 8] & (0x80 >> (gx % 8)))) continue;
                int px = pen_x + g.left + gx;
                // clip is in DC coordinates, so it is tested before a target's offset is added.
                // Right and bottom edges are exclusive.
                if (clip && (px < clip->left || px >= clip->right || py < clip->top || py >= clip->bottom)) continue;
                for (const Target& t : targets) {
                    int sx = px + t.ox, sy = py + t.oy;
                    for (const RECT& c : t.clip) {
                        if (sx < c.left || sx >= c.right || sy < c.top || sy >= c.bottom) continue;
                        SurfacePut(t.surface, sx, sy, fg);
                        // One containing rectangle is enough; going on would put the pixel again
                        // where rectangles overlap.
                        break;
                    }
                }
            }
        }
        pen_x += g.advance;
    }
    for (const Target& t : targets) {
        // Two pixels are added on each side because glyphs can overhang their cell. The area is
        // then cut to the surface, and a run wholly outside it marks nothing.
        RECT r{int16_t(x + t.ox - 2), int16_t(y + t.oy), int16_t(x + width + t.ox + 2), int16_t(y + t.oy + f->ascent + f->descent)};
        RECT all{0, 0, int16_t(t.surface->width), int16_t(t.surface->height)};
        if (IntersectRect(&r, &r, &all)) SurfaceMarkDirty(t.surface, r);
    }
    return width;
}

// Null text is an empty run and still succeeds; an unknown DC is what returns FALSE.
BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count) {
    DeviceContext* d = GdiDC(dc);
    count = text_count(text, count);
    if (d == nullptr) return FALSE;
    GdiFont* f = text_font(d);
    text_origin(d, f, &x, &y, text_run_width(f, text, count));
    GdiDrawText(d, x, y, text, count, nullptr);
    return TRUE;
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const int16_t* dx) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return FALSE;
    if (text == nullptr) count = 0;
    // Filled before the text and whatever the count, so an empty run with ETO_OPAQUE simply paints
    // the rectangle.
    if ((options & ETO_OPAQUE) && rect) GdiFill(d, *rect, GdiColour(d, d->bk), PATCOPY);
    GdiFont* f = text_font(d);
    text_origin(d, f, &x, &y, text_run_width(f, text, int(count)));
    int old_mode = d->bk_mode;
    // Otherwise each GdiDrawText call would fill its own cell as well. The caller's mode is put
    // back before returning.
    if (options & ETO_OPAQUE) d->bk_mode = TRANSPARENT;   // the rectangle is the background
    const RECT* clip = (options & ETO_CLIPPED) ? rect : nullptr;
    if (dx == nullptr) {
        GdiDrawText(d, x, y, text, int(count), clip);
    } else {
        // dx[i] replaces the glyph's own advance and needs count entries: from x = 10 with dx {8,
        // 6}, the second character starts at 18.
        for (UINT i = 0; i < count; ++i) {
            GdiDrawText(d, x, y, text + i, 1, clip);
            x += dx[i];
        }
    }
    d->bk_mode = old_mode;
    return TRUE;
}

// Width in the low word, height in the high word: 50 by 15 gives 0x000F0032. An unknown DC is
// measured with the system font.
DWORD GetTextExtent(HDC dc, LPCSTR text, int count) {
    DeviceContext* d = GdiDC(dc);
    GdiFont* f = text_font(d);
    int w = text_run_width(f, text, text_count(text, count));
    return DWORD(MAKELONG(WORD(w), WORD(f->ascent + f->descent)));
}

namespace {
// Walks a run with tabs: calls draw for each piece; returns the width.
template <class Draw>
int text_tabbed(GdiFont* f, int x, const char* text, int count, int tab_count, const int16_t* tabs, int origin, Draw draw) {
    int pos = x;
    int start = 0;
    // Eight average characters: 56 pixels for an average width of 7.
    int default_tab = 8 * f->avg_width;
    int next_tab = 0;
    // Runs one step past the end so that the last piece is drawn like those before a tab; testing
    // i < count first keeps text[count] from being read.
    for (int i = 0; i <= count; ++i) {
        if (i < count && text[i] != '\t') continue;
        if (i > start) {
            draw(pos, text + start, i - start);
            pos += text_run_width(f, text + start, i - start);
        }
        if (i < count) {
            // The next stop right of the pen, counted from the tab origin.
            int stop;
            if (tab_count <= 0 || tabs == nullptr) {
                // The stop is strictly right of the pen: with stops every 56 from origin 0, a pen
                // at 10 goes to 56 and one already at 56 goes to 112.
                stop = origin + ((pos - origin) / default_tab + 1) * default_tab;
            } else if (tab_count == 1) {
                // A step of zero or less is raised to 1, which avoids a division by zero.
                int step = std::max<int>(1, tabs[0]);
                stop = origin + ((pos - origin) / step + 1) * step;
            } else {
                while (next_tab < tab_count && origin + tabs[next_tab] <= pos) ++next_tab;
                // Past the last stop a tab is one average character wide. next_tab is kept between
                // tabs, so the search goes on where it ended.
                stop = next_tab < tab_count ? origin + tabs[next_tab] : pos + f->avg_width;
            }
            pos = stop;
        }
        start = i + 1;
    }
    return pos - x;
}
}  // namespace

LONG TabbedTextOut(HDC dc, int x, int y, LPCSTR text, int count, int tab_count, const int16_t* tabs, int origin) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr) return 0;
    count = text_count(text, count);
    GdiFont* f = text_font(d);
    int w = text_tabbed(f, x, text, count, tab_count, tabs, origin, [&](int px, const char* t, int n) { GdiDrawText(d, px, y, t, n, nullptr); });
    return MAKELONG(WORD(w), WORD(f->ascent + f->descent));
}

// The same walk with nothing drawn, from x = 0 and origin 0. The width equals that of
// TabbedTextOut when its x and origin are equal, since stops depend on the pen's distance from the
// origin.
DWORD GetTabbedTextExtent(HDC dc, LPCSTR text, int count, int tab_count, const int16_t* tabs) {
    GdiFont* f = text_font(GdiDC(dc));
    int w = text_tabbed(f, 0, text, text_count(text, count), tab_count, tabs, 0, [](int, const char*, int) {});
    return DWORD(MAKELONG(WORD(w), WORD(f->ascent + f->descent)));
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
    if (metrics == nullptr) return FALSE;
    GdiFontMetrics(GdiDC(dc), metrics);
    return TRUE;
}

// Stores the description only; text_font loads the font when the object is first used.
// GdiAddObject takes over the object, and the caller gets the handle.
HFONT CreateFontIndirect(const LOGFONT* font) {
    if (font == nullptr) return 0;
    auto o = std::make_unique<GdiObject>();
    o->kind = OBJ_FONT;
    o->logfont = *font;
    // A caller may fill the whole array without a NUL, so the copy is always terminated.
    o->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
    return GdiAddObject(std::move(o));
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                 BYTE strike, BYTE charset, BYTE out_precision, BYTE clip_precision, BYTE quality, BYTE pitch,
                 LPCSTR face) {
    // Zeroed so that a null face leaves an empty name and the byte that strncpy never writes ends
    // a long one.
    LOGFONT lf{};
    lf.lfHeight = int16_t(height);
    lf.lfWidth = int16_t(width);
    lf.lfEscapement = int16_t(escapement);
    lf.lfOrientation = int16_t(orientation);
    lf.lfWeight = int16_t(weight);
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lf.lfStrikeOut = strike;
    lf.lfCharSet = charset;
    lf.lfOutPrecision = out_precision;
    lf.lfClipPrecision = clip_precision;
    lf.lfQuality = quality;
    lf.lfPitchAndFamily = pitch;
    if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

// Average width in the low word and height in the high word, always of the system font: 7 and 15
// give 0x000F0007.
DWORD GetDialogBaseUnits() {
    TEXTMETRIC tm;
    GdiFontMetrics(nullptr, &tm);
    return DWORD(MAKELONG(WORD(tm.tmAveCharWidth), WORD(tm.tmHeight)));
}

int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
    DeviceContext* d = GdiDC(dc);
    if (d == nullptr || rect == nullptr || text == nullptr) return 0;
    count = text_count(text, count);
    GdiFont* f = text_font(d);
    int line_h = f->ascent + f->descent;
    // Lines: at "\n", and at blanks where a word would pass the right edge.
    std::vector<std::string> lines;
    std::string s;
    // The mnemonic: the character after a single '&', underlined (line and offset in it).
    size_t mark_line = std::string::npos, mark_at = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[i];
        if (c == '&' && !(format & DT_NOPREFIX)) {
            // "E&xit && go" becomes "Exit & go" with the mark at offset 1. The first single '&'
            // sets the mark; later ones and one at the very end are dropped without marking
            // anything.
            if (i + 1 < count && text[i + 1] == '&') { s += '&'; ++i; }
            else if (i + 1 < count && mark_line == std::string::npos) { mark_line = lines.size(); mark_at = s.size(); }
            continue;
        }
        // Dropped so that "\r\n" breaks the line once.
        if (c == '\r') continue;
        if (c == '\n' && !(format & DT_SINGLELINE)) { lines.push_back(s); s.clear(); continue; }
        s += c;
    }
    // Added even when empty, so there is always at least one line and "" measures one line high.
    lines.push_back(s);
    // Word wrapping moves the mark with its line only when nothing wraps.
    bool wraps = false;
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
        std::vector<std::string> wrapped;
        int room = rect->right - rect->left;
        for (const std::string& line : lines) {
            std::string cur;
            size_t at = 0;
            // The <= lets an empty line through once, as one empty word, so blank lines survive
            // wrapping.
            while (at <= line.size()) {
                size_t sp = line.find(' ', at);
                std::string word = line.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
                std::string trial = cur.empty() ? word : cur + " " + word;
                // The test on cur keeps a word that is wider than the room whole on a line of its
                // own, and avoids pushing an empty line before it. The blank at a break is
                // dropped.
                if (!cur.empty() && text_run_width(f, trial.data(), int(trial.size())) > room) {
                    wrapped.push_back(cur);
                    cur = word;
                } else {
                    cur = trial;
                }
                if (sp == std::string::npos) break;
                at = sp + 1;
            }
            wrapped.push_back(cur);
        }
        wraps = wrapped.size() != lines.size();
        lines = wrapped;
    }
    int total = line_h * int(lines.size());
    // Measures only: left and top stay, right and bottom are set to fit the text, and nothing is
    // drawn.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const std::string& l : lines) widest = std::max(widest, text_run_width(f, l.data(), int(l.size())));
        rect->right = int16_t(rect->left + widest);
        rect->bottom = int16_t(rect->top + total);
        return total;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - line_h) / 2;
        else if (format & DT_BOTTOM) y = rect->bottom - line_h;
    }
    const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& l = lines[n];
        int w = text_run_width(f, l.data(), int(l.size()));
        int x = rect->left;
        // Text wider than the rectangle gets a negative offset, so it loses about the same amount
        // at both ends when clipped.
        if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - w) / 2;
        else if (format & DT_RIGHT) x = rect->right - w;
        GdiDrawText(d, x, y, l.data(), int(l.size()), clip);
        if (n == mark_line && !wraps && mark_at < l.size()) {
            // The difference of two prefix widths is the marked character's advance, so the line
            // spans exactly its cell, one pixel high and one row below the baseline row.
            int x0 = x + text_run_width(f, l.data(), int(mark_at));
            int x1 = x + text_run_width(f, l.data(), int(mark_at) + 1);
            RECT u{int16_t(x0), int16_t(y + f->ascent + 1), int16_t(x1), int16_t(y + f->ascent + 2)};
            if (clip) IntersectRect(&u, &u, clip);
            if (!IsRectEmpty(&u)) LookFill(dc, u, GetTextColor(dc));
        }
        y += line_h;
    }
    return total;
}
