// Decompression driver: reads the own format's header (JFIF and JTIF headers
// are read by the run), decodes band after band into strip buffers, rebuilds
// half-height files to full height and hands the rows to one sink: a Targa
// file, a 24-bit or 8-bit palette bitmap, or a row stream.
#include "codec/decompress.h"

#include <cstring>

#include "codec/compress.h"
#include "codec/decoder.h"
#include "codec/fixedpal.h"
#include "codec/ownformat.h"
#include "codec/strips.h"
#include "imagelib/bitmap.h"
#include "imagelib/bytes.h"
#include "imagelib/fileio.h"
#include "imagelib/palette.h"
#include "imagelib/probe.h"
#include "imagelib/resize.h"

namespace {

constexpr uint16_t kPieceSize = 65504;
constexpr uint32_t kWorkBlock = 51200;
constexpr uint32_t kChunkBytes = 20000;
constexpr uint16_t kTargaHeaderBytes = 18;
constexpr uint32_t kJfifLookBytes = 1000;

enum Sink { SINK_TARGA, SINK_RGB_BITMAP, SINK_PALETTE_BITMAP, SINK_STREAM };

// Everything one call holds, so that the clean-up can release it on every path.
struct Call {
    HFILE input = HFILE_ERROR;
    HFILE output = HFILE_ERROR;
    const char* outputName = nullptr;
    uint8_t* work = nullptr;
    uint32_t workSize = 0;
    uint8_t* piece = nullptr;
    uint8_t* indexRow = nullptr;
    uint8_t** rows = nullptr;
    uint16_t stripCount = 0, rowsPerStrip = 0;
    bool runStarted = false;
    int32_t stream = 0;
    StreamWriteCallback write = nullptr;
    BitmapHandle* bitmap = nullptr;
    Sink sink = SINK_TARGA;
    int16_t streamBits = 24;
    uint16_t width = 0;
    uint32_t rowBytes = 0;
    int16_t pixelKind = 0;          // 2: 5-5-5 pixels for the averages
    int32_t nextBitmapRow = 0;      // bitmap sinks fill from the last row up
    int32_t fileSize = 0;
    int32_t filePos = 0;
    uint16_t xOrigin = 0, yOrigin = 0;
    uint8_t descriptor = 0;
    uint8_t palette[768] = {};
    uint8_t quant[3][64] = {};
    bool line = false;              // the viewer's line callback takes the rows
    bool lineDither = false;        // dither buffers open for it
    uint8_t* columnRepeats = nullptr;
    uint8_t* rowRepeats = nullptr;
};

Call* s_call = nullptr;
uint32_t s_firstPiece = 0;

struct PaletteOutput {
    int16_t type = 6;
    int16_t mode = 0;
    int16_t rowOrder = 1;
    int16_t noLookup = 1;
};
PaletteOutput s_paletteOutput;

// Rows first + i x stride, i < n, to the sink.
int16_t dfl_emit(Call& c, const uint8_t* first, uint32_t stride, uint32_t n) {
    const bool packed = stride == c.rowBytes;
    switch (c.sink) {
    case SINK_TARGA:
        if (packed) {
            // one write per run of rows that fits a 16-bit count
            const uint32_t perWrite = 65535 / c.rowBytes ? 65535 / c.rowBytes : 1;
            for (uint32_t i = 0; i < n; i += perWrite) {
                uint32_t k = n - i < perWrite ? n - i : perWrite, bytes = k * c.rowBytes;
                if (_lwrite(c.output, first + i * stride, bytes) != bytes) return ERR_WRITE;
            }
        } else {
            for (uint32_t i = 0; i < n; ++i)
                if (_lwrite(c.output, first + i * stride, c.rowBytes) != c.rowBytes) return ERR_WRITE;
        }
        return 0;
    case SINK_RGB_BITMAP:
    case SINK_PALETTE_BITMAP:
        for (uint32_t i = 0; i < n; ++i) {
            if (c.nextBitmapRow < 0) return 0;   // a rebuilt file never passes its height
            const uint8_t* row = first + i * stride;
            uint16_t bytes = uint16_t(c.rowBytes);
            if (c.sink == SINK_PALETTE_BITMAP) {
                WritePaletteRows(row, c.width, 1, c.indexRow);
                row = c.indexRow;
                bytes = c.width;
            }
            int32_t rc = PutBitmapRow(c.bitmap, row, int16_t(c.nextBitmapRow), bytes);
            if (rc < 1) return int16_t(rc < 0 ? rc : ERR_WRITE);
            --c.nextBitmapRow;
        }
        return 0;
    case SINK_STREAM:
        for (uint32_t i = 0; i < n;) {
            uint32_t k = packed ? (n - i > 0x7FFF ? 0x7FFF : n - i) : 1;
            if (c.write(c.stream, first + i * stride, int16_t(k), c.streamBits) < 1) return ERR_WRITE;
            i += k;
        }
        return 0;
    }
    return 0;
}

// The rows of one strip, with the half-height rebuild when the file asks for it.
int16_t dfl_strip(Call& c, uint8_t** rows, uint16_t n, bool lastOfImage) {
    CodecState* s = GetCodecState();
    bool contiguous = !s->strips.blockPerRow;
    for (uint16_t i = 1; i < n && contiguous; ++i) contiguous = rows[i] == rows[0] + i * c.rowBytes;
    if (!s->file.halfHeight) {
        if (contiguous) return dfl_emit(c, rows[0], c.rowBytes, n);
        for (uint16_t i = 0; i < n; ++i) {
            int16_t rc = dfl_emit(c, rows[i], c.rowBytes, 1);
            if (rc != 0) return rc;
        }
        return 0;
    }
    if (contiguous) {
        // Chunks of stored rows doubled in the work block; no average across chunks.
        uint32_t chunk = kChunkBytes / c.rowBytes;
        if (chunk == 0) chunk = 1;
        for (uint32_t at = 0; at < n; at += chunk) {
            uint32_t k = n - at < chunk ? n - at : chunk;
            const uint8_t* in = rows[0] + at * c.rowBytes;
            DoubleRows(c.work, in, uint16_t(k), c.rowBytes, c.pixelKind);
            int16_t rc = dfl_emit(c, c.work, c.rowBytes, 2 * k);
            if (rc != 0) return rc;
        }
        return 0;
    }
    // A block per row: averages run across strips through the saved row.
    uint8_t* saved = c.work;
    uint8_t* mean = c.work + c.rowBytes;
    for (uint16_t i = 0; i < n; ++i) {
        int16_t rc;
        if (i == 0 && s->file.savedRow) {
            AverageRows(mean, saved, rows[0], c.rowBytes, c.pixelKind);
            if ((rc = dfl_emit(c, mean, c.rowBytes, 1)) != 0) return rc;
        }
        s->file.savedRow = 1;
        if ((rc = dfl_emit(c, rows[i], c.rowBytes, 1)) != 0) return rc;
        if (i + 1 < n) {
            AverageRows(mean, rows[i], rows[i + 1], c.rowBytes, c.pixelKind);
            rc = dfl_emit(c, mean, c.rowBytes, 1);
        } else if (lastOfImage) {
            rc = dfl_emit(c, rows[i], c.rowBytes, 1);
        } else {
            CopyBytes(saved, rows[i], c.rowBytes);
            rc = 0;
        }
        if (rc != 0) return rc;
    }
    return 0;
}

int16_t dfl_read_exact(HFILE file, void* buffer, uint32_t n) {
    return _lread(file, buffer, n) == n ? 0 : ERR_READ;
}

// Own format: the header after the magic, the palette, and the parameters
// and tables the header implies.
int16_t dfl_own_header(Call& c, CodecParameters* p) {
    CodecState* s = GetCodecState();
    DecodeFileWords& f = s->file;
    uint8_t bytes[OWN_HEADER_BYTES];
    std::memcpy(bytes, "VORN", 4);
    if (dfl_read_exact(c.input, bytes + 4, OWN_HEADER_BYTES - 4) != 0) return ERR_READ;
    CompressedFileHeader h;
    if (DecodeCompressedHeader(bytes, OWN_HEADER_BYTES, &h) != 1) return ERR_FORMAT;
    c.filePos = OWN_HEADER_BYTES;
    c.xOrigin = h.xOrigin;
    c.yOrigin = h.yOrigin;
    c.descriptor = h.descriptor;
    f.rowsTopDown = (h.descriptor & 0x30) > 0x10 ? 1 : 0;
    if (h.colourMapType == 1) {
        f.hasPalette = 1;
        if (dfl_read_exact(c.input, c.palette, OWN_PALETTE_BYTES) != 0) return ERR_READ;
        c.filePos += OWN_PALETTE_BYTES;
    }
    const int16_t target = f.targetBits;
    if (f.want24Bits || (f.outputKind >= OUTPUT_KIND_PCX && f.outputKind <= OUTPUT_KIND_BMP && target > 8))
        f.hasPalette = 0;
    if (h.typeFlags & OWN_FLAG_HALF_HEIGHT) f.halfHeight = 1;
    if (h.typeFlags & OWN_FLAG_GREY) f.componentCount = 1;
    if (h.typeFlags & OWN_FLAG_1X1) p->hSampling[0] = 1;
    if (h.typeFlags & OWN_FLAG_2X2) {
        p->hSampling[0] = p->vSampling[0] = 2;
        f.sampling2x2 = 1;
    }
    if (f.componentCount == 1) {
        p->hSampling[0] = p->vSampling[0] = 1;
        f.sampling2x2 = 0;
    }
    p->qFactor = int16_t(h.q);
    p->componentLayout = 0;
    p->container = CONTAINER_OWN;
    p->width = h.width;
    p->height = h.height;
    const uint8_t* const* quant;
    const uint8_t* const* dc;
    const uint8_t* const* ac;
    int16_t rc = GetLayoutTableSet(0, &quant, &dc, &ac);
    if (rc != 0) return rc;
    for (int k = 0; k < 3; ++k) {
        rc = ScaleQuantTable(quant[k], h.q, c.quant[k]);
        if (rc != 0) return rc;
        p->quantTables[k] = c.quant[k];
        p->dcTables[k] = dc[k];
        p->acTables[k] = ac[k];
    }
    return 0;
}

// JFIF: the row order, the start-of-image marker and the APP0 thumbnail rule.
int16_t dfl_jfif_header(Call& c) {
    DecodeFileWords& f = GetCodecState()->file;
    if (GetJpegProbeComponents() == 1) f.componentCount = 1;
    uint8_t head[kJfifLookBytes];
    UINT got = _lread(c.input, head, kJfifLookBytes);
    if (got == UINT(HFILE_ERROR)) return ERR_READ;
    auto at = [&](uint32_t i) { return i < got ? int(head[i]) : -1; };
    f.rowsTopDown = 0;
    if (at(51) == '1') f.rowsTopDown = 1;
    if (!(at(24) == 'V' && at(25) == 'O' && at(26) == 'R' && at(27) == 'N')) f.rowsTopDown = 1;
    int32_t soi = -1;
    for (uint32_t i = 0; i < kJfifLookBytes - 1 && soi < 0; ++i)
        if (at(i) == 0xFF && at(i + 1) == 0xD8 && at(i + 2) == 0xFF) soi = int32_t(i);
    if (soi < 0) return ERR_FORMAT;   // no start of image in the first bytes
    if (_llseek(c.input, soi, 0) != soi) return ERR_READ;
    c.filePos = soi;
    const uint32_t i = uint32_t(soi);
    if (at(i + 3) == 0xE0 && at(i + 18) > 0 && at(i + 19) > 0 && at(i + 4) == 0 && at(i + 5) >= 0 && at(i + 5) < 100)
        s_firstPiece = uint32_t(at(i + 5)) + 4;
    return 0;
}

// Repeat counts of n source pixels (rows) that add up to exactly total: the excess
// is taken from the right end, a shortfall added to the last entry. false when an
// entry would not fit its byte.
bool dfl_fit_repeats(uint8_t* counts, const uint16_t* wide, uint32_t n, uint32_t total) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += wide[i];
    uint32_t last = n ? wide[n - 1] : 0;
    if (sum < total) last += total - sum;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = i + 1 == n ? last : wide[i];
        if (v > 255) return false;
        counts[i] = uint8_t(v);
    }
    for (uint32_t i = n, excess = sum > total ? sum - total : 0; i-- > 0 && excess > 0;) {
        const uint32_t take = counts[i] < excess ? counts[i] : excess;
        counts[i] = uint8_t(counts[i] - take);
        excess -= take;
    }
    return true;
}

// The viewer's scaled output: column and row repeat tables for the bitmap's size.
// 1 at size or scaled, 0 when a scale does not fit the byte tables (the bitmap then
// takes the image's own size), or ERR_NO_MEMORY.
int16_t dfl_line_scaling(Call& c, BitmapHandle* bitmap, uint16_t width, uint32_t storedHeight) {
    DecodeFileWords& f = GetCodecState()->file;
    DecoderSettings& ds = *GetDecoderSettings();
    const uint32_t H = storedHeight, fullHeight = f.halfHeight ? 2 * H : H;
    ds.scaleMode = SCALE_MODE_AT_SIZE;
    ds.columnRepeats = ds.rowRepeats = nullptr;
    if (uint32_t(bitmap->width) == width && uint32_t(bitmap->height) == fullHeight && !f.halfHeight) return 1;
    c.columnRepeats = static_cast<uint8_t*>(AllocFar(((uint32_t(width) >> 5) + 1) * 32));
    c.rowRepeats = static_cast<uint8_t*>(AllocFar(((H >> 4) + 1) * 16));
    auto* wide = static_cast<uint16_t*>(AllocFar(((width > H ? width : H) + 1) * sizeof(uint16_t)));
    if (!c.columnRepeats || !c.rowRepeats || !wide) {
        if (wide) FreeFar(wide);
        return ERR_NO_MEMORY;
    }
    std::memset(c.columnRepeats, 0, ((uint32_t(width) >> 5) + 1) * 32);
    std::memset(c.rowRepeats, 0, ((H >> 4) + 1) * 16);
    uint8_t spreadX[256], spreadY[256];
    int16_t stepX = 0, stepY = 0;
    ComputeResizeSteps(bitmap->width, bitmap->height, int16_t(width), int16_t(fullHeight), spreadX, spreadY, &stepX,
                       &stepY);
    for (uint32_t i = 0; i < width; ++i) wide[i] = uint16_t(stepX + spreadX[i & 255]);
    bool fits = dfl_fit_repeats(c.columnRepeats, wide, width, uint32_t(bitmap->width));
    for (uint32_t i = 0; i < H; ++i)
        wide[i] = f.halfHeight ? uint16_t(2 * stepY + spreadY[(2 * i) & 255] + spreadY[(2 * i + 1) & 255])
                               : uint16_t(stepY + spreadY[i & 255]);
    fits = fits && dfl_fit_repeats(c.rowRepeats, wide, H, uint32_t(bitmap->height));
    FreeFar(wide);
    if (!fits) {
        // The image's own size instead; a half-height file still needs its rows doubled.
        FreeFar(c.columnRepeats);
        FreeFar(c.rowRepeats);
        c.columnRepeats = c.rowRepeats = nullptr;
        const bool again = f.halfHeight && (bitmap->width != int16_t(width) || bitmap->height != int16_t(fullHeight));
        bitmap->width = int16_t(width);
        bitmap->height = int16_t(fullHeight);
        bitmap->rowBytes = ComputeRowBytes(bitmap->width, bitmap->bitsPerPixel);
        return again ? dfl_line_scaling(c, bitmap, width, storedHeight) : int16_t(0);
    }
    ds.columnRepeats = c.columnRepeats;
    ds.rowRepeats = c.rowRepeats;
    // Mode 2 writes each stored row at most once; a row repeated (a shortfall
    // added to the last entry, or a taller bitmap) needs the row-by-row mode 3.
    bool single = true;
    for (uint32_t i = 0; i < H && single; ++i) single = c.rowRepeats[i] <= 1;
    ds.scaleMode = H >= uint32_t(bitmap->height) && single ? SCALE_MODE_MCU_ROWS : SCALE_MODE_REPEAT_ROWS;
    f.rgbByteOrder = 0;   // the decoder swaps red and blue itself when scaling
    return 1;
}

// Pixel format asked of the decoder, from the bytes per pixel wanted.
int16_t dfl_pixel_format(CodecParameters* p) {
    const DecodeFileWords& f = GetCodecState()->file;
    for (int k = 0; k < 4; ++k) p->channelBits[k] = p->spareBits[k] = 0;
    int16_t bytes = f.pixelBytes;
    if (f.componentCount == 1 && f.outputKind == OUTPUT_KIND_TIFF && f.targetBits == 8) bytes = 1;
    switch (bytes) {
    case 1:
        p->pixelKind = PIXEL_KIND_GREY;
        p->channelBits[0] = 8;
        return 0;
    case 2:
        p->pixelKind = PIXEL_KIND_COLOUR;
        p->channelBits[0] = p->channelBits[1] = p->channelBits[2] = 5;
        p->spareBits[2] = 1;
        return 0;
    case 3:
    case 4:
        p->pixelKind = PIXEL_KIND_COLOUR;
        p->channelBits[0] = p->channelBits[1] = p->channelBits[2] = 8;
        if (bytes == 4) p->spareBits[2] = 8;
        return 0;
    default:
        return ERR_FORMAT;
    }
}

// The 18-byte Targa header, field by field.
int16_t dfl_targa_header(Call& c, uint16_t width, uint16_t height, uint8_t bits, uint16_t xOrigin, uint16_t yOrigin,
                         uint8_t descriptor) {
    uint8_t h[kTargaHeaderBytes] = {0, 0, 2};
    store_u16le(h + 8, xOrigin);
    store_u16le(h + 10, yOrigin);
    store_u16le(h + 12, width);
    store_u16le(h + 14, height);
    h[16] = bits;
    h[17] = descriptor;
    return _lwrite(c.output, h, kTargaHeaderBytes) == kTargaHeaderBytes ? 0 : ERR_WRITE;
}

// The viewer's path: the decoder scales, dithers and hands every MCU row to the
// line callback from inside DecompressStrip; nothing else is written.
int16_t dfl_run_lines(Call& c, CodecParameters& p, BitmapHandle* bitmap, uint32_t budget, uint16_t bits) {
    CodecState* s = GetCodecState();
    DecodeFileWords& f = s->file;
    DecoderSettings& ds = *GetDecoderSettings();
    if (bitmap == nullptr || ds.lineCallback == nullptr) return ERR_BAD_REQUEST;
    if (p.width == 0 || p.height == 0 || bitmap->width < 1 || bitmap->height < 1) return ERR_FORMAT;
    // The callback takes whole rows: a band row decoded in several groups (an image
    // wider than the widest group) would hand it pieces.
    if (uint32_t(s->geometry.groupWidth) < uint32_t(p.bandWidth)) return ERR_UNSUPPORTED;
    int16_t rc = dfl_line_scaling(c, bitmap, p.width, p.height);
    if (rc < 0) return rc;
    // Strip rows hold the wider of image and bitmap; Y/Cb/Cr triplets when dithering.
    const bool dither = f.pixelBytes == 1;
    CodecParameters sized = p;
    if (uint32_t(bitmap->width) > sized.bandWidth) sized.bandWidth = uint16_t(bitmap->width);
    rc = AllocStripBuffers(&c.rows, &sized, &budget, dither ? 24 : bits, &c.stripCount, &c.rowsPerStrip);
    if (rc != 0) return rc;
    if (dither) {
        s->strips.ditherToFixedPalette = 1;
        c.lineDither = true;
        rc = OpenDitherBuffers(int32_t(bitmap->width) * 3);
        if (rc < 0) return rc;
    }
    bitmap->rowOrder = f.rowsTopDown ? ROW_ORDER_TOP_DOWN : ROW_ORDER_BOTTOM_UP;
    CodecRect band{0, 0, uint16_t(p.bandWidth - 1), uint16_t(p.bandHeight - 1)};
    do {
        rc = DecompressStrip(c.rows, &band);
        if (rc != 0) return rc;
    } while (band.left <= band.right);
    return 0;
}

// The output depths the front end asked for (0: not that kind of target).
struct Targets {
    int16_t tiffBits, pcxBits, bmpBits;
};

// Opens the input (past the own format's magic), the Targa output when the run
// writes one, and the input piece.
int16_t dfl_open(Call& c, const char* inputName, const char* outputName, const Targets& t, uint32_t* budget) {
    DecodeFileWords& f = GetCodecState()->file;
    if (SetDefaultMemoryBudget(budget) != 0) return ERR_NO_MEMORY;
    c.input = OpenFileMode(inputName, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (c.input == HFILE_ERROR) return ERR_OPEN_INPUT;
    c.fileSize = _llseek(c.input, 0, 2);
    _llseek(c.input, 0, 0);
    if (f.ownFormatFile) {
        uint8_t magic[4];
        if (dfl_read_exact(c.input, magic, 4) != 0) return ERR_READ;
    }
    if (t.tiffBits == 0 && t.pcxBits == 0 && t.bmpBits == 0 && outputName != nullptr) {
        c.output = OpenReplaceFile(outputName);
        if (c.output == HFILE_ERROR) return ERR_CREATE_OUTPUT;
        c.outputName = outputName;
    }
    f.inputPieceSize = *budget / 4 < kPieceSize ? *budget / 4 : kPieceSize;
    c.piece = static_cast<uint8_t*>(AllocAlignedBlock(uint16_t(f.inputPieceSize)));
    if (c.piece == nullptr) return ERR_NO_MEMORY;
    f.inputPiece = c.piece;
    return 0;
}

// The container's header into the parameters; *bits the pixel bits they give.
int16_t dfl_read_header(Call& c, CodecParameters* p, uint32_t* budget, uint16_t* bits) {
    DecodeFileWords& f = GetCodecState()->file;
    ResetDecompressParams(p);
    p->readCallback = ReadCompressedChunk;
    p->reservedValue = 0;
    *budget -= f.inputPieceSize;
    p->memoryBudget = *budget;
    f.hasPalette = 0;
    s_firstPiece = 0;
    int16_t rc = 0;
    if (f.ownFormatFile) {
        rc = dfl_own_header(c, p);
    } else if (!f.jtifFile) {
        rc = dfl_jfif_header(c);
    }
    if (rc != 0) return rc;
    if (c.line) {
        f.hasPalette = 0;   // the viewer shows colours, never the file's map
        // One MCU row (of up to 16 rows) a band, so rows reach the window as they decode.
        const uint32_t W = f.ownFormatFile ? p->width : GetCodecState()->probe.imageWidth;
        const uint32_t perRow = uint32_t(W ? W : 1) * 3;
        p->memoryBudget = perRow * 16 < *budget ? perRow * 16 : *budget;
    }
    if (f.jtifFile) {
        p->container = CONTAINER_JTIF;
        f.jtifFile = 0;
    } else if (!f.ownFormatFile) {
        p->container = CONTAINER_JFIF;
    }
    rc = dfl_pixel_format(p);
    if (rc != 0) return rc;
    *bits = 0;
    for (int k = 0; k < 3; ++k) *bits = uint16_t(*bits + p->channelBits[k] + p->spareBits[k]);
    return 0;
}

// Starts the run: the strips, the half-height work block, the Targa header and the grey palette.
int16_t dfl_start(Call& c, CodecParameters* p, uint32_t* budget, uint16_t bits, const Targets& t,
                  uint32_t* fullHeight) {
    DecodeFileWords& f = GetCodecState()->file;
    c.runStarted = true;
    int16_t rc = StartDecompress(p);
    if (rc != 0) return rc;
    f.sampling1x1 = p->hSampling[0] == 1 && p->vSampling[0] == 1;
    f.sampling2x2 = p->hSampling[0] == 2 && p->vSampling[0] == 2;
    f.sampling4x1 = p->hSampling[0] == 4 && p->vSampling[0] == 1;

    const uint16_t width = p->width;
    *fullHeight = f.halfHeight ? uint32_t(p->height) * 2 : p->height;
    c.width = width;
    c.rowBytes = uint32_t(width) * (bits / 8);
    c.pixelKind = bits == 16 ? 2 : 0;
    if (f.halfHeight) {
        // The doubled chunk, or a saved row and an average, must fit.
        c.workSize = 2 * c.rowBytes > kWorkBlock ? 2 * c.rowBytes : kWorkBlock;
        c.work = static_cast<uint8_t*>(AllocFar(c.workSize));
        if (c.work == nullptr) return ERR_NO_MEMORY;
    }
    if (p->bandWidth != width) return ERR_NO_MEMORY;   // the bands must span the width
    if (c.line) return dfl_run_lines(c, *p, c.bitmap, *budget, bits);
    rc = AllocStripBuffers(&c.rows, p, budget, bits, &c.stripCount, &c.rowsPerStrip);
    if (rc != 0) return rc;

    if (c.output != HFILE_ERROR) {
        const uint8_t descriptor = f.rowsTopDown ? 0x20 : c.descriptor;
        const uint16_t xo = c.xOrigin, yo = c.yOrigin;
        if (*fullHeight > 0xFFFF) return ERR_FORMAT;
        rc = dfl_targa_header(c, width, uint16_t(*fullHeight), uint8_t(f.pixelBytes * 8), xo, yo, descriptor);
        if (rc != 0) return rc;
    }
    if (f.componentCount == 1) {
        for (int i = 0; i < 256; ++i) c.palette[3 * i] = c.palette[3 * i + 1] = c.palette[3 * i + 2] = uint8_t(i);
        f.hasPalette = 1;
        if (f.want24Bits || t.pcxBits > 8 || t.tiffBits > 8 || t.bmpBits > 8) f.hasPalette = 0;
    }
    return 0;
}

// Chooses the sink for the rows after the first band: a bitmap, a stream or the Targa file.
int16_t dfl_set_sink(Call& c, const CodecParameters& p, uint32_t fullHeight, const Targets& t, const char* outputName,
                     BitmapHandle* bitmap, StreamOpenCallback open, bool* streamOpened) {
    DecodeFileWords& f = GetCodecState()->file;
    const uint16_t width = p.width;
    int16_t rc;
    if (f.throughBitmap && bitmap == nullptr) return ERR_BAD_REQUEST;
    // Bitmaps and the stream writers take 16-bit signed sizes.
    if (f.throughBitmap && (width > INT16_MAX || fullHeight > INT16_MAX)) return ERR_IMAGE_SIZE;
    const bool palettedTarget = t.tiffBits == 0 || (t.tiffBits == 8 && f.componentCount != 1);
    if (f.throughBitmap && f.hasPalette && palettedTarget) {
        if (bitmap->flags & BITMAP_HAS_STORAGE) FreeBitmap(bitmap);
        if (CheckBitmapGeometry(width, int32_t(fullHeight), 8) != 1) return ERR_IMAGE_SIZE;
        InitBitmapHandle(bitmap, int16_t(width), int16_t(fullHeight), 8);
        rc = AllocateBitmap(bitmap, STORAGE_MEMORY);
        if (rc != 1) return rc < 0 ? rc : int16_t(ERR_NO_MEMORY);
        LockBitmap(bitmap);
        f.bitmapFilled = 1;
        SetPaletteFromTriplets(bitmap, c.palette);
        c.sink = SINK_PALETTE_BITMAP;
        c.indexRow = static_cast<uint8_t*>(AllocFar(width ? width : 1));
        if (c.indexRow == nullptr) return ERR_NO_MEMORY;
        BeginPaletteOutput(c.palette, f.componentCount == 1 ? 11 : 6, 0, 0, 0, f.rowsTopDown ? -1 : 1);
    } else if (f.throughBitmap && !f.hasPalette && t.tiffBits <= 8 && t.bmpBits != 24 && t.pcxBits != 24) {
        if (!(bitmap->flags & BITMAP_HAS_STORAGE)) {
            if (CheckBitmapGeometry(width, int32_t(fullHeight), 24) != 1) return ERR_IMAGE_SIZE;
            InitBitmapHandle(bitmap, int16_t(width), int16_t(fullHeight), 24);
            rc = AllocateBitmap(bitmap, STORAGE_MEMORY);
            if (rc != 1) return rc < 0 ? rc : int16_t(ERR_NO_MEMORY);
            LockBitmap(bitmap);
            bitmap->colorOrder = COLOR_ORDER_BGR;
            f.bitmapFilled = 1;
        } else if (bitmap->bitsPerPixel != 24 || bitmap->width < int16_t(width) ||
                   bitmap->height < int16_t(fullHeight)) {
            return ERR_RANGE;
        }
        c.sink = SINK_RGB_BITMAP;
    } else if (f.throughBitmap && !f.hasPalette && (t.bmpBits == 24 || t.pcxBits == 24)) {
        if (open == nullptr) return ERR_BAD_REQUEST;
        c.stream = open(outputName, int16_t(width), int16_t(fullHeight), 24, nullptr, 1);
        if (c.stream < 1) return ERR_CREATE_OUTPUT;
        *streamOpened = true;
        c.streamBits = 24;
        c.sink = SINK_STREAM;
    } else if (f.throughBitmap &&
               ((!f.hasPalette && t.tiffBits >= 16) || (f.componentCount == 1 && t.tiffBits == 8))) {
        if (open == nullptr) return ERR_BAD_REQUEST;
        c.stream = open(outputName, int16_t(width), int16_t(fullHeight), t.tiffBits, c.palette, f.rowsTopDown ? 1 : -1);
        if (c.stream < 1) return ERR_CREATE_OUTPUT;
        *streamOpened = true;
        f.hasPalette = 0;
        c.streamBits = t.tiffBits;
        c.sink = SINK_STREAM;
    } else if (!f.throughBitmap) {
        if (c.output == HFILE_ERROR) return ERR_BAD_REQUEST;
        c.sink = SINK_TARGA;
    } else {
        return ERR_BAD_REQUEST;
    }
    if (c.sink == SINK_RGB_BITMAP || c.sink == SINK_PALETTE_BITMAP) c.nextBitmapRow = int32_t(fullHeight) - 1;
    return 0;
}

// The band loop: each band's rows a strip at a time to the sink, then the next band.
int16_t dfl_bands(Call& c, const CodecParameters& p, CodecRect* band) {
    DecodeFileWords& f = GetCodecState()->file;
    while (band->left <= band->right) {
        const uint32_t bandRows = uint32_t(band->bottom) - band->top + 1;
        const bool lastBand = f.rowsProduced >= p.height;
        for (uint32_t at = 0; at < bandRows; at += c.rowsPerStrip) {
            uint32_t n = bandRows - at < c.rowsPerStrip ? bandRows - at : c.rowsPerStrip;
            int16_t rc = dfl_strip(c, c.rows + at, uint16_t(n), lastBand && at + n == bandRows);
            if (rc != 0) return rc;
        }
        if (CheckEscapeKey()) return ERR_CANCELLED;
        int16_t rc = DecompressStrip(c.rows, band);
        if (rc != 0) return rc;
        if (CheckEscapeKey()) return ERR_CANCELLED;
    }
    return 0;
}

int16_t dfl_run(Call& c, const char* inputName, const char* outputName, BitmapHandle* bitmap, StreamOpenCallback open,
                bool* streamOpened) {
    CodecState* s = GetCodecState();
    DecodeFileWords& f = s->file;
    const Targets t{int16_t(f.outputKind == OUTPUT_KIND_TIFF ? f.targetBits : 0),
                    int16_t(f.outputKind == OUTPUT_KIND_PCX ? f.targetBits : 0),
                    int16_t(f.outputKind == OUTPUT_KIND_BMP ? f.targetBits : 0)};
    c.line = f.throughBitmap && f.handleHadStorage == 2;
    if (!c.line) f.rgbByteOrder = t.tiffBits > 8 ? 1 : 0;
    s->strips.useLineDecoder = c.line ? 1 : 0;
    s->strips.ditherToFixedPalette = 0;
    s->strips.bmp24Output = t.bmpBits == 24 ? 1 : 0;

    uint32_t budget = 0;
    int16_t rc = dfl_open(c, inputName, outputName, t, &budget);
    if (rc != 0) return rc;
    CodecParameters p;
    uint16_t bits = 0;
    rc = dfl_read_header(c, &p, &budget, &bits);
    if (rc != 0) return rc;
    uint32_t fullHeight = 0;
    rc = dfl_start(c, &p, &budget, bits, t, &fullHeight);
    if (rc != 0 || c.line) return rc;   // the line path has run to its end
    CodecRect band{0, 0, uint16_t(p.bandWidth - 1), uint16_t(p.bandHeight - 1)};
    rc = DecompressStrip(c.rows, &band);
    if (rc != 0) return rc;   // no sink is set up for a failed first band
    rc = dfl_set_sink(c, p, fullHeight, t, outputName, bitmap, open, streamOpened);
    if (rc != 0) return rc;
    return dfl_bands(c, p, &band);
}

// The one clean-up path: releases what the call holds; an output is kept only
// when the run succeeded (a Targa file made only to hold a bitmap's place never is).
int16_t dfl_finish(Call& c, int16_t rc, BitmapHandle* bitmap, StreamCloseCallback close, bool streamOpened) {
    CodecState* s = GetCodecState();
    DecodeFileWords& f = s->file;
    if (rc != 0 && c.runStarted && s->runState != CODEC_IDLE) EndCodecSession();
    if (streamOpened && close) {
        if (rc != 0) FailReplaceFile(HFILE(c.stream));
        close(c.stream);
        const int16_t kept = GetReplaceFileResult(HFILE(c.stream));
        if (rc == 0 && kept < 0) rc = kept;
    }
    if (c.sink == SINK_PALETTE_BITMAP) EndPaletteOutput(0);
    if (c.lineDither) CloseDitherBuffers();
    if (c.line) {
        DecoderSettings& ds = *GetDecoderSettings();
        ds.columnRepeats = ds.rowRepeats = nullptr;
        ds.scaleMode = SCALE_MODE_AT_SIZE;
        s->strips.ditherToFixedPalette = 0;
        s->strips.useLineDecoder = 0;
    }
    if (c.columnRepeats) FreeFar(c.columnRepeats);
    if (c.rowRepeats) FreeFar(c.rowRepeats);
    if (c.runStarted) ReleaseCodecSession();
    if (c.work) FreeFar(c.work);
    if (c.indexRow) FreeFar(c.indexRow);
    if (c.piece) FreeAlignedBlock(c.piece);
    f.inputPiece = nullptr;
    if (c.rows) FreeStripBuffers(c.rows, c.stripCount, c.rowsPerStrip);
    if (c.input != HFILE_ERROR) _lclose(c.input);
    if (c.output != HFILE_ERROR) {
        const bool keep = rc == 0 && c.sink == SINK_TARGA;
        const int16_t kept = CloseReplaceFile(c.output, keep ? int16_t(1) : int16_t(ERR_CANCELLED));
        if (keep && kept != 1) rc = kept;
    }
    s_call = nullptr;
    s_firstPiece = 0;
    if (rc < 0) {
        if (f.bitmapFilled) {
            UnlockBitmap(bitmap);
            FreeBitmap(bitmap);
            f.bitmapFilled = 0;
        }
        return rc;
    }
    if (f.bitmapFilled) UnlockBitmap(bitmap);
    return 1;
}

}  // namespace

uint32_t* FirstPieceSize() { return &s_firstPiece; }

int16_t ReadCompressedChunk(uint8_t** buffer, int32_t position, uint32_t* count) {
    Call* c = s_call;
    DecodeFileWords& f = GetCodecState()->file;
    if (c == nullptr || c->piece == nullptr) return ERR_READ;
    *buffer = c->piece;
    if (position != -1) {
        if (position < 0 || _llseek(c->input, position, 0) != position) return ERR_READ;
        c->filePos = position;
    }
    uint32_t want = s_firstPiece ? s_firstPiece : *count;
    if (want > f.inputPieceSize) want = f.inputPieceSize;
    uint32_t got = 0;
    if (want) {
        UINT n = _lread(c->input, c->piece, want);
        got = n == UINT(HFILE_ERROR) ? 0 : n;
    }
    c->filePos += int32_t(got);
    // A JFIF file's end-of-image marker at the very end is no scan data.
    if (!f.ownFormatFile && got >= 2 && c->filePos >= c->fileSize && c->piece[got - 2] == 0xFF &&
        c->piece[got - 1] == 0xD9)
        got -= 2;
    if (f.ownFormatFile) TransformPayloadBytes(c->piece, uint16_t(got));
    *count = got;
    return 0;
}

int16_t DecompressFile(const char* inputName, const char* outputName, BitmapHandle* bitmap, StreamOpenCallback open,
                       StreamWriteCallback write, StreamCloseCallback close, int16_t, int16_t) {
    Call c;
    c.bitmap = bitmap;
    c.write = write;
    s_call = &c;
    bool streamOpened = false;
    int16_t rc = dfl_run(c, inputName, outputName, bitmap, open, &streamOpened);
    return dfl_finish(c, rc, bitmap, close, streamOpened);
}

int16_t BeginPaletteOutput(const uint8_t* palette, int16_t outputType, int16_t mode, int16_t, int16_t,
                           int16_t rowOrder) {
    PaletteOutput& o = s_paletteOutput;
    o.type = mode == 11 ? 11 : outputType;
    o.mode = mode;
    o.rowOrder = rowOrder;
    o.noLookup = 1;
    if (palette != nullptr && o.type != 11) {
        BuildPaletteLookup(palette, 256);
        o.noLookup = 0;
    }
    return 1;
}

int16_t WritePaletteRows(const uint8_t* rows, uint16_t width, uint16_t count, uint8_t* out) {
    const PaletteOutput& o = s_paletteOutput;
    for (uint16_t k = 0; k < count; ++k) {
        const uint8_t* row = rows + uint32_t(k) * width * 3;
        uint8_t* dest = out + uint32_t(k) * width;
        if (!o.noLookup) {
            MapRowToPalette(row, width, 24, dest, 256, COLOR_ORDER_BGR);
        } else if (o.type == 11) {
            for (uint16_t x = 0; x < width; ++x) dest[x] = row[3 * x];
        } else if (dest != row) {
            std::memcpy(dest, row, width);
        }
    }
    return 1;
}

int16_t EndPaletteOutput(int16_t) { return 1; }
