// The bi-level file header, the save entry for 1-bit images (own file or TIFF
// with CCITT Group 3 rows), the load of the own file and the coder run.
#include "codec/bilevel.h"

#include <cstring>

#include "codec/bilevel_coder.h"
#include "codec/codec.h"
#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/ccitt.h"
#include "imagelib/fileio.h"
#include "imagelib/fmtrows.h"
#include "imagelib/probe.h"
#include "imagelib/tiffwrite.h"

namespace {

// Locks memory storage unless the caller already holds it locked.
bool bl_lock(BitmapHandle* bitmap) {
    if (!(bitmap->flags & BITMAP_IN_MEMORY) || (bitmap->flags & BITMAP_LOCKED)) return false;
    return LockBitmap(bitmap) != 0;
}

// TIFF with one strip of Group 3 rows per image row, top row first.
int16_t bl_save_tiff(BitmapHandle* bitmap, const char* name) {
    const int16_t width = bitmap->width, height = bitmap->height;
    if (width < 1 || height < 1 || bitmap->rowBytes == 0) return ERR_IMAGE_SIZE;
    HFILE file;
    int16_t rc = fmt_create_output(name, &file);
    if (rc != 1) return rc;
    const uint16_t cursor = fmt_save_cursor();
    const bool locked = bl_lock(bitmap);
    const uint16_t packed = uint16_t((width + 7) / 8);
    const uint32_t estimate = packed + 10u;
    // Modified Huffman codes single-pixel runs at 9 bits per 2 pixels: room for
    // the worst row, more than the estimate's 4 times on dithered rows.
    uint32_t limit = (9u * uint32_t(width) + 7u) / 16u + 16u;
    if (limit < estimate * 4u) limit = estimate * 4u;
    // Rows gather in the buffer and go out when the next might not fit: one write
    // for many rows, not one a row.
    const uint32_t buffered = limit + 32768u > 0xFFFFu ? 0xFFFFu : limit + 32768u;
    uint32_t* strips = static_cast<uint32_t*>(AllocFar(uint32_t(height) * 4u));
    uint8_t* row = static_cast<uint8_t*>(AllocFar(bitmap->rowBytes));
    uint8_t* out = limit > 0xFFFFu ? nullptr : static_cast<uint8_t*>(AllocFar(buffered));
    if (strips == nullptr || row == nullptr || out == nullptr) rc = ERR_NO_MEMORY;
    if (rc == 1) {
        for (int16_t i = 0; i < height; ++i) strips[i] = estimate;
        rc = WriteTiffHeader(file, width, height, 1, nullptr, uint16_t(height), strips, 1, 2);
    }
    if (rc == 1) {
        FaxEncoderState fax;
        InitFaxEncoder(&fax, width, bitmap->colorTable[0].red == 0 ? 1 : 0);
        fax.rowBuffer = row;
        fax.outputBuffer = out;
        fax.outputLimit = uint16_t(buffered);
        const bool bottomUp = (bitmap->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
        uint16_t filled = 0;
        for (int16_t y = 0; y < height && rc == 1; ++y) {
            const int16_t source = bottomUp ? int16_t(height - 1 - y) : y;
            const int32_t got = GetBitmapRow(bitmap, row, source, packed);
            if (got < 0) rc = int16_t(got);
            else if (got != packed) rc = ERR_READ;
            else if (!EncodeFaxRows(&fax, row, packed, filled)) rc = ERR_NO_MEMORY;   // cannot happen at this size
            else {
                strips[y] = uint32_t(fax.outputIndex - filled);
                filled = fax.outputIndex;
                if (buffered - filled < limit || y == height - 1) {
                    rc = fmt_write(file, out, filled);
                    filled = 0;
                }
            }
        }
        EndFaxEncoder(&fax);
        if (rc == 1 && PatchTiffStripTags(file, strips, uint16_t(height)) != 1) rc = ERR_WRITE;
    }
    if (strips) FreeFar(strips);
    if (row) FreeFar(row);
    if (out) FreeFar(out);
    rc = CloseReplaceFile(file, rc);
    if (locked) UnlockBitmap(bitmap);
    fmt_restore_cursor(cursor);
    return rc;
}

}  // namespace

int16_t WriteBilevelHeader(HFILE file, uint16_t width, uint16_t height, uint16_t level) {
    uint8_t h[BILEVEL_HEADER_BYTES] = {};
    std::memcpy(h, "VORN", 4);
    h[4] = 0;                  // id length
    h[5] = 1;                  // colour-map type
    h[6] = 3;                  // image type
    store_u16le(h + 7, 0);    // colour-map first entry
    store_u16le(h + 9, 2);    // colour-map length
    h[11] = 3;                 // colour-map entry size
    store_u16le(h + 12, 0);   // x origin
    store_u16le(h + 14, 0);   // y origin
    store_u16le(h + 16, width);
    store_u16le(h + 18, height);
    h[20] = 1;                 // bits per pixel
    h[21] = 0;                 // descriptor
    h[22] = 0;                 // reserved
    store_u16le(h + 23, level);
    return fmt_write(file, h, BILEVEL_HEADER_BYTES);
}

int16_t ParseBilevelHeader(const uint8_t* bytes, uint32_t size, BilevelFileHeader* header) {
    BilevelFileHeader& h = *header;
    if (size < BILEVEL_HEADER_BYTES) return ERR_READ;
    std::memcpy(h.magic, bytes, 4);
    if (ParseTargaHeader(bytes + 4, size - 4, &h.targa) != 1) return ERR_READ;
    h.reserved = bytes[22];
    h.level = load_u16le(bytes + 23);
    const TargaHeader& t = h.targa;
    if (std::memcmp(h.magic, "VORN", 4) != 0 || t.depth != 1) return ERR_FORMAT;
    if (t.width < 1 || t.width > uint16_t(BILEVEL_MAX_WIDTH) || t.height < 1 || t.height > 32767) return ERR_FORMAT;
    if (h.level > BILEVEL_MAX_LEVEL) return ERR_FORMAT;
    return 1;
}

int16_t ReadBilevelHeader(HFILE file, BilevelFileHeader* header) {
    uint8_t bytes[BILEVEL_HEADER_BYTES];
    const UINT got = _lread(file, bytes, BILEVEL_HEADER_BYTES);
    if (got == UINT(HFILE_ERROR)) return ERR_READ;
    return ParseBilevelHeader(bytes, got, header);
}

int16_t RunBilevelCodec(const char* name, BitmapHandle* bitmap, int16_t encode, int16_t level) {
    BilevelCoderState state{};
    const uint16_t rowBytes = ComputeRowBytes(bitmap->width, 1);
    if (rowBytes == 0) return ERR_IMAGE_SIZE;
    state.bufferSize = 5u * rowBytes;
    if (AllocBilevelModels(&state) != 1) return ERR_NO_MEMORY;
    InitBilevelModels(&state);
    int16_t rc = ERR_BAD_REQUEST;
    if (level >= 0 && level <= 3) {
        rc = encode ? EncodeBilevelFile(bitmap, name, level, &state) : DecodeBilevelFile(name, bitmap, level, &state);
    }
    if (!encode && rc == 1) {
        bitmap->colorTable[0] = RgbQuad{0, 0, 0, 0};
        bitmap->colorTable[1] = RgbQuad{255, 255, 255, 0};
    }
    FreeBilevelModels(&state);
    return rc;
}

int16_t SaveBilevelImage(BitmapHandle* bitmap, const char* name, int16_t kind) {
    if (bitmap->bitsPerPixel != 1) return ERR_BAD_REQUEST;
    if (kind == BILEVEL_KIND_TIFF_CCITT) return bl_save_tiff(bitmap, name);
    if (kind < BILEVEL_KIND_LEVEL_0 || kind > BILEVEL_KIND_LEVEL_2) return ERR_BAD_REQUEST;
    const bool locked = bl_lock(bitmap);
    const int16_t rc = RunBilevelCodec(name, bitmap, 1, int16_t(kind - BILEVEL_KIND_LEVEL_0));
    if (locked) UnlockBitmap(bitmap);
    return rc;
}

int16_t LoadBilevelImage(const char* name, BitmapHandle* bitmap) {
    ImageFileInfo info{};
    if (GetFileInfo(name, &info) != 1) return ERR_FORMAT;
    // The own header decides; a file too short to hold it is corrupt, whatever
    // the probe made of its bits.
    BilevelFileHeader header{};
    int16_t headerResult = ERR_FORMAT;
    if (info.format == FORMAT_VORN) {
        const HFILE file = OpenFileMode(name, OPEN_READ_MODE, SHARE_DENY_WRITE);
        if (file == HFILE_ERROR) return ERR_OPEN;
        headerResult = ReadBilevelHeader(file, &header);
        _lclose(file);
        if (headerResult == ERR_READ) return ERR_FORMAT;
    }
    if (info.bits != 1) return ERR_BAD_REQUEST;
    if (info.format != FORMAT_VORN || headerResult != 1) return ERR_FORMAT;
    bool allocated = false;
    if (!(bitmap->flags & BITMAP_HAS_STORAGE)) {
        if (CheckBitmapGeometry(header.targa.width, header.targa.height, 1) != 1) return ERR_FORMAT;
        InitBitmapHandle(bitmap, int16_t(header.targa.width), int16_t(header.targa.height), 1);
        bitmap->sourceFormat = FORMAT_VORN;
        const int16_t rc = AllocateBitmap(bitmap, 2);
        if (rc != 1) return rc;
        allocated = true;
    }
    const bool locked = bl_lock(bitmap);
    int16_t rc = RunBilevelCodec(name, bitmap, 0, 0);
    if (rc == 0) rc = ERR_FORMAT;
    if (locked) UnlockBitmap(bitmap);
    if (rc != 1 && allocated) FreeBitmap(bitmap);
    return rc;
}
