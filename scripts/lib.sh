# Shared by the stages of scripts/test.sh.  A stage calls
#   audproc_build_and_test NAME [cmake arguments...]
# which configures the tree into $AUDPROC_BUILD_ROOT/NAME, builds it and runs
# its tests with CTest.
set -euo pipefail
AUDPROC_ROOT=${AUDPROC_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
AUDPROC_BUILD_ROOT=${AUDPROC_BUILD_ROOT:-$AUDPROC_ROOT/build}
AUDPROC_JOBS=${AUDPROC_JOBS:-$(nproc)}

audproc_configure() {
  local name=$1; shift
  cmake -S "$AUDPROC_ROOT" -B "$AUDPROC_BUILD_ROOT/$name" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

audproc_build() {
  local name=$1
  cmake --build "$AUDPROC_BUILD_ROOT/$name" -j"$AUDPROC_JOBS" -- --no-print-directory >"$AUDPROC_BUILD_ROOT/$name.build.log" 2>&1 \
    || { tail -n 60 "$AUDPROC_BUILD_ROOT/$name.build.log"; return 1; }
}

audproc_ctest() {
  local name=$1; shift
  (cd "$AUDPROC_BUILD_ROOT/$name" && ctest --output-on-failure -j"$AUDPROC_JOBS" "$@")
}

audproc_build_and_test() {
  local name=$1; shift
  audproc_configure "$name" "$@"
  audproc_build "$name"
  audproc_ctest "$name"
}
