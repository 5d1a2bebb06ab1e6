#!/usr/bin/env bash
# Installs what is missing, cross-builds the Windows DLL and its tests with
# mingw-w64, and runs the tests under Wine (in a Wine prefix of the build's own).
# A compiler warning is an error here too (VADER_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
VADER_WITH_WINDOWS=1 scripts/deps.sh
cmake --preset windows -DVADER_WERROR=ON >/dev/null
cmake --build --preset windows
ctest --preset windows
