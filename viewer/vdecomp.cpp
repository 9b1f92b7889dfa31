// Decoding a compressed file (own format, JFIF, JTIF) straight to a line
// callback: the engine's decoder scales, converts and dithers each MCU row.
#include "codec/codec.h"
#include "codec/cprobe.h"
#include "codec/decompress.h"
#include "viewer/viewer_engine.h"

int16_t DecompressToCallback(const char* name, BitmapHandle* bitmap, LineCallback lineCallback, int16_t bits,
                             int32_t user, int16_t rowAlignment) {
    int16_t rc = ResetDecoderForFile(name);
    if (rc <= 0) return rc < 0 ? rc : int16_t(ERR_FORMAT);
    CodecState* s = GetCodecState();
    DecodeFileWords& f = s->file;
    f.throughBitmap = 1;
    if (bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return ERR_BAD_REQUEST;
    if (rowAlignment < 0) return ERR_UNSUPPORTED;
    if (bitmap == nullptr || lineCallback == nullptr) return ERR_BAD_REQUEST;
    const uint8_t order = bitmap->colorOrder;
    if (order != COLOR_ORDER_BGR && order != COLOR_ORDER_RGB) return ERR_UNSUPPORTED;
    if (order == COLOR_ORDER_RGB && bits != 8 && bits != 24) return ERR_UNSUPPORTED;
    // A size of 0 has no scale (the driver refuses an image of size 0 the same way).
    if (bitmap->width < 1 || bitmap->height < 1) return ERR_FORMAT;
    f.rgbByteOrder = order == COLOR_ORDER_RGB ? 1 : 0;
    f.handleHadStorage = 2;
    f.pixelBytes = bits == 4 ? 1 : int16_t(bits / 8);
    // 0 cannot pad a row: taken as 1.
    s->strips.rowAlignment = uint16_t(rowAlignment ? rowAlignment : 1);
    DecoderSettings* ds = GetDecoderSettings();
    ds->lineCallback = lineCallback;
    ds->lineBitmap = bitmap;
    ds->lineCallbackUser = user;
    rc = DecompressFile(name, nullptr, bitmap, nullptr, nullptr, nullptr, 0, 0);
    ds->lineCallback = nullptr;
    ds->lineBitmap = nullptr;
    ds->lineCallbackUser = 0;
    // A stop asked by the callback keeps the rows delivered so far.
    return rc == ERR_CANCELLED ? int16_t(1) : rc;
}
