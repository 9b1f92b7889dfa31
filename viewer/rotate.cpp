// Rotation by any whole angle: nearest-neighbour, mapped backwards from every
// destination pixel with a fixed-point sine and cosine table.
#include <cstring>

#include "imagelib/bitmap.h"
#include "imagelib/transform.h"
#include "viewer/viewer_engine.h"

namespace {

// Turns a bitmap by a whole number of degrees and puts the result back into the caller's handle.
// RotateBitmapByAngle settles the new size, allocates a second bitmap, then walks its pixels and
// computes for each the source pixel it comes from, so the result has no holes. Source rows arrive
// through rot_source_row, pixels move through CopyPixelAt, and finished rows go out with
// PutBitmapRow. The old bitmap is freed once the new one is complete; on an error return it keeps
// its pixels.
constexpr uint16_t kKeptFlags = BITMAP_PALETTE_INDICES | BITMAP_GREY | BITMAP_REDUCED_PALETTE | BITMAP_SECOND_PALETTE |
                                BITMAP_SHALLOW_IMAGE | BITMAP_ACTUAL_SIZE;

// Source rows: straight from a memory block, else through a window of two rows.
struct SourceRows {
    BitmapHandle* bitmap;
    // True when rows can be addressed in place; the blocks and the range below are then unused.
    bool direct;
    // block[1] may be null when memory is short; the window then holds a single row.
    uint8_t* block[2];
    // Equal values mean an empty window, which is also the starting state.
    int32_t first, last;   // storage rows held: first .. last - 1
};

// Gives null if the row could not be read. A pointer into the window is good until a later call
// moves the window, so use it before asking for another row.
const uint8_t* rot_source_row(SourceRows* w, int32_t storageRow) {
    if (w->direct) return GetPixelAddress(w->bitmap, int16_t(storageRow), 0);
    if (storageRow < w->first || storageRow >= w->last) {
        const int32_t height = w->bitmap->height;
        // The window takes the wanted row and the one before it: row 7 loads rows 6 and 7, sets
        // first = 6 and last = 8, and is returned from block[1]. A scan line that wavers between
        // two neighbouring rows can then stay inside the window.
        int32_t start = w->block[1] ? storageRow - 1 : storageRow;
        if (start < 0) start = 0;
        const int32_t count = w->block[1] ? 2 : 1;
        if (start + count > height) start = height - count < 0 ? 0 : height - count;
        // The range is emptied first and grows with each row read, so a failed read never leaves
        // old rows marked as held.
        w->first = start;
        w->last = start;
        for (int32_t k = 0; k < count && start + k < height; ++k) {
            if (GetBitmapRow(w->bitmap, w->block[k], int16_t(start + k), w->bitmap->rowBytes) < 0) break;
            w->last = start + k + 1;
        }
        if (storageRow < w->first || storageRow >= w->last) return nullptr;
    }
    return w->block[storageRow - w->first];
}

}  // namespace

// trunc(10000 x sin or cos (n degrees) + 0.5), truncated toward zero.
const int16_t SINE_TABLE_X10000[720] = {
    // S[0..359]
    0, 175, 349, 523, 698, 872, 1045, 1219, 1392, 1564, 1736, 1908,
    2079, 2250, 2419, 2588, 2756, 2924, 3090, 3256, 3420, 3584, 3746, 3907,
    4067, 4226, 4384, 4540, 4695, 4848, 5000, 5150, 5299, 5446, 5592, 5736,
    5878, 6018, 6157, 6293, 6428, 6561, 6691, 6820, 6947, 7071, 7193, 7314,
    7431, 7547, 7660, 7771, 7880, 7986, 8090, 8192, 8290, 8387, 8480, 8572,
    8660, 8746, 8829, 8910, 8988, 9063, 9135, 9205, 9272, 9336, 9397, 9455,
    9511, 9563, 9613, 9659, 9703, 9744, 9781, 9816, 9848, 9877, 9903, 9925,
    9945, 9962, 9976, 9986, 9994, 9998, 10000, 9998, 9994, 9986, 9976, 9962,
    9945, 9925, 9903, 9877, 9848, 9816, 9781, 9744, 9703, 9659, 9613, 9563,
    9511, 9455, 9397, 9336, 9272, 9205, 9135, 9063, 8988, 8910, 8829, 8746,
    8660, 8572, 8480, 8387, 8290, 8192, 8090, 7986, 7880, 7771, 7660, 7547,
    7431, 7314, 7193, 7071, 6947, 6820, 6691, 6561, 6428, 6293, 6157, 6018,
    5878, 5736, 5592, 5446, 5299, 5150, 5000, 4848, 4695, 4540, 4384, 4226,
    4067, 3907, 3746, 3584, 3420, 3256, 3090, 2924, 2756, 2588, 2419, 2250,
    2079, 1908, 1736, 1564, 1392, 1219, 1045, 872, 698, 523, 349, 175,
    0, -174, -348, -522, -697, -871, -1044, -1218, -1391, -1563, -1735, -1907,
    -2078, -2249, -2418, -2587, -2755, -2923, -3089, -3255, -3419, -3583, -3745, -3906,
    -4066, -4225, -4383, -4539, -4694, -4847, -4999, -5149, -5298, -5445, -5591, -5735,
    -5877, -6017, -6156, -6292, -6427, -6560, -6690, -6819, -6946, -7070, -7192, -7313,
    -7430, -7546, -7659, -7770, -7879, -7985, -8089, -8191, -8289, -8386, -8479, -8571,
    -8659, -8745, -8828, -8909, -8987, -9062, -9134, -9204, -9271, -9335, -9396, -9454,
    -9510, -9562, -9612, -9658, -9702, -9743, -9780, -9815, -9847, -9876, -9902, -9924,
    -9944, -9961, -9975, -9985, -9993, -9997, -9999, -9997, -9993, -9985, -9975, -9961,
    -9944, -9924, -9902, -9876, -9847, -9815, -9780, -9743, -9702, -9658, -9612, -9562,
    -9510, -9454, -9396, -9335, -9271, -9204, -9134, -9062, -8987, -8909, -8828, -8745,
    -8659, -8571, -8479, -8386, -8289, -8191, -8089, -7985, -7879, -7770, -7659, -7546,
    -7430, -7313, -7192, -7070, -6946, -6819, -6690, -6560, -6427, -6292, -6156, -6017,
    -5877, -5735, -5591, -5445, -5298, -5149, -4999, -4847, -4694, -4539, -4383, -4225,
    -4066, -3906, -3745, -3583, -3419, -3255, -3089, -2923, -2755, -2587, -2418, -2249,
    -2078, -1907, -1735, -1563, -1391, -1218, -1044, -871, -697, -522, -348, -174,
    // C[0..359]
    10000, 9998, 9994, 9986, 9976, 9962, 9945, 9925, 9903, 9877, 9848, 9816,
    9781, 9744, 9703, 9659, 9613, 9563, 9511, 9455, 9397, 9336, 9272, 9205,
    9135, 9063, 8988, 8910, 8829, 8746, 8660, 8572, 8480, 8387, 8290, 8192,
    8090, 7986, 7880, 7771, 7660, 7547, 7431, 7314, 7193, 7071, 6947, 6820,
    6691, 6561, 6428, 6293, 6157, 6018, 5878, 5736, 5592, 5446, 5299, 5150,
    5000, 4848, 4695, 4540, 4384, 4226, 4067, 3907, 3746, 3584, 3420, 3256,
    3090, 2924, 2756, 2588, 2419, 2250, 2079, 1908, 1736, 1564, 1392, 1219,
    1045, 872, 698, 523, 349, 175, 0, -174, -348, -522, -697, -871,
    -1044, -1218, -1391, -1563, -1735, -1907, -2078, -2249, -2418, -2587, -2755, -2923,
    -3089, -3255, -3419, -3583, -3745, -3906, -4066, -4225, -4383, -4539, -4694, -4847,
    -4999, -5149, -5298, -5445, -5591, -5735, -5877, -6017, -6156, -6292, -6427, -6560,
    -6690, -6819, -6946, -7070, -7192, -7313, -7430, -7546, -7659, -7770, -7879, -7985,
    -8089, -8191, -8289, -8386, -8479, -8571, -8659, -8745, -8828, -8909, -8987, -9062,
    -9134, -9204, -9271, -9335, -9396, -9454, -9510, -9562, -9612, -9658, -9702, -9743,
    -9780, -9815, -9847, -9876, -9902, -9924, -9944, -9961, -9975, -9985, -9993, -9997,
    -9999, -9997, -9993, -9985, -9975, -9961, -9944, -9924, -9902, -9876, -9847, -9815,
    -9780, -9743, -9702, -9658, -9612, -9562, -9510, -9454, -9396, -9335, -9271, -9204,
    -9134, -9062, -8987, -8909, -8828, -8745, -8659, -8571, -8479, -8386, -8289, -8191,
    -8089, -7985, -7879, -7770, -7659, -7546, -7430, -7313, -7192, -7070, -6946, -6819,
    -6690, -6560, -6427, -6292, -6156, -6017, -5877, -5735, -5591, -5445, -5298, -5149,
    -4999, -4847, -4694, -4539, -4383, -4225, -4066, -3906, -3745, -3583, -3419, -3255,
    -3089, -2923, -2755, -2587, -2418, -2249, -2078, -1907, -1735, -1563, -1391, -1218,
    -1044, -871, -697, -522, -348, -174, 0, 175, 349, 523, 698, 872,
    1045, 1219, 1392, 1564, 1736, 1908, 2079, 2250, 2419, 2588, 2756, 2924,
    3090, 3256, 3420, 3584, 3746, 3907, 4067, 4226, 4384, 4540, 4695, 4848,
    5000, 5150, 5299, 5446, 5592, 5736, 5878, 6018, 6157, 6293, 6428, 6561,
    6691, 6820, 6947, 7071, 7193, 7314, 7431, 7547, 7660, 7771, 7880, 7986,
    8090, 8192, 8290, 8387, 8480, 8572, 8660, 8746, 8829, 8910, 8988, 9063,
    9135, 9205, 9272, 9336, 9397, 9455, 9511, 9563, 9613, 9659, 9703, 9744,
    9781, 9816, 9848, 9877, 9903, 9925, 9945, 9962, 9976, 9986, 9994, 9998,
};

// n must be 0..359; the cosine sits 360 entries after the sine. Adding 5000 rounds positive
// results to nearest, but the division truncates toward zero: 26000 gives 3, -26000 gives -2. The
// sums fit 32 bits while |a| + |b| stays below about 214,000.
void RotatePoint(int32_t a, int32_t b, int32_t* outA, int32_t* outB, int16_t n) {
    const int32_t S = SINE_TABLE_X10000[n], C = SINE_TABLE_X10000[360 + n];
    *outA = (a * C - b * S + 5000) / 10000;
    *outB = (b * C + a * S + 5000) / 10000;
}

int32_t PickMaxCoord(const int32_t* values, int16_t i, int16_t j, int16_t k, int16_t l) {
    int32_t m = values[i];
    if (values[j] > m) m = values[j];
    if (values[k] > m) m = values[k];
    if (values[l] > m) m = values[l];
    return m;
}

int32_t PickMinCoord(const int32_t* values, int16_t i, int16_t j, int16_t k, int16_t l) {
    int32_t m = values[i];
    if (values[j] < m) m = values[j];
    if (values[k] < m) m = values[k];
    if (values[l] < m) m = values[l];
    return m;
}

// Both indices count pixels, not bytes, and the caller does the range checks. A depth outside the
// cases copies nothing and still returns 1.
int16_t CopyPixelAt(int32_t destIndex, uint8_t* destRow, int32_t srcIndex, const uint8_t* srcRow, int16_t bits) {
    switch (bits) {
    case 1:
        // The highest bit is the leftmost pixel: index 10 is byte 1, mask 0x20. Bits are set but
        // not cleared here, so the destination row must start out zeroed.
        if (srcRow[srcIndex / 8] & (0x80 >> (srcIndex % 8))) destRow[destIndex / 8] |= uint8_t(0x80 >> (destIndex % 8));
        break;
    case 4: {
        // An even index is the high half of its byte, an odd one the low half; the neighbour's
        // half in the destination is kept.
        const uint8_t v = uint8_t((srcIndex & 1) ? srcRow[srcIndex / 2] & 15 : srcRow[srcIndex / 2] >> 4);
        uint8_t& d = destRow[destIndex / 2];
        d = (destIndex & 1) ? uint8_t((d & 0xF0) | v) : uint8_t((d & 0x0F) | (v << 4));
        break;
    }
    case 8: destRow[destIndex] = srcRow[srcIndex]; break;
    case 16: std::memcpy(destRow + 2 * destIndex, srcRow + 2 * srcIndex, 2); break;
    case 24: std::memcpy(destRow + 3 * destIndex, srcRow + 3 * srcIndex, 3); break;
    case 32: std::memcpy(destRow + 4 * destIndex, srcRow + 4 * srcIndex, 4); break;
    default: break;
    }
    return 1;
}

// Returns 1 on success or when there is nothing to do, else an error code. A completed rotation
// replaces the pixel storage, so row addresses taken before the call are stale afterwards.
int16_t RotateBitmapByAngle(BitmapHandle* bitmap, int16_t angle, int16_t grow) {
    if (angle == 0) return 1;
    // The offsets used below, H2 - j and W2 - l, are negated distances from the centre, and the
    // half turn in 180 cancels that. The remainder can be negative, hence the correction: angle
    // 270 gives -90, then 270.
    int32_t n = 180 - int32_t(angle);
    n %= 360;
    if (n < 0) n += 360;
    const int32_t width = bitmap->width, height = bitmap->height;
    if (width < 1 || height < 1) return 1;
    const int32_t hw = (width + 1) / 2, hh = (height + 1) / 2;
    int32_t newWidth = width, newHeight = height;
    if (grow) {
        // The new size is the box around the four turned corners, rounded up to even. For 100 x 50
        // at 90 degrees, hw = 50 and hh = 25; the xs run from -24 to 25, so 49 + 1 = 50 wide, and
        // the ys from -49 to 50, so 100 high. Without grow the size stays and the corners are cut
        // off.
        const int32_t cx[4] = {-hw, hw, -hw, hw}, cy[4] = {hh, hh, -hh, -hh};
        int32_t xs[4], ys[4];
        for (int k = 0; k < 4; ++k) RotatePoint(cx[k], cy[k], &xs[k], &ys[k], int16_t(n));
        newWidth = (PickMaxCoord(xs, 0, 1, 2, 3) - PickMinCoord(xs, 0, 1, 2, 3) + 1) & ~1;
        newHeight = (PickMaxCoord(ys, 0, 1, 2, 3) - PickMinCoord(ys, 0, 1, 2, 3) + 1) & ~1;
        if (newWidth < 1) newWidth = 1;
        if (newHeight < 1) newHeight = 1;
    }
    const int16_t bits = bitmap->bitsPerPixel;
    // Checked before anything is locked or allocated, and before the sizes are narrowed to
    // int16_t.
    if (CheckBitmapGeometry(newWidth, newHeight, bits) != 1) return ERR_NO_MEMORY;
    const int32_t W2 = newWidth / 2, H2 = newHeight / 2;

    // Remembers whether the lock was taken here, so that the error exit gives back just that one.
    const bool lockedHere = !(bitmap->flags & BITMAP_LOCKED) && LockBitmap(bitmap) != 0;
    SourceRows src{bitmap, false, {nullptr, nullptr}, 0, 0};
    // Has to come after the lock attempt, because the locked flag is part of the test.
    src.direct = (bitmap->flags & BITMAP_IN_MEMORY) && (bitmap->flags & BITMAP_LOCKED);
    BitmapHandle rotated;
    CopyBitmapHandle(&rotated, bitmap);
    // The copied handle still refers to the old pixels. These fields are cleared so that the two
    // handles do not share storage when one of them is allocated or freed.
    rotated.storageHandle = 0;
    rotated.storagePointer = nullptr;
    rotated.cacheBlock = 0;
    rotated.cachePointer = nullptr;
    rotated.flags = 0;
    rotated.ditherErrorRows = nullptr;
    InitBitmapHandle(&rotated, int16_t(newWidth), int16_t(newHeight), bits);
    uint8_t* dest = static_cast<uint8_t*>(AllocFar(uint32_t(rotated.rowBytes) + 4));
    int16_t rc = 1;
    if (!src.direct) {
        src.block[0] = static_cast<uint8_t*>(AllocFar(uint32_t(bitmap->rowBytes) + 4));
        src.block[1] = static_cast<uint8_t*>(AllocFar(uint32_t(bitmap->rowBytes) + 4));
        // With one block out of two the rotation still works, through a window of one row;
        // block[0] must be the one that is filled.
        if (src.block[0] == nullptr) {
            src.block[0] = src.block[1];
            src.block[1] = nullptr;
        }
        if (src.block[0] == nullptr) rc = ERR_NO_MEMORY;
    }
    if (dest == nullptr) rc = ERR_NO_MEMORY;
    if (rc == 1) rc = AllocateBitmap(&rotated, STORAGE_MEMORY);
    if (rc != 1) {
        if (dest) FreeFar(dest);
        if (src.block[0]) FreeFar(src.block[0]);
        if (src.block[1]) FreeFar(src.block[1]);
        if (lockedHere) UnlockBitmap(bitmap);
        return rc;
    }
    const bool rotatedLocked = LockBitmap(&rotated) != 0;
    // u counts rows upwards from the bottom of the picture, so a top-down source needs its row
    // number turned over. The destination is written bottom-up in either case.
    const bool bottomUp = (bitmap->rowOrder & ROW_ORDER_BOTTOM_UP) != 0;
    const int32_t S = SINE_TABLE_X10000[n], C = SINE_TABLE_X10000[360 + n];
    for (int32_t j = 0; j < newHeight; ++j) {
        // Destination pixels that map outside the source keep the value 0, and the one-bit copy
        // relies on the cleared row.
        std::memset(dest, 0, rotated.rowBytes);
        const int32_t a = H2 - j;
        // RotatePoint (a, W2 - l) for every l, its products stepped instead of remade.
        int32_t numA = a * C - W2 * S + 5000, numB = W2 * C + a * S + 5000;
        // Moving one pixel right lowers W2 - l by 1, which adds S to the first sum and takes C
        // from the second.
        for (int32_t l = 0; l < newWidth; ++l, numA += S, numB -= C) {
            const int32_t u = hh + numA / 10000, v = hw + numB / 10000;
            if (u < 0 || u >= height || v < 0 || v >= width) continue;
            const uint8_t* row = rot_source_row(&src, bottomUp ? u : height - 1 - u);
            if (row) CopyPixelAt(l, dest, v, row, bits);
        }
        PutBitmapRow(&rotated, dest, int16_t(j), rotated.rowBytes);
    }
    FreeFar(dest);
    if (src.block[0]) FreeFar(src.block[0]);
    if (src.block[1]) FreeFar(src.block[1]);
    if (rotatedLocked) UnlockBitmap(&rotated);
    // A lock held by the caller is released too, since the storage under it is about to be freed.
    if (lockedHere || (bitmap->flags & BITMAP_LOCKED)) UnlockBitmap(bitmap);

    // What the new image takes from the old one; the header follows the new size.
    rotated.colorOrder = bitmap->colorOrder;
    rotated.sourceFormat = bitmap->sourceFormat;
    // The new bitmap keeps the flags that describe its own storage and takes over just those in
    // kKeptFlags; the old memory and lock state must not come along.
    rotated.flags = uint16_t(rotated.flags | (bitmap->flags & kKeptFlags));
    rotated.palette = bitmap->palette;
    rotated.secondPalette = bitmap->secondPalette;
    rotated.colorCount = bitmap->colorCount;
    std::memcpy(rotated.colorTable, bitmap->colorTable, sizeof rotated.colorTable);
    std::memcpy(rotated.displayRect, bitmap->displayRect, sizeof rotated.displayRect);
    rotated.header = bitmap->header;
    rotated.header.biWidth = newWidth;
    rotated.header.biHeight = newHeight;
    rotated.header.biSizeImage = uint32_t(newHeight) * rotated.rowBytes;
    rotated.rowOrder = ROW_ORDER_BOTTOM_UP;
    rotated.ditherMethod = bitmap->ditherMethod;
    rotated.xPosition = 0;
    rotated.yPosition = 0;
    // The old state was made for the old width: released, the painter makes its own.
    ReleaseDither(static_cast<DitherState*>(bitmap->ditherErrorRows), bitmap->ditherMethod, 0);
    bitmap->ditherErrorRows = nullptr;
    FreeBitmap(bitmap);
    // Ownership of the new pixels passes to the caller's handle here, so the local one must not be
    // freed.
    CopyBitmapHandle(bitmap, &rotated);
    return 1;
}
