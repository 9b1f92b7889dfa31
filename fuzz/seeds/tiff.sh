#!/usr/bin/env bash
# Seeds for fuzz_tiff: small TIFF files in every layout the reader takes, from peer tools.
set -euo pipefail
. "$(dirname "$0")/small-images.inc"
seed_start tiff.sh "$@"
convert "$tmp/src.ppm" -compress None "$tmp/rgb.tif"
convert "$tmp/grey.pgm" -compress None "$tmp/grey.tif"
cp "$tmp/rgb.tif" "$out/rgb.tif"
cp "$tmp/grey.tif" "$out/grey.tif"
tiffcp -c lzw "$tmp/rgb.tif" "$out/rgb-lzw.tif"
tiffcp -c lzw:2 -r 2 "$tmp/rgb.tif" "$out/rgb-lzw2-strips.tif"
tiffcp -B -c lzw:2 "$tmp/grey.tif" "$out/grey-lzw2-be.tif"
tiffcp -c packbits -r 3 "$tmp/grey.tif" "$out/grey-packbits.tif"
pnmtotiff -none "$tmp/src.ppm" > "$out/rgb-no-orientation.tif" 2>/dev/null
pnmtotiff -indexbits=4 "$tmp/pal.ppm" > "$out/pal4.tif" 2>/dev/null
pnmtotiff "$tmp/pal.ppm" > "$out/pal8.tif" 2>/dev/null
convert "$tmp/grey.pgm" -depth 4 -compress None "$out/grey4.tif"
convert "$tmp/bw.pbm" -compress None "$out/bw.tif"
pnmtotiff -miniswhite -packbits "$tmp/bw.pbm" > "$out/bw-packbits.tif" 2>/dev/null
cp "$tmp/rgb.tif" "$out/orient3.tif" && tiffset -s 274 3 "$out/orient3.tif"
# Compression 2 (CCITT Group 3 one-dimensional) through libtiff's own coder: one row per
# strip as the bi-level save writes, several rows per strip, and a wider page.
python3 - "$tmp/bw.pbm" "$out" <<'PY' || echo "tiff.sh: no libtiff.so.6 through ctypes; compression-2 seeds skipped" >&2
import ctypes, sys
lt = ctypes.CDLL('libtiff.so.6')
lt.TIFFOpen.restype = ctypes.c_void_p
lt.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
for f in ('TIFFWriteScanline', 'TIFFClose'):
    getattr(lt, f).argtypes = None
def write(path, w, h, rows, phot, rps):
    t = ctypes.c_void_p(lt.TIFFOpen(path.encode(), b'w'))
    for tag, v in ((256, w), (257, h), (258, 1), (277, 1), (259, 2), (262, phot), (278, rps)):
        lt.TIFFSetField(t, ctypes.c_uint32(tag), ctypes.c_int(v))
    rb = (w + 7) // 8
    for y in range(h):
        buf = ctypes.create_string_buffer(bytes(rows[y]), rb)
        if lt.TIFFWriteScanline(t, buf, ctypes.c_uint32(y), ctypes.c_uint16(0)) != 1: sys.exit(2)
    lt.TIFFClose(t)
parts = open(sys.argv[1], 'rb').read().split(b'\n', 2)
w, h = map(int, parts[1].split())
rb = (w + 7) // 8
bw = [parts[2][y * rb:(y + 1) * rb] for y in range(h)]
out = sys.argv[2]
write(out + '/bw-g3-rowstrips.tif', w, h, bw, 0, 1)
write(out + '/bw-g3-strips3.tif', w, h, [bytes(255 - b for b in r) for r in bw], 1, 3)
W, H = 300, 8   # long white and black runs, with make-up codes
page = []
for y in range(H):
    bits = [1 if (x // (17 + 9 * y)) % 2 else 0 for x in range(W)]
    page.append(bytes(sum(bits[x * 8 + k] << (7 - k) for k in range(8) if x * 8 + k < W) for x in range((W + 7) // 8)))
write(out + '/page-g3.tif', W, H, page, 0, 1)
PY
