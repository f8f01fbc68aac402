#!/usr/bin/env python3
"""COUNT media servers on one host for netplay's tests: "many-0" to
"many-(COUNT-1)", each a device description at /N/desc.xml with a
ContentDirectory and a ConnectionManager (UDN uuid:...-N), each announced
with NOTIFY ssdp:alive every second. A SUBSCRIBE is taken (no event
follows); actions are not answered with results. Prints "ready" once it
serves.

Usage: many_media_servers.py ADDRESS PORT COUNT"""
import http.server
import socket
import socketserver
import sys
import threading
import time

ADDRESS, PORT, COUNT = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def udn(n):
    return "uuid:3a4e0000-0000-4000-8000-%012d" % n


def description(n):
    services = "".join(
        "<service><serviceType>urn:schemas-upnp-org:service:%s:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:%s</serviceId><SCPDURL>/%d/%s.xml</SCPDURL>"
        "<controlURL>/%d/ctl/%s</controlURL><eventSubURL>/%d/evt/%s</eventSubURL></service>"
        % (kind, kind, n, kind, n, kind, n, kind) for kind in ("ContentDirectory", "ConnectionManager"))
    return ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
            "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
            "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
            "<friendlyName>many-%d</friendlyName><UDN>%s</UDN><serviceList>%s</serviceList></device></root>"
            % (n, udn(n), services)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def empty(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) == 3 and parts[2] == "desc.xml" and parts[1].isdigit() and int(parts[1]) < COUNT:
            body = description(int(parts[1]))
            self.send_response(200)
            self.send_header("Content-Type", 'text/xml; charset="utf-8"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.empty(404)

    def do_SUBSCRIBE(self):
        self.empty(200, [("SID", "uuid:3a4e5b00-0000-4000-8000-000000000001"), ("TIMEOUT", "Second-1800")])

    def do_UNSUBSCRIBE(self):
        self.empty(200)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.empty(500)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server((ADDRESS, PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((ADDRESS, 0))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ADDRESS))
    print("ready", flush=True)
    while True:
        for n in range(COUNT):
            message = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                       "LOCATION: http://%s:%d/%d/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
                       "USN: %s::upnp:rootdevice\r\nSERVER: many/1 UPnP/1.0 many/1\r\n\r\n"
                       % (ADDRESS, PORT, n, udn(n)))
            sock.sendto(message.encode(), ("239.255.255.250", 1900))
        time.sleep(1.0)


main()
