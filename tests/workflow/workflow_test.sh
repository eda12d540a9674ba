#!/usr/bin/env bash
# The genome-wide workflow run as a user would: on generated three-chromosome data, each
# {chrom}.ld.gz it makes must hold exactly what one whole-chromosome run prints (hapwin's lines
# for format=compat; hapld pairs's table for format=table, indexed so that tabix returns a
# range's lines), `threads` and `min_r2` must reach the LD program, and a shard that fails must
# fail the workflow.
#   local:  snakemake --cores 4, on VCF.gz (.tbi and .csi) and on BCF, with and without samples,
#           include and min_r2, in both formats
#   slurm:  snakemake --profile workflow/profiles/slurm on a one-node cluster brought up here
#   errors: a missing input, index or list file, and settings out of range: one line, status 1,
#           nothing run
# Usage: workflow_test.sh local|slurm|errors HAPWIN HAPLD MAKE_WORKFLOW_DATA
# Exits 77 (skipped) when Snakemake or SLURM is not installed, except under CI.
set -euo pipefail
mode=$1 hapwin=$(realpath "$2") hapld=$(realpath "$3") maker=$(realpath "$4")
src=$(cd "$(dirname "$0")/../.." && pwd)

needed=(snakemake bgzip tabix bcftools)
[ "$mode" = slurm ] && needed+=(munged mungekey slurmctld slurmd sbatch)
for tool in "${needed[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (scripts/setup.sh workflow installs it)" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done

work=$(mktemp -d)
export HOME=${HOME:-$work}
cluster=""
cleanup() {
  [ -n "$cluster" ] && bash "$src/scripts/slurm-down.sh" "$cluster" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP  # so that the cluster comes down when the test is stopped
"$maker" "$work/data"

# The workflow runs the programs through wrappers that note each command line, so that what
# reached them can be checked.
mkdir -p "$work/bin"
for program in hapwin hapld; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\nexec "%s" "$@"\n' "$program" "$work/calls.txt" "${!program}" > "$work/bin/$program"
  chmod +x "$work/bin/$program"
done

# Runs the workflow in its own folder: workflow RUN_DIR INPUT SNAKEMAKE_ARGS... -- CONFIG...
workflow() {
  local dir=$1 input=$2
  shift 2
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  mkdir -p "$dir"
  snakemake -s "$src/workflow/Snakefile" -d "$dir" "${args[@]}" --quiet \
    --config input="$input" hapwin="$work/bin/hapwin" hapld="$work/bin/hapld" "$@" > "$dir/snakemake.log" 2>&1
}

# Each chromosome's merged output against the whole-chromosome run.
check() {  # RUN_DIR INPUT WINDOW [hapwin options...]
  local dir=$1 input=$2 window=$3
  shift 3
  local chrom lines
  for chrom in chr1 chr2 chr3; do
    "$hapwin" -f "$input" -r "$chrom" -s 1 -w "$window" "$@" > "$dir/whole_$chrom.txt"
    lines=$(wc -l < "$dir/whole_$chrom.txt")
    [ "$lines" -gt 0 ] || { echo "no pairs in the whole run of $chrom: the check would prove nothing" >&2; exit 1; }
    bgzip -t "$dir/results/$chrom.ld.gz"
    bgzip -dc "$dir/results/$chrom.ld.gz" | cmp - "$dir/whole_$chrom.txt" ||
      { echo "$dir: $chrom.ld.gz differs from the whole run" >&2; exit 1; }
  done
  # chr4 is in the header but has no records: not run by default.
  [ ! -e "$dir/results/chr4.ld.gz" ] || { echo "$dir: chr4 has no records but was run" >&2; exit 1; }
  # The shards are temporary: only the merged files stay.
  [ -z "$(ls -A "$dir/results/shards" 2>/dev/null)" ] || { echo "$dir: shards left behind" >&2; exit 1; }
}

# The table: each chromosome's merged file against one whole `hapld pairs` run, one header,
# and tabix answering a range with exactly its lines.
check_table() {  # RUN_DIR INPUT WINDOW [hapld pairs options...]
  local dir=$1 input=$2 window=$3
  shift 3
  local chrom merged whole
  for chrom in chr1 chr2 chr3; do
    merged=$dir/results/$chrom.ld.gz whole=$dir/whole_$chrom.txt
    "$hapld" pairs -r "$chrom" -w "$window" -t 1 "$@" "$input" > "$whole"
    [ "$(grep -vc '^#' "$whole")" -gt 0 ] || { echo "no pairs in the whole run of $chrom: the check would prove nothing" >&2; exit 1; }
    bgzip -t "$merged"
    [ "$(bgzip -dc "$merged" | grep -c '^#')" = 1 ] || { echo "$merged: not one header line" >&2; exit 1; }
    bgzip -dc "$merged" | cmp - "$whole" || { echo "$merged differs from the whole run" >&2; exit 1; }
    [ -e "$merged.tbi" ] || { echo "$merged has no index" >&2; exit 1; }
    tabix -H "$merged" | cmp - <(head -n 1 "$whole") || { echo "$merged: the index does not keep the header" >&2; exit 1; }
  done
  # A range inside chr1, and one that starts in chr2's first records: the lines whose POS_A
  # lies in it, counted from the whole run.
  local range lines
  for range in chr1:100000-300000 chr2:1-30000; do
    chrom=${range%%:*} lines=${range#*:}
    tabix "$dir/results/$chrom.ld.gz" "$range" > "$dir/range.txt"
    [ -s "$dir/range.txt" ] || { echo "$dir: tabix returns nothing for $range" >&2; exit 1; }
    awk -F '\t' -v b="${lines%-*}" -v e="${lines#*-}" '!/^#/ && $2 >= b && $2 <= e' "$dir/whole_$chrom.txt" |
      cmp - "$dir/range.txt" || { echo "$dir: tabix $range does not return that range's lines" >&2; exit 1; }
  done
  [ ! -e "$dir/results/chr4.ld.gz" ] || { echo "$dir: chr4 has no records but was run" >&2; exit 1; }
  [ -z "$(ls -A "$dir/results/shards" 2>/dev/null)" ] || { echo "$dir: shards left behind" >&2; exit 1; }
}

# Every call of PROGRAM since the last check was given -t N.
check_threads() {  # PROGRAM N
  local program=$1 n=$2
  grep -q "^$program " "$work/calls.txt" || { echo "$program was not run" >&2; exit 1; }
  if grep "^$program " "$work/calls.txt" | grep -v -- " -t $n "; then
    echo "the calls above did not get -t $n" >&2
    exit 1
  fi
  rm -f "$work/calls.txt"
}

# A chromosome that the index does not hold makes its shard, and so the workflow, fail.
check_failure() {  # RUN_DIR [MESSAGE]
  local dir=$1
  local message=${2:-Region chrZ:1 not found}
  grep -q "$message" -r "$dir" ||
    { echo "$dir: the failing shard's message is not in the log" >&2; cat "$dir/snakemake.log" >&2; exit 1; }
  [ ! -e "$dir/results/chrZ.ld.gz" ] || { echo "$dir: a result was made for chrZ" >&2; exit 1; }
}

vcf=$work/data_tbi.vcf.gz bcf=$work/data.bcf case_number=0
start=$SECONDS
case "$mode" in
local)
  workflow "$work/vcf" "$vcf" --cores 4 -- format=compat shard_size=40000 window=3000 threads=2 || { cat "$work/vcf/snakemake.log" >&2; exit 1; }
  check "$work/vcf" "$vcf" 3000
  check_threads hapwin 2
  # The default shard size: one piece per chromosome.
  workflow "$work/csi" "$work/data_csi.vcf.gz" --cores 4 -- format=compat window=3000 || { cat "$work/csi/snakemake.log" >&2; exit 1; }
  check "$work/csi" "$work/data_csi.vcf.gz" 3000
  printf 'chr1_%d\nchr2_%d\nchr3_%d\n' $(seq 0 2 300) $(seq 0 2 300) $(seq 0 2 300) > "$work/include.txt"
  workflow "$work/bcf" "$bcf" --cores 4 -- format=compat shard_size=25000 window=9000 samples=S1,S2,S3,S5,S8,S9,S10,S11,S12,S13,S14,S15,S16,S17,S18,S19,S20,S21,S22,S23,S24,S25,S26,S27,S28,S29,S30 include="$work/include.txt" ||
    { cat "$work/bcf/snakemake.log" >&2; exit 1; }
  check "$work/bcf" "$bcf" 9000 -l S1,S2,S3,S5,S8,S9,S10,S11,S12,S13,S14,S15,S16,S17,S18,S19,S20,S21,S22,S23,S24,S25,S26,S27,S28,S29,S30 -n "$work/include.txt"
  if workflow "$work/fail" "$vcf" --cores 4 -- format=compat shard_size=200000 chromosomes=chr1,chrZ; then
    echo "the workflow passed with a failing shard" >&2
    exit 1
  fi
  check_failure "$work/fail"
  rm -f "$work/calls.txt"

  # The table, the default format: many pieces on two threads, one piece per chromosome, and a
  # file of samples with an include list.
  workflow "$work/table_vcf" "$vcf" --cores 4 -- shard_size=40000 window=3000 threads=2 ||
    { cat "$work/table_vcf/snakemake.log" >&2; exit 1; }
  check_table "$work/table_vcf" "$vcf" 3000
  check_threads hapld 2
  workflow "$work/table_csi" "$work/data_csi.vcf.gz" --cores 4 -- window=3000 || { cat "$work/table_csi/snakemake.log" >&2; exit 1; }
  check_table "$work/table_csi" "$work/data_csi.vcf.gz" 3000
  printf 'S%d\n' 1 2 3 5 8 $(seq 9 30) > "$work/samples.txt"
  workflow "$work/table_bcf" "$bcf" --cores 4 -- shard_size=25000 window=9000 samples="$work/samples.txt" include="$work/include.txt" ||
    { cat "$work/table_bcf/snakemake.log" >&2; exit 1; }
  check_table "$work/table_bcf" "$bcf" 9000 -S "$work/samples.txt" --include-ids "$work/include.txt"
  if workflow "$work/table_fail" "$vcf" --cores 4 -- shard_size=200000 chromosomes=chr1,chrZ; then
    echo "the workflow passed with a failing shard" >&2
    exit 1
  fi
  check_failure "$work/table_fail" "has no sequence 'chrZ'"

  # min_r2 reaches both programs: the merged files hold the whole runs at that limit, which
  # keep fewer pairs than the default's.
  workflow "$work/r2_compat" "$vcf" --cores 4 -- format=compat shard_size=40000 window=3000 min_r2=0.3 ||
    { cat "$work/r2_compat/snakemake.log" >&2; exit 1; }
  check "$work/r2_compat" "$vcf" 3000 --min-r2 0.3
  [ "$(wc -l < "$work/r2_compat/whole_chr1.txt")" -lt "$(wc -l < "$work/vcf/whole_chr1.txt")" ] ||
    { echo "--min-r2 0.3 keeps as many chr1 pairs as the default: the check proves nothing" >&2; exit 1; }
  workflow "$work/r2_table" "$vcf" --cores 4 -- shard_size=40000 window=3000 min_r2=0.3 ||
    { cat "$work/r2_table/snakemake.log" >&2; exit 1; }
  check_table "$work/r2_table" "$vcf" 3000 --min-r2 0.3
  ;;
errors)
  # Each case: the settings, and the one line the workflow must say. Snakemake's own notes
  # (the config line) may come before it, but no traceback, and no job runs.
  cp "$vcf" "$work/unindexed.vcf.gz"
  while IFS='|' read -r input settings message; do
    dir=$work/errors_$((++case_number))
    mkdir -p "$dir"
    status=0
    # shellcheck disable=SC2086
    snakemake -s "$src/workflow/Snakefile" -d "$dir" --cores 1 \
      --config input="$input" hapwin="$work/bin/hapwin" hapld="$work/bin/hapld" $settings > "$dir/log" 2>&1 || status=$?
    [ "$status" = 1 ] || { echo "input=$input $settings: status $status, not 1" >&2; cat "$dir/log" >&2; exit 1; }
    [ "$(grep -c '^workflow: ' "$dir/log")" = 1 ] && grep -qxF "workflow: $message" "$dir/log" ||
      { echo "input=$input $settings: not the one line 'workflow: $message'" >&2; cat "$dir/log" >&2; exit 1; }
    ! grep -q -e 'Traceback' -e '^  File "' -e 'Error in file' "$dir/log" ||
      { echo "input=$input $settings: a traceback" >&2; cat "$dir/log" >&2; exit 1; }
    [ ! -e "$work/calls.txt" ] || { echo "input=$input $settings: a program ran" >&2; exit 1; }
  done <<EOF_CASES
$work/absent.vcf.gz||input file $work/absent.vcf.gz does not exist
$work/unindexed.vcf.gz||$work/unindexed.vcf.gz has no index beside it ($work/unindexed.vcf.gz.tbi or $work/unindexed.vcf.gz.csi): make one with tabix -p vcf or bcftools index
$vcf|samples=$work/absent_samples.txt|samples file $work/absent_samples.txt does not exist
$vcf|include=$work/absent_ids.txt format=compat|include file $work/absent_ids.txt does not exist
$vcf|min_r2=1.5|config: 'min_r2' must be a number from 0 to 1, not '1.5'
$vcf|min_r2=abc|config: 'min_r2' must be a number from 0 to 1, not 'abc'
EOF_CASES
  echo "errors: $case_number cases"
  ;;
slurm)
  ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
  read -r ctld_port slurmd_port <<< "$ports"
  cluster=$work/cluster
  HAPLD_SLURMCTLD_PORT=$ctld_port HAPLD_SLURMD_PORT=$slurmd_port bash "$src/scripts/slurm-up.sh" "$cluster" >/dev/null
  up=$SECONDS
  # shellcheck disable=SC1091
  . "$cluster/env.sh"
  workflow "$work/slurm" "$bcf" --profile "$src/workflow/profiles/slurm" -- format=compat shard_size=300000 window=5000 shard_mem_mb=200 merge_mem_mb=100 shard_runtime=5 merge_runtime=5 ||
    { cat "$work/slurm/snakemake.log" >&2; exit 1; }
  check "$work/slurm" "$bcf" 5000
  # The jobs went through the cluster, with the memory and time that the rules ask for.
  # (to a file first: grep -q closing the pipe early would fail it under pipefail)
  scontrol show job > "$work/jobs.txt"
  grep -q "MinMemoryNode=200M" "$work/jobs.txt" || { echo "no shard job asked for 200 MB" >&2; exit 1; }
  grep -q "TimeLimit=00:05:00" "$work/jobs.txt" || { echo "no job asked for 5 minutes" >&2; exit 1; }
  jobs=$(grep -c '^JobId=.*JobName=.*shard' "$work/jobs.txt" || true)
  [ "$jobs" -ge 6 ] || { echo "only $jobs shard jobs ran on the cluster" >&2; exit 1; }
  if workflow "$work/slurm_fail" "$bcf" --profile "$src/workflow/profiles/slurm" -- format=compat shard_size=900000 chromosomes=chr2,chrZ shard_mem_mb=200 merge_mem_mb=100 shard_runtime=5 merge_runtime=5; then
    echo "the workflow passed with a failing shard" >&2
    exit 1
  fi
  check_failure "$work/slurm_fail"
  echo "cluster up in $((up - start)) s; workflow runs $((SECONDS - up)) s"
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
echo "$mode workflow test: $((SECONDS - start)) s"
