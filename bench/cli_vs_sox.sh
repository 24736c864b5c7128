#!/usr/bin/env bash
# The audproc command line beside sox on the same work, with hyperfine:
#   bash bench/cli_vs_sox.sh AUDPROC [MINUTES]
# Ten minutes (or MINUTES) of generated sound at 48 kHz stereo, 44.1 kHz stereo
# and 16 kHz mono, eight 16 kHz voices; prints hyperfine's table per task and
# the largest resident memory of each audproc run (GNU time).  sox converts
# at its very high quality (rate -v), as audproc's libsoxr stages do.
set -euo pipefail
audproc=$(realpath "$1") minutes=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
wavtool=${AUDPROC_WAVTOOL:-$(dirname "$audproc")/../../tests/cli_wavtool}
"$wavtool" gen s48.wav 48000 2 $((minutes * 60 * 48000)) 3
"$wavtool" gen s44.wav 44100 2 $((minutes * 60 * 44100)) 4
"$wavtool" gen m16.wav 16000 1 $((minutes * 60 * 16000)) 5
for k in 1 2 3 4 5 6 7 8; do "$wavtool" gen "p$k.wav" 16000 1 $((minutes * 60 * 16000)) "$k" 4000; done
bench() {
  hyperfine -N -w 1 -r "${AUDPROC_RUNS:-5}" --style none --export-markdown table.md "$@" >/dev/null
  tail -n +3 table.md
}
echo "## $minutes minutes of sound, $(nproc) cores"
echo "| command | mean [ms] | min [ms] | max [ms] | relative |"
echo "|:---|---:|---:|---:|---:|"
bench -n "audproc convert 48k stereo -> 16k mono" "$audproc convert s48.wav a.wav --rate 16000 --channels 1 --quiet" \
      -n "sox rate -v 48k stereo -> 16k mono" "sox s48.wav -c 1 b.wav rate -v 16000"
bench -n "audproc convert 44.1k stereo -> 16k mono" "$audproc convert s44.wav a.wav --rate 16000 --channels 1 --quiet" \
      -n "sox rate -v 44.1k stereo -> 16k mono" "sox s44.wav -c 1 b.wav rate -v 16000"
bench -n "audproc convert 16k mono -> 44.1k (libsoxr)" "$audproc convert m16.wav a.wav --rate 44100 --quiet" \
      -n "sox rate -v 16k mono -> 44.1k" "sox m16.wav b.wav rate -v 44100"
bench -n "audproc convert 16k mono -> FLAC" "$audproc convert m16.wav a.flac --quiet" -n "sox 16k mono -> FLAC" "sox m16.wav b.flac"
bench -n "audproc level 48k stereo" "$audproc level s48.wav --quiet" \
      -n "audproc level --no-loudness 48k stereo" "$audproc level s48.wav --no-loudness --quiet" \
      -n "sox stats 48k stereo" "sox s48.wav -n stats"
bench -n "audproc vad 16k mono" "$audproc vad m16.wav --quiet" -n "sox silence 16k mono (trims by level: lighter work)" "sox m16.wav b.wav silence 1 0.1 1%"
bench -n "audproc mix 8 x 16k (total and 8 mix-minus)" "$audproc mix m p1.wav p2.wav p3.wav p4.wav p5.wav p6.wav p7.wav p8.wav --quiet" \
      -n "sox -m 8 x 16k (the total only)" "sox -m p1.wav p2.wav p3.wav p4.wav p5.wav p6.wav p7.wav p8.wav b.wav"
echo
echo "| audproc run | largest resident memory, MB |"
echo "|:---|---:|"
for run in "convert s48.wav a.wav --rate 16000 --channels 1" "convert m16.wav a.wav --rate 44100" "level s48.wav" \
           "vad m16.wav" "mix m p1.wav p2.wav p3.wav p4.wav p5.wav p6.wav p7.wav p8.wav"; do
  # shellcheck disable=SC2086
  kb=$( { /usr/bin/time -f %M "$audproc" $run --quiet >/dev/null; } 2>&1 | tail -n 1)
  printf '| audproc %s | %.1f |\n' "$run" "$(echo "$kb / 1024" | bc -l)"
done
