// TIFF LZW strip decoder: codes are read and expanded in one pass.
#include "imagelib/tifflzw.h"

#include <cstring>

#include "platform/kernel.h"

namespace {
// The 256 single-byte strings, with room for an 8-byte load at the last one.
struct LzwRoots {
    uint8_t bytes[256 + 8];
    constexpr LzwRoots() : bytes() {
        for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
    }
};
constexpr LzwRoots kRoots;
}  // namespace

int16_t AllocTiffLzwTables(TiffLzwEntry** table) {
    *table = static_cast<TiffLzwEntry*>(AllocFar(sizeof(TiffLzwEntry) * TIFF_LZW_TABLE_SIZE));
    if (*table == nullptr) return -1;
    for (int i = 0; i < 256; ++i) (*table)[i] = TiffLzwEntry{kRoots.bytes + i, 1};
    return 1;
}

void FreeTiffLzwTables(TiffLzwEntry* table) {
    if (table) FreeFar(table);
}

uint16_t MakeLowBitMask(uint16_t n) { return n >= 16 ? 0xFFFF : uint16_t((1u << n) - 1); }

namespace {

// Most-significant-bit-first code reader.
struct LzwBits {
    const uint8_t* p;
    uint32_t left;
    uint64_t buffer;
    uint32_t count;
};

inline bool lzw_get(LzwBits* b, uint32_t width, uint32_t mask, uint32_t* code) {
    if (b->count < width) {
        if (b->left >= 4) {
            b->buffer = (b->buffer << 32) | (uint32_t(b->p[0]) << 24) | (uint32_t(b->p[1]) << 16) |
                        (uint32_t(b->p[2]) << 8) | b->p[3];
            b->p += 4;
            b->left -= 4;
            b->count += 32;
        } else {
            while (b->left > 0 && b->count <= 56) {
                b->buffer = (b->buffer << 8) | *b->p++;
                --b->left;
                b->count += 8;
            }
            if (b->count < width) return false;   // data ends without End: keep what came
        }
    }
    b->count -= width;
    *code = uint32_t(b->buffer >> b->count) & mask;
    return true;
}

int16_t lzw_decode(const uint8_t* compressed, uint32_t compressedBytes, TiffLzwEntry* table, uint32_t stripBytes,
                   uint8_t* output, uint32_t* produced) {
    LzwBits bits{compressed, compressedBytes, 0, 0};
    uint32_t width = 9, mask = 511, grow = 512;
    uint32_t out = 0;
    uint32_t next = 258;
    uint32_t prevPos = 0, prevLen = 0;   // the previous code's string in the output
    uint32_t code;
    *produced = 0;
    if (!lzw_get(&bits, width, mask, &code) || code != TIFF_LZW_CLEAR) return 0;
    for (;;) {
        if (code - TIFF_LZW_CLEAR < 2) {
            if (code == TIFF_LZW_END) break;
            // After Clear: 9-bit codes again, and one single byte that adds no entry.
            width = 9;
            mask = 511;
            grow = 512;
            next = 258;
            if (!lzw_get(&bits, width, mask, &code) || code == TIFF_LZW_END) break;
            if (code == TIFF_LZW_CLEAR) continue;
            if (code > 255 || out >= stripBytes) return *produced = out, 0;
            output[out] = uint8_t(code);
            prevPos = out;
            prevLen = 1;
            out += 1;
            if (!lzw_get(&bits, width, mask, &code)) break;
            continue;
        }
        uint32_t len;
        uint8_t* dst = output + out;
        if (code < next) {
            // A single byte or an older string: it lies wholly before out.
            const TiffLzwEntry e = table[code];
            len = e.length;
            if (len <= 8 && stripBytes - out >= 8) {
                uint64_t v;   // loaded before storing; bytes past len are rewritten later
                std::memcpy(&v, e.data, 8);
                std::memcpy(dst, &v, 8);
            } else if (len <= stripBytes - out) {
                std::memcpy(dst, e.data, len);
            } else {
                return *produced = out, 0;
            }
        } else if (code == next) {
            // The previous string plus its own first byte: a forward copy overlapping by one.
            len = prevLen + 1;
            if (len > stripBytes - out) return *produced = out, 0;
            const uint8_t* src = output + prevPos;
            for (uint32_t k = 0; k < len; ++k) dst[k] = src[k];
        } else {
            return *produced = out, 0;
        }
        if (next >= TIFF_LZW_TABLE_SIZE) return *produced = out, 0;   // only Clear or End may follow a full table
        table[next] = TiffLzwEntry{output + prevPos, prevLen + 1};
        ++next;
        // The code counter runs one ahead of the table: widths grow one code early (TIFF 6.0).
        if (next + 1 == grow && width < 12) {
            ++width;
            mask = MakeLowBitMask(uint16_t(width));
            grow <<= 1;
        }
        prevPos = out;
        prevLen = len;
        out += len;
        if (!lzw_get(&bits, width, mask, &code)) break;
    }
    *produced = out;
    return 1;
}

}  // namespace

int16_t DecodeTiffLzwStrip(const uint8_t* compressed, uint32_t compressedBytes, TiffLzwEntry* table,
                           uint32_t stripBytes, uint8_t* output) {
    uint32_t produced = 0;
    int16_t ok = lzw_decode(compressed, compressedBytes, table, stripBytes, output, &produced);
    if (produced < stripBytes) std::memset(output + produced, 0, stripBytes - produced);
    return ok;
}
