// The readers' one module-level read buffer: read-ahead and PCX-decode set-ups.
#pragma once

#include "imagelib/imagelib.h"

// Module-level state; one reader holds it at a time.
struct ReadBufferState {
    uint8_t* buffer;     // block from AllocFar; null when none is held
    uint16_t size;       // bytes asked of AllocFar and of every refill
    uint16_t position;   // next byte to hand out
    uint16_t valid;      // bytes the last refill delivered
    int16_t runCount;    // PCX: pixels still to emit from a pending run
    uint8_t runValue;    // PCX: the value of that run
};

ReadBufferState* GetReadBufferState();

int16_t AllocateReadBuffer();
int16_t FreeReadBuffer();
// The next n bytes of the file; fewer (0 at the end) only when the file ends.
int32_t BufferedRead(HFILE file, void* destination, uint16_t n);
// 1 with a block, 0 when none could be had (the readers then fail with ERR_NO_MEMORY).
int16_t AllocateDecodeBuffer();
int16_t FreeDecodeBuffer();
// Refills the buffer with one read of its full size; returns the bytes read (0 at the end).
uint16_t RefillReadBuffer(HFILE file);

// Test hook: the largest block either set-up may take; 0 makes every allocation
// fail, a negative value restores the normal sizes.
void SetReadBufferLimit(int32_t bytes);
