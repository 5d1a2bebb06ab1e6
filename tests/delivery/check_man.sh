#!/usr/bin/env bash
# The man page renders with man -l without a warning from man or groff, and
# holds the sections an administrator looks for.
#   check_man.sh PAGE   (gatewayctl.1 or gatewayctl.1.gz)
set -euo pipefail
page=$1
command -v man >/dev/null || { echo "man is missing (Debian package man-db)"; exit 1; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings -l "$page" 2>"$err")
if [[ -s $err ]]; then
  echo "man -l $page warns:"; cat "$err"; exit 1
fi
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" FILES EXAMPLES; do
  grep -qx "$heading" <<<"$text" || { echo "no section $heading in $page"; exit 1; }
done
for needle in "td_local_cache_drives" "_tdlock" "td_id" "CloudProvider.xml" "Apache License"; do
  grep -q "$needle" <<<"$text" || { echo "$page does not mention $needle"; exit 1; }
done
echo "man page ok: $(wc -l <<<"$text") lines"
