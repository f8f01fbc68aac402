#!/usr/bin/env python3
"""A broken client of the manager stand-in over TCP, written from the frame
format alone: it announces a subscription whose id count the message cannot
hold, then a frame far beyond any event, and prints "closed" once the manager
has closed the connection (or "open" when it has not within ten seconds)."""
import socket
import struct
import sys


def frame(payload):
    return struct.pack('<I', len(payload)) + payload


host, port = sys.argv[1].split(':')
conn = socket.create_connection((host, int(port)), timeout=10)
conn.sendall(frame(struct.pack('<I', 0x01000005) + b'HOSTILE\x00'))
conn.sendall(frame(struct.pack('<I', 0x01000001) + b'foo\x00' + struct.pack('<II', 0x40000000, 0x1234)))
conn.sendall(struct.pack('<I', 0x7FFFFFF0) + b'x' * 64)
try:
    while conn.recv(4096):
        pass
    print('closed', flush=True)
except socket.timeout:
    print('open', flush=True)
