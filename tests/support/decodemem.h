// Test, fuzz and benchmark helper: runs the engine's decompression over an
// entropy-coded scan held in memory (own-format container: tables given
// directly) and collects the rows, top first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/codec.h"
#include "codec/decoder.h"

namespace decodemem {

struct Scan {
    uint16_t width = 0, height = 0;
    int components = 3;                  // 1 or 3
    uint16_t h[3] = {2, 1, 1}, v[3] = {1, 1, 1};
    const uint8_t* quantZigzag[3] = {};  // 64 bytes each
    const uint8_t* dc[3] = {};
    const uint8_t* ac[3] = {};
    uint16_t restartInterval = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct Options {
    int pixelBytes = 3;                  // 1 grey, 2 5-5-5, 3, 4
    bool rgb = true;                     // red first (else blue first)
    uint32_t chunk = 65504;              // largest piece the read callback hands over
    uint32_t budget = 0x100000 - 65504;
    int16_t failReadAt = -1;             // read call that fails with ERR_READ
    uint16_t clip[4] = {0, 0, 0xFFFF, 0xFFFF};   // left, top, right, bottom
    bool clearPixels = true;             // false: rows of the right size are reused as they are
};

struct Source {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    uint32_t chunk = 65504;
    int calls = 0, failAt = -1;
};
inline Source& source() {
    static Source s;
    return s;
}
inline int16_t read_cb(uint8_t** buffer, int32_t position, uint32_t* count) {
    Source& s = source();
    if (s.calls++ == s.failAt) return ERR_READ;
    if (position >= 0) s.pos = std::min(size_t(position), s.size);
    size_t n = std::min({size_t(*count), size_t(s.chunk), s.size - s.pos});
    *buffer = const_cast<uint8_t*>(s.data) + s.pos;
    *count = uint32_t(n);
    s.pos += n;
    return 0;
}

inline void SetPixelFormat(CodecParameters* p, int pixelBytes) {
    p->pixelKind = PIXEL_KIND_COLOUR;
    for (int k = 0; k < 4; ++k) p->channelBits[k] = p->spareBits[k] = 0;
    if (pixelBytes == 1) {
        p->pixelKind = PIXEL_KIND_GREY;
        p->channelBits[0] = 8;
    } else if (pixelBytes == 2) {
        p->channelBits[0] = p->channelBits[1] = p->channelBits[2] = 5;
        p->spareBits[2] = 1;
    } else {
        p->channelBits[0] = p->channelBits[1] = p->channelBits[2] = 8;
        if (pixelBytes == 4) p->spareBits[2] = 8;
    }
}

// Sets up the run's parameters and the decoder's words for the scan and
// starts the run (lines: the viewer's row-callback decoder).
inline int16_t StartScan(const Scan& scan, const Options& o, bool lines, CodecParameters* p) {
    Source& src = source();
    src = Source{scan.data, scan.size, 0, o.chunk, 0, o.failReadAt};
    ResetDecompressParams(p);
    p->width = scan.width;
    p->height = scan.height;
    p->container = CONTAINER_OWN;
    for (int k = 0; k < 3; ++k) {
        p->hSampling[k] = scan.h[k];
        p->vSampling[k] = scan.v[k];
        p->quantTables[k] = scan.quantZigzag[k];
        p->dcTables[k] = scan.dc[k];
        p->acTables[k] = scan.ac[k];
    }
    p->hSampling[3] = p->vSampling[3] = 0;
    p->restartInterval = scan.restartInterval;
    p->readCallback = read_cb;
    p->memoryBudget = o.budget;
    p->clipLeft = o.clip[0];
    p->clipTop = o.clip[1];
    p->clipRight = o.clip[2];
    p->clipBottom = o.clip[3];
    SetPixelFormat(p, o.pixelBytes);
    CodecState* s = GetCodecState();
    s->file.componentCount = int16_t(scan.components);
    s->file.rgbByteOrder = o.rgb ? 1 : 0;
    s->strips.useLineDecoder = lines ? 1 : 0;
    s->strips.rowAlignment = 4;
    s->strips.ditherToFixedPalette = 0;
    return StartDecompress(p);
}

// Decodes the scan; rows of width x pixel bytes, top first, into *pixels.
inline int16_t Decode(const Scan& scan, const Options& o, std::vector<uint8_t>* pixels) {
    CodecParameters p;
    int16_t rc = StartScan(scan, o, false, &p);
    if (rc == 0) {
        const size_t width = size_t(p.clipRight - p.clipLeft + 1), height = size_t(p.clipBottom - p.clipTop + 1);
        const size_t rowBytes = width * o.pixelBytes;
        if (o.clearPixels || pixels->size() != rowBytes * height) pixels->assign(rowBytes * height, 0);
        // Full-width bands are decoded in place; narrower ones through a band buffer.
        const bool inPlace = p.bandWidth >= width;
        std::vector<uint8_t> band(rowBytes * (inPlace ? 1 : p.bandHeight));
        std::vector<uint8_t*> rows(p.bandHeight);
        size_t top = 0;
        for (;;) {
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i] = !inPlace ? band.data() + i * rowBytes
                          : top + i < height ? pixels->data() + (top + i) * rowBytes : band.data();
            CodecRect r{0, 0, 0, 0};
            rc = DecompressStrip(rows.data(), &r);
            if (rc != 0 || r.left > r.right) break;
            top = size_t(r.bottom) + 1;
            if (inPlace) continue;
            // a band may be narrower than the image: it holds columns left..right
            const size_t bandBytes = size_t(r.right - r.left + 1) * o.pixelBytes;
            for (int y = r.top; y <= r.bottom; ++y)
                std::copy(rows[y - r.top], rows[y - r.top] + bandBytes,
                          pixels->data() + size_t(y) * rowBytes + size_t(r.left) * o.pixelBytes);
        }
        if (rc != 0) EndCodecSession();
    }
    ReleaseCodecSession();
    return rc;
}

// The viewer's row-callback decoder into rows that each have a block of their
// own (the rows reach the line callback in GetDecoderSettings()).
inline int16_t DecodeSeparateRows(const Scan& scan, const Options& o, size_t rowBytes) {
    CodecParameters p;
    int16_t rc = StartScan(scan, o, true, &p);
    if (rc == 0) {
        std::vector<std::vector<uint8_t>> blocks(p.bandHeight, std::vector<uint8_t>(rowBytes));
        std::vector<uint8_t*> rows;
        for (auto& b : blocks) rows.push_back(b.data());
        for (;;) {
            CodecRect r{};
            rc = DecompressStrip(rows.data(), &r);
            if (rc != 0 || r.left > r.right) break;
        }
        if (rc != 0) EndCodecSession();
    }
    ReleaseCodecSession();
    GetCodecState()->strips.useLineDecoder = 0;
    return rc;
}

}  // namespace decodemem
