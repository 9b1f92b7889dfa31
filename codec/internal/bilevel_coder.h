// Row steps of the bi-level coder's lossy levels. Internal to the engine.
#pragma once

#include <cstdint>

// Steps of the lossy levels (packed rows of at least width bits).
// Levels 1 and 2: smooths C in place against the row above (U) and below (D).
void blc_smooth_row(uint8_t* C, const uint8_t* U, const uint8_t* D, int16_t width);
// Level 2: whether the first row C of a pair must be coded (U above, D below).
bool blc_row_needed(const uint8_t* C, const uint8_t* U, const uint8_t* D, int16_t width);
// Level 2 reader: the middle row M (bytes packed bytes) rebuilt from R and C.
void blc_build_middle_row(uint8_t* M, const uint8_t* R, const uint8_t* C, int16_t width, uint16_t bytes);
