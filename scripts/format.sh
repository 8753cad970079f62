#!/usr/bin/env bash
# Formats every C++ source of the tree with .clang-format (clang-format 14, as scripts/packages.txt
# installs; another version formats some constructs differently).
#   scripts/format.sh            rewrite the files in place
#   scripts/format.sh --check    change nothing; list the files that differ and exit 1 if any
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  -h | --help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "format: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac

FORMAT="$(command -v clang-format-14 || command -v clang-format || true)"
[[ -n "$FORMAT" ]] || { echo "format: clang-format is not installed (scripts/packages.txt lists it; ./run installs it)" >&2; exit 1; }

# Tracked sources only, so build folders and generated files are never touched.
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc')
((${#files[@]})) || { echo "format: no C++ sources found under $ROOT" >&2; exit 1; }

if ((check == 0)); then
  "$FORMAT" -i --style=file -- "${files[@]}"
  exit 0
fi
differ=()
for f in "${files[@]}"; do
  "$FORMAT" --style=file --dry-run --Werror -- "$f" >/dev/null 2>&1 || differ+=("$f")
done
if ((${#differ[@]})); then
  printf '%s\n' "${differ[@]}"
  echo "format: ${#differ[@]} of ${#files[@]} files differ from .clang-format; run scripts/format.sh" >&2
  exit 1
fi
echo "format: all ${#files[@]} files match .clang-format" >&2
