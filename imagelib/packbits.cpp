// PackBits decoding; packets may span calls (rows), never the output's end.
#include "imagelib/packbits.h"

#include <cstring>

// Expands run-length packets as a small state machine kept in *state, so a packet cut by the end
// of the input or output resumes on the next call. A new stream must start with mode 0.
uint32_t DecodePackBits(uint8_t* destination, uint32_t want, const uint8_t* src, uint32_t srcBytes,
                        PackBitsState* state, uint32_t* written) {
    uint32_t in = 0, out = 0;
    while (out < want) {
        if (state->mode == 0) {
            if (in >= srcBytes) break;
            uint8_t h = src[in++];
            if (h == 0x80) continue;
            if (h < 0x80) {
                state->mode = 1;
                state->pending = uint16_t(h + 1);
            } else {
                state->mode = 3;
                // Header 0xFE gives 257 - 254 = 3 copies; runs span 2 to 128 bytes.
                state->pending = uint16_t(257 - h);
            }
        }
        if (state->mode == 3) {
            if (in >= srcBytes) break;
            state->value = src[in++];
            state->mode = 2;
        }
        uint32_t take = state->pending;
        if (take > want - out) take = want - out;
        if (state->mode == 1) {
            if (take > srcBytes - in) take = srcBytes - in;
            // The input ended inside a literal; mode and pending keep the remainder, and without
            // this exit the loop would not end.
            if (take == 0) break;
            std::memcpy(destination + out, src + in, take);
            in += take;
        } else {
            std::memset(destination + out, state->value, take);
        }
        out += take;
        state->pending = uint16_t(state->pending - take);
        if (state->pending == 0) state->mode = 0;
    }
    *written = out;
    return in;
}
