#!/bin/bash
# Runs the media process beside the stand-ins of the unit's other processes,
# as the unit would: the communication manager, the audio service, the
# persistence master, the GPIO server, the vehicle microcontroller's memory
# (qrn-carcom), the log server and the lifecycle manager, then media under the
# lifecycle manager's control.
#
#   scripts/unit.sh start [MEDIA-OPTION...]   start everything, each ready within 60 s
#   scripts/unit.sh status                    which programs run
#   scripts/unit.sh stop                      power-down, soft terminate of media, then the stand-ins
#                                             (and the commands of unit/on-stop, when there), then
#                                             whatever else of the unit still runs
#
# As the unit's power service does, stop reports the power-down (system power
# state 5, type 3) and waits until media has saved its last state before the
# lifecycle's terminate; it also notes the source the HMI shows and its
# language in unit/hmi-last-source (scripts/run.sh sets that language and
# makes that source active again). Every wait is one of wall-clock time,
# however loaded the machine (a count of polls would stretch stop's 10 s
# waits to minutes under load), and a program that does not end on SIGTERM
# within 10 s is killed.
#
# The unit runs in a session of its own, led by `start` (its id in
# unit/session): stop ends every process of it that is still there after
# the orderly stop (a media that never answered, a program that media or a
# start-up command left behind) and names them, and a terminal's signals for
# the caller do not reach the unit. Descriptors that the caller of start
# leaves open for its children (a test's output pipe, say) are closed before
# anything starts, so that no program of the unit holds them.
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
# when set, is a shell command run just before media starts (its output in
# unit/before-media.log).
#
# Each program's pid is in unit/NAME.pid, written once the program runs.
# A pid file may outlive its process (a kill, a power cut, a reboot), so
# status, stop and a failed start take a pid from it only when it names that
# program with this QRN_ROOT in its environment (scripts/lib/unit-process.sh):
# nothing else is ever signalled. A start replaces the pid files of an
# earlier run before it launches, and waits for the process it launched.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/unit-process.sh

readonly STANDINS=(qrn-commgr audiosvc qrn-persmaster qrn-gpio qrn-carcom qrn-logserver qrn-lifecycle)
# The waits of stop: 10 s of wall-clock time each, looked at every 20 ms.
readonly WAIT_S=10
# The last state's save after the power-down: half a minute, since a
# sanitizer build on a loaded machine takes well over 10 s for it.
readonly SAVE_WAIT_S=30
# A program's start up to its ready line: a minute, for a sanitizer build on
# a loaded machine.
readonly START_WAIT_S=60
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
  bin=$(cat "$unit/bin" 2>/dev/null)
}

# Microseconds since the epoch, in $now.
clock() {
  now=${EPOCHREALTIME/[.,]/}
}

# Sets the caller's $deadline to $1 seconds from now; before_deadline holds
# until then.
deadline_in() {
  local now
  clock
  deadline=$((now + $1 * 1000000))
}

before_deadline() {
  local now
  clock
  ((now < deadline))
}

pid_of() {
  cat "$unit/$1.pid" 2>/dev/null
}

# Whether the pid file of NAME names NAME of this unit, running.
running() {
  local pid
  pid=$(pid_of "$1") && unit_process "$pid" "$bin/$1"
}

last_line() {
  local line
  line=$(grep -v '^[[:space:]]*$' "$unit/$1.log" 2>/dev/null | tail -n 1)
  echo "${line:-no output}"
}

# Waits until the log of $1 holds a line matching $2 while $1 runs.
await_ready() {
  local name=$1 pattern=$2 log=${3:-$unit/$1.log} deadline
  deadline_in $START_WAIT_S
  while before_deadline; do
    grep -q -- "$pattern" "$log" 2>/dev/null && return 0
    running "$name" || return 1
    sleep 0.02
  done
  # A last look: the line may have come while this shell waited for the CPU.
  grep -q -- "$pattern" "$log" 2>/dev/null
}

# Waits until PID, just launched, runs NAME (until its exec it runs this
# shell, or env); false when it ended before.
await_exec() {
  local deadline
  deadline_in $START_WAIT_S
  while alive "$1" && before_deadline; do
    unit_process "$1" "$bin/$2" && return 0
    sleep 0.005
  done
  unit_process "$1" "$bin/$2"
}

# Starts NAME ARGS... with its output in unit/NAME.log; its pid file names
# it once it runs the program.
launch() {
  local name=$1 pid
  shift
  rm -f "$unit/$name.pid"
  "$bin/$name" "$@" >"$unit/$name.log" 2>&1 </dev/null &
  pid=$!
  await_exec $pid "$name" && write_pid "$unit/$name.pid" $pid
}

# media's exit code lands in unit/media.exit: stop is not its parent. The
# pid it waits for is the one its own launch wrote (the file is new).
launch_media() {
  rm -f "$unit/media.pid"
  (
    env QRN_MCP_CLIENT_SERVICE_ID=7 QRN_MCP_CLIENT_SERVICE_ROOT=256 QRN_LOG="${QRN_LOG:-3,qrn.media=1}" \
      "$bin/media" -control=$CONTROL "$@" >"$unit/media.log" 2>&1 </dev/null &
    write_pid "$unit/media.pid" $!
    wait $!
    write_pid "$unit/media.exit" $?
  ) >/dev/null 2>&1 </dev/null &
  local deadline
  deadline_in $START_WAIT_S
  while [ ! -s "$unit/media.pid" ] && [ ! -s "$unit/media.exit" ] && before_deadline; do
    sleep 0.005
  done
  await_exec "$(pid_of media)" media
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
# the store of its root record. Up to $SAVE_WAIT_S.
power_down() {
  local before deadline
  before=$(saves_done)
  if ! report_power 5 3; then
    echo "unit.sh: media: the power-down could not be reported" >&2
    return 1
  fi
  deadline_in $SAVE_WAIT_S
  while before_deadline; do
    [ "$(saves_done)" -gt "$before" ] && return 0
    running media || return 1
    sleep 0.02
  done
  [ "$(saves_done)" -gt "$before" ] && return 0
  echo "unit.sh: media: no last state saved within $SAVE_WAIT_S s of the power-down" >&2
  return 1
}

# SIGTERM to NAME of this unit when it runs, then up to 10 s for the end
# (SIGKILL after that).
terminate() {
  local pid deadline
  pid=$(pid_of "$1") && unit_process "$pid" "$bin/$1" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  deadline_in $WAIT_S
  while before_deadline; do
    unit_process "$pid" "$bin/$1" || return 0
    sleep 0.02
  done
  unit_process "$pid" "$bin/$1" || return 0
  kill -KILL "$pid" 2>/dev/null
  return 1
}

# The pids of the processes of the unit's session (its id in unit/session)
# that still run, but this shell: those whose environment names this
# QRN_ROOT, so that a session id used again by an unrelated process once the
# unit's session is gone names nothing.
session_members() {
  local session stat pid fields
  session=$(cat "$unit/session" 2>/dev/null) && [ -n "$session" ] || return 0
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
    read -r fields 2>/dev/null <"$stat" || continue
    # After the name: state, parent, group, session.
    fields=(${fields##*) })
    [ "${fields[3]}" = "$session" ] && [ "${fields[0]}" != Z ] || continue
    of_this_unit "$pid" && echo "$pid"
  done
}

# "NAME (pid N)" of a process.
describe() {
  local name
  name=$(cat "/proc/$1/comm" 2>/dev/null) || name=gone
  echo "$name (pid $1)"
}

# Ends what of the unit's session still runs once its programs were asked
# to end: a moment for the last of them to go by themselves, then SIGTERM,
# 5 s, SIGKILL. Names each one it had to end; false when there was one.
end_session() {
  local deadline members pid left=()
  deadline_in 2
  while members=$(session_members) && [ -n "$members" ] && before_deadline; do
    sleep 0.05
  done
  [ -n "$members" ] || return 0
  for pid in $members; do
    left+=("$(describe "$pid")")
    kill -TERM "$pid" 2>/dev/null
  done
  deadline_in 5
  while members=$(session_members) && [ -n "$members" ] && before_deadline; do
    sleep 0.05
  done
  for pid in $members; do
    kill -KILL "$pid" 2>/dev/null
  done
  echo "unit.sh: ended what still ran of the unit: ${left[*]}"
  return 1
}

fail() {
  echo "$1 failed: $(last_line "$1")"
  stop_standins >/dev/null
  end_session >/dev/null
  exit 1
}

# Closes the descriptors that this shell's children would inherit beyond
# the standard three: they are its caller's (a pipe a test reads to its end,
# say), and a program of the unit would hold them open for as long as it
# runs. The shell's own descriptors are close-on-exec.
close_inherited() {
  local entry fd key value flags
  for entry in /proc/$$/fd/*; do
    fd=${entry##*/}
    [ "$fd" -gt 2 ] 2>/dev/null || continue
    flags=""
    while read -r key value; do
      [ "$key" = flags: ] && flags=$value
    done 2>/dev/null <"/proc/$$/fdinfo/$fd"
    # O_CLOEXEC is 02000000 (octal) in the flags.
    [ -n "$flags" ] && (((8#$flags & 8#2000000) == 0)) && exec {fd}>&-
  done
}

stop_standins() {
  local status=0
  for ((n = ${#STANDINS[@]} - 1; n >= 0; n--)); do
    local name=${STANDINS[n]}
    if ! running "$name"; then
      echo "$name not running"
    elif terminate "$name"; then
      echo "$name stopped"
    else
      echo "$name failed: did not end on SIGTERM"
      status=1
    fi
  done
  return $status
}

start() {
  close_inherited
  export QRN_ROOT=${QRN_ROOT:-$(mktemp -d /tmp/qrn-unit.XXXXXX)}
  unit=$QRN_ROOT/unit
  mkdir -p "$unit"
  # An earlier run's exit code of media does not tell about this one.
  rm -f "$unit/media.exit"
  echo $$ >"$unit/session"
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
  # Its output goes to unit/before-media.log, so that what it leaves running
  # does not hold start's own output open.
  if [ -n "${QRN_UNIT_BEFORE_MEDIA:-}" ] &&
    ! bash -c "$QRN_UNIT_BEFORE_MEDIA" </dev/null >"$unit/before-media.log" 2>&1; then
    echo "QRN_UNIT_BEFORE_MEDIA failed"
    stop_standins >/dev/null
    end_session >/dev/null
    exit 1
  fi
  launch_media "$@"
  # Ready with its first alive reply to the lifecycle manager.
  if ! await_ready media "^reply service=7 kind=1 " "$unit/qrn-lifecycle.log"; then
    echo "media failed: $(last_line media)"
    terminate media >/dev/null
    stop_standins >/dev/null
    end_session >/dev/null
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
    local deadline
    deadline_in $WAIT_S
    while [ ! -s "$unit/media.exit" ] && before_deadline; do
      sleep 0.02
    done
  fi
  if [ -s "$unit/media.exit" ]; then
    local code
    code=$(cat "$unit/media.exit")
    echo "media exited $code"
    [ "$code" = 0 ] || status=1
    # Told once: a later stop finds media not running.
    rm -f "$unit/media.exit"
  elif running media; then
    terminate media >/dev/null
    echo "media failed: did not end within 10 s of the soft terminate"
    status=1
  else
    echo "media not running"
    status=1
  fi
  stop_standins || status=1
  # What the unit's starter asked to end with it (run.sh's media server).
  if [ -f "$unit/on-stop" ]; then
    bash "$unit/on-stop" || status=1
    rm -f "$unit/on-stop"
  fi
  end_session || status=1
  return $status
}

# The session's leader: this shell itself when it leads no process group
# (setsid then runs in place), else a child that start's caller waits for.
in_own_session() {
  local fields
  read -r fields </proc/$$/stat
  fields=(${fields##*) })
  [ "${fields[3]}" = $$ ]
}

case "${1:-}" in
  start)
    in_own_session || exec setsid --wait "$PWD/scripts/unit.sh" "$@"
    shift
    start "$@"
    ;;
  status) [ $# -eq 1 ] || usage; status ;;
  stop) [ $# -eq 1 ] || usage; stop ;;
  *) usage ;;
esac
