// TIFF writing: one directory writer for every TIFF the library makes, the
// whole-bitmap saver and the decompressor's row-by-row stream writer.
#include "imagelib/tiffwrite.h"

#include <cstring>

#include "imagelib/bilevel.h"
#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/fileio.h"
#include "imagelib/fmtrows.h"
#include "imagelib/internal/bilevel.h"
#include "imagelib/internal/fmtrows.h"
#include "imagelib/rowconv.h"
#include "imagelib/tiffread.h"
#include "imagelib/tifftags.h"

namespace {

// Target size of a strip, an upper bound rather than an exact size: tw_strips picks the row count
// that comes closest from below, and a row too long for the target still gets a strip of its own.
constexpr int32_t kStripBytes = 8192;
// Written as the rational 150/1 for both directions. No resolution unit entry is written, so the
// TIFF default, the inch, applies.
constexpr uint32_t kResolution = 150;

// The weights add up to 1000 and the sum is not divided, because the results are only compared
// with each other. White gives 255000.
int32_t tw_luma(const uint8_t* rgb) { return 300 * rgb[0] + 590 * rgb[1] + 110 * rgb[2]; }

// Photometric interpretation and whether a ColorMap is written.
uint16_t tw_photometric(int16_t bits, const uint8_t* palette, uint16_t compression, bool* map) {
    *map = false;
    // The results are TIFF's codes: 0 for white is zero, 1 for black is zero, 2 for RGB and 3 for
    // palette colour. With two entries of equal brightness, or no palette, a 1-bit image gets 1.
    if (bits == 1) {
        // Group 3 rows code white runs as 0 bits; otherwise the palette's order decides.
        if (compression == 2) return 0;
        return palette && tw_luma(palette) > tw_luma(palette + 3) ? 0 : 1;
    }
    if (bits > 8) return 2;
    if (palette == nullptr) return 1;
    if (bits == 8) {
        // Only the plain ramps drop the map: any other grey palette keeps its colours.
        bool up = true, down = true;
        // Both ramps are tested in one pass, which ends as soon as neither can still match. Entry
        // 10 must be 10,10,10 for the rising ramp and 245,245,245 for the falling one.
        for (int i = 0; i < 256 && (up || down); ++i) {
            const uint8_t* e = palette + 3 * i;
            bool grey = e[0] == e[1] && e[1] == e[2];
            up = up && grey && e[0] == i;
            down = down && grey && e[0] == 255 - i;
        }
        if (up) return 1;
        if (down) return 0;
    }
    *map = true;
    return 3;
}

// Writes a table of 32-bit values in pieces.
int16_t tw_write_table(HFILE file, const uint32_t* values, uint32_t count, uint32_t first, bool offsets) {
    // Holds 256 values, so a long table goes out in blocks of 1024 bytes and the last block is
    // whatever remains. In offset mode the sizes are summed on the way: first 1000 with sizes
    // 8100, 8100, 5700 writes 1000, 9100, 17200. In size mode first plays no part.
    uint8_t buf[1024];
    uint32_t n = 0, offset = first;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = offsets ? offset : values[i];
        if (offsets) offset += values[i];
        store_u32le(buf + n, v);
        n += 4;
        if (n == sizeof buf || i + 1 == count) {
            int16_t rc = fmt_write(file, buf, n);
            if (rc != 1) return rc;
            n = 0;
        }
    }
    return 1;
}

// Rows per strip (about 8 KB a strip) and the strip count for rows of rowBytes.
void tw_strips(int32_t rowBytes, int32_t height, uint16_t* rowsPerStrip, uint16_t* stripCount) {
    // Stops at the first k for which one more row would reach 8192 bytes. Rows of 300 bytes give k
    // = 27, a strip of 8100 bytes, and a height of 100 then makes 4 strips, the last with 19 rows.
    // Rows of 4096 bytes or more stay at k = 1. rowBytes must be above 0, or the loop would not
    // end.
    int32_t k = 1;
    while (k * rowBytes < kStripBytes - rowBytes) ++k;
    int32_t count = (height + k - 1) / k;   // no empty strip when the height divides evenly
    if (count <= 1) {
        k = 1;   // smaller than one strip: one row per strip
        count = height;
    }
    *rowsPerStrip = uint16_t(k);
    *stripCount = uint16_t(count);
}

// Strip byte counts for strips of k rows of rowBytes (AllocFar; null without memory).
uint32_t* tw_strip_sizes(uint32_t rowBytes, uint32_t height, uint16_t k, uint16_t count) {
    // The caller frees the table. The spare 4 bytes keep the request above zero even for a count
    // of 0.
    uint32_t* sizes = static_cast<uint32_t*>(AllocFar(uint32_t(count) * 4 + 4));
    if (sizes == nullptr) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        // The last strip takes the rows that are left, so k and count must come from the same
        // tw_strips call. With height 100, k = 27 and count = 4 that is 100 - 81 = 19 rows; a
        // count too large would wrap the unsigned subtraction.
        uint32_t rows = i + 1 < count ? k : height - uint32_t(k) * (count - 1);
        sizes[i] = rows * rowBytes;
    }
    return sizes;
}


void tw_swap_red_blue(uint8_t* row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t t = row[3 * x];
        row[3 * x] = row[3 * x + 2];
        row[3 * x + 2] = t;
    }
}

// One row of the copy, converted in place to the file's row at the target bits.
// The buffer holds max(row bytes, 3 x width) bytes.
void tw_convert_row(const BitmapHandle* copy, uint8_t* row, int16_t bits) {
    // There are three source cases: palette indices, 16-bit words, and 24 or 32-bit pixels. Unless
    // the target is reached earlier, they end as red, green, blue bytes, which the last line packs
    // when the file wants 16 bits.
    const uint32_t w = uint32_t(copy->width);
    const int16_t from = copy->bitsPerPixel;
    const bool bgr = copy->colorOrder == COLOR_ORDER_BGR;
    if (from <= 8) {
        if (bits == from) return;
        // One index per byte is both the finished 8-bit row and the starting point for the colour
        // lookup below.
        WidenIndexRow(row, from, copy->width);
        if (bits == 8) return;
        for (uint32_t x = w; x-- > 0;) {   // backwards: 3x never falls below x
            const RgbQuad& e = copy->colorTable[row[x]];
            row[3 * x] = e.red;
            row[3 * x + 1] = e.green;
            row[3 * x + 2] = e.blue;
        }
    } else if (from == 16) {
        if (bits == 16) {
            if (bgr)
                for (uint32_t x = 0; x < w; ++x) {
                    uint16_t v = load_u16le(row + 2 * x);
                    // 0x83E0 keeps the top bit and the green field in place while the two outer
                    // 5-bit fields change places, so 0x001F becomes 0x7C00.
                    v = uint16_t((v & 0x83E0) | ((v & 0x1F) << 10) | ((v >> 10) & 0x1F));
                    store_u16le(row + 2 * x, v);
                }
            return;
        }
        ConvertPixelFormat(row, w, 2, 3);
        if (bgr) tw_swap_red_blue(row, w);
        return;
    } else {
        // The fourth byte has to go first, because the red and blue exchange steps through the row
        // 3 bytes at a time.
        if (from == 32) ConvertPixelFormat(row, w, 4, 3);
        if (bgr) tw_swap_red_blue(row, w);
    }
    if (bits == 16) ConvertPixelFormat(row, w, 3, 2);
}

uint32_t tw_file_row_bytes(int16_t width, int16_t bits) {
    // File rows are padded to whole bytes and no further: 10 pixels at 1 bit take 2 bytes. The
    // division suits depths that are multiples of 8, while 4 bits would give 0, a row size
    // tw_strips cannot take.
    return bits == 1 ? (uint32_t(width) + 7) / 8 : uint32_t(width) * uint32_t(bits / 8);
}

// The callback that SaveTiffImage hands to blv_save_copy. The rows are uncompressed, so the strip
// sizes are known beforehand and the header can be written in final form before the first row.
int16_t tw_save(HFILE file, BitmapHandle* copy, int16_t bits) {
    const uint32_t R = tw_file_row_bytes(copy->width, bits);
    uint16_t k, count;
    tw_strips(int32_t(R), copy->height, &k, &count);
    uint32_t* sizes = tw_strip_sizes(R, uint32_t(copy->height), k, count);
    if (sizes == nullptr) return ERR_NO_MEMORY;
    uint8_t palette[768];
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = copy->colorTable[i].red;
        palette[3 * i + 1] = copy->colorTable[i].green;
        palette[3 * i + 2] = copy->colorTable[i].blue;
    }
    int16_t rc = WriteTiffHeader(file, copy->width, copy->height, bits, copy->bitsPerPixel <= 8 ? palette : nullptr,
                                 count, sizes, k, 1);
    FreeFar(sizes);
    if (rc != 1) return rc;
    // Big enough for the stored row and for its widest form during conversion, 3 bytes a pixel. An
    // 8-bit row of 100 pixels grows to 300 bytes in place.
    uint32_t need = copy->rowBytes;
    if (3 * uint32_t(copy->width) > need) need = 3 * uint32_t(copy->width);
    uint8_t* row = static_cast<uint8_t*>(AllocFar(need + 8));
    if (row == nullptr) return ERR_NO_MEMORY;
    // The file is written top row first, so a bottom-up bitmap is read from its last row number
    // down: with height 100, y = 0 reads row 99.
    const bool bottom_up = copy->rowOrder & ROW_ORDER_BOTTOM_UP;
    for (int32_t y = 0; rc == 1 && y < copy->height; ++y) {
        int16_t r = bottom_up ? int16_t(copy->height - 1 - y) : int16_t(y);
        int32_t got = GetBitmapRow(copy, row, r, copy->rowBytes);
        if (got < 0) { rc = int16_t(got); break; }
        tw_convert_row(copy, row, bits);
        // R is the file's row size, so padding at the end of the bitmap's stored row does not
        // reach the file.
        rc = fmt_write(file, row, R);
    }
    FreeFar(row);
    return rc;
}

// ---- stream ------------------------------------------------------------------------------

struct TiffStream {
    // HFILE_ERROR here means that no stream is open; the open, write and close functions all test
    // for it.
    HFILE file;
    uint32_t rowBytes;      // bytes per file row
    int16_t width, height, bits;
    int16_t rowOrder;       // 1 top row first, -1 bottom row first
    int32_t rowsWritten;
    // File position of the top row, from which bottom-first rows compute their places.
    uint32_t dataStart;
    // Null unless the stream has 16 bits. It is allocated at 3 bytes a pixel because the incoming
    // 24-bit row is copied here and then packed in place.
    uint8_t* pack;          // one 16-bit row
};
TiffStream s_stream = {HFILE_ERROR, 0, 0, 0, 0, 1, 0, 0, nullptr};

// Frees the packing buffer and resets the state, but does not close the file; CloseTiffStream does
// that first.
void tw_stream_release() {
    if (s_stream.pack) FreeFar(s_stream.pack);
    s_stream = TiffStream{HFILE_ERROR, 0, 0, 0, 0, 1, 0, 0, nullptr};
}

// Writes n file rows at the stream's next row positions.
int16_t tw_stream_put(const uint8_t* data, int32_t n) {
    TiffStream& s = s_stream;
    // Rows beyond the image height are dropped and the call still returns 1, so a surplus cannot
    // run past the last strip.
    if (n > s.height - s.rowsWritten) n = s.height - s.rowsWritten;
    if (n <= 0) return 1;
    if (s.rowOrder == -1) {
        // Rows arrive bottom first: each goes to its place counted from the top.
        for (int32_t i = 0; i < n; ++i) {
            // With height 100 and 3 rows already written, the next row goes to place 96 from the
            // top.
            int32_t top = s.height - 1 - (s.rowsWritten + i);
            LONG at = LONG(s.dataStart + uint32_t(top) * s.rowBytes);
            if (_llseek(s.file, at, 0) != at || fmt_write(s.file, data + size_t(i) * s.rowBytes, s.rowBytes) != 1) {
                // CloseTiffStream later passes 1 to CloseReplaceFile whatever happened here, so
                // this call is what carries the failure over to the close.
                FailReplaceFile(s.file);
                return ERR_WRITE;
            }
        }
    } else if (fmt_write(s.file, data, uint32_t(n) * s.rowBytes) != 1) {
        FailReplaceFile(s.file);
        return ERR_WRITE;
    }
    // Counted only after the whole batch has succeeded; a failed batch leaves the position where
    // it was.
    s.rowsWritten += n;
    return 1;
}

}  // namespace

void StoreTiffFileHeader(uint8_t* p, uint16_t entryCount) {
    p[0] = p[1] = 'I';
    store_u16le(p + 2, 42);
    // The directory starts right behind the 8-byte header, which is why its entry count can be
    // stored together with it as bytes 8 and 9.
    store_u32le(p + 4, 8);
    store_u16le(p + 8, entryCount);
}

void StoreTiffEntry(uint8_t* p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    store_u16le(p, tag);
    store_u16le(p + 2, type);
    store_u32le(p + 4, count);
    // Three SHORTs, as in the RGB bits-per-sample entry, do not fit the field, so value is then a
    // file offset and needs all 32 bits.
    if (type == TIFF_SHORT && count == 1) {
        store_u16le(p + 8, uint16_t(value));
        store_u16le(p + 10, 0);
    } else {
        store_u32le(p + 8, value);
    }
}

int16_t WriteTiffFileHeader(HFILE file, uint16_t entryCount) {
    uint8_t h[TIFF_FILE_HEADER_BYTES];
    StoreTiffFileHeader(h, entryCount);
    return fmt_write(file, h, sizeof h);
}

int16_t WriteTiffIfdEntry(HFILE file, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    uint8_t e[12];
    StoreTiffEntry(e, tag, type, count, value);
    return fmt_write(file, e, sizeof e);
}

int16_t WriteTiffHeader(HFILE file, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                        uint16_t stripCount, const uint32_t* stripByteCounts, uint16_t rowsPerStrip,
                        uint16_t compression) {
    // The strip byte count entry below reads stripByteCounts[0] when there is a single strip, so
    // at least one size must exist.
    if (stripCount == 0) return ERR_WRITE;
    bool map;
    const uint16_t photometric = tw_photometric(bits, palette, compression, &map);
    // Must equal the number of add calls below, since all the offsets that follow are derived from
    // it.
    const uint16_t entries = uint16_t(13 + (map ? 1 : 0));
    // Three components for 2 to the power of bits colours: 768 values at 8 bits.
    const uint32_t map_values = map ? 3u << bits : 0;
    // The next-directory offset follows the entries directly (TIFF 6.0); the values
    // that do not fit an entry come after it.
    const uint32_t ifd_end = 10 + 12u * entries + 4;
    const uint32_t map_at = ifd_end;
    // Without a map and with 4 strips the layout is: directory end and X resolution at 170, Y
    // resolution at 178, bits per sample at 186, offset table at 192, count table at 208, data at
    // 224. The writes below must follow this same order.
    const uint32_t xres_at = map_at + 2 * map_values;
    const uint32_t yres_at = xres_at + 8;
    const uint32_t bps_at = yres_at + 8;
    const uint32_t tables_at = bps_at + 6;
    const uint32_t offsets_at = tables_at;
    const uint32_t counts_at = tables_at + (stripCount > 1 ? 4u * stripCount : 0);
    const uint32_t data_at = counts_at + (stripCount > 1 ? 4u * stripCount : 0);
    const bool rgb = bits > 8;

    if (_llseek(file, 0, 0) != 0) return ERR_SEEK;
    int16_t rc = WriteTiffFileHeader(file, entries);
    if (rc != 1) return rc;
    // Room for the larger case of 14 entries plus the 4-byte offset of the next directory.
    uint8_t ifd[12 * 14 + 4];
    uint8_t* e = ifd;
    // The calls must stay in ascending tag order, as TIFF requires of a directory.
    auto add = [&e](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        StoreTiffEntry(e, tag, type, count, value);
        e += 12;
    };
    add(TAG_NEW_SUBFILE_TYPE, TIFF_LONG, 1, 0);
    add(TAG_IMAGE_WIDTH, TIFF_SHORT, 1, uint16_t(width));
    add(TAG_IMAGE_LENGTH, TIFF_SHORT, 1, uint16_t(height));
    if (rgb) add(TAG_BITS_PER_SAMPLE, TIFF_SHORT, 3, bps_at);
    else add(TAG_BITS_PER_SAMPLE, TIFF_SHORT, 1, uint16_t(bits));
    add(TAG_COMPRESSION, TIFF_SHORT, 1, compression);
    add(TAG_PHOTOMETRIC, TIFF_SHORT, 1, photometric);
    // A single LONG fits the value field, so with one strip the entry holds the data offset itself
    // and no table is written. The byte count entry works the same way.
    add(TAG_STRIP_OFFSETS, TIFF_LONG, stripCount, stripCount > 1 ? offsets_at : data_at);
    add(TAG_SAMPLES_PER_PIXEL, TIFF_SHORT, 1, rgb ? 3 : 1);
    add(TAG_ROWS_PER_STRIP, TIFF_SHORT, 1, rowsPerStrip);
    add(TAG_STRIP_BYTE_COUNTS, TIFF_LONG, stripCount, stripCount > 1 ? counts_at : stripByteCounts[0]);
    add(TAG_X_RESOLUTION, TIFF_RATIONAL, 1, xres_at);
    add(TAG_Y_RESOLUTION, TIFF_RATIONAL, 1, yres_at);
    add(TAG_PLANAR_CONFIG, TIFF_SHORT, 1, 1);
    if (map) add(TAG_COLOR_MAP, TIFF_SHORT, map_values, map_at);
    store_u32le(e, 0);   // no further directory
    e += 4;
    rc = fmt_write(file, ifd, uint32_t(e - ifd));
    if (rc != 1) return rc;

    if (map) {
        // All reds, then greens, then blues; each component times 257, so that
        // 255 is full scale for other programs and the high byte is the component.
        uint8_t* m = static_cast<uint8_t*>(AllocFar(2 * map_values));
        if (m == nullptr) return ERR_NO_MEMORY;
        // Colours in the map. At 8 bits the green of entry 5 is value 256 + 5 = 261, stored at
        // byte 522.
        const uint32_t n = map_values / 3;
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < n; ++i) store_u16le(m + 2 * (c * n + i), uint16_t(palette[3 * i + c] * 257u));
        rc = fmt_write(file, m, 2 * map_values);
        FreeFar(m);
        if (rc != 1) return rc;
    }
    // Two rationals of 8 bytes and three SHORTs. The block is written for grey and palette images
    // too, where no entry points at the SHORTs, so that the offsets need no further case.
    uint8_t tail[22];
    store_u32le(tail, kResolution);
    store_u32le(tail + 4, 1);
    store_u32le(tail + 8, kResolution);
    store_u32le(tail + 12, 1);
    const uint16_t bps = bits == 24 ? 8 : 5;
    for (int i = 0; i < 3; ++i) store_u16le(tail + 16 + 2 * i, bps);
    rc = fmt_write(file, tail, sizeof tail);
    if (rc == 1 && stripCount > 1) {
        rc = tw_write_table(file, stripByteCounts, stripCount, data_at, true);
        if (rc == 1) rc = tw_write_table(file, stripByteCounts, stripCount, 0, false);
    }
    if (rc != 1) return rc;
    // Compares the real file position with the computed one, so a layout that disagrees with the
    // bytes written is reported instead of leaving wrong strip offsets.
    return _llseek(file, 0, 1) == LONG(data_at) ? int16_t(1) : int16_t(ERR_SEEK);
}

int16_t PatchTiffStripTags(HFILE file, const uint32_t* stripByteCounts, uint16_t stripCount) {
    if (_llseek(file, 0, 0) != 0) return 0;
    TiffHeaderInfo header{};
    if (!ReadTiffHeader(file, &header) || header.byteOrder != 'I') return 0;
    // Skips the 2-byte entry count in front of the entries.
    const LONG first = LONG(header.firstDirectory) + 2;
    for (uint16_t i = 0; i < header.entryCount; ++i) {
        const LONG at = first + 12 * LONG(i);
        uint8_t e[12];
        // Seeks for each entry, because patching a table leaves the file position somewhere else.
        if (_llseek(file, at, 0) != at || _lread(file, e, 12) != 12) return 0;
        const uint16_t tag = load_u16le(e);
        const uint32_t count = load_u32le(e + 4), value = load_u32le(e + 8);
        if (tag == TAG_STRIP_BYTE_COUNTS) {
            if (stripCount == 1) {
                if (_llseek(file, at, 0) != at ||
                    WriteTiffIfdEntry(file, TAG_STRIP_BYTE_COUNTS, TIFF_LONG, 1, stripByteCounts[0]) != 1)
                    return 0;
            } else if (count == stripCount) {
                if (_llseek(file, LONG(value), 0) != LONG(value) ||
                    tw_write_table(file, stripByteCounts, stripCount, 0, false) != 1)
                    return 0;
            }
        } else if (tag == TAG_STRIP_OFFSETS && stripCount > 1 && count == stripCount) {
            // The data follows the offset and byte count tables.
            if (_llseek(file, LONG(value), 0) != LONG(value) ||
                tw_write_table(file, stripByteCounts, stripCount, value + 8u * stripCount, true) != 1)
                return 0;
        }
    }
    return 1;
}

int16_t SaveTiffImage(const char* name, BitmapHandle* handle, int16_t bits) {
    if (bits != 1 && bits != 8 && bits != 16 && bits != 24) return ERR_UNSUPPORTED;
    // Sizes below 1 would give a row size or a strip count of 0, which the strip calculation and
    // WriteTiffHeader cannot use.
    if (handle->width < 1 || handle->height < 1) return ERR_UNSUPPORTED;
    return blv_save_copy(name, handle, bits, bits, tw_save);
}

int32_t OpenTiffStream(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                       int16_t rowOrder) {
    if (bits != 8 && bits != 16 && bits != 24) return ERR_UNSUPPORTED;
    if (CheckBitmapGeometry(width, height, bits) != 1) return ERR_UNSUPPORTED;
    // A stream still open is finished first, with its missing rows filled in. This comes after the
    // argument checks, so a rejected call leaves it alone.
    if (s_stream.file != HFILE_ERROR) CloseTiffStream(s_stream.file);
    HFILE file;
    int16_t rc = fmt_create_output(name, &file);
    if (rc != 1) return rc;
    const uint32_t R = tw_file_row_bytes(width, bits);
    uint16_t k, count;
    tw_strips(int32_t(R), height, &k, &count);
    uint32_t* sizes = tw_strip_sizes(R, uint32_t(height), k, count);
    uint8_t* pack = bits == 16 ? static_cast<uint8_t*>(AllocFar(3 * uint32_t(width) + 8)) : nullptr;
    if (sizes == nullptr || (bits == 16 && pack == nullptr)) {
        if (sizes) FreeFar(sizes);
        if (pack) FreeFar(pack);
        // From here on a failure must also close the output, with an error code so that it does
        // not replace the target.
        CloseReplaceFile(file, ERR_WRITE);
        return ERR_NO_MEMORY;
    }
    rc = WriteTiffHeader(file, width, height, bits, bits == 8 ? palette : nullptr, count, sizes, k, 1);
    FreeFar(sizes);
    if (rc != 1) {
        if (pack) FreeFar(pack);
        CloseReplaceFile(file, ERR_WRITE);
        return rc;
    }
    // WriteTiffHeader has left the file at the start of the image data, so the current position is
    // dataStart. A rowOrder other than -1 counts as top row first.
    s_stream = TiffStream{file, R, width, height, bits, int16_t(rowOrder == -1 ? -1 : 1), 0,
                          uint32_t(_llseek(file, 0, 1)), pack};
    return file;
}

int16_t WriteTiffStreamRows(int32_t file, const uint8_t* rows, int16_t rowCount, int16_t bits) {
    TiffStream& s = s_stream;
    if (file != s.file || s.file == HFILE_ERROR || rows == nullptr) return ERR_WRITE;
    // The depth given at opening decides the row format. Rows of 8 and 24 bits go to the file just
    // as they arrive.
    if (s.bits != 16) return tw_stream_put(rows, rowCount);
    // 16 bits: each 24-bit row (red, green, blue) packed to 5-5-5 words.
    const uint32_t in = 3 * uint32_t(s.width);
    for (int16_t i = 0; i < rowCount; ++i) {
        // The caller's rows are const and the conversion works in place, so it runs on a copy, one
        // row at a time.
        std::memcpy(s.pack, rows + size_t(i) * in, in);
        ConvertPixelFormat(s.pack, uint32_t(s.width), 3, 2);
        int16_t rc = tw_stream_put(s.pack, 1);
        if (rc != 1) return rc;
    }
    return 1;
}

int16_t CloseTiffStream(int32_t file) {
    if (file != s_stream.file || file == HFILE_ERROR) return int16_t(HFILE_ERROR);
    // Rows never delivered are written as 0, so the strips hold what the tables say.
    if (s_stream.rowsWritten < s_stream.height) {
        // If this allocation fails, the filling is skipped and the close goes on.
        uint8_t* zero = static_cast<uint8_t*>(AllocFar(s_stream.rowBytes));
        if (zero) {
            std::memset(zero, 0, s_stream.rowBytes);
            while (s_stream.rowsWritten < s_stream.height && tw_stream_put(zero, 1) == 1) {
            }
            FreeFar(zero);
        }
    }
    const int16_t rc = CloseReplaceFile(HFILE(file), 1);
    tw_stream_release();
    // Turns the library's success value 1 into the 0 that this function promises; negative codes
    // pass through.
    return rc == 1 ? int16_t(0) : rc;
}
