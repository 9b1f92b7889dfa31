// Shared types of the image library: the bitmap record, the file-information
// record, format codes and result codes.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

// ---- result codes (1 is success; row access returns the bytes moved) ----
enum : int16_t {
    ERR_OK = 1,
    ERR_NO_MEMORY = -1,
    ERR_STORAGE_KIND = -2,
    ERR_NO_CACHE = -3,
    ERR_SEEK = -4,
    ERR_WRITE = -5,
    ERR_NO_TEMP_FILE = -6,
    ERR_READ = -7,
    ERR_NO_NAME = -8,
    ERR_FORMAT = -9,
    ERR_OPEN = -10,
    ERR_RANGE = -11,
    ERR_TARGA_TYPE = -12,
    ERR_UNSUPPORTED = -13,
    ERR_CREATE = -14,
    ERR_TIFF_COMPRESSION = -15,
    ERR_TOO_FEW_BITS = -16,
};

// ---- format codes ----
enum : uint8_t {
    FORMAT_PCX = 1,
    FORMAT_GIF = 2,
    FORMAT_TIFF = 3,
    FORMAT_TARGA = 4,
    FORMAT_VORN = 5,
    FORMAT_BMP = 6,
    FORMAT_JFIF = 10,
    FORMAT_JTIF = 11,
    FORMAT_BITMAP = 13,
    FORMAT_BMP_OS2 = 14,
    FORMAT_WMF = 15,
    FORMAT_EPS = 16,
};

// ---- BitmapHandle flags ----
enum : uint16_t {
    BITMAP_HAS_STORAGE = 0x0001,
    BITMAP_IN_MEMORY = 0x0002,
    BITMAP_IN_TEMP_FILE = 0x0010,
    BITMAP_DIRECT = 0x0020,
    BITMAP_LOCKED = 0x0040,
    BITMAP_PALETTE_INDICES = 0x0080,
    BITMAP_GREY = 0x0100,
    BITMAP_REDUCED_PALETTE = 0x0200,
    BITMAP_SECOND_PALETTE = 0x0400,
    BITMAP_SHALLOW_IMAGE = 0x0800,
    BITMAP_ACTUAL_SIZE = 0x1000,
    BITMAP_ROWS_IN_PLACE = 0x2000,
};

// ---- storage kinds (AllocateBitmap) ----
enum : uint16_t {
    STORAGE_MEMORY = 1,
    STORAGE_TEMP_FILE = 4,
    STORAGE_DIRECT = 8,
};

// ---- row and colour order ----
enum : uint8_t {
    ROW_ORDER_TOP_DOWN = 0x00,
    ROW_ORDER_BOTTOM_UP = 0x01,
    ROW_ORDER_RIGHT_TO_LEFT = 0x80,   // carried along, never acted on
};
enum : uint8_t {
    COLOR_ORDER_RGB = 0,
    COLOR_ORDER_BGR = 1,
};

// Readers' load flag: allocate storage when the handle has none, store every row.
constexpr uint16_t LOAD_STORE_ROWS = 4;

constexpr uint16_t ROW_CACHE_SIZE = 32768;

// Windows device-independent bitmap header, 40 bytes.
struct BitmapInfoHeader {
    uint32_t biSize;           // 0
    int32_t biWidth;           // 4
    int32_t biHeight;          // 8
    uint16_t biPlanes;         // 12
    uint16_t biBitCount;       // 14
    uint32_t biCompression;    // 16
    uint32_t biSizeImage;      // 20
    int32_t biXPelsPerMeter;   // 24
    int32_t biYPelsPerMeter;   // 28
    uint32_t biClrUsed;        // 32
    uint32_t biClrImportant;   // 36
};
static_assert(sizeof(BitmapInfoHeader) == 40, "DIB header is 40 bytes");

// Colour-table entry: blue, green, red, 0.
struct RgbQuad {
    uint8_t blue, green, red, reserved;
};

struct BitmapHandle;

// Direct mode: fill buf with up to count bytes of the pixel stream at position.
typedef int32_t (*DirectReadCallback)(HFILE file, int32_t position, void* buffer, uint16_t count,
                                      void* userData);
typedef void (*DirectCloseCallback)(HFILE file, void* userData);
typedef int16_t (*DirectOpenCallback)(BitmapHandle* handle);

struct BitmapHandle {
    uint16_t storageHandle;     // memory block, temporary file, or source file (direct)
    void* storagePointer;       // locked block address; temporary file: its name (AllocFar)
    uint8_t cacheDirty;
    uint16_t cacheBlock;
    uint8_t* cachePointer;
    uint16_t cacheSize;
    uint16_t cacheValid;
    int32_t cacheOffset;
    int16_t sourceFormat;       // FORMAT_*
    int16_t width;
    int16_t height;
    int16_t bitsPerPixel;
    uint16_t rowBytes;
    int32_t rowOffset;          // row cursor
    int16_t currentRow;
    int16_t xPosition;
    int16_t yPosition;
    uint16_t flags;             // BITMAP_*
    uint16_t colorCount;
    BitmapInfoHeader header;
    RgbQuad colorTable[256];
    uint16_t palette;
    uint16_t secondPalette;
    int16_t displayRect[4];     // left, top, right, bottom
    uint8_t rowOrder;           // ROW_ORDER_*
    uint8_t colorOrder;         // COLOR_ORDER_*
    uint32_t imageSize;         // row bytes x height
    void* ditherErrorRows;      // viewer's dithering state
    int16_t ditherMethod;
    DirectOpenCallback directOpen;
    DirectReadCallback directRead;
    DirectCloseCallback directClose;
    void* directUserData;
    uint16_t sourceRowSize;     // direct mode: bytes per row as the file stores them
};

// File-information record filled by GetFileInfo.
struct ImageFileInfo {
    uint8_t format;             // FORMAT_*; 0 until a probe matches
    char fileName[13];
    int16_t width;
    int16_t height;
    int16_t bits;
    int32_t fileSize;
    int32_t unpackedSize;
    char compression[20];
};
