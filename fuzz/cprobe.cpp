// The compressed-file probe and the compression front ends on arbitrary
// source bytes: a clear code, no crash, no leaked block, file or target.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "codec/compress.h"
#include "codec/cprobe.h"
#include "imagelib/fileio.h"
#include "imagelib/probe.h"

namespace {

std::string g_in, g_out;

void fz_remove_scratch() {
    std::remove(g_in.c_str());
    std::remove(g_out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(uint64_t(64) << 20);
    const std::string base = "/tmp/fuzz_cprobe_" + std::to_string(getpid());
    g_in = base + "_in";
    g_out = base + "_out.cmp";
    std::atexit(fz_remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_in.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const int blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    const int16_t probe = ProbeImageFile(g_in.c_str());
    if (probe != PROBE_OWN && probe != PROBE_JFIF && probe != PROBE_JTIF && probe != PROBE_GIF &&
        probe != PROBE_PCX && probe != PROBE_TIFF && probe != PROBE_BMP && probe != PROBE_TARGA &&
        probe != PROBE_UNKNOWN)
        std::abort();
    ResetDecoderForFile(g_in.c_str());
    // The last byte picks the kind and the Q factor value; the front end follows the probe.
    const uint8_t pick = size ? data[size - 1] : 0;
    const CompressedKind kind = (pick & 0x80) ? KIND_VORN : CompressedKind(pick % 7);
    const int16_t value = int16_t((pick & 0x3F) * 4 - 9);
    const int16_t palette = (pick >> 6) & 1;
    // Large images from tiny files are valid work, only slow under the sanitizers:
    // the front ends run on sources the file probe describes (as the programs only
    // compress what it takes) of up to 1 megapixel.
    ImageFileInfo info{};
    const bool small = GetFileInfo(g_in.c_str(), &info) == 1 && int32_t(info.width) * info.height <= (1 << 20);
    int16_t rc = 1;
    switch (small ? probe : PROBE_UNKNOWN) {
    case PROBE_GIF: rc = CompressGifFile(g_in.c_str(), g_out.c_str(), kind, value, palette); break;
    case PROBE_PCX: rc = CompressPcxFile(g_in.c_str(), g_out.c_str(), kind, value, palette); break;
    case PROBE_TIFF: rc = CompressTiffFile(g_in.c_str(), g_out.c_str(), kind, value, palette); break;
    case PROBE_BMP: rc = CompressBmpFile(g_in.c_str(), g_out.c_str(), kind, value, palette); break;
    case PROBE_TARGA: rc = CompressTargaFile(g_in.c_str(), g_out.c_str(), kind, value, palette, 0); break;
    default: break;
    }
    if (rc == 0 || rc > 1) std::abort();   // 1 or a negative code, never 0
    // A failed run leaves no target behind.
    if (rc != 1 && GetFileSizeByName(g_out.c_str()) >= 0) std::abort();
    fz_remove_scratch();
    if (KernelLiveBlocks() != blocks || KernelOpenFiles() != files) std::abort();
    return 0;
}
