#!/usr/bin/env python3
"""A renderer that stops answering, for netplay's tests: announces itself
with SSDP NOTIFY (alive every second) on the given address, serves its
device description at /desc.xml and a RenderingControl description with a
Volume range of 0..100, answers PrepareForConnection with ids 0 and then
drops every further control connection without an answer. Prints "drop
ACTION" per dropped call to standard output.

Usage: fake_dropping_renderer.py ADDRESS PORT NAME"""
import html
import http.server
import re
import socket
import socketserver
import sys
import threading

ADDRESS, PORT, NAME = sys.argv[1], int(sys.argv[2]), sys.argv[3]
UDN = "uuid:fa4e0000-0000-4000-8000-0000000dr0b0"
SERVICES = [("ConnectionManager", "cms"), ("RenderingControl", "rcs"), ("AVTransport", "avt")]
DESCRIPTION = (
    '<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
    "<friendlyName>%s</friendlyName><UDN>%s</UDN><serviceList>%s</serviceList></device></root>"
    % (html.escape(NAME), UDN, "".join(
        "<service><serviceType>urn:schemas-upnp-org:service:%s:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:%s</serviceId><SCPDURL>/%s.xml</SCPDURL>"
        "<controlURL>/ctl/%s</controlURL><eventSubURL>/evt/%s</eventSubURL></service>"
        % (kind, kind, short, short, short) for kind, short in SERVICES))
).encode()
RCS_DESCRIPTION = (
    '<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0"><serviceStateTable>'
    '<stateVariable sendEvents="no"><name>Volume</name><dataType>ui2</dataType><allowedValueRange>'
    "<minimum>0</minimum><maximum>100</maximum></allowedValueRange></stateVariable>"
    "</serviceStateTable></scpd>"
).encode()
PREPARED = (
    '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
    '<u:PrepareForConnectionResponse xmlns:u="urn:schemas-upnp-org:service:ConnectionManager:1">'
    "<ConnectionID>0</ConnectionID><AVTransportID>0</AVTransportID><RcsID>0</RcsID>"
    "</u:PrepareForConnectionResponse></s:Body></s:Envelope>"
).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/desc.xml":
            self.answer(DESCRIPTION)
        elif self.path == "/rcs.xml":
            self.answer(RCS_DESCRIPTION)
        else:
            self.send_error(404)

    def do_SUBSCRIBE(self):
        self.send_error(412)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        action = re.sub(r'.*#', "", self.headers.get("SOAPACTION", "")).strip('"')
        if action == "PrepareForConnection":
            self.answer(PREPARED)
            return
        print("drop %s" % action, flush=True)
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server((ADDRESS, PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ADDRESS))
    message = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
               "LOCATION: http://%s:%d/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
               "USN: %s::upnp:rootdevice\r\nSERVER: fake/1 UPnP/1.0 fake/1\r\n\r\n" % (ADDRESS, PORT, UDN))
    print("ready", flush=True)
    stop = threading.Event()
    while not stop.wait(1.0):
        sock.sendto(message.encode(), ("239.255.255.250", 1900))


main()
