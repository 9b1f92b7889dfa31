// The library's output-file helpers, shared with the engine's bi-level writer:
// creating the output, writing it, the busy cursor.
#pragma once

#include "imagelib/imagelib.h"
#include "imagelib/rowsink.h"

// Creates the output as a replacement of name (OpenReplaceFile); ERR_CREATE on failure.
// CloseReplaceFile ends it.
int16_t fmt_create_output(const char* name, HFILE* file);
// Writes n bytes: 1, or ERR_WRITE for a short write.
int16_t fmt_write(HFILE file, const void* data, uint32_t n);
// Shows the writers' busy cursor; returns the previous one for fmt_restore_cursor.
uint16_t fmt_save_cursor();
void fmt_restore_cursor(uint16_t previous);
