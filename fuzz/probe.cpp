// File-information probe on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "imagelib/probe.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(64u << 20);
    g_path = "/tmp/fuzz_probe_" + std::to_string(getpid()) + ".bin";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ImageFileInfo info;
    GetFileInfo(g_path.c_str(), &info);
    if (KernelOpenFiles() != 0 || KernelLiveBlocks() != 0) std::abort();
    std::remove(g_path.c_str());
    return 0;
}
