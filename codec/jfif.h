// JFIF container: the marker segments around the engine's baseline scan
// (writer and reader), and the container hooks of the coding runs.
#pragma once

#include <cstdint>

#include "codec/codec.h"

// The identification comment: "VORN", 23 characters naming the encoder, the
// row-order digit ('1' top row first, '0' bottom row first), a zero byte.
constexpr uint16_t JFIF_COMMENT_BYTES = 29;
extern const char JFIF_ENCODER_NAME[24];   // the 23 characters and a zero
constexpr uint32_t JFIF_COMMENT_OFFSET = 24;  // file byte of "VORN"
constexpr uint32_t JFIF_ROW_DIGIT_OFFSET = 51;

int16_t WriteJfifHeader(CodecParameters* params);
int16_t WriteEndOfImage();
int16_t ReadJfifMarkers(CodecParameters* params);

// Container hooks the runs call (JFIF or JTIF by the container code).
int16_t WriteContainerHeader(int16_t container, CodecParameters* run);
int16_t WriteContainerTrailer(int16_t container, CodecParameters* run);
int16_t ReadContainerHeader(int16_t container, CodecParameters* params);

// Shared by both container readers.
// n bytes of the run's input into out (null: pass over them); position -1
// reads on from the cursor, otherwise from that file offset.
int16_t ReadContainerBytes(uint8_t* out, int32_t position, uint32_t n);
// A Huffman table item: 16 counts summed in 16 bits against the slot size of
// the class (1 DC: 12 symbols, 2 AC: 162); the symbol count, or ERR_FORMAT.
int16_t HuffmanItemSymbols(int16_t tableClass, const uint8_t* counts, uint16_t* symbols);
