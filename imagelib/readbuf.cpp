// One far buffer shared by the readers, filled by large reads.
#include "imagelib/readbuf.h"

#include <cstring>

namespace {
ReadBufferState g_read;

constexpr uint16_t kReadAheadSize = 61440;
constexpr uint16_t kReadAheadStep = 1024;
constexpr uint16_t kDecodeSize = 16384;

void readbuf_release() {
    if (g_read.buffer) FreeFar(g_read.buffer);
    g_read.buffer = nullptr;
    g_read.size = 0;
}
}  // namespace

ReadBufferState* GetReadBufferState() { return &g_read; }

int16_t AllocateReadBuffer() {
    g_read.valid = 0;
    g_read.position = 0;
    for (int32_t size = kReadAheadSize; size > 0; size -= kReadAheadStep) {
        g_read.buffer = static_cast<uint8_t*>(AllocFar(uint32_t(size)));
        if (g_read.buffer) {
            g_read.size = uint16_t(size);
            return 1;
        }
    }
    g_read.size = 0;
    return 0;
}

int16_t FreeReadBuffer() {
    readbuf_release();
    return 1;
}

int16_t AllocateDecodeBuffer() {
    g_read.runCount = 0;
    g_read.position = 0;
    g_read.valid = 0;
    for (uint16_t size = kDecodeSize; size > 0; size /= 2) {
        g_read.buffer = static_cast<uint8_t*>(AllocFar(size));
        if (g_read.buffer) {
            g_read.size = size;
            return 1;
        }
    }
    g_read.size = 0;
    return 0;
}

int16_t FreeDecodeBuffer() {
    readbuf_release();
    return 1;
}

uint16_t RefillReadBuffer(HFILE file) {
    g_read.position = 0;
    g_read.valid = 0;
    if (g_read.buffer == nullptr) return 0;
    UINT got = _lread(file, g_read.buffer, g_read.size);
    if (got == UINT(HFILE_ERROR)) got = 0;
    g_read.valid = uint16_t(got);
    return g_read.valid;
}

int32_t BufferedRead(HFILE file, void* destination, uint16_t n) {
    auto* out = static_cast<uint8_t*>(destination);
    if (g_read.buffer == nullptr) {
        UINT got = _lread(file, out, n);
        return got == UINT(HFILE_ERROR) ? 0 : int32_t(got);
    }
    if (g_read.position < g_read.valid) {
        uint16_t rest = uint16_t(g_read.valid - g_read.position);
        if (rest > n) {
            std::memcpy(out, g_read.buffer + g_read.position, n);
            g_read.position = uint16_t(g_read.position + n);
            return n;
        }
        std::memcpy(out, g_read.buffer + g_read.position, rest);
        uint16_t got = RefillReadBuffer(file);
        if (got == 0) return rest;
        uint16_t missing = uint16_t(n - rest);
        // A refill shorter than what is missing hands out only what arrived.
        if (missing > got) missing = got;
        std::memcpy(out + rest, g_read.buffer, missing);
        g_read.position = missing;
        return int32_t(rest) + missing;
    }
    uint16_t got = RefillReadBuffer(file);
    if (got == 0) return 0;
    uint16_t take = got <= n ? got : n;
    std::memcpy(out, g_read.buffer, take);
    g_read.position = take;
    return take;
}
