#!/usr/bin/env bash
# The example doors as an author builds them: the kit installed into a temporary
# prefix from the build directory (default build/), each compiled one both through
# pkg-config and through find_package, hello.py through ctypes; each run once on a
# pty, with a session from the command line, to its first screen and its exit.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export LD_LIBRARY_PATH=$prefix/lib
mkdir -p "$work/pc"

# pkg-config: the C++ doors in C++17 under both compilers, the C door in C99.
for cxx in g++ clang++; do
  for door in hello oneliners; do
    $cxx -std=c++17 -Wall -Wextra -Werror examples/$door.cpp -o "$work/pc/$door-$cxx" \
      $(pkg-config --cflags --libs vududa)
  done
done
for cc in gcc clang; do
  $cc -std=c99 -Wall -Wextra -Werror -pedantic examples/hello_c.c -o "$work/pc/hello_c-$cc" \
    $(pkg-config --cflags --libs vududa)
done
# find_package: the examples' own CMake project.
cmake -S examples -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cm" -j4 >/dev/null

run=scripts/pty_run.py
cd "$work"
for door in pc/hello-g++ pc/hello-clang++ cm/hello cm/hello_static; do
  $OLDPWD/$run --expect "Press any key" --send x -- "$door" --caller="Ann Example" --minutes=5
done
for door in pc/hello_c-gcc pc/hello_c-clang cm/hello_c; do
  $OLDPWD/$run --expect "Press any key" --send x -- "$door" --caller="Ann Example" --minutes=5
done
$OLDPWD/$run --expect "Press any key" --send x -- python3 "$OLDPWD/examples/hello.py" \
  --caller="Ann Example" --minutes=5
# oneliners: a line added, then seen by the next caller; each build on a wall of its own.
for door in pc/oneliners-g++ pc/oneliners-clang++ cm/oneliners; do
  rm -f oneliners.txt
  $OLDPWD/$run --expect "Your line" --send $'Hi from Ann\r' -- "$door" --caller=Ann
  $OLDPWD/$run --expect "Ann: Hi from Ann" --send $'\x1b' -- "$door" --caller=Bob
  grep -qx "Ann: Hi from Ann" oneliners.txt
done
# Without a drop file or --caller: the report, exit code 4, and no session run.
$OLDPWD/$run --expect "no session" --code 4 -- cm/hello
# A session that ends inside the C interface (no minutes left: the time limit at
# the first key) leaves the process by the kit's exit, with its log line.
ONELINERS_LOG= HELLO_C_LOG=$work/c.log \
  $OLDPWD/$run --expect "Press any key" --code 0 -- cm/hello_c --caller=Ann --minutes=0
grep -q "end: time limit, exit code 0" c.log
echo "examples: built against the installed kit and run"

# The kit as a subproject of an author's own CMake project: the kit's libraries
# only, none of this project's tests, install rules or packaging.
mkdir -p "$work/sub"
cat >"$work/sub/CMakeLists.txt" <<SUB
cmake_minimum_required(VERSION 3.20)
project(author_door LANGUAGES C CXX)
add_subdirectory("$OLDPWD" vududa)
add_executable(hello "$OLDPWD/examples/hello.cpp")
target_link_libraries(hello PRIVATE vududa::vududa_static)
SUB
cmake -S "$work/sub" -B "$work/sub/build" >/dev/null
cmake --build "$work/sub/build" -j8 --target hello >/dev/null
[[ ! -e $work/sub/build/CPackConfig.cmake && ! -e $work/sub/build/vududa/tests ]]
[[ $(cmake --install "$work/sub/build" --prefix "$work/sub/prefix" | grep -c Installing) == 0 ]]
"$OLDPWD/$run" --expect "Press any key" --send x -- "$work/sub/build/hello" --caller=Ann
echo "examples: the kit as a subproject"
