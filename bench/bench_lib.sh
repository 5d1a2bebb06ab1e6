# Shell functions that the whole-process benchmarks share; sourced by
# bench/cli_bench.sh and bench/td_list_bench.sh.

# Microseconds since the epoch.
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# Median of the numbers given.
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# Runs a command, discarding its output; prints its wall time in µs.
timed() {
  local t0 t1
  t0=$(now_us)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(now_us)
  echo $((t1 - t0))
}
