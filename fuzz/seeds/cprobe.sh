#!/usr/bin/env bash
# Seeds for fuzz_cprobe: small source files of every kind the compressor
# accepts, an own-format header and a JFIF file.
set -euo pipefail
. "$(dirname "$0")/small-images.inc"
seed_start cprobe.sh "$@"
convert "$tmp/src.ppm" "pcx:$out/24.pcx"
convert "$tmp/pal.ppm" -type palette "pcx:$out/8.pcx"
convert "$tmp/src.ppm" "bmp3:$out/24.bmp"
convert "$tmp/pal.ppm" -type palette "bmp3:$out/8.bmp"
convert "$tmp/pal.ppm" "gif:$out/pal.gif"
convert "$tmp/grey.pgm" "gif:$out/grey.gif"
convert "$tmp/src.ppm" -compress None -define tiff:endian=lsb "tiff:$out/ii.tif"
convert "$tmp/src.ppm" -compress None -define tiff:endian=msb "tiff:$out/mm.tif"
cjpeg -outfile "$out/a.jpg" "$tmp/src.ppm"
python3 - "$out" <<'PY'
import struct, sys
d = sys.argv[1]
w, h = 9, 6
pix = bytes((x * 29 + y * 7) % 256 for y in range(h) for x in range(w) for c in range(3))
def tga(name, kind, bits, body, desc=0x20):
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, kind, 0, 0, 0, 0, 0, w, h, bits, desc)
    open(d + "/" + name, "wb").write(head + body)
tga("24.tga", 2, 24, pix)
tga("16.tga", 2, 16, bytes(len(pix) * 2 // 3))
tga("32.tga", 2, 32, bytes(w * h * 4), 0)
rle = b"".join(bytes([w - 1]) + pix[r * w * 3:(r + 1) * w * 3] for r in range(h))
tga("rle.tga", 10, 24, rle)
tga("8.tga", 3, 8, bytes(w * h))
own = b"VORN" + struct.pack("<BBBHHBHHHHBBH", 0, 0, 0x10, 0, 0, 0, 0, 0, w, h, 24, 0x20, 50) + bytes(20)
open(d + "/own.cmp", "wb").write(own)
PY
