// CCITT Group 3 one-dimensional codec: TIFF compression 2 rows (ITU-T T.4
// Modified Huffman, byte-aligned rows, no EOL and no RTC).
#include "imagelib/ccitt.h"

#include <cstring>

namespace {

constexpr uint32_t kTableSize = uint32_t(1) << FAX_LOOKUP_BITS;
constexpr uint32_t kLongestRun = 2623;   // longest run one make-up code and a terminating code reach
constexpr uint8_t kLastMakeUp = FAX_CODE_COUNT - 1;   // 2560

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
    int colour = 0;   // 0 white, 1 black
    bool make_up = false;
    int16_t result = 1;
    do {
        if (bits <= 32 && left >= 4) {
            window |= uint64_t(load_u32be(p)) << (32 - bits);
            p += 4;
            left -= 4;
            bits += 32;
        }
        while (bits <= 56 && left > 0) {
            window |= uint64_t(*p++) << (56 - bits);
            bits += 8;
            --left;
        }
        uint8_t index = tables[colour][window >> (64 - FAX_LOOKUP_BITS)];
        if (index == FAX_NO_CODE) { result = 0; break; }   // EOL and 2-D codes are not accepted
        int length = lengths[colour][index];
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
        if (colour && write) FillFaxRunBits(row, done, run);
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
    uint32_t w = width > 0 ? uint32_t(width) : 0;
    uint32_t position = 0;
    for (;;) {
        uint32_t run = CountRunFromBit(row, position, w, state->whiteRuns);
        PutFaxRunLength(state, run, FAX_WHITE_CODES, FAX_WHITE_LENGTHS, FAX_MAKEUP_VALUES);
        position += run;
        if (position >= w || state->overflow) break;
        run = CountRunFromBit(row, position, w, state->blackRuns);
        PutFaxRunLength(state, run, FAX_BLACK_CODES, FAX_BLACK_LENGTHS, FAX_MAKEUP_VALUES);
        position += run;
        if (position >= w || state->overflow) break;
    }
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
