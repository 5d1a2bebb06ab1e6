#!/bin/sh
# Plants, for the Windows suite under Wine, what only the host can make in
# a directory: FIFOs and Unix symbolic links. plant_host_objects.sh DIR
# makes DIR/outside (the links' targets, filled by the test) and one scene
# DIR/ROW-OP/{conf,drive} for each row of kHostRows and each operation of
# kOperations in tests/windows/planted_windows_test.cpp, in their order,
# DIR/configured with links in drive paths and DIR/links for the platform
# layer's calls.
# DIR/unused marks the scenes as not yet used.
set -e
rm -rf "$1"
mkdir -p "$1/outside/dir"
dir=$(cd "$1" && pwd)  # the links name their targets by absolute paths
out=$dir/outside
for op in 0 1 2 3 4; do
  row=0
  for what in fifo zero dir match secret lock temporary config; do
    scene=$dir/$row-$op
    mkdir -p "$scene/conf" "$scene/drive"
    case $what in
      fifo) mkfifo "$scene/drive/td_id" ;;
      zero) ln -s /dev/zero "$scene/drive/td_id" ;;
      dir) ln -s "$out/dir" "$scene/drive/td_id" ;;
      match) ln -s "$out/match" "$scene/drive/td_id" ;;
      secret) ln -s "$out/secret" "$scene/drive/td_id" ;;
      lock) ln -s "$out/secret" "$scene/conf/td_srv_lsu_tdlock" ;;
      temporary)
        for n in 00 01 02 03; do
          ln -s "$out/secret" "$scene/conf/.tdwrite-$n$n$n$n$n$n$n$n.tmp"
        done ;;
      config) ln -s "$out/config" "$scene/conf/td_srv_lsu" ;;
    esac
    row=$((row + 1))
  done
done
# Links that an administrator configured in drive paths: one within the
# path, one at its end.
mkdir -p "$dir/configured/media/usb1" "$dir/configured/media/usb2"
ln -s "$dir/configured/media" "$dir/configured/mnt"
ln -s "$dir/configured/media/usb2" "$dir/configured/usb2"
# Links for the platform layer's own calls.
mkdir -p "$dir/links"
ln -s "$out/match" "$dir/links/to_file"
ln -s "$out/dir" "$dir/links/to_dir"
ln -s "$out/nowhere" "$dir/links/to_nowhere"
: > "$dir/unused"
