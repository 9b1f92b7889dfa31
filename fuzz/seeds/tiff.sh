#!/usr/bin/env bash
# Seeds for fuzz_tiff: small TIFF files in every layout the reader takes, from peer tools.
set -euo pipefail
out=${1:?usage: tiff.sh DIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/small-images.inc"
small_images "$tmp"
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
