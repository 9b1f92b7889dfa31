// File and path helpers: opening by the runtime's mode and permission
// bits, long block moves, file size, name part and extension.
#include "imagelib/fileio.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kPiece = 65535;       // most one _lread / _lwrite moves
constexpr size_t kNamePartMax = 12;      // callers' buffers hold 8.3 plus the zero

bool fio_is_separator(char c) { return c == '\\' || c == ':' || c == '/'; }

}  // namespace

HFILE OpenFileMode(const char* path, uint16_t mode, uint16_t permission) {
    UINT style = OF_READ;
    if (mode & OPEN_WRITE) style |= OF_WRITE;
    if (mode & OPEN_READ_WRITE) style |= OF_READWRITE;
    if (mode & (OPEN_CREATE | OPEN_TRUNCATE)) style |= OF_CREATE;
    if (permission & SHARE_EXCLUSIVE) style |= OF_SHARE_EXCLUSIVE;
    else if (permission & SHARE_DENY_WRITE) style |= OF_SHARE_DENY_WRITE;
    else style |= OF_SHARE_DENY_NONE;
    OFSTRUCT of;
    return OpenFile(path, &of, style);
}

uint32_t ReadLongBlock(void* buffer, uint16_t count, uint16_t size, HFILE file) {
    uint32_t total = uint32_t(count) * size;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < total) {
        uint32_t piece = total - done < kPiece ? total - done : kPiece;
        UINT n = _lread(file, p + done, piece);
        if (n == 0 || n == UINT(HFILE_ERROR)) break;
        done += n;
    }
    return done;
}

uint32_t WriteLongBlock(const void* buffer, uint16_t count, uint16_t size, HFILE file) {
    uint32_t total = uint32_t(count) * size;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < total) {
        uint32_t piece = total - done < kPiece ? total - done : kPiece;
        UINT n = _lwrite(file, p + done, piece);
        if (n == 0 || n == UINT(HFILE_ERROR)) break;
        done += n;
    }
    return done;
}

int16_t CloseFile(HFILE file) { return int16_t(_lclose(file)); }

int32_t GetFileSizeByName(const char* path) {
    HFILE f = OpenFileMode(path, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (f < 0) return ERR_OPEN;
    LONG size = _llseek(f, 0, 2);
    _lclose(f);
    return size < 0 ? ERR_OPEN : size;
}

void GetFileNamePart(const char* path, char* out) {
    size_t end = std::strlen(path);
    size_t start = end;
    // Scanning back: the component starts after the last separator; a blank met
    // first ends the scan too, and is then the first character copied.
    while (start > 0) {
        char c = path[start - 1];
        if (fio_is_separator(c)) break;
        --start;
        if (c == ' ') break;
    }
    size_t n = end - start;
    if (n > kNamePartMax) n = kNamePartMax;   // the 13-byte name fields
    std::memcpy(out, path + start, n);
    out[n] = 0;
}

int16_t GetFileExtension(const char* name, char* out) {
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return 0;
    int16_t n = 0;
    for (const char* p = dot + 1; n < 3 && *p != 0 && *p != ' '; ++p) out[n++] = *p;
    out[n] = 0;
    return n;
}

int16_t TrimSpaces(char* text) {
    size_t start = 0;
    while (text[start] == ' ') ++start;
    size_t len = 0;
    while (text[start + len] != 0 && text[start + len] != ' ') ++len;
    std::memmove(text, text + start, len);
    text[len] = 0;
    return int16_t(len);
}

void SwapWordBytes(const void* source, void* destination, uint16_t byteCount) {
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* d = static_cast<uint8_t*>(destination);
    uint32_t words = byteCount / 2;
    if (words == 0) return;
    uintptr_t sa = reinterpret_cast<uintptr_t>(s), da = reinterpret_cast<uintptr_t>(d);
    if (da > sa && da < sa + byteCount) {
        // Destination inside the source: from the last word back, so nothing is overwritten unread.
        for (uint32_t i = words; i-- > 0;) {
            uint8_t lo = s[2 * i], hi = s[2 * i + 1];
            d[2 * i] = hi;
            d[2 * i + 1] = lo;
        }
    } else {
        for (uint32_t i = 0; i < words; ++i) {
            uint8_t lo = s[2 * i], hi = s[2 * i + 1];
            d[2 * i] = hi;
            d[2 * i + 1] = lo;
        }
    }
}
