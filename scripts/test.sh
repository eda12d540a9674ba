#!/usr/bin/env bash
# Sets up the machine (with the workflow tests' Snakemake, SLURM and munge), then builds and
# runs every test twice: optimised, and under AddressSanitizer and UndefinedBehaviorSanitizer;
# then fuzzes each fuzz target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup-workflow.sh
for config in release sanitize; do
  echo "== $config build =="
  bash scripts/build.sh "$config"
  (cd "build/$config" && ctest --output-on-failure -j "$(nproc)")
done
echo "== fuzzing =="
bash scripts/fuzz.sh 30
