// Palette reduction: 15-bit interleaved colour codes, a code histogram cut into
// boxes, box means with gaps filled, and nearest-code mapping through a sorted
// code table.
#include "imagelib/palette.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "platform/user.h"

namespace {

// Bit k of a 5-bit colour goes to code bit 3k + Shift.
struct SpreadTable {
    // Entry v holds v's bits three places apart: for red (shift 2), 3 gives bits 2 and 5, which is
    // 36.
    uint16_t code[32];
    constexpr explicit SpreadTable(int shift) : code() {
        for (int v = 0; v < 32; ++v) {
            int c = 0;
            for (int k = 0; k < 5; ++k)
                if (v & (1 << k)) c |= 1 << (3 * k + shift);
            code[v] = uint16_t(c);
        }
    }
};
constexpr SpreadTable kRedSpread(2), kGreenSpread(1), kBlueSpread(0);

// The three tables use separate bit positions, so adding works like OR. Each argument must be 0 to
// 31; pure red gives 18724 and white 32767. The high bits of all three colours meet at the top of
// the code, so codes with equal leading bits are similar colours.
inline uint16_t pal_code5(uint32_t r5, uint32_t g5, uint32_t b5) {
    return uint16_t(kRedSpread.code[r5] + kGreenSpread.code[g5] + kBlueSpread.code[b5]);
}

// Calls sink(code, i) for every pixel of a 16, 24 or 32-bit row; the pixel
// layout is chosen once per row.
template <int Bytes, int RedAt, class Sink>
void pal_codes_bytes(const uint8_t* row, uint16_t n, Sink sink) {
    // RedAt is 0 or 2 and blue takes the other end of the three bytes; green is in the middle
    // either way. The fourth byte of a 32-bit pixel is skipped.
    for (uint32_t i = 0; i < n; ++i, row += Bytes)
        sink(pal_code5(row[RedAt] >> 3, row[1] >> 3, row[2 - RedAt] >> 3), i);
}

template <class Sink>
void pal_codes_16(const uint8_t* row, uint16_t n, Sink sink) {
    for (uint32_t i = 0; i < n; ++i, row += 2) {
        const uint32_t w = load_u16le(row);
        sink(pal_code5((w >> 10) & 31, (w >> 5) & 31, w & 31), i);
    }
}

template <class Sink>
void pal_for_each_code(const uint8_t* row, uint16_t n, int16_t bits, uint8_t colorOrder, Sink sink) {
    // An order other than BGR is read as RGB. It has no effect at 16 bits, and depths other than
    // 16, 24 and 32 make no calls.
    const bool rgb = colorOrder != COLOR_ORDER_BGR;
    switch (bits) {
        case 16: pal_codes_16(row, n, sink); break;
        case 24:
            if (rgb)
                pal_codes_bytes<3, 0>(row, n, sink);
            else
                pal_codes_bytes<3, 2>(row, n, sink);
            break;
        case 32:
            if (rgb)
                pal_codes_bytes<4, 0>(row, n, sink);
            else
                pal_codes_bytes<4, 2>(row, n, sink);
            break;
        default: break;
    }
}

// The sorted palette code table.
struct PaletteCode {
    uint16_t code;
    uint16_t index;
};
// Entries 0 to s_codeCount - 1 are in ascending code order, and each carries the palette index it
// was inserted with. There is one table for all callers, so building a new lookup replaces the
// palette that later searches refer to.
PaletteCode s_codes[256];
int16_t s_codeCount;

struct Box {
    uint16_t first, last;
};

uint32_t pal_abs_diff(uint8_t a, uint8_t b) { return a > b ? uint32_t(a - b) : uint32_t(b - a); }

constexpr uint16_t NO_INDEX = 0xFFFF;

}  // namespace

uint16_t MakeColorCode(uint8_t red, uint8_t green, uint8_t blue) {
    return pal_code5(red >> 3, green >> 3, blue >> 3);
}

// Reverses the interleaving. The low 3 bits that coding dropped come back as 0, so white, code
// 32767, decodes to 248 in each colour.
void DecodeColorCode(uint16_t code, uint8_t* red, uint8_t* green, uint8_t* blue) {
    uint32_t r = 0, g = 0, b = 0;
    for (int k = 0; k < 5; ++k) {
        r |= ((code >> (3 * k + 2)) & 1u) << k;
        g |= ((code >> (3 * k + 1)) & 1u) << k;
        b |= ((code >> (3 * k)) & 1u) << k;
    }
    *red = uint8_t(r * 8);
    *green = uint8_t(g * 8);
    *blue = uint8_t(b * 8);
}

void AccumulateHistogram(const uint8_t* row, uint16_t pixelCount, int16_t bits, uint16_t* histogram,
                         uint8_t colorOrder) {
    pal_for_each_code(row, pixelCount, bits, colorOrder, [histogram](uint16_t code, uint32_t) {
        // A full counter stays at 65535; wrapping to 0 would make a very common colour look
        // unused.
        if (histogram[code] != 0xFFFF) ++histogram[code];
    });
}

// Turns code counts into at most n colours and returns how many were made; triplets needs room for
// n entries, 256 at most. Boxes stay in code order throughout, so FillPaletteGaps can work on
// adjacent pairs. method has no influence.
int16_t BuildPaletteFromHistogram(int32_t threshold, const uint16_t* histogram, uint16_t codeCount,
                                  uint8_t* triplets, int16_t n, int16_t method) {
    if (n <= 0 || codeCount == 0) return 0;
    if (n > 256) n = 256;
    Box boxes[256];
    int16_t boxCount = 0;

    // Boxes by runs: each closes at the code that brings it to the threshold.
    uint32_t code = 0;
    while (boxCount < n && code < codeCount) {
        while (code < codeCount && histogram[code] == 0) ++code;
        if (code >= codeCount) break;
        // Starts on a code in use. With threshold 12 and counts 5, 0, 8 from code 10 on, the box
        // runs from 10 to 12 with a total of 13. A threshold of 0 or 1 gives each box a single
        // code.
        const uint32_t first = code;
        int64_t total = histogram[code];
        while (total < threshold && code + 1 < codeCount) total += histogram[++code];
        boxes[boxCount++] = Box{uint16_t(first), uint16_t(code)};
        ++code;
    }

    // Split the widest box (the earliest on a tie) at its middle code.
    while (boxCount < n) {
        int16_t widest = -1;
        uint32_t span = 0;
        for (int16_t i = 0; i < boxCount; ++i) {
            const uint32_t s = uint32_t(boxes[i].last - boxes[i].first);
            if (widest < 0 || s > span) {
                widest = i;
                span = s;
            }
        }
        if (widest < 0 || span < 7) break;
        const Box b = boxes[widest];
        const uint16_t mid = uint16_t((uint32_t(b.first) + b.last) / 2);
        // Opens a slot behind the box so that both halves stay in code order: 0 to 7 becomes 0 to
        // 3 and 4 to 7.
        std::memmove(&boxes[widest + 2], &boxes[widest + 1], sizeof(Box) * size_t(boxCount - widest - 1));
        boxes[widest] = Box{b.first, mid};
        boxes[widest + 1] = Box{uint16_t(mid + 1), b.last};
        ++boxCount;
    }

    // One colour per box with pixels: its code's colour, or the count-weighted
    // mean of its codes' colours. A code that could carry a sum past 32 bits is
    // left out.
    int16_t count = 0;
    for (int16_t i = 0; i < boxCount; ++i) {
        const Box b = boxes[i];
        uint8_t* t = triplets + 3 * count;
        if (b.first == b.last) {
            if (histogram[b.first] == 0) continue;
            DecodeColorCode(b.first, &t[0], &t[1], &t[2]);
            ++count;
            continue;
        }
        uint32_t sr = 0, sg = 0, sb = 0, total = 0;
        for (uint32_t c = b.first; c <= b.last; ++c) {
            const uint32_t k = histogram[c];
            if (k == 0) continue;
            // 65280 x 65536 is 4278190080 and one code adds at most 248 x 65535 = 16252680, so a
            // sum below the limit still fits after the addition.
            if ((sr >> 16) >= 65280 || (sg >> 16) >= 65280 || (sb >> 16) >= 65280) continue;
            uint8_t r, g, bl;
            DecodeColorCode(uint16_t(c), &r, &g, &bl);
            sr += r * k;
            sg += g * k;
            sb += bl * k;
            total += k;
        }
        // Splitting can leave a half without pixels. It yields no colour, and the test also keeps
        // the divisions below from a zero total.
        if (total == 0) continue;
        t[0] = uint8_t(sr / total);
        t[1] = uint8_t(sg / total);
        t[2] = uint8_t(sb / total);
        ++count;
    }
    (void)method;
    return FillPaletteGaps(triplets, count, n);
}

// Grows the palette towards n by inserting the midpoint between the two adjacent colours that lie
// furthest apart, measured as the sum of the three differences. Adjacent greys 0 and 80 get 40
// between them. With fewer than two colours there is no pair, and the palette is returned
// unchanged.
int16_t FillPaletteGaps(uint8_t* triplets, int16_t count, int16_t n) {
    while (count < n && count >= 2) {
        int16_t best = 0;
        uint32_t bestDistance = 0;
        for (int16_t i = 0; i + 1 < count; ++i) {
            const uint8_t* a = triplets + 3 * i;
            const uint32_t d = pal_abs_diff(a[0], a[3]) + pal_abs_diff(a[1], a[4]) + pal_abs_diff(a[2], a[5]);
            if (d > bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        // Colours a distance of 1 apart have no value between them: the halved sum would repeat
        // one of the pair.
        if (bestDistance < 2) break;
        uint8_t* a = triplets + 3 * best;
        std::memmove(a + 6, a + 3, size_t(3 * (count - best - 1)));
        for (int k = 0; k < 3; ++k) a[3 + k] = uint8_t((uint32_t(a[k]) + a[6 + k]) / 2);
        ++count;
    }
    return count;
}

void SetPaletteFromTriplets(BitmapHandle* handle, const uint8_t* triplets) {
    for (int i = 0; i < 256; ++i) {
        handle->colorTable[i].red = triplets[3 * i];
        handle->colorTable[i].green = triplets[3 * i + 1];
        handle->colorTable[i].blue = triplets[3 * i + 2];
    }
}

void GetPaletteTriplets(const BitmapHandle* handle, uint8_t* out) {
    for (int i = 0; i < 256; ++i) {
        out[3 * i] = handle->colorTable[i].red;
        out[3 * i + 1] = handle->colorTable[i].green;
        out[3 * i + 2] = handle->colorTable[i].blue;
    }
}

// Resets only the count; InsertPaletteCode then sorts each colour in and keeps its place i as the
// index. Entries beyond the new count keep their old contents.
void BuildPaletteLookup(const uint8_t* triplets, int16_t count) {
    s_codeCount = 0;
    for (int16_t i = 0; i < count; ++i)
        InsertPaletteCode(MakeColorCode(triplets[3 * i], triplets[3 * i + 1], triplets[3 * i + 2]), uint16_t(i));
}

// Binary search for the slot, then a shift of the rest. An equal code is not replaced: the new
// entry goes in front of the one found, and both stay. Once 256 entries are held, further ones are
// ignored.
void InsertPaletteCode(uint16_t code, uint16_t index) {
    if (s_codeCount >= 256) return;
    int32_t lo = 0, hi = s_codeCount - 1, at = -1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        if (s_codes[mid].code == code) {
            at = mid;
            break;
        }
        if (code < s_codes[mid].code)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    if (at < 0) at = lo;   // the first entry above the code, or the end
    std::memmove(&s_codes[at + 1], &s_codes[at], sizeof(PaletteCode) * size_t(s_codeCount - at));
    s_codes[at] = PaletteCode{code, index};
    ++s_codeCount;
}

// Binary search ends on the code or beside its place; the entry there and its neighbours in the
// range are then compared by XOR, where the highest differing bit weighs most. Code 8 against
// entries 7 and 9 gives 15 and 1, so 9 wins. The range must lie within the filled, sorted part of
// the table; an empty range returns 0.
uint16_t FindNearestCode(uint16_t code, int16_t first, int16_t last) {
    if (first < 0) first = 0;
    if (last > 255) last = 255;
    if (first > last) return 0;
    int32_t lo = first, hi = last, mid = first;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        if (s_codes[mid].code == code) break;
        if (code < s_codes[mid].code)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    constexpr uint32_t NONE = 0x10000;   // above every XOR of two codes
    const uint32_t here = uint32_t(code ^ s_codes[mid].code);
    const uint32_t before = mid > first ? uint32_t(code ^ s_codes[mid - 1].code) : NONE;
    const uint32_t after = mid < last ? uint32_t(code ^ s_codes[mid + 1].code) : NONE;
    int32_t pick = mid;
    if (before < after) {
        if (before < here) pick = mid - 1;
    } else if (after < here) {
        pick = mid + 1;
    }
    return s_codes[pick].index;
}

// Positions are in sorted order, not palette order; one outside 0 to 255 yields zeros.
void GetPaletteCodeEntry(int16_t i, uint16_t* code, uint16_t* index) {
    const PaletteCode e = (i >= 0 && i < 256) ? s_codes[i] : PaletteCode{0, 0};
    *code = e.code;
    *index = e.index;
}

void MapRowToPalette(const uint8_t* row, uint16_t pixelCount, int16_t bits, uint8_t* out, int16_t count,
                     uint8_t colorOrder) {
    // A count of 0 makes last -1, an empty range, and FindNearestCode then gives 0 for each pixel.
    const int16_t last = int16_t(count - 1);
    pal_for_each_code(row, pixelCount, bits, colorOrder,
                      [out, last](uint16_t code, uint32_t i) { out[i] = uint8_t(FindNearestCode(code, 0, last)); });
}

void MapColorToIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t* outIndex, int16_t count) {
    *outIndex = uint8_t(FindNearestCode(MakeColorCode(red, green, blue), 0, int16_t(count - 1)));
}

// Reads the source twice: the first pass counts colour codes, the second maps them to the palette
// made from the counts. The destination takes over the row order, so row r goes to row r. A source
// of 8 bits or fewer returns 1 with the destination untouched.
int16_t ReduceToPalette(BitmapHandle* source, BitmapHandle* destination, int16_t ditherMethod,
                        int16_t colorCount) {
    if (source->bitsPerPixel <= 8) return 1;
    (void)ditherMethod;   // every method maps to the nearest colour
    const HCURSOR previousCursor = SetCursor(LoadCursor(0, "OptCur"));
    const bool sourceWasLocked = (source->flags & BITMAP_LOCKED) != 0;
    LockBitmap(source);

    const int16_t width = source->width, height = source->height;
    InitBitmapHandle(destination, width, height, 8);
    destination->rowOrder = source->rowOrder;
    destination->sourceFormat = source->sourceFormat;
    destination->xPosition = source->xPosition;
    destination->yPosition = source->yPosition;
    std::memcpy(destination->displayRect, source->displayRect, sizeof destination->displayRect);
    destination->colorOrder = COLOR_ORDER_RGB;
    destination->flags |= BITMAP_REDUCED_PALETTE;
    int16_t rc = AllocateBitmap(destination, STORAGE_MEMORY);
    uint16_t* histogram = nullptr;
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    if (rc == 1) {
        LockBitmap(destination);
        BitmapInfoHeader& bh = destination->header;
        std::memset(&bh, 0, sizeof bh);
        bh.biSize = 40;
        bh.biWidth = width;
        bh.biHeight = height;
        bh.biPlanes = 1;
        bh.biBitCount = 8;
        bh.biCompression = 0;
        // The 8-bit rows' size, not the true-colour source's.
        bh.biSizeImage = uint32_t(destination->rowBytes) * uint32_t(height);

        // Each buffer is requested only if the one before it succeeded, so testing out alone
        // covers all three.
        histogram = static_cast<uint16_t*>(AllocFar(HISTOGRAM_BYTES));
        in = histogram ? static_cast<uint8_t*>(AllocFar(source->rowBytes)) : nullptr;
        out = in ? static_cast<uint8_t*>(AllocFar(uint32_t(destination->rowBytes) + 20)) : nullptr;
        if (out == nullptr) rc = ERR_NO_MEMORY;
    }
    if (rc == 1) {
        std::memset(histogram, 0, HISTOGRAM_BYTES);
        for (int16_t r = 0; r < height && rc == 1; ++r) {
            const int32_t got = GetBitmapRow(source, in, r, source->rowBytes);
            if (got < 0)
                rc = int16_t(got);
            else
                AccumulateHistogram(in, uint16_t(width), source->bitsPerPixel, histogram, source->colorOrder);
        }
    }
    if (rc == 1) {
        uint8_t triplets[768] = {};   // entries past the palette's count stay black
        // The average number of pixels per entry of a 256-colour palette: 640 x 480 / 256 = 1200.
        // Below 256 pixels it is 0.
        const int32_t threshold = int32_t(width) * int32_t(height) / 256;
        const int16_t count = BuildPaletteFromHistogram(threshold, histogram, COLOR_CODE_COUNT, triplets,
                                                        colorCount, 0);
        SetPaletteFromTriplets(destination, triplets);
        BuildPaletteLookup(triplets, count);

        // The histogram is spent: it now remembers each code's nearest index, so
        // a colour met again costs one lookup instead of a search.
        uint16_t* nearest = histogram;
        // Bytes of 0xFF make each entry NO_INDEX, a value that no palette index (0 to 255) can
        // equal.
        std::memset(nearest, 0xFF, HISTOGRAM_BYTES);
        const int16_t last = int16_t(count - 1);
        // The loop below writes only width bytes, so the bytes after them stay 0 for each row.
        std::memset(out, 0, uint32_t(destination->rowBytes) + 20);
        for (int16_t r = 0; r < height && rc == 1; ++r) {
            int32_t res = GetBitmapRow(source, in, r, source->rowBytes);
            if (res >= 0) {
                pal_for_each_code(in, uint16_t(width), source->bitsPerPixel, source->colorOrder,
                                  [nearest, out, last](uint16_t code, uint32_t i) {
                                      uint16_t index = nearest[code];
                                      if (index == NO_INDEX) index = nearest[code] = FindNearestCode(code, 0, last);
                                      out[i] = uint8_t(index);
                                  });
                res = PutBitmapRow(destination, out, r, destination->rowBytes);
            }
            if (res < 0) rc = int16_t(res);
        }
    }
    FreeFar(out);
    FreeFar(in);
    FreeFar(histogram);
    UnlockBitmap(destination);
    if (rc != 1) FreeBitmap(destination);   // a failure leaves no storage behind
    if (!sourceWasLocked) UnlockBitmap(source);
    SetCursor(previousCursor);
    return rc;
}
