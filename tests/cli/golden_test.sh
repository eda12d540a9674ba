#!/usr/bin/env bash
# Runs a program on a shipped example and holds its standard output, byte for byte, to the
# checked-in file; the run must succeed. INPUT is fed on standard input: a file, gzip:FILE
# for the file compressed on the way, or - for nothing.
# Usage: golden_test.sh GOLDEN INPUT PROGRAM [ARGUMENTS...]
set -euo pipefail
golden=$1 input=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
case "$input" in
  -) "$@" < /dev/null > "$out" || status=$? ;;
  gzip:*) gzip -c "${input#gzip:}" | "$@" > "$out" || status=$? ;;
  *) "$@" < "$input" > "$out" || status=$? ;;
esac
if [ "$status" -ne 0 ]; then
  echo "FAIL: exit status $status" >&2
  exit 1
fi
if ! cmp -s "$golden" "$out"; then
  echo "FAIL: the output differs from $golden:" >&2
  diff "$golden" "$out" | head -n 20 >&2
  exit 1
fi
