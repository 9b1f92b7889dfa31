// Reading a file row by row into a consumer instead of a bitmap's storage: the
// readers' own parsing, for callers that draw or convert each row as it comes.
#pragma once

#include "imagelib/imagelib.h"

constexpr uint16_t ROW_SINK_INTERLACED = 1;   // rows come in GIF interlace order

// Called with every row in file order, as the reader would store it at storage row
// index of the handle (whose geometry, colour table, row and colour order are set
// as the reader sets them). 1 goes on; any other result ends the read with it.
typedef int16_t (*ReaderRowSink)(void* user, BitmapHandle* handle, const uint8_t* row, int16_t index,
                                 uint16_t flags);

// The readers' results, or the sink's first result other than 1. Nothing is stored.
int16_t ReadTargaRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user);
int16_t ReadTiffRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user);
int16_t ReadGifRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user);
int16_t ReadPcxRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user);
int16_t ReadBmpRows(const char* name, BitmapHandle* handle, ReaderRowSink sink, void* user);
