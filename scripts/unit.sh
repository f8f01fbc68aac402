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
# Beside the stand-ins runs the HMI's note keeper (tools/hmi/qrn-hminote),
# which keeps the source the HMI shows, its state and language in
# unit/hmi-last-source while the unit runs, as a head unit's HMI keeps its
# own (scripts/run.sh sets that language and makes that source active again,
# after a stop as after a power cut). As the unit's power service does, stop
# ends the keeper, reports the power-down (system power state 5, type 3) and
# waits until media has saved its last state before the lifecycle's
# terminate. Every wait is one of wall-clock time, however loaded the
# machine (a count of polls would stretch stop's 10 s waits to minutes under
# load), and a program that does not end on SIGTERM within 10 s is killed.
# Stop exits 1, saying why, when the last state was not saved, a program of
# the unit had ended before it, or one had to be killed.
#
# Starts and stops of one QRN_ROOT take turns: each holds a lock on
# unit/lock from its beginning to its end (released when it exits, however
# it ends; no program of the unit holds it), and one that finds it taken
# waits up to 5 minutes for it (then exits 1, nothing done). A start while
# the unit runs (its media) exits 1 with a line that names what runs and
# leaves it as it was. What is left of a run whose media is gone, or of a
# start or stop cut short (unit/change names it), a start ends first, as a
# stop would, names it and then starts.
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
# nothing else is ever signalled. What of the unit a stop or start ends
# beyond them is found by the same rule among all processes (a program of
# the unit's bin folder, or the note keeper, with this QRN_ROOT), and in the
# unit's session. A start replaces the pid files of an earlier run before it
# launches, and waits for the process it launched.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/unit-process.sh
# Ctrl-C (or `timeout -s INT`) cuts a start or stop short as soon as the
# command it waits for has ended. Without the trap bash goes on when that
# command ended normally, taking the signal as handled by it: a stop would
# then run on to its end, one time in many. The trap too is dropped when the
# signal comes just as a command ends normally, before the shell has seen
# it end: the long waits therefore run through `interruptible`.
waiter=""
trap '[ -z "$waiter" ] || kill "$waiter" 2>/dev/null; exit 130' INT

# Runs "$@" in the background and waits for it with the wait builtin, which
# a trapped signal ends at once; the trap ends the command as well.
interruptible() {
  local status
  "$@" &
  waiter=$!
  wait "$waiter"
  status=$?
  waiter=""
  return $status
}

readonly STANDINS=(qrn-commgr audiosvc qrn-persmaster qrn-gpio qrn-carcom qrn-logserver qrn-lifecycle)
# The HMI's note keeper, a python3 script beside qrn-hmi.
readonly KEEPER=qrn-hminote
readonly NOTE=hmi-last-source
# The wait for the turn of a start or stop: another one may take minutes
# (a start waits up to a minute for each of its programs).
readonly TURN_WAIT_S=300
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

# Waits for this unit's turn: the lock on unit/lock, held on descriptor
# $lock until this shell exits (the programs it starts are given none of
# it). unit/lock names its holder, for one that waits.
take_turn() {
  local holder
  exec {lock}>>"$unit/lock" || exit 1
  if ! flock -n "$lock"; then
    holder=$(cat "$unit/lock" 2>/dev/null)
    echo "unit.sh: waiting for ${holder:-another start or stop} of this unit to end" >&2
    if ! flock -w $TURN_WAIT_S "$lock"; then
      echo "unit.sh: ${holder:-another start or stop} of this unit still runs after $TURN_WAIT_S s; nothing done" >&2
      exit 1
    fi
  fi
  echo "unit.sh $1 (pid $$)" >"$unit/lock"
}

# The path of the program NAME: the note keeper's script, or the program in
# the unit's bin folder.
program_of() {
  if [ "$1" = $KEEPER ]; then
    echo "$PWD/tools/hmi/$KEEPER"
  else
    echo "$bin/$1"
  fi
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
  pid=$(pid_of "$1") && unit_process "$pid" "$(program_of "$1")"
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
  local program
  program=$(program_of "$2")
  while alive "$1" && before_deadline; do
    unit_process "$1" "$program" && return 0
    sleep 0.005
  done
  unit_process "$1" "$program"
}

# Starts NAME ARGS... with its output in unit/NAME.log; its pid file names
# it once it runs the program.
launch() {
  local name=$1 pid
  shift
  rm -f "$unit/$name.pid"
  "$(program_of "$name")" "$@" >"$unit/$name.log" 2>&1 </dev/null {lock}>&- &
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
  ) >/dev/null 2>&1 </dev/null {lock}>&- &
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
  local before
  before=$(saves_done)
  if ! report_power 5 3; then
    echo "unit.sh: media: the power-down could not be reported" >&2
    return 1
  fi
  # Media saves at the first report only: a stop cut short from here on
  # leaves the save to it.
  echo power-down >>"$unit/change"
  interruptible await_save "$before"
}

# Up to $SAVE_WAIT_S for a save after the `before`th.
await_save() {
  local before=$1 deadline
  deadline_in $SAVE_WAIT_S
  while before_deadline; do
    [ "$(saves_done)" -gt "$before" ] && return 0
    if ! running media; then
      echo "unit.sh: media: ended before its last state was saved" >&2
      return 1
    fi
    sleep 0.02
  done
  [ "$(saves_done)" -gt "$before" ] && return 0
  echo "unit.sh: media: no last state saved within $SAVE_WAIT_S s of the power-down" >&2
  return 1
}

# SIGTERM to NAME of this unit when it runs, then up to 10 s for the end
# (SIGKILL after that).
terminate() {
  local pid program
  program=$(program_of "$1")
  pid=$(pid_of "$1") && unit_process "$pid" "$program" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  interruptible await_end "$pid" "$program" && return 0
  unit_process "$pid" "$program" || return 0
  kill -KILL "$pid" 2>/dev/null
  return 1
}

# Up to $WAIT_S for the process PID of PROGRAM to end.
await_end() {
  local deadline
  deadline_in $WAIT_S
  while before_deadline; do
    unit_process "$1" "$2" || return 0
    sleep 0.02
  done
  return 1
}

# Sets $members to the pids of every process of the unit that still runs,
# but this shell: its programs, wherever they were started and whatever
# their pid files say, and the members of its session (its id in
# unit/session) whose environment names this QRN_ROOT, so that a session id
# used again by an unrelated process once the unit's session is gone names
# nothing. The session is looked at in this shell, once the look for the
# programs has ended, so that none of this shell's own helpers is taken for
# a process of the unit.
unit_members() {
  local name programs=() pid program session stat fields
  local -A found=()
  if [ -n "$bin" ]; then
    for name in "${STANDINS[@]}" $KEEPER media; do
      programs+=("$(program_of "$name")")
    done
    while read -r pid program; do
      found[$pid]=1
    done < <(unit_processes "${programs[@]}")
    wait $! 2>/dev/null
  fi
  if read -r session 2>/dev/null <"$unit/session" && [ -n "$session" ]; then
    for stat in /proc/[0-9]*/stat; do
      pid=${stat#/proc/}
      pid=${pid%/stat}
      [ "$pid" != $$ ] || continue
      read -r fields 2>/dev/null <"$stat" || continue
      # After the name: state, parent, group, session.
      fields=(${fields##*) })
      [ "${fields[3]}" = "$session" ] && [ "${fields[0]}" != Z ] || continue
      of_this_unit "$pid" && found[$pid]=1
    done
  fi
  members=($(printf '%s\n' "${!found[@]}" | sort -n))
}

# "NAME (pid N)" of a process.
describe() {
  local name
  name=$(cat "/proc/$1/comm" 2>/dev/null) || name=gone
  echo "$name (pid $1)"
}

# Ends what of the unit still runs once its programs were asked to end: a
# moment for the last of them to go by themselves, then SIGTERM, 5 s,
# SIGKILL. Names each one it had to end; false when there was one.
end_leftovers() {
  local deadline members pid left=()
  deadline_in 2
  while unit_members && [ ${#members[@]} -gt 0 ] && before_deadline; do
    sleep 0.05
  done
  [ ${#members[@]} -gt 0 ] || return 0
  for pid in "${members[@]}"; do
    left+=("$(describe "$pid")")
    kill -TERM "$pid" 2>/dev/null
  done
  deadline_in 5
  while unit_members && [ ${#members[@]} -gt 0 ] && before_deadline; do
    sleep 0.05
  done
  for pid in "${members[@]}"; do
    kill -KILL "$pid" 2>/dev/null
  done
  echo "unit.sh: ended what still ran of the unit: ${left[*]}"
  return 1
}

fail() {
  echo "$1 failed: $(last_line "$1")"
  end_unit >/dev/null 2>&1
  rm -f "$unit/change"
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

# Ends NAME of this unit and says how: "NAME stopped", "NAME not running"
# (false: it had ended before) or "NAME failed: ..." (false: it was killed).
stop_program() {
  if ! running "$1"; then
    echo "$1 not running"
    return 1
  elif terminate "$1"; then
    echo "$1 stopped"
  else
    echo "$1 failed: did not end on SIGTERM"
    return 1
  fi
}

stop_standins() {
  local status=0
  for ((n = ${#STANDINS[@]} - 1; n >= 0; n--)); do
    stop_program "${STANDINS[n]}" || status=1
  done
  return $status
}

# The note keeper ends first, so that what the power-down and the terminate
# do to the player is not noted: the note keeps what the HMI showed before
# the stop. A keeper that had ended while media ran (not by a stop cut short,
# $1) may have missed changes since: its note is removed, so that the next
# start resumes nothing on its word. Its line, in $keeper_line.
end_keeper() {
  local earlier=$1
  if ! running $KEEPER && running media && [[ $earlier != stop* ]]; then
    rm -f "$unit/$NOTE"
  fi
  keeper_line=$(stop_program $KEEPER)
}

# The stop's steps (see the head of this file): its lines on standard
# output, and true when everything ran and ended in order. $1 is what
# unit/change held of a start or stop that was cut short before, if any: a
# media that had its power-down then is not sent another, which it would
# not answer with a save.
end_unit() {
  local status=0 keeper_line earlier=${1:-}
  end_keeper "$earlier" || status=1
  if running media; then
    if [[ $earlier != *power-down* ]]; then
      power_down || status=1
    fi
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
  echo "$keeper_line"
  stop_standins || status=1
  # What the unit's starter asked to end with it (run.sh's media server).
  if [ -f "$unit/on-stop" ]; then
    bash "$unit/on-stop" {lock}>&- || status=1
    rm -f "$unit/on-stop"
  fi
  end_leftovers || status=1
  return $status
}

# What runs of the unit of this QRN_ROOT when a start has its turn: when
# its media runs and no start or stop was cut short, the unit runs and the
# start refuses, changing nothing; otherwise whatever is left of an earlier
# run is ended, as a stop would end it, and named.
end_earlier_run() {
  local earlier members pid running_media="" names=()
  earlier=$(cat "$unit/change" 2>/dev/null)
  unit_members
  [ ${#members[@]} -gt 0 ] || return 0
  for pid in "${members[@]}"; do
    names+=("$(describe "$pid")")
    unit_process "$pid" "$bin/media" && running_media=$pid
  done
  if [ -n "$running_media" ] && [ -z "$earlier" ]; then
    echo "unit.sh: the unit of QRN_ROOT=$QRN_ROOT runs: ${names[*]}; stop it first (scripts/unit.sh stop)"
    exit 1
  fi
  echo start >"$unit/change"
  end_unit "$earlier" >/dev/null 2>&1
  echo "unit.sh: ended what was left of an earlier run: ${names[*]}"
}

start() {
  close_inherited
  export QRN_ROOT=${QRN_ROOT:-$(mktemp -d /tmp/qrn-unit.XXXXXX)}
  unit=$QRN_ROOT/unit
  mkdir -p "$unit"
  take_turn start
  bin=$(cat "$unit/bin" 2>/dev/null)
  end_earlier_run
  # Stays until the start is done: a start cut short leaves it, so that
  # the next start ends what it left.
  echo start >"$unit/change"
  # An earlier run's exit code of media does not tell about this one.
  rm -f "$unit/media.exit"
  echo $$ >"$unit/session"
  if [ -n "${QRN_BIN:-}" ]; then
    bin=$QRN_BIN
  else
    if ! bin=$(QRN_SANITIZE= scripts/build.sh {lock}>&-)/bin; then
      rm -f "$unit/change"
      exit 1
    fi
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
  # Before media, so that it hears every event media sends the HMI.
  launch $KEEPER "$unit/$NOTE"
  await_ready $KEEPER "$KEEPER: ready" || fail $KEEPER
  echo "$KEEPER running pid $(pid_of $KEEPER)"
  # A command run once the stand-ins are ready and before media starts (a
  # listener for media's start-up events, say); media starts when it ended.
  # Its output goes to unit/before-media.log, so that what it leaves running
  # does not hold start's own output open.
  if [ -n "${QRN_UNIT_BEFORE_MEDIA:-}" ] &&
    ! bash -c "$QRN_UNIT_BEFORE_MEDIA" </dev/null >"$unit/before-media.log" 2>&1 {lock}>&-; then
    echo "QRN_UNIT_BEFORE_MEDIA failed"
    end_unit >/dev/null 2>&1
    rm -f "$unit/change"
    exit 1
  fi
  launch_media "$@"
  # Ready with its first alive reply to the lifecycle manager.
  if ! await_ready media "^reply service=7 kind=1 " "$unit/qrn-lifecycle.log"; then
    echo "media failed: $(last_line media)"
    terminate media >/dev/null
    end_unit >/dev/null 2>&1
    rm -f "$unit/change"
    exit 1
  fi
  echo "media running pid $(pid_of media)"
  rm -f "$unit/change"
}

status() {
  need_root
  for name in "${STANDINS[@]}" $KEEPER media; do
    if running "$name"; then
      echo "$name running pid $(pid_of "$name")"
    else
      echo "$name not running"
    fi
  done
}

stop() {
  need_root
  take_turn stop
  local earlier status=0
  earlier=$(cat "$unit/change" 2>/dev/null)
  # Stays until the stop is done: the next start ends what a stop cut short
  # left running.
  echo stop >"$unit/change"
  end_unit "$earlier" || status=1
  rm -f "$unit/change"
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
