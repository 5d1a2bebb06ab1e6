#!/bin/sh
# Runs a cross-built Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARG...]
# PREFIX is the build's own 64-bit Wine prefix. The first program to need it
# makes it; programs started meanwhile wait for it. Wine's diagnostics are
# off unless WINEDEBUG is set.
set -e
case $1 in
  /*) WINEPREFIX=$1 ;;
  *) WINEPREFIX=$PWD/$1 ;;  # Wine wants an absolute path
esac
shift
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration, menus or Mono/Gecko prompts in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
wine=wine
command -v wine >/dev/null 2>&1 || wine=wine64

ready="$WINEPREFIX/.vader-prefix-ready"
make_prefix() {
  if [ ! -e "$ready" ]; then
    "$wine" wineboot --init
    touch "$ready"
  fi
}
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  if command -v flock >/dev/null 2>&1; then
    (
      flock 9
      make_prefix
    ) 9>"$WINEPREFIX.lock"
  else
    make_prefix
  fi
fi
exec "$wine" "$@"
