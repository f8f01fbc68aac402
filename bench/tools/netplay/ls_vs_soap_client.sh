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
. "$(dirname "$0")/netns_pair.sh"
dlna=
cleanup() {
    [ -n "$dlna" ] && kill "$dlna" 2>/dev/null || true
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }

netns_pair qb 10.232.9

mkdir -p "$work/media/Album" "$work/db"
ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 "$work/tone.mp3"
n=0
while [ $n -lt "$entries" ]; do
    cp "$work/tone.mp3" "$work/media/Album/$(printf 't%04d' $n).mp3"
    n=$((n + 1))
done
cat >"$work/minidlna.conf" <<CONF
port=8200
network_interface=$vb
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
