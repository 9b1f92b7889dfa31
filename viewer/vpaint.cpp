// Painting a stored bitmap into a window: at actual size (one call for a band of
// bottom-up memory rows, else scan line by scan line) or fitted by whole-pixel
// replication, dithering each drawn row when the device is shallower.
#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/resize.h"
#include "imagelib/rowconv.h"
#include "viewer/viewer_engine.h"

namespace {

// The header and colour table as SetDIBitsToDevice reads them.
struct PaintInfo {
    // pt_line rewrites the size fields for each scan line, so their values last only until the
    // next draw.
    BITMAPINFOHEADER header;
    // Room for 256 four-byte entries. With DIB_PAL_COLORS, GDI reads the same bytes as 16-bit
    // palette indexes instead.
    uint8_t table[1024];
};
// PaintLoadedBitmap copies one header over the other by size, which holds only while both are
// equally large.
static_assert(sizeof(BITMAPINFOHEADER) == sizeof(BitmapInfoHeader), "both DIB headers are 40 bytes");

// Everything one paint holds, released in one place.
struct Paint {
    HDC dc;
    BitmapHandle* bitmap;
    PaintInfo info;
    UINT usage;
    // Bits per pixel of the device, with everything above 8 folded to 24.
    int16_t depth;
    bool dither;
    int16_t ditherBits;
    DitherState* state;
    // True only for a state made for this paint. One borrowed from the bitmap's ditherErrorRows
    // stays with the bitmap, and pt_end leaves it alone.
    bool ownState;
    DitherPositions positions;
    // Width the state was made for, which can exceed the drawn row when the state is borrowed.
    int16_t stateWidth;
    uint8_t* row;
    uint8_t* stretched;
    uint8_t* dithered;
    // Source column for each destination column, filled once by pt_fitted and reused for every
    // row.
    int32_t* columnSource;
};

// Works at any stage of a paint, because Paint starts zeroed and null buffers are skipped. The
// device context and the bitmap are not released here.
void pt_end(Paint* p) {
    if (p->ownState) ReleaseDither(p->state, p->bitmap->ditherMethod, 0);
    if (p->row) FreeFar(p->row);
    if (p->stretched) FreeFar(p->stretched);
    if (p->dithered) FreeFar(p->dithered);
    if (p->columnSource) FreeFar(p->columnSource);
}

// One scan line at (x, y): width pixels from pixel sourceX of row.
void pt_line(Paint* p, int32_t x, int32_t y, int32_t width, int32_t sourceX, const uint8_t* row, int16_t bits) {
    // Describes the row as a one-line DIB just wide enough to include the skipped pixels: sourceX
    // 5 and width 20 give biWidth 25.
    p->info.header.biBitCount = uint16_t(bits);
    p->info.header.biWidth = sourceX + width;
    p->info.header.biHeight = 1;
    p->info.header.biSizeImage = ComputeDibImageSize(sourceX + width, 1, bits);
    SetDIBitsToDevice(p->dc, x, y, width, 1, sourceX, 0, 0, 1, row, reinterpret_cast<const BITMAPINFO*>(&p->info),
                      p->usage);
}

// Dithers count pixels of row (bits deep) when the paint dithers, then draws it.
void pt_draw(Paint* p, int32_t x, int32_t y, int32_t count, int32_t sourceX, const uint8_t* row, int16_t bits) {
    // The dithering branch ignores sourceX and reads from pixel 0, so callers must pass a row that
    // already starts at the first visible pixel.
    if (p->dither) {
        DitherLine(row, bits, p->dithered, p->state, &p->positions, p->bitmap->ditherMethod, p->stateWidth,
                   int16_t(count), p->ditherBits, p->bitmap->colorOrder);
        // The state moves on once per dithered line, so lines have to be drawn in order from top
        // to bottom.
        AdvanceDitherRows(p->state, &p->positions, p->bitmap->ditherMethod, p->stateWidth);
        pt_line(p, x, y, count, 0, p->dithered, p->ditherBits);
    } else {
        pt_line(p, x, y, count, sourceX, row, bits);
    }
}

int16_t pt_actual(Paint* p, const RECT* r, int32_t pw, int32_t ph) {
    BitmapHandle* b = p->bitmap;
    // Must match the clamping in PaintLoadedBitmap, which worked out pw from the same non-negative
    // offset.
    const int32_t X = b->xPosition < 0 ? 0 : b->xPosition, Y = b->yPosition < 0 ? 0 : b->yPosition;
    const int16_t bits = b->bitsPerPixel;
    const bool bottomUp = (b->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    // Trims the band at the image's last row: height 100, top 20, Y 30 and ph 80 leave 50 lines.
    if (r->top + Y + ph > b->height) ph = b->height - r->top - Y;
    if (ph <= 0 || pw <= 0) return 1;
    const int32_t firstX = r->left + X;
    // Tests rowOrder for equality, not by mask, so a row order with any further bit set takes the
    // line-by-line path.
    if ((b->flags & BITMAP_IN_MEMORY) && !p->dither && b->rowOrder == ROW_ORDER_BOTTOM_UP && bits != 16 &&
        bits != 32) {
        // Remembers whether the lock was taken here, so a lock that was already held is not undone
        // below.
        const bool lockedHere = !(b->flags & BITMAP_LOCKED) && LockBitmap(b) != 0;
        // The band's bottom line, window line r->top + ph - 1, is image row ... + Y.
        const int32_t bottomRow = b->height - 1 - (r->top + ph - 1 + Y);
        const uint8_t* bits0 = GetPixelAddress(b, int16_t(bottomRow), 0);
        if (bits0) {
            p->info.header.biWidth = b->width;
            // A positive height marks the band as bottom-up, with bits0 as its lowest line. The
            // width stays that of the whole image so that the row stride comes out right.
            p->info.header.biHeight = ph;
            p->info.header.biSizeImage = uint32_t(ph) * b->rowBytes;
            SetDIBitsToDevice(p->dc, r->left, r->top, pw, ph, firstX, 0, 0, UINT(ph), bits0,
                              reinterpret_cast<const BITMAPINFO*>(&p->info), p->usage);
        }
        if (lockedHere) UnlockBitmap(b);
        // Without an address nothing was drawn, and the paint falls through to reading single
        // rows.
        if (bits0) return 1;
    }
    p->row = static_cast<uint8_t*>(AllocFar(uint32_t(b->rowBytes) + 4));
    if (p->row == nullptr) return ERR_NO_MEMORY;
    // 1 and 4-bit rows are read from the byte that holds the first pixel.
    const int32_t align = bits == 1 ? 7 : bits == 4 ? 1 : 0;
    // At 1 bit, firstX 13 gives start 8 and sourceX 5; at 4 bits, firstX 5 gives start 4 and
    // sourceX 1.
    const int32_t start = firstX & ~align, sourceX = firstX & align;
    for (int32_t k = 0; k < ph; ++k) {
        const int32_t imageRow = r->top + k + Y;
        if (imageRow >= b->height) break;
        const int32_t storageRow = bottomUp ? b->height - 1 - imageRow : imageRow;
        // A row that can't be read leaves its window line untouched, and the others are still
        // drawn.
        if (GetBitmapRowSpan(b, p->row, int16_t(storageRow), int16_t(start), b->rowBytes) <= 0) continue;
        pt_draw(p, r->left, r->top + k, pw, sourceX, p->row, bits);
    }
    return 1;
}

// Walks the source rows downward, stretches each visible one once and draws it on as many window
// lines as its step says. Both coordinates count from the fitted image's top left corner.
int16_t pt_fitted(Paint* p, const RECT* r, int32_t pw, int32_t ph) {
    BitmapHandle* b = p->bitmap;
    const int16_t bits = b->bitsPerPixel;
    const int32_t W = b->width, H = b->height;
    uint8_t spreadX[256], spreadY[256];
    int16_t stepX = 0, stepY = 0;
    ComputeResizeSteps(int16_t(pw), int16_t(ph), int16_t(W), int16_t(H), spreadX, spreadY, &stepX, &stepY);
    const int32_t left = r->left < 0 ? 0 : r->left, right = r->right > pw ? pw : r->right;
    if (right <= left) return 1;
    const uint32_t pixelBytes = bits <= 8 ? 1u : uint32_t(bits / 8);
    p->row = static_cast<uint8_t*>(AllocFar(uint32_t(b->rowBytes) + 4));
    p->stretched = static_cast<uint8_t*>(AllocFar(uint32_t(pw) * pixelBytes + 8));
    p->columnSource = static_cast<int32_t*>(AllocFar(uint32_t(pw) * sizeof(int32_t)));
    // Buffers that did get allocated are released by the caller's pt_end.
    if (!p->row || !p->stretched || !p->columnSource) return ERR_NO_MEMORY;
    // The source column of every destination column; columns past the steps' total
    // repeat the last one.
    int32_t col = 0;
    // Each source column is repeated stepX plus its spread entry times, and a count of 0 drops it.
    // If stepX is 1 and the spread starts 1, 0, the table starts 0, 0, 1.
    for (int32_t m = 0; m < W && col < pw; ++m)
        for (int32_t k = stepX + spreadX[m & 255]; k > 0 && col < pw; --k) p->columnSource[col++] = m;
    for (; col < pw; ++col) p->columnSource[col] = W - 1;

    const int32_t align = bits == 1 ? 7 : bits == 4 ? 1 : 0;
    // Dithering needs the first visible pixel at position 0. Otherwise the base falls on a byte
    // boundary: left 13 at 1 bit gives base 8 and sourceX 5.
    const int32_t base = p->dither ? left : (left & ~align), sourceX = left - base;
    const bool bottomUp = (b->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    int32_t t = 0;
    bool drawn = false;
    for (int32_t sr = 0; sr < H && t < ph; ++sr) {
        int32_t n = stepY + spreadY[sr & 255];
        if (n <= 0) continue;
        if (t + n > ph) n = ph - t;
        const int32_t first = t > r->top ? t : r->top, last = t + n < r->bottom ? t + n : r->bottom;
        if (first < last) {
            const int32_t storageRow = bottomUp ? H - 1 - sr : sr;
            if (GetBitmapRowSpan(b, p->row, int16_t(storageRow), 0, b->rowBytes) > 0) {
                // Packed pixels share bytes, so bits left from the previous row are cleared first.
                if (bits < 8) std::memset(p->stretched, 0, uint32_t(pw) * pixelBytes + 8);
                for (int32_t c = left; c < right; ++c) {
                    const int32_t s = p->columnSource[c], d = c - base;
                    if (bits < 8) CopyPackedPixel(p->stretched, uint32_t(d) * uint32_t(bits), p->row,
                                                  uint32_t(s) * uint32_t(bits), bits);
                    else std::memcpy(p->stretched + size_t(d) * pixelBytes, p->row + size_t(s) * pixelBytes, pixelBytes);
                }
                for (int32_t y = first; y < last; ++y)
                    pt_draw(p, left, y, right - left, sourceX, p->stretched, bits);
                drawn = true;
            }
        }
        // Advances for clipped and unreadable rows too, which keeps later rows in their places.
        t += n;
    }
    // Lines the steps leave below the last source row repeat it, when one was drawn.
    for (int32_t y = t > r->top ? t : r->top; drawn && y < ph && y < r->bottom; ++y)
        pt_draw(p, left, y, right - left, sourceX, p->stretched, bits);
    return 1;
}

}  // namespace

// Rows are rounded up to whole bytes: 13 pixels take 2 bytes at 1 bit and 7 at 4 bits. A negative
// size yields 0.
uint32_t ComputeDibImageSize(int32_t width, int32_t height, int16_t bits) {
    if (width < 0 || height < 0) return 0;
    switch (bits) {
    case 1: return uint32_t(((width + 7) & ~7) / 8) * uint32_t(height);
    case 4: return uint32_t(((width + 1) & ~1) / 2) * uint32_t(height);
    case 8: return uint32_t(width) * uint32_t(height);
    case 24: return 3u * uint32_t(width) * uint32_t(height);
    default: return uint32_t(width) * uint32_t(height) * uint32_t(bits / 8);
    }
}

// Returns 1 when painted and also when there is nothing to paint; ERR_NO_MEMORY reports a failed
// buffer or dither state.
int16_t PaintLoadedBitmap(HWND window, HDC deviceContext, BitmapHandle* bitmap, const RECT* paintRect) {
    BitmapHandle* b = bitmap;
    // A 0-sized image has nothing to show (and no scale).
    if (b == nullptr || paintRect == nullptr || b->width < 1 || b->height < 1) return 1;
    Paint p{};
    p.dc = deviceContext;
    p.bitmap = b;
    int depth = GetDeviceCaps(deviceContext, BITSPIXEL) * GetDeviceCaps(deviceContext, PLANES);
    p.depth = int16_t(depth > 8 ? 24 : depth);
    p.usage = (GetDeviceCaps(deviceContext, RASTERCAPS) & RC_PALETTE) ? DIB_PAL_COLORS : DIB_RGB_COLORS;
    std::memcpy(&p.info.header, &b->header, sizeof p.info.header);
    p.info.header.biSize = 40;
    p.info.header.biPlanes = 1;
    p.info.header.biCompression = 0;
    p.info.header.biBitCount = uint16_t(b->bitsPerPixel);
    std::memcpy(p.info.table, b->colorTable, sizeof p.info.table);

    const bool actual = (b->flags & BITMAP_ACTUAL_SIZE) != 0;
    int32_t pw, ph;
    if (actual) {
        const int32_t X = b->xPosition < 0 ? 0 : b->xPosition;
        pw = paintRect->right - paintRect->left;
        ph = paintRect->bottom - paintRect->top;
        // Width 100, left 30 and X 20 leave at most 50 columns to draw.
        if (pw > b->width - (paintRect->left + X)) pw = b->width - (paintRect->left + X);
        if (ph > b->height) ph = b->height;
    } else {
        pw = b->displayRect[2] - b->displayRect[0];
        ph = b->displayRect[3] - b->displayRect[1];
    }
    // The sizes are later narrowed to int16_t, which 32767 still fits.
    if (pw <= 0 || ph <= 0 || pw > 32767 || ph > 32767) return 1;

    // Devices of 4 and 8 bits get deeper rows dithered; shallower devices none.
    p.dither = (p.depth == 8 && b->bitsPerPixel > 8) || (p.depth == 4 && b->bitsPerPixel > 4);
    int16_t rc = 1;
    if (p.dither) {
        p.ditherBits = p.depth;
        const int16_t colours = int16_t(1 << p.ditherBits);
        const int32_t rowWidth = actual ? pw : (paintRect->right - paintRect->left);
        auto* own = static_cast<DitherState*>(b->ditherErrorRows);
        // The bitmap's own state is reused when it is wide enough and was made for the same colour
        // count and method; otherwise one is built for this paint.
        if (own && own->width >= rowWidth && own->colours == colours && own->method == b->ditherMethod) {
            p.state = own;
        } else {
            void* made = nullptr;
            const uint8_t* palette = colours == 256 ? FIXED_PALETTE : SIXTEEN_COLOR_PALETTE;
            if (!InitDitherForWidth(&made, b->ditherMethod, b, palette, colours, int16_t(rowWidth < 1 ? 1 : rowWidth))) {
                pt_end(&p);
                return ERR_NO_MEMORY;
            }
            p.state = static_cast<DitherState*>(made);
            p.ownState = true;
        }
        p.stateWidth = p.state->width;
        InitDitherPositions(p.state, &p.positions, p.stateWidth);
        const uint32_t need = uint32_t(b->rowBytes) > uint32_t(rowWidth) ? b->rowBytes : uint32_t(rowWidth);
        p.dithered = static_cast<uint8_t*>(AllocFar(need + 8));
        if (p.dithered == nullptr) rc = ERR_NO_MEMORY;
    }
    if (rc == 1) rc = actual ? pt_actual(&p, paintRect, pw, ph) : pt_fitted(&p, paintRect, pw, ph);
    pt_end(&p);
    return rc;
}
