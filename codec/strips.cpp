// Strip buffers and row delivery helpers shared by compression and decompression.
#include "codec/strips.h"

#include <cstring>

namespace {

uint8_t s_scratch[16][128];
uint8_t* const s_scratchRows[16] = {
    s_scratch[0],  s_scratch[1],  s_scratch[2],  s_scratch[3],  s_scratch[4],  s_scratch[5],
    s_scratch[6],  s_scratch[7],  s_scratch[8],  s_scratch[9],  s_scratch[10], s_scratch[11],
    s_scratch[12], s_scratch[13], s_scratch[14], s_scratch[15],
};

// Payload bytes of the own format are stored XORed with this value; the
// transform is its own inverse.
constexpr uint8_t kPayloadMask = 0x96;

}  // namespace

int16_t SetDefaultMemoryBudget(uint32_t* budget) {
    *budget = DEFAULT_MEMORY_BUDGET;
    return 0;
}

// Cleared, so that bytes no writer fills (the fourth byte of 32-bit pixels,
// row padding) never carry left-over memory into a file.
void* AllocAlignedBlock(uint32_t count) {
    void* block = AllocFar(count ? count : 1);
    if (block) std::memset(block, 0, count ? count : 1);
    return block;
}
int16_t FreeAlignedBlock(void* pointer) { return FreeFar(pointer); }

// In the one-block-per-row form every row, the last strip's included, has a
// block of its own, so that the release frees exactly the blocks made. No strip
// block holds more than 65280 bytes, except a row wider than that: it gets one
// block of its own true size.
int16_t AllocStripBuffers(uint8_t*** rowTable, const CodecParameters* params, const uint32_t* budget,
                          uint16_t bitsPerPixel, uint16_t* stripCount, uint16_t* rowsPerStrip) {
    CodecState& s = *GetCodecState();
    const uint32_t w = params->bandWidth, bandRows = params->bandHeight;
    const uint32_t pixelBytes = bitsPerPixel / 8u;
    uint32_t c;
    if (s.strips.useLineDecoder) {
        uint32_t a = s.strips.rowAlignment ? s.strips.rowAlignment : 1;
        c = (pixelBytes * w + a - 1) & ~(a - 1);
    } else if (s.strips.bmp24Output) {
        c = (3 * w + 3) & ~3u;
    } else {
        c = pixelBytes * w;
    }
    *rowTable = nullptr;
    *stripCount = 0;
    *rowsPerStrip = 0;
    s.strips.tableRows = 0;
    // Cut MCUs pass through the scratch rows: a run at another pixel size must
    // not leave bytes there that this run's writers never fill.
    std::memset(s_scratch, 0, sizeof s_scratch);
    if (c == 0 || bandRows == 0) return ERR_NO_MEMORY;
    uint32_t fit = (*budget > STRIP_BLOCK_LIMIT ? STRIP_BLOCK_LIMIT : *budget) / c;
    const bool blockPerRow = fit <= 7;
    uint32_t R = blockPerRow ? 8 : (fit < bandRows ? fit : bandRows);
    s.strips.blockPerRow = blockPerRow;
    // One pointer per row: sized in this platform's pointer width, never in 16 bits.
    auto** rows = static_cast<uint8_t**>(AllocFar(uint32_t(bandRows * sizeof(uint8_t*))));
    if (!rows) return ERR_NO_MEMORY;
    for (uint32_t i = 0; i < bandRows; ++i) rows[i] = nullptr;
    *rowTable = rows;
    s.strips.tableRows = uint16_t(bandRows);
    int16_t rc = 0;
    uint16_t strips = 0;
    for (uint32_t m = 0; m < bandRows; m += R) {
        const uint32_t n = bandRows - m < R ? bandRows - m : R;
        ++strips;
        if (blockPerRow) {
            for (uint32_t i = 0; i < n; ++i) {
                rows[m + i] = static_cast<uint8_t*>(AllocAlignedBlock(c));
                if (!rows[m + i]) rc = ERR_NO_MEMORY;
            }
        } else {
            auto* block = static_cast<uint8_t*>(AllocAlignedBlock(n * c));
            if (!block) {
                rc = ERR_NO_MEMORY;
                continue;
            }
            for (uint32_t i = 0; i < n; ++i) rows[m + i] = block + i * c;
        }
    }
    *stripCount = strips;
    *rowsPerStrip = uint16_t(R);
    for (uint32_t i = 0; i < bandRows; ++i)
        if (!rows[i]) return ERR_STRIP_BLOCK;
    return rc;
}

void FreeStripBuffers(uint8_t** rowTable, uint16_t stripCount, uint16_t rowsPerStrip) {
    if (rowTable == nullptr) return;
    CodecState& s = *GetCodecState();
    const uint32_t bandRows = s.strips.tableRows;
    const uint32_t R = rowsPerStrip ? rowsPerStrip : 1;
    for (uint32_t strip = stripCount; strip-- > 0;) {
        const uint32_t m = strip * R;
        if (m >= bandRows) continue;
        const uint32_t n = bandRows - m < R ? bandRows - m : R;
        const uint32_t blocks = s.strips.blockPerRow ? n : 1;
        for (uint32_t i = 0; i < blocks; ++i) {
            if (rowTable[m + i]) FreeAlignedBlock(rowTable[m + i]);
        }
        for (uint32_t i = 0; i < n; ++i) rowTable[m + i] = nullptr;
    }
    FreeFar(rowTable);
    s.strips.tableRows = 0;
}

uint8_t* const* ScratchMcuRows() { return s_scratchRows; }

void CopyStripRows(uint8_t* const* target, const CodecRect* r) {
    if (r->right < r->left || r->bottom < r->top) return;
    const CodecState& s = *GetCodecState();
    uint32_t pixel = s.layout.bytesPerPixel;
    if (s.strips.ditherToFixedPalette) pixel *= 3;
    uint32_t bytes = (uint32_t(r->right) - r->left + 1) * pixel;
    uint32_t start = uint32_t(r->left) * pixel;
    if (start >= 128) return;
    if (start + bytes > 128) bytes = 128 - start;
    for (uint32_t i = 0; i <= uint32_t(r->bottom) - r->top && r->top + i < 16; ++i)
        std::memcpy(target[i], s_scratch[r->top + i] + start, bytes);
}

uint16_t TransformPayloadBytes(uint8_t* buffer, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) buffer[i] ^= kPayloadMask;
    return count;
}

int16_t EmptyEngineHook(uint16_t, uint16_t, uint16_t, uint16_t) { return 0; }
int16_t EmptyBlockHook(uint8_t*, uint16_t, uint16_t, uint16_t, uint16_t) { return 0; }
