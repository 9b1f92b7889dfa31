#!/usr/bin/env bash
# Seeds for fuzz_pcx: small PCX files of every plane and bit layout from peer tools.
set -euo pipefail
. "$(dirname "$0")/small-images.inc"
seed_start pcx.sh "$@"
ppmtopcx -24bit "$tmp/src.ppm" > "$out/3x8.pcx" 2>/dev/null
ppmtopcx -8bit "$tmp/pal.ppm" > "$out/1x8.pcx" 2>/dev/null
ppmtopcx "$tmp/pal.ppm" > "$out/4x1.pcx" 2>/dev/null
ppmtopcx -packed "$tmp/pal.ppm" > "$out/1x4.pcx" 2>/dev/null
pnmquant 4 "$tmp/src.ppm" 2>/dev/null | ppmtopcx -packed > "$out/1x2.pcx" 2>/dev/null
ppmtopcx "$tmp/bw.pbm" > "$out/1x1.pcx" 2>/dev/null
convert "$tmp/src.ppm" "$out/im-24.pcx"
convert "$tmp/pal.ppm" -type palette "$out/im-8.pcx"
