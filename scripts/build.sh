#!/usr/bin/env bash
# Configures and builds one configuration: release (optimised), sanitize (ASan + UBSan) or
# portable (optimised, the x86 vector kernels compiled out).
# Usage: scripts/build.sh release|sanitize|portable
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
case "$config" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAPLD_SANITIZE=ON) ;;
  portable) args=(-DCMAKE_BUILD_TYPE=Release -DHAPLD_VECTORS=OFF) ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" "${args[@]}" >/dev/null
cmake --build "build/$config" -j "$(nproc)"
