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
# program. A script (the HMI's note keeper) runs in its interpreter, with
# the script's absolute path as the first argument.
unit_process() {
  local pid=$1 program=$2
  alive "$pid" || return 1
  if ! [ "/proc/$pid/exe" -ef "$program" ] && ! runs_script "$pid" "$program"; then
    # A program rebuilt while it runs: its file is the deleted one.
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$program") (deleted)" ] || return 1
  fi
  of_this_unit "$pid"
}

# Whether PID is a python3 that runs the script PROGRAM.
runs_script() {
  local args
  [[ $(readlink "/proc/$1/exe" 2>/dev/null) == */python* ]] || return 1
  mapfile -d '' -t args 2>/dev/null <"/proc/$1/cmdline" || return 1
  [[ ${args[1]:-} == /* ]] && [ "${args[1]}" -ef "$2" ]
}

# "PID PROGRAM" of every process that runs one of the PROGRAMs (their
# paths) with this unit's QRN_ROOT, looked for among all processes, so
# that one whose pid file was lost, or names another process by now, is
# found as well.
unit_processes() {
  local -A wanted=()
  local program real dir link pid args
  for program; do
    real=$(readlink -f "$program" 2>/dev/null) && wanted[$real]=$program
  done
  while IFS=$'\t' read -r dir link; do
    pid=${dir#/proc/}
    real=${link% (deleted)}
    if [[ ${real##*/} == python* ]]; then
      mapfile -d '' -t args 2>/dev/null <"$dir/cmdline" || continue
      [[ ${args[1]:-} == /* ]] || continue
      real=$(readlink -f "${args[1]}" 2>/dev/null) || continue
    fi
    [ -n "$real" ] && [ -n "${wanted[$real]+set}" ] || continue
    alive "$pid" && of_this_unit "$pid" && echo "$pid ${wanted[$real]}"
  done < <(find /proc/[0-9]*/exe -maxdepth 0 -printf '%h\t%l\n' 2>/dev/null)
}

# Writes PID to FILE in one step: a reader sees the old file or the whole
# new one, never an empty or half-written one.
write_pid() {
  echo "$2" >"$1.new.$BASHPID" && mv -f "$1.new.$BASHPID" "$1"
}
