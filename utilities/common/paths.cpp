// Names and paths of the DOS view, target names, and copying and renaming files.
#include "utilities/common/paths.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "imagelib/fileio.h"
#include "imagelib/imagelib.h"
#include "utilities/common/interface.h"
#include "utilities/common/settings.h"

// Cuts DOS-style paths at their separators, builds new ones in buffers of a given size, and copies
// and renames files. after_last_of finds the cut for most of the splitting, and PathBuilder or
// copy_bounded guards many of the writes. A type's extension comes from a list in EXT_* order,
// either the configured one in the settings or the fixed one here. CopyImageFile ties the helpers
// together: it compares both names, asks before replacing, fills a temporary file beside the
// target and renames it over the target last.
const ExtensionList kFixedExtensions = {"TGA", "CMP", "TIF", "GIF", "PCX", "BMP", "JFF", "JTF"};

namespace {

constexpr uint16_t kCopyBufferSize = 10240;

// Index just past the last of the separators in text, 0 when none.
size_t after_last_of(const char* text, const char* separators) {
    // For "C:\PIX\A.TGA" and the separators "\:" the result is 7, the index of "A"; 0 means that
    // the whole text is the tail.
    size_t at = 0;
    for (size_t i = 0; text[i] != 0; ++i)
        if (std::strchr(separators, text[i]) != nullptr) at = i + 1;
    return at;
}

bool ends_in_separator(const char* directory) {
    size_t n = std::strlen(directory);
    return n > 0 && (directory[n - 1] == '\\' || directory[n - 1] == ':');
}

// A bounded builder: every append checks what is left and a failed one sticks.
struct PathBuilder {
    char* out;
    size_t size, length;
    bool ok;
};
void pb_append(PathBuilder* b, const char* text, size_t n) {
    if (!b->ok) return;
    // The extra 1 is the NUL, so out stays terminated after each append that succeeds. Callers set
    // out[0] to 0 beforehand because a failed append writes nothing.
    if (b->length + n + 1 > b->size) {
        b->ok = false;
        return;
    }
    std::memcpy(b->out + b->length, text, n);
    b->length += n;
    b->out[b->length] = 0;
}
void pb_append(PathBuilder* b, const char* text) { pb_append(b, text, std::strlen(text)); }

bool copy_bounded(char* out, uint16_t outSize, const char* text, size_t n) {
    if (out == nullptr || n + 1 > outSize) return false;
    // memmove allows text to lie inside out, as when a path is reduced to its own tail in place.
    std::memmove(out, text, n);
    out[n] = 0;
    return true;
}

// WMF and EPS have no slot in the list, so their extensions are the same whichever list is passed.
// An unknown type gives an empty string, not null.
const char* extension_of_type(const ExtensionList* list, uint8_t type) {
    switch (type) {
    case FORMAT_PCX: return (*list)[EXT_PCX];
    case FORMAT_GIF: return (*list)[EXT_GIF];
    case FORMAT_TIFF: return (*list)[EXT_TIF];
    case FORMAT_TARGA: return (*list)[EXT_TGA];
    case FORMAT_VORN: return (*list)[EXT_CMP];
    case FORMAT_BMP: return (*list)[EXT_BMP];
    case FORMAT_JFIF: return (*list)[EXT_JFIF];
    case FORMAT_JTIF: return (*list)[EXT_JTIF];
    case FORMAT_WMF: return "WMF";
    case FORMAT_EPS: return "EPS";
    }
    return "";
}

// Name part up to its first "." and the extension after it, of an 8.3 name.
void split_name(const char* file, char name[13], char ext[4]) {
    size_t n = 0;
    while (file[n] != 0 && file[n] != '.' && n < 12) {
        name[n] = file[n];
        ++n;
    }
    name[n] = 0;
    ext[0] = 0;
    GetFileExtension(file, ext);
}

// Turns a path into a key for comparing: host form, absolute, resolved as far as the path exists,
// and lowercased because DOS names ignore case. Text that DosToHostPath can't convert is taken as
// a host path already. An error from weakly_canonical falls back to tidying the text without the
// disk.
std::string qualified(const char* path) {
    char host[1024];
    std::string p = DosToHostPath(path, host, sizeof host) > 0 ? std::string(host) : std::string(path);
    std::error_code ec;
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    std::string s = ec ? std::filesystem::path(p).lexically_normal().string() : full.string();
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool host_path(const char* path, char* host, int size) { return DosToHostPath(path, host, size) > 0; }

// A name for the copy beside target, not yet taken.
bool temp_beside(const char* target, char* out, uint16_t outSize) {
    static uint16_t serial = 0;
    // The copy gets the target's own directory so that the closing rename stays on one volume,
    // where it can replace the target in one step.
    size_t dir = after_last_of(target, "\\/:");
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[16];
        // The serial makes successive tries differ even within one clock tick. A sum of 0x1234
        // gives "~VC1234.TMP", which fits 8.3.
        wsprintf(name, "~VC%04X.TMP", uint16_t(GetTickCount() + serial++));
        PathBuilder b{out, outSize, 0, true};
        out[0] = 0;
        pb_append(&b, target, dir);
        pb_append(&b, name);
        if (!b.ok) return false;
        if (!FileExists(out)) return true;
    }
    return false;
}

}  // namespace

BOOL GetPathTail(char* out, uint16_t outSize, const char* path) {
    const char* tail = path + after_last_of(path, "\\]:");
    return copy_bounded(out, outSize, tail, std::strlen(tail));
}

int16_t JoinPath(char* directory, uint16_t directorySize, const char* name, char* out, uint16_t outSize) {
    size_t n = std::strlen(directory);
    bool add = !ends_in_separator(directory);
    // Both sizes are tested before anything is written, so a refusal leaves both buffers alone.
    // "C:\PIX" with "A.TGA" needs 8 bytes for directory, counting the added backslash and the NUL,
    // and 13 for out.
    if (n + (add ? 1 : 0) + 1 > directorySize || n + (add ? 1 : 0) + std::strlen(name) + 1 > outSize) return 0;
    if (add) {
        directory[n++] = '\\';
        directory[n] = 0;
    }
    PathBuilder b{out, outSize, 0, true};
    // out must not be the directory buffer: it is emptied here, before directory is read.
    out[0] = 0;
    pb_append(&b, directory);
    pb_append(&b, name);
    return 1;
}

int16_t SplitPath(char* path, char* directory, uint16_t directorySize, char* name, uint16_t nameSize) {
    size_t cut = after_last_of(path, "\\:");
    size_t total = std::strlen(path);
    if (cut + 1 > directorySize || total - cut + 1 > nameSize) return 0;
    // The name is copied with its NUL before path is cut, because the cut overwrites its first
    // character. "C:\PIX\A.TGA" leaves "C:\PIX\" in both path and directory, and "A.TGA" in name.
    std::memcpy(name, path + cut, total - cut + 1);
    std::memcpy(directory, path, cut);
    directory[cut] = 0;
    path[cut] = 0;
    return 1;
}

BOOL IsFileNameChar(char c) { return c != 0 && std::strchr(" ./<>?\\|", c) == nullptr; }

// Checks only the last component: up to 8 characters, then optionally a dot and up to 3 more. A
// second dot fails because "." is not a name character. "*" and "?" pass, so patterns are
// accepted, and so is an empty last component such as that of "C:\".
BOOL IsValidFileName(const char* path) {
    const char* p = path + after_last_of(path, "\\]:");
    int n = 0;
    for (; *p != 0 && *p != '.'; ++p) {
        if (!IsFileNameChar(*p) || ++n > 8) return FALSE;
    }
    if (*p == 0) return TRUE;
    ++p;
    for (int e = 0; *p != 0; ++p) {
        if (!IsFileNameChar(*p) || ++e > 3) return FALSE;
    }
    return TRUE;
}

const char* StripPathPrefix(const char* path, char* out, uint16_t outSize) {
    const char* tail = path + after_last_of(path, "]:");
    copy_bounded(out, outSize, tail, std::strlen(tail));
    return path;
}

BOOL MakeTargetName(char* out, uint16_t outSize, const char* directory, const char* pattern, const char* source) {
    char composed[OFS_MAXPATHNAME];
    if (!HasWildcard(pattern)) {
        if (std::strlen(pattern) >= sizeof composed) return FALSE;
        std::strcpy(composed, pattern);
    } else {
        // Name and extension are decided separately: a half with a wildcard anywhere in it is
        // replaced by the whole matching half of source. "*.TIF" for "PIC.TGA" gives "PIC.TIF",
        // and "NEW.*" gives "NEW.TGA".
        char file[13], sourceName[13], sourceExt[4], patternName[13], patternExt[4];
        GetFileNamePart(source, file);
        split_name(file, sourceName, sourceExt);
        GetFileNamePart(pattern, file);
        split_name(file, patternName, patternExt);
        wsprintf(composed, "%s.%s", HasWildcard(patternName) ? sourceName : patternName,
                 HasWildcard(patternExt) ? sourceExt : patternExt);
    }
    // The path is put together here and copied out at the end, so a failure leaves out untouched
    // and out may be the same buffer as directory or pattern.
    char built[1024];
    PathBuilder b{built, sizeof built, 0, true};
    built[0] = 0;
    pb_append(&b, directory);
    if (!ends_in_separator(directory)) pb_append(&b, "\\");
    pb_append(&b, composed);
    return b.ok && copy_bounded(out, outSize, built, b.length);
}

BOOL SetExtensionFromList(const ExtensionList* list, const char* name, char* out, uint16_t outSize, uint8_t type) {
    const char* text = (name != nullptr && name[0] != 0) ? name : "*.";
    size_t length = std::strlen(text);
    // The extension is what follows the last "." of the last component, so
    // that a dotted directory or a relative ".." keeps its name.
    size_t start = after_last_of(text, "\\/:");
    // In "..\PIC" the search starts at 3, past the dots of "..", and finds none, so the extension
    // is added at the end: "..\PIC.TGA".
    const char* dot = std::strrchr(text + start, '.');
    size_t base = dot ? size_t(dot - text) : length;
    const char* ext = extension_of_type(list, type);
    size_t extLength = std::strlen(ext);
    // The sum counts the kept name, the dot, the extension and the NUL. An empty extension still
    // writes the dot.
    if (base + 1 + extLength + 1 > outSize) return FALSE;
    std::memmove(out, text, base);
    out[base] = '.';
    std::memcpy(out + base + 1, ext, extLength);
    out[base + 1 + extLength] = 0;
    return TRUE;
}

BOOL SetExtensionForType(const char* name, char* out, uint16_t outSize, uint8_t type) {
    return SetExtensionFromList(&GetSettings()->extensions, name, out, outSize, type);
}

BOOL ViewerSetExtensionForType(const char* name, char* out, uint16_t outSize, uint8_t type) {
    return SetExtensionFromList(&kFixedExtensions, name, out, outSize, type);
}

BOOL HasWildcard(const char* text) { return text != nullptr && std::strpbrk(text, "*?") != nullptr; }

BOOL IsBlank(const char* text) {
    if (text == nullptr) return TRUE;
    for (; *text != 0; ++text)
        if (*text != ' ' && *text != '\t') return FALSE;
    return TRUE;
}

BOOL FileExists(const char* path) {
    OFSTRUCT info;
    // OF_EXIST opens the file and closes it again, so no handle is left to release.
    return OpenFile(path, &info, OF_EXIST) != HFILE_ERROR;
}

BOOL RenameDosFile(const char* newPath, const char* oldPath) { return DosRename(oldPath, newPath) == 0; }

BOOL IsSameFilePath(const char* a, const char* b) {
    // Comparing text also works for a target that doesn't exist yet. The equivalent call below
    // catches one existing file reached by two names, such as hard links; an error there counts as
    // different files.
    if (qualified(a) == qualified(b)) return TRUE;
    char ha[1024], hb[1024];
    if (!host_path(a, ha, sizeof ha) || !host_path(b, hb, sizeof hb)) return FALSE;
    std::error_code ec;
    return std::filesystem::equivalent(ha, hb, ec) && !ec;
}

int16_t CopyImageFile(const char* target, const char* source) {
    if (IsSameFilePath(target, source)) return ERR_CREATE;
    if (FileExists(target)) {
        char question[1024];
        // The precision caps the path at 1000 characters, so with "Replace ", the question mark
        // and the NUL the text needs at most 1010 bytes.
        wsprintf(question, "Replace %.1000s?", target);
        if (!AskYesNo(GetFocus(), question)) return 0;
    }
    OFSTRUCT info;
    HFILE in = OpenFile(source, &info, OF_READ | OF_SHARE_DENY_WRITE);
    if (in == HFILE_ERROR) return ERR_OPEN;
    char temp[1024];
    HFILE out = HFILE_ERROR;
    if (temp_beside(target, temp, sizeof temp)) out = OpenFile(temp, &info, OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE);
    if (out == HFILE_ERROR) {
        _lclose(in);
        return ERR_CREATE;
    }
    int16_t result = 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, kCopyBufferSize);
    void* buffer = block ? GlobalLock(block) : nullptr;
    if (buffer == nullptr) result = ERR_NO_MEMORY;
    // A read that stops early looks like the end of the file: the length says.
    int32_t length = DosFileLength(in), copied = 0;
    while (result == 1) {
        UINT n = _lread(in, buffer, kCopyBufferSize);
        // The error value is tested before the count is used, since as a UINT it would pass for a
        // very large number of bytes.
        if (n == UINT(HFILE_ERROR)) {
            result = ERR_READ;
        } else if (n == 0) {
            if (copied != length) result = ERR_READ;
            break;
        } else if (_lwrite(out, buffer, n) != n) {
            result = ERR_WRITE;
        }
        copied += int32_t(n);
    }
    if (buffer != nullptr) GlobalUnlock(block);
    if (block != 0) GlobalFree(block);
    // Both handles are closed before the rename or the delete below, which need the temporary file
    // free.
    _lclose(in);
    // Data may still fail to reach the disk when the file is closed, so this result counts too. An
    // earlier error keeps its own code.
    if (_lclose(out) == HFILE_ERROR && result == 1) result = ERR_WRITE;
    // The copy replaces the target only once it is whole, in one rename.
    if (result == 1) {
        char hostTemp[1024], hostTarget[1024];
        if (!host_path(temp, hostTemp, sizeof hostTemp) || !host_path(target, hostTarget, sizeof hostTarget) ||
            std::rename(hostTemp, hostTarget) != 0)
            result = ERR_WRITE;
    }
    // On failure only the temporary file is removed; the target has not been touched up to this
    // point.
    if (result != 1) DosDelete(temp);
    return result;
}

// DOS packs the hour in the top 5 bits, the minute in the next 6 and the seconds, halved, in the
// low 5. 0x6C32 unpacks to 13, 33 and 36; odd seconds can't be represented.
void UnpackDosTime(uint16_t dosTime, int16_t* hour, int16_t* minute, int16_t* seconds) {
    *hour = int16_t(dosTime >> 11);
    *minute = int16_t((dosTime >> 5) & 0x3F);
    *seconds = int16_t((dosTime & 0x1F) * 2);
}

int16_t FindLastChar(const char* text, char c, int16_t n) {
    // Starting at n makes "not found" distinct from each valid index: for "A.B.C" and n = 5, "."
    // gives 3 and "X" gives 5.
    int16_t found = n;
    for (int16_t i = 0; i < n && text[i] != 0; ++i)
        if (text[i] == c) found = i;
    return found;
}
