#!/usr/bin/env python3
"""GENA event receiver for the eventing tests: answers every NOTIFY with 200
and prints one line per NOTIFY, tab-separated: "NOTIFY", the path, the SID,
NT, NTS, the SEQ and the body with its line ends written as \\n.

Usage: notify_receiver.py ADDRESS PORT (prints "ready" once listening)."""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_NOTIFY(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        fields = [
            "NOTIFY", self.path,
            self.headers.get("SID", ""), self.headers.get("NT", ""), self.headers.get("NTS", ""),
            self.headers.get("SEQ", ""), body.replace("\n", "\\n"),
        ]
        print("\t".join(fields), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
