#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, ASan + UBSan) and runs each for SECONDS
# seconds, HAPLD_JOBS of them at a time (default: every core), starting from a copy of its
# committed seed corpus. Exits non-zero when any target reports anything (crash, sanitizer
# report, leak, timeout, out of memory); the run's folder, with the reproducers, is then kept
# and named.
# Usage: scripts/fuzz.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS}
targets=(hapflow_stream_fuzz hapwin_vcf_fuzz hapwin_bcf_fuzz hapwin_include_fuzz hapwin_threads_fuzz)

bash scripts/setup.sh fuzz
# Line tables only: the reports name file and line, for less compiling than full debug data.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAPLD_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DBUILD_TESTING=OFF >/dev/null
cmake --build build/fuzz --target fuzz_targets -j "${HAPLD_JOBS:-$(nproc)}"

# Nothing is written into the repository: corpus growth, logs and reproducers go to this
# folder. The files the targets write for every input go to memory where it can be had.
run=$(mktemp -d "${TMPDIR:-/tmp}/hapld-fuzz.XXXXXX")
scratch_root=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_root=/dev/shm
export UBSAN_OPTIONS=print_stacktrace=1
# fuzz_one TARGET: runs it for the seconds given; libFuzzer's status goes to its folder's file
# status.
fuzz_one() {
  local target=$1 dir="$run/$1" scratch status=0
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp tests/fuzz/corpus/"$target"/* "$dir/corpus/"
  scratch=$(mktemp -d "$scratch_root/hapld-fuzz-$target.XXXXXX")
  # The targets' own messages (hapwin's and hapflow's diagnostics) are muted with
  # -close_fd_mask; libFuzzer's and the sanitizers' reports still reach the log.
  TMPDIR="$scratch" "build/fuzz/tests/fuzz/$target" "$dir/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" >"$dir/log" 2>&1 || status=$?
  rm -rf "$scratch"
  echo "$status" > "$dir/status"
}

# The targets run side by side, each for the full time on a core of its own; the lines come in
# the targets' order.
jobs=${HAPLD_JOBS:-$(nproc)}
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  fuzz_one "$target" &
done
wait
failed=()
for target in "${targets[@]}"; do
  dir="$run/$target"
  if [ "$(cat "$dir/status" 2>/dev/null)" = 0 ]; then
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/log" | tail -n 1 || true)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | head -n 1)
    echo "$target: ${done_line:-finished} (average exec/s: ${speed:-?})"
  else
    failed+=("$target")
    echo "$target: FAILED; log: $dir/log" >&2
    grep -E -m 1 -A 30 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error|==ERROR' "$dir/log" >&2 || tail -n 40 "$dir/log" >&2
    ls "$dir/artifacts"/* >&2 2>/dev/null || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found problems in: ${failed[*]}; reproducers and logs kept in $run" >&2
  exit 1
fi
rm -rf "$run"
