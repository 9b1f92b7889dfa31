// Coding-table registry with derived forms, baseline block coder, bit writer
// with 0xFF stuffing (T.81 F.1.2.3), restart markers and the output cursor.
#include "codec/entropy.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
#include <emmintrin.h>
#endif

namespace {

CodingTableRegistry s_registry;
QuantDecodeBuilder s_quantDecode = nullptr;
HuffmanDecodeBuilder s_huffmanDecode = nullptr;

// Bit writer: whole bytes go to p; between puts at most 7 pending bits,
// the low bits of acc (the bits above them are spent and ignored). Every put
// stores 8 bytes at p and moves on by the whole ones, so p needs 8 bytes of
// room beyond what it commits.
struct BitWriter {
    uint64_t acc;
    uint32_t bits;
    uint8_t* p;       // next byte
    uint8_t* end;     // end of the current output buffer
};
BitWriter s_bw;
// A block is at most 64 puts of at most 31 bits; stuffing at most doubles its
// bytes, and the last 8-byte store reaches 8 past them.
static_assert(2 * ((64 * 31 + 7) / 8) + 8 <= MAX_CODED_BLOCK_BYTES);
uint8_t s_staging[2 * MAX_CODED_BLOCK_BYTES];
uint8_t* s_savedEnd = nullptr;
uint8_t* s_savedP = nullptr;

inline void bw_byte(BitWriter& w, uint8_t b) {
    *w.p++ = b;
    if (b == 0xFF) *w.p++ = 0;  // T.81 F.1.2.3: a 0xFF in coded data is followed by 0x00
}

inline void bw_store_be64(uint8_t* p, uint64_t v) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
#else
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
#endif
}

// Bytes of x that are 0xFF, as bit 7 of each once masked with 0x80 in every
// byte: a borrow can mark only bytes above a real one, so "any" is exact.
inline uint64_t bw_ff_bytes(uint64_t x) { return ((~x) - 0x0101010101010101ull) & x; }
constexpr uint64_t kByteTops = 0x8080808080808080ull;

// Appends the n low bits of x (n <= 57 - bits; nothing above them set) and
// commits the whole bytes, not yet stuffed; ff collects their 0xFF marks for
// bw_stuff. The byte after them holds the pending bits and 0s, never 0xFF.
inline void bw_put_raw(BitWriter& w, uint64_t& ff, uint64_t x, uint32_t n) {
    w.acc = (w.acc << n) | x;
    w.bits += n;
    // bits is 1 to 63 here: a shift by -bits mod 64 left-aligns the pending bits.
    const uint64_t top = w.acc << ((0u - w.bits) & 63);
    bw_store_be64(w.p, top);
    ff |= bw_ff_bytes(top);
    w.p += w.bits >> 3;
    w.bits &= 7;
}

// The bytes committed since start, stuffed: each 0xFF followed by a 0.
[[gnu::noinline]] uint8_t* bw_stuff_from(uint8_t* start, uint8_t* p) {
    uint32_t extra = 0;
    for (const uint8_t* q = start; q < p; ++q) extra += *q == 0xFF;
    uint8_t* w = p + extra;
    for (uint8_t* q = p; w != q;) {
        --q;
        if (*q == 0xFF) *--w = 0;
        *--w = *q;
    }
    return p + extra;
}

// Stuffs what was committed since start when ff marks a 0xFF there.
inline void bw_stuff(BitWriter& w, uint8_t* start, uint64_t ff) {
    if (__builtin_expect((ff & kByteTops) != 0, 0)) w.p = bw_stuff_from(start, w.p);
}

// Appends and commits, stuffed at once (outside the block coder).
inline void bw_put(BitWriter& w, uint64_t x, uint32_t n) {
    uint8_t* start = w.p;
    uint64_t ff = 0;
    bw_put_raw(w, ff, x, n);
    bw_stuff(w, start, ff);
}

// Size category of v (T.81 F.1.2.1): bits of |v|; v must not be 0.
inline uint32_t bw_size(int32_t v) {
    const uint32_t a = uint32_t(v < 0 ? -v : v);
    return 32 - uint32_t(__builtin_clz(a));
}

// Value bits of v in size bits: v, or v - 1 when v is negative (T.81 F.1.2.1).
inline uint32_t bw_value_bits(int32_t v, uint32_t size) {
    const int32_t s = v >> 31;
    return uint32_t(v + s) ^ (uint32_t(s) << size);
}

// Value bits << 4 | size category of every AC value from -1024 to 1023, at
// v + 1024 (an 8-bit block's AC coefficients stay inside).
constexpr uint32_t kValueRange = 1024;
constexpr struct ValueTable {
    uint32_t v[2 * kValueRange];
    constexpr ValueTable() : v() {
        for (int32_t x = -int32_t(kValueRange); x < int32_t(kValueRange); ++x) {
            uint32_t a = uint32_t(x < 0 ? -x : x), size = 0;
            while (a >> size) ++size;
            const uint32_t bits = uint32_t(x < 0 ? x - 1 : x) & ((1u << size) - 1);
            v[x + int32_t(kValueRange)] = (bits << 4) | size;
        }
    }
} kValues;

inline uint32_t bw_value(int32_t v) {
    const uint32_t i = uint32_t(v + int32_t(kValueRange));
    if (__builtin_expect(i < 2 * kValueRange, 1)) return kValues.v[i];
    const uint32_t size = bw_size(v);
    return (bw_value_bits(v, size) << 4) | size;
}

constexpr struct IdentityOrder {
    uint8_t v[64];
    constexpr IdentityOrder() : v() {
        for (int i = 0; i < 64; ++i) v[i] = uint8_t(i);
    }
} kIdentity;
constexpr const uint8_t* kIdentityOrder = kIdentity.v;

// Bit k set when block[k] is not 0.
inline uint64_t nonzero_mask(const int16_t* block) {
#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
    uint64_t m = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8)), zero);
        m |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << i;
    }
    return m;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k) m |= uint64_t(block[k] != 0) << k;
    return m;
#endif
}

// Only the coefficients that are not 0 are visited: a run is the distance
// between two of them. A symbol's code, already shifted past its value bits,
// and the length of both come in one word; each goes out in one put. The
// block's bytes are stuffed once at its end. The coefficient of zig-zag
// index k is coef[order[k]]; bit k of nonzero is set when it is not 0.
inline void encode_block(BitWriter& out, const int16_t* coef, const uint8_t* order, uint64_t nonzero,
                         int16_t* predictor, const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac) {
    // A local copy stays in registers: the byte stores could alias the writer's fields.
    BitWriter w = out;
    uint8_t* const start = w.p;
    uint64_t ff = 0;
    const int32_t first = coef[order[0]];
    const int32_t diff = first - *predictor;
    *predictor = int16_t(first);
    {
        // 31 - clz(2a + 1) is the size of a, 0 included.
        const uint32_t a = uint32_t(diff < 0 ? -diff : diff);
        const uint32_t size = 31 - uint32_t(__builtin_clz(2 * a + 1));
        const uint32_t e = dc->packed[size];
        bw_put_raw(w, ff, (e >> 5) | bw_value_bits(diff, size), e & 31);
    }
    const uint32_t* packed = ac->packed;
    uint64_t nz = nonzero >> 1;
    // next is the zig-zag index after the last coefficient coded; the 0 bits
    // at the bottom of nz are the run of zeros from there.
    const uint8_t* next = order + 1;
    while (nz) {
        uint32_t run = uint32_t(__builtin_ctzll(nz));
        next += run;
        nz = (nz >> run) >> 1;
        if (__builtin_expect(run > 15, 0)) {
            const uint32_t zrl = packed[0xF0];
            do {
                bw_put_raw(w, ff, zrl >> 5, zrl & 31);
                run -= 16;
            } while (run > 15);
        }
        const uint32_t t = bw_value(coef[*next++]);
        const uint32_t e = packed[(run << 4) | (t & 15)];
        bw_put_raw(w, ff, (e >> 5) | (t >> 4), e & 31);
    }
    if (next != order + 64) bw_put_raw(w, ff, packed[0] >> 5, packed[0] & 31);
    bw_stuff(w, start, ff);
    out = w;
}

// The reference form of the above: every coefficient in turn, zeros counted
// one by one, codes and value bits put apart, bytes committed one at a time.
void ref_put(BitWriter& w, uint32_t code, uint32_t len) {
    w.acc = (w.acc << len) | code;
    w.bits += len;
    while (w.bits >= 8) {
        w.bits -= 8;
        bw_byte(w, uint8_t(w.acc >> w.bits));
    }
}

uint32_t ref_category(int32_t v) {
    uint32_t a = uint32_t(v < 0 ? -v : v), n = 0;
    for (; a; a >>= 1) ++n;
    return n;
}

void encode_block_reference(BitWriter& w, const int16_t* coef, const uint8_t* order, int16_t* predictor,
                            const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac) {
    const int32_t first = coef[order[0]];
    const int32_t diff = first - *predictor;
    *predictor = int16_t(first);
    uint32_t cat = ref_category(diff);
    ref_put(w, dc->code[cat], dc->length[cat]);
    ref_put(w, uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1), cat);
    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const int32_t v = coef[order[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) ref_put(w, ac->code[0xF0], ac->length[0xF0]);
        cat = ref_category(v);
        const uint32_t sym = (run << 4) | cat;
        ref_put(w, ac->code[sym], ac->length[sym]);
        ref_put(w, uint32_t(v < 0 ? v - 1 : v) & ((1u << cat) - 1), cat);
        run = 0;
    }
    if (run > 0) ref_put(w, ac->code[0], ac->length[0]);
}

// Moves n bytes into the output, handing on every buffer that fills.
int16_t out_put(const uint8_t* src, uint32_t n) {
    while (n) {
        uint32_t room = uint32_t(s_bw.end - s_bw.p);
        uint32_t k = n < room ? n : room;
        std::memcpy(s_bw.p, src, k);
        s_bw.p += k;
        src += k;
        n -= k;
        if (s_bw.p == s_bw.end) {
            OutputCursor& o = GetCodecState()->output;
            uint8_t* ptr = nullptr;
            uint32_t used = uint32_t(s_bw.p - o.writePointer);
            int16_t rc = WriteCompressedBytes(&ptr, -1, &used, 0);
            if (rc != 0) return rc;
            s_bw.p = ptr;
            s_bw.end = ptr + used;
        }
    }
    return 0;
}

// Room for one coded block or marker: direct when the buffer has it, else
// through the staging area, which out_put moves on afterwards.
inline void stage_begin() {
    s_savedP = s_bw.p;
    s_savedEnd = s_bw.end;
    s_bw.p = s_staging;
}
inline int16_t stage_end() {
    uint32_t n = uint32_t(s_bw.p - s_staging);
    s_bw.p = s_savedP;
    s_bw.end = s_savedEnd;
    return out_put(s_staging, n);
}

uint16_t huff_size(const uint8_t* raw) {
    uint16_t n = 16;
    for (int i = 0; i < 16; ++i) n = uint16_t(n + raw[i]);
    return n;
}

// An encoder needs a code for every symbol a baseline block can produce.
bool huff_complete(const HuffmanEncodeForm* f, int16_t tableClass) {
    if (tableClass == 1) {
        for (int c = 0; c <= 11; ++c)
            if (f->length[c] == 0) return false;
        return true;
    }
    if (f->length[0x00] == 0 || f->length[0xF0] == 0) return false;
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size)
            if (f->length[(run << 4) | size] == 0) return false;
    return true;
}

int16_t huff_build_encode(const uint8_t* raw, int16_t tableClass, void** out) {
    auto* f = static_cast<HuffmanEncodeForm*>(AllocCodecMemory(sizeof(HuffmanEncodeForm)));
    if (!f) return ERR_NO_MEMORY;
    MakeHuffmanEncodeTable(raw, f->code, f->length);
    // Size categories above 11 come from no 8-bit block; their code bits may be cut.
    for (uint32_t s = 0; s < 256; ++s) {
        const uint32_t size = s & 15;
        f->packed[s] = uint32_t((uint64_t(f->code[s]) << size) << 5) | (f->length[s] + size);
    }
    if (!huff_complete(f, tableClass)) {
        FreeCodecMemory(f);
        return tableClass == 1 ? ERR_DC_TABLE : ERR_AC_TABLE;
    }
    *out = f;
    return 0;
}

void reg_free_entry(CodingTableClass& c, uint16_t j) {
    FreeCodecMemory(c.raw[j]);
    for (int m = 0; m < 2; ++m)
        if (c.derived[j][m]) FreeCodecMemory(c.derived[j][m]);
    for (uint16_t i = j; i + 1 < c.count; ++i) {
        c.raw[i] = c.raw[i + 1];
        c.rawSize[i] = c.rawSize[i + 1];
        c.derived[i][0] = c.derived[i + 1][0];
        c.derived[i][1] = c.derived[i + 1][1];
    }
    --c.count;
    c.raw[c.count] = nullptr;
    c.derived[c.count][0] = c.derived[c.count][1] = nullptr;
}

int16_t reg_build_derived(int16_t mode, int16_t tableClass, const uint8_t* raw, void** out) {
    if (tableClass == 0) return BuildQuantScaling(mode, raw, out);
    if (tableClass == 1) return BuildDcHuffmanTable(mode, raw, out);
    return BuildAcHuffmanTable(mode, raw, out);
}

}  // namespace

CodingTableRegistry* GetCodingTableRegistry() { return &s_registry; }

void SetDecodeTableBuilders(QuantDecodeBuilder quant, HuffmanDecodeBuilder huffman) {
    s_quantDecode = quant;
    s_huffmanDecode = huffman;
}

void MakeHuffmanEncodeTable(const uint8_t* raw, uint16_t* codes, uint8_t* lengths) {
    std::memset(lengths, 0, 256);
    std::memset(codes, 0, 256 * sizeof(uint16_t));
    uint32_t code = 0;
    const uint8_t* sym = raw + 16;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < raw[len - 1]; ++i) {
            uint8_t s = *sym++;
            codes[s] = uint16_t(code);
            lengths[s] = uint8_t(len);
            ++code;
        }
        code <<= 1;
    }
}

// Multipliers for the scaled forward DCT of the encoder, whose output for
// frequency (u, v) is 8 a(u) a(v) F(u, v) in 1/32 sample units, with
// a(0) = 1 and a(k) = sqrt(2) cos(k pi / 16).
int16_t BuildQuantScaling(int16_t mode, const uint8_t* rawZigzag, void** out) {
    if (mode == 2) return s_quantDecode ? s_quantDecode(rawZigzag, out) : int16_t(ERR_UNSUPPORTED);
    auto* f = static_cast<QuantEncodeForm*>(AllocCodecMemory(sizeof(QuantEncodeForm)));
    if (!f) return ERR_NO_MEMORY;
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i < 64; ++i) {
        int n = ZIGZAG_ORDER[i];
        int u = n >> 3, v = n & 7;
        double au = u ? std::sqrt(2.0) * std::cos(u * kPi / 16) : 1.0;
        double av = v ? std::sqrt(2.0) * std::cos(v * kPi / 16) : 1.0;
        double divisor = 256.0 * rawZigzag[i] * au * av;
        f->recip[v * 8 + u] = uint32_t(4294967296.0 / divisor + 0.5);
    }
    *out = f;
    return 0;
}

int16_t BuildDcHuffmanTable(int16_t mode, const uint8_t* raw, void** out) {
    if (mode == 2) return s_huffmanDecode ? s_huffmanDecode(raw, 11, out) : int16_t(ERR_UNSUPPORTED);
    return huff_build_encode(raw, 1, out);
}

int16_t BuildAcHuffmanTable(int16_t mode, const uint8_t* raw, void** out) {
    if (mode == 2) return s_huffmanDecode ? s_huffmanDecode(raw, 10, out) : int16_t(ERR_UNSUPPORTED);
    return huff_build_encode(raw, 2, out);
}

int16_t BuildCodingTables(int16_t mode, int16_t tableClass) {
    if (tableClass < 0 || tableClass > 2) return ERR_TABLE_CLASS;
    if (mode != 1 && mode != 2) return ERR_BAD_REQUEST;
    CodecState& s = *GetCodecState();
    CodingTableClass& c = s_registry.classes[tableClass];
    const int16_t layout = s.params.componentLayout;
    const uint16_t n = layout == 0 ? 3 : (layout == 1 ? 1 : 0);
    const uint8_t* const* run = tableClass == 0 ? s.params.quantTables
                               : tableClass == 1 ? s.params.dcTables
                                                 : s.params.acTables;
    // The run's tables and the registry's are listed together (up to 3 + 4).
    const uint8_t* list[8];
    uint16_t idx[8];
    uint16_t total = 0;
    for (uint16_t k = 0; k < n; ++k) list[total++] = run[k];
    for (uint16_t j = 0; j < c.count; ++j) list[total++] = c.raw[j];
    uint16_t distinct = total;
    int16_t rc = ShareCodingTables(&distinct, tableClass, list, idx);
    if (rc != 0) return rc;
    // Drop registry tables no component of this run uses.
    for (uint16_t j = c.count; j-- > 0;) {
        bool used = false;
        for (uint16_t k = 0; k < n; ++k)
            if (idx[k] == idx[n + j]) used = true;
        if (!used) reg_free_entry(c, j);
    }
    for (uint16_t k = 0; k < n; ++k) {
        uint16_t first = k;
        for (uint16_t i = 0; i < k; ++i)
            if (idx[i] == idx[k]) {
                first = i;
                break;
            }
        if (first != k) {
            c.componentIndex[k] = c.componentIndex[first];
            continue;
        }
        const uint16_t size = tableClass == 0 ? 64 : huff_size(run[k]);
        int16_t entry = -1;
        for (uint16_t j = 0; j < c.count && entry < 0; ++j)
            if (c.rawSize[j] == size && CompareFarBytes(c.raw[j], run[k], size) == 0) entry = int16_t(j);
        if (entry < 0) {
            if (c.count >= 4) return ERR_NO_MEMORY;
            auto* copy = static_cast<uint8_t*>(AllocCodecMemory(size));
            if (!copy) return ERR_NO_MEMORY;
            CopyFarBytes(copy, run[k], size);
            entry = int16_t(c.count);
            c.raw[entry] = copy;
            c.rawSize[entry] = size;
            c.derived[entry][0] = c.derived[entry][1] = nullptr;
            ++c.count;
        }
        if (c.derived[entry][mode - 1] == nullptr) {
            void* form = nullptr;
            rc = reg_build_derived(mode, tableClass, c.raw[entry], &form);
            if (rc != 0) {
                if (c.derived[entry][2 - mode] == nullptr) reg_free_entry(c, uint16_t(entry));
                return rc;
            }
            c.derived[entry][mode - 1] = form;
        }
        c.componentIndex[k] = uint16_t(entry);
    }
    c.tableSize = tableClass == 0 ? 64 : 0;
    return 0;
}

void FreeCodingTables() {
    for (auto& c : s_registry.classes)
        while (c.count) reg_free_entry(c, uint16_t(c.count - 1));
}

void* GetDerivedTable(int16_t tableClass, uint16_t component, int16_t mode) {
    if (tableClass < 0 || tableClass > 2 || component > 3 || (mode != 1 && mode != 2)) return nullptr;
    const CodingTableClass& c = s_registry.classes[tableClass];
    uint16_t e = c.componentIndex[component];
    return e < c.count ? c.derived[e][mode - 1] : nullptr;
}

void EncodeBlock(const int16_t* block, int16_t* predictor, const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac) {
    encode_block(s_bw, block, kIdentityOrder, nonzero_mask(block), predictor, dc, ac);
}

int16_t EncodeBlockWithFlush(const int16_t* block, int16_t* predictor, const HuffmanEncodeForm* dc,
                             const HuffmanEncodeForm* ac) {
    stage_begin();
    encode_block(s_bw, block, kIdentityOrder, nonzero_mask(block), predictor, dc, ac);
    return stage_end();
}

void EncodeOrderedBlock(const int16_t* coef, const uint8_t* order, uint64_t nonzero, int16_t* predictor,
                        const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac) {
    encode_block(s_bw, coef, order, nonzero, predictor, dc, ac);
}

int16_t EncodeOrderedBlockWithFlush(const int16_t* coef, const uint8_t* order, uint64_t nonzero, int16_t* predictor,
                                    const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac) {
    stage_begin();
    encode_block(s_bw, coef, order, nonzero, predictor, dc, ac);
    return stage_end();
}

void EncodeOrderedBlockReference(const int16_t* coef, const uint8_t* order, int16_t* predictor,
                                 const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac) {
    encode_block_reference(s_bw, coef, order, predictor, dc, ac);
}

int16_t EncodeOrderedBlockReferenceWithFlush(const int16_t* coef, const uint8_t* order, int16_t* predictor,
                                             const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac) {
    stage_begin();
    encode_block_reference(s_bw, coef, order, predictor, dc, ac);
    return stage_end();
}

int16_t StartOutputBuffer() {
    uint8_t* ptr = nullptr;
    uint32_t n = 0;
    int16_t rc = WriteCompressedBytes(&ptr, -1, &n, 0);
    if (rc != 0) return rc;
    s_bw.p = ptr;
    s_bw.end = ptr + n;
    s_bw.acc = 0;
    s_bw.bits = 0;
    return 0;
}

// End of a tile's entropy-coded data: the last byte is completed with 0 bits.
int16_t FlushOutputBuffer() {
    stage_begin();
    if (s_bw.bits > 0) {
        bw_byte(s_bw, uint8_t(s_bw.acc << (8 - s_bw.bits)));
        s_bw.bits = 0;
    }
    s_bw.acc = 0;
    int16_t rc = stage_end();
    if (rc != 0) return rc;
    OutputCursor& o = GetCodecState()->output;
    uint8_t* ptr = nullptr;
    uint32_t used = uint32_t(s_bw.p - o.writePointer);
    rc = WriteCompressedBytes(&ptr, -1, &used, 1);
    if (rc != 0) return rc;
    s_bw.p = ptr;
    s_bw.end = ptr + used;
    return 0;
}

int16_t WriteRestartMarker(uint8_t marker) {
    stage_begin();
    if (s_bw.bits > 0) {
        const uint32_t pad = 8 - s_bw.bits;
        bw_put(s_bw, (1u << pad) - 1, pad);
    }
    s_bw.acc = 0;
    s_bw.bits = 0;
    *s_bw.p++ = 0xFF;
    *s_bw.p++ = marker;
    return stage_end();
}

uint32_t OutputRoom() { return uint32_t(s_bw.end - s_bw.p); }

int32_t CurrentOutputPosition() {
    const OutputCursor& o = GetCodecState()->output;
    return o.bufferPosition + int32_t(o.writePointer ? o.writePointer - o.buffer : 0);
}

int16_t HandOnHeldOutput() {
    CodecState& s = *GetCodecState();
    OutputCursor& o = s.output;
    uint32_t used = uint32_t(o.writePointer - o.buffer);
    if (o.buffer == nullptr || used == 0) return 0;
    uint8_t* buf = o.buffer;
    int16_t rc = s.params.writeCallback(&buf, -1, &used);
    o.bufferPosition += int32_t(o.writePointer - o.buffer);
    o.buffer = o.writePointer = nullptr;
    o.freeBytes = o.bufferSize = 0;
    return rc;
}

int16_t WriteCompressedBytes(uint8_t** data, int32_t position, uint32_t* count, int16_t kind) {
    CodecState& s = *GetCodecState();
    OutputCursor& o = s.output;
    if (s.params.writeCallback == nullptr) return ERR_NO_CALLBACK;
    if (kind == 0 || kind == 1 || kind == 4) {
        uint32_t n = *count;
        o.tileBytes += n;
        if (n > o.freeBytes) n = o.freeBytes;
        o.freeBytes -= n;
        if (o.writePointer) o.writePointer += n;
        if (o.freeBytes == 0) {
            uint8_t* buf = o.buffer;
            uint32_t size = o.bufferSize;
            o.bufferPosition += int32_t(o.bufferSize);
            int16_t rc = s.params.writeCallback(&buf, -1, &size);
            if (rc != 0) return rc;
            if (buf == nullptr || size == 0) return ERR_STREAM_EMPTY;
            o.buffer = o.writePointer = buf;
            o.bufferSize = o.freeBytes = size;
        }
        *data = o.writePointer;
        *count = o.freeBytes;
        return 0;
    }
    if (kind == 2 || kind == 3) {
        int32_t here = CurrentOutputPosition();
        int32_t at = kind == 3 ? here + position : position;
        const uint8_t* src = *data;
        uint32_t n = *count;
        uint32_t used = uint32_t(o.writePointer - o.buffer);
        if (o.buffer && at >= o.bufferPosition && uint64_t(at) + n <= uint64_t(o.bufferPosition) + used) {
            std::memcpy(o.buffer + (at - o.bufferPosition), src, n);  // in place, inside the held bytes
            return 0;
        }
        if (at == here && n <= o.freeBytes && o.buffer) {
            std::memcpy(o.writePointer, src, n);
            o.writePointer += n;
            o.freeBytes -= n;
            return 0;
        }
        // Hand on what is held, then write the bytes through the callback.
        if (o.buffer && used) {
            uint8_t* buf = o.buffer;
            int16_t rc = s.params.writeCallback(&buf, -1, &used);
            if (rc != 0) return rc;
        }
        uint8_t* buf = const_cast<uint8_t*>(src);
        uint32_t size = n;
        int16_t rc = s.params.writeCallback(&buf, at == here ? -1 : at, &size);
        if (rc != 0) return rc;
        if (buf == nullptr || size == 0) return ERR_STREAM_EMPTY;
        o.bufferPosition = at + int32_t(n);
        o.buffer = o.writePointer = buf;
        o.bufferSize = o.freeBytes = size;
        return 0;
    }
    return ERR_STREAM_REQUEST;
}
