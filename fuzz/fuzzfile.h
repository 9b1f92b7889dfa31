// The input file of a file-reading harness: a path of this process's own in /tmp, the
// fuzzer's bytes written there, and every row of a loaded image read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "imagelib/bitmap.h"

namespace fuzzfile {

// /tmp/fuzz_<name>_<pid>.<ext>
inline std::string InputPath(const char* name, const char* ext) {
    return "/tmp/fuzz_" + std::string(name) + "_" + std::to_string(getpid()) + "." + ext;
}

inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

inline void ReadAllRows(BitmapHandle* b) {
    std::vector<uint8_t> row(size_t(b->rowBytes) + 4);
    for (int16_t y = 0; y < b->height; ++y) GetBitmapRow(b, row.data(), y, b->rowBytes);
}

}  // namespace fuzzfile
