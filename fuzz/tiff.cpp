// TIFF reader on arbitrary bytes: memory and direct storage, every row read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzfile.h"
#include "imagelib/bitmap.h"
#include "imagelib/fileio.h"
#include "imagelib/tiffread.h"

namespace {
// Writes the input to a file, reads its header and directory to bound the image size, then loads
// it once into memory and once in direct mode, reading back the rows of each successful load. A
// file still open at the end aborts.
std::string g_path;

// Images beyond a few megapixels only cost time here.
bool SmallEnough(const char* path) {
    HFILE f = OpenFileMode(path, 0x8000, 0x100);
    if (f == HFILE_ERROR) return false;
    TiffHeaderInfo h;
    TiffInfo info;
    bool ok = false;
    if (ReadTiffHeader(f, &h) && ReadTiffDirectory(f, &h, &info)) {
        // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32 and pass as small.
        ok = uint64_t(info.width) * info.height <= (1u << 20);
        FreeTiffInfo(&info);
    }
    _lclose(f);
    return ok;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KernelSetBlockLimit(64u << 20);
    g_path = fuzzfile::InputPath("tiff", "tif");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzfile::WriteInput(g_path, data, size)) return 0;
    if (SmallEnough(g_path.c_str())) {
        for (uint16_t kind : {STORAGE_MEMORY, STORAGE_DIRECT}) {
            BitmapHandle b{};
            if (LoadTiffImage(g_path.c_str(), &b, LOAD_STORE_ROWS, kind, 0, 0) == 1) {
                fuzzfile::ReadAllRows(&b);
                FreeBitmap(&b);
            }
        }
    }
    // Runs for skipped images too, so it also covers the handle SmallEnough opened.
    if (KernelOpenFiles() != 0) std::abort();
    std::remove(g_path.c_str());
    return 0;
}
