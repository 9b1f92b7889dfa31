// libFuzzer harness for the JFIF reader: the input as a file, decoded into a
// 24-bit bitmap through the front end; a leaked block or open file aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "platform/kernel.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(uint64_t(16) << 20);   // keeps a header of any size to a quick run
    g_path = "/tmp/fuzz_jfif_" + std::to_string(getpid()) + ".jpg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Other formats have harnesses of their own.
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const int32_t blocks = KernelLiveBlocks(), files = KernelOpenFiles();
    BitmapHandle b{};
    InitBitmapHandle(&b, 0, 0, 24);
    if (DecompressToBitmap(g_path.c_str(), &b, 3) == 1) FreeBitmap(&b);
    if (KernelLiveBlocks() != blocks || KernelOpenFiles() != files) std::abort();
    std::remove(g_path.c_str());
    return 0;
}
