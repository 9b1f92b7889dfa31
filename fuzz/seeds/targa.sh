#!/usr/bin/env bash
# Seeds for fuzz_targa: small Targa files of every type from peer tools.
set -euo pipefail
. "$(dirname "$0")/small-images.inc"
seed_start targa.sh "$@"
pamtotga -rgb -norle "$tmp/src.ppm" > "$out/type2.tga" 2>/dev/null
pamtotga "$tmp/src.ppm" > "$out/type10.tga" 2>/dev/null
pamtotga -cmap -norle "$tmp/pal.ppm" > "$out/type1.tga" 2>/dev/null
pamtotga -cmap "$tmp/pal.ppm" > "$out/type9.tga" 2>/dev/null
pamtotga -cmap16 "$tmp/pal.ppm" > "$out/type9-map15.tga" 2>/dev/null
pamtotga -norle "$tmp/grey.pgm" > "$out/type3.tga" 2>/dev/null
pamtotga -mono "$tmp/bw.pbm" > "$out/type11.tga" 2>/dev/null
convert "$tmp/src.ppm" -orient TopLeft "tga:$out/topdown.tga"
convert "$tmp/src.ppm" -alpha set "tga:$out/type2-32.tga"
convert "$tmp/src.ppm" -alpha set -compress RLE "tga:$out/type10-32.tga"
convert "$tmp/src.ppm" -depth 5 "tga:$out/type2-16.tga"
