// Direct-from-file mode callbacks. Compressed data reads nothing, and a TIFF
// position at or past the last strip's end reads nothing.
#include "imagelib/direct.h"
#include "imagelib/internal/direct.h"

#include <algorithm>

namespace {

// Moves the file pointer to offset; false when that position is not reached.
bool dir_seek(HFILE file, uint64_t offset) {
    if (offset > uint64_t(INT32_MAX)) return false;
    return _llseek(file, LONG(offset), 0) == LONG(offset);
}

uint32_t dir_read(HFILE file, void* buffer, uint32_t count) {
    if (count == 0) return 0;
    UINT n = _lread(file, buffer, count);
    return n == UINT(HFILE_ERROR) ? 0 : std::min<uint32_t>(n, count);
}

// BMP and Targa: the rows are one block at pixelOffset.
int32_t dir_read_block(uint16_t compressed, uint32_t pixelOffset, HFILE file, int32_t position, void* buffer,
                       uint16_t count) {
    if (compressed != 0 || position < 0) return 0;   // never the compression word as a count
    if (!dir_seek(file, uint64_t(pixelOffset) + uint32_t(position))) return 0;
    return int32_t(dir_read(file, buffer, count));
}

}  // namespace

void InstallDirectSource(BitmapHandle* handle, HFILE file, DirectOpenCallback open, DirectReadCallback read,
                         DirectCloseCallback close, void* userData, uint16_t sourceRowSize) {
    handle->storageHandle = uint16_t(file);
    handle->directOpen = open;
    handle->directRead = read;
    handle->directClose = close;
    handle->directUserData = userData;
    handle->sourceRowSize = sourceRowSize;
}

void direct_clear_slots(BitmapHandle* handle) {
    handle->directOpen = nullptr;
    handle->directRead = nullptr;
    handle->directClose = nullptr;
    handle->directUserData = nullptr;
}

int16_t BmpDirectOpen(BitmapHandle*) { return 1; }
int16_t TargaDirectOpen(BitmapHandle*) { return 1; }
int16_t TiffDirectOpen(BitmapHandle*) { return 1; }

int32_t BmpDirectRead(HFILE file, int32_t position, void* buffer, uint16_t count, void* userData) {
    const auto* d = static_cast<const BmpDirectData*>(userData);
    if (d == nullptr) return 0;
    return dir_read_block(d->compression, d->pixelOffset, file, position, buffer, count);
}

int32_t TargaDirectRead(HFILE file, int32_t position, void* buffer, uint16_t count, void* userData) {
    const auto* d = static_cast<const TargaDirectData*>(userData);
    if (d == nullptr) return 0;
    return dir_read_block(d->runLength, d->pixelOffset, file, position, buffer, count);
}

int32_t TiffDirectRead(HFILE file, int32_t position, void* buffer, uint16_t count, void* userData) {
    auto* d = static_cast<TiffDirectData*>(userData);
    if (d == nullptr || d->compression != 1 || position < 0) return 0;
    const uint32_t* offsets = d->stripOffsets;
    const uint32_t* counts = d->stripByteCounts;
    if (offsets == nullptr || counts == nullptr || offsets[0] == 0) return 0;
    // The strip holding the position: strip i covers [start, end) of the pixel stream.
    const uint64_t pos = uint32_t(position);
    size_t i = 0;
    uint64_t start = 0, end = counts[0];
    while (pos >= end && offsets[i + 1] != 0) {
        ++i;
        start = end;
        end += counts[i];
    }
    if (pos >= end) return 0;   // at or beyond the end of the last strip
    if (!dir_seek(file, uint64_t(offsets[i]) + (pos - start))) return 0;
    uint64_t left = end - pos;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t want = uint32_t(std::min<uint64_t>(count - done, left));
        if (want != 0) {
            uint32_t n = dir_read(file, out + done, want);
            done += n;
            if (n < want) break;   // a short read ends it: what follows would land in the wrong place
        }
        if (done == count || offsets[i + 1] == 0) break;
        ++i;
        if (!dir_seek(file, offsets[i])) break;
        left = counts[i];
    }
    d->position = uint32_t(pos + done);
    return int32_t(done);
}

void BmpDirectClose(HFILE file, void*) { _lclose(file); }
void TargaDirectClose(HFILE file, void*) { _lclose(file); }

void TiffDirectClose(HFILE file, void* userData) {
    _lclose(file);
    auto* d = static_cast<TiffDirectData*>(userData);
    if (d == nullptr) return;
    FreeFar(d->stripOffsets);
    FreeFar(d->stripByteCounts);
    d->stripOffsets = nullptr;
    d->stripByteCounts = nullptr;
}
