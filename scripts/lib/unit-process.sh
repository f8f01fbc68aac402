# Sourced (not run) by scripts/unit.sh and scripts/demo-server.sh: whether a
# pid is a process of this unit, before it is signalled or waited for. A pid
# file outlives its process (a kill, a power cut, a reboot) and its pid may
# by then name anything: a process of the tester, or the same program of
# another unit. So a pid from a file counts only when the process runs that
# program and carries this unit's QRN_ROOT in its environment.

# Whether PID runs; one that ended but is not yet reaped by its parent
# counts as ended.
alive() {
  [[ $1 =~ ^[1-9][0-9]*$ ]] || return 1
  kill -0 "$1" 2>/dev/null || return 1
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# Whether the environment of process PID names this unit's QRN_ROOT (the
# same folder, however spelt).
of_this_unit() {
  local var
  while IFS= read -r -d '' var; do
    if [[ $var == QRN_ROOT=* ]]; then
      [ "${var#QRN_ROOT=}" -ef "$QRN_ROOT" ]
      return
    fi
  done 2>/dev/null <"/proc/$1/environ"
  return 1
}

# Whether PID runs PROGRAM (its path) with this unit's QRN_ROOT. A fork
# that has not yet run its exec runs the shell, so it is not yet that
# program.
unit_process() {
  local pid=$1 program=$2
  alive "$pid" || return 1
  if ! [ "/proc/$pid/exe" -ef "$program" ]; then
    # A program rebuilt while it runs: its file is the deleted one.
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$program") (deleted)" ] || return 1
  fi
  of_this_unit "$pid"
}

# Writes PID to FILE in one step: a reader sees the old file or the whole
# new one, never an empty or half-written one.
write_pid() {
  echo "$2" >"$1.new.$BASHPID" && mv -f "$1.new.$BASHPID" "$1"
}
