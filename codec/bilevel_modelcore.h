// The bi-level stream's bit input and output and its adaptive Huffman models
// (FGK), inline so that the mode coder's loops code a symbol without calls.
// bilevel_models.cpp wraps them as the public entry points.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/bilevel_models.h"

// The hot functions are forced inline: the view then lives in registers, where
// a call would pass it through memory.
#define BLM_INLINE inline __attribute__((always_inline))

// One view over either model size, so that every algorithm exists once.
struct ModelView {
    int16_t* leaf;
    uint16_t* nextFree;
    HuffmanModelNode* nodes;
    uint16_t symbols;
};

BLM_INLINE ModelView blm_view(SmallHuffmanModel* m) { return ModelView{m->leaf, &m->nextFree, m->nodes, SMALL_MODEL_SYMBOLS}; }
BLM_INLINE ModelView blm_view(LargeHuffmanModel* m) { return ModelView{m->leaf, &m->nextFree, m->nodes, LARGE_MODEL_SYMBOLS}; }

// Out of line, rare: the byte after a full one (a full buffer goes out), the
// next input byte (a new buffer read at the end of one), the model rebuild.
void bl_next_output_byte(BilevelCoderState* state);
void bl_next_input_byte(BilevelCoderState* state);
void blm_rebuild(ModelView m);

BLM_INLINE void bl_put_bit(int16_t bit, BilevelCoderState* state) {
    if (bit) state->bitBuffer[state->byteIndex] |= state->outputMask;
    state->outputMask >>= 1;
    if (state->outputMask == 0) bl_next_output_byte(state);
}

// The low count bits of value, most significant first: as many as the current
// byte has room for at a time, not one by one.
BLM_INLINE void bl_put_bits(BilevelCoderState* state, uint64_t value, int32_t count) {
    while (count > 0) {
        const int32_t room = __builtin_ctz(state->outputMask) + 1;
        const int32_t take = count < room ? count : room;
        count -= take;
        const uint32_t chunk = uint32_t(value >> count) & ((1u << take) - 1u);
        state->bitBuffer[state->byteIndex] |= uint8_t(chunk << (room - take));
        if (take < room) {
            state->outputMask = uint8_t(state->outputMask >> take);
            return;
        }
        bl_next_output_byte(state);
    }
}

// A short read marks the end of the stream; a bit past it fails.
BLM_INLINE int16_t bl_get_bit(BilevelCoderState* state) {
    if (state->failure) return 0;
    state->inputMask >>= 1;
    if (state->inputMask == 0) {
        bl_next_input_byte(state);
        if (state->failure) return 0;
    }
    return (state->bitBuffer[state->byteIndex] & state->inputMask) ? 1 : 0;
}

BLM_INLINE bool blm_can_add(ModelView m, uint16_t symbol) {
    return symbol < m.symbols - 2 && m.leaf[symbol] < 0 && *m.nextFree + 2u <= 2u * m.symbols - 1u;
}

// The lightest node (always a leaf) splits into itself and the new symbol.
BLM_INLINE void blm_add(ModelView m, uint16_t symbol) {
    const int16_t l = int16_t(*m.nextFree - 1);
    const int16_t n = int16_t(*m.nextFree);
    const int16_t z = int16_t(n + 1);
    *m.nextFree = uint16_t(*m.nextFree + 2);
    m.nodes[n] = m.nodes[l];
    m.nodes[n].parent = l;
    m.leaf[m.nodes[n].child] = n;
    m.nodes[l].childIsLeaf = 0;
    m.nodes[l].child = n;
    m.nodes[z] = HuffmanModelNode{0, l, 1, int16_t(symbol)};
    m.leaf[symbol] = z;
}

BLM_INLINE void blm_link(ModelView m, int16_t node) {
    const HuffmanModelNode& x = m.nodes[node];
    if (x.childIsLeaf) {
        m.leaf[x.child] = node;
    } else {
        m.nodes[x.child].parent = node;
        m.nodes[x.child + 1].parent = node;
    }
}

// Contents change places; each position keeps its parent.
BLM_INLINE void blm_swap(ModelView m, int16_t a, int16_t b) {
    HuffmanModelNode& x = m.nodes[a];
    HuffmanModelNode& y = m.nodes[b];
    const HuffmanModelNode t = x;
    x.weight = y.weight;
    x.childIsLeaf = y.childIsLeaf;
    x.child = y.child;
    y.weight = t.weight;
    y.childIsLeaf = t.childIsLeaf;
    y.child = t.child;
    blm_link(m, a);
    blm_link(m, b);
}

// From node up to the root: each node's weight grows by one, and a node that
// now outweighs the node before it first moves to the front of its weight.
BLM_INLINE void blm_update_from(ModelView m, int16_t node) {
    HuffmanModelNode* nodes = m.nodes;
    while (node >= 0) {
        const uint16_t weight = ++nodes[node].weight;
        if (node > 0 && nodes[node - 1].weight < weight) {
            int16_t j = int16_t(node - 1);
            while (j > 0 && nodes[j - 1].weight < weight) --j;
            blm_swap(m, j, node);
            node = j;
        }
        node = nodes[node].parent;
    }
}

BLM_INLINE void blm_update(ModelView m, uint16_t symbol) {
    if (m.nodes[0].weight == MODEL_REBUILD_WEIGHT) blm_rebuild(m);
    blm_update_from(m, m.leaf[symbol]);
}

// The same update when the symbol's path is known (up[0] its leaf, up[count - 1]
// the root) and the tree is as it was when the path was taken: the nodes come
// from the path, not one parent load after another, until the first move.
BLM_INLINE void blm_update_path(ModelView m, uint16_t symbol, const int16_t* up, int32_t count) {
    HuffmanModelNode* nodes = m.nodes;
    if (nodes[0].weight == MODEL_REBUILD_WEIGHT) {
        blm_update(m, symbol);
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        const int16_t node = up[k];
        const uint16_t weight = ++nodes[node].weight;
        if (node > 0 && nodes[node - 1].weight < weight) {
            int16_t j = int16_t(node - 1);
            while (j > 0 && nodes[j - 1].weight < weight) --j;
            blm_swap(m, j, node);
            blm_update_from(m, nodes[j].parent);
            return;
        }
    }
}

constexpr int32_t BLM_PATH_MAX = 64;

// The encoder's output: pending bits gather in one word, whole bytes go to the
// buffer four at a time. Its fields are not bytes, so a store to a node or a
// buffer byte does not make the compiler reload them. Taken from the state with
// bw_begin and given back with bw_end around every other output.
struct BitWriter {
    uint64_t acc;     // pending bits from bit 63 down, the rest 0
    int32_t count;    // pending bits, below 32 between puts
    uint32_t index;   // byte the next whole byte goes to
    uint32_t end;     // the buffer goes out when index reaches its last byte
    uint8_t* out;
    BilevelCoderState* state;
};

// The buffer with its last byte (always 0), as bl_next_output_byte writes it.
void bl_write_full_buffer(BilevelCoderState* state);

BLM_INLINE BitWriter bw_begin(BilevelCoderState* s) {
    const int32_t used = 7 - __builtin_ctz(s->outputMask);
    return BitWriter{uint64_t(s->bitBuffer[s->byteIndex]) << 56, used, s->byteIndex, s->bufferSize - 1u, s->bitBuffer,
                     s};
}

BLM_INLINE void bw_byte(BitWriter* w, uint8_t byte) {
    w->out[w->index] = byte;
    if (++w->index == w->end) {
        bl_write_full_buffer(w->state);
        w->index = 0;
    }
}

BLM_INLINE void bw_spill(BitWriter* w) {
    const uint32_t word = uint32_t(w->acc >> 32);
    if (w->index + 4u < w->end) {
        const uint32_t be = std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
        std::memcpy(w->out + w->index, &be, 4);
        w->index += 4;
    } else {
        for (int32_t k = 24; k >= 0; k -= 8) bw_byte(w, uint8_t(word >> k));
    }
    w->acc <<= 32;
    w->count -= 32;
}

// The low n bits of value (n 0 to 32), most significant first.
BLM_INLINE void bw_put(BitWriter* w, uint64_t value, int32_t n) {
    value &= (uint64_t(1) << n) - 1u;
    w->acc |= (value << (63 - w->count - n)) << 1;
    w->count += n;
    if (w->count >= 32) bw_spill(w);
}

// The whole bytes out, the part byte into the buffer with the state's mask.
BLM_INLINE void bw_end(BitWriter* w) {
    while (w->count >= 8) {
        bw_byte(w, uint8_t(w->acc >> 56));
        w->acc <<= 8;
        w->count -= 8;
    }
    BilevelCoderState* s = w->state;
    s->bitBuffer[w->index] = uint8_t(w->acc >> 56);
    s->byteIndex = w->index;
    s->outputMask = uint8_t(0x80u >> w->count);
}

// The path from the root to the node: 1 for an even node, 0 for an odd one.
// Gathered into one word on the way up, the nodes into up (leaf first); the
// count, or 0 for a path longer than 64 (which the weight limit keeps out of a
// rebuilt tree): that one goes bit by bit.
BLM_INLINE int32_t blm_put_path(ModelView m, int16_t node, BitWriter* w, int16_t* up) {
    uint64_t code = 0;
    int32_t depth = 0;
    int16_t n = node;
    while (n > 0 && depth < BLM_PATH_MAX - 1) {
        up[depth] = n;
        code |= uint64_t((n & 1) == 0) << depth;
        ++depth;
        n = m.nodes[n].parent;
    }
    if (n <= 0) {
        up[depth] = 0;
        if (depth > 32) {
            bw_put(w, code >> 32, depth - 32);
            bw_put(w, code, 32);
        } else {
            bw_put(w, code, depth);
        }
        return depth + 1;
    }
    uint8_t bits[2 * LARGE_MODEL_SYMBOLS];
    uint16_t count = 0;
    while (node > 0) {
        bits[count++] = uint8_t((node & 1) == 0);
        node = m.nodes[node].parent;
    }
    while (count > 0) bw_put(w, bits[--count], 1);
    return 0;
}

// Up to 64 bits, most significant first.
BLM_INLINE void bw_put_long(BitWriter* w, uint64_t code, int32_t depth) {
    if (depth > 32) {
        bw_put(w, code >> 32, depth - 32);
        bw_put(w, code, 32);
    } else {
        bw_put(w, code, depth);
    }
}

// A known symbol's path and update in one walk up from its leaf while no node
// moves: each weight grows by one as it is passed, as blm_update_path does it.
// From the first node that moves on, the rest of the path is read as it still
// stands (weights below do not change its shape), then the update goes on as
// blm_update_from. The root's weight must be below the rebuild weight.
BLM_INLINE void blm_encode_known(ModelView m, int16_t leaf, BitWriter* w) {
    HuffmanModelNode* nodes = m.nodes;
    uint64_t code = 0;
    int32_t depth = 0;
    int16_t n = leaf;
    while (n > 0 && depth < 48) {
        const uint16_t weight = uint16_t(nodes[n].weight + 1u);
        if (nodes[n - 1].weight < weight) break;
        nodes[n].weight = weight;
        code |= uint64_t((n & 1) == 0) << depth;
        ++depth;
        n = nodes[n].parent;
    }
    if (n == 0) {
        ++nodes[0].weight;
        bw_put_long(w, code, depth);
        return;
    }
    int16_t t = n;
    while (t > 0 && depth < 63) {
        code |= uint64_t((t & 1) == 0) << depth;
        ++depth;
        t = nodes[t].parent;
    }
    if (t <= 0) {
        bw_put_long(w, code, depth);
    } else {
        uint8_t bits[2 * LARGE_MODEL_SYMBOLS];
        uint16_t count = 0;
        for (int16_t k = leaf; k > 0; k = nodes[k].parent) bits[count++] = uint8_t((k & 1) == 0);
        while (count > 0) bw_put(w, bits[--count], 1);
    }
    blm_update_from(m, n);
}

BLM_INLINE void blm_encode(ModelView m, uint16_t symbol, int16_t rawBits, BitWriter* w) {
    int16_t up[BLM_PATH_MAX];
    const int16_t node = m.leaf[symbol];
    HuffmanModelNode* nodes = m.nodes;
    // Most symbols are a child of the root that stays in place: one bit, two weights.
    if (node > 0 && nodes[node].parent == 0) {
        const uint16_t weight = uint16_t(nodes[node].weight + 1u);
        if (nodes[node - 1].weight >= weight && nodes[0].weight != MODEL_REBUILD_WEIGHT) {
            bw_put(w, (node & 1) == 0, 1);
            nodes[node].weight = weight;
            ++nodes[0].weight;
            return;
        }
    }
    if (node >= 0 && nodes[0].weight != MODEL_REBUILD_WEIGHT) {
        blm_encode_known(m, node, w);
    } else if (node >= 0) {
        const int32_t count = blm_put_path(m, node, w, up);
        if (count > 0) blm_update_path(m, symbol, up, count);
        else blm_update(m, symbol);
    } else {
        blm_put_path(m, m.leaf[m.symbols - 1], w, up);
        bw_put(w, symbol, rawBits);
        blm_add(m, symbol);
        blm_update(m, symbol);
    }
}

// From the root down one bit at a time; the input mask stays in a register
// for the walk, and the nodes passed go into a path for the update (leaf
// first, from path[top]). The root is never a leaf.
BLM_INLINE int16_t blm_decode(ModelView m, int16_t rawBits, BilevelCoderState* state) {
    if (state->failure) return -1;
    const HuffmanModelNode* nodes = m.nodes;
    int16_t path[BLM_PATH_MAX];
    int32_t top = BLM_PATH_MAX - 1;
    path[top] = 0;
    int16_t node = 0;
    // Where the next 64 bits lie inside the bytes read and before the buffer's
    // skipped last byte, the walk takes its bits from one word: up to 56 of them.
    const uint32_t used = 8u - uint32_t(__builtin_ctz(state->inputMask));   // bits taken of the current byte
    const uint32_t first = state->byteIndex + (used >> 3);                  // byte of the next bit
    const uint32_t limit = state->bytesValid < state->bufferSize - 1 ? state->bytesValid : state->bufferSize - 1;
    if (first + 8u <= limit) {
        uint64_t word;
        std::memcpy(&word, state->bitBuffer + first, 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        word <<= (used & 7u);
        int32_t taken = 0;
        do {
            node = int16_t(nodes[node].child + int16_t(word >> 63));
            word <<= 1;
            path[--top] = node;
            ++taken;
        } while (!nodes[node].childIsLeaf && taken < 56);
        const uint32_t last = first * 8u + (used & 7u) + uint32_t(taken) - 1u;   // bit just read
        state->byteIndex = last >> 3;
        state->inputMask = uint8_t(0x80u >> (last & 7u));
    }
    if (!nodes[node].childIsLeaf) {
        uint32_t mask = state->inputMask;
        do {
            mask >>= 1;
            if (mask == 0) {
                state->inputMask = 0;
                bl_next_input_byte(state);
                if (state->failure) return -1;
                mask = 128;
            }
            const int16_t bit = (state->bitBuffer[state->byteIndex] & mask) ? 1 : 0;
            node = int16_t(nodes[node].child + bit);
            if (top > 0) path[--top] = node;
        } while (!nodes[node].childIsLeaf);
        state->inputMask = uint8_t(mask);
    }
    uint16_t symbol = uint16_t(nodes[node].child);
    if (symbol == m.symbols - 1) {
        if (rawBits == 0) return int16_t(symbol);
        symbol = uint16_t(GetBilevelBits(rawBits, state));
        if (state->failure || !blm_can_add(m, symbol)) return -1;
        blm_add(m, symbol);
        blm_update(m, symbol);
        return int16_t(symbol);
    }
    // A path cut short at the array's start went deeper than it holds.
    if (path[top] == node) blm_update_path(m, symbol, path + top, BLM_PATH_MAX - top);
    else blm_update(m, symbol);
    return int16_t(symbol);
}

// ---------------------------------------------------------------- decoder input

// The file decoder's bits: a window with the next bit at bit 63, count of them
// valid (the bits after those are 0 or the stream's own next bits), over the
// data bytes [next, end) of the current buffer. A local of the decoder, so that
// it stays in registers from symbol to symbol; the state is touched only when
// a buffer is read.
struct BilevelBitReader {
    uint64_t window;
    int32_t count;
    const uint8_t* next;
    const uint8_t* end;
    bool more;   // another buffer follows this one's data
};

// Out of line, rare: the next buffer, read into the state's; its data bytes.
uint32_t bl_read_input_buffer(BilevelCoderState* state);

BLM_INLINE void bld_start_input(BilevelBitReader* r) { *r = BilevelBitReader{0, 0, nullptr, nullptr, true}; }

// Out of line, rare: the decoder's refill at a buffer's end, and the model
// work past a plain symbol. The reader goes by value, so that the decoder's
// copy never has its address taken and stays in registers.
BilevelBitReader bld_refill_slow(BilevelBitReader r, BilevelCoderState* state);
void bld_take_back(HuffmanModelNode* nodes, int16_t node, uint16_t gain);
void bld_update_moved(SmallHuffmanModel* model, int16_t node, uint16_t gain, uint16_t symbol);
void bld_update_moved(LargeHuffmanModel* model, int16_t node, uint16_t gain, uint16_t symbol);
int16_t bld_add_symbol(SmallHuffmanModel* model, uint16_t symbol);
int16_t bld_add_symbol(LargeHuffmanModel* model, uint16_t symbol);

// Up to 57 bits or to the end of the stream: eight bytes at a time while the
// buffer holds them, byte by byte at its end.
BLM_INLINE void bld_refill(BilevelBitReader* r, BilevelCoderState* state) {
    if (__builtin_expect(r->end - r->next >= 8, 1)) {
        uint64_t word;
        std::memcpy(&word, r->next, 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        r->window |= word >> r->count;
        r->next += (63 - r->count) >> 3;
        r->count |= 56;
        return;
    }
    *r = bld_refill_slow(*r, state);
}

// count raw bits (1 to 32), or -1 past the end of the stream.
BLM_INLINE int32_t bld_get_bits(BilevelBitReader* r, BilevelCoderState* state, int32_t count) {
    if (r->count < count) {
        bld_refill(r, state);
        if (r->count < count) return -1;
    }
    const int32_t value = int32_t(r->window >> (64 - count));
    r->window <<= count;
    r->count -= count;
    return value;
}

// blm_decode on the decoder's window: the same symbols, the same model
// updates, -1 where it gives -1 (a walk cut short by the stream's end keeps
// its weights: the decoder stops there).
// Each node passed gains its weight on the way down: the update when no node
// of the path has to move, which is known on the way too (a node moves when
// the one before it weighs no more than it). Otherwise, and for an escape,
// the weights go back and the update runs in full.
template <typename Model>
BLM_INLINE int16_t bld_decode(Model* model, int16_t rawBits, BilevelBitReader* r, BilevelCoderState* state) {
    if (r->count < 32) bld_refill(r, state);
    const ModelView m = blm_view(model);
    HuffmanModelNode* nodes = m.nodes;
    const bool rebuild = nodes[0].weight == MODEL_REBUILD_WEIGHT;
    const uint16_t gain = rebuild ? 0 : 1;
    uint32_t moves = rebuild;
    nodes[0].weight = uint16_t(nodes[0].weight + gain);
    int16_t node = 0;
    // The root's children are nodes 1 and 2, as a parent always comes before
    // its children: taken as known, the first step waits on no load.
    int16_t child = 1;
    if (__builtin_expect(nodes[0].child != 1, 0)) child = nodes[0].child;
    uint64_t window = r->window;
    int32_t count = r->count;
    do {
        if (count == 0) {
            r->window = window;
            r->count = 0;
            bld_refill(r, state);
            window = r->window;
            count = r->count;
            if (count == 0) return -1;
        }
        node = int16_t(child + int16_t(window >> 63));
        window <<= 1;
        --count;
        moves |= nodes[node - 1].weight <= nodes[node].weight;
        nodes[node].weight = uint16_t(nodes[node].weight + gain);
        child = nodes[node].child;
    } while (!nodes[node].childIsLeaf);
    r->window = window;
    r->count = count;
    const uint16_t symbol = uint16_t(child);
    if (__builtin_expect(symbol == m.symbols - 1, 0)) {
        bld_take_back(nodes, node, gain);
        if (rawBits == 0) return int16_t(symbol);
        const int32_t raw = bld_get_bits(r, state, rawBits);
        return raw < 0 ? int16_t(-1) : bld_add_symbol(model, uint16_t(raw));
    }
    if (__builtin_expect(moves != 0, 0)) bld_update_moved(model, node, gain, symbol);
    return int16_t(symbol);
}
