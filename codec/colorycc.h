// Between the colour-output writers and the Y/Cb/Cr writers beside them.
#pragma once

#include "codec/colorout.h"

// The blocks and output mode given to SetColorOutput.
const int16_t* ColorOutputBlocks();
uint16_t ColorOutputScaleMode();

// The Y/Cb/Cr triplet writer for a layout (OUTPUT_LAYOUT_*) and output mode.
BlockWriter SelectYccBlockWriter(int16_t layout, uint16_t scaleMode);
