// Entropy coding: coding-table registry and derived forms, the baseline
// block coder, the bit writer with 0xFF stuffing, restart markers and the
// output cursor.
#pragma once

#include "codec/codec.h"

// Encode form of a quantisation table: coefficient (u, v) of the encoder's
// DCT output, which lies at v x 8 + u, is quantised as
// (|d| x recip[v x 8 + u] + 2^31) >> 32, sign restored.
struct QuantEncodeForm {
    uint32_t recip[64];
};

// Encode form of a Huffman table, indexed by symbol; absent symbols have length 0.
struct HuffmanEncodeForm {
    uint16_t code[256];
    uint8_t length[256];
    // Per symbol: code << (symbol & 15) in bits 31..5, then length + (symbol & 15):
    // the code with room for its value bits, and the length of both.
    uint32_t packed[256];
};

// Largest coded block with its stuffing bytes and the bit writer's 8-byte
// stores, rounded up: the fast coder runs whenever the buffer has this much room.
constexpr uint32_t MAX_CODED_BLOCK_BYTES = 512;

int16_t BuildQuantScaling(int16_t mode, const uint8_t* rawZigzag, void** out);
int16_t BuildDcHuffmanTable(int16_t mode, const uint8_t* raw, void** out);
int16_t BuildAcHuffmanTable(int16_t mode, const uint8_t* raw, void** out);
void MakeHuffmanEncodeTable(const uint8_t* raw, uint16_t* codes, uint8_t* lengths);

void EncodeBlock(const int16_t* block, int16_t* predictor, const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac);
int16_t EncodeBlockWithFlush(const int16_t* block, int16_t* predictor, const HuffmanEncodeForm* dc,
                             const HuffmanEncodeForm* ac);
// The same for coefficients in another order: zig-zag index k at coef[order[k]],
// with bit k of nonzero set when that coefficient is not 0.
void EncodeOrderedBlock(const int16_t* coef, const uint8_t* order, uint64_t nonzero, int16_t* predictor,
                        const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac);
int16_t EncodeOrderedBlockWithFlush(const int16_t* coef, const uint8_t* order, uint64_t nonzero, int16_t* predictor,
                                    const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac);
// The per-coefficient reference of the two above, for comparing them.
void EncodeOrderedBlockReference(const int16_t* coef, const uint8_t* order, int16_t* predictor,
                                 const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac);
int16_t EncodeOrderedBlockReferenceWithFlush(const int16_t* coef, const uint8_t* order, int16_t* predictor,
                                             const HuffmanEncodeForm* dc, const HuffmanEncodeForm* ac);
int16_t StartOutputBuffer();
int16_t FlushOutputBuffer();
int16_t WriteRestartMarker(uint8_t marker);

// Room left in the current output buffer (bytes).
uint32_t OutputRoom();
// Stream position of the next byte the output cursor commits.
int32_t CurrentOutputPosition();
// End of the run: the bytes still held go to the write callback (append).
int16_t HandOnHeldOutput();
