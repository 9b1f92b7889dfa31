// TIFF reading: first directory, strips, and the uncompressed, PackBits and LZW loaders.
#include "imagelib/tiffread.h"

#include "imagelib/rowsink.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/direct.h"
#include "imagelib/fileio.h"
#include "imagelib/packbits.h"
#include "imagelib/tifflzw.h"
#include "imagelib/ccitt.h"

namespace {

// Entry types that ReadTiffDirectory accepts; entries of any other type are skipped, so the
// defaults for their tags stay in place. A SHORT takes 2 bytes and a LONG 4. RATIONAL gets past
// the type test but is refused for strip tables and for lists of sample depths.
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint32_t kMaxStrips = 65534;        // the table holds count + 1 16-bit-counted entries
// Size of the stack array that receives a list of sample depths, so a longer list has to be
// refused before it is read.
constexpr uint32_t kMaxSampleValues = 16;
constexpr uint32_t kPackBitsChunk = 16384;
constexpr uint32_t kStripWindow = 32768;   // compressed strips read together, when back to back

constexpr uint16_t COMPRESSION_NONE = 1;
constexpr uint16_t COMPRESSION_CCITT_RLE = 2;
constexpr uint16_t COMPRESSION_LZW = 5;
constexpr uint16_t COMPRESSION_PACKBITS = 32773;

// Any order byte other than 'I' is read as big-endian; ReadTiffHeader has already refused
// everything but 'I' and 'M'.
uint16_t tiff_u16(const uint8_t* p, uint8_t order) { return order == 'I' ? load_u16le(p) : load_u16be(p); }
uint32_t tiff_u32(const uint8_t* p, uint8_t order) { return order == 'I' ? load_u32le(p) : load_u32be(p); }

// A failed _lread returns HFILE_ERROR, which as a UINT is far larger than the sizes asked for
// here, so one comparison catches both errors and short reads.
bool tiff_read_exact(HFILE file, void* buffer, uint32_t n) {
    UINT got = _lread(file, buffer, n);
    return got == n;
}

bool tiff_seek(HFILE file, uint32_t offset) {
    // _llseek takes a signed offset, so a value above INT32_MAX would turn negative. It is refused
    // before the cast.
    if (offset > uint32_t(INT32_MAX)) return false;
    return _llseek(file, LONG(offset), 0) == LONG(offset);
}

// Reads count SHORT or LONG values of an entry, inline when they fit the value field.
bool tiff_read_values(HFILE file, uint8_t order, uint16_t type, uint32_t count, const uint8_t* field,
                      uint32_t* out) {
    const uint32_t size = type == kTypeShort ? 2 : 4;
    const uint32_t bytes = count * size;   // count is bounded by the callers
    uint8_t inlineBytes[4];
    const uint8_t* src = field;
    uint8_t* block = nullptr;
    // The value field has 4 bytes: two SHORTs or one LONG fit in it, and anything longer is stored
    // elsewhere with its file offset in the field. Three SHORTs need 6 bytes, so they take this
    // path, which moves the file pointer.
    if (bytes > 4) {
        block = static_cast<uint8_t*>(AllocFar(bytes));
        if (block == nullptr) return false;
        if (!tiff_seek(file, tiff_u32(field, order)) || !tiff_read_exact(file, block, bytes)) {
            FreeFar(block);
            return false;
        }
        src = block;
    } else {
        std::memcpy(inlineBytes, field, 4);
        src = inlineBytes;
    }
    // Inline SHORTs lie at the start of the field in either byte order, so the same indexing
    // serves the inline copy and the block.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = size == 2 ? tiff_u16(src + 2 * i, order) : tiff_u32(src + 4 * i, order);
    if (block) FreeFar(block);
    return true;
}

// A strip table of count + 1 entries ending in 0.
bool tiff_read_table(HFILE file, uint8_t order, uint16_t type, uint32_t count, const uint8_t* field,
                     uint32_t** table) {
    // The upper limit keeps the later strip count within 16 bits and the allocation small: 65534
    // entries plus the terminator take 262140 bytes.
    if (count == 0 || count > kMaxStrips || type == kTypeRational) return false;
    if (*table) FreeFar(*table);   // a later entry overrides an earlier one
    *table = static_cast<uint32_t*>(AllocFar((count + 1) * 4));
    if (*table == nullptr) return false;
    if (!tiff_read_values(file, order, type, count, field, *table)) {
        // The pointer is cleared along with the memory, because the caller reacts to false by
        // calling FreeTiffInfo, which would otherwise free the table a second time.
        FreeFar(*table);
        *table = nullptr;
        return false;
    }
    (*table)[count] = 0;
    return true;
}

// Counts entries up to the first 0, so the table must have its terminator. A null table has length
// 0.
uint32_t tiff_table_length(const uint32_t* table) {
    uint32_t n = 0;
    if (table)
        while (table[n] != 0) ++n;
    return n;
}

}  // namespace

// A stored 0 and a short read give the same result, so a caller that must tell them apart needs
// another check.
uint16_t ReadTiffShort(HFILE file, uint8_t byteOrder) {
    uint8_t b[2];
    if (!tiff_read_exact(file, b, 2)) return 0;
    return tiff_u16(b, byteOrder);
}

uint32_t ReadTiffLong(HFILE file, uint8_t byteOrder) {
    uint8_t b[4];
    if (!tiff_read_exact(file, b, 4)) return 0;
    return tiff_u32(b, byteOrder);
}

// Reads from the current file position, so the file must be at its start. The directory offset, by
// contrast, is taken from the beginning of the file.
bool ReadTiffHeader(HFILE file, TiffHeaderInfo* header) {
    uint8_t b[8];
    if (!tiff_read_exact(file, b, 8)) return false;
    // Both order bytes must agree, and they have to be checked first because the version and the
    // offset can't be read without knowing the order.
    if (b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return false;
    header->byteOrder = b[0];
    header->version = tiff_u16(b + 2, header->byteOrder);
    if (header->version != 42) return false;
    header->firstDirectory = tiff_u32(b + 4, header->byteOrder);
    if (!tiff_seek(file, header->firstDirectory)) return false;
    uint8_t c[2];
    if (!tiff_read_exact(file, c, 2)) return false;
    header->entryCount = tiff_u16(c, header->byteOrder);
    return true;
}

// Clearing the pointers makes a second call harmless. tiff_read also sets them to null itself when
// it hands the tables to a direct source.
void FreeTiffInfo(TiffInfo* info) {
    if (info->stripOffsets) FreeFar(info->stripOffsets);
    if (info->stripByteCounts) FreeFar(info->stripByteCounts);
    info->stripOffsets = nullptr;
    info->stripByteCounts = nullptr;
}

uint32_t TiffFileRowBytes(uint16_t width, int16_t bits) {
    // Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes, and 13 pixels of 4
    // bits give (52 + 7) / 8 = 7. The product is formed in 64 bits so it can't wrap, and a
    // negative depth counts as 0.
    return uint32_t((uint64_t(width) * uint32_t(bits < 0 ? 0 : bits) + 7) / 8);
}

bool ReadTiffDirectory(HFILE file, const TiffHeaderInfo* header, TiffInfo* info) {
    // Zeroing comes first so that both table pointers are null: tiff_read_table frees a non-null
    // table before replacing it, and the failure paths free whatever is set.
    std::memset(info, 0, sizeof *info);
    info->width = 640;
    info->height = 350;
    info->bitsPerPixel = 1;   // TIFF 6.0 default; bilevel files often omit the tag
    info->bitsPerSample = 1;
    info->compression = 1;
    info->samplesPerPixel = 1;
    info->rowsPerStrip = 0xFFFF;
    info->photometric = -1;
    info->rowOrder = ROW_ORDER_TOP_DOWN;
    info->predictor = 1;
    info->planarConfig = 1;
    const uint8_t order = header->byteOrder;

    const uint32_t entryBytes = uint32_t(header->entryCount) * 12;
    uint8_t* entries = nullptr;
    if (entryBytes) {
        entries = static_cast<uint8_t*>(AllocFar(entryBytes));
        if (entries == nullptr) return false;
        // The entries start 2 bytes into the directory, after the entry count. Reading them as one
        // block lets the loop below seek elsewhere for long values without losing its place.
        if (!tiff_seek(file, header->firstDirectory + 2) || !tiff_read_exact(file, entries, entryBytes)) {
            FreeFar(entries);
            return false;
        }
    }
    bool ok = true;
    bool haveCounts = false;
    uint32_t offsetCount = 0, byteCountCount = 0;
    // A break inside the switch leaves the switch but not the loop, so failures set ok to false
    // and this condition stops the scan. Cleanup then happens once, after the loop.
    for (uint16_t i = 0; i < header->entryCount && ok; ++i) {
        ByteCursor c = MakeCursor(entries + uint32_t(i) * 12, 12);
        uint8_t raw[12];
        read_bytes(&c, raw, 12);
        const uint16_t tag = tiff_u16(raw, order);
        const uint16_t type = tiff_u16(raw + 2, order);
        const uint32_t count = tiff_u32(raw + 4, order);
        const uint8_t* field = raw + 8;
        if (type != kTypeShort && type != kTypeLong && type != kTypeRational) continue;
        // A SHORT sits in the first two bytes of the field. With 'M' order the bytes 00 05 00 00
        // are 5 as a SHORT but 327680 as a LONG, so the type decides how the field is read.
        const uint32_t value = type == kTypeShort ? tiff_u16(field, order) : tiff_u32(field, order);
        // Saturates instead of truncating, so that 65537 becomes 65535 and not a plausible 1.
        const uint16_t value16 = value > 0xFFFF ? 0xFFFF : uint16_t(value);
        switch (tag) {
        case 256:
        case 257:
            if (value > 0xFFFF) ok = false;
            else if (tag == 256) info->width = uint16_t(value);
            else info->height = uint16_t(value);
            break;
        case 258:
            if (count == 1) {
                info->bitsPerPixel = int16_t(value16);
                info->bitsPerSample = int16_t(value16);
            } else if (count == 0) {
                info->bitsPerPixel = 24;
                info->bitsPerSample = 8;
            } else if (count > kMaxSampleValues || type == kTypeRational) {
                ok = false;
            } else {
                uint32_t v[kMaxSampleValues];
                if (!tiff_read_values(file, order, type, count, field, v)) { ok = false; break; }
                uint32_t sum = 0;
                bool same = true;
                for (uint32_t k = 0; k < count; ++k) {
                    // Each depth is capped at 255 before it is added, so 16 samples sum to at most
                    // 4080 and fit an int16_t.
                    sum += v[k] > 255 ? 255 : v[k];
                    same = same && v[k] == v[0];
                }
                // Depths 5, 5, 5 sum to 15 but a pixel occupies 16 bits in the file, so the pixel
                // depth becomes 16. bitsPerSample stays 5, which is how tiff_check_geometry
                // recognises this layout.
                if (sum == 15) sum = 16;
                info->bitsPerPixel = int16_t(sum);
                // Holds the common depth when all samples agree, and 0 when they differ: 8, 8, 8
                // gives 8, while 5, 6, 5 gives 0.
                info->bitsPerSample = same ? int16_t(v[0] > 255 ? 255 : v[0]) : 0;
            }
            break;
        case 259: info->compression = value16; break;
        case 262: info->photometric = int16_t(value16); break;
        case 273:
        case 279:
            if (!tiff_read_table(file, order, type, count, field, tag == 273 ? &info->stripOffsets : &info->stripByteCounts)) {
                ok = false;
                break;
            }
            if (tag == 273) offsetCount = count;
            else { byteCountCount = count; haveCounts = true; }
            break;
        case 274: {
            // Just the vertical direction is taken from the orientation: values 1, 2, 5 and 6 give
            // top-down rows and all others bottom-up. Columns are not mirrored or exchanged.
            const bool top = value == 1 || value == 2 || value == 5 || value == 6;
            info->rowOrder = top ? ROW_ORDER_TOP_DOWN : ROW_ORDER_BOTTOM_UP;
            break;
        }
        case 277: info->samplesPerPixel = int16_t(value16 > 255 ? 255 : value16); break;
        case 278: info->rowsPerStrip = value16; break;   // larger values saturate
        case 284: info->planarConfig = int16_t(value16); break;
        case 317: info->predictor = int16_t(value16); break;
        case 320:
            info->colorMapOffset = type == kTypeShort && count * 2 <= 4 ? 0 : tiff_u32(field, order);
            info->colorMapCount = count > 0xFFFF ? 0xFFFF : uint16_t(count);
            // The count covers three channels, so 768 values make 256 colours. This is also the
            // distance between the red, green and blue parts of the map.
            info->colorMapEntries = int16_t(info->colorMapCount / 3);
            break;
        default: break;
        }
    }
    if (entries) FreeFar(entries);
    if (!ok) {
        FreeTiffInfo(info);
        return false;
    }
    // Done after the loop because the samples-per-pixel entry may follow the depth entry. One
    // depth of 8 with 3 samples becomes 24; a listed 8, 8, 8 has already been summed to 24 and is
    // left alone.
    if (info->samplesPerPixel > 1 && info->bitsPerPixel <= 8)
        info->bitsPerPixel = int16_t(info->samplesPerPixel * info->bitsPerPixel);
    // Without StripByteCounts the image is one strip of the unpacked (byte-padded) size.
    if (!haveCounts) {
        // Two entries, one count and its terminator. No byte count entry was read, so there is no
        // earlier table to free here.
        info->stripByteCounts = static_cast<uint32_t*>(AllocFar(2 * 4));
        if (info->stripByteCounts == nullptr) {
            FreeTiffInfo(info);
            return false;
        }
        uint64_t size = uint64_t(TiffFileRowBytes(info->width, info->bitsPerPixel)) * info->height;
        info->stripByteCounts[0] = size > UINT32_MAX ? UINT32_MAX : uint32_t(size ? size : 1);
        info->stripByteCounts[1] = 0;
        byteCountCount = 1;
    }
    // Both tables end at the shorter one's length, so the cursors walk them together.
    uint32_t strips = offsetCount < byteCountCount ? offsetCount : byteCountCount;
    // Cutting both tables at the shorter length means that each offset before the terminator has a
    // byte count. With 10 offsets and 8 counts, entry 8 becomes 0 in both.
    if (info->stripOffsets) info->stripOffsets[strips] = 0;
    info->stripByteCounts[strips] = 0;
    // A zero offset ends the table early (no strip can lie on the header).
    uint32_t live = tiff_table_length(info->stripOffsets);
    info->stripCount = uint16_t(live < strips ? live : strips);
    return true;
}

uint32_t ReadTiffStripBytes(HFILE file, uint32_t* bytesLeft, const uint32_t** offsetCursor,
                            const uint32_t** countCursor, uint32_t n, void* buffer) {
    // A loop, since a strip may be empty or its seek may fail; both leave bytesLeft at 0 and go on
    // to the next strip. The cursors advance before the seek, so a bad offset is not tried again.
    // Start with bytesLeft at 0 to make the first call open the first strip.
    while (*bytesLeft == 0) {
        if (*offsetCursor == nullptr || **offsetCursor == 0) return 0;
        const uint32_t offset = **offsetCursor;
        *bytesLeft = **countCursor;
        ++*offsetCursor;
        ++*countCursor;
        if (!tiff_seek(file, offset)) *bytesLeft = 0;
    }
    // Reads stop at the strip's end, so a call may return less than n even in the middle of the
    // image, and callers that need a full row must loop. The file pointer carries the position
    // within a strip, so nothing else may move it between calls.
    uint32_t take = n < *bytesLeft ? n : *bytesLeft;
    UINT got = _lread(file, buffer, take);
    if (got == UINT(HFILE_ERROR)) got = 0;
    // A strip that ends early in the file is given up; the next call moves on.
    *bytesLeft = got < take ? 0 : *bytesLeft - got;
    return got;
}

// Each stored byte is the difference from its left neighbour, modulo 256: after 250, a stored 10
// gives 260, kept as 4. Every source byte is read before its destination is written, so both may
// be the same buffer.
void UndoHorizontalDifference8(uint16_t width, const uint8_t* source, uint8_t* destination) {
    if (width == 0) return;
    uint8_t prev = destination[0] = source[0];
    for (uint32_t i = 1; i < width; ++i) prev = destination[i] = uint8_t(prev + source[i]);
}

// The three channels run separately, each adding to the same channel of the pixel before it, hence
// the step of 3.
void UndoHorizontalDifference24(uint16_t width, const uint8_t* source, uint8_t* destination) {
    if (width == 0) return;
    uint8_t r = destination[0] = source[0];
    uint8_t g = destination[1] = source[1];
    uint8_t b = destination[2] = source[2];
    for (uint32_t i = 3; i < uint32_t(width) * 3; i += 3) {
        r = destination[i] = uint8_t(r + source[i]);
        g = destination[i + 1] = uint8_t(g + source[i + 1]);
        b = destination[i + 2] = uint8_t(b + source[i + 2]);
    }
}

// Adds each 5-bit field on its own, so a carry can't spill into the next one: 30 + 5 = 35 is kept
// as 3. Bit 15 comes out as 0 in every pixel. The words are read as little-endian whatever the
// byte order of the file.
void UndoHorizontalDifference16(uint16_t width, const uint8_t* source, uint8_t* destination) {
    if (width == 0) return;
    uint16_t prev = uint16_t(load_u16le(source) & 0x7FFF);
    store_u16le(destination, prev);
    for (uint32_t i = 1; i < width; ++i) {
        uint16_t d = load_u16le(source + 2 * i);
        uint16_t f0 = uint16_t(((prev & 31) + (d & 31)) & 31);
        uint16_t f1 = uint16_t((((prev >> 5) & 31) + ((d >> 5) & 31)) & 31);
        uint16_t f2 = uint16_t((((prev >> 10) & 31) + ((d >> 10) & 31)) & 31);
        prev = uint16_t(f0 | (f1 << 5) | (f2 << 10));
        store_u16le(destination + 2 * i, prev);
    }
}

namespace {

// Everything one load has acquired, so that tiff_end can release it from any point. It starts
// zeroed: a null pointer or false flag means not acquired yet, and for the file that role is
// played by HFILE_ERROR.
struct TiffLoad {
    HFILE file;
    BitmapHandle* handle;
    TiffHeaderInfo header;
    TiffInfo info;
    bool haveInfo;
    bool stored;
    bool locked;
    uint8_t* row;          // row buffer (file row, then stored)
    uint8_t* work;         // predictor output / PackBits chunk
    uint8_t* compressed;
    uint8_t* decoded;
    TiffLzwEntry* table;
    FaxDecoderState fax;   // Group 3 decode tables
};

// Every exit after the file is open goes through here, success included. It hands the code back,
// so callers can return its result directly.
int16_t tiff_end(TiffLoad* s, int16_t code) {
    if (s->row) FreeFar(s->row);
    if (s->work) FreeFar(s->work);
    if (s->compressed) FreeFar(s->compressed);
    if (s->decoded) FreeFar(s->decoded);
    FreeTiffLzwTables(s->table);
    if (s->fax.whiteTable) FreeFar(s->fax.whiteTable);
    if (s->fax.blackTable) FreeFar(s->fax.blackTable);
    if (s->haveInfo) FreeTiffInfo(&s->info);
    // The lock goes before the bitmap itself. The bitmap is freed just when this load allocated it
    // and failed; on code 1 it stays with the caller.
    if (s->locked) UnlockBitmap(s->handle);
    if (code != 1 && s->stored) FreeBitmap(s->handle);
    if (s->file != HFILE_ERROR) _lclose(s->file);
    return code;
}

// Compressed strips come through one window on the file, at least as large as the
// largest strip: a strip inside it needs no read, one outside refills it from its
// offset. Strips that lie back to back (one-row strips) so take one read per window.
struct TiffWindow {
    uint8_t* data;
    uint32_t size;       // capacity
    uint32_t start;      // file offset of data[0]
    uint32_t valid;      // bytes held
    int64_t filePos;     // file pointer after the last read, -1 when unknown
    uint32_t fileSize;
    uint16_t strip;      // the next strip
};

// Points *bytes at the next strip and returns how many of its bytes the file holds: a
// strip beyond the table or past the file's end, or one whose seek or read fails, has none.
uint32_t tiff_window_next(HFILE file, TiffWindow* w, const TiffInfo& info, const uint8_t** bytes) {
    *bytes = w->data;
    // Advances even when the strip turns out to be unusable, so one bad strip doesn't shift the
    // ones after it.
    const uint16_t strip = w->strip++;
    if (strip >= info.stripCount) return 0;
    const uint32_t offset = info.stripOffsets[strip], count = info.stripByteCounts[strip];
    const uint32_t fileSize = w->fileSize;
    if (offset >= fileSize) return 0;
    const uint32_t room = fileSize - offset;
    const uint32_t need = count < room ? count : room;
    if (need == 0) return 0;
    // The comparisons are arranged as subtractions so that large offsets can't wrap. With a window
    // from 1000 holding 32768 bytes, a strip at 33500 has 268 bytes left in it; a 500-byte strip
    // there doesn't fit and causes a refill from 33500.
    if (offset >= w->start && offset - w->start <= w->valid && need <= w->valid - (offset - w->start)) {
        *bytes = w->data + (offset - w->start);
        return need;
    }
    // Emptied before the seek and read, so that after a failure no later strip is served from
    // stale bytes.
    w->valid = 0;
    w->start = offset;
    // The seek is skipped when the last read ended exactly at this offset, as it does when the
    // next strip begins where the window stopped.
    if (w->filePos != int64_t(offset) && !tiff_seek(file, offset)) {
        w->filePos = -1;
        return 0;
    }
    // A strip of a window or more is read alone: reading on would only be read again.
    uint32_t want = w->size < room ? w->size : room;
    if (need >= kStripWindow) want = need;
    UINT n = _lread(file, w->data, want);
    if (n == UINT(HFILE_ERROR)) n = 0;
    w->valid = n;
    // After a short or failed read the position is not relied on, and -1 forces a seek next time,
    // since it matches no offset.
    w->filePos = n == want ? int64_t(offset) + n : -1;
    return need < n ? need : n;
}

// The one place the loader knows which compressions it decodes.
int16_t tiff_check_compression(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_CCITT_RLE: return 1;
    default: return ERR_TIFF_COMPRESSION;
    }
}

// Runs before any buffer is sized, so the rest of the loader can count on at least one strip,
// interleaved samples and a depth of 1, 2, 4, 8, 16 or 24.
int16_t tiff_check_geometry(const TiffInfo& info) {
    if (info.stripOffsets == nullptr || info.stripCount == 0) return ERR_FORMAT;
    // With planar configuration 2 each sample has its own strips, while the row loop expects whole
    // pixels side by side.
    if (info.planarConfig == 2 && info.samplesPerPixel > 1) return ERR_FORMAT;
    const int16_t bits = info.bitsPerPixel;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24) return ERR_FORMAT;
    // 16 bits are 5-5-5 colour only; 16-bit grey or grey + alpha would be read as colour.
    if (bits == 16 && !(info.samplesPerPixel == 3 && info.bitsPerSample == 5)) return ERR_FORMAT;
    return CheckBitmapGeometry(info.width, info.height, bits);
}

// A colour map takes precedence over photometric. Without one, photometric 0, 1 or absent gives a
// grey ramp; anything else leaves the table black but still counts its full size. Meant for depths
// up to 8, where the table has at most 256 entries.
void tiff_build_colors(TiffLoad* s, const uint16_t* map) {
    BitmapHandle* h = s->handle;
    const TiffInfo& info = s->info;
    const int16_t bits = info.bitsPerPixel;
    std::memset(h->colorTable, 0, sizeof h->colorTable);
    uint16_t built = 0;
    const uint16_t maxEntries = uint16_t(1u << bits);
    if (map) {
        uint16_t n = uint16_t(info.colorMapEntries);
        if (n > maxEntries) n = maxEntries;
        for (uint16_t i = 0; i < n; ++i) {
            // Map values have 16 bits and the table 8, so the high byte is kept: 0xFFFF becomes
            // 255.
            h->colorTable[i].red = uint8_t(map[i] >> 8);
            h->colorTable[i].green = uint8_t(map[info.colorMapEntries + i] >> 8);
            h->colorTable[i].blue = uint8_t(map[2 * info.colorMapEntries + i] >> 8);
        }
        built = n;
    } else if (info.photometric == 0 || info.photometric == 1 || info.photometric < 0) {
        const bool whiteIsZero = info.photometric == 0;
        built = maxEntries;
        for (uint16_t i = 0; i < built; ++i) {
            uint8_t v;
            if (bits == 1) v = i ? 255 : 0;
            else if (bits == 2) v = uint8_t(i * 85);
            else if (bits == 4) v = uint8_t(8 + 16 * i);
            else v = uint8_t(i);
            if (whiteIsZero) v = bits == 4 ? uint8_t(247 - 16 * i) : uint8_t(255 - v);
            h->colorTable[i] = RgbQuad{v, v, v, 0};
        }
        h->flags |= BITMAP_GREY;
    }
    h->colorCount = built ? built : maxEntries;
}

// The first ColorMap: all reds, then greens, then blues, 16 bits each.
int16_t tiff_read_colormap(TiffLoad* s, uint16_t** map) {
    const uint32_t bytes = uint32_t(s->info.colorMapCount) * 2;
    *map = nullptr;
    if (bytes == 0) return 1;
    if (!tiff_seek(s->file, s->info.colorMapOffset)) return ERR_SEEK;
    auto* raw = static_cast<uint8_t*>(AllocFar(bytes));
    *map = static_cast<uint16_t*>(AllocFar(bytes));
    // Either allocation may have failed alone, so each is checked and freed separately. On success
    // the caller owns the map and must free it.
    if (raw == nullptr || *map == nullptr) {
        if (raw) FreeFar(raw);
        if (*map) FreeFar(*map);
        *map = nullptr;
        return ERR_NO_MEMORY;
    }
    const bool ok = tiff_read_exact(s->file, raw, bytes);
    for (uint32_t i = 0; ok && i < s->info.colorMapCount; ++i) (*map)[i] = tiff_u16(raw + 2 * i, s->header.byteOrder);
    FreeFar(raw);
    if (!ok) {
        FreeFar(*map);
        *map = nullptr;
        return ERR_READ;
    }
    return 1;
}

// 16-bit pixels: exchange the 5-bit fields at bits 0-4 and 10-14.
void tiff_swap_fields(uint8_t* row, uint16_t width) {
    for (uint32_t i = 0; i < width; ++i) {
        uint16_t w = load_u16le(row + 2 * i);
        // The mask 0x83E0 keeps bit 15 and the middle field in place while the outer fields trade
        // positions: 0x001F becomes 0x7C00 and the reverse.
        w = uint16_t((w & 0x83E0) | ((w & 31) << 10) | ((w >> 10) & 31));
        store_u16le(row + 2 * i, w);
    }
}

}  // namespace

namespace {

// Shared body of LoadTiffImage and ReadTiffRows. It validates the directory, sets up the handle
// and colours, then either hands the open file over for direct access or decodes row by row. Each
// row can go to the bitmap, to the sink, or to both. Returns 1 or an error code, or whatever the
// sink stopped with.
int16_t tiff_read(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                  int16_t y, ReaderRowSink sink, void* user) {
    if (name == nullptr) return ERR_NO_NAME;
    TiffLoad s{};
    s.handle = handle;
    s.file = OpenFileMode(name, 0x8000, 0x100);
    if (s.file == HFILE_ERROR) return ERR_OPEN;
    if (!ReadTiffHeader(s.file, &s.header) || !ReadTiffDirectory(s.file, &s.header, &s.info))
        return tiff_end(&s, ERR_FORMAT);
    s.haveInfo = true;
    TiffInfo& info = s.info;
    int16_t r = tiff_check_compression(info.compression);
    if (r != 1) return tiff_end(&s, r);
    r = tiff_check_geometry(info);
    if (r != 1) return tiff_end(&s, r);

    const int16_t bits = info.bitsPerPixel;
    const uint16_t width = info.width, height = info.height;
    const uint32_t fileRow = TiffFileRowBytes(width, bits);
    // Leaves the file pointer at the end. That does no harm, because the colour map and strip
    // reads below seek before they read.
    LONG fileSize = _llseek(s.file, 0, 2);
    if (fileSize < 0) fileSize = 0;
    // A strip cannot hold more than the file has behind its offset.
    uint32_t largest = 0;
    for (uint16_t i = 0; i < info.stripCount; ++i) {
        uint32_t off = info.stripOffsets[i];
        uint32_t room = off < uint32_t(fileSize) ? uint32_t(fileSize) - off : 0;
        // Limits a damaged count before it becomes a buffer size: a count of 4294967295 at offset
        // 8 of a 10000-byte file is taken as 9992.
        uint32_t count = info.stripByteCounts[i] < room ? info.stripByteCounts[i] : room;
        if (count > largest) largest = count;
    }

    InitBitmapHandle(handle, int16_t(width), int16_t(height), bits);
    direct_clear_slots(handle);   // if direct mode is refused below, FreeBitmap sees no stale slots
    handle->rowOrder = info.rowOrder;
    // After the field exchange blue is in bits 0-4, the library's BGR 16-bit layout.
    handle->colorOrder = bits == 16 ? COLOR_ORDER_BGR : COLOR_ORDER_RGB;
    handle->sourceFormat = FORMAT_TIFF;
    handle->xPosition = x;
    handle->yPosition = y;
    const bool store = (loadFlags & LOAD_STORE_ROWS) != 0;
    if (store) {
        r = AllocateBitmap(handle, storageKind);
        if (r != 1) return tiff_end(&s, r);
        // Set after the allocation has succeeded, so tiff_end doesn't free a bitmap that was not
        // obtained.
        s.stored = true;
        s.locked = LockBitmap(handle) != 0;
    }

    if (bits <= 8) {
        uint16_t* map = nullptr;
        r = info.colorMapCount ? tiff_read_colormap(&s, &map) : 1;
        if (r != 1) return tiff_end(&s, r);
        tiff_build_colors(&s, map);
        if (map) FreeFar(map);
    }

    if (handle->flags & BITMAP_DIRECT) {
        // Only uncompressed strips can be read at a byte position.
        if (info.compression != COMPRESSION_NONE) return tiff_end(&s, ERR_TOO_FEW_BITS);
        auto* data = static_cast<TiffDirectData*>(AllocFar(sizeof(TiffDirectData)));
        if (data == nullptr) return tiff_end(&s, ERR_NO_MEMORY);   // FreeBitmap drops the cache
        data->compression = info.compression;
        data->position = 0;
        data->stripOffsets = info.stripOffsets;
        data->stripByteCounts = info.stripByteCounts;
        // The tables now belong to the direct data. Clearing them here keeps the FreeTiffInfo call
        // in tiff_end from releasing memory the handle still uses.
        info.stripOffsets = nullptr;
        info.stripByteCounts = nullptr;
        if (s.locked) UnlockBitmap(handle);
        s.locked = false;
        InstallDirectSource(handle, s.file, TiffDirectOpen, TiffDirectRead, TiffDirectClose, data, uint16_t(fileRow));
        s.file = HFILE_ERROR;   // the handle owns it now
        return tiff_end(&s, 1);
    }
    // More than the 3 bytes per pixel of the deepest file row. The tail past the file row is
    // zeroed once and not written by the decoders, so it serves as zero padding for every row.
    const uint32_t rowSize = uint32_t(width) * 4 + 16;
    s.row = static_cast<uint8_t*>(AllocFar(rowSize));
    if (s.row == nullptr) return tiff_end(&s, ERR_NO_MEMORY);
    std::memset(s.row, 0, rowSize);

    const uint32_t* offsetCursor = info.stripOffsets;
    const uint32_t* countCursor = info.stripByteCounts;
    uint32_t bytesLeft = 0;
    // A missing, zero or oversized value means one strip for the whole image: the default 65535
    // with a height of 350 becomes 350. This also keeps the decoded strip buffer to the size of
    // the image.
    uint32_t rowsPerStrip = info.rowsPerStrip == 0 || info.rowsPerStrip > height ? height : info.rowsPerStrip;
    const uint32_t stripBytes = fileRow * rowsPerStrip;
    // The decoder state and the chunk position live outside the row loop, because a chunk of
    // compressed bytes usually ends in the middle of a row and may hold many rows.
    PackBitsState pack{};
    uint32_t chunkHave = 0, chunkAt = 0;
    // Starting at the full count makes the strip look used up, so row 0 decodes the first strip.
    uint32_t stripRow = rowsPerStrip;   // rows of the decoded strip handed out so far
    TiffWindow window{nullptr, 0, 0, 0, -1, uint32_t(fileSize), 0};

    if (info.compression == COMPRESSION_LZW) {
        s.decoded = static_cast<uint8_t*>(AllocFar(stripBytes + 10));
        if (info.predictor == 2) s.work = static_cast<uint8_t*>(AllocFar(fileRow + 10));
        if (s.decoded == nullptr || (info.predictor == 2 && s.work == nullptr) ||
            AllocTiffLzwTables(&s.table) != 1)
            return tiff_end(&s, ERR_NO_MEMORY);
    } else if (info.compression == COMPRESSION_CCITT_RLE) {
        if (bits != 1) return tiff_end(&s, ERR_TIFF_COMPRESSION);   // Group 3 rows are bi-level only
        s.decoded = static_cast<uint8_t*>(AllocFar(stripBytes ? stripBytes : 1));
        if (s.decoded == nullptr || InitFaxDecoder(&s.fax) != 1)
            return tiff_end(&s, ERR_NO_MEMORY);
    }
    if (info.compression == COMPRESSION_LZW || info.compression == COMPRESSION_CCITT_RLE) {
        const uint32_t fileBytes = uint32_t(fileSize);
        window.size = fileBytes < kStripWindow ? fileBytes : kStripWindow;
        // A strip must fit the window whole, since the decoders take it as one block. A 5000-byte
        // file gets a 5000-byte window; a 40000-byte strip raises it to 40000.
        if (window.size < largest) window.size = largest;
        s.compressed = static_cast<uint8_t*>(AllocFar(window.size ? window.size : 1));
        if (s.compressed == nullptr) return tiff_end(&s, ERR_NO_MEMORY);
        window.data = s.compressed;
    } else if (info.compression == COMPRESSION_PACKBITS) {
        s.work = static_cast<uint8_t*>(AllocFar(kPackBitsChunk));
        if (s.work == nullptr) return tiff_end(&s, ERR_NO_MEMORY);
    }

    for (uint32_t j = 0; j < height; ++j) {
        uint8_t* dst = s.row;
        uint32_t have = 0;
        switch (info.compression) {
        case COMPRESSION_NONE:
            while (have < fileRow) {
                uint32_t got = ReadTiffStripBytes(s.file, &bytesLeft, &offsetCursor, &countCursor, fileRow - have, dst + have);
                // Ends this row, not the image: the rest of the row is zeroed below, and the next
                // row asks for data again.
                if (got == 0) break;
                have += got;
            }
            break;
        case COMPRESSION_PACKBITS:
            while (have < fileRow) {
                if (chunkAt >= chunkHave) {
                    chunkHave = ReadTiffStripBytes(s.file, &bytesLeft, &offsetCursor, &countCursor, kPackBitsChunk, s.work);
                    chunkAt = 0;
                    if (chunkHave == 0) break;
                }
                uint32_t written = 0;
                // Returns the compressed bytes consumed, while written receives the bytes
                // produced. The output limit is what is left of this row, so a run can't write
                // beyond it.
                chunkAt += DecodePackBits(dst + have, fileRow - have, s.work + chunkAt, chunkHave - chunkAt, &pack, &written);
                have += written;
            }
            break;
        case COMPRESSION_CCITT_RLE:
            if (stripRow >= rowsPerStrip) {
                // Next strip; a missing, short or undecodable one gives zero rows.
                const uint8_t* bytes;
                const uint32_t got = tiff_window_next(s.file, &window, info, &bytes);
                s.fax.compressed = bytes;
                s.fax.compressedBytes = got;
                s.fax.decoded = s.decoded;
                s.fax.rowBytes = uint16_t(fileRow);
                s.fax.width = int16_t(width);
                // The last strip may be shorter: with a height of 100 and 64 rows per strip, the
                // second one is decoded for 36 rows.
                uint32_t rows = rowsPerStrip < height - j ? rowsPerStrip : height - j;
                if (DecodeFaxRows(&s.fax, int16_t(rows)) != 1) std::memset(s.decoded, 0, stripBytes);
                stripRow = 0;
            }
            std::memcpy(dst, s.decoded + stripRow * fileRow, fileRow);
            ++stripRow;
            have = fileRow;
            break;
        case COMPRESSION_LZW:
            if (stripRow >= rowsPerStrip) {
                // Next strip: a missing or failed one decodes to zeros.
                const uint8_t* bytes;
                const uint32_t got = tiff_window_next(s.file, &window, info, &bytes);
                DecodeTiffLzwStrip(bytes, got, s.table, stripBytes, s.decoded);
                stripRow = 0;
            }
            {
                const uint8_t* src = s.decoded + stripRow * fileRow;
                ++stripRow;
                // Differences are undone per row, as each row starts afresh. Depths of 1, 2 and 4
                // bits are passed on as decoded, whatever the predictor says.
                if (info.predictor == 2 && (bits == 8 || bits == 16 || bits == 24)) {
                    if (bits == 8) UndoHorizontalDifference8(width, src, s.work);
                    else if (bits == 16) UndoHorizontalDifference16(width, src, s.work);
                    else UndoHorizontalDifference24(width, src, s.work);
                    src = s.work;
                }
                // Whole rows of the decoded strip are stored as they are; others are padded with zeros.
                if (handle->rowBytes == fileRow && bits != 16) dst = const_cast<uint8_t*>(src);
                else std::memcpy(dst, src, fileRow);
                have = fileRow;
            }
            break;
        }
        // Bytes the file did not deliver are zero, never left from an earlier row.
        if (have < fileRow) std::memset(dst + have, 0, fileRow - have);
        // Comes before storing and the sink, so both receive the field order announced in the
        // handle's colorOrder.
        if (bits == 16) tiff_swap_fields(dst, width);
        if (store) {
            int32_t put = PutBitmapRow(handle, dst, int16_t(j), handle->rowBytes);
            if (put < 0) return tiff_end(&s, int16_t(put));
        }
        if (sink) {
            // dst points into a buffer that is reused for later rows and freed at the end, so a
            // sink must copy what it wants to keep. Any result other than 1 stops the load and is
            // returned as it is.
            int16_t rc = sink(user, handle, dst, int16_t(j), 0);
            if (rc != 1) return tiff_end(&s, rc);
        }
    }
    return tiff_end(&s, 1);
}

}  // namespace

int16_t LoadTiffImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind,
                      int16_t x, int16_t y) {
    // With no sink, rows are kept just when loadFlags has LOAD_STORE_ROWS. Otherwise the call
    // still fills in the handle and its colours, and the decoded rows are dropped.
    return tiff_read(name, handle, loadFlags, storageKind, x, y, nullptr, nullptr);
}

int16_t ReadTiffRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user) {
    // Flags of 0 mean no bitmap is allocated, so the storage kind has no effect and the rows reach
    // the caller through the sink alone. The handle is filled in before the first row arrives.
    return tiff_read(name, handle, 0, STORAGE_MEMORY, 0, 0, sink, user);
}
