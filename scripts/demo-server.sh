#!/bin/bash
# A media server for the unit's network source (run.sh --upnp): minidlna
# serving FOLDER from a network namespace of its own, joined to this
# machine by a veth pair (NET.1 here, NET.2 in the namespace, with a
# multicast route there so that SSDP stays on the pair). Needs root and
# iproute2; the names carry the unit's QRN_ROOT so that runs side by side
# do not meet.
#
#   scripts/demo-server.sh up FOLDER    prints the address on this side
#   scripts/demo-server.sh down         ends minidlna, deletes the namespace
#   scripts/demo-server.sh exec COMMAND [ARG...]
#                                       runs COMMAND on the demo network, as
#                                       a phone there would run: in the
#                                       namespace, with QRN_DEMO_INTERFACE
#                                       naming its interface to the unit
#
# Everything lives in $QRN_ROOT/unit/minidlna (configuration, database,
# log). `up` fails with a line saying why when the namespace or minidlna
# cannot be had. `down` signals the pid in minidlna.pid only when it is
# minidlna of this unit (scripts/lib/unit-process.sh), not whatever took
# that pid after a reboot.
set -uo pipefail
. "$(dirname "$0")/lib/unit-process.sh"

if [ -z "${QRN_ROOT:-}" ] || [ ! -d "$QRN_ROOT/unit" ]; then
  echo "demo-server.sh: set QRN_ROOT to the unit's folder" >&2
  exit 2
fi
dir=$QRN_ROOT/unit/minidlna
# A number of this unit's own for the names and the network, 1-250.
tag=$(( $(cksum <<<"$QRN_ROOT" | cut -d' ' -f1) % 250 + 1 ))
ns=qrn_demo_$tag
here=qrndemo${tag}h
there=qrndemo${tag}n
net=10.213.$tag
minidlnad=$(command -v minidlnad)

down() {
  local pid
  pid=$(cat "$dir/minidlna.pid" 2>/dev/null)
  if unit_process "$pid" "$minidlnad"; then
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 100; i++)); do
      unit_process "$pid" "$minidlnad" || break
      sleep 0.05
    done
  fi
  rm -f "$dir/minidlna.pid"
  ip netns del "$ns" 2>/dev/null
  ip link del "$here" 2>/dev/null
  return 0
}

fail() {
  echo "demo-server.sh: $1" >&2
  down
  exit 1
}

up() {
  local folder=$1
  [ -n "$minidlnad" ] || fail "minidlna is not installed"
  command -v ip >/dev/null || fail "ip (iproute2) is not installed"
  mkdir -p "$dir/db"
  ip netns add "$ns" 2>"$dir/netns.err" || fail "cannot make a network namespace ($(head -n 1 "$dir/netns.err"))"
  ip link add "$here" type veth peer name "$there" &&
    ip link set "$there" netns "$ns" &&
    ip addr add "$net.1/24" dev "$here" &&
    ip -n "$ns" addr add "$net.2/24" dev "$there" &&
    ip link set "$here" up &&
    ip -n "$ns" link set lo up &&
    ip -n "$ns" link set "$there" up &&
    ip -n "$ns" route add 224.0.0.0/4 dev "$there" || fail "cannot join the namespace to this machine"
  cat >"$dir/minidlna.conf" <<EOF
port=8200
network_interface=$there
media_dir=A,$folder
db_dir=$dir/db
log_dir=$dir
friendly_name=qrn-demo
inotify=no
notify_interval=30
EOF
  ip netns exec "$ns" "$minidlnad" -f "$dir/minidlna.conf" -P "$dir/minidlna.pid.tmp" -d \
    >"$dir/minidlna.out" 2>&1 </dev/null &
  local pid=$!
  write_pid "$dir/minidlna.pid" $pid
  # Ready once it answers on its HTTP port.
  for ((i = 0; i < 200; i++)); do
    if ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$net.2/8200" 2>/dev/null; then
      echo "$net.1"
      return 0
    fi
    alive $pid || fail "minidlna ended: $(tail -n 1 "$dir/minidlna.out")"
    sleep 0.1
  done
  fail "minidlna did not answer on $net.2:8200 within 20 s"
}

run_there() {
  ip netns pids "$ns" >/dev/null 2>&1 || { echo "demo-server.sh: the demo network is not up" >&2; exit 1; }
  QRN_DEMO_INTERFACE=$there exec ip netns exec "$ns" "$@"
}

case "${1:-}" in
  up) [ $# -eq 2 ] || exit 2; up "$2" ;;
  down) down ;;
  exec) [ $# -ge 2 ] || exit 2; shift; run_there "$@" ;;
  *) echo "usage: scripts/demo-server.sh up FOLDER | down | exec COMMAND [ARG...]" >&2; exit 2 ;;
esac
