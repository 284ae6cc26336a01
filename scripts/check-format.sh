#!/usr/bin/env bash
# check-format.sh: fails, naming the files, when a tracked C++ source differs from what
# clang-format makes of it with the repository's .clang-format. `clang-format -i FILE` mends one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
[ ${#files[@]} -eq 0 ] && exit 0
if out=$(clang-format --style=file --dry-run --Werror "${files[@]}" 2>&1); then
  echo "check-format: ${#files[@]} files clean"
  exit 0
fi
bad=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
echo "check-format: not clang-format clean (clang-format -i FILE mends one):" >&2
if [ -n "$bad" ]; then sed 's/^/  /' <<<"$bad" >&2; else echo "$out" >&2; fi
exit 1
