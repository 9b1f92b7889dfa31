// Q factor and presets, and the scaling of the base quantisation tables by Q.
#include "codec/qfactor.h"

namespace {

struct Preset {
    int16_t q;
    int16_t request;   // 0 none, 1 1x1, 2 2x2, 3 half height
};

// Presets -1 .. -9.
const Preset kPresets[9] = {
    {5, 1}, {5, 0}, {15, 0}, {30, 0}, {45, 2}, {90, 2}, {55, 3}, {93, 3}, {93, 3},
};

}  // namespace

// The defaults are written before the kind is checked, so a rejected kind still resets them.
// ownFormat has to be set before SetQFactor, which reads it to decide whether presets and the
// remapping apply.
int16_t SetCompressionKind(CompressedKind kind, int16_t qFactor, int16_t savePalette) {
    CompressorSettings& c = GetCodecState()->compressor;
    c.outputBuffer = nullptr;
    c.outputBufferSize = 0;
    c.componentCount = 3;
    c.tiffFlag = 0;
    c.q = 4;
    c.sourceBits = 24;
    c.request1x1 = c.request2x2 = c.requestHalfHeight = 0;
    c.rowsTopDown = 0;
    c.decodeIntoBitmap = 0;
    c.directRows = 0;
    c.payloadSkip = 0;
    if (kind < KIND_VORN || kind > KIND_LAST) return ERR_FORMAT;
    c.kind = kind;
    c.ownFormat = kind == KIND_VORN;
    c.tiffFlag = (kind == KIND_JTIF || kind == KIND_V1_JTIF || kind == KIND_V2_JTIF);
    c.noPalette = (kind == KIND_VORN && savePalette == 1) ? 0 : 1;
    int16_t rc = SetQFactor(qFactor);
    return rc == 1 ? 1 : rc;
}

int16_t SetQFactor(int16_t v) {
    CompressorSettings& c = GetCodecState()->compressor;
    c.requestHalfHeight = 0;
    if (v < -9 || v > 255) return ERR_BAD_Q_FACTOR;
    if (v < 0) {
        if (!c.ownFormat) return ERR_BAD_Q_FACTOR;
        // Preset -1 reads row 0 and -9 row 8; the range check above keeps the index inside the
        // table.
        const Preset& p = kPresets[-v - 1];
        c.q = p.q;
        c.request1x1 = p.request == 1;
        c.request2x2 = p.request == 2;
        c.requestHalfHeight = p.request == 3;
        return 1;
    }
    if (!c.ownFormat) {
        c.q = v;
        return 1;
    }
    // Up to 100, q is v + 6, so v of 49 to 94 lands in the 2x2 range of 55 to 100. Above that q is
    // halved and half height requested: 200 gives 100.
    if (v <= 100) {
        c.q = int16_t(v + 6);
        c.request1x1 = v < 8;
        c.request2x2 = c.q >= 55 && c.q <= 100;
    } else {
        c.q = int16_t(v / 2);
        c.requestHalfHeight = 1;
    }
    return 1;
}

// Works on the q and requests SetQFactor left, so it must run after it. Grey sources drop half
// height and get the halved q doubled back: 201 became 100 and returns as 200.
void AdjustQForSource(int16_t grey, int16_t sourceBits, int16_t targaDirect) {
    CompressorSettings& c = GetCodecState()->compressor;
    if (grey && c.requestHalfHeight) {
        c.requestHalfHeight = 0;
        c.q = int16_t(c.q * 2);
    }
    if (!grey && sourceBits <= 8 && !c.requestHalfHeight) {
        // A larger q means coarser quantisation. A sum of 255 or more is dropped, not clamped: 250
        // stays 250.
        int16_t raised = int16_t(c.q + (targaDirect ? 6 : 8));
        if (raised < 255) c.q = raised;
    }
}

// A q of 50 keeps the base values and 100 doubles them. The q limit keeps the product within 16
// bits, at most 255 * 255 = 65025. Results are held to 2..255: base 16 at q 6 gives 96 / 50 = 1,
// stored as 2.
int16_t ScaleQuantTable(const uint8_t* base, uint16_t q, uint8_t* out) {
    if (q == 0 || q > 255) return ERR_Q_RANGE;
    for (int i = 0; i < 64; ++i) {
        uint16_t t = uint16_t(uint16_t(base[ZIGZAG_ORDER[i]] * q) / 50);
        out[i] = uint8_t(t > 255 ? 255 : (t < 2 ? 2 : t));
    }
    return 0;
}
