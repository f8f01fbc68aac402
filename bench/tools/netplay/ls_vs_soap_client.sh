#!/bin/sh
# netplay's "ls" of a 1000-entry minidlna folder (50 Browse windows of 20
# through the network task's worker, the stack's SOAP client and DIDL-Lite
# reader) beside a plain python3 SOAP client making the same Browse
# requests, in one run. minidlna runs in a network namespace of its own
# (iproute2, needs root). The ls time runs from the network browser's first
# Browse to its last answer, as its log lines time them.
#
#   bench/tools/netplay/ls_vs_soap_client.sh BUILD_DIR [ENTRIES]
set -eu
build=$(cd "$1" && pwd)
entries=${2:-1000}
here=$(cd "$(dirname "$0")" && pwd)
client=$here/../../../tests/tools/netplay/browse_client.py
work=$(mktemp -d)
tag=$$
a=qrn_bench_a_$tag
b=qrn_bench_b_$tag
dlna=
cleanup() {
    [ -n "$dlna" ] && kill "$dlna" 2>/dev/null || true
    ip netns del "$a" 2>/dev/null || true
    ip netns del "$b" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }

ip netns add "$a"
ip netns add "$b"
ip link add qba$tag type veth peer name qbb$tag
ip link set qba$tag netns "$a"
ip link set qbb$tag netns "$b"
ip -n "$a" addr add 10.232.9.1/24 dev qba$tag
ip -n "$b" addr add 10.232.9.2/24 dev qbb$tag
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set qba$tag up
ip -n "$b" link set qbb$tag up
ip -n "$a" route add 224.0.0.0/4 dev qba$tag
ip -n "$b" route add 224.0.0.0/4 dev qbb$tag

mkdir -p "$work/media/Album" "$work/db"
ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 "$work/tone.mp3"
n=0
while [ $n -lt "$entries" ]; do
    cp "$work/tone.mp3" "$work/media/Album/$(printf 't%04d' $n).mp3"
    n=$((n + 1))
done
cat >"$work/minidlna.conf" <<CONF
port=8200
network_interface=qbb$tag
media_dir=A,$work/media
db_dir=$work/db
log_dir=$work/db
friendly_name=bench
inotify=no
CONF
ip netns exec "$b" minidlnad -f "$work/minidlna.conf" -P "$work/dlna.pid" -d >"$work/dlna.log" 2>&1 &
dlna=$!
while ! grep -q "Scanning .* finished" "$work/dlna.log" 2>/dev/null; do
    sleep 0.1
done

lines=$(ip netns exec "$a" env QRN_ROOT="$work/root" QRN_LOG=qrn.media.upnp.NetworkBrowser=1 \
    "$build/bin/netplay" --address 10.232.9.1 servers 1 30000 ls "/bench/Browse Folders/Album" \
    2>"$work/netplay.log" | grep -c '^entry')
python3 - "$work/netplay.log" "$lines" <<'PY'
import re, sys
stamps = [l.split()[0] for l in open(sys.argv[1]) if "NetworkBrowser" in l and ("browse(" in l or "matches" in l)]
seconds = [int(h) * 3600 + int(m) * 60 + float(s) for h, m, s in (t.split(":") for t in stamps)]
print("netplay ls:     %s entries in %.3f s (%d Browse requests)" % (sys.argv[2], seconds[-1] - seconds[0], len(stamps) // 2))
PY

start=$(now)
rows=$(ip netns exec "$a" python3 "$client" http://10.232.9.2:8200/ctl/ContentDir "Browse Folders" Album | wc -l)
end=$(now)
echo "python3 client: $rows entries in $(echo "$end - $start" | bc) s"
