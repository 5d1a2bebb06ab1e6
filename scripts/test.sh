#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# then the whole suite again under AddressSanitizer and UBSan. Both include
# the fuzz corpora, each input run once. Every build here treats a compiler
# warning as an error (VADER_WERROR), and the sources must follow
# .clang-format (scripts/check-format.sh) before anything is built.
#
# The benchmarks are built too (not run: scripts/bench.sh runs them), so
# that a change cannot leave them behind.
#
#   scripts/test.sh [PRESET...]     (default: default asan, then bench built)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check-format.sh
presets=("$@")
build_bench=0
(( ${#presets[@]} )) || { presets=(default asan); build_bench=1; }
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" -DVADER_WERROR=ON >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
if (( build_bench )); then
  echo "== bench (built, not run)"
  cmake --preset bench -DVADER_WERROR=ON >/dev/null
  cmake --build --preset bench
fi
