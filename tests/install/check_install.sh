#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a consumer against it.
# A third argument holds compiler flags the consumer needs to link against
# this build (the sanitizers of a sanitized build).
set -euo pipefail
build=$1 source=$2 flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in lib/libvaderavovoririz.so lib/libstsapi.so bin/gatewayctl include/vaderavovoririz/plugin.h \
         include/vaderavovoririz/tdconfig.h lib/cmake/vaderavovoririz/vaderavovoririzConfig.cmake; do
  [[ -e "$work/prefix/$f" ]] || { echo "missing $f"; exit 1; }
done
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
out=$("$work/consumer/consumer")
[[ "$out" == "0 radevovidoze" ]] || { echo "consumer printed: $out"; exit 1; }
"$work/prefix/bin/gatewayctl" expand amazon_raw:b >/dev/null
echo "install ok"
