#!/usr/bin/env bash
# Checks an installed tree that holds all three components (runtime, dev,
# tools) under PREFIX: where each file is, the versions, a consumer built
# with find_package and one built with pkg-config, each run, and a
# gatewayctl session through the installed plug-in and the private stand-in.
#
#   check_tree.sh PREFIX SOURCE_DIR CXX VERSION [CXXFLAGS]
#
# The host library is not part of the runtime or dev component: the
# consumers link and run with the tools component's stand-in on the linker's
# and loader's search paths, as a host machine has its own libstsapi.so.
set -euo pipefail
prefix=$(realpath "$1") source=$2 cxx=$3 version=$4 flags=${5:-}
major=${version%%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

lib=$prefix/lib
private=$lib/vaderavovoririz
for f in lib/libvaderavovoririz.so.$version include/vaderavovoririz/plugin.h \
         include/vaderavovoririz/tdconfig.h include/vaderavovoririz/status.h \
         include/vaderavovoririz/host.h include/vaderavovoririz/host_api.h \
         include/vaderavovoririz/blob_scan.h \
         lib/cmake/vaderavovoririz/vaderavovoririzConfig.cmake \
         lib/cmake/vaderavovoririz/vaderavovoririzConfigVersion.cmake \
         lib/pkgconfig/vaderavovoririz.pc bin/gatewayctl \
         lib/vaderavovoririz/libstsapi.so lib/vaderavovoririz/include/stsapi_standin.h \
         lib/vaderavovoririz/include/downstream.h share/man/man1/gatewayctl.1.gz \
         share/bash-completion/completions/gatewayctl \
         share/doc/vaderavovoririz-tools/gatewayctl.schema.json; do
  [[ -f $prefix/$f ]] || fail "missing $f"
done
[[ $(readlink "$lib/libvaderavovoririz.so") == libvaderavovoririz.so.$major ]] ||
  fail "libvaderavovoririz.so does not link to libvaderavovoririz.so.$major"
[[ $(readlink "$lib/libvaderavovoririz.so.$major") == libvaderavovoririz.so.$version ]] ||
  fail "libvaderavovoririz.so.$major does not link to libvaderavovoririz.so.$version"
dynamic=$(objdump -p "$lib/libvaderavovoririz.so.$version")
grep -Eq "SONAME +libvaderavovoririz\.so\.$major$" <<<"$dynamic" || fail "SONAME is not libvaderavovoririz.so.$major"
grep -Eq "NEEDED +libstsapi\.so$" <<<"$dynamic" || fail "the plug-in does not import libstsapi.so"
# The plug-in binds to the host's library, wherever the host has it.
! grep -Eq "R(UN)?PATH" <<<"$dynamic" || fail "the installed plug-in has a run path"

# The stand-in is only in the private directory.
stray=$(find "$prefix" \( -name 'libstsapi*' -o -name stsapi_standin.h -o -name downstream.h \) \
        -not -path "$private/*")
[[ -z $stray ]] || fail "stand-in files outside $private: $stray"

# A consumer with find_package, of exactly this version.
cmake -S "$source/tests/install/consumer" -B "$work/cmake" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$private" \
  -DVADER_EXPECTED_VERSION="$version" >"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
grep -q "vaderavovoririz $version, licence Apache-2.0" "$work/cmake.log" ||
  fail "the CMake package does not give version $version and its licence: $(cat "$work/cmake.log")"
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
out=$(LD_LIBRARY_PATH=$private "$work/cmake/consumer")
[[ $out == "0 radevovidoze, 2 entries" ]] || fail "find_package consumer printed: $out"

# A consumer with pkg-config.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig
unset PKG_CONFIG_PATH
[[ $(pkg-config --modversion vaderavovoririz) == "$version" ]] || fail "pkg-config version differs"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs vaderavovoririz)"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags "$source/tests/install/consumer/main.cpp" "${pc_flags[@]}" \
  -Wl,-rpath-link,"$private" -o "$work/pc-consumer"
out=$(LD_LIBRARY_PATH=$lib:$private "$work/pc-consumer")
[[ $out == "0 radevovidoze, 2 entries" ]] || fail "pkg-config consumer printed: $out"

# gatewayctl finds the stand-in through its run path and the plug-in beside
# it; the plug-in's host calls reach the stand-in.
out=$(env -u LD_LIBRARY_PATH "$prefix/bin/gatewayctl" session amazon_raw:bucket1 \
        --size 64KiB --chunk 16KiB) || fail "gatewayctl session failed: $out"
grep -qxF "host:    $private/libstsapi.so" <<<"$out" || fail "session host library: $out"
grep -qxF "plug-in: $lib/libvaderavovoririz.so" <<<"$out" || fail "session plug-in: $out"
grep -q "^compare: 65536 bytes read back equal" <<<"$out" || fail "session: $out"
grep -q "^terminate: 0 success" <<<"$out" || fail "session: $out"
echo "tree ok: $prefix"
