// Bit reader and block decoder of the baseline JPEG decoder. The window is a
// 64-bit accumulator filled whole bytes ahead; stuffed FF 00 gives one 0xFF,
// and from a marker on, or past the end of the data, zero bits enter.
#include "codec/huffdec.h"

#include <cstring>

#include "codec/codec.h"
#include "codec/idct.h"

namespace {

struct BitReader {
    uint64_t acc;            // undecoded bits, most significant first; unused bits are 0
    int32_t bits;            // valid bits at the top of acc
    const uint8_t* p;        // current byte
    const uint8_t* end;      // one past the chunk
    int16_t lastChunk;       // the source said nothing follows this chunk
    int16_t marker;          // a marker was met; p rests on its code byte
    int16_t dry;             // no more data: zeros from here on
    int16_t error;           // the source's code, sticky until the next chunk fetch
};

BitReader s_reader;
int s_last = 0;   // zig-zag index of the last coefficient the last block set
BitSourceCallback s_source = nullptr;
int16_t s_predictors[6];

const uint8_t kNoData[1] = {0};

// The next chunk into p/end; false when the data has ended (or failed).
bool br_next_chunk() {
    s_reader.p = s_reader.end;
    if (s_reader.lastChunk || s_reader.dry || s_source == nullptr) {
        s_reader.dry = 1;
        return false;
    }
    uint8_t* chunk = nullptr;
    uint32_t count = 0xFFFF;
    int16_t kind = 0;
    int16_t rc = s_source(&chunk, -1, &count, &kind);
    if (rc != 0) {
        s_reader.error = rc;
        s_reader.dry = 1;
        return false;
    }
    s_reader.lastChunk = kind == 1 ? 1 : 0;
    if (chunk == nullptr || count == 0) {   // an empty chunk ends the data, last or not
        s_reader.dry = 1;
        return false;
    }
    s_reader.p = chunk;
    s_reader.end = chunk + count;
    return true;
}

inline bool br_has_ff(uint64_t v) {
    uint64_t x = ~v;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

void br_fill_slow() {
    while (s_reader.bits <= 56) {
        if (s_reader.marker || s_reader.dry) {
            s_reader.bits = 64;
            return;
        }
        if (s_reader.end - s_reader.p >= 8) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = (v << 8) | s_reader.p[i];
            if (!br_has_ff(v)) {
                int k = (64 - s_reader.bits) >> 3;
                uint64_t take = k == 8 ? v : v >> (64 - 8 * k);
                s_reader.acc |= take << (64 - s_reader.bits - 8 * k);
                s_reader.bits += 8 * k;
                s_reader.p += k;
                continue;
            }
        }
        if (s_reader.p >= s_reader.end && !br_next_chunk()) continue;
        uint8_t b = *s_reader.p++;
        if (b == 0xFF) {
            if (s_reader.p >= s_reader.end && !br_next_chunk()) continue;   // a lone FF at the end
            if (*s_reader.p != 0) {
                s_reader.marker = 1;
                continue;
            }
            ++s_reader.p;
        }
        s_reader.acc |= uint64_t(b) << (56 - s_reader.bits);
        s_reader.bits += 8;
    }
}

inline void br_fill() {
    if (s_reader.bits < 32) br_fill_slow();
}

inline void br_consume(int n) {
    s_reader.acc <<= n;
    s_reader.bits -= n;
}

// The window of one block decode, held in locals: the block's 16-bit stores
// could otherwise alias the reader's 16-bit flags and fields and force them
// through memory after each coefficient. fastEnd: the last position from
// which eight bytes may be read straight (null when a marker was met or the
// data ended, so that every fill takes the slow road then).
struct Window {
    uint64_t acc;
    int32_t bits;
    const uint8_t* p;
    const uint8_t* fastEnd;
};

inline void win_load(Window& w) {
    w.acc = s_reader.acc;
    w.bits = s_reader.bits;
    w.p = s_reader.p;
    const bool straight = !s_reader.marker && !s_reader.dry && s_reader.end - s_reader.p >= 8;
    w.fastEnd = straight ? s_reader.end - 8 : nullptr;
}

inline void win_store(const Window& w) {
    s_reader.acc = w.acc;
    s_reader.bits = w.bits;
    s_reader.p = w.p;
}

// Tops the window up to 32 bits or more: eight bytes without 0xFF taken
// straight from the chunk (what one round of br_fill_slow does), anything
// else through br_fill_slow.
inline void win_fill(Window& w) {
    if (w.bits >= 32) return;
    if (w.fastEnd != nullptr && w.p <= w.fastEnd) {
        uint64_t v;
        std::memcpy(&v, w.p, 8);
        v = __builtin_bswap64(v);
        if (!br_has_ff(v)) {
            const int k = (64 - w.bits) >> 3;
            const uint64_t take = k == 8 ? v : v >> (64 - 8 * k);
            w.acc |= take << (64 - w.bits - 8 * k);
            w.bits += 8 * k;
            w.p += k;
            return;
        }
    }
    win_store(w);
    br_fill_slow();
    win_load(w);
}

// The s bits behind a code of len bits, sign-extended (T.81 F.2.2.1).
inline int32_t win_value(uint64_t acc, int len, int s) {
    uint32_t v = uint32_t(acc >> (64 - len - s)) & ((1u << s) - 1);
    return (v & (1u << (s - 1))) ? int32_t(v) : int32_t(v) - int32_t((1u << s) - 1);
}

inline uint16_t br_lookup(const uint16_t* table, uint32_t peek, int firstBits) {
    uint16_t e = table[peek >> (16 - firstBits)];
    if (e & HUFF_LINK) {
        uint32_t part = 1u << (16 - firstBits);
        e = table[(1u << firstBits) + (e & 0x7FFF) * part + (peek & (part - 1))];
    }
    return e;
}

// Short-code entries: bits consumed (code and value, 0: none), end of
// block, zero run, and the coefficient in the top 16 bits.
constexpr uint32_t FAST_END = 0x20;

// NATURAL: each coefficient goes to its natural-order position instead.
// fast: the AC table's short-code table (BuildFastAcTable), or null.
// One block on the window w; gives the zig-zag index of its last coefficient.
// ZERO: the block is cleared first (else the caller cleared it).
// fastDc: the DC table's short-code table (BuildFastDcTable), or null.
// SHORT: both short-code tables are there (no test per coefficient).
// DEQUANTISE: with NATURAL, each coefficient is stored dequantised by quant
// (the decoder's form of the table).
template <bool NATURAL, bool ZERO = true, bool SHORT = false, bool DEQUANTISE = false>
inline __attribute__((always_inline)) int br_block(Window& w, int16_t* block, int16_t* predictor,
                                                   const uint16_t* dcTable, const uint16_t* acTable,
                                                   const uint32_t* fast, const uint32_t* fastDc = nullptr,
                                                   const int16_t* quant = nullptr) {
    // (x << k) in 16 bits as x times 2^k, then (v x m + 16384) >> 15.
    auto put = [block, quant](int n, int32_t v) {
        block[n] = !DEQUANTISE ? int16_t(v) : int16_t((int32_t(int16_t(v * quant[128 + n])) * quant[n] + 16384) >> 15);
    };
    if constexpr (ZERO) ZeroBlock(block);
    win_fill(w);
    const uint32_t fd = SHORT || fastDc != nullptr ? fastDc[w.acc >> (64 - HUFF_FAST_DC_BITS)] : 0;
    int len;
    int32_t diff = 0;
    if (fd != 0) {
        len = int(fd & 31);
        diff = int16_t(fd >> 16);
    } else {
        const uint16_t e = br_lookup(dcTable, uint32_t(w.acc >> 48), HUFF_DC_FIRST_BITS);
        len = e >> 8;
        const int s = e & 0x0F;   // the table build keeps DC symbols within 0..11
        if (s != 0) {
            diff = win_value(w.acc, len, s);
            len += s;
        }
    }
    *predictor = int16_t(*predictor + diff);
    put(0, *predictor);
    w.acc <<= len;
    w.bits -= len;
    int last = 0;

    for (int k = 1; k < 64;) {
        win_fill(w);
        if (SHORT || fast != nullptr) {
            const uint32_t f = fast[w.acc >> (64 - HUFF_FAST_BITS)];
            if (f != 0) {
                const int taken = int(f & 31);
                w.acc <<= taken;
                w.bits -= taken;
                if (f & FAST_END) break;
                k += int(f >> 8) & 15;
                if (k > 63) break;
                last = k;
                put(NATURAL ? ZIGZAG_ORDER[k] : k, int16_t(f >> 16));
                ++k;
                continue;
            }
        }
        const uint16_t e = br_lookup(acTable, uint32_t(w.acc >> 48), HUFF_AC_FIRST_BITS);
        len = e >> 8;
        int rs = e & 0xFF;
        if (rs == 0) {   // end of block
            w.acc <<= len;
            w.bits -= len;
            break;
        }
        const int s = rs & 0x0F;
        if (s == 0) {    // zero run of 16 (and any other size-0 symbol)
            w.acc <<= len;
            w.bits -= len;
            k += 16;
            continue;
        }
        int32_t v = win_value(w.acc, len, s);
        w.acc <<= len + s;
        w.bits -= len + s;
        k += rs >> 4;
        if (k > 63) break;   // a run past the block in corrupt data ends it
        last = k;
        put(NATURAL ? ZIGZAG_ORDER[k] : k, v);
        ++k;
    }
    return last;
}

template <bool NATURAL>
inline __attribute__((always_inline)) int16_t br_decode_block(int16_t* block, int16_t* predictor,
                                                              const uint16_t* dcTable, const uint16_t* acTable,
                                                              const uint32_t* fast) {
    Window w;
    win_load(w);
    s_last = br_block<NATURAL>(w, block, predictor, dcTable, acTable, fast);
    win_store(w);
    return s_reader.error;
}

}  // namespace

void SetBitSource(BitSourceCallback source) { s_source = source; }

int16_t FetchInputChunk() {
    s_reader.lastChunk = 0;
    s_reader.dry = 0;
    s_reader.error = 0;
    s_reader.marker = 0;
    s_reader.acc = 0;
    s_reader.bits = 0;
    s_reader.p = s_reader.end = kNoData;
    if (!br_next_chunk()) {
        if (s_reader.error != 0) return s_reader.error;
        return ERR_INPUT_TOO_SHORT;   // no entropy-coded byte at all
    }
    return 0;
}

int16_t StartBitReader() {
    s_reader.marker = 0;
    s_reader.acc = 0;
    s_reader.bits = 0;
    for (;;) {
        if (s_reader.p >= s_reader.end && !br_next_chunk()) break;
        if (*s_reader.p != 0xFF) break;
        ++s_reader.p;
        if (s_reader.p >= s_reader.end && !br_next_chunk()) break;
        uint8_t code = *s_reader.p++;
        if (code == 0) {   // stuffed: the data starts with a 0xFF byte
            s_reader.acc = uint64_t(0xFF) << 56;
            s_reader.bits = 8;
            break;
        }
        if (code == 0xFF) --s_reader.p;   // fill byte: the second FF may begin the marker
    }
    br_fill_slow();
    return s_reader.error;
}

int16_t AdvanceBits(uint16_t n) {
    if (n > 32) n = 32;
    br_consume(n);
    br_fill();
    return s_reader.error;
}

void RefillBits(uint16_t n) { AdvanceBits(n); }

int16_t ReadStreamByte(int16_t* result) {
    *result = 0;
    if (s_reader.p >= s_reader.end && !br_next_chunk()) return s_reader.error;
    *result = *s_reader.p++;
    return s_reader.error;
}

void ResetDcPredictors() { std::memset(s_predictors, 0, sizeof s_predictors); }

int16_t* DcPredictors() { return s_predictors; }

int16_t BitReaderMarkerFlag() { return s_reader.marker; }

uint32_t BitReaderBytesLeft() { return s_reader.p < s_reader.end ? uint32_t(s_reader.end - s_reader.p) : 0; }

uint32_t BitReaderWindow() { return uint32_t(s_reader.acc >> 32); }

int HuffmanLastCoefficient() { return s_last; }

int16_t DecodeHuffmanBlock(int16_t* block, int16_t* predictor, const uint16_t* dcTable,
                           const uint16_t* acTable) {
    return br_decode_block<false>(block, predictor, dcTable, acTable, nullptr);
}

// Every refill is bounded by the chunk end, so the fast form is the same code.
int16_t DecodeHuffmanBlockFast(int16_t* block, int16_t* predictor, const uint16_t* dcTable,
                               const uint16_t* acTable) {
    return br_decode_block<false>(block, predictor, dcTable, acTable, nullptr);
}

int16_t DecodeHuffmanBlockNatural(int16_t* block, int16_t* predictor, const uint16_t* dcTable,
                                  const uint16_t* acTable) {
    return br_decode_block<true>(block, predictor, dcTable, acTable, nullptr);
}

int16_t DecodeHuffmanBlockNaturalFast(int16_t* block, int16_t* predictor, const uint16_t* dcTable,
                                      const uint16_t* acTable, const uint32_t* fast) {
    return br_decode_block<true>(block, predictor, dcTable, acTable, fast);
}

namespace {

// MCUs back to back on one window. Their blocks are cleared in wide
// clears, which cost less than one per block: the whole run at once where
// it is small (MCUs of one block), else each MCU just before it is decoded.
template <bool DEQUANTISE>
inline __attribute__((always_inline)) int16_t br_mcus(int16_t* blocks, uint32_t mcus, uint16_t count,
                                                      const HuffmanBlockTables* tables, const int16_t* const* quant,
                                                      int* lasts, uint32_t* decoded) {
    const size_t mcuBytes = size_t(count) * 64 * sizeof(int16_t);
    const bool once = mcus * mcuBytes <= 2048;
    if (once) std::memset(blocks, 0, mcus * mcuBytes);
    Window w;
    win_load(w);
    int16_t* b = blocks;
    int* l = lasts;
    for (uint32_t m = 0; m < mcus; ++m) {
        if (!once) std::memset(b, 0, mcuBytes);
        for (uint16_t i = 0; i < count; ++i, b += 64, ++l) {
            const HuffmanBlockTables& t = tables[i];
            *l = br_block<true, false, true, DEQUANTISE>(w, b, t.predictor, t.dc, t.ac, t.fast, t.fastDc,
                                            DEQUANTISE ? quant[i] : nullptr);
            if (s_reader.error != 0) {   // as block by block: nothing decoded past the failing block
                s_last = *l;
                win_store(w);
                *decoded = m;
                return s_reader.error;
            }
        }
    }
    if (l != lasts) s_last = l[-1];
    win_store(w);
    *decoded = mcus;
    return 0;
}

}  // namespace

int16_t DecodeHuffmanMcuNatural(int16_t* blocks, uint16_t count, const HuffmanBlockTables* tables, int* lasts) {
    uint32_t decoded = 0;
    return br_mcus<false>(blocks, 1, count, tables, nullptr, lasts, &decoded);
}

int16_t DecodeHuffmanMcus(int16_t* blocks, uint32_t mcus, uint16_t count, const HuffmanBlockTables* tables,
                          const int16_t* const* quant, int* lasts, uint32_t* decoded) {
    if (quant != nullptr) return br_mcus<true>(blocks, mcus, count, tables, quant, lasts, decoded);
    return br_mcus<false>(blocks, mcus, count, tables, nullptr, lasts, decoded);
}

void BuildFastDcTable(const uint16_t* dcTable, uint32_t* fast) {
    constexpr int F = HUFF_FAST_DC_BITS;
    for (uint32_t i = 0; i < (1u << F); ++i) {
        fast[i] = 0;
        const uint16_t e = br_lookup(dcTable, i << (16 - F), HUFF_DC_FIRST_BITS);
        const int len = e >> 8, s = e & 0x0F;
        if (len + s > F) continue;
        const int32_t v = s != 0 ? win_value(uint64_t(i) << (64 - F), len, s) : 0;
        fast[i] = (uint32_t(uint16_t(int16_t(v))) << 16) | uint32_t(len + s);
    }
}

void BuildFastAcTable(const uint16_t* acTable, uint32_t* fast) {
    constexpr int F = HUFF_FAST_BITS;
    for (uint32_t i = 0; i < (1u << F); ++i) {
        fast[i] = 0;
        const uint16_t e = br_lookup(acTable, i << (16 - F), HUFF_AC_FIRST_BITS);
        const int len = e >> 8, rs = e & 0xFF, s = rs & 0x0F;
        if (len + s > F) continue;
        if (rs == 0) {
            fast[i] = FAST_END | uint32_t(len);
        } else if (s != 0) {   // zero runs of 16 keep the long road
            const uint64_t acc = uint64_t(i) << (64 - F);
            const int32_t v = win_value(acc, len, s);
            fast[i] = (uint32_t(uint16_t(int16_t(v))) << 16) | uint32_t(rs >> 4) << 8 | uint32_t(len + s);
        }
    }
}

int16_t HuffmanDecodeTableEntries(const uint8_t* raw, uint16_t firstBits, uint32_t* entries) {
    const bool dc = firstBits == HUFF_DC_FIRST_BITS;
    const int16_t bad = dc ? ERR_DC_TABLE : ERR_AC_TABLE;
    if (firstBits != HUFF_DC_FIRST_BITS && firstBits != HUFF_AC_FIRST_BITS) return bad;
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) total += raw[i];
    if (total == 0 || total > (dc ? 12u : 162u)) return bad;
    // Kraft: at each length the codes given so far must fit its code space.
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code += raw[len - 1];
        if (code > (1u << len)) return bad;
        code <<= 1;
    }
    if (dc) {
        for (uint32_t i = 0; i < total; ++i)
            if (raw[16 + i] > HUFF_DC_MAX_SYMBOL) return bad;
    }
    // Distinct first-level prefixes of the longer codes.
    uint32_t parts = 0, prefix = 0xFFFFFFFF;
    code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < raw[len - 1]; ++i, ++code) {
            if (len > firstBits) {
                uint32_t pre = code >> (len - firstBits);
                if (pre != prefix) {
                    ++parts;
                    prefix = pre;
                }
            }
        }
        code <<= 1;
    }
    *entries = (1u << firstBits) + parts * (1u << (16 - firstBits));
    return 0;
}

void FillHuffmanDecodeTable(const uint8_t* raw, uint16_t firstBits, uint16_t* table) {
    uint32_t entries = 0;
    if (HuffmanDecodeTableEntries(raw, firstBits, &entries) != 0) return;
    // Entries no code reaches consume 16 bits as symbol 0, so a bad code
    // still moves the reader on.
    for (uint32_t i = 0; i < entries; ++i) table[i] = uint16_t(16 << 8);
    const uint32_t partSize = 1u << (16 - firstBits);
    uint16_t* parts = table + (1u << firstBits);
    uint32_t code = 0, prefix = 0xFFFFFFFF, part = 0;
    const uint8_t* symbol = raw + 16;
    for (uint32_t len = 1; len <= 16; ++len) {
        for (int i = 0; i < raw[len - 1]; ++i, ++code) {
            uint16_t entry = uint16_t((len << 8) | *symbol++);
            if (len <= firstBits) {
                uint32_t first = code << (firstBits - len), n = 1u << (firstBits - len);
                for (uint32_t j = 0; j < n; ++j) table[first + j] = entry;
            } else {
                uint32_t pre = code >> (len - firstBits);
                if (pre != prefix) {
                    if (prefix != 0xFFFFFFFF) ++part;
                    prefix = pre;
                    table[pre] = uint16_t(HUFF_LINK | part);
                }
                uint32_t suffix = code & ((1u << (len - firstBits)) - 1);
                uint32_t first = suffix << (16 - len), n = 1u << (16 - len);
                for (uint32_t j = 0; j < n; ++j) parts[part * partSize + first + j] = entry;
            }
        }
        code <<= 1;
    }
}

int16_t MakeHuffmanDecodeTable(const uint8_t* raw, uint16_t firstBits, uint16_t** result) {
    uint32_t entries = 0;
    int16_t rc = HuffmanDecodeTableEntries(raw, firstBits, &entries);
    if (rc != 0) return rc;
    if (entries * 2 > 0xFFFF) return ERR_NO_MEMORY;
    uint16_t* table = static_cast<uint16_t*>(AllocCodecMemory(uint16_t(entries * 2)));
    if (table == nullptr) return ERR_NO_MEMORY;
    FillHuffmanDecodeTable(raw, firstBits, table);
    *result = table;
    return 0;
}
