#!/usr/bin/env bash
# The Debian packages as a fresh clone of the committed tree builds them
# (dpkg-buildpackage -us -uc -b), checked with lintian (no error, no warning),
# then installed into a dpkg root of their own (the host's libraries serve them)
# and the installed door and an example door built against the installed kit
# run once each. The packages are left in the directory given (default
# build/deb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh deb
out=$(realpath -m "${1:-build/deb}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q . "$work/src"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b \
  >"$work/build.log" 2>&1) || {
  tail -50 "$work/build.log" >&2
  exit 1
}
changes=$(ls "$work"/qorreq_*.changes)
lintian --fail-on error,warning --display-info --pedantic "$changes"
mkdir -p "$out"
rm -f "$out"/*.deb
cp "$work"/*.deb "$out"/
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Each package holds its own part and no other's: the programs, pages and screens
# in qorreq, the shared library in libvududa2, the rest of the kit in libvududa-dev.
contents() { dpkg-deb -c "$out/$1"_*_*.deb | awk '{ print substr($6, 2) }'; }
expect() { # package, then "file" to be there or "!pattern" to be absent
  local package=$1 listing
  shift
  listing=$(contents "$package")
  for want in "$@"; do
    if [[ $want == !* ]]; then
      ! grep -q -- "${want#!}" <<<"$listing" || { echo "deb: $package holds ${want#!}" >&2; exit 1; }
    else
      grep -qx -- "$want" <<<"$listing" || { echo "deb: $package lacks $want" >&2; exit 1; }
    fi
  done
}
lib=/usr/lib/$multiarch
expect qorreq /usr/bin/qorreq /usr/bin/qorreq-admin /usr/bin/qorreq-dropfile \
  /usr/bin/qorreq-monitor /usr/share/man/man1/qorreq.1.gz /usr/share/qorreq/QOR!REQ.ANS \
  '!/usr/include' '!libvududa'
expect libvududa2 "$lib/libvududa.so.2.67.0" "$lib/libvududa.so.2" \
  '!/usr/include' '!/usr/bin' '!libvududa.so$' '!\.a$'
expect libvududa-dev /usr/include/vududa/vududa.hpp /usr/include/vududa/vududa.h \
  /usr/include/vududa/version.h "$lib/libvududa.a" "$lib/libvududa.so" \
  "$lib/pkgconfig/vududa.pc" "$lib/cmake/vududa/vududaConfig.cmake" \
  '!/usr/bin' '!libvududa.so.2'

# An empty dpkg database in the root: the packages' dependencies are the host's.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless -i \
  "$out"/qorreq_*.deb "$out"/libvududa2_*.deb "$out"/libvududa-dev_*.deb >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log" >&2
  exit 1
}
lib=$root/usr/lib/$multiarch
"$root/usr/bin/qorreq" --version
test -f "$root/usr/share/man/man1/qorreq.1.gz"
run=$PWD/scripts/pty_run.py
cd "$work"
# The door on a pty with a command-line session, over its installed screens, to
# its menu and out by Q.
mkdir board
cp "$root"/usr/share/qorreq/*.ANS board/
(cd board && LD_LIBRARY_PATH=$lib "$run" --expect "Cmnd: [ ]" --send q -- \
  "$root/usr/bin/qorreq" --caller="Ann Example" --minutes=5 >/dev/null)
# An example door through the installed pkg-config file and CMake package.
examples=$root/usr/share/doc/vududa/examples
export PKG_CONFIG_PATH=$lib/pkgconfig LD_LIBRARY_PATH=$lib
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -Wall -Wextra -Werror "$examples/hello.cpp" -o hello \
  $(pkg-config --cflags --libs vududa)
cmake -S "$examples" -B cm -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build cm -j4 >/dev/null
for door in ./hello cm/hello; do
  "$run" --expect "Press any key" --send x -- "$door" --caller="Ann Example" --minutes=5 >/dev/null
done
echo "deb: packages built, lintian clean, installed and run; in $out"
