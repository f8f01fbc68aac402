#!/usr/bin/env python3
"""A GENA publisher for the subscriber tests: answers every SUBSCRIBE with
200, the SID it was given and a Timeout of Second-1800; after each answer it
sends one NOTIFY (SEQ counting from 0) to the subscriber's CALLBACK URL with
the SID spelled as asked, and prints one line per exchange:
"subscribe" or "renew SID-HEADER", then "notify STATUS".

Usage: gena_publisher.py PORT SID NOTIFY_SID (prints "ready" once listening
on 127.0.0.1)."""
import http.client
import http.server
import sys
import threading
import time
import urllib.parse

BODY = ('<?xml version="1.0"?><e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">'
        '<e:property><Volume>{}</Volume></e:property></e:propertyset>')


class Publisher(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    sid = ""
    notify_sid = ""
    callback = ""
    seq = 0
    lock = threading.Lock()

    def do_SUBSCRIBE(self):
        cls = type(self)
        renewal = self.headers.get("SID")
        if renewal is None:
            cls.callback = self.headers.get("CALLBACK", "").strip("<>")
            print("subscribe", flush=True)
        else:
            print("renew " + renewal, flush=True)
        self.send_response(200)
        self.send_header("SID", cls.sid)
        self.send_header("TIMEOUT", "Second-1800")
        self.send_header("Content-Length", "0")
        self.end_headers()
        self.wfile.flush()
        threading.Thread(target=cls.notify).start()

    @classmethod
    def notify(cls):
        # After the answer has reached the subscriber.
        time.sleep(0.2)
        with cls.lock:
            seq = cls.seq
            cls.seq += 1
        url = urllib.parse.urlsplit(cls.callback)
        body = BODY.format(seq).encode()
        try:
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=5)
            connection.request("NOTIFY", url.path, body, {
                "Content-Type": 'text/xml; charset="utf-8"', "NT": "upnp:event", "NTS": "upnp:propchange",
                "SID": cls.notify_sid, "SEQ": str(seq)})
            status = connection.getresponse().status
            connection.close()
        except OSError as error:
            status = "failed " + str(error)
        print("notify {}".format(status), flush=True)

    def log_message(self, *args):
        pass


def main():
    Publisher.sid = sys.argv[2]
    Publisher.notify_sid = sys.argv[3]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Publisher)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
