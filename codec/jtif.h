// JTIF container: the engine's entropy-coded tiles inside a little-endian
// TIFF file whose one directory carries geometry, sampling, tables and the
// tile tables, in a fixed tag template shared by the writer and the reader.
#pragma once

#include <cstdint>

#include "codec/codec.h"

int16_t WriteJtifHeader(CodecParameters* params);
int16_t PatchJtifTileTables(CodecParameters* params);
int16_t ReadJtifHeader(CodecParameters* params);
// SamplesPerPixel of a JTIF file's directory (1 or 3), 0 when not found: the
// driver picks the pixel format before the run reads the header.
int16_t ReadJtifComponentCount(const char* name);

// A value of the directory that lies behind an offset, read after the entries.
struct JtifItem {
    uint32_t offset;
    uint16_t kind;        // JTIF_ITEM_*
    uint16_t component;   // table items
};
int16_t CompareTileOffsets(const JtifItem* a, const JtifItem* b);
