#!/usr/bin/env bash
# Installs the Debian packages the build and the test matrix need, when they
# are missing.  Needs root (or does nothing but report what is missing).
#   scripts/install-deps.sh            everything the test matrix needs
#   scripts/install-deps.sh PKG...     only these packages
set -euo pipefail
if [ $# -gt 0 ]; then
  packages=("$@")
else
  packages=(cmake make g++ g++-multilib clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
    valgrind libc6-dbg:i386 pkg-config binutils clang-format libspeexdsp-dev libsoxr-dev libsamplerate0-dev libsndfile1-dev libebur128-dev python3
    qemu-user libbenchmark-dev:i386 libspeexdsp1:i386 libsoxr0:i386 libsamplerate0:i386)
fi
missing=()
for p in "${packages[@]}"; do
  # dpkg-query -W, not dpkg -s: a package installed for two architectures
  # (amd64 and i386) is ambiguous to dpkg -s, and would look missing.
  dpkg-query -W -f='${db:Status-Abbrev}\n' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "$(basename "$0"): missing packages (install them as root): ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Packages of the i386 architecture (valgrind's symbols for -m32 programs).
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
