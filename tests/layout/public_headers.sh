#!/usr/bin/env bash
# Each public header compiled alone, with only a copy of include/ on the path, away
# from the tree (so a private header it includes cannot be found, not even by a
# relative path): the C++ ones as C++17 and C++20 under g++ and clang++, the C ones
# also as C99 under gcc and clang. Any warning fails, and so does any include of a
# private directory or out of include/ by "..".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/include" "$work/include"
status=0
check() {  # compiler, flags..., header
  local header=${*: -1}
  # Twice, for the include guard; a declaration, as C wants one in every file.
  printf '#include <vududa/%s>\n#include <vududa/%s>\nint header_check;\n' "$header" \
    "$header" >"$work/t.src"
  if ! "${@:1:$#-1}" -Wall -Wextra -Werror -pedantic -I"$work/include" -fsyntax-only "$work/t.src" \
      2>"$work/err"; then
    echo "FAILED: ${*:1:$#-1} <vududa/$header>"
    cat "$work/err"
    status=1
  fi
}
cd "$work/include/vududa"
for header in *; do
  if grep -nE '#\s*include\s*[<"]((kit|door|tools|tests)/|[^>"]*\.\./)' "$header"; then
    echo "FAILED: $header includes a private header"
    status=1
  fi
  for cxx in g++ clang++; do
    for std in c++17 c++20; do check "$cxx" -x c++ -std="$std" "$header"; done
  done
  if [[ $header == *.h ]]; then
    for cc in gcc clang; do check "$cc" -x c -std=c99 "$header"; done
  fi
done
[[ $status == 0 ]] && echo "public headers: each compiles alone"
exit $status
