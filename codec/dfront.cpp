// Decompression front ends: set the request words of the driver for one
// target, install the stream adapters where rows can be written as they come,
// and write the palettised targets from the bitmap the driver filled.
#include "codec/dfront.h"

#include <cstring>

#include "codec/cprobe.h"
#include "codec/jtif.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/fileio.h"
#include "imagelib/gif.h"
#include "imagelib/palette.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"

namespace {

// Each front end here turns a request into settings for the decompression driver: it resets the
// codec state for the input, checks the type code, sets the request words and runs DecompressFile.
// For file targets, df_to_file then looks at the bitmap: if the run gave it storage, df_finish
// reduces it where needed and saves it, otherwise nothing is left to write. BMP, TIFF and PCX also
// pass stream callbacks, through which rows can reach the file during the run. The BMP and PCX
// adapters correct the row order using state at file level, so one stream of each kind can be
// reordered at a time.
enum Writer { WRITER_TARGA, WRITER_GIF, WRITER_BMP, WRITER_TIFF, WRITER_PCX };

// Header form for the BMP writers: 1 for the 40-byte header, 2 for the 12-byte one.
// DecompressToBmp sets it before the run, since both the stream callback and df_finish read it.
int16_t s_bmpVariant = 1;

// A BMP file holds its rows bottom first: rows that come top first are put in
// their place, one seek per row.
struct BmpPlacement {
    bool reverse;
    int32_t file;
    // File offset at which row 0 begins, taken from the file position right after the stream is
    // opened.
    uint32_t headerBytes;
    // Distance between rows in the file, padded to a multiple of 4, unlike pixelBytes.
    uint32_t rowBytes;
    uint32_t pixelBytes;   // 3 x width: one row as it comes
    int32_t nextRow;   // file row of the next row that comes
};
BmpPlacement s_bmp;

// Holds a whole 24-bit picture whose rows come bottom first. While active is true, held has
// storage and is locked.
struct PcxHold {
    bool active;
    int32_t stream;
    // Rows stored so far, which is also the index in held for the next one.
    int32_t rowsIn;
    BitmapHandle held;
};
PcxHold s_pcx;

// Unlocks before freeing, and only when a hold is active, so a repeated call does nothing. Both
// open and close rely on that.
void df_pcx_release() {
    if (s_pcx.active) {
        UnlockBitmap(&s_pcx.held);
        FreeBitmap(&s_pcx.held);
    }
    s_pcx.active = false;
}

// Palettised targets: a 24-bit bitmap is reduced to 256 colours first.
int16_t df_finish(BitmapHandle* bitmap, const char* outputName, Writer writer, int16_t bits) {
    const DecodeFileWords& f = GetCodecState()->file;
    if (f.rowsTopDown) bitmap->rowOrder = ROW_ORDER_BOTTOM_UP;
    // Only an 8-bit bitmap that the run filled together with a palette is saved as it stands; if
    // one of these conditions fails, the picture goes through the reduction to at most 256
    // colours.
    if (!(f.throughBitmap && f.hasPalette && f.bitmapFilled && bitmap->bitsPerPixel == 8)) {
        bitmap->colorOrder = COLOR_ORDER_BGR;
        BitmapHandle reduced;
        std::memset(&reduced, 0, sizeof(reduced));
        int16_t rc = ReduceToPalette(bitmap, &reduced, 0, 256);
        // The source is freed whether or not the reduction worked, so the error return below must
        // not free it again.
        FreeBitmap(bitmap);
        if (rc != 1) return rc;
        *bitmap = reduced;
    }
    int16_t rc;
    switch (writer) {
    case WRITER_TARGA:
        rc = SaveTargaImage(outputName, bitmap, 8);
        break;
    case WRITER_GIF:
        rc = SaveGifImage(outputName, bitmap, 8);
        break;
    case WRITER_BMP:
        // Only BMP uses the bits argument, because its palettised targets may have 4 or 8 bits;
        // the other writers are fixed at 8.
        rc = SaveBmpImage(outputName, bitmap, bits, s_bmpVariant);
        break;
    case WRITER_TIFF:
        rc = SaveTiffImage(outputName, bitmap, 8);
        break;
    default:
        rc = SavePcxImage(outputName, bitmap, 8);
        break;
    }
    FreeBitmap(bitmap);
    return rc;
}

// Step 1 of every front end; a grey JTIF file is known as grey before its run.
int16_t df_reset(const char* inputName) {
    // A result of 0 or less ends the front end with that value, so callers go on only with a
    // positive one.
    int16_t rc = ResetDecoderForFile(inputName);
    if (rc <= 0) return rc;
    DecodeFileWords& f = GetCodecState()->file;
    if (f.jtifFile && ReadJtifComponentCount(inputName) == 1) f.componentCount = 1;
    return rc;
}

// Steps 3 to 5 of every file front end.
int16_t df_to_file(const char* inputName, const char* outputName, StreamOpenCallback open, StreamWriteCallback write,
                   StreamCloseCallback close, Writer writer, int16_t bits) {
    BitmapHandle bitmap;
    std::memset(&bitmap, 0, sizeof(bitmap));
    InitBitmapHandle(&bitmap, 0, 0, 24);
    // Every writer replaces the target only once its file is complete.
    int16_t rc = DecompressFile(inputName, outputName, &bitmap, open, write, close, 0, 0);
    if (rc < 0) return rc;
    // Storage in the handle shows that the picture is in the bitmap and still has to be saved.
    // Without it, a run that did not fail needs no further step, and the result is 1.
    if (bitmap.flags & BITMAP_HAS_STORAGE) return df_finish(&bitmap, outputName, writer, bits);
    return 1;
}

}  // namespace

int32_t TiffStreamOpenCallback(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                               int16_t rowOrder) {
    return OpenTiffStream(name, width, height, bits, palette, rowOrder);
}
int16_t TiffStreamWriteCallback(int32_t stream, const uint8_t* rows, int16_t rowCount, int16_t bits) {
    return WriteTiffStreamRows(stream, rows, rowCount, bits);
}
void TiffStreamCloseCallback(int32_t stream) { CloseTiffStream(stream); }

int32_t BmpStreamOpenCallback(const char* name, int16_t width, int16_t height, int16_t, const uint8_t*,
                              int16_t rowOrder) {
    const int32_t file = OpenBmpStream(name, width, height, s_bmpVariant);
    s_bmp = BmpPlacement{};
    // Reversal is set up only when both the row order argument and the codec state call for it;
    // otherwise the cleared state makes the write callback pass rows straight on.
    if (file > 0 && rowOrder == 1 && GetCodecState()->file.rowsTopDown) {
        s_bmp.reverse = true;
        s_bmp.file = file;
        // A seek of 0 from the current position moves nothing and returns the offset.
        s_bmp.headerBytes = uint32_t(_llseek(HFILE(file), 0, 1));
        // Rounds up to 4 bytes: width 5 gives 15 pixel bytes and a row of 16, width 4 stays at 12.
        s_bmp.rowBytes = (3u * uint32_t(width) + 3u) & ~3u;
        s_bmp.pixelBytes = 3u * uint32_t(width);
        s_bmp.nextRow = height - 1;
    }
    return file;
}
int16_t BmpStreamWriteCallback(int32_t stream, const uint8_t* rows, int16_t rowCount, int16_t) {
    if (!s_bmp.reverse || stream != s_bmp.file) return WriteBmpStreamRows(stream, rows, rowCount);
    for (int16_t r = 0; r < rowCount; ++r) {
        // More rows than the height would give a negative row number and a place inside the
        // header, so they are refused.
        if (s_bmp.nextRow < 0) return ERR_WRITE;
        // With the header ending at 54, width 5 and height 10, the first row goes to 54 + 9 x 16 =
        // 198 and the next to 182.
        const int32_t at = int32_t(s_bmp.headerBytes + uint32_t(s_bmp.nextRow) * s_bmp.rowBytes);
        if (_llseek(HFILE(stream), at, 0) != at) return ERR_SEEK;
        // The source advances by the unpadded row size, while the file position uses the padded
        // one.
        int16_t rc = WriteBmpStreamRows(stream, rows + uint32_t(r) * s_bmp.pixelBytes, 1);
        if (rc != 1) return rc;
        --s_bmp.nextRow;
    }
    return 1;
}
void BmpStreamCloseCallback(int32_t stream) {
    // Cleared so that a later stream given the same handle number is not taken for the reversed
    // one.
    s_bmp = BmpPlacement{};
    CloseBmpStream(stream);
}

int32_t PcxStreamOpenCallback(const char* name, int16_t width, int16_t height, int16_t bits, const uint8_t* palette,
                              int16_t rowOrder) {
    df_pcx_release();
    const int32_t stream = OpenPcxStream(name, width, height, bits, palette, rowOrder);
    if (stream <= 0 || GetCodecState()->file.rowsTopDown) return stream;
    // A PCX file takes its rows top first only: rows that come bottom first
    // are held until the last one and then written top first.
    BitmapHandle& b = s_pcx.held;
    InitBitmapHandle(&b, width, height, 24);
    // Memory is tried first, and a temporary file only if that fails.
    if (AllocateBitmap(&b, STORAGE_MEMORY) != 1 && AllocateBitmap(&b, STORAGE_TEMP_FILE) != 1) {
        // The failure is reported while the stream is still open, as the handle is gone after the
        // close.
        FailReplaceFile(HFILE(stream));
        ClosePcxStream(stream);
        return ERR_NO_MEMORY;
    }
    LockBitmap(&b);
    // Set only after allocation and lock have been done, because df_pcx_release undoes both
    // whenever this is true.
    s_pcx.active = true;
    s_pcx.stream = stream;
    s_pcx.rowsIn = 0;
    return stream;
}
int16_t PcxStreamWriteCallback(int32_t stream, const uint8_t* rows, int16_t rowCount, int16_t bits) {
    if (!s_pcx.active || stream != s_pcx.stream) return WritePcxStreamRows(stream, rows, rowCount, bits);
    BitmapHandle& b = s_pcx.held;
    const uint16_t rowBytes = uint16_t(3u * uint32_t(b.width));
    for (int16_t r = 0; r < rowCount; ++r) {
        if (s_pcx.rowsIn >= b.height) return ERR_WRITE;
        if (PutBitmapRow(&b, rows + uint32_t(r) * rowBytes, int16_t(s_pcx.rowsIn), rowBytes) < 1) return ERR_WRITE;
        ++s_pcx.rowsIn;
    }
    // Until the last row is in, success means only that the rows are held. The call that completes
    // the picture writes all of it and returns any write error.
    if (s_pcx.rowsIn < b.height) return 1;
    uint8_t* row = static_cast<uint8_t*>(AllocFar(rowBytes ? rowBytes : 1));
    if (row == nullptr) return ERR_NO_MEMORY;
    int16_t rc = 1;
    // The last row to arrive is the top one: with height 3, rows 2, 1 and 0 are written in that
    // order. The first error ends the loop.
    for (int32_t y = b.height - 1; y >= 0 && rc == 1; --y) {
        if (GetBitmapRow(&b, row, int16_t(y), rowBytes) < 1) rc = ERR_READ;
        else rc = WritePcxStreamRows(stream, row, 1, bits);
    }
    FreeFar(row);
    return rc;
}
void PcxStreamCloseCallback(int32_t stream) {
    df_pcx_release();
    ClosePcxStream(stream);
}

int16_t DecompressToBitmap(const char* inputName, BitmapHandle* bitmap, DecompressOutputType type) {
    int16_t rc = df_reset(inputName);
    if (rc <= 0) return rc;
    DecodeFileWords& f = GetCodecState()->file;
    f.throughBitmap = 1;
    if (bitmap->flags & BITMAP_HAS_STORAGE) {
        // A caller's own storage is accepted only for types 1 and 3 with 8 or 24 bits. Its depth,
        // not the type, then decides whether 24-bit output is requested.
        if ((type != 1 && type != 3) || (bitmap->bitsPerPixel != 8 && bitmap->bitsPerPixel != 24))
            return ERR_BAD_REQUEST;
        f.handleHadStorage = 1;
        if (bitmap->bitsPerPixel == 24) f.want24Bits = 1;
    } else if (type == 3) {
        f.want24Bits = 1;
    }
    rc = DecompressFile(inputName, nullptr, bitmap, nullptr, nullptr, nullptr, 0, 0);
    if (rc < 0) return rc;
    // Read after the run through the reference into the codec state, so it reflects what the run
    // left there.
    bitmap->rowOrder = f.rowsTopDown ? ROW_ORDER_BOTTOM_UP : ROW_ORDER_TOP_DOWN;
    return 1;
}

// A target written through a bitmap: the output kind and its depth.
static void df_through_bitmap(int16_t kind, int16_t bits) {
    DecodeFileWords& f = GetCodecState()->file;
    f.throughBitmap = 1;
    f.outputKind = kind;
    f.targetBits = bits;
}

int16_t DecompressToTarga(const char* inputName, const char* outputName, DecompressOutputType type) {
    int16_t rc = df_reset(inputName);
    if (rc <= 0) return rc;
    DecodeFileWords& f = GetCodecState()->file;
    if (type < 0 || type > 3) return ERR_OUTPUT_TYPE;
    if (type == 0) {
        f.pixelBytes = 3;
        f.throughBitmap = 1;
    } else {
        // Types 1, 2 and 3 become 2, 3 and 4 bytes per pixel. Type 0 instead decodes 3 bytes into
        // a bitmap, which df_finish reduces.
        f.pixelBytes = int16_t(type + 1);
    }
    return df_to_file(inputName, outputName, nullptr, nullptr, nullptr, WRITER_TARGA, 8);
}

int16_t DecompressToGif(const char* inputName, const char* outputName, DecompressOutputType type) {
    int16_t rc = df_reset(inputName);
    if (rc <= 0) return rc;
    if (type != 10) return ERR_OUTPUT_TYPE;
    DecodeFileWords& f = GetCodecState()->file;
    f.throughBitmap = 1;
    f.outputKind = OUTPUT_KIND_GIF;
    // No callbacks are given, so the GIF is saved from the bitmap in df_finish.
    return df_to_file(inputName, outputName, nullptr, nullptr, nullptr, WRITER_GIF, 8);
}

int16_t DecompressToBmp(const char* inputName, const char* outputName, DecompressOutputType type) {
    int16_t rc = df_reset(inputName);
    if (rc <= 0) return rc;
    int16_t bits;
    switch (type) {
    case 4:
    case 104:
        bits = 4;
        break;
    case 5:
    case 108:
        bits = 8;
        break;
    case 24:
    case 124:
        bits = 24;
        break;
    default:
        return ERR_OUTPUT_TYPE;
    }
    df_through_bitmap(OUTPUT_KIND_BMP, bits);
    // Types from 100 up choose the 12-byte header: 108 gives 8 bits with variant 2, 5 gives 8 bits
    // with variant 1.
    s_bmpVariant = type >= 100 ? 2 : 1;
    return df_to_file(inputName, outputName, BmpStreamOpenCallback, BmpStreamWriteCallback, BmpStreamCloseCallback,
                      WRITER_BMP, bits);
}

int16_t DecompressToTiff(const char* inputName, const char* outputName, DecompressOutputType type) {
    int16_t rc = df_reset(inputName);
    if (rc <= 0) return rc;
    int16_t bits;
    // The type is a code, not a depth: 8 asks for 24 bits, and 7 for 8 bits.
    if (type == 7) bits = 8;
    else if (type == 8) bits = 24;
    else if (type == 16) bits = 16;
    else return ERR_OUTPUT_TYPE;
    // The requested depth travels in the state words; the 8 passed to df_to_file below does not
    // carry it.
    df_through_bitmap(OUTPUT_KIND_TIFF, bits);
    return df_to_file(inputName, outputName, TiffStreamOpenCallback, TiffStreamWriteCallback, TiffStreamCloseCallback,
                      WRITER_TIFF, 8);
}

int16_t DecompressToPcx(const char* inputName, const char* outputName, DecompressOutputType type) {
    int16_t rc = df_reset(inputName);
    if (rc <= 0) return rc;
    int16_t bits;
    if (type == 9) bits = 8;
    else if (type == 11) bits = 24;
    else return ERR_OUTPUT_TYPE;
    df_through_bitmap(OUTPUT_KIND_PCX, bits);
    return df_to_file(inputName, outputName, PcxStreamOpenCallback, PcxStreamWriteCallback, PcxStreamCloseCallback,
                      WRITER_PCX, 8);
}
