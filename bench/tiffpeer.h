// libtiff as the peer of the TIFF and bi-level cases: a timed read of every row, and a
// 1-bit file opened for writing with the fields both coders' cases set.
#pragma once

#include <tiffio.h>

#include <string>
#include <vector>

#include "bench/peerbench.h"

namespace peerbench {

// Seconds libtiff takes to open file and read every row with TIFFReadScanline (0 when
// it cannot open it).
inline double LibtiffReadScanlines(const std::string& file) {
    auto t0 = Clock::now();
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return 0;
    uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, row.data(), y, 0);
    TIFFClose(t);
    return Seconds(t0, Clock::now());
}

// A 1-bit, min-is-white file with the given compression and strips; null on failure.
inline TIFF* LibtiffCreateBilevel(const std::string& path, uint32_t width, uint32_t height, uint16_t compression,
                                  uint32_t rowsPerStrip) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return nullptr;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    return t;
}

}  // namespace peerbench
