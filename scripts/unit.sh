#!/bin/bash
# Runs the media process beside the stand-ins of the unit's other processes,
# as the unit would: the communication manager, the audio service, the
# persistence master, the GPIO server, the vehicle microcontroller's memory
# (qrn-carcom), the log server and the lifecycle manager, then media under the
# lifecycle manager's control.
#
#   scripts/unit.sh start [MEDIA-OPTION...]   start everything, each ready in 10 s
#   scripts/unit.sh status                    which programs run
#   scripts/unit.sh stop                      power-down, soft terminate of media, then the stand-ins
#                                             (and the commands of unit/on-stop, when there)
#
# As the unit's power service does, stop reports the power-down (system power
# state 5, type 3) and waits until media has saved its last state before the
# lifecycle's terminate; it also notes the source the HMI shows and its
# language in unit/hmi-last-source (scripts/run.sh sets that language and
# makes that source active again).
# Everything lives below $QRN_ROOT (a fresh temporary folder when unset at
# start; status and stop need the QRN_ROOT that start printed). Programs come
# from $QRN_BIN, else from the build that scripts/build.sh makes. Logs go to
# $QRN_ROOT/unit/NAME.log, the audio to unit/audio.wav and the audio
# service's control messages to unit/control.log. The manager serves TCP on
# $QRN_UNIT_TCP (default 127.0.0.1:0, a free port: see unit/qrn-commgr.log),
# where qrn-hmipeer and the other TCP clients reach it. With
# $QRN_UNIT_REALTIME set, the audio service takes the PCM no faster than it
# plays (else as fast as it comes); with $QRN_UNIT_TEE set, it also writes
# the PCM to that shell command's standard input. $QRN_UNIT_BEFORE_MEDIA,
# when set, is a shell command run just before media starts.
set -uo pipefail
cd "$(dirname "$0")/.."

readonly STANDINS=(qrn-commgr audiosvc qrn-persmaster qrn-gpio qrn-carcom qrn-logserver qrn-lifecycle)
# Every wait: 10 s, looked at every 20 ms.
readonly POLLS=500
readonly LIFECYCLE=(--root 0x100 --service 7)
readonly CONTROL=qrn.lifecycle.control

usage() {
  echo "usage: scripts/unit.sh start [MEDIA-OPTION...] | status | stop" >&2
  exit 2
}

need_root() {
  if [ -z "${QRN_ROOT:-}" ] || [ ! -d "$QRN_ROOT/unit" ]; then
    echo "unit.sh: set QRN_ROOT to the folder that 'start' printed" >&2
    exit 2
  fi
  unit=$QRN_ROOT/unit
}

pid_of() {
  cat "$unit/$1.pid" 2>/dev/null
}

# A process that ended but is not yet reaped by its new parent counts as ended.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

running() {
  local pid
  pid=$(pid_of "$1") && [ -n "$pid" ] && alive "$pid"
}

last_line() {
  local line
  line=$(grep -v '^[[:space:]]*$' "$unit/$1.log" 2>/dev/null | tail -n 1)
  echo "${line:-no output}"
}

# Waits until the log of $1 holds a line matching $2 while $1 runs.
await_ready() {
  local name=$1 pattern=$2 log=${3:-$unit/$1.log}
  for ((i = 0; i < POLLS; i++)); do
    grep -q -- "$pattern" "$log" 2>/dev/null && return 0
    running "$name" || return 1
    sleep 0.02
  done
  return 1
}

# Starts NAME ARGS... with its output in unit/NAME.log.
launch() {
  local name=$1
  shift
  "$bin/$name" "$@" >"$unit/$name.log" 2>&1 </dev/null &
  echo $! >"$unit/$name.pid"
}

# media's exit code lands in unit/media.exit: stop is not its parent.
launch_media() {
  rm -f "$unit/media.exit"
  (
    env QRN_MCP_CLIENT_SERVICE_ID=7 QRN_MCP_CLIENT_SERVICE_ROOT=256 QRN_LOG="${QRN_LOG:-3,qrn.media=1}" \
      "$bin/media" -control=$CONTROL "$@" >"$unit/media.log" 2>&1 </dev/null &
    echo $! >"$unit/media.pid"
    wait $!
    echo $? >"$unit/media.exit"
  ) >/dev/null 2>&1 </dev/null &
  for ((i = 0; i < POLLS; i++)); do
    [ -s "$unit/media.pid" ] && return 0
    sleep 0.02
  done
}

# The power service's system power state event: STATE TYPE.
report_power() {
  "$bin/qrn-comtool" --send 0x08100002 "int:$1" "int:$2" int:0 int:0 int:0 int:0 int:0 >/dev/null 2>&1 </dev/null
}

# The persistence master's answers to media's stores of its root record (name
# space 0x80000006, key 0), the last store of every save of its last state.
# The stand-in prints them (--verbose) whatever the log level.
saves_done() {
  grep -c "^qrn-persmaster: store ns=0x80000006 key=0 -> status 0 " "$unit/qrn-persmaster.log" 2>/dev/null
}

# The power-down makes media save its last state at once; the save ends with
# the store of its root record. Up to 10 s.
power_down() {
  local before
  before=$(saves_done)
  if ! report_power 5 3; then
    echo "unit.sh: media: the power-down could not be reported" >&2
    return 1
  fi
  for ((i = 0; i < POLLS; i++)); do
    [ "$(saves_done)" -gt "$before" ] && return 0
    running media || return 1
    sleep 0.02
  done
  echo "unit.sh: media: no last state saved within 10 s of the power-down" >&2
  return 1
}

# SIGTERM, then up to 10 s for the end (SIGKILL after that).
terminate() {
  local pid
  pid=$(pid_of "$1") || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < POLLS; i++)); do
    alive "$pid" || return 0
    sleep 0.02
  done
  kill -KILL "$pid" 2>/dev/null
  return 1
}

fail() {
  echo "$1 failed: $(last_line "$1")"
  stop_standins >/dev/null
  exit 1
}

stop_standins() {
  local status=0
  for ((n = ${#STANDINS[@]} - 1; n >= 0; n--)); do
    local name=${STANDINS[n]}
    if terminate "$name"; then
      echo "$name stopped"
    else
      echo "$name failed: did not end on SIGTERM"
      status=1
    fi
  done
  return $status
}

start() {
  export QRN_ROOT=${QRN_ROOT:-$(mktemp -d /tmp/qrn-unit.XXXXXX)}
  unit=$QRN_ROOT/unit
  mkdir -p "$unit"
  if [ -n "${QRN_BIN:-}" ]; then
    bin=$QRN_BIN
  else
    bin=$(QRN_SANITIZE= scripts/build.sh)/bin || exit 1
  fi
  bin=$(cd "$bin" && pwd)
  echo "$bin" >"$unit/bin"
  # The language services' data package, made empty with icupkg when missing.
  local version
  version=$(pkg-config --modversion icu-uc 2>/dev/null | cut -d. -f1)
  if [ -n "$version" ] && command -v icupkg >/dev/null; then
    mkdir -p "$QRN_ROOT/qrn/etc/i18n"
    local package=$QRN_ROOT/qrn/etc/i18n/icudt${version}l.dat
    [ -f "$package" ] || icupkg -tl new "$package" >/dev/null 2>&1
  fi
  echo "QRN_ROOT=$QRN_ROOT"

  launch qrn-commgr --tcp "${QRN_UNIT_TCP:-127.0.0.1:0}"
  await_ready qrn-commgr "qrn-commgr: ready" || fail qrn-commgr
  echo "qrn-commgr running pid $(pid_of qrn-commgr)"
  launch audiosvc --wav "$unit/audio.wav" --control-log "$unit/control.log" ${QRN_UNIT_REALTIME:+--realtime} \
    ${QRN_UNIT_TEE:+--tee "$QRN_UNIT_TEE"}
  await_ready audiosvc "audiosvc: ready" || fail audiosvc
  echo "audiosvc running pid $(pid_of audiosvc)"
  launch qrn-persmaster --verbose
  await_ready qrn-persmaster "qrn-persmaster: ready" || fail qrn-persmaster
  echo "qrn-persmaster running pid $(pid_of qrn-persmaster)"
  launch qrn-gpio
  await_ready qrn-gpio "qrn-gpio: ready" || fail qrn-gpio
  echo "qrn-gpio running pid $(pid_of qrn-gpio)"
  launch qrn-carcom
  await_ready qrn-carcom "qrn-carcom: ready" || fail qrn-carcom
  echo "qrn-carcom running pid $(pid_of qrn-carcom)"
  launch qrn-logserver serve
  await_ready qrn-logserver "^ready" || fail qrn-logserver
  echo "qrn-logserver running pid $(pid_of qrn-logserver)"
  launch qrn-lifecycle --object $CONTROL "${LIFECYCLE[@]}" serve
  await_ready qrn-lifecycle "^ready" || fail qrn-lifecycle
  echo "qrn-lifecycle running pid $(pid_of qrn-lifecycle)"
  # A command run once the stand-ins are ready and before media starts (a
  # listener for media's start-up events, say); media starts when it ended.
  if [ -n "${QRN_UNIT_BEFORE_MEDIA:-}" ] && ! bash -c "$QRN_UNIT_BEFORE_MEDIA" </dev/null; then
    echo "QRN_UNIT_BEFORE_MEDIA failed"
    stop_standins >/dev/null
    exit 1
  fi
  launch_media "$@"
  # Ready with its first alive reply to the lifecycle manager.
  if ! await_ready media "^reply service=7 kind=1 " "$unit/qrn-lifecycle.log"; then
    echo "media failed: $(last_line media)"
    terminate media >/dev/null
    stop_standins >/dev/null
    exit 1
  fi
  echo "media running pid $(pid_of media)"
}

status() {
  need_root
  for name in "${STANDINS[@]}" media; do
    if running "$name"; then
      echo "$name running pid $(pid_of "$name")"
    else
      echo "$name not running"
    fi
  done
}

stop() {
  need_root
  local bin
  bin=$(cat "$unit/bin")
  local status=0
  if running media; then
    # What the HMI shows now is its last source, and its language (see
    # run.sh).
    if tools/hmi/qrn-hmi --timeout 5 status >"$unit/hmi-last-source" 2>/dev/null; then
      tools/hmi/qrn-hmi --timeout 5 language >>"$unit/hmi-last-source" 2>/dev/null || true
    else
      rm -f "$unit/hmi-last-source"
    fi
    power_down
    "$bin/qrn-lifecycle" "${LIFECYCLE[@]}" soft >"$unit/soft.log" 2>&1 </dev/null
    for ((i = 0; i < POLLS; i++)); do
      [ -s "$unit/media.exit" ] && break
      sleep 0.02
    done
  fi
  if [ -s "$unit/media.exit" ]; then
    local code
    code=$(cat "$unit/media.exit")
    echo "media exited $code"
    [ "$code" = 0 ] || status=1
  else
    terminate media >/dev/null
    echo "media failed: did not end within 10 s of the soft terminate"
    status=1
  fi
  stop_standins || status=1
  # What the unit's starter asked to end with it (run.sh's media server).
  if [ -f "$unit/on-stop" ]; then
    bash "$unit/on-stop" || status=1
    rm -f "$unit/on-stop"
  fi
  return $status
}

case "${1:-}" in
  start) shift; start "$@" ;;
  status) [ $# -eq 1 ] || usage; status ;;
  stop) [ $# -eq 1 ] || usage; stop ;;
  *) usage ;;
esac
