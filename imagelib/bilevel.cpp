// Conversion to 1 bit per pixel: each pixel's grey level against a 3 x 3 ordered
// threshold pattern, so grey areas become regular dot patterns.
#include "imagelib/bilevel.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "imagelib/fmtrows.h"
#include "imagelib/internal/bilevel.h"
#include "imagelib/metafile.h"
#include "imagelib/palette.h"
#include "imagelib/transform.h"
#include "platform/gdi.h"
#include "platform/user.h"

namespace {

// Turns a bitmap into 1 bit per pixel by testing each pixel's grey level, taken relative to the
// palette's mean, against a threshold cell picked by row and column modulo 3. ConvertToBilevel
// builds the result in a separate bitmap and replaces the caller's record only on success. For the
// file writers, MakeWriterCopy yields a record that either owns its storage or shares the
// caller's, and its owned flag must be handed on to ReleaseWriterCopy. blv_save_copy wraps that
// pair in the creation and closing of the output file.
constexpr uint8_t kThreshold[3][3] = {{6, 1, 7}, {5, 0, 4}, {3, 8, 2}};
constexpr uint16_t kCopiedFlags = BITMAP_PALETTE_INDICES | BITMAP_GREY | BITMAP_REDUCED_PALETTE |
                                  BITMAP_SECOND_PALETTE | BITMAP_ACTUAL_SIZE;

// Entries a palette image really has: the colour count kept within 1..2^bits.
uint16_t blv_color_count(const BitmapHandle* h) {
    // At 8 bits this is 256, so a colorCount of 0 or 300 gives 256. The result is never 0, which
    // the division by count in blv_convert_rows needs.
    uint16_t most = uint16_t(1u << h->bitsPerPixel);
    return (h->colorCount == 0 || h->colorCount > most) ? most : h->colorCount;
}

// Palette index of pixel x in a packed row of 2, 4 or 8 bits.
inline uint8_t blv_index(const uint8_t* row, int32_t x, int16_t bits) {
    // The leftmost pixel sits in the highest bits: at 2 bits, x = 5 takes byte 1 shifted right by
    // 4.
    switch (bits) {
    case 8: return row[x];
    case 4: return uint8_t((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
    default: return uint8_t((row[x >> 2] >> (6 - 2 * (x & 3))) & 3);
    }
}

int16_t blv_convert_rows(BitmapHandle* src, BitmapHandle* out) {
    // Grey levels of the palette, then the value of each index against its mean.
    uint8_t triplets[768] = {};
    uint16_t count = blv_color_count(src);
    for (uint16_t i = 0; i < count; ++i) {
        triplets[3 * i] = src->colorTable[i].red;
        triplets[3 * i + 1] = src->colorTable[i].green;
        triplets[3 * i + 2] = src->colorTable[i].blue;
    }
    uint8_t grey[256];
    MapPaletteToGrey(triplets, grey);
    int32_t sum = 0;
    for (uint16_t i = 0; i < count; ++i) sum += int32_t(grey[i]) - 128;
    // This is the mean grey less 128, with each palette entry weighing the same however many
    // pixels use it.
    int32_t mean = sum / int32_t(count);
    // Scaled by the grey range, not the colour count, so that 16-colour images keep
    // the 0..10 span of 256-colour ones.
    uint8_t bit[3][3][256];
    for (int i = 0; i < 256; ++i) {
        // An entry of average grey gives 128 * 10 / 256 = 5, which exceeds thresholds 0 to 4 and
        // so sets five of the nine cells. In a black and white palette the mean comes to 0, black
        // gives 0 and sets no cell, and white gives 9 and sets all nine.
        int32_t value = (int32_t(grey[i]) - mean) * 10 / 256;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) bit[r][c][i] = value > int32_t(kThreshold[r][c]) ? 1 : 0;
    }

    uint8_t* in = static_cast<uint8_t*>(AllocFar(uint32_t(src->rowBytes) + 4));
    uint8_t* row = static_cast<uint8_t*>(AllocFar(uint32_t(out->rowBytes) + 4));
    int16_t rc = 1;
    // The loop tests rc, so a failed allocation skips it and still reaches the frees below.
    if (in == nullptr || row == nullptr) rc = ERR_NO_MEMORY;
    const int16_t bits = src->bitsPerPixel;
    for (int16_t j = 0; rc == 1 && j < src->height; ++j) {
        int32_t got = GetBitmapRow(src, in, j, src->rowBytes);
        if (got < 0) { rc = int16_t(got); break; }
        // Pixels only ever set bits, so without this the white dots of the previous row would
        // remain.
        std::memset(row, 0, out->rowBytes);
        const uint8_t(*cells)[256] = bit[j % 3];
        int c = 0;
        for (int32_t x = 0; x < src->width; ++x) {
            // The first pixel is the top bit: x = 10 sets 0x20 in byte 1.
            if (cells[c][blv_index(in, x, bits)]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            if (++c == 3) c = 0;
        }
        int32_t put = PutBitmapRow(out, row, j, out->rowBytes);
        if (put < 0) rc = int16_t(put);
    }
    if (in) FreeFar(in);
    if (row) FreeFar(row);
    return rc;
}

}  // namespace

int16_t ConvertToBilevel(BitmapHandle* handle) {
    if (handle->bitsPerPixel == 1) return 1;
    HCURSOR previous = SetCursor(LoadCursor(0, "ResizeCur"));
    BitmapHandle reduced{};
    BitmapHandle* src = handle;
    int16_t rc = 1;
    if (handle->bitsPerPixel > 8) {
        rc = ReduceToPalette(handle, &reduced, GetDitherMethod(), 256);
        if (rc != 1) {
            SetCursor(previous);
            return rc;
        }
        src = &reduced;
    }
    // Sets rc instead of returning, so that the reduced image is still freed and the cursor
    // restored at the end.
    if (src->bitsPerPixel != 2 && src->bitsPerPixel != 4 && src->bitsPerPixel != 8) rc = ERR_UNSUPPORTED;

    BitmapHandle out{};
    if (rc == 1) {
        InitBitmapHandle(&out, src->width, src->height, 1);
        rc = AllocateBitmap(&out, STORAGE_MEMORY);
    }
    if (rc == 1) {
        out.rowOrder = src->rowOrder;
        out.header = src->header;
        out.header.biBitCount = 1;
        out.sourceFormat = src->sourceFormat;
        out.xPosition = src->xPosition;
        out.yPosition = src->yPosition;
        // Keeps the storage flags AllocateBitmap has just set. The actual-size bit that
        // InitBitmapHandle turned on is cleared first, so that it follows the source.
        out.flags = uint16_t((out.flags & ~BITMAP_ACTUAL_SIZE) | (src->flags & kCopiedFlags));
        std::memcpy(out.displayRect, src->displayRect, sizeof out.displayRect);
        out.secondPalette = src->secondPalette;
        out.colorOrder = COLOR_ORDER_RGB;
        std::memset(out.colorTable, 0, sizeof out.colorTable);
        out.colorTable[1] = RgbQuad{255, 255, 255, 0};
        out.colorCount = 2;
        // Remembered because handle outlives a failed conversion, and a block its caller had
        // locked must stay locked.
        bool src_locked = (src->flags & BITMAP_LOCKED) != 0;
        LockBitmap(src);
        LockBitmap(&out);
        rc = blv_convert_rows(src, &out);
        if (!src_locked) UnlockBitmap(src);
        UnlockBitmap(&out);
        if (rc != 1) FreeBitmap(&out);
    }
    if (rc == 1) {
        // The caller's record now holds the new image; its old storage and palette go.
        if (handle->palette) DeleteObject(HGDIOBJ(handle->palette));
        // FreeBitmap releases storage only, so palettes are deleted separately. The test on src
        // keeps the same palette from being deleted twice.
        if (src != handle && src->palette) DeleteObject(HGDIOBJ(src->palette));
        FreeBitmap(handle);
        LOGPALETTE lp{};
        lp.palVersion = 0x300;
        lp.palNumEntries = 2;
        lp.palPalEntry[1] = PALETTEENTRY{255, 255, 255, 0};
        out.palette = uint16_t(CreatePalette(&lp));
        *handle = out;
    }
    if (src == &reduced) FreeBitmap(&reduced);
    SetCursor(previous);
    return rc;
}

int16_t MakeWriterCopy(BitmapHandle* handle, int16_t bits, BitmapHandle* copy, bool* owned) {
    *copy = BitmapHandle{};
    *owned = false;
    int16_t rc = 1;
    if ((bits == 1 || bits == 8) && handle->bitsPerPixel > 8) {
        rc = ReduceToPalette(handle, copy, GetDitherMethod(), 256);
        *owned = rc == 1;
    } else if (bits == 1 && handle->bitsPerPixel >= 2 && handle->bitsPerPixel <= 8) {
        // ConvertToBilevel frees the storage of the record it is given, so it needs a real
        // duplicate here; a mere record copy would lose the caller's image.
        rc = DuplicateBitmap(copy, handle);
        *owned = rc == 1;
    } else {
        // Shares the caller's storage and palette, so owned stays false.
        CopyBitmapHandle(copy, handle);
    }
    // Reached with an owned copy only, as every source depth from 2 bits up took one of the first
    // two branches when bits is 1.
    if (rc == 1 && bits == 1 && copy->bitsPerPixel != 1) rc = ConvertToBilevel(copy);
    if (rc != 1) {
        ReleaseWriterCopy(copy, *owned);
        *owned = false;
    }
    return rc;
}

void ReleaseWriterCopy(BitmapHandle* copy, bool owned) {
    // A shared record is only cleared, since its storage and palette still belong to the caller.
    if (owned) {
        if (copy->palette) DeleteObject(HGDIOBJ(copy->palette));
        FreeBitmap(copy);
    }
    *copy = BitmapHandle{};
}

int16_t blv_save_copy(const char* name, BitmapHandle* handle, int16_t bits, int16_t copyBits, BlvCopyWriter write) {
    HFILE file;
    // Created before any conversion, so a name that cannot be opened fails early.
    int16_t rc = fmt_create_output(name, &file);
    if (rc != 1) return rc;
    uint16_t cursor = fmt_save_cursor();
    BitmapHandle copy;
    bool owned;
    rc = MakeWriterCopy(handle, copyBits, &copy, &owned);
    if (rc == 1) {
        // A block the caller holds locked stays locked.
        bool locked = (copy.flags & BITMAP_IN_MEMORY) && !(copy.flags & BITMAP_LOCKED) && LockBitmap(&copy);
        // The copy's depth came from copyBits; bits goes to the writer as given and may differ.
        rc = write(file, &copy, bits);
        if (locked) UnlockBitmap(&copy);
        ReleaseWriterCopy(&copy, owned);
    }
    // Runs after a failed copy or write as well, so the file is closed on each path, and its
    // result becomes the return value.
    rc = CloseReplaceFile(file, rc);
    fmt_restore_cursor(cursor);
    return rc;
}
