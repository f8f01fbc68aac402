#!/bin/bash
# Processor time of the whole unit while one track plays in real time: starts
# the unit as scripts/run.sh does (the audio service in real time) with a
# medium of one 180-second MP3 (made once with sox and lame in
# BUILD_DIR/bench-unit-cpu), plays it through qrn-hmi, and once it has played
# for 5 s reads the user and system time of every process unit.sh started
# (/proc/PID/stat) over SECONDS of play. Prints each process's share and the
# total as a percentage of one core, and the track's position before and
# after, which shows that it played all along. With "idle" nothing plays:
# the window begins 5 s after the medium's songs are listed.
#
#   bench/tools/unit/cpu_while_playing.sh [BUILD_DIR] [SECONDS] [idle]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
idle=${3:-}
hmi=tools/hmi/qrn-hmi

medium=$build/bench-unit-cpu/medium-180
if [ ! -f "$medium/Long Tone.mp3" ]; then
  mkdir -p "$medium"
  sox -n -r 44100 -c 2 "$build/bench-unit-cpu/tone.wav" synth 180 sine 440 vol 0.3
  lame --quiet -b 192 --tt "Long Tone" --ta "Bench" --tl "Bench Album" \
    "$build/bench-unit-cpu/tone.wav" "$medium/Long Tone.mp3"
  rm "$build/bench-unit-cpu/tone.wav"
fi

QRN_ROOT=$(mktemp -d /tmp/qrn-cpubench.XXXXXX)
export QRN_ROOT
trap 'scripts/unit.sh stop >/dev/null 2>&1; [ -n "${QRN_KEEP:-}" ] || rm -rf "$QRN_ROOT"' EXIT
QRN_BIN=$build/bin scripts/run.sh --no-console --medium "$medium" >"$QRN_ROOT/run.out"

# The songs list answers once the medium's database is synchronised.
action=(play songs/0)
[ -z "$idle" ] || action=(ls songs)
for ((i = 0; i < 120; i++)); do
  "$hmi" --timeout 5 "${action[@]}" >/dev/null 2>&1 && break
  sleep 0.5
done

# Seconds played, from qrn-hmi status's "time: M:SS/M:SS".
played() {
  "$hmi" --timeout 5 status | sed -n 's#^time: \([0-9]*\):\([0-9]*\)/.*#\1 \2#p' | { read -r m s; echo $((10#$m * 60 + 10#$s)); }
}
playing() {
  local status
  status=$("$hmi" --timeout 5 status 2>/dev/null) && grep -q '^state: playing' <<<"$status"
}
if [ -n "$idle" ]; then
  sleep 5
  played() { echo 0; }
  playing() { true; }
fi
for ((i = 0; i < 120; i++)); do
  playing && [ "$(played)" -ge 5 ] && break
  sleep 0.5
done
playing || { echo "the track does not play" >&2; exit 1; }

# utime + stime in clock ticks of each process unit.sh started, read with
# shell builtins only, so that the window's ends are exact.
names=()
pids=()
for pidfile in "$QRN_ROOT"/unit/*.pid; do
  names+=("$(basename "$pidfile" .pid)")
  pids+=("$(cat "$pidfile")")
done
sample() {
  local -n into=$1
  local n stat fields
  for n in "${!pids[@]}"; do
    read -r stat <"/proc/${pids[n]}/stat"
    read -r -a fields <<<"${stat##*) }"
    into[n]=$((fields[11] + fields[12]))
  done
}
# qrn-hmi's own requests cost the unit time too: none falls in the window.
from=$(played)
first=()
last=()
start=$EPOCHREALTIME
sample first
sleep "$seconds"
sample last
end=$EPOCHREALTIME
to=$(played)
playing || { echo "the track stopped playing before the end (at $to s)" >&2; exit 1; }

hz=$(getconf CLK_TCK)
wall=$(echo "$end - $start" | bc -l)
total=0
for n in "${!names[@]}"; do
  used=$((last[n] - first[n]))
  total=$((total + used))
  printf '%-15s %6.2f %% of one core (%.2f s)\n' "${names[n]}" "$(echo "100 * $used / $hz / $wall" | bc -l)" \
    "$(echo "$used / $hz" | bc -l)"
done
printf '%-15s %6.2f %% of one core (%.2f s of processor time in %.1f s)\n' "whole unit" \
  "$(echo "100 * $total / $hz / $wall" | bc -l)" "$(echo "$total / $hz" | bc -l)" "$wall"
if [ -n "$idle" ]; then
  echo "nothing played; load average $(cut -d' ' -f1-3 /proc/loadavg)"
else
  echo "track position: ${from} s to ${to} s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
fi
