// GIF reader (first image, 87a or 89a, interlaced or not) and GIF87a writer, with the
// variable-width LZW decoder and the classic hashing LZW encoder.
#include "imagelib/gif.h"

#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/fmtrows.h"
#include "imagelib/internal/fmtrows.h"
#include "imagelib/rowconv.h"
#include "imagelib/palette.h"
#include "imagelib/probe.h"
#include "imagelib/readbuf.h"
#include "platform/user.h"

namespace {

// ---- decoder state ---------------------------------------------------------------

constexpr int16_t kGifEnd = -2;
// Both stop values are negative, so DecodeGifLzw can return them through the same int16_t as a
// pixel index of 0 to 255.
constexpr int16_t kGifExhausted = ERR_FORMAT;

// One decode's whole state. It persists between calls, so a string or a sub-block may be cut at
// any pixel or byte and resumed by the next call.
struct GifDecoder {
    HFILE file;
    GifLzwEntry* table;
    uint8_t* stack;
    uint16_t sp;              // pixels on the stack
    // For code size 8 these start as 256, 257, 258 and 512. Codes from nextFree upward have no
    // string yet, and limit is the nextFree value at which codes grow one bit wider.
    uint16_t clear, end, nextFree, limit;
    uint8_t codeSize, width;
    bool afterClear;          // the next code must be a root (start, or after Clear)
    uint16_t prev;
    uint8_t firstByte;
    int16_t status;           // 0 while decoding; kGifEnd or kGifExhausted once stopped
    // code reader
    uint32_t bits;
    uint8_t bitCount;
    bool terminator;          // the zero-length block (or the file's end) has been met
    uint16_t blockPos, blockLen;
    // A sub-block's length is one byte, so at most 255 bytes arrive here.
    uint8_t block[256];
};

// A single shared instance: only one GIF can be decoded at a time, and ReadGifDataBlock sets the
// terminator flag here whoever calls it.
GifDecoder s_dec;
// Length of each code's string, so that a string that fits the output is written in place.
uint16_t s_length[GIF_TABLE_ENTRIES];

// Refuses to read once the terminator is met, which keeps the decoder from running into whatever
// follows the image data. A block cut short still returns true for the bytes it has; the next call
// then fails.
inline bool gif_fill_block(GifDecoder* d) {
    if (d->terminator) return false;
    int16_t n = ReadGifDataBlock(d->file, d->block);
    d->blockPos = 0;
    d->blockLen = n > 0 ? uint16_t(n) : 0;
    return d->blockLen > 0;
}

// Bytes enter above the bits still held, and codes leave from the bottom. With width 9, the bytes
// 00 01 give 0x100, so code 256, and 7 bits stay for the next code. At most 11 bits are held when
// a byte is added, so the 32-bit accumulator cannot overflow.
inline int32_t gif_read_code(GifDecoder* d, uint8_t width) {
    while (d->bitCount < width) {
        if (d->blockPos >= d->blockLen && !gif_fill_block(d)) return kGifExhausted;
        d->bits |= uint32_t(d->block[d->blockPos++]) << d->bitCount;
        d->bitCount = uint8_t(d->bitCount + 8);
    }
    uint32_t code = d->bits & ((1u << width) - 1);
    d->bits >>= width;
    d->bitCount = uint8_t(d->bitCount - width);
    return int32_t(code);
}

// Forgets all strings without touching the table: old entries at or above nextFree are unreachable
// because gif_decode rejects codes beyond nextFree. The bit reader is left alone, since the codes
// after a Clear continue in the same bit stream.
void gif_reset_codes(GifDecoder* d) {
    d->width = uint8_t(d->codeSize + 1);
    d->limit = uint16_t(2 * d->clear);
    d->nextFree = uint16_t(d->clear + 2);
    d->sp = 0;
    d->afterClear = true;
}

int16_t gif_start(GifDecoder* d, HFILE file, int16_t size, GifLzwEntry* table, uint8_t* stack) {
    if (size < 1 || size > 8) return ERR_FORMAT;
    d->file = file;
    d->table = table;
    d->stack = stack;
    d->codeSize = uint8_t(size);
    d->clear = uint16_t(1u << size);
    d->end = uint16_t(d->clear + 1);
    // Needs codeSize and clear, so it must follow their assignment.
    gif_reset_codes(d);
    d->prev = 0;
    d->firstByte = 0;
    d->status = 0;
    d->bits = 0;
    d->bitCount = 0;
    d->terminator = false;
    d->blockPos = d->blockLen = 0;
    // Roots stand for themselves and have length 1. They are set only here because later entries
    // start at clear + 2 and never overwrite them.
    for (uint16_t i = 0; i < d->clear; ++i) {
        d->table[i] = GifLzwEntry{0, i};
        s_length[i] = 1;
    }
    return 1;
}

// Skips to the zero-length block, so that the file stands after the image data once the End code
// has been met.
void gif_drain_blocks(GifDecoder* d) {
    while (gif_fill_block(d)) {
    }
}

// Decodes up to n pixels into out; returns how many. Fewer than n means the stream
// stopped: d->status says why (End code, or data exhausted or corrupt).
uint32_t gif_decode(GifDecoder* d, uint8_t* out, uint32_t n) {
    uint32_t produced = 0;
    while (produced < n) {
        // Pixels left over from a string that did not fit the last request go out first, even if
        // the stream has stopped since; status is looked at only when the stack is empty.
        if (d->sp > 0) {
            while (d->sp > 0 && produced < n) out[produced++] = d->stack[--d->sp];
            continue;
        }
        if (d->status != 0) break;
        int32_t code = gif_read_code(d, d->width);
        if (code < 0) {
            d->status = kGifExhausted;
            break;
        }
        if (code == d->clear) {
            gif_reset_codes(d);
            continue;
        }
        if (code == d->end) {
            gif_drain_blocks(d);
            d->status = kGifEnd;
            break;
        }
        // The first code after Clear defines no table entry, because there is no previous string
        // to extend. It only seeds prev and firstByte.
        if (d->afterClear) {
            // Only a root can follow Clear: anything else has no string yet.
            if (code >= d->clear) {
                d->status = kGifExhausted;
                break;
            }
            d->afterClear = false;
            d->prev = uint16_t(code);
            d->firstByte = uint8_t(code);
            out[produced++] = uint8_t(code);
            continue;
        }
        uint32_t cur = uint32_t(code);
        bool kwk = false;
        if (cur >= d->nextFree) {
            // The one code not yet in the table is the string being defined (KwKwK);
            // any code beyond it is corrupt data.
            if (cur > d->nextFree) {
                d->status = kGifExhausted;
                break;
            }
            kwk = true;
            // The missing string is the previous one plus its own first pixel. Pixels 5 5 5 arrive
            // as codes 5 and 258: 258 equals nextFree, so it expands from prev 5 to length 1 + 1
            // and gives 5 5.
            cur = d->prev;
        }
        const uint32_t len = s_length[cur] + (kwk ? 1u : 0u);
        if (len <= n - produced) {
            // The whole string fits: write it in place, last byte first.
            uint8_t* p = out + produced + len;
            if (kwk) *--p = d->firstByte;
            // Following prefixes yields a string backwards, so it is filled from its end. The loop
            // stops one byte short because the first pixel is the root itself, not a suffix.
            while (p > out + produced + 1) {
                *--p = uint8_t(d->table[cur].suffix);
                cur = d->table[cur].prefix;
            }
            if (cur >= d->clear) {   // lengths and chains disagree: a table we did not build
                d->status = kGifExhausted;
                break;
            }
            *--p = uint8_t(cur);
            produced += len;
        } else {
            // Pushed in the same last-to-first order, so that popping gives the pixels forwards.
            // The extra KwKwK pixel is the string's last and therefore goes in first.
            if (kwk) d->stack[d->sp++] = d->firstByte;
            while (cur >= d->clear) {
                if (d->sp >= GIF_STACK_ENTRIES - 1) {
                    d->status = kGifExhausted;
                    d->sp = 0;
                    return produced;
                }
                d->stack[d->sp++] = uint8_t(d->table[cur].suffix);
                cur = d->table[cur].prefix;
            }
            d->stack[d->sp++] = uint8_t(cur);
        }
        // Both branches leave cur at the root of the string, which is its first pixel.
        d->firstByte = uint8_t(cur);
        // The new entry is the previous string plus this one's first pixel. When all 4096 entries
        // are used the table freezes and codes stay 12 bits wide until a Clear.
        if (d->nextFree < GIF_TABLE_ENTRIES) {
            d->table[d->nextFree] = GifLzwEntry{d->prev, d->firstByte};
            s_length[d->nextFree] = uint16_t(s_length[d->prev] + 1);
            ++d->nextFree;
            // Tested after the entry is added: with code size 8, filling entry 511 makes nextFree
            // 512, and the next code is read with 10 bits. The bound on limit holds the width at
            // 12.
            if (d->nextFree >= d->limit && d->limit < GIF_TABLE_ENTRIES) {
                d->limit = uint16_t(d->limit * 2);
                ++d->width;
            }
        }
        // Keeps the code as read, not cur, which has been walked down to the root. In the KwKwK
        // case that code has just become a valid entry.
        d->prev = uint16_t(code);
    }
    return produced;
}

// Rows of the image in the order the file stores them: top first, or the four
// interlace passes (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
struct GifRowOrder {
    bool interlaced;
    uint8_t pass;
    int32_t y;
    int32_t height;
};

constexpr uint8_t kPassStart[4] = {0, 4, 2, 1};
constexpr uint8_t kPassStep[4] = {8, 8, 4, 2};

void gif_order_start(GifRowOrder* o, bool interlaced, int32_t height) {
    o->interlaced = interlaced;
    o->pass = 0;
    o->y = 0;
    o->height = height;
}

// Advances to the next row; false when the image is complete.
bool gif_order_next(GifRowOrder* o) {
    if (!o->interlaced) return ++o->y < o->height;
    o->y += kPassStep[o->pass];
    // A loop rather than a test, since short images have passes without rows. Height 5 gives rows
    // 0, 4, 2, 1, 3; height 2 skips two passes and gives 0, 1.
    while (o->y >= o->height) {
        if (++o->pass >= 4) return false;
        o->y = kPassStart[o->pass];
    }
    return true;
}

// Reads an RGB colour table of entries (at most 256) as (blue, green, red, 0).
int16_t gif_read_table(HFILE file, RgbQuad* table, uint16_t entries) {
    uint8_t rgb[768];
    uint32_t bytes = 3u * entries;
    if (_lread(file, rgb, bytes) != bytes) return ERR_READ;
    for (uint16_t i = 0; i < entries; ++i) table[i] = RgbQuad{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 0};
    return 1;
}

// Body run by fmt_read for both loading and row reading. It may return at any point, because the
// load's blocks, storage and file are released when the load ends.
int16_t gif_load(FmtLoad* load, uint16_t storageKind, int16_t x, int16_t y) {
    HFILE file = load->file;
    BitmapHandle* h = load->handle;
    uint8_t screen[13];
    if (_lread(file, screen, 13) != 13 || std::memcmp(screen, "GIF", 3) != 0) return ERR_FORMAT;
    RgbQuad global[256];
    uint16_t globalEntries = 0;
    if (screen[10] & 0x80) {
        // The low three bits n mean 2 to the power n + 1 entries: 0 gives 2, 7 gives 256.
        globalEntries = uint16_t(2u << (screen[10] & 7));
        int16_t rc = gif_read_table(file, global, globalEntries);
        if (rc != 1) return rc;
    }
    uint8_t sep = 0;
    if (_lread(file, &sep, 1) != 1) return ERR_READ;
    if (sep == '!') {
        int16_t next = SkipGifExtensions(file);
        if (next < 0) return ERR_READ;
        sep = uint8_t(next);
    }
    if (sep != ',') return ERR_READ;
    uint8_t desc[9];
    if (_lread(file, desc, 9) != 9) return ERR_READ;
    const uint16_t width = load_u16le(desc + 4);
    const uint16_t height = load_u16le(desc + 6);
    const uint8_t flags = desc[8];
    if (flags & 0x40) load->sinkFlags |= ROW_SINK_INTERLACED;

    int16_t rc = fmt_init_handle(load, width, height, 8, x, y, FORMAT_GIF);
    if (rc != 1) return rc;
    // Indices beyond a short colour table then show as black instead of stale colours.
    std::memset(h->colorTable, 0, sizeof(h->colorTable));
    uint16_t entries = 0;
    // The image's own colour table takes precedence over the global one.
    if (flags & 0x80) {
        entries = uint16_t(2u << (flags & 7));
        rc = gif_read_table(file, h->colorTable, entries);
        if (rc != 1) return rc;
    } else if (globalEntries) {
        entries = globalEntries;
        std::memcpy(h->colorTable, global, sizeof(RgbQuad) * entries);
    }
    uint8_t codeSize = 0;
    if (_lread(file, &codeSize, 1) != 1) return ERR_READ;
    if (entries == 0 && codeSize >= 1 && codeSize <= 8) {
        // No colour table at all: a grey ramp over the code size's indices.
        entries = uint16_t(1u << codeSize);
        for (uint16_t i = 0; i < entries; ++i) {
            // Spreads the levels over 0 to 255: code size 2 gives 0, 85, 170, 255.
            uint8_t v = uint8_t(entries > 1 ? i * 255u / (entries - 1u) : 0);
            h->colorTable[i] = RgbQuad{v, v, v, 0};
        }
    }
    h->colorCount = entries;
    fmt_set_grey_flag(h, entries);
    h->rowOrder = ROW_ORDER_BOTTOM_UP;
    h->colorOrder = COLOR_ORDER_RGB;

    rc = fmt_prepare_storage(load, storageKind);
    if (rc != 1) return rc;
    // These three blocks use up the slots of FmtLoad, so a further fmt_alloc would return null
    // unless the blocks array grows.
    uint8_t* row = static_cast<uint8_t*>(fmt_alloc(load, h->rowBytes));
    GifLzwEntry* table = static_cast<GifLzwEntry*>(fmt_alloc(load, sizeof(GifLzwEntry) * GIF_TABLE_ENTRIES));
    uint8_t* stack = static_cast<uint8_t*>(fmt_alloc(load, GIF_STACK_ENTRIES));
    if (!row || !table || !stack) return ERR_NO_MEMORY;
    // The start call reads nothing from the file. It checks the code size and stores table and
    // stack, which gif_decode then uses through s_dec.
    if (DecodeGifLzw(file, 1, codeSize, table, stack) != 1) return ERR_FORMAT;
    // The headers were read straight from the file with _lread; from here on the sub-blocks come
    // through BufferedRead.
    AllocateReadBuffer();

    GifRowOrder order;
    gif_order_start(&order, (flags & 0x40) != 0, height);
    bool more = true;
    bool stopped = false;
    while (more) {
        if (!stopped) {
            uint32_t got = gif_decode(&s_dec, row, width);
            if (got < width) {
                // The rest of this row and every row not reached stay zero.
                std::memset(row + got, 0, h->rowBytes - got);
                stopped = true;
                // Without storage to fill, the load ends here: the sink gets neither the partial
                // row nor the ones after it, and the result is still 1.
                if (!load->store) break;
            } else if (width < h->rowBytes) {
                std::memset(row + width, 0, h->rowBytes - width);
            }
        }
        // Storage is bottom-up, so file row 0 of a 5-row image goes to index 4. Interlaced rows
        // land in their final place directly.
        rc = fmt_put_row(load, row, int16_t(height - 1 - order.y));
        if (rc != 1) return rc;
        // The partial row has been stored by now; all remaining rows reuse this buffer as zeros.
        if (stopped) std::memset(row, 0, h->rowBytes);
        more = gif_order_next(&order);
    }
    return 1;
}

}  // namespace

// ---- decoding ----------------------------------------------------------------------

int16_t ReadGifDataBlock(HFILE file, uint8_t* buffer) {
    uint8_t count = 0;
    if (BufferedRead(file, &count, 1) != 1) {
        s_dec.terminator = true;
        return ERR_READ;
    }
    if (count == 0) {
        s_dec.terminator = true;
        return 0;
    }
    int32_t got = BufferedRead(file, buffer, count);
    if (got < count) s_dec.terminator = true;   // cut short by the file's end
    return int16_t(got < 0 ? 0 : got);
}

// Takes bits from the same accumulator as DecodeGifLzw, so each code read here is lost to the
// pixel decoder.
int16_t ReadGifCode(HFILE file, int16_t width) {
    if (width < 1 || width > 12) return ERR_FORMAT;
    s_dec.file = file;
    int32_t code = gif_read_code(&s_dec, uint8_t(width));
    return int16_t(code);
}

// Calls without start ignore table and stack and use the pointers kept from the start call, so
// those buffers must stay allocated until decoding ends.
int16_t DecodeGifLzw(HFILE file, int16_t start, int16_t minimumCodeSize, GifLzwEntry* table, uint8_t* stack) {
    if (start) return gif_start(&s_dec, file, minimumCodeSize, table, stack);
    s_dec.file = file;
    uint8_t px;
    if (gif_decode(&s_dec, &px, 1) == 1) return px;
    return s_dec.status;
}

int16_t LoadGifImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                     int16_t y) {
    return fmt_read(name, handle, loadFlags, storageKind, x, y, nullptr, nullptr, gif_load);
}

// Passes no load flags, so no storage is made and rows reach only the sink, in file order; for an
// interlaced image that is the order of the passes.
int16_t ReadGifRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user) {
    return fmt_read(name, handle, 0, STORAGE_MEMORY, 0, 0, sink, user, gif_load);
}

// ---- encoding ------------------------------------------------------------------------

namespace {

constexpr int16_t kMaxBits = 12;
constexpr int32_t kMaxMaxCode = 4096;
constexpr int16_t kHashShift = 4;   // 8 minus the doublings that bring 5003 to 65536 or more
// Stays below 255, the largest length a sub-block's count byte can hold.
constexpr uint16_t kMaxBlock = 254;

struct GifEncoder {
    HFILE file;
    int16_t nBits;
    int32_t maxCode;
    int32_t clearCode, endCode;
    int32_t freeEnt;
    bool clearFlag;
    int32_t* hashTable;
    uint16_t* codeTable;
    uint32_t accum;
    int16_t accumBits;
    uint16_t blockCount;
    bool writeFailed;
    uint8_t block[256];
};

GifEncoder s_enc;

// 9 bits give 511. For 12 bits the result is 4096, which freeEnt never exceeds, so PutGifCode
// cannot widen codes past 12.
int32_t gif_max_code(int16_t bits) { return bits >= kMaxBits ? kMaxMaxCode : (int32_t(1) << bits) - 1; }

// The logical screen: the display's size, but never smaller than the image, so that the
// image lies inside it as GIF requires.
uint16_t gif_screen_extent(int16_t image, int32_t display) {
    return uint16_t(display > image ? display : image);
}

// The tables are handed back through the pointers as soon as they are allocated, so SaveGifImage
// can release them on whichever return is taken.
int16_t gif_save(FmtSave* s, int32_t** hashTable, uint16_t** codeTable) {
    BitmapHandle* copy = &s->copy;
    HFILE file = s->file;
    uint8_t head[13 + 768 + 1 + 9 + 1];
    std::memcpy(head, "GIF87a", 6);
    store_u16le(head + 6, gif_screen_extent(copy->width, GetSystemMetrics(SM_CXSCREEN)));
    store_u16le(head + 8, gif_screen_extent(copy->height, GetSystemMetrics(SM_CYSCREEN)));
    // Global table of 256 entries; colour resolution (bits 4-6) from the bitmap's depth.
    head[10] = uint8_t(0x80 | ((copy->bitsPerPixel - 1) << 4) | 7);
    head[11] = 0;
    head[12] = 0;
    GetPaletteTriplets(copy, head + 13);
    uint8_t* d = head + 13 + 768;
    d[0] = ',';
    store_u16le(d + 1, 0);
    store_u16le(d + 3, 0);
    store_u16le(d + 5, uint16_t(copy->width));
    store_u16le(d + 7, uint16_t(copy->height));
    d[9] = uint8_t(copy->bitsPerPixel == 8 ? 7 : 0);
    // Fixed at 8 even for shallower bitmaps, because EncodeGifLzw widens each row to one byte per
    // pixel. It must agree with the initial width of 9 and the Clear code 256.
    d[10] = 8;   // LZW minimum code size
    int16_t rc = fmt_write(file, head, sizeof(head));
    if (rc != 1) return rc;

    *hashTable = static_cast<int32_t*>(AllocFar(sizeof(int32_t) * GIF_HASH_SLOTS + 4));
    *codeTable = static_cast<uint16_t*>(AllocFar(sizeof(uint16_t) * GIF_HASH_SLOTS + 2));
    if (!*hashTable || !*codeTable) return ERR_NO_MEMORY;
    rc = EncodeGifLzw(9, file, copy, *hashTable, *codeTable);
    if (rc != 1) return rc;
    // The zero-length block ends the image data and ';' ends the file.
    const uint8_t tail[2] = {0, ';'};
    return fmt_write(file, tail, 2);
}

}  // namespace

// -1 marks a free slot; real keys are never negative. The code table needs no clearing, as it is
// read only where a key matches.
void ClearGifHashTable(int32_t count, int32_t* hashTable) {
    for (int32_t i = 0; i < count; ++i) hashTable[i] = -1;
}

void ResetGifEncoderTable(int32_t* hashTable) { ClearGifHashTable(GIF_HASH_SLOTS, hashTable); }

void ResetGifBlockCount() { s_enc.blockCount = 0; }

// An empty block must not be written, because a zero count would end the image data early. A
// failed write is only noted in writeFailed, which EncodeGifLzw checks before each row and at its
// end.
void FlushGifBlock() {
    if (s_enc.blockCount == 0) return;
    uint8_t count = uint8_t(s_enc.blockCount);
    if (fmt_write(s_enc.file, &count, 1) != 1 || fmt_write(s_enc.file, s_enc.block, s_enc.blockCount) != 1)
        s_enc.writeFailed = true;
    s_enc.blockCount = 0;
}

void PutGifBlockByte(uint8_t byte) {
    s_enc.block[s_enc.blockCount++] = byte;
    if (s_enc.blockCount >= kMaxBlock) FlushGifBlock();
}

// Appends the code above the bits still pending and sends out whole bytes. Code 256 at 9 bits
// emits 0x00 and leaves a single 1 bit waiting.
void PutGifCode(int16_t code) {
    s_enc.accum |= uint32_t(code) << s_enc.accumBits;
    s_enc.accumBits = int16_t(s_enc.accumBits + s_enc.nBits);
    while (s_enc.accumBits >= 8) {
        PutGifBlockByte(uint8_t(s_enc.accum));
        s_enc.accum >>= 8;
        s_enc.accumBits = int16_t(s_enc.accumBits - 8);
    }
    // The width changes only after the code has gone out. With freeEnt at 512 this code still
    // takes 9 bits and the next takes 10; likewise a Clear is written at the old width. The
    // decoder switches at the same point, so moving this check would garble the stream.
    if (s_enc.freeEnt > s_enc.maxCode || s_enc.clearFlag) {
        if (s_enc.clearFlag) {
            s_enc.nBits = 9;
            s_enc.clearFlag = false;
        } else {
            ++s_enc.nBits;
        }
        s_enc.maxCode = gif_max_code(s_enc.nBits);
    }
    // Pads the last bits with zeros to a full byte and writes the unfinished sub-block.
    if (code == s_enc.endCode) {
        while (s_enc.accumBits > 0) {
            PutGifBlockByte(uint8_t(s_enc.accum));
            s_enc.accum >>= 8;
            s_enc.accumBits = int16_t(s_enc.accumBits - 8);
        }
        s_enc.accum = 0;
        s_enc.accumBits = 0;
        FlushGifBlock();
    }
}

int16_t EncodeGifLzw(int16_t initialBits, HFILE file, BitmapHandle* handle, int32_t* hashTable,
                     uint16_t* codeTable) {
    const int32_t width = handle->width;
    const int32_t height = handle->height;
    // WidenIndexRow works in place, so the buffer must hold both the packed row and one byte per
    // pixel.
    const uint32_t rowSize = (handle->rowBytes > uint32_t(width) ? handle->rowBytes : uint32_t(width)) + 2;
    uint8_t* row = static_cast<uint8_t*>(AllocFar(rowSize));
    if (!row) return ERR_NO_MEMORY;
    s_enc.file = file;
    s_enc.nBits = initialBits;
    s_enc.maxCode = gif_max_code(initialBits);
    s_enc.clearCode = 256;
    s_enc.endCode = 257;
    s_enc.freeEnt = 258;
    s_enc.clearFlag = false;
    s_enc.hashTable = hashTable;
    s_enc.codeTable = codeTable;
    s_enc.accum = 0;
    s_enc.accumBits = 0;
    s_enc.writeFailed = false;
    ResetGifBlockCount();
    ResetGifEncoderTable(hashTable);
    PutGifCode(int16_t(s_enc.clearCode));

    const bool topDown = (handle->rowOrder & ROW_ORDER_BOTTOM_UP) == 0;
    int32_t ent = -1;
    int16_t readFailure = 1;
    // GIF stores the top row first, so bottom-up bitmaps are read from their last row. The current
    // string ent carries over from row to row, since LZW sees the image as one run of pixels.
    for (int32_t i = 0; i < height && !s_enc.writeFailed; ++i) {
        const int16_t r = int16_t(topDown ? i : height - 1 - i);
        std::memset(row, 0, rowSize);
        const int32_t got = GetBitmapRow(handle, row, r, handle->rowBytes);
        if (got < 0) {
            readFailure = int16_t(got);
            break;
        }
        WidenIndexRow(row, handle->bitsPerPixel, int16_t(width));
        int32_t x = 0;
        if (ent < 0) ent = row[x++];
        for (; x < width; ++x) {
            const int32_t c = row[x];
            // The key joins the next pixel and the prefix code without overlap: c 3 after string
            // 258 gives 3 x 4096 + 258 = 12546. Its first slot is 48 xor 258 = 306; slots start at
            // 4095 at most, inside the table.
            const int32_t fcode = (c << kMaxBits) + ent;
            int32_t slot = (c << kHashShift) ^ ent;
            if (hashTable[slot] == fcode) {
                ent = codeTable[slot];
                continue;
            }
            if (hashTable[slot] >= 0) {
                // Each probe moves on by the first slot's number, modulo 5003: 306, 612, 918 and
                // so on. Slot 0 needs step 1 or it would never move. At most 3838 strings are
                // stored, so a free slot always ends the search.
                const int32_t step = slot == 0 ? 1 : GIF_HASH_SLOTS - slot;
                bool found = false;
                do {
                    slot -= step;
                    if (slot < 0) slot += GIF_HASH_SLOTS;
                    if (hashTable[slot] == fcode) {
                        found = true;
                        break;
                    }
                } while (hashTable[slot] >= 0);
                if (found) {
                    ent = codeTable[slot];
                    continue;
                }
            }
            // The string plus c is unknown: emit the string, start a new one at c and record the
            // longer one in the free slot the search ended on. Pixels 5 5 5 give code 5, entry 258
            // for 5 5, then code 258.
            PutGifCode(int16_t(ent));
            ent = c;
            if (s_enc.freeEnt < kMaxMaxCode) {
                codeTable[slot] = uint16_t(s_enc.freeEnt++);
                hashTable[slot] = fcode;
            } else {
                // All 4096 codes are used, so start over. The flag must be set before the Clear is
                // put, as PutGifCode then returns to 9 bits right after writing it.
                ClearGifHashTable(GIF_HASH_SLOTS, hashTable);
                s_enc.freeEnt = s_enc.clearCode + 2;
                s_enc.clearFlag = true;
                PutGifCode(int16_t(s_enc.clearCode));
            }
        }
    }
    FreeFar(row);
    if (readFailure != 1) return readFailure;
    // The last string is still pending here; ent is negative only when no pixel was read.
    if (ent >= 0) PutGifCode(int16_t(ent));
    PutGifCode(int16_t(s_enc.endCode));
    return s_enc.writeFailed ? int16_t(ERR_WRITE) : int16_t(1);
}

int16_t SaveGifImage(const char* name, BitmapHandle* handle, int16_t bits) {
    if (bits != 8) return ERR_UNSUPPORTED;
    FmtSave s;
    // An image deeper than 8 bits is reduced to 256 colours here. fmt_end_save must follow even a
    // failed start, and it keeps the file only if the result is 1.
    int16_t rc = fmt_begin_save(&s, name, handle, true);
    int32_t* hashTable = nullptr;
    uint16_t* codeTable = nullptr;
    if (rc == 1) rc = gif_save(&s, &hashTable, &codeTable);
    FreeFar(hashTable);
    FreeFar(codeTable);
    return fmt_end_save(&s, rc);
}
