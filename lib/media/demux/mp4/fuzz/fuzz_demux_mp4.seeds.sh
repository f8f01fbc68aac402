#!/bin/bash
# Seeds for the MP4 reader: a short tagged M4A with a cover, made by ffmpeg.
set -e
out=$1
tmp=$(mktemp -d)
sox -n -r 8000 -c 1 "$tmp/a.wav" synth 0.3 sine 440
convert -size 4x4 xc:red "$tmp/c.png"
ffmpeg -v quiet -y -i "$tmp/a.wav" -i "$tmp/c.png" -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic \
  -metadata title=T -metadata artist=A -metadata track=2 "$out/seed.m4a"
rm -rf "$tmp"
