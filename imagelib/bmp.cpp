// BMP reader (Windows and OS/2 layouts, RLE8 and RLE4), writer and streamed 24-bit writer.
#include "imagelib/bmp.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/direct.h"
#include "imagelib/fileio.h"
#include "imagelib/fmtrows.h"
#include "imagelib/internal/fmtrows.h"
#include "imagelib/internal/pcx.h"
#include "imagelib/pcx.h"
#include "imagelib/readbuf.h"
#include "imagelib/rowconv.h"

namespace {

// Sizes in bytes. The info header follows the 14-byte file header, so its fields end at offset 54,
// and the core header's end at 26.
constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kInfoHeader = 40;

// Rows as the file stores them: padded to a multiple of 4 bytes.
uint32_t bmp_file_row(int32_t width, int32_t bits) { return ((uint32_t(width) * uint32_t(bits) + 31) / 32) * 4; }

// _llseek takes a signed offset and returns the position reached, so a value above INT32_MAX is
// refused first and a failed or different position compares unequal.
bool bmp_seek(HFILE file, uint32_t offset) {
    return offset <= uint32_t(INT32_MAX) && _llseek(file, LONG(offset), 0) == LONG(offset);
}

struct BmpHeader {
    uint32_t pixelOffset;
    uint32_t headerSize;
    int32_t width, height;
    uint16_t bits;
    uint32_t compression;
    uint32_t colorsUsed;
};

// Fills hd from either header layout. Indexes into b equal file offsets in both cases, because the
// second read lands at b + 14 after seeking back to offset 14.
int16_t bmp_read_header(HFILE file, BmpHeader* hd) {
    uint8_t b[kFileHeader + kInfoHeader];
    // 26 bytes is the shortest complete header pair. Reading just that much first lets a small
    // core-header file pass and shows which layout follows.
    if (_lread(file, b, kFileHeader + kCoreHeader) != kFileHeader + kCoreHeader) return ERR_FORMAT;
    if (b[0] != 'B' || b[1] != 'M') return ERR_FORMAT;
    hd->pixelOffset = load_u32le(b + 10);
    hd->headerSize = load_u32le(b + 14);
    if (hd->headerSize == kCoreHeader) {
        // The core layout has 16-bit unsigned sizes and no compression or colour-count fields.
        // Zeros there mean uncompressed with a full colour table to the code below.
        hd->width = load_u16le(b + 18);
        hd->height = load_u16le(b + 20);
        hd->bits = load_u16le(b + 24);
        hd->compression = 0;
        hd->colorsUsed = 0;
        return 1;
    }
    // 40 bytes and every longer Windows header (52, 56, 64, 108, 124) begin alike.
    if (hd->headerSize < kInfoHeader) return ERR_FORMAT;
    if (!bmp_seek(file, kFileHeader)) return ERR_SEEK;
    if (_lread(file, b + kFileHeader, kInfoHeader) != kInfoHeader) return ERR_FORMAT;
    hd->width = int32_t(load_u32le(b + 18));
    hd->height = int32_t(load_u32le(b + 22));
    hd->bits = load_u16le(b + 28);
    hd->compression = load_u32le(b + 30);
    hd->colorsUsed = load_u32le(b + 46);
    return 1;
}

int16_t bmp_check(const BmpHeader& hd) {
    // Top-down files (negative height) are not read; a negative width is nonsense.
    if (hd.width <= 0 || hd.height <= 0) return ERR_FORMAT;
    // Depth is tested before compression, so an odd depth gives ERR_FORMAT even when the
    // compression is unknown too. Later shifts by hd.bits rely on this list.
    switch (hd.bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return ERR_FORMAT;
    }
    if (hd.compression == 0) return 1;
    // Each run-length scheme belongs to one depth: 1 (RLE8) needs 8 bits and 2 (RLE4) needs 4. Any
    // other compression value is ERR_UNSUPPORTED.
    if (hd.compression == 1) return hd.bits == 8 ? int16_t(1) : int16_t(ERR_FORMAT);
    if (hd.compression == 2) return hd.bits == 4 ? int16_t(1) : int16_t(ERR_FORMAT);
    return ERR_UNSUPPORTED;
}

// Call only for depths up to 8: raw holds 256 entries of 4 bytes. The file position is left just
// after the entries read, so bmp_load seeks to the pixels afterwards.
int16_t bmp_read_colors(HFILE file, const BmpHeader& hd, BitmapHandle* h) {
    std::memset(h->colorTable, 0, sizeof(h->colorTable));
    const uint32_t entries = 1u << hd.bits;
    uint32_t n = entries;
    // Zero means a full table, and a count above 2^bits is cut to it. An 8-bit Windows file with
    // colorsUsed 16 reads 64 bytes, and entries 16 to 255 stay zero from the memset.
    if (hd.colorsUsed != 0 && hd.colorsUsed < entries) n = hd.colorsUsed;
    const uint32_t size = hd.headerSize == kCoreHeader ? 3 : 4;
    if (!bmp_seek(file, kFileHeader + hd.headerSize)) return ERR_SEEK;
    uint8_t raw[256 * 4];
    if (_lread(file, raw, n * size) != n * size) return ERR_READ;
    for (uint32_t i = 0; i < n; ++i) h->colorTable[i] = RgbQuad{raw[i * size], raw[i * size + 1], raw[i * size + 2], 0};
    return 1;
}

// ---- run-length rows ------------------------------------------------------------------

struct BmpRle {
    FmtLoad* load;
    // One row in the packing the handle uses: a byte per pixel for RLE8, two pixels per byte for
    // RLE4. It is zeroed between lines, so skipped pixels come out as index 0.
    uint8_t* row;
    int32_t width, height;
    int32_t line;   // file row being filled (0 = bottom)
    // Next pixel to fill. It can pass width inside an absolute run, and bmp_decode_rle brings it
    // back to width afterwards.
    int32_t x;
    bool four;      // RLE4
};

// Stores one pixel. In RLE4 an even x takes the high nibble and an odd x the low one, each leaving
// its neighbour alone: x = 5 changes the low half of byte 2.
inline void bmp_rle_pixel(BmpRle* r, uint8_t v) {
    if (r->x < r->width) {
        if (!r->four) r->row[r->x] = v;
        else if (r->x & 1) r->row[r->x >> 1] = uint8_t(r->row[r->x >> 1] | (v & 15));
        else r->row[r->x >> 1] = uint8_t((r->row[r->x >> 1] & 15) | (v << 4));
    }
    // Counts clipped pixels too, so a run that crosses the right edge cannot wrap back into the
    // row.
    ++r->x;
}

// Stores the current line and starts the next; false when every row is done.
int16_t bmp_rle_next_line(BmpRle* r, bool* done) {
    int16_t rc = fmt_put_row(r->load, r->row, int16_t(r->height - 1 - r->line));
    if (rc != 1) return rc;
    std::memset(r->row, 0, r->load->handle->rowBytes);
    r->x = 0;
    *done = ++r->line >= r->height;
    return 1;
}

// Reads byte pairs until each row has been handed on. A nonzero first byte is a run length; zero
// makes the second byte an escape. Decoding ends at the last line's end mark, so a closing
// end-of-bitmap pair need not be present. Data that runs out earlier gives ERR_READ.
int16_t bmp_decode_rle(BmpRle* r, HFILE file) {
    bool done = false;
    while (!done) {
        int16_t count = pcx_next_byte(file);
        int16_t code = count < 0 ? int16_t(-1) : pcx_next_byte(file);
        if (code < 0) return ERR_READ;
        if (count > 0) {
            // Encoded run: one value (RLE4: two alternating nibbles), clipped to the row.
            for (int16_t i = 0; i < count && r->x < r->width; ++i)
                bmp_rle_pixel(r, r->four ? uint8_t((i & 1) ? code & 15 : code >> 4) : uint8_t(code));
            continue;
        }
        if (code == 0) {
            int16_t rc = bmp_rle_next_line(r, &done);
            if (rc != 1) return rc;
        } else if (code == 1) {
            // End of bitmap: the rows not reached stay zero.
            while (!done) {
                int16_t rc = bmp_rle_next_line(r, &done);
                if (rc != 1) return rc;
            }
        } else if (code == 2) {
            int16_t dx = pcx_next_byte(file);
            int16_t dy = dx < 0 ? int16_t(-1) : pcx_next_byte(file);
            if (dy < 0) return ERR_READ;
            // The target column is worked out before the line steps, because bmp_rle_next_line
            // resets x to 0. At x = 90 in a 100-pixel row, a dx of 20 gives 100.
            const int32_t keepX = r->x + dx > r->width ? r->width : r->x + dx;
            // Each line passed over is stored on the way, including the part of the current one
            // already decoded. The loop stops early if the move runs off the last row.
            for (int16_t i = 0; i < dy && !done; ++i) {
                int16_t rc = bmp_rle_next_line(r, &done);
                if (rc != 1) return rc;
            }
            r->x = keepX;
        } else {
            // Absolute run of code pixels, padded to a 16-bit boundary.
            const int32_t bytes = r->four ? (code + 1) / 2 : code;
            // Every byte of the run is read even when its pixels are clipped; otherwise the next
            // pair would be taken from the middle of this data.
            for (int32_t i = 0; i < bytes; ++i) {
                int16_t v = pcx_next_byte(file);
                if (v < 0) return ERR_READ;
                if (!r->four) {
                    bmp_rle_pixel(r, uint8_t(v));
                } else {
                    bmp_rle_pixel(r, uint8_t(v >> 4));
                    // An odd RLE4 count leaves the last low nibble unused. For code 5 there are 3
                    // bytes, and at i = 2 the test 5 < 5 fails.
                    if (2 * i + 1 < code) bmp_rle_pixel(r, uint8_t(v & 15));
                }
            }
            // The padding depends on data bytes, not pixels: an RLE4 run of 5 pixels takes 3 bytes
            // and so has one pad byte.
            if ((bytes & 1) && pcx_next_byte(file) < 0) return ERR_READ;
            if (r->x > r->width) r->x = r->width;
        }
    }
    return 1;
}

// ---- loading --------------------------------------------------------------------------

int16_t bmp_direct(FmtLoad* load, const BmpHeader& hd) {
    BitmapHandle* h = load->handle;
    // Palette depths are refused before anything is allocated or the handle is given callbacks.
    if (hd.bits <= 8) return ERR_TOO_FEW_BITS;
    // Must come from AllocFar, since FreeBitmap releases a direct source's user data with FreeFar.
    auto* data = static_cast<BmpDirectData*>(AllocFar(sizeof(BmpDirectData)));
    if (!data) return ERR_NO_MEMORY;
    data->compression = uint16_t(hd.compression);
    data->pixelOffset = hd.pixelOffset;
    InstallDirectSource(h, load->file, BmpDirectOpen, BmpDirectRead, BmpDirectClose, data,
                        uint16_t(bmp_file_row(hd.width, hd.bits)));
    // Replaces the top-down order set by bmp_load: in direct mode nothing turns the rows over, so
    // they stay in file order.
    h->rowOrder = ROW_ORDER_BOTTOM_UP;
    load->file = HFILE_ERROR;    // the handle owns it now
    load->allocated = false;     // and frees it with its storage
    return 1;
}

// The loader that fmt_read is given for both entry points. It checks the header, sets up the
// handle and colours, then chooses one of three paths: direct access, run-length decoding or plain
// rows. The last two pass rows to fmt_put_row from height - 1 down to 0.
int16_t bmp_load(FmtLoad* load, uint16_t storageKind, int16_t x, int16_t y) {
    HFILE file = load->file;
    BitmapHandle* h = load->handle;
    BmpHeader hd;
    int16_t rc = bmp_read_header(file, &hd);
    if (rc != 1) return rc;
    rc = bmp_check(hd);
    if (rc != 1) return rc;
    rc = fmt_init_handle(load, hd.width, hd.height, int16_t(hd.bits), x, y, FORMAT_BMP);
    if (rc != 1) return rc;
    if (hd.bits <= 8) {
        rc = bmp_read_colors(file, hd, h);
        if (rc != 1) return rc;
        h->colorCount = uint16_t(1u << hd.bits);
        fmt_set_grey_flag(h, h->colorCount);
    } else {
        h->colorCount = 0;
        h->flags &= uint16_t(~BITMAP_GREY);
    }
    // Needed because the header and colour reads moved the position, and the pixels need not
    // follow the table directly. Both decoding paths read on from here.
    if (!bmp_seek(file, hd.pixelOffset)) return ERR_SEEK;
    // True for the stored bitmap because rows are turned over as they are loaded.
    h->rowOrder = ROW_ORDER_TOP_DOWN;
    h->colorOrder = COLOR_ORDER_BGR;
    rc = fmt_prepare_storage(load, storageKind);
    if (rc != 1) return rc;
    // Leaves before the callbacks are cleared, as bmp_direct has just installed them.
    if (h->flags & BITMAP_DIRECT) return bmp_direct(load, hd);
    h->directOpen = nullptr;
    h->directRead = nullptr;
    h->directClose = nullptr;

    const uint16_t rowBytes = h->rowBytes;
    uint8_t* row = static_cast<uint8_t*>(fmt_alloc(load, rowBytes + 4u));
    if (!row) return ERR_NO_MEMORY;
    if (hd.compression != 0) {
        if (!AllocateDecodeBuffer()) return ERR_NO_MEMORY;
        std::memset(row, 0, rowBytes);
        BmpRle r{load, row, hd.width, hd.height, 0, 0, hd.compression == 2};
        return bmp_decode_rle(&r, file);
    }
    AllocateReadBuffer();
    const uint32_t fileRow = bmp_file_row(hd.width, hd.bits);   // equals the padded row bytes
    bool ended = false;   // once the file has ended every later row is zero
    for (int32_t i = 0; i < hd.height; ++i) {
        // A file that ends early still loads, unlike a run-length one. With 300-byte rows and only
        // 120 bytes left, bytes 120 to 299 are zeroed and each later row is zero without another
        // read.
        int32_t got = ended ? 0 : BufferedRead(file, row, uint16_t(fileRow));
        if (got < 0) got = 0;
        ended = uint32_t(got) < fileRow;
        if (uint32_t(got) < fileRow) std::memset(row + got, 0, fileRow - uint32_t(got));
        rc = fmt_put_row(load, row, int16_t(hd.height - 1 - i));
        if (rc != 1) return rc;
    }
    return 1;
}

// ---- writing --------------------------------------------------------------------------

void bmp_put_headers(uint8_t* p, int32_t width, int32_t height, int16_t bits, uint32_t colors, bool core,
                     uint32_t imageSize) {
    const uint32_t hs = core ? kCoreHeader : kInfoHeader;
    // The pixels follow the colour table directly. An 8-bit save gives 14 + 40 + 1024 = 1078 with
    // the Windows header and 14 + 12 + 768 = 794 with the core one.
    const uint32_t offset = kFileHeader + hs + colors * (core ? 3 : 4);
    p[0] = 'B';
    p[1] = 'M';
    store_u32le(p + 2, offset + imageSize);
    store_u32le(p + 6, 0);
    store_u32le(p + 10, offset);
    store_u32le(p + 14, hs);
    if (core) {
        store_u16le(p + 18, uint16_t(width));
        store_u16le(p + 20, uint16_t(height));
        store_u16le(p + 22, 1);
        store_u16le(p + 24, uint16_t(bits));
        return;
    }
    store_u32le(p + 18, uint32_t(width));
    store_u32le(p + 22, uint32_t(height));
    store_u16le(p + 26, 1);
    store_u16le(p + 28, uint16_t(bits));
    store_u32le(p + 30, 0);
    store_u32le(p + 34, imageSize);
    // Clears the resolution and the two colour counts. A colours-used value of 0 stands for 2^bits
    // entries, which is the number bmp_save writes.
    std::memset(p + 38, 0, 16);
}

// The colour table a save writes: the copy's own entries, widened for a deeper target
// (the first 2^bits entries kept; a 1-bit copy's others white), or the grey ramp that goes
// with an 8-bit copy's rows brought to 4-bit grey levels.
void bmp_save_colors(const BitmapHandle* c, int16_t target, RgbQuad* out) {
    const uint32_t n = 1u << target;
    const int16_t from = c->bitsPerPixel;
    for (uint32_t i = 0; i < n; ++i) {
        // The ramp runs 0, 16, up to 240, and replaces the copy's colours because bmp_convert_row
        // turns such rows into grey levels, not indexes into the old table.
        if (from == 8 && target == 4) {
            uint8_t v = uint8_t(i * 16);
            out[i] = RgbQuad{v, v, v, 0};
        } else if (from >= target || i < (1u << from)) {
            out[i] = c->colorTable[i];
        } else {
            out[i] = from == 1 ? RgbQuad{255, 255, 255, 0} : RgbQuad{0, 0, 0, 0};
        }
        out[i].reserved = 0;
    }
}

// One row of the copy (fetched into row) as a file row in out.
void bmp_convert_row(uint8_t* row, const BitmapHandle* c, int16_t target, uint8_t* out) {
    const int32_t w = c->width;
    const int16_t from = c->bitsPerPixel;
    const bool rgb = c->colorOrder == COLOR_ORDER_RGB;
    if (target != 24) {
        if (from == 8 && target == 4) {
            // Works in place in row, which then holds packed 4-bit levels for the memcpy below.
            fmt_indices_to_grey4(row, c->width, c->colorTable);
        } else if (from != target) {
            // Widens in place to one byte per pixel, so row must have room for width bytes. For a
            // 4-bit target the loop then packs pairs again; it writes at x / 2, never ahead of
            // what it has still to read.
            WidenIndexRow(row, from, c->width);
            if (target == 4)
                for (int32_t x = 0; x < w; x += 2)
                    row[x / 2] = uint8_t((row[x] << 4) | (x + 1 < w ? row[x + 1] & 15 : 0));
        }
        // Copies pixel bytes only: 5 pixels at 4 bits make (20 + 7) / 8 = 3. The padding after
        // them is the zeros bmp_save put in out.
        std::memcpy(out, row, (uint32_t(w) * uint32_t(target) + 7) / 8);
        return;
    }
    if (from <= 8) {
        WidenIndexRow(row, from, c->width);
        for (int32_t x = 0; x < w; ++x) {
            const RgbQuad& e = c->colorTable[row[x]];
            out[3 * x] = e.blue;
            out[3 * x + 1] = e.green;
            out[3 * x + 2] = e.red;
        }
        return;
    }
    // Grows each pixel from 2 to 3 bytes in place, which is why the step below is 3 for both
    // 16-bit and 24-bit copies.
    if (from == 16) ConvertPixelFormat(row, uint32_t(w), 2, 3);
    const int32_t step = from == 32 ? 4 : 3;
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = row + step * x;
        // The file wants blue first, so red and blue change places when the copy is in RGB order.
        // The fourth byte of a 32-bit pixel is dropped.
        out[3 * x] = rgb ? p[2] : p[0];
        out[3 * x + 1] = p[1];
        out[3 * x + 2] = rgb ? p[0] : p[2];
    }
}

struct BmpSave {
    FmtSave save;
    uint8_t* row;
    uint8_t* out;
};

// Writes headers and colours in one block, then the rows bottom first. The buffers are kept in s,
// so SaveBmpImage can free them whichever return is taken.
int16_t bmp_save(BmpSave* s, int16_t bits, bool core) {
    BitmapHandle* c = &s->save.copy;
    const HFILE file = s->save.file;

    const uint32_t colors = bits == 24 ? 0 : 1u << bits;
    const uint32_t fileRow = bmp_file_row(c->width, bits);
    // Sized for the largest case, a Windows header with 256 four-byte entries.
    uint8_t head[kFileHeader + kInfoHeader + 256 * 4];
    bmp_put_headers(head, c->width, c->height, bits, colors, core, fileRow * uint32_t(c->height));
    uint32_t used = kFileHeader + (core ? kCoreHeader : kInfoHeader);
    RgbQuad table[256];
    if (colors) bmp_save_colors(c, bits, table);
    for (uint32_t i = 0; i < colors; ++i) {
        head[used++] = table[i].blue;
        head[used++] = table[i].green;
        head[used++] = table[i].red;
        if (!core) head[used++] = 0;
    }
    int16_t rc = fmt_write(file, head, used);
    if (rc != 1) return rc;

    // At least 4 bytes per pixel, because bmp_convert_row expands rows in place. A 1-bit copy 100
    // pixels wide has 16 row bytes but needs 100 once widened.
    const uint32_t rowSize = (c->rowBytes > 4u * c->width ? c->rowBytes : 4u * c->width) + 4u;
    s->row = static_cast<uint8_t*>(AllocFar(rowSize));
    s->out = static_cast<uint8_t*>(AllocFar(fileRow + 4u));
    if (!s->row || !s->out) return ERR_NO_MEMORY;
    const bool topDown = (c->rowOrder & ROW_ORDER_BOTTOM_UP) == 0;
    for (int32_t i = 0; i < c->height; ++i) {
        // A top-down copy is read from its last row upward; a bottom-up one is already in file
        // order.
        const int16_t r = int16_t(topDown ? c->height - 1 - i : i);
        std::memset(s->row, 0, rowSize);
        const int32_t got = GetBitmapRow(c, s->row, r, c->rowBytes);
        if (got < 0) return int16_t(got);
        std::memset(s->out, 0, fileRow);
        bmp_convert_row(s->row, c, bits, s->out);
        rc = fmt_write(file, s->out, fileRow);
        if (rc != 1) return rc;
    }
    return 1;
}

// ---- stream ---------------------------------------------------------------------------

struct BmpStream {
    HFILE file;
    int16_t width;
    uint32_t rowSize;   // padded 24-bit row
    uint8_t* row;
};

// The single open stream, shared by the three stream functions. HFILE_ERROR in file means none is
// open.
BmpStream s_stream = {HFILE_ERROR, 0, 0, nullptr};

}  // namespace

int16_t LoadBmpImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                     int16_t y) {
    return fmt_read(name, handle, loadFlags, storageKind, x, y, nullptr, nullptr, bmp_load);
}

// Takes the same path as LoadBmpImage, with memory storage and the caller's sink passed along.
// Rows are produced bottom first.
int16_t ReadBmpRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user) {
    return fmt_read(name, handle, 0, STORAGE_MEMORY, 0, 0, sink, user, bmp_load);
}

int16_t SaveBmpImage(const char* name, BitmapHandle* handle, int16_t bits, int16_t headerVariant) {
    if (bits != 4 && bits != 8 && bits != 24) return ERR_UNSUPPORTED;
    // Zeroed so that row and out are null if the save fails before bmp_save allocates them.
    BmpSave s{};
    int16_t rc = fmt_begin_save(&s.save, name, handle, bits != 24);
    if (rc == 1) rc = bmp_save(&s, bits, headerVariant != BMP_HEADER_WINDOWS);
    FreeFar(s.row);
    FreeFar(s.out);
    // Reached after success and after failure alike, even when fmt_begin_save itself failed; rc
    // carries the outcome.
    return fmt_end_save(&s.save, rc);
}

int32_t OpenBmpStream(const char* name, int16_t width, int16_t height, int16_t headerVariant) {
    if (CheckBitmapGeometry(width, height, 24) != 1) return ERR_UNSUPPORTED;
    // Opening a second stream ends the first. This comes after the geometry check, so a refused
    // size leaves the earlier stream open.
    CloseBmpStream(s_stream.file);
    HFILE file;
    int16_t rc = fmt_create_output(name, &file);
    if (rc != 1) return rc;
    const bool core = headerVariant != BMP_HEADER_WINDOWS;
    const uint32_t rowSize = bmp_file_row(width, 24);
    uint8_t head[kFileHeader + kInfoHeader];
    bmp_put_headers(head, width, height, 24, 0, core, rowSize * uint32_t(height));
    rc = fmt_write(file, head, kFileHeader + (core ? kCoreHeader : kInfoHeader));
    uint8_t* row = rc == 1 ? static_cast<uint8_t*>(AllocFar(rowSize)) : nullptr;
    // Covers a failed header write and a failed allocation. s_stream is set only after this point,
    // so it stays closed on either error.
    if (rc != 1 || !row) {
        FreeFar(row);
        rc = rc != 1 ? rc : int16_t(ERR_NO_MEMORY);
        return CloseReplaceFile(file, rc);
    }
    // Clearing once is enough: each row overwrites just the first 3 x width bytes, so the padding
    // stays zero. A width of 5 uses 15 of 16 bytes.
    std::memset(row, 0, rowSize);
    s_stream = BmpStream{file, width, rowSize, row};
    return file;
}

// Takes rows packed without padding, 3 x width bytes apart, and copies them unchanged. The caller
// must therefore supply blue, green, red order and start with the bottom row.
int16_t WriteBmpStreamRows(int32_t file, const uint8_t* rows, int16_t rowCount) {
    // The second test matters when no stream is open: a caller passing HFILE_ERROR would match the
    // idle value and reach a null row buffer.
    if (file != s_stream.file || s_stream.file == HFILE_ERROR) return ERR_WRITE;
    const uint32_t bytes = 3u * uint32_t(s_stream.width);
    for (int32_t r = 0; r < rowCount; ++r) {
        std::memcpy(s_stream.row, rows + uint32_t(r) * bytes, bytes);
        int16_t rc = fmt_write(s_stream.file, s_stream.row, s_stream.rowSize);
        if (rc != 1) {
            // The stream stays open after a failed write; its row buffer is released by
            // CloseBmpStream, or by the next successful geometry check in OpenBmpStream.
            FailReplaceFile(s_stream.file);
            return rc;
        }
    }
    return 1;
}

// Does nothing for a handle that is not the open stream's, so OpenBmpStream can call it when idle
// and a repeated close has no effect.
void CloseBmpStream(int32_t file) {
    if (file != s_stream.file || s_stream.file == HFILE_ERROR) return;
    CloseReplaceFile(s_stream.file, 1);
    FreeFar(s_stream.row);
    s_stream = BmpStream{HFILE_ERROR, 0, 0, nullptr};
}
