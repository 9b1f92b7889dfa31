// Parameter block, run states and the start, strip and end calls of a
// compression run; the table checks and sharing both directions use.
#include <cstring>
#include <initializer_list>

#include "codec/codec.h"
#include "codec/encoder.h"
#include "codec/entropy.h"
#include "codec/jfif.h"

namespace {

// Holds the one codec state and drives a compression run over it. StartCompress copies and checks
// the caller's parameters, plans the geometry, prepares the coding tables and writes the container
// header. CompressStrip then codes one band of rows per call and names the next band in rect,
// until an empty rect marks the end of the image. The table, sampling and pixel checks run before
// the tile tables are allocated. Because the state is static, one run can be open at a time, and
// an encoding error in a strip drops it back to idle.
CodecState s_state;
ContainerWriter s_headerWriter = WriteContainerHeader;
ContainerWriter s_trailerWriter = WriteContainerTrailer;

const CodecParameters kDefaults = {
    0, 0, 0xFFFF, 0xFFFF, 0, CONTAINER_JFIF, 0,
    {2, 1, 1, 0}, {1, 1, 1, 0},
    {nullptr, nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr},
    nullptr, nullptr, 0, 0, 0.0, 0.0, nullptr, 0, 0, 0, 0, PIXEL_KIND_COLOUR,
    {8, 8, 8, 0}, {0, 0, 0, 0}, 25, nullptr, nullptr, 0, 0, 0xFFFF, 0xFFFF,
};

// Rows are indexed by component layout, columns by component. Layouts 2 and 3 have no tables and a
// component count of 0, which CheckSamplingFactors turns into ERR_LAYOUT.
const uint8_t* const kLayoutQuant[4][4] = {
    {ANNEX_K_LUMA_QUANT, ANNEX_K_CHROMA_QUANT, ANNEX_K_CHROMA_QUANT, nullptr},
    {ANNEX_K_LUMA_QUANT, nullptr, nullptr, nullptr}, {}, {}};
const uint8_t* const kLayoutDc[4][4] = {
    {ANNEX_K_DC_LUMA, ANNEX_K_DC_CHROMA, ANNEX_K_DC_CHROMA, nullptr},
    {ANNEX_K_DC_LUMA, nullptr, nullptr, nullptr}, {}, {}};
const uint8_t* const kLayoutAc[4][4] = {
    {ANNEX_K_AC_LUMA, ANNEX_K_AC_CHROMA, ANNEX_K_AC_CHROMA, nullptr},
    {ANNEX_K_AC_LUMA, nullptr, nullptr, nullptr}, {}, {}};
const uint16_t kLayoutComponents[4] = {3, 1, 0, 0};

// Rounds up to whole bytes: 5 pixels of 15 bits are 75 bits and take 10 bytes.
uint32_t params_row_bytes(uint32_t pixels, uint16_t bits) { return (pixels * bits + 7) / 8; }

// Point every component's table at the first component holding identical bytes.
int16_t params_share_huffman(const uint8_t** tables, uint16_t n, int16_t tableClass, int16_t countError) {
    uint16_t count = n;
    uint16_t idx[4];
    int16_t rc = ShareCodingTables(&count, tableClass, tables, idx);
    if (rc != 0) return rc;
    // Baseline coding has two Huffman table slots per class, so a third distinct table cannot be
    // coded.
    if (count > 2) return countError;
    // Overwriting in place works because idx[i] names the first holder, whose own entry points to
    // itself and so does not change.
    for (uint16_t i = 0; i < n; ++i) tables[i] = tables[idx[i]];
    return 0;
}

}  // namespace

CodecState* GetCodecState() { return &s_state; }

// A null header writer makes StartCompress fail with ERR_UNSUPPORTED for JFIF and JTIF; a null
// trailer writer just skips the trailer.
void SetContainerWriters(ContainerWriter header, ContainerWriter trailer) {
    s_headerWriter = header;
    s_trailerWriter = trailer;
}

void ResetCompressParams(CodecParameters* params) { *params = kDefaults; }
void ResetDecompressParams(CodecParameters* params) { *params = kDefaults; }

// memmove allows the ranges to overlap, and a zero count touches neither pointer.
void CopyFarBytes(void* dest, const void* src, uint16_t count) {
    if (count) std::memmove(dest, src, count);
}

int16_t CompareFarBytes(const void* a, const void* b, uint16_t count) {
    return std::memcmp(a, b, count) == 0 ? 0 : ERR_BYTES_DIFFER;
}

void* AllocCodecMemory(uint16_t size) { return AllocFar(size); }
void FreeCodecMemory(void* pointer) { FreeFar(pointer); }

// Layouts 2 and 3 succeed here but yield rows of null pointers. The rows are static and must not
// be freed.
int16_t GetLayoutTableSet(int16_t layout, const uint8_t* const** quant, const uint8_t* const** dc,
                          const uint8_t* const** ac) {
    if (layout < 0 || layout > 3) return ERR_LAYOUT;
    *quant = kLayoutQuant[layout];
    *dc = kLayoutDc[layout];
    *ac = kLayoutAc[layout];
    return 0;
}

// Besides the symbol counts, a Huffman table must be a prefix code (Kraft) and
// DC symbols must be baseline size categories: a table that fails either
// cannot be coded or decoded safely.
int16_t CheckCodingTable(int16_t tableClass, const uint8_t* table, uint16_t* size) {
    if (tableClass == 0) {
        if (table == nullptr) return ERR_QUANT_TABLE;
        // A quantiser step of zero would mean dividing by zero, so one zero entry rejects the
        // table.
        for (int i = 0; i < 64; ++i)
            if (table[i] == 0) return ERR_QUANT_TABLE;
        *size = 64;
        return 0;
    }
    if (tableClass != 1 && tableClass != 2) return ERR_TABLE_CLASS;
    const int16_t err = tableClass == 1 ? ERR_DC_TABLE : ERR_AC_TABLE;
    if (table == nullptr) return err;
    uint16_t sum = 0;
    // code counts the codes used up at each length, doubling on the way to the next. Counts 1, 2,
    // 1 give 1 of 2, then 4 of 4, then 9 of 8 at length 3, so that table is refused.
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        sum = uint16_t(sum + table[len - 1]);
        code += table[len - 1];
        if (code > (1u << len)) return err;
        code <<= 1;
    }
    // A Huffman table is 16 length counts followed by its symbols, so the size depends on the
    // counts. The sum is at most 16 x 255 and cannot wrap.
    const uint16_t total = uint16_t(16 + sum);
    // Peers' optimised tables may hold a single symbol: accept 1..12 and 1..162.
    if (tableClass == 1 && (total < 17 || total > DC_TABLE_BYTES)) return err;
    if (tableClass == 2 && (total < 17 || total > AC_TABLE_BYTES)) return err;
    if (tableClass == 1)
        for (uint16_t i = 16; i < total; ++i)
            if (table[i] > 11) return err;
    *size = total;
    return 0;
}

int16_t CheckSamplingFactors(int16_t layout, const uint16_t* h, const uint16_t* v, uint16_t* mcuWidth,
                             uint16_t* mcuHeight) {
    if (layout < 0 || layout > 3 || kLayoutComponents[layout] == 0) return ERR_LAYOUT;
    uint16_t maxH = 0, maxV = 0, maxProduct = 0, blocks = 0;
    for (uint16_t k = 0; k < kLayoutComponents[layout]; ++k) {
        for (uint16_t f : {h[k], v[k]})
            if (f != 1 && f != 2 && f != 4) return ERR_SAMPLING;
        if (h[k] > maxH) maxH = h[k];
        if (v[k] > maxV) maxV = v[k];
        uint16_t p = uint16_t(h[k] * v[k]);
        if (p > maxProduct) maxProduct = p;
        blocks = uint16_t(blocks + p);
    }
    // One component must hold both maxima: 2x1 beside 1x2 gives 2 x 2 = 4 against a largest
    // product of 2 and fails. Ten blocks is the baseline limit for an MCU, so 4x2 with two 1x1
    // components just fits.
    if (maxH * maxV != maxProduct || blocks > 10) return ERR_SAMPLING;
    *mcuWidth = uint16_t(8 * maxH);
    *mcuHeight = uint16_t(8 * maxV);
    return 0;
}

int16_t SumChannelBits(int16_t pixelKind, const uint16_t* channelBits, const uint16_t* spareBits,
                       uint16_t* bitsPerPixel) {
    uint16_t channels;
    if (pixelKind == PIXEL_KIND_COLOUR) channels = 3;
    else if (pixelKind == PIXEL_KIND_GREY) channels = 1;
    else if (pixelKind == 2) return ERR_PIXEL_FORMAT;
    else return ERR_PIXEL_KIND;
    // Summed in 32 bits so that large channel values cannot wrap past the limit. Three channels of
    // 5 bits and one spare bit make 16.
    uint32_t bits = 0;
    for (uint16_t i = 0; i < channels; ++i) bits += uint32_t(channelBits[i]) + spareBits[i];
    if (bits == 0 || bits > 32) return ERR_PIXEL_FORMAT;
    *bitsPerPixel = uint16_t(bits);
    return 0;
}

// On success indices[i] is the first position holding the same table and count the number of
// distinct ones; tables A, B, B give 0, 1, 1 and 2. On failure count keeps its input value.
int16_t ShareCodingTables(uint16_t* count, int16_t tableClass, const uint8_t* const* tables,
                          uint16_t* indices) {
    const uint16_t n = *count;
    uint16_t sizes[16];
    uint16_t distinct = 0;
    if (n > 16) return ERR_TABLE_CLASS;
    for (uint16_t i = 0; i < n; ++i) {
        int16_t rc = CheckCodingTable(tableClass, tables[i], &sizes[i]);
        if (rc != 0) return rc;
        uint16_t index = i;
        // An equal pointer settles the match without comparing bytes, and its index is already
        // resolved to the first holder.
        for (uint16_t j = 0; j < i; ++j)
            if (tables[j] == tables[i]) {
                index = indices[j];
                break;
            }
        if (index == i)
            for (uint16_t j = 0; j < i; ++j)
                if (indices[j] == j && sizes[j] == sizes[i] && CompareFarBytes(tables[j], tables[i], sizes[i]) == 0) {
                    index = j;
                    break;
                }
        if (index == i) ++distinct;
        indices[i] = index;
    }
    *count = distinct;
    return 0;
}

// The order matters: the sampling check bounds the layout, and its results and the pixel format's
// go into a freshly zeroed geometry before PlanCodingBands reads it. The zeroing also drops the
// unit and band positions of an earlier run.
int16_t PlanRunGeometry(int16_t direction) {
    CodecState& s = s_state;
    CodecParameters& p = s.params;
    uint16_t mw, mh, bpp, widest;
    int16_t rc = CheckSamplingFactors(p.componentLayout, p.hSampling, p.vSampling, &mw, &mh);
    if (rc != 0) return rc;
    rc = SumChannelBits(p.pixelKind, p.channelBits, p.spareBits, &bpp);
    if (rc != 0) return rc;
    rc = SelectPixelLayout(direction, p.pixelKind, p.channelBits, p.spareBits, p.componentLayout, p.hSampling,
                           p.vSampling, &widest);
    if (rc != 0) return rc;
    if (widest == 0) return ERR_UNIT_WIDTH;
    s.geometry = BandGeometry{};
    s.geometry.mcuWidth = mw;
    s.geometry.mcuHeight = mh;
    s.geometry.bitsPerPixel = bpp;
    s.geometry.widestUnit = widest;
    return PlanCodingBands();
}

int16_t ShareRunHuffmanTables() {
    CodecParameters& p = s_state.params;
    const uint16_t n = kLayoutComponents[p.componentLayout & 3];
    int16_t rc = params_share_huffman(p.dcTables, n, 1, ERR_DC_TABLE_COUNT);
    if (rc != 0) return rc;
    return params_share_huffman(p.acTables, n, 2, ERR_AC_TABLE_COUNT);
}

// Blanks the entries past the layout's component count, so values left by the caller do not reach
// code that walks all four, such as MakeScanSetupRecord. For a single component, entries 1 to 3
// are cleared.
void ClearUnusedComponents() {
    CodecParameters& p = s_state.params;
    for (uint16_t k = kLayoutComponents[p.componentLayout & 3]; k < 4; ++k) {
        p.hSampling[k] = p.vSampling[k] = 0;
        p.channelBits[k] = p.spareBits[k] = 0;
        p.quantTables[k] = p.dcTables[k] = p.acTables[k] = nullptr;
    }
}

void MakeScanSetupRecord(ScanSetupRecord* setup) {
    const CodecState& s = s_state;
    const CodecParameters& p = s.params;
    *setup = ScanSetupRecord{};
    setup->mcusPerGroup = uint16_t(s.geometry.groupWidth / s.geometry.mcuWidth);
    // MCU rows in a padded tile times the groups across it: a 256x256 tile with 16-line MCUs and
    // 64-pixel groups gives 16 x 4 = 64.
    setup->groupRowsPerTile =
        (s.geometry.paddedTileHeight / s.geometry.mcuHeight) * (s.geometry.paddedTileWidth / s.geometry.groupWidth);
    setup->restartInterval = p.restartInterval;
    setup->pixelKind = p.pixelKind;
    // The channel and sampling arrays are passed by pointer into the run's parameters, so the
    // record must not outlive them.
    setup->channelBits = p.channelBits;
    setup->spareBits = p.spareBits;
    setup->componentLayout = p.componentLayout;
    setup->hSampling = p.hSampling;
    setup->vSampling = p.vSampling;
    for (int k = 0; k < 4; ++k) {
        setup->quantTables[k] = p.quantTables[k];
        setup->dcTables[k] = p.dcTables[k];
        setup->acTables[k] = p.acTables[k];
    }
}

int16_t StartCompress(CodecParameters* params) {
    CodecState& s = s_state;
    if (s.runState != CODEC_IDLE) return ERR_ALREADY_OPEN;
    // Tile tables survive the end of a run and are freed here, after the idle check, so that a
    // refused call leaves an open run's tables alone.
    FreeTileTables();
    // The run works on its own copy; only the band size is written back to the caller. The copy is
    // shallow, so Huffman tables supplied by the caller must stay valid.
    s.params = *params;
    CodecParameters& p = s.params;
    if (p.writeCallback == nullptr) return ERR_NO_CALLBACK;
    // One component is coded as single 8x8 blocks whatever factors it names.
    if (p.pixelKind == PIXEL_KIND_GREY)
        for (int k = 0; k < 3; ++k) p.hSampling[k] = p.vSampling[k] = 1;
    // Must come before the default tables are looked up: it rejects any layout but 0 and 1, which
    // the unmasked indexing below relies on.
    int16_t rc = PlanRunGeometry(1);
    if (rc != 0) return rc;

    const uint16_t n = kLayoutComponents[p.componentLayout];
    for (uint16_t k = 0; k < n; ++k) {
        if (!p.quantTables[k]) p.quantTables[k] = kLayoutQuant[p.componentLayout][k];
        if (!p.dcTables[k]) p.dcTables[k] = kLayoutDc[p.componentLayout][k];
        if (!p.acTables[k]) p.acTables[k] = kLayoutAc[p.componentLayout][k];
    }
    uint16_t count = n, idx[4];
    rc = ShareCodingTables(&count, 0, p.quantTables, idx);
    if (rc != 0) return rc;
    uint16_t slotOf[4], nextSlot = 0;
    for (uint16_t k = 0; k < n; ++k) {
        // Each distinct table is scaled once into its own slot. With luma, chroma, chroma idx is
        // 0, 1, 1 and so is slotOf; idx[k] is below k for a repeat, so its slot is already known.
        if (idx[k] == k) {
            rc = ScaleQuantTable(p.quantTables[k], uint16_t(p.qFactor), s.quantSlots[nextSlot]);
            if (rc != 0) return rc;
            slotOf[k] = nextSlot++;
        } else {
            slotOf[k] = slotOf[idx[k]];
        }
    }
    // From here the run uses the scaled copies, and the caller's tables stay as they were.
    for (uint16_t k = 0; k < n; ++k) p.quantTables[k] = s.quantSlots[slotOf[k]];
    rc = ShareRunHuffmanTables();
    if (rc != 0) return rc;
    ClearUnusedComponents();
    // Tells the caller how large a band to prepare for the first CompressStrip call.
    params->bandWidth = uint16_t(s.geometry.bandWidth);
    params->bandHeight = uint16_t(s.geometry.bandHeight);

    ScanSetupRecord setup;
    MakeScanSetupRecord(&setup);
    rc = SetupEncoderTables(&setup);
    if (rc != 0) return rc;

    s.output = OutputCursor{};
    const uint32_t tiles = uint32_t(s.geometry.tilesAcross) * s.geometry.tilesDown;
    // 16383 x 4 is 65532 bytes, the last multiple of 4 that a 16-bit size can hold.
    if (tiles == 0 || tiles > 16383) return ERR_TILE_SIZE;  // n x 4 bytes must fit one block
    rc = AllocTileTables(uint16_t(tiles));
    if (rc != 0) return rc;
    p.tileCount = uint16_t(tiles);
    // The parameters share the state's arrays, so the trailer writer sees the counts and offsets
    // filled in during the run.
    p.tileByteCounts = s.tileByteCounts;
    p.tileOffsets = s.tileOffsets;

    if (p.container == CONTAINER_JFIF || p.container == CONTAINER_JTIF) {
        if (s_headerWriter == nullptr) return ERR_UNSUPPORTED;
        rc = s_headerWriter(p.container, &p);
        if (rc != 0) return rc;
    } else if (p.container != CONTAINER_OWN) {
        return ERR_FORMAT;
    }
    rc = StartScanOutput();
    if (rc != 0) return rc;
    // Counting starts after StartScanOutput, and the offset is taken there too, so both describe
    // the tile's data without what precedes it.
    s.output.tileBytes = 0;
    s.tileOffsets[0] = uint32_t(CurrentOutputPosition());
    // Set last, so a failure above leaves the codec idle and StartCompress can be called again.
    s.runState = CODEC_COMPRESSING;
    return 0;
}

namespace {

// The image is done: last tile's count, trailer, and the held bytes.
int16_t params_finish_image(CodecRect* rect) {
    CodecState& s = s_state;
    s.runState = CODEC_IDLE;
    // The last tile has no successor to close it, so its count is stored here, before the trailer
    // writer runs.
    s.tileByteCounts[s.tileCursor] = s.output.tileBytes;
    int16_t rc = 0;
    if ((s.params.container == CONTAINER_JFIF || s.params.container == CONTAINER_JTIF) && s_trailerWriter)
        rc = s_trailerWriter(s.params.container, &s.params);
    // Held output is handed on even when the trailer failed; the first error is the one returned.
    int16_t rc2 = HandOnHeldOutput();
    if (rc == 0) rc = rc2;
    // Left above right and top above bottom make an empty rectangle, the sign that no more rows
    // are wanted.
    rect->left = 1;
    rect->right = 0;
    rect->top = 1;
    rect->bottom = 0;
    return rc;
}

}  // namespace

// rows[0] is the first line of the current band, not of the image. Units are coded until the next
// one lies outside the band; rect then names the band to supply next. After a row or coding error
// the run is idle and has to be started anew.
int16_t CompressStrip(uint8_t** rows, CodecRect* rect) {
    CodecState& s = s_state;
    if (s.runState != CODEC_COMPRESSING) return ERR_NOT_COMPRESSING;
    BandGeometry& g = s.geometry;
    const CodecParameters& p = s.params;
    const int32_t W = p.width, H = p.height;
    const int32_t bandLeft = g.band[0], bandTop = g.band[1];
    // Band limits are inclusive and may pass the image edge, so they are clipped to the last real
    // column and row.
    const int32_t bandRight = g.band[2] < W - 1 ? g.band[2] : W - 1;
    const int32_t bandBottom = g.band[3] < H - 1 ? g.band[3] : H - 1;
    const uint32_t bandRowBytes = params_row_bytes(uint32_t(bandRight - bandLeft + 1), g.bitsPerPixel);
    // Rows are flat here: a row is unusable when it would pass one 64 KB block.
    if (bandRowBytes > 65536) {
        s.runState = CODEC_IDLE;
        return ERR_ROW_SEGMENT;
    }
    // Only rows inside the image are required; the caller need not supply lines for the padding
    // below it.
    for (int32_t y = bandTop; y <= bandBottom; ++y)
        if (rows == nullptr || rows[y - bandTop] == nullptr) {
            s.runState = CODEC_IDLE;
            return ERR_ROW_SEGMENT;
        }
    const uint16_t mh = g.mcuHeight;
    for (;;) {
        const int32_t ul = g.unit[0], ut = g.unit[1], ur = g.unit[2];
        // Counts the unit's lines that exist in the image: with H 100, MCU height 16 and ut 96, it
        // is 99 - 96 + 1 = 4. The remaining lines get null pointers.
        int32_t rowsAvail = (ut < H) ? ((ut + mh - 1 < H ? ut + mh - 1 : H - 1) - ut + 1) : 0;
        int32_t colsAvail = (ul < W) ? ((ur < W ? ur : W - 1) - ul + 1) : 0;
        if (colsAvail == 0) rowsAvail = 0;  // wholly outside: coded as padding only
        uint8_t* unitRows[16];
        for (int32_t i = 0; i < mh; ++i)
            unitRows[i] = (i < rowsAvail) ? rows[ut + i - bandTop] + params_row_bytes(uint32_t(ul - bandLeft), g.bitsPerPixel)
                                          : nullptr;
        const uint32_t groupBytes = params_row_bytes(g.groupWidth, g.bitsPerPixel);
        for (int32_t gx = ul; gx <= ur; gx += int32_t(g.groupWidth)) {
            // Columns left from this group to the image edge, not capped at the group width. With
            // 100 columns and 64-pixel groups the calls get 100, 36, then 0, which is padding
            // alone.
            int32_t cols = colsAvail - (gx - ul);
            if (cols < 0) cols = 0;
            int16_t rc = EncodeMcuRow(uint16_t(rowsAvail), uint16_t(cols), unitRows);
            if (rc != 0) {
                s.runState = CODEC_IDLE;
                return rc;
            }
            // Moves on the real rows only, so the null entries stay null.
            for (int32_t i = 0; i < rowsAvail; ++i) unitRows[i] += groupBytes;
        }
        // 2 means the image is complete and 1 that a tile is; otherwise the same tile goes on.
        const int16_t step = AdvanceBand();
        if (step == 2) return params_finish_image(rect);
        if (step == 1) {
            // The finished tile's count must be saved before the cursor moves and tileBytes is
            // reset for the next tile.
            s.tileByteCounts[s.tileCursor] = s.output.tileBytes;
            ++s.tileCursor;
            int16_t rc = StartScanOutput();
            if (rc != 0) {
                s.runState = CODEC_IDLE;
                return rc;
            }
            s.output.tileBytes = 0;
            s.tileOffsets[s.tileCursor] = uint32_t(CurrentOutputPosition());
        }
        // The next unit needs rows the caller has not passed, so the band moves to it and its
        // clipped limits are returned. A unit still inside the band is coded in this same call.
        if (g.unit[0] < g.band[0] || g.unit[0] > g.band[2] || g.unit[1] < g.band[1] || g.unit[1] > g.band[3]) {
            SetBandLimits();
            rect->left = uint16_t(g.band[0]);
            rect->top = uint16_t(g.band[1]);
            rect->right = uint16_t(g.band[2] < W - 1 ? g.band[2] : W - 1);
            rect->bottom = uint16_t(g.band[3] < H - 1 ? g.band[3] : H - 1);
            return 0;
        }
    }
}

// Abandons the run without writing a trailer or handing on held output. Tables stay allocated
// until ReleaseCodecSession, or for the tile tables the next StartCompress.
int16_t EndCodecSession() {
    if (s_state.runState == CODEC_IDLE) return ERR_NOT_OPEN;
    s_state.runState = CODEC_IDLE;
    return 0;
}

// Works in any run state, unlike EndCodecSession, and also ends an open run.
int16_t ReleaseCodecSession() {
    FreeTileTables();
    FreeCodingTables();
    s_state.runState = CODEC_IDLE;
    return 0;
}
