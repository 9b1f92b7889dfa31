// GIF: the first image of a GIF87a/89a file (interlaced or not) into an 8-bit bitmap,
// and an 8-bit bitmap out as a GIF87a file, with their LZW coders.
#pragma once

#include "imagelib/imagelib.h"

// One string-table entry of the decoder.
struct GifLzwEntry {
    uint16_t prefix;
    uint16_t suffix;
};

constexpr uint16_t GIF_TABLE_ENTRIES = 4096;
constexpr uint16_t GIF_STACK_ENTRIES = 16384;
constexpr uint16_t GIF_HASH_SLOTS = 5003;

// 1, ERR_NO_NAME, ERR_OPEN, ERR_FORMAT, ERR_READ, AllocateBitmap's result, ERR_NO_MEMORY.
// The bitmap's row 0 is the image's bottom row (ROW_ORDER_BOTTOM_UP). A stream that ends
// early or goes bad still gives 1; the rows it did not deliver are zero.
int16_t LoadGifImage(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                     int16_t y);

// With start set: resets the decoder for the code size (1, or ERR_FORMAT for a size outside
// 1..8). Otherwise the next pixel index (0-255), -2 at the End code, -9 when the data is
// exhausted or corrupt.
int16_t DecodeGifLzw(HFILE file, int16_t start, int16_t minimumCodeSize, GifLzwEntry* table, uint8_t* stack);
// The next code of width bits, least significant bit first, across sub-blocks; -9 when the
// data sub-blocks have ended.
int16_t ReadGifCode(HFILE file, int16_t width);
// Reads one sub-block into buffer (255 bytes): its byte count, 0 for the terminator (which is
// remembered), or ERR_READ when not even the count byte arrives. A block cut short by the
// file's end gives the bytes that arrived, and the data counts as ended after them.
int16_t ReadGifDataBlock(HFILE file, uint8_t* buffer);

// 1, ERR_UNSUPPORTED (bits other than 8), ERR_CREATE, ReduceToPalette's failure code,
// ERR_WRITE, ERR_NO_MEMORY.
int16_t SaveGifImage(const char* name, BitmapHandle* handle, int16_t bits);
// 1, ERR_NO_MEMORY (no row buffer) or ERR_WRITE (a sub-block was not written whole).
int16_t EncodeGifLzw(int16_t initialBits, HFILE file, BitmapHandle* handle, int32_t* hashTable,
                     uint16_t* codeTable);
void PutGifCode(int16_t code);
void ResetGifEncoderTable(int32_t* hashTable);
void ClearGifHashTable(int32_t count, int32_t* hashTable);
void ResetGifBlockCount();
void PutGifBlockByte(uint8_t byte);
void FlushGifBlock();
