// Test helper for the container and front-end tests: a photo-like source as a
// PNM, PSNR, our decoding of a compressed file (top row first, RGB) and
// ImageMagick's reading of any image file in the same form.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/dfront.h"
#include "tests/support/encodemem.h"
#include "imagelib/bitmap.h"
#include "tests/support/testutil.h"

namespace containertest {

// Top-first RGB (or grey) pixels.
inline testutil::Pnm MakePhoto(int w, int h, bool grey = false) {
    std::vector<uint8_t> px = encodemem::Photo(w, h, grey ? 8 : 24);
    testutil::Pnm p;
    p.width = w;
    p.height = h;
    p.channels = grey ? 1 : 3;
    p.pixels = px;
    if (!grey)
        for (size_t i = 0; i < px.size(); i += 3) std::swap(p.pixels[i], p.pixels[i + 2]);
    return p;
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
    if (se == 0) return 200;
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Our decoding of a compressed file as top-first RGB pixels.
inline int16_t DecodeOurs(const std::string& path, testutil::Pnm* out) {
    BitmapHandle b;
    std::memset(&b, 0, sizeof(b));
    InitBitmapHandle(&b, 0, 0, 24);
    int16_t rc = DecompressToBitmap(path.c_str(), &b, 3);
    if (rc != 1) return rc;
    out->width = b.width;
    out->height = b.height;
    out->channels = 3;
    out->pixels.assign(size_t(b.width) * b.height * 3, 0);
    LockBitmap(&b);
    std::vector<uint8_t> row(b.rowBytes);
    for (int y = 0; y < b.height; ++y) {
        GetBitmapRow(&b, row.data(), int16_t(y), uint16_t(b.rowBytes));
        const int top = (b.rowOrder & ROW_ORDER_BOTTOM_UP) ? b.height - 1 - y : y;
        for (int x = 0; x < b.width; ++x)
            for (int c = 0; c < 3; ++c) out->pixels[(size_t(top) * b.width + x) * 3 + c] = row[3 * x + 2 - c];
    }
    UnlockBitmap(&b);
    FreeBitmap(&b);
    return 1;
}

// ImageMagick's reading of an image file as top-first RGB pixels.
inline bool ReadWithPeer(const testutil::ScratchDir& d, const std::string& path, testutil::Pnm* out) {
    const std::string ppm = d.file("peer.ppm");
    if (testutil::Run("convert " + testutil::Quote(path) + " -auto-orient -depth 8 ppm:" + testutil::Quote(ppm) + " 2>/dev/null") != 0)
        return false;
    return testutil::ReadPnm(ppm, out);
}

inline std::vector<uint8_t> Flip(const testutil::Pnm& p) {
    std::vector<uint8_t> f(p.pixels.size());
    const size_t row = size_t(p.width) * p.channels;
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&f[size_t(p.height - 1 - y) * row], &p.pixels[size_t(y) * row], row);
    return f;
}

}  // namespace containertest
