#!/usr/bin/env bash
# Runs the sequence fuzzer (tests/sequence/sequence.cpp) with one seed for a
# number of calls in every build tree under $AUDPROC_BUILD_ROOT that has it,
# all at once, and compares their digests line by line.
#   scripts/sequence.sh SEED CALLS      e.g. scripts/sequence.sh 0x1234 5000000
# Build the trees first, for instance with scripts/test.sh 10 20 50 55.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${AUDPROC_BUILD_ROOT:-$root/build}
seed=${1:?usage: scripts/sequence.sh SEED CALLS}
calls=${2:?usage: scripts/sequence.sh SEED CALLS}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
names=()
for program in "$build"/*/tests/sequence/api_sequence; do
  [ -x "$program" ] || continue
  name=$(basename "$(dirname "$(dirname "$(dirname "$program")")")")
  names+=("$name")
  ("$program" --seed "$seed" --calls "$calls" >"$out/$name.txt" 2>&1; echo $? >"$out/$name.rc") &
done
wait
[ ${#names[@]} -gt 0 ] || { echo "no build tree under $build has tests/sequence/api_sequence" >&2; exit 1; }
status=0
first=${names[0]}
for name in "${names[@]}"; do
  rc=$(cat "$out/$name.rc")
  if [ "$rc" -ne 0 ]; then
    echo "$name: api_sequence failed with status $rc after $(wc -l <"$out/$name.txt") digests"
    tail -n 3 "$out/$name.txt"
    status=1
  elif ! cmp -s "$out/$first.txt" "$out/$name.txt"; then
    at=$(diff "$out/$first.txt" "$out/$name.txt" | sed -n '2s/^< \([0-9]*\).*/\1/p' || true)
    echo "$name differs from $first in the digest after call $at"
    status=1
  fi
done
[ $status -eq 0 ] && echo "seed $seed, $calls calls: ${names[*]} agree ($(tail -n 1 "$out/$first.txt"))"
exit $status
