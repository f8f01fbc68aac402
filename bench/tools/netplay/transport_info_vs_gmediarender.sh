#!/bin/sh
# GetTransportInfo round trips per second: wrk (-t 2 -c 8, SECONDS each,
# one POST of the SOAP action over and over) against the unit's renderer
# (netplay serve with --mac, in namespace A, loaded from B) and against
# gmediarender (in B, loaded from A), alternately ROUNDS times in one run,
# so that both cross the same veth pair (iproute2, needs root). Each round
# runs on persistent connections, then with "Connection: close" on every
# request (gmediarender closes after each answer anyway: wrk counts those
# as read errors and connects again). Prints each run and the medians; a
# run with connect errors, time-outs or non-2xx answers is printed and
# counts as 0.
#
#   bench/tools/netplay/transport_info_vs_gmediarender.sh BUILD_DIR [SECONDS] [ROUNDS]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-10}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
. "$here/netns_pair.sh"
unit=
renderer=
cleanup() {
    [ -n "$unit" ] && kill "$unit" 2>/dev/null || true
    [ -n "$renderer" ] && kill "$renderer" 2>/dev/null || true
    [ -n "$unit" ] && wait "$unit" 2>/dev/null || true
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT

netns_pair qt 10.232.11
ip netns exec "$a" env QRN_ROOT="$work/root" "$build/bin/netplay" --address 10.232.11.1 --mac 0a1b2c3d4e5f \
    serve 0 >"$work/netplay.out" 2>"$work/netplay.err" &
unit=$!
ip netns exec "$b" gmediarender -I "$vb" -f bench-renderer -u 11112222-3333-4444-5555-666677778888 -p 49494 \
    --gstout-audiopipe "fakesink sync=true" >"$work/gmediarender.out" 2>&1 &
renderer=$!

# The AVTransport's control URL and type from a device description, once
# it answers: "URL TYPE".
avtransport() {
    ns=$1
    location=$2
    i=0
    while [ $i -lt 300 ]; do
        if ip netns exec "$ns" curl -s -m 1 -o "$work/description.xml" "$location"; then
            python3 - "$location" "$work/description.xml" <<'PY' && return 0
import sys
import urllib.parse
import xml.etree.ElementTree as ET
ns = "{urn:schemas-upnp-org:device-1-0}"
for s in ET.parse(sys.argv[2]).iter(ns + "service"):
    kind = s.find(ns + "serviceType").text
    if ":service:AVTransport:" in kind:
        print(urllib.parse.urljoin(sys.argv[1], s.find(ns + "controlURL").text), kind)
        sys.exit(0)
sys.exit(1)
PY
        fi
        sleep 0.1
        i=$((i + 1))
    done
    echo "no AVTransport at $location" >&2
    return 1
}

# Requests per second of one wrk run from namespace NS, 0 when it had errors.
rate() {
    ns=$1
    url=$2
    kind=$3
    connection=$4
    out=$(ip netns exec "$ns" env SOAP_TYPE="$kind" SOAP_CONNECTION="$connection" wrk -t 2 -c 8 -d "${seconds}s" -s "$here/soap_post.lua" "$url" 2>&1)
    case $out in
    *"Non-2xx"* | *"Socket errors: connect "[1-9]* | *", timeout "[1-9]*)
        echo "$out" >&2
        echo 0
        ;;
    *) echo "$out" | sed -n 's/^Requests\/sec: *//p' ;;
    esac
}

set -- $(avtransport "$b" http://10.232.11.1:49101/info)
unit_url=$1
unit_type=$2
set -- $(avtransport "$a" http://10.232.11.2:49494/description.xml)
peer_url=$1
peer_type=$2

median() { echo "$@" | tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for connection in keep-alive close; do
    units=
    peers=
    round=1
    while [ $round -le "$rounds" ]; do
        u=$(rate "$b" "$unit_url" "$unit_type" $connection)
        p=$(rate "$a" "$peer_url" "$peer_type" $connection)
        echo "$connection round $round: unit $u/s, gmediarender $p/s"
        units="$units $u"
        peers="$peers $p"
        round=$((round + 1))
    done
    echo "GetTransportInfo, $connection (wrk -c 8, ${seconds} s, medians of $rounds): unit $(median $units)/s," \
        "gmediarender $(median $peers)/s"
done
