#!/usr/bin/env bash
# Regenerates the speech recordings of the demo conference: four synthetic
# voices (espeak-ng), each at its own rate and channel count, turned into the
# shipped files with sox.  Needs espeak-ng and sox (Debian packages of the
# same names); run it from anywhere:  bash data/make-recordings.sh
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name | voice | lead-in silence (s) | rate | channels | file type | text
voices=(
  "alice|en-us+f3|1.1|16000|1|wav|Good afternoon everyone. Can you all hear me?"
  "bob|en-gb+m3|1.8|8000|1|wav|Yes, loud and clear. Shall we begin?"
  "carol|en-us+f2|1.2|44100|2|flac|I have the figures from last week."
  "dave|en-gb-scotland+m1|1.0|48000|2|flac|Thank you. Let us start."
)
for entry in "${voices[@]}"; do
  IFS='|' read -r name voice lead rate channels type text <<<"$entry"
  espeak-ng -v "$voice" -s 155 -w "$tmp/$name.wav" "$text"
  out="$name-${rate}hz-$([ "$channels" = 1 ] && echo mono || echo stereo).$type"
  # Lead-in silence (at least the detector's one-second start-up), a short tail, the target rate; stereo voices sit a little
  # to one side (the right channel at 70 %).
  remix=()
  [ "$channels" = 2 ] && remix=(remix 1 1v0.7)
  sox "$tmp/$name.wav" -b 16 "$tmp/$name-shaped.wav" pad "$lead" 0.3 rate -v "$rate" "${remix[@]}"
  if [ "$type" = wav ]; then
    # A faint room noise under the mono voices, so that the detector has a
    # noise floor to learn in the second of lead-in (about -62 dBFS).
    sox -n -r "$rate" -b 16 -c 1 "$tmp/noise.wav" synth "$(soxi -D "$tmp/$name-shaped.wav")" whitenoise vol 0.0015
    sox -m -v 1 "$tmp/$name-shaped.wav" -v 1 "$tmp/noise.wav" -b 16 "$tmp/$name-mixed.wav"
    mv "$tmp/$name-mixed.wav" "$tmp/$name-shaped.wav"
  fi
  sox "$tmp/$name-shaped.wav" "$out"
  echo "$out: $(soxi -r "$out") Hz, $(soxi -c "$out") ch, $(soxi -d "$out"), $(stat -c %s "$out") bytes"
done
