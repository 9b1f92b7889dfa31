// Bit input and output of the bi-level stream and its adaptive Huffman models.
#include "codec/bilevel_models.h"

#include <cstring>

namespace {

void bl_write_buffer(BilevelCoderState* state, uint32_t count) {
    if (count == 0 || state->failure) return;
    if (_lwrite(state->file, state->bitBuffer, count) != count) state->failure = ERR_WRITE;
}

// A full buffer goes out when the index reaches its last byte, which stays 0:
// the reader skips that byte the same way.
void bl_next_output_byte(BilevelCoderState* state) {
    if (++state->byteIndex >= state->bufferSize - 1) {
        bl_write_buffer(state, state->byteIndex + 1);
        state->byteIndex = 0;
    }
    state->bitBuffer[state->byteIndex] = 0;
    state->outputMask = 128;
}

inline void bl_put_bit(int16_t bit, BilevelCoderState* state) {
    if (bit) state->bitBuffer[state->byteIndex] |= state->outputMask;
    state->outputMask >>= 1;
    if (state->outputMask == 0) bl_next_output_byte(state);
}

// The low count bits of value, most significant first: as many as the current
// byte has room for at a time, not one by one.
inline void bl_put_bits(BilevelCoderState* state, uint64_t value, int32_t count) {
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
inline int16_t bl_get_bit(BilevelCoderState* state) {
    if (state->failure) return 0;
    state->inputMask >>= 1;
    if (state->inputMask == 0) {
        if (++state->byteIndex >= state->bufferSize - 1) {
            const UINT got = _lread(state->file, state->bitBuffer, state->bufferSize);
            state->bytesValid = (got == UINT(HFILE_ERROR) || got > state->bufferSize) ? 0 : got;
            state->byteIndex = 0;
        }
        state->inputMask = 128;
        if (state->byteIndex >= state->bytesValid) {
            state->failure = 1;
            return 0;
        }
    }
    return (state->bitBuffer[state->byteIndex] & state->inputMask) ? 1 : 0;
}

// One view over either model size, so that every algorithm exists once.
struct ModelView {
    int16_t* leaf;
    uint16_t* nextFree;
    HuffmanModelNode* nodes;
    uint16_t symbols;
};

ModelView blm_view(SmallHuffmanModel* m) { return ModelView{m->leaf, &m->nextFree, m->nodes, SMALL_MODEL_SYMBOLS}; }
ModelView blm_view(LargeHuffmanModel* m) { return ModelView{m->leaf, &m->nextFree, m->nodes, LARGE_MODEL_SYMBOLS}; }

void blm_init(ModelView m) {
    const uint16_t end = uint16_t(m.symbols - 2), escape = uint16_t(m.symbols - 1);
    for (uint16_t i = 0; i < m.symbols; ++i) m.leaf[i] = -1;
    m.nodes[0] = HuffmanModelNode{2, -1, 0, 1};
    m.nodes[1] = HuffmanModelNode{1, 0, 1, int16_t(end)};
    m.nodes[2] = HuffmanModelNode{1, 0, 1, int16_t(escape)};
    m.leaf[end] = 1;
    m.leaf[escape] = 2;
    *m.nextFree = 3;
}

bool blm_can_add(ModelView m, uint16_t symbol) {
    return symbol < m.symbols - 2 && m.leaf[symbol] < 0 && *m.nextFree + 2u <= 2u * m.symbols - 1u;
}

// The lightest node (always a leaf) splits into itself and the new symbol.
void blm_add(ModelView m, uint16_t symbol) {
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

void blm_link(ModelView m, int16_t node) {
    const HuffmanModelNode& x = m.nodes[node];
    if (x.childIsLeaf) {
        m.leaf[x.child] = node;
    } else {
        m.nodes[x.child].parent = node;
        m.nodes[x.child + 1].parent = node;
    }
}

// Contents change places; each position keeps its parent.
void blm_swap(ModelView m, int16_t a, int16_t b) {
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

// Leaves halved (rounded up) to the end of the array, then the internal nodes
// rebuilt from the end, each placed where the weights stay non-increasing.
void blm_rebuild(ModelView m) {
    const int16_t used = int16_t(*m.nextFree);
    int16_t j = int16_t(used - 1);
    for (int16_t i = int16_t(used - 1); i >= 0; --i) {
        if (m.nodes[i].childIsLeaf) {
            m.nodes[j] = m.nodes[i];
            m.nodes[j].weight = uint16_t((m.nodes[j].weight + 1u) / 2u);
            --j;
        }
    }
    for (int16_t i = int16_t(used - 2); j >= 0; i = int16_t(i - 2), --j) {
        const uint16_t weight = uint16_t(m.nodes[i].weight + m.nodes[i + 1].weight);
        int16_t k = int16_t(j + 1);
        while (k < used && weight < m.nodes[k].weight) ++k;
        --k;
        std::memmove(&m.nodes[j], &m.nodes[j + 1], size_t(k - j) * sizeof(HuffmanModelNode));
        m.nodes[k] = HuffmanModelNode{weight, -1, 0, i};
    }
    for (int16_t i = int16_t(used - 1); i >= 0; --i) blm_link(m, i);
    m.nodes[0].parent = -1;
}

void blm_update(ModelView m, uint16_t symbol) {
    if (m.nodes[0].weight == MODEL_REBUILD_WEIGHT) blm_rebuild(m);
    int16_t node = m.leaf[symbol];
    while (node >= 0) {
        const uint16_t weight = ++m.nodes[node].weight;
        int16_t j = node;
        while (j > 0 && m.nodes[j - 1].weight < weight) --j;
        if (j != node) {
            blm_swap(m, j, node);
            node = j;
        }
        node = m.nodes[node].parent;
    }
}

// The path from the root to the node: 1 for an even node, 0 for an odd one.
// Gathered into one word on the way up (a path longer than 64 bits, which the
// weight limit keeps out of a rebuilt tree, goes through an array).
void blm_put_path(ModelView m, int16_t node, BilevelCoderState* state) {
    uint64_t code = 0;
    int32_t depth = 0;
    int16_t n = node;
    while (n > 0 && depth < 64) {
        code |= uint64_t((n & 1) == 0) << depth;
        ++depth;
        n = m.nodes[n].parent;
    }
    if (n <= 0) {
        bl_put_bits(state, code, depth);
        return;
    }
    uint8_t bits[2 * LARGE_MODEL_SYMBOLS];
    uint16_t count = 0;
    while (node > 0) {
        bits[count++] = uint8_t((node & 1) == 0);
        node = m.nodes[node].parent;
    }
    while (count > 0) bl_put_bit(bits[--count], state);
}

void blm_encode(ModelView m, uint16_t symbol, int16_t rawBits, BilevelCoderState* state) {
    const int16_t node = m.leaf[symbol];
    if (node >= 0) {
        blm_put_path(m, node, state);
    } else {
        blm_put_path(m, m.leaf[m.symbols - 1], state);
        bl_put_bits(state, symbol, rawBits);
        blm_add(m, symbol);
    }
    blm_update(m, symbol);
}

int16_t blm_decode(ModelView m, int16_t rawBits, BilevelCoderState* state) {
    int16_t node = 0;
    while (!m.nodes[node].childIsLeaf) {
        const int16_t bit = bl_get_bit(state);
        if (state->failure) return -1;
        node = int16_t(m.nodes[node].child + bit);
    }
    uint16_t symbol = uint16_t(m.nodes[node].child);
    if (symbol == m.symbols - 1) {
        if (rawBits == 0) return int16_t(symbol);
        symbol = uint16_t(GetBilevelBits(rawBits, state));
        if (state->failure || !blm_can_add(m, symbol)) return -1;
        blm_add(m, symbol);
    }
    blm_update(m, symbol);
    return int16_t(symbol);
}

}  // namespace

void StartBilevelOutput(BilevelCoderState* state) {
    std::memset(state->bitBuffer, 0, state->bufferSize);
    state->byteIndex = 0;
    state->outputMask = 128;
    state->failure = 0;
}

void StartBilevelInput(BilevelCoderState* state) {
    state->byteIndex = state->bufferSize + 1;   // the first bit reads a buffer
    state->inputMask = 1;
    state->bytesValid = 0;
    state->failure = 0;
}

void PutBilevelBit(int16_t bit, BilevelCoderState* state) { bl_put_bit(bit, state); }

void PutBilevelBits(BilevelCoderState* state, uint32_t value, int16_t count) {
    for (; count > 32; count = int16_t(count - 32)) bl_put_bits(state, 0, 32);
    if (count > 0) bl_put_bits(state, value, count);
}

int16_t FlushBilevelOutput(BilevelCoderState* state) {
    bl_write_buffer(state, state->byteIndex);
    state->byteIndex = 0;
    return state->failure ? ERR_WRITE : 1;
}

int16_t GetBilevelBit(BilevelCoderState* state) { return bl_get_bit(state); }

uint32_t GetBilevelBits(int16_t count, BilevelCoderState* state) {
    uint32_t value = 0;
    for (int16_t i = 0; i < count; ++i) value = (value << 1) | uint32_t(bl_get_bit(state));
    return value;
}

void InitSmallHuffmanModel(SmallHuffmanModel* model) { blm_init(blm_view(model)); }
void InitLargeHuffmanModel(LargeHuffmanModel* model) { blm_init(blm_view(model)); }

void EncodeSmallModelSymbol(SmallHuffmanModel* model, uint16_t symbol, int16_t rawBits, BilevelCoderState* state) {
    blm_encode(blm_view(model), symbol, rawBits, state);
}
void EncodeLargeModelSymbol(LargeHuffmanModel* model, uint16_t symbol, int16_t rawBits, BilevelCoderState* state) {
    blm_encode(blm_view(model), symbol, rawBits, state);
}
int16_t DecodeSmallModelSymbol(SmallHuffmanModel* model, int16_t rawBits, BilevelCoderState* state) {
    return blm_decode(blm_view(model), rawBits, state);
}
int16_t DecodeLargeModelSymbol(LargeHuffmanModel* model, int16_t rawBits, BilevelCoderState* state) {
    return blm_decode(blm_view(model), rawBits, state);
}
int16_t AddLargeModelSymbol(LargeHuffmanModel* model, uint16_t symbol) {
    const ModelView m = blm_view(model);
    if (!blm_can_add(m, symbol)) return 0;
    blm_add(m, symbol);
    return 1;
}
void UpdateSmallHuffmanModel(SmallHuffmanModel* model, uint16_t symbol) { blm_update(blm_view(model), symbol); }
void UpdateLargeHuffmanModel(LargeHuffmanModel* model, uint16_t symbol) { blm_update(blm_view(model), symbol); }

void InitBilevelModels(BilevelCoderState* state) {
    for (SmallHuffmanModel* m : state->small) InitSmallHuffmanModel(m);
    for (LargeHuffmanModel* m : state->large) InitLargeHuffmanModel(m);
    state->pairPending = 0;
    state->pendingMode = 0;
    state->context = 4;
    state->pendingRuns[0] = state->pendingRuns[1] = 0;
    state->pendingRunColour = 2;
    state->pendingRepeat = 0;
    state->v0Count = 0;
    state->pendingBit = 0;
    state->bitPending = 0;
    state->firstV0 = 1;
    state->rowCounter = 0;
}

int16_t AllocBilevelModels(BilevelCoderState* state) {
    state->bitBuffer = static_cast<uint8_t*>(AllocFar(state->bufferSize));
    bool ok = state->bitBuffer != nullptr;
    if (ok) std::memset(state->bitBuffer, 0, state->bufferSize);
    for (auto& m : state->large) {
        m = ok ? static_cast<LargeHuffmanModel*>(AllocFar(sizeof(LargeHuffmanModel))) : nullptr;
        ok = ok && m != nullptr;
    }
    for (auto& m : state->small) {
        m = ok ? static_cast<SmallHuffmanModel*>(AllocFar(sizeof(SmallHuffmanModel))) : nullptr;
        ok = ok && m != nullptr;
    }
    if (ok) return 1;
    FreeBilevelModels(state);
    return ERR_NO_MEMORY;
}

void FreeBilevelModels(BilevelCoderState* state) {
    if (state->bitBuffer) FreeFar(state->bitBuffer);
    state->bitBuffer = nullptr;
    for (auto& m : state->large) {
        if (m) FreeFar(m);
        m = nullptr;
    }
    for (auto& m : state->small) {
        if (m) FreeFar(m);
        m = nullptr;
    }
}
