#!/usr/bin/env bash
# Configures and builds one configuration: release (optimised), sanitize (ASan + UBSan),
# portable (optimised, the x86 vector kernels compiled out) or tsan (ThreadSanitizer).
# Usage: scripts/build.sh release|sanitize|portable|tsan
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
# The sanitized builds keep line tables only (-g1): the reports still name file and line, and
# the compiler spends a third less time than on full debugging information.
sanitized_flags=-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
case "$config" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "$sanitized_flags" -DHAPLD_SANITIZE=ON) ;;
  portable) args=(-DCMAKE_BUILD_TYPE=Release -DHAPLD_VECTORS=OFF) ;;
  tsan)     args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "$sanitized_flags" -DHAPLD_TSAN=ON) ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
# Only the tests labelled threads run in the ThreadSanitizer build: it makes only what they need.
targets=()
[ "$config" = tsan ] && targets=(--target threaded_tests)
cmake -S . -B "build/$config" "${args[@]}" >/dev/null
cmake --build "build/$config" -j "${HAPLD_JOBS:-$(nproc)}" "${targets[@]}"
