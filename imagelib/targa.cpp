// Targa files: header, colour map, raw and run-length rows in, uncompressed rows out.
#include "imagelib/targa.h"

#include "imagelib/rowsink.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/direct.h"
#include "imagelib/fileio.h"
#include "imagelib/palette.h"
#include "imagelib/probe.h"
#include "imagelib/readbuf.h"
#include "imagelib/rowconv.h"
#include "imagelib/transform.h"
#include "platform/user.h"

namespace {

constexpr uint16_t kRleBufferSize = 8192;
constexpr uint16_t kRleBufferMin = 128;
constexpr uint16_t kHeaderSize = 18;

struct TargaRleReader {
    HFILE file;
    uint16_t bytesPerPixel;
    uint8_t* buffer;
    uint16_t size;
    uint16_t end;        // bytes the last refill delivered
    uint16_t position;
    uint8_t value[4];    // pixel of the pending run
    uint16_t left;       // pixels left in the pending packet
    bool run;
    bool ended;          // a refill delivered nothing
};
TargaRleReader g_rle;

struct TargaHeader {
    uint8_t idLength;      // 0
    uint8_t colorMapType;  // 1
    uint8_t imageType;     // 2
    uint16_t mapFirst;     // 3
    uint16_t mapLength;    // 5
    uint8_t mapEntrySize;  // 7
    uint16_t xOrigin;      // 8
    uint16_t yOrigin;      // 10
    uint16_t width;        // 12
    uint16_t height;       // 14
    uint8_t depth;         // 16
    uint8_t descriptor;    // 17
};

void tga_parse_header(const uint8_t* raw, TargaHeader* h) {
    ByteCursor c = MakeCursor(raw, kHeaderSize);
    read_u8(&c, &h->idLength);
    read_u8(&c, &h->colorMapType);
    read_u8(&c, &h->imageType);
    read_u16le(&c, &h->mapFirst);
    read_u16le(&c, &h->mapLength);
    read_u8(&c, &h->mapEntrySize);
    read_u16le(&c, &h->xOrigin);
    read_u16le(&c, &h->yOrigin);
    read_u16le(&c, &h->width);
    read_u16le(&c, &h->height);
    read_u8(&c, &h->depth);
    read_u8(&c, &h->descriptor);
}

bool tga_fill_rle() {
    if (g_rle.ended) return false;
    UINT got = _lread(g_rle.file, g_rle.buffer, g_rle.size);
    if (got == UINT(HFILE_ERROR)) got = 0;
    g_rle.position = 0;
    g_rle.end = uint16_t(got);
    if (got == 0) g_rle.ended = true;
    return got != 0;
}

// Copies n bytes of packet data; false when the data ends first.
bool tga_take(uint8_t* out, uint32_t n) {
    while (n > 0) {
        if (g_rle.position >= g_rle.end && !tga_fill_rle()) return false;
        uint32_t take = uint32_t(g_rle.end - g_rle.position);
        if (take > n) take = n;
        std::memcpy(out, g_rle.buffer + g_rle.position, take);
        g_rle.position = uint16_t(g_rle.position + take);
        out += take;
        n -= take;
    }
    return true;
}

// 5-bit field to 8 bits, the way the library widens 16-bit pixels.
uint8_t tga_e5(uint16_t v) { return v ? uint8_t(v * 8 + 7) : 0; }

uint16_t tga_pack16(uint8_t red, uint8_t green, uint8_t blue) {
    return uint16_t(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}

// Colour map into the table: entry k of the map is table index first + k.
// 15/16-bit entries are little-endian words, blue in bits 0-4 (as 16-bit pixels).
void tga_store_map(RgbQuad* table, const uint8_t* map, uint16_t first, uint16_t entries, uint16_t entryBytes) {
    for (uint16_t k = 0; k < entries; ++k) {
        const uint8_t* e = map + uint32_t(k) * entryBytes;
        RgbQuad& q = table[first + k];
        if (entryBytes == 2) {
            uint16_t w = load_u16le(e);
            q.blue = tga_e5(w & 31);
            q.green = tga_e5((w >> 5) & 31);
            q.red = tga_e5((w >> 10) & 31);
        } else {
            q.blue = e[0];
            q.green = e[1];
            q.red = e[2];
        }
        q.reserved = 0;
    }
}

struct TargaLoad {
    HFILE file;
    BitmapHandle* handle;
    uint8_t* row;
    bool stored;    // storage allocated here
    bool locked;
    bool rle;
    bool readBuffer;
};

int16_t tga_fail(TargaLoad* s, int16_t code) {
    if (s->rle) CloseTargaRleReader();
    if (s->readBuffer) FreeReadBuffer();
    if (s->row) FreeFar(s->row);
    if (s->locked) UnlockBitmap(s->handle);
    if (s->stored) FreeBitmap(s->handle);
    if (s->file != HFILE_ERROR) _lclose(s->file);
    return code;
}

}  // namespace

int16_t OpenTargaRleReader(HFILE file, int16_t bytesPerPixel) {
    if (bytesPerPixel < 1 || bytesPerPixel > 4) return -1;
    CloseTargaRleReader();
    for (uint16_t size = kRleBufferSize; size >= kRleBufferMin; size = uint16_t(size / 2)) {
        g_rle.buffer = static_cast<uint8_t*>(AllocFar(size));
        if (g_rle.buffer) {
            g_rle.size = size;
            break;
        }
    }
    if (g_rle.buffer == nullptr) return -1;
    g_rle.file = file;
    g_rle.bytesPerPixel = uint16_t(bytesPerPixel);
    g_rle.position = g_rle.end = 0;   // the first byte taken fills the buffer
    g_rle.left = 0;
    g_rle.run = false;
    g_rle.ended = false;
    return 0;
}

int32_t ReadTargaRlePixels(void* buffer, uint16_t pixelCount) {
    auto* out = static_cast<uint8_t*>(buffer);
    const uint16_t bpp = g_rle.bytesPerPixel;
    uint32_t done = 0;
    if (g_rle.buffer == nullptr) return 0;
    while (done < pixelCount) {
        if (g_rle.left == 0) {
            uint8_t h;
            if (!tga_take(&h, 1)) break;
            g_rle.run = (h & 0x80) != 0;
            g_rle.left = uint16_t((h & 0x7F) + 1);
            if (g_rle.run && !tga_take(g_rle.value, bpp)) {
                g_rle.left = 0;
                break;
            }
        }
        uint32_t take = g_rle.left;
        if (take > pixelCount - done) take = pixelCount - done;
        uint8_t* dst = out + done * bpp;
        if (g_rle.run) {
            if (bpp == 1) {
                std::memset(dst, g_rle.value[0], take);
            } else {
                for (uint32_t i = 0; i < take; ++i) std::memcpy(dst + i * bpp, g_rle.value, bpp);
            }
        } else if (!tga_take(dst, take * bpp)) {
            g_rle.left = 0;
            break;   // the partial pixel bytes are the caller's to clear
        }
        done += take;
        g_rle.left = uint16_t(g_rle.left - take);
    }
    return int32_t(done);
}

void CloseTargaRleReader() {
    if (g_rle.buffer) FreeFar(g_rle.buffer);
    g_rle.buffer = nullptr;
    g_rle.size = 0;
    g_rle.left = 0;
}

namespace {

int16_t tga_read(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x, int16_t y,
                 ReaderRowSink sink, void* user) {
    if (name == nullptr) return ERR_NO_NAME;
    TargaLoad s{};
    s.handle = handle;
    s.file = OpenFileMode(name, 0x8000, 0x100);
    if (s.file == HFILE_ERROR) return ERR_OPEN;

    uint8_t raw[kHeaderSize];
    if (_lread(s.file, raw, kHeaderSize) != kHeaderSize) return tga_fail(&s, ERR_READ);
    if (!CheckTargaHeader(raw)) return tga_fail(&s, ERR_FORMAT);
    TargaHeader h;
    tga_parse_header(raw, &h);
    // 15-bit pixels are stored like 16-bit ones.
    int16_t bits = h.depth == 15 ? 16 : h.depth;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return tga_fail(&s, ERR_FORMAT);
    if (CheckBitmapGeometry(h.width, h.height, bits) != 1) return tga_fail(&s, ERR_FORMAT);
    const uint16_t bpp = uint16_t(bits / 8);
    const uint8_t type = h.imageType;
    s.rle = false;

    uint8_t id[256];
    if (h.idLength && _lread(s.file, id, h.idLength) != h.idLength) return tga_fail(&s, ERR_READ);

    const uint16_t entryBytes = uint16_t((h.mapEntrySize + 7) / 8);
    const bool usesMap = h.colorMapType == 1 && h.mapLength > 0 && bits <= 8;
    RgbQuad table[256];
    std::memset(table, 0, sizeof table);
    uint16_t colorCount = 0;
    if (usesMap) {
        if (entryBytes != 2 && entryBytes != 3 && entryBytes != 4) return tga_fail(&s, ERR_FORMAT);
        // Only entries that land in the 256-entry table are read; the pixel offset skips the rest.
        uint16_t entries = h.mapFirst >= 256 ? 0 : uint16_t(256 - h.mapFirst);
        if (entries > h.mapLength) entries = h.mapLength;
        uint8_t map[256 * 4];
        uint32_t bytes = uint32_t(entries) * entryBytes;
        if (bytes && _lread(s.file, map, bytes) != bytes) return tga_fail(&s, ERR_READ);
        tga_store_map(table, map, h.mapFirst, entries, entryBytes);
        uint32_t count = uint32_t(h.mapFirst) + h.mapLength;
        colorCount = uint16_t(count > 256 ? 256 : count);
    } else if (type == 3 || type == 11 || ((type == 2 || type == 10) && bits <= 8)) {
        for (int i = 0; i < 256; ++i) table[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        colorCount = 256;
    }

    const uint32_t pixelOffset = uint32_t(kHeaderSize) + h.idLength + uint32_t(h.mapLength) * entryBytes;
    if (_llseek(s.file, LONG(pixelOffset), 0) != LONG(pixelOffset)) return tga_fail(&s, ERR_SEEK);

    InitBitmapHandle(handle, int16_t(h.width), int16_t(h.height), bits);
    direct_clear_slots(handle);   // if direct mode is refused below, FreeBitmap sees no stale slots
    handle->xPosition = x;
    handle->yPosition = y;
    if (bits <= 8) {
        std::memcpy(handle->colorTable, table, sizeof table);
        handle->colorCount = colorCount ? colorCount : 256;
        if (IsGreyPalette(handle->colorTable, handle->colorCount, 1)) handle->flags |= BITMAP_GREY;
    }
    handle->rowOrder = (h.descriptor & 0x20) ? ROW_ORDER_TOP_DOWN : ROW_ORDER_BOTTOM_UP;
    if (h.descriptor & 0x10) handle->rowOrder |= ROW_ORDER_RIGHT_TO_LEFT;
    handle->colorOrder = usesMap ? COLOR_ORDER_RGB : COLOR_ORDER_BGR;
    handle->sourceFormat = FORMAT_TARGA;

    const bool store = (loadFlags & LOAD_STORE_ROWS) != 0;
    if (store) {
        if (!(handle->flags & BITMAP_HAS_STORAGE) && !(handle->flags & BITMAP_DIRECT)) {
            int16_t r = AllocateBitmap(handle, storageKind);
            if (r != 1) {
                _lclose(s.file);
                return r;
            }
            s.stored = true;
        }
        s.locked = LockBitmap(handle) != 0;
    }
    if (x == 0 && y == 0) {
        handle->xPosition = int16_t(h.xOrigin);
        handle->yPosition = int16_t(h.yOrigin);
    }
    const bool rleType = type >= 9;
    const uint16_t fileRow = uint16_t(uint32_t(h.width) * bpp);

    if (handle->flags & BITMAP_DIRECT) {
        // Run-length rows cannot be read at a byte position: refuse as for shallow BMPs.
        if (rleType) return tga_fail(&s, ERR_TOO_FEW_BITS);
        auto* data = static_cast<TargaDirectData*>(AllocFar(sizeof(TargaDirectData)));
        if (data == nullptr) return tga_fail(&s, ERR_NO_MEMORY);
        data->runLength = 0;
        data->pixelOffset = pixelOffset;
        InstallDirectSource(handle, s.file, TargaDirectOpen, TargaDirectRead, TargaDirectClose, data, fileRow);
        return 1;
    }
    const bool inPlace = store && (handle->flags & BITMAP_ROWS_IN_PLACE) && (handle->flags & BITMAP_IN_MEMORY);
    if (!inPlace) {
        s.row = static_cast<uint8_t*>(AllocFar(uint32_t(h.width) * 4 + 12));
        if (s.row == nullptr) return tga_fail(&s, ERR_NO_MEMORY);
        std::memset(s.row, 0, uint32_t(h.width) * 4 + 12);
    }
    if (rleType) {
        if (OpenTargaRleReader(s.file, int16_t(bpp)) != 0) return tga_fail(&s, 0);
        s.rle = true;
    } else {
        AllocateReadBuffer();
        s.readBuffer = true;
    }

    for (int16_t j = 0; j < int16_t(h.height); ++j) {
        uint8_t* dst = s.row;
        if (inPlace) {
            dst = GetPixelAddress(handle, j, 0);
            if (dst == nullptr) return tga_fail(&s, 0);
        }
        uint32_t got = rleType ? uint32_t(ReadTargaRlePixels(dst, h.width)) * bpp
                               : uint32_t(BufferedRead(s.file, dst, fileRow));
        // Rows the file no longer holds are zero, never left-over bytes.
        if (got < fileRow) std::memset(dst + got, 0, fileRow - got);
        if (store && !inPlace) {
            int32_t put = PutBitmapRow(handle, s.row, j, handle->rowBytes);
            if (put < 0) return tga_fail(&s, int16_t(put));
        }
        if (sink) {
            int16_t rc = sink(user, handle, dst, j, 0);
            if (rc != 1) return tga_fail(&s, rc);
        }
    }

    if (s.rle) CloseTargaRleReader();
    if (s.readBuffer) FreeReadBuffer();
    if (s.row) FreeFar(s.row);
    _lclose(s.file);
    if (s.locked) UnlockBitmap(handle);
    return 1;
}

}  // namespace

int16_t LoadTargaImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind,
                       int16_t x, int16_t y) {
    return tga_read(name, handle, loadFlags, storageKind, x, y, nullptr, nullptr);
}

int16_t ReadTargaRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user) {
    return tga_read(name, handle, 0, STORAGE_MEMORY, 0, 0, sink, user);
}

namespace {

struct TargaSave {
    HFILE file;
    BitmapHandle copy;
    BitmapHandle reduced;
    bool haveReduced;
    bool locked;
    uint8_t* source;
    uint8_t* target;
    HCURSOR cursor;
    bool cursorSet;
};

int16_t tga_save_end(TargaSave* s, int16_t code) {
    if (s->source) FreeFar(s->source);
    if (s->target) FreeFar(s->target);
    if (s->file != HFILE_ERROR) _lclose(s->file);
    if (s->locked) UnlockBitmap(&s->copy);
    if (s->haveReduced) FreeBitmap(&s->reduced);
    if (s->cursorSet) SetCursor(s->cursor);
    return code;
}

bool tga_write(HFILE file, const void* data, uint32_t n) {
    return _lwrite(file, data, n) == n;
}

// One bitmap row into the file's pixel layout.
void tga_convert_row(const BitmapHandle* b, uint8_t* src, uint8_t* dst, int16_t targetBits) {
    const uint16_t w = uint16_t(b->width);
    const int16_t sbits = b->bitsPerPixel;
    const uint16_t tb = uint16_t(targetBits / 8);
    if (sbits <= 8) {
        if (sbits < 8) ConvertRowDepth(src, 8, sbits, w);
        if (targetBits == 8) {
            std::memcpy(dst, src, w);
            return;
        }
        for (uint16_t i = 0; i < w; ++i) {
            const RgbQuad& q = b->colorTable[src[i]];
            uint8_t* p = dst + uint32_t(i) * tb;
            if (tb == 2) {
                store_u16le(p, tga_pack16(q.red, q.green, q.blue));
            } else {
                p[0] = q.blue;
                p[1] = q.green;
                p[2] = q.red;
                if (tb == 4) p[3] = 0;
            }
        }
        return;
    }
    if (sbits == 16) {
        std::memcpy(dst, src, uint32_t(w) * 2);
        if (tb != 2) ConvertPixelFormat(dst, w, 2, int16_t(tb));
        return;
    }
    const uint16_t sb = uint16_t(sbits / 8);
    const bool bgr = b->colorOrder == COLOR_ORDER_BGR;
    for (uint16_t i = 0; i < w; ++i) {
        const uint8_t* p = src + uint32_t(i) * sb;
        uint8_t blue = bgr ? p[0] : p[2], green = p[1], red = bgr ? p[2] : p[0];
        uint8_t* q = dst + uint32_t(i) * tb;
        if (tb == 2) {
            store_u16le(q, tga_pack16(red, green, blue));
        } else {
            q[0] = blue;
            q[1] = green;
            q[2] = red;
            if (tb == 4) q[3] = 0;
        }
    }
}

}  // namespace

int16_t SaveTargaImage(const char* name, BitmapHandle* handle, int16_t bits) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ERR_UNSUPPORTED;
    const int16_t sbits = handle->bitsPerPixel;
    if (sbits != 1 && sbits != 4 && sbits != 8 && sbits != 16 && sbits != 24 && sbits != 32) return ERR_UNSUPPORTED;
    if (name == nullptr) return ERR_CREATE;
    TargaSave s{};
    s.file = OpenFileMode(name, 0x8301, 0x80);
    if (s.file == HFILE_ERROR) return ERR_CREATE;

    BitmapHandle* src = handle;
    if (bits == 8 && sbits > 8) {
        std::memset(&s.reduced, 0, sizeof s.reduced);
        int16_t r = ReduceToPalette(handle, &s.reduced, GetDitherMethod(), 256);
        if (r != 1) return tga_save_end(&s, r);
        s.haveReduced = true;
        src = &s.reduced;
    }
    CopyBitmapHandle(&s.copy, src);
    s.cursor = SetCursor(LoadCursor(0, "SaveCur"));
    s.cursorSet = true;
    const bool wasLocked = (s.copy.flags & BITMAP_LOCKED) != 0;
    s.locked = LockBitmap(&s.copy) != 0 && !wasLocked;

    const BitmapHandle& b = s.copy;
    const uint16_t w = uint16_t(b.width);
    uint8_t header[kHeaderSize] = {};
    header[1] = bits == 8 ? 1 : 0;
    header[2] = bits == 8 ? 1 : 2;
    store_u16le(header + 5, bits == 8 ? 256 : 0);
    header[7] = bits == 8 ? 24 : 0;
    store_u16le(header + 12, w);
    store_u16le(header + 14, uint16_t(b.height));
    header[16] = uint8_t(bits);
    if (!tga_write(s.file, header, kHeaderSize)) return tga_save_end(&s, ERR_WRITE);
    if (bits == 8) {
        uint8_t map[768];
        for (int i = 0; i < 256; ++i) {
            map[i * 3] = b.colorTable[i].blue;
            map[i * 3 + 1] = b.colorTable[i].green;
            map[i * 3 + 2] = b.colorTable[i].red;
        }
        if (!tga_write(s.file, map, sizeof map)) return tga_save_end(&s, ERR_WRITE);
    }

    const uint32_t sb = b.bitsPerPixel <= 8 ? 1 : uint32_t(b.bitsPerPixel / 8);
    const uint32_t tb = uint32_t(bits / 8);
    uint32_t sourceSize = sb * w + 4;
    if (sourceSize < b.rowBytes) sourceSize = b.rowBytes;
    s.source = static_cast<uint8_t*>(AllocFar(sourceSize));
    // 16-bit pixels widen in the output row, which must hold four bytes a pixel.
    s.target = static_cast<uint8_t*>(AllocFar(4 * uint32_t(w) + 4));
    if (s.source == nullptr || s.target == nullptr) return tga_save_end(&s, ERR_NO_MEMORY);

    const bool topDown = (b.rowOrder & ROW_ORDER_BOTTOM_UP) == 0;
    for (int32_t k = 0; k < b.height; ++k) {
        int16_t row = int16_t(topDown ? b.height - 1 - k : k);
        std::memset(s.source, 0, sourceSize);
        GetBitmapRow(&s.copy, s.source, row, b.rowBytes);
        tga_convert_row(&b, s.source, s.target, bits);
        if (!tga_write(s.file, s.target, tb * w)) return tga_save_end(&s, ERR_WRITE);
    }
    return tga_save_end(&s, 1);
}
