#!/usr/bin/env bash
# Sets up the machine (with the workflow tests' Snakemake, SLURM and munge), then builds and
# runs every test three times: optimised, under AddressSanitizer and UndefinedBehaviorSanitizer,
# and optimised with only the portable kernels (as on other architectures); then the tests that
# run the programs with several threads (label `threads`) under ThreadSanitizer; then fuzzes
# each fuzz target for 30 seconds.
# It prints one line per step (name, pass/FAIL, seconds of wall clock and of CPU, counts) and,
# for a step that fails,
# its failures in full: the failing tests' output, or the end of a build's log. The full logs
# are kept in build/logs/ (build/logs/STEP.log; ctest's own record in build/logs/STEP.xml).
# A step that fails does not stop the others; the status is 1 when any failed.
# HAPLD_JOBS=N builds and tests N at a time (default: every core).
set -uo pipefail
cd "$(dirname "$0")/.."
export HAPLD_JOBS=${HAPLD_JOBS:-$(nproc)}
logs=$PWD/build/logs
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.xml
failed=()

# cpu: the CPU seconds (user and system) of this script's finished child processes so far.
cpu=0
count_cpu() {
  local line part minutes seconds
  times > "$logs/times"  # a builtin: it must run in this shell, not in a subshell
  { read -r line; read -r line; } < "$logs/times"
  cpu=0
  for part in $line; do  # 1m2.345s 0m5.000s
    minutes=${part%%m*} seconds=${part#*m}
    cpu=$((cpu + minutes * 60 + 10#${seconds%%.*}))
  done
}

# step NAME COMMAND...: runs COMMAND with its output in build/logs/NAME.log.
step() {
  local name=$1 start=$SECONDS status=0 cpu_start
  shift
  count_cpu; cpu_start=$cpu
  "$@" > "$logs/$name.log" 2>&1 || status=$?
  count_cpu
  if ((status == 0)); then
    printf '%-18s pass  %5d s  cpu %5d s\n' "$name" $((SECONDS - start)) $((cpu - cpu_start))
  else
    printf '%-18s FAIL  %5d s  cpu %5d s  (status %d; log: %s)\n' "$name" $((SECONDS - start)) $((cpu - cpu_start)) \
      "$status" "$logs/$name.log"
    failed+=("$name")
    # A compiler's messages from the first error on; otherwise the log's end.
    if grep -q 'error:' "$logs/$name.log"; then
      echo "--- $name.log from its first error:"
      sed -n '/error:/,$p' "$logs/$name.log" | head -n 300
    else
      echo "--- the end of $name.log:"
      tail -n 60 "$logs/$name.log"
    fi
    echo "---"
  fi
  return "$status"
}

# suite NAME BUILD_DIR [CTEST_ARGS...]: the build's ctest, summed up from its JUnit record.
suite() {
  local name=$1 dir=$2 start=$SECONDS status=0 cpu_start
  shift 2
  count_cpu; cpu_start=$cpu
  (cd "$dir" && ctest -j "$HAPLD_JOBS" --output-on-failure --output-junit "$logs/$name.xml" "$@") \
    > "$logs/$name.log" 2>&1 || status=$?
  count_cpu
  if [ ! -s "$logs/$name.xml" ]; then
    printf '%-18s FAIL  %5d s  cpu %5d s  (ctest gave no results; log: %s)\n' "$name" $((SECONDS - start)) \
      $((cpu - cpu_start)) "$logs/$name.log"
    failed+=("$name")
    tail -n 60 "$logs/$name.log"
    return 1
  fi
  local seconds=$((SECONDS - start)) used=$((cpu - cpu_start))
  python3 - "$name" "$seconds" "$used" "$status" "$logs/$name.xml" "$logs/$name.log" <<'PY' || failed+=("$name")
import sys
import xml.etree.ElementTree as ET

name, junit, log = sys.argv[1], sys.argv[5], sys.argv[6]
seconds, cpu, status = map(int, sys.argv[2:5])
cases = ET.parse(junit).getroot().findall("testcase")
failures = [c for c in cases if c.get("status") == "fail"]
skipped = [c for c in cases if c.get("status") in ("notrun", "disabled")]
passed = len(cases) - len(failures) - len(skipped)
good = not failures and status == 0
print(f"{name:<18} {'pass' if good else 'FAIL'}  {seconds:5d} s  cpu {cpu:5d} s  {len(cases)} tests: {passed} passed, "
      f"{len(failures)} failed, {len(skipped)} skipped" + ("" if good else f"  (log: {log})"))
for case in failures:
    failure = case.find("failure")
    why = failure.get("message", "") if failure is not None else ""
    print(f"--- {case.get('name')}: {why or 'failed'} ({float(case.get('time', 0)):.1f} s):")
    out = case.findtext("system-out") or ""
    print(out.rstrip("\n"))
    print("---")
if status != 0 and not failures:
    print(f"--- ctest returned {status} without a failed test:")
    print(open(log, errors="replace").read()[-4000:])
sys.exit(0 if good else 1)
PY
}

step setup bash scripts/setup.sh workflow
for config in release sanitize portable; do
  step "build-$config" bash scripts/build.sh "$config" && suite "test-$config" "build/$config"
done
step build-tsan bash scripts/build.sh tsan && suite test-tsan-threads build/tsan -L threads
step fuzz bash scripts/fuzz.sh 30
count_cpu
echo "in all: $SECONDS s, cpu $cpu s"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]} (logs in $logs)"
  exit 1
fi
echo "all passed (logs in $logs)"
