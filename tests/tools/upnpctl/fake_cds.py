#!/usr/bin/env python3
"""A ContentDirectory stand-in for the upnpctl tests, on 127.0.0.1: the device
description at /rootDesc.xml and Browse at /ctl/cds. It prints one line per
Browse, "browse OBJECTID STARTINGINDEX REQUESTEDCOUNT", to standard output.

Folders (the ObjectID):
  big      3000 items of about 850 bytes each in their DIDL-Lite (about 330
           fill the SOAP client's 256 KiB, as with minidlna);
  fat      150 items of about 3 KiB each (100 of them are past the limit);
  huge     one item of 300 KiB;
  nocount  250 items with TotalMatches 0 (a server that does not count);
  fault    UPnP error 701 "No such object";
Broken answers: garbage (HTML), empty (no body), badstatus (a status line
without code), negative (Content-Length -1), absurd (Content-Length of 23
digits), numbers (NumberReturned "many").

Usage: fake_cds.py PORT (prints "ready" once listening)."""
import html
import http.server
import re
import sys

DESCRIPTION = (
    '<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
    "<friendlyName>fake-cds</friendlyName><UDN>uuid:0f0c5a1e-0000-4000-8000-0000000000cd</UDN>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
    "<SCPDURL>/cds.xml</SCPDURL><controlURL>/ctl/cds</controlURL><eventSubURL>/evt/cds</eventSubURL>"
    "</service></serviceList></device></root>\n"
).encode()

ENVELOPE = (
    '<?xml version="1.0" encoding="utf-8"?>\n'
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>{}</s:Body></s:Envelope>\n'
)

FAULT = (
    "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
    '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>701</errorCode>'
    "<errorDescription>No such object</errorDescription></UPnPError></detail></s:Fault>"
)

FOLDERS = {"big": (3000, 600), "fat": (150, 2900), "huge": (1, 300 * 1024), "nocount": (250, 100)}

BROKEN = {
    "garbage": b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 17\r\n\r\n<html>oops</html>",
    "empty": b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    "badstatus": b"HTTP/1.1 OK\r\nContent-Length: 5\r\n\r\nhello",
    "negative": b"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n<x/>",
    "absurd": b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n<x/>",
}


def item(folder, index, padding):
    title = "Track %d %s" % (index, "x" * padding)
    return (
        '<item id="%s-%d" parentID="%s" restricted="1"><dc:title>%s</dc:title>'
        "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
        '<res protocolInfo="http-get:*:audio/mpeg:*">http://127.0.0.1:1/%s/%d.mp3</res></item>'
        % (folder, index, folder, title, folder, index)
    )


def browse_answer(folder, start, count, numbers=None):
    total, padding = FOLDERS[folder]
    end = total if count == 0 else min(total, start + count)
    items = [item(folder, i, padding) for i in range(start, end)]
    didl = (
        '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
        'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
        + "".join(items) + "</DIDL-Lite>"
    )
    returned = numbers if numbers is not None else str(len(items))
    matches = "0" if folder == "nocount" else str(total)
    return (
        '<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
        "<Result>%s</Result><NumberReturned>%s</NumberReturned><TotalMatches>%s</TotalMatches>"
        "<UpdateID>1</UpdateID></u:BrowseResponse>" % (html.escape(didl, quote=False), returned, matches)
    )


def field(body, name):
    found = re.search(r"<%s>([^<]*)</%s>" % (name, name), body)
    return found.group(1) if found else ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path != "/rootDesc.xml":
            self.send_error(404)
            return
        self.answer(200, DESCRIPTION)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        folder = field(body, "ObjectID")
        start = int(field(body, "StartingIndex") or "0")
        count = int(field(body, "RequestedCount") or "0")
        print("browse %s %d %d" % (folder, start, count), flush=True)
        if folder in BROKEN:
            self.wfile.write(BROKEN[folder])
            self.wfile.flush()
            self.close_connection = True
            return
        if folder == "numbers":
            self.answer(200, ENVELOPE.format(browse_answer("nocount", start, count, "many")).encode())
        elif folder in FOLDERS:
            self.answer(200, ENVELOPE.format(browse_answer(folder, start, count)).encode())
        else:
            self.answer(500, ENVELOPE.format(FAULT).encode())

    def answer(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
