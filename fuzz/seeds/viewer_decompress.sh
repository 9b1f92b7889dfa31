#!/usr/bin/env bash
# Seeds for fuzz_viewer_decompress: the container harnesses' seeds.
set -euo pipefail
out=${1:?usage: viewer_decompress.sh DIR}
here=$(dirname "$0")
for f in jfif jtif decoder; do "$here/$f.sh" "$out"; done
