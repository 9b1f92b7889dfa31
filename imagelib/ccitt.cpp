// CCITT Group 3 one-dimensional codec: TIFF compression 2 rows (ITU-T T.4
// Modified Huffman, byte-aligned rows, no EOL and no RTC).
#include "imagelib/ccitt.h"

#include <cstring>

namespace {

constexpr uint32_t kTableSize = uint32_t(1) << FAX_LOOKUP_BITS;
constexpr uint32_t kLongestRun = 2623;   // longest run one make-up code and a terminating code reach
constexpr uint8_t kLastMakeUp = FAX_CODE_COUNT - 1;   // 2560

// Code index and length of every 13-bit prefix, white then black, in one entry
// (FAX_NO_CODE with length 0 where no code starts): one load a code.
uint16_t s_faxEntries[2][kTableSize];
// Two terminating codes, this colour's run and then the other's, that together fit
// in the first 10 bits: run1 | run2 << 6 | length << 12, 0 where there are none.
// Dithered rows are mostly such pairs.
constexpr uint32_t kPairBits = 10;
uint16_t s_faxPairs[2][1u << kPairBits];
bool s_faxEntriesBuilt = false;

void fx_build_entries() {
    const uint16_t* codes[2] = {FAX_WHITE_CODES, FAX_BLACK_CODES};
    const uint8_t* lengths[2] = {FAX_WHITE_LENGTHS, FAX_BLACK_LENGTHS};
    for (int c = 0; c < 2; ++c) {
        for (uint32_t k = 0; k < kTableSize; ++k) s_faxEntries[c][k] = FAX_NO_CODE;
        for (int16_t i = 0; i < FAX_CODE_COUNT; ++i) {
            const uint32_t shift = uint32_t(FAX_LOOKUP_BITS - lengths[c][i]);
            const uint32_t first = uint32_t(codes[c][i]) << shift;
            for (uint32_t k = 0; k < (1u << shift); ++k)
                s_faxEntries[c][first + k] = uint16_t(i | (lengths[c][i] << 8));
        }
    }
    for (int c = 0; c < 2; ++c) {
        for (uint32_t k = 0; k < (1u << kPairBits); ++k) {
            const uint32_t prefix = k << (FAX_LOOKUP_BITS - kPairBits);
            const uint16_t first = s_faxEntries[c][prefix];
            const uint32_t l1 = first >> 8;
            uint16_t pair = 0;
            if (uint8_t(first) <= 63 && l1 > 0 && l1 < kPairBits) {
                const uint16_t second = s_faxEntries[c ^ 1][(prefix << l1) & (kTableSize - 1)];
                const uint32_t l2 = second >> 8;
                if (uint8_t(second) <= 63 && l2 > 0 && l1 + l2 <= kPairBits)
                    pair = uint16_t(uint8_t(first) | (uint8_t(second) << 6) | ((l1 + l2) << 12));
            }
            s_faxPairs[c][k] = pair;
        }
    }
    s_faxEntriesBuilt = true;
}

inline uint64_t fx_load_u64be(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void fx_store_u64be(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Sets count bits from bit start of a row of rowLength bytes: one word for the
// short runs of dithered rows.
inline void fx_fill(uint8_t* row, uint32_t rowLength, uint32_t start, uint32_t count) {
    const uint32_t at = start >> 3, shift = start & 7;
    if (count <= 56 && at + 8 <= rowLength) {
        const uint64_t mask = (~uint64_t(0) >> shift) & ~(~uint64_t(0) >> (shift + count));
        fx_store_u64be(row + at, fx_load_u64be(row + at) | mask);
        return;
    }
    FillFaxRunBits(row, start, count);
}

// A row's bits from a position on, a word at a time: the runs of a dithered row
// are counted from the word in hand, not each from a fresh load.
struct FaxRowBits {
    const uint8_t* row;
    uint32_t length;     // bytes
    uint32_t position;   // bit of the row that the word starts with
    uint64_t word;       // bits from position, most significant first
    uint32_t valid;      // bits of the word that are the row's
};

inline void fx_row_load(FaxRowBits* r) {
    const uint32_t at = r->position >> 3, shift = r->position & 7;
    uint64_t word = 0;
    uint32_t valid = 64;
    if (at + 8 <= r->length) {
        word = fx_load_u64be(r->row + at);
    } else {
        for (uint32_t k = 0; at + k < r->length; ++k) word |= uint64_t(r->row[at + k]) << (56 - 8 * k);
        valid = (r->length - at) * 8;
    }
    r->word = word << shift;
    r->valid = valid - shift;
}

// The run of equal bits (1 bits when ones) from the position, up to end.
inline uint32_t fx_row_run(FaxRowBits* r, uint32_t end, bool ones) {
    const uint32_t start = r->position;
    const uint64_t flip = ones ? ~uint64_t(0) : 0;
    while (r->position < end) {
        if (r->valid == 0) fx_row_load(r);
        uint64_t x = r->word ^ flip;
        if (r->valid < 64) x |= uint64_t(1) << (63 - r->valid);   // stop at the word's last row bit
        const uint32_t n = x ? uint32_t(__builtin_clzll(x)) : 64;
        r->position += n;
        r->word = n >= 64 ? 0 : r->word << n;
        r->valid -= n;
        if (r->valid > 0) break;   // the run ended inside the word
        if (r->position >= r->length * 8) break;
    }
    return (r->position < end ? r->position : end) - start;
}

// The encoder's bits between codes: up to 63 pending in a word, written out as
// whole bytes; the state's partial byte on entry and exit.
struct FaxBitWriter {
    uint64_t pending;
    uint32_t count;
    FaxEncoderState* state;
};

inline void fx_begin(FaxBitWriter* w, FaxEncoderState* state) {
    w->state = state;
    w->count = 8u - state->freeBits;
    w->pending = uint64_t(state->bitBuffer) >> state->freeBits;
}

inline void fx_put(FaxBitWriter* w, uint32_t code, uint32_t length) {
    w->pending = (w->pending << length) | code;
    w->count += length;
}

// Writes the whole bytes; bytes past the output limit are dropped and flagged.
inline void fx_drain(FaxBitWriter* w) {
    FaxEncoderState* s = w->state;
    if (w->count >= 32 && uint32_t(s->outputIndex) + 4u <= s->outputLimit) {
        w->count -= 32;
        store_u32be(s->outputBuffer + s->outputIndex, uint32_t(w->pending >> w->count));
        s->outputIndex = uint16_t(s->outputIndex + 4);
    }
    while (w->count >= 8) {
        w->count -= 8;
        if (s->outputIndex < s->outputLimit)
            s->outputBuffer[s->outputIndex++] = uint8_t(w->pending >> w->count);
        else
            s->overflow = 1;
    }
}

inline void fx_end(FaxBitWriter* w) {
    fx_drain(w);
    w->state->freeBits = uint8_t(8u - w->count);
    w->state->bitBuffer = uint8_t(w->pending << w->state->freeBits);
}

inline void fx_put_run(FaxBitWriter* w, uint32_t run, const uint16_t* codes, const uint8_t* lengths) {
    while (run > kLongestRun) {
        fx_put(w, codes[kLastMakeUp], lengths[kLastMakeUp]);
        fx_drain(w);
        run -= FAX_MAKEUP_VALUES[kLastMakeUp];
    }
    if (run > 63) {
        const uint32_t index = run / 64 + 63;
        fx_put(w, codes[index], lengths[index]);
        run -= FAX_MAKEUP_VALUES[index];
    }
    fx_put(w, codes[run], lengths[run]);
    if (w->count >= 32) fx_drain(w);
}

}  // namespace

// ---- decoder -------------------------------------------------------------------------

int16_t BuildFaxDecodeTable(int16_t codeCount, const uint16_t* codes, const uint8_t* lengths,
                            int16_t bits, uint8_t* table) {
    std::memset(table, FAX_NO_CODE, size_t(1) << bits);
    for (int16_t i = 0; i < codeCount; ++i) {
        int16_t length = lengths[i];
        if (length < 1 || length > bits) continue;
        uint32_t shift = uint32_t(bits - length);
        std::memset(table + (uint32_t(codes[i]) << shift), uint8_t(i), size_t(1) << shift);
    }
    return 1;
}

int16_t InitFaxDecoder(FaxDecoderState* state) {
    state->whiteLengths = FAX_WHITE_LENGTHS;
    state->blackLengths = FAX_BLACK_LENGTHS;
    state->whiteTable = static_cast<uint8_t*>(AllocFar(kTableSize));
    state->blackTable = state->whiteTable ? static_cast<uint8_t*>(AllocFar(kTableSize)) : nullptr;
    if (state->blackTable == nullptr) {
        if (state->whiteTable) FreeFar(state->whiteTable);
        state->whiteTable = nullptr;
        return -1;
    }
    BuildFaxDecodeTable(FAX_CODE_COUNT, FAX_WHITE_CODES, FAX_WHITE_LENGTHS, FAX_LOOKUP_BITS, state->whiteTable);
    BuildFaxDecodeTable(FAX_CODE_COUNT, FAX_BLACK_CODES, FAX_BLACK_LENGTHS, FAX_LOOKUP_BITS, state->blackTable);
    return 1;
}

void FillFaxRunBits(uint8_t* row, uint32_t start, uint32_t count) {
    if (count == 0) return;
    uint32_t last = start + count - 1;
    uint32_t first_byte = start >> 3, last_byte = last >> 3;
    uint8_t head = uint8_t(0xFF >> (start & 7));
    uint8_t tail = uint8_t(0xFF << (7 - (last & 7)));
    if (first_byte == last_byte) {
        row[first_byte] |= uint8_t(head & tail);
        return;
    }
    row[first_byte] |= head;
    std::memset(row + first_byte + 1, 0xFF, last_byte - first_byte - 1);
    row[last_byte] |= tail;
}

int16_t DecodeFaxRow(const uint8_t* whiteLengths, const uint8_t* blackLengths,
                     const uint8_t* whiteTable, const uint8_t* blackTable, ByteCursor* input,
                     uint8_t* row, int16_t width, int16_t write) {
    const uint8_t* p = input->p;
    uint32_t left = input->left;
    uint64_t window = 0;    // next input bits, most significant first
    int bits = 0;           // valid bits in the window
    uint32_t consumed = 0;  // code bits used by this row
    uint32_t w = width > 0 ? uint32_t(width) : 0;
    uint32_t done = 0, run = 0;
    const uint8_t* tables[2] = {whiteTable, blackTable};
    const uint8_t* lengths[2] = {whiteLengths, blackLengths};
    // The standard codes through the one-load entries; other tables as given.
    const bool standard = whiteLengths == FAX_WHITE_LENGTHS && blackLengths == FAX_BLACK_LENGTHS;
    if (standard && !s_faxEntriesBuilt) fx_build_entries();
    int colour = 0;   // 0 white, 1 black
    bool make_up = false;
    int16_t result = 1;
    const uint32_t rowLength = (w + 7) / 8;
    do {
        // Bits beyond the count are the stream's next bits or zero: refilling over them is idempotent.
        if (bits < FAX_LOOKUP_BITS) {
            if (left >= 8) {
                window |= fx_load_u64be(p) >> bits;
                const uint32_t take = uint32_t(63 - bits) >> 3;
                p += take;
                left -= take;
                bits += int(take * 8);
            } else {
                while (bits <= 56 && left > 0) {
                    window |= uint64_t(*p++) << (56 - bits);
                    bits += 8;
                    --left;
                }
            }
        }
        const uint32_t top = uint32_t(window >> (64 - FAX_LOOKUP_BITS));
        if (standard && run == 0) {
            const uint16_t pair = s_faxPairs[colour][top >> (FAX_LOOKUP_BITS - kPairBits)];
            const uint32_t r1 = pair & 63u, r2 = (pair >> 6) & 63u;
            const int both = pair >> 12;
            // Both runs only when the row goes on after the first and the second fits.
            if (pair && both <= bits && done + r1 < w && done + r1 + r2 <= w) {
                window <<= both;
                bits -= both;
                consumed += uint32_t(both);
                if (write) {
                    if (colour) fx_fill(row, rowLength, done, r1);
                    else fx_fill(row, rowLength, done + r1, r2);
                }
                done += r1 + r2;
                continue;
            }
        }
        uint8_t index;
        int length;
        if (standard) {
            const uint16_t e = s_faxEntries[colour][top];
            index = uint8_t(e);
            length = e >> 8;
        } else {
            index = tables[colour][top];
            length = index == FAX_NO_CODE ? 0 : lengths[colour][index];
        }
        if (index == FAX_NO_CODE) { result = 0; break; }   // EOL and 2-D codes are not accepted
        if (length > bits) { result = 0; break; }          // the code runs past the strip
        window <<= length;
        bits -= length;
        consumed += uint32_t(length);
        if (index > 63) {
            run += uint32_t(index - 63) * 64;
            make_up = true;
            if (done + run > w) break;                     // overflows the width: row ends
            continue;
        }
        run += index;
        if (done + run > w) break;
        if (colour && write) fx_fill(row, rowLength, done, run);
        done += run;
        run = 0;
        make_up = false;
        colour ^= 1;
    } while (done < w || make_up);
    uint32_t used = (consumed + 7) / 8;   // the next row starts on the next byte
    input->p += used;
    input->left -= used;
    return result;
}

int16_t DecodeFaxRows(FaxDecoderState* state, int16_t rowCount) {
    if (state->width < 0 || uint32_t(state->width + 7) / 8 > state->rowBytes) return 0;
    ByteCursor input = MakeCursor(state->compressed, state->compressed ? state->compressedBytes : 0);
    uint8_t* row = state->decoded;
    for (int16_t r = 0; r < rowCount; ++r, row += state->rowBytes) {
        if (state->rowBytes) std::memset(row, 0, state->rowBytes);   // a width of 0 has no row bytes
        if (!DecodeFaxRow(state->whiteLengths, state->blackLengths, state->whiteTable,
                          state->blackTable, &input, row, state->width, 1))
            return 0;
    }
    return 1;
}

// ---- encoder -------------------------------------------------------------------------

void InitFaxCoderState(FaxEncoderState* state) {
    state->outputIndex = 0;
    state->bitBuffer = 0;
    state->freeBits = 8;
    state->overflow = 0;
}

int16_t InitFaxEncoder(FaxEncoderState* state, int16_t width, int16_t whiteIsOne) {
    state->width = width;
    state->whiteIsOne = whiteIsOne;
    state->whiteRuns = whiteIsOne ? FAX_ONE_RUNS : FAX_ZERO_RUNS;
    state->blackRuns = whiteIsOne ? FAX_ZERO_RUNS : FAX_ONE_RUNS;
    state->rowBytes = width > 0 ? uint16_t((width + 7) / 8) : 0;
    InitFaxCoderState(state);
    return 1;
}

void PutFaxBits(FaxEncoderState* state, uint32_t value, uint8_t count) {
    while (count > 0) {
        uint8_t n = count < state->freeBits ? count : state->freeBits;
        uint8_t chunk = uint8_t((value >> (count - n)) & ((1u << n) - 1));
        state->freeBits = uint8_t(state->freeBits - n);
        state->bitBuffer = uint8_t(state->bitBuffer | (chunk << state->freeBits));
        count = uint8_t(count - n);
        if (state->freeBits == 0) {
            if (state->outputIndex < state->outputLimit)
                state->outputBuffer[state->outputIndex++] = state->bitBuffer;
            else
                state->overflow = 1;
            state->bitBuffer = 0;
            state->freeBits = 8;
        }
    }
}

void PutFaxCode(FaxEncoderState* state, uint16_t code, uint8_t length) { PutFaxBits(state, code, length); }

void FlushFaxBits(FaxEncoderState* state) {
    if (state->freeBits < 8) PutFaxBits(state, 0, state->freeBits);
}

void EndFaxEncoder(FaxEncoderState* state) { FlushFaxBits(state); }

void PutFaxRunLength(FaxEncoderState* state, uint32_t run, const uint16_t* codes,
                     const uint8_t* lengths, const uint16_t* makeUpValues) {
    while (run > kLongestRun) {
        PutFaxCode(state, codes[kLastMakeUp], lengths[kLastMakeUp]);
        run -= makeUpValues[kLastMakeUp];
    }
    if (run > 63) {
        uint32_t index = run / 64 + 63;
        PutFaxCode(state, codes[index], lengths[index]);
        run -= makeUpValues[index];
    }
    PutFaxCode(state, codes[run], lengths[run]);
}

uint32_t CountRunFromBit(const uint8_t* row, uint32_t startBit, uint32_t endBit, const uint8_t* runTable) {
    if (startBit >= endBit) return 0;
    const uint8_t* p = row + (startBit >> 3);
    uint32_t offset = startBit & 7;
    // The shift brings in 0 bits from the right: cap the count at the bits the byte holds.
    uint32_t run = runTable[uint8_t(*p << offset)];
    if (run > 8 - offset) run = 8 - offset;
    if (run == 8 - offset) {
        ++p;
        while (startBit + run < endBit) {
            uint32_t n = runTable[*p++];
            run += n;
            if (n < 8) break;
        }
    }
    if (startBit + run > endBit) run = endBit - startBit;
    return run;
}

int16_t EncodeFaxRow1D(FaxEncoderState* state, const uint8_t* row, int16_t width) {
    const uint32_t w = width > 0 ? uint32_t(width) : 0;
    const uint32_t rowLength = (w + 7) / 8;
    const bool whiteOnes = state->whiteRuns == FAX_ONE_RUNS;
    FaxBitWriter bits;
    fx_begin(&bits, state);
    FaxRowBits source{row, rowLength, 0, 0, 0};
    uint32_t position = 0;
    for (;;) {
        uint32_t run = fx_row_run(&source, w, whiteOnes);
        fx_put_run(&bits, run, FAX_WHITE_CODES, FAX_WHITE_LENGTHS);
        position += run;
        if (position >= w || state->overflow) break;
        run = fx_row_run(&source, w, !whiteOnes);
        fx_put_run(&bits, run, FAX_BLACK_CODES, FAX_BLACK_LENGTHS);
        position += run;
        if (position >= w || state->overflow) break;
    }
    fx_end(&bits);
    return state->overflow ? 0 : 1;
}

int16_t EncodeFaxRows(FaxEncoderState* state, const uint8_t* rows, uint32_t byteCount, uint16_t index) {
    state->outputIndex = index;
    state->overflow = 0;
    uint32_t need = state->width > 0 ? uint32_t(state->width + 7) / 8 : 0;
    uint32_t step = state->rowBytes ? state->rowBytes : 1;
    for (uint32_t offset = 0; offset < byteCount && byteCount - offset >= need; offset += step) {
        EncodeFaxRow1D(state, rows + offset, state->width);
        FlushFaxBits(state);   // TIFF compression 2: every row starts on a byte boundary
        if (state->overflow) return 0;
    }
    return 1;
}
