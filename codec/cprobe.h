// Compressed-file probe: tells the own format, JFIF and JTIF from the source
// formats the compressor accepts, from the first 100 bytes of a file.
#pragma once

#include "codec/codec.h"

enum : int16_t {
    PROBE_OWN = 1,
    PROBE_JFIF = 2,
    PROBE_JTIF = 3,
    PROBE_GIF = -1,
    PROBE_PCX = -2,
    PROBE_TIFF = -3,
    PROBE_BMP = -4,
    PROBE_TARGA = -5,
    PROBE_UNKNOWN = -100,
};

int16_t ProbeImageFile(const char* name);
int16_t ResetDecoderForFile(const char* name);
// The probe on bytes already read (n of them); file-information checks are
// left to the caller. Exposed for the fuzz harness and the file probe.
int16_t ProbeHeaderBytes(const uint8_t* bytes, uint32_t n);
