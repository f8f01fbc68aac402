#!/bin/bash
# Start-up to the last state's first sound: the unit is stopped while track 3
# of a medium of 70 s FLAC tracks plays at 0:40, then started again RUNS
# times on the same QRN_ROOT (scripts/run.sh --no-console, the audio
# stand-in in real time); each run times the media process's start (the
# moment scripts/unit.sh launches it) to the first PCM block the audio
# stand-in writes, which is of that track: the restore, the medium's
# insertion and listing, and run.sh making the source active again and
# playing it, as the HMI does. Beside each run, ffmpeg decodes the first
# 0.1 s of the same file (`ffmpeg -i TRACK -t 0.1 -f null -`, wall time).
# Prints the median and 95th percentile of both, in ms.
#
#   bench/app/media/laststart_vs_ffmpeg.sh BUILD_DIR [RUNS]
set -eu
cd "$(dirname "$0")/../../.."
build=$(cd "$1" && pwd)
runs=${2:-20}
work=$(mktemp -d)
export QRN_ROOT=$work/root QRN_BIN=$build/bin
cleanup() {
    scripts/unit.sh stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

medium=$work/medium
mkdir -p "$medium" "$QRN_ROOT"
for i in 1 2 3 4; do
    tone=$((300 + 100 * i))
    [ $i = 3 ] && tone=200:2000
    sox -n -r 44100 -c 2 -b 16 "$medium/0$i Track $i.flac" synth 70 sine $tone vol 0.5
    metaflac --set-tag="TITLE=Track $i" --set-tag=ARTIST=Bench --set-tag=ALBUM=Long "$medium/0$i Track $i.flac"
done
track="$medium/03 Track 3.flac"
hmi="/usr/bin/python3 tools/hmi/qrn-hmi --timeout 30"

scripts/run.sh --no-console --medium "$medium" >/dev/null
for ((i = 0; i < 120; i++)); do
    [ "$($hmi ls songs 2>/dev/null | wc -l)" = 4 ] && break
    sleep 1
done
$hmi play songs/2 >/dev/null
# The track has a position to seek in once it plays (a second or so later on
# a busy machine).
for ((i = 0; i < 60; i++)); do
    $hmi seek 40 >/dev/null 2>&1 && break
    sleep 0.5
done
[ $i -lt 60 ] || $hmi seek 40 >/dev/null
scripts/unit.sh stop >/dev/null

# Seconds since the epoch when FILE first holds more than its 44-byte header.
first_pcm() {
    /usr/bin/python3 - "$1" <<'PY'
import os, sys, time
while True:
    try:
        if os.path.getsize(sys.argv[1]) > 44:
            break
    except OSError:
        pass
    time.sleep(0.002)
print('%.6f' % time.time())
PY
}

: >"$work/unit.ms"
: >"$work/ffmpeg.ms"
for ((run = 0; run < runs; run++)); do
    rm -f "$QRN_ROOT/unit/audio.wav" "$work/t0"
    first_pcm "$QRN_ROOT/unit/audio.wav" >"$work/t1" &
    watcher=$!
    QRN_UNIT_BEFORE_MEDIA="date +%s.%N >$work/t0" scripts/run.sh --no-console --medium "$medium" >/dev/null
    wait $watcher
    echo "($(cat "$work/t1") - $(cat "$work/t0")) * 1000" | bc -l >>"$work/unit.ms"
    # Back to 0:40 for the next start.
    $hmi seek 40 >/dev/null
    scripts/unit.sh stop >/dev/null
    start=$(date +%s.%N)
    ffmpeg -loglevel error -i "$track" -t 0.1 -f null -
    echo "($(date +%s.%N) - $start) * 1000" | bc -l >>"$work/ffmpeg.ms"
done

/usr/bin/python3 - "$work/unit.ms" "$work/ffmpeg.ms" "$runs" <<'PY'
import sys
def figures(path):
    values = sorted(float(line) for line in open(path) if line.strip())
    p95 = values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
    return values[len(values) // 2], p95
unit, ffmpeg = figures(sys.argv[1]), figures(sys.argv[2])
print('runs %s' % sys.argv[3])
print('media start to first PCM of the last-state track: median %.0f ms, p95 %.0f ms' % unit)
print('ffmpeg -i TRACK -t 0.1 -f null -: median %.0f ms, p95 %.0f ms' % ffmpeg)
print('ratio of the medians: %.1f' % (unit[0] / ffmpeg[0]))
PY
