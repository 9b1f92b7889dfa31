// File and path helpers: opening by the runtime's mode and permission
// bits, long block moves, file size, name part and extension.
#include "imagelib/fileio.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kPiece = 65535;       // most one _lread / _lwrite moves
constexpr size_t kNamePartMax = 12;      // callers' buffers hold 8.3 plus the zero

bool fio_is_separator(char c) { return c == '\\' || c == ':' || c == '/'; }

// Files being written under a temporary name, and the target each replaces;
// a closed slot keeps its outcome until the handle number is used again.
struct Replacement {
    HFILE file;                      // HFILE_ERROR: slot never used
    bool open;
    bool failed;
    int16_t result;                  // the outcome, once closed
    char temp[OFS_MAXPATHNAME];
    char target[OFS_MAXPATHNAME];
};
constexpr int kReplacements = 16;   // streams and saves open at once
Replacement s_replacements[kReplacements] = {};

Replacement* fio_replacement(HFILE file, bool open) {
    if (file == HFILE_ERROR) return nullptr;
    for (Replacement& r : s_replacements)
        if (r.file == file && r.open == open && (open || r.result != 0)) return &r;
    return nullptr;
}

Replacement* fio_free_slot(HFILE file) {
    for (Replacement& r : s_replacements)
        if (!r.open && r.file == file) r = Replacement{};   // the old outcome of this handle number goes
    for (Replacement& r : s_replacements)
        if (!r.open && r.result == 0) return &r;
    for (Replacement& r : s_replacements)
        if (!r.open) return &r;
    return nullptr;
}

// A new file beside the target ("VWnnnnnn.TMP" in its directory), made so that
// it cannot be an existing one.
HFILE fio_create_beside(const char* target, char* temp) {
    size_t dir = 0;
    for (size_t i = 0; target[i]; ++i)
        if (fio_is_separator(target[i])) dir = i + 1;
    if (dir + 13 > OFS_MAXPATHNAME) return HFILE_ERROR;
    static uint32_t counter = 0;
    if (counter == 0) counter = uint32_t(GetCurrentTask()) * 40503u + GetTickCount();
    for (int tries = 0; tries < 64; ++tries) {
        std::memcpy(temp, target, dir);
        std::snprintf(temp + dir, OFS_MAXPATHNAME - dir, "VW%06X.TMP", unsigned(counter++ & 0xFFFFFF));
        HFILE f = DosCreateNewFile(temp);
        if (f != HFILE_ERROR) return f;
        if (DosFileSizeByName(temp) < 0) return HFILE_ERROR;   // not a name clash: the directory refuses
    }
    return HFILE_ERROR;
}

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

namespace {
// count * size bytes in pieces one call moves, until all or a short call; what moved.
template <class MovePiece>
uint32_t fio_long_block(uint16_t count, uint16_t size, MovePiece move) {
    uint32_t total = uint32_t(count) * size;
    uint32_t done = 0;
    while (done < total) {
        uint32_t piece = total - done < kPiece ? total - done : kPiece;
        UINT n = move(done, piece);
        if (n == 0 || n == UINT(HFILE_ERROR)) break;
        done += n;
    }
    return done;
}
}  // namespace

uint32_t ReadLongBlock(void* buffer, uint16_t count, uint16_t size, HFILE file) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    return fio_long_block(count, size, [&](uint32_t at, uint32_t n) { return _lread(file, p + at, n); });
}

uint32_t WriteLongBlock(const void* buffer, uint16_t count, uint16_t size, HFILE file) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    return fio_long_block(count, size, [&](uint32_t at, uint32_t n) { return _lwrite(file, p + at, n); });
}

HFILE OpenReplaceFile(const char* target) {
    if (target == nullptr || *target == 0 || std::strlen(target) >= OFS_MAXPATHNAME) return HFILE_ERROR;
    char temp[OFS_MAXPATHNAME];
    HFILE f = fio_create_beside(target, temp);
    if (f == HFILE_ERROR) return HFILE_ERROR;
    Replacement* r = fio_free_slot(f);
    if (r == nullptr) {
        _lclose(f);
        DosDelete(temp);
        return HFILE_ERROR;
    }
    *r = Replacement{f, true, false, 0, {}, {}};
    std::strcpy(r->temp, temp);
    std::strcpy(r->target, target);
    return f;
}

int16_t CloseReplaceFile(HFILE file, int16_t result) {
    Replacement* r = fio_replacement(file, true);
    const bool closed = _lclose(file) == 0;
    if (r == nullptr) return result == 1 && !closed ? int16_t(ERR_WRITE) : result;
    r->open = false;
    if (result == 1 && (r->failed || !closed)) result = ERR_WRITE;
    if (result == 1 && DosReplaceFile(r->temp, r->target) != 0) result = ERR_CREATE;
    if (result != 1) DosDelete(r->temp);
    r->result = result;
    return result;
}

void FailReplaceFile(HFILE file) {
    if (Replacement* r = fio_replacement(file, true)) r->failed = true;
}

int16_t GetReplaceFileResult(HFILE file) {
    const Replacement* r = fio_replacement(file, false);
    return r ? r->result : int16_t(1);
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
