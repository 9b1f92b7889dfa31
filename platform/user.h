// User-interface services of our Windows-3.x-shaped layer.
#pragma once

#include "platform/kernel.h"

typedef uint16_t HANDLE;
typedef uint16_t HINSTANCE;
typedef uint16_t HCURSOR;

// Cursors: the library shows the programs' busy cursors while it works.
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);   // returns the previous cursor
