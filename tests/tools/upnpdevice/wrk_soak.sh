#!/bin/bash
# The test device's description under wrk -t 2 -c 8 (as many connections as
# the server takes from one host) for the full time (ten seconds unless
# given), twice: prints the open descriptors and the resident memory of
# upnpdevice after a first short run and after the long one, and fails when
# the device died, wrk saw errors, descriptors were left behind or memory
# grew by more than 1 MiB. (The ctest variant runs 3 s.)
#   tests/tools/upnpdevice/wrk_soak.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${1:-build}
seconds=${2:-10}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
"$build/bin/upnpdevice" --address 127.0.0.1 --port "$port" --ssdp-port "$(free_port)" >/dev/null 2>&1 &
device=$!
trap 'kill $device 2>/dev/null || true' EXIT
url=http://127.0.0.1:$port/info
for _ in $(seq 50); do curl -sf -o /dev/null "$url" && break; sleep 0.1; done

descriptors() { ls /proc/$device/fd | wc -l; }
resident() { awk '/^VmRSS:/ { print $2 }' /proc/$device/status; }
settle() { sleep 1; }

wrk -t 2 -c 8 -d 2s "$url" >/dev/null
settle
fd1=$(descriptors) rss1=$(resident)
out=$(wrk -t 2 -c 8 -d "${seconds}s" "$url")
echo "$out"
settle
kill -0 $device
fd2=$(descriptors) rss2=$(resident)
echo "descriptors: $fd1 -> $fd2; resident KiB: $rss1 -> $rss2"
status=0
if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then echo "wrk saw errors"; status=1; fi
if [ "$fd2" -ne "$fd1" ]; then echo "descriptors left behind"; status=1; fi
if [ "$rss2" -gt $((rss1 + 1024)) ]; then echo "memory grew"; status=1; fi
exit $status
