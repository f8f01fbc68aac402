#!/bin/sh
# Play-start latency of a server track: netplay picks the first tone of a
# minidlna folder as the HMI does (command 253 through the stream browser)
# and the time runs from the task taking 253 to the first PCM at the
# audio-service stand-in; beside it a plain python3 client makes the same
# Browse of the folder and the first ranged GET of the track, timed to the
# first bytes of its body. One run, minidlna in a network namespace of its
# own (iproute2, needs root); each figure is the median of RUNS.
#
#   bench/tools/netplay/play_start_vs_python_client.sh BUILD_DIR [RUNS]
set -eu
build=$(cd "$1" && pwd)
runs=${2:-5}
work=$(mktemp -d)
. "$(dirname "$0")/netns_pair.sh"
dlna=
cleanup() {
    [ -n "$dlna" ] && kill "$dlna" 2>/dev/null || true
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT

netns_pair qp 10.232.10

mkdir -p "$work/media/tones" "$work/db"
for f in 300 600 900; do
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=$f:duration=5" -metadata title="Tone $f" \
        "$work/media/tones/tone$f.mp3"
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

ip netns exec "$a" python3 - "$build" "$work" "$runs" <<'PY'
import datetime, os, statistics, subprocess, sys, time
import urllib.request
import xml.etree.ElementTree as ET

build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
CONTROL = "http://10.232.10.2:8200/ctl/ContentDir"
SERVICE = "urn:schemas-upnp-org:service:ContentDirectory:1"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"


def browse(object_id):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
            '<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>20</RequestedCount>'
            '<SortCriteria>+dc:title</SortCriteria></u:Browse></s:Body></s:Envelope>' % (SERVICE, object_id))
    request = urllib.request.Request(CONTROL, body.encode(), {
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#Browse"' % SERVICE})
    answer = ET.fromstring(urllib.request.urlopen(request, timeout=10).read())
    return [(e.get("id"), e.tag, e.find(DC + "title").text, e.find(DIDL + "res"))
            for e in ET.fromstring(answer.find(".//Result").text)]


def child(object_id, title):
    return next(c[0] for c in browse(object_id) if c[2] == title)


# The tones folder's id, found once: the timed part is what the unit does
# once the HMI picked a track (the folder's Browse and the first GET).
folder = child(child("0", "Browse Folders"), "tones")


def python_client():
    start = time.monotonic()
    first = browse(folder)[0]
    request = urllib.request.Request(first[3].text, headers={"Range": "bytes=0-"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        answer.read(4096)
    return time.monotonic() - start


def stamp_seconds(text):
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def netplay():
    wav = os.path.join(work, "out.wav")
    log = os.path.join(work, "netplay.log")
    env = dict(os.environ, QRN_ROOT=os.path.join(work, "root"), QRN_LOG="1")
    argv = [build + "/bin/netplay", "--address", "10.232.10.1", "--out", wav, "servers", "1", "30000",
            "play", "/bench/Browse Folders/tones/Tone 300", "1"]
    with open(log, "w") as err:
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err, env=env)
        seen = None
        while child.poll() is None and seen is None:
            try:
                if os.stat(wav).st_size > 44:
                    now = datetime.datetime.now()
                    seen = now.hour * 3600 + now.minute * 60 + now.second + now.microsecond / 1e6
            except FileNotFoundError:
                pass
            time.sleep(0.001)
        child.wait()
    asked = [l.split()[0] for l in open(log, errors="replace") if "setEntry: instance=" in l]
    os.unlink(wav)
    if seen is None or not asked:
        sys.exit("netplay played nothing (log: %s)" % log)
    return seen - stamp_seconds(asked[0])


ours, theirs = [], []
for _ in range(runs):
    ours.append(netplay())
    theirs.append(python_client())
print("netplay 253 to first PCM:             %.3f s (median of %d)" % (statistics.median(ours), runs))
print("python3 Browse and first ranged GET:  %.3f s (median of %d)" % (statistics.median(theirs), runs))
PY
