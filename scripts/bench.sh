#!/usr/bin/env bash
# Builds the benchmark preset and runs the suite. Each case runs beside its
# baseline; the table at the end gives every case's ratio and target. Then
# bench/cli_bench.sh times gatewayctl as whole processes against cat and dd,
# and bench/td_list_bench.sh td list at scale against find + cat.
# Arguments go to the benchmark program (e.g. --benchmark_filter=Claim); with
# arguments the whole-process pairs are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench
echo "machine: $(nproc) cores,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)"
echo "scratch: ${TMPDIR:-/tmp} ($(df -T "${TMPDIR:-/tmp}" | awk 'NR==2 {print $2}'))"
build/bench/bench/vader_bench "$@"
if [[ $# -eq 0 ]]; then
  echo
  bench/cli_bench.sh build/bench/tools/gatewayctl
  echo
  bench/td_list_bench.sh build/bench/tools/gatewayctl
fi
