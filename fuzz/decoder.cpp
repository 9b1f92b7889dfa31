// The decoder on arbitrary scans: the first bytes pick the size, sampling,
// restart interval, pixel format and piece size and may replace the Huffman
// and quantisation tables with bytes of the input (valid or corrupt); the
// rest is the entropy-coded data. Some runs take the viewer's row-callback
// path with a callback that stops.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/decoder.h"
#include "tests/support/decodemem.h"
#include "tests/support/jpegwrap.h"

namespace {

int g_calls = 0, g_stopAt = 0;

int16_t stop_cb(BitmapHandle*, uint8_t*, uint16_t, int32_t) { return ++g_calls >= g_stopAt ? 2 : 1; }

// The viewer's path: rows of their own, a callback that may stop.
void run_lines(const decodemem::Scan& scan, int pixelBytes, int stopAt) {
    decodemem::Options o;
    o.chunk = 4096;
    o.pixelBytes = pixelBytes;
    o.budget = uint32_t(scan.width) * 4 * 16;
    BitmapHandle bitmap{};
    bitmap.width = int16_t(scan.width > 0x7FFF ? 0x7FFF : scan.width);
    bitmap.colorOrder = COLOR_ORDER_BGR;
    *GetDecoderSettings() = DecoderSettings{1, nullptr, nullptr, stop_cb, 0, &bitmap, 0};
    g_calls = 0;
    g_stopAt = stopAt;
    decodemem::DecodeSeparateRows(scan, o, (size_t(scan.width) * pixelBytes + 3) & ~size_t(3));
    *GetDecoderSettings() = DecoderSettings{1, nullptr, nullptr, nullptr, 0, nullptr, 0};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(64u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    decodemem::Scan scan;
    scan.width = uint16_t(data[0] | (data[1] << 8));
    scan.height = uint16_t(data[2] | (data[3] << 8));
    // Keep runs short: huge sizes only as thin strips.
    // Every MCU row decodes in full: very wide images only when asked for.
    if (scan.width > 4096 && !(data[7] & 0x80)) scan.width &= 4095;
    if (uint64_t(scan.width) * scan.height > (1u << 14)) {
        const uint32_t rows = (1u << 14) / scan.width;
        scan.height = uint16_t(rows ? rows : 1);
    }
    static uint8_t luma[64], chroma[64], dc[28], ac[178], quant[64];
    jpegwrap::StandardTables(&scan, 50, data[4] & 3, (data[4] & 0x80) != 0, luma, chroma);
    const bool lines = data[4] & 0x40;
    if (data[4] & 0x20) scan.v[1] = 2;   // sampling no layout has
    scan.restartInterval = data[5] & 15;
    const uint8_t mode = data[6];
    decodemem::Options o;
    o.pixelBytes = 1 + (data[7] & 3);
    o.chunk = 1u + (uint32_t(mode >> 3) << 7);
    size_t at = 8;
    if ((mode & 1) && size - at >= sizeof dc) {
        std::memcpy(dc, data + at, sizeof dc);
        at += sizeof dc;
        scan.dc[1] = scan.dc[2] = dc;
    }
    if ((mode & 2) && size - at >= sizeof ac) {
        std::memcpy(ac, data + at, sizeof ac);
        at += sizeof ac;
        scan.ac[0] = ac;
    }
    if ((mode & 4) && size - at >= sizeof quant) {
        std::memcpy(quant, data + at, sizeof quant);
        at += sizeof quant;
        scan.quantZigzag[0] = quant;
    }
    scan.data = data + at;
    scan.size = size - at;
    const int live = KernelLiveBlocks();
    if (lines) {
        run_lines(scan, o.pixelBytes == 1 ? 3 : o.pixelBytes, 1 + (data[5] >> 4));
    } else {
        std::vector<uint8_t> pixels;
        decodemem::Decode(scan, o, &pixels);
    }
    if (GetCodecState()->runState != CODEC_IDLE) __builtin_trap();
    FreeCodingTables();
    if (KernelLiveBlocks() != live) __builtin_trap();
    return 0;
}
