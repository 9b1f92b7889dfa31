// File-information probe: each format's test on the file's first bytes or the file.
#include "imagelib/probe.h"

#include <cstring>

#include "imagelib/bytes.h"
#include "imagelib/fileio.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"

namespace {

// Identifies an image file and reports its size, depth and compression without decoding it.
// GetFileInfo reads the first 1000 bytes into a cleared buffer and runs the format tests in a
// fixed order until one succeeds. Some tests look at the buffer and others read on in the file, so
// the position is rewound before those that start from wherever it stands. The JPEG scan also
// leaves its component count and a table-length flag in module variables, which the accessor
// functions expose after a probe.
constexpr uint16_t kProbeRead = 1000;
// Larger than the read, so the tests can look a few bytes past the data and find zeros, and text
// has room for its terminator.
constexpr uint16_t kProbeBuffer = 1024;
// Bounds the segment walk, so a damaged file cannot keep it going for long.
constexpr int kJpegMaxMarkers = 100;
// Limit for the segments after the first, and the size of the buffer the frame header is read
// into.
constexpr uint16_t kJpegMaxSegment = 1000;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// Component count of the last frame header read; 0 when none has been found since it was cleared.
int16_t s_jpegComponents = 0;
// Set when a quantisation segment held a second table that its length did not count. ReadJpegSize
// clears it at the start.
bool s_shortDqt = false;

void probe_set_name(ImageFileInfo* info, const char* text) {
    std::strncpy(info->compression, text, sizeof info->compression - 1);
    // strncpy leaves no terminator when the text fills the space, so it is added here.
    info->compression[sizeof info->compression - 1] = 0;
}

// True for a complete read; a short read and the error value both differ from n.
bool probe_read(HFILE file, void* buffer, uint32_t n) { return _lread(file, buffer, n) == n; }

bool probe_skip(HFILE file, int32_t n) { return _llseek(file, n, 1) >= 0; }

bool probe_rewind(HFILE file) { return _llseek(file, 0, 0) == 0; }

bool probe_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Length of a JPEG segment whose marker was just read; -1 when it is out of range.
int32_t probe_jpeg_length(HFILE file, uint16_t limit) {
    uint8_t b[2];
    if (!probe_read(file, b, 2)) return -1;
    // The length is big-endian and counts its own two bytes, so less than 2 is impossible and
    // callers skip length - 2.
    uint16_t length = load_u16be(b);
    if (length < 2 || length > limit) return -1;
    return length;
}

}  // namespace

int16_t GetJpegProbeComponents() { return s_jpegComponents; }
void ClearJpegProbeComponents() { s_jpegComponents = 0; }
bool GetShortDqtLengthSeen() { return s_shortDqt; }

// Multiplies in 64 bits before dividing: 20000 x 20000 x 24 bits is 9,600,000,000, too large for
// 32 bits, while the result of 1,200,000,000 bytes fits. Row padding is not counted.
int32_t ComputeImageSize(int32_t width, int32_t height, int32_t bits) {
    return int32_t(int64_t(width) * height * bits / 8);
}

// Gives 0 when the seek or read fails, which a caller cannot tell from a stored 0. The file
// position is moved.
uint16_t ReadWordAt(HFILE file, int32_t offset) {
    uint8_t b[2];
    if (_llseek(file, offset, 0) != offset || !probe_read(file, b, 2)) return 0;
    return load_u16le(b);
}

uint32_t ReadLongAt(HFILE file, int32_t offset) {
    uint8_t b[4];
    if (_llseek(file, offset, 0) != offset || !probe_read(file, b, 4)) return 0;
    return load_u32le(b);
}

// Targa headers carry no signature at the start, so the fields are tested for sense: a known image
// type and, for the colour-mapped types 1 and 9, a colour map with 8-bit indices. A zeroed buffer
// fails on type 0.
int16_t CheckTargaHeader(const uint8_t* header) {
    TargaHeader h;
    ParseTargaHeader(header, TARGA_HEADER_BYTES, &h);
    const uint8_t mapType = h.colorMapType, type = h.imageType, depth = h.depth;
    if (mapType > 1) return 0;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return 0;
    if ((type == 1 || type == 9) && (mapType != 1 || depth != 8)) return 0;
    return 1;
}

int16_t ProbeTarga(const uint8_t* buffer, ImageFileInfo* info) {
    TargaHeader h;
    ParseTargaHeader(buffer, TARGA_HEADER_BYTES, &h);
    // Further plausibility limits that keep other files from passing as Targa; nothing is written
    // to info until they are met.
    if (h.xOrigin > 2000 || h.yOrigin > 2000 || h.width > 4000 || h.height > 4000 || h.depth >= 33) return 0;
    info->format = FORMAT_TARGA;
    info->width = int16_t(h.width);
    info->height = int16_t(h.height);
    info->bits = h.depth;
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3.
    if (h.imageType > 8) probe_set_name(info, "Run Length");
    return 1;
}

int16_t ProbeBmp(const uint8_t* buffer, ImageFileInfo* info) {
    if (buffer[0] != 'B' || buffer[1] != 'M') return 0;
    // The information header follows the 14-byte file header and begins with its own size, which
    // selects the field layout.
    const uint32_t headerSize = load_u32le(buffer + 14);
    if (headerSize == 12) {
        // OS/2 1.x core header: 16-bit width and height.
        const uint16_t bits = load_u16le(buffer + 24);
        if (bits < 1 || bits > 32) return 0;
        info->width = int16_t(load_u16le(buffer + 18));
        info->height = int16_t(load_u16le(buffer + 20));
        info->bits = int16_t(bits);
    } else if (headerSize >= 40) {
        // Windows headers (40, 52, 56, 64, 108, 124 bytes) share the first 40 bytes' layout.
        info->width = int16_t(load_u32le(buffer + 18) & 0xFFFF);
        info->height = int16_t(load_u32le(buffer + 22) & 0xFFFF);
        info->bits = int16_t(load_u16le(buffer + 28));
        if (load_u32le(buffer + 30) != 0) probe_set_name(info, "Run Length");
    } else {
        return 0;
    }
    info->format = FORMAT_BMP;
    return 1;
}

int16_t ProbePcx(const uint8_t* buffer, ImageFileInfo* info) {
    if (buffer[0] != 10 || (buffer[1] != 5 && buffer[1] != 3)) return 0;
    info->format = FORMAT_PCX;
    // The window's corners are inclusive: 0 to 639 is 640 pixels.
    info->width = int16_t(load_u16le(buffer + 8) - load_u16le(buffer + 4) + 1);
    info->height = int16_t(load_u16le(buffer + 10) - load_u16le(buffer + 6) + 1);
    // Bits per plane times planes: 1 x 4 gives 4, 8 x 3 gives 24.
    info->bits = int16_t(buffer[3] * buffer[65]);
    probe_set_name(info, "Run Length");
    return 1;
}

int16_t ProbeTiff(HFILE file, ImageFileInfo* info) {
    TiffHeaderInfo header;
    TiffInfo tiff;
    if (!ReadTiffHeader(file, &header) || !ReadTiffDirectory(file, &header, &tiff)) return 0;
    // Doubles as the test for a known compression: it stays null for other codes and the file is
    // then not reported as TIFF.
    const char* name = nullptr;
    uint8_t format = FORMAT_TIFF;
    switch (tiff.compression) {
    case 1: name = "None"; break;
    case 2: name = "CCITT Group 3"; break;
    case 5: name = "LZW"; break;
    case 32773: name = "Run Length"; break;
    case 6: name = "JPEG"; format = FORMAT_JTIF; break;
    default: break;
    }
    // The values are copied out before FreeTiffInfo releases the directory data.
    const int16_t bits = tiff.bitsPerPixel;
    const uint16_t width = tiff.width, height = tiff.height;
    FreeTiffInfo(&tiff);
    if (name == nullptr) return 0;
    info->format = format;
    info->width = int16_t(width);
    info->height = int16_t(height);
    info->bits = bits;
    probe_set_name(info, name);
    return 1;
}

// Called with the '!' of an extension already read. Passes the label and the length-prefixed
// blocks up to a zero length, repeats for further extensions and returns the first byte that is
// not '!', or -1 when the file ends.
int16_t SkipGifExtensions(HFILE file) {
    for (;;) {
        uint8_t label, length;
        if (!probe_read(file, &label, 1)) return -1;
        for (;;) {
            if (!probe_read(file, &length, 1)) return -1;
            if (length == 0) break;
            if (!probe_skip(file, length)) return -1;
        }
        uint8_t next;
        if (!probe_read(file, &next, 1)) return -1;
        if (next != '!') return next;
    }
}

int16_t ProbeGif(HFILE file, ImageFileInfo* info) {
    uint8_t screen[13];
    if (!probe_read(file, screen, 13)) return 0;
    if (screen[0] != 'G' || screen[1] != 'I' || screen[2] != 'F') return 0;
    const uint8_t packed = screen[10];
    // Passes the global colour table of 3 x 2^(n + 1) bytes, n being the low three bits: 7 means
    // 256 entries, 768 bytes.
    if ((packed & 0x80) && !probe_skip(file, 3 * (1 << ((packed & 7) + 1)))) return 0;
    uint8_t b;
    if (!probe_read(file, &b, 1)) return 0;
    int16_t next = b;
    if (b == '!') next = SkipGifExtensions(file);
    // After any extensions an image descriptor must follow. The size is taken from it and not from
    // the logical screen.
    if (next != ',') return 0;
    uint8_t d[9];
    if (!probe_read(file, d, 9)) return 0;
    info->format = FORMAT_GIF;
    info->width = int16_t(load_u16le(d + 4));
    info->height = int16_t(load_u16le(d + 6));
    // Without a global table the first image's local table gives the depth.
    if (!(packed & 0x80) && (d[8] & 0x80)) info->bits = int16_t((d[8] & 7) + 1);
    else info->bits = int16_t((packed & 7) + 1);
    probe_set_name(info, "LZW");
    return 1;
}

int16_t ProbeCompressedFile(const uint8_t* buffer, ImageFileInfo* info) {
    if (std::memcmp(buffer, "VORN", 4) != 0) return 0;
    info->format = FORMAT_VORN;
    info->width = int16_t(load_u16le(buffer + 16));
    uint16_t height = load_u16le(buffer + 18);
    // With this bit set the stored height is half the picture's: 240 is reported as 480.
    if (buffer[6] & 0x80) height = uint16_t(height * 2);
    info->height = int16_t(height);
    // The test of byte 20 comes first, so a 1 there gives 1 bit even when the 0x40 flag is set.
    info->bits = buffer[20] == 1 ? 1 : (buffer[6] & 0x40) ? 8 : 24;
    probe_set_name(info, "VORN");
    return 1;
}

// Takes the size from the placeable header's rectangle when there is one, otherwise walks the
// records. If neither supplies a size, the outputs keep the caller's values and the result is
// still 1.
int16_t ReadMetafileSize(HFILE file, int16_t* width, int16_t* height) {
    uint8_t b[22];
    if (!probe_rewind(file) || !probe_read(file, b, 22)) return ERR_READ;
    if (load_u32le(b) == kPlaceableKey) {
        *width = int16_t(load_u16le(b + 10) - load_u16le(b + 6));
        *height = int16_t(load_u16le(b + 12) - load_u16le(b + 8));
        return 1;
    }
    const LONG fileSize = _llseek(file, 0, 2);
    // Records start after the 18-byte standard header. The offset is 64-bit so that adding a huge
    // record size cannot wrap before it is compared with the file size.
    int64_t at = 18;
    for (;;) {
        uint8_t r[10];
        if (at + 6 > fileSize || _llseek(file, LONG(at), 0) != LONG(at) || !probe_read(file, r, 6)) break;
        const uint32_t words = load_u32le(r);
        const uint16_t function = load_u16le(r + 4);
        // A record is at least its 6-byte head: smaller sizes would never move on.
        if (function == 0 || words < 3) break;
        // Both record types hold the height first and then the width. The walk goes on afterwards,
        // so the last such record decides.
        if (function == 0x020C || function == 0x020E) {
            if (!probe_read(file, r + 6, 4)) break;
            *height = int16_t(load_u16le(r + 6));
            *width = int16_t(load_u16le(r + 8));
        }
        // Record sizes are counted in 16-bit words: 5 words move on by 10 bytes.
        at += int64_t(words) * 2;
    }
    return 1;
}

// Accepts a standard or a placeable header. The result of the size search is ignored, so a file
// cut short is still reported, with a size of 0 by 0.
int16_t ProbeMetafile(HFILE file, const uint8_t* buffer, ImageFileInfo* info) {
    const bool standard = load_u16le(buffer) == 1 && load_u16le(buffer + 2) == 9 && load_u16le(buffer + 4) == 0x0300;
    if (!standard && load_u32le(buffer) != kPlaceableKey) return 0;
    info->format = FORMAT_WMF;
    int16_t w = 0, h = 0;
    ReadMetafileSize(file, &w, &h);
    info->width = w;
    info->height = h;
    info->bits = 0;
    return 1;
}

// Reads one signed number after blanks and returns where it stopped, so that calls can be chained.
// Text without digits gives 0.
const char* ParseDecimal(const char* text, int32_t* out) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // Growth stops at 100,000,000, so the largest result is 999,999,999 and cannot overflow.
        // Surplus digits are still passed over.
        if (value < 100000000) value = value * 10 + (*text - '0');
        ++text;
    }
    *out = negative ? -value : value;
    return text;
}

// Both keywords are 13 characters long; ProbeEps relies on that to find the colon and the numbers
// behind it.
bool IsTemplateBoxLine(const char* line) { return std::strncmp(line, "%%TemplateBox", 13) == 0; }
bool IsBoundingBoxLine(const char* line) { return std::strncmp(line, "%%BoundingBox", 13) == 0; }

// The text must end in a zero, which GetFileInfo provides. It is searched line by line, and a
// later box line replaces the size of an earlier one.
int16_t ProbeEps(const char* text, ImageFileInfo* info) {
    const char* p = text;
    while (*p && probe_is_blank(*p)) ++p;
    if (std::strncmp(p, "%!PS", 4) != 0) return 0;
    info->format = FORMAT_EPS;
    info->width = info->height = info->bits = 0;
    for (;;) {
        while (*p && *p != '\n' && *p != '\r') ++p;   // rest of the line
        while (*p == '\n' || *p == '\r') ++p;
        if (*p == 0) break;
        // A character at position 13 guarantees that p + 14 is still inside the text, at worst on
        // its terminator.
        if ((IsTemplateBoxLine(p) || IsBoundingBoxLine(p)) && p[13] != 0) {
            int32_t llx, lly, urx, ury;
            const char* q = ParseDecimal(p + 14, &llx);
            q = ParseDecimal(q, &lly);
            q = ParseDecimal(q, &urx);
            ParseDecimal(q, &ury);
            // The box gives two corners: 10 20 110 220 is 100 wide and 200 high.
            info->width = int16_t(urx - llx);
            info->height = int16_t(ury - lly);
        }
    }
    return 1;
}

// Finds the start marker, then walks the segments until a frame header gives the size. A result of
// 1 does not promise a size: when the file ends early or no frame is met, width and height stay as
// the caller set them.
int16_t ReadJpegSize(HFILE file, int16_t* width, int16_t* height) {
    s_shortDqt = false;
    uint8_t head[kProbeRead];
    if (!probe_rewind(file)) return ERR_SEEK;
    UINT got = _lread(file, head, kProbeRead);
    // The error value is a huge unsigned number and would send the search past the buffer.
    if (got == UINT(HFILE_ERROR)) got = 0;
    int32_t start = -1;
    // The marker may lie behind other data, so it is searched for and the walk starts there.
    for (uint32_t i = 0; i + 2 < got && i < 999; ++i)
        if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
            start = int32_t(i);
            break;
        }
    if (start < 0 || _llseek(file, start, 0) != start) return ERR_SEEK;
    uint8_t m[2];
    if (!probe_read(file, m, 2) || m[0] != 0xFF || m[1] != 0xD8) return 1;
    // The segment after SOI (normally APP0, whose length covers any thumbnail).
    if (!probe_read(file, m, 2)) return 1;
    // The first segment may have the full 16-bit length; later ones are held to kJpegMaxSegment.
    int32_t length = probe_jpeg_length(file, 0xFFFF);
    if (length < 0) return ERR_SEEK;
    if (!probe_skip(file, length - 2)) return 1;
    // Set when m already holds the next marker, read ahead while checking for a second table.
    bool haveMarker = false;
    for (int n = 0; n < kJpegMaxMarkers; ++n) {
        if (!haveMarker && !probe_read(file, m, 2)) return 1;
        haveMarker = false;
        length = probe_jpeg_length(file, kJpegMaxSegment);
        if (length < 0) return ERR_SEEK;
        if (m[0] == 0xFF && m[1] == 0xC0) {
            uint8_t seg[kJpegMaxSegment];
            // Eight is the length field plus the six bytes used here: precision, height, width and
            // component count.
            if (length < 8 || !probe_read(file, seg, uint32_t(length - 2))) return 1;   // no size
            *height = int16_t(load_u16be(seg + 1));
            *width = int16_t(load_u16be(seg + 3));
            s_jpegComponents = seg[5];
            return 1;
        }
        if (!probe_skip(file, length - 2)) return 1;
        // After a quantisation segment the next two bytes tell whether it really ended. 0xFF means
        // a marker; otherwise they are the start of a further table, and 2 read plus 63 skipped
        // make its 65 bytes.
        if (m[0] == 0xFF && m[1] == 0xDB) {
            if (!probe_read(file, m, 2)) return 1;
            if (m[0] == 0xFF) {
                haveMarker = true;
                continue;
            }
            // The length counted one table only: pass the rest of a second 65-byte table.
            if (!probe_skip(file, 63)) return 1;
            s_shortDqt = true;
        }
    }
    return 1;
}

int16_t ProbeJpeg(HFILE file, const uint8_t* buffer, ImageFileInfo* info) {
    bool found = false;
    // The last position tested looks at bytes 998 to 1000, one past the data read but inside the
    // cleared buffer.
    for (uint16_t i = 0; i < 999 && !found; ++i)
        found = buffer[i] == 0xFF && buffer[i + 1] == 0xD8 && buffer[i + 2] == 0xFF;
    if (!found) return 0;
    // Cleared so that a file without a frame header does not take over the count of an earlier
    // probe.
    s_jpegComponents = 0;
    int16_t w = 0, h = 0;
    if (ReadJpegSize(file, &w, &h) != 1) return 0;
    info->format = FORMAT_JFIF;
    info->width = w;
    info->height = h;
    // One component is a grey picture; any other count, including 0, is reported as 24 bits.
    info->bits = s_jpegComponents == 1 ? 8 : 24;
    probe_set_name(info, "JPEG");
    return 1;
}

// Returns 1 for a recognised file and ERR_FORMAT for an unknown one. When opening or reading
// fails, info is left untouched.
int16_t GetFileInfo(const char* path, ImageFileInfo* info) {
    HFILE file = OpenFileMode(path, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) return ERR_OPEN;
    // Cleared first, so that short files never match on bytes they do not have.
    uint8_t buffer[kProbeBuffer];
    std::memset(buffer, 0, sizeof buffer);
    UINT got = _lread(file, buffer, kProbeRead);
    if (got == 0 || got == UINT(HFILE_ERROR)) {
        _lclose(file);
        return ERR_READ;
    }
    // Defaults for tests that fill in part of the fields, such as an uncompressed bitmap keeping
    // "None".
    info->format = 0;
    info->width = info->height = info->bits = 0;
    info->unpackedSize = 0;
    probe_set_name(info, "None");
    GetFileNamePart(path, info->fileName);
    const LONG size = _llseek(file, 0, 2);
    info->fileSize = size < 0 ? 0 : size;

    int16_t found = 0;
    // The first match ends the search, so the order decides for files that would pass more than
    // one test.
    if (CheckTargaHeader(buffer) && ProbeTarga(buffer, info)) found = 1;
    else if (ProbeBmp(buffer, info)) found = 1;
    else if (ProbePcx(buffer, info)) found = 1;
    else if (probe_rewind(file) && ProbeTiff(file, info)) found = 1;
    else if (probe_rewind(file) && ProbeGif(file, info)) found = 1;
    else if (ProbeCompressedFile(buffer, info)) found = 1;
    else if (ProbeMetafile(file, buffer, info)) found = 1;
    else {
        // Ends the text for ProbeEps, which scans up to a zero byte.
        buffer[kProbeBuffer - 1] = 0;
        if (ProbeEps(reinterpret_cast<const char*>(buffer), info)) found = 1;
        else if (probe_rewind(file) && ProbeJpeg(file, buffer, info)) found = 1;
    }
    _lclose(file);
    if (!found) return ERR_FORMAT;
    // Computed last from the fields the matching test filled in; formats reported with 0 bits,
    // such as EPS and metafiles, give 0.
    info->unpackedSize = ComputeImageSize(info->width, info->height, info->bits);
    return 1;
}
