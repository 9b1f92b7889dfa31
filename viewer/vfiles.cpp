// The viewer's savers (the library's writers by save type) and its probe rules.
#include "imagelib/bilevel.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/probe.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"
#include "viewer/viewer_engine.h"

namespace {

// As the save dialog lists them.
const ViewerSaveType kSaveTypes[VIEWER_SAVE_TYPES] = {
    {FORMAT_TARGA, 8, 0},  {FORMAT_TARGA, 16, 0}, {FORMAT_TARGA, 24, 0}, {FORMAT_TARGA, 32, 0},
    {FORMAT_TIFF, 1, 0},   {FORMAT_TIFF, 8, 0},   {FORMAT_TIFF, 16, 0},  {FORMAT_TIFF, 24, 0},
    {FORMAT_BMP, 4, BMP_HEADER_WINDOWS}, {FORMAT_BMP, 8, BMP_HEADER_WINDOWS}, {FORMAT_BMP, 24, BMP_HEADER_WINDOWS},
    {FORMAT_BMP, 4, BMP_HEADER_OS2},     {FORMAT_BMP, 8, BMP_HEADER_OS2},     {FORMAT_BMP, 24, BMP_HEADER_OS2},
    {FORMAT_PCX, 1, 0},    {FORMAT_PCX, 8, 0},    {FORMAT_PCX, 24, 0},   {FORMAT_GIF, 8, 0},
};

}  // namespace

const ViewerSaveType* GetViewerSaveType(int16_t index) {
    return index >= 0 && index < VIEWER_SAVE_TYPES ? &kSaveTypes[index] : nullptr;
}

int16_t ViewerSaveImage(const char* name, BitmapHandle* bitmap, int16_t saveType) {
    const ViewerSaveType* t = GetViewerSaveType(saveType);
    if (t == nullptr || bitmap == nullptr) return ERR_UNSUPPORTED;
    // A deeper image is reduced to 256 colours with the bitmap's own method.
    const int16_t previous = GetDitherMethod();
    SetDitherMethod(bitmap->ditherMethod);
    // A 1-bit target of a deeper image is written from its 1-bit conversion.
    BitmapHandle bilevel;
    bool owned = false;
    if (t->bits == 1 && bitmap->bitsPerPixel > 1) {
        int16_t made = blv_writer_copy(bitmap, 1, &bilevel, &owned);
        if (made != 1) {
            SetDitherMethod(previous);
            return made;
        }
        bitmap = &bilevel;
    }
    int16_t rc = ERR_UNSUPPORTED;
    switch (t->format) {
    case FORMAT_TARGA: rc = SaveTargaImage(name, bitmap, t->bits); break;
    case FORMAT_TIFF: rc = SaveTiffImage(name, bitmap, t->bits); break;
    case FORMAT_BMP: rc = SaveBmpImage(name, bitmap, t->bits, t->headerVariant); break;
    case FORMAT_PCX: rc = SavePcxImage(name, bitmap, t->bits); break;
    case FORMAT_GIF: rc = SaveGifImage(name, bitmap, t->bits); break;
    default: break;
    }
    if (bitmap == &bilevel) blv_release_writer_copy(&bilevel, owned);
    SetDitherMethod(previous);
    return rc;
}

int16_t ViewerGetFileInfo(const char* path, ImageFileInfo* info) {
    const int16_t rc = GetFileInfo(path, info);
    // The viewer shows metafiles and EPS files through an 8-bit palette.
    if (info && (info->format == FORMAT_WMF || info->format == FORMAT_EPS)) info->bits = 8;
    return rc;
}

int16_t ViewerImageBits(uint8_t format, int16_t probeBits) {
    if (format == FORMAT_GIF) return 8;   // the GIF reader delivers one index byte a pixel
    static const int16_t kDepths[] = {1, 4, 8, 16, 24, 32};
    if (probeBits < 1) return 0;
    for (int16_t d : kDepths)
        if (probeBits <= d) return d;
    return 0;
}
