// Colour output of decoded blocks: one MCU of level-shifted samples into the
// caller's rows as 24/32-bit, 5-5-5 or grey pixels, or as Y/Cb/Cr triplets.
#pragma once

#include <cstdint>

// Layouts the writers know (the sampling-layout indices, and grey).
enum : int16_t {
    OUTPUT_LAYOUT_2X1 = 0,
    OUTPUT_LAYOUT_1X1 = 1,
    OUTPUT_LAYOUT_2X2 = 2,
    OUTPUT_LAYOUT_4X1 = 3,
    OUTPUT_LAYOUT_GREY = 4,
};

// What every writer reads: the six block buffers (64 values each, in the
// layout's block order), bytes per pixel (1..4), the RGB byte-order word
// (0 blue, green, red; 1 red, green, blue) and the output mode (1 at size,
// 2 and 3 scaled by the repeat counts).
void SetColorOutput(const int16_t* blocks, uint16_t bytesPerPixel, uint16_t rgbByteOrder,
                    uint16_t scaleMode);

// rows: one pointer per MCU row (or per kept row when scaled); the repeat
// counts are read in modes 2 and 3 only.
typedef void (*BlockWriter)(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);

void WriteRgbBlocks2x1(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteRgbBlocks1x1(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteRgbBlocks2x2(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteRgbBlocks2x2Rgb(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteRgbBlocks4x1(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteRgbBlocks4x1Rgb(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteRgbBlocksGrey(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteYccBlocks2x1(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteYccBlocks1x1(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteYccBlocks2x2(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteYccBlocks4x1(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);
void WriteYccBlocksGrey(uint8_t** rows, const uint8_t* columnRepeats, const uint8_t* rowRepeats);

// The writer variant for a whole run, chosen once: layout (OUTPUT_LAYOUT_*),
// Y/Cb/Cr triplets or not, and the settings given to SetColorOutput.
BlockWriter SelectBlockWriter(int16_t layout, int16_t ycc, uint16_t bytesPerPixel, uint16_t rgbByteOrder,
                              uint16_t scaleMode);

// A run of whole MCUs side by side: mcus of them, their blocks back to back
// from blocks (each MCU's blocks as SetColorOutput's), written from the start
// of each of the rows; the same bytes as that many single writes. Null where
// a layout and its settings have no run form (then the MCU writer serves).
typedef void (*RunWriter)(uint8_t** rows, const int16_t* blocks, uint32_t mcus);
RunWriter SelectRunWriter(int16_t layout, int16_t ycc, uint16_t bytesPerPixel, uint16_t rgbByteOrder,
                          uint16_t scaleMode);
