#!/usr/bin/env bash
# Seeds for fuzz_bmp: small BMP files from peer tools (Windows and OS/2 headers,
# 1 to 24 bits, RLE8, the 124-byte header) and a hand-made RLE4 file.
set -euo pipefail
. "$(dirname "$0")/small-images.inc"
seed_start bmp.sh "$@"
ppmtobmp "$tmp/src.ppm" > "$out/24.bmp" 2>/dev/null
ppmtobmp -bpp=8 "$tmp/pal.ppm" > "$out/8.bmp" 2>/dev/null
ppmtobmp -bpp=4 "$tmp/pal.ppm" > "$out/4.bmp" 2>/dev/null
ppmtobmp -bpp=1 "$tmp/bw.pbm" > "$out/1.bmp" 2>/dev/null
ppmtobmp -os2 -bpp=8 "$tmp/pal.ppm" > "$out/os2-8.bmp" 2>/dev/null
convert "$tmp/src.ppm" "bmp2:$out/os2-24.bmp"
convert "$tmp/pal.ppm" -type palette "bmp3:$out/rle8.bmp"
convert "$tmp/src.ppm" "$out/v5-24.bmp"
convert "$tmp/src.ppm" -define bmp:subtype=RGB565 "bmp:$out/565.bmp"
python3 - "$out/rle4.bmp" <<'PY'
import struct, sys
table = b"".join(bytes([i * 16, 255 - i * 16, (i * 50) % 256, 0]) for i in range(16))
rle = bytes([7, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 1, 1, 2, 0x77, 0, 1])
off = 14 + 40 + len(table)
head = b"BM" + struct.pack("<IHHI", off + len(rle), 0, 0, off)
info = struct.pack("<IiiHHIIiiII", 40, 6, 4, 1, 4, 2, len(rle), 0, 0, 16, 0)
open(sys.argv[1], "wb").write(head + info + table + rle)
PY
