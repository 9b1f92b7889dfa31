// Compression driver and its front ends: one source file into the own
// format, JFIF or JTIF, and the half-height row helpers.
#pragma once

#include "codec/codec.h"

// Declares the calls that turn one source image file into a compressed target. Each front end
// takes source, target, kind, quality factor and palette flag in that order. The load adapters
// hand width, height and greyness back through pointers, and the row helpers work on plain buffers
// and byte counts.
int16_t CompressTargaFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                          int16_t savePalette, int16_t unused);
// This front end and the three after it share one signature, so one function pointer type fits all
// four; the Targa one has a sixth parameter and does not fit.
int16_t CompressPcxFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                        int16_t savePalette);
int16_t CompressBmpFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                        int16_t savePalette);
int16_t CompressTiffFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                         int16_t savePalette);
int16_t CompressGifFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                        int16_t savePalette);

// Both sides are 16-bit, so a caller with wider values must check them first: 65536 would arrive
// as 0.
int16_t CompressImage(const char* source, const char* target, const uint8_t* palette, uint16_t width,
                      uint16_t height, uint8_t grey, int16_t keepSource);
// The result is unsigned: a negative error code returned here would read as a large row count.
uint16_t ReadSourceRows(uint8_t* buffer, uint16_t count);
uint16_t ExpandIndexedRow(const uint8_t* packed, uint8_t* out, const RgbQuad* colours, uint16_t byteCount,
                          int16_t bits);
int16_t BuildSourcePalette(uint8_t* palette);
int16_t CloseCompressionSource(const char* name);
int16_t WriteCompressedOutput(uint8_t** buffer, int32_t position, uint32_t* count);
int16_t CheckEscapeKey();
int16_t EnableEscapeCheck(int16_t on);

// Works in place on its single buffer, whereas CopyAlternateRows takes its source as const and
// writes to a separate destination.
void DropAlternateRows(uint8_t* buffer, uint32_t rowBytes, uint16_t count);
void CopyAlternateRows(const uint8_t* source, uint8_t* destination, uint32_t rowBytes, uint16_t count);
int16_t DoubleRows(uint8_t* out, const uint8_t* in, uint16_t storedRows, uint32_t rowBytes, int16_t pixelKind);
void AverageRows(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t count, int16_t pixelKind);
void CopyBytes(void* destination, const void* source, uint32_t count);

// Source adapters: 1, 0 when the reader fails, or ERR_TOO_FEW_BITS.
int16_t LoadTargaSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t order,
                        uint8_t* grey);
// All five adapters keep the same parameter list and can be swapped behind one pointer; change
// them together.
int16_t LoadTiffSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t order,
                       uint8_t* grey);
int16_t LoadGifSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t order,
                      uint8_t* grey);
int16_t LoadPcxSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t order,
                      uint8_t* grey);
int16_t LoadBmpSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t order,
                      uint8_t* grey);
