// Plumbing shared by the GIF, PCX and BMP readers and writers: opening the source,
// setting up the caller's handle and its storage, storing and zero-filling rows,
// the writers' save record and palette-row helpers. Internal to the library.
#pragma once

#include "imagelib/fmtrows.h"
#include "imagelib/imagelib.h"
#include "imagelib/rowsink.h"

// ---- readers -------------------------------------------------------------------

// One load in progress.
struct FmtLoad {
    BitmapHandle* handle;
    HFILE file;          // HFILE_ERROR once handed over or closed
    bool store;          // LOAD_STORE_ROWS: rows go into the handle's storage
    bool allocated;      // this load made the storage (freed again on failure)
    bool locked;         // this load locked it (unlocked at the end)
    ReaderRowSink sink;  // rows go here instead of storage when set
    void* sinkUser;
    uint16_t sinkFlags;  // ROW_SINK_*
    void* blocks[3];     // far blocks the reader took through fmt_alloc, freed when the load ends
    uint8_t blockCount;
};

// ERR_NO_NAME for a null name, ERR_OPEN when the file cannot be opened (read, deny write).
int16_t fmt_open_source(FmtLoad* load, BitmapHandle* handle, const char* name, uint16_t loadFlags);

// Checks the geometry (ERR_FORMAT), then InitBitmapHandle with the caller's position and
// the source format. A handle that already holds storage keeps it only when it has exactly
// this geometry (ERR_UNSUPPORTED otherwise, the handle untouched).
int16_t fmt_init_handle(FmtLoad* load, int32_t width, int32_t height, int16_t bits, int16_t x, int16_t y,
                        uint8_t format);

// With LOAD_STORE_ROWS: allocates storage of the kind asked when the handle has none, then
// locks it. Returns 1 or AllocateBitmap's result.
int16_t fmt_prepare_storage(FmtLoad* load, uint16_t storageKind);

// Stores one row, or hands it to the load's sink (no-op without either): 1, or the row access's failure code.
int16_t fmt_put_row(FmtLoad* load, const uint8_t* row, int16_t index);

// A far block that lives until the load ends; nullptr when memory (or the load's slots) ran out.
void* fmt_alloc(FmtLoad* load, uint32_t bytes);

// Ends the load: frees the load's blocks and the shared read buffer; on a result below 1
// storage made by the load is freed, otherwise storage this load locked is unlocked.
// Closes the file unless it was handed to the handle.
int16_t fmt_end_load(FmtLoad* load, int16_t result);

// One format's work on an opened load.
typedef int16_t (*FmtLoadBody)(FmtLoad* load, uint16_t storageKind, int16_t x, int16_t y);

// What LoadXxxImage and ReadXxxRows share: opens the source, sends the rows to sink when one
// is given, runs body and ends the load with its result.
int16_t fmt_read(const char* name, BitmapHandle* handle, uint16_t loadFlags, uint16_t storageKind, int16_t x,
                 int16_t y, ReaderRowSink sink, void* user, FmtLoadBody body);

// Sets BITMAP_GREY from the first count colour-table entries.
void fmt_set_grey_flag(BitmapHandle* handle, uint16_t count);

// ---- writers -------------------------------------------------------------------

// One save in progress: the output file and the private record the writer works on.
struct FmtSave {
    HFILE file;
    bool cursorShown;
    uint16_t cursor;         // the cursor to restore
    BitmapHandle copy;       // the caller's record (or the reduced image's), shared storage
    BitmapHandle reduced;    // the 256-colour image made from a deeper one
    bool hasReduced;
    bool locked;             // this save locked the copy's storage
};
// Creates the output, shows the busy cursor, reduces an image of more than 8 bits to 256
// colours when reduce is set (ReduceToPalette's failure code is returned) and makes the
// private copy, locked. Returns 1, ERR_CREATE or that failure code; fmt_end_save always follows.
int16_t fmt_begin_save(FmtSave* s, const char* name, BitmapHandle* handle, bool reduce);
// Unlocks and frees what the save made, ends the file by CloseReplaceFile (kept only when
// result is 1), restores the cursor; returns result or the close's failure.
int16_t fmt_end_save(FmtSave* s, int16_t result);

// Grey level of a colour-table entry: (red x 300 + green x 590 + blue x 110) / 1000.
uint8_t fmt_grey_level(const RgbQuad& entry);
// An 8-bit index row to 4-bit grey levels (two pixels a byte, first in the high nibble):
// each index through its colour-table entry's grey level, then its top four bits.
void fmt_indices_to_grey4(uint8_t* row, int16_t width, const RgbQuad* table);
