// Convert one file: load with the reader of its format, optionally resize, write
// with the writer of the target kind.
#include "imagelib/convert.h"

#include <cstdio>
#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/metafile.h"
#include "imagelib/pcx.h"
#include "imagelib/resize.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "imagelib/tiffwrite.h"

namespace {

typedef int16_t (*LoadFunction)(const char*, BitmapHandle*, uint16_t, uint16_t, int16_t, int16_t);

LoadFunction cnv_reader(int16_t format) {
    switch (format) {
    case FORMAT_PCX: return LoadPcxImage;
    case FORMAT_GIF: return LoadGifImage;
    case FORMAT_TIFF: return LoadTiffImage;
    case FORMAT_TARGA: return LoadTargaImage;
    case FORMAT_BMP: return LoadBmpImage;
    default: return nullptr;
    }
}

bool cnv_has_writer(int16_t kind) {
    switch (kind) {
    case FORMAT_PCX: case FORMAT_GIF: case FORMAT_TIFF: case FORMAT_TARGA: case FORMAT_BMP:
    case FORMAT_BMP_OS2: case FORMAT_WMF: case FORMAT_EPS: return true;
    default: return false;
    }
}

int16_t cnv_write(int16_t kind, const char* name, BitmapHandle* b, int16_t bits) {
    switch (kind) {
    case FORMAT_PCX: return SavePcxImage(name, b, bits);
    case FORMAT_GIF: return SaveGifImage(name, b, bits);
    case FORMAT_TIFF: return SaveTiffImage(name, b, bits);
    case FORMAT_TARGA: return SaveTargaImage(name, b, bits);
    case FORMAT_BMP: return SaveBmpImage(name, b, bits, BMP_HEADER_WINDOWS);
    case FORMAT_BMP_OS2: return SaveBmpImage(name, b, bits, BMP_HEADER_OS2);
    case FORMAT_WMF: return SaveWmfImage(name, b, bits);
    case FORMAT_EPS: return SaveEpsImage(name, b, bits);
    default: return ERR_UNSUPPORTED;
    }
}

// A free name beside the target, so that the finished file can be renamed over it.
bool cnv_temp_name(const char* target, char* out, size_t size) {
    size_t dir = 0;
    for (size_t i = 0; target[i]; ++i)
        if (target[i] == '/' || target[i] == '\\' || target[i] == ':') dir = i + 1;
    if (dir + 13 > size) return false;
    static uint16_t counter = 0;
    for (uint32_t tries = 0; tries < 0x10000; ++tries) {
        std::memcpy(out, target, dir);
        std::snprintf(out + dir, size - dir, "VC%04X.TMP", unsigned(counter++));
        if (DosFileSizeByName(out) < 0) return true;
    }
    return false;
}

}  // namespace

int16_t ConvertImageFile(const char* source, int16_t inputFormat, const char* target, int16_t outputKind,
                         int16_t newWidth, int16_t newHeight, int16_t bits) {
    LoadFunction load = cnv_reader(inputFormat);
    if (load == nullptr) return ERR_UNSUPPORTED;
    BitmapHandle bitmap{};
    int16_t rc = load(source, &bitmap, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
    if (rc == 1 && newWidth != 0 && newHeight != 0) rc = ResizeBitmap(&bitmap, newWidth, newHeight);
    if (rc == 1 && !cnv_has_writer(outputKind)) rc = ERR_UNSUPPORTED;
    if (rc == 1 && target == nullptr) rc = ERR_CREATE;
    char temp[OFS_MAXPATHNAME];
    if (rc == 1 && !cnv_temp_name(target, temp, sizeof temp)) rc = ERR_CREATE;
    if (rc == 1) {
        rc = cnv_write(outputKind, temp, &bitmap, bits);
        // The old target goes only once the new file is complete.
        if (rc == 1 && DosFileSizeByName(target) >= 0 && DosDelete(target) != 0) rc = ERR_CREATE;
        if (rc == 1 && DosRename(temp, target) != 0) rc = ERR_CREATE;
        if (rc != 1) DosDelete(temp);
    }
    FreeBitmap(&bitmap);
    return rc;
}
