// Direct-mode slot handling of the readers. Internal to the library.
#pragma once

#include "imagelib/direct.h"
#include "imagelib/imagelib.h"

// Empties the four direct-mode slots of a handle whose record may hold stale ones, so
// that FreeBitmap never calls into a source this load did not install.
void direct_clear_slots(BitmapHandle* handle);
