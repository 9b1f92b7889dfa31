// Header of the own compressed format, written and parsed field by field.
#include "codec/ownformat.h"

#include <cstring>

#include "imagelib/bytes.h"

void CopyTargaFields(const TargaHeader* t, CompressedFileHeader* h) {
    h->idLength = t->idLength;
    h->colourMapType = t->colorMapType;
    h->typeFlags = t->imageType;
    h->mapFirst = t->mapFirst;
    h->mapLength = t->mapLength;
    h->mapEntrySize = t->mapEntrySize;
    h->xOrigin = t->xOrigin;
    h->yOrigin = t->yOrigin;
    h->width = t->width;
    h->height = t->height;
    h->bits = t->depth;
    h->descriptor = t->descriptor;
}

void EncodeCompressedHeader(const CompressedFileHeader* h, uint8_t* out) {
    std::memcpy(out, "VORN", 4);
    out[4] = h->idLength;
    out[5] = h->colourMapType;
    out[6] = h->typeFlags;
    store_u16le(out + 7, h->mapFirst);
    store_u16le(out + 9, h->mapLength);
    out[11] = h->mapEntrySize;
    store_u16le(out + 12, h->xOrigin);
    store_u16le(out + 14, h->yOrigin);
    store_u16le(out + 16, h->width);
    store_u16le(out + 18, h->height);
    out[20] = h->bits;
    out[21] = h->descriptor;
    store_u16le(out + 22, h->q);
}

int16_t DecodeCompressedHeader(const uint8_t* bytes, uint32_t size, CompressedFileHeader* h) {
    // Too short to hold the header is no own file at all.
    if (size < OWN_HEADER_BYTES || std::memcmp(bytes, "VORN", 4) != 0) return ERR_FORMAT;
    std::memcpy(h->magic, bytes, 4);
    TargaHeader t;
    if (ParseTargaHeader(bytes + 4, size - 4, &t) != 1) return ERR_FORMAT;
    CopyTargaFields(&t, h);
    h->q = load_u16le(bytes + 22);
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
