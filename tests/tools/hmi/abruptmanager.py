#!/usr/bin/env python3
"""abruptmanager.py MODE: a stand-in for the manager's TCP side that ends
each connection abruptly, for the HMI console's handling of a manager that
goes away. It listens on 127.0.0.1, prints "tcp HOST:PORT" and serves one
connection after the other until it is killed:
  reset          resets a connection at once, before reading from it
  reset-request  takes the subscription (sends its probe event back, as the
                 manager does once the subscriptions hold), then resets the
                 connection when the first request comes
  close-request  likewise, but closes the connection in order"""
import socket
import struct
import sys

# The top byte of the event id of the probe that ends a subscription.
PROBE = 0x7E


def read_exact(conn, size):
    data = b''
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(conn):
    return read_exact(conn, struct.unpack('<I', read_exact(conn, 4))[0])


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    conn.close()


def serve(conn, mode):
    if mode == 'reset':
        reset(conn)
        return
    try:
        while True:
            payload = read_frame(conn)
            if struct.unpack('<I', payload[:4])[0] >> 24 == PROBE:
                conn.sendall(struct.pack('<I', len(payload)) + payload)
                break
        read_frame(conn)
    except (EOFError, OSError):
        conn.close()
        return
    if mode == 'reset-request':
        reset(conn)
    else:
        conn.close()


def main(mode):
    server = socket.socket()
    server.bind(('127.0.0.1', 0))
    server.listen(4)
    print('tcp %s:%d' % server.getsockname(), flush=True)
    while True:
        conn, _ = server.accept()
        serve(conn, mode)


if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in ('reset', 'reset-request', 'close-request'):
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(sys.argv[1])
