// Whole-bitmap transforms, row by row through the row interface.
#include "imagelib/transform.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "platform/gdi.h"

namespace {

// One row operation; arg is the operation's own parameter (intensity offset).
typedef void (*RowOp)(uint8_t* row, const BitmapHandle* h, int16_t arg);

// Reads every row, applies op, writes it back.
int16_t tr_each_row(BitmapHandle* h, RowOp op, int16_t arg, uint8_t* buffer) {
    // Works in place, so when a read or write fails, the rows before it have already been changed
    // and stay so.
    for (int16_t r = 0; r < h->height; ++r) {
        int32_t got = GetBitmapRow(h, buffer, r, h->rowBytes);
        if (got < 0) return int16_t(got);
        op(buffer, h, arg);
        int32_t put = PutBitmapRow(h, buffer, r, h->rowBytes);
        if (put < 0) return int16_t(put);
    }
    return 1;
}

int16_t tr_with_row_buffer(BitmapHandle* h, RowOp op, int16_t arg = 0) {
    // A single row is enough, since the row operations look at one row at a time.
    uint8_t* buffer = static_cast<uint8_t*>(AllocFar(h->rowBytes));
    if (buffer == nullptr) return ERR_NO_MEMORY;
    const int16_t rc = tr_each_row(h, op, arg, buffer);
    FreeFar(buffer);
    return rc;
}

// Rows go to the same row number and with the source's row size, so both bitmaps need the same
// dimensions, depth and row order for the picture to come out the same.
int16_t tr_copy_rows(BitmapHandle* destination, BitmapHandle* source, uint8_t* buffer) {
    for (int16_t r = 0; r < source->height; ++r) {
        int32_t got = GetBitmapRow(source, buffer, r, source->rowBytes);
        if (got < 0) return int16_t(got);
        int32_t put = PutBitmapRow(destination, buffer, r, source->rowBytes);
        if (put < 0) return int16_t(put);
    }
    return 1;
}

// ---- mirroring ---------------------------------------------------------------

struct ReverseTable {
    uint8_t bits[256];
    constexpr ReverseTable() : bits() {
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int k = 0; k < 8; ++k)
                if (v & (1 << k)) r |= 0x80 >> k;
            bits[v] = uint8_t(r);
        }
    }
};
constexpr ReverseTable kReverse;

template <int Bytes>
void tr_reverse_pixels(uint8_t* row, const BitmapHandle* h, int16_t) {
    // With fewer than two pixels there is nothing to exchange.
    if (h->width < 2) return;
    uint8_t* a = row;
    uint8_t* b = row + (int32_t(h->width) - 1) * Bytes;
    // The pointers meet in the middle: with 5 pixels, 0 and 4 then 1 and 3 change places and pixel
    // 2 stays. Whole pixels move, so the byte order inside them is kept.
    for (; a < b; a += Bytes, b -= Bytes) {
        uint8_t t[Bytes];
        std::memcpy(t, a, Bytes);
        std::memcpy(a, b, Bytes);
        std::memcpy(b, t, Bytes);
    }
}

// Packed rows: reverse the bytes and the pixels inside each, then shift out
// the padding bits that have moved to the row's start.
template <int Bits>
void tr_reverse_packed(uint8_t* row, const BitmapHandle* h, int16_t) {
    constexpr int PerByte = 8 / Bits;
    const int32_t width = h->width;
    const int32_t n = (width + PerByte - 1) / PerByte;
    // The test is i <= j, not i < j, because a middle byte has no partner but its own pixels must
    // still be reversed.
    for (int32_t i = 0, j = n - 1; i <= j; ++i, --j) {
        const uint8_t t = ReverseBitsInByte(row[i], Bits);
        row[i] = ReverseBitsInByte(row[j], Bits);
        row[j] = t;
    }
    // Ten 1-bit pixels fill 2 bytes with 6 bits to spare; after the reversal those 6 lead the row,
    // and a left shift by 6 brings the last pixel to the front. At 4 bits the shift is at most one
    // pixel, so the amount stays within ShiftRowLeft's limit of 7.
    const int32_t spare = (PerByte - width % PerByte) % PerByte;
    if (spare) ShiftRowLeft(row, uint16_t(n), int16_t(spare * Bits));
}

// Stands in for depths that ReverseBitmap does not list; their rows are read and written back as
// they were.
void tr_unchanged(uint8_t*, const BitmapHandle*, int16_t) {}

// ---- red and blue ------------------------------------------------------------

void tr_swap_16(uint8_t* row, const BitmapHandle* h, int16_t) {
    for (int32_t i = 0; i < h->width; ++i) {
        uint8_t* p = row + 2 * i;
        const uint32_t w = load_u16le(p);
        // 0x83E0 covers the top bit and green, which stay; the two 5-bit fields beside green trade
        // places, so 0x7C00 becomes 0x001F.
        store_u16le(p, uint16_t((w & 0x83E0) | ((w & 0x1F) << 10) | ((w >> 10) & 0x1F)));
    }
}

template <int Bytes>
void tr_swap_bytes(uint8_t* row, const BitmapHandle* h, int16_t) {
    // Green in byte 1, and the fourth byte of a 32-bit pixel, are not touched.
    for (int32_t i = 0; i < h->width; ++i) {
        uint8_t* p = row + Bytes * i;
        const uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

// ---- luminance -----------------------------------------------------------------

inline uint8_t tr_clamp(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// Integer YCbCr round trip, scaled by 1000. Products are formed in 64 bits: with
// large offsets 1000 x Y no longer fits 32 bits.
inline void tr_luminance(int32_t offset, uint8_t* r, uint8_t* g, uint8_t* b) {
    // All three inputs are read before the first result is stored, because the pointers are both
    // input and output.
    const int64_t R = *r, G = *g, B = *b;
    // The brightness weights add up to 1000 and those of cb and cr to 0, so a grey stays grey.
    // Grey 100 with offset 10 gives y = 110000 and both differences 0, and each component becomes
    // 110500000 / 1000000 = 110. The added 500000 rounds to nearest, and results outside 0 to 255
    // are clamped.
    const int64_t y = 299 * R + 587 * G + 114 * B + 1000 * int64_t(offset);
    const int64_t cb = 500 * B - 331 * G - 169 * R;
    const int64_t cr = 500 * R - 419 * G - 81 * B;
    *r = tr_clamp((1000 * y + 1402 * cr + 500000) / 1000000);
    *g = tr_clamp((1000 * y - 344 * cb - 714 * cr + 500000) / 1000000);
    *b = tr_clamp((1000 * y + 1772 * cb + 500000) / 1000000);
}

// RedAt is 0 or 2, which puts blue at the other end as 2 - RedAt. A fourth byte is stepped over
// unchanged.
template <int Bytes, int RedAt>
void tr_luminance_bytes(uint8_t* p, int32_t offset, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, p += Bytes) tr_luminance(offset, p + RedAt, p + 1, p + 2 - RedAt);
}

template <int RedShift>
void tr_luminance_16(uint8_t* p, int32_t offset, uint32_t count) {
    constexpr int BlueShift = 10 - RedShift;
    for (uint32_t i = 0; i < count; ++i, p += 2) {
        const uint32_t w = load_u16le(p);
        // The 5-bit fields are scaled to 0 to 248 and cut back to 5 bits afterwards, so small
        // offsets act unevenly: grey level 20 is 160, and an offset of 7 gives 167, still level
        // 20, while -1 gives 159, level 19. The word's top bit is carried over.
        uint8_t r = uint8_t(((w >> RedShift) & 31) * 8);
        uint8_t g = uint8_t(((w >> 5) & 31) * 8);
        uint8_t b = uint8_t(((w >> BlueShift) & 31) * 8);
        tr_luminance(offset, &r, &g, &b);
        store_u16le(p, uint16_t((w & 0x8000) | (uint32_t(r >> 3) << RedShift) | (uint32_t(g >> 3) << 5) |
                                (uint32_t(b >> 3) << BlueShift)));
    }
}

// Gives AdjustLuminance the RowOp signature, so that tr_with_row_buffer can run it on the rows.
void tr_intensity_row(uint8_t* row, const BitmapHandle* h, int16_t offset) {
    AdjustLuminance(row, offset, uint32_t(h->width), h->bitsPerPixel, h->colorOrder);
}

}  // namespace

uint8_t ReverseBitsInByte(uint8_t value, int16_t bits) {
    if (bits == 1) return kReverse.bits[value];
    // Two 4-bit pixels change places while the bits inside them keep their order: 0x3A becomes
    // 0xA3. Depths other than 1 and 4 return the byte as it is.
    if (bits == 4) return uint8_t((value << 4) | (value >> 4));
    return value;
}

void ShiftRowLeft(uint8_t* row, uint16_t byteCount, int16_t n) {
    // The shift has to stay between 1 and 7, since the bits taken from the next byte are found
    // with 8 - n.
    if (byteCount == 0 || n < 1 || n > 7) return;
    // Runs from left to right, so row[i + 1] is still unshifted when its top bits are taken. The
    // bytes 0x01, 0x80 shifted by 1 become 0x03, 0x00; zeros enter at the end.
    for (uint16_t i = 0; i + 1 < byteCount; ++i) row[i] = uint8_t((row[i] << n) | (row[i + 1] >> (8 - n)));
    row[byteCount - 1] = uint8_t(row[byteCount - 1] << n);
}

int16_t FlipBitmap(BitmapHandle* handle) {
    uint8_t* top = static_cast<uint8_t*>(AllocFar(handle->rowBytes));
    if (top == nullptr) return ERR_NO_MEMORY;
    uint8_t* bottom = static_cast<uint8_t*>(AllocFar(handle->rowBytes));
    if (bottom == nullptr) {
        FreeFar(top);
        return ERR_NO_MEMORY;
    }
    int16_t rc = 1;
    const uint16_t n = handle->rowBytes;
    // Exchanges rows from the outside in, and the middle row of an odd height stays. The bitmap's
    // rowOrder is not changed, so the picture itself is turned over.
    for (int16_t i = 0, j = int16_t(handle->height - 1); i < j && rc == 1; ++i, --j) {
        int32_t r;
        // Both rows are read before either is written, or one would be lost. The chain stops at
        // the first negative result, which r then holds as the return code.
        if ((r = GetBitmapRow(handle, top, i, n)) < 0 || (r = GetBitmapRow(handle, bottom, j, n)) < 0 ||
            (r = PutBitmapRow(handle, bottom, i, n)) < 0 || (r = PutBitmapRow(handle, top, j, n)) < 0)
            rc = int16_t(r);
    }
    FreeFar(bottom);
    FreeFar(top);
    return rc;
}

int16_t ReverseBitmap(BitmapHandle* handle) {
    // Mirrors left to right. Packed depths need their own operation because a pixel there is
    // smaller than a byte.
    RowOp op = tr_unchanged;
    switch (handle->bitsPerPixel) {
        case 1: op = tr_reverse_packed<1>; break;
        case 4: op = tr_reverse_packed<4>; break;
        case 8: op = tr_reverse_pixels<1>; break;
        case 16: op = tr_reverse_pixels<2>; break;
        case 24: op = tr_reverse_pixels<3>; break;
        case 32: op = tr_reverse_pixels<4>; break;
        default: break;
    }
    return tr_with_row_buffer(handle, op);
}

int16_t SwapRedBlue(BitmapHandle* handle) {
    RowOp op;
    switch (handle->bitsPerPixel) {
        case 16: op = tr_swap_16; break;
        case 24: op = tr_swap_bytes<3>; break;
        case 32: op = tr_swap_bytes<4>; break;
        // Palette depths hold indices, not colours, so there is nothing to exchange and the call
        // succeeds.
        default: return 1;
    }
    const int16_t rc = tr_with_row_buffer(handle, op);
    // The order flag changes only once all rows are converted, so that it describes the whole
    // bitmap.
    if (rc == 1)
        handle->colorOrder = handle->colorOrder == COLOR_ORDER_RGB ? COLOR_ORDER_BGR : COLOR_ORDER_RGB;
    return rc;
}

void AdjustLuminance(uint8_t* pixels, int16_t offset, uint32_t count, int16_t bits, uint8_t colorOrder) {
    // Picks the channel layout once, outside the pixel loops. An order other than RGB is handled
    // as BGR, and depths other than 16, 24 and 32 leave the pixels alone.
    const bool rgb = colorOrder == COLOR_ORDER_RGB;
    switch (bits) {
        case 16:
            if (rgb)
                tr_luminance_16<10>(pixels, offset, count);
            else
                tr_luminance_16<0>(pixels, offset, count);
            break;
        case 24:
            if (rgb)
                tr_luminance_bytes<3, 0>(pixels, offset, count);
            else
                tr_luminance_bytes<3, 2>(pixels, offset, count);
            break;
        case 32:
            if (rgb)
                tr_luminance_bytes<4, 0>(pixels, offset, count);
            else
                tr_luminance_bytes<4, 2>(pixels, offset, count);
            break;
        default: break;
    }
}

int16_t ChangeIntensity(BitmapHandle* handle, int16_t amount) {
    // Integer division drops the fraction towards zero: 10 gives 2, -10 gives -2, and amounts from
    // -3 to 3 give 0. For direct-colour images successive calls add up in the rows, while the
    // palette branch starts from the unchanged colour table again.
    const int16_t offset = int16_t(amount / 4);
    if (handle->bitsPerPixel <= 8) {
        // Palette images change only the screen palette; rows and colour table stay.
        uint8_t rgb[256 * 3];
        for (int i = 0; i < 256; ++i) {
            rgb[3 * i] = handle->colorTable[i].red;
            rgb[3 * i + 1] = handle->colorTable[i].green;
            rgb[3 * i + 2] = handle->colorTable[i].blue;
        }
        // Treats the colour table as a row of 256 RGB pixels, so palette and direct-colour images
        // get the same arithmetic.
        AdjustLuminance(rgb, offset, 256, 24, COLOR_ORDER_RGB);
        PALETTEENTRY entries[256];
        for (int i = 0; i < 256; ++i)
            entries[i] = PALETTEENTRY{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], BYTE(i < 236 ? PC_RESERVED : 0)};
        // Windows animates only palette entries created with PC_RESERVED, so the palette selected
        // here must have been made that way for the change to show.
        AnimatePalette((handle->flags & BITMAP_SECOND_PALETTE) ? handle->secondPalette : handle->palette, 0, 256,
                       entries);
        return 1;
    }
    return tr_with_row_buffer(handle, tr_intensity_row, offset);
}

int16_t DuplicateBitmap(BitmapHandle* destination, BitmapHandle* source) {
    InitBitmapHandle(destination, source->width, source->height, source->bitsPerPixel);
    // The copy is held in memory whatever storage the source uses.
    int16_t rc = AllocateBitmap(destination, STORAGE_MEMORY);
    if (rc != 1) return rc;
    // Must match the source, because the rows are later copied by number without being turned
    // over.
    destination->rowOrder = source->rowOrder;
    destination->header = source->header;
    destination->sourceFormat = source->sourceFormat;
    destination->xPosition = source->xPosition;
    destination->yPosition = source->yPosition;
    constexpr uint16_t kCopied = BITMAP_PALETTE_INDICES | BITMAP_GREY | BITMAP_REDUCED_PALETTE |
                                 BITMAP_SECOND_PALETTE | BITMAP_ACTUAL_SIZE;
    // Takes over only the flags that describe the picture. The others, such as BITMAP_LOCKED, keep
    // the state that setting up the destination gave them.
    destination->flags = uint16_t((destination->flags & ~kCopied) | (source->flags & kCopied));
    std::memcpy(destination->displayRect, source->displayRect, sizeof destination->displayRect);
    destination->secondPalette = source->secondPalette;
    std::memcpy(destination->colorTable, source->colorTable, sizeof destination->colorTable);
    // A 16-colour image keeps its count, so the bilevel threshold averages only
    // the entries the reader set.
    destination->colorCount = source->colorCount;
    destination->colorOrder = COLOR_ORDER_RGB;

    // Remembered so that a source the caller had already locked is still locked on return.
    const bool sourceWasLocked = (source->flags & BITMAP_LOCKED) != 0;
    LockBitmap(source);
    LockBitmap(destination);
    uint8_t* buffer = static_cast<uint8_t*>(AllocFar(source->rowBytes));
    rc = buffer ? tr_copy_rows(destination, source, buffer) : int16_t(ERR_NO_MEMORY);
    FreeFar(buffer);
    UnlockBitmap(destination);
    if (!sourceWasLocked) UnlockBitmap(source);
    if (rc != 1) FreeBitmap(destination);   // nothing half-made is left to the caller
    return rc;
}

// Copies pixel rows only: no row order, colour table or flags. The destination must already be
// allocated with the source's dimensions and depth.
int16_t CopyBitmapRows(BitmapHandle* destination, BitmapHandle* source) {
    uint8_t* buffer = static_cast<uint8_t*>(AllocFar(source->rowBytes));
    if (buffer == nullptr) return ERR_NO_MEMORY;
    const int16_t rc = tr_copy_rows(destination, source, buffer);
    FreeFar(buffer);
    return rc;
}

void CopyBitmapHandle(BitmapHandle* destination, const BitmapHandle* source) {
    // A byte-for-byte copy of the structure, so both handles then refer to the same palettes and
    // no pixel rows are duplicated. The test is needed because memcpy must not be given
    // overlapping areas.
    if (destination != source) std::memcpy(destination, source, sizeof *destination);
}
