#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
          libpugixml-dev libcli11-dev nlohmann-json3-dev)
# What ships and its checks: the Debian packages (CPack runs dpkg-shlibdeps
# and file), lintian, the ABI gate (abidw, abidiff), the consumers'
# pkg-config, the man page (man -l) and the bash completion.
packages+=(dpkg-dev file lintian abigail-tools pkg-config man-db groff-base bash-completion)
# strace: a test watches the POSIX backend's flushes through it.
packages+=(strace)
if [[ "${VADER_WITH_CLANG:-0}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
# The format check (scripts/check-format.sh): clang-format is a package of
# its own.
if [[ "${VADER_WITH_FORMAT:-0}" == 1 ]]; then
  packages+=(clang-format-14)
fi
# The Windows build: the mingw-w64 cross compiler and Wine to run its tests.
if [[ "${VADER_WITH_WINDOWS:-0}" == 1 ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if (( ${#missing[@]} )); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) == 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
