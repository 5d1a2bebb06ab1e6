#!/usr/bin/env bash
# gatewayctl td list as a whole process at 1k, 10k and 100k configurations
# (2 drives each, in the store writer's format) against find + cat of the
# same files, alternating, with the peak memory of each td list run.
#
#   time      median wall time of td list DIR (its table to /dev/null)
#   baseline  median of find DIR -name 'td_*' -type f -exec cat {} + (to /dev/null)
#   peak      the largest resident size of a td list run (GNU time's %M)
#   floor     the resident size of td list over an empty directory: what
#             the process takes whatever it lists
#   blob      the bytes of the gathered blob (td list --blob)
#   mem       (peak - floor) / blob, the target being 3
#
# Usage: bench/td_list_bench.sh GATEWAYCTL [COUNT...]   (default 1000 10000 100000)
# Environment: ROUNDS (default 7), SCRATCH (default ${TMPDIR:-/tmp}).
set -euo pipefail

gatewayctl=${1:?usage: bench/td_list_bench.sh GATEWAYCTL [COUNT...]}
shift
counts=("$@")
((${#counts[@]})) || counts=(1000 10000 100000)
rounds=${ROUNDS:-7}
scratch_root=${SCRATCH:-${TMPDIR:-/tmp}}
scratch=$(mktemp -d "$scratch_root/vader-list-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Configurations younger than this many seconds are read under their lock
# (see src/store/guarded_read.h): the files rest that long first.
settle_seconds=4
gnu_time=/usr/bin/time
[[ -x $gnu_time ]] || gnu_time=

# now_us, median, timed.
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
# Peak resident size in KiB of a command, or 0 without GNU time.
peak_kib() {
  [[ -n $gnu_time ]] || { echo 0; return; }
  "$gnu_time" -f '%M' -o "$scratch/peak" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat "$scratch/peak"
}

# n files td_srvNNNNNN_lsu in dir, as the store writes them.
make_configs() {
  local dir=$1 n=$2
  mkdir -p "$dir"
  awk -v dir="$dir" -v n="$n" 'BEGIN {
    for (i = 0; i < n; i++) {
      s = sprintf("srv%06d", i)
      f = dir "/td_" s "_lsu"
      printf "TDC:stype=amazon_raw\nTDC:sserver=%s\nTDC:LSU=lsu\nTDC:mode=1\nTDC:operation=2\n", s > f
      printf "TDC:state=1\nTDC:networkop=0\nTDC:localcachemode=0\nTDC:tdlist=2\n" > f
      for (d = 0; d < 2; d++) {
        printf "TDC:id={%08d-0000-0000-0000-00000000000%d}\nTDC:path=/drives/%s/d%d\n", i, d, s, d > f
        printf "TDC:tdstate=0\nTDC:sequence=%d\nTDC:description=drive %d of %s\n", d, d, s > f
      }
      close(f)
    }
  }'
}

empty=$scratch/empty
mkdir -p "$empty"
floor=$(peak_kib "$gatewayctl" td list "$empty")

echo "td list against find + cat, $rounds alternating rounds each, medians; scratch: $scratch_root ($(df -T "$scratch_root" | awk 'NR==2 {print $2}'))"
printf '%-22s %12s %12s %8s %7s %11s %10s %11s %6s  %s\n' case time baseline ratio target peak floor blob mem verdict
for n in "${counts[@]}"; do
  dir=$scratch/c$n
  make_configs "$dir" "$n"
  blob=$("$gatewayctl" td list "$dir" --blob | head -c -1 | wc -c)
  listed=$("$gatewayctl" td list "$dir" --blob | grep -o 'name=TDC:stype,' | wc -l)
  if [[ $listed -ne $n ]]; then
    echo "td list gathered $listed configurations, not $n" >&2
    exit 1
  fi
  sleep "$settle_seconds"
  find_cat() { find "$dir" -name 'td_*' -type f -exec cat {} +; }
  list=()
  base=()
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      list+=("$(timed "$gatewayctl" td list "$dir")")
      base+=("$(timed find_cat)")
    else
      base+=("$(timed find_cat)")
      list+=("$(timed "$gatewayctl" td list "$dir")")
    fi
  done
  peak=$(peak_kib "$gatewayctl" td list "$dir")
  awk -v n="$n" -v c="$(median "${list[@]}")" -v b="$(median "${base[@]}")" -v p="$peak" \
    -v f="$floor" -v blob="$blob" 'BEGIN {
      r = c / b
      m = p > 0 ? (p - f) * 1024 / blob : -1
      ok = r <= 2 && (m < 0 || m <= 3)
      printf "%-22s %9.2f ms %9.2f ms %7.3fx %7s %8.1f MiB %6.1f MiB %7.2f MiB %6s  %s\n",
        "td_list/" n, c / 1000, b / 1000, r, "<=2x,3", p / 1024, f / 1024, blob / 1048576,
        (m < 0 ? "-" : sprintf("%.2f", m)), (ok ? "met" : "MISSED")
    }'
  rm -rf "$dir"
done
