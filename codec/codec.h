// Shared types of the compression engine: the parameter block, the one state
// record of a coding run, the engine's result codes and the calls that both
// the encoder and the decoder side use.
#pragma once

#include <cstdint>

#include "imagelib/imagelib.h"

// ---- engine result codes (inside the engine 0 is success) ----
enum : int16_t {
    ERR_BAD_Q_FACTOR = -21,
    ERR_OUTPUT_TYPE = -23,
    ERR_BAD_REQUEST = -27,
    ERR_CANCELLED = -29,
    ERR_NOT_COMPRESSING = -30,
    ERR_ALREADY_OPEN = -31,
    ERR_TABLE_CLASS = -32,
    ERR_BYTES_DIFFER = -33,     // CompareFarBytes
    ERR_STREAM_EMPTY = -34,
    ERR_Q_RANGE = -36,
    ERR_LAYOUT = -38,
    ERR_PIXEL_KIND = -40,
    ERR_PIXEL_FORMAT = -41,
    ERR_OPEN_INPUT = -42,
    ERR_CREATE_OUTPUT = -43,
    ERR_IMAGE_SIZE = -44,
    ERR_TILE_SIZE = -45,
    ERR_BAND_SIZE = -46,
    ERR_ROW_SEGMENT = -47,
    ERR_SAMPLING = -48,
    ERR_QUANT_TABLE = -49,
    ERR_DC_TABLE = -50,
    ERR_AC_TABLE = -51,
    ERR_SHORT_SEGMENT = -52,
    ERR_NO_CALLBACK = -53,
    ERR_DC_TABLE_COUNT = -54,
    ERR_AC_TABLE_COUNT = -55,
    ERR_CLIP = -56,
    ERR_NOT_OPEN = -57,
    ERR_UNIT_WIDTH = -58,
    ERR_STREAM_REQUEST = -59,
    ERR_STRIP_BLOCK = -60,
    ERR_INPUT_TOO_SHORT = -62,
};

// ---- run states ----
enum : uint16_t {
    CODEC_IDLE = 0,
    CODEC_COMPRESSING = 1,
    CODEC_DECOMPRESSING = 2,
};

// ---- containers, pixel kinds ----
enum : int16_t {
    CONTAINER_OWN = 0,
    CONTAINER_JFIF = 1,
    CONTAINER_JTIF = 2,
};
enum : int16_t {
    PIXEL_KIND_COLOUR = 0,
    PIXEL_KIND_GREY = 1,
};

// ---- compressed kinds, as the utilities program passes them ----
typedef int16_t CompressedKind;
enum : int16_t {
    KIND_VORN = 0,
    KIND_JFIF = 1,
    KIND_JTIF = 2,
    KIND_V1_JFIF = 3,
    KIND_V1_JTIF = 4,
    KIND_V2_JFIF = 5,
    KIND_V2_JTIF = 6,
    KIND_LAST = KIND_V2_JTIF,
};

// Output mode of the decoder's rows (scaleMode).
enum : uint16_t {
    SCALE_MODE_AT_SIZE = 1,       // rows at the image's size
    SCALE_MODE_MCU_ROWS = 2,      // scaled by the repeat tables, an MCU row's rows together
    SCALE_MODE_REPEAT_ROWS = 3,   // scaled, each row delivered its row repeat count of times
};

// What a decompression through a bitmap writes (outputKind).
enum : int16_t {
    OUTPUT_KIND_BITMAP = 0,   // the bitmap itself, or the Targa sink
    OUTPUT_KIND_GIF = 1,
    OUTPUT_KIND_PCX = 2,
    OUTPUT_KIND_TIFF = 3,
    OUTPUT_KIND_BMP = 4,
};

// How a band covers the tile grid (bandMode).
enum : uint16_t {
    BAND_PART_OF_TILE_ROW = 0,   // one MCU row high, narrower than a tile
    BAND_TILE_WIDTH = 1,         // one tile wide, part of its height
    BAND_WHOLE_TILES = 2,        // one tile row high, several tiles across
    BAND_IMAGE_WIDTH = 3,        // the whole image width
};

// Sizes of the raw tables (Annex K form: 16 counts, then the symbols).
constexpr uint16_t QUANT_TABLE_BYTES = 64;
constexpr uint16_t DC_TABLE_BYTES = 28;    // 16 + 12
constexpr uint16_t AC_TABLE_BYTES = 178;   // 16 + 162

// Callbacks of a run.
// Write: *buffer/*count hold the bytes to write (position -1 = append at the
// current end); on return they name the next output buffer and its size.
typedef int16_t (*CodecWriteCallback)(uint8_t** buffer, int32_t position, uint32_t* count);
// Read: position is a seek target (-1 = no seek), *count the bytes wanted; on
// return *buffer/*count name the bytes read (0 bytes or null: nothing left).
typedef int16_t (*CodecReadCallback)(uint8_t** buffer, int32_t position, uint32_t* count);
// JFIF marker callback (both programs leave it null).
typedef int16_t (*MarkerCallback)(uint16_t marker, const uint8_t* data, uint16_t length);

// Band rectangle, inclusive; empty when left 1 and right 0.
struct CodecRect {
    uint16_t left, top, right, bottom;
};

struct CodecParameters {
    uint16_t width;
    uint16_t height;
    uint16_t tileWidth;             // 0xFFFF: one tile across
    uint16_t tileHeight;
    uint16_t restartInterval;
    int16_t container;              // CONTAINER_*
    int16_t componentLayout;        // 0 three components, 1 one
    uint16_t hSampling[4];
    uint16_t vSampling[4];
    const uint8_t* quantTables[4];  // 64 bytes each
    const uint8_t* dcTables[4];     // 16 counts + symbols
    const uint8_t* acTables[4];
    uint32_t* tileByteCounts;       // set by a compression run
    uint32_t* tileOffsets;
    uint16_t tileCount;
    uint8_t densityUnits;
    double xDensity;
    double yDensity;
    CodecReadCallback readCallback;
    int32_t reservedValue;
    uint16_t bandWidth;             // planned value written back by the start call
    uint16_t bandHeight;
    uint32_t memoryBudget;
    int16_t pixelKind;              // PIXEL_KIND_*
    uint16_t channelBits[4];
    uint16_t spareBits[4];
    int16_t qFactor;
    CodecWriteCallback writeCallback;
    MarkerCallback markerCallback;
    uint16_t clipLeft;
    uint16_t clipTop;
    uint16_t clipRight;
    uint16_t clipBottom;
};

// Pixel format and sampling layout rows (SelectPixelLayout).
struct PixelFormatDescriptor {
    uint16_t channelBits[4];
    uint16_t spareBits[4];
    uint16_t components;
    uint16_t bytesPerPixel;
};
struct SamplingLayout {
    uint16_t h[4];
    uint16_t v[4];
    uint16_t components;
    uint16_t mcuWidth;
    uint16_t mcuHeight;
};

// What SelectPixelLayout records for the coders.
struct PixelLayoutInfo {
    int16_t formatIndex;
    int16_t layoutIndex;            // 0 2x1, 1 1x1, 2 2x2, 3 4x1
    uint16_t bytesPerPixel;
    uint16_t mcuWidth;
    uint16_t mcuHeight;
    uint16_t componentCount;        // of the layout (3)
    uint16_t blocksPerComponent[4];
    uint16_t bytesPerMcuRow;        // bytes per pixel x MCU width
};

// Geometry of a run (band planning). Coordinates are 32-bit so that padded
// sizes of a 65535-pixel image do not wrap.
struct BandGeometry {
    uint16_t mcuWidth, mcuHeight;
    uint16_t bitsPerPixel;
    uint32_t tileWidth, tileHeight;          // TW, TH after planning
    uint32_t paddedTileWidth, paddedTileHeight;
    uint32_t paddedImageWidth, paddedImageHeight;
    uint16_t bandMode;                       // BAND_*
    uint32_t groupWidth;                     // pixels coded by one EncodeMcuRow call
    uint32_t unitWidth, bandWidthP, bandHeightP;
    uint32_t bandWidth, bandHeight;          // BW, BH as written back
    int32_t unit[4];                         // left, top, right, bottom
    int32_t band[4];
    uint16_t widestUnit;                     // MCUs
    uint16_t tilesAcross, tilesDown;
};

// ScanSetupRecord: what the encoder's and decoder's table set-up copy.
struct ScanSetupRecord {
    uint16_t mcusPerGroup;
    uint32_t groupRowsPerTile;   // EncodeMcuRow calls per tile (32-bit: a wide tile of 8-pixel MCUs passes 65535)
    uint16_t restartInterval;
    int16_t pixelKind;
    const uint16_t* channelBits; // followed in the record by spareBits
    const uint16_t* spareBits;
    int16_t componentLayout;
    const uint16_t* hSampling;
    const uint16_t* vSampling;
    const uint8_t* quantTables[4];
    const uint8_t* dcTables[4];
    const uint8_t* acTables[4];
};

// StripBuffers: row table of one band and its blocks.
struct StripBuffers {
    uint8_t** rows;              // band height entries
    uint16_t rowCount;           // band height
    uint16_t rowsPerStrip;       // R
    uint16_t stripCount;
    uint16_t blockPerRow;        // 1: every row of a full strip has its own block
};

// CodingTableRegistry: raw tables by content with their derived forms.
struct CodingTableClass {
    uint16_t count;              // distinct tables held (at most 4)
    uint16_t tableSize;          // bytes of each raw table (0 for Huffman: sized per table)
    uint8_t* raw[4];
    uint16_t rawSize[4];
    void* derived[4][2];         // [entry][0 encode, 1 decode]
    uint16_t componentIndex[4];  // per component of the current run
};
struct CodingTableRegistry {
    CodingTableClass classes[3]; // 0 quantisation, 1 DC, 2 AC
};

// Compressed-data input of a decompression run.
struct InputCursor {
    int32_t bufferPosition;      // stream position of the current buffer
    uint8_t* buffer;
    uint32_t bufferSize;
    uint32_t bytesLeft;
    uint8_t* readPointer;
    uint32_t tileRemaining;      // 0xFFFFFFFF: unlimited
    uint32_t backToBack;
    int32_t pendingSeek;         // -1: none
    int16_t endFlag;
};

// Output cursor of a compression run.
struct OutputCursor {
    int32_t bufferPosition;
    uint8_t* buffer;
    uint32_t bufferSize;
    uint32_t freeBytes;
    uint8_t* writePointer;
    uint32_t tileBytes;
};

// Compressor settings (Q factor, kind) and the driver's per-run words.
struct CompressorSettings {
    int16_t kind;
    int16_t ownFormat;
    int16_t tiffFlag;
    int16_t noPalette;
    int16_t q;
    int16_t request1x1;
    int16_t request2x2;
    int16_t requestHalfHeight;
    int16_t componentCount;      // 3, or 1 for a grey source
    int16_t sourceBits;
    int16_t rowsTopDown;
    int16_t decodeIntoBitmap;
    int16_t directRows;
    uint32_t payloadSkip;        // bytes exempt from the payload transform
    int16_t sourceKind;          // the probe's code for the source
    uint8_t* outputBuffer;
    uint32_t outputBufferSize;
};

// Words the compressed-file probe sets.
struct ProbeWords {
    int16_t probeResult;
    uint16_t imageWidth;
    uint16_t imageHeight;
    uint16_t sourceBits;
    uint16_t probeBits;
    uint8_t ownFormatFlags;
    uint16_t commentLimit;
};

// Per-file words of the decoder and the decompression request, cleared by
// ResetDecoderForFile.
struct DecodeFileWords {
    uint8_t* inputPiece;
    uint32_t inputPieceSize;
    int16_t throughBitmap;
    int16_t outputKind;             // OUTPUT_KIND_*
    int16_t targetBits;
    int16_t want24Bits;
    int16_t handleHadStorage;
    int16_t rowsTopDown;
    int16_t rgbByteOrder;
    int16_t hasPalette;
    int16_t bitmapFilled;
    int16_t halfHeight;
    int16_t jtifFile;
    int16_t savedRow;
    int16_t sampling1x1;
    int16_t sampling2x2;
    int16_t sampling4x1;
    uint32_t rowsProduced;
    int16_t blockPerRow;
    int16_t colourPath;
    int16_t jpegComponentCount;
    int16_t componentCount;
    int16_t pixelBytes;
    int16_t ownFormatFile;
};

// Decoder selector and row-size words shared by the strip buffers.
struct StripSettings {
    int16_t useLineDecoder;      // 1: the viewer's decoding (rows aligned)
    uint16_t rowAlignment;       // power of two
    int16_t bmp24Output;         // BMP front end writing 24 bits: rows padded to 4
    int16_t ditherToFixedPalette;
    int16_t blockPerRow;         // set by AllocStripBuffers, read by FreeStripBuffers
    uint16_t tableRows;          // rows of the row table AllocStripBuffers made
};

struct CodecState {
    uint16_t runState;           // CODEC_*
    CodecParameters params;      // working copy
    PixelLayoutInfo layout;
    BandGeometry geometry;
    uint8_t quantSlots[4][QUANT_TABLE_BYTES];
    uint8_t dcSlots[2][DC_TABLE_BYTES];
    uint8_t acSlots[2][AC_TABLE_BYTES];
    uint32_t* tileByteCounts;
    uint32_t* tileOffsets;
    uint16_t tileCount;
    uint16_t tileCursor;         // current entry of the tile tables
    InputCursor input;
    OutputCursor output;
    CompressorSettings compressor;
    ProbeWords probe;
    DecodeFileWords file;
    StripSettings strips;
};

// The engine's one state record and table registry.
CodecState* GetCodecState();
CodingTableRegistry* GetCodingTableRegistry();

// ---- parameters and runs ----
void ResetCompressParams(CodecParameters* params);
void ResetDecompressParams(CodecParameters* params);
int16_t StartCompress(CodecParameters* params);
int16_t CompressStrip(uint8_t** rows, CodecRect* rect);
int16_t StartDecompress(CodecParameters* params);     // decoder side
int16_t DecompressStrip(uint8_t** rows, CodecRect* rect);  // decoder side
int16_t EndCodecSession();
int16_t ReleaseCodecSession();
int16_t GetLayoutTableSet(int16_t layout, const uint8_t* const** quant, const uint8_t* const** dc,
                          const uint8_t* const** ac);
int16_t CheckCodingTable(int16_t tableClass, const uint8_t* table, uint16_t* size);
int16_t CheckSamplingFactors(int16_t layout, const uint16_t* h, const uint16_t* v, uint16_t* mcuWidth,
                             uint16_t* mcuHeight);
int16_t SumChannelBits(int16_t pixelKind, const uint16_t* channelBits, const uint16_t* spareBits,
                       uint16_t* bitsPerPixel);
// count in: tables listed; out: distinct tables. indices gets one entry per table.
int16_t ShareCodingTables(uint16_t* count, int16_t tableClass, const uint8_t* const* tables,
                          uint16_t* indices);
void CopyFarBytes(void* dest, const void* src, uint16_t count);
int16_t CompareFarBytes(const void* a, const void* b, uint16_t count);
void* AllocCodecMemory(uint16_t size);
void FreeCodecMemory(void* pointer);

// Steps both start calls share, on the run's working copy (GetCodecState()->params):
// sampling, bits, pixel layout and band plan (direction 1 compress, 2 decompress);
// DC and AC sharing with the two-table limits; clearing the components beyond
// the layout's count; and the record the table set-ups copy.
int16_t PlanRunGeometry(int16_t direction);
int16_t ShareRunHuffmanTables();
void ClearUnusedComponents();
void MakeScanSetupRecord(ScanSetupRecord* setup);

// ---- pixel formats and sampling layouts ----
int16_t SelectPixelLayout(int16_t direction, int16_t pixelKind, const uint16_t* channelBits,
                          const uint16_t* spareBits, int16_t layout, const uint16_t* h, const uint16_t* v,
                          uint16_t* widestUnit);

// ---- band planning and compressed-data input ----
int16_t PlanCodingBands(int16_t direction = 1);
int16_t AdvanceBand();          // 0 same tile, 1 next tile, 2 done
void SetBandLimits();
int16_t AllocTileTables(uint16_t count);
void FreeTileTables();
void MergeContiguousTiles();
// kinds: 0 next bytes, 2 absolute copy, 3 relative copy, 4 new tile remainder.
int16_t ReadCompressedBytes(uint8_t** data, int32_t position, uint32_t* count, int16_t* kind);

// ---- coding tables and output ----
// Decode forms are built by the decoder side; it installs its builders
// before its first BuildCodingTables(2, ...).
typedef int16_t (*QuantDecodeBuilder)(const uint8_t* rawZigzag, void** out);
typedef int16_t (*HuffmanDecodeBuilder)(const uint8_t* raw, int16_t firstLevelBits, void** out);
void SetDecodeTableBuilders(QuantDecodeBuilder quant, HuffmanDecodeBuilder huffman);
int16_t BuildCodingTables(int16_t mode, int16_t tableClass);  // mode 1 encode, 2 decode
void FreeCodingTables();
// The derived form of component k's table of a class for a mode (null until built).
void* GetDerivedTable(int16_t tableClass, uint16_t component, int16_t mode);
// Output cursor: kinds 0, 1, 4 commit; 2 absolute write; 3 relative write.
int16_t WriteCompressedBytes(uint8_t** data, int32_t position, uint32_t* count, int16_t kind);

// Container writers (JFIF, JTIF) install themselves here; StartCompress calls
// the header writer after the tables are set, CompressStrip the trailer writer
// at the end of the image. A container without a writer gives ERR_UNSUPPORTED.
typedef int16_t (*ContainerWriter)(int16_t container, CodecParameters* run);
void SetContainerWriters(ContainerWriter header, ContainerWriter trailer);

// ---- Annex K tables (T.81), natural order for quantisation ----
extern const uint8_t ANNEX_K_LUMA_QUANT[64];
extern const uint8_t ANNEX_K_CHROMA_QUANT[64];
extern const uint8_t ANNEX_K_DC_LUMA[DC_TABLE_BYTES];
extern const uint8_t ANNEX_K_DC_CHROMA[DC_TABLE_BYTES];
extern const uint8_t ANNEX_K_AC_LUMA[AC_TABLE_BYTES];
extern const uint8_t ANNEX_K_AC_CHROMA[AC_TABLE_BYTES];
extern const uint8_t ZIGZAG_ORDER[64];   // entry i: natural index of the i-th zig-zag coefficient

// ---- Q factor ----
int16_t ScaleQuantTable(const uint8_t* base, uint16_t q, uint8_t* out);
