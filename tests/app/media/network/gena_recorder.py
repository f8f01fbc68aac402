#!/usr/bin/env python3
"""A GENA subscriber's callback for the renderer's tests: listens on
127.0.0.1 (a free port), prints "ready PORT", then for every NOTIFY the
LastChange document it carries as one line "event DOCUMENT"."""
import http.server
import xml.etree.ElementTree as ET


class Handler(http.server.BaseHTTPRequestHandler):
    def do_NOTIFY(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
        for element in ET.fromstring(body).iter():
            if element.tag.split("}")[-1] == "LastChange":
                print("event " + (element.text or "").replace("\n", " "), flush=True)

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("ready %d" % server.server_address[1], flush=True)
server.serve_forever()
