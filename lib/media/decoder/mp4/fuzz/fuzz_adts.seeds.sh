#!/bin/bash
# Seeds for the ADTS search: a short ADTS file made by ffmpeg.
set -e
out=$1
tmp=$(mktemp -d)
sox -n -r 8000 -c 1 "$tmp/a.wav" synth 0.2 sine 440
ffmpeg -v quiet -y -i "$tmp/a.wav" -c:a aac -f adts "$out/seed.aac"
rm -rf "$tmp"
