// Two-dimensional mode coder of the bi-level file. The decoder defines the
// stream; the encoder writes exactly what it reads.
#include "codec/bilevel_coder.h"

#include <bit>
#include <cstring>

#include "codec/bilevel.h"
#include "codec/bilevel_modelcore.h"
#include "codec/codec.h"
#include "codec/internal/bilevel_coder.h"
#include "codec/vector.h"
#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "imagelib/fmtrows.h"

namespace {

constexpr int16_t kWhite = 1;
constexpr int16_t kBlack = 0;

inline int16_t blc_px(const uint8_t* row, int32_t x) { return int16_t((row[x >> 3] >> (7 - (x & 7))) & 1); }
inline void blc_set(uint8_t* row, int32_t x, int16_t v) {
    const uint8_t bit = uint8_t(0x80u >> (x & 7));
    if (v) row[x >> 3] |= bit;
    else row[x >> 3] &= uint8_t(~bit);
}

inline int16_t blc_next_change(const uint8_t* row, int16_t x, int16_t width) {
    if (x >= width) return width;
    const uint8_t same = blc_px(row, x) ? 0xFF : 0x00;
    const int32_t pos = x + 1;
    if (pos >= width) return width;
    const int32_t last = (width - 1) >> 3;   // byte of the last pixel
    int32_t i = pos >> 3;
    uint8_t diff = uint8_t((row[i] ^ same) & (0xFFu >> (pos & 7)));
    if (diff == 0) {
        // Eight bytes at a time through the long runs of a page.
        const uint64_t same8 = same ? ~uint64_t(0) : 0;
        ++i;
        while (i + 8 <= last) {
            uint64_t word;
            std::memcpy(&word, row + i, 8);
            if (word != same8) break;
            i += 8;
        }
        while (i <= last && (diff = uint8_t(row[i] ^ same)) == 0) ++i;
        if (i > last) return width;
    }
    const int32_t p = i * 8 + (__builtin_clz(uint32_t(diff)) - 24);
    return int16_t(p < width ? p : width);
}

// Change lists: every x below the width where a row's pixel differs from the
// one before it (the pixel before 0 counting as white), ascending, followed by
// kListEnd copies of the width so that lookups up to 7 places on need no bounds.
// They make a1, a2, b1 and b2 a step along a list, not a scan of the bits.
constexpr int32_t kListEnd = 8;

// Eight row bytes as one word with pixel x of them at bit x: loaded little-end
// first, then every byte's bits reversed. Short tails are padded with zeros.
inline uint64_t blc_load_pixels(const uint8_t* p, int32_t left) {
    uint64_t x = 0;
    if (left >= 8) {
        std::memcpy(&x, p, 8);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    } else {
        for (int32_t k = 0; k < left; ++k) x |= uint64_t(p[k]) << (8 * k);
    }
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

inline void blc_store_pixels(uint8_t* p, int32_t left, uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    if (left >= 8) {
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        std::memcpy(p, &x, 8);
    } else {
        for (int32_t k = 0; k < left; ++k) p[k] = uint8_t(x >> (8 * k));
    }
}

// Pixels below count of a word (count 1 to 64).
inline uint64_t blc_first_pixels(int32_t count) { return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1; }

// The changes of a row also as bits, x at bit x % 64 of word x / 64, with the
// count of changes before each word: the place of the first change after x is
// then a popcount away from x alone, not a step on from the place before.
struct ChangeBits {
    uint64_t* word;
    int16_t* before;
};

// Set bits of a word: the scalar form, and the instruction where the level
// allows it (every processor with AVX2 has it). The instruction goes in as
// assembly so that the row loop needs no target of its own.
struct BlcCountScalar {
    static int32_t count(uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555ull);
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return int32_t((x * 0x0101010101010101ull) >> 56);
    }
};

#if !defined(VORN_NO_VECTOR) && defined(__x86_64__)
#define BLC_HAVE_POPCNT 1
struct BlcCountPopcnt {
    static int32_t count(uint64_t x) {
        uint64_t n;
        __asm__("popcnt %1, %0" : "=r"(n) : "r"(x) : "cc");
        return int32_t(n);
    }
};
#endif

// Changes at or before x (x below the width).
template <typename Count>
inline int32_t blc_changes_upto(const ChangeBits* c, int32_t x) {
    const int32_t k = x >> 6;
    return c->before[k] + Count::count(c->word[k] & ((uint64_t(2) << (x & 63)) - 1u));
}

int32_t blc_list_changes(const uint8_t* row, int16_t width, int16_t* list, ChangeBits* bits) {
    const int32_t bytes = (width + 7) >> 3;
    uint64_t carry = 1;   // the pixel before 0 is white
    int32_t n = 0;
    for (int32_t i = 0; i < bytes; i += 8) {
        const uint64_t x = blc_load_pixels(row + i, bytes - i);
        const int32_t base = i * 8;
        uint64_t t = (x ^ ((x << 1) | carry)) & blc_first_pixels(width - base);
        carry = x >> 63;
        bits->word[i >> 3] = t;
        bits->before[i >> 3] = int16_t(n);
        while (t) {
            list[n++] = int16_t(base + __builtin_ctzll(t));
            t &= t - 1;
        }
    }
    for (int32_t k = 0; k < kListEnd; ++k) list[n + k] = width;
    return n;
}

// 1 when the change at place i turns the row to the current colour, so that
// b1 is the one after it: changes at even places turn it black (0).
inline int32_t blc_b1_step(int32_t i, int32_t colour) { return ((i ^ colour) & 1) ^ 1; }

// b1 from the reference row's list: the first of ref[j], ref[j + 2], ... (the
// changes to the wanted colour) after a0; *k becomes its place. The first
// three are loaded before a0 is known and b1 is picked from them, so that b1
// waits on a0 for compares only: the decoder's a0 comes from b1, and this is
// the chain from one b1 to the next. The decoder's lists hold -1 before their
// start, so j may be -1.
inline int16_t bld_b1_from(const int16_t* ref, int32_t* k, int32_t j, int16_t a0) {
    const int16_t c0 = ref[j], c1 = ref[j + 2], c2 = ref[j + 4];
    if (c2 <= a0) {
        j += 6;
        while (ref[j] <= a0) j += 2;
        *k = j;
        return ref[j];
    }
    const bool past0 = c0 <= a0, past1 = c1 <= a0;
    *k = j + 2 * (int32_t(past0) + int32_t(past1));
    return past0 ? (past1 ? c2 : c1) : c0;
}

// b1 from the reference row's list; *k is b1's place, from the last call on
// (0 at the row start). a0 never goes back within a row, so the first change
// after a0 is never before the place ahead of the last b1.
inline int16_t bld_list_b1(const int16_t* ref, int32_t* k, int16_t a0, int16_t colour, bool rowStart) {
    if (rowStart) {
        *k += blc_b1_step(*k, colour);
        return ref[*k];
    }
    const int32_t from = *k - 1;
    return bld_b1_from(ref, k, from + blc_b1_step(from, colour), a0);
}

// After a vertical mode the colour turned with the one switch: the changes to
// look at start one place before the last b1's.
inline int16_t bld_list_b1_after_vertical(const int16_t* ref, int32_t* k, int16_t a0) {
    return bld_b1_from(ref, k, *k - 1, a0);
}

// The packed row (bytes + 1 bytes, 1 = white, bits past the width 0) that a
// change list describes: a bit at each change, then running parity, so that a
// row of many short runs costs a few operations a word, not a call a run.
void blc_row_from_changes(uint8_t* row, const int16_t* list, int32_t count, int16_t width, uint16_t bytes) {
    int32_t k = 0;
    uint64_t odd = 0;   // all ones after an odd number of changes
    for (int32_t i = 0; i < bytes; i += 8) {
        const int32_t base = i * 8;
        uint64_t t = 0;
        while (k < count && list[k] < base + 64) {
            t |= uint64_t(1) << (list[k] - base);
            ++k;
        }
        t ^= t << 1;
        t ^= t << 2;
        t ^= t << 4;
        t ^= t << 8;
        t ^= t << 16;
        t ^= t << 32;
        t ^= odd;
        odd = (t >> 63) ? ~uint64_t(0) : 0;
        blc_store_pixels(row + i, bytes - i, ~t & blc_first_pixels(width - base));
    }
    row[bytes] = 0;
}

// Run tiers of a colour.
SmallHuffmanModel* const* blc_tiers(BilevelCoderState* s, int16_t colour) {
    return colour == kWhite ? &s->small[MODEL_WHITE_RUN_6] : &s->small[MODEL_BLACK_RUN_6];
}

// b1: the first change of the reference row after a0 to the colour opposite
// the current one (at the row start: 0 when its pixel 0 is black).
int16_t blc_b1(const uint8_t* ref, int16_t a0, int16_t colour, bool rowStart, int16_t width) {
    if (rowStart) return blc_px(ref, 0) == kBlack ? 0 : blc_next_change(ref, 0, width);
    int16_t t = blc_next_change(ref, a0, width);
    if (t < width && blc_px(ref, t) == colour) t = blc_next_change(ref, t, width);
    return t;
}

int16_t blc_a1(const uint8_t* row, int16_t a0, bool rowStart, int16_t width) {
    if (rowStart) return blc_px(row, 0) == kBlack ? 0 : blc_next_change(row, 0, width);
    return blc_next_change(row, a0, width);
}

// ---------------------------------------------------------------- pairs

void blc_write_pair_rare(BilevelCoderState* s, BitWriter* w, uint8_t first, uint8_t second);

// Mostly a pair the context's model holds: that path alone, so that it keeps
// its values in registers.
BLM_INLINE void blc_write_pair(BilevelCoderState* s, BitWriter* w, uint8_t first, uint8_t second) {
    const uint8_t c = s->context;
    const uint16_t value = uint16_t(first * 16 + second);
    if (c == 0 || c == 8 || s->large[c]->leaf[value] < 0) {
        blc_write_pair_rare(s, w, first, second);
        return;
    }
    blm_encode(blm_view(s->large[c]), value, 0, w);
    s->context = second;
}

__attribute__((noinline)) void blc_write_pair_rare(BilevelCoderState* s, BitWriter* w, uint8_t first,
                                                   uint8_t second) {
    const uint8_t c = s->context;
    if (c == 0 || c == 8) {
        const uint16_t base = c == 0 ? MODEL_MODE_0_FIRST : MODEL_MODE_8_FIRST;
        blm_encode(blm_view(s->small[base]), first, 4, w);
        blm_encode(blm_view(s->small[base + 1]), second, 4, w);
    } else {
        LargeHuffmanModel* model = s->large[c];
        const uint16_t value = uint16_t(first * 16 + second);
        const bool known = model->leaf[value] >= 0;
        blm_encode(blm_view(model), value, 0, w);
        if (!known) {
            blm_encode(blm_view(s->small[MODEL_PAIR_ESCAPE]), first, 4, w);
            blm_encode(blm_view(s->small[MODEL_PAIR_ESCAPE]), second, 4, w);
        }
    }
    s->context = second;
}

// Both modes are checked before either reaches a model index or the context.
// The decoder's bits and context are its own locals, passed in.
__attribute__((always_inline)) inline int16_t blc_read_pair(BilevelCoderState* s, BilevelBitReader* in,
                                                            uint8_t* context, uint8_t* first, uint8_t* second) {
    const uint8_t c = *context;
    int16_t m1, m2;
    if (c == 0 || c == 8) {
        const uint16_t base = c == 0 ? MODEL_MODE_0_FIRST : MODEL_MODE_8_FIRST;
        m1 = bld_decode(s->small[base], 4, in, s);
        if (m1 < 0 || m1 > BILEVEL_MODE_REPEAT) return 0;
        m2 = bld_decode(s->small[base + 1], 4, in, s);
        if (m2 < 0 || m2 > BILEVEL_MODE_REPEAT) return 0;
    } else {
        LargeHuffmanModel* const large = s->large[c];
        int16_t value = bld_decode(large, 0, in, s);
        if (value < 0 || value == LARGE_MODEL_END) return 0;
        if (value == LARGE_MODEL_ESCAPE) {
            m1 = bld_decode(s->small[MODEL_PAIR_ESCAPE], 4, in, s);
            if (m1 < 0 || m1 > BILEVEL_MODE_REPEAT) return 0;
            m2 = bld_decode(s->small[MODEL_PAIR_ESCAPE], 4, in, s);
            if (m2 < 0 || m2 > BILEVEL_MODE_REPEAT) return 0;
            value = bld_add_symbol(large, uint16_t(m1 * 16 + m2));
            if (value < 0) return 0;
        }
        m1 = int16_t(value >> 4);
        m2 = int16_t(value & 15);
        if (m1 > BILEVEL_MODE_REPEAT || m2 > BILEVEL_MODE_REPEAT) return 0;
    }
    *first = uint8_t(m1);
    *second = uint8_t(m2);
    *context = uint8_t(m2);
    return 1;
}

// Runs 0..4095 in the three tiers of one colour.
void blc_write_run(SmallHuffmanModel* const* tiers, uint16_t run, BitWriter* w) {
    if (run < 32) {
        blm_encode(blm_view(tiers[0]), run, 6, w);
    } else if (run < 512) {
        blm_encode(blm_view(tiers[0]), uint16_t(run % 32 + 32), 6, w);
        blm_encode(blm_view(tiers[1]), uint16_t(run / 32), 5, w);
    } else {
        blm_encode(blm_view(tiers[0]), uint16_t(run % 32 + 32), 6, w);
        blm_encode(blm_view(tiers[1]), uint16_t((run / 32) % 16 + 16), 5, w);
        blm_encode(blm_view(tiers[2]), uint16_t(run / 512), 3, w);
    }
}

void blc_write_side(BilevelCoderState* s, BitWriter* w, uint8_t mode, uint16_t side0, uint16_t side1, int16_t colour) {
    if (mode == BILEVEL_MODE_REPEAT) {
        blm_encode(blm_view(s->small[MODEL_REPEAT_COUNT]), side0, 6, w);
    } else if (mode == BILEVEL_MODE_HORIZONTAL) {
        blc_write_run(blc_tiers(s, colour), side0, w);
        blc_write_run(blc_tiers(s, int16_t(1 - colour)), side1, w);
    }
}

// Pairs modes; a completed pair is written with its side data. Only modes 9
// and 11 have side data.
BLM_INLINE void blc_mode(BilevelCoderState* s, BitWriter* w, uint8_t mode, uint16_t side0, uint16_t side1,
                     int16_t runColour) {
    if (!s->pairPending) {
        s->pairPending = 1;
        s->pendingMode = mode;
        s->pendingRuns[0] = side0;
        s->pendingRuns[1] = side1;
        s->pendingRunColour = runColour;
        s->pendingRepeat = side0;
        return;
    }
    const uint8_t first = s->pendingMode;
    blc_write_pair(s, w, first, mode);
    if (first >= BILEVEL_MODE_HORIZONTAL)
        blc_write_side(s, w, first, first == BILEVEL_MODE_REPEAT ? s->pendingRepeat : s->pendingRuns[0],
                       s->pendingRuns[1], s->pendingRunColour);
    if (s->bitPending) {
        bw_put(w, s->pendingBit, 1);
        s->bitPending = 0;
    }
    if (mode >= BILEVEL_MODE_HORIZONTAL) blc_write_side(s, w, mode, side0, side1, runColour);
    s->pairPending = 0;
    s->pendingRunColour = 2;
}

// ---------------------------------------------------------------- encoder

struct Encoder {
    BilevelCoderState* s;
    BitWriter w;
    int16_t level;
    int16_t width;
    bool rowEndedEarly;   // no further mode was sent for the last row
};

void blc_flush_v0_run(Encoder* e, uint16_t n) {
    if (n <= BILEVEL_REPEAT_AS_MODES) {
        for (uint16_t i = 0; i < n; ++i) blc_mode(e->s, &e->w, BILEVEL_MODE_V0, 0, 0, 2);
    } else {
        blc_mode(e->s, &e->w, BILEVEL_MODE_REPEAT, n, 0, 2);
    }
}

BLM_INLINE void blc_flush_v0(Encoder* e) {
    const uint16_t n = e->s->v0Count;
    e->s->v0Count = 0;
    if (n != 0) blc_flush_v0_run(e, n);
}

// At level 0 V0s are counted and go out as a run when another mode comes.
void blc_emit(Encoder* e, uint8_t mode, uint16_t side0 = 0, uint16_t side1 = 0, int16_t colour = 2) {
    if (e->level == 0) {
        if (mode == BILEVEL_MODE_V0) {
            if (++e->s->v0Count == BILEVEL_MAX_REPEAT) blc_flush_v0(e);
            return;
        }
        blc_flush_v0(e);
    }
    blc_mode(e->s, &e->w, mode, side0, side1, colour);
}

// The first mode of a row after a row that ended early also finishes that row:
// modes the decoder carries over a row end serve both rows, any other needs a V0 first.
void blc_emit_row_mode(Encoder* e, bool rowStart, uint8_t mode, uint16_t side0 = 0, uint16_t side1 = 0,
                       int16_t colour = 2) {
    if (rowStart && e->rowEndedEarly) {
        const bool carried = mode < BILEVEL_MODE_V0 || mode == BILEVEL_MODE_PASS ||
                             (e->level != 0 && mode > BILEVEL_MODE_V0 && mode <= 8);
        if (!carried || (e->level == 2 && e->s->bitPending && !e->s->pairPending)) blc_emit(e, BILEVEL_MODE_V0);
        e->rowEndedEarly = false;
    }
    blc_emit(e, mode, side0, side1, colour);
}

// Row-pair bit of level 2: at once, or after the side data of the next pair.
void blc_queue_bit(Encoder* e, int16_t bit) {
    if (e->s->pairPending || e->rowEndedEarly) {
        e->s->pendingBit = uint8_t(bit);
        e->s->bitPending = 1;
    } else {
        bw_put(&e->w, uint64_t(bit), 1);
    }
}

bool blc_single(const uint8_t* row, int16_t x, int16_t width) {
    return x < width && blc_next_change(row, x, width) == x + 1;
}

}  // namespace

// Levels 1 and 2: edge smoothing of C against the rows above (U) and below (D).
void blc_smooth_row(uint8_t* C, const uint8_t* U, const uint8_t* D, int16_t width) {
    for (int32_t h = 19; h < width - 19; h += 2) {
        // Neither rule fires where C is one colour from h - 2 to h + 3 and U agrees
        // at h: pass over such bytes whole.
        const int32_t k = h >> 3;
        if ((C[k] == 0 || C[k] == 0xFF) && C[k - 1] == C[k] && C[k + 1] == C[k] && U[k] == C[k]) {
            h = ((k + 1) << 3) - 1;   // the last odd position of byte k; the loop steps on
            continue;
        }
        // Rule A: a one- or two-pixel notch between rows that frame it.
        const int16_t c = blc_px(C, h - 1);
        if ((blc_px(C, h) != c || blc_px(C, h + 1) != c) && (blc_px(C, h + 2) == c || blc_px(C, h + 3) == c)) {
            const int16_t o = int16_t(1 - c);
            const bool uOther = blc_px(U, h - 1) == o && blc_px(U, h) == o && blc_px(U, h + 1) == o;
            const bool dOther = blc_px(D, h - 1) == o && blc_px(D, h) == o && blc_px(D, h + 1) == o;
            const bool uSame = blc_px(U, h) == c && blc_px(U, h + 1) == c;
            const bool dSame = blc_px(D, h) == c && blc_px(D, h + 1) == c;
            if ((uOther && dSame) || (dOther && uSame)) {
                blc_set(C, h, c);
                blc_set(C, h + 1, c);
            }
        }
        // Rule B: a pixel that differs from the rows above and below.
        const int16_t u = blc_px(U, h);
        if (u == blc_px(D, h) && blc_px(C, h) != u) {
            const int16_t cc = blc_px(C, h), o = u;
            const bool f = blc_px(C, h - 1) == cc;
            const bool first = f && (blc_px(U, h - 1) == cc || blc_px(D, h - 1) == cc) &&
                               (blc_px(C, h + 1) == o || blc_px(C, h + 2) == o);
            const bool second = blc_px(C, h + 1) == cc && (blc_px(U, h + 1) == cc || blc_px(D, h + 1) == cc) &&
                                (!f || blc_px(C, h - 2) == o);
            if (first || second) blc_set(C, h, o);
        }
    }
}

// Level 2: a row is needed when a group of four black pixels is white in the
// row above or below.
bool blc_row_needed(const uint8_t* C, const uint8_t* U, const uint8_t* D, int16_t width) {
    for (int32_t h = 19; h < width - 19; h += 4) {
        bool black = true, upWhite = true, downWhite = true;
        for (int32_t k = h - 1; k <= h + 2; ++k) {
            black = black && blc_px(C, k) == kBlack;
            upWhite = upWhite && blc_px(U, k) == kWhite;
            downWhite = downWhite && blc_px(D, k) == kWhite;
        }
        if (black && (upWhite || downWhite)) return true;
    }
    return false;
}

namespace {

void blc_encode_row(Encoder* e, uint8_t* C, const uint8_t* R, const uint8_t* D) {
    const int16_t width = e->width;
    const bool lossy = e->level != 0;
    int16_t a0 = 0, colour = kWhite;
    bool rowStart = true;
    // Each change to C removes at least one change of the row, so the choices end.
    int32_t guard = int32_t(width) * 2 + 16;
    while (a0 < width) {
        int16_t a1 = blc_a1(C, a0, rowStart, width);
        const int16_t b1 = blc_b1(R, a0, colour, rowStart, width);
        if (lossy && b1 == width && a1 < width && width - a1 <= 4) {
            // The rest of the row takes the colour that runs up to a1.
            for (int16_t x = a1; x < width; ++x) blc_set(C, x, colour);
            a1 = width;
        }
        if (!rowStart && a1 == width && b1 == width) {
            e->rowEndedEarly = true;
            return;
        }
        const bool mayEdit = lossy && --guard > 0;
        const int16_t d = int16_t(b1 - a1);
        if (d >= -4 && d <= 4) {
            if (mayEdit && (d <= -2 || d >= 2) && blc_single(C, a1, width) &&
                !(rowStart && width - (a1 + 1) <= 4)) {
                blc_set(C, a1, int16_t(1 - blc_px(C, a1)));
                continue;
            }
            if (mayEdit && (d == 4 || d == -4) && a1 + 1 < width && blc_px(C, a1) == blc_px(C, a1 + 1)) {
                if (d > 0) {
                    blc_set(C, a1, colour);
                    ++a1;
                } else {
                    blc_set(C, a1 - 1, blc_px(C, a1));
                    --a1;
                }
            }
            blc_emit_row_mode(e, rowStart, uint8_t(b1 - a1 + 4));
            a0 = a1;
            colour = int16_t(1 - colour);
        } else {
            const int16_t b2 = b1 < width ? blc_next_change(R, b1, width) : width;
            bool horizontal = true;
            if (b2 < a1) {
                horizontal = false;
                if (!lossy) {
                    // Many passes in a row cost more than one horizontal mode.
                    int16_t c = b2;
                    for (int k = 0; k < 3 && c < width; ++k) c = blc_next_change(R, c, width);
                    horizontal = c < a1;
                }
                if (!horizontal) {
                    blc_emit_row_mode(e, rowStart, BILEVEL_MODE_PASS);
                    a0 = b2;
                }
            }
            if (horizontal) {
                if (mayEdit && blc_single(C, a1, width) && (blc_px(C, a1) == kWhite || blc_px(D, a1) == kWhite) &&
                    !(rowStart && width - (a1 + 1) <= 4)) {
                    blc_set(C, a1, int16_t(1 - blc_px(C, a1)));
                    continue;
                }
                int16_t a2 = a1 < width ? blc_next_change(C, a1, width) : width;
                if (mayEdit && blc_single(C, a2, width) && (blc_px(C, a2) == kWhite || blc_px(D, a2) == kWhite)) {
                    blc_set(C, a2, int16_t(1 - blc_px(C, a2)));
                    a2 = blc_next_change(C, a1, width);
                }
                blc_emit_row_mode(e, rowStart, BILEVEL_MODE_HORIZONTAL, uint16_t(a1 - a0),
                                  uint16_t(a2 == width ? 0 : a2 - a1), colour);
                a0 = a2;
            }
        }
        rowStart = false;
    }
}

// blc_emit_row_mode at level 0, inline for the lossless row loop: only
// modes 0 to 3 and the pass are carried over a row end there.
__attribute__((always_inline)) inline void blc_emit_lossless(Encoder* e, bool rowStart, uint8_t mode,
                                                            uint16_t side0 = 0, uint16_t side1 = 0,
                                                            int16_t colour = 2) {
    BilevelCoderState* s = e->s;
    if (rowStart && e->rowEndedEarly) {
        if (mode >= BILEVEL_MODE_V0 && mode != BILEVEL_MODE_PASS && ++s->v0Count == BILEVEL_MAX_REPEAT)
            blc_flush_v0(e);
        e->rowEndedEarly = false;
    }
    if (mode == BILEVEL_MODE_V0) {
        if (++s->v0Count == BILEVEL_MAX_REPEAT) blc_flush_v0(e);
        return;
    }
    blc_flush_v0(e);
    blc_mode(s, &e->w, mode, side0, side1, colour);
}

// Level 0 changes nothing in the row, so its modes come from the change lists
// of the row (cur) and the one above (ref) alone: the choices of blc_encode_row
// without the edits.
template <typename Count>
void blc_encode_row_lossless(Encoder* e, const int16_t* cur, const int16_t* ref, const ChangeBits* refBits) {
    const int16_t width = e->width;
    // In locals: the byte stores of the coding may alias anything behind a pointer.
    const ChangeBits bits = *refBits;
    int16_t a0 = 0, colour = kWhite;
    bool rowStart = true;
    int32_t kc = 0;   // first change after a0 in cur
    while (a0 < width) {
        const int16_t a1 = cur[kc];
        const int32_t kb = rowStart ? 0 : blc_changes_upto<Count>(&bits, a0);   // first change after a0 in ref
        const int16_t b1 = ref[kb + blc_b1_step(kb, colour)];
        if (!rowStart && a1 == width && b1 == width) {
            e->rowEndedEarly = true;
            return;
        }
        const int16_t d = int16_t(b1 - a1);
        if (d >= -4 && d <= 4) {
            blc_emit_lossless(e, rowStart, uint8_t(d + 4));
            a0 = a1;
            ++kc;
            colour = int16_t(1 - colour);
        } else {
            const int32_t ib = kb + blc_b1_step(kb, colour);   // b1's place
            const int16_t b2 = ref[ib + 1];
            // Many passes in a row cost more than one horizontal mode.
            if (b2 < a1 && ref[ib + 4] >= a1) {
                blc_emit_lossless(e, rowStart, BILEVEL_MODE_PASS);
                a0 = b2;
                while (cur[kc] <= a0) ++kc;
            } else {
                const int16_t a2 = cur[kc + 1];
                blc_emit_lossless(e, rowStart, BILEVEL_MODE_HORIZONTAL, uint16_t(a1 - a0),
                                  uint16_t(a2 == width ? 0 : a2 - a1), colour);
                a0 = a2;
                kc += 2;
            }
        }
        rowStart = false;
    }
}

// ---------------------------------------------------------------- rows of the bitmap

// Rows run top first whatever the storage order; a bitmap whose entry 0 is not
// black is inverted so that a set bit is white in the file.
struct RowSource {
    BitmapHandle* bitmap;
    uint16_t bytes;   // packed bytes of the width
    bool invert;
};

inline int16_t blc_storage_row(const BitmapHandle* bitmap, int32_t y) {
    return int16_t((bitmap->rowOrder & ROW_ORDER_BOTTOM_UP) ? bitmap->height - 1 - y : y);
}

int16_t blc_load_row(const RowSource* src, int32_t y, uint8_t* row) {
    if (y >= src->bitmap->height) {
        std::memset(row, 0xFF, src->bytes + 1u);
        return 1;
    }
    const int32_t got = GetBitmapRow(src->bitmap, row, blc_storage_row(src->bitmap, y), src->bytes);
    if (got < 0) return int16_t(got);
    if (got != src->bytes) return ERR_READ;
    if (src->invert)
        for (uint16_t i = 0; i < src->bytes; ++i) row[i] = uint8_t(~row[i]);
    row[src->bytes] = 0xFF;
    return 1;
}

// Bytes of the lossless rows' change lists and bits: two lists of width +
// kListEnd entries, padding to 8 bytes, then two rows of words and of counts.
uint32_t blc_lossless_room(int16_t width) {
    const uint32_t words = (uint32_t(width) + 63u) >> 6;
    return (uint32_t(width) + kListEnd) * 4u + 8u + words * 2u * (8u + 2u);
}

// Level 0: rows on change lists (in lists, laid out as blc_lossless_room counts).
int16_t blc_encode_rows_lossless(Encoder* e, const RowSource* src, uint8_t* row, int16_t* lists) {
    int16_t* ref = lists;
    int16_t* cur = lists + e->width + kListEnd;
    const int32_t words = (e->width + 63) >> 6;
    const uint32_t listBytes = (uint32_t(e->width) + kListEnd) * 4u;
    uint64_t* wordsAt = reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(lists) + ((listBytes + 7u) & ~7u));
    int16_t* beforeAt = reinterpret_cast<int16_t*>(wordsAt + 2 * words);
    ChangeBits refBits{wordsAt, beforeAt}, curBits{wordsAt + words, beforeAt + words};
    for (int32_t k = 0; k < kListEnd; ++k) ref[k] = e->width;   // above the first row: white
    for (int32_t k = 0; k < words; ++k) refBits.word[k] = 0, refBits.before[k] = 0;
    void (*encodeRow)(Encoder*, const int16_t*, const int16_t*, const ChangeBits*) =
        blc_encode_row_lossless<BlcCountScalar>;
#ifdef BLC_HAVE_POPCNT
    if (CurrentVectorLevel() >= VECTOR_AVX2) encodeRow = blc_encode_row_lossless<BlcCountPopcnt>;
#endif
    const int32_t height = src->bitmap->height;
    for (int32_t y = 0; y < height; ++y) {
        const int16_t rc = blc_load_row(src, y, row);
        if (rc != 1) return rc;
        blc_list_changes(row, e->width, cur, &curBits);
        encodeRow(e, cur, ref, &refBits);
        int16_t* t = ref;
        ref = cur;
        cur = t;
        const ChangeBits b = refBits;
        refBits = curBits;
        curBits = b;
        if (e->s->failure) return ERR_WRITE;
    }
    return 1;
}

int16_t blc_encode_rows(Encoder* e, const RowSource* src, uint8_t* const* buf) {
    uint8_t* R = buf[0];
    uint8_t* C = buf[1];
    uint8_t* N = buf[2];   // the row below
    uint8_t* S = buf[3];   // level 2: the second row of a pair
    const int32_t height = src->bitmap->height;
    std::memset(R, 0xFF, src->bytes + 1u);
    int16_t rc;
    for (int32_t y = 0; y < height;) {
        if ((rc = blc_load_row(src, y, C)) != 1) return rc;
        if (e->level == 2 && y + 1 < height) {
            if ((rc = blc_load_row(src, y + 1, S)) != 1) return rc;
            const bool needed = blc_row_needed(C, R, S, e->width);
            blc_queue_bit(e, needed ? 0 : 1);
            if (needed) {
                blc_smooth_row(C, R, S, e->width);
                blc_encode_row(e, C, R, S);
                uint8_t* t = R;
                R = C;
                C = t;
            }
            std::memcpy(C, S, src->bytes + 1u);
            ++y;
        }
        if ((rc = blc_load_row(src, y + 1, N)) != 1) return rc;
        if (e->level != 0) blc_smooth_row(C, R, N, e->width);
        blc_encode_row(e, C, R, N);
        uint8_t* t = R;
        R = C;
        C = t;
        ++y;
        if (e->s->failure) return ERR_WRITE;
    }
    return 1;
}

// ---------------------------------------------------------------- decoder

// The mode-pair state and the bits live here, a local of the file decoder,
// rather than in the coder state: in registers across modes. Modes waiting
// (a pair's second, one carried over a row end, the rest of a mode 11's run)
// form one queue, first in the low four bits, so that a mode taken tests one
// word: each as the mode + 1, kQueuedRepeat for V0s still due from the count.
struct Decoder {
    BilevelCoderState* s;
    int16_t level;
    int16_t width;
    uint32_t queue;        // 0: nothing waits
    uint16_t repeatLeft;   // V0s still due from a mode 11
    uint8_t context;       // the last second mode read
    BilevelBitReader in;
};

constexpr uint32_t kQueuedRepeat = 15;

// A mode goes back to the front of the queue, for the next row.
inline void bld_carry(Decoder* d, int32_t mode) { d->queue = (d->queue << 4) | uint32_t(mode + 1); }

// The next mode, or -1 for a stream that cannot be decoded.
__attribute__((always_inline)) inline int16_t bld_take_mode(Decoder* d) {
    int16_t mode;
    const uint32_t queue = d->queue;
    if (queue != 0) {
        const uint32_t code = queue & 15u;
        if (code == kQueuedRepeat) {
            if (--d->repeatLeft == 0) d->queue = queue >> 4;
            return BILEVEL_MODE_V0;
        }
        d->queue = queue >> 4;
        mode = int16_t(code - 1);
    } else {
        uint8_t first, second;
        if (!blc_read_pair(d->s, &d->in, &d->context, &first, &second)) return -1;
        mode = first;
        d->queue = uint32_t(second) + 1;
    }
    if (mode == BILEVEL_MODE_REPEAT) {
        const int16_t n = bld_decode(d->s->small[MODEL_REPEAT_COUNT], 6, &d->in, d->s);
        if (n <= 0 || n > BILEVEL_MAX_REPEAT) return -1;
        if (n > 1) {
            d->repeatLeft = uint16_t(n - 1);
            d->queue = (d->queue << 4) | kQueuedRepeat;
        }
        mode = BILEVEL_MODE_V0;
    }
    return mode;
}

// A run from its tiers, symbol(tier, raw bits) giving each tier's symbol: the
// public decoder on the state's bits and the file decoder on its own share it.
template <typename Symbol>
__attribute__((always_inline)) inline int32_t blc_run_from_tiers(Symbol symbol) {
    const int16_t first = symbol(0, 6);
    if (first < 0 || first > 63) return -1;
    if (first < 32) return first;
    const int16_t second = symbol(1, 5);
    if (second < 0 || second > 31) return -1;
    if (second < 16) return (first - 32) + second * 32;
    const int16_t third = symbol(2, 3);
    if (third < 0 || third > 7) return -1;
    return (first - 32) + (second - 16) * 32 + third * 512;
}

__attribute__((always_inline)) inline int32_t bld_run_length(Decoder* d, SmallHuffmanModel* const* tiers) {
    return blc_run_from_tiers([&](int32_t tier, int16_t rawBits) __attribute__((always_inline)) {
        return bld_decode(tiers[tier], rawBits, &d->in, d->s);
    });
}

// Change lists of the decoded row: a colour switch at p; two at one place cancel.
// A switch at the width may stand last in the list, where it reads as the
// sentinels do. at[-1] is -1, so that the first switch needs no test. The
// last entry is kept beside the list, so that a switch waits on no load of
// the one stored before it. Each switch turns the colour, so the count's
// parity is the colour: white while it is even.
struct ChangeList {
    int16_t* at;
    int32_t count;
    int32_t last;   // at[count - 1]
};

inline void bld_switch(ChangeList* l, int32_t p) {
    if (__builtin_expect(p == l->last, 0)) {
        --l->count;
        l->last = l->at[l->count - 1];
        return;
    }
    l->at[l->count++] = int16_t(p);
    l->last = p;
}

inline int16_t bld_colour(const ChangeList* l) { return int16_t(~l->count & 1); }

// Decoder lists: one slot before each for at[-1], room for the width's switch.
constexpr int32_t kDecodeListRoom = kListEnd + 2;

// 1, or 0 for a stream that cannot be decoded. Every a1, run and target is
// kept inside a0..width, so the row is never overrun and a0 never goes back.
// ref is the change list of R; the row's own list goes to cur, and from it
// the row's bits to C.
__attribute__((always_inline)) inline int16_t bld_decode_row_here(Decoder* d, uint8_t* C, const int16_t* ref,
                                                                    int16_t* cur, uint16_t bytes) {
    const int16_t width = d->width;
    ChangeList out{cur, 0, -1};
    int16_t a0 = 0;
    int32_t kr = 0;
    int16_t b1 = bld_list_b1(ref, &kr, 0, kWhite, true);
    while (a0 < width) {
        const int16_t mode = bld_take_mode(d);
        if (mode < 0) return 0;
        if (mode <= 8) {
            int16_t a1;
            if (b1 == width && (mode < BILEVEL_MODE_V0 || (mode > BILEVEL_MODE_V0 && d->level != 0))) {
                a1 = width;
                bld_carry(d, mode);
                bld_switch(&out, a1);
                a0 = a1;
                continue;
            }
            a1 = int16_t(b1 + 4 - mode);
            if (uint32_t(a1 - a0) > uint32_t(width - a0)) return 0;
            bld_switch(&out, a1);
            a0 = a1;
            if (a0 < width) b1 = bld_list_b1_after_vertical(ref, &kr, a0);
            continue;
        } else if (mode == BILEVEL_MODE_HORIZONTAL) {
            const int16_t colour = bld_colour(&out);
            const int32_t r1 = bld_run_length(d, blc_tiers(d->s, colour));
            if (r1 < 0) return 0;
            int32_t r2 = bld_run_length(d, blc_tiers(d->s, int16_t(1 - colour)));
            if (r2 < 0 || r1 > width - a0) return 0;
            if (r2 == 0) r2 = width - a0 - r1;
            else if (r2 > width - a0 - r1) return 0;
            bld_switch(&out, a0 + r1);
            bld_switch(&out, a0 + r1 + r2);
            a0 = int16_t(a0 + r1 + r2);
        } else {   // pass
            int16_t target;
            if (b1 == width) {
                target = width;
                bld_carry(d, mode);
            } else {
                target = ref[kr + 1];
            }
            a0 = target;
        }
        if (a0 < width) b1 = bld_list_b1(ref, &kr, a0, bld_colour(&out), false);
    }
    for (int32_t k = 0; k < kListEnd; ++k) cur[out.count + k] = width;
    blc_row_from_changes(C, cur, out.count, width, bytes);
    return 1;
}

// A row on its own, with the decoder copied into it: in a function this size
// the bits and the pair state keep to registers.
__attribute__((noinline)) int16_t bld_decode_row(Decoder* d, uint8_t* C, const int16_t* ref, int16_t* cur,
                                                 uint16_t bytes) {
    Decoder here = *d;
    const int16_t rc = bld_decode_row_here(&here, C, ref, cur, bytes);
    *d = here;
    return rc;
}

// One side of the middle-row rule, for rows X and Y at j.
void bld_middle_rule(uint8_t* M, const uint8_t* X, const uint8_t* Y, int32_t j) {
    if (blc_px(X, j - 1) != kBlack || blc_px(X, j) != kBlack || blc_px(X, j + 1) != kBlack) return;
    if (blc_px(M, j) == kWhite) {
        if (blc_px(Y, j - 1) == kWhite && blc_px(Y, j + 1) == kWhite) {
            if ((blc_px(Y, j - 2) == kBlack && blc_px(X, j + 2) == kBlack) ||
                (blc_px(Y, j + 2) == kBlack && blc_px(X, j - 2) == kBlack))
                blc_set(M, j, kBlack);
        } else {
            blc_set(M, j, kBlack);
        }
    }
    if (blc_px(M, j - 1) == kWhite && blc_px(Y, j - 3) == kBlack) blc_set(M, j - 1, kBlack);
    if (blc_px(Y, j + 3) == kBlack) blc_set(M, j + 1, kBlack);
}

}  // namespace

// Level 2: the row dropped between R and C.
void blc_build_middle_row(uint8_t* M, const uint8_t* R, const uint8_t* C, int16_t width, uint16_t bytes) {
    std::memset(M, 0xFF, bytes);
    for (int32_t j = 0; j < width; ++j) {
        if (j >= 3 && j < width - 3) continue;
        if (blc_px(R, j) == kBlack && blc_px(C, j) == kBlack) blc_set(M, j, kBlack);
    }
    for (int32_t j = 3; j <= width - 4; ++j) {
        const int16_t r = blc_px(R, j), c = blc_px(C, j);
        if (r == c) {
            if (r == kBlack) blc_set(M, j, kBlack);
        } else {
            bld_middle_rule(M, R, C, j);
            bld_middle_rule(M, C, R, j);
        }
    }
}

namespace {

int16_t bld_store_row(BitmapHandle* bitmap, int32_t y, const uint8_t* row, uint16_t bytes) {
    const int32_t put = PutBitmapRow(bitmap, row, blc_storage_row(bitmap, y), bytes);
    if (put < 0) return int16_t(put);
    return put == bytes ? 1 : ERR_WRITE;
}

int16_t bld_decode_rows(Decoder* d, BitmapHandle* bitmap, uint8_t* const* buf, uint16_t bytes, int16_t* lists) {
    uint8_t* R = buf[0];
    uint8_t* C = buf[1];
    uint8_t* M = buf[2];
    int16_t* ref = lists + 1;
    int16_t* cur = lists + d->width + kDecodeListRoom + 1;
    ref[-1] = cur[-1] = -1;
    std::memset(R, 0xFF, bytes + 1u);
    for (int32_t k = 0; k < kListEnd; ++k) ref[k] = d->width;
    const int32_t height = bitmap->height;
    int16_t rc;
    for (int32_t y = 0; y < height;) {
        // Level 2 takes rows in pairs, each led by its bit: 1 when the first is rebuilt.
        int32_t rows = 1;
        bool rebuild = false;
        if (d->level == 2 && y + 1 < height) {
            const int32_t bit = bld_get_bits(&d->in, d->s, 1);
            if (bit < 0) return 0;
            rebuild = bit != 0;
            rows = rebuild ? 1 : 2;
        }
        for (int32_t k = 0; k < rows; ++k) {
            if (!bld_decode_row(d, C, ref, cur, bytes)) return 0;
            if (rebuild) {
                blc_build_middle_row(M, R, C, d->width, bytes);
                if ((rc = bld_store_row(bitmap, y, M, bytes)) != 1) return rc;
                ++y;
            }
            if ((rc = bld_store_row(bitmap, y, C, bytes)) != 1) return rc;
            ++y;
            uint8_t* t = R;
            R = C;
            C = t;
            int16_t* l = ref;
            ref = cur;
            cur = l;
        }
    }
    return 1;
}

// Row buffers of bytes + 1 each; 1 or ERR_NO_MEMORY with none left.
int16_t blc_alloc_rows(uint8_t** buf, int count, uint16_t bytes) {
    for (int i = 0; i < count; ++i) buf[i] = nullptr;
    for (int i = 0; i < count; ++i) {
        buf[i] = static_cast<uint8_t*>(AllocFar(bytes + 1u));
        if (buf[i] == nullptr) {
            for (int k = 0; k < i; ++k) FreeFar(buf[k]);
            return ERR_NO_MEMORY;
        }
    }
    return 1;
}

void blc_free_rows(uint8_t** buf, int count) {
    for (int i = 0; i < count; ++i) FreeFar(buf[i]);
}

}  // namespace

// ---------------------------------------------------------------- public

int16_t FindNextChangingPixel(const uint8_t* row, int16_t x, int16_t width) { return blc_next_change(row, x, width); }

void FillPixelRun(uint8_t* row, int16_t start, int16_t count) {
    if (count <= 0) return;
    const int32_t end = int32_t(start) + count - 1;   // last pixel
    const int32_t first = start >> 3, last = end >> 3;
    const uint8_t head = uint8_t(0xFFu >> (start & 7));
    const uint8_t tail = uint8_t(0xFFu << (7 - (end & 7)));
    if (first == last) {
        row[first] |= uint8_t(head & tail);
        return;
    }
    row[first] |= head;
    if (last > first + 1) std::memset(row + first + 1, 0xFF, size_t(last - first - 1));
    row[last] |= tail;
}

void EncodeRunLength(SmallHuffmanModel* const* tiers, uint16_t run, BilevelCoderState* state) {
    BitWriter w = bw_begin(state);
    blc_write_run(tiers, run, &w);
    bw_end(&w);
}

int32_t DecodeRunLength(SmallHuffmanModel* const* tiers, BilevelCoderState* state) {
    return blc_run_from_tiers([&](int32_t tier, int16_t rawBits) __attribute__((always_inline)) {
        return blm_decode(blm_view(tiers[tier]), rawBits, state);
    });
}

void EncodeModeSymbol(uint8_t mode, uint16_t side0, uint16_t side1, int16_t runColour, BilevelCoderState* state) {
    BitWriter w = bw_begin(state);
    blc_mode(state, &w, mode, side0, side1, runColour);
    bw_end(&w);
}

int16_t EncodeBilevelFile(BitmapHandle* bitmap, const char* name, int16_t level, BilevelCoderState* state) {
    if (bitmap->bitsPerPixel != 1 || level < 0 || level > int16_t(BILEVEL_MAX_LEVEL)) return ERR_BAD_REQUEST;
    if (bitmap->width < 1 || bitmap->height < 1) return ERR_IMAGE_SIZE;
    if (bitmap->width > BILEVEL_MAX_WIDTH) return ERR_IMAGE_SIZE;
    HFILE file;
    if (fmt_create_output(name, &file) != 1) return ERR_CREATE;
    RowSource src{bitmap, uint16_t((bitmap->width + 7) / 8), bitmap->colorTable[0].red != 0};
    uint8_t* buf[4];
    int16_t rc = blc_alloc_rows(buf, 4, src.bytes);
    if (rc == 1) {
        rc = WriteBilevelHeader(file, uint16_t(bitmap->width), uint16_t(bitmap->height), uint16_t(level));
        if (rc == 1) {
            state->file = file;
            StartBilevelOutput(state);
            Encoder e{state, bw_begin(state), level, bitmap->width, false};
            if (level == 0) {
                int16_t* lists = static_cast<int16_t*>(AllocFar(blc_lossless_room(bitmap->width)));
                rc = lists ? blc_encode_rows_lossless(&e, &src, buf[1], lists) : int16_t(ERR_NO_MEMORY);
                if (lists) FreeFar(lists);
            } else {
                rc = blc_encode_rows(&e, &src, buf);
            }
            if (rc == 1) {
                if (e.rowEndedEarly) blc_emit(&e, BILEVEL_MODE_V0);
                blc_flush_v0(&e);
                if (state->pairPending) blc_mode(state, &e.w, BILEVEL_MODE_V0, 0, 0, 2);
                bw_put(&e.w, BILEVEL_END_MARK, 8);
                bw_end(&e.w);
                rc = FlushBilevelOutput(state);
            }
        }
        blc_free_rows(buf, 4);
    }
    return CloseReplaceFile(file, rc);
}

int16_t DecodeBilevelFile(const char* name, BitmapHandle* bitmap, int16_t level, BilevelCoderState* state) {
    const HFILE file = OpenFileMode(name, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) return ERR_CREATE;
    BilevelFileHeader header;
    int16_t rc = ReadBilevelHeader(file, &header);
    if (rc == ERR_READ) rc = ERR_FORMAT;
    if (rc == 1 && (bitmap->bitsPerPixel != 1 || header.targa.width != uint16_t(bitmap->width) ||
                    header.targa.height != uint16_t(bitmap->height)))
        rc = ERR_FORMAT;
    // The bit buffer's size is part of the stream: it follows the width.
    if (rc == 1 && state->bufferSize != 5u * ComputeRowBytes(int16_t(header.targa.width), 1)) rc = ERR_BAD_REQUEST;
    if (rc == 1) {
        const uint16_t bytes = uint16_t((header.targa.width + 7) / 8);
        uint8_t* buf[3];
        rc = blc_alloc_rows(buf, 3, bytes);
        int16_t* lists = nullptr;
        if (rc == 1) {
            lists = static_cast<int16_t*>(AllocFar((uint32_t(header.targa.width) + kDecodeListRoom) * 4u));
            if (lists == nullptr) {
                blc_free_rows(buf, 3);
                rc = ERR_NO_MEMORY;
            }
        }
        if (rc == 1) {
            state->file = file;
            Decoder d{state, int16_t(header.level), int16_t(header.targa.width), 0, 0, state->context, {}};
            bld_start_input(&d.in);
            rc = bld_decode_rows(&d, bitmap, buf, bytes, lists);
            FreeFar(lists);
            blc_free_rows(buf, 3);
        }
    }
    _lclose(file);
    (void)level;
    return rc;
}
