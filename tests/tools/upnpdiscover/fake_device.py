#!/usr/bin/python3
# A minimal UPnP root device for the discovery tests: serves one device
# description of an exact size (padded with a comment) over HTTP and
# announces it with an SSDP NOTIFY ssdp:alive every second, sent only
# through the given local address. NAME, when given, is the friendly name's
# markup as written into the document (character references included).
#   fake_device.py ADDRESS HTTP_PORT UUID SIZE [NAME]
import http.server
import socket
import sys
import threading
import time

address, port, uuid, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
name = sys.argv[5] if len(sys.argv) > 5 else "fake-%d" % size
location = "http://%s:%d/desc.xml" % (address, port)

document = (
    '<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
    "<friendlyName>%s</friendlyName><UDN>uuid:%s</UDN><serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
    "<SCPDURL>cds.xml</SCPDURL><controlURL>/ctl/cds</controlURL><eventSubURL>/evt/cds</eventSubURL>"
    "</service></serviceList></device></root>\n" % (name, uuid)
).encode()
padding = size - len(document) - 7
if padding < 0:
    sys.exit("description too small for %d bytes" % size)
document += b"<!--" + b"x" * padding + b"-->"
assert len(document) == size


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/desc.xml":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(document)))
        self.end_headers()
        self.wfile.write(document)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer((address, port), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()

sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sender.bind((address, 0))
sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
notify = (
    "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
    "LOCATION: %s\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nSERVER: Linux/1 UPnP/1.0 fake/1\r\n"
    "USN: uuid:%s::upnp:rootdevice\r\n\r\n" % (location, uuid)
).encode()
print("serving %s" % location, flush=True)
while True:
    sender.sendto(notify, ("239.255.255.250", 1900))
    time.sleep(1)
