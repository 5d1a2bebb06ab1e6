#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
# Only what the job runs: gatewayctl (with the stand-in host it links) and
# the plug-in it loads; the tests, benchmarks and fuzz targets are left out.
cmake --build --preset default --target gatewayctl vaderavovoririz
build/default/tools/gatewayctl session amazon_raw:bucket1
