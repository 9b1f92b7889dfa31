// Bit input and output of the bi-level file and the adaptive Huffman models
// (FGK, explicit node array) that every symbol of its stream passes through.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

constexpr uint16_t SMALL_MODEL_SYMBOLS = 66;    // data 0..63, END, ESCAPE
constexpr uint16_t SMALL_MODEL_END = 64;
constexpr uint16_t SMALL_MODEL_ESCAPE = 65;
constexpr uint16_t LARGE_MODEL_SYMBOLS = 190;   // data 0..187, END, ESCAPE
constexpr uint16_t LARGE_MODEL_END = 188;
constexpr uint16_t LARGE_MODEL_ESCAPE = 189;
constexpr uint16_t MODEL_REBUILD_WEIGHT = 0x8000;

struct HuffmanModelNode {
    uint16_t weight;       // 0
    int16_t parent;        // 2: -1 for the root
    int16_t childIsLeaf;   // 4: this node is a leaf
    int16_t child;         // 6: a leaf's symbol, else the first of two sibling nodes
};
static_assert(sizeof(HuffmanModelNode) == 8, "node is four 16-bit words");

struct SmallHuffmanModel {
    int16_t leaf[SMALL_MODEL_SYMBOLS];                    // 0: node of each symbol, -1 unseen
    uint16_t nextFree;                                    // 132
    HuffmanModelNode nodes[2 * SMALL_MODEL_SYMBOLS - 1];  // 134
};
static_assert(sizeof(SmallHuffmanModel) == 1182, "small model layout");

struct LargeHuffmanModel {
    int16_t leaf[LARGE_MODEL_SYMBOLS];                    // 0
    uint16_t nextFree;                                    // 380
    HuffmanModelNode nodes[2 * LARGE_MODEL_SYMBOLS - 1];  // 382
};
static_assert(sizeof(LargeHuffmanModel) == 3414, "large model layout");

// Small models of a coder: runs by colour and tier, then the side models.
enum : uint16_t {
    MODEL_BLACK_RUN_6 = 0,
    MODEL_BLACK_RUN_5 = 1,
    MODEL_BLACK_RUN_3 = 2,
    MODEL_WHITE_RUN_6 = 3,
    MODEL_WHITE_RUN_5 = 4,
    MODEL_WHITE_RUN_3 = 5,
    MODEL_REPEAT_COUNT = 6,
    MODEL_PAIR_ESCAPE = 7,
    MODEL_MODE_0_FIRST = 8,    // context 0: first mode, second mode
    MODEL_MODE_0_SECOND = 9,
    MODEL_MODE_8_FIRST = 10,   // context 8
    MODEL_MODE_8_SECOND = 11,
    SMALL_MODEL_COUNT = 12,
};
constexpr uint16_t LARGE_MODEL_COUNT = 12;   // one per context

struct BilevelCoderState {
    uint8_t* bitBuffer;        // 5 x bytes per row, cleared
    uint32_t bufferSize;
    HFILE file;
    uint8_t outputMask;        // next bit to set (128 down to 1)
    uint8_t inputMask;         // bit just read (128 down to 1)
    uint32_t byteIndex;
    uint32_t bytesValid;       // input: bytes the last read delivered
    int16_t failure;           // sticky: ERR_WRITE after a short write; 1 when input ran out
    SmallHuffmanModel* small[SMALL_MODEL_COUNT];
    LargeHuffmanModel* large[LARGE_MODEL_COUNT];
    // mode-pair state
    int16_t pairPending;       // encoder: a first mode waits; decoder: a second mode is stored
    uint8_t pendingMode;
    uint8_t context;           // the last coded second mode
    uint16_t pendingRuns[2];   // side data of a pending first mode 9 / 11
    int16_t pendingRunColour;  // 2: none
    uint16_t pendingRepeat;
    uint16_t v0Count;          // counted V0 run (level 0)
    uint8_t pendingBit;        // level-2 row-pair bit
    int16_t bitPending;
    int16_t firstV0;
    uint16_t rowCounter;
};

// Bits, most significant first. Output fails sticky (state->failure); input past
// the stream's end gives 0 bits and sets state->failure to 1.
void StartBilevelOutput(BilevelCoderState* state);
void StartBilevelInput(BilevelCoderState* state);
void PutBilevelBit(int16_t bit, BilevelCoderState* state);
int16_t GetBilevelBit(BilevelCoderState* state);
void PutBilevelBits(BilevelCoderState* state, uint32_t value, int16_t count);
uint32_t GetBilevelBits(int16_t count, BilevelCoderState* state);
// Writes the completed bytes (an incomplete last byte is dropped). 1 or ERR_WRITE.
int16_t FlushBilevelOutput(BilevelCoderState* state);

void InitSmallHuffmanModel(SmallHuffmanModel* model);
void InitLargeHuffmanModel(LargeHuffmanModel* model);
// Code a symbol and update the model. A new symbol is sent as ESCAPE and the
// symbol in rawBits raw bits, then added. With rawBits 0 (large model) only the
// escape is sent: the caller codes the value its own way; the symbol is added.
void EncodeSmallModelSymbol(SmallHuffmanModel* model, uint16_t symbol, int16_t rawBits, BilevelCoderState* state);
void EncodeLargeModelSymbol(LargeHuffmanModel* model, uint16_t symbol, int16_t rawBits, BilevelCoderState* state);
// The symbol (model updated), or -1 for a stream that cannot be decoded: input
// ended, or an escape names a symbol the model holds or cannot hold. With
// rawBits 0 an escape returns the ESCAPE symbol and changes nothing; the caller
// then adds the value with AddLargeModelSymbol and updates.
int16_t DecodeSmallModelSymbol(SmallHuffmanModel* model, int16_t rawBits, BilevelCoderState* state);
int16_t DecodeLargeModelSymbol(LargeHuffmanModel* model, int16_t rawBits, BilevelCoderState* state);
// 1, or 0 when the symbol is already present or out of range.
int16_t AddLargeModelSymbol(LargeHuffmanModel* model, uint16_t symbol);
void UpdateSmallHuffmanModel(SmallHuffmanModel* model, uint16_t symbol);
void UpdateLargeHuffmanModel(LargeHuffmanModel* model, uint16_t symbol);

// Every model and the mode-pair state; the bit buffer and models must be allocated.
void InitBilevelModels(BilevelCoderState* state);
// 1, or ERR_NO_MEMORY with nothing left allocated. bufferSize must be set.
int16_t AllocBilevelModels(BilevelCoderState* state);
void FreeBilevelModels(BilevelCoderState* state);
