#!/usr/bin/env bash
# Builds the shared object (default preset) and writes its ABI to
# abi/libvaderavovoririz.abi, the baseline of the ABI gate.
#
# Only for an addition to the interface, or together with a SONAME bump (a new
# major version in CMakeLists.txt): any other change of the ABI breaks the
# programs and hosts built against libvaderavovoririz.so.1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target vaderavovoririz
object=$(readlink -f build/default/libvaderavovoririz.so)
tests/delivery/abi.sh update "$object" abi/libvaderavovoririz.abi
git --no-pager diff --stat -- abi/libvaderavovoririz.abi 2>/dev/null || true
