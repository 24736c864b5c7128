#!/usr/bin/env bash
# 32-bit Windows: audproc.dll and every test cross-built with mingw-w64 (i686,
# posix threads, static runtime) and run under Wine, headless.  Installs the
# cross compiler and Wine when they are missing (as root).
source "$(dirname "$0")/../lib.sh"

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686)
{ dpkg -s wine32:i386 >/dev/null 2>&1 && command -v wine >/dev/null; } || need+=(wine wine32:i386)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (install them as root): ${need[*]}" >&2
    exit 1
  fi
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# A fresh 32-bit Wine prefix for every run, removed afterwards.  One wine
# server is kept running for the whole run: without it every test program
# waits seconds for a server to start and to linger out.
wine_dir=$(mktemp -d)
export WINEPREFIX=$wine_dir/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$wine_dir"
}
trap stop_wine EXIT

audproc_configure windows -DCMAKE_TOOLCHAIN_FILE="$AUDPROC_ROOT/cmake/toolchain-i686-mingw.cmake" \
  -DAUDPROC_BUILD_BENCH=OFF
audproc_build windows

mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
audproc_ctest windows --timeout 600
