#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds each (default 60) and fails
# on any crash, leak, timeout or sanitizer report.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# FUZZ_JOBS targets run at once (default: all of them). Each target starts
# from its seed corpus in fuzz/corpus/<target>/ and keeps what it finds in
# build/fuzz/work/<target>/corpus/; findings go to build/fuzz/work/<target>/
# as crash-*, leak-*, timeout-* or oom-* files. Copy a fixed finding into
# fuzz/corpus/<target>/ so that the regression run keeps it fixed. The
# targets' scratch directories lie in FUZZ_TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

VADER_WITH_CLANG=1 scripts/deps.sh
# clang-14 alone installs clang++-14; the preset's clang++ comes with "clang".
compiler=$(command -v clang++ || command -v clang++-14)
cmake --preset fuzz -DCMAKE_CXX_COMPILER="$compiler" -DVADER_WERROR=ON >/dev/null
cmake --build --preset fuzz

targets=("$@")
if (( ${#targets[@]} == 0 )); then
  for f in fuzz/*_fuzz.cpp; do
    t=$(basename "$f" _fuzz.cpp)
    targets+=("$t")
  done
fi
jobs=${FUZZ_JOBS:-${#targets[@]}}

# The targets' scratch directories go to FUZZ_TMPDIR (default /tmp), not to
# an inherited TMPDIR: the store makes no drive in the system's own
# directories (/dev, /run, /var, ...), so that a scratch directory there, as
# /dev/shm is, would refuse every drive the targets set up. (Their files are
# never flushed to disk, so memory would gain little.)
export TMPDIR=${FUZZ_TMPDIR:-/tmp}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_target() {
  local t=$1 work=build/fuzz/work/$1
  mkdir -p "$work/corpus"
  local dict=()
  [[ -f fuzz/dict/$t.dict ]] && dict=(-dict="fuzz/dict/$t.dict")
  local start=$SECONDS rc=0
  build/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$work/" "${dict[@]}" \
    "$work/corpus" "fuzz/corpus/$t" >"$work/log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - start))" >"$work/result"
}

rm -f build/fuzz/work/*/result
running=0
for t in "${targets[@]}"; do
  [[ -x build/fuzz/fuzz/fuzz_$t ]] || { echo "no fuzz target $t"; exit 1; }
  run_target "$t" &
  if (( ++running >= jobs )); then wait -n; ((running--)); fi
done
wait

failed=0
printf '%-10s %12s %8s %8s  %s\n' target executions seconds corpus result
for t in "${targets[@]}"; do
  work=build/fuzz/work/$t
  read -r rc took <"$work/result"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  size=$(find "$work/corpus" -type f | wc -l)
  result=ok
  if [[ $rc != 0 ]] || grep -qE '^==[0-9]+==ERROR|runtime error:|SUMMARY: ' "$work/log"; then
    result="FAILED (exit $rc, see $work/log)"
    failed=1
  fi
  printf '%-10s %12s %8s %8s  %s\n' "$t" "${execs:-?}" "$took" "$size" "$result"
done
exit $failed
