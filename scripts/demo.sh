#!/usr/bin/env bash
# Sets up the machine, builds the tools and runs them on the shipped example data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release >/dev/null
bin=build/release
echo "== hapflow on examples/stream.txt (partition, group, pos1, pos2, r2, |D'|, haplotypes) =="
"$bin/hapflow/hapflow" < examples/stream.txt | head -n 20
