// One far buffer shared by the readers, filled by large reads.
#include "imagelib/readbuf.h"

#include <cstring>

namespace {
ReadBufferState s_read;

constexpr uint16_t kReadAheadSize = 61440;
constexpr uint16_t kReadAheadStep = 1024;
constexpr uint16_t kDecodeSize = 16384;
int32_t s_limit = -1;   // test hook: largest block the buffers may take; -1 none

void* readbuf_alloc(uint32_t size) {
    if (s_limit >= 0 && size > uint32_t(s_limit)) return nullptr;
    return AllocFar(size);
}

void readbuf_release() {
    if (s_read.buffer) FreeFar(s_read.buffer);
    s_read.buffer = nullptr;
    s_read.size = 0;
}
}  // namespace

ReadBufferState* GetReadBufferState() { return &s_read; }

void SetReadBufferLimit(int32_t bytes) { s_limit = bytes < 0 ? -1 : bytes; }

int16_t AllocateReadBuffer() {
    readbuf_release();   // a block left by a reader would otherwise leak
    s_read.valid = 0;
    s_read.position = 0;
    for (int32_t size = kReadAheadSize; size > 0; size -= kReadAheadStep) {
        s_read.buffer = static_cast<uint8_t*>(readbuf_alloc(uint32_t(size)));
        if (s_read.buffer) {
            s_read.size = uint16_t(size);
            return 1;
        }
    }
    s_read.size = 0;
    return 0;
}

int16_t FreeReadBuffer() {
    readbuf_release();
    return 1;
}

int16_t AllocateDecodeBuffer() {
    readbuf_release();
    s_read.runCount = 0;
    s_read.position = 0;
    s_read.valid = 0;
    for (uint16_t size = kDecodeSize; size > 0; size /= 2) {
        s_read.buffer = static_cast<uint8_t*>(readbuf_alloc(size));
        if (s_read.buffer) {
            s_read.size = size;
            return 1;
        }
    }
    s_read.size = 0;
    return 0;
}

int16_t FreeDecodeBuffer() {
    readbuf_release();
    return 1;
}

uint16_t RefillReadBuffer(HFILE file) {
    s_read.position = 0;
    s_read.valid = 0;
    if (s_read.buffer == nullptr) return 0;
    UINT got = _lread(file, s_read.buffer, s_read.size);
    if (got == UINT(HFILE_ERROR)) got = 0;
    s_read.valid = uint16_t(got);
    return s_read.valid;
}

int32_t BufferedRead(HFILE file, void* destination, uint16_t n) {
    auto* out = static_cast<uint8_t*>(destination);
    if (s_read.buffer == nullptr) {
        UINT got = _lread(file, out, n);
        return got == UINT(HFILE_ERROR) ? 0 : int32_t(got);
    }
    // Copy only bytes a refill delivered, and refill as often as the request needs:
    // the block may be smaller than one row when memory was short.
    uint32_t done = 0;
    while (done < n) {
        if (s_read.position >= s_read.valid && RefillReadBuffer(file) == 0) break;
        uint32_t take = uint32_t(s_read.valid - s_read.position);
        if (take > n - done) take = n - done;
        std::memcpy(out + done, s_read.buffer + s_read.position, take);
        s_read.position = uint16_t(s_read.position + take);
        done += take;
    }
    return int32_t(done);
}
