#!/usr/bin/env bash
# Seeds for fuzz_gif: small GIF files from peer tools (87a and 89a, interlaced,
# extensions, 2 to 256 colours, several images, a larger screen with an offset).
set -euo pipefail
. "$(dirname "$0")/small-images.inc"
seed_start gif.sh "$@"
ppmtogif "$tmp/pal.ppm" > "$out/87a.gif" 2>/dev/null
ppmtogif -interlace "$tmp/pal.ppm" > "$out/interlaced.gif" 2>/dev/null
ppmtogif -comment hi "$tmp/pal.ppm" > "$out/comment.gif" 2>/dev/null
convert "$tmp/src.ppm" "$out/89a-256.gif"
convert "$tmp/src.ppm" -interlace GIF -set comment hello "$out/89a-ext.gif"
convert "$tmp/bw.pbm" "$out/2colours.gif"
convert "$tmp/grey.pgm" "$out/grey.gif"
convert "$tmp/pal.ppm" +repage -page 20x12+3+2 "$out/offset.gif"
convert -delay 10 "$tmp/pal.ppm" "$tmp/bw.pbm" "$out/two-images.gif"
