// Q factor and presets: the compressor's settings from the user's choice.
#pragma once

#include "codec/codec.h"

int16_t SetCompressionKind(CompressedKind kind, int16_t qFactor, int16_t savePalette);
int16_t SetQFactor(int16_t qFactor);
// Q adjustments CompressImage makes before the run starts.
void AdjustQForSource(int16_t grey, int16_t sourceBits, int16_t targaDirect);
