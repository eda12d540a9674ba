#!/usr/bin/env bash
# Makes the Debian package as `cpack -G DEB` does and holds it to Debian's checker: lintian
# must report no error (E:); its warnings are printed for the log.
# Usage: package_lintian_test.sh BUILD_DIR
# Exits 77 (skipped) when lintian is not installed, except under CI.
set -euo pipefail
build=$1
if ! command -v lintian > /dev/null; then
  echo "lintian is not installed (scripts/setup.sh installs it)" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/deb/*.deb)
# Status 1 is an error tag; any other failure is lintian's own (a package it cannot read).
status=0
lintian --fail-on error --tag-display-limit 0 --info "$deb" > "$work/lintian.txt" 2>&1 || status=$?
cat "$work/lintian.txt"
! grep -q '^E: ' "$work/lintian.txt" || fail "lintian reports errors on $(basename "$deb")"
[ "$status" = 0 ] || fail "lintian failed with status $status"
echo "lintian on $(basename "$deb"): no error, $(grep -c '^W: ' "$work/lintian.txt" || true) warnings"
