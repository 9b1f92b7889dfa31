// Plumbing shared by the GIF, PCX and BMP readers and writers.
#include "imagelib/fmtrows.h"

#include "imagelib/bitmap.h"
#include "imagelib/direct.h"
#include "imagelib/fileio.h"
#include "imagelib/internal/direct.h"
#include "imagelib/internal/fmtrows.h"
#include "imagelib/palette.h"
#include "imagelib/readbuf.h"
#include "imagelib/rowconv.h"
#include "imagelib/transform.h"
#include "platform/user.h"

namespace {
// The flags fmt_init_handle carries over when a caller loads into storage it already has.
// BITMAP_DIRECT is not among them because such a handle is refused.
constexpr uint16_t kStorageFlags = BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY | BITMAP_IN_TEMP_FILE | BITMAP_LOCKED;
}  // namespace

// Every field fmt_end_load looks at is set before the first return. On failure no file is open and
// nothing is allocated, which is why fmt_read may return then without calling fmt_end_load.
int16_t fmt_open_source(FmtLoad* load, BitmapHandle* handle, const char* name, uint16_t loadFlags) {
    load->handle = handle;
    load->file = HFILE_ERROR;
    load->store = (loadFlags & LOAD_STORE_ROWS) != 0;
    load->allocated = false;
    load->locked = false;
    load->sink = nullptr;
    load->sinkUser = nullptr;
    load->sinkFlags = 0;
    load->blockCount = 0;
    if (name == nullptr) return ERR_NO_NAME;
    load->file = OpenFileMode(name, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (load->file < 0) {
        load->file = HFILE_ERROR;
        return ERR_OPEN;
    }
    return 1;
}

int16_t fmt_init_handle(FmtLoad* load, int32_t width, int32_t height, int16_t bits, int16_t x, int16_t y,
                        uint8_t format) {
    // The check comes first, on the 32-bit values, because width and height are narrowed to
    // int16_t below.
    int16_t rc = CheckBitmapGeometry(width, height, bits);
    if (rc != 1) return rc;
    BitmapHandle* h = load->handle;
    // A direct-mode handle already owns a source file: loading over it would lose that.
    if (h->flags & BITMAP_DIRECT) return ERR_UNSUPPORTED;
    const uint16_t kept = h->flags & kStorageFlags;
    // Existing storage is reused only for the same geometry: a block made for 100 x 50 at 8 bits
    // is refused for 100 x 50 at 4 bits, whose rows have another length.
    if ((kept & BITMAP_HAS_STORAGE) && (h->width != width || h->height != height || h->bitsPerPixel != bits))
        return ERR_UNSUPPORTED;
    InitBitmapHandle(h, int16_t(width), int16_t(height), bits);
    h->flags |= kept;
    h->xPosition = x;
    h->yPosition = y;
    h->sourceFormat = format;
    return 1;
}

// Notes in load what it did itself, allocate or lock, so that fmt_end_load undoes only that and
// leaves the caller's own storage and lock alone.
int16_t fmt_prepare_storage(FmtLoad* load, uint16_t storageKind) {
    if (!load->store) return 1;
    BitmapHandle* h = load->handle;
    if (!(h->flags & (BITMAP_HAS_STORAGE | BITMAP_DIRECT))) {
        direct_clear_slots(h);   // stale direct-mode slots must never reach FreeBitmap
        h->storageHandle = 0;
        int16_t rc = AllocateBitmap(h, storageKind);
        if (rc != 1) return rc;
        load->allocated = true;
    }
    if ((h->flags & BITMAP_IN_MEMORY) && !(h->flags & BITMAP_LOCKED)) {
        LockBitmap(h);
        load->locked = true;
    }
    return 1;
}

// A sink takes precedence and gets its rows even when storing is off. Without a sink, the count
// from PutBitmapRow is folded to 1 and only negative values pass as errors.
int16_t fmt_put_row(FmtLoad* load, const uint8_t* row, int16_t index) {
    if (load->sink) return load->sink(load->sinkUser, load->handle, row, index, load->sinkFlags);
    if (!load->store) return 1;
    int32_t n = PutBitmapRow(load->handle, row, index, load->handle->rowBytes);
    return n < 0 ? int16_t(n) : int16_t(1);
}

// The block belongs to the load and is freed by fmt_end_load, so a reader must not free it too.
// Null means either that the slots are used up or that AllocFar failed.
void* fmt_alloc(FmtLoad* load, uint32_t bytes) {
    const uint8_t slots = sizeof load->blocks / sizeof load->blocks[0];
    if (load->blockCount == slots) return nullptr;
    void* block = AllocFar(bytes);
    if (block) load->blocks[load->blockCount++] = block;
    return block;
}

// Runs after success and failure alike. A result below 1 frees the bitmap only if this load
// allocated it; otherwise a lock taken here is released and the caller's storage stays.
int16_t fmt_end_load(FmtLoad* load, int16_t result) {
    FreeReadBuffer();
    while (load->blockCount > 0) FreeFar(load->blocks[--load->blockCount]);
    BitmapHandle* h = load->handle;
    if (result < 1 && load->allocated) {
        FreeBitmap(h);
    } else if (load->locked) {
        UnlockBitmap(h);
    }
    load->allocated = false;
    load->locked = false;
    if (load->file != HFILE_ERROR) _lclose(load->file);
    load->file = HFILE_ERROR;
    return result;
}

int16_t fmt_read(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                 int16_t y, ReaderRowSink sink, void* user, FmtLoadBody body) {
    FmtLoad load;
    int16_t rc = fmt_open_source(&load, handle, name, loadFlags);
    if (rc != 1) return rc;
    load.sink = sink;
    load.sinkUser = user;
    return fmt_end_load(&load, body(&load, storageKind, x, y));
}

void fmt_set_grey_flag(BitmapHandle* handle, uint16_t count) {
    if (IsGreyPalette(handle->colorTable, count > 256 ? 256 : count, 1)) handle->flags |= BITMAP_GREY;
    else handle->flags &= uint16_t(~BITMAP_GREY);
}

// The handle is that of a new file beside the target, so it must be ended by CloseReplaceFile, as
// fmt_end_save does, for the target to be replaced.
int16_t fmt_create_output(const char* name, HFILE* file) {
    *file = name ? OpenReplaceFile(name) : HFILE_ERROR;
    if (*file < 0) {
        *file = HFILE_ERROR;
        return ERR_CREATE;
    }
    return 1;
}

// Once the output file exists, a later failure returns with it still open and the cursor changed.
// The caller must then pass that error to fmt_end_save, which removes the file and restores the
// cursor; the three flags tell it how far this got.
int16_t fmt_begin_save(FmtSave* s, const char* name, BitmapHandle* handle, bool reduce) {
    s->cursorShown = false;
    s->hasReduced = false;
    s->locked = false;
    int16_t rc = fmt_create_output(name, &s->file);
    if (rc != 1) return rc;
    s->cursor = fmt_save_cursor();
    s->cursorShown = true;
    BitmapHandle* src = handle;
    // Only depths above 8 bits are reduced, to at most 256 colours; the caller's handle stays the
    // source otherwise.
    if (reduce && handle->bitsPerPixel > 8) {
        s->reduced = BitmapHandle{};
        rc = ReduceToPalette(handle, &s->reduced, GetDitherMethod(), 256);
        if (rc != 1) return rc;
        s->hasReduced = true;
        src = &s->reduced;
    }
    CopyBitmapHandle(&s->copy, src);
    // A block the caller holds locked stays locked: only a lock taken here is undone.
    s->locked = !(s->copy.flags & BITMAP_LOCKED) && LockBitmap(&s->copy);
    return 1;
}

// The copy is unlocked before the reduced bitmap it may have been made from is freed. The result
// can change here: a 1 becomes an error when closing or renaming the file fails, so callers must
// use the returned value.
int16_t fmt_end_save(FmtSave* s, int16_t result) {
    if (s->locked) UnlockBitmap(&s->copy);
    if (s->hasReduced) FreeBitmap(&s->reduced);
    s->locked = s->hasReduced = false;
    if (s->file != HFILE_ERROR) result = CloseReplaceFile(s->file, result);
    s->file = HFILE_ERROR;
    if (s->cursorShown) fmt_restore_cursor(s->cursor);
    s->cursorShown = false;
    return result;
}

int16_t fmt_write(HFILE file, const void* data, uint32_t n) {
    // _lwrite with a count of 0 would set the end of the file at the current position, so it is
    // not called.
    if (n == 0) return 1;
    UINT done = _lwrite(file, data, n);
    return done == n ? int16_t(1) : int16_t(ERR_WRITE);
}

uint16_t fmt_save_cursor() { return SetCursor(LoadCursor(0, "SaveCur")); }
void fmt_restore_cursor(uint16_t previous) { SetCursor(previous); }

// The weights add up to 1000, so greys keep their value: white gives 255, and pure red gives 76500
// / 1000 = 76.
uint8_t fmt_grey_level(const RgbQuad& e) {
    uint32_t level = (uint32_t(e.red) * 300 + uint32_t(e.green) * 590 + uint32_t(e.blue) * 110) / 1000;
    return uint8_t(level > 255 ? 255 : level);
}

// Works in place, so row must have room for width bytes. At 2 bits a byte holds four pixels, the
// leftmost in the top bits: 0x1B becomes 0, 1, 2, 3.
void WidenIndexRow(uint8_t* row, int16_t bits, int16_t width) {
    if (bits != 2) {
        ConvertRowDepth(row, 8, bits, uint32_t(width < 0 ? 0 : width));
        return;
    }
    // Backwards, so every source byte is read before it is overwritten.
    for (int32_t x = int32_t(width) - 1; x >= 0; --x) row[x] = uint8_t((row[x / 4] >> (6 - 2 * (x % 4))) & 3);
}

// Packs in place going forwards, which works because the byte written, x / 2, never lies ahead of
// the pixels still to be read. Levels 255 and 76 give nibbles 15 and 4, stored as 0xF4; an odd
// width leaves the last low nibble 0.
void fmt_indices_to_grey4(uint8_t* row, int16_t width, const RgbQuad* table) {
    for (int32_t x = 0; x < width; x += 2) {
        uint8_t hi = uint8_t(fmt_grey_level(table[row[x]]) >> 4);
        uint8_t lo = x + 1 < width ? uint8_t(fmt_grey_level(table[row[x + 1]]) >> 4) : 0;
        row[x / 2] = uint8_t((hi << 4) | lo);
    }
}
