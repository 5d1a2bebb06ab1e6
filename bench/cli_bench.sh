#!/usr/bin/env bash
# Whole processes against their plain-tool baselines, alternating, so that a
# machine that slows down during the run moves both alike:
#
#   td_list   gatewayctl td list DIR over 1000 configurations (2 drives each)
#             against cat of the same files
#   session   gatewayctl session of 256 MiB and of 1 GiB (a new image
#             written in 1 MiB calls, read back and compared) against dd
#             writing the same amount to a new file in 1 MiB blocks, reading
#             it back and deleting it, on the same file system
#   doctor    gatewayctl doctor --fix DIR over 2000 lock files older than
#             the lock budget, against rm of the same files (each round
#             plants them anew)
#   memory    the peak resident memory of gatewayctl session --size 16MiB
#             --chunk 1 (16 Mi write and 16 Mi read calls) and of the
#             256 MiB session, from /usr/bin/time
#
# Usage: bench/cli_bench.sh GATEWAYCTL
# Environment: ROUNDS (default 15), SCRATCH (default ${TMPDIR:-/tmp}),
# CASES (default "td_list session doctor memory": the groups to run).
# Prints one row per pair: median wall time of each side, their ratio and
# the target; and one row per memory case: its peak and the bound.
set -euo pipefail

gatewayctl=${1:?usage: bench/cli_bench.sh GATEWAYCTL}
rounds=${ROUNDS:-15}
scratch_root=${SCRATCH:-${TMPDIR:-/tmp}}
scratch=$(mktemp -d "$scratch_root/vader-cli-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cases=" ${CASES:-td_list session doctor memory} "
wanted() { [[ $cases == *" $1 "* ]]; }

configs=1000
session_size=$((256 * 1024 * 1024))
# Configurations younger than this many seconds are read under their lock
# (see src/store/guarded_read.h); the files are left that long before
# they are listed, as configurations at rest are.
settle_seconds=4

# now_us, median, timed.
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

row() {  # name, case µs, baseline µs, target ratio
  awk -v n="$1" -v c="$2" -v b="$3" -v t="$4" 'BEGIN {
    r = c / b
    printf "%-34s %10.2f ms %10.2f ms %7.3fx  <=%.2fx  %s\n", n, c / 1000, b / 1000, r, t, (r <= t ? "met" : "MISSED")
  }'
}
mem_row() {  # name, peak KiB, bound MiB
  awk -v n="$1" -v k="$2" -v b="$3" 'BEGIN {
    printf "%-34s %10.1f MiB %13s %8s  <=%dMiB  %s\n", n, k / 1024, "", "", b, (k <= b * 1024 ? "met" : "MISSED")
  }'
}
rows=()

# --- td list against cat --------------------------------------------------------
if wanted td_list; then
# The configuration files, in the store writer's format.
configs_dir=$scratch/configs
mkdir -p "$configs_dir"
for ((i = 0; i < configs; i++)); do
  server=$(printf 'srv%04d' "$i")
  {
    printf 'TDC:stype=amazon_raw\nTDC:sserver=%s\nTDC:LSU=lsu\nTDC:mode=1\nTDC:operation=2\n' "$server"
    printf 'TDC:state=1\nTDC:networkop=0\nTDC:localcachemode=0\nTDC:tdlist=2\n'
    for d in 0 1; do
      printf 'TDC:id={%08d-0000-0000-0000-00000000000%d}\nTDC:path=/drives/%s/d%d\n' "$i" "$d" "$server" "$d"
      printf 'TDC:tdstate=0\nTDC:sequence=%d\nTDC:description=drive %d of %s\n' "$d" "$d" "$server"
    done
  } >"$configs_dir/td_${server}_lsu"
done
listed=$("$gatewayctl" td list "$configs_dir" --blob | grep -o 'name=TDC:stype,' | wc -l)
if [[ $listed -ne $configs ]]; then
  echo "td list gathered $listed configurations, not $configs" >&2
  exit 1
fi
sleep "$settle_seconds"

cat_files() { cat "$configs_dir"/td_*; }
list=()
base=()
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    list+=("$(timed "$gatewayctl" td list "$configs_dir")")
    base+=("$(timed cat_files)")
  else
    base+=("$(timed cat_files)")
    list+=("$(timed "$gatewayctl" td list "$configs_dir")")
  fi
done
td_case=$(median "${list[@]}")
td_base=$(median "${base[@]}")
rows+=("$(row "td_list/1000 vs cat" "$td_case" "$td_base" 2)")
fi

# --- session against dd -----------------------------------------------------------
# The session's check reads its whole output first: piped straight into
# grep -q, the session would lose its reader at the first match and end as
# SIGPIPE (141), which pipefail reports as a failure.
session_tmp=$scratch/session
mkdir -p "$session_tmp"
dd_file=$scratch/dd-image
session_size=0
run_session() {
  TMPDIR=$session_tmp "$gatewayctl" session amazon_raw:bucket1 --size "$session_size" --chunk 1MiB
}
run_dd() {
  dd if=/dev/zero of="$dd_file" bs=1M count=$((session_size / 1048576)) status=none &&
    dd if="$dd_file" of=/dev/null bs=1M status=none && rm -f "$dd_file"
}
check_session() {
  local out
  out=$(run_session) || { echo "session of $session_size bytes failed" >&2; exit 1; }
  grep -q '^compare: .* equal' <<<"$out" ||
    { echo "session of $session_size bytes did not compare equal" >&2; exit 1; }
}
if wanted session; then
  for mib in 256 1024; do
    session_size=$((mib * 1024 * 1024))
    check_session
    sess=()
    base=()
    for ((r = 0; r < rounds; r++)); do
      if ((r % 2 == 0)); then
        sess+=("$(timed run_session)")
        base+=("$(timed run_dd)")
      else
        base+=("$(timed run_dd)")
        sess+=("$(timed run_session)")
      fi
    done
    name="session/${mib}MiB vs dd"
    ((mib == 1024)) && name="session/1GiB vs dd"
    rows+=("$(row "$name" "$(median "${sess[@]}")" "$(median "${base[@]}")" 1.3)")
  done
fi

# --- peak memory ---------------------------------------------------------------------
# The stand-in host keeps counts and its latest calls, the session one run
# per step: a session of millions of calls stays small.
peak_kib() {  # the peak resident set of a command, in KiB
  local out=$scratch/time.out
  /usr/bin/time -f '%M' -o "$out" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  tail -n 1 "$out"
}
# --- doctor --fix against rm ------------------------------------------------------
if wanted doctor; then
locks_dir=$scratch/locks
mkdir -p "$locks_dir"
plant_locks() {
  (cd "$locks_dir" && for ((i = 0; i < 2000; i++)); do : >"td_srv${i}_lsu_tdlock"; done &&
    touch -d '-2 hours' -- *)
}
run_doctor() { "$gatewayctl" doctor --fix "$locks_dir"; }
run_rm() { (cd "$locks_dir" && rm -f -- *); }
fix=() base=()
for ((r = 0; r < rounds; r++)); do
  plant_locks; fix+=("$(timed run_doctor)")
  plant_locks; base+=("$(timed run_rm)")
done
rows+=("$(row "doctor --fix/2000 locks vs rm" "$(median "${fix[@]}")" "$(median "${base[@]}")" 5)")
fi

if wanted memory; then
  rows+=("$(mem_row "session/16MiB chunk 1: peak RSS" \
    "$(TMPDIR=$session_tmp peak_kib "$gatewayctl" session amazon_raw:bucket1 --size 16MiB --chunk 1)" 64)")
  rows+=("$(mem_row "session/256MiB: peak RSS" \
    "$(TMPDIR=$session_tmp peak_kib "$gatewayctl" session amazon_raw:bucket1 --size 256MiB --chunk 1MiB)" 64)")
fi

echo "whole processes, $rounds alternating rounds each, medians; scratch: $scratch_root ($(df -T "$scratch_root" | awk 'NR==2 {print $2}'))"
printf '%-34s %13s %13s %8s  %-7s %s\n' case time baseline ratio target verdict
printf '%s\n' "${rows[@]}"
