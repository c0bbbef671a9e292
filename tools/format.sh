#!/usr/bin/env bash
# format.sh [--check]: formats the tree's C++ files (*.cpp, *.hpp, *.h in the
# source folders, never build/) with the tree's own .clang-format.
#   tools/format.sh           rewrites the files that differ
#   tools/format.sh --check   changes nothing: lists the files that differ
#                             and exits 1 when any does
# CLANG_FORMAT names the formatter (clang-format by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=0
case "${1:-}" in
  '') ;;
  --check) check=1 ;;
  -h | --help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "format: unknown argument $1 (only --check)" >&2; exit 2 ;;
esac

clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || { echo "format: no $clang_format (tools/setup.sh installs clang-format)" >&2; exit 2; }
[ -f .clang-format ] || { echo "format: no .clang-format at the top of the tree" >&2; exit 2; }

folders=()
for d in app base download engine framework replacer res tests ui bench tools; do
  [ -d "$d" ] && folders+=("$d")
done
[ ${#folders[@]} -gt 0 ] || { echo "format: no source folder found" >&2; exit 2; }

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  find "${folders[@]}" -path '*/build' -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
    sort -z)
[ ${#files[@]} -gt 0 ] || { echo "format: no C++ file found" >&2; exit 0; }

if [ "$check" = 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$clang_format" -i --style=file
  exit 0
fi

# A file differs when the formatter's output is not the file itself.
differ=0
for f in "${files[@]}"; do
  if ! "$clang_format" --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    differ=$((differ + 1))
  fi
done
if [ "$differ" -gt 0 ]; then
  echo "format: $differ of ${#files[@]} files differ from .clang-format (tools/format.sh rewrites them)" >&2
  exit 1
fi
echo "format: all ${#files[@]} files follow .clang-format" >&2
