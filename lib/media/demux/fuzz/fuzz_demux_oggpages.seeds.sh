#!/bin/bash
# Seeds: a short Vorbis file and one with a tag and a small picture.
set -e
out=$1
tmp=$(mktemp -d)
sox -n -b 16 -r 8000 -c 1 "$tmp/a.wav" synth 0.3 sine 440
oggenc -Q -q 0 -o "$out/plain.ogg" "$tmp/a.wav"
cp "$out/plain.ogg" "$out/tagged.ogg"
printf 'TITLE=t\nCOVERART=%s\n' "$(head -c 300 /dev/zero | base64 -w0)" > "$tmp/c.txt"
vorbiscomment -w -c "$tmp/c.txt" "$out/tagged.ogg"
rm -rf "$tmp"
