#!/usr/bin/env bash
# Rewrites the command-line cases' expected outputs (tests/cli/expected/hapwin/*.out and
# tests/cli/expected/hapflow/*.out) and the shipped examples' (tests/golden/, the cases of
# tests/golden/cases.txt) from the plain build of a configured build folder, writes which
# binary made them into MADE_BY beside them, runs every case of both builds against the new
# files, and checks every line against an EM computed apart and against plink 1.9
# (tests/cli/crosscheck_plink.py; apt-get install plink1.9). A failed run or check ends the
# script with a status other than 0, the new files left in place to be looked at. Only after
# a deliberate change of output: look at the diff before committing it.
# Usage: scripts/regenerate_expected.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
if ! command -v plink1.9 >/dev/null; then
  echo "plink1.9 is needed to check the new files: apt-get install plink1.9" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build/release}" && pwd)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if grep -Eq '^HAPLD_(SANITIZE|TSAN):BOOL=ON' "$build/CMakeCache.txt"; then
  echo "$build is a sanitizer build, whose tests skip some cases: use the release build" >&2
  exit 2
fi
cmake --build "$build" -j 4 --target hapwin hapwin_plain hapflow hapflow_plain hapwin_cli_test hapflow_cli_test

commit=$(git -C "$source_dir" rev-parse HEAD)
if [ -n "$(git -C "$source_dir" status --porcelain -- . ':!tests/cli/expected')" ]; then
  commit="$commit, with uncommitted changes"
fi

inputs=$(mktemp -d)
trap 'rm -rf "$inputs"' EXIT

# program, its plain binary, its test, the gtest filter of the plain build's runs of each case
regenerate() {
  local program=$1 binary=$2 test=$3 filter=$4
  local dir=$source_dir/tests/cli/expected/$program
  mkdir -p "$dir"
  rm -f "$dir"/*.out
  HAPLD_WRITE_EXPECTED=1 HAPLD_CROSSCHECK_DIR=$inputs "$test" --gtest_filter="$filter" --gtest_brief=1
  {
    echo "# Expected standard output of the $program cases, one file per case, made by"
    echo "binary: $binary"
    "$binary" --version | sed 's/^/version: /'
    echo "commit: $commit"
    echo "build type: $build_type"
    echo "made: $(date -u +%Y-%m-%dT%H:%M:%SZ) by scripts/regenerate_expected.sh"
  } > "$dir/MADE_BY"
  echo "$program: $(ls "$dir"/*.out | wc -l) files in $dir"
  "$test" --gtest_brief=1
}

regenerate hapwin "$build/hapwin/hapwin_plain" "$build/tests/hapwin_cli_test" \
  'Cases/HapwinCli.Run/*_plain_*:Builds/HapwinCliMemory.MillionSampleHeaderEndsWithStatus2/plain'
regenerate hapflow "$build/hapflow/hapflow_plain" "$build/tests/hapflow_cli_test" 'Cases/HapflowCli.Runs/*_plain'

# The shipped examples: each case of golden/cases.txt run by the plain build, the first case
# of a file that several share writing it; its input kept for the cross-check.
golden=$source_dir/tests/golden
mkdir -p "$inputs/golden"
made=" "
while read -r name program expected input rest; do
  rest=${rest//\{examples\}/$source_dir/examples}
  input=${input//\{examples\}/$source_dir/examples}
  read -r -a args <<< "$rest"
  [[ $made == *" $expected "* ]] && continue
  made+="$expected "
  binary=$build/$program/${program}_plain
  case "$input" in
    -) "$binary" "${args[@]}" < /dev/null > "$golden/$expected" ;;
    gzip:*) gzip -c "${input#gzip:}" | "$binary" "${args[@]}" > "$golden/$expected" ;;
    *) "$binary" "${args[@]}" < "$input" > "$golden/$expected" ;;
  esac
  if [ "$program" = hapwin ]; then
    zcat "$source_dir/examples/demo.vcf.gz" > "$inputs/golden/${expected%.txt}.vcf"
  else
    cp "${input#gzip:}" "$inputs/golden/${expected%.txt}.txt"
  fi
done < <(grep -v '^#' "$golden/cases.txt")
{
  echo "# Expected standard output of the shipped examples' runs (cases.txt), made by"
  for program in hapwin hapflow; do
    echo "binary: $build/$program/${program}_plain"
    "$build/$program/${program}_plain" --version | sed 's/^/version: /'
  done
  echo "commit: $commit"
  echo "build type: $build_type"
  echo "made: $(date -u +%Y-%m-%dT%H:%M:%SZ) by scripts/regenerate_expected.sh"
} > "$golden/MADE_BY"
(cd "$build" && ctest -R '^golden/' --output-on-failure)

python3 "$source_dir/tests/cli/crosscheck_plink.py" "$inputs"
