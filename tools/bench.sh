#!/usr/bin/env bash
# Benchmarks: runs every script of tools/bench/ (or the ones named) and prints their tables.
#   tools/bench.sh                 all of them
#   tools/bench.sh sign download   only tools/bench/sign.sh and tools/bench/download.sh
# Each benchmark builds what it needs (x86_64), starts the reference service itself and prints
# a Markdown table with the ratio against its reference measured in the same run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$ROOT"/tools/bench/*.sh; do names+=("$(basename "$f" .sh)"); done
fi
status=0
for n in "${names[@]}"; do
  echo "== $n"
  "$ROOT/tools/bench/$n.sh" || { echo "benchmark $n failed" >&2; status=1; }
done
exit $status
