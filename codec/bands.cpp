// Band planning inside the memory budget, the unit and band stepping, the tile
// tables, and the compressed-data input that feeds the decoder tile by tile.
#include <cstring>
#include <initializer_list>

#include "codec/codec.h"

namespace {

// In tileRemaining this means the tile's length is not known: reads are then not cut at a tile end
// and nothing is counted down.
constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

// Rounds up to whole bytes, so 9 pixels of 12 bits (108 bits) take 14. The product is formed in 64
// bits because width times depth may pass 32.
uint32_t bands_row_bytes(uint32_t pixels, uint16_t bits) { return uint32_t((uint64_t(pixels) * bits + 7) / 8); }
uint32_t bands_round_up(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

// Group width: MCUs per EncodeMcuRow call (step 6 of the plan).
void bands_choose_group(BandGeometry& g, uint32_t budget) {
    const uint32_t MW = g.mcuWidth;
    const uint32_t widest = g.widestUnit;
    if (g.bandMode == BAND_PART_OF_TILE_ROW && budget != 0) {
        const uint32_t a = g.paddedTileWidth / MW, c = g.bandWidth / MW;
        uint32_t bestL = 1, bestO = c, bestCost = 0xFFFFFFFFu;
        // Tries the divisors of the tile's width in MCUs, in pairs i and a / i. With a = 12, c = 5
        // and widest = 8, groups of 1, 2, 3 and 4 cost 108, 54, 64 and 27, so 4 wins and the band
        // shrinks from 5 MCUs to 4.
        for (uint32_t i = 1; i * i <= a; ++i) {
            if (a % i) continue;
            for (uint32_t l : {i, a / i}) {
                // Skipping groups wider than the band also keeps o at least l, so the division
                // below never meets zero.
                if (l > widest || l > c) continue;
                // o is the widest band made of whole groups, t the number of such bands needed to
                // cross the tile. The cost counts t twice over, so fewer passes weigh more than
                // wider groups.
                uint32_t o = c - c % l;
                uint32_t t = (a + o - 1) / o;
                uint64_t cost = uint64_t(a / l) * t * t;
                if (cost < bestCost) {
                    bestCost = uint32_t(cost > 0xFFFFFFFEu ? 0xFFFFFFFEu : cost);
                    bestL = l;
                    bestO = o;
                }
            }
        }
        g.groupWidth = bestL * MW;
        g.bandWidth = bestO * MW;
        return;
    }
    const uint32_t a = (g.bandMode == BAND_PART_OF_TILE_ROW ? g.bandWidth : g.paddedTileWidth) / MW;
    const uint32_t b = g.paddedTileWidth / MW;
    g.groupWidth = MW;
    // Looks for the largest group, at most 2047 MCUs, that divides both band and tile. The
    // quotients m fall as i rises, so the first fit is returned; otherwise the largest fitting i
    // remains. A band of 6 in a tile of 16 ends with 2.
    for (uint32_t i = 1; i * i <= a && i <= 2047; ++i) {
        if (a % i) continue;
        uint32_t m = a / i;
        if (b % m == 0 && m <= 2047) {
            g.groupWidth = m * MW;
            return;
        }
        if (b % i == 0) g.groupWidth = i * MW;
    }
}

}  // namespace

// Turns the image, tile and band parameters into the geometry that AdvanceBand and SetBandLimits
// walk. The MCU size, bits per pixel and widest unit must already be set. Returns 0 or an error
// code.
int16_t PlanCodingBands(int16_t direction) {
    CodecState& s = *GetCodecState();
    BandGeometry& g = s.geometry;
    CodecParameters& p = s.params;
    const uint32_t W = p.width, H = p.height;
    if (W == 0 || H == 0) return ERR_IMAGE_SIZE;
    const uint32_t MW = g.mcuWidth, MH = g.mcuHeight;
    const uint16_t bpp = g.bitsPerPixel;
    // An image smaller than one MCU needs room only for its own pixels, so the minimum band is
    // clipped to the image.
    const uint32_t mw = MW < W ? MW : W, mh = MH < H ? MH : H;
    uint32_t TW = p.tileWidth, TH = p.tileHeight;
    // Tiles narrower than the image must be a nonzero multiple of the MCU. Anything wider becomes
    // one tile of the image's width, padded for coding: 1000 pixels with 16-pixel MCUs give a tile
    // of 1000 and a padded width of 1008. Heights follow the same rule.
    if (TW < W) {
        if (TW == 0 || TW % MW) return ERR_TILE_SIZE;
        g.paddedTileWidth = TW;
    } else {
        TW = W;
        g.paddedTileWidth = bands_round_up(W, MW);
    }
    if (TH < H) {
        if (TH == 0 || TH % MH) return ERR_TILE_SIZE;
        g.paddedTileHeight = TH;
    } else {
        TH = H;
        g.paddedTileHeight = bands_round_up(H, MH);
    }
    g.tileWidth = TW;
    g.tileHeight = TH;
    g.paddedImageWidth = bands_round_up(W, g.paddedTileWidth);
    g.paddedImageHeight = bands_round_up(H, g.paddedTileHeight);
    // Capped so that the narrowing to 16 bits cannot wrap.
    g.tilesAcross = uint16_t((W + TW - 1) / TW > 0xFFFF ? 0xFFFF : (W + TW - 1) / TW);
    g.tilesDown = uint16_t((H + TH - 1) / TH > 0xFFFF ? 0xFFFF : (H + TH - 1) / TH);

    uint32_t BW = p.bandWidth, BH = p.bandHeight, B = p.memoryBudget;
    uint16_t mode = BAND_PART_OF_TILE_ROW;
    // Both dimensions must be given to count as a request; with only one set, the band is planned
    // from the budget.
    bool requested = BW != 0 && BH != 0;
    if (requested) {
        if (BW < mw || BH < mh) return ERR_BAND_SIZE;
        B = 0;
        // A requested size is rounded down to the nearest shape a mode can handle. Less than a
        // tile wide allows only a single MCU row at a time; full image width allows whole rows of
        // tiles.
        if (BW < TW) {
            BH = mh;
            BW -= BW % MW;
            mode = BAND_PART_OF_TILE_ROW;
        } else if (BH < TH) {
            BW = TW;
            BH -= BH % MH;
            mode = BAND_TILE_WIDTH;
        } else if (BW >= W) {
            BW = W;
            BH = BH >= H ? H : BH - BH % TH;
            mode = BAND_IMAGE_WIDTH;
        } else {
            BH = TH;
            BW -= BW % TW;
            mode = BAND_WHOLE_TILES;
        }
    }
    // A band row of 64 KB or more is replanned with a budget of 64 KB per row
    // when compressing; the decoder's strips give such a row a block of its own.
    // The round count is bounded so that planning always ends.
    for (int round = 0;; ++round) {
        if (!requested) {
            if (B == 0) return ERR_BAND_SIZE;
            const uint64_t T = uint64_t(TH) * bands_row_bytes(TW, bpp);
            const uint64_t rbW = bands_row_bytes(W, bpp);
            // The modes are tried from most memory to least. Take 1000 x 800 at 24 bits, 256 x 256
            // tiles and 16 x 16 MCUs: a budget of 1600000 gives two tile rows (height 512), 400000
            // two tiles (width 512), 100000 one tile's width by 128 rows, and 8000 a piece 160
            // pixels wide and 16 high.
            if (B >= T && B >= H * rbW) {
                BW = W;
                BH = H;
                mode = BAND_IMAGE_WIDTH;
            } else if (B >= T && B >= TH * rbW) {
                BW = W;
                BH = uint32_t(B / (TH * rbW)) * TH;
                mode = BAND_IMAGE_WIDTH;
            } else if (B >= T) {
                BH = TH;
                BW = uint32_t(B / T) * TW;
                mode = BAND_WHOLE_TILES;
            } else if (B < uint64_t(mh) * bands_row_bytes(mw, bpp)) {
                return ERR_BAND_SIZE;
            } else if (B >= uint64_t(mh) * bands_row_bytes(TW, bpp)) {
                BW = TW;
                BH = uint32_t(B / (uint64_t(MH) * bands_row_bytes(TW, bpp))) * MH;
                mode = BAND_TILE_WIDTH;
            } else {
                BH = mh;
                BW = uint32_t(B / (uint64_t(mh) * bands_row_bytes(MW, bpp))) * MW;
                mode = BAND_PART_OF_TILE_ROW;
            }
        }
        if (BW == 0 || BH == 0) return ERR_BAND_SIZE;
        if (bands_row_bytes(BW, bpp) < 65536 || direction == 2) break;
        if (round >= 3) return ERR_BAND_SIZE;
        // BH * 65536 leaves 32 bits once BH passes 65535, hence the fixed ceiling below.
        B = BH * 65536u;
        if (B == 0 || BH > 0xFFFF) B = 0xFFFF0000u;
        // From here even an explicit request is planned from the budget.
        requested = false;
    }
    g.bandMode = mode;
    g.bandWidth = BW;
    g.bandHeight = BH;
    bands_choose_group(g, B);
    // bands_choose_group may have narrowed the band, so the width is read back before the units
    // and the returned parameters are derived from it.
    BW = g.bandWidth;
    switch (mode) {
    case BAND_PART_OF_TILE_ROW:
        g.unitWidth = BW;
        g.bandWidthP = BW;
        // Coding needs a full MCU row even when the image has fewer rows than that, so the padded
        // height can exceed BH.
        g.bandHeightP = MH;
        break;
    case BAND_TILE_WIDTH:
        g.unitWidth = g.paddedTileWidth;
        g.bandWidthP = g.paddedTileWidth;
        g.bandHeightP = BH;
        break;
    case BAND_WHOLE_TILES:
        g.unitWidth = g.paddedTileWidth;
        g.bandWidthP = BW;
        g.bandHeightP = g.paddedTileHeight;
        break;
    default:
        g.unitWidth = g.paddedTileWidth;
        g.bandWidthP = g.paddedImageWidth;
        g.bandHeightP = BH == H ? g.paddedImageHeight : BH;
        break;
    }
    // Rectangles are left, top, right, bottom with both ends included, in padded coordinates. The
    // first unit is one MCU row at the top left.
    g.unit[0] = 0;
    g.unit[1] = 0;
    g.unit[2] = int32_t(g.unitWidth) - 1;
    g.unit[3] = int32_t(MH) - 1;
    g.band[0] = 0;
    g.band[1] = 0;
    g.band[2] = int32_t(g.bandWidthP) - 1;
    g.band[3] = int32_t(g.bandHeightP) - 1;
    // The size actually planned goes back to the caller, since it may differ from what was asked.
    p.bandWidth = uint16_t(BW);
    p.bandHeight = uint16_t(BH);
    p.memoryBudget = requested ? 0 : p.memoryBudget;
    return 0;
}

// Moves the unit right through the tile, then down its MCU rows, then to the next tile. Returns 0
// while it stays in the same tile, 1 when a new tile begins and 2 at the end of the image, where
// the unit is left unchanged.
int16_t AdvanceBand() {
    CodecState& s = *GetCodecState();
    BandGeometry& g = s.geometry;
    int32_t* u = g.unit;
    const int32_t TWp = int32_t(g.paddedTileWidth), THp = int32_t(g.paddedTileHeight);
    const int32_t UW = int32_t(g.unitWidth), MH = g.mcuHeight;
    const int32_t W = s.params.width, H = s.params.height;
    if ((u[2] + 1) % TWp != 0) {
        u[0] = u[2] + 1;
        // The last unit of a tile row may be narrower. In a tile of 160 with units of 64, the
        // right edge goes 63, 127 and then by 160 % 64 = 32 to 159.
        if ((u[2] % TWp) + UW >= TWp) u[2] += TWp % UW;
        else u[2] += UW;
        return 0;
    }
    if ((u[3] + 1) % THp != 0) {
        u[0] -= u[0] % TWp;
        u[2] = u[0] + UW - 1;
        u[1] = u[3] + 1;
        u[3] += MH;
        return 0;
    }
    // The unit's edge is padded while W is not, so the last tile is recognised by reaching or
    // passing W: for 1000 pixels in 256-pixel tiles it ends at 1023.
    if (u[2] + 1 < W) {
        u[0] = u[2] + 1;
        u[2] += UW;
        u[1] -= u[1] % THp;
        u[3] = u[1] + MH - 1;
        return 1;
    }
    if (u[3] + 1 >= H) return 2;
    u[0] = 0;
    u[2] = UW - 1;
    u[1] = u[3] + 1;
    u[3] += MH;
    return 1;
}

// Derives the band from the current unit, so the unit must already stand at the band's top left
// corner.
void SetBandLimits() {
    CodecState& s = *GetCodecState();
    BandGeometry& g = s.geometry;
    const int32_t* u = g.unit;
    int32_t* b = g.band;
    const int32_t THp = int32_t(g.paddedTileHeight);
    const int32_t W = s.params.width, H = s.params.height;
    b[0] = u[0];
    b[1] = u[1];
    switch (g.bandMode) {
    case BAND_PART_OF_TILE_ROW:
        b[2] = u[2];
        b[3] = u[3];
        break;
    case BAND_TILE_WIDTH:
        b[2] = u[2];
        // A band may not cross into the next tile: with 256-row tiles and 96-row bands, the band
        // starting at row 192 ends at 255.
        b[3] = (u[1] % THp) + int32_t(g.bandHeightP) <= THp ? u[1] + int32_t(g.bandHeightP) - 1
                                                               : u[1] - u[1] % THp + THp - 1;
        break;
    case BAND_WHOLE_TILES:
        // At the right edge the band ends with the padded image, so the last tile keeps its full
        // coded width.
        b[2] = u[0] + int32_t(g.bandWidthP) > W ? int32_t(g.paddedImageWidth) - 1 : u[0] + int32_t(g.bandWidthP) - 1;
        b[3] = u[1] + THp - 1;
        break;
    default:
        b[2] = int32_t(g.paddedImageWidth) - 1;
        b[3] = u[1] + int32_t(g.bandHeightP) > H ? int32_t(g.paddedImageHeight) - 1
                                                 : u[1] + int32_t(g.bandHeightP) - 1;
        break;
    }
}

int16_t AllocTileTables(uint16_t count) {
    CodecState& s = *GetCodecState();
    FreeTileTables();
    // 16383 entries of 4 bytes are 65532, the most a 16-bit size can ask for; one more would wrap
    // to 0.
    if (count == 0 || count > 16383) return ERR_NO_MEMORY;
    s.tileByteCounts = static_cast<uint32_t*>(AllocCodecMemory(uint16_t(count * 4)));
    s.tileOffsets = static_cast<uint32_t*>(AllocCodecMemory(uint16_t(count * 4)));
    if (!s.tileByteCounts || !s.tileOffsets) {
        FreeTileTables();
        return ERR_NO_MEMORY;
    }
    std::memset(s.tileByteCounts, 0, count * 4u);
    std::memset(s.tileOffsets, 0, count * 4u);
    s.tileCount = count;
    s.tileCursor = 0;
    return 0;
}

// Accepts tables that are missing or half allocated, and clearing the pointers makes a repeated
// call harmless.
void FreeTileTables() {
    CodecState& s = *GetCodecState();
    if (s.tileByteCounts) FreeCodecMemory(s.tileByteCounts);
    if (s.tileOffsets) FreeCodecMemory(s.tileOffsets);
    s.tileByteCounts = nullptr;
    s.tileOffsets = nullptr;
    s.tileCount = 0;
    s.tileCursor = 0;
}

// Bounded by the tile count: never walks past the tables.
void MergeContiguousTiles() {
    CodecState& s = *GetCodecState();
    s.input.backToBack = 0;
    if (!s.tileByteCounts || !s.tileOffsets) return;
    for (uint32_t i = s.tileCursor; i + 1 < s.tileCount; ++i) {
        if (uint64_t(s.tileOffsets[i]) + s.tileByteCounts[i] != s.tileOffsets[i + 1]) break;
        uint64_t total = uint64_t(s.input.backToBack) + s.tileByteCounts[i + 1];
        s.input.backToBack = total > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(total);
    }
}

namespace {

// Fill the buffer again: sequentially (position -1) or from a seek target.
int16_t bands_refill(int32_t seek) {
    CodecState& s = *GetCodecState();
    InputCursor& in = s.input;
    if (s.params.readCallback == nullptr) return ERR_NO_CALLBACK;
    // Asks for the rest of the tile plus the tiles directly behind it, at most 65535 bytes. An
    // unknown or zero length asks for the full amount.
    uint64_t want64 = in.tileRemaining == kUnlimited ? 65535 : uint64_t(in.backToBack) + in.tileRemaining;
    uint32_t want = want64 > 65535 || want64 == 0 ? 65535 : uint32_t(want64);
    uint8_t* buf = nullptr;
    uint32_t got = want;
    int16_t rc = s.params.readCallback(&buf, seek, &got);
    if (rc != 0) return rc;
    // Must come before bufferSize is overwritten: a sequential read starts where the previous
    // buffer ended.
    in.bufferPosition = seek >= 0 ? seek : in.bufferPosition + int32_t(in.bufferSize);
    if (buf == nullptr || got == 0) {
        in.buffer = nullptr;
        in.bufferSize = 0;
        in.bytesLeft = 0;
        in.readPointer = nullptr;
        // The first empty read is reported as success with no bytes, and only a second one is an
        // error. Callers therefore have to check the byte count as well as the result.
        if (in.endFlag) return ERR_STREAM_EMPTY;
        in.endFlag = 1;
        return 0;
    }
    in.buffer = buf;
    in.bufferSize = got;
    in.bytesLeft = got;
    in.readPointer = buf;
    return 0;
}

int16_t bands_copy_at(uint8_t* out, int32_t position, uint32_t count) {
    InputCursor& in = GetCodecState()->input;
    const int32_t end = in.bufferPosition + int32_t(in.bufferSize);
    // Going back, or 512 bytes or more past the buffer's end, asks the callback to seek. A shorter
    // jump reads on and drops the bytes between: with a buffer over 1000 to 2999, position 3100 is
    // read through and 3512 is sought.
    if (position < in.bufferPosition || position >= end + 512) {
        int16_t rc = bands_refill(position);
        if (rc != 0) return rc;
        if (in.bytesLeft == 0 && count) return ERR_STREAM_EMPTY;
    } else {
        while (position >= in.bufferPosition + int32_t(in.bufferSize)) {
            int16_t rc = bands_refill(-1);
            if (rc != 0) return rc;
            // Without this test an empty refill, which returns 0 the first time, would not advance
            // the position.
            if (in.bufferSize == 0) return ERR_STREAM_EMPTY;
        }
        uint32_t off = uint32_t(position - in.bufferPosition);
        in.readPointer = in.buffer + off;
        in.bytesLeft = in.bufferSize - off;
    }
    while (count) {
        if (in.bytesLeft == 0) {
            int16_t rc = bands_refill(-1);
            if (rc != 0) return rc;
            if (in.bytesLeft == 0) return ERR_STREAM_EMPTY;
        }
        uint32_t n = count < in.bytesLeft ? count : in.bytesLeft;
        // A null destination skips the bytes without storing them.
        if (out) {
            std::memcpy(out, in.readPointer, n);
            out += n;
        }
        in.readPointer += n;
        in.bytesLeft -= n;
        count -= n;
    }
    return 0;
}

}  // namespace

// kind selects the request and is also an answer. 2 copies from an absolute position and 3 from
// one relative to the read pointer. 4 starts a tile of *count bytes and 0 continues it; both hand
// out a pointer into the buffer and set kind to 1 when the tile is finished, otherwise 0.
int16_t ReadCompressedBytes(uint8_t** data, int32_t position, uint32_t* count, int16_t* kind) {
    CodecState& s = *GetCodecState();
    InputCursor& in = s.input;
    switch (*kind) {
    case 2:
        return bands_copy_at(*data, position, *count);
    case 3: {
        int32_t here = in.bufferPosition + int32_t(in.readPointer ? in.readPointer - in.buffer : 0);
        return bands_copy_at(*data, here + position, *count);
    }
    case 4:
        in.tileRemaining = *count;
        [[fallthrough]];
    case 0: {
        if (in.bytesLeft == 0) {
            int16_t rc = bands_refill(-1);
            if (rc != 0) return rc;
        }
        uint32_t n = in.bytesLeft;
        // Bytes beyond the tile stay in the buffer for the next one: a tile of 300 with 1000 bytes
        // buffered hands out 300 and leaves 700.
        if (in.tileRemaining != kUnlimited && n > in.tileRemaining) n = in.tileRemaining;
        *data = in.readPointer;
        *count = n;
        if (n) {
            // The piece counts as consumed once handed out. The caller must be done with it before
            // the next refill, which may replace the buffer.
            in.readPointer += n;
            in.bytesLeft -= n;
        }
        if (in.tileRemaining != kUnlimited) in.tileRemaining -= n;
        *kind = (in.tileRemaining == 0) ? 1 : 0;
        return 0;
    }
    default:
        return ERR_STREAM_REQUEST;
    }
}
