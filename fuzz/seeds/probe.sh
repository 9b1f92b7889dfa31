#!/usr/bin/env bash
# Seeds for fuzz_probe: one small file of each format the probe knows, from peer tools.
set -euo pipefail
. "$(dirname "$0")/small-images.inc"
seed_start probe.sh "$@"
pamtotga "$tmp/src.ppm" > "$out/a.tga" 2>/dev/null
convert "$tmp/src.ppm" "bmp3:$out/a.bmp"
convert "$tmp/src.ppm" "$out/v5.bmp"
ppmtobmp -os2 -bpp=8 "$tmp/pal.ppm" > "$out/os2.bmp" 2>/dev/null
ppmtopcx -8bit "$tmp/pal.ppm" > "$out/a.pcx" 2>/dev/null
convert "$tmp/src.ppm" -compress None "$tmp/t.tif"
tiffcp -c lzw:2 "$tmp/t.tif" "$out/a.tif"
convert "$tmp/pal.ppm" -set comment hi "$out/a.gif"
cjpeg "$tmp/src.ppm" > "$out/a.jpg"
printf "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 9 6\nshowpage\n" > "$out/a.eps"
printf 'VORN\0\0\300\0\0\0\0\0\0\0\0\0\011\0\006\0\0\0\0\0' > "$out/a.vorn"
printf '\1\0\11\0\0\3\0\0\0\0\0\0\0\0\0\0\0\0\5\0\0\0\14\2\6\0\11\0\3\0\0\0\0\0' > "$out/a.wmf"
