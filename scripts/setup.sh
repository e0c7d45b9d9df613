#!/usr/bin/env bash
# Installs everything brindle needs on a Debian 12 machine, as root. Safe to run again:
# it skips what is already there and fails loudly when a package cannot be had.
set -euo pipefail

packages=(
  g++-multilib            # g++ -m32 and the 32-bit C/C++ runtimes
  cmake
  make
  libffi-dev:i386
  libgtest-dev:i386
  libgmock-dev:i386
  libbenchmark-dev:i386
  python3                 # the legacy-protocol test server
  python3-bson
  python3-bson-ext        # the C extension of python3-bson
  python3-pymongo
  clang-14                # the fuzz build (scripts/fuzz.sh): clang++-14 -m32
  libclang-rt-14-dev      # its i386 libFuzzer, AddressSanitizer and UBSan runtimes
  llvm-14                 # llvm-symbolizer, for the sanitizers' stack traces
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  dpkg --add-architecture i386
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q || { echo "setup: apt-get update failed" >&2; exit 1; }
apt-get install -y -q --no-install-recommends "${missing[@]}" || {
  echo "setup: could not install: ${missing[*]}" >&2
  exit 1
}
echo "setup: done"
