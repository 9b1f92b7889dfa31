// JFIF container: writes SOI, APP0, the identification comment, DQT, DRI,
// DHT, SOF0 and SOS before the scan and EOI after it; reads the header
// segments of a baseline stream up to its scan into the run's tables.
#include "codec/jfif.h"

#include <cstring>

#include "codec/decoder.h"
#include "codec/decompress.h"
#include "codec/jtif.h"
#include "imagelib/bytes.h"
#include "imagelib/probe.h"

// Turns the coder's parameters into a JFIF header and reads one back. The writer first reduces the
// tables to distinct, numbered ones, then gathers the segments in file order in a fixed buffer
// that goes to the stream in one call, so that a failing step leaves no partial header. The reader
// walks from marker to marker, copies tables into the codec state's slots and notes which numbers
// each component uses; once the walk has ended, the table pointers are put into component order.
// Its steps share one record that is reset for each file. The container hooks at the end choose
// this format or JTIF.
const char JFIF_ENCODER_NAME[24] = " baseline JPEG coder 1.";
static_assert(sizeof(JFIF_ENCODER_NAME) == 24, "23 characters and a zero byte");

namespace {

// ---- writer ----

constexpr uint32_t kHeaderBytes = 1024;

struct JfifOut {
    uint8_t bytes[kHeaderBytes];
    uint32_t used;
};

// A byte past the end is dropped but still counted, so that one test of used in WriteJfifHeader
// finds an overflow from any segment.
void jf_byte(JfifOut& o, uint8_t v) {
    if (o.used < kHeaderBytes) o.bytes[o.used] = v;
    ++o.used;
}
void jf_u16(JfifOut& o, uint16_t v) {
    jf_byte(o, uint8_t(v >> 8));
    jf_byte(o, uint8_t(v));
}
void jf_copy(JfifOut& o, const void* p, uint32_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i) jf_byte(o, b[i]);
}
// The length counts its own two bytes but not the two of the marker: a caller passes 2 plus its
// data bytes, such as 4 for the restart interval.
void jf_marker(JfifOut& o, uint8_t code, uint16_t length) {
    jf_byte(o, 0xFF);
    jf_byte(o, code);
    jf_u16(o, length);
}

// The stream call takes the pointer and the count by address, so it gets local copies. Mode 3 with
// position 0 writes on from where the stream stands; the JTIF writer uses mode 2 when it has a
// file offset.
int16_t jf_emit(const uint8_t* bytes, uint32_t n) {
    if (n == 0) return 0;
    uint8_t* p = const_cast<uint8_t*>(bytes);
    return WriteCompressedBytes(&p, 0, &n, 3);
}

// The negated test also catches NaN, which fails every comparison and must not reach the cast.
// Fractions are cut off: 72.9 gives 72, -1 gives 0 and 70000 gives 65535.
uint16_t jf_density(double d) {
    if (!(d > 0)) return 0;
    if (d >= 65535.0) return 65535;
    return uint16_t(d);
}

// Distinct tables of one class for the n components: numbers in order of first use.
struct TableSet {
    uint16_t count;
    uint16_t number[3];       // per component
    const uint8_t* table[3];  // per number
    uint16_t size[3];
};

// A component whose idx is its own position brings a new table and takes the next number; another
// copies the number of the component it points at, which must therefore come earlier. With idx 0,
// 0, 2 the numbers become 0, 0, 1 and the count 2.
int16_t jf_share(int16_t tableClass, const uint8_t* const* tables, uint16_t n, TableSet* set) {
    uint16_t count = n, idx[4];
    int16_t rc = ShareCodingTables(&count, tableClass, tables, idx);
    if (rc != 0) return rc;
    set->count = 0;
    for (uint16_t k = 0; k < n; ++k) {
        if (idx[k] == k) {
            uint16_t size = 0;
            // The size found here sets both the segment length and the bytes copied for Huffman
            // tables.
            rc = CheckCodingTable(tableClass, tables[k], &size);
            if (rc != 0) return rc;
            set->table[set->count] = tables[k];
            set->size[set->count] = size;
            set->number[k] = set->count++;
        } else {
            set->number[k] = set->number[idx[k]];
        }
    }
    return 0;
}

int16_t WriteAppSegment(JfifOut& o, uint8_t marker) {
    (void)marker;   // only APP0 is written: no program installs a marker callback
    return 0;
}

// The length 16 is 2 for itself, 5 for the name with its zero byte, 2 for version 1.00, 1 for the
// unit, 4 for the densities and 2 for a thumbnail of 0 x 0.
int16_t WriteJfifApp0(JfifOut& o, const CodecParameters& p) {
    jf_marker(o, 0xE0, 16);
    jf_copy(o, "JFIF", 5);
    jf_byte(o, 1);
    jf_byte(o, 0);
    jf_byte(o, p.densityUnits);
    jf_u16(o, jf_density(p.xDensity));
    jf_u16(o, jf_density(p.yDensity));
    jf_byte(o, 0);
    jf_byte(o, 0);
    return WriteAppSegment(o, 0xE0);
}

// The fixed sizes before and inside this segment are what JFIF_COMMENT_OFFSET and
// JFIF_ROW_DIGIT_OFFSET rest on: SOI 2, APP0 18 and this marker with its length 4 put the text at
// 24, and 4 + 23 more characters put the digit at 51.
int16_t WriteEncoderComment(JfifOut& o, int16_t topDown) {
    jf_marker(o, 0xFE, 2 + JFIF_COMMENT_BYTES);
    jf_copy(o, "VORN", 4);
    jf_copy(o, JFIF_ENCODER_NAME, 23);
    jf_byte(o, topDown ? '1' : '0');
    jf_byte(o, 0);
    return 0;
}

int16_t WriteQuantTables(JfifOut& o, const TableSet& q) {
    // Each table takes an id byte and 64 values, so two tables give a length of 132.
    jf_marker(o, 0xDB, uint16_t(2 + 65 * q.count));
    for (uint16_t t = 0; t < q.count; ++t) {
        jf_byte(o, uint8_t(t));   // precision 0, table number t
        jf_copy(o, q.table[t], 64);
    }
    return 0;
}

int16_t WriteRestartInterval(JfifOut& o, uint16_t interval) {
    // Without a DRI segment a decoder expects no restart markers, so 0 needs no bytes.
    if (interval == 0) return 0;
    jf_marker(o, 0xDD, 4);
    jf_u16(o, interval);
    return 0;
}

// All tables share one DHT segment, so its length must be summed before the marker goes out. One
// DC table of 28 bytes and one AC table of 178 give 2 + 29 + 179 = 210.
int16_t WriteHuffmanTables(JfifOut& o, const TableSet& dc, const TableSet& ac) {
    uint32_t length = 2;
    for (uint16_t t = 0; t < dc.count; ++t) length += 1u + dc.size[t];
    for (uint16_t t = 0; t < ac.count; ++t) length += 1u + ac.size[t];
    jf_marker(o, 0xC4, uint16_t(length));
    for (uint16_t t = 0; t < dc.count; ++t) {
        jf_byte(o, uint8_t(t));
        jf_copy(o, dc.table[t], dc.size[t]);
    }
    for (uint16_t t = 0; t < ac.count; ++t) {
        // The high half of the id is the class, 1 for AC: AC table 1 is 0x11.
        jf_byte(o, uint8_t(0x10 | t));
        jf_copy(o, ac.table[t], ac.size[t]);
    }
    return 0;
}

int16_t WriteFrameHeader(JfifOut& o, const CodecParameters& p, uint16_t n, const TableSet& q) {
    if (8 + 3 * n > 100) return ERR_FORMAT;
    jf_marker(o, 0xC0, uint16_t(8 + 3 * n));
    jf_byte(o, 8);
    jf_u16(o, p.height);
    jf_u16(o, p.width);
    jf_byte(o, uint8_t(n));
    for (uint16_t k = 0; k < n; ++k) {
        jf_byte(o, uint8_t(k + 1));
        // A lone component is written as 1 x 1 whatever the parameters hold. In the byte below, 2
        // x 1 becomes 0x21.
        const uint16_t h = n == 1 ? 1 : p.hSampling[k], v = n == 1 ? 1 : p.vSampling[k];
        jf_byte(o, uint8_t((h << 4) | v));
        jf_byte(o, uint8_t(q.number[k]));
    }
    return 0;
}

int16_t WriteScanHeader(JfifOut& o, uint16_t n, const TableSet& dc, const TableSet& ac) {
    if (6 + 2 * n > 50) return ERR_FORMAT;
    jf_marker(o, 0xDA, uint16_t(6 + 2 * n));
    jf_byte(o, uint8_t(n));
    for (uint16_t k = 0; k < n; ++k) {
        // These ids must be the ones WriteFrameHeader gave the components, k + 1.
        jf_byte(o, uint8_t(k + 1));
        jf_byte(o, uint8_t((dc.number[k] << 4) | ac.number[k]));
    }
    // Baseline scans carry whole blocks: coefficients 0 to 63, no successive approximation.
    jf_byte(o, 0);
    jf_byte(o, 63);
    jf_byte(o, 0);
    return 0;
}

// ---- reader ----

constexpr uint32_t kCommentPiece = 1024;
// Room for two full tables of each class with their id bytes: 2 x 29 + 2 x 179. This and the next
// three limits also size the readers' stack buffers, so each length must be tested before its
// bytes are read.
constexpr uint16_t kMaxDhtData = 416;
// Four tables of 65 bytes, id included.
constexpr uint16_t kMaxDqtData = 260;
constexpr uint16_t kMaxSofData = 17;
constexpr uint16_t kMaxSosData = 12;
constexpr int kResyncTries = 40;

struct JfifReader {
    CodecParameters* params;
    uint16_t tableSegments;
    bool afterComment;
    bool jfifApp0Seen;
    bool noSoiStart;
    bool markerCallbackSet;
    bool firstSegment;        // the segment just read came right after SOI
    bool frameSeen;
    bool scanSeen;
    uint16_t frameComponents;
    // Table numbers as the file gives them, per component; ReorderComponentTables turns them into
    // pointers.
    uint8_t quantNumber[3];
    uint8_t dcNumber[3];
    uint8_t acNumber[3];
    // True only for tables the file itself defined, not for slots filled with a copy, so that a
    // copy never hides a real table.
    bool quantDefined[4];
    bool dcDefined[2];
    bool acDefined[2];
};

// One record for the whole program: a second header read, for instance from inside a marker
// callback, would wipe the state of the first.
JfifReader s_reader;

int16_t jf_read_length(uint16_t* dataBytes) {
    uint8_t b[2];
    int16_t rc = ReadContainerBytes(b, -1, 2);
    // Input that ends where a length is due is a damaged file, not a normal end of stream.
    if (rc != 0) return rc == ERR_STREAM_EMPTY ? int16_t(ERR_FORMAT) : rc;
    const uint16_t length = load_u16be(b);
    if (length < 2) return ERR_FORMAT;   // a length counts its own two bytes
    *dataBytes = uint16_t(length - 2);
    return 0;
}

// A short segment whose shortness has its own code.
int16_t jf_read_short(uint8_t* out, uint32_t n) {
    int16_t rc = ReadContainerBytes(out, -1, n);
    return rc == ERR_STREAM_EMPTY ? int16_t(ERR_SHORT_SEGMENT) : rc;
}

bool jf_has_adobe(const uint8_t* b, uint32_t n) {
    static const char kWord[] = "adobe";
    // Adding to i instead of subtracting from n keeps the unsigned test right when n is below 5.
    // Setting bit 0x20 below folds capital letters to small ones.
    for (uint32_t i = 0; i + 5 <= n; ++i) {
        uint32_t k = 0;
        while (k < 5 && (b[i + k] | 0x20) == kWord[k]) ++k;
        if (k == 5) return true;
    }
    return false;
}

// Takes the L bytes of a COM or APPn segment; the first piece (up to
// kCommentPiece bytes) stays in first for the caller.
int16_t jf_take_segment(uint8_t marker, uint16_t L, uint8_t* first, uint32_t* firstBytes) {
    uint32_t n = L < kCommentPiece ? L : kCommentPiece;
    int16_t rc = ReadContainerBytes(first, -1, n);
    if (rc != 0) return rc;
    *firstBytes = n;
    // Only the first piece is searched, in comments as well as APPn segments; a word beyond its
    // 1024 bytes does not count.
    if (n > 4 && jf_has_adobe(first, n)) GetDecoderSettings()->adobeMarker = 1;
    const MarkerCallback cb = s_reader.params->markerCallback;
    if (cb) {
        // A long segment reaches the callback in pieces under the same marker: 2500 bytes arrive
        // as 1024, 1024 and 452. A result other than 0 ends the header read with that code.
        rc = cb(marker, first, uint16_t(n));
        if (rc != 0) return rc;
    }
    uint32_t left = L - n;
    uint8_t piece[kCommentPiece];
    while (left) {
        const uint32_t k = left < kCommentPiece ? left : kCommentPiece;
        // Without a callback the rest has no reader, so null passes over it.
        rc = ReadContainerBytes(cb ? piece : nullptr, -1, k);
        if (rc != 0) return rc;
        if (cb) {
            rc = cb(marker, piece, uint16_t(k));
            if (rc != 0) return rc;
        }
        left -= k;
    }
    return 0;
}

int16_t ReadCommentSegment() {
    // Lets the marker loop search for the next marker if this comment's length was wrong; the loop
    // clears it again at the marker it finds.
    s_reader.afterComment = true;
    uint16_t L;
    int16_t rc = jf_read_length(&L);
    if (rc != 0) return rc;
    uint8_t first[kCommentPiece];
    uint32_t n;
    return jf_take_segment(0xFE, L, first, &n);
}

int16_t ReadAppSegment(uint8_t marker) {
    uint16_t L;
    int16_t rc = jf_read_length(&L);
    if (rc != 0) return rc;
    uint8_t d[kCommentPiece];
    uint32_t n;
    rc = jf_take_segment(marker, L, d, &n);
    if (rc != 0) return rc;
    const bool jfif = n >= 5 && std::memcmp(d, "JFIF", 5) == 0;
    *FirstPieceSize() = 0;
    // L leaves out the length bytes, so a segment without a thumbnail has 14 and goes on to the
    // case below. More than 16 also ensures that the fields up to d[11] were read.
    if (marker == 0xE0 && L > 16 && !s_reader.noSoiStart && !s_reader.jfifApp0Seen && jfif) {
        // JFIF APP0 with a thumbnail inside the segment.
        s_reader.jfifApp0Seen = true;
        if (d[5] != 1 || d[6] > 1) return ERR_FORMAT;   // versions 1.00 and 1.01 only
        s_reader.params->densityUnits = d[7];
        s_reader.params->xDensity = load_u16be(d + 8);
        s_reader.params->yDensity = load_u16be(d + 10);
        return 0;
    }
    // An older short JFIF APP0 right after SOI: its thumbnail follows the
    // segment without being counted in its length.
    if (marker == 0xE0 && L == 14 && jfif && s_reader.firstSegment) {
        // One byte per thumbnail pixel: 16 x 16 skips 256 bytes. The 0 x 0 that WriteJfifApp0
        // stores skips none.
        const uint32_t skip = uint32_t(d[12]) * d[13];
        if (skip) {
            rc = ReadContainerBytes(nullptr, -1, skip);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int16_t ReadFrameHeader() {
    uint16_t L;
    int16_t rc = jf_read_length(&L);
    if (rc != 0) return rc;
    // The lower bound makes the component count at d[5] readable, the upper one keeps the read
    // inside d.
    if (L > kMaxSofData || L < 6) return ERR_FORMAT;
    uint8_t d[kMaxSofData];
    rc = ReadContainerBytes(d, -1, L);
    if (rc != 0) return rc;
    CodecParameters& p = *s_reader.params;
    p.height = load_u16be(d + 1);
    p.width = load_u16be(d + 3);
    const uint8_t n = d[5];
    if ((n != 1 && n != 3) || L < 6 + 3 * n) return ERR_FORMAT;
    for (uint8_t k = 0; k < n; ++k) {
        const uint8_t* c = d + 6 + 3 * k;
        // Two 4-bit halves: 0x21 is 2 across and 1 down.
        p.hSampling[k] = uint16_t(c[1] >> 4);
        p.vSampling[k] = uint16_t(c[1] & 15);
        if (c[2] > 3) return ERR_FORMAT;
        s_reader.quantNumber[k] = c[2];
    }
    // The later steps handle three components whatever the file has, so a grey file's missing two
    // borrow the first one's table.
    for (uint8_t k = n; k < 3; ++k) {
        p.hSampling[k] = p.vSampling[k] = 1;
        s_reader.quantNumber[k] = s_reader.quantNumber[0];
    }
    DecodeFileWords& f = GetCodecState()->file;
    f.componentCount = n;
    f.jpegComponentCount = n;
    f.sampling1x1 = n == 3 && p.hSampling[0] == 1 && p.hSampling[1] == 1 && p.hSampling[2] == 1;
    s_reader.frameComponents = n;
    s_reader.frameSeen = true;
    return 0;
}

int16_t ReadScanHeader() {
    uint16_t L;
    int16_t rc = jf_read_length(&L);
    if (rc != 0) return rc;
    if (L > kMaxSosData) return ERR_FORMAT;
    uint8_t d[kMaxSosData];
    rc = jf_read_short(d, L);
    if (rc != 0) return rc;
    // A scan header can only be checked against a frame already read. An empty segment reads
    // nothing, so it must be refused before d[0] is used.
    if (!s_reader.frameSeen || L < 1) return ERR_FORMAT;
    const uint8_t n = d[0];
    // 4 + 2n is the count, two bytes per component and the three closing bytes.
    if (n != s_reader.frameComponents || L < 4 + 2 * n) return ERR_FORMAT;
    for (uint8_t k = 0; k < n; ++k) {
        const uint8_t t = d[2 + 2 * k];
        // Numbers up to 3 stay inside the four pointers that ReorderComponentTables copies.
        if ((t >> 4) > 3 || (t & 15) > 3) return ERR_FORMAT;
        s_reader.dcNumber[k] = uint8_t(t >> 4);
        s_reader.acNumber[k] = uint8_t(t & 15);
    }
    for (uint8_t k = n; k < 3; ++k) {
        s_reader.dcNumber[k] = s_reader.dcNumber[0];
        s_reader.acNumber[k] = s_reader.acNumber[0];
    }
    s_reader.scanSeen = true;
    return 0;
}

int16_t ReadHuffmanTables() {
    uint16_t L;
    int16_t rc = jf_read_length(&L);
    if (rc != 0) return rc;
    if (L > kMaxDhtData) return ERR_FORMAT;
    uint8_t d[kMaxDhtData];
    rc = ReadContainerBytes(d, -1, L);
    if (rc != 0) return rc;
    CodecState* s = GetCodecState();
    ByteCursor c = MakeCursor(d, L);
    while (c.left) {
        uint8_t id;
        // An item needs at least its id and 16 counts.
        if (c.left < 17 || read_u8(&c, &id) != 1) return ERR_FORMAT;
        const uint8_t cls = uint8_t(id >> 4), num = uint8_t(id & 15);
        if (cls > 1 || num > 1) return ERR_FORMAT;
        uint8_t table[AC_TABLE_BYTES];
        uint16_t symbols = 0;
        if (read_bytes(&c, table, 16) != 1) return ERR_FORMAT;
        // The symbol total is held to the slot size of the class before the symbols are read, so
        // neither the local table nor the slot can overflow. The id's class 0 or 1 is class 1 or 2
        // to the table functions.
        rc = HuffmanItemSymbols(int16_t(cls + 1), table, &symbols);
        if (rc != 0) return rc;
        if (read_bytes(&c, table + 16, symbols) != 1) return ERR_FORMAT;   // runs past the segment
        uint16_t size = 0;
        rc = CheckCodingTable(int16_t(cls + 1), table, &size);
        if (rc != 0) return rc;
        bool* defined = cls == 0 ? s_reader.dcDefined : s_reader.acDefined;
        uint8_t* slot = cls == 0 ? s->dcSlots[num] : s->acSlots[num];
        std::memcpy(slot, table, size);
        defined[num] = true;
        // A file with one table per class uses it for every component.
        if (num == 0 && !defined[1]) std::memcpy(cls == 0 ? s->dcSlots[1] : s->acSlots[1], table, size);
    }
    return 0;
}

int16_t ReadQuantTables() {
    uint16_t L;
    int16_t rc = jf_read_length(&L);
    if (rc != 0) return rc;
    uint32_t bytes = L;
    // With this flag set the length is taken as half the data: 65 stands for two tables, 130
    // bytes.
    if (GetShortDqtLengthSeen()) bytes *= 2;
    if (bytes == 0 || bytes > kMaxDqtData || bytes % 65 != 0) return ERR_FORMAT;
    uint8_t d[kMaxDqtData];
    rc = ReadContainerBytes(d, -1, bytes);
    if (rc != 0) return rc;
    CodecState* s = GetCodecState();
    const uint32_t count = bytes / 65;
    for (uint32_t t = 0; t < count; ++t) {
        const uint8_t id = d[65 * t];
        if ((id >> 4) != 0 || (id & 15) > 3) return ERR_FORMAT;
        std::memcpy(s->quantSlots[id & 15], d + 65 * t + 1, 64);
        s_reader.quantDefined[id & 15] = true;
    }
    // A single table also serves as table 1 until the file defines one. The copy leaves
    // quantDefined[1] false.
    if (count == 1 && !s_reader.quantDefined[1]) std::memcpy(s->quantSlots[1], d + 1, 64);
    return 0;
}

// DRI and DNL: the first two of L bytes.
int16_t jf_read_word_segment(uint16_t* value) {
    uint16_t L;
    int16_t rc = jf_read_length(&L);
    if (rc != 0) return rc;
    if (L < 2) return ERR_FORMAT;
    uint8_t d[2];
    rc = jf_read_short(d, 2);
    // Bytes beyond the value are passed over, so that the next read starts at a marker.
    if (rc == 0 && L > 2) rc = jf_read_short(nullptr, L - 2u);
    if (rc != 0) return rc;
    *value = load_u16be(d);
    return 0;
}

int16_t ReadRestartInterval() { return jf_read_word_segment(&s_reader.params->restartInterval); }
// Replaces the height of a frame header read earlier.
int16_t ReadLineCount() { return jf_read_word_segment(&s_reader.params->height); }

int16_t ReorderComponentTables() {
    CodecParameters& p = *s_reader.params;
    const uint8_t* q[4];
    const uint8_t* dc[4];
    const uint8_t* ac[4];
    // The pointers arrive in table-number order and are copied first, as they are rewritten in
    // place. For numbers 1, 0, 0 the second component would otherwise get the pointer just moved
    // to the first. Running this twice would permute them twice.
    std::memcpy(q, p.quantTables, sizeof(q));
    std::memcpy(dc, p.dcTables, sizeof(dc));
    std::memcpy(ac, p.acTables, sizeof(ac));
    for (int k = 0; k < 3; ++k) {
        p.quantTables[k] = q[s_reader.quantNumber[k]];
        p.dcTables[k] = dc[s_reader.dcNumber[k]];
        p.acTables[k] = ac[s_reader.acNumber[k]];
    }
    return 0;
}

// Expects the first marker in m, already read. Each pass handles one segment and fetches the next
// two bytes.
int16_t jf_marker_loop(uint8_t* m) {
    CodecState* s = GetCodecState();
    for (;;) {
        if (m[0] != 0xFF) {
            if (!s_reader.afterComment) return ERR_FORMAT;
            // Some writers count a comment's terminator wrongly: look for the next marker.
            int tries = 0;
            // Moves on two bytes at a time, so it gives up after 80.
            for (; tries < kResyncTries; ++tries) {
                int16_t rc = ReadContainerBytes(m, -1, 2);
                if (rc != 0) return rc;
                if (m[0] == 0xFF) break;
            }
            if (tries == kResyncTries) return ERR_FORMAT;
            s_reader.params->restartInterval = 16;
        }
        s_reader.afterComment = false;
        const uint8_t code = m[1];
        int16_t rc = 0;
        bool done = false;
        if (code >= 0xE0 && code <= 0xEF) {
            rc = ReadAppSegment(code);
        } else {
            switch (code) {
            case 0xC0:
                rc = ReadFrameHeader();
                break;
            case 0xC4:
                rc = ReadHuffmanTables();
                ++s_reader.tableSegments;
                break;
            case 0xDB:
                rc = ReadQuantTables();
                ++s_reader.tableSegments;
                break;
            case 0xDD:
                rc = ReadRestartInterval();
                break;
            case 0xDC:
                rc = ReadLineCount();
                break;
            case 0xD8:
                break;
            case 0xD9:
                // An image without a scan is no image.
                return s_reader.scanSeen ? 0 : int16_t(ERR_FORMAT);
            case 0xDA:
                rc = ReadScanHeader();
                // With a limit of 30 or less the walk goes on past the scan header, until the
                // limit runs out at a comment or EOI comes.
                if (rc == 0 && s->probe.commentLimit > 30) done = true;
                break;
            case 0xFE:
                rc = ReadCommentSegment();
                if (rc == 0 && --s->probe.commentLimit == 0) done = true;
                break;
            // Other frame types, such as progressive (0xC2), end here.
            default:
                return ERR_FORMAT;
            }
        }
        s_reader.firstSegment = false;
        if (rc != 0) return rc;
        if (done) return s_reader.scanSeen ? 0 : int16_t(ERR_FORMAT);
        rc = ReadContainerBytes(m, -1, 2);
        if (rc != 0) return rc;
    }
}

}  // namespace

int16_t ReadContainerBytes(uint8_t* out, int32_t position, uint32_t n) {
    // Returns before any seek, even if a position is given.
    if (n == 0) return 0;
    uint8_t* d = out;
    int16_t kind = position < 0 ? 3 : 2;
    uint32_t count = n;
    return ReadCompressedBytes(&d, position < 0 ? 0 : position, &count, &kind);
}

int16_t HuffmanItemSymbols(int16_t tableClass, const uint8_t* counts, uint16_t* symbols) {
    uint16_t sum = 0;
    // Sixteen counts of at most 255 sum to 4080, so 16 bits cannot wrap.
    for (int i = 0; i < 16; ++i) sum = uint16_t(sum + counts[i]);
    const uint16_t limit = tableClass == 1 ? DC_TABLE_BYTES - 16 : AC_TABLE_BYTES - 16;
    if (sum > limit) return ERR_FORMAT;
    *symbols = sum;
    return 0;
}

int16_t WriteJfifHeader(CodecParameters* params) {
    const CodecParameters& p = *params;
    CodecState* s = GetCodecState();
    const uint16_t n = p.pixelKind == PIXEL_KIND_GREY ? 1 : (p.pixelKind == PIXEL_KIND_COLOUR ? 3 : 0);
    if (n != 1 && n != 3) return ERR_LAYOUT;
    TableSet q{}, dc{}, ac{};
    int16_t rc = jf_share(0, p.quantTables, n, &q);
    if (rc != 0) return rc;
    rc = jf_share(1, p.dcTables, n, &dc);
    if (rc != 0) return rc;
    // Baseline JPEG has two Huffman tables per class; three quantisation tables are allowed.
    if (dc.count > 2) return ERR_DC_TABLE;
    rc = jf_share(2, p.acTables, n, &ac);
    if (rc != 0) return rc;
    if (ac.count > 2) return ERR_AC_TABLE;

    // With three quantisation tables, two full Huffman tables of each class and a restart interval
    // the header takes 711 bytes.
    JfifOut o;
    o.used = 0;
    jf_byte(o, 0xFF);
    jf_byte(o, 0xD8);
    if ((rc = WriteJfifApp0(o, p)) != 0) return rc;
    if ((rc = WriteEncoderComment(o, s->compressor.rowsTopDown)) != 0) return rc;
    if ((rc = WriteQuantTables(o, q)) != 0) return rc;
    if ((rc = WriteRestartInterval(o, p.restartInterval)) != 0) return rc;
    if ((rc = WriteHuffmanTables(o, dc, ac)) != 0) return rc;
    if ((rc = WriteFrameHeader(o, p, n, q)) != 0) return rc;
    if ((rc = WriteScanHeader(o, n, dc, ac)) != 0) return rc;
    if (o.used > kHeaderBytes) return ERR_FORMAT;   // cannot happen with three components
    return jf_emit(o.bytes, o.used);
}

int16_t WriteEndOfImage() {
    static const uint8_t kEoi[2] = {0xFF, 0xD9};
    return jf_emit(kEoi, 2);
}

int16_t ReadJfifMarkers(CodecParameters* params) {
    if (params->readCallback == nullptr) return ERR_NO_CALLBACK;
    CodecState* s = GetCodecState();
    s_reader = JfifReader{};
    s_reader.params = params;
    s_reader.markerCallbackSet = params->markerCallback != nullptr;
    GetDecoderSettings()->adobeMarker = 0;
    // The slots hold nothing of an earlier file.
    std::memset(s->quantSlots, 0, sizeof(s->quantSlots));
    std::memset(s->dcSlots, 0, sizeof(s->dcSlots));
    std::memset(s->acSlots, 0, sizeof(s->acSlots));
    uint8_t m[2];
    int16_t rc = ReadContainerBytes(m, -1, 2);
    if (rc != 0) return rc;
    if (m[0] == 0xFF && m[1] == 0xD8) {
        rc = ReadContainerBytes(m, -1, 2);
        if (rc != 0) return rc;
        s_reader.firstSegment = true;
    } else if (m[1] == 0xFE) {
        s_reader.noSoiStart = true;   // a comment without SOI: taken as that marker
        // The first byte was not tested, but the loop accepts only 0xFF here.
        m[0] = 0xFF;
    } else {
        return ERR_FORMAT;
    }
    rc = jf_marker_loop(m);
    if (rc != 0) return rc;
    // Counts DQT and DHT segments, not tables: one of each is enough.
    if (s_reader.tableSegments < 2 || !s_reader.frameSeen) return ERR_FORMAT;
    return ReorderComponentTables();
}

int16_t WriteContainerHeader(int16_t container, CodecParameters* run) {
    if (container == CONTAINER_JFIF) return WriteJfifHeader(run);
    if (container == CONTAINER_JTIF) return WriteJtifHeader(run);
    return ERR_UNSUPPORTED;
}

// JFIF appends its end marker, whereas JTIF goes back to fill in tables near the start of the
// file.
int16_t WriteContainerTrailer(int16_t container, CodecParameters* run) {
    if (container == CONTAINER_JFIF) return WriteEndOfImage();
    if (container == CONTAINER_JTIF) return PatchJtifTileTables(run);
    return ERR_UNSUPPORTED;
}

int16_t ReadContainerHeader(int16_t container, CodecParameters* params) {
    if (container == CONTAINER_JFIF) return ReadJfifMarkers(params);
    if (container == CONTAINER_JTIF) return ReadJtifHeader(params);
    return ERR_UNSUPPORTED;
}
