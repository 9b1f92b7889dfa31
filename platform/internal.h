// Helpers shared between the platform's own source files; not for programs.
#pragma once

#include <string>

#include "platform/kernel.h"

// Host path for a file-call path: host paths (leading "/") and plain relative
// host names as given, DOS paths ("C:\DIR\NAME.EXT", "..\X", aliases) resolved
// case-insensitively. The last component need not exist. 0, or a DOS error
// code (2 file not found, 3 path not found, 15 invalid drive).
int DosResolve(const char* path, std::string* host);

// Whether the test hook makes this call of the kind fail (counts the call down).
bool PlatformFailCall(KernelFault kind);

// Changes to a directory or drive as typed or picked ("C:", "C:\DIR\", "..\X"):
// the drive first, then the rest without a trailing "\". 0, or a DOS error code.
int DosChangeTo(const std::string& where);

// Opens the backend (backend.cpp); false when the one asked for, x11, could not open.
bool BackendStart();

// Milliseconds of the session clock: real, or the headless backend's virtual clock.
uint32_t PlatformClockMs();
// Whether the clock is virtual (headless backend).
bool PlatformClockVirtual();
// Moves the virtual clock forward (no effect on the real clock).
void PlatformClockAdvance(uint32_t ms);

// Next free 16-bit handle after *last, round-robin over 1..65535 so that a
// freed value comes back only after all others; 0 when every value is taken.
template <class InUse>
uint16_t PlatformNextHandle(uint16_t* last, InUse in_use) {
    for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        *last = uint16_t(*last == 0xFFFF ? 1 : *last + 1);
        if (!in_use(*last)) return *last;
    }
    return 0;
}
