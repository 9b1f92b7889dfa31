// Modified Huffman code tables of ITU-T T.4 (one-dimensional coding) and the
// byte run tables of the Group 3 encoder.
#pragma once

#include <cstdint>

// Code index: 0-63 terminating codes for runs 0..63, 64-90 make-up codes for
// 64..1728, 91-103 the extended make-up codes 1792..2560 (shared by both colours).
// Index k of 64 or more stands for a run of (k - 63) x 64.
constexpr int16_t FAX_CODE_COUNT = 104;
constexpr int16_t FAX_LOOKUP_BITS = 13;       // longest code
constexpr uint8_t FAX_NO_CODE = 255;          // decode-table entry with no code

extern const uint16_t FAX_WHITE_CODES[FAX_CODE_COUNT];
extern const uint8_t FAX_WHITE_LENGTHS[FAX_CODE_COUNT];
extern const uint16_t FAX_BLACK_CODES[FAX_CODE_COUNT];
extern const uint8_t FAX_BLACK_LENGTHS[FAX_CODE_COUNT];
// Run value of each code index (0..63 for terminating codes).
extern const uint16_t FAX_MAKEUP_VALUES[FAX_CODE_COUNT];

// For each byte value, the number of equal bits at its most significant end:
// 0 bits (FAX_ZERO_RUNS) or 1 bits (FAX_ONE_RUNS).
extern const uint8_t FAX_ZERO_RUNS[256];
extern const uint8_t FAX_ONE_RUNS[256];
