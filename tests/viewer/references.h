// The viewer tests' own small references: Burkes dithering with the
// alternating mirror, the 16-colour nearest table, rotation by backward
// mapping with the table's rounding, and the luminance change of Intensity.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace viewref {

// The 512-cell nearest-colour table of sixteen colours: squared distance, first on ties.
inline std::vector<uint8_t> NearestTable(const uint8_t* palette16) {
    std::vector<uint8_t> t;
    for (int k = 0; k < 512; ++k) {
        const int r = (k >> 6) * 32, g = ((k >> 3) & 7) * 32, b = (k & 7) * 32;
        int best = 0, bestD = 1 << 30;
        for (int i = 0; i < 16; ++i) {
            const uint8_t* e = palette16 + 3 * i;
            const int d = (r - e[0]) * (r - e[0]) + (g - e[1]) * (g - e[1]) + (b - e[2]) * (b - e[2]);
            if (d < bestD) bestD = d, best = i;
        }
        t.push_back(uint8_t(best));
    }
    return t;
}

// Indices of w x h RGB pixels dithered row after row in the order given (the
// order rows reach the ditherer); lookup is fixed.dat (8 bits) or the nearest
// table (4 bits), palette the target colours.
inline std::vector<int> Dither(const std::vector<std::array<int, 3>>& rgb, int w, int h, int targetBits,
                               const std::vector<uint8_t>& lookup, const uint8_t* palette, bool blueFirst = false) {
    std::vector<int> out;
    std::vector<std::array<int, 3>> cur(size_t(w) + 6), next(size_t(w) + 6);
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w; ++i) {
            // Working channels: ch0 red (or blue when blue comes first), ch1 green.
            std::array<int, 3> c = rgb[size_t(y) * w + i];
            if (blueFirst) std::swap(c[0], c[2]);
            for (int k = 0; k < 3; ++k) c[k] = std::min(255, std::max(0, c[k] + cur[size_t(i) + 3][size_t(k)]));
            const int R = blueFirst ? c[2] : c[0], G = c[1], B = blueFirst ? c[0] : c[2];
            const int index = targetBits == 8 ? lookup[size_t((R >> 3) * 1024 + (G >> 3) * 32 + (B >> 3))]
                                              : lookup[size_t((R >> 5) * 64 + (G >> 5) * 8 + (B >> 5))];
            out.push_back(index);
            const uint8_t* p = palette + 3 * index;
            const int target[3] = {blueFirst ? p[2] : p[0], p[1], blueFirst ? p[0] : p[2]};
            for (int k = 0; k < 3; ++k) {
                const int e = c[k] - target[k];
                const int q = e >> 2, s = q >> 2;   // arithmetic shifts
                const int sh[7] = {s, q >> 1, q, q, q - (q >> 1), q - 2 * s, s};
                auto add = [&](std::vector<std::array<int, 3>>& row, int at, int v) { row[size_t(at + 3)][size_t(k)] += v; };
                if (i % 2 == 0) {
                    add(cur, i + 1, sh[3]);
                    add(cur, i + 2, sh[5]);
                    add(next, i - 2, sh[0]);
                    add(next, i - 1, sh[1]);
                    add(next, i, sh[2]);
                    add(next, i + 1, sh[4]);
                    add(next, i + 2, sh[6]);
                } else {
                    add(next, i + 2, sh[0]);
                    add(next, i + 1, sh[1]);
                    add(next, i, sh[2]);
                    add(next, i - 1, sh[4]);
                    add(next, i - 2, sh[6]);
                }
            }
        }
        cur = next;
        next.assign(size_t(w) + 6, {0, 0, 0});
    }
    return out;
}

// Sine and cosine times 10,000, rounded half up: S[0..359] then C[0..359].
inline int Table(int k) {
    const double a = (k % 360) * 3.14159265358979323846 / 180.0;
    return int(std::trunc(10000.0 * (k < 360 ? std::sin(a) : std::cos(a)) + 0.5));
}

struct Image {
    int w, h;
    std::vector<uint32_t> px;   // top row first
};

// The rotated picture: destination (l, j), j from the bottom, taken from the
// source by the rounding of the rotation table; uncovered pixels are 0.
inline Image Rotate(const Image& src, int angle, bool grow) {
    int n = (180 - angle) % 360;
    if (n < 0) n += 360;
    const int S = Table(n), C = Table(360 + n);
    auto rot = [&](int a, int b, int* oa, int* ob) {
        *oa = (a * C - b * S + 5000) / 10000;
        *ob = (b * C + a * S + 5000) / 10000;
    };
    const int hw = (src.w + 1) / 2, hh = (src.h + 1) / 2;
    int nw = src.w, nh = src.h;
    if (grow) {
        int xs[4], ys[4];
        const int cx[4] = {-hw, hw, -hw, hw}, cy[4] = {hh, hh, -hh, -hh};
        for (int k = 0; k < 4; ++k) rot(cx[k], cy[k], &xs[k], &ys[k]);
        nw = (*std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4) + 1) & ~1;
        nh = (*std::max_element(ys, ys + 4) - *std::min_element(ys, ys + 4) + 1) & ~1;
    }
    Image out{nw, nh, std::vector<uint32_t>(size_t(nw) * nh, 0)};
    for (int j = 0; j < nh; ++j)
        for (int l = 0; l < nw; ++l) {
            int du, dv;
            rot(nh / 2 - j, nw / 2 - l, &du, &dv);
            const int u = hh + du, v = hw + dv;   // u from the bottom
            if (u < 0 || u >= src.h || v < 0 || v >= src.w) continue;
            out.px[size_t(nh - 1 - j) * nw + l] = src.px[size_t(src.h - 1 - u) * src.w + v];
        }
    return out;
}

// The luminance change of one colour by offset (Intensity's percentage / 4).
inline std::array<int, 3> Luminance(std::array<int, 3> c, int offset) {
    const int R = c[0], G = c[1], B = c[2];
    const int Y = 299 * R + 587 * G + 114 * B + 1000 * offset;
    const int Cb = 500 * B - 331 * G - 169 * R, Cr = 500 * R - 419 * G - 81 * B;
    auto clamp = [](int v) { return std::min(255, std::max(0, v)); };
    return {clamp((1000 * Y + 1402 * Cr + 500000) / 1000000), clamp((1000 * Y - 344 * Cb - 714 * Cr + 500000) / 1000000),
            clamp((1000 * Y + 1772 * Cb + 500000) / 1000000)};
}

}  // namespace viewref
