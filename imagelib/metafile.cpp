// Windows metafile and Encapsulated PostScript writers (output only).
#include "imagelib/metafile.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "imagelib/bilevel.h"
#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/fileio.h"
#include "imagelib/fmtrows.h"
#include "imagelib/internal/bilevel.h"
#include "imagelib/internal/fmtrows.h"
#include "imagelib/rowconv.h"

namespace {

// Printer transfer curve, indexed by the weighted grey level.
constexpr uint8_t kTransfer[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    27, 28, 29, 30, 31, 32, 32, 33, 34, 35, 35, 36, 37, 39, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 47, 48, 49, 50, 51, 52, 53, 54, 55,
    56, 57, 58, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,
    71, 72, 73, 74, 75, 76, 77, 78, 80, 81, 82, 83, 85, 86, 87, 88,
    89, 90, 91, 93, 94, 95, 96, 97, 99, 100, 101, 102, 103, 105, 106, 107,
    108, 110, 112, 114, 115, 116, 118, 120, 122, 124, 126, 128, 130, 132, 134, 136,
    138, 140, 143, 145, 147, 149, 152, 154, 138, 140, 143, 145, 147, 149, 152, 154,
    176, 178, 179, 181, 183, 185, 186, 188, 189, 190, 192, 194, 196, 198, 200, 202,
    204, 206, 208, 210, 212, 214, 217, 219, 221, 224, 227, 230, 232, 235, 237, 239,
    242, 245, 248, 251, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
};

// Target size of one band's pixel data; wmf_layout goes above it only when a single row is longer
// than this.
constexpr uint32_t kBandBytes = 10000;
constexpr uint16_t META_SETMAPMODE = 0x0103, META_SETVIEWPORTEXT = 0x020E, META_SETWINDOWEXT = 0x020C,
                   META_SETWINDOWORG = 0x020B, META_CREATEPALETTE = 0x00F7, META_SELECTPALETTE = 0x0234,
                   META_REALIZEPALETTE = 0x0035, META_SETDIBTODEV = 0x0D33, META_DELETEOBJECT = 0x01F0;
constexpr uint16_t MM_ANISOTROPIC = 8;

// ---- metafile --------------------------------------------------------------------------

struct WmfLayout {
    int16_t bits;          // depth of the written bitmap
    uint16_t colours;      // palette entries (0 above 8 bits)
    uint16_t rowBytes;     // padded row of the written bitmap
    uint16_t bandRows;
    uint32_t fileWords;
    uint32_t largestRecord;
};

// Size in 16-bit words of one bitmap record: 2 bytes per palette index, the rows, and 64 fixed
// bytes (6 record header, 18 parameters, 40 information header). With 256 colours and 15 rows of
// 640 bytes that is (512 + 9600 + 64) / 2 = 5088.
uint32_t wmf_band_words(const WmfLayout& l, uint32_t rows) {
    return (2u * l.colours + uint32_t(l.rowBytes) * rows + 64) / 2;
}

// Works out the sizes before a byte is written, because the header in front needs the total length
// and the largest record. The sums must mirror, record for record, what wmf_write emits. A
// rowBytes of 0 in the result means that the image cannot be written and the file sizes are unset.
WmfLayout wmf_layout(const BitmapHandle* copy) {
    WmfLayout l{};
    l.bits = copy->bitsPerPixel <= 8 ? copy->bitsPerPixel : int16_t(24);
    if (l.bits <= 8) {
        uint16_t most = uint16_t(1u << l.bits);
        // An unset or oversized count becomes the depth's full palette, 2 entries at 1 bit or 256
        // at 8 bits, which wmf_write's palette buffers can hold.
        l.colours = (copy->colorCount == 0 || copy->colorCount > most) ? most : copy->colorCount;
    }
    l.rowBytes = ComputeRowBytes(copy->width, l.bits);
    if (l.rowBytes == 0) return l;   // a 24-bit row of a wide 16-bit image would not fit
    uint32_t rows = kBandBytes / l.rowBytes;
    // At least one row and at most the image: 640-byte rows give 10000 / 640 = 15 rows a band, and
    // a row above 10000 bytes still gets a band to itself.
    l.bandRows = uint16_t(rows < 1 ? 1 : (rows > uint32_t(copy->height) ? copy->height : rows));
    uint32_t words = 9 + 4 + 5 + 5 + 5 + 3;   // header, set-up records, end record
    l.largestRecord = 5;
    if (l.colours) {
        uint32_t palette = 5 + 2u * l.colours;
        words += palette + 4 + 3 + 4;
        if (palette > l.largestRecord) l.largestRecord = palette;
    }
    // A height of 20 at 15 rows a band gives one full band and a rest of 5, counted at its own
    // smaller size.
    uint32_t full = uint32_t(copy->height) / l.bandRows, rest = uint32_t(copy->height) % l.bandRows;
    words += full * wmf_band_words(l, l.bandRows) + (rest ? wmf_band_words(l, rest) : 0);
    if (wmf_band_words(l, l.bandRows) > l.largestRecord) l.largestRecord = wmf_band_words(l, l.bandRows);
    l.fileWords = words;
    return l;
}

// A record with up to 8 16-bit parameters.
int16_t wmf_record(HFILE file, uint16_t function, std::initializer_list<uint16_t> params) {
    uint8_t rec[6 + 16];
    // The length counts words and includes its own two and the function's one, so a record without
    // parameters is 3 long.
    store_u32le(rec, uint32_t(3 + params.size()));
    store_u16le(rec + 4, function);
    size_t n = 6;
    for (uint16_t p : params) {
        store_u16le(rec + n, p);
        n += 2;
    }
    return fmt_write(file, rec, uint32_t(n));
}

// One row of the written bitmap from the copy's row: as stored at 8 bits or fewer,
// else 24-bit blue, green, red as device-independent bitmaps hold them.
void wmf_convert_row(const BitmapHandle* copy, uint8_t* row) {
    const uint32_t w = uint32_t(copy->width);
    // The row is converted in place. Going from 2 to 3 bytes a pixel makes it longer, so the
    // caller's buffer must be sized for the written row as well as the stored one.
    if (copy->bitsPerPixel == 16) ConvertPixelFormat(row, w, 2, 3);
    if (copy->bitsPerPixel == 32) ConvertPixelFormat(row, w, 4, 3);
    bool rgb = copy->colorOrder == COLOR_ORDER_RGB;
    if (copy->bitsPerPixel > 8 && rgb)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t t = row[3 * x];
            row[3 * x] = row[3 * x + 2];
            row[3 * x + 2] = t;
        }
}

// Writes the metafile front to back: file header, mapping set-up, palette for indexed images,
// bands from the image's top down, palette deletion, end record. rc stays 1 while all is well; the
// first failure stops further output and is returned.
int16_t wmf_write(HFILE file, BitmapHandle* copy, int16_t) {
    const WmfLayout l = wmf_layout(copy);
    if (l.rowBytes == 0) return ERR_UNSUPPORTED;
    const uint16_t w = uint16_t(copy->width), h = uint16_t(copy->height);
    uint8_t header[18];
    store_u16le(header, 1);
    store_u16le(header + 2, 9);
    store_u16le(header + 4, 0x0300);
    store_u32le(header + 6, l.fileWords);
    // One object slot; an indexed image's palette takes it, and the select and delete records name
    // it as object 0.
    store_u16le(header + 10, 1);
    store_u32le(header + 12, l.largestRecord);
    store_u16le(header + 16, 0);
    int16_t rc = fmt_write(file, header, sizeof header);
    if (rc == 1) rc = wmf_record(file, META_SETMAPMODE, {MM_ANISOTROPIC});
    // Metafile records hold a call's arguments last to first, hence height before width.
    if (rc == 1) rc = wmf_record(file, META_SETVIEWPORTEXT, {h, w});
    if (rc == 1) rc = wmf_record(file, META_SETWINDOWEXT, {h, w});
    if (rc == 1) rc = wmf_record(file, META_SETWINDOWORG, {0, 0});
    if (rc == 1 && l.colours) {
        uint8_t pal[10 + 4 * 256];
        store_u32le(pal, 5u + 2u * l.colours);
        store_u16le(pal + 4, META_CREATEPALETTE);
        store_u16le(pal + 6, 0x0300);
        store_u16le(pal + 8, l.colours);
        for (uint16_t i = 0; i < l.colours; ++i) {
            pal[10 + 4 * i] = copy->colorTable[i].red;
            pal[11 + 4 * i] = copy->colorTable[i].green;
            pal[12 + 4 * i] = copy->colorTable[i].blue;
            pal[13 + 4 * i] = 0;
        }
        rc = fmt_write(file, pal, 10u + 4u * l.colours);
        if (rc == 1) rc = wmf_record(file, META_SELECTPALETTE, {0});
        if (rc == 1) rc = wmf_record(file, META_REALIZEPALETTE, {});
    }
    if (rc != 1) return rc;

    // Band header: record, nine parameters, information header, palette indices.
    uint8_t* band = static_cast<uint8_t*>(AllocFar(6 + 18 + 40 + 2u * 256));
    uint32_t buffer_bytes = l.rowBytes;
    if (uint32_t(copy->rowBytes) > buffer_bytes) buffer_bytes = copy->rowBytes;
    uint8_t* row = static_cast<uint8_t*>(AllocFar(buffer_bytes + 8));
    if (band == nullptr || row == nullptr) rc = ERR_NO_MEMORY;
    for (uint32_t top = 0; rc == 1 && top < h; top += l.bandRows) {
        uint16_t n = uint16_t(h - top < l.bandRows ? h - top : l.bandRows);
        uint8_t* p = band;
        store_u32le(p, wmf_band_words(l, n));
        store_u16le(p + 4, META_SETDIBTODEV);
        // Again last argument first: colour use, scan count, first scan, source y and x, height,
        // width, destination y and x. The leading 1 says that the colour table holds 16-bit
        // indices into the selected palette instead of colours.
        const uint16_t params[9] = {1, n, 0, 0, 0, n, w, uint16_t(top), 0};
        for (int i = 0; i < 9; ++i) store_u16le(p + 6 + 2 * i, params[i]);
        p += 24;
        store_u32le(p, 40);
        store_u32le(p + 4, w);
        store_u32le(p + 8, h);
        store_u16le(p + 12, 1);
        store_u16le(p + 14, uint16_t(l.bits));
        store_u32le(p + 16, 0);
        store_u32le(p + 20, uint32_t(l.rowBytes) * h);
        store_u32le(p + 24, 0);
        store_u32le(p + 28, 0);
        store_u32le(p + 32, l.colours);
        store_u32le(p + 36, 0);
        p += 40;
        for (uint16_t i = 0; i < l.colours; ++i) store_u16le(p + 2 * i, i);
        rc = fmt_write(file, band, uint32_t(64 + 2 * l.colours));
        // The band's rows, bottom row first.
        for (int32_t i = int32_t(top) + n - 1; rc == 1 && i >= int32_t(top); --i) {
            // i counts rows from the top of the image; a bottom-up copy stores them reversed, so
            // with h = 20 row 14 is read from 5.
            int16_t r = copy->rowOrder & ROW_ORDER_BOTTOM_UP ? int16_t(h - 1 - i) : int16_t(i);
            std::memset(row, 0, buffer_bytes + 8);
            int32_t got = GetBitmapRow(copy, row, r, copy->rowBytes);
            if (got < 0) rc = int16_t(got);
            if (rc == 1) {
                wmf_convert_row(copy, row);
                rc = fmt_write(file, row, l.rowBytes);
            }
        }
    }
    if (band) FreeFar(band);
    if (row) FreeFar(row);
    if (rc == 1 && l.colours) rc = wmf_record(file, META_DELETEOBJECT, {0});
    if (rc == 1) rc = wmf_record(file, 0, {});
    return rc;
}

// ---- EPS -------------------------------------------------------------------------------

int16_t eps_line(HFILE file, const char* text) { return WriteTextLine(file, text) ? int16_t(1) : int16_t(ERR_WRITE); }

// Writes a text header, a short PostScript program and then the pixels as hexadecimal text. The
// order matters: the program's last line starts the drawing, which reads the digits from the same
// file straight after it. The copy must hold palette indices, as each pixel is looked up in the
// grey table.
int16_t eps_write(HFILE file, BitmapHandle* copy, int16_t) {
    uint8_t triplets[768];
    for (int i = 0; i < 256; ++i) {
        triplets[3 * i] = copy->colorTable[i].red;
        triplets[3 * i + 1] = copy->colorTable[i].green;
        triplets[3 * i + 2] = copy->colorTable[i].blue;
    }
    uint8_t grey[256];
    MapPaletteToGrey(triplets, grey);

    const uint32_t w = uint32_t(copy->width), h = uint32_t(copy->height);
    // Page size in points at 1.25 points a pixel, rounded down: 640 pixels give 800, 5 give 6.
    const uint32_t pixwidth = w * 1250 / 1000, pixheight = h * 1250 / 1000;
    char text[80];
    int16_t rc = eps_line(file, "%!PS-Adobe-3.0 EPSF-3.0\r\n");
    std::snprintf(text, sizeof text, "%%%%TemplateBox:0 0 %u %u\r\n", unsigned(w), unsigned(h));
    if (rc == 1) rc = eps_line(file, text);
    std::snprintf(text, sizeof text, "%%%%BoundingBox: 0 0 %d %d\r\n", int(pixwidth), int(pixheight));
    if (rc == 1) rc = eps_line(file, text);
    if (rc == 1) rc = eps_line(file, "%%PageOrigin:0 0\r\n");
    const struct { const char* format; uint32_t value; } defs[] = {
        {"/width %u def\r\n", w}, {"/height %u def\r\n", h},
        {"/pixwidth %u def\r\n", pixwidth}, {"/pixheight %u def\r\n", pixheight},
    };
    for (const auto& d : defs) {
        std::snprintf(text, sizeof text, d.format, unsigned(d.value));
        if (rc == 1) rc = eps_line(file, text);
    }
    static const char* const kProgram[] = {
        "/picstr width string def\r\n", "/dopic {\r\n", "gsave\r\n", "width height 8\r\n",
        "[width 0 0 height neg 0 height]\r\n", "{currentfile picstr readhexstring pop}\r\n",
        "image\r\n", "grestore\r\n", "} def\r\n", "pixwidth pixheight scale\r\n", "dopic\r\n",
    };
    // The image matrix has a negated height, so the first row read lands at the top; the rows
    // below are therefore sent top first.
    for (const char* line : kProgram)
        if (rc == 1) rc = eps_line(file, line);
    if (rc != 1) return rc;

    // Packed indices are spread to one byte a pixel in this same buffer, so at 1 bit the width,
    // not the stored row, sets the size.
    uint32_t buffer_bytes = copy->rowBytes > w ? copy->rowBytes : w;
    uint8_t* row = static_cast<uint8_t*>(AllocFar(buffer_bytes + 8));
    if (row == nullptr) return ERR_NO_MEMORY;
    static const char kHex[] = "0123456789ABCDEF";
    char line[120 + 3];
    for (uint32_t y = 0; rc == 1 && y < h; ++y) {
        int16_t r = copy->rowOrder & ROW_ORDER_BOTTOM_UP ? int16_t(h - 1 - y) : int16_t(y);
        int32_t got = GetBitmapRow(copy, row, r, copy->rowBytes);
        if (got < 0) { rc = int16_t(got); break; }
        WidenIndexRow(row, copy->bitsPerPixel, int16_t(w));
        int n = 0;
        for (uint32_t x = 0; rc == 1 && x < w; ++x) {
            line[n++] = kHex[grey[row[x]] >> 4];
            line[n++] = kHex[grey[row[x]] & 15];
            if (n == 120) {
                // Three bytes so that the terminating NUL goes along; WriteTextLine finds the
                // length by it.
                std::memcpy(line + n, "\r\n", 3);
                rc = eps_line(file, line);
                n = 0;
            }
        }
        // Ends the row's remainder: 100 pixels make one full line and one of 80 digits. When the
        // width is a multiple of 60 only a line end goes out, which readhexstring skips.
        std::memcpy(line + n, "\r\n", 3);
        if (rc == 1) rc = eps_line(file, line);
    }
    FreeFar(row);
    if (rc == 1) rc = eps_line(file, "%%Trailer\r\n");
    return rc;
}

}  // namespace

// The weights add up to 1000, so the level stays within 0 to 255. White has level 255 and gives
// 254, mid grey 128 gives 89, black gives 1.
void MapPaletteToGrey(const uint8_t* rgbTriplets, uint8_t* greyTable) {
    for (int i = 0; i < 256; ++i) {
        const uint8_t* t = rgbTriplets + 3 * i;
        uint32_t level = (uint32_t(t[0]) * 300 + uint32_t(t[1]) * 590 + uint32_t(t[2]) * 110) / 1000;
        greyTable[i] = kTransfer[level > 255 ? 255 : level];
    }
}

// An empty text counts as written without touching the file; a short write counts as failure.
bool WriteTextLine(HFILE file, const char* text) {
    uint32_t n = uint32_t(std::strlen(text));
    return n == 0 || _lwrite(file, text, n) == n;
}

int16_t SaveWmfImage(const char* name, BitmapHandle* handle, int16_t bits) {
    if (bits != 1 && bits != 8 && bits != 24) return ERR_UNSUPPORTED;
    return blv_save_copy(name, handle, bits, bits, wmf_write);
}

int16_t SaveEpsImage(const char* name, BitmapHandle* handle, int16_t bits) {
    if (bits != 8) return ERR_UNSUPPORTED;
    return blv_save_copy(name, handle, bits, 8, eps_write);
}
