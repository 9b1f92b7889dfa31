// Decompression front ends: a compressed file (own format, JFIF, JTIF) into a
// bitmap or a Targa, GIF, BMP, TIFF or PCX file of a chosen depth, and the
// stream adapters of the streamed writers.
#pragma once

#include <cstdint>

#include "codec/decompress.h"

// Target type codes of the front ends (see each front end).
typedef int16_t DecompressOutputType;

// 3: 24-bit bitmap; other types: 8 bits with a palette or grey, else 24.
int16_t DecompressToBitmap(const char* inputName, BitmapHandle* bitmap, DecompressOutputType type);
// 0: 8-bit colour-mapped; 1, 2, 3: 16, 24, 32 bits.
int16_t DecompressToTarga(const char* inputName, const char* outputName, DecompressOutputType type);
// 10: 8 bits.
int16_t DecompressToGif(const char* inputName, const char* outputName, DecompressOutputType type);
// 4, 5, 24: 4, 8, 24 bits with the 40-byte header; 104, 108, 124 with the 12-byte header.
int16_t DecompressToBmp(const char* inputName, const char* outputName, DecompressOutputType type);
// 7, 8, 16: 8, 24, 16 bits.
int16_t DecompressToTiff(const char* inputName, const char* outputName, DecompressOutputType type);
// 9, 11: 8, 24 bits.
int16_t DecompressToPcx(const char* inputName, const char* outputName, DecompressOutputType type);

int32_t TiffStreamOpenCallback(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                               int16_t rowOrder);
int16_t TiffStreamWriteCallback(int32_t stream, const uint8_t* rows, int16_t rowCount, int16_t bits);
void TiffStreamCloseCallback(int32_t stream);
int32_t BmpStreamOpenCallback(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                              int16_t rowOrder);
int16_t BmpStreamWriteCallback(int32_t stream, const uint8_t* rows, int16_t rowCount, int16_t bits);
void BmpStreamCloseCallback(int32_t stream);
int32_t PcxStreamOpenCallback(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                              int16_t rowOrder);
int16_t PcxStreamWriteCallback(int32_t stream, const uint8_t* rows, int16_t rowCount, int16_t bits);
void PcxStreamCloseCallback(int32_t stream);
