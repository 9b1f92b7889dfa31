// Bounded byte cursor and checked size arithmetic shared by every parser.
// A read past the end fails (ERR_FORMAT): never a silent zero.
#pragma once

#include <cstdint>
#include <cstring>

#include "imagelib/imagelib.h"

// Reads walk a borrowed buffer by moving p forward and lowering left by the same amount, so p +
// left stays at the buffer's end. Each read tests left before touching memory; on failure it
// leaves both the cursor and the output as they were, and on success it returns 1. The load and
// store helpers work on bare pointers with no length test, so their callers must know the size
// first.
struct ByteCursor {
    const uint8_t* p;
    uint32_t left;
};

// Copies nothing: data must stay alive as long as the cursor is read. A null pointer with size 0
// gives a cursor on which a read of one byte or more fails.
inline ByteCursor MakeCursor(const void* data, uint32_t size) {
    return ByteCursor{static_cast<const uint8_t*>(data), size};
}

inline int16_t read_u8(ByteCursor* c, uint8_t* v) {
    if (c->left < 1) return ERR_FORMAT;
    *v = c->p[0];
    c->p += 1;
    c->left -= 1;
    return 1;
}

inline int16_t read_u16le(ByteCursor* c, uint16_t* v) {
    if (c->left < 2) return ERR_FORMAT;
    *v = uint16_t(c->p[0] | (c->p[1] << 8));
    c->p += 2;
    c->left -= 2;
    return 1;
}

inline int16_t read_u16be(ByteCursor* c, uint16_t* v) {
    if (c->left < 2) return ERR_FORMAT;
    *v = uint16_t((c->p[0] << 8) | c->p[1]);
    c->p += 2;
    c->left -= 2;
    return 1;
}

// Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by 24 as
// a signed int would not fit.
inline int16_t read_u32le(ByteCursor* c, uint32_t* v) {
    if (c->left < 4) return ERR_FORMAT;
    *v = uint32_t(c->p[0]) | (uint32_t(c->p[1]) << 8) | (uint32_t(c->p[2]) << 16) | (uint32_t(c->p[3]) << 24);
    c->p += 4;
    c->left -= 4;
    return 1;
}

inline int16_t read_u32be(ByteCursor* c, uint32_t* v) {
    if (c->left < 4) return ERR_FORMAT;
    *v = (uint32_t(c->p[0]) << 24) | (uint32_t(c->p[1]) << 16) | (uint32_t(c->p[2]) << 8) | uint32_t(c->p[3]);
    c->p += 4;
    c->left -= 4;
    return 1;
}

inline int16_t read_bytes(ByteCursor* c, void* out, uint32_t n) {
    // Comparing n with left, rather than adding n to p, keeps a huge n from wrapping the pointer
    // past the test.
    if (c->left < n) return ERR_FORMAT;
    std::memcpy(out, c->p, n);
    c->p += n;
    c->left -= n;
    return 1;
}

inline int16_t skip_bytes(ByteCursor* c, uint32_t n) {
    if (c->left < n) return ERR_FORMAT;
    c->p += n;
    c->left -= n;
    return 1;
}

// Little/big-endian loads from a buffer already known to be long enough.
inline uint16_t load_u16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t load_u16be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t load_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t load_u32be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void store_u16le(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void store_u32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void store_u16be(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void store_u32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// Checked arithmetic: false on overflow.
inline bool checked_mul_u32(uint32_t a, uint32_t b, uint32_t* out) {
    // Widening one operand makes the product 64-bit: 65536 x 65536 gives 4294967296, one above
    // UINT32_MAX, so the result is false and *out stays unwritten.
    uint64_t r = uint64_t(a) * b;
    if (r > UINT32_MAX) return false;
    *out = uint32_t(r);
    return true;
}
inline bool checked_add_u32(uint32_t a, uint32_t b, uint32_t* out) {
    uint64_t r = uint64_t(a) + b;
    if (r > UINT32_MAX) return false;
    *out = uint32_t(r);
    return true;
}

// Largest padded row the 16-bit row-bytes field can hold.
constexpr uint32_t MAX_ROW_BYTES = 65532;
