#!/usr/bin/env bash
# Installs the Debian packages a build needs, when run as root; otherwise names
# the missing ones. "door" is what the door alone needs (-DQOR_TESTS=OFF);
# "test" (the default) adds what the tests and benchmarks need (clang and python3:
# the public headers and the example doors are built and run under both compilers);
# "deb" adds what building and checking the Debian packages needs (scripts/deb.sh).
set -euo pipefail
door=(cmake g++ make pkg-config libncurses-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev libfaketime faketime tmux clang python3 mandoc systemd)
deb=(build-essential debhelper dpkg-dev fakeroot lintian git python3)
case "${1:-test}" in
  door) packages=("${door[@]}") ;;
  test) packages=("${door[@]}" "${test[@]}") ;;
  deb) packages=("${door[@]}" "${deb[@]}") ;;
  *)
    echo "usage: $0 [door|test|deb]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
