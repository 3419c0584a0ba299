#!/usr/bin/env bash
# Runs the door in a local demo session on this terminal: drop files for a local
# caller on node 1 in build/demo, the door's screen file beside its data file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target qorreq qorreq-dropfile >/dev/null
demo=build/demo
mkdir -p "$demo/pcexpress"
build/qorreq-dropfile make pcexpress "$demo/pcexpress" --node=1 >/dev/null
cp "door/QOR!REQ.ANS" "$demo/"
cd "$demo"
PCEXPRESS="$PWD/pcexpress" exec ../qorreq -N1 "$@"
