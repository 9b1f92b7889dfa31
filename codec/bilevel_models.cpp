// Bit input and output of the bi-level stream and its adaptive Huffman models.
#include "codec/bilevel_models.h"

#include <cstring>

#include "codec/bilevel_modelcore.h"

namespace {

// Moves the stream's bits through one fixed-size buffer, using the Windows _lwrite and _lread
// calls, and maintains the adaptive Huffman trees that code its symbols. A run calls
// AllocBilevelModels, then InitBilevelModels and StartBilevelOutput or StartBilevelInput; output
// ends with FlushBilevelOutput, and FreeBilevelModels releases the memory. Both tree sizes are
// handled through a ModelView, so the small and large functions are thin wrappers over the same
// code. The encoder and decoder must apply the same symbols in the same order, or their trees and
// codes part. The failure field is sticky: after one, nothing more is written.
void bl_write_buffer(BilevelCoderState* state, uint32_t count) {
    if (count == 0 || state->failure) return;
    if (_lwrite(state->file, state->bitBuffer, count) != count) state->failure = ERR_WRITE;
}

// The bytes a buffer read delivered; a failed read delivers none.
uint32_t bl_read_buffer(BilevelCoderState* state) {
    // A failed _lread returns HFILE_ERROR, which as a UINT is the largest value, so it must not be
    // taken for a byte count.
    const UINT got = _lread(state->file, state->bitBuffer, state->bufferSize);
    return (got == UINT(HFILE_ERROR) || got > state->bufferSize) ? 0 : got;
}

}  // namespace

// A full buffer goes out when the index reaches its last byte, which stays 0:
// the reader skips that byte the same way.
void bl_next_output_byte(BilevelCoderState* state) {
    // With bufferSize 5, bytes 0 to 3 carry data; stepping to index 4 writes all 5 bytes and
    // starts again at 0.
    if (++state->byteIndex >= state->bufferSize - 1) {
        bl_write_buffer(state, state->byteIndex + 1);
        state->byteIndex = 0;
    }
    // The buffer is reused without being cleared, so the byte about to be filled may still hold
    // bits from the last round.
    state->bitBuffer[state->byteIndex] = 0;
    state->outputMask = 128;
}

// Writes the unused last byte too, which keeps the file in step with the reader's skip. The caller
// resets byteIndex and outputMask itself.
void bl_write_full_buffer(BilevelCoderState* state) { bl_write_buffer(state, state->bufferSize); }

// After the last bit of a byte: a short read marks the end of the stream.
void bl_next_input_byte(BilevelCoderState* state) {
    if (++state->byteIndex >= state->bufferSize - 1) {
        state->bytesValid = bl_read_buffer(state);
        state->byteIndex = 0;
    }
    state->inputMask = 128;
    // If the last read delivered 3 bytes, indexes 0 to 2 are good and reaching index 3 sets the
    // failure. An empty read fails at index 0.
    if (state->byteIndex >= state->bytesValid) state->failure = 1;
}

// The same buffers for the file decoder's reader: the data bytes, without the
// skipped last byte of a full buffer; a read of fewer is the stream's last.
uint32_t bl_read_input_buffer(BilevelCoderState* state) {
    const uint32_t got = bl_read_buffer(state);
    return got < state->bufferSize - 1 ? got : state->bufferSize - 1;
}

// Leaves halved (rounded up) to the end of the array, then the internal nodes
// rebuilt from the end, each placed where the weights stay non-increasing.
void blm_rebuild(ModelView m) {
    const int16_t used = int16_t(*m.nextFree);
    int16_t j = int16_t(used - 1);
    for (int16_t i = int16_t(used - 1); i >= 0; --i) {
        if (m.nodes[i].childIsLeaf) {
            // Copying in place is possible because j is never below i, so no leaf is overwritten
            // before it is read.
            m.nodes[j] = m.nodes[i];
            // Rounding up keeps a leaf of weight 1 at 1, so no leaf drops to zero: 5 becomes 3, 1
            // stays 1.
            m.nodes[j].weight = uint16_t((m.nodes[j].weight + 1u) / 2u);
            --j;
        }
    }
    // Pairs are joined from the lightest end. With leaves 5, 3, 1 in slots 2 to 4, the pair at 3
    // sums to 4: leaf 5 shifts to slot 1 and the new node takes slot 2. The pair at 1 then sums to
    // 9 and becomes the root in slot 0.
    for (int16_t i = int16_t(used - 2); j >= 0; i = int16_t(i - 2), --j) {
        const uint16_t weight = uint16_t(m.nodes[i].weight + m.nodes[i + 1].weight);
        int16_t k = int16_t(j + 1);
        while (k < used && weight < m.nodes[k].weight) ++k;
        // A sum is at least the weight of its first child, so the search stops no later than slot
        // i and the new node lands before it. Pairs already joined therefore never move, and their
        // child indexes stay valid.
        --k;
        std::memmove(&m.nodes[j], &m.nodes[j + 1], size_t(k - j) * sizeof(HuffmanModelNode));
        m.nodes[k] = HuffmanModelNode{weight, -1, 0, i};
    }
    // Links wait until every node has its final slot, since the moves above make earlier parent
    // and leaf indexes stale.
    for (int16_t i = int16_t(used - 1); i >= 0; --i) blm_link(m, i);
    // Walks towards the root, such as the one in bld_take_back, stop at this -1.
    m.nodes[0].parent = -1;
}

// Tops the window up to at least 57 bits, or to what is left at the end of the stream. The reader
// is passed by value, so the caller must keep the returned copy.
BilevelBitReader bld_refill_slow(BilevelBitReader r, BilevelCoderState* state) {
    while (r.count <= 56) {
        if (r.next == r.end) {
            if (!r.more) break;
            // This overwrites bitBuffer, which is only possible once every byte of the previous
            // piece has been taken.
            const uint32_t n = bl_read_input_buffer(state);
            r.next = state->bitBuffer;
            r.end = r.next + n;
            r.more = n == state->bufferSize - 1;
            // The read may have delivered nothing, so the ends are compared again before a byte is
            // taken.
            continue;
        }
        // Each byte goes directly below the bits already held: with count 10 the shift is 46 and
        // count becomes 18. The bits below count must be zero, as the byte is ORed in.
        r.window |= uint64_t(*r.next++) << (56 - r.count);
        r.count += 8;
    }
    return r;
}

// The weights the walk to node gave, taken back.
void bld_take_back(HuffmanModelNode* nodes, int16_t node, uint16_t gain) {
    for (int16_t n = node; n >= 0; n = nodes[n].parent) nodes[n].weight = uint16_t(nodes[n].weight - gain);
}

namespace {

void bld_update_moved_view(ModelView m, int16_t node, uint16_t gain, uint16_t symbol) {
    // The gain comes off first, while the parent links still describe the path it was added along;
    // blm_update may then rearrange the nodes.
    bld_take_back(m.nodes, node, gain);
    blm_update(m, symbol);
}

// An escaped symbol joins the model: the symbol, or -1 for one it holds or cannot hold.
int16_t bld_add_symbol_view(ModelView m, uint16_t symbol) {
    if (!blm_can_add(m, symbol)) return -1;
    blm_add(m, symbol);
    blm_update(m, symbol);
    return int16_t(symbol);
}

}  // namespace

void bld_update_moved(SmallHuffmanModel* model, int16_t node, uint16_t gain, uint16_t symbol) {
    bld_update_moved_view(blm_view(model), node, gain, symbol);
}
void bld_update_moved(LargeHuffmanModel* model, int16_t node, uint16_t gain, uint16_t symbol) {
    bld_update_moved_view(blm_view(model), node, gain, symbol);
}
int16_t bld_add_symbol(SmallHuffmanModel* model, uint16_t symbol) { return bld_add_symbol_view(blm_view(model), symbol); }
int16_t bld_add_symbol(LargeHuffmanModel* model, uint16_t symbol) { return bld_add_symbol_view(blm_view(model), symbol); }

namespace {

// Starts with a root over two leaves of weight 1, END and ESCAPE. Every other symbol has leaf -1,
// so its first use has to go through the escape.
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

}  // namespace

void StartBilevelOutput(BilevelCoderState* state) {
    std::memset(state->bitBuffer, 0, state->bufferSize);
    state->byteIndex = 0;
    state->outputMask = 128;
    state->failure = 0;
}

void StartBilevelInput(BilevelCoderState* state) {
    state->byteIndex = state->bufferSize + 1;   // the first bit reads a buffer
    // Mask 1 stands for the last bit of a byte, so the next bit moves on to a new byte.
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
    // byteIndex is the index of the byte being filled, hence also the number of completed bytes
    // before it.
    bl_write_buffer(state, state->byteIndex);
    state->byteIndex = 0;
    return state->failure ? ERR_WRITE : 1;
}

int16_t GetBilevelBit(BilevelCoderState* state) { return bl_get_bit(state); }

// The first bit read ends up highest: 1, 0, 1 gives 1, 2, then 5. Zero bits past the end look like
// data, so check state->failure.
uint32_t GetBilevelBits(int16_t count, BilevelCoderState* state) {
    uint32_t value = 0;
    for (int16_t i = 0; i < count; ++i) value = (value << 1) | uint32_t(bl_get_bit(state));
    return value;
}

void InitSmallHuffmanModel(SmallHuffmanModel* model) { blm_init(blm_view(model)); }
void InitLargeHuffmanModel(LargeHuffmanModel* model) { blm_init(blm_view(model)); }

void EncodeSmallModelSymbol(SmallHuffmanModel* model, uint16_t symbol, int16_t rawBits, BilevelCoderState* state) {
    BitWriter w = bw_begin(state);
    blm_encode(blm_view(model), symbol, rawBits, &w);
    bw_end(&w);
}
void EncodeLargeModelSymbol(LargeHuffmanModel* model, uint16_t symbol, int16_t rawBits, BilevelCoderState* state) {
    BitWriter w = bw_begin(state);
    blm_encode(blm_view(model), symbol, rawBits, &w);
    bw_end(&w);
}
int16_t DecodeSmallModelSymbol(SmallHuffmanModel* model, int16_t rawBits, BilevelCoderState* state) {
    return blm_decode(blm_view(model), rawBits, state);
}
int16_t DecodeLargeModelSymbol(LargeHuffmanModel* model, int16_t rawBits, BilevelCoderState* state) {
    return blm_decode(blm_view(model), rawBits, state);
}
// Adds without the update that bld_add_symbol makes; the caller follows with
// UpdateLargeHuffmanModel.
int16_t AddLargeModelSymbol(LargeHuffmanModel* model, uint16_t symbol) {
    const ModelView m = blm_view(model);
    if (!blm_can_add(m, symbol)) return 0;
    blm_add(m, symbol);
    return 1;
}
void UpdateSmallHuffmanModel(SmallHuffmanModel* model, uint16_t symbol) { blm_update(blm_view(model), symbol); }
void UpdateLargeHuffmanModel(LargeHuffmanModel* model, uint16_t symbol) { blm_update(blm_view(model), symbol); }

// Leaves the bit position, masks and failure alone; the two Start functions set those.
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

// Overwrites every pointer without freeing it, so a state that still owns memory must go through
// FreeBilevelModels first.
int16_t AllocBilevelModels(BilevelCoderState* state) {
    state->bitBuffer = static_cast<uint8_t*>(AllocFar(state->bufferSize));
    bool ok = state->bitBuffer != nullptr;
    if (ok) std::memset(state->bitBuffer, 0, state->bufferSize);
    for (auto& m : state->large) {
        // After one failure the remaining pointers are set to null, so FreeBilevelModels never
        // meets an unset one.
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

// Pointers must be null or owned on entry. Each is nulled afterwards, so a second call does
// nothing.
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
