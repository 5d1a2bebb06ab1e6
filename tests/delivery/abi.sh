#!/usr/bin/env bash
# The ABI gate of the shared object (abidw and abidiff, Debian abigail-tools).
#
#   abi.sh check SHARED_OBJECT BASELINE    fails on any difference
#   abi.sh update SHARED_OBJECT BASELINE   writes the baseline (scripts/update-abi.sh)
#
# The ABI taken is that of the exported functions and data and of every type
# they take: locations and build paths are left out, so that only a change
# of the interface changes the file. Both sides go through abidw with the
# same options before they are compared.
set -euo pipefail
mode=$1 object=$2 baseline=$3
abidw_options=(--no-corpus-path --no-comp-dir-path --no-show-locs --exported-interfaces-only
               --type-id-style hash)
command -v abidw >/dev/null || { echo "abidw is missing (Debian package abigail-tools)"; exit 1; }
case $mode in
  update)
    abidw "${abidw_options[@]}" --out-file "$baseline" "$object"
    echo "wrote $baseline"
    ;;
  check)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    abidw "${abidw_options[@]}" --out-file "$work/built.abi" "$object"
    rc=0
    abidiff "$baseline" "$work/built.abi" >"$work/report" || rc=$?
    if (( rc != 0 )); then
      cat "$work/report"
      echo "the ABI of $object differs from $baseline (abidiff exit $rc)."
      echo "Update the baseline with scripts/update-abi.sh only for an addition or with a SONAME bump."
      exit 1
    fi
    echo "ABI unchanged"
    ;;
  *)
    echo "usage: abi.sh check|update SHARED_OBJECT BASELINE"; exit 2 ;;
esac
