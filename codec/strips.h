// Strip buffers: the row table of one band and the blocks behind it, the
// far-block helpers, the clipped copy out of the decoder's scratch MCU and the
// own format's payload transform.
#pragma once

#include "codec/codec.h"

constexpr uint32_t DEFAULT_MEMORY_BUDGET = 0x100000;
constexpr uint32_t STRIP_BLOCK_LIMIT = 65280;

int16_t SetDefaultMemoryBudget(uint32_t* budget);
int16_t AllocStripBuffers(uint8_t*** rowTable, const CodecParameters* params, const uint32_t* budget,
                          uint16_t bitsPerPixel, uint16_t* stripCount, uint16_t* rowsPerStrip);
void FreeStripBuffers(uint8_t** rowTable, uint16_t stripCount, uint16_t rowsPerStrip);
void* AllocAlignedBlock(uint32_t count);
int16_t FreeAlignedBlock(void* pointer);
// The decoder's scratch MCU: 16 rows of 128 bytes.
uint8_t* const* ScratchMcuRows();
void CopyStripRows(uint8_t* const* target, const CodecRect* visible);
uint16_t TransformPayloadBytes(uint8_t* buffer, uint16_t count);
int16_t EmptyEngineHook(uint16_t imageWidth, uint16_t imageHeight, uint16_t targetWidth, uint16_t targetHeight);
int16_t EmptyBlockHook(uint8_t* mask, uint16_t mcuWidth, uint16_t mcuHeight, uint16_t column, uint16_t row);
