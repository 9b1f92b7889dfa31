// Fixed palette, its table block, serpentine error diffusion of decoded
// Y/Cb/Cr rows to it, and the histogram palette of a deep Targa source.
#include "codec/fixedpal.h"

#include <array>
#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "imagelib/palette.h"
#include "imagelib/probe.h"
#include "imagelib/targa.h"
#include "platform/user.h"

namespace {

// Turns decoded Y/Cb/Cr rows into one-byte palette indices in place, using a 64 KB lookup table
// and error diffusion. A caller loads a table block, registers it, opens the dither buffers,
// passes its rows in one or more calls and then closes. The registered handle and the dither state
// are file-wide, so one dithering run can be open at a time. Building a palette from a Targa image
// is a separate path that touches neither.
constexpr std::array<uint8_t, 768> kPalette = {
    0, 0, 0, 191, 0, 0, 0, 190, 0, 191, 191, 1,
    0, 0, 192, 191, 0, 191, 0, 191, 190, 193, 192, 191,
    192, 220, 193, 165, 201, 240, 129, 0, 0, 0, 128, 1,
    129, 128, 1, 0, 0, 128, 128, 0, 128, 1, 129, 128,
    8, 7, 7, 0, 0, 64, 24, 23, 24, 57, 3, 24,
    16, 16, 79, 12, 8, 136, 8, 60, 3, 39, 43, 3,
    83, 20, 4, 8, 52, 40, 41, 41, 41, 85, 17, 39,
    32, 32, 96, 77, 9, 96, 32, 19, 152, 32, 7, 209,
    9, 83, 13, 56, 60, 11, 101, 40, 13, 148, 13, 12,
    7, 75, 55, 57, 56, 56, 100, 33, 56, 143, 8, 56,
    9, 69, 113, 56, 45, 112, 105, 16, 112, 7, 56, 168,
    56, 33, 167, 100, 13, 168, 8, 43, 224, 63, 15, 225,
    25, 104, 19, 72, 80, 19, 117, 56, 19, 161, 32, 20,
    205, 11, 20, 23, 91, 73, 71, 72, 73, 116, 48, 73,
    161, 25, 71, 199, 4, 73, 24, 84, 128, 72, 60, 127,
    116, 36, 129, 161, 12, 128, 23, 73, 184, 72, 47, 185,
    129, 20, 184, 24, 65, 232, 71, 41, 232, 120, 13, 232,
    35, 125, 27, 88, 96, 27, 132, 71, 27, 176, 52, 28,
    228, 24, 28, 35, 112, 89, 88, 88, 88, 131, 64, 88,
    176, 41, 88, 228, 16, 89, 36, 101, 145, 89, 76, 145,
    132, 51, 144, 175, 28, 144, 220, 8, 143, 35, 88, 208,
    88, 63, 207, 132, 40, 209, 181, 17, 209, 12, 159, 40,
    57, 136, 40, 104, 111, 40, 148, 92, 40, 192, 68, 40,
    235, 44, 41, 13, 147, 103, 56, 124, 104, 103, 103, 103,
    148, 81, 104, 192, 56, 103, 237, 31, 103, 12, 136, 160,
    57, 115, 159, 104, 92, 159, 148, 67, 160, 192, 45, 161,
    236, 24, 159, 11, 128, 215, 56, 105, 217, 105, 80, 216,
    148, 61, 215, 192, 36, 215, 237, 12, 216, 28, 183, 13,
    73, 159, 12, 121, 136, 11, 163, 116, 12, 211, 87, 12,
    29, 177, 60, 72, 152, 60, 119, 129, 59, 165, 105, 60,
    212, 79, 60, 28, 165, 119, 72, 141, 120, 120, 119, 120,
    164, 96, 119, 212, 68, 120, 28, 151, 176, 73, 133, 175,
    119, 109, 175, 165, 84, 175, 211, 59, 176, 28, 144, 232,
    72, 119, 232, 121, 97, 232, 164, 75, 232, 211, 48, 233,
    44, 207, 23, 92, 185, 24, 139, 160, 24, 184, 135, 25,
    228, 111, 24, 45, 196, 80, 92, 173, 79, 141, 147, 80,
    184, 124, 79, 228, 104, 80, 44, 188, 140, 91, 160, 140,
    140, 141, 140, 184, 115, 141, 228, 93, 140, 45, 175, 197,
    93, 151, 195, 140, 127, 197, 184, 104, 196, 229, 79, 195,
    43, 168, 244, 91, 139, 245, 140, 120, 244, 184, 97, 243,
    227, 72, 244, 68, 233, 40, 116, 207, 40, 164, 183, 41,
    211, 159, 41, 29, 240, 103, 72, 221, 104, 116, 195, 104,
    164, 173, 104, 212, 148, 104, 19, 233, 165, 72, 207, 164,
    116, 183, 164, 164, 165, 164, 213, 136, 165, 20, 224, 220,
    72, 196, 220, 115, 177, 220, 164, 152, 221, 212, 124, 219,
    136, 245, 24, 188, 217, 24, 232, 191, 25, 129, 237, 73,
    188, 207, 73, 232, 185, 73, 96, 244, 128, 140, 221, 129,
    187, 195, 128, 232, 172, 128, 56, 251, 189, 97, 232, 188,
    140, 208, 188, 187, 187, 188, 231, 164, 188, 51, 245, 236,
    96, 224, 236, 141, 199, 235, 187, 175, 236, 231, 152, 236,
    216, 239, 39, 216, 229, 96, 172, 241, 152, 217, 216, 152,
    165, 232, 213, 213, 211, 211, 240, 196, 212, 165, 228, 245,
    213, 205, 244, 240, 188, 244, 248, 252, 124, 244, 243, 180,
    204, 252, 240, 240, 241, 240, 128, 95, 190, 159, 95, 192,
    192, 96, 192, 223, 94, 192, 255, 96, 190, 63, 128, 192,
    95, 126, 190, 126, 127, 191, 159, 126, 191, 192, 128, 190,
    222, 126, 191, 255, 128, 191, 63, 159, 191, 95, 159, 192,
    128, 158, 192, 159, 159, 192, 191, 159, 190, 222, 159, 191,
    255, 159, 191, 64, 192, 191, 95, 192, 191, 127, 191, 191,
    160, 190, 190, 191, 191, 190, 224, 191, 191, 254, 191, 191,
    64, 222, 191, 96, 224, 191, 128, 222, 192, 159, 224, 192,
    190, 222, 192, 223, 223, 192, 255, 250, 240, 160, 160, 163,
    129, 128, 129, 254, 0, 0, 0, 255, 1, 255, 255, 1,
    0, 0, 255, 255, 0, 255, 0, 255, 254, 255, 255, 255,
};

constexpr int16_t fp_trunc(double v) { return int16_t(v); }  // toward zero

// Converts the palette at compile time so that dithering can take its errors directly in Y/Cb/Cr.
// Entry 1, red 191 with no green or blue, gives 57.1, 95.8 and 223.5, stored as 57, 95 and 223.
constexpr std::array<uint8_t, 768> fp_make_ycc() {
    std::array<uint8_t, 768> t{};
    for (int i = 0; i < 256; ++i) {
        double r = kPalette[3 * i], g = kPalette[3 * i + 1], b = kPalette[3 * i + 2];
        t[3 * i] = uint8_t(fp_trunc(0.299 * r + 0.587 * g + 0.114 * b));
        t[3 * i + 1] = uint8_t(fp_trunc(-0.1687 * r - 0.3313 * g + 0.5 * b + 128));
        // Truncation keeps the result within a byte: pure red gives 0.5 * 255 + 128 = 255.5,
        // stored as 255, where rounding up would wrap to 0.
        t[3 * i + 2] = uint8_t(fp_trunc(0.5 * r - 0.4187 * g - 0.0813 * b + 128));
    }
    return t;
}

constexpr std::array<uint8_t, 768> kYcc = fp_make_ycc();

HGLOBAL s_tableBlock = 0;

// Error cells hold three values per pixel, in Y, Cb, Cr order. The current and next pointers trade
// places after each row, so the blocks array keeps the addresses that must be freed.
struct DitherState {
    uint8_t* table;
    int16_t* current;
    int16_t* next;
    int16_t* blocks[2];
    uint32_t cells;
};
DitherState s_dither;

inline int16_t fp_clamp(int32_t v) { return int16_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

const uint8_t* const FIXED_PALETTE = kPalette.data();
const uint8_t* const FIXED_PALETTE_YCC = kYcc.data();

// Scans the whole palette. The strict comparison below keeps the lowest index when distances are
// equal.
uint8_t NearestFixedPaletteEntry(double r, double g, double b) {
    double best = 1e30;
    uint8_t index = 0;
    for (int i = 0; i < 256; ++i) {
        double dr = r - FIXED_PALETTE[3 * i], dg = g - FIXED_PALETTE[3 * i + 1], db = b - FIXED_PALETTE[3 * i + 2];
        double d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            index = uint8_t(i);
        }
    }
    return index;
}

// Y 57, Cb 95, Cr 223 gives about 190.2 red and 0.5 green, while blue comes to -1.4 and is clamped
// to 0.
void FixedYccToRgb(double y, double cb, double cr, double* r, double* g, double* b) {
    auto clamp = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; };
    *r = clamp(y + 1.4019999 * (cr - 128));
    *g = clamp(y - 0.3437 * (cb - 128) - 0.7143 * (cr - 128));
    *b = clamp(y + 1.77 * (cb - 128));
}

// The block is 65536 bytes whatever large says, but without large only the first half is read from
// the file. Dithering forms indices up to 65535, so its table needs large set. The caller receives
// the handle unlocked.
HGLOBAL LoadFixedPaletteTable(const char* path, int16_t large) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 65536);
    if (!block) return 0;
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    if (!p) return block;
    HFILE f = OpenFileMode(path, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (f != HFILE_ERROR) {
        _lread(f, p, 32768);
        if (large) _lread(f, p + 32768, 32768);
        _lclose(f);
    }
    GlobalUnlock(block);
    return block;
}

// Only stores the handle; a block registered earlier is not freed here.
void SetFixedPaletteTable(HGLOBAL block) { s_tableBlock = block; }
HGLOBAL GetFixedPaletteTable() { return s_tableBlock; }
uint8_t* LockFixedPaletteTable() { return s_tableBlock ? static_cast<uint8_t*>(GlobalLock(s_tableBlock)) : nullptr; }
void UnlockFixedPaletteTable() {
    if (s_tableBlock) GlobalUnlock(s_tableBlock);
}

// The cell count is 32-bit so that a wide bitmap cannot wrap it to a small block.
int16_t OpenDitherBuffers(int32_t cells) {
    // The old pointers are overwritten, not released, so a previous run must be closed first. A
    // failed open may leave the table locked and one block allocated, which CloseDitherBuffers
    // releases.
    s_dither = DitherState{};
    s_dither.table = LockFixedPaletteTable();
    if (!s_dither.table) return ERR_NO_MEMORY;
    // Up to the widest row the engine codes (16-bit width): the error rows are
    // far blocks of their own, not bound to a 32 KB segment.
    if (cells <= 0 || cells > MAX_DITHER_CELLS) return ERR_NO_MEMORY;
    // Diffusion reaches two pixels past either end of a row, which is 6 cells a side, hence 12
    // more. A row of 640 pixels has 1920 cells and takes 1932 * 2 = 3864 bytes.
    const uint32_t bytes = uint32_t(cells + 12) * 2;
    for (int i = 0; i < 2; ++i) {
        s_dither.blocks[i] = static_cast<int16_t*>(AllocFar(bytes));
        if (!s_dither.blocks[i]) return ERR_NO_MEMORY;
    }
    // Set only after both allocations succeed, so a null current pointer makes DitherRowsToPalette
    // refuse to run. Skipping 6 cells makes the negative indices at the left edge land inside the
    // block.
    s_dither.current = s_dither.blocks[0] + 6;
    s_dither.next = s_dither.blocks[1] + 6;
    std::memset(s_dither.current, 0, size_t(cells) * 2);
    std::memset(s_dither.next, 0, size_t(cells) * 2);
    s_dither.cells = uint32_t(cells);
    return 1;
}

bool DitherRowsArePacked(uint8_t* const* rows, uint16_t count) {
    // Blocks of one row each may lie evenly apart and still be blocks apart.
    if (GetCodecState()->strips.blockPerRow) return false;
    if (count < 2) return true;
    const ptrdiff_t step = rows[1] - rows[0];
    // Rows that run backwards in memory, or repeat the same address, count as separate even when
    // evenly spaced.
    if (step <= 0) return false;
    for (uint16_t i = 2; i < count; ++i)
        if (rows[i] - rows[i - 1] != step) return false;
    return true;
}

int16_t DitherRowsToPalette(uint8_t* const* rows, uint16_t width, uint16_t count, uint16_t alignment) {
    DitherState& d = s_dither;
    // Also rejects a call made before a successful open. The product is taken in 32 bits, since
    // three times a 16-bit width can pass 65535.
    if (!d.current || !d.table || width == 0 || uint32_t(width) * 3 > d.cells) return ERR_RANGE;
    const uint32_t a = alignment ? alignment : 1;
    // The mask works only for a power of two; 0 is treated as 1. Width 21 with alignment 4 gives
    // 24.
    const uint32_t padded = (uint32_t(width) + a - 1) & ~(a - 1);
    // Rows of one block are packed at the first; rows apart keep each its own.
    const bool ownBlocks = !DitherRowsArePacked(rows, count);
    uint8_t* out = rows[0];
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* src = rows[i];
        // Direction follows the row's place in this call, so each call starts left to right, while
        // the errors left in the current row carry over from the call before.
        const int32_t dir = (i & 1) ? -1 : 1;
        // In its own row a right-to-left pass writes into the last third, past the
        // triplets still to be read, and moves the indices to the front after.
        if (ownBlocks) out = rows[i] + (dir < 0 ? 2 * uint32_t(width) : 0);
        int32_t x = dir > 0 ? 0 : int32_t(width) - 1;
        for (uint16_t n = 0; n < width; ++n, x += dir) {
            const int16_t* ce = d.current + 3 * x;
            // The error is added before clamping and the new error is taken from the clamped
            // value, so any excess beyond 0 to 255 is dropped and not passed on.
            const int16_t y = fp_clamp(src[3 * x] + ce[0]);
            const int16_t cb = fp_clamp(src[3 * x + 1] + ce[1]);
            const int16_t cr = fp_clamp(src[3 * x + 2] + ce[2]);
            // Y picks a group of 256 cells and the top four bits of Cb and Cr pick one within it:
            // 57, 95, 223 gives 14592 + 80 + 13 = 14685.
            const uint8_t k = d.table[FixedYuvTableIndex(uint8_t(y), uint8_t(cb), uint8_t(cr))];
            // In dark pixels whose chroma is near the neutral 128, the chroma error is dropped, so
            // it cannot build up into coloured specks. The Y error is still spread.
            const bool dark = y < 32;
            const int16_t err[3] = {
                int16_t(y - FIXED_PALETTE_YCC[3 * k]),
                int16_t(dark && cb >= 120 && cb <= 135 ? 0 : cb - FIXED_PALETTE_YCC[3 * k + 1]),
                int16_t(dark && cr >= 120 && cr <= 135 ? 0 : cr - FIXED_PALETTE_YCC[3 * k + 2])};
            // Rows are dithered in place: the index of pixel x lies at or before
            // its own triplet, and a pixel's triplet is read before it is overwritten.
            out[x] = k;
            for (int c = 0; c < 3; ++c) {
                const int16_t e = err[c];
                // The seven shares add up to 4 * C, because the A terms cancel. An error of 100
                // gives C = 25 and A = 6, spread as 25 and 13 ahead on this row and 6, 12, 25, 13,
                // 6 below, 100 in all. Right shifts round negative errors down.
                const int16_t C = int16_t(e >> 2), A = int16_t(e >> 4);
                int16_t* cur = d.current + c;
                int16_t* nxt = d.next + c;
                cur[3 * (x + dir)] = int16_t(cur[3 * (x + dir)] + C);
                cur[3 * (x + 2 * dir)] = int16_t(cur[3 * (x + 2 * dir)] + C - 2 * A);
                nxt[3 * (x - 2 * dir)] = int16_t(nxt[3 * (x - 2 * dir)] + A);
                nxt[3 * (x - dir)] = int16_t(nxt[3 * (x - dir)] + 2 * A);
                nxt[3 * x] = int16_t(nxt[3 * x] + C);
                nxt[3 * (x + dir)] = int16_t(nxt[3 * (x + dir)] + C - 2 * A);
                nxt[3 * (x + 2 * dir)] = int16_t(nxt[3 * (x + 2 * dir)] + A);
            }
        }
        // With width 4, the backward pass writes bytes 11 down to 8 while reading triplets from
        // byte 9 down to 0, then the four indices move to the front.
        if (ownBlocks && dir < 0) std::memmove(rows[i], out, width);
        // Matters only for packed rows; separate rows set the output pointer afresh each time.
        out += padded;
        int16_t* t = d.current;
        d.current = d.next;
        d.next = t;
        // After the swap this is the row just used up. Its old errors must go before the following
        // row adds to it.
        std::memset(d.next, 0, size_t(width) * 3 * 2);
    }
    return 1;
}

// Copes with a partly opened state, and a second call does nothing because the state is reset to
// null.
void CloseDitherBuffers() {
    if (s_dither.table) UnlockFixedPaletteTable();
    for (auto* b : s_dither.blocks)
        if (b) FreeFar(b);
    s_dither = DitherState{};
}

// Entries beyond those built are set to the last built colour (black when
// none), so that no stale bytes reach the compressed file.
int16_t BuildTargaPalette(const char* name, uint8_t* palette) {
    // Each return below must put the previous cursor back.
    HCURSOR previous = SetCursor(LoadCursor(0, "OptCur"));
    ImageFileInfo info{};
    if (GetFileInfo(name, &info) != 1 || info.format != FORMAT_TARGA) {
        SetCursor(previous);
        return ERR_FORMAT;
    }
    BitmapHandle image;
    // The failure path passes this handle to FreeBitmap, so its fields must not hold indeterminate
    // values.
    std::memset(&image, 0, sizeof(image));
    int16_t rc = LoadTargaImage(name, &image, LOAD_STORE_ROWS, STORAGE_MEMORY, 0, 0);
    if (rc != 1) {
        FreeBitmap(&image);
        SetCursor(previous);
        return rc;
    }
    LockBitmap(&image);
    // Images of 8 bits or fewer report success but leave the caller's palette untouched.
    if (image.bitsPerPixel <= 8) {
        UnlockBitmap(&image);
        FreeBitmap(&image);
        SetCursor(previous);
        return 1;
    }
    auto* histogram = static_cast<uint16_t*>(AllocFar(HISTOGRAM_BYTES));
    // Tried only once the histogram exists, so on failure the histogram alone may need freeing. A
    // zero row size still asks for one byte.
    auto* row = histogram ? static_cast<uint8_t*>(AllocFar(image.rowBytes ? image.rowBytes : 1)) : nullptr;
    if (!histogram || !row) {
        if (histogram) FreeFar(histogram);
        UnlockBitmap(&image);
        FreeBitmap(&image);
        SetCursor(previous);
        return ERR_NO_MEMORY;
    }
    std::memset(histogram, 0, HISTOGRAM_BYTES);
    for (int16_t r = 0; r < image.height; ++r) {
        GetBitmapRow(&image, row, r, image.rowBytes);
        AccumulateHistogram(row, uint16_t(image.width), image.bitsPerPixel, histogram, image.colorOrder);
    }
    // The average number of pixels per palette entry: 640 by 480 gives 1200, and images under 256
    // pixels give 0. The cast keeps the product out of 16-bit range limits.
    const int32_t threshold = int32_t(image.width) * image.height / 256;
    int16_t built = BuildPaletteFromHistogram(threshold, histogram, COLOR_CODE_COUNT, palette, 256, 0);
    FillPaletteTail(palette, built);
    FreeFar(row);
    FreeFar(histogram);
    UnlockBitmap(&image);
    SetCursor(previous);
    FreeBitmap(&image);
    return 1;
}

void FillPaletteTail(uint8_t* palette, int16_t built) {
    // Clamping keeps both the copy source and the writes within 768 bytes. With 3 built, entries 3
    // to 255 copy bytes 6 to 8; with 256, nothing changes.
    if (built < 0) built = 0;
    if (built > 256) built = 256;
    for (int i = built; i < 256; ++i)
        for (int c = 0; c < 3; ++c) palette[3 * i + c] = built ? palette[3 * (built - 1) + c] : 0;
}
