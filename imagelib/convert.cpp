// Convert one file: load with the reader of its format, optionally resize, write
// with the writer of the target kind.
#include "imagelib/convert.h"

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


// Lists the same kinds as cnv_write, so a kind added to one switch belongs in the other too.
// ConvertImageFile asks here before it looks at the target name, so an unsupported kind gives
// ERR_UNSUPPORTED even when the target is null.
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

}  // namespace

// BMP_OS2, WMF and EPS exist as output kinds only, so they fall to the null that ConvertImageFile
// turns into ERR_UNSUPPORTED.
ImageLoadProc LoaderForFormat(int16_t format) {
    switch (format) {
    case FORMAT_PCX: return LoadPcxImage;
    case FORMAT_GIF: return LoadGifImage;
    case FORMAT_TIFF: return LoadTiffImage;
    case FORMAT_TARGA: return LoadTargaImage;
    case FORMAT_BMP: return LoadBmpImage;
    default: return nullptr;
    }
}

int16_t ConvertImageFile(const char* source, int16_t inputFormat, const char* target, int16_t outputKind,
                         int16_t newWidth, int16_t newHeight, int16_t bits) {
    ImageLoadProc load = LoaderForFormat(inputFormat);
    if (load == nullptr) return ERR_UNSUPPORTED;
    BitmapHandle bitmap{};
    // From here rc carries the first error: each later step runs only while it is 1, and control
    // still reaches FreeBitmap.
    int16_t rc = load(source, &bitmap, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
    // Both sizes must be nonzero: 640 by 0 keeps the loaded size and does not scale in proportion.
    if (rc == 1 && newWidth != 0 && newHeight != 0) rc = ResizeBitmap(&bitmap, newWidth, newHeight);
    if (rc == 1 && !cnv_has_writer(outputKind)) rc = ERR_UNSUPPORTED;
    if (rc == 1 && target == nullptr) rc = ERR_CREATE;
    // Each writer replaces the target in one step once its file is complete.
    if (rc == 1) rc = cnv_write(outputKind, target, &bitmap, bits);
    FreeBitmap(&bitmap);
    // A reader or writer result of 0 becomes ERR_FORMAT, so callers can test for 1 alone.
    return rc == 0 ? int16_t(ERR_FORMAT) : rc;   // 1 or a negative code, never 0
}
