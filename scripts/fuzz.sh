#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build-fuzz and
# runs each for SECONDS (default 25) on a scratch copy of its seeds. Without a
# clang new enough for this standard library (15 or later), says so and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
cxx=${QOR_FUZZ_CXX:-}
if [ -z "$cxx" ]; then
  for v in 19 18 17 16 15; do
    if command -v "clang++-$v" >/dev/null; then cxx=clang++-$v; break; fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz: no clang++ 15 or later found (apt-get install clang-19 libclang-rt-19-dev); skipped"
  exit 0
fi
cc=${cxx/clang++/clang}
CC=$cc CXX=$cxx cmake -S . -B build-fuzz -DQOR_FUZZ=ON -DQOR_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for bin in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$bin")
  name=${name#fuzz_}
  mkdir -p "$scratch/$name"
  cp fuzz/corpus/"$name"/* "$scratch/$name/" 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  (cd "$scratch" && "$OLDPWD/$bin" -dict="$OLDPWD/fuzz/kit.dict" -max_len=20000 \
    -max_total_time="$seconds" -print_final_stats=1 "$scratch/$name" 2>&1 |
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|ERROR|fuzz finding|SUMMARY') || true
  # A finding leaves its input behind as crash-*, leak-* or timeout-*.
  if ls "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* >/dev/null 2>&1; then
    mkdir -p build-fuzz/findings && cp "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* \
      build-fuzz/findings/ 2>/dev/null || true
    echo "fuzz: $name found a fault; its input is in build-fuzz/findings/" >&2
    exit 1
  fi
done
