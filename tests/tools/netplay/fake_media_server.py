#!/usr/bin/env python3
"""A media server stand-in for netplay's tests: announces itself with SSDP
NOTIFY (alive every second, byebye on SIGTERM) on the given address, serves
its device description at /desc.xml and answers ContentDirectory Browse at
/ctl/cds from a table. Prints "browse OBJECTID START COUNT" per Browse to
standard output.

The table (object id -> children) holds a few ordinary folders and the
hostile ones:
  endless  every folder "e..." holds one folder "deeper" (id one letter longer)
  empty    TotalMatches 4000000000, no object in any window
  flood    TotalMatches 1000, all 1000 objects whatever window is asked for
  huge     TotalMatches 1000000, and every window holds all 1 000 000
           objects: an answer of about 180 MB, sent as long as it is read
  c        TotalMatches 4294967295, 20 new tracks in every window (never the
           one a cast names), each answer 1 s late
  ever     (listed in the root only with --endless) as "c", each answer 0.05 s
           late
A metadata Browse of "c1" or "c2" names the other as its parent (a cycle).

The ContentDirectory's events: a SUBSCRIBE to /evt/cds gets the initial
NOTIFY with SystemUpdateID 0; each GET of /bump raises it by one and
NOTIFYs every subscriber.

With CONTROL (an absolute URL) the description names it as the
ContentDirectory's controlURL: a server that would send the unit's Browse
requests elsewhere.

Usage: fake_media_server.py [--endless] ADDRESS PORT NAME [UDN [CONTROL]]"""
import html
import http.client
import http.server
import re
import signal
import socket
import socketserver
import sys
import threading
import time

ENDLESS_LISTED = sys.argv[1:2] == ["--endless"]
ARGS = sys.argv[2:] if ENDLESS_LISTED else sys.argv[1:]
ADDRESS, PORT, NAME = ARGS[0], int(ARGS[1]), ARGS[2]
UDN = ARGS[3] if len(ARGS) > 3 else "uuid:fa4e0000-0000-4000-8000-00000000f00d"
CONTROL = ARGS[4] if len(ARGS) > 4 else "/ctl/cds"
DESCRIPTION = (
    '<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
    "<friendlyName>%s</friendlyName><UDN>%s</UDN><serviceList>"
    "<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><SCPDURL>/cds.xml</SCPDURL>"
    "<controlURL>%s</controlURL><eventSubURL>/evt/cds</eventSubURL></service>"
    "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId><SCPDURL>/cms.xml</SCPDURL>"
    "<controlURL>/ctl/cms</controlURL><eventSubURL>/evt/cms</eventSubURL></service>"
    "</serviceList></device></root>" % (html.escape(NAME), UDN, html.escape(CONTROL))
).encode()

FOLDER = "object.container.storageFolder"
TRACK = "object.item.audioItem.musicTrack"
TABLE = {
    "0": [("music", FOLDER, "Music"), ("videos", "object.container.videoFolder", "Videos"),
          ("endless", FOLDER, "Endless"), ("empty", FOLDER, "Empty"), ("flood", FOLDER, "Flood"),
          ("huge", FOLDER, "Huge")],
    "music": [("m%d" % n, TRACK, "Tune %02d\x07" % n if n == 3 else "Tune %02d" % n) for n in range(25)],
}
HUGE = 4000000000
# Objects in each answer of "huge", written in blocks of a thousand.
HUGE_OBJECTS = 1000000
HUGE_BLOCK = 1000
ENDLESS = 4294967295
if ENDLESS_LISTED:
    TABLE["0"].append(("ever", FOLDER, "Ever"))
SUBSCRIBERS = []
STATE = {"update_id": 0, "seq": 0}
LOCK = threading.Lock()


def send_event(callback):
    with LOCK:
        value, seq = STATE["update_id"], STATE["seq"]
        STATE["seq"] += 1
    match = re.match(r"http://([^/]+)(/.*)?", callback)
    if not match:
        return
    body = ('<?xml version="1.0"?><e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">'
            "<e:property><SystemUpdateID>%d</SystemUpdateID></e:property></e:propertyset>" % value).encode()
    try:
        connection = http.client.HTTPConnection(match.group(1), timeout=5)
        connection.request("NOTIFY", match.group(2) or "/", body,
                           {"Content-Type": 'text/xml; charset="utf-8"', "NT": "upnp:event",
                            "NTS": "upnp:propchange", "SID": "uuid:fa4e5b00-0000-4000-8000-000000000001",
                            "SEQ": str(seq)})
        connection.getresponse().read()
        connection.close()
    except OSError as error:
        print("notify failed: %s" % error, flush=True)


def children(object_id):
    if object_id.startswith("endless"):
        return [(object_id + "e", FOLDER, "deeper")], None
    if object_id == "empty":
        return [], HUGE
    if object_id in ("c", "ever"):
        return None, ENDLESS
    if object_id == "flood":
        return [("f%d" % n, TRACK, "Flood %d" % n) for n in range(1000)], 1000
    return TABLE.get(object_id, []), None


def didl(objects, parent):
    parts = []
    for object_id, cls, title in objects:
        kind = "container" if cls.startswith("object.container") else "item"
        parts.append('<%s id="%s" parentID="%s"><dc:title>%s</dc:title><upnp:class>%s</upnp:class></%s>'
                     % (kind, object_id, parent, html.escape(title), cls, kind))
    return ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            + "".join(parts) + "</DIDL-Lite>")


def envelope(result, returned, total):
    return (
        '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
        "<Result>%s</Result><NumberReturned>%d</NumberReturned><TotalMatches>%d</TotalMatches>"
        "<UpdateID>1</UpdateID></u:BrowseResponse></s:Body></s:Envelope>"
        % (html.escape(result), returned, total))


def argument(body, name):
    match = re.search(r"<%s>(.*?)</%s>" % (name, name), body, re.S)
    return html.unescape(match.group(1)) if match else ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, content_type="text/xml; charset=\"utf-8\""):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/desc.xml":
            self.answer(DESCRIPTION)
        elif self.path == "/bump":
            with LOCK:
                STATE["update_id"] += 1
            for callback in list(SUBSCRIBERS):
                send_event(callback)
            self.answer(b"bumped\n", "text/plain")
        else:
            self.send_error(404)

    def do_SUBSCRIBE(self):
        callback = re.match(r"<([^>]*)>", self.headers.get("CALLBACK", ""))
        if self.path != "/evt/cds" or not callback:
            self.send_error(412)
            return
        self.send_response(200)
        self.send_header("SID", "uuid:fa4e5b00-0000-4000-8000-000000000001")
        self.send_header("TIMEOUT", "Second-1800")
        self.send_header("Content-Length", "0")
        self.end_headers()
        SUBSCRIBERS.append(callback.group(1))
        print("subscribed %s" % callback.group(1), flush=True)
        threading.Timer(0.2, send_event, [callback.group(1)]).start()

    def do_UNSUBSCRIBE(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def answer_huge(self):
        """All of "huge" in one answer, its Result written a block of
        objects at a time, for as long as the peer reads."""
        marker = "<!--objects-->"
        head, tail = envelope(didl([], "huge").replace("</DIDL-Lite>", marker + "</DIDL-Lite>"),
                              HUGE_OBJECTS, HUGE_OBJECTS).encode().split(html.escape(marker).encode())
        block = html.escape(didl([("h%d" % n, TRACK, "Huge %d" % n) for n in range(HUGE_BLOCK)], "huge")
                            [len(didl([], "huge")) - len("</DIDL-Lite>"):-len("</DIDL-Lite>")]).encode()
        self.send_response(200)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(head) + len(block) * (HUGE_OBJECTS // HUGE_BLOCK) + len(tail)))
        self.end_headers()
        try:
            self.wfile.write(head)
            for _ in range(HUGE_OBJECTS // HUGE_BLOCK):
                self.wfile.write(block)
            self.wfile.write(tail)
        except OSError:
            self.close_connection = True

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        object_id = argument(body, "ObjectID")
        start, count = int(argument(body, "StartingIndex") or 0), int(argument(body, "RequestedCount") or 0)
        print("browse %s %d %d" % (object_id, start, count), flush=True)
        if object_id == "huge" and argument(body, "BrowseFlag") != "BrowseMetadata":
            self.answer_huge()
            return
        if argument(body, "BrowseFlag") == "BrowseMetadata":
            parent = {"c1": "c2", "c2": "c1"}.get(object_id, "0")
            result, returned, total = didl([(object_id, FOLDER, object_id)], parent), 1, 1
        else:
            objects, total = children(object_id)
            if objects is None:
                time.sleep(1.0 if object_id == "c" else 0.05)
                objects = [("c%d" % n, TRACK, "Endless %d" % n) for n in range(start, start + 20)]
            window = objects if total is not None else objects[start:start + count if count else None]
            total = total if total is not None else len(objects)
            result, returned = didl(window, object_id), len(window)
        self.answer(envelope(result, returned, total).encode())


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def notify(sock, nts):
    message = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
               "LOCATION: http://%s:%d/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: %s\r\n"
               "USN: %s::upnp:rootdevice\r\nSERVER: fake/1 UPnP/1.0 fake/1\r\n\r\n" % (ADDRESS, PORT, nts, UDN))
    sock.sendto(message.encode(), ("239.255.255.250", 1900))


def main():
    server = Server((ADDRESS, PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ADDRESS))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    print("ready", flush=True)
    while not stop.wait(1.0):
        notify(sock, "ssdp:alive")
    notify(sock, "ssdp:byebye")


main()
