#!/usr/bin/env bash
# Runs the door in a local demo session on this terminal: drop files for a local
# caller on node 1 in build/demo, the door's screen files beside its data file.
# Builds the door alone (no test packages) in build-door unless build exists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh door
build=build
if [ ! -f build/CMakeCache.txt ]; then
  build=build-door
  cmake -S . -B "$build" -DQOR_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target qorreq qorreq-dropfile >/dev/null
demo=$build/demo
mkdir -p "$demo/pcexpress"
"$build/qorreq-dropfile" make pcexpress "$demo/pcexpress" --node=1 >/dev/null
cp "door/QOR!REQ.ANS" door/screens/*.ANS "$demo/"
cd "$demo"
PCEXPRESS="$PWD/pcexpress" exec ../qorreq -N1 "$@"
