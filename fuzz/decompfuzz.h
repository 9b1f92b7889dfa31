// Shared body of the container harnesses: the input as a file, decoded into a 24-bit
// bitmap through the decompression front end; a leaked block or open file aborts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/dfront.h"
#include "fuzz/fuzzfile.h"
#include "imagelib/bitmap.h"
#include "imagelib/probe.h"
#include "platform/kernel.h"

namespace decompfuzz {

inline std::string& Path() {
    static std::string p;
    return p;
}

inline void Init(const char* name, const char* ext) {
    KernelSetBlockLimit(uint64_t(16) << 20);   // keeps a header of any size to a quick run
    Path() = fuzzfile::InputPath(name, ext);
}

// Inputs that do not start with the container's two magic bytes belong to other harnesses.
inline int Run(const uint8_t* data, size_t size, uint8_t magic0, uint8_t magic1) {
    if (size < 2 || data[0] != magic0 || data[1] != magic1) return 0;
    if (!fuzzfile::WriteInput(Path(), data, size)) return 0;
    // A header may claim a huge image that a few bytes "hold" (missing data decodes
    // as zero bits): valid work, only slow under the sanitizers, so the harness
    // keeps to a megapixel as the decoder's and the viewer's harnesses do.
    ImageFileInfo info{};
    if (GetFileInfo(Path().c_str(), &info) == 1 && uint32_t(uint16_t(info.width)) * uint16_t(info.height) > (1u << 20)) {
        std::remove(Path().c_str());
        return 0;
    }
    const int32_t blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    BitmapHandle b{};
    InitBitmapHandle(&b, 0, 0, 24);
    if (DecompressToBitmap(Path().c_str(), &b, 3) == 1) FreeBitmap(&b);
    if (KernelLiveBlocks() != blocks || KernelOpenFiles() != files) std::abort();
    std::remove(Path().c_str());
    return 0;
}

}  // namespace decompfuzz
