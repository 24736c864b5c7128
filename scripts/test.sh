#!/usr/bin/env bash
# Builds and runs every test of the project, in every configuration the
# library ships for: one stage per file in scripts/stages/, in name order.
#   scripts/test.sh              all stages
#   scripts/test.sh 10 30        only the stages whose names start with 10 or 30
# Build trees go to ./build/<stage> (AUDPROC_BUILD_ROOT to change).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export AUDPROC_ROOT=$root
export AUDPROC_BUILD_ROOT=${AUDPROC_BUILD_ROOT:-$root/build}
mkdir -p "$AUDPROC_BUILD_ROOT"

bash "$root/scripts/install-deps.sh" || exit 1

selected=("$@")
passed=0 failed=0 stages_failed=()
for stage in "$root"/scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  if [ ${#selected[@]} -gt 0 ]; then
    keep=0
    for s in "${selected[@]}"; do [[ $name == "$s"* ]] && keep=1; done
    [ $keep -eq 1 ] || continue
  fi
  echo "=== stage $name"
  log="$AUDPROC_BUILD_ROOT/stage-$name.log"
  start=$SECONDS
  bash "$stage" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # Count the tests CTest ran in this stage (a stage may run CTest more than once).
  stage_bad=0 counted=0
  while read -r line; do
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad)); failed=$((failed + bad)); stage_bad=$((stage_bad + bad)); counted=1
  done < <(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" || true)
  if [ "$rc" -ne 0 ]; then
    stages_failed+=("$name")
    [ "$counted" -eq 1 ] && [ "$stage_bad" -gt 0 ] || failed=$((failed + 1))
  fi
  echo "=== stage $name: $([ "$rc" -eq 0 ] && echo ok || echo FAILED) in $((SECONDS - start)) s"
done

if [ ${#stages_failed[@]} -gt 0 ]; then
  echo "failed stages: ${stages_failed[*]}"
fi
echo "tests: $passed passed, $failed failed"
[ ${#stages_failed[@]} -eq 0 ]
