// Decompression driver of the utilities program: an own compressed file,
// JFIF or JTIF file into a bitmap, a Targa file or a row stream.
#pragma once

#include <cstdint>

#include "codec/codec.h"

// Stream writer callbacks: open returns a stream handle of 1 or more (0 or
// less: failure); write returns 1 or more on success.
typedef int32_t (*StreamOpenCallback)(const char* name, int16_t width, int16_t height, int16_t bits,
                                      const uint8_t* palette, int16_t rowOrder);
typedef int16_t (*StreamWriteCallback)(int32_t stream, const uint8_t* rows, int16_t rowCount, int16_t bits);
typedef void (*StreamCloseCallback)(int32_t stream);

// The two words are 0 from every caller and not used.
int16_t DecompressFile(const char* inputName, const char* outputName, BitmapHandle* bitmap, StreamOpenCallback open,
                       StreamWriteCallback write, StreamCloseCallback close, int16_t word1, int16_t word2);

// The run's read callback: bytes of the input file in pieces.
int16_t ReadCompressedChunk(uint8_t** buffer, int32_t position, uint32_t* count);

// When non-zero, the size of every piece read (a JFIF APP0 with a thumbnail
// that its length does not count); the JFIF reader sets it back to 0.
uint32_t* FirstPieceSize();

// 8-bit palette output of decoded 24-bit rows (blue, green, red).
int16_t BeginPaletteOutput(const uint8_t* palette, int16_t outputType, int16_t mode, int16_t xOrigin,
                           int16_t yOrigin, int16_t rowOrder);
// count rows of width pixels (3 bytes each, back to back) to width index
// bytes each, row k's indices at out + width x k (out may be rows).
int16_t WritePaletteRows(const uint8_t* rows, uint16_t width, uint16_t count, uint8_t* out);
int16_t EndPaletteOutput(int16_t mode);
