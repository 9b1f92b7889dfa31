// Writes fixed.dat (R, G, B cells) and fixedyuv.dat (Y, Cb, Cr cells) into the
// directory given: each cell holds the fixed-palette entry nearest to the
// cell's centre colour.
#include <cstdio>
#include <string>
#include <vector>

#include "codec/fixedpal.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkfixed DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<unsigned char> rgb(FIXED_TABLE_BYTES), yuv(FIXED_YUV_TABLE_BYTES);
    // Each channel is cut into 32 cells of 8 values. Cell 1 covers 8 to 15, so its centre is 11.5,
    // hence the 3.5.
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 32; ++b)
                rgb[FixedTableIndex(uint8_t(r << 3), uint8_t(g << 3), uint8_t(b << 3))] =
                    NearestFixedPaletteEntry(r * 8 + 3.5, g * 8 + 3.5, b * 8 + 3.5);
    // Y keeps all 256 values, while Cb and Cr are cut into 16 cells of 16: cell 8 covers 128 to
    // 143, centre 135.5. The centre is converted to RGB first, because the palette search works
    // there.
    for (int y = 0; y < 256; ++y)
        for (int cb = 0; cb < 16; ++cb)
            for (int cr = 0; cr < 16; ++cr) {
                double R, G, B;
                FixedYccToRgb(y, cb * 16 + 7.5, cr * 16 + 7.5, &R, &G, &B);
                yuv[FixedYuvTableIndex(uint8_t(y), uint8_t(cb << 4), uint8_t(cr << 4))] =
                    NearestFixedPaletteEntry(R, G, B);
            }
    for (auto [name, table] : {std::pair{"/fixed.dat", &rgb}, std::pair{"/fixedyuv.dat", &yuv}}) {
        std::FILE* f = std::fopen((dir + name).c_str(), "wb");
        // The fclose result counts too, since buffered bytes may reach the disk only then and a
        // full disk would otherwise go unnoticed.
        if (!f || std::fwrite(table->data(), 1, table->size(), f) != table->size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "mkfixed: cannot write %s%s\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}
