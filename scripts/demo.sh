#!/bin/bash
# The demonstration run of scripts/run.sh (see there).
set -euo pipefail
builddir=$1
work=$QRN_ROOT/demo
mkdir -p "$work"
echo "== QRN media demo under $QRN_ROOT"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 5 sine 440 sine 660 gain -6
lame --quiet -b 192 "$work/tone.wav" "$work/tone.mp3"
echo "== decoding $work/tone.mp3 with the own MPEG audio decoder"
"$builddir/bin/mpegdecode" "$work/tone.mp3" "$work/tone.pcm"
sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/tone.pcm" "$work/decoded.wav"
echo "== decoded:"
soxi "$work/decoded.wav"
sox "$work/decoded.wav" -n stat 2>&1 | head -8
