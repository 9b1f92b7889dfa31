// PackBits run-length codec (TIFF 6.0 compression 32773).
#pragma once

#include <cstdint>

// A packet cut at the end of a request stays here for the next call.
struct PackBitsState {
    uint16_t pending;    // bytes of the current packet still to write
    uint8_t mode;        // 0 none, 1 literal, 2 run, 3 run whose value byte is still to come
    uint8_t value;       // run value
};

// Decodes from src until want bytes are written or the input is used up. Header 0x80
// is a no-op. Returns the input bytes consumed; *written gets the bytes written.
uint32_t DecodePackBits(uint8_t* destination, uint32_t want, const uint8_t* src, uint32_t srcBytes,
                        PackBitsState* state, uint32_t* written);
