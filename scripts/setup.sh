#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, where they are missing.
# Usage: scripts/setup.sh [fuzz|workflow ...]
#   fuzz:     also clang and its libFuzzer runtime
#   workflow: also Snakemake, bgzip and tabix (Debian's tabix package), bcftools, and munge
#             with SLURM for the one-node cluster of scripts/slurm-up.sh; their own services are
#             not started, the tests start the daemons themselves
set -euo pipefail

# libdeflate-dev decompresses the BGZF blocks that hapwin reads ahead on several threads, and
# libisal-dev (ISA-L's igzip) compresses the BGZF tables hapld writes.
# libcairo2-dev draws happlot's pictures, with the DejaVu fonts for its text; poppler-utils
# (pdftoppm) and librsvg2-bin (rsvg-convert) render its PDF and SVG in the tests. man-db and
# groff-base read the manual pages in the tests; dpkg-dev gives cpack the dependencies of the
# Debian package (dpkg-shlibdeps), and lintian checks that package in the tests. plink1.9 is
# the peer the exact fit and hapld matrix are checked against, and tabix (bgzip, tabix) indexes the phased test
# files. chromium, headless, and python3-websocket, which drives it through its DevTools
# protocol, test hapld plot's HTML page. pybind11-dev and python3-dev build the Python package
# for /usr/bin/python3, whose tests use NumPy, pandas and pytest (and matplotlib for the heatmap
# example of docs/python.md).
packages=(cmake g++ make pkg-config libgtest-dev libhts-dev libdeflate-dev libisal-dev zlib1g-dev man-db groff-base dpkg-dev lintian
          libcairo2-dev fonts-dejavu-core poppler-utils librsvg2-bin plink1.9 tabix chromium python3-websocket
          pybind11-dev python3-dev python3-numpy python3-pandas python3-pytest python3-matplotlib)
for extra in "$@"; do
  case "$extra" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    workflow) packages+=(snakemake tabix bcftools munge slurm-wlm) ;;
    *) echo "setup.sh: unknown set: $extra" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # Another install (a second setup, unattended upgrades) may hold the package manager's
  # locks: wait for it, up to HAPLD_APT_LOCK_TIMEOUT seconds (default an hour), instead of
  # failing with status 100. apt waits on dpkg's lock itself (DPkg::Lock::Timeout), but not on
  # the package lists' lock of `apt-get update` or the download cache's: those are tried again.
  timeout=${HAPLD_APT_LOCK_TIMEOUT:-3600}
  apt_waiting() {
    local deadline=$((SECONDS + timeout)) said="" log status
    log=$(mktemp)
    while :; do
      status=0
      "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$timeout" "$@" 2> "$log" ||
        status=$?
      ((status != 0)) && grep -q -e 'Could not get lock' -e 'Unable to lock' "$log" && ((SECONDS < deadline)) || break
      [ -n "$said" ] || echo "setup.sh: another package manager holds the lock; waiting for it" >&2
      said=1
      sleep 5
    done
    cat "$log" >&2
    rm -f "$log"
    return "$status"
  }
  apt_waiting update -qq
  apt_waiting install -y -qq "${missing[@]}" >/dev/null
fi
