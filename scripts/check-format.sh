#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format, changing nothing: every
# C++ file that git tracks in the product, interface, tools, stand-in, test,
# fuzz and benchmark folders (or only the files given) goes through
# clang-format 14 in --dry-run mode. Prints each file that departs from the
# style and exits 1 when there is one.
#
#   scripts/check-format.sh [FILE...]
#
# To see what would change in one file: clang-format-14 --dry-run FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
VADER_WITH_FORMAT=1 scripts/deps.sh

# Debian's clang-format-14 installs clang-format-14; "clang-format" is the
# default version's, used only when it is version 14.
format=$(command -v clang-format-14 || true)
if [[ -z "$format" ]] && clang-format --version 2>/dev/null | grep -q 'version 14\.'; then
  format=$(command -v clang-format)
fi
[[ -n "$format" ]] || { echo "clang-format 14 not found" >&2; exit 2; }

files=("$@")
if (( ${#files[@]} == 0 )); then
  mapfile -t files < <(git ls-files -- src include interfaces tools standins tests testing fuzz bench |
                         grep -E '\.(cpp|cc|h|hpp)$')
fi

drift=0
for f in "${files[@]}"; do
  if ! out=$("$format" --dry-run -Werror --ferror-limit=1 "$f" 2>&1); then
    if [[ "$out" != *"-Wclang-format-violations"* ]]; then
      # Not a departure from the style: a missing file, a broken .clang-format.
      echo "$out" >&2
      exit 2
    fi
    echo "$f"
    drift=$((drift + 1))
  fi
done
if (( drift )); then
  echo "$drift of ${#files[@]} files depart from .clang-format" >&2
  exit 1
fi
echo "all ${#files[@]} files follow .clang-format"
