#!/usr/bin/env bash
# Builds the three Debian packages with CPack (preset "package") into
# build/package/debs/ and checks them as the CI's package test does:
# dependencies, copyright files, lintian (no error; the README lists the
# warnings left), and a consumer and a gatewayctl session in the unpacked tree.
#
#   libvaderavovoririz1_<version>-1_<arch>.deb
#   libvaderavovoririz-dev_<version>-1_<arch>.deb
#   vaderavovoririz-tools_<version>-1_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The changelog entry is dated with the commit's time, and CPack stamps the
# files with it too, so that one commit gives the same packages.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
cmake --preset package >/dev/null
cmake --build --preset package
cache() { sed -n "s/^$1:[A-Z]*=//p" build/package/CMakeCache.txt; }
tests/delivery/check_packages.sh build/package "$PWD" "$(cache CMAKE_CXX_COMPILER)" \
  "$(cache CMAKE_PROJECT_VERSION)" "$PWD/build/package/debs"
ls -l build/package/debs/*.deb
