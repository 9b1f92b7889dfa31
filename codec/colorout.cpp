// Y/Cb/Cr to RGB through two constant contribution tables (units of 1/128 of
// a sample step, the half step for rounding folded in), saturated in 32 bits,
// and packed by pixel size; chroma repeats over the pixels it covers.
// The Y/Cb/Cr triplet writers are in colorycc.cpp.
#include "codec/colorout.h"

#include <cstring>

#include "codec/codec.h"
#include "codec/colorycc.h"
#include "codec/vector.h"

#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
#include <immintrin.h>
#endif

namespace {

struct Contribution {
    int16_t first, second;
};
struct ContributionTables {
    Contribution cb[1024];   // (blue part, green part)
    Contribution cr[1024];   // (green part, red part)
};

// Index i stands for s = 4 (C - 128): i for i < 512, i - 1024 above.
constexpr ContributionTables make_tables() {
    ContributionTables t{};
    for (int i = 0; i < 1024; ++i) {
        double s = i < 512 ? i : i - 1024;
        t.cb[i].first = int16_t(64 + 1.77 * 32 * s);
        t.cb[i].second = int16_t(64 - 0.3437 * 32 * s);
        t.cr[i].first = int16_t(-0.7143 * 32 * s);
        t.cr[i].second = int16_t(64 + 1.4019999 * 32 * s);
    }
    return t;
}
constexpr ContributionTables kTables = make_tables();

// Saturation of (sum >> 7) for every sum the tables can give.
struct ClampTable {
    uint8_t v[1024];
};
constexpr ClampTable make_clamp() {
    ClampTable t{};
    for (int i = 0; i < 1024; ++i) t.v[i] = uint8_t(i < 512 ? 0 : i > 767 ? 255 : i - 512);
    return t;
}
constexpr ClampTable kClamp = make_clamp();

const uint8_t* const kSat = kClamp.v + 512;
inline uint8_t sat(int32_t sum) { return kSat[sum >> 7]; }

// 128 x the sample, 0..32767.
inline int32_t luma(int16_t y) { return int32_t((uint16_t(y) >> 1) ^ 0x4000); }

const int16_t* s_blocks = nullptr;
uint16_t s_bytesPerPixel = 3;
uint16_t s_rgbOrder = 0;
uint16_t s_scaleMode = SCALE_MODE_AT_SIZE;

template <int BPP, bool RGB>
inline uint8_t* put_rgb(uint8_t* out, uint8_t r, uint8_t g, uint8_t b) {
    if constexpr (BPP == 2) {
        uint16_t w = uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        out[0] = uint8_t(w);
        out[1] = uint8_t(w >> 8);
    } else if constexpr (BPP == 1) {
        out[0] = g;
    } else if constexpr (RGB) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
    } else {
        out[0] = b;
        out[1] = g;
        out[2] = r;
    }
    return out + BPP;
}

// One pixel at a time (the scaled modes): a chroma sample's parts, then each
// pixel's channels saturated and packed n times (BPP 1 and GREY: grey from Y).
struct RgbParts {
    int32_t b, g, r;
};
RgbParts rgb_parts(int16_t cb, int16_t cr) {
    const Contribution& cbp = kTables.cb[uint16_t(cb) >> 6];
    const Contribution& crp = kTables.cr[uint16_t(cr) >> 6];
    return RgbParts{cbp.first, cbp.second + crp.first, crp.second};
}

template <bool GREY, int BPP, bool RGB>
uint8_t* rgb_pixel(uint8_t* out, int16_t y, const RgbParts& c, int n) {
    uint8_t p0, p1, p2;
    if constexpr (GREY || BPP == 1) {
        p0 = p1 = p2 = uint8_t(luma(y) >> 7);
    } else {
        const int32_t yl = luma(y);
        p0 = sat(yl + c.r);
        p1 = sat(yl + c.g);
        p2 = sat(yl + c.b);
    }
    for (int k = 0; k < n; ++k) out = put_rgb<BPP, RGB>(out, p0, p1, p2);
    return out;
}

template <int H, int V, bool GREY, int BPP, bool RGB, bool SCALED>
void write_blocks(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats) {
    WalkMcuPixels<H, V, GREY, SCALED, RgbParts, rgb_parts, rgb_pixel<GREY, BPP, RGB>>(s_blocks, rows, columnRepeats,
                                                                                      rowRepeats);
}

// The scalar forms at size. With a = y + 32768 (y the level-shifted sample),
// the writer's sum is (a >> 1) + part and its clamp index (sum >> 7) + 512,
// which is (a + 2 part + 131072) >> 8 exactly: so a chroma sample's term
// holds 2 part + 163840 and a pixel's channel is one add, one shift and one
// look-up from the raw sample.
constexpr int32_t chroma_term(int32_t part) { return 2 * part + 163840; }
inline uint32_t clamp_index(int32_t y, int32_t term) { return uint32_t(y + term) >> 8; }

// The terms by the contribution tables' index: Cb's blue term and its share
// of green (with the constant), Cr's share of green and its red term.
struct TermTables {
    int32_t cb[1024][2];
    int32_t cr[1024][2];
};
constexpr TermTables make_terms() {
    TermTables t{};
    for (int i = 0; i < 1024; ++i) {
        t.cb[i][0] = chroma_term(kTables.cb[i].first);
        t.cb[i][1] = chroma_term(kTables.cb[i].second);
        t.cr[i][0] = 2 * kTables.cr[i].first;
        t.cr[i][1] = chroma_term(kTables.cr[i].second);
    }
    return t;
}
constexpr TermTables kTerms = make_terms();

// The table index (uint16(c) >> 6) of sample k of four read as one word.
inline uint32_t chroma_index(uint64_t four, int k) { return uint32_t(four >> (16 * k + 6)) & 1023; }

// The clamp table's bytes already in place in a pixel word: bytes 0, 1 and 2
// of a 24/32-bit pixel, and the red, green and blue fields of a 5-5-5 one.
// A pixel is then three look-ups joined by two ors.
struct PlacedTables {
    uint32_t byte[3][1024];
    uint16_t field[3][1024];   // red, green, blue
};
constexpr PlacedTables make_placed() {
    PlacedTables t{};
    for (int i = 0; i < 1024; ++i) {
        const uint32_t c = kClamp.v[i];
        for (int k = 0; k < 3; ++k) t.byte[k][i] = c << (8 * k);
        t.field[0][i] = uint16_t((c >> 3) << 10);
        t.field[1][i] = uint16_t((c >> 3) << 5);
        t.field[2][i] = uint16_t(c >> 3);
    }
    return t;
}
constexpr PlacedTables kPlaced = make_placed();

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint64_t load64(const int16_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Eight pixels of two to four bytes (channel bytes first byte lowest, or
// 5-5-5 words) to BPP x 8 bytes as whole 64-bit words; the fourth byte of
// 32-bit pixels is left as it is.
template <int BPP>
inline void put8(uint8_t* o, const uint64_t* p) {
    if constexpr (BPP == 2) {
        store64(o, p[0] | p[1] << 16 | p[2] << 32 | p[3] << 48);
        store64(o + 8, p[4] | p[5] << 16 | p[6] << 32 | p[7] << 48);
    } else if constexpr (BPP == 3) {
        store64(o, p[0] | p[1] << 24 | p[2] << 48);
        store64(o + 8, p[2] >> 16 | p[3] << 8 | p[4] << 32 | p[5] << 56);
        store64(o + 16, p[5] >> 8 | p[6] << 16 | p[7] << 40);
    } else {
        const uint64_t keep = 0xFF000000FF000000ull;
        for (int i = 0; i < 4; ++i) store64(o + 8 * i, (load64(o + 8 * i) & keep) | p[2 * i] | p[2 * i + 1] << 32);
    }
}

// An MCU's rows land in eight or sixteen far-apart rows, a part of a cache
// line each: asking for the lines a few MCUs ahead keeps the stores from
// waiting on them.
template <int BYTES>
inline void prefetch_row(const uint8_t* out) {
    __builtin_prefetch(out + 4 * BYTES, 1);
    if constexpr (BYTES > 64) __builtin_prefetch(out + 4 * BYTES + 64, 1);
}

inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// One pixel at size from its luma sample and its chroma sample's terms. A
// 24-bit pixel is one 4-byte store whose top byte the next pixel's store
// writes again; the last of a row (LAST) keeps to its own three bytes. The
// fourth byte of a 32-bit pixel is left as it is.
template <int BPP, bool RGB, bool LAST>
inline void put_pixel(uint8_t* o, int32_t y, int32_t tr, int32_t tg, int32_t tb) {
    if constexpr (BPP == 2) {
        store16(o, uint16_t(kPlaced.field[0][clamp_index(y, tr)] | kPlaced.field[1][clamp_index(y, tg)] |
                            kPlaced.field[2][clamp_index(y, tb)]));
    } else if constexpr (BPP == 3) {
        const uint32_t p = kPlaced.byte[0][clamp_index(y, RGB ? tr : tb)] | kPlaced.byte[1][clamp_index(y, tg)] |
                           kPlaced.byte[2][clamp_index(y, RGB ? tb : tr)];
        if constexpr (LAST) {
            store16(o, uint16_t(p));
            o[2] = uint8_t(p >> 16);
        } else {
            store32(o, p);
        }
    } else {
        o[0] = kClamp.v[clamp_index(y, RGB ? tr : tb)];
        o[1] = kClamp.v[clamp_index(y, tg)];
        o[2] = kClamp.v[clamp_index(y, RGB ? tb : tr)];
    }
}

// Colour pixels at size, one chroma sample at a time: its three terms once,
// then the H x V pixels it covers in both rows of the pair, left to right in
// each row (a 24-bit pixel's store runs into the next pixel's first byte).
template <int H, int V, int BPP, bool RGB>
void write_rgb_scalar(uint8_t** rows, const uint8_t*, const uint8_t*) {
    const int16_t* yb = s_blocks;
    const int16_t* cbl = s_blocks + 64 * H * V;
    const int16_t* crl = cbl + 64;
    for (int cr = 0; cr < 8; ++cr, cbl += 8, crl += 8) {
        uint8_t* o[V];
        const int16_t* yl[V];
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) {
            const int r = cr * V + v;
            o[v] = rows[r];
            yl[v] = yb + (r >> 3) * H * 64 + (r & 7) * 8;
            prefetch_row<8 * H * BPP>(o[v]);
        }
        const uint64_t cbw[2] = {load64(cbl), load64(cbl + 4)}, crw[2] = {load64(crl), load64(crl + 4)};
#pragma GCC unroll 8
        for (int cx = 0; cx < 8; ++cx) {
            const int32_t* cbt = kTerms.cb[chroma_index(cbw[cx >> 2], cx & 3)];
            const int32_t* crt = kTerms.cr[chroma_index(crw[cx >> 2], cx & 3)];
            const int32_t tb = cbt[0], tg = cbt[1] + crt[0], tr = crt[1];
            // The covered luma samples read before any of their pixels is
            // stored: a byte store could, for all the compiler knows, land
            // in the blocks.
            int32_t y[V][H];
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v)
#pragma GCC unroll 4
                for (int j = 0; j < H; ++j) {
                    const int c = cx * H + j;
                    y[v][j] = yl[v][(c >> 3) * 64 + (c & 7)];
                }
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v)
#pragma GCC unroll 4
                for (int j = 0; j < H; ++j) {
                    uint8_t* p = o[v] + BPP * (cx * H + j);
                    if (cx == 7 && j == H - 1) put_pixel<BPP, RGB, true>(p, y[v][j], tr, tg, tb);
                    else put_pixel<BPP, RGB, false>(p, y[v][j], tr, tg, tb);
                }
        }
    }
}

// Grey pixels from luma alone at size (the grey layout at every pixel size,
// and colour layouts into one-byte grey): the byte is the top byte of the
// level-shifted sample, flipped.
template <int BPP>
inline uint64_t grey_word(int16_t y) {
    const uint64_t g = (uint16_t(y) >> 8) ^ 0x80;
    if constexpr (BPP == 2) return (g >> 3) * 0x421;
    return g * 0x10101;
}

// The top bytes of four samples read as one word, gathered into the low
// four bytes.
inline uint64_t top_bytes4(uint64_t four) {
    uint64_t t = (four >> 8) & 0x00FF00FF00FF00FFull;
    t = (t | t >> 8) & 0x0000FFFF0000FFFFull;
    return uint32_t(t | t >> 16);
}

template <int H, int V, int BPP>
void write_grey_scalar(uint8_t** rows, const uint8_t*, const uint8_t*) {
    for (int r = 0; r < 8 * V; ++r) {
        const int16_t* yl = s_blocks + (r >> 3) * H * 64 + (r & 7) * 8;
        uint8_t* out = rows[r];
        prefetch_row<8 * H * BPP>(out);
#pragma GCC unroll 4
        for (int b = 0; b < H; ++b) {
            if constexpr (BPP == 1) {
                // Eight samples as two words, their top bytes flipped at once.
                const uint64_t lo = top_bytes4(load64(yl + b * 64)), hi = top_bytes4(load64(yl + b * 64 + 4));
                store64(out + 8 * b, (lo | hi << 32) ^ 0x8080808080808080ull);
            } else {
                uint64_t p[8];
#pragma GCC unroll 8
                for (int x = 0; x < 8; ++x) p[x] = grey_word<BPP>(yl[b * 64 + x]);
                put8<BPP>(out + 8 * BPP * b, p);
            }
        }
    }
}

#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
// Eight pixels at a time in 16-bit lanes. A sum y' + part can pass 16 bits,
// so (y' + part) >> 7 is taken as (y' >> 7) + (part >> 7) plus the carry of
// the two low 7-bit parts; that lands in -227..482 and the unsigned
// saturating pack gives the same byte as the clamp table.
struct ChromaParts {
    __m128i hi, lo;   // part >> 7 and part & 127, one lane per chroma sample
};

inline ChromaParts chroma_parts(__m128i p) {
    return ChromaParts{_mm_srai_epi16(p, 7), _mm_and_si128(p, _mm_set1_epi16(127))};
}

// The first (low) and second (high) 16-bit parts of eight table entries held
// as 32-bit lanes, each as eight 16-bit lanes.
inline __m128i first_halves(__m128i lo4, __m128i hi4) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo4, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi4, 16), 16));
}
inline __m128i second_halves(__m128i lo4, __m128i hi4) {
    return _mm_packs_epi32(_mm_srai_epi32(lo4, 16), _mm_srai_epi32(hi4, 16));
}

// Lanes k * 8 / H .. of the chroma parts for luma block b of the MCU row.
template <int H>
inline ChromaParts chroma_for_block(const ChromaParts& c, int b) {
    if constexpr (H == 1) {
        return c;
    } else if constexpr (H == 2) {
        if (b == 0) return ChromaParts{_mm_unpacklo_epi16(c.hi, c.hi), _mm_unpacklo_epi16(c.lo, c.lo)};
        return ChromaParts{_mm_unpackhi_epi16(c.hi, c.hi), _mm_unpackhi_epi16(c.lo, c.lo)};
    } else {
        const __m128i h2 = b < 2 ? _mm_unpacklo_epi16(c.hi, c.hi) : _mm_unpackhi_epi16(c.hi, c.hi);
        const __m128i l2 = b < 2 ? _mm_unpacklo_epi16(c.lo, c.lo) : _mm_unpackhi_epi16(c.lo, c.lo);
        if ((b & 1) == 0) return ChromaParts{_mm_unpacklo_epi32(h2, h2), _mm_unpacklo_epi32(l2, l2)};
        return ChromaParts{_mm_unpackhi_epi32(h2, h2), _mm_unpackhi_epi32(l2, l2)};
    }
}

// Four pixels of three bytes (32-bit lanes, top byte 0) into the first 12
// bytes, the rest 0: pairs of pixels join within each 64-bit half, then the
// halves join.
inline __m128i pack_pixels3(__m128i w) {
    const __m128i low32 = _mm_set_epi32(0, -1, 0, -1), low64 = _mm_set_epi32(0, 0, -1, -1);
    const __m128i y = _mm_or_si128(_mm_and_si128(w, low32), _mm_srli_epi64(_mm_andnot_si128(low32, w), 8));
    return _mm_or_si128(_mm_and_si128(y, low64), _mm_srli_si128(_mm_andnot_si128(low64, y), 2));
}

inline __m128i channel(__m128i yhi, __m128i ylo, const ChromaParts& c) {
    const __m128i carry = _mm_srli_epi16(_mm_add_epi16(ylo, c.lo), 7);
    return _mm_add_epi16(_mm_add_epi16(yhi, c.hi), carry);
}

template <int H, int V, int BPP, bool RGB>
void write_rgb_at_size(uint8_t** rows, const uint8_t*, const uint8_t*) {
    const int16_t* yb = s_blocks;
    const int16_t* cbl = s_blocks + 64 * H * V;
    const int16_t* crl = cbl + 64;
    const __m128i flip = _mm_set1_epi16(0x4000), low7 = _mm_set1_epi16(127), zero = _mm_setzero_si128();
    for (int cr = 0; cr < 8; ++cr, cbl += 8, crl += 8) {
        // Each table entry is read as one 32-bit word and goes straight into
        // a lane (2-byte stores read back as one vector would stall on store
        // forwarding); the two halves are split apart in the vectors.
        uint32_t cbw[8], crw[8];
        for (int cx = 0; cx < 8; ++cx) {
            std::memcpy(&cbw[cx], &kTables.cb[uint16_t(cbl[cx]) >> 6], 4);
            std::memcpy(&crw[cx], &kTables.cr[uint16_t(crl[cx]) >> 6], 4);
        }
        const __m128i cb0 = _mm_setr_epi32(int(cbw[0]), int(cbw[1]), int(cbw[2]), int(cbw[3]));
        const __m128i cb1 = _mm_setr_epi32(int(cbw[4]), int(cbw[5]), int(cbw[6]), int(cbw[7]));
        const __m128i cr0 = _mm_setr_epi32(int(crw[0]), int(crw[1]), int(crw[2]), int(crw[3]));
        const __m128i cr1 = _mm_setr_epi32(int(crw[4]), int(crw[5]), int(crw[6]), int(crw[7]));
        const __m128i bpart = first_halves(cb0, cb1);
        const __m128i gpart = _mm_add_epi16(second_halves(cb0, cb1), first_halves(cr0, cr1));
        const __m128i rpart = second_halves(cr0, cr1);
        const ChromaParts bc = chroma_parts(bpart), gc = chroma_parts(gpart), rc = chroma_parts(rpart);
        for (int v = 0; v < V; ++v) {
            const int r = cr * V + v;
            const int16_t* yl = yb + (r >> 3) * H * 64 + (r & 7) * 8;
            uint8_t* out = rows[r];
            alignas(16) uint32_t px[8 * H];
            for (int b = 0; b < H; ++b) {
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + b * 64));
                const __m128i a = _mm_xor_si128(_mm_srli_epi16(y, 1), flip);
                const __m128i ahi = _mm_srli_epi16(a, 7), alo = _mm_and_si128(a, low7);
                const __m128i bs = channel(ahi, alo, chroma_for_block<H>(bc, b));
                const __m128i gs = channel(ahi, alo, chroma_for_block<H>(gc, b));
                const __m128i rs = channel(ahi, alo, chroma_for_block<H>(rc, b));
                if constexpr (BPP == 2) {
                    const __m128i top = _mm_set1_epi16(255);
                    const __m128i r8 = _mm_max_epi16(_mm_min_epi16(rs, top), zero);
                    const __m128i g8 = _mm_max_epi16(_mm_min_epi16(gs, top), zero);
                    const __m128i b8 = _mm_max_epi16(_mm_min_epi16(bs, top), zero);
                    const __m128i w = _mm_or_si128(
                        _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(r8, 3), 10), _mm_slli_epi16(_mm_srli_epi16(g8, 3), 5)),
                        _mm_srli_epi16(b8, 3));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), w);
                } else {
                    const __m128i first = _mm_packus_epi16(RGB ? rs : bs, zero);
                    const __m128i second = _mm_packus_epi16(gs, zero);
                    const __m128i third = _mm_packus_epi16(RGB ? bs : rs, zero);
                    const __m128i pair = _mm_unpacklo_epi8(first, second);
                    const __m128i last = _mm_unpacklo_epi8(third, zero);
                    const __m128i w0 = _mm_unpacklo_epi16(pair, last), w1 = _mm_unpackhi_epi16(pair, last);
                    if constexpr (BPP == 3) {
                        const __m128i z0 = pack_pixels3(w0), z1 = pack_pixels3(w1);
                        uint8_t* o = out + 24 * b;
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(z0, _mm_slli_si128(z1, 12)));
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm_srli_si128(z1, 4));
                    } else {
                        _mm_store_si128(reinterpret_cast<__m128i*>(px + 8 * b), w0);
                        _mm_store_si128(reinterpret_cast<__m128i*>(px + 8 * b + 4), w1);
                    }
                }
            }
            if constexpr (BPP == 4) {
                // The fourth byte of each pixel is left as it is.
                for (int i = 0; i < 8 * H; ++i) std::memcpy(out + 4 * i, &px[i], 3);
            }
        }
    }
}

#if !defined(VORN_NO_VECTOR) && (defined(__x86_64__) || defined(__i386__))
#define CO_AVX2 1
// The same arithmetic on two luma blocks per AVX2 register (H of 2 or 4):
// sixteen pixels of a row at a time.
#define CO_TARGET __attribute__((target("avx2")))

CO_TARGET inline __m256i co_channel(__m256i yhi, __m256i ylo, __m256i chi, __m256i clo) {
    const __m256i carry = _mm256_srli_epi16(_mm256_add_epi16(ylo, clo), 7);
    return _mm256_add_epi16(_mm256_add_epi16(yhi, chi), carry);
}

// The eight chroma parts of row half of two (16-bit lanes, the even row in
// the low 128 bits) spread over the 16 pixels of blocks 2q and 2q + 1 of an
// MCU row H blocks wide: the 64-bit quarters that hold them picked, then
// each part repeated within its half.
template <int H>
CO_TARGET inline __m256i co_spread(__m256i two, int half, int q) {
    if constexpr (H == 2) {
        const __m256i w = half == 0 ? _mm256_permute4x64_epi64(two, 0x50) : _mm256_permute4x64_epi64(two, 0xFA);
        return _mm256_unpacklo_epi16(w, w);
    } else {
        __m256i w;
        switch (2 * half + q) {
        case 0: w = _mm256_permute4x64_epi64(two, 0x00); break;
        case 1: w = _mm256_permute4x64_epi64(two, 0x55); break;
        case 2: w = _mm256_permute4x64_epi64(two, 0xAA); break;
        default: w = _mm256_permute4x64_epi64(two, 0xFF); break;
        }
        const __m256i fours = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4, 5,
                                               6, 7, 6, 7, 6, 7, 6, 7);
        return _mm256_shuffle_epi8(w, fours);
    }
}

// The tables' parts reckoned instead of looked up, sixteen 16-bit lanes at
// a time: with s = c >> 6 (the signed index uint16(c) >> 6), each entry is
// I s + B + s M / 2^16 rounded toward zero, the product's high half giving
// the floor and its low half telling whether anything was cut off (the
// colour test holds these constants to the tables for every index; no sum
// leaves 16 bits).
template <int I, int M, int B>
CO_TARGET inline __m256i co_part(__m256i s) {
    const __m256i m = _mm256_set1_epi16(int16_t(M));
    const __m256i down = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(s, m), _mm256_mullo_epi16(s, _mm256_set1_epi16(I))),
                                           _mm256_set1_epi16(B));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i cut = _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_mullo_epi16(s, m), zero),
                                            _mm256_cmpgt_epi16(zero, down));
    return _mm256_sub_epi16(down, cut);
}

// Blue, green and red parts of sixteen chroma samples (16-bit lanes).
struct Parts {
    __m256i b, g, r;
};
CO_TARGET inline Parts co_parts(const int16_t* cbl, const int16_t* crl) {
    const __m256i cb = _mm256_srai_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cbl)), 6);
    const __m256i cr = _mm256_srai_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(crl)), 6);
    return Parts{co_part<57, -23592, 64>(cb), _mm256_add_epi16(co_part<-11, 100, 64>(cb), co_part<-23, 9332, 0>(cr)),
                 co_part<45, -8914, 64>(cr)};
}

// Sixteen pixels of channel sums, eight per 128-bit half, the first half to
// o0 and the second to o1.
template <int BPP, bool RGB>
CO_TARGET inline void co_put16(uint8_t* o0, uint8_t* o1, __m256i bs, __m256i gs, __m256i rs) {
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (BPP == 2) {
        const __m256i top = _mm256_set1_epi16(255);
        const __m256i r8 = _mm256_max_epi16(_mm256_min_epi16(rs, top), zero);
        const __m256i g8 = _mm256_max_epi16(_mm256_min_epi16(gs, top), zero);
        const __m256i b8 = _mm256_max_epi16(_mm256_min_epi16(bs, top), zero);
        const __m256i w = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(r8, 3), 10),
                                                          _mm256_slli_epi16(_mm256_srli_epi16(g8, 3), 5)),
                                          _mm256_srli_epi16(b8, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o0), _mm256_castsi256_si128(w));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o1), _mm256_extracti128_si256(w, 1));
    } else if constexpr (BPP == 3) {
        // Per half: the first and second bytes of eight pixels side by side,
        // the third twice; each of the 24 output bytes picked from one of them.
        const __m256i pair = _mm256_packus_epi16(RGB ? rs : bs, gs);
        const __m256i third = _mm256_packus_epi16(RGB ? bs : rs, RGB ? bs : rs);
        const __m256i fromPair = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5,
                                                  0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
        const __m256i fromThird = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1,
                                                   -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
        const __m256i tailPair = _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                  13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i tailThird = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1,
                                                   -1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i body = _mm256_or_si256(_mm256_shuffle_epi8(pair, fromPair), _mm256_shuffle_epi8(third, fromThird));
        const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(pair, tailPair), _mm256_shuffle_epi8(third, tailThird));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o0), _mm256_castsi256_si128(body));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o0 + 16), _mm256_castsi256_si128(tail));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o1), _mm256_extracti128_si256(body, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o1 + 16), _mm256_extracti128_si256(tail, 1));
    } else {
        const __m256i first = _mm256_packus_epi16(RGB ? rs : bs, zero);
        const __m256i second = _mm256_packus_epi16(gs, zero);
        const __m256i third = _mm256_packus_epi16(RGB ? bs : rs, zero);
        const __m256i pair = _mm256_unpacklo_epi8(first, second);
        const __m256i last = _mm256_unpacklo_epi8(third, zero);
        const __m256i w0 = _mm256_unpacklo_epi16(pair, last), w1 = _mm256_unpackhi_epi16(pair, last);
        // The fourth byte of each pixel is left as it is.
        const __m256i keep = _mm256_set1_epi32(int(0xFF000000u));
        const __m256i p0 = _mm256_permute2x128_si256(w0, w1, 0x20);
        const __m256i p1 = _mm256_permute2x128_si256(w0, w1, 0x31);
        const __m256i old0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o0));
        const __m256i old1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o0), _mm256_or_si256(p0, _mm256_and_si256(old0, keep)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o1), _mm256_or_si256(p1, _mm256_and_si256(old1, keep)));
    }
}

// One block per component: two rows of eight pixels per register. The MCU
// at blocks goes x bytes into each row.
template <int BPP, bool RGB>
CO_TARGET inline __attribute__((always_inline)) void rgb_1x1_avx2(uint8_t* const* rows, size_t x,
                                                                   const int16_t* blocks) {
    const int16_t* yl = blocks;
    const int16_t* cbl = blocks + 64;
    const int16_t* crl = cbl + 64;
    const __m256i flip = _mm256_set1_epi16(0x4000), low7 = _mm256_set1_epi16(127);
    for (int r = 0; r < 8; r += 2) {
        const Parts p = co_parts(cbl + 8 * r, crl + 8 * r);   // rows r and r + 1
        const __m256i bpart = p.b, gpart = p.g, rpart = p.r;
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yl + 8 * r));
        const __m256i a = _mm256_xor_si256(_mm256_srli_epi16(y, 1), flip);
        const __m256i ahi = _mm256_srli_epi16(a, 7), alo = _mm256_and_si256(a, low7);
        const __m256i bs = co_channel(ahi, alo, _mm256_srai_epi16(bpart, 7), _mm256_and_si256(bpart, low7));
        const __m256i gs = co_channel(ahi, alo, _mm256_srai_epi16(gpart, 7), _mm256_and_si256(gpart, low7));
        const __m256i rs = co_channel(ahi, alo, _mm256_srai_epi16(rpart, 7), _mm256_and_si256(rpart, low7));
        co_put16<BPP, RGB>(rows[r] + x, rows[r + 1] + x, bs, gs, rs);
    }
}

template <int BPP, bool RGB>
CO_TARGET void write_rgb_1x1_avx2(uint8_t** rows, const uint8_t*, const uint8_t*) {
    rgb_1x1_avx2<BPP, RGB>(rows, 0, s_blocks);
}

// A run of MCUs side by side, their blocks back to back: the constants and
// the call are paid once per run.
// The output lines a little ahead of each row are asked for before they are
// written: the rows are far apart, too many streams for the hardware to
// foresee all of them.
template <int ROWS>
inline void co_prefetch_rows(uint8_t* const* rows, size_t x) {
    constexpr size_t kAhead = 512;
    // Reckoned as addresses: the lines ahead may lie past a row's end.
    for (int r = 0; r < ROWS; ++r)
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(rows[r]) + x + kAhead), 1, 3);
}

template <int BPP, bool RGB>
CO_TARGET void write_rgb_1x1_avx2_run(uint8_t** rows, const int16_t* blocks, uint32_t mcus) {
    for (uint32_t m = 0; m < mcus; ++m) {
        if (m % 2 == 0) co_prefetch_rows<8>(rows, size_t(m) * 8 * BPP);
        rgb_1x1_avx2<BPP, RGB>(rows, size_t(m) * 8 * BPP, blocks + 192 * m);
    }
}

template <int H, int V, int BPP, bool RGB>
CO_TARGET inline __attribute__((always_inline)) void rgb_at_size_avx2(uint8_t* const* rows, size_t x,
                                                                       const int16_t* blocks) {
    static_assert(H == 2 || H == 4, "two blocks per register");
    const int16_t* yb = blocks;
    const int16_t* cbl = blocks + 64 * H * V;
    const int16_t* crl = cbl + 64;
    const __m256i flip = _mm256_set1_epi16(0x4000), low7 = _mm256_set1_epi16(127);
    Parts two{};   // the parts of two chroma rows, the even one in the low half
    for (int cr = 0; cr < 8; ++cr, cbl += 8, crl += 8) {
        if (cr % 2 == 0) two = co_parts(cbl, crl);
        const int half = cr % 2;
        const __m256i parts[3] = {two.b, two.g, two.r};
        __m256i chi[H / 2][3], clo[H / 2][3];
        #pragma GCC unroll 4
        for (int q = 0; q < H / 2; ++q)
            #pragma GCC unroll 4
            for (int k = 0; k < 3; ++k) {
                const __m256i p = co_spread<H>(parts[k], half, q);
                chi[q][k] = _mm256_srai_epi16(p, 7);
                clo[q][k] = _mm256_and_si256(p, low7);
            }
        for (int v = 0; v < V; ++v) {
            const int r = cr * V + v;
            const int16_t* yl = yb + (r >> 3) * H * 64 + (r & 7) * 8;
            uint8_t* out = rows[r] + x;
            #pragma GCC unroll 4
            for (int q = 0; q < H / 2; ++q) {
                const __m256i y = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + 128 * q))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + 128 * q + 64)), 1);
                const __m256i a = _mm256_xor_si256(_mm256_srli_epi16(y, 1), flip);
                const __m256i ahi = _mm256_srli_epi16(a, 7), alo = _mm256_and_si256(a, low7);
                const __m256i bs = co_channel(ahi, alo, chi[q][0], clo[q][0]);
                const __m256i gs = co_channel(ahi, alo, chi[q][1], clo[q][1]);
                const __m256i rs = co_channel(ahi, alo, chi[q][2], clo[q][2]);
                uint8_t* o = out + 16 * BPP * q;
                co_put16<BPP, RGB>(o, o + 8 * BPP, bs, gs, rs);
            }
        }
    }
}

template <int H, int V, int BPP, bool RGB>
CO_TARGET void write_rgb_at_size_avx2(uint8_t** rows, const uint8_t*, const uint8_t*) {
    rgb_at_size_avx2<H, V, BPP, RGB>(rows, 0, s_blocks);
}

template <int H, int V, int BPP, bool RGB>
CO_TARGET void write_rgb_at_size_avx2_run(uint8_t** rows, const int16_t* blocks, uint32_t mcus) {
    for (uint32_t m = 0; m < mcus; ++m) {
        co_prefetch_rows<8 * V>(rows, size_t(m) * 8 * H * BPP);
        rgb_at_size_avx2<H, V, BPP, RGB>(rows, size_t(m) * 8 * H * BPP, blocks + 64 * (H * V + 2) * m);
    }
}
#endif
#else
// Without vector forms the scalar one serves at every level.
template <int H, int V, int BPP, bool RGB>
void write_rgb_at_size(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats) {
    write_rgb_scalar<H, V, BPP, RGB>(rows, columnRepeats, rowRepeats);
}
#endif

#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
// Grey at size in 16-bit lanes: the grey byte of eight samples of a block row.
inline __m128i grey_lanes(const int16_t* y) {
    return _mm_xor_si128(_mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), 8), _mm_set1_epi16(0x80));
}

template <int BPP>
inline void grey_put8(uint8_t* o, __m128i g) {
    if constexpr (BPP == 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(g, g));
    } else if constexpr (BPP == 2) {
        const __m128i g5 = _mm_srli_epi16(g, 3);
        const __m128i w = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(g5, 10), _mm_slli_epi16(g5, 5)), g5);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), w);
    } else {
        // Three copies of the byte in each 32-bit lane, top byte 0.
        const __m128i twice = _mm_or_si128(g, _mm_slli_epi16(g, 8));
        const __m128i w0 = _mm_unpacklo_epi16(twice, g), w1 = _mm_unpackhi_epi16(twice, g);
        if constexpr (BPP == 3) {
            const __m128i z0 = pack_pixels3(w0), z1 = pack_pixels3(w1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(z0, _mm_slli_si128(z1, 12)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm_srli_si128(z1, 4));
        } else {
            // The fourth byte of each pixel is left as it is.
            const __m128i keep = _mm_set1_epi32(int(0xFF000000u));
            __m128i* q = reinterpret_cast<__m128i*>(o);
            _mm_storeu_si128(q, _mm_or_si128(w0, _mm_and_si128(_mm_loadu_si128(q), keep)));
            _mm_storeu_si128(q + 1, _mm_or_si128(w1, _mm_and_si128(_mm_loadu_si128(q + 1), keep)));
        }
    }
}

template <int H, int V, int BPP>
void write_grey_sse2(uint8_t** rows, const uint8_t*, const uint8_t*) {
    for (int r = 0; r < 8 * V; ++r) {
        const int16_t* yl = s_blocks + (r >> 3) * H * 64 + (r & 7) * 8;
#pragma GCC unroll 4
        for (int b = 0; b < H; ++b) grey_put8<BPP>(rows[r] + 8 * BPP * b, grey_lanes(yl + 64 * b));
    }
}

// A run of grey MCUs (one block each): one byte pixels take two blocks'
// rows per store, so a row of MCUs costs no call per MCU.
template <int BPP>
void write_grey_sse2_run(uint8_t** rows, const int16_t* blocks, uint32_t mcus) {
    uint32_t k = 0;
    if constexpr (BPP == 1) {
        for (; k + 1 < mcus; k += 2) {
            const int16_t* b0 = blocks + 64 * k;
            for (int r = 0; r < 8; ++r)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + 8 * k),
                                 _mm_packus_epi16(grey_lanes(b0 + 8 * r), grey_lanes(b0 + 64 + 8 * r)));
        }
    }
    for (; k < mcus; ++k)
        for (int r = 0; r < 8; ++r) grey_put8<BPP>(rows[r] + 8 * BPP * k, grey_lanes(blocks + 64 * k + 8 * r));
}

#if defined(CO_AVX2)
// The grey bytes of two adjacent rows of a block, in 16-bit lanes.
CO_TARGET inline __m256i grey_lanes16(const int16_t* y) {
    return _mm256_xor_si256(_mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), 8),
                            _mm256_set1_epi16(0x80));
}

// Two rows of a block (adjacent in it) per register: the first row in the
// low half, the second in the high one.
template <int BPP>
CO_TARGET inline void grey_put16(uint8_t* o0, uint8_t* o1, __m256i g) {
    if constexpr (BPP == 1) {
        const __m256i p = _mm256_packus_epi16(g, g);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o0), _mm256_castsi256_si128(p));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o1), _mm256_extracti128_si256(p, 1));
    } else if constexpr (BPP == 2) {
        const __m256i g5 = _mm256_srli_epi16(g, 3);
        const __m256i w = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(g5, 10), _mm256_slli_epi16(g5, 5)), g5);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o0), _mm256_castsi256_si128(w));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o1), _mm256_extracti128_si256(w, 1));
    } else if constexpr (BPP == 3) {
        const __m256i pick0 = _mm256_setr_epi8(0, 0, 0, 2, 2, 2, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 0, 0, 0, 2, 2, 2, 4, 4,
                                               4, 6, 6, 6, 8, 8, 8, 10);
        const __m256i pick1 = _mm256_setr_epi8(10, 10, 12, 12, 12, 14, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1, 10, 10,
                                               12, 12, 12, 14, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i s0 = _mm256_shuffle_epi8(g, pick0), s1 = _mm256_shuffle_epi8(g, pick1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o0), _mm256_castsi256_si128(s0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o0 + 16), _mm256_castsi256_si128(s1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o1), _mm256_extracti128_si256(s0, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o1 + 16), _mm256_extracti128_si256(s1, 1));
    } else {
        const __m256i pick0 = _mm256_setr_epi8(0, 0, 0, -1, 2, 2, 2, -1, 4, 4, 4, -1, 6, 6, 6, -1, 0, 0, 0, -1, 2, 2, 2,
                                               -1, 4, 4, 4, -1, 6, 6, 6, -1);
        const __m256i pick1 = _mm256_setr_epi8(8, 8, 8, -1, 10, 10, 10, -1, 12, 12, 12, -1, 14, 14, 14, -1, 8, 8, 8, -1,
                                               10, 10, 10, -1, 12, 12, 12, -1, 14, 14, 14, -1);
        const __m256i a = _mm256_shuffle_epi8(g, pick0), b = _mm256_shuffle_epi8(g, pick1);
        // The fourth byte of each pixel is left as it is.
        const __m256i keep = _mm256_set1_epi32(int(0xFF000000u));
        __m256i* q0 = reinterpret_cast<__m256i*>(o0);
        __m256i* q1 = reinterpret_cast<__m256i*>(o1);
        _mm256_storeu_si256(q0, _mm256_or_si256(_mm256_permute2x128_si256(a, b, 0x20),
                                                _mm256_and_si256(_mm256_loadu_si256(q0), keep)));
        _mm256_storeu_si256(q1, _mm256_or_si256(_mm256_permute2x128_si256(a, b, 0x31),
                                                _mm256_and_si256(_mm256_loadu_si256(q1), keep)));
    }
}

template <int H, int V, int BPP>
CO_TARGET void write_grey_avx2(uint8_t** rows, const uint8_t*, const uint8_t*) {
    for (int r = 0; r < 8 * V; r += 2) {
        const int16_t* yl = s_blocks + (r >> 3) * H * 64 + (r & 7) * 8;
#pragma GCC unroll 4
        for (int b = 0; b < H; ++b)
            grey_put16<BPP>(rows[r] + 8 * BPP * b, rows[r + 1] + 8 * BPP * b, grey_lanes16(yl + 64 * b));
    }
}

template <int BPP>
CO_TARGET void write_grey_avx2_run(uint8_t** rows, const int16_t* blocks, uint32_t mcus) {
    uint32_t k = 0;
    if constexpr (BPP == 1) {
        // Rows r and r + 1 of two blocks: the pack leaves each output row's
        // 16 bytes in one half.
        for (; k + 1 < mcus; k += 2) {
            const int16_t* b0 = blocks + 64 * k;
            for (int r = 0; r < 8; r += 2) {
                const __m256i p = _mm256_packus_epi16(grey_lanes16(b0 + 8 * r), grey_lanes16(b0 + 64 + 8 * r));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + 8 * k), _mm256_castsi256_si128(p));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r + 1] + 8 * k), _mm256_extracti128_si256(p, 1));
            }
        }
    }
    for (; k < mcus; ++k)
        for (int r = 0; r < 8; r += 2)
            grey_put16<BPP>(rows[r] + 8 * BPP * k, rows[r + 1] + 8 * BPP * k, grey_lanes16(blocks + 64 * k + 8 * r));
}
#endif
#endif

// Writers at size outside the vector colour forms: grey from luma alone at
// every level (vector forms where the build has them), and the scalar colour
// form at the scalar level. Null where the general choice below applies.
template <int H, int V, int BPP>
BlockWriter pick_grey_bpp() {
#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
#if defined(CO_AVX2)
    if (CurrentVectorLevel() >= VECTOR_AVX2) return write_grey_avx2<H, V, BPP>;
#endif
    if (CurrentVectorLevel() >= VECTOR_SSE2) return write_grey_sse2<H, V, BPP>;
#endif
    return write_grey_scalar<H, V, BPP>;
}

template <int H, int V, bool GREY>
BlockWriter pick_at_size(uint16_t bpp, uint16_t order) {
    if (GREY || bpp == 1) switch (bpp) {
        case 1: return pick_grey_bpp<H, V, 1>();
        case 2: return pick_grey_bpp<H, V, 2>();
        case 4: return pick_grey_bpp<H, V, 4>();
        default: return pick_grey_bpp<H, V, 3>();
        }
    if (CurrentVectorLevel() != VECTOR_SCALAR) return nullptr;
    switch (bpp) {
    case 2: return write_rgb_scalar<H, V, 2, false>;
    case 4: return order ? write_rgb_scalar<H, V, 4, true> : write_rgb_scalar<H, V, 4, false>;
    default: return order ? write_rgb_scalar<H, V, 3, true> : write_rgb_scalar<H, V, 3, false>;
    }
}

template <int H, int V, bool GREY, bool SCALED>
BlockWriter pick_rgb(uint16_t bpp, uint16_t order) {
    if constexpr (!SCALED) {
        if (BlockWriter w = pick_at_size<H, V, GREY>(bpp, order)) return w;
    }
#if defined(CO_AVX2)
    if constexpr (!GREY && !SCALED && H == 1 && V == 1) {
        if (CurrentVectorLevel() >= VECTOR_AVX2) switch (bpp) {
            case 2: return write_rgb_1x1_avx2<2, false>;
            case 3: return order ? write_rgb_1x1_avx2<3, true> : write_rgb_1x1_avx2<3, false>;
            case 4: return order ? write_rgb_1x1_avx2<4, true> : write_rgb_1x1_avx2<4, false>;
            default: break;
            }
    }
    if constexpr (!GREY && !SCALED && H >= 2) {
        if (CurrentVectorLevel() >= VECTOR_AVX2) switch (bpp) {
            case 2: return write_rgb_at_size_avx2<H, V, 2, false>;
            case 3: return order ? write_rgb_at_size_avx2<H, V, 3, true> : write_rgb_at_size_avx2<H, V, 3, false>;
            case 4: return order ? write_rgb_at_size_avx2<H, V, 4, true> : write_rgb_at_size_avx2<H, V, 4, false>;
            default: break;
            }
    }
#endif
    if constexpr (!GREY && !SCALED) {
        switch (bpp) {
        case 2: return write_rgb_at_size<H, V, 2, false>;
        case 3: return order ? write_rgb_at_size<H, V, 3, true> : write_rgb_at_size<H, V, 3, false>;
        case 4: return order ? write_rgb_at_size<H, V, 4, true> : write_rgb_at_size<H, V, 4, false>;
        default: break;
        }
    }
    switch (bpp) {
    case 1: return write_blocks<H, V, GREY, 1, false, SCALED>;
    case 2: return write_blocks<H, V, GREY, 2, false, SCALED>;
    case 4: return order ? write_blocks<H, V, GREY, 4, true, SCALED>
                         : write_blocks<H, V, GREY, 4, false, SCALED>;
    default: return order ? write_blocks<H, V, GREY, 3, true, SCALED>
                          : write_blocks<H, V, GREY, 3, false, SCALED>;
    }
}

// The run form of the writer pick_rgb gives at size, where there is one.
template <int H, int V>
RunWriter pick_run(uint16_t bpp, uint16_t order) {
#if defined(CO_AVX2)
    if (CurrentVectorLevel() >= VECTOR_AVX2) {
        if constexpr (H == 1 && V == 1) {
            switch (bpp) {
            case 2: return write_rgb_1x1_avx2_run<2, false>;
            case 3: return order ? write_rgb_1x1_avx2_run<3, true> : write_rgb_1x1_avx2_run<3, false>;
            case 4: return order ? write_rgb_1x1_avx2_run<4, true> : write_rgb_1x1_avx2_run<4, false>;
            default: break;
            }
        } else {
            switch (bpp) {
            case 2: return write_rgb_at_size_avx2_run<H, V, 2, false>;
            case 3: return order ? write_rgb_at_size_avx2_run<H, V, 3, true> : write_rgb_at_size_avx2_run<H, V, 3, false>;
            case 4: return order ? write_rgb_at_size_avx2_run<H, V, 4, true> : write_rgb_at_size_avx2_run<H, V, 4, false>;
            default: break;
            }
        }
    }
#endif
    (void)bpp;
    (void)order;
    return nullptr;
}

// The grey run form, at every pixel size; none at the scalar level.
template <int BPP>
RunWriter pick_grey_run() {
#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
#if defined(CO_AVX2)
    if (CurrentVectorLevel() >= VECTOR_AVX2) return write_grey_avx2_run<BPP>;
#endif
    if (CurrentVectorLevel() >= VECTOR_SSE2) return write_grey_sse2_run<BPP>;
#endif
    return nullptr;
}

template <int H, int V, bool GREY>
BlockWriter pick(uint16_t bpp, uint16_t order, bool scaled) {
    return scaled ? pick_rgb<H, V, GREY, true>(bpp, order) : pick_rgb<H, V, GREY, false>(bpp, order);
}

void run_writer(int16_t layout, int16_t ycc, uint16_t order, uint8_t** rows, const uint8_t* columnRepeats,
                const uint8_t* rowRepeats) {
    SelectBlockWriter(layout, ycc, s_bytesPerPixel, order, s_scaleMode)(rows, columnRepeats, rowRepeats);
}

}  // namespace

const int16_t* ColorOutputBlocks() { return s_blocks; }
uint16_t ColorOutputScaleMode() { return s_scaleMode; }

void SetColorOutput(const int16_t* blocks, uint16_t bytesPerPixel, uint16_t rgbByteOrder, uint16_t scaleMode) {
    s_blocks = blocks;
    s_bytesPerPixel = bytesPerPixel;
    s_rgbOrder = rgbByteOrder;
    s_scaleMode = scaleMode;
}

BlockWriter SelectBlockWriter(int16_t layout, int16_t ycc, uint16_t bytesPerPixel, uint16_t rgbByteOrder,
                              uint16_t scaleMode) {
    if (ycc) return SelectYccBlockWriter(layout, scaleMode);
    const bool scaled = scaleMode == SCALE_MODE_MCU_ROWS || scaleMode == SCALE_MODE_REPEAT_ROWS;
    switch (layout) {
    case OUTPUT_LAYOUT_1X1: return pick<1, 1, false>(bytesPerPixel, rgbByteOrder, scaled);
    case OUTPUT_LAYOUT_2X2: return pick<2, 2, false>(bytesPerPixel, rgbByteOrder, scaled);
    case OUTPUT_LAYOUT_4X1: return pick<4, 1, false>(bytesPerPixel, rgbByteOrder, scaled);
    case OUTPUT_LAYOUT_GREY: return pick<1, 1, true>(bytesPerPixel, rgbByteOrder, scaled);
    default: return pick<2, 1, false>(bytesPerPixel, rgbByteOrder, scaled);
    }
}

RunWriter SelectRunWriter(int16_t layout, int16_t ycc, uint16_t bytesPerPixel, uint16_t rgbByteOrder,
                          uint16_t scaleMode) {
    if (ycc || scaleMode == SCALE_MODE_MCU_ROWS || scaleMode == SCALE_MODE_REPEAT_ROWS) return nullptr;
    switch (layout) {
    case OUTPUT_LAYOUT_1X1: return pick_run<1, 1>(bytesPerPixel, rgbByteOrder);
    case OUTPUT_LAYOUT_2X1: return pick_run<2, 1>(bytesPerPixel, rgbByteOrder);
    case OUTPUT_LAYOUT_2X2: return pick_run<2, 2>(bytesPerPixel, rgbByteOrder);
    case OUTPUT_LAYOUT_4X1: return pick_run<4, 1>(bytesPerPixel, rgbByteOrder);
    case OUTPUT_LAYOUT_GREY:
        switch (bytesPerPixel) {
        case 1: return pick_grey_run<1>();
        case 2: return pick_grey_run<2>();
        case 4: return pick_grey_run<4>();
        default: return pick_grey_run<3>();
        }
    default: return nullptr;
    }
}

void WriteRgbBlocks2x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_2X1, 0, s_rgbOrder, rows, c, r);
}
void WriteRgbBlocks1x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_1X1, 0, s_rgbOrder, rows, c, r);
}
void WriteRgbBlocks2x2(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_2X2, 0, 0, rows, c, r);
}
void WriteRgbBlocks2x2Rgb(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_2X2, 0, 1, rows, c, r);
}
void WriteRgbBlocks4x1(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_4X1, 0, 0, rows, c, r);
}
void WriteRgbBlocks4x1Rgb(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_4X1, 0, 1, rows, c, r);
}
void WriteRgbBlocksGrey(uint8_t** rows, const uint8_t* c, const uint8_t* r) {
    run_writer(OUTPUT_LAYOUT_GREY, 0, 0, rows, c, r);
}
