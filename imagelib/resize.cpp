// Nearest-neighbour resize through 256-step spread tables.
#include "imagelib/resize.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "platform/user.h"

namespace {

// One axis: used size D' = (D x 256 / S) x S / 256, the whole copies every source
// pixel gets, and how many of every 256 get one more.
struct RszAxis {
    // Never more than the requested size, and less when the ratio was rounded down; ResampleBitmap
    // fills the gap by repeating the last column or row.
    int32_t used;
    // 0 when the axis shrinks; extra alone then decides which source pixels survive.
    int16_t step;
    int16_t extra;
};

// Works with the scale in 1/256 steps. Taking 300 source pixels to 100 gives ratio 85, used 85 x
// 300 / 256 = 99, step 0, and 99 x 256 / 300 gives extra 84. A size below 1 returns zeros, which
// ResampleBitmap rejects by testing used.
RszAxis rsz_axis(int32_t destination, int32_t source) {
    RszAxis a{0, 0, 0};
    if (destination < 1 || source < 1) return a;
    int32_t ratio = destination * 256 / source;
    a.used = ratio * source / 256;
    a.step = int16_t(a.used / source);
    int32_t fraction = (a.used % source) * 256;
    a.extra = int16_t(fraction / source);
    // Rounds to the nearest count, so extra can reach 256, the full length of a spread table.
    if (fraction % source > source / 2) ++a.extra;
    return a;
}

// Flags that describe the picture and follow it into the resized handle. The in-memory and locked
// flags are left out because the new handle has storage of its own.
constexpr uint16_t kCopiedFlags = BITMAP_PALETTE_INDICES | BITMAP_GREY | BITMAP_REDUCED_PALETTE |
                                  BITMAP_SECOND_PALETTE | BITMAP_SHALLOW_IMAGE | BITMAP_ACTUAL_SIZE;

// True only when this call took the lock, so the caller releases just its own locks. A bitmap that
// is not in memory, is already locked or cannot be locked gives false, and the resampling goes on
// regardless.
bool rsz_lock(BitmapHandle* h) {
    if (!(h->flags & BITMAP_IN_MEMORY) || (h->flags & BITMAP_LOCKED)) return false;
    return LockBitmap(h) != 0;
}

// Builds one output row from a source row through the column map.
void rsz_build_row(const uint8_t* in, uint8_t* out, const int32_t* map, int32_t width, int16_t bits,
                   uint16_t outBytes) {
    // The two rows must not overlap: an enlarging map reads a source pixel again after earlier
    // output has been written.
    switch (bits) {
    case 8:
        for (int32_t x = 0; x < width; ++x) out[x] = in[map[x]];
        break;
    case 16:
        for (int32_t x = 0; x < width; ++x) std::memcpy(out + 2 * x, in + 2 * map[x], 2);
        break;
    case 24:
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* s = in + 3 * map[x];
            uint8_t* d = out + 3 * x;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        break;
    case 32:
        for (int32_t x = 0; x < width; ++x) std::memcpy(out + 4 * x, in + 4 * map[x], 4);
        break;
    default: {   // packed 1, 2 and 4-bit pixels, most significant first
        // Pixels are ORed in below, so the bits of the previous row have to be cleared first.
        std::memset(out, 0, outBytes);
        const uint8_t mask = uint8_t((1u << bits) - 1);
        for (int32_t x = 0; x < width; ++x) {
            // Bit offsets of the source and output pixels. At 4 bits, map[x] = 3 gives sb = 12,
            // which is byte 1 with a shift of 8 - 4 - 4 = 0, the low nibble.
            uint32_t sb = uint32_t(map[x]) * uint32_t(bits), db = uint32_t(x) * uint32_t(bits);
            uint8_t v = uint8_t((in[sb >> 3] >> (8 - bits - (sb & 7))) & mask);
            out[db >> 3] = uint8_t(out[db >> 3] | (v << (8 - bits - (db & 7))));
        }
    }
    }
}

}  // namespace

void BuildSpreadTable(int16_t count, uint8_t* table) {
    std::memset(table, 0, 256);
    if (count <= 0) return;
    if (count > 256) count = 256;
    // Spacing of the set entries with 8 fraction bits. A count of 3 gives 21760, exactly 85
    // entries, so 0, 85 and 170 are set. A count of 2 gives 127.5, which the rounding below lifts
    // to 128.
    uint16_t a = uint16_t(65280 / count);
    for (int16_t i = 0; i < count; ++i) {
        uint32_t p = uint32_t(a) * uint32_t(i);
        uint32_t entry = (p >> 8) + ((p & 0x80) ? 1 : 0);
        if (entry < 256) table[entry] = 1;
    }
}

void ComputeResizeSteps(int16_t destinationWidth, int16_t destinationHeight, int16_t sourceWidth,
                        int16_t sourceHeight, uint8_t* xTable, uint8_t* yTable, int16_t* xStep, int16_t* yStep) {
    // Uses the same axis computation as ResampleBitmap, so equal sizes lead to the same repeats.
    // The used sizes are not handed out.
    RszAxis x = rsz_axis(destinationWidth, sourceWidth);
    RszAxis y = rsz_axis(destinationHeight, sourceHeight);
    BuildSpreadTable(x.extra, xTable);
    BuildSpreadTable(y.extra, yTable);
    *xStep = x.step;
    *yStep = y.step;
}

int16_t ResampleBitmap(BitmapHandle* source, BitmapHandle* destination) {
    const int32_t sw = source->width, sh = source->height;
    const int32_t dw = destination->width, dh = destination->height;
    RszAxis ax = rsz_axis(dw, sw), ay = rsz_axis(dh, sh);
    // A strong reduction can round to nothing: 3 pixels to 1 gives ratio 85 and 255 / 256 = 0.
    // Both early returns come before the cursor change and the locks, so there is nothing to undo.
    if (ax.used == 0 || ay.used == 0) return ERR_RANGE;
    const int16_t bits = source->bitsPerPixel;
    if (destination->bitsPerPixel != bits) return ERR_UNSUPPORTED;

    HCURSOR previous = SetCursor(LoadCursor(0, "ResizeCur"));
    bool src_locked = rsz_lock(source), dst_locked = rsz_lock(destination);
    // Pixels are copied without conversion, so the destination must take over the byte order and
    // colour table that give them meaning. This happens before the allocations, so these fields
    // change even when memory runs out.
    destination->colorOrder = source->colorOrder;
    destination->rowOrder = source->rowOrder;
    destination->sourceFormat = source->sourceFormat;
    destination->xPosition = source->xPosition;
    destination->yPosition = source->yPosition;
    destination->colorCount = source->colorCount;
    std::memcpy(destination->colorTable, source->colorTable, sizeof destination->colorTable);

    uint8_t xt[256], yt[256];
    BuildSpreadTable(ax.extra, xt);
    BuildSpreadTable(ay.extra, yt);
    uint8_t* out = static_cast<uint8_t*>(AllocFar(uint32_t(destination->rowBytes) + 8));
    uint8_t* in = static_cast<uint8_t*>(AllocFar(uint32_t(source->rowBytes) + 8));
    int32_t* map = static_cast<int32_t*>(AllocFar(uint32_t(dw) * 4));
    // One result covers all three blocks. A failure still runs to the end of the function, where
    // blocks, locks and cursor are released in one place.
    int16_t rc = (out && in && map) ? int16_t(1) : int16_t(ERR_NO_MEMORY);
    // The row's padding is stored too (and metafiles write it out): never stale heap bytes.
    if (out) std::memset(out, 0, uint32_t(destination->rowBytes) + 8);
    if (rc == 1) {
        // Source column of every output column. Columns past the used width repeat the
        // last one written rather than turning black.
        int32_t pos = 0;
        // Column k is written step times, plus once if its table entry is set; the table repeats
        // every 256 columns. From 2 columns to 3, step is 1 and only entry 0 of the first two is
        // set, so map becomes 0, 0, 1. The bound on pos keeps writes inside map.
        for (int32_t k = 0; k < sw && pos < ax.used; ++k)
            for (int32_t n = ax.step + xt[k & 255]; n > 0 && pos < ax.used; --n) map[pos++] = k;
        for (int32_t last = pos ? map[pos - 1] : 0; pos < dw; ++pos) map[pos] = last;

        int32_t next = 0;   // next destination row to write
        for (int32_t r = 0; rc == 1 && r < sh && next < ay.used; ++r) {
            int32_t copies = ay.step + yt[r & 255];
            // A row that gets no copy is skipped before it is read or built.
            if (copies == 0) continue;
            int32_t got = GetBitmapRow(source, in, int16_t(r), source->rowBytes);
            // A negative row result becomes the return code; the cleanup below still runs.
            if (got < 0) { rc = int16_t(got); break; }
            rsz_build_row(in, out, map, dw, bits, destination->rowBytes);
            for (; copies > 0 && next < ay.used && rc == 1; --copies, ++next) {
                int32_t put = PutBitmapRow(destination, out, int16_t(next), destination->rowBytes);
                if (put < 0) rc = int16_t(put);
            }
        }
        // Rows past the used height repeat the last row written.
        for (; rc == 1 && next < dh; ++next) {
            // The output buffer still holds the last row built, so nothing is read again.
            int32_t put = PutBitmapRow(destination, out, int16_t(next), destination->rowBytes);
            if (put < 0) rc = int16_t(put);
        }
    }
    if (out) FreeFar(out);
    if (in) FreeFar(in);
    if (map) FreeFar(map);
    destination->rowBytes = ComputeRowBytes(destination->width, destination->bitsPerPixel);
    if (src_locked) UnlockBitmap(source);
    if (dst_locked) UnlockBitmap(destination);
    SetCursor(previous);
    return rc;
}

int16_t ResizeBitmap(BitmapHandle* handle, int16_t width, int16_t height) {
    if (width < 1 || height < 1 || handle->width < 1 || handle->height < 1) return ERR_RANGE;
    if (width == handle->width && height == handle->height) return 1;
    if (CheckBitmapGeometry(width, height, handle->bitsPerPixel) != 1) return ERR_RANGE;
    BitmapHandle resized{};
    InitBitmapHandle(&resized, width, height, handle->bitsPerPixel);
    int16_t rc = AllocateBitmap(&resized, STORAGE_MEMORY);
    if (rc != 1) return rc;
    resized.rowOrder = handle->rowOrder;
    resized.header = handle->header;
    std::memcpy(resized.colorTable, handle->colorTable, sizeof resized.colorTable);
    resized.sourceFormat = handle->sourceFormat;
    resized.xPosition = handle->xPosition;
    resized.yPosition = handle->yPosition;
    // The actual-size flag is cleared first so that the old handle's setting wins over the one the
    // new handle started with.
    resized.flags = uint16_t((resized.flags & ~BITMAP_ACTUAL_SIZE) | (handle->flags & kCopiedFlags));
    std::memcpy(resized.displayRect, handle->displayRect, sizeof resized.displayRect);
    resized.palette = handle->palette;
    resized.secondPalette = handle->secondPalette;
    resized.ditherMethod = handle->ditherMethod;
    rc = ResampleBitmap(handle, &resized);
    if (rc != 1) {
        FreeBitmap(&resized);
        return rc;
    }
    // The old storage must go before the assignment, which overwrites the only reference to it
    // here. The new storage then belongs to the caller's handle, so resized is not freed.
    FreeBitmap(handle);
    *handle = resized;
    return 1;
}
