#!/usr/bin/env bash
# Builds the shared object a second time, from a copy of the sources in
# another directory into another build directory, with the same compiler and
# flags as BUILD_DIR, and checks that it is byte for byte the one in
# BUILD_DIR: no path of the build machine, time or order of the build is in it.
#
#   check_reproducible.sh BUILD_DIR SOURCE_DIR CXX BUILD_TYPE "CXXFLAGS" "LDFLAGS"
set -euo pipefail
build=$1 source=$2 cxx=$3 type=$4 cxxflags=$5 ldflags=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Paths of another length than the first build's, so that nothing that
# depends on them lines up by chance.
copy=$work/a-second-checkout/of/vaderavovoririz
mkdir -p "$copy"
# What the shared object is built from.
(cd "$source" && tar -cf - CMakeLists.txt LICENSE cmake include interfaces packaging src standins) |
  tar -C "$copy" -xf -
cmake -S "$copy" -B "$work/b" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DVADER_BUILD_TESTS=OFF -DVADER_BUILD_TOOLS=OFF >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/b" --target vaderavovoririz --parallel "${VADER_JOBS:-4}" >"$work/build.log" ||
  { cat "$work/build.log"; exit 1; }
first=$(readlink -f "$build/libvaderavovoririz.so")
second=$(readlink -f "$work/b/libvaderavovoririz.so")
if ! cmp "$first" "$second"; then
  echo "the shared objects of $build and of a second build differ"
  for path in "$source" "$build" "$copy" "$work/b"; do
    grep -c -F -a "$path" "$second" "$first" | grep -v ":0$" | sed "s|^|mentions $path: |" || true
  done
  exit 1
fi
echo "reproducible: $(basename "$first"), $(stat -c %s "$first") bytes, $(sha256sum "$first" | cut -c1-16)"
