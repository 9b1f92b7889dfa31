#!/usr/bin/env bash
# fuzz/seeds/qfactor.sh DIR -- seeds for fuzz_qfactor: the QFACTOR values the
# programs write, the old fallback text, and short and odd ones.
set -euo pipefail
dir=${1:?usage: qfactor.sh DIR}
mkdir -p "$dir"
i=0
for v in "PQ1 PQ1 10000000" "-2   PQ 10000000" "025 25  01000001" "QS  QS  10000000" "MC  MC  10000000" \
         "255 255 00000010" "000 0   01000000" "9AB" "PQ2 PQ2 01000000" "050" "" "1111111111111111111111"; do
  printf '%s' "$v" > "$dir/seed$i"
  i=$((i + 1))
done
