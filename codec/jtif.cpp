// JTIF container: writes the TIFF header, the one directory in the fixed tag
// template and the tables before the tiles, patches the tile tables at the
// end; reads back exactly that layout (other JPEG-in-TIFF files are refused).
#include "codec/jtif.h"

#include <cstring>

#include "codec/decoder.h"
#include "codec/jfif.h"
#include "imagelib/bytes.h"
#include "imagelib/fileio.h"
#include "imagelib/tifftags.h"

namespace {

// Writes and reads a TIFF file with one directory, JPEG tables and tiles. The writer computes the
// offsets first, fills a buffer to match them and adds the tile tables, which it writes again at
// their remembered place when coding is over. The reader goes through the directory in a fixed
// order and puts values stored elsewhere on a list, under the kinds named here; with the layout
// checked, it sorts the list by offset and reads it, and pointer arrays add their tables to it on
// the way. Its steps share one record and depend on their order. The finished tables end in the
// codec state, where the parameters point.
enum : uint16_t {
    JTIF_ITEM_BITS,
    JTIF_ITEM_XRES,
    JTIF_ITEM_YRES,
    JTIF_ITEM_QTABLES,
    JTIF_ITEM_DCTABLES,
    JTIF_ITEM_ACTABLES,
    JTIF_ITEM_REFERENCE,
    JTIF_ITEM_QTABLE,
    JTIF_ITEM_DCTABLE,
    JTIF_ITEM_ACTABLE,
};

// The tag template: entries 1 to 21 of the directory (the colour entries
// 528, 530 and 532 follow them and are read outside the template).
struct TemplateEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;   // 0: filled per file
};
// The order is part of the format: the reader compares each entry with the next one expected, and
// WriteJtifHeader must emit the same sequence. Orientation stands last, out of numeric order, and
// is the one entry a file may leave out.
constexpr TemplateEntry kTemplate[] = {
    {TAG_NEW_SUBFILE_TYPE, TIFF_LONG, 1},
    {TAG_IMAGE_WIDTH, TIFF_LONG, 1},
    {TAG_IMAGE_LENGTH, TIFF_LONG, 1},
    {TAG_BITS_PER_SAMPLE, TIFF_SHORT, 0},
    {TAG_COMPRESSION, TIFF_LONG, 1},
    {TAG_PHOTOMETRIC, TIFF_SHORT, 1},
    {TAG_SAMPLES_PER_PIXEL, TIFF_SHORT, 1},
    {TAG_X_RESOLUTION, TIFF_RATIONAL, 1},
    {TAG_Y_RESOLUTION, TIFF_RATIONAL, 1},
    {TAG_PLANAR_CONFIG, TIFF_SHORT, 1},
    {TAG_RESOLUTION_UNIT, TIFF_SHORT, 1},
    {TAG_TILE_WIDTH, TIFF_SHORT, 1},
    {TAG_TILE_LENGTH, TIFF_SHORT, 1},
    {TAG_TILE_OFFSETS, TIFF_LONG, 0},
    {TAG_TILE_BYTE_COUNTS, TIFF_LONG, 0},
    {TAG_JPEG_PROC, TIFF_SHORT, 1},
    {TAG_JPEG_RESTART_INTERVAL, TIFF_SHORT, 1},
    {TAG_JPEG_Q_TABLES, TIFF_LONG, 0},
    {TAG_JPEG_DC_TABLES, TIFF_LONG, 0},
    {TAG_JPEG_AC_TABLES, TIFF_LONG, 0},
    {TAG_ORIENTATION, TIFF_SHORT, 1},
};
constexpr uint16_t kTemplateEntries = sizeof(kTemplate) / sizeof(kTemplate[0]);
constexpr uint16_t kRequiredEntries = 20;   // NewSubfileType up to JPEGACTables
constexpr uint16_t kColourEntries = 24, kGreyEntries = 21;
// Black and white values for Y, Cb and Cr in turn. The reader accepts no others.
constexpr uint32_t kReference[6] = {0, 255, 128, 255, 128, 255};
// Where the colour layout puts them: 10 header bytes, 24 entries of 12, 4 for the next-directory
// offset and three 16-bit sample depths, 10 + 288 + 4 + 6.
constexpr uint32_t kReferenceOffset = 308;
constexpr uint16_t kMaxTiles = 16383;       // n x 4 bytes must fit one 16-bit block
// A colour file needs 16: seven values from the directory, then nine tables. The rest is spare,
// and jt_defer refuses more.
constexpr uint16_t kMaxItems = 32;

// Offsets of the layout for n components (file offsets).
struct JtifLayout {
    uint16_t n, entries;
    // At quant, dc and ac stand n 32-bit pointers with the tables directly behind them; tiles is
    // the start of the tile offset table.
    uint32_t bits, resolution, quant, dc, ac, tiles;
};

// A table is 16 counts followed by one byte per symbol, so its counts alone give its size.
uint16_t jt_huff_size(const uint8_t* t) {
    uint16_t n = 16;
    for (int i = 0; i < 16; ++i) n = uint16_t(n + t[i]);
    return n;
}

// Must agree byte for byte with what WriteJtifHeader appends; that function compares the end of
// both. A change to one needs the same change in the other.
JtifLayout jt_layout(const CodecParameters& p, uint16_t n) {
    JtifLayout L{};
    L.n = n;
    L.entries = n == 3 ? kColourEntries : kGreyEntries;
    // 302 for colour, 266 for grey.
    L.bits = 10u + 12u * L.entries + 4u;
    // The reference values exist in colour files only, so the densities start at 332 there and at
    // 268 in grey ones.
    L.resolution = n == 3 ? kReferenceOffset + 24 : L.bits + 2u * n;
    L.quant = L.resolution + 16;
    // 68 is a pointer and its 64-byte table: in colour, 348 + 204 = 552.
    L.dc = L.quant + 68u * n;
    uint32_t dcBytes = 0, acBytes = 0;
    for (uint16_t k = 0; k < n; ++k) {
        dcBytes += jt_huff_size(p.dcTables[k]);
        acBytes += jt_huff_size(p.acTables[k]);
    }
    L.ac = L.dc + 4u * n + dcBytes;
    L.tiles = L.ac + 4u * n + acBytes;
    return L;
}

// Set by WriteJtifHeader and used by PatchJtifTileTables, so the header of a file must be written
// before its trailer and no other header in between.
uint32_t s_tileTableOffset = 0;

// Little-endian bytes gathered before one write.
struct JtifOut {
    // Three DC tables of 28 bytes and three AC tables of 178 make the colour header 1194 bytes
    // long.
    uint8_t bytes[2048];
    uint32_t used;
};
// A value that does not fit is left out whole but still counted, as in the other append functions,
// so that the test at the end of WriteJtifHeader sees it.
void jt_u16(JtifOut& o, uint16_t v) {
    if (o.used + 2 <= sizeof(o.bytes)) store_u16le(o.bytes + o.used, v);
    o.used += 2;
}
void jt_u32(JtifOut& o, uint32_t v) {
    if (o.used + 4 <= sizeof(o.bytes)) store_u32le(o.bytes + o.used, v);
    o.used += 4;
}
void jt_copy(JtifOut& o, const void* p, uint32_t n) {
    if (o.used + n <= sizeof(o.bytes)) std::memcpy(o.bytes + o.used, p, n);
    o.used += n;
}
void jt_entry(JtifOut& o, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    if (o.used + TIFF_ENTRY_BYTES <= sizeof(o.bytes)) StoreTiffEntry(o.bytes + o.used, tag, type, count, value);
    o.used += TIFF_ENTRY_BYTES;
}

// A negative position writes on from the cursor, mode 3; otherwise mode 2 writes at that file
// offset.
int16_t jt_write(const uint8_t* bytes, uint32_t n, int32_t position) {
    uint8_t* p = const_cast<uint8_t*>(bytes);
    return WriteCompressedBytes(&p, position < 0 ? 0 : position, &n, position < 0 ? 3 : 2);
}

// T 32-bit values, written in pieces.
int16_t jt_write_table(const uint32_t* values, uint16_t count, int32_t position) {
    uint8_t piece[1024];
    for (uint32_t i = 0; i < count;) {
        uint32_t k = count - i < 256 ? count - i : 256;
        // Null values write zeros, which only hold the place.
        for (uint32_t j = 0; j < k; ++j) store_u32le(piece + 4 * j, values ? values[i + j] : 0);
        // Appending passes -1 for each piece. Otherwise the offset moves along: 300 values go out
        // as 256 at position and 44 at position + 1024.
        int16_t rc = jt_write(piece, 4 * k, position < 0 ? -1 : int32_t(position + 4 * i));
        if (rc != 0) return rc;
        i += k;
    }
    return 0;
}

// ---- reader ----

struct JtifReader {
    CodecParameters* params;
    uint16_t components;
    // Taken from the byte-count entry; offsetsCount comes from the offsets entry, and
    // jt_check_layout requires them to be equal.
    uint32_t tileCount;
    uint32_t offsetsCount;
    // The raw fields: file offsets of the tables or, with one tile, possibly the values
    // themselves.
    uint32_t offsetsValue, countsValue;
    JtifItem items[kMaxItems];
    uint16_t itemCount;
    // Cleared when pointer arrays add items in the middle of the reading pass.
    bool sorted;
    uint8_t scratchDc[DC_TABLE_BYTES];
    uint8_t scratchAc[AC_TABLE_BYTES];
    // One table per component as read; jt_place_tables moves them to the shared slots.
    uint8_t dc[3][DC_TABLE_BYTES];
    uint8_t ac[3][AC_TABLE_BYTES];
};
// Holds data only while a header is read. The parameters are left pointing at the codec state, not
// in here, so the next file may clear it.
JtifReader s_reader;

// Notes a value to be fetched later, as a read elsewhere would move the cursor away from the
// directory. The component matters for single tables only.
int16_t jt_defer(uint32_t offset, uint16_t kind, uint16_t component) {
    if (s_reader.itemCount >= kMaxItems) return ERR_FORMAT;
    s_reader.items[s_reader.itemCount++] = JtifItem{offset, kind, component};
    return 0;
}

// Insertion sort, enough for at most 32 items. Items with equal offsets keep their order.
void jt_sort(JtifItem* items, uint16_t count) {
    for (uint16_t i = 1; i < count; ++i) {
        JtifItem x = items[i];
        uint16_t j = i;
        while (j > 0 && CompareTileOffsets(&items[j - 1], &x) > 0) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = x;
    }
}

int16_t jt_read_at(uint8_t* out, uint32_t offset, uint32_t n) {
    // Positions are signed further down, and a negative one would mean reading on from the cursor.
    if (offset > 0x7FFFFFFFu) return ERR_FORMAT;
    return ReadContainerBytes(out, int32_t(offset), n);
}

// The symbols follow the counts, so the second read goes on from the cursor. The class limit on
// the symbol count keeps that read inside table, which must have the slot size of its class.
int16_t jt_read_huffman(int16_t tableClass, uint32_t offset, uint8_t* table) {
    int16_t rc = jt_read_at(table, offset, 16);
    if (rc != 0) return rc;
    uint16_t symbols = 0;
    rc = HuffmanItemSymbols(tableClass, table, &symbols);
    if (rc != 0) return rc;
    rc = ReadContainerBytes(symbols ? table + 16 : nullptr, -1, symbols);
    if (rc != 0) return rc;
    uint16_t size;
    // Whatever the check reports, the caller sees a format error.
    return CheckCodingTable(tableClass, table, &size) == 0 ? int16_t(0) : int16_t(ERR_FORMAT);
}

int16_t jt_read_item(const JtifItem& it) {
    CodecState* s = GetCodecState();
    CodecParameters& p = *s_reader.params;
    const uint16_t n = s_reader.components;
    int16_t rc = 0;
    switch (it.kind) {
    case JTIF_ITEM_BITS:
        // The depths are passed over; jt_check_layout has already compared their count.
        return jt_read_at(nullptr, it.offset, 2u * n);
    case JTIF_ITEM_XRES:
    case JTIF_ITEM_YRES: {
        // The eight bytes are taken as a double, the form in which WriteJtifHeader stores them, so
        // both sides must change together.
        uint8_t b[8];
        rc = jt_read_at(b, it.offset, 8);
        if (rc != 0) return rc;
        double d;
        std::memcpy(&d, b, 8);
        (it.kind == JTIF_ITEM_XRES ? p.xDensity : p.yDensity) = d;
        return 0;
    }
    case JTIF_ITEM_QTABLES:
    case JTIF_ITEM_DCTABLES:
    case JTIF_ITEM_ACTABLES: {
        uint8_t b[12];
        rc = jt_read_at(b, it.offset, 4u * n);
        if (rc != 0) return rc;
        // Relies on the enum listing the single-table kinds in the same order as the array kinds:
        // DC array to DC table, AC array to AC table.
        const uint16_t kind = uint16_t(JTIF_ITEM_QTABLE + (it.kind - JTIF_ITEM_QTABLES));
        // One value fits the field (TIFF 6.0): then the field points at the
        // table itself. Our files point at an offset that names the next byte.
        if (n == 1 && load_u32le(b) != it.offset + 4) return jt_defer(it.offset, kind, 0);
        for (uint16_t k = 0; k < n; ++k) {
            rc = jt_defer(load_u32le(b + 4 * k), kind, k);
            if (rc != 0) return rc;
        }
        // The tables just added may lie before items still waiting, so jt_read_deferred has to
        // sort again.
        s_reader.sorted = false;
        return 0;
    }
    case JTIF_ITEM_REFERENCE: {
        uint8_t b[24];
        rc = jt_read_at(b, it.offset, 24);
        if (rc != 0) return rc;
        for (int i = 0; i < 6; ++i)
            if (load_u32le(b + 4 * i) != kReference[i]) return ERR_FORMAT;
        return 0;
    }
    // Quantisation tables go straight to their slots, one per component; Huffman tables wait in
    // s_reader because they may have to share.
    case JTIF_ITEM_QTABLE:
        return jt_read_at(s->quantSlots[it.component], it.offset, 64);
    case JTIF_ITEM_DCTABLE:
        return jt_read_huffman(1, it.offset, s_reader.dc[it.component]);
    case JTIF_ITEM_ACTABLE:
        return jt_read_huffman(2, it.offset, s_reader.ac[it.component]);
    default:
        return ERR_FORMAT;
    }
}

// T offsets and T byte counts. With one tile the values may stand in the
// fields (TIFF 6.0); our files point at a one-entry table whose tile follows
// both tables, which tells the two forms apart.
int16_t jt_read_tile_tables() {
    CodecState* s = GetCodecState();
    const uint32_t T = s_reader.tileCount;
    if (T == 1) {
        uint8_t b[4];
        // If the field says 1000, our form has the offset table at 1000, the count table at 1004
        // and the tile at 1008, so the word at 1000 must be 1008. A failed read counts as the
        // other form.
        if (jt_read_at(b, s_reader.offsetsValue, 4) == 0 && load_u32le(b) == s_reader.offsetsValue + 8) {
            s->tileOffsets[0] = load_u32le(b);
            int16_t rc = jt_read_at(b, s_reader.countsValue, 4);
            if (rc != 0) return rc;
            s->tileByteCounts[0] = load_u32le(b);
        } else {
            s->tileOffsets[0] = s_reader.offsetsValue;
            s->tileByteCounts[0] = s_reader.countsValue;
        }
        return 0;
    }
    for (int t = 0; t < 2; ++t) {
        uint32_t* table = t == 0 ? s->tileOffsets : s->tileByteCounts;
        const uint32_t at = t == 0 ? s_reader.offsetsValue : s_reader.countsValue;
        if (at > 0x7FFFFFFFu) return ERR_FORMAT;
        uint8_t piece[1024];
        for (uint32_t i = 0; i < T;) {
            uint32_t k = T - i < 256 ? T - i : 256;
            // The offset cannot wrap: the start is below 2^31 and at most 16383 entries add less
            // than 65536 bytes.
            int16_t rc = jt_read_at(piece, at + 4 * i, 4 * k);
            if (rc != 0) return rc;
            for (uint32_t j = 0; j < k; ++j) table[i + j] = load_u32le(piece + 4 * j);
            i += k;
        }
    }
    return 0;
}

// Identical tables of a class share a slot; at most two distinct ones.
int16_t jt_share(uint8_t (*tables)[AC_TABLE_BYTES], uint16_t n, uint8_t* slot0, uint8_t* slot1, uint16_t slotBytes,
                 const uint8_t** pointers) {
    // Tables A, B, B give the components slots 0, 1, 1. The slots are filled at the end, so a
    // refused set leaves them as they were.
    const uint8_t* slots[2] = {slot0, slot1};
    int16_t used = 0;
    const uint8_t* held[2] = {};
    for (uint16_t k = 0; k < n; ++k) {
        // Only the bytes in use are compared, as those behind the symbols are not part of the
        // table.
        const uint16_t size = jt_huff_size(tables[k]);
        int16_t at = -1;
        for (int16_t j = 0; j < used && at < 0; ++j)
            if (jt_huff_size(held[j]) == size && std::memcmp(held[j], tables[k], size) == 0) at = j;
        if (at < 0) {
            // Rows are as wide as an AC table even for DC, so the size is held against the real
            // slot.
            if (used == 2 || size > slotBytes) return ERR_FORMAT;
            held[used] = tables[k];
            at = used++;
        }
        pointers[k] = slots[at];
    }
    for (int16_t j = 0; j < used; ++j) std::memcpy(const_cast<uint8_t*>(slots[j]), held[j], jt_huff_size(held[j]));
    return 0;
}

// One directory entry as read.
struct JtifEntry {
    uint16_t tag, type;
    uint32_t count, value;
    // TIFF packs short values from the low end of the field: 2 x 1 subsampling is 2 here and 1 in
    // the next.
    uint16_t shortValue;    // the first 16-bit value of the field
    uint16_t secondValue;   // the second
};

// What the directory says beyond the parameters it fills in.
struct JtifDirectory {
    uint16_t matched;          // template entries met so far, in order
    uint32_t tableCounts[3];   // counts of the Q, DC and AC tables
    uint32_t bitsCount, tileWidth, tileHeight;
    int16_t samples;           // -1 until SamplesPerPixel
};

// An entry of the tag template (TIFF 6.0 names), checked against it: 0 or ERR_FORMAT.
int16_t jt_template_entry(JtifDirectory* d, const JtifEntry& e) {
    CodecState* s = GetCodecState();
    CodecParameters& p = *s_reader.params;
    // The caller has made sure that matched is below kTemplateEntries and that the tag agrees.
    const TemplateEntry& t = kTemplate[d->matched];
    const uint16_t v = e.shortValue;
    if (e.type != t.type) return ERR_FORMAT;
    if (t.count != 0 && e.count != t.count) return ERR_FORMAT;
    switch (e.tag) {
    case TAG_NEW_SUBFILE_TYPE:
        if (e.value != 0) return ERR_FORMAT;
        break;
    case TAG_IMAGE_WIDTH:
    case TAG_IMAGE_LENGTH:
        if (e.value > 0xFFFF) return ERR_FORMAT;   // the engine's sizes are 16-bit
        (e.tag == TAG_IMAGE_WIDTH ? p.width : p.height) = uint16_t(e.value);
        break;
    case TAG_BITS_PER_SAMPLE:
        // Two 16-bit values fill the four bytes of the field, so three need an offset.
        d->bitsCount = e.count;
        // Values that fit the field may stand there (TIFF 6.0).
        if (e.count > 2) return jt_defer(e.value, JTIF_ITEM_BITS, 0);
        break;
    case TAG_COMPRESSION:
        // 6 is the JPEG compression of TIFF 6.0.
        if (e.value != 6) return ERR_FORMAT;
        break;
    case TAG_PHOTOMETRIC:
        // Grey (0 and 1) and YCbCr (6) share a layout code; the sample count tells them apart. 2
        // is RGB and 5 separated inks.
        if (v == 0 || v == 1 || v == 6) p.componentLayout = 0;
        else if (v == 2) p.componentLayout = 2;
        else if (v == 5) p.componentLayout = 3;
        else return ERR_FORMAT;
        break;
    case TAG_SAMPLES_PER_PIXEL:
        // Only one and three components can ever decode.
        if (v != 1 && v != 3) return ERR_FORMAT;
        d->samples = int16_t(v);
        break;
    case TAG_X_RESOLUTION:
        return jt_defer(e.value, JTIF_ITEM_XRES, 0);
    case TAG_Y_RESOLUTION:
        return jt_defer(e.value, JTIF_ITEM_YRES, 0);
    case TAG_PLANAR_CONFIG:
        if (v != 1) return ERR_FORMAT;
        break;
    case TAG_RESOLUTION_UNIT:
        if (v > 3) return ERR_FORMAT;
        // TIFF counts units from 1 and the parameters from 0: 2, inches, becomes 1. A stored 0
        // becomes 0xFF, which the writer turns into "no unit".
        p.densityUnits = uint8_t(v == 0 ? 0xFF : v - 1);
        break;
    case TAG_TILE_WIDTH:
        d->tileWidth = v;
        p.tileWidth = v;
        break;
    case TAG_TILE_LENGTH:
        d->tileHeight = v;
        // Applies only when the image is split both across and down. Width, height and tile width
        // are known here because the template puts them earlier.
        if (d->tileWidth < p.width && p.height > d->tileHeight && v % 8 != 0) return ERR_FORMAT;
        p.tileHeight = v;
        break;
    case TAG_TILE_OFFSETS:
    case TAG_TILE_BYTE_COUNTS:
        if (e.count == 0 || e.count > kMaxTiles) return ERR_FORMAT;
        if (e.tag == TAG_TILE_OFFSETS) {
            s_reader.offsetsCount = e.count;
            s_reader.offsetsValue = e.value;
        } else {
            s_reader.tileCount = e.count;
            s_reader.countsValue = e.value;
        }
        break;
    case TAG_JPEG_PROC:
        if (v != 0) return ERR_FORMAT;
        break;
    case TAG_JPEG_RESTART_INTERVAL:
        p.restartInterval = v;
        break;
    case TAG_JPEG_Q_TABLES:
    case TAG_JPEG_DC_TABLES:
    case TAG_JPEG_AC_TABLES:
        // The three tags have consecutive numbers, so the difference is 0, 1 or 2 for Q, DC and
        // AC, and picks the item kind in the same way.
        d->tableCounts[e.tag - TAG_JPEG_Q_TABLES] = e.count;
        return jt_defer(e.value, uint16_t(JTIF_ITEM_QTABLES + (e.tag - TAG_JPEG_Q_TABLES)), 0);
    case TAG_ORIENTATION:
        // Agrees with the writer, which stores 3 when the flag is set and 1 when it is not.
        s->file.rowsTopDown = (v == 1 || v == 2 || v == 5 || v == 6) ? 0 : 1;
        break;
    }
    return 0;
}

// The colour entries after the template; other tags are passed over. 0 or ERR_FORMAT.
int16_t jt_colour_entry(const JtifEntry& e) {
    CodecParameters& p = *s_reader.params;
    switch (e.tag) {
    case TAG_JTIF_COLOR_MARK:
        if (e.type != TIFF_SHORT || e.count != 1 || e.shortValue != 2) return ERR_FORMAT;
        break;
    case TAG_YCBCR_COEFFICIENTS:
        // The layout has no coefficients entry, so a file that carries one is refused.
        return ERR_FORMAT;
    case TAG_YCBCR_SUBSAMPLING: {
        const uint16_t hs = e.shortValue, vs = e.secondValue;
        if (e.type != TIFF_SHORT || e.count != 2) return ERR_FORMAT;
        if ((hs != 1 && hs != 2 && hs != 4) || (vs != 1 && vs != 2 && vs != 4)) return ERR_FORMAT;
        // Only the first component can be subsampled against; jt_check_layout gives the others 1 x
        // 1.
        p.hSampling[0] = hs;
        p.vSampling[0] = vs;
        break;
    }
    case TAG_REFERENCE_BLACK_WHITE:
        if (e.type != TIFF_LONG || e.count != 6) return ERR_FORMAT;
        return jt_defer(e.value, JTIF_ITEM_REFERENCE, 0);
    default:
        break;
    }
    return 0;
}

// The file header and every directory entry, the template's in its order.
int16_t jt_read_directory(JtifDirectory* d) {
    CodecParameters& p = *s_reader.params;
    uint8_t h[12];
    // Ten bytes: byte order, the number 42, the directory offset and the entry count.
    int16_t rc = ReadContainerBytes(h, 0, TIFF_FILE_HEADER_BYTES);
    if (rc != 0) return rc;
    if (std::memcmp(h, "II", 2) != 0 || load_u16le(h + 2) != 42 || load_u32le(h + 4) != 8) return ERR_FORMAT;
    const uint16_t entries = load_u16le(h + 8);
    if (entries < kRequiredEntries) return ERR_FORMAT;
    // Stays in force for a colour file without a subsampling entry.
    p.hSampling[0] = 2;
    p.vSampling[0] = 1;
    for (uint16_t i = 0; i < entries; ++i) {
        // Reads on from the cursor, so nothing in this loop may read elsewhere; that is what
        // jt_defer is for.
        rc = ReadContainerBytes(h, -1, TIFF_ENTRY_BYTES);
        if (rc != 0) return rc;
        const JtifEntry e{load_u16le(h), load_u16le(h + 2), load_u32le(h + 4), load_u32le(h + 8),
                          load_u16le(h + 8), load_u16le(h + 10)};
        // A template entry out of its place does not match and is passed over by jt_colour_entry.
        // The count then stops there, and jt_check_layout refuses the file if it is below 20.
        if (d->matched < kTemplateEntries && e.tag == kTemplate[d->matched].tag) {
            rc = jt_template_entry(d, e);
            ++d->matched;
        } else {
            rc = jt_colour_entry(e);
        }
        if (rc != 0) return rc;
    }
    return 0;
}

// Components and the tile grid, then the tile tables sized for it.
int16_t jt_check_layout(const JtifDirectory& d) {
    CodecState* s = GetCodecState();
    CodecParameters& p = *s_reader.params;
    // Twenty matches ensure that every required field was seen; only Orientation can be absent.
    if (d.matched < kRequiredEntries || d.samples < 0) return ERR_FORMAT;
    const uint16_t n = uint16_t(d.samples);
    if (d.bitsCount != n || d.tableCounts[0] != n || d.tableCounts[1] != n || d.tableCounts[2] != n)
        return ERR_FORMAT;
    s_reader.components = n;
    for (int c = 1; c < 3; ++c) p.hSampling[c] = p.vSampling[c] = 1;
    if (n == 1) p.hSampling[0] = p.vSampling[0] = 1;
    s->file.componentCount = int16_t(n);
    s->file.jpegComponentCount = int16_t(n);

    // The tile tables must cover the tile grid exactly.
    if (p.width == 0 || p.height == 0 || d.tileWidth == 0 || d.tileHeight == 0) return ERR_FORMAT;
    // Rounded up: a width of 1000 with tiles of 256 gives 4. Both sizes are at most 65535, so the
    // product across * down still fits 32 bits.
    const uint32_t across = d.tileWidth >= p.width ? 1 : (p.width + d.tileWidth - 1) / d.tileWidth;
    const uint32_t down = d.tileHeight >= p.height ? 1 : (p.height + d.tileHeight - 1) / d.tileHeight;
    if (s_reader.tileCount != s_reader.offsetsCount || s_reader.tileCount != across * down) return ERR_FORMAT;
    int16_t rc = AllocTileTables(uint16_t(s_reader.tileCount));
    if (rc != 0) return rc;
    // The parameters share the state's arrays, which are still unread here and are filled by
    // jt_read_tile_tables.
    p.tileCount = s->tileCount;
    p.tileOffsets = s->tileOffsets;
    p.tileByteCounts = s->tileByteCounts;
    return 0;
}

// The deferred values in file order (tables add items as they are read), then the tile tables.
int16_t jt_read_deferred() {
    jt_sort(s_reader.items, s_reader.itemCount);
    s_reader.sorted = true;
    // The count is read afresh each time, as jt_read_item can lengthen the list.
    for (uint16_t i = 0; i < s_reader.itemCount; ++i) {
        if (!s_reader.sorted) {
            // New table items joined: sort what is still to be read.
            jt_sort(s_reader.items + i, uint16_t(s_reader.itemCount - i));
            s_reader.sorted = true;
        }
        const JtifItem it = s_reader.items[i];
        int16_t rc = jt_read_item(it);
        if (rc != 0) return rc;
    }
    // Comes last and needs the arrays that jt_check_layout allocated.
    return jt_read_tile_tables();
}

// Missing components take the first one's tables; identical tables share slots.
int16_t jt_place_tables() {
    CodecState* s = GetCodecState();
    CodecParameters& p = *s_reader.params;
    for (uint16_t c = s_reader.components; c < 3; ++c) {
        std::memcpy(s->quantSlots[c], s->quantSlots[0], 64);
        std::memcpy(s_reader.dc[c], s_reader.dc[0], DC_TABLE_BYTES);
        std::memcpy(s_reader.ac[c], s_reader.ac[0], AC_TABLE_BYTES);
    }
    // Each component keeps its own quantisation slot, even when tables are equal.
    for (uint16_t c = 0; c < 3; ++c) p.quantTables[c] = s->quantSlots[c];
    // jt_share takes rows of AC width, so the shorter DC tables are copied into wider ones.
    uint8_t dcWide[3][AC_TABLE_BYTES] = {};
    for (uint16_t c = 0; c < 3; ++c) std::memcpy(dcWide[c], s_reader.dc[c], DC_TABLE_BYTES);
    int16_t rc = jt_share(dcWide, 3, s->dcSlots[0], s->dcSlots[1], DC_TABLE_BYTES, p.dcTables);
    if (rc != 0) return rc;
    return jt_share(s_reader.ac, 3, s->acSlots[0], s->acSlots[1], AC_TABLE_BYTES, p.acTables);
}

// The scan starts at the first tile.
int16_t jt_seek_first_tile() {
    CodecState* s = GetCodecState();
    uint8_t* none = nullptr;
    uint32_t zero = 0;
    int16_t kind = 2;
    if (s->tileOffsets[0] > 0x7FFFFFFFu) return ERR_FORMAT;
    // A read of no bytes in mode 2 only moves the cursor. ReadContainerBytes returns early for 0
    // bytes, hence the direct call.
    return ReadCompressedBytes(&none, int32_t(s->tileOffsets[0]), &zero, &kind);
}

}  // namespace

// Compares instead of subtracting, since the difference of two 32-bit offsets does not fit the
// 16-bit result.
int16_t CompareTileOffsets(const JtifItem* a, const JtifItem* b) {
    if (a->offset < b->offset) return -1;
    return a->offset > b->offset ? 1 : 0;
}

int16_t WriteJtifHeader(CodecParameters* params) {
    const CodecParameters& p = *params;
    CodecState* s = GetCodecState();
    const uint16_t n = p.pixelKind == PIXEL_KIND_GREY ? 1 : 3;
    for (uint16_t k = 0; k < n; ++k)
        if (!p.quantTables[k] || !p.dcTables[k] || !p.acTables[k]) return ERR_QUANT_TABLE;
    const JtifLayout L = jt_layout(p, n);
    const uint16_t T = p.tileCount;
    s_tileTableOffset = L.tiles;

    JtifOut o;
    o.used = 0;
    StoreTiffFileHeader(o.bytes, L.entries);
    o.used = TIFF_FILE_HEADER_BYTES;
    const uint16_t photometric = n == 1 ? 1 : 6;
    // The parameters' 0, 1, 2 become TIFF's 1, 2, 3; anything else means no unit.
    const uint16_t unit = p.densityUnits <= 2 ? uint16_t(p.densityUnits + 1) : 1;
    const uint16_t tileWidth = uint16_t(s->geometry.tileWidth), tileHeight = uint16_t(s->geometry.tileHeight);
    // From here to Orientation the calls follow kTemplate entry by entry, types and counts
    // included.
    jt_entry(o, TAG_NEW_SUBFILE_TYPE, TIFF_LONG, 1, 0);
    jt_entry(o, TAG_IMAGE_WIDTH, TIFF_LONG, 1, p.width);
    jt_entry(o, TAG_IMAGE_LENGTH, TIFF_LONG, 1, p.height);
    // TIFF 6.0: a value that fits the entry's four bytes is stored there (one component's 8 bits).
    jt_entry(o, TAG_BITS_PER_SAMPLE, TIFF_SHORT, n, n == 1 ? 8u : L.bits);
    jt_entry(o, TAG_COMPRESSION, TIFF_LONG, 1, 6);
    jt_entry(o, TAG_PHOTOMETRIC, TIFF_SHORT, 1, photometric);
    jt_entry(o, TAG_SAMPLES_PER_PIXEL, TIFF_SHORT, 1, n);
    jt_entry(o, TAG_X_RESOLUTION, TIFF_RATIONAL, 1, L.resolution);
    jt_entry(o, TAG_Y_RESOLUTION, TIFF_RATIONAL, 1, L.resolution + 8);
    jt_entry(o, TAG_PLANAR_CONFIG, TIFF_SHORT, 1, 1);
    jt_entry(o, TAG_RESOLUTION_UNIT, TIFF_SHORT, 1, unit);
    jt_entry(o, TAG_TILE_WIDTH, TIFF_SHORT, 1, tileWidth);
    jt_entry(o, TAG_TILE_LENGTH, TIFF_SHORT, 1, tileHeight);
    // These are table offsets even for a single tile, the form jt_read_tile_tables recognises.
    jt_entry(o, TAG_TILE_OFFSETS, TIFF_LONG, T, L.tiles);
    jt_entry(o, TAG_TILE_BYTE_COUNTS, TIFF_LONG, T, L.tiles + 4u * T);
    jt_entry(o, TAG_JPEG_PROC, TIFF_SHORT, 1, 0);
    jt_entry(o, TAG_JPEG_RESTART_INTERVAL, TIFF_SHORT, 1, p.restartInterval);
    jt_entry(o, TAG_JPEG_Q_TABLES, TIFF_LONG, n, L.quant);
    jt_entry(o, TAG_JPEG_DC_TABLES, TIFF_LONG, n, L.dc);
    jt_entry(o, TAG_JPEG_AC_TABLES, TIFF_LONG, n, L.ac);
    jt_entry(o, TAG_ORIENTATION, TIFF_SHORT, 1, s->compressor.rowsTopDown ? 3 : 1);
    if (n == 3) {
        jt_entry(o, TAG_JTIF_COLOR_MARK, TIFF_SHORT, 1, 2);
        // Across in the low half, down in the high half: 2 x 1 is 0x00010002.
        jt_entry(o, TAG_YCBCR_SUBSAMPLING, TIFF_SHORT, 2, uint32_t(p.hSampling[0]) | (uint32_t(p.vSampling[0]) << 16));
        jt_entry(o, TAG_REFERENCE_BLACK_WHITE, TIFF_LONG, 6, kReferenceOffset);
    }
    // No further directory follows.
    jt_u32(o, 0);
    // Written for grey as well, though its entry holds the value itself, because jt_layout counts
    // these bytes.
    for (uint16_t k = 0; k < n; ++k) jt_u16(o, 8);
    if (n == 3)
        for (uint32_t v : kReference) jt_u32(o, v);
    jt_copy(o, &p.xDensity, 8);
    jt_copy(o, &p.yDensity, 8);
    // In colour the tables start at 360, 424 and 488, right behind the three pointers at 348.
    for (uint16_t k = 0; k < n; ++k) jt_u32(o, L.quant + 4u * n + 64u * k);
    for (uint16_t k = 0; k < n; ++k) jt_copy(o, p.quantTables[k], 64);
    // The sizes vary, so each pointer is the one before plus the size of that table.
    uint32_t at = L.dc + 4u * n;
    for (uint16_t k = 0; k < n; ++k) {
        jt_u32(o, at);
        at += jt_huff_size(p.dcTables[k]);
    }
    for (uint16_t k = 0; k < n; ++k) jt_copy(o, p.dcTables[k], jt_huff_size(p.dcTables[k]));
    at = L.ac + 4u * n;
    for (uint16_t k = 0; k < n; ++k) {
        jt_u32(o, at);
        at += jt_huff_size(p.acTables[k]);
    }
    for (uint16_t k = 0; k < n; ++k) jt_copy(o, p.acTables[k], jt_huff_size(p.acTables[k]));
    if (o.used != L.tiles || o.used > sizeof(o.bytes)) return ERR_FORMAT;   // layout and bytes disagree
    int16_t rc = jt_write(o.bytes, o.used, -1);
    if (rc != 0) return rc;
    // Takes up the room between header and tiles; PatchJtifTileTables overwrites it with the final
    // values.
    rc = jt_write_table(s->tileOffsets, T, -1);
    if (rc != 0) return rc;
    return jt_write_table(s->tileByteCounts, T, -1);
}

int16_t PatchJtifTileTables(CodecParameters* params) {
    CodecState* s = GetCodecState();
    const uint16_t T = params->tileCount;
    // Needs the same tile count as the header, or the second table would land in the wrong place.
    int16_t rc = jt_write_table(s->tileOffsets, T, int32_t(s_tileTableOffset));
    if (rc != 0) return rc;
    return jt_write_table(s->tileByteCounts, T, int32_t(s_tileTableOffset + 4u * T));
}

int16_t ReadJtifHeader(CodecParameters* params) {
    CodecState* s = GetCodecState();
    s_reader = JtifReader{};
    s_reader.params = params;
    s->file.rowsTopDown = 0;   // no Orientation: bottom row first
    GetDecoderSettings()->adobeMarker = 0;
    std::memset(s->quantSlots, 0, sizeof(s->quantSlots));
    std::memset(s->dcSlots, 0, sizeof(s->dcSlots));
    std::memset(s->acSlots, 0, sizeof(s->acSlots));
    JtifDirectory d{};
    d.samples = -1;
    int16_t rc = jt_read_directory(&d);
    // Each step needs the one before: the layout its directory, the deferred reads the component
    // count and tile arrays, the shared slots their tables, the seek the tile offsets.
    if (rc == 0) rc = jt_check_layout(d);
    if (rc == 0) rc = jt_read_deferred();
    if (rc == 0) rc = jt_place_tables();
    if (rc == 0) rc = jt_seek_first_tile();
    return rc;
}

// Works on the file alone, without the codec state, so it can be asked outside a run. A file that
// cannot be opened, is cut short, has no such entry or has a count other than 1 or 3 gives 0.
int16_t ReadJtifComponentCount(const char* name) {
    HFILE f = OpenFileMode(name, OPEN_READ_MODE, SHARE_DENY_WRITE);
    if (f == HFILE_ERROR) return 0;
    int16_t result = 0;
    uint8_t head[10];
    if (_lread(f, head, 10) == 10 && std::memcmp(head, "II", 2) == 0 && load_u32le(head + 4) == 8) {
        const uint16_t entries = load_u16le(head + 8);
        uint8_t e[12];
        for (uint16_t i = 0; i < entries && _lread(f, e, 12) == 12; ++i)
            if (load_u16le(e) == TAG_SAMPLES_PER_PIXEL) {
                const uint16_t n = load_u16le(e + 8);
                result = (n == 1 || n == 3) ? int16_t(n) : int16_t(0);
                break;
            }
    }
    _lclose(f);
    return result;
}
