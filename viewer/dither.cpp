// Display colour engine: error-diffusion dithering of rows to the fixed palette
// (fixed.dat lookup) or to sixteen colours (NEAREST_COLOR_TABLE), the colour-table
// files, and the palette helpers of the Intensity command.
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
#include <immintrin.h>
#endif

#include "codec/fixedpal.h"
#include "codec/vector.h"
#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "imagelib/fmtrows.h"
#include "imagelib/rowconv.h"
#include "platform/gdi.h"
#include "viewer/viewer_engine.h"

uint8_t SIXTEEN_COLOR_PALETTE[48] = {
    0,   0, 0,   0,   0, 255, 255, 0, 0,   255, 0, 255, 0,   64,  0, 0,   64,  255, 255, 64,  0, 255, 64,  255,
    0, 128, 0,   0, 128, 255, 255, 128, 0, 255, 128, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255, 255, 255,
};

namespace {

// The lookup tables and their locked addresses; lock counts nest, one per live state.
struct LookupTable {
    HGLOBAL block;
    const uint8_t* address;
    int32_t locks;
};
LookupTable s_fixed = {0, nullptr, 0};
LookupTable s_nearest = {0, nullptr, 0};

LookupTable* dth_table_for(int16_t colours) {
    if (colours == 256) return &s_fixed;
    if (colours == 16) return &s_nearest;
    return nullptr;
}

bool dth_lock(LookupTable* t) {
    if (t->block == 0) return false;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(t->block));
    if (p == nullptr) return false;
    t->address = p;
    ++t->locks;
    return true;
}

void dth_unlock(LookupTable* t) {
    if (t->locks <= 0 || t->block == 0) return;
    GlobalUnlock(t->block);
    if (--t->locks == 0) t->address = nullptr;
}

int16_t dth_row_count(int16_t method) {
    switch (method) {
    case 1:
    case 3: return 2;
    case 2:
    case 4: return 3;
    default: return 1;
    }
}

inline int16_t* dth_errors(DitherState* s) {
    return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(s) + sizeof(DitherState));
}

uint32_t dth_error_bytes(int16_t rows, int16_t width) { return uint32_t(rows) * (uint32_t(width) + 12u) * 6u; }

// Per lookup cell, the chosen colour in working order (bytes 0-2, byte 3 0):
// the pixel's error then waits on one load rather than the lookup and then the
// palette. Kept after the state's error rows, built again when the table or the
// channel order differ from the last build.
struct CellTargets {
    const uint8_t* builtFrom;
    uint32_t order;
    uint32_t pad[2];
};

uint32_t dth_cell_area_offset(int16_t rows, int16_t width) {
    return (uint32_t(sizeof(DitherState)) + dth_error_bytes(int16_t(rows + 1), width) + 15u) & ~15u;
}

inline int32_t dth_clamp(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The working colour of pixel i, channel k read from palette byte rgbOf[k].
template <int SourceBits>
inline void dth_source(const uint8_t* src, int32_t i, const DitherState* st, int r0, int r2, int32_t* c) {
    if constexpr (SourceBits == 8) {
        const uint8_t* e = st->sourceColours + 3 * src[i];
        c[0] = e[r0];
        c[1] = e[1];
        c[2] = e[r2];
    } else if constexpr (SourceBits == 16) {
        const uint32_t p = uint32_t(src[2 * i]) | (uint32_t(src[2 * i + 1]) << 8);
        c[0] = int32_t(p & 31) * 8;
        c[1] = int32_t((p >> 5) & 31) * 8;
        c[2] = int32_t((p >> 10) & 31) * 8;
    } else {
        const uint8_t* p = src + (SourceBits / 8) * i;
        c[0] = p[0];
        c[1] = p[1];
        c[2] = p[2];
    }
}

template <int TargetBits>
inline uint8_t dth_index(const uint8_t* lookup, int32_t R, int32_t G, int32_t B, uint8_t* dst, int32_t i) {
    if constexpr (TargetBits == 8) {
        const uint8_t index = lookup[(R >> 3) * 1024 + (G >> 3) * 32 + (B >> 3)];
        dst[i] = index;
        return index;
    } else {
        const uint8_t index = uint8_t(lookup[(R >> 5) * 64 + (G >> 5) * 8 + (B >> 5)] & 15);
        if ((i & 1) == 0) dst[i / 2] = uint8_t(index << 4);
        else dst[i / 2] = uint8_t(dst[i / 2] | index);
        return index;
    }
}

// One row, the variant chosen once: source depth, kernel and target depth.
// Burkes shares (FillDitherTableEntry) go to five cells of the next row, mirrored
// on odd pixels, and from even pixels to the two cells right on this row. The shares still due are kept in registers
// and each next-row cell is written once, when no later pixel reaches it; the
// 16-bit sums come out as the cell-by-cell additions give them.
template <int SourceBits, bool Burkes, int TargetBits>
void dth_row(const uint8_t* src, uint8_t* dst, DitherState* st, const DitherPositions* pos, int16_t count,
             bool blueFirst) {
    int16_t* errors = dth_errors(st);
    int16_t* cur = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(errors) + pos->offset[0]);
    int16_t* nxt = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(errors) + pos->offset[1]);
    const uint8_t* lookup = TargetBits == 8 ? s_fixed.address : s_nearest.address;
    const uint8_t* pal = st->palette;
    const int r0 = blueFirst ? 2 : 0, r2 = blueFirst ? 0 : 2;
    if constexpr (!Burkes) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t c[3];
            dth_source<SourceBits>(src, i, st, r0, r2, c);
            const int16_t* cell = cur + 3 * i;
            for (int k = 0; k < 3; ++k) c[k] = dth_clamp(c[k] + cell[k]);
            dth_index<TargetBits>(lookup, blueFirst ? c[2] : c[0], c[1], blueFirst ? c[0] : c[2], dst, i);
        }
        (void)pal;
        (void)nxt;
    } else {
        // Per channel: due1/due2 wait for this row's cells i+1 and i+2; n0..n3 for
        // next-row cells i-2..i+1 (cell i+2 starts fresh at each pixel).
        int32_t due1[3] = {0, 0, 0}, due2[3] = {0, 0, 0};
        int32_t n0[3] = {0, 0, 0}, n1[3] = {0, 0, 0}, n2[3] = {0, 0, 0}, n3[3] = {0, 0, 0};
        for (int32_t i = 0; i < count; ++i) {
            int32_t c[3];
            dth_source<SourceBits>(src, i, st, r0, r2, c);
            const int16_t* cell = cur + 3 * i;
            for (int k = 0; k < 3; ++k) c[k] = dth_clamp(c[k] + int16_t(cell[k] + due1[k]));
            const int32_t R = blueFirst ? c[2] : c[0], G = c[1], B = blueFirst ? c[0] : c[2];
            const uint8_t index = dth_index<TargetBits>(lookup, R, G, B, dst, i);
            const uint8_t* chosen = pal + 3 * index;
            const int32_t target[3] = {chosen[r0], chosen[1], chosen[r2]};
            const bool mirrored = (i & 1) != 0;
            int16_t* n = nxt + 3 * i;
            for (int k = 0; k < 3; ++k) {
                const int32_t e = c[k] - target[k];
                const int32_t q = e >> 2, s4 = q >> 2, half = q >> 1, rest = q - half;
                // this row, even pixels only: i+1 gets q, i+2 gets q - 2 x (q >> 2)
                due1[k] = mirrored ? due2[k] : due2[k] + q;
                due2[k] = mirrored ? 0 : q - 2 * s4;
                // next row i-2 .. i+2: s, half, q, rest, s (mirrored: s, rest, q, half, s)
                const int32_t left = mirrored ? rest : half, right = mirrored ? half : rest;
                n[-6 + k] = int16_t(n[-6 + k] + n0[k] + s4);
                n0[k] = n1[k] + left;
                n1[k] = n2[k] + q;
                n2[k] = n3[k] + right;
                n3[k] = s4;
            }
        }
        // The cells no later pixel reached: i-2 .. i+1 after the last pixel.
        int16_t* n = nxt + 3 * int32_t(count);
        for (int k = 0; k < 3; ++k) {
            if (count > 0) {
                n[-6 + k] = int16_t(n[-6 + k] + n0[k]);
                n[-3 + k] = int16_t(n[-3 + k] + n1[k]);
                n[k] = int16_t(n[k] + n2[k]);
                n[3 + k] = int16_t(n[3 + k] + n3[k]);
            }
        }
        // This row's cells past the end keep the shares as before.
        int16_t* tail = cur + 3 * int32_t(count);
        for (int k = 0; k < 3; ++k) {
            if (count > 0) {
                tail[k] = int16_t(tail[k] + due1[k]);
                tail[3 + k] = int16_t(tail[3 + k] + due2[k]);
            }
        }
    }
}

#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
// The working colour of pixel i in lanes 0-2 (lane 3 and up not yet cleared).
template <int SourceBits>
inline __m128i dth_source_lanes(const uint8_t* src, int32_t i, int32_t count, const DitherState* st, int r0, int r2) {
    if constexpr (SourceBits == 32) {
        int32_t four;
        std::memcpy(&four, src + 4 * i, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
    } else if constexpr (SourceBits == 24) {
        // Four bytes but for the last pixel, whose fourth may lie past the row.
        const uint8_t* p = src + 3 * i;
        int32_t four;
        if (i + 1 < count) std::memcpy(&four, p, 4);
        else four = int32_t(p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
    } else {
        int32_t c[3];
        dth_source<SourceBits>(src, i, st, r0, r2, c);
        return _mm_setr_epi16(int16_t(c[0]), int16_t(c[1]), int16_t(c[2]), 0, 0, 0, 0, 0);
    }
}

template <int TargetBits>
const uint32_t* dth_cell_targets(DitherState* st, const uint8_t* lookup, bool blueFirst) {
    auto* head = reinterpret_cast<CellTargets*>(reinterpret_cast<uint8_t*>(st) +
                                                dth_cell_area_offset(st->errorRowCount, st->width));
    auto* cells = reinterpret_cast<uint32_t*>(head + 1);
    const uint32_t order = blueFirst ? 2u : 1u;
    if (head->builtFrom == lookup && head->order == order) return cells;
    const int r0 = blueFirst ? 2 : 0, r2 = blueFirst ? 0 : 2;
    for (uint32_t k = 0; k < (TargetBits == 8 ? 32768u : 512u); ++k) {
        const uint8_t index = TargetBits == 8 ? lookup[k] : uint8_t(lookup[k] & 15);
        const uint8_t* p = st->palette + 3 * index;
        cells[k] = uint32_t(p[r0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[r2]) << 16);
    }
    head->builtFrom = lookup;
    head->order = order;
    return cells;
}

// Spreads one pixel's error e by the Burkes weights over the shares in flight
// (one row or two side by side) and gives the next-row cell two pixels back,
// which no later pixel reaches. Mirrored is the odd pixel of a pair.
template <bool Mirrored>
__attribute__((always_inline)) inline __m128i dth_spread(__m128i e, __m128i& due1, __m128i& due2, __m128i& n0,
                                                         __m128i& n1, __m128i& n2, __m128i& n3) {
    const __m128i q = _mm_srai_epi16(e, 2), s4 = _mm_srai_epi16(q, 2), half = _mm_srai_epi16(q, 1);
    const __m128i rest = _mm_sub_epi16(q, half);
    if constexpr (Mirrored) {
        due1 = due2;
        due2 = _mm_setzero_si128();
    } else {
        due1 = _mm_add_epi16(due2, q);
        due2 = _mm_sub_epi16(q, _mm_add_epi16(s4, s4));
    }
    const __m128i done = _mm_add_epi16(n0, s4);
    n0 = _mm_add_epi16(n1, Mirrored ? rest : half);
    n1 = _mm_add_epi16(n2, q);
    n2 = _mm_add_epi16(n3, Mirrored ? half : rest);
    n3 = s4;
    return done;
}

// One Burkes row with the three channels in the 16-bit lanes of one register
// (lane 3 kept 0). Every value stays within -600..900, so the lanes never wrap
// and the sums equal the scalar row's. The shares still due ride in registers:
// due1/due2 for this row's cells i+1 and i+2, n0..n3 for next-row cells i-2..i+1.
template <int SourceBits, int TargetBits>
struct SseRow {
    const uint8_t* src;
    uint8_t* dst;
    int16_t* cur;
    int16_t* nxt;
    int32_t count;
    const DitherState* st;
    const uint8_t* lookup;
    const uint32_t* targets;
    int r0, r2;
    __m128i weights;
    __m128i due1 = _mm_setzero_si128(), due2 = _mm_setzero_si128();
    __m128i n0 = _mm_setzero_si128(), n1 = _mm_setzero_si128(), n2 = _mm_setzero_si128(), n3 = _mm_setzero_si128();

    static __m128i load(const int16_t* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); }
    // Adds lanes 0-2 to a cell; lane 3 (the next cell's first channel) is written back as read.
    static void addTo(int16_t* at, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_add_epi16(load(at), v));
    }
    // A next-row cell that no earlier pixel reached (the row starts cleared), and
    // lane 3 0 into the following cell, which none has reached either: a plain
    // store, so that no cell waits on the store before it.
    static void put(int16_t* at, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(at), v); }

    template <bool Mirrored>
    __attribute__((always_inline)) inline void pixel(int32_t i) {
        const __m128i zero = _mm_setzero_si128();
        __m128i v = dth_source_lanes<SourceBits>(src, i, count, st, r0, r2);
        v = _mm_add_epi16(_mm_and_si128(_mm_add_epi16(v, load(cur + 3 * i)), _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0)),
                          due1);
        v = _mm_min_epi16(_mm_max_epi16(v, zero), _mm_set1_epi16(255));
        // The lookup cell from the lanes' top bits: red x 1024 + green x 32 + blue (4 bits: 64, 8, 1).
        const __m128i m = _mm_madd_epi16(_mm_srli_epi16(v, TargetBits == 8 ? 3 : 5), weights);
        const int32_t cellIndex = _mm_cvtsi128_si32(m) + _mm_extract_epi16(m, 2);
        uint8_t index;
        if constexpr (TargetBits == 8) {
            index = lookup[cellIndex];
            dst[i] = index;
        } else {
            index = uint8_t(lookup[cellIndex] & 15);
            if ((i & 1) == 0) dst[i / 2] = uint8_t(index << 4);
            else dst[i / 2] = uint8_t(dst[i / 2] | index);
        }
        const __m128i e = _mm_sub_epi16(v, _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(targets[cellIndex])), zero));
        put(nxt + 3 * (i - 2), dth_spread<Mirrored>(e, due1, due2, n0, n1, n2, n3));
    }
    // Pixels i and i + 1 (when there is one); i is even.
    __attribute__((always_inline)) inline void two(int32_t i) {
        pixel<false>(i);
        if (i + 1 < count) pixel<true>(i + 1);
    }
    // The cells no later pixel reached.
    void flush() {
        if (count <= 0) return;
        int16_t* n = nxt + 3 * count;
        addTo(n - 6, n0);
        addTo(n - 3, n1);
        addTo(n, n2);
        addTo(n + 3, n3);
        int16_t* tail = cur + 3 * count;
        addTo(tail, due1);
        addTo(tail + 3, due2);
    }
};

template <int SourceBits, int TargetBits>
SseRow<SourceBits, TargetBits> dth_sse_row(const uint8_t* src, uint8_t* dst, const DitherState* st, uint8_t* errors,
                                           uint32_t curOffset, uint32_t nextOffset, int16_t count, bool blueFirst,
                                           const uint32_t* targets) {
    constexpr int16_t wr = TargetBits == 8 ? 1024 : 64, wg = TargetBits == 8 ? 32 : 8;
    SseRow<SourceBits, TargetBits> row{src, dst, reinterpret_cast<int16_t*>(errors + curOffset),
                                       reinterpret_cast<int16_t*>(errors + nextOffset), count, st,
                                       TargetBits == 8 ? s_fixed.address : s_nearest.address, targets,
                                       blueFirst ? 2 : 0, blueFirst ? 0 : 2,
                                       blueFirst ? _mm_setr_epi16(1, wg, wr, 0, 0, 0, 0, 0)
                                                 : _mm_setr_epi16(wr, wg, 1, 0, 0, 0, 0, 0)};
    return row;
}

template <int SourceBits, int TargetBits>
void dth_row_burkes_sse2(const uint8_t* src, uint8_t* dst, DitherState* st, const DitherPositions* pos,
                         int16_t count, bool blueFirst) {
    const uint32_t* targets =
        dth_cell_targets<TargetBits>(st, TargetBits == 8 ? s_fixed.address : s_nearest.address, blueFirst);
    auto* errors = reinterpret_cast<uint8_t*>(dth_errors(st));
    auto row = dth_sse_row<SourceBits, TargetBits>(src, dst, st, errors, pos->offset[0], pos->offset[1], count,
                                                   blueFirst, targets);
    for (int32_t i = 0; i < count; i += 2) row.two(i);
    row.flush();
}

// Both rows of a pair in one register, the first in lanes 0-3 and the second
// in lanes 4-7 (lanes 3 and 7 kept 0): each step is the single row's, done for
// pixel i of the first row and pixel j of the second at once.
template <int SourceBits, int TargetBits>
struct SseDual {
    SseRow<SourceBits, TargetBits> a, b;
    __m128i due1, due2, n0, n1, n2, n3, weights;

    static __m128i join(__m128i lo, __m128i hi) { return _mm_unpacklo_epi64(lo, hi); }
    static __m128i high(__m128i v) { return _mm_unpackhi_epi64(v, v); }
    static __m128i load2(const int16_t* lo, const int16_t* hi) {
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(SseRow<SourceBits, TargetBits>::load(lo)), reinterpret_cast<const double*>(hi)));
    }
    static void put2(int16_t* lo, int16_t* hi, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lo), v);
        _mm_storeh_pd(reinterpret_cast<double*>(hi), _mm_castsi128_pd(v));
    }
    SseDual(const SseRow<SourceBits, TargetBits>& first, const SseRow<SourceBits, TargetBits>& second)
        : a(first), b(second), due1(join(first.due1, second.due1)), due2(join(first.due2, second.due2)),
          n0(join(first.n0, second.n0)), n1(join(first.n1, second.n1)), n2(join(first.n2, second.n2)),
          n3(join(first.n3, second.n3)), weights(join(first.weights, first.weights)) {}
    void split(SseRow<SourceBits, TargetBits>& first, SseRow<SourceBits, TargetBits>& second) const {
        first.due1 = due1, first.due2 = due2, first.n0 = n0, first.n1 = n1, first.n2 = n2, first.n3 = n3;
        second.due1 = high(due1), second.due2 = high(due2), second.n0 = high(n0), second.n1 = high(n1);
        second.n2 = high(n2), second.n3 = high(n3);
    }
    static void store(uint8_t* dst, int32_t i, uint8_t index) {
        if constexpr (TargetBits == 8) {
            dst[i] = index;
        } else {
            if ((i & 1) == 0) dst[i / 2] = uint8_t(index << 4);
            else dst[i / 2] = uint8_t(dst[i / 2] | index);
        }
    }
    template <bool Mirrored>
    __attribute__((always_inline)) inline void pixel(int32_t i, int32_t j) {
        const __m128i zero = _mm_setzero_si128();
        __m128i v = join(dth_source_lanes<SourceBits>(a.src, i, a.count, a.st, a.r0, a.r2),
                         dth_source_lanes<SourceBits>(b.src, j, b.count, b.st, b.r0, b.r2));
        v = _mm_add_epi16(_mm_and_si128(_mm_add_epi16(v, load2(a.cur + 3 * i, b.cur + 3 * j)),
                                        _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0)),
                          due1);
        v = _mm_min_epi16(_mm_max_epi16(v, zero), _mm_set1_epi16(255));
        const __m128i m = _mm_madd_epi16(_mm_srli_epi16(v, TargetBits == 8 ? 3 : 5), weights);
        const int32_t cellA = _mm_cvtsi128_si32(m) + _mm_extract_epi16(m, 2);
        const int32_t cellB = _mm_extract_epi16(m, 4) + _mm_extract_epi16(m, 6);
        const __m128i t = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(a.targets[cellA])),
                                             _mm_cvtsi32_si128(int32_t(a.targets[cellB])));
        store(a.dst, i, TargetBits == 8 ? a.lookup[cellA] : uint8_t(a.lookup[cellA] & 15));
        store(b.dst, j, TargetBits == 8 ? a.lookup[cellB] : uint8_t(a.lookup[cellB] & 15));
        const __m128i e = _mm_sub_epi16(v, _mm_unpacklo_epi8(t, zero));
        put2(a.nxt + 3 * (i - 2), b.nxt + 3 * (j - 2), dth_spread<Mirrored>(e, due1, due2, n0, n1, n2, n3));
    }
    // Pixels i, i + 1 of the first row and j, j + 1 of the second; i and j even.
    __attribute__((always_inline)) inline void two(int32_t i, int32_t j) {
        pixel<false>(i, j);
        pixel<true>(i + 1, j + 1);
    }
};

// Two rows in one pass, the second kPairLag pixels behind the first: a pixel's
// cell of the second row is complete once the first row has passed it by two,
// so the sums are those of one row after the other, and the two rows' chains of
// dependent steps overlap. The lag is longer than that so that the first row's
// stores into the cells the second reads (they overlap by a word) have reached
// the cache by then, rather than holding each of the second row's loads.
// Rows: cur 0, next 1 (the second row's cur), spare 2 (the second row's next);
// afterwards 2 is the current row and 0 the next.
constexpr int32_t kPairLag = 32;

template <int SourceBits, int TargetBits>
void dth_pair_burkes_sse2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst0, uint8_t* dst1, DitherState* st,
                          DitherPositions* pos, int16_t width, int16_t count, bool blueFirst) {
    const uint32_t* targets =
        dth_cell_targets<TargetBits>(st, TargetBits == 8 ? s_fixed.address : s_nearest.address, blueFirst);
    auto* errors = reinterpret_cast<uint8_t*>(dth_errors(st));
    const uint32_t a = pos->offset[0], b = pos->offset[1], c = pos->offset[2];
    std::memset(errors + c, 0, size_t(width) * 6);
    auto first = dth_sse_row<SourceBits, TargetBits>(src0, dst0, st, errors, a, b, count, blueFirst, targets);
    auto second = dth_sse_row<SourceBits, TargetBits>(src1, dst1, st, errors, b, c, count, blueFirst, targets);
    int32_t i = 0;
    for (; i < kPairLag && i < count; i += 2) first.two(i);
    if (i + 1 < count) {
        SseDual<SourceBits, TargetBits> both(first, second);
        for (; i + 1 < count; i += 2) both.two(i, i - kPairLag);
        both.split(first, second);
    }
    for (; i < count; i += 2) {
        first.two(i);
        second.two(i - kPairLag);
    }
    first.flush();
    for (int32_t j = i - kPairLag < 0 ? 0 : i - kPairLag; j < count; j += 2) second.two(j);
    second.flush();
    pos->offset[0] = c;
    pos->offset[1] = a;
    pos->offset[2] = b;
    std::memset(errors + a, 0, size_t(width) * 6);
}

typedef void (*PairDitherer)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, DitherState*, DitherPositions*,
                             int16_t, int16_t, bool);

template <int TargetBits>
PairDitherer dth_pick_pair(int16_t sourceBits) {
    switch (sourceBits) {
    case 8: return dth_pair_burkes_sse2<8, TargetBits>;
    case 16: return dth_pair_burkes_sse2<16, TargetBits>;
    case 24: return dth_pair_burkes_sse2<24, TargetBits>;
    case 32: return dth_pair_burkes_sse2<32, TargetBits>;
    default: return nullptr;
    }
}
#endif

typedef void (*RowDitherer)(const uint8_t*, uint8_t*, DitherState*, const DitherPositions*, int16_t, bool);

template <int SourceBits, int TargetBits>
RowDitherer dth_pick_kernel(bool burkes) {
#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
    if (burkes && CurrentVectorLevel() >= VECTOR_SSE2) return dth_row_burkes_sse2<SourceBits, TargetBits>;
#endif
    return burkes ? dth_row<SourceBits, true, TargetBits> : dth_row<SourceBits, false, TargetBits>;
}

template <int TargetBits>
RowDitherer dth_pick_source(int16_t sourceBits, bool burkes) {
    switch (sourceBits) {
    case 8: return dth_pick_kernel<8, TargetBits>(burkes);
    case 16: return dth_pick_kernel<16, TargetBits>(burkes);
    case 24: return dth_pick_kernel<24, TargetBits>(burkes);
    case 32: return dth_pick_kernel<32, TargetBits>(burkes);
    default: return nullptr;
    }
}

}  // namespace

void SetDisplayColorTables(HGLOBAL fixedTable, HGLOBAL nearestTable) {
    s_fixed.block = fixedTable;
    s_nearest.block = nearestTable;
}
HGLOBAL GetFixedColorTable() { return s_fixed.block; }
HGLOBAL GetNearestColorTable() { return s_nearest.block; }

HGLOBAL LoadColorTableFile(const char* path, int16_t large) {
    if (path == nullptr) return 0;
    HFILE f = OpenFileMode(path, 0x8000, 0x100);
    if (f < 0) return 0;
    const uint32_t size = large ? FIXED_YUV_TABLE_BYTES : FIXED_TABLE_BYTES;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* p = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (p == nullptr) {
        if (block) GlobalFree(block);
        _lclose(f);
        return 0;
    }
    // A short file leaves the rest zero: indices stay in range, colours come out wrong.
    _lread(f, p, 32768);
    if (large) _lread(f, p + 32768, 32768);
    _lclose(f);
    GlobalUnlock(block);
    return block;
}

void FillDitherTableEntry(int16_t* entry, int16_t e) {
    const int16_t q = int16_t(e >> 2), s = int16_t(q >> 2);
    entry[0] = s;
    entry[1] = int16_t(q >> 1);
    entry[2] = q;
    entry[3] = q;
    entry[4] = int16_t(q - (q >> 1));
    entry[5] = int16_t(q - 2 * s);
    entry[6] = s;
}

int16_t InitDitherForWidth(void** stateSlot, int16_t method, const BitmapHandle* bitmap, const uint8_t* palette,
                           int16_t colours, int16_t width) {
    *stateSlot = nullptr;
    LookupTable* table = dth_table_for(colours);
    if (table == nullptr || table->block == 0 || width < 1 || method < 0 || method > 4 || palette == nullptr)
        return 0;
    const int16_t rows = dth_row_count(method);
    // One row more than the method keeps: the spare of DitherLinePair.
    const uint32_t bytes = dth_cell_area_offset(rows, width) + uint32_t(sizeof(CellTargets)) +
                           (colours == 256 ? 32768u : 512u) * 4u;
    auto* st = static_cast<DitherState*>(AllocFar(bytes));
    if (st == nullptr) return 0;
    std::memset(st, 0, bytes);
    st->width = width;
    st->method = method;
    st->colours = colours;
    st->errorRowCount = rows;
    std::memcpy(st->palette, palette, size_t(colours) * 3);
    if (bitmap != nullptr && bitmap->bitsPerPixel <= 8) {
        for (int i = 0; i < 256; ++i) {
            st->sourceColours[3 * i] = bitmap->colorTable[i].red;
            st->sourceColours[3 * i + 1] = bitmap->colorTable[i].green;
            st->sourceColours[3 * i + 2] = bitmap->colorTable[i].blue;
        }
    }
    for (int16_t e = -255; e <= 255; ++e) FillDitherTableEntry(st->shares[e + 255], e);
    if (!dth_lock(table)) {
        FreeFar(st);
        return 0;
    }
    *stateSlot = st;
    return 1;
}

int16_t InitDither(void** stateSlot, int16_t method, const BitmapHandle* bitmap, const uint8_t* palette,
                   int16_t colours) {
    return InitDitherForWidth(stateSlot, method, bitmap, palette, colours, bitmap ? bitmap->width : 0);
}

int16_t ReleaseDither(DitherState* state, int16_t method, int16_t colours) {
    if (state == nullptr) return 1;
    LookupTable* table = dth_table_for(state->colours);
    FreeFar(state);
    if (table) dth_unlock(table);
    return 1;
}

void InitDitherPositions(DitherState* state, DitherPositions* positions, int16_t width) {
    const uint32_t rowBytes = (uint32_t(width) + 6u) * 6u;
    for (uint32_t k = 0; k < 4; ++k) positions->offset[k] = 18u + k * rowBytes;
    if (state) std::memset(dth_errors(state), 0, dth_error_bytes(state->errorRowCount, state->width));
}

void AdvanceDitherRows(DitherState* state, DitherPositions* positions, int16_t method, int16_t width) {
    if (state == nullptr) return;
    uint8_t* base = reinterpret_cast<uint8_t*>(dth_errors(state));
    if (method == 1 || method == 3) {
        const uint32_t t = positions->offset[0];
        positions->offset[0] = positions->offset[1];
        positions->offset[1] = t;
        std::memset(base + positions->offset[1], 0, size_t(width) * 6);
    } else {
        std::memset(base + positions->offset[0], 0, size_t(width) * 6);
    }
}

int16_t DitherLine(const uint8_t* source, int16_t sourceBits, uint8_t* destination, DitherState* state,
                   const DitherPositions* positions, int16_t method, int16_t width, int16_t count, int16_t targetBits,
                   uint8_t colourOrder) {
    if (state == nullptr || count <= 0) return 1;
    if (count > state->width) count = state->width;   // the error rows hold no more
    const bool burkes = method == 3 || method == 1 ? method == 3 : false;
    RowDitherer f = nullptr;
    if (targetBits == 8 && s_fixed.address) f = dth_pick_source<8>(sourceBits, burkes);
    if (targetBits == 4 && s_nearest.address) f = dth_pick_source<4>(sourceBits, burkes);
    if (f) f(source, destination, state, positions, count, colourOrder != 0);
    return 1;
}

int16_t DitherLinePair(const uint8_t* source0, const uint8_t* source1, int16_t sourceBits, uint8_t* destination0,
                       uint8_t* destination1, DitherState* state, DitherPositions* positions, int16_t method,
                       int16_t width, int16_t count, int16_t targetBits, uint8_t colourOrder) {
    if (state == nullptr) return 1;
#if defined(__SSE2__) && !defined(VORN_NO_VECTOR)
    if (method == 3 && count > 0 && CurrentVectorLevel() >= VECTOR_SSE2) {
        if (count > state->width) count = state->width;
        PairDitherer f = nullptr;
        if (targetBits == 8 && s_fixed.address) f = dth_pick_pair<8>(sourceBits);
        if (targetBits == 4 && s_nearest.address) f = dth_pick_pair<4>(sourceBits);
        if (f) {
            f(source0, source1, destination0, destination1, state, positions, width, count, colourOrder != 0);
            return 1;
        }
    }
#endif
    DitherLine(source0, sourceBits, destination0, state, positions, method, width, count, targetBits, colourOrder);
    AdvanceDitherRows(state, positions, method, width);
    DitherLine(source1, sourceBits, destination1, state, positions, method, width, count, targetBits, colourOrder);
    AdvanceDitherRows(state, positions, method, width);
    return 1;
}

int16_t FindNearestPaletteColor(const uint8_t* palette, int16_t count, int16_t r, int16_t g, int16_t b,
                                const uint16_t* squares) {
    int16_t best = 0;
    uint32_t bestDistance = 0xFFFFFFFFu;
    for (int16_t i = 0; i < count; ++i) {
        const uint8_t* e = palette + 3 * i;
        auto d = [&](int16_t v, uint8_t p) { return uint32_t(squares[v > p ? v - p : p - v]); };
        const uint32_t distance = d(r, e[0]) + d(g, e[1]) + d(b, e[2]);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

int16_t BuildSixteenColorTable(HDC deviceContext, uint8_t* palette, HGLOBAL* tableOut) {
    *tableOut = 0;
    uint16_t squares[256];
    for (uint32_t k = 0; k < 256; ++k) squares[k] = uint16_t(k * k);
    PALETTEENTRY entries[16] = {};
    if (GetSystemPaletteEntries(deviceContext, 0, 16, entries) == 16) {
        for (int i = 0; i < 16; ++i) {
            palette[3 * i] = entries[i].peRed;
            palette[3 * i + 1] = entries[i].peGreen;
            palette[3 * i + 2] = entries[i].peBlue;
        }
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, NEAREST_TABLE_BYTES);
    auto* t = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (t == nullptr) {
        if (block) GlobalFree(block);
        return 0;
    }
    for (int16_t k = 0; k < 512; ++k)
        t[k] = uint8_t(FindNearestPaletteColor(palette, 16, int16_t((k >> 6) * 32), int16_t(((k >> 3) & 7) * 32),
                                               int16_t((k & 7) * 32), squares));
    GlobalUnlock(block);
    *tableOut = block;
    return 1;
}

int16_t CopyPaletteToColorTable(BitmapHandle* bitmap) {
    const HPALETTE pal = (bitmap->flags & BITMAP_SECOND_PALETTE) ? bitmap->secondPalette : bitmap->palette;
    if (pal == 0) return 0;
    PALETTEENTRY entries[256] = {};
    GetPaletteEntries(pal, 0, 256, entries);
    bitmap->flags = uint16_t(bitmap->flags & ~BITMAP_PALETTE_INDICES);
    uint32_t used = bitmap->colorCount;
    if (used == 0 && bitmap->bitsPerPixel <= 8) used = 1u << bitmap->bitsPerPixel;
    if (used > 256) used = 256;
    for (uint32_t i = 0; i < 256; ++i) {
        RgbQuad& q = bitmap->colorTable[i];
        if (i < used) {
            q.blue = entries[i].peBlue;
            q.green = entries[i].peGreen;
            q.red = entries[i].peRed;
        } else {
            q.blue = q.green = q.red = 0;
        }
    }
    return 1;
}

void MarkPaletteEntries(HPALETTE palette, int16_t reserve) {
    PALETTEENTRY entries[256] = {};
    GetPaletteEntries(palette, 0, 256, entries);
    for (int i = 0; i < 256; ++i) {
        if (reserve) entries[i].peFlags = i < 236 ? BYTE(PC_RESERVED | PC_NOCOLLAPSE) : BYTE(PC_NOCOLLAPSE);
        else entries[i].peFlags = BYTE(entries[i].peFlags & ~PC_RESERVED);
    }
    SetPaletteEntries(palette, 0, 256, entries);
}

int16_t ReditherBitmap(BitmapHandle* bitmap, int16_t method, int16_t bits) {
    // No target above 8 bits: the rows stay as the intensity change left them.
    // The stored depth is the target depth (fixed-palette indices re-mapped through
    // the changed colour table); with no target for other depths the rows stay as
    // the intensity change left them.
    if ((bits != 8 && bits != 4) || bitmap->bitsPerPixel != bits) return 0;
    const int16_t w = bitmap->width;
    if (w < 1 || bitmap->height < 1) return 0;
    const uint8_t* target = bits == 8 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
    void* fresh = nullptr;
    if (!InitDither(&fresh, method, bitmap, target, int16_t(1 << bits))) return ERR_NO_MEMORY;
    auto* st = static_cast<DitherState*>(fresh);
    const int16_t srcBits = bitmap->bitsPerPixel;
    // 4-bit rows are widened to indices through the colour table the state copied.
    const uint32_t srcBytes = srcBits < 8 ? uint32_t(w) + 4 : uint32_t(bitmap->rowBytes) + 1;
    const uint16_t dstBytes = ComputeRowBytes(w, bits);
    auto* src = static_cast<uint8_t*>(AllocFar(srcBytes));
    auto* dst = static_cast<uint8_t*>(AllocFar(uint32_t(dstBytes) + 1));
    if (src == nullptr || dst == nullptr || dstBytes == 0) {
        if (src) FreeFar(src);
        if (dst) FreeFar(dst);
        ReleaseDither(st, method, int16_t(1 << bits));
        return ERR_NO_MEMORY;
    }
    // The state it replaces holds the old colour table: release it, do not leak it.
    ReleaseDither(static_cast<DitherState*>(bitmap->ditherErrorRows), method, 0);
    bitmap->ditherErrorRows = st;
    DitherPositions pos;
    InitDitherPositions(st, &pos, w);
    const int16_t lineBits = srcBits < 8 ? int16_t(8) : srcBits;
    for (int16_t r = 0; r < bitmap->height; ++r) {
        if (GetBitmapRow(bitmap, src, r, bitmap->rowBytes) < 1) continue;
        if (srcBits < 8) WidenIndexRow(src, srcBits, w);
        DitherLine(src, lineBits, dst, st, &pos, method, w, w, bits, bitmap->colorOrder);
        PutBitmapRow(bitmap, dst, r, dstBytes);
        AdvanceDitherRows(st, &pos, method, w);
    }
    FreeFar(src);
    FreeFar(dst);
    return 0;
}
