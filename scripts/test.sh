#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# then the whole suite again under AddressSanitizer and UBSan. Both include
# the fuzz corpora, each input run once. Every build here treats a compiler
# warning as an error (VADER_WERROR), and the sources must follow
# .clang-format (scripts/check-format.sh) before anything is built.
#
#   scripts/test.sh [PRESET...]     (default: default asan)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check-format.sh
presets=("$@")
(( ${#presets[@]} )) || presets=(default asan)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" -DVADER_WERROR=ON >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
