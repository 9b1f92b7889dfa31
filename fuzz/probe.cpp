// File-information probe on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzfile.h"
#include "imagelib/probe.h"

namespace {
// Writes each input to one file per process, probes it, and aborts if the probe leaves a file open
// or a block allocated.
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(64u << 20);
    g_path = fuzzfile::InputPath("probe", "bin");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzfile::WriteInput(g_path, data, size)) return 0;
    ImageFileInfo info;
    GetFileInfo(g_path.c_str(), &info);
    // Compared with zero rather than an earlier count, as the harness holds no block between runs.
    if (KernelOpenFiles() != 0 || KernelLiveBlocks() != 0) std::abort();
    std::remove(g_path.c_str());
    return 0;
}
