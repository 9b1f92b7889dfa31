// JPEG encoder: colour conversion and sub-sampling into blocks, forward DCT,
// quantisation and MCU coding of one MCU group at a time.
#pragma once

#include "codec/codec.h"
#include "codec/encvec.h"

int16_t SetupEncoderTables(const ScanSetupRecord* setup);
int16_t StartScanOutput();
// rows: rows of the unit available (0..MCU height); columns: pixels left in
// the unit from the group's first column; rowPointers: one per available row.
int16_t EncodeMcuRow(uint16_t rows, uint16_t columns, uint8_t* const* rowPointers);
// Forward DCT of one block (1/128 sample units), quantised into zig-zag order.
void ComputeForwardDct(const int16_t* block, const void* quantForm, int16_t* out);
// The forward DCT and the MCU converter for a vector level (VECTOR_*),
// the scalar forms where the level has none; chosen once per run.
ForwardDctKernel SelectForwardDct(int16_t level);
McuConverterKernel SelectMcuConverter(uint16_t bytesPerPixel, int16_t layoutIndex, int16_t level);
