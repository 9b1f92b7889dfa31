// A logical palette for the tests that draw through one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi.h"

namespace testutil {

// A palette of count entries, entry(k) the k-th.
template <typename Entry>
HPALETTE MakePalette(int count, Entry entry) {
    std::vector<uint8_t> buf(sizeof(LOGPALETTE) + size_t(count) * sizeof(PALETTEENTRY));
    LOGPALETTE* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(count);
    for (int k = 0; k < count; ++k) lp->palPalEntry[k] = entry(k);
    return CreatePalette(lp);
}

}  // namespace testutil
