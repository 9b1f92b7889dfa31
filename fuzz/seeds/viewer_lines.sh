#!/usr/bin/env bash
# Seeds for fuzz_viewer_lines: the seeds of the five readers' harnesses.
set -euo pipefail
out=${1:?usage: viewer_lines.sh DIR}
here=$(dirname "$0")
for f in targa tiff gif pcx bmp; do "$here/$f.sh" "$out"; done
