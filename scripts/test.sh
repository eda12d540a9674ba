#!/usr/bin/env bash
# Sets up the machine (with the workflow tests' Snakemake, SLURM and munge), then builds and
# runs every test three times: optimised, under AddressSanitizer and UndefinedBehaviorSanitizer,
# and optimised with only the portable kernels (as on other architectures); then the tests that
# run the programs with several threads (label `threads`) under ThreadSanitizer; then fuzzes
# each fuzz target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh workflow
for config in release sanitize portable; do
  echo "== $config build =="
  bash scripts/build.sh "$config"
  (cd "build/$config" && ctest --output-on-failure -j "$(nproc)")
done
echo "== tsan build (tests labelled threads) =="
bash scripts/build.sh tsan
(cd build/tsan && ctest --output-on-failure -j "$(nproc)" -L threads)
echo "== fuzzing =="
bash scripts/fuzz.sh 30
