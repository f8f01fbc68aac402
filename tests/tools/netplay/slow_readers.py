#!/usr/bin/env python3
"""A host that holds a renderer's HTTP server with slow readers, and another
host that asks it GetTransportInfo meanwhile.

From the address SLOW, CONNECTIONS connections each pipeline PIPELINE
requests "GET PATH" and then read 8 KB every 0.5 s through a 4 KB receive
buffer, reconnecting whenever the server closes one. After WARMUP seconds,
from the address OTHER, CALLS GetTransportInfo requests go to the
renderer's /avt/action one after the other, each on a new connection with
a time limit of 20 s; one line per call: "answer SECONDS" or
"failed SECONDS WHY". At the end a line "slow CONNECTS REFUSED BYTES":
the slow host's connections made, those closed before they gave a byte,
and the bytes read.

Usage: slow_readers.py HOST PORT PATH SLOW OTHER [CONNECTIONS PIPELINE
       WARMUP CALLS]"""
import socket
import sys
import threading
import time

AVT = "urn:schemas-upnp-org:service:AVTransport:3"
ENVELOPE = (
    '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
    '<u:GetTransportInfo xmlns:u="%s"><InstanceID>0</InstanceID></u:GetTransportInfo>'
    "</s:Body></s:Envelope>" % AVT
)

host, port, path, slow, other = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
connections, pipeline, warmup, calls = (int(a) for a in (sys.argv[6:10] + ["40", "400", "3", "6"][len(sys.argv[6:10]):]))
stopping = threading.Event()
lock = threading.Lock()
totals = {"connects": 0, "refused": 0, "bytes": 0}


def count(name, n=1):
    with lock:
        totals[name] += n


def slow_reader():
    request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode() * pipeline
    while not stopping.is_set():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        got = -1
        try:
            s.bind((slow, 0))
            s.settimeout(5)
            s.connect((host, port))
            count("connects")
            got = 0
            s.sendall(request)
            while not stopping.is_set():
                time.sleep(0.5)
                data = s.recv(8192)
                if not data:
                    break
                got += len(data)
                count("bytes", len(data))
        except OSError:
            time.sleep(0.05)
        finally:
            s.close()
        if got == 0:
            count("refused")


def transport_info():
    body = ENVELOPE.encode()
    head = ("POST /avt/action HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPACTION: \"%s#GetTransportInfo\"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (host, port, AVT, len(body))).encode()
    start = time.monotonic()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((other, 0))
        s.settimeout(20)
        s.connect((host, port))
        s.sendall(head + body)
        answer = b""
        while b"</s:Envelope>" not in answer:
            data = s.recv(65536)
            if not data:
                break
            answer += data
        took = time.monotonic() - start
        if b"CurrentTransportState" in answer:
            return "answer %.3f" % took
        return "failed %.3f %r" % (took, answer[:40])
    except OSError as error:
        return "failed %.3f %s" % (time.monotonic() - start, error)
    finally:
        s.close()


threads = [threading.Thread(target=slow_reader, daemon=True) for _ in range(connections)]
for thread in threads:
    thread.start()
time.sleep(warmup)
for _ in range(calls):
    print(transport_info(), flush=True)
    time.sleep(0.5)
stopping.set()
for thread in threads:
    thread.join(10)
print("slow %d %d %d" % (totals["connects"], totals["refused"], totals["bytes"]), flush=True)
