// In-place row converters: packed depths and pixel sizes.
#include "imagelib/rowconv.h"

#include <cstring>

#include "imagelib/bytes.h"

namespace {

// ---- packed depths -------------------------------------------------------

void rc_1_from_4(uint8_t* row, uint32_t n) {
    // Each pass packs eight pixels from four bytes into one. The result is gathered in a local
    // because in the first pass the target is also the first source byte. Nibbles 5 and 2 give
    // bits 1 and 0; a short last group leaves its low bits 0.
    for (uint32_t i = 0; i < n; i += 8) {
        uint8_t out = 0;
        const uint32_t end = (n - i < 8) ? n - i : 8;
        const uint8_t* src = row + i / 2;
        for (uint32_t k = 0; k < end; ++k) {
            const uint8_t v = (k & 1) ? (src[k / 2] & 0x0F) : (src[k / 2] >> 4);
            out |= uint8_t((v >= 4) << (7 - k));
        }
        row[i / 8] = out;   // i/8 <= i/2: the source bytes ahead are still unread
    }
}

void rc_1_from_8(uint8_t* row, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 8) {
        uint8_t out = 0;
        const uint32_t end = (n - i < 8) ? n - i : 8;
        // Index 16 is the first to give 1, so 20 and 3 become bits 1 and 0.
        for (uint32_t k = 0; k < end; ++k) out |= uint8_t((row[i + k] >= 16) << (7 - k));
        row[i / 8] = out;
    }
}

// Widening conversions run from the last pixel back, so each source byte is
// read before the wider result overwrites it.
void rc_4_from_1(uint8_t* row, uint32_t n) {
    // Counts output bytes down, two pixels each. Three pixels 1, 0, 1 in 0xA0 become 0x10, 0x10:
    // the odd last pixel takes the high nibble and the low one is 0.
    for (uint32_t j = (n + 1) / 2; j-- > 0;) {
        const uint32_t p = 2 * j;
        const uint8_t hi = (row[p >> 3] >> (7 - (p & 7))) & 1;
        const uint8_t lo = (p + 1 < n) ? ((row[(p + 1) >> 3] >> (7 - ((p + 1) & 7))) & 1) : 0;
        row[j] = uint8_t((hi << 4) | lo);
    }
}

void rc_4_from_8(uint8_t* row, uint32_t n) {
    uint32_t j = 0;
    // Keeps the high nibble of each index, so 0x3A and 0x7C pack to 0x37. Running forward is right
    // here because the byte written never lies ahead of the bytes still to be read.
    for (; 2 * j + 1 < n; ++j) row[j] = uint8_t((row[2 * j] & 0xF0) | (row[2 * j + 1] >> 4));
    if (n & 1) row[j] = uint8_t(row[2 * j] & 0xF0);
}

void rc_8_from_1(uint8_t* row, uint32_t n) {
    // The results are the indices 0 and 1, not scaled to black and white.
    for (uint32_t i = n; i-- > 0;) row[i] = (row[i >> 3] >> (7 - (i & 7))) & 1;
}

void rc_8_from_4(uint8_t* row, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
        // The nibble value is kept as the index, so this does not undo rc_4_from_8: 0x3A goes to 3
        // and comes back as 3.
        const uint8_t b = row[i >> 1];
        row[i] = (i & 1) ? uint8_t(b & 0x0F) : uint8_t(b >> 4);
    }
}

// ---- pixel sizes -----------------------------------------------------------


void rc_1_to_2(uint8_t* r, uint32_t n) {
    // Multiplying by 1057 = 1 + 32 + 1024 puts the 5-bit grey into all three fields. Grey 200
    // becomes 25, then 26425; the largest result is 31 x 1057 = 32767, so the top bit stays 0.
    for (uint32_t i = n; i-- > 0;) store_u16le(r + 2 * i, uint16_t(uint32_t(r[i] / 8) * 1057));
}
// Grey to 3 or 4 bytes; a fourth byte is 0.
template <int Dst>
void rc_1_to_n(uint8_t* r, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
        // Saved first, because for pixel 0 the output starts on the grey byte itself.
        const uint8_t g = r[i];
        r[Dst * i] = r[Dst * i + 1] = r[Dst * i + 2] = g;
        if (Dst == 4) r[Dst * i + 3] = 0;
    }
}
void rc_2_to_1(uint8_t* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = load_u16le(r + 2 * i);
        // The mean of the three fields, rounded up by the + 2, then scaled by 8. Full white
        // therefore gives 248, not 255, and a single field of 1 gives 8.
        r[i] = uint8_t(((w & 31) + ((w >> 5) & 31) + ((w >> 10) & 31) + 2) / 3 * 8);
    }
}
template <int Dst>
void rc_2_to_n(uint8_t* r, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
        // The whole word is read before any byte is stored, since the wider pixel can overlap it.
        const uint32_t w = load_u16le(r + 2 * i);
        r[Dst * i] = widen_5_to_8(w & 31);
        r[Dst * i + 1] = widen_5_to_8((w >> 5) & 31);
        r[Dst * i + 2] = widen_5_to_8((w >> 10) & 31);
        if (Dst == 4) r[Dst * i + 3] = 0;
    }
}
template <int Src>
void rc_to_1(uint8_t* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = r + Src * i;
        // An unweighted mean, rounded up: 10, 10, 11 gives 33 / 3 = 11. The largest sum, 767,
        // still gives 255. A fourth byte is ignored.
        r[i] = uint8_t((uint32_t(p[0]) + p[1] + p[2] + 2) / 3);
    }
}
template <int Src>
void rc_to_2(uint8_t* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = r + Src * i;
        // Drops the low three bits of each byte: 255, 128, 8 become the fields 31, 16 and 1, word
        // 1567.
        uint32_t w = uint32_t(p[0] >> 3) | (uint32_t(p[1] >> 3) << 5) | (uint32_t(p[2] >> 3) << 10);
        // The top bit of the fourth byte survives as bit 15 of the word.
        if (Src == 4) w |= uint32_t(p[3] & 0x80) << 8;
        store_u16le(r + 2 * i, uint16_t(w));
    }
}
void rc_3_to_4(uint8_t* r, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
        // All three bytes are taken before the first store: pixel 1 is read from bytes 3 to 5 but
        // written to 4 to 7, so storing directly would destroy its second byte.
        const uint8_t c0 = r[3 * i], c1 = r[3 * i + 1], c2 = r[3 * i + 2];
        r[4 * i] = c0;
        r[4 * i + 1] = c1;
        r[4 * i + 2] = c2;
        r[4 * i + 3] = 0;
    }
}
void rc_4_to_3(uint8_t* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        // No temporaries are needed going forward, as each target byte lies at or before its
        // source byte.
        r[3 * i] = r[4 * i];
        r[3 * i + 1] = r[4 * i + 1];
        r[3 * i + 2] = r[4 * i + 2];
    }
}

// The count passed to a converter is in pixels, not bytes; the caller provides room for the larger
// form.
typedef void (*RowFn)(uint8_t*, uint32_t);

// [source - 1][target - 1]; null for equal sizes.
const RowFn kPixelFormat[4][4] = {
    {nullptr, rc_1_to_2, rc_1_to_n<3>, rc_1_to_n<4>},
    {rc_2_to_1, nullptr, rc_2_to_n<3>, rc_2_to_n<4>},
    {rc_to_1<3>, rc_to_2<3>, nullptr, rc_3_to_4},
    {rc_to_1<4>, rc_to_2<4>, rc_4_to_3, nullptr},
};

}  // namespace

void ConvertRowDepth(uint8_t* row, int16_t targetBits, int16_t sourceBits, uint32_t pixelCount) {
    RowFn fn = nullptr;
    // Both depths form one key, such as 4 x 16 + 8 = 72 for 8 bits down to 4. Source depths below
    // 16 keep the keys distinct.
    switch (targetBits * 16 + sourceBits) {
        case 1 * 16 + 4: fn = rc_1_from_4; break;
        case 1 * 16 + 8: fn = rc_1_from_8; break;
        case 4 * 16 + 1: fn = rc_4_from_1; break;
        case 4 * 16 + 8: fn = rc_4_from_8; break;
        case 8 * 16 + 1: fn = rc_8_from_1; break;
        case 8 * 16 + 4: fn = rc_8_from_4; break;
        default: return;
    }
    fn(row, pixelCount);
}

int32_t ConvertPixelFormat(uint8_t* row, uint32_t pixelCount, int16_t sourceBytes, int16_t targetBytes) {
    if (sourceBytes < 1 || sourceBytes > 4 || targetBytes < 1 || targetBytes > 4)
        return int32_t(pixelCount * uint32_t(sourceBytes > 0 ? sourceBytes : 0));
    // The sizes index the table directly, so the range test above must come first. Equal sizes
    // find a null entry and only the length is computed.
    const RowFn fn = kPixelFormat[sourceBytes - 1][targetBytes - 1];
    if (fn) fn(row, pixelCount);
    return int32_t(pixelCount * uint32_t(targetBytes));
}

void CopyPackedPixel(uint8_t* destination, uint32_t destinationBit, const uint8_t* source,
                     uint32_t sourceBit, int16_t bits) {
    if (bits == 1) {
        uint8_t* d = destination + (destinationBit >> 3);
        const uint8_t mask = uint8_t(0x80 >> (destinationBit & 7));
        // The first pixel of a byte clears it, so bits after the last pixel of a row end up 0.
        if ((destinationBit & 7) == 0) *d = 0;
        if (source[sourceBit >> 3] & (0x80 >> (sourceBit & 7)))
            *d |= mask;
        else
            *d &= uint8_t(~mask);
    } else if (bits == 4) {
        const uint8_t s = source[sourceBit >> 3];
        // At 4 bits, pixel 3 has bit position 12: byte 1, low nibble.
        const uint8_t v = (sourceBit & 7) == 0 ? uint8_t(s >> 4) : uint8_t(s & 0x0F);
        uint8_t* d = destination + (destinationBit >> 3);
        if ((destinationBit & 7) == 0)
            *d = uint8_t(v << 4);
        else
            *d |= v;
    }
}

int16_t IsGreyPalette(const void* table, uint16_t count, int16_t entryKind) {
    const uint8_t* p = static_cast<const uint8_t*>(table);
    const uint32_t step = entryKind == 1 ? 4 : 3;
    // An empty palette counts as grey. Only the first three bytes of an entry are compared, and
    // the first coloured entry ends the search.
    for (uint32_t i = 0; i < count; ++i, p += step)
        if (p[0] != p[1] || p[1] != p[2]) return 0;
    return 1;
}

void GetPaletteTriple(const uint8_t* table, uint16_t index, uint8_t* out, int16_t order) {
    const uint8_t* p = table + 3u * index;
    if (order) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    } else {
        // The output must not be the table entry itself: the first store would overwrite the byte
        // that the last one reads.
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
    }
}

void MoveHugeMemory(void* destination, const void* source, uint32_t count) {
    std::memmove(destination, source, count);
}
