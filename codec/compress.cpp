// Compression driver: opens a source (a bitmap loaded by an adapter, or a
// deep Targa file read straight from disk), writes the own format's header,
// runs the codec band by band and writes the output; plus the front ends.
#include "codec/compress.h"

#include <cstring>

#include "codec/cprobe.h"
#include "codec/fixedpal.h"
#include "codec/ownformat.h"
#include "codec/qfactor.h"
#include "codec/strips.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/bytes.h"
#include "imagelib/fileio.h"
#include "imagelib/gif.h"
#include "imagelib/palette.h"
#include "imagelib/pcx.h"
#include "imagelib/rowconv.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"

namespace {

constexpr uint32_t kOutputBufferBytes = 65535;

// The shared source: the bitmap an adapter loaded and the cursor the rows leave by.
struct CompressSource {
    BitmapHandle bitmap;
    bool loaded;
    int32_t cursor;         // next bitmap row to deliver
    int32_t step;           // 1 or -1
    uint8_t* scratchRow;
    int16_t rowFailure;     // the row access's code when a row could not be read
};
CompressSource s_src = {BitmapHandle{}, false, 0, 1, nullptr, 0};
int16_t s_escapeOn = 0;

// One compression run: what CompressImage opens and allocates, released in one place.
struct CompressRun {
    const char* source;
    const char* target;
    bool direct;            // a deep Targa file read straight from disk
    bool topFirst;          // direct rows go out top row first (JFIF), as 24-bit pixels
    bool fromEnd;           // ...and the file holds them bottom row first
    bool halfHeight;
    bool keepSource;
    HFILE sourceFile;
    HFILE targetFile;       // a replacement of the target, kept only on success
    uint8_t* outBuffer;
    uint8_t** rowTable;
    uint16_t strips, rowsPerStrip;
    uint8_t* scratch;       // the dropped row of each pair at half height
    uint8_t* fileRow;       // a direct row as the file holds it, when it is not 24-bit
    TargaRleMark* marks;    // where each file row starts, for run-length rows read from the end
    uint16_t fileBits;
    uint32_t fileRowBytes;
    uint32_t pixelOffset;
    uint16_t nextRow;       // image rows delivered so far, top first
    bool started, rleOpen, rle;
    CompressedFileHeader header;
    uint16_t width, height, storedHeight, bits;
    uint32_t rowBytes;
    uint8_t flags;          // OWN_FLAG_* for the own format's type byte
    CodecParameters params;
};

CompressRun* s_run = nullptr;   // the run the write callback serves

// The bitmap's rows go out top row first or bottom row first, whatever order
// the reader stored them in.
void cmp_set_direction(bool topFirst) {
    const bool row0IsTop = (s_src.bitmap.rowOrder & ROW_ORDER_BOTTOM_UP) == 0;
    if (topFirst == row0IsTop) {
        s_src.cursor = 0;
        s_src.step = 1;
    } else {
        s_src.cursor = s_src.bitmap.height - 1;
        s_src.step = -1;
    }
}

typedef int16_t (*ImageLoader)(const char*, BitmapHandle*, uint16_t, uint16_t, int16_t, int16_t);

// Whether a reader's code says its storage failed (the temporary file or memory), not the file.
bool cmp_storage_failure(int16_t rc) {
    return rc == ERR_WRITE || rc == ERR_NO_MEMORY || rc == ERR_SEEK || rc == ERR_NO_TEMP_FILE || rc == ERR_NO_CACHE;
}

// Loads into the shared source bitmap; 1, 0 when the reader refused the file, ERR_TOO_FEW_BITS,
// or the storage's failure (ERR_WRITE, ERR_NO_MEMORY...).
int16_t cmp_load(ImageLoader load, const char* name, uint16_t storage, bool needEightBits, bool topFirst,
                 uint16_t* width, uint16_t* height, uint8_t* grey) {
    CloseCompressionSource(nullptr);
    std::memset(&s_src.bitmap, 0, sizeof(s_src.bitmap));
    InitBitmapHandle(&s_src.bitmap, 0, 0, 24);
    int16_t rc = load(name, &s_src.bitmap, LOAD_STORE_ROWS, storage, 0, 0);
    if (rc != 1) {
        FreeBitmap(&s_src.bitmap);
        return cmp_storage_failure(rc) ? rc : int16_t(0);
    }
    s_src.loaded = true;
    if (needEightBits && s_src.bitmap.bitsPerPixel < 8) {
        CloseCompressionSource(nullptr);
        return ERR_TOO_FEW_BITS;
    }
    *width = uint16_t(s_src.bitmap.width);
    *height = uint16_t(s_src.bitmap.height);
    *grey = (s_src.bitmap.flags & BITMAP_GREY) && s_src.bitmap.bitsPerPixel == 8 ? 1 : 0;
    cmp_set_direction(topFirst);
    UnlockBitmap(&s_src.bitmap);
    GetCodecState()->compressor.sourceBits = s_src.bitmap.bitsPerPixel;
    return 1;
}

inline void cmp_swap_red_blue(uint8_t* row, uint32_t pixels) {
    for (uint32_t i = 0; i < pixels; ++i) {
        uint8_t t = row[3 * i];
        row[3 * i] = row[3 * i + 2];
        row[3 * i + 2] = t;
    }
}

// Reads one row of a Targa file read straight from disk.
int16_t cmp_read_targa_row(HFILE file, bool rle, uint8_t* row, uint16_t width, uint32_t rowBytes) {
    if (rle) return ReadTargaRlePixels(row, width) == width ? 1 : ERR_READ;
    return _lread(file, row, UINT(rowBytes)) == rowBytes ? 1 : ERR_READ;
}

// The Targa header of a source read straight from disk, its fields kept in the
// own header; the file is left at the first pixel. 1 or ERR_READ.
int16_t cmp_open_targa_rows(HFILE file, CompressedFileHeader* own, uint16_t* width, uint16_t* height) {
    TargaHeader t;
    if (ReadTargaHeader(file, &t) != 1) return ERR_READ;
    CopyTargaFields(&t, own);
    *width = t.width;
    *height = t.height;
    const LONG offset = LONG(TargaPixelOffset(&t));
    return _llseek(file, offset, 0) == offset ? 1 : ERR_READ;
}

}  // namespace

int16_t CloseCompressionSource(const char*) {
    if (s_src.loaded) {
        UnlockBitmap(&s_src.bitmap);
        FreeBitmap(&s_src.bitmap);
        s_src.loaded = false;
    }
    if (s_src.scratchRow) FreeFar(s_src.scratchRow);
    s_src.scratchRow = nullptr;
    s_src.cursor = 0;
    s_src.step = 1;
    return 0;
}

uint16_t ExpandIndexedRow(const uint8_t* packed, uint8_t* out, const RgbQuad* colours, uint16_t byteCount,
                          int16_t bits) {
    uint32_t pixels = byteCount / 3u;
    for (uint32_t x = 0; x < pixels; ++x) {
        uint8_t index;
        if (bits == 1) index = (packed[x >> 3] >> (7 - (x & 7))) & 1;
        else if (bits == 2) index = (packed[x >> 2] >> (6 - 2 * (x & 3))) & 3;
        else if (bits == 4) index = (x & 1) ? (packed[x >> 1] & 15) : (packed[x >> 1] >> 4);
        else index = packed[x];
        out[3 * x] = colours[index].blue;
        out[3 * x + 1] = colours[index].green;
        out[3 * x + 2] = colours[index].red;
    }
    return byteCount;
}

namespace {

// One row of the shared source; false (the code kept for the run) when it cannot be read in full.
bool cmp_get_row(BitmapHandle* b, uint8_t* out, int16_t row, uint32_t bytes) {
    const int32_t got = GetBitmapRow(b, out, row, uint16_t(bytes));
    if (got >= int32_t(bytes)) return true;
    s_src.rowFailure = got < 0 ? int16_t(got) : int16_t(ERR_READ);
    return false;
}

}  // namespace

uint16_t ReadSourceRows(uint8_t* buffer, uint16_t count) {
    if (!s_src.loaded) return 0;
    BitmapHandle& b = s_src.bitmap;
    const uint32_t width = uint32_t(b.width);
    const bool grey = (b.flags & BITMAP_GREY) && b.bitsPerPixel == 8;
    const uint32_t outBytes = grey ? width : width * 3;
    const bool rgb = b.colorOrder == COLOR_ORDER_RGB;
    for (uint16_t k = 0; k < count; ++k) {
        if (s_src.cursor < 0 || s_src.cursor >= b.height) return k;
        uint8_t* out = buffer + size_t(k) * outBytes;
        const int16_t row = int16_t(s_src.cursor);
        switch (b.bitsPerPixel) {
        case 1:
        case 2:
        case 4:
        case 8:
            if (grey) {
                // Grey palettes need not be the identity ramp: map through the table.
                if (!cmp_get_row(&b, out, row, width)) return k;
                for (uint32_t x = 0; x < width; ++x) out[x] = b.colorTable[out[x]].red;
                break;
            }
            [[fallthrough]];
        case 32:
            if (!s_src.scratchRow) s_src.scratchRow = static_cast<uint8_t*>(AllocFar(b.rowBytes ? b.rowBytes : 1));
            if (!s_src.scratchRow || !cmp_get_row(&b, s_src.scratchRow, row, b.rowBytes)) return k;
            if (b.bitsPerPixel == 32) {
                for (uint32_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, s_src.scratchRow + 4 * x, 3);
                if (rgb) cmp_swap_red_blue(out, width);
            } else {
                ExpandIndexedRow(s_src.scratchRow, out, b.colorTable, uint16_t(outBytes), b.bitsPerPixel);
            }
            break;
        case 16:
            if (!cmp_get_row(&b, out, row, width * 2)) return k;
            ConvertPixelFormat(out, width, 2, 3);
            if (rgb) cmp_swap_red_blue(out, width);
            break;
        case 24:
            if (!cmp_get_row(&b, out, row, width * 3)) return k;
            if (rgb) cmp_swap_red_blue(out, width);
            break;
        default:
            return k;
        }
        s_src.cursor += s_src.step;
    }
    return count;
}

int16_t BuildSourcePalette(uint8_t* palette) {
    if (!s_src.loaded) return ERR_NO_MEMORY;
    BitmapHandle& b = s_src.bitmap;
    if (b.bitsPerPixel > 8) {
        auto* histogram = static_cast<uint16_t*>(AllocFar(HISTOGRAM_BYTES));
        if (!histogram) return ERR_NO_MEMORY;
        auto* row = static_cast<uint8_t*>(AllocFar(b.rowBytes ? b.rowBytes : 1));
        if (!row) {
            FreeFar(histogram);
            return ERR_NO_MEMORY;
        }
        std::memset(histogram, 0, HISTOGRAM_BYTES);
        for (int16_t r = 0; r < b.height; ++r) {
            const int32_t got = GetBitmapRow(&b, row, r, b.rowBytes);
            if (got < 0) {
                FreeFar(row);
                FreeFar(histogram);
                return int16_t(got);
            }
            AccumulateHistogram(row, uint16_t(b.width), b.bitsPerPixel, histogram, b.colorOrder);
        }
        int16_t built = BuildPaletteFromHistogram(int32_t(int32_t(b.width) * b.height / 256), histogram,
                                                  COLOR_CODE_COUNT, palette, 256, 0);
        FillPaletteTail(palette, built);
        FreeFar(row);
        FreeFar(histogram);
        return 1;
    }
    uint8_t triplets[768];
    for (int i = 0; i < 256; ++i) {
        triplets[3 * i] = b.colorTable[i].red;
        triplets[3 * i + 1] = b.colorTable[i].green;
        triplets[3 * i + 2] = b.colorTable[i].blue;
    }
    std::memset(palette, 0, OWN_PALETTE_BYTES);
    BuildPaletteLookup(triplets, 256);
    for (int16_t i = 0; i < 256; ++i) {
        uint16_t code = 0, index = 0;
        GetPaletteCodeEntry(i, &code, &index);
        if (index < 256) std::memcpy(palette + 3 * index, triplets + 3 * i, 3);
    }
    return 1;
}

int16_t WriteCompressedOutput(uint8_t** buffer, int32_t position, uint32_t* count) {
    CompressorSettings& c = GetCodecState()->compressor;
    if (s_run == nullptr) return ERR_WRITE;
    const HFILE target = s_run->targetFile;
    if (position != -1 && _llseek(target, position, 0) != position) return ERR_WRITE;
    if (*buffer && *count) {
        uint32_t n = *count;
        uint8_t* p = *buffer;
        if (c.ownFormat) {
            uint32_t skip = c.payloadSkip < n ? c.payloadSkip : n;
            c.payloadSkip -= skip;
            TransformPayloadBytes(p + skip, uint16_t(n - skip));
        }
        if (_lwrite(target, p, UINT(n)) != n) return ERR_WRITE;
    }
    *buffer = s_run->outBuffer;
    *count = kOutputBufferBytes;
    return 0;
}

int16_t CheckEscapeKey() {
    // No keyboard buffer to poll here: the switch exists, nothing reads keys.
    return 0;
}

int16_t EnableEscapeCheck(int16_t on) {
    s_escapeOn = on;
    return on;
}

void CopyBytes(void* destination, const void* source, uint32_t count) {
    if (count) std::memmove(destination, source, count);
}

void DropAlternateRows(uint8_t* buffer, uint32_t rowBytes, uint16_t count) {
    for (uint32_t i = 1; i < count / 2u; ++i) std::memmove(buffer + i * rowBytes, buffer + 2 * i * rowBytes, rowBytes);
}

void CopyAlternateRows(const uint8_t* source, uint8_t* destination, uint32_t rowBytes, uint16_t count) {
    for (uint32_t i = 0; i < count / 2u; ++i) std::memcpy(destination + i * rowBytes, source + 2 * i * rowBytes, rowBytes);
}

void AverageRows(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t count, int16_t pixelKind) {
    if (pixelKind == 2) {
        for (uint32_t i = 0; i + 1 < count; i += 2) {
            uint32_t va = a[i] | (a[i + 1] << 8), vb = b[i] | (b[i + 1] << 8);
            uint32_t v = 0;
            for (int shift = 0; shift < 15; shift += 5) v |= ((((va >> shift) & 31) + ((vb >> shift) & 31)) / 2) << shift;
            out[i] = uint8_t(v);
            out[i + 1] = uint8_t(v >> 8);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) out[i] = uint8_t((a[i] + b[i]) / 2);
}

int16_t DoubleRows(uint8_t* out, const uint8_t* in, uint16_t n, uint32_t rowBytes, int16_t pixelKind) {
    if (n == 0) return 1;
    for (uint32_t i = 0; i < n; ++i) std::memcpy(out + 2 * i * rowBytes, in + i * rowBytes, rowBytes);
    std::memcpy(out + (2u * n - 1) * rowBytes, in + (n - 1u) * rowBytes, rowBytes);
    for (uint32_t j = 1; j < n; ++j)
        AverageRows(out + (2 * j - 1) * rowBytes, out + (2 * j - 2) * rowBytes, out + 2 * j * rowBytes, rowBytes,
                    pixelKind);
    return 1;
}

namespace {

int16_t cmp_open_files(CompressRun* r) {
    r->outBuffer = static_cast<uint8_t*>(AllocFar(kOutputBufferBytes));
    if (!r->outBuffer) return ERR_NO_MEMORY;
    if (r->direct) {
        r->sourceFile = r->source ? OpenFileMode(r->source, OPEN_READ_MODE, SHARE_DENY_WRITE) : HFILE_ERROR;
        if (r->sourceFile == HFILE_ERROR) return ERR_OPEN_INPUT;
    }
    r->targetFile = r->target ? OpenReplaceFile(r->target) : HFILE_ERROR;
    return r->targetFile == HFILE_ERROR ? int16_t(ERR_CREATE_OUTPUT) : int16_t(1);
}

// The header of a Targa file read straight from disk; leaves the file at the pixels.
int16_t cmp_read_direct_header(CompressRun* r, CompressorSettings& c) {
    CompressedFileHeader& h = r->header;
    uint16_t w = 0, ht = 0;
    const int16_t rc = cmp_open_targa_rows(r->sourceFile, &h, &w, &ht);
    if (rc != 1) return rc;
    r->width = w;
    r->height = ht;
    r->bits = h.bits;
    r->rle = h.typeFlags >= 9;
    c.rowsTopDown = (h.descriptor & 0x20) ? 1 : 0;
    if (r->topFirst) {
        // As the bitmap road delivers them: 24-bit, top row first.
        r->fileBits = h.bits;
        r->fileRowBytes = uint32_t(w) * ((h.bits + 7u) / 8u);
        if (h.bits == 16 || h.bits == 32) r->bits = 24;
        r->fromEnd = c.rowsTopDown == 0;
        c.rowsTopDown = 1;
        const LONG at = _llseek(r->sourceFile, 0, 1);
        if (at < 0) return ERR_READ;
        r->pixelOffset = uint32_t(at);
    }
    return 1;
}

// Sampling and the own format's flags from the request and the source.
void cmp_set_sampling(CompressRun* r, const CompressorSettings& c, uint8_t grey) {
    CodecParameters& p = r->params;
    if (c.request1x1 || grey) {
        p.hSampling[0] = 1;
        r->flags |= OWN_FLAG_1X1;
    } else if (c.request2x2) {
        p.hSampling[0] = p.vSampling[0] = 2;
        r->flags |= OWN_FLAG_2X2;
    }
    if (!grey && !c.ownFormat) {
        p.hSampling[0] = p.vSampling[0] = 1;
        if (c.kind == KIND_V1_JFIF || c.kind == KIND_V1_JTIF) p.hSampling[0] = p.vSampling[0] = 2;
        if (c.kind == KIND_V2_JFIF || c.kind == KIND_V2_JTIF) p.hSampling[0] = 2;
    }
    if (grey) r->flags |= OWN_FLAG_GREY;
    if (r->halfHeight) r->flags |= OWN_FLAG_HALF_HEIGHT;
}

// The own format's header and palette, or the container of the other kinds.
int16_t cmp_write_header(CompressRun* r, const CompressorSettings& c, const uint8_t* palette) {
    CodecParameters& p = r->params;
    if (c.ownFormat) {
        CompressedFileHeader& h = r->header;
        const bool withPalette = !c.noPalette;
        h.colourMapType = withPalette ? 1 : 0;
        uint8_t low = withPalette ? 1 : (r->direct ? (h.typeFlags & 0x0F) : 0);
        h.typeFlags = uint8_t(r->flags | low);
        if (!r->direct) {
            h.mapFirst = h.mapLength = 0;
            h.mapEntrySize = 0;
            h.xOrigin = h.yOrigin = 0;
        }
        h.idLength = 0;
        h.width = r->width;
        h.height = r->storedHeight;
        h.q = uint16_t(c.q);
        p.componentLayout = 0;
        p.container = CONTAINER_OWN;
        return WriteCompressedHeader(r->targetFile, &h, palette);
    }
    if (c.tiffFlag) p.container = CONTAINER_JTIF;
    return 1;
}

// The codec's parameters for the source's pixels.
int16_t cmp_set_params(CompressRun* r, const CompressorSettings& c) {
    CodecParameters& p = r->params;
    p.width = r->width;
    p.height = r->storedHeight;
    p.qFactor = c.q;
    p.writeCallback = WriteCompressedOutput;
    p.markerCallback = nullptr;
    p.memoryBudget = DEFAULT_MEMORY_BUDGET - kOutputBufferBytes;
    p.restartInterval = 0;
    switch (r->bits) {
    case 8:
        p.pixelKind = PIXEL_KIND_GREY;
        p.channelBits[0] = 8;
        p.channelBits[1] = p.channelBits[2] = 0;
        return 1;
    case 16:
        p.channelBits[0] = p.channelBits[1] = p.channelBits[2] = 5;
        p.spareBits[2] = 1;
        return 1;
    case 24:
        return 1;
    case 32:
        p.spareBits[2] = 8;
        return 1;
    default:
        return ERR_FORMAT;
    }
}

// One pass over the run-length rows, keeping where each starts so that they can be
// read bottom row of the file first. Rows past the data's end start at its end.
int16_t cmp_mark_rle_rows(CompressRun* r) {
    r->marks = static_cast<TargaRleMark*>(AllocFar(uint32_t(r->height) * sizeof(TargaRleMark)));
    if (!r->marks) return ERR_NO_MEMORY;
    for (uint32_t j = 0; j < r->height; ++j) {
        GetTargaRleMark(&r->marks[j]);
        ReadTargaRlePixels(r->fileRow, r->width);
    }
    return 1;
}

// The next image row, top first, of a direct Targa source; rows the file no
// longer holds are zero, as the bitmap loader makes them.
int16_t cmp_read_targa_top_first(CompressRun* r, uint8_t* row) {
    if (r->nextRow >= r->height) return ERR_READ;
    const uint32_t fileIndex = r->fromEnd ? uint32_t(r->height - 1 - r->nextRow) : r->nextRow;
    ++r->nextRow;
    uint8_t* raw = r->fileBits == 32 ? r->fileRow : row;
    uint32_t got = 0;
    if (r->rle) {
        if (r->fromEnd && SeekTargaRleMark(&r->marks[fileIndex]) != 1) return ERR_READ;
        got = uint32_t(ReadTargaRlePixels(raw, r->width)) * (r->fileBits / 8u);
    } else {
        const uint64_t at = uint64_t(r->pixelOffset) + uint64_t(fileIndex) * r->fileRowBytes;
        if (r->fromEnd && (at > 0x7FFFFFFFu || _llseek(r->sourceFile, LONG(at), 0) != LONG(at))) return ERR_READ;
        const UINT n = _lread(r->sourceFile, raw, UINT(r->fileRowBytes));
        got = n == UINT(HFILE_ERROR) ? 0 : n;
    }
    if (got < r->fileRowBytes) std::memset(raw + got, 0, r->fileRowBytes - got);
    if (r->fileBits == 16) {
        ConvertPixelFormat(row, r->width, 2, 3);
    } else if (r->fileBits == 32) {
        for (uint32_t x = 0; x < r->width; ++x) std::memcpy(row + 3 * x, raw + 4 * x, 3);
    }
    return 1;
}

// Starts the codec and allocates the strips, the half-height row and the run-length reader.
int16_t cmp_start(CompressRun* r) {
    CodecParameters& p = r->params;
    int16_t rc = StartCompress(&p);
    r->started = true;
    if (rc != 0) return rc;
    uint32_t budget = DEFAULT_MEMORY_BUDGET - kOutputBufferBytes;
    rc = AllocStripBuffers(&r->rowTable, &p, &budget, r->bits, &r->strips, &r->rowsPerStrip);
    if (rc != 0) return rc;
    // Bands always span the whole width: the sources deliver whole rows.
    if (p.bandWidth != r->width) return ERR_NO_MEMORY;
    if (r->halfHeight) {
        r->scratch = static_cast<uint8_t*>(AllocFar(r->rowBytes));
        if (!r->scratch) return ERR_NO_MEMORY;
    }
    if (r->direct && r->topFirst) {
        r->fileRow = static_cast<uint8_t*>(AllocFar(r->fileRowBytes > r->rowBytes ? r->fileRowBytes : r->rowBytes));
        if (!r->fileRow) return ERR_NO_MEMORY;
    }
    if (r->direct && r->rle) {
        if (OpenTargaRleReader(r->sourceFile, int16_t((r->direct && r->topFirst ? r->fileBits : r->bits) / 8)) != 0)
            return ERR_NO_MEMORY;
        r->rleOpen = true;
        if (r->topFirst && r->fromEnd) return cmp_mark_rle_rows(r);
    }
    return 1;
}

// One source row: from the Targa file, or from the shared bitmap.
int16_t cmp_next_row(CompressRun* r, uint8_t* row) {
    if (r->direct && r->topFirst) return cmp_read_targa_top_first(r, row);
    if (r->direct) return cmp_read_targa_row(r->sourceFile, r->rle, row, r->width, r->rowBytes);
    if (ReadSourceRows(row, 1) == 1) return 1;
    return s_src.rowFailure < 0 ? s_src.rowFailure : int16_t(ERR_READ);
}

// The band loop: each band's rows through the row table, then the codec.
int16_t cmp_run_bands(CompressRun* r) {
    CodecParameters& p = r->params;
    CodecRect rect{0, 0, uint16_t(p.bandWidth - 1), uint16_t(p.bandHeight - 1)};
    while (rect.left <= rect.right) {
        // Row by row through the row table: strip rows need not be contiguous.
        for (uint32_t i = 0; i <= uint32_t(rect.bottom - rect.top); ++i) {
            for (int pass = 0; pass < (r->halfHeight ? 2 : 1); ++pass) {
                int16_t rc = cmp_next_row(r, pass == 0 ? r->rowTable[i] : r->scratch);
                if (rc != 1) return rc;
            }
        }
        if (CheckEscapeKey() == 1) return ERR_CANCELLED;
        int16_t rc = CompressStrip(r->rowTable, &rect);
        if (rc != 0) return rc;
        if (CheckEscapeKey() == 1) return ERR_CANCELLED;
    }
    return 1;
}

// The one clean-up path: releases what the run holds and keeps the target only on success.
int16_t cmp_finish(CompressRun* r, int16_t result) {
    if (result != 1 && r->started) EndCodecSession();
    if (r->rleOpen) CloseTargaRleReader();
    if (!r->direct && !r->keepSource) CloseCompressionSource(nullptr);
    if (r->scratch) FreeFar(r->scratch);
    if (r->fileRow) FreeFar(r->fileRow);
    if (r->marks) FreeFar(r->marks);
    if (r->rowTable) FreeStripBuffers(r->rowTable, r->strips, r->rowsPerStrip);
    if (r->outBuffer) FreeFar(r->outBuffer);
    if (r->targetFile != HFILE_ERROR) ReleaseCodecSession();
    if (r->sourceFile != HFILE_ERROR) _lclose(r->sourceFile);
    if (r->targetFile != HFILE_ERROR) result = CloseReplaceFile(r->targetFile, result);
    s_run = nullptr;
    s_src.rowFailure = 0;
    return result;
}

int16_t cmp_run(CompressRun* r, CompressorSettings& c, const uint8_t* palette, uint8_t grey) {
    int16_t rc = cmp_open_files(r);
    if (rc != 1) return rc;
    if (r->direct) {
        rc = cmp_read_direct_header(r, c);
        if (rc != 1) return rc;
    } else {
        r->header.bits = uint8_t(r->bits);
        r->header.descriptor = c.rowsTopDown ? 0x20 : 0;
    }
    ResetCompressParams(&r->params);
    cmp_set_sampling(r, c, grey);
    r->storedHeight = r->halfHeight ? uint16_t(r->height / 2) : r->height;
    r->rowBytes = uint32_t(r->width) * (r->bits / 8u);
    if (r->width == 0 || r->storedHeight == 0 || r->bits < 8 || r->bits > 32 || r->rowBytes >= 65536)
        return ERR_OPEN_INPUT;
    rc = cmp_write_header(r, c, palette);
    if (rc != 1) return rc;
    rc = cmp_set_params(r, c);
    if (rc != 1) return rc;
    rc = cmp_start(r);
    if (rc != 1) return rc;
    return cmp_run_bands(r);
}

}  // namespace

int16_t CompressImage(const char* source, const char* target, const uint8_t* palette, uint16_t width,
                      uint16_t height, uint8_t grey, int16_t keepSource) {
    CodecState& s = *GetCodecState();
    CompressorSettings& c = s.compressor;
    const bool direct = c.sourceKind == PROBE_TARGA;
    // A grey source is always coded as one component (JTIF kinds included).
    if (grey) c.componentCount = 1;
    AdjustQForSource(grey, c.sourceBits, direct);
    // JFIF and JTIF scans are coded top row first.
    if (!c.ownFormat && !direct && s_src.loaded) {
        cmp_set_direction(true);
        c.rowsTopDown = 1;
    }
    CompressRun run{};
    run.source = source;
    run.target = target;
    run.direct = direct;
    run.topFirst = direct && !c.ownFormat && !c.tiffFlag;
    run.halfHeight = c.requestHalfHeight && c.ownFormat;
    run.keepSource = keepSource != 0;
    run.sourceFile = run.targetFile = HFILE_ERROR;
    run.width = width;
    run.height = height;
    run.bits = grey ? 8 : 24;
    s_run = &run;
    s_src.rowFailure = 0;
    return cmp_finish(&run, cmp_run(&run, c, palette, grey));
}

// ---- adapters ----

int16_t LoadTargaSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t,
                        uint8_t* grey) {
    return cmp_load(LoadTargaImage, name, storage, false, false, width, height, grey);
}
int16_t LoadTiffSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t,
                       uint8_t* grey) {
    return cmp_load(LoadTiffImage, name, storage, true, true, width, height, grey);
}
int16_t LoadGifSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t,
                      uint8_t* grey) {
    return cmp_load(LoadGifImage, name, storage, false, false, width, height, grey);
}
int16_t LoadPcxSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t,
                      uint8_t* grey) {
    return cmp_load(LoadPcxImage, name, storage, true, true, width, height, grey);
}
int16_t LoadBmpSource(const char* name, uint16_t* width, uint16_t* height, uint16_t storage, int16_t,
                      uint8_t* grey) {
    int16_t rc = cmp_load(LoadBmpImage, name, storage, true, false, width, height, grey);
    if (rc != 1 && rc != ERR_TOO_FEW_BITS && storage == STORAGE_DIRECT) rc = cmp_load(LoadBmpImage, name, STORAGE_MEMORY, true, false, width, height, grey);
    return rc;
}

// ---- front ends ----

namespace {

typedef int16_t (*SourceAdapter)(const char*, uint16_t*, uint16_t*, uint16_t, int16_t, uint8_t*);

// Whether a JFIF scan can be coded from the Targa's file without a bitmap: true-colour
// pixels of 16, 24 or 32 bits, which the direct rows widen to 24 as the bitmap road does.
bool cmp_targa_direct_top_first(const char* source, uint16_t bits) {
    if (bits != 16 && bits != 24 && bits != 32) return false;
    const HFILE f = OpenFileMode(source, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (f == HFILE_ERROR) return false;
    TargaHeader t;
    const bool ok = ReadTargaHeader(f, &t) == 1 && (t.imageType == 2 || t.imageType == 10) && t.depth == bits;
    _lclose(f);
    return ok;
}

// The front ends return 1 or a negative code: an adapter's 0 is a source the reader refused.
int16_t cmp_failure(int16_t rc) { return rc == 0 ? int16_t(ERR_FORMAT) : rc; }

int16_t cmp_front_end(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                      int16_t savePalette, int16_t probeCode, SourceAdapter adapter, uint16_t storage,
                      int16_t topFirst) {
    int16_t rc = SetCompressionKind(kind, qFactor, savePalette);
    if (rc <= 0) return cmp_failure(rc);
    CompressorSettings& c = GetCodecState()->compressor;
    if (ProbeImageFile(source) != probeCode) return ERR_FORMAT;
    c.sourceKind = probeCode == PROBE_BMP ? int16_t(PROBE_GIF) : probeCode;
    uint16_t w = 0, h = 0;
    uint8_t grey = 0;
    rc = adapter(source, &w, &h, storage, 2, &grey);
    if (rc <= 0) return cmp_failure(rc);
    if (grey) c.noPalette = 1;
    uint8_t palette[OWN_PALETTE_BYTES] = {};
    if (!c.noPalette) {
        rc = BuildSourcePalette(palette);
        if (rc < 0) {
            CloseCompressionSource(nullptr);
            return rc;
        }
    }
    // JFIF scans always run top row first: other programs know no other order.
    if (!c.ownFormat && !c.tiffFlag) {
        topFirst = 1;
        cmp_set_direction(true);
    }
    c.rowsTopDown = topFirst;
    return CompressImage(source, target, palette, w, h, grey, 0);
}

}  // namespace

int16_t CompressPcxFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                        int16_t savePalette) {
    return cmp_front_end(source, target, kind, qFactor, savePalette, PROBE_PCX, LoadPcxSource, STORAGE_MEMORY, 1);
}

int16_t CompressBmpFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                        int16_t savePalette) {
    return cmp_front_end(source, target, kind, qFactor, savePalette, PROBE_BMP, LoadBmpSource, STORAGE_DIRECT, 0);
}

int16_t CompressTiffFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                         int16_t savePalette) {
    return cmp_front_end(source, target, kind, qFactor, savePalette, PROBE_TIFF, LoadTiffSource,
                         STORAGE_TEMP_FILE, 1);
}

int16_t CompressGifFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                        int16_t savePalette) {
    return cmp_front_end(source, target, kind, qFactor, savePalette, PROBE_GIF, LoadGifSource, STORAGE_MEMORY, 0);
}

int16_t CompressTargaFile(const char* source, const char* target, CompressedKind kind, int16_t qFactor,
                          int16_t savePalette, int16_t) {
    int16_t rc = SetCompressionKind(kind, qFactor, savePalette);
    if (rc <= 0) return cmp_failure(rc);
    CodecState& s = *GetCodecState();
    CompressorSettings& c = s.compressor;
    if (ProbeImageFile(source) != PROBE_TARGA) return ERR_FORMAT;
    c.sourceKind = PROBE_TARGA;
    uint8_t palette[OWN_PALETTE_BYTES] = {};
    uint16_t w = s.probe.imageWidth, h = s.probe.imageHeight;
    uint8_t grey = 0;
    // A deep true-colour Targa is read straight from its file in every kind (JFIF
    // rows top first, from the file's end when it holds them bottom first); others
    // go through a bitmap.
    const bool jfif = !c.ownFormat && !c.tiffFlag;
    if (s.probe.probeBits == 8 || (jfif && !cmp_targa_direct_top_first(source, s.probe.probeBits))) {
        rc = LoadTargaSource(source, &w, &h, STORAGE_MEMORY, 2, &grey);
        if (rc <= 0) return cmp_failure(rc);
        c.sourceKind = PROBE_TIFF;  // rows from the shared bitmap
        if (grey) c.noPalette = 1;
        if (!c.noPalette) {
            rc = BuildSourcePalette(palette);
            if (rc < 0) {
                CloseCompressionSource(nullptr);
                return rc;
            }
        }
        c.rowsTopDown = jfif ? 1 : 0;
        if (jfif) cmp_set_direction(true);
    } else {
        c.sourceBits = int16_t(s.probe.probeBits);
        if (!c.noPalette && !jfif) {   // JFIF files carry no palette
            rc = BuildTargaPalette(source, palette);
            if (rc <= 0) return cmp_failure(rc);
        }
    }
    return CompressImage(source, target, palette, w, h, grey, 0);
}
