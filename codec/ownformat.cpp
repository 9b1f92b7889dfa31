// Header of the own compressed format, written and parsed field by field.
#include "codec/ownformat.h"

#include <cstring>

#include "imagelib/bytes.h"

// Converts the own format's header between struct and bytes, and writes it with its optional
// palette. Bytes 4 to 21 follow the Targa layout, so decoding hands them to the Targa parser and
// copies the fields across, while encoding stores each field at its fixed offset. The copy keeps
// the magic and q already in the target, since a Targa header has neither.
void CopyTargaFields(const TargaHeader* t, CompressedFileHeader* h) {
    const CompressedFileHeader own = {
        {h->magic[0], h->magic[1], h->magic[2], h->magic[3]},
        t->idLength, t->colorMapType, t->imageType, t->mapFirst, t->mapLength, t->mapEntrySize,
        t->xOrigin, t->yOrigin, t->width, t->height, t->depth, t->descriptor, h->q};
    *h = own;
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
    // The magic must be in place before CopyTargaFields, which carries it over; q follows from
    // bytes 22 and 23.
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
    // The palette is read for map type 1 alone, so other types may pass null.
    if (header->colourMapType == 1 && _lwrite(file, palette, OWN_PALETTE_BYTES) != OWN_PALETTE_BYTES)
        return ERR_WRITE;
    return 1;
}
