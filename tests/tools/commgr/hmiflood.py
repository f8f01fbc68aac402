#!/usr/bin/env python3
"""hmiflood.py: one HMI client on the manager's TCP transport that sends far
more than the unit answers, for the manager's tests, the whole-unit test and
by hand. It never reads what the manager sends it (nor answers a ping).

  hmiflood.py frames HOST:PORT COUNT BYTES
      COUNT requests of the media browser of BYTES bytes each (a valid head,
      then filler), all at once.
  hmiflood.py requests HOST:PORT COUNT
      COUNT well-formed requestList calls of the media browser, all at once.
  hmiflood.py subscribe HOST:PORT COUNT IDS
      COUNT subscribe messages of IDS distinct event ids each, all at once.

Each prints "sent N bytes in S s" once everything went out, or "cut off
after N bytes in S s" when the manager closed the connection first; with
--hold S it then keeps the connection open for S seconds (or until the
manager closes it) and prints "closed" or "open".
"""
import os
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), '../../../tools/hmipeer'))
from hmiwire import ADMIN_REGISTER_NAME, ADMIN_SUBSCRIBE, encode_call, frame  # noqa: E402

# Bytes handed to the socket per call: large enough to keep it busy, small
# enough that a cut-off connection is noticed soon.
CHUNK = 1 << 20


def frames(count, size):
    _, _, head = encode_call('requestList(0, 0, 0, 1)', False, 'browser')
    one = frame(head + b'\x00' * max(0, size - len(head)))
    for _ in range(count):
        yield one


def requests(count):
    _, _, payload = encode_call('requestList(0, 0, 0, 20)', False, 'browser')
    one = frame(payload)
    batch = one * 4096
    left = count
    while left >= 4096:
        yield batch
        left -= 4096
    yield one * left


def subscriptions(count, ids):
    for i in range(count):
        first = 0x10000000 + i * ids
        body = struct.pack('<I', ADMIN_SUBSCRIBE) + b'foo\x00' + struct.pack('<I', ids)
        body += struct.pack('<%dI' % ids, *range(first, first + ids))
        yield frame(body)


def flood(address, chunks, hold):
    host, port = address.rsplit(':', 1)
    conn = socket.create_connection((host, int(port)), timeout=30)
    conn.settimeout(None)
    conn.sendall(frame(struct.pack('<I', ADMIN_REGISTER_NAME) + b'FLOOD\x00'))
    start = time.monotonic()
    sent = 0
    try:
        for chunk in chunks:
            view = memoryview(chunk)
            for at in range(0, len(view), CHUNK):
                conn.sendall(view[at:at + CHUNK])
                sent += len(view[at:at + CHUNK])
        print('sent %d bytes in %.1f s' % (sent, time.monotonic() - start), flush=True)
    except OSError:
        print('cut off after %d bytes in %.1f s' % (sent, time.monotonic() - start), flush=True)
        return
    if hold > 0:
        conn.settimeout(hold)
        try:
            while conn.recv(1 << 16):
                pass
            print('closed', flush=True)
        except socket.timeout:
            print('open', flush=True)
        except OSError:
            print('closed', flush=True)


def main(argv):
    hold = 0.0
    if len(argv) > 2 and argv[1] == '--hold':
        hold = float(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) < 4:
        raise SystemExit(__doc__)
    kind, address, numbers = argv[1], argv[2], [int(a) for a in argv[3:]]
    if kind == 'frames' and len(numbers) == 2:
        chunks = frames(*numbers)
    elif kind == 'requests' and len(numbers) == 1:
        chunks = requests(*numbers)
    elif kind == 'subscribe' and len(numbers) == 2:
        chunks = subscriptions(*numbers)
    else:
        raise SystemExit(__doc__)
    flood(address, chunks, hold)


if __name__ == '__main__':
    main(sys.argv)
