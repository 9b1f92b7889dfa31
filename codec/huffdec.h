// Baseline Huffman decoding: the bit reader over the compressed chunks, the
// two-level decode tables and the decoding of one block into 64 coefficients.
#pragma once

#include <cstdint>

// Where the bit reader gets its chunks: (out chunk, position (-1: next bytes),
// in/out byte count, in/out request kind; 1 comes back on the last bytes).
// 0, or a negative code that the reader passes up unchanged.
typedef int16_t (*BitSourceCallback)(uint8_t** chunk, int32_t position, uint32_t* count,
                                     int16_t* kind);

// Decode-table entries: a direct entry is (code length << 8) | symbol; a link
// entry is 0x8000 | the number of the second-level part.
constexpr uint16_t HUFF_DC_FIRST_BITS = 11;
constexpr uint16_t HUFF_AC_FIRST_BITS = 10;
constexpr uint16_t HUFF_LINK = 0x8000;
constexpr uint8_t HUFF_DC_MAX_SYMBOL = 11;   // baseline size categories 0..11

void SetBitSource(BitSourceCallback source);

int16_t FetchInputChunk();
int16_t StartBitReader();
int16_t AdvanceBits(uint16_t n);
void RefillBits(uint16_t n);
int16_t ReadStreamByte(int16_t* result);
void ResetDcPredictors();

// The six DC predictors, one per component index.
int16_t* DcPredictors();
// 1 once a marker was met in the data; every bit read is then 0.
int16_t BitReaderMarkerFlag();
// Bytes of the current chunk not yet taken into the window.
uint32_t BitReaderBytesLeft();
// Top 32 bits of the window (the next undecoded bits).
uint32_t BitReaderWindow();

// Zig-zag index of the last coefficient the last decoded block set (0: DC only).
int HuffmanLastCoefficient();

int16_t DecodeHuffmanBlock(int16_t* block, int16_t* predictor, const uint16_t* dcTable,
                           const uint16_t* acTable);
int16_t DecodeHuffmanBlockFast(int16_t* block, int16_t* predictor, const uint16_t* dcTable,
                               const uint16_t* acTable);
// The same, each coefficient at its natural-order position (the decoder's
// form, for DequantizeIdctBlockNatural); HuffmanLastCoefficient still gives
// the zig-zag index.
int16_t DecodeHuffmanBlockNatural(int16_t* block, int16_t* predictor, const uint16_t* dcTable,
                                  const uint16_t* acTable);

// The same, with a table of the AC codes whose code and value bits fit in
// HUFF_FAST_BITS, each decoded whole by one look-up (BuildFastAcTable fills
// HUFF_FAST_ENTRIES words from a decode table).
constexpr int HUFF_FAST_BITS = 11;
constexpr uint32_t HUFF_FAST_ENTRIES = 1u << HUFF_FAST_BITS;
int16_t DecodeHuffmanBlockNaturalFast(int16_t* block, int16_t* predictor, const uint16_t* dcTable,
                                      const uint16_t* acTable, const uint32_t* fast);
void BuildFastAcTable(const uint16_t* acTable, uint32_t* fast);
// Its DC counterpart: each DC code and difference within HUFF_FAST_DC_BITS
// by one look-up.
constexpr int HUFF_FAST_DC_BITS = 9;
constexpr uint32_t HUFF_FAST_DC_ENTRIES = 1u << HUFF_FAST_DC_BITS;
void BuildFastDcTable(const uint16_t* dcTable, uint32_t* fast);

// The blocks of one MCU in a row, as that many DecodeHuffmanBlockNaturalFast
// calls would decode them (each block's tables and predictor in tables[i],
// its last zig-zag index into lasts[i]), the window held in registers
// between blocks. Both short-code tables of every block must be given.
struct HuffmanBlockTables {
    int16_t* predictor;
    const uint16_t* dc;
    const uint16_t* ac;
    const uint32_t* fast;
    const uint32_t* fastDc;
};
int16_t DecodeHuffmanMcuNatural(int16_t* blocks, uint16_t count, const HuffmanBlockTables* tables, int* lasts);
// mcus such MCUs back to back (lasts: every block's, in order); *decoded:
// the MCUs whole before a failure. quant: each block's dequantisation table
// (the decoder's form, MakeDequantTableFast) to store the coefficients
// dequantised, as IdctDequantisedScalar takes them; null: as decoded.
int16_t DecodeHuffmanMcus(int16_t* blocks, uint32_t mcus, uint16_t count, const HuffmanBlockTables* tables,
                          const int16_t* const* quant, int* lasts, uint32_t* decoded);

// raw: 16 counts then the symbols; firstBits 11 (DC) or 10 (AC).
// HuffmanDecodeTableEntries checks the table (symbol count, a code space that
// is not over-filled, DC symbols within the baseline categories) and gives the
// number of 16-bit entries; FillHuffmanDecodeTable fills that many.
int16_t HuffmanDecodeTableEntries(const uint8_t* raw, uint16_t firstBits, uint32_t* entries);
void FillHuffmanDecodeTable(const uint8_t* raw, uint16_t firstBits, uint16_t* table);
int16_t MakeHuffmanDecodeTable(const uint8_t* raw, uint16_t firstBits, uint16_t** result);
