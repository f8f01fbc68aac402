#!/bin/bash
# Runs the unit for a person: installs the Debian packages the tree needs,
# builds only the programs the unit runs (the qrn-unit target), starts the
# media process among its stand-ins (scripts/unit.sh, the audio service in
# real time), makes the demo medium once ($QRN_DEMO_MEDIUM, by default
# build/demo-medium; made again when missing) and inserts it as USB stick 1
# the way the unit's USB service and volume manager report a stick, with
# the HMI's start played by one `qrn-hmi startup` (its language first, then
# the wait until the media process lists the medium, then the last source
# made active again), then opens qrn-hmi's full-screen view. Leaving the
# view (q, or the terminal closing) stops the unit with the lifecycle's
# terminate (scripts/unit.sh stop) and prints where the logs and the audio
# are.
#
#   scripts/run.sh [--no-console [--no-wait]] [--medium FOLDER] [--upnp] [--play]
#
# --medium FOLDER inserts that folder instead; nothing is written into it
# (the media database lives below $QRN_ROOT). It prints QRN_ROOT=DIR and
# "hmi HOST:PORT" (the manager's TCP address for qrn-hmi); with --no-console
# it then waits until the medium's lists can be browsed (the media process
# reads media into their databases from 20 s after its start, and the lists
# by artist, album, ... come with the database; up to 90 s, else it says
# so), returns and leaves the unit running: `QRN_ROOT=DIR scripts/unit.sh
# stop` ends it. --no-wait returns as soon as the medium is listed, when
# only its folders can be browsed. --upnp also serves the medium with minidlna
# from a network namespace of its own, which the network source finds as a
# media server, and announces the unit's MediaRenderer there, to which a
# control point on that network (scripts/demo-server.sh exec) casts. --play
# also sends the audio to the machine's sound output with aplay, when aplay
# lists a sound card. Programs come from $QRN_BIN when set (nothing is built
# then); everything else lives below $QRN_ROOT (a fresh temporary folder
# unless set).
set -euo pipefail
cd "$(dirname "$0")/.."

readonly USAGE="usage: scripts/run.sh [--no-console [--no-wait]] [--medium FOLDER] [--upnp] [--play]"
usage() {
  echo "$USAGE" >&2
  exit 2
}

medium=""
console=1
wait_lists=1
upnp=0
play=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-console) console=0; shift ;;
    --no-wait) wait_lists=0; shift ;;
    --medium) [ $# -ge 2 ] || usage; medium=$2; shift 2 ;;
    --upnp) upnp=1; shift ;;
    --play) play=1; shift ;;
    -h|--help) sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; echo "$USAGE"; exit 0 ;;
    *) usage ;;
  esac
done

if [ -n "$medium" ]; then
  if [ ! -d "$medium" ] || [ ! -r "$medium" ]; then
    echo "run.sh: $medium is not a readable folder" >&2
    exit 1
  fi
  medium=$(cd "$medium" && pwd -P)
fi

scripts/install-deps.sh
if [ -z "${QRN_BIN:-}" ]; then
  builddir=$(QRN_SANITIZE= scripts/build.sh --target qrn-unit)
  QRN_BIN=$PWD/$builddir/bin
fi
export QRN_BIN=$(cd "$QRN_BIN" && pwd)

if [ -z "$medium" ]; then
  medium=${QRN_DEMO_MEDIUM:-$PWD/build/demo-medium}
  if [ ! -d "$medium" ]; then
    echo "making the demo medium in $medium" >&2
    scripts/demo-medium.sh "$medium"
  fi
  medium=$(cd "$medium" && pwd -P)
fi

export QRN_ROOT=${QRN_ROOT:-$(mktemp -d /tmp/qrn-run.XXXXXX)}
export QRN_UNIT_REALTIME=1
mkdir -p "$QRN_ROOT"
unset QRN_UNIT_TEE
if [ $play = 1 ]; then
  # aplay -l exits 0 also when it finds no card: a card is a "card N:" line.
  if command -v aplay >/dev/null && aplay -l 2>/dev/null | grep -q '^card [0-9]'; then
    export QRN_UNIT_TEE="aplay -q -t raw -f S16_LE -c 2 -r 48000"
    echo "run.sh: the audio also goes to the sound output (aplay)" >&2
  else
    echo "run.sh: --play: this machine has no sound card (aplay -l lists none); the audio goes only to $QRN_ROOT/unit/audio.wav" >&2
  fi
fi
# The HMI's note of its source, state and language, as the last run left
# it (unit/hmi-last-source, which the unit's note keeper kept current until
# the stop or the power cut): the HMI's start goes by a copy taken now,
# since the keeper of this run follows the unit from its start on.
mkdir -p "$QRN_ROOT/unit"
last=$QRN_ROOT/unit/hmi-start-note
if [ -s "$QRN_ROOT/unit/hmi-last-source" ]; then
  cp -f "$QRN_ROOT/unit/hmi-last-source" "$last"
else
  rm -f "$last"
fi
source=""
[ -s "$last" ] && source=$(sed -n 's/^source: \([a-z0-9]*\) medium .*/\1/p' "$last")

# The unit starts in the background: the HMI's start (below) connects as
# soon as the manager serves, as the unit's HMI does, so that its language
# reaches the media process as soon as that runs. The manager's address is
# read once the start says that it runs: the log may be an earlier run's
# until then, or that of the unit that runs already, which a start leaves
# as it is.
: >"$QRN_ROOT/unit-start.log"
scripts/unit.sh start >"$QRN_ROOT/unit-start.log" 2>&1 &
unit_start=$!
address=""
until grep -q '^qrn-commgr running pid ' "$QRN_ROOT/unit-start.log" 2>/dev/null &&
  address=$(sed -n 's/^qrn-commgr: tcp //p' "$QRN_ROOT/unit/qrn-commgr.log" 2>/dev/null | head -n 1) &&
  [ -n "$address" ]; do
  kill -0 "$unit_start" 2>/dev/null || break
  sleep 0.02
done
hmi=tools/hmi/qrn-hmi

# The HMI's start, on one connection (qrn-hmi startup): it sets its language
# (the one noted, else en_US; sent again until the media process, still
# starting, takes it) before the medium comes, so the medium's database
# opens in it at once; it then waits for the media list to name USB 1's
# medium (its last state is restored by then) and, as the unit's HMI does,
# makes the noted source active again and resumes it when it played.
startup_pid=""
start_hmi() {
  coproc HMI_START { exec "$hmi" --commgr "$address" --timeout 60 startup usb1 "$last" 2>"$QRN_ROOT/unit/hmi-startup.err"; }
  # bash forgets a coprocess's descriptors and pid once it ends: kept here.
  startup_pid=$HMI_START_PID
  exec {startup_out}<&"${HMI_START[0]}"
}
[ -z "$address" ] || start_hmi
if ! wait "$unit_start"; then
  [ -z "$startup_pid" ] || kill "$startup_pid" 2>/dev/null || true
  cat "$QRN_ROOT/unit-start.log" >&2
  exit 1
fi
if [ -z "$startup_pid" ]; then
  address=$(sed -n 's/^qrn-commgr: tcp //p' "$QRN_ROOT/unit/qrn-commgr.log" | head -n 1)
  start_hmi
fi

# minidlna in a namespace of its own; its side of the pair becomes the
# unit's wireless interface: the network service's answer to the media
# process's MAC address request (a fixed locally administered address, from
# which the unit's MediaRenderer takes its UDN), its device event, then its
# grant of the three ports the media process asks for (SSDP 1900 and
# 49102, HTTP 49101). unit.sh stop runs unit/on-stop, which ends minidlna.
readonly UNIT_MAC=0x0251524E0001
readonly UNIT_UDN=uuid:00000000-0000-1000-8000-0251524E0001
if [ $upnp = 1 ]; then
  if host=$(scripts/demo-server.sh up "$medium" 2>"$QRN_ROOT/upnp.err"); then
    echo "\"$PWD/scripts/demo-server.sh\" down" >"$QRN_ROOT/unit/on-stop"
    "$QRN_BIN/qrn-comtool" --send 0x09200065 "int64:$((UNIT_MAC))" int64:0 >/dev/null
    "$QRN_BIN/qrn-comtool" --send 0x09200067 int:0 str: int:1 "str:$host" int:3 str: str: int:0 int:0 >/dev/null
    "$QRN_BIN/qrn-comtool" --send 0x0920008C str:qrn.halden2.media.upnp int:1 int:2 int:49101 int:49102 int:0 \
      int:1 str: >/dev/null
    echo "run.sh: --upnp: minidlna serves $medium as qrn-demo to the unit's interface $host" >&2
    echo "run.sh: --upnp: the unit's MediaRenderer $UNIT_UDN is at http://$host:49101/info; control points on the demo network: QRN_ROOT=$QRN_ROOT scripts/demo-server.sh exec COMMAND" >&2
  else
    echo "run.sh: --upnp: no media server: $(cat "$QRN_ROOT/upnp.err"); going on without" >&2
  fi
fi
started=()
line=""
# Its first line says the language holds; the medium goes in after it.
read -r -t 70 -u "$startup_out" line || true
started+=("$line")

# The USB service's insertion of a mass-storage device at port 1 (handle 1,
# type 3, high speed, its identity texts, class 8), then the volume
# manager's mount of its one partition on USB 1 (slot 3) at the folder.
"$QRN_BIN/qrn-comtool" --send 0x09300000 int:1 int:0 int:0 int:0 int:0 int:0 int:3 int:2 int:0 int:0 \
  str:QRN "str:$(basename "$medium")" str:0001 int:0 int:8 int:0 int:0 int:512 str: str: >/dev/null
"$QRN_BIN/qrn-comtool" --send 0x06000001 int:3 int:1 "str:$medium" >/dev/null

while read -r -u "$startup_out" line; do
  started+=("$line")
done
exec {startup_out}<&-
wait "$startup_pid" || true
has_line() {
  local wanted=$1 line
  for line in "${started[@]}"; do
    [[ $line == $wanted* ]] && return 0
  done
  return 1
}
echo "QRN_ROOT=$QRN_ROOT"
echo "hmi $address"
if ! has_line "listed: usb1 "; then
  echo "run.sh: the media process did not list $medium as USB 1's medium within 60 s (see $QRN_ROOT/unit/media.log)" >&2
  exit 1
fi
if [ -n "$source" ]; then
  if ! has_line "source: "; then
    echo "run.sh: the last source $source is not there again" >&2
  elif grep -qx "state: playing" "$last" && ! has_line "state: playing"; then
    echo "run.sh: $source did not play again" >&2
  fi
fi
if [ $console = 0 ]; then
  # What a script does next is browse: the lists by artist, album, ... come
  # with the medium's database, which the media process begins only 20 s
  # after its start.
  if [ $wait_lists = 1 ]; then
    echo "run.sh: waiting until the medium's lists can be browsed (the media process reads media from 20 s after its start)" >&2
    # A medium without a file to index gets no database: the wait ends
    # with the time-out then.
    if ! "$hmi" --commgr "$address" --timeout 90 wait-lists usb1 >/dev/null 2>"$QRN_ROOT/unit/hmi-lists.err"; then
      echo "run.sh: the medium's lists by artist, album, ... are not there within 90 s (a medium without music files gets none); its folders can be browsed" >&2
    fi
  fi
  exit 0
fi

# Leaving the view, or the terminal closing, stops the unit.
finish() {
  trap - EXIT HUP INT TERM
  {
    echo "stopping the unit"
    scripts/unit.sh stop >"$QRN_ROOT/unit-stop.log" 2>&1 || echo "run.sh: the unit did not stop cleanly (see $QRN_ROOT/unit-stop.log)"
    echo "logs: $QRN_ROOT/unit/*.log"
    echo "audio: $QRN_ROOT/unit/audio.wav"
  } 2>/dev/null || true
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
"$hmi" --commgr "$address" || true
