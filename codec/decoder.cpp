// The decompression run: its start and strip calls, the decoder's table
// set-up, and the two MCU-row decoders that turn each MCU of a group into
// pixels in the caller's rows (the viewer's one also scales, dithers and
// hands the rows to its line callback).
#include "codec/decoder.h"

#include <cstring>

#include "codec/colorout.h"
#include "codec/fixedpal.h"
#include "codec/huffdec.h"
#include "codec/idct.h"
#include "codec/jfif.h"
#include "codec/strips.h"
#include "codec/vector.h"

namespace {

struct Decoder {
    ScanSetupRecord setup;
    uint16_t components;            // of the scan: 3, or 1
    uint16_t blocks[3];             // per component
    const int16_t* quant[3];
    const uint16_t* dc[3];
    const uint16_t* ac[3];
    uint16_t restartInterval;
    uint16_t restartsLeft;          // MCUs until the next restart marker is due
    uint32_t groupRowsLeft;
    uint32_t columnOffset;          // image column of the group's first MCU
    uint32_t rowOffset;             // image row of the MCU row
    uint16_t pixelBytes;            // bytes per pixel in the caller's rows
    uint16_t rgbOrder;              // the writer's settings, kept for SetColorOutput per MCU
    uint16_t scaleMode;
    BlockWriter writer;
    RunWriter runWriter;            // whole MCUs side by side, where the writer has that form
    IdctKernel idct;                // chosen with the tables, for the run's vector level
    IdctPairKernel idctPair;        // two blocks at once, where the level has it
    bool dequantise;                // the scalar transform: the block decoder dequantises
    uint16_t mcuBlocks;             // blocks of an MCU, all components
    HuffmanBlockTables blockTables[6];
    const int16_t* blockQuant[6];
};

Decoder s_dec;
DecoderSettings s_settings = {SCALE_MODE_AT_SIZE, nullptr, nullptr, nullptr, 0, nullptr, 0};
ContainerReader s_containerReader = ReadContainerHeader;
alignas(16) int16_t dec_blocks[6 * 64];
// MCUs decoded in one batch before their transforms and pixels: each stage
// runs as a tight loop over blocks still in L1, and the transform always
// finds blocks in pairs.
constexpr uint32_t DEC_BATCH = 16;
alignas(32) int16_t dec_batch[DEC_BATCH * 6 * 64];
int dec_lasts[DEC_BATCH * 6];
const int16_t* dec_batchQuant[DEC_BATCH * 6];   // each block's table, MCU after MCU
// Short-code tables of the components' DC and AC tables, built with the
// tables each run; components that share a table share its short codes.
uint32_t s_fastAc[3][HUFF_FAST_ENTRIES];
uint32_t s_fastDc[3][HUFF_FAST_DC_ENTRIES];

int16_t dec_quant_builder(const uint8_t* rawZigzag, void** out) {
    int16_t* table = static_cast<int16_t*>(AllocCodecMemory(DEQUANT_FAST_WORDS * sizeof(int16_t)));
    if (table == nullptr) return ERR_NO_MEMORY;
    MakeDequantTableFast(rawZigzag, table);
    *out = table;
    return 0;
}

int16_t dec_huffman_builder(const uint8_t* raw, int16_t firstLevelBits, void** out) {
    uint16_t* table = nullptr;
    int16_t rc = MakeHuffmanDecodeTable(raw, uint16_t(firstLevelBits), &table);
    if (rc == 0) *out = table;
    return rc;
}

int16_t dec_read_source(uint8_t** chunk, int32_t position, uint32_t* count, int16_t* kind) {
    return ReadCompressedBytes(chunk, position, count, kind);
}

// Chooses the pixel writer for the run's settings: once per band, never per pixel.
void dec_select_writer() {
    CodecState* s = GetCodecState();
    const bool ycc = s->strips.useLineDecoder && s->strips.ditherToFixedPalette;
    const uint16_t mode = s->strips.useLineDecoder ? s_settings.scaleMode : uint16_t(SCALE_MODE_AT_SIZE);
    const int16_t layout = s_dec.components == 1 ? int16_t(OUTPUT_LAYOUT_GREY) : s->layout.layoutIndex;
    const uint16_t bpp = ycc ? 3 : s->layout.bytesPerPixel;
    const uint16_t order = uint16_t(s->file.rgbByteOrder ? 1 : 0);
    s_dec.pixelBytes = bpp;
    s_dec.rgbOrder = order;
    s_dec.scaleMode = mode;
    SetColorOutput(dec_blocks, bpp, order, mode);
    s_dec.writer = SelectBlockWriter(layout, ycc ? 1 : 0, bpp, order, mode);
    s_dec.runWriter = SelectRunWriter(layout, ycc ? 1 : 0, bpp, order, mode);
}

// Restart handling before the next MCU: a due restart marker is read and
// the predictors reset.
int16_t dec_restart() {
    // T.81 counts restart intervals in MCUs from the scan start.
    if (s_dec.restartsLeft == 0) {
        AdvanceBits(0);
        if (BitReaderMarkerFlag()) {
            int16_t code;
            int16_t rc = ReadStreamByte(&code);
            if (rc != 0) return rc;
            rc = StartBitReader();
            if (rc != 0) return rc;
            ResetDcPredictors();
        }
        s_dec.restartsLeft = s_dec.restartInterval;
    }
    return 0;
}

// The Huffman decoding of count MCUs into dec_batch (their last zig-zag
// indices into dec_lasts), in runs up to each restart; *done: the MCUs
// whole before a failure.
int16_t dec_decode_mcus(uint32_t count, uint32_t* done) {
    const uint32_t n = s_dec.mcuBlocks;
    *done = 0;
    while (*done < count) {
        uint32_t run = count - *done;
        if (s_dec.restartInterval != 0) {
            int16_t rc = dec_restart();
            if (rc != 0) return rc;
            if (run > s_dec.restartsLeft) run = s_dec.restartsLeft;
        }
        // Without an interval a marker is not acted on inside the scan: the
        // remaining MCUs decode from the bits before it, then from zero bits.
        // The natural-order block decoder spares the transform its de-zig-zag.
        uint32_t got = 0;
        const int16_t rc = DecodeHuffmanMcus(dec_batch + 64 * n * *done, run, uint16_t(n), s_dec.blockTables,
                                             s_dec.dequantise ? s_dec.blockQuant : nullptr, dec_lasts + n * *done, &got);
        *done += got;
        if (s_dec.restartInterval != 0) s_dec.restartsLeft = uint16_t(s_dec.restartsLeft - got);
        if (rc != 0) return rc;
    }
    return 0;
}

void dec_idct_pair(uint32_t a, uint32_t b) {
    s_dec.idctPair(dec_batch + 64 * a, dec_batchQuant[a], dec_lasts[a], dec_batch + 64 * b, dec_batchQuant[b],
                   dec_lasts[b]);
}

// Up to DEC_BATCH MCUs into dec_batch, then the inverse DCT of all their
// blocks; *decoded: the MCUs whose blocks are ready (those before a failure).
int16_t dec_decode_batch(uint32_t count, uint32_t* decoded) {
    const uint32_t n = s_dec.mcuBlocks;
    uint32_t done = 0;
    const int16_t rc = dec_decode_mcus(count, &done);
    const uint32_t blocks = n * done;
    if (s_dec.dequantise) {
        for (uint32_t k = 0; k < blocks; ++k) IdctDequantisedScalar(dec_batch + 64 * k, dec_lasts[k]);
    } else if (s_dec.idctPair == nullptr) {
        for (uint32_t k = 0; k < blocks; ++k) s_dec.idct(dec_batch + 64 * k, dec_batchQuant[k], dec_lasts[k]);
    } else {
        // Lone DCs alone (a flat fill), then pairs of blocks alike in how far
        // they reach, so that sparse blocks meet sparse partners. Sorted
        // without a branch per block: how far a block reaches is data, which
        // a branch would mispredict.
        uint16_t kind[4][DEC_BATCH * 6 + 2];
        uint32_t counts[4] = {};
        for (uint32_t k = 0; k < blocks; ++k) {
            const int last = dec_lasts[k];
            const int c = int(last != 0) + int(last > IDCT_TINY_LAST) + int(last > IDCT_SPARSE_LAST);
            kind[c][counts[c]++] = uint16_t(k);
        }
        for (uint32_t i = 0; i < counts[0]; ++i) {
            const uint32_t k = kind[0][i];
            s_dec.idct(dec_batch + 64 * k, dec_batchQuant[k], 0);
        }
        for (int c = 1; c < 4; ++c) {
            uint32_t i = 0;
            for (; i + 1 < counts[c]; i += 2) dec_idct_pair(kind[c][i], kind[c][i + 1]);
            if (i == counts[c]) continue;
            const uint32_t k = kind[c][i];
            if (c < 3)   // the odd one joins the next kind
                kind[c + 1][counts[c + 1]++] = uint16_t(k);
            else
                s_dec.idct(dec_batch + 64 * k, dec_batchQuant[k], dec_lasts[k]);
        }
    }
    *decoded = done;
    return rc;
}

// Points the writer at MCU j of the batch.
void dec_use_mcu(uint32_t j) {
    SetColorOutput(dec_batch + 64 * s_dec.mcuBlocks * j, s_dec.pixelBytes, s_dec.rgbOrder, s_dec.scaleMode);
}

// The visible part of MCU m (columns relative to the MCU) or false.
bool dec_visible(const CodecRect* rect, uint32_t m, uint16_t* left, uint16_t* right) {
    const uint32_t W = GetCodecState()->layout.mcuWidth;
    if (rect->left > rect->right || rect->top > rect->bottom) return false;
    uint32_t x0 = m * W, l = rect->left > x0 ? rect->left : x0, r = x0 + W - 1;
    if (rect->right < r) r = rect->right;
    if (r < l) return false;
    *left = uint16_t(l - x0);
    *right = uint16_t(r - x0);
    return true;
}

// Where the visit of a group's MCUs stands.
struct McuCursor {
    uint32_t first;     // group index of the batch's first MCU
    uint32_t decoded;   // MCUs of the batch that are ready
    uint32_t next;      // batch index of the next MCU to visit
    int16_t rc;         // the batch's failure, handed on once its ready MCUs are visited
};

// The next visible MCU of the group: m its index in the group, j in the
// batch, l..r its visible columns; batches are decoded as they run out.
// False at the group's end or after a failure (c->rc).
bool dec_next_visible(const CodecRect* rect, McuCursor* c, uint32_t* m, uint32_t* j, uint16_t* l, uint16_t* r) {
    const uint32_t mcus = s_dec.setup.mcusPerGroup;
    for (;;) {
        if (c->next == c->decoded) {
            const uint32_t start = c->first + c->decoded;
            if (c->rc != 0 || start >= mcus) return false;
            c->first = start;
            c->next = 0;
            c->rc = dec_decode_batch(mcus - start < DEC_BATCH ? mcus - start : DEC_BATCH, &c->decoded);
            continue;
        }
        *j = c->next++;
        *m = c->first + *j;
        if (dec_visible(rect, *m, l, r)) return true;
    }
}

// A cut MCU: written to the scratch MCU, then its visible part copied into
// the caller's rows at byteOffset.
void dec_write_cut(uint8_t** rows, uint32_t byteOffset, uint16_t left, uint16_t right, uint16_t top,
                   uint16_t bottom) {
    uint8_t* target[16];
    for (uint16_t i = 0; i <= bottom - top; ++i) target[i] = rows[i] + byteOffset;
    // The writers leave the fourth byte of a pixel as it is: the scratch takes
    // the caller's bytes first, or a cut MCU would hand on an earlier run's.
    uint8_t* const* scratch = ScratchMcuRows();
    const uint32_t start = uint32_t(left) * 4, bytes = (uint32_t(right) - left + 1) * 4;
    if (s_dec.pixelBytes == 4 && !GetCodecState()->strips.ditherToFixedPalette && start + bytes <= 128)
        for (uint16_t i = 0; i <= bottom - top && top + i < 16; ++i) std::memcpy(scratch[top + i] + start, target[i], bytes);
    s_dec.writer(const_cast<uint8_t**>(scratch), nullptr, nullptr);
    const CodecRect visible{left, top, right, bottom};
    CopyStripRows(target, &visible);
}

uint32_t dec_sum(const uint8_t* counts, uint32_t n) {
    uint32_t t = 0;
    for (uint32_t i = 0; i < n; ++i) t += counts[i];
    return t;
}

// Hands the finished rows of the viewer's MCU row to its line callback: one
// call per run of rows that lie back to back, or per row in mode 3.
int16_t dec_deliver(uint8_t** rows, uint16_t decoded, uint16_t kept) {
    CodecState* s = GetCodecState();
    DecoderSettings& ds = s_settings;
    const bool dither = s->strips.ditherToFixedPalette != 0;
    const uint32_t align = s->strips.rowAlignment ? s->strips.rowAlignment : 1;
    const uint32_t width = ds.lineBitmap ? uint32_t(ds.lineBitmap->width > 0 ? ds.lineBitmap->width : 0) : 0;
    const uint32_t bytes = dither ? 1 : s_dec.pixelBytes;
    const uint32_t stride = (width * bytes + align - 1) & ~(align - 1);
    const uint16_t count = ds.scaleMode == SCALE_MODE_REPEAT_ROWS ? decoded : kept;
    if (count == 0) return 0;
    if (dither) {
        int16_t rc = DitherRowsToPalette(rows, uint16_t(width), count, uint16_t(align));
        if (rc < 0) return rc;
    }
    const bool scaled = ds.scaleMode == SCALE_MODE_MCU_ROWS || ds.scaleMode == SCALE_MODE_REPEAT_ROWS;
    if (scaled && !dither && s_dec.pixelBytes == 3 && ds.lineBitmap && ds.lineBitmap->colorOrder == COLOR_ORDER_RGB) {
        for (uint16_t i = 0; i < count; ++i)
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = rows[i] + 3 * x;
                uint8_t t = p[0];
                p[0] = p[2];
                p[2] = t;
            }
    }
    if (ds.lineCallback == nullptr) return 0;
    const bool packed = dither && DitherRowsArePacked(rows, count);   // DitherRowsToPalette's layout
    auto row = [&](uint16_t i) { return packed ? rows[0] + i * stride : rows[i]; };
    if (ds.scaleMode == SCALE_MODE_REPEAT_ROWS) {
        for (uint16_t i = 0; i < decoded; ++i)
            for (uint8_t k = 0; k < ds.rowRepeats[s_dec.rowOffset + i]; ++k)
                if (int16_t r = ds.lineCallback(ds.lineBitmap, row(i), 1, ds.lineCallbackUser); r != 1)
                    return r < 0 ? r : int16_t(ERR_CANCELLED);
        return 0;
    }
    for (uint16_t i = 0; i < count;) {
        uint16_t n = 1;
        while (i + n < count && row(uint16_t(i + n)) == row(uint16_t(i + n - 1)) + stride) ++n;
        // A callback's error is the load's error; any other answer but 1 is a stop.
        if (int16_t r = ds.lineCallback(ds.lineBitmap, row(i), n, ds.lineCallbackUser); r != 1)
            return r < 0 ? r : int16_t(ERR_CANCELLED);
        i = uint16_t(i + n);
    }
    return 0;
}

CodecRect dec_empty_rect() { return CodecRect{1, 1, 0, 0}; }

// Steps the compressed-data input to the next tile and restarts the scan.
int16_t dec_next_tile() {
    CodecState* s = GetCodecState();
    if (s->tileByteCounts != nullptr && s->tileOffsets != nullptr && s->tileCursor + 1u < s->tileCount) {
        const uint16_t prev = s->tileCursor++;
        if (s->tileOffsets[s->tileCursor] != s->tileOffsets[prev] + s->tileByteCounts[prev]) {
            uint8_t* data = nullptr;
            uint32_t none = 0;
            int16_t kind = 2;
            int16_t rc = ReadCompressedBytes(&data, int32_t(s->tileOffsets[s->tileCursor]), &none, &kind);
            if (rc != 0) return rc;
        }
        s->input.tileRemaining = s->tileByteCounts[s->tileCursor];
        MergeContiguousTiles();
    }
    return StartScanDecode();
}

}  // namespace

void SetContainerReader(ContainerReader reader) { s_containerReader = reader; }

DecoderSettings* GetDecoderSettings() { return &s_settings; }

int16_t SetupDecoderTables(const ScanSetupRecord* setup) {
    CodecState* s = GetCodecState();
    s_dec.setup = *setup;
    uint16_t widest = 0;
    int16_t rc = SelectPixelLayout(1, setup->pixelKind, setup->channelBits, setup->spareBits, setup->componentLayout,
                                   setup->hSampling, setup->vSampling, &widest);
    if (rc != 0) return rc;
    if (widest == 0) return ERR_UNIT_WIDTH;
    SetDecodeTableBuilders(dec_quant_builder, dec_huffman_builder);
    for (int16_t cls = 0; cls < 3; ++cls) {
        rc = BuildCodingTables(2, cls);
        if (rc != 0) return rc;
    }
    s_dec.components = s->file.componentCount == 1 ? 1 : 3;
    for (uint16_t c = 0; c < 3; ++c) {
        s_dec.blocks[c] = s_dec.components == 1 ? 1 : s->layout.blocksPerComponent[c];
        const uint16_t k = c < s_dec.components ? c : 0;
        s_dec.quant[c] = static_cast<const int16_t*>(GetDerivedTable(0, k, 2));
        s_dec.dc[c] = static_cast<const uint16_t*>(GetDerivedTable(1, k, 2));
        s_dec.ac[c] = static_cast<const uint16_t*>(GetDerivedTable(2, k, 2));
        if (c < s_dec.components && (!s_dec.quant[c] || !s_dec.dc[c] || !s_dec.ac[c])) return ERR_NO_MEMORY;
    }
    const uint32_t* fastAc[3] = {};
    const uint32_t* fastDc[3] = {};
    for (uint16_t c = 0; c < s_dec.components; ++c) {
        for (uint16_t e = 0; e < c; ++e) {
            if (s_dec.ac[e] == s_dec.ac[c]) fastAc[c] = fastAc[e];
            if (s_dec.dc[e] == s_dec.dc[c]) fastDc[c] = fastDc[e];
        }
        if (fastAc[c] == nullptr) {
            BuildFastAcTable(s_dec.ac[c], s_fastAc[c]);
            fastAc[c] = s_fastAc[c];
        }
        if (fastDc[c] == nullptr) {
            BuildFastDcTable(s_dec.dc[c], s_fastDc[c]);
            fastDc[c] = s_fastDc[c];
        }
    }
    s_dec.mcuBlocks = 0;
    for (uint16_t c = 0; c < s_dec.components; ++c)
        for (uint16_t b = 0; b < s_dec.blocks[c]; ++b) {
            if (s_dec.mcuBlocks >= 6) return ERR_UNIT_WIDTH;
            s_dec.blockTables[s_dec.mcuBlocks] =
                HuffmanBlockTables{&DcPredictors()[c], s_dec.dc[c], s_dec.ac[c], fastAc[c], fastDc[c]};
            s_dec.blockQuant[s_dec.mcuBlocks++] = s_dec.quant[c];
        }
    for (uint32_t k = 0; k < DEC_BATCH * s_dec.mcuBlocks; ++k) dec_batchQuant[k] = s_dec.blockQuant[k % s_dec.mcuBlocks];
    s_dec.restartInterval = setup->restartInterval;
    s_dec.restartsLeft = s_dec.restartInterval;
    s_dec.idct = SelectIdctKernel(CurrentVectorLevel());
    s_dec.idctPair = SelectIdctPairKernel(CurrentVectorLevel());
    s_dec.dequantise = CurrentVectorLevel() <= VECTOR_SCALAR;
    return 0;
}

int16_t StartScanDecode() {
    SetBitSource(dec_read_source);
    int16_t rc = FetchInputChunk();
    if (rc == 0) rc = StartBitReader();
    if (rc != 0) return rc;
    ResetDcPredictors();
    s_dec.restartInterval = s_dec.setup.restartInterval;
    s_dec.restartsLeft = s_dec.restartInterval;
    s_dec.groupRowsLeft = s_dec.setup.groupRowsPerTile;
    s_dec.rowOffset = 0;
    s_dec.columnOffset = 0;
    if (s_dec.components == 1) std::memset(dec_blocks, 0, sizeof dec_blocks);
    return 0;
}

int16_t DecodeMcuRowClipped(const CodecRect* rect, uint8_t** rows) {
    const uint16_t W = GetCodecState()->layout.mcuWidth, H = GetCodecState()->layout.mcuHeight;
    uint8_t* mcuRows[16];
    McuCursor c{};
    uint32_t m, j;
    uint16_t l, r;
    while (dec_next_visible(rect, &c, &m, &j, &l, &r)) {
        const uint32_t offset = (m * W + l - rect->left) * s_dec.pixelBytes;
        const bool whole = l == 0 && r == W - 1 && rect->top == 0 && rect->bottom == H - 1;
        if (whole && s_dec.runWriter != nullptr) {
            uint32_t e = j + 1;
            while (e < c.decoded && dec_visible(rect, c.first + e, &l, &r) && l == 0 && r == W - 1) ++e;
            for (uint16_t i = 0; i < H; ++i) mcuRows[i] = rows[i] + offset;
            s_dec.runWriter(mcuRows, dec_batch + 64 * s_dec.mcuBlocks * j, e - j);
            c.next = e;
            continue;
        }
        dec_use_mcu(j);
        if (whole) {
            for (uint16_t i = 0; i < H; ++i) mcuRows[i] = rows[i] + offset;
            s_dec.writer(mcuRows, nullptr, nullptr);
        } else {
            dec_write_cut(rows, offset, l, r, rect->top, rect->bottom);
        }
    }
    if (c.rc != 0) return c.rc;
    if (s_dec.groupRowsLeft) --s_dec.groupRowsLeft;
    return 0;
}

int16_t DecodeMcuRow(const CodecRect* rect, uint8_t** rows) {
    const uint16_t W = GetCodecState()->layout.mcuWidth, H = GetCodecState()->layout.mcuHeight;
    DecoderSettings& ds = s_settings;
    const bool scaled = ds.scaleMode == SCALE_MODE_MCU_ROWS || ds.scaleMode == SCALE_MODE_REPEAT_ROWS;
    if (scaled && (ds.columnRepeats == nullptr || ds.rowRepeats == nullptr)) return ERR_BAD_REQUEST;
    const bool visibleRows = rect->left <= rect->right && rect->top <= rect->bottom;
    const uint16_t available = visibleRows ? uint16_t(rect->bottom - rect->top + 1) : 0;
    uint16_t kept = available;
    if (scaled) {
        kept = 0;
        uint16_t targets = 0;
        for (uint16_t i = 0; i < H; ++i) {
            kept = uint16_t(kept + ds.rowRepeats[s_dec.rowOffset + i]);
            targets = uint16_t(targets + (ds.rowRepeats[s_dec.rowOffset + i] != 0));
        }
        if (targets > available) return ERR_BAD_REQUEST;   // more rows than the caller gave
    }
    uint8_t* mcuRows[16];
    uint32_t outX = 0;   // bytes from the caller's row start
    McuCursor c{};
    uint32_t m, j;
    uint16_t l, r;
    while (dec_next_visible(rect, &c, &m, &j, &l, &r)) {
        dec_use_mcu(j);
        const uint8_t* colRep = scaled ? ds.columnRepeats + s_dec.columnOffset + m * W : nullptr;
        const uint8_t* rowRep = scaled ? ds.rowRepeats + s_dec.rowOffset : nullptr;
        if (scaled) {
            for (uint16_t i = 0; i < available; ++i) mcuRows[i] = rows[i] + outX;
            s_dec.writer(mcuRows, colRep, rowRep);
            outX += dec_sum(colRep, W) * s_dec.pixelBytes;
        } else if (l == 0 && r == W - 1 && rect->top == 0 && rect->bottom == H - 1) {
            for (uint16_t i = 0; i < H; ++i) mcuRows[i] = rows[i] + outX;
            s_dec.writer(mcuRows, nullptr, nullptr);
            outX += uint32_t(W) * s_dec.pixelBytes;
        } else {
            dec_write_cut(rows, outX, l, r, rect->top, rect->bottom);
            outX += uint32_t(r - l + 1) * s_dec.pixelBytes;
        }
    }
    if (c.rc != 0) return c.rc;
    if (s_dec.groupRowsLeft) --s_dec.groupRowsLeft;
    return dec_deliver(rows, ds.scaleMode == SCALE_MODE_REPEAT_ROWS ? available : kept, kept);
}

int16_t StartDecompress(CodecParameters* params) {
    CodecState* s = GetCodecState();
    if (s->runState != CODEC_IDLE) return ERR_ALREADY_OPEN;
    FreeTileTables();
    s->params = *params;
    CodecParameters& p = s->params;
    if (p.container != CONTAINER_OWN) {
        for (int k = 0; k < 4; ++k) p.quantTables[k] = s->quantSlots[k];
        for (int k = 0; k < 2; ++k) {
            p.dcTables[k] = s->dcSlots[k];
            p.acTables[k] = s->acSlots[k];
        }
    }
    if (p.readCallback == nullptr) return ERR_NO_CALLBACK;
    s->input = InputCursor{};
    s->input.pendingSeek = -1;
    s->input.tileRemaining = 0xFFFFFFFF;
    s->tileCursor = 0;
    if (p.container == CONTAINER_JFIF || p.container == CONTAINER_JTIF) {
        if (s_containerReader == nullptr) return ERR_UNSUPPORTED;
        int16_t rc = s_containerReader(p.container, &p);
        if (rc != 0) return rc;
    } else if (p.container != CONTAINER_OWN) {
        return ERR_FORMAT;
    }
    if (s->tileByteCounts != nullptr && s->tileCount != 0) {
        MergeContiguousTiles();
        s->input.tileRemaining = s->tileByteCounts[0];
    }
    // One component is coded as single 8x8 blocks whatever factors it names.
    if (s->file.componentCount == 1)
        for (int k = 0; k < 3; ++k) p.hSampling[k] = p.vSampling[k] = 1;
    uint16_t mw, mh, bpp, widest;
    int16_t rc = CheckSamplingFactors(p.componentLayout, p.hSampling, p.vSampling, &mw, &mh);
    if (rc != 0) return rc;
    rc = SumChannelBits(p.pixelKind, p.channelBits, p.spareBits, &bpp);
    if (rc != 0) return rc;
    rc = SelectPixelLayout(2, p.pixelKind, p.channelBits, p.spareBits, p.componentLayout, p.hSampling, p.vSampling,
                           &widest);
    if (rc != 0) return rc;
    if (widest == 0) return ERR_UNIT_WIDTH;
    s->geometry = BandGeometry{};
    s->geometry.mcuWidth = mw;
    s->geometry.mcuHeight = mh;
    s->geometry.bitsPerPixel = bpp;
    s->geometry.widestUnit = widest;
    // Bands must span the image: rows of 64 KB or more take one MCU row of the
    // full width whatever the budget (the strips give each row its own block).
    const uint32_t rowBytes = (uint32_t(p.width) * bpp + 7) / 8;
    if (rowBytes >= 65536 && p.memoryBudget != 0 && p.memoryBudget < mh * rowBytes) p.memoryBudget = mh * rowBytes;
    rc = PlanCodingBands(2);
    if (rc != 0) return rc;

    const uint16_t n = p.componentLayout == 1 ? 1 : 3;
    for (uint16_t k = 0; k < n; ++k) {
        if (p.quantTables[k] == nullptr) return ERR_QUANT_TABLE;
        if (p.dcTables[k] == nullptr) return ERR_DC_TABLE;
        if (p.acTables[k] == nullptr) return ERR_AC_TABLE;
    }
    uint16_t count = n, idx[4];
    rc = ShareCodingTables(&count, 0, p.quantTables, idx);
    if (rc != 0) return rc;
    for (int16_t cls = 1; cls <= 2; ++cls) {
        const uint8_t** tables = cls == 1 ? p.dcTables : p.acTables;
        count = n;
        rc = ShareCodingTables(&count, cls, tables, idx);
        if (rc != 0) return rc;
        if (count > 2) return cls == 1 ? ERR_DC_TABLE_COUNT : ERR_AC_TABLE_COUNT;
        for (uint16_t k = 0; k < n; ++k) tables[k] = tables[idx[k]];
    }
    for (uint16_t k = n; k < 4; ++k) {
        p.hSampling[k] = p.vSampling[k] = 0;
        p.channelBits[k] = p.spareBits[k] = 0;
        p.quantTables[k] = p.dcTables[k] = p.acTables[k] = nullptr;
    }

    ScanSetupRecord setup{};
    setup.mcusPerGroup = uint16_t(s->geometry.groupWidth / mw);
    setup.groupRowsPerTile =
        (s->geometry.paddedTileHeight / mh) * (s->geometry.paddedTileWidth / s->geometry.groupWidth);
    setup.restartInterval = p.restartInterval;
    setup.pixelKind = p.pixelKind;
    setup.channelBits = p.channelBits;
    setup.spareBits = p.spareBits;
    setup.componentLayout = p.componentLayout;
    setup.hSampling = p.hSampling;
    setup.vSampling = p.vSampling;
    for (int k = 0; k < 4; ++k) {
        setup.quantTables[k] = p.quantTables[k];
        setup.dcTables[k] = p.dcTables[k];
        setup.acTables[k] = p.acTables[k];
    }
    rc = SetupDecoderTables(&setup);
    if (rc != 0) return rc;

    if (p.clipLeft >= p.width || p.clipTop >= p.height || (uint32_t(p.clipLeft) * bpp) % 8 != 0) return ERR_CLIP;
    if (p.clipRight >= p.width) p.clipRight = uint16_t(p.width - 1);
    if (p.clipBottom >= p.height) p.clipBottom = uint16_t(p.height - 1);
    if (p.clipRight < p.clipLeft || p.clipBottom < p.clipTop) return ERR_CLIP;

    rc = StartScanDecode();
    if (rc != 0) return rc;
    p.bandWidth = uint16_t(s->geometry.bandWidth);
    p.bandHeight = uint16_t(s->geometry.bandHeight);
    s->file.rowsProduced = 0;
    *params = p;
    s->runState = CODEC_DECOMPRESSING;
    return 0;
}

int16_t DecompressStrip(uint8_t** rows, CodecRect* rect) {
    CodecState* s = GetCodecState();
    if (s->runState != CODEC_DECOMPRESSING) {
        *rect = dec_empty_rect();
        return 0;
    }
    BandGeometry& g = s->geometry;
    const CodecParameters& p = s->params;
    const int32_t W = p.width, H = p.height;
    const int32_t cl = p.clipLeft, ct = p.clipTop, cr = p.clipRight, cb = p.clipBottom;
    const bool line = s->strips.useLineDecoder != 0;
    dec_select_writer();
    for (;;) {
        // The band just as the caller's rows hold it: inside the image and the clip.
        const int32_t bl = g.band[0] > cl ? g.band[0] : cl;
        const int32_t bt = g.band[1] > ct ? g.band[1] : ct;
        int32_t br = g.band[2] < W - 1 ? g.band[2] : W - 1;
        int32_t bb = g.band[3] < H - 1 ? g.band[3] : H - 1;
        if (br > cr) br = cr;
        if (bb > cb) bb = cb;
        const bool bandVisible = bl <= br && bt <= bb;
        if (bandVisible) {
            if (rows == nullptr) {
                s->runState = CODEC_IDLE;
                return ERR_ROW_SEGMENT;
            }
            for (int32_t y = bt; y <= bb; ++y)
                if (rows[y - bt] == nullptr) {
                    s->runState = CODEC_IDLE;
                    return ERR_ROW_SEGMENT;
                }
        }
        const uint16_t mh = g.mcuHeight;
        for (;;) {
            const int32_t ul = g.unit[0], ut = g.unit[1], ur = g.unit[2];
            for (int32_t gx = ul; gx <= ur; gx += int32_t(g.groupWidth)) {
                const int32_t gr = gx + int32_t(g.groupWidth) - 1;
                int32_t l = gx > bl ? gx : bl, r = gr < br ? gr : br;
                int32_t t = ut > bt ? ut : bt, b = ut + mh - 1 < bb ? ut + mh - 1 : bb;
                CodecRect vr = dec_empty_rect();
                uint8_t* vrows[16];
                if (bandVisible && l <= r && t <= b) {
                    vr = CodecRect{uint16_t(l - gx), uint16_t(t - ut), uint16_t(r - gx), uint16_t(b - ut)};
                    uint32_t x = uint32_t(l - bl) * s_dec.pixelBytes;
                    if (line && s_settings.scaleMode != SCALE_MODE_AT_SIZE && s_settings.columnRepeats)
                        x = dec_sum(s_settings.columnRepeats, uint32_t(l)) * s_dec.pixelBytes;
                    for (int32_t y = t; y <= b; ++y) vrows[y - t] = rows[y - bt] + x;
                }
                s_dec.columnOffset = uint32_t(gx);
                s_dec.rowOffset = uint32_t(ut);
                int16_t rc = line ? DecodeMcuRow(&vr, vrows) : DecodeMcuRowClipped(&vr, vrows);
                if (rc != 0) {
                    s->runState = CODEC_IDLE;
                    return rc;
                }
            }
            const int16_t step = AdvanceBand();
            if (step == 2) {
                s->runState = CODEC_IDLE;
                if (!bandVisible) {
                    *rect = dec_empty_rect();
                    return 0;
                }
                break;
            }
            if (step == 1) {
                int16_t rc = dec_next_tile();
                if (rc != 0) {
                    s->runState = CODEC_IDLE;
                    return rc;
                }
            }
            if (g.unit[0] < g.band[0] || g.unit[0] > g.band[2] || g.unit[1] < g.band[1] || g.unit[1] > g.band[3]) {
                SetBandLimits();
                break;
            }
        }
        if (!bandVisible && s->runState == CODEC_DECOMPRESSING) continue;   // nothing of it to deliver
        *rect = CodecRect{uint16_t(bl - cl), uint16_t(bt - ct), uint16_t(br - cl), uint16_t(bb - ct)};
        s->file.rowsProduced = uint32_t(bb - ct + 1);
        return 0;
    }
}
