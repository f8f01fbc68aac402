#!/usr/bin/env python3
"""Test peer for the TCP transport, written from the frame format alone: a
4-byte little-endian payload length, then the payload. It listens on a free
loopback port, prints the port, serves one connection and prints its verdict.

modes:
  frames    sends frames cut in awkward places, then checks byte for byte
            what the client sends, prints OK or MISMATCH, and closes
  oversize  announces a frame of almost 4 GiB and prints "closed" once the
            client has closed the connection
  drop      closes the connection at once
"""
import socket
import struct
import sys
import time


def frame(payload):
    return struct.pack('<I', len(payload)) + payload


def event(event_id, body=b''):
    return struct.pack('<I', event_id) + body


def recv_exactly(conn, count):
    data = b''
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def send_frames(conn):
    # Two frames in one write.
    conn.sendall(frame(event(0x1001, b'one')) + frame(event(0x1002, b'two')))
    time.sleep(0.05)
    # One frame over three writes, its length word split over the first two.
    third = frame(event(0x1003, bytes(range(200))))
    for part in (third[:2], third[2:90], third[90:]):
        conn.sendall(part)
        time.sleep(0.05)
    # A payload of 100000 bytes in pieces.
    big = frame(event(0x1004, bytes(i % 251 for i in range(100000 - 4))))
    for start in range(0, len(big), 30000):
        conn.sendall(big[start:start + 30000])
        time.sleep(0.01)


def expected_from_client():
    data = frame(event(0x2001, b'hello\x00'))
    data += b''.join(frame(event(0x2002, struct.pack('<I', i))) for i in range(20))
    data += frame(event(0x2003, bytes((i * 7) % 256 for i in range(70000 - 4))))
    return data


def main():
    mode = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
    server.listen(1)
    print(server.getsockname()[1], flush=True)
    server.settimeout(20)
    conn, _ = server.accept()
    conn.settimeout(20)
    if mode == 'frames':
        send_frames(conn)
        expected = expected_from_client()
        got = recv_exactly(conn, len(expected))
        if got == expected:
            print('OK', flush=True)
        else:
            at = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]), min(len(got), len(expected)))
            print('MISMATCH at byte %d of %d (got %d bytes)' % (at, len(expected), len(got)), flush=True)
        conn.close()
    elif mode == 'oversize':
        conn.sendall(struct.pack('<I', 0xFFFFFFF0) + b'x' * 16)
        while conn.recv(4096):
            pass
        print('closed', flush=True)
    elif mode == 'drop':
        conn.close()


if __name__ == '__main__':
    main()
