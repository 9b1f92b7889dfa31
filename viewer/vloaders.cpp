// The viewer's line loaders: the library readers' parsing, with every row
// converted to the bits and colour order asked for, dithered when the target is
// shallower, and handed to a LineCallback instead of being stored.
#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/fmtrows.h"
#include "imagelib/resize.h"
#include "imagelib/rowconv.h"
#include "imagelib/rowsink.h"
#include "viewer/viewer_engine.h"

namespace {

// Runs a file reader and turns each row it yields into the form the caller asked for, in one work
// buffer, before passing it on. vl_load records the caller's wishes in a LineLoad and starts the
// reader with vl_row as its sink. The first row runs vl_start, which fixes geometry, colour order,
// stretching and dithering; each row is then widened, reordered, stretched and dithered as needed
// and delivered singly. A callback result other than 1 ends the reading, except when an interlaced
// file reports a full window. The stretching and pixel helpers at the end work on plain rows and
// know nothing of the readers.
typedef int16_t (*RowReader)(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user);

// Lives on vl_load's stack for one file. The fields before started come from the caller at entry;
// the rest stay zero until vl_start fills them, so cleanup works even if no row ever came.
struct LineLoad {
    BitmapHandle* bitmap;
    LineCallback callback;
    int32_t user;
    int16_t requested;
    uint8_t format;
    uint8_t entryOrder;         // the colour-order byte at entry
    // The size in the caller's handle at entry. Only Targa files are stretched to it, and only if
    // both values are positive.
    int16_t presetWidth, presetHeight;
    bool hadStorage;
    int16_t entryBits;
    bool started;
    // fileBits becomes 4 or 8 once 2-bit rows are widened, so it then describes the work buffer
    // and not the file.
    int16_t fileWidth, fileHeight, fileBits;
    uint8_t libraryRowOrder;    // how the reader numbers its rows
    uint8_t fileOrder;          // colour order of the file's pixels
    uint8_t targetOrder;
    bool dither;
    DitherPositions positions;
    int16_t lineWidth;          // pixels of a delivered row
    uint8_t* work;
    uint32_t fileRowBytes;
    RowStretch* stretch;
    // Counts source rows, including those a shrinking stretch drops, while delivered counts output
    // rows.
    int32_t fileRowsSeen;
    int32_t delivered;
    bool full;                  // an interlaced file went on after LINE_FULL
    bool widenTwoBits;
};

// A depth of 2 cannot be asked for, though files of 2 bits are read.
bool vl_supported_bits(int16_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The caller's handle takes the reader's fields, then the viewer's. The reader keeps
// a handle of its own: it reads its geometry while it works.
int16_t vl_start(LineLoad* L, const BitmapHandle* reader) {
    L->started = true;
    BitmapHandle* h = L->bitmap;
    h->sourceFormat = reader->sourceFormat;
    h->width = reader->width;
    h->height = reader->height;
    h->bitsPerPixel = reader->bitsPerPixel;
    h->rowBytes = reader->rowBytes;
    // The caller's storage flags describe its own memory and survive; from the reader only the
    // grey and actual-size flags are taken.
    h->flags = uint16_t((h->flags & (BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY | BITMAP_IN_TEMP_FILE | BITMAP_LOCKED)) |
                        (reader->flags & (BITMAP_GREY | BITMAP_ACTUAL_SIZE)));
    h->colorCount = reader->colorCount;
    std::memcpy(h->colorTable, reader->colorTable, sizeof h->colorTable);
    h->rowOrder = reader->rowOrder;
    h->colorOrder = reader->colorOrder;
    L->fileWidth = h->width;
    L->fileHeight = h->height;
    L->fileBits = h->bitsPerPixel;
    L->libraryRowOrder = uint8_t(h->rowOrder & ROW_ORDER_BOTTOM_UP);
    L->fileOrder = uint8_t(L->fileBits > 8 && h->colorOrder ? COLOR_ORDER_BGR : COLOR_ORDER_RGB);
    // 0xFF at entry means no preference: Targa rows keep the file's order and skip the swap, other
    // formats come as RGB.
    if (L->entryOrder == 0xFF) L->targetOrder = L->format == FORMAT_TARGA ? L->fileOrder : uint8_t(COLOR_ORDER_RGB);
    else L->targetOrder = L->entryOrder ? COLOR_ORDER_BGR : COLOR_ORDER_RGB;
    // Rows come in the target order (files of 8 bits or fewer carry indices).
    h->colorOrder = L->fileBits > 8 ? L->targetOrder : uint8_t(COLOR_ORDER_RGB);
    h->xPosition = 0;
    h->yPosition = 0;
    // Rows reach the callback in file order: GIF places each by its Y position.
    if (L->format == FORMAT_GIF) h->rowOrder = ROW_ORDER_TOP_DOWN;
    else if (L->format == FORMAT_BMP) h->rowOrder = ROW_ORDER_BOTTOM_UP;
    // The view window reads this flag to decide whether indexed rows still need dithering to the
    // fixed palette.
    if (L->fileBits <= 8) h->flags |= BITMAP_SHALLOW_IMAGE;
    else h->flags = uint16_t(h->flags & ~BITMAP_SHALLOW_IMAGE);

    int16_t width = L->fileWidth, height = L->fileHeight;
    if (L->format == FORMAT_TARGA && L->presetWidth > 0 && L->presetHeight > 0 &&
        (L->presetWidth != width || L->presetHeight != height)) {
        int16_t rc = CreateRowStretch(width, height, L->presetWidth, L->presetHeight, &L->stretch);
        if (rc != 1) return rc;
        width = L->presetWidth;
        height = L->presetHeight;
    }
    // Room for the wider of source and output at 4 bytes a pixel, because conversion and
    // stretching happen in place. A file 100 wide stretched to 200 gets 204 * 4 + 16 = 832 bytes.
    const uint32_t widest = uint32_t(L->fileWidth > width ? L->fileWidth : width) + 4;
    // Packed rows round up: 10 pixels of 1 bit take 2 bytes, where CountPixelBytes would give 1.
    // This has to come before fileBits changes for 2-bit files, as it is the size vl_row copies
    // from the reader.
    L->fileRowBytes = L->fileBits >= 8 ? CountPixelBytes(uint32_t(L->fileWidth), L->fileBits)
                                       : (uint32_t(L->fileWidth) * uint32_t(L->fileBits) + 7) / 8;
    // 2-bit indices are widened to bytes: neither the engine nor the windows take 2 bits.
    // To 4 bits when 4 are asked (lossless), else to bytes.
    L->widenTwoBits = L->fileBits == 2;
    if (L->widenTwoBits) L->fileBits = L->requested == 4 ? 4 : 8;
    L->work = static_cast<uint8_t*>(AllocFar(widest * 4 + 16));
    if (L->work == nullptr) return ERR_NO_MEMORY;
    std::memset(L->work, 0, widest * 4 + 16);

    int16_t bits = L->fileBits;
    // Dithering happens only towards 8 bits or fewer. A 24-bit file asked for at 8 is dithered,
    // while one asked for at 16 is delivered at 24, and the handle says so.
    L->dither = L->requested < L->fileBits && L->requested <= 8;
    if (L->dither) {
        // The engine dithers to 256 or 16 colours only.
        if (L->requested != 8 && L->requested != 4) return ERR_UNSUPPORTED;
        // InitDither is given this handle, so the output width must already be in it.
        h->width = width;
        const uint8_t* palette = L->requested == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
        if (!InitDither(&h->ditherErrorRows, DITHER_BURKES, h, palette, int16_t(1 << L->requested)))
            return ERR_NO_MEMORY;
        InitDitherPositions(static_cast<DitherState*>(h->ditherErrorRows), &L->positions, width);
        bits = L->requested;
        // The rows leave here already dithered; with the flag still set, a view window could
        // dither them again.
        h->flags = uint16_t(h->flags & ~BITMAP_SHALLOW_IMAGE);
    } else if (L->requested == 24 && L->fileBits > 8 && L->fileBits != 24) {
        bits = 24;
    }
    if (L->hadStorage && (h->width != width || h->height != height || L->entryBits != bits)) return ERR_FORMAT;
    h->width = width;
    h->height = height;
    h->bitsPerPixel = bits;
    // Depth and row size now describe what the callback receives, no longer the file.
    h->rowBytes = ComputeRowBytes(width, bits);
    L->lineWidth = width;
    return 1;
}

// The position is set before the call, since the callback may place the row by it, as the view
// window does for GIF.
int16_t vl_deliver(LineLoad* L, BitmapHandle* h, int32_t imageRow) {
    h->yPosition = int16_t(imageRow);
    int16_t rc = L->callback(h, L->work, 1, L->user);
    return rc;
}

// The sink the reader calls for each row. Returning 1 asks for the next one; anything else goes
// back to the reader.
int16_t vl_row(void* user, BitmapHandle* reader, const uint8_t* row, int16_t index, uint16_t flags) {
    auto* L = static_cast<LineLoad*>(user);
    if (!L->started) {
        int16_t rc = vl_start(L, reader);
        if (rc != 1) return rc;
    }
    BitmapHandle* h = L->bitmap;
    uint8_t* w = L->work;
    // The reader's row is read-only and every later step changes the pixels, so they work on a
    // copy.
    std::memcpy(w, row, L->fileRowBytes);
    if (L->widenTwoBits) {
        fmt_widen_indices(w, 2, L->fileWidth);
        // Packs the widened bytes two to a byte, first pixel in the high half: indices 1 and 3
        // become 0x13. Writing at x / 2 never overtakes reading at x, and an odd last pixel gets a
        // zero low half.
        if (L->fileBits == 4)
            for (int32_t x = 0; x < L->fileWidth; x += 2)
                w[x / 2] = uint8_t((w[x] << 4) | (x + 1 < L->fileWidth ? w[x + 1] & 15 : 0));
    }
    int16_t bits = L->fileBits;
    uint8_t order = L->fileOrder;
    if (bits > 8 && L->fileOrder != L->targetOrder) {
        SwapRowRedBlue(w, uint32_t(L->fileWidth), bits);
        order = L->targetOrder;
    }
    // Brings 16-bit and 32-bit rows to 3 bytes a pixel. Rows to be dithered keep their depth,
    // which is passed to DitherLine.
    if (!L->dither && L->requested == 24 && bits > 8 && bits != 24) {
        ConvertPixelFormat(w, uint32_t(L->fileWidth), int16_t(bits / 8), 3);
        bits = 24;
    }
    const int32_t fileRow = L->fileRowsSeen++;
    int32_t copies = 1;
    if (L->stretch) {
        int32_t outWidth = 0;
        // Uses the source row number, since the pattern of repeated and dropped rows follows it.
        StretchRow(w, fileRow, bits, &outWidth, &copies, L->stretch);
        if (copies == 0) return 1;
    }
    // Comes after stretching, so the error rows match the output width. A row delivered several
    // times is dithered once and its copies are identical.
    if (L->dither) {
        auto* st = static_cast<DitherState*>(h->ditherErrorRows);
        DitherLine(w, bits, w, st, &L->positions, DITHER_BURKES, L->lineWidth, L->lineWidth, L->requested, order);
        AdvanceDitherRows(st, &L->positions, DITHER_BURKES, L->lineWidth);
    }
    // The padding of the delivered row is zero, never bytes left from the conversion.
    const uint32_t used = (uint32_t(L->lineWidth) * uint32_t(h->bitsPerPixel) + 7) / 8;
    if (h->rowBytes > used) std::memset(w + used, 0, h->rowBytes - used);
    const bool bottomUp = (h->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    for (int32_t k = 0; k < copies; ++k) {
        int32_t y;
        // These rows are numbered in order of delivery: in a bottom-up picture 100 rows high the
        // first gets 99, the next 98.
        if (L->stretch || L->format != FORMAT_GIF) {
            const int32_t t = L->delivered;
            y = bottomUp ? h->height - 1 - t : t;
        } else {
            // GIF rows may arrive in interlaced order, so the reader's index decides the position,
            // not the count.
            y = L->libraryRowOrder ? L->fileHeight - 1 - index : index;
        }
        ++L->delivered;
        int16_t rc = vl_deliver(L, h, y);
        if (rc == LINE_FULL && (flags & ROW_SINK_INTERLACED)) {
            // Later passes still refine the rows a full view window shows.
            L->full = true;
            continue;
        }
        if (rc != 1) return rc;
    }
    return 1;
}

// The shared body of the five loaders. Bad arguments are refused before the handle is touched.
int16_t vl_load(RowReader reader, uint8_t format, const char* name, BitmapHandle* bitmap, LineCallback callback,
                int16_t bits, int32_t user) {
    if (!vl_supported_bits(bits)) return ERR_UNSUPPORTED;
    if (name == nullptr) return ERR_NO_NAME;
    if (bitmap == nullptr || callback == nullptr) return ERR_UNSUPPORTED;
    LineLoad L{};
    L.bitmap = bitmap;
    L.callback = callback;
    L.user = user;
    L.requested = bits;
    L.format = format;
    // The entry values are saved now because vl_start overwrites these fields with the reader's.
    L.entryOrder = bitmap->colorOrder;
    L.presetWidth = bitmap->width;
    L.presetHeight = bitmap->height;
    L.hadStorage = (bitmap->flags & BITMAP_HAS_STORAGE) != 0;
    L.entryBits = bitmap->bitsPerPixel;
    // A pointer left from earlier use would be released below as if this load had made it.
    bitmap->ditherErrorRows = nullptr;
    BitmapHandle readerHandle{};
    int16_t rc = reader(name, &readerHandle, vl_row, &L);
    // Also covers a load that failed after InitDither. The colour count is the one used there, for
    // example 1 << 8 = 256.
    if (L.dither || bitmap->ditherErrorRows) {
        ReleaseDither(static_cast<DitherState*>(bitmap->ditherErrorRows), DITHER_BURKES, int16_t(1 << bits));
        bitmap->ditherErrorRows = nullptr;
        bitmap->colorOrder = COLOR_ORDER_RGB;
    }
    if (L.work) FreeFar(L.work);
    FreeRowStretch(L.stretch);
    // Callers see a single code whether the callback stopped the load or its window was full.
    if (rc == LINE_FULL) rc = LINE_STOP;
    return rc;
}

}  // namespace

// The format passed here matters beyond the choice of reader: it allows stretching to the size
// preset in the handle, which the other four loaders ignore.
int16_t LoadTargaLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user) {
    return vl_load(ReadTargaRows, FORMAT_TARGA, name, bitmap, lineCallback, bits, user);
}
int16_t LoadTiffLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user) {
    return vl_load(ReadTiffRows, FORMAT_TIFF, name, bitmap, lineCallback, bits, user);
}
int16_t LoadGifLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user) {
    return vl_load(ReadGifRows, FORMAT_GIF, name, bitmap, lineCallback, bits, user);
}
int16_t LoadPcxLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user) {
    return vl_load(ReadPcxRows, FORMAT_PCX, name, bitmap, lineCallback, bits, user);
}
int16_t LoadBmpLines(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits, int32_t user) {
    return vl_load(ReadBmpRows, FORMAT_BMP, name, bitmap, lineCallback, bits, user);
}

// Works in place and is its own inverse. Depths other than 16, 24 and 32 are left unchanged.
void SwapRowRedBlue(uint8_t* row, uint32_t pixelCount, int16_t bits) {
    if (bits == 16) {
        for (uint32_t i = 0; i < pixelCount; ++i) {
            const uint32_t p = uint32_t(row[2 * i]) | (uint32_t(row[2 * i + 1]) << 8);
            // The pixel is 5-5-5: the mask keeps the top bit and green while the outer fields
            // trade places, so 0x7C00 becomes 0x001F.
            const uint32_t q = (p & 0x83E0u) | ((p & 31u) << 10) | ((p >> 10) & 31u);
            row[2 * i] = uint8_t(q);
            row[2 * i + 1] = uint8_t(q >> 8);
        }
    } else if (bits == 24 || bits == 32) {
        // At 32 bits the fourth byte of each pixel stays where it is.
        const uint32_t step = uint32_t(bits / 8);
        for (uint32_t i = 0; i < pixelCount; ++i) {
            uint8_t* p = row + i * step;
            const uint8_t t = p[0];
            p[0] = p[2];
            p[2] = t;
        }
    }
}

// Depths below 8 round down to whole bytes, and an unknown depth gives 0.
uint32_t CountPixelBytes(uint32_t n, int16_t bits) {
    switch (bits) {
    case 1: return n / 8;
    case 4: return n / 2;
    case 8: return n;
    case 16: return 2 * n;
    case 24: return 3 * n;
    case 32: return 4 * n;
    default: return 0;
    }
}

// Returns 1 and a block the caller must give to FreeRowStretch; on failure the output pointer is
// null.
int16_t CreateRowStretch(int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                         int32_t destinationHeight, RowStretch** out) {
    *out = nullptr;
    // A size of 0 has no steps (and would divide by zero).
    if (sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 || destinationHeight < 1 ||
        sourceWidth > 32767 || sourceHeight > 32767 || destinationWidth > 32767 || destinationHeight > 32767)
        return ERR_FORMAT;
    auto* s = static_cast<RowStretch*>(AllocFar(sizeof(RowStretch)));
    if (s == nullptr) return ERR_NO_MEMORY;
    s->sourceWidth = sourceWidth;
    s->sourceHeight = sourceHeight;
    s->destinationWidth = destinationWidth;
    s->destinationHeight = destinationHeight;
    // The narrowing casts lose nothing, as sizes above 32767 were refused above.
    ComputeResizeSteps(int16_t(destinationWidth), int16_t(destinationHeight), int16_t(sourceWidth),
                       int16_t(sourceHeight), s->spreadX, s->spreadY, &s->stepX, &s->stepY);
    *out = s;
    return 1;
}

// Rewrites one row in place, so the buffer must hold the wider of the two widths. The row count
// tells the caller how often to output this row; 0 means it is dropped and its pixels are left
// alone.
void StretchRow(uint8_t* row, int32_t j, int16_t bits, int32_t* outWidth, int32_t* rowCount, const RowStretch* s) {
    *rowCount = s->stepY + s->spreadY[j & 255];
    *outWidth = s->destinationWidth;
    if (*rowCount == 0) return;
    const int32_t W = s->sourceWidth, D = s->destinationWidth;
    // How often source pixel i appears in the output: a base step plus a correction from a table
    // that repeats every 256 pixels.
    auto repeats = [&](int32_t i) { return int32_t(s->stepX) + s->spreadX[i & 255]; };
    if (bits >= 8) {
        const size_t n = size_t(bits / 8);
        if (D >= W) {
            // Growing: from the end backwards, each pixel written at or after its own place.
            int32_t end = 0;
            // The sum gives the end of the output, where the backward pass begins. Going from 4 to
            // 6 pixels with repeats 1, 2, 1, 2, pixel 3 fills places 5 and 4, pixel 2 goes to 3,
            // pixel 1 to 2 and 1, and no pixel is overwritten before it is read.
            for (int32_t i = 0; i < W; ++i) end += repeats(i);
            const int32_t total = end;
            for (int32_t i = W - 1; i >= 0; --i) {
                const int32_t start = end - repeats(i);
                for (int32_t at = end - 1; at >= start; --at)
                    if (at < D && at != i) std::memmove(row + size_t(at) * n, row + size_t(i) * n, n);
                end = start;
            }
            // If the repeats add up to less than the width wanted, the last pixel written fills
            // the remainder.
            for (int32_t at = total; at < D && total > 0; ++at)
                std::memmove(row + size_t(at) * n, row + size_t(total - 1) * n, n);
        } else {
            // Shrinking: from the start, each pixel written at or before its own place.
            int32_t out = 0;
            // With repeats 0, 1, 0, 1, pixels 1 and 3 move to places 0 and 1.
            for (int32_t i = 0; i < W && out < D; ++i)
                for (int32_t k = repeats(i); k > 0 && out < D; --k, ++out)
                    if (out != i) std::memmove(row + size_t(out) * n, row + size_t(i) * n, n);
        }
        return;
    }
    // 1 and 4 bits: pixel by pixel through a copy of the source row.
    const uint32_t srcBytes = (uint32_t(W) * uint32_t(bits) + 7) / 8;
    auto* copy = static_cast<uint8_t*>(AllocFar(srcBytes + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, row, srcBytes);
    int32_t out = 0;
    // Positions are counted in bits here: at 4 bits pixel 3 starts at bit 12. The output stops at
    // the wanted width even if repeats are left over.
    for (int32_t i = 0; i < W && out < D; ++i)
        for (int32_t k = repeats(i); k > 0 && out < D; --k, ++out)
            CopyPackedPixel(row, uint32_t(out) * uint32_t(bits), copy, uint32_t(i) * uint32_t(bits), bits);
    FreeFar(copy);
}

// Accepts null, so vl_load can call it whether or not the file was stretched.
void FreeRowStretch(RowStretch* s) {
    if (s) FreeFar(s);
}
