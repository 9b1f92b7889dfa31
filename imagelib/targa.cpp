// Targa files: header, colour map, raw and run-length rows in, uncompressed rows out.
#include "imagelib/targa.h"

#include "imagelib/rowsink.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/direct.h"
#include "imagelib/fileio.h"
#include "imagelib/internal/direct.h"
#include "imagelib/palette.h"
#include "imagelib/probe.h"
#include "imagelib/readbuf.h"
#include "imagelib/rowconv.h"
#include "imagelib/transform.h"
#include "platform/user.h"

namespace {

// The packet buffer is first asked for at 8192 bytes and halved on each refusal; 128 is the last
// size tried, so both ends of that series must stay powers of two for the halving to land on them.
constexpr uint16_t kRleBufferSize = 8192;
constexpr uint16_t kRleBufferMin = 128;
constexpr uint16_t kHeaderSize = TARGA_HEADER_BYTES;

// Rule kept between calls: position <= end <= size, and the next unread packet byte sits at file
// offset start + position. With left above 0, run says where the remaining pixels come from: value
// for a run, the following file bytes for a raw packet.
struct TargaRleReader {
    HFILE file;
    uint16_t bytesPerPixel;
    uint8_t* buffer;
    uint16_t size;
    uint16_t end;        // bytes the last refill delivered
    uint16_t position;
    uint32_t start;      // file offset of buffer[0]
    uint8_t value[4];    // pixel of the pending run
    uint16_t left;       // pixels left in the pending packet
    bool run;
    bool ended;          // a refill delivered nothing
};
TargaRleReader s_rle;

// start moves on by the length of the old buffer, so it must be updated before end is overwritten.
// Opened at offset 18, the first fill leaves start at 18 with end 8192, and the second moves start
// to 8210. A read error counts as end of data, and ended then stops further reads until a seek or
// a reopen clears it.
bool tga_fill_rle() {
    if (s_rle.ended) return false;
    UINT got = _lread(s_rle.file, s_rle.buffer, s_rle.size);
    if (got == UINT(HFILE_ERROR)) got = 0;
    s_rle.start += s_rle.end;
    s_rle.position = 0;
    s_rle.end = uint16_t(got);
    if (got == 0) s_rle.ended = true;
    return got != 0;
}

// Copies n bytes of packet data; false when the data ends first.
bool tga_take(uint8_t* out, uint32_t n) {
    // Each pass copies what the buffer still holds, then refills. With 3 bytes left and n = 10, it
    // copies 3, refills and copies 7, so pixels and packets may straddle two buffers. On failure
    // the bytes already copied stay in out.
    while (n > 0) {
        if (s_rle.position >= s_rle.end && !tga_fill_rle()) return false;
        uint32_t take = uint32_t(s_rle.end - s_rle.position);
        if (take > n) take = n;
        std::memcpy(out, s_rle.buffer + s_rle.position, take);
        s_rle.position = uint16_t(s_rle.position + take);
        out += take;
        n -= take;
    }
    return true;
}

// Keeps the top five bits of each channel, red highest, and leaves bit 15 clear. Red 255, green
// 128, blue 0 gives 31 << 10 | 16 << 5 | 0 = 0x7E00.
uint16_t tga_pack16(uint8_t red, uint8_t green, uint8_t blue) {
    return uint16_t(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}

// Colour map into the table: entry k of the map is table index first + k.
// 15/16-bit entries are little-endian words, blue in bits 0-4 (as 16-bit pixels).
void tga_store_map(RgbQuad* table, const uint8_t* map, uint16_t first, uint16_t entries, uint16_t entryBytes) {
    // The caller must keep first + entries within 256, since nothing here checks the table index;
    // tga_read_map clamps entries for that. A fourth byte in 32-bit entries is skipped, and
    // reserved is set to 0.
    for (uint16_t k = 0; k < entries; ++k) {
        const uint8_t* e = map + uint32_t(k) * entryBytes;
        RgbQuad& q = table[first + k];
        if (entryBytes == 2) {
            uint16_t w = load_u16le(e);
            q.blue = widen_5_to_8(w & 31);
            q.green = widen_5_to_8((w >> 5) & 31);
            q.red = widen_5_to_8((w >> 10) & 31);
        } else {
            q.blue = e[0];
            q.green = e[1];
            q.red = e[2];
        }
        q.reserved = 0;
    }
}

// State of one load. It starts zeroed, and each step sets its field or flag only once it holds the
// resource, which is how tga_end knows what to release from any point of failure.
struct TargaLoad {
    HFILE file;
    BitmapHandle* handle;
    TargaHeader h;
    uint16_t bytesPerPixel;
    bool usesMap;   // indices into the file's colour map
    bool store;     // LOAD_STORE_ROWS
    uint8_t* row;
    bool stored;    // storage allocated here
    bool locked;
    bool rle;
    bool readBuffer;
    ReaderRowSink sink;   // every row is handed here too when set
    void* sinkUser;
};

// The one way out of a load: frees what it holds, and the storage it made
// when the load failed.
int16_t tga_end(TargaLoad* s, int16_t code) {
    // The lock is released before the storage is freed, and the file is closed last. Storage that
    // the handle already had on entry is not freed here, because stored is set only after an
    // allocation made by this load.
    if (s->rle) CloseTargaRleReader();
    if (s->readBuffer) FreeReadBuffer();
    if (s->row) FreeFar(s->row);
    if (s->locked) UnlockBitmap(s->handle);
    if (code != 1 && s->stored) FreeBitmap(s->handle);
    _lclose(s->file);
    return code;
}

// Header and ID field; the file is left at the colour map.
int16_t tga_read_head(TargaLoad* s) {
    uint8_t raw[kHeaderSize];
    // The header is read raw, not through ReadTargaHeader, because CheckTargaHeader needs the
    // stored bytes as well as the parsed fields.
    const UINT got = _lread(s->file, raw, kHeaderSize);
    if (ParseTargaHeader(raw, got == UINT(HFILE_ERROR) ? 0 : got, &s->h) != 1) return ERR_READ;
    if (!CheckTargaHeader(raw)) return ERR_FORMAT;
    // 15-bit pixels are stored like 16-bit ones.
    const int16_t bits = s->h.depth == 15 ? 16 : s->h.depth;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ERR_FORMAT;
    if (CheckBitmapGeometry(s->h.width, s->h.height, bits) != 1) return ERR_FORMAT;
    s->bytesPerPixel = uint16_t(bits / 8);
    // The length field is one byte, so at most 255 bytes arrive here. Reading the ID instead of
    // skipping it moves the file on to the colour map, where tga_read_map expects it.
    uint8_t id[256];
    if (s->h.idLength && _lread(s->file, id, s->h.idLength) != s->h.idLength) return ERR_READ;
    return 1;
}

// The colour table: the file's map for indexed pixels, a grey ramp for grey
// and shallow true-colour types, else none (count 0).
int16_t tga_read_map(TargaLoad* s, RgbQuad* table, uint16_t* colorCount) {
    const TargaHeader& h = s->h;
    const uint8_t type = h.imageType;
    // Rounds bits up to whole bytes: 15 and 16 bits give 2, 24 gives 3, 32 gives 4.
    const uint16_t entryBytes = uint16_t((h.mapEntrySize + 7) / 8);
    std::memset(table, 0, 256 * sizeof(RgbQuad));
    *colorCount = 0;
    // A map is used only with one-byte pixels. A map that comes with deeper pixels is not read at
    // all; the seek in tga_describe passes over it.
    s->usesMap = h.colorMapType == 1 && h.mapLength > 0 && s->bytesPerPixel == 1;
    if (s->usesMap) {
        if (entryBytes != 2 && entryBytes != 3 && entryBytes != 4) return ERR_FORMAT;
        // Only entries that land in the 256-entry table are read; the pixel offset skips the rest.
        uint16_t entries = h.mapFirst >= 256 ? 0 : uint16_t(256 - h.mapFirst);
        // With mapFirst 250 and mapLength 20, 6 entries fit the table and 6 are read. With
        // mapFirst 300 none are read and the table stays black.
        if (entries > h.mapLength) entries = h.mapLength;
        uint8_t map[256 * 4];
        uint32_t bytes = uint32_t(entries) * entryBytes;
        if (bytes && _lread(s->file, map, bytes) != bytes) return ERR_READ;
        tga_store_map(table, map, h.mapFirst, entries, entryBytes);
        // The count covers the unused indices below mapFirst too, since pixels hold absolute
        // indices: mapFirst 16 with mapLength 16 gives 32 colours, the first 16 black from the
        // memset.
        uint32_t count = uint32_t(h.mapFirst) + h.mapLength;
        *colorCount = uint16_t(count > 256 ? 256 : count);
    } else if (type == 3 || type == 11 || ((type == 2 || type == 10) && s->bytesPerPixel == 1)) {
        for (int i = 0; i < 256; ++i) table[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        *colorCount = 256;
    }
    return 1;
}

// Seeks to the pixels and fills in the handle: size, colours, row and colour order.
int16_t tga_describe(TargaLoad* s, const RgbQuad* table, uint16_t colorCount, int16_t x, int16_t y) {
    const TargaHeader& h = s->h;
    BitmapHandle* handle = s->handle;
    const uint32_t pixelOffset = TargaPixelOffset(&h);
    // An absolute seek is needed because the map may have been read wholly, partly or not at all.
    // It comes before the handle is touched, so a failure up to this point leaves the caller's
    // handle as it was.
    if (_llseek(s->file, LONG(pixelOffset), 0) != LONG(pixelOffset)) return ERR_SEEK;
    const int16_t bits = int16_t(s->bytesPerPixel * 8);
    InitBitmapHandle(handle, int16_t(h.width), int16_t(h.height), bits);
    direct_clear_slots(handle);   // if direct mode is refused below, FreeBitmap sees no stale slots
    handle->xPosition = x;
    handle->yPosition = y;
    if (bits <= 8) {
        std::memcpy(handle->colorTable, table, 256 * sizeof(RgbQuad));
        // A count of 0 means that no table was built for these 8-bit pixels; the handle then gets
        // all 256 entries, which are black.
        handle->colorCount = colorCount ? colorCount : 256;
        if (IsGreyPalette(handle->colorTable, handle->colorCount, 1)) handle->flags |= BITMAP_GREY;
    }
    // Descriptor bit 0x20 marks a file whose first row is the top one, and 0x10 one whose rows run
    // from right to left. Rows are not reordered on reading; the handle only records the order.
    handle->rowOrder = (h.descriptor & 0x20) ? ROW_ORDER_TOP_DOWN : ROW_ORDER_BOTTOM_UP;
    if (h.descriptor & 0x10) handle->rowOrder |= ROW_ORDER_RIGHT_TO_LEFT;
    handle->colorOrder = s->usesMap ? COLOR_ORDER_RGB : COLOR_ORDER_BGR;
    handle->sourceFormat = FORMAT_TARGA;
    return 1;
}

int16_t tga_take_storage(TargaLoad* s, uint16_t storageKind, int16_t x, int16_t y) {
    BitmapHandle* handle = s->handle;
    // Storage is allocated only when rows are to be kept and the handle neither has storage nor is
    // in direct mode. Existing storage is reused, and stored then stays false so that a failed
    // load does not free it.
    if (s->store) {
        if (!(handle->flags & BITMAP_HAS_STORAGE) && !(handle->flags & BITMAP_DIRECT)) {
            int16_t r = AllocateBitmap(handle, storageKind);
            if (r != 1) return r;
            s->stored = true;
        }
        s->locked = LockBitmap(handle) != 0;
    }
    // A position of 0, 0 from the caller means "take the origin from the file". tga_describe has
    // already set x and y, so any other pair stands.
    if (x == 0 && y == 0) {
        handle->xPosition = int16_t(s->h.xOrigin);
        handle->yPosition = int16_t(s->h.yOrigin);
    }
    return 1;
}

// Direct mode: the rows stay in the file, read through the direct callbacks.
int16_t tga_install_direct(TargaLoad* s) {
    // Run-length rows cannot be read at a byte position: refuse as for shallow BMPs.
    if (s->h.imageType >= 9) return ERR_TOO_FEW_BITS;
    auto* data = static_cast<TargaDirectData*>(AllocFar(sizeof(TargaDirectData)));
    if (data == nullptr) return ERR_NO_MEMORY;
    data->runLength = 0;
    data->pixelOffset = TargaPixelOffset(&s->h);
    // From here the bitmap reads rows through the callbacks on this same file handle, so tga_read
    // returns without calling tga_end, which would close it.
    InstallDirectSource(s->handle, s->file, TargaDirectOpen, TargaDirectRead, TargaDirectClose, data,
                        uint16_t(uint32_t(s->h.width) * s->bytesPerPixel));
    return 1;
}

// Every row in file order, raw or run-length, into the storage (or dropped).
int16_t tga_read_rows(TargaLoad* s) {
    BitmapHandle* handle = s->handle;
    const TargaHeader& h = s->h;
    const uint16_t bpp = s->bytesPerPixel;
    const bool rleType = h.imageType >= 9;
    // File rows have no padding: a row of 100 pixels at 3 bytes is 300 bytes, whatever the
    // bitmap's own row size is.
    const uint16_t fileRow = uint16_t(uint32_t(h.width) * bpp);
    // When the bitmap's rows lie in memory in a form that can be filled directly, the file is read
    // straight into them, and neither the row buffer nor PutBitmapRow is needed.
    const bool inPlace = s->store && (handle->flags & BITMAP_ROWS_IN_PLACE) && (handle->flags & BITMAP_IN_MEMORY);
    if (!inPlace) {
        s->row = static_cast<uint8_t*>(AllocFar(uint32_t(h.width) * 4 + 12));
        if (s->row == nullptr) return ERR_NO_MEMORY;
        std::memset(s->row, 0, uint32_t(h.width) * 4 + 12);
    }
    if (rleType) {
        // This call reports success as 0, unlike the 1 used by the load steps. The 0 returned here
        // on failure is therefore an error result for the load.
        if (OpenTargaRleReader(s->file, int16_t(bpp)) != 0) return 0;
        s->rle = true;
    } else {
        AllocateReadBuffer();
        s->readBuffer = true;
    }
    for (int16_t j = 0; j < int16_t(h.height); ++j) {
        uint8_t* dst = s->row;
        if (inPlace) {
            dst = GetPixelAddress(handle, j, 0);
            if (dst == nullptr) return 0;
        }
        // Both branches must yield bytes: the run-length reader counts pixels, so its result is
        // multiplied by bpp, while the buffered read already counts bytes.
        uint32_t got = rleType ? uint32_t(ReadTargaRlePixels(dst, h.width)) * bpp
                               : uint32_t(BufferedRead(s->file, dst, fileRow));
        // Rows the file no longer holds are zero, never left-over bytes.
        if (got < fileRow) std::memset(dst + got, 0, fileRow - got);
        if (s->store && !inPlace) {
            int32_t put = PutBitmapRow(handle, s->row, j, handle->rowBytes);
            if (put < 0) return int16_t(put);
        }
        if (s->sink) {
            // When rows are not in place, dst is the one row buffer that the next pass overwrites,
            // so a sink must use or copy the row before it returns. The sink runs after the zero
            // fill and the store, and any result but 1 becomes the result of the load.
            int16_t rc = s->sink(s->sinkUser, handle, dst, j, 0);
            if (rc != 1) return rc;
        }
    }
    return 1;
}

}  // namespace

int16_t ParseTargaHeader(const uint8_t* bytes, uint32_t size, TargaHeader* h) {
    // Fields are taken one at a time in file order because the struct cannot be filled by a plain
    // copy: the file has mapFirst at offset 3, where the compiler would normally put padding
    // before a 16-bit field. The chain stops at the first field that does not fit.
    ByteCursor c = MakeCursor(bytes, size);
    if (read_u8(&c, &h->idLength) != 1 || read_u8(&c, &h->colorMapType) != 1 || read_u8(&c, &h->imageType) != 1 ||
        read_u16le(&c, &h->mapFirst) != 1 || read_u16le(&c, &h->mapLength) != 1 ||
        read_u8(&c, &h->mapEntrySize) != 1 || read_u16le(&c, &h->xOrigin) != 1 ||
        read_u16le(&c, &h->yOrigin) != 1 || read_u16le(&c, &h->width) != 1 || read_u16le(&c, &h->height) != 1 ||
        read_u8(&c, &h->depth) != 1 || read_u8(&c, &h->descriptor) != 1)
        return ERR_READ;   // truncated, not corrupt
    return 1;
}

int16_t ReadTargaHeader(HFILE file, TargaHeader* header) {
    uint8_t raw[kHeaderSize];
    const UINT got = _lread(file, raw, kHeaderSize);
    // A failed read must become size 0; the error value converted to a size would be huge, and the
    // parser would then accept the uninitialised bytes of raw.
    return ParseTargaHeader(raw, got == UINT(HFILE_ERROR) ? 0 : got, header);
}

// 256 entries of 24 bits take 768 bytes and 256 of 15 bits take 512. The full mapLength counts
// here, even where tga_read_map reads fewer entries.
uint32_t TargaMapBytes(const TargaHeader* h) { return uint32_t(h->mapLength) * ((h->mapEntrySize + 7u) / 8u); }

// With no ID field and a map of 256 24-bit entries the pixels start at 18 + 0 + 768 = 786.
uint32_t TargaPixelOffset(const TargaHeader* h) { return uint32_t(kHeaderSize) + h->idLength + TargaMapBytes(h); }

int16_t OpenTargaRleReader(HFILE file, int16_t bytesPerPixel) {
    if (bytesPerPixel < 1 || bytesPerPixel > 4) return -1;
    // Frees the buffer of an earlier reader, which would otherwise be lost when the pointer is
    // replaced. A bad bytesPerPixel returns before this and leaves that earlier reader open.
    CloseTargaRleReader();
    for (uint16_t size = kRleBufferSize; size >= kRleBufferMin; size = uint16_t(size / 2)) {
        s_rle.buffer = static_cast<uint8_t*>(AllocFar(size));
        if (s_rle.buffer) {
            s_rle.size = size;
            break;
        }
    }
    if (s_rle.buffer == nullptr) return -1;
    s_rle.file = file;
    s_rle.bytesPerPixel = uint16_t(bytesPerPixel);
    s_rle.position = s_rle.end = 0;   // the first byte taken fills the buffer
    // Asks for the current position without moving. The file must already stand at the first
    // packet, and this offset is what later marks are counted from.
    const LONG at = _llseek(file, 0, 1);
    s_rle.start = at < 0 ? 0 : uint32_t(at);
    s_rle.left = 0;
    s_rle.run = false;
    s_rle.ended = false;
    return 0;
}

int32_t ReadTargaRlePixels(void* buffer, uint16_t pixelCount) {
    auto* out = static_cast<uint8_t*>(buffer);
    const uint16_t bpp = s_rle.bytesPerPixel;
    uint32_t done = 0;
    if (s_rle.buffer == nullptr) return 0;
    // left, run and value outlive the call, so a packet may span rows. With rows of 10 pixels and
    // a run of 16, the first call takes 10 and leaves 6, and the next call writes those 6 before
    // it reads another packet header.
    while (done < pixelCount) {
        if (s_rle.left == 0) {
            uint8_t h;
            if (!tga_take(&h, 1)) break;
            // The top bit selects a run and the low seven bits hold the count less one: 0x83 is a
            // run of 4 pixels with one value following, 0x03 is 4 raw pixels. A packet thus covers
            // 1 to 128 pixels.
            s_rle.run = (h & 0x80) != 0;
            s_rle.left = uint16_t((h & 0x7F) + 1);
            if (s_rle.run && !tga_take(s_rle.value, bpp)) {
                s_rle.left = 0;
                break;
            }
        }
        uint32_t take = s_rle.left;
        if (take > pixelCount - done) take = pixelCount - done;
        uint8_t* dst = out + done * bpp;
        if (s_rle.run) {
            if (bpp == 1) {
                std::memset(dst, s_rle.value[0], take);
            } else {
                for (uint32_t i = 0; i < take; ++i) std::memcpy(dst + i * bpp, s_rle.value, bpp);
            }
        } else if (!tga_take(dst, take * bpp)) {
            // The data ended inside a raw packet. done is not advanced, so none of this piece is
            // counted, and clearing left makes the next call look for a new packet instead of
            // resuming this one.
            s_rle.left = 0;
            break;   // the partial pixel bytes are the caller's to clear
        }
        done += take;
        s_rle.left = uint16_t(s_rle.left - take);
    }
    return int32_t(done);
}

void GetTargaRleMark(TargaRleMark* mark) {
    // The offset is computed from the buffer because the file's own position is already at the end
    // of what was read ahead. The value is kept as well: inside a run its bytes lie before this
    // offset and would not be read again.
    mark->offset = s_rle.start + s_rle.position;
    mark->left = s_rle.left;
    mark->run = s_rle.run ? 1 : 0;
    std::memcpy(mark->value, s_rle.value, sizeof(mark->value));
}

int16_t SeekTargaRleMark(const TargaRleMark* mark) {
    // Needs an open reader, since the file handle comes from s_rle. If the seek fails, the
    // reader's fields are still unchanged.
    if (_llseek(s_rle.file, LONG(mark->offset), 0) != LONG(mark->offset)) return ERR_SEEK;
    s_rle.start = mark->offset;
    // Drops the buffered bytes. end must be 0 here, because the next refill adds it to start and
    // would otherwise shift all later marks. Clearing ended lets rows be read again after the data
    // ran out once.
    s_rle.position = s_rle.end = 0;
    s_rle.ended = false;
    s_rle.left = mark->left;
    s_rle.run = mark->run != 0;
    std::memcpy(s_rle.value, mark->value, sizeof(s_rle.value));
    return 1;
}

// Clearing the pointer makes a second close harmless and makes ReadTargaRlePixels return 0 until
// the next open. The file stays open, as it belongs to whoever opened the reader.
void CloseTargaRleReader() {
    if (s_rle.buffer) FreeFar(s_rle.buffer);
    s_rle.buffer = nullptr;
    s_rle.size = 0;
    s_rle.left = 0;
}

namespace {

// The shared path behind LoadTargaImage and ReadTargaRows. Each step runs only while rc is 1, and
// the order matters: the head leaves the file at the map, the map yields the table, describing
// fills the handle, and only then can storage be sized. The handle's BITMAP_DIRECT flag finally
// decides between leaving rows in the file and reading them now. After the open, every exit but a
// successful direct install goes through tga_end.
int16_t tga_read(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x, int16_t y,
                 ReaderRowSink sink, void* user) {
    if (name == nullptr) return ERR_NO_NAME;
    TargaLoad s{};
    s.handle = handle;
    s.store = (loadFlags & LOAD_STORE_ROWS) != 0;
    s.sink = sink;
    s.sinkUser = user;
    s.file = OpenFileMode(name, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (s.file == HFILE_ERROR) return ERR_OPEN;
    RgbQuad table[256];
    uint16_t colorCount = 0;
    int16_t rc = tga_read_head(&s);
    if (rc == 1) rc = tga_read_map(&s, table, &colorCount);
    if (rc == 1) rc = tga_describe(&s, table, colorCount, x, y);
    if (rc == 1) rc = tga_take_storage(&s, storageKind, x, y);
    if (rc == 1 && (handle->flags & BITMAP_DIRECT)) {
        rc = tga_install_direct(&s);
        if (rc == 1) return 1;   // the file and the lock now belong to the bitmap
    } else if (rc == 1) {
        rc = tga_read_rows(&s);
    }
    return tga_end(&s, rc);
}

}  // namespace

int16_t LoadTargaImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind,
                       int16_t x, int16_t y) {
    return tga_read(name, handle, loadFlags, storageKind, x, y, nullptr, nullptr);
}

int16_t ReadTargaRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user) {
    // With load flags 0 no row is stored and no storage is allocated, so the storage kind passed
    // here has no effect.
    return tga_read(name, handle, 0, STORAGE_MEMORY, 0, 0, sink, user);
}

namespace {

// State of one save, zeroed at the start so that tga_save_end can be called from any step after
// the file is open and release just what has been acquired.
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
    // The close receives the result so far and its own result replaces it, so a problem met only
    // while closing can still reach the caller.
    if (s->file != HFILE_ERROR) code = CloseReplaceFile(s->file, code);
    if (s->locked) UnlockBitmap(&s->copy);
    if (s->haveReduced) FreeBitmap(&s->reduced);
    if (s->cursorSet) SetCursor(s->cursor);
    return code;
}

bool tga_write(HFILE file, const void* data, uint32_t n) {
    // A short write counts as a failure too, as when the disk fills up.
    return _lwrite(file, data, n) == n;
}

// One bitmap row into the file's pixel layout.
void tga_convert_row(const BitmapHandle* b, uint8_t* src, uint8_t* dst, int16_t targetBits) {
    const uint16_t w = uint16_t(b->width);
    const int16_t sbits = b->bitsPerPixel;
    const uint16_t tb = uint16_t(targetBits / 8);
    if (sbits <= 8) {
        // Expands the packed indices within src to one byte a pixel, so src must have room for w
        // bytes even if the bitmap row is far shorter: a 1-bit row of 100 pixels needs 13 bytes
        // before and 100 after.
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
        // The pixels are copied first and then widened inside dst, which leaves src as it was.
        std::memcpy(dst, src, uint32_t(w) * 2);
        if (tb != 2) ConvertPixelFormat(dst, w, 2, int16_t(tb));
        return;
    }
    const uint16_t sb = uint16_t(sbits / 8);
    const bool bgr = b->colorOrder == COLOR_ORDER_BGR;
    for (uint16_t i = 0; i < w; ++i) {
        const uint8_t* p = src + uint32_t(i) * sb;
        // The file wants blue first, so only the outer two channels depend on the bitmap's order.
        // The fourth byte of a 32-bit source is not carried over; 32-bit output gets 0 there.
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
    // The depths and the name are checked before OpenReplaceFile, so a request that cannot be met
    // does not touch the target file.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ERR_UNSUPPORTED;
    const int16_t sbits = handle->bitsPerPixel;
    if (sbits != 1 && sbits != 4 && sbits != 8 && sbits != 16 && sbits != 24 && sbits != 32) return ERR_UNSUPPORTED;
    if (name == nullptr) return ERR_CREATE;
    TargaSave s{};
    s.file = OpenReplaceFile(name);
    if (s.file == HFILE_ERROR) return ERR_CREATE;

    BitmapHandle* src = handle;
    // Only deeper bitmaps need reducing to 256 colours. Those of 1, 4 or 8 bits already have a
    // colour table, and tga_convert_row brings their indices to one byte.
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
    // Recorded before locking, so that tga_save_end undoes only a lock taken here and leaves one
    // that was already held in place.
    const bool wasLocked = (s.copy.flags & BITMAP_LOCKED) != 0;
    s.locked = LockBitmap(&s.copy) != 0 && !wasLocked;

    const BitmapHandle& b = s.copy;
    const uint16_t w = uint16_t(b.width);
    uint8_t header[kHeaderSize] = {};
    // Type 1 with a 256-entry, 24-bit map for 8-bit output, type 2 without a map otherwise. The
    // fields not set stay 0, and a descriptor of 0 declares rows from bottom to top and left to
    // right, which the row loop below has to match.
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
        // All 256 entries are written, blue first, even when the bitmap uses fewer colours,
        // because the header promises 256.
        for (int i = 0; i < 256; ++i) {
            map[i * 3] = b.colorTable[i].blue;
            map[i * 3 + 1] = b.colorTable[i].green;
            map[i * 3 + 2] = b.colorTable[i].red;
        }
        if (!tga_write(s.file, map, sizeof map)) return tga_save_end(&s, ERR_WRITE);
    }

    // Shallow pixels count as one byte each since they are expanded in this buffer. The larger of
    // that size and rowBytes is taken, as the buffer first holds the bitmap's packed row.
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
        // The bottom row goes out first. For a top-down bitmap of height 3 storage rows 2, 1, 0
        // are written; a bottom-up one already has its bottom row at 0 and goes 0, 1, 2.
        int16_t row = int16_t(topDown ? b.height - 1 - k : k);
        std::memset(s.source, 0, sourceSize);
        const int32_t got = GetBitmapRow(&s.copy, s.source, row, b.rowBytes);
        if (got < 0) return tga_save_end(&s, int16_t(got));
        tga_convert_row(&b, s.source, s.target, bits);
        if (!tga_write(s.file, s.target, tb * w)) return tga_save_end(&s, ERR_WRITE);
    }
    return tga_save_end(&s, 1);
}
