// Test and benchmark helper: runs the engine's compression over pixels held in
// memory and collects the entropy-coded scan (own-format container, no
// markers), plus a synthetic photographic test image.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.h"

namespace encodemem {

struct Options {
    int layout = 0;          // 0 2x1, 1 1x1, 2 2x2, 3 4x1
    int q = 50;
    uint16_t restart = 0;
    int bits = 24;           // 8 grey, 16 (5-5-5), 24, 32; pixels blue first
    uint32_t budget = 0x100000 - 65535;
    uint16_t bandWidth = 0, bandHeight = 0;
};

inline std::vector<uint8_t>& sink() {
    static std::vector<uint8_t> bytes;
    return bytes;
}
inline uint8_t* buffer() {
    static uint8_t buf[65535];
    return buf;
}
inline int16_t write_cb(uint8_t** data, int32_t position, uint32_t* count) {
    if (*data && *count) sink().insert(sink().end(), *data, *data + *count);
    *data = buffer();
    *count = 65535;
    return 0;
}

inline void SetSampling(CodecParameters* p, int layout) {
    static const uint16_t h[4] = {2, 1, 2, 4}, v[4] = {1, 1, 2, 1};
    p->hSampling[0] = h[layout];
    p->vSampling[0] = v[layout];
}

// Encodes w x h pixels (rows top first, stride w x bytes per pixel).
inline int16_t Encode(const uint8_t* pixels, int w, int h, const Options& o, std::vector<uint8_t>* scan) {
    sink().clear();
    CodecParameters p;
    ResetCompressParams(&p);
    p.width = uint16_t(w);
    p.height = uint16_t(h);
    p.container = CONTAINER_OWN;
    SetSampling(&p, o.layout);
    p.qFactor = int16_t(o.q);
    p.restartInterval = o.restart;
    p.memoryBudget = o.budget;
    p.bandWidth = o.bandWidth;
    p.bandHeight = o.bandHeight;
    p.writeCallback = write_cb;
    const int bpp = o.bits / 8;
    if (o.bits == 8) {
        p.pixelKind = PIXEL_KIND_GREY;
        p.channelBits[1] = p.channelBits[2] = 0;
    } else if (o.bits == 16) {
        p.channelBits[0] = p.channelBits[1] = p.channelBits[2] = 5;
        p.spareBits[2] = 1;
    } else if (o.bits == 32) {
        p.spareBits[2] = 8;
    }
    int16_t rc = StartCompress(&p);
    if (rc == 0) {
        CodecRect rect{0, 0, uint16_t(p.bandWidth - 1), uint16_t(p.bandHeight - 1)};
        std::vector<uint8_t*> rows(p.bandHeight ? p.bandHeight : 1);
        while (rect.left <= rect.right && rc == 0) {
            for (int y = rect.top; y <= rect.bottom; ++y)
                rows[y - rect.top] = const_cast<uint8_t*>(pixels) + (size_t(y) * w + rect.left) * bpp;
            rc = CompressStrip(rows.data(), &rect);
        }
        if (rc != 0) EndCodecSession();
    }
    ReleaseCodecSession();
    if (scan) *scan = sink();
    return rc;
}

// A photograph-like test image: smooth shading, edges and fine texture.
// Pixels are blue, green, red (bits 24) or grey (bits 8).
inline std::vector<uint8_t> Photo(int w, int h, int bits, uint32_t seed = 1) {
    const int bpp = bits / 8;
    std::vector<uint8_t> px(size_t(w) * h * bpp);
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            int noise = int((s >> 24) & 15) - 8;
            double fx = double(x) / (w > 1 ? w - 1 : 1), fy = double(y) / (h > 1 ? h - 1 : 1);
            int r = int(128 + 90 * std::sin(6.0 * fx + 2.0 * fy)) + noise;
            int g = int(100 + 80 * fy + ((x / 16 + y / 16) % 2) * 40) + noise;
            int b = int(60 + 150 * fx * fy) + noise;
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            uint8_t* p = &px[(size_t(y) * w + x) * bpp];
            if (bpp == 1) {
                p[0] = clamp((r * 77 + g * 150 + b * 29) >> 8);
            } else {
                p[0] = clamp(b);
                p[1] = clamp(g);
                p[2] = clamp(r);
                if (bpp == 4) p[3] = 0xEE;
            }
        }
    return px;
}

// A binary P6 file (maxval 255) as blue, green, red rows; false otherwise.
inline bool ReadPpmBgr(const std::string& path, int* w, int* h, std::vector<uint8_t>* bgr) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    auto number = [f]() {
        int c = std::fgetc(f);
        while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (c == '#')
                while (c != '\n' && c != EOF) c = std::fgetc(f);
            c = std::fgetc(f);
        }
        int v = 0;
        for (; c >= '0' && c <= '9'; c = std::fgetc(f)) v = v * 10 + (c - '0');
        return v;
    };
    bool ok = std::fgetc(f) == 'P' && std::fgetc(f) == '6';
    if (ok) {
        *w = number();
        *h = number();
        ok = number() == 255 && *w > 0 && *h > 0;
    }
    if (ok) {
        bgr->resize(size_t(*w) * *h * 3);
        ok = std::fread(bgr->data(), 1, bgr->size(), f) == bgr->size();
        for (size_t i = 0; ok && i + 2 < bgr->size(); i += 3) std::swap((*bgr)[i], (*bgr)[i + 2]);
    }
    std::fclose(f);
    return ok;
}

}  // namespace encodemem
