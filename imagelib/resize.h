// Nearest-neighbour resize: every source pixel (row) is repeated a whole number
// of times, and the fraction of the scale is spread over each run of 256 source
// pixels (rows) by a 256-entry table.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

// Replaces the handle's image by one of the new size (new memory storage, the old
// freed). Same size: 1 at once. 1, ERR_RANGE (a size of 0), ERR_NO_MEMORY, or
// AllocateBitmap's result; on failure the handle is unchanged.
int16_t ResizeBitmap(BitmapHandle* handle, int16_t width, int16_t height);
// Resamples source into destination, which already has geometry and storage.
// 1, ERR_RANGE when a size is 0 or a used size comes out 0, ERR_NO_MEMORY.
int16_t ResampleBitmap(BitmapHandle* source, BitmapHandle* destination);
// The step computation of ResampleBitmap for the viewer's row stretching: both
// spread tables (256 bytes each) and the two integer steps.
void ComputeResizeSteps(int16_t destinationWidth, int16_t destinationHeight, int16_t sourceWidth,
                        int16_t sourceHeight, uint8_t* xTable, uint8_t* yTable, int16_t* xStep, int16_t* yStep);
// 256 entries of 0 or 1 with count (0..256) entries set, spread evenly.
void BuildSpreadTable(int16_t count, uint8_t* table);
