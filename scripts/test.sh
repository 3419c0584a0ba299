#!/usr/bin/env bash
# Builds everything and runs the whole test suite. QOR_WERROR=ON makes compiler
# warnings errors (as CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build -DQOR_WERROR="${QOR_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
