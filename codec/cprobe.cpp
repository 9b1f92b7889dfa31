// Compressed-file probe and the decoder's per-file reset.
#include "codec/cprobe.h"

#include <cstring>

#include "imagelib/fileio.h"
#include "imagelib/probe.h"

namespace {

// Tells an image file's kind from its leading bytes and prepares the decoder's per-file state. The
// header test picks a candidate and leaves size and depth in the shared probe words; the file
// probe then has GetFileInfo confirm or correct the kinds that need it. The reset clears the file
// words before probing, then sets the flags for the kind found.
constexpr uint32_t kProbeBytes = 100;

// Positions past the bytes read never match.
inline int cp_at(const uint8_t* b, uint32_t n, uint32_t i) { return i < n ? b[i] : -1; }

// The length is passed in because a signature may hold a zero byte, as the big-endian TIFF one
// does.
inline bool cp_starts(const uint8_t* b, uint32_t n, const char* magic, uint32_t len) {
    if (n < len) return false;
    return std::memcmp(b, magic, len) == 0;
}

}  // namespace

// Steps 3 and 4 of the probe: the candidate kind by the leading bytes.
int16_t ProbeHeaderBytes(const uint8_t* b, uint32_t n) {
    ProbeWords& w = GetCodecState()->probe;
    w.sourceBits = w.probeBits = uint16_t(cp_at(b, n, 16) < 0 ? 0 : b[16]);
    // Little-endian Targa header fields, read before the kind is known: bytes 80 02 (hex) give
    // 640. For other signatures they may be arbitrary until the file probe replaces them.
    w.imageWidth = n >= 14 ? uint16_t(b[12] | (b[13] << 8)) : 0;
    w.imageHeight = n >= 16 ? uint16_t(b[14] | (b[15] << 8)) : 0;
    if (cp_starts(b, n, "VORN", 4)) {
        w.ownFormatFlags = uint8_t(cp_at(b, n, 6) < 0 ? 0 : b[6]);
        return PROBE_OWN;
    }
    if (cp_at(b, n, 0) == 0x0A && (cp_at(b, n, 1) == 5 || cp_at(b, n, 1) == 3) && cp_at(b, n, 2) == 1) return PROBE_PCX;
    if (cp_starts(b, n, "GIF", 3)) return PROBE_GIF;
    if (cp_starts(b, n, "II*", 3)) return PROBE_JTIF;  // JTIF or TIFF: the file probe decides
    if (cp_starts(b, n, "MM\0*", 4)) return PROBE_TIFF;
    if (cp_starts(b, n, "BM", 2)) return PROBE_BMP;
    if ((cp_at(b, n, 0) == 0xFF && cp_at(b, n, 1) == 0xD8 && cp_at(b, n, 2) == 0xFF) ||
        (cp_at(b, n, 0) == 0x18 && cp_at(b, n, 2) == 0x9C)) {
        w.commentLimit = cp_at(b, n, 0) == 0x18 ? 2 : 100;
        return PROBE_JFIF;
    }
    // Targa has no leading signature, so it is tested last and by plausibility: 640 by 480 at 24
    // bits passes, while under 17 bytes the depth is 0 and fails.
    if (w.imageWidth != 0 && w.imageHeight != 0 && w.probeBits >= 8 && w.probeBits <= 32) return PROBE_TARGA;
    return PROBE_UNKNOWN;
}

int16_t ProbeImageFile(const char* name) {
    CodecState& s = *GetCodecState();
    ProbeWords& w = s.probe;
    w.probeBits = 0;
    w.probeResult = PROBE_UNKNOWN;
    if (name == nullptr) return PROBE_UNKNOWN;
    HFILE f = OpenFileMode(name, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (f == HFILE_ERROR) return PROBE_UNKNOWN;
    uint8_t bytes[kProbeBytes] = {};
    UINT got = _lread(f, bytes, kProbeBytes);
    _lclose(f);
    // A failed read counts as zero bytes, so no signature matches and the result is PROBE_UNKNOWN.
    uint32_t n = (got == UINT(HFILE_ERROR) || got > kProbeBytes) ? 0 : got;
    int16_t result = ProbeHeaderBytes(bytes, n);
    if (result == PROBE_OWN || result == PROBE_TARGA || result == PROBE_UNKNOWN) {
        w.probeResult = result;
        return result;
    }
    ImageFileInfo info{};
    if (GetFileInfo(name, &info) != 1) {
        w.probeResult = PROBE_UNKNOWN;
        return PROBE_UNKNOWN;
    }
    if (result == PROBE_JFIF) {
        if (info.format != FORMAT_JFIF) result = PROBE_UNKNOWN;
        else {
            w.imageWidth = uint16_t(info.width);
            w.imageHeight = uint16_t(info.height);
        }
        w.probeResult = result;
        return result;
    }
    // Little-endian TIFF and JTIF start alike, so only the reported format separates them.
    if (result == PROBE_JTIF) {
        if (info.format == FORMAT_JTIF) {
            w.imageWidth = uint16_t(info.width);
            w.imageHeight = uint16_t(info.height);
        } else {
            result = PROBE_TIFF;
        }
    }
    w.sourceBits = uint16_t(info.bits);
    w.probeResult = result;
    return result;
}

int16_t ResetDecoderForFile(const char* name) {
    CodecState& s = *GetCodecState();
    s.file = DecodeFileWords{};
    s.strips.blockPerRow = 0;
    s.file.componentCount = 3;
    s.file.pixelBytes = 3;
    int16_t result = ProbeImageFile(name);
    s.probe.probeResult = result;
    switch (result) {
    case PROBE_OWN:
        s.file.ownFormatFile = 1;
        return 1;
    case PROBE_JFIF:
        s.file.ownFormatFile = 0;
        return 1;
    case PROBE_JTIF:
        s.file.jtifFile = 1;
        s.file.ownFormatFile = 0;
        return 1;
    // The source formats have negative kinds and end here too: the compressor reads them, not this
    // decoder.
    default:
        return ERR_FORMAT;
    }
}
