#!/usr/bin/env bash
# Makes the three Debian packages of a build with CPack into a scratch
# directory and checks them: names, versions and dependencies, that no file of
# the runtime or dev package is a stand-in, the copyright files, lintian (no
# error), and then, unpacked into a scratch root with dpkg-deb -x, the whole
# tree (tests/install/check_tree.sh: consumers with find_package and
# pkg-config, gatewayctl session).
#
#   check_packages.sh BUILD_DIR SOURCE_DIR CXX VERSION [OUT_DIR]
#
# With OUT_DIR the packages are made there and kept (scripts/package.sh).
set -euo pipefail
build=$1 source=$2 cxx=$3 version=$4 out=${5:-}
major=${version%%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
[[ -n $out ]] || out=$work/packages
mkdir -p "$out"

rm -f "$out"/*.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
rm -rf "$out/_CPack_Packages"

arch=$(dpkg --print-architecture)
release=$version-1
runtime=$out/libvaderavovoririz${major}_${release}_$arch.deb
dev=$out/libvaderavovoririz-dev_${release}_$arch.deb
tools=$out/vaderavovoririz-tools_${release}_$arch.deb
for deb in "$runtime" "$dev" "$tools"; do
  [[ -f $deb ]] || fail "missing $(basename "$deb"); made: $(ls "$out")"
  [[ $(dpkg-deb -f "$deb" Version) == "$release" ]] || fail "$deb: version is not $release"
done

# Dependencies: the library ones from dpkg-shlibdeps, and the packages of the
# same version.
depends() { dpkg-deb -f "$1" Depends; }
grep -q "libc6" <<<"$(depends "$runtime")" || fail "runtime: no computed dependencies: $(depends "$runtime")"
grep -q "libstdc++6" <<<"$(depends "$runtime")" || fail "runtime: $(depends "$runtime")"
grep -qF "libvaderavovoririz$major (= $release)" <<<"$(depends "$dev")" || fail "dev: $(depends "$dev")"
grep -qF "libvaderavovoririz$major (= $release)" <<<"$(depends "$tools")" || fail "tools: $(depends "$tools")"
grep -q "libc6" <<<"$(depends "$tools")" || fail "tools: no computed dependencies: $(depends "$tools")"
# (Lists are read whole before they are searched: grep -q would end the
# pipe early.)
control=$(dpkg-deb --ctrl-tarfile "$runtime" | tar -t)
grep -q '^./shlibs$' <<<"$control" || fail "runtime: no shlibs file"

# No stand-in outside the tools package, and there only in the private directory.
for deb in "$runtime" "$dev"; do
  files=$(dpkg-deb -c "$deb" | awk '{print $6}')
  stray=$(grep -E '/(libstsapi[^/]*|stsapi_standin\.h|downstream\.h)$' <<<"$files" || true)
  [[ -z $stray ]] || fail "$(basename "$deb") holds stand-in files: $stray"
done
files=$(dpkg-deb -c "$tools" | awk '{print $6}')
grep -qx '\./usr/lib/vaderavovoririz/libstsapi\.so' <<<"$files" || fail "tools: no private stand-in"

# Each package's copyright names the licence.
for deb in "$runtime" "$dev" "$tools"; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/copyright" >"$work/copyright" ||
    fail "$name: no copyright file"
  grep -q "Apache License, Version 2.0" "$work/copyright" || fail "$name: copyright names no licence"
done

# lintian: no error. Its warnings are listed in the README.
command -v lintian >/dev/null || fail "lintian is missing (Debian package lintian)"
lintian --fail-on error --tag-display-limit 0 "$runtime" "$dev" "$tools" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors"; }
sed 's/^/lintian: /' "$work/lintian.log"

# The packages' tree, as installed.
root=$work/root
for deb in "$runtime" "$dev" "$tools"; do dpkg-deb -x "$deb" "$root"; done
"$source/tests/install/check_tree.sh" "$root/usr" "$source" "$cxx" "$version"
echo "packages ok: $(cd "$out" && ls ./*.deb | tr '\n' ' ')"
