// Header of the own compressed format, written and parsed field by field.
#include "codec/ownformat.h"

#include <cstring>

#include "imagelib/bytes.h"

namespace {

void own_put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

void EncodeCompressedHeader(const CompressedFileHeader* h, uint8_t* out) {
    std::memcpy(out, "VORN", 4);
    out[4] = h->idLength;
    out[5] = h->colourMapType;
    out[6] = h->typeFlags;
    own_put16(out + 7, h->mapFirst);
    own_put16(out + 9, h->mapLength);
    out[11] = h->mapEntrySize;
    own_put16(out + 12, h->xOrigin);
    own_put16(out + 14, h->yOrigin);
    own_put16(out + 16, h->width);
    own_put16(out + 18, h->height);
    out[20] = h->bits;
    out[21] = h->descriptor;
    own_put16(out + 22, h->q);
}

int16_t DecodeCompressedHeader(const uint8_t* bytes, uint32_t size, CompressedFileHeader* h) {
    ByteCursor c = MakeCursor(bytes, size);
    if (read_bytes(&c, h->magic, 4) != 1 || std::memcmp(h->magic, "VORN", 4) != 0) return ERR_FORMAT;
    if (read_u8(&c, &h->idLength) != 1 || read_u8(&c, &h->colourMapType) != 1 || read_u8(&c, &h->typeFlags) != 1 ||
        read_u16le(&c, &h->mapFirst) != 1 || read_u16le(&c, &h->mapLength) != 1 ||
        read_u8(&c, &h->mapEntrySize) != 1 || read_u16le(&c, &h->xOrigin) != 1 ||
        read_u16le(&c, &h->yOrigin) != 1 || read_u16le(&c, &h->width) != 1 || read_u16le(&c, &h->height) != 1 ||
        read_u8(&c, &h->bits) != 1 || read_u8(&c, &h->descriptor) != 1 || read_u16le(&c, &h->q) != 1)
        return ERR_FORMAT;
    return 1;
}

int16_t WriteCompressedHeader(HFILE file, const CompressedFileHeader* header, const uint8_t* palette) {
    uint8_t bytes[OWN_HEADER_BYTES];
    EncodeCompressedHeader(header, bytes);
    if (_lwrite(file, bytes, OWN_HEADER_BYTES) != OWN_HEADER_BYTES) return ERR_WRITE;
    if (header->colourMapType == 1 && _lwrite(file, palette, OWN_PALETTE_BYTES) != OWN_PALETTE_BYTES)
        return ERR_WRITE;
    return 1;
}
