// CCITT Group 3 one-dimensional coding (ITU-T T.4 Modified Huffman), as TIFF
// compression 2 stores it: every row starts on a byte boundary, no EOL, no RTC.
// Bits are packed most significant first; decoded rows hold 1 for black.
#pragma once

#include <cstdint>

#include "imagelib/bytes.h"
#include "imagelib/ccitt_tables.h"

// One strip decode. The caller sets the strip fields; InitFaxDecoder the tables,
// which the caller frees with FreeFar at the end.
struct FaxDecoderState {
    const uint8_t* compressed;     // the compressed strip
    uint32_t compressedBytes;      // its byte count: no code is read past it
    uint8_t* decoded;              // rowCount rows of rowBytes each
    uint16_t rowBytes;
    int16_t width;                 // pixels per row
    const uint8_t* whiteLengths;
    const uint8_t* blackLengths;
    uint8_t* whiteTable;           // 8192 entries each (AllocFar)
    uint8_t* blackTable;
};

// 1, or -1 when a table cannot be had (nothing stays allocated).
int16_t InitFaxDecoder(FaxDecoderState* state);
// Fills 2^bits entries: FAX_NO_CODE, then each code's prefix range with its index.
int16_t BuildFaxDecodeTable(int16_t codeCount, const uint16_t* codes, const uint8_t* lengths,
                            int16_t bits, uint8_t* table);
// Decodes rowCount rows from the start of the strip, each row cleared first.
// 1, or 0 at the first row that fails (a bad code or the strip's end).
int16_t DecodeFaxRows(FaxDecoderState* state, int16_t rowCount);
// One row from the input cursor, which then stands on the next row's first byte.
// write 0 decodes without storing. 1, or 0 for an invalid code or missing bits.
// A run that would pass the width ends the row with 1.
int16_t DecodeFaxRow(const uint8_t* whiteLengths, const uint8_t* blackLengths,
                     const uint8_t* whiteTable, const uint8_t* blackTable, ByteCursor* input,
                     uint8_t* row, int16_t width, int16_t write);
// Sets count bits to 1 from bit position start (most significant bit first).
void FillFaxRunBits(uint8_t* row, uint32_t start, uint32_t count);

struct FaxEncoderState {
    uint8_t* rowBuffer;            // the caller's
    uint8_t* outputBuffer;         // the caller's, outputLimit bytes
    uint16_t outputIndex;
    uint16_t outputLimit;
    uint16_t rowBytes;             // bytes per row in the rows given to EncodeFaxRows
    uint8_t bitBuffer;
    uint8_t freeBits;              // 8 when the bit buffer is empty
    uint8_t overflow;              // a code byte met the output limit and was dropped
    int16_t width;
    int16_t whiteIsOne;            // white pixels are 1 bits
    const uint8_t* whiteRuns;      // run table for the first colour (white)
    const uint8_t* blackRuns;      // and for the second (black)
};

// Width, colour sense, run tables, empty bit buffer, output index 0; rowBytes
// (width + 7) / 8. Buffers and limit stay the caller's to set. 1.
int16_t InitFaxEncoder(FaxEncoderState* state, int16_t width, int16_t whiteIsOne);
void InitFaxCoderState(FaxEncoderState* state);
// Codes rows of rowBytes bytes from rows until byteCount is used, starting at
// output index index, and ends on a byte boundary. 1, or 0 when the output limit
// was reached (the code is then cut).
int16_t EncodeFaxRows(FaxEncoderState* state, const uint8_t* rows, uint32_t byteCount, uint16_t index);
// One row as alternating white and black runs, first run white. 1, or 0 at the limit.
int16_t EncodeFaxRow1D(FaxEncoderState* state, const uint8_t* row, int16_t width);
void PutFaxRunLength(FaxEncoderState* state, uint32_t run, const uint16_t* codes,
                     const uint8_t* lengths, const uint16_t* makeUpValues);
void PutFaxCode(FaxEncoderState* state, uint16_t code, uint8_t length);
void PutFaxBits(FaxEncoderState* state, uint32_t value, uint8_t count);
// Writes out a partly filled byte.
void FlushFaxBits(FaxEncoderState* state);
void EndFaxEncoder(FaxEncoderState* state);
// Equal bits from startBit up to (not including) endBit, by the run table (bits
// counted from the row's first byte).
uint32_t CountRunFromBit(const uint8_t* row, uint32_t startBit, uint32_t endBit, const uint8_t* runTable);
