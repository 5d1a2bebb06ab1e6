#!/usr/bin/env bash
# Installs the build into a scratch prefix: first the default install
# (runtime and dev), which must hold neither the stand-in host library nor
# gatewayctl, then the tools component; check_tree.sh checks the result.
#
#   check_install.sh BUILD_DIR SOURCE_DIR CXX VERSION [CXXFLAGS]
#
# CXXFLAGS are what a consumer needs to link against this build (the
# sanitizers of a sanitized build).
set -euo pipefail
build=$1 source=$2 cxx=$3 version=$4 flags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
stray=$(find "$prefix" \( -name 'libstsapi*' -o -name stsapi_standin.h -o -name downstream.h \
        -o -name gatewayctl -o -name 'gatewayctl.*' -o -name vaderavovoririz-tools \))
if [[ -n $stray ]]; then
  echo "the default install holds files of the tools component: $stray"
  exit 1
fi
[[ -e $prefix/lib/libvaderavovoririz.so ]] || { echo "the default install has no plug-in"; exit 1; }
cmake --install "$build" --prefix "$prefix" --component tools >/dev/null
"$source/tests/install/check_tree.sh" "$prefix" "$source" "$cxx" "$version" "$flags"
echo "install ok"
