// Bitmap handle, its three storage kinds and the row access, with the geometry
// check, the cache hit tested on the pixel's position, and rows longer than the
// cache window moved whole.
#include "imagelib/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imagelib/bytes.h"
#include "imagelib/fileio.h"

namespace {

int16_t s_ditherMethod = 0;

constexpr uint16_t kStorageFlags = BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY | BITMAP_IN_TEMP_FILE | BITMAP_DIRECT;
// Bits of AllocateBitmap's kind that ask for (or fall back to) file storage, and the one that forbids it.
constexpr uint16_t kFileKinds = 0x01 | 0x02 | 0x04 | 0x10 | 0x40 | 0x80;
constexpr uint16_t kNoFile = 0x100;
// Temporary storage file: create or truncate, read-write, untranslated; exclusive.
constexpr uint16_t kTempMode = OPEN_CREATE_MODE;
constexpr uint16_t kTempPermission = SHARE_EXCLUSIVE | SHARE_DENY_WRITE;

bool bmp_valid_bits(int32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Width x bits in whole bytes, unpadded, in 32 bits.
uint32_t bmp_unpadded_bytes(int32_t width, int32_t bits) {
    return uint32_t((uint64_t(uint32_t(width)) * uint32_t(bits) + 7) / 8);
}

uint32_t bmp_padded_bytes(int32_t width, int32_t bits) { return (bmp_unpadded_bytes(width, bits) + 3) & ~3u; }

// Byte offset of pixel x inside a row.
uint32_t bmp_x_offset(int16_t bits, int16_t x) { return uint32_t((int32_t(x) * bits) / 8); }

void bmp_reset_window(BitmapHandle* h) {
    h->rowOffset = 0;
    h->currentRow = 0;
    h->cacheOffset = 0;
    h->cacheValid = 0;
    h->cacheDirty = 0;
}

// AllocateRowCache: a fixed global block of the window's size, locked.
int16_t AllocateRowCache(BitmapHandle* h) {
    h->cacheBlock = GlobalAlloc(GMEM_FIXED, ROW_CACHE_SIZE);
    if (h->cacheBlock == 0) {
        h->cachePointer = nullptr;
        return ERR_NO_MEMORY;
    }
    h->cachePointer = static_cast<uint8_t*>(GlobalLock(h->cacheBlock));
    if (h->cachePointer == nullptr) {
        GlobalFree(h->cacheBlock);
        h->cacheBlock = 0;
        return ERR_NO_MEMORY;
    }
    h->cacheSize = ROW_CACHE_SIZE;
    return 1;
}

void bmp_free_cache(BitmapHandle* h) {
    if (h->cacheBlock != 0) {
        GlobalUnlock(h->cacheBlock);
        GlobalFree(h->cacheBlock);
    }
    h->cacheBlock = 0;
    h->cachePointer = nullptr;
    h->cacheValid = 0;
    h->cacheDirty = 0;
}

// Drops the row cache, then closes and deletes the temporary file and frees its name.
void bmp_drop_temp_file(BitmapHandle* h) {
    bmp_free_cache(h);
    _lclose(HFILE(h->storageHandle));
    if (h->storagePointer != nullptr) {
        DosDelete(static_cast<const char*>(h->storagePointer));
        FreeFar(h->storagePointer);
    }
    h->storagePointer = nullptr;
    h->storageHandle = 0;
    h->flags &= uint16_t(~BITMAP_IN_TEMP_FILE);
}

// CreateTempStorageFile: a unique VX name (TMP, else the system's temporary directory,
// never the current one) kept in an AllocFar block in the storage pointer, and the file
// created exclusively.
int16_t CreateTempStorageFile(BitmapHandle* h) {
    char* name = _tempnam(nullptr, "VX");
    if (name == nullptr) return ERR_NO_MEMORY;
    size_t len = std::strlen(name);
    char* kept = static_cast<char*>(AllocFar(uint32_t(len + 1)));
    if (kept == nullptr) {
        std::free(name);
        return ERR_NO_MEMORY;
    }
    std::memcpy(kept, name, len + 1);
    std::free(name);
    HFILE f = OpenFileMode(kept, kTempMode, kTempPermission);
    if (f < 0 || f > 0xFFFF) {
        if (f >= 0) _lclose(f);
        FreeFar(kept);
        return ERR_NO_MEMORY;
    }
    h->storageHandle = uint16_t(f);
    h->storagePointer = kept;
    return 1;
}

// PrepareStorage: zero the cache, make the file image size long with its blocks
// reserved (a sparse file would take a full disk's refusal only at a later write),
// reset cursor and window, file pointer back to 0.
int16_t PrepareStorage(BitmapHandle* h) {
    if (h->storagePointer == nullptr) return ERR_NO_TEMP_FILE;
    if (h->cachePointer == nullptr) return ERR_NO_CACHE;
    HFILE f = HFILE(h->storageHandle);
    std::memset(h->cachePointer, 0, h->cacheSize);
    if (h->imageSize > uint32_t(INT32_MAX)) return 0;
    if (DosReserveFileLength(f, int32_t(h->imageSize)) != 0) return 0;
    bmp_reset_window(h);
    if (_llseek(f, 0, 0) != 0) return 0;
    return 1;
}

// Fills the window at start: temporary file by one read of the cache size, direct
// mode by the reader's callback. Returns the bytes now valid, or ERR_SEEK / ERR_READ.
int32_t bmp_fill_window(BitmapHandle* h, int32_t start) {
    h->cacheOffset = start;
    h->cacheValid = 0;
    int64_t got = 0;
    if (h->flags & BITMAP_DIRECT) {
        if (h->directRead != nullptr)
            got = h->directRead(HFILE(h->storageHandle), start, h->cachePointer, h->cacheSize, h->directUserData);
    } else {
        HFILE f = HFILE(h->storageHandle);
        if (_llseek(f, start, 0) != start) return ERR_SEEK;
        UINT n = _lread(f, h->cachePointer, h->cacheSize);
        // The storage file holds the whole image (its blocks were reserved): reading
        // less than is there is a failure, never rows of zeros.
        const int64_t there = start < int64_t(h->imageSize) ? int64_t(h->imageSize) - start : 0;
        if (n == UINT(HFILE_ERROR) || int64_t(n) < std::min<int64_t>(there, h->cacheSize)) return ERR_READ;
        got = int64_t(n);
    }
    got = std::clamp<int64_t>(got, 0, h->cacheSize);
    h->cacheValid = uint16_t(got);
    return int32_t(got);
}

// Writes a dirty window back: 1, or ERR_SEEK / ERR_WRITE (the window stays dirty).
int16_t bmp_write_back(BitmapHandle* h) {
    if (!(h->flags & BITMAP_DIRECT) && h->cacheDirty) {
        int16_t rc = FlushRowCache(HFILE(h->storageHandle), h->cacheOffset, h->cachePointer, h->cacheValid);
        if (rc != 1) return rc;
        h->cacheDirty = 0;
    }
    return 1;
}

// The cache window of temporary-file and direct storage. p = row offset + x offset.
int32_t bmp_window_access(BitmapHandle* h, uint8_t* buffer, int32_t rowOffset, uint32_t xOffset, uint32_t count,
                          bool write, uint32_t stride) {
    const int64_t cs = h->cacheSize;
    const bool longRow = std::max<uint32_t>(h->rowBytes, stride) > uint32_t(cs);
    const int64_t p = int64_t(rowOffset) + xOffset;
    const bool hit = p >= h->cacheOffset && p < int64_t(h->cacheOffset) + h->cacheValid;
    if (!hit) {
        int16_t wb = bmp_write_back(h);
        if (wb != 1) return wb;
        int64_t start = rowOffset;
        if (rowOffset < h->cacheOffset && (write || (h->flags & BITMAP_DIRECT))) {
            // Rows visited backwards: the window ends at the end of the requested bytes.
            start = write ? p + count - cs : int64_t(rowOffset) + stride - cs;
        }
        if (start > p || p - start >= cs) start = p;   // the pixel itself always lies in the window
        if (start < 0) start = 0;
        int32_t r = bmp_fill_window(h, int32_t(start));
        if (r < 0) return r;
    }
    int64_t t = p - h->cacheOffset;
    uint32_t done = 0;
    int refills = 0;
    for (;;) {
        uint32_t avail = t < h->cacheValid ? uint32_t(h->cacheValid - t) : 0;
        uint32_t n = std::min(count - done, avail);
        if (n != 0) {
            if (write) {
                std::memcpy(h->cachePointer + t, buffer + done, n);
                h->cacheDirty = 1;
            } else {
                std::memcpy(buffer + done, h->cachePointer + t, n);
            }
            done += n;
        }
        if (done == count) break;
        if (longRow) {
            // Rows longer than the window continue window by window until the data ends.
            if (h->cacheValid < cs) break;
        } else {
            // The Part: a straddling hit or write takes one further window; a read miss none.
            if (refills > 0 || (!hit && !write)) break;
        }
        int16_t wb = bmp_write_back(h);
        if (wb != 1) return wb;
        int32_t r = bmp_fill_window(h, h->cacheOffset + h->cacheValid);
        if (r < 0) return r;
        ++refills;
        t = p + done - h->cacheOffset;
        if (h->cacheValid == 0) break;
    }
    return int32_t(done);
}

int32_t bmp_row_access(BitmapHandle* h, uint8_t* buffer, int16_t row, int16_t x, uint16_t count, bool write) {
    if (row < 0 || row >= h->height || x < 0 || x > h->width) return ERR_RANGE;
    const bool direct = (h->flags & BITMAP_DIRECT) != 0;
    uint32_t stride = h->rowBytes;
    if (direct && !write && h->sourceRowSize != 0) stride = h->sourceRowSize;
    // Row cursor: next and previous rows step by the stride, others multiply.
    if (row != h->currentRow || h->rowOffset != int32_t(row) * int32_t(stride)) {
        h->rowOffset = int32_t(row) * int32_t(stride);
        h->currentRow = row;
    }
    uint32_t xOffset = bmp_x_offset(h->bitsPerPixel, x);
    uint32_t n = count;
    uint32_t left = xOffset < h->rowBytes ? h->rowBytes - xOffset : 0;
    if (n > left) n = left;

    if (direct) {
        if (write || h->cachePointer == nullptr) return ERR_NO_MEMORY;
        return bmp_window_access(h, buffer, h->rowOffset, xOffset, n, false, stride);
    }
    if (!(h->flags & BITMAP_HAS_STORAGE)) return ERR_NO_MEMORY;
    if (h->flags & BITMAP_IN_MEMORY) {
        uint8_t* base = static_cast<uint8_t*>(h->storagePointer);
        bool locked_here = false;
        if (!(h->flags & BITMAP_LOCKED) || base == nullptr) {
            base = static_cast<uint8_t*>(GlobalLock(HGLOBAL(h->storageHandle)));
            if (base == nullptr) return ERR_NO_MEMORY;
            locked_here = true;
        }
        uint8_t* at = base + uint32_t(h->rowOffset) + xOffset;
        if (n != 0) {
            if (write) std::memcpy(at, buffer, n);
            else std::memcpy(buffer, at, n);
        }
        if (locked_here) GlobalUnlock(HGLOBAL(h->storageHandle));
        return int32_t(n);
    }
    if (h->flags & BITMAP_IN_TEMP_FILE) {
        if (h->cachePointer == nullptr) return ERR_NO_MEMORY;
        return bmp_window_access(h, buffer, h->rowOffset, xOffset, n, write, stride);
    }
    return ERR_NO_MEMORY;
}

}  // namespace

int16_t CheckBitmapGeometry(int32_t width, int32_t height, int16_t bits) {
    if (width < 1 || width > INT16_MAX || height < 1 || height > INT16_MAX) return ERR_FORMAT;
    if (!bmp_valid_bits(bits)) return ERR_FORMAT;
    if (bmp_padded_bytes(width, bits) > MAX_ROW_BYTES) return ERR_FORMAT;
    return 1;
}

uint16_t ComputeRowBytes(int16_t width, int16_t bits) {
    if (!bmp_valid_bits(bits) || width < 1) return 0;
    uint32_t bytes = bmp_padded_bytes(width, bits);
    return bytes > MAX_ROW_BYTES ? 0 : uint16_t(bytes);
}

void InitBitmapHandle(BitmapHandle* handle, int16_t width, int16_t height, int16_t bits) {
    handle->width = width;
    handle->height = height;
    const bool valid = bmp_valid_bits(bits);
    if (!valid) bits = 32;   // with row bytes 0: such a handle holds nothing
    handle->bitsPerPixel = bits;
    handle->rowBytes = valid ? ComputeRowBytes(width, bits) : 0;
    handle->imageSize = uint32_t(handle->rowBytes) * uint32_t(height < 0 ? 0 : height);
    handle->flags = BITMAP_ACTUAL_SIZE;
    // 2 to the power of bits, in 16 bits: 0 for 16 and 24 bits, 1 for 32 (the shift count taken modulo 32).
    handle->colorCount = uint16_t(uint32_t(1) << (bits & 31));
    handle->ditherMethod = 0;
    handle->currentRow = 0;
    handle->rowOffset = 0;
    handle->xPosition = 0;
    handle->yPosition = 0;
    handle->palette = 0;
    handle->rowOrder = ROW_ORDER_TOP_DOWN;
}

int16_t AllocateBitmap(BitmapHandle* handle, uint16_t kind) {
    BitmapHandle* h = handle;
    if (kind & STORAGE_DIRECT) {
        h->flags |= BITMAP_DIRECT | BITMAP_ROWS_IN_PLACE;
        if (h->sourceFormat == FORMAT_TIFF || h->sourceFormat == FORMAT_TARGA || h->sourceFormat == FORMAT_BMP) {
            bmp_reset_window(h);
            if (AllocateRowCache(h) == 1) return 1;
        }
        // Refused (format, or no cache): the handle is left without storage.
        h->flags &= uint16_t(~(BITMAP_DIRECT | BITMAP_ROWS_IN_PLACE));
        h->cacheBlock = 0;
        h->cachePointer = nullptr;
        return ERR_NO_MEMORY;
    }
    // 0x100 forbids the file fallback; it does not forbid the memory block.
    if ((kind & uint16_t(~kNoFile)) == STORAGE_MEMORY) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, h->imageSize);
        if (block != 0) {
            h->storageHandle = block;
            h->storagePointer = nullptr;
            h->flags |= BITMAP_IN_MEMORY | BITMAP_HAS_STORAGE;
            h->flags &= uint16_t(~BITMAP_LOCKED);
            bmp_reset_window(h);
            return 1;
        }
    }
    if ((kind & kFileKinds) && !(kind & kNoFile)) {
        h->cacheBlock = 0;
        h->cachePointer = nullptr;
        if (CreateTempStorageFile(h) != 1) {
            h->storagePointer = nullptr;
            return ERR_NO_MEMORY;
        }
        h->flags |= BITMAP_IN_TEMP_FILE;
        AllocateRowCache(h);   // a missing cache shows as ERR_NO_CACHE from PrepareStorage
        if (PrepareStorage(h) == 1) {
            h->flags |= BITMAP_HAS_STORAGE;
            return 1;
        }
        bmp_drop_temp_file(h);
        return ERR_NO_MEMORY;
    }
    return ERR_NO_MEMORY;
}

int16_t LockBitmap(BitmapHandle* handle) {
    if ((handle->flags & (BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY)) != (BITMAP_HAS_STORAGE | BITMAP_IN_MEMORY)) return 0;
    if (!(handle->flags & BITMAP_LOCKED)) {
        void* p = GlobalLock(HGLOBAL(handle->storageHandle));
        if (p == nullptr) return 0;
        handle->storagePointer = p;
        handle->flags |= BITMAP_LOCKED;
    }
    return 1;
}

void UnlockBitmap(BitmapHandle* handle) {
    if ((handle->flags & BITMAP_IN_MEMORY) && (handle->flags & BITMAP_LOCKED)) {
        GlobalUnlock(HGLOBAL(handle->storageHandle));
        handle->flags &= uint16_t(~BITMAP_LOCKED);
        handle->storagePointer = nullptr;
    }
}

void FreeBitmap(BitmapHandle* handle) {
    BitmapHandle* h = handle;
    if (h->flags & BITMAP_DIRECT) {
        bmp_free_cache(h);
        if (h->storageHandle != 0 && h->directClose != nullptr)
            h->directClose(HFILE(h->storageHandle), h->directUserData);
        FreeFar(h->directUserData);
        h->directUserData = nullptr;
        h->directOpen = nullptr;   // a later free of this record cannot close the file twice
        h->directRead = nullptr;
        h->directClose = nullptr;
        h->storageHandle = 0;
        h->flags &= uint16_t(~kStorageFlags);
        return;
    }
    if ((h->flags & BITMAP_IN_MEMORY) && (h->flags & BITMAP_HAS_STORAGE)) {
        h->flags &= uint16_t(~BITMAP_HAS_STORAGE);
        if (h->flags & BITMAP_LOCKED) GlobalUnlock(HGLOBAL(h->storageHandle));
        GlobalFree(HGLOBAL(h->storageHandle));
        h->storageHandle = 0;
        h->storagePointer = nullptr;
        h->flags &= uint16_t(~(BITMAP_IN_MEMORY | BITMAP_LOCKED));
        return;
    }
    if ((h->flags & BITMAP_IN_TEMP_FILE) && (h->flags & BITMAP_HAS_STORAGE)) {
        h->flags &= uint16_t(~BITMAP_HAS_STORAGE);
        bmp_drop_temp_file(h);   // a dirty window is discarded
    }
}

uint8_t* GetPixelAddress(BitmapHandle* handle, int16_t row, int16_t x) {
    if (!(handle->flags & BITMAP_IN_MEMORY) || !(handle->flags & BITMAP_HAS_STORAGE)) return nullptr;
    if (handle->storagePointer == nullptr) return nullptr;
    if (row < 0 || row >= handle->height || x < 0 || x > handle->width) return nullptr;
    return static_cast<uint8_t*>(handle->storagePointer) + uint32_t(row) * handle->rowBytes +
           bmp_x_offset(handle->bitsPerPixel, x);
}

uint16_t GetSourceRowBytes(BitmapHandle* handle) {
    switch (handle->sourceFormat) {
    case FORMAT_PCX: case FORMAT_GIF: case FORMAT_TIFF: case FORMAT_TARGA: case FORMAT_VORN:
    case FORMAT_BMP: case FORMAT_JFIF: case FORMAT_JTIF: case FORMAT_BMP_OS2:
        if (bmp_valid_bits(handle->bitsPerPixel) && handle->width > 0) {
            uint32_t n = bmp_unpadded_bytes(handle->width, handle->bitsPerPixel);
            if (n <= MAX_ROW_BYTES) return uint16_t(n);
        }
        break;
    default:
        break;
    }
    handle->flags &= uint16_t(~kStorageFlags);
    return 0;
}

void SetBitmapPosition(BitmapHandle* handle, int16_t x, int16_t y) {
    handle->xPosition = x;
    handle->yPosition = y;
}

int16_t SetDitherMethod(int16_t method) {
    s_ditherMethod = method;
    return s_ditherMethod;
}

int16_t GetDitherMethod() { return s_ditherMethod; }

int32_t GetBitmapRow(BitmapHandle* handle, void* buffer, int16_t row, uint16_t count) {
    return bmp_row_access(handle, static_cast<uint8_t*>(buffer), row, 0, count, false);
}

int32_t GetBitmapRowSpan(BitmapHandle* handle, void* buffer, int16_t row, int16_t x, uint16_t count) {
    return bmp_row_access(handle, static_cast<uint8_t*>(buffer), row, x, count, false);
}

int32_t PutBitmapRow(BitmapHandle* handle, const void* buffer, int16_t row, uint16_t count) {
    return bmp_row_access(handle, static_cast<uint8_t*>(const_cast<void*>(buffer)), row, 0, count, true);
}

int32_t PutBitmapRowSpan(BitmapHandle* handle, const void* buffer, int16_t row, int16_t x, uint16_t count) {
    return bmp_row_access(handle, static_cast<uint8_t*>(const_cast<void*>(buffer)), row, x, count, true);
}

int16_t FlushRowCache(HFILE file, int32_t offset, const void* buffer, uint16_t count) {
    if (_llseek(file, offset, 0) != offset) return ERR_SEEK;
    if (count != 0 && _lwrite(file, buffer, count) != count) return ERR_WRITE;
    return 1;
}
