#!/usr/bin/env python3
"""Loopback HTTP/1.1 file server with byte-range support for the UPnP tests
and benchmarks. Usage: range_server.py ROOT PORTFILE [LOGFILE]. Binds
127.0.0.1 on a free port, writes the port to PORTFILE, and appends the peer
port of every request to LOGFILE so that tests can count connections."""
import http.server
import os
import re
import sys

ROOT, PORTFILE = sys.argv[1], sys.argv[2]
LOGFILE = sys.argv[3] if len(sys.argv) > 3 else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this the second
    # waits for the peer's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        if LOGFILE:
            with open(LOGFILE, "a") as log:
                log.write("%d %s\n" % (self.client_address[1], self.headers.get("Range", "-")))
        path = os.path.join(ROOT, os.path.basename(self.path))
        try:
            size = os.path.getsize(path)
        except OSError:
            self.send_error(404)
            return
        first, last, status = 0, size - 1, 200
        match = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
        if match:
            first = int(match.group(1))
            last = min(int(match.group(2)) if match.group(2) else size - 1, size - 1)
            if first >= size or first > last:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        self.send_response(status)
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.send_header("Content-Length", str(last - first + 1))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(first)
            left = last - first + 1
            while left > 0:
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORTFILE + ".tmp", PORTFILE)
try:
    server.serve_forever()
except (KeyboardInterrupt, SystemExit):
    pass
