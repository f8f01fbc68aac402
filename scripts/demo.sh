#!/bin/bash
# The demonstration run of scripts/run.sh: a tagged MP3 is made with sox, lame
# and eyeD3, then played the way the application plays it — through the
# decoder thread into the audio-service stand-in, a separate process that
# writes the 48 kHz stereo PCM it receives to a WAV file — with every status
# event printed. The communication-manager stand-in runs beside it, so the
# decoder's status reports have somewhere to go.
set -euo pipefail
builddir=$1
bin=$builddir/bin
work=$QRN_ROOT/demo
mkdir -p "$work"
echo "== QRN media demo under $QRN_ROOT"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 6 sine 440-880 sine 660 gain -6
lame --quiet -V 2 "$work/tone.wav" "$work/tone.mp3"
eyeD3 --quiet --to-v2.3 -t "Demo tone" -a "QRN" -A "Demo album" -n 1 "$work/tone.mp3" >/dev/null
# The manager serves its local channel under $QRN_ROOT; a client subscribed to
# the media status report (0x07040015) prints the reports the decoder sends.
"$bin/qrn-commgr" --tcp off > "$work/commgr.log" 2>&1 &
pids=$!
trap 'kill $pids 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q ready "$work/commgr.log" && break; sleep 0.1; done
"$bin/qrn-comtool" --name HMI --subscribe 0x07040015 --expect 1 --timeout-ms 20000 > "$work/reports.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do grep -q ready "$work/reports.log" && break; sleep 0.1; done
echo "== playing $work/tone.mp3 through the decoder thread"
"$bin/mediaplay" "$work/tone.mp3" "$work/played.wav" --commgr qnx://local/qrn.communication.commgr
sleep 0.5
echo "== status reports received by another client through the manager:"
grep recv "$work/reports.log" || echo "(none)"
echo "== the audio service received:"
soxi "$work/played.wav"
sox "$work/played.wav" -n stat 2>&1 | sed -n '1,4p;8p'
echo "== decoding the same file with the own MPEG decoder alone (mpegdecode)"
"$bin/mpegdecode" "$work/tone.mp3" "$work/tone.pcm"
echo "$(stat -c %s "$work/tone.pcm") bytes of 44.1 kHz stereo PCM"
echo "== the persistence-master stand-in, with the hardware record HWINFO preloaded (records in SQLite)"
printf '\x78\x56\x34\x12' > "$work/hwinfo.bin"
"$bin/qrn-persmaster" --preload "0x80000001:4=$work/hwinfo.bin" > "$work/persmaster.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do grep -q ready "$work/persmaster.log" && break; sleep 0.1; done
sqlite3 "$QRN_ROOT/qrn/var/persmaster/records.sqlite" \
  "SELECT printf('namespace 0x%08x key %d: %s', namespace, key, hex(data)) FROM records"
