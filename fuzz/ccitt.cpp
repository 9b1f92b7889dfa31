// Group 3 one-dimensional row decoder on hostile strips: bytes 0-1 the width
// (little-endian, up to 8191), byte 2 the row count, the rest the strip.
#include <cstring>
#include <vector>

#include "imagelib/ccitt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(uint64_t(64) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int16_t width = int16_t((data[0] | (data[1] << 8)) & 0x1FFF);
    int16_t rows = int16_t(data[2] % 64 + 1);
    // The strip in a block of exactly its size, so a read past it is caught.
    std::vector<uint8_t> strip(data + 3, data + size);
    uint16_t rowBytes = uint16_t((width + 7) / 8);
    std::vector<uint8_t> out(size_t(rowBytes) * size_t(rows));
    FaxDecoderState st{};
    if (InitFaxDecoder(&st) != 1) return 0;
    st.compressed = strip.empty() ? nullptr : strip.data();
    st.compressedBytes = uint32_t(strip.size());
    st.decoded = out.data();
    st.rowBytes = rowBytes;
    st.width = width;
    int16_t r = DecodeFaxRows(&st, rows);
    if (r != 0 && r != 1) __builtin_trap();
    // Bits past the width stay clear: no run overflows its row.
    if (r == 1 && (width & 7))
        for (int16_t y = 0; y < rows; ++y)
            if (out[size_t(y) * rowBytes + rowBytes - 1] & (0xFF >> (width & 7))) __builtin_trap();
    FreeFar(st.whiteTable);
    FreeFar(st.blackTable);
    return 0;
}
