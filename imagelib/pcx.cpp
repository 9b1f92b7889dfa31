// PCX reader, writer and streamed 24-bit writer, with the run-length row codec.
#include "imagelib/bilevel.h"
#include "imagelib/pcx.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/fileio.h"
#include "imagelib/fmtrows.h"
#include "imagelib/internal/bilevel.h"
#include "imagelib/internal/fmtrows.h"
#include "imagelib/rowconv.h"
#include "imagelib/internal/pcx.h"
#include "imagelib/palette.h"
#include "imagelib/readbuf.h"

namespace {

// Reads and writes PCX images line by line, with the run-length codec kept apart from the pixel
// layouts. A load goes through fmt_read into pcx_load, which checks the header, sets up the handle
// and colours, decodes plane lines with DecodePcxRow and merges them into rows for fmt_put_row. A
// save goes from SavePcxImage into pcx_save, which writes the header, turns rows into index or
// plane lines and gathers the coded bytes in a PcxOut. The streamed writer shares that output path
// but keeps its state in s_stream, so open, write and close must come in that order, one stream at
// a time.
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kPaletteMarker = 12;
constexpr uint16_t kMaxRun = 63;
constexpr uint32_t kOutFlush = 32768;   // coded lines are gathered up to this before a write

// Bytes a plane line needs for width pixels of b bits.
uint32_t pcx_plane_bytes(int32_t width, int32_t b) { return (uint32_t(width) * uint32_t(b) + 7) / 8; }

// ---- header -----------------------------------------------------------------------

// palette16: 16 red, green, blue triplets (48 bytes) or null for zeros.
int16_t pcx_write_header(HFILE file, int16_t width, int16_t height, int16_t bits, uint16_t bytesPerLine,
                         const uint8_t* palette16) {
    uint8_t h[PCX_HEADER_SIZE] = {};
    h[0] = kManufacturer;
    h[1] = 5;   // version
    h[2] = 1;   // run-length encoding
    // The field holds bits per plane, so a 24-bit picture is stored as 8 here and as 3 planes in
    // byte 65.
    h[3] = uint8_t(bits == 24 ? 8 : bits);
    store_u16le(h + 4, 0);
    store_u16le(h + 6, 0);
    // The window's corners are inclusive: from 0, a width of 640 is stored as 639. pcx_load adds
    // the 1 back.
    store_u16le(h + 8, uint16_t(width - 1));
    store_u16le(h + 10, uint16_t(height - 1));
    if (palette16) std::memcpy(h + 16, palette16, 48);
    h[65] = uint8_t(bits == 24 ? 3 : 1);
    store_u16le(h + 66, bytesPerLine);
    store_u16le(h + 68, 1);   // palette info
    return fmt_write(file, h, sizeof(h));
}

// Even bytes per plane line for a width at bits (8 bits a plane for 24).
uint16_t pcx_even_line(int16_t width, int16_t bits) {
    // Lines are kept even because EncodePcxRow codes an even number of bytes. Width 17 at 1 bit
    // needs 3 bytes and gets 4; width 5 at 4 bits also needs 3 and gets 4.
    uint32_t b = pcx_plane_bytes(width, bits == 24 ? 8 : bits);
    return uint16_t((b + 1) & ~1u);
}

bool pcx_valid_bits(int16_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// ---- coded output, gathered ---------------------------------------------------------

struct PcxOut {
    HFILE file;
    uint8_t* buffer;   // kOutFlush + room for one coded line
    // Bytes waiting in buffer. After a successful pcx_out_line this is below kOutFlush, which is
    // what guarantees room for the next coded line.
    uint32_t used;
};

// Writes what has been gathered. The count is reset even when the write fails, so a later line
// still starts inside the buffer.
int16_t pcx_out_flush(PcxOut* o) {
    int16_t rc = fmt_write(o->file, o->buffer, o->used);
    o->used = 0;
    return rc;
}

// Codes one plane line of length bytes (line must hold length + 1 bytes).
int16_t pcx_out_line(PcxOut* o, const uint8_t* line, uint16_t length) {
    // The line is coded straight into the buffer before the fill level is tested, so the buffer
    // may run past kOutFlush by one coded line.
    o->used += EncodePcxRow(line, o->buffer + o->used, length);
    return o->used >= kOutFlush ? pcx_out_flush(o) : int16_t(1);
}

// Coding can at worst double a line, when no byte repeats and each is 192 or more. With fewer than
// kOutFlush bytes waiting, 2 x bytesPerLine more are therefore enough for an even line length.
uint8_t* pcx_alloc_out(uint16_t bytesPerLine) { return static_cast<uint8_t*>(AllocFar(kOutFlush + 2u * bytesPerLine + 8)); }

// ---- reading ------------------------------------------------------------------------

void pcx_merge_planes4(const uint8_t* planes, uint32_t l, int32_t width, uint8_t* row) {
    // Four 1-bit planes of l bytes lie one after the other; plane 0 gives bit 0 of the pixel and
    // plane 3 gives bit 3. Plane bits 1, 0, 1, 1 make the value 1 + 4 + 8 = 13.
    const uint8_t* p0 = planes;
    const uint8_t* p1 = planes + l;
    const uint8_t* p2 = planes + 2 * l;
    const uint8_t* p3 = planes + 3 * l;
    for (int32_t x = 0; x < width; ++x) {
        // The leftmost pixel is the top bit of its byte: x = 9 is bit 6 of byte 1.
        int32_t k = x >> 3;
        int bit = 7 - (x & 7);
        uint8_t v = uint8_t(((p0[k] >> bit) & 1) | (((p1[k] >> bit) & 1) << 1) | (((p2[k] >> bit) & 1) << 2) |
                            (((p3[k] >> bit) & 1) << 3));
        // An even pixel assigns the whole byte and so clears its low nibble; the odd pixel after
        // it must come second to be merged in.
        if (x & 1) row[x >> 1] = uint8_t(row[x >> 1] | v);
        else row[x >> 1] = uint8_t(v << 4);
    }
}

// Interleaves three planes as red, green, blue, the order pcx_load declares with COLOR_ORDER_RGB.
void pcx_merge_planes24(const uint8_t* planes, uint32_t l, int32_t width, uint8_t* row) {
    const uint8_t* r = planes;
    const uint8_t* g = planes + l;
    const uint8_t* b = planes + 2 * l;
    for (int32_t x = 0; x < width; ++x) {
        row[3 * x] = r[x];
        row[3 * x + 1] = g[x];
        row[3 * x + 2] = b[x];
    }
}

// Fetches the 256-colour palette from the last 769 bytes of the file: one marker byte and 256
// triplets. A file shorter than 128 + 769 = 897 bytes cannot hold both header and palette and is
// refused.
int16_t pcx_read_trailer_palette(HFILE file, BitmapHandle* h) {
    LONG end = _llseek(file, 0, 2);
    if (end < LONG(PCX_HEADER_SIZE + 769)) return ERR_SEEK;
    if (_llseek(file, end - 769, 0) != end - 769) return ERR_SEEK;
    uint8_t pal[769];
    if (_lread(file, pal, 769) != 769 || pal[0] != kPaletteMarker) return ERR_READ;
    // Triplets are red, green, blue in the file while RgbQuad is filled blue first, so entry 0
    // takes bytes 3, 2 and 1 of pal.
    for (int i = 0; i < 256; ++i) h->colorTable[i] = RgbQuad{pal[1 + 3 * i + 2], pal[1 + 3 * i + 1], pal[1 + 3 * i], 0};
    // Row decoding continues from the current file position, so the pointer has to go back to the
    // first byte after the header.
    if (_llseek(file, PCX_HEADER_SIZE, 0) != LONG(PCX_HEADER_SIZE)) return ERR_SEEK;
    return 1;
}

// Takes the colours of 1, 2 and 4-bit pictures from the 16 triplets at byte 16 of the header.
void pcx_header_palette(const uint8_t* hdr, BitmapHandle* h, uint16_t colors) {
    for (uint16_t i = 0; i < colors && i < 16; ++i) {
        const uint8_t* e = hdr + 16 + 3 * i;
        h->colorTable[i] = RgbQuad{e[2], e[1], e[0], 0};
    }
    // Two equal entries would make a 1-bit picture invisible, so the second becomes the inverse of
    // the first. A header palette of zeros thus gives black and white.
    if (colors == 2) {
        RgbQuad& a = h->colorTable[0];
        RgbQuad& b = h->colorTable[1];
        if (a.red == b.red && a.green == b.green && a.blue == b.blue)
            b = RgbQuad{uint8_t(a.blue ^ 255), uint8_t(a.green ^ 255), uint8_t(a.red ^ 255), 0};
    }
}

// Row source for both LoadPcxImage and ReadPcxRows. The header is validated before the handle is
// set up, and the colour table is complete before storage is prepared and rows are delivered.
int16_t pcx_load(FmtLoad* load, uint16_t storageKind, int16_t x, int16_t y) {
    HFILE file = load->file;
    BitmapHandle* h = load->handle;
    uint8_t hdr[PCX_HEADER_SIZE];
    if (_lread(file, hdr, PCX_HEADER_SIZE) != PCX_HEADER_SIZE || hdr[0] != kManufacturer) return ERR_FORMAT;
    const uint8_t b = hdr[3];
    const uint8_t p = hdr[65];
    const uint16_t xmin = load_u16le(hdr + 4), ymin = load_u16le(hdr + 6);
    const uint16_t xmax = load_u16le(hdr + 8), ymax = load_u16le(hdr + 10);
    const uint16_t l = load_u16le(hdr + 66);
    // With this passed, the inclusive sizes below are at least 1. They are held in 32 bits because
    // 0 to 65535 gives 65536.
    if (xmax < xmin || ymax < ymin) return ERR_FORMAT;
    const int32_t width = int32_t(xmax) - xmin + 1;
    const int32_t height = int32_t(ymax) - ymin + 1;
    // The accepted layouts are one plane of 1, 2, 4 or 8 bits, four planes of 1 bit and three
    // planes of 8 bits. The merge code further down handles no others.
    const bool onePlane = p == 1 && (b == 1 || b == 2 || b == 4 || b == 8);
    if (!onePlane && !(p == 4 && b == 1) && !(p == 3 && b == 8)) return ERR_FORMAT;
    // A plane line may be longer than the pixels need, the excess being padding, but a shorter one
    // would let the copy and merge steps read beyond their line.
    if (l < pcx_plane_bytes(width, b)) return ERR_FORMAT;
    // Bits per pixel is planes times bits per plane: 4 x 1 = 4, 3 x 8 = 24.
    const int16_t bits = int16_t(p * b);
    int16_t rc = fmt_init_handle(load, width, height, bits, x, y, FORMAT_PCX);
    if (rc != 1) return rc;
    h->rowOrder = ROW_ORDER_TOP_DOWN;
    h->colorOrder = COLOR_ORDER_RGB;
    std::memset(h->colorTable, 0, sizeof(h->colorTable));
    if (bits == 24) {
        h->colorCount = 0;
        h->flags &= uint16_t(~BITMAP_GREY);
    } else {
        const uint16_t colors = uint16_t(1u << bits);
        // The header has room for 16 colours, so a 256-colour palette comes from the end of the
        // file. Failing to find it fails the load.
        if (colors == 256) {
            rc = pcx_read_trailer_palette(file, h);
            if (rc != 1) return rc;
        } else {
            pcx_header_palette(hdr, h, colors);
        }
        h->colorCount = colors;
        fmt_set_grey_flag(h, colors);
    }

    rc = fmt_prepare_storage(load, storageKind);
    if (rc != 1) return rc;
    uint8_t* planes = static_cast<uint8_t*>(fmt_alloc(load, uint32_t(p) * l + 4));   // p lines of l bytes
    uint8_t* row = static_cast<uint8_t*>(fmt_alloc(load, h->rowBytes + 4u));           // the merged row
    if (!planes || !row) return ERR_NO_MEMORY;
    if (!AllocateDecodeBuffer()) return ERR_NO_MEMORY;

    const uint32_t need = pcx_plane_bytes(width, b);
    bool ended = false;   // once the data has run out every later line is zero
    for (int32_t j = 0; j < height; ++j) {
        for (uint8_t k = 0; k < p; ++k) {
            uint8_t* line = planes + uint32_t(k) * l;
            // A short line keeps the bytes it did get, since DecodePcxRow clears its buffer first.
            // Later plane lines are cleared without another read.
            if (ended) std::memset(line, 0, l);
            else ended = DecodePcxRow(line, file, l) < l;
        }
        if (onePlane) {
            // Copies the pixel bytes and drops the file's line padding, which may differ in length
            // from the handle's own row padding.
            std::memcpy(row, planes, need);
            std::memset(row + need, 0, h->rowBytes - need);
        } else {
            // The merges write pixel bytes and nothing beyond them, so the padding at the row's
            // end is zeroed beforehand.
            std::memset(row, 0, h->rowBytes);
            if (p == 4) pcx_merge_planes4(planes, l, width, row);
            else pcx_merge_planes24(planes, l, width, row);
        }
        rc = fmt_put_row(load, row, int16_t(j));
        if (rc != 1) return rc;
    }
    return 1;
}

// ---- writing ------------------------------------------------------------------------

struct PcxSave {
    FmtSave save;
    // Work row, used for the fetched row and its converted indices. SavePcxImage frees it, planes
    // and out.buffer after pcx_save, whatever the result.
    uint8_t* row;
    uint8_t* planes;   // three plane lines of l + 2 bytes
    PcxOut out;
};

// Packs one-byte indices (values below 16) two to a byte, first in the high nibble.
void pcx_pack_nibbles(uint8_t* row, int16_t width) {
    // Works in place: the write position x / 2 never passes the read position x. Indices 1, 2, 3
    // become 0x12, 0x30, with the missing partner of an odd width taken as 0.
    for (int32_t x = 0; x < width; x += 2)
        row[x / 2] = uint8_t((row[x] << 4) | (x + 1 < width ? row[x + 1] & 15 : 0));
}

// One row of the copy (already fetched into row) as the target's indices.
void pcx_convert_indices(uint8_t* row, const BitmapHandle* c, int16_t target) {
    const int16_t from = c->bitsPerPixel;
    if (from == target) return;
    // Here the pixels become grey levels instead of keeping their indices, which is why pcx_save
    // stores a grey ramp as the palette for this pairing.
    if (from == 8 && target == 4) {
        fmt_indices_to_grey4(row, c->width, c->colorTable);
        return;
    }
    // Other depths are widened to one index per byte, which is already the 8-bit form; a 4-bit
    // target is then packed again.
    WidenIndexRow(row, from, c->width);
    if (target == 4) pcx_pack_nibbles(row, c->width);
}

// A row of the copy as red, green and blue plane lines.
void pcx_split_planes(uint8_t* row, const BitmapHandle* c, uint8_t* r, uint8_t* g, uint8_t* b) {
    const int32_t w = c->width;
    const int16_t bits = c->bitsPerPixel;
    // Indexed rows are looked up in the copy's colour table, so a 24-bit file can be written from
    // a palette image.
    if (bits <= 8) {
        WidenIndexRow(row, bits, c->width);
        for (int32_t x = 0; x < w; ++x) {
            const RgbQuad& e = c->colorTable[row[x]];
            r[x] = e.red;
            g[x] = e.green;
            b[x] = e.blue;
        }
        return;
    }
    const bool rgb = c->colorOrder == COLOR_ORDER_RGB;
    // For 16, 24 and 32-bit rows the colour order decides whether the first component is red or
    // blue. Choosing the target planes once lets the loops below serve both orders.
    uint8_t* first = rgb ? r : b;
    uint8_t* third = rgb ? b : r;
    if (bits == 16) {
        for (int32_t x = 0; x < w; ++x) {
            uint16_t v = load_u16le(row + 2 * x);
            // Five-bit components are scaled by 8, so the brightest value 31 becomes 248.
            first[x] = uint8_t((v & 31) * 8);
            g[x] = uint8_t(((v >> 5) & 31) * 8);
            third[x] = uint8_t(((v >> 10) & 31) * 8);
        }
        return;
    }
    // The fourth byte of a 32-bit pixel is stepped over and not stored.
    const int32_t step = bits == 32 ? 4 : 3;
    for (int32_t x = 0; x < w; ++x) {
        first[x] = row[step * x];
        g[x] = row[step * x + 1];
        third[x] = row[step * x + 2];
    }
}

// Writes header, coded rows and, for 8 bits, the trailing palette. It returns at the first error
// without freeing anything, as the buffers belong to the PcxSave that the caller releases.
int16_t pcx_save(PcxSave* s, int16_t bits) {
    BitmapHandle* c = &s->save.copy;
    const HFILE file = s->save.file;
    uint8_t rgb[768];
    GetPaletteTriplets(c, rgb);

    const uint16_t l = pcx_even_line(c->width, bits);
    uint8_t pal16[48] = {};
    // Two triplets are enough for a 1-bit copy, even when the file has 4 bits; the other entries
    // stay zero.
    if (c->bitsPerPixel == 1 || bits == 1) {
        std::memcpy(pal16, rgb, 6);
    } else if (bits == 4 && c->bitsPerPixel == 8) {
        // Sixteen evenly spaced greys: i / 3 is the entry, so entry 5 is 85, 85, 85 and entry 15
        // is 255, 255, 255.
        for (int i = 0; i < 48; ++i) pal16[i] = uint8_t((i / 3) * 17);   // the rows become grey levels
    } else if (bits == 4) {
        std::memcpy(pal16, rgb, 48);
    }
    int16_t rc = pcx_write_header(file, c->width, c->height, bits, l, pal16);
    if (rc != 1) return rc;

    // Three bytes per pixel leave room for widening indices in place. The allocation below also
    // covers l + 8, because the padding step writes up to l + 1 bytes.
    const uint32_t rowSize = (c->rowBytes > 3u * c->width ? c->rowBytes : 3u * c->width) + 8u;
    s->row = static_cast<uint8_t*>(AllocFar(rowSize > l + 8u ? rowSize : l + 8u));
    s->planes = static_cast<uint8_t*>(AllocFar(3u * (l + 2u)));
    s->out = PcxOut{file, pcx_alloc_out(l), 0};
    if (!s->row || !s->planes || !s->out.buffer) return ERR_NO_MEMORY;

    const bool topDown = (c->rowOrder & ROW_ORDER_BOTTOM_UP) == 0;
    for (int32_t i = 0; i < c->height; ++i) {
        // PCX rows go out top first, so a bottom-up copy is read backwards: with 100 rows, the
        // first one fetched is row 99.
        const int16_t r = int16_t(topDown ? i : c->height - 1 - i);
        std::memset(s->row, 0, rowSize);
        const int32_t got = GetBitmapRow(c, s->row, r, c->rowBytes);
        // Negative results are error codes and become the save's result.
        if (got < 0) return int16_t(got);
        if (bits == 24) {
            // The plane lines are cleared for each row because an odd width leaves a padding byte
            // that the split does not fill.
            std::memset(s->planes, 0, 3u * (l + 2u));
            uint8_t* pr = s->planes;
            uint8_t* pg = pr + l + 2;
            uint8_t* pb = pg + l + 2;
            pcx_split_planes(s->row, c, pr, pg, pb);
            uint8_t* lines[3] = {pr, pg, pb};
            // The planes are coded as separate lines, so no run crosses from red into green or
            // from green into blue.
            for (uint8_t* line : lines) {
                rc = pcx_out_line(&s->out, line, l);
                if (rc != 1) return rc;
            }
        } else {
            pcx_convert_indices(s->row, c, bits);
            const uint32_t used = pcx_plane_bytes(c->width, bits);
            // Overwrites whatever follows the last pixel byte, including the extra byte the
            // encoder may read, so that padding is coded as zeros.
            std::memset(s->row + used, 0, l + 1u - used);
            rc = pcx_out_line(&s->out, s->row, l);
            if (rc != 1) return rc;
        }
    }
    // The palette below is written directly to the file, so the gathered rows must be flushed
    // before it.
    rc = pcx_out_flush(&s->out);
    if (rc != 1) return rc;
    if (bits == 8) {
        // Marker and triplets make the 769 bytes that pcx_read_trailer_palette looks for at the
        // file's end.
        rc = fmt_write(file, &kPaletteMarker, 1);
        if (rc == 1) rc = fmt_write(file, rgb, sizeof(rgb));
        if (rc != 1) return rc;
    }
    return 1;
}

// ---- stream -------------------------------------------------------------------------

struct PcxStream {
    HFILE file;
    int16_t width;
    uint16_t bytesPerLine;
    uint8_t* planes[3];   // l + 2 bytes each
    PcxOut out;
};

// The single stream of the module; a file of HFILE_ERROR means none is open.
PcxStream s_stream = {HFILE_ERROR, 0, 0, {nullptr, nullptr, nullptr}, {HFILE_ERROR, nullptr, 0}};

// Frees the buffers and ends the file, kept only with result 1 and no failed write.
void pcx_stream_release(int16_t result) {
    // Pointers and handle are reset as they are released, so a second call finds nothing left to
    // close. OpenPcxStream relies on this when it calls here with no stream open.
    for (uint8_t*& p : s_stream.planes) {
        FreeFar(p);
        p = nullptr;
    }
    FreeFar(s_stream.out.buffer);
    s_stream.out = PcxOut{HFILE_ERROR, nullptr, 0};
    if (s_stream.file != HFILE_ERROR) CloseReplaceFile(s_stream.file, result);
    s_stream.file = HFILE_ERROR;
}

}  // namespace

// ---- run-length codec -------------------------------------------------------------------

int16_t pcx_next_byte(HFILE file) {
    ReadBufferState* s = GetReadBufferState();
    // Refills when the buffer is used up. The result is 0 to 255 or -1 at the end of the data,
    // hence the 16-bit return type.
    if (s->position >= s->valid && RefillReadBuffer(file) == 0) return -1;
    return s->buffer[s->position++];
}

// Fills one plane line from the coded data, starting with what remained of the last run. Runs may
// therefore cross plane and row ends in files that were coded without regard to them.
uint16_t DecodePcxRow(uint8_t* buffer, HFILE file, uint16_t length) {
    ReadBufferState* s = GetReadBufferState();
    std::memset(buffer, 0, length);
    uint16_t produced = 0;
    while (produced < length && s->runCount > 0) {
        buffer[produced++] = s->runValue;
        --s->runCount;
    }
    while (produced < length) {
        int16_t c = pcx_next_byte(file);
        if (c < 0) break;
        // Bytes below 192 are literal pixels. From 192 up, the low six bits are a count and the
        // next byte is the value, so a count of 0 consumes two bytes and produces none.
        if (c < 192) {
            buffer[produced++] = uint8_t(c);
            continue;
        }
        int16_t v = pcx_next_byte(file);
        if (v < 0) break;
        uint16_t count = uint16_t(c & 63);
        // Splits a run that does not fit. With 2 bytes of the line left, a run of 5 stores 2 and
        // leaves runCount at 3 for the next call.
        uint16_t take = count < length - produced ? count : uint16_t(length - produced);
        std::memset(buffer + produced, v, take);
        produced = uint16_t(produced + take);
        s->runCount = int16_t(count - take);
        s->runValue = uint8_t(v);
    }
    return produced;
}

// A single value of 192 or more also needs the two-byte form, or it would be read back as a count:
// 200 is stored as 193, 200. The largest count, 63, gives the byte 255.
uint16_t EmitPcxRun(uint8_t value, uint16_t count, uint8_t* output) {
    if (count == 0) return 0;
    if (count == 1 && value < 192) {
        output[0] = value;
        return 1;
    }
    output[0] = uint8_t(192 + count);
    output[1] = value;
    return 2;
}

// Scans for runs of equal bytes, each cut at 63 because the count has six bits. A line of 100
// equal bytes becomes a run of 63 and one of 37, 4 bytes in all.
uint16_t EncodePcxRow(const uint8_t* source, uint8_t* output, uint16_t length) {
    // An odd length is rounded up and the extra source byte is coded too: 5 becomes 6.
    const uint32_t n = (uint32_t(length) + 1) & ~1u;
    uint32_t out = 0;
    uint32_t i = 0;
    while (i < n) {
        const uint8_t v = source[i];
        uint32_t run = 1;
        while (i + run < n && run < kMaxRun && source[i + run] == v) ++run;
        out += EmitPcxRun(v, uint16_t(run), output + out);
        i += run;
    }
    return uint16_t(out);
}

// ---- entry points ---------------------------------------------------------------------

int16_t LoadPcxImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                     int16_t y) {
    return fmt_read(name, handle, loadFlags, storageKind, x, y, nullptr, nullptr, pcx_load);
}

// Same reader as LoadPcxImage, with the caller's sink and user pointer handed to fmt_read.
int16_t ReadPcxRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user) {
    return fmt_read(name, handle, 0, STORAGE_MEMORY, 0, 0, sink, user, pcx_load);
}

int16_t SavePcxImage(const char* name, BitmapHandle* handle, int16_t bits) {
    if (!pcx_valid_bits(bits)) return ERR_UNSUPPORTED;
    // A 1-bit file of a deeper image is written from its 1-bit conversion.
    if (bits == 1 && handle->bitsPerPixel != 1) {
        BitmapHandle bilevel;
        bool owned;
        int16_t rc = MakeWriterCopy(handle, 1, &bilevel, &owned);
        // The copy is 1 bit deep, so this call takes the direct path below and does not recurse
        // again.
        if (rc == 1) rc = SavePcxImage(name, &bilevel, 1);
        ReleaseWriterCopy(&bilevel, owned);
        return rc;
    }
    // Zeroed so that the three pointers freed below are null when pcx_save was not reached or
    // stopped early.
    PcxSave s{};
    int16_t rc = fmt_begin_save(&s.save, name, handle, bits != 24);
    if (rc == 1) rc = pcx_save(&s, bits);
    FreeFar(s.row);
    FreeFar(s.planes);
    FreeFar(s.out.buffer);
    return fmt_end_save(&s.save, rc);
}

// Header for callers that code the rows themselves. A given palette is used for 4 bits, first 16
// triplets; for 8 and 24 bits the header palette stays zero, as an 8-bit palette belongs after the
// rows.
int16_t WritePcxHeader(HFILE file, int16_t width, int16_t height, int16_t bits, const uint8_t* palette) {
    if (!pcx_valid_bits(bits)) return ERR_UNSUPPORTED;
    uint8_t pal16[48] = {};
    if (bits == 1) {
        std::memset(pal16 + 3, 255, 3);   // entry 0 black, entry 1 white
    } else if (bits == 4 && palette) {
        std::memcpy(pal16, palette, 48);
    }
    return pcx_write_header(file, width, height, bits, pcx_even_line(width, bits), pal16);
}

int32_t OpenPcxStream(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                      int16_t rowOrder) {
    if (bits != 24 || rowOrder == -1) return ERR_UNSUPPORTED;
    if (CheckBitmapGeometry(width, height, 24) != 1) return ERR_UNSUPPORTED;
    // A stream still open is finished and kept as if closed by its owner. This comes after the
    // argument checks, so a refused call leaves it running.
    pcx_stream_release(1);
    HFILE file;
    int16_t rc = fmt_create_output(name, &file);
    if (rc != 1) return rc;
    // Stored before the header is written, so that pcx_stream_release can close the file on the
    // failures below.
    s_stream.file = file;
    s_stream.width = width;
    // Lines keep the width rounded up to a multiple of 4; the picture keeps its own width.
    s_stream.bytesPerLine = uint16_t((uint32_t(width) + 3) & ~3u);
    rc = pcx_write_header(file, width, height, 24, s_stream.bytesPerLine, nullptr);
    if (rc != 1) {
        pcx_stream_release(rc);
        return rc;
    }
    for (uint8_t*& p : s_stream.planes) p = static_cast<uint8_t*>(AllocFar(s_stream.bytesPerLine + 2u));
    s_stream.out = PcxOut{file, pcx_alloc_out(s_stream.bytesPerLine), 0};
    if (!s_stream.planes[0] || !s_stream.planes[1] || !s_stream.planes[2] || !s_stream.out.buffer) {
        pcx_stream_release(ERR_NO_MEMORY);
        return ERR_NO_MEMORY;
    }
    // Row writing touches the first width bytes of each plane, so clearing once keeps the padding
    // zero for the whole stream: width 5 has 8-byte lines with 3 zeros.
    for (uint8_t* p : s_stream.planes) std::memset(p, 0, s_stream.bytesPerLine + 2u);
    return file;
}

// Codes the rows as they arrive; the caller must supply them top first. A handle that is not the
// open stream gives ERR_WRITE.
int16_t WritePcxStreamRows(int32_t file, const uint8_t* rows, int16_t rowCount, int16_t bits) {
    if (file != s_stream.file || s_stream.file == HFILE_ERROR) return ERR_WRITE;
    const int32_t w = s_stream.width;
    for (int32_t r = 0; r < rowCount; ++r) {
        const uint8_t* row = rows + uint32_t(r) * 3u * uint32_t(w);
        for (int32_t x = 0; x < w; ++x) {
            // Rows arrive as blue, green, red, and plane 0 of the file is red.
            s_stream.planes[0][x] = row[3 * x + 2];
            s_stream.planes[1][x] = row[3 * x + 1];
            s_stream.planes[2][x] = row[3 * x];
        }
        for (uint8_t* line : s_stream.planes) {
            int16_t rc = pcx_out_line(&s_stream.out, line, s_stream.bytesPerLine);
            if (rc != 1) {
                // Marks the file as failed but leaves the stream open, so the caller still has to
                // close it.
                FailReplaceFile(s_stream.file);
                return rc;
            }
        }
    }
    // Flushing at the end of the call leaves no rows waiting between calls, and a write error is
    // reported by the call that supplied them.
    const int16_t rc = pcx_out_flush(&s_stream.out);
    if (rc != 1) FailReplaceFile(s_stream.file);
    return rc;
}

void ClosePcxStream(int32_t file) {
    if (file != s_stream.file) return;
    // Result 1 is passed even after a failed write, because FailReplaceFile has already recorded
    // the failure with the file.
    pcx_stream_release(1);
}
